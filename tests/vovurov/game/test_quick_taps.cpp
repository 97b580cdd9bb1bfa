// Quick taps through the game's frame (drawn offscreen, on the test device) at 5, 15 and 30 frames
// a second: taps that all reach the window while one frame runs (the frame that opens a list, the
// ones that build a ground) each count once, on the title's lists, the fighter select and the stage
// list. The events reach the game as the shell hands them on: at most a frame's twenty, cut before
// a press that follows a key let go (input_frame_press_cut), the rest in order in the next frames.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/input.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/stage_view.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// The window's side: taps arrive in bursts, one burst while each frame runs (all of a burst
// reaches the window before the next frame takes its events); what a frame does not take waits.
struct TapQueue {
    std::deque<std::vector<InputEvent>> bursts;
    std::deque<InputEvent> waiting;
    void tap(u32 key, u32 times = 1) {
        if (bursts.empty()) bursts.emplace_back();
        for (u32 i = 0; i < times; i++) {
            InputEvent e = {};
            e.type = INPUT_EVENT_KEY_DOWN;
            e.key = key;
            bursts.back().push_back(e);
            e.type = INPUT_EVENT_KEY_UP;
            bursts.back().push_back(e);
        }
    }
    // What follows arrives while the next frame runs.
    void then() { bursts.emplace_back(); }
    bool empty() const { return bursts.empty() && waiting.empty(); }
    // Fills a frame as the shell does and puts back what comes after its cut.
    void into(InputFrame* in) {
        if (!bursts.empty()) {
            waiting.insert(waiting.end(), bursts.front().begin(), bursts.front().end());
            bursts.pop_front();
        }
        while (!waiting.empty() && in->event_count < INPUT_MAX_EVENTS) {
            in->events[in->event_count++] = waiting.front();
            waiting.pop_front();
        }
        const u32 cut = input_frame_press_cut(in);
        for (u32 k = in->event_count; k-- > cut;) waiting.push_front(in->events[k]);
        in->event_count = cut;
    }
};

enum TapStep { TAP_TITLE, TAP_FIVE_WAYS, TAP_SECOND, TAP_SELECT, TAP_STAGES, TAP_MATCH, TAP_NEXT_RATE };

TEST(VovurovQuickTaps, TapsWithinOneFrameEachCountOnTheMenusTheSelectAndTheStageList) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const GameRunEnvironment environment("quick_taps_data");
    picture_register_types();
    const f32 rates[] = {5.0f, 15.0f, 30.0f};
    u32 rate = 0, idle = 0;
    TapStep step = TAP_TITLE;
    TapQueue window;
    GameFrameScript script;
    script.max_seconds = 900;
    script.draw_every = 1000;  // nothing here reads the pictures
    script.frame_seconds = [&] { return 1.0f / rates[rate < 3 ? rate : 2]; };
    // Each step runs once the taps before it have all been taken and one frame more has passed.
    script.before = [&](VovurovGame* game, InputFrame* in, u32 frame, bool) {
        window.into(in);
        if (frame < 3 || !window.empty() || in->event_count || ++idle < 2) return false;
        idle = 0;
        const std::string at = std::to_string((i32)rates[rate]) + " frames a second: ";
        switch (step) {
            case TAP_TITLE:
                screen_enter_quiet(game, SCREEN_TITLE);
                game->title_play_open = 0;
                // TAKE THE STONE, and three steps down the five ways it opens, all while one frame
                // runs: the Downs are for the five ways, not for the title's list.
                window.tap(INPUT_KEY_ENTER);
                window.tap(INPUT_KEY_DOWN, 3);
                step = TAP_FIVE_WAYS;
                break;
            case TAP_FIVE_WAYS:
                EXPECT_TRUE(game->title_play_open) << at << "the five ways are open";
                EXPECT_EQ(game->menu_cursor, 3) << at << "three downs lead to FACE A SECOND";
                window.tap(INPUT_KEY_ENTER);
                step = TAP_SECOND;
                break;
            case TAP_SECOND:
                EXPECT_EQ(game->screen, SCREEN_SELECT) << at;
                EXPECT_TRUE(game->bot) << at << "the second is to be faced";
                game->select_players[0].swatch = 0;
                game->select_players[1].swatch = 5;
                window.tap(INPUT_KEY_E, 2);  // two colours on
                step = TAP_SELECT;
                break;
            case TAP_SELECT:
                EXPECT_EQ(game->select_players[0].swatch, 2) << at << "two taps of E step two colours";
                // The ground is chosen after the parties: five steps up the list from the Old Stone
                // (each step builds the ground it reaches) and Enter, all while one frame runs.
                game->session_kind = SESSION_KIND_LOCAL;
                game->bot = 0;
                game->picks[0] = 2;
                game->picks[1] = 4;
                stage_select(game, 0);
                screen_enter_quiet(game, SCREEN_STAGES);
                window.tap(INPUT_KEY_UP, 5);
                window.tap(INPUT_KEY_ENTER);
                step = TAP_STAGES;
                break;
            case TAP_STAGES:
                EXPECT_EQ(game->screen, SCREEN_MATCH) << at << "Enter began the match";
                EXPECT_EQ(game->match.stage, 1) << at << "five up from the Old Stone is the High Stone";
                leave_match(game, SCREEN_TITLE);
                step = ++rate < 3 ? TAP_TITLE : TAP_NEXT_RATE;
                break;
            default: break;
        }
        return false;
    };
    script.after = [](VovurovGame*, const GameFrameShot&) { return true; };
    script.done = [&](VovurovGame*) { return step == TAP_NEXT_RATE; };
    run_game_frames(picture_game_folder("quick_taps"), script);
    EXPECT_EQ(step, TAP_NEXT_RATE) << "stopped at " << rates[rate < 3 ? rate : 2] << " frames a second";
}

}  // namespace
