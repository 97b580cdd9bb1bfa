// The mesh builder: slots, appends with per-vertex colour, shade and tags, primitives with their
// derived colliders, and the finish (upload and static collider bodies).
#include "gameplay_blocks/src/gameplay/mesh_builder/mesh_builder.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_mesh.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_upload.h"
#include "qv/src/engine/procgen/geometry/pg_revolve.h"
#include "qv/src/engine/procgen/geometry/pg_vec.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer_submesh_sink.h"
#include "qv/src/lib/thread_context.h"

// Builds meshes in numbered slots and records colliders beside them, then uploads the slots and
// spawns the colliders as static bodies. A primitive generates its shape into one shared scratch
// mesh, appends that to the desc's slot with transform, colour and tags, empties the scratch mesh
// and, where its shape has a matching collider kind, records a collider sized from the same
// transform. mesh_builder_begin must run first, since it sets the arena that slots and scratch
// draw on. Nothing reaches the renderer or the ECS world until mesh_builder_finish, which runs on
// the main thread.
static const char* kTag = "mesh_builder";

// ---------------------------------------------------------------------------
// Slots and appends

void mesh_builder_begin(MeshBuilder* b, Arena* arena, const MeshBuilderDesc* desc) {
    QV_ASSERT_MSG(desc->slot_count != 0, MESH_BUILDER_MSG_NO_SLOTS);
    // Wipes the whole builder, so calling begin on a builder already in use forgets its slots and
    // colliders.
    memset(b, 0, sizeof(*b));
    b->arena = arena;
    arena_allocator(&b->allocator, arena);
    b->slot_count = desc->slot_count;
    b->attributes = desc->attributes;
    // Capacities are per slot and apply when a slot is first used; zero picks the default.
    b->vertex_capacity = desc->vertex_capacity ? desc->vertex_capacity : 1024u;
    b->index_capacity = desc->index_capacity ? desc->index_capacity : 4096u;
    b->slots = (PgMesh*)arena_push(arena, sizeof(PgMesh) * b->slot_count, 16, 1);
    b->slot_used = (u32*)arena_push(arena, sizeof(u32) * b->slot_count, 16, 1);
    pg_mesh_init(&b->scratch, arena, 1024u, 4096u);
    // Collider records grow through this pointer, which starts out at the builder's own arena.
    b->collider_allocator = &b->allocator;
    b->collider_capacity = 16;
    b->colliders = (MeshBuilderCollider*)arena_push(arena, sizeof(MeshBuilderCollider) * 16, 16, 1);
}

// Returns the slot's mesh, setting it up on first use. The slot array never grows, so the PgMesh
// pointer stays put, but the vertex arrays inside it may move as parts are appended.
PgMesh* mesh_builder_slot_mesh(MeshBuilder* b, u32 slot) {
    QV_ASSERT_MSG(slot < b->slot_count, MESH_BUILDER_MSG_SLOT, slot, b->slot_count);
    PgMesh* m = &b->slots[slot];
    if (!b->slot_used[slot]) {
        pg_mesh_init(m, b->arena, b->vertex_capacity, b->index_capacity);
        if (b->attributes) pg_mesh_enable_attributes(m, b->attributes);
        // mesh_builder_finish skips slots without this mark, so an untouched slot costs no mesh
        // buffers.
        b->slot_used[slot] = 1;
    }
    return m;
}

void mesh_builder_add_pg(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* transform, const PgMesh* mesh) {
    // An arbitrary mesh gives no shape to derive a collider from, so a requested kind is reported
    // and the mesh is appended without one.
    if (d->collider_kind) QV_ERROR(kTag, MESH_BUILDER_MSG_ADD_PG_COLLIDER, d->slot);
    mesh_builder_append(b, d, transform, mesh);
}

// Appends source vertex i of s to t with the given normal; colour and tag copied when s has them.
static void append_vertex(PgMesh* t, const PgMesh* s, u32 i, vec3 normal) {
    // The add fills only position, normal and uv. Colour and tag are written by index afterwards,
    // and only when both meshes carry the stream, because otherwise one of the arrays has no such
    // entry.
    const u32 v = pg_mesh_add_vertex(t, s->positions.data[i], normal, s->uvs.data[i]);
    if ((s->attributes & PG_MESH_ATTR_COLOR) && (t->attributes & PG_MESH_ATTR_COLOR))
        t->colors.data[v] = s->colors.data[i];
    if ((s->attributes & PG_MESH_ATTR_AUX) && (t->attributes & PG_MESH_ATTR_AUX)) t->aux.data[v] = s->aux.data[i];
}

static f32 clamp01(f32 x) { return x < 0.f ? 0.f : (x > 1.f ? 1.f : x); }

// Adds one part in fixed stages: copy vertices, transform and warp them, build smooth normals if
// the slot wants them, then colour and tag. Later stages read the placed positions, so the order
// matters. Every stage works on the range from base onwards, leaving parts appended earlier
// untouched.
void mesh_builder_append(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, const PgMesh* s) {
    QV_ASSERT_MSG(d->slot < b->slot_count, MESH_BUILDER_MSG_SLOT, d->slot, b->slot_count);
    PgMesh* t = mesh_builder_slot_mesh(b, d->slot);
    // Either end being non-zero turns the gradient on, so a bottom of 0.5 with a top of 0 darkens
    // to black at the top, while 0 and 0 means no shading at all.
    const b32 gradient = d->gradient_bottom != 0.f || d->gradient_top != 0.f;
    // A colour counts as set only when its alpha is above 0; with alpha 0 the source's vertex
    // colours are kept.
    const b32 colour = d->color.w > 0.f || d->color_fn || gradient;
    const b32 tagging = d->tag != 0 || d->tag_fn;
    // f holds the streams this part needs: those of the source, those of the builder and those its
    // colouring and tagging write. Enabling them before any vertex is added lets append_vertex
    // copy into them.
    u32 f = (s->attributes | b->attributes) & 7u;
    if (colour) f |= PG_MESH_ATTR_COLOR;
    if (tagging) f |= PG_MESH_ATTR_AUX;
    if (f) pg_mesh_enable_attributes(t, f);
    // Must be read before anything is added, as source indices are shifted by it and later stages
    // start from it.
    const u32 base = pg_mesh_vertex_count(t);
    // Drops a trailing partial triangle: 8 indices become 6.
    const u32 index_count = s->indices.count - s->indices.count % 3;

    if (!d->flat) {
        pg_mesh_reserve(t, s->positions.count, index_count);
        for (u32 i = 0; i < s->positions.count; ++i) append_vertex(t, s, i, s->normals.data[i]);
        for (u32 k = 0; k < index_count; k += 3)
            pg_mesh_add_triangle(t, base + s->indices.data[k], base + s->indices.data[k + 1],
                                 base + s->indices.data[k + 2]);
    } else {
        // Flat shading cannot share vertices, since each corner needs its own face's normal. Every
        // triangle therefore gets three new vertices.
        pg_mesh_reserve(t, index_count, index_count);
        for (u32 k = 0; k < index_count; k += 3) {
            const u32 i0 = s->indices.data[k], i1 = s->indices.data[k + 1], i2 = s->indices.data[k + 2];
            const vec3* p = s->positions.data;
            // The face normal is taken in source space and goes through the same transform as
            // smooth normals below.
            const vec3 n = v3_norm0(v3_face(p[i0], p[i1], p[i2]));
            append_vertex(t, s, i0, n);
            append_vertex(t, s, i1, n);
            append_vertex(t, s, i2, n);
            // Three vertices are added per three indices, so k also counts the new vertices: the
            // second triangle, k = 3, uses base + 3 to base + 5.
            pg_mesh_add_triangle(t, base + k, base + k + 1, base + k + 2);
        }
    }

    // Placement: positions by m (then the warp), normals by the inverse transpose of its 3 x 3.
    const u32 end = pg_mesh_vertex_count(t);
    // Tested on the slot's mesh and not on f, so once a slot has the outline stream, later parts
    // fill it too.
    const b32 outline = (t->attributes & PG_MESH_ATTR_OUTLINE_NORMAL) != 0;
    pg_mesh_transform(t, m, base);
    f32 lowest = 1e30f, highest = -1e30f;
    for (u32 v = base; v < end; ++v) {
        // The warp sees positions after placement, and the height range is measured after the
        // warp, so the gradient follows the final shape.
        if (d->warp_fn) d->warp_fn(&t->positions.data[v], d->user);
        const f32 y = t->positions.data[v].y;
        lowest = y < lowest ? y : lowest;
        highest = y > highest ? y : highest;
    }

    // The smooth-normal stream: the vertex normals shared by coincident vertices of the new range.
    if (outline && end > base) {
        ScratchScope sc;
        tctx_scratch_begin(&sc, b->arena);
        // The weld overwrites the normals in place. They are saved first, the welded result is
        // copied to the outline stream, and the saved ones are put back, so shading keeps hard
        // edges while the outline gets smooth normals.
        vec3* saved = (vec3*)pg_scratch_array(&sc, end - base, sizeof(vec3));
        memcpy(saved, t->normals.data + base, sizeof(vec3) * (end - base));
        pg_mesh_weld_normals(t, base, 0.0001f);
        memcpy(t->outline_normals.data + base, t->normals.data + base, sizeof(vec3) * (end - base));
        memcpy(t->normals.data + base, saved, sizeof(vec3) * (end - base));
        tctx_temp_end(&sc.temp);
    }

    if (!(f & (PG_MESH_ATTR_COLOR | PG_MESH_ATTR_AUX))) return;
    for (u32 v = base; v < end; ++v) {
        const vec3 P = t->positions.data[v];
        // Callbacks get the smooth normal where there is one, so coincident corners of a
        // flat-shaded part are given the same normal and do not split in colour or tag along
        // edges.
        const vec3 Q = outline ? t->outline_normals.data[v] : t->normals.data[v];
        if (colour) {
            // Height within this part, from 0 at its lowest vertex to 1 at its highest. With
            // heights 0 to 4 and a gradient of 0.5 to 1, a vertex at 1 gets 0.25 and shade 0.625.
            // A part with no height uses the top value, which also avoids dividing by zero.
            const f32 tt = lowest < highest ? (P.y - lowest) / (highest - lowest) : 1.f;
            const f32 shade = gradient ? d->gradient_bottom + (d->gradient_top - d->gradient_bottom) * tt : 1.f;
            vec4 c = d->color.w > 0.f ? d->color : t->colors.data[v];
            if (d->color_fn) {
                // The callback's result is a mix factor from the base colour to color2, clamped so
                // that it cannot overshoot either one.
                const f32 k = clamp01(d->color_fn(&P, &Q, d->user));
                c = vec4{c.x + k * (d->color2.x - c.x), c.y + k * (d->color2.y - c.y), c.z + k * (d->color2.z - c.z),
                         c.w + k * (d->color2.w - c.w)};
            }
            // Shade scales red, green and blue only; alpha passes through.
            t->colors.data[v] = vec4{c.x * shade, c.y * shade, c.z * shade, c.w};
        }
        // tag_fn takes precedence and receives the desc's tag as input. With neither a function
        // nor a tag, values copied from the source stay.
        if (d->tag_fn)
            t->aux.data[v] = d->tag_fn(&P, &Q, d->tag, d->user);
        else if (d->tag)
            t->aux.data[v] = d->tag;
    }
}

// Resets only the counts, so the next primitive reuses the buffers already allocated. Every stream
// has to be listed here, or its old entries would be left out of step with the positions.
void mesh_builder_scratch_clear(MeshBuilder* b) {
    PgMesh* s = &b->scratch;
    s->positions.count = 0;
    s->normals.count = 0;
    s->uvs.count = 0;
    s->indices.count = 0;
    s->colors.count = 0;
    s->aux.count = 0;
    s->outline_normals.count = 0;
    s->uvs1.count = 0;
    s->weather.count = 0;
    s->charts.count = 0;
}

// Converts an sRGB byte to linear light, with the standard's straight segment near black. For
// example, 128 gives 0.502, then about 0.216.
static f32 srgb_channel(u32 c) {
    const f32 s = (f32)c / 255.f;
    return s <= 0.04045f ? s / 12.92f : powf((s + 0.055f) / 1.055f, 2.4f);
}

// Takes 0xRRGGBB, so 0xFF8000 becomes about (1, 0.216, 0). Alpha is 1, which makes the result
// count as a set colour in a part desc.
vec4 mesh_builder_color_hex(u32 rgb) {
    return vec4{srgb_channel((rgb >> 16) & 0xFFu), srgb_channel((rgb >> 8) & 0xFFu), srgb_channel(rgb & 0xFFu), 1.f};
}

// ---------------------------------------------------------------------------
// Transform helpers

void mesh_builder_mat3_from_mat4(const mat4* m, f32 out[9]) {
    // The mat4 is stored column by column while the output is row by row, hence the swapped
    // indices.
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) out[3 * r + c] = m->m[4 * c + r];
}

// Splits a matrix built as translation, rotation and scale. The scale is the length of each
// column, and dividing it out leaves the rotation. A sheared matrix has columns that are not at
// right angles, so no true rotation would be left.
void mesh_builder_decompose(const mat4* m, vec3* translation, quat* rotation, vec3* scale) {
    *translation = vec3{m->m[12], m->m[13], m->m[14]};
    f32 a[9];
    mesh_builder_mat3_from_mat4(m, a);
    f32 len[3];
    for (u32 c = 0; c < 3; ++c) len[c] = sqrtf(a[c] * a[c] + a[3 + c] * a[3 + c] + a[6 + c] * a[6 + c]);
    const f32 det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                    a[2] * (a[3] * a[7] - a[4] * a[6]);
    // A negative determinant means mirroring, which no quaternion can hold. Negating all three
    // axes moves the mirror into the scale: a matrix scaling by (-1, 1, 1) gives scale (-1, -1,
    // -1) and a half turn about X.
    const f32 sign = det < 0.f ? -1.f : 1.f;
    for (u32 c = 0; c < 3; ++c) {
        // A column collapsed to zero length stays zero rather than being divided by zero.
        const f32 k = len[c] > 0.f ? sign / len[c] : 0.f;
        for (u32 r = 0; r < 3; ++r) a[3 * r + c] *= k;
    }
    *scale = vec3{sign * len[0], sign * len[1], sign * len[2]};
    *rotation = quat_from_mat3(a);
}

// Rotation taking a onto c by the smallest angle; both must be unit length. The cross product with
// 1 + dot as w is the wanted quaternion before normalizing: X onto Y gives (0, 0, 1, 1), a quarter
// turn about Z.
quat mesh_builder_shortest_arc(vec3 a, vec3 c) {
    const f32 d = v3_dot(a, c);
    // For opposite vectors both the cross product and 1 + d vanish, so the formula has no axis.
    // Any perpendicular axis serves for a half turn; choosing by the smaller of x and z keeps it
    // from being the zero vector.
    if (d < -1.f + 1e-6f) {
        const vec3 axis = fabsf(a.x) <= fabsf(a.z) ? v3(0, -a.z, a.y) : v3(-a.y, a.x, 0);
        const vec3 n = v3_norm0(axis);
        return quat{n.x, n.y, n.z, 0.f};
    }
    const vec3 x = v3_cross(a, c);
    return quat_normalize(quat{x.x, x.y, x.z, 1.f + d});
}

// Places a shape modelled along Y, centred on its origin, so that it runs from a to c. Length is
// returned separately and not scaled into the matrix. From the origin to (4, 0, 0) gives centre
// (2, 0, 0), length 4 and Y turned onto X.
mat4 mesh_builder_segment_transform(vec3 a, vec3 c, f32* length) {
    const vec3 ab = v3_sub(c, a);
    const f32 len = v3_len(ab);
    // Coincident points have no direction, so +Y is used and the matrix becomes a plain
    // translation.
    const vec3 d = len > 1e-12f ? v3_scale(ab, 1.f / len) : v3(0, 1, 0);
    quat q;
    // The general formula below is the shortest arc from +Y, which breaks down when the segment
    // points straight down.
    if (d.y < -1.f + 1e-6f)
        q = quat{0, 0, 1, 0};  // a half turn about Z
    else
        q = quat_normalize(quat{d.z, 0.f, -d.x, 1.f + d.y});
    f32 r[9];
    quat_to_mat3(r, q);
    mat4 m = {};
    for (u32 row = 0; row < 3; ++row)
        for (u32 col = 0; col < 3; ++col) m.m[4 * col + row] = r[3 * row + col];
    m.m[12] = (a.x + c.x) * 0.5f;
    m.m[13] = (a.y + c.y) * 0.5f;
    m.m[14] = (a.z + c.z) * 0.5f;
    m.m[15] = 1.f;
    if (length) *length = len;
    return m;
}

// ---------------------------------------------------------------------------
// Colliders

void mesh_builder_collider_push(MeshBuilder* b, const MeshBuilderCollider* rec) {
    if (b->collider_count >= b->collider_capacity) {
        // Doubles until the new record fits, so 16 becomes 32. The old block is not freed here,
        // and pointers into the old array no longer refer to the builder's records.
        u32 cap = b->collider_capacity ? b->collider_capacity : 8u;
        while (cap <= b->collider_count) cap *= 2;
        Allocator* al = b->collider_allocator;
        MeshBuilderCollider* grown =
            (MeshBuilderCollider*)al->alloc(al->user, sizeof(MeshBuilderCollider) * cap, 16, 1);
        if (b->collider_count) memcpy(grown, b->colliders, sizeof(MeshBuilderCollider) * b->collider_count);
        b->colliders = grown;
        b->collider_capacity = cap;
    }
    b->colliders[b->collider_count++] = *rec;
}

// Decides whether a primitive records a collider. A kind of 0 declines quietly, while a kind
// belonging to another shape is reported; in both cases the visible mesh has already been
// appended.
b32 mesh_builder_collider_fits(const MeshBuilderPartDesc* d, u32 kind, const char* primitive) {
    if (d->collider_kind == kind) return 1;
    if (d->collider_kind == 0) return 0;
    QV_ERROR(kTag, MESH_BUILDER_MSG_KIND_MISFIT, primitive, d->collider_kind);
    return 0;
}

// This and the other collider functions take final sizes. The spawned body has scale 1, so any
// scaling has to be applied before the call.
void mesh_builder_collider_box(MeshBuilder* b, vec3 position, quat rotation, vec3 half_extents) {
    MeshBuilderCollider c = {};
    c.kind = MESH_BUILDER_COLLIDER_BOX;
    c.position = position;
    c.rotation = rotation;
    c.half_extents = half_extents;
    mesh_builder_collider_push(b, &c);
}

void mesh_builder_collider_sphere(MeshBuilder* b, vec3 position, f32 radius) {
    MeshBuilderCollider c = {};
    c.kind = MESH_BUILDER_COLLIDER_SPHERE;
    c.position = position;
    c.radius = radius;
    mesh_builder_collider_push(b, &c);
}

// Leaves position and rotation zero, because the two end points already place the capsule;
// mesh_builder_spawn_colliders derives the body's position from them.
void mesh_builder_collider_capsule(MeshBuilder* b, vec3 a, vec3 c2, f32 radius) {
    MeshBuilderCollider c = {};
    c.kind = MESH_BUILDER_COLLIDER_CAPSULE;
    c.point_a = a;
    c.point_b = c2;
    c.radius = radius;
    mesh_builder_collider_push(b, &c);
}

// The two radii, height and segments also decide whether records can share one baked mesh.
void mesh_builder_collider_cylinder(MeshBuilder* b, vec3 position, quat rotation, f32 top_radius, f32 bottom_radius,
                                    f32 height, u32 segments) {
    MeshBuilderCollider c = {};
    c.kind = MESH_BUILDER_COLLIDER_CYLINDER;
    c.position = position;
    c.rotation = rotation;
    c.top_radius = top_radius;
    c.bottom_radius = bottom_radius;
    c.height = height;
    c.segments = segments;
    mesh_builder_collider_push(b, &c);
}

// The scale a collider is sized by: a mirroring transform negates the decomposed scale, and a
// collider of negative size is not a shape, so sizes come from its magnitude.
static vec3 abs_scale(vec3 s) { return vec3{fabsf(s.x), fabsf(s.y), fabsf(s.z)}; }
static f32 max3(f32 a, f32 b, f32 c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Appends the scratch mesh to the desc's slot and empties it.
static void append_scratch(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m) {
    mesh_builder_append(b, d, m, &b->scratch);
    mesh_builder_scratch_clear(b);
}

// Uses only the size and the matrix, so a warp on the part does not change its box. A size of (2,
// 1, 1) scaled by (3, 1, 1) gives half extents (3, 0.5, 0.5).
static void box_collider(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, vec3 size, const char* name) {
    if (!mesh_builder_collider_fits(d, MESH_BUILDER_COLLIDER_BOX, name)) return;
    vec3 t, s;
    quat r;
    mesh_builder_decompose(m, &t, &r, &s);
    s = abs_scale(s);
    mesh_builder_collider_box(b, t, r, vec3{0.5f * size.x * s.x, 0.5f * size.y * s.y, 0.5f * size.z * s.z});
}

static void sphere_collider(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, const char* name) {
    if (!mesh_builder_collider_fits(d, MESH_BUILDER_COLLIDER_SPHERE, name)) return;
    vec3 t, s;
    quat r;
    mesh_builder_decompose(m, &t, &r, &s);
    s = abs_scale(s);
    // The meshes using this have radius 1, so the scale itself is the radius. A sphere cannot
    // stretch, so the largest axis is taken to enclose the part: scale (1, 2, 0.5) gives 2.
    mesh_builder_collider_sphere(b, t, max3(s.x, s.y, s.z));
}

static void cylinder_collider(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, f32 top, f32 bottom,
                              f32 height, u32 segments) {
    if (!mesh_builder_collider_fits(d, MESH_BUILDER_COLLIDER_CYLINDER, "cylinder")) return;
    vec3 t, s;
    quat r;
    mesh_builder_decompose(m, &t, &r, &s);
    s = abs_scale(s);
    // The record has no separate X and Z radii, so an unevenly scaled cylinder uses the wider one
    // for both.
    const f32 k = s.x > s.z ? s.x : s.z;
    // collider_segments allows a coarser collision shape than the drawn one; 0 follows the mesh.
    mesh_builder_collider_cylinder(b, t, r, top * k, bottom * k, height * s.y,
                                   d->collider_segments ? d->collider_segments : segments);
}

// ---------------------------------------------------------------------------
// Primitives

void mesh_builder_box(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, vec3 size) {
    pg_box(&b->scratch, size, 1, 1, 1);
    append_scratch(b, d, m);
    box_collider(b, d, m, size, "box");
}

void mesh_builder_round_box(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, vec3 size, f32 edge_radius) {
    pg_round_box(&b->scratch, size, 2, edge_radius);
    append_scratch(b, d, m);
    // The collider is the plain box of the full size; the rounded edges are not modelled.
    box_collider(b, d, m, size, "round_box");
}

void mesh_builder_sphere(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, u32 segments, u32 rings) {
    PgSphereDesc s = {};
    s.radius = 1.f;
    s.segments = segments ? segments : 8u;
    s.rings = rings ? rings : 6u;
    pg_sphere(&b->scratch, &s);
    append_scratch(b, d, m);
    sphere_collider(b, d, m, "sphere");
}

void mesh_builder_polyhedron(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, u32 kind, u32 subdivisions) {
    pg_polyhedron(&b->scratch, kind, 1.f, subdivisions);
    append_scratch(b, d, m);
    sphere_collider(b, d, m, "polyhedron");
}

void mesh_builder_capsule(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, f32 radius, f32 height,
                          u32 rings, u32 segments) {
    pg_capsule(&b->scratch, radius, height, rings ? rings : 2u, segments ? segments : 6u, 1);
    append_scratch(b, d, m);
    if (!mesh_builder_collider_fits(d, MESH_BUILDER_COLLIDER_CAPSULE, "capsule")) return;
    vec3 t, s;
    quat r;
    mesh_builder_decompose(m, &t, &r, &s);
    s = abs_scale(s);
    // The collider's end points are the centres of its round caps, so it reaches one radius
    // further at each end. Height 2 and radius 0.5, unscaled, gives points at -1 and 1 and a reach
    // of 1.5 each way.
    const vec3 h = quat_rotate(r, vec3{0, height * 0.5f * s.y, 0});
    mesh_builder_collider_capsule(b, v3_sub(t, h), v3_add(t, h), radius * (s.x > s.z ? s.x : s.z));
}

void mesh_builder_capsule_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 a, vec3 c, f32 radius, u32 rings,
                                  u32 segments) {
    f32 len = 0.f;
    const mat4 m = mesh_builder_segment_transform(a, c, &len);
    // A floor on the length keeps the capsule's straight section from having zero height when both
    // points coincide.
    mesh_builder_capsule(b, d, &m, radius, len > 0.001f ? len : 0.001f, rings, segments);
}

void mesh_builder_cylinder(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, const PgCylinderDesc* cyl) {
    // Works on a copy so that the default for height_segments does not alter the caller's desc.
    PgCylinderDesc c = *cyl;
    if (!c.height_segments) c.height_segments = 1;
    pg_cylinder(&b->scratch, &c);
    append_scratch(b, d, m);
    cylinder_collider(b, d, m, c.top_radius, c.bottom_radius, c.height, c.radial_segments);
}

// A capped full cylinder between two points, its +Y end at c.
static void cylinder_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 a, vec3 c, f32 radius_a, f32 radius_c,
                             u32 segments) {
    f32 len = 0.f;
    const mat4 m = mesh_builder_segment_transform(a, c, &len);
    PgCylinderDesc cyl = {};
    // The segment transform points +Y at c, so the top takes c's radius and the bottom takes a's.
    cyl.top_radius = radius_c;
    cyl.bottom_radius = radius_a;
    cyl.height = len;
    cyl.radial_segments = segments;
    cyl.height_segments = 1;
    pg_cylinder(&b->scratch, &cyl);
    append_scratch(b, d, &m);
    cylinder_collider(b, d, &m, radius_c, radius_a, len, segments);
}

void mesh_builder_cone_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 base, vec3 tip, f32 radius,
                               u32 segments) {
    cylinder_between(b, d, base, tip, radius, 0.f, segments ? segments : 6u);
}

void mesh_builder_cylinder_between(MeshBuilder* b, const MeshBuilderPartDesc* d, vec3 a, vec3 c, f32 radius_a,
                                   f32 radius_c, u32 segments) {
    cylinder_between(b, d, a, c, radius_a, radius_c, segments ? segments : 8u);
}

// Only a mesh is added: collider_kind is not read here, nor in the surface and torus functions
// below. A collider for such a part can be recorded with the mesh_builder_collider functions.
void mesh_builder_revolve(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, const vec2* profile, u32 count,
                          u32 segments) {
    pg_revolve(&b->scratch, profile, count, segments ? segments : 12u, 0.f, 0.f);
    append_scratch(b, d, m);
}

void mesh_builder_surface(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, PgSurfaceFn fn, u64 user,
                          f32 thickness, u32 u_segments, u32 v_segments) {
    pg_parametric_shell(&b->scratch, fn, user, thickness, u_segments, v_segments);
    append_scratch(b, d, m);
}

void mesh_builder_torus(MeshBuilder* b, const MeshBuilderPartDesc* d, const mat4* m, const PgTorusDesc* torus) {
    pg_torus(&b->scratch, torus);
    append_scratch(b, d, m);
}

// ---------------------------------------------------------------------------
// Finish

MeshBuilderResult* mesh_builder_finish(MeshBuilderResult* out, MeshBuilder* b, const MeshBuilderFinishDesc* desc) {
    QV_ASSERT(is_main_thread());
    memset(out, 0, sizeof(*out));
    out->collider_count = b->collider_count;
    out->slot_count = b->slot_count;
    Allocator* al = desc->allocator;
    out->slots = (MeshBuilderSlotResult*)al->alloc(al->user, sizeof(MeshBuilderSlotResult) * b->slot_count, 16, 1);
    const f32 u = desc->uv_scale > 0.f ? desc->uv_scale : 1.f;
    for (u32 i = 0; i < b->slot_count; ++i) {
        if (!b->slot_used[i]) continue;
        PgMesh* mesh = &b->slots[i];
        MeshBuilderSlotResult* r = &out->slots[i];
        r->bounds = pg_mesh_bounds(mesh);
        r->vertex_count = pg_mesh_vertex_count(mesh);
        r->triangle_count = pg_mesh_triangle_count(mesh);
        // A slot that was used but holds no vertices keeps its counts of 0 and is not uploaded.
        if (!r->vertex_count) continue;
        const PgSubmeshSink sink = renderer_submesh_sink(desc->renderer);
        const PgMeshParts parts = pg_mesh_upload(&sink, mesh, u, nullptr);
        // One slot can become several parts, so the result holds a list of handles copied into the
        // caller's allocator.
        if (parts.count) {
            r->parts = (u64*)al->alloc(al->user, sizeof(u64) * parts.count, 16, 0);
            memcpy(r->parts, parts.handles, sizeof(u64) * parts.count);
        }
        r->part_count = parts.count;
        out->total_vertices += r->vertex_count;
        out->total_parts += parts.count;
    }
    // Skipped when there are no colliders, which is why a builder without them can finish with no
    // world.
    if (b->collider_count) mesh_builder_spawn_colliders(b, desc);
    return out;
}

// Position and rotation are left out on purpose: they go into the body, so cylinders differing
// only in placement share one mesh. Sizes are compared exactly.
static b32 same_cylinder(const MeshBuilderCollider* x, const MeshBuilderCollider* y) {
    return x->top_radius == y->top_radius && x->bottom_radius == y->bottom_radius && x->height == y->height &&
           x->segments == y->segments;
}

// A triangle mesh of the cylinder record, baked into the desc's allocator.
static TriMeshColliderBlob* bake_cylinder(const MeshBuilderCollider* rec, Arena* scratch, Allocator* allocator) {
    PgMesh m;
    // The working mesh and index copy live in scratch memory; only the baked result uses the
    // caller's allocator. The mesh is built around its own origin, since the body carries the
    // placement.
    pg_mesh_init(&m, scratch, 64, 256);
    PgCylinderDesc c = {};
    c.top_radius = rec->top_radius;
    c.bottom_radius = rec->bottom_radius;
    c.height = rec->height;
    c.radial_segments = rec->segments;
    c.height_segments = 1;
    pg_cylinder(&m, &c);
    const u32 n = m.indices.count;
    // Asks for at least one element, so an empty mesh does not request zero bytes.
    i32* idx = (i32*)arena_push(scratch, sizeof(i32) * (n ? n : 1), 16, 0);
    for (u32 k = 0; k < n; ++k) idx[k] = (i32)m.indices.data[k];
    return physics_mesh_collider_bake(m.positions.data, (i32)m.positions.count, idx, (i32)(n / 3), allocator);
}

// Turns the records into one block of static bodies, body i coming from record i. The world must
// be set.
void mesh_builder_spawn_colliders(MeshBuilder* b, const MeshBuilderFinishDesc* desc) {
    const u32 n = b->collider_count;
    QV_ASSERT_MSG(desc->world != nullptr, MESH_BUILDER_MSG_NO_WORLD, n);
    ScratchScope sc;
    tctx_scratch_begin(&sc, b->arena);
    ColliderBody* bodies = (ColliderBody*)pg_scratch_array(&sc, n, sizeof(ColliderBody));
    TriMeshColliderBlob** meshes = (TriMeshColliderBlob**)pg_scratch_array(&sc, n, sizeof(TriMeshColliderBlob*));
    for (u32 i = 0; i < n; ++i) {
        const MeshBuilderCollider* r = &b->colliders[i];
        ColliderBody* body = &bodies[i];
        memset(body, 0, sizeof(*body));
        body->pos = r->position;
        // Identity is the starting rotation, kept by spheres and capsules, whose records hold
        // none.
        body->rot = quat{0, 0, 0, 1};
        body->scale = 1.f;
        body->filter = desc->filter;
        switch (r->kind) {
        case MESH_BUILDER_COLLIDER_BOX:
            body->collider.type = ColliderType_Box;
            body->collider.box.half_size = r->half_extents;
            body->rot = r->rotation;
            break;
        case MESH_BUILDER_COLLIDER_SPHERE:
            body->collider.type = ColliderType_Sphere;
            body->collider.sphere.radius = r->radius;
            break;
        case MESH_BUILDER_COLLIDER_CAPSULE:
            body->collider.type = ColliderType_Capsule;
            body->collider.capsule.radius = r->radius;
            // The body sits at point_a, so point_b is stored relative to it: ends (1, 0, 0) and
            // (1, 2, 0) give position (1, 0, 0) and point_b (0, 2, 0).
            body->collider.capsule.point_b = v3_sub(r->point_b, r->point_a);
            body->pos = r->point_a;
            break;
        case MESH_BUILDER_COLLIDER_CYLINDER: {
            // Looks for an earlier cylinder of the same size to reuse its baked mesh. Entries of
            // other kinds stay null and are passed over, so the array has to start out zeroed.
            for (u32 j = 0; j < i && !meshes[i]; ++j)
                if (meshes[j] && same_cylinder(&b->colliders[j], r)) meshes[i] = meshes[j];
            if (!meshes[i]) meshes[i] = bake_cylinder(r, sc.temp.arena, desc->allocator);
            body->collider.type = ColliderType_TriMesh;
            // The body holds just the address of the baked mesh, possibly shared with other
            // bodies, so the desc's allocator must keep it alive as long as they use it.
            body->collider.trimesh = (u64)(uintptr_t)meshes[i];
            body->rot = r->rotation;
            break;
        }
        default:
            break;
        }
    }
    static const u8 zero = 0;
    EcsSpawnColumn cols[2] = {
        {ECS_COMPONENT_ID(desc->world, ColliderBody), bodies, 0, nullptr, nullptr},
        {ECS_COMPONENT_ID(desc->world, StaticBody), &zero, 1, nullptr, nullptr},
    };
    EcsSpawnBlock block = {0, n, cols, 2};
    ecs_spawn_block(desc->world, &block);
    // The body array lives in this scratch memory, so it may be released only after the spawn call
    // has read it.
    tctx_temp_end(&sc.temp);
}
