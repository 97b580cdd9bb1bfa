// A model reference drawn through the game's frame path: the bridge's systems resolve a cooked
// cube with a held material, then the renderer's own frame (renderer_update, which prepares and
// draws) lights it into an sRGB output, compared with the lit model evaluated on the CPU and with
// a committed reference image; and a skinned box bent by its clip.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/support/reference_image.h"
#include "tests/support/lavapipe.h"

namespace {

constexpr u32 kFrameW = 160, kFrameH = 90;

class BridgeFrameGpu : public BridgeGpu {
protected:
    BridgeFrameGpu() : BridgeGpu(kFrameW, kFrameH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    // ECS frames, each followed by the renderer's, until the pipelines are ready and `ready` holds.
    template <typename F>
    std::vector<u8> frames_until(const RendererFrameDesc& f, F&& ready) {
        std::vector<u8> px;
        const auto until = test_gpu_ready_deadline();
        do {
            tick();
            px = frame_read(f);
            if (renderer_pipelines_ready(r) && ready()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_TRUE(ready());
        EXPECT_TRUE(renderer_pipelines_ready(r));
        tick();
        return frame_read(f);
    }
    void start_small_bridge() {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        start_bridge(d);
    }
    u64 coloured_material(const f32 (&rgb)[3], f32 metallic, f32 smoothness) {
        const u64 m = renderer_clone_material(&r->materials, r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
        const ColorF32 c = {rgb[0], rgb[1], rgb[2], 1.0f};
        material_set_color4(&r->materials, m, "color", &c);
        material_set_float(&r->materials, m, "metallic", metallic);
        material_set_float(&r->materials, m, "smoothness", smoothness);
        return m;
    }
};

TEST_F(BridgeFrameGpu, AResolvedCubeIsLitLikeTheModel) {
    start_small_bridge();

    // The lit scene's evaluation of one box, drawn by the bridge from a cooked unit cube.
    LitScene scene(1);
    const LitShape box = {0, vec3{0.3f, 0.0f, -0.6f}, vec3{2.6f, 1.2f, 1.4f}, {0.3f, 0.6f, 0.35f}, 0.0f, 0.4f};
    scene.shapes = {box};
    scene.light(r);
    TestSubmeshBlob cube = make_box_prim().cook();
    const AssetHandle asset = add_model("m/cube.qvm", model_blob({MeshSpec{{SubSpec{&cube, 0}}, 0}}, 0, 0));

    EcsRendererSpawnDesc sd = {};
    sd.model_asset.handle = asset;
    sd.transform = LocalTransform{box.center, {0, 0, 0, 1}, box.half};
    sd.name = "cube";
    const EcsEntity e = ecs_renderer_spawn(w, nullptr, &sd);
    const u64 m = coloured_material(box.color, box.metallic, box.smoothness);
    const EcsMaterialInstance held = {m};
    ecs_set(w, e, ids.material_instance, &held);

    const Camera camera = LitScene::camera(kFrameW, kFrameH);
    const RendererFrameDesc f = lit_frame_desc(&camera);
    // Each frame: the ECS frame, then the renderer's; pipelines compile in the background here.
    const std::vector<u8> px = frames_until(f, [&] { return ecs_has(w, e, ids.submesh_instance) != 0; });
    ASSERT_TRUE(ecs_has(w, e, ids.submesh_instance));

    const u64 instance = get<EcsSubMeshInstance>(e, ids.submesh_instance)->instance;
    EXPECT_EQ(renderer_get_instance_material(r, instance), m);
    EXPECT_GT(lit_expect_model(px, kFrameW, kFrameH, camera, scene, "bridge cube"), kFrameW * kFrameH / 8)
        << "the cube covers a good part of the image";
    const LitScene::Expect corner = scene.expect(camera, 2, 2, kFrameW, kFrameH);
    ASSERT_FALSE(corner.hit);
    EXPECT_NEAR(px[(2 * kFrameW + 2) * 4 + 2], 0.16f * 255.0f, 1.0f) << "the background keeps the clear colour";
    test_expect_reference_image(px, kFrameW, kFrameH,
                                qv_test_source_path("tests/qv/engine/ecs/renderer/reference/ecs_lit_cube.png"));
}

// A box skinned to two joints, its upper half on the second: the clip holds that joint to the
// side, so the drawn box leans over. The upper rows of the box sit further right than the lower.
TEST_F(BridgeFrameGpu, ASkinnedBoxLeansByItsClip) {
    start_small_bridge();
    LitScene scene(1);
    scene.light(r);

    TestMeshPrim prim = make_box_prim();
    for (size_t v = 0; v < prim.positions.size() / 3; ++v) {
        const u16 joint = prim.positions[3 * v + 1] > 0.0f ? 1 : 0;
        prim.joints.insert(prim.joints.end(), {joint, 0, 0, 0});
        prim.weights.insert(prim.weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    TestSubmeshBlob box = prim.cook();
    const SkeletonSpec skeleton{{-1, 0}, {}, {"base", "top"}, 1.0f};
    const AssetHandle asset =
        add_model("m/leaning.qvm", model_blob({MeshSpec{{SubSpec{&box, box.get()->flags}}, 0}}, 0, 0, {}, &skeleton));
    ClipRecipe c = clip_recipe(2, 1, 1.0f, 0);
    c.constant(1, ANIMATION_TRACK_TRANSLATION, {0.6f, 0.0f, 0.0f});
    TestBlob clip = build_clip(c);
    void* bytes = asset_try_alloc(assets, clip.size);
    memcpy(bytes, clip.data(), clip.size);
    const AssetHandle lean = asset_register_blob(assets, "a/lean.qva", bytes, clip.size, "AnimationBlobAsset");

    EcsRendererSpawnDesc sd = {};
    sd.model_asset.handle = asset;
    sd.transform = LocalTransform{{0.0f, 0.2f, -0.6f}, {0, 0, 0, 1}, {1.6f, 1.4f, 1.0f}};
    sd.name = "leaning box";
    const EcsEntity e = ecs_renderer_spawn(w, nullptr, &sd);
    const f32 colour[3] = {0.7f, 0.35f, 0.2f};
    const EcsMaterialInstance held = {coloured_material(colour, 0.0f, 0.3f)};
    ecs_set(w, e, ids.material_instance, &held);
    EcsAnimationRef ref = {};
    ref.animation.handle = lean;
    ecs_set(w, e, ids.animation_ref, &ref);

    const Camera camera = LitScene::camera(kFrameW, kFrameH);
    const RendererFrameDesc f = lit_frame_desc(&camera);
    const std::vector<u8> px = frames_until(f, [&] { return ecs_has(w, e, ids.animation_layer) != 0; });
    ASSERT_TRUE(ecs_has(w, e, ids.model_instance));

    // Per row, the mean column of the pixels that differ from the clear colour.
    std::vector<f32> centre(kFrameH, -1.0f);
    u32 covered = 0, first = kFrameH, last = 0;
    for (u32 y = 0; y < kFrameH; ++y) {
        f32 sum = 0;
        u32 n = 0;
        for (u32 x = 0; x < kFrameW; ++x) {
            const u8* p = &px[(y * kFrameW + x) * 4];
            if (abs((int)p[0] - (int)px[0]) + abs((int)p[1] - (int)px[1]) + abs((int)p[2] - (int)px[2]) < 12) continue;
            sum += (f32)x;
            ++n;
        }
        if (n < 4) continue;
        centre[y] = sum / (f32)n;
        covered += n;
        first = y < first ? y : first;
        last = y;
    }
    ASSERT_GT(covered, kFrameW * kFrameH / 20) << "the box covers a good part of the image";
    ASSERT_GT(last, first + 8);
    // Image rows run downwards: the first rows are the box's top, moved to +x by the clip.
    EXPECT_GT(centre[first + 2] - centre[last - 2], 8.0f) << "top " << centre[first + 2] << ", bottom " << centre[last - 2];
    test_expect_reference_image(px, kFrameW, kFrameH,
                                qv_test_source_path("tests/qv/engine/ecs/renderer/reference/ecs_skinned_box.png"));
}

}  // namespace
