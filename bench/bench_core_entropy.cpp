// Entropy coder for 16-bit streams against zstd level 3 on the same bytes, in
// one process with the two sides alternating rep by rep. Prints "name: value
// unit" lines; ratio lines are medians of per-rep ratios (ours / zstd, above 1
// means faster). Rates count the raw 16-bit input bytes.
#include <stdio.h>
#include <zstd.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

static void bench_stream(const char* label, const std::vector<i16>& values) {
    const u32 count = (u32)values.size();
    const u64 raw = (u64)count * 2;
    const double mb = raw / 1e6;
    Arena* arena = QV_ARENA_CREATE(QV_MB(256), 0);
    Allocator al;
    arena_allocator(&al, arena);
    std::vector<u8> ours(entropy16_bound(count));
    std::vector<u8> theirs(ZSTD_compressBound(raw));
    std::vector<i16> back(count);
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();

    const u32 reps = 9;
    u32 our_size = 0;
    size_t zstd_size = 0;
    const BenchRuns enc = bench_alternate(
        reps,
        [&] {
            our_size = entropy16_encode(values.data(), count, ours.data(), &al);
            arena_reset(arena);
        },
        [&] { zstd_size = ZSTD_compressCCtx(cctx, theirs.data(), theirs.size(), values.data(), raw, 3); });
    BENCH_CHECK(our_size != 0 && !ZSTD_isError(zstd_size), "%s: encoding failed", label);
    b32 ok = 1;
    size_t zstd_out = 0;
    const BenchRuns dec = bench_alternate(
        reps, [&] { ok &= entropy16_decode(ours.data(), our_size, back.data(), count, nullptr); },
        [&] { zstd_out = ZSTD_decompressDCtx(dctx, back.data(), raw, theirs.data(), zstd_size); });
    BENCH_CHECK(ok && zstd_out == raw, "%s: decoding failed", label);
    BENCH_CHECK(std::equal(values.begin(), values.end(), back.begin()), "%s: the round trip differs", label);
    bench_print_rates(bench_name("%s_encode", label).c_str(), "zstd3", "MB/s", mb, enc);
    bench_print_rates(bench_name("%s_decode", label).c_str(), "zstd3", "MB/s", mb, dec);
    bench_print(bench_name("%s_size", label), our_size, "bytes", 0);
    bench_print(bench_name("%s_size_zstd3", label), (double)zstd_size, "bytes", 0);
    bench_print(bench_name("%s_size_ratio", label), (double)our_size / (double)zstd_size, "x", 3);
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
    arena_destroy(arena);
}

static void bench_entry(u32) {
    const u32 count = 1u << 20;
    std::mt19937 rng(11);
    // Mesh-like: deltas of quantised positions along a strip, small and clustered near zero.
    std::vector<i16> deltas(count);
    std::normal_distribution<double> d(0.0, 12.0);
    for (auto& v : deltas) v = (i16)std::max(-32768.0, std::min(32767.0, d(rng)));
    bench_stream("mesh_deltas", deltas);
    // Noise: uniform over the whole 16-bit range.
    std::vector<i16> noise(count);
    std::uniform_int_distribution<i32> u(-32768, 32767);
    for (auto& v : noise) v = (i16)u(rng);
    bench_stream("noise", noise);
}

int main() {
    // Decoding takes its working memory from a lane's temporary arena.
    bench_run_one_lane(QV_MB(64), bench_entry);
    return 0;
}
