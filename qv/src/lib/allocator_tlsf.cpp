#include "qv/src/lib/allocator_tlsf.h"

#include <string.h>

#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_vmem.h"

// A block header. The payload starts after `size`; `next_free` and `prev_free`
// exist only while the block is free and occupy its first payload bytes. The
// next block's header starts 8 bytes before this payload ends, so its
// `prev_phys` lives in this block's last payload word.
struct TlsfBlock {
    TlsfBlock* prev_phys;  // valid only while the preceding block is free
    u64 size;              // payload bytes | TLSF_BIT_FREE | TLSF_BIT_PREV_FREE
    TlsfBlock* next_free;
    TlsfBlock* prev_free;
};

struct TlsfControl {
    TlsfBlock null_block;  // list terminator: an empty list points here
    u32 fl_bitmap;
    u32 sl_bitmap[TLSF_FL_COUNT];
    TlsfBlock* blocks[TLSF_FL_COUNT][TLSF_SL_COUNT];
    // The first pool block's prev_phys word lies over this; it is never read or written.
    u64 pool_overlap;
};

static const u64 TLSF_BIT_FREE = 1;
static const u64 TLSF_BIT_PREV_FREE = 2;
static const u64 TLSF_SIZE_MASK = ~(u64)7;
static const u64 TLSF_BLOCK_OVERHEAD = 8;    // the size word of a block in use
static const u64 TLSF_PAYLOAD_OFFSET = 16;   // header start to payload
static const u64 TLSF_SPLIT_MIN = 32;        // a split needs room for one more header
static const u64 TLSF_SMALL_LIMIT = 256;     // first-level class 0 holds sizes below this
static const u32 TLSF_SL_SHIFT = 5;
static const u32 TLSF_FL_SHIFT = 7;

// ---------------------------------------------------------------------------
// Block helpers

static inline u64 block_size(const TlsfBlock* b) { return b->size & TLSF_SIZE_MASK; }
static inline b32 block_is_free(const TlsfBlock* b) { return (b->size & TLSF_BIT_FREE) != 0; }
static inline b32 block_prev_is_free(const TlsfBlock* b) { return (b->size & TLSF_BIT_PREV_FREE) != 0; }
static inline void block_set_size(TlsfBlock* b, u64 size) { b->size = size | (b->size & 7); }
static inline u8* block_payload(TlsfBlock* b) { return (u8*)b + TLSF_PAYLOAD_OFFSET; }
static inline TlsfBlock* block_from_payload(const void* p) { return (TlsfBlock*)((u8*)p - TLSF_PAYLOAD_OFFSET); }
static inline TlsfBlock* block_next(const TlsfBlock* b) {
    return (TlsfBlock*)((u8*)b + TLSF_BLOCK_OVERHEAD + block_size(b));
}

// Marks b free and tells its successor.
static inline void block_mark_free(TlsfBlock* b) {
    TlsfBlock* next = block_next(b);
    next->prev_phys = b;
    next->size |= TLSF_BIT_PREV_FREE;
    b->size |= TLSF_BIT_FREE;
}

static inline void block_mark_used(TlsfBlock* b) {
    block_next(b)->size &= ~TLSF_BIT_PREV_FREE;
    b->size &= ~TLSF_BIT_FREE;
}

static inline u32 highest_bit(u64 x) { return 63u - (u32)__builtin_clzll(x); }

// Request size: rounded up to 8, at least 24; 0 for a 0-byte request or one past 32 bits.
static inline u64 request_size(u64 size) {
    // Past 2^32 - 8 the rounded size no longer fits in 32 bits.
    if (size == 0 || size > 0xFFFFFFFFull - (TLSF_ALIGN - 1)) return 0;
    u64 r = (size + TLSF_ALIGN - 1) & ~(u64)(TLSF_ALIGN - 1);
    return r < TLSF_MIN_BLOCK ? TLSF_MIN_BLOCK : r;
}

static inline void mapping(u64 size, u32* fl, u32* sl) {
    if (size < TLSF_SMALL_LIMIT) {
        *fl = 0;
        *sl = (u32)(size / TLSF_ALIGN);
        return;
    }
    u32 b = highest_bit(size);
    *fl = b - TLSF_FL_SHIFT;
    *sl = (u32)(size >> (b - TLSF_SL_SHIFT)) - TLSF_SL_COUNT;
}

// ---------------------------------------------------------------------------
// Free lists

static inline void list_remove(TlsfControl* c, TlsfBlock* b, u32 fl, u32 sl) {
    TlsfBlock* prev = b->prev_free;
    TlsfBlock* next = b->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    if (c->blocks[fl][sl] == b) {
        c->blocks[fl][sl] = next;
        if (next == &c->null_block) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (c->sl_bitmap[fl] == 0) c->fl_bitmap &= ~(1u << fl);
        }
    }
}

static inline void list_remove_block(TlsfControl* c, TlsfBlock* b) {
    u32 fl, sl;
    mapping(block_size(b), &fl, &sl);
    list_remove(c, b, fl, sl);
}

// Head insertion: each list is last-in, first-out.
static inline void list_insert(TlsfControl* c, TlsfBlock* b) {
    u32 fl, sl;
    mapping(block_size(b), &fl, &sl);
    TlsfBlock* head = c->blocks[fl][sl];
    b->next_free = head;
    b->prev_free = &c->null_block;
    head->prev_free = b;
    c->blocks[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

// Takes a free block that holds at least r bytes off its list; null when there is none.
static inline TlsfBlock* find_free(TlsfControl* c, u64 r) {
    if (r >= TLSF_SMALL_LIMIT) r += (1ull << (highest_bit(r) - TLSF_SL_SHIFT)) - 1;
    u32 fl, sl;
    mapping(r, &fl, &sl);
    if (fl >= TLSF_FL_COUNT) return nullptr;
    u32 sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (!sl_map) {
        u32 fl_map = c->fl_bitmap & (~0u << (fl + 1));
        if (!fl_map) return nullptr;
        fl = (u32)__builtin_ctz(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    sl = (u32)__builtin_ctz(sl_map);
    TlsfBlock* b = c->blocks[fl][sl];
    list_remove(c, b, fl, sl);
    return b;
}

// Splits off the tail beyond r as a free block when at least a header's worth remains.
static inline void trim_tail(TlsfControl* c, TlsfBlock* b, u64 r) {
    u64 size = block_size(b);
    if (size < r + TLSF_SPLIT_MIN) return;
    TlsfBlock* rest = (TlsfBlock*)((u8*)b + TLSF_BLOCK_OVERHEAD + r);
    rest->size = size - r - TLSF_BLOCK_OVERHEAD;  // its predecessor (b) is in use
    block_set_size(b, r);
    block_mark_free(rest);
    list_insert(c, rest);
}

// After b's payload may have been written (and a free header behind it split off): the untouched
// part of the pool starts past both.
static inline void note_written(TlsfHeap* heap, TlsfBlock* b) {
    u8* end = block_payload(b) + block_size(b) + (TLSF_PAYLOAD_OFFSET + 8);
    if (end > heap->fresh) heap->fresh = end;
}

// Hands out a block taken off its list: trims it to r and marks it in use.
static inline void* hand_out(TlsfHeap* heap, TlsfBlock* b, u64 r) {
    trim_tail(heap->control, b, r);
    block_mark_used(b);
    heap->used += block_size(b);
    note_written(heap, b);
    return block_payload(b);
}

// Zero-fills [p, p + size) except where it lies in [clean, tail), which was never written since its
// pages were committed.
static void zero_fill(TlsfHeap* heap, u8* p, u64 size, u8* clean) {
    u8* end = p + size;
    u8* tail = (u8*)heap->tail;
    u8* from = clean > p ? clean : p;
    if (from >= end || from >= tail) {
        memset(p, 0, size);
        return;
    }
    memset(p, 0, (u64)(from - p));
    if (end > tail) memset(tail, 0, (u64)(end - tail));
}

static inline TlsfBlock* merge_prev(TlsfControl* c, TlsfBlock* b) {
    if (!block_prev_is_free(b)) return b;
    TlsfBlock* prev = b->prev_phys;
    list_remove_block(c, prev);
    block_set_size(prev, block_size(prev) + block_size(b) + TLSF_BLOCK_OVERHEAD);
    block_next(prev)->prev_phys = prev;
    return prev;
}

static inline void merge_next(TlsfControl* c, TlsfBlock* b) {
    TlsfBlock* next = block_next(b);
    if (!block_is_free(next)) return;
    list_remove_block(c, next);
    block_set_size(b, block_size(b) + block_size(next) + TLSF_BLOCK_OVERHEAD);
    block_next(b)->prev_phys = b;
}

// ---------------------------------------------------------------------------
// Growth

static b32 heap_grow(TlsfHeap* heap, u64 r) {
    if (heap->committed >= heap->reserve_size) return 0;
    u64 need = r < TLSF_SMALL_LIMIT ? r + 40 : r + 39 + (1ull << (highest_bit(r) - TLSF_SL_SHIFT));
    u64 step = (need + heap->commit_step - 1) / heap->commit_step * heap->commit_step;
    u64 room = heap->reserve_size - heap->committed;
    if (step > room) step = room;
    if (step < need) return 0;
    u8* at = (u8*)heap->control + heap->committed;
    if (!os_mem_commit(at, step)) return 0;

    TlsfControl* c = heap->control;
    TlsfBlock* b = heap->tail;  // the old sentinel becomes the new free block
    b->size = ((step - TLSF_BLOCK_OVERHEAD) & TLSF_SIZE_MASK) | (b->size & TLSF_BIT_PREV_FREE);
    TlsfBlock* sentinel = block_next(b);
    sentinel->size = 0;
    block_mark_free(b);
    heap->committed += step;
    heap->tail = sentinel;
    TlsfBlock* merged = merge_prev(c, b);
    if (merged != b) {
        // The old sentinel's two words now lie inside the free block before it: cleared, the
        // untouched part runs on into the new pages.
        memset((void*)b, 0, TLSF_PAYLOAD_OFFSET);
    } else {
        // A free block of its own: only its header words were written.
        u8* header_end = (u8*)b + sizeof(TlsfBlock);
        if (heap->fresh < header_end) heap->fresh = header_end;
    }
    list_insert(c, merged);
    return 1;
}

// ---------------------------------------------------------------------------
// Memory audit registry

static u64 tlsf_audit_reserved(void* object) {
    TlsfHeap* h = (TlsfHeap*)object;
    return h->reserve_size ? h->reserve_size : h->committed;
}
static u64 tlsf_audit_committed(void* object) { return ((TlsfHeap*)object)->committed; }
static u64 tlsf_audit_used(void* object) { return ((TlsfHeap*)object)->used; }

static void tlsf_audit_register(TlsfHeap* heap) {
    MemAuditEntry entry = {};
    entry.file = heap->file;
    entry.line = heap->line;
    entry.kind = "tlsf";
    entry.reserved = tlsf_audit_reserved;
    entry.committed = tlsf_audit_committed;
    entry.used = tlsf_audit_used;
    entry.object = heap;
    // A full registry answers all ones; the heap still counts as registered so it never retries.
    heap->audit_slot = mem_audit_register(&entry);
    heap->audit_registered = 1;
}

// ---------------------------------------------------------------------------
// Alloc, free, realloc

// What an aligned request searches for: room for the request, the alignment and a leading
// free block.
static inline u64 aligned_search_size(u64 r, u64 align) {
    return (r + align + TLSF_SPLIT_MIN + align - 1) & ~(align - 1);
}

static void* alloc_aligned(TlsfHeap* heap, u64 r, u64 align) {
    TlsfControl* c = heap->control;
    u64 search = aligned_search_size(r, align);
    if (search > 0xFFFFFFFFull) return nullptr;
    TlsfBlock* b = find_free(c, search);
    if (!b) return nullptr;
    u64 payload = (u64)(uintptr_t)block_payload(b);
    u64 aligned = (payload + align - 1) & ~(align - 1);
    u64 gap = aligned - payload;
    if (gap != 0 && gap < TLSF_SPLIT_MIN) {
        // The leading part must hold a whole free block.
        u64 further = TLSF_SPLIT_MIN - gap > align ? TLSF_SPLIT_MIN - gap : align;
        aligned = (aligned + further + align - 1) & ~(align - 1);
        gap = aligned - payload;
    }
    if (gap != 0) {
        u64 size = block_size(b);
        if (size < gap + r) {
            // Cannot happen with the search size above; give the block back rather than misalign.
            list_insert(c, b);
            return nullptr;
        }
        // b keeps the leading gap - 8 bytes as a free block; the aligned block follows it.
        TlsfBlock* lead = b;
        block_set_size(lead, gap - TLSF_BLOCK_OVERHEAD);
        TlsfBlock* rest = block_next(lead);
        rest->size = size - gap;
        rest->prev_phys = lead;
        rest->size |= TLSF_BIT_PREV_FREE;
        list_insert(c, lead);
        b = rest;
    }
    return hand_out(heap, b, r);
}

// Alloc without the first-use registration (realloc never registers).
static void* heap_alloc(TlsfHeap* heap, u64 size, u64 align, b32 zero) {
    QV_ASSERT(is_power_of_two(align));
    const u64 r = request_size(size);
    // Nothing can serve a 0-byte or oversized request; growing for it would only commit memory.
    if (r == 0) return nullptr;
    const b32 aligned = align > TLSF_ALIGN;
    u8* clean = heap->fresh;  // before the block is handed out
    void* p = nullptr;
    if (aligned) {
        p = alloc_aligned(heap, r, align);
    } else {
        TlsfBlock* b = find_free(heap->control, r);
        if (b) p = hand_out(heap, b, r);
    }
    if (!p) {
        // An aligned request grows by what its search needs, so that one step can serve it.
        const u64 grow_for = aligned ? aligned_search_size(r, align) : r;
        if (grow_for > 0xFFFFFFFFull || !heap_grow(heap, grow_for)) return nullptr;
        clean = heap->fresh;
        if (aligned) {
            p = alloc_aligned(heap, r, align);
        } else {
            TlsfBlock* b = find_free(heap->control, r);
            if (b) p = hand_out(heap, b, r);
        }
        if (!p) return nullptr;
    }
    if (zero) zero_fill(heap, (u8*)p, size, clean);
    return p;
}

void* tlsf_alloc(TlsfHeap* heap, u64 size, u64 align, b32 zero) {
    if (heap->file && !heap->audit_registered) tlsf_audit_register(heap);
    return heap_alloc(heap, size, align, zero);
}

void tlsf_free(TlsfHeap* heap, void* ptr) {
    if (!ptr) return;
    TlsfBlock* b = block_from_payload(ptr);
    QV_ASSERT_MSG(!block_is_free(b), ALLOCATOR_TLSF_MSG_FREE_DOUBLE_FREE);
    TlsfControl* c = heap->control;
    heap->used -= block_size(b);
    block_mark_free(b);
    b = merge_prev(c, b);
    merge_next(c, b);
    list_insert(c, b);
}

// Resizes b in place to r when its successor allows; 0 when it must move.
static b32 resize_in_place(TlsfHeap* heap, TlsfBlock* b, u64 r) {
    TlsfControl* c = heap->control;
    u64 cur = block_size(b);
    TlsfBlock* next = block_next(b);
    if (r > cur) {
        if (!block_is_free(next) || r > cur + block_size(next) + TLSF_BLOCK_OVERHEAD) return 0;
        list_remove_block(c, next);
        block_set_size(b, cur + block_size(next) + TLSF_BLOCK_OVERHEAD);
        block_next(b)->size &= ~TLSF_BIT_PREV_FREE;
    }
    u64 size = block_size(b);
    if (size >= r + TLSF_SPLIT_MIN) {
        TlsfBlock* rest = (TlsfBlock*)((u8*)b + TLSF_BLOCK_OVERHEAD + r);
        rest->size = size - r - TLSF_BLOCK_OVERHEAD;
        block_set_size(b, r);
        block_mark_free(rest);
        merge_next(c, rest);
        list_insert(c, rest);
    }
    heap->used += block_size(b);
    heap->used -= cur;
    note_written(heap, b);
    return 1;
}

// One realloc attempt; null when no block can be had.
static void* realloc_once(TlsfHeap* heap, void* ptr, u64 new_size, u64 r, b32 zero) {
    TlsfBlock* b = block_from_payload(ptr);
    u64 cur = block_size(b);
    if (resize_in_place(heap, b, r)) {
        if (zero && cur < new_size) memset((u8*)ptr + cur, 0, new_size - cur);
        return ptr;
    }
    TlsfBlock* nb = find_free(heap->control, r);
    if (!nb) return nullptr;
    void* p = hand_out(heap, nb, r);
    memcpy(p, ptr, cur < new_size ? cur : new_size);
    if (zero && cur < new_size) memset((u8*)p + cur, 0, new_size - cur);
    tlsf_free(heap, ptr);
    return p;
}

void* tlsf_realloc(TlsfHeap* heap, void* ptr, u64 new_size, b32 zero) {
    if (!ptr) return heap_alloc(heap, new_size, TLSF_ALIGN, zero);
    if (new_size == 0) {
        tlsf_free(heap, ptr);
        return nullptr;
    }
    const u64 r = request_size(new_size);
    // Too large for 32 bits: no block can hold it, and growing would not help.
    if (r == 0) return nullptr;
    void* p = realloc_once(heap, ptr, new_size, r, zero);
    if (p) return p;
    if (!heap_grow(heap, r)) return nullptr;
    return realloc_once(heap, ptr, new_size, r, zero);
}

u64 tlsf_block_size(const void* ptr) {
    if (!ptr) return 0;
    return block_size(block_from_payload(ptr));
}

// ---------------------------------------------------------------------------
// Lifecycle

static u64 tlsf_object_area() { return align_up(sizeof(TlsfHeap), os_page_size()); }

u64 tlsf_footprint(u64 reserve_size) { return align_up(tlsf_object_area() + reserve_size, os_page_size()); }

// Sets up a heap at base, reserved for tlsf_object_area() + reserve_size bytes; placed: the
// reservation is the caller's.
static TlsfHeap* heap_init(u8* base, u64 reserve_size, u64 initial_commit, b32 placed) {
    const u64 object_area = tlsf_object_area();
    const u64 total = object_area + reserve_size;
    u64 first = align_up(object_area + initial_commit, os_page_size());
    if (first > total) first = total;
    if (!os_mem_commit(base, first)) {
        if (!placed) os_mem_release(base, total);
        QV_ASSERT_MSG(false, ALLOCATOR_TLSF_MSG_FAILED_COMMIT_INITIAL_MEMORY);
    }

    TlsfControl* c = (TlsfControl*)(base + object_area);
    memset(c, 0, sizeof(*c));
    c->null_block.next_free = &c->null_block;
    c->null_block.prev_free = &c->null_block;
    for (u32 f = 0; f < TLSF_FL_COUNT; ++f) {
        for (u32 s = 0; s < TLSF_SL_COUNT; ++s) c->blocks[f][s] = &c->null_block;
    }

    // The pool starts right after the control block; the first header sits 8 bytes earlier so
    // that its never-used prev_phys word costs nothing.
    TlsfBlock* b = (TlsfBlock*)((u8*)c + sizeof(TlsfControl) - TLSF_BLOCK_OVERHEAD);
    b->size = (initial_commit - sizeof(TlsfControl) - TLSF_PAYLOAD_OFFSET) & TLSF_SIZE_MASK;
    TlsfBlock* sentinel = block_next(b);
    sentinel->size = 0;
    block_mark_free(b);
    list_insert(c, b);

    TlsfHeap* heap = (TlsfHeap*)base;
    memset(heap, 0, sizeof(*heap));
    heap->control = c;
    heap->reserve_size = reserve_size;
    heap->committed = initial_commit;
    heap->commit_step = initial_commit;
    heap->tail = sentinel;
    heap->fresh = (u8*)b + sizeof(TlsfBlock);  // past the first block's header and list links
    heap->placed = placed ? 1 : 0;
    return heap;
}

// Block sizes are 32-bit figures, and the first pool block needs room after the control block.
static void check_sizes(u64 reserve_size, u64 initial_commit) {
    QV_ASSERT(reserve_size < (1ull << 32));
    QV_ASSERT(initial_commit <= reserve_size);
    QV_ASSERT(initial_commit >= sizeof(TlsfControl) + TLSF_PAYLOAD_OFFSET + TLSF_MIN_BLOCK);
}

TlsfHeap* tlsf_create_raw(u64 reserve_size, u64 initial_commit) {
    check_sizes(reserve_size, initial_commit);
    u8* base = (u8*)os_mem_reserve(tlsf_object_area() + reserve_size);
    QV_ASSERT_MSG(base, ALLOCATOR_TLSF_MSG_FAILED_RESERVE_MEMORY);
    return heap_init(base, reserve_size, initial_commit, 0);
}

TlsfHeap* tlsf_create(u64 reserve_size, u64 initial_commit, const char* file, i32 line) {
    TlsfHeap* heap = tlsf_create_raw(reserve_size, initial_commit);
    heap->file = file;
    heap->line = line;
    return heap;
}

TlsfHeap* tlsf_create_at(void* at, u64 reserve_size, u64 initial_commit, const char* file, i32 line) {
    check_sizes(reserve_size, initial_commit);
    QV_ASSERT(at && (u64)(uintptr_t)at % os_page_size() == 0);
    TlsfHeap* heap = heap_init((u8*)at, reserve_size, initial_commit, 1);
    heap->file = file;
    heap->line = line;
    return heap;
}

void tlsf_destroy(TlsfHeap* heap) {
    if (!heap) return;
    if (heap->audit_registered) mem_audit_clear_slot(heap->audit_slot);
    if (!heap->placed) os_mem_release(heap, tlsf_object_area() + heap->reserve_size);
}

// ---------------------------------------------------------------------------
// Allocator interface

static void* tlsf_alloc_fn(void* user, u64 size, u64 align, b32 zero) {
    return tlsf_alloc((TlsfHeap*)user, size, align, zero);
}
static void* tlsf_realloc_fn(void* user, void* ptr, u64 new_size, b32 zero) {
    return tlsf_realloc((TlsfHeap*)user, ptr, new_size, zero);
}
// A heap keeps every block in place on reset.
static i32 tlsf_reset_fn(void* user) {
    QV_UNUSED(user);
    return 0;
}
static void tlsf_destroy_fn(void* user) { tlsf_destroy((TlsfHeap*)user); }
static void tlsf_free_fn(void* user, void* ptr) { tlsf_free((TlsfHeap*)user, ptr); }
static u64 tlsf_capacity_fn(void* user) {
    TlsfHeap* h = (TlsfHeap*)user;
    return h->reserve_size ? h->reserve_size : h->committed;
}
static u64 tlsf_used_fn(void* user) { return ((TlsfHeap*)user)->committed; }
static u64 tlsf_remaining_fn(void* user) {
    TlsfHeap* h = (TlsfHeap*)user;
    if (h->reserve_size == 0) return ~0ull;
    return h->reserve_size > h->committed ? h->reserve_size - h->committed : 0;
}

Allocator* tlsf_allocator(Allocator* out, TlsfHeap* heap) {
    out->alloc = tlsf_alloc_fn;
    out->realloc = tlsf_realloc_fn;
    out->reset = tlsf_reset_fn;
    out->destroy = tlsf_destroy_fn;
    out->free = tlsf_free_fn;
    out->capacity = tlsf_capacity_fn;
    out->used = tlsf_used_fn;
    out->remaining = tlsf_remaining_fn;
    out->user = heap;
    return out;
}
