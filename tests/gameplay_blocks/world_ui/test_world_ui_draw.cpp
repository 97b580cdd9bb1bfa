// World UI drawing (the declared boxes and texts of each kind, popup animation, outlines, bars) and
// surface GUI panels (canvas sizes, slots, face rotations).
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "gameplay_blocks/src/gameplay/world_ui/world_ui.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/rendering/render_math.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/engine/ui/ui_test_system.h"
#include "tests/support/log_capture.h"

namespace {

// Draws world UI elements through one UI frame at a time and compares the resulting layout
// commands with the expected texts, sizes, opacity and scale. In WorldUiDraw, element() puts an
// entity with a fixed screen position into the world, and draw() lays out a frame and flattens its
// commands into Cmd records, where a font size of 0 marks a command that is not text. Tests change
// the components or the theme in place between draws and look only at the new commands. The
// SurfaceGui tests call the canvas size and face rotation functions directly, while SurfaceGuiPool
// prepares a world whose panels have no renderer.
struct Cmd {
    u32 id;
    std::string text;
    f32 font_size;
    u16 stroke;
    f32 opacity;
    f32 scale;
    f32 x, y, w, h;
};

struct WorldUiDraw : UITestSystem {
    WorldUiTheme theme = {};
    EcsWorld* w = nullptr;
    void SetUp() override {
        UITestSystem::SetUp();
        // A bit mask indexed by kind, so 0xF enables kinds 0 to 3. A test narrows it with 1u <<
        // kind.
        theme.kinds = 0xF;
        theme.name_style.font_size = 20;
        theme.sub_style.font_size = 10;
        theme.popup_style.font_size = 24;
        theme.key_style.font_size = 12;
        theme.prompt_text_style.font_size = 16;
        theme.prompt_text_style.color[0] = 7;
        theme.prompt_text_style.color[3] = 255;
        theme.prompt_sub_style.font_size = 11;
        theme.pin_style.font_size = 9;
        // The bar is 40 by 4, so a fill of 0.5 must come out as a box of 20 by 4.
        theme.bar_width = 40;
        theme.bar_height = 4;
        theme.bar_background = ColorF32{0, 0, 0, 255};
        theme.bar_fill = ColorF32{255, 0, 0, 255};
        theme.badge_width = theme.badge_height = 20;
        theme.pin_size = 16;
        theme.pin_color = ColorF32{255, 255, 255, 255};
        theme.prompt_background = ColorF32{20, 20, 20, 255};
        w = ecs_world_create(nullptr);
    }
    // The world goes first because it was created after the UI system, which the base fixture
    // tears down.
    void TearDown() override {
        ecs_world_destroy(w);
        UITestSystem::TearDown();
    }
    // Makes an entity that world_ui_draw will show at once. No step here projects world positions
    // to the screen, so the screen position and an alpha of 1 are written by hand after
    // world_ui_add has given the entity its screen record. An empty sub declares no second line.
    EcsEntity element(WorldUiKind kind, const char* text, const char* sub = "") {
        const EcsEntity e = ecs_new_entity(w);
        WorldUi el = {};
        el.kind = kind;
        WorldUiLabel l = {};
        string64_set_cstr(&l.text, text);
        string64_set_cstr(&l.sub, sub);
        l.color = ColorF32{1, 0.5f, 0, 1};
        world_ui_add(w, e, &el, &l);
        WorldUiScreen* s = world_ui_get_screen(w, e);
        s->x = 100;
        s->y = 80;
        s->alpha = 1;
        return e;
    }
    // Returns the stored component itself, so a write through the pointer shows in the next draw
    // without another ecs_set.
    WorldUiLabel* label(EcsEntity e) { return (WorldUiLabel*)ecs_get(w, e, world_ui_label_component(w)); }
    // Runs one whole UI frame: the elements must be declared between ui_begin_frame and
    // ui_finish_layout, and the commands are read only after the layout is finished. Because they
    // are copied out, results of an earlier draw stay usable after a later one.
    std::vector<Cmd> draw() {
        ui_begin_frame(ui, &in, 1.0f / 60.0f);
        world_ui_draw(w, &theme);
        ui_finish_layout(ui);
        std::vector<Cmd> out;
        for (i32 i = 0; i < ui->command_count; ++i) {
            const Lyt_RenderCommand& c = ui->commands[i];
            Cmd m = {c.id, "", 0, 0, c.opacity, c.transform.m0, c.boundingBox.x, c.boundingBox.y,
                     c.boundingBox.width, c.boundingBox.height};
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_TEXT) {
                // Layout strings carry a length, so the copy uses it and does not look for a
                // terminating zero.
                m.text.assign(c.renderData.text.stringContents.chars, (size_t)c.renderData.text.stringContents.length);
                m.font_size = c.renderData.text.fontSize;
                m.stroke = c.renderData.text.strokeWidth;
            }
            out.push_back(m);
        }
        return out;
    }
    // Keeps the command order, so comparisons with the result also check the order in which the
    // texts are drawn.
    static std::vector<std::string> texts(const std::vector<Cmd>& cmds) {
        std::vector<std::string> t;
        for (const Cmd& c : cmds)
            if (c.font_size > 0) t.push_back(c.text);
        return t;
    }
    // The result points into cmds, so it must be looked up again whenever the vector is assigned
    // from a new draw. Null means that no text command has exactly this text.
    static const Cmd* text_cmd(const std::vector<Cmd>& cmds, const std::string& text) {
        for (const Cmd& c : cmds)
            if (c.font_size > 0 && c.text == text) return &c;
        return nullptr;
    }
};

// Progress outside 0 to 1 is clamped to the ends of the curve. Key names cover the indices 0 to
// 82, and an index on either side of that range gives null.
TEST(WorldUiEase, TheEaseOutCurve) {
    EXPECT_NEAR(world_ui_ease_out(0.5f), 0.685f, 0.002f);
    EXPECT_EQ(world_ui_ease_out(-1), 0.0f);
    EXPECT_EQ(world_ui_ease_out(2), 1.0f);
    EXPECT_STREQ(world_ui_key_name(0), "A");
    EXPECT_STREQ(world_ui_key_name(82), "Backslash");
    EXPECT_EQ(world_ui_key_name(83), nullptr);
    EXPECT_EQ(world_ui_key_name(-1), nullptr);
}

TEST_F(WorldUiDraw, APopupPopsInDriftsAndFades) {
    const EcsEntity e = element(WORLD_UI_POPUP, "-12");
    WorldUiPopup p = {};
    p.lifetime = 1;
    p.pop_in = 0.2f;
    p.pop_scale = 0.5f;
    p.fade_start = 0.545f;
    p.drift = vec2{0, -30};
    // Half of the pop-in time has passed, so progress is 0.1 / 0.2 = 0.5 and the eased value
    // 0.685. Opacity is that value, and the scale goes from pop_scale to 1: 0.5 + 0.5 * 0.685 =
    // 0.842.
    p.age = 0.1f;
    ecs_set(w, e, world_ui_popup_component(w), &p);
    const Lyt_ElementId root = ui_idi("WorldUiPopup", (u32)e);
    auto find = [&](const std::vector<Cmd>& cmds) {
        for (const Cmd& c : cmds)
            if (c.id == root.id) return c;
        return Cmd{};
    };
    theme.popup_style.color[3] = 255;
    // The root box has no background: its text's opacity and scale show the box's.
    auto cmds = draw();
    const Cmd* t = text_cmd(cmds, "-12");
    ASSERT_NE(t, nullptr);
    EXPECT_NEAR(t->opacity, 0.685f, 0.003f);
    EXPECT_NEAR(t->scale, 0.842f, 0.003f);
    WorldUiPopup* live = (WorldUiPopup*)ecs_get(w, e, world_ui_popup_component(w));
    live->age = 0.2f;
    t = text_cmd(cmds = draw(), "-12");
    EXPECT_NEAR(t->opacity, 1.0f, 1e-5f);
    EXPECT_NEAR(t->scale, 1.0f, 1e-5f);
    const f32 y_at_pop = t->y;
    // Past fade_start, so the opacity falls again while the negative y drift keeps moving the text
    // up.
    live->age = 0.6f;
    t = text_cmd(cmds = draw(), "-12");
    EXPECT_LT(t->opacity, 1.0f);
    EXPECT_LT(t->y, y_at_pop);  // drifting up
    // An age equal to the lifetime already counts as over, and nothing is declared.
    live->age = 1.0f;
    EXPECT_TRUE(draw().empty());
    (void)find;
}

TEST_F(WorldUiDraw, PopupOutlinesFollowTheFontSizeWithinLimits) {
    const EcsEntity e = element(WORLD_UI_POPUP, "7");
    WorldUiPopup p = {};
    p.lifetime = 1;
    p.fade_start = 0.9f;
    p.age = 0.5f;
    ecs_set(w, e, world_ui_popup_component(w), &p);
    // The outline is a fraction of the popup font size of 24, cut to whole pixels and held between
    // 1 and 10: 2.4 becomes 2, 12 becomes 10 and 0.24 becomes 1.
    struct Case {
        f32 outline;
        u16 width;
    } cases[] = {{0.1f, 2}, {0.5f, 10}, {0.01f, 1}};
    for (const Case& c : cases) {
        theme.popup_outline = c.outline;
        auto cmds = draw();
        ASSERT_NE(text_cmd(cmds, "7"), nullptr);
        EXPECT_EQ(text_cmd(cmds, "7")->stroke, c.width) << c.outline;
    }
}

TEST_F(WorldUiDraw, NametagLinesAndItsOnHitBar) {
    const EcsEntity e = element(WORLD_UI_NAMETAG, "Ada", "");
    WorldUiLabel* l = label(e);
    l->fill_mode = WORLD_UI_FILL_ON_HIT;
    l->fill_hold = 2;
    l->fill = 0.5f;
    auto cmds = draw();
    EXPECT_EQ(texts(cmds), std::vector<std::string>{"Ada"});
    const size_t without_bar = cmds.size();  // world_ui_add starts the bar hidden
    // The bar shows while fill_age is below fill_hold, so 1.5 of 2 shows it and exactly 2 hides it
    // again.
    l->fill_age = 1.5f;
    cmds = draw();
    ASSERT_EQ(cmds.size(), without_bar + 2);  // the bar and its fill
    bool half = false;
    for (const Cmd& c : cmds)
        if (c.font_size == 0 && fabsf(c.w - 20) < 1e-3f && fabsf(c.h - 4) < 1e-3f) half = true;
    EXPECT_TRUE(half) << "a fill of half the bar's 40 pixels";
    l->fill_age = 2.0f;
    EXPECT_EQ(draw().size(), without_bar);
    // A second line, and only enabled kinds.
    string64_set_cstr(&l->sub, "Level 3");
    EXPECT_EQ(texts(draw()), (std::vector<std::string>{"Ada", "Level 3"}));
    theme.kinds = 1u << WORLD_UI_PIN;
    EXPECT_TRUE(draw().empty());
}

TEST_F(WorldUiDraw, PromptsShowTheirKeyBadgeOnlyForAKey) {
    const EcsEntity e = element(WORLD_UI_PROMPT, "Open", "door");
    // Key 4 is named "E", counting from "A" at 0.
    WorldUiPrompt p = {4, 5, 1};
    ecs_set(w, e, world_ui_prompt_component(w), &p);
    EXPECT_EQ(texts(draw()), (std::vector<std::string>{"E", "Open", "door"}));
    // None of these indices has a key name, so the badge is left out while both text lines stay.
    for (i32 key : {83, -1, 1000}) {
        ((WorldUiPrompt*)ecs_get(w, e, world_ui_prompt_component(w)))->key = key;
        EXPECT_EQ(texts(draw()), (std::vector<std::string>{"Open", "door"})) << key;
    }
    // A pin shows its text; elements faded out are not declared.
    const EcsEntity pin = element(WORLD_UI_PIN, "B");
    // With the prompt's alpha at 0, the pin's text must be the only one left.
    world_ui_get_screen(w, e)->alpha = 0;
    EXPECT_EQ(texts(draw()), std::vector<std::string>{"B"});
    (void)pin;
}

// ---------------------------------------------------------------------------
// Panels

TEST(SurfaceGui, CanvasSizesAreTruncatedAndClamped) {
    TestLaneScope lane;
    // The canvas size is pixels per stud times the face size: 1.999 * 100 = 199.9 is cut to 199.
    // NaN and negative sizes become 1, and 100 * 1000 is limited to 16384. Each of these three
    // cases warns once.
    struct Case {
        f32 ppu, w, h;
        u32 cw, ch;
        bool warns;
    } cases[] = {
        {100, 2, 1, 200, 100, false},
        {100, 1.999f, 1, 199, 100, false},
        {100, NAN, 1, 1, 100, true},
        {100, -5, 1, 1, 100, true},
        {100, 1000, 1, 16384, 100, true},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's warning out of the next count.
        TestLogCapture log;
        SurfaceGui g = {};
        g.pixels_per_stud = c.ppu;
        g.face_w_studs = c.w;
        g.face_h_studs = c.h;
        u32 cw = 0, ch = 0;
        surface_gui_canvas_size(&g, &cw, &ch);
        EXPECT_EQ(cw, c.cw) << c.w;
        EXPECT_EQ(ch, c.ch) << c.w;
        EXPECT_EQ(log.count(LOG_WARN, "is not a usable size"), c.warns ? 1 : 0) << log.text();
    }
}

TEST(SurfaceGui, FaceRotationsTurnThePanelToItsFace) {
    // An unrotated panel has its normal along +y and its canvas x axis along +x. Each case gives
    // where the two must point after the rotation, and a face value outside the enum turns the
    // panel like FACE_RIGHT.
    struct Case {
        SurfaceFace face;
        vec3 normal, canvas_x;
    } cases[] = {
        {FACE_TOP, {0, 1, 0}, {0, 0, -1}},   {FACE_BOTTOM, {0, -1, 0}, {0, 0, -1}},
        {FACE_FRONT, {0, 0, 1}, {1, 0, 0}},  {FACE_BACK, {0, 0, -1}, {-1, 0, 0}},
        {FACE_LEFT, {-1, 0, 0}, {0, 0, 1}},  {FACE_RIGHT, {1, 0, 0}, {0, 0, -1}},
        {(SurfaceFace)9, {1, 0, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        const quat q = world_ui_face_rotation(c.face);
        const vec3 n = quat_rotate(q, vec3{0, 1, 0}), x = quat_rotate(q, vec3{1, 0, 0});
        EXPECT_NEAR(n.x, c.normal.x, 1e-5f) << c.face;
        EXPECT_NEAR(n.y, c.normal.y, 1e-5f) << c.face;
        EXPECT_NEAR(n.z, c.normal.z, 1e-5f) << c.face;
        EXPECT_NEAR(x.x, c.canvas_x.x, 1e-5f) << c.face;
        EXPECT_NEAR(x.z, c.canvas_x.z, 1e-5f) << c.face;
    }
}

// Panels without a renderer: the UI makes their render targets only, so the pool's bookkeeping is
// tested here and the drawing on the GPU.
struct SurfaceGuiPool : UITestSystem {
    EcsWorld* w = nullptr;
    void SetUp() override {
        UITestSystem::SetUp();
        w = ecs_world_create(nullptr);
        surface_gui_init(w, ui, nullptr);
    }
    void TearDown() override {
        ecs_world_destroy(w);
        UITestSystem::TearDown();
    }
    EcsEntity adornee() {
        const EcsEntity e = ecs_new_entity(w);
        WorldTransform t = {};
        // The identity rotation is set explicitly because a zeroed quaternion is not a rotation.
        // Position and scale stay zero.
        t.rotation = EcsQuat{0, 0, 0, 1};
        ecs_set(w, e, ecs_component_register(w, sizeof(WorldTransform), alignof(WorldTransform), "WorldTransform"), &t);
        return e;
    }
    // One stud at 8 pixels per stud makes a canvas of 8 by 8 pixels, which keeps the render
    // targets small.
    static SurfaceGui gui() {
        SurfaceGui g = {};
        g.face = FACE_FRONT;
        g.pixels_per_stud = 8;
        g.face_w_studs = 1;
        g.face_h_studs = 1;
        return g;
    }
    u32 used() {
        u32 n = 0;
        for (const SurfaceGuiSlot& s : surface_gui_state(w)->slots) n += s.used;
        return n;
    }
};

}  // namespace
