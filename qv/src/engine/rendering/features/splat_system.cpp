// The splat system and its "splats" render feature (splat_system.h).
#include "qv/src/engine/rendering/features/splat_system.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/thread_context.h"

// Draws a splat scene through a GPU compute chain and two renderer callbacks. Once per frame,
// before the callbacks run, the prepare step lands waiting uploads, selects levels of detail on
// the CPU, then clears, preprocesses and sorts on the GPU and writes the draw arguments. The
// raster callback blends the sorted splats into a separate layer, and the composite callback puts
// that layer over the HDR image. Scene data arrives whole or in slices through staging rings,
// whose backlog holds what the current frame cannot take. Both callbacks rely on the matrices,
// sizes and buffers that prepare left behind.
static const char* const TAG = "rendering";

// A scene buffer: static with the given contents, or writable (for later uploads) without.
static GpuBuffer scene_buffer(u32 size, const void* data, b32 readback, const char* label) {
    // Readback forces the writable kind even when contents are given.
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = data && !readback ? GPU_BUFFER_STATIC : GPU_BUFFER_GPU_WRITE;
    d.size = size;
    d.stride = 4;
    d.data = data;
    d.allow_readback = readback;
    d.label = label;
    return gpu_make_buffer(&d);
}

static mat4 identity() {
    mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// The buffer takes 8 bytes per pixel and the layer has the same dimensions, so the two must be
// remade together.
static void make_targets(SplatSystem* s, u32 width, u32 height, b32 readback) {
    s->width = width;
    s->height = height;
    s->depth_transmittance = splat_storage_buffer(8u * width * height, readback, "splat depth/transmittance");
    GpuRenderTargetDesc d = {};
    d.name = "splat layer";
    d.width = width;
    d.height = height;
    d.color_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    d.sample_count = 1;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    s->layer = gpu_make_render_target(&d);
}

static void destroy_targets(SplatSystem* s) {
    gpu_destroy_buffer(s->depth_transmittance);
    gpu_destroy_render_target(s->layer);
    s->depth_transmittance = {};
    s->layer = {};
}

// A null pointer gives all defaults. The negated comparisons also catch NaN, which a plain test
// for zero or less would let through. The minimum radius and the near and far culls have no
// default and pass through unchanged.
SplatRenderParams splat_render_params_resolved(const SplatRenderParams* p) {
    SplatRenderParams r = p ? *p : SplatRenderParams{};
    if (!(r.max_radius > 0.0f)) r.max_radius = 2048.0f;
    if (!(r.alpha_cutoff > 0.0f)) r.alpha_cutoff = 0.003921569f;
    if (!(r.extent > 0.0f)) r.extent = 2.828427f;
    if (!(r.opacity_factor > 0.0f)) r.opacity_factor = 1.0f;
    if (!(r.scale_factor > 0.0f)) r.scale_factor = 1.0f;
    if (!(r.blur > 0.0f)) r.blur = 0.3f;
    if (!(r.depth_alpha > 0.0f)) r.depth_alpha = 0.7f;
    r.antialias = r.antialias ? 1 : 0;
    return r;
}

void splat_system_init(SplatSystem* s, const SplatSystemInitDesc* desc) {
    QV_ASSERT_MSG(desc->max_splats > 0, SPLAT_SYSTEM_MSG_MAX_SPLATS);
    QV_ASSERT_MSG(desc->width > 0 && desc->height > 0, SPLAT_SYSTEM_MSG_DIMS);
    QV_ASSERT_MSG(desc->max_visible <= desc->max_splats, SPLAT_SYSTEM_MSG_MAX_VISIBLE, desc->max_visible,
                  desc->max_splats);
    // Clears every handle, so later code can tell by a zero id which scene and staging buffers
    // exist.
    memset(s, 0, sizeof *s);
    s->desc = *desc;
    // A visible limit of 0 means every splat may be visible. This one number sizes the view
    // records, the sort and the level-of-detail map, so they have to change together.
    if (!s->desc.max_visible) s->desc.max_visible = desc->max_splats;
    const u32 visible = s->desc.max_visible;
    const b32 rb = desc->allow_readback;
    s->view_records = splat_storage_buffer(SPLAT_VIEW_RECORD_BYTES * visible, rb, "splat view records");
    s->counters = splat_storage_buffer(16, rb, "splat counters");
    s->draw_args = splat_storage_buffer(20, 0, "splat draw args");
    s->map_capacity = splat_lod_map_capacity(visible);
    s->wg_map = splat_storage_buffer(16u * s->map_capacity, 0, "splat lod wg map");
    // Two triangles sharing the edge between corners 1 and 2.
    const u16 quad[6] = {0, 1, 2, 1, 3, 2};
    GpuBufferDesc q = {};
    q.kind = 1;
    q.usage = GPU_BUFFER_STATIC;
    q.size = sizeof quad;
    q.stride = 2;
    q.data = quad;
    q.label = "splat quad indices";
    s->quad_indices = gpu_make_buffer(&q);
    make_targets(s, desc->width, desc->height, 0);
    const SplatSortDesc sd = {visible, 0};
    splat_sort_init(&s->sort, &sd);
    s->preprocess = gpu_make_compute_pipeline(splat_preprocess_desc());
    s->clear = gpu_make_compute_pipeline(splat_clear_desc());
    s->indirect_args = gpu_make_compute_pipeline(splat_indirect_args_desc());
    // Both raster pipelines share this state and differ only in their shaders: the first also
    // writes the depth/transmittance buffer.
    for (u32 i = 0; i < 2; ++i) {
        GpuPipelineDesc d = *(i ? splat_raster_nodepth_desc() : splat_raster_desc());
        d.cull_mode = GPU_CULL_NONE;
        // Splats are tested against the depth already in the layer but do not write it, so they
        // never hide one another. The comparison is GREATER because larger depth is nearer here,
        // which is also why the layer's depth clears to 0.
        d.depth_test = 1;
        d.depth_write = 0;
        d.depth_compare = GPU_COMPARE_GREATER;
        d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
        d.blend.enabled = 1;
        // Front-to-back blending: each splat is weighted by what the nearer ones left uncovered.
        // With alpha 0.6 drawn first and 0.5 second, the layer's alpha goes from 0 to 0.6, then
        // gains 0.4 × 0.5 to reach 0.8. Drawing in another order would give wrong colours.
        d.blend.src_factor = d.blend.src_factor_alpha = GPU_BLEND_ONE_MINUS_DST_ALPHA;
        d.blend.dst_factor = d.blend.dst_factor_alpha = GPU_BLEND_ONE;
        d.blend.op = d.blend.op_alpha = GPU_BLEND_OP_ADD;
        d.color_attachment_count = 1;
        d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
        d.sample_count = 1;
        (i ? s->raster_nodepth : s->raster) = gpu_make_pipeline_counted(&d);
    }
    s->params = splat_render_params_resolved(nullptr);
    const SplatDofParams dof = {};
    splat_system_set_dof(s, &dof);
    s->transform = identity();
    s->depth_output = 1;
    // The level-of-detail state and its CPU map live in the system's own arena.
    s->arena = arena_create((u64)sizeof(SplatLodState) + 16ull * s->map_capacity + 4096, 0, __FILE__, __LINE__);
    s->arena->name = "renderer: splat levels of detail";
    s->lod = (SplatLodState*)arena_push(s->arena, sizeof(SplatLodState), 16, 1);
    // Entries take 16 bytes here and in the GPU map, so prepare can copy the array across as it
    // is.
    s->map = (SplatWorkgroupEntry*)arena_push(s->arena, 16ull * s->map_capacity, 16, 1);
    // The selection gets the same limit that sized the sort and the view records.
    s->lod->max_visible = visible;
}

// The upscaler takes precedence over the G-buffer. Without depth output the mode is plain whatever
// the renderer does, since the other two composites read the depth/transmittance buffer.
u32 splat_system_composite_mode(const Renderer* r, b32 depth_output) {
    if (!depth_output) return SPLAT_COMPOSITE_PLAIN;
    if (r->temporal_upscaler_active) return SPLAT_COMPOSITE_TAAU;
    return r->gbuffer ? SPLAT_COMPOSITE_GBUFFER : SPLAT_COMPOSITE_PLAIN;
}

// Prepare calls this every frame because the renderer's upscaler and G-buffer state can change;
// the pipeline is rebuilt only when the mode differs.
static void build_composite(SplatSystem* s) {
    const u32 mode = splat_system_composite_mode(s->renderer, s->depth_output);
    if (s->composite_built && mode == s->composite_mode) return;
    if (s->composite_built) gpu_destroy_pipeline_counted(s->composite);
    GpuPipelineDesc d = *(mode == SPLAT_COMPOSITE_TAAU      ? splat_composite_taau_desc()
                          : mode == SPLAT_COMPOSITE_GBUFFER ? splat_composite_gbuffer_desc()
                                                            : splat_composite_desc());
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    GpuBlendState b = {};
    // The image is multiplied by the fragment's alpha, which therefore stands for the share of
    // background still showing. Layer colour 0.3 with alpha 0.2 over an image of 0.5 gives 0.3 +
    // 0.2 × 0.5 = 0.4. The image's own alpha is kept.
    b.enabled = 1;
    b.src_factor = GPU_BLEND_ONE;
    b.dst_factor = GPU_BLEND_SRC_ALPHA;
    b.src_factor_alpha = GPU_BLEND_ZERO;
    b.dst_factor_alpha = GPU_BLEND_ONE;
    b.op = b.op_alpha = GPU_BLEND_OP_ADD;
    d.blend = b;
    renderer_pipeline_desc_for_phase(s->renderer, RENDERER_PHASE_HDR_TRANSPARENT, &d);
    // Set again because the phase call above receives the whole description and may have replaced
    // the depth and blend state.
    d.depth_test = 0;
    d.depth_write = 0;
    d.blend = b;
    if (mode != SPLAT_COMPOSITE_PLAIN) {
        // Attachment 1, and attachment 3 under the upscaler, are written without blending: a
        // weighted mix of old and new values is meant for colour only.
        d.independent_blend = 1;
        for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) d.blend_attachments[i] = b;
        d.blend_attachments[1] = GpuBlendState{};
        if (mode == SPLAT_COMPOSITE_TAAU) d.blend_attachments[3] = GpuBlendState{};
    }
    s->composite = gpu_make_pipeline_counted(&d);
    s->composite_mode = mode;
    s->composite_built = 1;
}

// Both callbacks skip silently when there is no scene or when they run off the main thread,
// whereas prepare asserts the thread.
static b32 frame_work(const SplatSystem* s) { return s->splat_count > 0 && is_main_thread(); }

// Raster: the sorted splats into the splat layer, front to back.
static void record_raster(Renderer* r, void* phase_context, void* user) {
    SplatSystem* s = (SplatSystem*)user;
    if (!frame_work(s)) return;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    GpuTexture layer_depth = gpu_get_render_target_depth_texture(s->layer);
    // The scene's depth is copied into the layer so that geometry in front hides splats. The pass
    // loads depth only if this copy happened; otherwise it clears to 0, the farthest value, and
    // nothing is hidden.
    if (p && p->scene_depth.generation) {
        gpu_texture_transition(p->scene_depth, GPU_RESOURCE_USAGE_COPY_SRC);
        gpu_texture_transition(layer_depth, GPU_RESOURCE_USAGE_COPY_DST);
        gpu_copy_texture(layer_depth, p->scene_depth);
    }
    gpu_texture_transition(layer_depth, GPU_RESOURCE_USAGE_DEPTH_WRITE);
    GpuPassDesc pass = {};
    pass.render_target = s->layer;
    pass.load_depth = p && p->scene_depth.generation;
    pass.clear_depth = 0.0f;
    // Alpha must start at 0, or the first splat would already be weighted down by the blend
    // factor.
    pass.clear_color[3] = 0.0f;
    gpu_begin_pass(&pass);
    // Jitter is scaled from pixels to the clip range, which is 2 wide: 0.5 pixels at a width of
    // 1000 becomes 0.001.
    const vec2 jitter = renderer_get_jitter(&r->settings->jitter);
    // Passed to the shader as raw bytes, so field order and padding are part of its layout. The
    // padding puts the size at byte 16 and the three floats at byte 32.
    struct {
        f32 jitter[2];
        u32 pad0[2];
        u32 size[2];
        u32 pad1[2];
        f32 alpha_cutoff, extent, depth_alpha;
        u32 pad2;
    } block = {{2.0f * jitter.x / (f32)s->width, 2.0f * jitter.y / (f32)s->height},
               {},
               {s->width, s->height},
               {},
               s->params.alpha_cutoff,
               s->params.extent,
               s->params.depth_alpha,
               0};
    static_assert(sizeof block == 48, "raster block");
    // Fetched after the sort has been recorded, because the run decides which of its two buffer
    // pairs holds the output.
    const GpuBuffer order = splat_sort_result_payload(&s->sort);
    if (s->depth_output) {
        gpu_apply_pipeline(s->raster);
        splat_raster_apply_uniforms(&block);
        splat_raster_apply_bindings(
            {{}, s->quad_indices, GPU_INDEX_FORMAT_U16, s->depth_transmittance, order, s->view_records});
    } else {
        gpu_apply_pipeline(s->raster_nodepth);
        splat_raster_nodepth_apply_uniforms(&block);
        splat_raster_nodepth_apply_bindings({{}, s->quad_indices, GPU_INDEX_FORMAT_U16, order, s->view_records});
    }
    // The instance data comes from the GPU: the CPU never learns how many splats survived
    // preprocessing.
    gpu_draw_indexed_indirect(s->draw_args, 0);
    gpu_end_pass();
    // Readies the layer, and the depth/transmittance buffer if it was written, for the composite
    // pass.
    gpu_texture_transition(gpu_get_render_target_color_texture(s->layer, 0), GPU_RESOURCE_USAGE_READ);
    if (s->depth_output) gpu_buffer_transition(s->depth_transmittance, GPU_RESOURCE_USAGE_READ);
}

// Composite: the layer over the HDR image.
static void record_composite(Renderer* r, void*, void* user) {
    SplatSystem* s = (SplatSystem*)user;
    if (!frame_work(s) || !s->composite_built) return;
    const GpuTexture layer = gpu_get_render_target_color_texture(s->layer, 0);
    gpu_apply_pipeline(s->composite);
    if (s->composite_mode == SPLAT_COMPOSITE_PLAIN) {
        splat_composite_apply_bindings({{}, {}, 0, layer});
    } else {
        // Both depth-aware composites take this same block, again as raw bytes. The inverse matrix
        // leads from clip space back to scene space, and the previous one from there to last
        // frame's clip space.
        struct {
            mat4 inv_mvp, prev_mvp;
            u32 size[2], pad0[2];
            f32 jitter[2], pad1[2];
            mat4 scene_to_world;
            f32 camera_position[3], pad2;
        } block = {};
        static_assert(sizeof block == 240, "composite block");
        mat4_inverse(&block.inv_mvp, &s->mvp);
        block.prev_mvp = s->has_prev ? s->prev_mvp : s->mvp;
        block.size[0] = s->width;
        block.size[1] = s->height;
        const vec2 jitter = renderer_get_jitter(&r->settings->jitter);
        block.jitter[0] = 2.0f * jitter.x / (f32)s->width;
        block.jitter[1] = 2.0f * jitter.y / (f32)s->height;
        // The upscaler's depth target holds world distances from the camera.
        block.scene_to_world = s->transform;
        block.camera_position[0] = s->camera_position.x;
        block.camera_position[1] = s->camera_position.y;
        block.camera_position[2] = s->camera_position.z;
        if (s->composite_mode == SPLAT_COMPOSITE_TAAU) {
            splat_composite_taau_apply_uniforms(&block);
            splat_composite_taau_apply_bindings({{}, {}, 0, s->depth_transmittance, layer});
        } else {
            splat_composite_gbuffer_apply_uniforms(&block);
            splat_composite_gbuffer_apply_bindings({{}, {}, 0, s->depth_transmittance, layer});
        }
    }
    // One triangle without vertex or index buffers.
    gpu_draw(3, 1);
}

// Keeps the renderer pointer, so the renderer must outlive this system or at least its shutdown.
// On refusal the system stays unattached and returns 0.
RendererFeatureHandle splat_system_attach_to_renderer(SplatSystem* s, Renderer* r) {
    const u32 samples = renderer_get_sample_count(r);
    if (samples != 1) {
        // Refused softly: a multisampled renderer simply draws no splats.
        QV_ERROR(TAG, SPLAT_SYSTEM_MSG_MSAA, samples);
        return 0;
    }
    s->renderer = r;
    // Needs the renderer pointer set just above, from which it takes the mode and the target
    // formats.
    build_composite(s);
    RendererFeatureDesc d = {};
    d.name = "splats";
    d.user_data = s;
    d.record[RENDERER_PHASE_BEFORE_TRANSPARENT] = record_raster;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = record_composite;
    // Declared because the raster callback copies the scene depth.
    d.reads = RENDERER_READS_DEPTH;
    d.order = 0;
    d.view_mask = 1;
    s->feature = renderer_add_feature(&r->features, &d);
    s->attached = s->feature != 0;
    return s->feature;
}

static void drop_backlog(SplatUploadRing* ring);

// Replaces all three scene buffers. Null records or chunks create writable buffers to be filled
// later by slices. A draw count of 0 means all splats.
void splat_system_set_scene(SplatSystem* s, const void* records, u32 splat_count, const void* chunks,
                            u32 chunk_count, const void* sh, b32 has_sh, u32 draw_count) {
    QV_ASSERT_MSG(splat_count <= s->desc.max_splats, SPLAT_SYSTEM_MSG_CAPACITY, splat_count, s->desc.max_splats);
    if (s->records.id) gpu_destroy_buffer(s->records);
    if (s->chunks.id) gpu_destroy_buffer(s->chunks);
    if (s->sh.id) gpu_destroy_buffer(s->sh);
    s->splat_count = splat_count;
    s->draw_count = draw_count ? draw_count : splat_count;
    s->chunk_count = chunk_count;
    s->has_sh = has_sh ? 1 : 0;
    const b32 rb = s->desc.allow_readback;
    // Sizes are based on at least one element, so an empty scene, or one without SH data, still
    // has real buffers to bind.
    const u32 n = splat_count ? splat_count : 1;
    s->records = scene_buffer(24u * n, records, rb, "splat records");
    s->chunks = scene_buffer(48u * (chunk_count ? chunk_count : 1), chunks, 0, "splat chunks");
    s->sh = scene_buffer(s->has_sh ? SPLAT_SH_BYTES * n : SPLAT_SH_BYTES, s->has_sh ? sh : nullptr, rb, "splat sh");
    s->lod->draw_count = s->draw_count;
    // Slices still waiting belong to the scene just replaced.
    drop_backlog(&s->record_ring);
    drop_backlog(&s->sh_ring);
}

// A slice waiting in a ring's backlog; its bytes follow. Slices are linked by their positions in
// the arena, since one push need not start where the last one ended.
struct SplatWaitingSlice {
    u32 offset, size;
    u64 next;  // position of the next slice; SPLAT_NO_SLICE for the newest
};

// Copies a slice through the ring's least recently used staging buffer when a frame is open and
// that buffer is not read by it (waiting for the earlier frame that reads it); 0 otherwise.
static b32 upload_now(SplatUploadRing* ring, GpuBuffer target, u32 offset, const void* data, u32 size) {
    // At most one slice per staging buffer goes out in a frame. When the ring comes round to a
    // buffer already used in this frame, the slice is refused, because waiting for a frame still
    // being recorded would never end.
    const u64 frame = gpu_get_frame_index();
    if (!gpu_frame_open() || (ring->staging[ring->next].id && ring->frame[ring->next] == frame)) return 0;
    GpuBuffer& staging = ring->staging[ring->next];
    if (!staging.id) {
        GpuBufferDesc d = {};
        d.kind = 2;
        d.usage = GPU_BUFFER_PERSISTENT;
        d.size = SPLAT_STAGING_BYTES;
        d.stride = 4;
        d.label = "splat record staging";
        staging = gpu_make_buffer(&d);
    } else {
        // Without this wait the copy below could overwrite bytes that an earlier frame's GPU copy
        // is still reading.
        gpu_wait_frame(ring->frame[ring->next]);
    }
    memcpy(gpu_buffer_mapped_ptr(staging), data, size);
    gpu_copy_buffer_region(target, offset, staging, 0, size);
    ring->frame[ring->next] = frame;
    ring->next = (ring->next + 1) % SPLAT_STAGING_RING;
    return 1;
}

// Uploads the waiting slices, oldest first, while staging buffers are free.
static void drain_backlog(SplatUploadRing* ring, GpuBuffer target) {
    Arena* a = ring->backlog;
    if (!a) return;
    // The head moves only after a slice has been uploaded, so a refusal keeps that slice and all
    // later ones for the next attempt. The memory is reclaimed in one go once the list is empty.
    while (ring->backlog_head != SPLAT_NO_SLICE) {
        const SplatWaitingSlice* w = (const SplatWaitingSlice*)(a->buffer + ring->backlog_head);
        if (!upload_now(ring, target, w->offset, w + 1, w->size)) return;
        ring->backlog_head = w->next;
    }
    drop_backlog(ring);
}

static void drop_backlog(SplatUploadRing* ring) {
    if (ring->backlog) arena_reset(ring->backlog);
    ring->backlog_head = SPLAT_NO_SLICE;
    ring->backlog_tail = SPLAT_NO_SLICE;
}

// Older slices go first, and a new one takes the direct path only if none are waiting. Otherwise a
// stale slice could land after a newer one for the same bytes. Both paths copy the data, so the
// caller may reuse its memory on return.
static void upload(SplatUploadRing* ring, u64 backlog_reserve, GpuBuffer target, u32 offset, const void* data,
                   u32 size) {
    QV_ASSERT_MSG(size <= SPLAT_STAGING_BYTES, SPLAT_SYSTEM_MSG_STAGING, size, SPLAT_STAGING_BYTES);
    drain_backlog(ring, target);
    const b32 waiting = ring->backlog && ring->backlog_head != SPLAT_NO_SLICE;
    if (!waiting && upload_now(ring, target, offset, data, size)) return;
    if (!ring->backlog) ring->backlog = arena_create(backlog_reserve, 0, __FILE__, __LINE__);
    // The 16-byte header and the data are rounded up together: a slice of 100 bytes takes 128.
    const u64 bytes = align_up(sizeof(SplatWaitingSlice) + size, 16);
    QV_ASSERT_MSG(ring->backlog->pos + bytes <= ring->backlog->reserved, SPLAT_SYSTEM_MSG_BACKLOG,
                  ring->backlog->pos + bytes, ring->backlog->reserved);
    if (!waiting) drop_backlog(ring);  // every slice has landed: the arena starts again
    SplatWaitingSlice* w = (SplatWaitingSlice*)arena_push(ring->backlog, bytes, 16, 0);
    *w = SplatWaitingSlice{offset, size, SPLAT_NO_SLICE};
    memcpy(w + 1, data, size);
    // Kept as a position relative to the arena's buffer, as the links expect.
    const u64 at = (u64)((u8*)w - ring->backlog->buffer);
    if (ring->backlog_tail != SPLAT_NO_SLICE) {
        ((SplatWaitingSlice*)(ring->backlog->buffer + ring->backlog_tail))->next = at;
    } else {
        ring->backlog_head = at;
    }
    ring->backlog_tail = at;
}

// Room for every slice of the array twice over (re-uploads included) and a few staging buffers.
static u64 backlog_reserve(u32 max_splats, u32 record_bytes) {
    // The leading 64-bit factor keeps the product from wrapping: a million splats of 24 bytes
    // reserve 48,000,000 bytes plus the staging share.
    return 2ull * record_bytes * max_splats + 4ull * SPLAT_STAGING_BYTES;
}

// The offset is in bytes from the start of the record array. Null data or a size of 0 is ignored,
// while a slice past the current scene's end asserts; the sum is 64-bit so that it cannot wrap
// past the check.
void splat_system_upload_records(SplatSystem* s, u32 offset, const void* data, u32 size) {
    if (!data || !size) return;
    const u64 total = 24ull * s->splat_count;
    QV_ASSERT_MSG((u64)offset + size <= total, SPLAT_SYSTEM_MSG_RECORD_SLICE, offset, (u64)offset + size, total);
    upload(&s->record_ring, backlog_reserve(s->desc.max_splats, 24), s->records, offset, data, size);
}

void splat_system_upload_sh(SplatSystem* s, u32 offset, const void* data, u32 size) {
    // Without SH data the buffer holds a single element, so slices are dropped.
    if (!data || !size || !s->has_sh) return;
    const u64 total = (u64)SPLAT_SH_BYTES * s->splat_count;
    QV_ASSERT_MSG((u64)offset + size <= total, SPLAT_SYSTEM_MSG_SH_SLICE, offset, (u64)offset + size, total);
    upload(&s->sh_ring, backlog_reserve(s->desc.max_splats, SPLAT_SH_BYTES), s->sh, offset, data, size);
}

void splat_system_set_lod(SplatSystem* s, const SplatLodRange* table, u32 block_count, u32 level_count,
                          const f32* chunk_bounds) {
    // The block limit is checked only when there is a table; null is passed on.
    QV_ASSERT_MSG(!table || block_count <= SPLAT_MAX_BLOCKS, SPLAT_SYSTEM_MSG_LOD_BLOCKS, block_count,
                  SPLAT_MAX_BLOCKS);
    splat_lod_set_table(s->lod, table, block_count, level_count, chunk_bounds);
}

void splat_system_set_budget(SplatSystem* s, u32 splats) { s->lod->budget = splats; }
void splat_system_set_min_lod(SplatSystem* s, u32 level) {
    // An out-of-range level falls back to 0 and is not clamped to the last one.
    s->lod->min_level = level >= SPLAT_LOD_MAX_LEVELS ? 0 : level;
}
void splat_system_set_params(SplatSystem* s, const SplatRenderParams* p) { s->params = splat_render_params_resolved(p); }

void splat_system_set_dof(SplatSystem* s, const SplatDofParams* p) {
    // The pointer must not be null, unlike the one for the render parameters. The lens values get
    // the same NaN-proof defaults; the focus distance is taken as given.
    s->dof = *p;
    if (!(s->dof.focal_length > 0.0f)) s->dof.focal_length = 0.05f;
    if (!(s->dof.f_number > 0.0f)) s->dof.f_number = 2.8f;
    if (!(s->dof.max_blur > 0.0f)) s->dof.max_blur = 64.0f;
}

// Call this before prepare: the raster callback reads the flag directly, but the composite
// pipeline follows it only when prepare rebuilds it.
void splat_system_set_depth_output(SplatSystem* s, b32 on) { s->depth_output = on ? 1 : 0; }

static void remake_targets(SplatSystem* s, u32 width, u32 height) {
    destroy_targets(s);
    make_targets(s, width, height, s->desc.allow_readback);
}

// For an attached system, prepare goes back to the renderer's own size whenever that differs.
void splat_system_resize(SplatSystem* s, u32 width, u32 height) {
    if (!width || !height || (width == s->width && height == s->height)) return;
    remake_targets(s, width, height);
}

GpuTexture splat_system_get_layer_texture(const SplatSystem* s) {
    return gpu_get_render_target_color_texture(s->layer, 0);
}

static f32 at(const mat4& m, u32 row, u32 col) { return m.m[col * 4 + row]; }

// Call once per frame, before the renderer records its phases. Every call shifts the current
// matrix into the previous one, so a second call in the same frame would erase the motion between
// frames.
void splat_system_prepare(SplatSystem* s, const Camera* camera) {
    QV_ASSERT_MSG(is_main_thread(), SPLAT_SYSTEM_MSG_MAIN_THREAD);
    if (!s->splat_count) return;
    drain_backlog(&s->record_ring, s->records);
    drain_backlog(&s->sh_ring, s->sh);
    const mat4 mvp = mat4_mul(&camera->view_proj, &s->transform);
    // The first frame uses its own matrix as the previous one and so shows no motion.
    s->prev_mvp = s->has_prev ? s->mvp : mvp;
    s->mvp = mvp;
    s->has_prev = 1;
    s->camera_position = camera->pos;
    if (s->attached) {
        u32 w = 0, h = 0;
        renderer_get_render_size(s->renderer, &w, &h);
        // Must come before the focal length, clear and preprocess steps, which all use the size. A
        // renderer reporting 0 leaves the targets alone.
        if (w && h && (w != s->width || h != s->height)) remake_targets(s, w, h);
        build_composite(s);
    }
    mat4 inverse;
    mat4_inverse(&inverse, &s->transform);
    const f32 cx = camera->pos.x, cy = camera->pos.y, cz = camera->pos.z;
    // The camera is moved into the scene's own space, where the records and chunk bounds are, so
    // they need no transform for the selection.
    const vec3 cam = {at(inverse, 0, 0) * cx + at(inverse, 0, 1) * cy + at(inverse, 0, 2) * cz + at(inverse, 0, 3),
                      at(inverse, 1, 0) * cx + at(inverse, 1, 1) * cy + at(inverse, 1, 2) * cz + at(inverse, 1, 3),
                      at(inverse, 2, 0) * cx + at(inverse, 2, 1) * cy + at(inverse, 2, 2) * cz + at(inverse, 2, 3)};
    const mat4& proj = camera->proj;
    // Focal length in pixels: a 90 degree vertical field of view has a projection term of 1, so a
    // height of 1080 gives 540. The absolute value below allows for a projection that flips y.
    const f32 focal = (f32)s->height * at(proj, 1, 1) * 0.5f;
    s->lod->draw_count = s->draw_count;
    s->map_entries = splat_lod_select(s->lod, &mvp, cam, fabsf(focal), (f32)s->height, s->map, s->map_capacity);
    const u32 selected = s->lod->selected;
    // Uploads at least one entry so that the size is never 0.
    gpu_update_buffer(s->wg_map, s->map, 16u * (s->map_entries ? s->map_entries : 1));

    // Clear the depth/transmittance buffer and the counters.
    gpu_buffer_transition(s->depth_transmittance, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(s->counters, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->clear);
    const u32 pixels = s->width * s->height;
    const u32 clear_pixels[4] = {pixels, 0, 1, 0};
    splat_clear_apply_uniforms(clear_pixels);
    splat_clear_apply_bindings({s->depth_transmittance});
    // Rounds up to groups of 256 pixels, so 1000 pixels take 4 groups and the last partial group
    // is still cleared.
    gpu_dispatch((pixels + 255) / 256, 1, 1);
    // Two elements of 8 bytes cover the 16-byte counter buffer.
    const u32 clear_counters[4] = {2, 0, 0, 0};
    splat_clear_apply_uniforms(clear_counters);
    splat_clear_apply_bindings({s->counters});
    gpu_dispatch(1, 1, 1);
    // Separates the clears from the later passes that write the same buffers; preprocessing must
    // start from zeroed counters.
    gpu_buffer_transition(s->depth_transmittance, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(s->counters, GPU_RESOURCE_USAGE_WRITE);

    // Preprocess.
    s->model_view = mat4_mul(&camera->view, &s->transform);
    // The uniform block is packed by hand into bytes 0 to 231, in the order of the copies below.
    // Changing one field's size shifts every offset after it, and the shader must follow.
    u8* b = s->preprocess_block;
    memset(b, 0, sizeof s->preprocess_block);
    const SplatRenderParams& rp = s->params;
    const f32 w = (f32)s->width, h = (f32)s->height;
    const f32 m00 = at(proj, 0, 0), m02 = at(proj, 0, 2), m11 = at(proj, 1, 1), m12 = at(proj, 1, 2);
    // Slopes of the left, right, bottom and top view edges, sideways distance over depth. A
    // centred 90 degree projection gives -1 and 1; the offset terms handle an off-centre one.
    const f32 tan_bounds[4] = {(m02 - 1.0f) / m00, (m02 + 1.0f) / m00, (m12 - 1.0f) / m11, (m12 + 1.0f) / m11};
    const f32 focal_px[2] = {m00 * w * 0.5f, m11 * h * 0.5f};
    const f32 size[2] = {w, h};
    const f32 camera_word[4] = {cam.x, cam.y, cam.z, 0.0f};
    const f32 params[7] = {rp.alpha_cutoff, rp.min_radius, rp.max_radius, rp.extent,
                           rp.blur,         rp.scale_factor, rp.opacity_factor};
    const u32 flags[2] = {s->has_sh, rp.antialias ? 1u : 0u};
    // Stays 0, meaning no blur, unless the focus lies beyond the focal length; this also keeps the
    // divisor positive. With 1000 pixels of focal length, a 0.05 lens, focus at 2.05 and f-number
    // 2.5, the scale is 50 / (2 × 2 × 2.5) = 5.
    f32 blur_scale = 0.0f;
    if (s->dof.enabled && s->dof.focus_distance > s->dof.focal_length)
        blur_scale = (m11 * h * 0.5f * s->dof.focal_length) /
                     ((s->dof.focus_distance - s->dof.focal_length) * 2.0f * s->dof.f_number);
    const f32 dof[3] = {s->dof.focus_distance, blur_scale, s->dof.max_blur};
    const f32 culls[2] = {rp.near_cull, rp.far_cull};
    memcpy(b + 0, &s->model_view, 64);
    memcpy(b + 64, &proj, 64);
    memcpy(b + 128, tan_bounds, 16);
    memcpy(b + 144, focal_px, 8);
    memcpy(b + 152, size, 8);
    memcpy(b + 160, camera_word, 16);
    memcpy(b + 176, params, 28);
    memcpy(b + 204, flags, 8);
    memcpy(b + 212, dof, 12);
    memcpy(b + 224, culls, 8);
    gpu_buffer_transition(s->wg_map, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(splat_sort_keys_buffer(&s->sort), GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(splat_sort_payload_buffer(&s->sort), GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(s->view_records, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(s->records, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->chunks, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->sh, GPU_RESOURCE_USAGE_READ);
    // With nothing selected the dispatch is skipped, and the sort and argument passes work from
    // the cleared counters.
    if (s->map_entries) {
        gpu_apply_compute_pipeline(s->preprocess);
        splat_preprocess_apply_uniforms(b);
        splat_preprocess_apply_bindings({s->records, s->chunks, s->sh, s->wg_map, s->view_records,
                                         splat_sort_keys_buffer(&s->sort), splat_sort_payload_buffer(&s->sort),
                                         s->counters});
        // One workgroup per map entry.
        gpu_dispatch(s->map_entries, 1, 1);
    }
    gpu_buffer_transition(splat_sort_keys_buffer(&s->sort), GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(splat_sort_payload_buffer(&s->sort), GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->view_records, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(s->counters, GPU_RESOURCE_USAGE_READ);

    // Sorts by the count in counter word 0, capped at what the CPU selected. All 32 key bits take
    // (32 + 7) / 8 = 4 passes.
    splat_sort_run_indirect(&s->sort, s->counters, 0, selected, 32);

    // Turns the counters into the arguments of the raster callback's indirect draw, hence the
    // final transition.
    gpu_buffer_transition(s->draw_args, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->indirect_args);
    splat_indirect_args_apply_bindings({s->counters, s->draw_args});
    gpu_dispatch(1, 1, 1);
    gpu_buffer_transition(s->draw_args, GPU_RESOURCE_USAGE_INDIRECT);
}

void splat_system_shutdown(SplatSystem* s) {
    // Removed first, so the renderer no longer holds callbacks into a system whose buffers are
    // gone.
    if (s->attached && s->renderer) renderer_remove_feature(&s->renderer->features, s->feature);
    gpu_destroy_buffer(s->view_records);
    gpu_destroy_buffer(s->counters);
    gpu_destroy_buffer(s->draw_args);
    gpu_destroy_buffer(s->wg_map);
    gpu_destroy_buffer(s->quad_indices);
    destroy_targets(s);
    if (s->records.id) gpu_destroy_buffer(s->records);
    if (s->chunks.id) gpu_destroy_buffer(s->chunks);
    if (s->sh.id) gpu_destroy_buffer(s->sh);
    SplatUploadRing* rings[2] = {&s->record_ring, &s->sh_ring};
    for (SplatUploadRing* ring : rings) {
        // Staging buffers and backlogs are created on first use, so some may not exist.
        for (u32 i = 0; i < SPLAT_STAGING_RING; ++i)
            if (ring->staging[i].id) gpu_destroy_buffer(ring->staging[i]);
        if (ring->backlog) arena_destroy(ring->backlog);
    }
    splat_sort_destroy(&s->sort);
    gpu_destroy_compute_pipeline(s->preprocess);
    gpu_destroy_compute_pipeline(s->clear);
    gpu_destroy_compute_pipeline(s->indirect_args);
    gpu_destroy_pipeline_counted(s->raster);
    gpu_destroy_pipeline_counted(s->raster_nodepth);
    if (s->composite_built) gpu_destroy_pipeline_counted(s->composite);
    // Frees the level-of-detail state and its CPU map together.
    arena_destroy(s->arena);
    memset(s, 0, sizeof *s);
}
