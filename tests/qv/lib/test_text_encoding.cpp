/*
 * Checks the conversions between UTF-8 and UTF-16, the code point and cursor helpers, Base64, the
 * little-endian byte writer, a few bit operations and hex output. Most tests run a table of inputs
 * and put a text in each failure message that names the row. The converters share one convention:
 * the result is the full length needed, whatever the capacity, so a call with a null output
 * measures. Damaged text is replaced piece by piece in the lenient converters and refused as a
 * whole in the strict one. Buffers are often filled with a marker first, so that writes past the
 * allowed end are noticed.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/text_encoding.h"

typedef std::vector<u8> Bytes;
typedef std::vector<u16> Units;

static const u8* bytes_of(const char* s) { return (const u8*)s; }

// The bytes EF BF BD are U+FFFD, the replacement character. A high surrogate that meets no low one
// is replaced alone and the unit after it is looked at afresh, so the A survives and the second of
// two highs can still form a pair. D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
TEST(TextEncoding, Utf16ToUtf8ReplacesUnpairedSurrogatesOnly) {
    struct Case {
        const char* what;
        Units in;
        Bytes want;
    };
    const Case cases[] = {
        {"lone high then A", {0xD83D, 0x0041}, {0xEF, 0xBF, 0xBD, 0x41}},
        {"pair", {0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
        {"lone low", {0xDE00, 0x0042}, {0xEF, 0xBF, 0xBD, 0x42}},
        {"high at the end", {0x41, 0xD800}, {0x41, 0xEF, 0xBF, 0xBD}},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}},
        {"one, two and three bytes", {0x24, 0xA2, 0x20AC}, {0x24, 0xC2, 0xA2, 0xE2, 0x82, 0xAC}},
    };
    for (const Case& c : cases) {
        u8 out[16];
        u32 n = utf16_to_utf8(c.in.data(), (u32)c.in.size(), out, sizeof(out));
        EXPECT_EQ(Bytes(out, out + n), c.want) << c.what;
    }
}

TEST(TextEncoding, Utf16ToUtf8WritesWholeCharactersAndReportsTheFullLength) {
    const Units in = {'a', 0x20AC, 0xD83D, 0xDE00, 'b'};  // 1 + 3 + 4 + 1 bytes
    EXPECT_EQ(utf16_to_utf8(in.data(), (u32)in.size(), nullptr, 0), 9u);
    u8 out[8];
    memset(out, 0xAA, sizeof(out));
    // The return value of 9 exceeds the capacity of 6; comparing the two is how a caller learns
    // that the text was cut.
    EXPECT_EQ(utf16_to_utf8(in.data(), (u32)in.size(), out, 6), 9u);
    // The four-byte character does not fit in the two bytes left; nor may the
    // single 'b' after it, or the output would not be a prefix.
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{'a', 0xE2, 0x82, 0xAC, 0xAA, 0xAA}));
}

// One U+FFFD per bad byte, not per bad sequence: the three bytes of an encoded surrogate give
// three. After a broken lead byte decoding resumes at the very next byte, so in E2 41 42 the A and
// B are kept.
TEST(TextEncoding, Utf8ToUtf16ReplacesEachInvalidByte) {
    struct Case {
        const char* what;
        Bytes in;
        Units want;
    };
    const Case cases[] = {
        {"four-byte character", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
        {"overlong NUL", {0xC0, 0x80}, {0xFFFD, 0xFFFD}},
        {"overlong three bytes", {0xE0, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"truncated at the end", {0x41, 0xE2, 0x82}, {0x41, 0xFFFD, 0xFFFD}},
        {"bad continuation resumes at the next byte", {0xE2, 0x41, 0x42}, {0xFFFD, 0x41, 0x42}},
        {"stray continuation and 0xFF", {0x80, 0xFF, 0x41}, {0xFFFD, 0xFFFD, 0x41}},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},
        {"mixed", {0x24, 0xC2, 0xA2, 0xE2, 0x82, 0xAC}, {0x24, 0xA2, 0x20AC}},
    };
    for (const Case& c : cases) {
        u16 out[16];
        u32 n = utf8_to_utf16(c.in.data(), (u32)c.in.size(), out, 16);
        EXPECT_EQ(Units(out, out + n), c.want) << c.what;
    }

    // A capacity that cuts a pair keeps its high half and still reports both.
    const Bytes emoji = {'a', 0xF0, 0x9F, 0x98, 0x80};
    // The third unit is a guard beyond the capacity of 2. Unlike the conversion to UTF-8, this
    // direction may split a character at the end of the output.
    u16 out[3] = {0, 0, 0x1234};
    EXPECT_EQ(utf8_to_utf16(emoji.data(), (u32)emoji.size(), out, 2), 3u);
    EXPECT_EQ(Units(out, out + 3), (Units{'a', 0xD83D, 0x1234}));
    EXPECT_EQ(utf8_to_utf16(emoji.data(), (u32)emoji.size(), nullptr, 0), 3u);
}

TEST(TextEncoding, StrictUtf8ToUtf16RefusesWhatTheLenientFormReplaces) {
    struct Case {
        const char* what;
        Bytes in;
        b32 valid;
        Units want;
    };
    const Case cases[] = {
        {"empty", {}, 1, {}},
        {"one, two, three and four bytes", {0x24, 0xC2, 0xA2, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, 1,
         {0x24, 0xA2, 0x20AC, 0xD83D, 0xDE00}},
        {"U+FFFD itself", {0xEF, 0xBF, 0xBD}, 1, {0xFFFD}},
        {"largest code point", {0xF4, 0x8F, 0xBF, 0xBF}, 1, {0xDBFF, 0xDFFF}},
        {"overlong slash", {0xC0, 0xAF}, 0, {}},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, 0, {}},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0, {}},
        {"truncated at the end", {0x41, 0xE2, 0x82}, 0, {}},
        {"stray continuation after text", {0x41, 0x42, 0x80}, 0, {}},
        {"0xFF", {0xFF}, 0, {}},
    };
    for (const Case& c : cases) {
        u16 out[16];
        // Starting at 99 shows that a refusal also sets the count, to 0.
        u32 units = 99;
        EXPECT_EQ(utf8_to_utf16_strict(c.in.data(), (u32)c.in.size(), out, 16, &units), c.valid) << c.what;
        EXPECT_EQ(units, (u32)c.want.size()) << c.what;
        // The output buffer is inspected only after success; its content after a refusal is not
        // part of the contract tested here.
        if (c.valid) {
            EXPECT_EQ(Units(out, out + units), c.want) << c.what;
            // Valid text converts the same either way.
            EXPECT_EQ(utf8_to_utf16(c.in.data(), (u32)c.in.size(), nullptr, 0), units) << c.what;
        }
    }

    // Capacity works as in the lenient form: the whole count, the units that fit.
    const Bytes text = {'a', 'b', 0xE2, 0x82, 0xAC};
    u16 out[3] = {0, 0, 0x1234};
    u32 units = 0;
    // A short output is not a refusal. The result says only that the text is valid, so callers
    // must compare the count with their capacity.
    EXPECT_TRUE(utf8_to_utf16_strict(text.data(), (u32)text.size(), out, 2, &units));
    EXPECT_EQ(units, 3u);
    EXPECT_EQ(Units(out, out + 3), (Units{'a', 'b', 0x1234}));
    EXPECT_TRUE(utf8_to_utf16_strict(text.data(), (u32)text.size(), nullptr, 0, &units));
    EXPECT_EQ(units, 3u);
}

TEST(TextEncoding, OffsetsBetweenUtf8BytesAndUtf16Units) {
    // "a", U+1F600 (4 bytes, 2 units), an invalid byte (1 unit), "b".
    const Bytes text = {'a', 0xF0, 0x9F, 0x98, 0x80, 0xFF, 'b'};
    const u32 len = (u32)text.size();
    // An offset inside the four-byte character counts the whole pair, so 2 bytes give 3 units. The
    // invalid byte counts as one unit, the same as the conversion produces, and offsets beyond the
    // end stop at the total of 5.
    const u32 units_for_bytes[][2] = {{0, 0}, {1, 1}, {2, 3}, {5, 3}, {6, 4}, {7, 5}, {100, 5}};
    for (const auto& c : units_for_bytes) {
        EXPECT_EQ(utf8_utf16_offset(text.data(), len, c[0]), c[1]) << "bytes " << c[0];
    }
    // The way back rounds down: unit 2 lies between the halves of the pair and maps to byte 1,
    // where the character starts. The two functions are therefore not inverses inside a character.
    const u32 bytes_for_units[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 5}, {4, 6}, {5, 7}, {99, 7}};
    for (const auto& c : bytes_for_units) {
        EXPECT_EQ(utf8_offset_from_utf16(text.data(), len, c[0]), c[1]) << "units " << c[0];
    }
    EXPECT_EQ(utf8_offset_from_utf16(text.data() + 1, 4, 1), 0u) << "inside the only pair";
}

TEST(TextEncoding, CountAndDecodeAt) {
    // The literal is split before the b because a hex escape would otherwise take it in as another
    // digit.
    EXPECT_EQ(utf8_count_codepoints(bytes_of("a\xF0\x9F\x98\x80" "b"), 6), 3u);
    // Invalid bytes count one each, so C0 80 and the cut E2 82 make four.
    EXPECT_EQ(utf8_count_codepoints(bytes_of("\xC0\x80\xE2\x82"), 4), 4u);
    EXPECT_EQ(utf8_count_codepoints(nullptr, 0), 0u);

    struct Case {
        const char* text;
        u32 len;
        u32 pos;
        u32 want_len;
        u32 want_cp;
    };
    // A failed decode reports length 1 and the code point 0xFFFFFFFF, so a loop that adds the
    // length still moves forward. The same answer comes back at or beyond the end, so the loop
    // needs its own bounds check.
    const Case cases[] = {
        {"A", 1, 0, 1, 0x41},
        {"x\xC2\xA2", 3, 1, 2, 0xA2},
        {"\xE2\x82\xAC", 3, 0, 3, 0x20AC},
        {"\xF4\x8F\xBF\xBF", 4, 0, 4, 0x10FFFF},
        {"\xE2\x82\xAC", 2, 0, 1, 0xFFFFFFFF},  // cut by len
        {"\xE0\x80\x80", 3, 0, 1, 0xFFFFFFFF},  // overlong
        {"\x82", 1, 0, 1, 0xFFFFFFFF},
        {"AB", 2, 2, 1, 0xFFFFFFFF},  // at len
        {"AB", 2, 9, 1, 0xFFFFFFFF},  // beyond len
    };
    for (const Case& c : cases) {
        u32 cp = 0;
        EXPECT_EQ(utf8_decode_at(bytes_of(c.text), c.len, c.pos, &cp), c.want_len) << c.text << " @" << c.pos;
        EXPECT_EQ(cp, c.want_cp) << c.text << " @" << c.pos;
    }
}

TEST(TextEncoding, EveryCodePointEncodesAndDecodesBack) {
    // Covers the whole Unicode range. The checks are ASSERTs so that a broken encoder stops at the
    // first bad value instead of reporting a million.
    for (u32 cp = 0; cp <= 0x10FFFF; cp++) {
        u8 buf[4] = {0, 0, 0, 0};
        u32 n = utf8_encode_codepoint(cp, buf);
        // Surrogates are not characters: the encoder and the length function both answer 0 for
        // them.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            ASSERT_EQ(n, 0u) << cp;
            ASSERT_EQ(utf8_codepoint_length(cp), 0u) << cp;
            continue;
        }
        u32 want = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_EQ(n, want) << cp;
        ASSERT_EQ(utf8_codepoint_length(cp), want) << cp;
        u32 back = 0;
        ASSERT_EQ(utf8_decode_at(buf, n, 0, &back), n) << cp;
        ASSERT_EQ(back, cp);
    }
    u8 buf[4] = {0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(utf8_encode_codepoint(0x110000, buf), 0u);
    EXPECT_EQ(utf8_codepoint_length(0x110000), 0u);
    EXPECT_EQ(buf[0], 0x11) << "nothing written for an invalid code point";
}

TEST(TextEncoding, CursorStepsOverContinuationBytes) {
    const u8* t = bytes_of("a\xE2\x82\xAC\xF0\x9F\x98\x80");  // 1 + 3 + 4 bytes
    const u32 len = 8;
    // Starting inside a character leads to the start of the following one: bytes 1 and 2 both go
    // to 4. At or past the end the result is clamped to the length.
    const u32 next[][2] = {{0, 1}, {1, 4}, {2, 4}, {4, 8}, {8, 8}, {100, 8}};
    for (const auto& c : next) {
        EXPECT_EQ(utf8_next(t, len, c[0]), c[1]) << "next from " << c[0];
    }
    // Byte 3 lies inside the three-byte character and goes back to that character's own start at
    // 1, not to the one before it.
    const u32 prev[][2] = {{8, 4}, {4, 1}, {3, 1}, {1, 0}, {0, 0}};
    for (const auto& c : prev) {
        EXPECT_EQ(utf8_prev(t, c[0]), c[1]) << "prev from " << c[0];
    }
    // Only continuation bytes precede the position, so there is no lead byte to stop at and the
    // search has to end at the start of the text.
    EXPECT_EQ(utf8_prev(bytes_of("\x80\x80\x80"), 3), 0u) << "never below 0";
    EXPECT_TRUE(utf8_is_continuation(0x80));
    EXPECT_TRUE(utf8_is_continuation(0xBF));
    EXPECT_FALSE(utf8_is_continuation(0x7F));
    EXPECT_FALSE(utf8_is_continuation(0xC0));
}

TEST(TextEncoding, Base64EncodesWithPadding) {
    const char* cases[][2] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        char out[16];
        memset(out, 'x', sizeof(out));
        u32 n = base64_encode(bytes_of(c[0]), (u32)strlen(c[0]), out);
        EXPECT_EQ(n, strlen(c[1])) << c[0];
        EXPECT_STREQ(out, c[1]) << "NUL-terminated";
    }
    // The 24 bits split into 62, 63, 62, 63, the last two symbols of the alphabet, which shows
    // that the standard "+" and "/" are used. Four characters and the terminator need the five
    // bytes.
    const u8 high[] = {0xFB, 0xFF, 0xBF};
    char out[5];
    base64_encode(high, 3, out);
    EXPECT_STREQ(out, "+/+/");
}

// A refused text and an empty one both return 0, so callers cannot tell them apart by the result.
// A capacity that is too small also gives 0 and not a prefix. Two characters carry 12 bits, of
// which one byte is used; a single character has only 6 and yields nothing.
TEST(TextEncoding, Base64DecodeRules) {
    struct Case {
        const char* what;
        std::string text;
        u32 capacity;
        std::string want;
    };
    const Case cases[] = {
        {"padded", "Zm9vYg==", 16, "foob"},
        {"unpadded", "Zm9vYg", 16, "foob"},
        {"two characters give one byte", "Zg", 16, "f"},
        {"one character gives none", "Z", 16, ""},
        {"stops at the first =", "Zg==Zm9v", 16, "f"},
        {"exact capacity", "Zm9vYmFy", 6, "foobar"},
        {"capacity one short", "Zm9vYmFy", 5, ""},
        {"space", "Zm9v YmFy", 16, ""},
        {"line feed", "Zm9v\nYmFy", 16, ""},
        {"url-safe minus", "Zm9-", 16, ""},
        {"url-safe underscore", "Zm9_", 16, ""},
        {"high bit byte", std::string("Zm\xC3\xA9"), 16, ""},
        {"bad character after = is not read", "Zg==\x01", 16, "f"},
    };
    for (const Case& c : cases) {
        u8 out[16];
        u32 n = base64_decode(c.text.data(), (u32)c.text.size(), out, c.capacity);
        EXPECT_EQ(std::string((const char*)out, n), c.want) << c.what;
    }
}

TEST(TextEncoding, Base64RoundTripsEveryByteValueAtEveryTailLength) {
    Bytes data(256);
    // Because 7 is odd, i * 7 + 3 modulo 256 hits each byte value once.
    for (u32 i = 0; i < 256; i++) data[i] = (u8)(i * 7 + 3);
    // The lengths run through all three remainders modulo 3, so both kinds of padding and none at
    // all occur. The text buffer has one extra byte for the terminator: 250 bytes need 84 groups,
    // 336 characters, plus one.
    for (u32 len = 250; len <= 256; len++) {
        std::string text(((len + 2) / 3) * 4 + 1, '\0');
        u32 n = base64_encode(data.data(), len, text.data());
        ASSERT_EQ(n, ((len + 2) / 3) * 4);
        Bytes back(len);
        ASSERT_EQ(base64_decode(text.data(), n, back.data(), len), len);
        EXPECT_EQ(back, Bytes(data.begin(), data.begin() + len)) << len;
    }
}

TEST(TextEncoding, ByteWriterStoresLittleEndianUntilFull) {
    u8 buf[32];
    memset(buf, 0xEE, sizeof(buf));
    ByteWriter w = {buf, sizeof(buf), 0, 0};
    bw_u8(&w, 0x01);
    bw_u16(&w, 0x0302);
    bw_u32(&w, 0x07060504);
    bw_u64(&w, 0x0F0E0D0C0B0A0908ull);
    // Only the low three bytes are written, so the AA above them is dropped.
    bw_uint(&w, 0x00AA121110ull, 3);
    bw_bytes(&w, "xy", 2);
    ASSERT_FALSE(w.overflow);
    EXPECT_EQ(bw_length(&w), 20);
    const Bytes want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x10, 0x11, 0x12, 'x', 'y'};
    EXPECT_EQ(Bytes(buf, buf + 20), want);

    u8 small[3];
    ByteWriter s = {small, 3, 0, 0};
    bw_u16(&s, 0xBBAA);
    // One byte is left for a two-byte value. Nothing of it is stored, the length stays 2 and the
    // overflow flag is set.
    bw_u16(&s, 0xDDCC);
    EXPECT_EQ(s.length, 2u);
    EXPECT_TRUE(s.overflow);
    // bw_length reports 0 after an overflow while the length field keeps what was written. Callers
    // that take their size from bw_length cannot pass on a cut record by mistake.
    EXPECT_EQ(bw_length(&s), 0);
    // This byte would still fit, but overflow is sticky; otherwise a later small value could land
    // where the lost one belonged.
    bw_u8(&s, 0x55);
    EXPECT_EQ(s.length, 2u) << "nothing more once overflowed";
    EXPECT_EQ(Bytes(small, small + 2), (Bytes{0xAA, 0xBB}));
}

TEST(TextEncoding, ByteWriterStringForms) {
    const std::string long_text(300, 'q');
    struct Case {
        const char* what;
        void (*write)(ByteWriter*, const char*);
        const char* text;
        Bytes want_prefix;
        u32 want_len;
    };
    // A null text is stored like an empty one, as a zero length. The one-byte prefix caps the text
    // at 255 characters, 256 bytes in total, while the two-byte form holds all 300: 0x012C, stored
    // as 2C 01.
    const Case cases[] = {
        {"str8", bw_str8, "hi", {2, 'h', 'i'}, 3},
        {"str8 null", bw_str8, nullptr, {0}, 1},
        {"str8 capped at 255", bw_str8, long_text.c_str(), {255, 'q'}, 256},
        {"str16", bw_str16, "hi", {2, 0, 'h', 'i'}, 4},
        {"str16 null", bw_str16, nullptr, {0, 0}, 2},
        {"str16 long", bw_str16, long_text.c_str(), {0x2C, 0x01, 'q'}, 302},
    };
    for (const Case& c : cases) {
        static u8 buf[400];
        ByteWriter w = {buf, sizeof(buf), 0, 0};
        c.write(&w, c.text);
        EXPECT_FALSE(w.overflow) << c.what;
        EXPECT_EQ(w.length, c.want_len) << c.what;
        EXPECT_EQ(Bytes(buf, buf + c.want_prefix.size()), c.want_prefix) << c.what;
    }

    u8 buf[16];
    ByteWriter w = {buf, sizeof(buf), 0, 0};
    // The arguments after the text are its length and the width of the prefix in bytes, here 3
    // characters behind a four-byte count.
    bw_str_n(&w, "hello", 3, 4);
    EXPECT_EQ(Bytes(buf, buf + w.length), (Bytes{3, 0, 0, 0, 'h', 'e', 'l'}));

    // The prefix fits, the text does not: the prefix stays, overflow is set.
    u8 tiny[3];
    ByteWriter t = {tiny, 3, 0, 0};
    bw_str8(&t, "hello");
    EXPECT_TRUE(t.overflow);
    EXPECT_EQ(t.length, 1u);
    // The stored prefix announces 5 characters that are not there, which is why the flag has to be
    // checked before the bytes are used.
    EXPECT_EQ(tiny[0], 5);
    EXPECT_EQ(bw_length(&t), 0);
}

TEST(TextEncoding, BitAndBytePrimitives) {
    u8 be[8];
    store_u64_be(be, 0x0102030405060708ull);
    EXPECT_EQ(Bytes(be, be + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    const u64 v = 0x8000000000000001ull;
    EXPECT_EQ(rotr64(v, 0), v);
    // The count is taken modulo 64, so 64 changes nothing and 65 rotates by one. A plain shift by
    // 64 would be undefined in C++.
    EXPECT_EQ(rotr64(v, 64), v);
    EXPECT_EQ(rotr64(v, 1), 0xC000000000000000ull);
    EXPECT_EQ(rotr64(v, 65), 0xC000000000000000ull);
    EXPECT_EQ(rotr64(0x10, 4), 1u);

    // Zero has no set bit but answers 0, just like 1 does. Callers that need to tell them apart
    // must test for zero first.
    EXPECT_EQ(ctz64(0), 0u);
    EXPECT_EQ(ctz64(1), 0u);
    EXPECT_EQ(ctz64(0x50), 4u);
    EXPECT_EQ(ctz64(1ull << 63), 63u);
}

TEST(HexEncode, LowercaseHighNibbleFirstAndTerminated) {
    const u8 bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    char out[16];
    memset(out, 'x', sizeof out);
    hex_encode_lower(bytes, 5, out);
    EXPECT_STREQ(out, "000fa5ff10");
    EXPECT_EQ(out[11], 'x');  // nothing past the terminator
    // Without input the terminator is still written, replacing the earlier text. The output always
    // needs two characters per byte plus one.
    hex_encode_lower(bytes, 0, out);
    EXPECT_STREQ(out, "");
}
