// Touch controls: records and layout, the update from the input state's touches, and drawing.
#include <math.h>
#include <string.h>

#include "tests/fuzz/fuzz_shell_hooks.h"  // the window layer links against a game's hooks: empty ones
#include "tests/gameplay_blocks/touch_controls/touch_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Feeds scripted touches to the controls and checks the layout they compute, the per-frame output
// and the boxes they draw. A test changes desc and calls reinit to rebuild tc, or edits tc
// directly to keep touches in progress; begin, move and end queue finger events that the next
// frame call consumes. The returned TouchControlsFrame holds that frame's result, while tc keeps
// what lasts between frames, and draw turns tc into render commands. A finger that ended is still
// seen by one more update, so tests run two frames before they expect its state to be gone.
void expect_vec2(vec2 a, vec2 b, f32 tol = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
}

// ---------------------------------------------------------------------------
// Records and layout

TEST_F(TouchTest, ZeroDescriptionTakesTheDefaults) {
    TouchLayout land, port;
    touch_layout_default(&land, 0);
    touch_layout_default(&port, 1);
    // Compares every byte, so a field added to the layout is covered as well.
    EXPECT_EQ(memcmp(&tc.landscape, &land, sizeof(land)), 0);
    EXPECT_EQ(memcmp(&tc.portrait, &port, sizeof(port)), 0);
    EXPECT_EQ(tc.size_threshold, 500.0f);
    EXPECT_EQ(tc.small_scale, 0.8f);
    EXPECT_EQ(port.zone_y, 0.55f);
    EXPECT_EQ(port.zone_w, 0.5f);
    EXPECT_EQ(land.two_finger_window, 0.15f);
    // The controls show themselves once touch was the last device used; without this the jump
    // button would be hidden too.
    in.last_device = INPUT_DEVICE_TOUCH;
    frame();
    TouchButtonState b;
    // Buttons need enabled in the description and a zero description has none, whereas the jump
    // button is there by default.
    for (u32 i = 0; i < TOUCH_MAX_BUTTONS; ++i) EXPECT_FALSE(touch_controls_button(&b, &tc, i)->visible) << i;
    EXPECT_TRUE(touch_controls_jump(&b, &tc)->visible);
    TouchStickState s;
    touch_controls_stick(&s, &tc);
    EXPECT_EQ(s.outer_radius, 45.0f);
    EXPECT_EQ(s.travel, 20.0f);
    EXPECT_FALSE(s.active);
}

TEST_F(TouchTest, LayoutFollowsTheWindowAndItsSafeArea) {
    struct Case {
        u32 w, h;
        f32 top, bottom;
        f32 scale;
        b32 landscape;
        TouchRect zone;
        vec2 jump;
        f32 jump_size;
    } cases[] = {
        {1280, 720, 0, 0, 1.0f, 1, {0, 360, 448, 360}, {1160, 600}, 70},
        {390, 844, 47, 34, 0.8f, 0, {0, 466.65f, 195, 343.35f}, {294, 714}, 56},
    };
    for (const Case& c : cases) {
        resize(c.w, c.h, c.top, 0, c.bottom, 0);
        frame();
        EXPECT_EQ(tc.scale, c.scale);
        EXPECT_EQ(tc.landscape_active, c.landscape);
        EXPECT_NEAR(tc.zone.x, c.zone.x, 1e-3f);
        EXPECT_NEAR(tc.zone.y, c.zone.y, 1e-3f);
        EXPECT_NEAR(tc.zone.w, c.zone.w, 1e-3f);
        EXPECT_NEAR(tc.zone.h, c.zone.h, 1e-3f);
        expect_vec2(tc.jump_centre, c.jump);
        EXPECT_NEAR(tc.jump_size, c.jump_size, 1e-4f);
    }
    // A fixed scale wins over the size rule; left and right insets narrow the area.
    desc.scale = 2;
    reinit();
    resize(1000, 600, 0, 40, 0, 60);
    frame();
    EXPECT_EQ(tc.scale, 2.0f);
    // The safe area runs from x 40 over 1000 - 40 - 60 = 900 units, and the offset of 120 doubles
    // to 240, which puts the centre at (700, 360).
    expect_vec2(tc.jump_centre, vec2{40 + 900 - 240, 600 - 240});
}

TEST_F(TouchTest, ButtonsAreAnchoredToTheSafeAreasCorners) {
    // The last value, 7, is no known anchor; it is expected to fall back to bottom right, like the
    // first.
    const u32 anchors[] = {TOUCH_ANCHOR_BOTTOM_RIGHT, TOUCH_ANCHOR_BOTTOM_LEFT, TOUCH_ANCHOR_TOP_RIGHT,
                           TOUCH_ANCHOR_TOP_LEFT, 7};
    // Offsets count inwards from the anchored corner. The insets of 20 at the top and bottom move
    // those edges to y 20 and 700.
    const vec2 expected[] = {{1280 - 100, 700 - 50}, {100, 700 - 50}, {1280 - 100, 20 + 50}, {100, 20 + 50},
                             {1280 - 100, 700 - 50}};
    TouchLayout land;
    touch_layout_default(&land, 0);
    for (u32 i = 0; i < 5; ++i) {
        land.buttons[i] = TouchButtonLayout{anchors[i], 100, 50, 60};
        desc.buttons[i].enabled = 1;
    }
    land.buttons[5] = TouchButtonLayout{0, 10, 10, 60};  // not enabled: no size
    desc.landscape = land;
    reinit();
    resize(1280, 720, 20, 0, 20, 0);
    frame();
    for (u32 i = 0; i < 5; ++i) {
        expect_vec2(tc.button_centre[i], expected[i]);
        EXPECT_EQ(tc.button_size[i], 60.0f);
    }
    EXPECT_EQ(tc.button_size[5], 0.0f);
    // Edges count as inside: (3, 4) is exactly 5 from the origin, and (10, 20) is the rectangle's
    // far corner.
    EXPECT_TRUE(touch_in_circle(vec2{3, 4}, vec2{0, 0}, 5));
    EXPECT_FALSE(touch_in_circle(vec2{3, 4.01f}, vec2{0, 0}, 5));
    EXPECT_TRUE(touch_in_rect(vec2{10, 20}, vec2{0, 0}, vec2{10, 20}));
    EXPECT_FALSE(touch_in_rect(vec2{10.01f, 20}, vec2{0, 0}, vec2{10, 20}));
}

TEST_F(TouchTest, IndexChecksLogAndChangeNothing) {
    TestLogCapture log;
    touch_controls_set_button(&tc, 8, 0, 1);
    EXPECT_EQ(log.only(LOG_ERROR, "touch_controls"), qv_test_msg(TOUCH_MSG_SET_BUTTON_RANGE, 8u));
    log.clear();
    TouchButtonState b;
    // Filling the output with non-zero bytes first shows that a refused index still clears it, so
    // a caller who ignores the error reads a hidden, idle button.
    memset(&b, 0xFF, sizeof(b));
    touch_controls_button(&b, &tc, 9);
    EXPECT_EQ(log.only(LOG_ERROR, "touch_controls"), qv_test_msg(TOUCH_MSG_BUTTON_RANGE, 9u));
    const TouchButtonState zero = {};
    EXPECT_EQ(memcmp(&b, &zero, sizeof(b)), 0);
    // A second record made from the same description stands for the untouched state; equal bytes
    // mean that neither refused call altered tc.
    TouchControls fresh;
    touch_controls_init(&fresh, &desc);
    EXPECT_EQ(memcmp(&fresh, &tc, sizeof(tc)), 0);
}

// ---------------------------------------------------------------------------
// Update

struct TouchUpdate : TouchTest {
    void SetUp() override {
        // The base fixture has to be set up first, since the layout below goes into its
        // description and reinit then applies it.
        TouchTest::SetUp();
        TouchLayout land;
        // Starting from the default keeps the stick zone and jump button, as the whole layout is
        // replaced. Both buttons lie at y 100, above the stick zone that starts at y 360, so a
        // touch on them cannot start the stick.
        touch_layout_default(&land, 0);
        land.buttons[0] = TouchButtonLayout{TOUCH_ANCHOR_TOP_RIGHT, 100, 100, 80};  // centre (1180, 100)
        land.buttons[1] = TouchButtonLayout{TOUCH_ANCHOR_TOP_LEFT, 600, 100, 80};   // centre (600, 100)
        desc.landscape = land;
        desc.buttons[0].enabled = 1;
        desc.buttons[1].enabled = 1;
        desc.buttons[1].look = 1;
        reinit();
    }
};

TEST_F(TouchUpdate, StickDirectionMagnitudeAndKnob) {
    // The finger went down at (100, 500), which becomes the origin, and travel is 20. Ten to the
    // right gives 10 / 20 = 0.5. Thirty up gives a magnitude of 1.5, which is not capped, while
    // the direction stops at 1 and the knob at 20. Screen y grows downwards but stick y is
    // positive upwards. One unit, 0.05, falls in the dead zone: no direction, no knob offset.
    struct Case {
        vec2 finger;
        vec2 stick;
        f32 magnitude;
        vec2 knob;
    } cases[] = {
        {{110, 500}, {0.5f, 0}, 0.5f, {10, 0}},
        {{100, 470}, {0, 1}, 1.5f, {0, -20}},
        {{101, 500}, {0, 0}, 0.05f, {0, 0}},
        {{100, 500}, {0, 0}, 0.0f, {0, 0}},
    };
    begin(1, 100, 500);
    TouchControlsFrame f = frame();
    ASSERT_TRUE(tc.stick_active);
    EXPECT_TRUE(in.touches[0].consumed);
    for (const Case& c : cases) {
        move(1, c.finger.x, c.finger.y);
        f = frame();
        expect_vec2(f.stick, c.stick);
        EXPECT_NEAR(f.stick_magnitude, c.magnitude, 1e-5f);
        expect_vec2(tc.knob_offset, c.knob);
    }
    // With no dead zone, a finger resting on the origin still has no direction.
    tc.landscape.dead_zone = 0;
    f = frame();
    expect_vec2(f.stick, vec2{0, 0}, 0);
    end(1, 100, 500);
    frame();
    f = frame();
    EXPECT_FALSE(tc.stick_active);
    EXPECT_EQ(f.stick_magnitude, 0.0f);
}

TEST_F(TouchUpdate, ButtonsPressHoldAndRelease) {
    // About 14 from the centre at (1180, 100), well inside the radius of 40.
    begin(5, 1190, 110);
    TouchControlsFrame f = frame();
    EXPECT_EQ(f.buttons[0].pressed, 1);
    EXPECT_EQ(f.buttons[0].down, 1);
    EXPECT_EQ(tc.button_touch[0], 5);
    f = frame();
    // pressed marks just the frame in which the touch lands; down stays set while it is held.
    // released is likewise reported for a single frame.
    EXPECT_EQ(f.buttons[0].pressed, 0);
    EXPECT_EQ(f.buttons[0].down, 1);
    end(5, 1190, 110);
    f = frame();
    EXPECT_EQ(f.buttons[0].released, 1);
    EXPECT_EQ(f.buttons[0].down, 0);
    f = frame();
    EXPECT_FALSE(tc.button_down[0]);
    EXPECT_EQ(f.buttons[0].released, 0);
}

TEST_F(TouchUpdate, HiddenButtonsTakeNoTouchButStayVisibleWhileHeld) {
    // The arguments after the index are visible and lit.
    touch_controls_set_button(&tc, 0, 0, 0);
    begin(1, 1180, 100);
    frame();
    EXPECT_FALSE(tc.button_down[0]);
    end(1, 1180, 100);
    frame();
    // The second frame lets the ended touch leave, so that the next press starts from a clean
    // input state.
    frame();
    touch_controls_set_button(&tc, 0, 1, 1);
    begin(2, 1180, 100);
    frame();
    ASSERT_TRUE(tc.button_down[0]);
    // Hiding a held button must not strand its touch: it stays visible until the release and goes
    // away afterwards.
    touch_controls_set_button(&tc, 0, 0, 1);
    TouchButtonState b;
    EXPECT_TRUE(touch_controls_button(&b, &tc, 0)->visible);
    EXPECT_TRUE(b.lit);
    end(2, 1180, 100);
    frame();
    frame();
    EXPECT_FALSE(touch_controls_button(&b, &tc, 0)->visible);
}

TEST_F(TouchUpdate, JumpHeldLetsANewTouchPlaceTheStick) {
    begin(1, 1160, 600);
    TouchControlsFrame f = frame();
    EXPECT_TRUE(f.jump);
    // A second touch on the jump button, inside the stick zone of a wide layout.
    tc.landscape.zone_w = 1;
    begin(2, 1160, 600);
    f = frame();
    EXPECT_TRUE(f.jump);
    EXPECT_TRUE(tc.stick_active);
    EXPECT_EQ(tc.stick_touch, 2);
}

TEST_F(TouchUpdate, TouchOverTheUiStaysFreeAndLooks) {
    desc.ui = ui;
    reinit();
    // The game's own element over button 0.
    draw([] {
        UITestSystem::open_fixed(ui_id("GameMenu"), 100, 100);
        Lyt__CloseElement();
    });
    // The menu lies at the layout's top-left: (0, 0, 100, 100). Move button 0 under it.
    tc.landscape.buttons[0] = TouchButtonLayout{TOUCH_ANCHOR_TOP_LEFT, 50, 50, 80};
    in.last_device = INPUT_DEVICE_TOUCH;
    begin(1, 50, 50);
    TouchControlsFrame f = frame();
    EXPECT_EQ(f.buttons[0].pressed, 0);
    EXPECT_FALSE(tc.button_down[0]);
    // Left unconsumed so that the game's own menu can still react to the touch.
    EXPECT_FALSE(in.touches[0].consumed);
    move(1, 55, 47);
    f = frame();
    // Look keeps screen direction: moving up by 3 gives y -3, unlike the stick, whose y is
    // flipped.
    expect_vec2(f.look, vec2{5, -3});
    // Outside the element the controls take touches as usual.
    EXPECT_FALSE(ui_point_over(ui, Lyt_Vector2{1160, 600}));
    begin(2, 1160, 600);
    f = frame();
    EXPECT_TRUE(f.jump);
}

TEST_F(TouchUpdate, OwnCirclesDoNotHideTheControlsFromTheirTouches) {
    desc.ui = ui;
    reinit();
    in.last_device = INPUT_DEVICE_TOUCH;
    frame();
    // The touches below land on elements the UI knows about. If the controls counted their own
    // circles as UI, drawing them once would block every later press.
    draw();  // the jump and both buttons are now elements of the UI
    begin(1, 1160, 600);
    begin(2, 1180, 100);
    TouchControlsFrame f = frame();
    EXPECT_TRUE(f.jump);
    EXPECT_EQ(f.buttons[0].pressed, 1);
}

TEST_F(TouchUpdate, FreeFingerLooksFromItsSecondUpdate) {
    begin(1, 700, 300);
    TouchControlsFrame f = frame();
    // The first update has no earlier position to compare with, so the motion is zero, yet
    // look_time is already stamped.
    expect_vec2(f.look, vec2{0, 0}, 0);
    EXPECT_EQ(f.look_time, clock);
    const f32 first = clock;
    move(1, 705, 297);
    f = frame();
    expect_vec2(f.look, vec2{5, -3});
    EXPECT_GT(f.look_time, first);
    f = frame();
    // Look is the motion since the previous update, so a resting finger gives zero and does not
    // repeat the last value.
    expect_vec2(f.look, vec2{0, 0}, 0);
}

TEST_F(TouchUpdate, LookButtonAddsItsMotion) {
    begin(3, 600, 100);
    TouchControlsFrame f = frame();
    EXPECT_EQ(f.buttons[1].pressed, 1);
    move(3, 610, 104);
    f = frame();
    // Button 1 has look set, so dragging the finger that holds it turns the view while the button
    // stays down.
    expect_vec2(f.look, vec2{10, 4});
    EXPECT_EQ(f.look_time, clock);
    EXPECT_EQ(f.buttons[1].down, 1);
}

TEST_F(TouchUpdate, TwoFingersCloseInTimeCancelTheStickAndPinch) {
    for (b32 no_pinch : {0, 1}) {
        desc.no_pinch = no_pinch;
        reinit();
        begin(1, 100, 500);
        frame(0.1f);
        ASSERT_TRUE(tc.stick_active);
        begin(2, 700, 500);
        // The gap between the updates that first see each finger is 0.1, inside the default window
        // of 0.15. The stick lets go and the gesture takes both fingers; pinch is 0 as there is no
        // earlier distance yet.
        TouchControlsFrame f = frame(0.1f);
        EXPECT_FALSE(tc.stick_active) << no_pinch;
        EXPECT_TRUE(tc.gesture_active);
        EXPECT_EQ(f.pinch, 0.0f);
        move(1, 90, 500);
        move(2, 720, 500);
        f = frame(0.05f);
        if (no_pinch) {
            EXPECT_EQ(f.pinch, 0.0f);  // the older finger looks
            expect_vec2(f.look, vec2{-10, 0});
        } else {
            // The distance grows from 700 - 100 = 600 to 720 - 90 = 630, so pinch is 30; spreading
            // the fingers is positive.
            EXPECT_NEAR(f.pinch, 30.0f, 1e-4f);
            expect_vec2(f.look, vec2{0, 0}, 0);
        }
        end(1, 80, 500);
        end(2, 720, 500);
        frame();
        frame();
        EXPECT_FALSE(tc.gesture_active);
    }
}

TEST_F(TouchUpdate, SecondFingerLateKeepsTheStick) {
    begin(1, 100, 500);
    frame(0.1f);
    begin(2, 700, 500);
    // The longer frame makes the gap 0.2, past the 0.15 window, so no gesture starts and the
    // second finger, outside the stick zone, looks instead.
    frame(0.2f);
    EXPECT_TRUE(tc.stick_active);
    move(2, 710, 500);
    TouchControlsFrame f = frame();
    expect_vec2(f.look, vec2{10, 0});
}

TEST_F(TouchUpdate, TapBetweenUpdatesPressesNothing) {
    begin(1, 1160, 600);
    // Both events arrive before an update runs, so the press is dropped, but the device still
    // switches to touch and the controls appear.
    end(1, 1160, 600);
    TouchControlsFrame f = frame();
    EXPECT_FALSE(f.jump);
    EXPECT_FALSE(tc.jump_down);
    EXPECT_EQ(in.last_device, (u32)INPUT_DEVICE_TOUCH);
    EXPECT_TRUE(f.visible);
}

TEST_F(TouchUpdate, VisibleOnlyForTouchOrWhenForced) {
    TouchControlsFrame f = frame();
    EXPECT_FALSE(f.visible);
    desc.force_visible = 1;
    reinit();
    f = frame();
    EXPECT_TRUE(f.visible);
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(TouchUpdate, NothingIsDeclaredWhileNotVisible) {
    begin(1, 100, 500);
    begin(2, 1180, 100);
    frame();
    // Switching device hides the controls without releasing anything: the stick and button stay
    // held in tc, and drawing alone is suppressed.
    in.last_device = INPUT_DEVICE_KEYBOARD_MOUSE;
    frame();
    ASSERT_TRUE(tc.stick_active);
    ASSERT_TRUE(tc.button_down[0]);
    EXPECT_TRUE(draw().empty());
}

TEST_F(TouchUpdate, StickButtonsAndJumpAreRoundBoxesOfTheirSizes) {
    desc.buttons[0].label = "Fire";
    reinit();
    begin(1, 100, 500);
    frame();
    move(1, 150, 500);  // past full deflection: the knob stops at the travel
    frame();
    const auto cmds = draw();
    // Sizes are diameters: the outer circle is 2 * 45 = 90 and the ring 2 * 20 = 40. The finger is
    // 50 to the right of the origin, but the knob stops at the travel of 20, so its centre is at x
    // 120.
    struct Case {
        Lyt_ElementId id;
        vec2 centre;
        f32 size;
        f32 alpha;
    } cases[] = {
        {ui_id("TouchStickOuter"), {100, 500}, 90, 60},
        {ui_id("TouchStickRing"), {100, 500}, 40, 90},
        {ui_id("TouchStickMiddle"), {120, 500}, 20, 200},
        {ui_idi("TouchButton", 0), {1180, 100}, 80, 70},
        {ui_idi("TouchButton", 1), {600, 100}, 80, 70},
        {ui_id("TouchJumpButton"), {1160, 600}, 70, 90},
    };
    for (const Case& c : cases) {
        const TouchTest::Cmd* m = find(cmds, c.id);
        ASSERT_NE(m, nullptr) << c.size;
        EXPECT_NEAR(m->box.x + 0.5f * m->box.width, c.centre.x, 1e-3f);
        EXPECT_NEAR(m->box.y + 0.5f * m->box.height, c.centre.y, 1e-3f);
        EXPECT_NEAR(m->box.width, c.size, 1e-3f);
        EXPECT_NEAR(m->box.height, c.size, 1e-3f);
        EXPECT_EQ(m->colour.a, c.alpha);
        EXPECT_EQ(m->colour.r, 255.0f);
    }
    u32 texts = 0;
    for (const auto& c : cmds)
        if (c.type == LYT_RENDER_COMMAND_TYPE_TEXT) {
            ++texts;
            EXPECT_EQ(c.font_size, 14.0f);
        }
    // Button 0 alone has a label; one without a label must not emit an empty text command.
    EXPECT_EQ(texts, 1u);
}

TEST_F(TouchUpdate, HeldAndLitButtonsBrighten) {
    // Button 1 is lit without a touch and button 0 is held without being lit; either state raises
    // the alpha from 70 to 150. The held jump goes from 90 to 160.
    touch_controls_set_button(&tc, 1, 1, 1);
    begin(1, 1160, 600);
    begin(2, 1180, 100);
    frame();
    const auto cmds = draw();
    EXPECT_EQ(find(cmds, ui_idi("TouchButton", 0))->colour.a, 150.0f);
    EXPECT_EQ(find(cmds, ui_idi("TouchButton", 1))->colour.a, 150.0f);
    EXPECT_EQ(find(cmds, ui_id("TouchJumpButton"))->colour.a, 160.0f);
    // No touch started the stick, so its circles are not declared at all.
    EXPECT_EQ(find(cmds, ui_id("TouchStickOuter")), nullptr);
}

TEST_F(TouchUpdate, LabelsScaleWhenTheStyleHasNoSize) {
    desc.buttons[0].label = "A";
    desc.buttons[1].label = "B";
    reinit();
    resize(390, 844);
    // This window is taller than wide, so the portrait layout applies; the buttons set up for
    // landscape play no part here.
    tc.portrait.buttons[0] = TouchButtonLayout{TOUCH_ANCHOR_TOP_LEFT, 100, 100, 60};
    tc.portrait.buttons[1] = TouchButtonLayout{TOUCH_ANCHOR_TOP_LEFT, 200, 100, 60};
    in.last_device = INPUT_DEVICE_TOUCH;
    frame();
    auto cmds = draw();
    u32 texts = 0;
    for (const auto& c : cmds)
        if (c.type == LYT_RENDER_COMMAND_TYPE_TEXT) {
            ++texts;
            // The default size of 14 is multiplied by the small-window scale: 14 * 0.8 = 11.2.
            EXPECT_NEAR(c.font_size, 11.2f, 1e-5f);
        }
    EXPECT_EQ(texts, 2u);
    desc.label_style.font_size = 20;
    // The portrait buttons exist only in tc, and reinit rebuilds that from desc, so the layout is
    // saved and put back.
    const TouchLayout portrait = tc.portrait;
    reinit();
    tc.portrait = portrait;
    frame();
    cmds = draw();
    for (const auto& c : cmds)
        if (c.type == LYT_RENDER_COMMAND_TYPE_TEXT) {
            // A size given in the style is used as it is; scaled, it would be 16.
            EXPECT_EQ(c.font_size, 20.0f);
        }
    TestLogCapture log;
    touch_controls_draw_button(&tc, 8);
    EXPECT_EQ(log.only(LOG_ERROR, "touch_controls"), qv_test_msg(TOUCH_MSG_BUTTON_RANGE, 8u));
}

}  // namespace
