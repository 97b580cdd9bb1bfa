// Frames of the Vulkan back end: slots and their fences, begin and end frame,
// presentation, the swap chain and its depth, bounded waits and device loss.
#include <string.h>

#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/lib/thread_context.h"

#define GPU_MSG_RESIZE_SWAPCHAIN_VKCREATESWAPCHAINKHR_FAILED "gpu_resize_swapchain: vkCreateSwapchainKHR failed"
#define GPU_MSG_RESIZE_SWAPCHAIN_DEPTH_BUFFER_CREATION_FAILED "gpu_resize_swapchain: depth buffer creation failed"
#define GPU_MSG_BEGIN_FRAME_FRAME_ALREADY_OPEN "gpu_begin_frame: a frame is already open"
#define GPU_MSG_END_FRAME_NO_FRAME_OPEN "gpu_end_frame: no frame is open"
#define GPU_MSG_VKACQUIRENEXTIMAGEKHR_FAILED "vkAcquireNextImageKHR failed"
#define GPU_MSG_END_FRAME_VKENDCOMMANDBUFFER_FAILED "gpu_end_frame: vkEndCommandBuffer failed"
#define GPU_MSG_END_FRAME_VKQUEUESUBMIT2_FAILED "gpu_end_frame: vkQueueSubmit2 failed"
#define GPU_MSG_FRAME_SUBMISSION_FAILED "frame submission failed"
#define GPU_MSG_END_FRAME_VKQUEUEPRESENTKHR_FAILED "gpu_end_frame: vkQueuePresentKHR failed"

// ---------------------------------------------------------------------------
// Waits and device loss

static u32 wait_deadline_ms(const GpuDeviceState* dev) {
    return dev->wait_deadline_ms ? dev->wait_deadline_ms : GPU_DEFAULT_WAIT_TIMEOUT_MS;
}

// Blocks until the frame timeline reaches value, or gives up at the deadline and declares the
// device lost. Value 0 stands for a slot or ring entry that no frame has used yet, so it returns
// at once. After a loss it also returns at once, so callers must not take a return as proof that
// the GPU finished.
void vulkan_wait_fence(u64 value) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || value == 0 || dev->device_lost) return;
    if (vulkan_fence_completed(dev->frame_fence) >= value) return;
    u32 ms = wait_deadline_ms(dev);
    VkSemaphoreWaitInfo wi = {};
    wi.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    wi.semaphoreCount = 1;
    wi.pSemaphores = &dev->frame_fence;
    wi.pValues = &value;
    // The timeout is in nanoseconds. The cast comes before the multiplication because 5000 ms
    // becomes 5,000,000,000 ns, which no longer fits in 32 bits. A passed deadline comes back as
    // VK_TIMEOUT, which is not VK_SUCCESS and so takes the failure path below.
    VkResult r = vkWaitSemaphores(dev->device, &wi, (u64)ms * 1000000ull);
    if (r == VK_SUCCESS) return;
    vulkan_note_result(r);
    QV_ERROR("gpu", GPU_MSG_WAIT_DEADLINE, ms, value,
             vulkan_fence_completed(dev->frame_fence));
    vulkan_mark_device_lost(GPU_MSG_FRAME_FENCE_WAIT_DEADLINE_EXCEEDED);
}

// Waits for a point relative to the last submitted frame. With last_signalled at 10, an offset of
// -3 waits for 7: the cast to unsigned wraps, and the addition wraps back to the right value. An
// offset of -11 would reach before the first value and is dropped by the check above the addition.
void vulkan_wait_fence_offset(i64 offset) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    if (offset < 0 && (u64)(-offset) > dev->last_signalled) return;
    vulkan_wait_fence(dev->last_signalled + (u64)offset);
}

// The loss is sticky: once device_lost is set, later calls return 1 without asking the driver.
// Otherwise a recorded removal_reason decides, and failing that the frame fence is queried,
// because that cheap call reports VK_ERROR_DEVICE_LOST. Other errors from the query do not count
// as a loss.
b32 vulkan_check_device_lost() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return 0;
    if (dev->device_lost) return 1;
    VkResult reason = (VkResult)dev->removal_reason;
    if (reason == VK_SUCCESS) {
        u64 value = 0;
        VkResult r = vkGetSemaphoreCounterValue(dev->device, dev->frame_fence, &value);
        if (r == VK_ERROR_DEVICE_LOST) reason = r;
    }
    if (reason == VK_SUCCESS) return 0;
    dev->device_lost = 1;
    dev->lost_result = reason;
    // The flags are set on whichever thread finds the loss, but the message is written on the main
    // thread only. As the flag is already set, a later call returns early and does not log again.
    if (is_main_thread()) {
        QV_ERROR("gpu", GPU_MSG_DEVICE_LOST_RESULT, vulkan_result_name(reason),
                 (i32)reason);
    }
    return 1;
}

// Declares a loss that the engine itself concluded, such as a missed deadline, where no driver
// result explains it; hence VK_ERROR_UNKNOWN. The first recorded cause wins, since a call after a
// loss changes nothing.
void vulkan_mark_device_lost(const char* message) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->device_lost) return;
    dev->device_lost = 1;
    dev->lost_result = VK_ERROR_UNKNOWN;
    QV_ERROR("gpu", GPU_MSG_DEVICE_LOST, message);
}

// ---------------------------------------------------------------------------
// Swap chain and back-buffer depth

static void release_back_buffer_views(GpuDeviceState* dev) {
    for (u32 i = 0; i < dev->back_buffer_count; ++i) {
        if (dev->back_buffers[i].view) vkDestroyImageView(dev->device, dev->back_buffers[i].view, nullptr);
        dev->back_buffers[i].view = VK_NULL_HANDLE;
        dev->back_buffers[i].image = VK_NULL_HANDLE;
        // The swap chain may hold more images than GPU_BACK_BUFFER_COUNT, while rtv_views is
        // filled only up to that count.
        if (i < GPU_BACK_BUFFER_COUNT) dev->rtv_views[i] = VK_NULL_HANDLE;
    }
    dev->back_buffer_count = 0;
    // An acquired index means nothing once its swap chain is gone, so the acquire state is dropped
    // along with the views.
    dev->back_buffer_acquired = 0;
    dev->acquire_wait_pending = 0;
}

static VkSurfaceFormatKHR choose_surface_format(GpuDeviceState* dev) {
    u32 n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, dev->surface, &n, nullptr);
    VkSurfaceFormatKHR formats[64];
    // The second call takes n as the capacity of the array and returns the number written, so a
    // longer list is cut to its first 64 entries.
    if (n > 64) n = 64;
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, dev->surface, &n, formats);
    // The back buffer is written through sRGB views, as the pipelines' colour format says.
    const VkFormat preferred[2] = {VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB};
    // The wanted format is the outer loop, so the preference order beats the order in which the
    // driver lists its formats. If neither is offered, the first listed format is taken, and the
    // fixed fallback serves only an empty list.
    for (VkFormat want : preferred) {
        for (u32 i = 0; i < n; ++i) {
            if (formats[i].format == want && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
                return formats[i];
        }
    }
    VkSurfaceFormatKHR fallback = {VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    return n ? formats[0] : fallback;
}

static VkPresentModeKHR choose_present_mode(GpuDeviceState* dev) {
    if (dev->vsync) return VK_PRESENT_MODE_FIFO_KHR;
    u32 n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, dev->surface, &n, nullptr);
    VkPresentModeKHR modes[16];
    if (n > 16) n = 16;
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, dev->surface, &n, modes);
    // Without vsync: present at once with tearing, else the nearest mode that does not wait.
    const VkPresentModeKHR order[2] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    for (VkPresentModeKHR want : order) {
        for (u32 i = 0; i < n; ++i) {
            if (modes[i] == want) return want;
        }
    }
    // FIFO is the one mode that Vulkan requires every presentable surface to support, so it needs
    // no lookup, here or for vsync.
    return VK_PRESENT_MODE_FIFO_KHR;
}

static u32 clamp_u32(u32 v, u32 lo, u32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Builds a swap chain and takes over from the current one. The caller must first wait for the GPU
// and for presentation, because the old views and chain are destroyed here. The size stored in dev
// is the clamped one, which can differ from the request, and it is written only on full success.
// Depth is left to the caller, which must rebuild it when the size changes.
VkResult vulkan_swapchain_create(u32 width, u32 height) {
    GpuDeviceState* dev = g_gpu;
    VkSurfaceCapabilitiesKHR caps;
    VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev->physical, dev->surface, &caps);
    if (r != VK_SUCCESS) return r;
    VkExtent2D extent = {clamp_u32(width, caps.minImageExtent.width, caps.maxImageExtent.width),
                         clamp_u32(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
    // A surface without area, as a minimised window can have, cannot carry a swap chain. Returning
    // here, before anything is destroyed, keeps the old chain, and recreate_out_of_date treats
    // this result as a reason to retry later and not as an error.
    if (extent.width == 0 || extent.height == 0) return VK_ERROR_OUT_OF_DATE_KHR;
    // The surface minimum can raise the image count above GPU_BACK_BUFFER_COUNT. A maxImageCount
    // of 0 means that there is no upper limit, so the cap applies only when it is nonzero.
    u32 images = GPU_BACK_BUFFER_COUNT < caps.minImageCount ? caps.minImageCount : GPU_BACK_BUFFER_COUNT;
    if (caps.maxImageCount && images > caps.maxImageCount) images = caps.maxImageCount;
    VkSurfaceFormatKHR format = choose_surface_format(dev);
    dev->present_mode = choose_present_mode(dev);

    VkSwapchainCreateInfoKHR ci = {};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = dev->surface;
    ci.minImageCount = images;
    ci.imageFormat = format.format;
    ci.imageColorSpace = format.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Copying from or to the back buffer is requested only where the surface supports it, as
    // asking for an unsupported usage would make creation invalid.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    ci.presentMode = dev->present_mode;
    ci.clipped = VK_TRUE;
    // Handing over the old chain retires it even when creation fails. It can therefore not be kept
    // as a fallback, and the code below destroys it before looking at the result.
    ci.oldSwapchain = dev->swapchain;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    r = vkCreateSwapchainKHR(dev->device, &ci, nullptr, &swapchain);
    // The views go first because they refer to images owned by the chain destroyed next.
    release_back_buffer_views(dev);
    if (dev->swapchain) vkDestroySwapchainKHR(dev->device, dev->swapchain, nullptr);
    dev->swapchain = VK_NULL_HANDLE;
    if (r != VK_SUCCESS) return r;
    dev->swapchain = swapchain;
    dev->swapchain_out_of_date = 0;

    u32 n = GPU_MAX_SWAPCHAIN_IMAGES;
    VkImage list[GPU_MAX_SWAPCHAIN_IMAGES];
    r = vkGetSwapchainImagesKHR(dev->device, swapchain, &n, list);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;
    for (u32 i = 0; i < n; ++i) {
        GpuBackBuffer* bb = &dev->back_buffers[i];
        bb->image = list[i];
        bb->layout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImageViewCreateInfo vi = {};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = list[i];
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = format.format;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        r = vkCreateImageView(dev->device, &vi, nullptr, &bb->view);
        if (r != VK_SUCCESS) {
            bb->view = VK_NULL_HANDLE;
            // The count must cover exactly the entries whose view exists, since
            // release_back_buffer_views walks up to it. If the view of image 2 fails, the count is
            // 2 and views 0 and 1 are released later. If its semaphore fails below, the view
            // already exists and the count is 3.
            dev->back_buffer_count = i;
            return r;
        }
        // Each image has its own present semaphore, not each frame slot: presentation may still be
        // waiting on it after the frame fence has passed, and only acquiring the same image again
        // shows that it is free. One left from an earlier swap chain is reused.
        if (!bb->present) {
            VkSemaphoreCreateInfo si = {};
            si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
            r = vkCreateSemaphore(dev->device, &si, nullptr, &bb->present);
            if (r != VK_SUCCESS) {
                bb->present = VK_NULL_HANDLE;
                dev->back_buffer_count = i + 1;
                return r;
            }
        }
        if (i < GPU_BACK_BUFFER_COUNT) dev->rtv_views[i] = bb->view;
    }
    dev->back_buffer_count = n;
    dev->back_buffer_index = 0;
    dev->swapchain_color_format = format.format;
    dev->width = extent.width;
    dev->height = extent.height;
    return VK_SUCCESS;
}

// Creates the depth image at dev->width by dev->height, so it must run after the swap chain has
// stored its size. It overwrites the stored handles, so an earlier depth buffer has to be released
// first.
VkResult vulkan_backbuffer_depth_create() {
    GpuDeviceState* dev = g_gpu;
    VkDevice d = dev->device;
    VkImageCreateInfo ii = {};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_D32_SFLOAT;
    ii.extent = {dev->width, dev->height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    VkResult r = vkCreateImage(d, &ii, nullptr, &image);
    if (r != VK_SUCCESS) return r;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d, image, &req);
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = vulkan_find_memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The lookup marks a missing memory type with 0xFFFFFFFF. Turning that into an ordinary error
    // lets it share the cleanup below instead of passing a bad index to the driver.
    r = ai.memoryTypeIndex == 0xFFFFFFFFu ? VK_ERROR_OUT_OF_DEVICE_MEMORY : vkAllocateMemory(d, &ai, nullptr, &memory);
    if (r == VK_SUCCESS) r = vkBindImageMemory(d, image, memory, 0);
    VkImageView view = VK_NULL_HANDLE;
    if (r == VK_SUCCESS) {
        VkImageViewCreateInfo vi = {};
        vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vi.image = image;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_D32_SFLOAT;
        vi.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
        r = vkCreateImageView(d, &vi, nullptr, &view);
    }
    // One exit cleans up after a failed allocation, bind or view. The view is the last step that
    // can fail, so there is never one to destroy here, and dev has not been touched yet.
    if (r != VK_SUCCESS) {
        if (memory) vkFreeMemory(d, memory, nullptr);
        vkDestroyImage(d, image, nullptr);
        return r;
    }
    dev->backbuffer_depth.handle = (u64)image;
    dev->backbuffer_depth.memory = memory;
    dev->backbuffer_depth.type = VK_OBJECT_TYPE_IMAGE;
    dev->backbuffer_depth_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    dev->dsv_views[0] = view;
    gpu_memory_tracker_add((void*)image, "backbuffer_depth", GPU_MEMORY_INTERNAL, gpu_resource_size(image), nullptr, 0);

    // The depth starts in the depth-write layout, as passes expect to find it.
    VkCommandBuffer list = vulkan_upload_context_begin(&dev->upload_context);
    if (list) {
        // The image is new, so there is no earlier work to wait for and no content to keep: the
        // source stage is none and the old layout is undefined. The tracked layout changes only if
        // the submission reports success; otherwise it stays undefined, which still matches the
        // image.
        VkImageMemoryBarrier2 b = vulkan_image_barrier(
            image, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}, VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, 0,
            VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
            VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
        vulkan_record_image_barriers(list, &b, 1);
        if (vulkan_upload_context_submit_wait(&dev->upload_context))
            dev->backbuffer_depth_layout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    }
    return VK_SUCCESS;
}

// Does nothing when no depth exists, so it can be called after a failed creation. It does not wait
// for the GPU; callers do that first. Clearing the handle at the end is what lets
// recreate_out_of_date see that the depth is missing.
void vulkan_backbuffer_depth_release() {
    GpuDeviceState* dev = g_gpu;
    if (!dev->backbuffer_depth.handle) return;
    gpu_memory_tracker_remove_resource((void*)dev->backbuffer_depth.handle);
    if (dev->dsv_views[0]) vkDestroyImageView(dev->device, dev->dsv_views[0], nullptr);
    dev->dsv_views[0] = VK_NULL_HANDLE;
    vulkan_object_release(&dev->backbuffer_depth);
    dev->backbuffer_depth = {};
    dev->backbuffer_depth_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

static void wait_all_slots(GpuDeviceState* dev) {
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) vulkan_wait_fence(dev->slot_fence_values[i]);
    // Presentation also reads the images and semaphores that recreation replaces.
    vkQueueWaitIdle(dev->direct_queue);
}

// Recreates an out-of-date swap chain at the stored size (the depth follows a changed size).
static void recreate_out_of_date(GpuDeviceState* dev) {
    // vulkan_swapchain_create overwrites the stored size with the clamped one, so the old size is
    // saved to tell whether the depth still fits.
    u32 old_width = dev->width, old_height = dev->height;
    wait_all_slots(dev);
    VkResult r = vulkan_swapchain_create(dev->width, dev->height);
    if (r != VK_SUCCESS) {
        if (r != VK_ERROR_OUT_OF_DATE_KHR) vulkan_log_failure(GPU_MSG_VKCREATESWAPCHAINKHR_FAILED, r);
        // Raising the flag again makes the next acquire attempt retry the recreation.
        dev->swapchain_out_of_date = 1;
        return;
    }
    // The missing handle is tested too, so a depth creation that failed earlier is tried again
    // even though the size is unchanged.
    if (dev->width != old_width || dev->height != old_height || !dev->backbuffer_depth.handle) {
        vulkan_backbuffer_depth_release();
        r = vulkan_backbuffer_depth_create();
        if (r != VK_SUCCESS) vulkan_log_failure(GPU_MSG_VKCREATEIMAGE_DEPTH_BUFFER_FAILED, r);
    }
}

// Acquires the image on first use in a frame, so a frame that never touches the back buffer
// neither acquires nor presents. Later calls in the frame find back_buffer_acquired set and reuse
// the same image. Returns 0 when there is nothing to draw to, and callers must then skip the back
// buffer.
b32 vulkan_acquire_back_buffer() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->no_window || dev->device_lost || !dev->in_frame) return 0;
    if (dev->back_buffer_acquired) {
        dev->back_buffer_drawn = 1;
        return 1;
    }
    // The first attempt may find the swap chain out of date; the second then recreates it and
    // acquires again. A second out-of-date result ends the loop with 0, and the flag stays set for
    // the next call.
    for (u32 attempt = 0; attempt < 2; ++attempt) {
        if (dev->swapchain_out_of_date) recreate_out_of_date(dev);
        if (!dev->swapchain) return 0;
        u32 index = 0;
        VkResult r = vkAcquireNextImageKHR(dev->device, dev->swapchain, (u64)wait_deadline_ms(dev) * 1000000ull,
                                           dev->acquire_semaphores[dev->frame_slot], VK_NULL_HANDLE, &index);
        if (r == VK_ERROR_OUT_OF_DATE_KHR) {
            dev->swapchain_out_of_date = 1;
            continue;
        }
        // A timeout also lands here, since VK_TIMEOUT is neither of the two accepted results. The
        // call then returns 0 without an image.
        if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
            vulkan_log_failure(GPU_MSG_VKACQUIRENEXTIMAGEKHR_FAILED, r);
            vulkan_check_device_lost();
            return 0;
        }
        // A suboptimal result still delivers an image and signals the semaphore, so this frame
        // uses it. The flag takes effect at the next real acquire.
        if (r == VK_SUBOPTIMAL_KHR) dev->swapchain_out_of_date = 1;
        dev->back_buffer_index = index;
        // Tracking the layout as undefined lets the first barrier discard what the image held, so
        // a frame must not rely on earlier contents.
        dev->back_buffers[index].layout = VK_IMAGE_LAYOUT_UNDEFINED;
        dev->back_buffer_acquired = 1;
        // The semaphore has a pending signal that the submission in gpu_end_frame must wait on; a
        // binary semaphore cannot be used for another acquire before that.
        dev->acquire_wait_pending = 1;
        dev->back_buffer_drawn = 1;
        return 1;
    }
    return 0;
}

// Replaces the swap chain and depth for a new window size. A zero size is ignored and keeps the
// present chain. The wait covers submitted work only, so call this between frames: commands
// already recorded against the old back buffer or depth would refer to destroyed objects.
void gpu_resize_swapchain(u32 width, u32 height) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->no_window || width == 0 || height == 0) return;
    // The chain is tested as well as the size, so a request for the same size still rebuilds after
    // a failed creation left no swap chain.
    if (width == dev->width && height == dev->height && dev->swapchain) return;
    wait_all_slots(dev);
    u32 old_width = dev->width, old_height = dev->height;
    VkResult r = vulkan_swapchain_create(width, height);
    if (r != VK_SUCCESS) {
        vulkan_note_result(r);
        QV_ERROR("gpu", GPU_MSG_RESIZE_SWAPCHAIN_VKCREATESWAPCHAINKHR_FAILED);
        dev->width = old_width;
        dev->height = old_height;
        return;
    }
    vulkan_backbuffer_depth_release();
    r = vulkan_backbuffer_depth_create();
    if (r != VK_SUCCESS) QV_ERROR("gpu", GPU_MSG_RESIZE_SWAPCHAIN_DEPTH_BUFFER_CREATION_FAILED);
}

// ---------------------------------------------------------------------------
// Frames

static void begin_list(VkCommandBuffer list) {
    VkCommandBufferBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(list, &bi);
}

// Opens a frame in the current slot. Pending copy and buffer batches are submitted first, then the
// fence waits make the slot's memory and command pool free for reuse, and only after them is
// anything of the slot reset or recorded.
void vulkan_begin_frame() {
    GpuDeviceState* dev = g_gpu;
    GpuBackendHooks* h = &gpu_vulkan_hooks;
    QV_ASSERT_MSG(!dev->in_frame, GPU_MSG_BEGIN_FRAME_FRAME_ALREADY_OPEN);
    if (h->release_upscaler_features) h->release_upscaler_features(h->user, dev->frame_serial);
    // A loss known here leaves the frame closed: in_frame stays 0, so vulkan_acquire_back_buffer
    // refuses, and gpu_end_frame returns on device_lost before it asserts an open frame.
    if (vulkan_check_device_lost()) return;
    if (h->reset_dispatch_diagnostics) h->reset_dispatch_diagnostics(h->user);

    vulkan_copy_batch_submit();
    vulkan_buffer_batch_submit(nullptr);
    if (h->reap_compile_jobs) h->reap_compile_jobs(h->user);
    if (h->pipeline_cache_save_tick) h->pipeline_cache_save_tick(h->user);

    u32 slot = dev->frame_slot;
    // The GPU has finished the frame that last used this slot; then the latency bound.
    vulkan_wait_fence(dev->slot_fence_values[slot]);
    // latency_index is the entry written next, so going back frame_latency entries finds the frame
    // that must be done. With 3 slots, index 2 and latency 1, (2 + 3 - 1) % 3 = 1, the frame just
    // ended; latency 2 gives entry 0, the one before. Adding GPU_FRAME_SLOTS keeps the unsigned
    // subtraction from wrapping as long as the latency is not larger than it.
    vulkan_wait_fence(dev->latency_ring[(dev->latency_index + GPU_FRAME_SLOTS - dev->frame_latency) % GPU_FRAME_SLOTS]);

    // This and the resets below rely on the slot wait above: the GPU may read the slot's uniform
    // blocks, arenas and released objects until that fence value is reached.
    vulkan_collect_timer_results(slot);
    vulkan_retire_frame_releases(slot);
    vulkan_retire_graphics_uploads();

    GpuUniformChain* chain = &dev->uniform_chains[slot];
    // The chain is only rewound, so its blocks are filled again from the start instead of being
    // allocated each frame.
    chain->current_block = 0;
    chain->current_offset = 0;
    if (dev->dynamic_arena.frames[slot]) arena_reset(dev->dynamic_arena.frames[slot]);
    if (dev->staging_arena.frames[slot]) arena_reset(dev->staging_arena.frames[slot]);

    if (h->reset_buffer_frame_state) h->reset_buffer_frame_state(h->user);
    if (h->reset_pass_state) h->reset_pass_state(h->user);
    dev->back_buffer_drawn = 0;

    vulkan_retire_allocators();
    vulkan_retire_copy_uploads(vulkan_fence_completed(dev->copy_fence));

    VulkanCommandAllocator* a = &dev->frame_allocators[slot];
    // Vulkan forbids resetting a pool while one of its command buffers is still pending, which the
    // slot wait rules out.
    vkResetCommandPool(dev->device, a->pool, 0);
    begin_list(a->list);
    dev->frame_list = a->list;

    vulkan_frame_timer_begin(a->list, slot);

    // Barriers staged before the list was open are recorded ahead of the frame's passes, so those
    // passes find the images in the expected layouts. Clearing the count keeps them from being
    // recorded twice.
    vulkan_record_image_barriers(a->list, dev->barrier_staging, dev->barrier_staging_count);
    dev->barrier_staging_count = 0;
    dev->in_frame = 1;
    if (h->reset_compute_binding) h->reset_compute_binding(h->user);
}

void gpu_begin_frame() {
    // The statistics roll over even when there is no device.
    gpu_frame_stats_rollover();
    if (g_gpu) vulkan_begin_frame();
}

// Moves the acquired image to the layout that presentation requires, after all earlier commands in
// the list. No destination stage is named because the present semaphore orders the presentation.
// It starts from the tracked layout, so code that changes the image's layout must keep bb->layout
// current.
static void present_barrier(GpuDeviceState* dev, VkCommandBuffer list) {
    GpuBackBuffer* bb = &dev->back_buffers[dev->back_buffer_index];
    VkImageMemoryBarrier2 b = vulkan_image_barrier(bb->image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, bb->layout,
                                                   VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                                                   VK_ACCESS_2_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_2_NONE, 0);
    vulkan_record_image_barriers(list, &b, 1);
    bb->layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
}

// Closes the list, submits it and presents if the back buffer was used. The frame's fence value is
// stored for its slot, the latency ring and the ended-frame ring only after the submission
// succeeded, so no later wait can ask for a value that was never submitted.
void gpu_end_frame() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->device_lost) return;
    QV_ASSERT_MSG(dev->in_frame, GPU_MSG_END_FRAME_NO_FRAME_OPEN);
    u32 slot = dev->frame_slot;
    VkCommandBuffer list = dev->frame_list;

    vulkan_resolve_timers(list, slot);
    // Still inside the frame: a swap-chain read may need the back buffer acquired.
    if (gpu_vulkan_hooks.record_swapchain_readback)
        gpu_vulkan_hooks.record_swapchain_readback(gpu_vulkan_hooks.user, list);
    dev->in_frame = 0;
    // Decided after the readback hook, which may itself have acquired the back buffer, and before
    // the list is closed, since the present barrier has to go into it.
    b32 present = !dev->no_window && dev->back_buffer_drawn && dev->back_buffer_acquired;
    if (present) present_barrier(dev, list);

    VkResult r = vkEndCommandBuffer(list);
    b32 list_ok = r == VK_SUCCESS;
    if (!list_ok) vulkan_log_failure(GPU_MSG_END_FRAME_VKENDCOMMANDBUFFER_FAILED, r);

    // Copy-queue work of this frame becomes visible through a GPU-side wait on the copy fence.
    vulkan_copy_batch_submit();
    VkSemaphoreSubmitInfo waits[2] = {};
    u32 wait_count = 0;
    // The batch is submitted before copy_fence_last is read, so the wait covers this frame's
    // copies. A value of 0 means there is no copy work to wait for.
    if (dev->copy_fence_last != 0) waits[wait_count++] = vulkan_semaphore_point(dev->copy_fence, dev->copy_fence_last);
    if (dev->acquire_wait_pending) {
        // This is a binary semaphore, for which Vulkan ignores the value, so 0 is passed; the
        // present semaphore below is handled the same way.
        waits[wait_count++] = vulkan_semaphore_point(dev->acquire_semaphores[slot], 0);
        dev->acquire_wait_pending = 0;
    }
    u64 value = dev->last_signalled + 1;
    VkSemaphoreSubmitInfo signals[2] = {};
    signals[0] = vulkan_semaphore_point(dev->frame_fence, value);
    u32 signal_count = 1;
    if (present) signals[signal_count++] = vulkan_semaphore_point(dev->back_buffers[dev->back_buffer_index].present, 0);
    // A list that failed to close is left out; the frame fence is still signalled.
    r = vulkan_submit(dev->direct_queue, list_ok ? list : VK_NULL_HANDLE, waits, wait_count, signals, signal_count);
    if (r != VK_SUCCESS) {
        // Nothing of the frame reached the queue and its fence value will never be signalled.
        vulkan_log_failure(GPU_MSG_END_FRAME_VKQUEUESUBMIT2_FAILED, r);
        // The driver is asked first so that its own reason is kept. If it reports no loss, the
        // device is still marked lost, since the frame cannot be recovered.
        if (!vulkan_check_device_lost()) vulkan_mark_device_lost(GPU_MSG_FRAME_SUBMISSION_FAILED);
        return;
    }

    if (present) {
        VkPresentInfoKHR pi = {};
        pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        pi.waitSemaphoreCount = 1;
        pi.pWaitSemaphores = &dev->back_buffers[dev->back_buffer_index].present;
        pi.swapchainCount = 1;
        pi.pSwapchains = &dev->swapchain;
        pi.pImageIndices = &dev->back_buffer_index;
        VkResult pr = vkQueuePresentKHR(dev->direct_queue, &pi);
        // The image is handed back whatever the result, so the next frame has to acquire again.
        dev->back_buffer_acquired = 0;
        if (pr == VK_ERROR_OUT_OF_DATE_KHR || pr == VK_SUBOPTIMAL_KHR) {
            // Recreated at the next acquire; not a failure.
            dev->swapchain_out_of_date = 1;
        } else if (pr != VK_SUCCESS) {
            vulkan_log_failure(GPU_MSG_END_FRAME_VKQUEUEPRESENTKHR_FAILED, pr);
            if (vulkan_check_device_lost()) return;
        }
        // A suboptimal swap chain still shows the image; an out-of-date one does not, nor does a
        // frame whose list failed to close (its drawing never ran).
        if (list_ok && (pr == VK_SUCCESS || pr == VK_SUBOPTIMAL_KHR)) dev->presented_frames++;
        // Present statistics (refreshes per present) are not available here: the value stays 0.
    }

    // From here the value is visible to waits. If last_signalled was 41, this frame signals 42,
    // and the next frame to use this slot waits for 42 before it resets anything.
    dev->last_signalled = value;
    dev->slot_fence_values[slot] = value;
    dev->latency_ring[dev->latency_index] = value;
    dev->latency_index = (dev->latency_index + 1) % GPU_FRAME_SLOTS;
    dev->frame_slot = (slot + 1) % GPU_FRAME_SLOTS;
    dev->frame_list = VK_NULL_HANDLE;
    // The serial is stored beside the value because entries are reused. If GPU_ENDED_FRAMES were
    // 8, frames 3 and 11 would share entry 3, and the serial shows which of them it holds.
    dev->ended_serials[dev->frame_serial % GPU_ENDED_FRAMES] = dev->frame_serial;
    dev->ended_values[dev->frame_serial % GPU_ENDED_FRAMES] = value;
    dev->frame_serial += 1;
}

// The fence value of an ended frame, 0 when it is older than the ring (long finished: every slot
// has been waited for since) and ~0 when it has not ended.
static u64 ended_frame_value(const GpuDeviceState* dev, u64 frame) {
    if (frame >= dev->frame_serial) return ~0ull;
    const u32 i = (u32)(frame % GPU_ENDED_FRAMES);
    return dev->ended_serials[i] == frame ? dev->ended_values[i] : 0;
}

b32 gpu_frame_open() { return g_gpu && g_gpu->in_frame; }

// Never blocks. An overwritten ring entry yields value 0, which any fence state has reached, so
// the frame counts as complete. A frame that has not ended is not complete, while without a device
// the answer is 1, so that callers do not hold on to anything.
b32 gpu_frame_completed(u64 frame) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return 1;
    const u64 value = ended_frame_value(dev, frame);
    return value != ~0ull && value <= vulkan_fence_completed(dev->frame_fence);
}

void gpu_wait_frame(u64 frame) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    const u64 value = ended_frame_value(dev, frame);
    // A frame that has not ended is skipped, not waited for: its fence value is not submitted
    // until gpu_end_frame, so waiting here would only run into the deadline and mark the device
    // lost.
    if (value != ~0ull && value > vulkan_fence_completed(dev->frame_fence)) vulkan_wait_fence(value);
}

// Submits the batched buffer work, then waits up to the last submitted frame value. Commands of a
// frame still open are not covered, as they reach the queue only in gpu_end_frame.
void gpu_wait_idle() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    vulkan_buffer_batch_submit(nullptr);
    vulkan_wait_fence(dev->last_signalled);
}

// While a frame is open this is its own serial; between frames it is the serial the next one will
// get. It can be passed to gpu_frame_completed or gpu_wait_frame once the frame has ended.
u64 gpu_get_frame_index() { return g_gpu ? g_gpu->frame_serial : 0; }

u32 gpu_get_frame_slot() { return g_gpu ? g_gpu->frame_slot : 0; }

// Reads the stored flag only. A loss that nothing has noticed yet is found by
// vulkan_check_device_lost, which vulkan_begin_frame calls.
b32 gpu_is_device_lost() { return g_gpu && g_gpu->device_lost; }

b32 gpu_set_sync_interval(u32 refreshes) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->vsync || dev->no_window) return 0;
    // Out-of-range requests are adjusted, not refused: 0 becomes 1 and 9 becomes 4, and the call
    // still returns 1. Only a missing device, vsync off or no window gives 0.
    dev->sync_interval = clamp_u32(refreshes, 1, 4);
    return 1;
}

u32 gpu_get_refreshes_per_present() { return g_gpu ? g_gpu->refreshes_per_present : 0; }

u64 gpu_get_presented_frame_count() { return g_gpu ? g_gpu->presented_frames : 0; }
