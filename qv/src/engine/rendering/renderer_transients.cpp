/*
 * Keeps a pool of render targets that are lent out by size, format and sample count and reused
 * across frames instead of being made anew. A request takes a free matching entry or creates one,
 * and the entry stays taken until the prune call frees them all at once. Prune therefore has to
 * run between frames, or every request would add another target. The scene colour copy draws its
 * target from the same pool, and only when something wants it.
 */
#include "qv/src/engine/rendering/renderer_transients.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/thread_context.h"

void renderer_transients_init(RendererTransientPool* pool, Allocator* allocator) {
    memset(pool, 0, sizeof(*pool));
    pool->allocator = allocator;
}

// Leaves the pool empty but usable, since the allocator is carried over the reset.
void renderer_transients_release(RendererTransientPool* pool) {
    for (u32 i = 0; i < pool->count; ++i) gpu_destroy_render_target(pool->items[i].target);
    Allocator* a = pool->allocator;
    if (pool->items && a->free) a->free(a->user, pool->items);
    renderer_transients_init(pool, a);
}

GpuRenderTarget renderer_transient_target(RendererTransientPool* pool, u32 width, u32 height, u32 format,
                                          u32 sample_count, const char* name, u64 frame) {
    QV_ASSERT_MSG(is_main_thread(), RENDERER_MSG_TRANSIENT_MAIN_THREAD);
    for (u32 i = 0; i < pool->count; ++i) {
        RendererTransientTarget* t = &pool->items[i];
        // The name takes no part in the match, so a reused target keeps the name it was created
        // with.
        if (t->in_use || t->width != width || t->height != height || t->format != format ||
            t->sample_count != sample_count)
            continue;
        t->in_use = 1;
        t->last_used = frame;
        return t->target;
    }
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = width;
    d.height = height;
    d.color_formats[0] = format;
    d.sample_count = sample_count;
    GpuRenderTarget rt = gpu_make_render_target(&d);
    if (pool->count == pool->capacity) {
        // Capacity goes 0, 8, 16, 32. Growing may move the entries, so callers get the handle and
        // not a pointer to an entry.
        const u32 cap = pool->capacity ? pool->capacity * 2 : 8;
        Allocator* a = pool->allocator;
        pool->items = (RendererTransientTarget*)a->realloc(a->user, pool->items, (u64)cap * sizeof(RendererTransientTarget), 1);
        pool->capacity = cap;
    }
    pool->items[pool->count++] = RendererTransientTarget{width, height, format, sample_count, name, rt, frame, 1};
    return rt;
}

// Drops the copy's handle first, because its target may be destroyed here or lent to another
// request.
void renderer_prune_transient_targets(RendererTransientPool* pool, RendererSceneCopy* copy, u64 frame) {
    if (copy) copy->slot = GpuRenderTarget{};
    u32 i = 0;
    while (i < pool->count) {
        RendererTransientTarget* t = &pool->items[i];
        t->in_use = 0;
        if (frame >= t->last_used + RENDERER_TRANSIENT_PRUNE_FRAMES) {
            gpu_destroy_render_target(t->target);
            *t = pool->items[--pool->count];
            // The last entry now sits at i, so i stays put to examine it too.
            continue;
        }
        ++i;
    }
}

// A declared read counts only if the feature also records in the transparent phase.
static b32 some_feature_reads_copy(const RendererFeatureRegistry* reg) {
    if (!reg) return 0;
    for (u32 i = 0; i < reg->slot_count; ++i) {
        const RendererFeatureSlot* f = &reg->slots[i];
        if (f->in_use && (f->reads & RENDERER_READS_SCENE_COLOR) && f->record[RENDERER_PHASE_HDR_TRANSPARENT]) return 1;
    }
    return 0;
}

GpuRenderTarget renderer_scene_copy_target(RendererSceneCopy* copy, RendererTransientPool* pool,
                                           const RendererFeatureRegistry* features, u32 render_width,
                                           u32 render_height, u64 frame) {
    copy->slot = GpuRenderTarget{};
    if (!copy->enabled) return copy->slot;
    if (!copy->requested && !some_feature_reads_copy(features)) return copy->slot;
    // Truncates: 1 pixel at scale 0.5 gives 0, which is raised to 1.
    u32 w = (u32)((f32)render_width * copy->copy_scale), h = (u32)((f32)render_height * copy->copy_scale);
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    copy->slot = renderer_transient_target(pool, w, h, GPU_TEXTURE_FORMAT_R11G11B10F, 1, RENDERER_SCENE_COPY_NAME, frame);
    return copy->slot;
}
