#include "qv/src/lib/entropy16.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define ENTROPY16_MSG_ENCODE_ALLOCATION_BYTES_FAILED "entropy16_encode: allocation of % bytes failed"
#define ENTROPY16_MSG_ENCODE_VALUES_OUT_ALLOCATOR "entropy16_encode: values, out and allocator are required"

// Zero-frequency runs cover at most this many symbols in one table byte.
#define RUN_MAX 64u
// Above this scale the decoder indexes a sorted symbol list instead of a full slot table.
#define SLOT_TABLE_MAX_SCALE 13u
#define INDEX_BITS 12u

u32 entropy16_bound(u32 count) {
    // Per value at most 3 renormalisation bytes and 3 table bytes (a frequency plus a run byte), plus
    // the zero runs of a 65536-symbol alphabet (1024 bytes) and the fixed fields.
    return 7u * count + 2048u;
}

static u32 write_leb128(u8* out, u32 v) {
    u32 n = 0;
    do {
        u8 b = (u8)(v & 0x7F);
        v >>= 7;
        if (v) b |= 0x80;
        out[n++] = b;
    } while (v);
    return n;
}

u32 entropy16_write_table(const u32* freqs, u32 n, u8* out) {
    u32 w = write_leb128(out, n);
    u32 s = 0;
    while (s < n) {
        const u32 f = freqs[s];
        if (f == 0) {
            u32 run = 1;
            while (run < RUN_MAX && s + run < n && freqs[s + run] == 0) run += 1;
            out[w++] = (u8)(((run - 1) << 2) | 3);
            s += run;
            continue;
        }
        if (f < 64) {
            out[w++] = (u8)(f << 2);
        } else if (f < 16384) {
            out[w++] = (u8)(((f & 0x3F) << 2) | 1);
            out[w++] = (u8)(f >> 6);
        } else {
            out[w++] = (u8)(((f & 0x3F) << 2) | 2);
            out[w++] = (u8)((f >> 6) & 0xFF);
            out[w++] = (u8)(f >> 14);
        }
        s += 1;
    }
    return w;
}

static u32 floor_log2(u32 v) {
    u32 r = 0;
    while (v >>= 1) r += 1;
    return r;
}

static void* take(Allocator* al, u64 size) {
    void* p = al->alloc(al->user, size ? size : 1, 16, 0);
    QV_ASSERT_MSG(p, ENTROPY16_MSG_ENCODE_ALLOCATION_BYTES_FAILED, size);
    return p;
}

u32 entropy16_encode(const i16* values, u32 count, u8* out, Allocator* allocator) {
    if (count == 0) return 0;
    QV_ASSERT_MSG(values && out && allocator, ENTROPY16_MSG_ENCODE_VALUES_OUT_ALLOCATOR);

    u32* symbols = (u32*)take(allocator, (u64)count * 4);
    u32 largest = 0;
    for (u32 i = 0; i < count; ++i) {
        symbols[i] = zigzag16_encode(values[i]);
        if (symbols[i] > largest) largest = symbols[i];
    }
    const u32 n = largest + 1;
    u32 scale = (3 * floor_log2(n) + 3) / 2;
    if (scale < ENTROPY16_MIN_SCALE) scale = ENTROPY16_MIN_SCALE;
    if (scale > ENTROPY16_MAX_SCALE) scale = ENTROPY16_MAX_SCALE;
    const u32 M = 1u << scale;
    const u32 L = 4u * M;

    u64* hist = (u64*)take(allocator, (u64)n * 8);
    memset(hist, 0, (u64)n * 8);
    for (u32 i = 0; i < count; ++i) hist[symbols[i]] += 1;

    u32* freq = (u32*)take(allocator, (u64)n * 4);
    u64 sum = 0;
    for (u32 s = 0; s < n; ++s) {
        if (hist[s] == 0) {
            freq[s] = 0;
            continue;
        }
        u32 f = (u32)((f64)hist[s] / (f64)count * (f64)M + 0.5);
        if (f < 1) f = 1;
        freq[s] = f;
        sum += f;
    }
    if (sum != M) {
        u32 top = 0;
        for (u32 s = 1; s < n; ++s) {
            if (freq[s] > freq[top]) top = s;
        }
        if (sum < M) {
            freq[top] += (u32)(M - sum);
        } else {
            u64 e = sum - M;
            if (e < freq[top]) {
                freq[top] -= (u32)e;
            } else {
                for (u32 s = n; s-- > 0 && e > 0;) {
                    if (freq[s] < 2) continue;
                    const u64 cut = (u64)(freq[s] - 1) < e ? (u64)(freq[s] - 1) : e;
                    freq[s] -= (u32)cut;
                    e -= cut;
                }
            }
        }
    }
    u32* start = (u32*)take(allocator, (u64)n * 4);
    u32 acc = 0;
    for (u32 s = 0; s < n; ++s) {
        start[s] = acc;
        acc += freq[s];
    }

    u32 w = 0;
    out[w++] = (u8)scale;
    w += entropy16_write_table(freq, n, out + w);

    u8* payload = (u8*)take(allocator, 4ull * count + 256);
    u32 p = 0;
    u64 x = L;
    for (u32 i = count; i-- > 0;) {
        const u32 s = symbols[i];
        const u64 f = freq[s];
        while (x >= f * 1024u) {
            payload[p++] = (u8)(x & 0xFF);
            x >>= 8;
        }
        x = (x / f) * M + (x % f) + start[s];
    }
    const u32 t = (u32)(x - L);
    if (t <= 63) {
        payload[p++] = (u8)t;
    } else if (t <= 0x3FFF) {
        payload[p++] = (u8)(t & 0xFF);
        payload[p++] = (u8)((t + 0x4000u) >> 8);
    } else if (t <= 0x3FFFFF) {
        payload[p++] = (u8)(t & 0xFF);
        payload[p++] = (u8)((t >> 8) & 0xFF);
        payload[p++] = (u8)((t + 0x800000u) >> 16);
    } else {
        const u32 biased = t - 0x40000000u;
        payload[p++] = (u8)(t & 0xFF);
        payload[p++] = (u8)((t >> 8) & 0xFF);
        payload[p++] = (u8)((biased >> 16) & 0xFF);
        payload[p++] = (u8)(biased >> 24);
    }
    w += write_leb128(out + w, p);
    memcpy(out + w, payload, p);
    w += p;
    return w;
}

// ---------------------------------------------------------------------------
// Decoding

static b32 read_leb128(const u8* stream, u32 length, u32* pos, u32* out) {
    u64 v = 0;
    for (u32 i = 0; i < 5; ++i) {
        if (*pos >= length) return 0;
        const u8 b = stream[(*pos)++];
        v |= (u64)(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            if (v > 0xFFFFFFFFull) return 0;
            *out = (u32)v;
            return 1;
        }
    }
    return 0;
}

struct SymbolRange {
    u32 start;
    u32 freq;
    u32 symbol;
};

// One stream's decoding state, its tables in the arena. Small scales decode through a full slot
// table: per slot the symbol's frequency (bits 0-13) and the slot's offset within the symbol's range
// (bits 14-27), all the next state needs from one load, and apart the decoded value, which nothing
// waits on. Larger ones index a sorted symbol list by the slot's top bits.
struct StreamDecoder {
    const u8* payload;
    i16* out;
    u32 count, i;
    u32 state, cur;
    u32 scale, Lw;
    const u32* slots;  // null: the list lookup below
    const i16* slot_values;
    const u16* index;
    const SymbolRange* list;
    u32 shift;
};

// Reads the stream's header and frequency table and builds its lookup; 0 on a malformed stream.
static b32 decoder_init(StreamDecoder* d, const u8* stream, u32 length, i16* out, u32 count, Arena* arena) {
    if (length < 1) return 0;
    const u32 scale = stream[0];
    if (scale < ENTROPY16_MIN_SCALE || scale > ENTROPY16_MAX_SCALE) return 0;
    const u32 M = 1u << scale;
    const u64 L = 4ull * M;
    u32 pos = 1;
    u32 n = 0;
    if (!read_leb128(stream, length, &pos, &n)) return 0;
    if (n < 1 || n > 65536) return 0;

    u32* freq = (u32*)arena_push(arena, (u64)n * 4, 16, 1);
    u32* start = (u32*)arena_push(arena, (u64)n * 4, 16, 0);
    u32 total = 0;
    u32 nonzero = 0;
    for (u32 s = 0; s < n;) {
        if (pos >= length) return 0;
        const u8 b0 = stream[pos++];
        const u32 kind = b0 & 3;
        if (kind == 3) {
            const u32 run = (b0 >> 2) + 1u;
            if (s + run > n) return 0;
            for (u32 k = 0; k < run; ++k) start[s + k] = total;
            s += run;
            continue;
        }
        u32 f = b0 >> 2;
        if (kind >= 1) {
            if (pos >= length) return 0;
            f |= (u32)stream[pos++] << 6;
        }
        if (kind == 2) {
            if (pos >= length) return 0;
            f |= (u32)stream[pos++] << 14;
        }
        if (f > M - total) return 0;
        freq[s] = f;
        start[s] = total;
        total += f;
        if (f) nonzero += 1;
        s += 1;
    }
    if (total != M) return 0;

    u32 P = 0;
    if (!read_leb128(stream, length, &pos, &P)) return 0;
    if (P < 1 || P > length - pos) return 0;
    const u8* payload = stream + pos;
    const u8 last = payload[P - 1];
    const u32 extra = last >> 6;
    if (P < extra + 1) return 0;
    u32 t = 0;
    for (u32 k = 0; k < extra; ++k) t |= (u32)payload[P - 1 - extra + k] << (8 * k);
    t |= (u32)(last & 0x3F) << (8 * extra);
    if ((u64)t + L >= 256 * L) return 0;
    // The state stays below 256 L <= 2^30 and the product below it: 32 bits suffice.
    memset(d, 0, sizeof(*d));
    d->payload = payload;
    d->out = out;
    d->count = count;
    d->Lw = (u32)L;
    d->state = t + d->Lw;
    d->cur = P - 1 - extra;  // renormalisation bytes are read backwards from here
    d->scale = scale;

    if (scale <= SLOT_TABLE_MAX_SCALE) {
        u32* slots = (u32*)arena_push(arena, (u64)M * 4, 16, 0);
        i16* values = (i16*)arena_push(arena, (u64)M * 2, 16, 0);
        for (u32 s = 0; s < n; ++s) {
            const u32 f = freq[s], at = start[s];
            const i16 value = zigzag16_decode(s);
            for (u32 k = 0; k < f; ++k) slots[at + k] = f | k << 14, values[at + k] = value;
        }
        d->slots = slots;
        d->slot_values = values;
        return 1;
    }

    SymbolRange* list = (SymbolRange*)arena_push(arena, (u64)nonzero * sizeof(SymbolRange), 16, 0);
    u32 m = 0;
    for (u32 s = 0; s < n; ++s) {
        if (freq[s]) list[m++] = SymbolRange{start[s], freq[s], s};
    }
    // index[j]: the list entry holding the first slot whose top 12 bits are j.
    u16* index = (u16*)arena_push(arena, ((1u << INDEX_BITS) + 1) * 2, 16, 0);
    const u32 shift = scale - INDEX_BITS;
    u32 e = 0;
    for (u32 j = 0; j < (1u << INDEX_BITS); ++j) {
        const u32 slot = j << shift;
        while (list[e].start + list[e].freq <= slot) e += 1;
        index[j] = (u16)e;
    }
    index[1u << INDEX_BITS] = (u16)(m - 1);
    d->index = index;
    d->list = list;
    d->shift = shift;
    return 1;
}

// One decoding step of d from the state st (already renormalised): writes value i, returns the
// next state.
template <b32 kSlots>
static inline u32 decoder_step_as(const StreamDecoder* d, u32 st, u32 i) {
    const u32 slot = st & ((1u << d->scale) - 1);
    if (kSlots) {
        const u32 e = d->slots[slot];
        d->out[i] = d->slot_values[slot];
        return (st >> d->scale) * (e & 0x3FFF) + (e >> 14);
    }
    const u32 j = slot >> d->shift;
    u32 lo = d->index[j];
    u32 hi = d->index[j + 1];
    // Most buckets lie inside one symbol's range: no search.
    while (lo < hi) {
        const u32 mid = (lo + hi + 1) / 2;
        if (d->list[mid].start <= slot) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    const SymbolRange& r = d->list[lo];
    d->out[i] = zigzag16_decode(r.symbol);
    return (st >> d->scale) * r.freq + slot - r.start;
}

static inline u32 decoder_step(const StreamDecoder* d, u32 st, u32 i) {
    return d->slots ? decoder_step_as<1>(d, st, i) : decoder_step_as<0>(d, st, i);
}

static void decoders_run_any(StreamDecoder** d, u32 n);

// The steps of N streams side by side, each stream's state in a register of its own, so that one
// stream's table lookups overlap the others'; the first kListed look their symbols up in the sorted
// list, the others in the slot table, each lookup chosen as the loop is compiled. A step's
// renormalisation needs no bound check while at least three bytes remain (a step leaves the state at
// least 4, as it was at least L, so three bytes at most bring it back to L). A stream that ends, or
// comes within three bytes of its end, takes its last steps alone, checking its bytes, and the
// others go on side by side.
template <u32 N, u32 kListed>
static void decoders_run(StreamDecoder** d) {
    u32 st[N], cur[N], i[N];
    for (u32 k = 0; k < N; ++k) st[k] = d[k]->state, cur[k] = d[k]->cur, i[k] = d[k]->i;
    for (;;) {
        // Steps every stream can take unchecked: at most three bytes each, and no more than it has.
        u32 steps = ~0u;
        for (u32 k = 0; k < N; ++k) {
            const u32 left = d[k]->count - i[k], s = cur[k] / 3 < left ? cur[k] / 3 : left;
            steps = s < steps ? s : steps;
        }
        if (steps == 0) break;
        for (u32 n = 0; n < steps; ++n) {
#pragma GCC unroll 4
            for (u32 k = 0; k < N; ++k) {
                // Renormalised without a branch: the bytes the state lacks (0 to 3) are the top ones
                // of the four below the read position, read at once. Those four may start before
                // the payload, never before the stream: its scale, alphabet, table and length take
                // at least four bytes, and only the bytes the state takes must be the payload's.
                const u32 x = st[k], Lw = d[k]->Lw;
                // A slot-table scale keeps L below 2^16, so its state never lacks three bytes.
                const u32 take = (u32)(x < Lw) + (u32)(x < (Lw >> 8)) + (k < kListed ? (u32)(x < (Lw >> 16)) : 0u);
                u32 below;
                memcpy(&below, d[k]->payload + cur[k] - 4, 4);
                st[k] = (u32)((((u64)x << 32) | below) >> (32 - 8 * take));
                cur[k] -= take;
                // Fully unrolled, k is known and so is the lookup.
                st[k] = k < kListed ? decoder_step_as<0>(d[k], st[k], i[k]) : decoder_step_as<1>(d[k], st[k], i[k]);
                ++i[k];
            }
        }
    }
    StreamDecoder* rest[N];
    u32 kept = 0;
    for (u32 k = 0; k < N; ++k) {
        StreamDecoder* s = d[k];
        if (i[k] < s->count && cur[k] >= 3) {
            s->state = st[k], s->cur = cur[k], s->i = i[k];
            rest[kept++] = s;
            continue;
        }
        for (; i[k] < s->count; ++i[k]) {
            while (st[k] < s->Lw && cur[k] > 0) st[k] = (st[k] << 8) | s->payload[--cur[k]];
            st[k] = decoder_step(s, st[k], i[k]);
        }
        s->state = st[k], s->cur = cur[k], s->i = i[k];
    }
    if (kept) decoders_run_any(rest, kept);
}

template <u32 N>
static void decoders_run_listed(StreamDecoder** d, u32 listed) {
    switch (listed) {
        case 0: decoders_run<N, 0>(d); break;
        case 1: decoders_run<N, (N >= 1 ? 1 : 0)>(d); break;
        case 2: decoders_run<N, (N >= 2 ? 2 : 0)>(d); break;
        case 3: decoders_run<N, (N >= 3 ? 3 : 0)>(d); break;
        default: decoders_run<N, N>(d); break;
    }
}

// Runs n (1 to 4) streams side by side, those with a sorted symbol list first.
static void decoders_run_any(StreamDecoder** d, u32 n) {
    StreamDecoder* order[4];
    u32 listed = 0;
    for (u32 k = 0; k < n; ++k)
        if (!d[k]->slots) order[listed++] = d[k];
    for (u32 k = 0, m = listed; k < n; ++k)
        if (d[k]->slots) order[m++] = d[k];
    switch (n) {
        case 1: decoders_run_listed<1>(order, listed); break;
        case 2: decoders_run_listed<2>(order, listed); break;
        case 3: decoders_run_listed<3>(order, listed); break;
        case 4: decoders_run_listed<4>(order, listed); break;
        default: break;
    }
}

b32 entropy16_decode_streams(u32 stream_count, const u8* const* streams, const u32* lengths, i16* const* outs,
                             const u32* counts, b32* ok, const Allocator* allocator) {
    Arena* arena = tctx_scratch(allocator_get_arena(allocator));
    TempScope scope;
    arena_temp_begin(&scope, arena);
    b32 all = 1;
    // Up to four streams run side by side at a time.
    StreamDecoder group[4];
    StreamDecoder* ready[4];
    u32 ready_count = 0;
    auto run = [&]() {
        decoders_run_any(ready, ready_count);
        ready_count = 0;
    };
    for (u32 s = 0; s < stream_count; ++s) {
        ok[s] = 1;
        if (counts[s] == 0) continue;
        if (!outs[s] || !streams[s] || !decoder_init(&group[ready_count], streams[s], lengths[s], outs[s], counts[s], arena)) {
            ok[s] = 0;
            all = 0;
            if (outs[s]) memset(outs[s], 0, (u64)counts[s] * sizeof(i16));
            continue;
        }
        ready[ready_count] = &group[ready_count];
        if (++ready_count == 4) run();
    }
    run();
    arena_temp_end(&scope);
    return all;
}

b32 entropy16_decode(const u8* stream, u32 length, i16* out, u32 count, const Allocator* allocator) {
    if (count == 0) return 1;
    if (!out) return 0;
    b32 ok = 0;
    entropy16_decode_streams(1, &stream, &length, &out, &count, &ok, allocator);
    return ok;
}
