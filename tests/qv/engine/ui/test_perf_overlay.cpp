// The statistics overlay's panels, laid out through a UI system (nothing is drawn).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/perf_overlay.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/mem_audit.h"
#include "tests/support/lane_context.h"

namespace {

UIWindowInfo window_720p(void*) { return UIWindowInfo{1280, 720, 1.0f}; }

struct OverlayTest : testing::Test {
    TestLaneScope lane;
    UISystem* ui = nullptr;
    InputState input = {};

    void SetUp() override {
        ui_set_window_info_source(window_720p, nullptr);
        UIInitDesc d = {};
        d.font_cache_dir = "";
        d.max_elements = elements_for_tables();
        ui = ui_create(&d, nullptr);
        ASSERT_TRUE(ui->ready);
        perf_overlay_set_source(nullptr);
    }
    void TearDown() override {
        ui_set_window_info_source(nullptr, nullptr);
        perf_overlay_set_source(nullptr);
        // Leave the overlay closed on its first tab for the next test.
        if (perf_overlay_details_open()) {
            frame(nullptr);
            PerfOverlayPointer p = {1, 1};
            click(p, "PerfDetailClose");
        }
        Lyt_SetCurrentContext(nullptr);
        Lyt_SetMaxElementCount(8192);
        Lyt_SetMaxMeasureTextCacheWordCount(16384);
    }

    // The profiler declares a row for every allocator and tracked GPU resource the process has, and
    // a process of many tests keeps every UI system it made (the UI has no teardown), so the
    // layout needs room beyond the default for the rows that earlier tests left registered.
    static u32 elements_for_tables() {
        const u32 rows_per_ui = 16;   // this UI's own arenas and targets, with room to spare
        const u32 per_row = 16;       // a table row declares up to 15 elements
        const u32 rows = mem_audit_snapshot()->count + gpu_get_memory_report()->count + rows_per_ui;
        return 8192 + rows * per_row;
    }

    // One frame of the overlay; the commands stay readable until the next frame.
    void frame(const PerfOverlayPointer* pointer) {
        ui_begin_frame(ui, &input, 1.0f / 60.0f);
        perf_overlay(pointer);
        ui_finish_layout(ui);
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (i32 i = 0; i < ui->command_count; ++i) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_TEXT) continue;
            out.emplace_back(c.renderData.text.stringContents.chars, (size_t)c.renderData.text.stringContents.length);
        }
        return out;
    }

    bool shows(const std::string& t) const {
        for (const std::string& s : texts())
            if (s == t) return true;
        return false;
    }

    // Moves the pointer onto the element laid out last frame and runs a frame with `pointer`.
    void click(PerfOverlayPointer pointer, const char* id) {
        Lyt_SetCurrentContext(ui->layout);
        const Lyt_ElementData e = Lyt_GetElementData(Lyt__HashString(Lyt_String{true, (i32)strlen(id), id}, 0, 0));
        ASSERT_TRUE(e.found) << id;
        input.pointer_x = e.boundingBox.x + e.boundingBox.width * 0.5f;
        input.pointer_y = e.boundingBox.y + e.boundingBox.height * 0.5f;
        input.keys[INPUT_KEY_MOUSE_LEFT].down = pointer.down;
        frame(&pointer);
    }
};

TEST_F(OverlayTest, StatsPanelWithNothingSampled) {
    frame(nullptr);
    const std::vector<std::string> t = texts();
    ASSERT_EQ(t.size(), 7u);  // six lines and the button row
    EXPECT_EQ(t[0], "FPS: 0");
    EXPECT_EQ(t[1], "dt: 0 ms");
    EXPECT_EQ(t[2], "cpu: 0 ms");
    EXPECT_EQ(t[3], "gpu: 0 ms");
    EXPECT_EQ(t[4].rfind("cpu mem: ", 0), 0u) << t[4];
    EXPECT_EQ(t[4].back(), ')') << t[4];
    EXPECT_EQ(t[5].rfind("gpu mem: ", 0), 0u) << t[5];
    EXPECT_EQ(t[6], "+ more");
}

PerfOverlaySummary sampled(void*, u32) {
    PerfOverlaySummary s = {};
    s.n = 20;
    s.frame_ms_avg = 16.0f;
    s.cpu_ms_avg = 4.125f;
    s.gpu_ms_avg = 2.5f;
    return s;
}
u32 two_scopes(void*) { return 2; }
const char* scope_name(void*, u32 i) { return i == 0 ? "g.opaque" : nullptr; }
f32 scope_ms(void*, u32 i) { return i == 0 ? 1.25f : 0.5f; }

TEST_F(OverlayTest, SampledFramesAndScopes) {
    PerfOverlaySource src = {};
    src.summary = sampled;
    src.scope_count = two_scopes;
    src.scope_name = scope_name;
    src.scope_mean_ms = scope_ms;
    perf_overlay_set_source(&src);
    frame(nullptr);
    EXPECT_TRUE(shows("FPS: 62"));
    EXPECT_TRUE(shows("cpu: 4.13 ms")) << ::testing::PrintToString(texts());
    EXPECT_TRUE(shows("gpu: 2.5 ms"));
    EXPECT_TRUE(shows("g.opaque: 1.25 ms"));
    EXPECT_TRUE(shows("???: 0.5 ms"));
}

TEST_F(OverlayTest, NullPointerRecordTakesNoClick) {
    frame(nullptr);
    input.keys[INPUT_KEY_MOUSE_LEFT].down = 1;
    Lyt_SetCurrentContext(ui->layout);
    const Lyt_ElementData e = Lyt_GetElementData(Lyt__HashString(Lyt_String{true, 15, "StatsDetailsBtn"}, 0, 0));
    ASSERT_TRUE(e.found);
    input.pointer_x = e.boundingBox.x + 2;
    input.pointer_y = e.boundingBox.y + 2;
    frame(nullptr);
    frame(nullptr);
    EXPECT_FALSE(perf_overlay_details_open());
}

TEST_F(OverlayTest, MoreOpensTheProfilerAndTabsSwitchTables) {
    frame(nullptr);
    click(PerfOverlayPointer{1, 1}, "StatsDetailsBtn");
    EXPECT_TRUE(perf_overlay_details_open());
    frame(nullptr);
    EXPECT_TRUE(shows("- less"));
    EXPECT_TRUE(shows("PROFILER"));
    EXPECT_TRUE(shows("CPU MEMORY"));
    EXPECT_TRUE(shows("allocator"));
    bool total = false;
    for (const std::string& s : texts()) total |= s.rfind("TOTAL (", 0) == 0 && s.find(" allocators)") != std::string::npos;
    EXPECT_TRUE(total);

    // A GPU entry of an unknown category shows "?". The table lists the largest first and draws only
    // the rows in view, so the entry outgrows whatever earlier tests left tracked to come first.
    const u32 entry =
        gpu_memory_tracker_add_memory("overlay test entry", 9, gpu_get_memory_tracker_total() + 4096, nullptr, 0);
    click(PerfOverlayPointer{1, 1}, "PerfTabGpu");
    EXPECT_EQ(perf_overlay_tab(), 1u);
    frame(nullptr);
    EXPECT_TRUE(shows("resource"));
    EXPECT_TRUE(shows("overlay test entry"));
    EXPECT_TRUE(shows("?"));
    gpu_memory_tracker_remove(entry);
    click(PerfOverlayPointer{1, 1}, "PerfTabCpu");
    EXPECT_EQ(perf_overlay_tab(), 0u);

    click(PerfOverlayPointer{1, 1}, "PerfDetailClose");
    EXPECT_FALSE(perf_overlay_details_open());
}

}  // namespace
