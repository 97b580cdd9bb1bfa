// The menu kit: the header's entry animation and tag block, the footer's key caps, options, the
// cursor step, the menu navigation from keys, pads and the mouse, and the way out of a duel.
#include <math.h>
#include <string.h>

#include "qv/src/engine/ui/ui_text_edit.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/support/test_arena.h"
#include "tests/vovurov/game/game_ui_fixture.h"

namespace {

// The tests set the time, the cursor and the raw input by hand and look at the commands of the
// frame drawn. Reading input and drawing are separate: read_nav turns the input into menu_nav, and
// the widgets then act on menu_nav and the pointer in a frame.
struct MenuKit : GameUiTest {
    // Where a text command is drawn: its layout box moved by its transform.
    static Lyt_Vector2 drawn_at(const Lyt_RenderCommand* c) {
        return Lyt__TransformPoint(c->transform, Lyt_Vector2{c->boundingBox.x, c->boundingBox.y});
    }
    void read_nav() { menu_input_read(&game()->menu_nav, game(), &in); }
    // Sets the pressed edge only; it stays in the input until clear_edges, so a test with several
    // presses must clear between them.
    void pad_press(u32 pad, u32 button) {
        in.pads[pad].connected = 1;
        in.pads[pad].buttons[button].pressed = 1;
    }
    void header(const char* caption) {
        frame([&] { menu_header(game(), "TOLLBRAND", "ON THE STONE", 100.0f, caption); });
    }
    // A frame of what body declares, in a column from the top down.
    template <typename F>
    void column_frame(F body) {
        // The column is opened and closed by hand around body, so that the options body declares
        // become its children and stack downwards; the open and the close must pair up within the
        // frame.
        frame([&] {
            UIElementDecl col = {};
            col.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
            Lyt__OpenElement();
            ui_configure(&col, __FILE__, __LINE__);
            body();
            Lyt__CloseElement();
        });
    }
};

TEST_F(MenuKit, TheHeaderSlidesInFromTheLeftAndIsInPlaceAfterAThirdOfASecond) {
    // A second is well past the entry, so this frame gives the resting place that the shifts are
    // measured from.
    game()->screen_time = 1.0f;
    header(nullptr);
    const f32 rest_x = drawn_at(text("TOLLBRAND")).x;
    struct Case {
        f32 t;
        f32 title_alpha, subtitle_alpha, shift;
    };
    // Halfway, at 0.16 of 0.32 s, E = 1 - 0.5 * 0.5 * 0.5 = 0.875: the title still lies 32 * 0.125
    // = 4 to the left, and its alpha is 255 * 0.875 = 223.1, kept as 223.
    const Case cases[] = {
        // The subtitle fades with the title (it is dimmed by its colour, not by its alpha).
        {0.0f, 0.0f, 0.0f, -32.0f},
        {0.16f, 223.0f, 223.0f, -4.0f},  // E = 0.875
        {0.32f, 255.0f, 255.0f, 0.0f},
    };
    for (const Case& c : cases) {
        game()->screen_time = c.t;
        header(nullptr);
        const Lyt_RenderCommand* title = text("TOLLBRAND");
        ASSERT_NE(title, nullptr) << c.t;
        EXPECT_EQ(title->renderData.text.textColor.a, c.title_alpha) << c.t;
        EXPECT_EQ(text("ON THE STONE")->renderData.text.textColor.a, c.subtitle_alpha) << c.t;
        EXPECT_NEAR(drawn_at(title).x - rest_x, c.shift, 0.01f) << c.t;
    }
}

TEST_F(MenuKit, TheTagBlockShowsTheNameBeforeItsNumberOnlyWithACaptionAndATag) {
    struct Case {
        const char* tag;
        const char* caption;
        const char* shown;  // null: no "MenuTag"
    };
    // Without a tag or without a caption the whole block stays away; a tag with no # in it is
    // shown in full.
    const Case cases[] = {
        {"", "ON RECORD AS", nullptr},
        {"KESTREL#0412", nullptr, nullptr},
        {"KESTREL#0412", "ON RECORD AS", "KESTREL"},
        {"KESTREL", "ON RECORD AS", "KESTREL"},
    };
    game()->screen_time = 2.0f;
    for (const Case& c : cases) {
        string32_set(&game()->profile.tag, c.tag, (u32)strlen(c.tag));
        header(c.caption);
        EXPECT_EQ(box("MenuTag").found, c.shown != nullptr) << c.tag;
        if (!c.shown) {
            EXPECT_EQ(text("KESTREL"), nullptr);
            continue;
        }
        const Lyt_RenderCommand* name = text(c.shown);
        ASSERT_NE(name, nullptr) << c.tag;
        EXPECT_EQ(name->renderData.text.textColor.a, 255.0f);
        // The caption: 0.65 of the way from the kit's slate to the warm white, opaque.
        EXPECT_EQ(rgba(text(c.caption)->renderData.text.textColor), (Rgba{187, 187, 188, 255}));
        // Both cast the same shadow.
        for (const char* label : {c.shown, c.caption}) {
            // The shadows travel on the text command's userData, which is null for a text that
            // casts none.
            const UITextExt* shadow = (const UITextExt*)text(label)->userData;
            ASSERT_NE(shadow, nullptr) << label;
            EXPECT_EQ(shadow->shadow_count, 1u) << label;
            EXPECT_EQ(shadow->shadows[0].color[3], 115.0f) << label;
        }
    }
}

TEST_F(MenuKit, TheTagBlockFadesInFromThreeTenthsOfASecond) {
    string32_set_cstr(&game()->profile.tag, "KESTREL#0412");
    game()->screen_time = 0.3f;
    header("ON RECORD AS");
    EXPECT_EQ(text("KESTREL")->renderData.text.textColor.a, 0.0f);
    EXPECT_EQ(text("KESTREL")->userData, nullptr);  // no shadow while transparent
    // 0.62 is the 0.3 s delay plus the 0.32 s that the title's entry takes, so the fade is just
    // complete.
    game()->screen_time = 0.62f;
    header("ON RECORD AS");
    EXPECT_EQ(text("KESTREL")->renderData.text.textColor.a, 255.0f);
}

TEST_F(MenuKit, LabelsCastTwoNavyShadowsThatVanishWithTheLabel) {
    frame([&] {
        // The letters are counted by the caller: 6 for OPAQUE, 5 for CLEAR. Alpha 200 gives both
        // shadows, alpha 0 none at all.
        menu_label(game(), "OPAQUE", 6, 20.0f, menu_warm_white(200), 700, 1.0f);
        menu_label(game(), "CLEAR", 5, 20.0f, menu_warm_white(0), 700, 1.0f);
    });
    const UITextExt* s = (const UITextExt*)text("OPAQUE")->userData;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->shadow_count, 2u);
    // The first shadow is tight, 1 down with a blur of 3, and edges the letters; the second is
    // wide, 3 down with a blur of 24.
    EXPECT_EQ(s->shadows[0].color[3], 90.0f);
    EXPECT_EQ(s->shadows[0].offset[1], 1.0f);
    EXPECT_EQ(s->shadows[0].blur, 3.0f);
    EXPECT_EQ(s->shadows[1].color[3], 70.0f);
    EXPECT_EQ(s->shadows[1].offset[1], 3.0f);
    EXPECT_EQ(s->shadows[1].blur, 24.0f);
    EXPECT_EQ(s->shadows[1].color[0], 6.0f);
    EXPECT_EQ(text("CLEAR")->userData, nullptr);
}

// The contrast of a colour against another (relative luminances of their sRGB values, as
// (lighter + 0.05) / (darker + 0.05)).
f64 contrast(const f64 a[3], const f64 b[3]) {
    // The luminance is taken from linear light, so each channel of 0 to 255 is scaled to 0 to 1
    // and its sRGB curve undone: a straight line up to 0.04045, a power above.
    auto luminance = [](const f64 c[3]) {
        f64 l[3];
        for (u32 i = 0; i < 3; i++) {
            const f64 v = c[i] / 255.0;
            l[i] = v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4);
        }
        return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
    };
    const f64 x = luminance(a), y = luminance(b);
    // The order of the two colours does not matter. Equal colours give 1, and black against white
    // gives 1.05 / 0.05 = 21.
    return (fmax(x, y) + 0.05) / (fmin(x, y) + 0.05);
}

TEST_F(MenuKit, DimmedRowsSubtitlesAndDescriptionsStandOutOfAWhiteSkyAsTheTitleDoes) {
    game()->screen_time = 2.0f;
    // Entry 0 is the chosen row, 1 an ordinary one and 2 a disabled one, so the three looks share
    // one page.
    game()->menu_cursor = 0;
    string32_set_cstr(&game()->profile.tag, "KESTREL#0412");
    auto page = [&] {
        column_frame([&] {
            menu_header(game(), "TOLLBRAND", "FACE A SECOND", 100.0f, "ON RECORD AS");
            menu_option(game(), &in, menu_id("Opt", 0, MENU_ID_SEED), 0, "CHOSEN", "Its description.", 1, 48.0f, 1.0f);
            menu_option(game(), &in, menu_id("Opt", 1, MENU_ID_SEED), 1, "NOT CHOSEN", nullptr, 1, 48.0f, 1.0f);
            menu_option(game(), &in, menu_id("Opt", 2, MENU_ID_SEED), 2, "SHUT", nullptr, 0, 48.0f, 1.0f);
        });
    };
    for (i32 k = 0; k < 60; k++) page();  // the chosen row's highlight and description unfold
    const UITextExt* title = (const UITextExt*)text("TOLLBRAND")->userData;
    const UITextExt* name = (const UITextExt*)text("KESTREL")->userData;
    ASSERT_NE(title, nullptr);
    ASSERT_NE(name, nullptr);
    const f64 white[3] = {255.0, 255.0, 255.0};
    for (const char* label : {"FACE A SECOND", "ON RECORD AS", "CHOSEN", "Its description.", "NOT CHOSEN", "SHUT"}) {
        const Lyt_RenderCommand* c = text(label);
        ASSERT_NE(c, nullptr) << label;
        // The letters as they show over white: their colour over it by their alpha.
        const Lyt_Color t = c->renderData.text.textColor;
        const f64 a = t.a / 255.0;
        // At full alpha this is the letter's own colour; at alpha 0 it is white, whose contrast
        // against white is 1 and fails the bound of 1.3.
        const f64 shown[3] = {t.r * a + 255.0 * (1.0 - a), t.g * a + 255.0 * (1.0 - a), t.b * a + 255.0 * (1.0 - a)};
        // The chosen row is held to the shadow check alone.
        if (strcmp(label, "CHOSEN") != 0) {
            EXPECT_GE(contrast(shown, white), 1.3) << label << " fades into a white sky";
        }
        // And their shadows are the title's (the tag's caption, the tag's name's), which hold the
        // letters apart from a bright sky.
        const UITextExt* s = (const UITextExt*)c->userData;
        const UITextExt* like = strcmp(label, "ON RECORD AS") == 0 ? name : title;
        ASSERT_NE(s, nullptr) << label;
        // The counts must agree before the loop, which indexes both lists by the same k.
        ASSERT_EQ(s->shadow_count, like->shadow_count) << label;
        for (u32 k = 0; k < s->shadow_count; k++) {
            EXPECT_EQ(s->shadows[k].color[3], like->shadows[k].color[3]) << label << ", shadow " << k;
        }
    }
}

TEST_F(MenuKit, APadPressShowsRoundPadCapsUntilAKeyOrTheMouseMoves) {
    game()->screen_time = 2.0f;
    auto footer = [&] { frame([&] { menu_footer(game(), nullptr, 1); }); };
    // Before any input the caps are the keyboard's, with corners of 4; a pad press turns A and B
    // into caps of 13, while the arrows' cap keeps its 4.
    footer();
    EXPECT_NE(text("ENTER"), nullptr);
    EXPECT_EQ(cap_radius(text("ESC")), 4.0f);

    pad_press(0, INPUT_PAD_A);
    read_nav();
    EXPECT_EQ(game()->pad_mode, 1);
    footer();
    ASSERT_NE(text("A"), nullptr);
    ASSERT_NE(text("B"), nullptr);
    EXPECT_EQ(text("ENTER"), nullptr);
    EXPECT_EQ(cap_radius(text("A")), 13.0f);
    EXPECT_EQ(cap_radius(text("B")), 13.0f);
    EXPECT_EQ(cap_radius(text("↑↓")), 4.0f);

    // The pad press must be cleared first, or it would be read again together with the mouse's
    // movement.
    clear_edges();
    in.delta_x = 3.0f;
    read_nav();
    EXPECT_EQ(game()->pad_mode, 0);

    clear_edges();
    pad_press(0, INPUT_PAD_DPAD_DOWN);
    read_nav();
    EXPECT_EQ(game()->pad_mode, 1);
    clear_edges();
    press(INPUT_KEY_S);
    read_nav();
    EXPECT_EQ(game()->pad_mode, 0);
    footer();
    EXPECT_NE(text("ESC"), nullptr);
}

// The keys and buttons the menus' hints name beside the navigation (tabs, the second's level, the
// study menu) say which device is in use as the navigation does.
TEST_F(MenuKit, TheTabAndLevelKeysSayWhichDeviceIsInUse) {
    in.pads[0].connected = 1;
    // The steps alternate between the pad and the keyboard, so each must flip the mode; a key that
    // went unnoticed would leave the old mode standing and fail.
    const struct {
        u32 key;        // pressed on the keyboard, or INPUT_KEY_COUNT
        i32 pad_button; // pressed on pad 0, or -1
        b32 pad_mode;
    } steps[] = {
        {INPUT_KEY_COUNT, INPUT_PAD_RB, 1}, {INPUT_KEY_R, -1, 0},   {INPUT_KEY_COUNT, INPUT_PAD_LB, 1},
        {INPUT_KEY_Q, -1, 0},               {INPUT_KEY_COUNT, INPUT_PAD_RB, 1}, {INPUT_KEY_E, -1, 0},
        {INPUT_KEY_COUNT, INPUT_PAD_START, 1}, {INPUT_KEY_TAB, -1, 0},
    };
    for (const auto& s : steps) {
        clear_edges();
        if (s.key < INPUT_KEY_COUNT) press(s.key);
        if (s.pad_button >= 0) pad_press(0, (u32)s.pad_button);
        read_nav();
        EXPECT_EQ(game()->pad_mode, s.pad_mode) << s.key << " " << s.pad_button;
        // A key still down must not carry over into the next step, which belongs to the other
        // device.
        if (s.key < INPUT_KEY_COUNT) release(s.key);
    }
    in.pads[0].connected = 0;
}

TEST_F(MenuKit, TheFooterKeepsItsHintsAtTheRightEdgeWithoutAMessage) {
    // With no message to share the row, the hints must still end at 1280, the right edge of the
    // layout.
    frame([&] { menu_footer(game(), nullptr, 0); });
    const Lyt_ElementData hints = box("MenuHints");
    const Lyt_ElementData footer = box("MenuFooter");
    ASSERT_TRUE(hints.found && footer.found);
    EXPECT_EQ(footer.boundingBox.width, 1280.0f);
    EXPECT_NEAR(hints.boundingBox.x + hints.boundingBox.width, 1280.0f, 0.01f);
    EXPECT_EQ(text("WITHDRAW"), nullptr);
}

// A label shrinks to its room down to a readable size (six tenths of its own, never below 12 px),
// and what still does not fit breaks at words over lines of the room's width. (The headless
// measure makes every letter half the size wide.)
TEST_F(MenuKit, ShrunkLabelsStayReadableAndBreakOverLinesWhenTheyMust) {
    // The name hides the fixture's text() in this test, so the lines are looked up through
    // texts().
    const char* text = "ABCDEFGHIJ KLMNOPQRST";  // 21 letters: 210 wide at 20
    struct Case {
        f32 size, room, want;
    };
    const Case sizes[] = {{20.0f, 300.0f, 20.0f}, {20.0f, 150.0f, 14.28f}, {20.0f, 10.0f, 12.0f},
                          {40.0f, 10.0f, 24.0f},  {10.0f, 10.0f, 10.0f}};
    for (const Case& c : sizes)
        EXPECT_NEAR(menu_fit_size(game(), text, 21, c.size, 600, 0.0f, c.room), c.want, 0.005f) << c.size << " in " << c.room;

    // A room of 150 takes one line at 14.28. A room of 100 would need 9.52, so the floor of 12
    // holds, the line is 126 wide and breaks at the space into two words of 60 each.
    for (const f32 room : {150.0f, 100.0f}) {
        frame([&] { menu_text_fit(game(), text, 20.0f, menu_warm_white(255), 600, 0.0f, room); });
        const std::vector<const Lyt_RenderCommand*> lines = texts();
        ASSERT_EQ(lines.size(), room > 120.0f ? 1u : 2u) << room;
        for (const Lyt_RenderCommand* l : lines) {
            EXPECT_GE(l->renderData.text.fontSize, 12.0f) << room;
            EXPECT_LE(l->boundingBox.width, room + 0.01f) << room;
        }
        if (lines.size() == 2) {
            EXPECT_EQ(text_of(lines[0]), "ABCDEFGHIJ");
            EXPECT_EQ(text_of(lines[1]), "KLMNOPQRST");
        }
    }
}

TEST_F(MenuKit, AHeldStickStepsOncePerDeflection) {
    in.pads[1].connected = 1;
    struct Step {
        f32 ly, lx;
        i32 vertical, horizontal;
    };
    // Up on the stick is positive and steps -1. After a step the stick must come back inside 0.6
    // or point another way to step again: 0.95 after 0.9 is the same deflection, while -0.8
    // straight after 0.7 is a new one.
    const Step steps[] = {
        {0.9f, 0.0f, -1, 0}, {0.9f, 0.0f, 0, 0}, {0.95f, 0.0f, 0, 0},  // held up
        {0.3f, 0.0f, 0, 0},  {0.7f, 0.0f, -1, 0},                     // back inside 0.6, then again
        {-0.8f, 0.0f, 1, 0}, {0.0f, 0.8f, 0, 1},  {0.0f, 0.8f, 0, 0},
    };
    for (const Step& s : steps) {
        in.pads[1].ly = s.ly;
        in.pads[1].lx = s.lx;
        read_nav();
        EXPECT_EQ(game()->menu_nav.vertical, s.vertical) << s.ly << " " << s.lx;
        EXPECT_EQ(game()->menu_nav.horizontal, s.horizontal) << s.ly << " " << s.lx;
    }
    // Centred and read once, so that the next push counts as a new deflection.
    in.pads[1].ly = in.pads[1].lx = 0.0f;
    read_nav();
    game()->menu_cursor = 0;
    // Five frames with the stick held down move the cursor once, from 0 to 1, because only the
    // first read yields a step.
    for (i32 i = 0; i < 5; i++) {
        in.pads[1].ly = -0.9f;
        read_nav();
        menu_move_cursor(game(), 4, 0);
    }
    EXPECT_EQ(game()->menu_cursor, 1);
}

TEST_F(MenuKit, LettersAndSpaceDoNotNavigateWhileATextFieldHasFocus) {
    TestArena arena;
    UITextEdit edit = {};
    ui_text_edit_init(&edit, &arena.allocator, 0);
    struct Key {
        u32 key;
        i32 vertical, horizontal;
        b32 confirm, back;
    };
    const Key keys[] = {
        {INPUT_KEY_W, -1, 0, 0, 0},      {INPUT_KEY_S, 1, 0, 0, 0},     {INPUT_KEY_A, 0, -1, 0, 0},
        {INPUT_KEY_D, 0, 1, 0, 0},       {INPUT_KEY_SPACE, 0, 0, 1, 0}, {INPUT_KEY_UP, -1, 0, 0, 0},
        {INPUT_KEY_RIGHT, 0, 1, 0, 0},   {INPUT_KEY_ENTER, 0, 0, 1, 0}, {INPUT_KEY_ESCAPE, 0, 0, 0, 1},
    };
    for (b32 focused : {0, 1}) {
        if (focused) ui_text_edit_focus(&edit, 7);
        // The edit is updated in both passes, so focus is the only difference between them.
        frame([&] { ui_text_edit_update(&edit, ui, &in, nullptr, 0, 1.0f / 60.0f); });
        for (const Key& k : keys) {
            // W, A, S, D and space are also typed into a field, so focus must silence them; the
            // arrows, enter and escape go on steering the menu.
            const b32 letter = k.key == INPUT_KEY_W || k.key == INPUT_KEY_S || k.key == INPUT_KEY_A ||
                               k.key == INPUT_KEY_D || k.key == INPUT_KEY_SPACE;
            const b32 acts = !(focused && letter);
            press(k.key);
            read_nav();
            // The press is cleared right after the read so that the next key is read alone;
            // menu_nav keeps the result for the checks.
            clear_edges();
            in.keys[k.key].down = 0;
            EXPECT_EQ(game()->menu_nav.vertical, acts ? k.vertical : 0) << k.key << " focused " << focused;
            EXPECT_EQ(game()->menu_nav.horizontal, acts ? k.horizontal : 0) << k.key << " focused " << focused;
            EXPECT_EQ(game()->menu_nav.confirm, acts ? k.confirm : 0) << k.key << " focused " << focused;
            EXPECT_EQ(game()->menu_nav.back, acts ? k.back : 0) << k.key << " focused " << focused;
        }
    }
    ui_text_edit_free(&edit);
}

TEST_F(MenuKit, PadButtonsConfirmGoBackAndStart) {
    // START sets both confirm and start; B, further down, sets back alone.
    pad_press(2, INPUT_PAD_START);
    read_nav();
    EXPECT_TRUE(game()->menu_nav.confirm && game()->menu_nav.start);
    EXPECT_FALSE(game()->menu_nav.back);
    clear_edges();
    pad_press(2, INPUT_PAD_B);
    in.pads[3].buttons[INPUT_PAD_A].pressed = 1;  // a pad that is not connected counts for nothing
    read_nav();
    EXPECT_TRUE(game()->menu_nav.back);
    EXPECT_FALSE(game()->menu_nav.confirm || game()->menu_nav.start);
}

TEST_F(MenuKit, ADisabledOptionIsDimNeverHighlightedAndNeverActivates) {
    game()->screen_time = 2.0f;
    // The cursor is put on the disabled option on purpose: even there its description stays
    // hidden, and the confirm below does not choose it.
    game()->menu_cursor = 0;
    b32 chosen[2] = {};
    auto list = [&] {
        column_frame([&] {
            chosen[0] = menu_option(game(), &in, menu_id("Opt", 0, MENU_ID_SEED), 0, "SHUT", "Closed.", 0, 40.0f, 1.0f);
            chosen[1] = menu_option(game(), &in, menu_id("Opt", 1, MENU_ID_SEED), 1, "OPEN", "Open.", 1, 40.0f, 1.0f);
        });
    };
    list();
    // Dimmed by their colour: 0.4 and 0.7 of the way from the slate to the warm white, opaque.
    EXPECT_EQ(rgba(text("SHUT")->renderData.text.textColor), (Rgba{142, 144, 153, 255}));
    EXPECT_EQ(rgba(text("OPEN")->renderData.text.textColor), (Rgba{196, 195, 195, 255}));
    EXPECT_EQ(text("Closed.")->renderData.text.textColor.a, 0.0f);
    EXPECT_EQ(box("Opt", 0, MENU_ID_SEED).boundingBox.height, 40.0f + 0.01f);  // the folded strip

    game()->menu_nav.confirm = 1;
    list();
    EXPECT_FALSE(chosen[0]);
    game()->menu_nav = {};

    // The pointer moves onto the disabled option and clicks it.
    const Lyt_BoundingBox shut = box("Opt", 0, MENU_ID_SEED).boundingBox;
    // A point inside the option's box as last laid out; the click is the button's release.
    in.pointer_x = shut.x + 20.0f;
    in.pointer_y = shut.y + 10.0f;
    game()->menu_nav.pointer_moved = 1;
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    list();
    EXPECT_FALSE(chosen[0]);
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(text("Closed.")->renderData.text.textColor.a, 0.0f);

    // The same gestures on the enabled one select and choose it.
    const Lyt_BoundingBox open = box("Opt", 1, MENU_ID_SEED).boundingBox;
    in.pointer_x = open.x + 20.0f;
    in.pointer_y = open.y + 10.0f;
    list();  // the pointer's hit test uses the last layout
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
    list();
    EXPECT_TRUE(chosen[1]);
    EXPECT_EQ(game()->menu_cursor, 1);
}

TEST_F(MenuKit, TheCursorWrapsSkipsDisabledItemsAndSoundsOnlyWhenItMoved) {
    struct Case {
        i32 count, cursor, step;
        // Bit i shuts item i. With 0b00110 a step down from 0 passes 1 and 2 and lands on 3; with
        // 0b00001 a step up from 1 passes 0 and wraps to 4.
        u32 disabled;
        i32 expected;
        u32 sounds;
    };
    const Case cases[] = {
        {3, 0, -1, 0u, 2, 1},     // up from the first
        {3, 2, 1, 0u, 0, 1},      // down from the last
        {5, 0, 1, 0b00110u, 3, 1},
        {5, 1, -1, 0b00001u, 4, 1},
        {3, 1, 1, 0b111u, 1, 0},  // everything disabled: back where it began
        {1, 0, 1, 0u, 0, 0},
        {3, 1, 0, 0u, 1, 0},      // no step
        {0, 0, 1, 0u, 0, 0},
    };
    for (const Case& c : cases) {
        game()->menu_cursor = c.cursor;
        game()->menu_nav.vertical = c.step;
        // The plays add up over the cases, so each looks at its own difference.
        const u32 before = game()->sfx.plays[SFX_UI_MOVE];
        menu_move_cursor(game(), c.count, c.disabled);
        EXPECT_EQ(game()->menu_cursor, c.expected) << c.count << " " << c.cursor << " " << c.step;
        EXPECT_EQ(game()->sfx.plays[SFX_UI_MOVE] - before, c.sounds) << c.count << " " << c.cursor << " " << c.step;
    }
}

TEST_F(MenuKit, TheShadesAreGradientsOnTheRootBehindTheMenus) {
    frame([] { menu_shade(); });
    for (const char* key : {"MenuShade", "MenuShadeLow"}) {
        const Lyt_ElementData b = box(key);
        ASSERT_TRUE(b.found) << key;
        EXPECT_EQ(b.boundingBox.width, 1280.0f);
        EXPECT_EQ(b.boundingBox.height, 720.0f);
    }
    for (i32 i = 0; i < ui->command_count; i++) {
        const Lyt_RenderCommand& c = ui->commands[i];
        // The gradient hangs on the render command, not on the layout box, so the shade's command
        // is found by its id.
        if (c.id != menu_id("MenuShade", 0, 0).id) continue;
        const UIElementExt* ext = ui_cmd_ext(&c);
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(c.zIndex, 5);
        EXPECT_EQ(ext->gradient.kind, 1u);
        EXPECT_EQ(ext->gradient.angle, 90.0f);
        ASSERT_EQ(ext->gradient.stop_count, 3u);
        EXPECT_EQ(ext->gradient.stops[1].position, 0.3f);
        EXPECT_EQ(ext->gradient.stops[1].a, 95.0f);
    }
}

// A match state whose fighters were changed, so that a reset shows.
struct MatchReturn : MenuKit {
    void SetUp() override {
        MenuKit::SetUp();
        game()->stage = 4;
        game()->picks[0] = 2;
        game()->picks[1] = 6;
        game()->screen = SCREEN_MATCH;
    }
};

TEST_F(MatchReturn, LeavesForTheScreenBeforeADuelOfTheSessionsKind) {
    struct Case {
        i32 kind;
        b32 lab, bot;
        i32 screen;
    };
    // A lab or a bot outranks the session's kind: a call-out alone returns to the stages, but with
    // a bot to the select. No session at all leads to the title.
    const Case cases[] = {
        {SESSION_KIND_SEEK, 0, 0, SCREEN_SELECT},     {SESSION_KIND_CALL_OUT, 0, 0, SCREEN_STAGES},
        {SESSION_KIND_LOCAL, 0, 0, SCREEN_STAGES},    {SESSION_KIND_LOCAL, 1, 0, SCREEN_SELECT},
        {SESSION_KIND_LOCAL, 0, 1, SCREEN_SELECT},    {SESSION_KIND_CALL_OUT, 0, 1, SCREEN_SELECT},
        {SESSION_KIND_NONE, 0, 0, SCREEN_TITLE},
    };
    for (const Case& c : cases) {
        // The last case moved the screen and cleared the pause, so both are set again.
        game()->screen = SCREEN_MATCH;
        game()->session_kind = c.kind;
        game()->lab.on = c.lab;
        game()->bot = c.bot;
        game()->paused = 1;
        match_return(game());
        EXPECT_EQ(game()->screen, c.screen) << c.kind << " " << c.lab << " " << c.bot;
        EXPECT_FALSE(game()->paused);
        if (c.screen == SCREEN_STAGES) {
            // The stages open with the cursor on the stage that was played, 4, and the match
            // behind them is reset to that stage and the picked fighters.
            EXPECT_EQ(game()->menu_cursor, 4);
            EXPECT_EQ(game()->match.stage, 4);
            EXPECT_EQ(game()->match.fighters[0].character, 2);
            EXPECT_EQ(game()->match.fighters[1].character, 6);
        }
    }
}

}  // namespace
