/*
 * Sorts keys with the radix sort's automatic, explicit and multi-lane entry points and compares
 * each outcome with std::stable_sort. Payloads start as the original indices, so after a sort they
 * tell where each key came from and expose a broken tie order. A sort may finish in the input
 * arrays or in the temporaries, so the checks follow the pointers in the returned RadixSortResult;
 * which of the two it names also reveals whether an odd or even number of passes ran.
 * Single-threaded tests need the fixture's thread context before they sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

struct RadixSortTest : testing::Test {
    // The sort takes its tables from the thread's scratch arena: give the test thread a lane context.
    void SetUp() override { tctx_set(test_lane_context()); }
    // Clears the thread's context so that the next test does not start with this one's.
    void TearDown() override { tctx_set(nullptr); }
};

// Holds a working copy of the keys, and temporaries of the same length as the sort requires for
// its passes. The caller keeps the original vector, which is_stable_sort needs once these arrays
// have been overwritten.
template <typename K>
struct Data {
    std::vector<K> keys, tmp_keys;
    std::vector<u32> payload, tmp_payload;
    explicit Data(const std::vector<K>& k) : keys(k), tmp_keys(k.size()), payload(k.size()), tmp_payload(k.size()) {
        std::iota(payload.begin(), payload.end(), 0u);
    }
};

// Extracts bits [lo, hi) of a key, moved down to bit 0: 0x10005 with the range 16 to 32 gives 1.
// hi must be a real bit position here. The descriptor's 0 for "full width" would make the mask
// empty and all keys equal, so callers turn it into 32 or 64 first.
template <typename K>
K masked(K k, u32 lo, u32 hi) {
    K v = (K)(k >> lo);
    u32 w = hi - lo;
    // Shifting by the full width of the type is undefined in C++, so a range that covers the whole
    // key skips the mask.
    return w >= sizeof(K) * 8 ? v : (K)(v & (((K)1 << w) - 1));
}

// Checks that (keys, payload) is the stable sort of the original keys by the masked range: the
// payloads are the original indices, so equal keys must keep ascending payloads.
template <typename K>
::testing::AssertionResult is_stable_sort(const std::vector<K>& original, const K* keys, const u32* payload,
                                          u32 count, u32 lo, u32 hi) {
    // Sorts indices instead of keys, which gives the expected payload and, through original, the
    // expected key at each position.
    std::vector<u32> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](u32 a, u32 b) { return masked(original[a], lo, hi) < masked(original[b], lo, hi); });
    for (u32 i = 0; i < count; i++) {
        // Compares the whole key, not just the masked range, so damage to bits outside the range
        // is noticed too. Without payloads this is also what reveals swapped ties.
        if (keys[i] != original[order[i]]) return ::testing::AssertionFailure() << "key " << i << " differs";
        if (payload && payload[i] != order[i]) return ::testing::AssertionFailure() << "payload " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

template <typename K>
std::vector<K> random_keys(u32 n, u64 seed) {
    std::vector<K> k(n);
    u64 x = seed;
    for (u32 i = 0; i < n; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // For u32 the shift is 32 to 35, for u64 0 to 3, with the extra taken from bits 3 and 4 of
        // x. Up to three top bits of a key are therefore zero. The same seed gives the same keys
        // on each run.
        k[i] = (K)(x >> (64 - sizeof(K) * 8 + ((x >> 3) & 3)));  // uneven spread, some repeats
    }
    return k;
}

}  // namespace

TEST_F(RadixSortTest, SmallInputsSortInPlace) {
    Data<u32> d({3, 1, 2});
    RadixSortDesc desc = {};
    RadixSortResult r = radix_sort_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(), d.tmp_payload.data(), 3,
                                       &desc);
    // Three keys are sorted without ending in the temporaries, so the result names the input
    // arrays.
    EXPECT_EQ(r.keys, d.keys.data());
    EXPECT_EQ(r.payload, d.payload.data());
    EXPECT_EQ(d.keys, (std::vector<u32>{1, 2, 3}));
    // Key 1 came from index 1, key 2 from index 2 and key 3 from index 0.
    EXPECT_EQ(d.payload, (std::vector<u32>{1, 2, 0}));

    // Nothing to sort: the inputs come back, and the temporaries are never looked at.
    u32 one = 7;
    r = radix_sort_u32(&one, nullptr, nullptr, nullptr, 1, &desc);
    EXPECT_EQ(r.keys, &one);
    EXPECT_EQ(r.payload, nullptr);
    r = radix_sort_desc_u32(nullptr, nullptr, nullptr, nullptr, 0, &desc);
    EXPECT_EQ(r.keys, nullptr);
}

TEST_F(RadixSortTest, PassesWhoseDigitNeverChangesAreSkipped) {
    std::vector<u32> k(1000);
    // Only the lowest byte varies. As 37 is odd, i * 37 runs through all 256 byte values before
    // repeating, so 1000 keys hold each value three or four times and the order of ties matters.
    for (u32 i = 0; i < 1000; i++) k[i] = 0xABCDEF00u | ((i * 37) & 0xFF);
    Data<u32> d(k);
    RadixSortDesc desc = {};
    RadixSortResult r = radix_sort_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(), d.tmp_payload.data(),
                                       1000, &desc);
    // Each pass moves the data to the other pair of arrays, so a single pass leaves it in the
    // temporaries.
    EXPECT_EQ(r.keys, d.tmp_keys.data());  // one pass ran
    EXPECT_EQ(r.payload, d.tmp_payload.data());
    EXPECT_TRUE(is_stable_sort(k, d.tmp_keys.data(), d.tmp_payload.data(), 1000, 0, 32));

    // Starts from fresh copies, since the first sort has already used the arrays in d.
    Data<u32> all(k);
    desc.flags = RADIX_SORT_FLAG_ALL_PASSES;
    r = radix_sort_u32(all.keys.data(), all.payload.data(), all.tmp_keys.data(), all.tmp_payload.data(), 1000, &desc);
    // With skipping turned off, the three constant bytes get passes as well. Four is even, so the
    // data returns to the input arrays.
    EXPECT_EQ(r.keys, all.keys.data());  // four passes ran
    EXPECT_TRUE(is_stable_sort(k, all.keys.data(), all.payload.data(), 1000, 0, 32));
}

TEST_F(RadixSortTest, SortedInputIsLeftAloneUnlessTheTestIsSkipped) {
    std::vector<u32> k(10000);
    std::iota(k.begin(), k.end(), 0u);
    Data<u32> d(k);
    // A marker value no key has, because keys stop at 9999; it survives only if no pass writes to
    // the temporaries.
    d.tmp_keys.assign(10000, 0xDEAD);
    RadixSortDesc desc = {};
    RadixSortResult r = radix_sort_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(), d.tmp_payload.data(),
                                       10000, &desc);
    EXPECT_EQ(r.keys, d.keys.data());
    EXPECT_EQ(d.tmp_keys[0], 0xDEADu);  // nothing moved
    // Sorting anyway: of three 11-bit passes the top one (all zero digits) is skipped.
    desc.flags = RADIX_SORT_FLAG_NO_SORTED_TEST;
    // Keys below 10000 fit in 14 bits, so they differ in the digits at bits 0 to 10 and 11 to 21
    // but not in the one from bit 22 up. Two passes run and the data ends where it began.
    r = radix_sort_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(), d.tmp_payload.data(), 10000, &desc);
    EXPECT_EQ(r.keys, d.keys.data());
    // The marker has been overwritten by the smallest key, which proves that data moved although
    // the result again names the inputs.
    EXPECT_EQ(d.tmp_keys[0], 0u);  // but two passes went through the temporaries
    EXPECT_TRUE(is_stable_sort(k, d.keys.data(), d.payload.data(), 10000, 0, 32));
}

TEST_F(RadixSortTest, OnlyTheChosenBitRangeIsCompared) {
    // Keys equal in bits 16..31 keep their order, on every path.
    for (u32 n : {2u, 200u}) {
        std::vector<u32> k(n);
        // The low halves fall as i rises, so a sort that looked at them would reverse keys whose
        // upper halves are equal.
        for (u32 i = 0; i < n; i++) k[i] = 0x10000u * (i % 3) + (0xFFFFu - i);
        // These two share the upper half 1 and have falling low halves, so they must stay in this
        // order. For n = 2 they are the entire input.
        k[0] = 0x10005;
        k[1] = 0x10002;
        for (int entry = 0; entry < 2; entry++) {
            Data<u32> d(k);
            // Digit 0 lets the automatic entry choose. With 3 bits, the explicit entry needs six
            // passes for the 16-bit range, the last one covering a single bit.
            RadixSortDesc desc = {16, 32, entry ? 3u : 0u, 0};
            RadixSortResult r = entry ? radix_sort_desc_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(),
                                                            d.tmp_payload.data(), n, &desc)
                                      : radix_sort_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(),
                                                       d.tmp_payload.data(), n, &desc);
            EXPECT_TRUE(is_stable_sort(k, (u32*)r.keys, r.payload, n, 16, 32)) << n << " " << entry;
        }
    }
    // 64-bit keys over the full width compare every bit.
    std::vector<u64> k64 = {~0ull, 1ull << 63, 5, (1ull << 63) | 1, 0};
    Data<u64> d(k64);
    RadixSortDesc desc = {0, 64, 8, 0};
    RadixSortResult r =
        radix_sort_desc_u64(d.keys.data(), d.payload.data(), d.tmp_keys.data(), d.tmp_payload.data(), 5, &desc);
    EXPECT_EQ(std::vector<u64>((u64*)r.keys, (u64*)r.keys + 5),
              (std::vector<u64>{0, 5, 1ull << 63, (1ull << 63) | 1, ~0ull}));
}

TEST_F(RadixSortTest, ExplicitEntryPointsRunThePassesOfTheResolvedDescriptor) {
    // With every pass forced, the data ends in the temporaries after an odd pass count.
    const RadixSortDesc cases[] = {{0, 0, 0, 0}, {8, 0, 0, 0}, {0, 24, 0, 0}, {4, 0, 7, 0}, {0, 0, 16, 0}};
    std::vector<u32> k(300);
    for (u32 i = 0; i < 300; i++) k[i] = (i * 2654435761u) ^ (i << 20);
    for (RadixSortDesc desc : cases) {
        desc.flags = RADIX_SORT_FLAG_ALL_PASSES;
        const RadixSortDesc eff = radix_sort_desc_defaults(&desc, 32);
        EXPECT_EQ(eff.lo_bit, desc.lo_bit);
        EXPECT_EQ(eff.hi_bit, desc.hi_bit ? desc.hi_bit : 32u);
        EXPECT_EQ(eff.digit_bits, desc.digit_bits ? desc.digit_bits : RADIX_SORT_DEFAULT_DIGIT_BITS);
        // Rounds up, so a remainder of bits gets its own pass. For {4, 0, 7} that is (32 - 4 + 6)
        // / 7 = 4 passes, an even number, and the result is back in keys.
        const u32 passes = (eff.hi_bit - eff.lo_bit + eff.digit_bits - 1) / eff.digit_bits;
        Data<u32> d(k);
        RadixSortResult r = radix_sort_desc_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(),
                                                d.tmp_payload.data(), 300, &desc);
        EXPECT_EQ(r.keys, passes % 2 ? (void*)d.tmp_keys.data() : (void*)d.keys.data())
            << desc.lo_bit << " " << desc.hi_bit << " " << desc.digit_bits;
        EXPECT_TRUE(is_stable_sort(k, (u32*)r.keys, r.payload, 300, eff.lo_bit, eff.hi_bit));
    }
}

TEST_F(RadixSortTest, InvalidDescriptorsAreLoggedAndLeaveTheDataUnsorted) {
    std::vector<u32> k = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    struct Case {
        RadixSortDesc desc;
        bool automatic;
        std::string message;
    };
    // The automatic entry refuses a descriptor that sets the digit width, and a high bit past the
    // 32-bit key. The explicit entry refuses a 17-bit digit, and a low bit above the high one. The
    // messages carry the values as passed, not the resolved defaults, and their order differs:
    // digit, low, high, width in the first kind, low, high, digit, width in the second.
    const Case cases[] = {
        {{0, 0, 4, 0}, true, qv_test_msg(RADIX_SORT_MSG_AUTO_DIGIT_BITS_MUST, "4", "0", "0", "32")},
        {{5, 33, 0, 0}, true, qv_test_msg(RADIX_SORT_MSG_AUTO_DIGIT_BITS_MUST, "0", "5", "33", "32")},
        {{0, 0, 17, 0}, false, qv_test_msg(RADIX_SORT_MSG_INVALID_DESC_LO_BIT, "0", "0", "17", "32")},
        {{20, 10, 8, 0}, false, qv_test_msg(RADIX_SORT_MSG_INVALID_DESC_LO_BIT, "20", "10", "8", "32")},
    };
    for (const Case& c : cases) {
        Data<u32> d(k);
        // Created anew for each case and before the sort, so the count of one message below
        // belongs to this call alone.
        TestLogCapture log;
        RadixSortResult r = c.automatic ? radix_sort_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(),
                                                         d.tmp_payload.data(), 10, &c.desc)
                                        : radix_sort_desc_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(),
                                                              d.tmp_payload.data(), 10, &c.desc);
        EXPECT_EQ(r.keys, d.keys.data());
        // The keys are in falling order, so even a partial sort would show up here.
        EXPECT_EQ(d.keys, k);
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0], c.message);
    }
    RadixSortDesc ok = {0, 0, 0, 0};
    EXPECT_TRUE(radix_sort_auto_check(&ok, 64));
}

TEST_F(RadixSortTest, RandomInputsMatchAStableSort) {
    struct Case {
        u32 count, lo, hi, digit;
        bool payload;
    };
    // A nonzero digit selects the explicit entry point, zero the automatic one. Among the ranges
    // are single bits, [7, 8) and [31, 32), where about half of the keys tie and stability does
    // most of the work.
    const Case cases[] = {
        {65, 0, 0, 0, true},       {1000, 0, 0, 0, true},    {7000, 0, 0, 0, false}, {100000, 0, 0, 0, true},
        {5000, 3, 29, 5, true},    {5000, 0, 32, 16, true},  {3000, 7, 8, 1, true},  {3000, 0, 32, 3, false},
        {20000, 10, 20, 11, true}, {2000, 31, 32, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " [" << c.lo << "," << c.hi << ") d" << c.digit);
        std::vector<u32> k32 = random_keys<u32>(c.count, c.count + c.lo);
        Data<u32> d(k32);
        RadixSortDesc desc = {c.lo, c.hi, c.digit, 0};
        u32* pl = c.payload ? d.payload.data() : nullptr;
        RadixSortResult r = c.digit ? radix_sort_desc_u32(d.keys.data(), pl, d.tmp_keys.data(), d.tmp_payload.data(),
                                                          c.count, &desc)
                                    : radix_sort_u32(d.keys.data(), pl, d.tmp_keys.data(), d.tmp_payload.data(),
                                                     c.count, &desc);
        // Leaving out the payload must give a null payload in the result, even though a temporary
        // payload array is still passed.
        EXPECT_EQ(r.payload == nullptr, !c.payload);
        EXPECT_TRUE(is_stable_sort(k32, (u32*)r.keys, r.payload, c.count, c.lo, c.hi ? c.hi : 32));

        std::vector<u64> k64 = random_keys<u64>(c.count, c.count * 3 + c.hi);
        Data<u64> e(k64);
        // Doubles the range for the wider key, so [3, 29) becomes [6, 58). A zero high bit stays
        // zero to keep its meaning of full width.
        RadixSortDesc desc64 = {c.lo * 2, c.hi ? c.hi * 2 : 0, c.digit, 0};
        pl = c.payload ? e.payload.data() : nullptr;
        r = c.digit ? radix_sort_desc_u64(e.keys.data(), pl, e.tmp_keys.data(), e.tmp_payload.data(), c.count, &desc64)
                    : radix_sort_u64(e.keys.data(), pl, e.tmp_keys.data(), e.tmp_payload.data(), c.count, &desc64);
        EXPECT_TRUE(is_stable_sort(k64, (u64*)r.keys, r.payload, c.count, c.lo * 2, c.hi ? c.hi * 2 : 64));
    }
}

// Large sorts write whole cache lines around the cache when every destination array is 16-byte
// aligned, and through the cache otherwise: both, with and without payloads, and over a bit range
// whose last pass is narrower than the digit.
TEST_F(RadixSortTest, LargeSortsMatchAStableSortAtAnyArrayAlignment) {
    struct Case {
        u32 count, lo, hi, digit, shift;
        bool payload;
    };
    // Shift counts u32 elements, so 1 moves an array start by 4 bytes and 3 by 12, both off a
    // 16-byte boundary. The range 5 to 30 with 10-bit digits splits into passes of 10, 10 and 5
    // bits, and 32 bits with 9-bit digits into three of 9 and one of 5.
    const Case cases[] = {
        {100000, 0, 0, 0, 0, true},  {100000, 0, 0, 0, 1, true},   {100000, 0, 0, 0, 3, false},
        {70000, 5, 30, 10, 0, true}, {70000, 5, 30, 10, 1, false}, {70000, 0, 0, 9, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " [" << c.lo << "," << c.hi << ") d" << c.digit << " +"
                                        << c.shift);
        const std::vector<u32> original = random_keys<u32>(c.count, c.count ^ c.shift);
        // Arrays that start c.shift elements into their storage.
        std::vector<u32> keys(c.count + 4), tmp(c.count + 4), payload(c.count + 4), tmp_payload(c.count + 4);
        // The 4 spare elements leave room for the largest shift, 3. All four arrays are moved by
        // the same amount.
        std::copy(original.begin(), original.end(), keys.begin() + c.shift);
        std::iota(payload.begin() + c.shift, payload.begin() + c.shift + c.count, 0u);
        const RadixSortDesc desc = {c.lo, c.hi, c.digit, 0};
        u32* pl = c.payload ? payload.data() + c.shift : nullptr;
        const RadixSortResult r =
            c.digit ? radix_sort_desc_u32(keys.data() + c.shift, pl, tmp.data() + c.shift,
                                          tmp_payload.data() + c.shift, c.count, &desc)
                    : radix_sort_u32(keys.data() + c.shift, pl, tmp.data() + c.shift, tmp_payload.data() + c.shift,
                                     c.count, &desc);
        EXPECT_TRUE(is_stable_sort(original, (u32*)r.keys, r.payload, c.count, c.lo, c.hi ? c.hi : 32));
    }
}

TEST(RadixSortLanes, AllLanesSortTogetherAndAgreeOnTheResult) {
    struct Case {
        u32 count, lo, hi, digit, flags;
    };
    // The cases with 3 and 20 keys leave lanes with very little or nothing to do once there are
    // more lanes than keys.
    const Case cases[] = {
        {50000, 0, 0, 11, 0}, {3, 0, 0, 8, 0}, {10000, 4, 28, 8, RADIX_SORT_FLAG_ALL_PASSES}, {20, 0, 32, 5, 0},
        {300000, 0, 0, 8, 0},  // large slices: the write-combining scatter on every lane
    };
    for (u32 lanes : kLaneCounts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << lanes << " lanes, " << c.count << " keys, d" << c.digit);
            std::vector<u32> k32 = random_keys<u32>(c.count, c.count + lanes);
            std::vector<u64> k64 = random_keys<u64>(c.count, c.count * 5 + lanes);
            Data<u32> d(k32);
            Data<u64> e(k64);
            // One exchange per sort, shared by all lanes of the run and zeroed again for each
            // case. The two sorts must not share one, as lanes may reach the second at different
            // times.
            RadixSortLaneExchange ex32 = {}, ex64 = {};
            RadixSortDesc desc = {c.lo, c.hi, c.digit, c.flags};
            // Widens the range instead of doubling it: [4, 28) becomes [4, 60), while a zero high
            // bit still means the full 64 bits.
            RadixSortDesc desc64 = {c.lo, c.hi ? c.hi + 32 : 0, c.digit, c.flags};
            std::vector<RadixSortResult> got32(lanes), got64(lanes);
            run_lanes(lanes, [&](u32 slot) {
                // Each lane passes the same arrays and descriptor and makes the two calls in the
                // same order; only the result slot is its own.
                got32[slot] = radix_sort_lanes_u32(d.keys.data(), d.payload.data(), d.tmp_keys.data(),
                                                   d.tmp_payload.data(), c.count, &desc, &ex32);
                got64[slot] = radix_sort_lanes_u64(e.keys.data(), e.payload.data(), e.tmp_keys.data(),
                                                   e.tmp_payload.data(), c.count, &desc64, &ex64);
            });
            for (u32 i = 1; i < lanes; i++) {
                // Once the lanes agree on the pointers, checking the data named by lane 0 covers
                // the others.
                EXPECT_EQ(got32[i].keys, got32[0].keys);
                EXPECT_EQ(got64[i].payload, got64[0].payload);
            }
            EXPECT_TRUE(is_stable_sort(k32, (u32*)got32[0].keys, got32[0].payload, c.count, c.lo, c.hi ? c.hi : 32));
            EXPECT_TRUE(is_stable_sort(k64, (u64*)got64[0].keys, got64[0].payload, c.count, c.lo,
                                       c.hi ? c.hi + 32 : 64));
        }

        // Already sorted: nothing moves on any lane, and the inputs are named.
        std::vector<u32> sorted(9000);
        std::iota(sorted.begin(), sorted.end(), 0u);
        Data<u32> s(sorted);
        s.tmp_keys.assign(9000, 0xDEAD);
        RadixSortLaneExchange ex = {};
        RadixSortDesc desc = {};
        std::vector<RadixSortResult> got(lanes);
        run_lanes(lanes, [&](u32 slot) {
            // Null payload and temporary payload together make this a keys-only sort.
            got[slot] = radix_sort_lanes_u32(s.keys.data(), nullptr, s.tmp_keys.data(), nullptr, 9000, &desc, &ex);
        });
        for (u32 i = 0; i < lanes; i++) EXPECT_EQ(got[i].keys, s.keys.data());
        // The marker is still there, so no lane wrote the first temporary key.
        EXPECT_EQ(s.tmp_keys[0], 0xDEADu);
    }
}
