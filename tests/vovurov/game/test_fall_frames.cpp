// Falls and rebirths through the game's frame drawn offscreen, on every ground: player 1 is knocked
// out over the top, comes back on its platform, and falls through the bottom on its last stock;
// the frames through the knock-out blasts, the rebirth and the end hold no flat square of effect.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// The step from pixel a to its neighbour b when b has player 1's knock-out tint (1, 0.35, 0.3)
// added over a: red rises by 30 or more, green and blue rise by a third of that at most, and
// neither is clipped. The scene's own edges (browns on stone, the sky's blues, the red HUD and
// banners, whose green falls against the sky) are not such a step.
bool tint_step(const u8* a, const u8* b) {
    const i32 dr = (i32)b[0] - a[0], dg = (i32)b[1] - a[1], db = (i32)b[2] - a[2];
    return dr >= 30 && dg >= -3 && db >= -3 && dr >= 3 * std::max(dg, db) && std::max({a[1], a[2], b[1], b[2]}) < 250;
}

// A straight run of tint steps along one line: across a column boundary (upright, at x from y0 to
// y1) or across a row boundary (level, at y from x0 to x1).
struct TintRun {
    u32 at, from, to;
};

// Whether the frame holds a flat square of tint: an upright and a level run of 16 pixels or more
// meeting at a corner, as the sides of a glow drawn as a whole quad do. A soft disc fades out over
// its radius, so its steepest stretches (on dark ground, where its first light shows most) lie
// apart round its rim; one seen edge-on has level runs only.
bool tint_square(const std::vector<u8>& px, std::string* where) {
    const u32 w = GAME_FRAME_WIDTH, h = GAME_FRAME_HEIGHT, least = 16, near = 3;
    auto at = [&](u32 x, u32 y) { return &px[((size_t)y * w + x) * 4]; };
    auto step = [&](const u8* a, const u8* b) { return tint_step(a, b) || tint_step(b, a); };
    std::vector<TintRun> upright, level;
    for (u32 x = 1; x < w; x++) {
        for (u32 y = 0, run = 0; y <= h; y++) {
            if (y < h && step(at(x - 1, y), at(x, y))) {
                run++;
                continue;
            }
            if (run >= least) upright.push_back({x, y - run, y - 1});
            run = 0;
        }
    }
    for (u32 y = 1; y < h; y++) {
        for (u32 x = 0, run = 0; x <= w; x++) {
            if (x < w && step(at(x, y - 1), at(x, y))) {
                run++;
                continue;
            }
            if (run >= least) level.push_back({y, x - run, x - 1});
            run = 0;
        }
    }
    auto close = [&](u32 a, u32 b) { return (a > b ? a - b : b - a) <= near; };
    for (const TintRun& u : upright) {
        for (const TintRun& l : level) {
            if ((close(u.at, l.from) || close(u.at, l.to)) && (close(l.at, u.from) || close(l.at, u.to))) {
                *where = "a side at x " + std::to_string(u.at) + " from y " + std::to_string(u.from) + " to " +
                         std::to_string(u.to) + ", an edge at y " + std::to_string(l.at) + " from x " +
                         std::to_string(l.from) + " to " + std::to_string(l.to);
                return true;
            }
        }
    }
    return false;
}

// Where a ground's run stands.
enum FallPhase { FALL_BEGIN, FALL_OVER_THE_TOP, FALL_REBORN, FALL_THROUGH_THE_BOTTOM, FALL_DONE };

// The frames read after each event, counted in frames (ticks) from it: the blast's glow lives
// 0.55 s and its puffs up to 0.7 s; the end's are read until the verdict's menu is up.
// Every frame of a burst is read: a shape drawn for one frame only shows in that frame.
const u32 kBlastFrames = 30;
const u32 kRebirthFrames = 8;   // the first is the frame it comes back on
const u32 kVerdictFrame = 130;  // the verdict's menu is up

bool within(u32 last, u32 v) { return v >= 1 && v <= last; }

TEST(VovurovFallFrames, FallsAndRebirthsOnEveryGroundDrawNoFlatSquareOfEffect) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const GameRunEnvironment environment("fall_frames_data");
    picture_register_types();
    bool ready = false;
    i32 ground = 0;
    FallPhase phase = FALL_BEGIN;
    u32 since = 0, frames_read = 0;
    std::string name;
    GameFrameScript script;
    script.max_seconds = 1500;
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    script.before = [&](VovurovGame* game, InputFrame*, u32, bool settled) {
        if (!ready) {
            if (!settled || !picture_fonts_ready(game)) return false;
            ready = true;
        }
        MatchState* m = &game->match;
        VovurovSimState* f = &m->fighters[0];
        const StageLayout* st = sim_stage(m->stage);
        since++;
        switch (phase) {
            case FALL_BEGIN:
                if (!picture_duel_fighting_on(game, ground)) return false;
                f->x = 0;
                f->y = st->blast_top + FX(1);
                phase = FALL_OVER_THE_TOP;
                since = 0;
                return false;
            case FALL_OVER_THE_TOP:
                if (f->action == ACTION_REBIRTH) {
                    phase = FALL_REBORN;
                    since = 1;
                    name = "reborn_1";
                    return true;
                }
                name = "over_the_top_" + std::to_string(since);
                return within(kBlastFrames, since);
            case FALL_REBORN:
                name = "reborn_" + std::to_string(since);
                if (since < 20) return within(kRebirthFrames, since);
                f->stocks = 1;
                f->x = 0;
                f->y = st->blast_bottom - FX(1);
                f->ground = -1;
                phase = FALL_THROUGH_THE_BOTTOM;
                since = 0;
                return false;
            case FALL_THROUGH_THE_BOTTOM:
                name = "through_the_bottom_" + std::to_string(since);
                if (since > 130) {
                    EXPECT_EQ(m->phase, MATCH_PHASE_ENDED) << "ground " << ground;
                    phase = ++ground < GAME_STAGE_COUNT ? FALL_BEGIN : FALL_DONE;
                    return false;
                }
                return within(kBlastFrames, since) || since == kVerdictFrame;
            case FALL_DONE: return false;
        }
        return false;
    };
    script.after = [&](VovurovGame*, const GameFrameShot& shot) {
        frames_read++;
        const std::string frame = "ground" + std::to_string(ground) + "_" + name;
        // With QV_FALL_FRAMES_DIR set, every frame read is written there to be looked at.
        picture_keep_frame(shot.rgba, "QV_FALL_FRAMES_DIR", frame);
        std::string where;
        EXPECT_FALSE(tint_square(shot.rgba, &where)) << frame << ": an effect drawn as a flat square: " << where;
        return true;
    };
    script.done = [&](VovurovGame*) { return phase == FALL_DONE; };
    run_game_frames(picture_game_folder("fall_frames"), script);
    EXPECT_EQ(phase, FALL_DONE) << "stopped on ground " << ground;
    EXPECT_EQ(frames_read, (u32)GAME_STAGE_COUNT * (kBlastFrames + kRebirthFrames + kBlastFrames + 1));
}

}  // namespace
