// The immediate-mode UI system: a layout context fed with the pointer and the frame size, whose
// render commands are drawn as GPU quad batches (rounded boxes, borders, images, box shadows,
// gradients and background layers, scissors and polygon clip paths).
//
//   UISystem* ui = ui_create(NULL, assets);          // once; never destroyed
//   each frame:
//     ui_begin_frame(ui, &input, dt);
//     Lyt__OpenElement(); ui_declare(&decl, __FILE__, __LINE__); ... Lyt__CloseElement();
//     ui_finish_layout(ui);                          // before the renderer's update
//     ui_end_frame(ui);                              // or drawn by the renderer feature "ui"
//
// Everything runs on the main thread. Memory from ui_frame_alloc lives until the next
// ui_begin_frame of the same system. Text is measured and drawn as MSDF glyph runs of the loaded fonts.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/ui/layout.h"
#include "qv/src/engine/ui/ui_anim.h"
#include "qv/src/engine/ui/ui_font.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

struct AssetSystem;
struct Camera;
struct InputState;

// Message texts (tests assert them).
#define UI_MSG_NO_LAYOUT_MEMORY "Failed to allocate layout memory"
#define UI_MSG_END_FRAME_ATTACHED \
    "ui_end_frame: this UISystem is attached to a renderer; call ui_finish_layout before renderer_update"
#define UI_MSG_SKEW_CLAMPED "ui: % declares a skew of 90 degrees or more; clamped to %"
#define UI_MSG_LAYOUT_ERROR "layout: type=% text=%"
#define UI_MSG_STAGING_OVERFLOW "ui quad staging overflow, flushing batch"
#define UI_MSG_QUAD_BUFFER_FULL \
    "ui: quad buffer full (capacity=% cap=%), dropping a batch — raise UIInitDesc.max_quad_instances"
#define UI_MSG_GLYPH_BUFFER_FULL                                                                          \
    "ui: glyph buffer full at % elements (ceiling %), dropping a batch — this frame renders short. raise " \
    "UIInitDesc.initial_glyphs; max_glyphs is only the ceiling"
#define UI_MSG_CLIP_BUFFER_FULL "ui: clip-path buffer full (capacity %), drawing this frame unclipped"
#define UI_MSG_PAINT_BUFFER_FULL \
    "ui: paint buffer full (capacity %), gradients, backgrounds and backdrops draw their colour this frame"
#define UI_MSG_PEAK_USE "ui: peak use % quads (capacity %), % glyphs (capacity %)"
#define UI_MSG_GROW_FAILED "ui: failed to grow % buffer to % elements"
#define UI_MSG_GREW "ui: grew % buffer to % elements"
#define UI_MSG_GLYPH_STAGING_OVERFLOW "ui glyph staging overflow, flushing batch"
#define UI_MSG_SHADOW_JOBS_FULL "ui: more than % wide text-shadows this frame, the rest are skipped"
#define UI_MSG_SHADOW_ATLAS_FULL "ui: text-shadow atlas full, a shadow is skipped"
#define UI_MSG_SHADOW_NO_PREPASS                                                                           \
    "ui: a wide text-shadow was drawn without its prepass (ui_render outside ui_end_frame or the renderer " \
    "feature); it is skipped"
#define UI_MSG_BACKDROP "ui: backdrop-filter: %"
#define UI_MSG_BACKDROP_NOT_OWNED \
    "ui_render inside a pass the UI does not own cannot split it (use ui_end_frame or ui_system_attach_to_renderer); drawn without it"
#define UI_MSG_BACKDROP_SURFACE "world-space UI surfaces are not supported; drawn without it"
#define UI_MSG_BACKDROP_SWAPCHAIN "on the swapchain it needs UIInitDesc.backdrop_filters (metal draws without it)"
#define UI_MSG_BACKDROP_COPY                                                                                  \
    "the target cannot be copied (multisampled, headless, or a metal swapchain without UIInitDesc.backdrop_filters); " \
    "drawn without it"
#define UI_MSG_BACKDROP_PIPELINES "its pipelines failed to compile; drawn without it"
#define UI_MSG_BACKDROP_JOBS "more than UI_BACKDROP_JOBS_MAX elements a frame; the rest draw without it"
#define UI_MSG_BACKDROP_LAYERS "more than UI_BACKDROP_LAYERS_MAX pass splits a frame; the rest draw without it"
#define UI_MSG_BACKDROP_ATLAS "the atlas is full; an element draws without it"
#define UI_MSG_SURFACE_CANVAS "ui_surface_create: desc->canvas_w > 0 && desc->canvas_h > 0 is required; no surface"
#define UI_MSG_SURFACE_PPU "ui_surface_create: ppu > 0.0f is required; no surface"
#define UI_MSG_SURFACE_FULL "ui_surface_create: all % surfaces are in use; no surface"
#define UI_MSG_SURFACE_TARGET "ui_surface_create: the surface's render target could not be made; no surface"
#define UI_MSG_SURFACE_INSTANCE "ui_surface_create: the renderer refused the surface's quad, material or instance; no surface"
#define UI_MSG_SURFACE_EMPTY                                                                                    \
    "ui_surface_end: nothing was drawn into this surface, so its render target is unwritten and stays unbound. " \
    "An empty scope, or a root sized with ui_sizing_grow -- which has no parent to grow into on a surface -- "   \
    "both produce zero draw commands."
#define UI_MSG_BACKDROP_DOWNSAMPLED "a region too wide for its blur is downsampled further than it needs"

#define UI_DEFAULT_MAX_FONTS 32u
#define UI_DEFAULT_MAX_QUADS 32768u
#define UI_DEFAULT_MAX_GLYPHS 32768u
#define UI_DEFAULT_INITIAL_QUADS 8192u
#define UI_DEFAULT_INITIAL_GLYPHS 1024u
#define UI_DEFAULT_FONT_PAGE_BUDGET 25165824u
#define UI_QUAD_STAGING 8192u
#define UI_GLYPH_STAGING 1024u
#define UI_CLIP_PATH_CAPACITY 256u
#define UI_PAINT_CAPACITY 256u
#define UI_SCISSOR_DEPTH 32u
#define UI_MAX_SHADOWS 4u
#define UI_MAX_LAYERS 4u
#define UI_FONT_CACHE_DIR_MAX 512u
#define UI_EXT_TAG 0x58454955u  // the bytes 'U', 'I', 'E', 'X'
#define UI_SKEW_LIMIT 89.9f
#define UI_TEXT_SHADOW_JOBS_MAX 256u
#define UI_TEXT_SHADOW_ATLAS_WIDTH 1024u
#define UI_TEXT_SHADOW_ATLAS_MAX_HEIGHT 4096u
#define UI_BACKDROP_JOBS_MAX 64u
#define UI_BACKDROP_LAYERS_MAX 8u
#define UI_BACKDROP_ATLAS_WIDTH 2048u
#define UI_BACKDROP_ATLAS_MAX_HEIGHT 4096u
#define UI_SURFACES_MAX 256u
#define UI_SURFACE_RELEASE_DELAY 3u
#define UI_SURFACE_ELEMENTS 1024u

// All fields optional; zero takes the default beside it. The whole record may be absent.
struct UIInitDesc {
    GpuRenderTarget render_target;  // 0: the swap chain and the window; else its size, pixel ratio 1
    const char* font_path;          // cooked default font; NULL: the system UI font (fonts module)
    u32 max_fonts;                  // font and family capacity (32)
    u32 max_quad_instances;         // ceiling of the quad instance buffer (32768)
    u32 max_glyphs;                 // ceiling of the glyph instance buffer (32768)
    u32 initial_quad_instances;     // first quad capacity, lowered to the ceiling (8192)
    u32 initial_glyphs;             // first glyph capacity, lowered to the ceiling (1024)
    u32 max_elements;               // layout element capacity (0: the layout engine's default)
    u32 font_page_budget;           // resident glyph-page bytes (24 MiB)
    const char* font_cache_dir;     // NULL: "fontcache" in the per-user folder; "": no font cache
    b32 backdrop_filters;           // ask for backdrop copies of the swap chain (0)
};

// The effective values of a descriptor (NULL = all defaults), as ui_create uses them.
UIInitDesc ui_init_desc_defaults(const UIInitDesc* desc);

// ---------------------------------------------------------------------------
// GPU records (read by the ui_quad shader exactly as laid out)

struct UIQuadInstance {
    f32 rect[4];           // x, y, width, height in the command's transformed frame, pixels
    f32 color[4];          // linear rgb, alpha
    f32 radii[4];          // top-left, top-right, bottom-left, bottom-right (fitted)
    f32 border[4];         // left, right, top, bottom
    f32 mode;              // kind (0 box, 1 drop shadow, 2 inset shadow) + 4 x clip index
    f32 paint_index;
    f32 paint_layers;
    f32 paint_flags;       // bit 0 gradient, bit 1 background layers, bit 2 backdrop
    // Shadows: offset, blur and spread. Boxes (kind 0): how far the drawn part stops short of the
    // box's left, top, right and bottom reach, in pixels of the box's frame (0 draws it whole).
    f32 shadow_offset[2];
    f32 shadow_blur;
    f32 shadow_spread;
    f32 ext_param;
    f32 opacity;
    f32 reserved[2];
    f32 axes[4];           // unit x axis, unit y axis
};
static_assert(sizeof(UIQuadInstance) == 128, "UIQuadInstance is 128 bytes");

struct UIGlyphInstance {
    f32 rect[4];
    f32 uv[4];
    f32 distance_range;
    f32 atlas_width;
    f32 atlas_height;
    f32 style;  // 0: shaded as the draw's blocks say; n: by the draw's style record n - 1 (ui_text_batch.h)
    f32 axes[4];
};
static_assert(sizeof(UIGlyphInstance) == 64, "UIGlyphInstance is 64 bytes");

struct UIClipPathRecord {
    f32 points[16];        // up to 8 points in target pixels
    f32 count;
    f32 parent_distance;   // records back to the enclosing clip path; 0 = none
    f32 reserved[2];
};
static_assert(sizeof(UIClipPathRecord) == 80, "UIClipPathRecord is 80 bytes");

struct UIPaintRecord {
    f32 g[9][4];
};
static_assert(sizeof(UIPaintRecord) == 144, "UIPaintRecord is 144 bytes");

struct UIVertexUniforms {
    f32 viewport[2];
    u32 first_instance;
    u32 vs_uniforms_pad0;
};
static_assert(sizeof(UIVertexUniforms) == 16, "UIVertexUniforms is 16 bytes");

// ---------------------------------------------------------------------------
// Declarations

struct UIGradientStop {
    f32 position;
    f32 r, g, b, a;  // 0..255
};

struct UIGradient {
    u32 kind;  // 0 = none; the shader's kinds: 1 linear, 2 radial, 3 conic
    f32 angle;
    u32 stop_count;
    UIGradientStop stops[4];
    u32 flag;
    u32 mode;
    u32 has_centre;
    f32 centre_x, centre_y;
    u32 repeat;
    f32 stop_values[4];
};

struct UIBackgroundLayer {
    UIGradient gradient;
    f32 size_x, size_y;          // layout units; 0 or less = the element's inner size
    f32 position_x, position_y;  // fractions of the free space left by the tile
    f32 offset_x, offset_y;      // layout units
    u32 repeat;                  // 0 both axes, 1 none, 2 x only, 3 y only
};

struct UIBackgroundLayerList {
    u32 count;  // at most 4 are used
    UIBackgroundLayer layers[UI_MAX_LAYERS];
};

struct UIBoxShadow {
    f32 color[4];  // 0..255; alpha 0 = empty slot
    f32 offset_x, offset_y;
    f32 blur;
    f32 spread;
    b32 inset;
};

struct UIClipPoint {
    f32 fraction_x, fraction_y;
    f32 offset_x, offset_y;
};

// The UI's element declaration: the layout engine's fields and the UI's extensions.
struct UIElementDecl {
    Lyt_ElementId id;
    Lyt_LayoutConfig layout;
    Lyt_Color background;
    Lyt_CornerRadius corner_radius;
    f32 aspect_ratio;
    void* image;  // GpuTexture*: the texture drawn by image commands
    struct {
        Lyt_Vector2 offset;
        Lyt_Vector2 expand;
        u32 parent_id;
        i16 z_index;
        Lyt_FloatingAttachPoints attach_points;
        Lyt_PointerCaptureMode pointer_capture_mode;
        Lyt_FloatingAttachToElement attach_to;
        Lyt_FloatingClipToElement clip_to;
        Lyt_FloatingFitMode fit_mode;
    } floating;
    struct {
        b32 horizontal, vertical, horizontal_no_scroll, vertical_no_scroll;
        Lyt_Vector2 child_offset;
    } clip;
    struct {
        Lyt_Color color;
        u16 left, right, top, bottom, between_children;
        b32 overlay;
    } border;
    Lyt_PointerMode pointer_mode;
    UIGradient gradient;
    struct {
        GpuPipeline pipeline;  // 0 = none
        const void* fs_uniforms;
        u32 fs_uniform_size;
        GpuBindings bindings;
    } custom;
    struct {
        b32 enabled;
        f32 scale_x, scale_y;  // 0 means 1
        f32 translate_x, translate_y;
        f32 rotation;          // degrees
        f32 skew_x, skew_y;    // degrees
        f32 pivot_x, pivot_y;
    } transform;
    struct {
        b32 enabled;
        f32 value;
    } opacity;
    UIBoxShadow shadows[5];
    f32 ext_param;
    struct {
        u32 count;
        UIClipPoint points[8];
    } clip_polygon;
    const UIBackgroundLayerList* background_layers;
    struct {
        f32 blur;  // > 0 asks for a backdrop
        b32 enabled;
        f32 strength;
    } backdrop;
};

struct UIShadowLayer {
    f32 color[4];
    f32 offset_x, offset_y;
    f32 blur;
    f32 spread;
    u32 inset;
};

// The "UIEX" payload: the element's user data, in frame storage.
struct UIElementExt {
    u32 tag;  // UI_EXT_TAG
    struct {
        GpuPipeline pipeline;
        const void* fs_uniforms;  // copied into frame storage
        u32 fs_uniform_size;
        GpuBindings bindings;
    } custom;
    f32 ext_param;
    UIGradient gradient;
    UIShadowLayer layers[UI_MAX_SHADOWS];
    u32 layer_count;
    u16 border_left, border_right, border_top, border_bottom, border_between;
    f32 radii[4];
    b32 shadow_only;
    f32 state_color[4];
    const UIBackgroundLayerList* background_layers;
    f32 backdrop_blur;
    f32 backdrop_strength;
    b32 backdrop_requested;
    b32 backdrop_planned;
    i32 painted_command;  // -1 until prepared
    u32 paint_first;
    u32 paint_layer_count;
    u32 paint_flags;
    i32 backdrop_job;     // -1 = none
    u32 drop_shadows_drawn_render;  // render serial whose drop shadows were drawn (once per payload)
};

// The caller's text style (ui_text).
struct UITextShadow {
    f32 color[4];  // 0..255; alpha 0 ends the list
    f32 offset[2];
    f32 blur;
};

struct UITextStyle {
    u16 font;  // a font word, used when none of has_family, weight, italic, stretch is set
    f32 font_size;
    f32 color[4];  // 0..255
    f32 letter_spacing;
    f32 line_height;
    u32 wrap_mode;
    u32 alignment;
    u32 family;      // a family slot index, when has_family
    u32 has_family;
    u16 weight;
    u32 italic;
    u8 stretch;
    f32 stroke_color[4];
    u16 stroke_width;
    UIGradient fill_paint;  // kind 0 = none
    UITextShadow shadows[UI_MAX_SHADOWS];
};

// The "UTTX" payload of a text element with a fill paint or shadows, in frame storage.
struct UITextExt {
    u32 magic;  // UI_TEXT_EXT_TAG
    UIGradient fill_paint;
    UITextShadow shadows[UI_MAX_SHADOWS];
    u32 shadow_count;
};

struct UITextLine {
    u32 start, end;  // bytes, end exclusive
    f32 width;
    u32 reserved;
};

typedef f32 (*UITextMeasureFn)(void* user, const char* bytes, u32 count);

// Text draw modes of one glyph draw.
enum UITextMode : u32 {
    UI_TEXT_MODE_FILL = 0,
    UI_TEXT_MODE_STROKE = 1,
    UI_TEXT_MODE_SHADOW = 2,
    UI_TEXT_MODE_COVERAGE = 3,  // the text-shadow prepass
};

// What one text command draws with; lengths in target pixels.
struct UITextDrawParams {
    i32 command_index;
    f32 color[4];         // 0..1, alpha times the opacity
    f32 stroke_color[4];
    f32 stroke_width;
    f32 opacity;
    f32 clip_index;
    f32 scale_x;
    f32 scale[2];         // transform scale times the pixel ratio
    f32 px_range;         // the distance field's reach on screen
    const UITextExt* payload;
    f32 rect[4];          // the element box after its transform, pixels
    u32 position_transform_enabled;
    f32 position_transform[4];  // scale x, scale y, offset x, offset y
    f32 target_size[2];
};

// Line metrics of a font at a size, in layout units.
struct UIFontMetrics {
    f32 line_height;
    f32 ascender;
    f32 descender;
};

// One planned wide text shadow.
struct UITextShadowJob {
    u32 command_index;
    u32 shadow_index;
    u32 atlas_x, atlas_y, atlas_w, atlas_h;
    f32 inv_downsample;
    f32 sigma;
    f32 rect_x, rect_y;
    f32 dest_w, dest_h;
};
static_assert(sizeof(UITextShadowJob) == 48, "UITextShadowJob is 48 bytes");

// One element's backdrop this frame.
struct UIBackdropJob {
    u32 command_index;
    u32 layer;
    u32 x, y, width, height;
    u32 atlas_x, atlas_y, atlas_w, atlas_h;
    u32 downsample;
    f32 sigma;
    u32 ready;
};

// State of the single-pass shelf packer shared by text shadows and backdrops.
struct UIShelf {
    u32 x, y, height;
};

// A world-space UI surface: creation descriptor. Zero takes the default beside the field.
struct UISurfaceDesc {
    u32 canvas_w, canvas_h;  // pixels; both must be positive
    f32 ppu;                 // pixels per world unit; must be positive unless world_width is
    f32 world_width;         // > 0: ppu = canvas_w / world_width
    u32 fixed_orientation;   // 0: ui_surfaces_update turns the surface toward the camera
    vec3 position;
    quat rotation;           // all zero reads as the identity
    f32 scale;               // <= 0 means 1
    vec4 clear_color;
    u32 always_on_top;       // no depth test for its material
};

// One of the UI system's 256 surface slots: the render target the UI draws into and, with a
// renderer, the quad submesh, its material (the target's colour texture as "albedo") and the one
// instance that shows it. The slot also keeps what the instance and material were last given.
struct UISurface {
    Renderer* renderer;
    GpuRenderTarget target;
    u64 submesh;   // zero without a renderer
    u64 material;  // the submesh's own material
    u64 instance;
    u32 fixed_orientation;
    f32 world_width, world_height;
    vec4 clear_color;
    GpuRenderTarget previous_target;  // the UI target before ui_surface_begin
    vec3 position;
    quat rotation;
    f32 scale;
    u32 bound;   // the target's colour texture is the material's albedo
    u32 warned;  // the empty-surface warning was given
    u32 in_use;
    u32 release_pending;
    u32 release_frame;
    // what the renderer instance and material receive
    quat instance_rotation;
    vec3 instance_scale;
    u32 visible;
    vec4 material_color;
    vec4 uv_clamp;
    u32 depth_test;
};

struct UICmdTransform {
    f32 scale_x, scale_y;
    f32 offset_x, offset_y;
    f32 x_axis[2];
    f32 y_axis[2];
    b32 rotated;
    b32 valid;
};

// ---------------------------------------------------------------------------
// The system

struct UIInstanceBuffer {
    GpuBuffer buffer;
    u32 capacity;        // elements
    u32 ceiling;         // elements; 0 = none (clip paths, paints)
    u32 pending;         // growth target; 0 = none
    u64 last_fit_frame;  // GPU frame of the last append that fitted
    b32 warned;
    u32 overflow;        // elements lost this GPU frame (quads, glyphs)
};

struct UIReportSet {
    u32* slots;       // {id, index} pairs; all bits set = empty
    u32 slot_count;
    u32* ids;
    u32 count, capacity;
};

enum UIRenderMode : u32 {
    UI_RENDER_PLAIN = 0,
    UI_RENDER_END_FRAME = 1,
    UI_RENDER_FEATURE = 2,
};

struct UISystem {
    Arena* arena;  // "ui: system + layout"
    Lyt_Context* layout;
    Arena* layout_arena;
    b32 ready;
    UIReportSet duplicate_ids;
    UIReportSet skew_ids;
    GpuPipeline pipe_quad, pipe_quad_offscreen;
    GpuPipeline pipe_quad_box;  // ui_quad with the plain-box pixel stage (ui_flush_quads picks it)
    GpuPipeline pipe_quad_gradient;  // ui_quad with the gradient-box pixel stage (the same)
    GpuPipeline pipe_quad_linear;    // ui_quad with the linear-gradient-box pixel stage (the same)
    GpuPipeline pipe_quad_fade;      // ui_quad with the one-colour linear-gradient-box pixel stage (the same)
    b32 draws_to_target;
    AssetSystem* assets;
    u32 frame;
    u32 font_page_budget;
    Arena* quad_staging_arena;
    UIQuadInstance* quad_staging;
    u32 quad_staging_count;
    Arena* glyph_staging_arena;
    UIGlyphInstance* glyph_staging;
    u32 glyph_staging_count;
    UIInstanceBuffer quads, glyphs, clip_paths, paints;
    u32 glyphs_this_frame, quads_this_frame;
    u32 peak_glyphs, peak_quads;
    u64 last_frame_seen;
    u32 dropped_glyph_batches, dropped_quad_batches;
    GpuTexture white;
    u32 width, height;
    f32 pixel_ratio;
    // per render
    f32 clip_index;
    u32 clip_base, paint_base;
    b32 paints_on;
    f32 axes[4];
    u32 render_serial;
    Lyt_ClipPathNode* clip_nodes;
    i32 clip_node_count;
    Arena* text_shadow_jobs_arena;
    u32 text_shadow_job_count;
    b32 prepass_done;
    Arena* paint_arena;  // "ui: paint records"
    Allocator paint_allocator;
    DynArray<UIPaintRecord> paint_records;
    Arena* frame_arena;  // "ui: frame storage"
    b32 backdrop_filters;
    Arena* backdrop_jobs_arena;
    u32 backdrop_job_count, backdrop_layer_count;
    u32 render_mode;  // UIRenderMode
    Renderer* renderer;  // the overlay draw's renderer, only during it
    b32 drag_scroll_suppressed;
    GpuRenderTarget render_target;
    u32 offscreen_format;
    b32 clear_requested;
    f32 clear_color[4];
    Lyt_RenderCommand* commands;
    i32 command_count;
    b32 layout_finished;
    f32 dt;
    RendererFeatureRegistry* feature_registry;
    RendererFeatureHandle feature;
    u64 default_font;
    char font_cache_dir[UI_FONT_CACHE_DIR_MAX];
    // fonts and families
    Allocator font_allocator;  // over arena
    HandleArray fonts;         // UIFont, max_fonts
    HandleArray families;      // UIFamily, max_fonts
    u32 resident_page_bytes;
    u32 font_generation;
    Arena* font_retire_arena;  // "ui: font page retire"
    Allocator font_retire_allocator;
    DynArray<UIFontRetire> font_retire;
    // Code points no font had, sorted: code point << 32 | 0 once warned about, | 1 + a style's
    // identity once the installed fonts were searched for it in that style.
    DynArray<u64> font_missing;
    // Installed font files and faces (OsFont::file_key) the runtime refused, sorted.
    DynArray<u64> font_refused;
    u32 family_stack_count;
    u64 family_stack[UI_FONT_STACK_DEPTH];
    u32 style_stack_count;
    UIFontStyle style_stack[UI_FONT_STACK_DEPTH];
    u32 font_pushes_refused;  // pushes refused on a full stack, matched by pops that remove nothing
    u64 system_family;
    b32 system_family_made;
    // Labels name a few style words over and over; their nearest-style searches are kept (see
    // ui_resolve_font_word) and emptied with the text measure cache.
    UIFontWordMemo font_word_memo[UI_FONT_WORD_MEMO];
    // text runs
    GpuPipeline pipe_text, pipe_text_offscreen, pipe_text_shadow, pipe_text_shadow_offscreen;
    GpuPipeline pipe_text_plain;  // ui_text with the pixel stage of draws without a gradient fill
    // ui_text_plain and ui_text_shadow without the clip-path test, for draws without a clip path
    GpuPipeline pipe_text_plain_unclipped, pipe_text_shadow_unclipped;
    GpuPipeline pipe_shadow_blur, pipe_text_coverage;
    u32 glyph_flushes;  // glyph flushes for the life of the system
    // wide text shadows
    UITextShadowJob* text_shadow_jobs;  // UI_TEXT_SHADOW_JOBS_MAX, in text_shadow_jobs_arena
    u32 text_shadow_needed_height;
    b32 text_shadow_prepass_warned;
    GpuRenderTarget text_shadow_atlas, text_shadow_blur;
    u32 text_shadow_atlas_height;
    u64 text_shadow_key;  // what the atlas holds (text_shadow_key in ui_text_shadow.cpp); 0 = nothing
    // backdrops
    UIBackdropJob* backdrop_jobs;  // UI_BACKDROP_JOBS_MAX, in backdrop_jobs_arena
    u32 backdrop_layers[UI_BACKDROP_LAYERS_MAX];  // command index where each layer starts
    u32 backdrop_next_layer;
    u32 backdrop_splits;
    u32 backdrop_warned;  // warning bits given
    u32 backdrop_needed_height;
    u32 backdrop_atlas_height;
    GpuPipeline pipe_backdrop_down, pipe_backdrop_blur;
    GpuRenderTarget backdrop_atlas, backdrop_blur;
    GpuTexture backdrop_copy;
    GpuRenderTarget backdrop_copy_target;
    u32 backdrop_copy_width, backdrop_copy_height;
    f32 render_scissor[4];  // the UI render's scissor in force, restored after a split
    b32 surface_open;
    // world-space surfaces
    UISurface* surfaces;  // UI_SURFACES_MAX, made with the first surface
    Arena* surface_layout_arena;  // "ui: surface layout"
    Lyt_Context* surface_layout;
    // per-id animations (ui_anim.h), expired at every frame begin
    UIAnimTable anims;
    // keyboard focus of text edits (ui_text_edit.h)
    struct UITextEdit* focused_text_edit;
    u32 focused_text_id;       // written during the frame
    u32 focused_text_id_prev;  // last frame's, moved at frame begin
    // A font that becomes ready while a text is being measured (its load is resolved by that
    // measurement) must not empty the layout's measure cache under the entry being filled: the
    // reset waits for the layout's end or the next frame's begin.
    i32 measuring;
    b32 measure_reset_pending;
};

// The font of slot index (a direct font word), or null when the slot holds no font blob.
inline UIFont* ui_font_slot_at(const UISystem* ui, u32 index) {
    UIFont* slot = handle_array_at_slot_as<UIFont>(&ui->fonts, index);
    return slot && slot->blob ? slot : nullptr;
}

// The family of a handle, or null; inline, as every measured label of a family resolves it.
inline UIFamily* ui_family_get(const UISystem* ui, u64 family) {
    if (!ui || !ui->families.items) return nullptr;
    return handle_array_get_as<UIFamily>(&ui->families, family);
}

// The memo place of a style word.
inline u32 ui_font_word_memo_at(u16 word) { return (word ^ (word >> 6)) & (UI_FONT_WORD_MEMO - 1u); }

// A word whose resolution depends on the word alone: a style word with its own family and weight
// (the others read the family and style stacks).
inline b32 ui_font_word_memoable(u16 word) {
    return (word & UI_FONT_WORD_STYLE) && ((word >> 9) & 63u) != UI_FONT_WORD_CURRENT_FAMILY && (word & 15u);
}

// The kept resolution of a memoable word, while its family slot holds the family it was resolved
// in and the style's font is live: what the search would give again, since everything else it
// reads changes only with a reset of the memo. 0 when there is none.
inline b32 ui_font_word_memo_get(UIFontChain* out, const UISystem* ui, u16 word, u32* index) {
    const UIFontWordMemo m = ui->font_word_memo[ui_font_word_memo_at(word)];
    if (m.word != word) return 0;
    const u32 slot = (word >> 9) & 63u;
    const HandleArray* families = &ui->families;
    if (slot >= families->slot_count) return 0;
    const HandleArraySlot e = families->slots[slot];
    if (e.generation != m.family_generation) return 0;
    UIFamily* f = (UIFamily*)families->items + e.dense_index;
    if (m.style >= f->style_count) return 0;
    UIFamilyStyle* s = &f->styles[m.style];
    UIFont* font = handle_array_get_as<UIFont>(&ui->fonts, s->font);
    if (!font) return 0;
    out->slot = font->blob ? font : nullptr;
    out->family = f;
    out->family_handle = (u64)e.generation << 32 | slot;
    out->style = s;
    *index = (u32)s->font;
    return 1;
}

// ---------------------------------------------------------------------------
// Creation and storage

// Never NULL; a system without layout memory is not ready and every frame call returns at once.
UISystem* ui_create(const UIInitDesc* desc, AssetSystem* assets);
u64 ui_default_font(UISystem* ui);
// The font and family arrays (max_fonts each, 0 = 32) and the page retire list.
void ui_fonts_init(UISystem* ui, u32 max_fonts);
// NULL when font caches are off.
const char* ui_font_cache_dir(UISystem* ui);
// Sets size and ratio of a zeroed record, creates the staging and the GPU objects; 1 on success.
b32 ui_init_in_place(UISystem* ui, u32 width, u32 height, f32 pixel_ratio);
void ui_staging_init(UISystem* ui, u32 quad_ceiling, u32 glyph_ceiling, u32 first_quads, u32 first_glyphs);
b32 ui_gpu_init(UISystem* ui, GpuRenderTarget render_target);
// A labelled, audited arena of the UI.
Arena* ui_arena(u64 reserve, u64 commit, const char* name);
// A copy of a built-in record with the UI's blending and no depth, for the swap chain or (to_target)
// a target of `color_format`.
GpuPipeline ui_make_pipeline(const GpuPipelineDesc* record, const char* name, u32 color_format, b32 to_target);
// The built-in text record with the pixel stage of draws without a gradient fill.
GpuPipelineDesc ui_text_plain_desc();
// That record's (or, with shadow, the wide shadow composite's) copy without the clip-path test.
GpuPipelineDesc ui_text_unclipped_desc(b32 shadow);
// Layout size and pixel ratio: the render target's pixels at ratio 1, else the window's.
void ui_read_size(UISystem* ui);

// The window's logical size and pixel ratio, as the application shell reports them.
struct UIWindowInfo {
    u32 width, height;
    f32 pixel_ratio;
};
typedef UIWindowInfo (*UIWindowInfoFn)(void* user);
// Where UIs that draw to the swap chain read the window's size, for the whole process (the shell
// sets it when its window exists). Without one such UIs lay out at 0 x 0, pixel ratio 1.
void ui_set_window_info_source(UIWindowInfoFn fn, void* user);

// 16-aligned zeroed memory of the current system's frame (the lane's temporary arena without one).
void* ui_frame_alloc(u64 n);
// A NUL-terminated copy in frame storage; the input when text is NULL or no system is current.
const char* ui_frame_strdup(const char* text, u64 length);

GpuBufferDesc ui_quad_buffer_desc(u32 count);
GpuBufferDesc ui_glyph_buffer_desc(u32 count);
GpuBufferDesc ui_clip_path_buffer_desc(u32 count);
GpuBufferDesc ui_paint_buffer_desc(u32 count);
// 1 when a glyph batch of `bytes` must be dropped (the buffer is full this GPU frame).
b32 ui_glyph_reserve(UISystem* ui, u32 bytes);
// Raises the pending target to max(2 x capacity, capacity + lost), within the ceiling (if any).
void ui_request_growth(UIInstanceBuffer* buffer, u32 lost);
void ui_grow_instance_buffer(UISystem* ui, UIInstanceBuffer* buffer, GpuBufferDesc (*maker)(u32), const char* word);
// Peak report, warning reset and deferred growth; first thing in ui_begin_frame.
void ui_buffers_frame_check(UISystem* ui);

// ---------------------------------------------------------------------------
// Frame

void ui_begin_frame(UISystem* ui, const InputState* input, f32 dt);
void ui_finish_layout(UISystem* ui);
// 1 when it drew; only for systems not attached to a renderer.
b32 ui_end_frame(UISystem* ui);
void ui_suppress_drag_scroll(UISystem* ui);
b32 ui_drag_scroll_suspended(UISystem* ui);
// 1 while a text edit holds the keyboard focus, by the focus records of the last two frames (so it
// holds whether asked before or inside ui_begin_frame); 0 for a null UI.
b32 ui_text_input_focused(UISystem* ui);
// The system whose layout context is current; NULL when none.
UISystem* ui_current();
void ui_layout_error(Lyt_ErrorData error);
// 1 the first time `id` is seen in `set` for the life of the system.
b32 ui_report_once(UISystem* ui, UIReportSet* set, u32 id);
// Asks the next own-pass draw (ui_end_frame) to clear its target to `rgba` (linear, 0..1).
void ui_set_clear(UISystem* ui, b32 clear, const f32 rgba[4]);

// ---------------------------------------------------------------------------
// Renderer feature and render entry

RendererFeatureHandle ui_system_attach_to_renderer(UISystem* ui, RendererFeatureRegistry* renderer);
void ui_system_detach_from_renderer(UISystem* ui, RendererFeatureRegistry* renderer);
void ui_overlay_record(Renderer* renderer, void* frame, void* ui);
void ui_before_shadows_record(Renderer* renderer, void* frame, void* ui);
b32 ui_has_text_shadow_jobs(void* ui);
// Draws the finished layout into the open pass, then resets the frame's per-render state.
void ui_render(UISystem* ui);
b32 ui_point_over(UISystem* ui, Lyt_Vector2 point);

// ---------------------------------------------------------------------------
// Element declaration, payload and command geometry

void ui_decl_to_layout(Lyt_ElementDeclaration* out, const UIElementDecl* decl);
// Configures the open element (Lyt__OpenElement first).
void ui_declare(const UIElementDecl* decl, const char* file, i32 line);
b32 ui_ext_needed(const UIElementDecl* decl);
UIElementExt* ui_ext_from_style(const UIElementDecl* decl);
UIElementExt* ui_cmd_ext(const Lyt_RenderCommand* cmd);
Lyt_ElementId ui_element_id(const char* name);
Lyt_ClipPath* ui_frame_clip_path(u32 count, const UIClipPoint* points);
UICmdTransform ui_cmd_transform(const Lyt_RenderCommand* cmd);
f32 ui_cmd_scale(const UICmdTransform* t);
void ui_cmd_scaled_rect(const UICmdTransform* t, f32* left, f32* right, f32* top, f32* bottom, f32 factor);
Lyt_BoundingBox ui_cmd_visual_bounds(UISystem* ui, const Lyt_RenderCommand* cmd);
Lyt_BoundingBox ui_transformed_bounds(UISystem* ui, const Lyt_RenderCommand* cmd, Lyt_BoundingBox rect, f32 margin);
Lyt_BoundingBox ui_rect_intersect(Lyt_BoundingBox a, Lyt_BoundingBox b);
b32 ui_rect_overlaps(Lyt_BoundingBox a, Lyt_BoundingBox b);

// ---------------------------------------------------------------------------
// Styled text and line breaking

// Declares a text element with the style's font word, colours and payload.
void ui_text(Lyt_String text, const UITextStyle* style);
// Null when the style has no leading shadow of nonzero alpha and no fill paint.
UITextExt* ui_text_payload(const UITextStyle* style);
u32 ui_text_shadow_count(const UITextStyle* style);
u16 ui_text_font_word(const UITextStyle* style);
// Breaks text into lines no wider than max_width (0: only at newlines), between code points.
void ui_break_lines(const char* text, u32 length, f32 max_width, b32 break_on_newline, UITextMeasureFn measure,
                    void* user, DynArray<UITextLine>* lines);

// ---------------------------------------------------------------------------
// Quad geometry, box shadows and paint fields

Lyt_BoundingBox ui_element_rect(const Lyt_RenderCommand* cmd, const UICmdTransform* t);
Lyt_BoundingBox ui_element_rect_rotated(const Lyt_RenderCommand* cmd, const UICmdTransform* t);
Lyt_Vector2 ui_matrix_apply(const f32 axes[4], f32 x, f32 y);
f32 ui_matrix_scale(const UICmdTransform* t);
void ui_fit_corner_radii(f32 out[4], const f32 radii[4], f32 scale, f32 width, f32 height, f32 pixel_ratio);
f32 ui_box_shadow_outset(const UIElementExt* ext, f32 scale);
void ui_quad_box_shadow(UISystem* ui, u32 index, const Lyt_RenderCommand* cmd, const UICmdTransform* t,
                        Lyt_BoundingBox rect, const f32 radii[4], const UIElementExt* ext, const UIShadowLayer* shadow);
void ui_quad_apply_paint(UISystem* ui, u32 index, const UIElementExt* ext, f32 opacity);
void ui_quad_clear_paint(UISystem* ui, u32 index, f32 ext_param);
void ui_quad_clear_paint_for(UISystem* ui, u32 index, const UIElementExt* ext);
// One sRGB channel on the 0..255 scale to linear 0..1.
f32 ui_srgb_to_linear(f32 c255);

// ---------------------------------------------------------------------------
// Paint preparation

void ui_prepare_paints(UISystem* ui);
void ui_prepare_element_paints(UISystem* ui, const Lyt_RenderCommand* cmd, i32 index, UIElementExt* ext);
UIPaintRecord ui_paint_from_gradient(const UIGradient* g, f32 k);

// ---------------------------------------------------------------------------
// World-space UI surfaces (main thread)

// Null (with an error logged) for a zero canvas, a pixels per unit that is not positive, 256 live
// surfaces or a target that cannot be made; every other surface call accepts null.
UISurface* ui_surface_create(UISystem* ui, Renderer* renderer, const UISurfaceDesc* desc);
void ui_surface_begin(UISystem* ui, UISurface* surface);
// Lays out, draws into the surface's target and binds it; 1 when something was drawn.
b32 ui_surface_end(UISystem* ui, UISurface* surface);
void ui_surface_place(UISurface* surface, vec3 position, quat rotation, f32 scale);
void ui_surface_set_visible(UISurface* surface, b32 visible);
void ui_surface_set_opacity(UISurface* surface, f32 alpha);
GpuRenderTarget ui_surface_target(const UISurface* surface);
// Hides the surface now; its slot and objects are freed at the third frame begin after.
void ui_surface_release(UISystem* ui, Renderer* renderer, UISurface* surface);
// Frees the slots whose release is due (ui_begin_frame).
void ui_surfaces_release_due(UISystem* ui);
// Re-applies every live placement, turning the non-fixed surfaces toward the camera.
void ui_surfaces_update(UISystem* ui, const Camera* camera);
// The rotation that shows a surface upright and facing a camera of rotation q.
quat ui_surface_billboard(quat q);
// The UI's target: a render target at its pixel size and ratio 1, or (0) the swap chain and window.
void ui_set_target(UISystem* ui, GpuRenderTarget target, b32 clear, const f32 clear_color[4]);
void ui_set_size(UISystem* ui, u32 width, u32 height, f32 pixel_ratio);
// The quad and text variants for render targets of the UI's offscreen format.
void ui_offscreen_pipelines(UISystem* ui);
// Finishes the layout and draws it in a pass of the UI's own; 1 when something was drawn.
b32 ui_end_frame_draw(UISystem* ui);

// ---------------------------------------------------------------------------
// Render translation

void ui_render_commands(UISystem* ui, Lyt_RenderCommand* commands, i32 count);
b32 ui_upload_clip_paths(UISystem* ui);
// The records of the layout's clip-path nodes, in target pixels (clip_node_count entries).
void ui_clip_path_records(const UISystem* ui, UIClipPathRecord* out);
b32 ui_upload_paints(UISystem* ui);
void ui_flush_quads(UISystem* ui, f32 viewport_w, f32 viewport_h, u32 first, u32 count, GpuTexture texture,
                    u32 vertices);

// ---------------------------------------------------------------------------
// Glyph lookup, kerning and text measurement (em before the size, layout units after it)

// Kerning of two glyphs of the blob in em; positive moves the right glyph away.
f32 ui_font_kerning(const UIFontBlobAsset* blob, const MsdfGlyph* left, const MsdfGlyph* right);
// Line height at `size`; the baseline (top of the line box to the baseline) and the rest below it.
f32 ui_font_line_metrics(const UIFontBlobAsset* blob, f32 size, f32* baseline, f32* below);
f32 ui_metrics_line_height(const f32& line_height, const f32& ascender, const f32& descender, f32 size);
f32 ui_metrics_baseline(const f32& line_height, const f32& ascender, const f32& descender, f32 size);
// All 0 for a handle without font or a font without blob.
UIFontMetrics ui_font_metrics(UISystem* ui, u64 font, f32 size);
// Advance width without fallback fonts; font 0 is what font word 0 resolves to.
f32 ui_text_width(UISystem* ui, u64 font, const char* text, u32 length, f32 size, f32 spacing);
f32 ui_text_width_plain(UISystem* ui, u64 font, const char* text, u32 length, f32 size);
f32 ui_blob_text_width(const UIFontBlobAsset* blob, const char* text, u32 length, f32 size, f32 spacing);
// The measure-text function the UI registers with its layout contexts (user data: the UISystem).
Lyt_TextMeasurement ui_measure_text(Lyt_StringSlice text, Lyt_TextElementConfig* config, void* user);

// ---------------------------------------------------------------------------
// Text runs and glyph emission (the thread that renders the UI)

void ui_text_draw_params(UITextDrawParams* out, UISystem* ui, const Lyt_RenderCommand* cmd, i32 command_index,
                         const UIFont* font, const f32 target_size[2]);
void ui_draw_text_run(UISystem* ui, const Lyt_RenderCommand* cmd, const UIFontChain* chain,
                      const UITextDrawParams* params);
// Stages the glyphs of `text` (flushing on a full staging area); the new staged count.
u32 ui_emit_glyphs(UISystem* ui, const UIFontChain* chain, const char* text, u32 length, f32 pen_x, f32 baseline_y,
                   f32 size_x, f32 size_y, f32 spacing, u32 count, u32* keys, const UITextDrawParams* params);
void ui_fill_glyph_instance(UISystem* ui, const UIFont* font, const MsdfGlyph* glyph, f32 pen_x, f32 baseline_y,
                            f32 size_x, f32 size_y, u32 index);
// Advance width with kerning inside each font and fallback fonts; baseline_out and below_out (when
// given, filled with the primary font's values) rise to every other font the run uses.
f32 ui_measure_run(UISystem* ui, const UIFontChain* chain, const char* text, u32 length, f32 size_x, f32 spacing,
                   f32* baseline_out, f32* below_out);
void ui_flush_glyphs(UISystem* ui, u32 count, const u32* keys, const UITextDrawParams* params);
// ink: the box of the runs' glyphs in the command's frame (left, top, right, bottom), for its wide
// shadows; null when unknown.
void ui_draw_glyph_runs(UISystem* ui, const UITextDrawParams* params, u32 first_instance, const u32* keys,
                        const u32* starts, const u32* counts, u32 run_count, const f32* ink);
void ui_draw_glyph_batch(UISystem* ui, const UITextDrawParams* params, GpuTexture page_texture, u32 first_instance,
                         u32 instance_count, u32 mode, const f32 color[4], const f32 offset[2], f32 blur);
// Slot index << 16 | page; 0 when the page has no usable texture.
GpuTexture ui_glyph_page_texture(UISystem* ui, u32 key);
// The text pipelines (made on first use); 1 when ui_text exists.
b32 ui_text_pipelines(UISystem* ui);

// ---------------------------------------------------------------------------
// Text shadows

b32 ui_text_shadow_is_wide(f32 blur_px, f32 stroke, f32 range);
// Downsampling factor of a wide shadow: 1, 2, 4, 8 or 16.
u32 ui_text_shadow_downsample(f32 blur_px);
void ui_plan_text_shadows(UISystem* ui);
void ui_text_shadow_prepass(UISystem* ui);
// Composites a wide shadow of the command whose glyph boxes span ink (left, top, right, bottom in
// the command's frame, as staged; null: unknown): only the part of its region the blur reaches from
// them.
void ui_draw_wide_text_shadow(UISystem* ui, const UITextDrawParams* params, const UITextShadow* shadow,
                              u32 shadow_index, const f32* ink);
// What ui_draw_wide_text_shadow covers with the same ink in target pixels (left, top, right, bottom;
// empty when it draws nothing); 0 when the command's axes are turned and the box is not worked out.
b32 ui_wide_text_shadow_box(const UISystem* ui, const UITextDrawParams* params, const UITextShadow* shadow,
                            u32 shadow_index, const f32* ink, f32 out[4]);
// 1 when placed; one texel of gap stays right of and below every region.
b32 ui_shelf_place(u32 atlas_w, u32 atlas_h, UIShelf* shelf, u32 w, u32 h, u32* x_out, u32* y_out);
// The smallest power of two of at least 256 and at least `needed`.
u32 ui_atlas_height_for(u32 needed);

// ---------------------------------------------------------------------------
// Backdrop blur

void ui_backdrop_warn(UISystem* ui, u32 bit, const char* message);
// Downsampling factor and sigma (atlas texels) of a blur of s pixels over a region `width` wide.
u32 ui_backdrop_downsample(UISystem* ui, f32 s, u32 width, f32* sigma);
b32 ui_plan_backdrop(UISystem* ui, const Lyt_RenderCommand* cmd, u32 command_index, UIElementExt* payload,
                     const Lyt_BoundingBox* drawn_rects, u32 drawn_count, u32* split_cursor, UIShelf* shelf,
                     u32* needed_height);
// Runs one layer: closes the open pass (pass_open), copies, downsamples and blurs its regions,
// reopens the pass keeping its contents and restores `scissor` (x, y, width, height).
void ui_run_backdrop_layer(UISystem* ui, u32 layer, b32 pass_open, const f32 scissor[4]);
void ui_backdrop_blur_pass(UISystem* ui, u32 layer, u32 direction);
// 1 when a copy texture for that target and size exists (the old one retires three frames later).
b32 ui_backdrop_ensure_copy(UISystem* ui, GpuRenderTarget target, u32 width, u32 height);
// The atlas colour texture, or the white texture while there is none.
GpuTexture ui_backdrop_texture(UISystem* ui);
// After the planning walk: sizes the atlas and writes each backdrop record's sampling transform.
void ui_backdrop_finish_plan(UISystem* ui, u32 needed_height);
