// Decals through the renderer's own frame: the tile bitmask the two binning passes write equals
// the binning done on the CPU from the decals and the tiles' depth ranges, and a decal tints only
// the lit surface inside its box (a CPU mask from the lit scene's ray cast), at one and four
// samples.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/engine/rendering/features/decals.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lavapipe.h"

namespace {

// Renders a lit scene with decals and compares the GPU's results with ones worked out on the CPU.
// start_scene has to come first, as it draws frames until the pipelines are ready; read() then
// gives the picture of one frame, and read_buffer the binning buffers that frame left behind.
// cpu_bitmask rebuilds the tile bits from descs and measured depth ranges, while box_reach says
// how far a surface point lies inside or outside a decal. The 256 x 144 output makes 8 x 5 tiles
// of 32 pixels, the bottom row only half covered.
constexpr u32 kDecalW = 256, kDecalH = 144;

// The parameter is the sample count. Tests made with TEST_F pass their own count to start_scene
// instead.
class DecalFrameGpu : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    DecalFrameGpu() : RendererOutputTest(kDecalW, kDecalH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void start_scene(u32 samples) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        // The depth pre-pass is what gives the tiles a measured depth range at one sample.
        d.depth_prepass = 1;
        start(d);
        camera = LitScene::camera(kDecalW, kDecalH);
        scene.build(r);
        scene.light(r);
        const auto until = test_gpu_ready_deadline();
        // Frames are drawn while waiting, and the deadline turns a pipeline that never gets ready
        // into a failure instead of a hang. A picture taken earlier could lack parts of the scene
        // and be useless as a reference.
        while (!renderer_pipelines_ready(r) && std::chrono::steady_clock::now() < until) {
            read();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(renderer_pipelines_ready(r));
    }
    // Camera and clear colour are the same for each call, so two pictures differ only by what
    // changed in the renderer between them and can be compared byte by byte.
    std::vector<u8> read() {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_color[2] = 0.2f;
        f.clear_alpha = 1.0f;
        return frame_read(f);
    }
    std::vector<u32> read_buffer(GpuBuffer b) {
        gpu_begin_frame();
        // The copy is queued inside a frame and fetched only once the GPU is idle, since the data
        // isn't there before. This frame doesn't run the renderer, so the buffer still has the
        // contents of the last rendered one.
        gpu_queue_buffer_read(b);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u32> words(gpu_get_buffer_size(b) / 4);
        EXPECT_TRUE(gpu_get_buffer_read(b, 0, words.data(), (u32)words.size() * 4));
        return words;
    }

    Camera camera;
    LitScene scene;
};

// A decal lying on the ground in front of the spheres: local +Z up, 2 x 2 wide, 0.6 deep.
DecalDesc ground_decal(vec3 centre, vec4 color) {
    DecalDesc d = {};
    d.position = centre;
    // Local +Z becomes world up, so size.z is the height of the box: 0.3 above and 0.3 below the
    // centre.
    d.rotation = decal_rotation_from_normal(vec3{0, 1, 0}, vec3{0, 1, 0});
    d.size = vec3{2.0f, 2.0f, 0.6f};
    d.color = color;
    d.factor_a = d.factor_b = 1.0f;
    d.layers = DECAL_LAYERS_ALL;
    return d;
}

// The largest |box coordinate| of a world point: <= 1 inside the decal.
f32 box_reach(const DecalDesc& d, vec3 p) {
    // Uses the packer itself, so that the box tested here is the one described by the record's
    // rows. Its first 48 bytes are three rows of four floats.
    DecalRecord rec = {};
    rec.desc = d;
    u8 packed[64];
    decal_pack_record(&rec, packed);
    f32 rows[12];
    memcpy(rows, packed, 48);
    f32 reach = 0.0f;
    for (u32 a = 0; a < 3; ++a) {
        const f32* row = &rows[a * 4];
        // Each row gives one box coordinate, and the largest magnitude decides. For a ground
        // decal, 0.5 sideways with a half width of 1 gives 0.5, while 0.45 upwards with a half
        // height of 0.3 gives 1.5, which is outside.
        reach = fmaxf(reach, fabsf(row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3]));
    }
    return reach;
}

// The CPU binning: the decal's corners (from its desc) projected to pixels and depth; every tile
// the rectangle covers whose depth range overlaps the corners' gets the bit.
std::vector<u32> cpu_bitmask(const Camera& cam, const std::vector<DecalDesc>& binned, const std::vector<u32>& meta,
                             u32 tiles_x, u32 tiles_y, u32 words) {
    // Tiles are stored row by row, each with its words next to each other. The index into binned
    // is the bit number, so the list must be in the renderer's bind order.
    std::vector<u32> mask((size_t)tiles_x * tiles_y * words, 0);
    for (u32 i = 0; i < binned.size(); ++i) {
        const DecalDesc& d = binned[i];
        const quat q = d.rotation;
        // The box axes in world space: the three columns of the rotation matrix. They are worked
        // out from the desc and not from the packed rows, so this binning doesn't depend on the
        // packer.
        const vec3 ax = {1 - 2 * (q.y * q.y + q.z * q.z), 2 * (q.x * q.y + q.z * q.w), 2 * (q.x * q.z - q.y * q.w)};
        const vec3 ay = {2 * (q.x * q.y - q.z * q.w), 1 - 2 * (q.x * q.x + q.z * q.z), 2 * (q.y * q.z + q.x * q.w)};
        const vec3 az = {2 * (q.x * q.z + q.y * q.w), 2 * (q.y * q.z - q.x * q.w), 1 - 2 * (q.x * q.x + q.y * q.y)};
        f32 lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f}, zlo = 1e30f, zhi = -1e30f;
        for (u32 c = 0; c < 8; ++c) {
            // The three bits of c choose the signs; c = 5 is +x, -y, +z. Half of the full size is
            // applied on each side of the centre.
            const f32 sx = (c & 1) ? 0.5f : -0.5f, sy = (c & 2) ? 0.5f : -0.5f, sz = (c & 4) ? 0.5f : -0.5f;
            const vec3 p = {d.position.x + ax.x * sx * d.size.x + ay.x * sy * d.size.y + az.x * sz * d.size.z,
                            d.position.y + ax.y * sx * d.size.x + ay.y * sy * d.size.y + az.y * sz * d.size.z,
                            d.position.z + ax.z * sx * d.size.x + ay.z * sy * d.size.y + az.z * sz * d.size.z};
            const f32* m = cam.view_proj.m;  // column-major: clip_r = sum over c of m[4c + r] v_c
            const vec4 clip = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                               m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14], m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15]};
            // A corner at or behind the camera plane would make the divide by w meaningless, so
            // the method holds only for decals wholly in front.
            EXPECT_GT(clip.w, 0.0f) << "the test's decals lie in front of the camera";
            // Clip y points up and pixel rows run down, hence the minus: y / w = 1 is row 0 and -1
            // is row 144.
            const f32 px = (0.5f * clip.x / clip.w + 0.5f) * kDecalW, py = (0.5f - 0.5f * clip.y / clip.w) * kDecalH;
            lo[0] = fminf(lo[0], px), hi[0] = fmaxf(hi[0], px), lo[1] = fminf(lo[1], py), hi[1] = fmaxf(hi[1], py);
            zlo = fminf(zlo, clip.z / clip.w), zhi = fmaxf(zhi, clip.z / clip.w);
        }
        // Off-screen rectangles leave before the clamping below, which would otherwise pull them
        // onto the border tiles.
        if (hi[0] < 0 || hi[1] < 0 || lo[0] >= kDecalW || lo[1] >= kDecalH) continue;
        // A rectangle from pixel 70 to 130 covers tiles 2 to 4. The start is clamped at 0 and the
        // end at the last tile, so a box reaching past the edge still marks the border.
        const i32 x0 = (i32)floorf(fmaxf(lo[0], 0) / 32), x1 = std::min((i32)floorf(hi[0] / 32), (i32)tiles_x - 1);
        const i32 y0 = (i32)floorf(fmaxf(lo[1], 0) / 32), y1 = std::min((i32)floorf(hi[1] / 32), (i32)tiles_y - 1);
        for (i32 y = y0; y <= y1; ++y)
            for (i32 x = x0; x <= x1; ++x) {
                const u32 tile = (u32)y * tiles_x + (u32)x;
                f32 tmin, tmax;
                // Words 0 and 1 of a tile's four are the bits of its nearest and farthest depth as
                // floats, so they are copied and not converted.
                memcpy(&tmin, &meta[tile * 4 + 0], 4);
                memcpy(&tmax, &meta[tile * 4 + 1], 4);
                // Ranges that merely touch still count as overlapping.
                if (zhi < tmin || zlo > tmax) continue;
                // Decal 3 sets bit 3 of word 0; decal 33 would set bit 1 of word 1.
                mask[tile * words + i / 32] |= 1u << (i % 32);
            }
    }
    return mask;
}

TEST_P(DecalFrameGpu, TheBitmaskEqualsTheCpuBinning) {
    start_scene(GetParam());
    std::vector<u64> handles;
    const vec3 centres[] = {{1.5f, -0.6f, 2.0f}, {-2.0f, -0.6f, 1.5f}, {0.0f, 0.0f, 0.0f}, {3.5f, -0.6f, -2.5f}};
    for (const vec3& c : centres) {
        DecalDesc d = ground_decal(c, vec4{1, 0, 0, 1});
        handles.push_back(renderer_create_decal(r, &d));
    }
    // One frame with the four decals fills the count, bind order and buffers that are read next.
    read();
    const u32 tiles_x = renderer_get_decal_tiles_x(r), tiles_y = renderer_get_decal_tiles_y(r);
    const u32 n = renderer_get_decal_count(r), words = renderer_get_decal_mask_words(r);
    ASSERT_EQ(n, 4u);
    ASSERT_EQ(words, 1u);
    std::vector<DecalDesc> binned;
    // Descs are fetched by bind index, not in creation order, because that index is the bit the
    // GPU sets.
    for (u32 i = 0; i < n; ++i) binned.push_back(renderer_get_decal(r, renderer_get_binned_decal(r, i))->desc);
    const std::vector<u32> meta = read_buffer(renderer_get_decal_tile_meta_buffer(r));
    const std::vector<u32> bits = read_buffer(renderer_get_decal_bitmask_buffer(r));
    const std::vector<u32> counts = read_buffer(renderer_get_decal_debug_count_buffer(r));
    u32 measured = 0;
    // Word 2 of a tile is 1 when its range was measured from depth, so the sum is the number of
    // measured tiles.
    for (u32 t = 0; t < tiles_x * tiles_y; ++t) measured += meta[t * 4 + 2];
    if (GetParam() == 1) EXPECT_EQ(measured, tiles_x * tiles_y) << "one sample: every tile's range comes from depth";
    else EXPECT_EQ(measured, 0u) << "a multisampled pre-pass gives no depth: every range is everything";
    const std::vector<u32> want = cpu_bitmask(camera, binned, meta, tiles_x, tiles_y, words);
    u32 set = 0;
    for (u32 t = 0; t < tiles_x * tiles_y; ++t) {
        // With one word per tile, asserted above, comparing the first word covers the whole mask.
        // Tiles are packed by the words in use, not by the room allocated.
        EXPECT_EQ(bits[t * words], want[t * words]) << "tile " << t % tiles_x << "," << t / tiles_x;
        EXPECT_EQ(counts[t], (u32)__builtin_popcount(want[t * words])) << "tile " << t;
        set += __builtin_popcount(want[t * words]);
    }
    // Four decals with one tile each would give 4, so more means at least one spans tiles. It also
    // rules out two empty masks agreeing.
    EXPECT_GT(set, 4u) << "the decals cover several tiles";
}

TEST_P(DecalFrameGpu, ADecalTintsOnlyTheSurfaceInsideItsBox) {
    start_scene(GetParam());
    const std::vector<u8> plain = read();
    const DecalDesc d = ground_decal(vec3{1.5f, -0.6f, 2.0f}, vec4{1.0f, 0.0f, 0.0f, 1.0f});
    const u64 h = renderer_create_decal(r, &d);
    ASSERT_NE(h, 0u);
    const std::vector<u8> tinted = read();
    u32 inside = 0, outside = 0;
    for (u32 y = 0; y < kDecalH; ++y)
        for (u32 x = 0; x < kDecalW; ++x) {
            // The pixel's centre and corners, so that multisampled edges count as neither.
            f32 reach_lo = 1e9f, reach_hi = 0.0f;
            // k = 0 is the centre and 1 to 4 are the corners: (0, 1), (1, 0), (0, 0), (1, 1).
            for (u32 k = 0; k < 5; ++k) {
                const f32 ox = k == 0 ? 0.5f : (k & 1) ? 0.0f : 1.0f, oy = k == 0 ? 0.5f : (k & 2) ? 0.0f : 1.0f;
                vec3 p, nrm;
                i32 face = -1;
                const i32 shape = scene.trace(camera, (f32)x + ox, (f32)y + oy, kDecalW, kDecalH, &p, &nrm, &face);
                // A ray that hits nothing gets a huge reach, so background pixels count as outside
                // and must keep their colour.
                const f32 reach = shape < 0 ? 1e9f : box_reach(d, p);
                reach_lo = fminf(reach_lo, reach);
                reach_hi = fmaxf(reach_hi, reach);
            }
            const u8* a = &plain[(y * kDecalW + x) * 4];
            const u8* b = &tinted[(y * kDecalW + x) * 4];
            // All five points must agree, with a margin of 0.1 around the box surface at 1. Pixels
            // in between are left unchecked, as blending may go either way there.
            if (reach_hi < 0.9f) {
                ++inside;
                EXPECT_GT((int)b[0], (int)b[1] + 40) << x << "," << y << ": red inside the box";
                // The decal is opaque red with no green, so green must fall below the plain
                // picture's.
                EXPECT_LT(b[1], a[1]) << x << "," << y;
            } else if (reach_lo > 1.1f) {
                ++outside;
                // Two steps of 255 are allowed. An assert ends the test at the first bad pixel
                // instead of reporting thousands.
                for (u32 c = 0; c < 3; ++c) ASSERT_NEAR(b[c], a[c], 2) << x << "," << y << " channel " << c;
            }
        }
    // The minimum counts keep the test from passing because hardly any pixel was checked; the
    // outside one is half the picture, 18432 pixels.
    EXPECT_GT(inside, 300u);
    EXPECT_GT(outside, kDecalW * kDecalH / 2);
    renderer_set_decal_visible(r, h, 0);
    // The decal still exists here, so this tests visibility and not removal, and demands equal
    // bytes.
    EXPECT_EQ(read(), plain) << "a hidden decal draws nothing";
}

// Decals destroyed right after they were made, one frame later with that frame in flight, and
// inside the frame that drew them: no validation message, and the picture is the plain one again.
TEST_F(DecalFrameGpu, DecalsDestroyedWhileTheirFramesRunLeaveThePlainPicture) {
    start_scene(1);
    const std::vector<u8> plain = read();
    const DecalDesc d = ground_decal(vec3{1.5f, -0.6f, 2.0f}, vec4{1.0f, 0.0f, 0.0f, 1.0f});
    renderer_destroy_decal(r, renderer_create_decal(r, &d));  // between frames, never drawn
    u64 h = renderer_create_decal(r, &d);
    RendererFrameDesc f = {};
    f.camera = &camera;
    f.clear_color[2] = 0.2f;
    f.clear_alpha = 1.0f;
    // The frame is submitted but not waited for, so the destroy on the next line can come while
    // the GPU still uses the decal's data.
    frame(f);
    renderer_destroy_decal(r, h);  // its frame in flight
    h = renderer_create_decal(r, &d);
    // The frame is opened by hand here, because the destroy has to fall between the renderer's
    // recording and the end of the frame.
    gpu_begin_frame();
    renderer_update(r, &f);
    renderer_destroy_decal(r, h);  // inside the frame that drew it
    gpu_end_frame();
    read();
    // Compares the second picture after the last destroy, when no decal is left, byte for byte
    // with the one from before.
    EXPECT_EQ(read(), plain);
}

// Runs the parameterised tests at one and four samples, named with the endings Msaa1 and Msaa4.
INSTANTIATE_TEST_SUITE_P(Samples, DecalFrameGpu, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return "Msaa" + std::to_string(i.param); });

}  // namespace
