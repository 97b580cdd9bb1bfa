#include "qv/src/engine/physics/physics_contact_batch.h"

#include <immintrin.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_contact_rows.h"
#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/memory.h"

namespace {

// ---------------------------------------------------------------------------
// Four-lane arithmetic (SSE: every operation is IEEE-exact, so lanes and scalar code agree bit
// for bit on the same inputs)

struct F4 {
    __m128 v;
};
inline F4 ld(const f32* p) { return F4{_mm_load_ps(p)}; }
inline void st(f32* p, F4 a) { _mm_store_ps(p, a.v); }
inline F4 splat(f32 x) { return F4{_mm_set1_ps(x)}; }
inline F4 operator+(F4 a, F4 b) { return F4{_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return F4{_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return F4{_mm_mul_ps(a.v, b.v)}; }
inline F4 fmax4(F4 a, F4 b) { return F4{_mm_max_ps(a.v, b.v)}; }
inline F4 select(F4 mask, F4 yes, F4 no) { return F4{_mm_or_ps(_mm_and_ps(mask.v, yes.v), _mm_andnot_ps(mask.v, no.v))}; }
inline F4 gt(F4 a, F4 b) { return F4{_mm_cmpgt_ps(a.v, b.v)}; }

struct V3 {
    F4 x, y, z;
};
inline V3 ld3(const f32 p[3][4]) { return V3{ld(p[0]), ld(p[1]), ld(p[2])}; }
inline void st3(f32 p[3][4], V3 a) {
    st(p[0], a.x);
    st(p[1], a.y);
    st(p[2], a.z);
}
inline V3 operator+(V3 a, V3 b) { return V3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return V3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, F4 s) { return V3{a.x * s, a.y * s, a.z * s}; }
inline V3 mul3(V3 a, V3 b) { return V3{a.x * b.x, a.y * b.y, a.z * b.z}; }
inline F4 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// v by q = (u, w): 2 (u.v) u + (w^2 - u.u) v + 2 w (u x v).
inline V3 rotate(const f32 q[4][4], V3 v) {
    const V3 u = {ld(q[0]), ld(q[1]), ld(q[2])};
    const F4 w = ld(q[3]);
    const F4 two = splat(2.0f);
    return u * (two * dot(u, v)) + v * (w * w - dot(u, u)) + cross(u, v) * (two * w);
}

// The bodies of a batch, held in registers through one kernel.
struct Bodies {
    V3 va, wa, vb, wb;
};
inline Bodies load_bodies(const PhysicsBatchBodies* b) {
    return Bodies{ld3(b->linear_a), ld3(b->angular_a), ld3(b->linear_b), ld3(b->angular_b)};
}
inline void store_bodies(PhysicsBatchBodies* b, const Bodies& v) {
    st3(b->linear_a, v.va);
    st3(b->angular_a, v.wa);
    st3(b->linear_b, v.vb);
    st3(b->angular_b, v.wb);
}

// Applies lambda along direction d with angular rows ja (body a's frame) and jb (body b's frame,
// already carrying body b's sign).
inline void apply(Bodies* v, const PhysicsContactBatch* c, F4 lambda, V3 d, V3 ja, V3 jb) {
    const V3 p = d * lambda;
    v->va = v->va + p * ld(c->inverse_mass_a);
    v->vb = v->vb - p * ld(c->inverse_mass_b);
    v->wa = v->wa + mul3(ja, ld3(c->inverse_inertia_a)) * lambda;
    v->wb = v->wb + mul3(jb, ld3(c->inverse_inertia_b)) * lambda;
}

inline F4 row_velocity(const Bodies& v, V3 d, V3 ja, V3 jb) {
    return dot(v.va - v.vb, d) + dot(v.wa, ja) + dot(v.wb, jb);
}

// Colour of batch b, searching on from colour c.
inline i32 colour_of(const PhysicsContactBatches* batches, i32 b, i32 c) {
    while (c < PHYSICS_COLOUR_COUNT && batches->batch_starts[c + 1] <= b) ++c;
    return c;
}

// A body as the prepare reads it.
struct PrepareBody {
    vec3 centre;
    quat conjugate;
    vec3 linear;
    vec3 angular;
    f32 inverse_mass;
    vec3 inverse_inertia;
};

inline void set3(f32 dst[3][4], i32 lane, vec3 v) {
    dst[0][lane] = v.x;
    dst[1][lane] = v.y;
    dst[2][lane] = v.z;
}

inline f32 row_mass(vec3 ja, vec3 ia, vec3 jb, vec3 ib, f32 mass_sum) {
    const f32 d = pv3_dot(pv3_mul(ja, ja), ia) + pv3_dot(pv3_mul(jb, jb), ib) + mass_sum;
    return d > 0.0f ? 1.0f / d : 0.0f;
}

// Point i of slot k from its raw point; the other lanes keep the zeros the batch was cleared to.
void prepare_point(PhysicsContactBatch* c, i32 k, i32 i, const ContactStreamData* d, const PrepareBody* a,
                   const PrepareBody* b) {
    PhysicsBatchPoint* p = &c->points[i];
    const ContactPoint* raw = &d->raw_points[i];
    const vec3 n = d->normal;
    vec3 t1, t2;
    physics_perpendicular_axes(n, &t1, &t2);
    const vec3 ra = pv3_sub(pv3_madd(raw->position, n, raw->separation), a->centre);
    const vec3 rb = pv3_sub(raw->position, b->centre);
    const f32 mass_sum = a->inverse_mass + b->inverse_mass;
    const vec3 ja = pq_rotate_n(a->conjugate, pv3_cross(ra, n));
    const vec3 jb = pq_rotate_n(b->conjugate, pv3_cross(n, rb));
    set3(p->normal_a, k, ja);
    set3(p->normal_b, k, jb);
    p->normal_mass[k] = row_mass(ja, a->inverse_inertia, jb, b->inverse_inertia, mass_sum);
    set3(p->anchor_a, k, ra);
    set3(p->anchor_b, k, rb);
    p->base_separation[k] = raw->separation - pv3_dot(pv3_sub(ra, rb), n);
    p->relative_velocity[k] = pv3_dot(pv3_sub(a->linear, b->linear), n) + pv3_dot(a->angular, ja) +
                              pv3_dot(b->angular, jb);
    const vec3 t1a = pq_rotate_n(a->conjugate, pv3_cross(ra, t1));
    const vec3 t1b = pq_rotate_n(b->conjugate, pv3_cross(t1, rb));
    const vec3 t2a = pq_rotate_n(a->conjugate, pv3_cross(ra, t2));
    const vec3 t2b = pq_rotate_n(b->conjugate, pv3_cross(t2, rb));
    set3(p->tangent1_a, k, t1a);
    set3(p->tangent1_b, k, t1b);
    set3(p->tangent2_a, k, t2a);
    set3(p->tangent2_b, k, t2b);
    p->tangent1_mass[k] = row_mass(t1a, a->inverse_inertia, t1b, b->inverse_inertia, mass_sum);
    p->tangent2_mass[k] = row_mass(t2a, a->inverse_inertia, t2b, b->inverse_inertia, mass_sum);
    p->normal_impulse[k] = i < d->normal_impulse_count ? d->normal_impulses[i] : 0.0f;
    p->tangent1_impulse[k] = d->tangent_impulses && i < d->tangent_impulse_count ? d->tangent_impulses[2 * i] : 0.0f;
    p->tangent2_impulse[k] =
        d->tangent_impulses && i < d->tangent_impulse_count ? d->tangent_impulses[2 * i + 1] : 0.0f;
    p->total_normal_impulse[k] = 0.0f;
}

}  // namespace

f32 physics_inv_sqrt_safe(f32 x) {
    if (fabsf(x) < 1e-10f) return 0.0f;
    return _mm_cvtss_f32(_mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(_mm_set_ss(x))));
}

void physics_contact_batches_build(PhysicsContactBatches* out, const PhysicsColouring* colouring,
                                   Allocator* allocator) {
    memset(out, 0, sizeof(*out));
    if (colouring->contact_starts[PHYSICS_COLOUR_OVERFLOW] <= 0) return;
    i32 total = 0;
    for (i32 c = 0; c < PHYSICS_COLOUR_COUNT; ++c) {
        out->batch_starts[c] = total;
        total += (colouring->contact_starts[c + 1] - colouring->contact_starts[c] + 3) / 4;
    }
    out->batch_starts[PHYSICS_COLOUR_COUNT] = total;
    out->batch_starts[12] = total;
    out->batch_count = total;
    out->batches = (PhysicsContactBatch*)allocator->alloc(allocator->user, (u64)total * sizeof(PhysicsContactBatch),
                                                          16, 0);
}

void physics_contact_batches_prepare(PhysicsContactBatches* batches, const PhysicsColouring* colouring,
                                     const PhysicsBodyState* states, const PhysicsKinematicState* kinematic,
                                     const PhysicsSoftness* contact_softness, const PhysicsSoftness* static_softness,
                                     i32 first, i32 end) {
    i32 colour = 0;
    for (i32 bi = first; bi < end; ++bi) {
        colour = colour_of(batches, bi, colour);
        const i32 base = colouring->contact_starts[colour] + 4 * (bi - batches->batch_starts[colour]);
        const i32 left = colouring->contact_starts[colour + 1] - base;
        const i32 count = left < 4 ? left : 4;
        PhysicsContactBatch* c = &batches->batches[bi];
        memset(c, 0, sizeof(*c));
        for (i32 k = 0; k < 4; ++k) c->kind[k] = PHYSICS_BATCH_EMPTY;
        for (i32 k = 0; k < count; ++k) {
            const PairRecord* r = colouring->contacts[base + k].record;
            ContactStreamData* d = (ContactStreamData*)r->payload;
            const i32 kind = r->kind;
            const PhysicsBodyState* sa = &states[d->body_a];
            c->payload[k] = d;
            c->body_a[k] = d->body_a;
            c->body_b[k] = kind == PAIR_KIND_CONTACT_STATIC ? 0 : d->body_b;
            c->kind[k] = (u8)kind;
            vec3 t1, t2;
            physics_perpendicular_axes(d->normal, &t1, &t2);
            set3(c->normal, k, d->normal);
            set3(c->tangent1, k, t1);
            set3(c->tangent2, k, t2);
            c->friction[k] = d->friction;
            c->restitution[k] = d->restitution;
            const PhysicsSoftness* soft = kind == PAIR_KIND_CONTACT_DYNAMIC ? contact_softness : static_softness;
            c->bias_rate[k] = soft->bias_rate;
            c->mass_scale[k] = soft->mass_scale;
            c->impulse_scale[k] = soft->impulse_scale;
            const PrepareBody a = {sa->centre,           pq_conj(pq_normalize(sa->rotation)), sa->linear_velocity,
                                   sa->angular_velocity, sa->inverse_mass,                    sa->inverse_inertia};
            PrepareBody b = {pv3(0, 0, 0), quat{0, 0, 0, 1}, pv3(0, 0, 0), pv3(0, 0, 0), 0.0f, pv3(0, 0, 0)};
            f32 g = fmaxf(0.0f, -pv3_dot(d->normal, sa->body_gravity));
            if (kind == PAIR_KIND_CONTACT_DYNAMIC) {
                const PhysicsBodyState* sb = &states[d->body_b];
                b = {sb->centre,           pq_conj(pq_normalize(sb->rotation)), sb->linear_velocity,
                     sb->angular_velocity, sb->inverse_mass,                    sb->inverse_inertia};
                g = fmaxf(g, pv3_dot(d->normal, sb->body_gravity));
            } else if (kind == PAIR_KIND_CONTACT_KINEMATIC) {
                const PhysicsKinematicState* sb = &kinematic[d->body_b];
                b = {sb->centre,          pq_conj(pq_normalize(sb->rotation)), sb->linear_velocity, sb->angular_velocity,
                     0.0f,                pv3(0, 0, 0)};
                c->anchored[k] = sb->anchored ? 1.0f : 0.0f;
            }
            d->gravity_normal = g;
            c->inverse_mass_a[k] = a.inverse_mass;
            c->inverse_mass_b[k] = b.inverse_mass;
            set3(c->inverse_inertia_a, k, a.inverse_inertia);
            set3(c->inverse_inertia_b, k, b.inverse_inertia);
            const i32 points = d->raw_point_count < 4 ? d->raw_point_count : 4;
            for (i32 i = 0; i < points; ++i) prepare_point(c, k, i, d, &a, &b);
        }
    }
}

void physics_batch_gather(PhysicsBatchBodies* out, const PhysicsContactBatch* c, const PhysicsSolverBody* solver,
                          const PhysicsSolverBody* kinematic) {
    static const PhysicsSolverBody kNeutral = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}};
    for (i32 k = 0; k < 4; ++k) {
        const PhysicsSolverBody* a = &kNeutral;
        const PhysicsSolverBody* b = &kNeutral;
        if (c->kind[k] != PHYSICS_BATCH_EMPTY) {
            a = &solver[c->body_a[k]];
            if (c->kind[k] == PAIR_KIND_CONTACT_DYNAMIC) b = &solver[c->body_b[k]];
            else if (c->kind[k] == PAIR_KIND_CONTACT_KINEMATIC) b = &kinematic[c->body_b[k]];
        }
        set3(out->linear_a, k, a->linear_velocity);
        set3(out->angular_a, k, a->angular_velocity);
        set3(out->linear_b, k, b->linear_velocity);
        set3(out->angular_b, k, b->angular_velocity);
        set3(out->delta_position_a, k, a->delta_position);
        set3(out->delta_position_b, k, b->delta_position);
        out->delta_rotation_a[0][k] = a->delta_rotation.x;
        out->delta_rotation_a[1][k] = a->delta_rotation.y;
        out->delta_rotation_a[2][k] = a->delta_rotation.z;
        out->delta_rotation_a[3][k] = a->delta_rotation.w;
        out->delta_rotation_b[0][k] = b->delta_rotation.x;
        out->delta_rotation_b[1][k] = b->delta_rotation.y;
        out->delta_rotation_b[2][k] = b->delta_rotation.z;
        out->delta_rotation_b[3][k] = b->delta_rotation.w;
    }
}

void physics_batch_scatter(const PhysicsContactBatch* c, const PhysicsBatchBodies* v, PhysicsSolverBody* solver) {
    for (i32 k = 0; k < 4; ++k) {
        if (c->kind[k] == PHYSICS_BATCH_EMPTY) continue;
        PhysicsSolverBody* a = &solver[c->body_a[k]];
        a->linear_velocity = pv3(v->linear_a[0][k], v->linear_a[1][k], v->linear_a[2][k]);
        a->angular_velocity = pv3(v->angular_a[0][k], v->angular_a[1][k], v->angular_a[2][k]);
        if (c->kind[k] != PAIR_KIND_CONTACT_DYNAMIC) continue;
        PhysicsSolverBody* b = &solver[c->body_b[k]];
        b->linear_velocity = pv3(v->linear_b[0][k], v->linear_b[1][k], v->linear_b[2][k]);
        b->angular_velocity = pv3(v->angular_b[0][k], v->angular_b[1][k], v->angular_b[2][k]);
    }
}

// ---------------------------------------------------------------------------
// Order-free point sweeps
//
// A manifold's points are solved one after another, and a Gauss-Seidel sweep in one fixed order
// turns a body a little towards the points solved first: a column or a wall that is symmetric
// about a plane then leans out of it, and a tall stack falls. Each sweep therefore runs in the four
// orders that the mirror images of a four-point face map onto each other (the points of a face go
// round it, so a mirror swaps them in pairs) and takes the mean of the four results, summed as a
// balanced tree so that the mean itself does not depend on the order. A scene that is symmetric
// about a plane keeps every bit of its symmetry.

namespace {

inline F4 mean4(const F4 x[4]) { return ((x[0] + x[1]) + (x[2] + x[3])) * splat(0.25f); }
inline V3 mean4(const V3 x[4]) {
    const F4 q = splat(0.25f);
    return V3{((x[0].x + x[1].x) + (x[2].x + x[3].x)) * q, ((x[0].y + x[1].y) + (x[2].y + x[3].y)) * q,
              ((x[0].z + x[1].z) + (x[2].z + x[3].z)) * q};
}
// The point sum (p0 + p3) + (p1 + p2), unchanged when the points are swapped in pairs.
inline V3 point_sum(const V3 x[4]) { return (x[0] + x[3]) + (x[1] + x[2]); }

// Runs solve(bodies, point, values) over the points in each order from the same start and leaves
// the mean bodies and the mean of each point's `width` values.
template <i32 width, typename Solve>
inline void sweep_mean(Bodies* v, F4 values[4][width], Solve solve) {
    V3 va[4], wa[4], vb[4], wb[4];
    F4 out[width][4][4];  // [value][point][order]
    for (i32 o = 0; o < 4; ++o) {
        Bodies w = *v;
        F4 x[4][width];
        for (i32 i = 0; i < 4; ++i)
            for (i32 j = 0; j < width; ++j) x[i][j] = values[i][j];
        for (i32 k = 0; k < 4; ++k) {
            const i32 i = physics_point_sweep_orders[o][k];
            solve(&w, i, x[i]);
        }
        va[o] = w.va;
        wa[o] = w.wa;
        vb[o] = w.vb;
        wb[o] = w.wb;
        for (i32 i = 0; i < 4; ++i)
            for (i32 j = 0; j < width; ++j) out[j][i][o] = x[i][j];
    }
    v->va = mean4(va);
    v->wa = mean4(wa);
    v->vb = mean4(vb);
    v->wb = mean4(wb);
    for (i32 i = 0; i < 4; ++i)
        for (i32 j = 0; j < width; ++j) values[i][j] = mean4(out[j][i]);
}

}  // namespace

void physics_contact_batches_warm_start(PhysicsContactBatch* batches, i32 first, i32 end, PhysicsSolverBody* solver,
                                        const PhysicsSolverBody* kinematic) {
    PhysicsBatchBodies gathered;
    for (i32 bi = first; bi < end; ++bi) {
        PhysicsContactBatch* c = &batches[bi];
        physics_batch_gather(&gathered, c, solver, kinematic);
        Bodies v = load_bodies(&gathered);
        const V3 n = ld3(c->normal), t1 = ld3(c->tangent1), t2 = ld3(c->tangent2);
        const V3 ia = ld3(c->inverse_inertia_a), ib = ld3(c->inverse_inertia_b);
        const F4 ma = ld(c->inverse_mass_a), mb = ld(c->inverse_mass_b);
        V3 linear[4], angular_a[4], angular_b[4];
        for (i32 i = 0; i < 4; ++i) {
            PhysicsBatchPoint* p = &c->points[i];
            const F4 ln = ld(p->normal_impulse), f1 = ld(p->tangent1_impulse), f2 = ld(p->tangent2_impulse);
            st(p->total_normal_impulse, ld(p->total_normal_impulse) + ln);
            linear[i] = n * ln + t1 * f1 + t2 * f2;
            angular_a[i] = ld3(p->normal_a) * ln + ld3(p->tangent1_a) * f1 + ld3(p->tangent2_a) * f2;
            angular_b[i] = ld3(p->normal_b) * ln + ld3(p->tangent1_b) * f1 + ld3(p->tangent2_b) * f2;
        }
        const V3 impulse = point_sum(linear);
        v.va = v.va + impulse * ma;
        v.vb = v.vb - impulse * mb;
        v.wa = v.wa + mul3(ia, point_sum(angular_a));
        v.wb = v.wb + mul3(ib, point_sum(angular_b));
        store_bodies(&gathered, v);
        physics_batch_scatter(c, &gathered, solver);
    }
}

void physics_contact_batches_solve(PhysicsContactBatch* batches, i32 first, i32 end, PhysicsSolverBody* solver,
                                   const PhysicsSolverBody* kinematic, f32 max_push_out, f32 inverse_h,
                                   i32 use_bias) {
    PhysicsBatchBodies gathered;
    const F4 zero = splat(0.0f), one = splat(1.0f), inv_h = splat(inverse_h), floor_bias = splat(-max_push_out);
    for (i32 bi = first; bi < end; ++bi) {
        PhysicsContactBatch* c = &batches[bi];
        physics_batch_gather(&gathered, c, solver, kinematic);
        Bodies v = load_bodies(&gathered);
        const V3 n = ld3(c->normal);
        const V3 dp = ld3(gathered.delta_position_a) - ld3(gathered.delta_position_b);
        F4 soft_bias = zero, soft_mass = one, soft_impulse = zero;
        if (use_bias) {
            soft_bias = ld(c->bias_rate) * ld(c->mass_scale);
            soft_mass = ld(c->mass_scale);
            soft_impulse = ld(c->impulse_scale);
        }
        // The separation terms of each point do not depend on the velocities.
        F4 bias[4], mass_scale[4], impulse_scale[4];
        F4 normal[4][1];
        for (i32 i = 0; i < 4; ++i) {
            PhysicsBatchPoint* p = &c->points[i];
            const V3 moved = dp + rotate(gathered.delta_rotation_a, ld3(p->anchor_a)) -
                             rotate(gathered.delta_rotation_b, ld3(p->anchor_b));
            const F4 s = ld(p->base_separation) + dot(n, moved);
            const F4 ahead = gt(s, zero);
            bias[i] = select(ahead, s * inv_h, use_bias ? fmax4(soft_bias * s, floor_bias) : zero);
            mass_scale[i] = select(ahead, one, soft_mass);
            impulse_scale[i] = select(ahead, zero, soft_impulse);
            normal[i][0] = ld(p->normal_impulse);
        }
        sweep_mean<1>(&v, normal, [&](Bodies* w, i32 i, F4* x) {
            const PhysicsBatchPoint* p = &c->points[i];
            const V3 ja = ld3(p->normal_a), jb = ld3(p->normal_b);
            const F4 vn = row_velocity(*w, n, ja, jb);
            const F4 old = x[0];
            const F4 next =
                fmax4(old - ld(p->normal_mass) * (mass_scale[i] * vn + bias[i]) - impulse_scale[i] * old, zero);
            x[0] = next;
            apply(w, c, next - old, n, ja, jb);
        });
        for (i32 i = 0; i < 4; ++i) {
            PhysicsBatchPoint* p = &c->points[i];
            st(p->total_normal_impulse, ld(p->total_normal_impulse) + (normal[i][0] - ld(p->normal_impulse)));
            st(p->normal_impulse, normal[i][0]);
        }
        if (!use_bias) {
            const V3 t1 = ld3(c->tangent1), t2 = ld3(c->tangent2);
            const F4 seen_b = one - ld(c->anchored);
            const F4 friction = ld(c->friction);
            F4 tangent[4][2];
            for (i32 i = 0; i < 4; ++i) {
                tangent[i][0] = ld(c->points[i].tangent1_impulse);
                tangent[i][1] = ld(c->points[i].tangent2_impulse);
            }
            sweep_mean<2>(&v, tangent, [&](Bodies* w, i32 i, F4* x) {
                const PhysicsBatchPoint* p = &c->points[i];
                const V3 t1a = ld3(p->tangent1_a), t1b = ld3(p->tangent1_b);
                const V3 t2a = ld3(p->tangent2_a), t2b = ld3(p->tangent2_b);
                const V3 rel = w->va - w->vb * seen_b;
                const F4 v1 = dot(rel, t1) + dot(w->wa, t1a) + dot(w->wb, t1b) * seen_b;
                const F4 v2 = dot(rel, t2) + dot(w->wa, t2a) + dot(w->wb, t2b) * seen_b;
                const F4 old1 = x[0], old2 = x[1];
                F4 f1 = old1 - ld(p->tangent1_mass) * v1;
                F4 f2 = old2 - ld(p->tangent2_mass) * v2;
                const F4 limit = friction * ld(p->normal_impulse);
                const F4 len2 = f1 * f1 + f2 * f2;
                const F4 scale = F4{_mm_div_ps(limit.v, _mm_sqrt_ps(_mm_max_ps(len2.v, _mm_set1_ps(1e-30f))))};
                const F4 over = F4{_mm_cmplt_ps((limit * limit).v, len2.v)};
                f1 = select(over, f1 * scale, f1);
                f2 = select(over, f2 * scale, f2);
                x[0] = f1;
                x[1] = f2;
                apply(w, c, f1 - old1, t1, t1a, t1b);
                apply(w, c, f2 - old2, t2, t2a, t2b);
            });
            for (i32 i = 0; i < 4; ++i) {
                st(c->points[i].tangent1_impulse, tangent[i][0]);
                st(c->points[i].tangent2_impulse, tangent[i][1]);
            }
        }
        store_bodies(&gathered, v);
        physics_batch_scatter(c, &gathered, solver);
    }
}

void physics_contact_batches_restitution(PhysicsContactBatch* batches, i32 first, i32 end, PhysicsSolverBody* solver,
                                         const PhysicsSolverBody* kinematic, f32 threshold) {
    PhysicsBatchBodies gathered;
    const F4 zero = splat(0.0f), limit = splat(-threshold);
    for (i32 bi = first; bi < end; ++bi) {
        PhysicsContactBatch* c = &batches[bi];
        physics_batch_gather(&gathered, c, solver, kinematic);
        Bodies v = load_bodies(&gathered);
        const V3 n = ld3(c->normal);
        const F4 e = ld(c->restitution);
        const F4 bouncy = gt(e, zero);
        F4 normal[4][1];
        for (i32 i = 0; i < 4; ++i) normal[i][0] = ld(c->points[i].normal_impulse);
        sweep_mean<1>(&v, normal, [&](Bodies* w, i32 i, F4* x) {
            const PhysicsBatchPoint* p = &c->points[i];
            const F4 vp = ld(p->relative_velocity);
            const F4 pushed = F4{_mm_cmpneq_ps(ld(p->total_normal_impulse).v, zero.v)};
            const F4 fast = F4{_mm_cmple_ps(vp.v, limit.v)};
            const F4 mask = F4{_mm_and_ps(_mm_and_ps(bouncy.v, pushed.v), fast.v)};
            const V3 ja = ld3(p->normal_a), jb = ld3(p->normal_b);
            const F4 vn = row_velocity(*w, n, ja, jb);
            const F4 old = x[0];
            const F4 next = select(mask, fmax4(old - ld(p->normal_mass) * (vn + e * vp), zero), old);
            x[0] = next;
            apply(w, c, next - old, n, ja, jb);
        });
        for (i32 i = 0; i < 4; ++i) st(c->points[i].normal_impulse, normal[i][0]);
        store_bodies(&gathered, v);
        physics_batch_scatter(c, &gathered, solver);
    }
}

void physics_contact_batches_store(PhysicsContactBatch* batches, i32 first, i32 end) {
    for (i32 bi = first; bi < end; ++bi) {
        const PhysicsContactBatch* c = &batches[bi];
        for (i32 k = 0; k < 4; ++k) {
            ContactStreamData* d = c->payload[k];
            if (c->kind[k] == PHYSICS_BATCH_EMPTY || !d) continue;
            const i32 points = d->raw_point_count < 4 ? d->raw_point_count : 4;
            for (i32 i = 0; i < points; ++i) {
                const PhysicsBatchPoint* p = &c->points[i];
                if (i < d->normal_impulse_count) d->normal_impulses[i] = p->normal_impulse[k];
                if (d->total_normal_impulses && i < d->total_normal_impulse_count)
                    d->total_normal_impulses[i] = p->total_normal_impulse[k];
                if (d->tangent_impulses && i < d->tangent_impulse_count) {
                    d->tangent_impulses[2 * i] = p->tangent1_impulse[k];
                    d->tangent_impulses[2 * i + 1] = p->tangent2_impulse[k];
                }
            }
        }
    }
}

LaneBlocks* physics_contact_batches_claim_begin(LaneBlocks* out, const PhysicsContactBatches* batches, i32 colour,
                                                i32* pass_counter, i32 lane, i32 lane_count) {
    *pass_counter += 1;
    const i32 first = batches->batch_starts[colour];
    const i32 n = batches->batch_starts[colour + 1] - first;
    return lane_blocks_begin(out, batches->stamps + first, (u32)n, (u32)*pass_counter, (u32)lane, (u32)lane_count);
}
