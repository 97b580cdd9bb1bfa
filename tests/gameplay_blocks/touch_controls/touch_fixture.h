// Touch controls against the engine's own input state and window information: touches arrive as
// input events (begin, move, end) applied by input_state_apply_events, the window's size and safe
// area are set with window_resize, and drawing goes into a headless UI laid out at the window size.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gameplay_blocks/src/gameplay/touch_controls/touch_controls.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "tests/qv/engine/ui/ui_test_system.h"

struct TouchTest : UITestSystem {
    EngineContext ctx = {};
    TouchControls tc = {};
    TouchControlsDesc desc = {};
    InputFrame pending = {};
    f32 clock = 0;

    static u32& window_width() {
        static u32 w;
        return w;
    }
    static u32& window_height() {
        static u32 h;
        return h;
    }
    static UIWindowInfo window(void*) { return UIWindowInfo{window_width(), window_height(), 1.0f}; }

    void SetUp() override {
        UITestSystem::SetUp();
        ui_set_window_info_source(window, nullptr);
        qv_engine_set_context(&ctx);
        qv_engine_state()->running = 1;
        resize(1280, 720);
        input_state_init(&in);
        touch_controls_init(&tc, &desc);
    }
    void TearDown() override {
        qv_engine_state()->running = 0;
        qv_engine_set_context(nullptr);
        UITestSystem::TearDown();
    }
    // Insets in the order top, left, bottom, right.
    void resize(u32 w, u32 h, f32 top = 0, f32 left = 0, f32 bottom = 0, f32 right = 0) {
        const f32 insets[4] = {top, left, bottom, right};
        window_width() = w;
        window_height() = h;
        window_resize(w, h, 1.0f, insets);
    }
    void event(u32 type, u32 id, f32 x, f32 y) {
        InputEvent& e = pending.events[pending.event_count++];
        e = InputEvent{};
        e.type = type;
        e.touch_id = id;
        e.x = x;
        e.y = y;
    }
    void begin(u32 id, f32 x, f32 y) { event(INPUT_EVENT_TOUCH_BEGIN, id, x, y); }
    void move(u32 id, f32 x, f32 y) { event(INPUT_EVENT_TOUCH_MOVE, id, x, y); }
    void end(u32 id, f32 x, f32 y) { event(INPUT_EVENT_TOUCH_END, id, x, y); }
    // One frame: the pending events applied at the clock, then the controls' update.
    TouchControlsFrame frame(f32 dt = 0.05f) {
        clock += dt;
        input_state_apply_events(&in, &pending, clock);
        pending = InputFrame{};
        TouchControlsFrame f;
        touch_controls_update(&f, &tc, &in, clock);
        return f;
    }
    void reinit() { touch_controls_init(&tc, &desc); }

    struct Cmd {
        u32 id;
        u32 type;
        Lyt_BoundingBox box;
        Lyt_Color colour;
        f32 font_size;
    };
    // The controls declared into one UI frame (extra runs first, for the game's own elements).
    template <class F>
    std::vector<Cmd> draw(F&& extra) {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        extra();
        touch_controls_draw(&tc);
        ui_finish_layout(ui);
        std::vector<Cmd> out;
        for (i32 i = 0; i < ui->command_count; ++i) {
            const Lyt_RenderCommand& c = ui->commands[i];
            Cmd m = {c.id, (u32)c.commandType, c.boundingBox, {}, 0};
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) m.colour = c.renderData.rectangle.backgroundColor;
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_TEXT) m.font_size = c.renderData.text.fontSize;
            out.push_back(m);
        }
        return out;
    }
    std::vector<Cmd> draw() {
        return draw([] {});
    }
    static const Cmd* find(const std::vector<Cmd>& cmds, Lyt_ElementId id) {
        for (const Cmd& c : cmds)
            if (c.id == id.id && c.type == LYT_RENDER_COMMAND_TYPE_RECTANGLE) return &c;
        return nullptr;
    }
};
