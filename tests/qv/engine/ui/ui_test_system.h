// Test support of the UI tests: a headless UI system on a small window (layout, no drawing).
#pragma once
#include <gtest/gtest.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "tests/support/lane_context.h"

inline UIWindowInfo ui_test_window(void*) { return UIWindowInfo{320, 200, 1.0f}; }

// Headless tests load no font: every code point is half the font size wide and a line is the
// font size high, so layouts that hold text have a known size.
inline Lyt_TextMeasurement ui_test_measure_text(Lyt_StringSlice text, Lyt_TextElementConfig* config, void*) {
    u32 points = 0;
    for (i32 i = 0; i < text.length; ++i) points += ((u8)text.chars[i] & 0xC0u) != 0x80u;
    return Lyt_TextMeasurement{0.5f * config->fontSize * (f32)points, config->fontSize, 0.8f * config->fontSize};
}

// A ready UI system laid out at 320 x 200; the input record is the frame's.
struct UITestSystem : testing::Test {
    TestLaneScope lane;
    UISystem* ui = nullptr;
    InputState in = {};
    void SetUp() override {
        ui_set_window_info_source(ui_test_window, nullptr);
        UIInitDesc d = {};
        d.font_cache_dir = "";
        ui = ui_create(&d, nullptr);
        ASSERT_TRUE(ui->ready);
        Lyt_SetMeasureTextFunction(ui_test_measure_text, nullptr);
    }
    void TearDown() override {
        ui_set_window_info_source(nullptr, nullptr);
        Lyt_SetCurrentContext(nullptr);
    }
    // Opens an element of a fixed size, children top to bottom.
    static void open_fixed(Lyt_ElementId id, f32 w, f32 h) {
        UIElementDecl d = {};
        d.id = id;
        d.layout.sizing.width = Lyt_SizingAxis{{w}, w, (Lyt__SizingType)LYT_SIZING_FIXED};
        d.layout.sizing.height = Lyt_SizingAxis{{h}, h, (Lyt__SizingType)LYT_SIZING_FIXED};
        d.layout.layoutDirection = (Lyt_LayoutDirection)1;
        Lyt__OpenElement();
        ui_declare(&d, __FILE__, __LINE__);
    }
};
