// The pair stream: every constraint of one physics step (contacts, joints, wheels) as a
// PairRecord naming its two bodies plus a typed payload, kept in many lists chosen from the
// collision-layer buckets of the two bodies so that lanes can walk lists at once without two
// lanes ever touching the same body.
//
// With C cells (C > 1) the lists are: 3s .. 3s+2 per cell s; 3C .. 5C for bodies that straddle
// cells; 5C+1 .. 7C island lists (constraints between solved bodies of different lists,
// regrouped by connected component before they are walked); 7C+1 for the invalid bucket (and
// the world); 7C+2 the partition's scratch list. With C = 1 there are two lists: 0 and the
// invalid bucket's list 1.
//
//   PairStream lane_stream; physics_pairstream_init(&lane_stream, cells, &lane_allocator);
//   physics_pairstream_set_task(&lane_stream, task);            // before the task's pushes
//   PairSlots s; physics_pairstream_slots(&s, a, bucket_a, b, bucket_b, task, cells);
//   PairStreamIter it;
//   Payload* p = (Payload*)physics_pairstream_push_slots(&lane_stream, &s, 1, 1, sizeof(Payload),
//                                                         alignof(Payload), type_hash, &it);
//   physics_pairstream_append(&step_stream, &lane_stream);      // main lane, lanes in order
//   physics_pairstream_for_each_parallel(&step_stream, solve, user);  // every lane
//
// A stream has one writer at a time. Records never move but in a partition or in the task
// ordering of append; payloads never move.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/block_arena.h"

struct Allocator;
struct JointImpulseCache;
struct PhysicsAntiRollBar;
struct PhysicsColouring;
struct PhysicsContactBatches;
struct PhysicsWheelStep;

#define PAIRSTREAM_PAIR_BLOCK_BYTES 3072
#define PAIRSTREAM_PAYLOAD_BLOCK_BYTES 16384
// Task numbers of a list's records as runs (PairTaskRun), in push order.
#define PAIRSTREAM_TASK_BLOCK_BYTES 512

// PairRecord.kind values.
#define PAIR_KIND_CONTACT_STATIC 0
#define PAIR_KIND_CONTACT_KINEMATIC 1
#define PAIR_KIND_CONTACT_DYNAMIC 2
#define PAIR_KIND_POSITION 3
#define PAIR_KIND_ROTATION1 4
#define PAIR_KIND_ROTATION2 5
#define PAIR_KIND_ROTATION3 6
#define PAIR_KIND_WHEEL 7

// PairRecord.flags bits.
#define PAIR_FLAG_A_SOLVED 1
#define PAIR_FLAG_B_SOLVED 2
#define PAIR_FLAG_LIVE 4
#define PAIR_FLAG_UNTYPED 8

// Colour of a record that has none yet.
#define PAIR_COLOUR_NONE 255

struct PairRecord {
    i32 body_a;          // index in the step's body arrays; the dynamic body of a contact
    i32 body_b;          // -1: none (static geometry, the world)
    void* payload;       // in the same list's payload arena; null for payload size 0
    u32 payload_type;    // FNV-1a 32 of the payload type's name; 0 untyped
    u16 colour;          // graph colour; PAIR_COLOUR_NONE for a contact without a remembered one
    u8 kind;             // PAIR_KIND_*
    u8 flags;            // PAIR_FLAG_*
};
static_assert(sizeof(PairRecord) == 24, "PairRecord: 128 records per pair block");

// `count` consecutive records of a list pushed under one task number.
struct PairTaskRun {
    i32 task;
    i32 count;
};

struct PairStreamList {
    BlockArena pairs;     // PairRecord, blocks of PAIRSTREAM_PAIR_BLOCK_BYTES
    BlockArena payloads;  // blocks of PAIRSTREAM_PAYLOAD_BLOCK_BYTES
    BlockArena tasks;     // PairTaskRun, covering the records of pairs in order
};

struct PairStream {
    PairStreamList* lists;
    i32 list_count;     // 2 when cell_count is 1, else 7 * cell_count + 3
    i32 cell_count;     // cells of the dynamic-body layer the lists are laid out for
    i32 pushed;         // records pushed, those taken over by append included
    i32 islands_dirty;  // a record went to an island list; cleared by the partition
    i32 others_dirty;   // a record went to any other list
    Allocator* allocator;
    i32 task;  // pair task whose records are being pushed (physics_pairstream_set_task); 0 at init
    // What the world step uses besides the lists; the caller fills the joint and wheel fields.
    PhysicsColouring* colouring;      // the step's colouring, set by the world step
    PhysicsContactBatches* batches;   // the step's contact batches, set by the world step
    JointImpulseCache* joint_cache;   // null: joint impulses are neither loaded nor stored
    void* wheels;                     // the vehicle model's wheel records
    i32 wheel_count;
    PhysicsAntiRollBar* anti_roll_bars;
    i32 anti_roll_bar_count;
    PhysicsWheelStep* wheel_step;  // the vehicle model's passes; needed when wheel_count > 0
    f64 partition_ms;  // time the world step spent partitioning the stream
    f64 colouring_ms;  // time it spent colouring and allocating
};

struct PairStreamIter {
    PairStream* stream;
    i32 list;
    PairRecord* record;
};

struct PairStreamCursor {
    PairStream* stream;
    i32 list;        // list being read
    i32 list_end;    // one past the last list of the range
    i32 block;       // block of the list being read
    i32 record;      // record of the block; -1 before the first
    PairStreamIter iter;
};

struct PairSlots {
    i32 body_a;
    i32 body_b;
    i32 list_a;       // list of a constraint owned by body a's bucket
    i32 list_b;       // the same for body b
    i32 island_list;
    i32 cell_count;
};

typedef void (*PairStreamFn)(PairStreamIter* iter, void* user);

PairStream* physics_pairstream_init(PairStream* stream, i32 cell_count, Allocator* allocator);
// Releases every block and the list table; nothing when the table is null.
void physics_pairstream_release(PairStream* stream);
// Task number recorded with every later push (append orders records by it).
void physics_pairstream_set_task(PairStream* stream, i32 task);

// Appends a live record to the list; the zeroed payload (payload_size > 0) or null. The caller
// sets kind (and a contact its colour) through out_iter.
void* physics_pairstream_push(PairStream* stream, i32 list, i32 body_a, i32 body_b, b32 a_solved, b32 b_solved,
                              u32 payload_size, u32 payload_align, u32 payload_type, PairStreamIter* out_iter);
// The wheel rule: the list from the two buckets.
void* physics_pairstream_push_bodies(PairStream* stream, i32 body_a, i32 bucket_a, b32 a_solved, i32 body_b,
                                     i32 bucket_b, b32 b_solved, u32 payload_size, u32 payload_align,
                                     u32 payload_type, PairStreamIter* out_iter);
PairSlots* physics_pairstream_joint_slots(PairSlots* out, i32 body_a, i32 bucket_a, i32 body_b, i32 bucket_b,
                                          i32 cell_count);

// Moves every block of lane_stream onto the end of the same lists of stream, then orders each
// list that now holds records of several tasks by task number, keeping push order within a task:
// the lists come out the same whichever lane pushed which task. Both streams share a cell count.
void physics_pairstream_append(PairStream* stream, PairStream* lane_stream);

i32 physics_pairstream_slot_count(const PairStream* stream);
i32 physics_pairstream_island_count(const PairStream* stream);
i32 physics_pairstream_straddle_slot(i32 cell_count);

void physics_pairstream_for_each(PairStream* stream, i32 first_list, i32 list_count, PairStreamFn fn, void* user);
void physics_pairstream_for_each_slot(PairStream* stream, i32 slot, PairStreamFn fn, void* user);
void physics_pairstream_for_each_island(PairStream* stream, i32 island, PairStreamFn fn, void* user);
// Every lane of the scope calls it together.
void physics_pairstream_for_each_parallel(PairStream* stream, PairStreamFn fn, void* user);
void physics_pairstream_for_each_all(PairStream* stream, PairStreamFn fn, void* user);
// Main lane, between barriers: regroups the island lists by connected component.
void physics_pairstream_partition(PairStream* stream);

// List-index formulas (E is the invalid bucket).
i32 physics_pairstream_contact_list(i32 bucket, i32 task, i32 cell_count);
i32 physics_pairstream_first_island(i32 cell_count);
i32 physics_pairstream_joint_list(i32 bucket, i32 cell_count);
i32 physics_pairstream_list_count(i32 cell_count);
i32 physics_pairstream_scratch_list(i32 cell_count);
i32 physics_pairstream_island_lists(i32 cell_count);
i32 physics_pairstream_contact_island(i32 task, i32 cell_count);
i32 physics_pairstream_invalid_list(i32 cell_count);
i32 physics_pairstream_invalid_bucket(i32 cell_count);
i32 physics_pairstream_slot_lists(i32 slot, i32 cell_count);

// size bytes (not zeroed) from the payload arena of the iterator's list; null for size 0.
void* physics_pairstream_iter_alloc(PairStreamIter* iter, u32 size, u32 align);
// count * size bytes from the same arena, zeroed when asked; null when size or count is 0.
void* physics_pairstream_iter_alloc_array(PairStreamIter* iter, u32 size, u32 align, u32 count, b32 zero);
i32 physics_pairstream_list_records(const BlockArena* pairs);

// The partition's find step on its own: points every set on the path from start to its root at
// the root. path needs room for the path's length.
i32 physics_union_find_compress(i32 start, i32* parent, i32* path);

void physics_pairstream_cursor_init(PairStreamCursor* cursor, PairStream* stream, i32 first_list, i32 list_count);
// 1 with cursor->iter on the next record (live or not), 0 when the range is exhausted.
i32 physics_pairstream_cursor_next(PairStreamCursor* cursor);

// ---------------------------------------------------------------------------
// The push path, inline: the narrowphase pushes a record for every contact it finds, and its
// callers' constant sizes and flags fold into the stores.

// The contact list of a bucket and task with more than one cell.
inline i32 physics_pairstream_contact_list_of(i32 bucket, i32 task, i32 c) {
    const i32 e = c + 1;  // the invalid bucket
    if (bucket == c) return 2 * c + task;
    const i32 base = bucket == e ? 7 * c + 1 : 3 * bucket;
    return base + (task >= e ? 1 : 0) + (task >= e + c ? 1 : 0);
}

// Lists of a contact found by pair task `task`.
inline PairSlots* physics_pairstream_slots(PairSlots* out, i32 body_a, i32 bucket_a, i32 body_b, i32 bucket_b,
                                           i32 task, i32 cell_count) {
    out->body_a = body_a;
    out->body_b = body_b;
    out->cell_count = cell_count;
    if (cell_count == 1) {
        out->list_a = out->list_b = out->island_list = 0;
        return out;
    }
    out->list_a = physics_pairstream_contact_list_of(bucket_a, task, cell_count);
    out->list_b = physics_pairstream_contact_list_of(bucket_b, task, cell_count);
    out->island_list = 4 * cell_count + task;  // the task's island list
    return out;
}

// Bump from the last block when the push fits there (align a power of two); otherwise the
// arena's own push, which adds a block.
inline void* physics_pairstream_push_fixed(BlockArena* arena, u32 size, u32 align) {
    QV_ASSERT((align & (align - 1)) == 0);
    if (arena->count > 0) {
        BlockArenaBlock* b = &arena->blocks[arena->count - 1];
        const i64 at = ((i64)b->used + (i64)(align - 1)) & ~(i64)(align - 1);
        if (at + (i64)size <= (i64)b->size) {
            b->used = (i32)(at + (i64)size);
            return b->data + at;
        }
    }
    return block_arena_push(arena, size, align);
}

// Counts one more record of the list under task: the last run grows when it has that task.
inline void physics_pairstream_note_task(PairStreamList* list, i32 task) {
    BlockArena* runs = &list->tasks;
    if (runs->count > 0) {
        BlockArenaBlock* b = &runs->blocks[runs->count - 1];
        if (b->used > 0) {
            PairTaskRun* last = (PairTaskRun*)(b->data + b->used) - 1;
            if (last->task == task) {
                last->count += 1;
                return;
            }
        }
    }
    *(PairTaskRun*)physics_pairstream_push_fixed(runs, sizeof(PairTaskRun), 8) = PairTaskRun{task, 1};
}

// Zeroes a fresh payload: 8-byte stores when its size and alignment allow, else memset.
inline void physics_pairstream_payload_zero(void* payload, u32 size, u32 align) {
    if (align >= 8 && (size & 7) == 0 && size <= 256) {
        u64* w = (u64*)payload;
        u64* const end = w + size / 8;
        for (; w + 4 <= end; w += 4) w[0] = w[1] = w[2] = w[3] = 0;
        for (; w < end; ++w) *w = 0;
        return;
    }
    __builtin_memset(payload, 0, size);
}

// A live record on the list, its zeroed payload (or null) returned.
inline void* physics_pairstream_push_record(PairStream* stream, i32 list, i32 body_a, i32 body_b, b32 a_solved,
                                            b32 b_solved, u32 payload_size, u32 payload_align, u32 payload_type,
                                            PairStreamIter* out_iter) {
    QV_ASSERT(list >= 0 && list < stream->list_count);
    stream->pushed += 1;
    PairStreamList* l = &stream->lists[list];
    PairRecord* r = (PairRecord*)physics_pairstream_push_fixed(&l->pairs, sizeof(PairRecord), 8);
    r->body_a = body_a;
    r->body_b = body_b;
    r->payload = nullptr;
    r->payload_type = payload_type;
    r->colour = 0;
    r->kind = 0;
    r->flags = (u8)((a_solved ? PAIR_FLAG_A_SOLVED : 0) | (b_solved ? PAIR_FLAG_B_SOLVED : 0) | PAIR_FLAG_LIVE |
                    (payload_type == 0 ? PAIR_FLAG_UNTYPED : 0));
    physics_pairstream_note_task(l, stream->task);
    if (payload_size > 0) {
        const u32 align = payload_align ? payload_align : 1;
        r->payload = physics_pairstream_push_fixed(&l->payloads, payload_size, align);
        physics_pairstream_payload_zero(r->payload, payload_size, align);
    }
    if (out_iter) *out_iter = PairStreamIter{stream, list, r};
    return r->payload;
}

inline void* physics_pairstream_push_slots(PairStream* stream, const PairSlots* slots, b32 a_solved, b32 b_solved,
                                           u32 payload_size, u32 payload_align, u32 payload_type,
                                           PairStreamIter* out_iter) {
    i32 list = slots->list_a;
    if (slots->list_a != slots->list_b && b_solved) list = a_solved ? slots->island_list : slots->list_b;
    if (list == slots->island_list) stream->islands_dirty = 1;
    else stream->others_dirty = 1;
    return physics_pairstream_push_record(stream, list, slots->body_a, slots->body_b, a_solved, b_solved,
                                          payload_size, payload_align, payload_type, out_iter);
}
