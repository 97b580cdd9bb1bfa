/*
 * Keeps the constraint records of a physics step in numbered lists, merges what the lanes pushed
 * separately and walks the result. A push by bodies picks its list from the two buckets through
 * the index formulas and notes in a dirty flag whether an island list was used. Append moves a
 * lane's blocks into the step stream and sorts merged lists by task; partition then regroups the
 * island records so that records sharing a body end up in one list. Walks run a cursor over lists,
 * blocks and records, and the parallel walk takes the slots first, partitions if needed, then
 * takes the islands.
 */
#include "qv/src/engine/physics/physics_pairstream.h"

#include <string.h>

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// List-index formulas

i32 physics_pairstream_invalid_bucket(i32 cell_count) { return cell_count < 2 ? 1 : cell_count + 1; }
// With C = 4 there are 31 lists: 0..11 for the cells, 12..20 for straddling bodies, 21..28 for
// islands, 29 for the invalid bucket and 30 for scratch.
i32 physics_pairstream_list_count(i32 cell_count) { return cell_count == 1 ? 2 : 7 * cell_count + 3; }
// With one cell this is list 0, which ordinary records use too, so a comparison with the island
// list also matches there.
i32 physics_pairstream_first_island(i32 cell_count) { return cell_count == 1 ? 0 : 5 * cell_count + 1; }
// Meaningful only with more than one cell; the partition returns before asking for it when there
// is just one.
i32 physics_pairstream_scratch_list(i32 cell_count) { return 7 * cell_count + 2; }
i32 physics_pairstream_island_lists(i32 cell_count) { return cell_count == 1 ? 0 : 2 * cell_count; }
i32 physics_pairstream_invalid_list(i32 cell_count) { return cell_count == 1 ? 1 : 7 * cell_count + 1; }

// The straddling bucket C needs no case of its own, since 3 * C is already its first list. The
// invalid bucket does: with C = 4 it is bucket 5, and 3 * 5 = 15 would fall among the straddling
// lists.
i32 physics_pairstream_joint_list(i32 bucket, i32 cell_count) {
    return bucket == physics_pairstream_invalid_bucket(cell_count) ? physics_pairstream_invalid_list(cell_count)
                                                                    : 3 * bucket;
}

i32 physics_pairstream_contact_list(i32 bucket, i32 task, i32 cell_count) {
    if (cell_count == 1) return 0;
    return physics_pairstream_contact_list_of(bucket, task, cell_count);
}

// Tasks C + 1 .. 3C each have an island list: with C = 4, task 5 gives 20 + 5 - 5 + 1 = 21, the
// first one, and task 12 gives 28, the last. This equals the 4C + task used by
// physics_pairstream_slots, so the two must change together.
i32 physics_pairstream_contact_island(i32 task, i32 cell_count) {
    if (cell_count == 1) return 0;
    return 5 * cell_count + task - physics_pairstream_invalid_bucket(cell_count) + 1;
}

// How many consecutive lists a walk slot covers, starting at slot_first_list. The straddling slot
// C takes all of 3C .. 5C at once, because different lists there may hold the same body.
i32 physics_pairstream_slot_lists(i32 slot, i32 cell_count) {
    if (slot == physics_pairstream_invalid_bucket(cell_count) || cell_count == 1) return 1;
    return slot == cell_count ? 2 * cell_count + 1 : 3;
}

// One slot per cell, then the straddling slot C and the invalid slot C + 1; with one cell, just
// slots 0 and 1.
i32 physics_pairstream_slot_count(const PairStream* stream) {
    return stream->cell_count < 2 ? 2 : stream->cell_count + 2;
}

i32 physics_pairstream_island_count(const PairStream* stream) {
    return physics_pairstream_island_lists(stream->cell_count);
}

i32 physics_pairstream_straddle_slot(i32 cell_count) { return cell_count < 2 ? 0 : cell_count; }

// First list of a walk slot.
static i32 slot_first_list(i32 slot, i32 cell_count) {
    if (cell_count == 1) return slot;
    if (slot < cell_count) return 3 * slot;
    if (slot == cell_count) return 3 * cell_count;
    return physics_pairstream_invalid_list(cell_count);
}

// ---------------------------------------------------------------------------
// Life

static void list_init(PairStreamList* list, Allocator* allocator) {
    block_arena_init(&list->pairs, PAIRSTREAM_PAIR_BLOCK_BYTES, allocator);
    block_arena_init(&list->payloads, PAIRSTREAM_PAYLOAD_BLOCK_BYTES, allocator);
    block_arena_init(&list->tasks, PAIRSTREAM_TASK_BLOCK_BYTES, allocator);
}

static void list_release(PairStreamList* list) {
    block_arena_release(&list->pairs);
    block_arena_release(&list->payloads);
    block_arena_release(&list->tasks);
}

PairStream* physics_pairstream_init(PairStream* stream, i32 cell_count, Allocator* allocator) {
    QV_ASSERT(cell_count >= 1);
    // Clears the caller's fields as well, so joint_cache, wheels and the rest must be set after
    // init.
    memset(stream, 0, sizeof(*stream));
    stream->cell_count = cell_count;
    stream->allocator = allocator;
    stream->list_count = physics_pairstream_list_count(cell_count);
    stream->lists = (PairStreamList*)allocator->alloc(allocator->user, (u64)stream->list_count * sizeof(PairStreamList),
                                                      16, 1);
    for (i32 i = 0; i < stream->list_count; ++i) list_init(&stream->lists[i], allocator);
    return stream;
}

void physics_pairstream_release(PairStream* stream) {
    // A null table marks a stream already released, so a second release does nothing.
    if (!stream->lists) return;
    for (i32 i = 0; i < stream->list_count; ++i) list_release(&stream->lists[i]);
    // An allocator may have no free function; the table's memory is then left to the allocator.
    if (stream->allocator->free) stream->allocator->free(stream->allocator->user, stream->lists);
    stream->lists = nullptr;
    stream->list_count = 0;
}

void physics_pairstream_set_task(PairStream* stream, i32 task) { stream->task = task; }

// ---------------------------------------------------------------------------
// Pushing

// Appends a copy of record (and its task) to the list's pair arena.
static inline PairRecord* list_push_record(PairStreamList* list, const PairRecord* record, i32 task) {
    // The payload pointer is copied with the record, so after a partition a record may sit in one
    // island list while its payload stays in the arena of the list it was first pushed to.
    PairRecord* r = (PairRecord*)physics_pairstream_push_fixed(&list->pairs, sizeof(PairRecord), 8);
    *r = *record;
    physics_pairstream_note_task(list, task);
    return r;
}

// The task number of each of the list's records, in order (tasks has room for them all).
static void list_expand_tasks(const PairStreamList* list, i32* tasks) {
    i32 k = 0;
    for (i32 b = 0; b < list->tasks.count; ++b) {
        const BlockArenaBlock* blk = &list->tasks.blocks[b];
        const PairTaskRun* run = (const PairTaskRun*)blk->data;
        const i32 m = blk->used / (i32)sizeof(PairTaskRun);
        for (i32 i = 0; i < m; ++i)
            for (i32 j = 0; j < run[i].count; ++j) tasks[k++] = run[i].task;
    }
}

// Rewrites the list's runs from the task numbers of its n records, which hold no more runs than
// the list had: the runs refill its blocks from the first.
static void list_write_runs(PairStreamList* list, const i32* tasks, i32 n) {
    BlockArena* runs = &list->tasks;
    // Blocks that the new runs don't reach stay in the arena with used = 0, and readers pass over
    // them because they hold zero runs.
    for (i32 b = 0; b < runs->count; ++b) runs->blocks[b].used = 0;
    i32 b = 0;
    for (i32 i = 0; i < n;) {
        // Sorted tasks merge into fewer or equally many runs: 2,2,1,1,2 took three runs and
        // 1,1,2,2,2 takes two, so the existing blocks have room.
        i32 j = i + 1;
        while (j < n && tasks[j] == tasks[i]) ++j;
        while (runs->blocks[b].used + (i32)sizeof(PairTaskRun) > runs->blocks[b].size) ++b;
        QV_ASSERT(b < runs->count);
        BlockArenaBlock* blk = &runs->blocks[b];
        *(PairTaskRun*)(blk->data + blk->used) = PairTaskRun{tasks[i], j - i};
        blk->used += (i32)sizeof(PairTaskRun);
        i = j;
    }
}

void* physics_pairstream_push(PairStream* stream, i32 list, i32 body_a, i32 body_b, b32 a_solved, b32 b_solved,
                              u32 payload_size, u32 payload_align, u32 payload_type, PairStreamIter* out_iter) {
    return physics_pairstream_push_record(stream, list, body_a, body_b, a_solved, b_solved, payload_size, payload_align,
                                          payload_type, out_iter);
}

void* physics_pairstream_push_bodies(PairStream* stream, i32 body_a, i32 bucket_a, b32 a_solved, i32 body_b,
                                     i32 bucket_b, b32 b_solved, u32 payload_size, u32 payload_align,
                                     u32 payload_type, PairStreamIter* out_iter) {
    const i32 c = stream->cell_count;
    const i32 island = physics_pairstream_first_island(c);
    i32 list;
    // With C = 4, a in bucket 1 and b in bucket 3: both solved goes to island list 21, only b
    // solved to list 9, and b not solved to list 3. The record thus goes to the list of the body
    // that gets written, and to an island only when both do.
    if (bucket_a != bucket_b && b_solved) list = a_solved ? island : physics_pairstream_joint_list(bucket_b, c);
    else list = physics_pairstream_joint_list(bucket_a, c);
    // With one cell a push to list 0 raises islands_dirty too; the partition then merely clears
    // it.
    if (list == island) stream->islands_dirty = 1;
    else stream->others_dirty = 1;
    return physics_pairstream_push_record(stream, list, body_a, body_b, a_solved, b_solved, payload_size, payload_align,
                                          payload_type, out_iter);
}

// Works out the candidate lists once, so that physics_pairstream_push_slots can choose among them
// by the solved flags with the same rule as physics_pairstream_push_bodies.
PairSlots* physics_pairstream_joint_slots(PairSlots* out, i32 body_a, i32 bucket_a, i32 body_b, i32 bucket_b,
                                          i32 cell_count) {
    out->body_a = body_a;
    out->body_b = body_b;
    out->list_a = physics_pairstream_joint_list(bucket_a, cell_count);
    out->list_b = physics_pairstream_joint_list(bucket_b, cell_count);
    out->island_list = physics_pairstream_first_island(cell_count);
    out->cell_count = cell_count;
    return out;
}

// The record is not changed, so the caller has to keep the returned pointer, for instance inside
// the payload.
void* physics_pairstream_iter_alloc(PairStreamIter* iter, u32 size, u32 align) {
    if (size == 0) return nullptr;
    return block_arena_push(&iter->stream->lists[iter->list].payloads, size, align ? align : 1);
}

void* physics_pairstream_iter_alloc_array(PairStreamIter* iter, u32 size, u32 align, u32 count, b32 zero) {
    if (size == 0 || count == 0) return nullptr;
    // The product is taken in 64 bits because 65536 * 65536 would wrap to 0 in 32; the limit below
    // matches the signed 32-bit sizes of the blocks.
    const u64 bytes = (u64)size * count;
    QV_ASSERT(bytes <= 0x7FFFFFFF);
    void* p = block_arena_push(&iter->stream->lists[iter->list].payloads, (u32)bytes, align ? align : 1);
    if (zero) memset(p, 0, bytes);
    return p;
}

i32 physics_pairstream_list_records(const BlockArena* pairs) {
    i32 n = 0;
    // Records are 24 bytes with 8-byte alignment, so they lie in a block without gaps and the
    // division is exact: a full 3072-byte block gives 128.
    for (i32 b = 0; b < pairs->count; ++b) n += pairs->blocks[b].used / (i32)sizeof(PairRecord);
    return n;
}

// ---------------------------------------------------------------------------
// Walking

void physics_pairstream_cursor_init(PairStreamCursor* cursor, PairStream* stream, i32 first_list, i32 list_count) {
    cursor->stream = stream;
    cursor->list = first_list;
    cursor->list_end = first_list + list_count;
    cursor->block = 0;
    // One before the first record, so that the first call of next steps onto record 0.
    cursor->record = -1;
    cursor->iter = PairStreamIter{stream, first_list, nullptr};
}

// Moves one record on, passing over empty blocks and empty lists. The iterator points at the
// record in place, so a callback's writes change the stream itself.
i32 physics_pairstream_cursor_next(PairStreamCursor* cursor) {
    PairStream* s = cursor->stream;
    while (cursor->list < cursor->list_end) {
        const BlockArena* pairs = &s->lists[cursor->list].pairs;
        while (cursor->block < pairs->count) {
            const BlockArenaBlock* b = &pairs->blocks[cursor->block];
            const i32 n = b->used / (i32)sizeof(PairRecord);
            if (cursor->record + 1 < n) {
                cursor->record += 1;
                cursor->iter = PairStreamIter{s, cursor->list, (PairRecord*)b->data + cursor->record};
                return 1;
            }
            cursor->block += 1;
            cursor->record = -1;
        }
        cursor->list += 1;
        cursor->block = 0;
        cursor->record = -1;
    }
    return 0;
}

void physics_pairstream_for_each(PairStream* stream, i32 first_list, i32 list_count, PairStreamFn fn, void* user) {
    PairStreamCursor c;
    physics_pairstream_cursor_init(&c, stream, first_list, list_count);
    while (physics_pairstream_cursor_next(&c)) {
        // The cursor also returns records without the live flag; they are filtered out here, so
        // direct users of the cursor must test the flag themselves.
        if (c.iter.record->flags & PAIR_FLAG_LIVE) fn(&c.iter, user);
    }
}

void physics_pairstream_for_each_slot(PairStream* stream, i32 slot, PairStreamFn fn, void* user) {
    const i32 c = stream->cell_count;
    physics_pairstream_for_each(stream, slot_first_list(slot, c), physics_pairstream_slot_lists(slot, c), fn, user);
}

void physics_pairstream_for_each_island(PairStream* stream, i32 island, PairStreamFn fn, void* user) {
    const i32 first = stream->cell_count == 1 ? 0 : 5 * stream->cell_count + 1;
    physics_pairstream_for_each(stream, first + island, 1, fn, user);
}

// Includes the scratch list, which the partition leaves without records, and walks the island
// lists as they stand, without regrouping them.
void physics_pairstream_for_each_all(PairStream* stream, PairStreamFn fn, void* user) {
    physics_pairstream_for_each(stream, 0, stream->list_count, fn, user);
}

void physics_pairstream_for_each_parallel(PairStream* stream, PairStreamFn fn, void* user) {
    ThreadContext* ctx = tctx_get();
    if (stream->cell_count <= 1) {
        // With one cell there are no islands to separate the work, so lane 0 walks everything
        // while the others wait at the barrier.
        if (ctx->lane == 0) physics_pairstream_for_each_all(stream, fn, user);
        lane_sync(ctx, __FILE__, __LINE__);
        return;
    }
    const LaneRange slots = lane_range((u32)physics_pairstream_slot_count(stream), __FILE__, __LINE__);
    for (u32 s = slots.min; s < slots.max; ++s) physics_pairstream_for_each_slot(stream, (i32)s, fn, user);
    // All slot walks must end here: an island record joins bodies whose own records lie in
    // different slots, and the partition is about to move records.
    lane_sync(ctx, __FILE__, __LINE__);
    if (ctx->lane == 0 && stream->islands_dirty) physics_pairstream_partition(stream);
    // Keeps the other lanes from reading island lists while lane 0 is still refilling them.
    lane_sync(ctx, __FILE__, __LINE__);
    const LaneRange islands = lane_range((u32)physics_pairstream_island_count(stream), __FILE__, __LINE__);
    for (u32 i = islands.min; i < islands.max; ++i) physics_pairstream_for_each_island(stream, (i32)i, fn, user);
    lane_sync(ctx, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Append

// Reorders the list's records (and tasks) by task number, stably, through a counting sort in
// lane scratch memory. Records move; payloads stay.
static void list_order_by_task(PairStreamList* list) {
    const i32 n = physics_pairstream_list_records(&list->pairs);
    if (n < 2) return;
    i32 lo = 0x7FFFFFFF, hi = -0x7FFFFFFF - 1;
    b32 ordered = 1;
    i32 prev = -0x7FFFFFFF - 1;
    // Looking at runs is enough to tell whether the list is ordered, as a run holds a single task.
    // A list already in order returns without taking scratch memory.
    for (i32 b = 0; b < list->tasks.count; ++b) {
        const BlockArenaBlock* blk = &list->tasks.blocks[b];
        const PairTaskRun* run = (const PairTaskRun*)blk->data;
        for (i32 i = 0; i < blk->used / (i32)sizeof(PairTaskRun); ++i) {
            const i32 t = run[i].task;
            if (t < prev) ordered = 0;
            prev = t;
            lo = t < lo ? t : lo;
            hi = t > hi ? t : hi;
        }
    }
    if (ordered) return;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* al = &scratch.allocator;
    // Computed in 64 bits, since hi - lo can overflow an i32. The starts table grows with this
    // spread of task numbers, not with the number of records.
    const i64 range = (i64)hi - lo + 1;
    PairRecord* recs = (PairRecord*)al->alloc(al->user, (u64)n * sizeof(PairRecord), 16, 0);
    i32* tasks = (i32*)al->alloc(al->user, (u64)n * sizeof(i32), 16, 0);
    i32* starts = (i32*)al->alloc(al->user, (u64)(range + 1) * sizeof(i32), 16, 1);
    i32 k = 0;
    for (i32 b = 0; b < list->pairs.count; ++b) {
        const i32 m = list->pairs.blocks[b].used / (i32)sizeof(PairRecord);
        memcpy(recs + k, list->pairs.blocks[b].data, (u64)m * sizeof(PairRecord));
        k += m;
    }
    list_expand_tasks(list, tasks);
    // Counts go one place up so that the running sum leaves in starts[t - lo] the first position
    // of task t. Tasks 5,3,5,3 give lo = 3 and counts 0,2,0,2, summed to 0,2,2,4: task 3 starts at
    // 0 and task 5 at 2.
    for (i32 i = 0; i < n; ++i) starts[tasks[i] - lo + 1] += 1;
    for (i64 i = 1; i <= range; ++i) starts[i] += starts[i - 1];
    PairRecord* sorted = (PairRecord*)al->alloc(al->user, (u64)n * sizeof(PairRecord), 16, 0);
    i32* sorted_tasks = (i32*)al->alloc(al->user, (u64)n * sizeof(i32), 16, 0);
    for (i32 i = 0; i < n; ++i) {
        // Going through the records in their old order and advancing the start each time keeps
        // push order within a task.
        const i32 at = starts[tasks[i] - lo]++;
        sorted[at] = recs[i];
        sorted_tasks[at] = tasks[i];
    }
    // Back over the same record slots, block by block.
    k = 0;
    // Each block gets back as many records as it held, so used stays correct. A PairRecord pointer
    // kept from before the sort may now name a different record.
    for (i32 b = 0; b < list->pairs.count; ++b) {
        const i32 m = list->pairs.blocks[b].used / (i32)sizeof(PairRecord);
        memcpy(list->pairs.blocks[b].data, sorted + k, (u64)m * sizeof(PairRecord));
        k += m;
    }
    list_write_runs(list, sorted_tasks, n);
    tctx_temp_end(&scratch.temp);
}

// Moves blocks instead of copying records, so payload pointers stay valid and the lane stream
// gives up what it held.
void physics_pairstream_append(PairStream* stream, PairStream* lane_stream) {
    QV_ASSERT(stream->cell_count == lane_stream->cell_count);
    for (i32 i = 0; i < stream->list_count; ++i) {
        PairStreamList* dst = &stream->lists[i];
        PairStreamList* src = &lane_stream->lists[i];
        if (src->pairs.count == 0 && src->payloads.count == 0) continue;
        // Sorting is needed only where two streams' records meet; a list that had no pair blocks
        // keeps the lane's own push order.
        const b32 had = dst->pairs.count > 0;
        block_arena_take_blocks(&dst->pairs, &src->pairs);
        block_arena_take_blocks(&dst->payloads, &src->payloads);
        block_arena_take_blocks(&dst->tasks, &src->tasks);
        if (had) list_order_by_task(dst);
    }
    stream->pushed += lane_stream->pushed;
    lane_stream->pushed = 0;
    // The flags are merged so that an island push made on a lane still triggers the partition of
    // the step stream.
    stream->islands_dirty |= lane_stream->islands_dirty;
    stream->others_dirty |= lane_stream->others_dirty;
    lane_stream->islands_dirty = 0;
    lane_stream->others_dirty = 0;
}

// ---------------------------------------------------------------------------
// Partition

i32 physics_union_find_compress(i32 start, i32* parent, i32* path) {
    // With parent 3 -> 2 -> 0, a start at 3 records the path 3, 2, 0 and then points all three at
    // 0. The walk ends because a root is its own parent.
    i32 n = 0;
    i32 s = start;
    for (;;) {
        path[n++] = s;
        if (parent[s] == s) break;
        s = parent[s];
    }
    for (i32 i = 0; i < n; ++i) parent[path[i]] = s;
    return s;
}

// Gathers all island records, joins those that share a body into components and deals whole
// components back to the island lists. It starts afresh from whatever the lists hold, so it can
// run again after further pushes. Record pointers and iterators into the island lists are invalid
// afterwards.
void physics_pairstream_partition(PairStream* stream) {
    const i32 c = stream->cell_count;
    if (c <= 1) {
        stream->islands_dirty = 0;
        return;
    }
    const i32 first = 5 * c + 1;
    const i32 islands = 2 * c;
    PairStreamList* scratch_list = &stream->lists[physics_pairstream_scratch_list(c)];
    block_arena_release(&scratch_list->pairs);
    block_arena_release(&scratch_list->tasks);
    block_arena_init(&scratch_list->pairs, PAIRSTREAM_PAIR_BLOCK_BYTES, stream->allocator);
    block_arena_init(&scratch_list->tasks, PAIRSTREAM_TASK_BLOCK_BYTES, stream->allocator);
    for (i32 i = 0; i < islands; ++i) {
        // Only pairs and tasks are taken; the payload arenas stay with their lists, which keeps
        // every record's payload pointer valid.
        block_arena_take_blocks(&scratch_list->pairs, &stream->lists[first + i].pairs);
        block_arena_take_blocks(&scratch_list->tasks, &stream->lists[first + i].tasks);
    }
    const i32 n = physics_pairstream_list_records(&scratch_list->pairs);
    if (n == 0) {
        stream->islands_dirty = 0;
        return;
    }

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* al = &scratch.allocator;
    // Records and tasks in walk order.
    PairRecord* recs = (PairRecord*)al->alloc(al->user, (u64)n * sizeof(PairRecord), 16, 0);
    i32* tasks = (i32*)al->alloc(al->user, (u64)n * sizeof(i32), 16, 0);
    i32 k = 0;
    for (i32 b = 0; b < scratch_list->pairs.count; ++b) {
        const i32 m = scratch_list->pairs.blocks[b].used / (i32)sizeof(PairRecord);
        memcpy(recs + k, scratch_list->pairs.blocks[b].data, (u64)m * sizeof(PairRecord));
        k += m;
    }
    list_expand_tasks(scratch_list, tasks);
    // Starting at 0 gives body_set at least one entry, and a body_b of -1 never lowers it.
    i32 max_body = 0;
    for (i32 i = 0; i < n; ++i) {
        max_body = recs[i].body_a > max_body ? recs[i].body_a : max_body;
        max_body = recs[i].body_b > max_body ? recs[i].body_b : max_body;
    }
    i32* body_set = (i32*)al->alloc(al->user, (u64)(max_body + 1) * sizeof(i32), 16, 0);
    for (i32 i = 0; i <= max_body; ++i) body_set[i] = -1;
    // One entry per record is enough, because a record opens at most one new set.
    i32* parent = (i32*)al->alloc(al->user, (u64)n * sizeof(i32), 16, 0);
    i32* path = (i32*)al->alloc(al->user, (u64)(n + 1) * sizeof(i32), 16, 0);

    i32 sets = 0;
    for (i32 i = 0; i < n; ++i) {
        const i32 a = recs[i].body_a;
        const i32 b = recs[i].body_b;
        const i32 sa = a >= 0 ? body_set[a] : -1;
        const i32 sb = b >= 0 ? body_set[b] : -1;
        // A negative body counts as having no set and is never entered in body_set, so records do
        // not become connected merely by sharing the world.
        if (sa < 0 && sb < 0) {
            parent[sets] = sets;
            if (a >= 0) body_set[a] = sets;
            if (b >= 0) body_set[b] = sets;
            sets += 1;
        } else if (sa < 0) {
            if (a >= 0) body_set[a] = sb;
        } else if (sb < 0) {
            if (b >= 0) body_set[b] = sa;
        } else {
            const i32 ra = physics_union_find_compress(sa, parent, path);
            const i32 rb = physics_union_find_compress(sb, parent, path);
            if (ra != rb) {
                // The larger root is hung under the smaller one, so a parent is never larger than
                // its set; the flattening pass below depends on this.
                if (ra < rb) {
                    parent[rb] = ra;
                    body_set[b] = ra;
                } else {
                    parent[ra] = rb;
                    body_set[a] = rb;
                }
            }
        }
    }

    // Flatten (a set's parent is never larger than the set) and number the roots in order.
    i32* component = (i32*)al->alloc(al->user, (u64)(sets > 0 ? sets : 1) * sizeof(i32), 16, 0);
    i32 comps = 0;
    for (i32 s = 0; s < sets; ++s) {
        // Sets are visited in ascending order, so the parent, being smaller, already points at its
        // root and one extra step is enough: parents 0,0,1 become 0,0,0.
        if (parent[s] == s) component[s] = comps++;
        else parent[s] = parent[parent[s]];
    }
    for (i32 s = 0; s < sets; ++s) component[s] = component[parent[s]];

    i32* bin = (i32*)al->alloc(al->user, (u64)(comps > 0 ? comps : 1) * sizeof(i32), 16, 0);
    if (comps <= islands) {
        for (i32 i = 0; i < comps; ++i) bin[i] = i;
    } else {
        i32* counts = (i32*)al->alloc(al->user, (u64)comps * sizeof(i32), 16, 1);
        // body_a indexes body_set without a check, so a record on an island list must have a
        // body_a of 0 or more; body_b may be -1.
        for (i32 i = 0; i < n; ++i) counts[component[body_set[recs[i].body_a]]] += 1;
        i32* order = (i32*)al->alloc(al->user, (u64)comps * sizeof(i32), 16, 0);
        for (i32 i = 0; i < comps; ++i) order[i] = i;
        physics_heap_sort_desc(order, comps, counts);
        i32* load = (i32*)al->alloc(al->user, (u64)islands * sizeof(i32), 16, 1);
        for (i32 i = 0; i < comps; ++i) {
            i32 best = 0;
            // Greedy balancing, largest component first into the least loaded list, with ties
            // going to the lowest list. Counts 9,7,5,4,3,2 over 4 lists end as loads 9,7,7,7: the
            // 3 joins the 4, and the 2 joins the 5.
            for (i32 j = 1; j < islands; ++j) best = load[j] < load[best] ? j : best;
            bin[order[i]] = best;
            load[best] += counts[order[i]];
        }
    }
    for (i32 i = 0; i < n; ++i) {
        const i32 island = bin[component[body_set[recs[i].body_a]]];
        // Refilling in walk order keeps the relative order of records in the same list. The copy
        // has to be made before the scratch memory ends below, and it leaves stream->pushed alone
        // because nothing new was added.
        list_push_record(&stream->lists[first + island], &recs[i], tasks[i]);
    }
    tctx_temp_end(&scratch.temp);
    block_arena_release(&scratch_list->pairs);
    block_arena_release(&scratch_list->tasks);
    block_arena_init(&scratch_list->pairs, PAIRSTREAM_PAIR_BLOCK_BYTES, stream->allocator);
    block_arena_init(&scratch_list->tasks, PAIRSTREAM_TASK_BLOCK_BYTES, stream->allocator);
    stream->islands_dirty = 0;
}
