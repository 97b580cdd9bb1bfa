// Test support for the terrain: a system with chunks from raw heights, and an asset system with
// textures registered in memory and terrain blobs referring to them.
#pragma once

#include <string.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook/cook_records.h"
#include "qv/src/engine/rendering/features/terrain.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

// A system whose chunks come from raw square heightmaps, finished on `lanes` lanes.
struct TerrainFixture {
    // Declared before t because the constructor creates the system from this arena's allocator.
    // The arena is also destroyed after the destructor body has handed the system back.
    TestArena arena{QV_MB(256)};
    TerrainSystem* t;
    explicit TerrainFixture(TerrainSystemDesc d = {}) : t(terrain_system_create(&arena.allocator, d)) {}
    ~TerrainFixture() { terrain_system_destroy(t); }
    // No element count goes with the heights pointer, so h has to hold the res × res values that
    // the resolution promises. Width is used for the depth too, which keeps the chunk square.
    u32 add(const std::vector<u16>& h, u32 res, f32 width, f32 scale = 65535.0f, vec2 origin = {0, 0}, f32 base = 0) {
        TerrainChunkDesc d = {};
        d.heights = h.data();
        d.resolution = res;
        d.world_width = width;
        d.world_depth = width;
        d.height_scale = scale;
        d.origin = origin;
        d.base_height = base;
        return terrain_chunk_create(t, &d);
    }
    void update(u32 lanes = 1) {
        // Each lane makes the same call on the one shared system; the lane index is not needed.
        run_lanes(lanes, [&](u32) { terrain_update(t, nullptr); });
    }
};

// A texture registered in memory: its payload is the whole registered block, so a block of
// width × width × 2 bytes whose front is the texture record serves as a heightmap.
struct TerrainAssetFixture {
    // First member, so the lane context exists before the asset system is created and outlasts
    // everything else here.
    TestLaneScope lane;
    AssetSystem* assets = asset_system_create(nullptr);
    // The asset system is given raw pointers into these blocks. Growth of the outer vector moves
    // the inner vectors but leaves their heap storage in place, so earlier registrations keep
    // pointing at the right bytes.
    std::vector<std::vector<u8>> blocks;
    TerrainSystem* t = nullptr;
    TestArena arena;
    void* terrain_blob = nullptr;
    // Created in the body, not by an initializer on t: the arena is declared after t and would not
    // be constructed yet.
    TerrainAssetFixture() { t = terrain_system_create(&arena.allocator, TerrainSystemDesc{}); }
    ~TerrainAssetFixture() {
        // The terrain goes first, because its chunks were created with a pointer to the asset
        // system.
        terrain_system_destroy(t);
        asset_system_destroy(assets);
    }
    void texture(const char* path, u32 width, u32 height, u32 bytes) {
        // The block is never smaller than the record written to its front, even when fewer bytes
        // are registered. A 64 × 64 heightmap takes 64 × 64 × 2 = 8192 bytes, zero except for the
        // fields set below.
        std::vector<u8>& b = blocks.emplace_back(std::max<u32>(bytes, sizeof(TextureBlobAsset)), 0);
        TextureBlobAsset* tex = (TextureBlobAsset*)b.data();
        tex->width = width;
        tex->height = height;
        tex->is_srgb = 1;
        asset_register_blob(assets, path, b.data(), bytes, nullptr);
    }
    static void ref(BlobBuilder* bb, BlobAssetRef* r, const char* path) {
        blob_builder_push_string(bb, &r->path, path, (u32)strlen(path));
        r->typehash = reflect_type_hash("TextureBlobAsset");
        r->type_size = sizeof(TextureBlobAsset);
    }
    const TerrainBlobAsset* terrain(const char* height, u32 splats, u32 layers, b32 layer_maps = 1) {
        BlobBuilder bb = blob_builder_begin(0);
        TerrainBlobAsset* a = (TerrainBlobAsset*)blob_builder_alloc(&bb, sizeof(TerrainBlobAsset), 8);
        a->world_width = a->world_depth = 64.0f;
        a->height_scale = 10.0f;
        ref(&bb, &a->heightmap, height);
        TerrainSplatmapBlob* s = (TerrainSplatmapBlob*)blob_builder_alloc_array(
            &bb, &a->splatmaps, sizeof(TerrainSplatmapBlob), 4, reflect_type_hash("TerrainSplatmapBlob"), splats);
        // One path serves the splatmaps and the layers, so a single registered texture covers
        // them.
        for (u32 i = 0; i < splats; ++i) ref(&bb, &s[i].texture, "splat");
        TerrainLayerBlob* l = (TerrainLayerBlob*)blob_builder_alloc_array(
            &bb, &a->layers, sizeof(TerrainLayerBlob), 4, reflect_type_hash("TerrainLayerBlob"), layers);
        for (u32 i = 0; i < layers; ++i) {
            if (layer_maps) ref(&bb, &l[i].albedo, "splat");
            // Layers get the scales 1, 2, 3 and so on, which lets a test tell them apart by value.
            l[i].uv_scale = 1.0f + (f32)i;
        }
        u32 size = 0;
        // The finished blob comes from the fixture's arena and is not freed here; a second call
        // just points terrain_blob at the newer one.
        blob_builder_finish(&bb, &arena.allocator, &terrain_blob, &size);
        return (const TerrainBlobAsset*)terrain_blob;
    }
    u32 chunk(const TerrainBlobAsset* a, u64 material = 0) {
        TerrainChunkDesc d = {};
        d.material = material;
        d.asset = a;
        d.assets = assets;
        return terrain_chunk_create(t, &d);
    }
};

