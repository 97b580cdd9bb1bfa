// KTX 1 texture files: the reader, the writers, saving, and the names of the
// GL internal formats the engine knows.
//
//   KtxInfo info;
//   if (ktx_parse(bytes, size, &info, &allocator)) { ... info.levels[i].data ... }
//   u32 n = ktx_write(KTX_GL_COMPRESSED_RGB8_ETC2, levels, count, buffer, capacity);
//
// The reader never copies pixels: levels point into the caller's bytes, which
// must outlive them; only the level array comes from the allocator. Writers
// produce little-endian files into one caller buffer. Everything is reentrant
// and stateless; ktx_save also writes the file (whole-file write) and uses the
// calling thread's scratch memory for the path. Failures log one ERROR line
// (tag "lib") and return 0.
#pragma once

#include "qv/src/lib/base.h"

// Messages of ktx.cpp (exact texts; tests compare against them).
#define KTX_MSG_BUFFER_TOO_BYTES "KTX buffer too small: % bytes"
#define KTX_MSG_INVALID_KTX_IDENTIFIER_BYTE "Invalid KTX identifier at byte %"
#define KTX_MSG_INVALID_ENDIANNESS_MARKER "Invalid KTX endianness marker: %"
#define KTX_MSG_KEY_VALUE_DATA "KTX key-value data extends beyond buffer"
#define KTX_MSG_MIPMAP_SIZE_EXTENDS "KTX mipmap % size extends beyond buffer"
#define KTX_MSG_MIPMAP_DATA_EXTENDS "KTX mipmap % data extends beyond buffer"
#define KTX_MSG_MIPMAP_IMAGE_SIZE "KTX mipmap % image size % too small for %x% % (needs %)"
#define KTX_MSG_WRITE_NEEDS_LEAST_ONE "ktx_write: needs at least one level (count %)"
#define KTX_MSG_WRITE_BUFFER_TOO_SMALL "ktx write: buffer too small (need %, have %)"
#define KTX_MSG_WRITE_TYPED_NEEDS_LEAST "ktx_write_typed: needs at least one level (count %)"
#define KTX_MSG_WRITE_CUBEMAP_NEEDS_LEAST "ktx_write_cubemap: needs at least one level (count %)"
#define KTX_MSG_CUBEMAP_WRITE_BUFFER_TOO "ktx cubemap write: buffer too small (need %, have %)"

struct Allocator;

// GL internal formats the engine reads and writes.
#define KTX_GL_RGBA8 0x8058u
#define KTX_GL_SRGB8_ALPHA8 0x8C43u
#define KTX_GL_RGBA16F 0x881Au
#define KTX_GL_RG16F 0x822Fu
#define KTX_GL_COMPRESSED_RGB_S3TC_DXT1 0x83F0u
#define KTX_GL_COMPRESSED_RGBA_S3TC_DXT1 0x83F1u
#define KTX_GL_COMPRESSED_RGBA_S3TC_DXT3 0x83F2u
#define KTX_GL_COMPRESSED_RGBA_S3TC_DXT5 0x83F3u
#define KTX_GL_COMPRESSED_SRGB_S3TC_DXT1 0x8C4Cu
#define KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1 0x8C4Du
#define KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3 0x8C4Eu
#define KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5 0x8C4Fu
#define KTX_GL_COMPRESSED_RG_RGTC2 0x8DBDu
#define KTX_GL_COMPRESSED_SIGNED_RG_RGTC2 0x8DBEu
#define KTX_GL_COMPRESSED_RGBA_BPTC_UNORM 0x8E8Cu
#define KTX_GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM 0x8E8Du
#define KTX_GL_COMPRESSED_RG11_EAC 0x9272u
#define KTX_GL_COMPRESSED_RGB8_ETC2 0x9274u
#define KTX_GL_COMPRESSED_SRGB8_ETC2 0x9275u
#define KTX_GL_COMPRESSED_RGBA8_ETC2_EAC 0x9278u
#define KTX_GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC 0x9279u
#define KTX_GL_COMPRESSED_RGBA_ASTC_4x4 0x93B0u
#define KTX_GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4 0x93D0u
// Other GL constants of the header.
#define KTX_GL_UNSIGNED_BYTE 0x1401u
#define KTX_GL_HALF_FLOAT 0x140Bu
#define KTX_GL_RGBA 0x1908u

// One mip level: the writers' input and the reader's output.
struct KtxLevel {
    const u8* data;  // first byte of the level (reader: inside the caller's buffer)
    u32 size;        // writer: payload bytes (the imageSize); reader: faces x imageSize rounded up to 4
    u32 width;
    u32 height;
    u32 faces;       // reader: numberOfFaces (0 read as 1); writers ignore it, callers set 0
    u32 image_size;  // reader: imageSize as stored; writers ignore it, callers set 0
};

// One cubemap mip level for ktx_write_cubemap: the six faces in stored order.
struct KtxCubeLevel {
    const u8* faces[6];
    u32 face_size;  // bytes of one face
    u32 width;
    u32 height;
};

// The parsed header and level table.
struct KtxInfo {
    u32 gl_type;
    u32 gl_type_size;
    u32 gl_format;
    u32 gl_internal_format;
    u32 gl_base_internal_format;
    u32 pixel_width;
    u32 pixel_height;
    u32 pixel_depth;
    u32 number_of_array_elements;
    u32 number_of_faces;          // as stored: 0 stays 0
    u32 number_of_mipmap_levels;  // as stored, except that 0 becomes 1
    u32 bytes_of_key_value_data;
    KtxLevel* levels;             // number_of_mipmap_levels records from the caller's allocator
    u32 level_count;
};

// Parses a KTX 1 file held in memory. 1 on success (out filled), 0 after logging.
b32 ktx_parse(const u8* data, u32 size, KtxInfo* out, Allocator* allocator);

// One-face compressed-texture file (glType, glFormat, glBaseInternalFormat 0).
// Returns the file's byte count, or 0 (logged) when the capacity is too small.
// count >= 1: the first level gives the header's width and height.
u32 ktx_write(u32 internal_format, const KtxLevel* levels, u32 count, u8* out, u32 capacity);
// One-face file with the given gl format and type; 0 without a message when too small.
u32 ktx_write_typed(u32 internal_format, u32 gl_format, u32 gl_type, const KtxLevel* levels, u32 count, u8* out,
                    u32 capacity);
// Six-face file; 0 (logged) when too small.
u32 ktx_write_cubemap(u32 internal_format, u32 gl_format, u32 gl_type, const KtxCubeLevel* levels, u32 count,
                      u8* out, u32 capacity);
// Builds the file with ktx_write in allocator memory (not given back: pass a
// temporary or arena allocator) and writes it to base_path + suffix.
// 1 when the file was written.
b32 ktx_save(u32 internal_format, const KtxLevel* levels, u32 count, const char* base_path, const char* suffix,
             Allocator* allocator);

// Bytes of an RGBA8 file with that mip chain; 0 when it would pass 0xFFFFFFFF.
u32 ktx_rgba8_file_size(u32 width, u32 height, u32 level_count);
// Writes the 64-byte header and every level's imageSize word into out (which
// holds ktx_rgba8_file_size bytes) and stores in offsets[i] where level i's
// pixels go; the caller fills them.
void ktx_write_rgba8_header(u8* out, u32 width, u32 height, u32 level_count, b32 srgb, u32* offsets);

// Display name of a GL internal format ("Unknown" for others).
const char* ktx_format_name(u32 internal_format);
// Format class 0..10 (0 unknown).
u32 ktx_format_class(u32 internal_format);
// Name of a format class ("Unknown" outside 1..10).
const char* ktx_format_class_name(u32 format_class);
// 1 for the sRGB internal formats.
b32 ktx_format_is_srgb(u32 internal_format);
