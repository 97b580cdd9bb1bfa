// Per-lane command buffers with their index, the batching plan and the application.
#include "qv/src/engine/ecs/ecs_command.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/thread_context.h"

// A lane records only into its own state, which is why recording takes no lock.
static EcsLaneState* calling_lane(EcsWorld* w) { return &w->lanes[ecs_lane_index(w)]; }

// Memory from here lasts until the lane's state is reset, so payloads survive from recording to
// the flush.
Allocator* ecs_cmd_allocator(EcsWorld* w) { return &calling_lane(w)->cmd_buffer_allocator; }

u64 ecs_cmd_key_hash(u64 key) { return splitmix64(key); }

// The key applies to the commands and spawn blocks this lane records from now on. The previous key
// is returned so that the caller can restore it.
u64 ecs_cmd_order_set(EcsWorld* w, u64 order) {
    EcsLaneState* lane = calling_lane(w);
    u64 previous = lane->cmd_order;
    lane->cmd_order = order;
    return previous;
}

// Pages hold 4096 commands: position 5000 is page 1, slot 904. Pages stay put while the buffer
// grows, so the pointer remains usable across appends, until the lane is reset.
EcsCmd* ecs_cmd_at(const EcsLaneState* lane, u32 pos) { return &lane->pages[pos >> 12][pos & 4095]; }

u32 ecs_cmd_append(EcsLaneState* lane, const EcsCmd* cmd) {
    Allocator* a = &lane->cmd_buffer_allocator;
    // A page is needed only when the existing ones are full: with 4096 commands and one page, 4096
    // / 4096 equals 1. After a flush the count is 0 but the pages remain, so they are filled again
    // before new ones are allocated.
    if (lane->cmd_count / ECS_CMD_PAGE_SIZE == lane->page_count) {
        EcsCmd* page = (EcsCmd*)a->alloc(a->user, sizeof(EcsCmd) * ECS_CMD_PAGE_SIZE, 16, 0);
        if (lane->page_count + 1 > lane->page_capacity) {
            u32 cap = lane->page_capacity ? lane->page_capacity * 2 : 8;
            while (cap < lane->page_count + 1) cap *= 2;
            // A page_limit of 0 means no limit. Doubling is cut to the limit: capacity 8 with
            // limit 10 grows to 10 instead of 16, and the assertion fires only when even that is
            // too small.
            if (lane->page_limit && cap > lane->page_limit) cap = lane->page_limit;
            QV_ASSERT_MSG(cap >= lane->page_count + 1, "ecs: command pages past page_limit %", lane->page_limit);
            Allocator* pa = lane->page_allocator;
            lane->pages = (EcsCmd**)pa->realloc(pa->user, lane->pages, sizeof(EcsCmd*) * cap, 0);
            lane->page_capacity = cap;
        }
        lane->pages[lane->page_count++] = page;
    }
    u32 pos = lane->cmd_count++;
    lane->pages[pos >> 12][pos & 4095] = *cmd;
    // A new stretch whenever the lane's order key changed since its last command.
    EcsCmdSegment* last = lane->segment_count ? &lane->segments[lane->segment_count - 1] : nullptr;
    // Keys 5, 5, 7, 5 give three segments: two commands from position 0, one from 2, one from 3. A
    // key that returns later starts a new segment, because a segment must be one contiguous range.
    if (last && last->order == lane->cmd_order) {
        last->count++;
    } else {
        lane->segments = (EcsCmdSegment*)array_grow(lane->segments, &lane->segment_capacity, lane->segment_count + 1,
                                                    sizeof(EcsCmdSegment), 0, a, 0);
        lane->segments[lane->segment_count++] = EcsCmdSegment{lane->cmd_order, pos, 1};
    }
    return pos;
}

// ---------------------------------------------------------------------------
// Index: {i32 stamp, u32 cmd} per slot; a slot is occupied when its stamp is the generation.

static inline i32 slot_stamp(u64 s) { return (i32)(u32)s; }
static inline u32 slot_cmd(u64 s) { return (u32)(s >> 32); }
// The stamp goes through u32 so that its sign bits cannot spill into the position half.
static inline u64 slot_make(i32 stamp, u32 cmd) { return ((u64)cmd << 32) | (u32)stamp; }

// Linear probing over a power-of-two table. A repeated entity and component pair overwrites its
// slot, so the index leads to the newest command while older ones stay in the buffer. The loop
// ends because callers keep at least half of the slots free.
static void index_place(EcsLaneState* lane, u64 entity, u64 component, u32 pos) {
    u32 mask = lane->index_capacity - 1;
    u32 i = (u32)ecs_cmd_key_hash(ecs_cmd_key(entity, component)) & mask;
    for (;;) {
        u64 s = lane->index_slots[i];
        if (slot_stamp(s) != lane->index_generation) {
            lane->index_slots[i] = slot_make(lane->index_generation, pos);
            lane->index_entries++;
            return;
        }
        // Slots store no key, so the command itself is compared. A slot with the current stamp
        // must therefore refer to a command that still exists.
        const EcsCmd* c = ecs_cmd_at(lane, slot_cmd(s));
        if (c->entity == entity && c->component == component) {
            lane->index_slots[i] = slot_make(lane->index_generation, pos);
            return;
        }
        i = (i + 1) & mask;
    }
}

// Ensures a capacity of at least twice n: 513 entries need 1026 slots, so 1024 grows to 2048.
// Slots of the current generation are placed anew, since their position depends on the mask.
void ecs_cmd_index_reserve(EcsLaneState* lane, u32 n) {
    u32 bound = 2 * n;
    if (lane->index_capacity >= bound) return;
    u32 cap = lane->index_capacity ? lane->index_capacity : 1024;
    while (cap < bound) cap *= 2;
    Allocator* a = &lane->cmd_index_allocator;
    u64* old = lane->index_slots;
    u32 old_cap = lane->index_capacity;
    lane->index_slots = (u64*)a->alloc(a->user, sizeof(u64) * cap, 16, 1);
    lane->index_capacity = cap;
    // New slots are zeroed and carry stamp 0, so the generation must not be 0 or they would all
    // look occupied.
    if (lane->index_generation == 0) lane->index_generation = 1;
    // index_place counts each entry again while rehashing.
    lane->index_entries = 0;
    for (u32 i = 0; i < old_cap; ++i) {
        if (slot_stamp(old[i]) != lane->index_generation) continue;
        const EcsCmd* c = ecs_cmd_at(lane, slot_cmd(old[i]));
        index_place(lane, c->entity, c->component, slot_cmd(old[i]));
    }
}

u32 ecs_cmd_index_insert(EcsWorld* w, EcsLaneState* lane, u64 entity, u64 component, u32 pos) {
    QV_UNUSED(w);
    // Room is made before placing, counted as if the pair were new; a replacement can thus grow
    // the table slightly early, but a free slot remains for probing to stop at.
    if (lane->index_capacity < 2 * (lane->index_entries + 1)) ecs_cmd_index_reserve(lane, lane->index_entries + 1);
    index_place(lane, entity, component, pos);
    return pos;
}

// Returns the position of the newest indexed command for the pair in this lane, or ECS_CMD_NONE.
// Other lanes' commands are not consulted.
u32 ecs_cmd_index_find(const EcsLaneState* lane, u64 entity, u64 component) {
    // With capacity 0 the mask would wrap to all ones and there would be no slots to read.
    if (!lane->index_capacity) return ECS_CMD_NONE;
    u32 mask = lane->index_capacity - 1;
    u32 i = (u32)ecs_cmd_key_hash(ecs_cmd_key(entity, component)) & mask;
    for (;;) {
        u64 s = lane->index_slots[i];
        // The first free slot proves absence, because entries are never removed one by one; only
        // the whole index is cleared.
        if (slot_stamp(s) != lane->index_generation) return ECS_CMD_NONE;
        const EcsCmd* c = ecs_cmd_at(lane, slot_cmd(s));
        if (c->entity == entity && c->component == component) return slot_cmd(s);
        i = (i + 1) & mask;
    }
}

// Empties the index in constant time: once the generation moves on, the old stamps no longer
// match.
static void index_clear(EcsLaneState* lane) {
    // Stamps are compared for equality only: skipping 0 keeps zero-filled slots empty.
    lane->index_generation = lane->index_generation == 0x7FFFFFFF ? 1 : lane->index_generation + 1;
    lane->index_entries = 0;
}

// Copies the payload, so the caller's data need not outlive the call. Null data or size 0 leaves
// the payload null, which a set treats as adding the component without writing a value.
u32 ecs_cmd_push(EcsWorld* w, u32 kind, u64 entity, u64 component, const void* data, u32 size) {
    EcsLaneState* lane = calling_lane(w);
    EcsCmd cmd = {kind, entity, component, nullptr, size};
    if (data && size) {
        Allocator* a = &lane->cmd_buffer_allocator;
        cmd.payload = a->alloc(a->user, size, 16, 0);
        memcpy(cmd.payload, data, size);
    }
    u32 pos = ecs_cmd_append(lane, &cmd);
    return ecs_cmd_index_insert(w, lane, entity, component, pos);
}

// Outside deferral fn runs at once on the caller's own data. Deferred, it runs during the flush on
// a copy, and gets null when size is 0. The call has no index entry but keeps its place among the
// lane's commands.
void ecs_defer_call(EcsWorld* w, EcsDeferredFn fn, const void* data, u32 size) {
    if (!w->deferred) {
        fn(w, (void*)data);
        return;
    }
    EcsLaneState* lane = calling_lane(w);
    Allocator* a = &lane->cmd_buffer_allocator;
    EcsDeferredCall* call = (EcsDeferredCall*)a->alloc(a->user, sizeof(EcsDeferredCall), 16, 1);
    call->fn = fn;
    if (data && size) {
        call->data = a->alloc(a->user, size, 16, 0);
        memcpy(call->data, data, size);
    }
    EcsCmd cmd = {ECS_CMD_CALLBACK, 0, 0, call, size};
    ecs_cmd_append(lane, &cmd);
}

// The arena reset frees what the lane recorded, so the pointers into it are cleared along with
// their counts. Passing advance_index 0 requires an index already emptied, as ecs_apply_commands
// leaves it; otherwise current slots would refer to lost commands.
static void lane_state_reset(EcsLaneState* lane, i32 advance_index) {
    arena_reset(lane->cmd_buffer_arena);
    lane->pages = nullptr;
    lane->page_capacity = 0;
    lane->page_count = 0;
    lane->cmd_count = 0;
    lane->page_allocator = &lane->cmd_buffer_allocator;
    lane->spawns = nullptr;
    lane->spawn_capacity = 0;
    lane->spawn_count = 0;
    lane->spawn_allocator = &lane->cmd_buffer_allocator;
    lane->segments = nullptr;
    lane->segment_capacity = 0;
    lane->segment_count = 0;
    lane->cmd_order = 0;
    lane->written_count = 0;
    // Marks with an allocator of their own keep their storage for reuse; without one, the pointer
    // and capacity are dropped so that the next use allocates again.
    if (!lane->written_allocator) {
        lane->written_marks = nullptr;
        lane->written_capacity = 0;
    }
    if (advance_index) index_clear(lane);
}

void ecs_lane_reset(EcsWorld* w, i32 advance_index) { lane_state_reset(calling_lane(w), advance_index); }

// ---------------------------------------------------------------------------
// Application order

u32* ecs_order_permutation(const u64* keys_in, u32 n, Allocator* a) {
    u32* index = (u32*)a->alloc(a->user, sizeof(u32) * 2 * (n ? n : 1), 16, 0);
    b32 ordered = 1;
    for (u32 i = 0; i < n; ++i) {
        index[i] = i;
        if (i && keys_in[i] < keys_in[i - 1]) ordered = 0;
    }
    // Keys already in order, as when no lane changed its key, skip the sort. This also covers n 0.
    if (ordered) return index;
    // The sort works on a copy because keys_in belongs to the caller.
    u64* keys = (u64*)a->alloc(a->user, sizeof(u64) * 2 * n, 16, 0);
    memcpy(keys, keys_in, sizeof(u64) * n);
    // Stable: equal keys keep their lane-major order.
    RadixSortDesc desc = {};
    return radix_sort_u64(keys, index, keys + n, index + n, n, &desc).payload;
}

// Gathers the segments of all lanes and sorts them by order key, ties by lane and then by
// recording order. The plan and the application both walk this list and must see the same order,
// since run groups are matched by counting runs.
EcsCmdSpan* ecs_cmd_spans(EcsWorld* w, Allocator* a, u32* out_count) {
    u32 n = 0;
    for (i32 l = 0; l < w->lane_count; ++l) n += w->lanes[l].segment_count;
    *out_count = n;
    EcsCmdSpan* lane_major = (EcsCmdSpan*)a->alloc(a->user, sizeof(EcsCmdSpan) * (n ? n : 1), 16, 0);
    u64* keys = (u64*)a->alloc(a->user, sizeof(u64) * (n ? n : 1), 16, 0);
    u32 k = 0;
    for (i32 l = 0; l < w->lane_count; ++l) {
        EcsLaneState* lane = &w->lanes[l];
        for (u32 s = 0; s < lane->segment_count; ++s, ++k) {
            lane_major[k] = EcsCmdSpan{lane, lane->segments[s].first, lane->segments[s].count};
            keys[k] = lane->segments[s].order;
        }
    }
    const u32* order = ecs_order_permutation(keys, n, a);
    EcsCmdSpan* spans = (EcsCmdSpan*)a->alloc(a->user, sizeof(EcsCmdSpan) * (n ? n : 1), 16, 0);
    for (u32 i = 0; i < n; ++i) spans[i] = lane_major[order[i]];
    return spans;
}

// Entities without a table, and ids the index does not find, count as being in the root table, so
// grouping always has a table to compare.
EcsTable* ecs_entity_table_or_root(const EcsWorld* w, EcsEntity e) {
    EcsEntitySlot* s = ecs_entity_index_get(&w->index, e);
    return s && s->table ? s->table : w->root_table;
}

static inline b32 is_run_kind(u32 kind) { return kind == ECS_CMD_ADD || kind == ECS_CMD_SET; }

// Length of the run of adds and sets on one entity that starts at pos, within [pos, end).
static u32 run_length(const EcsLaneState* lane, u32 pos, u32 end) {
    // The caller has already checked that the first command is an add or a set. Stopping at end
    // keeps a run inside its span, so commands with different order keys never merge.
    const EcsCmd* c0 = ecs_cmd_at(lane, pos);
    u32 n = 1;
    while (pos + n < end) {
        const EcsCmd* c = ecs_cmd_at(lane, pos + n);
        if (!is_run_kind(c->kind) || c->entity != c0->entity) break;
        n++;
    }
    return n;
}

// Returns the run as one contiguous array. A run inside a page is used in place; one starting at
// position 4095 with 2 commands crosses into page 1 and is copied to temp. Payloads are shared,
// not copied.
const EcsCmd* ecs_cmd_run_view(const EcsLaneState* lane, u32 first, u32 count, Allocator* temp) {
    if ((first >> 12) == ((first + count - 1) >> 12)) return ecs_cmd_at(lane, first);
    EcsCmd* copy = (EcsCmd*)temp->alloc(temp->user, sizeof(EcsCmd) * count, 16, 0);
    for (u32 i = 0; i < count; ++i) copy[i] = *ecs_cmd_at(lane, first + i);
    return copy;
}

// ---------------------------------------------------------------------------
// Batching plan

static inline u64 group_component(const EcsCmd* cmds, const u64* components, u32 i) {
    // Reading either source through one function lets a run of commands and a set block with the
    // same components fall into the same group.
    return cmds ? cmds[i].component : components[i];
}

// Components are compared in order, so A, B and B, A are different groups. Whether a command is an
// add or a set plays no part.
i32 ecs_cmd_plan_group_matches(const EcsCmdGroup* g, const EcsTable* table, const EcsCmd* cmds,
                               const u64* components, u32 count) {
    if (g->table != table || g->count != count) return 0;
    for (u32 i = 0; i < count; ++i) {
        if (group_component(g->cmds, g->components, i) != group_component(cmds, components, i)) return 0;
    }
    return 1;
}

// Tries the hint first, since neighbouring runs often share a group, then searches the others. A
// full plan returns ECS_CMD_NONE, and such a run is still applied, only without a growth hint.
u32 ecs_cmd_plan_find_group(EcsCmdPlan* plan, u32 hint, EcsTable* table, const EcsCmd* cmds, const u64* components,
                            u32 count, i32 create) {
    if (hint < plan->group_count &&
        ecs_cmd_plan_group_matches(&plan->groups[hint], table, cmds, components, count)) {
        return hint;
    }
    for (u32 g = 0; g < plan->group_count; ++g) {
        if (ecs_cmd_plan_group_matches(&plan->groups[g], table, cmds, components, count)) return g;
    }
    if (!create || plan->group_count >= ECS_CMD_PLAN_GROUPS) return ECS_CMD_NONE;
    // The group keeps the pointers it is given, so the command view or component list must live as
    // long as the plan.
    EcsCmdGroup* g = &plan->groups[plan->group_count];
    *g = EcsCmdGroup{table, cmds, components, count, 0, 0};
    return plan->group_count++;
}

// Counts in advance how many entities take the same step from the same table, so that the first of
// them can grow the target for all. It only reads tables as they are before the flush; the counts
// are therefore estimates and decide nothing about the result.
void ecs_cmd_plan_build(EcsCmdPlan* plan, EcsWorld* w, Allocator* temp) {
    *plan = EcsCmdPlan{};
    u32 commands = 0;
    u64 total = 0;
    for (i32 l = 0; l < w->lane_count; ++l) {
        const EcsLaneState* lane = &w->lanes[l];
        commands += lane->cmd_count;
        total += lane->cmd_count;
        for (u32 i = 0; i < lane->cmd_count; ++i) {
            const EcsCmd* c = ecs_cmd_at(lane, i);
            if (c->kind == ECS_CMD_SET_BLOCK) total += ((const EcsSetBlockCopy*)c->payload)->entity_count;
        }
    }
    // Small flushes leave groups and run_groups null: runs then get no hint, and set blocks count
    // their own groups.
    if (total < ECS_CMD_PLAN_THRESHOLD) return;
    plan->groups = (EcsCmdGroup*)temp->alloc(temp->user, sizeof(EcsCmdGroup) * ECS_CMD_PLAN_GROUPS, 16, 1);
    // One entry for each command is enough, since a run has at least one command.
    plan->run_groups = (u32*)temp->alloc(temp->user, sizeof(u32) * (commands ? commands : 1), 16, 0);
    u32 span_count = 0;
    EcsCmdSpan* spans = ecs_cmd_spans(w, temp, &span_count);
    u32 runs = 0;
    u32 previous = ECS_CMD_NONE;
    for (u32 s = 0; s < span_count; ++s) {
        const EcsLaneState* lane = spans[s].lane;
        u32 end = spans[s].first + spans[s].count;
        for (u32 pos = spans[s].first; pos < end;) {
            const EcsCmd* c = ecs_cmd_at(lane, pos);
            if (is_run_kind(c->kind)) {
                u32 n = run_length(lane, pos, end);
                const EcsCmd* view = ecs_cmd_run_view(lane, pos, n, temp);
                EcsTable* table = ecs_entity_table_or_root(w, c->entity);
                u32 g = ecs_cmd_plan_find_group(plan, previous, table, view, nullptr, n, 1);
                if (g != ECS_CMD_NONE) {
                    plan->groups[g].entities++;
                    previous = g;
                }
                // Stored even when it is ECS_CMD_NONE, because ecs_apply_commands finds a run's
                // group by its ordinal.
                plan->run_groups[runs++] = g;
                pos += n;
                continue;
            }
            if (c->kind == ECS_CMD_SET_BLOCK) {
                const EcsSetBlockCopy* b = (const EcsSetBlockCopy*)c->payload;
                EcsTable* last = nullptr;
                u32 g = ECS_CMD_NONE;
                for (u32 i = 0; i < b->entity_count; ++i) {
                    EcsTable* table = ecs_entity_table_or_root(w, b->entities[i]);
                    // The group is looked up only when the table changes; i == 0 forces the first
                    // lookup.
                    if (table != last || i == 0) {
                        g = ecs_cmd_plan_find_group(plan, g, table, nullptr, b->components, b->column_count, 1);
                        last = table;
                    }
                    if (g != ECS_CMD_NONE) plan->groups[g].entities++;
                }
            }
            pos++;
        }
    }
}

// ---------------------------------------------------------------------------
// Application

void ecs_cmd_apply_run(EcsWorld* w, const EcsCmd* cmds, u32 count, i32 grow_hint) {
    EcsEntity e = cmds[0].entity;
    EcsEntitySlot* slot = ecs_entity_index_get(&w->index, e);
    if (!slot) return;
    EcsTable* root = w->root_table;
    EcsTable* q = slot->table ? slot->table : root;
    EcsTable* s = q;
    for (u32 i = 0; i < count; ++i) {
        const EcsCmd* c = &cmds[i];
        // A set of a component the table already has needs no step in the graph.
        if (!(c->kind == ECS_CMD_SET && s != root && ecs_table_has(s, c->component))) {
            EcsTable* t = ecs_table_add_edge(w, s, c->component, nullptr);
            if (t != s) {
                t->versions[0]++;
                // Passing from q through Q1 to Q2 bumps Q1 on entry and on exit, while Q2 is
                // bumped on entry only and loses that bump again before the entity arrives.
                if (s != root && s != q) s->versions[0]++;
                s = t;
            }
        }
        if (c->kind == ECS_CMD_SET) ecs_table_mark_column_changed(w, s, ecs_table_column_index(s, c->component));
    }
    if (s != q) {
        // Growth is requested before the entity arrives and is left out while the table holds
        // reserved rows.
        if (grow_hint && !s->reserved) ecs_table_ensure_capacity(w, s, (u32)grow_hint);
        s->versions[0]--;
        if (q != root && q->rows) ecs_table_move_entity(w, e, s, q, slot->row, nullptr);
        else ecs_table_append(w, s, e);
    }
    // Values are written only after the move, and slot->row is read now because the row has
    // changed with it. Going in command order makes the last of several sets of one component win.
    for (u32 i = 0; i < count; ++i) {
        const EcsCmd* c = &cmds[i];
        if (c->kind != ECS_CMD_SET || !c->payload) continue;
        i32 col = ecs_table_column_index(s, c->component);
        if (col < 0) continue;
        memcpy(ecs_table_element(s, slot->row, col), c->payload, s->columns[col].info->size);
    }
}

// Replays the spans in key order on the calling thread. Effects are immediate, so a later command
// sees the tables that earlier ones produced.
void ecs_apply_commands(EcsWorld* w) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* temp = &scratch.allocator;
    EcsCmdPlan plan;
    ecs_cmd_plan_build(&plan, w, temp);
    u32 span_count = 0;
    EcsCmdSpan* spans = ecs_cmd_spans(w, temp, &span_count);
    u32 runs = 0;
    for (u32 s = 0; s < span_count; ++s) {
        const EcsLaneState* lane = spans[s].lane;
        u32 end = spans[s].first + spans[s].count;
        for (u32 pos = spans[s].first; pos < end;) {
            const EcsCmd* c = ecs_cmd_at(lane, pos);
            switch (c->kind) {
            case ECS_CMD_CREATE:
                ecs_entity_index_ensure(&w->index, c->entity);
                break;
            case ECS_CMD_ADD:
            case ECS_CMD_SET: {
                u32 n = run_length(lane, pos, end);
                // Taken even when the entity turns out to be dead; skipping it would shift the
                // groups of the runs that follow.
                u32 g = plan.run_groups ? plan.run_groups[runs++] : ECS_CMD_NONE;
                if (ecs_is_alive(w, c->entity)) {
                    i32 hint = 0;
                    if (g != ECS_CMD_NONE && !plan.groups[g].used) {
                        hint = plan.groups[g].entities;
                        plan.groups[g].used = 1;
                    }
                    ecs_cmd_apply_run(w, ecs_cmd_run_view(lane, pos, n, temp), n, hint);
                }
                pos += n;
                continue;
            }
            case ECS_CMD_REMOVE: {
                EcsEntitySlot* slot = ecs_entity_index_get(&w->index, c->entity);
                // An entity without a table has no components to remove.
                if (slot && slot->table) {
                    EcsTableMove* move = nullptr;
                    EcsTable* t = ecs_table_remove_edge(w, slot->table, c->component, &move);
                    if (t != slot->table) ecs_table_move_entity(w, c->entity, t, slot->table, slot->row, move);
                }
                break;
            }
            case ECS_CMD_DELETE:
                ecs_delete(w, c->entity);
                break;
            case ECS_CMD_SET_BLOCK: {
                const EcsSetBlockCopy* b = (const EcsSetBlockCopy*)c->payload;
                // Passing the flush's plan lets the block use the groups counted for it, including
                // hints already spent by other commands.
                ecs_set_block_apply(w, b->entities, b->entity_count, b->components, b->datas, b->column_count, &plan);
                break;
            }
            case ECS_CMD_CALLBACK: {
                const EcsDeferredCall* call = (const EcsDeferredCall*)c->payload;
                // ecs_scope_end has cleared deferred by then, so an ecs_defer_call made in here
                // runs at once.
                call->fn(w, call->data);
                break;
            }
            default:
                QV_FATAL("ecs_apply_commands: unknown command kind %", c->kind);
            }
            pos++;
        }
    }
    // The commands are dropped but the pages and payloads stay until the lane is reset. The index
    // must be cleared with them, or lookups would still find applied commands.
    for (i32 l = 0; l < w->lane_count; ++l) {
        EcsLaneState* lane = &w->lanes[l];
        index_clear(lane);
        lane->cmd_count = 0;
        lane->segment_count = 0;
    }
    ecs_large_tables_release_empty(w);
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// The deferral bracket

void ecs_scope_begin(EcsWorld* w) {
    // Every lane of the scope calls this. Lane 0 turns deferral on before the barrier, so that no
    // lane passes it and still changes the world directly.
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "ecs_scope_begin: the calling thread is not a lane");
    EcsLaneState* lane = calling_lane(w);
    lane->scope_label = lane_activity_push("ecs_scope");
    lane->in_scope = 1;
    if (ctx->lane == 0) {
        w->deferred = 1;
        // The states of lanes beyond this scope serve the lanes that join its flushes' jobs.
        for (i32 l = ctx->lane_count; l < w->lane_count; ++l) lane_state_reset(&w->lanes[l], 0);
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    // Index clearing is left out because the previous flush already did it.
    ecs_lane_reset(w, 0);
}

void ecs_scope_end(EcsWorld* w) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "ecs_scope_end: the calling thread is not a lane");
    EcsLaneState* lane = calling_lane(w);
    // No lane may still be recording when the buffers are read.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    lane->in_scope = 0;
    // Spawn blocks come first, so commands recorded for their ids find living entities.
    ecs_apply_spawn_blocks(w);
    if (ctx->lane == 0) {
        ecs_apply_written_marks(w);
        // Cleared before the commands are applied, so that what they call acts on the world
        // instead of recording again.
        w->deferred = 0;
        ecs_apply_commands(w);
    }
    // Nothing of the world is touched after the last meeting: lane 0 may destroy it next.
    const char* label = lane->scope_label;
    // Holds the other lanes until lane 0 has applied the commands. The label was copied beforehand
    // because the lane state belongs to the world.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    lane_activity_pop(label);
}
