// A material drawn on the device: its colour reaches the shader through the material-data buffer
// and the storage slots its pipeline row resolves.
#include <gtest/gtest.h>

#include <vector>

#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/qv/engine/rendering/rendering_test_util.h"
#include "tests/qv/engine/rendering/standard_scene.h"

namespace {

// Draws one quad with a real pipeline and reads back a pixel to prove that a material's colour
// travels from its setter to the shader. The material gives the words and the pipeline row, the
// quad's instance carries the index of its first word, and the row decides which buffer goes to
// which storage slot. The staged words must be flushed before the pass begins, and the read-back
// must be queued before the frame ends.
TEST_F(RendererMaterialTest, AQuadShowsItsMaterialColourAtItsCentre) {
    const u32 SIZE = 32;
    // Has to be set before the first material is created, because creating one is what asks the
    // registry for its pipeline.
    rows.reg.make_pipeline = gpu_make_pipeline_counted;
    MaterialDesc* d = new MaterialDesc();
    d->pipeline = standard_test_pipeline(standard_flat_desc());
    // With culling off the quad is drawn whichever way its corners wind, so a missing quad cannot
    // be blamed on its facing.
    d->pipeline.cull_mode = GPU_CULL_NONE;
    d->material_data_size = STANDARD_MAT_WORDS;
    d->property_count = 1;
    d->properties[0] = renderer_test_property("color", MAT_PROP_COLOR4, STANDARD_MAT_BASE_COLOR);
    renderer_create_material(&m, d);  // a first material: the quad's words do not start at 0
    const u64 h = renderer_create_material(&m, d);
    delete d;
    // The colour is set on a clone, so the test also covers a material whose words lie apart from
    // those of its source.
    const u64 quad = renderer_clone_material(&m, h);
    const ColorF32 colour = {0.5f, 0.25f, 1.0f, 0.75f};
    material_set_color4(&m, quad, "color", &colour);
    const RendererMaterial* r = renderer_material_shared(&m, quad);
    const RendererPipelineRecord* row = renderer_pipeline_row(&rows.reg, r->pipeline_index);
    ASSERT_EQ(gpu_pipeline_status(row->pipeline), GPU_PIPELINE_READY);
    // With a first word of 0, a shader that ignored the instance's material index would still read
    // the right colour and the test would prove nothing.
    ASSERT_NE(r->buffer_view.first, 0u);

    StandardTestMesh mesh;
    const f32 corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (const auto& c : corners) {
        StandardVertex v = {};
        v.position[0] = c[0];
        v.position[1] = c[1];
        v.normal[2] = 1.0f;
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    // The last argument ties the instance to the clone's words in the material-data buffer. The
    // mesh data alone says nothing about the material.
    const StandardTestGeometry g(mesh, {standard_test_instance(0, 0, 0, 1, r->buffer_view.first)});
    // Three rows of four numbers that form the identity with no translation, so a bone transform
    // leaves the corners where they are.
    const f32 bone[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const GpuBuffer draw_data = standard_test_buffer(g.draw_data.data(), g.draw_data.size() * sizeof(u32));
    const GpuBuffer slots = standard_test_buffer(g.instance_indices.data(), g.instance_indices.size() * sizeof(u32));
    const GpuBuffer vertices = standard_test_buffer(g.vertices.data(), g.vertices.size() * sizeof(u32));
    const GpuBuffer indices = standard_test_buffer(mesh.indices.data(), mesh.indices.size() * sizeof(u16), 1);
    const GpuBuffer transforms = standard_test_buffer(g.transforms.data(), g.transforms.size() * sizeof(u32));
    const GpuBuffer palette = standard_test_buffer(bone, sizeof bone);
    rows.reg.buffers[MAT_SRV_DRAW_DATA] = draw_data;
    rows.reg.buffers[MAT_SRV_INSTANCE_INDICES] = slots;
    rows.reg.buffers[MAT_SRV_VERTEX_DATA] = vertices;
    rows.reg.buffers[MAT_SRV_TRANSFORMS] = transforms;
    rows.reg.buffers[MAT_SRV_BONE_DATA] = palette;
    // The shared lighting paths' tables (clusters, decals), which the flat colour does not read,
    // get a zeroed stand-in.
    const GpuBuffer zeros = standard_test_zeros();
    // The lambda captures nothing and gets the buffer through its user pointer, so zeros must
    // outlive the draw. It answers any name with the same buffer.
    rows.reg.find_published_buffer = [](void* user, u32) { return ((const GpuBuffer*)user)->id; };
    rows.reg.find_published_buffer_user = (void*)&zeros;
    const StandardSceneParams scene = standard_test_scene(1.0f);
    const GpuRenderTarget rt = standard_test_target(SIZE, SIZE);

    run_frames(1);
    gpu_begin_frame();
    // Runs inside the frame but ahead of the pass, so the colour set above is in the buffer when
    // the draw reads it.
    gpu_staged_buffer_flush(&m.data);
    GpuPassDesc pass = {};
    pass.render_target = rt;
    pass.per_target_clear = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(row->pipeline);
    GpuBindings b = {};
    b.index_buffer = indices;
    b.index_format = GPU_INDEX_FORMAT_U16;
    renderer_resolve_storage_buffers(&rows.reg, row, r, &b);
    // The count must equal what the shader declares, or a slot would be left without a buffer.
    EXPECT_EQ(b.srv_buffer_count, standard_flat_desc()->srv_buffer_count);
    ASSERT_TRUE(gpu_apply_bindings(&b));
    gpu_apply_uniform_data(0, &scene, sizeof scene);
    standard_test_neutral_lighting(standard_flat_desc());
    const u32 base_instance = 0;
    gpu_set_push_constants(&base_instance, 4);
    gpu_draw_indexed(6, 1, 0, 0);
    gpu_end_pass();
    gpu_queue_render_target_read(rt, nullptr);
    gpu_end_frame();
    const std::vector<f32> px = rendering_test_read<f32>(rt, SIZE * SIZE * 4, SIZE);

    // The pixel at column 16 and row 16 starts at float (16 * 32 + 16) * 4 = 2112, with four
    // floats to a pixel.
    const f32* centre = &px[((SIZE / 2) * SIZE + SIZE / 2) * 4];
    // Red and green are turned from sRGB to linear, 0.5 to about 0.214 and 0.25 to about 0.051.
    // Blue is 1 in both, and alpha is not converted, so it stays 0.75.
    const f32 want[4] = {material_srgb_to_linear(0.5f), material_srgb_to_linear(0.25f), 1.0f, 0.75f};
    for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(centre[c], want[c], 1e-5f) << "channel " << c;
    // The pixel at column 1 and row 1 keeps the cleared 0, which shows that the colour at the
    // centre comes from the quad and not from a filled target.
    const f32* corner = &px[(1 * SIZE + 1) * 4];
    EXPECT_EQ(corner[0], 0.0f) << "outside the quad";

    gpu_destroy_render_target(rt);
    for (GpuBuffer x : {draw_data, slots, vertices, indices, transforms, palette, zeros}) gpu_destroy_buffer(x);
}

}  // namespace
