// The mesh builder: static meshes assembled from procedural geometry. A builder holds a number of
// slots; procedural meshes and primitives are appended to slots, each placed by a transform and
// optionally coloured, shaded, tagged and warped per vertex. Primitives can derive colliders from
// their dimensions and transform; the finish uploads every created slot as renderer parts and
// spawns the recorded colliders as static bodies.
//
//   MeshBuilderDesc d = {}; d.slot_count = 2;
//   MeshBuilder b; mesh_builder_begin(&b, arena, &d);
//   MeshBuilderPartDesc part = {}; part.slot = 0; part.color = mesh_builder_color_hex(0x808080);
//   part.collider_kind = MESH_BUILDER_COLLIDER_BOX;
//   mesh_builder_box(&b, &part, &transform, vec3{2, 1, 2});
//   MeshBuilderFinishDesc f = {}; f.renderer = r; f.world = w; f.allocator = &persistent;
//   MeshBuilderResult res; mesh_builder_finish(&res, &b, &f);   // main lane
//
// Everything the builder allocates comes from the caller's arena; nothing is freed by the block.
// Transforms are column-major mat4 (the fourth column is the translation).
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/engine/procgen/geometry/pg_mesh.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/engine/procgen/geometry/pg_sweep.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

struct Renderer;
struct EcsWorld;

#define MESH_BUILDER_MSG_NO_SLOTS "mesh_builder_begin: slot_count is 0"
#define MESH_BUILDER_MSG_SLOT "mesh_builder: slot % past the % the builder was begun with"
#define MESH_BUILDER_MSG_ADD_PG_COLLIDER \
    "mesh_builder_add_pg: a collider needs a primitive; use mesh_builder_collider_* for slot %"
#define MESH_BUILDER_MSG_KIND_MISFIT "mesh_builder_%: collider kind % does not fit the primitive"
#define MESH_BUILDER_MSG_NO_WORLD "mesh_builder_finish: % colliders were added but the finish desc has no world"

enum MeshBuilderColliderKind : u32 {
    MESH_BUILDER_COLLIDER_NONE = 0,
    MESH_BUILDER_COLLIDER_BOX = 1,
    MESH_BUILDER_COLLIDER_SPHERE = 2,
    MESH_BUILDER_COLLIDER_CAPSULE = 3,
    MESH_BUILDER_COLLIDER_CYLINDER = 4,
};

// One recorded collider; each kind uses its own fields, the others stay zero.
struct MeshBuilderCollider {
    u32 kind;
    vec3 position;      // box, sphere, cylinder
    quat rotation;      // box, cylinder
    vec3 half_extents;  // box
    f32 radius;         // sphere, capsule
    vec3 point_a;       // capsule: end sphere centres, world space
    vec3 point_b;
    f32 top_radius;     // cylinder: radius at +height/2 along local +Y
    f32 bottom_radius;  // at -height/2
    f32 height;
    u32 segments;       // radial segments of the triangle mesh the finish builds
};

struct MeshBuilderDesc {
    u32 slot_count;       // non-zero
    u32 attributes;       // PG_MESH_ATTR_* enabled on every slot mesh
    u32 vertex_capacity;  // 0: 1024
    u32 index_capacity;   // 0: 4096
};

struct MeshBuilder {
    Arena* arena;
    Allocator allocator;  // over arena
    u32 slot_count;
    u32 attributes;
    u32 vertex_capacity;
    u32 index_capacity;
    PgMesh* slots;       // slot_count, created on first use
    u32* slot_used;      // 1 once the slot mesh is created
    PgMesh scratch;      // primitives are built here, then appended
    u32 collider_capacity;
    u32 collider_count;
    u32 collider_limit;  // 0: none
    MeshBuilderCollider* colliders;
    Allocator* collider_allocator;
};

typedef f32 (*MeshBuilderColorFn)(const vec3* position, const vec3* normal, void* user);
typedef u32 (*MeshBuilderTagFn)(const vec3* position, const vec3* normal, u32 tag, void* user);
typedef void (*MeshBuilderWarpFn)(vec3* position, void* user);

struct MeshBuilderPartDesc {
    u32 slot;
    vec4 color;                   // applied when its alpha is above 0
    vec4 color2;                  // what color_fn blends towards
    MeshBuilderColorFn color_fn;  // blend factor, clamped to [0, 1]
    f32 gradient_bottom;          // shade from the part's lowest to its highest vertex; active
    f32 gradient_top;             // when either is non-zero
    u32 tag;                      // written when non-zero and tag_fn is null
    MeshBuilderTagFn tag_fn;
    MeshBuilderWarpFn warp_fn;    // moves each transformed position
    b32 flat;                     // one vertex per triangle corner with the face normal
    u32 collider_kind;            // MESH_BUILDER_COLLIDER_*
    u32 collider_segments;        // cylinder colliders; 0: the primitive's radial segments
    void* user;
};

struct MeshBuilderFinishDesc {
    Renderer* renderer;
    EcsWorld* world;       // may be null when no collider was recorded
    Allocator* allocator;  // result arrays and collider triangle meshes
    f32 uv_scale;          // <= 0: 1
    PhysicsFilter filter;
};

struct MeshBuilderSlotResult {
    u64* parts;
    u32 part_count;
    aabb bounds;
    u32 vertex_count;
    u32 triangle_count;
};

struct MeshBuilderResult {
    MeshBuilderSlotResult* slots;
    u32 slot_count;
    u32 total_vertices;
    u32 total_parts;
    u32 collider_count;
};

// Slots and appends.
void mesh_builder_begin(MeshBuilder* builder, Arena* arena, const MeshBuilderDesc* desc);
PgMesh* mesh_builder_slot_mesh(MeshBuilder* builder, u32 slot);
void mesh_builder_add_pg(MeshBuilder* builder, const MeshBuilderPartDesc* desc, const mat4* transform,
                         const PgMesh* mesh);
void mesh_builder_append(MeshBuilder* builder, const MeshBuilderPartDesc* desc, const mat4* transform,
                         const PgMesh* mesh);
void mesh_builder_scratch_clear(MeshBuilder* builder);
// 0xRRGGBB through the sRGB transfer to linear, alpha 1.
vec4 mesh_builder_color_hex(u32 rgb);

// Primitives (zero counts take the defaults).
void mesh_builder_box(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, vec3 size);
void mesh_builder_round_box(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, vec3 size,
                            f32 edge_radius);
void mesh_builder_sphere(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, u32 segments, u32 rings);
void mesh_builder_polyhedron(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, u32 kind,
                             u32 subdivisions);
void mesh_builder_capsule(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, f32 radius, f32 height,
                          u32 rings, u32 segments);
void mesh_builder_capsule_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 a, vec3 c, f32 radius, u32 rings,
                                  u32 segments);
void mesh_builder_cylinder(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform,
                           const PgCylinderDesc* cylinder);
void mesh_builder_cone_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 base, vec3 tip, f32 radius,
                               u32 segments);
void mesh_builder_cylinder_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 a, vec3 c, f32 radius_a,
                                   f32 radius_c, u32 segments);
void mesh_builder_revolve(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, const vec2* profile,
                          u32 count, u32 segments);
void mesh_builder_surface(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, PgSurfaceFn fn,
                          u64 user, f32 thickness, u32 u_segments, u32 v_segments);
void mesh_builder_torus(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, const PgTorusDesc* torus);

// Collider records without geometry.
void mesh_builder_collider_box(MeshBuilder* b, vec3 position, quat rotation, vec3 half_extents);
void mesh_builder_collider_sphere(MeshBuilder* b, vec3 position, f32 radius);
void mesh_builder_collider_capsule(MeshBuilder* b, vec3 a, vec3 c, f32 radius);
void mesh_builder_collider_cylinder(MeshBuilder* b, vec3 position, quat rotation, f32 top_radius, f32 bottom_radius,
                                    f32 height, u32 segments);

// Supporting operations.
b32 mesh_builder_collider_fits(const MeshBuilderPartDesc* d, u32 kind, const char* primitive);
// Translation, rotation and per-axis scale of a transform; a mirroring transform gives a negated
// scale and the rotation of the negated columns.
void mesh_builder_decompose(const mat4* transform, vec3* translation, quat* rotation, vec3* scale);
mat4 mesh_builder_segment_transform(vec3 a, vec3 c, f32* length);
quat mesh_builder_shortest_arc(vec3 from, vec3 to);
void mesh_builder_mat3_from_mat4(const mat4* transform, f32 out[9]);  // row-major m[3 * row + col]
void mesh_builder_collider_push(MeshBuilder* b, const MeshBuilderCollider* record);

// The finish: main lane.
MeshBuilderResult* mesh_builder_finish(MeshBuilderResult* out, MeshBuilder* b, const MeshBuilderFinishDesc* desc);
void mesh_builder_spawn_colliders(MeshBuilder* b, const MeshBuilderFinishDesc* desc);
