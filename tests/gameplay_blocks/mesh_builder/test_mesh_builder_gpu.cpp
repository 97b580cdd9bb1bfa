// The mesh builder through the renderer's own frame: the lit test scene's spheres, box and ground
// built as mesh-builder slots, uploaded by the finish and drawn by renderer_update into an sRGB
// output, against the lit model evaluated on the CPU and a committed reference image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay_blocks/src/gameplay/mesh_builder/mesh_builder.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "tests/support/test_arena.h"

namespace {

constexpr u32 kW = 256, kH = 144;

mat4 placed(vec3 t, f32 k) {
    mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = k;
    m.m[15] = 1.f;
    m.m[12] = t.x, m.m[13] = t.y, m.m[14] = t.z;
    return m;
}

class MeshBuilderGpu : public RendererOutputTest {
protected:
    MeshBuilderGpu() : RendererOutputTest(kW, kH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    TestLaneScope lane;
};

TEST_F(MeshBuilderGpu, SlotsDrawnThroughTheFrameMatchTheLitModel) {
    RendererInitDesc d = desc();
    d.max_submesh_instances = 64;
    d.max_submeshes = 16;
    start(d);
    ASSERT_NE(r, nullptr);
    const Camera camera = LitScene::camera(kW, kH);
    LitScene scene;

    // One slot per shape, placed in world space by its transform: spheres of radius 1 scaled to
    // the shape, boxes sized to it. An empty slot in the middle stays uncreated.
    TestArena build, keep;
    const u32 n = (u32)scene.shapes.size();
    MeshBuilderDesc bd = {};
    bd.slot_count = n + 1;
    MeshBuilder b;
    mesh_builder_begin(&b, build.arena, &bd);
    for (u32 i = 0; i < n; ++i) {
        const LitShape& s = scene.shapes[i];
        MeshBuilderPartDesc p = {};
        p.slot = i;
        if (s.sphere) {
            const mat4 m = placed(s.center, s.half.x);
            mesh_builder_sphere(&b, &p, &m, 96, 48);
        } else {
            const mat4 m = placed(s.center, 1.f);
            mesh_builder_box(&b, &p, &m, vec3{2 * s.half.x, 2 * s.half.y, 2 * s.half.z});
        }
    }
    MeshBuilderFinishDesc fd = {};
    fd.renderer = r;
    fd.allocator = &keep.allocator;
    fd.uv_scale = -2.f;  // no texture here; a non-positive scale uploads at 1
    MeshBuilderResult res;
    mesh_builder_finish(&res, &b, &fd);
    ASSERT_EQ(res.slot_count, n + 1);
    EXPECT_EQ(res.slots[n].part_count, 0u);
    EXPECT_EQ(res.slots[n].vertex_count, 0u);
    EXPECT_EQ(res.total_parts, n);
    u32 total = 0;
    for (u32 i = 0; i < n; ++i) total += res.slots[i].vertex_count;
    EXPECT_EQ(res.total_vertices, total);
    const LitShape& ground = scene.shapes[n - 1];
    EXPECT_NEAR(res.slots[n - 1].bounds.min.y, ground.center.y - ground.half.y, 1e-5f);
    EXPECT_EQ(res.slots[n - 1].triangle_count, 12u);

    const u64 base = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    for (u32 i = 0; i < n; ++i) {
        const LitShape& s = scene.shapes[i];
        ASSERT_EQ(res.slots[i].part_count, 1u) << "slot " << i;
        const u64 m = renderer_clone_material(&r->materials, base);
        const ColorF32 c = {s.color[0], s.color[1], s.color[2], 1.0f};
        material_set_color4(&r->materials, m, "color", &c);
        material_set_float(&r->materials, m, "metallic", s.metallic);
        material_set_float(&r->materials, m, "smoothness", s.smoothness);
        RendererInstanceDesc id = {};
        id.submesh = res.slots[i].parts[0];
        id.material = m;
        id.rotation = quat{0, 0, 0, 1};
        id.scale = vec3{1, 1, 1};
        scene.instances.push_back(renderer_instantiate(r, &id));
    }
    scene.light(r);
    const RendererFrameDesc f = lit_frame_desc(&camera);
    frames_until_ready(f);
    const std::vector<u8> px = frame_read(f);
    EXPECT_GT(lit_expect_model(px, kW, kH, camera, scene, "mesh builder slots"), kW * kH / 4);
    test_expect_reference_image(px, kW, kH,
                                qv_test_source_path("tests/gameplay_blocks/mesh_builder/reference/mesh_builder_slots.png"));
}

}  // namespace
