// Inertialization: per-joint offsets that start at the jump between two clips and decay along a
// quintic fitted to the offset and its rate, so the output keeps its position and velocity.
#include <math.h>

#include "qv/src/engine/animation/animation.h"

// Smooths a switch between clips by adding a shrinking offset to the new clip's pose instead of
// sampling both. animation_inertialize_joint measures how far the last output lies from the new
// target and how fast it was moving, and fits a quintic per channel. After that
// animation_inertialize_apply adds the remaining offset to each new pose until
// animation_inertialize_active reports that the curves have run out. The fit and the evaluations
// must share one clock, with t = 0 at the moment of the last output.
#define INERTIALIZE_PI 3.1415927f
#define INERTIALIZE_TWO_PI 6.2831855f

InertializationCurve animation_inertialize_fit(f32 x, f32 r, f32 blend_time) {
    InertializationCurve c = {};
    // No offset, or no time to blend, gives an all-zero curve whose duration of 0 makes it
    // evaluate to zero from the start.
    if (!(fabsf(x) > 0.0f) || !(blend_time > 0.0f)) return c;
    const f32 s = x < 0.0f ? -1.0f : 1.0f;
    const f32 d = fabsf(x);
    // Works on the positive distance, with the rate mirrored to match: x = -2 and r = 3 become d =
    // 2 and v = -3, an offset that is already shrinking.
    f32 v = s * r;
    if (v > 0.0f) v = 0.0f;  // a rate away from zero is dropped
    f32 t1 = blend_time;
    if (v != 0.0f) {
        // A fast approach shortens the curve: d = 1 and v = -20 give 0.25. At exactly this length
        // the second set of coefficients below reduces to d * (1 - t/t1)^5, which does not cross
        // zero.
        const f32 shortest = -5.0f * d / v;
        if (shortest < t1) t1 = shortest;
    }
    if (!(t1 > 0.0f)) return c;
    // Both coefficient sets start at d with rate v and reach zero value, rate and acceleration at
    // t1. The second one also ends with a zero third derivative, which fixes its starting
    // acceleration.
    const f32 V = t1 * v;
    const f32 t2 = t1 * t1, t3 = t2 * t1, t4 = t3 * t1, t5 = t4 * t1;
    if (blend_time > 2.0f * t1) {
        // Shortened below half the blend time: start with zero acceleration.
        c.c5 = (-3.0f * V - 6.0f * d) / t5;
        c.c4 = (8.0f * V + 15.0f * d) / t4;
        c.c3 = (-6.0f * V - 10.0f * d) / t3;
        c.c2 = 0.0f;
    } else {
        c.c5 = (V + 4.0f * d) / t5;
        c.c4 = (-4.0f * V - 15.0f * d) / t4;
        c.c3 = (6.0f * V + 20.0f * d) / t3;
        c.c2 = (-4.0f * V - 10.0f * d) / t2;
    }
    c.c1 = v;
    c.c0 = d;
    c.duration = t1;
    // Mirrors the curve back to the side x was on.
    c.c5 *= s;
    c.c4 *= s;
    c.c3 *= s;
    c.c2 *= s;
    c.c1 *= s;
    c.c0 *= s;
    return c;
}

// Corrects by one turn at most, which is enough for the angles passed here.
static f32 wrap_angle(f32 a) {
    if (a > INERTIALIZE_PI) return a - INERTIALIZE_TWO_PI;
    if (a < -INERTIALIZE_PI) return a + INERTIALIZE_TWO_PI;
    return a;
}

static void set_lane(InertializationJoint* j, u32 lane, const InertializationCurve* c) {
    const f32 k[6] = {c->c5, c->c4, c->c3, c->c2, c->c1, c->c0};
    // Stores the highest power first, the order in which the evaluation consumes the rows.
    for (u32 row = 0; row < 6; row++) j->coefficients[row][lane] = k[row];
    j->durations[lane] = c->duration;
}

void animation_inertialize_joint(InertializationJoint* joint, const JointPose* target, const JointPose* prev,
                                 const JointPose* prev2, f32 inv_dt, f32 blend_time) {
    *joint = {};
    // For a unit quaternion the conjugate is the inverse.
    const quat target_conj = {-target->rotation.x, -target->rotation.y, -target->rotation.z, target->rotation.w};

    // Rotation: P1 = q * T.
    const quat q = animation_quat_normalize(animation_quat_mul(prev->rotation, target_conj));
    const f32 qlen = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z);
    f32 angle = 2.0f * atan2f(qlen, q.w);
    vec3 axis = {0.0f, 0.0f, 0.0f};
    if (qlen >= 1.1920929e-7f) axis = {q.x / qlen, q.y / qlen, q.z / qlen};
    // Takes the short way round: 270 degrees about an axis becomes 90 degrees about its opposite.
    if (angle > INERTIALIZE_PI) {
        axis = {-axis.x, -axis.y, -axis.z};
        angle = INERTIALIZE_TWO_PI - angle;
    }
    const quat q2 = animation_quat_normalize(animation_quat_mul(prev2->rotation, target_conj));
    // Measures the older pose's rotation about the same axis, so that the difference of the two
    // angles is a rate along the curve's one dimension.
    const f32 a2 = wrap_angle(2.0f * atan2f(axis.x * q2.x + axis.y * q2.y + axis.z * q2.z, q2.w));
    const InertializationCurve rot = animation_inertialize_fit(angle, wrap_angle(angle - a2) * inv_dt, blend_time);
    set_lane(joint, INERTIALIZE_LANE_ROTATION, &rot);
    joint->rotation_axis = axis;

    // Translation: distance along the offset's direction.
    const vec3 d = {prev->translation.x - target->translation.x, prev->translation.y - target->translation.y,
                    prev->translation.z - target->translation.z};
    const f32 x = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    vec3 dir = {0.0f, 0.0f, 0.0f};
    if (x > 1e-9f) dir = {d.x / x, d.y / x, d.z / x};
    const vec3 d2 = {prev2->translation.x - target->translation.x, prev2->translation.y - target->translation.y,
                     prev2->translation.z - target->translation.z};
    // The target cancels out of this difference, leaving the output's own movement along dir
    // between the two past frames.
    const f32 tv = (x - (d2.x * dir.x + d2.y * dir.y + d2.z * dir.z)) * inv_dt;
    const InertializationCurve tr = animation_inertialize_fit(x, tv, blend_time);
    set_lane(joint, INERTIALIZE_LANE_TRANSLATION, &tr);
    joint->translation_direction = dir;

    // Scale.
    const InertializationCurve sc =
        animation_inertialize_fit(prev->scale - target->scale, (prev->scale - prev2->scale) * inv_dt, blend_time);
    set_lane(joint, INERTIALIZE_LANE_SCALE, &sc);
}

f32 animation_inertialize_eval(const f32 coefficients[6], f32 duration, f32 t) {
    // Past its end the polynomial moves away from zero again, so it must be cut off.
    if (t >= duration) return 0.0f;
    const f32* c = coefficients;
    return ((((c[0] * t + c[1]) * t + c[2]) * t + c[3]) * t + c[4]) * t + c[5];
}

void animation_inertialize_apply(const InertializationJoint* joint, JointPose* pose, f32 t) {
    // All four lanes in one multiply-add chain.
    f32 v[4];
    for (u32 lane = 0; lane < 4; lane++) {
        f32 acc = joint->coefficients[0][lane];
        for (u32 row = 1; row < 6; row++) acc = acc * t + joint->coefficients[row][lane];
        v[lane] = t >= joint->durations[lane] ? 0.0f : acc;
    }
    const f32 angle = v[INERTIALIZE_LANE_ROTATION];
    if (angle != 0.0f) {
        vec3 axis = joint->rotation_axis;
        const f32 len = sqrtf(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
        axis = len > 0.0f ? vec3{axis.x / len, axis.y / len, axis.z / len} : vec3{0.0f, 0.0f, 0.0f};
        const f32 s = sinf(0.5f * angle), c = cosf(0.5f * angle);
        // The offset goes on the left, matching the way it was extracted from the previous
        // rotation.
        pose->rotation = animation_quat_mul({axis.x * s, axis.y * s, axis.z * s, c}, pose->rotation);
    }
    const f32 dist = v[INERTIALIZE_LANE_TRANSLATION];
    pose->translation.x += joint->translation_direction.x * dist;
    pose->translation.y += joint->translation_direction.y * dist;
    pose->translation.z += joint->translation_direction.z * dist;
    pose->scale += v[INERTIALIZE_LANE_SCALE];
}

// The offset counts as running while at least one of the three channels has time left.
b32 animation_inertialize_active(const InertializationJoint* joint, f32 t) {
    return t < joint->durations[INERTIALIZE_LANE_ROTATION] || t < joint->durations[INERTIALIZE_LANE_TRANSLATION] ||
           t < joint->durations[INERTIALIZE_LANE_SCALE];
}
