#include "qv/src/lib/lane_scope.h"

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"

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
    if (current) lane_wait(&r->finish, finish_seen, &r->finish_sleepers, "a lane scope to finish");
    // Keep counting syncs in step with the lanes that ran the scope.
    ctx->sync_count = atomic_load_seq_cst(&r->sync_count_out);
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

// Shared by the default lanes and the wide-only lanes: the body, then the wide scope's final sync.
static void run_posted(ThreadContext* ctx, LaneWideFn fn, void* user) {
    ctx->in_wide_scope = 1;
    fn(user);
    ctx->in_wide_scope = 0;
    lane_sync(ctx, __FILE__, (u32)__LINE__);
}

void lane_scope_run(LaneWideFn fn, void* user) {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->in_wide_scope == 0 && ctx->scope_depth == 0, LANE_SCOPE_MSG_RUN_WIDE_SCOPES_START);
    lane_sync(ctx, __FILE__, (u32)__LINE__);

    const u8 saved_count = ctx->lane_count;
    LaneBarrier* saved_barrier = ctx->barrier;
    if (ctx->thread_count > ctx->lane_count) {
        LaneShared* sh = ctx->shared;
        if (ctx->lane == 0) {
            sh->wide_fn = fn;
            sh->wide_user = user;
            lane_post_add(&sh->wide_post, &sh->wide_sleepers);  // the add publishes fn and user
        }
        ctx->lane_count = ctx->thread_count;
        ctx->barrier = &sh->wide_barrier;
    }
    run_posted(ctx, fn, user);
    ctx->lane_count = saved_count;
    ctx->barrier = saved_barrier;
}

u32 lane_worker_wait_wide_scopes() {
    ThreadContext* ctx = tctx_get();
    QV_ASSERT_MSG(ctx && ctx->shared, LANE_SCOPE_MSG_WORKER_WAIT_CALLING_THREAD);
    LaneShared* sh = ctx->shared;
    // The block starts zeroed before any lane runs, so 0 is the value before the first post. Starting
    // from it (rather than from a read) keeps a scope posted before this thread got here from being lost.
    u32 g = 0;
    u32 stop = atomic_load_seq_cst(&sh->wide_stop);
    while (!stop) {
        // Watching the awaited word itself never arms the watchdog: idle wide-only lanes are not stuck.
        lane_wait(&sh->wide_post, g, &sh->wide_sleepers, "a wide lane scope", &sh->wide_post, g);
        g = atomic_load_seq_cst(&sh->wide_post);
        stop = atomic_load_seq_cst(&sh->wide_stop);
        if (stop) break;
        LaneWideFn fn = atomic_load_acquire(&sh->wide_fn);
        void* user = atomic_load_acquire(&sh->wide_user);
        run_posted(ctx, fn, user);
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
}
