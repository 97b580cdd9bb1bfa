// First-fit runs of equal-sized pages over an address range, one bitmap bit per
// page, and the 64-bit-word bitmap routines it stands on.
//
//   u64 words[(PAGES + 63) / 64];
//   PageRunAllocator pr;
//   page_runs_init(&pr, base, range_bytes, QV_KB(64), words, 1);
//   u64 addr = page_runs_alloc(&pr, bytes);          // 0 when no run is free
//   page_runs_free(&pr, addr, bytes);
//
// The allocator hands out addresses and never touches the pages; the caller
// owns the range and the bitmap words. Failures are results (0, or an ignored
// free), never logged. Not thread-safe.
#pragma once

#include "qv/src/lib/base.h"

// ---------------------------------------------------------------------------
// Bitmaps: bit i is bit (i mod 64) of word i / 64; a set bit means in use.

// Sets bits [start, start + count); count 0 does nothing.
void bitmap_set_range(u64* map, u64 start, u64 count);
// Clears bits [start, start + count); count 0 does nothing.
void bitmap_clear_range(u64* map, u64 start, u64 count);
// First set bit at or after start in a map of n bits; n when none (also when start >= n).
u64 bitmap_find_set(const u64* map, u64 n, u64 start);
// First clear bit at or after start; n when none.
u64 bitmap_find_clear(const u64* map, u64 n, u64 start);
// Lowest i >= start with bits [i, i + count) all clear and i + count <= n; n when none.
u64 bitmap_find_clear_run(const u64* map, u64 n, u64 start, u64 count);

// ---------------------------------------------------------------------------
// Page runs

struct PageRunAllocator {
    u64 base;        // address of page 0
    u64 page_size;   // bytes per page
    u64 page_count;  // whole pages in the range
    u64* bitmap;     // one bit per page, owned by the caller
    u64 cursor;      // page where the next search starts (< page_count)
    u64 used_pages;  // set bits in the map
};

// Whole pages of range_bytes from base. With clear the map is zeroed; without it an existing map
// is adopted and counted. bitmap must hold (range_bytes / page_size + 63) / 64 words.
void page_runs_init(PageRunAllocator* pr, u64 base, u64 range_bytes, u64 page_size, u64* bitmap, b32 clear);
// Address of a run of ceil(bytes / page_size) free pages (next fit from the cursor, one wrap);
// 0 for 0 bytes or when no run is free.
u64 page_runs_alloc(PageRunAllocator* pr, u64 bytes);
// Frees the run at address; ignored when address or bytes is 0 or the run is not a page-aligned
// run inside the range. A double free is not detected.
void page_runs_free(PageRunAllocator* pr, u64 address, u64 bytes);
// Grows or shrinks the run at address in place; the same address, or 0 (nothing changed) when the
// run is invalid or the pages after it are not free. The run never moves.
u64 page_runs_resize(PageRunAllocator* pr, u64 address, u64 old_bytes, u64 new_bytes);
u64 page_runs_free_pages(const PageRunAllocator* pr);
u64 page_runs_used_pages(const PageRunAllocator* pr);
