// Auto exposure: the measuring passes, the read-back of the adapted EV100 and the feature that
// runs them after the resolve.
#include "qv/src/engine/rendering/features/exposure.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/renderer.h"

// Each frame while enabled, the record callback runs a measuring pass over the resolved colour and
// a reduce pass that updates a small GPU state buffer, provided the pipelines are ready, and
// queues a read of that buffer. The prepare callback polls the read and hands the adapted EV100 to
// the renderer, so a measurement takes effect later than the frame it came from. The renderer's
// exposure then enters the next measurement as its inverse, which closes the loop. One state
// record carries the reset flag, the clock and the pending read between callbacks.
#define EXPOSURE_FEATURE_NAME "qv_exposure"

void auto_exposure_params_default(AutoExposureParams* out) {
    out->limit_min_ev = -1.0f;
    out->limit_max_ev = 16.0f;
    out->compensation_ev = 0.0f;
    out->speed_dark_to_light = 3.0f;
    out->speed_light_to_dark = 1.0f;
    out->percentile_low = 0.4f;
    out->percentile_high = 0.9f;
    out->metering = AUTO_EXPOSURE_METER_CENTER;
}

ExposureParams auto_exposure_fill_params(const AutoExposureParams* p, u32 width, u32 height, f32 exposure, f32 dt,
                                         b32 reset) {
    ExposureParams b = {};
    b.size[0] = (f32)width;
    b.size[1] = (f32)height;
    // The floor keeps the inverse finite when the exposure is zero or negative.
    b.inv_pre_exposure = 1.0f / fmaxf(exposure, 1e-30f);
    b.dt = dt;
    b.limit_min = p->limit_min_ev;
    b.limit_max = p->limit_max_ev;
    b.compensation = p->compensation_ev;
    b.speed_dark_to_light = p->speed_dark_to_light;
    b.speed_light_to_dark = p->speed_light_to_dark;
    // Scale and bias map the EV limits to 0..1. With limits -1 and 16 both are 1/17, so EV -1
    // gives 0 and EV 16 gives 1. The floor avoids a division by zero when the limits are equal.
    b.hist_scale = 1.0f / fmaxf(p->limit_max_ev - p->limit_min_ev, 1e-5f);
    b.hist_bias = -(p->limit_min_ev * b.hist_scale);
    b.pct_min = p->percentile_low;
    b.pct_max = p->percentile_high;
    b.metering = (u32)p->metering;
    b.reset = reset ? 1u : 0u;
    // Both divisions round up so that odd sizes and partial tiles are covered: 1920 x 1080 halves
    // to 960 x 540, which makes 120 x 68 = 8160 tiles.
    b.tiles_x = ((width + 1) / 2 + 7) / 8;
    b.tile_count = b.tiles_x * (((height + 1) / 2 + 7) / 8);
    return b;
}

void auto_exposure_histogram_groups(u32 width, u32 height, u32 out[2]) {
    // 1920 x 1080 needs 960 x 540 threads, hence 60 x 68 groups, the last row only half used.
    out[0] = ((width + 1) / 2 + 15) / 16;
    out[1] = ((height + 1) / 2 + 7) / 8;
}

// ---------------------------------------------------------------------------
// Back end

static GpuBuffer make_buffer(const char* label, u32 size, u32 stride, b32 readback) {
    u8 zeros[EXPOSURE_HISTOGRAM_BINS * 4] = {};
    // The state and the histogram (512 bytes, exactly the size of the array) start zeroed. A
    // larger buffer gets no initial data, so a pass must write it before another reads it.
    return render_storage_buffer(size, stride, size <= sizeof zeros ? zeros : nullptr, readback, label);
}

static b32 pipeline_made(GpuComputePipeline p) { return gpu_handle_generation(p.id) != 0; }

static void current_pair(const AutoExposureState* s, GpuComputePipeline out[2]) {
    const b32 hist = s->method == AUTO_EXPOSURE_HISTOGRAM;
    out[0] = hist ? s->histogram_pass : s->average_pass;
    out[1] = hist ? s->histogram_reduce : s->average_reduce;
}

void auto_exposure_init(AutoExposureState* s, AutoExposureMethod method) {
    s->method = method;
    auto_exposure_params_default(&s->params);
    // Cleared first because auto_exposure_make_pipelines creates only what has no handle yet. The
    // tile buffer and its capacity are not set here, so the record must arrive zeroed.
    s->histogram_pass = s->histogram_reduce = s->average_pass = s->average_reduce = GpuComputePipeline{};
    s->reset = 1;
    s->state = make_buffer("auto exposure state", 16, 4, 1);
    s->histogram = make_buffer("auto exposure histogram", EXPOSURE_HISTOGRAM_BINS * 4, 4, 0);
    auto_exposure_make_pipelines(s);
}

void auto_exposure_make_pipelines(AutoExposureState* s) {
    if (s->method == AUTO_EXPOSURE_HISTOGRAM) {
        // Testing one handle is enough, since the two pipelines of a pair are made and destroyed
        // together. A pair built for one method is kept when the method changes, so switching back
        // creates nothing.
        if (!pipeline_made(s->histogram_pass)) {
            s->histogram_pass = gpu_make_compute_pipeline_counted(exposure_histogram_desc());
            s->histogram_reduce = gpu_make_compute_pipeline_counted(exposure_histogram_reduce_desc());
        }
    } else if (!pipeline_made(s->average_pass)) {
        s->average_pass = gpu_make_compute_pipeline_counted(exposure_average_desc());
        s->average_reduce = gpu_make_compute_pipeline_counted(exposure_average_reduce_desc());
    }
    current_pair(s, s->required);
}

void auto_exposure_set_method(AutoExposureState* s, AutoExposureMethod method) {
    // Setting the current method again must not raise the reset flag, or adaptation would restart.
    if (method == s->method) return;
    s->method = method;
    s->reset = 1;
    auto_exposure_make_pipelines(s);
}

b32 auto_exposure_ready(const AutoExposureState* s) {
    GpuComputePipeline pair[2];
    current_pair(s, pair);
    return gpu_compute_pipeline_status(pair[0]) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(pair[1]) == GPU_PIPELINE_READY;
}

void auto_exposure_dispatch(AutoExposureState* s, GpuTexture color, u32 width, u32 height, f32 exposure, f32 dt) {
    // Returning here leaves the reset flag set, so a requested jump waits for the first dispatch
    // that really runs.
    if (!width || !height || !auto_exposure_ready(s)) return;
    const ExposureParams b = auto_exposure_fill_params(&s->params, width, height, exposure, dt, s->reset);
    s->reset = 0;
    gpu_buffer_transition(s->state, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(color, GPU_RESOURCE_USAGE_READ);
    if (s->method == AUTO_EXPOSURE_HISTOGRAM) {
        gpu_buffer_transition(s->histogram, GPU_RESOURCE_USAGE_WRITE);
        gpu_apply_compute_pipeline(s->histogram_pass);
        gpu_apply_compute_uniforms(0, &b, sizeof b);
        exposure_histogram_apply_bindings(exposure_histogram_Bindings{s->histogram, color});
        u32 groups[2];
        auto_exposure_histogram_groups(width, height, groups);
        gpu_dispatch(groups[0], groups[1], 1);
        // The reduce pass depends on the bins just written, and the histogram stays in write usage
        // for it, whereas the tile path below switches to read.
        gpu_buffer_transition(s->histogram, GPU_RESOURCE_USAGE_WRITE);
        gpu_apply_compute_pipeline(s->histogram_reduce);
        gpu_apply_compute_uniforms(0, &b, sizeof b);
        exposure_histogram_reduce_apply_bindings(exposure_histogram_reduce_Bindings{s->histogram, s->state});
        gpu_dispatch(1, 1, 1);
    } else {
        // The buffer only grows. After 1920 x 1080 (8160 tiles, 65280 bytes), a 1280 x 720 frame
        // needs 3600 tiles and reuses it. A capacity of zero means that no buffer exists.
        if (b.tile_count > s->tile_capacity) {
            if (s->tile_capacity) gpu_destroy_buffer(s->tiles);
            s->tile_capacity = b.tile_count;
            s->tiles = make_buffer("auto exposure tiles", b.tile_count * 8, 8, 0);
        }
        gpu_buffer_transition(s->tiles, GPU_RESOURCE_USAGE_WRITE);
        gpu_apply_compute_pipeline(s->average_pass);
        gpu_apply_compute_uniforms(0, &b, sizeof b);
        exposure_average_apply_bindings(exposure_average_Bindings{s->tiles, color});
        // The division gives back the exact row count, because tile_count is a product of tiles_x,
        // which is at least 1 once zero sizes have returned.
        gpu_dispatch(b.tiles_x, b.tile_count / b.tiles_x, 1);
        gpu_buffer_transition(s->tiles, GPU_RESOURCE_USAGE_READ);
        gpu_apply_compute_pipeline(s->average_reduce);
        gpu_apply_compute_uniforms(0, &b, sizeof b);
        exposure_average_reduce_apply_bindings(exposure_average_reduce_Bindings{s->tiles, s->state});
        gpu_dispatch(1, 1, 1);
    }
    gpu_buffer_transition(s->state, GPU_RESOURCE_USAGE_READ);
}

void auto_exposure_destroy(AutoExposureState* s) {
    if (s->state.id) gpu_destroy_buffer(s->state);
    if (s->histogram.id) gpu_destroy_buffer(s->histogram);
    if (s->tile_capacity) gpu_destroy_buffer(s->tiles);
    // Clearing handles and capacity makes a second call find nothing to destroy.
    s->state = s->histogram = s->tiles = GpuBuffer{};
    s->tile_capacity = 0;
    if (pipeline_made(s->histogram_pass)) {
        gpu_destroy_compute_pipeline_counted(s->histogram_pass);
        gpu_destroy_compute_pipeline_counted(s->histogram_reduce);
    }
    if (pipeline_made(s->average_pass)) {
        gpu_destroy_compute_pipeline_counted(s->average_pass);
        gpu_destroy_compute_pipeline_counted(s->average_reduce);
    }
    s->histogram_pass = s->histogram_reduce = s->average_pass = s->average_reduce = GpuComputePipeline{};
}

// ---------------------------------------------------------------------------
// Feature

static AutoExposureState* find(Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, EXPOSURE_FEATURE_NAME);
    return h ? (AutoExposureState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// Needs a valid feature handle and an up-to-date `required` pair, so it runs after registration
// and again after each quality change.
static void require_pair(Renderer* r, AutoExposureState* s) {
    const u64 compute[2] = {s->required[0].id, s->required[1].id};
    renderer_feature_require(&r->features, s->handle, nullptr, 0, compute, 2);
}

static void exposure_record(Renderer* r, void* context, void* user) {
    AutoExposureState* s = (AutoExposureState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    QvExposureInput input = {};
    if (s->enabled) {
        const f32 step = feature_time_step(&s->prev_time, p->frame_time);
        // The first step after a start, a camera cut or a toggle would span an unrelated interval,
        // so it counts as 0. The call above has still stored the time for the next frame.
        const f32 dt = s->has_prev_time ? step : 0.0f;
        s->has_prev_time = 1;
        const f32 exposure = renderer_get_exposure(r);
        auto_exposure_dispatch(s, p->post_color, p->width, p->height, exposure, dt);
        input.enabled = 1;
        input.inv_pre_exposure = 1.0f / exposure;
        // Only one read is in flight; frames recorded before it completes still adapt on the GPU
        // but queue nothing.
        if (!s->read_pending) {
            gpu_queue_buffer_read(s->state);
            s->read_pending = 1;
        }
    }
    // Published even when disabled; the zeroed input then tells shaders so through `enabled`.
    renderer_feature_publish_buffer(&r->features, s->handle, "_QvExposureState", s->state.id);
    renderer_set_uniforms(r, s->handle, "_QvExposureInput", &input, sizeof input);
}

static void exposure_prepare(Renderer* r, void*, void* user) {
    AutoExposureState* s = (AutoExposureState*)user;
    if (!s->read_pending) return;
    f32 words[4];
    // Data that has not arrived leaves the flag set, so the next prepare tries again.
    if (!gpu_get_buffer_read(s->state, 0, words, sizeof words)) return;
    s->read_pending = 0;
    // A read that completes after disabling is consumed but not applied.
    if (s->enabled) renderer_set_exposure_ev100(r, words[1]);
}

static void exposure_camera_cut(Renderer*, u32 kind, void* user) {
    AutoExposureState* s = (AutoExposureState*)user;
    if (kind != RENDERER_CAMERA_CUT_CALL) return;
    s->reset = 1;
    s->has_prev_time = 0;
}

static void exposure_set_quality(Renderer* r, u32 level, void* user) {
    AutoExposureState* s = (AutoExposureState*)user;
    auto_exposure_set_method(s, level == 0 ? AUTO_EXPOSURE_AVERAGE : AUTO_EXPOSURE_HISTOGRAM);
    current_pair(s, s->required);
    // The method may have changed the pipelines, so the registered requirement has to follow.
    require_pair(r, s);
}

static void exposure_destroy(Renderer*, void* user) {
    AutoExposureState* s = (AutoExposureState*)user;
    // GPU objects go first, because their handles live in the record freed next.
    auto_exposure_destroy(s);
    s->allocator->free(s->allocator->user, s);
}

RendererFeatureHandle renderer_exposure_add(Renderer* r, Allocator* allocator, const AutoExposureParams* params) {
    AutoExposureState* s = (AutoExposureState*)allocator->alloc(allocator->user, sizeof(AutoExposureState), 16, 1);
    s->allocator = allocator;
    s->enabled = 1;
    auto_exposure_init(s, AUTO_EXPOSURE_HISTOGRAM);
    // Must follow auto_exposure_init, which writes the defaults.
    if (params) s->params = *params;
    RendererFeatureDesc d = {};
    d.name = EXPOSURE_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = exposure_record;
    d.prepare = exposure_prepare;
    d.camera_cut = exposure_camera_cut;
    d.destroy = exposure_destroy;
    d.set_quality = exposure_set_quality;
    d.reads = RENDERER_READS_SCENE_COLOR;
    d.order = -999999;
    s->handle = renderer_add_feature(&r->features, &d);
    // Without a handle the destroy callback cannot be relied on, so everything made above is
    // released here.
    if (!s->handle) {
        auto_exposure_destroy(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    require_pair(r, s);
    return s->handle;
}

void renderer_exposure_set_enabled(Renderer* r, b32 enabled) {
    AutoExposureState* s = find(r);
    // Compares truth values, so passing 2 while enabled changes nothing. Disabling sets no
    // exposure: the last EV100 handed over stays with the renderer.
    if (!s || (s->enabled != 0) == (enabled != 0)) return;
    s->enabled = enabled ? 1 : 0;
    s->reset = 1;
    s->has_prev_time = 0;
}

GpuBuffer renderer_exposure_state_buffer(Renderer* r) {
    AutoExposureState* s = find(r);
    return s ? s->state : GpuBuffer{};
}

void renderer_get_exposure_params(AutoExposureParams* out, Renderer* r) {
    AutoExposureState* s = find(r);
    if (s) *out = s->params;
    else auto_exposure_params_default(out);
}

void renderer_set_exposure_params(Renderer* r, const AutoExposureParams* params) {
    AutoExposureState* s = find(r);
    // Takes effect at the next dispatch without a reset, so the exposure drifts to the new target
    // instead of jumping.
    if (s && params) s->params = *params;
}
