// Fighter posing: the knobs of each action state, the body they shape, the
// strike and sword paths of attacks, and the placement of every other part on
// the body. Local offsets are (forward, up, depth) with forward along the
// fighter's facing; they are multiplied by the facing, turned by the body
// rotation and added to the body centre.
#include "src/vovurov/view/pose.h"

#include <math.h>

#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/sim_view.h"

namespace {

const f32 PI = 3.14159265358979f;
const f32 TAU = 6.28318530717959f;
// One world unit is ten simulation units of 16.16.
const f32 FX_WORLD = 1.0f / 655360.0f;
// The blade's direction at rest (forward, up, depth).
const vec3 BLADE_REST = {-0.606304f, -0.7638153f, 0.2213182f};

f32 clamp01(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
f32 clampf(f32 x, f32 lo, f32 hi) { return x < lo ? lo : (x > hi ? hi : x); }
f32 fall(f32 x) { return (1.0f - x) * (1.0f - x) * (1.0f - x); }
f32 lerpf(f32 a, f32 b, f32 t) { return a + (b - a) * t; }

// clamp01(n / d), where a zero or negative divisor counts as an infinite
// ratio: 1 for n >= 0, else 0 (no NaN from 0 / 0).
f32 ratio01(f32 n, f32 d) {
    if (d > 0.0f) return clamp01(n / d);
    return n >= 0.0f ? 1.0f : 0.0f;
}

// Fixed-point ratio a / b of two 16.16 values as a float, 0 when b is 0.
f32 fx_ratio(i32 a, i32 b) { return b != 0 ? (f32)a / (f32)b : 0.0f; }

vec3 v3(f32 x, f32 y, f32 z) { return vec3{x, y, z}; }
vec3 vadd(vec3 a, vec3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
vec3 vsub(vec3 a, vec3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
vec3 vscale(vec3 a, f32 s) { return v3(a.x * s, a.y * s, a.z * s); }
vec3 vlerp(vec3 a, vec3 b, f32 t) { return vadd(a, vscale(vsub(b, a), t)); }
f32 vlen(vec3 a) { return sqrtf(a.x * a.x + a.y * a.y + a.z * a.z); }

EcsQuat quat_identity() { return EcsQuat{0.0f, 0.0f, 0.0f, 1.0f}; }

EcsQuat qmul(EcsQuat a, EcsQuat b) {
    return EcsQuat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                   a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

vec3 qrot(EcsQuat q, vec3 v) {
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    vec3 u = v3(q.x, q.y, q.z);
    vec3 t = v3(2.0f * (u.y * v.z - u.z * v.y), 2.0f * (u.z * v.x - u.x * v.z), 2.0f * (u.x * v.y - u.y * v.x));
    return v3(v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
              v.z + q.w * t.z + (u.x * t.y - u.y * t.x));
}

EcsQuat qaxis_x(f32 a) { return EcsQuat{sinf(0.5f * a), 0.0f, 0.0f, cosf(0.5f * a)}; }

// The rotation turning +Y onto d along the shortest arc.
EcsQuat q_up_onto(vec3 d) {
    const f32 up[3] = {0.0f, 1.0f, 0.0f};
    const f32 to[3] = {d.x, d.y, d.z};
    f32 q[4];
    sim_quat_between(q, up, to);
    return EcsQuat{q[0], q[1], q[2], q[3]};
}

// A hit box centre (x, y) in world units, forward and up from the feet.
vec3 hitbox_centre(const MoveHitbox& hb, f32 depth) { return v3((f32)hb.x * FX_WORLD, (f32)hb.y * FX_WORLD, depth); }

// Distance in frames from t to a hit box's window (0 inside it).
f32 window_distance(const MoveHitbox& hb, f32 t) { return fmaxf(fmaxf((f32)hb.start - t, 0.0f), t - (f32)hb.end); }

struct StrikePath {
    vec3 point;  // local (forward, up, depth) from the fighter's position
    f32 progress;
    f32 swing;
    b32 active;
};

struct SwordPath {
    vec3 hand;  // local (forward, up, depth) from the fighter's position
    vec3 tip;
    f32 progress;
    b32 active;
};

// Everything one call works out before placing a part.
struct Pose {
    const VovurovSimState* f;
    const VovurovSimState* partner;
    const VovurovPhysics* ph;
    i32 row;  // table row of the character (0-6)
    i32 action;
    i32 move_index;  // -1 without a move
    const VovurovMove* move;
    i32 hit_count;
    const SpecialMoveRow* hit;  // only in a special with a move
    const VovurovAttackStyle* style;
    b32 sword;
    b32 attack_pose;
    b32 swing_table;  // the sword character's swing keys drive the blade
    f32 c;            // pose clock
    u32 frame;
    f32 fr, f1;  // action frame, and + 1
    f32 facing;
    f32 H, R, D;
    f32 speed_ratio;
    f32 breath;
    f32 s_first, e_last;  // earliest start and latest end of the move's hit boxes
    StrikePath strike;
    SwordPath blade;
    f32 progress, swing;
    b32 active;
    b32 charging;     // the charge counter runs at the move's charge frame
    b32 charge_hold;  // a ground or air attack held at its charge frame (a strong charge)
    VovurovPoseKnobs k;
    // body
    b32 pulsing;
    f32 pulse;  // p
    f32 g;
    f32 h, r;
    f32 roll, turn;
    EcsQuat q;
    f32 hip;
    f32 depth;
    f32 sx, sy;  // every shake, world units
    vec3 centre;
    b32 hanging;
    b32 hidden;
};

b32 is_special(i32 action) { return action == ACTION_SPECIAL || action == ACTION_SPECIAL_AIR; }
b32 is_attack(i32 action) { return action == ACTION_ATTACK || action == ACTION_ATTACK_AIR; }

f32 first_start(const Pose* P) { return P->hit_count > 0 ? (f32)P->move->hitboxes[0].start : 0.0f; }
f32 last_end(const Pose* P) { return P->hit_count > 0 ? (f32)P->move->hitboxes[P->hit_count - 1].end : 0.0f; }
f32 move_length(const Pose* P) { return P->move ? (f32)P->move->total : 0.0f; }

b32 any_active(const Pose* P, f32 t) { return P->hit_count > 0 && vovurov_move_live(P->move, t); }

// ---------------------------------------------------------------------------
// Strike path: where the striking hand or foot of a character without the
// sword travels.

StrikePath strike_path(const Pose* P, f32 t) {
    const f32 R = P->R, H = P->H;
    vec3 p0, p1;
    switch (P->style->kind) {
        case 1: p0 = v3(-0.9f * R, 0.42f * H, -0.2f); p1 = v3(0.4f * R, 0.5f * H, 0.2f); break;
        case 3:
        case 5: p0 = v3(0.3f * R, 0.04f * H, 0.15f); p1 = v3(0.15f * R, 0.32f * H, 0.15f); break;
        case 4: p0 = v3(-0.2f * R, 0.04f * H, -0.15f); p1 = v3(-0.05f * R, 0.32f * H, -0.15f); break;
        case 6: p0 = v3(0.0f, 0.5f * H, 0.0f); p1 = v3(-0.4f * R, 0.5f * H, 0.0f); break;
        default: p0 = v3(1.1f * R, 0.45f * H, 0.24f); p1 = v3(-0.7f * R, 0.55f * H, 0.3f); break;
    }
    StrikePath out = {};
    if (P->hit_count == 0) {
        f32 w = ease_out_cubic(clamp01(t / 8.0f));
        out.point = vlerp(p0, v3(1.9f * R, 0.55f * H, 0.24f), w);
        out.progress = 1.0f;
        out.swing = 1.0f;
        return out;
    }
    const f32 s = P->s_first, e = P->e_last;
    // The reference box: nearest window in time; on a tie the one farther
    // from the middle of the body.
    i32 ref = 0;
    f32 best_d = 0.0f, best_far = 0.0f;
    for (i32 i = 0; i < P->hit_count; i++) {
        const MoveHitbox& hb = P->move->hitboxes[i];
        f32 d = window_distance(hb, t);
        vec3 ctr = hitbox_centre(hb, 0.0f);
        f32 far = ctr.x * ctr.x + (ctr.y - 0.5f * H) * (ctr.y - 0.5f * H);
        if (i == 0 || d < best_d || (d == best_d && far > best_far)) {
            ref = i;
            best_d = d;
            best_far = far;
        }
    }
    vec3 hb = hitbox_centre(P->move->hitboxes[ref], 0.24f);
    out.active = any_active(P, t);
    if (t < s - 1.0f) {
        out.point = vlerp(p0, p1, ease_out_cubic(clamp01(t / fmaxf(s - 1.0f, 1.0f))));
        out.swing = 0.0f;
    } else if (t < s) {
        f32 a = t - (s - 1.0f);
        out.point = vlerp(p1, hb, a);
        out.swing = a;
    } else if (t <= e) {
        out.point = hb;
        out.swing = 1.0f;
    } else {
        f32 u = clamp01((t - e) / fmaxf(move_length(P) - e, 1.0f));
        out.swing = 1.0f - ease_in_out_cubic(u);
        out.point = vlerp(p0, hb, out.swing);
    }
    out.progress = clamp01((t - s) / fmaxf(e - s, 1.0f));
    return out;
}

// ---------------------------------------------------------------------------
// Sword path: the blade of the sword character, from its swing keys or from
// the move's hit boxes.

f32 swing_ease(u32 easing, f32 u) {
    switch (easing) {
        case 0: return ease_in_out_cubic(u);
        case 1: return 1.0f - (1.0f - u) * (1.0f - u) * (1.0f - u) * (1.0f - u);
        default: return u;
    }
}

// A hand coordinate of the swing: simulation units to the nearest 16.16
// step, then world units.
f32 swing_coord(f32 v) { return (f32)(i32)lroundf(v * 65536.0f) * FX_WORLD; }

SwordPath sword_arc(const Pose* P, const VovurovSwing* sw, f32 t) {
    const u32 n = sw->key_count;
    u32 k = 0, k1 = 0;
    f32 u = 0.0f, rest = 1.0f;  // rest: weight of the rest direction
    u32 j = 1;
    while (j < n && sw->keys[j].time < t) j++;
    if (j >= n) {
        k = k1 = n - 1;  // beyond the last key: the last key alone
    } else {
        while (j + 1 < n && sw->keys[j + 1].time == sw->keys[j].time) j++;  // a zero-length segment takes the later key
        k = j - 1;
        k1 = j;
        f32 t0 = sw->keys[k].time, t1 = sw->keys[k1].time;
        f32 raw = t >= t1 || t1 <= t0 ? 1.0f : (t - t0) / (t1 - t0);
        u = swing_ease(sw->keys[k1].easing, clamp01(raw));
        b32 first = k == 0, last = k1 == n - 1;
        if (first && last) rest = fmaxf(1.0f - u, u);
        else if (first) rest = 1.0f - u;
        else if (last) rest = u;
        else rest = 0.0f;
    }
    const VovurovSwingKey& a = sw->keys[k];
    const VovurovSwingKey& b = sw->keys[k1];
    f32 hx = swing_coord(lerpf(a.x, b.x, u));
    f32 hy = swing_coord(lerpf(a.y, b.y, u));
    f32 ang = lerpf(a.angle, b.angle, u) * (PI / 180.0f);
    f32 tw0 = k != 0 ? sw->twist : 0.0f;
    f32 tw1 = k1 != n - 1 && k1 != k ? sw->twist : 0.0f;
    f32 tw = lerpf(tw0, tw1, u) * (PI / 180.0f);
    vec3 d = v3(cosf(ang), sinf(ang) * cosf(tw), sinf(ang) * sinf(tw));
    d = vlerp(d, BLADE_REST, rest);
    f32 len = vlen(d);
    d = len > 1e-6f ? vscale(d, 1.2f / len) : vscale(BLADE_REST, 1.2f);
    SwordPath out = {};
    out.hand = v3(hx, hy, 0.24f);
    out.tip = vadd(out.hand, d);
    out.progress = clamp01((t - first_start(P)) / fmaxf(last_end(P) - first_start(P), 1.0f));
    out.active = any_active(P, t);
    return out;
}

vec3 rotate_plane(vec3 v, f32 a) {
    f32 c = cosf(a), s = sinf(a);
    return v3(v.x * c - v.y * s, v.x * s + v.y * c, v.z);
}

SwordPath sword_path(const Pose* P, f32 t) {
    SwordPath out = {};
    if (P->swing_table) return sword_arc(P, vovurov_sword_swing(P->move_index), t);
    const f32 H = P->H, R = P->R;
    const i32 mi = P->move_index;
    if (P->hit_count == 0) {
        // Nothing to follow: the blade stands in front of the fighter.
        out.hand = v3(0.55f * R, 0.45f * H, 0.24f);
        out.tip = vadd(out.hand, vscale(v3(0.5f, 0.8660254f, 0.0f), 1.2f));
        return out;
    }
    const MoveHitbox* boxes = P->move->hitboxes;
    // Between two hit boxes: blend the blades at the end of the last window
    // and the start of the next.
    b32 held = 0;
    f32 b = -1.0f, nx = 0.0f;
    b32 has_next = 0;
    for (i32 i = 0; i < P->hit_count; i++) {
        f32 st = (f32)boxes[i].start, en = (f32)boxes[i].end;
        if (st <= t && t <= en) held = 1;
        if (en < t && en > b) b = en;
        if (st > t && (!has_next || st < nx)) {
            nx = st;
            has_next = 1;
        }
    }
    if (!held && b >= 1.0f && has_next && nx <= move_length(P)) {
        SwordPath A = sword_path(P, b), B = sword_path(P, nx);
        f32 g = ease_in_out_cubic(clamp01((t - b) / (nx - b)));
        out.hand = vlerp(A.hand, B.hand, g);
        f32 a1 = atan2f(A.tip.y - A.hand.y, A.tip.x - A.hand.x);
        f32 a2 = atan2f(B.tip.y - B.hand.y, B.tip.x - B.hand.x);
        f32 diff = a2 - a1;
        if (!(fabsf(diff) <= 1e6f)) diff = 0.0f;
        diff = remainderf(diff, TAU);
        f32 l1 = hypotf(A.tip.x - A.hand.x, A.tip.y - A.hand.y), l2 = hypotf(B.tip.x - B.hand.x, B.tip.y - B.hand.y);
        f32 ang = a1 + g * diff, len = lerpf(l1, l2, g);
        out.tip = v3(out.hand.x + len * cosf(ang), out.hand.y + len * sinf(ang), out.hand.z);
        out.progress = g;
        out.active = 0;
        return out;
    }
    // The reference box: nearest in time; on a tie the one farther from the
    // fighter's origin.
    i32 ref = 0;
    f32 best_d = 0.0f, best_far = 0.0f;
    for (i32 i = 0; i < P->hit_count; i++) {
        f32 d = window_distance(boxes[i], t);
        vec3 ctr = hitbox_centre(boxes[i], 0.0f);
        f32 far = ctr.x * ctr.x + ctr.y * ctr.y;
        if (i == 0 || d < best_d || (d == best_d && far > best_far)) {
            ref = i;
            best_d = d;
            best_far = far;
        }
    }
    const MoveHitbox& rb = boxes[ref];
    i32 partner = 0;
    for (i32 i = 0; i < P->hit_count; i++) {
        if (i != ref && boxes[i].start == rb.start && boxes[i].end == rb.end) partner = i;
    }
    const b32 distinct = partner != ref;
    vec3 rc = hitbox_centre(rb, 0.24f), pc = hitbox_centre(boxes[partner], 0.24f);
    f32 u = 1.0f, v = 0.0f;
    if (mi == 23) {
        u = 0.9219821f;
        v = -0.38723248f;
    } else if (mi != 22 && distinct) {
        f32 dx = rc.x - pc.x, dy = rc.y - pc.y, l = hypotf(dx, dy);
        if (l > 1e-6f) {
            u = dx / l;
            v = dy / l;
        }
    }
    if (mi == 25 && t > P->e_last) {
        out.hand = v3(0.15f * H, 0.82f * H, 0.24f);
        out.tip = v3(0.2f * H, 1.5f * H, 0.24f);
        return out;
    }
    vec3 hilt = mi == 23 ? vsub(rc, v3(0.75f * H * u, 0.75f * H * v, 0.0f))
                         : vsub(pc, v3((distinct ? 0.2f : 0.65f) * H * u, (distinct ? 0.2f : 0.65f) * H * v, 0.0f));
    const f32 st = (f32)rb.start, en = (f32)rb.end;
    const f32 B = clamp01((t - st) / fmaxf(en - st, 1.0f));
    const f32 radius = (f32)rb.radius * FX_WORLD * (mi == 23 ? 0.15f : 0.65f);
    vec3 tip;
    if (mi == 0 || mi == 3 || mi == 20) {
        f32 S = radius * (2.0f * B - 1.0f);
        tip = v3(rc.x + S * u, rc.y + S * v, 0.24f);
    } else {
        f32 S = (mi == 21 || mi == 25) ? radius * (2.0f * B - 1.0f) : radius * (1.0f - 2.0f * B);
        tip = v3(rc.x - S * v, rc.y + S * u, 0.24f);
    }
    if (t < st || t > en) {
        const b32 after = t > en;
        const f32 G = after ? clamp01((t - en) / fmaxf(move_length(P) - en, 1.0f))
                            : clamp01((st - t) / fmaxf(st - 1.0f, 1.0f));
        const f32 w = after ? -1.4f : 1.7f;
        const f32 sigma = (mi == 21 || mi == 25) ? -1.0f : (mi == 20 ? 0.08f : 1.0f);
        vec3 blade = rotate_plane(vsub(tip, hilt), w * sigma * ease_out_cubic(G));
        hilt = vlerp(hilt, v3(1.4f * R, 0.42f * H, hilt.z), 0.65f * G);
        if (mi == 20) hilt = vsub(hilt, v3(0.45f * H * G * u, 0.45f * H * G * v, 0.0f));
        tip = vadd(hilt, blade);
    }
    out.hand = v3(hilt.x, hilt.y, 0.24f);
    out.tip = v3(tip.x, tip.y, 0.24f);
    out.progress = B;
    out.active = st <= t && t <= en;
    return out;
}

// ---------------------------------------------------------------------------
// Knobs

void apply_style(const Pose* P, const VovurovAttackStyle* st, f32 k, VovurovPoseKnobs* K) {
    if (st->squash != 0.0f) K->squash += (st->squash - K->squash) * k;
    if (st->lean != 0.0f) K->lean += (st->lean - K->lean) * k;
    if ((st->spin_turns != 0.0f || st->twist_turns != 0.0f) && P->hit_count > 0) {
        const f32 s = P->s_first, e = P->e_last;
        f32 u = ease_in_out_cubic(clamp01((P->f1 - (s - 4.0f)) / fmaxf(e + 2.0f - (s - 4.0f), 1.0f)));
        K->spin += TAU * st->spin_turns * u;
        K->yaw += TAU * st->twist_turns * u;
    }
}

void set_widths(VovurovPoseKnobs* K, f32 w) { K->head_width = K->width = w; }

// The sword out of its rest grip at an angle, untilted.
void hold_sword(VovurovPoseKnobs* K, f32 angle) {
    K->sword_angle = angle;
    K->sword_tilt = 0.0f;
    K->rest_grip = 0.0f;
}

void attack_knobs(Pose* P) {
    VovurovPoseKnobs* K = &P->k;
    const f32 f = P->fr, f1 = P->f1;
    const i32 mi = P->move_index;
    K->motion = P->active ? 1.0f : 0.45f;
    K->sword_tilt = 0.0f;
    K->sword_angle = -0.4f;
    K->hand_lift = 0.1f;
    if (P->sword) {
        K->lean = 0.24f - 0.58f * P->progress;
        switch (mi) {
            case 3: K->squash = 0.55f; K->lean = -0.35f; break;
            case 4: K->squash = 0.76f; K->lean = -0.5f; break;
            case 5: set_widths(K, 1.12f); K->squash = 0.94f; K->lean *= 1.5f; break;
            case 7: K->squash = 0.58f; K->lean = P->blade.tip.x > 0.0f ? -0.28f : 0.28f; break;
            case 8: K->yaw = TAU * ease_in_out_cubic(clamp01(f / 24.0f)); K->squash = 0.94f; break;
            case 9: K->squash = 0.94f; break;
            case 10: K->yaw = PI * sinf(PI * f1 / fmaxf(move_length(P), 1.0f)); K->squash = 0.94f; break;
            case 12: K->sweep = 1.0f; K->squash = 1.08f; K->lean = 0.32f; break;
            case 2:
            case 6:
            case 11: K->squash = 1.1f; K->lean *= -0.4f; break;
            default: K->squash = 0.94f; break;
        }
    } else {
        K->squash = 0.96f;
        K->lean = 0.12f - 0.27f * P->swing;
        apply_style(P, P->style, P->swing, K);
    }
    if (P->charge_hold) {
        set_widths(K, 1.12f);
        K->hand_lift = 0.1f;
        K->sword_tilt = 0.0f;
        K->sword_angle = -0.4f;
        K->squash = 0.82f;
        K->lean = 0.3f + 0.035f * sinf(2.7f * P->c);
    }
    K->rest_grip = 0.0f;
}

b32 has_hit_data(const SpecialMoveRow* hit) { return hit->kind != 0 || hit->start != 0 || hit->end != 0; }

void special_knobs(Pose* P) {
    VovurovPoseKnobs* K = &P->k;
    const f32 f1 = P->f1, c = P->c;
    const i32 mi = P->move_index;
    K->lean = 0.24f - 0.64f * P->progress;
    K->motion = P->active ? 1.0f : 0.4f;
    if (P->sword || !has_hit_data(P->hit)) {
        switch (mi) {
            case 20:
                if (P->active) {
                    K->squash = 0.86f;
                    K->lean = -0.42f;
                } else {
                    K->squash = 0.94f;
                    K->lean = 0.15f;
                }
                if (P->charging) {
                    set_widths(K, 1.1f);
                    K->lean += 0.03f * sinf(0.9f * c);
                }
                break;
            case 21: K->squash = 1.05f; K->lean *= -0.45f; break;
            case 22: K->yaw = -0.55f * sinf(PI * f1 / fmaxf(move_length(P), 1.0f)); K->squash = 0.9f; break;
            case 23: K->squash = 0.8f; K->lean *= 1.3f; break;
            case 24: set_widths(K, 1.15f); K->squash = 0.72f; K->lean *= 1.8f; break;
            case 25:
                K->spin = -TAU * ease_out_cubic(clamp01((f1 - first_start(P)) / fmaxf(last_end(P), 1.0f)));
                set_widths(K, 0.87f);
                K->sweep = 1.0f;
                K->hand_lift = 0.5f;
                K->squash = 1.12f;
                K->lean = 0.0f;
                break;
            case 26:
                K->hand_lift = 0.26f;
                hold_sword(K, -0.12f);
                K->motion = 0.0f;
                K->squash = 0.85f;
                K->lean = 0.12f;
                break;
            case 27:
                K->sweep = 0.0f;
                K->sword_angle = 2.44f;
                K->sword_tilt = 0.35f;
                K->head_width = 1.0f;
                K->hand_lift = 0.0f;
                K->squash = 0.76f;
                K->lean = P->active ? -0.6f : 0.15f;
                break;
            default: K->squash = 0.9f; break;
        }
    } else {
        const f32 st = (f32)P->hit->start, en = (f32)P->hit->end;
        const b32 inside = st <= f1 && f1 <= en;
        K->squash = 0.92f;
        K->lean = 0.2f - 0.5f * P->progress;
        K->hand_lift = 0.12f;
        switch (P->hit->kind) {
            case 3:
                set_widths(K, 0.87f);
                K->squash = 1.12f;
                K->sweep = 1.0f;
                K->hand_lift = 0.5f;
                K->lean = 0.0f;
                if (inside) K->spin = -TAU * ease_out_cubic(clamp01((f1 - st) / fmaxf(en - st, 1.0f)));
                break;
            case 4:
                if (en >= st) {
                    K->squash = 0.85f;
                    K->hand_lift = 0.26f;
                    K->motion = 0.0f;
                    K->lean = 0.12f;
                }
                break;
            case 6:
                if (inside) {
                    K->squash = 0.86f;
                    K->lean = -0.6f;
                    set_widths(K, 1.1f);
                    K->hand_lift = 0.0f;
                    K->motion = 1.0f;
                }
                break;
            case 7:
            case 9:
                if (f1 >= st) K->sweep = 1.0f;
                if (inside) {
                    K->squash = 1.15f;
                    set_widths(K, 0.82f);
                    K->hand_lift = 0.45f;
                    K->motion = 1.0f;
                    K->lean = P->facing * atan2f(-(f32)P->f->dir_x, (f32)P->f->dir_y);
                } else if (f1 > en) {
                    K->squash = 0.88f;
                    K->hand_lift = 0.48f;
                    K->lean = 0.2f;
                } else {
                    K->squash = 0.82f;
                    set_widths(K, 1.1f);
                    K->lean = 0.0f;
                    K->shake_x += 0.1f * P->R * sinf(2.3f * c);
                }
                break;
            case 8:
                K->hand_lift = 0.3f;
                K->squash = 0.8f;
                set_widths(K, 1.12f);
                K->lean = 0.0f;
                break;
            case 10:
                set_widths(K, 1.08f);
                K->hand_lift = 0.0f;
                if (f1 >= st) K->spin = -0.55f * (f1 - st);
                else if (P->f->charge > 0) K->spin = -(0.125f + (f32)P->f->charge / 240.0f) * c;
                break;
            default: break;
        }
        apply_style(P, P->style, P->swing, K);
    }
    if (P->row == 5 && mi == 26 && P->fr > 3.0f) {
        K->hand_lift = -0.1f;
        K->motion = 0.0f;
        set_widths(K, 1.2f);
        K->squash = 0.72f;
    } else if (P->row == 5 && mi == 25) {
        K->squash = 1.0f + 0.06f * sinf(0.3f * f1);
        K->lean = 0.08f * sinf(0.15f * f1);
        K->hand_lift = 0.3f;
    } else if (P->row == 3 && mi == 20 && f1 < first_start(P)) {
        f32 t = ratio01(f1, first_start(P));
        K->yaw = -0.9f * t * t * t;
        K->squash = 0.9f;
        K->lean = 0.35f * t * t * t;
    }
    K->rest_grip = 0.0f;
}

// CATCH_CUT's pose, also REBOUND's over its own length.
void cut_knobs(Pose* P, f32 length) {
    VovurovPoseKnobs* K = &P->k;
    f32 k = fall(ratio01(P->fr, length));
    hold_sword(K, 0.85f * k);
    K->motion = k;
    K->hand_lift = 0.45f * k;
    K->squash = 1.0f - 0.18f * k;
    K->lean = 0.65f * k;
}

void roll_knobs(VovurovPoseKnobs* K, f32 spin) {
    K->spin = spin;
    set_widths(K, 1.1f);
    K->motion = 1.0f;
    K->hand_lift = 0.2f;
    K->squash = 0.62f;
}

void guard_knobs(VovurovPoseKnobs* K) {
    hold_sword(K, 0.2f);
    set_widths(K, 1.08f);
    K->squash = 0.78f;
    K->lean = 0.18f;
    K->hand_lift = 0.32f;
}

void catch_wait_knobs(VovurovPoseKnobs* K) {
    hold_sword(K, 0.25f);
    K->motion = 0.0f;
    K->squash = 0.93f;
    K->lean = -0.12f;
}

void action_knobs(Pose* P) {
    VovurovPoseKnobs* K = &P->k;
    const VovurovSimState* fs = P->f;
    const VovurovPhysics* ph = P->ph;
    const f32 f = P->fr, f1 = P->f1, c = P->c, s = P->speed_ratio;
    const b32 has_move = P->move != nullptr;
    const f32 curve = has_move ? sim_move_curve_of(P->move, f1) : 0.0f;
    switch (P->action) {
        case ACTION_WAIT:
            K->squash = 1.0f + 0.015f * sinf(0.075f * c);
            K->sword_angle = 2.44f + 0.04f * sinf(0.075f * c + 0.6f);
            K->motion = 0.0f;
            break;
        case ACTION_WALK:
            K->squash = 1.0f + 0.035f * sinf((0.3f * s + 0.15f) * f);
            K->lean = -0.12f * s;
            break;
        case ACTION_TURN: K->yaw = (1.0f - clamp01(f / 11.0f)) * PI; break;
        case ACTION_DASH:
            K->sword_angle = 2.3f;
            K->sword_tilt = 0.0f;
            set_widths(K, 0.92f);
            K->squash = 1.08f;
            K->lean = -0.42f;
            break;
        case ACTION_RUN:
            K->squash = 1.02f + 0.055f * sinf((0.18f * s + 0.3f) * f);
            K->sword_angle = 2.3f;
            K->sword_tilt = 0.0f;
            K->lean = -0.3f;
            break;
        case ACTION_RUN_BRAKE:
        case ACTION_RUN_TURN:
            hold_sword(K, -0.3f);
            K->squash = 0.85f;
            K->lean = 0.38f * fx_ratio(fs->vx, ph->run_max) * P->facing;
            break;
        case ACTION_SQUAT:
            set_widths(K, 1.12f);
            K->squash = 1.0f - 0.35f * clamp01(f / 6.0f);
            K->lean = -0.12f;
            break;
        case ACTION_SQUAT_WAIT:
            set_widths(K, 1.12f);
            K->squash = 0.65f;
            K->lean = -0.12f;
            break;
        case ACTION_SQUAT_RV: K->squash = 0.65f + 0.35f * clamp01(f / 6.0f); break;
        case ACTION_KNEE_BEND:
            set_widths(K, 1.15f);
            K->squash = 0.62f + 0.06f * ratio01(f, (f32)ph->jumpsquat);
            K->lean = -0.16f;
            break;
        case ACTION_JUMP:
            K->hand_lift = 0.1f;
            set_widths(K, 0.9f);
            K->squash = 1.0f + 0.2f * clamp01(1.0f - f / 12.0f);
            K->lean = -0.1f * s;
            break;
        case ACTION_JUMP_AERIAL:
            K->spin = -TAU * clamp01(0.05f * f);
            K->sweep = 0.35f;
            K->hand_lift = 0.12f;
            K->squash = 0.9f;
            break;
        case ACTION_FALL:
            K->sweep = clamp01(fx_ratio(-fs->vy, ph->max_fall));
            if (fs->fastfall) {
                set_widths(K, 0.86f);
                K->squash = 1.16f;
                K->lean = -0.08f;
            } else {
                set_widths(K, 1.04f);
                K->squash = 0.9f;
                K->lean = 0.12f;
            }
            break;
        case ACTION_FALL_SPECIAL:
            K->hand_lift = 0.48f;
            K->sweep = 1.0f;
            hold_sword(K, 0.15f);
            K->squash = 0.88f;
            K->lean = 0.2f;
            break;
        case ACTION_LANDING:
            set_widths(K, 1.1f);
            K->squash = 0.65f + 0.35f * clamp01(f / fmaxf((f32)fs->lag, 1.0f));
            break;
        case ACTION_LANDING_SPECIAL:
            hold_sword(K, -1.3f);
            set_widths(K, 1.12f);
            K->squash = 0.62f;
            K->lean = 0.33f * clampf(fx_ratio(fs->vx, ph->run_max) * P->facing, -1.0f, 1.0f);
            break;
        case ACTION_ESCAPE_AIR:
            K->spin = -clamp01(f / 12.0f);
            K->sweep = 0.8f;
            K->hand_lift = 0.14f;
            K->squash = 0.83f;
            K->lean = (f32)fs->vy * FX_WORLD - 0.35f * fx_ratio(fs->vx, ph->run_max) * P->facing;
            break;
        case ACTION_PASS:
            set_widths(K, 0.86f);
            K->sweep = 0.65f;
            K->squash = 1.18f;
            break;
        case ACTION_GUARD_ON: {
            guard_knobs(K);
            f32 k = ease_out_cubic(clamp01(f1 / 8.0f));
            K->hand_lift = 0.32f * k;
            K->squash = 1.0f - 0.22f * k;
            K->lean = 0.18f * k;
            break;
        }
        case ACTION_GUARD: guard_knobs(K); break;
        case ACTION_GUARD_SET_OFF:
            guard_knobs(K);
            K->shake_x += 0.14f * P->R * sinf(2.5f * f);
            break;
        case ACTION_GUARD_OFF: {
            f32 b = clamp01(f / 15.0f);
            K->hand_lift = 0.2f * (1.0f - b);
            K->squash = 0.78f + 0.22f * b;
            break;
        }
        case ACTION_GUARD_BREAK:
            K->hand_lift = 0.42f;
            set_widths(K, 0.83f);
            K->sweep = 1.0f;
            K->squash = 1.16f;
            K->lean = -0.3f;
            break;
        case ACTION_DIZZY:
            K->lean = 0.22f * sinf(0.15f * f);
            K->hand_lift = -0.1f;
            K->squash = 0.83f;
            break;
        case ACTION_ESCAPE:
            set_widths(K, 0.7f);
            K->squash = 0.7f;
            K->yaw = 0.7f;
            K->hand_lift = 0.2f;
            break;
        case ACTION_ESCAPE_F: roll_knobs(K, -TAU * ratio01(f, (f32)ph->roll_frames)); break;
        case ACTION_ESCAPE_B: roll_knobs(K, TAU * ratio01(f, (f32)ph->roll_frames)); break;
        case ACTION_CLIFF_CATCH:
        case ACTION_CLIFF_WAIT:
            K->hand_lift = 0.05f;
            K->sweep = 0.5f;
            K->rest_grip = 0.0f;
            K->squash = 0.95f;
            K->lean = 0.04f * sinf(0.08f * f) - 0.08f;
            break;
        case ACTION_CLIFF_CLIMB:
            K->squash = 0.7f + 0.3f * clamp01(f / 34.0f);
            K->lean = -0.3f * sinf(0.0924f * f);
            K->hand_lift = 0.25f;
            break;
        case ACTION_CLIFF_ESCAPE: roll_knobs(K, -TAU * clamp01(f / 49.0f)); break;
        case ACTION_CLIFF_JUMP:
            set_widths(K, 0.88f);
            K->hand_lift = 0.38f;
            K->sweep = 1.0f;
            K->squash = 1.14f;
            K->lean = -0.2f;
            break;
        case ACTION_ATTACK:
        case ACTION_ATTACK_AIR:
            if (P->attack_pose) attack_knobs(P);
            break;
        case ACTION_DAMAGE:
            K->hand_lift = 0.28f;
            K->motion = 0.8f;
            hold_sword(K, 0.4f);
            K->squash = 0.84f;
            K->lean = 0.5f;
            break;
        case ACTION_DAMAGE_FLY:
        case ACTION_DAMAGE_FALL: {
            f32 q = P->action == ACTION_DAMAGE_FLY
                        ? 0.12f + 0.045f * fminf(fabsf((f32)fs->kb_vx) / 65536.0f, 8.0f)
                        : 0.09f;
            f32 r = (f32)fs->kb_vx * P->facing >= 0.0f ? -q : q;
            K->spin = f * r;
            K->hand_lift = 0.25f + 0.18f * sinf(0.55f * f);
            K->motion = 1.0f;
            K->sweep = 0.7f;
            hold_sword(K, 0.5f * sinf(0.4f * f));
            K->squash = 0.86f;
            break;
        }
        case ACTION_DOWN_BOUND:
        case ACTION_DOWN_WAIT:
            K->spin = 0.5f * PI;
            K->squash = 0.8f;
            K->hand_lift = 0.1f;
            K->motion = 0.0f;
            if (P->action == ACTION_DOWN_BOUND)
                K->shake_y += 0.12f * P->H * fabsf(sinf(0.3f * f)) * (1.0f - clamp01(f / 26.0f));
            break;
        case ACTION_DOWN_STAND:
            K->spin = 0.5f * PI * fall(clamp01(f / 30.0f));
            K->squash = 0.88f;
            break;
        case ACTION_PASSIVE:
            set_widths(K, 1.1f);
            K->hand_lift = 0.18f;
            K->squash = 0.55f + 0.45f * ease_out_cubic(clamp01(f / 13.0f));
            break;
        case ACTION_PASSIVE_ROLL: roll_knobs(K, TAU * clamp01(f / 40.0f)); break;
        case ACTION_CATCH:
            if (has_move) {
                K->motion = 0.5f;
                hold_sword(K, 0.35f);
                K->squash = 1.0f - 0.15f * curve;
                K->lean = -0.32f * curve;
            }
            break;
        case ACTION_CATCH_WAIT: catch_wait_knobs(K); break;
        case ACTION_CATCH_ATTACK:
            catch_wait_knobs(K);
            if (has_move) {
                K->hand_lift = 0.25f * curve;
                K->sword_angle = -1.5f * curve;
                K->squash = 0.93f - 0.12f * curve;
                K->lean = -0.12f - 0.32f * curve;
            }
            break;
        case ACTION_THROW:
            if (has_move) {
                const f32 k = curve;
                K->hand_lift = 0.35f * k;
                K->motion = k;
                K->squash = 0.85f + 0.2f * k;
                hold_sword(K, 0.3f);
                switch (P->move_index) {
                    case MOVE_BTHROW: K->yaw = PI * k; K->lean = 0.65f * k - 0.2f; break;
                    case MOVE_UTHROW: K->sword_angle = -0.1f; K->lean = 0.12f; break;
                    case MOVE_DTHROW: K->squash = 0.9f - 0.35f * k; K->lean = -0.5f * k; break;
                    default: K->lean = 0.22f - 0.6f * k; break;
                }
            }
            break;
        case ACTION_CATCH_CUT:
        case ACTION_CAPTURE_CUT: cut_knobs(P, 20.0f); break;
        case ACTION_CAPTURE_WAIT:
            set_widths(K, 0.9f);
            K->lean = 0.18f + 0.1f * sinf(0.38f * f);
            K->hand_lift = 0.32f + 0.12f * sinf(0.51f * f);
            hold_sword(K, 0.4f);
            K->sweep = 0.4f;
            K->squash = 1.05f;
            K->lift = 0.07f * P->H;
            break;
        case ACTION_THROWN:
            K->hand_lift = 0.4f;
            K->motion = 1.0f;
            K->sweep = 0.8f;
            K->squash = 0.82f;
            if (P->partner && P->partner->move >= 0 && P->partner->move < SIM_MOVE_COUNT) {
                f32 k = sim_move_curve(P->partner, (f32)P->partner->action_frame + 1.0f);
                if (P->partner->move == MOVE_DTHROW) K->spin = k * 0.5f * PI;
                else if (P->partner->move == MOVE_BTHROW) K->spin = -1.8f * k;
                else K->spin = 1.8f * k;
            }
            break;
        case ACTION_SPECIAL:
        case ACTION_SPECIAL_AIR:
            if (has_move) special_knobs(P);
            break;
        case ACTION_REBOUND: cut_knobs(P, (f32)fs->lag); break;
        case ACTION_CLIFF_ATTACK:
            if (has_move) {
                K->motion = P->active ? 1.0f : 0.3f;
                K->hand_lift = 0.2f;
                f32 k = ease_out_cubic(clamp01(f1 / fmaxf(first_start(P) - 4.0f, 1.0f)));
                K->squash = 0.95f - 0.33f * k;
                K->lean = -0.4f * k;
            }
            break;
        case ACTION_DOWN_ATTACK:
            if (has_move) {
                const f32 a = first_start(P), e = last_end(P);
                K->hand_lift = 0.2f;
                K->motion = 0.8f;
                K->spin = 0.5f * PI * fall(ratio01(f1, a));
                K->yaw = TAU * clamp01((f1 - a) / fmaxf(e - a, 1.0f));
                set_widths(K, 1.1f);
                K->squash = 0.62f + 0.38f * clamp01((f1 - e) / fmaxf(move_length(P) - e, 1.0f));
                K->lean = 0.0f;
            }
            break;
        default: break;  // DEAD, REBIRTH and anything past the table keep the defaults
    }
}

// ---------------------------------------------------------------------------
// The pose of one call, up to the body.

void pose_begin(Pose* P, const VovurovSimState* f, const VovurovSimState* partner, const VovurovPhysics* ph,
                u32 pose_clock, u32 frame) {
    *P = Pose{};
    P->f = f;
    P->partner = partner;
    P->ph = ph;
    P->row = f->character >= 0 && f->character < SIM_CHARACTER_COUNT ? f->character : 0;
    P->action = f->action;
    P->c = (f32)pose_clock;
    P->frame = frame;
    P->fr = (f32)f->action_frame;
    P->f1 = P->fr + 1.0f;
    P->facing = f->facing < 0 ? -1.0f : 1.0f;
    P->H = (f32)ph->height * FX_WORLD;
    P->R = (f32)ph->radius * FX_WORLD;
    P->D = 2.0f * P->R;
    P->speed_ratio = clampf(fabsf(fx_ratio(f->vx, ph->run_max)), 0.0f, 1.5f);
    P->breath = sinf(0.19f * P->c);
    P->sword = vovurov_part_flag(P->row, VOVUROV_FLAG_SWORD);
    P->move_index = f->move >= 0 && f->move < SIM_MOVE_COUNT ? f->move : -1;
    P->style = vovurov_attack_style(f->character, P->move_index);
    if (P->move_index >= 0) {
        P->move = sim_move_get(P->row, P->move_index, f->move_air);
        P->hit_count = P->move->hitbox_count < 0 ? 0
                     : (P->move->hitbox_count > SIM_MOVE_MAX_HITBOXES ? SIM_MOVE_MAX_HITBOXES : P->move->hitbox_count);
        if (is_special(P->action)) P->hit = sim_hit_data(f);
        if (P->hit_count > 0) sim_move_active_span(P->row, P->move_index, f->move_air, &P->s_first, &P->e_last);
    }
    const i32 a = P->action;
    P->attack_pose = P->hit_count > 0 && (is_attack(a) || is_special(a) || a == ACTION_CLIFF_ATTACK ||
                                          a == ACTION_DOWN_ATTACK);
    P->swing_table = P->sword && is_attack(a) && P->move_index >= 0 && P->move_index < VOVUROV_SWING_MOVES;
    if (P->move) {
        if (P->sword) {
            P->blade = sword_path(P, P->f1);
            P->progress = P->blade.progress;
            P->active = P->blade.active;
            P->swing = 1.0f;
        } else {
            P->strike = strike_path(P, P->f1);
            P->progress = P->strike.progress;
            P->active = P->strike.active;
            P->swing = P->strike.swing;
        }
        P->charging = f->charge >= 1 && P->f1 + 1.0f == (f32)P->move->charge_frame;
    }
    P->charge_hold = P->charging && P->attack_pose && is_attack(a);

    VovurovPoseKnobs* K = &P->k;
    *K = VovurovPoseKnobs{};
    K->squash = K->width = K->head_width = 1.0f;
    K->motion = fminf(P->speed_ratio, 1.0f);
    K->sword_angle = 2.44f;
    K->sword_tilt = 0.35f;
    K->rest_grip = P->sword ? 1.0f : 0.0f;
    if (a >= 0 && a < ACTION_COUNT) action_knobs(P);
}

b32 hanging_hand(const Pose* P) {
    const i32 a = P->action;
    b32 on_ledge = a == ACTION_CLIFF_CATCH || a == ACTION_CLIFF_WAIT || (a == ACTION_CLIFF_CLIMB && P->fr < 17.0f);
    return on_ledge && (P->f->ledge == 0 || P->f->ledge == 1);
}

void pose_body(Pose* P) {
    const VovurovSimState* f = P->f;
    const VovurovPoseKnobs* K = &P->k;
    const i32 a = P->action;
    const f32 H = P->H, R = P->R, fr = P->fr, f1 = P->f1;
    P->pulsing = f->intangible > 0 || (a == ACTION_ESCAPE_AIR && f->action_frame >= 2 && f->action_frame <= 27);
    P->pulse = P->pulsing ? sinf(1.6f * P->c) : 0.0f;
    P->g = P->pulsing ? 1.06f + 0.06f * P->pulse : 1.0f;
    P->h = P->g * K->squash * H;
    P->r = P->g * K->width * P->D;
    P->roll = (K->spin + K->lean) * P->facing;
    P->turn = K->yaw - 0.6f * P->facing * cosf(K->yaw);
    const f32 sa = sinf(0.5f * P->roll), ca = cosf(0.5f * P->roll);
    const f32 sb = sinf(0.5f * P->turn), cb = cosf(0.5f * P->turn);
    P->q = EcsQuat{sb * sa, sb * ca, cb * sa, cb * ca};

    const f32 cliff_t = clamp01(f1 / fmaxf(first_start(P) - 4.0f, 1.0f));
    if (a == ACTION_CLIFF_CATCH || a == ACTION_CLIFF_WAIT) {
        P->hip = 0.25f * H;
    } else {
        // The body is the capsule primitive (a cylinder of radius 0.5 between y = -0.5 and 0.5 with
        // a half sphere on each end, so 2 tall) scaled by (r, h / 2, r): its caps are half ellipsoids
        // of half axes r / 2 and h / 4 on the ends of a core h / 2 long. Rolled, its lowest point lies
        // the cap's half extent plus half the core's drop below the centre.
        const f32 cr = cosf(P->roll), sr = sinf(P->roll);
        P->hip = sqrtf((P->h * cr / 4.0f) * (P->h * cr / 4.0f) + (P->r * sr / 2.0f) * (P->r * sr / 2.0f)) +
                 fabsf(cr) * P->h / 4.0f;
        if (a == ACTION_CLIFF_CLIMB) P->hip -= (1.0f - clamp01(fr / 17.0f)) * 0.25f * H;
        if (a == ACTION_CLIFF_ATTACK) P->hip -= (1.0f - cliff_t) * 0.25f * H;
    }

    const f32 L = 0.5f * R + 1.5f;
    switch (a) {
        case ACTION_ESCAPE: P->depth = -2.0f * R * sinf(PI * ratio01(fr, (f32)P->ph->spot_frames)); break;
        case ACTION_CLIFF_CATCH:
        case ACTION_CLIFF_WAIT: P->depth = L; break;
        case ACTION_CLIFF_CLIMB: P->depth = L * fall(clamp01(fr / 17.0f)); break;
        case ACTION_CLIFF_ESCAPE: P->depth = L * fall(clamp01(fr / 24.5f)); break;
        case ACTION_CLIFF_ATTACK: {
            f32 q = clamp01(4.0f * (cliff_t - 0.75f));
            P->depth = L * (1.0f - q * q * q);
            break;
        }
        default: P->depth = 0.0f; break;
    }

    P->sx = K->shake_x;
    P->sy = K->shake_y;
    if (f->hitlag >= 1) {
        P->sx += (P->frame & 1u) ? 0.09f * R : -0.09f * R;
        P->sy += (P->frame & 2u) ? 0.018f * H : -0.018f * H;
    }
    const f32 x = (f32)f->x * FX_WORLD, y = (f32)f->y * FX_WORLD;
    P->centre = v3(x + P->sx, y + P->hip + K->lift + P->sy, P->depth);
    if (!P->sword && P->attack_pose && P->style->kind == 6) {
        P->centre.x += 0.35f * P->swing * P->strike.point.x * P->facing;
        P->centre.y += 0.35f * P->swing * (P->strike.point.y - P->hip - K->lift);
    }
    P->hanging = hanging_hand(P);
    P->hidden = a == ACTION_DEAD;
    if (P->hit && P->hit->kind == 9 && f1 >= (f32)P->hit->start && f1 <= (f32)P->hit->end + 1.0f) P->hidden = 1;
}

// ---------------------------------------------------------------------------
// Placement

WorldTransform make(vec3 pos, EcsQuat rot, vec3 scale) {
    WorldTransform t;
    t.position = pos;
    t.rotation = rot;
    t.scale = scale;
    return t;
}

WorldTransform hidden(const Pose* P) { return make(P->centre, quat_identity(), v3(0.0f, 0.0f, 0.0f)); }

// A local offset (forward, up, depth) on the body, in world space.
vec3 on_body(const Pose* P, f32 fwd, f32 up, f32 depth) {
    return vadd(P->centre, qrot(P->q, v3(fwd * P->facing, up, depth)));
}

// Turned by theta about the depth axis, in the fighter's facing sense.
EcsQuat turned(const Pose* P, f32 theta) {
    return EcsQuat{0.0f, 0.0f, sinf(0.5f * theta) * P->facing, cosf(0.5f * theta)};
}

WorldTransform body_part(const Pose* P, f32 fwd, f32 up, f32 depth, EcsQuat own, vec3 scale) {
    return make(on_body(P, fwd, up, depth), qmul(P->q, own), scale);
}

// A point (forward, up, depth) from the fighter's position, with the shakes.
vec3 from_feet(const Pose* P, vec3 local, f32 extra_depth) {
    return v3((f32)P->f->x * FX_WORLD + local.x * P->facing + P->sx, (f32)P->f->y * FX_WORLD + local.y + P->sy,
              local.z + extra_depth);
}

// A bar hanging from a knot at (kf, ku): centre = knot - len (cos t, sin t).
WorldTransform hanging_bar(const Pose* P, f32 kf, f32 ku, f32 depth, f32 len, f32 theta, vec3 scale) {
    return body_part(P, kf - len * cosf(theta), ku - len * sinf(theta), depth, turned(P, theta), scale);
}

// The sword hand's and free hand's rest points on the body.
vec3 sword_hand_rest(const Pose* P) {
    const f32 rg = P->k.rest_grip;
    return v3((0.55f - 1.1f * rg) * P->r, (P->k.hand_lift - 0.1f + 0.05f * rg) * P->h, (0.24f + 0.1f * rg) * P->r);
}

vec3 free_hand_rest(const Pose* P) {
    const f32 rg = P->k.rest_grip;
    return v3((0.8f * rg - 0.65f) * P->r,
              (P->k.hand_lift - 0.13f + 0.06f * rg) * P->h + 0.035f * P->h * (1.0f - rg) * P->breath,
              (0.28f - 0.9f * rg) * P->r);
}

// The world strike point S (and the point behind it) of a striking limb.
vec3 strike_world(const Pose* P) { return from_feet(P, P->strike.point, 0.0f); }

vec3 strike_behind(const Pose* P) {
    const f32 hd = P->k.head_width * P->D;
    const f32 up = P->pulsing ? 0.106f + 0.006f * P->pulse : 0.1f;
    const f32 away = P->pulsing ? 0.371f + 0.021f * P->pulse : 0.35f;
    vec3 s = strike_world(P);
    return v3(s.x - 0.15f * P->r * P->facing, s.y + hd * up, s.z - hd * away);
}

f32 strike_boost(const Pose* P) { return P->active ? 1.4f : 1.0f; }

WorldTransform striking_hand(const Pose* P, vec3 at) {
    const f32 hd = P->k.head_width * P->D * strike_boost(P);
    const f32 a = P->pulsing ? 0.3604f + 0.0204f * P->pulse : 0.34f;
    const f32 b = P->pulsing ? 0.3816f + 0.0216f * P->pulse : 0.36f;
    return make(at, quat_identity(), v3(hd * a, hd * b, hd * a));
}

// The fighter stands on its ground: the height of the floor under it, false in the air or on a
// ledge (the body hangs below the floor there).
b32 floor_under(const Pose* P, f32* floor_y) {
    const i32 a = P->action;
    if (P->f->ground < 0 || a == ACTION_CLIFF_CATCH || a == ACTION_CLIFF_WAIT || a == ACTION_CLIFF_CLIMB ||
        a == ACTION_CLIFF_ATTACK)
        return 0;
    *floor_y = (f32)P->f->y * FX_WORLD;
    return 1;
}

// How far the lowest point of a sphere part (the primitive is 1 across) lies below its centre,
// scaled by (sx, sy, ...) and turned by `roll` about the depth axis (a turn about +Y keeps it).
f32 sphere_drop(f32 sx, f32 sy, f32 roll) {
    const f32 a = 0.5f * sx * sinf(roll), b = 0.5f * sy * cosf(roll);
    return sqrtf(a * a + b * b);
}

WorldTransform kicking_foot(const Pose* P, vec3 at) {
    const f32 b = strike_boost(P);
    const vec3 scale = v3(0.42f * P->r * b, 0.3f * P->r * b, 0.34f * P->r * b);
    // A kick from the ground starts and ends low: its foot rests on the floor, never in it.
    f32 floor_y;
    if (floor_under(P, &floor_y)) at.y = fmaxf(at.y, floor_y + sphere_drop(scale.x, scale.y, 0.6f));
    return make(at, EcsQuat{0.0f, 0.0f, sinf(0.3f) * P->facing, cosf(0.3f)}, scale);
}

// Hand, guard, hilt, blade or a ghost along the segment hand -> tip (world).
WorldTransform sword_part_pose(const Pose* P, u32 part, vec3 hand, vec3 tip) {
    const f32 R = P->R;
    vec3 seg = vsub(tip, hand);
    f32 len = vlen(seg);
    EcsQuat rot = q_up_onto(seg);
    switch (part) {
        case VOVUROV_PART_SWORD_HAND: return make(hand, rot, v3(0.64f * R, 0.68f * R, 0.64f * R));
        case VOVUROV_PART_SWORD_GUARD: return make(hand, rot, v3(0.9f * R, 0.08f * R, 0.28f * R));
        case VOVUROV_PART_SWORD_HILT: {
            vec3 back = len > 1e-6f ? vscale(seg, 0.18f * R / len) : v3(0.0f, 0.0f, 0.0f);
            return make(vsub(hand, back), rot, v3(0.24f * R, 0.36f * R, 0.26f * R));
        }
        case VOVUROV_PART_BLADE_TRAIL_1:
        case VOVUROV_PART_BLADE_TRAIL_2: {
            vec3 mid = vlerp(hand, tip, 0.5f);
            mid.z += part == VOVUROV_PART_BLADE_TRAIL_1 ? -0.035f : -0.07f;
            return make(mid, rot, v3(0.396f * R, len, 0.11f * R));
        }
        default: return make(vlerp(hand, tip, 0.5f), rot, v3(0.22f * R, len, 0.11f * R));
    }
}

// The sword character's blade at time t, in world space.
void blade_world(const Pose* P, const SwordPath& sp, vec3* hand, vec3* tip) {
    const f32 cliff = P->action == ACTION_CLIFF_ATTACK ? P->depth : 0.0f;
    *hand = from_feet(P, sp.hand, cliff);
    *tip = from_feet(P, sp.tip, cliff);
}

WorldTransform sheathed_sword(const Pose* P, u32 part) {
    const VovurovPoseKnobs* K = &P->k;
    vec3 grip = P->hanging ? v3(-0.65f * P->r, (K->hand_lift - 0.13f) * P->h + 0.035f * P->h * P->breath, 0.28f * P->r)
                           : sword_hand_rest(P);
    // The direction already carries the facing: it is not multiplied again.
    vec3 d = v3(-sinf(K->sword_angle) * cosf(K->sword_tilt) * P->facing, cosf(K->sword_angle),
                fabsf(sinf(K->sword_angle)) * sinf(K->sword_tilt));
    f32 s = part == VOVUROV_PART_SWORD_BLADE ? 0.39f * P->h : (part == VOVUROV_PART_SWORD_GUARD ? 0.07f * P->h : 0.0f);
    vec3 local = v3(grip.x * P->facing + s * d.x, grip.y + s * d.y, grip.z + s * d.z);
    vec3 pos = vadd(P->centre, qrot(P->q, local));
    vec3 scale = part == VOVUROV_PART_SWORD_BLADE   ? v3(0.11f * P->r, 0.62f * P->h, 0.055f * P->r)
                 : part == VOVUROV_PART_SWORD_GUARD ? v3(0.45f * P->r, 0.04f * P->h, 0.14f * P->r)
                                                    : v3(0.12f * P->r, 0.15f * P->h, 0.13f * P->r);
    if (P->action == ACTION_DEAD) scale = v3(0.0f, 0.0f, 0.0f);
    return make(pos, qmul(P->q, q_up_onto(d)), scale);
}

b32 special_kind_is(const Pose* P, i32 kind) { return P->hit && P->hit->kind == kind; }

b32 inside_special_window(const Pose* P) {
    return P->hit && (f32)P->hit->start <= P->f1 && P->f1 <= (f32)P->hit->end;
}

WorldTransform place(const Pose* P, u32 part);

WorldTransform place_sword_hand(const Pose* P) {
    if (P->attack_pose) {
        if (P->sword) {
            vec3 hand, tip;
            blade_world(P, P->blade, &hand, &tip);
            return sword_part_pose(P, VOVUROV_PART_SWORD_HAND, hand, tip);
        }
        const u8 kind = P->style->kind;
        if (kind == 0 || kind == 2) return striking_hand(P, strike_world(P));
        return make(strike_world(P), quat_identity(), v3(0.64f * P->R, 0.68f * P->R, 0.64f * P->R));
    }
    const vec3 scale = v3(0.32f * P->r, 0.34f * P->r, 0.32f * P->r);
    if (P->hanging) {
        const StageLedge& ledge = sim_fighter_stage(P->f)->ledges[P->f->ledge];
        return make(v3((f32)ledge.x * FX_WORLD, (f32)ledge.y * FX_WORLD, 0.24f * P->r + 1.5f), quat_identity(), scale);
    }
    vec3 rest = sword_hand_rest(P);
    return body_part(P, rest.x, rest.y, rest.z, quat_identity(), scale);
}

WorldTransform place_free_hand(const Pose* P) {
    const f32 R = P->R, H = P->H;
    if (P->attack_pose && !P->sword && (P->style->kind == 1 || P->style->kind == 2))
        return striking_hand(P, P->style->kind == 1 ? strike_world(P) : strike_behind(P));
    const vec3 scale = v3(0.3f * P->r, 0.32f * P->r, 0.3f * P->r);
    const i32 a = P->action;
    if (a >= ACTION_CATCH && a <= ACTION_THROW) {
        vec3 local = v3(1.5f * R, 0.73f * H, 0.6f * R);
        if (a == ACTION_CATCH && P->hit_count > 0) {
            const MoveHitbox& hb = P->move->hitboxes[0];
            vec3 box = hitbox_centre(hb, 0.6f * R);
            b32 open = (f32)hb.start <= P->f1 && P->f1 <= (f32)hb.end;
            local = open ? box : vlerp(v3(-1.3f * R, 0.4f * H, 0.6f * R), box, sim_move_curve_of(P->move, P->f1));
        }
        vec3 at = from_feet(P, local, 0.0f);
        if (a == ACTION_THROW && P->move) {
            // The throw's swing carries the hand as it carries the held fighter
            // (the offset's x is in body widths and already faced).
            f32 o[3];
            sim_throw_draw_offset(P->move_index, sim_move_curve_of(P->move, P->f1), H, P->facing, o);
            at.x += o[0] * P->D;
            at.y += o[1];
        }
        return make(at, quat_identity(), scale);
    }
    vec3 rest = free_hand_rest(P);
    return body_part(P, rest.x, rest.y, rest.z, quat_identity(), scale);
}

WorldTransform place_foot(const Pose* P, b32 front) {
    if (P->attack_pose && !P->sword) {
        const u8 kind = P->style->kind;
        if (front && (kind == 3 || kind == 5)) return kicking_foot(P, strike_world(P));
        if (!front && kind == 4) return kicking_foot(P, strike_world(P));
        if (!front && kind == 5) return kicking_foot(P, strike_behind(P));
    }
    const f32 side = front ? 1.0f : -1.0f;
    const f32 spread = P->R * P->k.head_width * P->g;
    f32 stride = 0.0f, lift = 0.0f;
    if (P->action == ACTION_WALK || P->action == ACTION_DASH || P->action == ACTION_RUN) {
        f32 p = (0.22f + 0.28f * P->speed_ratio) * P->c + (front ? 0.0f : PI);
        stride = P->r * (0.2f + 0.3f * P->speed_ratio) * sinf(p);
        lift = 0.07f * P->h * fmaxf(cosf(p), 0.0f);
    }
    // On the body, the soles at the body's lowest point when it stands upright (in the air the feet
    // tuck up 0.07 h).
    const vec3 scale = v3(0.4f * P->r, 0.24f * P->r, 0.3f * P->r);
    const f32 up = -0.5f * P->h + 0.5f * scale.y + (P->f->ground >= 0 ? 0.0f : 0.07f * P->h) + lift;
    WorldTransform t = body_part(P, side * 0.2f * spread + stride, up, side * 0.48f * spread, quat_identity(), scale);
    // Standing, the feet are planted: the sole on the floor (a stepping foot lifted by its step),
    // whatever the body's lean; as the body rolls past 0.8 rad (lying, rolling) they go over to
    // the body's frame by 1 rad.
    f32 floor_y;
    if (floor_under(P, &floor_y)) {
        const f32 planted = floor_y + sphere_drop(scale.x, scale.y, P->roll) + P->k.lift + lift;
        const f32 c = cosf(P->roll), lo = cosf(1.0f), hi = cosf(0.8f);
        const f32 w = clamp01((c - lo) / (hi - lo));
        t.position.y += w * (planted - t.position.y);
    }
    return t;
}

WorldTransform place_limb(const Pose* P) {
    const u8 kind = P->style->kind;
    if (P->sword || !P->attack_pose || P->hanging || kind > 5 || P->swing <= 0.05f) return hidden(P);
    const b32 kick = kind >= 3;
    vec3 root = vadd(P->centre, qrot(P->q, v3(0.0f, (kick ? -0.25f : 0.08f) * P->h, 0.0f)));
    vec3 s = strike_world(P);
    vec3 seg = vsub(s, root);
    f32 len = vlen(seg);
    if (len < 0.3f * P->r) return hidden(P);
    f32 w = (kick ? 0.28f : 0.22f) * P->r;
    return make(vlerp(root, s, 0.5f), q_up_onto(seg), v3(w, 0.5f * len, w));
}

WorldTransform place_flash(const Pose* P) {
    const b32 kind4 = special_kind_is(P, 4) && inside_special_window(P);
    const b32 kind7 = special_kind_is(P, 7);
    if (!P->pulsing && !P->charge_hold && !kind4 && !kind7) return hidden(P);
    if (kind4 && P->sword) {
        WorldTransform blade = place(P, VOVUROV_PART_SWORD_BLADE);
        vec3 at = vadd(blade.position, v3(0.0f, 0.18f * P->H, 0.16f * P->R));
        return make(at, turned(P, 0.18f * P->f1),
                    v3(0.2f * P->R, (0.4f + 0.16f * sinf(0.7f * P->f1)) * P->R, 0.12f * P->R));
    }
    f32 m = 1.12f;
    if (P->charge_hold) m = 1.0f + (f32)P->f->charge / 180.0f;
    else if (kind4 || kind7) m = 1.5f + 0.06f * sinf(1.9f * P->c);
    return make(P->centre, P->q, v3(m * P->r, m * P->h, m * P->r));
}

WorldTransform place_reflector(const Pose* P) {
    if (!special_kind_is(P, 8)) return hidden(P);
    const f32 p = P->pulse;
    const f32 toward = (P->pulsing ? 0.742f + 0.042f * p : 0.7f) * P->k.head_width * P->D;
    const f32 phi = 0.175f * P->c;
    const f32 s = 0.70710678f;
    const f32 w = (1.05f + 0.08f * sinf(1.3f * P->c)) * P->h;
    const f32 thick = (P->pulsing ? 0.0318f + 0.0018f * p : 0.03f) * P->k.squash * P->H;
    return make(vadd(P->centre, v3(0.0f, 0.0f, toward)),
                EcsQuat{s * cosf(phi), -s * sinf(phi), s * sinf(phi), s * cosf(phi)}, v3(w, thick, w));
}

WorldTransform place_ear(const Pose* P, b32 front) {
    const f32 side = front ? 1.0f : -1.0f;
    const f32 l = vovurov_ear_length(P->row) * P->h;
    const f32 a = 0.05f * sinf(0.11f * P->c + side) - (0.12f + 0.25f * P->k.motion + 0.4f * P->k.sweep);
    EcsQuat own = qmul(qaxis_x(side * 0.28f), turned(P, a));
    // The root is on top of the head; the bar's centre lies 0.4 l along it.
    vec3 along = qrot(own, v3(0.0f, 0.4f * l, 0.0f));
    vec3 root = v3(0.05f * P->r * P->facing, 0.44f * P->h, side * 0.52f * P->R * P->k.head_width * P->g);
    vec3 pos = vadd(P->centre, qrot(P->q, vadd(root, along)));
    return make(pos, qmul(P->q, own), v3(0.22f * P->r, l, 0.12f * P->r));
}

// The part flag a part needs, or VOVUROV_FLAG_COUNT for none.
u32 part_flag(u32 part) {
    switch (part) {
        case VOVUROV_PART_HEADBAND:
        case VOVUROV_PART_HEADBAND_TAIL_TOP:
        case VOVUROV_PART_HEADBAND_TAIL_BOTTOM: return VOVUROV_FLAG_HEADBAND;
        case VOVUROV_PART_CAPE_TOP:
        case VOVUROV_PART_CAPE_MIDDLE:
        case VOVUROV_PART_CAPE_BOTTOM: return VOVUROV_FLAG_CAPE;
        case VOVUROV_PART_SWORD_BLADE:
        case VOVUROV_PART_SWORD_GUARD:
        case VOVUROV_PART_SWORD_HILT:
        case VOVUROV_PART_BLADE_TRAIL_1:
        case VOVUROV_PART_BLADE_TRAIL_2: return VOVUROV_FLAG_SWORD;
        case VOVUROV_PART_EAR_FRONT:
        case VOVUROV_PART_EAR_BACK: return VOVUROV_FLAG_EARS;
        case VOVUROV_PART_TAIL: return VOVUROV_FLAG_TAIL;
        case VOVUROV_PART_SNOUT: return VOVUROV_FLAG_SNOUT;
        case VOVUROV_PART_BEAK: return VOVUROV_FLAG_BEAK;
        case VOVUROV_PART_HELMET: return VOVUROV_FLAG_HELMET;
        case VOVUROV_PART_CROWN: return VOVUROV_FLAG_CROWN;
        case VOVUROV_PART_SKIRT: return VOVUROV_FLAG_SKIRT;
        case VOVUROV_PART_SCARF: return VOVUROV_FLAG_SCARF;
        case VOVUROV_PART_FOOT_FRONT:
        case VOVUROV_PART_FOOT_BACK: return VOVUROV_FLAG_FEET;
        default: return VOVUROV_FLAG_COUNT;
    }
}

WorldTransform place(const Pose* P, u32 part) {
    if (part >= VOVUROV_POSED_PART_COUNT) return hidden(P);
    if (P->hidden && part != VOVUROV_PART_REBIRTH_DISC) return hidden(P);
    const u32 flag = part_flag(part);
    if (flag != VOVUROV_FLAG_COUNT && !vovurov_part_flag(P->row, flag)) return hidden(P);
    const VovurovPoseKnobs* K = &P->k;
    const f32 h = P->h, r = P->r, H = P->H, R = P->R, c = P->c, fr = P->fr;
    const EcsQuat none = quat_identity();
    switch (part) {
        case VOVUROV_PART_BODY: return make(P->centre, P->q, v3(r, 0.5f * h, r));
        case VOVUROV_PART_EYE_FRONT:
        case VOVUROV_PART_EYE_BACK: {
            EcsQuat own = P->action == ACTION_DIZZY ? turned(P, 0.3f * fr) : none;
            f32 side = part == VOVUROV_PART_EYE_FRONT ? 0.13f : -0.13f;
            return body_part(P, 0.45f * r, 0.25f * h, side * r, own, v3(0.14f * r, 0.11f * h, 0.14f * r));
        }
        case VOVUROV_PART_HEADBAND: return body_part(P, 0.0f, 0.34f * h, 0.0f, none, v3(1.03f * r, 0.065f * h, 1.03f * r));
        case VOVUROV_PART_HEADBAND_TAIL_TOP:
        case VOVUROV_PART_HEADBAND_TAIL_BOTTOM: {
            const b32 top = part == VOVUROV_PART_HEADBAND_TAIL_TOP;
            f32 theta = 0.12f * sinf(0.24f * c + (top ? 0.0f : 1.8f)) + 0.45f * K->motion - 0.45f - 1.2f * K->sweep;
            return hanging_bar(P, -0.4f * r, 0.34f * h, (top ? -0.16f : 0.16f) * r, 0.14f * h, theta,
                               v3(0.28f * h, 0.045f * h, 0.12f * r));
        }
        case VOVUROV_PART_CAPE_TOP:
        case VOVUROV_PART_CAPE_MIDDLE:
        case VOVUROV_PART_CAPE_BOTTOM: {
            const f32 k = (f32)(part - VOVUROV_PART_CAPE_TOP);
            f32 theta = 0.07f * sinf(0.19f * c - 0.9f * k) - (0.22f + 0.9f * K->motion + 1.3f * K->sweep);
            f32 L = (0.08f + 0.155f * k) * h;
            return body_part(P, -0.42f * r + L * sinf(theta), 0.22f * h - L * cosf(theta), -0.12f * r,
                             turned(P, theta), v3(0.12f * r, 0.175f * h, (0.78f + 0.12f * k) * r));
        }
        case VOVUROV_PART_SWORD_HAND: return place_sword_hand(P);
        case VOVUROV_PART_FREE_HAND: return place_free_hand(P);
        case VOVUROV_PART_SWORD_BLADE:
        case VOVUROV_PART_SWORD_GUARD:
        case VOVUROV_PART_SWORD_HILT: {
            if (!P->attack_pose) return sheathed_sword(P, part);
            vec3 hand, tip;
            blade_world(P, P->blade, &hand, &tip);
            return sword_part_pose(P, part, hand, tip);
        }
        case VOVUROV_PART_REBIRTH_DISC:
            if (P->action != ACTION_REBIRTH) return hidden(P);
            return make(v3((f32)P->f->x * FX_WORLD, (f32)P->f->y * FX_WORLD - 0.035f * H, 0.0f), none,
                        v3(3.6f * R, 0.055f * H, 3.6f * R));
        case VOVUROV_PART_BLADE_TRAIL_1:
        case VOVUROV_PART_BLADE_TRAIL_2: {
            if (!P->attack_pose || !P->active || P->swing_table) return hidden(P);
            f32 back = part == VOVUROV_PART_BLADE_TRAIL_1 ? 0.8f : 1.6f;
            vec3 hand, tip;
            blade_world(P, sword_path(P, P->f1 - back), &hand, &tip);
            return sword_part_pose(P, part, hand, tip);
        }
        case VOVUROV_PART_SHIELD_BUBBLE: {
            const i32 a = P->action;
            if (a != ACTION_GUARD_ON && a != ACTION_GUARD && a != ACTION_GUARD_SET_OFF) return hidden(P);
            f32 s = 1.3f * H * clampf((f32)P->f->shield / 65536.0f / 60.0f, 0.15f, 1.0f);
            return make(v3((f32)P->f->x * FX_WORLD + P->sx, (f32)P->f->y * FX_WORLD + 0.45f * H + P->sy, 0.0f), none,
                        v3(s, s, s));
        }
        case VOVUROV_PART_INTANGIBLE_FLASH: return place_flash(P);
        case VOVUROV_PART_DIZZY_STAR_1:
        case VOVUROV_PART_DIZZY_STAR_2:
        case VOVUROV_PART_DIZZY_STAR_3: {
            if (P->action != ACTION_DIZZY) return hidden(P);
            const f32 k = (f32)(part - VOVUROV_PART_DIZZY_STAR_1);
            const f32 a = TAU * k / 3.0f + 0.12f * fr;
            return body_part(P, 1.4f * R * cosf(a), 0.65f * h + 0.05f * H * sinf(2.0f * TAU * k / 3.0f + 0.24f * fr),
                             1.3f * R * sinf(a), turned(P, 2.0f * (PI * k / 3.0f + 0.06f * fr)),
                             v3(0.32f * R, 0.32f * R, 0.16f * R));
        }
        case VOVUROV_PART_EAR_FRONT:
        case VOVUROV_PART_EAR_BACK: return place_ear(P, part == VOVUROV_PART_EAR_FRONT);
        case VOVUROV_PART_TAIL: {
            f32 theta = 0.9f + 0.15f * sinf(0.13f * c) + 0.6f * K->motion + 0.5f * K->sweep;
            return body_part(P, -0.45f * r - 0.22f * h * sinf(theta), -0.22f * h + 0.22f * h * cosf(theta), 0.0f,
                             turned(P, theta), v3(0.36f * r, 0.24f * h, 0.36f * r));
        }
        case VOVUROV_PART_SNOUT: return body_part(P, 0.5f * r, 0.15f * h, 0.0f, none, v3(0.42f * r, 0.12f * h, 0.34f * r));
        case VOVUROV_PART_BEAK:
            return body_part(P, 0.62f * r, 0.15f * h, 0.0f, turned(P, -0.12f), v3(0.62f * r, 0.075f * h, 0.26f * r));
        case VOVUROV_PART_HELMET:
            return body_part(P, -0.04f * r, 0.36f * h, 0.0f, none, v3(1.08f * r, 0.36f * h, 1.08f * r));
        case VOVUROV_PART_CROWN: return body_part(P, 0.0f, 0.56f * h, 0.0f, none, v3(0.62f * r, 0.11f * h, 0.62f * r));
        case VOVUROV_PART_SKIRT: {
            f32 q = 1.3f * r * (1.0f + 0.12f * K->motion + 0.25f * K->sweep);
            return body_part(P, 0.0f, -0.3f * h, 0.0f, none, v3(q, 0.2f * h, q));
        }
        case VOVUROV_PART_SCARF: {
            f32 theta = 0.1f * sinf(0.27f * c) + 0.5f * K->motion - 0.35f - 0.9f * K->sweep;
            return hanging_bar(P, -0.42f * r, 0.12f * h, 0.0f, 0.16f * h, theta, v3(0.32f * h, 0.06f * h, 0.3f * r));
        }
        case VOVUROV_PART_FOOT_FRONT:
        case VOVUROV_PART_FOOT_BACK: return place_foot(P, part == VOVUROV_PART_FOOT_FRONT);
        case VOVUROV_PART_LIMB: return place_limb(P);
        case VOVUROV_PART_REFLECTOR: return place_reflector(P);
        case VOVUROV_PART_HELD_ITEM: {
            if (P->f->held_item == 0) return hidden(P);
            vec3 at = vadd(place_sword_hand(P).position, v3(0.0f, 0.35f * r, 0.1f * r));
            return make(at, none, P->f->held_item == 5 ? v3(0.45f, 0.525f, 0.45f) : v3(0.36f, 0.42f, 0.36f));
        }
        default: return hidden(P);
    }
}

}  // namespace

f32 ease_in_cubic(f32 x) { return x * x * x; }
f32 ease_out_cubic(f32 x) { return (x - 1.0f) * (x - 1.0f) * (x - 1.0f) + 1.0f; }
f32 ease_in_out_cubic(f32 x) { return x < 0.5f ? 4.0f * x * x * x : 4.0f * (x - 1.0f) * (x - 1.0f) * (x - 1.0f) + 1.0f; }

f32 sim_move_curve_of(const VovurovMove* mv, f32 t) {
    if (!mv || mv->hitbox_count <= 0) return 0.0f;
    const f32 a = (f32)mv->hitboxes[0].start, b = (f32)mv->total;
    if (t <= a) {
        // A first hit box at frame 0 (or before) has no rise: it is there at once.
        f32 x = a > 0.0f ? clamp01(t / a) : 1.0f;
        return x * x * x;
    }
    return fall(clamp01((t - a) / fmaxf(b - a, 1.0f)));
}

f32 sim_move_curve(const VovurovSimState* f, f32 t) {
    if (f->move < 0 || f->move >= SIM_MOVE_COUNT) return 0.0f;
    return sim_move_curve_of(sim_move_get(f->character, f->move, f->move_air), t);
}

void vovurov_pose_knobs(const VovurovSimState* f, const VovurovSimState* partner, const VovurovPhysics* ph,
                        u32 pose_clock, VovurovPoseKnobs* out) {
    Pose P;
    pose_begin(&P, f, partner, ph, pose_clock, 0);
    *out = P.k;
}

WorldTransform vovurov_pose_part(const VovurovSimState* f, const VovurovSimState* partner, const VovurovPhysics* ph,
                                 u32 part, u32 pose_clock, u32 frame) {
    Pose P;
    pose_begin(&P, f, partner, ph, pose_clock, frame);
    pose_body(&P);
    return place(&P, part);
}

void vovurov_pose_fighter(const VovurovSimState* f, const VovurovSimState* partner, const VovurovPhysics* ph,
                          u32 pose_clock, u32 frame, WorldTransform out[VOVUROV_POSED_PART_COUNT]) {
    Pose P;
    pose_begin(&P, f, partner, ph, pose_clock, frame);
    pose_body(&P);
    for (u32 part = 0; part < VOVUROV_POSED_PART_COUNT; part++) out[part] = place(&P, part);
}

void vovurov_strike_samples(const VovurovSimState* f, const VovurovPhysics* ph, const VovurovAttackStyle* style,
                            const f32* times, u32 count, VovurovStrikeSample* out) {
    Pose P;
    pose_begin(&P, f, nullptr, ph, 0, 0);
    if (style) P.style = style;
    for (u32 i = 0; i < count; i++) {
        VovurovStrikeSample& s = out[i];
        if (P.sword) {
            const SwordPath sp = sword_path(&P, times[i]);
            s.hand = v3(sp.hand.x * P.facing, sp.hand.y, sp.hand.z);
            s.tip = v3(sp.tip.x * P.facing, sp.tip.y, sp.tip.z);
            s.active = sp.active;
        } else {
            const StrikePath st = strike_path(&P, times[i]);
            s.hand = s.tip = v3(st.point.x * P.facing, st.point.y, st.point.z);
            s.active = st.active;
        }
    }
}

b32 vovurov_move_live(const VovurovMove* mv, f32 t) {
    const i32 n = !mv || mv->hitbox_count < 0 ? 0
                : (mv->hitbox_count > SIM_MOVE_MAX_HITBOXES ? SIM_MOVE_MAX_HITBOXES : mv->hitbox_count);
    for (i32 i = 0; i < n; i++) {
        const MoveHitbox& hb = mv->hitboxes[i];
        if ((f32)hb.start - 1.0f <= t && t <= (f32)hb.end) return 1;
    }
    return 0;
}
