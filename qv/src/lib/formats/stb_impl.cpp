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

// The image decoder's two entry points the engine calls are compiled under other names and
// reached through the checks below.
#define stbi_load_from_memory stbi_load_from_memory_unchecked
#define stbi_info_from_memory stbi_info_from_memory_unchecked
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
#include <string.h>
#include "qv/src/lib/memory.h"
#define STBTT_malloc(x, u) ((u) ? ((Allocator*)(u))->alloc(((Allocator*)(u))->user, (x), 16, 0) : malloc(x))
#define STBTT_free(x, u) ((u) ? (void)0 : free(x))
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#pragma GCC diagnostic pop

// The JPEG decoder of this stb_image release fills a Huffman table from the counts a DHT segment
// declares without checking that they total at most 256 symbols: a file declaring more writes past
// the table (into the decoder's state and beyond). A JPEG is walked here first, marker by marker
// and across its scans, and refused when any table declares more than 256 symbols or a segment
// runs past the end.
static int stbi_jpeg_tables_fit(const stbi_uc* p, int len) {
    // The decoder takes any run of 0xFF fill bytes before a marker, the first one included.
    if (len < 2 || p[0] != 0xFF) return 1;
    int at = 0;
    while (at < len && p[at] == 0xFF) at++;
    if (at >= len || p[at] != 0xD8) return 1;
    at++;
    while (at + 4 <= len) {
        if (p[at] != 0xFF) {
            // Entropy-coded data: skip to the next marker (0xFF not followed by 0 or a restart).
            at++;
            continue;
        }
        const int m = p[at + 1];
        if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
            at++;
            continue;
        }
        if (m == 0xD9) return 1;
        const int seg = (p[at + 2] << 8) | p[at + 3];
        if (seg < 2 || at + 2 + seg > len) return 0;
        if (m == 0xC4) {
            int q = at + 4;
            const int end = at + 2 + seg;
            while (q < end) {
                if (q + 17 > end) return 0;
                int n = 0;
                for (int i = 0; i < 16; i++) n += p[q + 1 + i];
                if (n > 256 || q + 17 + n > end) return 0;
                q += 17 + n;
            }
        }
        at += 2 + seg;
    }
    return 1;
}

// Its PNG decoder copies an empty first image-data chunk through a null pointer (before it has
// any buffer); such a PNG is refused.
static int stbi_png_first_data_not_empty(const stbi_uc* p, int len) {
    static const stbi_uc sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (len < 8 || memcmp(p, sig, 8) != 0) return 1;
    long at = 8;
    while (at + 8 <= len) {
        const unsigned long n = ((unsigned long)p[at] << 24) | ((unsigned long)p[at + 1] << 16) |
                                ((unsigned long)p[at + 2] << 8) | p[at + 3];
        if (memcmp(p + at + 4, "IDAT", 4) == 0) return n != 0;
        if (memcmp(p + at + 4, "IEND", 4) == 0) return 1;
        at += 12 + (long)n;
    }
    return 1;
}

extern "C" stbi_uc* stbi_load_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp, int req_comp) {
    if (!buffer || !stbi_jpeg_tables_fit(buffer, len) || !stbi_png_first_data_not_empty(buffer, len)) return nullptr;
    return stbi_load_from_memory_unchecked(buffer, len, x, y, comp, req_comp);
}

extern "C" int stbi_info_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp) {
    if (!buffer || !stbi_jpeg_tables_fit(buffer, len)) return 0;
    return stbi_info_from_memory_unchecked(buffer, len, x, y, comp);
}
