// Mesh topology for the simplifier: welds vertices that share a position, builds each vertex's
// triangle adjacency, finds the open edges, sorts every vertex into the class that decides how
// it may collapse, and labels the connected components of the welded mesh.
//
//   MsAdjacency adj = ms_alloc_adjacency(vertex_count, index_count, allocator);
//   ms_build_adjacency(&adj, indices, index_count, vertex_count, nullptr);
//   ms_build_position_remap(remap, wedge, positions, vertex_count, 12, allocator);
//   ms_classify_vertices(cls, loop, loopback, vertex_count, &adj, remap, wedge, nullptr, 0);
//
// Every result is a plain array indexed by vertex, allocated by the caller (the simplifier takes
// them from its allocator). Only "ms: index out of range" can come from the caller's data; the
// other assertions guard internal invariants. No GPU and no renderer state: CPU only.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define MS_MSG_INDEX_RANGE "ms: index out of range"
#define MS_MSG_OFFSET_MISMATCH "ms: adjacency offset mismatch"
#define MS_MSG_TAIL_MISMATCH "ms: adjacency tail mismatch"
#define MS_MSG_HASH_POW2 "ms: hash buckets must be a power of two"
#define MS_MSG_HASH_FULL "ms: hash table is full"
#define MS_MSG_REMAP_BACKWARDS "ms: remap must point backwards"

// No vertex (open-edge links).
#define MS_NONE 0xFFFFFFFFu

// Vertex classes.
#define MS_CLASS_MANIFOLD 0u
#define MS_CLASS_BORDER 1u
#define MS_CLASS_SEAM 2u
#define MS_CLASS_COMPLEX 3u
#define MS_CLASS_LOCKED 4u
#define MS_CLASS_COUNT 5u

// Per-vertex flags (u8 each).
#define MS_VERTEX_LOCKED 1u     // never moves
#define MS_VERTEX_KEEP_SEAM 2u  // under MS_CROSS_SEAMS keeps its seam or locked class
#define MS_VERTEX_ANCHOR 4u     // regularisation weight 1

// Options (bit set) of the simplifier; the topology reads MS_KEEP_BORDERS and MS_CROSS_SEAMS.
#define MS_KEEP_BORDERS 1u     // border vertices are locked
#define MS_ABSOLUTE_ERROR 4u   // errors in position units instead of relative to the extent
#define MS_DROP_COMPONENTS 8u  // small connected pieces may be removed whole
#define MS_ANCHOR_STRONG 16u   // regularisation factor 0.1
#define MS_CROSS_SEAMS 32u     // closed seam and locked positions become complex
#define MS_ANCHOR_LIGHT 64u    // regularisation factor 0.01; wins over MS_ANCHOR_STRONG

// The corner of triangle (a, b, c) at a is {b, c}, at b {c, a}, at c {a, b}.
struct MsAdjacencyEntry {
    u32 next;
    u32 prev;
};

// Entries grouped by vertex: vertex v's run is entries[offsets[v] .. offsets[v + 1]), in
// triangle order.
struct MsAdjacency {
    u32* offsets;               // vertex_count + 1
    MsAdjacencyEntry* entries;  // one per index
};

// Turns counts into exclusive start offsets in place; returns the total.
u32 ms_exclusive_prefix_sum(u32* counts, u32 n);
// Storage for the adjacency of index_count indices over vertex_count vertices.
MsAdjacency ms_alloc_adjacency(u32 vertex_count, u32 index_count, Allocator* allocator);
// Fills the adjacency; with a remap every index is taken through it first (position-welded).
void ms_build_adjacency(MsAdjacency* adjacency, const u32* indices, u32 index_count, u32 vertex_count,
                        const u32* remap);
// True when a's list has an entry whose next is b.
bool ms_has_edge(const MsAdjacency* adjacency, u32 a, u32 b);
// remap[v] = the first vertex with the same position (never above v; 0.0 and -0.0 are equal);
// wedge[v] = the next vertex at the same position, circular. The hash table comes from the allocator.
void ms_build_position_remap(u32* remap, u32* wedge, const f32* positions, u32 vertex_count, u32 position_stride,
                             Allocator* allocator);
// Open edges (loop: leaving, loopback: entering; MS_NONE, or the vertex itself when it has more
// than one) and MS_CLASS_* per vertex, from the adjacency of the raw indices.
void ms_classify_vertices(u8* vertex_class, u32* loop, u32* loopback, u32 vertex_count, const MsAdjacency* adjacency,
                          const u32* remap, const u32* wedge, const u8* vertex_flags, u32 options);
// The wedge-correct destination of v when a complex vertex moves onto target.
u32 ms_complex_target(u32 v, u32 target, const u32* remap, const u32* loop, const u32* loopback);
// Component id per vertex (from 0, in index order of the first primary); returns their count.
u32 ms_build_components(u32* component, u32 vertex_count, const u32* indices, u32 index_count, const u32* remap);
// Squared radius of each component around the mean of its vertices (positions that are not
// finite left out). positions: x, y, z per
// vertex; errors needs room for 4 x component_count floats (sums are gathered in place) and
// ends with one error per component at its start.
void ms_measure_components(f32* errors, u32 component_count, const u32* component, const f32* positions,
                           u32 vertex_count);
