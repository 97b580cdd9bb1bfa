// HUD messages: three on-screen message channels, each running its messages through an enter,
// hold and leave cycle with a bounded priority queue and a bounded delay list; the messages'
// drawing through the UI; and stateless HUD geometry (compass and minimap markers, fitting points
// into a square, an outline distance texture).
//
//   HudMsgChannelConfig cfg[3] = {{HUD_MSG_MODE_QUEUE, 0.25f, 0.25f, 0}, ...};
//   HudMessages* hud = hud_msg_init(w, cfg);          // main thread, outside the flush
//   HudMsgDesc m = {}; m.channel = 0; string256_set_cstr(&m.title, "Round *one*"); m.duration = 2;
//   hud_msg_push(w, &m);                              // any time; applied by the next flush
//   // every frame, before the ECS flush:
//   hud_msg_schedule(w);
//   ecs_flush_frame(w, dt);
//   // inside the UI frame:
//   hud_msg_draw(hud, ui, 0, &style);
#pragma once

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/str.h"

#define HUD_MSG_CHANNELS 3u
#define HUD_MSG_KINDS 4u
#define HUD_MSG_QUEUE 8u
#define HUD_MSG_DELAYED 8u

#define HUD_MSG_MODE_QUEUE 0u
#define HUD_MSG_MODE_REPLACE 1u

#define HUD_MSG_IDLE 0u
#define HUD_MSG_IN 1u
#define HUD_MSG_HOLD 2u
#define HUD_MSG_OUT 3u

#define HUD_MSG_REQUEST_PUSH 0u
#define HUD_MSG_REQUEST_CLEAR 1u

#define HUD_MSG_ANIM_FADE 0u
#define HUD_MSG_ANIM_SLIDE 1u
#define HUD_MSG_ANIM_POP 2u

#define HUD_MSG_OUT_OF_RANGE "hud_msg_push: channel or kind out of range"
#define HUD_MSG_QUEUE_FULL "hud_msg: channel queue full, message dropped"
#define HUD_MSG_DELAY_FULL "hud_msg: channel delay list full, message dropped"
#define HUD_MSG_BAD_REQUEST "hud_msg: request with channel % and kind % names no channel or style; ignored"

struct HudMsgDesc {
    u32 channel;
    String256Bytes title;  // lines split at line feeds; *emphasis*
    String128Bytes body;
    String32Bytes icon;
    u32 kind;
    i32 priority;
    f32 duration;  // <= 0: stays until cleared, replaced or pre-empted
    f32 delay;     // > 0: waits in the delay list first
    u32 key;       // non-zero: a later message with the key updates this one
};

struct HudMsgChannelConfig {
    u32 mode;  // HUD_MSG_MODE_*
    f32 in_time;
    f32 out_time;
    u32 restart;
};

struct HudMsgDelayed {
    HudMsgDesc msg;
    f32 remaining;
};

struct HudMsgChannel {
    HudMsgDesc current;
    u32 state;  // HUD_MSG_IDLE, _IN, _HOLD, _OUT
    f32 t;
    f32 hold;
    u32 show_count;
    HudMsgDesc queue[HUD_MSG_QUEUE];
    u32 queue_count;
    HudMsgDelayed delayed[HUD_MSG_DELAYED];
    u32 delayed_count;
};

struct HudMessages {
    HudMsgChannelConfig config[HUD_MSG_CHANNELS];
    HudMsgChannel channels[HUD_MSG_CHANNELS];
};

struct HudMsgRequest {
    u32 kind;  // HUD_MSG_REQUEST_PUSH, or any non-zero value: clear
    u32 channel;
    HudMsgDesc msg;
};

struct HudMsgView {
    const HudMsgDesc* msg;
    u32 state;
    f32 t;
    u32 show_count;
};

struct HudMsgKindStyles {
    UITextStyle title;
    UITextStyle body;
};

// The UI box's border and shadow forms, as the style carries them.
struct HudMsgBorder {
    ColorF32 color;
    u16 left, right, top, bottom, between_children;
    u32 flag;
};
struct HudMsgShadow {
    ColorF32 color;
    f32 offset_x, offset_y;
    f32 blur, spread;
};

struct HudMsgStyle {
    u32 attach_element, attach_parent;
    f32 offset_x, offset_y;
    f32 anchor_x, anchor_y;  // fractions of the layout size
    i16 z_index;
    f32 max_width;  // <= 0: no limit
    u32 anim;       // HUD_MSG_ANIM_*
    f32 slide_x, slide_y;
    f32 pop_scale;
    UITextStyle title_style, body_style;
    UITextStyle emphasis_style;
    u32 title_upper, body_upper;
    f32 body_gap;
    HudMsgKindStyles kind_styles[HUD_MSG_KINDS];
    ColorF32 background;
    HudMsgBorder border;
    f32 corner_radius;
    u16 padding[4];  // left, right, top, bottom
    f32 backdrop_blur;
    HudMsgShadow shadow;
    u32 shadow_mode;  // 0 outer, 1 inset
    f32 skew;         // degrees along x
    f32 icon_width, icon_height;
    ColorF32 icon_glow;
    UITextStyle icon_style;
    f32 gap;
};

// Empties every channel and copies the three configs (null: all zero).
HudMessages* hud_msg_init(EcsWorld* world, const HudMsgChannelConfig* configs);
// Queues the request and tick systems (main thread only).
void hud_msg_schedule(EcsWorld* world);
// A request entity carrying a copy of the message (texts longer than their capacity are cut).
void hud_msg_push(EcsWorld* world, const HudMsgDesc* message);
void hud_msg_clear(EcsWorld* world, u32 channel);
b32 hud_msg_current(const HudMessages* hud, u32 channel, HudMsgView* out);
u64 hud_msg_request_component(EcsWorld* world);

// The channel state machine, as the systems run it.
void hud_msg_apply_request(HudMessages* hud, const HudMsgRequest* request);
void hud_msg_tick(HudMessages* hud, f32 dt);
void hud_msg_request_system(EcsIter* it);
void hud_msg_tick_system(EcsIter* it);

// Declares the channel's current message (inside the UI frame).
void hud_msg_draw(const HudMessages* hud, UISystem* ui, i32 channel, const HudMsgStyle* style);
// The ease timing curve (0.25, 0.1, 0.25, 1) and the overshooting pop curve (0.2, 0.9, 0.3, 1.2).
f32 hud_ease(f32 x);
f32 hud_pop(f32 x);

// ---------------------------------------------------------------------------
// Geometry

struct HudCompassStrip {
    f32 width;
    f32 half_fov;
    f32 falloff;
    f32 edge_fade;
};

struct HudMinimap {
    f32 center_x, center_y;
    f32 scale;
    f32 rotation;
    u32 rotate;
    f32 half_width, half_height;
    u32 shape;  // 1 elliptical, else rectangular
    f32 inset;
};

struct HudMinimapMarker {
    f32 x, y;
    u32 inside;
    u32 clamped;
    f32 angle;
};

struct HudFit {
    f32 scale;
    f32 offset_x, offset_y;
};

f32 hud_bearing(vec2 from, vec2 to);
u32 hud_compass_marker(const HudCompassStrip* strip, f32 bearing, f32 heading, f32* x, f32* alpha);
HudMinimapMarker* hud_minimap_marker(HudMinimapMarker* out, const HudMinimap* map, vec2 point, u32 clamp);
// count 0 gives the identity mapping.
HudFit* hud_fit_points(HudFit* out, const vec2* points, u32 count, f32 size, f32 margin);
f32 hud_segment_distance(vec2 point, vec2 a, vec2 b);
// The distance values (u16, row by row) of the outline texture; count 0 leaves every texel at 65535.
void hud_outline_sdf_values(u16* out, const vec2* points, u32 count, u32 closed, const HudFit* fit, u32 size,
                            f32 range);
// A size x size texture of one 16-bit channel: the distance to the polyline over range.
GpuTexture hud_outline_sdf_texture(const vec2* points, u32 count, u32 closed, const HudFit* fit, u32 size, f32 range);
