// Textures of the Vulkan back end: formats, texture memory in heaps carved by
// the offset allocator, descriptor slots and views, the creation steps every
// path shares, queries, destruction and whole-texture transitions.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/lib/offset_allocator.h"
#include "qv/src/lib/thread_context.h"

#define GPU_MSG_TEXTURE_VIEW_FAILED "vkCreateImageView (texture)"
#define GPU_MSG_TEXTURE_HEAP_TRACKER_LABEL "texture heap"
#define GPU_MSG_TEXTURE_TRACKER_LABEL "texture"

// ---------------------------------------------------------------------------
// Formats

struct FormatRow {
    u32 dxgi;
    u32 bytes;
};

// Indexed directly by GpuTextureFormat, so the row order must follow that enum. Value 9 (R8) reads
// the tenth row, which gives R8_UNORM and 1 byte. A new format needs its row at the same position
// as its enum value.
static const FormatRow FORMAT_TABLE[GPU_TEXTURE_FORMAT_COUNT] = {
    {GPU_DXGI_FORMAT_R8G8B8A8_UNORM, 4},      {GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4},
    {GPU_DXGI_FORMAT_R16G16B16A16_FLOAT, 8},  {GPU_DXGI_FORMAT_R16G16_FLOAT, 4},
    {GPU_DXGI_FORMAT_R16_FLOAT, 2},           {GPU_DXGI_FORMAT_R10G10B10A2_UNORM, 4},
    {GPU_DXGI_FORMAT_R32_FLOAT, 4},           {GPU_DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
    {GPU_DXGI_FORMAT_R32G32_FLOAT, 8},        {GPU_DXGI_FORMAT_R8_UNORM, 1},
    {GPU_DXGI_FORMAT_R16_UINT, 2},            {GPU_DXGI_FORMAT_R16_UNORM, 2},
    {GPU_DXGI_FORMAT_R16G16B16A16_UNORM, 8},  {GPU_DXGI_FORMAT_R32_UINT, 4},
    {GPU_DXGI_FORMAT_R11G11B10_FLOAT, 4},     {GPU_DXGI_FORMAT_R8G8_UNORM, 2},
};

u32 gpu_texture_format_dxgi(u32 format) {
    // A value outside the enum becomes plain RGBA8 here but gives 0 bytes in
    // gpu_texture_format_bytes. A caller that must detect a bad format should test the byte count,
    // not this result.
    return format < GPU_TEXTURE_FORMAT_COUNT ? FORMAT_TABLE[format].dxgi : GPU_DXGI_FORMAT_R8G8B8A8_UNORM;
}

u32 gpu_texture_format_bytes(u32 format) { return format < GPU_TEXTURE_FORMAT_COUNT ? FORMAT_TABLE[format].bytes : 0; }

// Searches the format table first, then a short list of formats that no GpuTextureFormat names.
// Block-compressed formats give 0, since their size is counted per 4x4 block by
// gpu_dxgi_block_bytes.
u32 gpu_dxgi_bytes_per_pixel(u32 dxgi) {
    for (u32 i = 0; i < GPU_TEXTURE_FORMAT_COUNT; ++i) {
        if (FORMAT_TABLE[i].dxgi == dxgi) return FORMAT_TABLE[i].bytes;
    }
    switch (dxgi) {
        case GPU_DXGI_FORMAT_R32_SINT:
        case GPU_DXGI_FORMAT_R32_TYPELESS: return 4;
        case GPU_DXGI_FORMAT_R16_TYPELESS: return 2;
        case GPU_DXGI_FORMAT_R8_UINT: return 1;
        default: return 0;
    }
}

// A non-zero result also serves as the test for block compression: format_usable calls this to
// decide whether the device needs BC support.
u32 gpu_dxgi_block_bytes(u32 dxgi) {
    switch (dxgi) {
        case GPU_DXGI_FORMAT_BC1_UNORM:
        case GPU_DXGI_FORMAT_BC1_UNORM_SRGB: return 8;
        case GPU_DXGI_FORMAT_BC2_UNORM:
        case GPU_DXGI_FORMAT_BC2_UNORM_SRGB:
        case GPU_DXGI_FORMAT_BC3_UNORM:
        case GPU_DXGI_FORMAT_BC3_UNORM_SRGB:
        case GPU_DXGI_FORMAT_BC5_UNORM:
        case GPU_DXGI_FORMAT_BC5_SNORM:
        case GPU_DXGI_FORMAT_BC7_UNORM:
        case GPU_DXGI_FORMAT_BC7_UNORM_SRGB: return 16;
        default: return 0;
    }
}

// The single translation from the layer's format numbers to Vulkan. VK_FORMAT_UNDEFINED marks a
// format that cannot become an image, and format_usable turns it into a creation error. A format
// added here that is block-compressed also belongs in gpu_dxgi_block_bytes, or the BC support
// check passes it by.
VkFormat vulkan_dxgi_format(u32 dxgi) {
    switch (dxgi) {
        case GPU_DXGI_FORMAT_R32G32B32A32_FLOAT: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case GPU_DXGI_FORMAT_R16G16B16A16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case GPU_DXGI_FORMAT_R16G16B16A16_UNORM: return VK_FORMAT_R16G16B16A16_UNORM;
        case GPU_DXGI_FORMAT_R32G32_FLOAT: return VK_FORMAT_R32G32_SFLOAT;
        // Vulkan names packed formats from the highest bits down while DXGI names them from the
        // lowest up, so A2B10G10R10 is the same bit layout as R10G10B10A2. The same holds for
        // B10G11R11 below.
        case GPU_DXGI_FORMAT_R10G10B10A2_UNORM: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        case GPU_DXGI_FORMAT_R11G11B10_FLOAT: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
        case GPU_DXGI_FORMAT_R8G8B8A8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
        case GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB: return VK_FORMAT_R8G8B8A8_SRGB;
        case GPU_DXGI_FORMAT_R16G16_FLOAT: return VK_FORMAT_R16G16_SFLOAT;
        case GPU_DXGI_FORMAT_R32_FLOAT: return VK_FORMAT_R32_SFLOAT;
        case GPU_DXGI_FORMAT_R32_UINT: return VK_FORMAT_R32_UINT;
        case GPU_DXGI_FORMAT_R32_SINT: return VK_FORMAT_R32_SINT;
        case GPU_DXGI_FORMAT_R8G8_UNORM: return VK_FORMAT_R8G8_UNORM;
        case GPU_DXGI_FORMAT_R16_FLOAT: return VK_FORMAT_R16_SFLOAT;
        case GPU_DXGI_FORMAT_R16_UNORM: return VK_FORMAT_R16_UNORM;
        case GPU_DXGI_FORMAT_R16_UINT: return VK_FORMAT_R16_UINT;
        case GPU_DXGI_FORMAT_R8_UNORM: return VK_FORMAT_R8_UNORM;
        case GPU_DXGI_FORMAT_R8_UINT: return VK_FORMAT_R8_UINT;
        case GPU_DXGI_FORMAT_BC1_UNORM: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
        case GPU_DXGI_FORMAT_BC1_UNORM_SRGB: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
        case GPU_DXGI_FORMAT_BC2_UNORM: return VK_FORMAT_BC2_UNORM_BLOCK;
        case GPU_DXGI_FORMAT_BC2_UNORM_SRGB: return VK_FORMAT_BC2_SRGB_BLOCK;
        case GPU_DXGI_FORMAT_BC3_UNORM: return VK_FORMAT_BC3_UNORM_BLOCK;
        case GPU_DXGI_FORMAT_BC3_UNORM_SRGB: return VK_FORMAT_BC3_SRGB_BLOCK;
        case GPU_DXGI_FORMAT_BC5_UNORM: return VK_FORMAT_BC5_UNORM_BLOCK;
        case GPU_DXGI_FORMAT_BC5_SNORM: return VK_FORMAT_BC5_SNORM_BLOCK;
        case GPU_DXGI_FORMAT_BC7_UNORM: return VK_FORMAT_BC7_UNORM_BLOCK;
        case GPU_DXGI_FORMAT_BC7_UNORM_SRGB: return VK_FORMAT_BC7_SRGB_BLOCK;
        default: return VK_FORMAT_UNDEFINED;
    }
}

// Zero layers or mips become 1 here. Width and height are kept as given, and image_info raises a
// zero extent to 1 only when the image is made. Fields not set here, such as storage and is_array,
// stay zero for the caller to fill in.
VulkanTextureShape vulkan_texture_shape_2d(u32 dxgi, u32 width, u32 height, u32 layers, u32 mips) {
    VulkanTextureShape s = {};
    s.dxgi_format = dxgi;
    s.image_type = VK_IMAGE_TYPE_2D;
    s.view_type = VK_IMAGE_VIEW_TYPE_2D;
    s.width = width;
    s.height = height;
    s.depth = 1;
    s.layers = layers ? layers : 1;
    s.mips = mips ? mips : 1;
    return s;
}

// Starts from a one-layer 2D shape and changes only what the kind needs. The same count means
// slices for a 3D texture and layers for an array: 32 gives depth 32 with 1 layer for 3D, but
// depth 1 with 32 layers for an array. A plain 2D texture ignores it.
VulkanTextureShape vulkan_texture_shape(u32 kind, u32 dxgi, u32 width, u32 height, u32 depth_or_layers, u32 mips) {
    VulkanTextureShape s = vulkan_texture_shape_2d(dxgi, width, height, 1, mips);
    u32 n = depth_or_layers ? depth_or_layers : 1;
    if (kind == GPU_TEXTURE_KIND_3D) {
        s.image_type = VK_IMAGE_TYPE_3D;
        s.view_type = VK_IMAGE_VIEW_TYPE_3D;
        s.depth = n;
    } else if (kind == GPU_TEXTURE_KIND_2D_ARRAY) {
        s.view_type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        s.layers = n;
        s.is_array = 1;
    } else if (kind == GPU_TEXTURE_KIND_CUBE) {
        // A cube takes its height from the width, because Vulkan requires square faces, and has 6
        // layers whatever count was passed. is_array stays 0, which gpu_get_texture_sample_class
        // relies on to tell a cube from an array of six layers.
        s.view_type = VK_IMAGE_VIEW_TYPE_CUBE;
        s.height = width;
        s.layers = 6;
    }
    return s;
}

// Guard for calls limited to the main thread: it logs the name of the call and returns 0, leaving
// the caller to back out.
b32 vulkan_texture_main_thread(const char* call) {
    if (is_main_thread()) return 1;
    QV_WARN("gpu", GPU_MSG_MAIN_THREAD_ONLY, call);
    return 0;
}

// ---------------------------------------------------------------------------
// Texture heaps

static b32 heap_create(u32 group, u32 block_size, u32 type_bits) {
    GpuDeviceState* dev = g_gpu;
    u32 index = dev->texture_heap_count[group];
    u32 type = vulkan_find_memory_type(type_bits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = GPU_TEXTURE_HEAP_BYTES;
    ai.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // The offset allocator counts in blocks, not bytes, so a group must be used with one block
    // size throughout. Offsets are multiplied by that same size when an image is bound.
    u32 units = (u32)(GPU_TEXTURE_HEAP_BYTES / block_size);
    OffsetAllocator* oa = nullptr;
    // The memory type is tested before the allocation, since 0xFFFFFFFF is not a valid type index.
    // A missing type, a failed allocation and a failed bookkeeping allocation all leave memory
    // null and share the error path below.
    if (type != 0xFFFFFFFFu && vkAllocateMemory(dev->device, &ai, nullptr, &memory) == VK_SUCCESS) {
        oa = (OffsetAllocator*)dev->state_allocator.alloc(dev->state_allocator.user, sizeof(OffsetAllocator), 16, 1);
        if (!oa) {
            vkFreeMemory(dev->device, memory, nullptr);
            memory = VK_NULL_HANDLE;
        }
    }
    if (!memory) {
        QV_ERROR("gpu", GPU_MSG_TEXTURE_HEAP_FAILED, index, fmt_bytes(GPU_TEXTURE_HEAP_BYTES));
        return 0;
    }
    oa_init(oa, units, units, &dev->state_allocator);
    VulkanTextureHeap* h = &dev->texture_heaps[group][index];
    h->memory = memory;
    h->memory_type = type;
    h->allocator = oa;
    dev->texture_heap_count[group] = index + 1;
    // The whole heap is recorded once under its memory handle. Textures placed inside it are
    // therefore not tracked again in vulkan_texture_publish.
    gpu_memory_tracker_add((void*)memory, GPU_MSG_TEXTURE_HEAP_TRACKER_LABEL, GPU_MEMORY_TEXTURE, GPU_TEXTURE_HEAP_BYTES,
                           nullptr, 0);
    return 1;
}

static b32 heap_try(u32 group, u32 index, u32 blocks, u32 type_bits, VulkanHeapAllocation* out) {
    VulkanTextureHeap* h = &g_gpu->texture_heaps[group][index];
    // An image may only be bound to a memory type whose bit is set in its requirements. A heap of
    // type 3, for example, is usable only when bit 3 (value 8) is set.
    if (!(type_bits & (1u << h->memory_type))) return 0;
    OffsetAllocation a = oa_alloc(h->allocator, blocks);
    if (a == OA_NO_SPACE) return 0;
    *out = {group, index, a};
    return 1;
}

// First fit over the heaps of the group, then one new heap if none had both a matching memory type
// and a free range. Returning 0 is not final for the caller, since vulkan_texture_image_create
// then gives the image its own memory.
b32 vulkan_texture_heap_alloc(u32 group, u32 block_size, u32 blocks, u32 type_bits, VulkanHeapAllocation* out) {
    GpuDeviceState* dev = g_gpu;
    for (u32 i = 0; i < dev->texture_heap_count[group]; ++i) {
        if (heap_try(group, i, blocks, type_bits, out)) return 1;
    }
    if (dev->texture_heap_count[group] == GPU_TEXTURE_HEAPS_PER_GROUP) return 0;
    if (!heap_create(group, block_size, type_bits)) return 0;
    return heap_try(group, dev->texture_heap_count[group] - 1, blocks, type_bits, out);
}

// Returns the range at once, so the GPU must no longer use the image that occupied it. Textures
// with their own memory fall out at the group test and need no separate branch in the caller. The
// heap itself is kept for later textures.
void vulkan_texture_heap_free(u32 group, u32 heap_index, u64 allocation) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || group == VULKAN_HEAP_GROUP_COMMITTED || group >= GPU_TEXTURE_HEAP_GROUPS) return;
    oa_free(dev->texture_heaps[group][heap_index].allocator, allocation);
}

// ---------------------------------------------------------------------------
// Images and their memory

static VkImageCreateInfo image_info(const VulkanTextureShape* s, u32 families[2]) {
    GpuDeviceState* dev = g_gpu;
    VkImageCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = s->image_type;
    ci.format = vulkan_dxgi_format(s->dxgi_format);
    ci.extent = {s->width ? s->width : 1, s->height ? s->height : 1, s->depth ? s->depth : 1};
    ci.mipLevels = s->mips ? s->mips : 1;
    ci.arrayLayers = s->layers ? s->layers : 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (s->storage) ci.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (s->view_type == VK_IMAGE_VIEW_TYPE_CUBE) ci.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // Textures are written on the copy queue and read on the direct queue.
    families[0] = dev->direct_family;
    families[1] = dev->copy_family;
    // Concurrent sharing lets both queues use the image without ownership transfers. Vulkan
    // requires the listed families to be distinct, so when both queues share one family the mode
    // stays exclusive, which is the zero value.
    if (dev->copy_family != dev->direct_family) {
        ci.sharingMode = VK_SHARING_MODE_CONCURRENT;
        ci.queueFamilyIndexCount = 2;
        ci.pQueueFamilyIndices = families;
    }
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return ci;
}

static b32 format_usable(u32 dxgi) {
    VkFormat f = vulkan_dxgi_format(dxgi);
    if (f == VK_FORMAT_UNDEFINED) return 0;
    return gpu_dxgi_block_bytes(dxgi) == 0 || g_gpu->bc_supported;
}

// Makes the image and binds memory to it, but no view, slot or handle; vulkan_texture_publish adds
// those. With own_memory 0 it tries a shared heap first and falls back to a dedicated allocation.
// On any failure the output's image and memory stay null and nothing is left for the caller to
// release.
VkResult vulkan_texture_image_create(const VulkanTextureShape* s, b32 own_memory, VulkanTexture* out) {
    GpuDeviceState* dev = g_gpu;
    out->image = VK_NULL_HANDLE;
    out->memory = VK_NULL_HANDLE;
    // The cleared record has to read as the committed group, because the dedicated path below
    // never sets it and publish, discard and destroy all branch on it.
    out->heap = {};
    if (!dev) return VK_ERROR_INITIALIZATION_FAILED;
    if (!format_usable(s->dxgi_format)) return VK_ERROR_FORMAT_NOT_SUPPORTED;
    u32 families[2];
    VkImageCreateInfo ci = image_info(s, families);
    // Sizes, level counts and usages the device cannot make are refused before creation.
    VkImageFormatProperties fp;
    if (vkGetPhysicalDeviceImageFormatProperties(dev->physical, ci.format, ci.imageType, ci.tiling, ci.usage, ci.flags,
                                                 &fp) != VK_SUCCESS)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    u32 largest = ci.extent.width > ci.extent.height ? ci.extent.width : ci.extent.height;
    if (ci.extent.depth > largest) largest = ci.extent.depth;
    // The last test refuses more levels than the largest side can be halved into: 64x16 allows 7
    // mips (64 >> 6 is 1) but not 8 (64 >> 7 is 0). The limit of 32 is tested before it so that
    // the shift stays below the width of a u32.
    if (ci.extent.width > fp.maxExtent.width || ci.extent.height > fp.maxExtent.height ||
        ci.extent.depth > fp.maxExtent.depth || ci.mipLevels > fp.maxMipLevels || ci.arrayLayers > fp.maxArrayLayers ||
        ci.mipLevels > 32 || (largest >> (ci.mipLevels - 1)) == 0)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    VkImage image = VK_NULL_HANDLE;
    VkResult r = vkCreateImage(dev->device, &ci, nullptr, &image);
    if (r != VK_SUCCESS) return r;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev->device, image, &req);

    if (!own_memory) {
        // Images that accept 4 KB alignment go to the group with small blocks, which wastes less
        // when rounding up. The rest use 64 KB blocks.
        u32 group = req.alignment <= 4096 ? VULKAN_HEAP_GROUP_SMALL : VULKAN_HEAP_GROUP_DEFAULT;
        u32 block = group == VULKAN_HEAP_GROUP_SMALL ? 4096u : 65536u;
        VulkanHeapAllocation a = {};
        // Because every range starts on a block boundary, an alignment of at most one block is met
        // without further work. The size is rounded up to whole blocks: 10000 bytes in 4096-byte
        // blocks takes (10000 + 4095) / 4096 = 3.
        if (req.size <= GPU_TEXTURE_PLACED_MAX && req.alignment <= block &&
            vulkan_texture_heap_alloc(group, block, (u32)((req.size + block - 1) / block), req.memoryTypeBits, &a)) {
            VulkanTextureHeap* h = &dev->texture_heaps[a.heap_group][a.heap_index];
            // The block offset is widened before the multiplication, so the byte offset is
            // computed in 64 bits. Block 3 of the 64 KB group starts at byte 196608.
            r = vkBindImageMemory(dev->device, image, h->memory, (u64)oa_offset(a.allocation) * block);
            if (r == VK_SUCCESS) {
                out->image = image;
                out->heap = a;
                return VK_SUCCESS;
            }
            // The range goes back to its heap, but the image is kept and bound to its own memory
            // below.
            vulkan_texture_heap_free(a.heap_group, a.heap_index, a.allocation);
            QV_WARN("gpu", GPU_MSG_PLACED_TEXTURE_FALLBACK, (i32)r);
        }
    }
    VkMemoryAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = vulkan_find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // A missing memory type is reported as out of device memory, so it takes the same cleanup as a
    // failed allocation or bind.
    r = ai.memoryTypeIndex == 0xFFFFFFFFu ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                                          : vkAllocateMemory(dev->device, &ai, nullptr, &memory);
    if (r == VK_SUCCESS) r = vkBindImageMemory(dev->device, image, memory, 0);
    if (r != VK_SUCCESS) {
        vulkan_note_result(r);
        if (memory) vkFreeMemory(dev->device, memory, nullptr);
        vkDestroyImage(dev->device, image, nullptr);
        return r;
    }
    out->image = image;
    out->memory = memory;
    return VK_SUCCESS;
}

// Destroys at once, without waiting for the GPU, so it suits only images that no submitted work
// uses. gpu_destroy_texture is the deferred counterpart. Clearing the fields lets a repeated call
// find nothing to free.
void vulkan_texture_image_discard(VulkanTexture* t) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    if (t->image) vkDestroyImage(dev->device, t->image, nullptr);
    if (t->memory) vkFreeMemory(dev->device, t->memory, nullptr);
    vulkan_texture_heap_free(t->heap.heap_group, t->heap.heap_index, t->heap.allocation);
    t->image = VK_NULL_HANDLE;
    t->memory = VK_NULL_HANDLE;
    t->heap = {};
}

// Records the first layout change of a new image into the current copy batch and returns the copy
// value to wait for, or 0 when there is no command list. The old layout is UNDEFINED, which lets
// the driver drop the contents, so this must not be used on an image whose texels matter.
u64 vulkan_texture_layout_init(VkImage image, u32 state) {
    VkCommandBuffer list = vulkan_copy_batch_begin();
    if (!list) return 0;
    // There is no earlier work to wait for, hence the empty source stage. The destination stage
    // makes copies recorded later wait until the layout change is done.
    VkImageMemoryBarrier2 b = vulkan_image_barrier(
        image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
        VK_IMAGE_LAYOUT_UNDEFINED, vulkan_state_layout(state), VK_PIPELINE_STAGE_2_NONE, 0,
        VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    vulkan_record_image_barriers(list, &b, 1);
    return vulkan_next_copy_value();
}

VkImageView vulkan_texture_view_create(VkImage image, VkImageViewType type, VkFormat format, u32 first_mip, u32 mips,
                                       u32 layers) {
    VkImageViewCreateInfo vi = {};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = image;
    vi.viewType = type;
    vi.format = format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, first_mip, mips, 0, layers};
    VkImageView view = VK_NULL_HANDLE;
    VkResult r = vkCreateImageView(g_gpu->device, &vi, nullptr, &view);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_TEXTURE_VIEW_FAILED, r);
        return VK_NULL_HANDLE;
    }
    return view;
}

// Undoes a partly finished publish, when nothing has been drawn with the views yet. Only the first
// storage_view_count entries are touched, and each of those holds both a view and a slot.
static void views_destroy_now(VulkanTexture* t) {
    VkDevice d = g_gpu->device;
    if (t->view) vkDestroyImageView(d, t->view, nullptr);
    for (u32 i = 0; i < t->storage_view_count; ++i) {
        if (t->storage_views[i]) vkDestroyImageView(d, t->storage_views[i], nullptr);
        gpu_slot_pool_give(&g_gpu->storage_pool, t->storage_slots[i]);
    }
    t->view = VK_NULL_HANDLE;
    t->storage_view_count = 0;
}

// Turns a bound image into a usable texture: slot, views, state tracking, bindless entry and table
// handle. It returns 0 on failure, having already discarded the image and its memory, so the
// caller must not release them again.
u64 vulkan_texture_publish(VulkanTexture* t, const VulkanTextureShape* s, u32 state, u32 usage) {
    GpuDeviceState* dev = g_gpu;
    VkFormat format = vulkan_dxgi_format(s->dxgi_format);
    t->slot = vulkan_take_descriptor_slot(&dev->texture_pool);
    u32 mips = s->mips ? s->mips : 1;
    u32 layers = s->layers ? s->layers : 1;
    t->view = vulkan_texture_view_create(t->image, s->view_type, format, 0, mips, layers);
    b32 ok = t->view != VK_NULL_HANDLE;
    if (ok && s->storage) {
        // One storage view per mip: a cube's covers its six faces as an array.
        VkImageViewType st = s->view_type == VK_IMAGE_VIEW_TYPE_CUBE ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : s->view_type;
        // A storage descriptor can address only one mip level, so each level gets its own view and
        // slot, up to the fixed array size. The loop stops at the first view that fails.
        for (u32 m = 0; ok && m < mips && m < GPU_TEXTURE_MAX_STORAGE_VIEWS; ++m) {
            VkImageView v = vulkan_texture_view_create(t->image, st, format, m, 1, layers);
            ok = v != VK_NULL_HANDLE;
            if (ok) {
                t->storage_slots[m] = vulkan_take_descriptor_slot(&dev->storage_pool);
                t->storage_views[m] = v;
                // Raised only once the slot and the view are both stored, so a failure at mip 3
                // leaves a count of 3 and the cleanup covers exactly mips 0 to 2.
                t->storage_view_count = m + 1;
            }
        }
    }
    if (!ok) {
        // Views go before the image they refer to, as Vulkan requires.
        views_destroy_now(t);
        gpu_slot_pool_give(&dev->texture_pool, t->slot);
        vulkan_texture_image_discard(t);
        return 0;
    }
    t->width = s->width;
    t->height = s->height;
    t->depth = s->depth ? s->depth : 1;
    t->dxgi_format = s->dxgi_format;
    t->format = format;
    t->is_array = s->is_array;
    t->is_3d = s->image_type == VK_IMAGE_TYPE_3D;
    t->is_storage = s->storage;
    vulkan_texture_states_init(t, mips, layers, state, usage);
    dev->bindless_views[t->slot] = t->view;
    dev->bindless_generation++;
    u64 id = handle_array_add_as(&dev->tables[GPU_TABLE_TEXTURES], t);
    // Only images with their own memory are counted here. A placed one is already covered by the
    // entry of its heap and would otherwise be counted twice.
    if (t->heap.heap_group == VULKAN_HEAP_GROUP_COMMITTED) {
        gpu_memory_tracker_add((void*)t->image, GPU_MSG_TEXTURE_TRACKER_LABEL, GPU_MEMORY_TEXTURE,
                               gpu_resource_size(t->image), nullptr, 0);
    }
    return id;
}

// ---------------------------------------------------------------------------
// Queries

static VulkanTexture* resolve(GpuTexture t) { return vulkan_resolve_texture(gpu_texture_id(t)); }

// Returns 0 and leaves the output untouched when the handle does not resolve, the texture has no
// image or the output pointer is null.
b32 gpu_get_texture_info(GpuTexture texture, GpuTextureInfo* out) {
    VulkanTexture* t = resolve(texture);
    if (!t || !t->image || !out) return 0;
    out->width = t->width;
    out->height = t->height;
    out->mip_count = t->mip_count;
    out->layer_count = t->layer_count;
    return 1;
}

u32 gpu_get_texture_srv_index(GpuTexture texture) {
    VulkanTexture* t = resolve(texture);
    return t ? t->slot : 0;
}

u32 gpu_get_texture_array_srv_index(GpuTexture texture) {
    VulkanTexture* t = resolve(texture);
    if (!t) return 0;
    // Cubes are refused too, since their shape never sets is_array. A stale handle returns 0
    // without the error message.
    if (t->is_3d || !t->is_array) {
        QV_ERROR("gpu", GPU_MSG_ARRAY_SRV_NOT_ARRAY);
        return 0;
    }
    return t->slot;
}

u32 gpu_get_texture_3d_srv_index(GpuTexture texture) {
    VulkanTexture* t = resolve(texture);
    if (!t) return 0;
    if (!t->is_3d) {
        QV_ERROR("gpu", GPU_MSG_3D_SRV_NOT_3D);
        return 0;
    }
    return t->slot;
}

u32 gpu_get_texture_sample_class(GpuTexture texture) {
    VulkanTexture* t = resolve(texture);
    if (!t) return 0;
    if (t->is_3d) return GPU_TEXTURE_KIND_3D;
    // Must come before the layer test: a 2D array that happens to have 6 layers would otherwise be
    // reported as a cube.
    if (t->is_array) return GPU_TEXTURE_KIND_2D_ARRAY;
    if (t->layer_count == 6) return GPU_TEXTURE_KIND_CUBE;
    return GPU_TEXTURE_KIND_2D;
}

b32 gpu_texture_is_ready(GpuTexture texture) {
    VulkanTexture* t = resolve(texture);
    // Any non-zero fence value means not ready. That includes GPU_UPLOAD_FENCE_OPEN, whose bits
    // are all set.
    return t && t->upload_fence == 0;
}

// ---------------------------------------------------------------------------
// Transitions

static void transition(GpuTexture texture, u32 first_mip, u32 mip_count, b32 whole, u32 usage) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    VulkanTexture* t = resolve(texture);
    u32 state = gpu_texture_state_of_usage(usage);
    if (!t || !t->states || state == 0xFFFFFFFFu) return;
    if (whole) {
        vulkan_texture_transition(t, state, usage);
    } else {
        vulkan_texture_transition_range(t, first_mip, mip_count, 0, t->layer_count, state, usage);
    }
}

void gpu_texture_transition(GpuTexture texture, u32 usage) { transition(texture, 0, 0, 1, usage); }

void gpu_texture_transition_subresource(GpuTexture texture, u32 first_mip, u32 mip_count, u32 usage) {
    transition(texture, first_mip, mip_count, 0, usage);
}

// ---------------------------------------------------------------------------
// Destruction

static void defer_view(VkImageView view) {
    if (view) gpu_defer_release_object(VulkanObject{(u64)view, VK_NULL_HANDLE, VK_OBJECT_TYPE_IMAGE_VIEW});
}

// Ends the handle now but puts off every Vulkan release, because submitted frames and copies may
// still use the objects. The views, the image with its memory, and the descriptor slots are queued
// separately.
void gpu_destroy_texture(GpuTexture texture) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    u64 id = gpu_texture_id(texture);
    VulkanTexture* t = vulkan_resolve_texture(id, "gpu_destroy_texture", LOG_WARN);
    if (!t) return;
    QV_ASSERT_MSG(!t->upload_open, GPU_MSG_DESTROY_TEXTURE_UPLOAD_OPEN);
    if (t->owner_render_target) {
        // A render target's attachment lives and dies with its target.
        vulkan_log_invalid_handle(LOG_WARN, "gpu_destroy_texture", "texture");
        return;
    }
    vulkan_texture_reads_release(t);

    defer_view(t->view);
    for (u32 i = 0; i < t->storage_view_count; ++i) defer_view(t->storage_views[i]);
    VulkanObject image = {(u64)t->image, t->memory, VK_OBJECT_TYPE_IMAGE};
    // Copy-queue work still in flight: a pending entry releases the image once it completed (the
    // texture's own upload entry, or one made for its layout set-up).
    b32 handed_over = t->copy_value > vulkan_fence_completed(dev->copy_fence);
    if (handed_over) {
        GpuPendingUpload* entry = nullptr;
        GpuPendingUpload* items = gpu_list_items<GpuPendingUpload>(&dev->pending_uploads);
        for (u32 i = 0; i < dev->pending_uploads.count && !entry; ++i) {
            if (items[i].texture == id) entry = &items[i];
        }
        if (!entry) {
            vulkan_retire_pending_uploads();
            entry = (GpuPendingUpload*)gpu_list_push(&dev->pending_uploads);
            entry->copy_value = t->copy_value;
        }
        // From here the entry owns the image, its memory and its heap range. The other branch must
        // not queue them as well, or they would be released twice.
        entry->placed = image;
        entry->heap_group = t->heap.heap_group;
        entry->heap_index = t->heap.heap_index;
        entry->allocation = t->heap.allocation;
    } else {
        gpu_defer_release_object(image);
        // For a placed texture t->memory is null, so releasing the image frees no memory and its
        // heap range needs its own entry. It is queued after the image that occupies it. Dedicated
        // memory travels with the image object instead.
        if (t->heap.heap_group != VULKAN_HEAP_GROUP_COMMITTED) {
            GpuReleaseEntry e = {};
            e.kind = GPU_RELEASE_HEAP_ALLOCATION;
            e.heap_group = t->heap.heap_group;
            e.heap_index = t->heap.heap_index;
            e.allocation = t->heap.allocation;
            gpu_defer_release(&e);
        }
    }
    // Slots are also given back late. If one were reused at once, a new texture could replace a
    // descriptor that a frame in flight still reads.
    GpuReleaseEntry slot = gpu_release_slot(GPU_RELEASE_TEXTURE_SLOT, t->slot);
    gpu_defer_release(&slot);
    for (u32 i = 0; i < t->storage_view_count; ++i) {
        GpuReleaseEntry s = gpu_release_slot(GPU_RELEASE_STORAGE_SLOT, t->storage_slots[i]);
        gpu_defer_release(&s);
    }
    // The table entry is cleared right away, although the slot is released later, so the table no
    // longer names a view that is due to be destroyed. The comparison leaves the entry alone if it
    // holds some other view.
    if (dev->bindless_views[t->slot] == t->view) {
        dev->bindless_views[t->slot] = VK_NULL_HANDLE;
        dev->bindless_generation++;
    }
    vulkan_texture_states_free(t);
    // Comes last because every step above reads the record through t, which must not be used once
    // the entry is removed.
    handle_array_remove_as<VulkanTexture>(&dev->tables[GPU_TABLE_TEXTURES], id);
}
