#include "qv/src/lib/entropy16.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define ENTROPY16_MSG_ENCODE_ALLOCATION_BYTES_FAILED "entropy16_encode: allocation of % bytes failed"
#define ENTROPY16_MSG_ENCODE_VALUES_OUT_ALLOCATOR "entropy16_encode: values, out and allocator are required"

// Zero-frequency runs cover at most this many symbols in one table byte.
#define RUN_MAX 64u
// Up to this scale and this many listed symbols the decoder looks slots up in a full slot table;
// other streams index the sorted symbol list by a slot's top bits.
#define SLOT_TABLE_MAX_SCALE 13u  // with ENTROPY16_MIN_SCALE 12: a slot table's scale is 12 or 13
#define SLOT_TABLE_MAX_SYMBOLS 256u
#define SLOT_WORD_MAX_SYMBOLS 64u  // a scale-13 slot word has 6 bits for the list entry
#define INDEX_BITS 12u
static_assert(ENTROPY16_MIN_SCALE == 12 && SLOT_TABLE_MAX_SCALE == 13, "the side-by-side steps know slot scales 12 and 13");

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
//
// A stream's state is one chain: every step waits on the one before (a table load, a multiply, an
// add and the renormalisation), so the decoder runs up to four streams side by side, each state in
// a register of its own, and keeps each step's chain short: one table load gives the frequency and
// the slot's offset in its symbol's range, and the byte a step takes is chosen without a branch.

static inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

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

// One non-zero frequency of the table, in symbol (and so start) order.
struct SymbolRange {
    u32 start;
    u32 freq;
};

// A scale-12 slot table's symbol: what a step needs once its slot's byte names it (frequency and
// start fit in 16 bits).
struct SlotSymbol {
    u16 freq;
    u16 start;
    i16 value;
    u16 unused;
};

// How a stream finds a slot's symbol.
enum DecoderLookup : u32 {
    DECODER_ONE_SYMBOL,  // a single symbol holds every slot: the state never changes
    DECODER_SLOTS,       // a table of every slot: at scale 12 its list entry, at 13 a word (see slots)
    DECODER_LIST,        // the symbol list, indexed by a slot's top 12 bits (a bucket)
};


// One stream's decoding: its tables in the arena, its state and read position. Each lookup keeps
// the listed symbols' values at a fixed distance from the table it reads first, so that a step
// reaches both through one pointer.
struct StreamDecoder {
    const void* slots;         // DECODER_SLOTS: scale 12, each slot's list entry, a byte, the
                               // SLOT_TABLE_MAX_SYMBOLS SlotSymbol before it giving the entries'
                               // frequency, start and value; scale 13, each slot's freq | offset in
                               // the range << 13 | list entry << 26, the SLOT_WORD_MAX_SYMBOLS values
                               // before it
    const u16* index;          // DECODER_LIST: per bucket, the list entry of its first slot, [4096] the last
    const SymbolRange* list;   // DECODER_LIST
    const u8* payload;
    const u8* at;              // the next renormalisation byte is at[-1]
    i16* out;
    u32 count, done;
    u32 state;
    u32 scale, mask, low, shift;  // low: L, the state's lower bound; shift: DECODER_LIST scale - 12
    u32 lookup;
    u32 weight;  // steps a round of the side-by-side loop takes (1 to 4)
};

// Where a listed stream's values start behind its index (in u16, 16-byte aligned).
#define INDEX_VALUES (((1u << INDEX_BITS) + 1 + 7) & ~7u)

[[gnu::always_inline]] static inline const SlotSymbol* decoder_slot_symbols(const StreamDecoder& d) {
    return (const SlotSymbol*)d.slots - SLOT_TABLE_MAX_SYMBOLS;
}
[[gnu::always_inline]] static inline const u8* decoder_slot_bytes(const StreamDecoder& d) {
    return (const u8*)d.slots;
}
[[gnu::always_inline]] static inline const u32* decoder_slot_words(const StreamDecoder& d) {
    return (const u32*)d.slots;
}
[[gnu::always_inline]] static inline const i16* decoder_slot_word_values(const StreamDecoder& d) {
    return (const i16*)d.slots - SLOT_WORD_MAX_SYMBOLS;
}
[[gnu::always_inline]] static inline const i16* decoder_list_values(const StreamDecoder& d) {
    return (const i16*)(const void*)(d.index + INDEX_VALUES);
}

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

    // The table twice: checked and counted, then its non-zero entries listed.
    const u32 table = pos;
    u32 total = 0, listed = 0;
    for (u32 s = 0; s < n;) {
        if (pos >= length) return 0;
        const u8 b0 = stream[pos++];
        const u32 kind = b0 & 3;
        if (kind == 3) {
            const u32 run = (b0 >> 2) + 1u;
            if (s + run > n) return 0;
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
        total += f;
        listed += f != 0;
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

    // At scale 12 a slot's byte names its list entry: a 4 KB table, small enough to stay in the
    // first cache level beside other streams' while they decode side by side, at the cost of a second
    // load in the step's chain. At scale 13 a slot's word holds frequency, offset and entry: one load,
    // the shortest chain, for what is in a mesh the longest stream (the tangents, four values a
    // point), whose chain then bounds the side-by-side steps.
    const b32 slot_table = scale <= SLOT_TABLE_MAX_SCALE &&
                           listed <= (scale == 13 ? SLOT_WORD_MAX_SYMBOLS : SLOT_TABLE_MAX_SYMBOLS);
    SymbolRange* list = (SymbolRange*)arena_push(arena, (u64)listed * sizeof(SymbolRange), 16, 0);
    // The values, then the slot table or the index before them.
    i16* values;
    u8* slots = nullptr;
    SlotSymbol* symbols = nullptr;
    u16* index = nullptr;
    i16 slot_values[SLOT_TABLE_MAX_SYMBOLS];
    u32* words = nullptr;
    if (slot_table && scale == 13) {
        values = (i16*)arena_push(arena, SLOT_WORD_MAX_SYMBOLS * 2 + (u64)M * 4, 16, 0);
        words = (u32*)(void*)(values + SLOT_WORD_MAX_SYMBOLS);
    } else if (slot_table) {
        symbols = (SlotSymbol*)arena_push(arena, SLOT_TABLE_MAX_SYMBOLS * sizeof(SlotSymbol) + (u64)M, 16, 0);
        slots = (u8*)(void*)(symbols + SLOT_TABLE_MAX_SYMBOLS);
        values = slot_values;
    } else {
        index = (u16*)arena_push(arena, ((u64)INDEX_VALUES + listed) * 2, 16, 0);
        values = (i16*)(void*)(index + INDEX_VALUES);
    }
    u32 m = 0, start = 0;
    for (u32 s = 0, at = table; s < n;) {
        const u8 b0 = stream[at++];
        const u32 kind = b0 & 3;
        if (kind == 3) {
            s += (b0 >> 2) + 1u;
            continue;
        }
        u32 f = b0 >> 2;
        if (kind >= 1) f |= (u32)stream[at++] << 6;
        if (kind == 2) f |= (u32)stream[at++] << 14;
        if (f) {
            list[m] = SymbolRange{start, f};
            values[m++] = zigzag16_decode(s);
        }
        start += f;
        s += 1;
    }

    // The state stays below 256 L <= 2^30 and the product below it: 32 bits suffice.
    memset(d, 0, sizeof(*d));
    d->payload = payload;
    d->at = payload + (P - 1 - extra);
    d->out = out;
    d->count = count;
    d->state = t + (u32)L;
    d->scale = scale;
    d->mask = M - 1;
    d->low = (u32)L;
    if (m == 1) {
        if (symbols) symbols[0] = SlotSymbol{0, 0, values[0], 0};
        d->lookup = DECODER_ONE_SYMBOL;
        d->index = index;
        d->slots = words ? (const void*)words : (const void*)slots;
        return 1;
    }
    if (words) {
        for (u32 k = 0; k < m; ++k) {
            const u32 entry = list[k].freq | k << (2 * scale);
            u32* range = words + list[k].start;
            for (u32 b = 0; b < list[k].freq; ++b) range[b] = entry | b << scale;
        }
        d->lookup = DECODER_SLOTS;
        d->slots = words;
        return 1;
    }
    if (slot_table) {
        for (u32 k = 0; k < m; ++k) {
            symbols[k] = SlotSymbol{(u16)list[k].freq, (u16)list[k].start, values[k], 0};
            memset(slots + list[k].start, (int)k, list[k].freq);
        }
        d->lookup = DECODER_SLOTS;
        d->slots = slots;
        return 1;
    }
    // index[j]: the list entry holding the first slot whose top 12 bits are j.
    const u32 shift = scale - INDEX_BITS;
    u32 e = 0;
    for (u32 j = 0; j < (1u << INDEX_BITS); ++j) {
        const u32 slot = j << shift;
        while (list[e].start + list[e].freq <= slot) e += 1;
        index[j] = (u16)e;
    }
    index[1u << INDEX_BITS] = (u16)(m - 1);
    d->lookup = DECODER_LIST;
    d->index = index;
    d->list = list;
    d->shift = shift;
    return 1;
}

// The list entry whose range holds slot r.
[[gnu::always_inline]] static inline u32 decoder_list_find(const StreamDecoder& d, u32 r) {
    const u16* bucket = d.index + (r >> d.shift);
    u32 lo = bucket[0];
    u32 hi = bucket[1];
    // Most buckets lie inside one symbol's range: no search.
    while (__builtin_expect(lo < hi, 0)) {
        const u32 mid = (lo + hi + 1) / 2;
        if (d.list[mid].start <= r) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

// The state after taking one renormalisation byte when y is below L (at moves back one), else y,
// chosen without a branch: which it is depends on the data, and a branch would guess it wrong
// about as often as a byte is taken. at[-1] must be readable. The byte goes into the low byte of
// y << 8, whose bits there are clear. The byte is the statement's memory operand (at[-1] as it
// is on entry), so the compiler knows what it reads.
#define DECODER_TAKE_BYTE_ASM \
    "mov %[y], %[taken]\n\tshl $8, %[taken]\n\tmovb %[byte], %b[taken]\n\t" \
    "cmp %[L], %[y]\n\tcmovb %[taken], %[y]\n\tsbb $0, %[at]"

[[gnu::always_inline]] static inline u32 decoder_take_byte_plain(u32 y, u32 low, const u8*& at) {
    const u32 taken = (y << 8) | at[-1];
    const u32 below = y < low;
    at -= below;
    return below ? taken : y;
}

[[gnu::always_inline]] static inline u32 decoder_take_byte(u32 y, const u32& L, const u8*& at) {
#if defined(__x86_64__) && defined(__GNUC__)
    u32 taken;
    __asm__(DECODER_TAKE_BYTE_ASM : [y] "+r"(y), [at] "+r"(at), [taken] "=&r"(taken) : [L] "m"(L), [byte] "m"(at[-1])
            : "cc");
    return y;
#else
    return decoder_take_byte_plain(y, L, at);
#endif
}

// The same against a lower bound known when compiling.
template <u32 kLow>
[[gnu::always_inline]] static inline u32 decoder_take_byte_at(u32 y, const u8*& at) {
#if defined(__x86_64__) && defined(__GNUC__)
    u32 taken;
    __asm__(DECODER_TAKE_BYTE_ASM : [y] "+r"(y), [at] "+r"(at), [taken] "=&r"(taken) : [L] "i"(kLow),
            [byte] "m"(at[-1]) : "cc");
    return y;
#else
    return decoder_take_byte_plain(y, kLow, at);
#endif
}

// The most bytes one step takes: a step leaves the state at least 4 (it was at least L, so its top
// bits were at least 4), and at most 2^22 = L needs three bytes to come back; below scale 14 two do.
template <u32 kLookup>
constexpr u32 decoder_step_bytes() {
    return kLookup == DECODER_LIST ? 3u : 2u;
}

// One step of d from a renormalised state x with at least decoder_step_bytes bytes before at:
// writes value i and leaves x renormalised for the next. A slot table's stream has scale 12 or 13;
// with kScale that scale is known when compiling, so its masks, shifts and lower bound are constants
// and the step reads only its table and output from the stream.
template <u32 kLookup, b32 kBmi, u32 kScale = 0>
[[gnu::always_inline]] static inline void decoder_step(const StreamDecoder& d, u32& x, const u8*& at, u32 i) {
    if constexpr (kLookup == DECODER_SLOTS) {
        static_assert(kScale == 12 || kScale == 13, "a slot table's steps know its scale");
        constexpr u32 lo = (1u << kScale) - 1, low = 4u << kScale;
        const u32 r = x & lo;
        u32 y;
        if constexpr (kScale == 13) {
            const u32 e = decoder_slot_words(d)[r];
            d.out[i] = decoder_slot_word_values(d)[e >> (2 * kScale)];
            y = (x >> kScale) * (e & lo) + ((e >> kScale) & lo);
        } else {
            const SlotSymbol& sy = decoder_slot_symbols(d)[decoder_slot_bytes(d)[r]];
            d.out[i] = sy.value;
            y = (x >> kScale) * sy.freq + r - sy.start;
        }
        y = decoder_take_byte_at<low>(y, at);
        if (__builtin_expect(y < low, 0)) y = (y << 8) | *--at;
        x = y;
    } else {
        // With the bit-manipulation instructions the mask is one instruction from the scale alone.
        const u32 r = kBmi ? x & ((1u << d.scale) - 1) : x & d.mask, q = x >> d.scale;
        u32 y;
        // The index gives the list entry of the slot's bucket's first slot; most buckets lie inside
        // one symbol's range (the next bucket starts in the same entry), which needs no search.
        const u16* bucket = d.index + (r >> d.shift);
        u32 k = bucket[0];
        if (__builtin_expect(k != bucket[1], 0)) k = decoder_list_find(d, r);
        const SymbolRange& range = d.list[k];
        d.out[i] = decoder_list_values(d)[k];
        y = q * range.freq + (r - range.start);
        y = decoder_take_byte(y, d.low, at);
        // A second or third byte only follows a rare symbol.
        if (__builtin_expect(y < d.low, 0)) {
            y = (y << 8) | *--at;
            if (y < d.low) y = (y << 8) | *--at;
        }
        x = y;
    }
}

// One step as the format has it, for a stream near the end of its bytes: renormalise while bytes
// remain, then decode value i.
static void decoder_step_checked(const StreamDecoder& d, u32& x, const u8*& at, u32 i) {
    while (x < d.low && at > d.payload) x = (x << 8) | *--at;
    const u32 r = x & d.mask, q = x >> d.scale;
    if (d.lookup == DECODER_SLOTS && d.scale == 13) {
        const u32 e = decoder_slot_words(d)[r];
        d.out[i] = decoder_slot_word_values(d)[e >> 26];
        x = q * (e & d.mask) + ((e >> 13) & d.mask);
        return;
    }
    if (d.lookup == DECODER_SLOTS) {
        const SlotSymbol& sy = decoder_slot_symbols(d)[decoder_slot_bytes(d)[r]];
        d.out[i] = sy.value;
        x = q * sy.freq + r - sy.start;
        return;
    }
    const u32 k = decoder_list_find(d, r);
    d.out[i] = decoder_list_values(d)[k];
    x = q * d.list[k].freq + r - d.list[k].start;
}

// The steps d can take unchecked from where it is: no more than its values left, nor than its bytes
// cover at the most a step takes.
template <u32 kLookup>
static inline u32 decoder_unchecked_steps(const StreamDecoder& d, const u8* at, u32 done) {
    const u32 bytes = (u32)(at - d.payload) / decoder_step_bytes<kLookup>(), left = d.count - done;
    return bytes < left ? bytes : left;
}

static inline u32 decoder_unchecked_steps_any(const StreamDecoder& d) {
    return d.lookup == DECODER_LIST ? decoder_unchecked_steps<DECODER_LIST>(d, d.at, d.done)
                                    : decoder_unchecked_steps<DECODER_SLOTS>(d, d.at, d.done);
}

// N streams side by side while each can step unchecked, the first kListed through the symbol list,
// the next kWide through slot tables of scale 13 and the others through slot tables of scale 12,
// each state and read position in a variable of its own so that the four chains stay in registers.
template <u32 N, u32 kListed, u32 kWide, b32 kBmi>
[[gnu::always_inline]] static inline void decoders_run_side_by_side(StreamDecoder* const* group) {
    constexpr u32 K0 = kListed > 0 ? DECODER_LIST : DECODER_SLOTS;
    constexpr u32 K1 = kListed > 1 ? DECODER_LIST : DECODER_SLOTS;
    constexpr u32 K2 = kListed > 2 ? DECODER_LIST : DECODER_SLOTS;
    constexpr u32 K3 = kListed > 3 ? DECODER_LIST : DECODER_SLOTS;
    constexpr u32 S0 = kListed > 0 ? 0u : kListed + kWide > 0 ? 13u : 12u;
    constexpr u32 S1 = kListed > 1 ? 0u : kListed + kWide > 1 ? 13u : 12u;
    constexpr u32 S2 = kListed > 2 ? 0u : kListed + kWide > 2 ? 13u : 12u;
    constexpr u32 S3 = kListed > 3 ? 0u : kListed + kWide > 3 ? 13u : 12u;
    // Copies of what the steps read, side by side, their outputs moved to where each stream is.
    StreamDecoder copies[4];
    for (u32 k = 0; k < 4; ++k) {
        copies[k] = *group[k < N ? k : 0];
        copies[k].out += copies[k].done;
    }
    u32 x0 = copies[0].state, x1 = copies[1].state, x2 = copies[2].state, x3 = copies[3].state;
    const u8 *a0 = copies[0].at, *a1 = copies[1].at, *a2 = copies[2].at, *a3 = copies[3].at;
    const StreamDecoder* c = copies;
    // Each stream takes its weight of steps a round, so that the longest stream's chain is not held
    // back by the others' at every one of its steps and all of them end near the same round.
    const u32 w0 = c[0].weight, w1 = c[1].weight, w2 = c[2].weight, w3 = c[3].weight;
    u32 i = 0;
    for (;;) {
        u32 rounds = decoder_unchecked_steps<K0>(c[0], a0, c[0].done + i * w0) / w0;
        if constexpr (N > 1) rounds = min_u32(rounds, decoder_unchecked_steps<K1>(c[1], a1, c[1].done + i * w1) / w1);
        if constexpr (N > 2) rounds = min_u32(rounds, decoder_unchecked_steps<K2>(c[2], a2, c[2].done + i * w2) / w2);
        if constexpr (N > 3) rounds = min_u32(rounds, decoder_unchecked_steps<K3>(c[3], a3, c[3].done + i * w3) / w3);
        if (rounds == 0) break;
        for (const u32 end = i + rounds; i < end; ++i) {
            // The copies may have changed here as far as the compiler knows, so the steps read the
            // streams' tables, bounds and outputs from the frame where they use them instead of
            // holding them in registers: the registers are left to the states and read positions,
            // whose chains bound the loop (a read position kept in memory adds a store and a load
            // to its chain).
#if defined(__GNUC__)
            __asm__("" : : "r"(copies) : "memory");
#endif
            decoder_step<K0, kBmi, S0>(c[0], x0, a0, 0);
            if constexpr (N > 1) decoder_step<K1, kBmi, S1>(c[1], x1, a1, 0);
            if constexpr (N > 2) decoder_step<K2, kBmi, S2>(c[2], x2, a2, 0);
            if constexpr (N > 3) decoder_step<K3, kBmi, S3>(c[3], x3, a3, 0);
            for (u32 s = 1; s < 4; ++s) {
                if (s < w0) decoder_step<K0, kBmi, S0>(c[0], x0, a0, s);
                if constexpr (N > 1) if (s < w1) decoder_step<K1, kBmi, S1>(c[1], x1, a1, s);
                if constexpr (N > 2) if (s < w2) decoder_step<K2, kBmi, S2>(c[2], x2, a2, s);
                if constexpr (N > 3) if (s < w3) decoder_step<K3, kBmi, S3>(c[3], x3, a3, s);
            }
            copies[0].out += w0;
            if constexpr (N > 1) copies[1].out += w1;
            if constexpr (N > 2) copies[2].out += w2;
            if constexpr (N > 3) copies[3].out += w3;
        }
    }
    group[0]->state = x0, group[0]->at = a0, group[0]->done += i * w0;
    if constexpr (N > 1) group[1]->state = x1, group[1]->at = a1, group[1]->done += i * w1;
    if constexpr (N > 2) group[2]->state = x2, group[2]->at = a2, group[2]->done += i * w2;
    if constexpr (N > 3) group[3]->state = x3, group[3]->at = a3, group[3]->done += i * w3;
}

template <u32 N, u32 kListed, u32 kWide>
[[gnu::optimize("omit-frame-pointer")]] static void decoders_run(StreamDecoder* const* group) {
    decoders_run_side_by_side<N, kListed, kWide, 0>(group);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same steps with the shifts and masks that take their count from any register: fewer
// instructions in a loop that issue width bounds.
template <u32 N, u32 kListed, u32 kWide>
[[gnu::target("bmi,bmi2"), gnu::optimize("omit-frame-pointer")]] static void decoders_run_bmi(StreamDecoder* const* group) {
    decoders_run_side_by_side<N, kListed, kWide, 1>(group);
}
#define DECODER_BMI 1

static b32 decoder_has_bmi() {
    static const b32 has = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return has;
}
#else
#define DECODER_BMI 0
#endif

template <u32 N, u32 kListed, u32 kWide>
static void decoders_run_one(StreamDecoder* const* group) {
#if DECODER_BMI
    if (decoder_has_bmi()) {
        decoders_run_bmi<N, kListed, kWide>(group);
        return;
    }
#endif
    decoders_run<N, kListed, kWide>(group);
}

// N streams: listed through the symbol list first, then wide through scale-13 slot tables.
template <u32 N, u32 kListed>
static void decoders_run_split(StreamDecoder* const* group, u32 wide) {
    if constexpr (kListed <= N) {
        switch (wide) {
            case 0: decoders_run_one<N, kListed, 0>(group); return;
            case 1: if constexpr (kListed + 1 <= N) decoders_run_one<N, kListed, 1>(group); return;
            case 2: if constexpr (kListed + 2 <= N) decoders_run_one<N, kListed, 2>(group); return;
            case 3: if constexpr (kListed + 3 <= N) decoders_run_one<N, kListed, 3>(group); return;
            default: if constexpr (kListed + 4 <= N) decoders_run_one<N, kListed, 4>(group); return;
        }
    }
}

template <u32 N>
static void decoders_run_listed(StreamDecoder* const* group, u32 listed, u32 wide) {
    switch (listed) {
        case 0: decoders_run_split<N, 0>(group, wide); return;
        case 1: decoders_run_split<N, 1>(group, wide); return;
        case 2: if constexpr (N >= 2) decoders_run_split<N, 2>(group, wide); return;
        case 3: if constexpr (N >= 3) decoders_run_split<N, 3>(group, wide); return;
        default: if constexpr (N >= 4) decoders_run_split<N, 4>(group, wide); return;
    }
}

// Decodes n (1 to 4) streams to their ends: side by side while every one can step unchecked; a
// stream that comes near the end of its bytes takes its last steps alone, checking them, and the
// others go on side by side.
static void decoders_finish(StreamDecoder* const* streams, u32 n) {
    StreamDecoder* order[4];
    u32 m = 0;
    for (u32 k = 0; k < n; ++k)
        if (streams[k]->lookup == DECODER_LIST) order[m++] = streams[k];
    const u32 listed = m;
    for (u32 k = 0; k < n; ++k)
        if (streams[k]->lookup == DECODER_SLOTS && streams[k]->scale == 13) order[m++] = streams[k];
    const u32 wide = m - listed;
    for (u32 k = 0; k < n; ++k)
        if (streams[k]->lookup == DECODER_SLOTS && streams[k]->scale != 13) order[m++] = streams[k];
    for (u32 k = 0; k < n; ++k) {
        StreamDecoder* d = streams[k];
        if (d->lookup != DECODER_ONE_SYMBOL) continue;
        const i16 value = !d->slots ? decoder_list_values(*d)[0]
                          : d->scale == 13 ? decoder_slot_word_values(*d)[0]
                                           : decoder_slot_symbols(*d)[0].value;
        for (u32 i = d->done; i < d->count; ++i) d->out[i] = value;
        d->done = d->count;
    }
    // Weights in proportion to the steps left, the most at four; one each once a round of them
    // would not fit the steps some stream can take unchecked.
    u32 most = 0;
    for (u32 k = 0; k < m; ++k) most = order[k]->count - order[k]->done > most ? order[k]->count - order[k]->done : most;
    b32 weighed = 1;
    for (u32 k = 0; k < m; ++k) {
        const u64 w = ((u64)(order[k]->count - order[k]->done) * 4 + most / 2) / (most ? most : 1);
        order[k]->weight = w < 1 ? 1 : (u32)w;
        if (decoder_unchecked_steps_any(*order[k]) < order[k]->weight) weighed = 0;
    }
    if (!weighed)
        for (u32 k = 0; k < m; ++k) order[k]->weight = 1;
    switch (m) {
        case 0: return;
        case 1: decoders_run_listed<1>(order, listed, wide); break;
        case 2: decoders_run_listed<2>(order, listed, wide); break;
        case 3: decoders_run_listed<3>(order, listed, wide); break;
        default: decoders_run_listed<4>(order, listed, wide); break;
    }
    StreamDecoder* rest[4];
    u32 kept = 0;
    for (u32 k = 0; k < m; ++k) {
        StreamDecoder* d = order[k];
        if (d->done == d->count) continue;
        if (decoder_unchecked_steps_any(*d)) {
            rest[kept++] = d;
            continue;
        }
        for (; d->done < d->count; ++d->done) decoder_step_checked(*d, d->state, d->at, d->done);
    }
    if (kept) decoders_finish(rest, kept);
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
        if (++ready_count == 4) {
            decoders_finish(ready, ready_count);
            ready_count = 0;
        }
    }
    if (ready_count) decoders_finish(ready, ready_count);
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
