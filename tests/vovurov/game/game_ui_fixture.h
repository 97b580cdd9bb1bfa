// Test support of the game's screens: a zeroed game block with a headless UI system laid out at
// 1280 x 720 (no GPU device, no font: every code point is half the font size wide), one UI frame
// per call, and lookups of the frame's elements and texts.
//
//   GameUiTest fixture (TEST_F): game()->screen = SCREEN_TITLE;
//   frame([&] { title_menu(game(), &in); });       // declares, lays out
//   EXPECT_TRUE(box("MainMenu").found); const Lyt_RenderCommand* t = text("TOLLBRAND");
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_arena.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/qv/engine/ui/ui_test_system.h"

inline UIWindowInfo game_ui_test_window(void*) { return UIWindowInfo{1280, 720, 1.0f}; }

// A layout colour on the game's 0-255 scale, comparable and printable.
struct Rgba {
    i32 r, g, b, a;
};
inline Rgba rgba(Lyt_Color c) { return Rgba{(i32)c.r, (i32)c.g, (i32)c.b, (i32)c.a}; }
inline bool operator==(const Rgba& x, const Rgba& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline std::ostream& operator<<(std::ostream& o, const Rgba& c) {
    return o << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// The game's accent colour.
inline constexpr Rgba ACCENT = {232, 69, 44, 255};

struct GameUiTest : testing::Test {
    TestLaneScope lane;
    UISystem* ui = nullptr;
    VovurovGame* block = nullptr;
    InputState in = {};
    void SetUp() override {
        ui_set_window_info_source(game_ui_test_window, nullptr);
        UIInitDesc d = {};
        d.font_cache_dir = "";
        ui = ui_create(&d, nullptr);
        ASSERT_TRUE(ui->ready);
        // The user data is the system: the UI finds its frame storage through it.
        Lyt_SetMeasureTextFunction(ui_test_measure_text, ui);
        block = (VovurovGame*)calloc(1, sizeof(VovurovGame));
        block->ui = ui;
        block->cpu_level = 1;
        block->costume[1] = 1;
    }
    void TearDown() override {
        free(block);
        ui_set_window_info_source(nullptr, nullptr);
        Lyt_SetCurrentContext(nullptr);
    }
    VovurovGame* game() { return block; }
    // One UI frame of dt seconds around declare; the input's per-frame flags are cleared after it.
    void frame(const std::function<void()>& declare, f32 dt = 1.0f / 60.0f) {
        ui_begin_frame(ui, &in, dt);
        declare();
        ui_finish_layout(ui);
        clear_edges();
    }
    // The key or pad flags of this frame: went down (held until released by release()).
    void press(u32 key) {
        in.keys[key].down = 1;
        in.keys[key].pressed = 1;
    }
    void release(u32 key) {
        in.keys[key].down = 0;
        in.keys[key].released = 1;
    }
    void clear_edges() {
        for (auto& k : in.keys) k.pressed = k.released = 0;
        for (auto& p : in.pads)
            for (auto& b : p.buttons) b.pressed = b.released = 0;
        in.delta_x = in.delta_y = 0.0f;
    }
    // The last finished layout's box of the element named key (index under seed).
    static Lyt_ElementData box(const char* key, u32 index = 0, u32 seed = 0) {
        return Lyt_GetElementData(menu_id(key, index, seed));
    }
    // The frame's text commands, in drawing order.
    std::vector<const Lyt_RenderCommand*> texts() const {
        std::vector<const Lyt_RenderCommand*> out;
        for (i32 i = 0; i < ui->command_count; i++) {
            if (ui->commands[i].commandType == LYT_RENDER_COMMAND_TYPE_TEXT) out.push_back(&ui->commands[i]);
        }
        return out;
    }
    static std::string text_of(const Lyt_RenderCommand* c) {
        const Lyt_StringSlice& s = c->renderData.text.stringContents;
        return std::string(s.chars, (size_t)s.length);
    }
    // The first text command whose text is exactly s, or null.
    const Lyt_RenderCommand* text(const std::string& s) const {
        for (const Lyt_RenderCommand* c : texts())
            if (text_of(c) == s) return c;
        return nullptr;
    }
    // The corner radius of the border drawn around the text command t (a key cap); -1 when none.
    f32 cap_radius(const Lyt_RenderCommand* t) const {
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_BORDER) continue;
            const Lyt_BoundingBox& b = c.boundingBox;
            const Lyt_BoundingBox& x = t->boundingBox;
            if (x.x >= b.x && x.y >= b.y && x.x + x.width <= b.x + b.width && x.y + x.height <= b.y + b.height) {
                return c.renderData.border.cornerRadius.topLeft;
            }
        }
        return -1.0f;
    }
};

// The same with a match to play: the recorder over a test arena, a per-user folder of its own (a
// left match may save its replay) and no tag from the environment; the match reset on stage 0.
struct GameMatchUiTest : GameUiTest {
    TestArena arena;
    ScopedEnv local{"LOCALAPPDATA", qv_test_make_temp_dir("game_ui").c_str()};
    ScopedEnv tag{"VOVUROV_TAG", ""};
    void SetUp() override {
        GameUiTest::SetUp();
        ASSERT_TRUE(replay_recorder_init(&game()->recorder, &arena.allocator));
        sim_reset(&game()->match, 1, 0);
    }
};
