// Base64 speed against OpenSSL's block coder, in one process with the two
// sides alternating rep by rep (the order rotating each rep). Prints "name: value unit" lines; ratio lines
// are medians of per-rep ratios (ours / peer, above 1 means faster).
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/text_encoding.h"

int main() {
    const u32 len = 3 << 18;  // 768 KiB of input, a multiple of 3
    std::vector<u8> data(len);
    for (u32 i = 0; i < len; i++) data[i] = (u8)(i * 2654435761u >> 11);
    std::vector<char> text(len / 3 * 4 + 1);
    std::vector<u8> back(len + 4);
    const u32 reps = 11, calls = 100;
    // Rates count the binary side (bytes encoded, bytes decoded).
    const double mb = len / 1e6 * calls;

    const u32 text_len = base64_encode(data.data(), len, text.data());
    u32 n = base64_decode(text.data(), text_len, back.data(), (u32)back.size());
    BENCH_CHECK(n == len && std::equal(data.begin(), data.end(), back.begin()), "round trip failed");
    std::vector<char> peer_text(text.size() + 1);
    BENCH_CHECK(EVP_EncodeBlock((unsigned char*)peer_text.data(), data.data(), (int)len) == (int)text_len &&
                    std::equal(text.begin(), text.begin() + text_len, peer_text.begin()),
                "OpenSSL's encoding differs");

    BenchRuns enc = bench_alternate(
        reps,
        [&] {
            for (u32 i = 0; i < calls; i++) bench_consume(base64_encode(data.data(), len, text.data()));
        },
        [&] {
            for (u32 i = 0; i < calls; i++) {
                bench_consume((u64)EVP_EncodeBlock((unsigned char*)text.data(), data.data(), (int)len));
            }
        });
    bench_print_rates("base64_encode", "openssl", "MB/s", mb, enc);

    BenchRuns dec = bench_alternate(
        reps,
        [&] {
            for (u32 i = 0; i < calls; i++) {
                bench_consume(base64_decode(text.data(), text_len, back.data(), (u32)back.size()));
            }
        },
        [&] {
            for (u32 i = 0; i < calls; i++) {
                bench_consume(
                    (u64)EVP_DecodeBlock(back.data(), (const unsigned char*)text.data(), (int)text_len));
            }
        });
    bench_print_rates("base64_decode", "openssl", "MB/s", mb, dec);
    return 0;
}
