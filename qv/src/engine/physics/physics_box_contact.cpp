/*
 * Finds the closest or deepest contact between a capsule and a box, and between two boxes, as a
 * point and normal on each shape plus a signed distance. Both tests report a contact only when
 * that distance is within the caller's margin, and leave *out untouched when they return 0. The
 * capsule test weighs one face candidate against the box's edges, then takes off the radius. The
 * box test runs in A's frame: separating axes first, then edge pairs and corners when the boxes
 * are apart, or a reference face or edge pair when they overlap. Box contacts also carry feature
 * ids packed from sign bits.
 */
#include "qv/src/engine/physics/physics_box_contact.h"

#include <math.h>

#include "qv/src/engine/physics/physics_closest.h"
#include "qv/src/engine/physics/physics_vec.h"

// Separations closer than this to the best face separation still pick a face of B.
#define BOX_FACE_TIE 1e-5f
// An edge axis must beat the face axes by more than this to be used for a penetration.
#define BOX_EDGE_PREFERENCE 1e-4f
// Cross products of edge axes this short (the smallest normal float) mark parallel edges.
#define BOX_PARALLEL_AXIS_SQ 1.1754944e-38f

// Packs a unit direction into a feature id by counting the components larger than 0.1: three give
// a corner (the sign bits alone), two an edge, one a face. The sign convention is that of
// corner_of, where a set bit means the negative side.
i16 box_feature_id(vec3 d) {
    const b32 big[3] = {fabsf(d.x) > 0.1f, fabsf(d.y) > 0.1f, fabsf(d.z) > 0.1f};
    const i32 count = big[0] + big[1] + big[2];
    if (count == 3) return (i16)((d.x < 0.0f ? 1 : 0) | (d.y < 0.0f ? 2 : 0) | (d.z < 0.0f ? 4 : 0));
    if (count == 2) {
        // The edge runs along the one small component. For d = (0.707, 0, -0.707) that is axis 1,
        // so j = 0 and k = 2, only d.z is negative and the id is BOX_FEATURE_EDGE | 4 | 2.
        const i32 axis = !big[0] ? 0 : (!big[1] ? 1 : 2);
        const i32 j = axis == 0 ? 1 : 0, k = axis == 2 ? 1 : 2;
        const i32 bits = (pv3_comp(d, j) < 0.0f ? 1 : 0) | (pv3_comp(d, k) < 0.0f ? 2 : 0);
        return (i16)(BOX_FEATURE_EDGE | axis * 4 | bits);
    }
    // Faces number 0 to 2 for +x, +y, +z and 3 to 5 for the negative sides.
    for (i32 axis = 0; axis < 3; ++axis)
        if (big[axis]) return (i16)(BOX_FEATURE_FACE | (axis + (pv3_comp(d, axis) < 0.0f ? 3 : 0)));
    // A direction with no component above 0.1, such as a zero normal, shares the id of the -x
    // face.
    return (i16)(BOX_FEATURE_FACE | 3);
}

// The inverse of the three-component case of box_feature_id: each component is 1/sqrt(3), so the
// vector has unit length and maps back to the same bits.
void box_corner_direction(vec3* out, u32 bits) {
    const f32 c = 0.57735026f;
    *out = pv3((bits & 1) ? -c : c, (bits & 2) ? -c : c, (bits & 4) ? -c : c);
}

// fmaxf/fminf send a NaN parameter (parallel segments) to 0 instead of passing it on.
static inline f32 clamp01(f32 v) { return fminf(fmaxf(v, 0.0f), 1.0f); }

void segment_closest_params(vec3 p, vec3 d1, vec3 q, vec3 d2, vec3* out_p, vec3* out_q, f32* out_s, f32* out_u) {
    const vec3 r = pv3_sub(p, q);
    const f32 a = pv3_dot(d1, d1), e = pv3_dot(d2, d2), b = pv3_dot(d1, d2);
    const f32 c = pv3_dot(d1, r), f = pv3_dot(d2, r);
    // Parallel segments make this 0/0, which clamp01 turns into s = 0; the two lines below then
    // settle u for that s and s for that u.
    f32 s = clamp01((b * f - c * e) / (a * e - b * b));
    const f32 u = clamp01((b * s + f) / e);
    // Clamping u may have moved it off the line's optimum, so s is solved again for the final u.
    s = clamp01((b * u - c) / a);
    *out_p = pv3_madd(p, d1, s);
    *out_q = pv3_madd(q, d2, u);
    *out_s = s;
    *out_u = u;
}

// ---------------------------------------------------------------------------
// Box against capsule

static inline b32 inside_grown(vec3 p, vec3 h, f32 grow) {
    return fabsf(p.x) <= h.x + grow && fabsf(p.y) <= h.y + grow && fabsf(p.z) <= h.z + grow;
}

// The box is axis-aligned in the given coordinates and the capsule is handled as its core segment
// a-b relative to the box centre. Candidates are compared by signed squared distance, negative for
// a core inside the box, so the radius enters only once the winner is known.
b32 contact_box_capsule(const CapsuleCollider* capsule, const BoxCollider* box, f32 margin, ColliderContact* out) {
    const vec3 c = box->center, h = box->half_size;
    const vec3 a = pv3_sub(capsule->point_a, c), b = pv3_sub(capsule->point_b, c);
    const f32 r = capsule->radius;

    // Face candidate: the axis of least overlap (ties y, then z, then x).
    const i32 order[3] = {1, 2, 0};
    i32 axis = -1;
    f32 overlap = 0.0f;
    b32 negative_face = 0;
    for (i32 n = 0; n < 3; ++n) {
        const i32 k = order[n];
        const f32 hk = pv3_comp(h, k), ak = pv3_comp(a, k), bk = pv3_comp(b, k);
        // B is how far the segment reaches past the negative face and C how far past the positive
        // one, both measured inwards. With h = 1 and ends at 0.5 and 2, B = 3 and C = 0.5, so the
        // positive face has the least overlap. A negative value means the segment lies wholly
        // beyond that face.
        const f32 B = hk + fmaxf(ak, bk), C = hk - fminf(ak, bk);
        const f32 o = fminf(B, C);
        if (axis < 0 || o < overlap) {
            axis = k;
            overlap = o;
            negative_face = o == B;
        }
    }
    vec3 face_p;
    // The end deepest behind the chosen face is the candidate: the larger coordinate for the
    // negative face, the smaller for the positive one.
    if (negative_face) face_p = pv3_comp(b, axis) >= pv3_comp(a, axis) ? b : a;
    else face_p = pv3_comp(a, axis) <= pv3_comp(b, axis) ? a : b;
    vec3 face_q = face_p;
    pv3_set_comp(&face_q, axis, negative_face ? -pv3_comp(h, axis) : pv3_comp(h, axis));
    // Moves the point sideways onto the face's rectangle. The clamp also copies h exactly, which
    // the equality test for normal_a relies on.
    face_q = pv3_max(pv3_neg(h), pv3_min(h, face_q));
    f32 face_v = pv3_len_sq(pv3_sub(face_p, face_q));
    if (overlap >= 0.0f) face_v = -face_v;

    // Edge candidates: the box edges whose diagonal direction is not within 45 degrees of the
    // capsule's axis projected across them.
    const vec3 s = pv3_sub(b, a);
    b32 have_edge = 0;
    f32 edge_v = 0.0f;
    vec3 edge_p = {}, edge_q = {};
    const f32 signs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (i32 i = 0; i < 3; ++i) {
        const i32 j = (i + 1) % 3, l = (i + 2) % 3;
        const f32 sj = pv3_comp(s, j), sl = pv3_comp(s, l);
        const f32 len_sq = sj * sj + sl * sl;
        // A capsule parallel to box axis i has no direction across these edges. A capsule of zero
        // length skips all three axes and always ends up with the face candidate.
        if (len_sq < PHYSICS_DEGENERATE_SQ) continue;
        const f32 inv = 1.0f / sqrtf(len_sq);
        const f32 uj = sj * inv, ul = sl * inv;
        for (i32 e = 0; e < 4; ++e) {
            // The two constants differ in the last digit so that a projected axis lying along a
            // box axis, exactly 45 degrees from every diagonal, keeps all four edges despite
            // rounding.
            if (fabsf(0.7071067f * (signs[e][0] * uj + signs[e][1] * ul)) > 0.7071068f) continue;
            vec3 e0 = pv3(0.0f, 0.0f, 0.0f), e1;
            pv3_set_comp(&e0, i, -pv3_comp(h, i));
            pv3_set_comp(&e0, j, signs[e][0] * pv3_comp(h, j));
            pv3_set_comp(&e0, l, signs[e][1] * pv3_comp(h, l));
            e1 = e0;
            pv3_set_comp(&e1, i, pv3_comp(h, i));
            vec3 p, q;
            physics_segments_closest_points(a, b, e0, e1, &p, &q);
            f32 v = pv3_len_sq(pv3_sub(p, q));
            // A core point inside the box, or within 1e-5 of it, counts as penetrating and gets a
            // negative squared distance.
            if (inside_grown(p, h, 1e-5f)) v = -v;
            if (!have_edge || v < edge_v) {
                have_edge = 1;
                edge_v = v;
                edge_p = p;
                edge_q = q;
            }
        }
    }

    b32 use_face;
    // Two separated candidates: the nearer wins, the face on a tie. Otherwise the larger signed
    // value wins, so a separated edge beats an overlapping face, and of two penetrations the
    // shallower is taken: face_v = -0.04 against edge_v = -0.01 picks the edge, depth 0.1 instead
    // of 0.2.
    if (!have_edge) use_face = 1;
    else if (face_v >= 0.0f && edge_v >= 0.0f) use_face = !(edge_v < face_v);
    else use_face = !(edge_v >= face_v);
    const vec3 p = use_face ? face_p : edge_p, q = use_face ? face_q : edge_q;
    const f32 v = use_face ? face_v : edge_v;

    // The root keeps the sign of v before the radius comes off: with r = 0.2, v = 0.25 gives 0.3
    // and v = -0.25 gives -0.7.
    const f32 distance = sqrtf(fabsf(v)) * (v < 0.0f ? -1.0f : 1.0f) - r;
    if (distance > margin) return 0;

    vec3 normal_a = pv3(0.0f, 0.0f, 0.0f);
    for (i32 k = 0; k < 3; ++k) {
        const f32 qk = pv3_comp(q, k), hk = pv3_comp(h, k);
        pv3_set_comp(&normal_a, k, qk == hk ? 1.0f : (qk == -hk ? -1.0f : 0.0f));
    }
    const f32 nl = pv3_len(normal_a);
    if (nl > 0.0f) normal_a = pv3_scale(normal_a, 1.0f / nl);
    const vec3 gap = pv3_sub(q, p);
    vec3 w = pv3_len_sq(gap) < 1e-14f ? pv3(0.0f, 0.0f, 0.0f) : pv3_scale(gap, 1.0f / pv3_len(gap));
    // Outside the box, q - p points from the capsule to the box. With the core inside, it points
    // out through the nearest surface, so it is flipped to stay the capsule's outward normal on
    // the side facing into the box.
    if (v < 0.0f) w = pv3_neg(w);

    // Starting from the caller's record keeps the fields that are not set here.
    ColliderContact res = *out;
    res.point_a = pv3_add(q, c);
    res.point_b = pv3_madd(pv3_add(p, c), w, r);
    res.normal_a = normal_a;
    res.normal_b = w;
    res.distance = distance;
    if (pv3_len_sq(gap) < 1e-14f) {
        // The core touches the box surface: B's side from the box normal across the capsule axis.
        if (pv3_len_sq(s) < 1e-14f) {
            // w is zero in this branch, so point_b is still the bare core point and the radius is
            // applied here.
            res.point_b = pv3_madd(res.point_b, normal_a, -r);
            res.normal_b = pv3_neg(normal_a);
        } else {
            const vec3 m = pv3_neg(normal_a);
            // (s x m) x s is the part of m perpendicular to the capsule axis, scaled by |s|^2. For
            // s = (2,0,0) and m = (-0.707,-0.707,0) it is (0,-2.83,0), giving the normal (0,-1,0).
            // It vanishes when the capsule runs straight along the box normal, and the normal is
            // then left zero.
            const vec3 across = pv3_cross(pv3_cross(s, m), s);
            const f32 al = pv3_len(across);
            res.normal_b = al > 0.0f ? pv3_scale(across, 1.0f / al) : pv3(0.0f, 0.0f, 0.0f);
            res.point_b = pv3_madd(res.point_b, res.normal_b, r);
        }
    }
    *out = res;
    return 1;
}

// ---------------------------------------------------------------------------
// Box against box

// Rotation matrix of a normalised quaternion: m[row][column], columns are the turned unit axes.
struct BoxMat {
    f32 m[3][3];
};

// The quaternion must have unit length, otherwise the matrix scales as well as turns and mat_tmul
// no longer undoes mat_mul.
static BoxMat box_mat(quat q) {
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    BoxMat r;
    r.m[0][0] = 1.0f - 2.0f * (y * y + z * z);
    r.m[0][1] = 2.0f * (x * y - w * z);
    r.m[0][2] = 2.0f * (x * z + w * y);
    r.m[1][0] = 2.0f * (x * y + w * z);
    r.m[1][1] = 1.0f - 2.0f * (x * x + z * z);
    r.m[1][2] = 2.0f * (y * z - w * x);
    r.m[2][0] = 2.0f * (x * z - w * y);
    r.m[2][1] = 2.0f * (y * z + w * x);
    r.m[2][2] = 1.0f - 2.0f * (x * x + y * y);
    return r;
}
static inline vec3 mat_mul(const BoxMat& r, vec3 v) {
    return pv3(r.m[0][0] * v.x + r.m[0][1] * v.y + r.m[0][2] * v.z, r.m[1][0] * v.x + r.m[1][1] * v.y + r.m[1][2] * v.z,
               r.m[2][0] * v.x + r.m[2][1] * v.y + r.m[2][2] * v.z);
}
// Multiplies by the transpose, which is the inverse of a rotation: it takes a direction from A's
// frame into B's, while mat_mul goes from B's to A's.
static inline vec3 mat_tmul(const BoxMat& r, vec3 v) {
    return pv3(r.m[0][0] * v.x + r.m[1][0] * v.y + r.m[2][0] * v.z, r.m[0][1] * v.x + r.m[1][1] * v.y + r.m[2][1] * v.z,
               r.m[0][2] * v.x + r.m[1][2] * v.y + r.m[2][2] * v.z);
}
static inline vec3 mat_col(const BoxMat& r, i32 j) { return pv3(r.m[0][j], r.m[1][j], r.m[2][j]); }

// One edge of a box: parallel to axis, at the signs of the two other axes (j = axis + 1, k = axis + 2).
struct BoxEdge {
    // The signs are 1 or -1 and multiply the half sizes directly.
    i32 axis;
    f32 sj, sk;
};

// Starts at the negative end and spans the full length, so a parameter of 0 or 1 is a corner and
// anything between is inside the edge.
static inline void edge_points(const BoxEdge& e, vec3 h, vec3* start, vec3* dir) {
    const i32 j = (e.axis + 1) % 3, k = (e.axis + 2) % 3;
    vec3 p = pv3(0.0f, 0.0f, 0.0f);
    pv3_set_comp(&p, e.axis, -pv3_comp(h, e.axis));
    pv3_set_comp(&p, j, e.sj * pv3_comp(h, j));
    pv3_set_comp(&p, k, e.sk * pv3_comp(h, k));
    vec3 d = pv3(0.0f, 0.0f, 0.0f);
    pv3_set_comp(&d, e.axis, 2.0f * pv3_comp(h, e.axis));
    *start = p;
    *dir = d;
}

// Unit diagonal between the two faces that meet at the edge. Its two equal components make
// box_feature_id return an edge id.
static inline vec3 edge_direction(const BoxEdge& e) {
    vec3 d = pv3(0.0f, 0.0f, 0.0f);
    pv3_set_comp(&d, (e.axis + 1) % 3, e.sj * 0.70710677f);
    pv3_set_comp(&d, (e.axis + 2) % 3, e.sk * 0.70710677f);
    return d;
}

// The edge along axis whose corner signs follow n (toward = 1) or oppose it (toward = 0); a zero
// component counts as positive for the support along n or -n.
static inline BoxEdge edge_facing(i32 axis, vec3 n, b32 toward) {
    const f32 nj = pv3_comp(n, (axis + 1) % 3), nk = pv3_comp(n, (axis + 2) % 3);
    BoxEdge e;
    e.axis = axis;
    if (toward) {
        e.sj = nj < 0.0f ? -1.0f : 1.0f;
        e.sk = nk < 0.0f ? -1.0f : 1.0f;
    } else {
        e.sj = nj > 0.0f ? -1.0f : 1.0f;
        e.sk = nk > 0.0f ? -1.0f : 1.0f;
    }
    return e;
}

// The parallel edge across the other axis on which n (in the box's frame) is smallest; both
// signs flip on a tie.
static inline BoxEdge edge_neighbour(BoxEdge e, vec3 n) {
    // Crossing the axis with the smallest component gives up the least reach along n. For axis 0
    // and n = (0, 0.9, 0.1) only sk flips.
    const f32 nj = fabsf(pv3_comp(n, (e.axis + 1) % 3)), nk = fabsf(pv3_comp(n, (e.axis + 2) % 3));
    if (nj <= nk) e.sj = -e.sj;
    if (nk <= nj) e.sk = -e.sk;
    return e;
}

struct BoxPair {
    vec3 a, b, t;  // half sizes, B's centre in A's frame
    BoxMat R;      // B's axes in A's frame
};

struct EdgeResult {
    vec3 pa, pb;
    f32 dist_sq;
    BoxEdge ea, eb;
};

// Closest points of A's edge ea and B's edge eb, in A's frame.
static void edge_pair(const BoxPair& bp, BoxEdge ea, BoxEdge eb, vec3* pa, vec3* pb, f32* s, f32* u) {
    vec3 a0, ad, b0, bd;
    edge_points(ea, bp.a, &a0, &ad);
    edge_points(eb, bp.b, &b0, &bd);
    b0 = pv3_add(mat_mul(bp.R, b0), bp.t);
    bd = mat_mul(bp.R, bd);
    segment_closest_params(a0, ad, b0, bd, pa, pb, s, u);
}

// axis must point from A towards B, so A's edge is picked along it and B's against it. Entry 0 is
// the supporting pair, which the penetration case tries first; the others swap in a neighbour on
// one side or both.
static void edge_candidates(const BoxPair& bp, i32 i, i32 j, vec3 axis, BoxEdge out_a[4], BoxEdge out_b[4]) {
    const vec3 axis_b = mat_tmul(bp.R, axis);
    const BoxEdge ea = edge_facing(i, axis, 1), eb = edge_facing(j, axis_b, 0);
    const BoxEdge na = edge_neighbour(ea, axis), nb = edge_neighbour(eb, axis_b);
    out_a[0] = ea, out_b[0] = eb;
    out_a[1] = ea, out_b[1] = nb;
    out_a[2] = na, out_b[2] = eb;
    out_a[3] = na, out_b[3] = nb;
}

// Points and normals go out in A's frame, but each feature id is taken from the direction in its
// own box's frame, so that it does not change as the boxes turn.
static void write_edge_contact(const BoxPair& bp, const EdgeResult& e, f32 distance, ColliderContact* res) {
    const vec3 da = edge_direction(e.ea), db = edge_direction(e.eb);
    res->point_a = e.pa;
    res->point_b = e.pb;
    res->normal_a = da;
    res->normal_b = mat_mul(bp.R, db);
    res->distance = distance;
    res->feature_a = box_feature_id(da);
    res->feature_b = box_feature_id(db);
}

static inline vec3 clamp_box(vec3 p, vec3 h) { return pv3_max(pv3_neg(h), pv3_min(h, p)); }

static inline vec3 corner_of(vec3 h, u32 bits) {
    return pv3((bits & 1) ? -h.x : h.x, (bits & 2) ? -h.y : h.y, (bits & 4) ? -h.z : h.z);
}

static inline f32 outside_length(vec3 p, vec3 h) { return pv3_len(pv3_sub(p, clamp_box(p, h))); }

// Unit normal of the faces a surface point lies on exactly (a face, edge or corner direction).
static inline vec3 surface_normal(vec3 p, vec3 h) {
    // The comparison is exact, so callers must pass coordinates clamped or snapped to h; a point
    // strictly inside gives a zero vector.
    vec3 n = pv3(0.0f, 0.0f, 0.0f);
    for (i32 k = 0; k < 3; ++k) {
        const f32 pk = pv3_comp(p, k), hk = pv3_comp(h, k);
        pv3_set_comp(&n, k, pk == hk ? 1.0f : (pk == -hk ? -1.0f : 0.0f));
    }
    const f32 l = pv3_len(n);
    return l > 0.0f ? pv3_scale(n, 1.0f / l) : n;
}

// The unit normal of a box's face on axis k on the side of `towards`.
static inline vec3 face_towards(i32 k, vec3 towards) {
    vec3 n = pv3(0.0f, 0.0f, 0.0f);
    pv3_set_comp(&n, k, pv3_comp(towards, k) < 0.0f ? -1.0f : 1.0f);
    return n;
}

// Sign bits of the corner that points along n (in its box's frame); a zero component takes the
// side of the other box's centre.
static inline u32 incident_corner(vec3 n, vec3 other_centre) {
    u32 bits = 0;
    for (i32 k = 0; k < 3; ++k) {
        const f32 c = pv3_comp(n, k);
        if (c < 0.0f || (c == 0.0f && pv3_comp(other_centre, k) < 0.0f)) bits |= 1u << k;
    }
    return bits;
}

// t and b_rotation place B in the frame of A, whose centre is the origin; all results are in that
// frame too. A positive separation on any axis is a lower bound on the true distance, which allows
// the early returns against margin.
b32 contact_box_box(vec3 a_half, vec3 b_half, vec3 t, quat b_rotation, f32 margin, ColliderContact* out) {
    BoxPair bp;
    bp.a = a_half;
    bp.b = b_half;
    bp.t = t;
    bp.R = box_mat(pq_normalize(b_rotation));
    const BoxMat& R = bp.R;
    const vec3 a = a_half, b = b_half;

    // 1. Face axes.
    const vec3 tb = mat_tmul(R, pv3_neg(t));  // A's centre in B's frame
    f32 sep_a3[3], sep_b3[3];
    for (i32 k = 0; k < 3; ++k) {
        // Centre distance along the axis less both projected half extents. Two unrotated boxes of
        // half size 1 with t = (2.5, 0, 0) give 0.5, -2, -2, so f = 0.5.
        sep_a3[k] = fabsf(pv3_comp(t, k)) - (pv3_comp(a, k) + fabsf(R.m[k][0]) * b.x + fabsf(R.m[k][1]) * b.y +
                                             fabsf(R.m[k][2]) * b.z);
        sep_b3[k] = fabsf(pv3_comp(tb, k)) - (pv3_comp(b, k) + fabsf(R.m[0][k]) * a.x + fabsf(R.m[1][k]) * a.y +
                                              fabsf(R.m[2][k]) * a.z);
    }
    const f32 sep_a = fmaxf(sep_a3[0], fmaxf(sep_a3[1], sep_a3[2]));
    const f32 sep_b = fmaxf(sep_b3[0], fmaxf(sep_b3[1], sep_b3[2]));
    const f32 f = fmaxf(sep_a, sep_b);
    if (margin < f) return 0;

    // 2. Edge axes, oriented from A towards B.
    vec3 edge_axis[9];
    f32 g = -INFINITY;
    i32 g_index = -1;
    for (i32 i = 0; i < 3; ++i)
        for (i32 j = 0; j < 3; ++j) {
            vec3 ei = pv3(0.0f, 0.0f, 0.0f);
            pv3_set_comp(&ei, i, 1.0f);
            vec3 axis = pv3_cross(ei, mat_col(R, j));
            const f32 l2 = pv3_len_sq(axis);
            f32 sep = -INFINITY;
            // Nearly parallel edges have no usable cross product; their separation stays at minus
            // infinity and cannot win. The face axes cover that direction.
            if (l2 > BOX_PARALLEL_AXIS_SQ) {
                axis = pv3_scale(axis, 1.0f / sqrtf(l2));
                const f32 ra = a.x * fabsf(axis.x) + a.y * fabsf(axis.y) + a.z * fabsf(axis.z);
                const vec3 ab = mat_tmul(R, axis);
                const f32 rb = b.x * fabsf(ab.x) + b.y * fabsf(ab.y) + b.z * fabsf(ab.z);
                const f32 td = pv3_dot(t, axis);
                sep = fabsf(td) - (ra + rb);
                // edge_candidates relies on this orientation to pick the edges that face each
                // other.
                if (td < 0.0f) axis = pv3_neg(axis);
            }
            edge_axis[3 * i + j] = axis;
            if (sep > g) {
                g = sep;
                g_index = 3 * i + j;
            }
        }
    const f32 h = fmaxf(f, g);
    if (margin < h) return 0;

    ColliderContact res = *out;
    res.feature_a = 0;
    res.feature_b = 0;

    if (h > 0.0f) {
        // 4. Separated with an edge axis best: closest interior points of the facing edges.
        b32 have_edge = 0;
        EdgeResult edge = {};
        if (f < g && g_index >= 0) {
            const i32 i = g_index / 3, j = g_index % 3;
            BoxEdge ca[4], cb[4];
            edge_candidates(bp, i, j, edge_axis[g_index], ca, cb);
            for (i32 n = 0; n < 4; ++n) {
                vec3 pa, pb;
                f32 s, u;
                edge_pair(bp, ca[n], cb[n], &pa, &pb, &s, &u);
                // A closest point at an edge's end is a corner, which the corner search below
                // covers.
                if (!(s > 0.0f && s < 1.0f && u > 0.0f && u < 1.0f)) continue;
                const f32 d2 = pv3_len_sq(pv3_sub(pb, pa));
                if (!have_edge || d2 < edge.dist_sq) {
                    have_edge = 1;
                    edge = EdgeResult{pa, pb, d2, ca[n], cb[n]};
                }
            }
            // The edge pair is not returned at once even when the face axes overlap: the
            // candidates with interior closest points can all be farther apart than a corner of
            // one box is from the other (an edge's end point against an edge), and the corners
            // below keep the edge pair whenever it is the nearer.
        }

        // 5. Corners of each box against the other box.
        f32 best = INFINITY;
        b32 best_is_b = 0;
        u32 best_bits = 0;
        vec3 best_corner = {}, best_clamp = {};
        for (u32 m = 0; m < 4; ++m)
            for (u32 n = 0; n < 4; ++n) {
                // The order for each m is B's corners m and m + 4, then A's; the strict comparison
                // keeps the first on a tie. With m = 1 and n = 3 it is A's corner 5, at (-x, +y,
                // -z).
                const b32 is_b = n < 2;
                const u32 bits = m + ((n & 1) ? 4u : 0u);
                vec3 corner, clamp;
                if (is_b) {
                    corner = pv3_add(mat_mul(R, corner_of(b, bits)), t);
                    clamp = clamp_box(corner, a);
                } else {
                    // Measuring in the frame of the box being tested keeps that box axis-aligned,
                    // so a clamp gives its nearest point.
                    corner = mat_tmul(R, pv3_sub(corner_of(a, bits), t));
                    clamp = clamp_box(corner, b);
                }
                const f32 d2 = pv3_len_sq(pv3_sub(corner, clamp));
                if (d2 < best) {
                    best = d2;
                    best_is_b = is_b;
                    best_bits = bits;
                    best_corner = corner;
                    best_clamp = clamp;
                }
            }
        if (have_edge && best > edge.dist_sq) {
            const f32 dist = sqrtf(edge.dist_sq);
            if (dist > margin) return 0;
            write_edge_contact(bp, edge, dist, &res);
            *out = res;
            return 1;
        }
        // margin is at least h here and h is positive, so comparing squares is valid.
        if (best > margin * margin) return 0;
        const vec3 box_h = best_is_b ? a : b;
        f32 distance = sqrtf(best);
        vec3 clamp = best_clamp;
        for (i32 k = 0; k < 3; ++k) {
            const f32 x = pv3_comp(clamp, k), hk = pv3_comp(box_h, k);
            // Snaps coordinates within 1e-5 of a face onto it, so that surface_normal's exact test
            // recognises the face, edge or corner.
            if (hk - fabsf(x) < 1e-5f) pv3_set_comp(&clamp, k, x < 0.0f ? -hk : hk);
        }
        // Still inside on every axis means the corner itself lies in the box, although the axis
        // test found a small gap. The point is pushed out to the nearest face and the distance
        // becomes minus that depth.
        if (fabsf(clamp.x) < box_h.x && fabsf(clamp.y) < box_h.y && fabsf(clamp.z) < box_h.z) {
            i32 k = 0;
            f32 gap = box_h.x - fabsf(clamp.x);
            for (i32 n = 1; n < 3; ++n) {
                const f32 gn = pv3_comp(box_h, n) - fabsf(pv3_comp(clamp, n));
                if (gn < gap) gap = gn, k = n;
            }
            pv3_set_comp(&clamp, k, pv3_comp(clamp, k) < 0.0f ? -pv3_comp(box_h, k) : pv3_comp(box_h, k));
            distance = -gap;
        }
        vec3 corner_dir;
        box_corner_direction(&corner_dir, best_bits);
        const vec3 face_n = surface_normal(clamp, box_h);
        if (best_is_b) {
            res.point_b = best_corner;
            res.normal_b = mat_mul(R, corner_dir);
            res.feature_b = (i16)best_bits;
            res.point_a = clamp;
            res.normal_a = face_n;
            res.feature_a = box_feature_id(face_n);
        } else {
            res.point_a = corner_of(a, best_bits);  // the corner was measured in B's frame
            res.normal_a = corner_dir;
            res.feature_a = (i16)best_bits;
            res.point_b = pv3_add(mat_mul(R, clamp), t);
            res.normal_b = mat_mul(R, face_n);
            res.feature_b = box_feature_id(face_n);
        }
        res.distance = distance;
        if (distance > margin) return 0;
        *out = res;
        return 1;
    }

    // 6. Penetration: a reference face unless an edge axis is clearly shallower.
    const i32 order[3] = {1, 2, 0};
    // Both values are zero or negative here, and the larger is the shallower overlap. With f =
    // -0.2, g = -0.19995 still goes to the faces, while g = -0.1 goes to the edges. The bias
    // favours faces when the two are nearly equal.
    if (g <= f + BOX_EDGE_PREFERENCE) {
        i32 k = -1;
        for (i32 n = 0; n < 3 && k < 0; ++n)
            if (sep_a3[order[n]] == f) k = order[n];
        if (k >= 0) {
            const vec3 face_n = face_towards(k, t);
            // The corner of B reaching deepest into A is the one pointing against the face normal,
            // looked up in B's own frame.
            const u32 bits = incident_corner(mat_tmul(R, pv3_neg(face_n)), tb);
            const vec3 corner = pv3_add(mat_mul(R, corner_of(b, bits)), t);
            const f32 tol = fabsf(sep_a - sep_b);
            const i32 j = (k + 1) % 3, l = (k + 2) % 3;
            // The corner must lie over A's face, allowing as much overhang as the two boxes' best
            // face separations differ. Otherwise the faces of B are tried below.
            if (fabsf(pv3_comp(corner, j)) <= pv3_comp(a, j) + tol &&
                fabsf(pv3_comp(corner, l)) <= pv3_comp(a, l) + tol) {
                vec3 on_face = corner;
                pv3_set_comp(&on_face, k, pv3_comp(face_n, k) * pv3_comp(a, k));
                vec3 corner_dir;
                box_corner_direction(&corner_dir, bits);
                res.point_b = corner;
                res.point_a = on_face;
                res.normal_a = face_n;
                res.normal_b = mat_mul(R, corner_dir);
                res.distance = f;
                res.feature_a = (i16)(BOX_FEATURE_FACE | (k + (pv3_comp(face_n, k) < -0.5f ? 3 : 0)));
                res.feature_b = (i16)bits;
                *out = res;
                return 1;
            }
        }
        i32 kb = -1;
        for (i32 n = 0; n < 3 && kb < 0; ++n)
            if (sep_b3[order[n]] == f) kb = order[n];
        for (i32 n = 0; n < 3 && kb < 0; ++n)
            if (fabsf(sep_b3[order[n]] - f) <= BOX_FACE_TIE) kb = order[n];
        // Falls back to B's own best face, even if it is worse than f, as long as no edge axis
        // beats it. If this finds nothing either, control drops to the edge pair.
        if (kb < 0 && g <= sep_b)
            for (i32 n = 0; n < 3 && kb < 0; ++n)
                if (sep_b3[order[n]] == sep_b) kb = order[n];
        if (kb >= 0) {
            const vec3 face_nb = face_towards(kb, tb);
            const u32 bits = incident_corner(mat_mul(R, pv3_neg(face_nb)), t);
            const vec3 corner = corner_of(a, bits);
            vec3 in_b = mat_tmul(R, pv3_sub(corner, t));
            // Projects A's corner onto the plane of B's face by replacing only the coordinate
            // along the face normal.
            pv3_set_comp(&in_b, kb, pv3_comp(face_nb, kb) * pv3_comp(b, kb));
            vec3 corner_dir;
            box_corner_direction(&corner_dir, bits);
            res.point_a = corner;
            res.normal_a = corner_dir;
            res.feature_a = (i16)bits;
            res.point_b = pv3_add(mat_mul(R, in_b), t);
            res.normal_b = mat_mul(R, face_nb);
            res.feature_b = (i16)(BOX_FEATURE_FACE | (kb + (pv3_comp(face_nb, kb) < -0.5f ? 3 : 0)));
            res.distance = f;
            *out = res;
            return 1;
        }
    }

    // Edge against edge along the best edge axis.
    if (g_index < 0) return 0;
    // Undoes the packing 3 * i + j: index 5 is A's axis 1 against B's axis 2.
    const i32 i = g_index / 3, j = g_index % 3;
    BoxEdge ca[4], cb[4];
    edge_candidates(bp, i, j, edge_axis[g_index], ca, cb);
    EdgeResult edge;
    f32 s, u;
    edge_pair(bp, ca[0], cb[0], &edge.pa, &edge.pb, &s, &u);
    edge.ea = ca[0];
    edge.eb = cb[0];
    const vec3 pa_in_b = mat_tmul(R, pv3_sub(edge.pa, t));
    // In a true edge crossing each closest point lies inside the other box. If the supporting pair
    // fails that, the four candidates are scored by how far their points stick out of the opposite
    // box, and the smallest total wins.
    if (!(inside_grown(pa_in_b, b, 0.0f) && inside_grown(edge.pb, a, 0.0f))) {
        f32 best_score = INFINITY;
        for (i32 n = 0; n < 4; ++n) {
            vec3 pa, pb;
            edge_pair(bp, ca[n], cb[n], &pa, &pb, &s, &u);
            const f32 score = outside_length(mat_tmul(R, pv3_sub(pa, t)), b) + outside_length(pb, a);
            if (score < best_score) {
                best_score = score;
                edge = EdgeResult{pa, pb, 0.0f, ca[n], cb[n]};
            }
        }
    }
    if (h > margin) return 0;
    // The reported distance is the separation along the best axis, not the length between the two
    // points.
    write_edge_contact(bp, edge, h, &res);
    *out = res;
    return 1;
}
