// Storage textures: textures that compute shaders write, with one storage
// view per mip and a sampled view over all of them.
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"

// Creates a texture that shaders can write, checking the request before any image exists. Defaults
// are filled in first, so a depth or mip count of 0 passes the limits as 1. The image is then
// created, brought into the unordered-access state and published as a handle. Each failure in
// these steps, or a missing device or description, returns the handle {0, 0}.
GpuStorageTextureDesc gpu_storage_texture_desc_defaults(const GpuStorageTextureDesc* desc) {
    GpuStorageTextureDesc d = *desc;
    if (d.depth == 0) d.depth = 1;
    if (d.mip_levels == 0) d.mip_levels = 1;
    return d;
}

GpuTexture gpu_make_storage_texture(const GpuStorageTextureDesc* desc) {
    if (!g_gpu || !desc) return GpuTexture{0, 0};
    GpuStorageTextureDesc d = gpu_storage_texture_desc_defaults(desc);
    if (d.kind != GPU_TEXTURE_KIND_2D && d.kind != GPU_TEXTURE_KIND_3D && d.kind != GPU_TEXTURE_KIND_CUBE) {
        QV_ERROR("gpu", GPU_MSG_STORAGE_KIND, d.kind);
        return GpuTexture{0, 0};
    }
    // Depth is limited for 3D textures only; the other kinds skip this check.
    if (d.kind == GPU_TEXTURE_KIND_3D && d.depth > GPU_STORAGE_MAX_DEPTH) {
        QV_ERROR("gpu", GPU_MSG_STORAGE_DEPTH, d.depth, GPU_STORAGE_MAX_DEPTH);
        return GpuTexture{0, 0};
    }
    // Every kind: the record holds one storage view per mip, 16 at most.
    if (d.mip_levels > GPU_TEXTURE_MAX_STORAGE_MIPS) {
        QV_ERROR("gpu", GPU_MSG_STORAGE_MIPS, d.mip_levels, GPU_TEXTURE_MAX_STORAGE_MIPS);
        return GpuTexture{0, 0};
    }
    u32 dxgi = gpu_texture_format_dxgi(d.format);
    VulkanTextureShape s = vulkan_texture_shape(d.kind, dxgi, d.width, d.height, d.depth, d.mip_levels);
    s.storage = 1;
    const char* fail = d.kind == GPU_TEXTURE_KIND_CUBE ? GPU_MSG_STORAGE_CUBE_CREATE_FAILED : GPU_MSG_STORAGE_CREATE_FAILED;
    VulkanTexture rec = {};
    if (vulkan_texture_image_create(&s, 1, &rec) != VK_SUCCESS) {
        QV_ERROR("gpu", fail);
        return GpuTexture{0, 0};
    }
    // A result of 0 means the layout change failed. The record is not published yet, so the image
    // has to be discarded here or nothing would own it.
    rec.copy_value = vulkan_texture_layout_init(rec.image, GPU_STATE_UNORDERED_ACCESS);
    if (!rec.copy_value) {
        vulkan_texture_image_discard(&rec);
        QV_ERROR("gpu", fail);
        return GpuTexture{0, 0};
    }
    return gpu_texture_from_id(vulkan_texture_publish(&rec, &s, GPU_STATE_UNORDERED_ACCESS, 0));
}
