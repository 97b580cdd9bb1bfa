// The binding editor: the names of keys, buttons and actions, the assignment that never binds a key
// twice, the capture (armed a frame late, Escape and Back cancel, keys that never bind), the tab's
// reset, the gamepad tab without a movement column; and its picture.
#include <string>

#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/game/menu_nav.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

struct BindMenu : GameUiTest {
    ScopedEnv local{"LOCALAPPDATA", qv_test_make_temp_dir("bind_menu").c_str()};
    ScopedEnv tag{"VOVUROV_TAG", nullptr};
    void SetUp() override {
        GameUiTest::SetUp();
        VovurovProfile p;
        profile_parse("", 0, &p);
        game()->profile = p;
        game()->screen = SCREEN_TITLE;
        settings_open(game(), 0);
        game()->settings_cursor = SETTINGS_ROW_CONTROLS;
        settings_confirm(game(), SETTINGS_ROW_CONTROLS);
    }
    void step(MenuInput nav = {}) {
        game()->menu_nav = nav;
        frame([&] { settings_screen(game(), &in); });
        game()->menu_nav = {};
    }
    VovurovSettings& settings() { return block->profile.settings; }
    // One frame with key held down and pressed, then released.
    void tap(u32 key, MenuInput nav = {}) {
        press(key);
        step(nav);
        release(key);
    }
};

TEST(BindNames, KeysButtonsAndActions) {
    struct Key {
        i32 key;
        const char* name;
    } keys[] = {{0, "A"},  {26, "0"},     {38, "F3"},    {48, "↑"}, {51, "→"}, {52, "SPACE"}, {53, "ENTER"},
                {54, "ESCAPE"}, {63, "L SHIFT"}, {68, "R ALT"}, {69, "MOUSE LEFT"}, {72, "["}, {82, "\\"}, {83, "—"}, {-1, "—"}};
    for (const Key& k : keys) EXPECT_STREQ(key_name(k.key), k.name) << k.key;
    struct Button {
        i32 button;
        const char* name;
    } buttons[] = {{0, "A"}, {4, "LB"}, {8, "—"}, {9, "START"}, {10, "L-STICK CLICK"}, {15, "D-PAD RIGHT"}, {16, "—"}, {-1, "—"}};
    for (const Button& b : buttons) EXPECT_STREQ(pad_button_name(b.button), b.name) << b.button;
    EXPECT_STREQ(bind_action_name(10), "TILT / WALK");
    EXPECT_STREQ(bind_action_name(14), "C-STICK RIGHT");
    EXPECT_STREQ(bind_action_name(100), "RESTORE THE ORIGINAL RULES");
    EXPECT_STREQ(bind_action_name(101), "WITHDRAW");
    const i32* slots = nullptr;
    EXPECT_EQ(binds_column_slots(0, 1, &slots), 9u);
    EXPECT_EQ(binds_column_slots(3, 1, &slots), 0u);
    EXPECT_EQ(binds_column_slots(1, 0, &slots), 8u);
    EXPECT_EQ(slots[7], BIND_SLOT_WITHDRAW);
}

TEST(BindAssign, AKeyIsNeverBoundTwice) {
    struct Case {
        const char* name;
        i32 tab, slot, value;
        i32 record_tab, displaced_slot, displaced_after;
    } cases[] = {
        // P1 ATTACK (J) takes Space from P1 JUMP, which takes J.
        {"own jump", 0, 0, INPUT_KEY_SPACE, 0, 2, INPUT_KEY_J},
        // P1 ATTACK takes ',' from P2 ATTACK, which takes J.
        {"other player", 0, 0, INPUT_KEY_COMMA, 2, 0, INPUT_KEY_J},
        // P1 PAUSE (unbound) takes J: P1 ATTACK is left unbound.
        {"unbound slot", 0, 5, INPUT_KEY_J, 0, 0, -1},
        // P2's pad: ATTACK (A) takes Y from JUMP, which takes A.
        {"pad", 3, 0, INPUT_PAD_Y, 3, 2, INPUT_PAD_A},
    };
    for (const Case& c : cases) {
        VovurovProfile p;
        profile_parse("", 0, &p);
        VovurovSettings& s = p.settings;
        const VovurovPadBinds pad_p1 = s.pad_p1;
        binds_assign(&s, c.tab, c.slot, c.value);
        i32* record = c.tab & 1 ? &(c.tab & 2 ? s.pad_p2 : s.pad_p1).attack : &(c.tab & 2 ? s.keys_p2 : s.keys_p1).attack;
        i32* displaced =
            c.record_tab & 1 ? &(c.record_tab & 2 ? s.pad_p2 : s.pad_p1).attack : &(c.record_tab & 2 ? s.keys_p2 : s.keys_p1).attack;
        EXPECT_EQ(record[c.slot], c.value) << c.name;
        EXPECT_EQ(displaced[c.displaced_slot], c.displaced_after) << c.name;
        if (c.displaced_after < 0) {
            EXPECT_STREQ(key_name(displaced[c.displaced_slot]), "—") << c.name;
        }
        EXPECT_EQ(memcmp(&s.pad_p1, &pad_p1, sizeof pad_p1), 0) << c.name;  // the other player's pad
    }
}

TEST_F(BindMenu, TheEnterThatStartsACaptureIsNotTheBind) {
    game()->settings_cursor = 2;  // JUMP
    tap(INPUT_KEY_ENTER, nav_confirm());
    EXPECT_EQ(game()->rebind_slot, 2);
    EXPECT_EQ(block->sfx.plays[SFX_UI_CONFIRM], 3u);  // the settings, CONTROLS, then the slot
    tap(INPUT_KEY_ENTER, nav_confirm());  // the frame after the press is not taken either
    EXPECT_EQ(settings().keys_p1.jump, INPUT_KEY_SPACE);
    EXPECT_EQ(game()->rebind_slot, 2);
    EXPECT_EQ(box("Settings").boundingBox.width, 860.0f);
    EXPECT_NE(text("PRESS A KEY"), nullptr);
    EXPECT_NE(text("PRESS A KEY FOR JUMP"), nullptr);
    EXPECT_NE(text("CANCEL"), nullptr);
    tap(INPUT_KEY_ENTER, nav_confirm());
    EXPECT_EQ(settings().keys_p1.jump, INPUT_KEY_ENTER);
    EXPECT_EQ(game()->rebind_slot, -1);
    EXPECT_TRUE(game()->settings_dirty);
    EXPECT_TRUE(*settings_binds_open(game()));  // the ENTER went to the capture, not to the list
}

TEST(BindCapture, WhatCanAndCannotBeBound) {
    struct Case {
        const char* name;
        i32 key;     // a key pressed, or -1
        i32 pad;     // a button pressed on pad 1, or -1
        b32 gamepad;
        i32 expect;
    } cases[] = {
        {"escape", INPUT_KEY_ESCAPE, -1, 0, BIND_CAPTURE_CANCEL},
        {"escape on a pad tab", INPUT_KEY_ESCAPE, -1, 1, BIND_CAPTURE_CANCEL},
        {"back on a keyboard tab", -1, INPUT_PAD_BACK, 0, BIND_CAPTURE_CANCEL},
        {"mouse left", INPUT_KEY_MOUSE_LEFT, -1, 0, BIND_CAPTURE_NONE},
        {"mouse right", INPUT_KEY_MOUSE_RIGHT, -1, 0, BIND_CAPTURE_NONE},
        {"mouse middle", INPUT_KEY_MOUSE_MIDDLE, -1, 0, BIND_CAPTURE_NONE},
        {"guide", -1, INPUT_PAD_GUIDE, 1, BIND_CAPTURE_NONE},
        {"f3", INPUT_KEY_F3, -1, 0, INPUT_KEY_F3},
        {"tab", INPUT_KEY_TAB, -1, 0, INPUT_KEY_TAB},
        {"a key on a pad tab", INPUT_KEY_F3, -1, 1, BIND_CAPTURE_NONE},
        {"rb on any pad", -1, INPUT_PAD_RB, 1, INPUT_PAD_RB},
    };
    for (const Case& c : cases) {
        InputState in = {};
        in.pads[1].connected = 1;
        if (c.key >= 0) in.keys[c.key].pressed = in.keys[c.key].down = 1;
        if (c.pad >= 0) in.pads[1].buttons[c.pad].pressed = in.pads[1].buttons[c.pad].down = 1;
        EXPECT_EQ(bind_capture(&in, c.gamepad), c.expect) << c.name;
    }
}

TEST_F(BindMenu, EscapeCancelsACaptureAndLeavesTheEditorLater) {
    game()->settings_cursor = 0;
    step(nav_confirm());
    step();  // armed
    MenuInput back = {};
    back.back = 1;
    tap(INPUT_KEY_ESCAPE, back);
    EXPECT_EQ(game()->rebind_slot, -1);
    EXPECT_EQ(settings().keys_p1.attack, INPUT_KEY_J);
    EXPECT_TRUE(*settings_binds_open(game()));
    step(back);
    EXPECT_FALSE(*settings_binds_open(game()));
    EXPECT_EQ(game()->settings_cursor, SETTINGS_ROW_CONTROLS);
    EXPECT_EQ(game()->screen, SCREEN_SETTINGS);
}

TEST_F(BindMenu, RestoreResetsOnlyTheCurrentTab) {
    for (i32 tab = 0; tab < BIND_TAB_COUNT; tab++) {
        VovurovProfile p;
        profile_parse("", 0, &p);
        const VovurovSettings defaults = p.settings;
        VovurovSettings& s = settings();
        s.keys_p1.attack = s.keys_p2.attack = 38;
        s.pad_p1.attack = s.pad_p2.attack = 11;
        s.volume_sfx = 3;
        game()->settings_dirty = 0;
        game()->bind_tab = tab;
        binds_activate(game(), BIND_SLOT_RESTORE);
        EXPECT_EQ(s.keys_p1.attack, tab == 0 ? defaults.keys_p1.attack : 38) << tab;
        EXPECT_EQ(s.pad_p1.attack, tab == 1 ? defaults.pad_p1.attack : 11) << tab;
        EXPECT_EQ(s.keys_p2.attack, tab == 2 ? defaults.keys_p2.attack : 38) << tab;
        EXPECT_EQ(s.pad_p2.attack, tab == 3 ? defaults.pad_p2.attack : 11) << tab;
        EXPECT_EQ(s.volume_sfx, 3) << tab;
        EXPECT_TRUE(game()->settings_dirty) << tab;
    }
}

TEST_F(BindMenu, AGamepadTabHasNoMovementColumn) {
    in.pads[0].connected = 1;
    game()->bind_tab = 3;
    tap(INPUT_KEY_RIGHT);
    EXPECT_EQ(*settings_binds_column(game()), 0);
    step();
    EXPECT_NE(text("NO GAMEPAD IN THIS SLOT"), nullptr);
    EXPECT_EQ(text("MOVEMENT"), nullptr);
    EXPECT_NE(text("A"), nullptr);  // ATTACK's button in its chip
    game()->bind_tab = 1;
    step();
    EXPECT_NE(text("GAMEPAD CONNECTED"), nullptr);
    game()->bind_tab = 0;
    tap(INPUT_KEY_RIGHT);
    EXPECT_EQ(*settings_binds_column(game()), 1);
    step();
    EXPECT_NE(text("MOVEMENT"), nullptr);
    EXPECT_NE(text("C-STICK"), nullptr);
}

// PAUSE names the key that pauses on each tab: Escape pauses whatever the keyboard binds say and a
// pad's START whatever the pad binds say, so an unbound PAUSE names those; a bound one its own.
TEST_F(BindMenu, PauseNamesTheKeyThatPausesOnEveryTab) {
    // The text drawn inside the PAUSE row.
    auto pause_value = [&]() -> std::string {
        const Lyt_BoundingBox row = box("SettingsBind", BIND_SLOT_PAUSE, MENU_ID_SEED).boundingBox;
        std::string out;
        for (const Lyt_RenderCommand* t : texts()) {
            const Lyt_BoundingBox& b = t->boundingBox;
            if (b.x >= row.x && b.y >= row.y && b.x + b.width <= row.x + row.width + 0.5f &&
                b.y + b.height <= row.y + row.height + 0.5f && text_of(t) != "PAUSE")
                out += text_of(t);
        }
        return out;
    };
    const struct {
        i32 tab;
        i32 bound;  // written into the tab's pause field; -2 keeps the default
        const char* shown;
    } cases[] = {
        {0, -2, "ESCAPE"}, {2, -2, "ESCAPE"}, {1, -2, "START"}, {3, -2, "START"},
        {0, INPUT_KEY_P, "P"}, {1, -1, "START"}, {3, INPUT_PAD_Y, "Y"},
    };
    for (const auto& c : cases) {
        VovurovProfile p;
        profile_parse("", 0, &p);
        settings() = p.settings;
        i32* pause[4] = {&settings().keys_p1.pause, &settings().pad_p1.pause, &settings().keys_p2.pause,
                         &settings().pad_p2.pause};
        if (c.bound != -2) *pause[c.tab] = c.bound;
        game()->bind_tab = c.tab;
        step();
        step();
        EXPECT_EQ(pause_value(), c.shown) << c.tab << " " << c.bound;
    }
}

}  // namespace

// The binding editor on player 1's keyboard, JUMP waiting for a key, a second after the settings
// opened.
TEST(VovurovUiPictures, TheKeyBindingEditorCapturingJump) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv tag("VOVUROV_TAG", "RHEA#447");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_key_binding_data").c_str());
    picture_run(
        "ui_key_binding",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                sim_reset(&game->match, 1, game->stage);
                settings_open(game, 0);
                settings_confirm(game, SETTINGS_ROW_CONTROLS);
                game->settings_cursor = 2;
                binds_activate(game, 2);
            }
            return since == 59;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->rebind_slot, 2);
            EXPECT_TRUE(*settings_binds_open(game));
            picture_expect(shot, "ui_key_binding.png");
        });
}
