// The debug HUD: the frame and checksum line, the net test's panel, each fighter's readout, the
// control help, where the panels sit, and its picture over the scripted demo in the game's frame.
#include <stdio.h>

#include <string>
#include <vector>

#include "src/vovurov/game/hud.h"
#include "src/vovurov/net/nettest.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// Draws the debug overlay from hand-set game state and checks its texts, colours, font sizes and
// panel boxes, then compares one picture of it over the running demo. The layout tests share one
// pattern: write the fields the overlay reads, call draw() for one frame, then query that frame's
// boxes and render commands, so state changed after draw() is not seen until the next one. The
// expected strings are written out with their spacing, which makes a reworded readout fail here.
// The picture test instead drives the game by key presses and stops it at a fixed simulation
// frame.
const Rgba BRIGHT = {240, 242, 246, 255};
const Rgba DIM = {176, 182, 194, 255};
const Rgba DESYNC = {255, 90, 80, 255};
const Rgba PLAYER[2] = {{255, 120, 110, 255}, {120, 160, 255, 255}};
// The panel fill is the one expected colour below full alpha: 170 of 255, two thirds opaque.
const Rgba PANEL = {16, 18, 24, 170};

// Switches the overlay on for each test, after the base set-up. The lookups below read the last
// frame drawn, and texts are found by position while fills are found by element id.
struct DebugHudTest : GameMatchUiTest {
    void SetUp() override {
        GameMatchUiTest::SetUp();
        game()->debug_hud = 1;
    }
    void draw() {
        frame([&] { hud_debug_draw(game()); });
    }
    // The texts laid out inside the element named key (index), in drawing order.
    std::vector<std::string> texts_in(const char* key, u32 index = 0) const {
        std::vector<std::string> out;
        const Lyt_ElementData e = box(key, index);
        // A missing panel gives an empty list, so comparing it with expected lines fails without
        // reading a box that was never laid out.
        if (!e.found) return out;
        const Lyt_BoundingBox b = e.boundingBox;
        for (const Lyt_RenderCommand* c : texts()) {
            const f32 x = c->boundingBox.x, y = c->boundingBox.y;
            // Only the text's top left corner counts, with the left and top edges inside and the
            // right and bottom edges outside. In a panel at x 16 and 100 wide, a text at 28
            // belongs to it and one at 116 does not. A text that runs past the panel's edge is
            // still listed.
            if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) out.push_back(text_of(c));
        }
        return out;
    }
    Rgba colour_of(const std::string& s) const {
        const Lyt_RenderCommand* c = text(s);
        EXPECT_NE(c, nullptr) << s;
        // EXPECT_NE does not end the test, so a missing text still needs a return value; -1 in
        // each channel equals none of the expected colours.
        return c ? rgba(c->renderData.text.textColor) : Rgba{-1, -1, -1, -1};
    }
    f32 size_of(const std::string& s) const {
        const Lyt_RenderCommand* c = text(s);
        // A missing text records no failure here, but -1 can match neither expected size, 13 or
        // 14.
        return c ? (f32)c->renderData.text.fontSize : -1.0f;
    }
    // The type is checked as well as the id because one element can emit several commands. Null
    // means that the element was not laid out or has no fill.
    const Lyt_RenderCommand* rectangle_of(const char* key, u32 index = 0) const {
        const Lyt_ElementId id = menu_id(key, index, 0);
        for (i32 i = 0; i < ui->command_count; i++)
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE)
                return &ui->commands[i];
        return nullptr;
    }
    // Hashes the match as it stands at the call. The tests call it after draw(), so it equals the
    // drawn value only while drawing leaves the match untouched. The digits are lowercase without
    // leading zeros.
    std::string checksum_hex() {
        char hex[16];
        snprintf(hex, sizeof hex, "%x", sim_checksum(&game()->match));
        return hex;
    }
};

TEST_F(DebugHudTest, NothingWhileItIsOffOrWithoutAUiSystem) {
    game()->debug_hud = 0;
    draw();
    EXPECT_FALSE(box("HudDebugRight").found);
    EXPECT_FALSE(box("HudControls").found);
    EXPECT_TRUE(texts().empty());

    // The flag goes back on before the UI pointer is cleared, so the second half tests the missing
    // UI system and not the flag again.
    game()->debug_hud = 1;
    game()->ui = nullptr;
    draw();
    EXPECT_FALSE(box("HudDebugRight").found);
    EXPECT_TRUE(texts().empty());
}

TEST_F(DebugHudTest, TheSimLineShowsFrameChecksumDemoAndStepping) {
    // A nonzero demo_tick is what brings up the demo tag, whatever its value. With both tags the
    // demo's comes first, each after three spaces.
    const struct {
        u32 frame, demo_tick;
        b32 step_mode;
        const char* tail;
    } cases[] = {
        {0, 0, 0, ""},
        {1234, 0, 0, ""},
        {200, 201, 0, "   [demo]"},
        {77, 0, 1, "   [paused: F10 step]"},
        {300, 301, 1, "   [demo]   [paused: F10 step]"},
    };
    for (const auto& c : cases) {
        game()->match.frame = c.frame;
        game()->demo_tick = c.demo_tick;
        game()->step_mode = c.step_mode;
        draw();
        const std::string want = "frame " + std::to_string(c.frame) + "   checksum " + checksum_hex() + c.tail;
        EXPECT_EQ(texts_in("HudSim"), std::vector<std::string>{want}) << c.frame;
        EXPECT_EQ(colour_of(want), BRIGHT);
        EXPECT_EQ(size_of(want), 14.0f);
    }
}

// Relies on the net test being off after set-up: the fighters' panels then move up against the sim
// panel with the same 8 gap, leaving no hole for the net panel.
TEST_F(DebugHudTest, WithoutANetTestTheFightersFollowTheSimPanel) {
    draw();
    EXPECT_FALSE(box("HudNet").found);
    const Lyt_BoundingBox sim = box("HudSim").boundingBox;
    const Lyt_BoundingBox p1 = box("HudVovurov", 0).boundingBox;
    const Lyt_BoundingBox p2 = box("HudVovurov", 1).boundingBox;
    EXPECT_FLOAT_EQ(p1.y, sim.y + sim.height + 8.0f);
    EXPECT_FLOAT_EQ(p2.y, p1.y + p1.height + 8.0f);
    EXPECT_FLOAT_EQ(p1.width, 300.0f);
    EXPECT_FLOAT_EQ(p2.width, 300.0f);
}

TEST_F(DebugHudTest, TheNetPanelShowsTheTestsCounters) {
    // The lead is current_frame - peer_newest - 1, held at 0 or more: 120 and 115 give 4, 40 and
    // 39 give 0, and 1 and 1 would give -1 but show 0. A nonzero desync count turns the first line
    // red. Mode 3 still draws the panel but names it off.
    const struct {
        i32 mode, delay, current_frame, peer_newest, comparisons, desyncs;
        const char* line1;
        Rgba colour;
    } cases[] = {
        {NETTEST_SYNC, 0, 40, 39, 40, 0, "net: sync test   delay 0   lead 0   checks 40   desyncs 0", BRIGHT},
        {NETTEST_LOOPBACK, 2, 120, 115, 3, 0, "net: loopback   delay 2   lead 4   checks 3   desyncs 0", BRIGHT},
        {NETTEST_LOOPBACK, 2, 90, 88, 3, 2, "net: loopback   delay 2   lead 1   checks 3   desyncs 2", DESYNC},
        // The peer's inputs ahead of the simulation: no frame ran on a prediction.
        {NETTEST_LOOPBACK, 2, 1, 1, 0, 0, "net: loopback   delay 2   lead 0   checks 0   desyncs 0", BRIGHT},
        {3, 1, 10, 9, 0, 0, "net: off   delay 1   lead 0   checks 0   desyncs 0", BRIGHT},
    };
    for (const auto& c : cases) {
        NetTest* t = &game()->nettest;
        t->mode = c.mode;
        t->comparisons = c.comparisons;
        t->desyncs = c.desyncs;
        t->lost_records = 7;
        RollbackRing* r = &t->side[0];
        // The local player is 0, so the peer's newest input frame is read from newest[1].
        r->local_player = 0;
        r->input_delay = c.delay;
        r->current_frame = c.current_frame;
        r->newest[1] = c.peer_newest;
        r->rollbacks = 12, r->last_depth = 3, r->resimulated = 31, r->stalls = 5;
        draw();
        const std::string line2 = "rollbacks 12   last 3 frames   resimulated 31   stalls 5   dropped 7";
        EXPECT_EQ(texts_in("HudNet"), (std::vector<std::string>{c.line1, line2})) << c.line1;
        EXPECT_EQ(colour_of(c.line1), c.colour);
        EXPECT_EQ(size_of(c.line1), 14.0f);
        EXPECT_EQ(colour_of(line2), DIM);
        EXPECT_EQ(size_of(line2), 13.0f);
        // The net panel sits between the sim panel and the fighters'.
        const Lyt_BoundingBox sim = box("HudSim").boundingBox, net = box("HudNet").boundingBox;
        EXPECT_FLOAT_EQ(net.y, sim.y + sim.height + 8.0f);
        EXPECT_FLOAT_EQ(box("HudVovurov", 0).boundingBox.y, net.y + net.height + 8.0f);
    }
}

TEST_F(DebugHudTest, EachFighterShowsStateMoveMotionAndInput) {
    // Speeds and shield are fixed point with 65536 as one: vx -98304 shows as -1.500, and shield
    // 0x1F8000 is 31.5 and shows as 31, cut and not rounded. The frame in brackets is action_frame
    // + 1, so -1 shows as 0 and 4 as 5. The jump limit follows the character: 6 for character 5, 2
    // for characters 0 and 1. With no move the name is left empty, which leaves two spaces before
    // the bracket.
    const struct {
        u32 player;
        i32 character, action, move, move_air, action_frame, hitlag, stun;
        i32 vx, vy, jumps_used, shield;
        i8 stick_x, stick_y;
        u8 trigger;
        const char* lines[3];
    } cases[] = {
        {0, 0, ACTION_WAIT, MOVE_NONE, 0, -1, 0, 0, 0, 0, 0, 60 << 16, 0, 0, 0,
         {"P1  WAIT  [0]", "v 0.000 , 0.000   jumps 0/2   shield 60", "stick 0 , 0   trig 0"}},
        {1, 0, ACTION_ATTACK, MOVE_JAB, 0, 4, 3, 0, -98304, 73728, 1, 0x1F8000, -80, 45, 140,
         {"P2  ATTACK jab [5]  hitlag", "v -1.500 , 1.125   jumps 1/2   shield 31", "stick -80 , 45   trig 140"}},
        {0, 5, ACTION_DOWN_ATTACK, MOVE_GRAB, 0, 0, 0, 9, 32, -655360, 6, 0, 80, -80, 0,
         {"P1  DOWN_ATTACK grab [1]  stun", "v 0.000 , -10.000   jumps 6/6   shield 0", "stick 80 , -80   trig 0"}},
        // Past the last action state, and a fighter in hitlag and stun at once.
        {1, 1, ACTION_COUNT, MOVE_FAIR, 1, 11, 1, 1, 6554, 0, 2, 65536, 1, -1, 1,
         {"P2  ? fair [12]  hitlag  stun", "v 0.100 , 0.000   jumps 2/2   shield 1", "stick 1 , -1   trig 1"}},
        {0, 1, 200, MOVE_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         {"P1  ?  [1]", "v 0.000 , 0.000   jumps 0/2   shield 0", "stick 0 , 0   trig 0"}},
    };
    for (const auto& c : cases) {
        // The fields are written straight into the match with no simulation step, so action 200
        // reaches the readout unchanged. Each case sets every field its panel shows, because
        // values from the case before stay in place.
        VovurovSimState* f = &game()->match.fighters[c.player];
        f->character = c.character;
        f->action = c.action;
        f->move = c.move;
        f->move_air = c.move_air;
        f->action_frame = c.action_frame;
        f->hitlag = c.hitlag;
        f->stun = c.stun;
        f->vx = c.vx;
        f->vy = c.vy;
        f->jumps_used = c.jumps_used;
        f->shield = c.shield;
        VovurovInput* in = &game()->last_inputs.players[c.player];
        in->stick_x = c.stick_x;
        in->stick_y = c.stick_y;
        in->trigger = c.trigger;
        draw();
        const std::vector<std::string> want = {c.lines[0], c.lines[1], c.lines[2]};
        EXPECT_EQ(texts_in("HudVovurov", c.player), want) << c.lines[0];
        EXPECT_EQ(colour_of(c.lines[0]), PLAYER[c.player]);
        EXPECT_EQ(size_of(c.lines[0]), 14.0f);
        for (u32 k = 1; k < 3; k++) {
            EXPECT_EQ(colour_of(c.lines[k]), DIM) << c.lines[k];
            EXPECT_EQ(size_of(c.lines[k]), 13.0f) << c.lines[k];
        }
    }
}

TEST_F(DebugHudTest, TheControlHelpNamesEveryKey) {
    draw();
    // The last two literals have no comma between them and form one string, so the list holds four
    // lines. That string is repeated in the panel test below, and a change to the help must be
    // made in both.
    const std::vector<std::string> want = {
        "Gamepad: stick, c-stick strong/aerial, A, B special, X/Y jump, LT/RT shield, RB grab",
        "P1 keys: WASD, LShift tilt, Space jump, L shield, J attack, K special, U grab",
        "P2 keys: arrows, RCtrl tilt, / jump, ; shield, , attack, . special, ' grab",
        "Esc menu  F2 online by IP  F3 debug  F4 P2 dummy  F6 restart  F7 training/match  F8 demo  F9 pause  F10 step  "
        "F11 net test",
    };
    EXPECT_EQ(texts_in("HudControls"), want);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(colour_of(want[i]), i < 3 ? BRIGHT : DIM) << i;
        EXPECT_EQ(size_of(want[i]), 13.0f) << i;
    }
}

TEST_F(DebugHudTest, PanelsSitInTheTopCornersOnTheDarkFill) {
    // Without a net test mode there is no HudNet box, and the panel loop below would stop at it.
    game()->nettest.mode = NETTEST_SYNC;
    draw();
    const Lyt_BoundingBox right = box("HudDebugRight").boundingBox;
    EXPECT_FLOAT_EQ(right.x + right.width, 1280.0f - 16.0f);
    EXPECT_FLOAT_EQ(right.y, 16.0f);
    const Lyt_BoundingBox controls = box("HudControls").boundingBox;
    EXPECT_FLOAT_EQ(controls.x, 16.0f);
    EXPECT_FLOAT_EQ(controls.y, 16.0f);
    // The padding: the help lines start 12 in, and the widest (the last) sets the panel's width.
    const Lyt_RenderCommand* first = text("P1 keys: WASD, LShift tilt, Space jump, L shield, J attack, K special, U grab");
    const Lyt_RenderCommand* keys = text(
        "Esc menu  F2 online by IP  F3 debug  F4 P2 dummy  F6 restart  F7 training/match  F8 demo  F9 pause  F10 step  "
        "F11 net test");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(keys, nullptr);
    // 28 is the 16 margin plus 12 of padding; the same 12 on both sides makes the 24 in the width
    // check.
    EXPECT_FLOAT_EQ(first->boundingBox.x, 28.0f);
    EXPECT_FLOAT_EQ(controls.width, keys->boundingBox.width + 24.0f);

    const struct {
        const char* key;
        u32 index;
    } panels[] = {{"HudSim", 0}, {"HudNet", 0}, {"HudVovurov", 0}, {"HudVovurov", 1}, {"HudControls", 0}};
    for (const auto& p : panels) {
        const Lyt_RenderCommand* r = rectangle_of(p.key, p.index);
        // ASSERT ends the whole test at the first panel without a fill, since the lines below read
        // through the pointer.
        ASSERT_NE(r, nullptr) << p.key << p.index;
        EXPECT_EQ(rgba(r->renderData.rectangle.backgroundColor), PANEL) << p.key;
        const Lyt_CornerRadius k = r->renderData.rectangle.cornerRadius;
        EXPECT_EQ(k.topLeft, 6.0f) << p.key;
        EXPECT_EQ(k.topRight, 6.0f) << p.key;
        EXPECT_EQ(k.bottomLeft, 6.0f) << p.key;
        EXPECT_EQ(k.bottomRight, 6.0f) << p.key;
    }
    EXPECT_EQ(rectangle_of("HudDebugRight"), nullptr);  // the column itself has no fill
}

}  // namespace

// The overlay over the scripted demo, paused with F9 before the demo's tick 200: the demo and step tags,
// both fighters' readouts and the help, the same numbers on every run.
TEST(VovurovUiPictures, TheDebugHudOverTheDemoPausedAtTick200) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", "1 4 t");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_debug_hud_data").c_str());
    // 0 means that F9 has not been pressed yet. It cannot clash with a real frame, because the
    // press waits until since is above 3.
    u32 paused_at = 0;
    picture_run(
        "ui_debug_hud",
        [&](VovurovGame* game, InputFrame* in, u32 since) {
            // Each key is held for one frame and released on the next: F8 starts the demo on
            // frames 0 and 1, then F3 shows the overlay on frames 2 and 3.
            if (since <= 1) picture_key(in, INPUT_KEY_F8, since == 0);
            if (since == 2 || since == 3) picture_key(in, INPUT_KEY_F3, since == 2);
            // One tick a frame: the frame that would run tick 200 is stopped by the pause.
            if (paused_at == 0 && since > 3 && game->demo_tick != 0 && game->match.frame == 199) {
                // Pressed while the match stands at 199, before this frame's tick, so tick 200
                // does not run. The demo_tick condition keeps a match that is not the demo from
                // triggering the pause.
                picture_key(in, INPUT_KEY_F9, true);
                paused_at = since;
            } else if (paused_at != 0 && since == paused_at + 1) {
                picture_key(in, INPUT_KEY_F9, false);
            }
            // The shot is taken five frames after the press. If frame 199 is never seen in the
            // demo, this never turns true.
            return paused_at != 0 && since == paused_at + 5;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_TRUE(game->debug_hud);
            EXPECT_TRUE(game->step_mode);
            EXPECT_NE(game->demo_tick, 0u);
            // Still 199 five frames after the press, which shows that the pause held; one tick
            // more would change the frame number and checksum in the picture.
            EXPECT_EQ(game->match.frame, 199u);
            picture_expect(shot, "ui_debug_hud.png");
        },
        "the scene or the font was never ready, or the demo did not reach tick 200");
}
