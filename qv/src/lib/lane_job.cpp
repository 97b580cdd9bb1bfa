#include "qv/src/lib/lane_job.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define LANE_JOB_MSG_TOO_DEEP "lane_job_run: no scope stack, or more than % nested scopes"
#define LANE_JOB_MSG_PARK_OUTSIDE_DEFAULT_SCOPE \
    "lane_job_park_default_lanes: the default lanes park from their default scope, with a scope stack"


u32 lane_job_capacity() {
    const ThreadContext* ctx = tctx_get();
    if (!ctx) return 1;
    const u32 lanes = ctx->lane_count;
    const LaneShared* sh = ctx->shared;
    // Idle lanes join only the run's base scope, made of the lanes before the first idle slot, so that
    // lane index and slot stay equal on every lane of the job. Inside any scope opened from it (a job,
    // a stretch of fewer lanes, a wide scope) the slots past the scope's lanes may be lanes of the
    // enclosing scope, busy in it or parked until the stretch ends, and a job posted to them would never
    // end: nested jobs stay within the scope they are called from.
    if (!sh || ctx->in_wide_scope || ctx->scope_depth != 0) return lanes;
    const u32 first = atomic_load_acquire(&sh->idle_first);
    if (first != lanes || ctx->thread_count <= lanes) return lanes;
    return ctx->thread_count;
}

u32 lane_job_width(u64 items, u64 min_per_lane) {
    const u64 per = min_per_lane ? min_per_lane : 1;
    const u64 width = items / per;
    const u32 cap = lane_job_capacity();
    if (width <= 1) return 1;
    return width >= cap ? cap : (u32)width;
}

void lane_job_run(u32 width, LaneWideFn fn, void* user) {
    ThreadContext* ctx = tctx_get();
    // One lane for the work, or no lane to share it with: a plain call.
    if (!ctx || (width <= 1 && ctx->lane_count == 1)) {
        fn(user);
        return;
    }
    const u32 lanes = ctx->lane_count;
    const u32 cap = lane_job_capacity();
    if (width == 0) width = 1;
    if (width > cap) width = cap;
    if (width == 1 && lanes == 1) {
        fn(user);
        return;
    }
    if (width <= lanes) {
        if (lane_scope_begin(width)) {
            fn(user);
            lane_scope_end();
        }
        return;
    }

    const u32 d = ctx->scope_depth;
    QV_ASSERT_MSG(ctx->shared && d < LANE_SCOPE_MAX_DEPTH, LANE_JOB_MSG_TOO_DEEP, (u32)LANE_SCOPE_MAX_DEPTH);
    LaneShared* sh = ctx->shared;
    LaneRequest r = {};
    r.fn = fn;
    r.user = user;
    r.barrier = &sh->scopes[d].barrier;
    r.lane_count = width;
    r.depth = d + 1;
    r.sync_count = ctx->sync_count;
    r.leave = 1;
    // A job run from an MCR task of a one-lane queue is a scope of its own: its syncs belong to the job.
    const char* task = lane_task_activity_swap(nullptr);
    if (ctx->lane == 0) {
        LaneRequest* shared_request = &sh->job_requests[d];
        *shared_request = r;
        // The slots from the first idle one on: lane index and slot agree.
        lane_idle_post_range(sh, lanes, width - lanes, shared_request);
    }
    lane_request_run(ctx, &r, ctx->lane, 0);
    lane_task_activity_set(task);
}

b32 lane_job_park_default_lanes(LaneBarrier* scope_barrier) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->shared && ctx->scope_depth == 0 && ctx->in_wide_scope == 0,
                  LANE_JOB_MSG_PARK_OUTSIDE_DEFAULT_SCOPE);
    // Every default lane has finished its default-scope work before lane 0 can post to it.
    lane_sync(ctx, __FILE__, (u32)__LINE__);
    if (ctx->lane == 0) {
        atomic_store_seq_cst(&ctx->shared->idle_first, 1u);
        ctx->lane_count = 1;
        ctx->barrier = scope_barrier;
        return 1;
    }
    lane_worker_wait_wide_scopes();
    return 0;
}
