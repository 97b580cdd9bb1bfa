// Textures on lavapipe: formats and their maps, upload layouts, readiness over
// frame begins, creation paths and their refusals, contents read back through a
// compute shader, storage textures, in-frame updates and state transitions.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu_test_shaders.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "qv/src/lib/memory.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/lib/formats/ref_decoder.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// The handle with both fields zero. The region update test passes it in to get the invalid-texture
// warning.
const GpuTexture NONE = {0, 0};

// Fields without a parameter, such as name, data and data_size, stay zero, so a caller that
// supplies texels sets data and data_size afterwards. A depth_or_layers of 0 may be passed, since
// gpu_texture_desc_defaults turns it into 1.
GpuTextureDesc tex_desc(u32 kind, u32 format, u32 width, u32 height, u32 depth_or_layers, u32 mips) {
    GpuTextureDesc d = {};
    d.kind = kind;
    d.format = format;
    d.width = width;
    d.height = height;
    d.depth_or_layers = depth_or_layers;
    d.mip_levels = mips;
    return d;
}

// Resolves without a call name, so a stale or null handle gives nullptr and logs nothing, which
// keeps the log counts of the tests exact. The object tables move records when one is removed, so
// resolve again for each check instead of holding the pointer while textures are made or
// destroyed.
VulkanTexture* rec(GpuTexture t) { return vulkan_resolve_texture(gpu_texture_id(t)); }

// A heap allocator for upload records (tests may use the C library).
Allocator test_allocator() {
    // An upload makes two allocations through this, the GpuTextureUpload record and its
    // subresources array. Both come straight from malloc or calloc, which is why the tests may
    // release them with plain free(). The third argument of alloc is ignored, so blocks have
    // malloc's own alignment.
    Allocator a = {};
    a.alloc = [](void*, u64 size, u64, b32 zero) -> void* { return zero ? calloc(1, size) : malloc(size); };
    a.free = [](void*, void* p) { free(p); };
    return a;
}

// Byte i is (i * 31 + seed * 7) mod 256: seed 1 starts 7, 38, 69, and byte 9 wraps from 286 to 30.
// One texel of four bytes is 124 further on than the last, so texels repeat after 64 of them; the
// 48 texels of an 8 x 6 image all differ and a misplaced one shows. Calling it again with the same
// size and seed gives the expected pixels.
std::vector<u8> pattern(u32 bytes, u32 seed = 1) {
    std::vector<u8> v(bytes);
    for (u32 i = 0; i < bytes; ++i) v[i] = (u8)(i * 31 + seed * 7);
    return v;
}

// PNG bytes of a w x h RGBA8 image.
std::vector<u8> png(u32 w, u32 h, u32 seed) {
    // The pixels are pattern(w * h * 4, seed), so a test can rebuild them to compare with what the
    // decoder produced.
    std::vector<u8> px = pattern(w * h * 4, seed);
    std::vector<u8> out;
    // The callback appends each piece it is handed, so the result does not depend on how many
    // pieces the writer delivers. The last argument is the row stride, here tightly packed rows.
    stbi_write_png_to_func([](void* ctx, void* data, int size) {
        auto* o = (std::vector<u8>*)ctx;
        o->insert(o->end(), (u8*)data, (u8*)data + size);
    }, &out, (int)w, (int)h, 4, px.data(), (int)w * 4);
    return out;
}

// A KTX file of one face from levels of (width, height, image bytes).
std::vector<u8> ktx_file(u32 format, std::vector<std::vector<u8>>& images, u32 w, u32 h) {
    // The levels hold bare pointers into images, which therefore has to stay unchanged until
    // ktx_write has copied the bytes out. The size of each image is taken as given and not checked
    // against w, h and format.
    std::vector<KtxLevel> levels;
    for (u32 i = 0; i < images.size(); ++i) {
        KtxLevel l = {};
        l.data = images[i].data();
        l.size = (u32)images[i].size();
        // Each side halves per level and stops at 1: a 16 x 4 image has level 3 at 2 x 1, because
        // 4 >> 3 is 0.
        l.width = w >> i ? w >> i : 1;
        l.height = h >> i ? h >> i : 1;
        levels.push_back(l);
    }
    // The output buffer is a fixed 1 MiB, cut afterwards to the byte count ktx_write returns. A
    // larger test image needs a larger buffer here.
    std::vector<u8> out(1 << 20);
    u32 n = ktx_write(format, levels.data(), (u32)levels.size(), out.data(), (u32)out.size());
    out.resize(n);
    return out;
}

// A BC1 KTX of w x h with `mips` levels of zero blocks.
std::vector<u8> bc1_ktx(u32 w, u32 h, u32 mips) {
    // BC1 stores each 4 x 4 block in 8 bytes, and partial blocks count as whole ones. For 16 x 16
    // with three levels that gives 128, 32 and 8 bytes; a 2 x 2 level would still take 8.
    std::vector<std::vector<u8>> images;
    for (u32 i = 0; i < mips; ++i) {
        u32 lw = w >> i ? w >> i : 1, lh = h >> i ? h >> i : 1;
        images.push_back(std::vector<u8>(8 * ((lw + 3) / 4) * ((lh + 3) / 4), 0));
    }
    return ktx_file(KTX_GL_COMPRESSED_RGBA_S3TC_DXT1, images, w, h);
}

// The helpers bring texels back to the CPU by letting a compute shader copy them into a buffer.
// load_pipeline and dispatch_load are separate from read_texels, because read_texels opens its own
// frame and expects the texture to be ready, which a test of a pending texture cannot use.
class GpuTextures : public GpuDeviceTest {
protected:
    // The caller owns the pipeline and destroys it. The status is checked with EXPECT, since
    // gtest's ASSERT macros return without a value and do not compile in a function that returns
    // one.
    static GpuComputePipeline load_pipeline() {
        GpuComputePipelineDesc d = {};
        d.name = "load_texture";
        d.cs_code = gpu_test_shaders_load_texture_cs;
        d.uav_buffer_count = 1;
        // The one output buffer and the one texture declared here are the entries that
        // dispatch_load fills at index 0 of its bindings; the two have to change together.
        d.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, 0};
        d.texture_binding_count = 1;
        d.texture_bindings[0] = {GPU_STAGE_COMPUTE, 0, 2, 0, GPU_TEX_BIND_SINGLE, 0, 0, 0};
        GpuComputePipeline p = gpu_make_compute_pipeline(&d);
        EXPECT_EQ(gpu_compute_pipeline_status(p), GPU_PIPELINE_READY);
        return p;
    }

    // Inside a frame: texel (x, y) of mip 0 into out[y * w + x], and the read-back queued.
    static void dispatch_load(GpuComputePipeline p, GpuTexture t, GpuBuffer out, u32 w, u32 h) {
        gpu_apply_compute_pipeline(p);
        GpuComputeBindings b = {};
        b.uav_buffer_count = 1;
        b.uav_buffers[0] = out;
        b.texture_count = 1;
        b.textures[0] = t;
        gpu_apply_compute_bindings(&b);
        // One group for each 8 x 8 texels, rounded up: 8 x 6 gives 1 x 1 groups and 16 x 8 gives 2
        // x 1. Plain division would dispatch no groups at all for a 4 x 4 texture.
        gpu_dispatch((w + 7) / 8, (h + 7) / 8, 1);
        // Queued after the dispatch in the same frame, so gpu_test_fetch can collect the shader's
        // output once the frame has ended.
        gpu_queue_buffer_read(out);
    }

    // Every texel of mip 0 as RGBA8, read by a compute shader.
    std::vector<u32> read_texels(GpuTexture t, u32 w, u32 h) {
        GpuComputePipeline p = load_pipeline();
        // Four bytes per texel, one packed RGBA8 word each.
        GpuBuffer out = gpu_test_buffer(w * h * 4);
        gpu_begin_frame();
        // Checked after the frame begin, because that is where a finished upload turns ready. A
        // texture made just before this call can therefore be passed in without running a frame
        // first.
        EXPECT_TRUE(gpu_texture_is_ready(t));
        dispatch_load(p, t, out, w, h);
        gpu_end_frame();
        std::vector<u32> got = gpu_test_fetch(out, w * h);
        // The texels are already copied into got, so the buffer and the pipeline can go.
        gpu_destroy_buffer(out);
        gpu_destroy_compute_pipeline(p);
        return got;
    }

    // Packs four bytes with the first in the lowest bits, as the shader's output words hold red:
    // 1, 2, 3, 4 becomes 0x04030201. The cast of p[3] comes before its shift, because a byte of
    // 128 or more shifted by 24 does not fit a signed int.
    static u32 word(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
};

// ---------------------------------------------------------------------------
// Formats and conversions

TEST(GpuTextureFormats, TablesAndMaps) {
    EXPECT_EQ(gpu_texture_format_dxgi(GPU_TEXTURE_FORMAT_RGBA8_SRGB), GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_EQ(gpu_texture_format_dxgi(GPU_TEXTURE_FORMAT_RG8), GPU_DXGI_FORMAT_R8G8_UNORM);
    // An unknown format number maps to RGBA8, while gpu_texture_format_bytes answers 0 for one.
    // The byte size is thus the query that reveals a bad format.
    EXPECT_EQ(gpu_texture_format_dxgi(99), GPU_DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(gpu_texture_format_bytes(GPU_TEXTURE_FORMAT_RGBA32F), 16u);
    EXPECT_EQ(gpu_texture_format_bytes(GPU_TEXTURE_FORMAT_R8), 1u);
    EXPECT_EQ(gpu_texture_format_bytes(16), 0u);
    EXPECT_EQ(gpu_dxgi_bytes_per_pixel(GPU_DXGI_FORMAT_R16G16B16A16_FLOAT), 8u);
    EXPECT_EQ(gpu_dxgi_bytes_per_pixel(GPU_DXGI_FORMAT_R32_SINT), 4u);
    EXPECT_EQ(gpu_dxgi_bytes_per_pixel(GPU_DXGI_FORMAT_R8_UINT), 1u);
    // Block formats have 0 bytes per pixel and plain formats have 0 bytes per block, so a nonzero
    // result from one of the two functions tells which size rule applies.
    EXPECT_EQ(gpu_dxgi_bytes_per_pixel(GPU_DXGI_FORMAT_BC1_UNORM), 0u);
    EXPECT_EQ(gpu_dxgi_block_bytes(GPU_DXGI_FORMAT_BC1_UNORM_SRGB), 8u);
    EXPECT_EQ(gpu_dxgi_block_bytes(GPU_DXGI_FORMAT_BC5_SNORM), 16u);
    EXPECT_EQ(gpu_dxgi_block_bytes(GPU_DXGI_FORMAT_R8G8B8A8_UNORM), 0u);

    // A result of 0 means there is no DXGI counterpart, as for the ETC2, EAC and ASTC rows.
    // RefusalsOfCreationPaths shows what the creation paths do with ETC2 and ASTC files.
    struct Row {
        u32 gl, dxgi;
    } rows[] = {
        {KTX_GL_RGBA8, GPU_DXGI_FORMAT_R8G8B8A8_UNORM},
        {KTX_GL_COMPRESSED_RGB_S3TC_DXT1, GPU_DXGI_FORMAT_BC1_UNORM},
        {KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, GPU_DXGI_FORMAT_BC3_UNORM_SRGB},
        {KTX_GL_COMPRESSED_RG_RGTC2, GPU_DXGI_FORMAT_BC5_UNORM},
        {KTX_GL_COMPRESSED_SIGNED_RG_RGTC2, GPU_DXGI_FORMAT_BC5_SNORM},  // keeps its sign
        {KTX_GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, GPU_DXGI_FORMAT_BC7_UNORM_SRGB},
        {KTX_GL_COMPRESSED_RGB8_ETC2, 0},
        {KTX_GL_COMPRESSED_RG11_EAC, 0},
        {KTX_GL_COMPRESSED_RGBA_ASTC_4x4, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(ktx_gl_format_to_dxgi(r.gl), r.dxgi) << std::hex << r.gl;

    // Eight of the twelve bytes are zero and the check still passes, so it does not compare the
    // full KTX identifier. It does need a length of 12: the same bytes with length 11 fail.
    u8 magic[12] = {0xAB, 0x4B, 0x54, 0x58};
    EXPECT_TRUE(ktx_has_magic(magic, 12));
    EXPECT_FALSE(ktx_has_magic(magic, 11));
    // Zero counts as a power of two here, so a caller for whom zero is not acceptable has to test
    // for it separately.
    EXPECT_TRUE(is_pow2(0));
    EXPECT_TRUE(is_pow2(1ull << 40));
    EXPECT_FALSE(is_pow2(6));
}

// The largest finite half is 65504 (0x7BFF). 65520 is 1.99951171875 * 2^15, whose fraction scales
// to 1023.5 in ten bits; cutting it to 1023 gives 0x7BFF again. From 65536 on the exponent
// overflows to infinity, and values below 2^-14, the smallest normal half, become zero with their
// sign kept. NaN comes out as 0x7C00, the bits of infinity, so it is not preserved.
TEST(GpuTextureFormats, FloatToHalfTruncates) {
    struct Row {
        f32 in;
        u16 out;
    } rows[] = {
        {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {65536.0f, 0x7C00},
        {65520.0f, 0x7BFF},  // truncated, not rounded up to infinity
        {0.000030517578125f, 0x0000},  // 2^-15: no denormals
        {1e-5f, 0x0000},     {-0.0f, 0x8000}, {__builtin_nanf(""), 0x7C00},
    };
    for (const Row& r : rows) EXPECT_EQ(float_to_half(r.in), r.out) << r.in;
}

TEST(GpuTextureFormats, DescriptionSizes) {
    GpuTextureDesc d = {};
    d.format = GPU_TEXTURE_FORMAT_RGBA8;
    d.width = d.height = 4;
    d.mip_levels = 3;
    // Three levels of 4 bytes per texel: 64 + 16 + 4 = 84. The depth_or_layers left at 0 counts as
    // one layer.
    EXPECT_EQ(gpu_texture_desc_data_size(&d), 84u);
    d = tex_desc(GPU_TEXTURE_KIND_3D, GPU_TEXTURE_FORMAT_R8, 8, 8, 8, 2);
    // Depth halves along with width and height in a 3D texture: 8 * 8 * 8 = 512 plus 4 * 4 * 4 =
    // 64.
    EXPECT_EQ(gpu_texture_desc_data_size(&d), 576u);
    d = tex_desc(GPU_TEXTURE_KIND_2D_ARRAY, GPU_TEXTURE_FORMAT_RGBA16F, 2, 2, 3, 2);
    // Layers do not halve: 2 x 2 texels of 8 bytes in 3 layers are 96, and 1 x 1 in 3 layers adds
    // 24.
    EXPECT_EQ(gpu_texture_desc_data_size(&d), 120u);
    EXPECT_EQ(gpu_texture_desc_layer_count(&d), 3u);
    GpuTextureDesc z = {};
    // The defaults come back in a new description. The name filled in is what refusal messages
    // print for a texture that was given none, as RefusalsOfCreationPaths expects.
    GpuTextureDesc e = gpu_texture_desc_defaults(&z);
    EXPECT_EQ(e.depth_or_layers, 1u);
    EXPECT_EQ(e.mip_levels, 1u);
    EXPECT_STREQ(e.name, "(unnamed)");
    GpuStorageTextureDesc s = {};
    GpuStorageTextureDesc se = gpu_storage_texture_desc_defaults(&s);
    EXPECT_EQ(se.depth, 1u);
    EXPECT_EQ(se.mip_levels, 1u);
}

// ---------------------------------------------------------------------------
// Upload layouts and readiness

TEST_F(GpuTextures, UploadLayoutsOfArraysAnd3D) {
    Allocator a = test_allocator();
    GpuTextureDesc d = tex_desc(GPU_TEXTURE_KIND_2D_ARRAY, GPU_TEXTURE_FORMAT_RGBA8, 4, 4, 2, 3);
    GpuTextureUpload* up = gpu_texture_upload_begin(&d, &a);
    ASSERT_NE(up, nullptr);
    // Two layers of three mips. Subresource i is mip i % 3 of layer i / 3, so index 1 is mip 1 of
    // layer 0 and index 3 is mip 0 of layer 1.
    ASSERT_EQ(up->subresource_count, 6u);
    // Subresource order is layer-major, the source mip-major.
    const u64 source[6] = {0, 128, 160, 64, 144, 164};
    // Staging: 256-byte rows, each subresource at a 512-byte boundary.
    const u64 staging[6] = {0, 1024, 1536, 2048, 3072, 3584};
    // The mips take 64, 16 and 4 bytes per layer. The source holds both layers of mip 0 at 0 and
    // 64, then mip 1 at 128 and 144, then mip 2 at 160 and 164. In staging, mip 0 fills four
    // 256-byte rows, so mip 1 starts at 1024; its two rows end at 1536; mip 2 uses one row up to
    // 1792, which is rounded up to 2048 for the next layer.
    for (u32 i = 0; i < 6; ++i) {
        const GpuTextureUploadSubresource* e = &up->subresources[i];
        EXPECT_EQ(e->source_offset, source[i]) << i;
        EXPECT_EQ(e->staging_row_pitch, 256u);
        EXPECT_EQ(e->staging_offset, staging[i]) << i;
    }
    // Mip 1 is two texels wide, so 8 bytes of each 256-byte staging row carry data and the rest is
    // padding.
    EXPECT_EQ(up->subresources[1].row_bytes, 8u);
    EXPECT_FALSE(gpu_texture_is_ready(up->texture));
    // Between begin and end the handle already resolves, but the fence holds this marker instead
    // of a copy's value, and the texture cannot become ready.
    EXPECT_EQ(rec(up->texture)->upload_fence, GPU_UPLOAD_FENCE_OPEN);
    // 2 * (64 + 16 + 4) = 168 bytes, the full source that the offsets above describe.
    std::vector<u8> data = pattern(168);
    gpu_texture_upload_write(up, data.data());
    gpu_texture_upload_end(up);
    // Ending the upload leaves the record to the caller, who gave the allocator. The handle is
    // copied out before the record is freed, and the array is freed first because its pointer
    // lives in the record.
    GpuTexture t = up->texture;
    free(up->subresources);
    free(up);

    GpuTextureDesc v = tex_desc(GPU_TEXTURE_KIND_3D, GPU_TEXTURE_FORMAT_RGBA8, 4, 4, 4, 2);
    up = gpu_texture_upload_begin(&v, &a);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(up->subresource_count, 2u);
    // A 3D texture has one subresource per mip, and the depth slices lie inside it. Mip 0 is 4
    // slices of 64 bytes, which puts mip 1 at 256 with 2 slices of 16. In staging a slice of mip 0
    // takes four padded rows, 1024 bytes.
    EXPECT_EQ(up->subresources[0].depth, 4u);
    EXPECT_EQ(up->subresources[1].depth, 2u);
    EXPECT_EQ(up->subresources[0].source_offset, 0u);
    EXPECT_EQ(up->subresources[1].source_offset, 256u);
    EXPECT_EQ(up->subresources[0].source_slice_pitch, 64u);
    EXPECT_EQ(up->subresources[1].source_slice_pitch, 16u);
    EXPECT_EQ(up->subresources[0].staging_slice_pitch, 4u * 256);
    std::vector<u8> vol = pattern((u32)gpu_texture_desc_data_size(&v));
    gpu_texture_upload_write(up, vol.data());
    gpu_texture_upload_end(up);
    GpuTexture t3 = up->texture;
    free(up->subresources);
    free(up);
    EXPECT_EQ(gpu_get_texture_sample_class(t3), (u32)GPU_TEXTURE_KIND_3D);
    // Both uploads have ended, so a single frame begin is enough to make them ready.
    run_frames(1);
    EXPECT_TRUE(gpu_texture_is_ready(t));
    EXPECT_TRUE(gpu_texture_is_ready(t3));
    gpu_destroy_texture(t);
    gpu_destroy_texture(t3);
}

// EXPECT_DEATH runs its statement in a child process, so neither fatal call changes anything here:
// the upload is still open after the first one, and the plain gpu_texture_upload_end is the only
// one this process makes.
TEST_F(GpuTextures, UploadMisuseIsFatal) {
    Allocator a = test_allocator();
    GpuTextureDesc d = tex_desc(GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA8, 4, 4, 1, 1);
    GpuTextureUpload* up = gpu_texture_upload_begin(&d, &a);
    ASSERT_NE(up, nullptr);
    EXPECT_DEATH(gpu_destroy_texture(up->texture), "assert triggered: " GPU_MSG_DESTROY_TEXTURE_UPLOAD_OPEN);
    gpu_texture_upload_end(up);
    EXPECT_DEATH(gpu_texture_upload_end(up), "assert triggered: " GPU_MSG_UPLOAD_END_NOT_OPEN);
    // Once the upload has ended the texture may be destroyed, even though nothing was written to
    // it and no frame has begun since. The handle is read from the record, so this comes before
    // the frees.
    gpu_destroy_texture(up->texture);
    free(up->subresources);
    free(up);
    run_frames(1);
}

TEST_F(GpuTextures, ReadyFromTheNextFrameBeginAndAtMostTheCapPerFrame) {
    std::vector<u8> px = pattern(16);
    gpu_begin_frame();
    GpuTexture t = gpu_make_texture_rgba8(2, 2, px.data(), 0);
    ASSERT_NE(t.generation, 0u);
    // Readiness changes at a frame begin and at no other point: the texture stays pending for the
    // rest of the frame it was made in and also after that frame ends.
    EXPECT_FALSE(gpu_texture_is_ready(t));
    gpu_end_frame();
    EXPECT_FALSE(gpu_texture_is_ready(t));
    gpu_begin_frame();
    EXPECT_TRUE(gpu_texture_is_ready(t));
    EXPECT_EQ(rec(t)->states[0], GPU_STATE_SHADER_RESOURCE);
    gpu_end_frame();
    gpu_destroy_texture(t);

    // The frame begin moves at most the cap of landed textures to shader read (512; lowered here,
    // since the 512-slot pool cannot hold more live textures than the cap).
    const u32 cap = 64, n = 75;
    // This changes the device itself, so the normal cap has to be put back before the test ends.
    dev->landed_per_frame = cap;
    std::vector<GpuTexture> ts;
    for (u32 i = 0; i < n; ++i) ts.push_back(gpu_make_texture_rgba8(1, 1, px.data(), 0));
    // Both waits make sure that every copy has finished, so that the counts below are limited by
    // the cap and not by how fast the copies ran. The count is still 0 after them, because
    // finished copies alone do not make a texture ready.
    gpu_wait_idle();
    vulkan_wait_fence_unbounded(dev->copy_fence, dev->copy_fence_last);
    auto ready = [&] {
        u32 k = 0;
        for (GpuTexture x : ts) k += gpu_texture_is_ready(x);
        return k;
    };
    EXPECT_EQ(ready(), 0u);
    run_frames(1);
    // The first frame begin takes 64 of the 75 textures and the second takes the remaining 11.
    EXPECT_EQ(ready(), cap);
    run_frames(1);
    EXPECT_EQ(ready(), n);
    dev->landed_per_frame = GPU_BARRIER_STAGING_CAPACITY;
    for (GpuTexture x : ts) gpu_destroy_texture(x);
}

TEST_F(GpuTextures, ContentsOfPixelsMipsAndRegionsReadBack) {
    const u32 w = 8, h = 6;
    std::vector<u8> px = pattern(w * h * 4, 3);
    GpuTexture t = gpu_make_texture_rgba8(w, h, px.data(), 0);
    std::vector<u32> got = read_texels(t, w, h);
    for (u32 i = 0; i < w * h; ++i) ASSERT_EQ(got[i], word(&px[i * 4])) << i;

    // Depth 0 stands for one layer. The chain is 8 x 6, 4 x 3 and 2 x 1 texels: 192 + 48 + 8 = 248
    // bytes, and data_size has to equal that sum.
    GpuTextureDesc d = tex_desc(GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA8, w, h, 0, 3);
    std::vector<u8> chain = pattern((u32)gpu_texture_desc_data_size(&d), 5);
    d.data = chain.data();
    d.data_size = chain.size();
    GpuTexture m = gpu_make_texture_mips(&d);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(m, &info));
    EXPECT_EQ(info.mip_count, 3u);
    // Mip 0 lies first in the chain, so its texels compare with the start of the data.
    got = read_texels(m, w, h);
    for (u32 i = 0; i < w * h; ++i) ASSERT_EQ(got[i], word(&chain[i * 4])) << i;

    // A region update inside a frame, on a texture whose upload is still pending: ready at once.
    GpuTexture p = gpu_make_texture_rgba8(w, h, px.data(), 0);
    // The patch is 4 x 2 texels, tightly packed, and lands on x 2 to 5 and y 3 to 4.
    std::vector<u8> patch = pattern(4 * 2 * 4, 9);
    gpu_begin_frame();
    gpu_update_texture_region(p, 2, 3, 4, 2, patch.data());
    EXPECT_TRUE(gpu_texture_is_ready(p));
    gpu_end_frame();
    got = read_texels(p, w, h);
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            b32 in = x >= 2 && x < 6 && y >= 3 && y < 5;
            // Texel (3, 4) comes from patch texel (1, 1), byte ((4 - 3) * 4 + (3 - 2)) * 4 = 20.
            // The texels outside the rectangle have to show the original pixels, which proves that
            // the pending upload is applied beneath the patch and is neither lost nor copied over
            // it.
            u32 want = in ? word(&patch[((y - 3) * 4 + (x - 2)) * 4]) : word(&px[(y * w + x) * 4]);
            ASSERT_EQ(got[y * w + x], want) << x << "," << y;
        }
    }
    for (GpuTexture x : {t, m, p}) gpu_destroy_texture(x);
}

// Being not ready does not forbid binding: a texture bound in the frame that made it has to give
// its real contents, not zeros or another texture. The pipeline and the buffer are made before the
// frame so that only the texture is new in it.
TEST_F(GpuTextures, BoundInTheFrameItsUploadEndedIn) {
    const u32 w = 4, h = 4;
    std::vector<u8> px = pattern(w * h * 4, 11);
    GpuComputePipeline p = load_pipeline();
    GpuBuffer out = gpu_test_buffer(w * h * 4);
    gpu_begin_frame();
    GpuTexture t = gpu_make_texture_rgba8(w, h, px.data(), 0);
    EXPECT_FALSE(gpu_texture_is_ready(t));
    dispatch_load(p, t, out, w, h);  // the frame waits for the copies before it runs
    gpu_end_frame();
    std::vector<u32> got = gpu_test_fetch(out, w * h);
    for (u32 i = 0; i < w * h; ++i) ASSERT_EQ(got[i], word(&px[i * 4])) << i;
    // After the early use the texture still passes through the normal path to ready and ends in
    // the shader-read state.
    run_frames(2);
    EXPECT_TRUE(gpu_texture_is_ready(t));
    EXPECT_EQ(rec(t)->states[0], GPU_STATE_SHADER_RESOURCE);
    gpu_destroy_texture(t);
    gpu_destroy_buffer(out);
    gpu_destroy_compute_pipeline(p);
}

// BC1 is lossy, so the GPU's texels are compared with a reference decode of the same file and not
// with the source pixels. The cooker, the KTX parser, the format map and the upload all have to
// agree for this to pass.
TEST_F(GpuTextures, CookedBc1KtxSampledMatchesTheReferenceDecode) {
    const u32 w = 16, h = 8;
    std::vector<u8> px(w * h * 4);
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            u8* p = &px[(y * w + x) * 4];
            // The ramps peak at 240, 224 and 176, so no byte wraps, and alpha is opaque
            // everywhere.
            p[0] = (u8)(x * 16);
            p[1] = (u8)(y * 32);
            p[2] = (u8)((x + y) * 8);
            p[3] = 255;
        }
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qv_gputex_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = std::string(dir) + "/tex";
    Arena* arena = arena_create(QV_MB(16), QV_KB(64), __FILE__, __LINE__);
    Allocator aa;
    arena_allocator(&aa, arena);
    ASSERT_TRUE(ktx_cook_image(px.data(), w, h, 0, 0, 0, base.c_str(), KTX_COOK_BC, &aa));
    arena_destroy(arena);
    // The cooker adds the suffix to the base path itself, so the name is rebuilt here with the
    // same KTX_COOK_BC setting.
    std::string path = base + ktx_cooked_suffix(KTX_COOK_BC, 0, 0);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<u8> file(1 << 16);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    // The file goes first, since rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);

    Arena* parse_arena = arena_create(QV_MB(1), QV_KB(64), __FILE__, __LINE__);
    Allocator pa;
    arena_allocator(&pa, parse_arena);
    KtxInfo info;
    ASSERT_TRUE(ktx_parse(file.data(), (u32)file.size(), &info, &pa));
    ASSERT_EQ(ktx_gl_format_to_dxgi(info.gl_internal_format), GPU_DXGI_FORMAT_BC1_UNORM);
    // The parsed info depends on parse_arena, so the reference texels are decoded and copied into
    // want before that arena is destroyed.
    refdec::Image ref = refdec::decode_bc_image(info.levels[0].data, (int)w, (int)h, refdec::BC1);
    std::vector<u32> want(w * h);
    for (u32 i = 0; i < w * h; ++i) want[i] = word(&ref.rgba[i * 4]);
    arena_destroy(parse_arena);

    GpuTexture t = gpu_make_texture_ktx(file.data(), (u32)file.size());
    ASSERT_NE(t.generation, 0u);
    std::vector<u32> got = read_texels(t, w, h);
    for (u32 i = 0; i < w * h; ++i) {
        for (u32 ch = 0; ch < 4; ++ch) {
            int g = (got[i] >> (8 * ch)) & 255, r = (want[i] >> (8 * ch)) & 255;
            // Decoders may round the interpolated colours of a block differently, hence a
            // tolerance of 2 per channel instead of equality.
            ASSERT_LE(abs(g - r), 2) << "texel " << i << " channel " << ch;
        }
    }
    gpu_destroy_texture(t);
}

// This path uses a view array and a counter passed in by the caller, not the device's texture
// table. Each creation stores its view at heap[next] and then advances next, so starting at 5
// gives slots 5 and 6 and leaves 7.
TEST_F(GpuTextures, OneShotTexturesTakeConsecutiveSlots) {
    VkImageView heap[8] = {};
    u32 next = 5;
    VulkanStandaloneTexture a, b;
    std::vector<u8> px = pattern(3 * 2 * 4);
    LogCapture log;
    ASSERT_TRUE(vulkan_texture_create(&a, &dev->upload_context, heap, &next, px.data(), 3, 2));
    ASSERT_TRUE(vulkan_texture_create(&b, &dev->upload_context, heap, &next, px.data(), 3, 2));
    EXPECT_EQ(a.slot, 5u);
    EXPECT_EQ(b.slot, 6u);
    EXPECT_EQ(next, 7u);
    EXPECT_EQ(heap[6], b.view);
    EXPECT_EQ(log.count(LOG_INFO, "Texture created: 3x2, SRV slot 5"), 1);
    // These textures have no handle that gpu_destroy_texture could take, so the test releases the
    // Vulkan objects itself: the view before its image, and the memory after the image bound to
    // it.
    for (VulkanStandaloneTexture* t : {&a, &b}) {
        vkDestroyImageView(dev->device, t->view, nullptr);
        vkDestroyImage(dev->device, t->image, nullptr);
        vkFreeMemory(dev->device, t->memory, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Creation paths

TEST_F(GpuTextures, QueriesAndSampleClasses) {
    LogCapture log;
    // Six 4 x 4 faces of 64 bytes for the cubemap; the plain texture reads just the first 64.
    std::vector<u8> px = pattern(64 * 6);
    GpuTexture plain = gpu_make_texture_rgba8(4, 4, px.data(), 1);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(plain, &info));
    EXPECT_EQ(info.width, 4u);
    EXPECT_EQ(info.mip_count, 1u);
    EXPECT_EQ(info.layer_count, 1u);
    EXPECT_EQ(rec(plain)->dxgi_format, GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    EXPECT_FALSE(gpu_get_texture_info(plain, nullptr));
    EXPECT_EQ(gpu_get_texture_sample_class(plain), (u32)GPU_TEXTURE_KIND_2D);
    // Asking for the index of another kind returns 0 and logs one error, so 0 has to be read as no
    // index.
    EXPECT_EQ(gpu_get_texture_3d_srv_index(plain), 0u);
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_3D_SRV_NOT_3D), 1);
    EXPECT_EQ(gpu_get_texture_array_srv_index(plain), 0u);
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_ARRAY_SRV_NOT_ARRAY), 1);

    GpuTextureDesc d = tex_desc(GPU_TEXTURE_KIND_2D_ARRAY, GPU_TEXTURE_FORMAT_RGBA8, 4, 4, 6, 1);
    std::vector<u8> layers = pattern((u32)gpu_texture_desc_data_size(&d));
    d.data = layers.data();
    d.data_size = layers.size();
    GpuTexture arr = gpu_make_texture_mips(&d);
    EXPECT_EQ(gpu_get_texture_sample_class(arr), (u32)GPU_TEXTURE_KIND_2D_ARRAY);
    EXPECT_EQ(gpu_get_texture_array_srv_index(arr), gpu_get_texture_srv_index(arr));

    GpuTexture cube = gpu_make_cubemap_rgba8(px.data(), 4, 0);
    EXPECT_EQ(gpu_get_texture_sample_class(cube), (u32)GPU_TEXTURE_KIND_CUBE);

    // A KTX cubemap of 9 levels: 9 mips, 6 layers.
    std::vector<std::vector<u8>> faces;
    std::vector<KtxCubeLevel> levels;
    // The sides run from 256 down to 256 >> 8 = 1, a full chain of nine levels.
    for (u32 i = 0; i < 9; ++i) {
        u32 s = 256 >> i;
        faces.push_back(pattern(s * s * 4, i));
        KtxCubeLevel l = {};
        // All six faces share one image. The pointer stays valid while faces grows, because a
        // reallocation of the outer vector moves the inner vectors and keeps their buffers.
        for (u32 f = 0; f < 6; ++f) l.faces[f] = faces.back().data();
        l.face_size = s * s * 4;
        l.width = l.height = s;
        levels.push_back(l);
    }
    // The faces alone take 6 * 4 * 87381 = 2097144 bytes, and the file's headers push it past 2
    // MiB, so a 2 MiB buffer would be too small.
    std::vector<u8> file(4 << 20);
    file.resize(ktx_write_cubemap(KTX_GL_RGBA8, KTX_GL_RGBA, KTX_GL_UNSIGNED_BYTE, levels.data(), 9, file.data(),
                                  (u32)file.size()));
    GpuTexture kc = gpu_make_cubemap_ktx(file.data(), (u32)file.size());
    ASSERT_TRUE(gpu_get_texture_info(kc, &info));
    EXPECT_EQ(info.mip_count, 9u);
    EXPECT_EQ(info.layer_count, 6u);
    EXPECT_EQ(gpu_get_texture_sample_class(kc), (u32)GPU_TEXTURE_KIND_CUBE);
    // The same file as a plain KTX texture: only face 0 of each level, into a 2D texture.
    GpuTexture k2 = gpu_make_texture_ktx(file.data(), (u32)file.size());
    ASSERT_TRUE(gpu_get_texture_info(k2, &info));
    EXPECT_EQ(info.mip_count, 9u);
    EXPECT_EQ(info.layer_count, 1u);

    for (GpuTexture t : {plain, arr, cube, kc, k2}) gpu_destroy_texture(t);
    // With a stale handle the queries answer zero or false. A second destroy changes nothing and
    // logs one warning.
    EXPECT_EQ(gpu_get_texture_sample_class(plain), 0u);
    EXPECT_EQ(gpu_get_texture_srv_index(plain), 0u);
    EXPECT_FALSE(gpu_texture_is_ready(plain));
    gpu_destroy_texture(plain);
    EXPECT_EQ(log.count(LOG_WARN, GPU_MSG_DESTROY_TEXTURE_INVALID), 1);
    run_frames(1);
}

TEST_F(GpuTextures, HeapPlacementAndCommittedLargeTextures) {
    u8 px[4] = {1, 2, 3, 4};
    GpuTexture small = gpu_make_texture_rgba8(1, 1, px, 0);
    EXPECT_EQ(rec(small)->heap.heap_group, VULKAN_HEAP_GROUP_SMALL);
    // A texture placed in a shared heap has no memory object of its own; a committed one does.
    // Whoever frees a texture has to tell the two apart.
    EXPECT_EQ(rec(small)->memory, (VkDeviceMemory)VK_NULL_HANDLE);
    EXPECT_GE(dev->texture_heap_count[VULKAN_HEAP_GROUP_SMALL], 1u);
    // 1536 x 1536 x 16 bytes is 36 MiB: above the 32 MiB placement limit.
    GpuTexture big = gpu_make_texture_from_pixels(1536, 1536, nullptr, GPU_DXGI_FORMAT_R32G32B32A32_FLOAT);
    ASSERT_NE(big.generation, 0u);
    EXPECT_EQ(rec(big)->heap.heap_group, VULKAN_HEAP_GROUP_COMMITTED);
    EXPECT_NE(rec(big)->memory, (VkDeviceMemory)VK_NULL_HANDLE);
    // No pixels were given, so there is no copy to wait for and the texture is ready without a
    // frame begin.
    EXPECT_TRUE(gpu_texture_is_ready(big));
    // Destroying a pending texture: the handle is stale at once, the image goes after its copies.
    GpuTexture pending = gpu_make_texture_rgba8(1, 1, px, 0);
    gpu_destroy_texture(pending);
    EXPECT_EQ(rec(pending), nullptr);
    for (GpuTexture t : {small, big}) gpu_destroy_texture(t);
    run_frames(4);
}

TEST_F(GpuTextures, RefusalsOfCreationPaths) {
    LogCapture log;
    GpuTextureDesc d = tex_desc(GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA8, 4, 4, 0, 3);
    // The description needs 64 + 16 + 4 = 84 bytes, so this is one short.
    std::vector<u8> data(83);
    d.data = data.data();
    d.data_size = 83;
    EXPECT_EQ(gpu_make_texture_mips(&d).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_MIPS_SIZE, "(unnamed)", 83, 84)), 1);
    data.resize(84);
    // The resize may move the vector's storage, so the pointer is taken again. With the size now
    // right, the refusal below can come only from the kind.
    d.data = data.data();
    d.data_size = 84;
    d.kind = GPU_TEXTURE_KIND_CUBE;
    d.name = "sky";
    EXPECT_EQ(gpu_make_texture_mips(&d).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_UPLOAD_BEGIN_CUBE, "sky")), 1);

    // Twelve bytes with the magic are enough to choose the KTX path, where the parser logs its own
    // reason and the creation call adds a second line.
    u8 ktx12[12] = {0xAB, 0x4B, 0x54, 0x58};
    GpuTextureData td = {};
    td.data = ktx12;
    td.size = 12;
    EXPECT_EQ(gpu_make_texture(&td).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, "KTX buffer too small: 12 bytes"), 1);
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_KTX_PARSE_FAILED), 1);
    // One byte less and the data no longer counts as KTX, so it goes to the image decoder, which
    // fails with a different message.
    td.size = 11;
    EXPECT_EQ(gpu_make_texture(&td).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_DECODE_FAILED), 1);
    // A PNG header claiming 20000 x 20000 pixels: refused from its header as too large.
    const u8 png_20000[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20,
                            0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
    GpuTextureData big = {};
    big.data = png_20000;
    big.size = sizeof png_20000;
    EXPECT_EQ(gpu_make_texture(&big).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_TEXTURE_OVER_LIMIT,
                                           "picture too large: 20000 x 20000 is 400000000 pixels, more than the 268435456 "
                                           "(16384 x 16384) an image may have")),
              1);
    // The count is still the 1 from the 11-byte case: an oversized picture gets the limit message
    // and not the decode message as well.
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_DECODE_FAILED), 1);

    // The data type is what gets refused here, and the message carries its value.
    td.data_type = 2;
    EXPECT_EQ(gpu_make_cubemap(&td).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_CUBEMAP_DATA_TYPE, 2)), 1);

    // An ordinary KTX file has one face, and the message reports that count.
    std::vector<u8> one_face = bc1_ktx(4, 4, 1);
    EXPECT_EQ(gpu_make_cubemap_ktx(one_face.data(), (u32)one_face.size()).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_CUBEMAP_KTX_FACES, 1)), 1);

    // Formats this device lacks: ETC2 and ASTC.
    std::vector<std::vector<u8>> block(1, std::vector<u8>(16, 0));
    std::vector<u8> etc = ktx_file(KTX_GL_COMPRESSED_RGB8_ETC2, block, 4, 4);
    EXPECT_EQ(gpu_make_texture_ktx(etc.data(), (u32)etc.size()).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_KTX_UNSUPPORTED, fmt_hex(KTX_GL_COMPRESSED_RGB8_ETC2))), 1);
    std::vector<u8> astc = ktx_file(KTX_GL_COMPRESSED_RGBA_ASTC_4x4, block, 4, 4);
    // The array path refuses an unsupported format with its own message, not the one for single
    // textures.
    GpuTextureLayerData al[1] = {{astc.data(), (u32)astc.size(), 0}};
    EXPECT_EQ(gpu_make_texture_array(al, 1).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_ARRAY_KTX_UNSUPPORTED, fmt_hex(KTX_GL_COMPRESSED_RGBA_ASTC_4x4))), 1);

    // A side of 256 allows nine levels, 256 down to 1. Ten are refused and nine succeed.
    EXPECT_EQ(gpu_make_compressed_texture_array(KTX_GL_COMPRESSED_RGBA_S3TC_DXT1, 256, 256, 4, 10).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_COMPRESSED_ARRAY_REFUSED, fmt_hex(KTX_GL_COMPRESSED_RGBA_S3TC_DXT1),
                                           256, 256, 4, 10)),
              1);
    GpuTexture ca = gpu_make_compressed_texture_array(KTX_GL_COMPRESSED_RGBA_S3TC_DXT1, 256, 256, 4, 9);
    ASSERT_NE(ca.generation, 0u);
    // This call takes no texel data, so the texture starts out ready and in the shader-read state.
    EXPECT_TRUE(gpu_texture_is_ready(ca));
    EXPECT_EQ(rec(ca)->states[0], GPU_STATE_SHADER_RESOURCE);
    gpu_destroy_texture(ca);
    run_frames(1);
}

TEST_F(GpuTextures, ArraysOfLayers) {
    LogCapture log;
    std::vector<u8> a = png(4, 4, 1), b = png(4, 4, 2), big = png(8, 4, 3);
    // Layer 0 is empty, so the size has to come from the first layer that has data. The empty
    // layers still count toward the three.
    GpuTextureLayerData only1[3] = {{nullptr, 0, 0}, {a.data(), (u32)a.size(), 0}, {nullptr, 0, 0}};
    GpuTexture t = gpu_make_texture_array(only1, 3);
    ASSERT_NE(t.generation, 0u);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(t, &info));
    EXPECT_EQ(info.layer_count, 3u);
    EXPECT_EQ(gpu_get_texture_sample_class(t), (u32)GPU_TEXTURE_KIND_2D_ARRAY);
    run_frames(1);
    for (u32 layer : {0u, 2u}) {  // the layers without data read zero
        // Filled with a nonzero byte beforehand, so all 64 zeros have to come from the read.
        std::vector<u8> texels(4 * 4 * 4, 0xAB);
        ASSERT_TRUE(gpu_read_texture(t, 0, layer, texels.data(), (u32)texels.size()));
        EXPECT_EQ(std::count(texels.begin(), texels.end(), 0), 64) << "layer " << layer;
    }
    // With no layer to take a size from, the call refuses.
    GpuTextureLayerData none[3] = {};
    EXPECT_EQ(gpu_make_texture_array(none, 3).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_ARRAY_ALL_NULL, 3)), 1);
    // A later layer larger than the first is refused rather than written past its place.
    GpuTextureLayerData grow[2] = {{a.data(), (u32)a.size(), 0}, {big.data(), (u32)big.size(), 0}};
    EXPECT_EQ(gpu_make_texture_array(grow, 2).generation, 0u);
    // The arguments are the layer index, its size of 8 x 4, and the first layer's 4 x 4.
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_ARRAY_LAYER_SIZE, 1, 8, 4, 4, 4)), 1);
    GpuTextureLayerData two[2] = {{a.data(), (u32)a.size(), 0}, {b.data(), (u32)b.size(), 0}};
    GpuTexture ok = gpu_make_texture_array(two, 2);
    EXPECT_NE(ok.generation, 0u);

    // KTX layers: the same format, size and at least the first layer's level count.
    std::vector<u8> k3 = bc1_ktx(16, 16, 3), k3b = bc1_ktx(16, 16, 3), k1 = bc1_ktx(16, 16, 1),
                    k32 = bc1_ktx(32, 32, 3);
    // The general array call recognises KTX layers by their contents, so these go in without
    // naming the format.
    GpuTextureLayerData kl[2] = {{k3.data(), (u32)k3.size(), 0}, {k3b.data(), (u32)k3b.size(), 0}};
    GpuTexture kt = gpu_make_texture_array(kl, 2);
    ASSERT_NE(kt.generation, 0u);
    ASSERT_TRUE(gpu_get_texture_info(kt, &info));
    EXPECT_EQ(info.mip_count, 3u);
    EXPECT_EQ(info.layer_count, 2u);
    // Layer 1 now has one level where layer 0 has three. The message gives format, size and level
    // count of the offending layer first, then those of layer 0.
    kl[1] = {k1.data(), (u32)k1.size(), 0};
    EXPECT_EQ(gpu_make_texture_array_ktx(kl, 2).generation, 0u);
    u32 bc1 = KTX_GL_COMPRESSED_RGBA_S3TC_DXT1;
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_ARRAY_KTX_LAYER_MISMATCH, 1, fmt_hex(bc1), 16, 16, 1, 0, fmt_hex(bc1),
                                           16, 16, 3)),
              1);
    // This time the format and the level count match and the 32 x 32 size alone causes the
    // refusal.
    kl[1] = {k32.data(), (u32)k32.size(), 0};
    EXPECT_EQ(gpu_make_texture_array_ktx(kl, 2).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_ARRAY_KTX_LAYER_MISMATCH, 1, fmt_hex(bc1), 32, 32, 3, 0, fmt_hex(bc1),
                                           16, 16, 3)),
              1);
    for (GpuTexture x : {t, ok, kt}) gpu_destroy_texture(x);
    run_frames(1);
}

TEST_F(GpuTextures, FloatAndSixteenBitPaths) {
    std::vector<f32> values = {65536.0f, 65520.0f, 1e-5f, 1.0f};
    GpuTexture half = gpu_make_texture_rgba_float(1, 1, values.data(), 0);
    // The last argument selects the full 32-bit format; with 0 the same floats are stored as
    // halves. The checks below look at the formats and not at the stored values.
    GpuTexture full = gpu_make_texture_rgba_float(1, 1, values.data(), 1);
    u16 r16[4] = {1, 2, 3, 65535};
    GpuTexture r = gpu_make_texture_r16(2, 2, r16);
    EXPECT_EQ(rec(half)->dxgi_format, GPU_DXGI_FORMAT_R16G16B16A16_FLOAT);
    EXPECT_EQ(rec(full)->dxgi_format, GPU_DXGI_FORMAT_R32G32B32A32_FLOAT);
    EXPECT_EQ(rec(r)->dxgi_format, GPU_DXGI_FORMAT_R16_UNORM);
    GpuTextureData td = {};
    u8 px[4] = {9, 9, 9, 9};
    td.data = px;
    td.data_type = 5;
    td.width = td.height = 1;
    // The sRGB request has no effect on this data type: the texture still gets the linear format.
    td.srgb = 1;
    GpuTexture lin = gpu_make_texture(&td);
    EXPECT_EQ(rec(lin)->dxgi_format, GPU_DXGI_FORMAT_R8G8B8A8_UNORM);
    run_frames(1);
    for (GpuTexture x : {half, full, r, lin}) {
        EXPECT_TRUE(gpu_texture_is_ready(x));
        gpu_destroy_texture(x);
    }
}

TEST_F(GpuTextures, EncodedImagesFlipOnRequest) {
    const u32 w = 4, h = 4;
    // Both use seed 4, so px holds exactly the pixels encoded in the file.
    std::vector<u8> file = png(w, h, 4), px = pattern(w * h * 4, 4);
    GpuTextureData td = {};
    td.data = file.data();
    td.size = (u32)file.size();
    td.flip_y = 1;
    GpuTexture flipped = gpu_make_texture(&td);
    td.flip_y = 0;
    GpuTexture plain = gpu_make_texture(&td);
    run_frames(1);
    std::vector<u32> f = read_texels(flipped, w, h), p = read_texels(plain, w, h);
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            ASSERT_EQ(p[y * w + x], word(&px[(y * w + x) * 4]));
            // Row y of the flipped texture is source row 3 - y, so row 0 shows row 3. Columns keep
            // their order.
            ASSERT_EQ(f[y * w + x], word(&px[((h - 1 - y) * w + x) * 4]));
        }
    }
    gpu_destroy_texture(flipped);
    gpu_destroy_texture(plain);
}

// ---------------------------------------------------------------------------
// Storage textures

TEST_F(GpuTextures, StorageTextureLimits) {
    LogCapture log;
    // The values in order are kind, format, width, height, depth, mip levels and name. Array
    // textures are refused as storage.
    GpuStorageTextureDesc d = GpuStorageTextureDesc{GPU_TEXTURE_KIND_2D_ARRAY, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 0, 0, "s"};
    EXPECT_EQ(gpu_make_storage_texture(&d).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_STORAGE_KIND, 1)), 1);

    d = GpuStorageTextureDesc{GPU_TEXTURE_KIND_3D, GPU_TEXTURE_FORMAT_R8, 1, 1, 2049, 1, "v"};
    EXPECT_EQ(gpu_make_storage_texture(&d).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_STORAGE_DEPTH, 2049, 2048)), 1);
    d.depth = 2048;
    GpuTexture deep = gpu_make_storage_texture(&d);
    ASSERT_NE(deep.generation, 0u);
    EXPECT_EQ(rec(deep)->depth, 2048u);
    // A depth of 0 is taken as 1.
    d.depth = 0;
    GpuTexture thin = gpu_make_storage_texture(&d);
    EXPECT_EQ(rec(thin)->depth, 1u);

    // A side of 65536 would really have 17 levels, so the limit of 16 causes this refusal, not the
    // length of the chain.
    d = GpuStorageTextureDesc{GPU_TEXTURE_KIND_3D, GPU_TEXTURE_FORMAT_RGBA8, 1 << 16, 1, 1, 17, "m"};
    EXPECT_EQ(gpu_make_storage_texture(&d).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_STORAGE_MIPS, 17, 16)), 1);
    // 16 levels need a side of 32768, past this device's limits: refused at creation, not made.
    d.mip_levels = 16;
    EXPECT_EQ(gpu_make_storage_texture(&d).generation, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_STORAGE_CREATE_FAILED), 1);
    // 8192 is 2^13, which makes 14 levels, and each gets a storage view of its own.
    d = GpuStorageTextureDesc{GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_R8, 8192, 1, 0, 14, "m"};
    GpuTexture many = gpu_make_storage_texture(&d);
    ASSERT_NE(many.generation, 0u);
    EXPECT_EQ(rec(many)->storage_view_count, 14u);

    // A cube's height may be left 0 and is taken from the width. The seven levels of 64 need seven
    // views, one per mip for all faces together, while states are kept per mip and face: 7 * 6 =
    // 42, with 41 the last index.
    d = GpuStorageTextureDesc{GPU_TEXTURE_KIND_CUBE, GPU_TEXTURE_FORMAT_RGBA16F, 64, 0, 0, 7, "cube"};
    GpuTexture cube = gpu_make_storage_texture(&d);
    ASSERT_NE(cube.generation, 0u);
    EXPECT_EQ(rec(cube)->storage_view_count, 7u);
    EXPECT_EQ(rec(cube)->mip_count * rec(cube)->layer_count, 42u);
    EXPECT_EQ(rec(cube)->height, 64u);
    EXPECT_EQ(gpu_get_texture_sample_class(cube), (u32)GPU_TEXTURE_KIND_CUBE);
    EXPECT_EQ(rec(cube)->states[41], GPU_STATE_UNORDERED_ACCESS);

    // Zero mip levels are taken as one, which gives one view.
    d = GpuStorageTextureDesc{GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_R32F, 16, 16, 0, 0, "one"};
    GpuTexture one = gpu_make_storage_texture(&d);
    EXPECT_EQ(rec(one)->storage_view_count, 1u);
    EXPECT_TRUE(rec(one)->is_storage);
    for (GpuTexture x : {deep, thin, many, cube, one}) gpu_destroy_texture(x);
    run_frames(1);
}

// ---------------------------------------------------------------------------
// In-frame updates and transitions

TEST_F(GpuTextures, BlockAndRegionUpdateBounds) {
    LogCapture log;
    std::vector<u8> k = bc1_ktx(16, 16, 3);
    GpuTexture bc = gpu_make_texture_ktx(k.data(), (u32)k.size());
    std::vector<u8> px = pattern(16 * 16 * 4);
    GpuTexture rgba = gpu_make_texture_rgba8(16, 16, px.data(), 0);
    run_frames(1);
    std::vector<u8> blocks(64, 0x5A);

    // The fields are layer, mip, x, y, width, height, data and size. An x of 2 is off the 4-texel
    // block grid. Outside a frame the call reports just that, so the no-fit message first appears
    // inside one.
    GpuTextureBlockRegion r = {0, 0, 2, 0, 8, 8, blocks.data(), 32};
    gpu_update_texture_blocks(bc, &r);
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_BLOCKS_OUTSIDE_FRAME), 1);
    gpu_begin_frame();
    gpu_update_texture_blocks(bc, &r);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_BLOCKS_NO_FIT, 0, 0, 2, 0, 8, 8, 32)), 1);
    struct Case {
        GpuTexture t;
        GpuTextureBlockRegion r;
        bool fits;
    } cases[] = {
        {bc, {0, 0, 0, 0, 8, 8, blocks.data(), 32}, true},   // BC1 8x8: exactly 32 bytes
        {bc, {0, 0, 0, 0, 8, 8, blocks.data(), 64}, false},  // a BC3 amount
        {bc, {0, 2, 0, 0, 4, 4, blocks.data(), 8}, true},    // mip 2 is 4 texels wide
        {bc, {0, 2, 4, 0, 4, 4, blocks.data(), 8}, false},
        {bc, {1, 0, 0, 0, 4, 4, blocks.data(), 8}, false},   // no layer 1
        {rgba, {0, 0, 0, 0, 4, 4, blocks.data(), 8}, false}, // not block-compressed
    };
    for (const Case& c : cases) {
        const GpuTextureBlockRegion& g = c.r;
        std::string m = gpu_msg(GPU_MSG_BLOCKS_NO_FIT, g.layer, g.mip, g.x, g.y, g.width, g.height, g.size);
        // The log keeps earlier lines, so each case counts how many its own call adds.
        int before = log.count(LOG_ERROR, m);
        gpu_update_texture_blocks(c.t, &c.r);
        EXPECT_EQ(log.count(LOG_ERROR, m) - before, c.fits ? 0 : 1) << m;
    }
    // An update inside a frame returns the mip to shader read, so it can be sampled without a
    // transition by the caller.
    EXPECT_EQ(rec(bc)->states[2], GPU_STATE_SHADER_RESOURCE);

    gpu_update_texture_region(rgba, 0, 0, 0, 4, px.data());  // nothing, silently
    // 8 + 8 reaches the edge at 16 exactly and is accepted; the next call reaches 17 and is
    // refused.
    gpu_update_texture_region(rgba, 8, 8, 8, 8, px.data());
    gpu_update_texture_region(rgba, 9, 8, 8, 8, px.data());
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_REGION_OUT_OF_BOUNDS, 9, 8, 8, 8, 16, 16)), 1);
    gpu_update_texture_region(bc, 0, 0, 4, 4, px.data());
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_REGION_NOT_RGBA8), 1);
    gpu_end_frame();
    gpu_update_texture_region(rgba, 0, 0, 4, 4, px.data());
    EXPECT_EQ(log.count(LOG_ERROR, GPU_MSG_REGION_OUTSIDE_FRAME), 1);
    gpu_update_texture_region(NONE, 0, 0, 4, 4, px.data());
    EXPECT_EQ(log.count(LOG_WARN, GPU_MSG_REGION_INVALID), 1);
    gpu_destroy_texture(bc);
    gpu_destroy_texture(rgba);
    run_frames(1);
}

TEST_F(GpuTextures, TransitionsOfSingleMipsAndLayers) {
    GpuTextureDesc d = tex_desc(GPU_TEXTURE_KIND_2D_ARRAY, GPU_TEXTURE_FORMAT_RGBA8, 8, 8, 2, 3);
    std::vector<u8> data = pattern((u32)gpu_texture_desc_data_size(&d));
    d.data = data.data();
    d.data_size = data.size();
    GpuTexture t = gpu_make_texture_mips(&d);
    run_frames(1);
    // The pointer may be held through this test because no texture is made or destroyed until the
    // last use of it.
    VulkanTexture* r = rec(t);
    ASSERT_NE(r, nullptr);
    gpu_begin_frame();
    // Mip 1 of both layers to copy-destination.
    gpu_barrier_batch_begin();
    gpu_texture_transition_subresource(t, 1, 1, GPU_RESOURCE_USAGE_COPY_DST);
    // One barrier for each of the two layers. The counts in this test are read while the batch is
    // still open.
    EXPECT_EQ(dev->barrier_batch.count, 2u);
    gpu_barrier_batch_end();
    for (u32 layer = 0; layer < 2; ++layer) {
        for (u32 mip = 0; mip < 3; ++mip) {
            u32 want = mip == 1 ? GPU_STATE_COPY_DEST : GPU_STATE_SHADER_RESOURCE;
            EXPECT_EQ(r->states[mip + 3 * layer], want) << mip << "/" << layer;
        }
    }
    // A run past the mip count is cut at it; one layer alone through the back end's range.
    gpu_barrier_batch_begin();
    gpu_texture_transition_subresource(t, 2, 5, GPU_RESOURCE_USAGE_COPY_SRC);
    // From mip 2 there is one mip left, so a run of 5 shrinks to one mip in two layers: 2
    // barriers, not 10.
    EXPECT_EQ(dev->barrier_batch.count, 2u);
    vulkan_texture_transition_range(r, 0, 1, 1, 1, GPU_STATE_COPY_SOURCE, GPU_RESOURCE_USAGE_COPY_SRC);
    EXPECT_EQ(dev->barrier_batch.count, 3u);
    gpu_barrier_batch_end();
    // The state index is mip + 3 * layer, so mip 0 of layer 1 is entry 3, and entry 0 has to stay
    // untouched.
    EXPECT_EQ(r->states[0], GPU_STATE_SHADER_RESOURCE);
    EXPECT_EQ(r->states[3], GPU_STATE_COPY_SOURCE);
    // Whole texture back to shader read: one barrier per differing subresource; then none.
    gpu_barrier_batch_begin();
    gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ);
    // Mips 1 and 2 differ in both layers, which makes four, and mip 0 of layer 1 is the fifth. Mip
    // 0 of layer 0 is already in shader read and gets no barrier.
    EXPECT_EQ(dev->barrier_batch.count, 5u);
    gpu_barrier_batch_end();
    gpu_barrier_batch_begin();
    gpu_texture_transition(t, GPU_RESOURCE_USAGE_READ);
    gpu_texture_transition(t, GPU_RESOURCE_USAGE_INDIRECT);  // ignored for textures
    EXPECT_EQ(dev->barrier_batch.count, 0u);
    gpu_barrier_batch_end();
    // With every subresource back in the same state, the record's whole-texture state agrees with
    // them.
    EXPECT_EQ(r->whole_state, GPU_STATE_SHADER_RESOURCE);
    gpu_end_frame();
    gpu_destroy_texture(t);
    run_frames(1);
}

}  // namespace
