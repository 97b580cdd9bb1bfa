/*
 * Solves contacts four at a time, one contact per SSE lane with up to four points each. Contacts
 * are packed colour by colour into wide batches, which hold the geometry, effective masses and
 * accumulated impulses. Velocities stay in the solver body array between passes: a pass gathers
 * those of a batch's bodies, works on them in registers and scatters them back. Building comes
 * first, then preparing; warm starting must precede solving, because solving treats the stored
 * impulses as already applied. Restitution reads the impulse totals that those passes leave, and
 * storing copies the results back into the contact records.
 */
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

// GCC's vector arithmetic on the lanes: +, - and * are the SSE instructions.
using F4 = PhysicsWideLanes;
// An aligned load: p must lie on a 16-byte boundary, hence the alignas on the local arrays that
// are read through it.
inline F4 ld(const f32* p) { return _mm_load_ps(p); }
inline void st(f32* p, F4 a) { _mm_store_ps(p, a); }
inline F4 splat(f32 x) { return _mm_set1_ps(x); }
// When either operand is NaN the SSE maximum returns b, so with zero as b a NaN impulse becomes 0
// instead of spreading.
inline F4 fmax4(F4 a, F4 b) { return _mm_max_ps(a, b); }
// Works on bits, so each mask lane must be all ones or all zeros, as the SSE comparisons leave it;
// a numeric 1.0f would mix the bits of both values.
inline F4 select(F4 mask, F4 yes, F4 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
inline F4 gt(F4 a, F4 b) { return _mm_cmpgt_ps(a, b); }

using V3 = PhysicsWideVec3;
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
// v by q = (u, w): 2 (u) u + (w^2 - u.u) v + 2 w (u x v).
inline V3 rotate(const f32 q[4][4], V3 v) {
    const V3 u = {ld(q[0]), ld(q[1]), ld(q[2])};
    const F4 w = ld(q[3]);
    const F4 two = splat(2.0f);
    // Holds for unit quaternions only: another length scales the result by its square, and a zero
    // quaternion gives a zero vector. The identity (0, 0, 0, 1) returns v unchanged, which is why
    // unused lanes are filled with it.
    return u * (two * dot(u, v)) + v * (w * w - dot(u, u)) + cross(u, v) * (two * w);
}

// The velocities of a record, held in registers through one kernel.
using Bodies = PhysicsWideVelocities;
inline Bodies load_bodies(const PhysicsWideBodies* b) {
    return Bodies{ld3(b->linear_a), ld3(b->angular_a), ld3(b->linear_b), ld3(b->angular_b)};
}
inline void store_bodies(PhysicsWideBodies* b, const Bodies& v) {
    st3(b->linear_a, v.linear_a);
    st3(b->angular_a, v.angular_a);
    st3(b->linear_b, v.linear_b);
    st3(b->angular_b, v.angular_b);
}

inline void apply(Bodies* v, const PhysicsWideContact* c, F4 lambda, V3 d, V3 ja, V3 jb) {
    physics_wide_apply_impulse(lambda, &d, &ja, &jb, v, c);
}

// Speed of A relative to B along d. The angular row of B already carries its minus sign, so both
// angular terms are added.
inline F4 row_velocity(const Bodies& v, V3 d, V3 ja, V3 jb) {
    return physics_wide_normal_velocity(&d, &ja, &jb, &v.linear_a, &v.angular_a, &v.linear_b, &v.angular_b);
}

// Colour of batch b, searching on from colour c.
inline i32 colour_of(const PhysicsContactBatches* batches, i32 b, i32 c) {
    while (c < PHYSICS_COLOUR_COUNT && batches->batch_starts[c + 1] <= b) ++c;
    // An empty colour starts and ends at the same batch, so the <= test steps over it. With starts
    // 0, 2, 2, 5 batch 2 belongs to colour 2, not to the empty colour 1. The search only moves
    // forward, so c must not lie beyond the colour of b.
    return c;
}

inline void set3(f32 dst[3][4], i32 lane, vec3 v) {
    dst[0][lane] = v.x;
    dst[1][lane] = v.y;
    dst[2][lane] = v.z;
}
inline void set4(f32 dst[4][4], i32 lane, quat q) {
    dst[0][lane] = q.x;
    dst[1][lane] = q.y;
    dst[2][lane] = q.z;
    dst[3][lane] = q.w;
}

// 1 / (sum of J^2 I^-1 over both sides + mass sum) in the masked lanes; 0 elsewhere and where the
// sum is not positive.
inline F4 row_mass(V3 ja, V3 ia, V3 jb, V3 ib, F4 mass_sum, F4 mask) {
    // The inertias are diagonals in each body's own frame, so ja and jb must be in that frame too.
    // That turns J I^-1 J into a plain sum of three products per side.
    const F4 d = dot(mul3(ja, ja), ia) + dot(mul3(jb, jb), ib) + mass_sum;
    const F4 zero = splat(0.0f);
    // The division runs in every lane, even by zero; the comparison then clears the infinity or
    // NaN. A zero mass makes the row produce no impulse, which is how absent points and immovable
    // pairs drop out without a branch.
    return _mm_and_ps(_mm_and_ps(_mm_div_ps(splat(1.0f), d), gt(d, zero)), mask);
}

}  // namespace

// Input closer to zero than 1e-10 gives 0, so scaling a vanishing vector by the result yields zero
// instead of a huge or infinite one. An x of 4 gives 0.5.
f32 physics_inv_sqrt_safe(f32 x) {
    if (fabsf(x) < 1e-10f) return 0.0f;
    return _mm_cvtss_f32(_mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(_mm_set_ss(x))));
}

void physics_contact_batches_build(PhysicsContactBatches* out, const PhysicsColouring* colouring,
                                   Allocator* allocator) {
    // Clearing first means that the early return below leaves a valid empty result: no batches, a
    // null array and all starts at 0.
    memset(out, 0, sizeof(*out));
    if (colouring->contact_starts[PHYSICS_COLOUR_OVERFLOW] <= 0) return;
    i32 total = 0;
    for (i32 c = 0; c < PHYSICS_COLOUR_COUNT; ++c) {
        out->batch_starts[c] = total;
        // Rounds up for each colour separately, so a batch never mixes two colours. Five contacts
        // give (5 + 3) / 4 = 2 batches, the second with one used lane and three empty ones.
        total += (colouring->contact_starts[c + 1] - colouring->contact_starts[c] + 3) / 4;
    }
    // The closing entry lets batch_starts[c + 1] serve as the end of the last colour as well.
    out->batch_starts[PHYSICS_COLOUR_COUNT] = total;
    out->batch_starts[12] = total;
    out->batch_count = total;
    // Stops at the first contact with positive restitution. While the flag is 0 the restitution
    // pass would leave these batches' velocities and impulses as they are, since its mask is then
    // empty in every lane.
    for (i32 i = 0; i < colouring->contact_starts[PHYSICS_COLOUR_OVERFLOW] && !out->bouncy; ++i)
        out->bouncy = ((const ContactStreamData*)colouring->contacts[i].record->payload)->restitution > 0.0f;
    // The batches are read and written with aligned SSE moves, which need 16-byte boundaries. The
    // memory is not filled here; preparing clears each record before use.
    out->batches = (PhysicsWideContact*)allocator->alloc(allocator->user, (u64)total * sizeof(PhysicsWideContact),
                                                          16, 0);
}

// Fills the batches first to end - 1. Besides those it writes only gravity_normal in the records
// of their contacts, so disjoint ranges write to different batches. Body states are read, not
// changed.
void physics_contact_batches_prepare(PhysicsContactBatches* batches, const PhysicsColouring* colouring,
                                     const PhysicsBodyState* states, const PhysicsKinematicState* kinematic,
                                     const PhysicsSoftness* contact_softness, const PhysicsSoftness* static_softness,
                                     i32 first, i32 end) {
    i32 colour = 0;
    for (i32 bi = first; bi < end; ++bi) {
        // Batches are visited in rising order, so the search resumes from the previous colour
        // instead of starting over.
        colour = colour_of(batches, bi, colour);
        // Maps a batch back to its contacts. If the colour begins at contact 10 and batch 3, batch
        // 4 begins at contact 10 + 4 * 1 = 14; if the colour ends at contact 15, one lane is used.
        const i32 base = colouring->contact_starts[colour] + 4 * (bi - batches->batch_starts[colour]);
        const i32 left = colouring->contact_starts[colour + 1] - base;
        const i32 count = left < 4 ? left : 4;
        PhysicsWideContact* c = &batches->batches[bi];
        memset(c, 0, sizeof(*c));
        // Lanes from count on keep this kind; gathering, scattering and storing test it before
        // they touch a body index or payload.
        for (i32 k = 0; k < 4; ++k) c->kind[k] = PHYSICS_BATCH_EMPTY;
        // Empty lanes keep zero positions and velocities, the identity rotation and no mass.
        PhysicsWidePrepareBodies prep;
        memset(&prep, 0, sizeof(prep));
        for (i32 k = 0; k < 4; ++k) {
            set4(prep.rotation_a, k, quat{0, 0, 0, 1});
            set4(prep.rotation_b, k, quat{0, 0, 0, 1});
        }
        for (i32 k = 0; k < count; ++k) {
            const PairRecord* r = colouring->contacts[base + k].record;
            ContactStreamData* d = (ContactStreamData*)r->payload;
            const i32 kind = r->kind;
            const PhysicsBodyState* sa = &states[d->body_a];
            c->payload[k] = d;
            c->body_a[k] = d->body_a;
            // A static contact has no body B to look up. The 0 is a filler that must not be used
            // as an index; gathering and scattering check the kind first.
            c->body_b[k] = kind == PAIR_KIND_CONTACT_STATIC ? 0 : d->body_b;
            c->kind[k] = (u8)kind;
            vec3 t1, t2;
            physics_perpendicular_axes(d->normal, &t1, &t2);
            set3(c->normal, k, d->normal);
            set3(c->tangent1, k, t1);
            set3(c->tangent2, k, t2);
            c->friction[k] = d->friction;
            c->restitution[k] = d->restitution;
            // Kinematic contacts share the static softness; only a pair of two dynamic bodies uses
            // the contact softness.
            const PhysicsSoftness* soft = kind == PAIR_KIND_CONTACT_DYNAMIC ? contact_softness : static_softness;
            c->bias_rate[k] = soft->bias_rate;
            c->mass_scale[k] = soft->mass_scale;
            c->impulse_scale[k] = soft->impulse_scale;
            // The conjugate of a unit rotation is its inverse, so these quaternions take world
            // vectors into the body's frame, where the inverse inertia is diagonal. Normalizing
            // first keeps drift in the rotation from scaling the angular rows.
            const quat qa = pq_conj(pq_normalize(sa->rotation));
            set3(prep.position_a, k, sa->centre);
            set4(prep.rotation_a, k, qa);
            set3(prep.linear_a, k, sa->linear_velocity);
            set3(prep.angular_a, k, sa->angular_velocity);
            // Zero inverse mass and inertia stay in place for static and kinematic partners, so no
            // impulse can change the velocity of B in those lanes.
            f32 mass_b = 0.0f;
            vec3 inertia_b = pv3(0, 0, 0);
            set4(prep.rotation_b, k, quat{0, 0, 0, 1});
            // How strongly gravity presses the pair together, never below 0. The normal points
            // towards A, so A presses when its gravity runs against it: normal (0, 1, 0) with
            // gravity (0, -10, 0) gives 10. For a dynamic B the sign is reversed and the larger of
            // the two is kept.
            f32 g = fmaxf(0.0f, -pv3_dot(d->normal, sa->body_gravity));
            if (kind == PAIR_KIND_CONTACT_DYNAMIC) {
                const PhysicsBodyState* sb = &states[d->body_b];
                set3(prep.position_b, k, sb->centre);
                set4(prep.rotation_b, k, pq_conj(pq_normalize(sb->rotation)));
                set3(prep.linear_b, k, sb->linear_velocity);
                set3(prep.angular_b, k, sb->angular_velocity);
                mass_b = sb->inverse_mass;
                inertia_b = sb->inverse_inertia;
                g = fmaxf(g, pv3_dot(d->normal, sb->body_gravity));
            } else if (kind == PAIR_KIND_CONTACT_KINEMATIC) {
                const PhysicsKinematicState* sb = &kinematic[d->body_b];
                set3(prep.position_b, k, sb->centre);
                set4(prep.rotation_b, k, pq_conj(pq_normalize(sb->rotation)));
                set3(prep.linear_b, k, sb->linear_velocity);
                set3(prep.angular_b, k, sb->angular_velocity);
                // Makes friction ignore the motion of B in this lane; the normal rows still see
                // it.
                c->anchored[k] = sb->anchored ? 1.0f : 0.0f;
            }
            d->gravity_normal = g;
            c->inverse_mass_a[k] = sa->inverse_mass;
            c->inverse_mass_b[k] = mass_b;
            prep.inverse_mass_sum[k] = sa->inverse_mass + mass_b;
            set3(c->inverse_inertia_a, k, sa->inverse_inertia);
            set3(c->inverse_inertia_b, k, inertia_b);
        }
        // Runs after all lanes are filled, because each call reads the normals, tangents, masses
        // and body data of the whole batch. All four points are prepared, so that those beyond a
        // contact's point count get zero masses and impulses.
        for (i32 k = 0; k < 4; ++k) physics_contact_prepare_point(c, &prep, k, count);
    }
}

void physics_contact_prepare_point(PhysicsWideContact* c, const PhysicsWidePrepareBodies* bodies, i32 k,
                                   i32 lane_count) {
    // The mask lane is set to all ones where the contact has a point k. Every other lane keeps
    // zero, which clears its masses, impulses and base separation further down.
    alignas(16) f32 mask_bits[4] = {}, position[3][4] = {}, separation[4] = {};
    alignas(16) f32 cached_normal[4] = {}, cached_t1[4] = {}, cached_t2[4] = {};
    for (i32 lane = 0; lane < lane_count && lane < 4; ++lane) {
        const ContactStreamData* d = c->payload[lane];
        if (!d || k >= d->raw_point_count) continue;
        const u32 all = 0xFFFFFFFFu;
        memcpy(&mask_bits[lane], &all, 4);
        const ContactPoint* raw = &d->raw_points[k];
        set3(position, lane, raw->position);
        separation[lane] = raw->separation;
        // The impulse of an earlier solve seeds this one. A point beyond the cached count starts
        // from 0.
        cached_normal[lane] = k < d->normal_impulse_count ? d->normal_impulses[k] : 0.0f;
        if (d->tangent_impulses && k < d->tangent_impulse_count) {
            // Tangent impulses lie in pairs, one pair per point: point 1 uses entries 2 and 3. The
            // tangent count is compared with the point index, so it counts pairs.
            cached_t1[lane] = d->tangent_impulses[2 * k];
            cached_t2[lane] = d->tangent_impulses[2 * k + 1];
        }
    }
    PhysicsWideContactPoint* p = &c->points[k];
    const F4 mask = ld(mask_bits);
    const V3 n = ld3(c->normal), pos = ld3(position);
    const F4 s = ld(separation);
    // The stored position is the point on B; the point on A lies the signed separation further
    // along the normal. With normal (0, 1, 0), position height 1 and separation -0.02, A's point
    // is at height 0.98, inside B by 0.02.
    const V3 ra = pos + n * s - ld3(bodies->position_a);
    const V3 rb = pos - ld3(bodies->position_b);
    V3 rn_a, rn_b;
    F4 normal_mass;
    physics_contact_point_axes(&n, &rb, mask, c, bodies, &ra, &rn_a, &rn_b, &normal_mass);
    st3(p->normal_a, rn_a);
    st3(p->normal_b, rn_b);
    st(p->normal_mass, normal_mass);
    st3(p->anchor_a, ra);
    st3(p->anchor_b, rb);
    // Takes the anchors' own distance along the normal out of the separation. The solver adds it
    // back from the turned anchors, so with no motion it finds exactly the original separation, up
    // to rounding, and otherwise a current one without new collision detection.
    st(p->base_separation, _mm_and_ps(s - dot(ra - rb, n), mask));
    const V3 la = ld3(bodies->linear_a), wa = ld3(bodies->angular_a);
    const V3 lb = ld3(bodies->linear_b), wb = ld3(bodies->angular_b);
    // Approach speed before any impulse of this solve, negative when closing. Restitution needs it
    // later, when the velocities themselves have already been changed.
    st(p->relative_velocity, physics_wide_normal_velocity(&n, &rn_a, &rn_b, &la, &wa, &lb, &wb));
    const V3 ia = ld3(c->inverse_inertia_a), ib = ld3(c->inverse_inertia_b);
    const F4 mass_sum = ld(bodies->inverse_mass_sum);
    const V3 t1 = ld3(c->tangent1), t2 = ld3(c->tangent2);
    // The cross product for B has its operands swapped, which builds in the opposite direction of
    // its impulse. Impulses are therefore added to the angular velocity on both sides.
    const V3 t1a = rotate(bodies->rotation_a, cross(ra, t1)), t1b = rotate(bodies->rotation_b, cross(t1, rb));
    const V3 t2a = rotate(bodies->rotation_a, cross(ra, t2)), t2b = rotate(bodies->rotation_b, cross(t2, rb));
    st3(p->tangent1_a, t1a);
    st3(p->tangent1_b, t1b);
    st3(p->tangent2_a, t2a);
    st3(p->tangent2_b, t2b);
    st(p->tangent1_mass, row_mass(t1a, ia, t1b, ib, mass_sum, mask));
    st(p->tangent2_mass, row_mass(t2a, ia, t2b, ib, mass_sum, mask));
    st(p->normal_impulse, _mm_and_ps(ld(cached_normal), mask));
    // Starts from zero although the cached impulse does not: the total counts only what is applied
    // from here on, and warm starting adds the cached part.
    st(p->total_normal_impulse, splat(0.0f));
    st(p->tangent1_impulse, _mm_and_ps(ld(cached_t1), mask));
    st(p->tangent2_impulse, _mm_and_ps(ld(cached_t2), mask));
}

// Builds the angular rows of the normal constraint in body frames and its effective mass. If the
// normal passes through both centres the rows are zero and only the masses count: inverse masses
// of 0.5 and 0.5 give an effective mass of 1. Lanes outside the mask get 0.
void physics_contact_point_axes(const PhysicsWideVec3* normal, const PhysicsWideVec3* anchor_b, PhysicsWideLanes mask,
                                const PhysicsWideContact* c, const PhysicsWidePrepareBodies* bodies,
                                const PhysicsWideVec3* anchor_a, PhysicsWideVec3* out_rn_a, PhysicsWideVec3* out_rn_b,
                                PhysicsWideLanes* out_normal_mass) {
    *out_rn_a = rotate(bodies->rotation_a, cross(*anchor_a, *normal));
    *out_rn_b = rotate(bodies->rotation_b, cross(*normal, *anchor_b));
    *out_normal_mass = row_mass(*out_rn_a, ld3(c->inverse_inertia_a), *out_rn_b, ld3(c->inverse_inertia_b),
                                ld(bodies->inverse_mass_sum), mask);
}

// Pushes A along d and B against it by the same impulse. With an inverse mass of 0.5 an impulse of
// 4 changes A's speed along d by 2. The angular velocities change in the body frames, where
// multiplying by the inverse inertia per component is valid.
void physics_wide_apply_impulse(PhysicsWideLanes impulse, const PhysicsWideVec3* d, const PhysicsWideVec3* rn_a,
                                const PhysicsWideVec3* rn_b, PhysicsWideVelocities* v, const PhysicsWideContact* c) {
    const V3 p = *d * impulse;
    v->linear_a = v->linear_a + p * ld(c->inverse_mass_a);
    v->linear_b = v->linear_b - p * ld(c->inverse_mass_b);
    v->angular_a = v->angular_a + mul3(*rn_a, ld3(c->inverse_inertia_a)) * impulse;
    v->angular_b = v->angular_b + mul3(*rn_b, ld3(c->inverse_inertia_b)) * impulse;
}

PhysicsWideLanes physics_wide_normal_velocity(const PhysicsWideVec3* d, const PhysicsWideVec3* rn_a,
                                              const PhysicsWideVec3* rn_b, const PhysicsWideVec3* linear_a,
                                              const PhysicsWideVec3* angular_a, const PhysicsWideVec3* linear_b,
                                              const PhysicsWideVec3* angular_b) {
    return dot(*linear_a - *linear_b, *d) + dot(*angular_a, *rn_a) + dot(*angular_b, *rn_b);
}

// Turns four records of four values into four rows of one component each, so that out[0] holds the
// first value of every record. Integer elements carry the bits of floats through unchanged.
void physics_wide_transpose4(i32 out[4][4], const i32 records[4][4]) {
    for (i32 j = 0; j < 4; ++j)
        for (i32 i = 0; i < 4; ++i) out[j][i] = records[i][j];
}

void physics_wide_transpose3(i32 out[3][4], const i32 records[4][3]) {
    for (i32 j = 0; j < 3; ++j)
        for (i32 i = 0; i < 4; ++i) out[j][i] = records[i][j];
}

PhysicsWideLanes physics_wide_load(const f32* p) { return _mm_load_ps(p); }

// The three (or four) f32 at `offset` of every lane's body, as integer records transposed into
// lane vectors.
static void gather3(f32 out[3][4], const PhysicsSolverBody* const bodies[4], size_t offset) {
    i32 records[4][3], lanes[3][4];
    for (i32 k = 0; k < 4; ++k) memcpy(records[k], (const u8*)bodies[k] + offset, sizeof records[k]);
    physics_wide_transpose3(lanes, records);
    memcpy(out, lanes, sizeof lanes);
}
static void gather4(f32 out[4][4], const PhysicsSolverBody* const bodies[4], size_t offset) {
    i32 records[4][4], lanes[4][4];
    for (i32 k = 0; k < 4; ++k) memcpy(records[k], (const u8*)bodies[k] + offset, sizeof records[k]);
    physics_wide_transpose4(lanes, records);
    memcpy(out, lanes, sizeof lanes);
}

void physics_wide_gather(PhysicsWideBodies* out, const PhysicsWideContact* c, const PhysicsSolverBody* solver,
                          const PhysicsSolverBody* kinematic) {
    // Stands in for a body that is absent: no velocity, no displacement and an identity rotation.
    // A zero quaternion would not do, as it would collapse the anchor to zero and falsify the
    // separation.
    static const PhysicsSolverBody kNeutral = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}};
    const PhysicsSolverBody* a[4];
    const PhysicsSolverBody* b[4];
    for (i32 k = 0; k < 4; ++k) {
        // Both sides start as neutral. An empty lane keeps both, a static contact keeps only B,
        // and no body index is read for a side that stays neutral.
        a[k] = b[k] = &kNeutral;
        if (c->kind[k] != PHYSICS_BATCH_EMPTY) {
            a[k] = &solver[c->body_a[k]];
            if (c->kind[k] == PAIR_KIND_CONTACT_DYNAMIC) b[k] = &solver[c->body_b[k]];
            else if (c->kind[k] == PAIR_KIND_CONTACT_KINEMATIC) b[k] = &kinematic[c->body_b[k]];
        }
    }
    gather3(out->linear_a, a, offsetof(PhysicsSolverBody, linear_velocity));
    gather3(out->angular_a, a, offsetof(PhysicsSolverBody, angular_velocity));
    gather3(out->linear_b, b, offsetof(PhysicsSolverBody, linear_velocity));
    gather3(out->angular_b, b, offsetof(PhysicsSolverBody, angular_velocity));
    gather3(out->delta_position_a, a, offsetof(PhysicsSolverBody, delta_position));
    gather3(out->delta_position_b, b, offsetof(PhysicsSolverBody, delta_position));
    gather4(out->delta_rotation_a, a, offsetof(PhysicsSolverBody, delta_rotation));
    gather4(out->delta_rotation_b, b, offsetof(PhysicsSolverBody, delta_rotation));
}

// Writes whole velocities, not changes. A dynamic body that stood in two lanes of one batch would
// keep only the later lane's result, so the pairs of a batch must not share one. Displacements are
// left alone.
void physics_wide_scatter(const PhysicsWideBodies* v, const PhysicsWideContact* c, PhysicsSolverBody* solver) {
    for (i32 k = 0; k < 4; ++k) {
        if (c->kind[k] == PHYSICS_BATCH_EMPTY) continue;
        PhysicsSolverBody* a = &solver[c->body_a[k]];
        a->linear_velocity = pv3(v->linear_a[0][k], v->linear_a[1][k], v->linear_a[2][k]);
        a->angular_velocity = pv3(v->angular_a[0][k], v->angular_a[1][k], v->angular_a[2][k]);
        // Kinematic and static partners are not written back: the kinematic array is input only,
        // and a static contact has no body.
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
    // Velocities change linearly with the impulses, so the mean velocities match the mean impulses
    // up to rounding, and the next pass can go on from both. The limits survive as well: the mean
    // of non-negative impulses is non-negative, and the mean of friction vectors within a disc
    // stays within it.
    V3 va[4], wa[4], vb[4], wb[4];
    F4 out[width][4][4];  // [value][point][order]
    for (i32 o = 0; o < 4; ++o) {
        // Each order starts from the untouched input bodies and impulses. Within an order, later
        // points see the velocities left by earlier ones.
        Bodies w = *v;
        F4 x[4][width];
        for (i32 i = 0; i < 4; ++i)
            for (i32 j = 0; j < width; ++j) x[i][j] = values[i][j];
        for (i32 k = 0; k < 4; ++k) {
            const i32 i = physics_point_sweep_orders[o][k];
            solve(&w, i, x[i]);
        }
        va[o] = w.linear_a;
        wa[o] = w.angular_a;
        vb[o] = w.linear_b;
        wb[o] = w.angular_b;
        for (i32 i = 0; i < 4; ++i)
            for (i32 j = 0; j < width; ++j) out[j][i][o] = x[i][j];
    }
    v->linear_a = mean4(va);
    v->angular_a = mean4(wa);
    v->linear_b = mean4(vb);
    v->angular_b = mean4(wb);
    for (i32 i = 0; i < 4; ++i)
        for (i32 j = 0; j < width; ++j) values[i][j] = mean4(out[j][i]);
}

}  // namespace

// Applies the impulses already stored in the batches before any solving. Solving applies only the
// difference to the stored impulse, so without this step the cached part would count as present
// but never reach the bodies.
void physics_contact_batches_warm_start(PhysicsWideContact* batches, i32 first, i32 end, PhysicsSolverBody* solver,
                                        const PhysicsSolverBody* kinematic) {
    PhysicsWideBodies gathered;
    for (i32 bi = first; bi < end; ++bi) {
        PhysicsWideContact* c = &batches[bi];
        physics_wide_gather(&gathered, c, solver, kinematic);
        Bodies v = load_bodies(&gathered);
        const V3 n = ld3(c->normal), t1 = ld3(c->tangent1), t2 = ld3(c->tangent2);
        const V3 ia = ld3(c->inverse_inertia_a), ib = ld3(c->inverse_inertia_b);
        const F4 ma = ld(c->inverse_mass_a), mb = ld(c->inverse_mass_b);
        V3 linear[4], angular_a[4], angular_b[4];
        for (i32 i = 0; i < 4; ++i) {
            PhysicsWideContactPoint* p = &c->points[i];
            const F4 ln = ld(p->normal_impulse), f1 = ld(p->tangent1_impulse), f2 = ld(p->tangent2_impulse);
            // Counting the warm-start impulse lets a point held up by it alone still pass as
            // loaded in the restitution pass.
            st(p->total_normal_impulse, ld(p->total_normal_impulse) + ln);
            linear[i] = n * ln + t1 * f1 + t2 * f2;
            angular_a[i] = ld3(p->normal_a) * ln + ld3(p->tangent1_a) * f1 + ld3(p->tangent2_a) * f2;
            angular_b[i] = ld3(p->normal_b) * ln + ld3(p->tangent1_b) * f1 + ld3(p->tangent2_b) * f2;
        }
        // These impulses are fixed beforehand and do not depend on the velocities, so one sum
        // replaces the point-by-point sweep. The pairing keeps that sum independent of mirrored
        // point order.
        const V3 impulse = point_sum(linear);
        v.linear_a = v.linear_a + impulse * ma;
        v.linear_b = v.linear_b - impulse * mb;
        v.angular_a = v.angular_a + mul3(ia, point_sum(angular_a));
        v.angular_b = v.angular_b + mul3(ib, point_sum(angular_b));
        store_bodies(&gathered, v);
        physics_wide_scatter(&gathered, c, solver);
    }
}

// One pass over the batches first to end - 1. With use_bias set, overlap is pushed out softly and
// friction is skipped; without it, overlapping points are solved rigidly with no push-out, and
// friction follows the normal rows.
void physics_contact_batches_solve(PhysicsWideContact* batches, i32 first, i32 end, PhysicsSolverBody* solver,
                                   const PhysicsSolverBody* kinematic, f32 max_push_out, f32 inverse_h,
                                   i32 use_bias) {
    PhysicsWideBodies gathered;
    const F4 zero = splat(0.0f), one = splat(1.0f), inv_h = splat(inverse_h), floor_bias = splat(-max_push_out);
    for (i32 bi = first; bi < end; ++bi) {
        PhysicsWideContact* c = &batches[bi];
        physics_wide_gather(&gathered, c, solver, kinematic);
        Bodies v = load_bodies(&gathered);
        const V3 n = ld3(c->normal);
        const V3 dp = ld3(gathered.delta_position_a) - ld3(gathered.delta_position_b);
        F4 soft_bias = zero, soft_mass = one, soft_impulse = zero;
        if (use_bias) {
            // The mass scale is multiplied in here because the row below applies it to the
            // velocity alone and adds the bias afterwards.
            soft_bias = ld(c->bias_rate) * ld(c->mass_scale);
            soft_mass = ld(c->mass_scale);
            soft_impulse = ld(c->impulse_scale);
        }
        // The separation terms of each point do not depend on the velocities.
        F4 bias[4], mass_scale[4], impulse_scale[4];
        F4 normal[4][1];
        for (i32 i = 0; i < 4; ++i) {
            PhysicsWideContactPoint* p = &c->points[i];
            const V3 moved = dp + rotate(gathered.delta_rotation_a, ld3(p->anchor_a)) -
                             rotate(gathered.delta_rotation_b, ld3(p->anchor_b));
            // Current separation: the prepared base plus how far the two anchors have moved and
            // turned along the normal.
            const F4 s = ld(p->base_separation) + dot(n, moved);
            const F4 ahead = gt(s, zero);
            // A gap allows just the closing speed that uses it up in one step: 0.01 at an
            // inverse_h of 240 allows 2.4, and only faster approach is braked. An overlap asks for
            // separating speed, capped at max_push_out: -0.02 with a soft_bias of 100 gives -2,
            // raised to -1 when the cap is 1.
            bias[i] = select(ahead, s * inv_h, use_bias ? fmax4(soft_bias * s, floor_bias) : zero);
            mass_scale[i] = select(ahead, one, soft_mass);
            impulse_scale[i] = select(ahead, zero, soft_impulse);
            normal[i][0] = ld(p->normal_impulse);
        }
        sweep_mean<1>(&v, normal, [&](Bodies* w, i32 i, F4* x) {
            const PhysicsWideContactPoint* p = &c->points[i];
            const V3 ja = ld3(p->normal_a), jb = ld3(p->normal_b);
            const F4 vn = row_velocity(*w, n, ja, jb);
            const F4 old = x[0];
            // Clamps the accumulated impulse, not the increment, so a pass may take back an
            // earlier push but never pull. With old at 5 and a correction of -7, next is 0 and the
            // bodies receive -5.
            const F4 next =
                fmax4(old - ld(p->normal_mass) * (mass_scale[i] * vn + bias[i]) - impulse_scale[i] * old, zero);
            x[0] = next;
            apply(w, c, next - old, n, ja, jb);
        });
        for (i32 i = 0; i < 4; ++i) {
            PhysicsWideContactPoint* p = &c->points[i];
            // Must come before the next store, since the increment is measured against the impulse
            // still in the batch. The friction sweep below then reads the updated value for its
            // limit.
            st(p->total_normal_impulse, ld(p->total_normal_impulse) + (normal[i][0] - ld(p->normal_impulse)));
            st(p->normal_impulse, normal[i][0]);
        }
        if (!use_bias) {
            const V3 t1 = ld3(c->tangent1), t2 = ld3(c->tangent2);
            // 1 normally and 0 in anchored lanes, where it removes B's linear and angular velocity
            // from the sliding speed.
            const F4 seen_b = one - ld(c->anchored);
            const F4 friction = ld(c->friction);
            F4 tangent[4][2];
            for (i32 i = 0; i < 4; ++i) {
                tangent[i][0] = ld(c->points[i].tangent1_impulse);
                tangent[i][1] = ld(c->points[i].tangent2_impulse);
            }
            sweep_mean<2>(&v, tangent, [&](Bodies* w, i32 i, F4* x) {
                const PhysicsWideContactPoint* p = &c->points[i];
                const V3 t1a = ld3(p->tangent1_a), t1b = ld3(p->tangent1_b);
                const V3 t2a = ld3(p->tangent2_a), t2b = ld3(p->tangent2_b);
                const V3 rel = w->linear_a - w->linear_b * seen_b;
                // Both sliding speeds are measured before either tangent impulse is applied, so
                // the two directions are limited together as one vector.
                const F4 v1 = dot(rel, t1) + dot(w->angular_a, t1a) + dot(w->angular_b, t1b) * seen_b;
                const F4 v2 = dot(rel, t2) + dot(w->angular_a, t2a) + dot(w->angular_b, t2b) * seen_b;
                const F4 old1 = x[0], old2 = x[1];
                F4 f1 = old1 - ld(p->tangent1_mass) * v1;
                F4 f2 = old2 - ld(p->tangent2_mass) * v2;
                const F4 limit = friction * ld(p->normal_impulse);
                const F4 len2 = f1 * f1 + f2 * f2;
                // Shrinks the friction vector to the limit while keeping its direction. Friction
                // 0.5 with a normal impulse of 10 gives a limit of 5; an impulse of (6, 8) has
                // length 10, so the scale is 0.5 and (3, 4) remains. The tiny floor avoids
                // dividing by zero when the vector vanishes, and the comparison then ignores the
                // scale.
                const F4 scale = _mm_div_ps(limit, _mm_sqrt_ps(_mm_max_ps(len2, _mm_set1_ps(1e-30f))));
                const F4 over = _mm_cmplt_ps((limit * limit), len2);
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
        physics_wide_scatter(&gathered, c, solver);
    }
}

// Adds bounce after solving, to points that hit fast enough. It needs the total impulses of the
// earlier passes and the approach speed saved while preparing; the totals themselves are not
// updated here.
void physics_contact_batches_restitution(PhysicsWideContact* batches, i32 first, i32 end, PhysicsSolverBody* solver,
                                         const PhysicsSolverBody* kinematic, f32 threshold) {
    PhysicsWideBodies gathered;
    const F4 zero = splat(0.0f), limit = splat(-threshold);
    for (i32 bi = first; bi < end; ++bi) {
        PhysicsWideContact* c = &batches[bi];
        physics_wide_gather(&gathered, c, solver, kinematic);
        Bodies v = load_bodies(&gathered);
        const V3 n = ld3(c->normal);
        const F4 e = ld(c->restitution);
        const F4 bouncy = gt(e, zero);
        F4 normal[4][1];
        for (i32 i = 0; i < 4; ++i) normal[i][0] = ld(c->points[i].normal_impulse);
        sweep_mean<1>(&v, normal, [&](Bodies* w, i32 i, F4* x) {
            const PhysicsWideContactPoint* p = &c->points[i];
            const F4 vp = ld(p->relative_velocity);
            // A point that received no impulse did not really touch, however fast it approached,
            // and so must not bounce.
            const F4 pushed = _mm_cmpneq_ps(ld(p->total_normal_impulse), zero);
            const F4 fast = _mm_cmple_ps(vp, limit);
            const F4 mask = _mm_and_ps(_mm_and_ps(bouncy, pushed), fast);
            const V3 ja = ld3(p->normal_a), jb = ld3(p->normal_b);
            const F4 vn = row_velocity(*w, n, ja, jb);
            const F4 old = x[0];
            // Aims for a separating speed of -e * vp: with e at 0.5 and an approach of -4 the
            // target is 2. Lanes outside the mask keep old, so the impulse applied to them is
            // zero.
            const F4 next = select(mask, fmax4(old - ld(p->normal_mass) * (vn + e * vp), zero), old);
            x[0] = next;
            apply(w, c, next - old, n, ja, jb);
        });
        for (i32 i = 0; i < 4; ++i) st(c->points[i].normal_impulse, normal[i][0]);
        store_bodies(&gathered, v);
        physics_wide_scatter(&gathered, c, solver);
    }
}

// Copies the impulses of each used lane back to its contact record, where a later prepare finds
// them as cached values. Each destination has its own count, and points beyond it are dropped.
void physics_contact_batches_store(PhysicsWideContact* batches, i32 first, i32 end) {
    for (i32 bi = first; bi < end; ++bi) {
        const PhysicsWideContact* c = &batches[bi];
        for (i32 k = 0; k < 4; ++k) {
            ContactStreamData* d = c->payload[k];
            if (c->kind[k] == PHYSICS_BATCH_EMPTY || !d) continue;
            const i32 points = d->raw_point_count < 4 ? d->raw_point_count : 4;
            for (i32 i = 0; i < points; ++i) {
                const PhysicsWideContactPoint* p = &c->points[i];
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

// Opens one pass over the batches of a single colour. The stamps must have been set after
// building, which clears that pointer. The counter rises before it is handed on, so successive
// calls on the same counter use different pass numbers.
LaneBlocks* physics_contact_batches_claim_begin(LaneBlocks* out, const PhysicsContactBatches* batches, i32 colour,
                                                i32* pass_counter, i32 lane, i32 lane_count) {
    *pass_counter += 1;
    // Stamps and count are cut to the colour: starts of 3 and 7 give four stamps beginning at
    // stamps + 3. An empty colour gives a count of 0.
    const i32 first = batches->batch_starts[colour];
    const i32 n = batches->batch_starts[colour + 1] - first;
    return lane_blocks_begin(out, batches->stamps + first, (u32)n, (u32)*pass_counter, (u32)lane, (u32)lane_count);
}
