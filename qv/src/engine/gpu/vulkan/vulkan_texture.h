// Textures of the Vulkan back end: format translation, texture memory (heaps
// carved by the offset allocator, or memory of the texture's own), the shared
// creation steps and the upload internals that the texture modules share.
// Internal to the GPU layer; main thread only.
//
//   VulkanTextureShape s = vulkan_texture_shape_2d(GPU_DXGI_FORMAT_R8G8B8A8_UNORM, 64, 64, 1, 1);
//   VulkanTexture rec = {};
//   if (vulkan_texture_image_create(&s, 0, &rec) != VK_SUCCESS) ...log the path's message...
//   u64 id = vulkan_texture_publish(&rec, &s);   // slot, view, states, table, memory tracker
#pragma once

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/gpu/vulkan/vulkan_device.h"

// Heap groups.
#define VULKAN_HEAP_GROUP_COMMITTED 0u
#define VULKAN_HEAP_GROUP_SMALL 1u    // 4 KiB blocks
#define VULKAN_HEAP_GROUP_DEFAULT 2u  // 64 KiB blocks

// What a texture is: its image, view and tracked layout.
struct VulkanTextureShape {
    u32 dxgi_format;
    VkImageType image_type;     // 2D or 3D
    VkImageViewType view_type;  // 2D, 2D array, cube or 3D
    u32 width, height;
    u32 depth;                  // 3D slices, else 1
    u32 layers;                 // array layers (6 for a cube), else 1
    u32 mips;
    b32 is_array;               // a 2D-array view
    b32 storage;                // unordered access, with one storage view per mip
};

// The VkFormat of a DXGI format number; VK_FORMAT_UNDEFINED for numbers the layer does not use.
VkFormat vulkan_dxgi_format(u32 dxgi);

VulkanTextureShape vulkan_texture_shape_2d(u32 dxgi, u32 width, u32 height, u32 layers, u32 mips);
// The shape of a GpuTextureKind: 2D, 2D array (depth_or_layers layers), 3D (depth_or_layers
// slices) or cube (six width x width faces); zero counts read as 1.
VulkanTextureShape vulkan_texture_shape(u32 kind, u32 dxgi, u32 width, u32 height, u32 depth_or_layers, u32 mips);
// A view of mips [first_mip, first_mip + mips) and layers [0, layers); null on failure (logged).
VkImageView vulkan_texture_view_create(VkImage image, VkImageViewType type, VkFormat format, u32 first_mip, u32 mips,
                                       u32 layers);

// Creates the image and gives it memory: a heap placement when the texture is small enough,
// else memory of its own (render and depth targets and storage textures always get their own).
// Fills image, memory and heap of out; returns the failing call's result.
VkResult vulkan_texture_image_create(const VulkanTextureShape* shape, b32 own_memory, VulkanTexture* out);
// Heap blocks of a group for an image of those memory-type bits; 0 when none can be had.
b32 vulkan_texture_heap_alloc(u32 group, u32 block_size, u32 blocks, u32 type_bits, VulkanHeapAllocation* out);
void vulkan_texture_heap_free(u32 group, u32 heap_index, u64 allocation);
// Releases an image that the GPU has never seen, with its memory or heap blocks, at once.
void vulkan_texture_image_discard(VulkanTexture* texture);

// The remaining creation steps: a slot, the sampled view there (and the storage views), the
// record's shape fields and tracked states (state, usage), the table entry and, for own memory,
// the memory-tracker entry. Returns the handle; 0 when a view cannot be made (the image is then
// discarded).
u64 vulkan_texture_publish(VulkanTexture* record, const VulkanTextureShape* shape, u32 state, u32 usage);

// Records UNDEFINED -> the layout of state for a new image on the copy batch (the direct queue
// waits for the copy fence before it runs later frame work). Returns the copy-fence value that
// work signals (the record's copy_value); 0 when the copy batch cannot open.
u64 vulkan_texture_layout_init(VkImage image, u32 state);

// Staging layout of every subresource (256-byte rows, 512-byte placements) into entries in
// subresource order (mip + mips * layer); returns the total staging bytes.
u64 vulkan_texture_footprints(const VulkanTextureShape* shape, GpuTextureUploadSubresource* entries);

// The open-upload body shared by the begin operations and the creation paths: image, staging,
// slot, view, record in the upload-open state. On failure returns null and sets *failed_step to
// 1 (image creation; nothing logged) or 2 (staging; logged by the staging allocator).
GpuTextureUpload* vulkan_texture_upload_open(const VulkanTextureShape* shape, Allocator* allocator, u32* failed_step);
// Ends an upload: records one copy per subresource, skipping the layers whose entry in
// skip_layers is null data (skip_layers may be null); makes the texture pending. On failure
// the texture is released and upload->texture cleared.
void vulkan_texture_upload_finish(GpuTextureUpload* upload, const GpuTextureLayerData* skip_layers);
// Releases a texture whose upload is open and was never ended (a failed creation path).
void vulkan_texture_upload_abandon(GpuTextureUpload* upload);

// Writes mip 0 of layer 0 of an uncompressed texture from rows of width x texel bytes,
// source_pitch bytes apart: inside a frame on the frame's list, between frames on the upload
// context, waited for. 0 when the handle, format or pitch does not fit or staging fails.
b32 vulkan_texture_write_level0(GpuTexture texture, const void* rows, u32 source_pitch);

// A small RGBA8 texture made in one blocking call, outside the texture table (start-up use).
struct VulkanStandaloneTexture {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;  // also stored at heap[slot]
    u32 slot;
    u32 width, height;
};
// Creates it on the synchronous upload context (waits for the copy) and puts its view at
// heap[*next_slot], then advances *next_slot. 0 with out's image cleared on failure (logged).
b32 vulkan_texture_create(VulkanStandaloneTexture* out, VulkanUploadContext* context, VkImageView* heap,
                          u32* next_slot, const void* pixels, u32 width, u32 height);

// The landed transition of a texture (the frame begin's hook).
b32 vulkan_texture_upload_landed_hook(void* user, u64 texture, u64 copy_completed, b32 from_pending,
                                      VkImageMemoryBarrier2* out);
// 1 on the main thread; else logs "% can only be called from the main thread" for call.
b32 vulkan_texture_main_thread(const char* call);
