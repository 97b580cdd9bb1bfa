// Block set and spawn: many entities set or created in one go. Spawn blocks queued while
// deferred are placed by the main lane and filled by every lane between two barriers.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Set blocks

void ecs_set_block(EcsWorld* w, const EcsSetBlock* block) {
    // Deferred, the entity list and each column's data are copied into the lane's command buffer,
    // so the caller may reuse its memory at once. Otherwise the block is applied straight from the
    // caller's memory. Zero entities or zero columns record nothing.
    if (!block->entity_count || !block->column_count) return;
    u32 ncol = block->column_count;
    if (w->deferred) {
        Allocator* a = ecs_cmd_allocator(w);
        for (u32 j = 0; j < ncol; ++j) {
            QV_ASSERT_MSG(ecs_component_info(w, block->columns[j].component), ECS_MSG_SET_BLOCK_COLUMN, j);
        }
        EcsSetBlockCopy* copy = (EcsSetBlockCopy*)a->alloc(a->user, sizeof(EcsSetBlockCopy), 16, 1);
        copy->entity_count = block->entity_count;
        copy->column_count = ncol;
        copy->entities = (u64*)a->alloc(a->user, sizeof(u64) * block->entity_count, 16, 0);
        memcpy(copy->entities, block->entities, sizeof(u64) * block->entity_count);
        copy->components = (u64*)a->alloc(a->user, sizeof(u64) * ncol, 16, 0);
        copy->datas = (void**)a->alloc(a->user, sizeof(void*) * ncol, 16, 1);
        for (u32 j = 0; j < ncol; ++j) {
            copy->components[j] = block->columns[j].component;
            u64 bytes = (u64)ecs_component_size(w, block->columns[j].component) * block->entity_count;
            // The pointer array is allocated zeroed, so a column without data, or of size 0, stays
            // null. ecs_set_block_apply then adds the component without writing a value.
            if (!block->columns[j].data || !bytes) continue;
            copy->datas[j] = a->alloc(a->user, bytes, 16, 0);
            memcpy(copy->datas[j], block->columns[j].data, bytes);
        }
        // Appended without an index entry, so ecs_cmd_index_find does not see what a pending block
        // will set.
        EcsCmd cmd = {ECS_CMD_SET_BLOCK, 0, 0, copy, 0};
        ecs_cmd_append(&w->lanes[ecs_lane_index(w)], &cmd);
        return;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u64* ids = (u64*)s.allocator.alloc(s.allocator.user, sizeof(u64) * ncol, 16, 0);
    const void** datas = (const void**)s.allocator.alloc(s.allocator.user, sizeof(void*) * ncol, 16, 0);
    for (u32 j = 0; j < ncol; ++j) {
        ids[j] = block->columns[j].component;
        datas[j] = block->columns[j].data;
    }
    ecs_set_block_apply(w, block->entities, block->entity_count, ids, datas, ncol, nullptr);
    tctx_temp_end(&s.temp);
}

// Works in two passes: the first groups the entities by current table before anything moves, the
// second turns each one into a run of ncol sets. A flush passes the plan whose groups
// ecs_cmd_plan_build already counted. With a null plan, or one left without groups below the
// threshold, a local plan is filled and counted here.
void ecs_set_block_apply(EcsWorld* w, const u64* entities, u32 count, const u64* components,
                         const void* const* datas, u32 ncol, EcsCmdPlan* plan) {
    if (!count || !ncol) return;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    Allocator* a = &s.allocator;
    u32* sizes = (u32*)a->alloc(a->user, sizeof(u32) * ncol, 16, 0);
    for (u32 j = 0; j < ncol; ++j) sizes[j] = ecs_component_size(w, components[j]);
    EcsCmdPlan local;
    b32 own = !plan || !plan->groups;
    if (own) {
        local = EcsCmdPlan{};
        local.groups = (EcsCmdGroup*)a->alloc(a->user, sizeof(EcsCmdGroup) * ECS_CMD_PLAN_GROUPS, 16, 1);
        plan = &local;
    }
    u32* groups = (u32*)a->alloc(a->user, sizeof(u32) * count, 16, 0);
    EcsTable* previous_table = nullptr;
    u32 g = ECS_CMD_NONE;
    for (u32 i = 0; i < count; ++i) {
        groups[i] = ECS_CMD_NONE;
        if (!ecs_is_alive(w, entities[i])) continue;
        EcsTable* table = ecs_entity_table_or_root(w, entities[i]);
        if (table != previous_table) {
            g = ecs_cmd_plan_find_group(plan, g, table, nullptr, components, ncol, own);
            previous_table = table;
        }
        groups[i] = g;
        if (own && g != ECS_CMD_NONE) plan->groups[g].entities++;
    }
    EcsCmd* cmds = (EcsCmd*)a->alloc(a->user, sizeof(EcsCmd) * ncol, 16, 1);
    for (u32 i = 0; i < count; ++i) {
        if (!ecs_is_alive(w, entities[i])) continue;
        for (u32 j = 0; j < ncol; ++j) {
            const u8* data = (const u8*)datas[j];
            // Column data is packed by entity: at size 12, entity 3 reads from byte 36. The
            // payload only points into that data, which is enough because the run is applied in
            // this same iteration.
            cmds[j] = EcsCmd{ECS_CMD_SET, entities[i], components[j],
                             data && sizes[j] ? (void*)(data + (u64)i * sizes[j]) : nullptr, sizes[j]};
        }
        i32 hint = 0;
        // Only the first live entity of a group passes the group's count as growth hint: with 1000
        // live entities in one table, the first run gets 1000 and the other 999 get 0.
        if (groups[i] != ECS_CMD_NONE && !plan->groups[groups[i]].used) {
            hint = plan->groups[groups[i]].entities;
            plan->groups[groups[i]].used = 1;
        }
        ecs_cmd_apply_run(w, cmds, ncol, hint);
    }
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Spawn blocks

u32 ecs_spawn_reserve_dense(EcsWorld* w, u64 first_index, u32 n) {
    // Requests the index pages of the new ids first, 1024 ids to a page: first_index 1000 with n
    // 100 covers pages 0 and 1. n must be at least 1, which ecs_spawn_block ensures.
    EcsEntityIndex* ix = &w->index;
    for (u64 p = first_index >> 10; p <= (first_index + n - 1) >> 10; ++p) ecs_entity_index_page(ix, (u32)(p << 10));
    ecs_entity_index_reserve_ids(ix, ix->id_count + (i32)n);
    u32 d = (u32)(ix->alive_end + w->spawn_reserved);
    // The dead ids after d move up by n and keep working for recycling.
    for (i32 pos = ix->id_count - 1; pos >= (i32)d; --pos) {
        // Walks down from the last id because source and target overlap; going up would overwrite
        // ids not yet moved. With d 15, id_count 20 and n 4, positions 19 to 15 move to 23 to 19.
        u64 id = ix->ids[pos];
        ix->ids[pos + (i32)n] = id;
        ecs_entity_index_slot(ix, ecs_entity_index_of(id))->dense = pos + (i32)n;
    }
    // Counting the reservation here makes the next block start behind this one, although alive_end
    // stays put until ecs_spawn_commit.
    w->spawn_reserved += (i32)n;
    ix->id_count += (i32)n;
    return d;
}

// Changes shared state (table lookup, dense range, row range), so a flush runs it on lane 0 alone,
// before any lane fills. Without columns the record's table stays null and the entities get ids
// but no row.
void ecs_spawn_block_apply(EcsWorld* w, EcsSpawnRecord* r, Allocator* a) {
    if (r->column_count) {
        u64* ids = (u64*)a->alloc(a->user, sizeof(u64) * r->column_count, 16, 0);
        for (u32 j = 0; j < r->column_count; ++j) {
            u64 id = r->columns[j].component;
            QV_ASSERT_MSG(ecs_component_info(w, id), ECS_MSG_SPAWN_BLOCK_COLUMN, j);
            // Insertion sort, so that the type lists its ids in ascending order whatever order the
            // caller used: components 9, 4 become 4, 9. r->columns keeps the caller's order, hence
            // the column map below.
            u32 k = j;
            while (k > 0 && ids[k - 1] > id) {
                ids[k] = ids[k - 1];
                --k;
            }
            ids[k] = id;
        }
        EcsType type = {ids, (i32)r->column_count};
        r->table = ecs_table_find_or_create(w, &type);
        r->column_map = (i16*)a->alloc(a->user, sizeof(i16) * r->column_count, 16, 0);
        for (u32 j = 0; j < r->column_count; ++j) {
            r->column_map[j] = (i16)ecs_table_column_index(r->table, r->columns[j].component);
        }
    }
    r->dense_start = ecs_spawn_reserve_dense(w, r->first, r->count);
    r->first_row = r->table ? ecs_table_reserve_rows(w, r->table, r->count) : 0;
}

// Touches only the ids and slots of [start, end), so lanes with separate shares can run it
// together without a lock.
void ecs_spawn_place_ids(EcsEntityIndex* ix, u32 dense, u64 first_index, EcsTable* table, u32 first_row, u32 start,
                         u32 end) {
    for (u32 i = start; i < end; ++i) {
        u64 id = first_index + i;
        ix->ids[dense + i] = id;
        EcsEntitySlot* s = ecs_entity_index_slot(ix, (u32)id);
        s->table = table;
        s->row = table ? first_row + i : 0;
        s->dense = (i32)(dense + i);
    }
}

void ecs_table_fill_entities(EcsTable* t, u32 first_row, u64 first_index, u32 start, u32 end) {
    u64* out = t->entities + first_row;
    u32 i = start;
    // Full batches of 16, then the rest one by one: 40 entities from 0 make two batches and a tail
    // of 8.
    for (; i + 16 <= end; i += 16) {
        for (u32 k = 0; k < 16; ++k) out[i + k] = first_index + i + k;
    }
    for (; i < end; ++i) out[i] = first_index + i;
}

// The source is indexed from the block's first entity, the target from first_row, so both are
// advanced by start.
void ecs_table_fill_column(EcsTable* t, i32 column, u32 first_row, const void* source, u32 start, u32 end) {
    u32 size = t->columns[column].info->size;
    memcpy(ecs_table_element(t, first_row + start, column), (const u8*)source + (u64)start * size,
           (u64)(end - start) * size);
}

void ecs_spawn_block_fill(EcsWorld* w, const EcsSpawnRecord* r, u32 start, u32 end) {
    if (start >= end) return;
    ecs_spawn_place_ids(&w->index, r->dense_start, r->first, r->table, r->first_row, start, end);
    EcsTable* t = r->table;
    if (!t) return;
    ecs_table_fill_entities(t, r->first_row, r->first, start, end);
    for (u32 j = 0; j < r->column_count; ++j) {
        i32 col = r->column_map[j];
        // A negative index means the table stores no column for this component, so there is
        // nothing to write.
        if (col < 0) continue;
        const EcsSpawnColumn* c = &r->columns[j];
        u8* dst = (u8*)ecs_table_element(t, r->first_row + start, col);
        u32 size = t->columns[col].info->size;
        if (c->fill) {
            // A fill callback takes precedence over broadcast, and broadcast over a plain copy.
            // dst already points at entity start, while c->data is passed unshifted. During a
            // flush several lanes may call it at once with different ranges.
            c->fill(c->user, dst, c->data, start, end - start, r->first);
        } else if (c->broadcast) {
            for (u32 i = start; i < end; ++i, dst += size) memcpy(dst, c->data, size);
        } else {
            ecs_table_fill_column(t, col, r->first_row, c->data, start, end);
        }
    }
}

// Turns reserved rows into live ones. A second call for the same table returns at once, so several
// blocks may share a table and its version still rises once.
void ecs_table_commit_reserved(EcsTable* t) {
    if (!t->reserved) return;
    t->rows += t->reserved;
    t->reserved = 0;
    t->versions[0]++;
}

// Makes the reserved dense range alive in one step; it must follow the fill, because until then
// the range holds ids not yet written.
u32 ecs_spawn_commit(EcsWorld* w) {
    u32 n = (u32)w->spawn_reserved;
    w->index.alive_end += w->spawn_reserved;
    w->spawn_reserved = 0;
    return n;
}

u64 ecs_spawn_block(EcsWorld* w, const EcsSpawnBlock* block) {
    u64 first = block->first;
    if (!block->count) return first;
    // A first of 0 asks for fresh ids, taken atomically so that lanes can spawn together: with
    // max_index 100 and count 50 the block gets 101 to 150. The ids are known to the caller before
    // the flush creates the entities.
    if (!first) first = atomic_fetch_add(&w->index.max_index, (u64)block->count) + 1;
    if (w->deferred) {
        EcsLaneState* lane = &w->lanes[ecs_lane_index(w)];
        Allocator* a = &lane->cmd_buffer_allocator;
        u32 ncol = block->column_count;
        // Only the column descriptions are copied. The data they point to is read at the flush and
        // must stay valid until then.
        EcsSpawnColumn* columns = (EcsSpawnColumn*)a->alloc(a->user, sizeof(EcsSpawnColumn) * (ncol ? ncol : 1), 16, 1);
        if (ncol) memcpy(columns, block->columns, sizeof(EcsSpawnColumn) * ncol);
        // Growing may move the records, so pointers to them are taken only at the flush, when
        // recording has ended.
        lane->spawns = (EcsSpawnRecord*)array_grow(lane->spawns, &lane->spawn_capacity, lane->spawn_count + 1,
                                                   sizeof(EcsSpawnRecord), lane->spawn_limit, lane->spawn_allocator, 0);
        QV_ASSERT_MSG(lane->spawn_count < lane->spawn_capacity, "ecs_spawn_block: spawn list past spawn_limit %",
                      lane->spawn_limit);
        EcsSpawnRecord* r = &lane->spawns[lane->spawn_count++];
        *r = EcsSpawnRecord{};
        r->first = first;
        r->count = block->count;
        r->columns = columns;
        r->column_count = ncol;
        r->order = lane->cmd_order;
        atomic_add_fetch(&w->spawn_pending, 1u);
        return first;
    }
    // The immediate path goes through the same steps as a flush, with the whole block as a single
    // share.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsSpawnRecord r = {};
    r.first = first;
    r.count = block->count;
    r.columns = block->columns;
    r.column_count = block->column_count;
    ecs_spawn_block_apply(w, &r, &s.allocator);
    ecs_spawn_block_fill(w, &r, 0, r.count);
    ecs_spawn_commit(w);
    if (r.table) ecs_table_commit_reserved(r.table);
    tctx_temp_end(&s.temp);
    return first;
}

// Rows per lane of the spawn fill's job (bench_ecs, a million rows of two columns, 1 lane against
// 16): the fill copies tens of bytes a row, so a lane's share must be far larger than a wake.
#define ECS_SPAWN_MIN_ROWS_PER_LANE 65536u

// Every lane of the fill's job: its share of every block.
static void spawn_fill_job(void* user) {
    // Each lane walks the same list in the same order and takes its own part of each block, so the
    // parts do not overlap.
    EcsWorld* w = (EcsWorld*)user;
    for (u32 i = 0; i < w->spawn_list_count; ++i) {
        const EcsSpawnRecord* r = w->spawn_list[i];
        LaneRange share = lane_range(r->count, __FILE__, (u32)__LINE__);
        ecs_spawn_block_fill(w, r, share.min, share.max);
    }
}

// Every lane of the scope must call this, since the lanes meet at the barriers inside. They must
// also agree on spawn_pending: a lane leaving early would keep the others waiting. Lane 0 returns
// the number of blocks, the other lanes 0.
u32 ecs_apply_spawn_blocks(EcsWorld* w) {
    if (!atomic_load_acquire(&w->spawn_pending)) return 0;
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "ecs_apply_spawn_blocks: the calling thread is not a lane");
    if (ctx->lane == 0) {
        Allocator* a = &w->lanes[0].cmd_buffer_allocator;
        u32 n = 0;
        for (i32 l = 0; l < w->lane_count; ++l) n += w->lanes[l].spawn_count;
        EcsSpawnRecord** lane_major = (EcsSpawnRecord**)a->alloc(a->user, sizeof(EcsSpawnRecord*) * (n ? n : 1), 16, 0);
        u64* keys = (u64*)a->alloc(a->user, sizeof(u64) * (n ? n : 1), 16, 0);
        u32 k = 0;
        for (i32 l = 0; l < w->lane_count; ++l) {
            for (u32 i = 0; i < w->lanes[l].spawn_count; ++i, ++k) {
                lane_major[k] = &w->lanes[l].spawns[i];
                keys[k] = lane_major[k]->order;
            }
        }
        // Sorts the blocks by order key, ties by lane and then by recording order. Keys 0, 2 from
        // lane 0 and 1 from lane 1 are placed as 0, 1, 2.
        const u32* order = ecs_order_permutation(keys, n, a);
        w->spawn_list = (EcsSpawnRecord**)a->alloc(a->user, sizeof(EcsSpawnRecord*) * (n ? n : 1), 16, 0);
        for (u32 i = 0; i < n; ++i) {
            EcsSpawnRecord* r = lane_major[order[i]];
            ecs_spawn_block_apply(w, r, a);
            w->spawn_list[i] = r;
        }
        w->spawn_list_count = n;
    }
    // The fill may start only after lane 0 has published the list, the tables and the reserved
    // rows.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // A scope of several lanes fills on all of them, as it always has; a one-lane scope asks for as
    // many lanes as the rows need.
    u32 width = ctx->lane_count;
    if (width == 1) {
        u64 rows = 0;
        for (u32 i = 0; i < w->spawn_list_count; ++i) rows += w->spawn_list[i]->count;
        width = lane_job_width(rows, ECS_SPAWN_MIN_ROWS_PER_LANE);
    }
    lane_job_run(width, spawn_fill_job, w);
    // Commit has to wait here until each lane has written its share.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (ctx->lane != 0) return 0;
    ecs_spawn_commit(w);
    // Blocks without columns have no table and need no row commit.
    for (u32 i = 0; i < w->spawn_list_count; ++i) {
        if (w->spawn_list[i]->table) ecs_table_commit_reserved(w->spawn_list[i]->table);
    }
    for (i32 l = 0; l < w->lane_count; ++l) w->lanes[l].spawn_count = 0;
    w->spawn_list = nullptr;
    w->spawn_list_count = 0;
    return atomic_exchange(&w->spawn_pending, 0u);
}
