// CRC-32 against the standard check value and a bitwise reference.
#include <gtest/gtest.h>
#include <string.h>

#include "qv/src/lib/crc32.h"

static u32 crc32_bitwise(const u8* p, u64 n) {
    u32 c = 0xFFFFFFFFu;
    for (u64 i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    }
    return ~c;
}

TEST(Crc32, KnownValues) {
    const struct {
        const char* text;
        u32 crc;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) EXPECT_EQ(crc32(c.text, strlen(c.text), 0), c.crc) << c.text;
}

// Every length and split point around the eight-byte steps agrees with the bitwise form.
TEST(Crc32, MatchesBitwiseAcrossLengthsAndSplits) {
    u8 bytes[67];
    for (u32 i = 0; i < sizeof bytes; ++i) bytes[i] = (u8)(i * 37u + 11u);
    for (u32 n = 0; n <= sizeof bytes; ++n) {
        const u32 want = crc32_bitwise(bytes, n);
        ASSERT_EQ(crc32(bytes, n, 0), want) << n;
        for (u32 s = 0; s <= n; s += 5) ASSERT_EQ(crc32(bytes + s, n - s, crc32(bytes, s, 0)), want) << n << " " << s;
    }
}
