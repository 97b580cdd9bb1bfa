// Undo history. Every entry owns exactly two ring records (before, then after),
// written in entry order, so releasing the two oldest records releases the
// oldest entry and a ring mark taken after an entry's images truncates to it.
#include "qv/src/lib/undo.h"

#include <string.h>

#include "qv/src/lib/reflect_clone.h"
#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define UNDO_MSG_CREATE_RING_BYTES_MUST "undo_create: ring_bytes must be at least 4"
#define UNDO_MSG_CREATE_NO_MEMORY_HISTORY "undo_create: no memory for the history"
#define UNDO_MSG_CREATE_NO_MEMORY_RING "undo_create: no memory for a ring of % and % entries"
#define UNDO_MSG_WATCH_ADD_WATCH_LIST "undo_watch_add: the watch list is full (% values); value not watched"

// Maps a logical index, 0 being the oldest entry, to a place in the circular table. With capacity
// 4 and first 3, entry 2 sits at (3 + 2) % 4 = 1. Callers keep i within the table's live range.
static UndoEntry* undo_entry_at(const UndoHistory* h, u32 i) {
    return &h->entries[(h->first + i) % h->entry_capacity];
}

// Keys and counts inside an image fall on multiples of 4, which need not suit a u64. Going through
// memcpy keeps these reads and writes valid at any address.
static void undo_write_u32(u8* p, u32 v) { memcpy(p, &v, sizeof(v)); }
static void undo_write_u64(u8* p, u64 v) { memcpy(p, &v, sizeof(v)); }
static u32 undo_read_u32(const u8* p) {
    u32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}
static u64 undo_read_u64(const u8* p) {
    u64 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// ---------------------------------------------------------------------------
// Creation

static void undo_free(Allocator* a, void* p) {
    if (p && a->free) a->free(a->user, p);
}

// Zero fields mean "use the default", and a null desc is treated as all zero. A ring_bytes of 10
// becomes 8; a value of 1 to 3 becomes 0, which undo_create then rejects by its assert.
UndoHistoryDesc undo_history_desc_defaults(const UndoHistoryDesc* desc) {
    UndoHistoryDesc d = {};
    if (desc) d = *desc;
    if (!d.arena_reserve) d.arena_reserve = UNDO_DEFAULT_ARENA_RESERVE;
    if (!d.arena_commit) d.arena_commit = UNDO_DEFAULT_ARENA_COMMIT;
    // The ring stores 4-byte length words: its capacity is a multiple of 4.
    d.ring_bytes = align_down(d.ring_bytes ? d.ring_bytes : UNDO_DEFAULT_RING_BYTES, 4);
    d.max_entries = u32_or_default(d.max_entries, UNDO_DEFAULT_MAX_ENTRIES);
    return d;
}

UndoHistory* undo_create(const UndoHistoryDesc* desc) {
    const UndoHistoryDesc d = undo_history_desc_defaults(desc);
    const u64 reserve = d.arena_reserve;
    const u64 commit = d.arena_commit;
    const u64 ring_bytes = d.ring_bytes;
    const u32 max_entries = d.max_entries;
    QV_ASSERT_MSG(ring_bytes >= 4, UNDO_MSG_CREATE_RING_BYTES_MUST);

    UndoHistory* h = nullptr;
    Arena* own = nullptr;
    // Two ownership modes. With a caller's allocator each block is freed singly; without one, the
    // history and its blocks live in an arena that the history itself owns. own_arena records
    // which mode applies, and undo_destroy branches on it.
    if (d.allocator) {
        h = (UndoHistory*)d.allocator->alloc(d.allocator->user, sizeof(UndoHistory), 16, 1);
        if (!h) {
            QV_ERROR("lib", UNDO_MSG_CREATE_NO_MEMORY_HISTORY);
            return nullptr;
        }
        h->allocator = *d.allocator;
    } else {
        own = QV_ARENA_CREATE(reserve, commit);
        if (!own) return nullptr;
        own->name = "undo: history";
        h = (UndoHistory*)arena_push(own, sizeof(UndoHistory), 16, 1);
        arena_allocator(&h->allocator, own);
        h->own_arena = own;
    }
    Allocator* a = &h->allocator;
    void* ring_storage = a->alloc(a->user, ring_bytes, 16, 0);
    h->entries = (UndoEntry*)a->alloc(a->user, (u64)max_entries * sizeof(UndoEntry), 16, 1);
    h->watches.items = (UndoWatchRecord*)a->alloc(a->user, UNDO_WATCH_FIRST_CAPACITY * sizeof(UndoWatchRecord), 16, 1);
    h->transaction_arena = QV_ARENA_CREATE(UNDO_TRANSACTION_RESERVE, UNDO_TRANSACTION_COMMIT);
    if (h->transaction_arena) h->transaction_arena->name = "undo: transaction";
    // The allocations above are checked together, so the cleanup has to cope with some of them
    // having succeeded. undo_free skips null pointers for that reason.
    if (!ring_storage || !h->entries || !h->watches.items || !h->transaction_arena) {
        QV_ERROR("lib", UNDO_MSG_CREATE_NO_MEMORY_RING, fmt_bytes(ring_bytes), max_entries);
        arena_destroy(h->transaction_arena);
        if (own) {
            arena_destroy(own);
        } else {
            // The allocator is copied out first because the original sits inside h, which is the
            // last block freed.
            Allocator copy = h->allocator;
            undo_free(&copy, ring_storage);
            undo_free(&copy, h->entries);
            undo_free(&copy, h->watches.items);
            undo_free(&copy, h);
        }
        return nullptr;
    }
    h->transaction_arena->name = "undo: transaction";
    arena_allocator(&h->transaction_allocator, h->transaction_arena);
    ring_init(&h->ring, ring_storage, ring_bytes);
    h->entry_capacity = max_entries;
    h->entry_allocator = &h->allocator;
    h->selection_ids = d.selection_ids;
    h->selection_count = d.selection_count;
    h->selection_capacity = d.selection_capacity;
    // Value restores may allocate. Without a separate restore allocator they draw on the history's
    // own one, so that memory then shares the history's lifetime when the history owns its arena.
    h->restore_allocator = d.restore_allocator ? d.restore_allocator : &h->allocator;
    h->watches.capacity = UNDO_WATCH_FIRST_CAPACITY;
    h->watches.allocator = &h->allocator;
    return h;
}

void undo_destroy(UndoHistory* h) {
    if (!h) return;
    // The transaction arena is separate from own_arena in both modes, so it goes first, while h
    // can still be read.
    arena_destroy(h->transaction_arena);
    if (h->own_arena) {
        arena_destroy(h->own_arena);  // the history lives in it
        return;
    }
    Allocator a = h->allocator;
    undo_free(&a, h->ring.buffer);
    undo_free(&a, h->entries);
    undo_free(&a, h->watches.items);
    undo_free(&a, h);
}

// ---------------------------------------------------------------------------
// Groups and tags

void undo_group_begin(UndoHistory* h) {
    if (!h) return;
    // Just the outermost begin takes a new id. If it takes 7, a nested begin raises the depth to 2
    // and keeps 7, so entries recorded at either level undo together.
    if (h->group_depth++ == 0) h->current_group = ++h->group_counter;
}

void undo_group_end(UndoHistory* h) {
    if (h && h->group_depth > 0) h->group_depth--;
}

// Inside an open group every caller gets the same id; outside, each call uses up a new one, which
// makes a lone entry its own undo step.
u32 undo_next_group_id(UndoHistory* h) {
    if (!h) return 0;
    if (h->group_depth > 0) return h->current_group;
    return ++h->group_counter;
}

// The group that the next undo_undo would take back, or 0 when nothing is left to undo.
u32 undo_current_group(const UndoHistory* h) {
    if (!h || h->position == 0) return 0;
    return undo_entry_at(h, h->position - 1)->group;
}

// The tag waits in next_tag until undo_record_entry copies it into the next entry and clears it,
// so it marks one entry, not a whole group.
void undo_set_tag(UndoHistory* h, const void* tag) {
    if (!h) return;
    if (tag) {
        memcpy(h->next_tag, tag, UNDO_TAG_BYTES);
    } else {
        memset(h->next_tag, 0, UNDO_TAG_BYTES);
    }
}

// ---------------------------------------------------------------------------
// Ring and entry table

void undo_truncate(UndoHistory* h) {
    if (h->position >= h->entry_count) return;
    h->entry_count = h->position;
    if (h->position == 0) {
        ring_clear(&h->ring);
    } else {
        ring_rewind(&h->ring, &undo_entry_at(h, h->position - 1)->mark);
    }
}

// Frees the oldest group as a whole, because a group with some entries missing would undo halfway.
// Groups 4, 4, 5 at position 3 become a single entry of group 5 at position 1. Returns 0 when
// there is nothing to evict.
b32 undo_evict_oldest(UndoHistory* h) {
    if (h->entry_count == 0) return 0;
    const u32 group = undo_entry_at(h, 0)->group;
    // The open group is still growing and must not lose its first entries, so the caller's new
    // record fails instead.
    if (h->group_depth > 0 && group == h->current_group) return 0;
    do {
        // One call for the before image and one for the after image. The entry count and the ring
        // stay in step because each entry holds exactly these two records.
        ring_free_oldest(&h->ring);
        ring_free_oldest(&h->ring);
        h->first = (h->first + 1) % h->entry_capacity;
        h->entry_count--;
        if (h->position > 0) h->position--;
    } while (h->entry_count > 0 && undo_entry_at(h, 0)->group == group);
    return 1;
}

// Makes room by evicting old groups until the record fits, so a large record can cost many undo
// steps. Returns null for size 0, for a size that does not fit in 32 bits, and when eviction is
// refused. An image that has no entry yet is not counted in entry_count, so eviction stops once
// the recorded entries are gone.
void* undo_ring_alloc(UndoHistory* h, u64 size) {
    if (size == 0 || size > 0xFFFFFFFFull) return nullptr;
    // A record that cannot fit even in an empty ring would only cost the whole history.
    if (align_up_unchecked(size, 4) + 4 > h->ring.capacity) return nullptr;
    for (;;) {
        void* p = ring_alloc(&h->ring, (u32)size);
        if (p) return p;
        if (h->ring.used == 0 && h->ring.tail != 0) {
            // Nothing is held: start over at the buffer's start rather than wrap around.
            h->ring.head = 0;
            h->ring.tail = 0;
            continue;
        }
        if (!undo_evict_oldest(h)) return nullptr;
    }
}

void* undo_ring_copy(UndoHistory* h, const void* bytes, u64 size) {
    void* p = undo_ring_alloc(h, size);
    if (p) memcpy(p, bytes, size);
    return p;
}

// Carries an image pair to undo_record_entry. Both pointers must already point into the ring,
// since the entry keeps them as they are. The item fields stay 0 for values, selections and custom
// entries.
struct UndoImages {
    u8* before;
    u32 before_size;
    u8* after;
    u32 after_size;
    u32 item_count;
    u32 item_size;
};

// Takes an entry slot for images already in the ring; on failure sets the ring back to `rollback`.
static b32 undo_record_entry(UndoHistory* h, u32 kind, const UndoTarget* target, const TypeRecord* type,
                             const UndoImages* images, const RingMark* rollback) {
    // A full table also evicts a whole group. If the open group fills the table, the new entry is
    // dropped and its images are given back to the ring.
    if (h->entry_count == h->entry_capacity && !undo_evict_oldest(h)) {
        ring_rewind(&h->ring, rollback);
        return 0;
    }
    UndoEntry* e = undo_entry_at(h, h->entry_count);
    memset(e, 0, sizeof(*e));
    e->kind = kind;
    if (target) e->target = *target;
    e->type = type;
    e->before = images->before;
    e->before_size = images->before_size;
    e->after = images->after;
    e->after_size = images->after_size;
    e->item_count = images->item_count;
    e->item_size = images->item_size;
    // Taken after both images are in the ring, so rewinding to this mark keeps this entry and
    // discards what follows it.
    ring_mark(&e->mark, &h->ring);
    memcpy(e->tag, h->next_tag, UNDO_TAG_BYTES);
    memset(h->next_tag, 0, UNDO_TAG_BYTES);
    e->group = undo_next_group_id(h);
    h->entry_count++;
    // Recording puts the position at the end. Callers run undo_truncate first, so no redo entries
    // lie between the old position and this entry.
    h->position = h->entry_count;
    return 1;
}

// Places two assembled images and records them; on failure the ring goes back to `mark`.
static b32 undo_place_and_record(UndoHistory* h, u32 kind, const UndoTarget* target, const u8* before, u64 before_size,
                                 const u8* after, u64 after_size, u32 item_count, u32 item_size,
                                 const RingMark* mark) {
    u8* b = (u8*)undo_ring_copy(h, before, before_size);
    // The before image goes in first and the after image is tried only if that worked, which keeps
    // the record order the entry table relies on.
    u8* a = b ? (u8*)undo_ring_copy(h, after, after_size) : nullptr;
    if (!a) {
        ring_rewind(&h->ring, mark);
        return 0;
    }
    const UndoImages images = {b, (u32)before_size, a, (u32)after_size, item_count, item_size};
    // No type is passed: value entries, the ones that need it for restoring, call
    // undo_record_entry directly.
    return undo_record_entry(h, kind, target, nullptr, &images, mark);
}

// Looks the value up anew on each call. A target with ops is found by its keys, so it may have
// moved since it was recorded; a direct target is a raw pointer and must stay valid for as long as
// entries name it.
void* undo_target_resolve(const UndoTarget* target) {
    if (!target) return nullptr;
    if (target->use_ops) {
        if (!target->ops || !target->ops->get) return nullptr;
        return target->ops->get(target->user, target->key1, target->key2);
    }
    return target->direct;
}

// Sizes of the image layouts, padded so that the next record starts on a multiple of 4. A 5-byte
// change takes 24 + 8 = 32 bytes, a batch of 3 items of 6 bytes takes 3 * (16 + 8) = 72, and a
// list of 3 ids takes 4 + 24 = 28.
u64 undo_change_record_size(u32 size) { return 24 + align_up_unchecked(size, 4); }
u64 undo_batch_image_size(u32 count, u32 item_size) { return (u64)count * (16 + align_up_unchecked(item_size, 4)); }
u64 undo_id_list_size(u32 count) { return 4 + 8 * (u64)count; }

// ---------------------------------------------------------------------------
// Values

void undo_begin_value(UndoHistory* h, const UndoTarget* target, const TypeRecord* type, const void* value) {
    if (!h || h->value_pending || !target || !type || !value) return;
    const u64 size = reflect_clone_snapshot_size(type, value);
    if (size == 0) return;
    // Redo entries are dropped already here, so an edit that is later cancelled or turns out
    // unchanged does not bring them back.
    undo_truncate(h);
    ring_mark(&h->value_mark, &h->ring);
    u8* before = (u8*)undo_ring_alloc(h, size);
    if (!before) return;
    reflect_clone_snapshot(type, value, before);
    h->value_pending = 1;
    h->value_target = *target;
    h->value_type = type;
    h->value_before = before;
    h->value_before_size = (u32)size;
}

b32 undo_end_value(UndoHistory* h) {
    if (!h || !h->value_pending) return 0;
    h->value_pending = 0;
    const void* value = undo_target_resolve(&h->value_target);
    if (!value) {
        ring_rewind(&h->ring, &h->value_mark);
        return 0;
    }
    const u64 size = reflect_clone_snapshot_size(h->value_type, value);
    // This may evict older groups to make room. A snapshot size of 0 yields null as well, and the
    // edit is then dropped.
    u8* after = (u8*)undo_ring_alloc(h, size);
    if (!after) {
        ring_rewind(&h->ring, &h->value_mark);
        return 0;
    }
    reflect_clone_snapshot(h->value_type, value, after);
    // Sizes are compared first because a snapshot can change length, and memcmp must not read past
    // the shorter one. Equal images mean no real change, so no undo step is made.
    if (size == h->value_before_size && memcmp(after, h->value_before, size) == 0) {
        ring_rewind(&h->ring, &h->value_mark);
        memset(h->next_tag, 0, UNDO_TAG_BYTES);
        return 0;
    }
    const UndoImages images = {h->value_before, h->value_before_size, after, (u32)size, 0, 0};
    const b32 recorded =
        undo_record_entry(h, UNDO_ENTRY_KIND_VALUE, &h->value_target, h->value_type, &images, &h->value_mark);
    // On success undo_record_entry has already cleared the tag; this also clears it when the entry
    // got no slot.
    memset(h->next_tag, 0, UNDO_TAG_BYTES);
    return recorded;
}

void undo_cancel_value(UndoHistory* h) {
    if (!h || !h->value_pending) return;
    ring_rewind(&h->ring, &h->value_mark);
    h->value_pending = 0;
}

// ---------------------------------------------------------------------------
// Batches

void undo_begin_batch(UndoHistory* h, const UndoBatchSource* source, u32 count, const void* values, u32 item_size) {
    if (!h || h->batch_pending || !source || !source->ops || count == 0 || !values || item_size == 0) return;
    const UndoBatchItem* ids = undo_batch_items(source);
    const u64 stride = 16 + align_up_unchecked(item_size, 4);
    const u64 size = undo_batch_image_size(count, item_size);
    if (size > 0xFFFFFFFFull) return;

    undo_truncate(h);
    ring_mark(&h->batch_mark, &h->ring);
    ScratchScope s;
    // The history's arena is passed as the conflict, so that ending this scope cannot rewind
    // memory the history has taken from a lane's temporary arena.
    tctx_scratch_begin(&s, allocator_get_arena(&h->allocator));
    u8* image = (u8*)arena_push(s.temp.arena, size, 16, 1);
    for (u32 i = 0; i < count; i++) {
        u8* at = image + i * stride;
        undo_write_u64(at, ids[i].key1);
        undo_write_u64(at + 8, ids[i].key2);
        memcpy(at + 16, (const u8*)values + (u64)i * item_size, item_size);
    }
    u8* before = (u8*)undo_ring_copy(h, image, size);
    tctx_temp_end(&s.temp);
    if (!before) return;
    h->batch_pending = 1;
    // The target keeps the source's access functions and the first item's keys. The remaining keys
    // live in the image, so the id array is not needed after this call.
    h->batch_target = UndoTarget{source->use_ops, source->direct, source->ops, source->user, ids[0].key1, ids[0].key2};
    h->batch_item_size = item_size;
    h->batch_count = count;
    h->batch_before = before;
}

void undo_end_batch(UndoHistory* h) {
    if (!h || !h->batch_pending) return;
    h->batch_pending = 0;
    const UndoTarget* t = &h->batch_target;
    const u32 item_size = h->batch_item_size;
    const u64 stride = 16 + align_up_unchecked(item_size, 4);
    const u64 size = undo_batch_image_size(h->batch_count, item_size);
    b32 differs = 0;
    // A first pass only compares and stops at the first difference, so an unchanged batch builds
    // no second image. An item that can no longer be found counts as a difference. ops is not
    // tested for null because undo_begin_batch refuses a source without it.
    for (u32 i = 0; i < h->batch_count && !differs; i++) {
        const u8* at = h->batch_before + i * stride;
        const void* now = t->ops->get ? t->ops->get(t->user, undo_read_u64(at), undo_read_u64(at + 8)) : nullptr;
        differs = !now || memcmp(now, at + 16, item_size) != 0;
    }
    if (!differs) {
        ring_rewind(&h->ring, &h->batch_mark);
        return;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(&h->allocator));
    u8* image = (u8*)arena_push(s.temp.arena, size, 16, 1);
    for (u32 i = 0; i < h->batch_count; i++) {
        const u8* from = h->batch_before + i * stride;
        u8* at = image + i * stride;
        // The keys come from the before image, so both images list the same items in the same
        // order.
        const u64 key1 = undo_read_u64(from);
        const u64 key2 = undo_read_u64(from + 8);
        undo_write_u64(at, key1);
        undo_write_u64(at + 8, key2);
        const void* now = t->ops->get ? t->ops->get(t->user, key1, key2) : nullptr;
        if (now) memcpy(at + 16, now, item_size);
    }
    u8* after = (u8*)undo_ring_copy(h, image, size);
    tctx_temp_end(&s.temp);
    if (!after) {
        ring_rewind(&h->ring, &h->batch_mark);
        return;
    }
    const UndoImages images = {h->batch_before, (u32)size, after, (u32)size, h->batch_count, item_size};
    undo_record_entry(h, UNDO_ENTRY_KIND_BATCH, t, nullptr, &images, &h->batch_mark);
}

void undo_cancel_batch(UndoHistory* h) {
    if (!h || !h->batch_pending) return;
    ring_rewind(&h->ring, &h->batch_mark);
    h->batch_pending = 0;
}

// Writes the values in place through get and skips items that no longer exist. The image has no
// header, so count and item_size must be those stored with the entry.
void undo_apply_batch(const UndoTarget* target, const u8* image, u32 count, u32 item_size) {
    if (!target || !target->ops || !target->ops->get) return;
    const u64 stride = 16 + align_up_unchecked(item_size, 4);
    for (u32 i = 0; i < count; i++) {
        const u8* at = image + i * stride;
        void* now = target->ops->get(target->user, undo_read_u64(at), undo_read_u64(at + 8));
        if (now) memcpy(now, at + 16, item_size);
    }
}

// ---------------------------------------------------------------------------
// Watches

void undo_watch_begin(UndoHistory* h) {
    if (!h) return;
    h->watching = 1;
    h->watches.length = 0;
    arena_reset(h->transaction_arena);
}

void undo_watch_add(UndoHistory* h, const UndoTarget* target, u32 size) {
    if (!h || !h->watching || !target || !target->ops || !target->ops->get) return;
    DynArray<UndoWatchRecord>* w = &h->watches;
    if (w->length == w->capacity) {
        UndoWatchRecord* grown = (UndoWatchRecord*)array_grow(w->items, &w->capacity, w->length + 1,
                                                              sizeof(UndoWatchRecord), w->max_capacity, w->allocator, 0);
        if (grown) w->items = grown;
        // The capacity is tested as well as the pointer, so an array that did not gain room for
        // one more record is also treated as full.
        if (!grown || w->capacity <= w->length) {
            QV_WARN("lib", UNDO_MSG_WATCH_ADD_WATCH_LIST, w->length);
            return;
        }
    }
    const void* now = target->ops->get(target->user, target->key1, target->key2);
    UndoWatchRecord* r = &w->items[w->length++];
    r->target = *target;
    r->size = size;
    // Existence is stored apart from the bytes, so creating or removing a value counts as a
    // change. With size 0, existence is all that is watched.
    r->present = now != nullptr;
    r->copy = nullptr;
    if (now && size > 0) {
        r->copy = (u8*)arena_push(h->transaction_arena, size, 16, 0);
        memcpy(r->copy, now, size);
    }
}

// Compares existence before bytes: once both sides are known to be present, r->copy holds bytes to
// compare with. An empty list reports no change.
b32 undo_watch_changed(UndoHistory* h) {
    if (!h) return 0;
    for (u32 i = 0; i < h->watches.length; i++) {
        const UndoWatchRecord* r = &h->watches.items[i];
        const void* now = r->target.ops->get(r->target.user, r->target.key1, r->target.key2);
        if ((now != nullptr) != (r->present != 0)) return 1;
        if (now && r->size > 0 && memcmp(now, r->copy, r->size) != 0) return 1;
    }
    return 0;
}

// Writes one change list image into out (undo_change_record_size per record, plus 4).
static void undo_write_change_list(const UndoHistory* h, u8* out, b32 current) {
    undo_write_u32(out, h->watches.length);
    u8* at = out + 4;
    for (u32 i = 0; i < h->watches.length; i++) {
        const UndoWatchRecord* r = &h->watches.items[i];
        const void* bytes = r->copy;
        b32 present = r->present;
        if (current) {
            bytes = r->target.ops->get(r->target.user, r->target.key1, r->target.key2);
            present = bytes != nullptr;
        }
        undo_write_u64(at, r->target.key1);
        undo_write_u64(at + 8, r->target.key2);
        undo_write_u32(at + 16, r->size);
        undo_write_u32(at + 20, present ? 1 : 0);
        if (present && bytes && r->size) memcpy(at + 24, bytes, r->size);
        at += undo_change_record_size(r->size);
    }
}

void undo_watch_commit(UndoHistory* h) {
    if (!h || !h->watching) return;
    h->watching = 0;
    // Tested before undo_truncate, so a transaction that changed nothing leaves the redo entries
    // alone.
    if (h->watches.length == 0 || !undo_watch_changed(h)) {
        h->watches.length = 0;
        return;
    }
    // Starts at 4 for the leading count. Watches of 5 and 8 bytes give 4 + 32 + 32 = 68.
    u64 size = 4;
    for (u32 i = 0; i < h->watches.length; i++) size += undo_change_record_size(h->watches.items[i].size);
    undo_truncate(h);
    RingMark mark;
    ring_mark(&mark, &h->ring);
    if (size <= 0xFFFFFFFFull) {
        ScratchScope s;
        tctx_scratch_begin(&s, allocator_get_arena(&h->allocator));
        u8* before = (u8*)arena_push(s.temp.arena, size, 16, 1);
        u8* after = (u8*)arena_push(s.temp.arena, size, 16, 1);
        undo_write_change_list(h, before, 0);
        undo_write_change_list(h, after, 1);
        // One target stands for the whole list. undo_apply_changes uses its ops and user for each
        // record and takes just the keys from the image, so values watched together must share the
        // same ops and user.
        const UndoTarget target = h->watches.items[0].target;
        undo_place_and_record(h, UNDO_ENTRY_KIND_CHANGE_LIST, &target, before, size, after, size, h->watches.length, 0,
                              &mark);
        tctx_temp_end(&s.temp);
    }
    h->watches.length = 0;
}

void undo_watch_cancel(UndoHistory* h) {
    if (!h) return;
    h->watching = 0;
    h->watches.length = 0;
}

// Brings each value to the state held in the image: a present record is written through set, an
// absent one is removed. Undoing a creation therefore removes the value, and redoing it sets it
// again.
void undo_apply_changes(const UndoTarget* target, const u8* image) {
    if (!target || !target->ops) return;
    const UndoTargetOps* ops = target->ops;
    const u32 count = undo_read_u32(image);
    const u8* at = image + 4;
    for (u32 i = 0; i < count; i++) {
        const u64 key1 = undo_read_u64(at);
        const u64 key2 = undo_read_u64(at + 8);
        const u32 size = undo_read_u32(at + 16);
        const u32 present = undo_read_u32(at + 20);
        if (present) {
            // get is asked first so that remove is not called for a value that is already gone.
            if (ops->set) ops->set(target->user, key1, key2, at + 24, size);
        } else if (ops->get && ops->remove && ops->get(target->user, key1, key2)) {
            ops->remove(target->user, key1, key2);
        }
        at += undo_change_record_size(size);
    }
}

// ---------------------------------------------------------------------------
// Selection and custom entries

static void undo_write_id_list(u8* out, const u64* ids, u32 count) {
    undo_write_u32(out, count);
    if (count) memcpy(out + 4, ids, (u64)count * 8);
}

void undo_record_selection(UndoHistory* h, const u64* before, u32 before_count, const u64* after, u32 after_count) {
    if (!h || (before_count && !before) || (after_count && !after)) return;
    // The ids are compared in order, so the same ids in another order count as a new selection.
    if (before_count == after_count && (before_count == 0 || memcmp(before, after, (u64)before_count * 8) == 0)) return;
    undo_truncate(h);
    RingMark mark;
    ring_mark(&mark, &h->ring);
    const u64 before_size = undo_id_list_size(before_count);
    const u64 after_size = undo_id_list_size(after_count);
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(&h->allocator));
    u8* b = (u8*)arena_push(s.temp.arena, before_size, 16, 0);
    u8* a = (u8*)arena_push(s.temp.arena, after_size, 16, 0);
    undo_write_id_list(b, before, before_count);
    undo_write_id_list(a, after, after_count);
    const UndoTarget none = {};
    undo_place_and_record(h, UNDO_ENTRY_KIND_SELECTION, &none, b, before_size, a, after_size, 0, 0, &mark);
    tctx_temp_end(&s.temp);
}

// Restores as many ids as the caller's buffer holds: an image of 5 ids with capacity 3 gives the
// first 3 and a count of 3. Without an id buffer the count is set to 0.
void undo_set_selection(UndoHistory* h, const u8* image) {
    const u32 count = undo_read_u32(image);
    u32 n = count < h->selection_capacity ? count : h->selection_capacity;
    if (!h->selection_ids) n = 0;
    if (n) memcpy(h->selection_ids, image + 4, (u64)n * 8);
    if (h->selection_count) *h->selection_count = n;
}

b32 undo_record_custom(UndoHistory* h, const UndoTarget* target, const void* tag, const void* before, u32 before_size,
                       const void* after, u32 after_size) {
    if (!h || !target || !before || !after || before_size == 0 || after_size == 0) return 0;
    undo_truncate(h);
    RingMark mark;
    ring_mark(&mark, &h->ring);
    // undo_record_entry takes the tag from next_tag, so an explicit tag has to pass through there.
    // With a null tag the entry gets whatever undo_set_tag left.
    u8 pending_tag[UNDO_TAG_BYTES];
    memcpy(pending_tag, h->next_tag, UNDO_TAG_BYTES);
    if (tag) memcpy(h->next_tag, tag, UNDO_TAG_BYTES);
    const b32 recorded = undo_place_and_record(h, UNDO_ENTRY_KIND_CUSTOM, target, (const u8*)before, before_size,
                                               (const u8*)after, after_size, 0, 0, &mark);
    // A dropped entry leaves the tag set for the next one as it was.
    if (!recorded) memcpy(h->next_tag, pending_tag, UNDO_TAG_BYTES);
    return recorded;
}

// ---------------------------------------------------------------------------
// Applying

static void undo_apply(UndoHistory* h, const UndoEntry* e, b32 before) {
    const u8* image = before ? e->before : e->after;
    const u32 size = before ? e->before_size : e->after_size;
    switch (e->kind) {
        case UNDO_ENTRY_KIND_VALUE: {
            void* value = undo_target_resolve(&e->target);
            if (value && e->type) reflect_clone_restore(e->type, value, image, h->restore_allocator);
            break;
        }
        case UNDO_ENTRY_KIND_SELECTION:
            undo_set_selection(h, image);
            break;
        case UNDO_ENTRY_KIND_BATCH:
            undo_apply_batch(&e->target, image, e->item_count, e->item_size);
            break;
        case UNDO_ENTRY_KIND_CHANGE_LIST:
            undo_apply_changes(&e->target, image);
            break;
        case UNDO_ENTRY_KIND_CUSTOM:
            if (e->target.ops && e->target.ops->set)
                e->target.ops->set(e->target.user, e->target.key1, e->target.key2, image, size);
            break;
        default:
            break;
    }
}

// Copies the tag and target out of the entry, since its slot can be reused by later recording. The
// count rises per entry, so undoing a group of 3 adds 3.
static void undo_note_applied(UndoHistory* h, const UndoEntry* e, u32 direction) {
    h->applied_count++;
    memcpy(h->last_tag, e->tag, UNDO_TAG_BYTES);
    h->last_target = e->target;
    h->last_direction = direction;
}

b32 undo_can_undo(const UndoHistory* h) { return h && h->position > 0; }
b32 undo_can_redo(const UndoHistory* h) { return h && h->position < h->entry_count; }

void undo_step_back(UndoHistory* h) {
    if (!h || h->position == 0) return;
    // The position points just past the last applied entry, so it is lowered first and then names
    // the entry to take back. That entry is still read in place while the target's ops run, so
    // those ops must not record into this history.
    h->position--;
    const UndoEntry* e = undo_entry_at(h, h->position);
    undo_apply(h, e, 1);
    undo_note_applied(h, e, UNDO_DIRECTION_UNDO);
}

void undo_step_forward(UndoHistory* h) {
    if (!h || h->position >= h->entry_count) return;
    const UndoEntry* e = undo_entry_at(h, h->position);
    undo_apply(h, e, 0);
    // Raised after the apply, because before it the position is the index of the entry to redo.
    h->position++;
    undo_note_applied(h, e, UNDO_DIRECTION_REDO);
}

void undo_undo(UndoHistory* h) {
    if (!h || h->position == 0) return;
    // Takes back the entries of one group, newest first, so later edits to a value are undone
    // before earlier ones. With groups 1, 2, 2 at position 3, one call goes to position 1 and the
    // next to 0.
    const u32 group = undo_entry_at(h, h->position - 1)->group;
    if (group == 0) return;
    while (h->position > 0 && undo_entry_at(h, h->position - 1)->group == group) undo_step_back(h);
}

void undo_redo(UndoHistory* h) {
    if (!h || h->position >= h->entry_count) return;
    // Mirrors undo_undo in recorded order: from position 1 with groups 1, 2, 2, one call applies
    // both entries of group 2 and ends at position 3.
    const u32 group = undo_entry_at(h, h->position)->group;
    while (h->position < h->entry_count && undo_entry_at(h, h->position)->group == group) undo_step_forward(h);
}
