// The packed splat scene: the one form in which a Gaussian-splat scene travels from the importer
// through the cache file and the streamer to the GPU. Every splat is a 24-byte record quantised
// against the bounds of its chunk of 256; 16 chunks make a block of 4096 splats, which carries a
// level-of-detail range; optional spherical harmonics take 48 bytes per splat. Little-endian.
//
// Payload, without gaps: block_count SplatLodRange, chunk_count SplatChunkHeader, record_count
// SplatPackedRecord, then (degree above 0) record_count spherical-harmonics records of 48 bytes.
//
//   SplatPackInput in = {positions, log_scales, prepared, sh, order, splat_count, sh_degree > 0};
//   for (u32 c = 0; c < chunk_count; ++c) splat_pack_chunk(&in, c, &chunks[c], records + 256 * c, sh_out);
#pragma once

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"

#define SPLAT_CHUNK_SPLATS 256u
#define SPLAT_BLOCK_SPLATS 4096u
#define SPLAT_CHUNKS_PER_BLOCK 16u
#define SPLAT_MAX_BLOCKS 8192u
#define SPLAT_MAX_SPLATS (SPLAT_MAX_BLOCKS * SPLAT_BLOCK_SPLATS)  // 33,554,432
#define SPLAT_SH_BYTES 48u
#define SPLAT_SH_COEFFS 45u

QV_REFLECT() enum SplatSourceFormat : u32 {
    SPLAT_SRC_PLY = 0,
    SPLAT_SRC_SPZ = 1,
    SPLAT_SRC_SPLAT = 2,
};

QV_REFLECT() enum SplatQuality : u32 {
    SPLAT_QUALITY_HIGH = 0,
    SPLAT_QUALITY_LOSSLESS = 1,
};

QV_REFLECT() enum SplatLodMode : u32 {
    SPLAT_LOD_NONE = 0,
    SPLAT_LOD_FULL = 1,
};

struct SplatPackedRecord {
    u32 packed_pos_xy;       // x bits 0-15, y bits 16-31
    u32 packed_pos_z_alpha;  // z bits 0-15, opacity bits 16-31
    u32 packed_rotation;     // smallest three: winner in bits 0-1, three 10-bit fields above
    u32 packed_scale;        // log-scale x bits 0-10, y bits 11-20, z bits 21-31
    u32 packed_dc_rg;        // red and green half floats
    u32 packed_dc_b;         // blue half float, upper half zero
};
static_assert(sizeof(SplatPackedRecord) == 24, "SplatPackedRecord is 24 bytes");

struct SplatChunkHeader {
    vec3 pos_min;
    vec3 pos_max;
    vec3 log_scale_min;
    vec3 log_scale_max;
};
static_assert(sizeof(SplatChunkHeader) == 48, "SplatChunkHeader is 48 bytes");

struct SplatLodRange {
    u32 record_base;  // first record
    u32 chunk_base;   // record_base / 256
    u32 count;        // splats in the range
};
static_assert(sizeof(SplatLodRange) == 12, "SplatLodRange is 12 bytes");

// The cooked asset record of a packed scene; its payload is a ".splatbin" dependency file.
QV_REFLECT() struct SplatSceneBlobAsset {
    BlobAssetHeader header;
    BlobAssetRef payload;
    StringBlob source;
    SplatSourceFormat format;
    SplatQuality quality;
    u32 splat_count;
    u32 chunk_count;
    u32 sh_degree;
    b32 antialiased;
    vec3 bounds_min;
    vec3 bounds_max;
    f32 filter_3d_sigma;
    u32 leaf_splat_count;
    u32 block_count;
    u32 lod_levels;
    vec3 up_axis;
    SplatLodMode lod_mode;
};
static_assert(sizeof(SplatSceneBlobAsset) == 168 && offsetof(SplatSceneBlobAsset, payload) == 56 &&
                  offsetof(SplatSceneBlobAsset, source) == 80 && offsetof(SplatSceneBlobAsset, format) == 88 &&
                  offsetof(SplatSceneBlobAsset, bounds_min) == 112 && offsetof(SplatSceneBlobAsset, filter_3d_sigma) == 136 &&
                  offsetof(SplatSceneBlobAsset, up_axis) == 152 && offsetof(SplatSceneBlobAsset, lod_mode) == 164,
              "SplatSceneBlobAsset layout");

// Counts and payload size of a scene of splat_count splats. ok 0 when the payload would reach 2^32
// bytes (payload_size then holds the low word; payload_size_wide the whole value).
struct SplatSceneSizes {
    u32 record_count;
    u32 chunk_count;
    u32 block_count;
    u32 payload_size;
    u64 payload_size_wide;
    b32 ok;
};
SplatSceneSizes splat_scene_sizes(u32 splat_count, b32 has_sh);

// Half float by truncation (no rounding): tiny values become signed zero, magnitudes of 65536 or
// more, infinities and NaNs signed infinity.
u16 splat_half_trunc(f32 v);
// The inverse (exact for every half).
f32 splat_half_to_float(u16 h);
// Quaternion (x, y, z, w), expected unit, in the smallest-three encoding, and back.
u32 splat_pack_rotation(const f32 q[4]);
void splat_unpack_rotation(u32 packed, f32 q_out[4]);
// Spherical-harmonics sign of coefficient i (the frame conversion), and the byte of a signed value.
f32 splat_sh_sign(u32 i);
u8 splat_sh_quantize(f32 v);
// integer part of clamp(t, 0, 1) × steps + 0.5.
u32 splat_quantize_unit(f32 t, u32 steps);
// A prepared record: opacity, rotation and colour filled; position and scale left 0.
SplatPackedRecord splat_prepare_record(f32 opacity, const f32 rotation_xyzw[4], const f32 colour[3]);
// 48 spherical-harmonics bytes from `count` source coefficients f_rest_0.. (signs applied here).
void splat_pack_sh(const f32* f_rest, u32 count, u8 out[SPLAT_SH_BYTES]);

// What the chunk packer reads: per splat, positions and log-scales (3 × f32 each), prepared
// records and (when has_sh) 48 spherical-harmonics bytes, all indexed through order.
struct SplatPackInput {
    const f32* positions;
    const f32* log_scales;
    const SplatPackedRecord* prepared;
    const u8* sh;
    const u32* order;  // null: identity
    u32 splat_count;
    b32 has_sh;
};
// Packs chunk c (entries 256 c to 256 c + 255; entries past the last splat repeat it with opacity
// 0) into its header, its 256 records and, with spherical harmonics, 256 × 48 bytes at sh_out.
void splat_pack_chunk(const SplatPackInput* in, u32 c, SplatChunkHeader* header, SplatPackedRecord* records,
                      u8* sh_out);
// One range per block: record_base 4096 i, chunk_base 16 i, count min(splat_count − 4096 i, 4096).
void splat_write_block_ranges(u32 splat_count, SplatLodRange* out);
// Decodes a record against its chunk: position, log-scale, opacity, rotation (x, y, z, w), colour.
struct SplatDecoded {
    vec3 position;
    vec3 log_scale;
    f32 opacity;
    f32 rotation[4];
    vec3 colour;
};
SplatDecoded splat_decode_record(const SplatPackedRecord* r, const SplatChunkHeader* chunk);
