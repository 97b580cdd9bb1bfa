// stb_image compiled for the two formats the pipeline reads, PNG and JPEG (and the zlib decoder
// PNG needs, which the ZIP reader uses as well), behind the header checks of image_decode.h.
// Other modules include the header without the implementation switch and link qv_formats.
#include "qv/src/lib/formats/image_decode.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/lib/shared_funcs.h"
#include "qv/src/lib/string_builder.h"

// The JPEG decoder reads its entropy-coded bits ahead through stbi__grow_buffer_unsafe, which stops
// at the first marker. When a scan's data ends before its blocks do, the next reads take more bits
// than it holds and its count goes below zero; the following refill then shifts by 32 or more.
// Every refill below is preceded by qv_jpeg_bits_floor, which puts such a count back to 0: the bits
// past a marker read as zeros (the decoder's buffer is all zeros then), as they do for a file cut
// short, and the count can no longer go out of range. The function's own definition keeps the
// decoder's code under the name stbi__grow_buffer_unsafe_raw; its calls pass j or z, which the
// pasted names below turn into the two calls.
template <class Jpeg>
static inline void qv_jpeg_bits_floor(Jpeg* j) {
    if (j->code_bits < 0) j->code_bits = 0;
}
#define stbi__grow_buffer_unsafe(arg) QV_JPEG_GROW_##arg)
#define QV_JPEG_GROW_stbi__jpeg stbi__grow_buffer_unsafe_raw(stbi__jpeg
#define QV_JPEG_GROW_j qv_jpeg_bits_floor(j), stbi__grow_buffer_unsafe_raw(j
#define QV_JPEG_GROW_z qv_jpeg_bits_floor(z), stbi__grow_buffer_unsafe_raw(z

// The heap the decoder holds on this thread, and the most it held at once since the last entry
// point began (image_last_decode_peak_bytes); blocks counted at their usable size.
static thread_local i64 t_heap_in_use = 0;
static thread_local i64 t_heap_peak = 0;
static thread_local i64 t_heap_start = 0;

static void qv_stbi_heap_took(void* p) {
    if (!p) return;
    t_heap_in_use += (i64)malloc_usable_size(p);
    if (t_heap_in_use - t_heap_start > t_heap_peak) t_heap_peak = t_heap_in_use - t_heap_start;
}

static void qv_stbi_heap_gave(void* p) {
    if (p) t_heap_in_use -= (i64)malloc_usable_size(p);
}

// Every block the decoder takes starts zeroed: a scan may name a Huffman or quantisation table
// that the file never defined, and the decoder then reads that table from its context as it is.
// A zeroed table decodes every code as the value 0 without taking bits.
// A block that grows keeps the new part zeroed as well, so no byte the decoder hands on can be one
// it never wrote.
static void* qv_stbi_calloc(size_t size) {
    void* p = calloc(1, size);
    qv_stbi_heap_took(p);
    return p;
}

static void* qv_stbi_realloc_zeroed(void* p, size_t old_size, size_t new_size) {
    const i64 held = p ? (i64)malloc_usable_size(p) : 0;
    const uintptr_t was = (uintptr_t)p;
    u8* q = (u8*)realloc(p, new_size);
    if (!q) return q;
    const i64 now = (i64)malloc_usable_size(q);
    // A block that moves is held twice while it is copied.
    const i64 during = t_heap_in_use - t_heap_start + now - ((uintptr_t)q == was ? held : 0);
    if (during > t_heap_peak) t_heap_peak = during;
    t_heap_in_use += now - held;
    if (new_size > old_size) memset(q + old_size, 0, new_size - old_size);
    return q;
}

static void qv_stbi_free(void* p) {
    qv_stbi_heap_gave(p);
    free(p);
}
#define STBI_MALLOC(size) qv_stbi_calloc(size)
#define STBI_REALLOC_SIZED(p, old_size, new_size) qv_stbi_realloc_zeroed((p), (old_size), (new_size))
#define STBI_FREE(p) qv_stbi_free(p)

// The zlib decoder takes the distance codes 30 and 31 and the length codes 286 and 287, which no
// deflate stream may hold: their table entries are 0, so a distance of 0 copies bytes from where
// the output is about to go, bytes nothing wrote. qv_zlib_decode_checked makes those codes a
// decoding error as any other bad code is. The header compiled below is the system's stb_image.h
// with the block reader's two decodes, of a length and of a distance, calling it instead
// (qv/CMakeLists.txt writes that copy into the build tree and stops when a call is not found).
//
// The zlib reader's bit reader gives zero bits once its data has ended, and its output grows by
// doubling for as long as the data asks: a block whose all-zero code is a copy would write on,
// from nothing, until the memory ran out. Its state therefore carries QvZlibBounds (qv/CMakeLists.txt
// adds the field, which the reader's start clears): bits_past_end counts the zero bits the bit
// reader appended past the end of the data, so the moment one of them is taken (fewer bits held
// than were made up) the data has ended before the stream did, and every length and distance decode
// fails then. most_out caps the output's size (0: no cap); the PNG reader sets it, through
// qv_png_inflate, to the bytes the picture's rows take and the longest one write can add, so that
// the output reaches the cap only once the picture is whole (whole is then set, and what the
// stream holds beyond it is not read).
struct QvZlibBounds {
    unsigned bits_past_end;
    unsigned need;      // the bytes the picture's rows take, with their filter bytes
    unsigned most_out;  // 0: the output may grow as the reader's own limits allow
    int whole;
};

// Most bytes one write of the zlib reader adds: a stored block of 65535 bytes (a copy adds 258).
const unsigned QV_ZLIB_MOST_PER_WRITE = 65535;

template <class Zbuf>
static inline int qv_zlib_past_end(const Zbuf* a) {
    return a->num_bits < (int)a->qv.bits_past_end;
}

template <class Zbuf, class Huffman>
static inline int qv_zlib_decode_checked(Zbuf* a, Huffman* h) {
    const int v = stbi__zhuffman_decode(a, h);
    if (qv_zlib_past_end(a)) return -1;
    if (h == &a->z_distance && v >= 30) return -1;
    if (h == &a->z_length && v > 285) return -1;
    return v;
}

// Called where the output grows from its first cur bytes to make room for n more: the size the
// reader chose, *limit, is kept within the cap. 0 when n more bytes do not fit under it; the
// picture is whole then.
template <class Zbuf>
static inline int qv_zlib_within_bound(Zbuf* a, unsigned cur, unsigned n, unsigned* limit) {
    if (!a->qv.most_out) return 1;
    if (*limit > a->qv.most_out) *limit = a->qv.most_out;
    if (cur + n <= *limit) return 1;
    a->qv.whole = cur >= a->qv.need;
    return 0;
}

// The PNG reader grows its copy of the image data to hold each data chunk before it reads the
// chunk: a chunk whose length runs past the end of the file is refused first, so a length field
// of 2 GB takes no 2 GB.
template <class Context>
static inline int qv_png_chunk_past_end(const Context* s, u32 length) {
    return (u64)length > (u64)(s->img_buffer_end - s->img_buffer);
}

// The PNG reader's inflate of its image data (in place of the zlib reader's growing decode),
// defined after the reader: its output is bounded by the picture the header gives.
template <class Context, class Png>
static char* qv_png_inflate(Context* s, Png* z, int interlaced, const char* data, unsigned size, int* out_size,
                            int parse_header);

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
// Files are read by stbi_load below, through the checks.
#define STBI_NO_STDIO
// Nothing of the library is visible outside this file but the entry points defined at its end,
// each of which reaches the decoder through the checks: its other entry points (16-bit and
// floating-point loads, callbacks, ...) never read the header scan.
#define STB_IMAGE_STATIC

#include "qv/src/lib/formats/stb_diagnostics_off.h"

// The entry points other modules call are compiled under other names and reached through the
// definitions below.
#define stbi_load_from_memory stbi_load_from_memory_unchecked
#define stbi_info_from_memory stbi_info_from_memory_unchecked
#define stbi_failure_reason stbi_failure_reason_unchecked
#define stbi_image_free stbi_image_free_unchecked
#define stbi_set_flip_vertically_on_load stbi_set_flip_vertically_on_load_unchecked
#define stbi_zlib_decode_noheader_buffer stbi_zlib_decode_noheader_buffer_unchecked
#define STB_IMAGE_IMPLEMENTATION
#include "qv_stb_image_checked.h"
#undef stbi_load_from_memory
#undef stbi_info_from_memory
#undef stbi_failure_reason
#undef stbi_image_free
#undef stbi_set_flip_vertically_on_load
#undef stbi_zlib_decode_noheader_buffer

// The bytes a PNG's rows take, with a filter byte before each: of the whole picture, or the sum
// over the seven passes of an interlaced one (a pass without pixels has no rows). 0 when the
// count is past what the reader's sizes hold.
static u64 qv_png_data_need(u64 width, u64 height, u64 channels, u64 depth, int interlaced) {
    static const u32 x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const u32 dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    u64 need = 0;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const u64 w = interlaced ? (width + dx[p] - 1 - x0[p]) / dx[p] : width;
        const u64 h = interlaced ? (height + dy[p] - 1 - y0[p]) / dy[p] : height;
        if (interlaced && (width <= x0[p] || height <= y0[p])) continue;
        need += ((channels * w * depth + 7) / 8 + 1) * h;
    }
    return need > 0x7FFFFFFFu - QV_ZLIB_MOST_PER_WRITE ? 0 : need;
}

template <class Context, class Png>
static char* qv_png_inflate(Context* s, Png* z, int interlaced, const char* data, unsigned size, int* out_size,
                            int parse_header) {
    const u64 need = qv_png_data_need(s->img_x, s->img_y, (u64)s->img_n, (u64)z->depth, interlaced);
    if (!need) return (char*)(size_t)stbi__err("too large", "Corrupt PNG");
    stbi__zbuf a;
    char* out = (char*)stbi__malloc((size_t)need);
    if (!out) return (char*)(size_t)stbi__err("outofmem", "Out of memory");
    a.zbuffer = (stbi_uc*)data;
    a.zbuffer_end = (stbi_uc*)data + size;
    a.zout_start = a.zout = out;
    a.zout_end = out + need;
    a.z_expandable = 1;
    a.qv = QvZlibBounds{};
    a.qv.need = (unsigned)need;
    a.qv.most_out = (unsigned)need + QV_ZLIB_MOST_PER_WRITE;
    int ok = stbi__parse_zlib(&a, parse_header);
    if (!ok && a.qv.whole) ok = 1;  // the stream goes on past the picture: the rest is not read
    if (ok && qv_zlib_past_end(&a)) ok = stbi__err("read past buffer", "Corrupt PNG");
    if (!ok && qv_zlib_past_end(&a)) stbi__err("read past buffer", "Corrupt PNG");
    if (ok && (u64)(a.zout - a.zout_start) < need) ok = stbi__err("not enough pixels", "Corrupt PNG");
    if (!ok) {
        STBI_FREE(a.zout_start);
        return nullptr;
    }
    *out_size = (int)(a.zout - a.zout_start);
    return a.zout_start;
}

#pragma GCC diagnostic pop

#undef stbi__grow_buffer_unsafe

namespace {

thread_local ImageRefusal t_refusal = IMAGE_REFUSAL_NONE;
thread_local const char* t_text = "";
thread_local char t_too_large[192];

// What the header says, read without decoding.
struct HeaderScan {
    u32 width, height;
    b32 has_size;
    b32 damaged;
    // The fewest bytes of compressed data that can hold the picture the header claims, and the
    // bytes of such data the file holds (PNG: its data chunks; JPEG: what lies outside its marker
    // segments). 0 and 0 when the header gives no bound.
    u64 least_data;
    u64 data;
};

// Most bytes one byte of deflate data can expand to: a 258-byte match costs at least two bits.
const u64 DEFLATE_MOST_BYTES_PER_BYTE = 1032;

// The decoder takes any run of 0xFF fill bytes before a marker, the first one included; the
// index of the byte after the start-of-image marker, or 0 when the bytes are no JPEG.
int jpeg_start(const stbi_uc* p, int len) {
    if (len < 2 || p[0] != 0xFF) return 0;
    int at = 0;
    while (at < len && p[at] == 0xFF) at++;
    return at < len && p[at] == 0xD8 ? at + 1 : 0;
}

b32 jpeg_frame_marker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The least entropy-coded data of the frame whose header (after its length) is f, n bytes, for
// the frame marker m. Every 8 x 8 block of every component is coded: in a sequential frame with
// at least a DC code and an end-of-block code of a bit each; in a progressive one at least with
// its DC code in the first DC scan (the AC scans can skip runs of blocks in one code), counted
// for the component with the most blocks only, so that a file whose other components' scans
// are missing still passes. Frames the decoder does not read (arithmetic coding, lossless,
// hierarchical) and malformed headers give no bound; the decoder refuses them.
void jpeg_least_data(const stbi_uc* f, int n, int m, HeaderScan* out) {
    const b32 sequential = m == 0xC0 || m == 0xC1, progressive = m == 0xC2;
    if ((!sequential && !progressive) || n < 6) return;
    const u64 h = ((u64)f[1] << 8) | f[2], w = ((u64)f[3] << 8) | f[4];
    const int count = f[5];
    if (count == 0 || n < 6 + 3 * count || w == 0 || h == 0) return;
    u32 hmax = 1, vmax = 1;
    for (int c = 0; c < count; ++c) {
        const u32 hs = f[7 + 3 * c] >> 4, vs = f[7 + 3 * c] & 15;
        if (hs < 1 || hs > 4 || vs < 1 || vs > 4) return;
        hmax = hs > hmax ? hs : hmax;
        vmax = vs > vmax ? vs : vmax;
    }
    u64 blocks = 0, most = 0;
    for (int c = 0; c < count; ++c) {
        const u64 hs = f[7 + 3 * c] >> 4, vs = f[7 + 3 * c] & 15;
        const u64 cw = (w * hs + hmax - 1) / hmax, ch = (h * vs + vmax - 1) / vmax;
        const u64 b = ((cw + 7) / 8) * ((ch + 7) / 8);
        blocks += b;
        most = b > most ? b : most;
    }
    const u64 bits = sequential ? 2 * blocks : most;
    out->least_data = (bits + 7) / 8;
}

// The least deflate data of a PNG whose header chunk's data is f: the picture's bits, filter
// bytes left out, at the most any deflate byte can expand to. Unknown depths and colour types
// give no bound; the decoder refuses them.
void png_least_data(const stbi_uc* f, HeaderScan* out) {
    const u64 depth = f[8];
    u64 channels = 0;
    switch (f[9]) {
        case 0: case 3: channels = 1; break;
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: return;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return;
    const u64 bytes = (u64)out->width * out->height * channels * depth / 8;
    out->least_data = bytes / DEFLATE_MOST_BYTES_PER_BYTE;
}

// The JPEG decoder of this stb_image release fills a Huffman table from the counts a DHT segment
// declares without checking that they total at most 256 symbols: a file declaring more writes past
// the table (into the decoder's state and beyond); and it decodes a scan with whatever a table it
// names holds, defined or not. A JPEG is walked here, marker by marker and across its scans, and
// damaged when any table declares more than 256 symbols, a scan names a Huffman table that no
// segment before it defined, or a segment runs past the end. The first frame header gives the size.
void jpeg_scan(const stbi_uc* p, int len, int at, HeaderScan* out) {
    u32 defined[2] = {0, 0};  // bit per table id, DC and AC
    b32 progressive = 0;
    while (at + 4 <= len) {
        if (p[at] != 0xFF) {
            // Entropy-coded data: skip to the next marker (0xFF not followed by 0 or a restart).
            at++;
            out->data++;
            continue;
        }
        const int m = p[at + 1];
        if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7)) {
            at++;
            out->data++;
            continue;
        }
        if (m == 0xD9) return;
        const int seg = (p[at + 2] << 8) | p[at + 3];
        if (seg < 2 || at + 2 + seg > len) {
            out->damaged = 1;
            return;
        }
        if (jpeg_frame_marker(m) && !out->has_size && seg >= 7) {
            out->height = ((u32)p[at + 5] << 8) | p[at + 6];
            out->width = ((u32)p[at + 7] << 8) | p[at + 8];
            out->has_size = 1;
            progressive = m == 0xC2;
            jpeg_least_data(p + at + 4, seg - 2, m, out);
        }
        if (m == 0xDA && seg >= 3) {
            // A baseline scan decodes with both tables of each component; a progressive one with
            // the DC table in its first DC pass and the AC table in its AC passes. Malformed scan
            // headers are left to the decoder, which refuses them.
            const int n = p[at + 4];
            if (seg >= 6 + 2 * n) {
                const int ss = p[at + 5 + 2 * n], ah = p[at + 7 + 2 * n] >> 4;
                const b32 dc = !progressive || (ss == 0 && ah == 0), ac = !progressive || ss > 0;
                for (int c = 0; c < n; ++c) {
                    const int td = p[at + 6 + 2 * c] >> 4, ta = p[at + 6 + 2 * c] & 15;
                    if ((dc && td < 4 && !(defined[0] >> td & 1)) || (ac && ta < 4 && !(defined[1] >> ta & 1))) {
                        out->damaged = 1;
                        return;
                    }
                }
            }
        }
        if (m == 0xC4) {
            int q = at + 4;
            const int end = at + 2 + seg;
            while (q < end) {
                if (q + 17 > end) {
                    out->damaged = 1;
                    return;
                }
                int n = 0;
                for (int i = 0; i < 16; i++) n += p[q + 1 + i];
                if (n > 256 || q + 17 + n > end) {
                    out->damaged = 1;
                    return;
                }
                if (p[q] >> 4 < 2) defined[p[q] >> 4] |= 1u << (p[q] & 15);
                q += 17 + n;
            }
        }
        at += 2 + seg;
    }
    // The last bytes, too few for a marker segment, are data unless they end the image.
    for (; at < len && !(p[at] == 0xFF && at + 1 < len && p[at + 1] == 0xD9); at++) out->data++;
}

// The size comes from the header chunk. Besides, the PNG decoder copies an empty first image-data
// chunk through a null pointer (before it has any buffer): such a PNG is damaged.
void png_scan(const stbi_uc* p, int len, HeaderScan* out) {
    long at = 8;
    b32 first_data = 1;
    while (at + 8 <= len) {
        const u32 n = read_u32_be(p + at);
        if (memcmp(p + at + 4, "IHDR", 4) == 0 && at + 16 <= len && !out->has_size) {
            out->width = read_u32_be(p + at + 8);
            out->height = read_u32_be(p + at + 12);
            out->has_size = 1;
            if (n >= 13 && at + 8 + 13 <= len) png_least_data(p + at + 8, out);
        }
        if (memcmp(p + at + 4, "IDAT", 4) == 0) {
            if (first_data && n == 0) {
                out->damaged = 1;
                return;
            }
            first_data = 0;
            // A chunk cut short holds only what the file still has.
            const u64 left = (u64)(len - at - 8);
            out->data += n < left ? n : left;
        }
        if (memcmp(p + at + 4, "IEND", 4) == 0) return;
        at += 12 + (long)n;
    }
}

void refuse(ImageRefusal why, const char* text) {
    t_refusal = why;
    t_text = text;
    stbi__err(text, text);
}

// 1 when the decoder may be given the bytes; else the refusal is recorded.
b32 header_check(const stbi_uc* p, int len) {
    static const stbi_uc png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    t_refusal = IMAGE_REFUSAL_NONE;
    t_text = "";
    t_heap_start = t_heap_in_use;
    t_heap_peak = 0;
    HeaderScan scan = {};
    const int jpeg_at = p && len > 0 ? jpeg_start(p, len) : 0;
    if (jpeg_at) {
        jpeg_scan(p, len, jpeg_at, &scan);
    } else if (p && len >= 8 && memcmp(p, png_signature, 8) == 0) {
        png_scan(p, len, &scan);
    } else {
        refuse(IMAGE_REFUSAL_UNSUPPORTED, IMAGE_MSG_UNSUPPORTED);
        return 0;
    }
    if (scan.has_size && (u64)scan.width * scan.height > IMAGE_MAX_PIXELS) {
        format_to_bufferf(t_too_large, sizeof t_too_large, IMAGE_MSG_TOO_LARGE, scan.width, scan.height,
                          (u64)scan.width * scan.height, IMAGE_MAX_PIXELS, IMAGE_MAX_SIDE_OF_SQUARE,
                          IMAGE_MAX_SIDE_OF_SQUARE);
        refuse(IMAGE_REFUSAL_TOO_LARGE, t_too_large);
        return 0;
    }
    if (scan.damaged) {
        refuse(IMAGE_REFUSAL_DAMAGED, IMAGE_MSG_DAMAGED);
        return 0;
    }
    if (scan.data < scan.least_data) {
        format_to_bufferf(t_too_large, sizeof t_too_large, IMAGE_MSG_TOO_LITTLE_DATA, scan.width, scan.height,
                          scan.least_data, scan.data);
        refuse(IMAGE_REFUSAL_DAMAGED, t_too_large);
        return 0;
    }
    return 1;
}

void decoder_failed() {
    t_refusal = IMAGE_REFUSAL_DAMAGED;
    const char* why = stbi_failure_reason_unchecked();
    t_text = why && *why ? why : IMAGE_MSG_DAMAGED;
}

}  // namespace

extern "C" stbi_uc* stbi_load_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp, int req_comp) {
    if (!header_check(buffer, len)) return nullptr;
    stbi_uc* pixels = stbi_load_from_memory_unchecked(buffer, len, x, y, comp, req_comp);
    if (!pixels) decoder_failed();
    return pixels;
}

extern "C" int stbi_info_from_memory(stbi_uc const* buffer, int len, int* x, int* y, int* comp) {
    if (!header_check(buffer, len)) return 0;
    const int ok = stbi_info_from_memory_unchecked(buffer, len, x, y, comp);
    if (!ok) decoder_failed();
    return ok;
}

extern "C" stbi_uc* stbi_load(char const* filename, int* x, int* y, int* comp, int req_comp) {
    FILE* f = filename ? fopen(filename, "rb") : nullptr;
    if (!f) {
        refuse(IMAGE_REFUSAL_DAMAGED, IMAGE_MSG_CANNOT_OPEN);
        return nullptr;
    }
    stbi_uc* bytes = nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    if (size >= 0 && size <= 0x7FFFFFFF && fseek(f, 0, SEEK_SET) == 0) {
        bytes = (stbi_uc*)malloc(size ? (size_t)size : 1);
        if (bytes && fread(bytes, 1, (size_t)size, f) != (size_t)size) {
            free(bytes);
            bytes = nullptr;
        }
    }
    fclose(f);
    if (!bytes) {
        refuse(IMAGE_REFUSAL_DAMAGED, IMAGE_MSG_CANNOT_OPEN);
        return nullptr;
    }
    stbi_uc* pixels = stbi_load_from_memory(bytes, (int)size, x, y, comp, req_comp);
    free(bytes);
    return pixels;
}

extern "C" const char* stbi_failure_reason(void) { return stbi_failure_reason_unchecked(); }

extern "C" void stbi_image_free(void* pixels) { stbi_image_free_unchecked(pixels); }

extern "C" void stbi_set_flip_vertically_on_load(int flip) { stbi_set_flip_vertically_on_load_unchecked(flip); }

extern "C" int stbi_zlib_decode_noheader_buffer(char* out, int out_len, const char* in, int in_len) {
    return stbi_zlib_decode_noheader_buffer_unchecked(out, out_len, in, in_len);
}

ImageRefusal image_last_refusal(void) { return t_refusal; }

const char* image_last_refusal_text(void) { return t_text; }

u64 image_last_decode_peak_bytes(void) { return (u64)t_heap_peak; }
