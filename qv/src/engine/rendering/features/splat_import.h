// Splat import: a binary little-endian PLY file with the property set of Gaussian splatting, or a
// gzip-wrapped SPZ file of version 2 or 3, turned into a packed splat scene (splat_scene.h). The
// import is a job that every lane steps once per frame, so decoding, ordering, sorting, packing
// and the orientation search spread over the lanes and over frames while the file still arrives.
// A finished scene is kept as a cache file; a later import of the unchanged source reads it back.
//
//   SplatImport* job = splat_import_begin("scan.ply", SPLAT_SRC_PLY, &allocator);  // main thread
//   ...every lane, every frame:
//   u32 r = splat_import_step(job);      // 0 running, 1 done, 2 failed
//
// Every buffer of the job comes from the allocator given at its start; nothing is freed by the job.
#pragma once

#include "qv/src/engine/rendering/features/splat_orient.h"
#include "qv/src/engine/rendering/features/splat_scene.h"
#include "qv/src/lib/thread_context.h"

struct Allocator;
struct OsHandle;

// Messages (exact texts; tests compare against them).
#define SPLAT_MSG_NOT_PLY "splat cook: not a ply file"
#define SPLAT_MSG_PLY_FORMAT "splat cook: only binary_little_endian ply is supported"
#define SPLAT_MSG_PLY_VERTEX_COUNT "splat cook: bad ply vertex count"
#define SPLAT_MSG_PLY_PROPERTY_TYPE "splat cook: unsupported ply property type (float only)"
#define SPLAT_MSG_PLY_NO_END "splat cook: ply header missing end_header"
#define SPLAT_MSG_PLY_ROWS_BEFORE_VERTICES "splat cook: ply element % has rows before the vertices"
#define SPLAT_MSG_PLY_MISSING "splat import: ply is missing required 3dgs properties"
#define SPLAT_MSG_PLY_ZERO "splat import: ply declares zero vertices"
#define SPLAT_MSG_PLY_TRUNCATED "splat import: ply truncated. need % bytes, have %"
#define SPLAT_MSG_PLY_DEGREE "splat import: ply declares % f_rest properties -> sh degree %"
#define SPLAT_MSG_SPZ_NOT_GZIP "splat cook: spz is not a gzip stream"
#define SPLAT_MSG_SPZ_ZSTD "splat cook: spz version % uses zstd streams and is not supported (gzip-wrapped v2/v3 only)"
#define SPLAT_MSG_SPZ_GZIP_HEADER "splat cook: spz gzip header overruns file"
#define SPLAT_MSG_SPZ_ZERO "splat cook: spz declares zero uncompressed bytes"
#define SPLAT_MSG_SPZ_TOO_LARGE "splat cook: spz declares % uncompressed bytes, more than % points need"
#define SPLAT_MSG_SPZ_INFLATE "splat cook: spz inflate failed"
#define SPLAT_MSG_SPZ_CRC "splat cook: spz crc mismatch"
#define SPLAT_MSG_SPZ_HEADER "splat cook: spz truncated header"
#define SPLAT_MSG_SPZ_MAGIC "splat cook: bad spz magic"
#define SPLAT_MSG_SPZ_VERSION "splat cook: unsupported spz version %"
#define SPLAT_MSG_SPZ_DEGREE "splat cook: spz sh degree % not supported yet"
#define SPLAT_MSG_SPZ_PAYLOAD "splat cook: spz truncated payload. need %, have %"
#define SPLAT_MSG_MISSING "splat import: % does not exist"
#define SPLAT_MSG_READ "splat import: failed to read %"
#define SPLAT_MSG_PAYLOAD_LIMIT "splat import: payload is % for % splats — over the 4 GB format limit"
#define SPLAT_MSG_BLOCK_CAP "splat import: % blocks exceeds the runtime cap of %"
#define SPLAT_MSG_ASYNC_FAILED "splat import: read failed on %"
#define SPLAT_MSG_ASYNC_SHORT "splat import: short read on %"
#define SPLAT_MSG_CACHE_HIT "splat import: cache hit, % splats, %"
#define SPLAT_MSG_CACHE_WRITE "splat import: could not write % (next open will decode again)"

#define SPLAT_IMPORT_HEADER_READ (1u << 20)        // first bytes of a large PLY read before decoding
#define SPLAT_IMPORT_DECODE_ROWS (1u << 20)        // rows decoded per step, all lanes together
#define SPLAT_IMPORT_PACK_CHUNKS 8192u             // chunks packed per step
#define SPLAT_IMPORT_READ_BYTES (64ull << 20)      // largest asynchronous read
#define SPLAT_IMPORT_READS 8u                      // asynchronous reads in flight
#define SPLAT_CACHE_HEADER_BYTES 160u
// The largest SPZ stream accepted: the 16-byte header and 33,554,432 points of version 3.
#define SPLAT_SPZ_MAX_UNCOMPRESSED (16ull + (u64)SPLAT_MAX_SPLATS * 20ull)

enum SplatImportState : u32 {
    SPLAT_IMPORT_OPENING = 0,
    SPLAT_IMPORT_LOADING_CACHE = 1,
    SPLAT_IMPORT_READING = 2,
    SPLAT_IMPORT_DECODING = 3,
    SPLAT_IMPORT_ORDERING = 4,
    SPLAT_IMPORT_SORT_COUNT = 5,
    SPLAT_IMPORT_SORT_SCATTER = 6,
    SPLAT_IMPORT_PACKING = 7,
    SPLAT_IMPORT_ORIENT_SAMPLE = 8,
    SPLAT_IMPORT_ORIENT_SEARCH = 9,
    SPLAT_IMPORT_ORIENT_FINISH = 10,
    SPLAT_IMPORT_DONE = 11,
    SPLAT_IMPORT_FAILED = 12,
};

// Where the properties of a PLY vertex row are; -1 when absent.
struct SplatPlyLayout {
    i32 required[14];  // x y z f_dc_0..2 opacity scale_0..2 rot_0..3
    i32 f_rest[SPLAT_SH_COEFFS];
    u32 f_rest_count;
    u32 property_count;  // of the vertex element
    u32 data_offset;     // bytes before the first row
    u32 row_size;        // 4 × property_count
    u32 vertex_count;
};

// The arrays of a decompressed SPZ stream.
struct SplatSpzLayout {
    const u8* positions;
    const u8* alphas;
    const u8* colours;
    const u8* scales;
    const u8* rotations;
    u32 rotation_size;  // 3 or 4
    u32 point_count;
    u32 version;
    f32 position_scale;  // 1 / 2^fractional_bits
    b32 antialiased;     // flags bit 0
};

// Parses the header at the start of bytes (refusals logged at ERROR, tag "rendering"). Only the
// vertex element's properties make up the row; an element with rows declared before the vertex
// element is refused.
b32 splat_ply_parse_header(const u8* bytes, u64 size, SplatPlyLayout* out);
// The checks of a parsed header against the file: required properties, vertices, size. Logs the
// degree line; the spherical-harmonics degree through degree_out.
b32 splat_ply_check(const SplatPlyLayout* layout, u64 file_size, u32* degree_out);
// Unwraps the gzip container of an SPZ file into allocator memory (checked against its CRC-32).
b32 splat_spz_inflate(const u8* file, u64 size, Allocator* allocator, u8** data_out, u32* size_out);
// Parses the SPZ header and finds its arrays.
b32 splat_spz_parse(const u8* data, u32 size, SplatSpzLayout* out);

struct SplatImportRead {
    OsHandle* handle;
    u64 offset;
    u32 length;
};

struct SplatImport {
    const char* path;  // borrowed; the cache path when the cache is used
    u64 file_size;
    u32 format;
    u32 state;
    u32 next_state;
    u32 cursor;
    u32 next_cursor;
    u32 rows_available;
    u32 next_rows_available;
    u32 radix_pass;
    u32 key_buffer;  // 0 or 1: which key and index buffers hold the current keys
    b32 ok;
    b32 from_cache;
    // PLY
    SplatPlyLayout ply;
    // SPZ
    SplatSpzLayout spz;
    // spherical harmonics
    u32 sh_degree;
    u32 sh_coeff_count;
    f32 sh_sign[SPLAT_SH_BYTES];
    // counts
    u32 splat_count;
    u32 record_count;
    u32 chunk_count;
    u32 block_count;
    u32 payload_size;
    // intermediate arrays
    f32* positions;
    f32* log_scales;
    SplatPackedRecord* prepared;
    u8* sh;
    vec3 lane_min[QV_MAX_LANES];
    vec3 lane_max[QV_MAX_LANES];
    b32 lane_has_bounds[QV_MAX_LANES];
    u32 histogram[QV_MAX_LANES][256];
    u32* keys[2];
    u32* indices[2];
    u32* order;
    // output: 160 bytes of cache header, then the payload
    u8* output;
    SplatLodRange* ranges;
    SplatChunkHeader* chunks;
    SplatPackedRecord* records;
    u8* sh_records;
    vec3 bounds_min;
    vec3 bounds_max;
    b32 antialiased;
    SplatSceneFrame frame;
    SplatOrientWork orient;
    // source bytes: the whole file (PLY as it arrives) or the decompressed SPZ stream
    u8* source;
    // the asynchronous reader
    const char* read_path;
    u8* read_target;
    u64 read_size;
    SplatImportRead reads[SPLAT_IMPORT_READS];
    u64 read_next;
    u64 read_received;
    u8* read_done;  // one flag per 64 MiB piece
    u64 read_available;
    Allocator* allocator;
};

// The sizes of a scene of splat_count splats; refuses (logged) a payload of 2^32 bytes or more and
// more than 8192 blocks.
b32 splat_import_size_check(u32 splat_count, b32 has_sh, SplatSceneSizes* out);
// Points the job's section pointers into its output buffer (after the 160 header bytes).
void splat_import_set_sections(SplatImport* job);
// Points the asynchronous reader at size bytes of path, read into target from offset 0.
void splat_import_reader_start(SplatImport* job, const char* path, u8* target, u64 size);

// Main thread only (elsewhere null, silently). Null after "splat import: % does not exist".
SplatImport* splat_import_begin(const char* path, u32 format, Allocator* allocator);
// Every lane, once per frame, the same job: 0 running, 1 done, 2 failed or no job.
u32 splat_import_step(SplatImport* job);
f32 splat_import_progress(const SplatImport* job);
const char* splat_import_state_name(const SplatImport* job);
// Main thread only: releases the outstanding reads and fails the job. Null is ignored.
void splat_import_cancel(SplatImport* job);

// The cache file: "<per-user splatcache dir>/<stem>_<hash of the path>.splatcache".
const char* splat_cache_path(const char* source_path, Allocator* allocator);
// The header (160 bytes) of the cache file of a finished job.
void splat_cache_fill_header(const SplatImport* job, u64 source_size, u64 source_mtime, u8 out[SPLAT_CACHE_HEADER_BYTES]);
// 1 when the 160 header bytes describe a payload that the file of cache_size bytes holds for a
// source of that size and time; the counts must agree with each other and with the caps.
b32 splat_cache_header_valid(const u8 header[SPLAT_CACHE_HEADER_BYTES], u64 cache_size, u64 source_size,
                             u64 source_mtime);
b32 splat_cache_try_load(SplatImport* job);
void splat_cache_write(SplatImport* job);
