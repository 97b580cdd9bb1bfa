/*
 * Checks SHA-512 against published digests and shows that the result does not depend on how the
 * input is cut up. The one-shot call serves as the reference for the streamed one, which runs
 * init, updates and final in that order. Final also clears the context, so init is needed before
 * another message. Its arguments are the context first and the digest second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/lib/crypto/sha512.h"

static std::string sha512_hex(const u8* d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (u32 i = 0; i < SHA512_DIGEST_SIZE; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

struct Sha512Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples: empty, one block, the 112-byte message whose length
// field no longer fits the first block, and one million "a".
static std::vector<Sha512Vector> sha512_vectors() {
    return {
        {"",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'),
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
}

TEST(Sha512, MatchesTheStandardExamplesOneShotAndByteByByte) {
    for (const Sha512Vector& v : sha512_vectors()) {
        u8 d[SHA512_DIGEST_SIZE];
        sha512(d, v.message.data(), v.message.size());
        EXPECT_EQ(sha512_hex(d), v.digest) << "length " << v.message.size();

        Sha512Context c;
        sha512_init(&c);
        // Single bytes make the context buffer partial blocks all the time. For the empty message
        // no update happens at all, and final has to cope with a context fresh from init.
        for (char ch : v.message) {
            sha512_update(&c, &ch, 1);
        }
        sha512_final(&c, d);
        EXPECT_EQ(sha512_hex(d), v.digest) << "byte by byte, length " << v.message.size();
    }
}

TEST(Sha512, AnySplitOfTheInputGivesTheSameDigest) {
    // 300 bytes cover two whole blocks and a partial one; every split point and
    // a three-way split that straddles block edges are checked.
    std::vector<u8> msg(300);
    for (size_t i = 0; i < msg.size(); i++) {
        msg[i] = (u8)(i * 131 + 7);
    }
    u8 want[SHA512_DIGEST_SIZE];
    sha512(want, msg.data(), msg.size());
    for (size_t a = 0; a <= msg.size(); a++) {
        // Halves what is left after a: a = 100 gives three pieces of 100, and a = 128 gives 128,
        // 86 and 86. The ends matter too: a = 0 starts with an empty update, and a = 300 finishes
        // with two.
        size_t b = a + (msg.size() - a) / 2;
        Sha512Context c;
        sha512_init(&c);
        sha512_update(&c, msg.data(), a);
        sha512_update(&c, msg.data() + a, b - a);
        sha512_update(&c, msg.data() + b, msg.size() - b);
        u8 got[SHA512_DIGEST_SIZE];
        sha512_final(&c, got);
        // ASSERT stops at the first bad split, so one defect does not print hundreds of failures.
        ASSERT_EQ(sha512_hex(got), sha512_hex(want)) << "split at " << a << " and " << b;
    }
}

TEST(Sha512, FinishingWipesTheContext) {
    Sha512Context c;
    sha512_init(&c);
    // 15 is the length of the text without its terminator. The message is shorter than a block, so
    // it is still buffered when final runs and would be visible in the context if it were not
    // wiped.
    sha512_update(&c, "secret material", 15);
    u8 d[SHA512_DIGEST_SIZE];
    sha512_final(&c, d);
    // Goes over the object byte by byte, including any padding between its fields.
    const u8* bytes = (const u8*)&c;
    for (size_t i = 0; i < sizeof(c); i++) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}
