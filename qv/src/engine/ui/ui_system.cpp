// UI system creation, frame storage and the growable GPU instance buffers.
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/os/desktop/os_fonts.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv_shaders.h"
#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_automation.h"
#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_init.h"

// Sets up a UI system and keeps the storage its frames draw from. Creation resolves the
// description's defaults, makes the arenas, then the layout context, and last the GPU pipelines
// and buffers, each step reading what the one before stored. During a frame, batches that do not
// fit raise a pending size on their instance buffer, and the frame check swaps in a larger buffer
// once the old one is no longer being filled. Elements and strings that live for one frame come
// from the current system's frame arena.
#define UI_SYSTEM_RESERVE (16ull << 20)
#define UI_FRAME_RESERVE (64ull << 20)
#define UI_TEXT_SHADOW_JOB_BYTES 48u
#define UI_BACKDROP_JOB_BYTES 52u
#define UI_TEXT_SHADOW_JOBS 256u
#define UI_BACKDROP_JOBS 64u

// Works on a copy and accepts null, so the caller's description is not changed. max_elements is
// left as it is, because ui_create treats zero there as "keep the layout's own default". Running
// it again on a resolved description changes nothing, which lets ui_staging_init call it once
// more.
UIInitDesc ui_init_desc_defaults(const UIInitDesc* desc) {
    UIInitDesc d = {};
    if (desc) d = *desc;
    d.max_fonts = u32_or_default(d.max_fonts, UI_DEFAULT_MAX_FONTS);
    d.max_quad_instances = u32_or_default(d.max_quad_instances, UI_DEFAULT_MAX_QUADS);
    d.max_glyphs = u32_or_default(d.max_glyphs, UI_DEFAULT_MAX_GLYPHS);
    d.initial_quad_instances = u32_or_default(d.initial_quad_instances, UI_DEFAULT_INITIAL_QUADS);
    d.initial_glyphs = u32_or_default(d.initial_glyphs, UI_DEFAULT_INITIAL_GLYPHS);
    // The clamps come after the defaults, so a small ceiling also limits a starting size that was
    // left out. With a ceiling of 100 quads and a larger default, the buffer starts at 100.
    if (d.initial_quad_instances > d.max_quad_instances) d.initial_quad_instances = d.max_quad_instances;
    if (d.initial_glyphs > d.max_glyphs) d.initial_glyphs = d.max_glyphs;
    d.font_page_budget = u32_or_default(d.font_page_budget, UI_DEFAULT_FONT_PAGE_BUDGET);
    return d;
}

// A named arena of the system, registered with the memory audit under that name.
Arena* ui_arena(u64 reserve, u64 commit, const char* name) {
    Arena* a = QV_ARENA_CREATE(reserve, commit);
    a->name = name;
    arena_audit_register(a);
    // Only an arena that the audit accepted has an audit_id to label, hence the test.
    if (a->audit_registered) mem_audit_label_arena(a->audit_id, a, name);
    return a;
}

// The window source is shared by all systems in the process. With none set, a UI without a target
// reads a size of 0 by 0 at ratio 1.
static UIWindowInfoFn g_ui_window_info;
static void* g_ui_window_info_user;

void ui_set_window_info_source(UIWindowInfoFn fn, void* user) {
    g_ui_window_info = fn;
    g_ui_window_info_user = user;
}

// A render target takes precedence over the window, and its pixels count one to one. Whoever
// changes ui->render_target has to call this afterwards, as ui_set_target and the surface
// functions do, or the layout keeps the old size.
void ui_read_size(UISystem* ui) {
    if (ui->render_target.id) {
        vec2 s = gpu_get_render_target_size(ui->render_target, 0);
        ui->width = (u32)s.x;
        ui->height = (u32)s.y;
        ui->pixel_ratio = 1.0f;
        return;
    }
    UIWindowInfo w = {0, 0, 1.0f};
    if (g_ui_window_info) w = g_ui_window_info(g_ui_window_info_user);
    ui->width = w.width;
    ui->height = w.height;
    ui->pixel_ratio = w.pixel_ratio > 0.0f ? w.pixel_ratio : 1.0f;
}

// Only the sizes are recorded here; the GPU buffer is made later by ui_gpu_init from the capacity.
// A ceiling of zero means growth without a limit, as ui_request_growth reads it.
static void ui_instance_buffer_init(UIInstanceBuffer* b, u32 capacity, u32 ceiling) {
    memset(b, 0, sizeof(*b));
    b->capacity = capacity;
    b->ceiling = ceiling;
}

// Prepares the CPU side: staging arrays, job arenas, frame and paint storage, and the buffer
// sizes. It must run before ui_gpu_init, which makes its buffers with the capacities set at the
// end. Zeros select the defaults, which is what ui_init_in_place relies on.
void ui_staging_init(UISystem* ui, u32 quad_ceiling, u32 glyph_ceiling, u32 first_quads, u32 first_glyphs) {
    UIInitDesc d = {};
    d.max_quad_instances = quad_ceiling;
    d.max_glyphs = glyph_ceiling;
    d.initial_quad_instances = first_quads;
    d.initial_glyphs = first_glyphs;
    d = ui_init_desc_defaults(&d);
    ui->quad_staging_arena = ui_arena(UI_QUAD_STAGING * sizeof(UIQuadInstance), 4096, "ui: quad staging");
    // The whole staging array is pushed once, so its address stays fixed and the drawing code can
    // index it directly.
    ui->quad_staging = (UIQuadInstance*)arena_push(ui->quad_staging_arena, UI_QUAD_STAGING * sizeof(UIQuadInstance),
                                                   16, 1);
    ui->glyph_staging_arena = ui_arena(UI_GLYPH_STAGING * sizeof(UIGlyphInstance), 4096, "ui: glyph staging");
    ui->glyph_staging = (UIGlyphInstance*)arena_push(ui->glyph_staging_arena,
                                                     UI_GLYPH_STAGING * sizeof(UIGlyphInstance), 16, 1);
    ui->text_shadow_jobs_arena =
        ui_arena(UI_TEXT_SHADOW_JOBS * UI_TEXT_SHADOW_JOB_BYTES, 4096, "ui: text-shadow jobs");
    ui->backdrop_jobs_arena = ui_arena(UI_BACKDROP_JOBS * UI_BACKDROP_JOB_BYTES, 4096, "ui: backdrop jobs");
    ui->frame_arena = ui_arena(UI_FRAME_RESERVE, 65536, "ui: frame storage");
    ui->paint_arena = ui_arena(UI_FRAME_RESERVE, 65536, "ui: paint records");
    // The paint records get an arena and allocator of their own, so the array can grow without
    // taking space from the frame storage. The array holds a pointer to ui->paint_allocator, so
    // the system must not be moved in memory afterwards.
    arena_allocator(&ui->paint_allocator, ui->paint_arena);
    ui->paint_records = {};
    ui->paint_records.allocator = &ui->paint_allocator;
    ui_instance_buffer_init(&ui->quads, d.initial_quad_instances, d.max_quad_instances);
    ui_instance_buffer_init(&ui->glyphs, d.initial_glyphs, d.max_glyphs);
    // A ceiling of zero lets clip paths and paints grow as far as they are asked to, unlike quads
    // and glyphs.
    ui_instance_buffer_init(&ui->clip_paths, UI_CLIP_PATH_CAPACITY, 0);
    ui_instance_buffer_init(&ui->paints, UI_PAINT_CAPACITY, 0);
}

static GpuBufferDesc ui_buffer_desc(u32 count, u32 element, const char* name) {
    GpuBufferDesc d = {};
    d.kind = 3;
    // The size is in bytes, so 1000 quads of 128 bytes make 128,000.
    d.size = count * element;
    d.label = name;
    return d;
}

// These four functions fix the bytes per record for each buffer. They serve both the first
// creation and later growth, so a grown buffer keeps its record size and label. The sizes have to
// match the records that are written into the buffers.
GpuBufferDesc ui_quad_buffer_desc(u32 count) { return ui_buffer_desc(count, 128, "ui_quad: quads"); }
GpuBufferDesc ui_glyph_buffer_desc(u32 count) { return ui_buffer_desc(count, 64, "ui_text: glyphs"); }
GpuBufferDesc ui_clip_path_buffer_desc(u32 count) { return ui_buffer_desc(count, 80, "ui_quad: ui_clip_paths"); }
GpuBufferDesc ui_paint_buffer_desc(u32 count) { return ui_buffer_desc(count, 144, "ui_quad: ui_paints"); }

static GpuBuffer ui_make_instance_buffer(GpuBufferDesc (*maker)(u32), u32 count) {
    GpuBufferDesc d = maker(count);
    // The CPU writes the instances each frame, so the usage is set here for all four kinds of
    // buffer.
    d.usage = GPU_BUFFER_CPU_WRITE;
    return gpu_make_buffer(&d);
}

// A copy of a built-in record with the UI's blending and no depth, for the swap chain or the
// target's first colour format.
GpuPipeline ui_make_pipeline(const GpuPipelineDesc* record, const char* name, u32 color_format,
                                    b32 to_target) {
    GpuPipelineDesc d = *record;
    d.name = name;
    d.blend.enabled = 1;
    d.blend.src_factor = GPU_BLEND_SRC_ALPHA;
    d.blend.dst_factor = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    d.blend.op = GPU_BLEND_OP_ADD;
    // Alpha uses a source factor of one, so that coverage adds up properly in a target that is
    // itself blended later. Alpha 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75; with the
    // colour's factor it would stay at 0.5.
    d.blend.src_factor_alpha = GPU_BLEND_ONE;
    d.blend.dst_factor_alpha = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    d.blend.op_alpha = GPU_BLEND_OP_ADD;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    // For the swap chain the record's own attachment formats are kept, and color_format is not
    // used.
    if (to_target) {
        d.color_attachment_count = 1;
        d.color_formats[0] = color_format;
    }
    return gpu_make_pipeline_counted(&d);
}

// Starts from the ordinary text record and swaps only the pixel stage, so the vertex stage and
// bindings remain those of the text pipeline.
GpuPipelineDesc ui_text_plain_desc() {
    GpuPipelineDesc d = *ui_text_desc();
    d.fs_code = qv_shaders_ui_text_plain_ps;
    d.fs_code_len = sizeof qv_shaders_ui_text_plain_ps;
    return d;
}

GpuPipelineDesc ui_text_unclipped_desc(b32 shadow) {
    GpuPipelineDesc d = shadow ? *ui_text_shadow_desc() : ui_text_plain_desc();
    // Code and length must be chosen by the same flag, since the length is the size of that
    // particular array.
    d.fs_code = shadow ? qv_shaders_ui_text_shadow_unclipped_ps : qv_shaders_ui_text_plain_unclipped_ps;
    d.fs_code_len = shadow ? sizeof qv_shaders_ui_text_shadow_unclipped_ps : sizeof qv_shaders_ui_text_plain_unclipped_ps;
    return d;
}

b32 ui_gpu_init(UISystem* ui, GpuRenderTarget render_target) {
    const b32 to_target = render_target.id != 0;
    // The swap chain case still needs a format, because it is stored as offscreen_format below and
    // used for surfaces and for later switches to a target.
    const u32 format = to_target ? gpu_get_render_target_format(render_target, 0) : GPU_TEXTURE_FORMAT_RGBA8;
    ui->pipe_quad = ui_make_pipeline(ui_quad_desc(), "ui_quad", format, to_target);
    // The same record and layout with other stages: a vertex stage of its own where one is given.
    auto quad_variant = [&](const void* vs, u32 vs_len, const void* fs, u32 fs_len, const char* name) {
        // Each variant starts from a fresh copy of the quad record, so stages set for one do not
        // leak into the next. A null vertex stage keeps the record's own.
        GpuPipelineDesc d = *ui_quad_desc();
        if (vs) {
            d.vs_code = vs;
            d.vs_code_len = vs_len;
        }
        d.fs_code = fs;
        d.fs_code_len = fs_len;
        return ui_make_pipeline(&d, name, format, to_target);
    };
    // The pixel stage that shades plain boxes only.
    ui->pipe_quad_box =
        quad_variant(nullptr, 0, qv_shaders_ui_quad_box_ps, sizeof qv_shaders_ui_quad_box_ps, "ui_quad_box");
    // The one that shades gradient-painted boxes only.
    ui->pipe_quad_gradient = quad_variant(nullptr, 0, qv_shaders_ui_quad_gradient_ps,
                                          sizeof qv_shaders_ui_quad_gradient_ps, "ui_quad_gradient");
    // The one that shades boxes painted by linear gradients only, whose vertex stage reads the
    // gradients' stops.
    ui->pipe_quad_linear = quad_variant(qv_shaders_ui_quad_linear_vs, sizeof qv_shaders_ui_quad_linear_vs,
                                        qv_shaders_ui_quad_linear_ps, sizeof qv_shaders_ui_quad_linear_ps,
                                        "ui_quad_linear");
    // The one for boxes whose linear gradients are each of one colour, without borders.
    ui->pipe_quad_fade = quad_variant(qv_shaders_ui_quad_fade_vs, sizeof qv_shaders_ui_quad_fade_vs,
                                      qv_shaders_ui_quad_fade_ps, sizeof qv_shaders_ui_quad_fade_ps, "ui_quad_fade");
    // Left empty on purpose: ui_offscreen_pipelines makes it the first time the UI draws into a
    // target.
    ui->pipe_quad_offscreen = GpuPipeline{};
    // The capacities come from ui_staging_init, so that has to have run on this system.
    ui->paints.buffer = ui_make_instance_buffer(ui_paint_buffer_desc, ui->paints.capacity);
    ui->clip_paths.buffer = ui_make_instance_buffer(ui_clip_path_buffer_desc, ui->clip_paths.capacity);
    ui->glyphs.buffer = ui_make_instance_buffer(ui_glyph_buffer_desc, ui->glyphs.capacity);
    ui->quads.buffer = ui_make_instance_buffer(ui_quad_buffer_desc, ui->quads.capacity);
    ui->offscreen_format = format;
    ui->draws_to_target = to_target;
    // One opaque white texel: sampling it returns 1 in every channel, so a draw without an image
    // can use the same shader path and keep its colour.
    static const u32 white = 0xFFFFFFFFu;
    GpuTextureData td = {};
    td.data = &white;
    td.size = 4;
    td.data_type = 1;
    td.width = td.height = 1;
    ui->white = gpu_make_texture(&td);
    return ui->quads.buffer.id != 0 && ui->white.generation != 0;
}

// A smaller start for a system whose memory the caller provides. It makes the staging and GPU
// objects with default sizes but sets up no fonts or layout context and does not set ready itself,
// so ui_surface_create refuses such a system until something else sets it.
b32 ui_init_in_place(UISystem* ui, u32 width, u32 height, f32 pixel_ratio) {
    ui->width = width;
    ui->height = height;
    ui->pixel_ratio = pixel_ratio;
    ui_staging_init(ui, 0, 0, 0, 0);
    return ui_gpu_init(ui, GpuRenderTarget{});
}

static u64 ui_load_default_font(UISystem* ui, const char* font_path);

// Returns a system even when the layout could not be set up. In that case ready stays zero and no
// GPU objects or default font are made, so callers have to look at ready and not just at the
// pointer.
UISystem* ui_create(const UIInitDesc* desc_in, AssetSystem* assets) {
    const UIInitDesc desc = ui_init_desc_defaults(desc_in);
    // The automation commands work on the debug snapshot, not on one system.
    const UIAutomationCommand* commands = nullptr;
    const u32 command_count = ui_automation_commands(&commands);
    for (u32 i = 0; i < command_count; ++i) qv_command_register(commands[i].name, commands[i].fn, nullptr);
    ui_use_desktop_clipboard();
    Arena* arena = ui_arena(UI_SYSTEM_RESERVE, 65536, "ui: system + layout");
    // The system lives inside its own arena, so the arena pointer is stored in it straight away
    // for everything that is allocated later.
    UISystem* ui = (UISystem*)arena_push(arena, sizeof(UISystem), 16, 1);
    ui->arena = arena;
    {
        Allocator al;
        ui_anim_table_init(&ui->anims, arena_allocator(&al, arena), UI_ANIM_TABLE_SLOTS);
    }

    if (!desc_in || !desc_in->font_cache_dir) {
        // An empty path stands for "no cache": ui_font_cache_dir then returns null. The path must
        // be settled before the default font is loaded further down, since that passes it on.
        if (!os_app_data_dir("fontcache", ui->font_cache_dir, sizeof ui->font_cache_dir)) ui->font_cache_dir[0] = 0;
    } else {
        cstr_copy_bounded(ui->font_cache_dir, desc_in->font_cache_dir, UI_FONT_CACHE_DIR_MAX);
    }

    ui_fonts_init(ui, desc.max_fonts);
    ui_staging_init(ui, desc.max_quad_instances, desc.max_glyphs, desc.initial_quad_instances, desc.initial_glyphs);

    // The capacities go to the defaults that the new context is made with, not to whichever
    // context happens to be current.
    Lyt_SetCurrentContext(nullptr);
    // Zero elements means the layout's default count. Both capacities must be set before the
    // memory size is asked for, because the size follows from them.
    if (desc.max_elements) Lyt_SetMaxElementCount((i32)desc.max_elements);
    Lyt_SetMaxMeasureTextCacheWordCount(65536);
    const u32 layout_bytes = Lyt_MinMemorySize();
    ui->layout_arena = ui_arena(layout_bytes + 64, 65536, "ui: layout");
    void* layout_memory = layout_bytes ? arena_push(ui->layout_arena, layout_bytes, 64, 0) : nullptr;
    ui->render_target = desc.render_target;
    ui->assets = assets;
    ui->font_page_budget = desc.font_page_budget;
    if (!layout_memory) {
        QV_ERROR("ui", UI_MSG_NO_LAYOUT_MEMORY);
        return ui;
    }
    // The target was stored just above, so this reads its size if there is one, and the layout
    // starts with the right dimensions.
    ui_read_size(ui);
    Lyt_ErrorHandler handler = {ui_layout_error, ui};
    ui->layout = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(layout_bytes, layout_memory),
                                Lyt_Dimensions{(f32)ui->width, (f32)ui->height, 0}, handler);
    if (!ui->layout) {
        QV_ERROR("ui", UI_MSG_NO_LAYOUT_MEMORY);
        return ui;
    }
    // Backdrop copies of the swap chain need nothing from the Vulkan back end: its swap-chain
    // images can be copied from as they are.
    ui->backdrop_filters = desc.backdrop_filters;
    ui->ready = 1;
    ui_gpu_init(ui, desc.render_target);
    // Without an asset system no default font is loaded and the handle stays zero, which is also
    // what ui_default_font gives for a null system.
    if (assets) ui->default_font = ui_load_default_font(ui, desc.font_path);
    Lyt_SetMeasureTextFunction(ui_measure_text, ui);
    return ui;
}

// Sets up the font and family tables, the list of pages waiting to be retired, and the lists of
// missing and refused fonts. It needs ui->arena, and has to run before a font is loaded.
void ui_fonts_init(UISystem* ui, u32 max_fonts) {
    if (!max_fonts) max_fonts = UI_DEFAULT_MAX_FONTS;
    arena_allocator(&ui->font_allocator, ui->arena);
    // Full capacity at once: records never move, so asset callbacks may hold them.
    handle_array_init_as<UIFont>(&ui->fonts, max_fonts, max_fonts, &ui->font_allocator);
    handle_array_init_as<UIFamily>(&ui->families, max_fonts, max_fonts, &ui->font_allocator);
    ui->font_retire_arena = ui_arena(1ull << 20, 4096, "ui: font page retire");
    arena_allocator(&ui->font_retire_allocator, ui->font_retire_arena);
    ui->font_retire = {};
    ui->font_retire.allocator = &ui->font_retire_allocator;
    // Room for 16 entries is taken up front from the retire list's own arena, so the first retired
    // pages need no growth.
    ui->font_retire.items = (UIFontRetire*)array_grow(nullptr, &ui->font_retire.capacity, 16, sizeof(UIFontRetire), 0,
                                                      &ui->font_retire_allocator, 0);
    ui->font_missing = {};
    ui->font_missing.allocator = &ui->font_allocator;
    ui->font_refused = {};
    ui->font_refused.allocator = &ui->font_allocator;
}

// The default font: the cooked one named, else the system's UI font, else the cooked fallback.
static u64 ui_load_default_font(UISystem* ui, const char* font_path) {
    // A named font is final: if it fails to load, the system font is not tried in its place.
    if (font_path) return ui_load_font(ui, font_path);
    Allocator a;
    arena_allocator(&a, ui->arena);
    OsFont* font = os_font_open_system(nullptr, &a);
    if (!font) return ui_load_font(ui, UI_DEFAULT_COOKED_FONT);
    return ui_load_font_os(ui, font, ui_font_cache_dir(ui));
}

u64 ui_default_font(UISystem* ui) { return ui ? ui->default_font : 0; }

const char* ui_font_cache_dir(UISystem* ui) { return (ui && ui->font_cache_dir[0]) ? ui->font_cache_dir : nullptr; }

// ---------------------------------------------------------------------------
// Frame storage

void* ui_frame_alloc(u64 n) {
    UISystem* ui = ui_current();
    if (ui && ui->frame_arena) return arena_push(ui->frame_arena, n ? n : 16, 16, 1);
    ThreadContext* ctx = tctx_get();
    Arena* a = ctx ? tctx_scratch(nullptr) : tctx_fallback_arena();
    return arena_push(a, n ? n : 16, 16, 1);
}

// Copies length bytes, so the source needs no terminator. Without a current system the original
// pointer is returned and not a copy, so the caller's text must then outlive its use.
const char* ui_frame_strdup(const char* text, u64 length) {
    UISystem* ui = ui_current();
    if (!text || !ui || !ui->frame_arena) return text;
    // The extra byte is for the terminator. memcpy does not write it, so it depends on the last
    // argument asking the arena for zeroed memory.
    char* copy = (char*)arena_push(ui->frame_arena, length + 1, 16, 1);
    memcpy(copy, text, length);
    return copy;
}

// ---------------------------------------------------------------------------
// Instance buffers

void ui_request_growth(UIInstanceBuffer* b, u32 lost) {
    // A buffer already at its ceiling asks for nothing, and the batches that do not fit go on
    // being dropped.
    if (b->ceiling && b->capacity >= b->ceiling) return;
    // Takes the larger of doubling and the exact need. With a capacity of 1000, 300 lost gives
    // 2000 and 1500 lost gives 2500; a ceiling of 1800 cuts both to 1800. Only the largest request
    // is kept until the buffer is grown.
    u32 target = b->capacity * 2 > b->capacity + lost ? b->capacity * 2 : b->capacity + lost;
    if (b->ceiling && target > b->ceiling) target = b->ceiling;
    if (target > b->pending) b->pending = target;
}

// Returns 1 when the batch does not fit and must be dropped, 0 when it may be appended. Glyphs are
// counted in either case, so the reported peak shows what the frame wanted and not just what was
// drawn.
b32 ui_glyph_reserve(UISystem* ui, u32 bytes) {
    const u32 n = bytes / (u32)sizeof(UIGlyphInstance);
    ui->glyphs_this_frame += n;
    if (!gpu_buffer_would_overflow(ui->glyphs.buffer, bytes)) {
        // Marks the buffer as used in this frame, which makes ui_buffers_frame_check put off its
        // growth until a later one.
        ui->glyphs.last_fit_frame = gpu_get_frame_index();
        return 0;
    }
    ui->glyphs.overflow += n;
    // The running total of the frame is passed, not just this batch, so one growth covers
    // everything lost. Two batches of 200 and 300 glyphs ask for room for 500 more.
    ui_request_growth(&ui->glyphs, ui->glyphs.overflow);
    if (!ui->glyphs.warned) {
        QV_WARN("ui", UI_MSG_GLYPH_BUFFER_FULL, ui->glyphs.capacity, ui->glyphs.ceiling);
        ui->glyphs.warned = 1;
    }
    ui->dropped_glyph_batches++;
    return 1;
}

void ui_grow_instance_buffer(UISystem*, UIInstanceBuffer* b, GpuBufferDesc (*maker)(u32), const char* word) {
    const u32 n = b->pending;
    GpuBuffer nb = ui_make_instance_buffer(maker, n);
    // A handle without a generation means that creation failed. The old buffer and its capacity
    // then remain in use.
    if (gpu_handle_generation(nb.id) == 0) {
        QV_ERROR("ui", UI_MSG_GROW_FAILED, word, n);
    } else {
        // The old buffer goes only after the new one exists. Its contents are not copied, since
        // instances are written afresh each frame.
        if (b->buffer.id) gpu_destroy_buffer(b->buffer);
        b->buffer = nb;
        b->capacity = n;
        QV_INFO("ui", UI_MSG_GREW, word, n);
    }
    // Cleared after a failure too, so creation is not retried at every check. The next batch that
    // overflows asks again.
    b->pending = 0;
}

void ui_buffers_frame_check(UISystem* ui) {
    const u64 f = gpu_get_frame_index();
    // Runs once per GPU frame, however many surfaces and UI frames call in. Without this test each
    // surface would reset the counts that the others had added.
    if (f != ui->last_frame_seen) {
        ui->quads.warned = ui->glyphs.warned = ui->clip_paths.warned = ui->paints.warned = 0;
        ui->quads.overflow = ui->glyphs.overflow = 0;
        ui->last_frame_seen = f;
        // The counts still hold the previous frame's totals here, so they are compared with the
        // peaks before being cleared. A line is logged only when a peak rises.
        const b32 more_quads = ui->quads_this_frame > ui->peak_quads;
        const b32 more_glyphs = ui->glyphs_this_frame > ui->peak_glyphs;
        if (more_quads) ui->peak_quads = ui->quads_this_frame;
        if (more_glyphs) ui->peak_glyphs = ui->glyphs_this_frame;
        if (more_quads || more_glyphs)
            QV_INFO("ui", UI_MSG_PEAK_USE, ui->peak_quads, ui->quads.capacity, ui->peak_glyphs, ui->glyphs.capacity);
        ui->quads_this_frame = ui->glyphs_this_frame = 0;
    }
    struct {
        UIInstanceBuffer* b;
        GpuBufferDesc (*maker)(u32);
        const char* word;
    } order[4] = {{&ui->glyphs, ui_glyph_buffer_desc, "glyph"},
                  {&ui->quads, ui_quad_buffer_desc, "quad"},
                  {&ui->clip_paths, ui_clip_path_buffer_desc, "clip-path"},
                  {&ui->paints, ui_paint_buffer_desc, "paint"}};
    // Growth is tried on every call but skipped for a buffer that took a batch in this frame,
    // since draws already recorded from it would lose their data when it is destroyed. It then
    // waits for the first check of a following frame.
    for (u32 i = 0; i < 4; ++i)
        if (order[i].b->pending && f != order[i].b->last_fit_frame)
            ui_grow_instance_buffer(ui, order[i].b, order[i].maker, order[i].word);
}
