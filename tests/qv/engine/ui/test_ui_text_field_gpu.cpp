// The text field on lavapipe: a focused field draws its caret in the caret's column.
#include <gtest/gtest.h>

#include <utility>

#include "qv/src/engine/ui/ui_text_field.h"
#include "tests/qv/engine/ui/ui_gpu_fixture.h"
#include "tests/support/test_arena.h"

using namespace ui_gpu_test;

namespace {

class UITextFieldGpu : public UISystemGpu {};

TEST_F(UITextFieldGpu, AFocusedFieldDrawsTheCaretColourInTheCaretsColumn) {
    ui_set_text_input(nullptr);
    ui_text_input_end();
    UISystem* ui = make();
    TestArena arena;
    UITextEdit edit = {};
    ui_text_edit_init(&edit, &arena.allocator, 0);
    WuiTextFieldDesc desc = {};
    desc.autofocus = 1;
    desc.caret_color[1] = 255;
    desc.caret_color[3] = 255;  // opaque green
    auto declare = [&] {
        element(box(0, 0, N, N), [&] { wui_text_field(ui, nullptr, 0, &edit, 5, &desc); });
    };
    frame(ui, declare);  // the first frame lays the row out
    frame(ui, declare);
    ASSERT_TRUE(ui_text_edit_is_focused(&edit, 5));
    // Empty text: the caret is 2 pixels wide at the row's left edge (1-pixel border, 12 padding),
    // one line high around the field's middle row.
    const u32 mid = 22;
    EXPECT_TRUE(is(at(13, mid), 0, 255, 0)) << show(at(13, mid));
    EXPECT_TRUE(is(at(14, mid), 0, 255, 0)) << show(at(14, mid));
    // Beside it, and above and below the line, the field's background (the default, dark grey).
    const Pixel bg = at(30, mid);
    EXPECT_TRUE(bg.r == bg.g && bg.b > bg.r && bg.b < 16) << show(bg);
    for (const auto& xy : {std::pair<u32, u32>{11, mid}, {16, mid}, {13, 4}, {13, 40}})
        EXPECT_TRUE(is(at(xy.first, xy.second), bg.r, bg.g, bg.b)) << xy.first << ", " << xy.second << ": "
                                                                    << show(at(xy.first, xy.second));
    ui_text_edit_free(&edit);
    ui_text_input_end();
}

}  // namespace
