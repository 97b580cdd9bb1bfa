// View modes: the mode table, the override and composite pipelines, and the qv_view_modes feature.
#include "qv/src/engine/rendering/renderer_view_modes.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

namespace {

// One row per mode, looked up by the mode's number. needs_init marks modes refused on a renderer
// made without view_modes; composite_word goes to the overlay shader as its first uniform word.
struct ViewModeRow {
    const char* name;
    b32 needs_init;
    b32 pass;
    u32 composite_word;  // 0 wireframe, 1 heat, 2 surface
};

// Rows must stay in the order of RendererViewMode: the code indexes by mode, and
// renderer_view_mode_from_name returns the row index as the mode.
const ViewModeRow k_modes[RENDERER_VIEW_MODE_COUNT] = {
    {"lit", 0, 0, 0},    {"unlit", 1, 0, 0},    {"normals", 1, 1, 2},
    {"lod", 1, 1, 2},    {"overdraw", 0, 1, 1}, {"wireframe", 0, 1, 0},
};

// Indices into view_pipelines in the frame settings, not mode numbers.
enum : u32 { kSlotOverdraw = 0, kSlotWireframe = 1, kSlotSurface = 2 };

// The override pipeline slot of a mode: normals and lod share the surface pipeline.
u32 pipeline_slot(u32 mode) {
    // Anything but overdraw and wireframe lands on the surface slot, lit and unlit too, so callers
    // rule those out first.
    return mode == RENDERER_VIEW_MODE_OVERDRAW ? kSlotOverdraw
           : mode == RENDERER_VIEW_MODE_WIREFRAME ? kSlotWireframe : kSlotSurface;
}

const f32 k_wire_clear[4] = {0.075f, 0.08f, 0.09f, 1.0f};

// A zero generation means the pipeline was never made, and status is asked only for a real handle.
// Both the record and the overlay step skip drawing while this is 0.
b32 pipeline_ready(GpuPipeline p) { return p.generation && gpu_pipeline_status(p) == 1; }

// Makes the overlay pipeline on the first switch to a mode with a pass; later calls return at
// once. Its target format and depth use follow the output target when there is one, otherwise the
// built-in record's colour format is kept with depth left present.
void make_composite(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    if (s->view_composite.generation) return;
    GpuPipelineDesc d = *view_mode_composite_desc();
    d.depth_test = d.depth_write = 0;
    d.cull_mode = GPU_CULL_NONE;
    d.sample_count = 1;
    b32 lacks_depth = 0;
    if (r->has_output_target) {
        d.color_attachment_count = 1;
        d.color_formats[0] = gpu_get_render_target_format(r->output_target, 0);
        lacks_depth = !gpu_get_render_target_depth_texture(r->output_target).generation;
    }
    d.no_depth = lacks_depth;
    // One texture bound at the vertex stage is enough to need the flag.
    for (u32 i = 0; i < d.texture_binding_count; ++i)
        if (d.texture_bindings[i].stage & GPU_STAGE_VERTEX) d.vs_uses_bindless = 1;
    s->view_composite = gpu_make_pipeline_counted(&d);
}

// AFTER_RESOLVE: every visible instance once more with the mode's override pipeline.
void view_modes_record(Renderer* r, void* params, void*) {
    RendererFrameSettings* s = r->settings;
    // Cleared before the early returns below, so when this pass is skipped the overlay finds a
    // zero id and draws nothing instead of an earlier frame's transient target.
    s->view_target = GpuRenderTarget{};
    const u32 mode = s->view_mode;
    if (mode < RENDERER_VIEW_MODE_NORMALS || mode > RENDERER_VIEW_MODE_WIREFRAME) return;
    const u32 slot = pipeline_slot(mode);
    if (!pipeline_ready(s->view_pipelines[slot]) || !r->geometry->instances.count) return;
    const RendererPhaseParams* p = (const RendererPhaseParams*)params;
    const b32 surface = slot == kSlotSurface;
    RendererTransientDesc td = {};
    // Normals and lod are drawn at the view's render size, overdraw and wireframe at the size the
    // phase hands in.
    td.width = surface ? r->view.render_width : p->width;
    td.height = surface ? r->view.render_height : p->height;
    td.format = renderer_view_mode_format(mode);
    td.sample_count = 1;
    td.name = RENDERER_VIEW_MODE_TARGET_NAME;
    const GpuRenderTarget target = renderer_transient_target(r, &td);
    GpuPassDesc pass = {};
    pass.render_target = target;
    // The other modes keep the zero clear colour from the initialiser; overdraw depends on it,
    // since its surfaces are added onto what the target holds.
    if (mode == RENDERER_VIEW_MODE_WIREFRAME) memcpy(pass.clear_color, k_wire_clear, sizeof k_wire_clear);
    // Every visible instance, in the order of the dense instance array.
    RendererGeometry* g = r->geometry;
    // The handle list lives in scratch memory and is read by renderer_draw_instances, so the scope
    // closes only after the pass has ended.
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    // Sized for all instances at 8 bytes a handle; n counts the visible ones actually stored.
    u64* handles = (u64*)arena_push(scope.arena, (u64)g->instances.count * 8, 16, 0);
    u32 n = 0;
    for (u32 i = 0; i < g->instances.count; ++i) {
        const u64 h = handle_array_handle_at(&g->instances, i);
        const RendererInstance* inst = renderer_instance_get(g, h);
        if (inst && (inst->flags & RENDERER_INSTANCE_VISIBLE)) handles[n++] = h;
    }
    const RendererView* view = renderer_get_main_view(r);
    RendererTargetLayout layout = {};
    layout.color_count = 1;
    layout.color_formats[0] = td.format;
    layout.sample_count = 1;
    layout.depth_enabled = 1;
    layout.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    renderer_begin_view_pass(&r->view_pass, &pass, &layout);
    // The pass is opened and closed even with no visible instance, as the draw call requires a
    // nonzero count but the overlay still gets a target.
    if (n) {
        RendererDrawInstancesDesc dd = {};
        dd.view = view;
        dd.instances = handles;
        dd.instance_count = n;
        dd.mode = RENDERER_DRAW_OVERRIDE;
        dd.override_pipeline = gpu_pipeline_id(s->view_pipelines[slot]);
        renderer_draw_instances(r, &dd);
    }
    renderer_end_view_pass(&r->view_pass);
    arena_temp_end(&scope);
    // Published last: a set id tells view_modes_composite that this frame's image was drawn.
    s->view_target = target;
}

// OVERLAY: the kept target over the output, one full-screen triangle.
void view_modes_composite(Renderer* r, void*, void*) {
    RendererFrameSettings* s = r->settings;
    if (!s->view_target.id || !pipeline_ready(s->view_composite)) return;
    gpu_apply_pipeline(s->view_composite);
    const u32 words[4] = {k_modes[s->view_mode].composite_word, 0, 0, 0};
    view_mode_composite_Bindings b = {};
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.view = gpu_get_render_target_color_texture(s->view_target, 0);
    GpuBindings bindings;
    gpu_apply_bindings(view_mode_composite_bindings(&bindings, b));
    void* cpu = nullptr;
    const GpuUniformRef u = gpu_alloc_uniforms(sizeof words, &cpu);
    if (cpu) {
        memcpy(cpu, words, sizeof words);
        gpu_apply_uniforms(0, &u);
    }
    gpu_draw(3, 1);
}

// The feature sits frames out while no mode needs its pass.
b32 view_modes_active(void* user) { return renderer_view_mode_uses_pass(((Renderer*)user)->settings->view_mode); }

}  // namespace

// The failure value is itself out of range, so the result can go straight to
// renderer_set_view_mode: "Overdraw" gives 6, which is refused there.
u32 renderer_view_mode_from_name(const char* name) {
    if (!name) return RENDERER_VIEW_MODE_COUNT;
    for (u32 i = 0; i < RENDERER_VIEW_MODE_COUNT; ++i)
        if (!strcmp(name, k_modes[i].name)) return i;
    return RENDERER_VIEW_MODE_COUNT;
}

const char* renderer_view_mode_name(u32 mode) { return mode < RENDERER_VIEW_MODE_COUNT ? k_modes[mode].name : ""; }
b32 renderer_view_mode_valid(u32 mode) { return mode < RENDERER_VIEW_MODE_COUNT; }
b32 renderer_view_mode_uses_pass(u32 mode) { return mode >= 2 && mode <= 5; }
u32 renderer_view_mode_format(u32 mode) {
    // Overdraw sums can pass 1, where an 8-bit channel would clamp; a 16-bit float keeps counting.
    return mode == RENDERER_VIEW_MODE_OVERDRAW ? GPU_TEXTURE_FORMAT_R16F : GPU_TEXTURE_FORMAT_RGBA8;
}
b32 renderer_view_modes_enabled(const Renderer* r) { return r->view_modes; }
u32 renderer_get_view_mode(const Renderer* r) { return r->settings->view_mode; }

b32 renderer_view_mode_supported(const Renderer* r, u32 mode) {
    // The range test comes first and guards the table lookup. Wireframe (5) passes on any
    // renderer, normals (2) only with view_modes.
    return mode < RENDERER_VIEW_MODE_COUNT && (!k_modes[mode].needs_init || r->view_modes);
}

u32 renderer_view_mode_shader_mode(const Renderer* r) {
    const u32 m = r->settings ? r->settings->view_mode : 0;
    // Overdraw and wireframe give 0, so the scene under them is shaded as lit.
    return m >= 1 && m <= 3 ? m : 0;
}

GpuPipeline renderer_view_mode_pipeline(Renderer* r, u32 mode) {
    RendererFrameSettings* s = r->settings;
    const u32 slot = pipeline_slot(mode);
    // Returning the kept pipeline before the assert makes a repeat call legal inside the frame;
    // only the first call must come outside. Lod reuses what normals made, and the reverse.
    if (s->view_pipelines[slot].generation) return s->view_pipelines[slot];
    QV_ASSERT_MSG(!r->view.in_draw_frame, RENDERER_MSG_VIEW_MODE_IN_FRAME);
    GpuPipelineDesc d;
    renderer_view_mode_pipeline_desc(mode, &d);
    s->view_pipelines[slot] = gpu_pipeline_from_id(renderer_make_override_pipeline(r, &d));
    return s->view_pipelines[slot];
}

void renderer_view_mode_pipeline_desc(u32 mode, GpuPipelineDesc* out) {
    const u32 slot = pipeline_slot(mode);
    GpuPipelineDesc& d = *out;
    d = slot == kSlotOverdraw ? *view_overdraw_desc() : slot == kSlotWireframe ? *view_wireframe_desc() : *view_surface_desc();
    d.color_attachment_count = 1;
    d.sample_count = 1;
    d.depth_test = 0;
    d.depth_write = 0;
    d.no_depth = 1;
    d.color_formats[0] = renderer_view_mode_format(mode);
    d.cull_mode = GPU_CULL_BACK;
    if (slot == kSlotOverdraw) {
        // Overlapping surfaces add up.
        d.blend.enabled = 1;
        // One plus one in colour and alpha: three overlapping surfaces that each write v leave 3v.
        // With the depth test off, hidden front faces count as well.
        d.blend.src_factor = d.blend.dst_factor = GPU_BLEND_ONE;
        d.blend.src_factor_alpha = d.blend.dst_factor_alpha = GPU_BLEND_ONE;
        d.blend.op = d.blend.op_alpha = GPU_BLEND_OP_ADD;
    }
    if (slot == kSlotWireframe) d.wireframe = 1;
    // The surface pass keeps back-face culling too: it draws without depth, so without culling
    // the far side of every closed mesh would paint over its near side.
}

// Takes a signed mode so that negative values are refused before the cast. A refusal leaves the
// current mode untouched.
u32 renderer_set_view_mode(Renderer* r, i32 mode) {
    if (mode < 0 || mode >= (i32)RENDERER_VIEW_MODE_COUNT) {
        // The name is empty because an out-of-range mode has no table row to take it from.
        QV_ERROR("rendering", RENDERER_MSG_VIEW_MODE_UNSUPPORTED, "");
        return 0;
    }
    const u32 m = (u32)mode;
    if (!renderer_view_mode_supported(r, m)) {
        QV_ERROR("rendering", RENDERER_MSG_VIEW_MODE_NEEDS_INIT, k_modes[m].name);
        return 0;
    }
    // Pipelines are made here, ahead of the frame, because the record functions only use existing
    // ones. They may not be ready yet when the mode becomes current; the image appears once they
    // are.
    if (renderer_view_mode_uses_pass(m)) {
        renderer_view_mode_pipeline(r, m);
        make_composite(r);
    }
    r->settings->view_mode = m;
    return 1;
}

// Call before any renderer_set_view_mode: it zeroes the kept pipeline handles and returns the mode
// to lit. Lit needs no pass, so the feature starts out inactive.
RendererFeatureHandle renderer_view_modes_add(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    memset(s->view_pipelines, 0, sizeof s->view_pipelines);
    s->view_composite = GpuPipeline{};
    s->view_target = GpuRenderTarget{};
    s->view_mode = RENDERER_VIEW_MODE_LIT;
    RendererFeatureDesc d = {};
    d.name = "qv_view_modes";
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = view_modes_record;
    d.record[RENDERER_PHASE_OVERLAY] = view_modes_composite;
    d.is_active = view_modes_active;
    // view_modes_active casts this back to the renderer to read the current mode.
    d.user_data = r;
    d.order = -999999;
    return renderer_add_feature(&r->features, &d);
}
