/*
 * Checks Ed25519 key derivation, signing and verification against published examples, against
 * libsodium, and against signatures damaged on purpose. Keys flow from a 32-byte seed into a
 * 64-byte secret key, which alone is enough to sign. The seed buffer is wiped on the way, so the
 * tests keep a copy wherever they need the seed again. The two verifiers report in opposite
 * senses: ed25519_verify returns 0 for a good signature, while ed25519_verify_base64 returns 1.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/text_encoding.h"

// Reads two digits at a time and stops when a full pair is no longer there, so an empty string
// gives an empty vector and a lone last digit is dropped. A character that is not hex at the start
// of a pair makes std::stoi throw.
static std::vector<u8> from_hex(const char* hex) {
    std::vector<u8> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back((u8)std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return out;
}

static std::string to_base64(const u8* data, u32 len) {
    // Four characters for each started group of three bytes, plus one spare: 64 bytes give 22 * 4
    // + 1 = 89. The resize below cuts the string to the length the encoder returned.
    std::string s(((len + 2) / 3) * 4 + 1, '\0');
    u32 n = base64_encode(data, len, s.data());
    s.resize(n);
    return s;
}

// The four fields are hex text. The message may be empty, as in the first example.
struct Rfc8032Vector {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
};

// The pure Ed25519 examples of RFC 8032 section 7.1 (TEST 1, 2, 3 and SHA(abc)).
static const Rfc8032Vector RFC8032_VECTORS[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, ReproducesTheRfc8032Examples) {
    for (const Rfc8032Vector& v : RFC8032_VECTORS) {
        std::vector<u8> seed = from_hex(v.seed);
        std::vector<u8> want_pk = from_hex(v.public_key);
        std::vector<u8> msg = from_hex(v.message);
        std::vector<u8> want_sig = from_hex(v.signature);

        u8 sk[ED25519_SECRET_KEY_SIZE], pk[ED25519_PUBLIC_KEY_SIZE];
        // Deriving the key clears the buffer it reads, so it gets a copy and the original stays
        // available for the comparisons.
        std::vector<u8> seed_buf = seed;
        ed25519_key_from_seed(sk, pk, seed_buf.data());
        EXPECT_EQ(std::vector<u8>(pk, pk + 32), want_pk) << v.public_key;
        EXPECT_EQ(std::vector<u8>(sk, sk + 32), seed) << "secret key starts with the seed";
        EXPECT_EQ(std::vector<u8>(sk + 32, sk + 64), want_pk) << "secret key ends with the public key";
        EXPECT_EQ(seed_buf, std::vector<u8>(32, 0)) << "seed buffer wiped";

        u8 sig[ED25519_SIGNATURE_SIZE];
        ed25519_sign(sig, sk, msg.data(), msg.size());
        EXPECT_EQ(std::vector<u8>(sig, sig + 64), want_sig) << v.signature;
        // Verifies the published signature with the published key, so this check does not depend
        // on what the calls above produced.
        EXPECT_EQ(ed25519_verify(want_sig.data(), want_pk.data(), msg.data(), msg.size()), 0);
    }
}

TEST(Ed25519, SeedMaySitInTheSecretKeyBuffer) {
    std::vector<u8> seed = from_hex(RFC8032_VECTORS[1].seed);
    u8 sk[ED25519_SECRET_KEY_SIZE], pk[ED25519_PUBLIC_KEY_SIZE];
    memcpy(sk, seed.data(), 32);
    // Input and output overlap here: the seed occupies the first half of the key being written.
    // The wipe of the seed must not clear that half, which has to hold the seed afterwards.
    ed25519_key_from_seed(sk, pk, sk);
    EXPECT_EQ(std::vector<u8>(sk, sk + 32), seed);
    EXPECT_EQ(std::vector<u8>(pk, pk + 32), from_hex(RFC8032_VECTORS[1].public_key));
}

TEST(Ed25519, AgreesWithAnIndependentImplementationOnRandomInputs) {
    // sodium_init returns 1 when the library was already initialised, which is fine; only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    // The fixed seed gives the same 64 rounds in every run, so a reported round number can be
    // reproduced.
    std::mt19937 rng(12345);
    for (u32 round = 0; round < 64; round++) {
        u8 seed[32];
        for (u8& b : seed) b = (u8)rng();
        // Lengths run from 0 to 299 and so include the empty message.
        std::vector<u8> msg(rng() % 300);
        for (u8& b : msg) b = (u8)rng();

        u8 ref_pk[crypto_sign_PUBLICKEYBYTES], ref_sk[crypto_sign_SECRETKEYBYTES];
        // The reference has to come first, because ed25519_key_from_seed below wipes the seed.
        crypto_sign_seed_keypair(ref_pk, ref_sk, seed);
        u8 ref_sig[crypto_sign_BYTES];
        crypto_sign_detached(ref_sig, nullptr, msg.data(), msg.size(), ref_sk);

        u8 sk[64], pk[32], sig[64];
        ed25519_key_from_seed(sk, pk, seed);
        ed25519_sign(sig, sk, msg.data(), msg.size());
        ASSERT_EQ(memcmp(pk, ref_pk, 32), 0) << "round " << round;
        // Ed25519 signatures are deterministic, so two correct implementations must agree byte for
        // byte and not merely accept each other's output.
        ASSERT_EQ(memcmp(sig, ref_sig, 64), 0) << "round " << round << ", length " << msg.size();
        ASSERT_EQ(ed25519_verify(ref_sig, ref_pk, msg.data(), msg.size()), 0) << "round " << round;
    }
}

// Adds the group order to the little-endian scalar in place (S < L, so S + L
// stays below 2^256).
static void add_group_order(u8 s[32]) {
    static const u8 order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    u32 carry = 0;
    for (u32 i = 0; i < 32; i++) {
        // The sum is at most 255 + 255 + 1 = 511, so the carry into the next byte is 0 or 1.
        u32 v = (u32)s[i] + order[i] + carry;
        s[i] = (u8)v;
        carry = v >> 8;
    }
}

TEST(Ed25519, RejectsForgedAndMalformedSignatures) {
    const Rfc8032Vector& v = RFC8032_VECTORS[2];
    const std::vector<u8> pk = from_hex(v.public_key);
    const std::vector<u8> msg = from_hex(v.message);
    const std::vector<u8> sig = from_hex(v.signature);
    // The untouched signature must pass first, or the rejections below would prove nothing about
    // the changes made.
    ASSERT_EQ(ed25519_verify(sig.data(), pk.data(), msg.data(), msg.size()), 0);

    // Encodings that are not points of the prime-order group: the neutral
    // element and the point of order 2 (small order), y = 2 (off the curve) and
    // y = p + 1 (a non-canonical encoding of the neutral element).
    const std::vector<u8> invalid_points[] = {
        from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
        from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        from_hex("0200000000000000000000000000000000000000000000000000000000000000"),
        from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    };

    // Holds its own copies of signature, key and message, so an edit for one case cannot leak into
    // the next.
    struct Case {
        const char* what;
        std::vector<u8> sig;
        std::vector<u8> pk;
        std::vector<u8> msg;
    };
    std::vector<Case> cases;
    {
        Case c{"S + L (same value, not reduced)", sig, pk, msg};
        // S is the second half of the signature, after the 32 bytes of R. Adding L leaves S * B
        // the same point, so the verification equation alone would still hold; only a range check
        // on S can reject this.
        add_group_order(c.sig.data() + 32);
        cases.push_back(c);
    }
    {
        Case c{"S = L", sig, pk, msg};
        // Clearing S before adding L gives exactly L, the smallest value out of range, which
        // catches a comparison that is off by one.
        std::fill(c.sig.begin() + 32, c.sig.end(), 0);
        add_group_order(c.sig.data() + 32);
        cases.push_back(c);
    }
    {
        Case c{"S = 0", sig, pk, msg};
        // Zero is within range, so this one has to fail in the equation and not in the range
        // check.
        std::fill(c.sig.begin() + 32, c.sig.end(), 0);
        cases.push_back(c);
    }
    // Tries the four encodings both as the public key and as R, which makes eight cases.
    for (const std::vector<u8>& p : invalid_points) {
        cases.push_back(Case{"public key not a valid point", sig, p, msg});
        Case c{"R not a valid point", sig, pk, msg};
        std::copy(p.begin(), p.end(), c.sig.begin());
        cases.push_back(c);
    }
    {
        Case c{"message byte changed", sig, pk, msg};
        c.msg[1] ^= 0x01;
        cases.push_back(c);
    }
    cases.push_back(Case{"message extended", sig, pk, std::vector<u8>{0xaf, 0x82, 0x00}});
    {
        Case c{"bit of R flipped", sig, pk, msg};
        c.sig[5] ^= 0x10;
        cases.push_back(c);
    }
    {
        Case c{"bit of S flipped", sig, pk, msg};
        // Changes S by 2^64, which leaves it below L here, so the range check does not hide the
        // mismatch.
        c.sig[40] ^= 0x01;
        cases.push_back(c);
    }
    {
        Case c{"sign bit of the key flipped", sig, pk, msg};
        // The top bit of the last byte is the sign of x. Flipping it names the negated point,
        // which still decodes, so the signature has to fail in the equation.
        c.pk[31] ^= 0x80;
        cases.push_back(c);
    }
    // This key is valid, but it belongs to the first example.
    cases.push_back(Case{"another key", sig, from_hex(RFC8032_VECTORS[0].public_key), msg});

    for (const Case& c : cases) {
        // A rejection is any nonzero result; the tests do not fix a code for a particular reason.
        EXPECT_NE(ed25519_verify(c.sig.data(), c.pk.data(), c.msg.data(), c.msg.size()), 0) << c.what;
    }
}

TEST(Ed25519, VerifyBase64AcceptsPaddingAndTrailingSpaceOnly) {
    const Rfc8032Vector& v = RFC8032_VECTORS[3];
    const std::vector<u8> pk = from_hex(v.public_key);
    const std::vector<u8> msg = from_hex(v.message);
    const std::vector<u8> sig = from_hex(v.signature);
    const std::string padded = to_base64(sig.data(), 64);
    // 64 bytes leave one byte over in the last group of three, hence 88 characters ending in "=="
    // and 86 without the padding.
    ASSERT_EQ(padded.size(), 88u);
    ASSERT_EQ(padded.substr(86), "==");
    const std::string bare = padded.substr(0, 86);

    std::string url_safe = padded;
    for (char& c : url_safe) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    ASSERT_NE(url_safe, padded) << "the fixture must contain '+' or '/'";

    std::vector<u8> other_msg = msg;
    other_msg[10] ^= 0x40;

    struct Case {
        const char* what;
        std::string text;
        // Points at msg or other_msg above, which have to outlive the table.
        const std::vector<u8>* message;
        b32 want;
    };
    // The length cases stay within the alphabet: 84 characters carry 63 bytes, and 87 carry 65
    // with two bits left over. White space is accepted only after the signature, not before it or
    // inside it.
    const Case cases[] = {
        {"padded", padded, &msg, 1},
        {"unpadded", bare, &msg, 1},
        {"padded, line feed", padded + "\n", &msg, 1},
        {"unpadded, line feed", bare + "\n", &msg, 1},
        {"trailing mixed white space", bare + " \t\r\n", &msg, 1},
        {"line break in the middle", padded.substr(0, 40) + "\n" + padded.substr(40), &msg, 0},
        {"url-safe alphabet", url_safe, &msg, 0},
        {"leading space", " " + padded, &msg, 0},
        {"63 bytes", padded.substr(0, 84), &msg, 0},
        {"65 bytes", bare + "A", &msg, 0},
        {"empty", "", &msg, 0},
        {"white space only", " \t\r\n", &msg, 0},
        {"message byte changed", padded, &other_msg, 0},
    };
    for (const Case& c : cases) {
        // The arguments are ordered differently from ed25519_verify: message first, then the
        // signature text, then the key.
        EXPECT_EQ(ed25519_verify_base64(c.message->data(), (u32)c.message->size(), c.text.data(),
                                        (i32)c.text.size(), pk.data()),
                  c.want)
            << c.what;
    }
    // The text length is signed. A negative one must be refused even though the text itself is a
    // good signature.
    EXPECT_EQ(ed25519_verify_base64(msg.data(), (u32)msg.size(), padded.data(), -5, pk.data()), 0u);
}
