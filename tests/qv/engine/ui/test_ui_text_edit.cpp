// The text-edit model driven by scripted input states: editing, selection, clipboard, key
// repetition, caret blinking, layout and hit testing.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/lib/text_encoding.h"
#include "tests/qv/engine/ui/ui_text_edit_hooks.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

namespace {

// One scripted step: typed text, or one key press with modifiers held.
struct Step {
    const char* typed;  // UTF-8, or NULL
    u32 key;            // with typed NULL
    u32 mods;           // 1 Shift, 2 Ctrl, 4 Alt
};
Step T(const char* s) { return Step{s, 0, 0}; }
Step K(u32 key, u32 mods = 0) { return Step{nullptr, key, mods}; }
constexpr u32 SHIFT = 1, CTRL = 2;

// Fixture shared by all the tests here. Its width source makes a character 10 pixels wide, which
// is where the pixel numbers in the layout, hit-test and scroll tests come from. Carets and
// anchors are byte offsets into the UTF-8 text, not character counts.
struct TextEdit : testing::Test {
    TestLaneScope lane;
    TestArena arena;
    UITextEdit e = {};
    void SetUp() override {
        // The width source and the clipboard are set without naming an edit, so they outlive this
        // test's `e`. TearDown has to clear both, or the next test would inherit them.
        ui_text_edit_set_width_source(width_10, nullptr);
        UIClipboard c = {clip_get, clip_set, nullptr};
        ui_set_clipboard(&c);
        g_clip.clear();
        ui_text_edit_init(&e, &arena.allocator, 0);
        // Focus goes to id 1 without a UI system; PasswordDisplayAndFocus later checks that same
        // id.
        ui_text_edit_focus(&e, 1);
    }
    void TearDown() override {
        ui_text_edit_free(&e);
        ui_text_edit_set_width_source(nullptr, nullptr);
        ui_set_clipboard(nullptr);
    }
    // Built from the stored length, so the text needs no terminating zero.
    std::string text() const { return std::string((const char*)e.text.items, e.text.length); }
    // One frame with the step's input; returns the update's changed flag.
    b32 run(const Step& s, UITextFilterFn filter = nullptr, u32 max_length = 0) {
        InputState in = {};
        if (s.typed) {
            const u32 len = (u32)strlen(s.typed);
            // Typed text arrives as code points, as a platform would deliver it: "é" is two bytes
            // here but one entry in `chars`. Text past INPUT_MAX_CHARS entries is dropped, so a
            // long script has to be split over several steps.
            for (u32 pos = 0; pos < len && in.char_count < INPUT_MAX_CHARS;) {
                u32 cp = 0;
                pos += utf8_decode_at((const u8*)s.typed, len, pos, &cp);
                in.chars[in.char_count++] = cp;
            }
        } else {
            // A press sets both flags. `down` alone would read as a key already held, though the
            // repeat logic also fires when the held key changes.
            in.keys[s.key].down = in.keys[s.key].pressed = 1;
        }
        if (s.mods & SHIFT) in.keys[INPUT_KEY_LEFT_SHIFT].down = 1;
        if (s.mods & CTRL) in.keys[INPUT_KEY_LEFT_CONTROL].down = 1;
        if (s.mods & 4) in.keys[INPUT_KEY_RIGHT_ALT].down = 1;
        // A max_length of 0 sets no limit. The result is kept before the release frame below,
        // whose own result says nothing about the step.
        const b32 changed = ui_text_edit_update(&e, nullptr, &in, filter, max_length, 1.0f / 60.0f);
        // Release everything between steps so that each press fires.
        InputState none = {};
        ui_text_edit_update(&e, nullptr, &none, filter, max_length, 1.0f / 60.0f);
        return changed;
    }
};

TEST_F(TextEdit, KeySequences) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string text;
        // An anchor of -1 means no selection. Otherwise it is the end that stays put, and it may
        // lie above the caret: Shift+Home from the end of "abc" leaves the anchor at 3 and moves
        // the caret to 0.
        i32 caret, anchor;
    } cases[] = {
        {"typing", {T("hello")}, "hello", 5, -1},
        {"insert in the middle", {T("hello"), K(INPUT_KEY_LEFT), K(INPUT_KEY_LEFT), T("X")}, "helXlo", 4, -1},
        {"shift+left at 0 then typing", {K(INPUT_KEY_LEFT, SHIFT), T("ab")}, "ab", 2, -1},
        {"shift+end at the end then typing", {T("x"), K(INPUT_KEY_END, SHIFT), T("ab")}, "xab", 3, -1},
        {"typing replaces a selection", {T("abc"), K(INPUT_KEY_LEFT, SHIFT), K(INPUT_KEY_LEFT, SHIFT), T("Z")}, "aZ",
         2, -1},
        {"right collapses to the upper end",
         {T("abcd"), K(INPUT_KEY_LEFT, SHIFT), K(INPUT_KEY_LEFT, SHIFT), K(INPUT_KEY_RIGHT)}, "abcd", 4, -1},
        {"left collapses to the lower end", {T("abcd"), K(INPUT_KEY_HOME), K(INPUT_KEY_RIGHT, SHIFT), K(INPUT_KEY_LEFT)},
         "abcd", 0, -1},
        {"shift+home selects to the start", {T("abc"), K(INPUT_KEY_HOME, SHIFT)}, "abc", 0, 3},
        {"ctrl+backspace deletes a word", {T("foo bar"), K(INPUT_KEY_BACKSPACE, CTRL)}, "foo ", 4, -1},
        {"ctrl+delete deletes a word", {T("foo bar"), K(INPUT_KEY_HOME), K(INPUT_KEY_DELETE, CTRL)}, " bar", 0, -1},
        {"ctrl+left moves by words", {T("one two"), K(INPUT_KEY_LEFT, CTRL)}, "one two", 4, -1},
        {"backspace at 0", {K(INPUT_KEY_BACKSPACE)}, "", 0, -1},
        {"ctrl+a then typing", {T("abc"), K(INPUT_KEY_A, CTRL), T("x")}, "x", 1, -1},
        {"delete removes a selection", {T("abc"), K(INPUT_KEY_LEFT, SHIFT), K(INPUT_KEY_DELETE)}, "ab", 2, -1},
    };
    for (Case& c : cases) {
        // Each case starts from an empty, focused edit and an empty clipboard, so no caret or
        // selection carries over from the case before.
        SetUp();
        for (const Step& s : c.steps) run(s);
        EXPECT_EQ(text(), c.text) << c.name;
        EXPECT_EQ(e.caret, c.caret) << c.name;
        EXPECT_EQ(e.anchor, c.anchor) << c.name;
        TearDown();
    }
}

TEST_F(TextEdit, MultiByteCharactersMoveAndDeleteWhole) {
    run(T("é日"), ui_text_filter_printable);
    EXPECT_EQ(text(), "é日");
    // "é" takes 2 bytes and "日" takes 3, so the caret stands at 5 after two characters. Backspace
    // then has to remove 3 bytes and Left has to step over 2; a stop in between would leave broken
    // UTF-8.
    EXPECT_EQ(e.caret, 5);
    EXPECT_TRUE(run(K(INPUT_KEY_BACKSPACE)));
    EXPECT_EQ(text(), "é");
    run(K(INPUT_KEY_LEFT));
    EXPECT_EQ(e.caret, 0);
    run(K(INPUT_KEY_RIGHT));
    EXPECT_EQ(e.caret, 2);
    run(K(INPUT_KEY_HOME));
    EXPECT_TRUE(run(K(INPUT_KEY_DELETE)));
    EXPECT_EQ(text(), "");
    // Without a filter only printable ASCII goes in.
    EXPECT_FALSE(run(T("é")));
    EXPECT_EQ(text(), "");
}

TEST_F(TextEdit, ChangedOnlyWhenTheTextChanged) {
    EXPECT_TRUE(run(T("abcd")));
    EXPECT_FALSE(run(T("e"), nullptr, 4));  // refused by max_length
    EXPECT_EQ(text(), "abcd");
    EXPECT_FALSE(run(K(INPUT_KEY_LEFT)));
    // A control character is refused by the default filter, so the frame reports no change
    // although input arrived.
    EXPECT_FALSE(run(T("\x01")));
    // The Left above put the caret at 3, before the "d". Without End, Delete would remove that
    // letter and report a change.
    run(K(INPUT_KEY_END));
    EXPECT_FALSE(run(K(INPUT_KEY_DELETE)));  // nothing after the caret
}

TEST_F(TextEdit, ClipboardFiltersEveryPaste) {
    g_clip = "a\nb";
    EXPECT_TRUE(run(K(INPUT_KEY_V, CTRL)));
    // The newline is skipped and the paste goes on after it, rather than ending there.
    EXPECT_EQ(text(), "ab");
    // max_length 5: three letters into four bytes insert only the first.
    ui_text_edit_set_text(&e, (const u8*)"abcd", 4);
    g_clip = "xyz";
    // Replacing the text put the caret at its end, so the one letter that fits is appended.
    run(K(INPUT_KEY_V, CTRL), nullptr, 5);
    EXPECT_EQ(text(), "abcdx");
    // An empty clipboard leaves text and selection alone.
    g_clip.clear();
    // Selects the "x". The empty paste must not delete it, and the cut further down takes this
    // same selection.
    run(K(INPUT_KEY_LEFT, SHIFT));
    EXPECT_FALSE(run(K(INPUT_KEY_V, CTRL)));
    EXPECT_EQ(text(), "abcdx");
    EXPECT_TRUE(ui_text_edit_has_selection(&e));
    // Cut puts the selection on the clipboard.
    EXPECT_TRUE(run(K(INPUT_KEY_X, CTRL)));
    EXPECT_EQ(g_clip, "x");
    EXPECT_EQ(text(), "abcd");
    // A paste through a filter that admits UTF-8 keeps whole characters.
    g_clip = "\xC3\xA9\n\xE6\x97\xA5";
    EXPECT_TRUE(run(K(INPUT_KEY_V, CTRL), ui_text_filter_printable));
    EXPECT_EQ(text(), "abcdé日");
}

TEST_F(TextEdit, CapacityBoundsTheText) {
    // With the maximum equal to the current capacity the buffer cannot grow, so the limit is
    // reached with little text.
    e.text.max_capacity = e.text.capacity;  // 64 bytes
    std::string big(70, 'q');
    ui_text_edit_set_text(&e, (const u8*)big.data(), (u32)big.size());
    EXPECT_EQ(e.text.length, 64u);
    // The limit argument is 0 here, so the refusal comes from the full buffer and not from
    // max_length.
    EXPECT_FALSE(ui_text_edit_insert_codepoint(&e, 'z', 0));
    EXPECT_EQ(e.text.length, 64u);
    // A cut never splits a character.
    std::string wide;
    for (int i = 0; i < 30; ++i) wide += "日";
    ui_text_edit_set_text(&e, (const u8*)wide.data(), (u32)wide.size());
    // Each character takes 3 bytes: 21 of them fill 63, and a 22nd would need 66. The last byte
    // stays unused.
    EXPECT_EQ(e.text.length, 63u);
}

TEST_F(TextEdit, DeletionsKeepTheAnchorInTheText) {
    run(T("abc"));
    // Set by hand to reach a state where the anchor equals the caret. Backspace shortens the text
    // to 2 bytes, and an anchor left at 3 would point past the end and later look like a
    // selection.
    e.anchor = 3;
    e.caret = 3;  // an anchor on the caret: no selection
    run(K(INPUT_KEY_BACKSPACE));
    EXPECT_EQ(text(), "ab");
    EXPECT_LE(e.anchor, (i32)e.text.length);
    EXPECT_FALSE(ui_text_edit_has_selection(&e));
}

TEST_F(TextEdit, HeldKeyRepeatsAfterTheDelay) {
    InputState in = {};
    in.keys[INPUT_KEY_LEFT].down = in.keys[INPUT_KEY_LEFT].pressed = 1;
    // The result packs two values: the key in the low 32 bits, and in bit 32 whether it fires this
    // frame. The first press fires at once.
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.1f), (u64)INPUT_KEY_LEFT | (1ull << 32));
    // From here the key is held but not newly pressed, so further firing depends on the time it
    // has been held.
    in.keys[INPUT_KEY_LEFT].pressed = 0;
    // 0.125 is exact in binary, so the sums carry no rounding error. The delay has not passed at
    // 0.375 s and has passed at 0.5 s.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.125f) >> 32, 0u) << i;  // 0.375 s
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.125f) >> 32, 1u);  // 0.5 s: repeating
    // A frame time of 0 adds nothing, so these calls spend the time already stored. It covers two
    // more steps, and the third call finds too little left.
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.0f) >> 32, 1u);    // 0.092 s left over, one step a frame
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.0f) >> 32, 1u);
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.0f) >> 32, 0u);
    // Another key takes over at once.
    in.keys[INPUT_KEY_LEFT].down = 0;
    in.keys[INPUT_KEY_END].down = 1;
    // The new key fires although its `pressed` flag is not set; differing from the held key is
    // enough.
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &in, 0.0f), (u64)INPUT_KEY_END | (1ull << 32));
    InputState none = {};
    // No key held gives all ones in the low half, which is -1 as a 32-bit number, and a clear fire
    // bit.
    EXPECT_EQ(ui_text_edit_key_repeat(&e, &none, 0.1f), 0xFFFFFFFFull);
    EXPECT_EQ(e.held_key, -1);
}

TEST_F(TextEdit, CaretBlinks) {
    const f32 dts[] = {0.3f, 0.15f, 0.25f, 0.25f};
    const f32 alpha[] = {1.0f, 0.5f, 0.0f, 0.5f};
    // The edit adds up the frame times, so the alphas belong to 0.3, 0.45, 0.7 and 0.95 s: full,
    // half faded, gone, half back. The sums are inexact in floating point, hence the tolerance.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(ui_text_edit_caret_alpha(&e, dts[i]), alpha[i], 1e-4f) << i;
    run(T("a"));  // a caret move restarts at full opacity
    EXPECT_EQ(ui_text_edit_caret_alpha(&e, 0.1f), 1.0f);
    // 0.6 s after the restart, counting the 0.1 s of the call above.
    EXPECT_EQ(ui_text_edit_caret_alpha(&e, 0.5f), 0.0f);
}

TEST_F(TextEdit, LayoutLinesAndCaret) {
    ui_text_edit_layout(&e, nullptr, 0, 16, 0, 0);
    // Empty text still has one line, which gives the caret a place to stand.
    ASSERT_EQ(e.lines.length, 1u);
    // Starting values the call cannot produce for empty text, so the checks show that both outputs
    // were written.
    u32 line = 9;
    f32 x = -1;
    ui_text_edit_caret_pos(&e, nullptr, 0, 16, 0, &line, &x);
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(x, 0.0f);

    ui_text_edit_set_text(&e, (const u8*)"ab\n", 3);
    ui_text_edit_layout(&e, nullptr, 0, 16, 0, 1);
    // A newline at the end opens an empty second line. It starts at 3, the text length, so a caret
    // after the newline is drawn below.
    ASSERT_EQ(e.lines.length, 2u);
    EXPECT_EQ(e.lines.items[1].start, 3u);

    ui_text_edit_set_text(&e, (const u8*)"abcd", 4);
    // The wrap width of 5 is less than one 10-pixel character. A line still takes at least one
    // character, otherwise the layout would never advance.
    ui_text_edit_layout(&e, nullptr, 0, 16, 5, 1);  // narrower than one byte
    ASSERT_EQ(e.lines.length, 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(e.lines.items[i].end - e.lines.items[i].start, 1u);

    e.box_width = 100;
    // Half of the free space goes to the left: (100 - 40) * 0.5 = 30. The caret before the third
    // character is then at 30 + 20 = 50.
    e.align = 0.5f;
    ui_text_edit_layout(&e, nullptr, 0, 16, 0, 0);
    EXPECT_EQ(ui_text_line_x(&e.lines.items[0]), 30.0f);
    ui_text_edit_caret_pos(&e, nullptr, 0, 16, 2, &line, &x);
    EXPECT_EQ(x, 50.0f);
}

TEST_F(TextEdit, HitTesting) {
    ui_text_edit_set_text(&e, (const u8*)"ab\ncd", 5);
    ui_text_edit_layout(&e, nullptr, 0, 16, 0, 1);
    // The caret positions on this line are 0, 10 and 20, so 15 lies exactly between offsets 1 and
    // 2.
    EXPECT_EQ(ui_text_edit_hit_test(&e, nullptr, 0, 16, 15, 0, 20), 2);   // halfway goes to the later one
    EXPECT_EQ(ui_text_edit_hit_test(&e, nullptr, 0, 16, 14, 0, 20), 1);
    // With 20-pixel lines, y 25 is on the second line. Its first offset is 3, past the newline,
    // and an x left of the text gives the line's start.
    EXPECT_EQ(ui_text_edit_hit_test(&e, nullptr, 0, 16, -3, 25, 20), 3);  // second line start
    EXPECT_EQ(ui_text_edit_hit_test(&e, nullptr, 0, 16, 99, 99, 20), 5);  // clamped to the last line
    ui_text_edit_set_text(&e, (const u8*)"日本", 6);
    // 6 is past the middle of the first character, so the answer is the offset after its 3 bytes.
    // Offsets 1 and 2 are never returned.
    EXPECT_EQ(ui_text_edit_hit_test_line(&e, nullptr, 6, 0, 16), 3);  // never inside a character
    EXPECT_EQ(ui_text_edit_hit_test_line(&e, nullptr, 25, 0, 16), 6);
    EXPECT_EQ(ui_text_edit_hit_test_line(&e, nullptr, 0, 0, 16), 0);
}

TEST_F(TextEdit, WordsLinesAndScroll) {
    ui_text_edit_set_text(&e, (const u8*)"ab cd\nef", 8);
    EXPECT_EQ(ui_text_edit_word_left(&e, 5), 3);
    // From the end of "ab" the move skips the space and runs to the end of "cd".
    EXPECT_EQ(ui_text_edit_word_right(&e, 2), 5);
    EXPECT_EQ(ui_text_edit_snap_to_word(&e, 4), 3);  // tie goes left
    EXPECT_EQ(ui_text_edit_snap_to_word(&e, 2), 2);
    i32 s = 0, en = 0;
    ui_text_edit_line_range(&e, 7, 1, &s, &en);
    EXPECT_EQ(s, 6);
    EXPECT_EQ(en, 8);
    // With multi-line off, the newline does not split the text and the range covers all of it.
    ui_text_edit_line_range(&e, 7, 0, &s, &en);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(en, 8);
    e.caret = 8;
    // The caret is at 8 * 10 = 80 and the view is 50 wide, so scrolling by 30 brings it just to
    // the right edge. Moving to offset 0 scrolls back by the same rule at the left edge.
    ui_text_edit_scroll_to_caret(&e, nullptr, 0, 16, 50);
    EXPECT_EQ(e.scroll_x, 30.0f);
    e.caret = 0;
    ui_text_edit_scroll_to_caret(&e, nullptr, 0, 16, 50);
    EXPECT_EQ(e.scroll_x, 0.0f);
}

TEST_F(TextEdit, PasswordDisplayAndFocus) {
    e.password = 1;
    ui_text_edit_set_text(&e, (const u8*)"secret", 6);
    EXPECT_EQ(std::string((const char*)ui_text_edit_display_text(&e), 6), "******");
    ui_text_edit_set_text(&e, (const u8*)"ab", 2);
    ui_text_edit_display_text(&e);
    // The mask was 6 long a moment ago and has to shrink with the text.
    EXPECT_EQ(e.masked.length, 2u);

    TestLaneScope l;
    UIInitDesc d = {};
    d.font_cache_dir = "";
    UISystem* ui = ui_create(&d, nullptr);
    UITextEdit other;
    ui_text_edit_init(&other, &arena.allocator, 0);
    ui_text_edit_focus_in(&e, ui, 1);
    EXPECT_EQ(ui->focused_text_edit, &e);
    // No UI system is passed here, so this focus is a claim that the next update with one carries
    // out. Until then `e` stays registered.
    ui_text_edit_focus(&other, 2);
    InputState none = {};
    ui_text_edit_update(&other, ui, &none, nullptr, 0, 0.016f);  // the claim registers `other`
    EXPECT_EQ(ui->focused_text_edit, &other);
    EXPECT_EQ(ui->focused_text_id, 2u);
    // Nobody tells `e` that it was replaced. It finds out in its own update, on seeing another
    // edit registered, and its caret stays where it was.
    ui_text_edit_update(&e, ui, &none, nullptr, 0, 0.016f);  // and `e` loses focus
    EXPECT_FALSE(ui_text_edit_is_focused(&e, 1));
    EXPECT_EQ(e.caret, 2);
    ui_text_edit_free(&other);
    // Leaves no current layout context behind; the first check in the Geometry test expects none.
    Lyt_SetCurrentContext(nullptr);
}

}  // namespace

#include "qv/src/engine/ui/ui_text_input_client.h"

namespace {

// Drives the edit through the callbacks a platform's text input would use. Their positions count
// UTF-16 units while the edit stores UTF-8 bytes, so each call has to convert on the way in and
// out.
struct TextClient : TextEdit {
    UITextInputClient c = {};
    UISystem* ui = nullptr;
    void SetUp() override {
        TextEdit::SetUp();
        ui_text_input_client_init(&c, &e);
    }
    void TearDown() override {
        if (ui) Lyt_SetCurrentContext(nullptr);
        TextEdit::TearDown();
    }
    void with_ui() {
        UIInitDesc d = {};
        d.font_cache_dir = "";
        ui = ui_create(&d, nullptr);
        // The text's origin is (100, 50) and a line is 20 pixels high; the rectangles in the
        // Geometry test are offset by this.
        ui_text_edit_set_layout(&e, ui, 0, 16, 100, 50, 20);
    }
};

TEST_F(TextClient, Utf16PositionsOverUtf8) {
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one. The text is 1 + 4 + 1 bytes but 1 + 2 + 1 UTF-16 units.
    ui_text_edit_set_text(&e, (const u8*)"a\xF0\x9F\x98\x80" "b", 6);  // a U+1F600 b
    EXPECT_EQ(c.length(&e), 4u);
    c.set_selected_range(&e, 2, 2);  // between the two units: before the character
    EXPECT_EQ(e.caret, 1);
    EXPECT_EQ(e.anchor, -1);
    // The first position becomes the anchor and the second the caret, so a backward selection
    // keeps its direction: unit 3 is byte 5. Reading the range back gives it in ascending order.
    c.set_selected_range(&e, 3, 1);
    EXPECT_EQ(e.caret, 1);
    EXPECT_EQ(e.anchor, 5);
    u32 a = 0, b = 0;
    c.selected_range(&e, &a, &b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 3u);
    u16 out[8] = {};
    // The ends may come in reverse order. Units 1 to 4 are the two surrogates and the "b".
    EXPECT_EQ(c.text_in_range(&e, 4, 1, out, 8), 3u);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[2], u16('b'));
    const u16 xy[2] = {'x', 'y'};
    // Units 1 to 3 cover the 4-byte character. The caret ends after the inserted text, at byte 1 +
    // 2.
    c.replace_range(&e, 1, 3, xy, 2);
    EXPECT_EQ(text(), "axyb");
    EXPECT_EQ(e.caret, 3);
}

// A limit below the buffer the edit already has holds on every path in, cut at a whole character.
TEST_F(TextClient, ALimitBelowTheBufferHoldsOnEveryPath) {
    // Makes sure that the limit set next really is below the buffer already allocated, so a check
    // of the capacity alone would let too much in.
    ASSERT_GT(e.text.capacity, 3u);
    e.text.max_capacity = 3;
    // 1 + 1 + 3 bytes: the euro sign would end at byte 5, so the cut falls after "ab" and one byte
    // stays free.
    const u16 ab_euro[3] = {'a', 'b', 0x20AC};
    // Two characters of 3 bytes each, so the first fills the limit exactly.
    const u16 ka[2] = {0x304B, 0x3042};
    struct Case {
        const char* what;
        std::function<void()> edit;
        std::string want;
    } cases[] = {
        {"typing", [&] { run(T("abcdef")); }, "abc"},
        {"set_text", [&] { ui_text_edit_set_text(&e, (const u8*)"abcdef", 6); }, "abc"},
        {"set_text, a character on the limit", [&] { ui_text_edit_set_text(&e, (const u8*)"a\xC3\xA9\xE2\x82\xAC", 6); },
         "a\xC3\xA9"},
        {"set_text, a character across the limit",
         [&] { ui_text_edit_set_text(&e, (const u8*)"\xC3\xA9\xE2\x82\xAC", 5); }, "\xC3\xA9"},
        {"paste",
         [&] {
             g_clip = "xyz123";
             run(K(INPUT_KEY_V, CTRL));
         },
         "xyz"},
        {"replacing through the text client", [&] { c.replace_range(&e, 0, 0, ab_euro, 3); }, "ab"},
        {"marked text from the platform", [&] { c.set_marked_text(&e, ka, 2, 2, 2); }, "\xE3\x81\x8B"},
    };
    for (const Case& k : cases) {
        // Emptying the text first gives each case the full 3 bytes.
        ui_text_edit_set_text(&e, nullptr, 0);
        k.edit();
        EXPECT_EQ(text(), k.want) << k.what;
        // The caret must follow what was kept, not what was asked for: the marked text requests a
        // caret after two characters and just one goes in.
        EXPECT_LE(e.caret, (i32)e.text.length) << k.what;
    }
    // Typing at the limit is refused and the text stays.
    ui_text_edit_set_text(&e, (const u8*)"abc", 3);
    EXPECT_FALSE(ui_text_edit_insert_codepoint(&e, 'z', 0));
    EXPECT_EQ(text(), "abc");
}

TEST_F(TextClient, MarkedText) {
    ui_text_edit_set_text(&e, (const u8*)"ab", 2);
    const u16 ka[2] = {0x304B, 0x3042};
    // The last two numbers select within the marked text, in UTF-16 units. 2 is its end, so the
    // caret lands at byte 2 + 3 + 3 = 8, while the marked range reads 2 to 4 in units.
    c.set_marked_text(&e, ka, 2, 2, 2);
    EXPECT_EQ(text(), "ab\xE3\x81\x8B\xE3\x81\x82");
    u32 a = 0, b = 0;
    ASSERT_TRUE(c.marked_range(&e, &a, &b));
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 4u);
    EXPECT_EQ(e.caret, 8);
    c.set_marked_text(&e, nullptr, 0, 0, 0);  // removes the marked text and the mark
    EXPECT_EQ(text(), "ab");
    EXPECT_FALSE(c.marked_range(&e, &a, &b));
}

TEST_F(TextClient, Geometry) {
    // A width of 0 is how the client answers when it cannot measure.
    EXPECT_EQ(c.caret_rect(&e, 0).w, 0.0f);  // no layout context
    with_ui();
    ui_text_edit_set_text(&e, (const u8*)"ab\ncd\nef", 8);
    ui_text_edit_layout(&e, ui, 0, 16, 0, 1);
    // Index 4 is after the "c", one character into the second line: x = 100 + 10, y = 50 + 20.
    const UITextRect r = c.caret_rect(&e, 4);
    EXPECT_EQ(r.x, 110.0f);
    EXPECT_EQ(r.y, 70.0f);
    EXPECT_EQ(r.w, 2.0f);
    EXPECT_EQ(r.h, 20.0f);
    UITextRect rects[4];
    // One rectangle per line touched: "b", "cd" and "e". The newlines add no width, so the first
    // is 10 wide and not 20.
    EXPECT_EQ(c.selection_rects(&e, 1, 7, rects, 4), 3u);
    EXPECT_EQ(rects[0].x, 110.0f);
    EXPECT_EQ(rects[0].w, 10.0f);
    EXPECT_EQ(rects[1].w, 20.0f);
    EXPECT_EQ(rects[2].w, 10.0f);
    EXPECT_EQ(c.first_rect_for_range(&e, 1, 7).x, rects[0].x);
    // Relative to the origin the point is (16, 25): second line, nearer to column 2 than to column
    // 1, so 3 + 2 = 5.
    EXPECT_EQ(c.index_at_point(&e, 116, 75), 5u);
}

}  // namespace

namespace {

f32 width_30(void*, UISystem*, u64, const u8* bytes, u32 n, f32) { return 30.0f * (f32)utf8_count_codepoints(bytes, n); }

// Gestures over single-line text with 30-pixel characters (wider than the handles' reach) and
// 20-pixel lines.
struct Gestures : TextEdit {
    void SetUp() override {
        TextEdit::SetUp();
        // Has to come after the base SetUp, which installs the 10-pixel source.
        ui_text_edit_set_width_source(width_30, nullptr);
    }
    void set(const char* t) {
        ui_text_edit_set_text(&e, (const u8*)t, (u32)strlen(t));
        // The lines must be rebuilt with the text, because the pointer steps that follow work on
        // the laid-out lines.
        ui_text_edit_layout(&e, nullptr, 0, 16, 0, 0);
    }
    // One frame of pointer input. The default y of 10 is inside the first line, and `dt` feeds the
    // timers for repeated and long presses.
    void step(f32 x, b32 pressed, b32 down, b32 released, b32 touch = 0, f32 dt = 0.05f, b32 extend = 0,
              b32 focused_now = 0, f32 y = 10) {
        UITextEditPointer p = {};
        p.x = x;
        p.y = y;
        p.touch = touch;
        p.pressed = pressed;
        p.down = down;
        p.released = released;
        p.dt = dt;
        p.extend = extend;
        p.focused_now = focused_now;
        ui_text_edit_pointer(&e, nullptr, 0, 16, 20, 0, &p);
    }
    void click(f32 x, b32 touch = 0) {
        step(x, 1, 1, 0, touch);
        step(x, 0, 0, 1, touch);
    }
};

TEST_F(Gestures, MultiplePressesSelectWordsAndLines) {
    set("ab cd");
    // 65 is nearest to the boundary at 60, offset 2. From there the word moves reach 0 on the left
    // and 5 on the right, so the double press takes both words.
    click(65);
    click(65);
    EXPECT_EQ(e.anchor, 0);
    EXPECT_EQ(e.caret, 5);
    EXPECT_TRUE(e.menu);  // a selection from a double press opens the menu
    click(65);
    EXPECT_EQ(e.anchor, 0);
    EXPECT_EQ(e.caret, 5);
    // Puts the last press far enough in the past that the next one counts as a first press; the
    // tests below do the same.
    e.tap_timer = 1;  // a later press starts over
    click(125);
    EXPECT_EQ(e.caret, 4);
    EXPECT_EQ(e.anchor, -1);
    EXPECT_FALSE(e.menu);
}

TEST_F(Gestures, MouseDragAndShiftExtend) {
    set("hello world");
    step(35, 1, 1, 0);
    // 35 is nearest to offset 1 and 150 is exactly offset 5. The anchor stays where the button
    // went down.
    step(150, 0, 1, 0);
    step(150, 0, 0, 1);
    EXPECT_EQ(e.anchor, 1);
    EXPECT_EQ(e.caret, 5);
    EXPECT_FALSE(e.menu);  // a plain drag opens no menu
    e.tap_timer = 1;
    step(240, 1, 1, 0, 0, 0.05f, 1);  // Shift keeps the anchor
    EXPECT_EQ(e.anchor, 1);
    EXPECT_EQ(e.caret, 8);
}

TEST_F(Gestures, TouchTaps) {
    set("hello world");
    // 96 is nearest to offset 3, which is 2 away from the word's end and 3 away from its start.
    click(96, 1);  // inside "hello": the nearer word edge
    EXPECT_EQ(e.caret, 5);
    EXPECT_EQ(e.anchor, -1);
    set("abcd");
    e.tap_timer = 1;
    click(60, 1);  // a tie goes to the start
    EXPECT_EQ(e.caret, 0);
    // A tap inside the selection toggles the menu only.
    e.anchor = 0;
    e.caret = 4;
    e.tap_timer = 1;
    click(60, 1);
    EXPECT_TRUE(e.menu);
    EXPECT_EQ(e.caret, 4);
    // A press that moves away does not place the caret.
    e.anchor = -1;
    e.caret = 4;
    e.tap_timer = 1;
    step(30, 1, 1, 0, 1);
    // A touch places the caret on release, and 60 pixels of travel before that make it a drag
    // instead of a tap.
    step(90, 0, 1, 0, 1);
    step(90, 0, 0, 1, 1);
    EXPECT_EQ(e.caret, 4);
}

TEST_F(Gestures, LongPress) {
    set("hello world");
    step(240, 1, 1, 0, 1, 0.05f, 0, 1);  // the press that focused the field
    // 0.6 s without movement turns the press into a long press. In a field it has just focused it
    // selects the word under it, "world", from 6 to 11.
    step(240, 0, 1, 0, 1, 0.6f);
    EXPECT_TRUE(e.long_press);
    EXPECT_EQ(e.anchor, 6);
    EXPECT_EQ(e.caret, 11);
    step(240, 0, 0, 1, 1);
    EXPECT_TRUE(e.menu);
    e.tap_timer = 1;
    step(90, 1, 1, 0, 1);  // already focused: the caret follows with the magnifier
    step(90, 0, 1, 0, 1, 0.6f);
    EXPECT_EQ(e.anchor, -1);
    EXPECT_EQ(e.caret, 3);
    EXPECT_TRUE(e.loupe);
    EXPECT_EQ(e.loupe_x, 90.0f);
}

TEST_F(Gestures, Handles) {
    set("abcdef");
    e.anchor = 2;
    e.caret = 3;
    // The handles are at 60 and 90. Taking the start handle swaps the ends: the anchor moves to 3,
    // so the caret is the end being dragged.
    step(75, 1, 1, 0);  // both handles within reach, equally near: the start handle
    EXPECT_EQ(e.drag_mode, (i32)UI_TEXT_DRAG_START_HANDLE);
    EXPECT_EQ(e.anchor, 3);
    // The press was 15 pixels right of the handle and the drag keeps that distance, so 105 stands
    // for 90, offset 3. That would empty the selection, so the move is ignored.
    step(105, 0, 1, 0);  // onto the other end: the caret stays
    EXPECT_EQ(e.caret, 2);
    // 15 less the same 15 pixels is offset 0.
    step(15, 0, 1, 0);
    EXPECT_EQ(e.caret, 0);
    EXPECT_TRUE(e.loupe);
    step(15, 0, 0, 1);
    EXPECT_TRUE(e.menu);
}

}  // namespace
