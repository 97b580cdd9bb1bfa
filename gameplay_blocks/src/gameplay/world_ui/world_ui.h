// World UI: screen-space UI that belongs to places in the world (nametags, popups, prompts, pins),
// and UI panels on the faces of world objects.
//
//   world_ui_init(w, nullptr);                         // main lane, once per world
//   WorldUi e = {}; e.kind = WORLD_UI_NAMETAG; e.offset = {0, 2, 0};
//   WorldUiLabel l = {}; string64_set_cstr(&l.text, "Ada");
//   world_ui_add(w, player, &e, &l);
//   world_ui_popup(w, &popup_desc);                    // a popup that deletes itself
//   // every frame, main lane, before the ECS flush:
//   world_ui_schedule(w);
//   ecs_flush_frame(w, dt);
//   // inside the UI frame, after the flush:
//   world_ui_draw(w, &theme);
//
// Panels: surface_gui_init(w, ui, renderer) once; surface_gui_add(w, entity, &gui) per panel;
// each frame surface_gui_draw_text(w) inside the UI frame and surface_gui_place(w) once the
// transforms are current. Anchored panels (world_ui_panel_*) place a surface near a point.
//
// Screen positions are pixels with y growing downward; times are seconds.
#pragma once

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

struct CollisionLayer;

#define WORLD_UI_MAX_SURFACE_GUIS 64u
#define WORLD_UI_MAX_STACK 256u
#define WORLD_UI_KEY_COUNT 83

#define WORLD_UI_MSG_NOT_INIT "world_ui_schedule: world_ui_init not called"
#define WORLD_UI_MSG_SURFACE_NOT_INIT "world_ui: surface_gui_init not called"
#define WORLD_UI_MSG_POOL_EXHAUSTED "world_ui: surface_gui pool exhausted (WORLD_UI_MAX_SURFACE_GUIS)"
#define WORLD_UI_MSG_NEEDS_TRANSFORM "surface_gui_add: entity needs WorldTransform -- the adornee the panel follows"
#define WORLD_UI_MSG_CANVAS_CLAMPED \
    "surface_gui: panel canvas %x% from %px per unit x %x% units is not a usable size; clamped to %x%"

QV_REFLECT() enum WorldUiKind : i32 {
    WORLD_UI_NAMETAG = 0,
    WORLD_UI_POPUP = 1,
    WORLD_UI_PROMPT = 2,
    WORLD_UI_PIN = 3,
    WORLD_UI_KIND_COUNT = 4,
};

QV_REFLECT() enum WorldUiFillMode : i32 {
    WORLD_UI_FILL_NONE = 0,
    WORLD_UI_FILL_ALWAYS = 1,
    WORLD_UI_FILL_ON_HIT = 2,
};

// An element's settings.
QV_REFLECT() struct WorldUi {
    WorldUiKind kind;
    vec3 offset;          // added to the WorldTransform position; the world point without one
    b32 screen_anchored;  // a fixed screen place instead of a world point
    vec2 screen_frac;     // that place as a fraction of the viewport
    vec2 screen_px;       // pixels added to it
    f32 max_distance;     // hidden farther than this from the camera; <= 0: no limit
    b32 occlude;          // hidden while the occluder layer blocks the line from the camera
    b32 clamp_edge;       // off screen or behind: moved onto the screen edge
    f32 edge_margin;      // pixels between a clamped element and the edge
    f32 fade_s;           // seconds of a full fade; <= 0 switches at once
    u32 stack_group;      // non-zero: stacked with the group's other elements
    vec2 stack_size;      // the element's box for stacking, pixels
    f32 stack_relax;      // pixels per second a pushed element returns
};

// An element's content.
QV_REFLECT() struct WorldUiLabel {
    String64Bytes text;
    String64Bytes sub;  // empty: none
    ColorF32 color;     // channels 0..1
    f32 fill;           // bar fraction, drawn clamped to [0, 1]
    WorldUiFillMode fill_mode;
    f32 fill_hold;      // seconds an ON_HIT bar stays after a drop
    f32 fill_age;       // seconds since fill last dropped
    f32 fill_prev;      // fill at the last projection
};

QV_REFLECT() struct WorldUiPrompt {
    i32 key;    // input key 0..82; 83 or more, or negative: no key
    f32 range;  // ground-plane focus distance; <= 0 means 10
    b32 enabled;
};

struct WorldUiPopup {
    f32 age;
    f32 lifetime;
    f32 rise;        // world units risen over the life
    vec2 drift;      // pixels moved after the pop-in
    vec2 pop_offset; // pixels of offset at the start of the pop-in
    f32 pop_in;      // fraction of the life spent popping in
    f32 fade_start;  // fraction of the life after which it fades
    f32 pop_scale;   // scale at the start of the pop-in
};

// The projected state.
struct WorldUiScreen {
    f32 x, y;
    f32 distance;
    f32 angle;
    f32 alpha;
    f32 stack_offset;
    b32 in_front, on_screen, clamped, occluded;
    b32 visible;
    b32 occlusion_tested;
    b32 focused;
    b32 pressed;
};

// Tag: the entity prompts measure their range from.
struct WorldUiInteractor {
    u8 tag;
};

struct WorldUiSettings {
    b32 occlude;
    u32 occluder_layer[2];  // collision layer handle of EcsPhysicsWorld, low word first; generation 0: static layer
    i32 occlusion_interval;
    f32 occlusion_skin;
};

struct WorldUiView {
    mat4 view_proj;
    vec3 camera_pos;
    f32 width, height;
    const CollisionLayer* occluder;
    u32 frame;
    b32 valid;
};

struct WorldUiPopupDesc {
    vec3 position;
    b32 screen_anchored;
    vec2 screen_frac;
    vec2 screen_px;
    String64Bytes text;
    ColorF32 color;
    f32 lifetime;
    f32 rise;
    vec2 drift;
    vec2 pop_offset;
    f32 pop_in;
    f32 fade_start;
    f32 pop_scale;
    f32 jitter;
    u32 stack_group;
    vec2 stack_size;
};

struct WorldUiStackEntry {
    WorldUiScreen* screen;
    const WorldUi* element;
    f32 age;
    EcsEntity entity;
};

// How the world UI looks; owned by the game.
struct WorldUiTheme {
    u32 kinds;  // bit k draws kind k
    i16 z_index;
    i32 nametag_attach;
    UITextStyle name_style, sub_style;
    f32 bar_width, bar_height;
    ColorF32 bar_background, bar_fill;
    f32 nametag_gap;
    i32 popup_attach;
    UITextStyle popup_style;
    f32 popup_outline;  // > 0: outline width as a fraction of the font size
    ColorF32 popup_outline_color;
    i32 prompt_attach;
    UITextStyle key_style;
    UITextStyle prompt_text_style, prompt_sub_style;
    f32 badge_width, badge_height;
    ColorF32 badge_ring_color;
    ColorF32 prompt_background, prompt_border_color;
    f32 prompt_radius;
    f32 prompt_pad_x, prompt_pad_y;
    f32 prompt_gap;
    i32 pin_attach;
    f32 pin_size;
    ColorF32 pin_color;
    UITextStyle pin_style;
};

// Component and resource ids in this world (cached per world).
u64 world_ui_component(EcsWorld* world);
u64 world_ui_label_component(EcsWorld* world);
u64 world_ui_prompt_component(EcsWorld* world);
u64 world_ui_popup_component(EcsWorld* world);
u64 world_ui_screen_component(EcsWorld* world);
u64 world_ui_interactor_component(EcsWorld* world);

// Writes the settings (null: all zero; interval 0 -> 3, skin <= 0 -> 0.02) and zero-fills the view.
void world_ui_init(EcsWorld* world, const WorldUiSettings* settings);
// Queues the six systems (main lane only). Asserts that world_ui_init ran.
void world_ui_schedule(EcsWorld* world);
// Sets WorldUi, WorldUiLabel (bar hidden: fill_age 1e9, fill_prev = fill) and a zeroed WorldUiScreen.
void world_ui_add(EcsWorld* world, EcsEntity entity, const WorldUi* element, const WorldUiLabel* label);
EcsEntity world_ui_popup(EcsWorld* world, const WorldUiPopupDesc* desc);
WorldUiScreen* world_ui_get_screen(EcsWorld* world, EcsEntity entity);

// Projection (writes x, y, distance, angle, in_front, on_screen, clamped).
void world_ui_project_point(const WorldUiView* view, const WorldUi* element, vec3 point, WorldUiScreen* out);
f32 world_ui_ease_out_quad(f32 t);
// The ease-out timing curve (control points (0, 0) and (0.58, 1)).
f32 world_ui_ease_out(f32 t);
void world_ui_stack(WorldUiStackEntry* entries, u32 count, f32 dt);

// Declares the UI of every faded-in element (inside the UI frame, after the flush).
void world_ui_draw(EcsWorld* world, const WorldUiTheme* theme);
// The display name of a prompt key; null for a key outside 0..82.
const char* world_ui_key_name(i32 key);

// The systems' bodies.
void world_ui_ensure_system(EcsIter* it);
void world_ui_popup_system(EcsIter* it);
void world_ui_view_system(EcsIter* it);
void world_ui_occluder_system(EcsIter* it);
void world_ui_project_system(EcsIter* it);
void world_ui_consolidate_system(EcsIter* it);

// ---------------------------------------------------------------------------
// Surface GUI panels

QV_REFLECT() enum SurfaceFace : i32 {
    FACE_TOP = 0,
    FACE_BOTTOM = 1,
    FACE_FRONT = 2,
    FACE_BACK = 3,
    FACE_LEFT = 4,
    FACE_RIGHT = 5,
};

QV_REFLECT() struct SurfaceGui {
    SurfaceFace face;
    f32 pixels_per_stud;
    f32 face_w_studs, face_h_studs;
    b32 always_on_top;
    ColorF32 clear_color;
};

QV_REFLECT() struct SurfaceGuiText {
    String64Bytes text;
    ColorF32 text_color;  // 0..1; alpha unused
    b32 text_scaled;      // font size 70 % of the panel's pixel height instead of 40
};

struct SurfaceGuiSlot {
    b32 used;
    EcsEntity entity;
    UISurface* surface;
    SurfaceFace face;
};

struct EcsWorldUiState {
    UISystem* ui;
    Renderer* renderer;
    u64 font;
    SurfaceGuiSlot slots[WORLD_UI_MAX_SURFACE_GUIS];
};

#define WORLD_UI_PANEL_FIXED_PIXELS 1

struct WorldUiPanelDesc {
    u32 canvas_w, canvas_h;
    f32 ppu;
    i32 mode;  // WORLD_UI_PANEL_FIXED_PIXELS: constant on-screen height
    f32 pixel_height;
    vec3 world_offset;
    vec3 view_offset;  // along the camera's right, up and forward axes
    f32 max_distance;  // <= 0: no limit
    b32 always_on_top;
    ColorF32 clear_color;
};

struct WorldUiPanel {
    UISurface* surface;
    i32 mode;
    f32 pixel_height;
    f32 max_distance;
    vec3 world_offset;
    vec3 view_offset;
    b32 visible;
};

u64 surface_gui_component(EcsWorld* world);
u64 surface_gui_text_component(EcsWorld* world);

void surface_gui_init(EcsWorld* world, UISystem* ui, Renderer* renderer);
void surface_gui_add(EcsWorld* world, EcsEntity entity, const SurfaceGui* gui);
void surface_gui_sync(EcsWorld* world);
void surface_gui_remove(EcsWorld* world, EcsEntity entity);
UISurface* surface_gui_get(EcsWorld* world, EcsEntity entity);
SurfaceGuiSlot* surface_gui_find(EcsWorldUiState* state, EcsEntity entity);
EcsWorldUiState* surface_gui_state(EcsWorld* world);
void surface_gui_draw_text(EcsWorld* world);
void surface_gui_place(EcsWorld* world);
// The rotation that turns a panel (normal along local +y, canvas x along local +x) to the face.
quat world_ui_face_rotation(SurfaceFace face);
// The rotation whose matrix has the columns x, y, z.
quat world_ui_quat_from_axes(vec3 x, vec3 y, vec3 z);
// The canvas of a panel: pixels per stud times its size, truncated; values that are not a usable
// size (not finite, below 1, above the largest texture) are clamped with one warning.
void surface_gui_canvas_size(const SurfaceGui* gui, u32* width, u32* height);

void world_ui_panel_create(WorldUiPanel* out, UISystem* ui, Renderer* renderer, const WorldUiPanelDesc* desc);
b32 world_ui_panel_update(WorldUiPanel* panel, const Camera* camera, u32 viewport_height, vec3 anchor);
void world_ui_panel_destroy(UISystem* ui, Renderer* renderer, UISurface** surface);
