// Texture and render-target read-back: queued reads fetched after their frame,
// blocking reads, and the refusals of both.
#include <gtest/gtest.h>

#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Copies texels from GPU textures and render targets back to CPU memory and checks the bytes.
// Queued reads are recorded inside a frame with a region, then fetched once that frame has ended
// and gpu_wait_idle has returned; blocking reads deliver their data in a single call made outside
// a frame. The pattern texture stores each texel's own coordinates and level, so a wrong offset,
// row length or level shows up as a wrong byte. Refused requests are checked by the message they
// log and, for queued reads, by a valid read of the same object that still succeeds.
class GpuReadback : public GpuDeviceTest {};

// A 16x16 RGBA8 texture with two levels: texel (x, y) of level m is {x, y, m, 255}.
GpuTexture make_pattern() {
    // Levels follow each other without padding: 16 * 16 * 4 = 1024 bytes for level 0, then 8 * 8 *
    // 4 = 256 for level 1, 1280 in all.
    std::vector<u8> bytes;
    for (u32 m = 0; m < 2; ++m) {
        u32 n = 16 >> m;
        for (u32 y = 0; y < n; ++y) {
            for (u32 x = 0; x < n; ++x) bytes.insert(bytes.end(), {(u8)x, (u8)y, (u8)m, 255});
        }
    }
    GpuTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_2D;
    d.format = GPU_TEXTURE_FORMAT_RGBA8;
    d.width = d.height = 16;
    d.mip_levels = 2;
    d.data = bytes.data();
    d.data_size = bytes.size();
    d.name = "pattern";
    return gpu_make_texture_mips(&d);
}

TEST_F(GpuReadback, QueuedTextureReadIsFetchedAfterItsFrame) {
    GpuTexture t = make_pattern();
    ASSERT_NE(t.generation, 0u);
    run_frames(1);  // the upload lands
    gpu_begin_frame();
    // The region is x, y, width, height: columns 4 to 6 of rows 2 and 3, which gives the 24 bytes
    // of the output buffer.
    GpuReadRegion r = {4, 2, 3, 2};
    gpu_queue_texture_read(t, 0, &r);
    std::vector<u8> out(3 * 2 * 4);
    EXPECT_FALSE(gpu_get_texture_read(t, 0, out.data(), (u32)out.size())) << "not before the frame was submitted";
    gpu_end_frame();
    gpu_wait_idle();
    ASSERT_TRUE(gpu_get_texture_read(t, 0, out.data(), (u32)out.size()));
    for (u32 y = 0; y < 2; ++y) {
        for (u32 x = 0; x < 3; ++x) {
            // Fetched rows are packed to the region's width, not the texture's: the last texel is
            // at (1 * 3 + 2) * 4 = 20 and must hold x 6, y 3.
            const u8* p = &out[(y * 3 + x) * 4];
            EXPECT_EQ(p[0], 4 + x);
            EXPECT_EQ(p[1], 2 + y);
            EXPECT_EQ(p[2], 0);
        }
    }
    std::vector<u8> again(out.size());
    ASSERT_TRUE(gpu_get_texture_read(t, 0, again.data(), (u32)again.size()));
    EXPECT_EQ(again, out) << "a completed read can be fetched again";
    {
        LogCapture log;
        // One byte short, 23 of 24, is refused outright instead of being filled partly; the
        // message names both sizes.
        EXPECT_FALSE(gpu_get_texture_read(t, 0, out.data(), (u32)out.size() - 1));
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), gpu_msg(GPU_MSG_GTR_SIZE, (u32)out.size() - 1, (u64)out.size()));
    }

    // Level 1 left in a copy state while level 0 is read: each level moves from its own state.
    gpu_begin_frame();
    gpu_texture_transition_subresource(t, 1, 1, GPU_RESOURCE_USAGE_COPY_DST);
    // An all-zero region stands for the whole level, so the same value serves the 16x16 level and
    // the 8x8 one.
    GpuReadRegion whole = {};
    gpu_queue_texture_read(t, 0, &whole);
    gpu_queue_texture_read(t, 1, &whole);
    {
        LogCapture log;
        // A second request for level 1 while the first is pending only warns, and the level can
        // still be fetched below.
        gpu_queue_texture_read(t, 1, nullptr);
        EXPECT_TRUE(log.has(LOG_WARN, "gpu", GPU_MSG_QTR_IN_FLIGHT));
    }
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> level1(8 * 8 * 4);
    ASSERT_TRUE(gpu_get_texture_read(t, 1, level1.data(), (u32)level1.size()));
    // Index (3 * 8 + 5) * 4 = 116 is texel (5, 3): byte 0 holds its x and byte 2 the level, which
    // tells level 1 from level 0.
    EXPECT_EQ(level1[(3 * 8 + 5) * 4 + 0], 5);
    EXPECT_EQ(level1[(3 * 8 + 5) * 4 + 2], 1);

    // Refusals leave nothing queued.
    gpu_begin_frame();
    // Level 2 is one past the last of two levels, and columns 12 + 5 = 17 reach past the width of
    // 16.
    struct Case {
        u32 mip;
        GpuReadRegion region;
        std::string message;
    } cases[] = {
        {2, {}, gpu_msg(GPU_MSG_QTR_MIP, 2u, 2u)},
        {0, {12, 0, 5, 1}, GPU_MSG_QTR_BOUNDS},
    };
    for (const Case& c : cases) {
        LogCapture log;
        gpu_queue_texture_read(t, c.mip, &c.region);
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), c.message);
    }
    // A 1x1 region uses a 256-byte row in the buffer and fetches 4 bytes.
    GpuReadRegion one = {15, 15, 1, 1};
    // The last texel is the edge case of the bounds check: 15 + 1 = 16 just fits. It also shows
    // that the refusals above did not block a new read of level 0.
    gpu_queue_texture_read(t, 0, &one);
    gpu_end_frame();
    gpu_wait_idle();
    u8 texel[4] = {};
    ASSERT_TRUE(gpu_get_texture_read(t, 0, texel, 4));
    EXPECT_EQ(texel[0], 15);
    EXPECT_EQ(texel[1], 15);
    VulkanTexture* rec = vulkan_resolve_texture(gpu_texture_id(t));
    ASSERT_NE(rec, nullptr);
    gpu_destroy_texture(t);
    run_frames(3);
}

TEST_F(GpuReadback, BlockingReadsOfColourDepthAndRefusedFormats) {
    GpuTexture t = make_pattern();
    run_frames(1);
    std::vector<u8> level(8 * 8 * 4);
    // This read takes a level and a buffer of exactly 8 * 8 * 4 = 256 bytes; the texel checked
    // next is (6, 7), at byte 248.
    ASSERT_TRUE(gpu_read_texture_mip(t, 1, level.data(), (u32)level.size()));
    EXPECT_EQ(level[(7 * 8 + 6) * 4 + 0], 6);
    EXPECT_EQ(level[(7 * 8 + 6) * 4 + 1], 7);
    {
        LogCapture log;
        // Slice 1 does not exist in a texture with one slice. The buffer is also too small for
        // level 0 (256 bytes against 1024), yet the error reported is the slice.
        EXPECT_FALSE(gpu_read_texture(t, 0, 1, level.data(), (u32)level.size()));
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), gpu_msg(GPU_MSG_READ_SLICE, 1u, 1u));
    }
    gpu_destroy_texture(t);

    // A BC1 texture is refused with its format in hexadecimal.
    std::vector<u8> blocks(8 * 4 * 4, 0);
    // BC1 stores each 4x4 block in 8 bytes, so 16x16 texels need 4 * 4 * 8 = 128 bytes.
    GpuTexture bc = gpu_make_texture_from_pixels(16, 16, blocks.data(), GPU_DXGI_FORMAT_BC1_UNORM);
    // The refusal can only be tested where the texture could be created; otherwise this part is
    // passed over without failing.
    if (bc.generation) {
        run_frames(1);
        LogCapture log;
        EXPECT_FALSE(gpu_read_texture(bc, 0, 0, level.data(), (u32)level.size()));
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), gpu_msg(GPU_MSG_READ_FORMAT, fmt_hex(GPU_DXGI_FORMAT_BC1_UNORM)));
        gpu_destroy_texture(bc);
    }

    // A render target's depth (32-bit float) reads 4 bytes per texel: the cleared depth.
    GpuRenderTargetDesc d = {};
    d.name = "depth read";
    d.width = d.height = 8;
    GpuRenderTarget rt = gpu_make_render_target(&d);
    ASSERT_NE(rt.id, 0u);
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    // 0.25 has an exact 32-bit float form, so the comparisons below need no tolerance.
    pass.clear_depth = 0.25f;
    gpu_begin_pass(&pass);
    gpu_end_pass();
    // Recorded after the pass has ended, because the depth is an attachment until then, and before
    // the frame is submitted, so the blocking read finds it in the READ usage.
    gpu_texture_transition(gpu_get_render_target_depth_texture(rt), GPU_RESOURCE_USAGE_READ);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<f32> depth(8 * 8);
    ASSERT_TRUE(gpu_read_texture(gpu_get_render_target_depth_texture(rt), 0, 0, depth.data(), (u32)(depth.size() * 4)));
    EXPECT_EQ(depth[0], 0.25f);
    EXPECT_EQ(depth[63], 0.25f);
    gpu_destroy_render_target(rt);
    run_frames(3);
}

TEST_F(GpuReadback, RenderTargetReadsAndRefusals) {
    GpuRenderTargetDesc d = {};
    d.name = "reads";
    d.width = d.height = 8;
    d.clear_color[0] = 0.2f;  // cleared in passes that ask for all zeros
    d.clear_color[1] = 0.4f;
    d.clear_color[3] = 1.0f;
    GpuRenderTarget rt = gpu_make_render_target(&d);
    GpuRenderTargetDesc depth_only = d;
    depth_only.name = "depth only";
    depth_only.depth_only = 1;
    GpuRenderTarget dot = gpu_make_render_target(&depth_only);
    ASSERT_NE(dot.id, 0u);
    // A depth-only target answers with a colour handle of generation 0, and its bindless index is
    // that of its depth texture.
    EXPECT_EQ(gpu_get_render_target_color_texture(dot, 0).generation, 0u);
    EXPECT_EQ(gpu_get_render_target_bindless_index(dot), gpu_get_descriptor_index(gpu_get_render_target_depth_texture(dot)));
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    gpu_end_pass();
    GpuReadRegion r = {2, 3, 4, 1};
    gpu_queue_render_target_read(rt, &r);
    {
        LogCapture log;
        gpu_queue_render_target_read(dot, nullptr);
        // Columns 6 + 4 = 10 exceed the width of 8. This and the other refusals come after the
        // valid request on purpose: the fetch below must still return the 4x1 region queued first.
        GpuReadRegion out = {6, 0, 4, 1};
        gpu_queue_render_target_read(rt, &out);
        gpu_queue_render_target_read(GpuRenderTarget{0}, nullptr);
        EXPECT_TRUE(log.has(LOG_ERROR, "gpu", GPU_MSG_QRR_DEPTH_ONLY));
        EXPECT_TRUE(log.has(LOG_ERROR, "gpu", GPU_MSG_QRR_BOUNDS));
        EXPECT_TRUE(log.has(LOG_ERROR, "gpu", GPU_MSG_QRR_INVALID));
    }
    gpu_end_frame();
    gpu_wait_idle();
    u8 px[4 * 4];
    u32 w = 0, h = 0;
    // The fetch is given no buffer size, so the caller must provide width * height * 4 bytes, here
    // 4 * 1 * 4 = 16.
    ASSERT_TRUE(gpu_get_render_target_read(rt, px, &w, &h));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(px[0], 51);  // 0.2 in 8 bits, the target's own clear colour
    EXPECT_EQ(px[1], 102);
    EXPECT_EQ(px[3], 255);
    gpu_destroy_render_target(rt);
    gpu_destroy_render_target(dot);
    run_frames(3);
}

}  // namespace
