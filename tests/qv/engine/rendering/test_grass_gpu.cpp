// Grass on the GPU: the blade stage's payload records, the blade scatter's placement read back
// against the CPU hash of (tile, cell, blade), the blade material made once, and a field drawn
// through renderer_update against reference images.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipeline_build.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/grass.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/json_parser.h"
#include "grass_stage_test_shaders.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lavapipe.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"

namespace {

// The scatter's placement as the shaders define it.
u32 mix(u32 x) {
    // The test stands on unsigned 32-bit wraparound here and must match the shaders bit for bit.
    // Each step can be undone (a shifted xor or a multiplication by an odd number), so different
    // inputs never meet in one output; zero maps to zero.
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}
// Folds in one value at a time, so the order counts and tile (1, 2) gets another seed than (2, 1).
// Negative tiles go through their two's complement bits: -1 becomes 0xFFFFFFFF.
u32 seed(i32 tx, i32 tz, u32 cell, u32 item) {
    u32 h = mix((u32)tx * 0x9e3779b1u);
    h = mix(h ^ ((u32)tz * 0x85ebca77u));
    h = mix(h ^ (cell * 0xc2b2ae3du));
    return mix(h ^ item);
}
// Draw number n of a seed, in [0, 1). The top 24 bits fit a float exactly, so the largest value is
// 16777215 / 16777216 and never rounds up to 1. The scatter test uses draw 0 for x, 1 for z and 2
// for density.
f32 rnd(u32 s, u32 n) { return (f32)(mix(s + n * 0x68e31da4u) >> 8) * (1.0f / 16777216.0f); }

// Laid over the bytes read back from the instance buffer, so the layout has to stay that of the
// GPU records. The tests compare the position only.
struct BladeInstance {
    f32 x, y, z, facing;
    u32 height_width, bend_phase;
};
static_assert(sizeof(BladeInstance) == 24, "24-byte blade instances");

// Base of the GPU grass tests. A test that draws calls start(), then make(), then
// grass_system_attach(), since attaching needs the renderer; tests that only look at descriptions
// and kinds call make() alone.
class GrassGpu : public RendererOutputTest {
protected:
    void TearDown() override {
        if (g) {
            // The grass lets go of the renderer before the base class tears down. A zero feature
            // means it was never attached, which is how the tests without a renderer end.
            if (r && g->feature) grass_system_detach(g, r);
            grass_system_destroy(g);
        }
        if (height.generation) gpu_destroy_texture(height);
        RendererOutputTest::TearDown();
    }
    // The lattice is the edge of a scatter cell in metres: a 2 m tile has 4 cells at 1.0 and 16 at
    // 0.5.
    void make(f32 lattice = 1.0f) {
        GrassSystemDesc d = {};
        d.lattice_size = lattice;
        g = grass_system_create(&arena.allocator, &d);
    }
    // The matrices are made for the output size, so the frustum used for tile selection is the one
    // of the picture drawn.
    Camera camera(vec3 at, vec3 target) {
        Camera cam;
        CameraDesc cd = {};
        cd.position = at;
        cd.target = target;
        camera_init(&cam, &cd);
        camera_update_matrices(&cam, kOutputWidth, kOutputHeight);
        return cam;
    }
    TestArena arena;
    GrassSystem* g = nullptr;
    GpuTexture height = {};
};

// A stage description with the four named buffers and a payload of `stride` bytes.
GpuComputePipelineDesc stage_desc(u32 stride) {
    // Carries no shader code and no slots for its buffers: enough for the checks on names and
    // strides. The test that runs a stage fills in the rest.
    GpuComputePipelineDesc d = {};
    d.name = "test_stage";
    d.uav_buffer_count = 2;
    d.uav_buffers[0].name_hash = fnv1a32_cstr("_GrassPayload");
    d.uav_buffers[0].element_stride = stride;
    d.uav_buffers[1].name_hash = fnv1a32_cstr("_GrassDrawArgs");
    d.srv_buffer_count = 2;
    d.srv_buffers[0].name_hash = fnv1a32_cstr("_GrassCandidates");
    d.srv_buffers[1].name_hash = fnv1a32_cstr("_GrassCandidateArgs");
    d.uniform_block_count = 2;
    d.uniform_blocks[0] = GpuUniformBlockDesc{GPU_STAGE_COMPUTE, 128, 0, 0, fnv1a32_cstr("_GrassBladeParams")};
    d.uniform_blocks[1] = GpuUniformBlockDesc{GPU_STAGE_COMPUTE, 16, 1, 0, fnv1a32_cstr("Sway")};
    d.texture_binding_count = 1;
    d.texture_bindings[0].name_hash = fnv1a32_cstr("noise");
    return d;
}

TEST_F(GrassGpu, BladeStagePayloadRecordsAreWholeWords) {
    make();
    GrassFieldDesc fd = {};
    const u32 field = grass_field_create(g, &fd);
    const vec3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const vec2 uv[3] = {{0, 0}, {1, 0}, {0, 1}};
    const u16 idx[3] = {0, 1, 2};
    // A payload stride must be a non-zero multiple of 4, and the word count is stride / 4: 12
    // gives 3. A stride of 6 is refused although it is a whole number of halves.
    struct Case {
        u32 stride;
        b32 accepted;
        u32 words;
    } cases[] = {{12, 1, 3}, {4, 1, 1}, {2, 0, 0}, {6, 0, 0}, {0, 0, 0}};
    // The descriptions are all in place before the first pointer to one is taken; a push_back
    // after that could move them and leave blade_stage dangling.
    std::vector<GpuComputePipelineDesc> descs;
    for (const Case& c : cases) descs.push_back(stage_desc(c.stride));
    for (u32 i = 0; i < std::size(cases); ++i) {
        GrassGeometryKindDesc gd = {};
        gd.positions = p, gd.uvs = uv, gd.vertex_count = 3, gd.indices = idx, gd.index_count = 3;
        gd.bounds_extent = vec3{1, 1, 0};
        gd.kind.albedo_texture_path = "grass.png";
        gd.kind.instances_per_tile_max = 4;
        gd.kind.blade_stage = &descs[i];
        TestLogCapture log;
        // A refused stage doesn't refuse the kind: the kind is still added and returned, marked
        // invalid and with no payload words. The capture is new for each case, so the error count
        // belongs to this case alone.
        const GrassKind* k = grass_get_kind(g, field, grass_kind_add_geometry(g, field, nullptr, &gd));
        const i32 rejected = log.count(LOG_ERROR, "grass blade stage test_stage: needs grass_blade_stage.glsl's buffers");
        EXPECT_EQ(k->stage.invalid, !cases[i].accepted) << cases[i].stride;
        EXPECT_EQ(rejected, cases[i].accepted ? 0 : 1) << cases[i].stride;
        EXPECT_EQ(k->stage.payload_words, cases[i].words) << cases[i].stride;
        if (cases[i].accepted) {
            EXPECT_EQ(k->stage.uniforms[0], nullptr) << "the system fills _GrassBladeParams";
            EXPECT_NE(k->stage.uniforms[1], nullptr);
        }
    }
    // The setters reach the stage's declared names only.
    TestLogCapture log;
    const GpuTexture tex = {1, 1};
    // A name matches as declared or with one _tex or _cube ending taken off. Only one goes:
    // noise_tex_tex becomes noise_tex, which the stage doesn't declare.
    for (const char* name : {"noise", "noise_tex", "noise_cube"}) {
        GrassKind* k = grass_get_kind(g, field, 0);
        // Cleared each time, so that a handle stored under the previous name can't pass for this
        // one.
        k->stage.textures[0] = GpuTexture{};
        grass_kind_set_blade_texture(g, field, 0, name, tex);
        EXPECT_EQ(k->stage.textures[0].generation, 1u) << name;
    }
    grass_kind_set_blade_texture(g, field, 0, "noise_tex_tex", tex);
    EXPECT_EQ(log.count(LOG_ERROR, "grass_kind_set_blade_texture: the kind's stage declares no texture noise_tex_tex"), 1);
    const f32 sway[4] = {1, 2, 3, 4};
    // The block is 16 bytes, so 12 is an error. The next call is one too, as _GrassBladeParams
    // belongs to the system; together they make the two errors counted below.
    grass_kind_set_blade_uniforms(g, field, 0, "Sway", sway, 12);
    EXPECT_EQ(grass_get_kind(g, field, 0)->stage.uniforms_set, 0u) << "a wrong size changes nothing";
    grass_kind_set_blade_uniforms(g, field, 0, "_GrassBladeParams", sway, 16);
    EXPECT_EQ(log.count(LOG_ERROR, "grass_kind_set_blade_uniforms: the kind's stage declares no settable block"), 2);
    grass_kind_set_blade_uniforms(g, field, 0, "Sway", sway, 16);
    // One bit per block: Sway is block 1, so the mask is 1 << 1 = 2.
    EXPECT_EQ(grass_get_kind(g, field, 0)->stage.uniforms_set, 2u);
    EXPECT_EQ(memcmp(grass_get_kind(g, field, 0)->stage.uniforms[1], sway, 16), 0);
}

TEST_F(GrassGpu, KindsTakeTheirDefaultsAndTheTableHoldsItsCapacity) {
    make();
    GrassFieldDesc fd = {};
    const u32 field = grass_field_create(g, &fd);
    GrassBillboardKindDesc bb = {};
    bb.kind.albedo_texture_path = "far.png";
    bb.kind.instances_per_tile_max = 10;
    bb.kind.instances_per_tile_min = 30;
    const GrassKind* k = grass_get_kind(g, field, grass_kind_add_billboard(g, field, nullptr, &bb));
    EXPECT_EQ(k->bounds_min.x, -0.4f);
    EXPECT_EQ(k->bounds_extent.x, 0.8f) << "no width and no model: 0.8 wide";
    EXPECT_EQ(k->bounds_extent.y, 1.5f) << "and 1.5 high";
    // Two crossed quads of 6 indices each.
    EXPECT_EQ(k->index_count, 12u);
    EXPECT_EQ(k->desc.instances_per_tile_min, 10u) << "lowered to the maximum";
    EXPECT_EQ(k->desc.alpha_cutoff, 0.5f);
    EXPECT_EQ(k->desc.scale_max, 1.2f);
    EXPECT_EQ(k->desc.root_color.y, 1.0f);
    // Room for the worst case: the kind's maximum per tile on each of the default ring's 30 × 30
    // tiles.
    EXPECT_EQ(k->instance_capacity, 10u * 900u);
    // The distance from the foot to the farthest top corner. Both quads are 0.8 wide, so x and z
    // each reach 0.4: sqrt(0.16 + 0.16 + 2.25) = 1.60.
    EXPECT_NEAR(k->bound_radius, sqrtf(0.4f * 0.4f * 2 + 1.5f * 1.5f), 1e-5f);
    GrassBladeKindDesc bd = {};
    // Starts at 1 because the billboard already holds place 0.
    for (u32 i = 1; i < 8; ++i) grass_kind_add_blades(g, field, &bd);
    EXPECT_EQ(grass_field_kind_count(g, field), 8u) << "mesh_kind_capacity 0 holds 8 kinds";
    EXPECT_EQ(grass_get_kind(g, field, 1)->instance_capacity, 256u * 900u);
    EXPECT_EQ(grass_field_is_ready(g, field), 0u) << "no materials before an update with a renderer";
    // A full table stops the program instead of growing, so kind pointers such as k stay valid
    // while further kinds are added. The brackets are escaped because the message is matched as a
    // regular expression.
    EXPECT_DEATH(grass_kind_add_blades(g, field, &bd), "mesh_kind_capacity too small \\(would realloc mesh_kinds\\)");
}

TEST_F(GrassGpu, AMeshKindTakesTheCookedSubmesh) {
    make();
    GrassFieldDesc fd = {};
    fd.mesh_kind_capacity = 2;
    const u32 field = grass_field_create(g, &fd);
    TestMeshPrim box = make_box_prim();
    const TestSubmeshBlob blob = box.cook();
    GrassMeshKindDesc md = {};
    md.submesh = blob.get();
    md.kind.albedo_texture_path = "rock.png";
    md.kind.cull_margin = -1.0f;
    const GrassKind* k = grass_get_kind(g, field, grass_kind_add_mesh(g, field, nullptr, &md));
    // Six faces of two triangles. The box runs from -1 to 1 on each axis, so its corners lie
    // sqrt(3) from the origin.
    EXPECT_EQ(k->index_count, 36u);
    EXPECT_EQ(k->bounds_min.x, -1.0f);
    EXPECT_EQ(k->bounds_extent.y, 2.0f);
    EXPECT_NEAR(k->bound_radius, sqrtf(3.0f), 1e-5f);
    EXPECT_EQ(k->cull_margin, 0.0f) << "a negative margin is none";
    EXPECT_NE(k->vertex_buffer.id, 0u);
    md.kind.albedo_texture_path = "";
    EXPECT_DEATH(grass_kind_add_mesh(g, field, nullptr, &md), "grass kind needs an albedo_texture_path or a material");
    md.submesh = nullptr;
    EXPECT_DEATH(grass_kind_add_mesh(g, field, nullptr, &md), "submesh required");
}

TEST_F(GrassGpu, QualityLevelsSetTheStoredScales) {
    start(desc());
    make();
    ASSERT_NE(grass_system_attach(g, r), 0u);
    struct Case {
        u32 level;
        f32 density, distance;
    } cases[] = {{0, 0.35f, 0.5f}, {1, 0.6f, 0.75f}, {3, 1.25f, 1.25f}, {2, 1.0f, 1.0f}};
    // The scales are absolute, not applied on top of the last ones: level 1 after level 0 gives a
    // density of 0.6 and not 0.35 × 0.6.
    for (const Case& c : cases) {
        renderer_set_quality(r, c.level);
        frame(RendererFrameDesc{});
        f32 density = 0, distance = 0;
        grass_system_quality_scales(g, &density, &distance);
        EXPECT_EQ(density, c.density) << c.level;
        EXPECT_EQ(distance, c.distance) << c.level;
    }
    // The low 16 bits of a feature handle are its slot number plus one, which leaves 0 free to
    // mean no feature. The callback is called directly so that level 4 reaches the grass's own
    // range check.
    const RendererFeatureSlot& slot = r->features.slots[(g->feature & 0xFFFFu) - 1];
    ASSERT_STREQ(slot.name, "grass");
    EXPECT_DEATH(slot.set_quality(r, 4, g), "grass quality: level out of range");
}

// One ring of 2 m tiles of 2 x 2 one-metre cells, 8 blades a tile (2 a cell), over a 4 x 4
// heightmap, in the second field (its records start after the first field's): every blade read
// back stands where the hash of its tile, cell and number puts it; a second kind thinned by a
// density map of 0.5 keeps the blades whose density draw falls below it.
TEST_F(GrassGpu, ScatteredBladesStandWhereTheHashPutsThem) {
    start(desc());
    LitScene().light(r);
    make();
    ASSERT_NE(grass_system_attach(g, r), 0u);
    const u16 h[16] = {0, 8000, 16000, 24000, 4000, 12000, 20000, 28000,
                       8000, 16000, 24000, 32000, 12000, 20000, 28000, 65535};
    height = gpu_make_texture_r16(4, 4, h);
    const u32 half = 0x00008000u;  // green 128 / 255
    const GpuTexture density = gpu_make_texture_rgba8(1, 1, &half, 0);
    GrassFieldDesc first = {};
    // Equal maximum and minimum counts switch the falloff off, so each visible tile has exactly 8
    // blades and the expected counts can be worked out. The ring is 4 × 4 tiles.
    first.rings[0] = GrassRingDesc{2, 0, 4, 8, 8, 1};
    // Takes the front of the shared records. A scatter that read from record 0 instead of the
    // field's first record would then be caught.
    const u32 other = grass_field_create(g, &first);
    GrassFieldDesc fd = first;
    fd.heightmap = gpu_texture_id(height);
    fd.bounds_min = vec3{-4, 1, -4};
    fd.bounds_max = vec3{4, 3, 4};
    fd.height_scale = 2.0f;
    const u32 field = grass_field_create(g, &fd);
    GrassBladeKindDesc bd = {};
    GrassBladeKindDesc thinned = {};
    thinned.density_map = gpu_texture_id(density);
    thinned.density_channel = 1;
    // The map covers far more than the ring, so each tile reads its single texel.
    thinned.density_min = vec3{-50, 0, -50};
    thinned.density_max = vec3{50, 0, 50};
    // The first pointer is taken before the second kind is added and stays good because the kind
    // table doesn't move.
    GrassKind* kinds[2] = {grass_get_kind(g, field, grass_kind_add_blades(g, field, &bd)),
                           grass_get_kind(g, field, grass_kind_add_blades(g, field, &thinned))};
    const Camera cam = camera(vec3{0, 6, 6}, vec3{0, 0, 0});
    RendererFrameDesc f = {};
    f.camera = &cam;
    // Each kind gets one span in the copy: its instances at 24 bytes, then 20 bytes of draw
    // arguments. With 8 blades on 16 tiles that is 128 × 24 + 20 = 3092 bytes. Both kinds share
    // the ring's capacity, so one span fits both.
    const u32 span = kinds[0]->instance_capacity * 24u + 20u;
    GpuBuffer copy = render_storage_buffer(2 * span, 4, nullptr, 1, "test: blades");
    std::vector<u8> bytes(2 * span);
    // The arguments are five words of an indexed indirect draw; word 1 is the instance count, here
    // the number of blades the scatter wrote.
    auto count = [&](u32 i) {
        u32 args[5];
        memcpy(args, bytes.data() + i * span + span - 20u, 20);
        return args[1];
    };
    // Frames until the scatter has run (its pipelines compile in the background first).
    const auto until = test_gpu_ready_deadline();
    b32 read = 0;
    while (!read && std::chrono::steady_clock::now() < until) {
        // The order inside the loop is fixed: the update selects the tiles, renderer_update
        // records the scatter, and only then can the copies pick up its results within the same
        // frame.
        grass_system_update(g, r, &cam);
        gpu_begin_frame();
        renderer_update(r, &f);
        for (u32 i = 0; i < 2; ++i) {
            gpu_copy_buffer_region(copy, i * span, kinds[i]->instances, 0, span - 20u);
            gpu_copy_buffer_region(copy, i * span + span - 20u, kinds[i]->draw_args, 0, 20u);
        }
        gpu_queue_buffer_read(copy);
        gpu_end_frame();
        gpu_wait_idle();
        // A read that succeeds isn't enough: until the pipelines are ready the counts are zero, so
        // the loop goes on until both kinds have blades.
        read = gpu_get_buffer_read(copy, 0, bytes.data(), (u32)bytes.size()) && count(0) && count(1);
    }
    ASSERT_TRUE(read) << "the scatter ran";
    const GrassField* fl = grass_get_field(g, field);
    ASSERT_GT(fl->visible_count, 0u);
    EXPECT_GT(fl->first_record, 0u);
    EXPECT_EQ(fl->first_record, grass_get_field(g, other)->visible_count) << "the field's own range";
    EXPECT_EQ(count(0), fl->visible_count * 8u) << "no density map: every blade of every visible tile";
    // The CPU placement of every blade, with the heightmap read bilinearly inside its edge texels.
    auto ground = [&](f32 x, f32 z) {
        // Maps -4..4 to 0..1 and clamps to the centres of the edge texels, 0.5 / 4 = 0.125 from
        // each side. x = 0 gives 0.5 × 4 - 0.5 = 1.5, halfway between texels 1 and 2.
        f32 u = fminf(fmaxf((x + 4.0f) / 8.0f, 0.125f), 0.875f) * 4.0f - 0.5f;
        f32 v = fminf(fmaxf((z + 4.0f) / 8.0f, 0.125f), 0.875f) * 4.0f - 0.5f;
        // Stopping at 2 keeps u0 + 1 inside the map: at the far edge u = 3, so u0 = 2 with weight
        // 1 on texel 3.
        const i32 u0 = std::min((i32)u, 2), v0 = std::min((i32)v, 2);
        const f32 fu = u - u0, fv = v - v0;
        auto at = [&](i32 i, i32 j) { return h[i + j * 4] / 65535.0f; };
        return (at(u0, v0) * (1 - fu) + at(u0 + 1, v0) * fu) * (1 - fv) + (at(u0, v0 + 1) * (1 - fu) + at(u0 + 1, v0 + 1) * fu) * fv;
    };
    std::vector<std::array<f32, 3>> want[2], got[2];
    for (u32 t = 0; t < fl->visible_count; ++t) {
        const GrassTileRecord& rec = g->records[fl->first_record + t];
        // Whole tile numbers feed the hash, so the origin is rounded and not cut off; a tiny error
        // below -2 or 1 would otherwise name another tile.
        const i32 tx = (i32)lroundf(rec.origin[0] / 2.0f), tz = (i32)lroundf(rec.origin[1] / 2.0f);
        for (u32 slot = 0; slot < rec.blades; ++slot) {
            // Two blades a cell, cells numbered row by row: slot 5 is blade 1 of cell 2, which is
            // column 0 of row 1 in the 2 × 2 cells.
            const u32 cell = slot / 2, item = slot % 2, s = seed(tx, tz, cell, item);
            const f32 x = rec.origin[0] + ((f32)(cell % 2) + rnd(s, 0)), z = rec.origin[1] + ((f32)(cell / 2) + rnd(s, 1));
            want[0].push_back({x, 1.0f + 2.0f * ground(x, z), z});
            // The kind plays no part in the seed, so the thinned kind draws the same positions and
            // its blades are a subset of the first kind's. The limit is 128 / 255 = 0.502.
            if (rnd(s, 2) < 128.0f / 255.0f) want[1].push_back(want[0].back());
        }
    }
    for (u32 k = 0; k < 2; ++k) {
        for (u32 i = 0; i < count(k); ++i) {
            BladeInstance b;
            memcpy(&b, bytes.data() + k * span + i * 24u, 24);
            got[k].push_back({b.x, b.y, b.z});
        }
        // Scatter invocations run in parallel and append in no fixed order, so both lists are
        // sorted before they are compared pair by pair.
        std::sort(want[k].begin(), want[k].end());
        std::sort(got[k].begin(), got[k].end());
        ASSERT_EQ(got[k].size(), want[k].size()) << "kind " << k;
        for (size_t i = 0; i < want[k].size(); ++i) {
            EXPECT_NEAR(got[k][i][0], want[k][i][0], 1e-4f) << i;
            EXPECT_NEAR(got[k][i][2], want[k][i][2], 1e-4f) << i;
            // The height is looser than x and z because it goes through the texture filter, whose
            // weights have limited precision on a GPU.
            EXPECT_NEAR(got[k][i][1], want[k][i][1], 0.02f) << i;
        }
    }
    EXPECT_LT(count(1), count(0));
    gpu_destroy_buffer(copy);
    gpu_destroy_texture(density);
}

TEST_F(GrassGpu, TheBladeMaterialIsMadeOnce) {
    start(desc());
    make();
    ASSERT_NE(grass_system_attach(g, r), 0u);
    GrassFieldDesc fd = {};
    const u32 field = grass_field_create(g, &fd);
    GrassBladeKindDesc bd = {};
    bd.wind_dir = vec3{0, 0, 1};  // one non-zero component is kept
    const u32 kind = grass_kind_add_blades(g, field, &bd);
    const Camera cam = camera(vec3{0, 2, 0}, vec3{0, 0, -5});
    const u32 before = r->materials.refs.count;
    grass_system_update(g, r, &cam);
    const GrassKind* k = grass_get_kind(g, field, kind);
    const u64 material = k->material;
    ASSERT_NE(material, 0u);
    // The first update made the material. The further updates and the two direct calls must find
    // it and do nothing: a second one would raise the reference count by more than 1, and a
    // repeated bind would raise ext_buf_count.
    for (u32 i = 0; i < 3; ++i) grass_system_update(g, r, &cam);
    grass_field_ensure_blade_material(g, field, r);
    grass_field_ensure_blade_material(g, field, r);
    EXPECT_EQ(k->material, material);
    EXPECT_EQ(grass_blade_material_desc()->material_data_size, 12u);
    EXPECT_EQ(r->materials.refs.count, before + 1);
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ext_buf_count, 1u) << "the instance buffer is bound once";
    EXPECT_EQ(k->blade.wind_dir.z, 1.0f);
    EXPECT_EQ(k->blade.blade_height_min, 0.4f);
    EXPECT_EQ(k->blade.translucency, 0.35f);
}

// A geometry kind with the test stage: the stage waits for its Sway block with one warning, then
// turns every candidate the scatter wrote into a lifted payload record and counts them for the draw.
TEST_F(GrassGpu, TheBladeStageRunsOnceItsBlockIsSet) {
    start(desc());
    LitScene().light(r);
    make();
    ASSERT_NE(grass_system_attach(g, r), 0u);
    GrassFieldDesc fd = {};
    fd.rings[0] = GrassRingDesc{2, 0, 6, 16, 16, 1};
    const u32 field = grass_field_create(g, &fd);
    // The shared description gives the names; shader code, slots and strides are set here to match
    // the compiled test shader. Without its texture, Sway is the only binding left for the test to
    // fill.
    GpuComputePipelineDesc sd = stage_desc(12);
    sd.cs_code = grass_stage_test_shaders_grass_test_stage_cs;
    sd.texture_binding_count = 0;
    // Members are stage, slot, read-only flag, stride and name hash. A candidate is 16 bytes with
    // its position in the first 12; a payload record is 12, the lifted position alone.
    sd.srv_buffers[0] = GpuStructuredBufferDesc{GPU_STAGE_COMPUTE, 0, 1, 16, fnv1a32_cstr("_GrassCandidates")};
    sd.srv_buffers[1] = GpuStructuredBufferDesc{GPU_STAGE_COMPUTE, 1, 1, 4, fnv1a32_cstr("_GrassCandidateArgs")};
    sd.uav_buffers[0] = GpuStructuredBufferDesc{GPU_STAGE_COMPUTE, 2, 0, 12, fnv1a32_cstr("_GrassPayload")};
    sd.uav_buffers[1] = GpuStructuredBufferDesc{GPU_STAGE_COMPUTE, 3, 0, 4, fnv1a32_cstr("_GrassDrawArgs")};
    sd.workgroup_size[0] = 32;
    const vec3 p[3] = {{-0.2f, 0, 0}, {0.2f, 0, 0}, {0, 0.5f, 0}};
    const vec2 uv[3] = {{0, 1}, {1, 1}, {0.5f, 0}};
    const u16 idx[3] = {0, 1, 2};
    GrassGeometryKindDesc gd = {};
    gd.positions = p, gd.uvs = uv, gd.vertex_count = 3, gd.indices = idx, gd.index_count = 3;
    gd.bounds_min = vec3{-0.2f, 0, 0};
    gd.bounds_extent = vec3{0.4f, 0.5f, 0};
    gd.kind.albedo_texture_path = "grass.png";
    gd.kind.instances_per_tile_max = 8;
    gd.kind.blade_stage = &sd;
    const u32 kind = grass_kind_add_geometry(g, field, nullptr, &gd);
    GrassKind* k = grass_get_kind(g, field, kind);
    const u32 white = 0xFF40A040u;
    k->albedo.albedo = gpu_make_texture_rgba8(1, 1, &white, 1);  // as the albedo asset's ready callback does
    // The built-in grass_terrain material declares no payload: the caller's material reads it.
    MaterialDesc md = *grass_terrain_material_desc();
    bp_read_buffer(&md.pipeline, GPU_STAGE_VERTEX_FRAGMENT, 4, 1, 12, fnv1a32_cstr("_GrassPayload"));
    k->material = renderer_create_material(r, &md);
    ASSERT_NE(k->material, 0u);
    const Camera cam = camera(vec3{0, 4, 8}, vec3{0, 0, 0});
    RendererFrameDesc f = {};
    f.camera = &cam;
    TestLogCapture log;
    const u32 payload_bytes = k->instance_capacity * 12u;
    // Layout of the copy: payload at 12 bytes an instance, candidates at 16, then 20 bytes of the
    // scatter's draw arguments and 20 of the stage's. The offsets in run() and args() follow this
    // order.
    GpuBuffer copy = render_storage_buffer(payload_bytes + k->instance_capacity * 16u + 40u, 4, nullptr, 1, "test: stage");
    std::vector<u8> bytes(gpu_get_buffer_size(copy));
    auto run = [&](u32 frames) {
        for (u32 i = 0; i < frames; ++i) {
            grass_system_update(g, r, &cam);
            gpu_begin_frame();
            renderer_update(r, &f);
            // The payload buffer isn't there from the start, so the copy waits for a non-zero id
            // and takes only its own capacity, which may be less than the instance capacity.
            if (k->stage.payload.id) gpu_copy_buffer_region(copy, 0, k->stage.payload, 0, k->stage.payload_capacity * 12u);
            gpu_copy_buffer_region(copy, payload_bytes, k->instances, 0, k->instance_capacity * 16u);
            gpu_copy_buffer_region(copy, payload_bytes + k->instance_capacity * 16u, k->draw_args, 0, 20u);
            gpu_copy_buffer_region(copy, payload_bytes + k->instance_capacity * 16u + 20u, k->stage.draw_args, 0, 20u);
            gpu_queue_buffer_read(copy);
            gpu_end_frame();
            gpu_wait_idle();
            gpu_get_buffer_read(copy, 0, bytes.data(), (u32)bytes.size());
        }
    };
    // 0 picks the scatter's draw arguments, 1 the stage's; the result is the instance count in
    // word 1.
    auto args = [&](u32 which) {
        u32 a[5];
        memcpy(a, bytes.data() + payload_bytes + k->instance_capacity * 16u + 20u * which, 20);
        return a[1];
    };
    // The pipeline compiles in the background; the extra frames after the loop are drawn with it
    // ready, so a zero count from the stage then comes from the missing block and not from a late
    // pipeline.
    for (u32 i = 0; i < 400 && gpu_compute_pipeline_status(k->stage.pipeline) != GPU_PIPELINE_READY; ++i) run(1);
    run(3);
    ASSERT_EQ(gpu_compute_pipeline_status(k->stage.pipeline), GPU_PIPELINE_READY);
    EXPECT_GT(k->candidates, 0u);
    // A quarter more than the candidates, up to the instance capacity: 100 candidates give room
    // for 125 records.
    EXPECT_EQ(k->stage.payload_capacity, std::min(k->candidates + k->candidates / 4, k->instance_capacity));
    EXPECT_GT(args(0), 0u) << "the scatter wrote instances";
    EXPECT_EQ(args(1), 0u) << "no stage without its Sway block";
    // The stage knows its bindings by hash alone, so the message carries the number and not the
    // name.
    const std::string warn = "grass blade stage test_stage: binding " + std::to_string(fnv1a32_cstr("Sway")) +
                             " (fnv1a) has no source; the kind draws nothing until it is set";
    EXPECT_EQ(log.count(LOG_WARN, warn.c_str()), 1) << "one warning however many frames";
    // The second component is the lift: the test shader adds 10 to each candidate's y.
    const f32 lift[4] = {0, 10, 0, 0};
    grass_kind_set_blade_uniforms(g, field, kind, "Sway", lift, sizeof lift);
    run(2);
    const u32 n = args(0);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(args(1), n) << "every candidate became a record";
    std::vector<std::array<f32, 3>> want, got;
    for (u32 i = 0; i < n; ++i) {
        f32 c[3], q[3];
        memcpy(c, bytes.data() + payload_bytes + i * 16u, 12);
        memcpy(q, bytes.data() + i * 12u, 12);
        want.push_back({c[0], c[1] + 10.0f, c[2]});
        got.push_back({q[0], q[1], q[2]});
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    // No tolerance is needed: the stage makes one float addition and the CPU repeats it on the
    // same candidate. Sorting comes first because the order of the records isn't fixed.
    EXPECT_EQ(got, want);
    EXPECT_EQ(log.count(LOG_WARN, "grass blade stage"), 1) << "no further message once it runs";
    gpu_destroy_buffer(copy);
}

// A field of blades on a gentle slope, lit by one sun, through renderer_update into the output.
// Fields (their tiles, kinds and instance buffers) destroyed right after the update that made
// them, one frame later with that frame in flight, and inside the frame that drew them: their
// buffers go only once no queued copy or frame reads them, and the field that stays still draws.
TEST_F(GrassGpu, FieldsDestroyedWhileTheirFramesRunGoQuietly) {
    start(desc());
    LitScene().light(r);
    make(0.5f);
    ASSERT_NE(grass_system_attach(g, r), 0u);
    GrassFieldDesc fd = {};
    fd.rings[0] = GrassRingDesc{2, 0, 14, 2048, 512, 1.5f};
    fd.bounds_min = vec3{-16, 0, -16};
    fd.bounds_max = vec3{16, 1, 16};
    GrassBladeKindDesc bd = {};
    bd.wind_strength = 0.0001f;
    // Each call makes a field with a blade kind of its own, so destroying one takes a full set of
    // tiles, kind and instance buffer with it.
    auto field = [&] {
        const u32 f = grass_field_create(g, &fd);
        grass_kind_add_blades(g, f, &bd);
        return f;
    };
    const u32 kept = field();
    const Camera cam = camera(vec3{0, 1.7f, 3}, vec3{0, 0.4f, -6});
    RendererFrameDesc f = {};
    f.camera = &cam;
    f.clear_color[0] = 0.55f, f.clear_color[1] = 0.7f, f.clear_color[2] = 0.9f;
    f.clear_alpha = 1.0f;
    // Waits until scatter and blade pipelines are ready. Before that the short-lived fields would
    // be neither scattered nor drawn, and destroying them would prove little.
    for (u32 i = 0; i < 400; ++i) {
        grass_system_update(g, r, &cam);
        frame_read(f);
        const GrassKind* k = grass_get_kind(g, kept, 0);
        if (k->material && renderer_material_pipeline_state(r, k->material).status == GPU_PIPELINE_READY &&
            gpu_compute_pipeline_status(g->blade_scatter) == GPU_PIPELINE_READY && i > 3)
            break;
    }
    u32 gone = field();
    grass_system_update(g, r, &cam);
    grass_field_destroy(g, gone);  // between frames, never drawn
    gone = field();
    grass_system_update(g, r, &cam);
    // Submitted without reading it back or waiting for it, so the destroy that follows meets a
    // frame that the GPU may still be working on.
    frame(f);
    grass_field_destroy(g, gone);  // its frame in flight
    gone = field();
    grass_system_update(g, r, &cam);
    gpu_begin_frame();
    renderer_update(r, &f);
    grass_field_destroy(g, gone);  // inside the frame that drew it
    gpu_end_frame();
    std::vector<u8> px;
    // Several more frames give releases that were put off time to happen while the kept field goes
    // on drawing.
    for (u32 i = 0; i < 4; ++i) {
        grass_system_update(g, r, &cam);
        px = frame_read(f);
    }
    u32 green = 0;
    for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i)
        if (px[i * 4 + 1] > px[i * 4 + 2] + 10) ++green;
    EXPECT_GT(green, kOutputWidth * kOutputHeight / 4) << "the field that stays still draws";
}

// The two picture scenes: a field of blades on a gentle slope lit by one sun, and billboards of a
// yellow, round-cut texture scattered over flat ground (the built-in grass_terrain material).
enum GrassPicture : u32 { GRASS_PICTURE_BLADES, GRASS_PICTURE_BILLBOARDS };

// picture() leaves field, kind and cam set, and grass_frame() and frame_desc() draw from them. A
// test that wants another renderer mode calls restart() and then picture() again, which builds the
// grass anew.
class GrassPictureGpu : public GrassGpu {
protected:
    // The scene on the started renderer, drawn until the kind's material and its scatter are ready.
    std::vector<u8> picture(GrassPicture which) {
        LitScene().light(r);
        make(which == GRASS_PICTURE_BLADES ? 0.5f : 1.0f);
        // An ASSERT can't stand here, as it returns without a value and this function returns the
        // pixels.
        EXPECT_NE(grass_system_attach(g, r), 0u);
        GrassFieldDesc fd = {};
        if (which == GRASS_PICTURE_BLADES) {
            // Both texels of a row are equal, so the ground slopes along z only, rising to 30000 /
            // 65535 × 1 m = 0.46 m.
            const u16 h[4] = {0, 0, 30000, 30000};
            // Made once and kept over restart(), so each mode draws on the same ground; TearDown
            // releases it.
            if (!height.generation) height = gpu_make_texture_r16(2, 2, h);
            fd.rings[0] = GrassRingDesc{2, 0, 14, 2048, 512, 1.5f};
            fd.heightmap = gpu_texture_id(height);
            fd.bounds_min = vec3{-16, 0, -16};
            fd.bounds_max = vec3{16, 1, 16};
            fd.height_scale = 1.0f;
            field = grass_field_create(g, &fd);
            GrassBladeKindDesc bd = {};
            bd.wind_strength = 0.0001f;  // still blades: the picture does not depend on the time
            bd.blade_width_min = 0.04f, bd.blade_width_max = 0.08f;
            kind = grass_kind_add_blades(g, field, &bd);
            cam = camera(vec3{0, 1.7f, 3}, vec3{0, 0.4f, -6});
        } else {
            fd.rings[0] = GrassRingDesc{2, 0, 10, 4, 4, 1};
            field = grass_field_create(g, &fd);
            GrassBillboardKindDesc bb = {};
            bb.width = 0.5f;
            bb.height = 0.7f;
            bb.kind.albedo_texture_path = "flower.png";
            bb.kind.instances_per_tile_max = 3;
            bb.kind.instances_per_tile_min = 1;
            // Shorter than the ring's 10 m, so the kind's own limit ends the flowers before the
            // ring does.
            bb.kind.max_view_distance = 9.0f;
            bb.kind.root_color = vec3{0.7f, 0.7f, 0.7f};  // darker at the foot
            kind = grass_kind_add_billboard(g, field, nullptr, &bb);
            // A disc on a stem: opaque inside, cut away outside.
            u32 texels[16 * 16];
            for (u32 y = 0; y < 16; ++y)
                for (u32 x = 0; x < 16; ++x) {
                    // The disc has a radius of sqrt(20) = 4.5 texels around (7.5, 5); the stem is
                    // the two middle columns below it. Texels hold red in the low byte, so
                    // 0xFF20D0F0 is yellow.
                    const f32 dx = (f32)x - 7.5f, dy = (f32)y - 5.0f;
                    const b32 disc = dx * dx + dy * dy < 20.0f, stem = y > 5 && (x == 7 || x == 8);
                    texels[x + y * 16] = disc ? 0xFF20D0F0u : stem ? 0xFF30A030u : 0x00000000u;
                }
            // As the albedo asset's ready callback does (the kind releases it).
            grass_get_kind(g, field, kind)->albedo.albedo = gpu_make_texture_rgba8(16, 16, texels, 1);
            cam = camera(vec3{0, 1.8f, 4}, vec3{0, 0, -4});
        }
        std::vector<u8> px;
        for (u32 i = 0; i < 400; ++i) {
            px = grass_frame();
            const GrassKind* k = grass_get_kind(g, field, kind);
            // Blades and the kinds with geometry are placed by two different scatter pipelines, so
            // the wait has to watch the one this picture uses.
            const GpuComputePipeline scatter = which == GRASS_PICTURE_BLADES ? g->blade_scatter : g->mesh_scatter;
            if (k->material && renderer_material_pipeline_state(r, k->material).status == GPU_PIPELINE_READY &&
                gpu_compute_pipeline_status(scatter) == GPU_PIPELINE_READY && i > 3)
                break;
        }
        return px;
    }
    RendererFrameDesc frame_desc() {
        RendererFrameDesc f = {};
        // Points at the member and not at a copy, so the description stays good for as long as the
        // fixture and follows a new cam.
        f.camera = &cam;
        f.clear_color[0] = 0.55f, f.clear_color[1] = 0.7f, f.clear_color[2] = 0.9f;
        f.clear_alpha = 1.0f;
        return f;
    }
    std::vector<u8> grass_frame() {
        // The update picks the tiles that the frame then draws, so it has to come first.
        grass_system_update(g, r, &cam);
        return frame_read(frame_desc());
    }
    // The renderer and the grass gone, for a start in another mode.
    void restart(const RendererInitDesc& d) {
        // Detaching needs the renderer, so the grass goes before it. g is cleared so that a
        // failing start can't make TearDown destroy the system a second time.
        grass_system_detach(g, r);
        grass_system_destroy(g);
        g = nullptr;
        renderer_destroy(r);
        start(d);
    }
    // Pixels of the picture that show grass: green over the sky's blue (blades), yellow (flowers).
    static b32 grass_pixel(GrassPicture which, const u8* p) {
        // The sky's blue exceeds its red and green, so it fails both tests. The green stems fail
        // the flower test because their red and blue are equal; only the yellow discs count.
        return which == GRASS_PICTURE_BLADES ? p[1] > p[2] + 10 : p[0] > p[2] + 60 && p[1] > p[2] + 40;
    }
    Camera cam;
    u32 field = 0, kind = 0;
};

// The parameter is the sample count. Each count has a reference image of its own, since
// multisampling changes the edges.
class GrassFrameGpu : public GrassPictureGpu, public testing::WithParamInterface<u32> {};

TEST_P(GrassFrameGpu, AFieldMatchesItsReference) {
    RendererInitDesc rd = desc();
    rd.sample_count = GetParam();
    start(rd);
    const std::vector<u8> px = picture(GRASS_PICTURE_BLADES);
    u32 green = 0;
    for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) green += grass_pixel(GRASS_PICTURE_BLADES, &px[i * 4]);
    EXPECT_GT(green, kOutputWidth * kOutputHeight / 4) << "grass covers the lower part of the picture";
    rendering_expect_reference(px, kOutputWidth, kOutputHeight, GetParam() > 1 ? "grass_field_4x" : "grass_field_1x");
}

TEST_P(GrassFrameGpu, BillboardsMatchTheirReference) {
    RendererInitDesc rd = desc();
    rd.sample_count = GetParam();
    start(rd);
    const std::vector<u8> px = picture(GRASS_PICTURE_BILLBOARDS);
    const GrassKind* k = grass_get_kind(g, field, kind);
    // The test gave only the texture, so this shows that the system made the material by itself.
    EXPECT_TRUE(k->material_made);
    EXPECT_GT(k->visible_tiles, 0u);
    u32 yellow = 0;
    for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) yellow += grass_pixel(GRASS_PICTURE_BILLBOARDS, &px[i * 4]);
    EXPECT_GT(yellow, 100u) << "flowers show";
    // Without the alpha cut whole quads would be coloured, not just the discs.
    EXPECT_LT(yellow, kOutputWidth * kOutputHeight / 3) << "and the cut-away parts do not";
    rendering_expect_reference(px, kOutputWidth, kOutputHeight, GetParam() > 1 ? "grass_billboards_4x" : "grass_billboards_1x");
}

INSTANTIATE_TEST_SUITE_P(Samples, GrassFrameGpu, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return "Msaa" + std::to_string(i.param); });

// Grass in the renderer's G-buffer mode (its temporal pass taken out, so that the frame is the
// plain one) and in its temporal-upscaler mode at half the render size, through the pipeline
// variants made for those modes. The G-buffer picture is the plain one within 2/255 per channel;
// its normal target holds each grass pixel's normal (the ground's up normal for the billboards,
// one leaning up for the blades) and its velocity target nothing for the still camera. The
// upscaled picture settles on the plain one within a mean of 8/255 per channel (the blades are
// a pixel or two wide at the half size) and matches its reference, and the
// upscaler's depth target holds each grass pixel's distance from the camera: the point that far
// along the pixel's ray lies in the grass's height band.
class GrassModesGpu : public GrassPictureGpu, public testing::WithParamInterface<GrassPicture> {
protected:
    // One frame, then the bytes of target `index` of the renderer's scene targets.
    std::vector<u8> frame_target(u32 index, u32 texel_bytes) {
        // Index 1 is velocity, 2 the normal and 3 the linear depth. The read is queued after
        // renderer_update and before the frame ends, so it sees this frame's content. The target
        // is as large as the render size, which is half the output in the upscaler mode.
        grass_system_update(g, r, &cam);
        const GpuTexture t = gpu_get_render_target_color_texture(r->hdr_target, index);
        gpu_begin_frame();
        const RendererFrameDesc f = frame_desc();
        renderer_update(r, &f);
        gpu_queue_texture_read(t, 0, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> out((size_t)r->view.render_width * r->view.render_height * texel_bytes);
        EXPECT_TRUE(gpu_get_texture_read(t, 0, out.data(), (u32)out.size()));
        return out;
    }
    // One bit per fragment output: 0x7 is outputs 0 to 2, and 0x2b is 0, 1, 3 and 5. Without a
    // material all bits are set, which equals none of the masks expected.
    u32 output_mask() {
        const RendererMaterial* m = renderer_material_shared(&r->materials, grass_get_kind(g, field, kind)->material);
        return m ? renderer_pipeline_row(&r->pipelines, m->pipeline_index)->desc->fs_output_mask : ~0u;
    }
    // Averages over red, green and blue and leaves alpha out: a single pixel that is off by 3 in
    // one channel gives 1. Both pictures must have the same size.
    static f64 mean_difference(const std::vector<u8>& a, const std::vector<u8>& b) {
        u64 sum = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            for (u32 c = 0; c < 3; ++c) sum += (u64)abs((int)a[i + c] - (int)b[i + c]);
        return (f64)sum / (f64)(a.size() / 4 * 3);
    }
};

TEST_P(GrassModesGpu, GbufferAndUpscalerVariantsDrawThePlainPicture) {
    const GrassPicture which = GetParam();
    start(desc());
    const std::vector<u8> plain = picture(which);
    EXPECT_EQ(output_mask(), 1u) << "the built-in pipeline draws the plain mode";

    RendererInitDesc gd = desc();
    gd.gbuffer_enabled = 1;
    restart(gd);
    // Has to happen before picture() draws, or the temporal pass would blend the frames and the
    // comparison with the plain picture would fail.
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_taa"));
    const std::vector<u8> gbuffer = picture(which);
    EXPECT_EQ(output_mask(), 0x7u) << "colour, velocity and normal";
    u32 worst = 0;
    for (size_t i = 0; i < plain.size(); i += 4)
        for (u32 c = 0; c < 3; ++c) worst = std::max(worst, (u32)abs((int)plain[i + c] - (int)gbuffer[i + c]));
    EXPECT_LE(worst, 2u) << "the G-buffer picture is the plain one";
    const std::vector<u8> normal = frame_target(2, 4);
    const std::vector<u8> velocity = frame_target(1, 4);
    u32 grass = 0, upright = 0, still = 0;
    for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) {
        // The render size equals the output size in this mode, so a pixel of the picture and a
        // texel of the targets share one index.
        if (!grass_pixel(which, &gbuffer[i * 4])) continue;
        ++grass;
        const u8* n = &normal[i * 4];
        // Normals are stored as n × 0.5 + 0.5: 128 is 0 and 255 is 1, so straight up reads (128,
        // 255, 128). For blades, more than 180 means an up component above 0.41.
        upright += which == GRASS_PICTURE_BILLBOARDS ? abs(n[0] - 128) <= 2 && n[1] >= 253 && abs(n[2] - 128) <= 2
                                                     : n[1] > 180;
        u16 v[2];
        memcpy(v, &velocity[i * 4], 4);
        // The mask drops the sign. Positive halves sort like their bit patterns, so an integer
        // comparison is enough: 0x1400 has exponent 5, and 2^(5 - 15) = 2^-10.
        still += (v[0] & 0x7fffu) < 0x1400u && (v[1] & 0x7fffu) < 0x1400u;  // below 2^-10 uv
    }
    EXPECT_GT(grass, 100u);
    EXPECT_GE(upright, grass * 95 / 100) << "the grass's normals are in the normal target";
    EXPECT_EQ(still, grass) << "a still camera: no motion";

    RendererInitDesc ud = desc();
    ud.gbuffer_enabled = 1;
    ud.render_scale = 0.5f;
    restart(ud);
    ASSERT_TRUE(r->temporal_upscaler_active);
    // The pixels aren't needed; the call builds the scene and waits for the pipelines of this
    // mode.
    picture(which);
    EXPECT_EQ(output_mask(), 0x2bu) << "colour, velocity, linear depth and the opaque colour";
    // The number of frames drawn while pipelines compile varies from run to run. The cut drops
    // that history, so the picture compared is always the 96th frame after it: 95 here and one
    // from grass_frame().
    renderer_settings_camera_cut(r);
    for (u32 i = 0; i < 95; ++i) {
        grass_system_update(g, r, &cam);
        frame(frame_desc());
    }
    const std::vector<u8> upscaled = grass_frame();
    const f64 mean = mean_difference(upscaled, plain);
    EXPECT_LE(mean, 8.0) << "mean difference " << mean << "/255 from the plain frame";
    rendering_expect_reference(upscaled, kOutputWidth, kOutputHeight,
                               which == GRASS_PICTURE_BLADES ? "grass_field_upscaled" : "grass_billboards_upscaled");
    const std::vector<u8> depth_bytes = frame_target(3, 4);
    const u32 w = r->view.render_width, h = r->view.render_height;
    const f32 top = which == GRASS_PICTURE_BLADES ? 1.3f : 0.8f;
    u32 drawn = 0, placed = 0;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            f32 d;
            memcpy(&d, &depth_bytes[(y * w + x) * 4], 4);
            // Texels without grass hold no distance in this range. Written as a negation so that a
            // NaN is skipped as well.
            if (!(d > 0.0f && d < 100.0f)) continue;
            ++drawn;
            // The pixel's ray through the inverse view-projection (two depths along it).
            const f32 ndc[2] = {((f32)x + 0.5f) / (f32)w * 2.0f - 1.0f, 1.0f - ((f32)y + 0.5f) / (f32)h * 2.0f};
            f32 p[2][3];
            for (u32 k = 0; k < 2; ++k) {
                const f32 in[4] = {ndc[0], ndc[1], k ? 0.9f : 0.1f, 1.0f};
                f32 o[4] = {};
                for (u32 row = 0; row < 4; ++row)
                    for (u32 col = 0; col < 4; ++col) o[row] += cam.inv_view_proj.m[4 * col + row] * in[col];
                for (u32 c = 0; c < 3; ++c) p[k][c] = o[c] / o[3];
            }
            f32 dir[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const f32 len = sqrtf(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            // Which of the two depths is nearer depends on the depth convention. If the direction
            // points back to the camera, the sign turns it round, so the test holds for normal and
            // reversed depth.
            const f32 ahead = (p[0][0] - cam.pos.x) * dir[0] + (p[0][1] - cam.pos.y) * dir[1] + (p[0][2] - cam.pos.z) * dir[2];
            const f32 sign = ahead < 0.0f ? -1.0f : 1.0f;
            // d is a distance along the ray and not a view-space depth, so the direction is
            // brought to length 1 before it is scaled.
            const f32 world_y = cam.pos.y + dir[1] / len * sign * d;
            // The band reaches a little below the ground and up to the grass's top. A depth
            // written in other units or along another axis would put many points outside it.
            placed += world_y > -0.1f && world_y < top;
        }
    EXPECT_GT(drawn, w * h / 20) << "the grass writes its distance";
    EXPECT_GE(placed, drawn * 95 / 100) << "at the grass's place along each ray";
}

INSTANTIATE_TEST_SUITE_P(Pictures, GrassModesGpu, testing::Values(GRASS_PICTURE_BLADES, GRASS_PICTURE_BILLBOARDS),
                         [](const testing::TestParamInfo<GrassPicture>& i) {
                             return i.param == GRASS_PICTURE_BLADES ? std::string("Blades") : std::string("Billboards");
                         });

}  // namespace
