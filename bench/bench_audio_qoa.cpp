// QOA decoding of 60 seconds of stereo at 44100 Hz against zstd decompressing
// the same PCM (level 3), alternating rep by rep in one process. Rates count
// the decoded PCM bytes; the ratio is ours / zstd (goal 0.25 or better).
#include <math.h>
#include <string.h>
#include <zstd.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/audio/audio_qoa.h"
#include "qv/src/lib/memory.h"

// Synthesises a minute of two-channel tones with noise, encodes it once with each codec, then
// times only the decoders on those fixed inputs. The QOA side takes its output from an arena on
// each rep, while the zstd side writes into one buffer sized beforehand. After the runs the last
// result of each side is checked, the frame count for QOA and the bytes for zstd, before the rates
// are printed.
int main() {
    const u32 frames = 60 * 44100, channels = 2;
    std::vector<i16> pcm((size_t)frames * channels);
    u32 seed = 1;
    for (u32 i = 0; i < frames; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of seed give a value in [0, 1), so noise stays within -300 to 300. The
        // left channel peaks at no more than 7000 + 3000 + 300 = 10300, which fits an i16.
        const f64 noise = ((f64)(seed >> 8) / 16777216.0 - 0.5) * 600.0;
        pcm[2 * i] = (i16)(7000.0 * sin(0.031 * i) + 3000.0 * sin(0.0071 * i) + noise);
        pcm[2 * i + 1] = (i16)(6000.0 * sin(0.027 * i + 1.0) + noise);
    }
    const u64 raw = (u64)pcm.size() * 2;
    Arena* arena = QV_ARENA_CREATE(QV_GB(1), 0);
    Allocator al;
    arena_allocator(&al, arena);
    u32 qoa_size = 0;
    const u8* qoa = audio_qoa_encode(pcm.data(), frames, channels, 44100, &al, &qoa_size);
    BENCH_CHECK(qoa, "qoa: encoding failed");
    const u64 mark = arena_used(arena);
    std::vector<u8> zstd_data(ZSTD_compressBound(raw));
    const size_t zstd_size = ZSTD_compress(zstd_data.data(), zstd_data.size(), pcm.data(), raw, 3);
    BENCH_CHECK(!ZSTD_isError(zstd_size), "zstd: compression failed");
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    std::vector<i16> back(pcm.size());
    u32 decoded = 0;
    size_t zstd_out = 0;
    TempScope scope;
    const BenchRuns runs = bench_alternate(
        9,
        [&] {
            // The scope opens after the encoded stream was allocated, so ending it gives back just
            // the decoded PCM, about 10.6 MB per rep.
            arena_temp_begin(&scope, arena);
            const i16* out = audio_qoa_decode(qoa, qoa_size, &al, &decoded, nullptr, nullptr);
            bench_consume(out ? (u64)out[12345] : 0);
            arena_temp_end(&scope);
        },
        [&] { zstd_out = ZSTD_decompressDCtx(dctx, back.data(), raw, zstd_data.data(), zstd_size); });
    BENCH_CHECK(decoded == frames, "qoa: decoded %u of %u frames", decoded, frames);
    // zstd is lossless, so its output must match byte for byte; QOA is lossy, which is why only
    // its frame count is compared.
    BENCH_CHECK(zstd_out == raw && memcmp(back.data(), pcm.data(), raw) == 0, "zstd: the round trip differs");
    (void)mark;
    bench_print_rates("qoa_decode_60s_stereo", "zstd3", "MB/s", raw / 1e6, runs, nullptr, bench_at_least(0.25));
    bench_print("qoa_size", qoa_size, "bytes", 0);
    bench_print("qoa_size_zstd3", (double)zstd_size, "bytes", 0);
    ZSTD_freeDCtx(dctx);
    arena_destroy(arena);
    return 0;
}
