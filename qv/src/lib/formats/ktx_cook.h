// Texture cooking: an RGBA8 mip chain into block-compressed KTX files, one per
// encoder family (BC, ETC2/EAC, ASTC 4x4), named base path + family suffix.
//
//   KtxSourceMip mips[2] = {{pixels0, 256, 256}, {pixels1, 128, 128}};
//   ktx_cook_texture(mips, 2, kind, has_alpha, srgb, "cache/tex", 0, &arena_allocator);
//
// Callers pass the complete chain, largest first. Every buffer comes from the
// caller's allocator and none is given back: pass an arena or temporary
// allocator and reset it after the cook. No state; several cooks may run at
// once on different threads, each with its own allocator.
#pragma once

#include "qv/src/lib/base.h"

// Messages of ktx_cook.cpp (exact texts; tests compare against them).
#define KTX_COOK_MSG_BC_COMPRESS_BLOCK_BYTES "bc_compress_rgba8: block bytes % do not match alpha %"
#define KTX_COOK_MSG_ASTC_COMPRESSION_FAILED_MIP "astc compression failed at mip % for %"

struct Allocator;

// Encoder families (bit set); 0 asks for all three.
#define KTX_COOK_BC 1u
#define KTX_COOK_ETC 2u
#define KTX_COOK_ASTC 4u

// One source level: width x height pixels of 4 bytes (R, G, B, A), rows tightly packed.
struct KtxSourceMip {
    const u8* pixels;
    u32 width;
    u32 height;
};

// Texture kinds 1 and 2 are two-channel (red and green matter); others are colour.
// 1 when every requested family's file was written; 0 otherwise (an ASTC
// failure stops the cook, a failed write only spoils the result).
b32 ktx_cook_texture(const KtxSourceMip* mips, u32 mip_count, u32 kind, b32 has_alpha, b32 srgb,
                     const char* base_path, u32 families, Allocator* allocator);
// The same for a single-level texture.
b32 ktx_cook_image(const u8* pixels, u32 width, u32 height, u32 kind, b32 has_alpha, b32 srgb, const char* base_path,
                   u32 families, Allocator* allocator);
// BC internal format for a texture: BC5 for two-channel kinds, else BC3 with
// alpha, else BC1 (sRGB variants when srgb).
u32 ktx_bc_format(u32 kind, b32 has_alpha, b32 srgb);
// File suffix of a family value (1, 2 or 4); null for any other value.
const char* ktx_cooked_suffix(u32 family, u32 kind, b32 has_alpha);

// ceil(w/4) x ceil(h/4) BC5 blocks (16 bytes) from the red and green bytes.
void bc5_compress_rgba8(const u8* pixels, u32 width, u32 height, u8* out);
// The same number of BC1 (has_alpha 0, block_bytes 8) or BC3 (has_alpha 1,
// block_bytes 16) blocks; block_bytes is the destination stride.
void bc_compress_rgba8(const u8* pixels, u32 width, u32 height, u8* out, u32 block_bytes, b32 has_alpha);
