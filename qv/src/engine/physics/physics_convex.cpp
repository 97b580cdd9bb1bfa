/*
 * Finds the distance, normal and nearest points of two convex colliders by searching the
 * difference A - B for the point nearest the origin, with B placed in A's frame. convex_distance
 * grows a simplex from support points until no support brings it closer or the origin is enclosed;
 * an overlap goes on to penetration, or to touching_answer when no tetrahedron can be built.
 * Spheres and capsules take part as a bare point or segment, and their radii come off at the end.
 * Vertices carry feature ids, so collider_support_local and collider_vertex must number corners
 * alike.
 */
#include "qv/src/engine/physics/physics_convex.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/thread_context.h"

// Distance iterations and polytope expansions before the current answer is taken.
#define CONVEX_MAX_ITERATIONS 64
// A closed polytope of triangles with V vertices has 2V - 4 faces, so 64 vertices need 124 and fit
// in the 128 below.
#define CONVEX_POLY_VERTICES 64
#define CONVEX_POLY_FACES 128
#define CONVEX_POLY_EDGES 128

// ---------------------------------------------------------------------------
// Support mappings

void physics_any_perpendicular(vec3* out, vec3 v) {
    // The test amounts to comparing y with z and picks the longer pair, which keeps the divisor
    // away from zero for any nonzero v. For (0, 0, 1) the second branch gives (-1, 0, 0). The
    // result has unit length; a zero v has no answer here.
    if (v.x * v.x + v.y * v.y > v.x * v.x + v.z * v.z) {
        const f32 inv = 1.0f / sqrtf(v.x * v.x + v.y * v.y);
        *out = pv3(-v.y * inv, v.x * inv, 0.0f);
    } else {
        const f32 inv = 1.0f / sqrtf(v.x * v.x + v.z * v.z);
        *out = pv3(-v.z * inv, 0.0f, v.x * inv);
    }
}

// Returns the core's farthest point along direction, given in the collider's own frame.
// Projections are only compared, so direction need not have unit length. The radius of a sphere or
// capsule is left out.
void collider_support_local(ConvexSupport* out, const Collider* collider, vec3 direction) {
    switch (collider->type) {
        case ColliderType_Sphere:
            *out = ConvexSupport{collider->sphere.center, 0};
            return;
        case ColliderType_Capsule: {
            const CapsuleCollider& c = collider->capsule;
            // A tie goes to point_a, so a direction square to the segment always gives the same
            // feature.
            if (pv3_dot(direction, c.point_a) >= pv3_dot(direction, c.point_b)) *out = ConvexSupport{c.point_a, 0};
            else *out = ConvexSupport{c.point_b, 1};
            return;
        }
        case ColliderType_Box: {
            const BoxCollider& b = collider->box;
            // A set bit means the negative side of that axis. Direction (1, -1, -1) gives bits 2 +
            // 4 = 6 and the corner (hx, -hy, -hz) about the centre; a zero component counts as
            // positive.
            u32 bits = 0;
            vec3 h = b.half_size;
            if (direction.x < 0.0f) h.x = -h.x, bits |= 1;
            if (direction.y < 0.0f) h.y = -h.y, bits |= 2;
            if (direction.z < 0.0f) h.z = -h.z, bits |= 4;
            *out = ConvexSupport{pv3_add(b.center, h), bits};
            return;
        }
        case ColliderType_Triangle: {
            const TriangleCollider& t = collider->triangle;
            const f32 da = pv3_dot(direction, t.point_a), db = pv3_dot(direction, t.point_b),
                      dc = pv3_dot(direction, t.point_c);
            if (da >= db && da >= dc) *out = ConvexSupport{t.point_a, 0};
            else if (db >= dc) *out = ConvexSupport{t.point_b, 1};
            else *out = ConvexSupport{t.point_c, 2};
            return;
        }
        // Types without a convex core act as a single point at their origin.
        default:
            *out = ConvexSupport{pv3(0.0f, 0.0f, 0.0f), 0};
            return;
    }
}

void collider_support(ConvexSupport* out, const Collider* collider, vec3 direction, vec3 position, quat rotation) {
    // The direction goes into the collider's frame through the conjugate, which is the inverse
    // only for a unit quaternion.
    const quat q = pq_normalize(rotation);
    collider_support_local(out, collider, pq_rotate_n(pq_conj(q), direction));
    out->point = pv3_add(pq_rotate_n(q, out->point), position);
}

// The farthest point of A - B along a direction is A's farthest point along it minus B's farthest
// point against it. A stays in its own frame, so b_position and b_rotation are relative to A.
void minkowski_support(ConvexVertex* out, const Collider* a, const Collider* b, vec3 direction, vec3 b_position,
                       quat b_rotation) {
    ConvexSupport sa, sb;
    collider_support_local(&sa, a, direction);
    collider_support(&sb, b, pv3_neg(direction), b_position, b_rotation);
    out->point = pv3_sub(sa.point, sb.point);
    // A's feature takes the upper 16 bits and B's the lower: features 5 and 2 pack to 5 * 65536 +
    // 2 = 327682. Equal ids mean the same pair of corners.
    out->id = (sa.feature << 16) | sb.feature;
}

// The inverse of the feature numbering in collider_support_local; a change to one must be made in
// the other.
void collider_vertex(vec3* out, const Collider* collider, u32 feature) {
    switch (collider->type) {
        case ColliderType_Sphere:
            *out = collider->sphere.center;
            return;
        case ColliderType_Capsule:
            *out = feature ? collider->capsule.point_b : collider->capsule.point_a;
            return;
        case ColliderType_Box: {
            const BoxCollider& b = collider->box;
            *out = pv3_add(b.center, pv3((feature & 1) ? -b.half_size.x : b.half_size.x,
                                         (feature & 2) ? -b.half_size.y : b.half_size.y,
                                         (feature & 4) ? -b.half_size.z : b.half_size.z));
            return;
        }
        case ColliderType_Triangle: {
            const TriangleCollider& t = collider->triangle;
            *out = feature == 0 ? t.point_a : (feature == 1 ? t.point_b : t.point_c);
            return;
        }
        default:
            *out = pv3(0.0f, 0.0f, 0.0f);
            return;
    }
}

// ---------------------------------------------------------------------------
// Simplex

static void simplex_point(PhysicsSimplex* s, ConvexVertex v) {
    // In a simplex, d points from the origin towards its nearest point without unit length, and dy
    // is d dotted with a vertex of the kept feature. The distance is therefore dy / |d|, here |p|
    // squared over |p|.
    s->v[0] = v;
    s->count = 1;
    s->d = v.point;
    s->dy = pv3_len_sq(v.point);
}

// Older vertex a, newer b.
static void simplex_edge(PhysicsSimplex* s, ConvexVertex a, ConvexVertex b) {
    const vec3 p0 = a.point, d = pv3_sub(b.point, a.point);
    // The origin projects past b, so b alone is nearest. The end at a is not tested: when b has
    // just been added to a lone a, the progress test in convex_distance has shown that the origin
    // lies on b's side of a.
    if (pv3_dot(pv3_neg(p0), d) >= pv3_len_sq(d)) {
        simplex_point(s, b);
        return;
    }
    s->v[0] = a;
    s->v[1] = b;
    s->count = 2;
    // The double cross product is the part of p0 square to the edge, scaled by the edge's squared
    // length. For a = (2, 1, 0) and b = (-2, 1, 0) it is (0, 16, 0), dy is 16 and the distance 16
    // / 16 = 1.
    s->d = pv3_cross(pv3_cross(d, p0), d);
    s->dy = pv3_dot(s->d, p0);
}

// Newest vertex c.
static void simplex_triangle(PhysicsSimplex* s, ConvexVertex a, ConvexVertex b, ConvexVertex c) {
    const vec3 p2 = c.point;
    const vec3 e0 = pv3_sub(a.point, p2), e1 = pv3_sub(b.point, p2);
    vec3 n = pv3_cross(e1, e0);
    // m1 and m0 lie in the triangle's plane and point outwards across edges bc and ac. Since the
    // origin seen from c is -p2, a negative dot with p2 means the origin is outside that edge.
    // Edge ab has no test, as c was sought from it towards the origin.
    const vec3 m1 = pv3_cross(e1, n), m0 = pv3_cross(n, e0);
    if (pv3_dot(m1, p2) < 0.0f) {
        // Outside both edges, the sign along e1 decides: the origin on b's side of c keeps bc,
        // otherwise ac is kept.
        if (pv3_dot(m0, p2) >= 0.0f || pv3_dot(e1, p2) < 0.0f) simplex_edge(s, b, c);
        else simplex_edge(s, a, c);
        return;
    }
    if (pv3_dot(m0, p2) < 0.0f) {
        simplex_edge(s, a, c);
        return;
    }
    // The normal must point from the origin towards the triangle so that dy is not negative.
    // Swapping a and b along with the sign keeps the winding in step with n, which the face
    // normals in simplex_tetrahedron depend on.
    if (pv3_dot(n, p2) < 0.0f) {
        const ConvexVertex t = a;
        a = b;
        b = t;
        n = pv3_neg(n);
    }
    s->v[0] = a;
    s->v[1] = b;
    s->v[2] = c;
    s->count = 3;
    s->d = n;
    s->dy = pv3_dot(n, p2);
}

static void simplex_tetrahedron(PhysicsSimplex* s) {
    const ConvexVertex v0 = s->v[0], v1 = s->v[1], v2 = s->v[2], v3 = s->v[3];
    const vec3 p3 = v3.point;
    const vec3 a = pv3_sub(v0.point, p3), b = pv3_sub(v1.point, p3), c = pv3_sub(v2.point, p3);
    // With the winding left by simplex_triangle these normals point out of the tetrahedron, so a
    // negative product with p3 puts the origin outside that face. The face opposite p3 is not
    // tested, because p3 was sought from it towards the origin.
    const vec3 nab = pv3_cross(a, b), nbc = pv3_cross(b, c), nca = pv3_cross(c, a);
    const f32 tab = pv3_dot(p3, nab), tbc = pv3_dot(p3, nbc), tca = pv3_dot(p3, nca);
    if (tab >= -1e-5f && tbc >= -1e-5f && tca >= -1e-5f) {
        s->d = pv3(0.0f, 0.0f, 0.0f);  // the origin is enclosed; dy stays
        s->count = 4;
        return;
    }
    // The origin lies outside at least one face through the newest vertex; the nearest of those
    // faces holds the point of the tetrahedron nearest to it, and the simplex is reduced to it.
    // Choosing by the Voronoi sign tests alone can name a face with the origin on its inner side,
    // or one farther away than another: reducing to it drops the vertex the next support returns
    // (or moves the simplex away from the origin), and the search cycles until it gives up with
    // a wrong distance.
    const f32 outside[3] = {tab, tbc, tca};  // faces (P0, P1, P3), (P1, P2, P3), (P0, P2, P3)
    f32 best = INFINITY;
    PhysicsSimplex kept = *s;
    for (i32 f = 0; f < 3; ++f) {
        if (outside[f] >= 0.0f) continue;
        // Each face is tried on a copy, as simplex_triangle overwrites its simplex, and v3 is
        // passed last because that function takes its third vertex as the newest.
        PhysicsSimplex trial = *s;
        if (f == 0) simplex_triangle(&trial, v0, v1, v3);
        else if (f == 1) simplex_triangle(&trial, v1, v2, v3);
        else simplex_triangle(&trial, v0, v2, v3);
        // The squared distance is dy squared over |d| squared, so faces of different size compare
        // fairly; the floor avoids a division by zero for a flat face.
        const f32 dist_sq = trial.dy * trial.dy / fmaxf(pv3_len_sq(trial.d), 1e-30f);
        if (dist_sq < best) {
            best = dist_sq;
            kept = trial;
        }
    }
    *s = kept;
}

// The newest vertex must be the last one in v, since the reductions treat it specially. The
// simplex may come back with fewer vertices.
void physics_simplex_update(PhysicsSimplex* s) {
    switch (s->count) {
        case 1:
            simplex_point(s, s->v[0]);
            return;
        case 2:
            simplex_edge(s, s->v[0], s->v[1]);
            return;
        case 3:
            simplex_triangle(s, s->v[0], s->v[1], s->v[2]);
            return;
        case 4:
            simplex_tetrahedron(s);
            return;
        default:
            return;
    }
}

// Signed volume of the tetrahedron (a, b, c, d), times six.
static inline f32 volume6(vec3 a, vec3 b, vec3 c, vec3 d) {
    return pv3_dot(pv3_sub(b, a), pv3_cross(pv3_sub(c, a), pv3_sub(d, a)));
}

// Gives the barycentric weights of q, which should lie on the simplex. A degenerate simplex puts
// the full weight on vertex 0.
void physics_simplex_weights(f32 out[4], const PhysicsSimplex* s, vec3 q) {
    out[0] = 1.0f;
    out[1] = out[2] = out[3] = 0.0f;
    const vec3 p0 = s->v[0].point, p1 = s->v[1].point, p2 = s->v[2].point, p3 = s->v[3].point;
    if (s->count == 2) {
        const f32 l = pv3_len(pv3_sub(p1, p0));
        if (l < PHYSICS_DEGENERATE_SQ) return;
        // The weight of one end is the distance to the other: with the ends at 0 and 4 and q at 1,
        // the weights are 3/4 and 1/4.
        out[0] = pv3_len(pv3_sub(q, p1)) / l;
        out[1] = 1.0f - out[0];
    } else if (s->count == 3) {
        const vec3 a = pv3_sub(p0, q), b = pv3_sub(p1, q), c = pv3_sub(p2, q);
        // Each weight is the area of the triangle that q forms with the other two corners. Areas
        // carry no sign, so q must lie inside.
        const f32 a0 = pv3_len(pv3_cross(b, c)), a1 = pv3_len(pv3_cross(c, a)), a2 = pv3_len(pv3_cross(a, b));
        const f32 sum = a0 + a1 + a2;
        if (sum < PHYSICS_DEGENERATE_SQ) return;
        out[0] = a0 / sum;
        out[1] = a1 / sum;
        out[2] = a2 / sum;
    } else if (s->count == 4) {
        // Each volume has one corner replaced by q. The signs are kept, and dividing by the sum
        // cancels the tetrahedron's orientation.
        const f32 v0 = volume6(q, p1, p2, p3), v1 = volume6(p0, q, p2, p3), v2 = volume6(p0, p1, q, p3),
                  v3 = volume6(p0, p1, p2, q);
        const f32 w = v0 + v1 + v2 + v3;
        if (fabsf(w) < PHYSICS_DEGENERATE_SQ) return;
        out[0] = v0 / w;
        out[1] = v1 / w;
        out[2] = v2 / w;
        out[3] = v3 / w;
    }
}

// ---------------------------------------------------------------------------
// Distance

// B's rotation is normalised once per call; support() is minkowski_support over it.
struct ConvexPair {
    const Collider* a;
    const Collider* b;
    vec3 b_position;
    quat b_rotation;  // normalised
    quat b_inverse;
    vec3 b_sphere_point;  // a sphere B's placed core, the same for every direction
};

static inline ConvexVertex support(const ConvexPair& p, vec3 direction) {
    ConvexSupport sa, sb;
    collider_support_local(&sa, p.a, direction);
    // A sphere's core is its centre whatever the direction, placed once per call.
    if (p.b->type == ColliderType_Sphere) return ConvexVertex{pv3_sub(sa.point, p.b_sphere_point), sa.feature << 16};
    // The cached inverse spares a normalise and a conjugate on every search step.
    collider_support_local(&sb, p.b, pq_rotate_n(p.b_inverse, pv3_neg(direction)));
    const vec3 b_point = pv3_add(pq_rotate_n(p.b_rotation, sb.point), p.b_position);
    return ConvexVertex{pv3_sub(sa.point, b_point), (sa.feature << 16) | sb.feature};
}

// Grows the simplex of an overlapping or touching pair towards a tetrahedron. Returns the count.
static i32 grow_simplex(const ConvexPair& p, PhysicsSimplex* s) {
    vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // Directions that leave the line or plane of the present simplex are tried first, in place of
    // +x and -x, because they are the likeliest to add volume.
    if (s->count == 2) {
        const vec3 e = pv3_sub(s->v[1].point, s->v[0].point);
        vec3 u;
        physics_any_perpendicular(&u, pv3_scale(e, 1.0f / pv3_len(e)));
        dirs[0] = u;
        dirs[1] = pv3_neg(u);
    } else if (s->count == 3) {
        const vec3 m = pv3_cross(pv3_sub(s->v[1].point, s->v[0].point), pv3_sub(s->v[2].point, s->v[0].point));
        dirs[0] = m;
        dirs[1] = pv3_neg(m);
    }
    for (i32 k = 0; k < 6 && s->count < 4; ++k) {
        const ConvexVertex w = support(p, dirs[k]);
        b32 known = 0;
        // A repeated vertex would make a flat tetrahedron, so a support with a known id is not
        // added.
        for (i32 j = 0; j < s->count; ++j) known |= s->v[j].id == w.id;
        if (!known) s->v[s->count++] = w;
    }
    return s->count;
}

// Touching cores that did not grow to a tetrahedron: distance and direction from what there is.
static void touching_answer(const PhysicsSimplex* s, f32* d, vec3* n) {
    const vec3 y0 = s->v[0].point;
    i32 count = s->count;
    if (count == 3) {
        const vec3 m = pv3_cross(pv3_sub(s->v[1].point, y0), pv3_sub(s->v[2].point, y0));
        const f32 m2 = pv3_len_sq(m);
        // Below this squared length the cross product is too short to give a dependable normal.
        if (m2 >= 1e-8f) {
            const vec3 nn = pv3_scale(m, 1.0f / sqrtf(m2));
            // h is the plane's signed offset along nn, and n is turned to point from the plane
            // back to the origin.
            const f32 h = pv3_dot(nn, y0);
            *d = fabsf(h);
            *n = h >= 0.0f ? pv3_neg(nn) : nn;
            return;
        }
        count = 2;  // a flat triangle is taken as its edge y0-y1
    }
    if (count == 2) {
        vec3 e = pv3_sub(s->v[1].point, y0);
        e = pv3_scale(e, 1.0f / pv3_len(e));
        // This is the part of y0 square to the edge. It vanishes when the edge's line passes
        // through the origin, and then any perpendicular serves as the normal.
        const vec3 c = pv3_cross(pv3_cross(e, y0), e);
        vec3 nn;
        if (pv3_len_sq(c) > PHYSICS_DEGENERATE_SQ) nn = pv3_scale(c, 1.0f / pv3_len(c));
        else physics_any_perpendicular(&nn, e);
        *d = pv3_dot(nn, y0);
        *n = pv3_neg(nn);
        return;
    }
    *d = pv3_len(y0);
    *n = pv3_len_sq(y0) > PHYSICS_DEGENERATE_SQ ? pv3_scale(y0, -1.0f / pv3_len(y0)) : pv3(1.0f, 0.0f, 0.0f);
}

// Expanding polytope over the tetrahedron s. On success s becomes the winning face and d, n the
// penetration; otherwise the fallback from the last search direction.
static void penetration(const ConvexPair& p, PhysicsSimplex* s, vec3 last_d, f32* d, vec3* n) {
    // The work arrays live in scratch memory that is given back at the end of the function, so
    // leaving early would skip that step.
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* al = &scratch.allocator;
    vec3* verts = (vec3*)al->alloc(al->user, sizeof(vec3) * CONVEX_POLY_VERTICES, 16, 1);
    u32* ids = (u32*)al->alloc(al->user, sizeof(u32) * CONVEX_POLY_VERTICES, 16, 1);
    i32(*faces)[3] = (i32(*)[3])al->alloc(al->user, sizeof(i32) * 3 * CONVEX_POLY_FACES, 16, 1);
    i32(*edges)[2] = (i32(*)[2])al->alloc(al->user, sizeof(i32) * 2 * CONVEX_POLY_EDGES, 16, 1);
    i32* visible = (i32*)al->alloc(al->user, sizeof(i32) * CONVEX_POLY_FACES, 16, 1);

    i32 nv = 4, nf = 4;
    vec3 centroid = pv3(0.0f, 0.0f, 0.0f);
    for (i32 k = 0; k < 4; ++k) {
        verts[k] = s->v[k].point;
        ids[k] = s->v[k].id;
        centroid = pv3_add(centroid, verts[k]);
    }
    centroid = pv3_scale(centroid, 0.25f);
    const i32 initial[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 2, 3}};
    for (i32 f = 0; f < 4; ++f) {
        const i32 a = initial[f][0], b = initial[f][1], c = initial[f][2];
        const vec3 m = pv3_cross(pv3_sub(verts[b], verts[a]), pv3_sub(verts[c], verts[a]));
        // The centroid is inside, so a normal facing it is turned by swapping two corners. For
        // corners (0, 0, 0), (1, 0, 0), (0, 1, 0) and (0, 0, 1), face 0, 1, 2 faces +z towards the
        // centroid and becomes 0, 2, 1. Later steps rely on outward winding.
        const b32 inward = pv3_dot(m, pv3_sub(centroid, verts[a])) > 0.0f;
        faces[f][0] = a;
        faces[f][1] = inward ? c : b;
        faces[f][2] = inward ? b : c;
    }

    f32 tolerance = 1e-4f;
    i32 best = -1;
    f32 best_dist = 0.0f;
    vec3 best_n = pv3(0.0f, 0.0f, 0.0f);
    // A pass that does not break adds one vertex. Starting from 4, the vertex limit of 64
    // therefore ends the loop in the 61st pass at the latest, while best still names a face.
    for (i32 iter = 0; iter < CONVEX_MAX_ITERATIONS; ++iter) {
        best = -1;
        for (i32 f = 0; f < nf; ++f) {
            const vec3 a = verts[faces[f][0]];
            const vec3 m = pv3_cross(pv3_sub(verts[faces[f][1]], a), pv3_sub(verts[faces[f][2]], a));
            const f32 ml = pv3_len(m);
            // Sliver faces have no usable normal, and the next test passes over faces that have
            // the origin on their outer side.
            if (ml < PHYSICS_DEGENERATE_SQ) continue;
            const vec3 fn = pv3_scale(m, 1.0f / ml);
            const f32 dist = pv3_dot(a, fn);
            if (dist < 0.0f) continue;
            if (best < 0 || dist < best_dist) {
                best = f;
                best_dist = dist;
                best_n = fn;
            }
        }
        if (best < 0) break;
        const ConvexVertex w = support(p, best_n);
        // The support in the face's direction reaches no farther than the face, so the face lies
        // on the surface of A - B and its distance is the depth.
        if (fabsf(pv3_dot(w.point, best_n) - best_dist) <= tolerance) break;
        if (nv == CONVEX_POLY_VERTICES) break;
        const i32 wi = nv++;
        verts[wi] = w.point;
        ids[wi] = w.id;
        // The tolerance loosens with each vertex so that slow cases settle: after ten it is about
        // 0.0014.
        tolerance *= 1.3f;
        i32 ne = 0;
        for (i32 f = 0; f < nf; ++f) {
            const vec3 a = verts[faces[f][0]];
            const vec3 m = pv3_cross(pv3_sub(verts[faces[f][1]], a), pv3_sub(verts[faces[f][2]], a));
            // Faces that see the new vertex from outside must go. Only the sign matters, so m is
            // not normalised.
            visible[f] = pv3_dot(pv3_sub(w.point, a), m) > 0.0f;
            if (!visible[f]) continue;
            for (i32 k = 0; k < 3; ++k) {
                const i32 e0 = faces[f][k], e1 = faces[f][(k + 1) % 3];
                i32 found = -1;
                // An edge shared by two visible faces turns up once in each direction and cancels,
                // which leaves the rim of the hole. Faces 0, 1, 2 and 0, 2, 3 lose edge 0-2 and
                // leave 0-1, 1-2, 2-3 and 3-0.
                for (i32 h = 0; h < ne; ++h)
                    if (edges[h][0] == e1 && edges[h][1] == e0) {
                        found = h;
                        break;
                    }
                if (found >= 0) {
                    edges[found][0] = edges[ne - 1][0];
                    edges[found][1] = edges[ne - 1][1];
                    --ne;
                } else if (ne < CONVEX_POLY_EDGES) {
                    edges[ne][0] = e0;
                    edges[ne][1] = e1;
                    ++ne;
                }
            }
        }
        // Packing in place works because kept never runs ahead of f.
        i32 kept = 0;
        for (i32 f = 0; f < nf; ++f)
            if (!visible[f]) {
                faces[kept][0] = faces[f][0];
                faces[kept][1] = faces[f][1];
                faces[kept][2] = faces[f][2];
                ++kept;
            }
        nf = kept;
        // Joining the rim edges to the new vertex in their stored direction gives the new faces
        // the same outward winding.
        for (i32 h = 0; h < ne && nf < CONVEX_POLY_FACES; ++h) {
            faces[nf][0] = edges[h][0];
            faces[nf][1] = edges[h][1];
            faces[nf][2] = wi;
            ++nf;
        }
        best = -1;  // the faces moved: look again
    }
    if (best >= 0) {
        // The face replaces the tetrahedron so that the weights in convex_distance describe the
        // nearest surface point. best_n (1, 0, 0) at 0.02 gives n = (-1, 0, 0) and d = -0.02,
        // whose product is that point, (0.02, 0, 0).
        for (i32 k = 0; k < 3; ++k) s->v[k] = ConvexVertex{verts[faces[best][k]], ids[faces[best][k]]};
        s->count = 3;
        *n = pv3_neg(best_n);
        *d = -best_dist;
    } else {
        // last_d is zero when the search ended in an enclosing tetrahedron, and the answer is then
        // depth 0 along x.
        const f32 l = pv3_len(last_d);
        *d = -l;
        *n = l > PHYSICS_DEGENERATE_SQ ? pv3_scale(last_d, 1.0f / l) : pv3(1.0f, 0.0f, 0.0f);
    }
    tctx_temp_end(&scratch.temp);
}

static inline f32 core_radius(const Collider* c) {
    if (c->type == ColliderType_Sphere) return c->sphere.radius;
    if (c->type == ColliderType_Capsule) return c->capsule.radius;
    return 0.0f;
}

// The results are in A's frame, with the normal from B towards A. Two spheres of radius 1 with B
// at (3, 0, 0) give normal (-1, 0, 0), distance 3 - 1 - 1 = 1, point_a (1, 0, 0) and point_b (2,
// 0, 0).
void convex_distance(ConvexDistanceResult* out, const Collider* a, const Collider* b, vec3 b_position,
                     quat b_rotation) {
    const quat q = pq_normalize(b_rotation);
    ConvexPair pair = {a, b, b_position, q, pq_conj(q), pv3(0.0f, 0.0f, 0.0f)};
    if (b->type == ColliderType_Sphere) pair.b_sphere_point = pv3_add(pq_rotate_n(q, b->sphere.center), b_position);
    PhysicsSimplex s;
    // physics_simplex_weights reads four vertices whatever the count, so the unused ones must hold
    // defined values.
    memset(&s, 0, sizeof(s));
    simplex_point(&s, support(pair, pv3(1.0f, 0.0f, 0.0f)));
    f32 dd = pv3_len_sq(s.d);
    b32 overlap = 0;
    for (i32 iter = 0; iter < CONVEX_MAX_ITERATIONS; ++iter) {
        const ConvexVertex w = support(pair, pv3_neg(s.d));
        // Progress is how much nearer the new support lies, times |d|. Comparing its signed square
        // with 1e-8 * dd avoids a square root and stops at a gain under 1e-4; a negative gain
        // stops too.
        const f32 progress = pv3_dot(pv3_sub(s.v[0].point, w.point), s.d);
        if (progress * fabsf(progress) < 1e-8f * dd) break;  // no real gain along d: separated
        // There is room for this vertex because a count of 4 leaves the loop below.
        s.v[s.count++] = w;
        physics_simplex_update(&s);
        if (s.count == 4) {
            overlap = 1;
            break;
        }
        dd = pv3_len_sq(s.d);
        // In terms of distance this means dy / |d| is at most about 3.2e-5.
        if (dd * 1e-9f >= s.dy * s.dy) {  // the origin lies on the simplex: touching
            overlap = 1;
            break;
        }
    }
    f32 d;
    vec3 n;
    if (!overlap) {
        if (dd > PHYSICS_DEGENERATE_SQ) {
            const f32 l = sqrtf(dd);
            d = s.dy / l;
            n = pv3_scale(s.d, 1.0f / l);
        } else {
            d = 0.0f;
            n = pv3(1.0f, 0.0f, 0.0f);
        }
    } else if (s.count == 4 || grow_simplex(pair, &s) == 4) {
        penetration(pair, &s, s.d, &d, &n);
    } else {
        touching_answer(&s, &d, &n);
    }

    f32 w[4];
    // n times d is the point of A - B nearest the origin, and its weights apply equally to the
    // corners of A that made the vertices.
    physics_simplex_weights(w, &s, pv3_scale(n, d));
    vec3 witness = pv3(0.0f, 0.0f, 0.0f);
    for (i32 k = 0; k < s.count; ++k) {
        vec3 v;
        collider_vertex(&v, a, s.v[k].id >> 16);
        witness = pv3_madd(witness, v, w[k]);
    }
    const f32 ra = core_radius(a), rb = core_radius(b);
    out->normal = n;
    // The witness is on A's core, and A's surface lies one radius from it towards B, against the
    // normal.
    out->point_a = pv3_madd(witness, n, -ra);
    out->distance = d - ra - rb;
    // Derived from point_a, so point_a - point_b equals normal * distance for overlaps as well.
    out->point_b = pv3_madd(out->point_a, n, -out->distance);
}
