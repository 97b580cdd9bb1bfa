// A model reference drawn through the game's frame path: the bridge's systems resolve a cooked
// cube with a held material, then the renderer's own frame (renderer_update, which prepares and
// draws) lights it into an sRGB output, compared with the lit model evaluated on the CPU and with
// a committed reference image.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/support/reference_image.h"

namespace {

constexpr u32 kFrameW = 160, kFrameH = 90;

class BridgeFrameGpu : public BridgeGpu {
protected:
    BridgeFrameGpu() : BridgeGpu(kFrameW, kFrameH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
};

TEST_F(BridgeFrameGpu, AResolvedCubeIsLitLikeTheModel) {
    RendererInitDesc d = desc();
    d.max_submesh_instances = 64;
    d.max_submeshes = 16;
    start_bridge(d);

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
    const u64 m = renderer_clone_material(&r->materials, r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
    const ColorF32 c = {box.color[0], box.color[1], box.color[2], 1.0f};
    material_set_color4(&r->materials, m, "color", &c);
    material_set_float(&r->materials, m, "metallic", box.metallic);
    material_set_float(&r->materials, m, "smoothness", box.smoothness);
    const EcsMaterialInstance held = {m};
    ecs_set(w, e, ids.material_instance, &held);

    const Camera camera = LitScene::camera(kFrameW, kFrameH);
    const RendererFrameDesc f = lit_frame_desc(&camera);
    // Each frame: the ECS frame, then the renderer's; pipelines compile in the background here.
    std::vector<u8> px;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    do {
        tick();
        px = frame_read(f);
        if (renderer_pipelines_ready(r) && ecs_has(w, e, ids.submesh_instance)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(ecs_has(w, e, ids.submesh_instance));
    ASSERT_TRUE(renderer_pipelines_ready(r));
    tick();
    px = frame_read(f);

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

}  // namespace
