/*
 * Converts fixed-point values to floats, blends and builds rotations, eases positions, and reads
 * hit box spans and throw offsets for drawing. Nothing here keeps state: results go to the return
 * value or to the caller's array. The rotation helpers share small vector routines and fall back
 * to identity when an input is too short to have a direction.
 */
#include "src/vovurov/view/sim_view.h"

#include <math.h>

#include "src/vovurov/sim/characters.h"

f32 sim_fx_to_float(i32 v) { return (f32)v / 65536.0f; }

f32 sim_fx_to_metres(i32 v) { return (f32)v / 655360.0f; }

static void quat_identity(f32 out[4]) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
}

void sim_quat_blend(f32 out[4], const f32 a[4], const f32 b[4], f32 t) {
    f32 dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // A quaternion and its negative are the same rotation, so flipping b when the dot is negative
    // avoids the long way round.
    f32 sb = dot < 0.0f ? -t : t;
    f32 sa = 1.0f - t;
    f32 q[4];
    for (int i = 0; i < 4; i++) q[i] = a[i] * sa + b[i] * sb;
    f32 len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (len <= 1e-12f) {
        quat_identity(out);
        return;
    }
    for (int i = 0; i < 4; i++) out[i] = q[i] / len;
}

// On failure out is left unwritten, so the result must be checked unless the input is known to
// have length.
static b32 normalize3(f32 out[3], const f32 v[3]) {
    f32 len = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len <= 1e-12f) return 0;
    for (int i = 0; i < 3; i++) out[i] = v[i] / len;
    return 1;
}

static void cross3(f32 out[3], const f32 a[3], const f32 b[3]) {
    f32 c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
}

void sim_quat_between(f32 out[4], const f32 from[3], const f32 to[3]) {
    f32 u[3], v[3];
    if (!normalize3(u, from) || !normalize3(v, to)) {
        quat_identity(out);
        return;
    }
    f32 d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    if (d >= 1.0f - 1e-6f) {
        quat_identity(out);
        return;
    }
    // Here the cross product and 1 + d both approach zero, so the general formula below would
    // divide by almost nothing.
    if (d <= -1.0f + 1e-6f) {
        // Opposite directions: any perpendicular axis gives the half turn.
        const f32 x_axis[3] = {1.0f, 0.0f, 0.0f};
        const f32 y_axis[3] = {0.0f, 1.0f, 0.0f};
        f32 axis[3];
        // The helper axis must not be parallel to u: for u = (1, 0, 0) the y axis is taken, giving
        // (0, 0, -1).
        cross3(axis, fabsf(u[0]) < 0.9f ? x_axis : y_axis, u);
        normalize3(axis, axis);
        out[0] = axis[0];
        out[1] = axis[1];
        out[2] = axis[2];
        out[3] = 0.0f;
        return;
    }
    f32 c[3];
    cross3(c, u, v);
    // Normalising this yields the half angle without trigonometry: at 90 degrees w and the axis
    // part are both 1, and each becomes 0.707.
    f32 q[4] = {c[0], c[1], c[2], 1.0f + d};
    f32 len = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int i = 0; i < 4; i++) out[i] = q[i] / len;
}

void sim_approach_exp3(f32 v[3], const f32 target[3], f32 rate, f32 dt) {
    // With a fixed target, two steps of dt / 2 land where one step of dt does.
    f32 k = 1.0f - expf(-rate * dt);
    for (int i = 0; i < 3; i++) v[i] += (target[i] - v[i]) * k;
}

void sim_move_active_span(i32 character, i32 move, i32 air, f32* out_start, f32* out_end) {
    const VovurovMove* mv = sim_move_get(character, move, air);
    i32 n = mv->hitbox_count < 0 ? 0 : (mv->hitbox_count > SIM_MOVE_MAX_HITBOXES ? SIM_MOVE_MAX_HITBOXES : mv->hitbox_count);
    // Starting from total caps the result: hit boxes that start later cannot raise it.
    i32 start = mv->total, end = 0;
    for (i32 i = 0; i < n; i++) {
        if (mv->hitboxes[i].start < start) start = mv->hitboxes[i].start;
        if (mv->hitboxes[i].end > end) end = mv->hitboxes[i].end;
    }
    *out_start = (f32)start;
    *out_end = (f32)end;
}

void sim_throw_draw_offset(i32 move, f32 w, f32 h, f32 f, f32 out[3]) {
    switch (move) {
        case MOVE_BTHROW: out[0] = -1.35f * f * w; out[1] = 0.15f * h * w; break;
        case MOVE_UTHROW: out[0] = -0.35f * f * w; out[1] = 0.6f * h * w; break;
        case MOVE_DTHROW: out[0] = 0.15f * f * w; out[1] = -0.35f * h * w; break;
        // Every other move, not just a forward throw, takes this offset.
        default: out[0] = 0.5f * f * w; out[1] = 0.1f * h * w; break;
    }
    out[2] = 0.0f;
}
