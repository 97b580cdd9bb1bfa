// The fighter select: putting tokens down and proceeding, the ready banner, the player who never
// stepped forward, the lot, the colour rule of a local duel, picking up, the cursor bounds, the
// second's turn, withdrawing, a key pressed off every tile, and what the pieces show.
#include "src/vovurov/view/view.h"
#include "tests/vovurov/game/select_fixture.h"

namespace {

struct SelectScreen : SelectFixture {
    void SetUp() override {
        SelectFixture::SetUp();
        game()->stage = 4;
    }
    void tap(u32 key) {
        press(key);
        draw();
        release(key);
    }
    void aim_tile(u32 p, u32 tile) { aim(p, centre("SelectTile", tile)); }
    // Player 1 puts its token down on tile with Enter.
    void put_down_p1(u32 tile) {
        aim_tile(0, tile);
        tap(INPUT_KEY_ENTER);
    }
    // The frame's command of type for the element id.
    const Lyt_RenderCommand* command(Lyt_ElementId id, Lyt_RenderCommandType type) const {
        for (i32 i = 0; i < ui->command_count; i++) {
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == type) return &ui->commands[i];
        }
        return nullptr;
    }
    // The first text command of s at size (a tile's label and a panel's name may read alike).
    const Lyt_RenderCommand* text_sized(const std::string& s, f32 size) const {
        for (const Lyt_RenderCommand* c : texts())
            if (text_of(c) == s && c->renderData.text.fontSize == size) return c;
        return nullptr;
    }
    // The first text command that begins with prefix (a wrapped description's first line).
    const Lyt_RenderCommand* text_starting(const std::string& prefix) const {
        for (const Lyt_RenderCommand* c : texts())
            if (text_of(c).rfind(prefix, 0) == 0) return c;
        return nullptr;
    }
};

void expect_colour(Lyt_Color c, Lyt_Color want, const char* what) {
    EXPECT_EQ(c.r, want.r) << what;
    EXPECT_EQ(c.g, want.g) << what;
    EXPECT_EQ(c.b, want.b) << what;
    EXPECT_EQ(c.a, want.a) << what;
}

TEST_F(SelectScreen, EnterOverATilePutsTheTokenDownAndOnlyASecondEnterProceeds) {
    open(SESSION_KIND_LOCAL);
    put_down_p1(3);
    EXPECT_FALSE(sp(0).holding);
    EXPECT_EQ(sp(0).pick, 3);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);
    EXPECT_EQ(game()->match.fighters[0].character, 3);  // the fighter behind the menu follows

    tap(INPUT_KEY_ENTER);
    EXPECT_EQ(game()->screen, SCREEN_STAGES);
    EXPECT_EQ(game()->prev_screen, SCREEN_SELECT);
    EXPECT_EQ(game()->picks[0], 3);
    EXPECT_EQ(game()->picks[1], 0);
    EXPECT_EQ(game()->menu_cursor, 4);  // the stage played last
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 2u);
}

TEST_F(SelectScreen, AClickOnTheReadyBannerProceedsAtOnce) {
    open(SESSION_KIND_SEEK);
    put_down_p1(5);
    draw();
    ASSERT_TRUE(box("SelectReady").found);
    const Lyt_BoundingBox b = box("SelectReady").boundingBox;
    // The banner's right end, clear of the panels and swatches.
    in.pointer_x = b.x + b.width - 8.0f;
    in.pointer_y = b.y + 0.5f * b.height;
    press(INPUT_KEY_MOUSE_LEFT);
    draw();
    EXPECT_EQ(game()->screen, SCREEN_SELECT);  // a press alone does nothing
    release(INPUT_KEY_MOUSE_LEFT);
    draw();
    EXPECT_EQ(game()->screen, SCREEN_STAGES);
    EXPECT_EQ(game()->picks[0], 5);
}

// The attack key (or Enter) with the token in hand over no fighter is not lost: the cursor goes to
// the nearest tile, and the next press puts the token down there. A click off every tile moves
// nothing.
TEST_F(SelectScreen, AKeyPressedOffEveryTileTakesTheCursorToTheNearestFighter) {
    struct Case {
        u32 key;
        u32 tile;
        f32 dx, dy;  // from the tile's centre, outside every tile
    } cases[] = {{INPUT_KEY_J, 2, 0.0f, -140.0f}, {INPUT_KEY_ENTER, 0, -90.0f, 0.0f}, {INPUT_KEY_J, 6, 0.0f, 160.0f}};
    for (const Case& c : cases) {
        open(SESSION_KIND_LOCAL);
        const Lyt_Vector2 tile = centre("SelectTile", c.tile);
        aim(0, Lyt_Vector2{tile.x + c.dx, tile.y + c.dy});
        draw();
        ASSERT_EQ(select_tile_at(game(), sp(0).cursor_x, sp(0).cursor_y), -1) << c.tile;
        const u32 moves = game()->sfx.plays[SFX_UI_MOVE];
        tap(c.key);
        EXPECT_TRUE(sp(0).holding) << c.tile;
        EXPECT_NEAR(sp(0).cursor_x, tile.x, 0.5f) << c.tile;
        EXPECT_NEAR(sp(0).cursor_y, tile.y, 0.5f) << c.tile;
        EXPECT_EQ(game()->sfx.plays[SFX_UI_MOVE], moves + 1) << c.tile;
        tap(c.key);
        EXPECT_FALSE(sp(0).holding) << c.tile;
        EXPECT_EQ(sp(0).pick, (i32)c.tile);
    }

    open(SESSION_KIND_LOCAL);
    const Lyt_Vector2 tile = centre("SelectTile", 2);
    in.pointer_x = tile.x;
    in.pointer_y = tile.y - 140.0f;
    in.delta_x = 5.0f;
    draw();
    press(INPUT_KEY_MOUSE_LEFT);
    draw();
    release(INPUT_KEY_MOUSE_LEFT);
    draw();
    EXPECT_TRUE(sp(0).holding);
    EXPECT_NEAR(sp(0).cursor_y, tile.y - 140.0f, 0.5f);
}

TEST_F(SelectScreen, PlayerTwoWhoNeverSteppedForwardFightsAsFighterZero) {
    open(SESSION_KIND_LOCAL);
    EXPECT_NE(text("PRESS ANY P2 KEY TO STEP FORWARD"), nullptr);
    EXPECT_NE(text("ALDOUS VANE"), nullptr);
    EXPECT_NE(text("CHAMPION-FOR-HIRE"), nullptr);
    EXPECT_NE(text_starting("Has fought four hundred duels"), nullptr);

    put_down_p1(6);
    draw();
    EXPECT_NE(text("THE PARTIES ARE PRESENT"), nullptr);  // player 1 may proceed alone
    tap(INPUT_KEY_ENTER);
    EXPECT_EQ(game()->screen, SCREEN_STAGES);
    EXPECT_EQ(game()->picks[0], 6);
    EXPECT_EQ(game()->picks[1], 0);
}

TEST_F(SelectScreen, PlayerTwoStepsForwardWithItsFirstKeyAndMustThenPutItsTokenDown) {
    open(SESSION_KIND_LOCAL);
    put_down_p1(6);
    tap(INPUT_KEY_PERIOD);  // player 2's special: its first input
    EXPECT_TRUE(sp(1).active);
    draw();
    EXPECT_EQ(text("PRESS ANY P2 KEY TO STEP FORWARD"), nullptr);
    EXPECT_NE(text("DELIBERATING"), nullptr);
    EXPECT_EQ(text("THE PARTIES ARE PRESENT"), nullptr);
    tap(INPUT_KEY_ENTER);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);

    aim_tile(1, 2);
    tap(INPUT_KEY_COMMA);  // player 2's attack
    EXPECT_EQ(sp(1).pick, 2);
    EXPECT_EQ(game()->match.fighters[1].character, 2);
    tap(INPUT_KEY_ENTER);
    EXPECT_EQ(game()->screen, SCREEN_STAGES);
    EXPECT_EQ(game()->picks[1], 2);
}

// Each session's second panel names the key that works for its side before it comes in, and that
// key does what the panel says: player 2's keys step it forward in a local duel; the level key, on
// the keyboard or on a pad, chooses the second.
TEST_F(SelectScreen, TheSecondPanelNamesTheKeyThatWorksThere) {
    const struct {
        const char* session;
        b32 bot, pad;
        const char* prompt;
        u32 key;        // pressed on the keyboard, or INPUT_KEY_COUNT
        i32 pad_button; // pressed on pad 0, or -1
        const char* other;  // a prompt this session never shows
    } cases[] = {
        {"DUEL HERE", 0, 0, "PRESS ANY P2 KEY TO STEP FORWARD", INPUT_KEY_PERIOD, -1, "PRESS R TO CHOOSE THE SECOND"},
        {"FACE A SECOND", 1, 0, "PRESS R TO CHOOSE THE SECOND", INPUT_KEY_R, -1, "PRESS ANY P2 KEY TO STEP FORWARD"},
        {"FACE A SECOND, pad", 1, 1, "PRESS RB TO CHOOSE THE SECOND", INPUT_KEY_COUNT, INPUT_PAD_RB,
         "PRESS ANY P2 KEY TO STEP FORWARD"},
    };
    for (const auto& c : cases) {
        game()->cpu_level = 1;
        game()->pad_mode = c.pad;
        in.pads[0].connected = c.pad;
        open(SESSION_KIND_LOCAL, c.bot);
        const Lyt_BoundingBox panel = box("SelectPanel", 1, MENU_ID_SEED).boundingBox;
        const Lyt_RenderCommand* prompt = text(c.prompt);
        ASSERT_NE(prompt, nullptr) << c.session;
        EXPECT_GE(prompt->boundingBox.x, panel.x) << c.session;
        EXPECT_LE(prompt->boundingBox.x + prompt->boundingBox.width, panel.x + panel.width + 0.5f) << c.session;
        EXPECT_EQ(text(c.other), nullptr) << c.session;

        if (c.key < INPUT_KEY_COUNT) press(c.key);
        if (c.pad_button >= 0) {
            in.pads[0].buttons[c.pad_button].down = 1;
            in.pads[0].buttons[c.pad_button].pressed = 1;
        }
        draw();
        if (c.key < INPUT_KEY_COUNT) release(c.key);
        if (c.pad_button >= 0) in.pads[0].buttons[c.pad_button].down = 0;
        if (c.bot) {
            EXPECT_EQ(game()->cpu_level, 2) << c.session;  // the next second
        } else {
            EXPECT_TRUE(sp(1).active) << c.session;
            draw();
            EXPECT_EQ(text(c.prompt), nullptr) << c.session;
        }
    }
    in.pads[0].connected = 0;
}

// The second's level key, on its panel and in the hints, is the key of the device that last
// stepped the second or moved through the menu: RB after a pad's RB, R after the keyboard's R,
// whatever the menu keys did before.
TEST_F(SelectScreen, TheSecondsLevelKeyFollowsTheDeviceLastUsedForIt) {
    game()->cpu_level = 0;
    in.pads[0].connected = 1;
    open(SESSION_KIND_LOCAL, 1);
    // A frame as the game runs it: the menu's navigation read, then the screen.
    auto frame_with = [&](u32 key, i32 pad_button) {
        if (key < INPUT_KEY_COUNT) press(key);
        if (pad_button >= 0) in.pads[0].buttons[pad_button].down = in.pads[0].buttons[pad_button].pressed = 1;
        menu_input_read(&game()->menu_nav, game(), &in);
        draw();
        if (key < INPUT_KEY_COUNT) release(key);
        if (pad_button >= 0) in.pads[0].buttons[pad_button].down = 0;
    };
    const struct {
        const char* step;
        u32 key;
        i32 pad_button;
        i32 level;
        const char* cap;
        const char* prompt;
    } steps[] = {
        {"the keyboard's arrows", INPUT_KEY_DOWN, -1, 0, "R", "PRESS R TO CHOOSE THE SECOND"},
        {"a pad's RB", INPUT_KEY_COUNT, INPUT_PAD_RB, 1, "RB", "PRESS RB TO CHOOSE THE SECOND"},
        {"a pad's d-pad", INPUT_KEY_COUNT, INPUT_PAD_DPAD_DOWN, 1, "RB", "PRESS RB TO CHOOSE THE SECOND"},
        {"the keyboard's R", INPUT_KEY_R, -1, 2, "R", "PRESS R TO CHOOSE THE SECOND"},
    };
    for (const auto& s : steps) {
        frame_with(s.key, s.pad_button);
        frame_with(INPUT_KEY_COUNT, -1);
        EXPECT_EQ(game()->cpu_level, s.level) << s.step;
        const Lyt_BoundingBox level = box("SelectLevel").boundingBox;
        const Lyt_RenderCommand* cap = text(s.cap);
        ASSERT_NE(cap, nullptr) << s.step;
        EXPECT_GE(cap->boundingBox.x, level.x) << s.step << ": the level box names " << s.cap;
        EXPECT_LE(cap->boundingBox.x + cap->boundingBox.width, level.x + level.width + 0.5f) << s.step;
        EXPECT_NE(text(s.prompt), nullptr) << s.step;
    }
    in.pads[0].connected = 0;
}

TEST_F(SelectScreen, ThereIsALotTileOnlyAgainstTheSecond) {
    struct Case {
        i32 kind;
        b32 bot;
        u32 tiles;
    };
    const Case cases[] = {{SESSION_KIND_LOCAL, 0, 7}, {SESSION_KIND_LOCAL, 1, 8}, {SESSION_KIND_SEEK, 1, 7}};
    for (const Case& c : cases) {
        open(c.kind, c.bot);
        EXPECT_EQ(select_tile_count(game()), c.tiles) << c.kind << " " << c.bot;
        const Lyt_RenderCommand* lot =
            command(menu_id("SelectTile", 7, MENU_ID_SEED), LYT_RENDER_COMMAND_TYPE_RECTANGLE);
        EXPECT_EQ(lot != nullptr, c.tiles == 8) << c.kind << " " << c.bot;
        EXPECT_EQ(text("BY LOT") != nullptr, c.tiles == 8) << c.kind << " " << c.bot;
    }
}

TEST_F(SelectScreen, ATokenOnTheLotLeavesTheFighterBehindAndIsDrawnOnlyWhenProceeding) {
    open(SESSION_KIND_LOCAL, 1);
    const Lyt_RenderCommand* lot = text_sized("?", 72.0f);
    ASSERT_NE(lot, nullptr);
    expect_colour(lot->renderData.text.textColor, menu_warm_white(153), "an empty lot");

    game()->match.fighters[0].character = 4;
    game()->match.fighters[1].character = 5;
    sp(0).swatch = 3;
    put_down_p1(7);
    EXPECT_EQ(sp(0).pick, 7);
    EXPECT_TRUE(sp(1).holding);
    EXPECT_FLOAT_EQ(sp(1).cursor_x, sp(0).cursor_x);  // the second's cursor starts where player 1's lay
    aim_tile(1, 7);
    tap(INPUT_KEY_ENTER);  // the second's token in hand: Enter puts it down
    EXPECT_EQ(sp(1).pick, 7);
    EXPECT_EQ(game()->match.fighters[0].character, 4);
    EXPECT_EQ(game()->match.fighters[1].character, 5);
    // Player 1's token wins the tile, so the lot shows player 1's colour.
    const CostumeRgba8 c3 = costume_color_rgba8(3);
    lot = text_sized("?", 72.0f);
    ASSERT_NE(lot, nullptr);
    expect_colour(lot->renderData.text.textColor, menu_rgba(c3.r, c3.g, c3.b, 255), "a lot with a token");

    tap(INPUT_KEY_ENTER);
    ASSERT_EQ(game()->screen, SCREEN_STAGES);
    for (u32 p = 0; p < 2; p++) {
        EXPECT_GE(game()->picks[p], 0) << p;
        EXPECT_LE(game()->picks[p], 6) << p;
    }
}

TEST_F(SelectScreen, InALocalDuelTheOtherPlayersColourCannotBeTaken) {
    struct Case {
        i32 kind;
        f32 alpha;        // player 1's swatch of player 2's colour
        i32 after_click;  // player 1's swatch after clicking it
        i32 after_next;   // after E from swatch 0
        i32 after_prev;   // after Q from swatch 2
    };
    const Case cases[] = {{SESSION_KIND_LOCAL, 63.0f, 0, 2, 0}, {SESSION_KIND_SEEK, 255.0f, 1, 1, 1}};
    for (const Case& c : cases) {
        open(c.kind);
        ASSERT_EQ(sp(0).swatch, 0);
        ASSERT_EQ(sp(1).swatch, 1);
        const Lyt_RenderCommand* r =
            command(menu_id("SelectSwatch", 1, MENU_ID_SEED), LYT_RENDER_COMMAND_TYPE_RECTANGLE);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->renderData.rectangle.backgroundColor.a, c.alpha) << c.kind;

        aim(0, centre("SelectSwatch", 1));
        tap(INPUT_KEY_J);
        EXPECT_EQ(sp(0).swatch, c.after_click) << c.kind;
        EXPECT_TRUE(sp(0).holding) << c.kind;

        sp(0).swatch = 0;
        tap(INPUT_KEY_E);
        EXPECT_EQ(sp(0).swatch, c.after_next) << c.kind;
        sp(0).swatch = 2;
        tap(INPUT_KEY_Q);
        EXPECT_EQ(sp(0).swatch, c.after_prev) << c.kind;
        EXPECT_EQ(game()->costume[0], c.after_prev) << c.kind;
    }
}

TEST_F(SelectScreen, ATokenIsPickedUpOnlyWithin26UnitsOfItsCentre) {
    struct Case {
        f32 dx, dy;
        b32 picked_up;
    };
    const Case cases[] = {{25.0f, 0.0f, 1}, {18.0f, 18.0f, 1}, {26.0f, 0.0f, 0}, {0.0f, -40.0f, 0}};
    for (const Case& c : cases) {
        open(SESSION_KIND_LOCAL);
        put_down_p1(3);
        ASSERT_FALSE(sp(0).holding);
        aim(0, Lyt_Vector2{sp(0).token_x + c.dx, sp(0).token_y + c.dy});
        tap(INPUT_KEY_J);
        EXPECT_EQ(sp(0).holding, c.picked_up) << c.dx << " " << c.dy;
        EXPECT_EQ(sp(0).pick, c.picked_up ? -1 : 3) << c.dx << " " << c.dy;
    }
    // A confirm over another tile leaves the token where it lies.
    aim_tile(0, 5);
    tap(INPUT_KEY_J);
    EXPECT_EQ(sp(0).pick, 3);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 4u);  // one per put-down only
}

TEST_F(SelectScreen, TheCursorsStayInsideTheMenu) {
    game()->session_kind = SESSION_KIND_LOCAL;
    vovurov_select_open(game());
    aim(0, Lyt_Vector2{-50.0f, 800.0f});
    draw();
    EXPECT_FLOAT_EQ(sp(0).cursor_x, -50.0f);  // no box yet: no clamp

    aim(0, Lyt_Vector2{10.0f, 10.0f});
    aim(1, Lyt_Vector2{1270.0f, 710.0f});
    press(INPUT_KEY_A);  // player 1 left, W up
    press(INPUT_KEY_W);
    press(INPUT_KEY_RIGHT);  // player 2's binds
    press(INPUT_KEY_DOWN);
    for (i32 i = 0; i < 3; i++) draw();
    const Lyt_BoundingBox m = box("SelectMenu").boundingBox;
    ASSERT_EQ(m.width, 1280.0f);
    ASSERT_EQ(m.height, 720.0f);
    EXPECT_EQ(sp(0).cursor_x, 0.0f);
    EXPECT_EQ(sp(0).cursor_y, 0.0f);
    EXPECT_EQ(sp(1).cursor_x, 1280.0f);
    EXPECT_EQ(sp(1).cursor_y, 720.0f);
}

TEST_F(SelectScreen, TheMouseMovesOnlyPlayerOnesCursorInATwoPlayerDuel) {
    open(SESSION_KIND_LOCAL);
    in.pointer_x = 500.0f;
    in.pointer_y = 300.0f;
    in.delta_x = 3.0f;
    draw();
    EXPECT_FLOAT_EQ(sp(0).cursor_x, 500.0f);
    EXPECT_FLOAT_EQ(sp(0).cursor_y, 300.0f);
    EXPECT_FLOAT_EQ(sp(1).cursor_x, 880.0f);
    in.pointer_x = 520.0f;
    in.delta_x = 1.0f;
    in.delta_y = 1.0f;  // |dx| + |dy| of 2 is no motion
    draw();
    EXPECT_FLOAT_EQ(sp(0).cursor_x, 500.0f);
}

TEST_F(SelectScreen, ATileUnderBothCursorsTakesPlayerTwosColour) {
    struct Case {
        b32 p1_over, p2_over;
        Lyt_Color border;
    };
    const Case cases[] = {
        {1, 1, player_colour(1)}, {1, 0, player_colour(0)}, {0, 1, player_colour(1)}, {0, 0, menu_warm_white(63)}};
    for (const Case& c : cases) {
        open(SESSION_KIND_LOCAL);
        const Lyt_Vector2 at = centre("SelectTile", 2);
        aim(0, c.p1_over ? at : Lyt_Vector2{360.0f, 470.0f});
        aim(1, c.p2_over ? at : Lyt_Vector2{880.0f, 470.0f});
        draw();
        const Lyt_RenderCommand* b = border_around(box("SelectTile", 2, MENU_ID_SEED).boundingBox);
        ASSERT_NE(b, nullptr);
        expect_colour(b->renderData.border.color, c.border, c.p1_over ? (c.p2_over ? "both" : "p1") : "p2 or none");
    }
}

TEST_F(SelectScreen, ThePanelPreviewsTheFighterUnderTheCursorFaintlyAndTheChosenOneFully) {
    open(SESSION_KIND_SEEK);
    const Lyt_RenderCommand* q = text("?");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->renderData.text.textColor.a, 89.0f);

    aim_tile(0, 4);
    draw();
    ASSERT_NE(text_sized("SIL", 52.0f), nullptr);
    EXPECT_EQ(text_sized("SIL", 52.0f)->renderData.text.textColor.a, 153.0f);
    ASSERT_NE(text_starting("Sworn to observe"), nullptr);
    EXPECT_EQ(text_starting("Sworn to observe")->renderData.text.textColor.a, 125.0f);
    EXPECT_NE(text("DELIBERATING"), nullptr);

    tap(INPUT_KEY_ENTER);
    draw();
    EXPECT_EQ(text_sized("SIL", 52.0f)->renderData.text.textColor.a, 255.0f);
    EXPECT_EQ(text_starting("Sworn to observe")->renderData.text.textColor.a, 209.0f);
    EXPECT_NE(text("READY"), nullptr);
    EXPECT_NE(text("REVEALED ONCE YOU CHOOSE"), nullptr);
}

TEST_F(SelectScreen, BackInTheSecondsTurnHandsTheTurnBackAndBackInPlayerOnesTurnWithdraws) {
    open(SESSION_KIND_LOCAL, 1);
    put_down_p1(1);
    aim(1, Lyt_Vector2{700.0f, 300.0f});
    tap(INPUT_KEY_K);  // player 1's special drives the second
    EXPECT_TRUE(sp(0).holding);
    EXPECT_EQ(sp(0).pick, -1);
    EXPECT_FLOAT_EQ(sp(0).cursor_x, 700.0f);
    EXPECT_FLOAT_EQ(sp(0).cursor_y, 300.0f);
    EXPECT_TRUE(sp(1).holding);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);

    tap(INPUT_KEY_K);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
    EXPECT_TRUE(game()->title_play_open);
}

TEST_F(SelectScreen, RStepsTheSecondsLevelOnlyAgainstTheSecond) {
    open(SESSION_KIND_LOCAL, 1);
    const i32 levels[] = {2, 0, 1};
    for (i32 want : levels) {
        tap(INPUT_KEY_R);
        EXPECT_EQ(game()->cpu_level, want);
    }
    draw();
    EXPECT_NE(text("A PROFESSIONAL"), nullptr);
    EXPECT_NE(text("SECOND"), nullptr);

    open(SESSION_KIND_LOCAL, 0);
    tap(INPUT_KEY_R);
    EXPECT_EQ(game()->cpu_level, 1);
}

TEST_F(SelectScreen, EscapeWithdrawsEvenWithEveryTokenDown) {
    open(SESSION_KIND_LOCAL);
    put_down_p1(0);
    aim_tile(1, 1);
    tap(INPUT_KEY_COMMA);
    ASSERT_FALSE(sp(1).holding);
    tap(INPUT_KEY_ESCAPE);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
    EXPECT_EQ(game()->menu_cursor, 2);  // "DUEL HERE"
}

TEST_F(SelectScreen, WithdrawingBetweenOnlineMatchesAsksToLeaveTheStone) {
    open(SESSION_KIND_SEEK);
    game()->netplay.state = NETPLAY_STATE_CHOOSING;
    game()->menu_nav.back = 1;  // the Escape as the menu navigation read it
    tap(INPUT_KEY_ESCAPE);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_TRUE(game()->paused);
    EXPECT_FALSE(game()->menu_nav.back);
    EXPECT_NE(text("LEAVE THE STONE?"), nullptr);
    EXPECT_NE(text("The other party will be told. The bond ends here."), nullptr);

    // While it is up no cursor moves and no token is drawn.
    press(INPUT_KEY_D);
    draw();
    release(INPUT_KEY_D);
    EXPECT_TRUE(game()->paused);
    EXPECT_FLOAT_EQ(sp(0).cursor_x, 360.0f);
    EXPECT_EQ(command(menu_id("SelectToken", 0, MENU_ID_SEED), LYT_RENDER_COMMAND_TYPE_RECTANGLE), nullptr);
    EXPECT_NE(text("LEAVE THE STONE?"), nullptr);
}

TEST_F(SelectScreen, ThePadStickReplacesTheKeysAndTheDpadAdds) {
    struct Case {
        f32 lx, ly;
        b32 dpad_right, key_left;
        f32 move_x, move_y;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0, 1, 0.5f, -0.5f},  // the stick replaces the A key
        {0.1f, 0.0f, 0, 1, -1.0f, 0.0f},  // inside the dead zone: the key stays
        {0.9f, 0.0f, 1, 0, 1.9f, 0.0f},   // no clamp after the d-pad
    };
    for (const Case& c : cases) {
        InputState s = {};
        s.pads[0].connected = 1;
        s.pads[0].lx = c.lx;
        s.pads[0].ly = c.ly;
        s.pads[0].buttons[INPUT_PAD_DPAD_RIGHT].down = c.dpad_right;
        s.keys[INPUT_KEY_A].down = c.key_left;
        s.pads[0].buttons[INPUT_PAD_X].pressed = 1;
        const SelectInput r = vovurov_select_input(game(), &s, 0, 0);
        EXPECT_FLOAT_EQ(r.move_x, c.move_x) << c.lx;
        EXPECT_FLOAT_EQ(r.move_y, c.move_y) << c.lx;
        EXPECT_TRUE(r.colour_prev);
        EXPECT_TRUE(r.any);
    }
    // Player 2's N is no colour key while it is its attack bind.
    game()->profile.settings.keys_p2.attack = INPUT_KEY_N;
    InputState s = {};
    s.keys[INPUT_KEY_N].pressed = 1;
    const SelectInput r = vovurov_select_input(game(), &s, 1, 0);
    EXPECT_TRUE(r.confirm);
    EXPECT_FALSE(r.colour_prev);
}

}  // namespace
