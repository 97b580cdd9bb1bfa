// CPU block encoders for the cooker: ETC1, ETC2 RGB/RGBA, EAC R11/RG11/alpha,
// and the ASTC 4x4 entry over the system's ASTC encoder.
//
// Image encoders take a padded RGBA8 image: rows of W 32-bit little-endian
// words (red bits 0-7, green 8-15, blue 16-23, alpha 24-31), W and the row
// count multiples of 4, edge pixels repeated into the padding. Blocks are
// numbered row-major; block i covers columns 4*(i % (W/4)) .. +3 and rows
// 4*(i / (W/4)) .. +3. A block's 16 pixels are gathered in column order,
// pixel k = 4x + y, the order of the ETC and EAC pixel indices.
//
//   texenc_etc2_rgba(words, (u64*)out, blocks, padded_width);
//
// ETC and EAC blocks are 64-bit values (bit 63 most significant) stored
// big-endian. Search results (`EtcBlockResult`) carry that value itself; the
// single-block encoders return "the eight bytes to store", a u64 whose memory
// holds the block in storage order (memcpy it out). Everything here is pure and
// deterministic (ties go to the earlier candidate), allocates nothing and may
// run on any number of threads at once.
#pragma once

#include "qv/src/lib/base.h"

// ---------------------------------------------------------------------------
// Shared records and tables

enum Etc2BlockClass : u32 {
    ETC2_CLASS_UNDECIDED = 0,
    ETC2_CLASS_PLANAR = 1,
    ETC2_CLASS_TH = 2,
};

enum Etc2ThMode : u32 {
    ETC2_TH_MODE_T = 0,
    ETC2_TH_MODE_H = 1,
};

// A block as its 64-bit value (bit 63 first in storage) and the search's error.
struct EtcBlockResult {
    u64 block;
    u64 error;
};

struct Etc2ThResult {
    u64 block;
    u64 error;
    u32 mode;  // Etc2ThMode
};

// Result of the T/H distance walk.
struct Etc2ThDistance {
    u64 error;
    u32 distance_index;
    u32 index_bits;  // pixel k: paint-number high bit in bit 16 + k, low bit in bit k
};

extern const i32 etc_modifier_table[8][2];       // ETC1 intensity rows (a, b)
extern const i32 eac_modifier_table[16][8];      // EAC modifier rows
extern const i32 eac_range_scale[16];            // ~65536 / spread of each EAC row
extern const u32 etc2_split_penalty[15];         // T/H split penalty by split position
extern const i32 etc2_distance_table[8];         // T/H distances
extern const f32 etc2_class_thresholds[3];       // 0.03, 0.09, 0.38 of the luma contrast

// Byte-swaps a block value into "the eight bytes to store" and back.
u64 etc_block_to_storage(u64 block);

// ---------------------------------------------------------------------------
// ETC1 individual and differential modes

// One ETC1 block of 16 gathered pixels: solid fast path, then etc1_search.
u64 etc1_encode_block(const u32 pixels[16]);
// Individual/differential search without the solid test; block value and error.
EtcBlockResult etc1_search(const u32 pixels[16]);
// Encodes `block_count` blocks of the padded image into 8-byte blocks.
void etc1_encode_image(const u32* src, u64* dst, u32 block_count, u32 padded_width);

// ---------------------------------------------------------------------------
// ETC2

// Sorts a block by its luma range (in whole steps) and the first pixels that
// attain the darkest and brightest luma.
Etc2BlockClass etc2_classify_block(u32 luma_range, u32 k_min, u32 k_max);
// Least-squares planar fit; the error is computed only for classes other than
// ETC2_CLASS_PLANAR (0 there).
EtcBlockResult etc2_encode_planar(const u32 pixels[16], Etc2BlockClass block_class);
// T or H block for a high-contrast block; may reorder `lumas`.
Etc2ThResult etc2_encode_th(const u32 pixels[16], u8 lumas[16]);
// Walks distance indices from `start_index` upward while the error improves.
// Colours are 4-bit triples {r, g, b}.
Etc2ThDistance etc2_th_search_distance(Etc2ThMode mode, const u32 pixels[16], const u8 colour1[3],
                                       const u8 colour2[3], u32 start_index);
// One ETC2 RGB block of 16 gathered pixels, in storage order.
u64 etc2_encode_block(const u32 pixels[16]);
// ETC2 RGB8: 8 bytes per block. dst holds block_count u64s.
void texenc_etc2_rgb(const u32* src, u64* dst, u32 block_count, u32 padded_width);
// ETC2 RGBA8: per block the EAC alpha block, then the colour block (16 bytes).
void texenc_etc2_rgba(const u32* src, u64* dst, u32 block_count, u32 padded_width);

// ---------------------------------------------------------------------------
// EAC

// One EAC block of 16 channel values in column order, in storage order; never
// writes a zero multiplier (R11/RG11 decoders read that differently).
u64 eac_encode_channel_block(const u8 values[16]);
// As eac_encode_channel_block, except that a flat block becomes the value with
// a zero multiplier (the alpha format's flat form).
u64 eac_encode_alpha_block(const u8 values[16]);
// EAC RG11: per block the red block, then the green block (16 bytes).
void texenc_eac_rg(const u32* src, u64* dst, u32 block_count, u32 padded_width);
// EAC R11: the red channel, 8 bytes per block.
void eac_encode_r_image(const u32* src, u64* dst, u32 block_count, u32 padded_width);

// ---------------------------------------------------------------------------
// ASTC 4x4

// Encodes width x height tightly packed RGBA8 pixels (top row first) as ASTC
// 4x4 LDR blocks (sRGB profile when `srgb` is non-zero). On entry *length is
// the destination's capacity; on success it becomes the bytes written.
// Returns 0 on success, 1 on any failure (nothing is logged).
i32 texenc_astc_4x4(const u8* pixels, u32 width, u32 height, i32 srgb, u8* dst, u32* length);
