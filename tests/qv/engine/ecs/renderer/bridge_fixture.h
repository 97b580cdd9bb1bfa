// The renderer bridge on the test device: a world with the asset system as its "AssetSystem"
// resource, the transform module and the bridge (whose renderer draws into the output target),
// frames of the ECS bracket, and cooked models registered as ready assets.
#pragma once

#include <string.h>

#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "tests/qv/engine/rendering/model_blob_maker.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"

// Frames of the ECS bracket on the world's lanes (the bracket needs the lane runner's barrier):
// the transform module's systems, then the bridge's, flushed and applied.
inline void ecs_renderer_test_frames(EcsWorld* w, u32 frames, u32 lanes = 1) {
    run_lanes(lanes, lanes, [&](u32) {
        for (u32 i = 0; i < frames; ++i) {
            ecs_scope_begin(w);
            ecs_transform_update(w);
            ecs_renderer_update(w);
            ecs_flush_frame(w, 1.0f / 60.0f);
            ecs_scope_end(w);
        }
    }, QV_MB(64));
}

class BridgeGpu : public RendererOutputTest {
protected:
    explicit BridgeGpu(u32 width = kOutputWidth, u32 height = kOutputHeight,
                       GpuTextureFormat format = GPU_TEXTURE_FORMAT_RGBA8)
        : RendererOutputTest(width, height, format) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        AssetSystemDesc ad = {};
        ad.bare = 1;
        assets = asset_system_create(&ad);
        // A world made on `lanes` lanes flushes on that many (the transform module sizes its
        // collectors by the lanes it starts on).
        const auto make = [this](EcsWorld* world, u32 lane) {
            if (lane) return;
            ecs_resource_set(world, ecs_resource_declare(world, "AssetSystem"), assets);
            ecs_transform_init(world, nullptr);
        };
        if (lanes > 1) {
            w = run_world(lanes, make);
        } else {
            w = ecs_world_create(nullptr);
            make(w, 0);
        }
    }
    // The bridge with the fixture's output target (call once per test).
    void start_bridge(RendererInitDesc d) {
        d.assets = assets;
        ecs_renderer_init(w, &d);
        r = ecs_renderer_get(w);
        ids = ecs_renderer_ids(w);
    }
    void start_bridge() { start_bridge(desc()); }
    void TearDown() override {
        // Entities release their renderer objects before the renderer goes.
        if (w) ecs_world_destroy(w);
        w = nullptr;
        RendererOutputTest::TearDown();
        asset_system_destroy(assets);
    }
    // Game frames of ECS work on one lane: transforms, then the bridge's systems, flushed.
    void tick(u32 frames = 1) { ecs_renderer_test_frames(w, frames, lanes); }
    AssetHandle add_model(const char* path, const std::vector<u8>& bytes) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), "ModelBlobAsset");
    }
    // An entity asking for a model asset, placed by its world transform and visible.
    EcsEntity model_entity(u64 asset, const WorldTransform& t = ecs_transform_identity()) {
        const EcsEntity e = ecs_new_entity(w);
        EcsModelRef ref = {};
        ref.model.handle = asset;
        const EcsVisibility vis = {1, 1, 0};
        ecs_set(w, e, ids.world, &t);
        ecs_set(w, e, ids.visibility, &vis);
        ecs_set(w, e, ids.model_ref, &ref);
        return e;
    }
    template <typename T>
    const T* get(EcsEntity e, u64 component) {
        return (const T*)ecs_get(w, e, component);
    }

    u32 lanes = 1;  // set before SetUp for a world of several lanes
    AssetSystem* assets = nullptr;
    EcsWorld* w = nullptr;
    EcsRendererIds ids = {};
};
