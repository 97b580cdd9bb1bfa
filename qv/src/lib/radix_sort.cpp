#include "qv/src/lib/radix_sort.h"

#include <emmintrin.h>
#include <string.h>

#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

static const u32 AUTO_SMALL_DIGIT = 8;
static const u32 AUTO_LARGE_DIGIT = 11;
static const u32 AUTO_LARGE_COUNT = 6144;
static const u32 AUTO_INSERTION_MAX = 64;
static const u32 MAX_DIGIT = 16;

// What one call sorts: the key bits [lo, lo + width) in passes of `digit` bits.
struct SortPlan {
    u32 lo;
    u32 width;
    u32 digit;
    u32 passes;
    u32 flags;
};

// ---------------------------------------------------------------------------
// Descriptors

b32 radix_sort_auto_check(const RadixSortDesc* desc, u32 key_bits) {
    u32 hi = desc->hi_bit ? desc->hi_bit : key_bits;
    if (desc->digit_bits == 0 && desc->lo_bit <= hi && hi <= key_bits) return 1;
    QV_ERROR("lib", RADIX_SORT_MSG_AUTO_DIGIT_BITS_MUST, desc->digit_bits, desc->lo_bit, desc->hi_bit, key_bits);
    return 0;
}

// Checks a descriptor of the explicit entry points; logs at ERROR when `log` is set and it is invalid.
static b32 desc_check(const RadixSortDesc* desc, u32 key_bits, b32 log) {
    u32 hi = desc->hi_bit ? desc->hi_bit : key_bits;
    if (desc->digit_bits <= MAX_DIGIT && hi <= key_bits && desc->lo_bit <= hi) return 1;
    if (log) {
        QV_ERROR("lib", RADIX_SORT_MSG_INVALID_DESC_LO_BIT, desc->lo_bit, desc->hi_bit, desc->digit_bits, key_bits);
    }
    return 0;
}

RadixSortDesc radix_sort_desc_defaults(const RadixSortDesc* desc, u32 key_bits) {
    RadixSortDesc d = *desc;
    d.hi_bit = u32_or_default(d.hi_bit, key_bits);
    d.digit_bits = u32_or_default(d.digit_bits, RADIX_SORT_DEFAULT_DIGIT_BITS);
    return d;
}

static SortPlan make_plan(const RadixSortDesc* desc, u32 key_bits, u32 digit) {
    SortPlan p;
    u32 hi = radix_sort_desc_defaults(desc, key_bits).hi_bit;
    p.lo = desc->lo_bit;
    p.width = hi - desc->lo_bit;
    p.digit = digit;
    p.passes = (p.width + digit - 1) / digit;
    p.flags = desc->flags;
    return p;
}

// ---------------------------------------------------------------------------
// Shared pieces

template <typename K>
static inline K range_mask(u32 width) {
    return width >= sizeof(K) * 8 ? (K)~(K)0 : (K)(((K)1 << width) - 1);
}

template <typename K>
static inline K masked_key(K key, u32 lo, K mask) {
    return (K)(key >> lo) & mask;
}

static RadixSortResult result_of(void* keys, u32* payload) { return RadixSortResult{keys, payload}; }

template <typename K>
static void insertion_sort(K* keys, u32* payload, u32 count, u32 lo, K mask) {
    for (u32 i = 1; i < count; ++i) {
        K k = keys[i];
        K mk = masked_key(k, lo, mask);
        u32 pl = payload ? payload[i] : 0;
        u32 j = i;
        while (j > 0 && masked_key(keys[j - 1], lo, mask) > mk) {
            keys[j] = keys[j - 1];
            if (payload) payload[j] = payload[j - 1];
            --j;
        }
        keys[j] = k;
        if (payload) payload[j] = pl;
    }
}

// Counts the digits of every pass for keys [begin, end) into hist (passes rows of 2^digit) and
// returns 1 when their masked values are non-decreasing (only tested when test_sorted is set).
template <typename K>
static b32 count_all_passes(const K* keys, u32 begin, u32 end, const SortPlan& plan, K mask, u32* hist,
                            b32 test_sorted) {
    const u32 buckets = 1u << plan.digit;
    const K digit_mask = (K)(buckets - 1);
    b32 sorted = 1;
    K prev = 0;
    if (begin < end) prev = masked_key(keys[begin], plan.lo, mask);
    for (u32 i = begin; i < end; ++i) {
        K m = masked_key(keys[i], plan.lo, mask);
        if (test_sorted) {
            sorted &= m >= prev;
            prev = m;
        }
        u32* row = hist;
        for (u32 p = 0; p < plan.passes; ++p, row += buckets) row[(u32)((m >> (p * plan.digit)) & digit_mask)] += 1;
    }
    return sorted;
}

template <typename K>
static inline u32 digit_of(K key, const SortPlan& plan, K mask, u32 pass) {
    const K digit_mask = (K)((1u << plan.digit) - 1);
    return (u32)((masked_key(key, plan.lo, mask) >> (pass * plan.digit)) & digit_mask);
}

// Where one pass finds its digit: the key shifted right by `shift`, then `mask`ed. Folds the
// sorted range's lower bound and its width into the pass, so the scatter loops pay one shift
// and one and per key.
template <typename K>
struct PassDigit {
    u32 shift;
    K mask;
};

template <typename K>
static PassDigit<K> pass_digit(const SortPlan& plan, u32 pass) {
    const u32 used = pass * plan.digit;
    const u32 bits = plan.width - used < plan.digit ? plan.width - used : plan.digit;
    return PassDigit<K>{plan.lo + used, range_mask<K>(bits)};
}

// Writes src[begin, end) to dst at the running bucket offsets of one pass.
template <typename K, bool PAYLOAD>
static void scatter_plain(const K* __restrict src, const u32* __restrict src_payload, K* __restrict dst,
                          u32* __restrict dst_payload, u32 begin, u32 end, PassDigit<K> pd, u32* __restrict offsets) {
    for (u32 i = begin; i < end; ++i) {
        const K k = src[i];
        const u32 at = offsets[(u32)((k >> pd.shift) & pd.mask)]++;
        dst[at] = k;
        if constexpr (PAYLOAD) dst_payload[at] = src_payload[i];
    }
}

template <typename K>
static void scatter(const K* src, const u32* src_payload, K* dst, u32* dst_payload, u32 begin, u32 end,
                    const SortPlan& plan, K, u32 pass, u32* offsets) {
    const PassDigit<K> pd = pass_digit<K>(plan, pass);
    if (src_payload) {
        scatter_plain<K, true>(src, src_payload, dst, dst_payload, begin, end, pd, offsets);
    } else {
        scatter_plain<K, false>(src, nullptr, dst, nullptr, begin, end, pd, offsets);
    }
}

// Write-combining scatter: each bucket collects one cache line of keys (and of payloads) in a
// small buffer and writes it out whole. Scattering straight into thousands of destinations costs
// a TLB miss per element; the buffers keep those to one per line. Up to 256 buckets the plain
// scatter's destinations stay in the cache and TLB, and it is the faster of the two (measured:
// an 8-bit sort of 1M pairs in about 16 ms plain, 24 ms combined).
static const u32 COMBINE_MIN_DIGIT = 9;
static const u32 COMBINE_MAX_DIGIT = 11;
static const u32 COMBINE_LINE = 64;
// Below this many elements per bucket the lines rarely fill and the buffers do not pay.
static const u32 COMBINE_MIN_PER_BUCKET = 32;

struct CombineBuffers {
    void* keys;      // buckets x line of keys
    u32* payload;    // buckets x line of payloads (as many entries as a key line)
    u32* starts;     // first destination index of each bucket in this scatter
};

// Buffers for one scatter of `count` elements into 2^digit buckets, or null keys when the
// plain scatter is the better choice (few elements, wide digits, or a scratch arena too small).
template <typename K>
static CombineBuffers combine_buffers(Arena* scratch, const SortPlan& plan, u32 count, b32 payload) {
    CombineBuffers cb = {};
    const u64 buckets = 1ull << plan.digit;
    if (plan.digit < COMBINE_MIN_DIGIT || plan.digit > COMBINE_MAX_DIGIT || count < buckets * COMBINE_MIN_PER_BUCKET) {
        return cb;
    }
    const u64 per_line = COMBINE_LINE / sizeof(K);
    const u64 bytes = buckets * (COMBINE_LINE + (payload ? per_line * sizeof(u32) : 0) + sizeof(u32));
    // Room for the buffers plus what an audit build adds around each allocation.
    if (arena_remaining_clamped(scratch) < bytes + 3 * 256) return cb;
    cb.keys = arena_push(scratch, buckets * COMBINE_LINE, COMBINE_LINE, 0);
    cb.payload = payload ? (u32*)arena_push(scratch, buckets * per_line * sizeof(u32), COMBINE_LINE, 0) : nullptr;
    cb.starts = (u32*)arena_push(scratch, buckets * sizeof(u32), 64, 0);
    return cb;
}

// Copies bytes (a multiple of 16) from src to a 16-aligned dst with non-temporal stores.
static inline void stream_bytes(void* dst, const void* src, u32 bytes) {
    __m128i* d = (__m128i*)dst;
    const __m128i* s = (const __m128i*)src;
    for (u32 i = 0; i < bytes / 16; ++i) _mm_stream_si128(d + i, _mm_loadu_si128(s + i));
}

static inline void stream_line(void* dst, const void* src) { stream_bytes(dst, src, COMBINE_LINE); }

template <typename K, bool PAYLOAD, bool STREAM>
static void scatter_combined_loop(const K* __restrict src, const u32* __restrict src_payload, K* __restrict dst,
                                  u32* __restrict dst_payload, u32 begin, u32 end, PassDigit<K> pd,
                                  u32* __restrict offsets, const CombineBuffers& cb, u32 buckets) {
    const u32 W = COMBINE_LINE / sizeof(K);
    K* __restrict bk = (K*)cb.keys;
    u32* __restrict bp = cb.payload;
    const u32* __restrict starts = cb.starts;
    for (u32 i = begin; i < end; ++i) {
        const K k = src[i];
        const u32 d = (u32)((k >> pd.shift) & pd.mask);
        const u32 at = offsets[d]++;
        const u32 slot = at & (W - 1);
        bk[d * W + slot] = k;
        if constexpr (PAYLOAD) bp[d * W + slot] = src_payload[i];
        if (slot == W - 1) {
            const u32 line = at + 1 - W;
            if (__builtin_expect(line >= starts[d], 1)) {
                // A whole line, written around the cache when the destination allows it: the line
                // is written in full, so reading it in first would only double the traffic.
                if constexpr (STREAM) {
                    stream_line(dst + line, bk + d * W);
                    if constexpr (PAYLOAD) stream_bytes(dst_payload + line, bp + d * W, W * sizeof(u32));
                } else {
                    memcpy(dst + line, bk + d * W, COMBINE_LINE);
                    if constexpr (PAYLOAD) memcpy(dst_payload + line, bp + d * W, W * sizeof(u32));
                }
            } else {
                // The bucket's first line begins before the bucket does.
                const u32 from = starts[d];
                memcpy(dst + from, bk + d * W + (from - line), (u64)(at + 1 - from) * sizeof(K));
                if constexpr (PAYLOAD) {
                    memcpy(dst_payload + from, bp + d * W + (from - line), (u64)(at + 1 - from) * 4);
                }
            }
        }
    }
    for (u32 d = 0; d < buckets; ++d) {
        const u32 e = offsets[d];
        const u32 line = e & ~(W - 1);
        const u32 from = line < starts[d] ? starts[d] : line;
        if (from >= e) continue;
        memcpy(dst + from, bk + d * W + (from - line), (u64)(e - from) * sizeof(K));
        if constexpr (PAYLOAD) memcpy(dst_payload + from, bp + d * W + (from - line), (u64)(e - from) * 4);
    }
}

template <typename K>
static void scatter_combined(const K* src, const u32* src_payload, K* dst, u32* dst_payload, u32 begin, u32 end,
                             const SortPlan& plan, K, u32 pass, u32* offsets, const CombineBuffers& cb) {
    const u32 buckets = 1u << plan.digit;
    memcpy(cb.starts, offsets, buckets * sizeof(u32));
    const PassDigit<K> pd = pass_digit<K>(plan, pass);
    // Streaming stores need 16-byte aligned lines in every destination array.
    const b32 aligned = ((uintptr_t)dst & 15) == 0 && (!src_payload || ((uintptr_t)dst_payload & 15) == 0);
    if (src_payload && aligned) {
        scatter_combined_loop<K, true, true>(src, src_payload, dst, dst_payload, begin, end, pd, offsets, cb, buckets);
    } else if (src_payload) {
        scatter_combined_loop<K, true, false>(src, src_payload, dst, dst_payload, begin, end, pd, offsets, cb,
                                              buckets);
    } else if (aligned) {
        scatter_combined_loop<K, false, true>(src, nullptr, dst, nullptr, begin, end, pd, offsets, cb, buckets);
    } else {
        scatter_combined_loop<K, false, false>(src, nullptr, dst, nullptr, begin, end, pd, offsets, cb, buckets);
    }
    // Streamed lines are visible to other threads (and to later plain loads) after the fence.
    _mm_sfence();
}

// ---------------------------------------------------------------------------
// One thread

template <typename K>
static RadixSortResult sort_single(K* keys, u32* payload, K* tmp_keys, u32* tmp_payload, u32 count,
                                   const SortPlan& plan, b32 automatic) {
    RadixSortResult inputs = result_of(keys, payload);
    if (count <= 1 || plan.passes == 0) return inputs;
    const K mask = range_mask<K>(plan.width);
    if (automatic && count <= AUTO_INSERTION_MAX) {
        insertion_sort(keys, payload, count, plan.lo, mask);
        return inputs;
    }

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const u32 buckets = 1u << plan.digit;
    u32* hist = (u32*)arena_push(scratch.temp.arena, (u64)plan.passes * buckets * sizeof(u32), 64, 1);
    const b32 test_sorted = (plan.flags & RADIX_SORT_FLAG_NO_SORTED_TEST) == 0;
    if (count_all_passes(keys, 0, count, plan, mask, hist, test_sorted) && test_sorted) {
        tctx_temp_end(&scratch.temp);
        return inputs;
    }

    const CombineBuffers combine = combine_buffers<K>(scratch.temp.arena, plan, count, payload != nullptr);
    K* src = keys;
    K* dst = tmp_keys;
    u32* src_payload = payload;
    u32* dst_payload = payload ? tmp_payload : nullptr;
    u32 runs = 0;
    for (u32 p = 0; p < plan.passes; ++p) {
        u32* row = hist + (u64)p * buckets;
        if (!(plan.flags & RADIX_SORT_FLAG_ALL_PASSES) && row[digit_of(src[0], plan, mask, p)] == count) continue;
        u32 sum = 0;
        for (u32 b = 0; b < buckets; ++b) {
            u32 c = row[b];
            row[b] = sum;
            sum += c;
        }
        if (combine.keys) {
            scatter_combined(src, src_payload, dst, dst_payload, 0, count, plan, mask, p, row, combine);
        } else {
            scatter(src, src_payload, dst, dst_payload, 0, count, plan, mask, p, row);
        }
        K* t = src;
        src = dst;
        dst = t;
        u32* tp = src_payload;
        src_payload = dst_payload;
        dst_payload = tp;
        runs += 1;
    }
    tctx_temp_end(&scratch.temp);
    return (runs & 1) ? result_of(tmp_keys, payload ? tmp_payload : nullptr) : inputs;
}

static u32 auto_digit(u32 count) { return count < AUTO_LARGE_COUNT ? AUTO_SMALL_DIGIT : AUTO_LARGE_DIGIT; }

RadixSortResult radix_sort_u32(u32* keys, u32* payload, u32* tmp_keys, u32* tmp_payload, u32 count,
                               const RadixSortDesc* desc) {
    if (!radix_sort_auto_check(desc, 32)) return result_of(keys, payload);
    return sort_single(keys, payload, tmp_keys, tmp_payload, count, make_plan(desc, 32, auto_digit(count)), 1);
}

RadixSortResult radix_sort_u64(u64* keys, u32* payload, u64* tmp_keys, u32* tmp_payload, u32 count,
                               const RadixSortDesc* desc) {
    if (!radix_sort_auto_check(desc, 64)) return result_of(keys, payload);
    return sort_single(keys, payload, tmp_keys, tmp_payload, count, make_plan(desc, 64, auto_digit(count)), 1);
}

static u32 desc_digit(const RadixSortDesc* desc) { return radix_sort_desc_defaults(desc, 0).digit_bits; }

RadixSortResult radix_sort_desc_u32(u32* keys, u32* payload, u32* tmp_keys, u32* tmp_payload, u32 count,
                                    const RadixSortDesc* desc) {
    if (!desc_check(desc, 32, 1)) return result_of(keys, payload);
    return sort_single(keys, payload, tmp_keys, tmp_payload, count, make_plan(desc, 32, desc_digit(desc)), 0);
}

RadixSortResult radix_sort_desc_u64(u64* keys, u32* payload, u64* tmp_keys, u32* tmp_payload, u32 count,
                                    const RadixSortDesc* desc) {
    if (!desc_check(desc, 64, 1)) return result_of(keys, payload);
    return sort_single(keys, payload, tmp_keys, tmp_payload, count, make_plan(desc, 64, desc_digit(desc)), 0);
}

// ---------------------------------------------------------------------------
// All lanes

template <typename K>
static RadixSortResult sort_lanes(K* keys, u32* payload, K* tmp_keys, u32* tmp_payload, u32 count,
                                  const RadixSortDesc* desc, RadixSortLaneExchange* exchange) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, RADIX_SORT_MSG_LANES_CALLING_THREAD_NOT);
    RadixSortResult inputs = result_of(keys, payload);
    const u32 key_bits = sizeof(K) * 8;
    // Every lane takes the same branch; one report is enough.
    if (!desc_check(desc, key_bits, ctx->lane == 0)) return inputs;
    const SortPlan plan = make_plan(desc, key_bits, desc_digit(desc));
    if (count <= 1 || plan.passes == 0) return inputs;

    const u32 lane = ctx->lane;
    const u32 lanes = ctx->lane_count;
    const LaneRange slice = lane_range(count, __FILE__, __LINE__);
    const K mask = range_mask<K>(plan.width);
    const u32 buckets = 1u << plan.digit;

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u32* hist = (u32*)arena_push(scratch.temp.arena, (u64)plan.passes * buckets * sizeof(u32), 64, 1);
    u32* offsets = (u32*)arena_push(scratch.temp.arena, (u64)buckets * sizeof(u32), 64, 0);
    const CombineBuffers combine =
        combine_buffers<K>(scratch.temp.arena, plan, slice.max - slice.min, payload != nullptr);

    const b32 test_sorted = (plan.flags & RADIX_SORT_FLAG_NO_SORTED_TEST) == 0;
    b32 sorted = count_all_passes(keys, slice.min, slice.max, plan, mask, hist, test_sorted) && test_sorted;
    if (sorted && slice.max > slice.min && slice.max < count) {
        sorted = masked_key(keys[slice.max - 1], plan.lo, mask) <= masked_key(keys[slice.max], plan.lo, mask);
    }
    exchange->histograms[lane] = hist;
    exchange->sorted[lane] = sorted;
    lane_sync(ctx, __FILE__, __LINE__);

    b32 all_sorted = 1;
    for (u32 l = 0; l < lanes; ++l) all_sorted &= exchange->sorted[l] != 0;

    // Decided from the first input key and everyone's counts, so every lane picks the same passes.
    u64 run_mask = 0;
    if (!all_sorted) {
        for (u32 p = 0; p < plan.passes; ++p) {
            if (!(plan.flags & RADIX_SORT_FLAG_ALL_PASSES)) {
                const u32 d = digit_of(keys[0], plan, mask, p);
                u64 total = 0;
                for (u32 l = 0; l < lanes; ++l) total += exchange->histograms[l][(u64)p * buckets + d];
                if (total == count) continue;
            }
            run_mask |= 1ull << p;
        }
    }

    K* src = keys;
    K* dst = tmp_keys;
    u32* src_payload = payload;
    u32* dst_payload = payload ? tmp_payload : nullptr;
    u32 runs = 0;
    for (u32 p = 0; p < plan.passes; ++p) {
        if (!(run_mask & (1ull << p))) continue;
        const u64 row_at = (u64)p * buckets;
        if (runs > 0) {
            // The data has moved since the first count: recount this pass over the lane's slice.
            u32* row = hist + row_at;
            memset(row, 0, buckets * sizeof(u32));
            const K digit_mask = (K)(buckets - 1);
            const u32 shift = p * plan.digit;
            for (u32 i = slice.min; i < slice.max; ++i) {
                row[(u32)((masked_key(src[i], plan.lo, mask) >> shift) & digit_mask)] += 1;
            }
            lane_sync(ctx, __FILE__, __LINE__);
        }
        // Offset of bucket k for this lane: all lanes' buckets below k, then bucket k of lower lanes.
        u32 before = 0;
        for (u32 k = 0; k < buckets; ++k) {
            u32 lower = 0, all = 0;
            for (u32 l = 0; l < lanes; ++l) {
                u32 c = exchange->histograms[l][row_at + k];
                if (l < lane) lower += c;
                all += c;
            }
            offsets[k] = before + lower;
            before += all;
        }
        if (combine.keys) {
            scatter_combined(src, src_payload, dst, dst_payload, slice.min, slice.max, plan, mask, p, offsets, combine);
        } else {
            scatter(src, src_payload, dst, dst_payload, slice.min, slice.max, plan, mask, p, offsets);
        }
        lane_sync(ctx, __FILE__, __LINE__);
        K* t = src;
        src = dst;
        dst = t;
        u32* tp = src_payload;
        src_payload = dst_payload;
        dst_payload = tp;
        runs += 1;
    }
    // Others may still be reading this lane's flag and table until everyone has passed here.
    if (runs == 0) lane_sync(ctx, __FILE__, __LINE__);
    tctx_temp_end(&scratch.temp);
    return (runs & 1) ? result_of(tmp_keys, payload ? tmp_payload : nullptr) : inputs;
}

RadixSortResult radix_sort_lanes_u32(u32* keys, u32* payload, u32* tmp_keys, u32* tmp_payload, u32 count,
                                     const RadixSortDesc* desc, RadixSortLaneExchange* exchange) {
    return sort_lanes(keys, payload, tmp_keys, tmp_payload, count, desc, exchange);
}

RadixSortResult radix_sort_lanes_u64(u64* keys, u32* payload, u64* tmp_keys, u32* tmp_payload, u32 count,
                                     const RadixSortDesc* desc, RadixSortLaneExchange* exchange) {
    return sort_lanes(keys, payload, tmp_keys, tmp_payload, count, desc, exchange);
}
