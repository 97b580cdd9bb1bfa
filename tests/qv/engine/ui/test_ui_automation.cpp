// The debug snapshot and the automation commands over it.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_automation.h"
#include "tests/qv/engine/ui/ui_test_system.h"
#include "tests/support/log_capture.h"

namespace {

// Builds small UI frames without drawing them, then checks what the text search, the id lookup and
// the dump report. A test lays out one frame, either through screen() or by hand, and must end it
// with ui_finish_layout before it queries, because the queries look at the last finished frame.
// Successful moves write the pointer position and an event into the fixture's own InputFrame,
// while the outcome is checked through the returned status and the captured log.
struct Automation : UITestSystem {
    InputFrame frame_input = {};
    static void text(const char* t) {
        UITextStyle s = {};
        s.font_size = 10;
        // The style starts zeroed, so without this the text would have alpha 0. The dump test sees
        // the value as the last number of fg=0,0,0,255.
        s.color[3] = 255;
        ui_text(Lyt_String{true, (i32)strlen(t), t}, &s);
    }
    static void open(Lyt_ElementId id, f32 w, f32 h) { open_fixed(id, w, h); }
    void screen() {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        open(ui_id("menu"), 200, 150);
        text("Play");
        text("Play online");
        text("one\ntwo\nthree");
        // The id is scoped under "menu" with index 2, which is what the path "menu/item#2" names.
        // The first close below ends this item, the second the menu.
        open(ui_idi_scoped(ui_id("menu"), "item", 2), 40, 20);
        Lyt__CloseElement();
        Lyt__CloseElement();
        ui_finish_layout(ui);
    }
    u32 text_entries(const char* t) const {
        const UIDebugSnapshot* s = ui_debug_snapshot_get();
        u32 n = 0;
        // Elements without text hold a null pointer, so it is tested before strcmp. The whole text
        // must match: "Play" does not count "Play online".
        for (u32 i = 0; i < s->count; ++i)
            if (s->elements[i].text && strcmp(s->elements[i].text, t) == 0) ++n;
        return n;
    }
};

TEST_F(Automation, WrappedLinesAreOneEntry) {
    screen();
    EXPECT_EQ(text_entries("one\ntwo\nthree"), 1u);
    EXPECT_EQ(text_entries("one"), 0u);
    const UIDebugSnapshot* s = ui_debug_snapshot_get();
    for (u32 i = 0; i < s->count; ++i) {
        if (!s->elements[i].text || strcmp(s->elements[i].text, "one\ntwo\nthree") != 0) continue;
        EXPECT_GE(s->elements[i].height, 30.0f);  // covers the three lines
    }
}

TEST_F(Automation, MoveToTextPicksByIndex) {
    screen();
    TestLogCapture log;
    // "Play" is in two texts; @-1 picks the last.
    EXPECT_EQ(ui_automation_move_to_text(&frame_input, "Play@-1|3,0"), UI_AUTOMATION_FOUND);
    // The part after the bar is an offset from the element's centre, here 3 to the right and 0
    // down.
    f32 x = 0, y = 0;
    ASSERT_TRUE(ui_find_text_center("Play online", &x, &y));
    EXPECT_EQ(frame_input.pointer_x, x + 3);
    EXPECT_EQ(frame_input.pointer_y, y);
    // Counted before the later calls, which get the same InputFrame.
    EXPECT_EQ(frame_input.event_count, 1u);
    EXPECT_EQ(frame_input.events[0].type, (u32)INPUT_EVENT_TOUCH_MOVE);
    // The log gives the resolved index, not the requested one: -1 among 2 matches becomes @1.
    EXPECT_TRUE(log.has(LOG_INFO, "ui",
                        "move_to_text: 'Play' matched 2 elements, picked @1 'Play online' at " +
                            std::to_string((int)0) + "," + std::to_string((int)10) + " (topmost layer first)"))
        << log.text();
    // Two matches leave 0 and 1 as valid indexes, so 5 is refused and not clamped to the last.
    EXPECT_EQ(ui_automation_move_to_text(&frame_input, "Play@5"), UI_AUTOMATION_NOT_FOUND);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", "target not found: move_to_text 'Play' (2 matches, @5 is out of range)"));
    // A leading = asks for the whole text, so "=Pla" finds nothing although two texts contain it.
    EXPECT_EQ(ui_automation_move_to_text(&frame_input, "=Play online"), UI_AUTOMATION_FOUND);
    EXPECT_EQ(ui_automation_move_to_text(&frame_input, "=Pla"), UI_AUTOMATION_NOT_FOUND);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", "target not found: move_to_text 'Pla' (no exact text matches)"));
    // A suffix that is not a number stays part of the searched text, as the logged 'Play@x' shows.
    EXPECT_EQ(ui_automation_move_to_text(&frame_input, "Play@x"), UI_AUTOMATION_NOT_FOUND);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", "target not found: move_to_text 'Play@x' (no substring text matches)"));
}

TEST_F(Automation, TouchMoveToResolvesScopedPaths) {
    screen();
    EXPECT_EQ(ui_automation_touch_move_to(&frame_input, "menu/item#2"), UI_AUTOMATION_FOUND);
    const Lyt_ElementData d = Lyt_GetElementData(ui_idi_scoped(ui_id("menu"), "item", 2));
    ASSERT_TRUE(d.found);
    // The item is 40 wide, so its centre lies 20 right of its left edge.
    EXPECT_EQ(frame_input.pointer_x, d.boundingBox.x + 20);
    TestLogCapture log;
    EXPECT_EQ(ui_automation_touch_move_to(&frame_input, "menu/item#3"), UI_AUTOMATION_NOT_FOUND);
    EXPECT_EQ(log.only(LOG_ERROR, "ui"),
              "target not found: touch_move_to 'menu/item#3' (no element with that id in the last frame)");
}

TEST_F(Automation, DumpWritesKindsAndReportsFailedWrites) {
    ui_begin_frame(ui, &in, 1.0f / 60.0f);
    open(ui_id("root"), 100, 100);
    // Both three-byte UTF-8 sequences are private use code points, and text made of them is
    // expected to be dumped as kind icon.
    text("\xEE\x80\x80 \xEF\x80\x81");
    Lyt__CloseElement();
    ui_finish_layout(ui);
    const std::string path = testing::TempDir() + "ui_dump.txt";
    i32 status = 0;
    QvCommandContext ctx = {};
    // The context only borrows this pointer, so path has to outlive the command.
    ctx.args = path.c_str();
    ctx.status = &status;
    TestLogCapture log;
    ui_command_dump_ui(&ctx, nullptr);
    EXPECT_EQ(status, UI_AUTOMATION_FOUND);
    std::ifstream f(path);
    std::stringstream all;
    all << f.rdbuf();
    // rfind from position 0 can match only at the very start, which makes this a prefix test. The
    // count is 1 although the frame also opens the root box.
    EXPECT_EQ(all.str().rfind("count 1\n", 0), 0u) << all.str();
    EXPECT_NE(all.str().find("k=icon x="), std::string::npos) << all.str();
    EXPECT_NE(all.str().find(" fs=10.000 f=0 fg=0,0,0,255 bg=0,0,0,0 bw=0,0,0,0 rot=0.00000 rad=0.00,0.00,0.00,0.00 text="),
              std::string::npos)
        << all.str();
    ctx.args = "/nonexistent-dir/x/ui.txt";
    log.clear();
    ui_command_dump_ui(&ctx, nullptr);
    // The first dump left FOUND in status, so this value can only come from the second one.
    EXPECT_EQ(status, UI_AUTOMATION_NOT_FOUND);
    EXPECT_FALSE(log.has(LOG_INFO, "ui", "ui dump: 1 elements -> /nonexistent-dir/x/ui.txt"));
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", "ui dump: could not write 1 elements to /nonexistent-dir/x/ui.txt"));
}

}  // namespace
