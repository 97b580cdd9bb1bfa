/*
 * Checks SHA-1 against published digests, in one call and streamed, and checks the WebSocket
 * accept key built on it. Streaming is init, then updates of whatever size, then final, which
 * writes the digest and clears the context. A context therefore has to go through init again
 * before it is reused.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/crypto/sha1.h"

static std::string sha1_hex(const u8* d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (u32 i = 0; i < SHA1_DIGEST_SIZE; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

static const char* SHA1_56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// The message is a std::string so that its length travels with it, up to the million-byte example.
struct Sha1Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples, plus the 55-byte prefix of the 56-byte one: 55 bytes
// still finish in one block, 56 need a second.
static std::vector<Sha1Vector> sha1_vectors() {
    return {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(SHA1_56, 55), "47b172810795699fe739197d1a1f5960700242f1"},
        {SHA1_56, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
}

TEST(Sha1, MatchesTheStandardExamplesInOneCallAndStreamed) {
    for (const Sha1Vector& v : sha1_vectors()) {
        u8 d[SHA1_DIGEST_SIZE];
        sha1(d, v.message.data(), (u32)v.message.size());
        EXPECT_EQ(sha1_hex(d), v.digest) << "length " << v.message.size();

        Sha1Context c;
        sha1_init(&c);
        sha1_update(&c, v.message.data(), (u32)v.message.size());
        sha1_final(d, &c);
        EXPECT_EQ(sha1_hex(d), v.digest) << "one update, length " << v.message.size();
    }
}

TEST(Sha1, PiecesThatStraddleBlocksGiveTheSameDigest) {
    std::vector<u8> msg(200);
    for (size_t i = 0; i < msg.size(); i++) {
        msg[i] = (u8)(i * 37 + 1);
    }
    u8 want[SHA1_DIGEST_SIZE];
    sha1(want, msg.data(), (u32)msg.size());
    // The 200 bytes make three 64-byte blocks and 8 more. The piece sizes lie around one and two
    // blocks: 63 leaves a block one byte short, 64 fills it exactly, and 65 spills into the next.
    for (u32 piece : {1u, 3u, 63u, 64u, 65u, 127u}) {
        Sha1Context c;
        sha1_init(&c);
        for (size_t off = 0; off < msg.size(); off += piece) {
            // The last piece is whatever is left, for example 73 bytes after one of 127.
            size_t n = msg.size() - off < piece ? msg.size() - off : piece;
            sha1_update(&c, msg.data() + off, (u32)n);
        }
        u8 got[SHA1_DIGEST_SIZE];
        sha1_final(got, &c);
        EXPECT_EQ(sha1_hex(got), sha1_hex(want)) << "pieces of " << piece;

        // Looks at the raw bytes of the whole context, so a field that final forgets to clear
        // fails here.
        const u8* bytes = (const u8*)&c;
        for (size_t i = 0; i < sizeof(c); i++) {
            ASSERT_EQ(bytes[i], 0) << "context byte " << i << " left after final";
        }
    }
}

TEST(Sha1, WebsocketAcceptKeyReproducesTheHandshakeExample) {
    const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
    char out[29];
    // A 20-byte digest is 28 base64 characters, and byte 29 is for the terminator. Filling with
    // 'x' first makes a missing terminator show up in the string comparison.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(websocket_accept_key(key, (u32)strlen(key), out), 28u);
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}
