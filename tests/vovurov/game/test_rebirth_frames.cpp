// A fighter stepping off its rebirth disc, through the game's frame drawn offscreen, on every
// ground: the frame that falls part way through the tick it leaves the disc (the tick before on the
// disc, the tick after off it) holds no level band of the disc's colours at its feet reaching
// beyond the body's width, where the disc stood a frame before.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/fixed_clock.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/pose.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// The frames' lengths in seconds, in turn, until the fighter is back on its disc: 23 to 48 frames
// a second, each ending part way through a tick of 1/60 s.
const f32 kFrameSeconds[] = {0.021f, 0.043f, 0.029f, 0.034f, 0.026f, 0.039f};
// The rebirth's action frame set on its first frame: the disc gives way by itself a few ticks on.
const i32 kDiscGivesWayAt = 294;
// Where in its tick each frame on the disc ends, one rebirth each: just past the tick the fighter
// leaves the disc on (a disc shrunk toward the body's centre would still stand almost whole at its
// feet), a quarter of the way (it would cut through the body's foot), and half way (it would lie
// inside the body).
const f32 kAlphas[] = {0.06f, 0.12f, 0.25f, 0.5f};
constexpr u32 kRebirths = sizeof kAlphas / sizeof kAlphas[0];

// The screen place, in one frame, of fighter 0's disc as it stood in the view's previous state (the
// last tick on it): its columns and rows, and two points on its near half, one each side of the
// body; the columns of the body in either state and the row of its centre.
struct DiscPlace {
    i32 x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    i32 side_x[2] = {0, 0}, side_y[2] = {0, 0};
    i32 body_x0 = 0, body_x1 = 0, centre_y = 0;
};

bool disc_pixel_of(const GameFrameLight& light, vec3 p, i32* x, i32* y) {
    const f32 at[3] = {p.x, p.y, p.z};
    u32 px = 0, py = 0;
    if (!game_frame_pixel_of(light, at, &px, &py)) return false;
    *x = (i32)px;
    *y = (i32)py;
    return true;
}

// False when a point of it is off the frame.
bool disc_place(const FightSimView& view, const GameFrameLight& light, DiscPlace* out) {
    const VovurovSimState* was = &view.previous.fighters[0];
    const VovurovPhysics* ph = sim_physics(was->character);
    const WorldTransform disc =
        vovurov_pose_part(was, nullptr, ph, VOVUROV_PART_REBIRTH_DISC, view.pose_clock_prev[0], view.previous.frame);
    // A cylinder of unit diameter and height, about its centre.
    const f32 rx = 0.5f * disc.scale.x, rz = 0.5f * disc.scale.z, ry = 0.5f * disc.scale.y;
    const vec3 c = disc.position;
    out->x0 = out->y0 = INT32_MAX;
    out->x1 = out->y1 = INT32_MIN;
    const vec3 rim[6] = {{c.x - rx, c.y, c.z},      {c.x + rx, c.y, c.z},      {c.x, c.y + ry, c.z - rz},
                         {c.x, c.y + ry, c.z + rz}, {c.x, c.y - ry, c.z - rz}, {c.x, c.y - ry, c.z + rz}};
    for (const vec3& p : rim) {
        i32 x, y;
        if (!disc_pixel_of(light, p, &x, &y)) return false;
        out->x0 = std::min(out->x0, x);
        out->x1 = std::max(out->x1, x);
        out->y0 = std::min(out->y0, y);
        out->y1 = std::max(out->y1, y);
    }
    // Its near half beside the body: 0.8 of the radius out to each side, 0.6 of it toward the eye.
    for (u32 k = 0; k < 2; k++) {
        const vec3 p = {c.x + (k ? 0.8f : -0.8f) * rx, c.y, c.z + 0.6f * rz};
        if (!disc_pixel_of(light, p, &out->side_x[k], &out->side_y[k])) return false;
    }
    out->body_x0 = INT32_MAX;
    out->body_x1 = INT32_MIN;
    out->centre_y = INT32_MAX;
    const MatchState* states[2] = {&view.previous, &view.current};
    const u32 clocks[2] = {view.pose_clock_prev[0], view.pose_clock[0]};
    for (u32 k = 0; k < 2; k++) {
        const VovurovSimState* f = &states[k]->fighters[0];
        const WorldTransform body = vovurov_pose_part(f, nullptr, ph, VOVUROV_PART_BODY, clocks[k], states[k]->frame);
        const f32 bx = 0.5f * body.scale.x;
        i32 l, r, y;
        if (!disc_pixel_of(light, {body.position.x - bx, body.position.y, body.position.z}, &l, &y) ||
            !disc_pixel_of(light, {body.position.x + bx, body.position.y, body.position.z}, &r, &y)) {
            return false;
        }
        out->body_x0 = std::min({out->body_x0, l, r});
        out->body_x1 = std::max({out->body_x1, l, r});
        out->centre_y = std::min(out->centre_y, y);
    }
    return true;
}

std::string disc_text(const DiscPlace& d) {
    return "the disc x " + std::to_string(d.x0) + " to " + std::to_string(d.x1) + ", rows " + std::to_string(d.y0) +
           " to " + std::to_string(d.y1) + "; the body x " + std::to_string(d.body_x0) + " to " +
           std::to_string(d.body_x1) + ", its centre on row " + std::to_string(d.centre_y);
}

// The pixel at (x, y), the nearest one within the frame.
const u8* disc_px(const std::vector<u8>& px, i32 x, i32 y) {
    x = std::clamp(x, 0, (i32)GAME_FRAME_WIDTH - 1);
    y = std::clamp(y, 0, (i32)GAME_FRAME_HEIGHT - 1);
    return &px[((size_t)y * GAME_FRAME_WIDTH + x) * 4];
}

i32 colour_distance(const u8* p, const i32 c[3]) {
    return std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]);
}

// The disc's colours where it shows beside the body: the median of the 3 x 3 pixels about each of
// its two points (the metal shows what it reflects, so the two sides differ a little).
struct DiscColours {
    i32 side[2][3];
};

DiscColours disc_colours(const std::vector<u8>& px, const DiscPlace& d) {
    DiscColours out;
    for (u32 k = 0; k < 2; k++) {
        for (u32 ch = 0; ch < 3; ch++) {
            i32 v[9], n = 0;
            for (i32 dy = -1; dy <= 1; dy++) {
                for (i32 dx = -1; dx <= 1; dx++) v[n++] = disc_px(px, d.side_x[k] + dx, d.side_y[k] + dy)[ch];
            }
            std::nth_element(v, v + 4, v + 9);
            out.side[k][ch] = v[4];
        }
    }
    return out;
}

std::string disc_text(const DiscColours& c) {
    char text[96];
    snprintf(text, sizeof text, "(%d, %d, %d) and (%d, %d, %d)", c.side[0][0], c.side[0][1], c.side[0][2],
             c.side[1][0], c.side[1][1], c.side[1][2]);
    return text;
}

bool disc_coloured(const u8* p, const DiscColours& c) {
    constexpr i32 kTolerance = 30;
    return colour_distance(p, c.side[0]) <= kTolerance || colour_distance(p, c.side[1]) <= kTolerance;
}

// A level band of the disc's colours at the feet, where the disc stood or on its way up to the body's
// centre, reaching beyond the body's width: two rows or more, one over the other, each holding a
// run of 14 pixels or more of them over the same columns that passes a side of the body (the
// grounds behind hold runs of 10 at most).
bool disc_band(const std::vector<u8>& px, const DiscPlace& d, const DiscColours& colours, std::string* where) {
    const i32 least = 14, w = (i32)GAME_FRAME_WIDTH;
    const i32 top = std::max(0, std::min(d.y0, d.centre_y) - 2);
    const i32 bottom = std::min((i32)GAME_FRAME_HEIGHT - 1, d.y1 + 3);
    const i32 left = std::max(0, d.x0 - 2), right = std::min(w - 1, d.x1 + 2);
    i32 rows = 0, first = 0, band_x0 = 0, band_x1 = -1;
    for (i32 y = top; y <= bottom + 1; y++) {
        i32 found_x0 = 0, found_x1 = -1;
        if (y <= bottom) {
            for (i32 x = left, run = 0; x <= right + 1; x++) {
                if (x <= right && disc_coloured(disc_px(px, x, y), colours)) {
                    run++;
                    continue;
                }
                const i32 x0 = x - run, x1 = x - 1;
                const bool beyond = x0 < d.body_x0 - 2 || x1 > d.body_x1 + 2;
                const bool over = rows == 0 || (x0 <= band_x1 && x1 >= band_x0);
                if (run >= least && beyond && over && run > found_x1 - found_x0 + 1) {
                    found_x0 = x0;
                    found_x1 = x1;
                }
                run = 0;
            }
        }
        if (found_x1 >= found_x0) {
            if (rows == 0) first = y;
            rows++;
            band_x0 = found_x0;
            band_x1 = found_x1;
            continue;
        }
        if (rows >= 2) {
            *where = "rows " + std::to_string(first) + " to " + std::to_string(first + rows - 1) + ", x " +
                     std::to_string(band_x0) + " to " + std::to_string(band_x1);
            return true;
        }
        rows = 0;
    }
    return false;
}

enum RebirthPhase { REBIRTH_BEGIN, REBIRTH_WAIT, REBIRTH_ON_DISC, REBIRTH_DONE };

TEST(VovurovRebirthFrames, SteppingOffTheDiscMidTickLeavesNoSliceOfItAtTheFeet) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const GameRunEnvironment environment("rebirth_frames_data");
    picture_register_types();
    bool ready = false;
    i32 ground = 0;
    u32 rebirth = 0, next_length = 0, stepped_off = 0;
    RebirthPhase phase = REBIRTH_BEGIN;
    // The length of the next frame: the uneven ones, or on the disc one that ends at its alpha.
    f32 next_seconds = 0.0f;
    // The disc's colours in the last frame read on the disc (the tick before and the tick after both
    // on it), and that frame's name; why they could not be read there.
    bool seen = false;
    DiscColours colours = {};
    std::string on_disc_name, unseen;
    GameFrameScript script;
    script.max_seconds = 1500;
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    script.frame_seconds = [&]() {
        if (next_seconds > 0.0f) return next_seconds;
        if (!ready) return 1.0f / 60.0f;
        return kFrameSeconds[next_length++ % (sizeof kFrameSeconds / sizeof kFrameSeconds[0])];
    };
    auto knock_out = [&](VovurovGame* game) {
        VovurovSimState* f = &game->match.fighters[0];
        f->stocks = 2;  // one to lose, one to come back on
        f->x = 0;
        f->y = sim_stage(game->match.stage)->blast_top + FX(1);
        phase = REBIRTH_WAIT;
    };
    script.before = [&](VovurovGame* game, InputFrame*, u32, bool settled) {
        next_seconds = 0.0f;
        if (!ready) {
            if (!settled || !picture_fonts_ready(game)) return false;
            ready = true;
        }
        VovurovSimState* f = &game->match.fighters[0];
        switch (phase) {
            case REBIRTH_BEGIN:
                if (!picture_duel_fighting_on(game, ground)) return false;
                rebirth = 0;
                knock_out(game);
                return false;
            case REBIRTH_WAIT:
                if (f->action != ACTION_REBIRTH) return false;
                f->action_frame = kDiscGivesWayAt;
                seen = false;
                unseen = "no frame was read on the disc";
                phase = REBIRTH_ON_DISC;
                [[fallthrough]];
            case REBIRTH_ON_DISC: {
                // One tick a frame from here, each frame ending at this rebirth's alpha.
                const f32 step = 1.0f / 60.0f, alpha = fixed_clock_alpha(&game->clock);
                next_seconds = step * (1.0f + kAlphas[rebirth] - alpha);
                return true;
            }
            case REBIRTH_DONE: return false;
        }
        return false;
    };
    script.after = [&](VovurovGame* game, const GameFrameShot& shot) {
        const FightSimView* view =
            (const FightSimView*)ecs_resource_get(game->world, ecs_resource_find(game->world, "FightSimView"));
        const i32 was = view->previous.fighters[0].action, now = view->current.fighters[0].action;
        char name[96];
        snprintf(name, sizeof name, "ground%d_rebirth%u_t%u_a%.2f", ground, rebirth, view->current.frame, view->alpha);
        // With QV_REBIRTH_FRAMES_DIR set, every frame read is written there to be looked at.
        picture_keep_frame(shot.rgba, "QV_REBIRTH_FRAMES_DIR", name);
        if (now == ACTION_REBIRTH) {
            // Back on the disc (the frame it comes back on blends from the wait off screen): its
            // colours as it stands, and the look below finds it there.
            if (was == ACTION_REBIRTH) {
                DiscPlace d;
                std::string where;
                on_disc_name = name;
                seen = false;
                if (!disc_place(*view, shot.light, &d)) {
                    unseen = "the disc is off the frame";
                } else if (colours = disc_colours(shot.rgba, d); !disc_band(shot.rgba, d, colours, &where)) {
                    unseen = "no level band of its colours " + disc_text(colours) + " is found on it (" +
                             disc_text(d) + ")";
                } else {
                    seen = true;
                }
            }
            return true;
        }
        if (was != ACTION_REBIRTH) {
            ADD_FAILURE() << name << ": the fighter left the disc between two frames read";
        } else {
            // The step-off frame: the tick before on the disc, this one off it, part way through.
            stepped_off++;
            EXPECT_NEAR(view->alpha, kAlphas[rebirth], 0.01f) << name;
            DiscPlace d;
            std::string where;
            if (!seen) {
                ADD_FAILURE() << on_disc_name << ": " << unseen;
            } else if (!disc_place(*view, shot.light, &d)) {
                ADD_FAILURE() << name << ": the disc's place is off the frame";
            } else {
                EXPECT_FALSE(disc_band(shot.rgba, d, colours, &where))
                    << name << ": a level band of the disc's colours " << disc_text(colours)
                    << " at the feet of a fighter off its disc, " << where << " (" << disc_text(d) << ")";
            }
            if (++rebirth < kRebirths) {
                knock_out(game);
            } else {
                phase = ++ground < GAME_STAGE_COUNT ? REBIRTH_BEGIN : REBIRTH_DONE;
            }
        }
        return true;
    };
    script.done = [&](VovurovGame*) { return phase == REBIRTH_DONE; };
    run_game_frames(picture_game_folder("rebirth_frames"), script);
    EXPECT_EQ(phase, REBIRTH_DONE) << "stopped on ground " << ground;
    EXPECT_EQ(stepped_off, (u32)GAME_STAGE_COUNT * kRebirths);
}

}  // namespace
