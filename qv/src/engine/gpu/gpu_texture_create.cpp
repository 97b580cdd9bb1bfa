// Texture creation from caller data: raw pixels, encoded images, KTX files,
// layer arrays, cubemaps, mip chains and empty block-compressed arrays. Every
// path with data goes through an open upload and its copies on the copy queue.
#include <string.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/lib/formats/image_decode.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/thread_context.h"

// Turns caller memory into GPU textures by working out a shape (kind, format, size, layers, mips),
// opening an upload for it, filling its staging memory row by row and then finishing it. Input is
// sorted by data type or by file magic, and the simpler entry points funnel into shared helpers
// for single images and for textures without data. An opened upload has to end in either a finish
// or an abandon, and its texture handle is read before the scratch scope that was handed to it is
// closed. Failures come back as the zero handle below, so callers test the result instead of an
// error code.
static const GpuTexture NO_TEXTURE = {0, 0};

static u32 max1(u32 v) { return v ? v : 1; }

// Copies one 2D subresource's rows from a source with its own row pitch into staging.
static void write_rows(GpuTextureUpload* up, u32 subresource, const u8* src, u32 src_row_pitch) {
    const GpuTextureUploadSubresource* e = &up->subresources[subresource];
    for (u32 r = 0; r < e->rows; ++r) {
        memcpy(up->staging + e->staging_offset + (u64)r * e->staging_row_pitch, src + (u64)r * src_row_pitch, e->row_bytes);
    }
}

// Zeros in place of a subresource's rows (an array layer without data reads zero).
static void zero_rows(GpuTextureUpload* up, u32 subresource) {
    const GpuTextureUploadSubresource* e = &up->subresources[subresource];
    for (u32 r = 0; r < e->rows; ++r) memset(up->staging + e->staging_offset + (u64)r * e->staging_row_pitch, 0, e->row_bytes);
}

// Opens an upload for a shape, logging the path's own messages for failed creation and staging
// (staging_msg null: staging fails without a message of the path's own).
static GpuTextureUpload* open_for(const VulkanTextureShape* s, Allocator* a, const char* create_msg,
                                  const char* staging_msg) {
    u32 failed = 0;
    GpuTextureUpload* up = vulkan_texture_upload_open(s, a, &failed);
    if (!up) {
        if (failed == 1) QV_ERROR("gpu", create_msg);
        if (failed == 2 && staging_msg) QV_ERROR("gpu", staging_msg);
    }
    return up;
}

// Reads the handle out of the upload after finishing it, so callers must keep their scratch scope
// open until this returns.
static GpuTexture finish(GpuTextureUpload* up, const GpuTextureLayerData* skip_layers) {
    vulkan_texture_upload_finish(up, skip_layers);
    return up->texture;
}

// One 2D subresource from tightly packed rows of width x texel bytes.
static GpuTexture make_single(u32 dxgi, u32 width, u32 height, const void* data, u32 texel, const char* create_msg,
                              const char* staging_msg) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VulkanTextureShape s = vulkan_texture_shape_2d(dxgi, width, height, 1, 1);
    GpuTextureUpload* up = open_for(&s, &scratch.allocator, create_msg, staging_msg);
    GpuTexture t = NO_TEXTURE;
    if (up) {
        write_rows(up, 0, (const u8*)data, width * texel);
        t = finish(up, nullptr);
    }
    tctx_temp_end(&scratch.temp);
    return t;
}

// A texture without contents, in the state given (its layout set on the copy batch).
static GpuTexture make_empty(const VulkanTextureShape* s, u32 state, u32 usage, const char* create_msg) {
    VulkanTexture rec = {};
    if (vulkan_texture_image_create(s, 0, &rec) != VK_SUCCESS) {
        QV_ERROR("gpu", create_msg);
        return NO_TEXTURE;
    }
    // Zero means the layout change could not be recorded. The record is not published yet at that
    // point, so the image has to be discarded here.
    rec.copy_value = vulkan_texture_layout_init(rec.image, state);
    if (!rec.copy_value) {
        vulkan_texture_image_discard(&rec);
        return NO_TEXTURE;
    }
    return gpu_texture_from_id(vulkan_texture_publish(&rec, s, state, usage));
}

GpuTexture gpu_make_texture_from_pixels(u32 width, u32 height, const void* pixels, u32 dxgi_format) {
    if (!g_gpu) return NO_TEXTURE;
    // Null pixels are a valid request for an empty texture, not an error. This branch comes before
    // the texel size check, so an empty texture may use a format that is not 4 bytes per texel.
    if (!pixels) {
        VulkanTextureShape s = vulkan_texture_shape_2d(dxgi_format, width, height, 1, 1);
        return make_empty(&s, GPU_STATE_COMMON, 0, GPU_MSG_FROM_PIXELS_CREATE_FAILED);
    }
    // Pixels are read as 4 bytes per texel: a format of another size would read past them.
    if (gpu_dxgi_bytes_per_pixel(dxgi_format) != 4) {
        QV_ERROR("gpu", GPU_MSG_FROM_PIXELS_CREATE_FAILED);
        return NO_TEXTURE;
    }
    // No staging message is passed, so a staging failure is not logged by open_for on this path.
    return make_single(dxgi_format, width, height, pixels, 4, GPU_MSG_FROM_PIXELS_CREATE_FAILED, nullptr);
}

// Null pixels give an empty texture here too, because the call passes straight through.
GpuTexture gpu_make_texture_rgba8(u32 width, u32 height, const void* pixels, b32 srgb) {
    return gpu_make_texture_from_pixels(width, height, pixels,
                                        srgb ? GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : GPU_DXGI_FORMAT_R8G8B8A8_UNORM);
}

// Expects tightly packed rows of width 16-bit values, with no padding between them.
GpuTexture gpu_make_texture_r16(u32 width, u32 height, const u16* values) {
    if (!g_gpu) return NO_TEXTURE;
    return make_single(GPU_DXGI_FORMAT_R16_UNORM, width, height, values, 2, GPU_MSG_R16_CREATE_FAILED,
                       GPU_MSG_R16_STAGING_FAILED);
}

// The source is four 32-bit floats per texel in both modes; full decides what the texture stores.
// With full set they are uploaded as they are at 16 bytes per texel, otherwise each is converted
// to a half first, giving 8 bytes per texel.
GpuTexture gpu_make_texture_rgba_float(u32 width, u32 height, const f32* values, b32 full) {
    if (!g_gpu) return NO_TEXTURE;
    if (full) {
        return make_single(GPU_DXGI_FORMAT_R32G32B32A32_FLOAT, width, height, values, 16, GPU_MSG_FLOAT_CREATE_FAILED,
                           GPU_MSG_FLOAT_STAGING_FAILED);
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // Counts components, not texels: 256 x 256 gives 262144 halves, or 524288 bytes. The cast
    // comes first so the product is computed in 64 bits.
    u64 n = (u64)width * height * 4;
    u16* halves = (u16*)scratch.allocator.alloc(scratch.allocator.user, n * 2, 16, 0);
    GpuTexture t = NO_TEXTURE;
    if (halves) {
        for (u64 i = 0; i < n; ++i) halves[i] = float_to_half(values[i]);
        t = make_single(GPU_DXGI_FORMAT_R16G16B16A16_FLOAT, width, height, halves, 8, GPU_MSG_FLOAT_CREATE_FAILED,
                        GPU_MSG_FLOAT_STAGING_FAILED);
    }
    // The halves can go now, since make_single has already copied them into staging.
    tctx_temp_end(&scratch.temp);
    return t;
}

static GpuTexture upload_ktx(const void* bytes, u32 size) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GpuTextureUpload* up = gpu_texture_upload_begin_ktx(bytes, size, &scratch.allocator);
    GpuTexture t = NO_TEXTURE;
    if (up) {
        gpu_texture_upload_write(up, bytes);
        gpu_texture_upload_end(up);
        // The handle is copied out while the scratch scope is still open, because the upload was
        // begun with that scope's allocator.
        t = up->texture;
    }
    tctx_temp_end(&scratch.temp);
    return t;
}

GpuTexture gpu_make_texture_ktx(const void* bytes, u32 size) {
    if (!g_gpu) return NO_TEXTURE;
    return upload_ktx(bytes, size);
}

// Decodes an image into RGBA8 (stb's flip switch is process-wide: set and cleared around it).
static u8* decode(const void* data, u32 size, b32 flip, int* w, int* h) {
    int channels = 0;
    stbi_set_flip_vertically_on_load(flip ? 1 : 0);
    u8* pixels = stbi_load_from_memory((const stbi_uc*)data, (int)size, w, h, &channels, 4);
    stbi_set_flip_vertically_on_load(0);
    return pixels;
}

// Data types 1 to 5 are raw pixels that use the width and height given. Any other type is treated
// as an encoded file, which brings its own size. For KTX input flip_y and srgb have no effect,
// since just the bytes and their size are passed on.
GpuTexture gpu_make_texture(const GpuTextureData* d) {
    if (!g_gpu || !d) return NO_TEXTURE;
    switch (d->data_type) {
        case 1:
            return gpu_make_texture_from_pixels(
                d->width, d->height, d->data, d->srgb ? GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : GPU_DXGI_FORMAT_R8G8B8A8_UNORM);
        case 2:
        // Both types supply 32-bit floats; 3 keeps full precision and 2 is stored as halves.
        case 3: return gpu_make_texture_rgba_float(d->width, d->height, (const f32*)d->data, d->data_type == 3);
        case 4: return gpu_make_texture_r16(d->width, d->height, (const u16*)d->data);
        // Same layout as type 1, but the srgb flag is ignored and the data is stored as linear
        // UNORM.
        case 5: return gpu_make_texture_from_pixels(d->width, d->height, d->data, GPU_DXGI_FORMAT_R8G8B8A8_UNORM);
        default: break;
    }
    // The KTX test comes before the stb decode, so a container file takes its own path with its
    // own format and mip levels.
    if (ktx_has_magic(d->data, d->size)) return upload_ktx(d->data, d->size);
    int w = 0, h = 0;
    u8* pixels = d->data ? decode(d->data, d->size, d->flip_y, &w, &h) : nullptr;
    if (!pixels) {
        // The refusal reason is consulted just when there was data to decode. With null data no
        // decode ran, so a recorded reason would belong to some earlier image.
        if (d->data && image_last_refusal() == IMAGE_REFUSAL_TOO_LARGE) {
            QV_ERROR("gpu", GPU_MSG_TEXTURE_OVER_LIMIT, image_last_refusal_text());
        } else {
            QV_ERROR("gpu", GPU_MSG_DECODE_FAILED);
        }
        return NO_TEXTURE;
    }
    GpuTexture t = gpu_make_texture_from_pixels((u32)w, (u32)h, pixels,
                                                d->srgb ? GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : GPU_DXGI_FORMAT_R8G8B8A8_UNORM);
    // Freeing right after creation is fine because the pixels were already copied into staging.
    stbi_image_free(pixels);
    return t;
}

// Works on a copy of the description with defaults filled in, and the expected size is computed
// from that copy, so size check, upload and copy all agree on one shape.
GpuTexture gpu_make_texture_mips(const GpuTextureDesc* desc) {
    if (!g_gpu || !desc) return NO_TEXTURE;
    GpuTextureDesc d = gpu_texture_desc_defaults(desc);
    u64 expected = gpu_texture_desc_data_size(&d);
    // The size must match exactly. Data that is too long is refused as well as data that is too
    // short, since either means the caller's idea of the mip layout differs from the one used
    // here.
    if (!d.data || d.data_size != expected) {
        QV_ERROR("gpu", GPU_MSG_MIPS_SIZE, d.name, d.data_size, expected);
        return NO_TEXTURE;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GpuTextureUpload* up = gpu_texture_upload_begin(&d, &scratch.allocator);
    GpuTexture t = NO_TEXTURE;
    if (up) {
        gpu_texture_upload_write(up, d.data);
        gpu_texture_upload_end(up);
        t = up->texture;
    }
    tctx_temp_end(&scratch.temp);
    return t;
}

// Returns a signed 64-bit value so that -1 can't collide with a 32-bit layer index. A count of
// zero also gives -1.
static i64 first_layer(const GpuTextureLayerData* layers, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (layers[i].data) return i;
    }
    return -1;
}

// The first layer with data decides size, sRGB choice and file type for the whole array; the srgb
// flags of later layers are not read. With layers {null, A, null, B}, first is 1: A fills layer 1,
// B fills layer 3, and layers 0 and 2 are zeroed.
GpuTexture gpu_make_texture_array(const GpuTextureLayerData* layers, u32 count) {
    if (!g_gpu) return NO_TEXTURE;
    i64 first = first_layer(layers, count);
    if (first < 0) {
        QV_ERROR("gpu", GPU_MSG_ARRAY_ALL_NULL, count);
        return NO_TEXTURE;
    }
    const GpuTextureLayerData* f = &layers[first];
    // A KTX first layer sends the whole array to the KTX path, where every other layer with data
    // must parse as KTX too.
    if (ktx_has_magic(f->data, f->size)) return gpu_make_texture_array_ktx(layers, count);
    int w = 0, h = 0;
    u8* pixels = decode(f->data, f->size, 0, &w, &h);
    if (!pixels) {
        QV_ERROR("gpu", GPU_MSG_ARRAY_DECODE, (u32)first);
        return NO_TEXTURE;
    }
    VulkanTextureShape s = vulkan_texture_shape(GPU_TEXTURE_KIND_2D_ARRAY,
                                                f->srgb ? GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : GPU_DXGI_FORMAT_R8G8B8A8_UNORM,
                                                (u32)w, (u32)h, count, 1);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GpuTexture t = NO_TEXTURE;
    GpuTextureUpload* up = open_for(&s, &scratch.allocator, GPU_MSG_ARRAY_CREATE_FAILED, GPU_MSG_ARRAY_STAGING_FAILED);
    if (up) {
        // With one mip per layer, the subresource index equals the layer index.
        write_rows(up, (u32)first, pixels, (u32)w * 4);
        b32 ok = 1;
        // Every layer before first is known to have no data, so these are zeroed without a test.
        for (u32 j = 0; j < (u32)first; ++j) zero_rows(up, j);
        for (u32 j = (u32)first + 1; ok && j < count; ++j) {
            if (!layers[j].data) {
                zero_rows(up, j);
                continue;
            }
            int lw = 0, lh = 0;
            u8* lp = decode(layers[j].data, layers[j].size, 0, &lw, &lh);
            if (!lp) {
                QV_ERROR("gpu", GPU_MSG_ARRAY_DECODE, j);
                ok = 0;
            } else if (lw != w || lh != h) {
                // A layer of another size would not fit its place in staging.
                QV_ERROR("gpu", GPU_MSG_ARRAY_LAYER_SIZE, j, (u32)lw, (u32)lh, (u32)w, (u32)h);
                ok = 0;
            } else {
                write_rows(up, j, lp, (u32)w * 4);
            }
            // Reached after a size mismatch as well as after a good copy, so a decoded layer is
            // released in both cases.
            if (lp) stbi_image_free(lp);
        }
        if (ok) {
            t = finish(up, nullptr);
        } else {
            // The upload is already open, so a bad layer has to abandon it; simply returning would
            // leave it unfinished.
            vulkan_texture_upload_abandon(up);
        }
    }
    stbi_image_free(pixels);
    tctx_temp_end(&scratch.temp);
    return t;
}

// The DXGI format of a KTX internal format that this device can sample; 0 otherwise.
static u32 ktx_device_format(u32 gl) {
    u32 dxgi = ktx_gl_format_to_dxgi(gl);
    if (dxgi && gpu_dxgi_block_bytes(dxgi) && !g_gpu->bc_supported) return 0;
    return dxgi;
}

// Source row pitch of a KTX level image (block rows for compressed formats).
static u32 ktx_row_pitch(u32 dxgi, u32 level_width) {
    u32 block = gpu_dxgi_block_bytes(dxgi);
    return block ? block * max1((level_width + 3) / 4) : gpu_dxgi_bytes_per_pixel(dxgi) * level_width;
}

// 1 when a level image of the file holds every row that subresource entry e copies.
static b32 ktx_image_fits(const GpuTextureUploadSubresource* e, u32 pitch, u32 image_size) {
    // The first test keeps a row copy from running into the next source row, the second keeps the
    // last row inside the image. A pitch of 24 with 3 rows needs an image_size of at least 72.
    return pitch >= e->row_bytes && (u64)pitch * e->rows <= image_size;
}

// Parses and compares all layers before any texture is created, so most bad input is refused
// without an upload to undo. Just block-compressed formats are accepted.
GpuTexture gpu_make_texture_array_ktx(const GpuTextureLayerData* layers, u32 count) {
    if (!g_gpu) return NO_TEXTURE;
    i64 first = first_layer(layers, count);
    if (first < 0) {
        QV_ERROR("gpu", GPU_MSG_ARRAY_KTX_ALL_NULL, count);
        return NO_TEXTURE;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GpuTexture t = NO_TEXTURE;
    // One slot per layer, indexed by layer number. Slots of layers without data are not parsed, so
    // their fields must not be read; the loops below test data first.
    KtxInfo* infos = (KtxInfo*)scratch.allocator.alloc(scratch.allocator.user, (u64)count * sizeof(KtxInfo), 16, 1);
    b32 ok = infos != nullptr;
    for (u32 j = (u32)first; ok && j < count; ++j) {
        if (!layers[j].data) continue;
        if (!ktx_parse((const u8*)layers[j].data, layers[j].size, &infos[j], &scratch.allocator)) {
            QV_ERROR("gpu", GPU_MSG_ARRAY_KTX_PARSE, j);
            ok = 0;
        }
    }
    const KtxInfo* fi = ok ? &infos[first] : nullptr;
    u32 dxgi = fi ? ktx_device_format(fi->gl_internal_format) : 0;
    // Testing ok first avoids a second message when parsing already failed, and guards fi, which
    // is null in that case.
    if (ok && (dxgi == 0 || gpu_dxgi_block_bytes(dxgi) == 0)) {
        QV_ERROR("gpu", GPU_MSG_ARRAY_KTX_UNSUPPORTED, fmt_hex(fi->gl_internal_format));
        ok = 0;
    }
    // Later layers must match the first: a larger one would overflow its staging, one with
    // fewer levels would be read past its level table.
    for (u32 j = (u32)first + 1; ok && j < count; ++j) {
        const KtxInfo* li = &infos[j];
        if (!layers[j].data) continue;
        // More levels than the first layer are allowed; the surplus is ignored because the shape
        // takes its mip count from the first.
        if (li->gl_internal_format != fi->gl_internal_format || li->pixel_width != fi->pixel_width ||
            li->pixel_height != fi->pixel_height || li->level_count < fi->level_count) {
            QV_ERROR("gpu", GPU_MSG_ARRAY_KTX_LAYER_MISMATCH, j, fmt_hex(li->gl_internal_format), li->pixel_width,
                     li->pixel_height, li->level_count, (u32)first, fmt_hex(fi->gl_internal_format), fi->pixel_width,
                     fi->pixel_height, fi->level_count);
            ok = 0;
        }
    }
    GpuTextureUpload* up = nullptr;
    if (ok) {
        VulkanTextureShape s = vulkan_texture_shape(GPU_TEXTURE_KIND_2D_ARRAY, dxgi, fi->pixel_width, fi->pixel_height,
                                                    count, fi->level_count);
        up = open_for(&s, &scratch.allocator, GPU_MSG_ARRAY_KTX_CREATE_FAILED, GPU_MSG_ARRAY_KTX_STAGING_FAILED);
        for (u32 j = 0; up && j < count; ++j) {
            if (!layers[j].data) {
                for (u32 k = 0; k < s.mips; ++k) zero_rows(up, k + s.mips * j);
                continue;
            }
            for (u32 k = 0; k < s.mips; ++k) {
                const KtxLevel* l = &infos[j].levels[k];
                u32 pitch = ktx_row_pitch(dxgi, l->width);
                // Subresources run through all mips of one layer before the next layer starts:
                // with 3 mips, level 1 of layer 2 is 1 + 3 * 2 = 7.
                u32 sub = k + s.mips * j;
                // Equal dimensions do not prove that a level carries enough bytes, so each image
                // is measured against the rows about to be copied.
                if (!ktx_image_fits(&up->subresources[sub], pitch, l->image_size)) {
                    QV_ERROR("gpu", GPU_MSG_ARRAY_KTX_PARSE, j);
                    vulkan_texture_upload_abandon(up);
                    // Null does double duty: it stops the outer loop after the break and keeps the
                    // finish below from touching an abandoned upload.
                    up = nullptr;
                    break;
                }
                write_rows(up, sub, l->data, pitch);
            }
        }
    }
    if (up) t = finish(up, nullptr);
    tctx_temp_end(&scratch.temp);
    return t;
}

// Creates the array without writing any texels, already in the shader resource state. Must be
// called on the main thread.
GpuTexture gpu_make_compressed_texture_array(u32 gl, u32 width, u32 height, u32 layers, u32 mips) {
    if (!g_gpu || !vulkan_texture_main_thread("gpu_make_compressed_texture_array")) return NO_TEXTURE;
    u32 dxgi = ktx_device_format(gl);
    u32 block = gpu_dxgi_block_bytes(dxgi);
    u32 larger = width > height ? width : height;
    // The mip limit is where the larger side shrinks to 1: 256 x 64 allows 9 mips, as 256 >> 8 is
    // 1, and refuses 10. The tests for zero and for more than 32 must stay ahead of the shift,
    // since shifting a 32-bit value by 32 or more is undefined. A zero block size also rejects
    // uncompressed formats.
    if (!block || !width || !height || !layers || !mips || mips > 32 || (larger >> (mips - 1)) < 1) {
        QV_ERROR("gpu", GPU_MSG_COMPRESSED_ARRAY_REFUSED, fmt_hex(gl), width, height, layers, mips);
        return NO_TEXTURE;
    }
    VulkanTextureShape s = vulkan_texture_shape(GPU_TEXTURE_KIND_2D_ARRAY, dxgi, width, height, layers, mips);
    return make_empty(&s, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ, GPU_MSG_COMPRESSED_ARRAY_CREATE_FAILED);
}

// Type 0 is a KTX file and type 1 is six raw RGBA8 faces. For raw faces the width serves as the
// edge length and the height is not read.
GpuTexture gpu_make_cubemap(const GpuTextureData* d) {
    if (!g_gpu || !d) return NO_TEXTURE;
    if (d->data_type == 0) return gpu_make_cubemap_ktx(d->data, d->size);
    if (d->data_type == 1) return gpu_make_cubemap_rgba8(d->data, d->width, d->srgb);
    QV_ERROR("gpu", GPU_MSG_CUBEMAP_DATA_TYPE, d->data_type);
    return NO_TEXTURE;
}

static VulkanTextureShape cube_shape(u32 dxgi, u32 size, u32 mips) {
    return vulkan_texture_shape(GPU_TEXTURE_KIND_CUBE, dxgi, size, size, 6, mips);
}

GpuTexture gpu_make_cubemap_ktx(const void* bytes, u32 size) {
    if (!g_gpu) return NO_TEXTURE;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    GpuTexture t = NO_TEXTURE;
    KtxInfo info;
    GpuTextureUpload* up = nullptr;
    // The order of this chain matters: info holds usable values just after a successful parse, so
    // the later tests depend on the first.
    if (!ktx_parse((const u8*)bytes, size, &info, &scratch.allocator)) {
        QV_ERROR("gpu", GPU_MSG_CUBEMAP_KTX_PARSE);
    } else if (info.number_of_faces != 6) {
        QV_ERROR("gpu", GPU_MSG_CUBEMAP_KTX_FACES, info.number_of_faces);
    } else if (ktx_device_format(info.gl_internal_format) == 0) {
        QV_ERROR("gpu", GPU_MSG_CUBEMAP_KTX_UNSUPPORTED, fmt_hex(info.gl_internal_format));
    } else {
        u32 dxgi = ktx_device_format(info.gl_internal_format);
        VulkanTextureShape s = cube_shape(dxgi, info.pixel_width, info.level_count);
        up = open_for(&s, &scratch.allocator, GPU_MSG_CUBEMAP_KTX_CREATE_FAILED, GPU_MSG_CUBEMAP_KTX_STAGING_FAILED);
        for (u32 i = 0; up && i < s.mips; ++i) {
            const KtxLevel* l = &info.levels[i];
            u32 pitch = ktx_row_pitch(dxgi, l->width);
            // Faces of a level lie one after another, each starting on a 4-byte boundary. An
            // image_size of 10 gives a stride of 12, so face 2 starts at byte 24.
            u32 face_stride = (u32)align_up(l->image_size, 4);
            for (u32 f = 0; f < 6; ++f) {
                // The file groups faces by level, while subresources group levels by face, so the
                // index is rearranged: with 5 mips, level 2 of face 3 is 2 + 5 * 3 = 17.
                u32 sub = i + s.mips * f;
                if (!ktx_image_fits(&up->subresources[sub], pitch, l->image_size)) {
                    QV_ERROR("gpu", GPU_MSG_CUBEMAP_KTX_PARSE);
                    vulkan_texture_upload_abandon(up);
                    // Ends the level loop too, and skips the finish after it.
                    up = nullptr;
                    break;
                }
                write_rows(up, sub, l->data + (u64)f * face_stride, pitch);
            }
        }
    }
    if (up) t = finish(up, nullptr);
    tctx_temp_end(&scratch.temp);
    return t;
}

// Faces must be packed back to back, each size x size texels of 4 bytes, in subresource order.
GpuTexture gpu_make_cubemap_rgba8(const void* faces, u32 size, b32 srgb) {
    if (!g_gpu || !faces) return NO_TEXTURE;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VulkanTextureShape s =
        cube_shape(srgb ? GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB : GPU_DXGI_FORMAT_R8G8B8A8_UNORM, size, 1);
    GpuTexture t = NO_TEXTURE;
    GpuTextureUpload* up =
        open_for(&s, &scratch.allocator, GPU_MSG_CUBEMAP_RGBA8_CREATE_FAILED, GPU_MSG_CUBEMAP_RGBA8_STAGING_FAILED);
    if (up) {
        // With a size of 64 a face takes 16384 bytes, so face 3 starts at 49152. The cast on f
        // keeps the whole offset in 64 bits.
        for (u32 f = 0; f < 6; ++f) write_rows(up, f, (const u8*)faces + (u64)f * size * size * 4, size * 4);
        t = finish(up, nullptr);
    }
    tctx_temp_end(&scratch.temp);
    return t;
}
