#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "qv/src/lib/formats/exe_identity.h"

// Record as the identity readers fill it: kind, length, 32 identity bytes, reserved, machine.
struct IdentityBytes {
    u8 bytes[40];
};

TEST(ExeIdentity, HexText) {
    struct Case {
        u8 length;
        std::string expect;
    } cases[] = {
        {0, ""},
        {2, "0aff"},
        {20, "0aff0102030405060708090a0b0c0d0e0f101112"},
        {32, "0aff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e"},
        {40, "0aff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e"},  // cut at 32
    };
    for (const Case& c : cases) {
        IdentityBytes id;
        memset(&id, 0xEE, sizeof(id));
        id.bytes[0] = 2;
        id.bytes[1] = c.length;
        id.bytes[2] = 0x0A;
        id.bytes[3] = 0xFF;
        for (int i = 2; i < 32; i++) {
            id.bytes[2 + i] = (u8)(i - 1);
        }
        char text[66];
        memset(text, 'x', sizeof(text));
        const u64 n = exe_identity_to_hex((const ExecutableIdentity*)&id, text);
        EXPECT_EQ(n, c.expect.size()) << (int)c.length;
        EXPECT_EQ(std::string(text), c.expect);
        EXPECT_EQ(text[65], 'x');
    }
}
