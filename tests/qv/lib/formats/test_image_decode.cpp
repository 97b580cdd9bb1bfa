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
