/*
 * Turns one closest-point contact of two colliders into a manifold of points with separations and
 * feature ids. physics_contact_manifold_build scales copies of the shapes and picks a path: two
 * boxes clip their facing sides against each other, a box and a capsule clip the capsule's segment
 * against one box face, and other pairs keep the contact's single point. Clipping runs in a box's
 * frame and returns world positions. The normal points from b to a and positions lie on b;
 * physics_manifold_flip restores this after a call with the shapes exchanged. Box pairs then lose
 * overly deep points and are cut to at most four.
 */
#include "qv/src/engine/physics/physics_manifold.h"

#include <math.h>

#include "qv/src/engine/physics/physics_vec.h"

// Corner signs of each face, in order around it (faces 0 +x, 1 +y, 2 +z, 3 -x, 4 -y, 5 -z).
static const i8 kFaceCorners[6][4][3] = {
    {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},
    {{1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}},
    {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}},
    {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
    {{1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}},
};

#define FEATURE_KIND_CORNER 0
#define FEATURE_KIND_EDGE 1
#define FEATURE_KIND_FACE 2

void unit_axis(vec3* out, i32 axis) { *out = axis == 0 ? pv3(1, 0, 0) : (axis == 1 ? pv3(0, 1, 0) : pv3(0, 0, 1)); }

void box_face_normal(vec3* out, i32 face) {
    unit_axis(out, face % 3);
    if (face >= 3) *out = pv3_neg(*out);
}

f32 vec3_component_sum(vec3 v) { return v.x + v.y + v.z; }

// Side planes hold the edge corner k -> k+1 and the direction.
static void face_side_planes(BoxFace* f, vec3 direction) {
    // The corner order makes the cross product point out of the face: for +x with direction +x the
    // first edge runs along +z, and z cross x is +y, its own side. The planes run parallel to
    // direction, so clipping projects along it. Their normals are not unit length.
    for (i32 k = 0; k < 4; ++k) {
        const vec3 c0 = f->corners[k], c1 = f->corners[(k + 1) & 3];
        f->side_normals[k] = pv3_cross(pv3_sub(c1, c0), direction);
        f->side_offsets[k] = pv3_dot(f->side_normals[k], c0);
    }
}

void box_face_for_direction(BoxFace* out, const BoxCollider* box, vec3 d) {
    const vec3 a = pv3_abs(d);
    i32 axis = 1;
    f32 best = a.y;
    // Ties go to y, then z: (0.5, 0.5, 0.5) picks y. For a unit d the chosen component is at least
    // about 0.577, so callers can divide by the normal's dot product with d.
    if (a.z > best) axis = 2, best = a.z;
    if (a.x > best) axis = 0;
    const i32 face = pv3_comp(d, axis) >= 0.0f ? axis : axis + 3;
    box_face_normal(&out->normal, face);
    const f32 c = pv3_comp(box->center, axis), h = pv3_comp(box->half_size, axis);
    // Makes dot(normal, p) + offset zero on the face and positive outside. Centre 1 and half size
    // 2 give -3 for +x (zero at x = 3) and -1 for -x (zero at x = -1).
    out->offset = face < 3 ? -(c + h) : c - h;
    for (i32 k = 0; k < 4; ++k) {
        const i8* s = kFaceCorners[face][k];
        out->corners[k] = pv3_add(box->center, pv3_mul(box->half_size, pv3((f32)s[0], (f32)s[1], (f32)s[2])));
    }
    face_side_planes(out, d);
}

void physics_manifold_push_point(ContactManifold* m, vec3 position, f32 separation, u16 feature) {
    // Points beyond the capacity are dropped silently.
    if (m->point_count >= PHYSICS_MANIFOLD_MAX_POINTS) return;
    ContactPoint* p = &m->points[m->point_count++];
    p->position = position;
    p->separation = separation;
    p->feature = feature;
    p->reserved = 0;
}

void physics_single_point_manifold(ContactManifold* out, const ColliderContact* c) {
    out->normal = c->normal_b;
    out->point_count = 0;
    physics_manifold_push_point(out, c->point_b, c->distance, 0);
}

static u16 swap_bytes(u16 v) { return (u16)((v >> 8) | (v << 8)); }

// Exchanges the roles of a and b. The old normal carries a point from b's surface to a's, so it is
// negated only after the loop. The feature's bytes belong to one shape each and swap: 0x0110
// becomes 0x1001.
void physics_manifold_flip(ContactManifold* m) {
    for (u32 i = 0; i < m->point_count; ++i) {
        ContactPoint* p = &m->points[i];
        p->position = pv3_madd(p->position, m->normal, p->separation);
        p->feature = swap_bytes(p->feature);
    }
    m->normal = pv3_neg(m->normal);
}

// The part of segment s + t d (t in [0, 1]) inside the face's four side planes. Planes are -1 when
// none bounds that end.
struct SegmentClip {
    b32 survives;
    f32 t_enter, t_exit;
    i32 enter_plane, exit_plane;
};

// How far outside a side plane a point may lie, to rounding, and still count as on it: two faces of
// the same size lying flush would otherwise lose corners at random, and a scene symmetric about a
// plane would lose its symmetry with them.
static inline f32 manifold_clip_slop(f32 offset) { return 1e-5f * fmaxf(1.0f, fabsf(offset)); }

static SegmentClip clip_segment(const BoxFace* f, vec3 s, vec3 d) {
    SegmentClip r = {0, 0.0f, 1.0f, -1, -1};
    b32 valid = 1;
    for (i32 k = 0; k < 4; ++k) {
        // b is the start's distance outside the plane and a its change along the segment, so they
        // cross at t = -b / a. From x = -2 to 2 between unit planes at -1 and 1, the first has b =
        // 1, a = -4 and enters at 0.25; the second has b = -3, a = 4 and exits at 0.75.
        const f32 a = pv3_dot(f->side_normals[k], d);
        const f32 b = pv3_dot(f->side_normals[k], s) - f->side_offsets[k];
        const f32 t = a != 0.0f ? -b / a : 0.0f;
        const f32 slop = manifold_clip_slop(f->side_offsets[k]);
        const b32 start_out = b > slop, end_out = a + b > slop;
        if (start_out) {
            if (end_out) valid = 0;
            const f32 e = fmaxf(t, 0.0f);
            if (e > r.t_enter) r.t_enter = e, r.enter_plane = k;
        } else if (end_out && t < 1.0f) {
            if (t < r.t_exit) r.t_exit = t, r.exit_plane = k;
        }
    }
    r.survives = valid && r.t_enter < r.t_exit;
    return r;
}

void physics_box_capsule_manifold(ContactManifold* out, const BoxCollider* box, vec3 box_centre, quat box_rotation,
                                  const CapsuleCollider* capsule, vec3 capsule_centre, quat capsule_rotation,
                                  vec3 normal, vec3 fallback_point, f32 distance) {
    out->normal = normal;
    out->point_count = 0;
    const quat qb = pq_normalize(box_rotation);
    const quat qb_inv = pq_conj(qb);
    // Points from the box to the capsule in the box's frame, and so selects the face turned to the
    // capsule.
    const vec3 u = pq_rotate_n(qb_inv, pv3_neg(normal));
    BoxFace face;
    box_face_for_direction(&face, box, u);

    const quat qc = pq_normalize(capsule_rotation);
    const vec3 p0 = pq_rotate_n(qb_inv, pv3_sub(pv3_add(pq_rotate_n(qc, capsule->point_a), capsule_centre), box_centre));
    const vec3 p1 = pq_rotate_n(qb_inv, pv3_sub(pv3_add(pq_rotate_n(qc, capsule->point_b), capsule_centre), box_centre));
    const vec3 d = pv3_sub(p1, p0);
    const SegmentClip clip = clip_segment(&face, p0, d);
    b32 close = 0;
    if (clip.survives) {
        const f32 r = capsule->radius;
        const f32 nu = pv3_dot(face.normal, u);
        const f32 ts[2] = {clip.t_enter, clip.t_exit};
        const i32 planes[2] = {clip.enter_plane, clip.exit_plane};
        const u16 unclipped[2] = {0x0110, 0x0111};
        f32 smallest = INFINITY;
        for (i32 i = 0; i < 2; ++i) {
            const vec3 p = pv3_madd(p0, d, ts[i]);
            // Measured along u, not along the face normal, from the face plane to the capsule's
            // axis, less the radius. The stored point lies one radius back towards the box, on the
            // capsule's surface.
            const f32 sep = (pv3_dot(face.normal, p) + face.offset) / nu - r;
            const vec3 world = pv3_add(pq_rotate_n(qb, pv3_madd(p, u, -r)), box_centre);
            const u16 feature = planes[i] < 0 ? unclipped[i] : (u16)((planes[i] << 8) | 0x2020);
            physics_manifold_push_point(out, world, sep, feature);
            smallest = fminf(smallest, sep);
        }
        close = smallest <= distance + 1e-4f;
    }
    // When no clipped point is as near as the contact itself, within 1e-4, the contact's point
    // joins those already there.
    if (!close) physics_manifold_push_point(out, fallback_point, distance, 0);
}

// The top two bits are the kind; the cast to u16 prevents sign extension of a negative id. 0x8004
// reads as kind 2, face 4, and 0x4008 as kind 1, edge axis 2.
static i32 feature_kind(i16 id) { return (i32)((u16)id >> 14); }
static i32 feature_edge_axis(i16 id) { return ((u16)id >> 2) & 3; }
static i32 feature_face(i16 id) { return (u16)id & 0xff; }

static vec3 normalized_or_zero(vec3 v) {
    const f32 l = pv3_len(v);
    return l > 0.0f ? pv3_scale(v, 1.0f / l) : pv3(0, 0, 0);
}

static b32 is_zero(vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The contact in box a's frame.
struct LocalContact {
    vec3 point_a, point_b, normal_a, normal_b;
    f32 distance;
};

// Normal from the point difference when it matches the distance; else the normals' difference.
static vec3 normal_from_points(const LocalContact* c) {
    vec3 d = pv3_sub(c->point_b, c->point_a);
    // While the shapes overlap, b's point lies behind a's, so the difference is turned to run from
    // a to b.
    if (c->distance < 0.0f) d = pv3_neg(d);
    const f32 l = pv3_len(d);
    const f32 dist = fabsf(c->distance);
    // At distance -0.04 the tolerance is max(0.0001, 0.01) = 0.01, so a length of 0.045 is
    // accepted and 0.06 is not.
    if (l >= 0.001f && fabsf(l - dist) <= fmaxf(1e-4f, 0.25f * dist)) return pv3_scale(d, 1.0f / l);
    return normalized_or_zero(pv3_sub(c->normal_a, c->normal_b));
}

void physics_box_manifold_depth_filter(ContactManifold* out, const ContactManifold* m, const BoxCollider* a,
                                       const BoxCollider* b, const ColliderContact* contact) {
    const vec3 ha = a->half_size, hb = b->half_size;
    const f32 la = fmaxf(fmaxf(ha.x, ha.y), ha.z), lb = fmaxf(fmaxf(hb.x, hb.y), hb.z);
    // Twice the smaller of the two largest half sizes is the depth allowed beyond the contact's
    // own. Largest half sizes 0.5 and 2 with distance -0.1 give -1.1.
    const f32 floor = contact->distance - 2.0f * fminf(la, lb);
    // A local copy, because physics_box_manifold passes the same manifold as source and target.
    ContactManifold kept;
    kept.normal = m->normal;
    kept.point_count = 0;
    for (u32 i = 0; i < m->point_count; ++i)
        if (!(m->points[i].separation < floor)) kept.points[kept.point_count++] = m->points[i];
    if (kept.point_count == 0) physics_manifold_push_point(&kept, contact->point_b, contact->distance, 0);
    *out = kept;
}

void physics_box_manifold(ContactManifold* out, const BoxCollider* a, vec3 centre_a, quat rotation_a,
                          const BoxCollider* b, vec3 centre_b, quat rotation_b, const ColliderContact* contact) {
    const quat qa = pq_normalize(rotation_a), qa_inv = pq_conj(qa);
    const quat qb = pq_normalize(rotation_b);
    const quat b_to_a = pq_mul(qa_inv, qb);
    const vec3 b_offset = pq_rotate_n(qa_inv, pv3_sub(centre_b, centre_a));
    auto to_a = [&](vec3 p) { return pq_rotate_n(qa_inv, pv3_sub(p, centre_a)); };
    auto to_world = [&](vec3 p) { return pv3_add(pq_rotate_n(qa, p), centre_a); };

    LocalContact c = {to_a(contact->point_a), to_a(contact->point_b), pq_rotate_n(qa_inv, contact->normal_a),
                      pq_rotate_n(qa_inv, contact->normal_b), contact->distance};

    const i32 ka = feature_kind(contact->feature_a), kb = feature_kind(contact->feature_b);
    // Runs from a to b in a's frame and is chosen by the touching features. A kind outside the
    // three named ones leaves it zero, and the second pass then tries the contact points.
    vec3 n = pv3(0, 0, 0);
    b32 from_points = 0;
    if ((ka == FEATURE_KIND_CORNER && kb <= FEATURE_KIND_EDGE) || (ka == FEATURE_KIND_EDGE && kb == FEATURE_KIND_CORNER)) {
        from_points = 1;
        vec3 d = pv3_sub(c.point_b, c.point_a);
        if (c.distance < 0.0f) d = pv3_neg(d);
        const f32 l = pv3_len(d);
        // Below 0.001 the two points nearly coincide and their difference is mostly rounding, so
        // the normals decide.
        if (l > 1e-10f && !(fabsf(c.distance) < 0.001f)) n = pv3_scale(d, 1.0f / l);
        if (is_zero(n)) n = normalized_or_zero(pv3_sub(c.normal_a, c.normal_b));
    } else if (ka == FEATURE_KIND_EDGE && kb == FEATURE_KIND_EDGE) {
        vec3 ea, eb;
        unit_axis(&ea, feature_edge_axis(contact->feature_a));
        unit_axis(&eb, feature_edge_axis(contact->feature_b));
        // Zero for parallel edges. Otherwise the sign depends on the axes' order, so a's contact
        // normal settles it.
        n = normalized_or_zero(pv3_cross(ea, pq_rotate_n(b_to_a, eb)));
        if (pv3_dot(n, c.normal_a) < 0.0f) n = pv3_neg(n);
    } else if (kb == FEATURE_KIND_FACE && (ka == FEATURE_KIND_CORNER || ka == FEATURE_KIND_EDGE)) {
        vec3 fb;
        box_face_normal(&fb, feature_face(contact->feature_b) % 6);
        n = pv3_neg(pq_rotate_n(b_to_a, fb));
    } else if (ka == FEATURE_KIND_FACE && kb <= FEATURE_KIND_FACE) {
        box_face_normal(&n, feature_face(contact->feature_a) % 6);
    }

    b32 close = 0;
    // If the feature normal yields no point within 1e-4 of the contact's distance, its points are
    // discarded and the second pass takes the normal from the contact points. A normal already
    // made from points gets no second try.
    for (i32 pass = 0; pass < 2; ++pass) {
        out->point_count = 0;
        out->normal = pq_rotate_n(qa, pv3_neg(n));
        close = 0;
        // A zero normal chooses no faces worth clipping: its separations would all divide by zero.
        if (!is_zero(n)) {
            BoxFace fa, fb;
            box_face_for_direction(&fa, a, n);
            box_face_for_direction(&fb, b, pq_rotate_n(pq_conj(b_to_a), pv3_neg(n)));
            // The face was built in b's frame. Once its normal and corners are in a's, the offset
            // and side planes have to be computed again, or clipping would mix frames.
            fb.normal = pq_rotate_n(b_to_a, fb.normal);
            for (i32 k = 0; k < 4; ++k) fb.corners[k] = pv3_add(pq_rotate_n(b_to_a, fb.corners[k]), b_offset);
            fb.offset = -pv3_dot(fb.normal, fb.corners[0]);
            face_side_planes(&fb, pv3_neg(n));

            const f32 nb = -pv3_dot(n, fb.normal);
            for (i32 e = 0; e < 4; ++e) {
                const vec3 s = fa.corners[e];
                const vec3 d = pv3_sub(fa.corners[(e + 1) & 3], s);
                const SegmentClip clip = clip_segment(&fb, s, d);
                if (!clip.survives) continue;
                for (i32 end = 0; end < 2; ++end) {
                    // An uncut end is the start corner of the next edge, which reports it.
                    if (end == 1 && !(clip.t_exit < 1.0f)) break;
                    const vec3 p = pv3_madd(s, d, end == 0 ? clip.t_enter : clip.t_exit);
                    const f32 sep = (pv3_dot(fb.normal, p) + fb.offset) / nb;
                    // The high byte holds a's edge or corner e, the low byte b's side plane where
                    // there is a cut: edge 2 cut by plane 1 gives 0x2221.
                    u16 feature;
                    if (end == 0)
                        feature = clip.enter_plane < 0 ? (u16)((e << 8) | 0x1001)
                                                       : (u16)((e << 8) | 0x2020 | clip.enter_plane);
                    else
                        feature = (u16)((e << 8) | 0x2020 | clip.exit_plane);
                    physics_manifold_push_point(out, to_world(pv3_madd(p, n, sep)), sep, feature);
                    if (sep <= c.distance + 1e-4f) close = 1;
                }
            }
            const f32 na = pv3_dot(n, fa.normal);
            // Clipping a's edges misses corners of b inside a's face, so they are added here. They
            // already lie on b and need no shift along n. Two equal boxes lying flush yield four
            // corners in each loop.
            for (i32 k = 0; k < 4; ++k) {
                const vec3 v = fb.corners[k];
                b32 inside = 1;
                for (i32 j = 0; j < 4; ++j)
                    if (pv3_dot(fa.side_normals[j], v) - fa.side_offsets[j] > manifold_clip_slop(fa.side_offsets[j]))
                        inside = 0;
                if (!inside) continue;
                const f32 sep = (pv3_dot(fa.normal, v) + fa.offset) / na;
                physics_manifold_push_point(out, to_world(v), sep, (u16)(0x0110 | k));
                if (sep <= c.distance + 1e-4f) close = 1;
            }
        }
        if (close || pass == 1 || from_points) break;
        n = normal_from_points(&c);
    }
    if (!close) physics_manifold_push_point(out, contact->point_b, contact->distance, 0);
    physics_box_manifold_depth_filter(out, out, a, b, contact);
}

void physics_manifold_reduce(ContactManifold* m) {
    const u32 count = m->point_count;
    if (count < 5) return;
    vec3 c = pv3(0, 0, 0);
    for (u32 i = 0; i < count; ++i) c = pv3_add(c, m->points[i].position);
    c = pv3_scale(c, 1.0f / (f32)count);
    vec3 q[PHYSICS_MANIFOLD_MAX_POINTS];
    f32 w[PHYSICS_MANIFOLD_MAX_POINTS];
    for (u32 i = 0; i < count; ++i) {
        const vec3 r = pv3_sub(m->points[i].position, c);
        q[i] = pv3_madd(r, m->normal, -pv3_dot(r, m->normal));
        // Deeper points weigh more: separation -0.03 gives 0.05 and 0.01 gives 0.01, while from
        // 0.02 upward the floor of 1e-6 keeps scores positive.
        w[i] = fmaxf(0.02f - m->points[i].separation, 1e-6f);
    }
    u32 f = 0;
    f32 best = -1.0f;
    for (u32 i = 0; i < count; ++i) {
        // The floor on the distance lets depth still decide between points at the centre. Ties
        // stay with the lowest index.
        const f32 score = fmaxf(pv3_len_sq(q[i]), 1e-6f) * w[i];
        if (score > best) best = score, f = i;
    }
    u32 o = f == 0 ? 1 : 0;
    best = -1.0f;
    for (u32 i = 0; i < count; ++i) {
        if (i == f) continue;
        const f32 score = fmaxf(pv3_len_sq(pv3_sub(q[i], q[f])), 1e-6f) * w[i];
        if (score > best) best = score, o = i;
    }
    // Lies in the contact plane at right angles to the line from f to o, so the sign of s tells
    // the side and its size grows with the distance from that line.
    const vec3 l = pv3_cross(pv3_sub(q[o], q[f]), m->normal);
    i32 lo = -1, hi = -1;
    f32 s_min = 0.0f, s_max = 0.0f;
    for (u32 i = 0; i < count; ++i) {
        if (i == f || i == o) continue;
        const f32 s = pv3_dot(pv3_sub(q[i], q[f]), l);
        if (s < s_min) {
            s_min = s, lo = (i32)i;
        } else if (s > s_max) {
            s_max = s, hi = (i32)i;
        }
    }
    // Every other point on one side of the line (the first two points are an edge of the patch, as
    // when the two deepest points are mirror images): the fourth point is the one farthest from the
    // third, so that the kept four still span the patch rather than a triangle of it.
    if ((lo < 0) != (hi < 0)) {
        const i32 third = lo >= 0 ? lo : hi;
        i32 fourth = -1;
        // A point exactly on the third scores 0 and is not picked; without a candidate three
        // points remain.
        f32 far = 0.0f;
        for (u32 i = 0; i < count; ++i) {
            if (i == f || i == o || (i32)i == third) continue;
            const f32 d = pv3_len_sq(pv3_sub(q[i], q[third])) * w[i];
            if (d > far) far = d, fourth = (i32)i;
        }
        if (lo < 0) lo = fourth;
        else hi = fourth;
    }
    // Copied out first, since writing into m->points directly could overwrite a point still to be
    // kept. With lo and hi on opposite sides, the order f, lo, o, hi goes round the patch.
    ContactPoint kept[4];
    u32 n = 0;
    kept[n++] = m->points[f];
    if (lo >= 0) kept[n++] = m->points[lo];
    kept[n++] = m->points[o];
    if (hi >= 0) kept[n++] = m->points[hi];
    for (u32 i = 0; i < n; ++i) m->points[i] = kept[i];
    m->point_count = n;
}

static void scaled_copy(Collider* out, const Collider* c, f32 s) {
    *out = *c;
    collider_scale(out, s);
}

void physics_contact_manifold_build(ContactManifold* out, const Collider* a, vec3 centre_a, quat rotation_a,
                                    f32 scale_a, const Collider* b, vec3 centre_b, quat rotation_b, f32 scale_b,
                                    const ColliderContact* contact) {
    // The contact must belong to the shapes at these scales, as its distance is compared with the
    // scaled sizes.
    Collider sa, sb;
    scaled_copy(&sa, a, scale_a);
    scaled_copy(&sb, b, scale_b);
    if (sa.type == ColliderType_Box && sb.type == ColliderType_Box) {
        physics_box_manifold(out, &sa.box, centre_a, rotation_a, &sb.box, centre_b, rotation_b, contact);
        // The capsule path needs no reduction: two clipped points and the fallback make three at
        // most.
        physics_manifold_reduce(out);
    } else if (sa.type == ColliderType_Box && sb.type == ColliderType_Capsule) {
        physics_box_capsule_manifold(out, &sa.box, centre_a, rotation_a, &sb.capsule, centre_b, rotation_b,
                                     contact->normal_b, contact->point_b, contact->distance);
    } else if (sa.type == ColliderType_Capsule && sb.type == ColliderType_Box) {
        // The capsule plays b here and supplies the normal and fallback point. The flip then
        // restores the caller's order, with positions on the box.
        physics_box_capsule_manifold(out, &sb.box, centre_b, rotation_b, &sa.capsule, centre_a, rotation_a,
                                     contact->normal_a, contact->point_a, contact->distance);
        physics_manifold_flip(out);
    } else {
        physics_single_point_manifold(out, contact);
    }
}
