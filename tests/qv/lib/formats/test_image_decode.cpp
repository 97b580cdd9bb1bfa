// The image decoder's entry points: only PNG and JPEG are decoded, files its decoder would
// mishandle are refused, images over the size limit are refused from their header, and ordinary
// PNG and JPEG files still decode.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/image_decode.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

std::string corpus(const char* target, const char* name) {
    return test_read_file(qv_test_source_path((std::string("tests/fuzz/corpus/") + target + "/" + name).c_str()));
}

std::string corpus(const char* name) { return corpus("fuzz_image_source", name); }

void put_be32(std::string* s, u32 v) {
    for (int i = 3; i >= 0; --i) s->push_back((char)(v >> (8 * i)));
}

// A PNG signature and header chunk claiming width x height (RGBA, 8 bits), one data chunk of
// `data` bytes (a zlib header, then zeros) and the end chunk: the header is whole, the pixels are
// not there.
std::string png_claiming(u32 width, u32 height, u32 data = 2) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    put_be32(&s, 13);
    s += "IHDR";
    put_be32(&s, width);
    put_be32(&s, height);
    s += std::string("\x08\x06\x00\x00\x00", 5);
    put_be32(&s, 0);  // the decoder does not check chunk checksums
    put_be32(&s, data);
    s += "IDAT";
    s += std::string("\x78\x01", 2);
    s += std::string(data - 2, '\0');
    put_be32(&s, 0);
    put_be32(&s, 0);
    s += "IEND";
    put_be32(&s, 0);
    return s;
}

// A JPEG start and frame header (baseline, or progressive with frame marker 0xC2) claiming
// width x height with the components' sampling factors given (one grey component when none),
// `data` bytes of entropy-coded data and the end marker.
std::string jpeg_claiming(u32 width, u32 height, u32 data = 0, u8 frame = 0xC0, std::vector<u8> sampling = {0x11}) {
    std::string s("\xFF\xD8\xFF", 3);
    s.push_back((char)frame);
    const u32 seg = 8 + 3 * (u32)sampling.size();
    s.push_back((char)(seg >> 8));
    s.push_back((char)seg);
    s.push_back(8);
    s.push_back((char)(height >> 8));
    s.push_back((char)height);
    s.push_back((char)(width >> 8));
    s.push_back((char)width);
    s.push_back((char)sampling.size());
    for (size_t c = 0; c < sampling.size(); ++c) {
        s.push_back((char)(c + 1));
        s.push_back((char)sampling[c]);
        s.push_back(0);
    }
    s += std::string(data, '\x55');
    s += std::string("\xFF\xD9", 2);
    return s;
}

struct Outcome {
    bool info;
    bool decoded;
    int w, h;
};

Outcome try_both(const std::string& bytes) {
    Outcome o = {};
    int w = 0, h = 0, comp = 0;
    o.info = stbi_info_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &comp) != 0;
    stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &o.w, &o.h, &comp, 4);
    o.decoded = pixels != nullptr;
    if (pixels) stbi_image_free(pixels);
    return o;
}

}  // namespace

TEST(ImageDecode, DamagedTablesAndChunksAreRefusedOrdinaryFilesDecode) {
    const struct {
        const char* file;
        bool decodes;
        int w, h;
    } cases[] = {
        {"jpeg_huffman_table_of_too_many_symbols", false, 0, 0},
        {"jpeg_fill_bytes_before_the_start", false, 0, 0},
        {"png_empty_first_data_chunk", false, 0, 0},
        {"rgb_16x16.jpg", true, 16, 16},
        {"gray_16x16.jpg", true, 16, 16},
        {"rgba_4x4.png", true, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = corpus(c.file);
        ASSERT_FALSE(bytes.empty());
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)bytes.data(), (int)bytes.size(), &w, &h, &comp, 4);
        EXPECT_EQ(pixels != nullptr, c.decodes);
        EXPECT_EQ(image_last_refusal(), c.decodes ? IMAGE_REFUSAL_NONE : IMAGE_REFUSAL_DAMAGED);
        if (pixels) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
            EXPECT_STREQ(image_last_refusal_text(), "");
            stbi_image_free(pixels);
        }
    }
}

// Formats the decoder library also knows are refused from their first bytes, whatever they hold:
// a PNM file with a 16-bit maximum read past its pixels, one with a header number past the int
// range overflowed, and well-formed 1 x 1 BMP, PGM, TGA and HDR files decoded before.
TEST(ImageDecode, OnlyPngAndJpegAreDecoded) {
    const std::string bmp = std::string("BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                                        "\x04\0\0\0\x13\x0B\0\0\x13\x0B\0\0\0\0\0\0\0\0\0\0\x10\x20\x30\0",
                                        58);
    const std::string pgm("P5\n1 1\n255\n\x80", 12);
    const std::string tga = std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0", 18) + "\x10\x20\x30";
    const std::string hdr = std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n") + "\x80\x80\x80\x80";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"pnm16_heap_overread.ppm", corpus("pnm16_heap_overread.ppm")},
        {"pnm_header_overflow.ppm", corpus("pnm_header_overflow.ppm")},
        {"bmp", bmp},
        {"pgm", pgm},
        {"tga", tga},
        {"hdr", hdr},
        {"one byte", std::string("\xFF", 1)},
        {"text", "not an image at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const Outcome o = try_both(c.bytes);
        EXPECT_FALSE(o.info);
        EXPECT_FALSE(o.decoded);
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_UNSUPPORTED);
        EXPECT_STREQ(image_last_refusal_text(), IMAGE_MSG_UNSUPPORTED);
        EXPECT_STREQ(stbi_failure_reason(), IMAGE_MSG_UNSUPPORTED);
    }
    int w = 0, h = 0, comp = 0;
    EXPECT_EQ(stbi_load_from_memory(nullptr, 0, &w, &h, &comp, 4), nullptr);
    EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_UNSUPPORTED);
}

// A JPEG whose scan names a Huffman table that no segment defined is refused before decoding (the
// decoder would index its tables with what its memory held). One whose entropy-coded data ends at
// a marker before its blocks do is read on, the missing bits as zeros, without a shift out of
// range (the sanitized run of this test is that check), and then refused by the decoder.
TEST(ImageDecode, JpegScansWithUndefinedTablesAreRefusedShortDataDecodes) {
    const std::string undefined_table = corpus("jpeg_uninit_huffman.jpg");
    ASSERT_FALSE(undefined_table.empty());
    Outcome o = try_both(undefined_table);
    EXPECT_FALSE(o.info);
    EXPECT_FALSE(o.decoded);
    EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
    EXPECT_STREQ(image_last_refusal_text(), IMAGE_MSG_DAMAGED);

    const std::string short_data = corpus("fuzz_texture_source", "jpeg_shift32").substr(1);  // its first byte picks a mode
    ASSERT_FALSE(short_data.empty());
    o = try_both(short_data);
    EXPECT_TRUE(o.info);
    EXPECT_FALSE(o.decoded);
    EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
    EXPECT_STRNE(image_last_refusal_text(), "");
}

// The size limit is read from the header, before decoding: a picture of more pixels than
// 16384 x 16384 is refused as too large, with its size and the limit, from both calls.
TEST(ImageDecode, PicturesOverTheLimitAreRefusedFromTheirHeader) {
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
    } over[] = {
        {"png 20000 x 20000", png_claiming(20000, 20000),
         "picture too large: 20000 x 20000 is 400000000 pixels, more than the 268435456 (16384 x 16384) an image may have"},
        {"png 16385 x 16384", png_claiming(16385, 16384),
         "picture too large: 16385 x 16384 is 268451840 pixels, more than the 268435456 (16384 x 16384) an image may have"},
        {"png 4294967295 x 4294967295", png_claiming(0xFFFFFFFFu, 0xFFFFFFFFu),
         "picture too large: 4294967295 x 4294967295 is 18446744065119617025 pixels, more than the 268435456 (16384 x "
         "16384) an image may have"},
        {"jpeg 20000 x 20000", jpeg_claiming(20000, 20000),
         "picture too large: 20000 x 20000 is 400000000 pixels, more than the 268435456 (16384 x 16384) an image may have"},
    };
    for (const auto& c : over) {
        SCOPED_TRACE(c.name);
        const Outcome o = try_both(c.bytes);
        EXPECT_FALSE(o.info);
        EXPECT_FALSE(o.decoded);
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_TOO_LARGE);
        EXPECT_STREQ(image_last_refusal_text(), c.text);
        EXPECT_STREQ(stbi_failure_reason(), c.text);
    }
    // At the limit and with a long thin side the header is accepted, given the least data such
    // a picture can be coded in (the pixels are missing, so only the size query succeeds).
    const struct {
        const char* name;
        std::string bytes;
        int w, h;
    } within[] = {
        {"png 16384 x 16384", png_claiming(16384, 16384, 16384u * 16384 * 4 / 1032), 16384, 16384},
        {"png 20000 x 100", png_claiming(20000, 100, 20000u * 100 * 4 / 1032), 20000, 100},
        {"jpeg 16384 x 16384", jpeg_claiming(16384, 16384, 2048 * 2048 * 2 / 8), 16384, 16384},
    };
    for (const auto& c : within) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0, comp = 0;
        EXPECT_TRUE(stbi_info_from_memory((const stbi_uc*)c.bytes.data(), (int)c.bytes.size(), &w, &h, &comp));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_NONE);
    }
}

// A picture is refused as damaged, before any of its memory is taken, when the file holds less
// compressed data than its header's size can be coded in: deflate expands a byte to at most 1032
// (the rows' bits counted, their filter bytes not); a sequential JPEG codes every 8 x 8 block of
// every component in two bits or more, a progressive one each block of its largest component
// in a bit or more. One byte more than that bound is accepted by the header check.
TEST(ImageDecode, PicturesLargerThanTheirDataCanHoldAreRefusedWithTheSizes) {
    const struct {
        const char* name;
        std::string least;  // the least data such a picture takes
        std::string less;   // a byte less
        u32 w, h;
        u64 bound;
    } cases[] = {
        {"png rgba 16384 x 16384", png_claiming(16384, 16384, 1040447), png_claiming(16384, 16384, 1040446), 16384,
         16384, 1040447},
        {"png rgba 1032 x 3", png_claiming(1032, 3, 12), png_claiming(1032, 3, 11), 1032, 3, 12},
        {"baseline grey 16384 x 16384", jpeg_claiming(16384, 16384, 1048576), jpeg_claiming(16384, 16384, 1048575),
         16384, 16384, 1048576},
        // 4:2:0 colour: a luma block for every 8 x 8 pixels and a block of each chroma for 16 x 16.
        {"baseline 4:2:0 4096 x 4096", jpeg_claiming(4096, 4096, 98304, 0xC0, {0x22, 0x11, 0x11}),
         jpeg_claiming(4096, 4096, 98303, 0xC0, {0x22, 0x11, 0x11}), 4096, 4096, 98304},
        // Partial blocks count as whole ones: 9 x 9 is four blocks.
        {"baseline grey 9 x 9", jpeg_claiming(9, 9, 1), jpeg_claiming(9, 9, 0), 9, 9, 1},
        {"progressive 4:2:0 4096 x 4096", jpeg_claiming(4096, 4096, 32768, 0xC2, {0x22, 0x11, 0x11}),
         jpeg_claiming(4096, 4096, 32767, 0xC2, {0x22, 0x11, 0x11}), 4096, 4096, 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0, comp = 0;
        EXPECT_TRUE(stbi_info_from_memory((const stbi_uc*)c.least.data(), (int)c.least.size(), &w, &h, &comp));
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_NONE);
        const Outcome o = try_both(c.less);
        EXPECT_FALSE(o.info);
        EXPECT_FALSE(o.decoded);
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
        EXPECT_STREQ(image_last_refusal_text(), qv_test_msg(IMAGE_MSG_TOO_LITTLE_DATA, c.w, c.h, c.bound, c.bound - 1));
    }

    // A real 16 x 16 colour JPEG (4:2:0) whose frame header is made to claim 16384 x 16384: its
    // few hundred bytes of scan data are far from the 1572864 such a picture takes.
    std::string grown = corpus("rgb_16x16.jpg");
    const size_t sof = grown.find("\xFF\xC0", 0, 2);
    ASSERT_NE(sof, std::string::npos);
    grown[sof + 5] = grown[sof + 7] = 0x40;  // height and width, big-endian 0x4000
    grown[sof + 6] = grown[sof + 8] = 0x00;
    const Outcome o = try_both(grown);
    EXPECT_FALSE(o.info);
    EXPECT_FALSE(o.decoded);
    EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
    EXPECT_EQ(std::string(image_last_refusal_text()).rfind(
                  "damaged image: a 16384 x 16384 picture takes at least 1572864 bytes of compressed data, the file has ", 0),
              0u)
        << image_last_refusal_text();
}

// A PNG whose deflate data holds a distance code that no stream may hold (30 or 31: a copy from
// the place being written) is refused as damaged; before, it decoded with pixels never written.
// So is one holding a length code no stream may hold (286 or 287: here 286, a copy of no bytes
// between two literals that end the picture's data, which decoded as if it were not there).
// And a file read by name goes through the same checks as the bytes in memory.
TEST(ImageDecode, PngWithAnInvalidDistanceOrLengthCodeIsRefusedAndFilesAreChecked) {
    struct Case {
        const char* file;
        size_t size;
    };
    for (const Case& c : {Case{"png_invalid_distance_code", 121}, Case{"png_invalid_length_code", 68}}) {
        const std::string bad = corpus("fuzz_texture_source", c.file).substr(1);  // mode byte
        ASSERT_EQ(bad.size(), c.size) << c.file;
        const Outcome o = try_both(bad);
        EXPECT_TRUE(o.info) << c.file;
        EXPECT_FALSE(o.decoded) << c.file;
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED) << c.file;
    }

    int w = 0, h = 0, comp = 0;
    const std::string dir = qv_test_source_path("tests/fuzz/corpus/fuzz_image_source/");
    stbi_uc* pixels = stbi_load((dir + "rgba_4x4.png").c_str(), &w, &h, &comp, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    stbi_image_free(pixels);
    EXPECT_EQ(stbi_load((dir + "jpeg_uninit_huffman.jpg").c_str(), &w, &h, &comp, 4), nullptr);
    EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
    EXPECT_EQ(stbi_load((dir + "no such file.png").c_str(), &w, &h, &comp, 4), nullptr);
    EXPECT_STREQ(image_last_refusal_text(), IMAGE_MSG_CANNOT_OPEN);
}

// The image writer's deflate compressor (compiled into qv_formats with the image writer).
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int data_len, int* out_len, int quality);

namespace {

// A PNG of any colour type and bit depth, interlaced or not, with samples from a fixed pattern,
// and the RGBA8 picture the decoder should give for it.
struct PngPicture {
    std::string file;
    std::vector<u8> rgba;
    u64 data_bytes;  // the rows' bytes with their filter bytes, all passes
};

u32 png_channels(u8 color) { return color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1; }

u32 png_sample(u32 x, u32 y, u32 c, u8 depth) {
    if (depth == 16) return (x * 4099u + y * 771u + c * 911u + 17u) & 0xFFFFu;
    return (x * 7u + y * 13u + c * 5u + 1u) & ((1u << depth) - 1u);
}

u8 png_palette(u32 i, u32 k) { return (u8)(k == 0 ? i * 37u : k == 1 ? i * 91u + 3u : 255u - i); }

void put_chunk(std::string* s, const char* type, const std::string& body) {
    put_be32(s, (u32)body.size());
    *s += type;
    *s += body;
    put_be32(s, 0);  // the decoder does not check chunk checksums
}

// `rows` are the filtered rows (a 0 filter byte, then the packed samples) of every pass; the
// compressed stream holds `more` bytes of a pattern after them (less than 0: it lacks their last
// -more bytes), and `cut` bytes are left off its end.
std::string png_file(u32 w, u32 h, u8 color, u8 depth, bool interlaced, std::vector<u8> rows, i64 more, u32 cut) {
    for (i64 i = 0; i < more; ++i) rows.push_back((u8)(i * 29));
    if (more < 0) rows.resize(rows.size() - (size_t)-more);
    int zsize = 0;
    u8* z = stbi_zlib_compress(rows.data(), (int)rows.size(), &zsize, 8);
    EXPECT_NE(z, nullptr);
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(&ihdr, w);
    put_be32(&ihdr, h);
    ihdr += std::string{(char)depth, (char)color, 0, 0, (char)(interlaced ? 1 : 0)};
    put_chunk(&s, "IHDR", ihdr);
    if (color == 3) {
        std::string plte;
        for (u32 i = 0; i < (1u << depth); ++i)
            for (u32 k = 0; k < 3; ++k) plte.push_back((char)png_palette(i, k));
        put_chunk(&s, "PLTE", plte);
    }
    put_chunk(&s, "IDAT", std::string((const char*)z, (size_t)zsize - cut));
    put_chunk(&s, "IEND", "");
    free(z);
    return s;
}

PngPicture png_picture(u32 w, u32 h, u8 color, u8 depth, bool interlaced, i64 more = 0, u32 cut = 0) {
    static const u32 x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const u32 dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    const u32 n = png_channels(color);
    std::vector<u8> rows;
    for (u32 p = 0; p < (interlaced ? 7u : 1u); ++p) {
        const u32 ox = interlaced ? x0[p] : 0, oy = interlaced ? y0[p] : 0;
        const u32 sx = interlaced ? dx[p] : 1, sy = interlaced ? dy[p] : 1;
        for (u32 y = oy; y < h; y += sy) {
            if (ox >= w) break;
            rows.push_back(0);
            u32 bits = 0, acc = 0;
            for (u32 x = ox; x < w; x += sx) {
                for (u32 c = 0; c < n; ++c) {
                    const u32 v = png_sample(x, y, c, depth);
                    if (depth == 16) {
                        rows.push_back((u8)(v >> 8));
                        rows.push_back((u8)v);
                        continue;
                    }
                    acc = (acc << depth) | v;
                    bits += depth;
                    if (bits == 8) {
                        rows.push_back((u8)acc);
                        acc = bits = 0;
                    }
                }
            }
            if (bits) rows.push_back((u8)(acc << (8 - bits)));
        }
    }
    PngPicture out;
    out.data_bytes = rows.size();
    out.rgba.resize((size_t)w * h * 4);
    static const u32 scale[9] = {0, 255, 85, 0, 17, 0, 0, 0, 1};
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            u8* px = &out.rgba[((size_t)y * w + x) * 4];
            u32 v[4];
            for (u32 c = 0; c < n; ++c) {
                const u32 s = png_sample(x, y, c, depth);
                v[c] = depth == 16 ? s >> 8 : color == 3 ? s : s * scale[depth];
            }
            if (color == 3) {
                for (u32 k = 0; k < 3; ++k) px[k] = png_palette(v[0], k);
                px[3] = 255;
            } else if (n <= 2) {
                px[0] = px[1] = px[2] = (u8)v[0];
                px[3] = n == 2 ? (u8)v[1] : 255;
            } else {
                for (u32 k = 0; k < 3; ++k) px[k] = (u8)v[k];
                px[3] = n == 4 ? (u8)v[3] : 255;
            }
        }
    }
    out.file = png_file(w, h, color, depth, interlaced, rows, more, cut);
    return out;
}

}  // namespace

// Every colour type at every bit depth it allows, interlaced and not, at sizes where some of
// the seven passes are empty (1 x 1, 5 x 3) and where all of them hold pixels, decodes to the
// picture it codes, and the decoder holds no more than a few times the picture meanwhile.
TEST(ImageDecode, PngOfEveryDepthAndColourTypeDecodesInterlacedOrNot) {
    const struct {
        u8 color;
        std::vector<u8> depths;
    } kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const u32 sizes[][2] = {{1, 1}, {5, 3}, {13, 11}};
    for (const auto& k : kinds) {
        for (const u8 depth : k.depths) {
            for (const bool interlaced : {false, true}) {
                for (const auto& size : sizes) {
                    SCOPED_TRACE(testing::Message() << "colour type " << (int)k.color << ", depth " << (int)depth
                                                    << (interlaced ? ", interlaced " : ", ") << size[0] << " x "
                                                    << size[1]);
                    const PngPicture pic = png_picture(size[0], size[1], k.color, depth, interlaced);
                    int w = 0, h = 0, comp = 0;
                    stbi_uc* pixels =
                        stbi_load_from_memory((const stbi_uc*)pic.file.data(), (int)pic.file.size(), &w, &h, &comp, 4);
                    ASSERT_NE(pixels, nullptr) << image_last_refusal_text();
                    EXPECT_EQ(w, (int)size[0]);
                    EXPECT_EQ(h, (int)size[1]);
                    EXPECT_EQ(std::vector<u8>(pixels, pixels + pic.rgba.size()), pic.rgba);
                    EXPECT_LT(image_last_decode_peak_bytes(), 64u * 1024 + 8 * pic.data_bytes + 16 * pic.rgba.size());
                    stbi_image_free(pixels);
                }
            }
        }
    }
}

// What the reader takes is bounded by the file and the picture, not by what the file claims: a
// 106-byte PNG whose image data chunk claims 2 GB (it once took them before finding the file
// short) is refused holding next to nothing. A stream that codes 8 MB more than the picture's rows
// still gives the picture, the rest unread, in well under a megabyte. One a byte short of the
// rows is refused, and so is one cut inside its blocks: where the reader would go on with zero
// bits past the end of the data, it refuses the data as read past its end.
TEST(ImageDecode, PngInflateIsBoundedByThePictureAndRefusesDataThatEndsEarly) {
    const u64 few_mb = 4u << 20;
    const std::string past_end = corpus("png_inflate_past_end.png");
    ASSERT_EQ(past_end.size(), 106u);
    Outcome o = try_both(past_end);
    EXPECT_TRUE(o.info);
    EXPECT_FALSE(o.decoded);
    EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
    EXPECT_STREQ(image_last_refusal_text(), "outofdata");
    EXPECT_LT(image_last_decode_peak_bytes(), few_mb);
    // The fuzz target of texture sources reads the same bytes after its mode byte.
    EXPECT_EQ(corpus("fuzz_texture_source", "png_inflate_past_end"), std::string(1, '\0') + past_end);

    const PngPicture longer = png_picture(13, 11, 6, 8, false, 8u << 20);
    int w = 0, h = 0, comp = 0;
    stbi_uc* pixels =
        stbi_load_from_memory((const stbi_uc*)longer.file.data(), (int)longer.file.size(), &w, &h, &comp, 4);
    ASSERT_NE(pixels, nullptr) << image_last_refusal_text();
    EXPECT_EQ(std::vector<u8>(pixels, pixels + longer.rgba.size()), longer.rgba);
    EXPECT_LT(image_last_decode_peak_bytes(), 1u << 20);
    stbi_image_free(pixels);

    const struct {
        const char* name;
        PngPicture pic;
        const char* text;
    } short_of[] = {
        {"a byte short", png_picture(13, 11, 2, 8, false, -1), "not enough pixels"},
        {"interlaced, a byte short", png_picture(13, 11, 0, 4, true, -1), "not enough pixels"},
        {"cut inside its blocks", png_picture(64, 64, 6, 8, false, 0, 40), "bad huffman code"},
        {"interlaced, cut inside its blocks", png_picture(64, 64, 6, 16, true, 0, 40), "read past buffer"},
    };
    for (const auto& c : short_of) {
        SCOPED_TRACE(c.name);
        o = try_both(c.pic.file);
        EXPECT_TRUE(o.info);
        EXPECT_FALSE(o.decoded);
        EXPECT_EQ(image_last_refusal(), IMAGE_REFUSAL_DAMAGED);
        EXPECT_STREQ(image_last_refusal_text(), c.text);
        EXPECT_LT(image_last_decode_peak_bytes(), few_mb);
    }
}
