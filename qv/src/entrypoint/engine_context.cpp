// The engine context pointer, its system registry and the window values read from it. Kept apart from the engine's
// entry so that modules below the program (the renderer) can read the window without linking the
// frame loop and the game module's entry points.
#include <string.h>

#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/reflect.h"

static EngineContext* g_context;

EngineContext* qv_engine_context() { return atomic_load_acquire(&g_context); }

void qv_engine_set_context(EngineContext* ctx) { atomic_store_release(&g_context, ctx); }

// ---------------------------------------------------------------------------
// Engine system registry

u32 qv_engine_system_register(const char* type_name, void* system) {
    EngineContext* ctx = qv_engine_context();
    QV_ASSERT_MSG(ctx, QV_ENGINE_MSG_SYSTEM_REGISTER_NO_ENGINE);
    // A name already published takes the new pointer in its slot.
    const u32 hash = reflect_type_hash(type_name);
    for (u32 i = 0; i < ctx->system_count; ++i)
        if (ctx->systems[i].type_hash == hash) {
            ctx->systems[i].system = system;
            return i;
        }
    QV_ASSERT_MSG(ctx->system_count < QV_ENGINE_MAX_SYSTEMS, QV_ENGINE_MSG_SYSTEM_REGISTRY_FULL,
                  (u32)QV_ENGINE_MAX_SYSTEMS);
    const u32 slot = ctx->system_count++;
    ctx->systems[slot].type_hash = hash;
    ctx->systems[slot].system = system;
    return slot;
}

void* qv_engine_system_find(const char* type_name, u32* slot) {
    const EngineContext* ctx = qv_engine_context();
    if (!ctx) return nullptr;
    const u32 hash = reflect_type_hash(type_name);
    for (u32 i = 0; i < ctx->system_count; ++i) {
        if (ctx->systems[i].type_hash == hash) {
            if (slot) *slot = i;
            return ctx->systems[i].system;
        }
    }
    return nullptr;
}

void* qv_engine_system_at(u32 slot) {
    const EngineContext* ctx = qv_engine_context();
    if (!ctx || slot >= ctx->system_count) return nullptr;
    return ctx->systems[slot].system;
}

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

