// Undo history: entries of before and after images of edited data, undone and
// redone one entry or one group at a time. All images share one byte ring sized
// at creation and the entry table has a fixed capacity, so recording never
// grows memory: the oldest groups are forgotten to make room.
//
//   UndoHistoryDesc d = {}; d.selection_ids = ids; d.selection_count = &n; d.selection_capacity = 64;
//   UndoHistory* h = undo_create(&d);
//   undo_group_begin(h);
//   UndoTarget t = {}; t.direct = &settings;
//   undo_begin_value(h, &t, settings_type, &settings);
//   settings.volume = 3;
//   undo_end_value(h);                    // 1: an entry was recorded
//   undo_group_end(h);
//   undo_undo(h);                         // settings are back
//   undo_destroy(h);
//
// Targets reach data directly or through UndoTargetOps by two keys, so a value
// that moved or was destroyed and recreated is found again. A history belongs
// to the tool that drives it and is used on one thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/block_arena.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

#define UNDO_DEFAULT_ARENA_RESERVE QV_MB(2)
#define UNDO_DEFAULT_ARENA_COMMIT QV_KB(64)
#define UNDO_DEFAULT_RING_BYTES QV_KB(128)
#define UNDO_DEFAULT_MAX_ENTRIES 256u
#define UNDO_TRANSACTION_RESERVE QV_MB(1)
#define UNDO_TRANSACTION_COMMIT QV_KB(64)
#define UNDO_WATCH_FIRST_CAPACITY 16u
#define UNDO_TAG_BYTES 16

// Direction of the step applied last (UndoHistory.last_direction).
#define UNDO_DIRECTION_REDO 0u
#define UNDO_DIRECTION_UNDO 1u

enum UndoEntryKind : u32 {
    UNDO_ENTRY_KIND_VALUE = 0,
    UNDO_ENTRY_KIND_SELECTION = 1,
    UNDO_ENTRY_KIND_BATCH = 2,
    UNDO_ENTRY_KIND_CHANGE_LIST = 3,
    UNDO_ENTRY_KIND_CUSTOM = 4,
};

// Lookup of a value by two keys; every slot is called with the target's `user`.
struct UndoTargetOps {
    void* (*get)(void* user, u64 key1, u64 key2);  // the value, or null when it does not exist
    void (*set)(void* user, u64 key1, u64 key2, const void* bytes, u32 size);  // creates or overwrites it
    void (*remove)(void* user, u64 key1, u64 key2);
};

struct UndoTarget {
    u32 use_ops;  // 0: the value is `direct`; else it is looked up through `ops`
    void* direct;
    const UndoTargetOps* ops;
    void* user;
    u64 key1;
    u64 key2;
};

// Identity of one batch item: key1 and key2 (the last word is not read).
struct UndoBatchItem {
    u64 key1;
    u64 key2;
    u64 reserved;
};

// The first four fields of an UndoTarget, followed directly in memory by `count` UndoBatchItem records.
struct UndoBatchSource {
    u32 use_ops;
    void* direct;
    const UndoTargetOps* ops;
    void* user;
};

static_assert(sizeof(UndoBatchItem) == 24, "batch item identities are 24 bytes");
static_assert(sizeof(UndoBatchSource) == 32, "batch source header is the first four fields of a target");

// The item identities that follow a batch source.
inline const UndoBatchItem* undo_batch_items(const UndoBatchSource* source) {
    return (const UndoBatchItem*)(const void*)(source + 1);
}

struct UndoHistoryDesc {
    Allocator* allocator;          // null = default: the history makes its own arena
    u64 arena_reserve;             // own arena reserve; 0 = default 2 MB
    u64 arena_commit;              // own arena commit step; 0 = default 64 KB
    u64 ring_bytes;                // image ring, kept to a multiple of 4; 0 = default 128 KB
    u32 max_entries;               // entry table capacity; 0 = default 256
    u64* selection_ids;            // the tool's selection, written when a selection entry is applied
    u64* selection_count;
    u32 selection_capacity;
    Allocator* restore_allocator;  // strings restored into values; null = default: the history's allocator
};

// The sizes undo_create uses for desc (null: every default): zeros replaced by their defaults,
// ring_bytes rounded down to a multiple of 4. The pointers are copied as given.
UndoHistoryDesc undo_history_desc_defaults(const UndoHistoryDesc* desc);

struct UndoEntry {
    u32 kind;  // UndoEntryKind
    UndoTarget target;
    const TypeRecord* type;  // value entries
    u32 before_size;
    u32 after_size;
    u32 item_count;  // batches and change lists
    u8* before;
    u8* after;
    u32 item_size;  // batches
    RingMark mark;  // where the ring stood after the entry's images
    u8 tag[UNDO_TAG_BYTES];
    u32 group;
};

struct UndoWatchRecord {
    UndoTarget target;
    u32 size;
    u32 present;
    u8* copy;  // in the transaction arena
};

struct UndoHistory {
    Arena* own_arena;  // only when the descriptor gave no allocator
    Allocator allocator;
    ByteRing ring;
    u32 entry_capacity;
    u32 entry_count;
    UndoEntry* entries;
    Allocator* entry_allocator;
    u32 first;
    u32 position;

    b32 value_pending;
    UndoTarget value_target;
    const TypeRecord* value_type;
    u8* value_before;
    u32 value_before_size;
    RingMark value_mark;

    b32 batch_pending;
    UndoTarget batch_target;
    u32 batch_item_size;
    u32 batch_count;
    u8* batch_before;
    RingMark batch_mark;

    u64* selection_ids;
    u64* selection_count;
    u32 selection_capacity;
    Allocator* restore_allocator;

    b32 watching;
    Arena* transaction_arena;
    Allocator transaction_allocator;
    DynArray<UndoWatchRecord> watches;

    u8 next_tag[UNDO_TAG_BYTES];

    u32 group_counter;
    u32 group_depth;
    u32 current_group;

    u32 applied_count;
    u8 last_tag[UNDO_TAG_BYTES];
    UndoTarget last_target;
    u32 last_direction;  // UNDO_DIRECTION_*
};

// Makes a history (null desc: every default). Its memory comes from desc->allocator, else from an own arena.
UndoHistory* undo_create(const UndoHistoryDesc* desc);
// Releases the history and everything it holds. Null is allowed.
void undo_destroy(UndoHistory* h);

// Groups: the changes between the outermost begin and its end undo together.
void undo_group_begin(UndoHistory* h);
void undo_group_end(UndoHistory* h);
// The group of the next entry: the open group, else a fresh id.
u32 undo_next_group_id(UndoHistory* h);
// Group of the entry before the position; 0 when there is none.
u32 undo_current_group(const UndoHistory* h);

// The 16-byte tag stored with the next entry (null bytes: zeros). Null history: nothing.
void undo_set_tag(UndoHistory* h, const void* tag);

// A reflected value: begin before editing it, end after. end returns 1 when an entry was recorded.
void undo_begin_value(UndoHistory* h, const UndoTarget* target, const TypeRecord* type, const void* value);
b32 undo_end_value(UndoHistory* h);
void undo_cancel_value(UndoHistory* h);

// Same-sized items reached through source->ops by the identities after the source; values holds
// count items of item_size bytes as they are before the edit.
void undo_begin_batch(UndoHistory* h, const UndoBatchSource* source, u32 count, const void* values, u32 item_size);
void undo_end_batch(UndoHistory* h);
void undo_cancel_batch(UndoHistory* h);

// Watched values (reached through their target's ops) that may appear or disappear.
void undo_watch_begin(UndoHistory* h);
void undo_watch_add(UndoHistory* h, const UndoTarget* target, u32 size);
b32 undo_watch_changed(UndoHistory* h);
void undo_watch_commit(UndoHistory* h);
void undo_watch_cancel(UndoHistory* h);

// A change of the tool's selection; equal lists record nothing.
void undo_record_selection(UndoHistory* h, const u64* before, u32 before_count, const u64* after, u32 after_count);
// Two byte blocks handed back through target->ops->set when applied; 1 when recorded. tag may be null.
b32 undo_record_custom(UndoHistory* h, const UndoTarget* target, const void* tag, const void* before, u32 before_size,
                       const void* after, u32 after_size);

b32 undo_can_undo(const UndoHistory* h);
b32 undo_can_redo(const UndoHistory* h);
// One entry back or forward.
void undo_step_back(UndoHistory* h);
void undo_step_forward(UndoHistory* h);
// One group back or forward.
void undo_undo(UndoHistory* h);
void undo_redo(UndoHistory* h);

// ---------------------------------------------------------------------------
// Steps of the operations above

// Drops the redoable entries and their ring space.
void undo_truncate(UndoHistory* h);
// Forgets the oldest group; 0 when there is none, or it is the open group.
b32 undo_evict_oldest(UndoHistory* h);
// Ring space for a record, forgetting old groups as needed; null when there is none.
void* undo_ring_alloc(UndoHistory* h, u64 size);
void* undo_ring_copy(UndoHistory* h, const void* bytes, u64 size);
// Applies an id list image {u32 count, count u64 ids} to the selection.
void undo_set_selection(UndoHistory* h, const u8* image);
// Applies a change list image through target's ops.
void undo_apply_changes(const UndoTarget* target, const u8* image);
// Copies a batch image's items over the values that still exist.
void undo_apply_batch(const UndoTarget* target, const u8* image, u32 count, u32 item_size);
// The value a target names now; null when it does not exist.
void* undo_target_resolve(const UndoTarget* target);

// Image sizes.
u64 undo_change_record_size(u32 size);
u64 undo_batch_image_size(u32 count, u32 item_size);
u64 undo_id_list_size(u32 count);
