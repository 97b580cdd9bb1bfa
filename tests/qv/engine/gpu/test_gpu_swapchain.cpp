// The swap chain on an SDL2 window. Runs as its own ctest entry under
// xvfb-run (which sets QV_GPU_WINDOW_TEST=1); elsewhere it skips.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Clears the acquired back buffer on the frame list, as a pass drawing to the swap chain would.
void clear_back_buffer(GpuDeviceState* dev, float red) {
    ASSERT_TRUE(vulkan_acquire_back_buffer());
    GpuBackBuffer* bb = &dev->back_buffers[dev->back_buffer_index];
    VkImageMemoryBarrier2 b = {};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    b.dstStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
    b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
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
    bb->layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
}

TEST(GpuSwapchain, PresentsResizesAndRecreatesDepth) {
    const char* enabled = getenv("QV_GPU_WINDOW_TEST");
    if (!enabled || enabled[0] != '1') {
        GTEST_SKIP() << "needs a display: run by the test_qv_gpu_swapchain ctest entry under xvfb-run";
    }
    test_use_lavapipe();
    tctx_set(test_lane_context());  // the GPU layer takes scratch memory from lane 0
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("gpu test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    GpuInitDesc desc = {};
    desc.window = window;
    desc.width = 320;
    desc.height = 240;
    desc.vsync = 1;
    GpuDeviceState* dev = gpu_init(&desc);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->debug_queue.total, 0u) << "validation messages during start-up";
    EXPECT_NE(dev->swapchain, nullptr);
    EXPECT_GE(dev->back_buffer_count, 2u);
    EXPECT_EQ(dev->width, 320u);
    EXPECT_EQ(dev->height, 240u);
    EXPECT_NE(dev->backbuffer_depth.handle, 0u);
    EXPECT_EQ(dev->backbuffer_depth_layout, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);

    // With vsync the interval is stored, clamped to 1..4.
    const u32 intervals[][2] = {{0, 1}, {7, 4}, {2, 2}};
    for (const auto& c : intervals) {
        EXPECT_EQ(gpu_set_sync_interval(c[0]), 1u);
        EXPECT_EQ(dev->sync_interval, c[1]);
    }
    gpu_set_sync_interval(1);

    for (u32 i = 0; i < 6; ++i) {
        gpu_begin_frame();
        clear_back_buffer(dev, 0.1f * (float)i);
        gpu_end_frame();
        EXPECT_FALSE(dev->back_buffer_acquired) << "presented";
    }
    // A frame that never draws to the swap chain is submitted and signalled, not presented.
    u64 serial = gpu_get_frame_index();
    gpu_begin_frame();
    gpu_end_frame();
    EXPECT_EQ(gpu_get_frame_index(), serial + 1);
    EXPECT_FALSE(dev->back_buffer_drawn);

    // Resizing with the current size or a zero side does nothing.
    u64 depth = dev->backbuffer_depth.handle;
    VkSwapchainKHR swapchain = dev->swapchain;
    gpu_resize_swapchain(320, 240);
    gpu_resize_swapchain(0, 240);
    EXPECT_EQ(dev->swapchain, swapchain);
    EXPECT_EQ(dev->backbuffer_depth.handle, depth);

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
        if (r->entries[i].label && strcmp(r->entries[i].label, "backbuffer_depth") == 0) {
            depth_entries++;
            EXPECT_GE(r->entries[i].size, 400ull * 300ull * 4ull);
        }
    }
    EXPECT_EQ(depth_entries, 1u);  // the old depth left the tracker

    for (u32 i = 0; i < 3; ++i) {
        gpu_begin_frame();
        clear_back_buffer(dev, 0.5f);
        gpu_end_frame();
    }
    gpu_wait_idle();
    EXPECT_FALSE(gpu_is_device_lost());
    vulkan_drain_debug_messages();
    EXPECT_EQ(dev->debug_queue.total, 0u) << "the validation layer reported messages (logged above)";
    // The engine ends with its device alive; the test hands the window's objects back so that
    // SDL can go as well.
    vkQueueWaitIdle(dev->direct_queue);
    for (u32 i = 0; i < dev->back_buffer_count; ++i) vkDestroyImageView(dev->device, dev->back_buffers[i].view, nullptr);
    dev->back_buffer_count = 0;
    vkDestroySwapchainKHR(dev->device, dev->swapchain, nullptr);
    dev->swapchain = VK_NULL_HANDLE;
    vkDestroySurfaceKHR(dev->instance, dev->surface, nullptr);
    dev->surface = VK_NULL_HANDLE;
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
