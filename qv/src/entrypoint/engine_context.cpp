// The engine context pointer and the window values read from it. Kept apart from the engine's
// entry so that modules below the program (the renderer) can read the window without linking the
// frame loop and the game module's entry points.
#include <string.h>

#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/atomic.h"

static EngineContext* g_context;

EngineContext* qv_engine_context() { return atomic_load_acquire(&g_context); }

void qv_engine_set_context(EngineContext* ctx) { atomic_store_release(&g_context, ctx); }

WindowInfo window_info() {
    WindowInfo w = {};
    const EngineContext* ctx = qv_engine_context();
    if (!ctx) return w;
    w.width = ctx->width;
    w.height = ctx->height;
    w.dpr = ctx->dpr;
    window_safe_area(w.safe_area);
    return w;
}

void window_safe_area(f32 out[4]) {
    const EngineContext* ctx = qv_engine_context();
    if (!ctx) {
        memset(out, 0, 4 * sizeof(f32));
        return;
    }
    out[0] = ctx->safe_area[1];
    out[1] = ctx->safe_area[0];
    out[2] = ctx->safe_area[3];
    out[3] = ctx->safe_area[2];
}

