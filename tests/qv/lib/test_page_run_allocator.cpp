#include <gtest/gtest.h>

#include <vector>

#include "qv/src/lib/page_run_allocator.h"

namespace {

// Reference answers by scanning bit by bit.
bool ref_bit(const std::vector<u64>& m, u64 i) { return (m[i / 64] >> (i % 64)) & 1; }

u64 ref_find_clear_run(const std::vector<u64>& m, u64 n, u64 start, u64 count) {
    for (u64 i = start; i + count <= n; i++) {
        bool ok = true;
        for (u64 j = i; j < i + count && ok; j++) ok = !ref_bit(m, j);
        if (ok) return i;
    }
    return n;
}

}  // namespace

TEST(Bitmap, SetAndClearRangesTouchExactlyTheirBits) {
    std::vector<u64> m(3, 0);
    bitmap_set_range(m.data(), 63, 1);
    EXPECT_EQ(m[0], 1ull << 63);
    EXPECT_EQ(m[1], 0u);
    m.assign(3, 0);
    bitmap_set_range(m.data(), 62, 66);
    EXPECT_EQ(m[0], 3ull << 62);
    EXPECT_EQ(m[1], ~0ull);
    EXPECT_EQ(m[2], 0u);
    bitmap_set_range(m.data(), 128, 0);
    EXPECT_EQ(m[2], 0u);
    bitmap_clear_range(m.data(), 63, 2);
    EXPECT_EQ(m[0], 1ull << 62);
    EXPECT_EQ(m[1], ~0ull - 1);
    bitmap_set_range(m.data(), 0, 192);
    bitmap_clear_range(m.data(), 5, 130);
    EXPECT_EQ(m[0], 31u);
    EXPECT_EQ(m[1], 0u);
    EXPECT_EQ(m[2], ~0ull << 7);
}

TEST(Bitmap, FindsAgreeWithABitByBitScan) {
    // The documented case: bits 0..63 and 70 set in a 130-bit map.
    std::vector<u64> m(3, 0);
    bitmap_set_range(m.data(), 0, 64);
    bitmap_set_range(m.data(), 70, 1);
    EXPECT_EQ(bitmap_find_clear_run(m.data(), 130, 0, 6), 64u);
    EXPECT_EQ(bitmap_find_clear_run(m.data(), 130, 0, 7), 71u);
    EXPECT_EQ(bitmap_find_clear_run(m.data(), 130, 0, 59), 71u);
    EXPECT_EQ(bitmap_find_clear_run(m.data(), 130, 0, 60), 130u);  // would pass the end
    EXPECT_EQ(bitmap_find_set(m.data(), 130, 64), 70u);
    EXPECT_EQ(bitmap_find_set(m.data(), 130, 130), 130u);
    EXPECT_EQ(bitmap_find_set(m.data(), 130, 500), 130u);
    EXPECT_EQ(bitmap_find_clear(m.data(), 130, 0), 64u);
    std::vector<u64> zero(3, 0);
    EXPECT_EQ(bitmap_find_set(zero.data(), 130, 0), 130u);
    // Bits past n are never answers, even when clear.
    std::vector<u64> full(3, ~0ull);
    full[2] = 0x3;  // bits 128, 129 set; 130.. clear
    EXPECT_EQ(bitmap_find_clear(full.data(), 130, 0), 130u);

    // Pseudo-random maps against the reference scan.
    u32 seed = 1;
    for (int round = 0; round < 50; round++) {
        std::vector<u64> r(4);
        for (u64& w : r) {
            seed = seed * 1664525u + 1013904223u;
            u64 hi = seed;
            seed = seed * 1664525u + 1013904223u;
            w = (hi << 32 | seed) & (hi << 17 | seed >> 3);  // sparse-ish set bits
        }
        const u64 n = 200 + (u64)round;
        for (u64 start : {0ull, 1ull, 63ull, 64ull, 130ull}) {
            for (u64 count : {1ull, 2ull, 5ull, 17ull, 70ull}) {
                ASSERT_EQ(bitmap_find_clear_run(r.data(), n, start, count), ref_find_clear_run(r, n, start, count))
                    << round << " " << start << " " << count;
            }
        }
    }
}

TEST(PageRuns, AllocFreeAndTheRovingCursor) {
    u64 words[1] = {~0ull};
    PageRunAllocator pr;
    const u64 base = 0x100000;
    page_runs_init(&pr, base, 8 * 4096 + 100, 4096, words, 1);
    EXPECT_EQ(pr.page_count, 8u);
    EXPECT_EQ(words[0], 0u);

    EXPECT_EQ(page_runs_alloc(&pr, 0), 0u);
    EXPECT_EQ(page_runs_alloc(&pr, 9 * 4096), 0u);
    EXPECT_EQ(page_runs_alloc(&pr, 1), base);
    EXPECT_EQ(page_runs_alloc(&pr, 4097), base + 4096);
    EXPECT_EQ(pr.cursor, 3u);
    EXPECT_EQ(page_runs_used_pages(&pr), 3u);
    page_runs_free(&pr, base, 1);
    EXPECT_EQ(pr.cursor, 0u);
    EXPECT_EQ(page_runs_alloc(&pr, 4096), base);

    // Cursor at 6 with pages 6 and 7 taken: the search wraps to the first free page.
    EXPECT_EQ(page_runs_alloc(&pr, 3 * 4096), base + 3 * 4096);
    EXPECT_EQ(pr.cursor, 6u);
    bitmap_set_range(words, 6, 2);
    pr.used_pages += 2;
    page_runs_free(&pr, base + 4096, 2 * 4096);
    pr.cursor = 6;
    EXPECT_EQ(page_runs_alloc(&pr, 4096), base + 4096);
    EXPECT_EQ(page_runs_free_pages(&pr), 1u);
    EXPECT_EQ(page_runs_alloc(&pr, 2 * 4096), 0u);

    // Frees that do not name a run are ignored.
    const u64 used = pr.used_pages;
    const u64 bad[][2] = {{0, 4096}, {base, 0}, {base - 4096, 4096}, {base + 100, 4096},
                          {base + 8 * 4096, 4096}, {base + 7 * 4096, 2 * 4096}};
    for (const auto& b : bad) page_runs_free(&pr, b[0], b[1]);
    EXPECT_EQ(pr.used_pages, used);
    EXPECT_EQ(words[0], 0xFFu & ~(1u << 2));
}

TEST(PageRuns, ResizeInPlaceOnly) {
    u64 words[1];
    PageRunAllocator pr;
    page_runs_init(&pr, 4096, 8 * 4096, 4096, words, 1);
    u64 a = page_runs_alloc(&pr, 2 * 4096);
    u64 b = page_runs_alloc(&pr, 4096);
    EXPECT_EQ(page_runs_resize(&pr, a, 2 * 4096, 3 * 4096), 0u);  // page 2 is b's
    EXPECT_EQ(pr.used_pages, 3u);
    page_runs_free(&pr, b, 4096);
    EXPECT_EQ(page_runs_resize(&pr, a, 2 * 4096, 3 * 4096), a);
    EXPECT_EQ(pr.used_pages, 3u);
    EXPECT_EQ(pr.cursor, 3u);  // the cursor sat in the grown part and moves past it
    EXPECT_EQ(page_runs_resize(&pr, a, 3 * 4096, 3 * 4096 - 5), a);
    EXPECT_EQ(page_runs_resize(&pr, a, 3 * 4096, 4096), a);
    EXPECT_EQ(pr.used_pages, 1u);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(pr.cursor, 1u);
    EXPECT_EQ(page_runs_resize(&pr, a, 4096, 9 * 4096), 0u);  // past the end
    EXPECT_EQ(page_runs_resize(&pr, a + 1, 4096, 2 * 4096), 0u);
    EXPECT_EQ(words[0], 1u);
}

TEST(PageRuns, AdoptingAMapCountsOnlyItsPages) {
    u64 words[2] = {0xF0ull, ~0ull};
    PageRunAllocator pr;
    page_runs_init(&pr, 0x10000, 70 * 4096, 4096, words, 0);
    EXPECT_EQ(pr.page_count, 70u);
    EXPECT_EQ(pr.used_pages, 4u + 6u);  // bits 64..69 of the second word are pages, the rest not
    EXPECT_EQ(words[1], ~0ull);         // adopted unchanged
    EXPECT_EQ(page_runs_alloc(&pr, 4 * 4096), 0x10000u);
    EXPECT_EQ(page_runs_alloc(&pr, 57 * 4096), 0u);
    EXPECT_EQ(page_runs_alloc(&pr, 56 * 4096), 0x10000u + 8 * 4096);
    EXPECT_EQ(page_runs_alloc(&pr, 4096), 0u);
}
