// The mixer: 32 voices in 1024-frame blocks (audio_mix, with its fades, gains,
// Catmull-Rom resampling, buses and soft clip) against a plain loop summing 32
// gained float buffers of the same frames, alternating rep by rep. The ratio is
// ours / plain loop in time (goal 3x or less). The device is SDL's dummy driver. Then every voice
// plays at pitch 1.07, so the mixer resamples every frame, against the same plain loop and against
// a plain loop that resamples the same 16-bit samples at the same pace by the same Catmull-Rom
// interpolation.
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "bench/bench_audio.h"
#include "bench/bench_support.h"
#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/audio/os_audio.h"

int main() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const u32 voices = 32, block = 1024, blocks = 64, length = 44100 * 4;
    Arena* arena = QV_ARENA_CREATE(QV_GB(1), 0);
    Allocator al;
    arena_allocator(&al, arena);
    AudioSystem sys;
    audio_init(&sys, &al, nullptr);
    BENCH_CHECK(os_audio_valid(), "the output device did not open");
    std::vector<std::vector<i16>> pcm(voices);
    std::vector<std::vector<f32>> plain(voices);
    for (u32 v = 0; v < voices; ++v) {
        pcm[v].resize(length);
        plain[v].resize(length);
        for (u32 i = 0; i < length; ++i) {
            pcm[v][i] = (i16)(6000.0 * sin(0.01 * (v + 1) * i));
            plain[v][i] = pcm[v][i] / 32768.0f;
        }
        WavPcmDesc d;
        wav_desc_mono16(&d, pcm[v].data(), length, 44100);
        AudioPlayParams p = {};
        p.loop = 1;
        p.volume = 0.5f;
        p.pan = -0.8f + 0.05f * (f32)v;
        p.bus = (i32)(v % AUDIO_BUS_COUNT);
        BENCH_CHECK(audio_voice_play(&sys, audio_source_from_pcm(&sys, &d, &al), &p), "voice %u did not start", v);
    }
    std::vector<f32> out(2 * block);
    u64 cursor = 0;
    const f32 pitch = 1.07f;
    const u64 step = (u64)((f64)pitch * 4294967296.0);  // the sources play at the device's rate
    u64 resample_cursor = 0;                            // 32.32, kept below length - 2 blocks
    auto resampled_sum = [&] {
        for (u32 b = 0; b < blocks; ++b) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (u32 v = 0; v < voices; ++v) {
                const f32 gl = 0.5f * cosf((0.2f + 0.05f * v) * 0.785398f) / 32768.0f,
                          gr = 0.5f * sinf((0.2f + 0.05f * v) * 0.785398f) / 32768.0f;
                const i16* src = pcm[v].data();
                u64 c = resample_cursor;
                for (u32 j = 0; j < block; ++j, c += step) {
                    const f32 x = bench_pcm_at(src, length, c);
                    out[2 * j] += x * gl;
                    out[2 * j + 1] += x * gr;
                }
            }
            resample_cursor += (u64)block * step;
            if ((resample_cursor >> 32) >= length - 2 * block) resample_cursor = 0;
            bench_consume((u64)(out[77] * 1000.0f));
        }
    };
    auto mix = [&] {
        for (u32 b = 0; b < blocks; ++b) audio_mix(&sys, (f32)block / 44100.0f, (i32)block);
    };
    auto plain_sum = [&] {
        for (u32 b = 0; b < blocks; ++b) {
            std::fill(out.begin(), out.end(), 0.0f);
            for (u32 v = 0; v < voices; ++v) {
                const f32 gl = 0.5f * cosf((0.2f + 0.05f * v) * 0.785398f),
                          gr = 0.5f * sinf((0.2f + 0.05f * v) * 0.785398f);
                const f32* src = plain[v].data() + cursor;
                for (u32 j = 0; j < block; ++j) {
                    out[2 * j] += src[j] * gl;
                    out[2 * j + 1] += src[j] * gr;
                }
            }
            cursor = (cursor + block) % (length - block);
            bench_consume((u64)(out[77] * 1000.0f));
        }
    };
    // The mix against the plain sum, and with resampling_peer against the resampling one as well.
    auto measure = [&](b32 resampling_peer) {
        std::vector<BenchVariant> variants = {bench_variant(mix), bench_variant(plain_sum)};
        if (resampling_peer) variants.push_back(bench_variant(resampled_sum));
        return bench_alternate_list(15, variants);
    };
    const BenchRuns runs = measure(0);
    BENCH_CHECK(sys.voices.count == voices && sys.frames_mixed > 0, "the voices stopped");
    const f64 frames = (f64)block * blocks;
    bench_print("mix_32_voices", frames / runs.median(0) / 1e6, "Mframes/s");
    bench_print("plain_sum_32_buffers", frames / runs.median(1) / 1e6, "Mframes/s");
    bench_print_ratio("mix_time_vs_plain_sum", runs, 0, 1, bench_at_most(3));
    // Off the source rate every sample is a Catmull-Rom interpolation.
    for (u32 i = 0; i < sys.voices.count; ++i) audio_voice_set_pitch(&sys, audio_voice_handle_at(&sys, i), pitch);
    const BenchRuns pitched = measure(1);
    BENCH_CHECK(sys.voices.count == voices, "the voices stopped");
    bench_print("mix_32_voices_resampled", frames / pitched.median(0) / 1e6, "Mframes/s");
    bench_print_ratio("mix_resampled_time_vs_plain_sum", pitched, 0, 1, nullptr);
    bench_print("plain_resampled_sum_32_buffers", frames / pitched.median(2) / 1e6, "Mframes/s");
    bench_print_ratio("mix_resampled_time_vs_plain_resampled_sum", pitched, 0, 2,
                      "peer resamples the same samples by the same cubic");
    os_audio_shutdown();
    arena_destroy(arena);
    return 0;
}
