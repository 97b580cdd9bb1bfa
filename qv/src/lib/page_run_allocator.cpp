/*
 * Tracks which pages of an address range are in use with one bit per page, and finds free runs by
 * scanning the bitmap a word at a time. page_runs_alloc searches from a cursor, marks the run and
 * moves the cursor behind it; freeing or shrinking pulls the cursor back to lower pages that
 * became free. Callers pass the byte size back when they free or resize, because no run lengths
 * are stored. The bitmap, used_pages and cursor have to change together.
 */
#include "qv/src/lib/page_run_allocator.h"

#include <string.h>

// ---------------------------------------------------------------------------
// Bitmaps

// Mask of bits [lo, hi) within one word, 0 <= lo < hi <= 64.
static u64 word_mask(u64 lo, u64 hi) {
    // A shift by 64 is undefined, so a mask up to the word's end is built apart. word_mask(4, 8)
    // is 0xF0.
    u64 upper = hi == 64 ? ~0ull : (1ull << hi) - 1;
    return upper & (~0ull << lo);
}

// Start 60 and count 10 set bits 60 to 63 of word 0 and bits 0 to 5 of word 1. w1 comes from the
// last bit, end - 1, so a range ending on a word boundary does not touch the word after it.
void bitmap_set_range(u64* map, u64 start, u64 count) {
    if (count == 0) return;
    u64 end = start + count;
    u64 w0 = start / 64, w1 = (end - 1) / 64;
    if (w0 == w1) {
        map[w0] |= word_mask(start % 64, end - w0 * 64);
        return;
    }
    map[w0] |= word_mask(start % 64, 64);
    for (u64 w = w0 + 1; w < w1; ++w) map[w] = ~0ull;
    map[w1] |= word_mask(0, end - w1 * 64);
}

// Splits the range like bitmap_set_range; the inverted masks keep the other bits of both edge
// words.
void bitmap_clear_range(u64* map, u64 start, u64 count) {
    if (count == 0) return;
    u64 end = start + count;
    u64 w0 = start / 64, w1 = (end - 1) / 64;
    if (w0 == w1) {
        map[w0] &= ~word_mask(start % 64, end - w0 * 64);
        return;
    }
    map[w0] &= ~word_mask(start % 64, 64);
    for (u64 w = w0 + 1; w < w1; ++w) map[w] = 0;
    map[w1] &= ~word_mask(0, end - w1 * 64);
}

// First bit at or after start whose value is `set`, scanning a word at a time.
static u64 bitmap_find(const u64* map, u64 n, u64 start, b32 set) {
    if (start >= n) return n;
    // Flipping the words turns a search for a clear bit into one for a set bit.
    const u64 flip = set ? 0 : ~0ull;
    u64 w = start / 64;
    u64 bits = (map[w] ^ flip) & (~0ull << (start % 64));
    const u64 words = (n + 63) / 64;
    for (;;) {
        if (bits) {
            u64 i = w * 64 + (u64)__builtin_ctzll(bits);
            // The last word may hold matching bits past n: with n = 70 and all 70 bits set, a
            // search for a clear bit can stop at 70 or later, which counts as none.
            return i < n ? i : n;
        }
        if (++w >= words) return n;
        bits = map[w] ^ flip;
    }
}

u64 bitmap_find_set(const u64* map, u64 n, u64 start) { return bitmap_find(map, n, start, 1); }

u64 bitmap_find_clear(const u64* map, u64 n, u64 start) { return bitmap_find(map, n, start, 0); }

u64 bitmap_find_clear_run(const u64* map, u64 n, u64 start, u64 count) {
    if (count == 0) return start < n ? start : n;
    u64 s = start;
    for (;;) {
        u64 r = bitmap_find_clear(map, n, s);
        // Written as a subtraction because r + count could overflow for a huge count.
        if (r >= n || count > n - r) return n;
        // Searching a map cut off at the run's end answers "no set bit inside it" with r + count.
        u64 f = bitmap_find_set(map, r + count, r);
        if (f == r + count) return r;
        // No run can start at or before f, so the search skips past it. With bits 0 and 3 set, n =
        // 8 and count 3, r = 1 meets f = 3, and the next try returns 4.
        s = f + 1;
    }
}

// ---------------------------------------------------------------------------
// Page runs

static u64 pages_for(const PageRunAllocator* pr, u64 bytes) { return (bytes - 1) / pr->page_size + 1; }

void page_runs_init(PageRunAllocator* pr, u64 base, u64 range_bytes, u64 page_size, u64* bitmap, b32 clear) {
    QV_ASSERT(page_size > 0);
    pr->base = base;
    pr->page_size = page_size;
    // A partial page at the end of the range is left out.
    pr->page_count = range_bytes / page_size;
    pr->bitmap = bitmap;
    pr->cursor = 0;
    const u64 words = (pr->page_count + 63) / 64;
    if (clear) {
        memset(bitmap, 0, words * sizeof(u64));
        pr->used_pages = 0;
        return;
    }
    // Adopting a map: bits past the last page are not pages and do not count.
    u64 used = 0;
    for (u64 w = 0; w < words; ++w) {
        u64 bits = bitmap[w];
        u64 left = pr->page_count - w * 64;
        // Also avoids a shift by 64 for full words. With 70 pages, the second word has left = 6
        // and keeps its low 6 bits.
        if (left < 64) bits &= (1ull << left) - 1;
        used += (u64)__builtin_popcountll(bits);
    }
    pr->used_pages = used;
}

u64 page_runs_alloc(PageRunAllocator* pr, u64 bytes) {
    if (bytes == 0) return 0;
    const u64 p = pages_for(pr, bytes);
    if (p > pr->page_count) return 0;
    u64 first = bitmap_find_clear_run(pr->bitmap, pr->page_count, pr->cursor, p);
    // The second pass covers the whole map, not just the pages below the cursor, so it also finds
    // a run that crosses the cursor.
    if (first >= pr->page_count && pr->cursor != 0) first = bitmap_find_clear_run(pr->bitmap, pr->page_count, 0, p);
    if (first >= pr->page_count) return 0;
    bitmap_set_range(pr->bitmap, first, p);
    pr->used_pages += p;
    // Wrapping to 0 keeps the cursor below page_count.
    pr->cursor = first + p < pr->page_count ? first + p : 0;
    return pr->base + first * pr->page_size;
}

// First page of a valid run [address, address + bytes), or page_count when it is not one.
static u64 run_first_page(const PageRunAllocator* pr, u64 address, u64 bytes, u64* pages) {
    if (address == 0 || bytes == 0 || address < pr->base) return pr->page_count;
    u64 delta = address - pr->base;
    // Alignment is measured from base, so base itself need not be a multiple of page_size.
    if (delta % pr->page_size != 0) return pr->page_count;
    u64 first = delta / pr->page_size;
    if (first >= pr->page_count) return pr->page_count;
    u64 p = pages_for(pr, bytes);
    if (p > pr->page_count - first) return pr->page_count;
    *pages = p;
    return first;
}

void page_runs_free(PageRunAllocator* pr, u64 address, u64 bytes) {
    u64 p = 0;
    u64 first = run_first_page(pr, address, bytes, &p);
    if (first >= pr->page_count) return;
    bitmap_clear_range(pr->bitmap, first, p);
    // Counts the pages that bytes rounds to, so the caller must pass a size with the same page
    // count as the run.
    pr->used_pages -= p;
    if (first < pr->cursor) pr->cursor = first;
}

u64 page_runs_resize(PageRunAllocator* pr, u64 address, u64 old_bytes, u64 new_bytes) {
    u64 po = 0;
    u64 first = run_first_page(pr, address, old_bytes, &po);
    if (first >= pr->page_count) return 0;
    // A new size of 0 releases every page of the run and still returns address.
    const u64 pn = new_bytes ? pages_for(pr, new_bytes) : 0;
    if (pn == po) return address;
    if (pn < po) {
        bitmap_clear_range(pr->bitmap, first + pn, po - pn);
        pr->used_pages -= po - pn;
        if (first + pn < pr->cursor) pr->cursor = first + pn;
        return address;
    }
    if (pn > pr->page_count - first) return 0;
    const u64 grow_end = first + pn;
    // The search ends at grow_end, so getting grow_end back means that all the added pages are
    // clear. A run of 3 pages at page 2 growing to 5 needs pages 5 and 6.
    if (bitmap_find_set(pr->bitmap, grow_end, first + po) != grow_end) return 0;
    bitmap_set_range(pr->bitmap, first + po, pn - po);
    pr->used_pages += pn - po;
    // Moves a cursor that lies in the pages just taken to behind them.
    if (pr->cursor >= first + po && pr->cursor < grow_end) pr->cursor = grow_end < pr->page_count ? grow_end : 0;
    return address;
}

u64 page_runs_free_pages(const PageRunAllocator* pr) { return pr->page_count - pr->used_pages; }

u64 page_runs_used_pages(const PageRunAllocator* pr) { return pr->used_pages; }
