// Terrain colliders: a heightfield of rows x cols cells over (rows + 1) x (cols + 1) signed 16-bit
// samples, each cell split along a per-cell diagonal into two triangles that may each be absent
// (holes). A four-level summary of height ranges and triangle sets (patches of 8 x 8 cells,
// tiles of 8 x 8 patches, quarters, sections) lets every query skip whole regions. Each query
// walks the summaries to its candidate cells and runs the ordinary triangle routines on each
// present triangle, keeping the best answer.
//
//   Collider c;
//   collider_make_terrain(&c, heights, rows, cols, {1, 0.01f, 1}, nullptr, nullptr, nullptr, arena);
//   collider_raycast(from, to, &c, pos, rot, 1.0f, &hit);   // like any other collider
//
// The collider borrows the samples and lives in the arena it was built from; both must outlive
// it. Read-only after construction: any number of lanes may query one terrain at once.
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/engine/physics/physics_sweep.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

// fn(patch, mask of selected cells (bit 8 * row + column), user).
typedef void (*PhysicsTerrainQueryFn)(const TerrainSummary* patch, u64 cells, void* user);

// Builds the summaries in the arena. flip, tri0 and tri1 hold one bit per cell (cell n = r * cols
// + c at bit n % 64 of word n / 64); a null flip set means every first diagonal, a null triangle
// set every triangle present.
void collider_make_terrain(Collider* out, const i16* heights, i32 rows, i32 cols, vec3 scale, const u64* flip,
                           const u64* tri0, const u64* tri1, Arena* arena);

// Calls fn for every patch with selected cells inside the inclusive cell ranges whose height
// range meets [hmin, hmax] (sample units) and that have a present triangle.
void physics_terrain_collider_query(const TerrainCollider* terrain, i32 col0, i32 row0, i32 col1, i32 row1, i32 hmin,
                                    i32 hmax, PhysicsTerrainQueryFn fn, void* user);
// The cell's two triangles in the terrain's frame.
void physics_terrain_cell_triangles(const TerrainCollider* terrain, i32 row, i32 col, b32 flip,
                                    TriangleCollider* first, TriangleCollider* second);
// 1 when the cell uses the second diagonal.
b32 physics_terrain_cell_flip(const TerrainCollider* terrain, i32 row, i32 col);
// Bit 0: first triangle present, bit 1: second.
u32 physics_terrain_cell_tri_bits(const TerrainCollider* terrain, i32 row, i32 col);

// Local frame queries (the general entry points carry their arguments there and back).
// Nearest hit, subshape -1.
b32 physics_terrain_collider_raycast(vec3 start, vec3 end, const TerrainCollider* terrain, PhysicsRayHit* out);
// Nearest triangle within margin of the point, subshape -1.
b32 physics_terrain_collider_point_contact(vec3 point, const TerrainCollider* terrain, f32 margin,
                                           ColliderContact* out);
// The shape (A, placed relative to the terrain) against the terrain's triangles (B). A shape whose
// centre lies below a triangle, inside its outline, is pushed straight out along its normal
// (subshape 0); other contacts carry subshape -1.
b32 physics_terrain_collider_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                                  const Collider* target, vec3 target_position, quat target_rotation, f32 target_scale,
                                  PhysicsCastHit* out);
b32 physics_terrain_collider_collide(const Collider* shape, vec3 position, quat rotation, f32 scale,
                                     const TerrainCollider* terrain, f32 margin, ColliderContact* out);

// Unit normal (y >= 0) of a present triangle t of the cell, else zero.
vec3 physics_terrain_triangle_normal(const TerrainCollider* terrain, i32 row, i32 col, i32 t);
// physics_terrain_triangle_normal of the triangle across edge k (0: a-b, 1: b-c, 2: c-a).
vec3 physics_terrain_edge_neighbour_normal(const TerrainCollider* terrain, i32 row, i32 col, b32 flip, i32 t,
                                           i32 k);
// The normal a cast reports at point p on the triangle: the face normal unless the contact lies on
// an active edge (bit k for edge k) or vertex, where the contact normal stays.
vec3 physics_terrain_active_edge_normal(const TriangleCollider* triangle, vec3 face_normal, u32 active_bits, vec3 p,
                                        vec3 contact_normal);
