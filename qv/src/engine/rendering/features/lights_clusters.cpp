// Clustered local lights on the GPU: light slots, the grid's buffers and the three passes.
#include <string.h>
#include "qv/src/engine/rendering/render_helpers.h"

#include "qv/src/engine/gpu/gpu_barrier.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/lights_clusters.h"
#include "qv/src/lib/thread_context.h"

namespace {

// Keeps the lights on the CPU in a handle array and mirrors them into a GPU stream buffer, one
// slot per light. Adding, changing or removing a light writes only its slot;
// cluster_lights_gpu_build flushes those writes, computes view-space bounds and then assigns
// lights to clusters. The depth range pass, if it runs first, hands its result to the next build
// through depth_read. Parameters are read after the build, since it stores the planes they report,
// and the buffers sized by the grid are replaced when the tile counts change.
const u32 k_depth_range_reset[4] = {0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u};

// Rounds up: 1081 over 64 is 17. The sum a + b - 1 must fit in 32 bits.
u32 div_up(u32 a, u32 b) { return (a + b - 1) / b; }

GpuBuffer make_storage(u32 size, u32 stride, const void* data, b32 readback, const char* label) {
    return render_storage_buffer(size, stride, data, readback, label);
}

void size_grid(ClusterLightsGpu* c, u32 width, u32 height) {
    // A zero size, as a minimised window may give, still yields one tile, so no buffer gets size
    // 0.
    c->tiles_x = div_up(width ? width : 1, c->tile_size);
    c->tiles_y = div_up(height ? height : 1, c->tile_size);
    c->cluster_count = c->tiles_x * c->tiles_y * c->z_slices;
}

void make_grid_buffers(ClusterLightsGpu* c) {
    const u32 words = cluster_lights_gpu_bitmask_capacity(c);
    // The layout is that of cluster_reference_bitmask_words, in bytes: two header words, then
    // light words, summary words and a count per cluster. For 1024 lights that is 32 + 1 + 1
    // words, or 136 bytes per cluster. The sum is done in 64 bits so that the assert sees a size
    // the cast below would cut off.
    const u64 bytes = (u64)c->cluster_count * (4ull * (words + div_up(words, 32)) + 4) + 8;
    QV_ASSERT(bytes <= 0xFFFFFFFFull);
    c->bitmask = make_storage((u32)bytes, 4, nullptr, 0, "cluster bitmask buffer");
    c->tile_stats = make_storage(c->tiles_x * c->tiles_y * 4, 4, nullptr, 1, "cluster tile stats");
}

ClusterLightEntry* entry_of(ClusterLightsGpu* c, u64 handle) {
    return handle_array_get_as<ClusterLightEntry>(&c->entries, handle);
}

// The entry's record (or zeros while disabled) into its slot.
void upload_entry(ClusterLightsGpu* c, u64 handle, const ClusterLightEntry* e) {
    // The low 32 bits of a handle are its slot, which is also the light's index in the buffer and
    // in the bitmasks.
    cluster_light_upload(&c->lights, (u32)handle, e->enabled ? &e->light : nullptr, c->intensity_scale);
}

}  // namespace

ClusterLightsGpuDesc cluster_lights_gpu_desc_defaults(const ClusterLightsGpuDesc* desc) {
    ClusterLightsGpuDesc d = *desc;
    if (!d.max_lights) d.max_lights = CLUSTER_GPU_DEFAULT_MAX_LIGHTS;
    if (!d.tile_size) d.tile_size = CLUSTER_GPU_DEFAULT_TILE;
    if (!d.z_slices) d.z_slices = CLUSTER_GPU_DEFAULT_Z_SLICES;
    // The negated test also replaces a NaN distance. Width, height and size_scale have no default
    // and pass through as given.
    if (!(d.max_distance > 0.0f)) d.max_distance = CLUSTER_GPU_DEFAULT_MAX_DISTANCE;
    return d;
}

void cluster_lights_gpu_init(ClusterLightsGpu* c, const ClusterLightsGpuDesc* desc) {
    QV_ASSERT_MSG(desc->max_lights <= CLUSTER_GPU_MAX_LIGHTS_LIMIT, LIGHTS_CLUSTERS_MSG_MAX_LIGHTS);
    QV_ASSERT_MSG(desc->z_slices <= CLUSTER_GPU_MAX_Z_SLICES, LIGHTS_CLUSTERS_MSG_Z_SLICES);
    const ClusterLightsGpuDesc d = cluster_lights_gpu_desc_defaults(desc);
    memset(c, 0, sizeof *c);
    c->allocator = d.allocator;
    c->max_lights = d.max_lights;
    c->intensity_scale = 1.0f;
    c->tile_size = d.tile_size;
    c->z_slices = d.z_slices;
    c->width = d.width;
    c->height = d.height;
    c->size_scale = d.size_scale;
    c->max_distance = d.max_distance;
    // Needs tile_size and z_slices from above; make_grid_buffers in turn needs these counts and
    // max_lights.
    size_grid(c, d.width, d.height);
    handle_array_init_as<ClusterLightEntry>(&c->entries, d.max_lights, 0, d.allocator);

    GpuStreamBufferDesc sd = {};
    sd.kind = 2;
    sd.stride = sizeof(ClusterLight);
    sd.count = d.max_lights;
    sd.allocator = d.allocator;
    sd.name = "cluster light buffer";
    gpu_stream_buffer_create(&c->lights, &sd);
    // 16 bytes hold one view-space sphere, centre and radius, per light.
    c->bounds = make_storage(d.max_lights * 16, 16, nullptr, 0, "cluster light bounds");
    make_grid_buffers(c);
    c->depth_range = make_storage(sizeof k_depth_range_reset, 4, k_depth_range_reset, 0, "cluster depth range");
    c->bounds_pipeline = gpu_make_compute_pipeline_counted(cluster_light_bounds_desc());
    c->assign_pipeline = gpu_make_compute_pipeline_counted(cluster_assign_desc());
    c->depth_range_pipeline = gpu_make_compute_pipeline_counted(cluster_depth_range_desc());
    // -1 means that no depth range is waiting for the next build.
    c->depth_read = -1;
    c->depth_write = 0;
    QV_INFO("rendering", LIGHTS_CLUSTERS_MSG_GRID, c->tiles_x, c->tiles_y, c->z_slices, c->cluster_count);
}

// Releases GPU objects only. The entry array came from the caller's allocator; for the lights
// feature it goes with the arena, destroyed right after this call.
void cluster_lights_gpu_destroy(ClusterLightsGpu* c) {
    gpu_stream_buffer_destroy(&c->lights);
    gpu_destroy_buffer(c->bounds);
    gpu_destroy_buffer(c->bitmask);
    gpu_destroy_buffer(c->tile_stats);
    gpu_destroy_buffer(c->depth_range);
    gpu_destroy_compute_pipeline_counted(c->bounds_pipeline);
    gpu_destroy_compute_pipeline_counted(c->assign_pipeline);
    gpu_destroy_compute_pipeline_counted(c->depth_range_pipeline);
}

void cluster_lights_gpu_resize(ClusterLightsGpu* c, u32 width, u32 height, f32 size_scale) {
    // The size is stored even if the grid stays the same, because the shader parameters and the
    // depth range dispatch use it in pixels.
    c->width = width;
    c->height = height;
    c->size_scale = size_scale;
    const u32 old_x = c->tiles_x, old_y = c->tiles_y;
    size_grid(c, width, height);
    // Small changes often keep the grid: with 64-pixel tiles, widths 1920 and 1910 both need 30
    // columns. Past this point the buffers are new, so the caller has to publish the bitmask again
    // and wait for a build before it is read.
    if (c->tiles_x == old_x && c->tiles_y == old_y) return;
    gpu_destroy_buffer(c->bitmask);
    gpu_destroy_buffer(c->tile_stats);
    make_grid_buffers(c);
    QV_INFO("rendering", LIGHTS_CLUSTERS_MSG_RESIZED, c->tiles_x, c->tiles_y, c->z_slices, c->cluster_count);
}

u64 cluster_lights_gpu_add_light(ClusterLightsGpu* c, const ClusterLight* light) {
    // The light buffer and every cluster's bitmask hold max_lights slots: one more could never be drawn.
    if (c->entries.count >= c->max_lights) {
        QV_ERROR("rendering", LIGHTS_CLUSTERS_MSG_FULL, c->max_lights);
        return 0;
    }
    ClusterLightEntry e = {};
    e.light = *light;
    e.enabled = 1;
    const u64 handle = handle_array_add_as(&c->entries, &e);
    // Comes after the add, as the slot is known only from the handle.
    upload_entry(c, handle, &e);
    return handle;
}

void cluster_lights_gpu_update_light(ClusterLightsGpu* c, u64 handle, const ClusterLight* light) {
    ClusterLightEntry* e = entry_of(c, handle);
    // Identical data costs no upload, so callers may update a light in each frame.
    if (!e || memcmp(&e->light, light, sizeof *light) == 0) return;
    e->light = *light;
    upload_entry(c, handle, e);
}

void cluster_lights_gpu_set_light_enabled(ClusterLightsGpu* c, u64 handle, b32 enabled) {
    ClusterLightEntry* e = entry_of(c, handle);
    // Reduced to 0 or 1 so that another non-zero value compares equal to a stored 1.
    const u32 flag = enabled ? 1u : 0u;
    if (!e || e->enabled == flag) return;
    // The record itself is kept: updates made while the light is disabled are stored and show once
    // it is enabled.
    e->enabled = flag;
    upload_entry(c, handle, e);
}

void cluster_lights_gpu_remove_light(ClusterLightsGpu* c, u64 handle) {
    if (!entry_of(c, handle)) return;
    // The slot is cleared first, while the handle still names it. The build covers slot_count
    // slots rather than the live lights, so a freed slot left as it was would go on shining.
    cluster_light_upload(&c->lights, (u32)handle, nullptr, c->intensity_scale);
    handle_array_remove_as<ClusterLightEntry>(&c->entries, handle);
}

void cluster_lights_gpu_set_intensity_scale(ClusterLightsGpu* c, f32 scale) {
    if (scale == c->intensity_scale) return;
    c->intensity_scale = scale;
    // The entries keep their unscaled intensity, so repeated scale changes don't multiply up.
    // Disabled entries are written as zeros again.
    for (u32 i = 0; i < c->entries.count; ++i)
        upload_entry(c, handle_array_handle_at(&c->entries, i), handle_array_at_as<ClusterLightEntry>(&c->entries, i));
}

void cluster_lights_gpu_set_max_distance(ClusterLightsGpu* c, f32 distance) {
    c->max_distance = distance > 0.0f ? distance : CLUSTER_GPU_DEFAULT_MAX_DISTANCE;
}

u32 cluster_lights_gpu_slot_count(const ClusterLightsGpu* c) { return c->entries.slot_count; }

u32 cluster_lights_gpu_bitmask_capacity(const ClusterLightsGpu* c) { return div_up(c->max_lights, 32); }

b32 cluster_lights_gpu_build(ClusterLightsGpu* c, const Camera* camera) {
    // Stored before the early returns, so that the parameters follow the current camera even when
    // nothing is built.
    c->near_plane = camera->near_plane;
    c->far_plane = camera->far_plane;
    c->clamped_far = c->max_distance < camera->far_plane ? c->max_distance : camera->far_plane;
    const i32 depth_read = c->depth_read;
    // Cleared before any return: a depth range serves one build at most and can't leak into a
    // later frame.
    c->depth_read = -1;
    const u32 used = cluster_lights_gpu_slot_count(c);
    if (!used) return 0;
    // Returning 0 makes record_build set bitmask_words to 0, so the frame is lit without local
    // lights until both pipelines are ready.
    if (gpu_compute_pipeline_status(c->bounds_pipeline) != GPU_PIPELINE_READY ||
        gpu_compute_pipeline_status(c->assign_pipeline) != GPU_PIPELINE_READY)
        return 0;
    const u32 count = used < c->max_lights ? used : c->max_lights;
    // Pending slot writes must reach the buffer before the passes read it.
    gpu_stream_buffer_flush(&c->lights);
    const GpuBuffer light_buffer = gpu_stream_buffer_handle(&c->lights);

    gpu_buffer_transition(c->bounds, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(c->bounds_pipeline);
    GpuComputeBindings b;
    cluster_light_bounds_Bindings bb = {};
    bb.buffer_t0 = light_buffer;
    bb.buffer_u1 = c->bounds;
    gpu_apply_compute_bindings(cluster_light_bounds_bindings(&b, bb));
    ClusterLightBoundsParams bp = {};
    bp.view = camera->view;
    bp.light_count = count;
    gpu_apply_compute_uniforms(0, &bp, sizeof bp);
    // One group per 64 lights: 65 lights take 2 groups.
    gpu_dispatch(div_up(count, 64), 1, 1);

    // The assign pass reads the spheres just written, so this transition has to stand between the
    // two dispatches.
    gpu_buffer_transition(c->bounds, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(c->assign_pipeline);
    gpu_buffer_transition(c->depth_range, GPU_RESOURCE_USAGE_READ);
    gpu_buffer_transition(c->bitmask, GPU_RESOURCE_USAGE_WRITE);
    gpu_buffer_transition(c->tile_stats, GPU_RESOURCE_USAGE_WRITE);
    cluster_assign_Bindings ab = {};
    ab.buffer_t0 = light_buffer;
    ab.buffer_t3 = c->bounds;
    ab.buffer_t4 = c->depth_range;
    ab.cluster_bitmask = c->bitmask;
    ab.buffer_u2 = c->tile_stats;
    gpu_apply_compute_bindings(cluster_assign_bindings(&b, ab));
    ClusterAssignParams ap;
    // Takes the same light count as the bounds pass, so no sphere is read that this build did not
    // write.
    cluster_assign_params(&ap, c, camera, count, depth_read);
    gpu_apply_compute_uniforms(0, &ap, sizeof ap);
    // One group per tile; each has to cover all slices of its tile.
    gpu_dispatch(c->tiles_x * c->tiles_y, 1, 1);
    // Leaves the bitmask readable for the lit shaders.
    gpu_buffer_transition(c->bitmask, GPU_RESOURCE_USAGE_READ);
    return 1;
}

void cluster_lights_gpu_depth_range(ClusterLightsGpu* c, const Camera* camera, GpuTexture depth) {
    // Each early return leaves depth_read alone, normally at -1 since the last build, and that
    // build then goes without a depth range.
    if (!camera || !(depth.generation) || !cluster_lights_gpu_slot_count(c)) return;
    if (gpu_compute_pipeline_status(c->depth_range_pipeline) != GPU_PIPELINE_READY) return;
    gpu_buffer_transition(c->depth_range, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(depth, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(c->depth_range_pipeline);
    GpuComputeBindings b;
    cluster_depth_range_Bindings db = {};
    db.buffer_u2 = c->depth_range;
    db.depth = depth;
    gpu_apply_compute_bindings(cluster_depth_range_bindings(&b, db));
    ClusterDepthRangeParams p = {};
    p.width = c->width;
    p.height = c->height;
    p.near_plane = camera->near_plane;
    p.far_plane = camera->far_plane;
    p.write_index = c->depth_write;
    gpu_apply_compute_uniforms(0, &p, sizeof p);
    // One group per 64 by 64 pixels: 1920 by 1080 takes 30 by 17 groups.
    gpu_dispatch(div_up(c->width, 64), div_up(c->height, 64), 1);
    // The next build reads the index just written, and the following pass writes the other one, so
    // the two alternate 0, 1, 0.
    c->depth_read = (i32)c->depth_write;
    c->depth_write ^= 1u;
}

GpuBuffer cluster_lights_gpu_light_buffer(ClusterLightsGpu* c) { return gpu_stream_buffer_handle(&c->lights); }
GpuBuffer cluster_lights_gpu_bitmask_buffer(const ClusterLightsGpu* c) { return c->bitmask; }

void cluster_lights_gpu_params(ClusterParams* out, const ClusterLightsGpu* c) {
    memset(out, 0, sizeof *out);
    out->tiles_x = c->tiles_x;
    out->tiles_y = c->tiles_y;
    out->z_slices = c->z_slices;
    out->near_plane = c->near_plane;
    // This is the clamped far plane, the one the slices were spread over. Both planes date from
    // the last build and are 0 before the first.
    out->far_plane = c->clamped_far;
    out->width = c->width;
    out->height = c->height;
    // No more words than each cluster's bitmask holds.
    const u32 words = div_up(cluster_lights_gpu_slot_count(c), 32);
    const u32 capacity = cluster_lights_gpu_bitmask_capacity(c);
    out->bitmask_words = words < capacity ? words : capacity;
    out->size_scale = c->size_scale;
}

void cluster_lights_gpu_queue_stats_read(ClusterLightsGpu* c) { gpu_queue_buffer_read(c->tile_stats); }

b32 cluster_lights_gpu_read_stats(ClusterLightsGpu* c, ClusterTileStats* out) {
    memset(out, 0, sizeof *out);
    const u32 tiles = c->tiles_x * c->tiles_y;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32* values = (u32*)s.allocator.alloc(s.allocator.user, (u64)tiles * 4, 16, 0);
    // Fails while no read-back is complete; the statistics then stay zero, and tile_count 0 shows
    // it.
    const b32 ready = gpu_get_buffer_read(c->tile_stats, 0, values, tiles * 4);
    if (ready) {
        for (u32 i = 0; i < tiles; ++i) {
            if (values[i] > out->max_value) out->max_value = values[i];
            if (values[i] > CLUSTER_GPU_TILE_STATS_HEAVY) ++out->heavy_tiles;
        }
        out->tile_count = tiles;
    }
    tctx_temp_end(&s.temp);
    return ready;
}

void cluster_light_upload(GpuStreamBuffer* lights, u32 slot, const ClusterLight* light, f32 intensity_scale) {
    // Works on a copy so that the scale never reaches the caller's record. A null light writes
    // zeros, and a zero radius keeps the slot out of every cluster.
    ClusterLight copy = {};
    if (light) {
        copy = *light;
        copy.intensity *= intensity_scale;
    }
    gpu_stream_buffer_write(lights, slot, &copy, 1);
}
