// WAV reader over arbitrary bytes. Properties besides memory safety: an accepted
// file's data lies inside the image, its layout has whole-byte samples and at
// least one channel, and its frame count fits the data.
#include "qv/src/lib/audio/audio_wav.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
volatile u32 g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(4)) return 0;
    WavPcmDesc d = {};
    if (wav_parse(data, (u32)size, &d)) {
        FUZZ_CHECK(d.valid == 1);
        FUZZ_CHECK(d.channels > 0 && d.bits_per_sample >= 8 && d.bits_per_sample % 8 == 0);
        const u8* p = (const u8*)d.samples;
        FUZZ_CHECK(p >= data && (u64)(p - data) + d.data_bytes <= size);
        FUZZ_CHECK((u64)d.frames * d.channels * (d.bits_per_sample / 8) <= d.data_bytes);
        u32 h = 0;
        for (u32 i = 0; i < d.data_bytes; ++i) h = h * 31 + p[i];
        g_sink = g_sink + h;
    }
    fuzz_end_input();
    return 0;
}
