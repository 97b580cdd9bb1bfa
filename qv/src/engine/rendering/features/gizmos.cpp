/*
 * Collects debug lines, points, triangles and grids from several lanes and draws them in two
 * layers, scene and overlay. Lines and triangles claim slots in shared arrays through atomic
 * counters, while grids go to a list of the calling lane. On lane 0, gizmos_prepare joins the two
 * layers of each array, uploads them, resets the counters and merges the grid lists; the draw
 * functions work from the counts and lists it leaves. Emission must therefore be over before
 * preparation, and preparation before drawing. Drawing starts either in gizmos_flush, which opens
 * its own pass, or in the callbacks registered by gizmos_attach_to_renderer, never both at once.
 */
#include "qv/src/engine/rendering/features/gizmos.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"

#define GIZMOS_DEFAULT_MAX 65536u
// The layer numbers take part in index arithmetic: counters[layer] counts lines, counters[2 +
// layer] counts triangles, and layer * max is where the layer's half of a record array begins.
// Changing the values breaks all three.
#define GIZMOS_LAYER_SCENE 0u
#define GIZMOS_LAYER_OVERLAY 1u

static const char* layer_name(b32 scene) { return scene ? "scene" : "overlay"; }

static vec4 linear_color(vec4 c) {
    return vec4{material_srgb_to_linear(c.x), material_srgb_to_linear(c.y), material_srgb_to_linear(c.z), c.w};
}

// Picks the list the calling thread may append to. A thread without a context, or with a lane
// number at or above the count fixed at creation, falls back to list 0, so the index stays in
// range.
static u32 lane_index(const GizmoSystem* g) {
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0;
    return lane < g->lane_count ? lane : 0;
}

// The colour rule with the calling lane's last conversion kept: debug drawing repeats colours,
// and the transfer function is three powers.
static vec4 emit_color(GizmoSystem* g, vec4 c) {
    // The comparison is bytewise on the sRGB input including alpha, so a change of alpha alone
    // also converts again. The cached pair belongs to one lane's list, which is why no lock is
    // taken.
    GizmoLaneLists* l = &g->lanes[lane_index(g)];
    if (memcmp(&l->last_srgb, &c, sizeof c) != 0) {
        l->last_srgb = c;
        l->last_linear = linear_color(c);
    }
    return l->last_linear;
}

// Depth modes for make_pipeline. They matter just for scene pipelines made with a renderer;
// overlay and standalone pipelines end up without depth test or write whatever is passed.
#define GIZMOS_DEPTH_NONE 0u
#define GIZMOS_DEPTH_TEST 1u
#define GIZMOS_DEPTH_TEST_WRITE 2u

// Colour is mixed by source alpha, while alpha accumulates as source + destination * (1 - source).
// For example, source alpha 0.25 over destination alpha 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
static const GpuBlendState kAlphaBlend = {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                                          GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};

// A blended pipeline of a record: with a renderer, the targets of the scene (HDR) or overlay
// pass; alone, the target's colour format and no depth.
// A pipeline of a record: with a renderer, the targets of the scene (HDR) or overlay pass; alone,
// the target's colour format and no depth.
static GpuPipeline make_pipeline(const GizmoSystem* g, const GpuPipelineDesc* record, b32 scene, u32 depth,
                                 b32 blend, u32 cull, u32 format, u32 samples) {
    GpuPipelineDesc d = *record;
    if (g->renderer) {
        renderer_pipeline_desc_for_phase(g->renderer, scene ? RENDERER_PHASE_HDR_OPAQUE : RENDERER_PHASE_OVERLAY, &d);
        // These lines come after the phase call so that they override the depth settings it may
        // have put in the description. GREATER means the larger depth value is the nearer one,
        // matching gizmos_frustum, where depth 1 and 0 are the two ends.
        d.depth_test = scene && depth != GIZMOS_DEPTH_NONE;
        d.depth_write = scene && depth == GIZMOS_DEPTH_TEST_WRITE;
        d.depth_compare = GPU_COMPARE_GREATER;
    } else {
        d.color_attachment_count = 1;
        d.color_formats[0] = format;
        d.sample_count = samples;
        d.depth_test = 0;
        d.depth_write = 0;
    }
    // Cull and blend state are set last, for both branches, so neither the shared record nor the
    // phase settings decide them.
    d.cull_mode = cull;
    d.independent_blend = 0;
    d.blend = blend ? kAlphaBlend : GpuBlendState{};
    return gpu_make_pipeline_counted(&d);
}

static GpuBuffer make_cpu_buffer(u32 size, u32 stride, const char* label) {
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = GPU_BUFFER_CPU_WRITE;
    d.size = size;
    d.stride = stride;
    d.label = label;
    return gpu_make_buffer(&d);
}

// Builds the whole system in one arena that also holds the GizmoSystem itself. Fields not assigned
// here, such as the counters, the grid list and feature, are relied on to start at zero.
GizmoSystem* gizmos_create(const GizmoInitDesc* desc) {
    Arena* arena = QV_ARENA_CREATE(QV_MB(16), QV_KB(256));
    arena->name = "renderer: qv_gizmos";
    GizmoSystem* g = (GizmoSystem*)arena_push(arena, sizeof(GizmoSystem), 16, 1);
    g->arena = arena;
    // The merged grid list and the lanes' grid lists grow through this allocator, so their memory
    // lives until the arena is destroyed and is not freed one by one.
    arena_allocator(&g->allocator, arena);
    g->assets = desc->assets;
    g->renderer = desc->renderer;
    g->target = desc->target;
    g->max_line_segments = u32_or_default(desc->max_line_segments, GIZMOS_DEFAULT_MAX);
    g->max_triangles = u32_or_default(desc->max_triangles, GIZMOS_DEFAULT_MAX);
    ThreadContext* ctx = tctx_get();
    // Fixed for the life of the system: lane_index checks against it and gizmos_prepare walks
    // exactly this many lists. Without a thread context, or with a lane count of 0, there is one
    // list.
    g->lane_count = ctx && ctx->lane_count ? ctx->lane_count : 1;
    g->lanes = (GizmoLaneLists*)arena_push(arena, sizeof(GizmoLaneLists) * g->lane_count, 64, 1);

    // Two full layers of each record kind: the layers are limited one by one when emitting and
    // share one array and one GPU buffer when drawing.
    const u64 line_bytes = (u64)g->max_line_segments * sizeof(GizmoLine) * 2;
    // With the default limits this is 65536 * 64 * 2 = 8 MiB for triangles, and 65536 * 48 * 2 = 6
    // MiB for lines. The product is formed in 64 bits because the u32 factors come from the
    // caller.
    const u64 tri_bytes = (u64)g->max_triangles * sizeof(GizmoTriangle) * 2;
    g->staging = QV_ARENA_CREATE(line_bytes + tri_bytes + 65536, QV_KB(256));
    g->staging->name = "renderer: qv_gizmos staging";
    g->lines = (GizmoLine*)arena_push(g->staging, line_bytes, 16, 0);
    g->triangles = (GizmoTriangle*)arena_push(g->staging, tri_bytes, 16, 0);
    g->line_buffer = make_cpu_buffer((u32)line_bytes, sizeof(GizmoLine), "gizmo line segments");
    g->triangle_buffer = make_cpu_buffer((u32)tri_bytes, sizeof(GizmoTriangle), "gizmo triangles");

    // A target handle with generation 0 means no target was given, so RGBA8 stands in. The format
    // and sample count matter only without a renderer; otherwise make_pipeline takes them from the
    // renderer's phase.
    const u32 format = gpu_handle_generation(g->target.id) ? gpu_get_render_target_format(g->target, 0)
                                                           : (u32)GPU_TEXTURE_FORMAT_RGBA8;
    const u32 samples = u32_or_default(desc->sample_count, 1);
    const u32 none = GPU_CULL_NONE;
    // Solid scene shapes write depth and so hide what lies behind them. The blended scene
    // pipelines for shapes, lines, triangles and finite grids test depth but do not write it, so
    // they do not cut each other out. Wires skip the test and show through geometry.
    g->scene_solid = make_pipeline(g, gizmos_desc(), 1, GIZMOS_DEPTH_TEST_WRITE, 0, none, format, samples);
    g->scene_transparent = make_pipeline(g, gizmos_desc(), 1, GIZMOS_DEPTH_TEST, 1, none, format, samples);
    g->scene_wire = make_pipeline(g, gizmos_wire_desc(), 1, GIZMOS_DEPTH_NONE, 0, none, format, samples);
    // The overlay has no depth test to sort faces, so back faces are culled here; otherwise the
    // far side of a solid shape could be painted over its near side.
    g->overlay_a = make_pipeline(g, gizmos_desc(), 0, GIZMOS_DEPTH_NONE, 0, GPU_CULL_BACK, format, samples);
    g->overlay_b = make_pipeline(g, gizmos_desc(), 0, GIZMOS_DEPTH_NONE, 1, none, format, samples);
    g->overlay_wire = make_pipeline(g, gizmos_wire_desc(), 0, GIZMOS_DEPTH_NONE, 0, none, format, samples);
    g->scene_lines = make_pipeline(g, gizmos_line_desc(), 1, GIZMOS_DEPTH_TEST, 1, none, format, samples);
    g->overlay_lines = make_pipeline(g, gizmos_line_desc(), 0, GIZMOS_DEPTH_NONE, 1, none, format, samples);
    g->scene_triangles = make_pipeline(g, gizmos_tri_desc(), 1, GIZMOS_DEPTH_TEST, 1, none, format, samples);
    g->overlay_triangles = make_pipeline(g, gizmos_tri_desc(), 0, GIZMOS_DEPTH_NONE, 1, none, format, samples);
    g->scene_grid = make_pipeline(g, gizmos_grid_desc(), 1, GIZMOS_DEPTH_TEST, 1, none, format, samples);
    g->overlay_grid = make_pipeline(g, gizmos_grid_desc(), 0, GIZMOS_DEPTH_NONE, 1, none, format, samples);
    // Unlike the finite grid, the infinite grid writes depth although it is blended, so later
    // depth-tested draws in the scene are compared with it.
    g->scene_grid_infinite = make_pipeline(g, gizmos_grid_inf_desc(), 1, GIZMOS_DEPTH_TEST_WRITE, 1, none, format, samples);
    g->overlay_grid_infinite = make_pipeline(g, gizmos_grid_inf_desc(), 0, GIZMOS_DEPTH_NONE, 1, none, format, samples);
    gizmo_shapes_create(g);
    return g;
}

// Null is accepted. The order matters at the end: the staging arena is reached through g, and g
// lives in g->arena, so that arena must go last and g must not be touched afterwards.
void gizmos_destroy(GizmoSystem* g) {
    if (!g) return;
    GpuPipeline pipelines[] = {g->scene_solid,         g->scene_transparent,    g->scene_wire,
                               g->overlay_a,           g->overlay_b,            g->overlay_wire,
                               g->scene_lines,         g->overlay_lines,        g->scene_triangles,
                               g->overlay_triangles,   g->scene_grid,           g->overlay_grid,
                               g->scene_grid_infinite, g->overlay_grid_infinite};
    for (GpuPipeline p : pipelines)
        if (p.generation) gpu_destroy_pipeline_counted(p);
    gizmo_shapes_destroy(g);
    gpu_destroy_buffer(g->line_buffer);
    gpu_destroy_buffer(g->triangle_buffer);
    arena_destroy(g->staging);
    arena_destroy(g->arena);
}

// Claims a slot by atomic add, so lanes can emit at once without locks and never share a record.
// The order of records from different lanes follows the order of their claims, which can vary
// between frames.
static void emit_segment(GizmoSystem* g, const GizmoLine* rec, b32 scene) {
    const u32 layer = scene ? GIZMOS_LAYER_SCENE : GIZMOS_LAYER_OVERLAY;
    const u32 slot = atomic_fetch_add(&g->counters[layer], 1u);
    // Checked before the write because a scene slot past the limit would land in the overlay half,
    // and an overlay slot past it would run off the array.
    QV_ASSERT_MSG(slot < g->max_line_segments, GIZMOS_MSG_LINE_OVERFLOW, g->max_line_segments, layer_name(scene));
    // The overlay half starts at max_line_segments until preparation: with the limit 65536,
    // overlay slot 3 is element 65539.
    g->lines[layer * g->max_line_segments + slot] = *rec;
}

void gizmos_line(GizmoSystem* g, vec3 a, vec3 b, vec4 color, f32 width, b32 scene) {
    const GizmoLine rec = {a, width, b, GIZMO_LINE_SEGMENT, emit_color(g, color)};
    emit_segment(g, &rec, scene);
}

// A point is a line record with both ends at the same position and its size in the width field, so
// it counts against the line limit of its layer.
void gizmos_point(GizmoSystem* g, vec3 position, f32 size, vec4 color, b32 scene) {
    const GizmoLine rec = {position, size, position, GIZMO_LINE_POINT, emit_color(g, color)};
    emit_segment(g, &rec, scene);
}

// Emits count - 1 segments, or count when closed; fewer than two points, or a null array, emit
// nothing. Two points with closed set emit the same stretch twice, once in each direction, which a
// translucent colour makes visible.
void gizmos_polyline(GizmoSystem* g, const vec3* points, u32 count, b32 closed, vec4 color, f32 width, b32 scene) {
    if (!points || count <= 1) return;
    for (u32 i = 0; i + 1 < count; ++i) gizmos_line(g, points[i], points[i + 1], color, width, scene);
    if (closed) gizmos_line(g, points[count - 1], points[0], color, width, scene);
}

void gizmos_circle(GizmoSystem* g, vec3 center, quat rotation, f32 radius, u32 segments, vec4 color, f32 width,
                   b32 scene) {
    if (segments < 3) segments = GIZMO_CIRCLE_DEFAULT_SEGMENTS;
    // The points are needed only until gizmos_polyline returns, since the emitted records hold
    // copies, so they can live in scratch memory that is released at the end.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    vec3* p = (vec3*)arena_push(s.temp.arena, sizeof(vec3) * segments, 16, 0);
    for (u32 i = 0; i < segments; ++i) {
        // The angle stops one step short of the full turn, as the closed polyline adds the last
        // side. With radius 2 and 4 segments the local points are (2,0), (0,2), (-2,0) and (0,-2).
        const f32 t = (f32)i * 6.28318530718f / (f32)segments;
        const vec3 r = quat_rotate(rotation, vec3{radius * cosf(t), radius * sinf(t), 0.0f});
        p[i] = vec3{center.x + r.x, center.y + r.y, center.z + r.z};
    }
    gizmos_polyline(g, p, segments, 1, color, width, scene);
    tctx_temp_end(&s.temp);
}

// Takes the eight corners of clip space back to world space through the inverse view-projection
// matrix and joins them with twelve lines. Corners 0 to 3 have depth 1, corners 4 to 7 depth 0;
// corner 5, for example, is (1, -1, 0).
void gizmos_frustum(GizmoSystem* g, const mat4* m, vec4 color, f32 width, b32 scene) {
    static const f32 xy[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    vec3 c[8];
    for (u32 i = 0; i < 8; ++i) {
        const f32 x = xy[i & 3][0], y = xy[i & 3][1], z = i < 4 ? 1.0f : 0.0f;
        f32 o[4];
        // The matrix is stored by columns, so row r is made of elements r, 4 + r, 8 + r and 12 +
        // r; the last one is the translation, as the corner's w is 1.
        for (u32 r = 0; r < 4; ++r) o[r] = m->m[r] * x + m->m[4 + r] * y + m->m[8 + r] * z + m->m[12 + r];
        // The division undoes the projection. A w of 0 means a point at infinity, such as a far
        // corner of an unbounded projection; it is put at the world origin so that no infinite or
        // NaN position reaches the records.
        c[i] = o[3] != 0.0f ? vec3{o[0] / o[3], o[1] / o[3], o[2] / o[3]} : vec3{0, 0, 0};
    }
    // The first four edges close the depth 1 rectangle, the next four the depth 0 rectangle, and
    // the last four join matching corners i and i + 4.
    static const u8 edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                    {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) gizmos_line(g, c[e[0]], c[e[1]], color, width, scene);
}

// Works like emit_segment, with the triangle counters at index 2 and 3 and its own limit per
// layer.
void gizmos_triangle(GizmoSystem* g, vec3 a, vec3 b, vec3 c, vec4 color, b32 scene) {
    const u32 layer = scene ? GIZMOS_LAYER_SCENE : GIZMOS_LAYER_OVERLAY;
    const u32 slot = atomic_fetch_add(&g->counters[2 + layer], 1u);
    QV_ASSERT_MSG(slot < g->max_triangles, GIZMOS_MSG_TRIANGLE_OVERFLOW, g->max_triangles, layer_name(scene));
    g->triangles[layer * g->max_triangles + slot] = GizmoTriangle{a, 0, b, 0, c, 0, emit_color(g, color)};
}

// Queues a copy of the description in the calling lane's list, so the caller's struct may go away
// at once. The border of a finite grid is not part of that entry: it is emitted here as four
// ordinary line segments, which use up line slots of the grid's layer.
void gizmos_grid(GizmoSystem* g, const GizmoGridDesc* grid) {
    GizmoLaneLists* l = &g->lanes[lane_index(g)];
    if (l->grid_count == l->grid_capacity)
        l->grids = (GizmoGridDesc*)array_grow(l->grids, &l->grid_capacity, l->grid_count + 1, sizeof(GizmoGridDesc), 0,
                                              &g->allocator, 0);
    GizmoGridDesc d = *grid;
    // The defaults go into the queued copy, which is what draw_grids passes on, so the grid
    // uniform always receives a positive spacing from zero or negative input.
    if (d.cell_size <= 0.0f) d.cell_size = 1.0f;
    if (d.major_every <= 0.0f) d.major_every = 10.0f;
    l->grids[l->grid_count++] = d;
    if (d.infinite || !d.border) return;
    const vec4 color = d.border_color.w > 0.0f ? d.border_color : d.line_color;
    const f32 width = d.border_width > 0.0f ? d.border_width : 1.5f;
    const f32 sx[4] = {-1, 1, 1, -1}, sz[4] = {-1, -1, 1, 1};
    vec3 corners[4];
    for (u32 i = 0; i < 4; ++i) {
        // The grid lies in its local XZ plane. With half_width 5 and half_depth 3 the corners are
        // (-5,-3), (5,-3), (5,3) and (-5,3) before rotation, in order around the rectangle so that
        // the closed polyline does not cross itself.
        const vec3 r = quat_rotate(d.rotation, vec3{sx[i] * d.half_width, 0.0f, sz[i] * d.half_depth});
        corners[i] = vec3{d.center.x + r.x, d.center.y + r.y, d.center.z + r.z};
    }
    gizmos_polyline(g, corners, 4, 1, color, width, d.scene);
}

void gizmos_prepare(GizmoSystem* g, const GizmoFlushDesc* desc) {
    ThreadContext* ctx = tctx_get();
    // Other lanes may call this too and leave without effect; a thread without a context counts as
    // the main one.
    if (ctx && ctx->lane != 0) return;
    g->prepared = 1;
    g->wire_width = desc->wire_line_width > 0.0f ? desc->wire_line_width : 2.0f;
    // Without a camera the position from the last preparation stays in use for the grids.
    if (desc->camera) g->camera_pos = desc->camera->pos;

    // These loads and the reset below are separate steps, so an emission in between would be
    // counted and then wiped. That is why emitting has to be finished before this function runs.
    g->scene_line_count = atomic_load_acquire(&g->counters[0]);
    g->overlay_line_count = atomic_load_acquire(&g->counters[1]);
    // Overlay records move behind the scene records; both fit, the arrays hold two full layers.
    memmove(g->lines + g->scene_line_count, g->lines + g->max_line_segments,
            sizeof(GizmoLine) * g->overlay_line_count);
    // After the move the records are contiguous and one upload covers both layers. With 10 scene
    // and 4 overlay lines, elements 0 to 13 go up, and the overlay begins at 10.
    const u32 lines = g->scene_line_count + g->overlay_line_count;
    if (lines) gpu_update_buffer(g->line_buffer, g->lines, lines * (u32)sizeof(GizmoLine));

    g->scene_triangle_count = atomic_load_acquire(&g->counters[2]);
    g->overlay_triangle_count = atomic_load_acquire(&g->counters[3]);
    // The ranges can overlap, hence memmove: with a limit of 100, 10 scene and 95 overlay
    // triangles move from 100..194 to 10..104.
    memmove(g->triangles + g->scene_triangle_count, g->triangles + g->max_triangles,
            sizeof(GizmoTriangle) * g->overlay_triangle_count);
    const u32 tris = g->scene_triangle_count + g->overlay_triangle_count;
    if (tris) gpu_update_buffer(g->triangle_buffer, g->triangles, tris * (u32)sizeof(GizmoTriangle));
    // Reset only after both layers have been moved and handed to the upload. From here on a new
    // emission starts at slot 0 again and overwrites the staging records; the counts kept in g
    // stay valid for drawing.
    for (u32 k = 0; k < 4; ++k) atomic_store_release(&g->counters[k], 0u);

    g->grid_count = 0;
    for (u32 l = 0; l < g->lane_count; ++l) {
        GizmoLaneLists* lane = &g->lanes[l];
        // Lists are joined in lane order. Lanes holding 2, 0 and 3 grids give need = 2, 2 and 5,
        // and the third lane's grids are copied to index 2.
        const u32 need = g->grid_count + lane->grid_count;
        if (need > g->grid_capacity)
            g->grids = (GizmoGridDesc*)array_grow(g->grids, &g->grid_capacity, need, sizeof(GizmoGridDesc), 0,
                                                  &g->allocator, 0);
        if (lane->grid_count) memcpy(g->grids + g->grid_count, lane->grids, sizeof(GizmoGridDesc) * lane->grid_count);
        g->grid_count = need;
        // Just the count is cleared; the lane keeps its storage and capacity for the next frame.
        lane->grid_count = 0;
    }
    gizmo_shapes_prepare(g, desc->camera);
}

// Uniform block 0 of the line shader: 64 bytes of matrix, 8 of screen size and 8 of padding make
// 80, a multiple of 16. The screen size is needed because line widths are given in pixels.
struct GizmoLineParams {
    mat4 view_proj;
    f32 screen_size[2];
    u32 pad[2];
};
static_assert(sizeof(GizmoLineParams) == 80, "line uniform");

// Draws count triangles as instances of three vertices. No vertex stream is bound; the shader
// reads its record from the triangle buffer, and base, sent in uniform block 1, says where the
// layer begins. With base 10 and count 4, records 10 to 13 are drawn.
static void draw_triangles(GizmoSystem* g, GpuPipeline p, const mat4* view_proj, u32 base, u32 count) {
    if (!count) return;
    gpu_apply_pipeline(p);
    GpuBindings b;
    if (!gpu_apply_bindings(gizmos_tri_bindings(&b, gizmos_tri_Bindings{{0}, {0}, GPU_INDEX_FORMAT_U16,
                                                                         g->triangle_buffer})))
        return;
    gpu_apply_uniform_data(0, view_proj, sizeof(mat4));
    const u32 base_block[4] = {base, 0, 0, 0};
    gpu_apply_uniform_data(1, base_block, sizeof base_block);
    gpu_draw(3, count);
}

static void draw_lines(GizmoSystem* g, GpuPipeline p, const mat4* view_proj, u32 width, u32 height, u32 base,
                       u32 count) {
    // Returns before touching pipeline or bindings, so an empty layer costs no GPU state change.
    if (!count) return;
    gpu_apply_pipeline(p);
    GpuBindings b;
    if (!gpu_apply_bindings(gizmos_line_bindings(&b, gizmos_line_Bindings{{0}, {0}, GPU_INDEX_FORMAT_U16,
                                                                           g->line_buffer})))
        return;
    const GizmoLineParams params = {*view_proj, {(f32)width, (f32)height}, {0, 0}};
    gpu_apply_uniform_data(0, &params, sizeof params);
    const u32 base_block[4] = {base, 0, 0, 0};
    gpu_apply_uniform_data(1, base_block, sizeof base_block);
    // Six vertices per record, one instance for each line or point; base selects the layer's range
    // in the same way as in draw_triangles.
    gpu_draw(6, count);
}

// Field order is the layout the grid shader sees. Each vec3 is followed by a float so that the
// next one starts on a 16-byte boundary: 128 bytes of matrices, 48 of colours, 64 of padded
// vectors and 16 of scalars add up to 256.
struct GizmoGridParams {
    mat4 model;
    mat4 view_proj;
    vec4 line_color, major_color, background;
    vec3 plane_origin;
    f32 pad0;
    vec3 plane_normal;
    f32 pad1;
    vec3 plane_tangent;
    f32 pad2;
    vec3 camera_pos;
    f32 pad3;
    f32 cell_size, major_every, fade_distance, pad4;
};
static_assert(sizeof(GizmoGridParams) == 256, "grid uniform");

static void draw_grids(GizmoSystem* g, b32 scene, const mat4* view_proj) {
    for (u32 i = 0; i < g->grid_count; ++i) {
        const GizmoGridDesc* d = &g->grids[i];
        // Both sides are reduced to 0 or 1 first, because b32 flags may hold other non-zero values
        // that still mean true.
        if ((d->scene != 0) != (scene != 0)) continue;
        GizmoGridParams p = {};
        const vec3 x = quat_rotate(d->rotation, vec3{1, 0, 0});
        const vec3 y = quat_rotate(d->rotation, vec3{0, 1, 0});
        const vec3 z = quat_rotate(d->rotation, vec3{0, 0, 1});
        // The half extents are doubled because they scale the model's local axes: with half_width
        // 5, w is 10, and a local x of 0.5 lands 5 units from the centre, exactly on the border
        // emitted by gizmos_grid.
        const f32 w = 2.0f * d->half_width, depth = 2.0f * d->half_depth;
        p.model = mat4{{x.x * w, x.y * w, x.z * w, 0, y.x, y.y, y.z, 0, z.x * depth, z.y * depth, z.z * depth, 0,
                        d->center.x, d->center.y, d->center.z, 1}};
        p.view_proj = *view_proj;
        // Grid colours stay sRGB in the queue and are converted here, unlike line and triangle
        // colours, which are converted on emission.
        p.line_color = linear_color(d->line_color);
        p.major_color = linear_color(d->major_color);
        p.background = linear_color(d->background);
        p.plane_origin = d->center;
        p.plane_normal = y;
        p.plane_tangent = x;
        p.camera_pos = g->camera_pos;
        p.cell_size = d->cell_size;
        p.major_every = d->major_every;
        p.fade_distance = d->fade_distance;
        gpu_apply_pipeline(d->infinite ? (scene ? g->scene_grid_infinite : g->overlay_grid_infinite)
                                       : (scene ? g->scene_grid : g->overlay_grid));
        // The grid shaders use no buffers, only the uniform block, so the bindings are empty. If
        // they cannot be applied, this grid is skipped and the rest still go on.
        GpuBindings b = {};
        if (!gpu_apply_bindings(&b)) continue;
        gpu_apply_uniform_data(0, &p, sizeof p);
        gpu_draw(d->infinite ? 3 : 6, 1);
    }
}

// Needs an open pass and a finished preparation. Within a layer the order is grids, triangles,
// lines, shapes, so where depth does not decide, as in the overlay, later kinds cover earlier
// ones.
void gizmos_draw_layer(GizmoSystem* g, b32 scene, const mat4* view_proj, u32 width, u32 height) {
    draw_grids(g, scene, view_proj);
    if (scene) {
        draw_triangles(g, g->scene_triangles, view_proj, 0, g->scene_triangle_count);
        draw_lines(g, g->scene_lines, view_proj, width, height, 0, g->scene_line_count);
        gizmo_shapes_draw(g, GIZMO_PASS_SCENE, view_proj, width, height);
    } else {
        // The overlay records sit right behind the scene records after preparation, so the scene
        // count is their base, even when it is 0.
        draw_triangles(g, g->overlay_triangles, view_proj, g->scene_triangle_count, g->overlay_triangle_count);
        draw_lines(g, g->overlay_lines, view_proj, width, height, g->scene_line_count, g->overlay_line_count);
        gizmo_shapes_draw(g, GIZMO_PASS_OVERLAY, view_proj, width, height);
    }
}

// Standalone path: prepares and draws in one call. An attached system is refused, because the
// renderer already prepares and draws it and a second preparation would find the counters reset.
void gizmos_flush(GizmoSystem* g, const GizmoFlushDesc* desc) {
    if (g->feature) {
        QV_ERROR("rendering", GIZMOS_MSG_FLUSH_ATTACHED);
        return;
    }
    gizmos_prepare(g, desc);
    const u32 lines = g->scene_line_count + g->overlay_line_count;
    const u32 tris = g->scene_triangle_count + g->overlay_triangle_count;
    // With nothing to draw no pass is opened, so the target is not cleared either, even with keep
    // at 0. Past this point desc->camera is read and must not be null.
    if (lines == 0 && tris == 0 && g->grid_count == 0 && g->frame.record_count == 0) return;
    GpuPassDesc pass = {};
    pass.render_target = g->target;
    pass.load_color = desc->keep;
    // The clear colour goes through the same sRGB conversion as the primitives; alpha is already
    // linear and is passed unchanged.
    for (u32 c = 0; c < 3; ++c) pass.clear_color[c] = material_srgb_to_linear(desc->clear_color[c]);
    pass.clear_color[3] = desc->clear_alpha;
    gpu_begin_pass(&pass);
    gizmos_draw_layer(g, 1, &desc->camera->view_proj, desc->width, desc->height);
    // Transparent shapes come after the scene layer, so they blend over it, and before the
    // overlay, which has to stay on top.
    gizmo_shapes_draw(g, GIZMO_PASS_TRANSPARENT, &desc->camera->view_proj, desc->width, desc->height);
    gizmos_draw_layer(g, 0, &desc->camera->view_proj, desc->width, desc->height);
    gpu_end_pass();
}

static void feature_prepare(Renderer*, void* frame, void* user) {
    GizmoSystem* g = (GizmoSystem*)user;
    const RendererPrepareParams* pp = (const RendererPrepareParams*)frame;
    // The application may have called gizmos_prepare itself this frame, for instance to set its
    // own wire width. Preparing again would read the cleared counters and replace the frame's
    // counts with 0, so the flag skips it and is then cleared for the next frame.
    if (!g->prepared) {
        GizmoFlushDesc d = {};
        d.camera = pp->camera;
        d.width = pp->output_width;
        d.height = pp->output_height;
        gizmos_prepare(g, &d);
    }
    g->prepared = 0;
}

static void record_layer(void* phase, void* user, b32 scene) {
    const RendererPhaseParams* pp = (const RendererPhaseParams*)phase;
    // A phase without a camera has no view-projection matrix to draw with, so the layer is left
    // out.
    if (!pp->camera) return;
    gizmos_draw_layer((GizmoSystem*)user, scene, &pp->camera->view_proj, pp->width, pp->height);
}

static void record_scene(Renderer*, void* phase, void* user) { record_layer(phase, user, 1); }
static void record_transparent(Renderer*, void* phase, void* user) {
    const RendererPhaseParams* pp = (const RendererPhaseParams*)phase;
    if (pp->camera) gizmo_shapes_draw((GizmoSystem*)user, GIZMO_PASS_TRANSPARENT, &pp->camera->view_proj, pp->width, pp->height);
}
// Answers from the frame lists built by gizmo_shapes_prepare, so the result describes the last
// prepared frame, not shapes queued since.
static b32 has_transparent(void* user) { return ((GizmoSystem*)user)->frame.transparent_count != 0; }
static void record_overlay(Renderer*, void* phase, void* user) { record_layer(phase, user, 0); }

void gizmos_attach_to_renderer(GizmoSystem* g, Renderer* renderer) {
    // The pipelines were made for the targets of g->renderer, so another renderer is refused, and
    // so is a system created standalone. A non-zero feature means it is attached already.
    if (!renderer || renderer != g->renderer || g->feature) {
        QV_ERROR("rendering", GIZMOS_MSG_ATTACH);
        return;
    }
    RendererFeatureDesc d = {};
    d.name = "gizmos";
    // The renderer keeps a plain pointer to g for its callbacks. gizmos_destroy does not detach,
    // so gizmos_detach_from_renderer has to be called before it.
    d.user_data = g;
    d.prepare = feature_prepare;
    d.record[RENDERER_PHASE_HDR_OPAQUE] = record_scene;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_transparent;
    d.phase_extra[RENDERER_PHASE_HDR_TRANSPARENT] = (void*)has_transparent;
    d.record[RENDERER_PHASE_OVERLAY] = record_overlay;
    g->feature = renderer_add_feature(&renderer->features, &d);
}

// Does nothing when the system is not attached or another renderer is passed. Setting feature back
// to 0 is what allows gizmos_flush, or a new attach, afterwards.
void gizmos_detach_from_renderer(GizmoSystem* g, Renderer* renderer) {
    if (!g->feature || renderer != g->renderer) return;
    renderer_remove_feature(&renderer->features, g->feature);
    g->feature = 0;
}
