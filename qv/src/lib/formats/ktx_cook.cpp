/*
 * Compresses RGBA8 mip chains into block formats and saves one KTX file for each requested family.
 * ktx_cook_texture runs the families in turn, and ktx_cook_image feeds it a single picture as a
 * chain of one mip. For each family a format is chosen, every mip is compressed into its own
 * allocation, and the resulting level records go to ktx_save with the family's suffix. Nothing is
 * given back to the allocator here, so memory grows with the whole chain and with the number of
 * families.
 */
#include "qv/src/lib/formats/ktx_cook.h"

#include <string.h>

#include <stb/stb_dxt.h>

#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/formats/texenc.h"
#include "qv/src/lib/memory.h"

// For the BC and ETC families these kinds select a two-channel format, whatever has_alpha and srgb
// say. The ASTC family does not look at kind.
static inline bool cook_two_channel(u32 kind) { return kind == 1 || kind == 2; }

// Rounds each side up to whole blocks, so 5x4 gives 2 x 1. A side of 0 gives no blocks, unlike
// ktx_face_bytes_needed, which counts at least one.
static inline u64 cook_blocks(u32 width, u32 height) { return (((u64)width + 3) / 4) * (((u64)height + 3) / 4); }

static void* cook_alloc(Allocator* allocator, u64 size) { return allocator->alloc(allocator->user, size, 16, 1); }

// The choice must agree with block_bytes in cook_bc: 16 for the two-channel and alpha formats, 8
// for the rest.
u32 ktx_bc_format(u32 kind, b32 has_alpha, b32 srgb) {
    if (cook_two_channel(kind)) {
        return KTX_GL_COMPRESSED_RG_RGTC2;
    }
    if (has_alpha) {
        return srgb ? KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5 : KTX_GL_COMPRESSED_RGBA_S3TC_DXT5;
    }
    return srgb ? KTX_GL_COMPRESSED_SRGB_S3TC_DXT1 : KTX_GL_COMPRESSED_RGB_S3TC_DXT1;
}

// Expects a single family, not a combination of bits, which would give null. The suffix does not
// tell sRGB from linear, so cooking both with one base path writes to the same file name.
const char* ktx_cooked_suffix(u32 family, u32 kind, b32 has_alpha) {
    switch (family) {
        case KTX_COOK_BC:
            return cook_two_channel(kind) ? "_bc5.ktx" : (has_alpha ? "_bc3.ktx" : "_bc1.ktx");
        case KTX_COOK_ETC:
            return cook_two_channel(kind) ? "_eac.ktx" : "_etc2.ktx";
        case KTX_COOK_ASTC:
            return "_astc.ktx";
        default:
            return nullptr;
    }
}

// Texel (i, j) of block (bx, by), the last column and row repeated past the edge.
static inline const u8* cook_texel(const u8* pixels, u32 width, u32 height, u64 x, u64 y) {
    // x and y are positions in the whole picture. With width 5, columns 5, 6 and 7 all read column
    // 4. A width or height of 0 would break the subtraction, but then there are no blocks and the
    // loops never get here.
    const u64 cx = x < width ? x : width - 1;
    const u64 cy = y < height ? y : height - 1;
    return pixels + (cy * width + cx) * 4;
}

void bc5_compress_rgba8(const u8* pixels, u32 width, u32 height, u8* out) {
    const u64 bw = ((u64)width + 3) / 4;
    const u64 bh = ((u64)height + 3) / 4;
    u8 rg[32];
    for (u64 by = 0; by < bh; by++) {
        for (u64 bx = 0; bx < bw; bx++) {
            for (u32 j = 0; j < 4; j++) {
                for (u32 i = 0; i < 4; i++) {
                    const u8* t = cook_texel(pixels, width, height, 4 * bx + i, 4 * by + j);
                    // Two bytes per texel, row by row: i = 1, j = 2 is texel 9 and fills bytes 18
                    // and 19. The blue and alpha bytes are dropped.
                    rg[2 * (4 * j + i)] = t[0];
                    rg[2 * (4 * j + i) + 1] = t[1];
                }
            }
            stb_compress_bc5_block(out + (by * bw + bx) * 16, rg);
        }
    }
}

void bc_compress_rgba8(const u8* pixels, u32 width, u32 height, u8* out, u32 block_bytes, b32 has_alpha) {
    // The encoder writes 16 bytes with alpha and 8 without, and block_bytes is the step between
    // blocks in out. If the two disagreed, blocks would overlap or leave gaps.
    QV_ASSERT_MSG(block_bytes == (has_alpha ? 16u : 8u), KTX_COOK_MSG_BC_COMPRESS_BLOCK_BYTES, block_bytes, has_alpha);
    const u64 bw = ((u64)width + 3) / 4;
    const u64 bh = ((u64)height + 3) / 4;
    u8 texels[64];
    for (u64 by = 0; by < bh; by++) {
        for (u64 bx = 0; bx < bw; bx++) {
            for (u32 j = 0; j < 4; j++) {
                for (u32 i = 0; i < 4; i++) {
                    memcpy(texels + 4 * (4 * j + i), cook_texel(pixels, width, height, 4 * bx + i, 4 * by + j), 4);
                }
            }
            stb_compress_dxt_block(out + (by * bw + bx) * block_bytes, texels, has_alpha ? 1 : 0, STB_DXT_HIGHQUAL);
        }
    }
}

static b32 cook_bc(const KtxSourceMip* mips, u32 mip_count, u32 kind, b32 has_alpha, b32 srgb, const char* base_path,
                   Allocator* allocator) {
    const u32 format = ktx_bc_format(kind, has_alpha, srgb);
    const bool two_channel = cook_two_channel(kind);
    const u32 block_bytes = (two_channel || has_alpha) ? 16 : 8;
    KtxLevel* levels = (KtxLevel*)cook_alloc(allocator, sizeof(KtxLevel) * (u64)mip_count);
    for (u32 m = 0; m < mip_count; m++) {
        const u64 bytes = cook_blocks(mips[m].width, mips[m].height) * block_bytes;
        u8* out = (u8*)cook_alloc(allocator, bytes);
        if (two_channel) {
            bc5_compress_rgba8(mips[m].pixels, mips[m].width, mips[m].height, out);
        } else {
            bc_compress_rgba8(mips[m].pixels, mips[m].width, mips[m].height, out, block_bytes, has_alpha);
        }
        // Only the pointer is kept, so each mip needs its own buffer that lives until ktx_save has
        // built the file.
        levels[m].data = out;
        levels[m].size = (u32)bytes;
        levels[m].width = mips[m].width;
        levels[m].height = mips[m].height;
    }
    return ktx_save(format, levels, mip_count, base_path, ktx_cooked_suffix(KTX_COOK_BC, kind, has_alpha), allocator);
}

static b32 cook_etc(const KtxSourceMip* mips, u32 mip_count, u32 kind, b32 has_alpha, b32 srgb, const char* base_path,
                    Allocator* allocator) {
    u32 format;
    u32 block_bytes;
    if (cook_two_channel(kind)) {
        format = KTX_GL_COMPRESSED_RG11_EAC;
        block_bytes = 16;
    } else if (has_alpha) {
        format = srgb ? KTX_GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC : KTX_GL_COMPRESSED_RGBA8_ETC2_EAC;
        block_bytes = 16;
    } else {
        format = srgb ? KTX_GL_COMPRESSED_SRGB8_ETC2 : KTX_GL_COMPRESSED_RGB8_ETC2;
        block_bytes = 8;
    }
    KtxLevel* levels = (KtxLevel*)cook_alloc(allocator, sizeof(KtxLevel) * (u64)mip_count);
    for (u32 m = 0; m < mip_count; m++) {
        const u32 w = mips[m].width;
        const u32 h = mips[m].height;
        // Rounds both sides up to multiples of 4, so 5x3 becomes 8x4. The encoders get pw, not w,
        // because the rows of words are pw apart.
        const u64 pw = ((u64)w + 3) & ~(u64)3;
        const u64 ph = ((u64)h + 3) & ~(u64)3;
        // The encoders' input: little-endian words, edge pixels repeated into the padding.
        u32* words = (u32*)cook_alloc(allocator, pw * ph * 4);
        for (u64 y = 0; y < ph; y++) {
            for (u64 x = 0; x < pw; x++) {
                const u8* t = cook_texel(mips[m].pixels, w, h, x, y);
                words[y * pw + x] = (u32)t[0] | ((u32)t[1] << 8) | ((u32)t[2] << 16) | ((u32)t[3] << 24);
            }
        }
        const u64 blocks = (pw / 4) * (ph / 4);
        u64* out = (u64*)cook_alloc(allocator, blocks * block_bytes);
        // Has to be tested before block_bytes, since the two-channel format also uses 16 bytes per
        // block and would otherwise go to the RGBA encoder.
        if (format == KTX_GL_COMPRESSED_RG11_EAC) {
            texenc_eac_rg(words, out, (u32)blocks, (u32)pw);
        } else if (block_bytes == 16) {
            texenc_etc2_rgba(words, out, (u32)blocks, (u32)pw);
        } else {
            texenc_etc2_rgb(words, out, (u32)blocks, (u32)pw);
        }
        levels[m].data = (const u8*)out;
        levels[m].size = (u32)(blocks * block_bytes);
        // The header gets the real size, not the padded one; rounding up to blocks gives the same
        // count from either.
        levels[m].width = w;
        levels[m].height = h;
    }
    return ktx_save(format, levels, mip_count, base_path, ktx_cooked_suffix(KTX_COOK_ETC, kind, has_alpha),
                    allocator);
}

b32 ktx_cook_texture(const KtxSourceMip* mips, u32 mip_count, u32 kind, b32 has_alpha, b32 srgb,
                     const char* base_path, u32 families, Allocator* allocator) {
    // ktx_write reads the first level for the header, so an empty chain is turned away before any
    // family starts.
    if (mip_count == 0) {
        return 0;
    }
    if (families == 0) {
        families = KTX_COOK_BC | KTX_COOK_ETC | KTX_COOK_ASTC;
    }
    b32 result = 1;
    if (families & KTX_COOK_BC) {
        result = cook_bc(mips, mip_count, kind, has_alpha, srgb, base_path, allocator) ? 1 : 0;
    }
    // A failed family does not stop the next one. The result is 1 only if none failed, and a 0 can
    // still leave files from the others on disk.
    if (families & KTX_COOK_ETC) {
        if (!cook_etc(mips, mip_count, kind, has_alpha, srgb, base_path, allocator)) {
            result = 0;
        }
    }
    if (families & KTX_COOK_ASTC) {
        const u32 format = srgb ? KTX_GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 : KTX_GL_COMPRESSED_RGBA_ASTC_4x4;
        KtxLevel* levels = (KtxLevel*)cook_alloc(allocator, sizeof(KtxLevel) * (u64)mip_count);
        for (u32 m = 0; m < mip_count; m++) {
            const u64 bytes = cook_blocks(mips[m].width, mips[m].height) * 16;
            u8* out = (u8*)cook_alloc(allocator, bytes);
            // Goes in as the capacity of out and is read back as the level's size, so it must be
            // reset for each mip.
            u32 length = (u32)bytes;
            if (texenc_astc_4x4(mips[m].pixels, mips[m].width, mips[m].height, srgb ? 1 : 0, out, &length) != 0) {
                QV_ERROR("lib", KTX_COOK_MSG_ASTC_COMPRESSION_FAILED_MIP, m, base_path);
                // Gives up without saving the ASTC file, as its chain would lack a level. BC and
                // ETC files saved earlier remain.
                return 0;
            }
            levels[m].data = out;
            levels[m].size = length;
            levels[m].width = mips[m].width;
            levels[m].height = mips[m].height;
        }
        if (!ktx_save(format, levels, mip_count, base_path, ktx_cooked_suffix(KTX_COOK_ASTC, kind, has_alpha),
                      allocator)) {
            result = 0;
        }
    }
    return result;
}

b32 ktx_cook_image(const u8* pixels, u32 width, u32 height, u32 kind, b32 has_alpha, b32 srgb, const char* base_path,
                   u32 families, Allocator* allocator) {
    // Lives on the stack, which is enough because the mips are not used after ktx_cook_texture
    // returns. No smaller mips are made: the files have one level.
    KtxSourceMip mip;
    mip.pixels = pixels;
    mip.width = width;
    mip.height = height;
    return ktx_cook_texture(&mip, 1, kind, has_alpha, srgb, base_path, families, allocator);
}
