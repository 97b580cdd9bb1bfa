// Bloom: the chain of halved targets, its passes and the feature that records them after the
// resolve and hands the glow to the final composite.
#include "qv/src/engine/rendering/features/bloom.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"

#define BLOOM_FEATURE_NAME "qv_bloom"
#define BLOOM_DEFAULT_LEVELS 6u

// Decodes the setting from sRGB below 1: 0.5 becomes about 0.214. From 1 up a plain 2.2 power
// takes over, so 2 becomes about 4.59, and both curves give 1 at 1. Negative settings take the
// linear branch, so powf never gets a negative base.
f32 bloom_linear_threshold(f32 s) {
    if (s <= 0.04045f) return s * 0.07739938f;
    if (s < 1.0f) return powf(s * 0.9478673f + 0.0521327f, 2.4f);
    return powf(s, 2.2f);
}

// Clamps to 0..1 and maps to 0.05..0.95, so 0.7 becomes 0.68. Neither end is reached, so an
// upsample pass always mixes some of both levels.
f32 bloom_scatter_factor(f32 scatter) { return fminf(fmaxf(scatter, 0.0f), 1.0f) * 0.9f + 0.05f; }

// Divides by luminance so that the tint shifts the hue without changing the strength: (0.5, 0.5,
// 0.5) becomes about (1, 1, 1) and pure red about (4.7, 0, 0). A black tint has no luminance to
// divide by and becomes white.
void bloom_tint_normalize(f32 out[3], const f32 tint[3]) {
    const f32 l = 0.2126729f * tint[0] + 0.7151522f * tint[1] + 0.072175f * tint[2];
    for (u32 i = 0; i < 3; ++i) out[i] = l > 0.0f ? tint[i] / l : 1.0f;
}

// ---------------------------------------------------------------------------
// Back end

static u32 level_size(u32 base, u32 level) { return (base >> level) ? base >> level : 1u; }

// Derives level 0 and the chain's depth from the render size and max_levels, so those fields must
// be set first. It makes no targets; bloom_make_targets follows.
void bloom_compute_levels(BloomState* s, b32 quarter) {
    const u32 shift = quarter ? 2u : 1u;
    s->base_width = level_size(s->width, shift);
    s->base_height = level_size(s->height, shift);
    u32 n = 0;
    // Counts how often the longer side halves before reaching 1. At 1920 x 1080 with a half start,
    // level 0 is 960 x 540, n is 9 and count 8, which a max_levels of 6 cuts to 6.
    for (u32 v = s->base_width > s->base_height ? s->base_width : s->base_height; v > 1; v >>= 1) ++n;
    // One level less than the halvings, so the chain stops before the longer side shrinks to a
    // single texel, but at least one level remains.
    u32 count = n > 1 ? n - 1 : 1;
    if (count > s->max_levels) count = s->max_levels;
    s->level_count = count < BLOOM_MAX_LEVELS ? count : BLOOM_MAX_LEVELS;
}

static GpuRenderTarget make_level(const char* name, u32 width, u32 height) {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = width;
    d.height = height;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_R11G11B10F;
    d.sample_count = 1;
    return gpu_make_render_target(&d);
}

// Each level has two targets of equal size, because a pass cannot read the target it writes; the
// blur and the upsample alternate between them.
void bloom_make_targets(BloomState* s) {
    for (u32 i = 0; i < s->level_count; ++i) {
        const u32 w = level_size(s->base_width, i), h = level_size(s->base_height, i);
        s->down[i] = make_level("bloom: down", w, h);
        s->up[i] = make_level("bloom: up", w, h);
    }
}

// Walks level_count entries, so it must run before bloom_compute_levels changes the count, or
// deeper targets of the old chain would be missed. Cleared handles are skipped on a later call.
static void destroy_targets(BloomState* s) {
    for (u32 i = 0; i < s->level_count; ++i) {
        if (s->down[i].id) gpu_destroy_render_target(s->down[i]);
        if (s->up[i].id) gpu_destroy_render_target(s->up[i]);
        s->down[i] = s->up[i] = GpuRenderTarget{};
    }
}

// The start the chain was built with: a quarter when level 0 is a quarter of the render width.
static b32 started_quarter(const BloomState* s) { return s->base_width == s->width / 4; }

static GpuPipeline make_pass_pipeline(const GpuPipelineDesc* record) {
    GpuPipelineDesc d = render_fullscreen_desc(record, GPU_TEXTURE_FORMAT_R11G11B10F);
    return gpu_make_pipeline_counted(&d);
}

// Clears the whole state except `enabled` and `allocator`, which the caller must have set. Handles
// of an existing chain would be forgotten, so it is meant for a state that owns no GPU objects.
void bloom_init(BloomState* s, const BloomParams* params) {
    const BloomParams none = {};
    const BloomParams* p = params ? params : &none;
    const b32 enabled = s->enabled;
    Allocator* allocator = s->allocator;
    memset(s, 0, sizeof *s);
    s->enabled = enabled;
    s->allocator = allocator;
    s->width = p->width ? p->width : 1u;
    s->height = p->height ? p->height : 1u;
    // A mip_count of 0 picks the default; the smaller render sizes may still give fewer levels
    // than wanted.
    const u32 wanted = p->mip_count ? p->mip_count : BLOOM_DEFAULT_LEVELS;
    s->max_levels = wanted > BLOOM_MAX_LEVELS ? BLOOM_MAX_LEVELS : wanted;
    bloom_compute_levels(s, p->quarter_res);
    bloom_make_targets(s);
    s->prefilter = make_pass_pipeline(bloom_prefilter_desc());
    s->blur_h = make_pass_pipeline(bloom_blur_h_desc());
    s->blur_v = make_pass_pipeline(bloom_blur_v_desc());
    s->upsample = make_pass_pipeline(bloom_upsample_desc());
}

void bloom_resize(BloomState* s, u32 width, u32 height) {
    width = width ? width : 1u;
    height = height ? height : 1u;
    // An unchanged size keeps the targets and their texture ids.
    if (width == s->width && height == s->height) return;
    // Read before width changes, since it is worked out from the old width and the old level 0.
    const b32 quarter = started_quarter(s);
    destroy_targets(s);
    s->width = width;
    s->height = height;
    bloom_compute_levels(s, quarter);
    bloom_make_targets(s);
}

// Clamps to 1..BLOOM_MAX_LEVELS and rebuilds the chain only if the limit changed. The result
// texture may then be a new one, so bloom_set_quality publishes again.
void bloom_set_max_levels(BloomState* s, u32 levels) {
    levels = levels < 1 ? 1 : (levels > BLOOM_MAX_LEVELS ? BLOOM_MAX_LEVELS : levels);
    if (levels == s->max_levels) return;
    const b32 quarter = started_quarter(s);
    destroy_targets(s);
    s->max_levels = levels;
    bloom_compute_levels(s, quarter);
    bloom_make_targets(s);
}

// With two or more levels the last upsample pass ends in up[0]. A single level has no upsample
// pass, so the prefiltered down[0] is the result.
GpuTexture bloom_result_texture(const BloomState* s) {
    return gpu_get_render_target_color_texture(s->level_count >= 2 ? s->up[0] : s->down[0], 0);
}

static b32 pipelines_ready(const BloomState* s) {
    return gpu_pipeline_status(s->prefilter) == GPU_PIPELINE_READY &&
           gpu_pipeline_status(s->blur_h) == GPU_PIPELINE_READY &&
           gpu_pipeline_status(s->blur_v) == GPU_PIPELINE_READY &&
           gpu_pipeline_status(s->upsample) == GPU_PIPELINE_READY;
}

// One full-screen triangle into `target` with `pipeline`, its 16- or 32-byte block and textures.
static void pass(GpuRenderTarget target, GpuPipeline pipeline, const void* block, u32 block_size, GpuTexture a,
                 GpuTexture b) {
    // The inputs were usually render targets a pass earlier, so they are moved to the read state
    // before the new pass begins.
    gpu_texture_transition(a, GPU_RESOURCE_USAGE_READ);
    if (b.generation) gpu_texture_transition(b, GPU_RESOURCE_USAGE_READ);
    GpuPassDesc p = {};
    p.render_target = target;
    gpu_begin_pass(&p);
    gpu_apply_pipeline(pipeline);
    gpu_apply_uniform_data(0, block, block_size);
    GpuBindings bind = {};
    bind.texture_count = b.generation ? 2 : 1;
    bind.textures[0] = a;
    bind.textures[1] = b;
    gpu_apply_bindings(&bind);
    gpu_draw(3, 1);
    gpu_end_pass();
}

static GpuTexture colour_of(GpuRenderTarget t) { return gpu_get_render_target_color_texture(t, 0); }

// Runs prefilter, then a blur down the chain, then the upsample back to level 0. It needs every
// pipeline ready; until then no pass is recorded.
GpuTexture bloom_render(BloomState* s, GpuTexture source, const BloomSettings* settings) {
    if (!pipelines_ready(s)) return bloom_result_texture(s);
    const f32 t = bloom_linear_threshold(settings->threshold);
    // Holds the source's texel size, the clamp, the linear threshold and a soft knee of half that
    // threshold: a setting of 0.5 gives about 0.214 and 0.107. The texel size comes from the
    // render size, so the source must have it too.
    const f32 prefilter[8] = {1.0f / (f32)s->width, 1.0f / (f32)s->height, settings->clamp, t, 0.5f * t, 0, 0, 0};
    pass(s->down[0], s->prefilter, prefilter, sizeof prefilter, source, GpuTexture{});
    for (u32 i = 1; i < s->level_count; ++i) {
        const f32 src[4] = {1.0f / (f32)level_size(s->base_width, i - 1), 1.0f / (f32)level_size(s->base_height, i - 1),
                            0, 0};
        // up[i] serves as scratch here: it takes the horizontal blur of the level above, which the
        // vertical pass then reads into down[i]. The later upsample overwrites it.
        pass(s->up[i], s->blur_h, src, sizeof src, colour_of(s->down[i - 1]), GpuTexture{});
        // The vertical pass reads a texture of its own level's size, so it gets the texel size of
        // level i and not that of i - 1.
        const f32 own[4] = {1.0f / (f32)level_size(s->base_width, i), 1.0f / (f32)level_size(s->base_height, i), 0, 0};
        pass(s->down[i], s->blur_v, own, sizeof own, colour_of(s->up[i]), GpuTexture{});
    }
    const f32 scatter[4] = {bloom_scatter_factor(settings->scatter), 0, 0, 0};
    // The index is signed because a single level starts it at -1, which skips the loop; an
    // unsigned index would wrap.
    for (i32 i = (i32)s->level_count - 2; i >= 0; --i) {
        // The deepest up target holds only the horizontal blur, so the first step reads the
        // finished down target instead. With 6 levels, i = 4 reads down[5], then i = 3 reads
        // up[4].
        const GpuTexture low = colour_of(i == (i32)s->level_count - 2 ? s->down[i + 1] : s->up[i + 1]);
        pass(s->up[i], s->upsample, scatter, sizeof scatter, colour_of(s->down[i]), low);
    }
    const GpuTexture result = bloom_result_texture(s);
    gpu_texture_transition(result, GPU_RESOURCE_USAGE_READ);
    return result;
}

// Releases the targets and pipelines but not the state itself, which bloom_destroy_callback or the
// failed add frees afterwards.
void bloom_destroy(BloomState* s) {
    destroy_targets(s);
    GpuPipeline* pipelines[4] = {&s->prefilter, &s->blur_h, &s->blur_v, &s->upsample};
    for (GpuPipeline* p : pipelines) {
        if (gpu_handle_generation(gpu_pipeline_id(*p))) gpu_destroy_pipeline_counted(*p);
        *p = GpuPipeline{};
    }
}

// ---------------------------------------------------------------------------
// Feature

static BloomState* find(Renderer* r) {
    const RendererFeatureHandle h = renderer_find_feature(&r->features, BLOOM_FEATURE_NAME);
    return h ? (BloomState*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// Must run after each rebuild of the chain, because the output holds a texture id and not the
// state.
static void publish(Renderer* r, BloomState* s) {
    renderer_feature_set_output(&r->features, s->handle, BLOOM_FEATURE_NAME, gpu_texture_id(bloom_result_texture(s)));
}

static void bloom_record(Renderer* r, void* context, void* user) {
    BloomState* s = (BloomState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    const PostProcessingParams* post = renderer_get_post_processing(r);
    QvBloomInput in = {};
    // The block is set each frame even if bloom is off or its intensity is 0; the index -1 then
    // tells the composite that there is no glow, and no chain pass is recorded.
    in.bloom_idx = -1;
    if (s->enabled && post->bloom_intensity > 0.0f) {
        const BloomSettings settings = {post->bloom_threshold, post->bloom_scatter, post->bloom_clamp};
        const GpuTexture result = bloom_render(s, p->post_color, &settings);
        // Reads the tint as three consecutive floats starting at x.
        bloom_tint_normalize(in.tint, &post->bloom_tint.x);
        in.intensity = post->bloom_intensity;
        in.bloom_idx = (i32)gpu_get_texture_srv_index(result);
    }
    renderer_set_uniforms(r, s->handle, "_QvBloomInput", &in, sizeof in);
}

static void bloom_resize_callback(Renderer* r, const RendererFeatureSizes* sizes, void* user) {
    BloomState* s = (BloomState*)user;
    bloom_resize(s, sizes->render_width, sizes->render_height);
    publish(r, s);
}

static void bloom_set_quality(Renderer* r, u32 level, void* user) {
    BloomState* s = (BloomState*)user;
    // Levels 0 to 3 allow 4 to 7 chain levels, and higher ones count as 3. This replaces the limit
    // that came from mip_count.
    bloom_set_max_levels(s, 4u + (level > 3 ? 3 : level));
    publish(r, s);
}

static void bloom_destroy_callback(Renderer*, void* user) {
    BloomState* s = (BloomState*)user;
    bloom_destroy(s);
    s->allocator->free(s->allocator->user, s);
}

RendererFeatureHandle renderer_bloom_add(Renderer* r, Allocator* allocator, const BloomParams* params) {
    BloomState* s = (BloomState*)allocator->alloc(allocator->user, sizeof(BloomState), 16, 1);
    s->allocator = allocator;
    // Set before bloom_init, which carries both fields across its memset.
    s->enabled = 1;
    BloomParams p = params ? *params : BloomParams{};
    // The render size replaces any width and height passed in params.
    renderer_get_render_size(r, &p.width, &p.height);
    bloom_init(s, &p);
    RendererFeatureDesc d = {};
    d.name = BLOOM_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_AFTER_RESOLVE] = bloom_record;
    d.resize = bloom_resize_callback;
    d.destroy = bloom_destroy_callback;
    d.set_quality = bloom_set_quality;
    d.outputs[0] = RendererFeatureOutputDesc{BLOOM_FEATURE_NAME, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.reads = RENDERER_READS_SCENE_COLOR;
    d.order = 1000001;
    s->handle = renderer_add_feature(&r->features, &d);
    // Without a handle the targets, pipelines and state are released here, and the caller gets 0.
    if (!s->handle) {
        bloom_destroy(s);
        allocator->free(allocator->user, s);
        return 0;
    }
    publish(r, s);
    return s->handle;
}

// Only flips the flag: targets and pipelines stay allocated, and the next bloom_record reacts to
// the new value.
void renderer_bloom_set_enabled(Renderer* r, b32 on) {
    BloomState* s = find(r);
    if (s) s->enabled = on ? 1 : 0;
}
