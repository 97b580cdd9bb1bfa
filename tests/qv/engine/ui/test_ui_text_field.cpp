// The text field: defaults, focus by press and autofocus, Enter and Escape, the context menu and
// the platform text-input hooks, on the headless UI system.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_text_field.h"
#include "qv/src/lib/text_encoding.h"
#include "tests/qv/engine/ui/ui_test_system.h"
#include "tests/qv/engine/ui/ui_text_edit_hooks.h"
#include "tests/support/test_arena.h"

namespace {

// A platform that records what the field asked of it.
struct FakePlatform {
    // The tests compare exact counts, so a second begin or end for the same focus change shows up
    // as a failure.
    int begins = 0, ends = 0, changes = 0;
    b32 active = 0, submitted = 0;
    UITextInputClient client = {};
};
// The callbacks ignore their user pointer and write here. The state outlives a test, so SetUp and
// the plain TEST below reset it first.
FakePlatform g_platform;
void fp_begin(void*, const UITextInputClient* c) {
    g_platform.begins++;
    g_platform.active = 1;
    // A copy of the struct, so a test can still read the hints and the password flag after this
    // call has returned.
    g_platform.client = *c;
}
void fp_end(void*) {
    g_platform.ends++;
    g_platform.active = 0;
}
// Tests clear this flag by hand to play a platform that ended the text input on its own, without
// fp_end being called.
b32 fp_active(void*) { return g_platform.active; }
void fp_changed(void*) { g_platform.changes++; }
b32 fp_native(void*) { return 0; }
// Reading does not clear the flag: once a test sets it, every later query reports a submit until
// g_platform is reset.
b32 fp_submitted(void*) { return g_platform.submitted; }

struct TextField : UITestSystem {
    TestArena arena;
    UITextEdit edit = {};
    WuiTextFieldDesc desc = {};
    WuiTextFieldResult result = {};
    // Must not be zero, since a field with id 0 never takes focus. element() also seeds its hashes
    // with it, so a lookup finds this field's elements.
    static constexpr u32 ID = 7;
    void SetUp() override {
        UITestSystem::SetUp();
        ui_text_edit_set_width_source(width_10, nullptr);
        UIClipboard c = {clip_get, clip_set, nullptr};
        ui_set_clipboard(&c);
        g_clip.clear();
        g_platform = FakePlatform{};
        UITextInputPlatform p = {fp_begin, fp_end, fp_active, fp_changed, fp_native, fp_submitted, nullptr};
        ui_set_text_input(&p);
        ui_text_edit_init(&edit, &arena.allocator, 0);
        // (50, 20) lies inside the field, which fills the top 44 rows of the holder, so a press
        // without further pointer movement hits it.
        in.pointer_x = 50;
        in.pointer_y = 20;
    }
    void TearDown() override {
        // The edit's storage comes from the arena, a member destroyed only after TearDown, so it
        // is freed here. The null calls below then drop the process-wide hooks that point at this
        // fixture's fakes.
        ui_text_edit_free(&edit);
        ui_set_text_input(nullptr);
        ui_set_clipboard(nullptr);
        ui_text_edit_set_width_source(nullptr, nullptr);
        UITestSystem::TearDown();
    }
    // One frame: the field alone in a 320 x 60 box at the top-left; the input is then cleared.
    WuiTextFieldResult frame() {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        open_fixed(ui_element_id("holder"), 320, 60);
        result = wui_text_field(ui, &in, 1.0f / 60.0f, &edit, ID, &desc);
        Lyt__CloseElement();
        ui_finish_layout(ui);
        // Keys and characters must last one frame only, but the pointer has to stay where it was:
        // falling back to (0, 0) would move it between a press and its release.
        const f32 px = in.pointer_x, py = in.pointer_y;
        in = InputState{};
        in.pointer_x = px;
        in.pointer_y = py;
        return result;
    }
    void press(u32 key) { in.keys[key].down = in.keys[key].pressed = 1; }
    void type(const char* s) {
        const u32 len = (u32)strlen(s);
        // Calls before the same frame() append to each other, and whatever exceeds INPUT_MAX_CHARS
        // is dropped. Entries are code points, not bytes: "héllo" is 6 bytes but gives 5 entries.
        for (u32 pos = 0; pos < len && in.char_count < INPUT_MAX_CHARS;) {
            u32 cp = 0;
            pos += utf8_decode_at((const u8*)s, len, pos, &cp);
            in.chars[in.char_count++] = cp;
        }
    }
    // Runs two frames, press then release, so `result` afterwards belongs to the release frame and
    // the pointer stays at (x, y).
    void click_at(f32 x, f32 y) {
        in.pointer_x = x;
        in.pointer_y = y;
        press(INPUT_KEY_MOUSE_LEFT);
        frame();
        in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;  // the release of that press
        frame();
    }
    std::string text() const { return std::string((const char*)edit.text.items, edit.text.length); }
    static Lyt_ElementData element(const char* name, u32 index = 0) {
        // The id is built from name, index and ID, so it must match how the field names its own
        // parts. `index` tells repeated parts apart, such as lines or menu items.
        return Lyt_GetElementData(Lyt__HashString(Lyt_String{true, (i32)strlen(name), name}, index, ID));
    }
    void focus() {
        frame();  // lays the field out once, so that the press finds it
        click_at(50, 20);
        // A failed ASSERT in a helper returns from the helper only; the calling test carries on.
        ASSERT_TRUE(ui_text_edit_is_focused(&edit, ID));
    }
};

TEST_F(TextField, AZeroDescTakesTheDefaults) {
    const WuiTextFieldDesc d = wui_text_field_desc_defaults(&desc);
    EXPECT_EQ(d.height, 44.0f);
    EXPECT_EQ(d.font_size, 17.0f);
    EXPECT_EQ(d.padding_x, 12.0f);
    EXPECT_EQ(d.corner_radius, 10.0f);
    EXPECT_EQ(d.background[0], 32.0f);
    EXPECT_EQ(d.caret_color[2], 255.0f);
    EXPECT_EQ(d.selection_color[3], 90.0f);
    WuiTextFieldDesc negative = {};
    // Negative padding is clamped to 0 rather than replaced by some other default.
    negative.padding_y = -3;
    EXPECT_EQ(wui_text_field_desc_defaults(&negative).padding_y, 0.0f);
    frame();
    frame();
    const Lyt_ElementData tf = element("wui_tf");
    ASSERT_TRUE(tf.found);
    EXPECT_EQ(tf.boundingBox.height, 44.0f);
    const Lyt_ElementData row = element("wui_tf_row");
    ASSERT_TRUE(row.found);
    // Inside the 1-pixel border and the 12-pixel padding.
    EXPECT_EQ(row.boundingBox.x, 13.0f);
    // Border and padding count on both sides: 2 x (1 + 12) = 26, which leaves a row of 294 pixels.
    EXPECT_EQ(row.boundingBox.width, 320.0f - 26.0f);
    // Drawing the field also writes its resolved font size and line height into the edit state.
    EXPECT_EQ(edit.font_size, 17.0f);
    EXPECT_GT(edit.line_height, 0.0f);
}

TEST_F(TextField, APlaceholderShowsOnlyWhileEmptyAndUnfocused) {
    desc.placeholder = Lyt_String{true, 5, "Name…"};
    desc.align = 2;  // right
    frame();
    frame();
    const Lyt_ElementData content = element("wui_tf_content");
    ASSERT_TRUE(content.found);
    // "Name…" measures 5 x 10 and sits at the right of the 294-pixel row.
    EXPECT_EQ(content.boundingBox.x, 13.0f + 294.0f - 50.0f);
    EXPECT_GT(content.boundingBox.width, 0.0f);
    ui_text_edit_set_text(&edit, (const u8*)"x", 1);
    frame();
    EXPECT_LT(element("wui_tf_content").boundingBox.width, content.boundingBox.width);
}

TEST_F(TextField, PressFocusesAndBeginsTheInputPressElsewhereBlurs) {
    desc.platform_hints[0] = 3;
    // The fourth hint has a field of its own in the descriptor but reaches the client as hints[3],
    // beside the three from the array.
    desc.platform_hints_3 = 9;
    desc.password = 1;
    focus();
    EXPECT_EQ(g_platform.begins, 1);
    EXPECT_EQ(g_platform.client.edit, &edit);
    EXPECT_EQ(g_platform.client.hints[0], 3u);
    EXPECT_EQ(g_platform.client.hints[3], 9u);
    EXPECT_EQ(g_platform.client.password, 1u);
    EXPECT_TRUE(element("wui_tf_caret").found);
    // y = 55 is below the 44-pixel field yet still inside the 60-pixel holder, so the press lands
    // outside the field only.
    click_at(50, 55);  // under the field
    EXPECT_FALSE(ui_text_edit_is_focused(&edit, ID));
    EXPECT_EQ(g_platform.ends, 1);
}

TEST_F(TextField, TypingReportsChangesAndTellsThePlatform) {
    focus();
    type("héllo");
    EXPECT_TRUE(frame().changed);
    EXPECT_EQ(text(), "héllo");
    EXPECT_GT(g_platform.changes, 0);
    EXPECT_FALSE(frame().changed);  // nothing typed
    // The platform text input ending blurs the field without ending it again.
    g_platform.active = 0;
    frame();
    EXPECT_FALSE(ui_text_edit_is_focused(&edit, ID));
    EXPECT_EQ(g_platform.ends, 0);
}

TEST_F(TextField, EnterSubmitsASingleLineFieldAndBreaksAMultiLineOne) {
    focus();
    type("ab");
    frame();
    press(INPUT_KEY_ENTER);
    const WuiTextFieldResult r = frame();
    EXPECT_TRUE(r.submitted);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(text(), "ab");
    EXPECT_FALSE(ui_text_edit_is_focused(&edit, ID));
    EXPECT_EQ(g_platform.ends, 1);

    desc.multiline = 1;
    // The text "ab" is kept. It spans x = 13 to 33, so the press at x = 50 falls behind it and the
    // caret goes to the end, which is why Enter appends.
    focus();
    press(INPUT_KEY_ENTER);
    const WuiTextFieldResult m = frame();
    EXPECT_FALSE(m.submitted);
    EXPECT_TRUE(m.changed);
    EXPECT_EQ(text(), "ab\n");
    EXPECT_TRUE(ui_text_edit_is_focused(&edit, ID));
    // A trailing line feed opens an empty second line, and that line counts towards the height.
    EXPECT_FLOAT_EQ(m.content_height, 2 * edit.line_height);
    EXPECT_TRUE(element("wui_tf_line", 1).found);
}

TEST_F(TextField, EscapeBlursWithoutSubmitting) {
    focus();
    press(INPUT_KEY_ESCAPE);
    EXPECT_FALSE(frame().submitted);
    EXPECT_FALSE(ui_text_edit_is_focused(&edit, ID));
    EXPECT_EQ(g_platform.ends, 1);
}

TEST_F(TextField, ThePlatformsReturnKeySubmits) {
    focus();
    g_platform.submitted = 1;
    EXPECT_TRUE(frame().submitted);
    EXPECT_FALSE(ui_text_edit_is_focused(&edit, ID));
    // Unlike Enter, which ends the input once, a submit coming from the platform blurs the field
    // without calling end.
    EXPECT_EQ(g_platform.ends, 0);
}

TEST_F(TextField, AutofocusAndAZeroIdThatNeverFocuses) {
    desc.autofocus = 1;
    frame();
    EXPECT_TRUE(ui_text_edit_is_focused(&edit, ID));
    EXPECT_EQ(g_platform.begins, 1);
    UITextEdit other = {};
    ui_text_edit_init(&other, &arena.allocator, 0);
    ui_begin_frame(ui, &in, 1.0f / 60.0f);
    // `desc` still has autofocus set, so the zero id alone keeps this field unfocused. frame() is
    // not used because it draws `edit` with ID.
    wui_text_field(ui, &in, 1.0f / 60.0f, &other, 0, &desc);
    ui_finish_layout(ui);
    EXPECT_EQ(other.focus_id, 0u);
    ui_text_edit_free(&other);
}

TEST_F(TextField, HorizontalScrollKeepsTheCaretInTheRow) {
    focus();
    type("abcdefghijklmnop");  // 160 px
    // After this batch the caret is at 160, well within the row. The second batch takes it to 320,
    // 26 pixels past the right edge, and that is the expected scroll.
    frame();
    type("abcdefghijklmnop");  // 320 px in a 294-pixel row
    frame();
    EXPECT_FLOAT_EQ(edit.scroll_x, 320.0f - 294.0f);
    frame();
    EXPECT_EQ(element("wui_tf_content").boundingBox.x, 13.0f - 26.0f);
}

// The menu's items, hovered by the pointer from the frame before.
struct TextFieldMenu : TextField {
    void open_menu() {
        // Sets the flag directly instead of going through the gesture that opens the menu, so
        // these tests cover the items and not the opening.
        edit.menu = 1;
        frame();
        frame();
        ASSERT_TRUE(element("wui_tf_menu").found);
    }
    // Counts from index 0 up to the first item not found, so it relies on the items being numbered
    // without gaps.
    int items() {
        int n = 0;
        while (element("wui_tf_mbtn", (u32)n).found) ++n;
        return n;
    }
    // Presses item `index`; whether the press reported a change.
    b32 choose(u32 index) {
        // Takes the box from the latest layout, so the menu must already be open with this item in
        // it. Indices depend on which items are shown.
        const Lyt_BoundingBox b = element("wui_tf_mbtn", index).boundingBox;
        in.pointer_x = b.x + b.width / 2;
        in.pointer_y = b.y + b.height / 2;
        frame();  // hover
        press(INPUT_KEY_MOUSE_LEFT);
        // Saved before the release frame below, whose result would otherwise replace the one from
        // the press.
        const b32 changed = frame().changed;
        in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
        frame();
        return changed;
    }
};

TEST_F(TextFieldMenu, ItemsFollowTheSelection) {
    focus();
    open_menu();
    EXPECT_EQ(items(), 1);  // empty text: Paste only
    type("hello");
    frame();
    open_menu();
    EXPECT_EQ(items(), 2);  // Paste, Select All
    // Index 1 is Select All in this two-item menu. Once everything is selected, the same index
    // means Copy.
    choose(1);
    EXPECT_EQ(ui_text_edit_selection_start(&edit), 0);
    EXPECT_EQ(ui_text_edit_selection_end(&edit), 5);
    EXPECT_TRUE(edit.menu) << "Select All keeps the menu open";
    EXPECT_TRUE(ui_text_edit_is_focused(&edit, ID)) << "a press on the menu does not blur";
    frame();
    EXPECT_EQ(items(), 3);  // all selected: Cut, Copy, Paste
    EXPECT_TRUE(element("wui_tf_h", 3).found);
    EXPECT_FALSE(choose(1));  // Copy
    EXPECT_EQ(g_clip, "hello");
    EXPECT_FALSE(edit.menu);
    EXPECT_EQ(text(), "hello");
}

TEST_F(TextFieldMenu, CutAndAFilteredPaste) {
    focus();
    type("hello");
    frame();
    // Selects the bytes from 1 up to but not including 3 of "hello", which is "el". Cutting them
    // leaves "hlo" with the caret at 1.
    edit.anchor = 1;
    edit.caret = 3;
    open_menu();
    EXPECT_TRUE(choose(0));  // Cut
    EXPECT_EQ(g_clip, "el");
    EXPECT_EQ(text(), "hlo");
    g_clip = "a\nb";
    open_menu();
    // With no selection left, Paste is the first item. The clipboard loses its line feed and "ab"
    // goes in at 1: h + ab + lo.
    EXPECT_TRUE(choose(0));  // Paste
    EXPECT_EQ(text(), "hablo") << "a single-line field takes no line feed from the menu either";
    EXPECT_FALSE(edit.menu);
}

TEST_F(TextFieldMenu, TheMenuStaysInsideTheUIAndGoesBelowATopLine) {
    focus();
    open_menu();
    const Lyt_BoundingBox m = element("wui_tf_menu").boundingBox;
    EXPECT_GE(m.x, 10.0f);
    // The caret line's top is near the UI's top: no room above, so the menu is below the line.
    EXPECT_GT(m.y, edit.origin_y);
}

TEST(TextInputPlatform, TheBuiltInOneKeepsAFlagAndAnIncompleteTableIsIgnored) {
    g_platform = FakePlatform{};
    // Null selects the built-in platform, which the checks up to the next ui_set_text_input call
    // exercise.
    ui_set_text_input(nullptr);
    EXPECT_FALSE(ui_text_input_active());
    ui_text_input_begin(nullptr);
    EXPECT_TRUE(ui_text_input_active());
    EXPECT_FALSE(ui_text_input_native());
    EXPECT_FALSE(ui_text_input_submitted());
    ui_text_input_end();
    EXPECT_FALSE(ui_text_input_active());
    UITextInputPlatform half = {};
    // Only one of the callbacks is set, so the table is refused and the begin below must not reach
    // fp_begin, which would read through the null client.
    half.begin = fp_begin;
    ui_set_text_input(&half);
    ui_text_input_begin(nullptr);
    EXPECT_EQ(g_platform.begins, 0);
    // Clears the built-in platform's active flag, which is global and would otherwise carry over
    // into later tests.
    ui_text_input_end();
}

// Creating a UI registers the automation commands (the fixture created one).
TEST_F(TextField, CreatingAUIRegistersTheAutomationCommands) {
    for (const char* name : {"dump_ui", "touch_move_to", "move_to_text", "move_to_value"}) {
        QvCommandDesc d = {};
        // The name is streamed so that a failure tells which of the commands is missing.
        EXPECT_TRUE(qv_command_find(name, &d)) << name;
    }
}

}  // namespace
