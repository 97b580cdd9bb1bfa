// Gizmo shapes: commands queued per lane, expanded at preparation into instances of seven
// primitive meshes (five models and two meshes built here), culled, sorted, written as draw
// records and wire-segment references, and drawn by the gizmo passes.
#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/gizmos.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/vertex_pack.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/thread_context.h"

// Entry k is loaded into g->models[k] and decoded into g->meshes[k], and wire_table builds the
// wireframe for the same k, so this order has to match the GIZMO_MESH_ values of the five models.
static const char* const kPrimitivePaths[GIZMO_MODEL_COUNT] = {
    "engine/primitives/cube.glb",     "engine/primitives/sphere.glb", "engine/primitives/hemisphere.glb",
    "engine/primitives/cylinder.glb", "engine/primitives/cone.glb",
};

// ---------------------------------------------------------------------------
// Commands

static u32 lane_of(const GizmoSystem* g) {
    // A thread without a context, or with a lane number past lane_count, records into lane 0. The
    // push below takes no lock, so a lane's list relies on having one writer at a time.
    ThreadContext* ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0;
    return lane < g->lane_count ? lane : 0;
}

// Copies the command into the calling lane's list, so the caller may pass a local, as push does.
// Nothing is expanded or drawn until gizmo_shapes_prepare walks the lanes.
void gizmos_push_shape(GizmoSystem* g, const GizmoShapeCommand* command) {
    GizmoLaneLists* l = &g->lanes[lane_of(g)];
    if (l->shape_count == l->shape_capacity) {
        // The first growth asks for 256 entries and later ones double. array_grow updates
        // shape_capacity through the pointer, and the storage stays with the lane because
        // preparation resets only the count.
        const u32 need = l->shape_capacity ? l->shape_capacity * 2 : 256;
        l->shapes = (GizmoShapeCommand*)array_grow(l->shapes, &l->shape_capacity, need, sizeof(GizmoShapeCommand), 0,
                                                   &g->allocator, 0);
    }
    l->shapes[l->shape_count++] = *command;
}

// The meaning of `slot` and `size` depends on the kind: slot is a rotation for most shapes, the
// radius for a sphere, and direction plus length for an arrow. gizmos_expand_shape must unpack
// them the same way.
static void push(GizmoSystem* g, u32 kind, vec4 color, b32 wire, b32 scene, vec3 position, quat slot, vec3 size) {
    const GizmoShapeCommand c = {kind, color, wire, scene, position, slot, size};
    gizmos_push_shape(g, &c);
}

void gizmos_box(GizmoSystem* g, vec3 position, quat rotation, vec3 half_extents, vec4 color, b32 wire) {
    push(g, GIZMO_SHAPE_BOX, color, wire, 0, position, rotation, half_extents);
}

// The radius travels in the x of the rotation slot, since a sphere needs no rotation. Expansion
// reads it from there and ignores size.
void gizmos_sphere(GizmoSystem* g, vec3 center, f32 radius, vec4 color, b32 wire) {
    push(g, GIZMO_SHAPE_SPHERE, color, wire, 0, center, quat{radius, 0, 0, 0}, vec3{radius, radius, radius});
}

// size holds (height, radius). The height counts both caps, so the straight part is what is left
// after taking off two radii.
void gizmos_capsule(GizmoSystem* g, vec3 position, quat rotation, f32 height, f32 radius, vec4 color, b32 wire) {
    push(g, GIZMO_SHAPE_CAPSULE, color, wire, 0, position, rotation, vec3{height, radius, 0});
}

void gizmos_arrow(GizmoSystem* g, const GizmoArrowDesc* a) {
    // A head measure of zero or less selects a default relative to the arrow: length 2 gives a
    // head 0.7 long, and shaft radius 0.04 gives head radius 0.1.
    const f32 head = a->head_length > 0.0f ? a->head_length : 0.35f * a->length;
    const f32 head_radius = a->head_radius > 0.0f ? a->head_radius : 2.5f * a->shaft_radius;
    // Direction fills x, y, z of the slot and length fills w. The direction need not be unit,
    // because expansion normalizes it and takes the length only from w.
    push(g, GIZMO_SHAPE_ARROW, a->color, a->wire, a->scene, a->origin,
         quat{a->direction.x, a->direction.y, a->direction.z, a->length}, vec3{a->shaft_radius, head, head_radius});
}

// Draws three solid arrows along the rotated X, Y and Z in red, green and blue. Head sizes left at
// zero pass through and get the defaults of gizmos_arrow.
void gizmos_axes(GizmoSystem* g, const GizmoAxesDesc* d) {
    const vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const vec4 colors[3] = {{1, 0.2f, 0.2f, 1}, {0.2f, 1, 0.2f, 1}, {0.3f, 0.4f, 1, 1}};
    for (u32 i = 0; i < 3; ++i) {
        GizmoArrowDesc a = {};
        a.origin = d->position;
        a.direction = quat_rotate(d->rotation, axes[i]);
        a.length = d->length;
        a.shaft_radius = d->shaft_radius;
        a.head_length = d->head_length;
        a.head_radius = d->head_radius;
        a.color = colors[i];
        a.scene = d->scene;
        gizmos_arrow(g, &a);
    }
}

// Recorded as a solid overlay shape. `scale` ends up as the ring's outer radius: the mesh has
// outer radius 0.5 and expansion doubles the size.
void gizmos_quarter_ring(GizmoSystem* g, vec3 position, quat rotation, f32 scale, vec4 color) {
    push(g, GIZMO_SHAPE_QUARTER_RING, color, 0, 0, position, rotation, vec3{scale, scale, scale});
}

void gizmos_octant(GizmoSystem* g, vec3 position, quat rotation, f32 scale, vec4 color) {
    push(g, GIZMO_SHAPE_OCTANT, color, 0, 0, position, rotation, vec3{scale, scale, scale});
}

// Takes one scale per axis, so the octant can be stretched. A scale of 1 gives a radius of 0.9,
// from the mesh radius 0.45 doubled at expansion.
void gizmos_octant_scaled(GizmoSystem* g, vec3 position, quat rotation, vec3 scale, vec4 color) {
    push(g, GIZMO_SHAPE_OCTANT, color, 0, 0, position, rotation, scale);
}

// Turns true in the first gizmo_shapes_prepare that finds all models loaded. Shapes recorded for
// earlier preparations are discarded, not kept for later.
b32 gizmos_meshes_ready(const GizmoSystem* g) { return g->meshes_built; }

// ---------------------------------------------------------------------------
// Expansion

static vec3 v3_add(vec3 a, vec3 b) { return vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
static vec3 v3_scale(vec3 a, f32 s) { return vec3{a.x * s, a.y * s, a.z * s}; }

// Rotation, per-axis scale and translation as one column-major matrix; a zero quaternion gives a
// zero matrix (the shape vanishes).
static mat4 compose(quat q, vec3 scale, vec3 t) {
    mat4 m = {};
    const f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // The test is negated so that a NaN length also takes this exit, instead of spreading through
    // the matrix.
    if (!(len > 0.0f)) return m;
    f32 r[9];
    quat_to_mat3(r, quat{q.x / len, q.y / len, q.z / len, q.w / len});
    const f32 s[3] = {scale.x, scale.y, scale.z};
    // Each column is scaled by its own axis factor, which applies the scale in mesh space before
    // the rotation. Swapping the two indices would shear rotated shapes that have unequal scales.
    for (u32 c = 0; c < 3; ++c)
        for (u32 row = 0; row < 3; ++row) m.m[4 * c + row] = r[3 * c + row] * s[c];
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    m.m[15] = 1.0f;
    return m;
}

// `size` is the half-extent wanted on each mesh axis, whatever the mesh's own dimensions: a cube 1
// unit wide with size 3 gets scale 2 / 1 * 3 = 6 and spans -3 to 3. The mesh origin, not the
// centre of its bounds, lands on `position`.
mat4 gizmos_shape_matrix(const GizmoMesh* mesh, b32 wire, vec3 position, quat rotation, vec3 size) {
    const vec3 lo = wire ? mesh->wire_min : mesh->solid_min;
    const vec3 hi = wire ? mesh->wire_max : mesh->solid_max;
    // The lower limit on each extent keeps the divisions below finite for a mesh that is flat on
    // some axis.
    const f32 ex = fmaxf(hi.x - lo.x, GEOMETRY_MIN_EXTENT), ey = fmaxf(hi.y - lo.y, GEOMETRY_MIN_EXTENT),
              ez = fmaxf(hi.z - lo.z, GEOMETRY_MIN_EXTENT);
    return compose(rotation, vec3{2.0f / ex * size.x, 2.0f / ey * size.y, 2.0f / ez * size.z}, position);
}

// Appends a copy and returns the new count. Growth may move the array, which is why the caller's
// pointer is passed by address and must be reread after each call.
static u32 add_instance(GizmoInstance** out, u32 count, u32* capacity, Allocator* allocator, const GizmoInstance* in) {
    if (count == *capacity)
        *out = (GizmoInstance*)array_grow(*out, capacity, count + 1, sizeof(GizmoInstance), 0, allocator, 0);
    (*out)[count] = *in;
    return count + 1;
}

// The rotation that turns +Y onto a unit direction.
static quat from_up(vec3 d) {
    // Near either pole the cross product below shrinks towards zero and cannot be normalized. Up
    // needs no rotation, and down is a half turn about X.
    if (d.y > 0.9999f) return quat{0, 0, 0, 1};
    if (d.y < -0.9999f) return quat{1, 0, 0, 0};
    const vec3 axis = {d.z, 0.0f, -d.x};  // +Y x d
    const f32 len = sqrtf(axis.x * axis.x + axis.z * axis.z);
    return quat_from_axis_angle(vec3{axis.x / len, 0.0f, axis.z / len}, acosf(d.y));
}

// Appends the instances of one command and returns the new count: up to three for a capsule, up to
// two for an arrow, one for the other kinds. It uses only the mesh bounds in g->meshes, so those
// must be built first.
u32 gizmos_expand_shape(const GizmoSystem* g, const GizmoShapeCommand* c, GizmoInstance** out, u32 count,
                        u32* capacity, Allocator* allocator) {
    // The default case below treats whatever is not a cylinder as a cone, so unknown kinds have to
    // be turned away here. This relies on GIZMO_SHAPE_CONE being the highest kind.
    if (c->kind > GIZMO_SHAPE_CONE) return count;
    GizmoInstance in = {};
    in.color = c->color;
    in.wire = c->wire;
    // Only solid shapes count as transparent. An alpha of 0.5 does, while 0.99 and above stays
    // opaque; wire shapes go to the wire lists whatever their alpha.
    in.transparent = !c->wire && c->color.w < 0.99f;
    in.scene = c->scene;
    const GizmoMesh* m = g->meshes;
    // Reuses the one instance `in` for each part, replacing only mesh and model. Color, flags and
    // shape words carry over from part to part, so a case that changes them must reset them
    // itself.
    auto part = [&](u32 mesh, vec3 position, quat rotation, vec3 size) {
        in.mesh = mesh;
        in.model = gizmos_shape_matrix(&m[mesh], c->wire, position, rotation, size);
        count = add_instance(out, count, capacity, allocator, &in);
    };
    switch (c->kind) {
    case GIZMO_SHAPE_BOX:
        part(GIZMO_MESH_CUBE, c->position, c->rotation, c->size);
        break;
    case GIZMO_SHAPE_SPHERE: {
        const GizmoMesh* s = &m[GIZMO_MESH_SPHERE];
        const vec3 lo = c->wire ? s->wire_min : s->solid_min, hi = c->wire ? s->wire_max : s->solid_max;
        // One factor from the largest extent scales all three axes, so the sphere keeps the mesh's
        // proportions even if its bounds are slightly uneven. With extent 1 and radius 2, k is 2 /
        // 1 * 2 = 4.
        const f32 largest = fmaxf(fmaxf(hi.x - lo.x, hi.y - lo.y), fmaxf(hi.z - lo.z, GEOMETRY_MIN_EXTENT));
        const f32 k = 2.0f / largest * c->rotation.x;
        in.mesh = GIZMO_MESH_SPHERE;
        in.model = compose(quat{0, 0, 0, 1}, vec3{k, k, k}, c->position);
        count = add_instance(out, count, capacity, allocator, &in);
        break;
    }
    case GIZMO_SHAPE_CAPSULE: {
        const f32 r = c->size.y;
        // u is half the straight section: height 2 and radius 0.5 give 1 - 0.5 = 0.5. When the
        // height is at most two radii it is 0, the cylinder is skipped and the two caps meet as a
        // full sphere of that radius.
        const f32 u = fmaxf(0.5f * c->size.x - r, 0.0f);
        const vec3 up = quat_rotate(c->rotation, vec3{0, 1, 0});
        // Word 0 is 1 on each part of a capsule and stays 0 for the other shapes. The words are
        // copied unchanged into the draw record.
        in.shape_words[0] = 1;
        if (u > 0.000001f) {
            const GizmoMesh* cyl = &m[GIZMO_MESH_CYLINDER];
            // This is half the cylinder mesh's own height, before scaling, and not the world
            // length u. For the wire mesh, which runs from -0.5 to 0.5, it is 0.5.
            const f32 half = 0.5f * ((c->wire ? cyl->wire_max.y - cyl->wire_min.y : cyl->solid_max.y - cyl->solid_min.y));
            in.shape_words[1] = 0;
            // Copies the float's bit pattern into the integer word; an assignment would convert
            // the value and turn 0.5 into 0.
            memcpy(&in.shape_words[1], &half, 4);
            part(GIZMO_MESH_CYLINDER, c->position, c->rotation, vec3{r, u, r});
        }
        // Clears the half-height left by the cylinder, which the caps would otherwise inherit
        // through the shared instance.
        in.shape_words[1] = 0;
        // The hemisphere spans half its mesh's height: its size is half its height, r / 2, on y.
        part(GIZMO_MESH_HEMISPHERE, v3_add(c->position, v3_scale(up, u)), c->rotation, vec3{r, 0.5f * r, r});
        // The half turn about X points the lower cap down. It stands on the right of the product
        // so that it acts in the capsule's local space, before the capsule's own rotation.
        part(GIZMO_MESH_HEMISPHERE, v3_add(c->position, v3_scale(up, -u)), quat_mul(c->rotation, quat{1, 0, 0, 0}),
             vec3{r, 0.5f * r, r});
        break;
    }
    case GIZMO_SHAPE_ARROW: {
        // An arrow's direction sits in the slot's x, y, z. A zero direction is left at zero rather
        // than divided by its length.
        vec3 d = {c->rotation.x, c->rotation.y, c->rotation.z};
        const f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        d = len > 0.0f ? v3_scale(d, 1.0f / len) : vec3{0, 0, 0};
        const f32 length = c->rotation.w;
        // The head is never longer than the arrow; if it takes the whole length, the shaft is
        // skipped and only the cone remains. For length 1 and head 0.35 the shaft is centred at
        // 0.325 and the cone at 0.65 + 0.175 = 0.825, so the tip ends at 1.
        const f32 head = fminf(c->size.y, length);
        const f32 shaft = length - head;
        const quat q = from_up(d);
        if (shaft > 0.000001f)
            part(GIZMO_MESH_CYLINDER, v3_add(c->position, v3_scale(d, 0.5f * shaft)), q,
                 vec3{c->size.x, 0.5f * shaft, c->size.x});
        part(GIZMO_MESH_CONE, v3_add(c->position, v3_scale(d, shaft + 0.5f * head)), q,
             vec3{c->size.z, 0.5f * head, c->size.z});
        break;
    }
    case GIZMO_SHAPE_QUARTER_RING:
    case GIZMO_SHAPE_OCTANT:
        in.mesh = c->kind == GIZMO_SHAPE_QUARTER_RING ? GIZMO_MESH_QUARTER_RING : GIZMO_MESH_OCTANT;
        // These two meshes have no wireframe, so a wire request is overridden. Transparency is
        // then worked out again, because the earlier test gave 0 for wire commands.
        in.wire = 0;
        in.transparent = c->color.w < 0.99f;
        // Scales by twice the size directly instead of fitting the bounds: the ring's bounds are
        // nearly flat in z and both meshes start at the origin corner, so the size acts as a
        // radius from `position`.
        in.model = compose(c->rotation, v3_scale(c->size, 2.0f), c->position);
        count = add_instance(out, count, capacity, allocator, &in);
        break;
    default:  // cylinder and cone: height, radius
        // size is (height, radius) here, reordered into half-extents: height 2 and radius 0.5
        // become (0.5, 1, 0.5).
        part(c->kind == GIZMO_SHAPE_CYLINDER ? GIZMO_MESH_CYLINDER : GIZMO_MESH_CONE, c->position, c->rotation,
             vec3{c->size.y, 0.5f * c->size.x, c->size.y});
        break;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Primitive meshes

#define WIRE_CIRCLE 32u

// Wireframe of one primitive, filled through wire_vertex and wire_edge, which do no bounds check.
// The sphere fills it exactly, with 3 circles of 32 points and 32 edges each, so a finer circle
// needs larger arrays.
struct WireTable {
    vec3 positions[96];
    vec3 normals[96];
    u16 edges[96 * 2];
    u32 vertex_count, edge_count;
    vec3 min, max;
};

static void wire_vertex(WireTable* t, vec3 p, vec3 n) {
    t->positions[t->vertex_count] = p;
    t->normals[t->vertex_count++] = n;
}

// Edge ends are indices local to this table. They stay valid after packing because each wire draw
// record carries the table's offset in the vertex buffer.
static void wire_edge(WireTable* t, u32 a, u32 b) {
    t->edges[t->edge_count * 2] = (u16)a;
    t->edges[t->edge_count * 2 + 1] = (u16)b;
    t->edge_count++;
}

// A closed circle of 32 points: (a, b) = (0.5 cos, 0.5 sin) mapped onto the axes by `place`.
static void wire_circle(WireTable* t, vec3 (*place)(f32, f32), b32 normal_doubles) {
    // A table can hold several circles, so the edges are numbered from this circle's first vertex.
    const u32 first = t->vertex_count;
    for (u32 k = 0; k < WIRE_CIRCLE; ++k) {
        const f32 th = (f32)k * 6.28318530718f / (f32)WIRE_CIRCLE;
        const vec3 p = place(0.5f * cosf(th), 0.5f * sinf(th));
        // Around the origin a point at radius 0.5 doubled is already its unit normal. The rims of
        // the cylinder and cone are shifted by half a unit in y, so they take the plain horizontal
        // direction instead.
        wire_vertex(t, p, normal_doubles ? v3_scale(p, 2.0f) : vec3{cosf(th), 0.0f, sinf(th)});
    }
    // The modulo closes the loop: the last edge joins point 31 back to point 0.
    for (u32 k = 0; k < WIRE_CIRCLE; ++k) wire_edge(t, first + k, first + (k + 1) % WIRE_CIRCLE);
}

// An open half circle of 17 points and 16 edges. The second coordinate runs from 0 up to 0.5 and
// back, so mapping it to y keeps the arc in the upper half.
static void wire_arc(WireTable* t, vec3 (*place)(f32, f32)) {
    const u32 first = t->vertex_count;
    for (u32 j = 0; j <= 16; ++j) {
        const f32 ph = (f32)j * 3.14159265359f / 16.0f;
        const vec3 p = place(0.5f * cosf(ph), 0.5f * sinf(ph));
        wire_vertex(t, p, v3_scale(p, 2.0f));
    }
    for (u32 j = 0; j < 16; ++j) wire_edge(t, first + j, first + j + 1);
}

// Fills the wireframe for one of the five model meshes. The bounds are stated rather than
// measured, so they must enclose the points, since pack and gizmos_shape_matrix both work from
// them.
static void wire_table(WireTable* t, u32 mesh) {
    memset(t, 0, sizeof *t);
    t->min = vec3{-0.5f, -0.5f, -0.5f};
    t->max = vec3{0.5f, 0.5f, 0.5f};
    switch (mesh) {
    case GIZMO_MESH_CUBE: {
        for (u32 k = 0; k < 8; ++k) {
            // The three low bits of k choose the sign on x, y and z: k = 5 is (0.5, -0.5, 0.5).
            const vec3 p = {k & 1 ? 0.5f : -0.5f, k & 2 ? 0.5f : -0.5f, k & 4 ? 0.5f : -0.5f};
            wire_vertex(t, p, v3_scale(p, 1.0f / sqrtf(0.75f)));
        }
        // Each edge joins two corners whose numbers differ in one bit: the first four run along x,
        // the next four along y, the last four along z.
        static const u8 e[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                    {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& x : e) wire_edge(t, x[0], x[1]);
        break;
    }
    case GIZMO_MESH_SPHERE:
        wire_circle(t, [](f32 a, f32 b) { return vec3{a, b, 0}; }, 1);
        wire_circle(t, [](f32 a, f32 b) { return vec3{a, 0, b}; }, 1);
        wire_circle(t, [](f32 a, f32 b) { return vec3{0, a, b}; }, 1);
        break;
    case GIZMO_MESH_HEMISPHERE:
        // The hemisphere starts at y = 0, so its height is 0.5. Expansion's half-height of r / 2
        // then gives the y scale 2 / 0.5 * r / 2 = 2r, the same as on x and z.
        t->min.y = 0.0f;
        wire_circle(t, [](f32 a, f32 b) { return vec3{a, 0, b}; }, 1);
        wire_arc(t, [](f32 a, f32 b) { return vec3{a, b, 0}; });
        wire_arc(t, [](f32 a, f32 b) { return vec3{0, b, a}; });
        break;
    case GIZMO_MESH_CYLINDER:
        wire_circle(t, [](f32 a, f32 b) { return vec3{a, 0.5f, b}; }, 0);
        wire_circle(t, [](f32 a, f32 b) { return vec3{a, -0.5f, b}; }, 0);
        // The second circle's points start at 32, so k and 32 + k lie one above the other.
        // Stepping by 8 leaves four upright lines.
        for (u32 k = 0; k < 32; k += 8) wire_edge(t, k, 32 + k);
        break;
    default:  // cone
        wire_circle(t, [](f32 a, f32 b) { return vec3{a, -0.5f, b}; }, 0);
        wire_vertex(t, vec3{0, 0.5f, 0}, vec3{0, 1, 0});
        // The apex was added right after the 32 rim points, so its index is 32.
        for (u32 k = 0; k < 32; k += 8) wire_edge(t, k, 32);
        break;
    }
}

// Packs positions and normals in the pool layout over the given bounds (4 words per vertex).
static void pack(u32* dst, const vec3* positions, const vec3* normals, u32 count, vec3 lo, vec3 hi) {
    // The bounds given here must be the ones stored in the GizmoMesh, because the draw record
    // passes those on together with the packed vertices.
    MeshPackVerticesDesc d = {};
    d.vertex_count = count;
    d.positions = positions;
    d.normals = normals;
    d.pos_min = lo;
    d.pos_extent = vec3{fmaxf(hi.x - lo.x, GEOMETRY_MIN_EXTENT), fmaxf(hi.y - lo.y, GEOMETRY_MIN_EXTENT),
                        fmaxf(hi.z - lo.z, GEOMETRY_MIN_EXTENT)};
    d.uv_extent = vec2{1, 1};
    geometry_pack_vertices(dst, &d);
}

// Work space for the two generated solids, sized for the larger one: the octant has 17 * 18 / 2 =
// 153 vertices and 256 triangles, or 768 indices. The ring needs 98 vertices and 288 indices.
struct BuiltMesh {
    vec3 positions[153];
    vec3 normals[153];
    u16 indices[768];
    u32 vertex_count, index_count;
    vec3 min, max;
};

static void build_quarter_ring(BuiltMesh* b) {
    memset(b, 0, sizeof *b);
    for (u32 i = 0; i <= 48; ++i) {
        // 48 steps of this angle add up to a quarter turn, from +X to +Y.
        const f32 th = (f32)i * 0.032724924f;
        const f32 radii[2] = {0.46f, 0.5f};
        for (f32 r : radii) {
            b->positions[b->vertex_count] = vec3{r * cosf(th), r * sinf(th), 0};
            b->normals[b->vertex_count++] = vec3{0, 0, 1};
        }
    }
    for (u32 i = 0; i < 48; ++i) {
        // Even vertices lie on the inner radius and odd ones on the outer, so a and o are this
        // step's pair, c and d the next one's. For i = 0 the triangles are 0, 1, 3 and 0, 3, 2,
        // counter-clockwise seen from +Z, like the normal.
        const u16 a = (u16)(2 * i), o = (u16)(2 * i + 1), c = (u16)(2 * i + 2), d = (u16)(2 * i + 3);
        const u16 quad[6] = {a, o, d, a, d, c};
        memcpy(&b->indices[b->index_count], quad, sizeof quad);
        b->index_count += 6;
    }
    // The ring is flat, so its bounds get a small thickness in z to keep the extent above zero.
    b->min = vec3{0, 0, -0.0001f};
    b->max = vec3{0.5f, 0.5f, 0.0001f};
}

// Lays a triangular grid over the plane x + y + z = 16 and pushes each point out to the sphere by
// normalizing it. The three coordinates add up to 16, so the length is never zero.
static void build_octant(BuiltMesh* b) {
    memset(b, 0, sizeof *b);
    u32 row_start[17];
    for (u32 i = 0; i <= 16; ++i) {
        // Row i has 17 - i vertices, so rows cannot be addressed by a fixed stride and each start
        // is remembered.
        row_start[i] = b->vertex_count;
        for (u32 a = 0; a + i <= 16; ++a) {
            const vec3 d = {(f32)i, (f32)a, (f32)(16 - i - a)};
            const f32 len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
            const vec3 n = v3_scale(d, 1.0f / len);
            b->normals[b->vertex_count] = n;
            b->positions[b->vertex_count++] = v3_scale(n, 0.45f);
        }
    }
    auto at = [&](u32 i, u32 a) { return (u16)(row_start[i] + a); };
    for (u32 i = 0; i < 16; ++i)
        for (u32 a = 0; a + i < 16; ++a) {
            const u16 t0[3] = {at(i, a), at(i + 1, a), at(i, a + 1)};
            memcpy(&b->indices[b->index_count], t0, sizeof t0);
            b->index_count += 3;
            // The last cell of a row has only its first triangle. At a + i = 15 the second would
            // need vertex a + 1 of row i + 1, which lies past that row's end.
            if (a + i < 15) {
                const u16 t1[3] = {at(i + 1, a), at(i + 1, a + 1), at(i, a + 1)};
                memcpy(&b->indices[b->index_count], t1, sizeof t1);
                b->index_count += 3;
            }
        }
    b->min = vec3{0, 0, 0};
    b->max = vec3{0.45f, 0.45f, 0.45f};
}

// Takes only the first submesh of the first mesh, so a primitive model must keep its whole shape
// there. Offsets in the blob count from the address of the field that holds them; the result
// points into the asset's data.
static const SubMeshBlobAsset* first_submesh(const ModelBlobAsset* model) {
    QV_ASSERT_MSG(blob_ptr_count(&model->meshes) > 0, GIZMOS_MSG_NO_MESHES);
    const MeshBlobAsset* mesh = (const MeshBlobAsset*)((const u8*)&model->meshes + model->meshes.offset);
    QV_ASSERT_MSG(blob_ptr_count(&mesh->submeshes) > 0, GIZMOS_MSG_NO_SUBMESHES);
    return (const SubMeshBlobAsset*)((const u8*)&mesh->submeshes + mesh->submeshes.offset);
}

// Runs once, after models_ready has passed. It sizes all meshes first, then writes them into one
// vertex and one index array: the five solids, their wireframes, then the two generated meshes.
// The running positions w and ix must advance by exactly what was counted.
static void build_meshes(GizmoSystem* g) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    PackedSubmesh solid[GIZMO_MODEL_COUNT];
    WireTable* wires = (WireTable*)arena_push(s.temp.arena, sizeof(WireTable) * GIZMO_MODEL_COUNT, 16, 0);
    BuiltMesh* built = (BuiltMesh*)arena_push(s.temp.arena, sizeof(BuiltMesh) * 2, 16, 0);
    build_quarter_ring(&built[0]);
    build_octant(&built[1]);
    u32 words = 0, indices = 0;
    for (u32 k = 0; k < GIZMO_MODEL_COUNT; ++k) {
        const ModelBlobAsset* model = (const ModelBlobAsset*)asset_get_data(g->assets, g->models[k]);
        solid[k] = geometry_decode_mesh_copy(first_submesh(model), &s.allocator);
        wire_table(&wires[k], k);
        // Model vertices may have their own word count, while wire vertices take 4 words as pack
        // writes them. Wire edges are left out of the index total because they never enter the
        // index buffer.
        words += solid[k].layout.vertex_count * solid[k].layout.words_per_vertex + wires[k].vertex_count * 4;
        indices += solid[k].layout.index_count;
    }
    for (u32 k = 0; k < 2; ++k) {
        words += built[k].vertex_count * 4;
        indices += built[k].index_count;
    }
    u32* vertex_words = (u32*)arena_push(s.temp.arena, (u64)words * 4, 16, 1);
    // The 4 spare bytes cover the upload size, which is rounded up below and can reach 2 bytes
    // past the last index.
    u16* index_words = (u16*)arena_push(s.temp.arena, (u64)indices * 2 + 4, 16, 1);
    u32 w = 0, ix = 0;
    for (u32 k = 0; k < GIZMO_MODEL_COUNT; ++k) {
        GizmoMesh* m = &g->meshes[k];
        const GeometryLayout* l = &solid[k].layout;
        // vertex_offset counts 32-bit words and first_index counts indices. The indices stay local
        // to their mesh, and the draw record supplies the vertex offset.
        m->vertex_offset = w;
        m->words_per_vertex = l->words_per_vertex;
        m->first_index = ix;
        m->index_count = l->index_count;
        m->solid_min = l->aabb_min;
        m->solid_max = l->aabb_max;
        memcpy(vertex_words + w, solid[k].vertices, (u64)l->vertex_count * l->words_per_vertex * 4);
        memcpy(index_words + ix, solid[k].indices, (u64)l->index_count * 2);
        w += l->vertex_count * l->words_per_vertex;
        ix += l->index_count;
    }
    for (u32 k = 0; k < GIZMO_MODEL_COUNT; ++k) {
        GizmoMesh* m = &g->meshes[k];
        const WireTable* t = &wires[k];
        m->wire_vertex_offset = w;
        m->wire_edge_count = t->edge_count;
        m->wire_min = t->min;
        m->wire_max = t->max;
        // The edges are copied into the system's own arena because gizmo_shapes_prepare reads them
        // each frame, long after this scratch memory is released.
        u16* edges = (u16*)arena_push(g->arena, sizeof(u16) * 2 * t->edge_count, 4, 0);
        memcpy(edges, t->edges, sizeof(u16) * 2 * t->edge_count);
        m->wire_edges = edges;
        pack(vertex_words + w, t->positions, t->normals, t->vertex_count, t->min, t->max);
        w += t->vertex_count * 4;
    }
    for (u32 k = 0; k < 2; ++k) {
        // Relies on GIZMO_MESH_OCTANT coming directly after GIZMO_MESH_QUARTER_RING, in the order
        // the two were built.
        GizmoMesh* m = &g->meshes[GIZMO_MESH_QUARTER_RING + k];
        const BuiltMesh* b = &built[k];
        m->vertex_offset = w;
        m->words_per_vertex = 4;
        m->first_index = ix;
        m->index_count = b->index_count;
        m->solid_min = m->wire_min = b->min;
        m->solid_max = m->wire_max = b->max;
        pack(vertex_words + w, b->positions, b->normals, b->vertex_count, b->min, b->max);
        memcpy(index_words + ix, b->indices, (u64)b->index_count * 2);
        w += b->vertex_count * 4;
        ix += b->index_count;
    }
    GpuBufferDesc d = {};
    d.kind = 2;
    d.size = w * 4;
    d.stride = 4;
    d.data = vertex_words;
    d.label = "gizmo vertices";
    g->vertex_buffer = gpu_make_buffer(&d);
    d.kind = 1;
    // Rounds the byte size up to a multiple of 4: 3 indices take 6 bytes and become 8.
    d.size = (ix * 2 + 3) & ~3u;
    d.stride = 2;
    d.data = index_words;
    d.label = "gizmo indices";
    g->index_buffer = gpu_make_buffer(&d);
    tctx_temp_end(&s.temp);
    // Set last, since preparation and drawing take this flag to mean that all meshes and both
    // buffers exist.
    g->meshes_built = 1;
}

// Starts the model loads and makes the two buffers rewritten each frame; the vertex and index
// buffers come later, from build_meshes. Without an asset system the models never become ready,
// and each preparation just drops the queued shapes.
void gizmo_shapes_create(GizmoSystem* g) {
    if (g->assets) {
        for (u32 k = 0; k < GIZMO_MODEL_COUNT; ++k) {
            AssetLoadDesc d = {};
            d.path = kPrimitivePaths[k];
            d.tag = "ModelBlobAsset";
            g->models[k] = asset_load(g->assets, &d);
        }
    }
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = GPU_BUFFER_CPU_WRITE;
    d.size = GIZMO_MAX_DRAWS * (u32)sizeof(GizmoDrawRecord);
    d.stride = sizeof(GizmoDrawRecord);
    d.label = "gizmo draw buffer";
    g->draw_buffer = gpu_make_buffer(&d);
    // The second buffer reuses the descriptor, so kind and usage carry over from the draw buffer.
    d.size = GIZMO_MAX_WIRE_SEGMENTS * (u32)sizeof(GizmoWireSegment);
    d.stride = sizeof(GizmoWireSegment);
    d.label = "gizmo wire segments";
    g->wire_buffer = gpu_make_buffer(&d);
}

void gizmo_shapes_destroy(GizmoSystem* g) {
    // The vertex and index buffers exist only if the models finished loading, so handles of
    // generation zero are skipped.
    const GpuBuffer buffers[] = {g->vertex_buffer, g->index_buffer, g->draw_buffer, g->wire_buffer};
    for (GpuBuffer b : buffers)
        if (gpu_handle_generation(b.id)) gpu_destroy_buffer(b);
}

// ---------------------------------------------------------------------------
// Preparation

static b32 models_ready(const GizmoSystem* g) {
    if (!g->assets) return 0;
    for (u32 k = 0; k < GIZMO_MODEL_COUNT; ++k)
        if (!asset_is_ready(g->assets, g->models[k])) return 0;
    return 1;
}

// World bounds of the mesh's bounds carried through the matrix; 0 when they lie wholly outside a
// plane of the frustum (positive-vertex test).
static b32 visible(const GizmoInstance* in, const GizmoMesh* mesh, const Frustum* f, vec3* center) {
    const vec3 lo = in->wire ? mesh->wire_min : mesh->solid_min, hi = in->wire ? mesh->wire_max : mesh->solid_max;
    const f32 l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    f32 wmin[3], wmax[3];
    // Starts from the translation and adds, per matrix entry, the smaller and larger product with
    // the two bounds. This gives the exact axis-aligned box of the transformed bounds without
    // visiting eight corners, and it handles negative entries.
    for (u32 r = 0; r < 3; ++r) {
        wmin[r] = wmax[r] = in->model.m[12 + r];
        for (u32 c = 0; c < 3; ++c) {
            const f32 a = in->model.m[4 * c + r] * l[c], b = in->model.m[4 * c + r] * h[c];
            wmin[r] += fminf(a, b);
            wmax[r] += fmaxf(a, b);
        }
    }
    *center = vec3{0.5f * (wmin[0] + wmax[0]), 0.5f * (wmin[1] + wmax[1]), 0.5f * (wmin[2] + wmax[2])};
    // Without a frustum everything is visible. The centre is written before this point because the
    // caller needs it for the sort key either way.
    if (!f) return 1;
    for (u32 k = 0; k < 6; ++k) {
        const vec4 p = f->planes[k];
        // Picks the corner of the box farthest along the plane's normal. If even that corner is
        // behind the plane, the whole box is outside; a box may still pass while lying just beyond
        // a frustum corner.
        const f32 x = p.x > 0 ? wmax[0] : wmin[0], y = p.y > 0 ? wmax[1] : wmin[1], z = p.z > 0 ? wmax[2] : wmin[2];
        if (p.x * x + p.y * y + p.z * z + p.w < 0.0f) return 0;
    }
    return 1;
}

// Insertion sort of instance indices by descending key; the instances themselves do not move. Keys
// 4, 9, 1 come out as 9, 4, 1, and equal keys keep their order because the comparison is strict.
// The cost grows with the square of the count for badly ordered input.
void gizmos_sort_far_to_near(u32* items, u32 count, const GizmoInstance* all) {
    for (u32 i = 1; i < count; ++i) {
        const u32 v = items[i];
        u32 j = i;
        while (j > 0 && all[items[j - 1]].key < all[v].key) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = v;
    }
}

void gizmo_shapes_prepare(GizmoSystem* g, const Camera* camera) {
    // Cleared first, so that an early return leaves empty lists and gizmo_shapes_draw does
    // nothing.
    memset(&g->frame, 0, sizeof g->frame);
    if (!g->meshes_built) {
        if (!models_ready(g)) {
            // Shapes queued while the models load are thrown away; otherwise the lists would keep
            // growing and all appear at once later.
            for (u32 l = 0; l < g->lane_count; ++l) g->lanes[l].shape_count = 0;
            return;
        }
        build_meshes(g);
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32 capacity = 256, count = 0;
    GizmoInstance* all = (GizmoInstance*)s.allocator.alloc(s.allocator.user, sizeof(GizmoInstance) * capacity, 16, 0);
    // Reads all lanes without a lock, so recording for this frame must be over. Lane order, then
    // push order, fixes the order of the instances.
    for (u32 l = 0; l < g->lane_count; ++l) {
        GizmoLaneLists* lane = &g->lanes[l];
        for (u32 i = 0; i < lane->shape_count; ++i)
            count = gizmos_expand_shape(g, &lane->shapes[i], &all, count, &capacity, &s.allocator);
        lane->shape_count = 0;
    }
    // Lists of instance indices, in record order.
    u32* order = (u32*)arena_push(s.temp.arena, sizeof(u32) * (count + 1), 4, 0);
    u32 n = 0;
    // These counts must agree with the gather conditions further down: they become the list
    // lengths, while gather supplies only the starting points.
    u32 scene_opaque[GIZMO_MESH_COUNT] = {}, scene_wire = 0, transparent = 0, list_a = 0, list_b = 0, overlay_wire = 0;
    const Frustum* frustum = camera ? &camera->frustum : nullptr;
    for (u32 i = 0; i < count; ++i) {
        GizmoInstance* in = &all[i];
        vec3 c;
        if (!visible(in, &g->meshes[in->mesh], frustum, &c)) {
            // The mark overwrites the mesh index, so a culled instance must not be used to look up
            // g->meshes any more. gather skips it.
            in->mesh = GIZMO_MESH_CULLED;
            continue;
        }
        const vec3 d = {c.x - g->camera_pos.x, c.y - g->camera_pos.y, c.z - g->camera_pos.z};
        // The squared distance to the box centre sorts the same way as the distance itself and
        // saves the root.
        in->key = d.x * d.x + d.y * d.y + d.z * d.z;
        // Wire is decided first, then scene against overlay, then transparency. Overlay rings and
        // octants go to list B even when opaque; the other opaque overlay solids go to list A.
        if (in->wire) {
            (in->scene ? scene_wire : overlay_wire)++;
        } else if (in->scene) {
            if (in->transparent) transparent++;
            else scene_opaque[in->mesh]++;
        } else if (in->transparent || in->mesh >= GIZMO_MESH_QUARTER_RING) {
            list_b++;
        } else {
            list_a++;
        }
    }
    // Record order: scene opaque by mesh type, scene wire by mesh type, transparent, list A, list B,
    // overlay wire.
    auto gather = [&](auto pick) {
        // Appends the indices of all matching instances to `order` and returns where they start.
        // Each visible instance must match exactly one condition over all the calls, or it would
        // be lost or drawn twice, and `order` has room for only one entry per instance.
        const u32 first = n;
        for (u32 i = 0; i < count; ++i)
            if (all[i].mesh != GIZMO_MESH_CULLED && pick(all[i])) order[n++] = i;
        return first;
    };
    for (u32 m = 0; m < GIZMO_MESH_COUNT; ++m) {
        // Grouping by mesh makes each type one unbroken run of records, which draw_meshes can draw
        // with a single instanced call.
        g->frame.opaque_first[m] = gather([&](const GizmoInstance& x) { return !x.wire && x.scene && !x.transparent && x.mesh == m; });
        g->frame.opaque_count[m] = scene_opaque[m];
    }
    const u32 scene_wire_first = n;
    for (u32 m = 0; m < GIZMO_MESH_COUNT; ++m) gather([&](const GizmoInstance& x) { return x.wire && x.scene && x.mesh == m; });
    g->frame.transparent_first = gather([](const GizmoInstance& x) { return !x.wire && x.scene && x.transparent; });
    g->frame.transparent_count = transparent;
    g->frame.list_a_first = gather([](const GizmoInstance& x) {
        return !x.wire && !x.scene && !x.transparent && x.mesh < GIZMO_MESH_QUARTER_RING;
    });
    g->frame.list_a_count = list_a;
    g->frame.list_b_first = gather([](const GizmoInstance& x) {
        return !x.wire && !x.scene && (x.transparent || x.mesh >= GIZMO_MESH_QUARTER_RING);
    });
    g->frame.list_b_count = list_b;
    const u32 overlay_wire_first = gather([](const GizmoInstance& x) { return x.wire && !x.scene; });
    // Sorting happens inside each range, so the starts and counts stay valid. Scene opaque and
    // wire ranges keep their grouping instead.
    gizmos_sort_far_to_near(order + g->frame.transparent_first, transparent, all);
    gizmos_sort_far_to_near(order + g->frame.list_a_first, list_a, all);
    gizmos_sort_far_to_near(order + g->frame.list_b_first, list_b, all);

    // Past the record limit the rest is clipped, in record order (scene opaque first).
    g->clipped_draws = 0;
    if (n > GIZMO_MAX_DRAWS) {
        QV_WARN("rendering", GIZMOS_MSG_DRAW_OVERFLOW, n, GIZMO_MAX_DRAWS);
        g->clipped_draws = n - GIZMO_MAX_DRAWS;
        // Shortens a list that crosses the limit and empties one that starts beyond it: a list of
        // 25 starting 10 before the limit keeps 10. The wire ranges are not passed through here,
        // because the segment loops below also stop at n.
        auto clip = [](u32* first, u32* cnt) {
            if (*first >= GIZMO_MAX_DRAWS) *cnt = 0;
            else if (*first + *cnt > GIZMO_MAX_DRAWS) *cnt = GIZMO_MAX_DRAWS - *first;
        };
        for (u32 m = 0; m < GIZMO_MESH_COUNT; ++m) clip(&g->frame.opaque_first[m], &g->frame.opaque_count[m]);
        clip(&g->frame.transparent_first, &g->frame.transparent_count);
        clip(&g->frame.list_a_first, &g->frame.list_a_count);
        clip(&g->frame.list_b_first, &g->frame.list_b_count);
        n = GIZMO_MAX_DRAWS;
    }
    g->frame.record_count = n;
    GizmoDrawRecord* records = (GizmoDrawRecord*)arena_push(s.temp.arena, sizeof(GizmoDrawRecord) * (n + 1), 16, 1);
    for (u32 r = 0; r < n; ++r) {
        GizmoInstance* in = &all[order[r]];
        in->record = r;
        // Kept past this function because the instances live in scratch memory, and draw_meshes
        // needs the mesh of each record when it draws them one by one.
        g->record_mesh[r] = (u8)in->mesh;
        const GizmoMesh* m = &g->meshes[in->mesh];
        GizmoDrawRecord* d = &records[r];
        d->model = in->model;
        d->vertex_offset = in->wire ? m->wire_vertex_offset : m->vertex_offset;
        d->words_per_vertex = in->wire ? 4 : m->words_per_vertex;
        d->shape_words[0] = in->shape_words[0];
        d->shape_words[1] = in->shape_words[1];
        // The three color channels are converted from sRGB to linear; alpha is not a color value
        // and is passed on as it is.
        d->color = vec3{material_srgb_to_linear(in->color.x), material_srgb_to_linear(in->color.y),
                        material_srgb_to_linear(in->color.z)};
        d->alpha = in->color.w;
        const vec3 lo = in->wire ? m->wire_min : m->solid_min, hi = in->wire ? m->wire_max : m->solid_max;
        d->bounds_min = lo;
        d->bounds_extent = vec3{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    }
    if (n) gpu_update_buffer(g->draw_buffer, records, n * (u32)sizeof(GizmoDrawRecord));

    // Wire segments: scene records first, then overlay, clipped at the buffer's size.
    u32 total = 0;
    // Counts before writing, so the array can be sized and an overflow reported with its full
    // total. A wire box adds 12 segments, a sphere 96, and a capsule with a straight part 68 + 64
    // + 64 = 196.
    for (u32 pass = 0; pass < 2; ++pass) {
        const u32 first = pass == 0 ? scene_wire_first : overlay_wire_first;
        const u32 end = pass == 0 ? scene_wire_first + scene_wire : overlay_wire_first + overlay_wire;
        for (u32 r = first; r < end && r < n; ++r) total += g->meshes[all[order[r]].mesh].wire_edge_count;
    }
    if (total > GIZMO_MAX_WIRE_SEGMENTS) QV_WARN("rendering", GIZMOS_MSG_WIRE_OVERFLOW, total, GIZMO_MAX_WIRE_SEGMENTS);
    const u32 kept = total < GIZMO_MAX_WIRE_SEGMENTS ? total : GIZMO_MAX_WIRE_SEGMENTS;
    GizmoWireSegment* segs = (GizmoWireSegment*)arena_push(s.temp.arena, sizeof(GizmoWireSegment) * (kept + 1), 16, 0);
    u32 w = 0;
    for (u32 pass = 0; pass < 2; ++pass) {
        const u32 first = pass == 0 ? scene_wire_first : overlay_wire_first;
        const u32 end = pass == 0 ? scene_wire_first + scene_wire : overlay_wire_first + overlay_wire;
        const u32 start = w;
        for (u32 r = first; r < end && r < n; ++r) {
            const GizmoMesh* m = &g->meshes[all[order[r]].mesh];
            // Stops in the middle of a shape once the limit is reached. Scene segments are written
            // first, so overlay ones are the first to be lost.
            for (u32 e = 0; e < m->wire_edge_count && w < kept; ++e)
                segs[w++] = GizmoWireSegment{r, m->wire_edges[2 * e], m->wire_edges[2 * e + 1]};
        }
        (pass == 0 ? g->frame.scene_wire_segments : g->frame.overlay_wire_segments) = w - start;
    }
    if (w) gpu_update_buffer(g->wire_buffer, segs, w * (u32)sizeof(GizmoWireSegment));
    // Releases instances, order, records and segments together, so it has to follow both buffer
    // updates.
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Drawing

struct GizmoSceneParams {
    mat4 view_proj;
    vec3 camera_pos;
    f32 pad;
};
// 64 bytes of matrix, 12 of position and 4 of padding; the padding rounds the block up to a
// multiple of 16.
static_assert(sizeof(GizmoSceneParams) == 80, "_GizmoScene");

struct GizmoWireParams {
    mat4 view_proj;
    f32 screen_size[2];
    f32 line_width;
    f32 pad;
};
static_assert(sizeof(GizmoWireParams) == 80, "wire uniform");

// Draws the records [first, first + count). With `instanced` they must all share mesh_of_all;
// otherwise that argument is ignored and each record names its own mesh.
static void draw_meshes(GizmoSystem* g, GpuPipeline p, const mat4* view_proj, u32 first, u32 count, b32 instanced,
                        u32 mesh_of_all) {
    if (!count) return;
    gpu_apply_pipeline(p);
    GpuBindings b;
    if (!gpu_apply_bindings(gizmos_bindings(&b, gizmos_Bindings{{0}, g->index_buffer, GPU_INDEX_FORMAT_U16,
                                                                 g->vertex_buffer, g->draw_buffer})))
        return;
    const GizmoSceneParams params = {*view_proj, g->camera_pos, 0};
    gpu_apply_uniform_data(0, &params, sizeof params);
    if (instanced) {
        const GizmoMesh* m = &g->meshes[mesh_of_all];
        // The first record's index goes along as a push constant, since the draw call itself
        // carries only the instance count.
        gpu_set_push_constants(&first, 4);
        gpu_draw_indexed(m->index_count, count, m->first_index, 0);
        return;
    }
    // One draw per record: its mesh comes from the record order, kept beside the frame's lists.
    for (u32 r = first; r < first + count; ++r) {
        const GizmoMesh* m = &g->meshes[g->record_mesh[r]];
        // One call per record costs more, but it keeps the far-to-near order when neighbouring
        // records use different meshes.
        gpu_set_push_constants(&r, 4);
        gpu_draw_indexed(m->index_count, 1, m->first_index, 0);
    }
}

// Draws `count` entries of the segment buffer from `base` on, one instance of six vertices each
// and without an index buffer. The segment's record index leads to the matrix and color.
static void draw_wire(GizmoSystem* g, GpuPipeline p, const mat4* view_proj, u32 width, u32 height, u32 base, u32 count) {
    if (!count) return;
    gpu_apply_pipeline(p);
    GpuBindings b;
    if (!gpu_apply_bindings(gizmos_wire_bindings(&b, gizmos_wire_Bindings{{0}, {0}, GPU_INDEX_FORMAT_U16,
                                                                          g->vertex_buffer, g->draw_buffer,
                                                                          g->wire_buffer})))
        return;
    const GizmoWireParams params = {*view_proj, {(f32)width, (f32)height}, g->wire_width, 0};
    gpu_apply_uniform_data(0, &params, sizeof params);
    // The single value is padded to a 16-byte uniform block.
    const u32 base_block[4] = {base, 0, 0, 0};
    gpu_apply_uniform_data(1, base_block, sizeof base_block);
    gpu_draw(6, count);
}

void gizmo_shapes_draw(GizmoSystem* g, u32 pass, const mat4* view_proj, u32 width, u32 height) {
    // Needs gizmo_shapes_prepare to have run for this frame. Until the meshes are built, or when
    // nothing survived culling, no pipeline is applied.
    if (!g->meshes_built || !g->frame.record_count) return;
    const GizmoFrameLists* f = &g->frame;
    if (pass == GIZMO_PASS_SCENE) {
        // One instanced draw per mesh type; draw_meshes returns at once for types with no records.
        for (u32 m = 0; m < GIZMO_MESH_COUNT; ++m)
            draw_meshes(g, g->scene_solid, view_proj, f->opaque_first[m], f->opaque_count[m], 1, m);
        draw_wire(g, g->scene_wire, view_proj, width, height, 0, f->scene_wire_segments);
    } else if (pass == GIZMO_PASS_TRANSPARENT) {
        draw_meshes(g, g->scene_transparent, view_proj, f->transparent_first, f->transparent_count, 0, 0);
    } else {
        // Overlay order matters: list A, then list B, then the lines. The overlay segments follow
        // the scene ones in the same buffer, so their base is the scene count.
        draw_meshes(g, g->overlay_a, view_proj, f->list_a_first, f->list_a_count, 0, 0);
        draw_meshes(g, g->overlay_b, view_proj, f->list_b_first, f->list_b_count, 0, 0);
        draw_wire(g, g->overlay_wire, view_proj, width, height, f->scene_wire_segments, f->overlay_wire_segments);
    }
}
