// QOA readers over arbitrary bytes. Properties besides memory safety: a whole
// decode never reports more frames than the header declares, and the frame
// reader gives the same samples frame by frame as the whole decode, never a
// frame longer than 5120.
#include <string.h>

#include <vector>

#include "qv/src/lib/audio/audio_qoa.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    Allocator allocator = fuzz_allocator();
    u32 frames = 0, channels = 0, rate = 0;
    const i16* whole = audio_qoa_decode(data, (u32)size, &allocator, &frames, &channels, &rate);
    QoaReader r;
    const i32 opened = qoa_reader_open(&r, data, (u32)size);
    FUZZ_CHECK((whole != nullptr) == (opened != 0));
    if (opened) {
        FUZZ_CHECK(frames <= r.samples);
        FUZZ_CHECK(channels == r.channels && channels >= 1 && channels <= QOA_MAX_CHANNELS);
        std::vector<i16> block((size_t)QOA_FRAME_LEN * r.channels);
        u64 total = 0;
        while (u32 n = qoa_reader_decode_frame(&r, block.data(), QOA_FRAME_LEN)) {
            FUZZ_CHECK(n <= QOA_FRAME_LEN);
            const u64 same = total < frames ? (frames - total < n ? frames - total : n) : 0;
            FUZZ_CHECK(memcmp(block.data(), whole + total * channels, same * channels * 2) == 0);
            total += n;
        }
        if (r.frame_count > 1) qoa_reader_seek(&r, r.frame_count - 1);
    }
    fuzz_end_input();
    return 0;
}
