/*
 * Runs a graph of small tasks across a group of lanes and supplies a stand-alone runner that
 * starts those lanes as threads. Adding a task records a count of unfinished dependencies and
 * links the task into a list on each of them; tasks with none go straight to a ready array. In
 * mcr_queue_process the lanes claim ready slots, run them, lower the counts of the dependants and
 * push those that reach zero. Per-lane finish counters tell when all is done, after which lane 0
 * empties the queue for reuse. Storage must be reserved before filling, and every lane of the
 * group must enter the processing call.
 */
#include "qv/src/lib/multicore_runtime.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/lane_scope.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Messages (exact texts).
#define MULTICORE_RUNTIME_MSG_QUEUE_ALLOCATION_BYTES "mcr_queue_reserve: allocation of % bytes failed"
#define MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_TASKS_TASK_ID "MCRTaskQueue tasks overflow: task_id=% >= %"
#define MULTICORE_RUNTIME_MSG_MCRTASKHANDLE_OVERFLOW_TASK_ID "MCRTaskHandle overflow: task_id=% exceeds u16 max"
#define MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_DEPENDENCY_HANDLE_CAPACITY "MCRTaskQueue dependency handle % >= capacity %"
#define MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_EDGE_EDGES_CAPACITY \
    "MCRTaskQueue edge overflow: % edges (capacity %); size the queue with mcr_queue_create_ex"
#define MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_READY_QUEUE_OVERFLOW "MCRTaskQueue ready_queue overflow: % + % > %"
#define MULTICORE_RUNTIME_MSG_DEPENDENCY_VISITED_EXPECTED \
    "mcr dependency graph unreachable tasks: visited=% expected=% (dep cycle?)"
#define MULTICORE_RUNTIME_MSG_QUEUE_CALLING_THREAD "mcr_queue_process: the calling thread is not a lane"
#define MULTICORE_RUNTIME_MSG_RUN_DEFAULT_LANES "mcr_run: % default lanes of % threads"
#define MULTICORE_RUNTIME_MSG_RUN_LANE_THREAD "mcr_run: lane thread % did not start"

// Dependants released by one finished task are published in batches to cut wake-ups.
#define MCR_RELEASE_BATCH 16u

// Stands as the lane's current activity while a task body runs, so that a lane sync made from
// inside a body can be reported with its cause.
static const char* const MCR_TASK_ACTIVITY =
    "inside an MCR task (one lane runs it; the others are on other tasks). Anything lane-synced -- ecs_scope, "
    "ecs_flush, ecs_rigidbody_step, renderer_update, a raw lane_sync -- belongs to the caller of "
    "mcr_queue_process, not to a task body or an ecs_system body";


// Queue memory has to start out zero: dependants lists, ready flags and finish counters are read
// before anything has written them.
static void* mcr_alloc(Allocator* allocator, u64 size, u64 align) {
    void* p = allocator->alloc(allocator->user, size, align, 1);
    QV_ASSERT_MSG(p, MULTICORE_RUNTIME_MSG_QUEUE_ALLOCATION_BYTES, size);
    return p;
}

// An allocator may have no free function; arrays replaced by a larger reserve then stay allocated
// until the allocator's own memory is released.
static void mcr_free(Allocator* allocator, void* p) {
    if (p && allocator->free) allocator->free(allocator->user, p);
}

// ---------------------------------------------------------------------------
// Queue storage

MCRTaskQueue* mcr_queue_create(MCRTaskQueue* out, Allocator* allocator, u32 n) {
    return mcr_queue_create_ex(out, allocator, n, MCR_EDGES_PER_TASK * n);
}

// Clears the struct before reserving, since the reserve decides from the old pointers and
// capacities what to free and keep. A queue that still owns memory must be destroyed first, or its
// arrays are lost.
MCRTaskQueue* mcr_queue_create_ex(MCRTaskQueue* out, Allocator* allocator, u32 n, u32 m) {
    *out = MCRTaskQueue{};
    mcr_queue_reserve(out, allocator, n, m);
    return out;
}

// Grows tasks and edges independently and never shrinks them. Nothing is copied across, and the
// counters in the queue are not reset, so call it only while the queue is empty: new edge storage
// would leave the lists of already added tasks pointing at blank entries.
void mcr_queue_reserve(MCRTaskQueue* q, Allocator* allocator, u32 n, u32 m) {
    if (n < 1) n = 1;
    if (m < 1) m = 1;
    // Allocated once and kept through any growth, because other lanes may already be waiting in
    // its barrier while lane 0 enlarges the queue.
    if (!q->sync) q->sync = (MCRSyncState*)mcr_alloc(allocator, sizeof(MCRSyncState), 64);
    if (q->edge_capacity < m) {
        mcr_free(allocator, q->edges);
        q->edges = (MCREdge*)mcr_alloc(allocator, (u64)m * sizeof(MCREdge), 16);
        q->edge_capacity = m;
    }
    if (q->capacity < n) {
        mcr_free(allocator, q->tasks);
        mcr_free(allocator, q->pending);
        mcr_free(allocator, q->ready_ids);
        mcr_free(allocator, q->ready_flags);
        mcr_free(allocator, q->ready);
        mcr_free(allocator, q->done);
        q->tasks = (MCRTask*)mcr_alloc(allocator, (u64)n * sizeof(MCRTask), 16);
        q->pending = (u32*)mcr_alloc(allocator, (u64)n * sizeof(u32), 16);
        q->ready_ids = (u16*)mcr_alloc(allocator, (u64)n * sizeof(u16), 16);
        q->ready_flags = (u32*)mcr_alloc(allocator, (u64)n * sizeof(u32), 16);
        q->ready = (MCRReadyState*)mcr_alloc(allocator, sizeof(MCRReadyState), 64);
        // Sized by the lane limit rather than by n, so any lane group can process the queue. Each
        // lane writes only its own counter, MCR_DONE_STRIDE words from the next.
        q->done = (u64*)mcr_alloc(allocator, (u64)QV_MAX_LANES * MCR_DONE_STRIDE * sizeof(u64), 64);
        q->capacity = n;
    }
}

// Needs the allocator that the queue was reserved with, and no lane still inside
// mcr_queue_process. The struct ends up zeroed, so a second call frees nothing.
void mcr_queue_destroy(MCRTaskQueue* q, Allocator* allocator) {
    if (!q) return;
    mcr_free(allocator, q->tasks);
    mcr_free(allocator, q->pending);
    mcr_free(allocator, q->edges);
    mcr_free(allocator, q->ready_ids);
    mcr_free(allocator, q->ready_flags);
    mcr_free(allocator, q->ready);
    mcr_free(allocator, q->sync);
    mcr_free(allocator, q->done);
    *q = MCRTaskQueue{};
}

// ---------------------------------------------------------------------------
// Filling

MCRTaskHandle mcr_queue_add(MCRTaskQueue* q, MCRTaskFn fn, void* user, const MCRTaskHandle* deps, u32 dep_count) {
    // Several lanes may add at once: the increment gives each call its own slot, and that slot
    // number is the handle.
    const u64 id = atomic_fetch_add_seq_cst(&q->task_count, 1);
    QV_ASSERT_MSG(id < q->capacity, MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_TASKS_TASK_ID, id, q->capacity);
    QV_ASSERT_MSG(id <= 65535, MULTICORE_RUNTIME_MSG_MCRTASKHANDLE_OVERFLOW_TASK_ID, id);

    MCRTask* task = &q->tasks[id];
    task->fn = fn;
    task->user = user;
    // Counts list entries, not distinct tasks. A dependency given twice adds 2 here and also makes
    // two edges, and both are taken off again when that task finishes.
    atomic_store_seq_cst(&q->pending[id], dep_count);

    for (u32 i = 0; i < dep_count; ++i) {
        const u32 d = deps[i];
        QV_ASSERT_MSG(d < q->capacity, MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_DEPENDENCY_HANDLE_CAPACITY, d, q->capacity);
        // Edges are linked by index plus one, so that 0 can end a list: edge 0 is stored as 1,
        // edge 4 as 5. An edge must be in place before its dependency finishes, as mcr_run_task
        // walks the list just once.
        const u32 e = atomic_fetch_add_seq_cst(&q->edge_count, 1);
        QV_ASSERT_MSG(e < q->edge_capacity, MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_EDGE_EDGES_CAPACITY, e + 1,
                      q->edge_capacity);
        MCREdge* edge = &q->edges[e];
        edge->task = (u16)id;
        // Lock-free push onto the front of d's dependants list.
        u32 head = atomic_load_seq_cst(&q->tasks[d].dependants);
        // A failed exchange reloads head, so the link has to be written again on each try.
        do {
            edge->next = head;
        } while (!atomic_cas_weak_seq_cst(&q->tasks[d].dependants, &head, e + 1));
        atomic_add_fetch_seq_cst(&q->tasks[d].dependant_count, 1);
    }

    if (dep_count == 0) {
        const u16 h = (u16)id;
        mcr_ready_push(q, &h, 1);
    }
    return (MCRTaskHandle)id;
}

// Claims a range of slots first and fills it afterwards: with 5 already pushed, a batch of 3 owns
// slots 5, 6 and 7. A task becomes ready once per run, so slots are not reused before the reset
// and capacity entries are enough.
void mcr_ready_push(MCRTaskQueue* q, const u16* handles, u32 count) {
    MCRReadyState* r = q->ready;
    const u64 pos = atomic_fetch_add_seq_cst(&r->pushed, (u64)count);
    QV_ASSERT_MSG(pos + count <= q->capacity, MULTICORE_RUNTIME_MSG_MCRTASKQUEUE_READY_QUEUE_OVERFLOW, pos, count,
                  q->capacity);
    for (u32 i = 0; i < count; ++i) {
        // The id goes in before its flag. Other lanes can see the raised pushed count before the
        // slot is filled, and the flag is what tells them the id may be read.
        q->ready_ids[pos + i] = handles[i];
        atomic_exchange_seq_cst(&q->ready_flags[pos + i], 1u);
    }
    // Pairs with the fence a lane passes after raising idle. Either this push sees the idle lane
    // and posts, or that lane sees the new pushed count and does not sleep; without the pairing
    // both could miss.
    atomic_fence_seq_cst();
    if (atomic_load_seq_cst(&r->idle) != 0) lane_post_add(&r->wake, &r->sleepers);
}

// Adds the counters one after another, not as a snapshot. They only grow during a run, so the sum
// may lag behind the finishes but cannot run ahead of them.
u64 mcr_done_total(const MCRTaskQueue* q, u32 lanes) {
    u64 total = 0;
    for (u32 i = 0; i < lanes; ++i) total += atomic_load_seq_cst(&q->done[(u64)i * MCR_DONE_STRIDE]);
    return total;
}

// ---------------------------------------------------------------------------
// Processing

// Lane checks: proves on the scratch arena that every added task can run, by draining a copy of
// the pending counts from the tasks that are ready now.
static void mcr_check_reachable(MCRTaskQueue* q) {
    const u64 count = atomic_load_seq_cst(&q->task_count);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* al = &scratch.allocator;
    u32* pending = (u32*)al->alloc(al->user, (count ? count : 1) * sizeof(u32), 16, 0);
    u16* set = (u16*)al->alloc(al->user, (count ? count : 1) * sizeof(u16), 16, 0);
    u16* next = (u16*)al->alloc(al->user, (count ? count : 1) * sizeof(u16), 16, 0);
    // The real counts must stay untouched, since mcr_run_task lowers them later.
    for (u64 i = 0; i < count; ++i) pending[i] = atomic_load_seq_cst(&q->pending[i]);

    u64 set_count = atomic_load_seq_cst(&q->ready->pushed);
    for (u64 i = 0; i < set_count; ++i) set[i] = q->ready_ids[i];
    u64 visited = 0;
    while (set_count > 0) {
        u64 next_count = 0;
        for (u64 i = 0; i < set_count; ++i) {
            visited += 1;
            for (u32 e = q->tasks[set[i]].dependants; e != 0; e = q->edges[e - 1].next) {
                const u16 t = q->edges[e - 1].task;
                // A task enters the next set only when its last dependency is visited, hence once
                // at most, which keeps both sets within count entries. Example: task 0 is free, 1
                // needs 0 and 2, and 2 needs 1. Visiting 0 lowers task 1 from 2 to 1, nothing
                // follows, and visited ends at 1 against an expected 3.
                if (t < count && --pending[t] == 0) next[next_count++] = t;
            }
        }
        u16* swap = set;
        set = next;
        next = swap;
        set_count = next_count;
    }
    tctx_temp_end(&scratch.temp);
    QV_ASSERT_MSG(visited == count, MULTICORE_RUNTIME_MSG_DEPENDENCY_VISITED_EXPECTED, visited, count);
}

// Uses words stored in the queue itself, so all lanes must pass the same queue and the same lane
// count.
static void mcr_sync_barrier(MCRTaskQueue* q, u32 lanes) {
    MCRSyncState* s = q->sync;
    lane_barrier_wait_words(&s->arrivals, &s->generation, &s->sleepers, lanes, "the all-lane barrier", nullptr, 0);
}

static void mcr_run_task(MCRTaskQueue* q, u16 h, u32 lane, u32 lanes) {
    const char* prev_task = lane_task_activity_swap(MCR_TASK_ACTIVITY);
    MCRTask* task = &q->tasks[h];
    task->fn(task->user);
    lane_task_activity_set(prev_task);

    u16 batch[MCR_RELEASE_BATCH];
    u32 batch_count = 0;
    for (u32 e = atomic_load_seq_cst(&task->dependants); e != 0; e = q->edges[e - 1].next) {
        const u16 t = q->edges[e - 1].task;
        // Exactly one finisher sees the count reach 0, so a dependant is pushed once even when its
        // dependencies end together on different lanes.
        if (atomic_sub_fetch_seq_cst(&q->pending[t], 1) == 0) {
            batch[batch_count++] = t;
            if (batch_count == MCR_RELEASE_BATCH) {
                // With 20 dependants released, this pushes 16 and the call after the loop pushes
                // the other 4.
                mcr_ready_push(q, batch, batch_count);
                batch_count = 0;
            }
        }
    }
    if (batch_count) mcr_ready_push(q, batch, batch_count);

    u64* done = &q->done[(u64)lane * MCR_DONE_STRIDE];
    // A plain load and store suffice for the increment because no other lane writes this counter
    // during a run.
    atomic_store_seq_cst(done, atomic_load_relaxed(done) + 1);
    atomic_fence_seq_cst();
    // Idle lanes wait for work or for the end. Released work has woken them already (the push posts);
    // a finish that releases nothing only matters to them when it is the last one. Of finishes that
    // race, the last in the total order sees every done count, so the end is always posted.
    if (atomic_load_seq_cst(&q->ready->idle) != 0 &&
        mcr_done_total(q, lanes) == atomic_load_seq_cst(&q->task_count)) {
        lane_post_add(&q->ready->wake, &q->ready->sleepers);
    }
}

void mcr_queue_process(MCRTaskQueue* q) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx, MULTICORE_RUNTIME_MSG_QUEUE_CALLING_THREAD);
    const u32 lanes = ctx->lane_count;
    const u32 lane = ctx->lane;
    const char* prev_activity = lane_activity_push("mcr_queue_process");

    if (QV_LANE_CHECKS) {
        // Brings all lanes together first, so tasks added by any of them are counted in the check.
        // The barrier further down then holds the others until lane 0 has finished it.
        lane_sync(ctx, __FILE__, (u32)__LINE__);
        if (ctx->slot == 0) mcr_check_reachable(q);
    }
    // No lane takes work before all have arrived: tasks added before the call are all visible. The
    // ready record is read only after it: lane 0 may have grown the queue (a new record) just before
    // arriving, while the other lanes were already here.
    mcr_sync_barrier(q, lanes);
    MCRReadyState* r = q->ready;

    for (;;) {
        const u64 pushed = atomic_load_seq_cst(&r->pushed);
        u64 taken = atomic_load_seq_cst(&r->taken);
        if (taken < pushed) {
            // A compare-exchange rather than a plain increment, so that taken cannot pass pushed
            // when several lanes go for the last slot. The loser starts over with fresh counts.
            if (!atomic_cas_seq_cst(&r->taken, &taken, taken + 1)) {
                continue;
            }
            while (atomic_load_seq_cst(&q->ready_flags[taken]) == 0) cpu_pause();
            mcr_run_task(q, q->ready_ids[taken], lane, lanes);
            continue;
        }
        // Finished tasks, not taken ones, end the loop: a running task may still release dependants.
        if (mcr_done_total(q, lanes) == atomic_load_seq_cst(&q->task_count)) break;
        // Read before the final look at the queue: a post that arrives after this point moves wake
        // away from g, and the wait does not miss it.
        const u32 g = atomic_load_seq_cst(&r->wake);
        // Announces the lane before it checks again, because pushers and finishers post only when
        // idle is not zero.
        atomic_add_fetch_seq_cst(&r->idle, 1);
        atomic_fence_seq_cst();
        if (atomic_load_seq_cst(&r->taken) >= atomic_load_seq_cst(&r->pushed) &&
            mcr_done_total(q, lanes) != atomic_load_seq_cst(&q->task_count)) {
            lane_wait(&r->wake, g, &r->sleepers, "the MCR task queue");
        }
        atomic_sub_fetch_seq_cst(&r->idle, 1);
    }

    // Holds every lane until all have left the loop, so nobody is still reading the ready record
    // when it is cleared.
    mcr_sync_barrier(q, lanes);

    // Lane 0 empties the queue once every other lane has left it.
    MCRSyncState* s = q->sync;
    if (lane != 0) {
        // The lane's last access to the queue. It returns without waiting for the reset, so it
        // must not add tasks until it has synchronised with lane 0 again, or the reset would wipe
        // them.
        atomic_add_fetch_seq_cst(&s->ended, 1);
        lane_activity_pop(prev_activity);
        return;
    }
    while (atomic_load_seq_cst(&s->ended) != lanes - 1) cpu_pause();
    // With 4 lanes the wait above ends at 3; a single lane passes at once. The count goes back to
    // 0 for the next run.
    atomic_store_seq_cst(&s->ended, 0);
    const u64 count = atomic_load_seq_cst(&q->task_count);
    for (u64 i = 0; i < count; ++i) {
        q->tasks[i].dependants = 0;
        q->tasks[i].dependant_count = 0;
        q->pending[i] = 0;
    }
    // Clearing the flags matters for reuse: a flag left at 1 would let a lane read a slot's old id
    // before the new one is written.
    const u64 used = atomic_load_seq_cst(&r->pushed);
    for (u64 i = 0; i < used && i < q->capacity; ++i) q->ready_flags[i] = 0;
    for (u32 i = 0; i < lanes; ++i) q->done[(u64)i * MCR_DONE_STRIDE] = 0;
    q->edge_count = 0;
    // Plain stores are enough here, as the other lanes have all signed off.
    r->pushed = 0;
    r->taken = 0;
    r->wake = 0;
    r->idle = 0;
    r->sleepers = 0;
    atomic_store_seq_cst(&q->task_count, 0);
    lane_activity_pop(prev_activity);
}

// ---------------------------------------------------------------------------
// Stand-alone lane runner

struct McrLaneStart {
    ThreadContext* ctx;
    MCREntryFn entry;
    const LanePlan* plan;
};

// One set of static records serves all runs, so two mcr_run calls must not overlap.
static LaneBarrier g_mcr_barrier;
static LaneShared g_mcr_shared;
static ThreadContext g_mcr_contexts[QV_MAX_LANES];
static McrLaneStart g_mcr_starts[QV_MAX_LANES];
static OsHandle* g_mcr_threads[QV_MAX_LANES];

static void mcr_lane_main(void* user) {
    McrLaneStart* start = (McrLaneStart*)user;
    ThreadContext* ctx = start->ctx;
    // Comes first because code on this thread, mcr_queue_process included, finds its lane through
    // the thread context.
    tctx_set(ctx);
    // The slot may have served an earlier run: the watchdog reads where this run's lane stands.
    lane_sync_count_set(ctx, ctx->sync_count);
    os_thread_set_priority(ctx->slot == 0 ? 1 : 0);
    lane_place_thread(start->plan, ctx->slot);
    if (ctx->slot < start->plan->lane_count) {
        start->entry(ctx->slot);
        // Slots from lane_count up never run the entry; they serve wide scopes until slot 0
        // returns from its own entry and stops them. mcr_run joins those threads too, so it
        // depends on this stop.
        if (ctx->slot == 0) lane_wide_stop();
    } else {
        lane_worker_wait_wide_scopes();
    }
}

// Starts a thread for every slot, slot 0 included, and blocks the caller until all have ended.
void mcr_run(const LanePlan* plan, u64 reserve, u64 commit, MCREntryFn entry) {
    const u32 threads = plan->thread_count;
    const u32 lanes = plan->lane_count;
    QV_ASSERT_MSG(threads >= 1 && threads <= QV_MAX_LANES && lanes >= 1 && lanes <= threads,
                  MULTICORE_RUNTIME_MSG_RUN_DEFAULT_LANES, lanes, threads);

    // Both records still hold the state of an earlier run and must be reset before the first
    // thread starts.
    g_mcr_barrier = LaneBarrier{};
    g_mcr_shared = LaneShared{};
    g_mcr_shared.idle_first = lanes;  // the wide-only lanes wait as idle lanes
    for (u32 i = 0; i < threads; ++i) {
        ThreadContext* ctx = &g_mcr_contexts[i];
        const b32 is_default = i < lanes;
        // With 8 threads and 6 lanes, slots 0 to 5 share the default barrier and a lane count of
        // 6, while slots 6 and 7 get the wide barrier and a count of 8.
        LaneBarrier* barrier = is_default ? &g_mcr_barrier : &g_mcr_shared.wide_barrier;
        tctx_create(ctx, (u8)i, (u8)(is_default ? lanes : threads), barrier, &g_mcr_shared, reserve, commit);
        ctx->thread_count = (u8)threads;
        g_mcr_starts[i] = McrLaneStart{ctx, entry, plan};
        g_mcr_threads[i] = os_thread_create(mcr_lane_main, &g_mcr_starts[i]);
        QV_ASSERT_MSG(g_mcr_threads[i], MULTICORE_RUNTIME_MSG_RUN_LANE_THREAD, i);
        char name[32];
        if (i == 0) {
            format_to_bufferf(name, sizeof name, "MCR Main");
        } else {
            format_to_bufferf(name, sizeof name, "MCR Thread %", i);
        }
        os_thread_set_name(g_mcr_threads[i], name);
    }
    for (u32 i = 0; i < threads; ++i) {
        // Every thread is joined before any context is taken down, since a lane still running
        // could be using its scratch arenas.
        os_thread_join(g_mcr_threads[i], 0);
        g_mcr_threads[i] = nullptr;
    }
    // The lanes are gone: their scratch memory goes with them, so repeated runs do not pile up arenas,
    // and their slots no longer name them.
    for (u32 i = 0; i < threads; ++i) {
        ThreadContext* ctx = &g_mcr_contexts[i];
        tctx_unpublish(ctx);
        arena_destroy(ctx->temp[0]);
        arena_destroy(ctx->temp[1]);
        ctx->temp[0] = nullptr;
        ctx->temp[1] = nullptr;
    }
}
