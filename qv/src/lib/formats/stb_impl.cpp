// The one place where the stb implementations are compiled: stb_image (image
// decoding and its zlib decoder), stb_image_write (PNG encoding of debug dumps),
// stb_dxt (BC1/BC3/BC5 block compression) and stb_truetype (glyph outlines and
// indices for the fonts).
// Other modules include the headers without the implementation switches and
// link qv_formats.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"

// The image decoder's two entry points for bytes from outside are compiled under other names;
// the public ones below screen the bytes first (see jpeg_huffman_tables_fit).
#define stbi_load_from_memory stbi_load_from_memory_unscreened
#define stbi_info_from_memory stbi_info_from_memory_unscreened
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#undef stbi_load_from_memory
#undef stbi_info_from_memory

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

// A font record whose userdata is an Allocator takes the decoder's memory from it (the glyph
// generator passes its temporary arena, reset per glyph, so nothing is freed one by one);
// without one the C heap serves.
#include <stdlib.h>
#include "qv/src/lib/memory.h"
#define STBTT_malloc(x, u) ((u) ? ((Allocator*)(u))->alloc(((Allocator*)(u))->user, (x), 16, 0) : malloc(x))
#define STBTT_free(x, u) ((u) ? (void)0 : free(x))
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#pragma GCC diagnostic pop

// The decoder builds each JPEG Huffman table in fixed arrays of 256 codes but takes the table's 16
// code counts as they come: counts adding up to more than 256 write past those arrays. Every
// table segment the decoder would meet is walked here the way it reads them (declared length,
// tables read while length remains, missing bytes as zero) and such a file is refused.
static bool jpeg_huffman_tables_fit(const unsigned char* p, int len) {
    // The decoder takes a file as JPEG when it starts with 0xFF, any more 0xFF fill bytes, then SOI.
    if (!p || len < 2 || p[0] != 0xFF) return true;
    auto at = [&](long i) -> int { return i < len ? p[i] : 0; };
    long i = 0;
    while (i < len && p[i] == 0xFF) ++i;
    if (at(i) != 0xD8) return true;
    ++i;
    while (i + 1 < len) {
        const int m = p[i + 1];
        if (p[i] != 0xFF || m == 0xFF || m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
            i += p[i] == 0xFF && m != 0xFF ? 2 : 1;  // scan data, fill, stuffed and standalone markers
            continue;
        }
        if (m == 0xD9) break;
        const long seg = (long)at(i + 2) << 8 | at(i + 3);
        if (m == 0xC4) {
            long t = i + 4, remaining = seg - 2;
            while (remaining > 0) {
                long n = 0;
                for (long k = 1; k <= 16; ++k) n += at(t + k);
                if (n > 256) return false;
                t += 17 + n;
                remaining -= 17 + n;
            }
        }
        if (seg < 2) break;
        i += 2 + seg;
    }
    return true;
}

extern "C" stbi_uc* stbi_load_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp, int req_comp) {
    if (!jpeg_huffman_tables_fit(buffer, len)) return nullptr;
    return stbi_load_from_memory_unscreened(buffer, len, x, y, comp, req_comp);
}

extern "C" int stbi_info_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp) {
    if (!jpeg_huffman_tables_fit(buffer, len)) return 0;
    return stbi_info_from_memory_unscreened(buffer, len, x, y, comp);
}
