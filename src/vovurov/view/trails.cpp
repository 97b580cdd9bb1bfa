// Fighter trails: the sword's ribbon, sub-stepped in action time so that it gets the same points
// whatever the frame rate; the striking limb's ribbon of the other characters with their moves'
// elemental sparks; the spray of an aimed special.
#include <math.h>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/rendering/features/trails.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/fx.h"
#include "src/vovurov/view/pose.h"
#include "src/vovurov/view/sim_view.h"

namespace {

constexpr f32 kStep = 1.0f / (f32)FX_TRAIL_STEPS_PER_TICK;
// Slack on the last sub-step, so that a = s + n/4 is not lost to rounding.
constexpr f32 kStepSlack = 0.001f;
// Sub-steps sampled with one set-up of the path; a longer catch-up runs in several batches.
constexpr u32 kBatch = 16;
constexpr f32 kDegrees = 3.14159265358979f / 180.0f;
// The blade's ribbon runs along the blade this far from the hand, this wide for its length.
constexpr f32 kBladeAt = 0.62f;
constexpr f32 kBladeWidth = 0.72f;
constexpr vec4 kBladeColour = {0.8f, 0.92f, 1.0f, 0.85f};
constexpr f32 kLimbWidth = 0.9f;
constexpr vec4 kLimbColour = {1.0f, 0.95f, 0.85f, 0.7f};
// The body moves: the whole fighter strikes, there is no limb to streak.
constexpr u8 kKindBody = 6;
constexpr u8 kTrailFlame = 1;
constexpr u8 kTrailElectric = 2;
// The aimed spray starts once the special has been held this many frames.
constexpr i32 kSprayFrom = 16;

b32 is_attack(i32 action) { return action == ACTION_ATTACK || action == ACTION_ATTACK_AIR; }
b32 is_special(i32 action) { return action == ACTION_SPECIAL || action == ACTION_SPECIAL_AIR; }
b32 has_hit_data(const SpecialMoveRow* row) { return row->kind != 0 || row->start != 0 || row->end != 0; }
i32 table_row(i32 character) { return character >= 0 && character < SIM_CHARACTER_COUNT ? character : 0; }

vec3 vadd(vec3 a, vec3 b) { return vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }

// The fighter as shown: its position between the two states (z 0), and its action time, which
// stands at the end of the frozen tick during hitlag.
struct Shown {
    const VovurovSimState* f;
    vec3 at;
    f32 a;
};

Shown shown(const MatchState* previous, const MatchState* current, f32 alpha, i32 player) {
    const VovurovSimState* p = &previous->fighters[player];
    const VovurovSimState* c = &current->fighters[player];
    Shown s;
    s.f = c;
    const f32 px = sim_fx_to_metres(p->x), py = sim_fx_to_metres(p->y);
    s.at = vec3{px + (sim_fx_to_metres(c->x) - px) * alpha, py + (sim_fx_to_metres(c->y) - py) * alpha, 0.0f};
    s.a = (f32)c->action_frame + (c->hitlag > 0 ? 1.0f : alpha);
    return s;
}

b32 strip_open(const VovurovFx* fx, i32 player) { return fx->trail_last_time[player] >= 0.0f; }

void close_strip(VovurovFx* fx, i32 player) {
    if (strip_open(fx, player) && fx->trails) trail_cut(fx->trails, fx->vovurov_trails[player]);
    fx->trail_last_time[player] = -1.0f;
}

void add_point(VovurovFx* fx, i32 player, vec3 position, vec3 tag, f32 width, vec4 colour) {
    if (fx->trails) trail_add_point_tagged(fx->trails, fx->vovurov_trails[player], &position, &tag, width, &colour);
}

void play(VovurovFx* fx, VovurovFxEffect effect, const VfxPlacement& p) {
    if (fx->vfx) vfx_request(fx->vfx->requests, fx->effects[effect], &p);
}

void sword_trail_update(VovurovFx* fx, const MatchState* previous, const MatchState* current, f32 alpha,
                        i32 player) {
    const Shown s = shown(previous, current, alpha, player);
    const VovurovSimState* f = s.f;
    const VovurovSwing* swing = is_attack(f->action) ? vovurov_sword_swing(f->move) : nullptr;
    if (!swing || swing->key_count == 0) {
        close_strip(fx, player);
        return;
    }
    const i32 row = table_row(f->character);
    if (!vovurov_move_live(sim_move_get(row, f->move, f->move_air), s.a)) {
        close_strip(fx, player);
        return;
    }
    const VovurovPhysics* ph = sim_physics(row);
    const f32 facing = f->facing < 0 ? -1.0f : 1.0f;
    const f32 twist = swing->twist * kDegrees;
    const vec3 tag = {0.0f, -sinf(twist) * facing, cosf(twist) * facing};
    const f32 last = fx->trail_last_time[player];
    // Carry on from the last point; a new strip reaches one tick back.
    f32 start = strip_open(fx, player) && last <= s.a ? last + kStep : s.a - 1.0f + kStep;
    if (start > s.a) start = s.a;
    const u32 count = (u32)floorf((s.a + kStepSlack - start) / kStep) + 1;
    f32 times[kBatch];
    VovurovStrikeSample samples[kBatch];
    for (u32 done = 0; done < count;) {
        const u32 n = count - done < kBatch ? count - done : kBatch;
        for (u32 i = 0; i < n; i++) times[i] = start + (f32)(done + i) * kStep;
        vovurov_strike_samples(f, ph, nullptr, times, n, samples);
        for (u32 i = 0; i < n; i++) {
            const vec3 hand = samples[i].hand, tip = samples[i].tip;
            const vec3 blade = {tip.x - hand.x, tip.y - hand.y, tip.z - hand.z};
            const vec3 at = vadd(s.at, vec3{hand.x + kBladeAt * blade.x, hand.y + kBladeAt * blade.y,
                                            hand.z + kBladeAt * blade.z});
            const f32 length = sqrtf(blade.x * blade.x + blade.y * blade.y + blade.z * blade.z);
            add_point(fx, player, at, tag, kBladeWidth * length, kBladeColour);
        }
        done += n;
    }
    fx->trail_last_time[player] = s.a;
}

}  // namespace

void vovurov_limb_trail_update_styled(VovurovFx* fx, const MatchState* previous, const MatchState* current,
                                      f32 alpha, i32 player, const VovurovAttackStyle* style) {
    const Shown s = shown(previous, current, alpha, player);
    const VovurovSimState* f = s.f;
    const i32 row = table_row(f->character);
    const b32 has_move = f->move >= 0 && f->move < SIM_MOVE_COUNT;
    const SpecialMoveRow* hit = has_move && is_special(f->action) ? sim_hit_data(f) : nullptr;
    if (!style) style = vovurov_attack_style(f->character, has_move ? f->move : -1);
    const b32 striking = is_attack(f->action) || (hit && has_hit_data(hit));
    const VovurovMove* mv = striking && has_move ? sim_move_get(row, f->move, f->move_air) : nullptr;
    // The strike exists with at least one hit box; only a live one is followed.
    const b32 live = mv && mv->hitbox_count > 0 && vovurov_move_live(mv, s.a);
    VovurovStrikeSample at = {};
    if (live) vovurov_strike_samples(f, sim_physics(row), style, &s.a, 1, &at);
    const vec3 strike = vadd(s.at, at.tip);

    if (live && style->kind != kKindBody) {
        const f32 width = kLimbWidth * sim_fx_to_metres(sim_physics(row)->radius);
        add_point(fx, player, strike, vec3{0.0f, 0.0f, 1.0f}, width, kLimbColour);
        fx->trail_last_time[player] = s.a;
    } else {
        close_strip(fx, player);
    }

    // Sparks once per match tick: a frame shown again, or a paused match, plays nothing more.
    if (current->frame == fx->trail_last_frame[player]) return;
    fx->trail_last_frame[player] = current->frame;
    if (live && (style->trail_style == kTrailFlame || style->trail_style == kTrailElectric)) {
        VfxPlacement p = {};
        p.position = strike;
        if (style->trail_style == kTrailFlame) {
            p.direction = vec3{0.0f, 1.0f, 0.0f};
            p.scale = 0.9f;
            play(fx, FX_FLAME, p);
        } else {
            p.direction = vec3{0.0f, 0.0f, 1.0f};
            play(fx, FX_ELECTRIC, p);
        }
    }
    if (hit && hit->kind == SPECIAL_KIND_DIRECTIONAL && f->action_frame + 1 >= kSprayFrom &&
        f->action_frame + 1 <= hit->end) {
        VfxPlacement p = {};
        p.position = vec3{s.at.x, s.at.y + 0.5f * sim_fx_to_metres(sim_physics(row)->height), 0.0f};
        p.direction = vec3{-(f32)f->dir_x / 65536.0f, -(f32)f->dir_y / 65536.0f, 0.0f};
        p.scale = 1.2f;
        play(fx, FX_FLAME, p);
    }
}

void vovurov_limb_trail_update(VovurovFx* fx, const MatchState* previous, const MatchState* current, f32 alpha,
                               i32 player) {
    vovurov_limb_trail_update_styled(fx, previous, current, alpha, player, nullptr);
}

void vovurov_trails_update(VovurovFx* fx, const MatchState* previous, const MatchState* current, f32 alpha) {
    QV_ASSERT(is_main_thread());
    for (i32 p = 0; p < 2; p++) {
        if (vovurov_part_flag(current->fighters[p].character, VOVUROV_FLAG_SWORD)) {
            sword_trail_update(fx, previous, current, alpha, p);
        } else {
            vovurov_limb_trail_update(fx, previous, current, alpha, p);
        }
    }
}
