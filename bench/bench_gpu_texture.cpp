// Texture uploads and descriptor slots on lavapipe.
//
// Upload bandwidth: textures made from RGBA8 pixels through the layer (staging
// in the upload ring, copies on the copy queue, waited for until the copy fence
// has them all) against the same uploads recorded by hand on the same device:
// images with memory of their own, one reused mapped staging buffer, one list of
// copies submitted through the synchronous upload context, the images placed in
// one memory block allocated once (as the layer places small textures in its
// heaps). Alternated rep by rep.
//
// Slot take and give-back: the texture slot pool's O(1) stack, 512 slots taken
// then given back, per second.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"

namespace {

const u32 SIDE = 1024;
const u32 COUNT = 12;  // 48 MiB per rep: within the 64 MiB upload ring
const u64 BYTES = (u64)SIDE * SIDE * 4;

// An image placed at a slot of one reused memory block, as a hand-written upload would make it.
VkImage hand_image(VkDeviceMemory* block, u32 index) {
    GpuDeviceState* dev = g_gpu;
    VkImageCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {SIDE, SIDE, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkImage image = VK_NULL_HANDLE;
    BENCH_CHECK(vkCreateImage(dev->device, &ci, nullptr, &image) == VK_SUCCESS, "vkCreateImage failed");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev->device, image, &req);
    u64 stride = (req.size + req.alignment - 1) / req.alignment * req.alignment;
    if (!*block) {
        VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, stride * COUNT,
                                   vulkan_find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0)};
        BENCH_CHECK(vkAllocateMemory(dev->device, &ai, nullptr, block) == VK_SUCCESS, "image memory failed");
    }
    BENCH_CHECK(vkBindImageMemory(dev->device, image, *block, stride * index) == VK_SUCCESS, "image binding failed");
    return image;
}

}  // namespace

int main() {
    bench_gpu_start();
    GpuDeviceState* dev = g_gpu;
    std::vector<u8> pixels(BYTES);
    for (u64 i = 0; i < BYTES; ++i) pixels[i] = (u8)(i * 13);
    VulkanMappedBuffer staging;
    BENCH_CHECK(vulkan_committed_buffer_create(BYTES * COUNT, VULKAN_HEAP_UPLOAD, 0, &staging) == VK_SUCCESS &&
                    staging.mapped,
                "the staging buffer could not be made");

    std::vector<GpuTexture> ours;
    std::vector<VkImage> hand;
    VkDeviceMemory block = VK_NULL_HANDLE;
    auto settle = [&] {
        for (GpuTexture t : ours) gpu_destroy_texture(t);
        ours.clear();
        gpu_begin_frame();
        gpu_end_frame();
        gpu_wait_idle();
        for (VkImage h : hand) vkDestroyImage(dev->device, h, nullptr);
        hand.clear();
    };
    const BenchRuns runs = bench_alternate(
        9,
        [&] {
            settle();
            double t0 = bench_seconds();
            for (u32 i = 0; i < COUNT; ++i) ours.push_back(gpu_make_texture_rgba8(SIDE, SIDE, pixels.data(), 0));
            vulkan_copy_batch_submit();
            vulkan_wait_fence_unbounded(dev->copy_fence, dev->copy_fence_last);
            double t = bench_seconds() - t0;
            for (GpuTexture x : ours) BENCH_CHECK(x.generation != 0, "a texture could not be made");
            return t;
        },
        [&] {
            settle();
            double t0 = bench_seconds();
            for (u32 i = 0; i < COUNT; ++i) hand.push_back(hand_image(&block, i));
            VkCommandBuffer list = vulkan_upload_context_begin(&dev->upload_context);
            BENCH_CHECK(list, "the upload context could not begin");
            for (u32 i = 0; i < COUNT; ++i) {
                memcpy(staging.mapped + BYTES * i, pixels.data(), BYTES);
                VkImageMemoryBarrier2 b = vulkan_image_barrier(
                    hand[i], {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_COPY_BIT,
                    VK_ACCESS_2_TRANSFER_WRITE_BIT);
                vulkan_record_image_barriers(list, &b, 1);
                VkBufferImageCopy r = {};
                r.bufferOffset = BYTES * i;
                r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                r.imageExtent = {SIDE, SIDE, 1};
                vkCmdCopyBufferToImage(list, staging.buffer, hand[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
            }
            BENCH_CHECK(vulkan_upload_context_submit_wait(&dev->upload_context), "the hand-recorded copies failed");
            return bench_seconds() - t0;
        });
    settle();
    BENCH_CHECK(!gpu_is_device_lost(), "the device was lost");
    bench_print_rates("gpu_texture_upload", "hand_copy", "MB/s", (double)BYTES * COUNT / 1e6, runs);
    vulkan_committed_buffer_release(&staging);
    vkFreeMemory(dev->device, block, nullptr);

    // Slot take and give-back on a pool like the texture pool.
    GpuSlotPool pool;
    Allocator heap = {};
    heap.alloc = [](void*, u64 size, u64, b32) -> void* { return calloc(1, size); };
    heap.free = [](void*, void* p) { free(p); };
    gpu_slot_pool_init(&pool, GPU_TEXTURE_SLOT_COUNT, &heap);
    const u32 rounds = 2000;
    std::vector<u32> taken(GPU_TEXTURE_SLOT_COUNT);
    const BenchRuns slots = bench_alternate(9, [&] {
        u64 sum = 0;
        for (u32 r = 0; r < rounds; ++r) {
            for (u32 i = 0; i < GPU_TEXTURE_SLOT_COUNT; ++i) taken[i] = gpu_slot_pool_take(&pool);
            for (u32 i = 0; i < GPU_TEXTURE_SLOT_COUNT; ++i) gpu_slot_pool_give(&pool, taken[i]);
            sum += taken[r % GPU_TEXTURE_SLOT_COUNT];
        }
        bench_consume(sum);
    });
    for (u32 t : taken) BENCH_CHECK(t != GPU_SLOT_NONE, "the slot pool ran dry");
    bench_print("gpu_texture_slot_take_give", (double)rounds * GPU_TEXTURE_SLOT_COUNT / slots.median(0) / 1e6,
                "M pairs/s");
    free(pool.free_indices);
    gpu_shutdown();
    return 0;
}
