// Digest and signature speed against the usual peers, in one process with the
// two sides alternating rep by rep (the order rotating, so neither always runs
// first): SHA-512 and SHA-1 against OpenSSL, Ed25519
// signing and verification against libsodium's detached calls. Our Ed25519 does
// its hashing itself (SHA-512 above) but its curve and scalar arithmetic through
// libsodium's group operations, so the signature figures compare the framing
// around the same arithmetic, not two curve implementations. Prints
// "name: value unit" lines; the ratio lines are medians of per-rep ratios
// (ours / peer, above 1 means faster) with their spread.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/crypto/sha1.h"
#include "qv/src/lib/crypto/sha512.h"

// reps reps of `calls` calls of each side (given the call's index), alternated.
template <typename Ours, typename Peer>
static BenchRuns run_pair(u32 reps, u32 calls, Ours ours, Peer peer) {
    return bench_alternate(
        reps,
        [&] {
            for (u32 i = 0; i < calls; i++) ours(i);
        },
        [&] {
            for (u32 i = 0; i < calls; i++) peer(i);
        });
}

static volatile u8 g_sink;

int main() {
    if (sodium_init() < 0) bench_fail("libsodium failed to start");
    const u32 reps = 11;
    std::vector<u8> data(1 << 20);
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 2654435761u >> 13);
    const double mb = (double)data.size() / 1e6;

    const BenchRuns sha512_big = run_pair(
        reps, 64,
        [&](u32) {
            u8 d[SHA512_DIGEST_SIZE];
            sha512(d, data.data(), data.size());
            g_sink = g_sink ^ d[0];
        },
        [&](u32) {
            u8 d[SHA512_DIGEST_LENGTH];
            SHA512(data.data(), data.size(), d);
            g_sink = g_sink ^ d[0];
        });
    bench_print_rates("sha512_1mib", "openssl", "MB/s", mb * 64, sha512_big);

    // Small inputs: the per-call cost that signing and request digests see. The peer
    // keeps one digest context and only re-initialises it, as a caller hashing many
    // small messages would; the one-shot call would pay for a context every time.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const EVP_MD* sha512_md = EVP_sha512();
    BENCH_CHECK(md && sha512_md, "OpenSSL has no SHA-512 context");
    {
        u8 a[SHA512_DIGEST_SIZE], b[SHA512_DIGEST_LENGTH];
        unsigned int len = 0;
        sha512(a, data.data() + 7, 100);
        BENCH_CHECK(EVP_DigestInit_ex(md, sha512_md, nullptr) == 1 && EVP_DigestUpdate(md, data.data() + 7, 100) == 1 &&
                        EVP_DigestFinal_ex(md, b, &len) == 1 && len == sizeof b && !memcmp(a, b, sizeof a),
                    "the SHA-512 digests differ");
    }
    const BenchRuns sha512_small = run_pair(
        reps, 200000,
        [&](u32 i) {
            u8 d[SHA512_DIGEST_SIZE];
            sha512(d, data.data() + (i & 255), 100);
            g_sink = g_sink ^ d[0];
        },
        [&](u32 i) {
            u8 d[SHA512_DIGEST_LENGTH];
            unsigned int len = 0;
            EVP_DigestInit_ex(md, sha512_md, nullptr);
            EVP_DigestUpdate(md, data.data() + (i & 255), 100);
            EVP_DigestFinal_ex(md, d, &len);
            g_sink = g_sink ^ d[0];
        });
    EVP_MD_CTX_free(md);
    bench_print_rates("sha512_100b", "openssl_reused_ctx", "hashes/s", 200000, sha512_small);

    // Streamed through sha1_update; the one-shot sha1() feeds bytes one at a
    // time and is meant for the short handshake key only.
    const BenchRuns sha1_big = run_pair(
        reps, 64,
        [&](u32) {
            Sha1Context c;
            sha1_init(&c);
            sha1_update(&c, data.data(), (u32)data.size());
            u8 d[SHA1_DIGEST_SIZE];
            sha1_final(d, &c);
            g_sink = g_sink ^ d[0];
        },
        [&](u32) {
            u8 d[SHA_DIGEST_LENGTH];
            SHA1(data.data(), data.size(), d);
            g_sink = g_sink ^ d[0];
        });
    bench_print_rates("sha1_1mib", "openssl", "MB/s", mb * 64, sha1_big);

    u8 seed[32];
    for (u32 i = 0; i < 32; i++) seed[i] = (u8)(i * 29 + 1);
    u8 sk[ED25519_SECRET_KEY_SIZE], pk[ED25519_PUBLIC_KEY_SIZE];
    u8 na_pk[crypto_sign_PUBLICKEYBYTES], na_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(na_pk, na_sk, seed);
    ed25519_key_from_seed(sk, pk, seed);
    const u32 msg_len = 100;
    const BenchRuns sign = run_pair(
        reps, 2000,
        [&](u32 i) {
            u8 sig[64];
            ed25519_sign(sig, sk, data.data() + (i & 255), msg_len);
            g_sink = g_sink ^ sig[0];
        },
        [&](u32 i) {
            u8 sig[64];
            crypto_sign_detached(sig, nullptr, data.data() + (i & 255), msg_len, na_sk);
            g_sink = g_sink ^ sig[0];
        });
    // The curve arithmetic on both sides is libsodium's (base-point and variable-base scalar
    // multiplication, scalar reduction, point subtraction).
    bench_print_rates("ed25519_sign", "libsodium", "ops/s", 2000, sign);

    std::vector<u8> sigs(256 * 64);
    for (u32 i = 0; i < 256; i++) ed25519_sign(sigs.data() + 64 * i, sk, data.data() + i, msg_len);
    // Every signature is good: a failed verification on either side means a broken run.
    u32 failures = 0;
    const BenchRuns verify = run_pair(
        reps, 2000,
        [&](u32 i) {
            failures += ed25519_verify(sigs.data() + 64 * (i & 255), pk, data.data() + (i & 255), msg_len) != 0;
        },
        [&](u32 i) {
            failures += crypto_sign_verify_detached(sigs.data() + 64 * (i & 255), data.data() + (i & 255), msg_len,
                                                    na_pk) != 0;
        });
    BENCH_CHECK(!failures, "%u verifications failed", failures);
    bench_print_rates("ed25519_verify", "libsodium", "ops/s", 2000, verify);
    return 0;
}
