#include "qv/src/lib/lane_scope.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_sync.h"

// Messages (exact texts).
#define LANE_SCOPE_MSG_BEGIN_NO_SCOPE_STACK "lane_scope_begin: no scope stack, or more than % nested scopes"
#define LANE_SCOPE_MSG_BEGIN_SCOPE_NEEDS_LEAST "lane_scope_begin: a scope needs at least one lane"
#define LANE_SCOPE_MSG_BEGIN_N_CALLING_THREAD "lane_scope_begin_n: the calling thread is not a lane"
#define LANE_SCOPE_MSG_END_WITHOUT_BEGIN "lane_scope_end without lane_scope_begin"
#define LANE_SCOPE_MSG_RUN_WIDE_SCOPES_START "lane_scope_run: wide scopes start from the default scope and do not nest"
#define LANE_SCOPE_MSG_WORKER_WAIT_CALLING_THREAD \
    "lane_worker_wait_wide_scopes: the calling thread is not a lane of a run"

static_assert(LANE_SCOPE_MAX_DEPTH == QV_MAX_LANE_SCOPE_DEPTH, "one scope record per saved depth");


b32 lane_scope_begin(u32 n) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->shared && ctx->scope_depth < LANE_SCOPE_MAX_DEPTH, LANE_SCOPE_MSG_BEGIN_NO_SCOPE_STACK,
                  (u32)LANE_SCOPE_MAX_DEPTH);
    QV_ASSERT_MSG(n >= 1, LANE_SCOPE_MSG_BEGIN_SCOPE_NEEDS_LEAST);

    const u32 d = ctx->scope_depth;
    ctx->scope_saved_count[d] = ctx->lane_count;
    ctx->scope_saved_barrier[d] = ctx->barrier;
    if (n >= ctx->lane_count) {
        ctx->scope_depth = (u8)(d + 1);
        return 1;
    }

    LaneScopeRecord* r = &ctx->shared->scopes[d];
    // Every lane reads the same value: the enclosing barrier cannot complete a phase before this lane
    // arrives at the sync below.
    const u32 g0 = atomic_load_seq_cst(&ctx->barrier->generation);
    if (ctx->lane == 0) {
        atomic_store_seq_cst(&r->begin_generation, g0);
        atomic_store_seq_cst(&r->scope_lanes, n);
        atomic_store_seq_cst(&r->finish_seen, atomic_load_seq_cst(&r->finish));
    }
    lane_sync(ctx, __FILE__, (u32)__LINE__);

    ctx->scope_depth = (u8)(d + 1);
    // A lane slow to get here may find lane 0 already past this scope and into the next one at this
    // depth, with the record rewritten: read the fields before the stamp, which lane 0 writes first.
    const u32 scope_lanes = atomic_load_seq_cst(&r->scope_lanes);
    const u32 finish_seen = atomic_load_seq_cst(&r->finish_seen);
    const b32 current = atomic_load_seq_cst(&r->begin_generation) == g0;
    if (current && ctx->lane < scope_lanes) {
        ctx->lane_count = (u8)scope_lanes;
        ctx->barrier = &r->barrier;
        return 1;
    }
    // A stale stamp means the scope has already ended: lane 0 cannot begin another at this depth
    // without passing its end, and this lane could not have taken part in a scope that ended without it.
    if (current) lane_wait_for_lanes(&r->finish, finish_seen, &r->finish_sleepers, "a lane scope to finish", scope_lanes);
    // Keep counting syncs in step with the lanes that ran the scope.
    lane_sync_count_set(ctx, atomic_load_seq_cst(&r->sync_count_out));
    ctx->scope_depth = (u8)d;
    return 0;
}

b32 lane_scope_begin_n(i32 n) {
    if (n <= 0) {
        ThreadContext* ctx = tctx_get();
        QV_ASSERT_MSG(ctx, LANE_SCOPE_MSG_BEGIN_N_CALLING_THREAD);
        return lane_scope_begin(ctx->lane_count);
    }
    return lane_scope_begin((u32)n);
}

LaneBarrier* lane_scope_end() {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->scope_depth != 0, LANE_SCOPE_MSG_END_WITHOUT_BEGIN);
    const u32 d = ctx->scope_depth - 1u;
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (ctx->lane_count < ctx->scope_saved_count[d] && ctx->lane == 0) {
        LaneScopeRecord* r = &ctx->shared->scopes[d];
        atomic_store_seq_cst(&r->sync_count_out, ctx->sync_count);
        lane_post_add(&r->finish, &r->finish_sleepers);
    }
    ctx->lane_count = ctx->scope_saved_count[d];
    ctx->barrier = ctx->scope_saved_barrier[d];
    ctx->scope_depth = (u8)d;
    return ctx->barrier;
}

u32 lane_idle_first(const ThreadContext* ctx) {
    const u32 first = ctx->shared ? atomic_load_acquire(&ctx->shared->idle_first) : 0;
    return first ? first : ctx->lane_count;
}

void lane_idle_post_range(LaneShared* shared, u32 first, u32 count, LaneRequest* request) {
    request->wake_first = first;
    request->wake_count = count;
    // Post every word first: lanes still spinning take the request at once, before any system call.
    for (u32 s = first; s < first + count; ++s) {
        LaneIdleSlot* idle = &shared->idle[s];
        atomic_store_release(&idle->request, request);
        atomic_add_fetch_seq_cst(&idle->post, 1);  // the add publishes the request
    }
    // A lane counts itself a sleeper before its last look at its word: past this fence, every lane that
    // has not seen its post shows as a sleeper to whoever wakes it (this lane, or a lane that saw its
    // own post, which came after).
    atomic_fence_seq_cst();
    lane_idle_wake_share(shared, first, count, 0);
}

// A woken lane takes about LANE_WAKE_LATENCY_CALLS times as long to be up and running as its waker
// takes for one wake call (measured on this machine: the caller waking 3 lanes itself beats a tree of
// depth 2; at 8 lanes a tree of depth 3 and 7 calls in turn cost the same).
#define LANE_WAKE_LATENCY_CALLS 2

void lane_idle_wake_share(LaneShared* shared, u32 first, u32 count, u32 node) {
    // Every lane of the request plays the same schedule, counted in wake calls: each lane that is up
    // makes one wake call a unit, and a lane woken by a call that ends at t is up at t +
    // LANE_WAKE_LATENCY_CALLS. Each next lane goes to whichever lane that is up can wake it first
    // (the lowest node on a tie), so the last lane is up as early as this model allows.
    u32 next[QV_MAX_LANES + 1];  // per node: when its next wake call would end
    next[0] = 1;
    for (u32 k = 1; k <= count; ++k) {
        u32 parent = 0;
        for (u32 p = 1; p < k; ++p) {
            if (next[p] < next[parent]) parent = p;
        }
        next[k] = next[parent] + LANE_WAKE_LATENCY_CALLS + 1;
        next[parent] += 1;
        if (parent != node) continue;
        LaneIdleSlot* idle = &shared->idle[first + k - 1];
        if (atomic_load_seq_cst(&idle->sleepers) != 0) os_address_wake_all(&idle->post);
    }
}

void lane_request_run(ThreadContext* ctx, const LaneRequest* request, u32 lane, b32 joined) {
    // The poster may rewrite a shared request once every lane has passed the closing sync: read it first.
    const LaneRequest r = *request;
    const u8 saved_lane = ctx->lane;
    const u8 saved_count = ctx->lane_count;
    const u8 saved_depth = ctx->scope_depth;
    LaneBarrier* saved_barrier = ctx->barrier;
    const u32 saved_sync_count = ctx->sync_count;
    if (r.depth > saved_depth) {
        ctx->scope_saved_count[r.depth - 1] = saved_count;
        ctx->scope_saved_barrier[r.depth - 1] = saved_barrier;
    }
    ctx->lane = (u8)lane;
    ctx->lane_count = (u8)r.lane_count;
    ctx->barrier = r.barrier;
    ctx->scope_depth = (u8)r.depth;
    // A lane that joins from idle counts syncs in step with the poster; the lanes of the calling scope
    // already do.
    if (joined) lane_sync_count_set(ctx, r.sync_count);
    ctx->in_wide_scope = r.wide;
    r.fn(r.user);
    ctx->in_wide_scope = 0;
    // A job lane that joined from idle does not wait for the others at the end: it only arrives, and
    // goes back to sleep on its own word; the caller's lanes wait for the last arrival.
    // Both are the same sync site, as lane checks compare them.
    const u32 closing_line = (u32)__LINE__;
    if (joined && r.leave) {
        lane_sync_leave(ctx, __FILE__, closing_line);
    } else {
        lane_sync(ctx, __FILE__, closing_line);
    }
    ctx->lane = saved_lane;
    ctx->lane_count = saved_count;
    ctx->barrier = saved_barrier;
    ctx->scope_depth = saved_depth;
    // Not shown to the watchdog: until it joins again, the lane stands where it left the request.
    if (joined) ctx->sync_count = saved_sync_count;
}

void lane_scope_run(LaneWideFn fn, void* user) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->in_wide_scope == 0 && ctx->scope_depth == 0, LANE_SCOPE_MSG_RUN_WIDE_SCOPES_START);
    lane_sync(ctx, __FILE__, (u32)__LINE__);

    LaneRequest r = {};
    r.fn = fn;
    r.user = user;
    r.barrier = ctx->barrier;
    r.lane_count = ctx->lane_count;
    r.sync_count = ctx->sync_count;
    r.wide = 1;
    if (ctx->thread_count > ctx->lane_count) {
        LaneShared* sh = ctx->shared;
        r.barrier = &sh->wide_barrier;
        r.lane_count = ctx->thread_count;
        if (ctx->lane == 0) {
            sh->wide_request = r;
            atomic_add_fetch_seq_cst(&sh->wide_post, 1);
            const u32 first = lane_idle_first(ctx);
            lane_idle_post_range(sh, first, ctx->thread_count - first, &sh->wide_request);
        }
    }
    lane_request_run(ctx, &r, ctx->lane, 0);
}

u32 lane_worker_wait_wide_scopes() {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->shared, LANE_SCOPE_MSG_WORKER_WAIT_CALLING_THREAD);
    LaneShared* sh = ctx->shared;
    LaneIdleSlot* me = &sh->idle[ctx->slot];
    // Every request bumps post once and is served once, so post differs from served exactly while a
    // request (or the stop) waits: one posted before this thread got here is not lost.
    u32 stop = atomic_load_seq_cst(&sh->wide_stop);
    while (!stop) {
        const u32 served = me->served;
        // Watching the awaited word itself never arms the watchdog: idle lanes are not stuck.
        lane_wait(&me->post, served, &me->sleepers, "a wide lane scope", &me->post, served);
        stop = atomic_load_seq_cst(&sh->wide_stop);
        if (stop) break;
        LaneRequest* request = atomic_load_acquire(&me->request);
        me->served = served + 1;
        // Wake this lane's share of the request's sleeping lanes before joining it. The request stays
        // as posted until this lane has arrived at its closing sync.
        const u32 wake_first = request->wake_first;
        lane_idle_wake_share(sh, wake_first, request->wake_count, ctx->slot - wake_first + 1);
        lane_request_run(ctx, request, ctx->slot, 1);
        stop = atomic_load_seq_cst(&sh->wide_stop);
    }
    return stop;
}

void lane_wide_stop() {
    ThreadContext* ctx = tctx_get();
    if (!ctx || ctx->lane != 0 || ctx->thread_count <= ctx->lane_count || !ctx->shared) return;
    LaneShared* sh = ctx->shared;
    atomic_store_seq_cst(&sh->wide_stop, 1);
    lane_post_add(&sh->wide_post, &sh->wide_sleepers);
    for (u32 s = lane_idle_first(ctx); s < ctx->thread_count; ++s) lane_post_add(&sh->idle[s].post, &sh->idle[s].sleepers);
}
