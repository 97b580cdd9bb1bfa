// The fight camera's per-frame framing, smoothing and shake, and the system that places the engine
// cameras.
#include "src/vovurov/view/fight_camera.h"

#include <math.h>

#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/rendering/render_math.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/sim_view.h"

namespace {

// A fighter counts as this tall when framing (world units).
constexpr f32 kFighterHeight = 1.5f;
// The smallest box always kept in frame: x -4..4, y 0..2.
constexpr f32 kMinRight = 4.0f, kMinTop = 2.0f;
// A half-extent times this is the distance from which it spans 30 degrees, so a w built with it
// fits the framed box into a 60-degree vertical field.
constexpr f32 kSqrt3 = 1.7320516f;
// Share of the distance by which the menus shift the view aside, and the stage menu lowers it.
constexpr f32 kMenuShift = -0.4f, kStageMenuLower = 0.17f;
// The eye sits above the look-at height by this share of the distance.
constexpr f32 kEyeRise = 0.12f;

f32 maxf(f32 a, f32 b) { return a > b ? a : b; }
f32 minf(f32 a, f32 b) { return a < b ? a : b; }

b32 match_screen(i32 screen) { return screen == SCREEN_MATCH || screen == SCREEN_NET_MATCH || screen == SCREEN_REPLAY; }

// The order matters below: Camera is column 0 and entry 0 of the written flags, while FightSimView
// is read as resources[0].
const EcsTerm kTerms[] = {EcsInOut(Camera), EcsResIn(FightSimView)};

}  // namespace

void fight_camera_frame(VovurovGame* game, f32 dt) {
    const MatchState* m = &game->match;
    // The bounds start inverted. With both fighters dead they stay so, lose the comparisons below,
    // and the box falls back to the smallest one.
    f32 xmin = 1e9f, xmax = -1e9f, ymin = 1e9f, ymax = -1e9f;
    for (i32 p = 0; p < 2; p++) {
        const VovurovSimState* f = &m->fighters[p];
        // A dead fighter is left out, so the framing closes on the other one instead of stretching
        // to where the dead one lies.
        if (f->action == ACTION_DEAD) continue;
        const f32 x = sim_fx_to_metres(f->x), y = sim_fx_to_metres(f->y);
        xmin = minf(xmin, x);
        xmax = maxf(xmax, x);
        ymin = minf(ymin, y);
        ymax = maxf(ymax, y + kFighterHeight);
    }
    const f32 top = maxf(ymax, kMinTop), bottom = minf(ymin, 0.0f);
    const f32 right = maxf(xmax, kMinRight), left = minf(xmin, -kMinRight);

    const StageLayout* st = sim_stage(m->stage);
    f32 h = (top + bottom) * 0.5f;
    h = maxf(h, sim_fx_to_metres(st->camera_bottom));
    h = minf(h, sim_fx_to_metres(st->camera_top));
    // 0.28125 is half of 9/16: it turns the box's width into a half-height for a 16:9 picture.
    // 2.25 and 3 are margins, and the larger need wins. Fighters standing at x -12 and 12, y 0,
    // give 24 * 0.28125 + 2.25 = 9 against 4, so w is about 15.6.
    f32 w = maxf((right - left) * 0.28125f + 2.25f, (top - bottom) * 0.5f + 3.0f) * kSqrt3;
    w = minf(maxf(w, FIGHT_CAMERA_NEAREST), FIGHT_CAMERA_FARTHEST);
    f32 cx = (right + left) * 0.5f;
    cx = maxf(cx, sim_fx_to_metres(st->camera_left));
    cx = minf(cx, sim_fx_to_metres(st->camera_right));

    const f32 T = game->time;
    f32 shift = 0.0f, lower = 0.0f, dx = 0.0f, dy = 0.0f;
    if (!match_screen(game->screen)) {
        if (game->screen == SCREEN_STAGES) {
            lower = kStageMenuLower * w;
        } else {
            shift = kMenuShift * w;
        }
        // Only the eye drifts: target_goal takes neither dx nor dy, so the view swings slowly
        // about a steady point.
        dx = 1.4f * sinf(0.13f * T);
        dy = 0.5f * sinf(0.09f * T + 1.0f);
    }
    const f32 target_goal[3] = {cx + shift, h - lower, 0.0f};
    const f32 eye_goal[3] = {cx + shift + dx, h - lower + kEyeRise * w + dy, w};
    f32* eye = game->camera;
    f32* target = game->camera + 3;
    sim_approach_exp3(target, target_goal, FIGHT_CAMERA_RATE, dt);
    sim_approach_exp3(eye, eye_goal, FIGHT_CAMERA_RATE, dt);

    VovurovFx* fx = &game->fx;
    f32 ox = 0.0f, oy = 0.0f;
    if (fx->shake_time > 0.0f) {
        // The timer is lowered before it is used and may end below zero; the clamp then gives zero
        // strength. With 0.1 s left the strength is half.
        fx->shake_time -= dt;
        // Full strength until the last 0.2 s, then fading out.
        const f32 a = fx->shake_scale * fx->shake_amplitude * minf(maxf(5.0f * fx->shake_time, 0.0f), 1.0f);
        ox = a * sinf(97.0f * T);
        oy = a * sinf(131.0f * T + 1.3f);
    }
    // Eye and target get the same offset, so the picture slides without turning. The result goes
    // to slots 6 to 11, apart from the eased pair, so the next frame's easing does not start from
    // a shaken position.
    for (i32 i = 0; i < 2; i++) {
        const f32* from = game->camera + 3 * i;
        f32* shaken = game->camera + 6 + 3 * i;
        shaken[0] = from[0] + ox;
        shaken[1] = from[1] + oy;
        shaken[2] = from[2];
    }
}

void fight_camera_system(EcsIter* it) {
    const FightSimView* view = (const FightSimView*)it->resources[0];
    if (!it->count || !view) return;
    void* col[2];
    ecs_iter_bind_columns(it, kTerms, 2, col);
    Camera* cameras = (Camera*)col[0];
    for (u32 i = 0; i < it->count; ++i) {
        cameras[i].pos = view->camera_position;
        cameras[i].rot = quat_look_at(view->camera_position, view->camera_target, vec3{0.0f, 1.0f, 0.0f});
    }
    const int written[2] = {1, 0};
    ecs_iter_mark_written(it, kTerms, 2, written);
}

void fight_camera_system_queue(EcsWorld* world) {
    static const EcsModuleSystem system = {fight_camera_system, kTerms, 2, ECS_LANES_SLICED, "fight_camera_system"};
    static u64 cache;
    ecs_camera_component(world);
    ecs_module_run(world, &system, &cache);
}
