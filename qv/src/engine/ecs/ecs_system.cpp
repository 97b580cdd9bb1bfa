// Systems: registration, queueing, the task bodies, the cached schedule and the flush.
#include "qv/src/engine/ecs/ecs_system.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_claim.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"

// Registers systems with the components and resources they declare, collects those to run in a
// queue, and runs them in a flush as tasks spread over lanes. Registration enters a system in
// reader and writer lists; the schedule build turns those lists and the queue order into waits
// between tasks, and caches the result. A flush hands the tasks to the task queue or, for one step
// without waits, gives each lane a fixed share. A task binds resources, walks the matched tables
// and calls the body on a row range. The world's flush generation marks which systems are queued,
// and moves on once the tasks are done.
static EcsWorld* g_last_flushed_world;

EcsWorld* ecs_last_flushed_world() { return atomic_load_acquire(&g_last_flushed_world); }

// Clears the record only while it still names w. The compare and swap leaves it alone when another
// world has been flushed since, so forgetting one world can't wipe out the entry of another.
void ecs_forget_flushed_world(EcsWorld* w) {
    EcsWorld* expected = w;
    atomic_cas(&g_last_flushed_world, &expected, (EcsWorld*)nullptr);
}

// ---------------------------------------------------------------------------
// Ownership checks

EcsSystem* ecs_running_system(const EcsWorld* w) {
    // The answer comes from the calling lane's slot in lane_system, which ecs_system_task fills
    // for the length of a task. A thread without a context, or a lane number beyond the world's
    // lanes, counts as running no system.
    ThreadContext* ctx = tctx_get();
    if (!ctx || !w->lane_system || ctx->lane >= (u32)w->lane_count) return nullptr;
    return w->lane_system[ctx->lane];
}

// Fails when called from a system body, which shows as a non-null running system on this lane.
// Outside a task it passes.
void ecs_check_world_alloc(EcsWorld* w) {
    if (!QV_LANE_CHECKS) return;
    const EcsSystem* s = ecs_running_system(w);
    QV_ASSERT_MSG(!s, ECS_SYSTEM_MSG_WORLD_ALLOC, s->name ? s->name : "(unnamed)");
}

// Within a system body, passes only if the running system lists the resource among its terms, with
// whatever access. Code outside a task is not restricted.
void ecs_check_owned_alloc(EcsWorld* w, u32 resource) {
    if (!QV_LANE_CHECKS) return;
    const EcsSystem* s = ecs_running_system(w);
    if (!s) return;
    for (u32 i = 0; i < s->resource_count; ++i) {
        if (s->resource_terms[i].id == resource) return;
    }
    QV_ASSERT_MSG(0, ECS_SYSTEM_MSG_OWNED_ALLOC, s->name ? s->name : "(unnamed)", resource);
}

// ---------------------------------------------------------------------------
// Registration

static void list_append(EcsWorld* w, i32** items, i32* count, i32* capacity, i32 value) {
    // The list grows by doubling, 4, 8, 16 and so on, into a new block that the old items are
    // copied to. A pointer into the items taken before an append may therefore point at the old
    // block.
    if (*count == *capacity) {
        i32 cap = *capacity ? *capacity * 2 : 4;
        Allocator* a = &w->world_allocator;
        i32* grown = (i32*)a->alloc(a->user, sizeof(i32) * (u64)cap, 16, 0);
        if (*count) memcpy(grown, *items, sizeof(i32) * (u64)*count);
        *items = grown;
        *capacity = cap;
    }
    (*items)[(*count)++] = value;
}

// A system that both reads and writes lands in both lists, so the dependency scan can meet it
// twice; the marks in ScheduleScratch stop the second entry from adding a second dependency.
static void lists_add(EcsWorld* w, EcsAccessLists* lists, i32 index, b32 writer, b32 reader) {
    if (writer) list_append(w, &lists->writer_items, &lists->writer_count, &lists->writer_capacity, index);
    if (reader) list_append(w, &lists->reader_items, &lists->reader_count, &lists->reader_capacity, index);
}

// The quotient picks the chunk and the remainder the place in it. There is no range check: index
// must belong to a slot that system_slot has already made.
EcsSystem* ecs_system_get(const EcsWorld* w, u32 index) {
    return &w->systems[index / ECS_SYSTEM_CHUNK][index % ECS_SYSTEM_CHUNK];
}

static EcsSystem* system_slot(EcsWorld* w, u32 index) {
    return (EcsSystem*)ecs_chunked_slot(w, (void***)&w->systems, &w->system_capacity, index, ECS_SYSTEM_CHUNK,
                                        sizeof(EcsSystem));
}

// declared (may be null) names the terms for the missing-resource warning.
static EcsSystem* system_register(EcsWorld* w, const EcsSystemDesc* desc, const EcsTerm* declared) {
    QV_ASSERT_MSG(desc->term_count >= 0 && (u32)desc->term_count <= ECS_QUERY_MAX_TERMS,
                  "ecs_system_register: % terms, a system declares at most %", desc->term_count, ECS_QUERY_MAX_TERMS);
    // The index is the current count, but the count goes up only at the very end. Until then
    // ecs_system_find and the flush, which loop up to the count, don't see the half-built system.
    u32 index = (u32)w->system_count;
    EcsSystem* s = system_slot(w, index);
    *s = EcsSystem{};
    s->entity = ecs_new_entity(w);
    Allocator* a = &w->world_allocator;
    s->query = (EcsQuery*)a->alloc(a->user, sizeof(EcsQuery), 16, 1);
    // The world is set here by hand because ecs_system_task reaches it through the query, also for
    // a resource-only system, whose query is not initialised further down.
    s->query->world = w;
    s->fn = desc->fn;
    s->name = desc->name;
    s->lane_mode = (u32)desc->lane_mode;
    s->serial = (u32)desc->serial;
    s->min_rows_per_lane = desc->min_rows_per_lane;
    EcsQueryTerm components[ECS_QUERY_MAX_TERMS];
    u32 component_count = 0;
    for (i32 i = 0; i < desc->term_count; ++i) {
        const EcsQueryTerm* t = &desc->terms[i];
        // Terms split in two: component terms are packed into a local array for the query,
        // resource terms go to the system itself. With terms A, resource R, B the query gets A and
        // B, and R becomes resource term 0.
        if (!t->is_resource) {
            components[component_count++] = *t;
            continue;
        }
        QV_ASSERT_MSG(s->resource_count < ECS_MAX_SYSTEM_RESOURCES, "ecs_system_register: '%' declares more than % resources",
                      s->name ? s->name : "(unnamed)", ECS_MAX_SYSTEM_RESOURCES);
        s->resource_terms[s->resource_count++] = EcsSystemResourceTerm{(u32)t->id, (u8)t->access};
        // An id of 0 only warns. The term stays in the list, so the system is registered all the
        // same.
        if (!t->id) {
            QV_WARN("ecs", ECS_SYSTEM_MSG_MISSING_RESOURCE, s->name ? s->name : "(unnamed)",
                    declared ? declared[i].name : "?");
        }
    }
    s->index = index;
    if (component_count) {
        s->resource_only = 0;
        ecs_query_init_resolved(s->query, w, components, component_count);
        ecs_query_register(s->query);
        if (QV_LANE_CHECKS && s->query->column_count == 0) {
            QV_WARN("ecs", ECS_SYSTEM_MSG_ITERATES_NOTHING, s->name ? s->name : "(unnamed)");
        }
        for (u32 i = 0; i < component_count; ++i) {
            const EcsQueryTerm* t = &components[i];
            // Serial makes dependents wait for every task of this system instead of the one with
            // their own task index. Extern output needs that, since the conflict is not limited to
            // the rows of a shared slice.
            if (t->access == ECS_ACCESS_EXTERN_OUT || t->access == ECS_ACCESS_EXTERN_INOUT) s->serial = 1;
            // An excluded component is not accessed, so it puts the system in no reader or writer
            // list and causes no ordering.
            if (t->op == ECS_OP_NOT) continue;
            EcsComponentTables* list = ecs_component_tables(w, t->id);
            if (!list) continue;
            lists_add(w, &list->systems, (i32)index, ecs_access_lists_writer(t->access),
                      ecs_access_lists_reader(t->access));
        }
    } else if (s->resource_count) {
        s->resource_only = 1;
        // Without component terms there are no rows to claim. Falling back to sliced gives one
        // body call per task, and spares dependents the wait for all tasks that claimed mode
        // brings in push_task_deps.
        if (s->lane_mode == ECS_LANES_CLAIMED) s->lane_mode = ECS_LANES_SLICED;
    }
    for (u32 i = 0; i < s->resource_count; ++i) {
        const EcsSystemResourceTerm* r = &s->resource_terms[i];
        EcsResource* record = ecs_resource_record(w, r->id);
        if (!record) continue;
        lists_add(w, &record->systems, (i32)index, ecs_access_writes(r->access), ecs_access_reads(r->access));
        // A resource is shared by all tasks of the run, not cut into rows. Without serial, task 2
        // of a sliced reader would wait only for task 2 of a sliced writer and could read while
        // tasks 0, 1 and 3 still write.
        if (ecs_access_writes(r->access)) s->serial = 1;
    }
    w->system_count++;
    return s;
}

EcsSystem* ecs_system_register(EcsWorld* w, const EcsSystemDesc* desc) { return system_register(w, desc, nullptr); }

// Linear search by function pointer, which is a system's identity here. If the same function was
// registered more than once, the one with the lowest index is returned.
EcsSystem* ecs_system_find(EcsWorld* w, EcsSystemFn fn) {
    for (i32 i = 0; i < w->system_count; ++i) {
        EcsSystem* s = ecs_system_get(w, (u32)i);
        if (s->fn == fn) return s;
    }
    return nullptr;
}

EcsSystem* ecs_system_get_or_create_desc(EcsWorld* w, const EcsSystemDesc* desc) {
    EcsSystem* s = ecs_system_find(w, desc->fn);
    return s ? s : ecs_system_register(w, desc);
}

// When fn is already registered, the terms, modes and name passed in have no effect and the
// existing system comes back as it was first set up. A new one gets a min_rows_per_lane of 0,
// which ecs_flush_width reads as the default.
EcsSystem* ecs_system_get_or_create(EcsWorld* w, EcsSystemFn fn, const EcsTerm* terms, u32 count, u32 lane_mode,
                                    u32 serial, const char* name) {
    QV_ASSERT_MSG(count <= ECS_QUERY_MAX_TERMS, "ecs_system_get_or_create: % terms, a system declares at most %",
                  count, ECS_QUERY_MAX_TERMS);
    EcsQueryTerm resolved[ECS_QUERY_MAX_TERMS] = {};
    ecs_query_resolve_terms(w, terms, count, resolved);
    EcsSystem* s = ecs_system_find(w, fn);
    if (s) return s;
    EcsSystemDesc desc = {resolved, (i32)count, fn, name, (i32)lane_mode, (i32)serial, 0};
    return system_register(w, &desc, terms);
}

// ---------------------------------------------------------------------------
// Queueing

u32 ecs_run_list_at(const EcsWorld* w, u32 position) {
    return w->run_list[position / ECS_RUN_PAGE_SYSTEMS][position % ECS_RUN_PAGE_SYSTEMS];
}

// Queues a system at most once per generation. A repeated call returns at once, so the system
// keeps the position of its first call, and that position decides which side of a conflict waits.
void ecs_system_run(EcsWorld* w, u32 index) {
    EcsSystem* s = ecs_system_get(w, index);
    if (s->run_generation == w->flush_generation) return;
    QV_ASSERT_MSG((u32)w->run_count < ECS_MAX_QUEUED_SYSTEMS, ECS_SYSTEM_MSG_RUN_LIST_FULL, ECS_MAX_QUEUED_SYSTEMS);
    u32 position = (u32)w->run_count;
    u32 page = position / ECS_RUN_PAGE_SYSTEMS;
    // The pages belong to the world and serve every generation: a caller's temporary scopes
    // never hold them.
    if (!w->run_list[page]) {
        Allocator* a = &w->world_allocator;
        w->run_list[page] = (u32*)a->alloc(a->user, sizeof(u32) * ECS_RUN_PAGE_SYSTEMS, 16, 0);
    }
    if ((i32)page + 1 > w->run_pages) w->run_pages = (i32)page + 1;
    w->run_list[page][position % ECS_RUN_PAGE_SYSTEMS] = index;
    s->run_generation = w->flush_generation;
    s->run_position = position;
    // The hash covers position as well as index, so the same systems queued in another order give
    // another schedule key. It restarts from 0 after each flush, which lets an equal sequence in a
    // later flush find the cached schedule.
    w->run_hash = (w->run_hash ^ (((u64)position << 17) + (u64)(u32)(index + 2654435761u))) * 1099511628211ull;
    w->run_count++;
}

// ---------------------------------------------------------------------------
// Running a task

void ecs_system_task(void* user) {
    // Publishes the system and tick in the lane's slots while the body runs, for the ownership
    // checks and other code that asks what this lane is doing. The lane's earlier command order is
    // put back afterwards, so commands recorded after the task don't sort into its run.
    EcsSystemTask* task = (EcsSystemTask*)user;
    EcsWorld* w = task->system->query->world;
    u32 lane = ecs_lane_index(w);
    w->lane_system[lane] = task->system;
    w->lane_ticks[lane] = task->tick;
    // Commands of the task take its place in the schedule, whichever lane runs it.
    u64 previous = ecs_cmd_order_set(w, task->order | ((u64)task->task_index + 1));
    ecs_system_execute(task);
    ecs_cmd_order_set(w, previous);
    w->lane_system[lane] = nullptr;
    w->lane_ticks[lane] = 0;
}

// Points the iterator at one matched table. The row range and the entities pointer are not
// touched, so the caller must set them before the body is called.
static void iter_on_match(EcsIter* it, EcsQueryMatch* m) {
    it->match = m;
    it->table = m->table;
    memcpy(it->columns, m->columns, sizeof it->columns);
    it->matched = m->matched;
}

// Commands of a body call sort by the position of its first row among the run's rows, so they
// apply in row order whichever task, lane or claim took the rows.
static void call_body(const EcsSystem* s, const EcsSystemTask* task, EcsIter* it) {
    // The low half of task->order is zero, so the row position can be or'ed in. For tables of 5
    // and 3 rows, a call starting at row 2 of the second table has row_base 5 and sorts at 5 + 2 +
    // 1 = 8. Adding 1 keeps row 0 after the start of the run.
    ecs_cmd_order_set(it->world, task->order | ((u64)it->row_base + it->first_row + 1));
    s->fn(it);
}

// Returns m itself when it has rows, so a caller that wants to move on must pass m->next. The
// result is null when no match with rows is left.
static EcsQueryMatch* next_with_rows(EcsQueryMatch* m) {
    while (m && !m->table->rows) m = m->next;
    return m;
}

void ecs_system_execute(EcsSystemTask* task) {
    EcsSystem* s = task->system;
    EcsWorld* w = s->query->world;
    ThreadContext* ctx = tctx_get();
    // The slice count is the lane count of the running job, so it has to equal the lane count the
    // tasks were made for; otherwise some rows would be skipped or taken twice.
    u32 lanes = ctx ? ctx->lane_count : 1;
    EcsIter it = {};
    it.world = w;
    it.dt = task->dt;
    it.task_index = task->task_index;
    it.lane_count = (u8)lanes;
    it.resource_count = s->resource_count;
    for (u32 i = 0; i < s->resource_count; ++i) {
        void* data = ecs_resource_get(w, s->resource_terms[i].id);
        // One missing resource skips the whole task, so a body can rely on every entry of
        // resources being non-null.
        if (!data) return;
        it.resources[i] = data;
    }
    // No table to walk: the body is called once per task with a single pretend row. In sliced mode
    // every lane's task makes that call, and task_index tells them apart.
    if (s->resource_only) {
        it.first_row = 0;
        it.count = 1;
        it.row_base = 0;
        s->fn(&it);
        return;
    }
    // The values bound so far are kept in a copy and written back after ecs_iter_init, so the
    // iterator holds them whatever the init does to its fields. A new field bound above must be
    // added to this list too.
    EcsIter bound = it;
    ecs_iter_init(&it, s->query);
    it.dt = bound.dt;
    it.task_index = bound.task_index;
    it.lane_count = bound.lane_count;
    it.resource_count = bound.resource_count;
    memcpy(it.resources, bound.resources, sizeof it.resources);
    if (s->lane_mode == ECS_LANES_CLAIMED) {
        ecs_system_run_claimed(s, task, &it, lanes);
        return;
    }
    // A system with neither component nor resource terms ends here without a body call.
    if (!s->query->term_count) return;
    // k counts only tables that have rows and indexes table_done; row_base is the number of rows
    // in the tables before this one. Tasks must agree on both, so the row counts have to stay
    // fixed while the run is going.
    u32 k = 0;
    u32 row_base = 0;
    for (EcsQueryMatch* m = next_with_rows(s->query->matches.first); m; m = next_with_rows(m->next)) {
        u32 rows = (u32)m->table->rows;
        iter_on_match(&it, m);
        it.row_base = row_base;
        if (s->lane_mode == ECS_LANES_SINGLE) {
            it.first_row = 0;
            it.count = rows;
            it.entities = m->table->entities;
            call_body(s, task, &it);
            ecs_query_match_refresh(m);
        } else {
            // Each task takes its own part of every table by task index, not by the lane it
            // happens to run on. A task with an empty slice makes no body call and isn't counted
            // as done for that table.
            LaneRange r = lane_slice(task->task_index, lanes, rows);
            if (r.max > r.min) {
                it.first_row = r.min;
                it.count = r.max - r.min;
                it.entities = m->table->entities + r.min;
                call_body(s, task, &it);
                // The last of the tasks with a non-empty slice refreshes the snapshot.
                u32 with_rows = rows < lanes ? rows : lanes;
                // With 3 rows and 8 lanes only 3 slices hold rows, so the third task to finish
                // refreshes; with 100 rows it is the eighth. Refreshing sooner would change the
                // snapshot while another task still works on the table.
                if (task->table_done && (u32)atomic_add_fetch(&task->table_done[k], 1) == with_rows) {
                    ecs_query_match_refresh(m);
                }
            }
        }
        row_base += rows;
        k++;
    }
}

void ecs_system_run_claimed(EcsSystem* s, EcsSystemTask* task, EcsIter* it, u32 lane_count) {
    EcsQuery* q = s->query;
    // Claims are ranges over the rows of all matched tables laid end to end, so the total includes
    // every table; empty ones add nothing.
    u32 total = 0;
    for (EcsQueryMatch* m = q->matches.first; m; m = m->next) total += (u32)m->table->rows;
    LaneClaim claim;
    // One lane takes the rows in the default few claims; small claims only balance several lanes.
    lane_claim_begin(&claim, task->claim_slot, 1, total, lane_count > 1 ? s->claim_rows : 0);
    EcsQueryMatch* m = next_with_rows(q->matches.first);
    // g is the position of table m's first row in the laid-out rows, and f its row count. Both
    // only move forward, which relies on the claims one lane receives coming in ascending order.
    u32 g = 0;
    u32 f = m ? (u32)m->table->rows : 0;
    LaneRange r;
    while (lane_claim_next(&claim, &r)) {
        u32 l = r.min;
        u32 h = r.max;
        while (l < h && m) {
            // A claim can cross tables, and then becomes one body call per table. With tables of 5
            // and 3 rows, claim 4 to 7 first gives row 4 of the first table, then g becomes 5 and
            // rows 0 and 1 of the second follow.
            if (l < g + f) {
                u32 end = h < g + f ? h : g + f;
                iter_on_match(it, m);
                it->row_base = g;
                it->first_row = l - g;
                it->count = end - l;
                it->entities = m->table->entities + it->first_row;
                call_body(s, task, it);
                l = end;
            } else {
                g += f;
                m = next_with_rows(m->next);
                f = m ? (u32)m->table->rows : 0;
            }
        }
    }
    // Every task counts itself here, even one that got no claim, or the counter would not reach
    // lane_count. Only the last one refreshes, since a lane can't tell whether others are still in
    // a table.
    if ((u32)atomic_add_fetch(task->done_counter, 1) == lane_count) {
        for (EcsQueryMatch* x = q->matches.first; x; x = x->next) ecs_query_match_refresh(x);
    }
}

// ---------------------------------------------------------------------------
// Schedule cache

EcsScheduleCacheEntry* ecs_schedule_cache_slot(EcsWorld* w) {
    // Takes the first free entry, or else drops the one with the lowest stamp, the least recently
    // used. The dropped entry's arrays stay in the arena until the arena is reset. The caller must
    // fill the entry and set valid.
    EcsScheduleCacheEntry* oldest = nullptr;
    for (u32 i = 0; i < ECS_SCHEDULE_CACHE_ENTRIES; ++i) {
        EcsScheduleCacheEntry* e = &w->sched_cache[i];
        if (!e->valid) return e;
        if (!oldest || e->stamp < oldest->stamp) oldest = e;
    }
    oldest->valid = 0;
    return oldest;
}

EcsScheduleCacheEntry* ecs_schedule_cache_find(EcsWorld* w, u64 key) {
    for (u32 i = 0; i < ECS_SCHEDULE_CACHE_ENTRIES; ++i) {
        EcsScheduleCacheEntry* e = &w->sched_cache[i];
        if (!e->valid || e->key != key) continue;
        // Each hit renews the stamp from a clock that only counts up, which is what makes the
        // eviction order least recently used.
        e->stamp = ++w->sched_clock;
        return e;
    }
    return nullptr;
}

static void schedule_from_entry(EcsSchedule* sc, const EcsScheduleCacheEntry* e) {
    sc->deps = e->deps;
    sc->dep_counts = e->dep_counts;
    sc->task_deps = e->task_deps;
    sc->task_dep_counts = e->task_dep_counts;
    sc->tasks_per_system = e->tasks_per_system;
}

// ---------------------------------------------------------------------------
// Schedule build

static b32 query_has_extern_on(const EcsQuery* q, u64 id) {
    for (u32 i = 0; i < q->term_count; ++i) {
        if (q->terms[i].id == id && ecs_access_is_extern(q->terms[i].access)) return 1;
    }
    return 0;
}

// Working state for finding the dependencies of one run position at a time. Before each system,
// marks is cleared, count goes back to 0 and k is set to its position.
struct ScheduleScratch {
    EcsWorld* w;
    EcsSystem** systems;  // per run position
    u8* marks;            // per run position
    i32* list;
    i32 count;
    u32 k;
};

static b32 candidate(const ScheduleScratch* b, const EcsSystem* x, const EcsSystem* y) {
    // The generation is tested before the position on purpose: run_position is only meaningful for
    // a system queued in this generation, and an old one could index past marks. Requiring a
    // position below k makes dependencies point backwards only, so there can be no cycle.
    return y != x && y->run_generation == b->w->flush_generation && y->run_position < b->k &&
           !b->marks[y->run_position];
}

static void add_dep(ScheduleScratch* b, const EcsSystem* y) {
    b->marks[y->run_position] = 1;
    b->list[b->count++] = (i32)y->index;
}

// Two systems using the same component conflict only if their queries share a table, since
// otherwise they touch different rows. With extern access on either side, that test is skipped and
// the dependency is always added.
static void component_deps(ScheduleScratch* b, const EcsSystem* x, const EcsQueryTerm* t, const i32* items, i32 n) {
    b32 is_extern = ecs_access_is_extern(t->access);
    for (i32 i = 0; i < n; ++i) {
        const EcsSystem* y = ecs_system_get(b->w, (u32)items[i]);
        if (!candidate(b, x, y)) continue;
        if (is_extern || query_has_extern_on(y->query, t->id) || ecs_queries_share_table(x->query, y->query)) {
            add_dep(b, y);
        }
    }
}

static void resource_deps(ScheduleScratch* b, const EcsSystem* x, const i32* items, i32 n, b32 always) {
    for (i32 i = 0; i < n; ++i) {
        const EcsSystem* y = ecs_system_get(b->w, (u32)items[i]);
        if (!candidate(b, x, y)) continue;
        if (always || x->lane_mode == ECS_LANES_SINGLE || y->lane_mode == ECS_LANES_SINGLE) add_dep(b, y);
    }
}

// Collects the earlier systems x must wait for: writers of anything it reads or writes and, if it
// writes, readers too. Two readers stay unordered.
static void system_deps(ScheduleScratch* b, const EcsSystem* x) {
    const EcsQuery* q = x->query;
    for (u32 i = 0; i < q->term_count; ++i) {
        const EcsQueryTerm* t = &q->terms[i];
        if (t->op == ECS_OP_NOT) continue;
        b32 r = ecs_access_lists_reader(t->access);
        b32 wr = ecs_access_lists_writer(t->access);
        if (!r && !wr) continue;
        EcsComponentTables* list = ecs_component_tables(b->w, t->id);
        if (!list) continue;
        component_deps(b, x, t, list->systems.writer_items, list->systems.writer_count);
        if (wr) component_deps(b, x, t, list->systems.reader_items, list->systems.reader_count);
    }
    for (u32 i = 0; i < x->resource_count; ++i) {
        const EcsSystemResourceTerm* t = &x->resource_terms[i];
        EcsResource* res = ecs_resource_record(b->w, t->id);
        if (!res) continue;
        b32 r = ecs_access_reads(t->access);
        b32 wr = ecs_access_writes(t->access);
        if (!r && !wr) continue;
        // Writers before a reader, or any writer when either side runs as one task: two multi-lane
        // writers that do not read stay unordered.
        resource_deps(b, x, res->systems.writer_items, res->systems.writer_count, r);
        if (wr) resource_deps(b, x, res->systems.reader_items, res->systems.reader_count, 1);
    }
}

static b32 deps_contain(const i32* deps, i32 count, u32 system) {
    for (i32 i = 0; i < count; ++i) {
        if ((u32)deps[i] == system) return 1;
    }
    return 0;
}

// Rule shared by a dependency within a step and by the waits on the previous step.
static u32 push_task_deps(u16* out, u32 n, const EcsSystem* x, u32 m, const EcsSystem* y, u32 y_base, u32 t,
                          u32 lanes) {
    u32 d = y->lane_mode;
    // Say y has four tasks from 8 on. If both systems are sliced, task 2 of x waits for task 10
    // alone, as equal indexes cover the same slice. If y is serial, x is a single task or either
    // one is claimed, rows don't line up that way and x waits for 8 to 11.
    if (y->serial || (m == 1 && d != ECS_LANES_SINGLE) || x->lane_mode == ECS_LANES_CLAIMED ||
        d == ECS_LANES_CLAIMED) {
        u32 tasks = d == ECS_LANES_SINGLE ? 1 : lanes;
        for (u32 i = 0; i < tasks; ++i) out[n++] = (u16)(y_base + i);
    } else {
        out[n++] = (u16)(d == ECS_LANES_SINGLE ? y_base : y_base + t);
    }
    return n;
}

// Upper bound for one arena push: size rounded up to 16 plus 16 for alignment. 20 bytes count as
// 48 and 0 bytes as 32.
static u64 padded(u64 bytes) { return align_up(bytes ? bytes : 1, 16) + 16; }

// The schedule for tasks over `lanes` lanes.
static void schedule_build(EcsWorld* w, i32 steps, u32 lanes) {
    EcsSchedule* sc = &w->schedule;
    sc->steps = steps;
    u32 runs = (u32)w->run_count;
    if (!runs || steps < 1) {
        *sc = EcsSchedule{nullptr, nullptr, nullptr, nullptr, nullptr, steps};
        return;
    }
    // The table count is part of the key because a new table can make two queries share one, which
    // changes the dependencies.
    u64 key = ((u64)w->system_count * 0x9E3779B97F4A7C15ull) ^ ((u64)w->table_count * 0xC4CEB9FE1A85EC53ull) ^
              w->run_hash ^ ((u64)steps * 0xD6E8FEB86659FD93ull);
    EcsScheduleCacheEntry* hit = ecs_schedule_cache_find(w, key);
    // The key is only a hash and leaves out the lane count, so the run count, steps and lanes are
    // compared as well before a cached schedule is used.
    if (hit && hit->system_count == runs && hit->steps == (u32)steps && hit->lanes == lanes) {
        schedule_from_entry(sc, hit);
        return;
    }

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    ScheduleScratch b = {};
    b.w = w;
    b.systems = (EcsSystem**)a->alloc(a->user, sizeof(EcsSystem*) * runs, 16, 0);
    b.marks = (u8*)a->alloc(a->user, runs, 16, 1);
    b.list = (i32*)a->alloc(a->user, sizeof(i32) * runs, 16, 0);
    for (u32 k = 0; k < runs; ++k) b.systems[k] = ecs_system_get(w, ecs_run_list_at(w, k));

    // System dependencies: only on earlier run positions.
    i32** deps = (i32**)a->alloc(a->user, sizeof(i32*) * runs, 16, 1);
    i32* dep_counts = (i32*)a->alloc(a->user, sizeof(i32) * runs, 16, 1);
    for (u32 k = 0; k < runs; ++k) {
        memset(b.marks, 0, runs);
        b.count = 0;
        b.k = k;
        system_deps(&b, b.systems[k]);
        dep_counts[k] = b.count;
        if (b.count) {
            deps[k] = (i32*)a->alloc(a->user, sizeof(i32) * (u64)b.count, 16, 0);
            memcpy(deps[k], b.list, sizeof(i32) * (u64)b.count);
        }
    }

    // Tasks: one for a single-task system, one per lane otherwise.
    u8* tasks_per_system = (u8*)a->alloc(a->user, runs, 16, 0);
    u32* base = (u32*)a->alloc(a->user, sizeof(u32) * runs, 16, 0);
    u32 per_step = 0;
    for (u32 k = 0; k < runs; ++k) {
        // The count is stored in 8 bits, so a schedule can cover at most 255 lanes.
        tasks_per_system[k] = (u8)(b.systems[k]->lane_mode == ECS_LANES_SINGLE ? 1 : lanes);
        base[k] = per_step;
        per_step += tasks_per_system[k];
    }
    u64 task_total = (u64)steps * per_step;
    // Task indexes are stored as 16-bit values in the dependency lists. 8 steps of 20 sliced
    // systems on 16 lanes make 2560 tasks, far within the limit.
    QV_ASSERT_MSG(task_total < 65536, ECS_FLUSH_MSG_TOO_MANY_TASKS, runs, steps, task_total);
    u32 tasks = (u32)task_total;
    u16** task_deps = (u16**)a->alloc(a->user, sizeof(u16*) * tasks, 16, 1);
    u16* task_dep_counts = (u16*)a->alloc(a->user, sizeof(u16) * tasks, 16, 1);
    // One task's list fits easily: it names tasks of earlier systems in this step and of x and
    // later systems in the step before, so no more than per_step in all.
    u16* buffer = (u16*)a->alloc(a->user, sizeof(u16) * (3u * per_step + 1), 16, 0);
    for (u32 s = 0; s < (u32)steps; ++s) {
        for (u32 k = 0; k < runs; ++k) {
            const EcsSystem* x = b.systems[k];
            u32 m = tasks_per_system[k];
            for (u32 t = 0; t < m; ++t) {
                u32 n = 0;
                for (i32 i = 0; i < dep_counts[k]; ++i) {
                    const EcsSystem* y = ecs_system_get(w, (u32)deps[k][i]);
                    n = push_task_deps(buffer, n, x, m, y, s * per_step + base[y->run_position], t, lanes);
                }
                if (s > 0) {
                    // Not before this system and the systems that waited for it finished the step before.
                    for (u32 i = 0; i < m; ++i) buffer[n++] = (u16)((s - 1) * per_step + base[k] + i);
                    // With B waiting for A, step 1 of A must wait for step 0 of B as well as of A.
                    // Otherwise A could overwrite data that B is still reading from the step
                    // before.
                    for (u32 later = k + 1; later < runs; ++later) {
                        if (!deps_contain(deps[later], dep_counts[later], x->index)) continue;
                        n = push_task_deps(buffer, n, x, m, b.systems[later], (s - 1) * per_step + base[later], t, lanes);
                    }
                }
                u32 h = s * per_step + base[k] + t;
                task_dep_counts[h] = (u16)n;
                if (n) {
                    task_deps[h] = (u16*)a->alloc(a->user, sizeof(u16) * n, 16, 0);
                    memcpy(task_deps[h], buffer, sizeof(u16) * n);
                }
            }
        }
    }

    // Transitive reduction: keep only the edges that no other kept edge implies.
    u32 words = (tasks + 63) / 64;
    // One row of bits per task: bit c of row h means that h already waits for c, directly or
    // through others. Space grows with the square of the task count; 1000 tasks take 16 words
    // each, 128000 bytes.
    u64* reach = (u64*)a->alloc(a->user, sizeof(u64) * (u64)tasks * words, 16, 1);
    u8* mark = (u8*)a->alloc(a->user, tasks, 16, 1);
    // Ascending order matters: a task depends only on lower indexes, so the reach row of each
    // dependency is complete when it is read here.
    for (u32 h = 0; h < tasks; ++h) {
        u16* list = task_deps[h];
        u32 n = 0;
        for (u32 i = 0; i < task_dep_counts[h]; ++i) {
            u16 c = list[i];
            if (mark[c]) continue;
            mark[c] = 1;
            // Descending order, so a candidate's own reach is folded in before lower ones are tested.
            u32 j = n++;
            while (j > 0 && list[j - 1] < c) {
                list[j] = list[j - 1];
                --j;
            }
            list[j] = c;
        }
        u64* mine = &reach[(u64)h * words];
        u32 kept = 0;
        for (u32 i = 0; i < n; ++i) {
            u16 c = list[i];
            mark[c] = 0;
            // If task 5 lists 3 and 1, and 3 already waits for 1, then taking 3 first sets the bit
            // of 1 and the edge to 1 is dropped. The marks are cleared in the same pass, ready for
            // the next task.
            if (mine[c / 64] & (1ull << (c % 64))) continue;
            list[kept++] = c;
            const u64* theirs = &reach[(u64)c * words];
            for (u32 wd = 0; wd < words; ++wd) mine[wd] |= theirs[wd];
            mine[c / 64] |= 1ull << (c % 64);
        }
        task_dep_counts[h] = (u16)kept;
        if (!kept) task_deps[h] = nullptr;
    }

    // The persistent copy in the schedule arena; a full arena starts over with an empty cache.
    u64 need = padded(sizeof(i32*) * runs) + padded(sizeof(i32) * runs) + padded(sizeof(u16*) * tasks) +
               padded(sizeof(u16) * tasks) + padded(runs);
    for (u32 k = 0; k < runs; ++k) {
        if (dep_counts[k]) need += padded(sizeof(i32) * (u64)dep_counts[k]);
    }
    for (u32 h = 0; h < tasks; ++h) {
        if (task_dep_counts[h]) need += padded(sizeof(u16) * task_dep_counts[h]);
    }
    if (need > arena_remaining(w->sched_arena)) {
        arena_reset(w->sched_arena);
        // Every entry points into the arena that was just reset, so none may be found again. This
        // comes before the slot is picked, which then gets a free entry.
        for (u32 i = 0; i < ECS_SCHEDULE_CACHE_ENTRIES; ++i) w->sched_cache[i].valid = 0;
        QV_ASSERT_MSG(need <= arena_remaining(w->sched_arena), ECS_FLUSH_MSG_SCHEDULE_TOO_LARGE, runs, steps,
                      fmt_bytes(need), fmt_bytes(arena_reserved(w->sched_arena)));
    }
    Arena* p = w->sched_arena;
    EcsScheduleCacheEntry* e = ecs_schedule_cache_slot(w);
    // Pushed zeroed, so that a run without dependencies keeps a null pointer beside its count of
    // 0. The counts need no zeroing because the copy fills them completely.
    e->deps = (i32**)arena_push(p, sizeof(i32*) * runs, 16, 1);
    e->dep_counts = (i32*)arena_push(p, sizeof(i32) * runs, 16, 0);
    memcpy(e->dep_counts, dep_counts, sizeof(i32) * runs);
    for (u32 k = 0; k < runs; ++k) {
        if (!dep_counts[k]) continue;
        e->deps[k] = (i32*)arena_push(p, sizeof(i32) * (u64)dep_counts[k], 16, 0);
        memcpy(e->deps[k], deps[k], sizeof(i32) * (u64)dep_counts[k]);
    }
    e->task_deps = (u16**)arena_push(p, sizeof(u16*) * tasks, 16, 1);
    e->task_dep_counts = (u16*)arena_push(p, sizeof(u16) * tasks, 16, 0);
    memcpy(e->task_dep_counts, task_dep_counts, sizeof(u16) * tasks);
    for (u32 h = 0; h < tasks; ++h) {
        if (!task_dep_counts[h]) continue;
        e->task_deps[h] = (u16*)arena_push(p, sizeof(u16) * task_dep_counts[h], 16, 0);
        memcpy(e->task_deps[h], task_deps[h], sizeof(u16) * task_dep_counts[h]);
    }
    e->tasks_per_system = (u8*)arena_push(p, runs, 16, 0);
    memcpy(e->tasks_per_system, tasks_per_system, runs);
    e->key = key;
    e->system_count = runs;
    e->steps = (u32)steps;
    e->lanes = lanes;
    e->stamp = ++w->sched_clock;
    e->valid = 1;
    // The schedule borrows the entry's arrays and owns nothing. It holds until a later build
    // replaces it or resets the arena.
    schedule_from_entry(sc, e);
    tctx_temp_end(&scratch.temp);
}

void ecs_schedule_build(EcsWorld* w, i32 steps) {
    ThreadContext* ctx = tctx_get();
    schedule_build(w, steps, ctx ? ctx->lane_count : 1);
}

void ecs_schedule_build_single_step(EcsWorld* w) { ecs_schedule_build(w, 1); }

// ---------------------------------------------------------------------------
// Flush

static u32 system_rows(const EcsSystem* s) {
    // A resource-only system has no matches of its own, so its size comes from work_query; without
    // one it counts as a single row.
    const EcsQuery* q = s->resource_only ? s->work_query : s->query;
    if (!q) return 1;
    u32 rows = 0;
    for (const EcsQueryMatch* m = q->matches.first; m; m = m->next) rows += (u32)m->table->rows;
    return rows;
}

u32 ecs_flush_width(const EcsWorld* w) {
    const u32 runs = (u32)w->run_count;
    // With an empty queue the flush will run every registered system, so all of them are measured
    // instead of the queued ones. Width is the largest need of a single system, not a sum.
    const u32 n = runs ? runs : (u32)w->system_count;
    u32 width = 1;
    for (u32 k = 0; k < n; ++k) {
        const EcsSystem* s = ecs_system_get(w, runs ? ecs_run_list_at(w, k) : k);
        // Extra lanes don't help a single-lane system, and a system without terms makes no body
        // call, so neither widens the flush.
        if (s->lane_mode == ECS_LANES_SINGLE || (!s->resource_only && !s->query->term_count)) continue;
        const u32 lanes =
            lane_job_width(system_rows(s), s->min_rows_per_lane ? s->min_rows_per_lane : ECS_SYSTEM_MIN_ROWS_PER_LANE);
        if (lanes > width) width = lanes;
    }
    return width;
}

namespace {

struct FlushJob {
    EcsWorld* w;
    const EcsFlushDesc* desc;
    b32 in_scope;  // the caller's lanes are inside ecs_scope_begin / ecs_scope_end
};

// Lane 0: with nothing queued, the flush runs every system not yet run in this generation.
void queue_all_when_none(EcsWorld* w) {
    if (w->run_count != 0) return;
    for (i32 i = 0; i < w->system_count; ++i) {
        if (ecs_system_get(w, (u32)i)->run_generation != w->flush_generation) ecs_system_run(w, (u32)i);
    }
}

// What the tasks of run g (step * runs + queue position) of a flush share.
struct FlushRuns {
    i32* done;        // per run: its tasks done (claimed mode)
    u8* claims;       // per run: 64 zeroed bytes, the claim cursor
    u64 tick_base;    // run g ticks at tick_base + g + 1
    u32 phase;        // run g's commands sort at phase + g
    const EcsFlushDesc* desc;
};

FlushRuns flush_runs(EcsWorld* w, Allocator* a, u32 runs_total, u32 phase, const EcsFlushDesc* desc) {
    FlushRuns r;
    // The extra element keeps the allocations from being empty when runs_total is 0. The claim
    // cursors lie 64 bytes apart on a 64-byte boundary, so lanes claiming from different runs
    // don't write to the same block.
    r.done = (i32*)a->alloc(a->user, sizeof(i32) * (runs_total + 1), 16, 1);
    r.claims = (u8*)a->alloc(a->user, 64u * (runs_total + 1), 64, 1);
    // Reserves a tick for each run in one step. If the counter stood at 10 and there are 3 runs,
    // they get 11, 12 and 13, and the flush itself ends on 14 or later.
    r.tick_base = atomic_fetch_add(&w->tick_counter, (u64)runs_total);
    r.phase = phase;
    r.desc = desc;
    return r;
}

// Per matched table of a run of a sliced or claimed system: its tasks done with their slice.
i32* run_table_done(const EcsSystem* system, Allocator* a) {
    // The array is shared by all tasks of one run, so it must be allocated once per run and not
    // once per task. Null tells ecs_system_execute not to count.
    if (system->lane_mode == ECS_LANES_SINGLE || system->resource_only) return nullptr;
    return (i32*)a->alloc(a->user, sizeof(i32) * (system->query->matches.count + 1), 16, 1);
}

// Tasks of one run differ only in task_index; they share the done counter, claim slot, tick and
// order, which is how they cooperate on the same rows.
void task_init(EcsSystemTask* task, EcsSystem* system, const FlushRuns& r, u32 g, u32 t, i32* table_done) {
    task->system = system;
    task->dt = r.desc->dt;
    task->done_counter = &r.done[g];
    task->claim_slot = (u64*)(r.claims + 64u * g);
    task->tick = r.tick_base + g + 1;
    task->task_index = (u8)t;
    task->table_done = table_done;
    task->order = ecs_cmd_order_make(r.phase + g, 0);
}

// Lane 0, once every task of the flush has finished: outside a scope the commands apply; the next
// generation of runs begins.
void flush_end(EcsWorld* w, b32 in_scope) {
    if (!in_scope) {
        w->deferred = 0;
        ecs_apply_commands(w);
    }
    // Raising the generation takes every system off the queue at once, with no walk over them. The
    // list pages stay allocated for the next generation.
    w->flush_generation++;
    w->run_count = 0;
    w->run_pages = 0;
    w->run_hash = 0;
}

// Every lane of the flush's job.
void flush_job(void* user) {
    const FlushJob* job = (const FlushJob*)user;
    EcsWorld* w = job->w;
    const EcsFlushDesc* desc = job->desc;
    const b32 in_scope = job->in_scope;
    ThreadContext* ctx = tctx_get();
    // Zero or negative steps run no body, but the flush still goes through its end: the queue is
    // emptied and, outside a scope, commands are applied.
    i32 steps = desc->steps > 0 ? desc->steps : 0;
    EcsLaneState* lane = &w->lanes[ecs_lane_index(w)];
    if (!in_scope) ecs_lane_reset(w, 0);
    // Commands of this flush's tasks sort after the code before it and before the code after it.
    u32 phase = (u32)(lane->cmd_order >> 32) + 1;  // the first run's; run g takes phase + g
    ScratchScope frame;
    tctx_scratch_begin(&frame, nullptr);
    Allocator* fa = &frame.allocator;
    // Only lane 0 prepares the flush; the others go straight on to processing the queue and pick
    // up tasks from there.
    if (ctx->lane == 0) {
        if (!in_scope) w->deferred = 1;
        queue_all_when_none(w);
        u32 runs = (u32)w->run_count;
        // The first phase after all runs. With phase 3, 4 runs and 2 steps, the runs take 3 to 10
        // and the end is 11, which the lanes adopt afterwards so that later commands sort behind
        // the tasks.
        w->flush_phase_end = phase + runs * (u32)steps;
        if (runs && steps) ecs_schedule_build(w, steps);
        if (runs && steps) {
            const EcsSchedule* sc = &w->schedule;
            u32 per_step = 0;
            for (u32 k = 0; k < runs; ++k) per_step += sc->tasks_per_system[k];
            u32 tasks = per_step * (u32)steps;
            u32 edges = 0;
            for (u32 h = 0; h < tasks; ++h) edges += sc->task_dep_counts[h];
            u32 n = ctx->lane_count;
            // Room for every registered system on all lanes, or for all runs of all steps if that
            // is more. With 4 lanes, 10 systems and 3 runs over 2 steps it is 40 rather than 24,
            // so the size depends less on what was queued.
            u32 capacity = n * (u32)w->system_count;
            if (n * runs * (u32)steps > capacity) capacity = n * runs * (u32)steps;
            mcr_queue_reserve(&w->task_queue, &w->world_allocator, capacity, edges);
            const FlushRuns r = flush_runs(w, fa, runs * (u32)steps, phase, desc);
            for (u32 s = 0; s < (u32)steps; ++s) {
                u32 task_base = 0;
                for (u32 k = 0; k < runs; ++k) {
                    u32 g = s * runs + k;
                    EcsSystem* system = ecs_system_get(w, ecs_run_list_at(w, k));
                    // Allocated per step as well as per run, since each step counts its finished
                    // slices from zero.
                    i32* table_done = run_table_done(system, fa);
                    for (u32 t = 0; t < sc->tasks_per_system[k]; ++t) {
                        EcsSystemTask* task = (EcsSystemTask*)fa->alloc(fa->user, sizeof(EcsSystemTask), 16, 1);
                        task_init(task, system, r, g, t, table_done);
                        u32 h = s * per_step + task_base + t;
                        u32 count = sc->task_dep_counts[h];
                        QV_ASSERT_MSG(count <= ECS_MAX_SYSTEM_DEPS, ECS_FLUSH_MSG_TOO_MANY_DEPS, count,
                                      ECS_MAX_SYSTEM_DEPS);
                        // Tasks must be added in exactly the order the schedule numbered them, by
                        // step, then queue position, then task, because the dependency lists name
                        // them by that index.
                        mcr_queue_add(&w->task_queue, ecs_system_task, task, sc->task_deps[h], count);
                    }
                    task_base += sc->tasks_per_system[k];
                }
            }
        }
    }
    mcr_queue_process(&w->task_queue);
    if (ctx->lane == 0) w->tick = atomic_add_fetch(&w->tick_counter, 1u);
    ecs_cmd_order_set(w, ecs_cmd_order_make(w->flush_phase_end, 0));
    if (!in_scope) ecs_apply_spawn_blocks(w);
    if (ctx->lane == 0) flush_end(w, in_scope);
    tctx_temp_end(&frame.temp);
    // No meeting here: the job's own end (or the scope's) waits for every lane.
}

// A flush of one step whose tasks wait for none: each lane of the job runs its own share of the
// tasks, made before the job starts, so no lane waits for another to begin, and the joined lanes
// leave as soon as theirs are done.
struct DirectJob {
    EcsWorld* w;
    EcsSystemTask* tasks;
    u32 task_count;
    u32 width;  // the lanes the tasks were made for
    b32 in_scope;
};

// What the lane checks report of a lane sync met inside a task of such a flush.
const char* const DIRECT_TASK_ACTIVITY =
    "inside an ecs_system body of a flush whose lanes each run their own tasks. Anything lane-synced -- "
    "ecs_scope, ecs_flush, ecs_rigidbody_step, renderer_update, a raw lane_sync -- belongs to the caller of "
    "ecs_flush, not to an ecs_system body";

void direct_flush_job(void* user) {
    const DirectJob* job = (const DirectJob*)user;
    EcsWorld* w = job->w;
    ThreadContext* ctx = tctx_get();
    // The tasks were cut for width lanes. With another count, slices would not cover the rows and
    // a claimed run's done counter would miss its target.
    QV_ASSERT_MSG(ctx->lane_count == job->width, "ecs_flush: a job of % lanes for tasks made for %", ctx->lane_count,
                  job->width);
    // Lane 0 is left out because flush_direct has already reset it, before taking the phase from
    // its command order.
    if (!job->in_scope && ctx->lane != 0) ecs_lane_reset(w, 0);
    const char* previous = lane_task_activity_swap(DIRECT_TASK_ACTIVITY);
    // Lane l runs tasks l, l + lanes and so on. With 4 lanes, one single-lane system and one
    // sliced one, lane 0 gets tasks 0 and 4, so it works on slice 3: a task's index and its lane
    // need not agree.
    for (u32 h = ctx->lane; h < job->task_count; h += ctx->lane_count) ecs_system_task(&job->tasks[h]);
    lane_task_activity_set(previous);
    ecs_cmd_order_set(w, ecs_cmd_order_make(w->flush_phase_end, 0));
}

// The direct flush from a one-lane scope, when the queued work allows it; 0 leaves the flush to the
// task queue. Lane 0 of the scope, with nothing queued on other lanes.
b32 flush_direct(EcsWorld* w, const EcsFlushDesc* desc, u32 width, b32 in_scope) {
    if (desc->steps != 1 || width < 2) return 0;
    // Done before the checks that can still return 0. That does no harm, as the task queue path
    // then finds the systems queued and adds none.
    queue_all_when_none(w);
    const u32 runs = (u32)w->run_count;
    if (!runs) return 0;
    schedule_build(w, 1, width);
    const EcsSchedule* sc = &w->schedule;
    u32 tasks = 0;
    for (u32 k = 0; k < runs; ++k) tasks += sc->tasks_per_system[k];
    for (u32 h = 0; h < tasks; ++h) {
        // The lanes run their shares without waiting for each other, so a single dependency is
        // enough to send the flush to the task queue. Nothing of the lane state or the deferred
        // flag has changed at this point.
        if (sc->task_dep_counts[h]) return 0;
    }

    EcsLaneState* lane = &w->lanes[ecs_lane_index(w)];
    if (!in_scope) ecs_lane_reset(w, 0);
    const u32 phase = (u32)(lane->cmd_order >> 32) + 1;
    ScratchScope frame;
    tctx_scratch_begin(&frame, nullptr);
    Allocator* fa = &frame.allocator;
    if (!in_scope) w->deferred = 1;
    w->flush_phase_end = phase + runs;
    EcsSystemTask* list = (EcsSystemTask*)fa->alloc(fa->user, sizeof(EcsSystemTask) * tasks, 16, 1);
    const FlushRuns r = flush_runs(w, fa, runs, phase, desc);
    u32 h = 0;
    for (u32 g = 0; g < runs; ++g) {
        EcsSystem* system = ecs_system_get(w, ecs_run_list_at(w, g));
        i32* table_done = run_table_done(system, fa);
        for (u32 t = 0; t < sc->tasks_per_system[g]; ++t, ++h) task_init(&list[h], system, r, g, t, table_done);
    }
    DirectJob job = {w, list, tasks, width, in_scope};
    // The job is on this stack and its tasks, counters and claim slots are in the scratch scope,
    // so all lanes must be finished with them before the scope ends below.
    lane_job_run(width, direct_flush_job, &job);
    // Every lane of the job has finished its tasks.
    w->tick = atomic_add_fetch(&w->tick_counter, 1u);
    if (!in_scope) ecs_apply_spawn_blocks(w);
    flush_end(w, in_scope);
    tctx_temp_end(&frame.temp);
    return 1;
}

}  // namespace

// Runs the queued systems, or all systems if none are queued, for desc->steps steps. All lanes of
// the calling scope must take part. A null world or desc logs an error and changes nothing.
void ecs_flush(EcsWorld* w, const EcsFlushDesc* desc) {
    // Every lane passes the same arguments, so every lane returns here together.
    if (!w || !desc) {
        QV_ERROR("ecs", ECS_FLUSH_MSG_NULL_ARGUMENT, !w ? "world" : "desc");
        return;
    }
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, "ecs_flush: the calling thread is not a lane");
    QV_ASSERT_MSG(!ctx->in_wide_scope, ECS_FLUSH_MSG_IN_LANE_SCOPE);
    const char* label = lane_activity_push("ecs_flush");
    atomic_store_release(&g_last_flushed_world, w);
    // A scope of several lanes flushes on all of them, as it always has (only lane 0 knows what it
    // queued); a one-lane scope, the engine frame's, asks for as many lanes as the work needs.
    const u32 width = ctx->lane_count > 1 ? ctx->lane_count : desc->steps > 0 ? ecs_flush_width(w) : 1;
    FlushJob job = {w, desc, w->lanes[ecs_lane_index(w)].in_scope != 0};
    // The direct way is tried only from a one-lane scope. When it returns 1 the flush is complete,
    // its end included, and the task queue job must not run as well.
    if (ctx->lane_count > 1 || !flush_direct(w, desc, width, job.in_scope)) lane_job_run(width, flush_job, &job);
    lane_activity_pop(label);
}


// One step of length dt, which is also the only step count that can take the direct way.
void ecs_flush_frame(EcsWorld* w, f32 dt) {
    EcsFlushDesc desc = {dt, 1};
    ecs_flush(w, &desc);
}
