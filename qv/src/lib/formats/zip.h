// ZIP archives held in memory (stored and deflate entries; no zip64,
// encryption or multi-disk archives), raw deflate streams, and one-call zstd
// buffers.
//
//   ZipArchive zip;
//   if (zip_open(bytes, size, &zip, &allocator)) {
//       const ZipEntry* e = &zip.entries[0];
//       u8* out = (u8*)allocator.alloc(allocator.user, e->uncompressed_size, 16, 0);
//       zip_read_entry(&zip, e, out);
//   }
//   zip_extract_all(bytes, size, "dest/dir", "prefix/", &allocator);
//
// The archive bytes are never copied: they must outlive the ZipArchive. Entry
// records and names come from the caller's allocator, which is never asked to
// free (pass an arena or temporary allocator). ZIP failures log one ERROR line
// (tag "lib"); zip_inflate_raw and the zstd wrappers never log. No shared
// state; any thread.
#pragma once

#include "qv/src/lib/base.h"

// Messages of zip.cpp (exact texts; tests compare against them).
#define ZIP_MSG_END_CENTRAL_DIRECTORY_NOT "zip: end of central directory not found"
#define ZIP_MSG_MULTI_DISK_ARCHIVES_NOT "zip: multi-disk archives are not supported"
#define ZIP_MSG_ZIP64_ARCHIVES_NOT_SUPPORTED "zip: zip64 archives are not supported"
#define ZIP_MSG_CENTRAL_DIRECTORY_OUT_BOUNDS "zip: central directory out of bounds"
#define ZIP_MSG_CORRUPT_CENTRAL_DIRECTORY_ENTRY "zip: corrupt central directory entry %"
#define ZIP_MSG_ENTRY_NAME_OUT_BOUNDS "zip: entry name out of bounds"
#define ZIP_MSG_ENCRYPTED_ARCHIVES_NOT_SUPPORTED "zip: encrypted archives are not supported"
#define ZIP_MSG_ZIP64_ENTRY_SIZES_NOT "zip: zip64 entry sizes are not supported"
#define ZIP_MSG_UNSUPPORTED_COMPRESSION_METHOD "zip: unsupported compression method %"
#define ZIP_MSG_NUL_BYTE_NAME_ENTRY "zip: NUL byte in the name of entry %"
#define ZIP_MSG_CORRUPT_LOCAL_HEADER "zip: corrupt local header for %"
#define ZIP_MSG_ENTRY_DATA_OUT_BOUNDS "zip: entry data out of bounds for %"
#define ZIP_MSG_STORED_ENTRY_SIZE_MISMATCH "zip: stored entry size mismatch for %"
#define ZIP_MSG_DEFLATE_FAILED_DECODED_EXPECTED "zip: deflate failed for % (decoded %, expected %)"
#define ZIP_MSG_EXTRACT_ALL_DESTINATION_DIRECTORY "zip_extract_all: destination directory must be given"
#define ZIP_MSG_UNSAFE_ENTRY_NAME_REFUSING "zip: unsafe entry name % — refusing to extract"
#define ZIP_MSG_ENTRY_SIZE_OUT_RANGE "zip: entry size out of range for % (% bytes)"
#define ZIP_MSG_FAILED_WRITE "zip: failed to write %"

struct Allocator;

// Largest entry zip_extract_all will unpack, and largest zstd content
// zstd_decompress_buffer will allocate: declared sizes are outside input.
#define ZIP_MAX_ENTRY_BYTES (1ull << 30)
#define ZSTD_MAX_DECOMPRESSED_BYTES (1ull << 30)

// Compression methods an entry may use (ZipEntry.method).
#define ZIP_METHOD_STORED 0u
#define ZIP_METHOD_DEFLATE 8u

// One central-directory entry.
struct ZipEntry {
    char* name;                 // NUL-terminated copy, backslashes turned into slashes
    u32 method;                 // ZIP_METHOD_*
    u32 compressed_size;
    u32 uncompressed_size;
    u32 local_header_offset;
    u32 unix_mode;              // upper 16 bits of the external attributes
    u32 is_directory;           // 1 when the name is not empty and ends with "/"
};

struct ZipArchive {
    const u8* data;  // the caller's archive bytes
    u32 size;
    u32 entry_count;
    ZipEntry* entries;  // entry_count records in directory order
};

// Lists the archive. Clears out first; null data or size < 22 returns 0
// silently, anything else that fails is logged. 1 on success.
b32 zip_open(const u8* data, u32 size, ZipArchive* out, Allocator* allocator);
// Unpacks one entry into out, which holds entry->uncompressed_size bytes.
// 1 on success with exactly that many bytes written; 0 after logging.
b32 zip_read_entry(const ZipArchive* archive, const ZipEntry* entry, u8* out);
// Extracts every entry (or those under name_prefix, which is dropped from their
// names) into destination, refusing names that would leave it. Stops at the
// first failure (logged); what was written stays. 1 when all were extracted.
b32 zip_extract_all(const u8* data, u32 size, const char* destination, const char* name_prefix,
                    Allocator* allocator);
// Decodes a raw (header-less) deflate stream; 1 only when it yields exactly
// out_size bytes. Silent.
b32 zip_inflate_raw(u8* out, u32 out_size, const u8* in, u32 in_size);
// 1 when an entry name may be extracted: not empty, no leading slash, no colon,
// no ".." segment.
b32 zip_entry_name_is_safe(const char* name);

// Compresses src into one zstd frame in allocator memory; null on failure.
void* zstd_compress_buffer(const void* src, u32 size, i32 level, Allocator* allocator, u32* out_size);
// Decompresses one zstd frame whose content size is declared; null on failure
// (unknown or implausible size, corrupt data, short output).
void* zstd_decompress_buffer(const void* src, u32 size, Allocator* allocator, u32* out_size);
