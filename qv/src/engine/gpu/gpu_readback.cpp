// Texture, render-target and swap-chain read-back: queued copies stamped with
// the frame's fence value and fetched once the GPU has passed it, and the
// blocking read of one texture level.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"

// Copies image data from the GPU into host-visible buffers, either queued or blocking. A queued
// read records its copy in the open frame and stamps it with frame_stamp(); the matching get call
// returns 0 until stamp_passed() finds that the frame fence has reached the stamp.
// gpu_read_texture records on the upload context instead, waits, and destroys its buffer before it
// returns. Both kinds of texture read use record_subresource_copy, then copy_rows to strip the row
// padding. Swap-chain requests just set flags, which vulkan_record_swapchain_readback acts on at
// the end of the frame.
struct VulkanTextureRead {
    VulkanMappedBuffer buffer;
    // Bytes from one row start to the next in the buffer, padding included. The packed row size is
    // worked out again from width when the read is fetched.
    u32 pitch;
    u32 width, height;
    u64 fence;  // 0 = nothing queued
};

// One record per mip level, so reads of different levels can be in flight together, while a second
// read of one level takes over its buffer, size and stamp.
struct VulkanTextureReads {
    VulkanTextureRead levels[GPU_MAX_RENDER_TARGET_MIPS];
};

// Rounds up to the next multiple of the alignment. If that were 256, a 300-byte row would give
// (300 + 255) / 256 * 256 = 512, and 512 would stay 512.
static u32 pitch_of(u32 row_bytes) { return (row_bytes + GPU_READBACK_PITCH_ALIGN - 1) / GPU_READBACK_PITCH_ALIGN * GPU_READBACK_PITCH_ALIGN; }

// The fence value the open frame signals when it ends.
static u64 frame_stamp() { return g_gpu->last_signalled + 1; }

// A stamp of 0 counts as not passed. Without that test a slot with nothing queued would look
// finished, because any fence value is at least 0.
static b32 stamp_passed(u64 stamp) { return stamp && vulkan_fence_completed(g_gpu->frame_fence) >= stamp; }

// Clears the record after handing over the buffer and its memory, so the caller can refill it at
// once and a second call does nothing.
static void defer_buffer(VulkanMappedBuffer* b) {
    if (!b->buffer) return;
    gpu_defer_release_object(VulkanObject{(u64)b->buffer, b->memory, VK_OBJECT_TYPE_BUFFER});
    *b = {};
}

// Makes b hold at least size bytes. A buffer that is large enough is kept; otherwise it is
// replaced and its contents are not carried over. After a failure the record is empty although the
// owner's stamp may still be set, which is why the get calls test the buffer as well as the stamp.
b32 vulkan_readback_buffer_reserve(VulkanMappedBuffer* b, u64 size) {
    if (b->buffer && b->size >= size) return 1;
    // The old buffer may still receive a copy in flight: it goes after the frame fence.
    defer_buffer(b);
    b32 map_failed = 0;
    // Host-coherent memory lets the CPU read the mapped bytes without invalidating the range
    // first.
    VkResult r = vulkan_mapped_buffer_create(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                             VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 1, b, &map_failed);
    if (r != VK_SUCCESS) {
        *b = {};
        return 0;
    }
    return 1;
}

// The buffers take the deferred route because a recorded copy may still write to them. The array
// of records is CPU memory the GPU does not touch, so it is freed at once.
void vulkan_texture_reads_release(VulkanTexture* t) {
    if (!t->reads) return;
    for (u32 i = 0; i < GPU_MAX_RENDER_TARGET_MIPS; ++i) defer_buffer(&t->reads->levels[i].buffer);
    g_gpu->state_allocator.free(g_gpu->state_allocator.user, t->reads);
    t->reads = nullptr;
}

// Copies rows spaced by pitch into tightly packed rows.
static void copy_rows(void* dst, const u8* src, u32 row_bytes, u32 pitch, u32 rows) {
    // Offsets are widened to 64 bits before multiplying, so large images do not wrap. With 12-byte
    // rows and a pitch of 256, row 2 is read at byte 512 and written at byte 24.
    for (u32 y = 0; y < rows; ++y) memcpy((u8*)dst + (u64)y * row_bytes, src + (u64)y * pitch, row_bytes);
}

// A buffer copy takes a single aspect, so a depth-stencil texture is read as depth alone. An
// aspect of 0 marks colour.
static VkImageAspectFlags copy_aspect(const VulkanTexture* t) {
    return t->aspect ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
}

// Records a copy of one subresource's box into a buffer, moving only that subresource (from its
// own tracked state) to the copy state and back.
static void record_subresource_copy(VkCommandBuffer list, VulkanTexture* t, u32 mip, u32 layer, VkOffset3D at,
                                    VkExtent3D extent, VkBuffer buffer, u32 pitch, u32 bpp, b32 restore) {
    // States are stored mip by mip within each layer: with 5 mips, mip 2 of layer 3 is 2 + 3 * 5 =
    // 17.
    u32 sub = mip + layer * t->mip_count;
    u32 before = t->states[sub];
    if (before != GPU_STATE_COPY_SOURCE) {
        VulkanBarrier b = vulkan_texture_transition_barrier(t, sub, before, GPU_STATE_COPY_SOURCE);
        vulkan_record_barriers(list, &b, 1);
    }
    VkBufferImageCopy c = {};
    // Vulkan wants the row length in texels, not bytes: a pitch of 1024 at 4 bytes per texel
    // becomes 256.
    c.bufferRowLength = pitch / bpp;
    c.imageSubresource = {copy_aspect(t), mip, layer, 1};
    c.imageOffset = at;
    c.imageExtent = extent;
    vkCmdCopyImageToBuffer(list, t->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &c);
    // With restore, the subresource goes back to its earlier state and the tracker stays as it
    // was. Without it, the copy state is written to the tracker so that the next user transitions
    // from there.
    if (restore && before != GPU_STATE_COPY_SOURCE) {
        VulkanBarrier b = vulkan_texture_transition_barrier(t, sub, GPU_STATE_COPY_SOURCE, before);
        vulkan_record_barriers(list, &b, 1);
    } else {
        t->states[sub] = GPU_STATE_COPY_SOURCE;
        t->last_uses[sub] = GPU_RESOURCE_USAGE_COPY_SRC;
    }
}

// ---------------------------------------------------------------------------
// Queued texture reads

void gpu_queue_texture_read(GpuTexture texture, u32 mip, const GpuReadRegion* region) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    // The stamp taken below is the value the open frame will signal, so a frame has to be open.
    QV_ASSERT_MSG(dev->in_frame, GPU_MSG_QTR_OUTSIDE_FRAME);
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    // The copy needs a tracked state to transition from, so a texture without states is refused.
    if (!t || !t->states) {
        QV_ERROR("gpu", GPU_MSG_QTR_INVALID);
        return;
    }
    // The second test keeps mip inside the levels array, whatever the length of the texture's own
    // chain.
    if (mip >= t->mip_count || mip >= GPU_MAX_RENDER_TARGET_MIPS) {
        QV_ERROR("gpu", GPU_MSG_QTR_MIP, mip, t->mip_count);
        return;
    }
    u32 bpp = gpu_dxgi_bytes_per_pixel(t->dxgi_format);
    // The two typeless formats are refused here, while the blocking read accepts them at 4 and 2
    // bytes per texel.
    if (bpp == 0 || t->dxgi_format == GPU_DXGI_FORMAT_R32_TYPELESS || t->dxgi_format == GPU_DXGI_FORMAT_R16_TYPELESS) {
        QV_ERROR("gpu", GPU_MSG_QTR_FORMAT, fmt_hex(t->dxgi_format));
        return;
    }
    // Sizes halve per level and stop at 1: a 256 by 4 texture at mip 4 is 16 by 1.
    u32 lw = t->width >> mip ? t->width >> mip : 1, lh = t->height >> mip ? t->height >> mip : 1;
    GpuReadRegion r = region ? *region : GpuReadRegion{};
    // No region, or one with both sizes 0, means the whole level, and its x and y are dropped. A
    // single zero size is an error.
    if (r.width == 0 && r.height == 0) r = {0, 0, lw, lh};
    // The 64-bit sum keeps the test honest: x = 0xFFFFFFFF with width 2 would wrap to 1 in 32 bits
    // and pass.
    if (r.width == 0 || r.height == 0 || (u64)r.x + r.width > lw || (u64)r.y + r.height > lh) {
        QV_ERROR("gpu", GPU_MSG_QTR_BOUNDS);
        return;
    }
    if (!t->reads) {
        t->reads = (VulkanTextureReads*)dev->state_allocator.alloc(dev->state_allocator.user, sizeof(VulkanTextureReads), 16, 1);
        if (!t->reads) return;
    }
    VulkanTextureRead* rd = &t->reads->levels[mip];
    u32 pitch = pitch_of(bpp * r.width);
    // Growing replaces the buffer, so an earlier result of this level that was not fetched yet is
    // lost.
    if (!vulkan_readback_buffer_reserve(&rd->buffer, (u64)pitch * r.height)) {
        QV_ERROR("gpu", GPU_MSG_QTR_BUFFER);
        return;
    }
    // The read goes ahead and takes the place of the one in flight. Queueing the same level each
    // frame keeps moving the stamp forward, so the get call can keep returning 0.
    if (rd->fence && !stamp_passed(rd->fence)) QV_WARN("gpu", GPU_MSG_QTR_IN_FLIGHT);
    rd->pitch = pitch;
    rd->width = r.width;
    rd->height = r.height;
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    // A second read of the level in the same frame writes the same buffer after the first.
    if (rd->fence == frame_stamp()) vulkan_record_buffer_transition(list, rd->buffer.buffer, GPU_STATE_COPY_DEST, GPU_STATE_COPY_DEST);
    record_subresource_copy(list, t, mip, 0, {(i32)r.x, (i32)r.y, 0}, {r.width, r.height, 1}, rd->buffer.buffer, pitch, bpp, 1);
    // Set last, because the same-frame test above needs the previous stamp.
    rd->fence = frame_stamp();
}

// Can be polled: it returns 0 while the copy is pending. Success clears neither stamp nor buffer,
// so the same result can be fetched again until another read of the level is queued.
b32 gpu_get_texture_read(GpuTexture texture, u32 mip, void* dst, u32 dst_size) {
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    if (!t || mip >= GPU_MAX_RENDER_TARGET_MIPS || !t->reads) return 0;
    VulkanTextureRead* rd = &t->reads->levels[mip];
    if (!rd->buffer.buffer || !stamp_passed(rd->fence)) return 0;
    // Sizes come from the record, since a region may be smaller than the level: 64 by 32 at 4
    // bytes needs 256 * 32 = 8192 bytes.
    u32 row = rd->width * gpu_dxgi_bytes_per_pixel(t->dxgi_format);
    if ((u64)dst_size < (u64)row * rd->height) {
        QV_ERROR("gpu", GPU_MSG_GTR_SIZE, dst_size, (u64)row * rd->height);
        return 0;
    }
    copy_rows(dst, rd->buffer.mapped, row, rd->pitch, rd->height);
    return 1;
}

// ---------------------------------------------------------------------------
// Render-target reads

void gpu_queue_render_target_read(GpuRenderTarget target, const GpuReadRegion* region) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    QV_ASSERT_MSG(dev->in_frame, GPU_MSG_QRR_OUTSIDE_FRAME);
    VulkanRenderTarget* rt = vulkan_resolve_render_target(target.id);
    if (!rt) {
        QV_ERROR("gpu", GPU_MSG_QRR_INVALID);
        return;
    }
    VulkanTexture* t = vulkan_resolve_texture(rt->color_textures[0]);
    if (rt->depth_only || !t) {
        QV_ERROR("gpu", GPU_MSG_QRR_DEPTH_ONLY);
        return;
    }
    // Same region rules as gpu_queue_texture_read, measured against the full target size because
    // mip 0 of the first colour attachment is copied.
    GpuReadRegion r = region ? *region : GpuReadRegion{};
    if (r.width == 0 && r.height == 0) r = {0, 0, rt->width, rt->height};
    if (r.width == 0 || r.height == 0 || (u64)r.x + r.width > rt->width || (u64)r.y + r.height > rt->height) {
        QV_ERROR("gpu", GPU_MSG_QRR_BOUNDS);
        return;
    }
    u32 bpp = gpu_texture_format_bytes(rt->formats[0]);
    u32 pitch = pitch_of(bpp * r.width);
    if (!vulkan_readback_buffer_reserve(&rt->readback, (u64)pitch * r.height)) {
        QV_ERROR("gpu", GPU_MSG_QRR_BUFFER);
        return;
    }
    if (rt->read_fence && !stamp_passed(rt->read_fence)) QV_WARN("gpu", GPU_MSG_QRR_IN_FLIGHT);
    // The box is kept with the stamp because gpu_resize_render_target changes the target's size
    // but leaves this buffer alone. A read queued before a resize still unpacks at the size it was
    // copied with.
    rt->read_x = r.x;
    rt->read_y = r.y;
    rt->read_width = r.width;
    rt->read_height = r.height;
    rt->read_pitch = pitch;
    // The texture record is the single-sample image: the resolve of a multisampled target.
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    if (rt->read_fence == frame_stamp()) vulkan_record_buffer_transition(list, rt->readback.buffer, GPU_STATE_COPY_DEST, GPU_STATE_COPY_DEST);
    record_subresource_copy(list, t, 0, 0, {(i32)r.x, (i32)r.y, 0}, {r.width, r.height, 1}, rt->readback.buffer, pitch, bpp, 1);
    rt->read_fence = frame_stamp();
}

// The caller must provide room for the whole queued box, as no size is passed in: 64 by 32 at 4
// bytes writes 8192 bytes. The size outputs are optional and are written on success.
b32 gpu_get_render_target_read(GpuRenderTarget target, void* dst, u32* out_width, u32* out_height) {
    VulkanRenderTarget* rt = vulkan_resolve_render_target(target.id);
    if (!rt || !rt->readback.buffer || !stamp_passed(rt->read_fence)) return 0;
    u32 row = rt->read_width * gpu_texture_format_bytes(rt->formats[0]);
    copy_rows(dst, rt->readback.mapped, row, rt->read_pitch, rt->read_height);
    if (out_width) *out_width = rt->read_width;
    if (out_height) *out_height = rt->read_height;
    return 1;
}

// ---------------------------------------------------------------------------
// Blocking reads

// Bytes per texel of the blocking read; 0 for formats it refuses.
static u32 blocking_bpp(u32 dxgi) {
    // Formats not listed, block-compressed ones among them, give 0. The two typeless numbers are
    // those depth_dxgi assigns to depth textures, whose copy takes the depth aspect.
    switch (dxgi) {
        case GPU_DXGI_FORMAT_R32G32B32A32_FLOAT: return 16;
        case GPU_DXGI_FORMAT_R16G16B16A16_FLOAT:
        case GPU_DXGI_FORMAT_R16G16B16A16_UNORM:
        case GPU_DXGI_FORMAT_R32G32_FLOAT: return 8;
        case GPU_DXGI_FORMAT_R10G10B10A2_UNORM:
        case GPU_DXGI_FORMAT_R11G11B10_FLOAT:
        case GPU_DXGI_FORMAT_R8G8B8A8_UNORM:
        case GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        case GPU_DXGI_FORMAT_R16G16_FLOAT:
        case GPU_DXGI_FORMAT_R32_TYPELESS:
        case GPU_DXGI_FORMAT_R32_FLOAT:
        case GPU_DXGI_FORMAT_R32_UINT: return 4;
        case GPU_DXGI_FORMAT_R8G8_UNORM:
        case GPU_DXGI_FORMAT_R16_TYPELESS:
        case GPU_DXGI_FORMAT_R16_FLOAT:
        case GPU_DXGI_FORMAT_R16_UNORM:
        case GPU_DXGI_FORMAT_R16_UINT: return 2;
        case GPU_DXGI_FORMAT_R8_UNORM: return 1;
        default: return 0;
    }
}

b32 gpu_read_texture(GpuTexture texture, u32 mip, u32 slice, void* dst, u32 dst_size) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return 0;
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    if (!t || !t->states) {
        QV_ERROR("gpu", GPU_MSG_READ_INVALID);
        return 0;
    }
    if (mip >= t->mip_count) {
        QV_ERROR("gpu", GPU_MSG_READ_MIP, mip, t->mip_count);
        return 0;
    }
    // Depth slices shrink with the level, array layers do not: a volume 64 deep has 16 slices at
    // mip 2, while a texture of 6 layers still has 6.
    u32 slices = t->is_3d ? (t->depth >> mip ? t->depth >> mip : 1) : t->layer_count;
    if (slice >= slices) {
        QV_ERROR("gpu", GPU_MSG_READ_SLICE, slice, slices);
        return 0;
    }
    u32 bpp = blocking_bpp(t->dxgi_format);
    if (bpp == 0) {
        QV_ERROR("gpu", GPU_MSG_READ_FORMAT, fmt_hex(t->dxgi_format));
        return 0;
    }
    u32 w = t->width >> mip ? t->width >> mip : 1, h = t->height >> mip ? t->height >> mip : 1;
    u64 row = (u64)bpp * w;
    if ((u64)dst_size < row * h) {
        QV_ERROR("gpu", GPU_MSG_READ_SIZE_SHORT, dst_size, row * h);
        return 0;
    }
    u32 pitch = pitch_of((u32)row);
    VulkanMappedBuffer buffer = {};
    if (!vulkan_readback_buffer_reserve(&buffer, (u64)pitch * h)) {
        QV_ERROR("gpu", GPU_MSG_READ_BUFFER);
        return 0;
    }
    VkCommandBuffer list = vulkan_upload_context_begin(&dev->upload_context);
    b32 ok = list != VK_NULL_HANDLE;
    if (ok) {
        // A volume has one layer and picks its slice through the z offset; an array picks the
        // layer and keeps z at 0.
        u32 layer = t->is_3d ? 0 : slice;
        i32 z = t->is_3d ? (i32)slice : 0;
        record_subresource_copy(list, t, mip, layer, {0, 0, z}, {w, h, 1}, buffer.buffer, pitch, bpp, 0);
        vulkan_buffer_batch_submit(nullptr);
        ok = vulkan_upload_context_submit_wait(&dev->upload_context);
    }
    // The reserve call reports the creation result alone, so the mapping is tested before anything
    // is read through it.
    if (ok && !buffer.mapped) {
        QV_ERROR("gpu", GPU_MSG_READ_MAP);
        ok = 0;
    }
    if (ok) copy_rows(dst, buffer.mapped, (u32)row, pitch, h);
    // Reached on failure too. The buffer is local and the submit has been waited for, so it does
    // not go through the deferred release.
    vulkan_mapped_buffer_destroy(&buffer);
    return ok;
}

b32 gpu_read_texture_mip(GpuTexture texture, u32 mip, void* dst, u32 dst_size) {
    return gpu_read_texture(texture, mip, 0, dst, dst_size);
}

// ---------------------------------------------------------------------------
// Swap chain

void gpu_request_swapchain_read() { vulkan_graphics()->swapchain_read.requested = 1; }

// The sRGB and linear variants differ in encoding, not in byte order, so both count.
b32 gpu_swapchain_is_bgra() {
    const GpuDeviceState* dev = g_gpu;
    return dev && (dev->swapchain_color_format == VK_FORMAT_B8G8R8A8_SRGB ||
                   dev->swapchain_color_format == VK_FORMAT_B8G8R8A8_UNORM);
}

// On 0 the outputs are left untouched; both pointers must be valid on success.
b32 gpu_swapchain_size(u32* width, u32* height) {
    const GpuDeviceState* dev = g_gpu;
    if (!dev || dev->no_window || !dev->swapchain) return 0;
    *width = dev->width;
    *height = dev->height;
    return 1;
}

// Stores the id, which is resolved at the end of the frame. A second request before then replaces
// the first texture.
void gpu_request_swapchain_copy(GpuTexture texture) {
    VulkanSwapchainRead* s = &vulkan_graphics()->swapchain_read;
    s->copy_requested = 1;
    s->copy_texture = gpu_texture_id(texture);
}

// The end-of-frame copies of the presented back buffer (the frame end's hook).
void vulkan_record_swapchain_readback(VkCommandBuffer list) {
    GpuDeviceState* dev = g_gpu;
    VulkanSwapchainRead* s = &vulkan_graphics()->swapchain_read;
    // Vulkan does not allow these copies inside a render pass, so an open one is ended first.
    vulkan_pass_interrupt();
    if ((s->requested || s->copy_requested) && !dev->no_window && !(dev->back_buffer_drawn && dev->back_buffer_acquired)) {
        // Nothing drew into the window this frame, so it would present nothing and the read would
        // never come: the window gets its back buffer cleared to black and presents that.
        GpuPassDesc pass = {};
        pass.clear_color[3] = 1.0f;
        gpu_begin_pass(&pass);
        gpu_end_pass();
        vulkan_pass_interrupt();
    }
    // Worked out after the clear pass above, which may have changed these flags.
    b32 presented = !dev->no_window && dev->back_buffer_drawn && dev->back_buffer_acquired;
    if (s->requested) {
        // Cleared even if no copy follows, so a request lasts for one frame end and is not
        // retried.
        s->requested = 0;
        u32 pitch = pitch_of(4 * dev->width);
        if (presented) {
            if (!vulkan_readback_buffer_reserve(&s->buffer, (u64)pitch * dev->height)) {
                QV_ERROR("gpu", GPU_MSG_SWAPCHAIN_READ_BUFFER);
            } else {
                vulkan_back_buffer_to(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
                VkBufferImageCopy c = {};
                c.bufferRowLength = pitch / 4;
                c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                c.imageExtent = {dev->width, dev->height, 1};
                vkCmdCopyImageToBuffer(list, dev->back_buffers[dev->back_buffer_index].image,
                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s->buffer.buffer, 1, &c);
                s->width = dev->width;
                s->height = dev->height;
                s->pitch = pitch;
                // Stamped just when a copy was recorded; if nothing is presented, the earlier
                // stamp and size stand.
                s->fence = frame_stamp();
            }
        }
    }
    if (s->copy_requested) {
        s->copy_requested = 0;
        VulkanTexture* t = vulkan_resolve_texture(s->copy_texture);
        if (!t || !t->states) {
            QV_ERROR("gpu", GPU_MSG_SWAPCHAIN_COPY_INVALID);
        } else if (presented) {
            vulkan_back_buffer_to(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            if (t->states[0] != GPU_STATE_COPY_DEST) {
                VulkanBarrier b = vulkan_texture_transition_barrier(t, 0, t->states[0], GPU_STATE_COPY_DEST);
                vulkan_record_barriers(list, &b, 1);
                t->states[0] = GPU_STATE_COPY_DEST;
            }
            t->last_uses[0] = GPU_RESOURCE_USAGE_COPY_DST;
            // An image copy does not scale, so the shared top-left area is copied: a 1920 by 1080
            // window into a 1280 by 1280 texture copies 1280 by 1080. Nor does it convert, so BGRA
            // bytes keep their order.
            u32 w = t->width < dev->width ? t->width : dev->width, h = t->height < dev->height ? t->height : dev->height;
            VkImageCopy r = {};
            r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.extent = {w, h, 1};
            vkCmdCopyImage(list, dev->back_buffers[dev->back_buffer_index].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        }
    }
}

// A finished read can be fetched once: success clears the stamp, and so does a dst that is too
// small, after which a new request is needed. While the copy is pending the stamp stays, so the
// call can be repeated.
b32 gpu_read_swapchain(void* dst, u64 dst_size, u32* out_width, u32* out_height) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return 0;
    VulkanSwapchainRead* s = &vulkan_graphics()->swapchain_read;
    if (!s->buffer.buffer || !stamp_passed(s->fence)) return 0;
    u64 need = (u64)s->width * s->height * 4;
    if (dst_size < need) {
        QV_ERROR("gpu", GPU_MSG_SWAPCHAIN_READ_SHORT, dst_size, s->width, s->height);
        s->fence = 0;
        return 0;
    }
    // The swap chain may hold BGRA: the caller always gets RGBA with opaque alpha.
    const b32 bgra = gpu_swapchain_is_bgra();
    u8* out = (u8*)dst;
    for (u32 y = 0; y < s->height; ++y) {
        const u8* row = s->buffer.mapped + (u64)y * s->pitch;
        for (u32 x = 0; x < s->width; ++x) {
            const u8* p = row + 4 * x;
            u8* o = out + ((u64)y * s->width + x) * 4;
            // BGRA bytes 10, 20, 30, 40 come out as 30, 20, 10, 255.
            o[0] = bgra ? p[2] : p[0];
            o[1] = p[1];
            o[2] = bgra ? p[0] : p[2];
            o[3] = 255;
        }
    }
    if (out_width) *out_width = s->width;
    if (out_height) *out_height = s->height;
    s->fence = 0;
    return 1;
}

void gpu_queue_swapchain_region_read() {
    QV_FATAL(GPU_MSG_UNIMPLEMENTED, "gpu_queue_swapchain_region_read");
    __builtin_unreachable();
}
void gpu_get_swapchain_region_read() {
    QV_FATAL(GPU_MSG_UNIMPLEMENTED, "gpu_get_swapchain_region_read");
    __builtin_unreachable();
}
void gpu_swapchain_region_read_begin() {
    QV_FATAL(GPU_MSG_UNIMPLEMENTED, "gpu_swapchain_region_read_begin");
    __builtin_unreachable();
}
void gpu_swapchain_region_read_end() {
    QV_FATAL(GPU_MSG_UNIMPLEMENTED, "gpu_swapchain_region_read_end");
    __builtin_unreachable();
}
