// Override pipelines: one pipeline that draws every instance of a view pass in place of the
// instances' own materials (the debug view modes use them). They are pipeline rows like any
// other, registered under a fixed row key so equal requests share one row.
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

u64 renderer_make_override_pipeline(Renderer* r, const GpuPipelineDesc* desc) {
    QV_ASSERT_MSG(!r->view.in_draw_frame, RENDERER_MSG_OVERRIDE_IN_FRAME);
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    MaterialDesc* md = (MaterialDesc*)arena_push(scope.arena, sizeof(MaterialDesc), 16, 1);
    md->pipeline = *desc;
    GpuPipelineDesc prepared = *desc;
    renderer_row_binding_semantics(md, &prepared);
    const u32 name_hash = fnv1a32_cstr(desc->name ? desc->name : "override");
    const u32 row = renderer_register_pipeline(&r->pipelines, name_hash, RENDERER_OVERRIDE_ROW_KEY, &prepared, &prepared, 0, md);
    arena_temp_end(&scope);
    return gpu_pipeline_id(renderer_pipeline_row(&r->pipelines, row)->pipeline);
}

i32 renderer_override_row(Renderer* r, u64 pipeline) {
    if (!gpu_handle_generation(pipeline)) return -1;
    // Only override rows count: another row may hold the same pipeline object.
    for (u32 i = 0; i < r->pipelines.count; ++i)
        if (r->pipelines.rows[i].variant_hash == RENDERER_OVERRIDE_ROW_KEY &&
            gpu_pipeline_id(r->pipelines.rows[i].pipeline) == pipeline)
            return (i32)i;
    return -1;
}

const RendererView* renderer_get_main_view(const Renderer* r) { return &r->settings->main_view; }
