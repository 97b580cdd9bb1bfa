// The fighter select's test fixture: both players' default binds, the select screen three seconds
// in (every entry faded in), opening it for a session kind and laying out one frame.
//
//   struct MySelectTest : SelectFixture {};
//   open(SESSION_KIND_LOCAL);  aim(0, centre("SelectTile", 2));  draw();
#pragma once

#include "tests/vovurov/game/game_ui_fixture.h"

struct SelectFixture : GameUiTest {
    void SetUp() override {
        GameUiTest::SetUp();
        for (i32 p = 0; p < 2; p++) {
            key_binds_default(&game()->profile.settings, p);
            pad_binds_default(&game()->profile.settings, p);
        }
        game()->screen = SCREEN_SELECT;
        game()->screen_time = 3.0f;
    }
    SelectPlayer& sp(u32 p) { return game()->select_players[p]; }
    // Opens the select for a kind without laying it out.
    void open_quiet(i32 kind, b32 bot = 0) {
        game()->session_kind = kind;
        game()->bot = bot;
        vovurov_select_open(game());
    }
    // Opens it and lays out one frame, so that every element has a box.
    void open(i32 kind, b32 bot = 0) {
        open_quiet(kind, bot);
        draw();
    }
    void draw() {
        frame([&] { vovurov_select_screen(game(), &in, 1.0f / 60.0f); });
    }
    static Lyt_Vector2 centre(Lyt_BoundingBox b) { return Lyt_Vector2{b.x + 0.5f * b.width, b.y + 0.5f * b.height}; }
    static Lyt_Vector2 centre(const char* key, u32 index, u32 seed = MENU_ID_SEED) {
        return centre(box(key, index, seed).boundingBox);
    }
    void aim(u32 p, Lyt_Vector2 at) {
        sp(p).cursor_x = at.x;
        sp(p).cursor_y = at.y;
    }
    // The frame's border command drawn around exactly the box b.
    const Lyt_RenderCommand* border_around(Lyt_BoundingBox b) const {
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_BORDER && c.boundingBox.x == b.x && c.boundingBox.y == b.y &&
                c.boundingBox.width == b.width && c.boundingBox.height == b.height) {
                return &c;
            }
        }
        return nullptr;
    }
};
