// The stage list through the game's frame drawn offscreen: the ground stepped onto is shown only
// once its pieces can be drawn with their own materials; until then the frame keeps the ground it
// left. So no frame after a step is far brighter than the two grounds' settled pictures. The game
// draws at 640 x 360 here: the frames' brightness is what is read, and lavapipe draws a quarter of
// the pixels in about a third of the time.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// The light a frame saw before its exposure: the mean of its channels in linear light, over the
// exposure it was drawn with. Frames drawn while the exposure still follows a change of ground
// then compare with the settled picture (the menus, drawn after the exposure, blur this a little).
f64 scene_level(const GameFrameShot& shot) {
    f64 table[256];
    for (u32 v = 0; v < 256; v++) {
        const f64 c = v / 255.0;
        table[v] = c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    }
    const std::vector<u8>& p = shot.rgba;
    f64 sum = 0;
    for (size_t i = 0; i < p.size(); i += 4) sum += table[p[i]] + table[p[i + 1]] + table[p[i + 2]];
    return sum / (f64)(p.size() / 4 * 3) * exp2((f64)shot.light.ev100 - 15.0);
}

// A step on the list: by the down key (wrapping round the six), or by the cursor set on two
// frames running, the first ground left before it was ever shown.
struct ListStep {
    i32 ground;     // where the step ends
    i32 passed_by;  // -1, or the ground the cursor stood on for one frame first
};

// How much brighter than the brighter of the two settled pictures a frame may be: the frames of a
// step differ from them by a few per cent (anti-aliasing's history, the exposure's lag); pieces in
// the bridge's plain default material or a sky without its ground were 30 % to 190 % brighter.
const f64 kFarBrighter = 1.2;

TEST(VovurovStageListFrames, NoFrameAfterAStepIsFarBrighterThanTheGroundsSettledPictures) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const GameRunEnvironment environment("stage_list_data");
    picture_register_types();
    // Down through every ground and round to the Old Stone, then to the High Stone past the
    // Spectacle, whose build the next frame drops.
    const std::vector<ListStep> steps = {{1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {0, -1}, {1, 4}};
    // Frames read after each step, every one drawn: a ground's build waits a frame or two for its
    // materials (the flash of a ground drawn before them lasted as long), so twelve see it through.
    const u32 kWatched = 12;

    bool ready = false;
    u32 step = 0, began = 0, frame_now = 0;  // step 0 settles the Old Stone; step k is steps[k - 1]
    std::vector<f64> settled(steps.size() + 1, 0.0);
    std::vector<std::vector<f64>> frames(steps.size() + 1);
    u32 pieces_on_high_stone = 0;
    GameFrameScript script;
    script.max_seconds = 1500;
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    // A quarter of the pixels: the brightness of a frame, not its detail, is read (the menus then
    // take more of the frame, their letters still leave most of it to the ground).
    script.width = 640;
    script.height = 360;
    script.before = [&](VovurovGame* game, InputFrame* in, u32 frame, bool is_settled) {
        frame_now = frame;
        if (!ready) {
            if (!is_settled || !picture_fonts_ready(game)) return false;
            ready = true;
            game->session_kind = SESSION_KIND_LOCAL;
            game->picks[0] = 2;
            game->picks[1] = 4;
            game->menu_cursor = 0;
            stage_select(game, 0);
            screen_enter_quiet(game, SCREEN_STAGES);
            began = frame;
            return false;
        }
        const u32 since = frame - began;
        if (step > 0) {
            const ListStep& s = steps[step - 1];
            if (s.passed_by < 0) {
                if (since == 0 || since == 1) picture_key(in, INPUT_KEY_DOWN, since == 0);
            } else if (since == 0) {
                game->menu_cursor = s.passed_by;
            } else if (since == 1) {
                game->menu_cursor = s.ground;
            }
            if (since < kWatched) return true;
        }
        return since >= 60 && is_settled;
    };
    script.after = [&](VovurovGame* game, const GameFrameShot& shot) {
        const u32 since = frame_now - began;
        if (step > 0 && since < kWatched) {
            frames[step].push_back(scene_level(shot));
            return true;
        }
        const i32 want = step > 0 ? steps[step - 1].ground : 0;
        EXPECT_EQ(game->stage, want) << "step " << step;
        EXPECT_EQ(game->stage_materials_pending, 0u) << "step " << step;
        settled[step] = scene_level(shot);
        // The pieces of every ground left, and of the one dropped unseen, are gone.
        const u32 pieces = (u32)ecs_component_entity_count(game->world, ecs_renderer_ids(game->world).model_ref);
        if (want == 1 && !pieces_on_high_stone) {
            pieces_on_high_stone = pieces;
        } else if (want == 1) {
            EXPECT_EQ(pieces, pieces_on_high_stone) << "step " << step;
        }
        if (++step > steps.size()) return false;
        began = frame_now + 1;
        return true;
    };
    run_game_frames(picture_game_folder("stage_list"), script);
    ASSERT_EQ(step, steps.size() + 1) << "the list did not take every step";
    for (u32 k = 1; k <= steps.size(); k++) {
        const f64 bound = kFarBrighter * fmax(settled[k - 1], settled[k]);
        ASSERT_EQ(frames[k].size(), kWatched) << "step " << k;
        for (u32 f = 0; f < kWatched; f++) {
            EXPECT_LE(frames[k][f], bound) << "step " << k << " onto ground " << steps[k - 1].ground << ", frame " << f
                                           << ": " << frames[k][f] << " against settled " << settled[k - 1] << " and "
                                           << settled[k];
        }
    }
}

}  // namespace
