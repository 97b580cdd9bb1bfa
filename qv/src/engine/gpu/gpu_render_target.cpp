// Render targets: colour, depth and resolve images with their views and
// texture records, resize in place, destruction, getters, and the sample-count
// and block-compression queries.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"

// Builds off-screen targets from images and publishes the images that shaders sample as ordinary
// texture records. Creation checks the descriptor, then makes images, attachment views, first
// states, descriptor slots and texture records in that order, each step using handles from earlier
// ones. A texture record samples the resolve image where there is one and otherwise the attachment
// itself, and the target keeps ownership of the image. Resize swaps images and views under the
// same ids and slots, so handles held elsewhere keep resolving. Images and views that frames in
// flight may use go through the deferred release.
#define GPU_MSG_RT_TRACKER_LABEL "render_target"

static HandleArray* target_table() { return &g_gpu->tables[GPU_TABLE_RENDER_TARGETS]; }

static VulkanRenderTarget* resolve_target(GpuRenderTarget t) { return vulkan_resolve_render_target(t.id); }

// A zero field means the default, so a zeroed or null descriptor becomes one colour attachment
// with one level and one sample. Width and height are not filled in, and gpu_make_render_target
// refuses them when they are 0.
GpuRenderTargetDesc gpu_render_target_desc_defaults(const GpuRenderTargetDesc* desc) {
    GpuRenderTargetDesc d = desc ? *desc : GpuRenderTargetDesc{};
    if (!d.name) d.name = "unnamed";
    if (d.color_count == 0) d.color_count = 1;
    if (d.mip_levels == 0) d.mip_levels = 1;
    if (d.sample_count == 0) d.sample_count = 1;
    // A depth format above the last accepted value is replaced, not refused.
    if (d.depth_format > GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT) d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    return d;
}

// Finds the largest count not above the request that colour and depth both support. If both
// support 1, 4 and 8, a request for 6 skips 64 to 8 and returns 4. gpu_make_render_target uses it
// as a test and refuses a count that does not come back unchanged.
u32 gpu_supported_sample_count(u32 requested) {
    if (requested <= 1 || !g_gpu) return 1;
    const VkPhysicalDeviceLimits* l = &g_gpu->properties.limits;
    // Each Vulkan sample-count bit has the value of its count, so c serves both as number and as
    // mask.
    u32 counts = l->framebufferColorSampleCounts & l->framebufferDepthSampleCounts;
    for (u32 c = 64; c > 1; c >>= 1) {
        if (c <= requested && (counts & c)) return c;
    }
    return 1;
}

// Kinds 3, 4 and 5 pass through; anything else, 0 and 2 included, becomes 1.
u32 gpu_get_bc_kind(u32 compression) {
    if (compression == 3 || compression == 4 || compression == 5) return compression;
    return 1;
}

static b32 has_stencil(VkFormat f) { return f == VK_FORMAT_D24_UNORM_S8_UINT || f == VK_FORMAT_D32_SFLOAT_S8_UINT; }

// Barriers, clears and attachment views of a combined format cover depth and stencil together. The
// sampled view made in fill_texture names depth alone.
static VkImageAspectFlags depth_aspects(VkFormat f) {
    return VK_IMAGE_ASPECT_DEPTH_BIT | (has_stencil(f) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
}

// The layer's format number of a depth texture as read-back and copies see it.
static u32 depth_dxgi(VkFormat f) {
    // Every format other than D16 gets the 4-byte number, which is also the size the blocking read
    // uses for it.
    return f == VK_FORMAT_D16_UNORM ? GPU_DXGI_FORMAT_R16_TYPELESS : GPU_DXGI_FORMAT_R32_TYPELESS;
}

// Views one array layer and the given range of levels. A failure comes back as a null handle
// without a log line, so callers have to test it.
static VkImageView make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect, u32 first_mip, u32 mips) {
    VkImageViewCreateInfo vi = {};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, first_mip, mips, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    if (vkCreateImageView(g_gpu->device, &vi, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    return view;
}

// Null views are skipped, which lets callers walk whole arrays with unfilled entries.
static void defer_view(VkImageView v) {
    if (v) gpu_defer_release_object(VulkanObject{(u64)v, VK_NULL_HANDLE, VK_OBJECT_TYPE_IMAGE_VIEW});
}

// A 2D image with memory of its own, registered with the memory tracker.
static b32 make_image(VkFormat format, u32 w, u32 h, u32 mips, u32 samples, VkImageUsageFlags usage, u32 category,
                      const char* label, VulkanObject* out) {
    // On failure out stays empty and neither image nor memory is left behind, so the cleanup
    // functions can be run over it.
    GpuDeviceState* dev = g_gpu;
    *out = {};
    VkImageCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {w, h, 1};
    ci.mipLevels = mips;
    ci.arrayLayers = 1;
    // The cast works because the sample-count bits equal the counts themselves.
    ci.samples = (VkSampleCountFlagBits)samples;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer use is added for the clear in initialise_images and for copies such as read-back.
    ci.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Shaders sample single-sample images; a multisampled attachment is seen through its resolve
    // image.
    if (samples == 1) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    VkResult r = vkCreateImage(dev->device, &ci, nullptr, &image);
    if (r != VK_SUCCESS) return 0;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev->device, image, &req);
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = vulkan_find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // 0xFFFFFFFF means no memory type fits. Turning it into an out-of-memory result sends it
    // through the same cleanup as a failed allocation.
    r = ai.memoryTypeIndex == 0xFFFFFFFFu ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkAllocateMemory(dev->device, &ai, nullptr, &memory);
    if (r == VK_SUCCESS) r = vkBindImageMemory(dev->device, image, memory, 0);
    if (r != VK_SUCCESS) {
        vulkan_note_result(r);
        if (memory) vkFreeMemory(dev->device, memory, nullptr);
        vkDestroyImage(dev->device, image, nullptr);
        return 0;
    }
    *out = VulkanObject{(u64)image, memory, VK_OBJECT_TYPE_IMAGE};
    // Keyed by the image handle, which drop_image and defer_image use to remove the entry. The
    // size is what the driver requires, which can exceed the plain texel bytes.
    gpu_memory_tracker_add((void*)image, label, category, req.size, nullptr, 0);
    return 1;
}

// Releases an image the GPU has never used, at once.
static void drop_image(VulkanObject* o) {
    // An empty object is skipped, so the cleanup loops can cover slots that were not created.
    if (!o->handle) return;
    gpu_memory_tracker_remove_resource((void*)o->handle);
    vulkan_object_release(o);
    *o = {};
}

// For images that commands in flight may still use. The tracker entry goes now, though the memory
// lasts until the deferred release.
static void defer_image(VulkanObject* o) {
    if (!o->handle) return;
    gpu_memory_tracker_remove_resource((void*)o->handle);
    gpu_defer_release_object(*o);
    *o = {};
}

// Every image of the target, created (the calls named for messages: make or resize); 0 after
// a logged failure with nothing left behind.
static b32 create_images(VulkanRenderTarget* rt, b32 resize) {
    // gpu_render_target_desc_defaults fills in "unnamed", so targets without a name of their own
    // share the general label.
    const char* label = rt->name && strcmp(rt->name, "unnamed") != 0 ? rt->name : GPU_MSG_RT_TRACKER_LABEL;
    u32 s = rt->sample_count;
    if (!rt->depth_only) {
        for (u32 i = 0; i < rt->color_count; ++i) {
            if (!make_image(rt->vk_formats[i], rt->width, rt->height, rt->mip_levels, s,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, GPU_MEMORY_RENDER_TARGET, label, &rt->color[i])) {
                QV_ERROR("gpu", resize ? GPU_MSG_RESIZE_RT_COLOR_FAILED : GPU_MSG_RT_COLOR_FAILED, i);
                // Images before i exist, and make_image has already cleaned up number i.
                for (u32 k = 0; k < i; ++k) drop_image(&rt->color[k]);
                return 0;
            }
        }
    }
    // Depth is made for every target and has one level, even when the colour images have several.
    if (!make_image(rt->depth_vk_format, rt->width, rt->height, 1, s, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    GPU_MEMORY_DEPTH, label, &rt->depth)) {
        QV_ERROR("gpu", resize ? GPU_MSG_RESIZE_RT_DEPTH_FAILED : GPU_MSG_RT_DEPTH_FAILED);
        for (u32 k = 0; k < GPU_MAX_COLOR_ATTACHMENTS; ++k) drop_image(&rt->color[k]);
        return 0;
    }
    // Resolve images have one sample and one level. A target with 2 colours and 4 samples thus
    // owns 2 + 1 + 2 + 1 = 6 images.
    if (s > 1 && !rt->depth_only) {
        for (u32 i = 0; i < rt->color_count; ++i) {
            if (!make_image(rt->vk_formats[i], rt->width, rt->height, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                            GPU_MEMORY_RENDER_TARGET, label, &rt->resolve[i])) {
                QV_ERROR("gpu", resize ? GPU_MSG_RESIZE_RT_RESOLVE_FAILED : GPU_MSG_RT_RESOLVE_FAILED, i);
                for (u32 k = 0; k < GPU_MAX_COLOR_ATTACHMENTS; ++k) {
                    drop_image(&rt->color[k]);
                    drop_image(&rt->resolve[k]);
                }
                drop_image(&rt->depth);
                return 0;
            }
        }
        if (!make_image(rt->depth_vk_format, rt->width, rt->height, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                        GPU_MEMORY_DEPTH, label, &rt->depth_resolve)) {
            QV_ERROR("gpu", resize ? GPU_MSG_RESIZE_RT_DEPTH_RESOLVE_FAILED : GPU_MSG_RT_DEPTH_RESOLVE_FAILED);
            for (u32 k = 0; k < GPU_MAX_COLOR_ATTACHMENTS; ++k) {
                drop_image(&rt->color[k]);
                drop_image(&rt->resolve[k]);
            }
            drop_image(&rt->depth);
            return 0;
        }
    }
    return 1;
}

// Moves every new image from undefined to its first state, zero-filled unless not_zeroed (the
// discard mask then marks them), on the synchronous upload context.
static void initialise_images(VulkanRenderTarget* rt) {
    GpuDeviceState* dev = g_gpu;
    VkCommandBuffer list = vulkan_upload_context_begin(&dev->upload_context);
    if (!list) return;
    // Room for a colour and a resolve image per attachment, plus depth and its resolve.
    VkImageMemoryBarrier2 first[2 * GPU_MAX_COLOR_ATTACHMENTS + 2];
    VkImageMemoryBarrier2 last[2 * GPU_MAX_COLOR_ATTACHMENTS + 2];
    VkImage images[2 * GPU_MAX_COLOR_ATTACHMENTS + 2];
    b32 is_depth[2 * GPU_MAX_COLOR_ATTACHMENTS + 2];
    u32 states[2 * GPU_MAX_COLOR_ATTACHMENTS + 2];
    u32 n = 0;
    // Leaves out images the target does not have, so the arrays stay dense and n is also the
    // barrier count.
    auto add = [&](const VulkanObject* o, b32 depth, u32 state) {
        if (!o->handle) return;
        images[n] = (VkImage)o->handle;
        is_depth[n] = depth;
        states[n] = state;
        n++;
    };
    // Attachments start writable and resolve images start readable by shaders. These states must
    // agree with those written to rt at the end and with the ones sampled_image reports, or later
    // barriers would name the wrong old layout.
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) add(&rt->color[i], 0, GPU_STATE_RENDER_TARGET);
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) add(&rt->resolve[i], 0, GPU_STATE_PIXEL_SHADER_RESOURCE);
    add(&rt->depth, 1, GPU_STATE_DEPTH_WRITE);
    add(&rt->depth_resolve, 1, GPU_STATE_PIXEL_SHADER_RESOURCE);
    b32 zero = !rt->not_zeroed;
    // Without the clear, the first set of barriers is not recorded, so the last set has to start
    // from the undefined layout itself.
    VkImageLayout mid = zero ? VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
    for (u32 i = 0; i < n; ++i) {
        VkImageSubresourceRange range = {is_depth[i] ? depth_aspects(rt->depth_vk_format) : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT,
                                         0, VK_REMAINING_MIP_LEVELS, 0, 1};
        // New images have no contents to keep and no earlier work to wait for, hence the undefined
        // layout and the empty source stage.
        first[i] = vulkan_image_barrier(images[i], range, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_CLEAR_BIT,
                                        VK_ACCESS_2_TRANSFER_WRITE_BIT);
        last[i] = vulkan_image_barrier(images[i], range, mid, vulkan_state_layout(states[i]),
                                       zero ? VK_PIPELINE_STAGE_2_CLEAR_BIT : VK_PIPELINE_STAGE_2_NONE,
                                       zero ? VK_ACCESS_2_TRANSFER_WRITE_BIT : 0, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                       VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
    }
    if (zero) {
        vulkan_record_image_barriers(list, first, n);
        for (u32 i = 0; i < n; ++i) {
            if (is_depth[i]) {
                VkClearDepthStencilValue v = {0.0f, 0};
                // One level covers the whole image, since depth images are created with a single
                // mip.
                VkImageSubresourceRange range = {depth_aspects(rt->depth_vk_format), 0, 1, 0, 1};
                vkCmdClearDepthStencilImage(list, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &range);
            } else {
                VkClearColorValue v = {};
                VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
                vkCmdClearColorImage(list, images[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &range);
            }
        }
    }
    vulkan_record_image_barriers(list, last, n);
    // Waits for the clears and transitions, so the images do not depend on later frame commands to
    // become ready.
    vulkan_upload_context_submit_wait(&dev->upload_context);
    rt->discard_mask = 0;
    // Bit i stands for colour attachment i and bit 8 for depth: two colours give 3 | 256 = 0x103,
    // a depth-only target gives 0x100.
    if (rt->not_zeroed) rt->discard_mask = rt->depth_only ? (1u << 8) : (((1u << rt->color_count) - 1) | (1u << 8));
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) {
        rt->color_states[i] = GPU_STATE_RENDER_TARGET;
        rt->resolve_states[i] = GPU_STATE_PIXEL_SHADER_RESOURCE;
    }
    rt->depth_state = GPU_STATE_DEPTH_WRITE;
    rt->depth_resolve_state = GPU_STATE_PIXEL_SHADER_RESOURCE;
}

// The render views of every level and the depth views; 0 when one could not be made.
static b32 make_render_views(VulkanRenderTarget* rt) {
    // A failed view does not stop the loop: its entry stays null and the result turns 0.
    // gpu_make_render_target then releases the others through release_images.
    b32 ok = 1;
    for (u32 i = 0; i < rt->color_count && !rt->depth_only; ++i) {
        for (u32 m = 0; m < rt->mip_levels; ++m) {
            // An attachment view covers exactly one level, so each mip gets a view of its own to
            // be drawn into.
            rt->color_views[i][m] = make_view((VkImage)rt->color[i].handle, rt->vk_formats[i], VK_IMAGE_ASPECT_COLOR_BIT, m, 1);
            ok &= rt->color_views[i][m] != VK_NULL_HANDLE;
        }
    }
    rt->depth_view = make_view((VkImage)rt->depth.handle, rt->depth_vk_format, depth_aspects(rt->depth_vk_format), 0, 1);
    ok &= rt->depth_view != VK_NULL_HANDLE;
    if (rt->depth_resolve.handle) {
        rt->depth_resolve_view = make_view((VkImage)rt->depth_resolve.handle, rt->depth_vk_format,
                                           depth_aspects(rt->depth_vk_format), 0, 1);
        ok &= rt->depth_resolve_view != VK_NULL_HANDLE;
    }
    return ok;
}

// Walks the full arrays instead of the counts in use, so it also suits a target whose views were
// made in part. Entries are nulled, so a second call releases nothing twice.
static void defer_render_views(VulkanRenderTarget* rt) {
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) {
        for (u32 m = 0; m < GPU_MAX_RENDER_TARGET_MIPS; ++m) {
            defer_view(rt->color_views[i][m]);
            rt->color_views[i][m] = VK_NULL_HANDLE;
        }
    }
    defer_view(rt->depth_view);
    defer_view(rt->depth_resolve_view);
    rt->depth_view = rt->depth_resolve_view = VK_NULL_HANDLE;
}

// The image a texture record of attachment i (8: depth) samples, and its first state.
static VkImage sampled_image(const VulkanRenderTarget* rt, u32 i, u32* state) {
    // The state returned with the image matches what initialise_images leaves it in, and becomes
    // the texture record's first tracked state.
    if (i == GPU_DEPTH_ATTACHMENT_INDEX) {
        *state = rt->depth_resolve.handle ? GPU_STATE_PIXEL_SHADER_RESOURCE : GPU_STATE_DEPTH_WRITE;
        return (VkImage)(rt->depth_resolve.handle ? rt->depth_resolve.handle : rt->depth.handle);
    }
    *state = rt->resolve[i].handle ? GPU_STATE_PIXEL_SHADER_RESOURCE : GPU_STATE_RENDER_TARGET;
    return (VkImage)(rt->resolve[i].handle ? rt->resolve[i].handle : rt->color[i].handle);
}

// Points a texture record at the target's current image of attachment i (its slot is kept).
static b32 fill_texture(VulkanTexture* t, const VulkanRenderTarget* rt, u32 i) {
    GpuDeviceState* dev = g_gpu;
    u32 state = 0;
    VkImage image = sampled_image(rt, i, &state);
    b32 depth = i == GPU_DEPTH_ATTACHMENT_INDEX;
    VkFormat format = depth ? rt->depth_vk_format : rt->vk_formats[i];
    // Depth and resolve images have one level; a colour image sampled directly has all the
    // target's levels.
    u32 mips = depth || rt->resolve[i].handle ? 1 : rt->mip_levels;
    // A view used for sampling depth names one aspect, so stencil is left out here, while
    // t->aspect below keeps both for barriers.
    VkImageView view = make_view(image, format, depth ? (VkImageAspectFlags)VK_IMAGE_ASPECT_DEPTH_BIT
                                                      : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT, 0, mips);
    if (!view) return 0;
    // Null for a new record. On a resize it is the view of the old image, which frames in flight
    // may still sample.
    defer_view(t->view);
    t->image = image;
    t->memory = VK_NULL_HANDLE;  // owned by the target
    t->view = view;
    t->width = rt->width;
    t->height = rt->height;
    t->depth = 1;
    t->layer_count = 1;
    // Every level of a mipped colour attachment can be read back and tracked, not only the first.
    t->mip_count = mips;
    t->dxgi_format = depth ? depth_dxgi(format) : gpu_texture_format_dxgi(rt->formats[i]);
    t->format = format;
    t->aspect = depth ? depth_aspects(format) : 0;
    t->upload_fence = 0;
    // A record being refilled already has its state array. Resize does not change the target's
    // level count, so the array still fits and just takes the new state; a new record gets its
    // array here.
    if (t->states) {
        vulkan_texture_states_assume(t, state, 0);
    } else {
        vulkan_texture_states_init(t, mips, 1, state, 0);
    }
    // The slot stays the same across a resize, so an index handed out earlier now reaches the new
    // view. The generation goes up with each change to the table.
    dev->bindless_views[t->slot] = view;
    dev->bindless_generation++;
    return 1;
}

static void remove_textures(VulkanRenderTarget* rt) {
    GpuDeviceState* dev = g_gpu;
    // Ids are gathered and the target's fields cleared first, so the target no longer names
    // textures that are about to go. Ids of 0 are left out, which lets this run after a creation
    // that stopped halfway.
    u64 ids[GPU_MAX_COLOR_ATTACHMENTS + 1];
    u32 n = 0;
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) {
        if (rt->color_textures[i]) ids[n++] = rt->color_textures[i];
        rt->color_textures[i] = 0;
    }
    if (rt->depth_texture) ids[n++] = rt->depth_texture;
    rt->depth_texture = 0;
    for (u32 k = 0; k < n; ++k) {
        VulkanTexture* t = vulkan_resolve_texture(ids[k]);
        if (!t) continue;
        defer_view(t->view);
        // The entry is cleared if it still holds this texture's view, so a view put there by
        // someone else is not wiped.
        if (dev->bindless_views[t->slot] == t->view) {
            dev->bindless_views[t->slot] = VK_NULL_HANDLE;
            dev->bindless_generation++;
        }
        // The slot returns to its pool through the deferred release, because a frame in flight may
        // still index it.
        GpuReleaseEntry e = gpu_release_slot(GPU_RELEASE_TEXTURE_SLOT, t->slot);
        gpu_defer_release(&e);
        vulkan_texture_states_free(t);
        // Comes after the last use of t, which points at the record being removed.
        handle_array_remove_as<VulkanTexture>(&dev->tables[GPU_TABLE_TEXTURES], ids[k]);
    }
}

// The slot is taken first because fill_texture writes the view into that slot's bindless entry. On
// failure it goes straight back to the pool, as no command has used it, and 0 is returned.
static u64 add_texture(const VulkanRenderTarget* rt, u32 i) {
    GpuDeviceState* dev = g_gpu;
    VulkanTexture t = {};
    t.slot = vulkan_take_descriptor_slot(&dev->texture_pool);
    t.attachment_index = i;
    if (!fill_texture(&t, rt, i)) {
        gpu_slot_pool_give(&dev->texture_pool, t.slot);
        return 0;
    }
    return handle_array_add_as(&dev->tables[GPU_TABLE_TEXTURES], &t);
}

// Releases a target's images and views (destroy and failed creation).
static void release_images(VulkanRenderTarget* rt) {
    // Resize calls this too. It leaves descriptor slots, texture records and the read-back buffer
    // alone, so destruction handles those itself.
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) {
        defer_image(&rt->color[i]);
        defer_image(&rt->resolve[i]);
    }
    defer_image(&rt->depth);
    defer_image(&rt->depth_resolve);
    defer_render_views(rt);
}

// Returns id 0 on failure. All checks of the descriptor come before the first image is made, so
// those exits have nothing to undo.
GpuRenderTarget gpu_make_render_target(const GpuRenderTargetDesc* desc) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !desc) return GpuRenderTarget{0};
    GpuRenderTargetDesc d = gpu_render_target_desc_defaults(desc);
    if (d.color_count > GPU_MAX_COLOR_ATTACHMENTS) {
        QV_ERROR("gpu", GPU_MSG_RT_COLOR_COUNT, d.name, d.color_count, GPU_MAX_COLOR_ATTACHMENTS);
        return GpuRenderTarget{0};
    }
    if (d.mip_levels > GPU_MAX_RENDER_TARGET_MIPS) {
        QV_ERROR("gpu", GPU_MSG_RT_MIP_LEVELS, d.name, d.mip_levels, GPU_MAX_RENDER_TARGET_MIPS);
        return GpuRenderTarget{0};
    }
    // Vulkan allows one level for a multisampled image, so the mip request is dropped with a
    // warning and creation goes on.
    if (d.mip_levels > 1 && d.sample_count > 1) {
        QV_WARN("gpu", GPU_MSG_RT_MSAA_MIPS);
        d.mip_levels = 1;
    }
    u32 largest = d.width > d.height ? d.width : d.height;
    // The last level must keep at least one texel on the larger side: 256 by 64 can have 9 levels,
    // since 256 >> 8 is 1, while a tenth gives 0. The defaults have already made mip_levels at
    // least 1, so the shift count does not go below 0.
    if (d.width == 0 || d.height == 0 || largest > dev->properties.limits.maxFramebufferWidth ||
        (largest >> (d.mip_levels - 1)) == 0) {
        QV_ERROR("gpu", GPU_MSG_RT_SIZE, d.name, d.width, d.height);
        return GpuRenderTarget{0};
    }
    // create_images makes no resolve images for a depth-only target, so a multisampled one would
    // have nothing that shaders could sample.
    if (d.depth_only && d.sample_count > 1) {
        QV_ERROR("gpu", GPU_MSG_RT_MSAA_DEPTH_ONLY, d.name);
        return GpuRenderTarget{0};
    }
    if (gpu_supported_sample_count(d.sample_count) != d.sample_count) {
        QV_ERROR("gpu", GPU_MSG_RT_SAMPLES, d.name, d.sample_count);
        return GpuRenderTarget{0};
    }
    VulkanRenderTarget rt = {};
    // The pointer is stored, not the text, and create_images reads it again on a resize, so the
    // string must outlive the target.
    rt.name = d.name;
    rt.width = d.width;
    rt.height = d.height;
    rt.color_count = d.color_count;
    rt.mip_levels = d.mip_levels;
    rt.sample_count = d.sample_count;
    memcpy(rt.clear_color, d.clear_color, sizeof(rt.clear_color));
    rt.depth_only = d.depth_only;
    rt.depth_format = d.depth_format;
    rt.not_zeroed = d.not_zeroed;
    rt.depth_vk_format = vulkan_depth_format(d.depth_format);
    for (u32 i = 0; i < d.color_count; ++i) {
        // An out-of-range colour format falls back to RGBA8.
        rt.formats[i] = d.color_formats[i] < GPU_TEXTURE_FORMAT_COUNT ? d.color_formats[i] : GPU_TEXTURE_FORMAT_RGBA8;
        rt.vk_formats[i] = vulkan_dxgi_format(gpu_texture_format_dxgi(rt.formats[i]));
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(dev->physical, rt.vk_formats[i], &fp);
        // A depth-only target records its colour formats as well, but makes no colour images, so
        // their support is not required.
        if (!d.depth_only && !(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) {
            QV_ERROR("gpu", GPU_MSG_RT_FORMAT, d.name, rt.formats[i]);
            return GpuRenderTarget{0};
        }
    }
    if (!create_images(&rt, 0)) return GpuRenderTarget{0};
    if (!make_render_views(&rt)) {
        QV_ERROR("gpu", GPU_MSG_RT_DEPTH_FAILED);
        release_images(&rt);
        return GpuRenderTarget{0};
    }
    initialise_images(&rt);
    // Set before any slot is taken: a zero left from the cleared record would name slot 0, which
    // could belong to another target.
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) rt.rtv_slots[i] = GPU_SLOT_NONE;
    rt.dsv_slot = GPU_SLOT_NONE;
    for (u32 i = 0; i < rt.color_count && !rt.depth_only; ++i) {
        rt.rtv_slots[i] = vulkan_take_descriptor_slot(&dev->rtv_pool);
        // Entries for the back buffers come first in this table, so slot 3 is found at
        // GPU_BACK_BUFFER_COUNT + 3. The view published is that of mip 0.
        dev->rtv_views[GPU_BACK_BUFFER_COUNT + rt.rtv_slots[i]] = rt.color_views[i][0];
    }
    rt.dsv_slot = vulkan_take_descriptor_slot(&dev->dsv_pool);
    // Depth entries are shifted by one: slot 0 uses entry 1.
    dev->dsv_views[1 + rt.dsv_slot] = rt.depth_view;
    b32 ok = 1;
    for (u32 i = 0; i < rt.color_count && !rt.depth_only && ok; ++i) {
        rt.color_textures[i] = add_texture(&rt, i);
        ok = rt.color_textures[i] != 0;
    }
    if (ok) {
        rt.depth_texture = add_texture(&rt, GPU_DEPTH_ATTACHMENT_INDEX);
        ok = rt.depth_texture != 0;
    }
    if (!ok) {
        QV_ERROR("gpu", GPU_MSG_RT_DEPTH_FAILED);
        remove_textures(&rt);
        release_images(&rt);
        return GpuRenderTarget{0};
    }
    u64 id = handle_array_add_as(target_table(), &rt);
    VulkanRenderTarget* rec = resolve_target(GpuRenderTarget{id});
    // The owner id exists once the record is in the table, so the links back to the target are
    // written in a second pass.
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) {
        VulkanTexture* t = vulkan_resolve_texture(rec->color_textures[i]);
        if (t) t->owner_render_target = id;
    }
    VulkanTexture* t = vulkan_resolve_texture(rec->depth_texture);
    if (t) t->owner_render_target = id;
    return GpuRenderTarget{id};
}

// Ids and slots survive, contents do not: the new images are zero-filled or marked for discard, as
// at creation. A size that is unchanged or has a zero side leaves the target as it is.
void gpu_resize_render_target(GpuRenderTarget target, u32 width, u32 height) {
    VulkanRenderTarget* rt = vulkan_resolve_render_target(target.id, "gpu_resize_render_target", LOG_WARN);
    if (!rt) return;
    if (rt->width == width && rt->height == height) return;
    if (width == 0 || height == 0) return;
    release_images(rt);
    rt->width = width;
    rt->height = height;
    // A depth resolve still owed concerned the old images, so it is dropped with them.
    rt->depth_resolve_pending = 0;
    if (!create_images(rt, 1)) return;
    if (!make_render_views(rt)) {
        QV_ERROR("gpu", GPU_MSG_RESIZE_RT_DEPTH_FAILED);
        return;
    }
    initialise_images(rt);
    GpuDeviceState* dev = g_gpu;
    for (u32 i = 0; i < rt->color_count && !rt->depth_only; ++i) {
        // The slot is kept and its table entry pointed at the new view, since the old one has been
        // handed to the deferred release.
        if (rt->rtv_slots[i] != GPU_SLOT_NONE) dev->rtv_views[GPU_BACK_BUFFER_COUNT + rt->rtv_slots[i]] = rt->color_views[i][0];
        VulkanTexture* t = vulkan_resolve_texture(rt->color_textures[i]);
        // Updates size, image, view and tracked state in place, so texture ids taken before the
        // resize keep working.
        if (t) fill_texture(t, rt, i);
    }
    if (rt->dsv_slot != GPU_SLOT_NONE) dev->dsv_views[1 + rt->dsv_slot] = rt->depth_view;
    VulkanTexture* t = vulkan_resolve_texture(rt->depth_texture);
    if (t) fill_texture(t, rt, GPU_DEPTH_ATTACHMENT_INDEX);
}

void gpu_destroy_render_target(GpuRenderTarget target) {
    GpuDeviceState* dev = g_gpu;
    VulkanRenderTarget* rt = vulkan_resolve_render_target(target.id, "gpu_destroy_render_target", LOG_WARN);
    if (!rt) return;
    VulkanPassState* ps = &vulkan_graphics()->pass;
    // An open pass that draws to this target, or takes its depth from it, is ended before its
    // views go away.
    if (ps->in_pass && (ps->target == target.id || ps->depth_source == target.id)) vulkan_pass_interrupt();
    remove_textures(rt);
    release_images(rt);
    for (u32 i = 0; i < GPU_MAX_COLOR_ATTACHMENTS; ++i) {
        if (rt->rtv_slots[i] == GPU_SLOT_NONE) continue;
        // The view entry is cleared now, but the slot itself goes back after the frame fence, so
        // it is not reused while in flight.
        dev->rtv_views[GPU_BACK_BUFFER_COUNT + rt->rtv_slots[i]] = VK_NULL_HANDLE;
        GpuReleaseEntry e = gpu_release_slot(GPU_RELEASE_RTV_SLOT, rt->rtv_slots[i]);
        gpu_defer_release(&e);
    }
    if (rt->dsv_slot != GPU_SLOT_NONE) {
        dev->dsv_views[1 + rt->dsv_slot] = VK_NULL_HANDLE;
        GpuReleaseEntry e = gpu_release_slot(GPU_RELEASE_DSV_SLOT, rt->dsv_slot);
        gpu_defer_release(&e);
    }
    // A copy queued this frame may still write here, so the buffer is deferred too. A read not
    // fetched by now is lost.
    if (rt->readback.buffer) {
        gpu_defer_release_object(VulkanObject{(u64)rt->readback.buffer, rt->readback.memory, VK_OBJECT_TYPE_BUFFER});
        rt->readback = {};
    }
    // Last, because rt points at this record and is used up to here.
    handle_array_remove_as<VulkanRenderTarget>(target_table(), target.id);
}

// ---------------------------------------------------------------------------
// Getters

GpuTexture gpu_get_render_target_color_texture(GpuRenderTarget target, u32 index) {
    // Gives id 0 for an unknown target, a depth-only one or an index past its colours. For a
    // multisampled target the texture is the resolved image.
    VulkanRenderTarget* rt = resolve_target(target);
    if (!rt || rt->depth_only || index >= rt->color_count) return gpu_texture_from_id(0);
    return gpu_texture_from_id(rt->color_textures[index]);
}

GpuTexture gpu_get_render_target_depth_texture(GpuRenderTarget target) {
    VulkanRenderTarget* rt = resolve_target(target);
    return gpu_texture_from_id(rt ? rt->depth_texture : 0);
}

// All attachments share one size, so index is just checked. It answers for a depth-only target at
// index 0 as well, because the defaults make color_count at least 1.
vec2 gpu_get_render_target_size(GpuRenderTarget target, u32 index) {
    VulkanRenderTarget* rt = resolve_target(target);
    if (!rt || index >= rt->color_count) return vec2{0, 0};
    return vec2{(f32)rt->width, (f32)rt->height};
}

// Returns the layer's own format number, after the RGBA8 fallback of creation, not the DXGI one.
u32 gpu_get_render_target_format(GpuRenderTarget target, u32 index) {
    VulkanRenderTarget* rt = resolve_target(target);
    if (!rt || index >= rt->color_count) return 0;
    return rt->formats[index];
}

u32 gpu_get_render_target_mip_count(GpuRenderTarget target) {
    VulkanRenderTarget* rt = resolve_target(target);
    return rt ? rt->mip_levels : 0;
}

// A depth-only target answers with its depth texture's slot, others with that of colour 0. The
// value holds across a resize.
u32 gpu_get_render_target_bindless_index(GpuRenderTarget target) {
    VulkanRenderTarget* rt = resolve_target(target);
    if (!rt) return 0;
    VulkanTexture* t = vulkan_resolve_texture(rt->depth_only ? rt->depth_texture : rt->color_textures[0]);
    return t ? t->slot : 0;
}

// Takes the format from the target's first colour but the size from the caller. With id 0 no
// target is looked up and the format is sRGB RGBA8. The texture is created without pixel data.
GpuTexture gpu_make_target_copy_texture(GpuRenderTarget target, u32 width, u32 height) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return gpu_texture_from_id(0);
    u32 dxgi = GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
    if (target.id) {
        VulkanRenderTarget* rt = resolve_target(target);
        if (!rt || rt->depth_only) {
            QV_ERROR("gpu", GPU_MSG_TARGET_COPY_INVALID);
            return gpu_texture_from_id(0);
        }
        dxgi = gpu_texture_format_dxgi(rt->formats[0]);
    }
    return gpu_make_texture_from_pixels(width, height, nullptr, dxgi);
}
