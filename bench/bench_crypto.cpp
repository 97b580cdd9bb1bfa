// Digest and signature speed against the usual peers, in one process with the
// two sides alternating rep by rep: SHA-512 and SHA-1 against OpenSSL, Ed25519
// signing and verification against libsodium's detached calls. Prints
// "name: value unit" lines; the ratio lines are medians of per-rep ratios
// (ours / peer, above 1 means faster).
#include <openssl/sha.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/crypto/sha1.h"
#include "qv/src/lib/crypto/sha512.h"

static double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static volatile u8 g_sink;

struct Pair {
    std::vector<double> ours;  // rate per rep
    std::vector<double> peer;
    std::vector<double> ratio;
};

template <typename Ours, typename Peer>
static Pair run_pair(u32 reps, double units_per_call, u32 calls, Ours ours, Peer peer) {
    Pair p;
    for (u32 r = 0; r < reps; r++) {
        double t0 = now_s();
        for (u32 i = 0; i < calls; i++) ours(i);
        double t1 = now_s();
        for (u32 i = 0; i < calls; i++) peer(i);
        double t2 = now_s();
        double a = units_per_call * calls / (t1 - t0);
        double b = units_per_call * calls / (t2 - t1);
        p.ours.push_back(a);
        p.peer.push_back(b);
        p.ratio.push_back(a / b);
    }
    return p;
}

static void print_pair(const char* name, const char* peer_name, const char* unit, const Pair& p) {
    printf("%s: %.1f %s\n", name, median(p.ours), unit);
    printf("%s_%s: %.1f %s\n", name, peer_name, median(p.peer), unit);
    printf("%s_ratio: %.3f x\n", name, median(p.ratio));
}

int main() {
    if (sodium_init() < 0) {
        fprintf(stderr, "bench_crypto: libsodium failed to start\n");
        return 1;
    }
    const u32 reps = 11;
    std::vector<u8> data(1 << 20);
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 2654435761u >> 13);
    const double mb = (double)data.size() / 1e6;

    {
        Pair p = run_pair(
            reps, mb, 64,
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
        print_pair("sha512_1mib", "openssl", "MB/s", p);
    }
    {
        // Small inputs: the per-call cost that signing and request digests see.
        Pair p = run_pair(
            reps, 1, 200000,
            [&](u32 i) {
                u8 d[SHA512_DIGEST_SIZE];
                sha512(d, data.data() + (i & 255), 100);
                g_sink = g_sink ^ d[0];
            },
            [&](u32 i) {
                u8 d[SHA512_DIGEST_LENGTH];
                SHA512(data.data() + (i & 255), 100, d);
                g_sink = g_sink ^ d[0];
            });
        print_pair("sha512_100b", "openssl", "hashes/s", p);
    }
    {
        // Streamed through sha1_update; the one-shot sha1() feeds bytes one at a
        // time and is meant for the short handshake key only.
        Pair p = run_pair(
            reps, mb, 64,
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
        print_pair("sha1_1mib", "openssl", "MB/s", p);
    }

    u8 seed[32];
    for (u32 i = 0; i < 32; i++) seed[i] = (u8)(i * 29 + 1);
    u8 sk[ED25519_SECRET_KEY_SIZE], pk[ED25519_PUBLIC_KEY_SIZE];
    u8 na_pk[crypto_sign_PUBLICKEYBYTES], na_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(na_pk, na_sk, seed);
    ed25519_key_from_seed(sk, pk, seed);
    const u32 msg_len = 100;
    {
        Pair p = run_pair(
            reps, 1, 2000,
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
        print_pair("ed25519_sign", "libsodium", "ops/s", p);
    }
    {
        std::vector<u8> sigs(256 * 64);
        for (u32 i = 0; i < 256; i++) ed25519_sign(sigs.data() + 64 * i, sk, data.data() + i, msg_len);
        u32 failures = 0;
        Pair p = run_pair(
            reps, 1, 2000,
            [&](u32 i) { failures += ed25519_verify(sigs.data() + 64 * (i & 255), pk, data.data() + (i & 255), msg_len) != 0; },
            [&](u32 i) {
                failures += crypto_sign_verify_detached(sigs.data() + 64 * (i & 255), data.data() + (i & 255), msg_len,
                                                        na_pk) != 0;
            });
        print_pair("ed25519_verify", "libsodium", "ops/s", p);
        if (failures) {
            fprintf(stderr, "bench_crypto: %u verifications failed\n", failures);
            return 1;
        }
    }
    return 0;
}
