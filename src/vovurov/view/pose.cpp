#include "src/vovurov/view/pose.h"

#include <math.h>

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"

f32 ease_in_cubic(f32 x) { return x * x * x; }
f32 ease_out_cubic(f32 x) { return (x - 1.0f) * (x - 1.0f) * (x - 1.0f) + 1.0f; }
f32 ease_in_out_cubic(f32 x) { return x < 0.5f ? 4.0f * x * x * x : 4.0f * (x - 1.0f) * (x - 1.0f) * (x - 1.0f) + 1.0f; }

static f32 clamp01(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

f32 sim_move_curve(const VovurovSimState* f, f32 t) {
    if (f->move < 0 || f->move >= SIM_MOVE_COUNT) return 0.0f;
    const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
    if (mv->hitbox_count <= 0) return 0.0f;
    f32 a = (f32)mv->hitboxes[0].start, b = (f32)mv->total;
    if (t <= a) {
        f32 r = a > 0.0f ? clamp01(t / a) : 1.0f;
        return r * r * r;
    }
    f32 u = clamp01((t - a) / fmaxf(b - a, 1.0f));
    return (1.0f - u) * (1.0f - u) * (1.0f - u);
}

void vovurov_pose_knobs(const VovurovSimState*, const VovurovSimState*, const VovurovPhysics*, u32, VovurovPoseKnobs* out) {
    *out = VovurovPoseKnobs{1, 1, 1, 0, 0, 0, 0, 0, 0, 2.44f, 0.35f, 0, 0, 0, 0};
}

b32 vovurov_part_flag(i32, u32) { return 0; }

const VovurovAttackStyle* vovurov_attack_style(i32, i32) {
    static const VovurovAttackStyle zero = {};
    return &zero;
}

WorldTransform vovurov_pose_part(const VovurovSimState* f, const VovurovSimState*, const VovurovPhysics* ph, u32 part,
                                 u32, u32) {
    WorldTransform t = {};
    t.rotation.w = 1.0f;
    t.position.x = (f32)f->x / 655360.0f;
    t.position.y = (f32)f->y / 655360.0f;
    if (part != VOVUROV_PART_BODY) return t;
    f32 h = (f32)ph->height / 655360.0f, r = 2.0f * (f32)ph->radius / 655360.0f;
    t.position.y += h * 0.5f;
    t.scale = vec3{r, h * 0.5f, r};
    return t;
}
