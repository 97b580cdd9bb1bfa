// Base64 speed against OpenSSL's block coder, in one process with the two
// sides alternating rep by rep. Prints "name: value unit" lines; ratio lines
// are medians of per-rep ratios (ours / peer, above 1 means faster).
#include <openssl/evp.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "qv/src/lib/text_encoding.h"

static double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static volatile u32 g_sink;

template <typename Ours, typename Peer>
static void run_pair(const char* name, u32 reps, u32 calls, double mb_per_call, Ours ours, Peer peer) {
    std::vector<double> a, b, ratio;
    for (u32 r = 0; r < reps; r++) {
        double t0 = now_s();
        for (u32 i = 0; i < calls; i++) ours();
        double t1 = now_s();
        for (u32 i = 0; i < calls; i++) peer();
        double t2 = now_s();
        a.push_back(mb_per_call * calls / (t1 - t0));
        b.push_back(mb_per_call * calls / (t2 - t1));
        ratio.push_back(a.back() / b.back());
    }
    printf("%s: %.1f MB/s\n", name, median(a));
    printf("%s_openssl: %.1f MB/s\n", name, median(b));
    printf("%s_ratio: %.3f x\n", name, median(ratio));
}

int main() {
    const u32 len = 3 << 18;  // 768 KiB of input, a multiple of 3
    std::vector<u8> data(len);
    for (u32 i = 0; i < len; i++) data[i] = (u8)(i * 2654435761u >> 11);
    std::vector<char> text(len / 3 * 4 + 1);
    std::vector<u8> back(len + 4);
    const double mb = len / 1e6;

    // Rates count the binary side (bytes encoded, bytes decoded).
    run_pair(
        "base64_encode", 11, 100, mb, [&] { g_sink = g_sink ^ base64_encode(data.data(), len, text.data()); },
        [&] { g_sink = g_sink ^ (u32)EVP_EncodeBlock((unsigned char*)text.data(), data.data(), (int)len); });

    const u32 text_len = base64_encode(data.data(), len, text.data());
    u32 n = base64_decode(text.data(), text_len, back.data(), (u32)back.size());
    if (n != len || !std::equal(data.begin(), data.end(), back.begin())) {
        fprintf(stderr, "bench_core_base64: round trip failed\n");
        return 1;
    }
    run_pair(
        "base64_decode", 11, 100, mb,
        [&] { g_sink = g_sink ^ base64_decode(text.data(), text_len, back.data(), (u32)back.size()); },
        [&] { g_sink = g_sink ^ (u32)EVP_DecodeBlock(back.data(), (const unsigned char*)text.data(), (int)text_len); });
    return 0;
}
