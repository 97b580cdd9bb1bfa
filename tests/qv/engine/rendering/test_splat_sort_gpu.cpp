// Splat GPU sort on lavapipe against std::stable_sort: direct and indirect counts, block
// boundaries, fewer key bits and the buffer pair holding the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "qv/src/engine/rendering/features/splat_sort.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Sorts key sets on the GPU and compares the result with a stable CPU sort of the same keys. A
// test first calls make for the capacity, then run, which uploads the keys with their indices as
// payload, records the sort inside one frame and reads the buffer pair holding the result into
// out_keys and out_payload. Since reference returns indices too, equal payloads prove both order
// and stability. TearDown frees the sort before the base fixture's own teardown.
struct SplatSortGpu : GpuDeviceTest {
    void TearDown() override {
        if (sort.capacity) splat_sort_destroy(&sort);
        GpuDeviceTest::TearDown();
    }
    void make(u32 capacity) {
        const SplatSortDesc d = {capacity, 1};
        splat_sort_init(&sort, &d);
    }
    // Sorts keys (payload = index) on the GPU; count_buffer words when indirect.
    void run(const std::vector<u32>& keys, u32 key_bits, const u32* counter = nullptr, u32 max_count = 0) {
        std::vector<u32> payload(keys.size());
        std::iota(payload.begin(), payload.end(), 0u);
        GpuBuffer count_buffer = {};
        if (counter) count_buffer = gpu_test_buffer(16, counter);
        gpu_begin_frame();
        gpu_update_buffer(splat_sort_keys_buffer(&sort), keys.data(), (u32)keys.size() * 4);
        gpu_update_buffer(splat_sort_payload_buffer(&sort), payload.data(), (u32)keys.size() * 4);
        gpu_buffer_transition(splat_sort_keys_buffer(&sort), GPU_RESOURCE_USAGE_READ);
        gpu_buffer_transition(splat_sort_payload_buffer(&sort), GPU_RESOURCE_USAGE_READ);
        if (counter) {
            gpu_buffer_transition(count_buffer, GPU_RESOURCE_USAGE_READ);
            splat_sort_run_indirect(&sort, count_buffer, 0, max_count, key_bits);
        } else {
            splat_sort_run(&sort, (u32)keys.size(), key_bits);
        }
        // Asked for after the sort is recorded, since the number of passes decides which of the
        // two buffers holds the result.
        gpu_queue_buffer_read(splat_sort_result_keys(&sort));
        gpu_queue_buffer_read(splat_sort_result_payload(&sort));
        gpu_end_frame();
        out_keys = gpu_test_fetch(splat_sort_result_keys(&sort), (u32)keys.size());
        out_payload = gpu_test_fetch(splat_sort_result_payload(&sort), (u32)keys.size());
        if (counter) gpu_destroy_buffer(count_buffer);
    }
    // The CPU reference: indices stably ordered by the low key_bits of the keys.
    static std::vector<u32> reference(const std::vector<u32>& keys, u32 n, u32 key_bits) {
        std::vector<u32> idx(n);
        std::iota(idx.begin(), idx.end(), 0u);
        // Shifting a 32-bit value by 32 is undefined in C++, so full-width keys take the whole
        // mask directly.
        const u32 mask = key_bits >= 32 ? ~0u : (1u << key_bits) - 1u;
        std::stable_sort(idx.begin(), idx.end(), [&](u32 a, u32 b) { return (keys[a] & mask) < (keys[b] & mask); });
        return idx;
    }
    SplatSort sort = {};
    std::vector<u32> out_keys, out_payload;
};

std::vector<u32> random_keys(u32 n, u32 seed, u32 mask = ~0u) {
    std::vector<u32> k(n);
    // Xorshift state: a seed of 0 would stay 0 forever. The mask applies to the stored key alone,
    // so narrow keys do not shorten the sequence.
    u32 x = seed;
    for (u32& v : k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = x & mask;
    }
    return k;
}

}  // namespace

TEST(SplatSortCounts, PassesAndBlocks) {
    // A pass covers 8 bits, rounded up: 9 bits need 2 passes. Both 0 and 33 give the 4 passes of a
    // full key.
    const struct {
        u32 bits, passes;
    } p[] = {{32, 4}, {0, 4}, {33, 4}, {16, 2}, {9, 2}, {8, 1}, {1, 1}};
    for (const auto& c : p) EXPECT_EQ(splat_sort_pass_count(c.bits), c.passes) << c.bits;
    EXPECT_EQ(splat_sort_block_count(2048), 1u);
    EXPECT_EQ(splat_sort_block_count(2049), 2u);
}

// Equal to std::stable_sort on random keys around the block boundary and with many equal keys.
TEST_F(SplatSortGpu, MatchesStableSort) {
    // One sorter serves all cases; 3000 keys after 5999 leave old keys beyond the count, which
    // must not enter the result.
    make(6000);
    const struct {
        u32 n, mask, bits, result;
    } cases[] = {
        {2048, ~0u, 32, 0}, {2049, ~0u, 32, 0}, {5999, 0xFFu << 12, 32, 0},  // many equal keys
        {3000, 0xFFFFu, 16, 0},                                               // 2 passes: buffers 0
        {4100, 0xFFu, 8, 1},                                                  // 1 pass: buffers 1
    };
    for (const auto& c : cases) {
        const std::vector<u32> keys = random_keys(c.n, 0x9E3779B9u + c.n, c.mask);
        run(keys, c.bits);
        EXPECT_EQ(sort.result, c.result) << c.n;
        const std::vector<u32> want = reference(keys, c.n, c.bits);
        ASSERT_EQ(out_payload, want) << c.n;
        // The payload match fixes the order; this shows that the keys travelled with it.
        for (u32 i = 0; i < c.n; ++i) ASSERT_EQ(out_keys[i], keys[want[i]]) << i;
    }
}

// The count comes from a GPU buffer, bounded by max_count.
TEST_F(SplatSortGpu, IndirectCountIsBounded) {
    make(5000);
    const std::vector<u32> keys = random_keys(5000, 77);
    const struct {
        u32 gpu_count, max_count, sorted;
    } cases[] = {{4097, 5000, 4097}, {5000, 3000, 3000}};
    // The smaller count wins: 4097 stays under its bound of 5000 and fills two blocks plus one
    // key, while 5000 is cut to 3000.
    for (const auto& c : cases) {
        const u32 counter[4] = {c.gpu_count, 0, 0, 0};
        run(keys, 32, counter, c.max_count);
        const std::vector<u32> want = reference(keys, c.sorted, 32);
        // The order past the sorted count is not checked, so the comparison takes the prefix.
        ASSERT_EQ(std::vector<u32>(out_payload.begin(), out_payload.begin() + c.sorted), want) << c.gpu_count;
    }
}
