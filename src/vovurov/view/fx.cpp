// Hit effects: start-up of the particle and trail systems, the fighter trails and the effects
// world; the per-tick comparison of two match states that plays the effects; the frame's update.
#include "src/vovurov/view/fx.h"

#include <math.h>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/sim_view.h"
#include "src/vovurov/view/view.h"

namespace {

constexpr f32 kHalfPi = 1.57079633f;
constexpr vec3 kTowardsCamera = {0.0f, 0.0f, 1.0f};
constexpr vec4 kNoTint = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr vec4 kWhite = {1.0f, 1.0f, 1.0f, 1.0f};
// A hit spark's scales for a damage gain d percent: 0.6 + d / 16, within these bounds.
constexpr f32 kSparkScaleMin = 0.6f;
constexpr f32 kSparkScaleMax = 2.2f;
// Knock-back (units) from which a hit shakes the camera.
constexpr i32 kShakeKnockback = 80;

f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }
f32 minf(f32 a, f32 b) { return a < b ? a : b; }

// Queues a play in the effects world's request buffer; the frame's update plays it. Nothing
// without a world.
void play(VovurovFx* fx, VovurovFxEffect effect, const VfxPlacement& p) {
    if (!fx->vfx) return;
    vfx_request(fx->vfx->requests, fx->effects[effect], &p);
}

VfxPlacement placed(vec3 position, f32 size_scale, vec4 tint) {
    VfxPlacement p = {};
    p.position = position;
    p.scale = size_scale;
    p.tint = tint;
    return p;
}

void flash(VovurovFx* fx, vec3 position, f32 size_scale, vec4 tint) {
    const VfxPlacement p = placed(position, size_scale, tint);
    vovurov_fx_flash(fx, &p);
}

// Dust blown sideways: rolled a quarter turn to the left (+) or the right (-).
void dust(VovurovFx* fx, vec3 position, b32 leftwards, f32 size_scale) {
    VfxPlacement p = placed(position, size_scale, kNoTint);
    p.roll = leftwards ? kHalfPi : -kHalfPi;
    play(fx, FX_DUST, p);
}

void shake(VovurovFx* fx, f32 time, f32 amplitude) {
    fx->shake_time = time;
    fx->shake_amplitude = amplitude;
}

// The checks of one fighter, in their order; several may fire in one tick.
void fighter_events(VovurovFx* fx, const MatchState* prev, const MatchState* next, i32 i) {
    const VovurovSimState* P = &prev->fighters[i];
    const VovurovSimState* N = &next->fighters[i];
    const VovurovSimState* O = &next->fighters[1 - i];
    const b32 hitlag_edge = N->hitlag > 0 && P->hitlag == 0;
    const b32 entered = N->action != P->action || N->action_frame < P->action_frame;
    const b32 special = N->action == ACTION_SPECIAL || N->action == ACTION_SPECIAL_AIR;
    // Most ticks change nothing that plays: the floats are worked out only when something may.
    if (!hitlag_edge && !entered && N->ground == P->ground && N->move == P->move && !special &&
        N->action != ACTION_LANDING_SPECIAL) {
        return;
    }
    const VovurovPhysics* phys = sim_physics(N->character);
    const f32 x = sim_fx_to_metres(N->x), y = sim_fx_to_metres(N->y);
    const f32 h = sim_fx_to_metres(phys->height);
    const f32 yc = y + h * 0.5f;
    const f32 ox = sim_fx_to_metres(O->x), oy = sim_fx_to_metres(O->y);
    const vec3 centre = {x, yc, FX_DEPTH};
    const vec3 feet = {x, y, FX_DEPTH};

    const b32 damaged = N->damage > P->damage;
    // 1. The hit spark, and the shake of a strong blow.
    if (hitlag_edge && damaged) {
        const f32 r = sim_fx_to_metres(phys->radius);
        const f32 gain = sim_fx_to_float(N->damage - P->damage);
        VfxPlacement p = placed({N->x < O->x ? x + r : x - r, yc, FX_DEPTH}, 0.0f, kNoTint);
        p.scale = p.count_scale = clampf(kSparkScaleMin + gain / 16.0f, kSparkScaleMin, kSparkScaleMax);
        p.direction = kTowardsCamera;
        play(fx, fx->calm ? FX_HIT_SPARK_CALM : FX_HIT_SPARK, p);
        if (N->launch_kb >= FX(kShakeKnockback)) {
            const f32 k = sim_fx_to_float(N->launch_kb);
            shake(fx, 0.2f + minf(k / 600.0f, 0.3f), minf(0.05f + k / 1500.0f, 0.25f));
        }
    }
    // 2. A blow on a shield.
    if (hitlag_edge && !damaged && N->action == ACTION_GUARD_SET_OFF) {
        VfxPlacement p = placed(centre, 1.0f, kNoTint);
        p.count_scale = 1.0f;
        p.direction = kTowardsCamera;
        play(fx, FX_SHIELD_HIT, p);
    }
    // 3. A perfect shield.
    if (hitlag_edge && N->action == ACTION_GUARD) flash(fx, centre, 1.6f, kWhite);
    // 4. Two blows meeting: once, from fighter 0.
    if (i == 0 && N->action == ACTION_REBOUND && P->action != ACTION_REBOUND) {
        play(fx, FX_SHIELD_HIT, placed({x + (ox - x) * 0.5f, yc + (oy + h * 0.5f - yc) * 0.5f, FX_DEPTH}, 1.4f, kWhite));
    }
    // 5. A knock-out, drawn on the blast zone's edge and pointing back at the stage.
    if (N->action == ACTION_DEAD && P->action != ACTION_DEAD) {
        const StageLayout* st = sim_stage(next->stage);
        const f32 kx = clampf(sim_fx_to_metres(P->x), sim_fx_to_metres(st->blast_left), sim_fx_to_metres(st->blast_right));
        const f32 ky = clampf(sim_fx_to_metres(P->y), sim_fx_to_metres(st->blast_bottom), sim_fx_to_metres(st->blast_top));
        const vec4 tint = i == 0 ? vec4{1.0f, 0.35f, 0.3f, 1.0f} : vec4{0.35f, 0.55f, 1.0f, 1.0f};
        VfxPlacement p = placed({kx, ky, 0.0f}, 0.0f, tint);
        const f32 dx = -kx, dy = 2.0f - ky;
        const f32 len = sqrtf(dx * dx + dy * dy);
        if (len > 0.0f) p.direction = vec3{dx / len, dy / len, 0.0f};
        play(fx, fx->calm ? FX_KO_BLAST_CALM : FX_KO_BLAST, p);
        shake(fx, FX_KO_SHAKE_TIME, FX_KO_SHAKE_AMPLITUDE);
    }
    // 6. Landing.
    if (P->ground < 0 && N->ground >= 0) {
        const b32 hard = N->action == ACTION_LANDING_SPECIAL || N->action == ACTION_DOWN_BOUND;
        play(fx, FX_DUST_RING, placed(feet, hard ? 1.3f : 0.8f, kNoTint));
    }
    // 7. Puffs along a fast slide, every fourth frame.
    if (N->action == ACTION_LANDING_SPECIAL && (N->vx > FX(1) || N->vx < -FX(1)) && next->frame % 4 == 0) {
        dust(fx, feet, N->vx <= 0, 0.7f);
    }
    // 8. Dash.
    if (action_entered(P, N, ACTION_DASH)) dust(fx, feet, N->facing < 1, 0.0f);
    // 9. Take-off from the ground.
    if (N->action == ACTION_JUMP && P->action == ACTION_KNEE_BEND) {
        play(fx, FX_DUST_RING, placed({sim_fx_to_metres(P->x), sim_fx_to_metres(P->y), FX_DEPTH}, 0.7f, kNoTint));
    }
    // 10. Jump in the air.
    if (action_entered(P, N, ACTION_JUMP_AERIAL)) {
        VfxPlacement p = placed(feet, 0.0f, kNoTint);
        p.direction = kTowardsCamera;
        play(fx, FX_JUMP_RING, p);
    }
    // 11. Tech.
    if (action_entered(P, N, ACTION_PASSIVE) || action_entered(P, N, ACTION_PASSIVE_ROLL)) flash(fx, centre, 0.0f, kWhite);
    // 12. Move 27 begins.
    if (N->move == 27 && P->move != 27) flash(fx, centre, 2.0f, vec4{0.5f, 0.8f, 1.0f, 1.0f});
    // 13. Flashes of the specials that aim, reflect or vanish.
    if ((N->action == ACTION_SPECIAL || N->action == ACTION_SPECIAL_AIR) && N->move >= 0) {
        const SpecialMoveRow* row = sim_hit_data(N);
        if (!row) return;
        if (row->kind == SPECIAL_KIND_DIRECTIONAL && N->action_frame + 1 == row->start) {
            flash(fx, centre, 1.8f, vec4{1.0f, 0.55f, 0.15f, 1.0f});
        } else if (row->kind == SPECIAL_KIND_REFLECTOR && N->action_frame == 0) {
            flash(fx, centre, 1.2f, vec4{0.45f, 0.85f, 1.0f, 1.0f});
        } else if (row->kind == SPECIAL_KIND_TELEPORT && N->action_frame + 1 == row->start) {
            flash(fx, centre, 1.5f, kWhite);
        }
    }
}

}  // namespace

void vovurov_fx_init(VovurovFx* fx, EcsWorld* world, Allocator* allocator) {
    QV_ASSERT(is_main_thread());
    fx->trail_last_time[0] = fx->trail_last_time[1] = -1.0f;
    Renderer* r = ecs_renderer_get(world);
    if (!r) return;

    ParticleSystemInitDesc pd = {};
    pd.renderer = r;
    pd.sample_count = renderer_get_sample_count(r);
    pd.default_capacity = FX_PARTICLE_CAPACITY;
    pd.max_emitters = FX_PARTICLE_EMITTERS;
    pd.max_materials = FX_PARTICLE_MATERIALS;
    pd.max_emitters_per_material = FX_PARTICLE_EMITTERS_PER_MATERIAL;
    fx->particles = particle_system_create(&pd);
    particle_system_add_feature(fx->particles, r);

    TrailSystemDesc td = {};
    td.renderer = r;
    td.max_trails = FX_TRAILS;
    td.default_max_points = FX_TRAIL_POINTS;
    td.alloc = allocator;
    fx->trails = trail_system_create(&td);
    trail_system_add_feature(fx->trails, r);

    // The fighters' ribbons: bluish white, thinning to the tail, turned by the points' tags.
    TrailDesc t = {};
    t.max_points = FX_TRAIL_POINTS;
    t.min_distance = 0.02f;
    t.life = 0.13f;
    t.width = 1.0f;
    t.width_scale_head = 1.0f;
    t.width_scale_tail = 0.35f;
    t.color = vec4{0.8f, 0.92f, 1.0f, 0.85f};
    t.orientation = TRAIL_ORIENT_TAGS;
    t.fade_over_age = 1;
    t.fade_start = 0.3f;
    t.additive = 1;
    for (u32 p = 0; p < 2; p++) fx->vovurov_trails[p] = trail_create(fx->trails, &t);

    VfxWorldDesc wd = {};
    wd.particles = fx->particles;
    wd.renderer = r;
    wd.trails = fx->trails;
    wd.max_lights = FX_VFX_LIGHTS;
    wd.table_pool_particles = FX_VFX_TABLE_PARTICLES;
    vfx_world_install(world, &wd);
    fx->vfx = vfx_world_get(world);

    VfxDef def;
    for (u32 e = 0; e < FX_EFFECT_COUNT; e++) {
        vovurov_fx_define(&def, (VovurovFxEffect)e);
        fx->effects[e] = vfx_define(fx->vfx, &def);
    }
}

void vovurov_fx_events(VovurovFx* fx, const MatchState* prev, const MatchState* next) {
    for (i32 i = 0; i < 2; i++) fighter_events(fx, prev, next, i);
}

void vovurov_fx_update(VovurovFx* fx, EcsWorld* world, const Camera* camera, f32 dt) {
    if (!fx->vfx) return;
    vfx_world_update(world, camera, dt);
    trail_system_update_uv_scroll(fx->trails, dt);
    trail_system_prepare(fx->trails, camera);
    ParticleFrameArgs a = {};
    a.dt = dt;
    a.camera = camera;
    particle_system_prepare(fx->particles, &a);
}

void vovurov_fx_flash(VovurovFx* fx, const VfxPlacement* params) {
    if (!fx->calm) play(fx, FX_FLASH, *params);
}
