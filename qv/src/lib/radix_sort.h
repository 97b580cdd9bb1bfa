// Stable LSD radix sort of 32- or 64-bit keys, each optionally carrying a
// 32-bit payload, over a chosen bit range of the key.
//
//   RadixSortDesc desc = {};                         // full key, size picks the digit
//   RadixSortResult r = radix_sort_u32(keys, idx, tmp_keys, tmp_idx, n, &desc);
//   const u32* sorted = (const u32*)r.keys;          // the inputs or the temporaries
//
// The caller passes temporary arrays as large as the inputs; the data moves
// back and forth between the two and the result names where it ended. Only
// bits [lo_bit, hi_bit) take part; equal keys keep their order and a payload
// moves with its key. Counting tables come from the calling thread's scratch
// arena (a lane's temporary arena; threads without a context only have the
// small fallback arena, too small for 11-bit digits or 64-bit keys).
//
// The lanes form (radix_sort_lanes_*) is called by every lane of the current
// scope with identical arguments and one shared exchange record; it meets the
// other lanes at barriers, so it must not run inside kernel or task bodies.
#pragma once

#include "qv/src/lib/base.h"

// Messages of radix_sort.cpp (exact texts; tests compare against them).
#define RADIX_SORT_MSG_AUTO_DIGIT_BITS_MUST \
    "radix_sort_auto: digit_bits % must be 0 (the size picks it); lo_bit % hi_bit % for % bit keys"
#define RADIX_SORT_MSG_INVALID_DESC_LO_BIT \
    "radix_sort: invalid desc lo_bit % hi_bit % digit_bits % for % bit keys (digit_bits 1..16, lo_bit <= " \
    "hi_bit <= key bits)"
#define RADIX_SORT_MSG_LANES_CALLING_THREAD_NOT "radix_sort_lanes: the calling thread is not a lane"

// Bit 0: run every pass even when all keys share that pass's digit.
#define RADIX_SORT_FLAG_ALL_PASSES 1u
// Bit 1: skip the already-sorted test.
#define RADIX_SORT_FLAG_NO_SORTED_TEST 2u

// Bits per pass of the explicit entry points when digit_bits is 0.
#define RADIX_SORT_DEFAULT_DIGIT_BITS 8u

struct RadixSortDesc {
    u32 lo_bit;      // lowest key bit that takes part
    u32 hi_bit;      // one past the highest; 0 = default the key width
    u32 digit_bits;  // bits per pass, at most 16; 0 for the automatic entry points; else 0 = default 8
    u32 flags;       // RADIX_SORT_FLAG_*
};

// desc with its defaults resolved for keys of key_bits bits: hi_bit 0 becomes key_bits and
// digit_bits 0 becomes RADIX_SORT_DEFAULT_DIGIT_BITS, as the explicit entry points use them (the
// automatic ones take hi_bit from here and the digit size from the count). Nothing is checked.
RadixSortDesc radix_sort_desc_defaults(const RadixSortDesc* desc, u32 key_bits);

// Where the sorted data is: the input arrays or the temporary ones. payload is null when the
// call had none.
struct RadixSortResult {
    void* keys;
    u32* payload;
};

// Shared by all lanes of one lanes-form call: per lane, its histogram table and its
// already-sorted flag.
struct RadixSortLaneExchange {
    u32* histograms[64];
    u32 sorted[64];
};

// 1 when desc suits the automatic entry points (digit_bits 0, lo_bit <= hi_bit <= key_bits);
// otherwise logs the reason at ERROR and returns 0.
b32 radix_sort_auto_check(const RadixSortDesc* desc, u32 key_bits);

// Digit size from the count (8 bits below 6144 elements, else 11); 64 or fewer elements are
// insertion-sorted in place. Invalid descriptors are logged and leave the data unsorted.
RadixSortResult radix_sort_u32(u32* keys, u32* payload, u32* tmp_keys, u32* tmp_payload, u32 count,
                               const RadixSortDesc* desc);
RadixSortResult radix_sort_u64(u64* keys, u32* payload, u64* tmp_keys, u32* tmp_payload, u32 count,
                               const RadixSortDesc* desc);

// The digit size comes from desc (0 = default 8, at most 16).
RadixSortResult radix_sort_desc_u32(u32* keys, u32* payload, u32* tmp_keys, u32* tmp_payload, u32 count,
                                    const RadixSortDesc* desc);
RadixSortResult radix_sort_desc_u64(u64* keys, u32* payload, u64* tmp_keys, u32* tmp_payload, u32 count,
                                    const RadixSortDesc* desc);

// Every lane of the current scope, same arguments and exchange record; returns the same result on
// every lane.
RadixSortResult radix_sort_lanes_u32(u32* keys, u32* payload, u32* tmp_keys, u32* tmp_payload, u32 count,
                                     const RadixSortDesc* desc, RadixSortLaneExchange* exchange);
RadixSortResult radix_sort_lanes_u64(u64* keys, u32* payload, u64* tmp_keys, u32* tmp_payload, u32 count,
                                     const RadixSortDesc* desc, RadixSortLaneExchange* exchange);
