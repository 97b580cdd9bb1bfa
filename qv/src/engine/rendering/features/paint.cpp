// Paint: the tap table and sector weights, the three passes and the feature an application adds.
#include "qv/src/engine/rendering/features/paint.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/thread_context.h"

// Runs a painterly filter over the resolved frame as three compute passes and hands the result
// back as the post-processing colour. Registration allocates one PaintState, builds its textures
// and pipelines, and gives it to the renderer as user data. The callbacks and the get and set
// calls then work on that same state, the latter finding it by feature name. Each recorded frame
// turns the current parameters into constants and tap weights, so a parameter change needs no
// rebuild. Textures follow the render size, and until the pipelines are ready the input colour
// passes through untouched.
#define PAINT_FEATURE_NAME "qv_paint"

void paint_params_default(PaintParams* out) {
    out->enabled = 1;
    out->radius = 1.6f;
    out->vote_x = 8000.0f;
    out->vote_y = 4.0f;
    out->sector_angle = 0.58f;
    out->depth_z = 0.0f;
    out->depth_w = 0.05f;
    out->mask_mode = 0;
    out->mask_start = 3.0f;
    out->mask_end = 30.0f;
    out->mask_strength = 1.0f;
    out->tone = 0;
    out->vote_w = 0.0f;
}

// The factor is height / 1080, held at 1 or more so that small targets keep the full spacing. With
// radius 1.6, 720 lines give 1.6 and 2160 lines give 3.2; radius 2 at 2160 lines would be 4 and is
// cut to 3.75.
f32 paint_effective_radius(const PaintParams* p, u32 height) {
    return fminf(fmaxf(p->radius * fmaxf((f32)height * 0.0009259259f, 1.0f), 0.0f), 3.75f);
}

void paint_tap_offsets(i32 out[PAINT_TAP_COUNT][2]) {
    u32 n = 0;
    for (i32 y = -3; y <= 3; ++y)
        for (i32 x = -3; x <= 3; ++x) {
            // Rows y = -3 to 3 keep 1, 5, 5, 7, 5, 5 and 1 points, 29 in total, with the centre at
            // index 14. The count is asserted before the writes because out has room for exactly
            // that many.
            if (x * x + y * y > 9) continue;
            QV_ASSERT_MSG(n < PAINT_TAP_COUNT, PAINT_MSG_TAP_COUNT, n + 1, PAINT_TAP_COUNT);
            out[n][0] = x;
            out[n][1] = y;
            ++n;
        }
    QV_ASSERT_MSG(n == PAINT_TAP_COUNT, PAINT_MSG_TAP_COUNT, n, PAINT_TAP_COUNT);
}

// Clamping before squaring gives a tap outside a sector the weight 0; squaring a negative value
// would bring it back in.
static f32 q(f32 v) { return v > 0.0f ? v * v : 0.0f; }

void paint_fill_taps(f32 taps[PAINT_TAP_COUNT][4], f32 wa[PAINT_TAP_COUNT][4], f32 wb[PAINT_TAP_COUNT][4],
                     const PaintParams* params, f32 s) {
    i32 offsets[PAINT_TAP_COUNT][2];
    paint_tap_offsets(offsets);
    const f32 sn = sinf(params->sector_angle);
    // Chosen so that t - eta * sin^2 + cos is 0 at sector_angle: on the rim of the unit disc a
    // sector's weight falls to zero exactly that far from its axis. The default 0.58 gives eta of
    // about 5.0.
    const f32 eta = (cosf(params->sector_angle) + 2.0f / 3.0f) / (sn * sn);
    const f32 t = 2.0f / 3.0f;
    for (u32 i = 0; i < PAINT_TAP_COUNT; ++i) {
        const f32 x = (f32)offsets[i][0], y = (f32)offsets[i][1];
        // X and Y scale the radius-3 disc to radius 1. D1 and D2 are the same point on axes turned
        // by 45 degrees, with 0.2357 = 1 / (3 * sqrt(2)). Together they supply the eight sector
        // directions, b[k] pointing opposite to a[k].
        const f32 X = x / 3.0f, Y = y / 3.0f, D1 = (x - y) * 0.23570226f, D2 = (x + y) * 0.23570226f;
        const f32 a[4] = {q(t - eta * X * X + Y), q(t - eta * D1 * D1 + D2), q(t - eta * Y * Y - X),
                          q(t - eta * D2 * D2 - D1)};
        const f32 b[4] = {q(t - eta * X * X - Y), q(t - eta * D1 * D1 - D2), q(t - eta * Y * Y + X),
                          q(t - eta * D2 * D2 + D1)};
        const f32 g = expf(-(x * x + y * y) * 0.34722224f);
        f32 sum = 0.0f;
        for (u32 k = 0; k < 4; ++k) sum += a[k] + b[k];
        // Scales the eight weights of a tap to add up to its Gaussian g. At the centre each raw
        // weight is (2/3)^2 = 4/9 and g is 1, so each becomes 1/8. A tap that no sector covers
        // gets zeros instead of a division by zero.
        const f32 j = sum > 0.0f ? g / sum : 0.0f;
        taps[i][0] = x * s;
        taps[i][1] = y * s;
        taps[i][2] = taps[i][3] = 0.0f;
        for (u32 k = 0; k < 4; ++k) {
            wa[i][k] = j * a[k];
            wb[i][k] = j * b[k];
        }
    }
}

PaintFilterConstants paint_fill_constants(const PaintParams* p, const f32 m[16], u32 width, u32 height, u32 output_width,
                                          u32 output_height, f32 s) {
    PaintFilterConstants c = {};
    // Picks rows 1 and 3 of the column-major matrix, enough to rebuild a pixel's world height and
    // its w.
    for (u32 i = 0; i < 4; ++i) {
        c.row_y[i] = m[1 + 4 * i];
        c.row_w[i] = m[3 + 4 * i];
    }
    c.size[0] = (f32)width;
    c.size[1] = (f32)height;
    c.half_size[0] = width < 2 ? 1u : width >> 1;
    c.half_size[1] = height < 2 ? 1u : height >> 1;
    c.depth[0] = (f32)output_width / (f32)width;
    c.depth[1] = (f32)output_height / (f32)height;
    c.depth[2] = p->depth_z;
    // The lower bounds here and below keep the shader's divisor and smoothstep range above zero:
    // mask_start 5 with mask_end 2 becomes 5 to 5.001.
    c.depth[3] = fmaxf(p->depth_w, 0.0001f);
    c.vote[0] = p->vote_x;
    c.vote[1] = p->vote_y;
    c.vote[2] = 3.0f * s;
    c.vote[3] = fmaxf(p->vote_w, 0.0f);
    c.mask[0] = p->mask_mode == 1 ? 1.0f : 0.0f;
    c.mask[1] = fmaxf(p->mask_start, 0.0f);
    c.mask[2] = fmaxf(p->mask_end, c.mask[1] + 0.001f);
    c.mask[3] = fminf(fmaxf(p->mask_strength, 0.0f), 1.0f);
    c.tone[0] = p->tone ? 1.0f : 0.0f;
    return c;
}

// ---------------------------------------------------------------------------
// Back end

static GpuTexture storage(const char* name, u32 w, u32 h) {
    return render_storage_texture(name, GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
}

// Overwrites the handles without releasing old textures, so a caller that already has some must
// destroy them first, as paint_resize does.
void paint_make_textures(PaintState* s, u32 width, u32 height) {
    s->width = width ? width : 1u;
    s->height = height ? height : 1u;
    s->half_width = s->width < 2 ? 1u : s->width >> 1;
    s->half_height = s->height < 2 ? 1u : s->height >> 1;
    s->source = storage("paint: source", s->width, s->height);
    s->painted = storage("paint: painted", s->half_width, s->half_height);
    s->output = storage("paint: output", s->width, s->height);
}

static void destroy_textures(PaintState* s) {
    GpuTexture* textures[3] = {&s->source, &s->painted, &s->output};
    for (GpuTexture* t : textures) {
        if (t->generation) gpu_destroy_texture(*t);
        *t = GpuTexture{};
    }
}

void paint_init(PaintState* s, u32 width, u32 height) {
    paint_make_textures(s, width, height);
    s->prep = gpu_make_compute_pipeline_counted(paint_prep_desc());
    s->prep_r32f = gpu_make_compute_pipeline_counted(paint_prep_r32f_desc());
    s->filter = gpu_make_compute_pipeline_counted(paint_filter_desc());
    s->composite = gpu_make_compute_pipeline_counted(paint_composite_desc());
}

void paint_resize(PaintState* s, u32 width, u32 height) {
    // Applies the same minimum as paint_make_textures; otherwise a zero size would differ from the
    // stored 1 and rebuild the textures on each call.
    width = width ? width : 1u;
    height = height ? height : 1u;
    if (width == s->width && height == s->height) return;
    destroy_textures(s);
    paint_make_textures(s, width, height);
}

void paint_destroy(PaintState* s) {
    destroy_textures(s);
    GpuComputePipeline* pipelines[4] = {&s->prep, &s->prep_r32f, &s->filter, &s->composite};
    for (GpuComputePipeline* p : pipelines) {
        if (gpu_handle_generation(p->id)) gpu_destroy_compute_pipeline_counted(*p);
        *p = GpuComputePipeline{};
    }
    s->width = s->height = s->half_width = s->half_height = 0;
}

// Checks just the prep variant about to be used, so the other one may still be compiling.
static b32 ready(const PaintState* s, b32 r32f) {
    return gpu_compute_pipeline_status(r32f ? s->prep_r32f : s->prep) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(s->filter) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(s->composite) == GPU_PIPELINE_READY;
}

GpuTexture paint_render(PaintState* s, GpuTexture color, GpuTexture depth, b32 r32f, u32 output_width,
                        u32 output_height, const f32 inv_view_proj[16], const PaintParams* params) {
    if (!ready(s, r32f)) return color;
    const f32 radius = paint_effective_radius(params, s->height);
    PaintFilterBlock block;
    block.c = paint_fill_constants(params, inv_view_proj, s->width, s->height, output_width, output_height, radius);
    gpu_texture_transition(color, GPU_RESOURCE_USAGE_READ);
    gpu_texture_transition(depth, GPU_RESOURCE_USAGE_READ);

    gpu_texture_transition(s->source, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(r32f ? s->prep_r32f : s->prep);
    // Prep takes the constants alone; the tap and weight arrays of block are still unset here and
    // must be filled before the filter uploads the whole block.
    gpu_apply_compute_uniforms(0, &block.c, sizeof block.c);
    if (r32f) paint_prep_r32f_apply_bindings(paint_prep_r32f_Bindings{s->source, depth, color});
    else paint_prep_apply_bindings(paint_prep_Bindings{s->source, depth, color});
    // Rounds up to groups of 8 x 8 so that edge pixels are covered: a width of 1081 needs 136
    // groups. Each output then changes to READ before the next pass samples it.
    gpu_dispatch((s->width + 7) / 8, (s->height + 7) / 8, 1);
    gpu_texture_transition(s->source, GPU_RESOURCE_USAGE_READ);

    paint_fill_taps(block.taps, block.weights_a, block.weights_b, params, radius);
    gpu_texture_transition(s->painted, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->filter);
    gpu_apply_compute_uniforms(0, &block, sizeof block);
    paint_filter_apply_bindings(paint_filter_Bindings{s->painted, s->source});
    gpu_dispatch((s->half_width + 7) / 8, (s->half_height + 7) / 8, 1);
    gpu_texture_transition(s->painted, GPU_RESOURCE_USAGE_READ);

    const f32 size[4] = {(f32)s->width, (f32)s->height, 1.0f / (f32)s->width, 1.0f / (f32)s->height};
    gpu_texture_transition(s->output, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->composite);
    gpu_apply_compute_uniforms(0, size, sizeof size);
    paint_composite_apply_bindings(paint_composite_Bindings{s->output, s->source, s->painted});
    gpu_dispatch((s->width + 7) / 8, (s->height + 7) / 8, 1);
    gpu_texture_transition(s->output, GPU_RESOURCE_USAGE_READ);
    return s->output;
}

// ---------------------------------------------------------------------------
// Feature

static PaintState* find(Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, PAINT_FEATURE_NAME);
    return h ? (PaintState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

static void paint_record(Renderer* r, void* context, void* user) {
    PaintState* s = (PaintState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    if (!p->camera) return;
    // While the pipelines compile this returns post_color itself, so setting it as the post colour
    // changes nothing.
    const GpuTexture out = paint_render(s, p->post_color, p->scene_depth, 0, p->width, p->height,
                                        p->camera->inv_view_proj.m, &s->params);
    renderer_set_post_color(r, out);
}

static b32 paint_is_active(void* user) {
    const PaintState* s = (const PaintState*)user;
    return s->params.enabled && !s->suppressed;
}

// Kept apart from params.enabled so that leaving quality level 0 restores whatever the application
// had chosen.
static void paint_set_quality(Renderer*, u32 level, void* user) { ((PaintState*)user)->suppressed = level == 0; }

static void paint_resize_callback(Renderer*, const RendererFeatureSizes* sizes, void* user) {
    paint_resize((PaintState*)user, sizes->render_width, sizes->render_height);
}

// GPU objects go first because paint_destroy reads their handles from the block that is freed
// next.
static void paint_destroy_callback(Renderer*, void* user) {
    PaintState* s = (PaintState*)user;
    paint_destroy(s);
    s->allocator->free(s->allocator->user, s);
}

RendererFeatureHandle renderer_paint_add(Renderer* r, Allocator* allocator, const PaintParams* params) {
    QV_ASSERT_MSG(is_main_thread(), PAINT_MSG_MAIN_THREAD);
    PaintState* s = (PaintState*)allocator->alloc(allocator->user, sizeof(PaintState), 16, 1);
    s->allocator = allocator;
    if (params) s->params = *params;
    else paint_params_default(&s->params);
    u32 w = 0, h = 0;
    renderer_get_render_size(r, &w, &h);
    paint_init(s, w, h);
    RendererFeatureDesc d = {};
    d.name = PAINT_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = paint_record;
    d.resize = paint_resize_callback;
    d.destroy = paint_destroy_callback;
    d.set_quality = paint_set_quality;
    d.is_active = paint_is_active;
    d.reads = RENDERER_READS_DEPTH | RENDERER_READS_SCENE_COLOR;
    d.order = 1000002;
    s->handle = renderer_add_feature(&r->features, &d);
    // When the feature is refused, no destroy callback will run for this state, so its GPU objects
    // and memory are released here and the caller gets 0.
    if (!s->handle) {
        paint_destroy(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    return s->handle;
}

// Without the feature the caller still receives usable values, the defaults.
void renderer_get_paint_params(PaintParams* out, Renderer* r) {
    PaintState* s = find(r);
    if (s) *out = s->params;
    else paint_params_default(out);
}

// Stores the values unclamped; limits are applied when a frame's constants are built. A null
// pointer or an absent feature leaves everything as it was.
void renderer_set_paint_params(Renderer* r, const PaintParams* params) {
    PaintState* s = find(r);
    if (s && params) s->params = *params;
}
