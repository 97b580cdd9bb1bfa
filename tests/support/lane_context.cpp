/*
 * Builds the calling thread's context on its first call and returns that same pointer afterwards.
 */
#include "tests/support/lane_context.h"

ThreadContext* test_lane_context() {
    static thread_local ThreadContext* ctx = nullptr;
    if (!ctx) {
        ctx = new ThreadContext();
        tctx_create(ctx, 0, 1, nullptr, nullptr, QV_MB(256), QV_KB(64));
    }
    return ctx;
}
