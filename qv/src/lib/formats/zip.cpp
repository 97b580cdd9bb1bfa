#include "qv/src/lib/formats/zip.h"

#include <limits.h>
#include <string.h>

#define ZSTD_STATIC_LINKING_ONLY  // contexts on the caller's allocator
#include <stb/stb_image.h>
#include <zstd.h>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_vmem.h"

#define ZIP_EOCD_SIGNATURE 0x06054b50u
#define ZIP_CENTRAL_SIGNATURE 0x02014b50u
#define ZIP_LOCAL_SIGNATURE 0x04034b50u
#define ZIP_EOCD_SIZE 22u
#define ZIP_CENTRAL_SIZE 46u
#define ZIP_LOCAL_SIZE 30u
// 22 bytes of end record plus the longest comment.
#define ZIP_EOCD_SEARCH 65557u
// A deflate stream turns each pair of 1-bit codes into at most 258 bytes.
#define ZIP_DEFLATE_MAX_RATIO 1032u
// A zstd block of 4 bytes (header and one repeated byte) stands for at most 128 KiB.
#define ZSTD_MAX_RATIO 32768u

static inline u32 zip_u16(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8); }
static inline u32 zip_u32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

b32 zip_open(const u8* data, u32 size, ZipArchive* out, Allocator* allocator) {
    memset(out, 0, sizeof(*out));
    if (!data || size < ZIP_EOCD_SIZE) {
        return 0;
    }

    const u64 lowest = size > ZIP_EOCD_SEARCH ? (u64)size - ZIP_EOCD_SEARCH : 0;
    u64 eocd = (u64)size - ZIP_EOCD_SIZE;
    for (;;) {
        if (zip_u32(data + eocd) == ZIP_EOCD_SIGNATURE) {
            break;
        }
        if (eocd == lowest) {
            QV_ERROR("lib", ZIP_MSG_END_CENTRAL_DIRECTORY_NOT);
            return 0;
        }
        eocd--;
    }
    const u8* end = data + eocd;
    if (zip_u16(end + 4) != 0 || zip_u16(end + 6) != 0) {
        QV_ERROR("lib", ZIP_MSG_MULTI_DISK_ARCHIVES_NOT);
        return 0;
    }
    const u32 total = zip_u16(end + 10);
    const u32 cd_size = zip_u32(end + 12);
    const u32 cd_offset = zip_u32(end + 16);
    if (total == 0xFFFFu || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
        QV_ERROR("lib", ZIP_MSG_ZIP64_ARCHIVES_NOT_SUPPORTED);
        return 0;
    }
    const u64 cd_end = (u64)cd_offset + cd_size;
    if (cd_end > size) {
        QV_ERROR("lib", ZIP_MSG_CENTRAL_DIRECTORY_OUT_BOUNDS);
        return 0;
    }

    ZipEntry* entries =
        (ZipEntry*)allocator->alloc(allocator->user, sizeof(ZipEntry) * (u64)(total ? total : 1), 16, 1);
    u64 at = cd_offset;
    for (u32 i = 0; i < total; i++) {
        if (at + ZIP_CENTRAL_SIZE > cd_end || zip_u32(data + at) != ZIP_CENTRAL_SIGNATURE) {
            QV_ERROR("lib", ZIP_MSG_CORRUPT_CENTRAL_DIRECTORY_ENTRY, i);
            return 0;
        }
        const u8* h = data + at;
        const u32 flags = zip_u16(h + 8);
        const u32 method = zip_u16(h + 10);
        const u32 compressed = zip_u32(h + 20);
        const u32 uncompressed = zip_u32(h + 24);
        const u32 name_len = zip_u16(h + 28);
        const u32 extra_len = zip_u16(h + 30);
        const u32 comment_len = zip_u16(h + 32);
        const u32 external = zip_u32(h + 38);
        const u32 local_offset = zip_u32(h + 42);
        if (at + ZIP_CENTRAL_SIZE + name_len > cd_end) {
            QV_ERROR("lib", ZIP_MSG_ENTRY_NAME_OUT_BOUNDS);
            return 0;
        }
        if (flags & 1) {
            QV_ERROR("lib", ZIP_MSG_ENCRYPTED_ARCHIVES_NOT_SUPPORTED);
            return 0;
        }
        if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu || local_offset == 0xFFFFFFFFu) {
            QV_ERROR("lib", ZIP_MSG_ZIP64_ENTRY_SIZES_NOT);
            return 0;
        }
        if (method != ZIP_METHOD_STORED && method != ZIP_METHOD_DEFLATE) {
            QV_ERROR("lib", ZIP_MSG_UNSUPPORTED_COMPRESSION_METHOD, method);
            return 0;
        }
        // Names are handed on as C strings: one cut short at a NUL would name another
        // entry than the archive holds (and "d\0r/" would list as a directory "d").
        if (memchr(h + ZIP_CENTRAL_SIZE, 0, name_len)) {
            QV_ERROR("lib", ZIP_MSG_NUL_BYTE_NAME_ENTRY, i);
            return 0;
        }
        char* name = (char*)allocator->alloc(allocator->user, (u64)name_len + 1, 16, 1);
        for (u32 c = 0; c < name_len; c++) {
            const char ch = (char)h[ZIP_CENTRAL_SIZE + c];
            name[c] = ch == '\\' ? '/' : ch;
        }
        name[name_len] = 0;
        ZipEntry* e = &entries[i];
        e->name = name;
        e->method = method;
        e->compressed_size = compressed;
        e->uncompressed_size = uncompressed;
        e->local_header_offset = local_offset;
        e->unix_mode = external >> 16;
        e->is_directory = (name_len > 0 && name[name_len - 1] == '/') ? 1 : 0;
        at += (u64)ZIP_CENTRAL_SIZE + name_len + extra_len + comment_len;
    }

    out->data = data;
    out->size = size;
    out->entry_count = total;
    out->entries = entries;
    return 1;
}

// The raw inflate of stb_image refuses a stream whose last codes sit in the
// final 16 bits of its input, so it is handed 2 bytes of slack past the end:
// the bytes that follow the stream when `readable` says there are some, else a
// zero-padded copy. Decoding stops at the final block, so the slack is never
// decoded. Returns the decoded count, or -1.
static int zip_stb_inflate(u8* out, u32 out_size, const u8* in, u32 in_size, u64 readable) {
    if (out_size > INT_MAX || (u64)in_size + 2 > INT_MAX) {
        return -1;
    }
    char empty = 0;
    char* dst = out_size ? (char*)out : &empty;
    if (readable >= (u64)in_size + 2) {
        return stbi_zlib_decode_noheader_buffer(dst, (int)out_size, (const char*)in, (int)in_size + 2);
    }
    const u64 padded = (u64)in_size + 2;
    u8* copy = (u8*)os_mem_alloc(padded);
    if (!copy) {
        return -1;
    }
    if (in_size) {
        memcpy(copy, in, in_size);
    }
    const int n = stbi_zlib_decode_noheader_buffer(dst, (int)out_size, (const char*)copy, (int)padded);
    os_mem_release(copy, padded);
    return n;
}

b32 zip_inflate_raw(u8* out, u32 out_size, const u8* in, u32 in_size) {
    if (!out || !in || out_size == 0 || out_size > INT_MAX || in_size > INT_MAX) {
        return 0;
    }
    // Most streams decode in place; only those that end tight need the padded copy.
    int n = stbi_zlib_decode_noheader_buffer((char*)out, (int)out_size, (const char*)in, (int)in_size);
    if (n < 0 || (u32)n != out_size) {
        n = zip_stb_inflate(out, out_size, in, in_size, in_size);
    }
    return n >= 0 && (u32)n == out_size ? 1 : 0;
}

b32 zip_read_entry(const ZipArchive* archive, const ZipEntry* entry, u8* out) {
    const u64 offset = entry->local_header_offset;
    if (offset + ZIP_LOCAL_SIZE > archive->size || zip_u32(archive->data + offset) != ZIP_LOCAL_SIGNATURE) {
        QV_ERROR("lib", ZIP_MSG_CORRUPT_LOCAL_HEADER, entry->name);
        return 0;
    }
    const u8* h = archive->data + offset;
    const u64 start = offset + ZIP_LOCAL_SIZE + zip_u16(h + 26) + zip_u16(h + 28);
    if (start + entry->compressed_size > archive->size) {
        QV_ERROR("lib", ZIP_MSG_ENTRY_DATA_OUT_BOUNDS, entry->name);
        return 0;
    }
    const u8* src = archive->data + start;
    if (entry->method == ZIP_METHOD_STORED) {
        if (entry->compressed_size != entry->uncompressed_size) {
            QV_ERROR("lib", ZIP_MSG_STORED_ENTRY_SIZE_MISMATCH, entry->name);
            return 0;
        }
        if (entry->uncompressed_size) {
            memcpy(out, src, entry->uncompressed_size);
        }
        return 1;
    }
    // The archive goes on past the entry's data (directory, end record), which
    // gives the decoder its slack without a copy.
    const int decoded =
        zip_stb_inflate(out, entry->uncompressed_size, src, entry->compressed_size, archive->size - start);
    if (decoded < 0 || (u32)decoded != entry->uncompressed_size) {
        QV_ERROR("lib", ZIP_MSG_DEFLATE_FAILED_DECODED_EXPECTED, entry->name, (i64)decoded, entry->uncompressed_size);
        return 0;
    }
    return 1;
}

b32 zip_entry_name_is_safe(const char* name) {
    if (!name || !name[0] || name[0] == '/') {
        return 0;
    }
    for (const char* p = name; *p; p++) {
        if (*p == ':') {
            return 0;
        }
        const bool segment_start = p == name || p[-1] == '/';
        if (segment_start && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) {
            return 0;
        }
    }
    return 1;
}

// Whether a deflate entry's declared size is one its data can produce, within
// the extraction limit: deflate expands at most ZIP_DEFLATE_MAX_RATIO-fold.
// Stored entries are checked by the reader (sizes must match).
static bool zip_entry_size_plausible(const ZipEntry* e) {
    if (e->uncompressed_size > ZIP_MAX_ENTRY_BYTES) {
        return false;
    }
    return e->method == ZIP_METHOD_STORED ||
           e->uncompressed_size <= (u64)e->compressed_size * ZIP_DEFLATE_MAX_RATIO + 258;
}

// Bytes the scratch buffer needs for an entry that may be read into it.
static u64 zip_entry_scratch_bytes(const ZipEntry* e) {
    if (!zip_entry_size_plausible(e)) {
        return 0;
    }
    if (e->method == ZIP_METHOD_STORED && e->compressed_size != e->uncompressed_size) {
        return 0;  // refused by the reader before anything is copied
    }
    return e->uncompressed_size;
}

b32 zip_extract_all(const u8* data, u32 size, const char* destination, const char* name_prefix,
                    Allocator* allocator) {
    QV_ASSERT_MSG(destination != nullptr, ZIP_MSG_EXTRACT_ALL_DESTINATION_DIRECTORY);
    ZipArchive zip;
    if (!zip_open(data, size, &zip, allocator)) {
        return 0;
    }

    // One scratch buffer for every entry, sized by the largest plausible one;
    // entries declaring more are refused when reached.
    u64 scratch_size = 1;
    for (u32 i = 0; i < zip.entry_count; i++) {
        const u64 n = zip_entry_scratch_bytes(&zip.entries[i]);
        scratch_size = n > scratch_size ? n : scratch_size;
    }
    u8* scratch = (u8*)allocator->alloc(allocator->user, scratch_size, 16, 0);
    u32 path_capacity = 1024;
    char* path = (char*)allocator->alloc(allocator->user, path_capacity, 16, 1);

    const u64 prefix_len = name_prefix ? strlen(name_prefix) : 0;
    const u64 dest_len = strlen(destination);
    for (u32 i = 0; i < zip.entry_count; i++) {
        const ZipEntry* e = &zip.entries[i];
        if (prefix_len && strncmp(e->name, name_prefix, prefix_len) != 0) {
            continue;
        }
        const char* rest = e->name + prefix_len;
        if (!rest[0]) {
            continue;
        }
        if (!zip_entry_name_is_safe(rest)) {
            QV_ERROR("lib", ZIP_MSG_UNSAFE_ENTRY_NAME_REFUSING, e->name);
            return 0;
        }

        const u64 rest_len = strlen(rest);
        const u64 need = dest_len + 1 + rest_len + 1;
        if (need > path_capacity) {
            u64 grown = path_capacity ? path_capacity : 64;
            while (grown < need) {
                grown *= 2;
            }
            path = (char*)allocator->realloc(allocator->user, path, grown, 1);
            path_capacity = (u32)grown;
        }
        memcpy(path, destination, dest_len);
        path[dest_len] = '/';
        memcpy(path + dest_len + 1, rest, rest_len + 1);

        if (e->is_directory) {
            os_directory_create(path);
            continue;
        }
        if (!zip_entry_size_plausible(e)) {
            QV_ERROR("lib", ZIP_MSG_ENTRY_SIZE_OUT_RANGE, e->name, e->uncompressed_size);
            return 0;
        }
        // Parent folders of the file, when its path has any past the first byte.
        char* last_sep = nullptr;
        for (char* p = path + 1; *p; p++) {
            if (*p == '/' || *p == '\\') {
                last_sep = p;
            }
        }
        if (last_sep) {
            const char saved = *last_sep;
            *last_sep = 0;
            os_directory_create(path);
            *last_sep = saved;
        }
        if (!zip_read_entry(&zip, e, scratch)) {
            return 0;
        }
        if (!os_write_file(path, scratch, e->uncompressed_size)) {
            QV_ERROR("lib", ZIP_MSG_FAILED_WRITE, path);
            return 0;
        }
        if (e->unix_mode & 0x49u) {
            os_file_set_executable(path);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// zstd buffers: contexts live on the caller's allocator.

static void* zstd_alloc(void* opaque, size_t size) {
    Allocator* a = (Allocator*)opaque;
    return a->alloc(a->user, size, 16, 0);
}

static void zstd_free(void* opaque, void* address) {
    Allocator* a = (Allocator*)opaque;
    if (address) {
        a->free(a->user, address);
    }
}

void* zstd_decompress_buffer(const void* src, u32 size, Allocator* allocator, u32* out_size) {
    const unsigned long long declared = ZSTD_getFrameContentSize(src, size);
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) {
        return nullptr;
    }
    // The declared size is outside input: it must be one that this many frame
    // bytes can produce, and within the limit.
    if (declared > (u64)size * ZSTD_MAX_RATIO || declared > ZSTD_MAX_DECOMPRESSED_BYTES) {
        return nullptr;
    }
    void* dst = allocator->alloc(allocator->user, declared, 16, 1);
    const ZSTD_customMem mem = {zstd_alloc, zstd_free, allocator};
    ZSTD_DCtx* ctx = ZSTD_createDCtx_advanced(mem);
    if (!ctx) {
        return nullptr;
    }
    const size_t n = ZSTD_decompressDCtx(ctx, dst, (size_t)declared, src, size);
    ZSTD_freeDCtx(ctx);
    if (ZSTD_isError(n) || n != declared) {
        return nullptr;
    }
    *out_size = (u32)declared;
    return dst;
}

void* zstd_compress_buffer(const void* src, u32 size, i32 level, Allocator* allocator, u32* out_size) {
    const size_t bound = ZSTD_compressBound(size);
    void* dst = allocator->alloc(allocator->user, bound, 16, 1);
    const ZSTD_customMem mem = {zstd_alloc, zstd_free, allocator};
    ZSTD_CCtx* ctx = ZSTD_createCCtx_advanced(mem);
    if (!ctx) {
        return nullptr;
    }
    size_t n = ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(n)) {
        n = ZSTD_compress2(ctx, dst, bound, src, size);
    }
    ZSTD_freeCCtx(ctx);
    if (ZSTD_isError(n) || n > 0xFFFFFFFFu) {
        return nullptr;
    }
    *out_size = (u32)n;
    return dst;
}
