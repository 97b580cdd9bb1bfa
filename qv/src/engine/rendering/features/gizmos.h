// Immediate-mode debug drawing: any lane emits coloured lines, points, polylines, circles,
// frustums, triangles and reference grids during a frame; once per frame the main lane uploads
// them and draws them into a target (gizmos_flush). Every primitive goes to the scene layer
// (scene = 1) or the overlay layer (scene = 0, drawn on top).
//
//   GizmoInitDesc d = {}; d.target = rt;
//   GizmoSystem* g = gizmos_create(&d);
//   gizmos_line(g, a, b, vec4{1, 0, 0, 1}, 3.0f, 1);          // any lane
//   GizmoFlushDesc f = {&camera}; f.width = w; f.height = h;
//   gizmos_flush(g, &f);                                        // main lane, inside a frame
//
// Colours are sRGB rgb with linear alpha. Each layer holds max_line_segments lines and
// max_triangles triangles per frame; emitting past that is a fatal assertion.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/lib/memory.h"

struct AssetSystem;
struct Renderer;

#define GIZMOS_MSG_LINE_OVERFLOW \
    "gizmo line overflow: more than % % segments this frame (raise GizmoInitDesc.max_line_segments)"
#define GIZMOS_MSG_TRIANGLE_OVERFLOW \
    "gizmo triangle overflow: more than % % triangles this frame (raise GizmoInitDesc.max_triangles)"
#define GIZMOS_MSG_FLUSH_ATTACHED \
    "gizmos_flush: this GizmoSystem is attached to a renderer, which draws it; drop the flush"
#define GIZMOS_MSG_ATTACH \
    "gizmos_attach_to_renderer: create the GizmoSystem with GizmoInitDesc.renderer = this renderer, and attach it once"

#define GIZMO_LINE_SEGMENT 0u
#define GIZMO_LINE_POINT 1u
#define GIZMO_CIRCLE_DEFAULT_SEGMENTS 32u

struct GizmoInitDesc {
    AssetSystem* assets;     // where the primitive models come from; null = no shapes
    GpuRenderTarget target;  // gizmos_flush draws here; its colour format decides the pipelines'
    u32 sample_count;        // 0 = default 1
    Renderer* renderer;      // null = standalone
    u32 max_line_segments;   // per layer and frame; 0 = default 65536
    u32 max_triangles;       // per layer and frame; 0 = default 65536
};

// One line or point as the line shader reads it (48 bytes).
struct GizmoLine {
    vec3 a;
    f32 width;  // pixels; a point's square side
    vec3 b;
    u32 kind;   // GIZMO_LINE_*
    vec4 color; // linear rgb, alpha
};
static_assert(sizeof(GizmoLine) == 48, "line record");

// One triangle as the triangle shader reads it (64 bytes).
struct GizmoTriangle {
    vec3 a;
    u32 pad0;
    vec3 b;
    u32 pad1;
    vec3 c;
    u32 pad2;
    vec4 color;  // linear rgb, alpha
};
static_assert(sizeof(GizmoTriangle) == 64, "triangle record");

struct GizmoGridDesc {
    vec3 center;
    quat rotation;
    b32 infinite;
    f32 half_width;   // local X
    f32 half_depth;   // local Z
    f32 cell_size;    // <= 0 becomes 1
    f32 major_every;  // cells between major lines; <= 0 becomes 10
    vec4 line_color;
    vec4 major_color;
    vec4 background;
    f32 fade_distance;
    b32 border;
    vec4 border_color;  // alpha <= 0: the line colour
    f32 border_width;   // <= 0 becomes 1.5
    b32 scene;
};

struct GizmoFlushDesc {
    const Camera* camera;
    f32 clear_color[3];  // sRGB
    f32 clear_alpha;
    b32 keep;            // 1 keeps the target's contents
    f32 wire_line_width; // pixels; <= 0 becomes 2
    u32 width, height;
};

struct GizmoLaneLists {
    GizmoGridDesc* grids;
    u32 grid_count, grid_capacity;
};

struct GizmoSystem {
    Arena* arena;
    Allocator allocator;
    AssetSystem* assets;
    Renderer* renderer;
    GpuRenderTarget target;
    u32 max_line_segments, max_triangles;
    GpuPipeline scene_lines, overlay_lines, scene_triangles, overlay_triangles;
    GpuPipeline scene_grid, overlay_grid, scene_grid_infinite, overlay_grid_infinite;
    u32 feature;  // the renderer feature while attached, else 0
    u32 lane_count;
    GizmoLaneLists* lanes;
    GizmoGridDesc* grids;  // merged at preparation
    u32 grid_count, grid_capacity;
    u32 counters[4];       // scene lines, overlay lines, scene triangles, overlay triangles
    Arena* staging;
    // Both layers' records land in one array (scene first, overlay behind it) and one GPU buffer,
    // each sized for two full layers.
    GizmoLine* lines;               // scene lines at 0, overlay lines at max_line_segments
    GizmoTriangle* triangles;       // likewise with max_triangles
    GpuBuffer line_buffer;          // "gizmo line segments"
    GpuBuffer triangle_buffer;      // "gizmo triangles"
    u32 scene_line_count, overlay_line_count;
    u32 scene_triangle_count, overlay_triangle_count;
    vec3 camera_pos;
    f32 wire_width;
    b32 prepared;
};

// The system and its GPU objects; main lane.
GizmoSystem* gizmos_create(const GizmoInitDesc* desc);
void gizmos_destroy(GizmoSystem* g);
// Main lane, after every lane has emitted: uploads this frame's records. Other lanes: nothing.
void gizmos_prepare(GizmoSystem* g, const GizmoFlushDesc* desc);
// Main lane, inside a frame: prepares and draws into the target; no pass when nothing was emitted.
void gizmos_flush(GizmoSystem* g, const GizmoFlushDesc* desc);
// Registers the render feature "gizmos" (scene layer in HDR_OPAQUE, overlay layer in OVERLAY);
// only with the renderer the system was made for, and once.
void gizmos_attach_to_renderer(GizmoSystem* g, Renderer* renderer);
void gizmos_detach_from_renderer(GizmoSystem* g, Renderer* renderer);
// The draw steps of one layer inside an open pass (the renderer's record functions and the flush).
void gizmos_draw_layer(GizmoSystem* g, b32 scene, const mat4* view_proj, u32 width, u32 height);

// Any lane, before preparation.
void gizmos_line(GizmoSystem* g, vec3 a, vec3 b, vec4 color, f32 width, b32 scene);
void gizmos_point(GizmoSystem* g, vec3 position, f32 size, vec4 color, b32 scene);
void gizmos_polyline(GizmoSystem* g, const vec3* points, u32 count, b32 closed, vec4 color, f32 width, b32 scene);
// segments < 3 means 32; the circle lies in the rotated XY plane.
void gizmos_circle(GizmoSystem* g, vec3 center, quat rotation, f32 radius, u32 segments, vec4 color, f32 width,
                   b32 scene);
void gizmos_frustum(GizmoSystem* g, const mat4* inverse_view_proj, vec4 color, f32 width, b32 scene);
void gizmos_triangle(GizmoSystem* g, vec3 a, vec3 b, vec3 c, vec4 color, b32 scene);
void gizmos_grid(GizmoSystem* g, const GizmoGridDesc* grid);
