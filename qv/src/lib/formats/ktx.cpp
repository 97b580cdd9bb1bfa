/*
 * Reads and writes KTX 1 textures in memory and looks up GL internal formats in one table. The
 * reader walks the levels twice: the first walk checks their sizes against the buffer, the second,
 * after the single allocation, records pointers into it. The three buffer writers compute the
 * whole file size in 64 bits, refuse if it does not fit, then put a header and the levels from
 * byte 64 on. ktx_save wraps ktx_write and stores the result on disk. RGBA8 files are split in two
 * steps: size the buffer first, then lay out the header and let the caller fill in pixels.
 */
#include "qv/src/lib/formats/ktx.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

// Shared by ktx_parse, which reports the first byte that differs, and ktx_put_header, which copies
// it to the start of a new file.
static const u8 ktx_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// What the engine knows of a GL internal format. Sizes let the reader refuse
// levels too small for their dimensions; the ETC formats have no display name
// or class of their own but their block sizes are known.
struct KtxFormatInfo {
    u32 code;
    const char* name;
    // Index into the names of ktx_format_class_name; a new class needs an entry there and a higher
    // bound in its range check.
    u32 format_class;
    u32 block_bytes;      // per 4x4 block; 0 for uncompressed formats
    u32 bytes_per_pixel;  // uncompressed formats
};

// In each row exactly one of block_bytes and bytes_per_pixel is 0, and ktx_face_bytes_needed picks
// its formula by testing block_bytes. A code that is not listed still parses, with no lower limit
// on its level sizes.
static const KtxFormatInfo ktx_formats[] = {
    {KTX_GL_RGBA8, "RGBA8", 10, 0, 4},
    {KTX_GL_SRGB8_ALPHA8, "sRGBA8", 10, 0, 4},
    {KTX_GL_RGBA16F, "RGBA16F", 8, 0, 8},
    {KTX_GL_RG16F, "RG16F", 9, 0, 4},
    {KTX_GL_COMPRESSED_RGB_S3TC_DXT1, "BC1 RGB", 1, 8, 0},
    {KTX_GL_COMPRESSED_RGBA_S3TC_DXT1, "BC1 RGBA", 1, 8, 0},
    {KTX_GL_COMPRESSED_RGBA_S3TC_DXT3, "BC2 RGBA", 2, 16, 0},
    {KTX_GL_COMPRESSED_RGBA_S3TC_DXT5, "BC3 RGBA", 3, 16, 0},
    {KTX_GL_COMPRESSED_SRGB_S3TC_DXT1, "BC1 sRGB", 1, 8, 0},
    {KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1, "BC1 sRGBA", 1, 8, 0},
    {KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3, "BC2 sRGBA", 2, 16, 0},
    {KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5, "BC3 sRGBA", 3, 16, 0},
    {KTX_GL_COMPRESSED_RG_RGTC2, "BC5 RG", 4, 16, 0},
    {KTX_GL_COMPRESSED_SIGNED_RG_RGTC2, "BC5 RG (signed)", 4, 16, 0},
    {KTX_GL_COMPRESSED_RGBA_BPTC_UNORM, "BC7 RGBA", 5, 16, 0},
    {KTX_GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, "BC7 sRGBA", 5, 16, 0},
    {KTX_GL_COMPRESSED_RG11_EAC, "Unknown", 0, 16, 0},
    {KTX_GL_COMPRESSED_RGB8_ETC2, "Unknown", 0, 8, 0},
    {KTX_GL_COMPRESSED_SRGB8_ETC2, "Unknown", 0, 8, 0},
    {KTX_GL_COMPRESSED_RGBA8_ETC2_EAC, "ETC2 RGBA", 7, 16, 0},
    {KTX_GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC, "ETC2 sRGBA", 7, 16, 0},
    {KTX_GL_COMPRESSED_RGBA_ASTC_4x4, "ASTC 4x4 RGBA", 6, 16, 0},
    {KTX_GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4, "ASTC 4x4 sRGBA", 6, 16, 0},
};

// Returns null for an unlisted code, which callers turn into a fallback name, class 0 or a needed
// size of 0 instead of an error.
static const KtxFormatInfo* ktx_find_format(u32 code) {
    for (const KtxFormatInfo& f : ktx_formats) {
        if (f.code == code) {
            return &f;
        }
    }
    return nullptr;
}

const char* ktx_format_name(u32 internal_format) {
    const KtxFormatInfo* f = ktx_find_format(internal_format);
    return f ? f->name : "Unknown";
}

u32 ktx_format_class(u32 internal_format) {
    const KtxFormatInfo* f = ktx_find_format(internal_format);
    return f ? f->format_class : 0;
}

const char* ktx_format_class_name(u32 format_class) {
    static const char* names[11] = {"Unknown",  "BC1 (DXT1)", "BC2 (DXT3)", "BC3 (DXT5)", "BC5 (RGTC2)", "BC7 (BPTC)",
                                    "ASTC 4x4", "ETC2",       "RGBA16F",    "RG16F",      "RGBA8"};
    return format_class < 11 ? names[format_class] : "Unknown";
}

b32 ktx_format_is_srgb(u32 internal_format) {
    switch (internal_format) {
        case KTX_GL_SRGB8_ALPHA8:
        case KTX_GL_COMPRESSED_SRGB_S3TC_DXT1:
        case KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1:
        case KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3:
        case KTX_GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5:
        case KTX_GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM:
        case KTX_GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC:
        case KTX_GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4:
            return 1;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Reading

static inline u32 ktx_read_word(const u8* p, bool big_endian) {
    // Put together from single bytes, so p needs no alignment and the result does not depend on
    // the host's byte order.
    if (big_endian) {
        return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
    }
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// Halves, rounding down, and stops at 1: 5 gives 2, then 1, then 1 again. A width or height stored
// as 0 also becomes 1 from the second level on.
static inline u32 ktx_next_dim(u32 d) { return d <= 1 ? 1 : d / 2; }

// Bytes one face of a level needs, as the texture paths read it (at least one
// block or pixel per side); 0 when the format is not one the engine knows.
static u64 ktx_face_bytes_needed(const KtxFormatInfo* f, u32 width, u32 height) {
    if (!f) {
        return 0;
    }
    const u64 w = width ? width : 1;
    const u64 h = height ? height : 1;
    if (f->block_bytes) {
        // Partial blocks count as whole ones: a 5x3 level has 2 x 1 blocks, so 16 bytes in a
        // format with 8 bytes per block.
        return ((w + 3) / 4) * ((h + 3) / 4) * f->block_bytes;
    }
    return w * h * f->bytes_per_pixel;
}

// Writes to out only after the last check, so when this returns 0 the caller's KtxInfo is
// unchanged and nothing has been allocated.
b32 ktx_parse(const u8* data, u32 size, KtxInfo* out, Allocator* allocator) {
    if (size < 64) {
        QV_ERROR("lib", KTX_MSG_BUFFER_TOO_BYTES, size);
        return 0;
    }
    for (u32 i = 0; i < 12; i++) {
        if (data[i] != ktx_identifier[i]) {
            QV_ERROR("lib", KTX_MSG_INVALID_KTX_IDENTIFIER_BYTE, i);
            return 0;
        }
    }
    // Read as little-endian whatever the file's order is: a little-endian file then shows
    // 0x04030201 and a big-endian one 0x01020304. The answer decides how every later word is read.
    const u32 marker = ktx_read_word(data + 12, false);
    bool big_endian;
    if (marker == 0x04030201u) {
        big_endian = false;
    } else if (marker == 0x01020304u) {
        big_endian = true;
    } else {
        QV_ERROR("lib", KTX_MSG_INVALID_ENDIANNESS_MARKER, marker);
        return 0;
    }

    u32 words[12];
    for (u32 i = 0; i < 12; i++) {
        // The twelve words at bytes 16 to 63. The walks use 3 (internal format), 5 and 6 (width
        // and height), 9 (faces), 10 (levels) and 11 (bytes of key-value data).
        words[i] = ktx_read_word(data + 16 + 4 * i, big_endian);
    }
    const u32 level_count = words[10] ? words[10] : 1;
    // Added in 64 bits, because a key-value size near 0xFFFFFFFF would wrap a 32-bit sum and slip
    // under the check that follows.
    const u64 first_level = 64 + (u64)words[11];
    if (first_level > size) {
        QV_ERROR("lib", KTX_MSG_KEY_VALUE_DATA);
        return 0;
    }
    // A stored 0 would make every level occupy no bytes, so it counts as one face here.
    const u64 faces = words[9] ? words[9] : 1;
    const KtxFormatInfo* format = ktx_find_format(words[3]);

    // Validate every level before allocating, so a huge declared level count
    // costs nothing: each level takes at least its 4-byte size word, and the
    // walk stops at the end of the buffer.
    u64 offset = first_level;
    u32 width = words[5];
    u32 height = words[6];
    for (u32 i = 0; i < level_count; i++) {
        if (offset + 4 > size) {
            QV_ERROR("lib", KTX_MSG_MIPMAP_SIZE_EXTENDS, i);
            return 0;
        }
        const u32 image_size = ktx_read_word(data + offset, big_endian);
        // The size word covers one face without padding, so six faces of 10 bytes occupy 6 x 12 =
        // 72 bytes. The sum in the next check cannot wrap: this product is at most (2^32 - 1) x
        // 2^32, and offset + 4 is already known to be no more than size.
        const u64 occupied = faces * (((u64)image_size + 3) & ~(u64)3);
        if (offset + 4 + occupied > size) {
            QV_ERROR("lib", KTX_MSG_MIPMAP_DATA_EXTENDS, i);
            return 0;
        }
        const u64 needed = ktx_face_bytes_needed(format, width, height);
        // Compares a single face with its need, since image_size is per face. A larger stored size
        // is accepted, and the walk advances by the stored size, not by the needed one.
        if (image_size < needed) {
            QV_ERROR("lib", KTX_MSG_MIPMAP_IMAGE_SIZE, i, image_size, width, height, ktx_format_name(words[3]),
                     needed);
            return 0;
        }
        offset += 4 + occupied;
        width = ktx_next_dim(width);
        height = ktx_next_dim(height);
    }

    KtxLevel* levels = (KtxLevel*)allocator->alloc(allocator->user, sizeof(KtxLevel) * (u64)level_count, 16, 1);
    // The second walk repeats the steps of the first and therefore reads without checks of its
    // own. Any change to how one walk advances must be made in the other too.
    offset = first_level;
    width = words[5];
    height = words[6];
    for (u32 i = 0; i < level_count; i++) {
        const u32 image_size = ktx_read_word(data + offset, big_endian);
        const u64 occupied = faces * (((u64)image_size + 3) & ~(u64)3);
        levels[i].data = data + offset + 4;
        // Fits in 32 bits, because the first walk found the level inside a buffer whose size is a
        // u32. It spans all faces, so face k begins at k * (size / faces).
        levels[i].size = (u32)occupied;
        levels[i].width = width;
        levels[i].height = height;
        levels[i].faces = (u32)faces;
        levels[i].image_size = image_size;
        offset += 4 + occupied;
        width = ktx_next_dim(width);
        height = ktx_next_dim(height);
    }

    out->gl_type = words[0];
    out->gl_type_size = words[1];
    out->gl_format = words[2];
    out->gl_internal_format = words[3];
    out->gl_base_internal_format = words[4];
    out->pixel_width = words[5];
    out->pixel_height = words[6];
    out->pixel_depth = words[7];
    out->number_of_array_elements = words[8];
    out->number_of_faces = words[9];
    out->number_of_mipmap_levels = level_count;
    out->bytes_of_key_value_data = words[11];
    out->levels = levels;
    out->level_count = level_count;
    return 1;
}

// ---------------------------------------------------------------------------
// Writing

static inline u32 ktx_padding(u64 n) { return (u32)((4 - (n & 3)) & 3); }

static inline void ktx_put_word(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

static void ktx_put_header(u8* out, u32 gl_type, u32 gl_type_size, u32 gl_format, u32 internal_format,
                           u32 base_internal_format, u32 width, u32 height, u32 faces, u32 levels) {
    memcpy(out, ktx_identifier, 12);
    // Thirteen words from byte 12 end exactly at byte 64. The depth, array and key-value words are
    // 0, so the first level's size word comes at 64, where the size sums and the level loops
    // start.
    const u32 words[13] = {0x04030201u, gl_type, gl_type_size, gl_format, internal_format, base_internal_format,
                           width,       height,  0,            0,         faces,           levels,
                           0};
    for (u32 i = 0; i < 13; i++) {
        ktx_put_word(out + 12 + 4 * i, words[i]);
    }
}

// Size of a one-face file, in 64 bits so that no sum wraps.
static u64 ktx_one_face_size(const KtxLevel* levels, u32 count) {
    // Has to add up exactly what ktx_put_one_face_levels writes, or that function runs past the
    // size checked by its callers. One level of 5 bytes gives 64 + 4 + 5 + 3 = 76.
    u64 need = 64;
    for (u32 i = 0; i < count; i++) {
        need += 4 + (u64)levels[i].size + ktx_padding(levels[i].size);
    }
    return need;
}

static void ktx_put_one_face_levels(u8* out, const KtxLevel* levels, u32 count) {
    u64 at = 64;
    for (u32 i = 0; i < count; i++) {
        const u32 n = levels[i].size;
        // The stored size leaves out the padding; ktx_parse rounds it up itself to find the next
        // level.
        ktx_put_word(out + at, n);
        at += 4;
        // An empty level may come with a null data pointer, which memcpy must not be given even
        // for 0 bytes.
        if (n) {
            memcpy(out + at, levels[i].data, n);
        }
        at += n;
        const u32 pad = ktx_padding(n);
        memset(out + at, 0, pad);
        at += pad;
    }
}

u32 ktx_write(u32 internal_format, const KtxLevel* levels, u32 count, u8* out, u32 capacity) {
    QV_ASSERT_MSG(count >= 1 && levels, KTX_MSG_WRITE_NEEDS_LEAST_ONE, count);
    const u64 need = ktx_one_face_size(levels, count);
    // Refuses before out is touched. ktx_save relies on this when it passes a null buffer with
    // capacity 0, since need is at least 64.
    if (need > 0xFFFFFFFFu || need > capacity) {
        QV_ERROR("lib", KTX_MSG_WRITE_BUFFER_TOO_SMALL, need, capacity);
        return 0;
    }
    ktx_put_header(out, 0, 1, 0, internal_format, 0, levels[0].width, levels[0].height, 1, count);
    ktx_put_one_face_levels(out, levels, count);
    return (u32)need;
}

u32 ktx_write_typed(u32 internal_format, u32 gl_format, u32 gl_type, const KtxLevel* levels, u32 count, u8* out,
                    u32 capacity) {
    QV_ASSERT_MSG(count >= 1 && levels, KTX_MSG_WRITE_TYPED_NEEDS_LEAST, count);
    const u64 need = ktx_one_face_size(levels, count);
    if (need > 0xFFFFFFFFu || need > capacity) {
        return 0;
    }
    // Half floats are recorded as 2 bytes, each other type as 4. The call below passes gl_format
    // twice because it also fills the base internal format word.
    const u32 type_size = gl_type == KTX_GL_HALF_FLOAT ? 2 : 4;
    ktx_put_header(out, gl_type, type_size, gl_format, internal_format, gl_format, levels[0].width,
                   levels[0].height, 1, count);
    ktx_put_one_face_levels(out, levels, count);
    return (u32)need;
}

u32 ktx_write_cubemap(u32 internal_format, u32 gl_format, u32 gl_type, const KtxCubeLevel* levels, u32 count,
                      u8* out, u32 capacity) {
    QV_ASSERT_MSG(count >= 1 && levels, KTX_MSG_WRITE_CUBEMAP_NEEDS_LEAST, count);
    u64 need = 64;
    for (u32 i = 0; i < count; i++) {
        // Every face is padded on its own: with 10-byte faces a level takes 4 + 6 x (10 + 2) = 76
        // bytes, the same layout ktx_parse walks when the header says 6 faces.
        need += 4 + 6 * ((u64)levels[i].face_size + ktx_padding(levels[i].face_size));
    }
    if (need > 0xFFFFFFFFu || need > capacity) {
        QV_ERROR("lib", KTX_MSG_CUBEMAP_WRITE_BUFFER_TOO, need, capacity);
        return 0;
    }
    const u32 type_size = gl_type == KTX_GL_HALF_FLOAT ? 2 : 4;
    ktx_put_header(out, gl_type, type_size, gl_format, internal_format, gl_format, levels[0].width,
                   levels[0].height, 6, count);
    u64 at = 64;
    for (u32 i = 0; i < count; i++) {
        const u32 n = levels[i].face_size;
        const u32 pad = ktx_padding(n);
        // The size of one face, not of the six together, and written once per level.
        ktx_put_word(out + at, n);
        at += 4;
        for (u32 f = 0; f < 6; f++) {
            if (n) {
                memcpy(out + at, levels[i].faces[f], n);
            }
            at += n;
            memset(out + at, 0, pad);
            at += pad;
        }
    }
    return (u32)need;
}

b32 ktx_save(u32 internal_format, const KtxLevel* levels, u32 count, const char* base_path, const char* suffix,
             Allocator* allocator) {
    // Sizes once: each level's size word and padding fit in its 8 spare bytes.
    u64 capacity = 256 + 8 * (u64)count;
    for (u32 i = 0; i < count; i++) {
        capacity += levels[i].size;
    }
    u32 written;
    if (capacity > 0xFFFFFFFFu) {
        // No file of this size can be written; let the writer report it
        // without first asking the allocator for more than 4 GiB.
        written = ktx_write(internal_format, levels, count, nullptr, 0);
    } else {
        u8* file = (u8*)allocator->alloc(allocator->user, capacity, 16, 1);
        written = ktx_write(internal_format, levels, count, file, (u32)capacity);
        if (written) {
            ScratchScope scratch;
            tctx_scratch_begin(&scratch, allocator_get_arena(allocator));
            char* path = (char*)scratch.allocator.alloc(scratch.allocator.user, 512, 16, 1);
            const u64 base_len = strlen(base_path);
            const u64 suffix_len = strlen(suffix);
            // n1 + n2 is at most 511, so the terminator stays inside the 512 bytes. A longer name
            // is cut: a base of 508 characters leaves room for 3 of the suffix.
            const u64 n1 = base_len < 511 ? base_len : 511;
            const u64 n2 = suffix_len < 511 - n1 ? suffix_len : 511 - n1;
            memcpy(path, base_path, n1);
            memcpy(path + n1, suffix, n2);
            path[n1 + n2] = 0;
            const b32 ok = os_write_file(path, file, written);
            // Ends the life of path, so the write has to come first. The file bytes stay in the
            // caller's allocator.
            tctx_temp_end(&scratch.temp);
            return ok ? 1 : 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// RGBA8 files

u32 ktx_rgba8_file_size(u32 width, u32 height, u32 level_count) {
    // No padding is counted, as 4 bytes per pixel keep every level a multiple of 4. A 4x2 picture
    // with 3 levels takes 64 + 36 + 12 + 8 = 120 bytes.
    u64 total = 64;
    u64 w = width;
    u64 h = height;
    for (u32 i = 0; i < level_count; i++) {
        // Adds the remaining levels in one step, so a huge level_count does not cost a long loop.
        if (w == 1 && h == 1) {
            // The rest of the chain is 1x1 levels of 8 bytes each.
            total += 8 * (u64)(level_count - i);
            break;
        }
        total += 4 + w * h * 4;
        if (total > 0xFFFFFFFFu) {
            return 0;
        }
        w = w <= 1 ? 1 : w / 2;
        h = h <= 1 ? 1 : h / 2;
    }
    return total > 0xFFFFFFFFu ? 0 : (u32)total;
}

// Call ktx_rgba8_file_size first with the same dimensions and level count; a 0 there means there
// is no file to lay out. offsets needs room for level_count entries.
void ktx_write_rgba8_header(u8* out, u32 width, u32 height, u32 level_count, b32 srgb, u32* offsets) {
    ktx_put_header(out, KTX_GL_UNSIGNED_BYTE, 1, KTX_GL_RGBA, srgb ? KTX_GL_SRGB8_ALPHA8 : KTX_GL_RGBA8, KTX_GL_RGBA,
                   width, height, 1, level_count);
    u64 at = 64;
    u32 w = width;
    u32 h = height;
    for (u32 i = 0; i < level_count; i++) {
        const u32 image_size = (u32)((u64)w * h * 4);
        ktx_put_word(out + at, image_size);
        // Points just past the size word. For 4x2 with 3 levels the offsets are 68, 104 and 116.
        offsets[i] = (u32)(at + 4);
        at += 4 + (u64)image_size;
        w = w <= 1 ? 1 : w / 2;
        h = h <= 1 ? 1 : h / 2;
    }
}
