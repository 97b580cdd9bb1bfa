// Face panels on lavapipe, drawn through the renderer's frame, and the panel pool's slots.
#include <gtest/gtest.h>

#include <vector>

#include "gameplay_blocks/src/gameplay/world_ui/world_ui.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/gameplay_blocks/gameplay_gpu_fixture.h"

namespace {

class WorldUiGpu : public GameplayUiGpu {
protected:
    void SetUp() override {
        GameplayUiGpu::SetUp();
        ASSERT_NE(ui_system_attach_to_renderer(ui, &r->features), 0u);
        w = ecs_world_create(nullptr);
        surface_gui_init(w, ui, r);
    }
    void TearDown() override {
        ecs_world_destroy(w);
        GameplayUiGpu::TearDown();
    }
    EcsEntity adornee(vec3 at) {
        const EcsEntity e = ecs_new_entity(w);
        WorldTransform t = {};
        t.position = at;
        t.rotation = EcsQuat{0, 0, 0, 1};
        t.scale = vec3{1, 1, 1};
        ecs_set(w, e, ecs_component_register(w, sizeof(WorldTransform), alignof(WorldTransform), "WorldTransform"), &t);
        return e;
    }
    // A game frame: the UI frame holds the panels' drawing; the screen UI (empty here) draws in the
    // renderer's overlay.
    std::vector<u8> panel_frame() {
        gpu_begin_frame();
        ui_begin_frame(ui, nullptr, 1.0f / 60.0f);
        surface_gui_draw_text(w);
        ui_finish_layout(ui);
        surface_gui_place(w);
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_color[0] = f.clear_color[1] = f.clear_color[2] = 0.05f;
        f.clear_alpha = 1;
        renderer_update(r, &f);
        return end_frame_read();
    }

    EcsWorld* w = nullptr;
};

TEST_F(WorldUiGpu, AFacePanelShowsItsTextInTheFrame) {
    const EcsEntity e = adornee(vec3{0, 0, 0});
    SurfaceGui g = {};
    g.face = FACE_FRONT;
    g.pixels_per_stud = 64;
    g.face_w_studs = 2;
    g.face_h_studs = 1;
    g.clear_color = ColorF32{0.1f, 0.2f, 0.8f, 1};
    surface_gui_add(w, e, &g);
    SurfaceGuiText t = {};
    string64_set_cstr(&t.text, "HI");
    t.text_color = ColorF32{1, 0.85f, 0.2f, 1};
    t.text_scaled = 1;
    ecs_set(w, e, surface_gui_text_component(w), &t);
    UISurface* s = surface_gui_get(w, e);
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->world_width, 2.0f);
    EXPECT_FLOAT_EQ(s->world_height, 1.0f);
    panel_frame();
    render_glyphs();
    const std::vector<u8> px = panel_frame();
    // The panel faces the camera: blue at its edge, the yellow text in its middle, the background
    // around it.
    const u8* edge = at(px, 80 - 30, 45 + 10);
    EXPECT_GT(edge[2], 100) << (int)edge[0] << " " << (int)edge[1] << " " << (int)edge[2];
    EXPECT_LT(edge[0], 100);
    const u8* corner = at(px, 2, 2);
    EXPECT_LT(corner[2], 40);
    u32 yellow = 0;
    for (u32 y = 30; y < 60; ++y)
        for (u32 x = 60; x < 100; ++x) yellow += at(px, x, y)[0] > 150 && at(px, x, y)[2] < 120;
    EXPECT_GT(yellow, 20u) << "the text's pixels";
    test_expect_reference_image(px, output_width, output_height, reference("world_ui", "face_panel"));
}

TEST_F(WorldUiGpu, DeadAdorneesGiveTheirSlotsBack) {
    SurfaceGui g = {};
    g.face = FACE_TOP;
    g.pixels_per_stud = 4;
    g.face_w_studs = g.face_h_studs = 2;
    for (u32 i = 0; i < 70; ++i) {
        const EcsEntity e = adornee(vec3{0, 0, 0});
        surface_gui_add(w, e, &g);
        ASSERT_NE(surface_gui_get(w, e), nullptr) << i;
        ecs_delete(w, e);  // without surface_gui_remove
        panel_frame();  // the UI frees released surfaces at the third frame begin
    }
    u32 used = 0;
    for (const SurfaceGuiSlot& s : surface_gui_state(w)->slots) used += s.used;
    EXPECT_LE(used, WORLD_UI_MAX_SURFACE_GUIS);
    // Removing twice: the second call does nothing.
    const EcsEntity e = adornee(vec3{0, 0, 0});
    surface_gui_add(w, e, &g);
    surface_gui_remove(w, e);
    EXPECT_EQ(surface_gui_get(w, e), nullptr);
    EXPECT_FALSE(ecs_has(w, e, surface_gui_component(w)));
    surface_gui_remove(w, e);
}

TEST_F(WorldUiGpu, TheSixtyFifthLivePanelStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pool's slots held by live entities (records only: 64 render targets are more than the
    // test needs).
    EcsWorldUiState* s = surface_gui_state(w);
    for (u32 i = 0; i < WORLD_UI_MAX_SURFACE_GUIS; ++i) {
        s->slots[i].used = 1;
        s->slots[i].entity = adornee(vec3{0, 0, 0});
    }
    SurfaceGui g = {};
    g.pixels_per_stud = 4;
    g.face_w_studs = g.face_h_studs = 1;
    const EcsEntity e = adornee(vec3{0, 0, 0});
    EXPECT_DEATH(surface_gui_add(w, e, &g), "surface_gui pool exhausted");
    for (u32 i = 0; i < WORLD_UI_MAX_SURFACE_GUIS; ++i) s->slots[i] = SurfaceGuiSlot{};
}

}  // namespace
