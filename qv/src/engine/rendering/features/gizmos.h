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

#define GIZMOS_MSG_NO_MESHES "gizmo primitive has no meshes"
#define GIZMOS_MSG_NO_SUBMESHES "gizmo primitive has no submeshes"
#define GIZMOS_MSG_DRAW_OVERFLOW "gizmo draw overflow: % instances > %, clipping"
#define GIZMOS_MSG_WIRE_OVERFLOW "gizmo wire segment overflow: % > %, clipping"

// GizmoShapeCommand.kind
#define GIZMO_SHAPE_BOX 0u
#define GIZMO_SHAPE_SPHERE 1u
#define GIZMO_SHAPE_CAPSULE 2u
#define GIZMO_SHAPE_ARROW 3u
#define GIZMO_SHAPE_QUARTER_RING 4u
#define GIZMO_SHAPE_OCTANT 5u
#define GIZMO_SHAPE_CYLINDER 6u
#define GIZMO_SHAPE_CONE 7u

// Primitive meshes (GizmoInstance.mesh); the first five are the models of GIZMO_PRIMITIVE_PATHS.
#define GIZMO_MESH_CUBE 0u
#define GIZMO_MESH_SPHERE 1u
#define GIZMO_MESH_HEMISPHERE 2u
#define GIZMO_MESH_CYLINDER 3u
#define GIZMO_MESH_CONE 4u
#define GIZMO_MESH_QUARTER_RING 5u
#define GIZMO_MESH_OCTANT 6u
#define GIZMO_MESH_CULLED 7u
#define GIZMO_MESH_COUNT 7u
#define GIZMO_MODEL_COUNT 5u

#define GIZMO_MAX_DRAWS 4096u

// Passes of gizmo_shapes_draw.
#define GIZMO_PASS_SCENE 0u
#define GIZMO_PASS_TRANSPARENT 1u
#define GIZMO_PASS_OVERLAY 2u
#define GIZMO_MAX_WIRE_SEGMENTS 524288u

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

// One queued shape (4-byte fields).
struct GizmoShapeCommand {
    u32 kind;        // GIZMO_SHAPE_*; above 7 ignored
    vec4 color;      // sRGB rgb, alpha
    b32 wire;        // edges instead of the surface
    b32 scene;       // 1 scene layer, 0 overlay
    vec3 position;
    quat rotation;   // sphere: x = radius; arrow: direction xyz, length w
    vec3 size;       // box: half extents; ring, octant: scale per axis; capsule, cylinder, cone:
                     // height, radius; arrow: shaft radius, head length, head radius
};

struct GizmoArrowDesc {
    vec3 origin;
    vec3 direction;
    f32 length;
    f32 shaft_radius;
    f32 head_length;  // <= 0: 0.35 x length
    f32 head_radius;  // <= 0: 2.5 x shaft radius
    vec4 color;
    b32 wire;
    b32 scene;
};

struct GizmoAxesDesc {
    vec3 position;
    quat rotation;
    f32 length;
    f32 shaft_radius;
    f32 head_length;
    f32 head_radius;
    b32 scene;
};

// A shape part ready to draw (CPU only, rebuilt every frame).
struct GizmoInstance {
    u32 mesh;          // GIZMO_MESH_*
    mat4 model;
    vec4 color;        // sRGB rgb, alpha
    b32 wire;
    b32 transparent;   // solid and alpha < 0.99
    b32 scene;
    u32 shape_words[2];  // capsule parts: 1 and, on the cylinder, its half height in mesh units
    f32 key;           // squared distance of the bounds' centre to the camera
    u32 record;        // draw-record index
};

// One primitive mesh's ranges in the mesh buffers.
struct GizmoMesh {
    u32 vertex_offset;       // words into "gizmo vertices"
    u32 first_index, index_count;
    u32 wire_vertex_offset;  // words
    u32 wire_edge_count;
    u32 words_per_vertex;
    const u16* wire_edges;   // pairs of wire vertex indices
    vec3 solid_min, solid_max;
    vec3 wire_min, wire_max;
};

// The draw record the mesh and wire shaders read (128 bytes).
struct GizmoDrawRecord {
    mat4 model;
    u32 vertex_offset;
    u32 words_per_vertex;
    u32 shape_words[2];
    vec3 color;  // linear
    f32 alpha;
    vec3 bounds_min;
    vec3 bounds_extent;
    u32 pad[2];
};
static_assert(sizeof(GizmoDrawRecord) == 128, "draw record");

struct GizmoWireSegment {
    u32 record;
    u32 a, b;  // wire vertices of the record's mesh
};

// The lists of one prepared frame: index ranges into the draw records.
struct GizmoFrameLists {
    u32 opaque_first[GIZMO_MESH_COUNT], opaque_count[GIZMO_MESH_COUNT];  // scene, per mesh type
    u32 transparent_first, transparent_count;                            // scene, far to near
    u32 list_a_first, list_a_count;                                      // overlay opaque
    u32 list_b_first, list_b_count;                                      // overlay blended
    u32 scene_wire_segments, overlay_wire_segments;
    u32 record_count;
};

struct GizmoFlushDesc {
    const Camera* camera;
    f32 clear_color[3];  // sRGB
    f32 clear_alpha;
    b32 keep;            // 1 keeps the target's contents
    f32 wire_line_width; // pixels; <= 0 becomes 2
    u32 width, height;
};

// One lane's lists, a cache line of its own apart (lanes write theirs at once).
struct alignas(64) GizmoLaneLists {
    GizmoGridDesc* grids;
    u32 grid_count, grid_capacity;
    GizmoShapeCommand* shapes;
    u32 shape_count, shape_capacity;
    vec4 last_srgb, last_linear;  // the lane's last colour conversion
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
    // Shapes: the five primitive models, the mesh buffers once built, this frame's draw lists.
    u64 models[GIZMO_MODEL_COUNT];
    b32 meshes_built;
    GizmoMesh meshes[GIZMO_MESH_COUNT];
    GpuBuffer vertex_buffer;   // "gizmo vertices"
    GpuBuffer index_buffer;    // "gizmo indices"
    GpuBuffer draw_buffer;     // "gizmo draw buffer"
    GpuBuffer wire_buffer;     // "gizmo wire segments"
    GpuPipeline scene_solid, scene_transparent, scene_wire, overlay_a, overlay_b, overlay_wire;
    GizmoFrameLists frame;
    u8 record_mesh[GIZMO_MAX_DRAWS];  // mesh type of each draw record this frame
    u32 clipped_draws;                // instances past GIZMO_MAX_DRAWS last frame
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

// Shapes (any lane; each appends one command to the calling lane's list). Boxes, spheres,
// capsules, rings and octants go to the overlay; gizmos_push_shape takes any layer and kind.
void gizmos_box(GizmoSystem* g, vec3 position, quat rotation, vec3 half_extents, vec4 color, b32 wire);
void gizmos_sphere(GizmoSystem* g, vec3 center, f32 radius, vec4 color, b32 wire);
void gizmos_capsule(GizmoSystem* g, vec3 position, quat rotation, f32 height, f32 radius, vec4 color, b32 wire);
void gizmos_arrow(GizmoSystem* g, const GizmoArrowDesc* arrow);
void gizmos_axes(GizmoSystem* g, const GizmoAxesDesc* axes);
void gizmos_quarter_ring(GizmoSystem* g, vec3 position, quat rotation, f32 scale, vec4 color);
void gizmos_octant(GizmoSystem* g, vec3 position, quat rotation, f32 scale, vec4 color);
void gizmos_octant_scaled(GizmoSystem* g, vec3 position, quat rotation, vec3 scale, vec4 color);
void gizmos_push_shape(GizmoSystem* g, const GizmoShapeCommand* command);
// 1 once the primitive meshes are built (the five models loaded).
b32 gizmos_meshes_ready(const GizmoSystem* g);
// The parts of one command appended to out (grown from the allocator); returns the new count.
u32 gizmos_expand_shape(const GizmoSystem* g, const GizmoShapeCommand* command, GizmoInstance** out, u32 count,
                        u32* capacity, Allocator* allocator);
// Orders instance indices by decreasing key (far to near); equal keys keep their order.
void gizmos_sort_far_to_near(u32* items, u32 count, const GizmoInstance* instances);
// The matrix that maps the mesh's bounds onto size (per axis), rotated and placed.
mat4 gizmos_shape_matrix(const GizmoMesh* mesh, b32 wire, vec3 position, quat rotation, vec3 size);

// The shape half of the system (gizmo_shapes.cpp), called by the system's own steps.
void gizmo_shapes_create(GizmoSystem* g);
void gizmo_shapes_destroy(GizmoSystem* g);
void gizmo_shapes_prepare(GizmoSystem* g, const Camera* camera);
void gizmo_shapes_draw(GizmoSystem* g, u32 pass, const mat4* view_proj, u32 width, u32 height);
