// On-screen touch controls: a virtual stick, a jump button and up to eight further round buttons,
// plus look dragging and two-finger pinch from the touches no control holds. A plain object the
// game owns (no ECS): it creates one from a description, updates it once per frame from the
// engine's input state and declares it into the UI frame it is building.
//
//   TouchControlsDesc d = {};                    // all zeros: default layouts
//   TouchControls tc;
//   touch_controls_init(&tc, &d);
//   each frame, after input_state_apply_events:
//     TouchControlsFrame f;
//     touch_controls_update(&f, &tc, &input, now);   // f.stick, f.jump, f.look, f.pinch ...
//     ... between the UI's frame begin and its layout end:
//     touch_controls_draw(&tc);
//
// Sizes are in the window's logical points, scaled by a factor chosen from the screen size;
// positions have their origin at the window's top left with y growing down, as the window
// information and the touches of the input state have them. Main thread (the input state's owner).
#pragma once

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

#define TOUCH_MAX_BUTTONS 8u

#define TOUCH_MSG_SET_BUTTON_RANGE "touch_controls_set_button: index % out of range"
#define TOUCH_MSG_BUTTON_RANGE "touch_controls_button: index % out of range"

struct TouchButtonDesc {
    b32 enabled;        // the button exists
    b32 look;           // while held, its touch's motion adds to the look delta
    const char* label;  // drawn on the button; null for none. Kept by pointer: must outlive the controls
};

// Anchors of the safe area's corners; any other value counts as bottom-right.
enum TouchAnchor : u32 {
    TOUCH_ANCHOR_BOTTOM_RIGHT = 0,
    TOUCH_ANCHOR_BOTTOM_LEFT = 1,
    TOUCH_ANCHOR_TOP_RIGHT = 2,
    TOUCH_ANCHOR_TOP_LEFT = 3,
};

struct TouchButtonLayout {
    u32 anchor;  // TouchAnchor
    f32 x, y;    // the centre's offset inward from the anchored corner (points)
    f32 size;    // diameter (points); 0 hides the button
};

struct TouchLayout {
    b32 valid;  // 0: the default layout replaces it
    f32 zone_x, zone_y, zone_w, zone_h;  // stick zone, fractions of the safe area
    f32 stick_outer, stick_ring, stick_knob;  // radii of the drawn circles
    f32 dead_zone;  // knob distance without direction
    f32 travel;     // knob distance of full deflection
    f32 jump_size;  // diameter
    f32 jump_x, jump_y;  // centre left of the safe area's right edge and above its bottom
    f32 two_finger_window;  // seconds; 0 disables the rule
    TouchButtonLayout buttons[TOUCH_MAX_BUTTONS];
};

struct TouchControlsDesc {
    b32 force_visible;  // show even when the last input device is not the touch screen
    b32 no_jump;
    f32 scale;           // fixed; not positive: chosen from the screen size
    f32 size_threshold;  // 500: screens whose smaller side reaches it use scale 1
    f32 small_scale;     // 0.8
    UISystem* ui;        // may be null: touches starting over its elements are left to it
    b32 no_pinch;        // two free touches do not pinch; the older one looks
    TouchButtonDesc buttons[TOUCH_MAX_BUTTONS];
    UITextStyle label_style;
    TouchLayout landscape, portrait;
};

struct TouchRect {
    f32 x, y, w, h;
};

struct TouchControls {
    TouchControlsDesc desc;
    TouchLayout landscape, portrait;  // resolved
    f32 size_threshold, small_scale;  // resolved
    // Run-time state.
    b32 stick_active;
    i32 stick_touch;
    vec2 stick_origin;
    vec2 knob_offset;
    b32 gesture_active;
    i32 gesture_touch;  // a former stick touch now looking or pinching
    b32 jump_down;
    i32 jump_touch;
    b32 button_down[TOUCH_MAX_BUTTONS];
    i32 button_touch[TOUCH_MAX_BUTTONS];
    vec2 button_touch_pos[TOUCH_MAX_BUTTONS];
    b32 button_hidden[TOUCH_MAX_BUTTONS];
    b32 button_lit[TOUCH_MAX_BUTTONS];
    vec2 button_centre[TOUCH_MAX_BUTTONS];  // of the latest layout
    f32 button_size[TOUCH_MAX_BUTTONS];
    i32 free_touch[2];
    u32 free_count;
    vec2 free_pos[2];
    TouchRect zone;
    vec2 jump_centre;
    f32 jump_size;
    f32 scale;
    b32 landscape_active;
    b32 visible;
    f32 look_time;
};

struct TouchButtonState {
    b32 visible;
    b32 down;
    b32 lit;
    vec2 centre;
    f32 size;
    const char* label;
};

struct TouchStickState {
    b32 active;
    vec2 origin;
    vec2 knob;  // knob centre
    f32 outer_radius, ring_radius, knob_radius, travel;  // scaled
    TouchRect zone;
};

struct TouchButtonFrame {
    i32 down;      // the holding touch is down
    i32 pressed;   // taken by a touch in this update
    i32 released;  // the holding touch ended this frame
};

// One update's result.
struct TouchControlsFrame {
    vec2 stick;  // x right, y up, length at most 1; (0, 0) inside the dead zone
    f32 stick_magnitude;  // knob distance / scaled travel, not clamped
    b32 jump;
    TouchButtonFrame buttons[TOUCH_MAX_BUTTONS];
    vec2 look;   // points, x right, y down
    f32 pinch;   // change of the two free touches' distance (points), positive when spreading
    b32 visible;
    f32 look_time;
};

// ---------------------------------------------------------------------------
// Records and layout

TouchControls* touch_controls_init(TouchControls* out, const TouchControlsDesc* desc);
TouchLayout* touch_layout_default(TouchLayout* out, b32 portrait);
void touch_controls_set_button(TouchControls* controls, u32 index, b32 shown, b32 lit);
TouchButtonState* touch_controls_button(TouchButtonState* out, const TouchControls* controls, u32 index);
TouchButtonState* touch_controls_jump(TouchButtonState* out, const TouchControls* controls);
TouchStickState* touch_controls_stick(TouchStickState* out, const TouchControls* controls);
vec2 touch_anchor_point(u32 anchor, vec2 offset, f32 x, f32 y, f32 w, f32 h);
b32 touch_in_circle(vec2 point, vec2 centre, f32 radius);
b32 touch_in_rect(vec2 point, vec2 origin, vec2 size);

// ---------------------------------------------------------------------------
// Update and drawing

// now: the caller's clock (seconds), stored in look_time whenever a touch drives the look.
TouchControlsFrame* touch_controls_update(TouchControlsFrame* out, TouchControls* controls, InputState* input, f32 now);

void touch_controls_draw(const TouchControls* controls);
void touch_controls_draw_stick(const TouchControls* controls);
void touch_controls_draw_button(const TouchControls* controls, u32 index);
void touch_controls_draw_jump(const TouchControls* controls);
// A round box of diameter d centred on centre, floating on the layout root; pointer events pass
// through it, and the UI's hit test does not count it.
void touch_controls_circle(Lyt_ElementId id, vec2 centre, f32 diameter, Lyt_Color colour);
