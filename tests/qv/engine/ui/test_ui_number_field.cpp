// The number field: filter, format, commit with clamping, value helpers and the widget's editing.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_number_field.h"
#include "tests/qv/engine/ui/ui_test_system.h"

namespace {

// Makes a field that looks as if t had been typed. The copy takes strlen(t) bytes and no
// terminator, so length marks the end of the text; t must fit in s.text.
UINumberField with_text(const char* t) {
    UINumberField s;
    ui_number_field_init(&s);
    s.length = (u32)strlen(t);
    memcpy(s.text, t, s.length);
    return s;
}

// Every row wants a non-zero result in zeroed storage, so commit must report a change. Characters
// the kind refuses are skipped rather than ending the number: "-5" as U8 gives 5 and "1a2" gives
// 12.
TEST(UINumberField, CommitClampsAndSaturates) {
    struct Case {
        const char* text;
        u32 kind;
        i64 want;  // read back as i64 (u64 maxima compared separately)
    } cases[] = {
        {"-5", UI_NUMBER_U8, 5},
        {"300", UI_NUMBER_U8, 255},
        {"1a2", UI_NUMBER_I32, 12},
        {"-200", UI_NUMBER_I8, -128},
        {"70000", UI_NUMBER_I16, 32767},
        {"9999999999999999999999999", UI_NUMBER_I64, INT64_MAX},
        {"-9999999999999999999999999", UI_NUMBER_I64, INT64_MIN},
        {"-9223372036854775808", UI_NUMBER_I64, INT64_MIN},
        {"99999999999999999999999", UI_NUMBER_U32, 0xFFFFFFFFll},
        {"99999999999999999999999", UI_NUMBER_I32, INT32_MAX},
    };
    for (const Case& c : cases) {
        UINumberField s = with_text(c.text);
        u8 storage[8] = {};
        EXPECT_TRUE(ui_number_field_commit(&s, storage, c.kind)) << c.text;
        i64 got = 0;
        // The value is read back at the width that was written. Reading the one byte of an i8 -128
        // as an i64 would give 128, since the bytes above it stay zero.
        switch (c.kind) {
            case UI_NUMBER_U8: got = *(u8*)storage; break;
            case UI_NUMBER_U32: got = *(u32*)storage; break;
            case UI_NUMBER_I8: got = *(i8*)storage; break;
            case UI_NUMBER_I16: got = *(i16*)storage; break;
            case UI_NUMBER_I32: got = *(i32*)storage; break;
            default: got = *(i64*)storage; break;
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
    UINumberField s = with_text("123456789012345678901234567890");
    u64 big = 0;
    ui_number_field_commit(&s, &big, UI_NUMBER_U64);
    EXPECT_EQ(big, ~0ull);
    // Unchanged values report no change; floats compare NaN as equal.
    s = with_text("7");
    // Commit compares the parsed number with the stored one, so 7 over 7 returns false.
    i32 seven = 7;
    EXPECT_FALSE(ui_number_field_commit(&s, &seven, UI_NUMBER_I32));
    s = with_text("2.25");
    f32 f = 0;
    EXPECT_TRUE(ui_number_field_commit(&s, &f, UI_NUMBER_F32));
    EXPECT_EQ(f, 2.25f);
    // The same text again finds 2.25 already stored. 2.25 is exact in binary, so the plain
    // equality above holds.
    EXPECT_FALSE(ui_number_field_commit(&s, &f, UI_NUMBER_F32));
    EXPECT_FALSE(ui_number_field_commit(&s, &f, 12));
}

// Format returns the length it wrote, 4 for "-128". An f32 gets three decimals, an f64 six.
TEST(UINumberField, FormatAndFilter) {
    UINumberField s;
    ui_number_field_init(&s);
    const f32 f = 1.5f;
    ui_number_field_format(&s, &f, UI_NUMBER_F32);
    EXPECT_STREQ(s.text, "1.500");
    const f64 d = 1.5;
    ui_number_field_format(&s, &d, UI_NUMBER_F64);
    EXPECT_STREQ(s.text, "1.500000");
    // INT64_MIN has no positive counterpart in i64, so a formatter that simply negated the value
    // would overflow here.
    const i64 lowest = INT64_MIN;
    ui_number_field_format(&s, &lowest, UI_NUMBER_I64);
    EXPECT_STREQ(s.text, "-9223372036854775808");
    const i8 m = -128;
    EXPECT_EQ(ui_number_field_format(&s, &m, UI_NUMBER_I8), 4u);
    EXPECT_STREQ(s.text, "-128");
    // With 10 as the kind nothing is formatted and the length is 0.
    EXPECT_EQ(ui_number_field_format(&s, &m, 10), 0u);

    s = with_text("12");
    // The last argument is the position the character would be inserted at. A minus is taken at 0
    // for a signed kind, but not at 1 and not for an unsigned kind.
    EXPECT_TRUE(ui_number_field_accepts('-', UI_NUMBER_I32, &s, 0));
    EXPECT_FALSE(ui_number_field_accepts('-', UI_NUMBER_I32, &s, 1));
    EXPECT_FALSE(ui_number_field_accepts('-', UI_NUMBER_U32, &s, 0));
    EXPECT_FALSE(ui_number_field_accepts('.', UI_NUMBER_I32, &s, 2));
    EXPECT_TRUE(ui_number_field_accepts('.', UI_NUMBER_F32, &s, 2));
    s = with_text("-1.5");
    // "-1.5" already holds a minus and a point, so a second of either is refused even at a
    // position that would otherwise suit.
    EXPECT_FALSE(ui_number_field_accepts('-', UI_NUMBER_F64, &s, 0));
    EXPECT_FALSE(ui_number_field_accepts('.', UI_NUMBER_F64, &s, 4));
    EXPECT_FALSE(ui_number_field_accepts('x', UI_NUMBER_F64, &s, 4));
}

// The step of a float follows its magnitude, 0.01 at 0.5 and 5 at 500, while an i32 steps by 1
// even at 500.
TEST(UINumberField, ValueHelpers) {
    const f64 xs[] = {0.005, 0.5, 5, 50, 500};
    const f64 steps[] = {0.001, 0.01, 0.1, 1, 5};
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(ui_number_step(UI_NUMBER_F32, xs[i]), steps[i]);
    EXPECT_EQ(ui_number_step(UI_NUMBER_I32, 500), 1.0);
    u8 b = 0;
    ui_number_value_set(&b, UI_NUMBER_U8, 300);
    EXPECT_EQ(b, 255);
    i64 q = 0;
    ui_number_value_set(&q, UI_NUMBER_I64, 1e30);
    EXPECT_EQ(q, INT64_MIN);
    u64 u = 5;
    ui_number_value_set(&u, UI_NUMBER_U64, -3);
    EXPECT_EQ(u, 0u);
    i16 h = 0;
    // Conversion drops the fraction towards zero: -2.9 becomes -2, where rounding would give -3.
    ui_number_value_set(&h, UI_NUMBER_I16, -2.9);
    EXPECT_EQ(h, -2);
    EXPECT_EQ(ui_number_value_get(&h, UI_NUMBER_I16), -2.0);
    EXPECT_EQ(ui_number_value_get(&h, 42), 0.0);
}

// The field keeps its text, caret and editing state between frames, so each test is a sequence of
// frame() calls. The pointer starts at (50, 10), over the field.
struct NumberWidget : UITestSystem {
    UINumberField field = {};
    i32 value = 42;
    void SetUp() override {
        UITestSystem::SetUp();
        in.pointer_x = 50;
        in.pointer_y = 10;
    }
    // Returns the widget's result, true when a commit changed value. The input is then wiped
    // except for the pointer, so presses and characters last one frame while the hover stays.
    b32 frame() {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        const b32 r = ui_number_field(&field, 3, &value, UI_NUMBER_I32, &in, 0, 0, 5);
        ui_finish_layout(ui);
        const f32 px = in.pointer_x, py = in.pointer_y;
        in = InputState{};
        in.pointer_x = px;
        in.pointer_y = py;
        return r;
    }
    void press(u32 key) { in.keys[key].down = in.keys[key].pressed = 1; }
    // Rebuilds the widget's id from the name, index 3 and the index seed. The 3 must match the
    // index frame() passes, or nothing is found.
    bool has_element(const char* name) {
        const Lyt_ElementId id = Lyt__HashString(Lyt_String{true, (i32)strlen(name), name}, 3, UI_ID_INDEX_SEED);
        return Lyt_GetElementData(id).found;
    }
};

TEST_F(NumberWidget, ClickSelectsAllTypingReplacesEnterCommits) {
    // This frame lays the field out and fills its text from value, so the click in the next one
    // has something to hit.
    frame();
    EXPECT_STREQ(field.text, "42");
    press(INPUT_KEY_MOUSE_LEFT);
    frame();
    ASSERT_TRUE(field.editing);
    // Anchor 0 and caret 2 enclose both characters of "42".
    EXPECT_EQ(field.anchor, 0u);
    EXPECT_EQ(field.caret, 2u);
    EXPECT_TRUE(has_element("UINumberFieldSelection"));
    EXPECT_TRUE(has_element("UINumberFieldCursor"));
    in.chars[0] = '7';
    in.chars[1] = '-';  // not at the start: refused
    in.chars[2] = '0';
    in.char_count = 3;
    // '7' replaces the selection and leaves the caret at 1, where '-' is refused, then '0' follows
    // it: "70".
    frame();
    EXPECT_STREQ(field.text, "70");
    press(INPUT_KEY_ENTER);
    EXPECT_TRUE(frame());
    EXPECT_EQ(value, 70);
    EXPECT_FALSE(field.editing);
}

TEST_F(NumberWidget, EscapeDiscardsAndAClickElsewhereCommits) {
    frame();
    press(INPUT_KEY_MOUSE_LEFT);
    frame();
    in.chars[0] = '9';
    in.char_count = 1;
    frame();
    press(INPUT_KEY_ESCAPE);
    // Escape puts the text back from value, so the typed 9 is lost and no change is reported.
    EXPECT_FALSE(frame());
    EXPECT_STREQ(field.text, "42");
    EXPECT_EQ(value, 42);
    press(INPUT_KEY_MOUSE_LEFT);
    frame();
    press(INPUT_KEY_ENTER);
    EXPECT_FALSE(frame());  // unchanged text
    press(INPUT_KEY_MOUSE_LEFT);
    frame();
    in.chars[0] = '5';
    in.char_count = 1;
    frame();
    in.pointer_y = 150;  // off the field
    press(INPUT_KEY_MOUSE_LEFT);
    EXPECT_TRUE(frame());
    EXPECT_EQ(value, 5);
}

}  // namespace
