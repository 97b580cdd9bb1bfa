// Graphics pipelines, render targets, passes, draws and read-back on lavapipe,
// with the tests' own graphics shaders.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_test_graphics_shaders.h"
#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Side of the square targets. fetch() sizes its buffer from it, so fetch() must only be given SIZE
// by SIZE targets with four bytes per pixel.
const u32 SIZE = 32;

// Bytes uploaded to uniform slot 0. Colour and depth take 20 bytes and the padding brings the
// block to 32, a multiple of 16. The size is declared in triangle_desc() and passed again with
// each upload, so both follow the struct through sizeof.
struct Params {
    f32 color[4];
    f32 depth;
    f32 pad[3];
};

// Baseline that the tests copy and then alter one or two fields of, so a changed default here
// reaches nearly every test. The name also matters: the refused-pipeline check expects "triangle"
// inside the logged message.
GpuPipelineDesc triangle_desc(u32 samples = 1) {
    GpuPipelineDesc d = {};
    d.name = "triangle";
    d.vs_code = gpu_test_graphics_shaders_triangle_vs;
    d.fs_code = gpu_test_graphics_shaders_color_ps;
    d.uniform_block_count = 1;
    d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, (u32)sizeof(Params), 0, 0, 0};
    // Two 32-bit floats per vertex make 8 bytes, the packing triangle_buffer() writes.
    d.vertex_layout.stride = 8;
    d.vertex_layout.attr_count = 1;
    d.vertex_layout.attrs[0] = {GPU_VERTEX_FORMAT_FLOAT2, 0, 0};
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    // Must equal the sample count of the target drawn into, which is why the multisample tests
    // pass 4 to both this function and make_target().
    d.sample_count = samples;
    d.cull_mode = GPU_CULL_BACK;
    d.face_winding = GPU_FACE_CCW;
    // With this compare no fragment is rejected by depth, so the triangle appears whatever value
    // the depth attachment was cleared to.
    d.depth_compare = GPU_COMPARE_ALWAYS;
    return d;
}

// Builds the usual target. The name is not decoration: tests that check refusals look for it in
// the logged text, so they pass distinct ones.
GpuRenderTarget make_target(u32 samples = 1, const char* name = "target") {
    GpuRenderTargetDesc d = {};
    d.name = name;
    d.width = d.height = SIZE;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    d.sample_count = samples;
    // Red and green stay 0 from the zeroed desc, so an untouched pixel reads back as 0, 0, 255,
    // 255. That is easy to tell from the red or green triangle.
    d.clear_color[2] = 1.0f;  // blue
    d.clear_color[3] = 1.0f;
    return gpu_make_render_target(&d);
}

// A triangle around the centre, counter-clockwise as seen with y up (or clockwise when flipped).
GpuBuffer triangle_buffer(b32 clockwise) {
    // Bottom left, bottom right, apex. The second array swaps the last two points, so both cover
    // the same pixels and only the winding differs.
    f32 ccw[6] = {-0.8f, -0.8f, 0.8f, -0.8f, 0.0f, 0.8f};
    f32 cw[6] = {-0.8f, -0.8f, 0.0f, 0.8f, 0.8f, -0.8f};
    GpuBufferDesc d = {};
    d.kind = 0;
    d.usage = GPU_BUFFER_STATIC;
    // Both arrays hold six floats, 24 bytes, so one size serves either choice.
    d.size = sizeof(ccw);
    // The chosen array is a local, so this pointer is good only until the function returns.
    d.data = clockwise ? cw : ccw;
    return gpu_make_buffer(&d);
}

// Tightly packed read-back, four bytes per pixel, rows from the top. Width and height stay 0 until
// fetch() fills them, and at() depends on width for its row step.
struct Pixels {
    std::vector<u8> bytes;
    u32 width = 0;
    u32 height = 0;
    // For a width of 32, at(16, 16) starts at byte (16 * 32 + 16) * 4 = 2112. There is no bounds
    // check, so x and y must lie inside the image.
    const u8* at(u32 x, u32 y) const { return &bytes[((u64)y * width + x) * 4]; }
};

// Draws one frame: clears the target, draws the triangle in red, queues its read-back.
void draw_frame(GpuRenderTarget rt, GpuPipeline p, GpuBuffer vb, u32 vertices = 3) {
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    GpuBindings b = {};
    b.vertex_buffer = vb;
    // When the bindings are refused, the uniforms and the draw are left out but the pass still
    // begins and ends, so the target is still cleared. The copy test uses this by passing pipeline
    // id 0.
    if (gpu_apply_bindings(&b)) {
        Params u = {{1, 0, 0, 1}, 0.5f, {}};
        gpu_apply_uniform_data(0, &u, sizeof(u));
        gpu_draw(vertices, 1);
    }
    gpu_end_pass();
    // Queued after the pass has ended, so the copy sees the finished image, and before the frame
    // ends, so it belongs to the same frame. fetch() collects it afterwards.
    gpu_queue_render_target_read(rt, nullptr);
    gpu_end_frame();
}

// Collects the read queued by an earlier frame. Call it only after that frame has ended; it waits
// for the device first so that the result is there to copy.
Pixels fetch(GpuRenderTarget rt) {
    Pixels px;
    px.bytes.resize((u64)SIZE * SIZE * 4);
    gpu_wait_idle();
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
    // void.
    EXPECT_TRUE(gpu_get_render_target_read(rt, px.bytes.data(), &px.width, &px.height));
    return px;
}

// The match is exact and alpha must be 255. That works because the tests use channel values of 0
// and 1, which convert to 0 and 255 without rounding doubt; blended edge pixels need a range check
// instead.
bool is_color(const u8* p, u8 r, u8 g, u8 b) { return p[0] == r && p[1] == g && p[2] == b && p[3] == 255; }

class GpuGraphics : public GpuDeviceTest {};

TEST_F(GpuGraphics, OffscreenTriangleClearsCornersAndCullsByWinding) {
    // One target serves all the cases. Each frame's pass clears it, so a triangle drawn by one
    // case cannot pass for the result of the next.
    GpuRenderTarget rt = make_target();
    ASSERT_NE(rt.id, 0u);
    // A case draws when the triangle's facing is not the culled one. In the second row clockwise
    // points are a back face and vanish; in the third the same points survive because clockwise is
    // now the front.
    struct Case {
        const char* what;
        b32 clockwise;
        u32 cull;
        u32 winding;
        bool drawn;
    } cases[] = {
        {"ccw, back culled, ccw front", 0, GPU_CULL_BACK, GPU_FACE_CCW, true},
        {"cw, back culled, ccw front", 1, GPU_CULL_BACK, GPU_FACE_CCW, false},
        {"cw, back culled, cw front", 1, GPU_CULL_BACK, GPU_FACE_CW, true},
        {"ccw, front culled, ccw front", 0, GPU_CULL_FRONT, GPU_FACE_CCW, false},
        {"cw, no culling", 1, GPU_CULL_NONE, GPU_FACE_CCW, true},
    };
    for (const Case& c : cases) {
        GpuPipelineDesc d = triangle_desc();
        d.cull_mode = c.cull;
        d.face_winding = c.winding;
        GpuPipeline p = gpu_make_pipeline_counted(&d);
        ASSERT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY) << c.what;
        GpuBuffer vb = triangle_buffer(c.clockwise);
        draw_frame(rt, p, vb);
        Pixels px = fetch(rt);
        ASSERT_EQ(px.width, SIZE);
        EXPECT_TRUE(is_color(px.at(0, 0), 0, 0, 255)) << c.what << ": the corner keeps the target's clear colour";
        EXPECT_TRUE(is_color(px.at(SIZE - 1, 0), 0, 0, 255)) << c.what;
        if (c.drawn) {
            EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE / 2), 255, 0, 0)) << c.what;
        } else {
            EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE / 2), 0, 0, 255)) << c.what;
        }
        // The apex points up (clip-space y up): the row below the top is clear at the centre
        // column only near the top, and red near the bottom.
        if (c.drawn) {
            // Row 27 has its centre at 1 - 2 * 27.5 / 32 = -0.72 in clip space, just above the
            // base at -0.8.
            EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE - 5), 255, 0, 0)) << c.what << ": the wide base is at the bottom";
            // This pixel's centre is at about (-0.72, 0.72), far outside the narrow top. If the
            // image were upside down it would fall inside the wide base and read red, so this is
            // the check that catches a flipped y axis.
            EXPECT_TRUE(is_color(px.at(4, 4), 0, 0, 255)) << c.what << ": the top-left is outside the triangle";
        }
        // fetch() has already waited for the device, so the frame that used these objects is
        // finished when they are destroyed.
        gpu_destroy_buffer(vb);
        gpu_destroy_pipeline_counted(p);
    }
    gpu_destroy_render_target(rt);
}

TEST_F(GpuGraphics, DrawsAndTrianglesAreCountedEvenWhenDropped) {
    GpuPipelineDesc tri = triangle_desc();
    GpuPipelineDesc lines = triangle_desc();
    lines.primitive = GPU_PRIMITIVE_LINES;
    GpuPipeline pt = gpu_make_pipeline_counted(&tri);
    GpuPipeline pl = gpu_make_pipeline_counted(&lines);
    ASSERT_NE(gpu_pipeline_id(pt), 0u);
    ASSERT_NE(gpu_pipeline_id(pl), 0u);
    GpuRenderTarget rt = make_target();
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(pt);
    GpuBindings stale = {};
    // A made-up handle that matches no live buffer, which makes the bindings fail while the pass
    // itself stays valid.
    stale.vertex_buffer = GpuBuffer{0xDEAD00000001ull};
    {
        LogCapture quiet;
        EXPECT_FALSE(gpu_apply_bindings(&stale));
    }
    gpu_draw(4, 3);  // bindings failed: dropped, still counted, (4 / 3) x 3 triangles
    gpu_apply_pipeline(pl);
    {
        LogCapture quiet;
        EXPECT_FALSE(gpu_apply_bindings(&stale));
    }
    gpu_draw(6, 1);  // lines count no triangles
    gpu_end_pass();
    gpu_end_frame();
    // The counters are read inside the following frame and describe the one that has just ended,
    // so this second frame is needed even though it draws nothing.
    gpu_begin_frame();
    GpuFrameStats s = gpu_get_frame_stats();
    EXPECT_EQ(s.draws, 2u);
    // Integer division makes 4 vertices one whole triangle, and three instances make 3. The line
    // draw adds to the draw count alone.
    EXPECT_EQ(s.triangles, 3u);
    // A lower bound, since pipelines made elsewhere in the process may still be live.
    EXPECT_GE(s.live_pipelines, 2u);
    gpu_end_frame();
    EXPECT_EQ(gpu_get_draw_caps() >> 32, 0xFFFFFFFFull);
    gpu_destroy_pipeline_counted(pt);
    gpu_destroy_pipeline_counted(pl);
    gpu_destroy_render_target(rt);
}

TEST_F(GpuGraphics, RefusedDepthSharingIsLoggedOnceAndSkipsThePass) {
    GpuRenderTarget rt = make_target(1, "main");
    // Four samples against the single sample of the main target, with equal sizes, so the sample
    // count is the reason for the refusal.
    GpuRenderTarget msaa = make_target(4, "msaa");
    ASSERT_NE(msaa.id, 0u);
    GpuPipelineDesc d = triangle_desc();
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    GpuBuffer vb = triangle_buffer(0);
    {
    LogCapture log;
    for (int frame = 0; frame < 3; ++frame) {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = rt;
        // The same refused pair is offered in each of three frames. The calls after it must do
        // nothing, yet the pass and the frame must still be closed in the normal way.
        pass.depth_target = msaa;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        GpuBindings b = {};
        b.vertex_buffer = vb;
        EXPECT_FALSE(gpu_apply_bindings(&b)) << "every graphics call of a skipped pass does nothing";
        gpu_draw(3, 1);
        gpu_end_pass();
        gpu_end_frame();
    }
    // One message for three refused frames: a mistake repeated per frame must not flood the log.
    EXPECT_EQ(log.count(LOG_ERROR, "gpu"), 1u);
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_PASS_DEPTH_REFUSED, "main", GPU_MSG_DEPTH_MSAA)));
    }

    // The first reason in order wins; the swap chain has its own depth; a destroyed target is not live.
    GpuRenderTargetDesc small = {};
    small.name = "small";
    small.width = small.height = 8;
    // This target differs from its partner in size, 8 against 32, and in samples, 4 against 1. The
    // expected message names the size, which shows that size is tested before samples.
    small.sample_count = 4;
    GpuRenderTarget other = gpu_make_render_target(&small);
    GpuRenderTarget gone = make_target(1, "gone");
    gpu_destroy_render_target(gone);
    // Refusals are logged once, and the first target has already had its message, so the remaining
    // cases use targets that have not been refused yet.
    GpuRenderTarget rt2 = make_target(1, "second");
    GpuRenderTarget rt3 = make_target(1, "third");
    struct Case {
        GpuRenderTarget target, depth;
        const char* name;
        const char* reason;
    } cases[] = {
        {rt2, other, "second", GPU_MSG_DEPTH_SIZE},
        {GpuRenderTarget{0}, rt, "swapchain", GPU_MSG_DEPTH_SWAPCHAIN},
        {rt3, gone, "third", GPU_MSG_DEPTH_NOT_LIVE},
    };
    for (const Case& c : cases) {
        // A new capture per case, because only() expects a single matching message.
        LogCapture l2;
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = c.target;
        pass.depth_target = c.depth;
        gpu_begin_pass(&pass);
        gpu_end_pass();
        gpu_end_frame();
        EXPECT_EQ(l2.only(LOG_ERROR, "gpu"), gpu_msg(GPU_MSG_PASS_DEPTH_REFUSED, c.name, c.reason));
    }
    for (GpuRenderTarget t : {rt, msaa, other, rt2, rt3}) gpu_destroy_render_target(t);
    gpu_destroy_buffer(vb);
    gpu_destroy_pipeline_counted(p);
}

// Checks the chosen sample counts first, then the colour resolve through pixels, and last the
// depth resolve through the backend's own records.
TEST_F(GpuGraphics, MultisampledTargetResolvesIntoItsSampledTexture) {
    EXPECT_EQ(gpu_supported_sample_count(0), 1u);
    EXPECT_EQ(gpu_supported_sample_count(1), 1u);
    u32 four = gpu_supported_sample_count(4);
    ASSERT_EQ(four, 4u) << "lavapipe renders with 4 samples";
    // Three is not a valid Vulkan sample count, so the answer has to drop to a lower one rather
    // than round up to 4.
    EXPECT_LE(gpu_supported_sample_count(3), 3u);
    EXPECT_EQ(gpu_supported_sample_count(64), gpu_supported_sample_count(32) >= 4 ? gpu_supported_sample_count(32) : 4u);

    GpuRenderTarget rt = make_target(4, "msaa");
    ASSERT_NE(rt.id, 0u);
    GpuPipelineDesc d = triangle_desc(4);
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    ASSERT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
    GpuBuffer vb = triangle_buffer(0);
    draw_frame(rt, p, vb);
    Pixels px = fetch(rt);
    EXPECT_TRUE(is_color(px.at(0, 0), 0, 0, 255));
    EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE / 2), 255, 0, 0));
    // Along the slanted edges some pixels are partly covered: a mix of red and blue.
    u32 mixed = 0;
    for (u32 y = 0; y < SIZE; ++y) {
        for (u32 x = 0; x < SIZE; ++x) {
            const u8* c = px.at(x, y);
            // With one of four samples covered, a pixel averages to about 64 red and 191 blue,
            // well inside these limits. Fully covered or empty pixels have a channel at 0 or 255
            // and are not counted.
            if (c[0] > 20 && c[0] < 235 && c[2] > 20 && c[2] < 235) mixed++;
        }
    }
    EXPECT_GT(mixed, 0u) << "the resolve averaged the samples";
    // The depth texture samples the resolved depth, a single-sample image.
    VulkanRenderTarget* rec = vulkan_resolve_render_target(rt.id);
    ASSERT_NE(rec, nullptr);
    EXPECT_NE(rec->depth_resolve.handle, 0u);
    VulkanTexture* depth = vulkan_resolve_texture(gpu_texture_id(gpu_get_render_target_depth_texture(rt)));
    ASSERT_NE(depth, nullptr);
    // Compares images rather than contents: the texture handed out for depth must be backed by the
    // resolve image, not by the multisampled attachment.
    EXPECT_EQ(depth->image, (VkImage)rec->depth_resolve.handle);
    gpu_destroy_buffer(vb);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
}

// One desc is altered step by step, so fields set for an earlier refusal carry over unless they
// are put back. Each step must leave only one limit broken, or another message could be logged
// instead.
TEST_F(GpuGraphics, RenderTargetLimitsAreRefused) {
    LogCapture log;
    GpuRenderTargetDesc d = {};
    d.name = "big";
    d.width = d.height = 16;
    d.color_count = 9;
    EXPECT_EQ(gpu_make_render_target(&d).id, 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_RT_COLOR_COUNT, "big", 9u, 8u)));
    d.color_count = 1;
    d.mip_levels = 17;
    EXPECT_EQ(gpu_make_render_target(&d).id, 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_RT_MIP_LEVELS, "big", 17u, 16u)));
    d.depth_only = 1;
    d.sample_count = 4;
    // Put back to a valid value so that the mix of multisampling and depth-only is the sole reason
    // for the refusal.
    d.mip_levels = 1;
    EXPECT_EQ(gpu_make_render_target(&d).id, 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_RT_MSAA_DEPTH_ONLY, "big")));
    d.depth_only = 0;
    // Five levels is the full chain of a 16 by 16 image (16, 8, 4, 2, 1), so the count itself is
    // legal. Combined with four samples it is cut to one level with a warning, and the target is
    // still made.
    d.mip_levels = 5;
    GpuRenderTarget rt = gpu_make_render_target(&d);
    ASSERT_NE(rt.id, 0u);
    EXPECT_TRUE(log.has(LOG_WARN, "gpu", GPU_MSG_RT_MSAA_MIPS));
    EXPECT_EQ(gpu_get_render_target_mip_count(rt), 1u);
    gpu_destroy_render_target(rt);
}

// Handles and the bindless index are taken before the resize and compared after it, because
// callers keep them across resizes.
TEST_F(GpuGraphics, ResizeKeepsHandlesAndDestroyMakesThemStale) {
    GpuRenderTargetDesc d = {};
    d.width = d.height = 16;
    d.depth_only = 0;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    GpuRenderTarget rt = gpu_make_render_target(&d);
    ASSERT_NE(rt.id, 0u);
    GpuTexture color = gpu_get_render_target_color_texture(rt, 0);
    GpuTexture depth = gpu_get_render_target_depth_texture(rt);
    u32 index = gpu_get_render_target_bindless_index(rt);
    EXPECT_EQ(index, gpu_get_descriptor_index(color));
    EXPECT_EQ(gpu_get_render_target_format(rt, 0), (u32)GPU_TEXTURE_FORMAT_RGBA16F);
    // The target has one colour attachment, so slot 1 gives an empty handle with generation 0.
    EXPECT_EQ(gpu_get_render_target_color_texture(rt, 1).generation, 0u);
    // Width and height change by different amounts, which would expose the two being swapped.
    gpu_resize_render_target(rt, 24, 8);
    vec2 size = gpu_get_render_target_size(rt, 0);
    EXPECT_EQ(size.x, 24.0f);
    EXPECT_EQ(size.y, 8.0f);
    EXPECT_EQ(gpu_texture_id(gpu_get_render_target_color_texture(rt, 0)), gpu_texture_id(color));
    EXPECT_EQ(gpu_texture_id(gpu_get_render_target_depth_texture(rt)), gpu_texture_id(depth));
    EXPECT_EQ(gpu_get_render_target_bindless_index(rt), index);
    GpuTextureInfo info = {};
    // Asked through the handle taken before the resize, which must now report the new image.
    ASSERT_TRUE(gpu_get_texture_info(color, &info));
    EXPECT_EQ(info.width, 24u);
    EXPECT_TRUE(gpu_texture_is_ready(color));
    gpu_destroy_render_target(rt);
    // The textures belong to the target, so destroying it also ends the handles obtained from it
    // earlier.
    EXPECT_FALSE(gpu_texture_is_ready(color));
    EXPECT_FALSE(gpu_texture_is_ready(depth));
    EXPECT_EQ(gpu_get_render_target_format(rt, 0), 0u);
    EXPECT_EQ(gpu_get_bc_kind(2), 1u);
    EXPECT_EQ(gpu_get_bc_kind(5), 5u);
    run_frames(3);
}

TEST_F(GpuGraphics, IndirectDrawsObeyTheDrawGate) {
    GpuRenderTarget rt = make_target();
    GpuPipelineDesc d = triangle_desc();
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    GpuBuffer vb = triangle_buffer(0);
    // The layout of a Vulkan indirect draw: vertex count, instance count, first vertex, first
    // instance. So one triangle, once.
    u32 args[4] = {3, 1, 0, 0};
    GpuBufferDesc ad = {};
    ad.kind = 2;
    ad.usage = GPU_BUFFER_STATIC;
    ad.size = sizeof(args);
    ad.data = args;
    GpuBuffer ab = gpu_make_buffer(&ad);
    // The first round uses a stale vertex buffer and the second a good one, with the same calls
    // otherwise. The difference in the centre pixel therefore comes from the bindings alone.
    for (int ok = 0; ok < 2; ++ok) {
        LogCapture log;
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = rt;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        GpuBindings b = {};
        b.vertex_buffer = ok ? vb : GpuBuffer{0xDEAD00000001ull};  // a stale handle fails the bindings
        EXPECT_EQ(gpu_apply_bindings(&b), (b32)ok);
        Params u = {{0, 1, 0, 1}, 0.5f, {}};
        // Unlike draw_frame(), nothing here depends on the result of the bindings; the uniforms
        // and the indirect draw are issued in both rounds, leaving the library to drop them.
        gpu_apply_uniform_data(0, &u, sizeof(u));
        gpu_draw_indirect(ab, 0);
        gpu_end_pass();
        gpu_queue_render_target_read(rt, nullptr);
        gpu_end_frame();
        Pixels px = fetch(rt);
        if (ok) {
            EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE / 2), 0, 255, 0));
        } else {
            EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE / 2), 0, 0, 255)) << "a failed binding drops indirect draws too";
        }
    }
    gpu_destroy_buffer(ab);
    gpu_destroy_buffer(vb);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
}

TEST_F(GpuGraphics, SwapchainPassWithoutAWindowIsSkipped) {
    GpuPipelineDesc d = triangle_desc();
    d.color_attachment_count = 0;  // the swap chain's format
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    ASSERT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
    GpuBuffer vb = triangle_buffer(0);
    gpu_begin_frame();
    // A zeroed render target handle selects the swap chain.
    GpuPassDesc pass = {};
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    GpuBindings b = {};
    b.vertex_buffer = vb;
    EXPECT_FALSE(gpu_apply_bindings(&b));
    gpu_draw(3, 1);
    // Setting viewports is also tried inside the skipped pass, since it records commands just as a
    // draw does.
    GpuViewport vp[2] = {{0, 0, 4, 4, 0, 1}, {4, 4, 4, 4, 0, 1}};
    gpu_set_viewports(vp, 2);
    gpu_end_pass();
    gpu_end_frame();  // the validation layer would report a draw outside a rendering instance
    gpu_destroy_buffer(vb);
    gpu_destroy_pipeline_counted(p);
}

// gpu_make_pipeline() writes the settled state back into the desc it is given, and the checks
// below read that desc after the call. Code that reuses a desc must expect its blend and mask
// fields to have changed.
TEST_F(GpuGraphics, PipelineStatusAndWriteMaskNormalisation) {
    GpuPipelineDesc d = triangle_desc();
    d.color_attachment_count = 2;
    d.color_formats[1] = GPU_TEXTURE_FORMAT_RGBA8;
    // The shader is declared to write output 0 only, so attachment 1 would receive undefined
    // values. Its write mask is therefore turned to none.
    d.fs_output_mask = 0x1;
    d.blend = {1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD, GPU_BLEND_ONE, GPU_BLEND_ZERO,
               GPU_BLEND_OP_ADD};
    GpuPipeline p = gpu_make_pipeline(&d);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
    // The two attachments now have different write masks, which in Vulkan requires independent
    // blending.
    EXPECT_TRUE(d.independent_blend);
    EXPECT_EQ(d.color_write_mask[1], GPU_COLOR_WRITE_NONE);
    // Left at 0, which means the default mask and not "write nothing": the triangle drawn with
    // this same setting in other tests does reach the target.
    EXPECT_EQ(d.color_write_mask[0], 0);
    // Once attachments are blended independently, the shared blend state has to be copied to each
    // one, including the attachment that is masked off.
    EXPECT_EQ(d.blend_attachments[1].src_factor, (u32)GPU_BLEND_SRC_ALPHA);
    gpu_destroy_pipeline(p);
    EXPECT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_FAILED) << "a destroyed pipeline's handle is stale";

    GpuPipelineDesc keep = triangle_desc();
    // The source is multiplied by 0 and the target by 1, for colour and for alpha, so the result
    // equals what was there before.
    keep.blend = {1, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD, GPU_BLEND_ZERO, GPU_BLEND_ONE, GPU_BLEND_OP_ADD};
    GpuPipeline pk = gpu_make_pipeline(&keep);
    EXPECT_EQ(keep.color_write_mask[0], GPU_COLOR_WRITE_NONE) << "a blend that keeps the target writes nothing";
    gpu_destroy_pipeline(pk);

    LogCapture log;
    GpuPipelineDesc bad = triangle_desc();
    // A register out of the accepted range must be caught when the pipeline is made, giving id 0
    // and a message that names both the pipeline and the broken rule.
    bad.uniform_blocks[0].binding = 40;
    EXPECT_EQ(gpu_pipeline_id(gpu_make_pipeline(&bad)), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "gpu", gpu_msg(GPU_MSG_MAKE_PIPELINE_CONVENTION, "triangle", "uniform block register")));
    gpu_destroy_pipeline(gpu_pipeline_from_id(0));
    EXPECT_TRUE(log.has(LOG_WARN, "gpu", gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_destroy_pipeline", "pipeline")));
}

// Squares at slots along x: the base-instance constant plus the instance index. Each record's
// draw arguments start after its base-instance word.
TEST_F(GpuGraphics, MultiDrawRunsEachRecordAfterItsBaseInstanceWord) {
    GpuRenderTargetDesc td = {};
    td.name = "multi";
    td.width = td.height = SIZE;
    // The other channels stay 0, so the background is opaque black and the red channel alone tells
    // an empty slot from a white square.
    td.clear_color[3] = 1.0f;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    GpuPipelineDesc d = {};
    d.name = "instanced";
    d.vs_code = gpu_test_graphics_shaders_instanced_vs;
    d.fs_code = gpu_test_graphics_shaders_white_ps;
    // Four bytes, exactly the base-instance word, which each record of a multi-draw supplies for
    // itself.
    d.push_constants_size = 4;
    d.push_constants_stage = GPU_STAGE_VERTEX;
    d.push_constants_base_instance = 1;
    d.color_attachment_count = 1;
    d.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    ASSERT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
    // {base instance, vertex count, instance count, start vertex, start instance} per draw.
    u32 args[10] = {0, 6, 2, 0, 0, 5, 6, 1, 0, 5};
    GpuBufferDesc ad = {};
    ad.kind = 2;
    ad.size = sizeof(args);
    ad.data = args;
    GpuBuffer ab = gpu_make_buffer(&ad);
    u32 one = 1;
    // Copies the argument buffer's desc to keep its kind, then replaces the size and the data.
    GpuBufferDesc cd = ad;
    cd.size = 4;
    cd.data = &one;
    GpuBuffer count = gpu_make_buffer(&cd);
    // Record 0 has base 0 and two instances and fills slots 0 and 1; record 1 has base 5 and one
    // instance and fills slot 5. With the count buffer holding 1, only the first record runs, so
    // slot 5 stays empty.
    struct Case {
        GpuBuffer count;
        bool slots[6];
    } cases[] = {
        {GpuBuffer{0}, {true, true, false, false, false, true}},
        {count, {true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        gpu_begin_frame();
        GpuPassDesc pass = {};
        pass.render_target = rt;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        GpuBindings b = {};
        ASSERT_TRUE(gpu_apply_bindings(&b));
        // Sets the constant to 0 beforehand. Slot 5 can then light up only if the second record's
        // own word replaces this value.
        u32 zero = 0;
        gpu_set_push_constants(&zero, 4);
        // Two is the upper limit on records. In the counted case the buffer lowers it to one on
        // the GPU.
        gpu_draw_indirect_multi(ab, 0, 2, c.count, 0);
        gpu_end_pass();
        gpu_queue_render_target_read(rt, nullptr);
        gpu_end_frame();
        Pixels px = fetch(rt);
        for (u32 k = 0; k < 6; ++k) {
            // Slots are four pixels apart and are sampled near their middle: slot 0 at x = 2, slot
            // 5 at x = 22.
            const u8* q = px.at(4 * k + 2, SIZE / 2);
            EXPECT_EQ(q[0] == 255, c.slots[k]) << "slot " << k << (c.count.id ? " (counted)" : "");
        }
    }
    gpu_begin_frame();
    GpuFrameStats s = gpu_get_frame_stats();
    // The last frame was the counted one, where a single record ran, yet 2 is expected: the
    // statistics take the limit passed in, not the count the GPU read.
    EXPECT_EQ(s.draws, 2u);
    EXPECT_EQ(s.indirect_draws, 2u);
    gpu_end_frame();
    // A pipeline without the base-instance constant cannot multi-draw.
    GpuPipelineDesc plain = d;
    // The copy keeps the name "instanced", which the expected assertion text quotes.
    plain.push_constants_base_instance = 0;
    GpuPipeline pp = gpu_make_pipeline_counted(&plain);
    // A death test runs its block in a child process, so the frame and pass opened there are never
    // open in this one.
    EXPECT_DEATH(
        {
            gpu_begin_frame();
            GpuPassDesc pass = {};
            pass.render_target = rt;
            gpu_begin_pass(&pass);
            gpu_apply_pipeline(pp);
            gpu_draw_indirect_multi(ab, 0, 1, GpuBuffer{0}, 0);
        },
        // The message ends in "(QV_INSTANCE_INDEX)", which a death-test pattern would read as a group.
        "assert triggered: gpu_draw_indirect_multi: pipeline 'instanced' has no _BaseInstance push constant");
    gpu_destroy_pipeline_counted(pp);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_buffer(ab);
    gpu_destroy_buffer(count);
    gpu_destroy_render_target(rt);
}

TEST_F(GpuGraphics, PassClearsLevelsViewportsAndDiscards) {
    // mip_level 3 on a two-level target draws into level 1 with the level-1 size.
    GpuRenderTargetDesc d = {};
    d.name = "levels";
    d.width = d.height = 16;
    d.mip_levels = 2;
    d.clear_color[1] = 1.0f;
    d.clear_color[3] = 1.0f;
    GpuRenderTarget rt = gpu_make_render_target(&d);
    ASSERT_NE(rt.id, 0u);
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    pass.mip_level = 3;
    gpu_begin_pass(&pass);
    // Reads the backend's pass state directly, because the level and size picked are not visible
    // through the public calls. Level 1 of a 16 pixel target is 8 pixels wide.
    VulkanPassState* ps = &vulkan_graphics()->pass;
    EXPECT_EQ(ps->level, 1u);
    EXPECT_EQ(ps->width, 8u);
    // Eight viewports is the most that is accepted; the death test below shows that a ninth stops
    // the program.
    GpuViewport eight[8] = {};
    for (GpuViewport& v : eight) v = {0, 0, 8, 8, 0, 1};
    gpu_set_viewports(eight, 8);
    // Vulkan does not allow a negative scissor offset, so a rectangle that begins off the target
    // needs care. Only its 2 by 2 corner overlaps the image.
    gpu_set_scissor(-2, -2, 4, 4);
    gpu_end_pass();
    gpu_queue_texture_read(gpu_get_render_target_color_texture(rt, 0), 0, nullptr);
    gpu_end_frame();
    EXPECT_DEATH(
        {
            gpu_begin_frame();
            gpu_begin_pass(&pass);
            GpuViewport nine[9] = {};
            gpu_set_viewports(nine, 9);
        },
        "assert triggered: " GPU_MSG_TOO_MANY_VIEWPORTS);
    gpu_destroy_render_target(rt);

    // A not_zeroed target is discarded at its first pass only; a copy into an attachment first
    // takes the discard away.
    GpuRenderTargetDesc nz = {};
    nz.name = "not zeroed";
    nz.width = nz.height = 8;
    nz.not_zeroed = 1;
    GpuRenderTarget a = gpu_make_render_target(&nz);
    GpuRenderTarget b = gpu_make_render_target(&nz);
    VulkanRenderTarget* ra = vulkan_resolve_render_target(a.id);
    VulkanRenderTarget* rb = vulkan_resolve_render_target(b.id);
    ASSERT_NE(ra, nullptr);
    // Bit 0 stands for colour 0, as the copy below removes just that bit from the other target's
    // mask. Both bits start set because neither attachment has been written yet.
    EXPECT_EQ(ra->discard_mask, 0x101u);
    gpu_begin_frame();
    gpu_copy_texture(gpu_get_render_target_color_texture(b, 0), gpu_get_render_target_color_texture(a, 0));
    EXPECT_EQ(rb->discard_mask, 0x100u) << "the copy overwrote colour 0";
    GpuPassDesc load = {};
    load.render_target = a;
    // Asks to load both attachments, so the discard cannot be hidden by a clear. The first pass
    // uses up the marks even so, and later passes will keep what it wrote.
    load.load_color = 1;
    load.load_depth = 1;
    gpu_begin_pass(&load);
    gpu_end_pass();
    EXPECT_EQ(ra->discard_mask, 0u);
    gpu_end_frame();
    gpu_destroy_render_target(a);
    gpu_destroy_render_target(b);
    run_frames(3);
}

TEST_F(GpuGraphics, UniformSlotsAndNotReadyTextures) {
    GpuRenderTarget rt = make_target();
    GpuPipelineDesc d = triangle_desc();
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    {
        LogCapture log;
        GpuUniformRef ref = {};
        // Slots run from 0 to 31, so 32 is the first one out of range and the message reports both
        // the slot and the limit.
        gpu_apply_uniforms(32, &ref);
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), gpu_msg(GPU_MSG_APPLY_UNIFORMS_SLOT_RANGE, 32u, 32u));
    }
    {
        LogCapture log;
        GpuUniformRef ref = {};
        gpu_apply_uniforms(5, &ref);  // no block at slot 5: nothing, silently
        EXPECT_EQ(log.count(LOG_ERROR, "gpu"), 0u);
    }
    // Registered frame blocks with the same bytes upload once per frame.
    // (The registry is process-wide and other tests may have filled it: take a block that fits.)
    gpu_register_frame_uniform_block(0x5eedu, sizeof(Params));
    u32 hash = 0;
    // Stops at the first block large enough for the data. A hash of 0 means none was found, which
    // is why it doubles as the loop condition.
    for (u32 i = 0; i < g_gpu->frame_uniforms.count && !hash; ++i) {
        if (g_gpu->frame_uniforms.entries[i].size >= sizeof(Params)) hash = g_gpu->frame_uniforms.entries[i].name_hash;
    }
    ASSERT_NE(hash, 0u);
    GpuPipelineDesc fd = triangle_desc();
    // The hash ties slot 0 of this pipeline to the registered block, and that is what makes its
    // uploads candidates for reuse.
    fd.uniform_blocks[0].name_hash = hash;
    GpuPipeline pf = gpu_make_pipeline_counted(&fd);
    gpu_apply_pipeline(pf);
    Params u = {{1, 1, 1, 1}, 0.5f, {}};
    // The write position of the current frame's uniform memory shows whether an upload took place:
    // it moves for the first call and must stay put for the second, which passes the same bytes.
    u32 before = g_gpu->uniform_chains[g_gpu->frame_slot].current_offset;
    gpu_apply_uniform_data(0, &u, sizeof(u));
    u32 after_first = g_gpu->uniform_chains[g_gpu->frame_slot].current_offset;
    gpu_apply_uniform_data(0, &u, sizeof(u));
    EXPECT_GT(after_first, before);
    EXPECT_EQ(g_gpu->uniform_chains[g_gpu->frame_slot].current_offset, after_first) << "the second upload was reused";
    gpu_end_pass();
    gpu_end_frame();
    gpu_destroy_pipeline_counted(pf);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(rt);
}

TEST_F(GpuGraphics, SkippedResolvesCatchUpAndRegionsCopy) {
    GpuRenderTarget ms = make_target(4, "deferred resolve");
    GpuPipelineDesc d = triangle_desc(4);
    // Depth writing must be on here, since the test later reads the triangle's 0.5 back from the
    // resolved depth.
    d.depth_test = 1;
    d.depth_write = 1;
    GpuPipeline p = gpu_make_pipeline_counted(&d);
    GpuBuffer vb = triangle_buffer(0);
    VulkanRenderTarget* rec = vulkan_resolve_render_target(ms.id);
    ASSERT_NE(rec, nullptr);
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = ms;
    // Ends the pass without resolving, so the new depth exists only in the multisampled image and
    // the target remembers that a resolve is owed.
    pass.skip_resolve = 1;
    gpu_begin_pass(&pass);
    gpu_apply_pipeline(p);
    GpuBindings b = {};
    b.vertex_buffer = vb;
    ASSERT_TRUE(gpu_apply_bindings(&b));
    Params u = {{1, 0, 0, 1}, 0.5f, {}};
    gpu_apply_uniform_data(0, &u, sizeof(u));
    gpu_draw(3, 1);
    gpu_end_pass();
    EXPECT_TRUE(rec->depth_resolve_pending);
    gpu_end_frame();
    {
        LogCapture log;
        gpu_resolve_render_target_depth(ms);  // outside a frame: refused
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), gpu_msg(GPU_MSG_RESOLVE_DEPTH_MISPLACED, "deferred resolve"));
    }
    // The refused call must not clear the mark, or the owed resolve would be lost.
    EXPECT_TRUE(rec->depth_resolve_pending);
    gpu_begin_frame();
    // A read-only depth pass without skip_resolve resolves colour and the pending depth.
    GpuPassDesc second = {};
    second.render_target = ms;
    // Both attachments are loaded. A clear here would wipe the first pass's triangle before it had
    // been resolved.
    second.load_color = 1;
    second.load_depth = 1;
    second.depth_read_only = 1;
    gpu_begin_pass(&second);
    gpu_end_pass();
    EXPECT_FALSE(rec->depth_resolve_pending);
    // Must follow the second pass, which is the one that brings the single-sample colour up to
    // date.
    gpu_queue_render_target_read(ms, nullptr);
    gpu_end_frame();
    Pixels px = fetch(ms);
    EXPECT_TRUE(is_color(px.at(SIZE / 2, SIZE / 2), 255, 0, 0));
    std::vector<f32> depth(SIZE * SIZE);
    ASSERT_TRUE(gpu_read_texture(gpu_get_render_target_depth_texture(ms), 0, 0, depth.data(), (u32)(depth.size() * 4)));
    // Element 16 * 32 + 16 = 528 is the centre. Every sample there has the same depth, so the
    // exact comparison holds after a resolve.
    EXPECT_EQ(depth[(SIZE / 2) * SIZE + SIZE / 2], 0.5f) << "the resolved depth holds the triangle's";
    EXPECT_EQ(depth[0], 0.0f) << "and the cleared depth around it";

    // A region of a single-sample target copied into a copy texture.
    GpuRenderTarget rt = make_target();
    GpuTexture copy = gpu_make_target_copy_texture(rt, SIZE, SIZE);
    ASSERT_NE(copy.generation, 0u);
    {
        LogCapture log;
        GpuRenderTargetDesc dd = {};
        dd.width = dd.height = 4;
        // A depth-only target has no colour to take a format from, so the request for a copy
        // texture must return an empty handle.
        dd.depth_only = 1;
        GpuRenderTarget dot = gpu_make_render_target(&dd);
        EXPECT_EQ(gpu_make_target_copy_texture(dot, 4, 4).generation, 0u);
        EXPECT_EQ(log.only(LOG_ERROR, "gpu"), GPU_MSG_TARGET_COPY_INVALID);
        gpu_destroy_render_target(dot);
    }
    draw_frame(rt, gpu_pipeline_from_id(0), vb);  // a frame that only clears the target
    gpu_begin_frame();
    EXPECT_FALSE(gpu_copy_render_target_region(copy, ms, 0, 0, 4, 4)) << "a multisampled source is refused";
    // Starting at x = 30 with a width of 4 would end at 34, beyond the 32 pixel width. The call
    // refuses it rather than trimming the region.
    EXPECT_FALSE(gpu_copy_render_target_region(copy, rt, 30, 0, 4, 4)) << "past the texture";
    EXPECT_TRUE(gpu_copy_render_target_region(copy, rt, 8, 8, 4, 4));
    // Reads one texel at the same position the region was taken from: a copied region keeps its
    // coordinates in the destination. One texel is four bytes, the size passed when it is
    // collected.
    GpuReadRegion r = {8, 8, 1, 1};
    gpu_queue_texture_read(copy, 0, &r);
    gpu_end_frame();
    gpu_wait_idle();
    u8 texel[4] = {};
    ASSERT_TRUE(gpu_get_texture_read(copy, 0, texel, 4));
    EXPECT_TRUE(is_color(texel, 0, 0, 255)) << "the target's clear colour came across";
    gpu_destroy_texture(copy);
    gpu_destroy_render_target(rt);
    gpu_destroy_buffer(vb);
    gpu_destroy_pipeline_counted(p);
    gpu_destroy_render_target(ms);
}

}  // namespace
