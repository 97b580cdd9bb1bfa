// World UI elements: creation, the schedule, projection, occlusion, prompt focus, fading and
// stacking.
#include <math.h>

#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "tests/gameplay_blocks/world_ui/world_ui_fixture.h"

namespace {

using WorldUi_ = WorldUiWorld;

// Leaves the lifetime, fade and scale fields of the descriptor at zero, so the values read back
// are the defaults filled in by world_ui_popup. Fifty popups are made because each entity id gives
// a different spread, and one sample could sit inside the limits by luck.
TEST_F(WorldUi_, PopupDefaultsAndJitter) {
    run([](EcsWorld* w) {
        WorldUiPopupDesc d = {};
        d.position = vec3{5, 6, 7};
        d.jitter = 1;
        for (int i = 0; i < 50; ++i) {
            const EcsEntity e = world_ui_popup(w, &d);
            const WorldUiPopup* p = (const WorldUiPopup*)ecs_get(w, e, world_ui_popup_component(w));
            ASSERT_NE(p, nullptr);
            EXPECT_FLOAT_EQ(p->lifetime, 1.3f);
            EXPECT_FLOAT_EQ(p->fade_start, 0.545f);
            EXPECT_FLOAT_EQ(p->pop_scale, 1.0f);
            const WorldUi* el = (const WorldUi*)ecs_get(w, e, world_ui_component(w));
            EXPECT_EQ(el->kind, WORLD_UI_POPUP);
            // With jitter 1 around (5, 6, 7), x and z move by at least -1 and less than +1. The y
            // range is lopsided, from -0.6 up to +1, hence 5.4 to 7. Upper ends are exclusive.
            EXPECT_GE(el->offset.x, 4.0f);
            EXPECT_LT(el->offset.x, 6.0f);
            EXPECT_GE(el->offset.y, 5.4f);
            EXPECT_LT(el->offset.y, 7.0f);
            EXPECT_GE(el->offset.z, 6.0f);
            EXPECT_LT(el->offset.z, 8.0f);
            // The screen component is there as soon as the popup is made, with no frame run in
            // between.
            EXPECT_NE(world_ui_get_screen(w, e), nullptr);
        }
    });
    // The spread comes from the entity id: a second world hands out the same ids and spreads.
    vec3 first[2];
    for (vec3& out : first) {
        run([&](EcsWorld* w) {
            // The position stays zero, so the element's offset is the spread alone and can be
            // compared between the worlds directly.
            WorldUiPopupDesc d = {};
            d.jitter = 2;
            const EcsEntity e = world_ui_popup(w, &d);
            out = ((const WorldUi*)ecs_get(w, e, world_ui_component(w)))->offset;
        });
    }
    EXPECT_EQ(first[0].x, first[1].x);
    EXPECT_EQ(first[0].y, first[1].y);
    // Without this check the two equalities would also hold if jitter were ignored and both
    // offsets were zero.
    EXPECT_NE(first[0].x, 0.0f);
}

TEST_F(WorldUi_, InitDefaultsAndTheSchedule) {
    run([](EcsWorld* w) {
        const WorldUiSettings* s = (const WorldUiSettings*)ecs_resource_get(w, ecs_resource_find(w, "WorldUiSettings"));
        EXPECT_EQ(s->occlusion_interval, 3);
        EXPECT_FLOAT_EQ(s->occlusion_skin, 0.02f);
        ecs_scope_begin(w);
        world_ui_schedule(w);
        // Read between scheduling and flushing, while run_count still holds what world_ui_schedule
        // queued.
        EXPECT_EQ(w->run_count, 5);  // no occluder system without occlusion
        ecs_flush_frame(w, 0);
        ecs_scope_end(w);
        WorldUiSettings on = {};
        on.occlude = 1;
        on.occlusion_interval = 5;
        // A second init on a live world changes the settings in place: s was fetched before this
        // call and still reads the new interval at the end.
        world_ui_init(w, &on);
        ecs_scope_begin(w);
        world_ui_schedule(w);
        EXPECT_EQ(w->run_count, 6);
        ecs_flush_frame(w, 0);
        ecs_scope_end(w);
        EXPECT_EQ(s->occlusion_interval, 5);
    });
}

// Covers elements built with bare ecs_set calls instead of world_ui_add. Such an entity has no
// screen component at first, so its first frame only creates one with alpha 0, and the second
// frame fills in position and distance.
TEST_F(WorldUi_, ElementsGetTheirScreenAFrameAfterAPlainSet) {
    run([](EcsWorld* w) {
        add_camera(w);
        const EcsEntity e = ecs_new_entity(w);
        WorldUi el = {};
        WorldUiLabel l = {};
        ecs_set(w, e, world_ui_component(w), &el);
        ecs_set(w, e, world_ui_label_component(w), &l);
        frame(w, 0.1f);
        const WorldUiScreen* s = world_ui_get_screen(w, e);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->alpha, 0.0f);  // made by the ensure system, projected from the next frame
        frame(w, 0.1f);
        s = world_ui_get_screen(w, e);
        // The element's fade_s is 0, so alpha goes to 1 in one frame instead of climbing.
        EXPECT_EQ(s->alpha, 1.0f);
        EXPECT_NEAR(s->x, 160.0f, 1e-3f);
        EXPECT_NEAR(s->y, 100.0f, 1e-3f);
        EXPECT_NEAR(s->distance, 10.0f, 1e-4f);
    });
}

// Calls world_ui_project_point on a hand-built view, with no world or schedule. The camera stands
// at z 10 and looks at the origin, so points with z above 10 are behind it, and the 320 by 200
// view has its centre at (160, 100).
TEST_F(WorldUi_, ProjectionDistanceEdgesAndRise) {
    WorldUiView v = {};
    const Camera c = camera_at(vec3{0, 0, 10}, vec3{0, 0, 0});
    v.view_proj = c.view_proj;
    v.camera_pos = c.pos;
    v.width = 320;
    v.height = 200;
    v.valid = 1;
    WorldUi el = {};
    WorldUiScreen s = {};
    world_ui_project_point(&v, &el, vec3{0, 0, 0}, &s);
    EXPECT_TRUE(s.in_front && s.on_screen);
    EXPECT_NEAR(s.x, 160, 1e-3f);
    // Behind the camera, straight through the centre: clamped to the bottom margin.
    el.clamp_edge = 1;
    el.edge_margin = 12;
    // This point lies on the view axis, so it projects to the centre and gives no direction
    // towards a border. The bottom edge is the fixed answer for that case: y = 200 - 12 = 188.
    world_ui_project_point(&v, &el, vec3{0, 0, 20}, &s);
    EXPECT_FALSE(s.in_front);
    EXPECT_FALSE(s.on_screen);
    EXPECT_TRUE(s.clamped);
    EXPECT_NEAR(s.x, 160.0f, 1e-3f);
    EXPECT_NEAR(s.y, 200.0f - 12.0f, 1e-3f);
    // Behind and to the right: the mirror keeps it on the right border, inset by the margin.
    world_ui_project_point(&v, &el, vec3{5, 0, 15}, &s);
    // Dividing by the negative w of a point behind the camera flips its sides, so an unmirrored
    // result would put this marker on the left and send the player the wrong way.
    EXPECT_TRUE(s.clamped);
    EXPECT_NEAR(s.x, 320.0f - 12.0f, 1e-3f);
    world_ui_project_point(&v, &el, vec3{-5, 0, 15}, &s);
    EXPECT_NEAR(s.x, 12.0f, 1e-3f);
    // Far to the right in front: on the right border.
    world_ui_project_point(&v, &el, vec3{100, 0, 0}, &s);
    EXPECT_NEAR(s.x, 320.0f - 12.0f, 1e-3f);
    // Angle 0 points along +x, towards the right border.
    EXPECT_NEAR(s.angle, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(world_ui_ease_out_quad(0.5f), 0.75f);
}

TEST_F(WorldUi_, MaxDistanceClampingAndOcclusionDecideVisibility) {
    run([](EcsWorld* w) {
        add_camera(w);
        // The expected distances assume the camera at z 10 looking at the origin: z 0 is 10 away,
        // z -0.01 is 10.01 away. A max_distance of 0 turns the limit off.
        struct Case {
            vec3 point;
            f32 max_distance;
            b32 clamp_edge;
            b32 visible;
        } cases[] = {
            {{0, 0, 0}, 10.0f, 0, 1},     // exactly at the limit: kept
            {{0, 0, -0.01f}, 10.0f, 0, 0},  // slightly farther
            {{0, 0, -100}, 0.0f, 0, 1},   // no limit
            {{0, 0, 20}, 0.0f, 0, 0},     // behind, not clamped
            {{0, 0, 20}, 0.0f, 1, 1},     // behind, clamped
        };
        EcsEntity es[5];
        for (int i = 0; i < 5; ++i) {
            WorldUi el = {};
            // These entities are never placed, so the offset alone is the world position.
            el.offset = cases[i].point;
            el.max_distance = cases[i].max_distance;
            el.clamp_edge = cases[i].clamp_edge;
            WorldUiLabel l = {};
            es[i] = ecs_new_entity(w);
            world_ui_add(w, es[i], &el, &l);
        }
        // One frame is enough here, unlike after a plain ecs_set, because world_ui_add already
        // gives the entity its screen.
        frame(w, 0.1f);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(world_ui_get_screen(w, es[i])->visible, cases[i].visible) << i;
    });
}

TEST_F(WorldUi_, PopupsRiseAndDeleteThemselves) {
    run([](EcsWorld* w) {
        add_camera(w);
        WorldUiPopupDesc d = {};
        d.lifetime = 1;
        d.rise = 2;
        const EcsEntity e = world_ui_popup(w, &d);
        frame(w, 0.25f);
        frame(w, 0.25f);  // age 0.5: 2 * ease_out_quad(0.5) = 1.5 above its point
        // The expected height comes from projecting the risen point (0, 1.5, 0) through an equal
        // view, so the test holds no pixel value that depends on the camera's field of view.
        WorldUiView v = {};
        v.view_proj = camera_at(vec3{0, 0, 10}, vec3{0, 0, 0}).view_proj;
        v.width = 320;
        v.height = 200;
        WorldUi el = {};
        WorldUiScreen expect = {};
        world_ui_project_point(&v, &el, vec3{0, 1.5f, 0}, &expect);
        EXPECT_NEAR(world_ui_get_screen(w, e)->y, expect.y, 1e-3f);
        // Age 0.75 of 1: still alive. Steps of 0.25 are exact in binary floating point, so the
        // fourth one lands on the lifetime exactly, with no rounding to delay the deletion by a
        // frame.
        frame(w, 0.25f);
        EXPECT_TRUE(ecs_is_alive(w, e));
        frame(w, 0.25f);  // age reaches the lifetime
        EXPECT_FALSE(ecs_is_alive(w, e));
    });
}

TEST_F(WorldUi_, TheNearestPromptIsFocusedAndOthersFadeOut) {
    run([](EcsWorld* w) {
        add_camera(w);
        const EcsEntity player = ecs_new_entity(w);
        const u8 tag = 1;
        ecs_set(w, player, world_ui_interactor_component(w), &tag);
        place(w, player, vec3{0, 0, 0});
        // The player is at the origin, so each prompt's distance is the absolute value of x: 4, 3,
        // 9.5 and 10.5.
        struct P {
            f32 x;
            i32 key;
        } spots[] = {{4, 5}, {3, 83}, {-9.5f, -1}, {10.5f, 2}};
        EcsEntity e[4];
        for (int i = 0; i < 4; ++i) {
            e[i] = ecs_new_entity(w);
            WorldUi el = {};
            el.kind = WORLD_UI_PROMPT;
            el.fade_s = 0.5f;
            WorldUiLabel l = {};
            world_ui_add(w, e[i], &el, &l);
            place(w, e[i], vec3{spots[i].x, 0, 0});
            // The values are key, range and enabled. The first two prompts get range 5, and the
            // last two get 0, which stands for the default range of 10.
            WorldUiPrompt p = {spots[i].key, i < 2 ? 5.0f : 0.0f, 1};
            ecs_set(w, e[i], world_ui_prompt_component(w), &p);
        }
        InputState* input = (InputState*)ecs_resource_get(w, ecs_resource_find(w, "InputSystem"));
        for (int f = 1; f <= 5; ++f) {
            frame(w, 0.1f);
            // A fade_s of 0.5 with frames of 0.1 s adds 0.2 per frame, reaching 1 on the fifth.
            EXPECT_NEAR(world_ui_get_screen(w, e[1])->alpha, 0.2f * (f32)f, 1e-5f) << f;
        }
        EXPECT_TRUE(world_ui_get_screen(w, e[1])->focused);
        EXPECT_FALSE(world_ui_get_screen(w, e[0])->focused);
        // At distance 4 this prompt is within its own range of 5, yet it stays hidden because a
        // nearer one holds the focus.
        EXPECT_EQ(world_ui_get_screen(w, e[0])->alpha, 0.0f);
        // Key 83 is no key: never pressed, whatever the input says.
        input->keys[5].pressed = 1;
        frame(w, 0.1f);
        EXPECT_FALSE(world_ui_get_screen(w, e[1])->pressed);
        // The nearer prompt disabled: the one at 4 takes over and its key counts. The input module
        // rewrites the key states each frame, so the press is set for the frame's check only.
        WorldUiPrompt* near = (WorldUiPrompt*)ecs_get(w, e[1], world_ui_prompt_component(w));
        near->enabled = 0;
        frame(w, 0.1f);
        // Focus moves within one frame; it does not wait for the old prompt to fade out.
        EXPECT_TRUE(world_ui_get_screen(w, e[0])->focused);
        // With range 0 (10): 9.5 away is in range but farther; 10.5 never.
        near->enabled = 1;
        ((WorldUiPrompt*)ecs_get(w, e[0], world_ui_prompt_component(w)))->enabled = 0;
        near->enabled = 0;
        frame(w, 0.1f);
        EXPECT_TRUE(world_ui_get_screen(w, e[2])->focused);
        EXPECT_FALSE(world_ui_get_screen(w, e[2])->pressed);  // key -1 names no key
        EXPECT_FALSE(world_ui_get_screen(w, e[3])->focused);
    });
}

TEST_F(WorldUi_, APressedKeyReachesTheFocusedPrompt) {
    WorldUiPrompt p = {5, 5, 1};
    InputState input = {};
    input.keys[5].pressed = 1;
    // The consolidation reads the pressed word of the focused prompt's key only.
    run([&](EcsWorld* w) {
        add_camera(w);
        const EcsEntity e = ecs_new_entity(w);
        WorldUi el = {};
        el.kind = WORLD_UI_PROMPT;
        // This world has no interactor, so there is no distance to measure. A screen-anchored
        // prompt can take the focus regardless.
        el.screen_anchored = 1;
        WorldUiLabel l = {};
        world_ui_add(w, e, &el, &l);
        ecs_set(w, e, world_ui_prompt_component(w), &p);
        // Spelled out instead of calling frame() because the input state must be written before
        // the flush, which is when the queued systems run.
        ecs_scope_begin(w);
        world_ui_schedule(w);
        // The input system runs only when queued: this frame keeps the state set here.
        *(InputState*)ecs_resource_get(w, ecs_resource_find(w, "InputSystem")) = input;
        ecs_flush_frame(w, 0.1f);
        ecs_scope_end(w);
        EXPECT_TRUE(world_ui_get_screen(w, e)->focused);
        EXPECT_TRUE(world_ui_get_screen(w, e)->pressed);
    });
}

TEST_F(WorldUi_, StackingLiftsLaterElementsAndRelaxes) {
    WorldUi el = {};
    el.stack_group = 1;
    el.stack_size = vec2{40, 10};
    el.stack_relax = 100;
    WorldUiScreen s[3] = {};
    for (WorldUiScreen& x : s) x.x = 100, x.y = 50;
    // The entries are deliberately out of order. With equal third values the lowest fourth value
    // is placed first, so s[0] stays put, s[1] moves up by one stack_size.y of 10, and s[2] by
    // two. Negative offsets are upwards on screen.
    WorldUiStackEntry e[3] = {{&s[2], &el, 0, 30}, {&s[0], &el, 0, 10}, {&s[1], &el, 0, 20}};
    // The time step is 0, yet the offsets apply in full: being pushed up is immediate, and only
    // the way back down is limited by stack_relax.
    world_ui_stack(e, 3, 0.0f);
    EXPECT_EQ(s[0].stack_offset, 0.0f);
    EXPECT_EQ(s[1].stack_offset, -10.0f);
    EXPECT_EQ(s[2].stack_offset, -20.0f);
    // The first fades out: the others glide down at 100 px/s until they rest one height lower.
    WorldUiStackEntry rest[2] = {{&s[1], &el, 0, 20}, {&s[2], &el, 0, 30}};
    // At most 100 * 0.05 = 5 pixels of descent per call, starting from the offsets the previous
    // call left in the screens: -10 becomes -5 and -20 becomes -15.
    world_ui_stack(rest, 2, 0.05f);
    EXPECT_FLOAT_EQ(s[1].stack_offset, -5.0f);
    EXPECT_FLOAT_EQ(s[2].stack_offset, -15.0f);  // glides too, resting on the second
    for (int i = 0; i < 10; ++i) world_ui_stack(rest, 2, 0.05f);
    EXPECT_EQ(s[1].stack_offset, 0.0f);
    EXPECT_EQ(s[2].stack_offset, -10.0f);
    // Older popups keep their place; other groups never push.
    WorldUi other = el;
    other.stack_group = 2;
    WorldUiScreen p[3] = {};
    for (WorldUiScreen& x : p) x.x = 100, x.y = 50;
    // The third value outranks the fourth: p[1] with 0.9 keeps its place although its fourth value
    // is higher, and p[0] with 0.1 is lifted above it. p[2] covers the same spot but belongs to
    // group 2.
    WorldUiStackEntry q[3] = {{&p[0], &el, 0.1f, 1}, {&p[1], &el, 0.9f, 2}, {&p[2], &other, 0.5f, 3}};
    world_ui_stack(q, 3, 0);
    EXPECT_EQ(p[1].stack_offset, 0.0f);
    EXPECT_EQ(p[0].stack_offset, -10.0f);
    EXPECT_EQ(p[2].stack_offset, 0.0f);
}

TEST_F(WorldUi_, AnOccluderLayerHidesElementsBehindIt) {
    WorldUiSettings on = {};
    on.occlude = 1;
    on.occlusion_interval = 1;
    run(
        [](EcsWorld* w) {
            add_camera(w);
            // A single cell spanning -100 to 100 on each axis holds the whole scene.
            CollisionLayerDesc desc = {};
            desc.bounds = {{-100, -100, -100}, {100, 100, 100}};
            desc.cells[0] = desc.cells[1] = desc.cells[2] = 1;
            ecs_physics_init(w, &desc);
            // A wall between the camera and the far element.
            const EcsEntity wall = ecs_new_entity(w);
            place(w, wall, vec3{0, 0, 2});
            EcsCollider col = {};
            col.collider.type = ColliderType_Box;
            col.collider.box = BoxCollider{vec3{0, 0, 0}, vec3{5, 5, 0.1f}};
            ecs_set(w, wall, ecs_component_register(w, sizeof(EcsCollider), alignof(EcsCollider), "EcsCollider"), &col);
            const u8 tag = 1;
            ecs_set(w, wall, ecs_component_register(w, sizeof(StaticBody), alignof(StaticBody), "StaticBody"), &tag);
            EcsEntity behind = ecs_new_entity(w), front = ecs_new_entity(w), clamped = ecs_new_entity(w);
            WorldUi el = {};
            el.occlude = 1;
            WorldUiLabel l = {};
            el.offset = vec3{0, 0, 0};
            world_ui_add(w, behind, &el, &l);
            el.offset = vec3{0, 0, 5};
            world_ui_add(w, front, &el, &l);
            // Behind the camera but clamped to the edge, so it has a marker on screen with no line
            // of sight worth testing. Its occlude flag is still 1, carried over from the shared
            // el.
            el.offset = vec3{0, 0, 20};
            el.clamp_edge = 1;
            world_ui_add(w, clamped, &el, &l);
            // Colliders are gathered and the layer built ahead of the world UI in each frame, so
            // the occlusion test has the wall to hit. An occlusion_interval of 1 replaces the
            // default of 3.
            for (int i = 0; i < 3; ++i) {
                ecs_scope_begin(w);
                ecs_physics_schedule_colliders(w);
                ecs_physics_schedule_build(w);
                world_ui_schedule(w);
                ecs_flush_frame(w, 0.1f);
                ecs_scope_end(w);
            }
            EXPECT_TRUE(world_ui_get_screen(w, behind)->occluded);
            EXPECT_FALSE(world_ui_get_screen(w, behind)->visible);
            EXPECT_FALSE(world_ui_get_screen(w, front)->occluded);
            EXPECT_FALSE(world_ui_get_screen(w, clamped)->occluded);
            // Separates "not tested" from "tested and found clear", which the occluded flag alone
            // cannot tell apart.
            EXPECT_FALSE(world_ui_get_screen(w, clamped)->occlusion_tested);
        },
        &on);
}

}  // namespace
