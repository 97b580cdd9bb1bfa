/*
 * Small independent helpers for rendering code: fullscreen pipeline records, colour packing,
 * terrain grid lookups, and storage texture and buffer creation. Two parts span several calls. The
 * terrain prepare step consumes flags left in its state, and the grass albedo load finishes in a
 * callback that turns the loaded blob into a texture.
 */
#include "qv/src/engine/rendering/render_helpers.h"

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/rendering/renderer.h"

static u32 unorm8_truncated(f32 c) {
    const f32 v = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;  // NaN fails the first test: 0
    // Truncates, so 0.5 gives 127 and only an input of 1 or more gives 255.
    return (u32)(v * 255.0f);
}

// Works on a copy, leaving the given record with its own formats and depth state.
GpuPipelineDesc render_fullscreen_desc(const GpuPipelineDesc* record, u32 format) {
    GpuPipelineDesc d = *record;
    d.color_attachment_count = 1;
    d.color_formats[0] = format;
    d.sample_count = 1;
    d.cull_mode = GPU_CULL_NONE;
    d.depth_test = 0;
    d.depth_write = 0;
    return d;
}

u32 color_to_rgba8(ColorF32 c) {
    return unorm8_truncated(c.r) | unorm8_truncated(c.g) << 8 | unorm8_truncated(c.b) << 16 | unorm8_truncated(c.a) << 24;
}

static void cell_axis(f32 n, f32 size, f32 p, f32 origin, u32* cell, f32* fraction) {
    // With n = 4, size 100 and origin 0, p = 30 gives u = 1.2: cell 1, fraction 0.2. The far edge
    // p = 100 is held at 3.9999, so it falls in cell 3, not 4.
    f32 u = n / size * (p - origin);
    const f32 limit = n - 0.0001f;
    u = u >= 0.0f ? (u < limit ? u : limit) : 0.0f;
    *cell = (u32)u;
    *fraction = u - (f32)*cell;
}

TerrainCell* terrain_cell_at(TerrainCell* out, const TerrainHeightGrid* g, f32 x, f32 z) {
    // The resolution counts samples, and there is one cell fewer than samples along a side.
    const f32 n = (f32)(g->resolution - 1);
    cell_axis(n, g->size_x, x, g->origin_x, &out->x, &out->fx);
    cell_axis(n, g->size_z, z, g->origin_z, &out->z, &out->fz);
    return out;
}

u32 terrain_contains_xz(const TerrainHeightGrid* g, f32 x, f32 z, f32 margin) {
    // Edges count as inside. A positive margin shrinks the area on all four sides, a negative one
    // widens it.
    return x >= g->origin_x + margin && z >= g->origin_z + margin && x <= g->origin_x + g->size_x - margin &&
           z <= g->origin_z + g->size_z - margin;
}

u32 terrain_minmax_cell_index(const TerrainMinMaxPyramid* p, u32 level, u32 x, u32 z) {
    // Levels share one array; within a level, cells run along x first, then by rows of z.
    return p->level_first[level] + x + z * p->level_width[level];
}

void terrain_feature_prepare(Renderer* r, const void*, void* user) {
    TerrainFeatureState* t = (TerrainFeatureState*)user;
    if (t->bounds_changed) {
        const RendererShadowProviderDesc* p = &r->settings->shadow_provider;
        if (r->settings->shadow_provider_feature && p->caster_bounds_changed) {
            f32 box[6];
            // The provider receives a local copy of the box, not the state's own array.
            for (u32 i = 0; i < 6; ++i) box[i] = t->changed_box[i];
            p->caster_bounds_changed(p->user, box);
        }
        // Cleared even when no provider listens, so an old change is not reported to one
        // registered later.
        t->bounds_changed = 0;
    }
    if (t->shadow_split_pending) {
        // Cleared before the call, so a request raised during the rebuild survives to the next
        // prepare.
        t->shadow_split_pending = 0;
        if (t->rebuild_shadow_split)
            t->rebuild_shadow_split(t, t->view, t->pending_shadow_distance, t->pending_split_ratio);
    }
}

u64 grass_mesh_albedo_load(GrassMeshAlbedo* kind, const char* path) {
    if (!path || !path[0] || !kind->assets) return 0;
    AssetLoadDesc d = {};
    d.path = path;
    d.on_ready = grass_mesh_albedo_ready;
    // The callback writes into this object, so it must outlive the load.
    d.user_data = kind;
    return asset_load(kind->assets, &d);
}

void grass_mesh_albedo_ready(AssetSystem*, const AssetReadyInfo* info) {
    GrassMeshAlbedo* kind = (GrassMeshAlbedo*)info->user_data;
    const TextureBlobAsset* blob = (const TextureBlobAsset*)info->data;
    // Without data the albedo keeps its previous value.
    if (!kind || !blob) return;
    u32 size = 0;
    const void* payload = asset_ref_get_payload(kind->assets, &blob->image, &size);
    GpuTextureData d = {};
    d.data = payload;
    d.size = size;
    d.srgb = blob->is_srgb;
    kind->albedo = gpu_make_texture(&d);
}

GpuTexture render_storage_texture(const char* name, u32 kind, u32 format, u32 width, u32 height, u32 mips) {
    GpuStorageTextureDesc d = {};
    d.kind = kind;
    d.format = format;
    d.width = width;
    // Cube faces are square, so the given height is ignored for them.
    d.height = kind == GPU_TEXTURE_KIND_CUBE ? width : height;
    d.mip_levels = mips;
    d.name = name;
    return gpu_make_storage_texture(&d);
}

GpuBuffer render_storage_buffer(u32 size, u32 stride, const void* data, b32 readback, const char* label) {
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = GPU_BUFFER_GPU_WRITE;
    d.size = size;
    d.stride = stride;
    d.data = data;
    d.allow_readback = readback;
    d.label = label;
    return gpu_make_buffer(&d);
}
