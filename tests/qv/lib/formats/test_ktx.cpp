// KTX 1: reader refusals with their messages, writer layouts, round trips
// (cubemaps and big-endian files included), RGBA8 files, format names, saving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/ktx.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/formats/formats_test_support.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

namespace {

// Twelve signature bytes that open each file here. The reader compares them byte by byte and names
// the first mismatch; the writer must reproduce them exactly.
const u8 kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads little-endian whatever the host order. The top byte is widened to u32 first, because a
// byte promotes to signed int and shifting 0x80 or more by 24 would overflow it.
u32 get32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

// A hand-made file: header words 16..60 as given, then raw tail bytes.
std::vector<u8> make_file(const u32 words[12], const std::vector<u8>& tail, bool big_endian = false) {
    std::vector<u8> f(kIdentifier, kIdentifier + 12);
    // The marker goes through the same byte-order switch as the words, so a big-endian file starts
    // it with 0x04 and a little-endian one with 0x01. The reader has only this to tell the two
    // apart.
    put32(f, 0x04030201u, big_endian);
    for (int i = 0; i < 12; i++) {
        put32(f, words[i], big_endian);
    }
    // The tail starts at byte 64 and is copied verbatim: big_endian does not reach it, so callers
    // must encode each imageSize in it themselves.
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
}

// Word i lands at byte 16 + 4 * i. The indexes the tests change most are 3 (internal format), 5
// and 6 (width, height), 9 (faces), 10 (levels) and 11 (key/value bytes). The unknown format means
// imageSize is not measured against the dimensions.
struct Header {
    u32 w[12] = {0, 1, 0, 0, 0, 4, 4, 0, 0, 1, 1, 0};  // unknown format 0, 4x4, one face, one level
};

std::string parse_error(const std::vector<u8>& f, Allocator* allocator) {
    // Must exist before the parse, or the message it should return would go uncaptured. A refusal
    // has to show both ways: a 0 result and the logged error.
    LogCapture log;
    KtxInfo info;
    EXPECT_EQ(ktx_parse(f.data(), (u32)f.size(), &info, allocator), 0u);
    return log.only_error();
}

}  // namespace

TEST(KtxParse, RefusalsCarryTheirMessage) {
    TestArena arena;
    Header h;
    // One byte short of the 64-byte header. The bytes are zero as well, so getting the size
    // message shows that length is tested before the identifier.
    std::vector<u8> too_small(63, 0);
    EXPECT_EQ(parse_error(too_small, &arena.allocator), qv_test_msg(KTX_MSG_BUFFER_TOO_BYTES, "63"));

    // A whole header and nothing after it: the four bytes of level 0's imageSize are missing,
    // hence index 0.
    EXPECT_EQ(parse_error(make_file(h.w, {}), &arena.allocator), qv_test_msg(KTX_MSG_MIPMAP_SIZE_EXTENDS, "0"));

    // The four zero bytes are an imageSize of 0, enough for the single level, so the flipped bit
    // is all that can cause the refusal.
    std::vector<u8> bad_id = make_file(h.w, {0, 0, 0, 0});
    bad_id[5] ^= 1;
    EXPECT_EQ(parse_error(bad_id, &arena.allocator), qv_test_msg(KTX_MSG_INVALID_KTX_IDENTIFIER_BYTE, "5"));

    std::vector<u8> bad_marker = make_file(h.w, {0, 0, 0, 0});
    bad_marker[12] = 0x05;
    // Bytes 05 02 03 04 read little-endian are 0x04030205, which is 67305989 in decimal. The
    // message carries the value as read.
    EXPECT_EQ(parse_error(bad_marker, &arena.allocator), qv_test_msg(KTX_MSG_INVALID_ENDIANNESS_MARKER, "67305989"));

    Header wrap;
    wrap.w[11] = 0xFFFFFFF0u;  // 64 + this passes 2^32
    // In 32 bits, 64 + 0xFFFFFFF0 wraps to 48, which lies inside this 68-byte file. The bounds
    // test therefore has to survive the wrap.
    EXPECT_EQ(parse_error(make_file(wrap.w, {0, 0, 0, 0}), &arena.allocator),
              KTX_MSG_KEY_VALUE_DATA);

    // Here the size word is present but its data is not, which gives a different message. Level
    // data starts at 68, and 68 + 0xFFFFFFFC wraps to 64 in 32 bits, so a wrapped end offset would
    // seem to fit.
    EXPECT_EQ(parse_error(make_file(h.w, {0xFC, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}), &arena.allocator),
              qv_test_msg(KTX_MSG_MIPMAP_DATA_EXTENDS, "0"));

    Header two;
    two.w[10] = 2;
    // Level 0 claims 1 byte but takes 4 with padding, so 64 + 4 + 4 reaches the end of the 72-byte
    // file. Level 1 has no room for its size word.
    EXPECT_EQ(parse_error(make_file(two.w, {1, 0, 0, 0, 9, 0, 0, 0}), &arena.allocator),
              qv_test_msg(KTX_MSG_MIPMAP_SIZE_EXTENDS, "1"));
}

TEST(KtxParse, HugeLevelCountFailsBeforeAllocating) {
    TestArena arena;
    Header h;
    h.w[10] = 0xFFFFFFFFu;
    // Level descriptions come from the allocator, so a count taken from the file on trust could
    // request a huge array. Equal usage before and after shows that the levels are walked first.
    const u64 used_before = arena_used(arena.arena);
    // The eight tail bytes are two empty levels, 0 and 1. The walk runs out at index 2, far below
    // the claimed count.
    EXPECT_EQ(parse_error(make_file(h.w, {0, 0, 0, 0, 0, 0, 0, 0}), &arena.allocator),
              qv_test_msg(KTX_MSG_MIPMAP_SIZE_EXTENDS, "2"));
    EXPECT_EQ(arena_used(arena.arena), used_before);
}

TEST(KtxParse, LevelsTooSmallForTheirFormatAreRefused) {
    TestArena arena;
    // The least size is blocks across times blocks down times block bytes, or pixels times pixel
    // bytes. BC1 at 8x8 needs 2 * 2 * 8 = 32, and at 5x3 it needs 2 * 1 * 8 = 16. Later levels use
    // halved dimensions: 8x4 becomes 4x2, still one 16-byte ETC2 RGBA block, so 8 is refused.
    struct Case {
        u32 format, width, height, levels;
        std::vector<u32> image_sizes;
        const char* message;  // null: parses
    } cases[] = {
        {KTX_GL_COMPRESSED_RGB_S3TC_DXT1, 8, 8, 1, {16},
         qv_test_msg(KTX_MSG_MIPMAP_IMAGE_SIZE, "0", "16", "8", "8", "BC1 RGB", "32")},
        {KTX_GL_COMPRESSED_RGB_S3TC_DXT1, 8, 8, 1, {32}, nullptr},
        {KTX_GL_COMPRESSED_RGB_S3TC_DXT1, 5, 3, 1, {16}, nullptr},
        {KTX_GL_COMPRESSED_RGBA8_ETC2_EAC, 8, 4, 2, {32, 8},
         qv_test_msg(KTX_MSG_MIPMAP_IMAGE_SIZE, "1", "8", "4", "2", "ETC2 RGBA", "16")},
        {KTX_GL_RGBA8, 2, 2, 2, {16, 4}, nullptr},
        {KTX_GL_RGBA16F, 2, 2, 1, {16},
         qv_test_msg(KTX_MSG_MIPMAP_IMAGE_SIZE, "0", "16", "2", "2", "RGBA16F", "32")},
        {KTX_GL_COMPRESSED_RGB8_ETC2, 4, 0, 1, {8}, nullptr},   // a 1D texture takes one block row
        {KTX_GL_COMPRESSED_RGB8_ETC2, 4, 0, 1, {4},
         qv_test_msg(KTX_MSG_MIPMAP_IMAGE_SIZE, "0", "4", "4", "0", "Unknown", "8")},
        {0x1234, 64, 64, 1, {4}, nullptr},  // formats the engine does not know are not measured
    };
    for (const Case& c : cases) {
        Header h;
        h.w[3] = c.format;
        h.w[5] = c.width;
        h.w[6] = c.height;
        h.w[10] = c.levels;
        std::vector<u8> tail;
        for (u32 s : c.image_sizes) {
            // The size word holds the unpadded count while the data takes the count rounded up to
            // 4. Zero bytes will do, since the check looks at sizes and not at content.
            put32(tail, s);
            tail.resize(tail.size() + ((s + 3) & ~3u), 0);
        }
        const std::vector<u8> f = make_file(h.w, tail);
        if (c.message) {
            EXPECT_EQ(parse_error(f, &arena.allocator), c.message);
        } else {
            KtxInfo info;
            // The format code is printed on failure because the loop gives no other hint which
            // case broke.
            EXPECT_EQ(ktx_parse(f.data(), (u32)f.size(), &info, &arena.allocator), 1u) << c.format;
        }
    }
}

TEST(KtxParse, FieldsFacesPaddingAndDimensions) {
    TestArena arena;
    // No level count (read as 1), no face count (reported 0, read as one face),
    // imageSize 5 consuming 8 bytes, height 0.
    Header h;
    // The values differ from one another so that two header fields read in the wrong order cannot
    // cancel out.
    h.w[0] = 7, h.w[1] = 4, h.w[2] = 8, h.w[3] = 0x1234, h.w[4] = 9, h.w[5] = 3, h.w[6] = 0, h.w[7] = 1, h.w[8] = 2;
    h.w[9] = 0, h.w[10] = 0, h.w[11] = 4;
    std::vector<u8> tail = {0xEE, 0xEE, 0xEE, 0xEE};  // key/value bytes, skipped
    put32(tail, 5);
    // Five data bytes and three of padding. The parser must report 5 as image_size and 8 as size.
    tail.insert(tail.end(), {1, 2, 3, 4, 5, 0, 0, 0});
    std::vector<u8> f = make_file(h.w, tail);
    KtxInfo info;
    ASSERT_EQ(ktx_parse(f.data(), (u32)f.size(), &info, &arena.allocator), 1u);
    EXPECT_EQ(info.gl_type, 7u);
    EXPECT_EQ(info.gl_type_size, 4u);
    EXPECT_EQ(info.gl_format, 8u);
    EXPECT_EQ(info.gl_internal_format, 0x1234u);
    EXPECT_EQ(info.gl_base_internal_format, 9u);
    EXPECT_EQ(info.pixel_depth, 1u);
    EXPECT_EQ(info.number_of_array_elements, 2u);
    EXPECT_EQ(info.number_of_faces, 0u);
    EXPECT_EQ(info.number_of_mipmap_levels, 1u);
    EXPECT_EQ(info.bytes_of_key_value_data, 4u);
    ASSERT_EQ(info.level_count, 1u);
    EXPECT_EQ(info.levels[0].faces, 1u);
    EXPECT_EQ(info.levels[0].image_size, 5u);
    EXPECT_EQ(info.levels[0].size, 8u);
    // 64 header bytes, 4 key/value bytes and 4 for imageSize make 72. The pointer goes straight
    // into the caller's buffer, so that buffer must outlive the info.
    EXPECT_EQ(info.levels[0].data, f.data() + 72);
    EXPECT_EQ(info.levels[0].height, 0u);

    // Six faces of imageSize 5: 48 bytes. Three levels of a 3x0 texture.
    Header six;
    // With six faces imageSize still counts one face: 5 rounds up to 8, and 6 * 8 gives 48 bytes a
    // level.
    six.w[3] = 0x1234, six.w[5] = 3, six.w[6] = 0, six.w[9] = 6, six.w[10] = 3;
    std::vector<u8> t6;
    for (int level = 0; level < 3; level++) {
        put32(t6, 5);
        // Each level is filled with its own index, so a wrong step between levels shows up in the
        // first data byte read below.
        t6.resize(t6.size() + 48, (u8)level);
    }
    // Assigning to f retires the buffer that the earlier info pointed into; the parse that follows
    // fills info afresh.
    f = make_file(six.w, t6);
    ASSERT_EQ(ktx_parse(f.data(), (u32)f.size(), &info, &arena.allocator), 1u);
    // Level 0 keeps the stored height of 0, but halved dimensions are held at 1 or more. Width
    // goes 3, 1, 1 rather than 3, 1, 0.
    const u32 widths[3] = {3, 1, 1}, heights[3] = {0, 1, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(info.levels[i].size, 48u);
        EXPECT_EQ(info.levels[i].faces, 6u);
        EXPECT_EQ(info.levels[i].width, widths[i]);
        EXPECT_EQ(info.levels[i].height, heights[i]);
        EXPECT_EQ(info.levels[i].data[0], (u8)i);
    }
}

TEST(KtxParse, BigEndianFile) {
    TestArena arena;
    Header h;
    h.w[0] = KTX_GL_UNSIGNED_BYTE, h.w[2] = KTX_GL_RGBA, h.w[3] = KTX_GL_RGBA8, h.w[4] = KTX_GL_RGBA;
    h.w[5] = 2, h.w[6] = 1, h.w[10] = 2;
    std::vector<u8> tail;
    // Size words in the tail have to be swapped by hand to match the header. The pixel bytes after
    // them are single bytes and have no order.
    put32(tail, 8, true);
    tail.insert(tail.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    put32(tail, 4, true);
    tail.insert(tail.end(), {9, 10, 11, 12});
    const std::vector<u8> f = make_file(h.w, tail, true);
    ASSERT_EQ(f[12], 0x04);
    KtxInfo info;
    ASSERT_EQ(ktx_parse(f.data(), (u32)f.size(), &info, &arena.allocator), 1u);
    EXPECT_EQ(info.gl_internal_format, KTX_GL_RGBA8);
    EXPECT_EQ(info.gl_format, KTX_GL_RGBA);
    EXPECT_EQ(info.pixel_width, 2u);
    ASSERT_EQ(info.level_count, 2u);
    EXPECT_EQ(info.levels[0].image_size, 8u);
    EXPECT_EQ(info.levels[1].image_size, 4u);
    // Level 1's data begins at 64 + 4 + 8 + 4 = 80. Arriving there needs level 0's size to have
    // been byte-swapped correctly.
    EXPECT_EQ(info.levels[1].data[0], 9);
}

TEST(KtxWrite, LayoutPaddingAndTooSmall) {
    const u8 a[7] = {1, 2, 3, 4, 5, 6, 7}, b[3] = {8, 9, 10}, c[1] = {11};
    // None of the sizes is a multiple of 4, so each level needs padding: 64 + (4 + 8) + (4 + 4) +
    // (4 + 4) = 92 bytes in total.
    const KtxLevel levels[3] = {{a, 7, 4, 4, 0, 0}, {b, 3, 2, 2, 0, 0}, {c, 1, 1, 1, 0, 0}};
    std::vector<u8> out(92, 0xCC);
    {
        LogCapture log;
        EXPECT_EQ(ktx_write(KTX_GL_COMPRESSED_RGB8_ETC2, levels, 3, out.data(), 91), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(KTX_MSG_WRITE_BUFFER_TOO_SMALL, "92", "91"));
        // The capacity test comes before any output: one byte short leaves the 0xCC filler in
        // place.
        EXPECT_EQ(out[0], 0xCC);
    }
    ASSERT_EQ(ktx_write(KTX_GL_COMPRESSED_RGB8_ETC2, levels, 3, out.data(), 92), 92u);
    EXPECT_EQ(memcmp(out.data(), kIdentifier, 12), 0);
    // Starts at the marker. For compressed data the type, format and base format are 0 and the
    // type size is 1; depth and array count are 0, and there is one face.
    const u32 expect_header[13] = {0x04030201u, 0, 1, 0, KTX_GL_COMPRESSED_RGB8_ETC2, 0, 4, 4, 0, 0, 1, 3, 0};
    for (int i = 0; i < 13; i++) {
        EXPECT_EQ(get32(&out[12 + 4 * i]), expect_header[i]) << i;
    }
    const std::vector<u8> body(out.begin() + 64, out.end());
    const std::vector<u8> expect_body = {7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0,  // level 0, 1 pad byte
                                         3, 0, 0, 0, 8, 9, 10, 0,            // level 1, 1 pad byte
                                         1, 0, 0, 0, 11, 0, 0, 0};           // level 2, 3 pad bytes
    // Comparing the whole body also pins the padding to zero, because the buffer was filled with
    // 0xCC beforehand.
    EXPECT_EQ(body, expect_body);

    // The typed writer: silent when too small, its own header fields.
    LogCapture log;
    EXPECT_EQ(ktx_write_typed(KTX_GL_RGBA16F, KTX_GL_RGBA, KTX_GL_HALF_FLOAT, levels, 3, out.data(), 91), 0u);
    EXPECT_TRUE(log.messages().empty());
    struct TypedCase {
        // Half float is the case with a type size of 2; the other two types give 4.
        u32 type, type_size;
    } typed[] = {{KTX_GL_HALF_FLOAT, 2}, {KTX_GL_UNSIGNED_BYTE, 4}, {0x1406, 4}};
    for (const TypedCase& t : typed) {
        // One level takes 64 + 4 + 8 = 76 bytes. The result is what was written, not the 92
        // offered. The sizes are taken as given: 7 bytes is not a 4x4 RGBA16F image.
        ASSERT_EQ(ktx_write_typed(KTX_GL_RGBA16F, KTX_GL_RGBA, t.type, levels, 1, out.data(), 92), 76u);
        EXPECT_EQ(get32(&out[16]), t.type);
        EXPECT_EQ(get32(&out[20]), t.type_size);
        EXPECT_EQ(get32(&out[24]), KTX_GL_RGBA);
        EXPECT_EQ(get32(&out[28]), KTX_GL_RGBA16F);
        EXPECT_EQ(get32(&out[32]), KTX_GL_RGBA);
        EXPECT_EQ(get32(&out[56]), 1u);
    }
}

TEST(KtxWrite, CubemapLayoutAndRoundTrip) {
    TestArena arena;
    u8 faces[6][6];
    for (int f = 0; f < 6; f++) {
        memset(faces[f], 10 + f, 6);
    }
    // The 6 is the byte count of one face. Total size is 64 + 4 + 6 * (6 + 2) = 116, with a single
    // size word for all six faces.
    KtxCubeLevel level = {{faces[0], faces[1], faces[2], faces[3], faces[4], faces[5]}, 6, 2, 2};
    std::vector<u8> out(116);
    {
        LogCapture log;
        // The unknown format code matters for the parse further down: a known one would have these
        // 6 bytes measured against 2x2.
        EXPECT_EQ(ktx_write_cubemap(0x1234u, KTX_GL_RGBA, KTX_GL_HALF_FLOAT, &level, 1, out.data(), 115), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(KTX_MSG_CUBEMAP_WRITE_BUFFER_TOO, "116", "115"));
    }
    ASSERT_EQ(ktx_write_cubemap(0x1234u, KTX_GL_RGBA, KTX_GL_HALF_FLOAT, &level, 1, out.data(), 116), 116u);
    EXPECT_EQ(get32(&out[52]), 6u);  // numberOfFaces
    EXPECT_EQ(get32(&out[64]), 6u);           // imageSize: one face
    for (int f = 0; f < 6; f++) {
        EXPECT_EQ(out[68 + 8 * f], 10 + f);
        EXPECT_EQ(out[68 + 8 * f + 6], 0);  // each face padded on its own
        EXPECT_EQ(out[68 + 8 * f + 7], 0);
    }
    KtxInfo info;
    ASSERT_EQ(ktx_parse(out.data(), 116, &info, &arena.allocator), 1u);
    EXPECT_EQ(info.number_of_faces, 6u);
    EXPECT_EQ(info.gl_type_size, 2u);
    // size spans the six padded faces, 6 * 8, while image_size stays the unpadded length of one.
    EXPECT_EQ(info.levels[0].size, 48u);
    EXPECT_EQ(info.levels[0].image_size, 6u);
}

TEST(KtxWrite, RoundTripsFormatSizesAndPayloads) {
    TestArena arena;
    const u32 widths[4] = {13, 6, 3, 1}, heights[4] = {5, 2, 1, 1};
    std::vector<std::vector<u8>> payloads;
    std::vector<KtxLevel> levels;
    for (int i = 0; i < 4; i++) {
        // Rounds up to whole 4x4 blocks of 8 bytes: 13x5 gives 4 * 2 blocks, so 64 bytes, then 16,
        // 8 and 8.
        std::vector<u8> p(((widths[i] + 3) / 4) * ((heights[i] + 3) / 4) * 8);
        for (size_t j = 0; j < p.size(); j++) {
            p[j] = (u8)(j * 7 + i);
        }
        payloads.push_back(p);
    }
    // Pointers are taken in a second loop, once payloads has stopped growing, so no later
    // push_back can disturb what they refer to.
    for (int i = 0; i < 4; i++) {
        levels.push_back({payloads[i].data(), (u32)payloads[i].size(), widths[i], heights[i], 0, 0});
    }
    std::vector<u8> out(4096);
    const u32 n = ktx_write(KTX_GL_COMPRESSED_SRGB8_ETC2, levels.data(), 4, out.data(), (u32)out.size());
    ASSERT_GT(n, 0u);
    KtxInfo info;
    // Parses only the n bytes written, not the spare room in the buffer. A KTX file stores just
    // the top dimensions, so the level sizes checked below are derived by halving.
    ASSERT_EQ(ktx_parse(out.data(), n, &info, &arena.allocator), 1u);
    EXPECT_EQ(info.gl_internal_format, KTX_GL_COMPRESSED_SRGB8_ETC2);
    EXPECT_EQ(info.pixel_width, 13u);
    EXPECT_EQ(info.pixel_height, 5u);
    ASSERT_EQ(info.level_count, 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(info.levels[i].width, widths[i]);
        EXPECT_EQ(info.levels[i].height, heights[i]);
        ASSERT_EQ(info.levels[i].image_size, payloads[i].size());
        EXPECT_EQ(memcmp(info.levels[i].data, payloads[i].data(), payloads[i].size()), 0);
    }
}

TEST(KtxWrite, NoLevelsIsAContractViolation) {
    u8 out[128];
    // An empty level list ends the process instead of returning 0. The death test runs the call in
    // a child process, so the suite carries on.
    EXPECT_DEATH(ktx_write(KTX_GL_RGBA8, nullptr, 0, out, sizeof(out)), "ktx_write: needs at least one level");
}

TEST(KtxRgba8, FileSizeHeaderAndOffsets) {
    // Levels are 4x2, 2x1 and 1x1: 64 + (4 + 32) + (4 + 8) + (4 + 4) = 120.
    EXPECT_EQ(ktx_rgba8_file_size(4, 2, 3), 120u);
    // Dimensions stay at 1 once they get there, so surplus levels still cost 8 bytes each and the
    // count is not capped.
    EXPECT_EQ(ktx_rgba8_file_size(1, 1, 1000), 64u + 8000u);
    EXPECT_EQ(ktx_rgba8_file_size(32768, 32768, 1), 0u);        // 4 GiB of pixels
    EXPECT_EQ(ktx_rgba8_file_size(1, 1, 0xFFFFFFFFu), 0u);      // 8 bytes a level passes 2^32
    // The largest square that fits: 4294705224 bytes, just under 2^32. A result of 0 is kept for
    // sizes a u32 cannot hold.
    EXPECT_EQ(ktx_rgba8_file_size(32767, 32767, 1), 64u + 4u + 32767u * 32767u * 4u);

    TestArena arena;
    const u32 size = ktx_rgba8_file_size(4, 2, 3);
    std::vector<u8> file(size, 0xAA);
    u32 offsets[3];
    // Writes the header and the size words and leaves the pixels to the caller, who puts them at
    // the returned offsets. The 1 selects the sRGB format.
    ktx_write_rgba8_header(file.data(), 4, 2, 3, 1, offsets);
    EXPECT_EQ(offsets[0], 68u);
    EXPECT_EQ(offsets[1], 68u + 32 + 4);
    EXPECT_EQ(offsets[2], 68u + 32 + 4 + 8 + 4);
    memset(&file[offsets[0]], 1, 32);
    memset(&file[offsets[1]], 2, 8);
    memset(&file[offsets[2]], 3, 4);
    KtxInfo info;
    ASSERT_EQ(ktx_parse(file.data(), size, &info, &arena.allocator), 1u);
    EXPECT_EQ(info.gl_type, KTX_GL_UNSIGNED_BYTE);
    EXPECT_EQ(info.gl_type_size, 1u);
    EXPECT_EQ(info.gl_format, KTX_GL_RGBA);
    EXPECT_EQ(info.gl_internal_format, KTX_GL_SRGB8_ALPHA8);
    EXPECT_EQ(info.gl_base_internal_format, KTX_GL_RGBA);
    ASSERT_EQ(info.level_count, 3u);
    EXPECT_EQ(info.levels[1].width, 2u);
    EXPECT_EQ(info.levels[1].height, 1u);
    EXPECT_EQ(info.levels[2].image_size, 4u);
    EXPECT_EQ(info.levels[2].data[0], 3);

    ktx_write_rgba8_header(file.data(), 4, 2, 3, 0, offsets);
    // Byte 28 is header word 3, the internal format. With the sRGB flag at 0 it becomes plain
    // RGBA8.
    EXPECT_EQ(get32(&file[28]), KTX_GL_RGBA8);
}

TEST(KtxFormats, NamesClassesAndSrgb) {
    // Codes are spelled as numbers, so a changed constant would be noticed. format_class indexes
    // the class_names table below; linear and sRGB variants share a class, as 0x83F0 and 0x8C4C
    // do.
    struct Case {
        u32 code;
        const char* name;
        u32 format_class;
        b32 srgb;
    } cases[] = {
        {0x8058, "RGBA8", 10, 0},          {0x8C43, "sRGBA8", 10, 1},           {0x881A, "RGBA16F", 8, 0},
        {0x822F, "RG16F", 9, 0},           {0x83F0, "BC1 RGB", 1, 0},           {0x83F1, "BC1 RGBA", 1, 0},
        {0x83F2, "BC2 RGBA", 2, 0},        {0x83F3, "BC3 RGBA", 3, 0},          {0x8C4C, "BC1 sRGB", 1, 1},
        {0x8C4D, "BC1 sRGBA", 1, 1},       {0x8C4E, "BC2 sRGBA", 2, 1},         {0x8C4F, "BC3 sRGBA", 3, 1},
        {0x8DBD, "BC5 RG", 4, 0},          {0x8DBE, "BC5 RG (signed)", 4, 0},   {0x8E8C, "BC7 RGBA", 5, 0},
        {0x8E8D, "BC7 sRGBA", 5, 1},       {0x9272, "Unknown", 0, 0},           {0x9274, "Unknown", 0, 0},
        {0x9275, "Unknown", 0, 0},         {0x9278, "ETC2 RGBA", 7, 0},         {0x9279, "ETC2 sRGBA", 7, 1},
        {0x93B0, "ASTC 4x4 RGBA", 6, 0},   {0x93D0, "ASTC 4x4 sRGBA", 6, 1},    {0x1234, "Unknown", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ktx_format_name(c.code), c.name) << std::hex << c.code;
        EXPECT_EQ(ktx_format_class(c.code), c.format_class) << std::hex << c.code;
        EXPECT_EQ(ktx_format_is_srgb(c.code), c.srgb) << std::hex << c.code;
    }
    const char* class_names[12] = {"Unknown",  "BC1 (DXT1)", "BC2 (DXT3)", "BC3 (DXT5)", "BC5 (RGTC2)", "BC7 (BPTC)",
                                   "ASTC 4x4", "ETC2",       "RGBA16F",    "RG16F",      "RGBA8",       "Unknown"};
    // Goes one past the last class: 11 must give "Unknown" just as 0 does.
    for (u32 i = 0; i < 12; i++) {
        EXPECT_STREQ(ktx_format_class_name(i), class_names[i]) << i;
    }
}

TEST(KtxSave, WritesTheFileAndCutsLongPaths) {
    TestArena arena;
    const std::string dir = qv_test_make_temp_dir("ktx");
    const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const KtxLevel level = {data, 8, 4, 4, 0, 0};
    ASSERT_EQ(ktx_save(KTX_GL_COMPRESSED_RGB8_ETC2, &level, 1, (dir + "/tex").c_str(), "_etc2.ktx", &arena.allocator),
              1u);
    OsFileData f;
    os_read_file(&f, (dir + "/tex_etc2.ktx").c_str(), &arena.allocator);
    ASSERT_EQ(f.ok, 1u);
    std::vector<u8> expect(76);
    ASSERT_EQ(ktx_write(KTX_GL_COMPRESSED_RGB8_ETC2, &level, 1, expect.data(), 76), 76u);
    // The saved file must equal what ktx_write puts in memory: 64 + 4 + 8 = 76 bytes for one
    // block.
    EXPECT_EQ(std::vector<u8>(f.data, f.data + f.size), expect);

    // A 608-byte join is cut to its first 511 bytes, inside the file name.
    std::string base = dir;
    // Length is built from 60-character directories because common file systems limit a single
    // name to 255 bytes. Leaving the loop at 320 or more keeps the cut file name at 190 characters
    // or fewer.
    while (base.size() < 320) {
        base += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    }
    base += "/" + std::string(600 - base.size() - 1, 'f');
    ASSERT_EQ(base.size(), 600u);
    // Cutting the path is not an error: the call still returns 1, though the suffix is lost and
    // the file has a shorter name.
    ASSERT_EQ(ktx_save(KTX_GL_COMPRESSED_RGB8_ETC2, &level, 1, base.c_str(), "_etc2.ktx", &arena.allocator), 1u);
    struct stat st;
    EXPECT_EQ(stat(base.substr(0, 511).c_str(), &st), 0);

    // A failed write is a 0 result (the writer logs its own reason).
    LogCapture log;
    // The parent directory does not exist and is not created, so opening the file fails.
    EXPECT_EQ(ktx_save(KTX_GL_COMPRESSED_RGB8_ETC2, &level, 1, (dir + "/missing/tex").c_str(), "_etc2.ktx",
                       &arena.allocator),
              0u);
}
