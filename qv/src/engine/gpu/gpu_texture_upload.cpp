// Texture uploads: staging laid out in copy footprints, copies on the copy
// queue, pending uploads and their readiness; the KTX format map and the
// float-to-half conversion.
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/thread_context.h"

#define GPU_TEXTURE_UNNAMED "(unnamed)"
#define GPU_TEXTURE_KTX_NAME "ktx"
#define GPU_MSG_TEXTURE_CREATE_IMAGE_FAILED "vulkan_texture_create: vkCreateImage failed (VkResult: %)"
#define GPU_MSG_TEXTURE_CREATE_STAGING_FAILED "vulkan_texture_create: Failed to create staging buffer"
#define GPU_MSG_TEXTURE_CREATE_COPY_FAILED "vulkan_texture_create: the copy did not complete"
#define GPU_MSG_TEXTURE_CREATED "Texture created: %x%, SRV slot %"

// ---------------------------------------------------------------------------
// Small helpers

b32 ktx_has_magic(const void* bytes, u32 size) {
    static const u8 magic[4] = {0xAB, 0x4B, 0x54, 0x58};
    // At least 12 bytes are required although only the first four are compared.
    return bytes && size > 11 && memcmp(bytes, magic, 4) == 0;
}

// Returns 0 for a format with no match, which gpu_texture_upload_begin_ktx treats as unsupported.
// RGB and RGBA DXT1 share one BC1 format, while sRGB variants stay apart from linear ones so that
// sampling decodes them correctly.
u32 ktx_gl_format_to_dxgi(u32 gl) {
    switch (gl) {
        case KTX_GL_RGBA8: return GPU_DXGI_FORMAT_R8G8B8A8_UNORM;
        case KTX_GL_SRGB8_ALPHA8: return GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB;
        case KTX_GL_RGBA16F: return GPU_DXGI_FORMAT_R16G16B16A16_FLOAT;
        case KTX_GL_RG16F: return GPU_DXGI_FORMAT_R16G16_FLOAT;
        case KTX_GL_COMPRESSED_RGB_S3TC_DXT1:
        case KTX_GL_COMPRESSED_RGBA_S3TC_DXT1: return GPU_DXGI_FORMAT_BC1_UNORM;
        case KTX_GL_COMPRESSED_SRGB_S3TC_DXT1:
        case KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1: return GPU_DXGI_FORMAT_BC1_UNORM_SRGB;
        case KTX_GL_COMPRESSED_RGBA_S3TC_DXT3: return GPU_DXGI_FORMAT_BC2_UNORM;
        case KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3: return GPU_DXGI_FORMAT_BC2_UNORM_SRGB;
        case KTX_GL_COMPRESSED_RGBA_S3TC_DXT5: return GPU_DXGI_FORMAT_BC3_UNORM;
        case KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5: return GPU_DXGI_FORMAT_BC3_UNORM_SRGB;
        case KTX_GL_COMPRESSED_RG_RGTC2: return GPU_DXGI_FORMAT_BC5_UNORM;
        // Signed two-channel data keeps its sign.
        case KTX_GL_COMPRESSED_SIGNED_RG_RGTC2: return GPU_DXGI_FORMAT_BC5_SNORM;
        case KTX_GL_COMPRESSED_RGBA_BPTC_UNORM: return GPU_DXGI_FORMAT_BC7_UNORM;
        case KTX_GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM: return GPU_DXGI_FORMAT_BC7_UNORM_SRGB;
        default: return 0;
    }
}

// Rebiases the exponent from 127 to 15 by subtracting 112 and truncates the mantissa to ten bits
// without rounding. For 1.0 the exponent field is 127, so 127 - 112 = 15 and the result is 0x3C00.
u16 float_to_half(f32 f) {
    u32 bits;
    memcpy(&bits, &f, 4);
    u32 sign = (bits >> 16) & 0x8000u;
    u32 e = (bits >> 23) & 0xFFu;
    u32 mantissa = bits & 0x7FFFFFu;
    // An exponent field of 112 or less means a magnitude below 2^-14, the smallest normal half.
    // Such values become a signed zero; no half denormals are produced.
    if (e <= 112) return (u16)sign;
    // A field of 143 stands for 65536, beyond the largest finite half of 65504. Infinities and
    // NaNs also take this branch, and all of them come out as signed infinity.
    if (e >= 143) return (u16)(sign | 0x7C00u);
    return (u16)(sign | ((e - 112) << 10) | (mantissa >> 13));
}

// Zero passes this test as well, so a caller that needs a nonzero value has to check for it
// separately.
b32 is_pow2(u64 v) { return (v & (v - 1)) == 0; }

// Lets a count of zero mean one and keeps a mip dimension from shrinking to nothing: 5 >> 3 is 0,
// and the level is still one texel wide.
static u32 max1(u32 v) { return v ? v : 1; }

// Works on a copy, so the caller's description is left as it was. The name is shared with the
// caller, not duplicated.
GpuTextureDesc gpu_texture_desc_defaults(const GpuTextureDesc* desc) {
    GpuTextureDesc d = *desc;
    d.depth_or_layers = max1(d.depth_or_layers);
    d.mip_levels = max1(d.mip_levels);
    if (!d.name) d.name = GPU_TEXTURE_UNNAMED;
    return d;
}

// A plain 2D texture has one layer whatever depth_or_layers says. For a 3D texture the result is
// the depth of level 0, so gpu_texture_desc_level_bytes handles that kind itself.
u32 gpu_texture_desc_layer_count(const GpuTextureDesc* desc) {
    return desc->kind == GPU_TEXTURE_KIND_2D ? 1 : max1(desc->depth_or_layers);
}

u64 gpu_texture_desc_level_bytes(const GpuTextureDesc* desc, u32 level) {
    u64 w = max1(desc->width >> level);
    u64 h = max1(desc->height >> level);
    // Depth halves with each level but layers do not: a 3D texture 16 deep has 4 slices at level
    // 2, while an array of 16 layers still has 16.
    u64 d = desc->kind == GPU_TEXTURE_KIND_3D ? max1(max1(desc->depth_or_layers) >> level)
                                              : gpu_texture_desc_layer_count(desc);
    return d * w * gpu_texture_format_bytes(desc->format) * h;
}

// Gives the size of tightly packed source data, with none of the padding that
// vulkan_texture_footprints adds for staging. A mip count of 0 is read as 1.
u64 gpu_texture_desc_data_size(const GpuTextureDesc* desc) {
    u64 total = 0;
    for (u32 m = 0; m < max1(desc->mip_levels); ++m) total += gpu_texture_desc_level_bytes(desc, m);
    return total;
}

// ---------------------------------------------------------------------------
// Footprints

u64 vulkan_texture_footprints(const VulkanTextureShape* s, GpuTextureUploadSubresource* entries) {
    // Lays the subresources out one after another in staging and returns the bytes needed. entries
    // must have room for mips * layers elements.
    u32 mips = max1(s->mips), layers = max1(s->layers);
    u32 block = gpu_dxgi_block_bytes(s->dxgi_format);
    u32 texel = gpu_dxgi_bytes_per_pixel(s->dxgi_format);
    u64 offset = 0;
    for (u32 layer = 0; layer < layers; ++layer) {
        for (u32 mip = 0; mip < mips; ++mip) {
            // Mips run fastest, then layers: with 3 mips, mip 1 of layer 2 is entry 1 + 3 * 2 = 7.
            // vulkan_texture_upload_finish takes the index apart again by the same rule, so the
            // two must change together.
            GpuTextureUploadSubresource* e = &entries[mip + mips * layer];
            u32 w = max1(s->width >> mip), h = max1(s->height >> mip);
            // Partial blocks at the edge are stored whole: a width of 10 texels takes (10 + 3) / 4
            // = 3 blocks, and a 1x1 mip still takes one.
            e->row_bytes = block ? block * ((w + 3) / 4) : texel * w;
            e->rows = block ? (h + 3) / 4 : h;
            e->depth = s->image_type == VK_IMAGE_TYPE_3D ? max1(max1(s->depth) >> mip) : 1;
            e->staging_row_pitch = (u32)align_up(e->row_bytes, GPU_UPLOAD_ROW_PITCH_ALIGN);
            e->staging_slice_pitch = (u64)e->rows * e->staging_row_pitch;
            // Each subresource is aligned before it is placed, so the total returned ends with the
            // last one's data and has no trailing placement padding.
            offset = align_up(offset, GPU_UPLOAD_PLACEMENT_ALIGN);
            e->staging_offset = offset;
            offset += e->staging_slice_pitch * e->depth;
        }
    }
    return offset;
}

// ---------------------------------------------------------------------------
// Open uploads

static void ring_positions_remove(u64 position) {
    // Removes the first match by swapping, so the list has no meaningful order. A position that is
    // not listed leaves it unchanged.
    GpuList* list = &g_gpu->pending_ring_positions;
    u64* items = gpu_list_items<u64>(list);
    for (u32 i = 0; i < list->count; ++i) {
        if (items[i] == position) {
            gpu_list_remove_swap(list, i);
            return;
        }
    }
}

// Creates the image, gets staging and publishes the texture in the open state. On failure, step 1
// means the caller should log the error, and step 2 means staging ran out, which
// vulkan_upload_staging_alloc has already logged. The layout of the source data is left for the
// caller to fill in.
GpuTextureUpload* vulkan_texture_upload_open(const VulkanTextureShape* s, Allocator* allocator, u32* failed_step) {
    GpuDeviceState* dev = g_gpu;
    *failed_step = 1;
    if (!dev) return nullptr;
    VulkanTexture rec = {};
    if (vulkan_texture_image_create(s, 0, &rec) != VK_SUCCESS) return nullptr;
    u32 count = max1(s->mips) * max1(s->layers);
    GpuTextureUpload* up = (GpuTextureUpload*)allocator->alloc(allocator->user, sizeof(GpuTextureUpload), 16, 1);
    // Both allocations belong to the caller's allocator. Neither finishing nor abandoning an
    // upload frees them, and they must live until one of the two has run.
    GpuTextureUploadSubresource* entries = (GpuTextureUploadSubresource*)allocator->alloc(
        allocator->user, (u64)count * sizeof(GpuTextureUploadSubresource), 16, 1);
    if (!up || !entries) {
        vulkan_texture_image_discard(&rec);
        return nullptr;
    }
    up->subresource_count = count;
    up->subresources = entries;
    u64 total = vulkan_texture_footprints(s, entries);

    VulkanUploadStaging staging;
    if (!vulkan_upload_staging_alloc(total, &staging, 0)) {
        vulkan_texture_image_discard(&rec);
        *failed_step = 2;
        return nullptr;
    }
    // The buffer handle is what tells a ring region from a dedicated buffer; the ring position
    // cannot, as 0 is valid for both.
    b32 in_ring = staging.buffer == dev->upload_ring.memory.buffer;
    rec.staging_buffer = staging.buffer;
    rec.staging_memory = staging.memory;
    rec.staging_offset = staging.offset;
    rec.staging_cpu = staging.cpu;
    rec.staging_ring_position = staging.ring_position;
    rec.staging_in_ring = in_ring;
    rec.upload_fence = GPU_UPLOAD_FENCE_OPEN;
    // While this flag is set the landed hook ignores the texture, since no copy has been recorded
    // for it yet.
    rec.upload_open = 1;
    u64 id = vulkan_texture_publish(&rec, s, GPU_STATE_COMMON, 0);
    if (!id) {
        vulkan_upload_staging_release(&staging);
        return nullptr;
    }
    // The position is listed only once the texture is published, so the failure path above has
    // nothing to take back. It stays listed until close_upload.
    if (in_ring) *(u64*)gpu_list_push(&dev->pending_ring_positions) = staging.ring_position;
    up->texture = gpu_texture_from_id(id);
    up->staging = staging.cpu;
    return up;
}

static VulkanTexture* open_record(const GpuTextureUpload* upload) {
    VulkanTexture* t = upload ? vulkan_resolve_texture(gpu_texture_id(upload->texture)) : nullptr;
    // Ending or abandoning an upload twice trips this assertion, because close_upload clears
    // upload_open the first time.
    QV_ASSERT_MSG(t && t->upload_open, GPU_MSG_UPLOAD_END_NOT_OPEN);
    return t;
}

// Closes the open state: the ring region is no longer held against reclaiming.
static VulkanUploadStaging close_upload(VulkanTexture* t) {
    t->upload_open = 0;
    if (t->staging_in_ring) ring_positions_remove(t->staging_ring_position);
    VulkanUploadStaging s = {t->staging_buffer, t->staging_memory, t->staging_offset, t->staging_cpu,
                             t->staging_ring_position};
    // Ownership of the staging moves from the texture record to the returned value. The caller
    // must either release it or pass it to track_upload.
    t->staging_buffer = VK_NULL_HANDLE;
    t->staging_memory = VK_NULL_HANDLE;
    t->staging_cpu = nullptr;
    return s;
}

// Takes back a texture whose copy was not recorded. The staging is released immediately, which is
// allowed only because no command refers to it.
static void drop_texture(GpuTextureUpload* upload, VulkanUploadStaging* staging) {
    vulkan_upload_staging_release(staging);
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(upload->texture));
    if (t) t->upload_fence = 0;
    gpu_destroy_texture(upload->texture);
    // A zero handle in the upload shows the caller that there is no texture to use.
    upload->texture = GpuTexture{0, 0};
}

// Ends an open upload without recording a copy. It takes the place of gpu_texture_upload_end, so
// only one of the two may be called.
void vulkan_texture_upload_abandon(GpuTextureUpload* upload) {
    VulkanTexture* t = open_record(upload);
    VulkanUploadStaging s = close_upload(t);
    drop_texture(upload, &s);
}

// Pending-upload bookkeeping after the copies of a texture were recorded.
static void track_upload(u64 texture, u64 copy_value, const VulkanUploadStaging* staging) {
    GpuDeviceState* dev = g_gpu;
    b32 dedicated = staging->buffer != dev->upload_ring.memory.buffer;
    vulkan_retire_pending_uploads();
    GpuPendingUpload* e = (GpuPendingUpload*)gpu_list_push(&dev->pending_uploads);
    // Only a dedicated buffer is handed over for release with the entry. A ring region is given
    // back through the ring's positions instead.
    if (dedicated) e->staging = vulkan_buffer_object(staging->buffer, staging->memory);
    e->copy_value = copy_value;
    e->texture = texture;
    // A dedicated buffer is submitted at once so that its memory is not held by an idle batch.
    // Ring uploads gather until the batch has used a quarter of the ring: with a 64 MiB ring, that
    // is 16 MiB.
    if (dedicated || dev->copy_batch.bytes_used >= dev->upload_ring.size / 4) vulkan_copy_batch_submit();
}

// Turns filled staging into recorded copies and starts tracking them. skip_layers, when given, is
// indexed by layer, and layers whose data is null are not copied; null copies everything.
void vulkan_texture_upload_finish(GpuTextureUpload* upload, const GpuTextureLayerData* skip_layers) {
    VulkanTexture* t = open_record(upload);
    VulkanUploadStaging staging = close_upload(t);
    VkCommandBuffer list = vulkan_copy_batch_begin();
    if (!list) {
        // The texture never gets its contents: it is released rather than reported ready.
        QV_ERROR("gpu", GPU_MSG_UPLOAD_END_NO_COPY_LIST);
        drop_texture(upload, &staging);
        return;
    }
    // Copies write in the copy layout; the texture then rests in the common state's layout until
    // a frame begin moves it to shader read.
    const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                         VK_REMAINING_ARRAY_LAYERS};
    const VkImageLayout copy_layout = vulkan_state_layout(GPU_STATE_COPY_DEST);
    // An old layout of UNDEFINED discards the contents, which is fine as nothing has been written
    // yet. The barrier covers the whole image, so skipped layers end in a valid layout too, but
    // with undefined texels.
    VkImageMemoryBarrier2 b = vulkan_image_barrier(t->image, all, VK_IMAGE_LAYOUT_UNDEFINED, copy_layout,
                                                   VK_PIPELINE_STAGE_2_NONE, 0, VK_PIPELINE_STAGE_2_COPY_BIT,
                                                   VK_ACCESS_2_TRANSFER_WRITE_BIT);
    vulkan_record_image_barriers(list, &b, 1);

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VkBufferImageCopy* regions = (VkBufferImageCopy*)scratch.allocator.alloc(
        scratch.allocator.user, (u64)upload->subresource_count * sizeof(VkBufferImageCopy), 16, 1);
    u32 block = gpu_dxgi_block_bytes(t->dxgi_format);
    u32 texel = gpu_dxgi_bytes_per_pixel(t->dxgi_format);
    u32 n = 0;
    for (u32 i = 0; i < upload->subresource_count; ++i) {
        u32 mip = i % t->mip_count, layer = i / t->mip_count;
        if (skip_layers && !skip_layers[layer].data) continue;
        const GpuTextureUploadSubresource* e = &upload->subresources[i];
        VkBufferImageCopy* r = &regions[n++];
        r->bufferOffset = staging.offset + e->staging_offset;
        // Bytes become texels. For blocks, a 256-byte pitch at 8 bytes per block is 32 blocks, so
        // 128 texels. The fallback of 4 guards the division when the format reports no texel size.
        r->bufferRowLength = block ? e->staging_row_pitch / block * 4 : e->staging_row_pitch / (texel ? texel : 4);
        // Rows of blocks are converted back to texels, so this may exceed the mip's height: 10
        // texels make 3 rows and give 12. The extent below keeps the true size, which Vulkan
        // accepts at the edge of a mip.
        r->bufferImageHeight = block ? e->rows * 4 : e->rows;
        r->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, layer, 1};
        r->imageExtent = {max1(t->width >> mip), max1(t->height >> mip), e->depth};
    }
    // Vulkan does not allow a copy with zero regions, which is what n would be if every layer were
    // skipped.
    if (n) vkCmdCopyBufferToImage(list, staging.buffer, t->image, copy_layout, n, regions);
    b = vulkan_image_barrier(t->image, all, copy_layout, vulkan_state_layout(GPU_STATE_COMMON), VK_PIPELINE_STAGE_2_COPY_BIT,
                             VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0);
    vulkan_record_image_barriers(list, &b, 1);
    tctx_temp_end(&scratch.temp);
    // Read before track_upload, which may submit the batch and so move the next value on.
    // copy_value keeps the number after upload_fence is cleared, so vulkan_texture_write_level0
    // can still wait for the copy.
    t->upload_fence = vulkan_next_copy_value();
    t->copy_value = t->upload_fence;
    track_upload(gpu_texture_id(upload->texture), t->upload_fence, &staging);
}

b32 vulkan_texture_upload_landed_hook(void*, u64 texture, u64 copy_completed, b32 from_pending,
                                      VkImageMemoryBarrier2* out) {
    VulkanTexture* t = vulkan_resolve_texture(texture);
    // The id may name a texture that was destroyed since, or one whose upload was already settled
    // or is still open. None of these needs a barrier.
    if (!t || t->upload_fence == 0 || t->upload_open) return 0;
    // With from_pending set, the fence comparison is skipped and the caller answers for the copy
    // being done.
    if (!from_pending && t->upload_fence > copy_completed) return 0;
    // A texture that a frame already moved out of the common state (bound while pending) is
    // readable without this barrier, which would name a layout it no longer has.
    for (u32 i = 0; i < t->mip_count * t->layer_count; ++i) {
        if (t->states[i] != GPU_STATE_COMMON) {
            t->upload_fence = 0;
            return 0;
        }
    }
    *out = vulkan_texture_upload_landed(t);
    return 1;
}

// ---------------------------------------------------------------------------
// Public upload operations

GpuTextureUpload* gpu_texture_upload_begin(const GpuTextureDesc* desc, Allocator* allocator) {
    if (!g_gpu) return nullptr;
    GpuTextureDesc d = gpu_texture_desc_defaults(desc);
    if (d.kind == GPU_TEXTURE_KIND_CUBE) {
        QV_ERROR("gpu", GPU_MSG_UPLOAD_BEGIN_CUBE, d.name);
        return nullptr;
    }
    VulkanTextureShape s =
        vulkan_texture_shape(d.kind, gpu_texture_format_dxgi(d.format), d.width, d.height, d.depth_or_layers, d.mip_levels);
    u32 failed = 0;
    GpuTextureUpload* up = vulkan_texture_upload_open(&s, allocator, &failed);
    if (!up) {
        // Step 2 is left out because the staging allocator has already reported it.
        if (failed == 1) QV_ERROR("gpu", GPU_MSG_UPLOAD_BEGIN_CREATE_FAILED, d.name);
        return nullptr;
    }
    // Source: mip-major, every layer of a mip back to back, no padding.
    u32 texel = gpu_texture_format_bytes(d.format);
    u64 offset = 0;
    for (u32 m = 0; m < s.mips; ++m) {
        for (u32 l = 0; l < s.layers; ++l) {
            // The source order differs from the entry order. With 2 mips and 3 layers, the source
            // runs through entries 0, 2, 4 and then 1, 3, 5, so offsets must be assigned in this
            // loop order, not by index.
            GpuTextureUploadSubresource* e = &up->subresources[m + s.mips * l];
            e->source_offset = offset;
            e->source_row_pitch = max1(d.width >> m) * texel;
            e->source_slice_pitch = (u64)max1(d.height >> m) * e->source_row_pitch;
            // A 3D level has one slice after another in the source, and its slice count halves
            // with the mip.
            offset += e->source_slice_pitch * (d.kind == GPU_TEXTURE_KIND_3D ? max1(d.depth_or_layers >> m) : 1);
        }
    }
    return up;
}

GpuTextureUpload* gpu_texture_upload_begin_ktx(const void* bytes, u32 size, Allocator* allocator) {
    if (!g_gpu) return nullptr;
    ScratchScope scratch;
    // The caller's arena is named so that scratch comes from another one. The upload allocated
    // from it has to survive the end of the scratch scope below.
    tctx_scratch_begin(&scratch, allocator_get_arena(allocator));
    GpuTextureUpload* up = nullptr;
    KtxInfo info;
    if (!ktx_parse((const u8*)bytes, size, &info, &scratch.allocator)) {
        QV_ERROR("gpu", GPU_MSG_KTX_PARSE_FAILED);
    } else {
        u32 dxgi = ktx_gl_format_to_dxgi(info.gl_internal_format);
        // Block-compressed formats the device cannot sample are refused like unknown ones.
        if (dxgi == 0 || vulkan_dxgi_format(dxgi) == VK_FORMAT_UNDEFINED ||
            (gpu_dxgi_block_bytes(dxgi) && !g_gpu->bc_supported)) {
            QV_ERROR("gpu", GPU_MSG_KTX_UNSUPPORTED, fmt_hex(info.gl_internal_format));
        } else {
            VulkanTextureShape s = vulkan_texture_shape_2d(dxgi, info.pixel_width, info.pixel_height, 1, info.level_count);
            u32 failed = 0;
            up = vulkan_texture_upload_open(&s, allocator, &failed);
            if (!up && failed == 1) QV_ERROR("gpu", GPU_MSG_UPLOAD_BEGIN_CREATE_FAILED, GPU_TEXTURE_KTX_NAME);
            u32 block = gpu_dxgi_block_bytes(dxgi), texel = gpu_dxgi_bytes_per_pixel(dxgi);
            for (u32 i = 0; up && i < info.level_count; ++i) {
                GpuTextureUploadSubresource* e = &up->subresources[i];
                const KtxLevel* l = &info.levels[i];
                // Offsets count from the start of the KTX file, so gpu_texture_upload_write must
                // later be given those same file bytes as its source.
                e->source_offset = (u64)(l->data - (const u8*)bytes);
                e->source_row_pitch = block ? block * max1((l->width + 3) / 4) : texel * l->width;
                e->source_slice_pitch = (u64)e->source_row_pitch * e->rows;
                // The level's first image must hold every row the copy reads.
                if (e->source_row_pitch < e->row_bytes || e->source_slice_pitch > l->image_size ||
                    e->source_offset + e->source_slice_pitch > size) {
                    QV_ERROR("gpu", GPU_MSG_KTX_PARSE_FAILED);
                    // Gives back the texture and staging. Clearing up then ends the loop and makes
                    // the method return null.
                    vulkan_texture_upload_abandon(up);
                    up = nullptr;
                }
            }
        }
    }
    tctx_temp_end(&scratch.temp);
    return up;
}

void gpu_texture_upload_write(GpuTextureUpload* upload, const void* source) {
    // Must run between begin and end: once the upload has ended, the staging belongs to the copy.
    // A null source leaves the staging unwritten.
    if (!upload || !upload->staging || !source) return;
    const u8* src = (const u8*)source;
    for (u32 i = 0; i < upload->subresource_count; ++i) {
        const GpuTextureUploadSubresource* e = &upload->subresources[i];
        for (u32 z = 0; z < e->depth; ++z) {
            for (u32 r = 0; r < e->rows; ++r) {
                // Source and staging have pitches of their own, so rows are copied one at a time.
                // Only row_bytes are moved, and the padding in staging is left as it is.
                memcpy(upload->staging + e->staging_offset + z * e->staging_slice_pitch + (u64)r * e->staging_row_pitch,
                       src + e->source_offset + z * e->source_slice_pitch + (u64)r * e->source_row_pitch, e->row_bytes);
            }
        }
    }
}

void gpu_texture_upload_end(GpuTextureUpload* upload) { vulkan_texture_upload_finish(upload, nullptr); }

// ---------------------------------------------------------------------------
// One-shot creation on the synchronous upload context

b32 vulkan_texture_create(VulkanStandaloneTexture* out, VulkanUploadContext* context, VkImageView* heap,
                          u32* next_slot, const void* pixels, u32 width, u32 height) {
    // Builds an RGBA8 texture that is not published in the texture table: image, memory and view
    // go straight to out. It blocks until the copy has finished. Width and height are set in out
    // even on failure.
    GpuDeviceState* dev = g_gpu;
    *out = {};
    out->width = width;
    out->height = height;
    if (!dev) return 0;
    VulkanTextureShape s = vulkan_texture_shape_2d(GPU_DXGI_FORMAT_R8G8B8A8_UNORM, width, height, 1, 1);
    VulkanTexture rec = {};
    VkResult r = vulkan_texture_image_create(&s, 1, &rec);
    if (r != VK_SUCCESS) {
        QV_ERROR("gpu", GPU_MSG_TEXTURE_CREATE_IMAGE_FAILED, (i32)r);
        return 0;
    }
    // A width of 300 is 1200 bytes, padded to 1280 at a 256-byte alignment, which makes the row
    // length below 320 texels.
    u32 pitch = (u32)align_up((u64)width * 4, GPU_UPLOAD_ROW_PITCH_ALIGN);
    VulkanMappedBuffer staging = {};
    if (vulkan_committed_buffer_create((u64)pitch * height, VULKAN_HEAP_UPLOAD, 0, &staging) != VK_SUCCESS ||
        !staging.mapped) {
        if (staging.buffer) vulkan_committed_buffer_release(&staging);
        QV_ERROR("gpu", GPU_MSG_TEXTURE_CREATE_STAGING_FAILED);
        vulkan_texture_image_discard(&rec);
        return 0;
    }
    for (u32 y = 0; y < height; ++y) memcpy(staging.mapped + (u64)y * pitch, (const u8*)pixels + (u64)y * width * 4, width * 4);
    VkCommandBuffer list = vulkan_upload_context_begin(context);
    b32 ok = list != VK_NULL_HANDLE;
    if (ok) {
        const VkImageSubresourceRange all = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageMemoryBarrier2 b = vulkan_image_barrier(rec.image, all, VK_IMAGE_LAYOUT_UNDEFINED,
                                                       vulkan_state_layout(GPU_STATE_COPY_DEST), VK_PIPELINE_STAGE_2_NONE, 0,
                                                       VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
        vulkan_record_image_barriers(list, &b, 1);
        VkBufferImageCopy region = {};
        region.bufferRowLength = pitch / 4;
        region.bufferImageHeight = height;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyBufferToImage(list, staging.buffer, rec.image, vulkan_state_layout(GPU_STATE_COPY_DEST), 1, &region);
        // The last barrier makes the texels visible to the fragment shader alone. Sampling in
        // another stage would need a wider one.
        b = vulkan_image_barrier(rec.image, all, vulkan_state_layout(GPU_STATE_COPY_DEST),
                                 vulkan_state_layout(GPU_STATE_PIXEL_SHADER_RESOURCE), VK_PIPELINE_STAGE_2_COPY_BIT,
                                 VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
                                 VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
        vulkan_record_image_barriers(list, &b, 1);
        ok = vulkan_upload_context_submit_wait(context);
    }
    vulkan_committed_buffer_release(&staging);
    VkImageView view = VK_NULL_HANDLE;
    if (ok) {
        view = vulkan_texture_view_create(rec.image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, 0, 1, 1);
        ok = view != VK_NULL_HANDLE;
    }
    if (!ok) {
        // Nothing of the copy may still run: a failed wait has latched device loss.
        QV_ERROR("gpu", GPU_MSG_TEXTURE_CREATE_COPY_FAILED);
        vulkan_texture_image_discard(&rec);
        return 0;
    }
    out->image = rec.image;
    out->memory = rec.memory;
    out->view = view;
    // The slot is taken only after everything has succeeded, so a failure leaves the heap and
    // next_slot unchanged. The caller must have room in heap at *next_slot.
    out->slot = *next_slot;
    heap[out->slot] = view;
    *next_slot += 1;
    QV_INFO("gpu", GPU_MSG_TEXTURE_CREATED, width, height, out->slot);
    return 1;
}
