// The chunked heightmap terrain: chunks, CPU queries, node data and node selection.
#include "qv/src/engine/rendering/features/terrain.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook/cook_records.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/lane.h"

// Turns square 16-bit height grids into chunks that answer CPU height and ray queries and are
// drawn as quadtrees of one shared grid patch. Creation only stores a chunk; terrain_update then
// measures the finest nodes across lanes, and the main thread folds them up the tree, makes the
// GPU data and marks the chunk ready. Each frame terrain_set_camera stores a view, and
// terrain_prepare reports changed regions and selects nodes into one draw list that the prepass
// and opaque callbacks share. The shadow callback ignores that list and walks every ready chunk
// per cascade. Depth 0 is the coarsest level in the node tables, while selection records and morph
// ranges count from the finest.
static const char* const TERRAIN_TAG = "rendering";

// Fields that the create functions leave unset, such as chunk_count, ready and the texture
// handles, are later read as zero, so the allocator has to hand back cleared memory.
static void* terrain_alloc(TerrainSystem* t, u64 size) { return t->allocator.alloc(t->allocator.user, size, 16, 1); }
// An allocator without a free function is allowed: the call then does nothing and the memory stays
// with the allocator.
static void terrain_free(TerrainSystem* t, void* p) {
    if (p && t->allocator.free) t->allocator.free(t->allocator.user, p);
}

// Zero fields of the description take defaults. The allocator is copied into the system, and each
// chunk keeps a pointer to that copy, so the system has to stay at one address for as long as it
// has chunks.
TerrainSystem* terrain_system_create(const Allocator* allocator, TerrainSystemDesc desc) {
    const u32 grid_dim = desc.grid_dim ? desc.grid_dim : 32u;
    const u32 levels = desc.lod_levels ? desc.lod_levels : 6u;
    // The patch is cut into four equal quadrants of grid_dim / 2 cells a side, which an odd size
    // could not give.
    QV_ASSERT_MSG(grid_dim % 2 == 0, "terrain: grid_dim % must be even", grid_dim);
    QV_ASSERT_MSG(levels <= TERRAIN_MAX_LOD_LEVELS, "terrain: lod_levels % must be in 1..%", levels,
                  TERRAIN_MAX_LOD_LEVELS);
    TerrainSystem* t = (TerrainSystem*)allocator->alloc(allocator->user, sizeof(TerrainSystem), 16, 1);
    t->allocator = *allocator;
    t->grid_dim = grid_dim;
    t->lod_levels = levels;
    t->chunk_capacity = desc.chunk_capacity ? desc.chunk_capacity : 16u;
    t->chunks = (TerrainChunk**)terrain_alloc(t, sizeof(TerrainChunk*) * t->chunk_capacity);
    t->max_draws = desc.max_draws ? desc.max_draws : 4096u;
    t->draws = (TerrainDrawRecord*)terrain_alloc(t, sizeof(TerrainDrawRecord) * t->max_draws);
    t->draw_range_capacity = t->chunk_capacity;
    t->draw_ranges = (TerrainDrawRange*)terrain_alloc(t, sizeof(TerrainDrawRange) * t->draw_range_capacity);
    // Layout of index_ranges: [0] is the index count of the whole patch, [1] to [4] the first
    // index of each quadrant, [5] the index count of one quadrant. With grid_dim 32, h is 16 and
    // the values are 6144, then 0, 1536, 3072, 4608, then 1536. make_grid has to write the indices
    // in this same quadrant order.
    const u32 h = grid_dim / 2;
    t->index_ranges[0] = 6 * grid_dim * grid_dim;
    for (u32 q = 0; q < 4; ++q) t->index_ranges[1 + q] = q * 6 * h * h;
    t->index_ranges[5] = 6 * h * h;
    t->max_distance = 2000.0f;
    t->lod_ratio = 2.0f;
    return t;
}

// Generation 0 marks a texture that was not made. Resetting the handle lets a second call on it do
// nothing.
static void destroy_texture(GpuTexture* tex) {
    if (tex->generation) gpu_destroy_texture(*tex);
    *tex = GpuTexture{};
}

static void destroy_buffer(GpuBuffer* b) {
    if (b->id) gpu_destroy_buffer(*b);
    *b = GpuBuffer{};
}

// Releases what the chunk made itself. The heights and the texture payloads are borrowed from the
// asset or the caller and are left alone, so they have to outlive the chunk.
static void chunk_free(TerrainSystem* t, TerrainChunk* c) {
    destroy_buffer(&c->node_buffer);
    destroy_texture(&c->albedo_array);
    destroy_texture(&c->normal_array);
    destroy_texture(&c->mask_array);
    destroy_texture(&c->splatmap_array);
    destroy_texture(&c->heightmap);
    for (u32 i = 0; i < TERRAIN_MAX_SPLATMAPS; ++i) destroy_texture(&c->splatmap_textures[i]);
    for (u32 i = 0; i < TERRAIN_MAX_LAYERS; ++i) {
        destroy_texture(&c->layer_albedo[i]);
        destroy_texture(&c->layer_normal[i]);
        destroy_texture(&c->layer_mask[i]);
    }
    terrain_free(t, c->node_minmax);
    terrain_free(t, c->finest_error);
    terrain_free(t, c);
}

// A null system is accepted, and slots emptied by removal are skipped. The pipelines and the
// renderer feature belong to terrain_detach, which has to run first, because the feature holds
// this system as its user pointer.
void terrain_system_destroy(TerrainSystem* t) {
    if (!t) return;
    for (u32 i = 0; i < t->chunk_count; ++i)
        if (t->chunks[i]) chunk_free(t, t->chunks[i]);
    terrain_free(t, t->chunks);
    destroy_buffer(&t->vertex_buffer);
    destroy_buffer(&t->index_buffer);
    if (t->stream_made) gpu_stream_buffer_destroy(&t->draw_stream);
    terrain_free(t, t->draws);
    terrain_free(t, t->draw_ranges);
    // The allocator lives inside the block about to be freed, so it is copied out before the call.
    Allocator a = t->allocator;
    if (a.free) a.free(a.user, t);
}

// --- Chunk creation ---

static const TextureBlobAsset* terrain_texture_ref(AssetSystem* assets, const BlobAssetRef* ref, const void** payload,
                                                   u32* size) {
    blob_asset_ref_check(ref, "TextureBlobAsset");
    const TextureBlobAsset* tex = (const TextureBlobAsset*)asset_ref_get(assets, ref);
    *payload = asset_ref_get_payload(assets, ref, size);
    return tex;
}

// A reference counts as set when it has a path or a handle; with neither, the texture is optional
// and absent.
static b32 ref_set(const BlobAssetRef* ref) { return ref->path.len != 0 || ref->handle != 0; }

// An unset reference leaves the source as it was, which in a new chunk means a null payload. Later
// steps take that as no texture and skip the map.
static void read_texture_source(AssetSystem* assets, const BlobAssetRef* ref, TerrainTextureSource* out) {
    if (!ref_set(ref)) return;
    const TextureBlobAsset* tex = terrain_texture_ref(assets, ref, &out->payload, &out->size);
    out->is_srgb = tex ? tex->is_srgb : 0;
}

// Reads the asset's heights, splatmaps and layers into the chunk; 0 (ERROR logged) for a height
// texture that cannot be a terrain.
static b32 chunk_from_asset(TerrainChunk* c, const TerrainChunkDesc* desc) {
    // On failure the chunk is left partly filled. No GPU object or node table exists yet at that
    // point, so the caller only has to free the chunk's own block.
    const TerrainBlobAsset* a = desc->asset;
    c->world_width = a->world_width;
    c->world_depth = a->world_depth;
    c->height_scale = a->height_scale;
    const void* payload = nullptr;
    u32 payload_size = 0;
    const TextureBlobAsset* tex = terrain_texture_ref(desc->assets, &a->heightmap, &payload, &payload_size);
    if (!tex || !payload) {
        QV_ERROR(TERRAIN_TAG, "terrain: heightmap not loaded");
        return 0;
    }
    if (tex->width != tex->height) {
        QV_ERROR(TERRAIN_TAG, "terrain: heightmap is % x %, must be square", tex->width, tex->height);
        return 0;
    }
    // Two bytes per sample and no padding or mip levels: a 1025 x 1025 map needs exactly 2101250
    // bytes. The product is taken in 64 bits because large sides overflow 32.
    const u64 need = (u64)tex->width * tex->width * 2;
    if (payload_size != need) {
        QV_ERROR(TERRAIN_TAG, "terrain: heightmap payload holds % bytes, % x % samples need %", payload_size,
                 tex->width, tex->width, need);
        return 0;
    }
    // Borrowed, not copied: CPU queries and the node build read straight from the asset's payload.
    c->heights = (const u16*)payload;
    c->heights_size = payload_size;
    c->resolution = tex->width;

    u32 splat_count = blob_ptr_count(&a->splatmaps);
    const TerrainSplatmapBlob* splats = (const TerrainSplatmapBlob*)blob_ptr_get(
        &a->splatmaps, "TerrainSplatmapBlob", reflect_type_hash("TerrainSplatmapBlob"), sizeof(TerrainSplatmapBlob));
    if (splat_count > TERRAIN_MAX_SPLATMAPS) {
        QV_WARN(TERRAIN_TAG, "terrain: % splatmaps in asset, max is %; dropping extras", splat_count,
                TERRAIN_MAX_SPLATMAPS);
        splat_count = TERRAIN_MAX_SPLATMAPS;
    }
    for (u32 i = 0; i < splat_count; ++i) read_texture_source(desc->assets, &splats[i].texture, &c->splatmaps[i]);
    c->splatmap_count = splat_count;

    u32 layer_count = blob_ptr_count(&a->layers);
    const TerrainLayerBlob* layers = (const TerrainLayerBlob*)blob_ptr_get(
        &a->layers, "TerrainLayerBlob", reflect_type_hash("TerrainLayerBlob"), sizeof(TerrainLayerBlob));
    if (layer_count > TERRAIN_LAYER_FAST) {
        // The blend shader samples at most eight layers: keep them, as with splatmaps.
        QV_WARN(TERRAIN_TAG, "terrain: % layers in asset, max is %; dropping extras", layer_count, TERRAIN_LAYER_FAST);
        layer_count = TERRAIN_LAYER_FAST;
    }
    for (u32 i = 0; i < layer_count; ++i) {
        TerrainLayerSource* l = &c->layers[i];
        l->uv_scale = layers[i].uv_scale;
        read_texture_source(desc->assets, &layers[i].albedo, &l->albedo);
        read_texture_source(desc->assets, &layers[i].normal, &l->normal);
        read_texture_source(desc->assets, &layers[i].mask, &l->mask);
    }
    c->layer_count = layer_count;
    return 1;
}

// Sizes the quadtree and allocates its CPU tables. All levels share one node numbering, coarsest
// level first and row by row within a level, which node_minmax, the GPU node buffer and the shadow
// push constant all use.
static void chunk_layout(TerrainSystem* t, TerrainChunk* c) {
    const u32 L = t->lod_levels;
    u32 first = 0;
    for (u32 i = 0; i < L; ++i) {
        TerrainLodLevel* lv = &c->levels[i];
        // Span is a node's side in height cells and halves with each depth. With grid_dim 32 and 6
        // levels it runs from 1024 down to 32, so the finest node has one patch cell per height
        // cell.
        lv->span = t->grid_dim << (L - 1 - i);
        // Rounds (resolution - 1) / span up, so a partly filled last row or column still gets
        // nodes. At span 1024, resolution 1025 gives 2047 / 1024 = 1 node a side and 1026 gives
        // 2048 / 1024 = 2.
        lv->nodes_per_side = (c->resolution + lv->span - 2) / lv->span;
        lv->first_node = first;
        first += lv->nodes_per_side * lv->nodes_per_side;
    }
    c->node_count = first;
    const u32 n_finest = c->levels[L - 1].nodes_per_side;
    // Two values, minimum and maximum, for each node of all levels. The error table below holds
    // only finest nodes, with one row of `levels` floats each.
    c->node_minmax = (u16*)terrain_alloc(t, sizeof(u16) * 2 * first);
    c->finest_error = (f32*)terrain_alloc(t, sizeof(f32) * L * n_finest * n_finest);
}

// Returns the slot index, or TERRAIN_CHUNK_NONE with an error logged when the heights cannot be
// used. Height queries work from here on, but the chunk is not drawn until a terrain_update has
// made it ready.
u32 terrain_chunk_create(TerrainSystem* t, const TerrainChunkDesc* desc) {
    QV_ASSERT_MSG(desc && (desc->asset || desc->heights), "TerrainChunkDesc: an asset or raw heights required");
    QV_ASSERT_MSG(!desc->asset || desc->assets, "TerrainChunkDesc: assets required with an asset");
    TerrainChunk* c = (TerrainChunk*)terrain_alloc(t, sizeof(TerrainChunk));
    c->origin_x = desc->origin.x;
    c->origin_z = desc->origin.y;
    c->base_height = desc->base_height;
    c->material = desc->material;
    c->allocator = &t->allocator;
    if (desc->asset) {
        if (!chunk_from_asset(c, desc)) {
            terrain_free(t, c);
            return TERRAIN_CHUNK_NONE;
        }
    } else {
        c->world_width = desc->world_width;
        c->world_depth = desc->world_depth;
        c->height_scale = desc->height_scale;
        // The raw heights are kept by pointer, so the caller's array has to stay alive and hold
        // resolution squared samples for the chunk's whole life.
        c->heights = desc->heights;
        c->resolution = desc->resolution;
        c->heights_size = (u64)desc->resolution * desc->resolution * 2;
    }
    // The cell sizes below divide by resolution - 1, so at least two samples a side are needed
    // before going on.
    if (c->resolution < 2) {
        QV_ERROR(TERRAIN_TAG, "heightmap resolution must be at least 2");
        terrain_free(t, c);
        return TERRAIN_CHUNK_NONE;
    }
    // Samples sit on cell corners, so n samples span n - 1 cells: a 1024 wide chunk with 1025
    // samples has cells 1 unit wide.
    c->cell_x = c->world_width / (f32)(c->resolution - 1);
    c->cell_z = c->world_depth / (f32)(c->resolution - 1);
    c->height_unit = c->height_scale / 65535.0f;
    chunk_layout(t, c);

    // Reuses the first slot emptied by a removal, so the indices of other chunks do not move. A
    // caller that keeps the index of a removed chunk may therefore find a different chunk behind
    // it later.
    for (u32 i = 0; i < t->chunk_count; ++i) {
        if (!t->chunks[i]) {
            t->chunks[i] = c;
            return i;
        }
    }
    if (t->chunk_count == t->chunk_capacity) {
        const u32 cap = t->chunk_capacity ? t->chunk_capacity * 2 : 8u;
        TerrainChunk** grown = (TerrainChunk**)terrain_alloc(t, sizeof(TerrainChunk*) * cap);
        memcpy(grown, t->chunks, sizeof(TerrainChunk*) * t->chunk_count);
        terrain_free(t, t->chunks);
        t->chunks = grown;
        t->chunk_capacity = cap;
    }
    t->chunks[t->chunk_count] = c;
    return t->chunk_count++;
}

// The vertical extent is the full range the height scale allows, not the heights present, so the
// box needs no node data.
static void chunk_box(const TerrainChunk* c, f32 box[6]) {
    box[0] = c->origin_x;
    box[1] = c->base_height;
    box[2] = c->origin_z;
    box[3] = c->origin_x + c->world_width;
    box[4] = c->base_height + c->height_scale;
    box[5] = c->origin_z + c->world_depth;
}

// Grows the pending region to cover this chunk. Several changes between two frames become one
// enclosing box, which may also cover untouched ground between distant chunks.
static void dirty_add(TerrainSystem* t, const TerrainChunk* c) {
    f32 box[6];
    chunk_box(c, box);
    if (!t->dirty_valid) {
        memcpy(t->dirty_box, box, sizeof(box));
        t->dirty_valid = 1;
        return;
    }
    for (u32 i = 0; i < 3; ++i) {
        t->dirty_box[i] = fminf(t->dirty_box[i], box[i]);
        t->dirty_box[3 + i] = fmaxf(t->dirty_box[3 + i], box[3 + i]);
    }
}

// Leaves a hole in the slot array and keeps chunk_count, so other indices stay valid. Removing an
// already empty slot does nothing.
void terrain_chunk_remove(TerrainSystem* t, u32 chunk) {
    QV_ASSERT_MSG(chunk < t->chunk_count, "chunk index out of range");
    TerrainChunk* c = t->chunks[chunk];
    if (!c) return;
    // A chunk that never became ready was not drawn and cast no shadow, so its region needs no
    // update. The box has to be taken before the chunk is freed.
    if (c->ready) dirty_add(t, c);
    t->chunks[chunk] = nullptr;
    chunk_free(t, c);
}

TerrainChunk* terrain_get_chunk(TerrainSystem* t, u32 chunk) {
    QV_ASSERT_MSG(chunk < t->chunk_count, "chunk index out of range");
    QV_ASSERT_MSG(t->chunks[chunk], "chunk slot is empty (removed?)");
    return t->chunks[chunk];
}

// This is the length of the slot array, holes included. Loops over it have to expect removed
// chunks, for which terrain_get_chunk asserts.
u32 terrain_get_chunk_count(const TerrainSystem* t) { return t->chunk_count; }

// A view by value with a borrowed heights pointer; it becomes stale when the height data goes
// away.
static TerrainHeightfield chunk_heightfield(const TerrainChunk* c) {
    return TerrainHeightfield{c->heights,     c->resolution,  c->origin_x,    c->origin_z,
                              c->world_width, c->world_depth, c->base_height, c->height_scale};
}

TerrainHeightfield terrain_get_heightfield(TerrainSystem* t, u32 chunk) {
    return chunk_heightfield(terrain_get_chunk(t, chunk));
}

// --- Queries ---

static f32 sample_height(const TerrainHeightfield* hf, u32 i, u32 j) {
    // Height above the chunk's base, without base_height. The row offset is computed in 64 bits so
    // that large maps do not wrap.
    return (f32)hf->heights[i + (u64)j * hf->resolution] * hf->height_scale / 65535.0f;
}

f32 terrain_vertex_height(const TerrainHeightfield* hf, u32 column, u32 row) {
    QV_ASSERT_MSG(column < hf->resolution && row < hf->resolution, "terrain_vertex_height: vertex out of range");
    return hf->base_height + sample_height(hf, column, row);
}

// Height on the flat triangles of the finest grid, so it matches the surface that
// terrain_heightfield_raycast hits. The optional normal is that of the one triangle, constant
// across it; terrain_heightfield_normal gives a smoothed one.
f32 terrain_heightfield_height(const TerrainHeightfield* hf, f32 x, f32 z, vec3* out_normal) {
    const TerrainHeightGrid grid = {hf->resolution, hf->origin_x, hf->origin_z, hf->width, hf->depth};
    TerrainCell cell;
    terrain_cell_at(&cell, &grid, x, z);
    const f32 tl = sample_height(hf, cell.x, cell.z), tr = sample_height(hf, cell.x + 1, cell.z);
    const f32 bl = sample_height(hf, cell.x, cell.z + 1), br = sample_height(hf, cell.x + 1, cell.z + 1);
    f32 h, a, b;
    // Each cell is split along the diagonal from tr to bl, as in make_grid's indices. Past the
    // diagonal the plane is built from br: with tl 0, tr 1, bl 2, br 5 and fx = fz = 0.75, h = 5 -
    // 3 * 0.25 - 4 * 0.25 = 3.25. A bilinear blend would give a different height.
    if (cell.fx + cell.fz > 1.0f) {
        h = br - (br - bl) * (1.0f - cell.fx) - (br - tr) * (1.0f - cell.fz);
        a = bl - br;
        b = tr - br;
    } else {
        h = tl + (tr - tl) * cell.fx + (bl - tl) * cell.fz;
        a = tl - tr;
        b = tl - bl;
    }
    if (out_normal) {
        // a and b are the height drops per cell along x and z. Multiplying by cells per world unit
        // turns them into slopes, and with y fixed at 1 the length cannot be zero.
        const f32 gx = (f32)(hf->resolution - 1) / hf->width, gz = (f32)(hf->resolution - 1) / hf->depth;
        const vec3 n = {gx * a, 1.0f, gz * b};
        const f32 len = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
        *out_normal = vec3{n.x / len, n.y / len, n.z / len};
    }
    return h + hf->base_height;
}

// Central differences over one cell to each side, which smooths over the triangle edges. The
// vector is the usual (-dh/dx, 1, -dh/dz) scaled by 2 * dx * dz, which avoids dividing by the cell
// sizes.
vec3 terrain_heightfield_normal(const TerrainHeightfield* hf, f32 x, f32 z) {
    const f32 dx = hf->width / (f32)(hf->resolution - 1), dz = hf->depth / (f32)(hf->resolution - 1);
    const f32 hl = terrain_heightfield_height(hf, x - dx, z, nullptr);
    const f32 hr = terrain_heightfield_height(hf, x + dx, z, nullptr);
    const f32 hd = terrain_heightfield_height(hf, x, z - dz, nullptr);
    const f32 hu = terrain_heightfield_height(hf, x, z + dz, nullptr);
    const vec3 n = {(hl - hr) * dz, 2.0f * dx * dz, (hd - hu) * dx};
    const f32 len = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
    // A grid without horizontal extent gives a zero vector here instead of a division by zero.
    if (len == 0.0f) return vec3{0, 0, 0};
    return vec3{n.x / len, n.y / len, n.z / len};
}

// All four edges count as inside, so a point on the border between two adjoining chunks belongs to
// both.
static b32 inside_rect(const TerrainHeightfield* hf, f32 x, f32 z) {
    return x >= hf->origin_x && x <= hf->origin_x + hf->width && z >= hf->origin_z && z <= hf->origin_z + hf->depth;
}

// Möller–Trumbore; -1 for no hit.
static f32 ray_triangle(vec3 o, vec3 d, vec3 a, vec3 b, vec3 c) {
    const vec3 e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
    const vec3 p = {d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const f64 det = (f64)e1.x * p.x + (f64)e1.y * p.y + (f64)e1.z * p.z;
    // The ray is parallel to the triangle or the triangle is degenerate. The sign of det is
    // ignored, so hits from below count as well as hits from above.
    if (fabs(det) < 1e-9) return -1.0f;
    const f64 inv = 1.0 / det;
    const vec3 s = {o.x - a.x, o.y - a.y, o.z - a.z};
    const f64 u = ((f64)s.x * p.x + (f64)s.y * p.y + (f64)s.z * p.z) * inv;
    if (u < 0.0 || u > 1.0) return -1.0f;
    const vec3 q = {s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const f64 v = ((f64)d.x * q.x + (f64)d.y * q.y + (f64)d.z * q.z) * inv;
    if (v < 0.0 || u + v > 1.0) return -1.0f;
    const f64 tt = ((f64)e2.x * q.x + (f64)e2.y * q.y + (f64)e2.z * q.z) * inv;
    // Distance is in multiples of d's length. A crossing behind the origin is negative and
    // reported as no hit.
    return tt >= 0.0 ? (f32)tt : -1.0f;
}

// The ray's parametric interval inside [0, m] along one axis (cell units), clipped to [t0, t1].
static b32 axis_interval(f64 o, f64 d, f64 m, f64* t0, f64* t1) {
    // With no movement along this axis there is nothing to clip: the ray is inside for its whole
    // length or not at all.
    if (fabs(d) <= 1e-12) return o >= 0.0 && o <= m;
    f64 a = (0.0 - o) / d, b = (m - o) / d;
    if (a > b) {
        const f64 s = a;
        a = b;
        b = s;
    }
    // Narrows the interval shared by both axes. For o = -2, d = 1, m = 4 the crossings are 2 and
    // 6, so an incoming [0, 10] becomes [2, 6]. An empty result means the ray misses the grid.
    if (a > *t0) *t0 = a;
    if (b < *t1) *t1 = b;
    return *t0 <= *t1;
}

// Walks the ray through the grid cell by cell and returns the first hit as a multiple of d, or -1
// for none. Cells are visited in ray order, so the first cell with a hit holds the nearest one.
f32 terrain_heightfield_raycast(const TerrainHeightfield* hf, vec3 o, vec3 d, f32 max_t) {
    // An origin below the surface counts as an immediate hit at distance 0.
    if (inside_rect(hf, o.x, o.z) && terrain_heightfield_height(hf, o.x, o.z, nullptr) > o.y) return 0.0f;
    const u32 m = hf->resolution - 1;
    // From here on x and z are in cells from the chunk's corner. Origin and direction are scaled
    // alike, so the ray parameter keeps its meaning and can be compared with max_t and the
    // triangle hits.
    const f64 sx = (f64)m / hf->width, sz = (f64)m / hf->depth;
    const f64 ox = (o.x - hf->origin_x) * sx, oz = (o.z - hf->origin_z) * sz;
    const f64 dx = d.x * sx, dz = d.z * sz;
    f64 t0 = 0.0, t1 = max_t;
    if (!axis_interval(ox, dx, m, &t0, &t1) || !axis_interval(oz, dz, m, &t0, &t1)) return -1.0f;
    f64 px = ox + dx * t0, pz = oz + dz * t0;
    i64 cx = (i64)floor(px), cz = (i64)floor(pz);
    // A ray entering exactly on the far edge gives index m, one past the last cell, and rounding
    // can give -1. Both are pulled back to a real cell.
    if (cx > (i64)m - 1) cx = m - 1;
    if (cz > (i64)m - 1) cz = m - 1;
    if (cx < 0) cx = 0;
    if (cz < 0) cz = 0;
    const i64 step_x = dx > 0 ? 1 : -1, step_z = dz > 0 ? 1 : -1;
    // Delta is the parameter distance between two grid lines of an axis, and next is where the ray
    // meets the coming one. With cells 2 wide, origin 3 from the corner and d.x = 1, ox = 1.5 and
    // dx = 0.5, so next_x = 1 and delta_x = 2. An axis without movement gets 1e30 and so loses the
    // comparison to a moving one.
    const f64 delta_x = fabs(dx) > 1e-12 ? fabs(1.0 / dx) : 1e30, delta_z = fabs(dz) > 1e-12 ? fabs(1.0 / dz) : 1e30;
    f64 next_x = fabs(dx) > 1e-12 ? t0 + ((dx > 0 ? (f64)(cx + 1) - px : px - (f64)cx) / fabs(dx)) : 1e30;
    f64 next_z = fabs(dz) > 1e-12 ? t0 + ((dz > 0 ? (f64)(cz + 1) - pz : pz - (f64)cz) / fabs(dz)) : 1e30;
    const f32 cell_w = hf->width / (f32)m, cell_d = hf->depth / (f32)m;
    for (;;) {
        const u32 i = (u32)cx, j = (u32)cz;
        const f32 x0 = hf->origin_x + i * cell_w, x1 = hf->origin_x + (i + 1) * cell_w;
        const f32 z0 = hf->origin_z + j * cell_d, z1 = hf->origin_z + (j + 1) * cell_d;
        const vec3 tl = {x0, terrain_vertex_height(hf, i, j), z0}, tr = {x1, terrain_vertex_height(hf, i + 1, j), z0};
        const vec3 bl = {x0, terrain_vertex_height(hf, i, j + 1), z1};
        const vec3 br = {x1, terrain_vertex_height(hf, i + 1, j + 1), z1};
        // The same two triangles and the same diagonal as the height query; the nearer of their
        // hits is taken.
        const f32 ta = ray_triangle(o, d, tl, tr, bl), tb = ray_triangle(o, d, tr, br, bl);
        f32 hit = ta;
        if (tb >= 0.0f && (hit < 0.0f || tb < hit)) hit = tb;
        if (hit >= 0.0f) return hit <= max_t ? hit : -1.0f;
        // Steps into the neighbour whose border comes first. Once that border lies beyond t1 the
        // ray has left the grid or passed max_t, so the search ends.
        if (next_x < next_z) {
            if (next_x > t1) return -1.0f;
            cx += step_x;
            next_x += delta_x;
        } else {
            if (next_z > t1) return -1.0f;
            cz += step_z;
            next_z += delta_z;
        }
        if (cx < 0 || cz < 0 || cx > (i64)m - 1 || cz > (i64)m - 1) return -1.0f;
    }
}

// The first chunk by slot index that contains the point answers, which also settles shared borders
// and overlaps. The chunk need not be ready, since only the heights are read. out_height is
// untouched when 0 is returned.
b32 terrain_height_at(TerrainSystem* t, f32 x, f32 z, f32* out_height) {
    for (u32 i = 0; i < t->chunk_count; ++i) {
        const TerrainChunk* c = t->chunks[i];
        if (!c || !c->heights) continue;
        const TerrainHeightfield hf = chunk_heightfield(c);
        if (!inside_rect(&hf, x, z)) continue;
        *out_height = terrain_heightfield_height(&hf, x, z, nullptr);
        return 1;
    }
    return 0;
}

b32 terrain_raycast(TerrainSystem* t, vec3 origin, vec3 direction, f32 max_t, f32* out_t) {
    f32 best = -1.0f;
    for (u32 i = 0; i < t->chunk_count; ++i) {
        const TerrainChunk* c = t->chunks[i];
        if (!c || !c->heights) continue;
        const TerrainHeightfield hf = chunk_heightfield(c);
        // The best hit so far becomes the limit for the next chunk, so later walks stop early and
        // can only bring the result nearer.
        const f32 hit = terrain_heightfield_raycast(&hf, origin, direction, best >= 0.0f ? best : max_t);
        if (hit >= 0.0f && (best < 0.0f || hit < best)) best = hit;
    }
    if (best < 0.0f) return 0;
    *out_t = best;
    return 1;
}

// --- Node data ---

// The bilinear sample the GPU reads for grid vertex (c, r), in sample units.
static f32 resampled(const TerrainChunk* ch, u32 c, u32 r) {
    const u32 res = ch->resolution;
    const f32 scale = (f32)res / (f32)(res - 1);
    // With resolution 5, vertex 1 lands at 1 * 1.25 - 0.5 = 0.75, three quarters of the way from
    // sample 0 to 1, and vertex 2 lands exactly on sample 2. The ends fall at -0.5 and 4.5 and are
    // clamped to 0 and 4.
    f32 u = c * scale - 0.5f, v = r * scale - 0.5f;
    u = fminf(fmaxf(u, 0.0f), (f32)(res - 1));
    v = fminf(fmaxf(v, 0.0f), (f32)(res - 1));
    const u32 i0 = (u32)u, j0 = (u32)v;
    const u32 i1 = i0 + 1 < res ? i0 + 1 : res - 1, j1 = j0 + 1 < res ? j0 + 1 : res - 1;
    const f32 fu = u - (f32)i0, fv = v - (f32)j0;
    const u16* h = ch->heights;
    const f32 a = h[i0 + (u64)j0 * res] + (h[i1 + (u64)j0 * res] - (f32)h[i0 + (u64)j0 * res]) * fu;
    const f32 b = h[i0 + (u64)j1 * res] + (h[i1 + (u64)j1 * res] - (f32)h[i0 + (u64)j1 * res]) * fu;
    return a + (b - a) * fv;
}

// Writes one finest node's height range and its error at every depth. It touches only that node's
// own entries, so lanes can build different nodes of one chunk at the same time without locks.
static void build_finest_node(u32 levels, u32 grid_dim, TerrainChunk* ch, u32 node) {
    const u32 res = ch->resolution;
    const TerrainLodLevel* fin = &ch->levels[levels - 1];
    const u32 nx = node % fin->nodes_per_side, nz = node / fin->nodes_per_side;
    const u32 c_begin = nx * grid_dim, r_begin = nz * grid_dim;
    // The end row and column are included, so neighbours share their border samples and their
    // boxes meet without gaps. At the chunk's far edge the node is cut at the last sample.
    const u32 c_end = c_begin + grid_dim < res - 1 ? c_begin + grid_dim : res - 1;
    const u32 r_end = r_begin + grid_dim < res - 1 ? r_begin + grid_dim : res - 1;
    u16 lo = 0xFFFF, hi = 0;
    for (u32 r = r_begin; r <= r_end; ++r)
        for (u32 c = c_begin; c <= c_end; ++c) {
            const u16 s = ch->heights[c + (u64)r * res];
            lo = s < lo ? s : lo;
            hi = s > hi ? s : hi;
        }
    u16* mm = ch->node_minmax + 2 * (u64)(fin->first_node + node);
    mm[0] = lo;
    mm[1] = hi;
    f32* err = ch->finest_error + (u64)node * levels;
    // The finest level draws each vertex as it is, so its error is zero by definition.
    err[levels - 1] = 0.0f;
    // For each coarser depth, compares every vertex with the flat triangle that would replace it.
    // A patch cell there covers e height cells: with 6 levels, depth 3 gives e = 4, so vertex 6
    // lies halfway between corners 4 and 8.
    for (u32 k = 0; k + 1 < levels; ++k) {
        const u32 e = 1u << (levels - 1 - k);
        f32 worst = 0.0f;
        for (u32 r = r_begin; r <= r_end; ++r) {
            // Rounds down to the corner of the coarse cell. On the last row of the chunk both
            // corners can be the same, and the fraction is then 0 rather than 0 / 0.
            const u32 r0 = r / e * e, r1 = r0 + e < res - 1 ? r0 + e : res - 1;
            const f32 fr = r1 > r0 ? (f32)(r - r0) / (f32)(r1 - r0) : 0.0f;
            for (u32 c = c_begin; c <= c_end; ++c) {
                const u32 c0 = c / e * e, c1 = c0 + e < res - 1 ? c0 + e : res - 1;
                const f32 fc = c1 > c0 ? (f32)(c - c0) / (f32)(c1 - c0) : 0.0f;
                f32 v;
                // The diagonal has to be the one the patch is drawn with; the other split would
                // measure the error of a surface that is not on screen.
                if (fc + fr > 1.0f) {
                    const f32 r11 = resampled(ch, c1, r1);
                    v = r11 + (resampled(ch, c0, r1) - r11) * (1.0f - fc) + (resampled(ch, c1, r0) - r11) * (1.0f - fr);
                } else {
                    const f32 r00 = resampled(ch, c0, r0);
                    v = r00 + (resampled(ch, c1, r0) - r00) * fc + (resampled(ch, c0, r1) - r00) * fr;
                }
                const f32 diff = fabsf(resampled(ch, c, r) - v);
                worst = diff > worst ? diff : worst;
            }
        }
        err[k] = worst;
    }
}

static u32 chunk_finest_nodes(const TerrainChunk* c, u32 levels) {
    const u32 n = c->levels[levels - 1].nodes_per_side;
    return n * n;
}

static u32 finest_nodes(const TerrainSystem* t, const TerrainChunk* c) { return chunk_finest_nodes(c, t->lod_levels); }

// Counts the finest nodes of all chunks not yet ready. This total is the index space that
// terrain_build_nodes cuts into ranges.
u32 terrain_pending_nodes(const TerrainSystem* t) {
    u32 total = 0;
    for (u32 i = 0; i < t->chunk_count; ++i)
        if (t->chunks[i] && !t->chunks[i]->ready) total += finest_nodes(t, t->chunks[i]);
    return total;
}

// Maps a range of the pending-node numbering onto chunks. If the pending chunks have 1024 and 256
// nodes, the range 1000 to 1100 builds nodes 1000 to 1023 of the first and 0 to 75 of the second.
// No chunk may be added, removed or made ready while ranges are being built, or the lanes would
// disagree on the numbering.
void terrain_build_nodes(TerrainSystem* t, u32 first, u32 end) {
    u32 base = 0;
    for (u32 i = 0; i < t->chunk_count && first < end; ++i) {
        TerrainChunk* c = t->chunks[i];
        if (!c || c->ready) continue;
        const u32 n = finest_nodes(t, c);
        for (; first < end && first < base + n; ++first) build_finest_node(t->lod_levels, t->grid_dim, c, first - base);
        base += n;
    }
}

// Upload step 1: each coarser node takes the union of its up to four children's min/max pairs,
// from the second-finest level up; a node without children keeps {0xFFFF, 0}.
static void chunk_pyramid(TerrainChunk* c, u32 levels) {
    // Runs upward from the second-finest level because each level reads the finished one below it.
    // With a single level the body does not run.
    for (u32 i = levels - 1; i-- > 0;) {
        const TerrainLodLevel* lv = &c->levels[i];
        const TerrainLodLevel* fine = &c->levels[i + 1];
        for (u32 z = 0; z < lv->nodes_per_side; ++z)
            for (u32 x = 0; x < lv->nodes_per_side; ++x) {
                u16 lo = 0xFFFF, hi = 0;
                for (u32 q = 0; q < 4; ++q) {
                    // Bit 0 of q picks the right-hand child and bit 1 the lower row, the same
                    // child order as in selection and in the patch quadrants. At the far edges
                    // some children do not exist.
                    const u32 cx = 2 * x + (q & 1), cz = 2 * z + (q >> 1);
                    if (cx >= fine->nodes_per_side || cz >= fine->nodes_per_side) continue;
                    const u16* mm = c->node_minmax + 2 * (u64)(fine->first_node + cz * fine->nodes_per_side + cx);
                    lo = mm[0] < lo ? mm[0] : lo;
                    hi = mm[1] > hi ? mm[1] : hi;
                }
                u16* out = c->node_minmax + 2 * (u64)(lv->first_node + z * lv->nodes_per_side + x);
                out[0] = lo;
                out[1] = hi;
            }
    }
}

// Upload step 2: per level the largest error of the finest nodes (negatives as 0), in world units.
static void chunk_error_bounds(TerrainChunk* c, u32 levels) {
    const u32 n = chunk_finest_nodes(c, levels);
    for (u32 k = 0; k < levels; ++k) {
        f32 worst = 0.0f;
        for (u32 i = 0; i < n; ++i) worst = fmaxf(worst, c->finest_error[(u64)i * levels + k]);
        // Multiplying by height_unit gives world units: an error of 120 samples at height_scale
        // 200 is 120 * 200 / 65535, about 0.37.
        c->level_error[k] = worst * c->height_unit;
    }
}

// The GPU steps of the upload; `gpu_done` once a renderer has seen the chunk's material.
static void chunk_upload_gpu(TerrainChunk* c, u32 levels, Renderer* renderer) {
    // The textures have to exist before the material step binds them. The first two steps return
    // at once when already done, so this can run again when a renderer turns up later.
    terrain_chunk_create_draw_records(c, levels);
    terrain_chunk_create_textures(c);
    terrain_chunk_apply_material(c, renderer);
    c->gpu_done = renderer != nullptr;
}

// Needs every finest node of the chunk built, as both CPU steps read all of them. ready is set
// last, since it is what lets selection and the draws use the chunk.
void terrain_chunk_upload(TerrainChunk* c, u32 levels, Renderer* renderer) {
    chunk_pyramid(c, levels);
    chunk_error_bounds(c, levels);
    chunk_upload_gpu(c, levels, renderer);
    c->ready = 1;
}

static void terrain_make_gpu(TerrainSystem* t, Renderer* r);

// Finishes all pending chunks. In a lane group every lane has to call it, as it waits for the
// others three times; the main thread has to be among them, because only it uploads.
void terrain_update(TerrainSystem* t, Renderer* renderer) {
    ThreadContext* ctx = tctx_get();
    // One lane (a caller outside a lane group) has nobody to wait for.
    const b32 wide = ctx && ctx->lane_count > 1;
    // All lanes have to see the same chunk list before it is split into ranges.
    if (wide) lane_sync(ctx, __FILE__, __LINE__);
    const LaneRange r = lane_range(terrain_pending_nodes(t), __FILE__, __LINE__);
    terrain_build_nodes(t, r.min, r.max);
    // The upload reads nodes built by other lanes, so it has to wait for all ranges to finish.
    if (wide) lane_sync(ctx, __FILE__, __LINE__);
    if (is_main_thread()) {
        for (u32 i = 0; i < t->chunk_count; ++i) {
            TerrainChunk* c = t->chunks[i];
            if (!c || c->ready) continue;
            terrain_chunk_upload(c, t->lod_levels, renderer);
            dirty_add(t, c);
        }
        if (renderer) terrain_make_gpu(t, renderer);
    }
    // Holds the other lanes until the ready flags are set, so that none goes on with a
    // half-finished chunk.
    if (wide) lane_sync(ctx, __FILE__, __LINE__);
}

// No slots at all counts as not ready. Emptied slots are skipped, so a system whose chunks were
// all removed reports ready.
b32 terrain_is_ready(const TerrainSystem* t) {
    if (t->chunk_count == 0) return 0;
    for (u32 i = 0; i < t->chunk_count; ++i)
        if (t->chunks[i] && !t->chunks[i]->ready) return 0;
    return 1;
}

// --- Selection ---

TerrainLodRanges terrain_lod_ranges(u32 levels, f32 max_distance, f32 ratio) {
    TerrainLodRanges out = {};
    f32 sum = 0.0f;
    for (u32 j = 0; j < levels; ++j) sum += powf(ratio, (f32)j);
    f32 a = 0.0f;
    for (u32 j = 0; j < levels; ++j) {
        a += max_distance / sum * powf(ratio, (f32)j);
        out.range[levels - 1 - j] = a;
    }
    f32 previous = 0.0f;
    for (u32 k = 0; k < levels; ++k) {
        out.morph_end[k] = out.range[levels - 1 - k];
        // Morphing starts 66% of the way from the previous level's morph start, not from its end.
        // For ends of 100 and 300 the starts are 66 and 66 + 234 * 0.66 = 220.44.
        out.morph_start[k] = previous + (out.morph_end[k] - previous) * 0.66f;
        previous = out.morph_start[k];
    }
    return out;
}

// The state of one chunk's selection walk. Null planes turn culling off, and count stops at
// capacity.
struct TerrainSelect {
    const TerrainSystem* t;
    const TerrainChunk* c;
    vec3 p;
    const f32 (*planes)[4];
    const TerrainLodRanges* ranges;
    TerrainSelectRecord* out;
    u32 count, capacity;
};

// What a node tells its parent. Out of range asks the parent to draw that quarter at its own
// coarser level; culled and covered both tell it to leave the quarter out.
enum : u32 { SELECT_CULLED = 1, SELECT_OUT_OF_RANGE = 2, SELECT_COVERED = 3 };

// The world box of node (x, z) at depth d: x and z from its place, y from its min/max samples.
static void node_box(const TerrainChunk* c, u32 d, u32 x, u32 z, f32 lo[3], f32 hi[3]) {
    const TerrainLodLevel* lv = &c->levels[d];
    const u16* mm = c->node_minmax + 2 * (u64)(lv->first_node + z * lv->nodes_per_side + x);
    // The box spans the node's full size, so at a far edge it can reach past the chunk's last
    // sample.
    lo[0] = c->origin_x + x * lv->span * c->cell_x;
    lo[1] = c->base_height + mm[0] * c->height_unit;
    lo[2] = c->origin_z + z * lv->span * c->cell_z;
    hi[0] = c->origin_x + (x + 1) * lv->span * c->cell_x;
    hi[1] = c->base_height + mm[1] * c->height_unit;
    hi[2] = c->origin_z + (z + 1) * lv->span * c->cell_z;
}

// 1 when the box lies wholly behind one of six planes (n . p + d < 0 at its most positive corner).
static b32 box_culled(const f32 (*planes)[4], const f32 lo[3], const f32 hi[3]) {
    for (u32 i = 0; i < 6; ++i) {
        const f32* pl = planes[i];
        f32 dot = pl[3];
        // Takes, per axis, the corner furthest along the plane normal. For the plane (1, 0, 0, -5)
        // and a box with x from 2 to 4 the sum is -5 + 4 = -1, so the box is culled. A box outside
        // the view but not behind any single plane is kept.
        for (u32 a = 0; a < 3; ++a) dot += pl[a] * (pl[a] >= 0.0f ? hi[a] : lo[a]);
        if (dot < 0.0f) return 1;
    }
    return 0;
}

// Depth-first walk that gives each visible patch of ground to one level. A node first offers its
// quarters to its children and then records itself with the quarters they refused for being too
// far.
static u32 select_node(TerrainSelect* s, u32 x, u32 z, u32 d) {
    const TerrainChunk* c = s->c;
    const TerrainLodLevel* lv = &c->levels[d];
    // A parent on the far edge asks for children that do not exist. Answering culled keeps it from
    // drawing ground beyond the chunk.
    if (x >= lv->nodes_per_side || z >= lv->nodes_per_side) return SELECT_CULLED;
    f32 lo[3], hi[3];
    node_box(c, d, x, z, lo, hi);
    // Culling has to come before the range test: an unseen far child would otherwise answer out of
    // range and make the parent draw its quarter.
    if (s->planes && box_culled(s->planes, lo, hi)) return SELECT_CULLED;
    const f32 p[3] = {s->p.x, s->p.y, s->p.z};
    // Squared distance from the camera to the nearest point of the box, 0 when the camera is
    // inside it.
    f32 dist2 = 0.0f;
    for (u32 a = 0; a < 3; ++a) {
        const f32 e = p[a] < lo[a] ? lo[a] - p[a] : (p[a] > hi[a] ? p[a] - hi[a] : 0.0f);
        dist2 += e * e;
    }
    const f32 range = s->ranges->range[d];
    if (dist2 > range * range) return SELECT_OUT_OF_RANGE;
    const u32 L = s->t->lod_levels;
    u32 quarters[4] = {1, 1, 1, 1};
    u32 any_child_covered = 0;
    // Children lie within this node's box, so if the box is already outside the finer range they
    // are too. The walk then stops, and all four quarters stay set.
    if (d + 1 < L && !(dist2 > s->ranges->range[d + 1] * s->ranges->range[d + 1])) {
        for (u32 q = 0; q < 4; ++q) {
            const u32 answer = select_node(s, 2 * x + (q & 1), 2 * z + (q >> 1), d + 1);
            quarters[q] = answer == SELECT_OUT_OF_RANGE;
            any_child_covered |= answer == SELECT_COVERED;
        }
    }
    // No quarter is left for this node, so it adds no record and passes on whether anything below
    // it was drawn.
    if (!(quarters[0] | quarters[1] | quarters[2] | quarters[3])) return any_child_covered ? SELECT_COVERED : SELECT_CULLED;
    // When the output is full the record is dropped, but the node still answers covered.
    if (s->count < s->capacity) {
        const u32 k = L - 1 - d;
        const f32 start = s->ranges->morph_start[k], end = s->ranges->morph_end[k];
        // The floor keeps the divisions finite when the morph zone has no width. Storing 1 / zone
        // and end / zone lets (end - distance) / zone be computed as end_over_zone - distance *
        // inv_zone.
        const f32 zone = fmaxf(end - start, 0.001f);
        TerrainSelectRecord* r = &s->out[s->count++];
        r->origin[0] = lo[0];
        r->origin[1] = lo[2];
        r->size[0] = lv->span * c->cell_x;
        r->size[1] = lv->span * c->cell_z;
        r->morph_start = start;
        r->inv_zone = 1.0f / zone;
        r->end_over_zone = end / zone;
        r->inv_zone_again = 1.0f / zone;
        // Counted from the finest level here, so 0 is the finest, unlike d.
        r->level = k;
        r->grid_dim = (f32)s->t->grid_dim;
        memcpy(r->quarters, quarters, sizeof(quarters));
    }
    return SELECT_COVERED;
}

// A query on one chunk that leaves the system's draw list alone. A chunk that is not ready gives 0
// records, and a distance or ratio not above 0 takes the system's default.
u32 terrain_select_nodes(TerrainSystem* t, u32 chunk, vec3 position, const f32 (*planes)[4], f32 max_distance,
                         f32 lod_ratio, TerrainSelectRecord* out, u32 capacity) {
    const TerrainChunk* c = terrain_get_chunk(t, chunk);
    if (!c->ready) return 0;
    const TerrainLodRanges ranges = terrain_lod_ranges(t->lod_levels, max_distance > 0.0f ? max_distance : t->max_distance,
                                                       lod_ratio > 0.0f ? lod_ratio : t->lod_ratio);
    TerrainSelect s = {t, c, position, planes, &ranges, out, 0, capacity};
    const u32 n0 = c->levels[0].nodes_per_side;
    for (u32 z = 0; z < n0; ++z)
        for (u32 x = 0; x < n0; ++x) select_node(&s, x, z, 0);
    return s.count;
}

// Only stores the view; the selection happens once, in the next terrain_select_view. A distance or
// ratio not above 0 is kept as it is and replaced by a default there, so a quality change in
// between still counts.
void terrain_set_camera(TerrainSystem* t, const Camera* camera, f32 max_distance, f32 lod_ratio) {
    t->camera_position = camera->pos;
    static_assert(sizeof(camera->frustum.planes) == sizeof(f32) * 24, "six planes of four floats");
    memcpy(t->camera_planes, camera->frustum.planes, sizeof(camera->frustum.planes));
    t->camera_far = camera->far_plane;
    t->camera_distance = max_distance;
    t->camera_ratio = lod_ratio;
    t->camera_pending = 1;
}

// Rebuilds the draw list for the stored camera. Without a new camera it returns 0 and keeps the
// previous list, which the draw callbacks go on using.
b32 terrain_select_view(TerrainSystem* t) {
    if (!t->camera_pending) return 0;
    t->camera_pending = 0;
    t->draw_count = 0;
    t->draw_range_count = 0;
    // An explicit distance wins. Otherwise the far plane is used when it is nearer than the
    // default, since bands beyond it would be spent on unseen ground: far 1000 with default 2000
    // gives 1000.
    const f32 distance = t->camera_distance > 0.0f ? t->camera_distance
                         : (t->camera_far > 0.0f && t->camera_far < t->max_distance) ? t->camera_far
                                                                                     : t->max_distance;
    const f32 ratio = t->camera_ratio > 0.0f ? t->camera_ratio : t->lod_ratio;
    const TerrainLodRanges ranges = terrain_lod_ranges(t->lod_levels, distance, ratio);
    TerrainSelectRecord* scratch = (TerrainSelectRecord*)terrain_alloc(t, sizeof(TerrainSelectRecord) * t->max_draws);
    for (u32 i = 0; i < t->chunk_count; ++i) {
        const TerrainChunk* c = t->chunks[i];
        if (!c || !c->ready) continue;
        // max_draws is shared by all chunks, so each gets what the earlier ones left. Chunks in
        // late slots are the first to lose nodes when it runs out.
        TerrainSelect s = {t, c, t->camera_position, t->camera_planes, &ranges, scratch, 0, t->max_draws - t->draw_count};
        const u32 n0 = c->levels[0].nodes_per_side;
        for (u32 z = 0; z < n0; ++z)
            for (u32 x = 0; x < n0; ++x) select_node(&s, x, z, 0);
        if (s.count == 0) continue;
        if (t->draw_range_count == t->draw_range_capacity) {
            const u32 cap = t->draw_range_capacity * 2;
            TerrainDrawRange* grown = (TerrainDrawRange*)terrain_alloc(t, sizeof(TerrainDrawRange) * cap);
            memcpy(grown, t->draw_ranges, sizeof(TerrainDrawRange) * t->draw_range_count);
            terrain_free(t, t->draw_ranges);
            t->draw_ranges = grown;
            t->draw_range_capacity = cap;
        }
        // Records of one chunk lie together, so a draw pass binds the chunk's material once per
        // range.
        t->draw_ranges[t->draw_range_count++] = TerrainDrawRange{i, t->draw_count, s.count};
        for (u32 k = 0; k < s.count; ++k) {
            const TerrainSelectRecord* r = &scratch[k];
            TerrainDrawRecord* d = &t->draws[t->draw_count++];
            *d = TerrainDrawRecord{};
            memcpy(d->origin, r->origin, sizeof(d->origin));
            memcpy(d->size, r->size, sizeof(d->size));
            d->morph_start = r->morph_start;
            d->inv_zone = r->inv_zone;
            d->end_over_zone = r->end_over_zone;
            d->inv_zone_again = r->inv_zone_again;
            d->grid_dim = r->grid_dim;
            // The coarsest level has no parent to morph towards, and its parent fields stay zero.
            if (r->level + 1 < t->lod_levels) {
                d->parent_morph_end = ranges.morph_end[r->level + 1];
                d->lod_ratio = ratio;
                d->coarser_levels = t->lod_levels - 1 - r->level;
            }
            memcpy(d->quarters, r->quarters, sizeof(d->quarters));
        }
    }
    terrain_free(t, scratch);
    if (t->stream_made && t->draw_count) {
        // The first 48 bytes of each record, into every frame's copy (a later frame that selects
        // nothing new draws the same records).
        for (u32 k = 0; k < t->draw_count; ++k) gpu_stream_buffer_write(&t->draw_stream, k, &t->draws[k], 1);
        gpu_stream_buffer_flush(&t->draw_stream);
    }
    return 1;
}

// A source without data gives a null texture, which callers recognise by generation 0.
static GpuTexture encoded_texture(const TerrainTextureSource* src, b32 srgb) {
    if (!src->payload || !src->size) return GpuTexture{};
    GpuTextureData d = {};
    d.data = src->payload;
    d.size = src->size;
    d.data_type = 0;
    d.srgb = srgb;
    return gpu_make_texture(&d);
}

void terrain_chunk_create_textures(TerrainChunk* c) {
    // Guards against a second set of textures when the upload runs again with a renderer.
    if (c->textures_made) return;
    c->textures_made = 1;
    GpuTextureData d = {};
    d.data = c->heights;
    d.size = (u32)c->heights_size;
    d.data_type = 4;  // R16
    d.width = d.height = c->resolution;
    c->heightmap = gpu_make_texture(&d);
    for (u32 i = 0; i < c->splatmap_count; ++i)
        c->splatmap_textures[i] = encoded_texture(&c->splatmaps[i], c->splatmaps[i].is_srgb);
    for (u32 i = 0; i < c->layer_count; ++i) {
        c->layer_albedo[i] = encoded_texture(&c->layers[i].albedo, c->layers[i].albedo.is_srgb);
        // Normals and masks hold data rather than colours, so they are read as linear whatever the
        // source says; an sRGB conversion would bend their values.
        c->layer_normal[i] = encoded_texture(&c->layers[i].normal, 0);
        c->layer_mask[i] = encoded_texture(&c->layers[i].mask, 0);
    }
}

// Writes the chunk's placement, height scale and maps into its material. The values belong to one
// chunk, so chunks sharing a material handle would overwrite each other. Without a renderer or a
// live material it does nothing.
void terrain_chunk_apply_material(TerrainChunk* c, Renderer* renderer) {
    if (!renderer) return;
    RendererMaterials* m = &renderer->materials;
    const u64 h = c->material;
    if (!h || !renderer_material_ref(m, h)) return;
    material_set_texture(m, h, "heightmap", c->heightmap);
    material_set_vec2(m, h, "chunk_world_size", vec2{c->world_width, c->world_depth});
    material_set_vec2(m, h, "chunk_world_origin", vec2{c->origin_x, c->origin_z});
    material_set_float(m, h, "height_base", c->base_height);
    material_set_float(m, h, "height_scale", c->height_scale);
    material_set_float(m, h, "texel_size", 1.0f / (f32)c->resolution);
    material_set_uint(m, h, "splatmap_count", c->splatmap_count);
    material_set_uint(m, h, "layer_count", c->layer_count);
    // Packs four scales to a vec4: layer 5 goes to element 1, component 1. With 6 layers the
    // second element is {s4, s5, 0, 0}.
    for (u32 e = 0; e * 4 < c->layer_count; ++e) {
        f32 v[4] = {};
        for (u32 k = 0; k < 4 && e * 4 + k < c->layer_count; ++k) v[k] = c->layers[e * 4 + k].uv_scale;
        const vec4 scales = {v[0], v[1], v[2], v[3]};
        material_set_vec4_array(m, h, "layer_uv_scales", e, &scales);
    }
    // Missing maps are skipped, which leaves in place whatever the material already holds for that
    // entry.
    for (u32 i = 0; i < c->splatmap_count; ++i)
        if (c->splatmap_textures[i].generation) material_set_texture_array(m, h, "splatmaps", i, c->splatmap_textures[i]);
    for (u32 i = 0; i < c->layer_count; ++i) {
        if (c->layer_albedo[i].generation) material_set_texture_array(m, h, "layers", i, c->layer_albedo[i]);
        if (c->layer_normal[i].generation) material_set_texture_array(m, h, "layer_normals", i, c->layer_normal[i]);
        if (c->layer_mask[i].generation) material_set_texture_array(m, h, "layer_masks", i, c->layer_mask[i]);
    }
    // The same textures one property each, for materials that bind textures one per register
    // (devices without bindless tables): "splatmap0", "splatmap1", "layer0".."layer7",
    // "layer_normal0".."layer_normal7".
    static const char* const splat_names[2] = {"splatmap0", "splatmap1"};
    static const char* const layer_names[TERRAIN_LAYER_FAST] = {"layer0", "layer1", "layer2", "layer3",
                                                                 "layer4", "layer5", "layer6", "layer7"};
    for (u32 i = 0; i < c->splatmap_count && i < 2; ++i)
        if (c->splatmap_textures[i].generation) material_set_texture(m, h, splat_names[i], c->splatmap_textures[i]);
    static const char* const normal_names[TERRAIN_LAYER_FAST] = {"layer_normal0", "layer_normal1", "layer_normal2",
                                                                  "layer_normal3", "layer_normal4", "layer_normal5",
                                                                  "layer_normal6", "layer_normal7"};
    for (u32 i = 0; i < c->layer_count && i < TERRAIN_LAYER_FAST; ++i) {
        if (c->layer_albedo[i].generation) material_set_texture(m, h, layer_names[i], c->layer_albedo[i]);
        if (c->layer_normal[i].generation) material_set_texture(m, h, normal_names[i], c->layer_normal[i]);
    }
    // Their masks as the layers of the chunk's mask array ("layer_mask_array"), made only for a
    // material that reads it and a chunk with some mask map.
    RendererMaterial* shared;
    MaterialProperty* masks;
    if (material_find_property(m, h, "layer_mask_array", &shared, &masks)) {
        const GpuTexture array = terrain_chunk_layer_mask_array(c);
        if (array.generation) material_set_texture(m, h, "layer_mask_array", array);
    }
}

// Returns a depth, trying the coarsest first, whose worst error fits the threshold. Errors of 3.0,
// 1.2, 0.4 and 0 with threshold 0.5 give 2. The finest level's error is 0, so the fallback is
// reached only for thresholds below zero.
u32 terrain_lod_for_error(const TerrainChunk* chunk, u32 levels, f32 threshold) {
    for (u32 k = 0; k < levels; ++k)
        if (chunk->level_error[k] <= threshold) return k;
    return levels - 1;
}

// A full node is one draw, as the quadrants lie back to back in the index buffer. With grid_dim
// 32, quarters {1, 0, 0, 1} give two ranges of 1536 indices starting at 0 and 4608. Returns 0 when
// no quarter is set.
u32 terrain_record_draws(const TerrainSystem* t, const u32 quarters[4], TerrainIndexRange out[4]) {
    if (quarters[0] && quarters[1] && quarters[2] && quarters[3]) {
        out[0] = TerrainIndexRange{0, t->index_ranges[0]};
        return 1;
    }
    u32 n = 0;
    for (u32 q = 0; q < 4; ++q)
        if (quarters[q]) out[n++] = TerrainIndexRange{t->index_ranges[1 + q], t->index_ranges[5]};
    return n;
}

// Higher levels see further and also keep detail further out, because a smaller ratio gives the
// fine bands a larger share. With 6 levels the finest band ends near 12 units at level 0 and near
// 289 at level 3. It takes effect at the next selection that does not set its own values.
void terrain_set_quality(TerrainSystem* t, u32 level) {
    static const f32 distance[4] = {2000.0f, 3000.0f, 4000.0f, 6000.0f};
    static const f32 ratio[4] = {2.5f, 2.0f, 1.75f, 1.5f};
    QV_ASSERT_MSG(level <= 3, "terrain quality: level out of range");
    t->max_distance = distance[level];
    t->lod_ratio = ratio[level];
}

// --- GPU side ---

static const char* const TERRAIN_FEATURE_NAME = "terrain";

// The grid patch shared by every node: (grid_dim + 1)² vertices and the quadrant-ordered indices.
static void make_grid(TerrainSystem* t) {
    const u32 g = t->grid_dim, n = g + 1, h = g / 2;
    // Indices are 16 bits wide, so n may be at most 256; with the even grid rule the largest
    // grid_dim is 254.
    QV_ASSERT_MSG((u64)n * n <= 65536u, "terrain: grid_dim % exceeds the 16-bit index range", g);
    f32* vertices = (f32*)terrain_alloc(t, sizeof(f32) * 2 * n * n);
    for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c) {
            // Positions run from 0 to 1 across the patch, so one mesh serves nodes of every size
            // and only the record's origin and size change.
            vertices[2 * (r * n + c)] = (f32)c / (f32)g;
            vertices[2 * (r * n + c) + 1] = (f32)r / (f32)g;
        }
    u16* indices = (u16*)terrain_alloc(t, sizeof(u16) * 6 * g * g);
    u32 k = 0;
    // Quadrant by quadrant, to match index_ranges and the child order of select_node. A row-major
    // order would break the partial draws.
    for (u32 q = 0; q < 4; ++q)
        for (u32 r = (q >> 1) * h; r < (q >> 1) * h + h; ++r)
            for (u32 c = (q & 1) * h; c < (q & 1) * h + h; ++c) {
                const u32 v = r * n + c;
                // Both triangles meet on the diagonal from v + 1 to v + n. For grid_dim 32 the
                // first cell is {0, 33, 1, 1, 33, 34}. The CPU height query, ray test and error
                // measure rely on this split.
                const u32 cell[6] = {v, v + n, v + 1, v + 1, v + n, v + n + 1};
                for (u32 i : cell) indices[k++] = (u16)i;
            }
    GpuBufferDesc vd = {};
    vd.kind = 3;
    vd.size = (u32)(sizeof(f32) * 2 * n * n);
    vd.stride = 8;
    vd.data = vertices;
    vd.label = "terrain: vertices";
    t->vertex_buffer = gpu_make_buffer(&vd);
    GpuBufferDesc id = {};
    id.kind = 1;
    id.size = (u32)(sizeof(u16) * k);
    id.stride = 2;
    id.data = indices;
    id.label = "terrain: indices";
    t->index_buffer = gpu_make_buffer(&id);
    terrain_free(t, vertices);
    terrain_free(t, indices);
    GpuStreamBufferDesc sd = {};
    sd.kind = 3;
    // Only the leading 48 bytes of a draw record go to the GPU. The quarters are read on the CPU,
    // in draw_record, to choose index ranges.
    sd.stride = 48;
    sd.count = t->max_draws;
    sd.allocator = &t->allocator;
    sd.name = "terrain: draws";
    gpu_stream_buffer_create(&t->draw_stream, &sd);
    t->stream_made = 1;
    t->grid_made = 1;
}

// One record for every node of every level, in the shared numbering, so the shadow pass can draw
// any node by its index without a selection. It is built once, and fields not set here stay zero.
void terrain_chunk_create_draw_records(TerrainChunk* c, u32 levels) {
    if (c->node_buffer.id) return;
    const u64 bytes = sizeof(TerrainNodeRecord) * (u64)c->node_count;
    TerrainNodeRecord* nodes = (TerrainNodeRecord*)c->allocator->alloc(c->allocator->user, bytes, 16, 1);
    // The finest span equals the patch's grid_dim. It is taken from the level table because the
    // chunk has no pointer back to its system.
    const f32 tile_cells = (f32)c->levels[levels - 1].span;  // the finest level's tile size
    for (u32 d = 0; d < levels; ++d) {
        const TerrainLodLevel* lv = &c->levels[d];
        for (u32 z = 0; z < lv->nodes_per_side; ++z)
            for (u32 x = 0; x < lv->nodes_per_side; ++x) {
                TerrainNodeRecord* rec = &nodes[lv->first_node + z * lv->nodes_per_side + x];
                *rec = TerrainNodeRecord{};
                rec->origin[0] = c->origin_x + x * lv->span * c->cell_x;
                rec->origin[1] = c->origin_z + z * lv->span * c->cell_z;
                rec->size[0] = lv->span * c->cell_x;
                rec->size[1] = lv->span * c->cell_z;
                rec->grid_dim = tile_cells;
            }
    }
    c->node_buffer = render_storage_buffer((u32)bytes, sizeof(TerrainNodeRecord), nodes, 0, "terrain: nodes");
    if (c->allocator->free) c->allocator->free(c->allocator->user, nodes);
}

// 1 when the material's pipeline reads a buffer of that name (bound with material_set_buffer).
static b32 material_reads_buffer(RendererMaterials* m, u64 material, const char* name) {
    const RendererMaterial* mat = renderer_material_shared(m, material);
    const RendererPipelineRecord* row = mat ? renderer_pipeline_row(m->pipelines, mat->pipeline_index) : nullptr;
    const u32 hash = fnv1a32_cstr(name);
    for (u32 i = 0; row && i < row->srv_slot_count; ++i)
        if (row->srv_semantics[i] == MAT_SRV_EXTERNAL && row->srv_name_hashes[i] == hash) return 1;
    return 0;
}

// Main lane: the grid mesh; the GPU side of chunks finished while no renderer was given; then the
// grid buffers bound to every ready chunk's material.
static void terrain_make_gpu(TerrainSystem* t, Renderer* r) {
    // Waits for the first chunk, so a system without terrain makes no buffers.
    if (!t->grid_made && t->chunk_count) make_grid(t);
    RendererMaterials* m = &r->materials;
    for (u32 i = 0; i < t->chunk_count; ++i) {
        TerrainChunk* c = t->chunks[i];
        if (!c || !c->ready) continue;
        if (!c->gpu_done) chunk_upload_gpu(c, t->lod_levels, r);
        // Runs on every update with a renderer, so a material that becomes live after its chunk
        // was uploaded still gets the buffers.
        if (!t->grid_made || !c->material || !renderer_material_ref(m, c->material)) continue;
        if (material_reads_buffer(m, c->material, "_TerrainVertices"))
            material_set_buffer(m, c->material, "_TerrainVertices", t->vertex_buffer.id);
        if (material_reads_buffer(m, c->material, "_TerrainDraws"))
            material_set_buffer(m, c->material, "_TerrainDraws", gpu_stream_buffer_handle(&t->draw_stream).id);
    }
}

// Tells the renderer that shadow casters changed inside the box; without a registered callback
// nothing happens.
static void report_region(Renderer* r, const f32 box[6]) {
    if (!r->caster_bounds_changed) return;
    const aabb b = {vec3{box[0], box[1], box[2]}, vec3{box[3], box[4], box[5]}};
    r->caster_bounds_changed(r->caster_bounds_user, &b);
}

// The feature's per-frame step, before its draw callbacks use the list. The dirty region is
// cleared once reported, so each change is announced a single time.
void terrain_prepare(Renderer* r, void* frame_context, void* user) {
    (void)frame_context;
    TerrainSystem* t = (TerrainSystem*)user;
    if (t->dirty_valid) {
        report_region(r, t->dirty_box);
        t->dirty_valid = 0;
    }
    terrain_select_view(t);
}

static void terrain_quality(Renderer* r, u32 quality, void* user) {
    (void)r;
    terrain_set_quality((TerrainSystem*)user, quality);
}

// Makes the pipelines and registers the draw callbacks. A pipeline that still exists is kept, so
// calling this after a detach rebuilds them and a repeated call does not.
void terrain_attach(TerrainSystem* t, Renderer* r) {
    if (!t->shadow_made) {
        GpuPipelineDesc d = *terrain_static_shadow_desc();
        renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_SHADOW, &d);
        d.cull_mode = GPU_CULL_NONE;
        // The phase defaults are filled in first, so these settings have to come after them or
        // they would be overwritten.
        d.slope_scaled_depth_bias = -3.4f;
        if (r->settings && r->settings->shadow_provider.atlas_depth_format)
            d.depth_format = r->settings->shadow_provider.atlas_depth_format;
        t->shadow_pipeline = gpu_make_pipeline_counted(&d);
        t->shadow_made = 1;
    }
    // The prepass pipeline and callback exist only when the renderer runs that phase, and the
    // variant follows whether the phase also writes normals.
    if (r->prepass_runs && !t->depth_made) {
        GpuPipelineDesc d = r->prepass_normals ? *terrain_static_depth_normal_desc() : *terrain_static_depth_desc();
        renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_DEPTH_PREPASS, &d);
        d.cull_mode = GPU_CULL_NONE;
        t->depth_pipeline = gpu_make_pipeline_counted(&d);
        t->depth_made = 1;
    }
    RendererFeatureDesc d = {};
    d.name = TERRAIN_FEATURE_NAME;
    d.user_data = t;
    d.record[RENDERER_PHASE_SHADOW] = terrain_draw_shadow;
    d.record[RENDERER_PHASE_HDR_OPAQUE] = terrain_draw_opaque;
    if (r->prepass_runs) d.record[RENDERER_PHASE_DEPTH_PREPASS] = terrain_draw_prepass;
    d.prepare = terrain_prepare;
    d.set_quality = terrain_quality;
    d.order = -999999;
    d.view_mask = 1;
    t->feature = renderer_add_feature(&r->features, &d);
    // Chunks already loaded become new casters for this renderer, so their regions are queued for
    // the first prepare.
    for (u32 i = 0; i < t->chunk_count; ++i)
        if (t->chunks[i] && t->chunks[i]->ready) dirty_add(t, t->chunks[i]);
    if (!t->feature) return;
    const u64 pipelines[2] = {gpu_pipeline_id(t->shadow_pipeline), gpu_pipeline_id(t->depth_pipeline)};
    // The shadow pipeline is listed first, so a count of 1 leaves out the depth pipeline when it
    // was not made.
    renderer_feature_require(&r->features, t->feature, pipelines, t->depth_made ? 2u : 1u, nullptr, 0);
}

// Undoes terrain_attach but keeps chunks, grid and node data, so the system can be attached again.
// The feature goes first, so that no callback can use a pipeline that is about to be destroyed.
void terrain_detach(TerrainSystem* t, Renderer* r) {
    if (t->feature) renderer_remove_feature(&r->features, t->feature);
    t->feature = 0;
    for (u32 i = 0; i < t->chunk_count; ++i) {
        if (!t->chunks[i] || !t->chunks[i]->ready) continue;
        f32 box[6];
        chunk_box(t->chunks[i], box);
        // Reported directly, because terrain_prepare no longer runs once the feature is removed.
        report_region(r, box);
    }
    t->dirty_valid = 0;
    if (t->shadow_made) gpu_destroy_pipeline_counted(t->shadow_pipeline);
    if (t->depth_made) gpu_destroy_pipeline_counted(t->depth_pipeline);
    t->shadow_made = t->depth_made = 0;
    t->shadow_pipeline = t->depth_pipeline = GpuPipeline{};
}

// Draws one record: the whole patch, or each quadrant it covers; the record index goes as the
// push constant (first instance 0).
static void draw_record(const TerrainSystem* t, u32 index) {
    TerrainIndexRange ranges[4];
    const u32 n = terrain_record_draws(t, t->draws[index].quarters, ranges);
    gpu_set_push_constants(&index, 4);
    for (u32 k = 0; k < n; ++k) gpu_draw_indexed(ranges[k].count, 1, ranges[k].first, 0);
}

// The read buffers of the depth and shadow pipelines (either binding form): the patch, the node
// records (draw stream or node buffer), the material data and, per binding, the heightmap.
template <typename B>
static B depth_tables(TerrainSystem* t, Renderer* r, GpuBuffer records) {
    B b = {};
    b.index_buffer = t->index_buffer;
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.terrain_vertices = t->vertex_buffer;
    b.terrain_draws = records;
    b.material_data = renderer_material_data_buffer(r);
    return b;
}

// Picks one of four layouts, by shadow or depth and by bindless support. Returns 0 when the
// bindings cannot be applied, and the callers then skip the chunk.
static b32 bind_depth_tables(TerrainSystem* t, Renderer* r, const TerrainChunk* c, GpuBuffer records, b32 shadow) {
    GpuBindings bindings;
    if (gpu_bindless_supported()) {
        if (shadow) terrain_static_shadow_bindings(&bindings, depth_tables<terrain_static_shadow_Bindings>(t, r, records));
        else terrain_static_depth_bindings(&bindings, depth_tables<terrain_static_depth_Bindings>(t, r, records));
    } else if (shadow) {
        terrain_static_shadow_per_binding_Bindings b =
            depth_tables<terrain_static_shadow_per_binding_Bindings>(t, r, records);
        b.heightmap = c->heightmap;
        terrain_static_shadow_per_binding_bindings(&bindings, b);
    } else {
        terrain_static_depth_per_binding_Bindings b = depth_tables<terrain_static_depth_per_binding_Bindings>(t, r, records);
        b.heightmap = c->heightmap;
        terrain_static_depth_per_binding_bindings(&bindings, b);
    }
    return gpu_apply_bindings(&bindings);
}

// Passes the offset of the material's data. The slot differs by pass: the prepass uses 1, while
// the shadow pass keeps its cascade parameters there and uses 2.
static void apply_draw_params(u32 slot, Renderer* r, u64 material) {
    const u32 params[4] = {renderer_material_data_offset(r, material), 0, 0, 0};
    gpu_apply_uniform_data(slot, params, sizeof params);
}

void terrain_draw_prepass(Renderer* r, void* phase_context, void* user) {
    (void)phase_context;
    TerrainSystem* t = (TerrainSystem*)user;
    if (!t->draw_count || !t->grid_made || !t->depth_made) return;
    // Until the pipeline has compiled the pass draws nothing and tries again on the next call.
    if (gpu_pipeline_status(t->depth_pipeline) != GPU_PIPELINE_READY) return;
    gpu_apply_pipeline(t->depth_pipeline);
    renderer_apply_scene_uniforms(r, 0);
    const GpuBuffer draws = gpu_stream_buffer_handle(&t->draw_stream);
    for (u32 k = 0; k < t->draw_range_count; ++k) {
        const TerrainDrawRange* range = &t->draw_ranges[k];
        const TerrainChunk* c = t->chunks[range->chunk];
        // A chunk may have been removed since the selection, and the kept list can still name its
        // slot.
        if (!c || !renderer_material_shared(&r->materials, c->material)) continue;
        apply_draw_params(1, r, c->material);
        if (!bind_depth_tables(t, r, c, draws, 0)) continue;
        for (u32 i = 0; i < range->count; ++i) draw_record(t, range->first + i);
    }
}

void terrain_draw_opaque(Renderer* r, void* phase_context, void* user) {
    (void)phase_context;
    TerrainSystem* t = (TerrainSystem*)user;
    if (!t->draw_count || !t->grid_made) return;
    for (u32 k = 0; k < t->draw_range_count; ++k) {
        const TerrainDrawRange* range = &t->draw_ranges[k];
        const TerrainChunk* c = t->chunks[range->chunk];
        if (!c) continue;
        GpuBindings b = {};
        b.index_buffer = t->index_buffer;
        b.index_format = GPU_INDEX_FORMAT_U16;
        // The pipeline here comes from the chunk's own material, not from the terrain system. A
        // material that cannot be bound skips the chunk.
        if (!renderer_bind_material(r, c->material, &b)) continue;
        for (u32 i = 0; i < range->count; ++i) draw_record(t, range->first + i);
    }
}

// The state of one chunk's walk for one cascade: level is the depth to draw at and whole the index
// count of the full patch.
struct TerrainShadowWalk {
    const TerrainChunk* c;
    const f32 (*planes)[4];
    u32 level, cascade, whole;
};

// Whole nodes of the cascade's level, unmorphed: the level's error is within the cascade's texels,
// and the terrain material reads its shadow on the heights themselves, so caster and receiver are
// the same surface to within the texels however coarse the view draws it.
static void shadow_node(TerrainShadowWalk* w, u32 x, u32 z, u32 d) {
    const TerrainLodLevel* lv = &w->c->levels[d];
    if (x >= lv->nodes_per_side || z >= lv->nodes_per_side) return;
    f32 lo[3], hi[3];
    node_box(w->c, d, x, z, lo, hi);
    if (box_culled(w->planes, lo, hi)) return;
    // Above the wanted depth a node only passes the walk on; culling it already removed its whole
    // subtree.
    if (d < w->level) {
        for (u32 q = 0; q < 4; ++q) shadow_node(w, 2 * x + (q & 1), 2 * z + (q >> 1), d + 1);
        return;
    }
    // The low 4 bits hold the cascade and the rest the node's index in the shared numbering:
    // cascade 2 and node 5 give 2 | 80 = 82. This is why the caller asserts limits on both.
    const u32 packed = w->cascade | (lv->first_node + z * lv->nodes_per_side + x) << 4;
    gpu_set_push_constants(&packed, 4);
    gpu_draw_indexed(w->whole, 1, 0, 0);
}

// Goes through all ready chunks instead of the camera's list, since ground outside the view can
// still cast shadows into it.
void terrain_draw_shadow(Renderer* r, void* phase_context, void* user) {
    TerrainSystem* t = (TerrainSystem*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase_context;
    const RendererShadowViews* views = renderer_shadow_views_get(r);
    // Drops bits of views that do not exist: with 3 views only the low 3 bits can stay set.
    const u32 mask = p->view_mask & ((1u << views->view_count) - 1u);
    if (!mask || !t->grid_made || !views->view_count || !t->shadow_made) return;
    QV_ASSERT_MSG(p->shadow_view_count <= 16, "terrain shadow: cascade count exceeds the 4-bit pack field");
    if (gpu_pipeline_status(t->shadow_pipeline) != GPU_PIPELINE_READY) return;
    TerrainShadowPassParams sp = {};
    for (u32 j = 0; j < p->shadow_view_count && j < 4; ++j) {
        renderer_scene_write_matrix((u32*)sp.light_view_proj[j], 0, &p->shadow_view_proj[j]);
        memcpy(sp.cascade_bias[j], &p->shadow_bias[j], 16);
    }
    memcpy(sp.light_direction, p->main_light_direction, 12);
    // A negative view index means that all cascades are drawn in this one pass, and it is sent as
    // 0.
    sp.pass_info = p->shadow_view_index < 0 ? 0u : (u32)p->shadow_view_index;
    gpu_apply_pipeline(t->shadow_pipeline);
    renderer_apply_scene_uniforms(r, 0);
    gpu_apply_uniform_data(1, &sp, sizeof sp);
    // Views drawn in one pass have a viewport each: every cascade draws with its own alone.
    const b32 one_pass = p->shadow_view_index < 0;
    for (u32 i = 0; i < t->chunk_count; ++i) {
        const TerrainChunk* c = t->chunks[i];
        if (!c || !c->ready || !c->node_buffer.id) continue;
        QV_ASSERT_MSG(c->node_count <= 0x0FFFFFFFu, "terrain shadow: node count exceeds the packed index field");
        if (!renderer_material_shared(&r->materials, c->material)) continue;
        apply_draw_params(2, r, c->material);
        if (!bind_depth_tables(t, r, c, c->node_buffer, 1)) continue;
        for (u32 cascade = 0; cascade < views->view_count; ++cascade) {
            if (!(mask & (1u << cascade))) continue;
            // The world size of a shadow texel, used as the allowed height error: world_size 50 at
            // resolution 2000 gives 0.05. With no resolution the limit is 0, so only a level
            // without error is accepted.
            const f32 extent = views->resolution[cascade] ? 2.0f * views->world_size[cascade] / (f32)views->resolution[cascade]
                                                           : 0.0f;
            TerrainShadowWalk w = {c, (const f32(*)[4])views->frustum[cascade], terrain_lod_for_error(c, t->lod_levels, extent),
                                   cascade, t->index_ranges[0]};
            if (one_pass) {
                GpuViewport vp;
                memcpy(&vp.x, views->viewport[cascade], sizeof views->viewport[cascade]);
                gpu_set_viewports(&vp, 1);
            }
            const u32 n0 = c->levels[0].nodes_per_side;
            for (u32 z = 0; z < n0; ++z)
                for (u32 x = 0; x < n0; ++x) shadow_node(&w, x, z, 0);
        }
    }
    // Puts the separate viewports back for whatever draws next in the pass. Entries past the view
    // count repeat view 0, so all four are filled.
    if (one_pass) {
        GpuViewport vp[4];
        for (u32 j = 0; j < 4; ++j)
            memcpy(&vp[j].x, views->viewport[j < views->view_count ? j : 0], sizeof views->viewport[j]);
        gpu_set_viewports(vp, 4);
    }
}

// --- The terrain material ---

// The G-buffer and upscaler variant blobs of the terrain material, per binding form.
static const ShaderVariantBlobAsset* (*const TERRAIN_BLEND_GBUFFER[2])() = {terrain_blend_gbuffer_variant_blob,
                                                                            terrain_blend_gbuffer_bindless_variant_blob};
// Both tables are indexed by binding form: 0 for one register per texture, 1 for bindless.
static const ShaderVariantBlobAsset* (*const TERRAIN_BLEND_UPSCALER[2])() = {terrain_blend_taau_variant_blob,
                                                                             terrain_blend_taau_bindless_variant_blob};

// Returns a shared static description, built at first use for each mode and reused after that; the
// caller does not own it. The upscaler variant takes precedence over the G-buffer one.
MaterialDesc* terrain_blend_material_desc(const Renderer* r) {
    static MaterialDesc descs[3];  // plain, G-buffer, upscaler
    static b32 built[3];
    const RendererMaterials* m = &r->materials;
    const u32 mode = m->desc.taau ? 2u : (m->desc.gbuffer ? 1u : 0u);
    MaterialDesc* d = &descs[mode];
    if (built[mode]) return d;
    memset(d, 0, sizeof *d);
    const u32 form = gpu_bindless_supported() ? 1u : 0u;
    const ShaderPipelineStateBlob state = {GPU_CULL_NONE, 1, 1};
    const b32 ok = renderer_pipeline_desc_from_blob(form ? terrain_blend_bindless_variant_blob() : terrain_blend_variant_blob(),
                                                    "terrain_blend", &state, &d->pipeline) &&
                   renderer_pick_pipeline_variant(m, d, TERRAIN_BLEND_GBUFFER[form](), TERRAIN_BLEND_UPSCALER[form](),
                                                  "terrain_blend");
    QV_ASSERT_MSG(ok && material_desc_set_shader(d, material_shader_blob_terrain_blend(), "terrain_blend"),
                  "built-in material shader of 'terrain_blend' does not read");
    d->pipeline.vs_uses_bindless = d->pipeline.has_srv_heap;
    // Set only after every step is done, so a cached entry is a finished one.
    built[mode] = 1;
    return d;
}

// --- Getters ---

u32 terrain_get_grid_dim(const TerrainSystem* t) { return t->grid_dim; }
GpuBuffer terrain_get_vertex_buffer(const TerrainSystem* t) { return t->vertex_buffer; }
GpuBuffer terrain_get_index_buffer(const TerrainSystem* t) { return t->index_buffer; }
// Copies six values: the whole patch's index count, the four quadrants' first indices and the
// index count of one quadrant.
void terrain_get_index_ranges(const TerrainSystem* t, u32 out[6]) { memcpy(out, t->index_ranges, sizeof t->index_ranges); }

vec2 terrain_get_chunk_origin(TerrainSystem* t, u32 chunk) {
    const TerrainChunk* c = terrain_get_chunk(t, chunk);
    return vec2{c->origin_x, c->origin_z};
}
f32 terrain_get_chunk_base_height(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->base_height; }
f32 terrain_get_chunk_width(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->world_width; }
f32 terrain_get_chunk_depth(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->world_depth; }
f32 terrain_get_chunk_height_scale(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->height_scale; }
u32 terrain_get_chunk_resolution(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->resolution; }
// Null until the chunk has been uploaded by terrain_update.
GpuTexture terrain_get_chunk_heightmap(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->heightmap; }
u32 terrain_get_splatmap_count(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->splatmap_count; }
u32 terrain_get_layer_count(TerrainSystem* t, u32 chunk) { return terrain_get_chunk(t, chunk)->layer_count; }

GpuTexture terrain_get_splatmap(TerrainSystem* t, u32 chunk, u32 index) {
    const TerrainChunk* c = terrain_get_chunk(t, chunk);
    QV_ASSERT_MSG(index < c->splatmap_count, "splatmap index out of range");
    return c->splatmap_textures[index];
}

// Shared range check for the per-layer getters. The limit is the count kept after extra layers
// were dropped, which can be lower than the asset's.
static const TerrainChunk* layer_chunk(TerrainSystem* t, u32 chunk, u32 index) {
    const TerrainChunk* c = terrain_get_chunk(t, chunk);
    QV_ASSERT_MSG(index < c->layer_count, "layer index out of range");
    return c;
}
GpuTexture terrain_get_layer_albedo(TerrainSystem* t, u32 chunk, u32 index) {
    return layer_chunk(t, chunk, index)->layer_albedo[index];
}
GpuTexture terrain_get_layer_normal(TerrainSystem* t, u32 chunk, u32 index) {
    return layer_chunk(t, chunk, index)->layer_normal[index];
}
GpuTexture terrain_get_layer_mask(TerrainSystem* t, u32 chunk, u32 index) {
    return layer_chunk(t, chunk, index)->layer_mask[index];
}
f32 terrain_get_layer_uv_scale(TerrainSystem* t, u32 chunk, u32 index) {
    return layer_chunk(t, chunk, index)->layers[index].uv_scale;
}

// The cached array when it is made; else an array of one layer per source (entries without a
// payload stay empty) when some source has one, kept in the cache; null otherwise.
static GpuTexture source_array(GpuTexture* cache, const TerrainTextureSource* const* sources, u32 count, b32 srgb) {
    if (cache->generation) return *cache;
    GpuTextureLayerData layers[TERRAIN_MAX_LAYERS] = {};
    b32 any = 0;
    for (u32 i = 0; i < count; ++i) {
        layers[i].data = sources[i]->payload;
        layers[i].size = sources[i]->size;
        // Needs both the caller's and the source's consent, so normal and mask arrays stay linear
        // even if a source is marked sRGB.
        layers[i].srgb = srgb && sources[i]->is_srgb;
        any |= sources[i]->payload != nullptr;
    }
    *cache = any ? gpu_make_texture_array(layers, count) : GpuTexture{};
    return *cache;
}

// The array of one of each layer's maps.
static GpuTexture layer_array(TerrainChunk* c, GpuTexture TerrainChunk::*cache, TerrainTextureSource TerrainLayerSource::*map,
                              b32 srgb) {
    const TerrainTextureSource* src[TERRAIN_MAX_LAYERS];
    for (u32 i = 0; i < c->layer_count; ++i) src[i] = &(c->layers[i].*map);
    return source_array(&(c->*cache), src, c->layer_count, srgb);
}

GpuTexture terrain_chunk_layer_albedo_array(TerrainChunk* c) {
    return layer_array(c, &TerrainChunk::albedo_array, &TerrainLayerSource::albedo, 1);
}
GpuTexture terrain_chunk_layer_normal_array(TerrainChunk* c) {
    return layer_array(c, &TerrainChunk::normal_array, &TerrainLayerSource::normal, 0);
}
GpuTexture terrain_chunk_layer_mask_array(TerrainChunk* c) {
    return layer_array(c, &TerrainChunk::mask_array, &TerrainLayerSource::mask, 0);
}

GpuTexture terrain_get_layer_albedo_array(TerrainSystem* t, u32 chunk) {
    return terrain_chunk_layer_albedo_array(terrain_get_chunk(t, chunk));
}
GpuTexture terrain_get_layer_normal_array(TerrainSystem* t, u32 chunk) {
    return terrain_chunk_layer_normal_array(terrain_get_chunk(t, chunk));
}
GpuTexture terrain_get_layer_mask_array(TerrainSystem* t, u32 chunk) {
    return terrain_chunk_layer_mask_array(terrain_get_chunk(t, chunk));
}
// Passes sRGB as allowed, so each splatmap follows its own source's flag, as the single splatmap
// textures do.
GpuTexture terrain_get_splatmap_array(TerrainSystem* t, u32 chunk) {
    TerrainChunk* c = terrain_get_chunk(t, chunk);
    const TerrainTextureSource* src[TERRAIN_MAX_SPLATMAPS];
    for (u32 i = 0; i < c->splatmap_count; ++i) src[i] = &c->splatmaps[i];
    return source_array(&c->splatmap_array, src, c->splatmap_count, 1);
}
