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
#define DIRECT_SEARCH (1ull << 63)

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

static b32 decode_stream(const u8* stream, u32 length, i16* out, u32 count, Arena* arena) {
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
    const u32 Lw = (u32)L;
    u32 state = t + Lw;
    u32 cur = P - 1 - extra;  // renormalisation bytes are read backwards from here

    // Small scales decode through a full slot table: per slot one word (frequency - 1 above, offset
    // within the symbol's range below) and the decoded value, so a step makes one dependent load.
    if (scale <= SLOT_TABLE_MAX_SCALE) {
        u32* slot_step = (u32*)arena_push(arena, (u64)M * 4, 16, 0);
        i16* slot_value = (i16*)arena_push(arena, (u64)M * 2, 16, 0);
        for (u32 s = 0; s < n; ++s) {
            const u32 f = freq[s], at = start[s], word = (f - 1) << 16;
            const i16 value = zigzag16_decode(s);
            for (u32 k = 0; k < f; ++k) {
                slot_step[at + k] = word | k;
                slot_value[at + k] = value;
            }
        }
        const u32 mask = M - 1;
        u32 i = 0;
        // While at least three bytes remain a step's renormalisation needs no bound check: a step
        // leaves the state at least 4 (it was at least L), so three bytes at most bring it back to L.
        for (; i < count && cur >= 3; ++i) {
            while (state < Lw) state = (state << 8) | payload[--cur];
            const u32 slot = state & mask;
            const u32 e = slot_step[slot];
            out[i] = slot_value[slot];
            state = (state >> scale) * ((e >> 16) + 1) + (e & 0xFFFF);
        }
        for (; i < count; ++i) {
            while (state < Lw && cur > 0) state = (state << 8) | payload[--cur];
            const u32 slot = state & mask;
            const u32 e = slot_step[slot];
            out[i] = slot_value[slot];
            state = (state >> scale) * ((e >> 16) + 1) + (e & 0xFFFF);
        }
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
    // direct[j]: when every slot of bucket j belongs to one symbol, its start (20 bits), frequency
    // (21 bits) and symbol (16 bits), so the step skips the index and the search; else DIRECT_SEARCH.
    u64* direct = (u64*)arena_push(arena, (1ull << INDEX_BITS) * 8, 16, 0);
    for (u32 j = 0; j < (1u << INDEX_BITS); ++j) {
        const SymbolRange* r = &list[index[j]];
        direct[j] = index[j] == index[j + 1] ? (u64)r->start | (u64)r->freq << 20 | (u64)r->symbol << 41 : DIRECT_SEARCH;
    }
    for (u32 i = 0; i < count; ++i) {
        while (state < Lw && cur > 0) state = (state << 8) | payload[--cur];
        const u32 slot = state & (M - 1);
        const u32 j = slot >> shift;
        const u64 d = direct[j];
        u32 range_start, range_freq, symbol;
        if (d != DIRECT_SEARCH) {
            range_start = (u32)d & 0xFFFFF;
            range_freq = (u32)(d >> 20) & 0x1FFFFF;
            symbol = (u32)(d >> 41);
        } else {
            u32 lo = index[j];
            u32 hi = index[j + 1];
            while (lo < hi) {
                const u32 mid = (lo + hi + 1) / 2;
                if (list[mid].start <= slot) {
                    lo = mid;
                } else {
                    hi = mid - 1;
                }
            }
            range_start = list[lo].start;
            range_freq = list[lo].freq;
            symbol = list[lo].symbol;
        }
        out[i] = zigzag16_decode(symbol);
        state = (state >> scale) * range_freq + slot - range_start;
    }
    return 1;
}

b32 entropy16_decode(const u8* stream, u32 length, i16* out, u32 count, const Allocator* allocator) {
    if (count == 0) return 1;
    if (!out) return 0;
    Arena* arena = tctx_scratch(allocator_get_arena(allocator));
    TempScope scope;
    arena_temp_begin(&scope, arena);
    const b32 ok = stream ? decode_stream(stream, length, out, count, arena) : 0;
    arena_temp_end(&scope);
    if (!ok) memset(out, 0, (u64)count * sizeof(i16));
    return ok;
}
