// In-frame texture updates: a rectangle of blocks or of RGBA8 texels copied on
// the frame's command list from a staging buffer of its own, between barriers.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"

// A dedicated upload buffer holding rows of row_bytes at a 256-byte pitch; 0 on failure.
static b32 stage_rows(const void* data, u32 row_bytes, u32 rows, VulkanMappedBuffer* out, u32* pitch) {
    *pitch = (u32)align_up(row_bytes, GPU_UPLOAD_ROW_PITCH_ALIGN);
    // A buffer that was created but could not be mapped counts as a failure too. It is released
    // here because the callers return on 0 without touching staging.
    if (vulkan_committed_buffer_create((u64)*pitch * rows, VULKAN_HEAP_UPLOAD, 0, out) != VK_SUCCESS || !out->mapped) {
        if (out->buffer) vulkan_committed_buffer_release(out);
        return 0;
    }
    // The source rows are tightly packed while the staging rows start at multiples of the pitch.
    // With ten RGBA8 texels, row_bytes is 40 and the pitch 256, so row 1 is read from byte 40 and
    // written at byte 256.
    for (u32 r = 0; r < rows; ++r) memcpy(out->mapped + (u64)r * *pitch, (const u8*)data + (u64)r * row_bytes, row_bytes);
    return 1;
}

// Records one copy into a single mip and layer. row_length and image_height are in texels, not
// bytes, and bufferOffset stays 0, so the rectangle must begin at the start of the staging buffer.
// The caller has to move the subresource to the copy-destination state first, since the copy names
// that layout.
static void copy_rect(VkCommandBuffer list, VulkanTexture* t, const VulkanMappedBuffer* b, u32 row_length,
                      u32 image_height, u32 mip, u32 layer, u32 x, u32 y, u32 w, u32 h) {
    VkBufferImageCopy r = {};
    r.bufferRowLength = row_length;
    r.bufferImageHeight = image_height;
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
    r.imageOffset = {(i32)x, (i32)y, 0};
    r.imageExtent = {w, h, 1};
    vkCmdCopyBufferToImage(list, b->buffer, t->image, vulkan_state_layout(GPU_STATE_COPY_DEST), 1, &r);
}

void gpu_update_texture_blocks(GpuTexture texture, const GpuTextureBlockRegion* region) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !region || !vulkan_texture_main_thread("gpu_update_texture_blocks")) return;
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    if (!t) {
        QV_WARN("gpu", GPU_MSG_BLOCKS_INVALID);
        return;
    }
    if (!dev->in_frame) {
        QV_ERROR("gpu", GPU_MSG_BLOCKS_OUTSIDE_FRAME);
        return;
    }
    const GpuTextureBlockRegion* g = region;
    u32 block = gpu_dxgi_block_bytes(t->dxgi_format);
    // block is 0 for formats that are not block-compressed, so those are refused here. The mip is
    // checked before the next step shifts by it. Position and size must be multiples of 4, as a
    // copy cannot address part of a block.
    b32 fits = block && g->layer < t->layer_count && g->mip < t->mip_count && g->x % 4 == 0 && g->y % 4 == 0 &&
               g->width % 4 == 0 && g->height % 4 == 0 && g->width && g->height && g->data;
    if (fits) {
        u64 mip_w = t->width >> g->mip, mip_h = t->height >> g->mip;
        // The sums are made in 64 bits so that a huge x or width cannot wrap past the check. The
        // size must match exactly: a 16x8 region of 16-byte blocks is 4 * 2 blocks, so 128 bytes.
        fits = (u64)g->x + g->width <= mip_w && (u64)g->y + g->height <= mip_h &&
               (u64)g->size == (u64)block * (g->width / 4) * (g->height / 4);
    }
    if (!fits) {
        QV_ERROR("gpu", GPU_MSG_BLOCKS_NO_FIT, g->layer, g->mip, g->x, g->y, g->width, g->height, g->size);
        return;
    }
    VulkanMappedBuffer staging = {};
    u32 pitch = 0;
    // One staging row holds a row of blocks, which covers four texel rows, so both width and
    // height are divided by 4.
    if (!stage_rows(g->data, block * (g->width / 4), g->height / 4, &staging, &pitch)) {
        QV_ERROR("gpu", GPU_MSG_BLOCKS_STAGING_FAILED);
        return;
    }
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    // Only the written mip and layer change state; the rest of the texture keeps whatever state it
    // is in.
    vulkan_texture_transition_range(t, g->mip, 1, g->layer, 1, GPU_STATE_COPY_DEST, GPU_RESOURCE_USAGE_COPY_DST);
    // Vulkan wants the row length in texels even for block formats. A 256-byte pitch of 16-byte
    // blocks is 16 blocks, so 64 texels.
    copy_rect(list, t, &staging, pitch / block * 4, g->height, g->mip, g->layer, g->x, g->y, g->width, g->height);
    vulkan_texture_transition_range(t, g->mip, 1, g->layer, 1, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    // The list runs on the GPU after this method returns, so the staging buffer is queued for
    // release rather than destroyed here.
    gpu_defer_release_object(vulkan_buffer_object(staging.buffer, staging.memory));
}

void gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height, const void* texels) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !vulkan_texture_main_thread("gpu_update_texture_region")) return;
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    if (!t) {
        QV_WARN("gpu", GPU_MSG_REGION_INVALID);
        return;
    }
    if (width == 0 || height == 0) return;
    // Bounds are those of mip 0, the only level this method writes. In 32 bits, x = 0xFFFFFFFF
    // with width 2 would wrap to 1 and pass, hence the 64-bit sums.
    if ((u64)x + width > t->width || (u64)y + height > t->height) {
        QV_ERROR("gpu", GPU_MSG_REGION_OUT_OF_BOUNDS, x, y, width, height, t->width, t->height);
        return;
    }
    if (!dev->in_frame) {
        QV_ERROR("gpu", GPU_MSG_REGION_OUTSIDE_FRAME);
        return;
    }
    // The texels are RGBA8: any other texture would be written with bytes of the wrong layout.
    if (t->dxgi_format != GPU_DXGI_FORMAT_R8G8B8A8_UNORM && t->dxgi_format != GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB) {
        QV_ERROR("gpu", GPU_MSG_REGION_NOT_RGBA8);
        return;
    }
    if (!texels) return;
    VulkanMappedBuffer staging = {};
    u32 pitch = 0;
    if (!stage_rows(texels, width * 4, height, &staging, &pitch)) {
        QV_ERROR("gpu", GPU_MSG_REGION_STAGING_FAILED);
        return;
    }
    // Whole-texture transitions: one barrier when every subresource holds one state, else one each.
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    vulkan_texture_transition(t, GPU_STATE_COPY_DEST, GPU_RESOURCE_USAGE_COPY_DST);
    // Four bytes per texel turn the pitch into a row length: a width of 100 gives 400 bytes, a
    // pitch of 512 and a row length of 128 texels.
    copy_rect(list, t, &staging, pitch / 4, height, 0, 0, x, y, width, height);
    vulkan_texture_transition(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    // Zero marks the texture as having no upload outstanding, so vulkan_texture_upload_landed_hook
    // returns at once and adds no barrier from the common layout, which the texture has left.
    t->upload_fence = 0;
    gpu_defer_release_object(vulkan_buffer_object(staging.buffer, staging.memory));
}

// ---------------------------------------------------------------------------
// Whole-level writes (back-end internal: the video decoder's plane uploads)

b32 vulkan_texture_write_level0(GpuTexture texture, const void* rows, u32 source_pitch) {
    // Replaces all of mip 0 of layer 0 and returns 1 when the copy was recorded in a frame or,
    // between frames, when it completed. Block-compressed formats are refused because rows are
    // counted in texels here.
    GpuDeviceState* dev = g_gpu;
    if (!dev || !rows) return 0;
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    const u32 bpp = t ? gpu_dxgi_bytes_per_pixel(t->dxgi_format) : 0;
    if (!t || !t->states || bpp == 0 || gpu_dxgi_block_bytes(t->dxgi_format)) return 0;
    const u32 row_bytes = t->width * bpp;
    // source_pitch may exceed row_bytes when the source rows carry padding; the loop below then
    // steps by source_pitch but copies row_bytes alone.
    if (source_pitch < row_bytes) return 0;
    VulkanMappedBuffer staging = {};
    u32 pitch = (u32)align_up(row_bytes, GPU_UPLOAD_ROW_PITCH_ALIGN);
    if (vulkan_committed_buffer_create((u64)pitch * t->height, VULKAN_HEAP_UPLOAD, 0, &staging) != VK_SUCCESS ||
        !staging.mapped) {
        if (staging.buffer) vulkan_committed_buffer_release(&staging);
        return 0;
    }
    for (u32 r = 0; r < t->height; ++r)
        memcpy(staging.mapped + (u64)r * pitch, (const u8*)rows + (u64)r * source_pitch, row_bytes);
    if (dev->in_frame) {
        // On the frame's list, ordered with the frame's other work on the texture.
        VkCommandBuffer list = vulkan_frame_list_for_transfer();
        vulkan_texture_transition(t, GPU_STATE_COPY_DEST, GPU_RESOURCE_USAGE_COPY_DST);
        copy_rect(list, t, &staging, pitch / bpp, t->height, 0, 0, 0, 0, t->width, t->height);
        vulkan_texture_transition(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
        t->upload_fence = 0;
        gpu_defer_release_object(vulkan_buffer_object(staging.buffer, staging.memory));
        return 1;
    }
    // Between frames: one list of the upload context, waited for. A texture whose first layout is
    // still on the copy queue gets it before the list runs.
    if (t->copy_value > vulkan_fence_completed(dev->copy_fence)) {
        vulkan_flush_batches();
        vulkan_wait_fence_unbounded(dev->copy_fence, t->copy_value);
    }
    VkCommandBuffer list = vulkan_upload_context_begin(&dev->upload_context);
    b32 ok = list != VK_NULL_HANDLE;
    if (ok) {
        const u32 before = t->states[0];
        // A texture already in the copy state needs no first barrier.
        if (before != GPU_STATE_COPY_DEST) {
            VulkanBarrier b = vulkan_texture_transition_barrier(t, 0, before, GPU_STATE_COPY_DEST);
            vulkan_record_barriers(list, &b, 1);
        }
        copy_rect(list, t, &staging, pitch / bpp, t->height, 0, 0, 0, 0, t->width, t->height);
        VulkanBarrier b = vulkan_texture_transition_barrier(t, 0, GPU_STATE_COPY_DEST, GPU_STATE_SHADER_RESOURCE);
        vulkan_record_barriers(list, &b, 1);
        vulkan_buffer_batch_submit(nullptr);
        ok = vulkan_upload_context_submit_wait(&dev->upload_context);
        vulkan_texture_states_assume(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
        t->upload_fence = 0;
    }
    // The submit above waited for the copy, so the buffer can go at once, unlike the deferred
    // release on the in-frame path.
    vulkan_committed_buffer_release(&staging);
    return ok;
}
