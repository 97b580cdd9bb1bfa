// World-space UI surfaces: UI canvases drawn into render targets of their own and shown on quads
// in the scene. Surfaces share one second layout context, so one is open at a time.
#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/engine/ui/ui.h"

// ---------------------------------------------------------------------------
// Targets and sizes

void ui_set_size(UISystem* ui, u32 width, u32 height, f32 pixel_ratio) {
    // A null system is ignored here, as in ui_set_target, so both setters can run before a UI
    // exists.
    if (!ui) return;
    ui->width = width;
    ui->height = height;
    // Zero, a negative number and NaN all fail the comparison and give 1, so pixel_ratio stays
    // above zero for code that multiplies or divides by it.
    ui->pixel_ratio = pixel_ratio > 0 ? pixel_ratio : 1.0f;
}

void ui_set_target(UISystem* ui, GpuRenderTarget target, b32 clear, const f32 clear_color[4]) {
    if (!ui) return;
    // This has to run before draws_to_target is set below, because ui_offscreen_pipelines returns
    // early once that flag is on. The other way round, a window UI switched to a target for the
    // first time would have no pipelines of the offscreen format.
    if (target.id) ui_offscreen_pipelines(ui);
    ui->render_target = target;
    ui->draws_to_target = target.id != 0;
    ui_read_size(ui);  // a target's pixels at ratio 1, or the window's
    ui_set_clear(ui, clear, clear_color);
}

// Each pipeline is made on first use and kept: a generation of zero marks one that does not exist
// yet, so repeated calls from ui_set_target and ui_surface_create cost three tests. The format is
// the one ui_gpu_init stored, so that must have run first.
void ui_offscreen_pipelines(UISystem* ui) {
    // A UI made for a render target already has pipelines of the offscreen format.
    if (ui->draws_to_target) return;
    if (!ui->pipe_quad_offscreen.generation)
        ui->pipe_quad_offscreen = ui_make_pipeline(ui_quad_desc(), "ui_quad_offscreen", ui->offscreen_format, 1);
    if (!ui->pipe_text_offscreen.generation)
        ui->pipe_text_offscreen = ui_make_pipeline(ui_text_desc(), "ui_text_offscreen", ui->offscreen_format, 1);
    if (!ui->pipe_text_shadow_offscreen.generation)
        ui->pipe_text_shadow_offscreen =
            ui_make_pipeline(ui_text_shadow_desc(), "ui_text_shadow_offscreen", ui->offscreen_format, 1);
}

// ---------------------------------------------------------------------------
// Creation and release

static void ui_surface_apply(UISurface* s, quat rotation) {
    s->instance_rotation = rotation;
    // The quad is one unit wide, so the instance scale is the world size itself. A surface 2 by 1
    // units at scale 1.5 gives (3, 1, 1.5). The y factor stays 1 because the quad is flat along y.
    s->instance_scale = vec3{s->scale * s->world_width, 1.0f, s->scale * s->world_height};
    // During creation there is no instance yet. The rotation and scale stored above are then what
    // ui_surface_renderer_objects copies into the instance description.
    if (!s->renderer || !s->instance) return;
    const RendererTransform t = {s->position, rotation, s->instance_scale};
    renderer_set_instance_transform(s->renderer, s->instance, &t);
}

// The surface material: "color" (words 0-3) times the canvas sampled at uv clamped into "uv_clamp"
// (words 4-7); "albedo" (word 8) is the surface's target once something was drawn into it.
static const MaterialDesc* ui_surface_material_desc() {
    // The description is built once and then shared, so callers must not change it in place.
    // ui_surface_quad works on a copy, since depth testing and the pipeline variant differ from
    // one surface to the next.
    static MaterialDesc d;
    static b32 built = 0;
    if (built) return &d;
    memset(&d, 0, sizeof d);
    d.pipeline = *ui_surface_desc();
    // Nine words hold both vec4 properties and the texture: 4 + 4 + 1. The word offsets in the
    // property entries below (0, 4 and 8) have to stay in step with this size.
    d.material_data_size = 9;
    d.property_count = 3;
    d.properties[0] = MaterialPropertyDesc{"color", MAT_PROP_VEC4, 0, 0, 0, 0, 0, 0, 0};
    d.properties[1] = MaterialPropertyDesc{"uv_clamp", MAT_PROP_VEC4, 0, 0, 4, 0, 0, 0, 0};
    d.properties[2] = MaterialPropertyDesc{"albedo", MAT_PROP_TEXTURE, 0, 0, 8, 0, TEX_DEFAULT_WHITE, 0, 0};
    built = 1;
    return &d;
}

// With a G-buffer the surface draws with its G-buffer variant, which writes its velocity and
// normal beside the colour; over the temporal upscaler's targets, with that variant (velocity,
// distance and the opaque colour). The variant keeps the pass state of the plain pipeline.
static void ui_surface_renderer_variant(Renderer* r, MaterialDesc* material) {
    // With neither mode on, the material keeps the plain pipeline. With both on, the upscaler's
    // variant wins the choice of blob below, while both flags are still copied to the material.
    const RendererMaterialsDesc& modes = r->materials.desc;
    if (!modes.gbuffer && !modes.taau) return;
    const b32 bindless = gpu_bindless_supported();
    const ShaderVariantBlobAsset* blob =
        modes.taau ? (bindless ? ui_surface_taau_bindless_variant_blob() : ui_surface_taau_variant_blob())
                   : (bindless ? ui_surface_gbuffer_bindless_variant_blob() : ui_surface_gbuffer_variant_blob());
    const GpuPipelineDesc plain = material->pipeline;
    // The plain pipeline is copied before it is replaced, because the variant takes its cull mode
    // and depth flags from it. The depth_test set by ui_surface_quad therefore survives, and an
    // always-on-top surface stays on top with a variant too.
    const ShaderPipelineStateBlob state = {(u8)plain.cull_mode, plain.depth_test, plain.depth_write};
    GpuPipelineDesc variant;
    const b32 ok = renderer_pipeline_desc_from_blob(blob, "ui_surface", &state, &variant);
    QV_ASSERT_MSG(ok, "built-in variant '%' does not read", "ui_surface");
    // The state blob carries no compare function, so it is copied over separately once the variant
    // has been read.
    variant.depth_compare = plain.depth_compare;
    material->pipeline = variant;
    material->is_gbuffer = modes.gbuffer;
    material->is_taau = modes.taau;
}

// The built-in quad: one unit square in the xz plane facing +y, the canvas's top edge at -z.
static u64 ui_surface_quad(Renderer* r, b32 depth_test) {
    // Vertices run bottom left, bottom right, top left, top right as seen from +y, and the uvs
    // follow the same order: z = -0.5 pairs with v = 0, the canvas's top row. Positions, uvs and
    // indices must be changed together or the canvas appears flipped or facing away.
    static const vec3 positions[4] = {{-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {-0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}};
    static const vec3 normals[4] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
    static const f32 tangents[16] = {1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
    static const vec2 uvs[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    // Both triangles wind counter-clockwise seen from +y. For 0, 1, 3 the edges (1, 0, 0) and (1,
    // 0, -1) have the cross product (0, 1, 0), which matches the normals above.
    static const u16 indices[6] = {0, 1, 3, 0, 3, 2};
    MaterialDesc material = *ui_surface_material_desc();
    // The depth flag must be set before the variant is chosen, because ui_surface_renderer_variant
    // copies it out of this pipeline.
    material.pipeline.depth_test = depth_test;
    ui_surface_renderer_variant(r, &material);
    SubMeshDesc d = {};
    d.vertex_count = 4;
    d.index_count = 6;
    d.index_format = GPU_INDEX_FORMAT_U16;
    d.indices = indices;
    d.positions = positions;
    d.normals = normals;
    d.tangents = tangents;
    d.uvs = uvs;
    d.bounds = aabb{vec3{-0.5f, 0, -0.5f}, vec3{0.5f, 0, 0.5f}};
    d.material = &material;
    return create_submesh(r, &d);
}

// The submesh, its material and the instance; 0 (with nothing left behind) when one is refused.
static b32 ui_surface_renderer_objects(UISurface* s, Renderer* r) {
    // Works through submesh, material and instance in turn, each needing the one before. A refusal
    // at one step leaves the later handles zero, and the single test of the instance at the end
    // catches every case.
    s->submesh = ui_surface_quad(r, s->depth_test);
    const RendererSubmesh* sub = s->submesh ? renderer_get_submesh(r->geometry, s->submesh) : nullptr;
    s->material = sub ? sub->material : 0;
    if (s->material) {
        // The material starts with the surface's own tint and uv limits. The albedo texture is
        // left at its default white, because the target has no content until ui_surface_end has
        // drawn into it.
        material_set_vec4(&r->materials, s->material, "color", &s->material_color);
        material_set_vec4(&r->materials, s->material, "uv_clamp", &s->uv_clamp);
        RendererInstanceDesc d = {};
        d.submesh = s->submesh;
        d.position = s->position;
        d.rotation = s->instance_rotation;
        d.scale = s->instance_scale;
        s->instance = renderer_instantiate(r, &d);
    }
    if (s->instance) return 1;
    // Only handles that were obtained are given back, and they are zeroed so that the surface does
    // not keep names of destroyed objects.
    if (s->material) renderer_release_material(&r->materials, s->material);
    if (s->submesh) renderer_destroy_submesh(r, s->submesh);
    s->submesh = s->material = 0;
    return 0;
}

// Takes the objects down in the reverse order of use, the instance first because it refers to the
// submesh. A surface made without a renderer has none of them and returns at once.
static void ui_surface_renderer_release(UISurface* s) {
    Renderer* r = s->renderer;
    if (!r) return;
    if (s->instance) renderer_destroy_instance(r, s->instance);
    if (s->material) renderer_release_material(&r->materials, s->material);
    if (s->submesh) renderer_destroy_submesh(r, s->submesh);
    s->instance = s->material = s->submesh = 0;
}

// Makes the second layout context on the first surface and reuses it for later ones. It works with
// no context current, so the element count goes to the defaults for new contexts and the main
// layout's own capacity is untouched.
static b32 ui_surface_layout_init(UISystem* ui) {
    if (ui->surface_layout) return 1;
    Lyt_Context* previous = Lyt_GetCurrentContext();
    Lyt_SetCurrentContext(nullptr);
    Lyt_SetMaxElementCount((i32)UI_SURFACE_ELEMENTS);
    // The memory needed depends on the element count, so the size is asked for only after the
    // count is set.
    const u32 bytes = Lyt_MinMemorySize();
    ui->surface_layout_arena = ui_arena(bytes + 64, 65536, "ui: surface layout");
    void* memory = arena_push(ui->surface_layout_arena, bytes, 64, 0);
    Lyt_ErrorHandler handler = {ui_layout_error, ui};
    ui->surface_layout =
        memory ? Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(bytes, memory), Lyt_Dimensions{0, 0, 0}, handler)
               : nullptr;
    if (ui->surface_layout) Lyt_SetMeasureTextFunction(ui_measure_text, ui);
    Lyt_SetCurrentContext(nullptr);
    // The defaults are put back for contexts made later, and then the caller's context becomes
    // current again, whether or not the new one could be made.
    Lyt_SetMaxElementCount(8192);
    Lyt_SetMaxMeasureTextCacheWordCount(16384);
    Lyt_SetCurrentContext(previous);
    return ui->surface_layout != nullptr;
}

// Everything that can be refused cheaply is checked first, and the slot is written only once the
// render target exists. An early failure therefore leaves the slot free. The returned pointer
// refers to a slot in a fixed array, so it does not move when other surfaces come and go.
UISurface* ui_surface_create(UISystem* ui, Renderer* renderer, const UISurfaceDesc* desc) {
    if (!ui || !desc || !ui->ready) return nullptr;
    if (desc->canvas_w == 0 || desc->canvas_h == 0) {
        QV_ERROR("ui", UI_MSG_SURFACE_CANVAS);
        return nullptr;
    }
    // A given world width decides the pixels per unit, and desc->ppu counts only without one. A
    // 512 by 256 canvas with a world width of 2 gives 256 pixels per unit, and so a quad 2 by 1
    // units large.
    const f32 ppu = desc->world_width > 0 ? (f32)desc->canvas_w / desc->world_width : desc->ppu;
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // values.
    if (!(ppu > 0.0f)) {
        QV_ERROR("ui", UI_MSG_SURFACE_PPU);
        return nullptr;
    }
    // The slot array comes from the system's arena once and is kept for the life of the UI.
    // Released slots are found again by their in_use flag.
    if (!ui->surfaces)
        ui->surfaces = (UISurface*)arena_push(ui->arena, UI_SURFACES_MAX * sizeof(UISurface), 16, 1);
    UISurface* s = nullptr;
    for (u32 i = 0; i < UI_SURFACES_MAX && !s; ++i)
        if (!ui->surfaces[i].in_use) s = &ui->surfaces[i];
    if (!s) {
        QV_ERROR("ui", UI_MSG_SURFACE_FULL, UI_SURFACES_MAX);
        return nullptr;
    }
    if (!ui_surface_layout_init(ui)) {
        QV_ERROR("ui", UI_MSG_NO_LAYOUT_MEMORY);
        return nullptr;
    }
    ui_offscreen_pipelines(ui);
    GpuRenderTargetDesc td = {};
    td.name = "ui surface";
    td.width = desc->canvas_w;
    td.height = desc->canvas_h;
    td.color_formats[0] = ui->offscreen_format;
    const GpuRenderTarget target = gpu_make_render_target(&td);
    if (!target.id) {
        QV_ERROR("ui", UI_MSG_SURFACE_TARGET);
        return nullptr;
    }
    memset(s, 0, sizeof(*s));
    s->in_use = 1;
    s->renderer = renderer;
    s->target = target;
    s->world_width = (f32)desc->canvas_w / ppu;
    s->world_height = (f32)desc->canvas_h / ppu;
    s->fixed_orientation = desc->fixed_orientation;
    s->clear_color = desc->clear_color;
    s->position = desc->position;
    const quat r = desc->rotation;
    // An all-zero quaternion, as in a zeroed description, is no rotation at all, so it is read as
    // the identity.
    s->rotation = (r.x == 0 && r.y == 0 && r.z == 0 && r.w == 0) ? quat_identity() : r;
    s->scale = desc->scale > 0 ? desc->scale : 1.0f;
    s->visible = 1;
    s->depth_test = desc->always_on_top ? 0 : 1;
    s->material_color = vec4{1, 1, 1, 1};
    // Sampling stays half a texel inside the canvas on every side.
    const f32 hx = 0.5f / (f32)desc->canvas_w, hy = 0.5f / (f32)desc->canvas_h;
    // For a canvas 512 wide the horizontal limits are 0.5/512 and 1 - 0.5/512, the centres of the
    // first and last texels. Filtering there does not reach past the edge.
    s->uv_clamp = vec4{hx, hy, 1 - hx, 1 - hy};
    // This must come before the renderer objects are made, since they take the instance's rotation
    // and scale from the values stored here.
    ui_surface_apply(s, s->rotation);
    if (renderer && !ui_surface_renderer_objects(s, renderer)) {
        QV_ERROR("ui", UI_MSG_SURFACE_INSTANCE);
        gpu_destroy_render_target(target);
        memset(s, 0, sizeof(*s));
        return nullptr;
    }
    return s;
}

// Hides the surface at once but destroys nothing yet, so that frames already under way can still
// use its target and instance. The slot stays in use until ui_surfaces_release_due reaches
// release_frame, and a second release does not push that frame back. The renderer argument is
// unused; the surface's own is taken.
void ui_surface_release(UISystem* ui, Renderer*, UISurface* s) {
    if (!ui || !s || !s->in_use || s->release_pending) return;
    s->visible = 0;
    if (s->renderer && s->instance) renderer_set_instance_visible(s->renderer, s->instance, 0);
    s->release_pending = 1;
    s->release_frame = ui->frame + UI_SURFACE_RELEASE_DELAY;
}

void ui_surfaces_release_due(UISystem* ui) {
    if (!ui->surfaces) return;
    for (u32 i = 0; i < UI_SURFACES_MAX; ++i) {
        UISurface* s = &ui->surfaces[i];
        if (!s->in_use || !s->release_pending || s->release_frame > ui->frame) continue;
        // The instance and material go before the target, because the material may be sampling the
        // target's colour texture.
        ui_surface_renderer_release(s);
        if (s->target.id) gpu_destroy_render_target(s->target);
        s->target = GpuRenderTarget{};
        s->in_use = 0;
        s->release_pending = 0;
    }
}

// ---------------------------------------------------------------------------
// Per frame

void ui_surface_begin(UISystem* ui, UISurface* s) {
    // Begins a surface frame: remembers the present target, points the UI at the surface's and
    // opens a layout in the shared context. A call while another surface is open does nothing,
    // since both would use the same context and previous target.
    if (!ui || !s || !s->in_use || ui->surface_open || !ui->surface_layout) return;
    // Buffer growth and the per-frame counters are handled before any drawing, so a surface drawn
    // ahead of the main UI already starts with the right counts.
    ui_buffers_frame_check(ui);
    s->previous_target = ui->render_target;
    ui->render_target = s->target;
    // The size is read after the target is swapped, so width and height are the canvas's and the
    // ratio is 1. The layout dimensions below depend on it.
    ui_read_size(ui);
    ui->draws_to_target = 1;
    const f32 clear[4] = {s->clear_color.x, s->clear_color.y, s->clear_color.z, s->clear_color.w};
    ui_set_clear(ui, 1, clear);
    Lyt_SetCurrentContext(ui->surface_layout);
    Lyt_SetLayoutDimensions(Lyt_Dimensions{(f32)ui->width, (f32)ui->height, 0});
    Lyt_BeginLayout();
    ui->layout_finished = 0;
    ui->surface_open = 1;
}

b32 ui_surface_end(UISystem* ui, UISurface* s) {
    if (!ui || !s || !s->in_use || !ui->surface_open) return 0;
    // Drawing has to finish while the surface's target, size and layout context are still in
    // place. They are restored only afterwards.
    const b32 drew = ui_end_frame_draw(ui);
    // The texture is bound after the first frame that drew something and stays bound, even if a
    // later frame draws nothing. Until then an empty surface warns once, not every frame.
    if (drew && !s->bound) {
        s->bound = 1;  // the material samples the target's colour texture from now on
        if (s->renderer && s->material)
            material_set_texture(&s->renderer->materials, s->material, "albedo",
                                 gpu_get_render_target_color_texture(s->target, 0));
    } else if (!drew && !s->bound && !s->warned) {
        QV_WARN("ui", UI_MSG_SURFACE_EMPTY);
        s->warned = 1;
    }
    // The target goes back first, because ui_read_size looks at it to choose between the target's
    // size and the window's.
    ui->render_target = s->previous_target;
    ui->draws_to_target = s->previous_target.id != 0;
    ui_read_size(ui);
    ui->clear_requested = 0;
    Lyt_SetCurrentContext(ui->layout);
    ui->surface_open = 0;
    return drew;
}

void ui_surface_place(UISurface* s, vec3 position, quat rotation, f32 scale) {
    if (!s || !s->in_use) return;
    s->position = position;
    s->rotation = rotation;
    // The same rule as at creation: zero or less means 1. The given rotation is applied at once,
    // but ui_surfaces_update replaces it with the camera-facing one unless the orientation is
    // fixed.
    s->scale = scale > 0 ? scale : 1.0f;
    ui_surface_apply(s, rotation);
}

void ui_surface_set_visible(UISurface* s, b32 visible) {
    if (!s || !s->in_use || s->release_pending) return;
    s->visible = visible ? 1 : 0;
    if (s->renderer && s->instance) renderer_set_instance_visible(s->renderer, s->instance, s->visible);
}

void ui_surface_set_opacity(UISurface* s, f32 alpha) {
    if (!s || !s->in_use) return;
    // The tint's red, green and blue are reset to 1, so only the alpha differs from the untinted
    // canvas. The value is also kept in the surface, which makes it hold without a renderer.
    s->material_color = vec4{1, 1, 1, alpha};
    if (s->renderer && s->material)
        material_set_vec4(&s->renderer->materials, s->material, "color", &s->material_color);
}

GpuRenderTarget ui_surface_target(const UISurface* s) { return s && s->in_use ? s->target : GpuRenderTarget{}; }

static vec3 ui_v3_normalize(vec3 v) {
    const f32 l = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero-length vector is returned unchanged, which avoids dividing by zero.
    return l > 0 ? vec3{v.x / l, v.y / l, v.z / l} : v;
}

static vec3 ui_v3_cross(vec3 a, vec3 b) {
    return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Turns a camera rotation into one for the flat quad, whose normal is +y and whose canvas runs
// down +z. For an identity camera a = (0, -1, 0), b = (1, 0, 0) and c = (0, 0, 1): the canvas runs
// downwards, its x points right and its normal points back at the viewer.
quat ui_surface_billboard(quat q) {
    q = quat_normalize(q);
    const vec3 up = quat_rotate(q, vec3{0, 1, 0});
    const vec3 back = quat_rotate(q, vec3{0, 0, 1});
    const vec3 a = ui_v3_normalize(vec3{-up.x, -up.y, -up.z});
    const vec3 b = ui_v3_normalize(ui_v3_cross(back, a));
    const vec3 c = ui_v3_cross(a, b);
    // Columns: local x -> B, local y (the quad's normal) -> C, local z (down the canvas) -> A.
    const f32 m[9] = {b.x, c.x, a.x, b.y, c.y, a.y, b.z, c.z, a.z};
    return quat_from_mat3(m);
}

void ui_surfaces_update(UISystem* ui, const Camera* camera) {
    if (!ui || !ui->surfaces || !camera) return;
    // One rotation serves every billboard, since it depends on the camera's orientation and not on
    // where a surface stands. It goes to the instance only; s->rotation keeps what the caller set.
    const quat facing = ui_surface_billboard(camera->rot);
    for (u32 i = 0; i < UI_SURFACES_MAX; ++i) {
        UISurface* s = &ui->surfaces[i];
        if (!s->in_use || s->release_pending) continue;
        ui_surface_apply(s, s->fixed_orientation ? s->rotation : facing);
    }
}
