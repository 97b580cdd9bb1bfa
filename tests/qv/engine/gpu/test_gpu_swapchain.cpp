// The swap chain on an SDL2 window. Runs as its own ctest entry on an X server of its own
// (scripts/with_x_server; the entry sets QV_GPU_WINDOW_TEST=1); elsewhere it skips.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gpu_test_graphics_shaders.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Clears the acquired back buffer on the frame list, as a pass drawing to the swap chain would.
void clear_back_buffer(GpuDeviceState* dev, float red) {
    // The acquire has to come first, since it decides which image the index read on the next line
    // refers to. A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(vulkan_acquire_back_buffer());
    GpuBackBuffer* bb = &dev->back_buffers[dev->back_buffer_index];
    VkImageMemoryBarrier2 b = {};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    // Waiting on all stages keeps the layout change behind any earlier work, whatever stage that
    // work uses.
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
    b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    // Vulkan needs the layout the image is really in, so it is taken from the tracked value and
    // not assumed; the first use and later uses of an image can differ.
    b.oldLayout = bb->layout;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = bb->image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkDependencyInfo di = {};
    di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    di.imageMemoryBarrierCount = 1;
    di.pImageMemoryBarriers = &b;
    vkCmdPipelineBarrier2(dev->frame_list, &di);
    VkClearColorValue color = {{red, 0.2f, 0.3f, 1.0f}};
    VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(dev->frame_list, bb->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
    // The tracked layout must follow the barrier recorded above, or the next barrier on this image
    // would name a wrong old layout.
    bb->layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
}

TEST(GpuSwapchain, PresentsResizesAndRecreatesDepth) {
    const char* enabled = getenv("QV_GPU_WINDOW_TEST");
    // Only the first character is looked at: an unset variable, an empty one or "0" skips the
    // test.
    if (!enabled || enabled[0] != '1') {
        GTEST_SKIP() << "needs a display: run by the test_qv_gpu_swapchain ctest entry";
    }
    test_use_lavapipe();
    tctx_set(test_lane_context());  // the GPU layer takes scratch memory from lane 0
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // SDL can create a Vulkan surface only for a window made with this flag.
    SDL_Window* window = SDL_CreateWindow("gpu test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    GpuInitDesc desc = {};
    desc.window = window;
    desc.width = 320;
    desc.height = 240;
    desc.vsync = 1;
    GpuDeviceState* dev = gpu_init(&desc);
    ASSERT_NE(dev, nullptr);
    gpu_test_set_wait_timeout();
    EXPECT_EQ(dev->debug_queue.total, 0u) << "validation messages during start-up";
    EXPECT_NE(dev->swapchain, nullptr);
    EXPECT_GE(dev->back_buffer_count, 2u);
    EXPECT_EQ(dev->width, 320u);
    EXPECT_EQ(dev->height, 240u);
    EXPECT_NE(dev->backbuffer_depth.handle, 0u);
    EXPECT_EQ(dev->backbuffer_depth_layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);

    // With vsync the interval is stored, clamped to 1..4.
    const u32 intervals[][2] = {{0, 1}, {7, 4}, {2, 2}};
    // The call returns 1 for every input, so the clamped value has to be read from the device
    // state: 0 becomes 1, 7 becomes 4 and 2 stays.
    for (const auto& c : intervals) {
        EXPECT_EQ(gpu_set_sync_interval(c[0]), 1u);
        EXPECT_EQ(dev->sync_interval, c[1]);
    }
    // The loop leaves the interval at 2; the frames below run with 1.
    gpu_set_sync_interval(1);

    // Later counts are relative to this one: the six frames bring it to presented + 6.
    const u64 presented = gpu_get_presented_frame_count();
    for (u32 i = 0; i < 6; ++i) {
        gpu_begin_frame();
        clear_back_buffer(dev, 0.1f * (float)i);
        gpu_end_frame();
        EXPECT_FALSE(dev->back_buffer_acquired) << "presented";
        EXPECT_EQ(gpu_get_presented_frame_count(), presented + i + 1);
    }
    // A frame that never draws to the swap chain is submitted and signalled, not presented.
    u64 serial = gpu_get_frame_index();
    // Nothing acquires a back buffer in this frame, so the frame index moves on by one while the
    // presented count stays at + 6.
    gpu_begin_frame();
    gpu_end_frame();
    EXPECT_EQ(gpu_get_frame_index(), serial + 1);
    EXPECT_FALSE(dev->back_buffer_drawn);
    EXPECT_EQ(gpu_get_presented_frame_count(), presented + 6);

    // Resizing with the current size or a zero side does nothing.
    u64 depth = dev->backbuffer_depth.handle;
    // Unchanged handles are the evidence that neither the swap chain nor its depth was recreated
    // by the two calls below.
    VkSwapchainKHR swapchain = dev->swapchain;
    gpu_resize_swapchain(320, 240);
    gpu_resize_swapchain(0, 240);
    EXPECT_EQ(dev->swapchain, swapchain);
    EXPECT_EQ(dev->backbuffer_depth.handle, depth);

    // The window changes size first and its events are pumped, because on X11 the surface takes
    // its extent from the window and a swap chain has to match it.
    SDL_SetWindowSize(window, 400, 300);
    SDL_PumpEvents();
    gpu_resize_swapchain(400, 300);
    EXPECT_EQ(dev->width, 400u);
    EXPECT_EQ(dev->height, 300u);
    EXPECT_NE(dev->backbuffer_depth.handle, 0u);
    EXPECT_EQ(dev->backbuffer_depth_layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    const GpuMemoryReport* r = gpu_get_memory_report();
    u32 depth_entries = 0;
    for (u32 i = 0; i < r->count; ++i) {
        // Removed tracker entries keep their position with a null label, so the label is tested
        // before strcmp may read it.
        if (r->entries[i].label && strcmp(r->entries[i].label, "backbuffer_depth") == 0) {
            depth_entries++;
            // 400 * 300 * 4 = 480000 bytes is a lower bound; the allocation may be larger than the
            // texels.
            EXPECT_GE(r->entries[i].size, 400ull * 300ull * 4ull);
        }
    }
    EXPECT_EQ(depth_entries, 1u);  // the old depth left the tracker

    for (u32 i = 0; i < 3; ++i) {
        gpu_begin_frame();
        clear_back_buffer(dev, 0.5f);
        gpu_end_frame();
    }
    // Six frames before the resize and three after it make nine; the frame that drew nothing does
    // not count.
    EXPECT_EQ(gpu_get_presented_frame_count(), presented + 9) << "the resized swap chain presents";
    // A pass on the swap chain: cleared red, a green triangle in the middle, read back as RGBA
    // whatever order the swap chain's format has.
    {
        u8 none[4];
        u32 w = 0, h = 0;
        EXPECT_FALSE(gpu_read_swapchain(none, sizeof none, &w, &h)) << "nothing was requested";
        GpuPipelineDesc d = {};
        d.name = "swapchain triangle";
        d.vs_code = gpu_test_graphics_shaders_triangle_vs;
        d.fs_code = gpu_test_graphics_shaders_color_ps;
        d.uniform_block_count = 1;
        d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, 32, 0, 0, 0};
        d.vertex_layout.stride = 8;
        d.vertex_layout.attr_count = 1;
        d.vertex_layout.attrs[0] = {GPU_VERTEX_FORMAT_FLOAT2, 0, 0};
        GpuPipeline p = gpu_make_pipeline_counted(&d);
        ASSERT_EQ(gpu_pipeline_status(p), GPU_PIPELINE_READY);
        // At height 0 the triangle spans x from -0.25 to 0.25, so it covers the centre pixel,
        // while the corner pixel lies outside and keeps the clear colour.
        f32 tri[6] = {-0.5f, -0.5f, 0.5f, -0.5f, 0.0f, 0.5f};
        GpuBufferDesc bd = {};
        bd.kind = 0;
        bd.size = sizeof tri;
        bd.data = tri;
        GpuBuffer vb = gpu_make_buffer(&bd);
        gpu_begin_frame();
        // No render target is set, which directs the pass to the swap chain.
        GpuPassDesc pass = {};
        pass.clear_color[0] = 1.0f;
        pass.clear_color[3] = 1.0f;
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        GpuBindings b = {};
        b.vertex_buffer = vb;
        ASSERT_TRUE(gpu_apply_bindings(&b));
        // Eight floats are 32 bytes, the size declared for uniform block 0 in the pipeline
        // description.
        f32 params[8] = {0, 1, 0, 1, 0.5f, 0, 0, 0};
        gpu_apply_uniform_data(0, params, sizeof params);
        gpu_draw(3, 1);
        gpu_end_pass();
        // The request has to be made before the frame ends: once presented, an image may not be
        // accessed until it is acquired again.
        gpu_request_swapchain_read();
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> px((size_t)dev->width * dev->height * 4);
        {
            LogCapture log;
            EXPECT_FALSE(gpu_read_swapchain(px.data(), px.size() - 1, &w, &h));
            EXPECT_EQ(log.count(LOG_ERROR, "gpu"), 1u);
        }
        EXPECT_FALSE(gpu_read_swapchain(px.data(), px.size(), &w, &h)) << "a refused read drops the frame's copy";
        // The refused read used up the first frame's copy, so the same pass is drawn and requested
        // again to get one that can be fetched.
        gpu_begin_frame();
        gpu_begin_pass(&pass);
        gpu_apply_pipeline(p);
        ASSERT_TRUE(gpu_apply_bindings(&b));
        gpu_apply_uniform_data(0, params, sizeof params);
        gpu_draw(3, 1);
        gpu_end_pass();
        gpu_request_swapchain_read();
        gpu_end_frame();
        gpu_wait_idle();
        ASSERT_TRUE(gpu_read_swapchain(px.data(), px.size(), &w, &h));
        EXPECT_EQ(w, dev->width);
        EXPECT_EQ(h, dev->height);
        const u8* corner = &px[0];
        // With 400x300 this is texel (200, 150), at byte (150 * 400 + 200) * 4 = 240800.
        const u8* centre = &px[((size_t)(h / 2) * w + w / 2) * 4];
        EXPECT_EQ(corner[0], 255);
        EXPECT_EQ(corner[1], 0);
        EXPECT_EQ(corner[2], 0);
        EXPECT_EQ(corner[3], 255);
        EXPECT_EQ(centre[0], 0);
        EXPECT_EQ(centre[1], 255);
        EXPECT_EQ(centre[2], 0);
        EXPECT_FALSE(gpu_read_swapchain(px.data(), px.size(), &w, &h)) << "each request is fetched once";
        gpu_destroy_buffer(vb);
        gpu_destroy_pipeline_counted(p);
    }

    gpu_wait_idle();
    EXPECT_FALSE(gpu_is_device_lost());
    // Messages are drained after the GPU has gone idle, so that those raised by the last frames
    // are in the total checked next.
    vulkan_drain_debug_messages();
    EXPECT_EQ(dev->debug_queue.total, 0u) << "the validation layer reported messages (logged above)";
    // The engine ends with its device alive; the test hands the window's objects back so that
    // SDL can go as well.
    vkQueueWaitIdle(dev->direct_queue);
    // Objects go in the reverse order of their dependence: views before the swap chain that owns
    // their images, the swap chain before its surface, and the surface before the window.
    for (u32 i = 0; i < dev->back_buffer_count; ++i) vkDestroyImageView(dev->device, dev->back_buffers[i].view, nullptr);
    // The device state outlives this test, so the count and the handles are cleared to leave
    // nothing in it that refers to destroyed objects.
    dev->back_buffer_count = 0;
    vkDestroySwapchainKHR(dev->device, dev->swapchain, nullptr);
    dev->swapchain = VK_NULL_HANDLE;
    vkDestroySurfaceKHR(dev->instance, dev->surface, nullptr);
    dev->surface = VK_NULL_HANDLE;
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
