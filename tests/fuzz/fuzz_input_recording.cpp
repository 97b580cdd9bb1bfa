// Input recordings ("1REC") over arbitrary bytes, read as a replay does. Properties
// besides memory safety: every frame handed out has a finite frame time of 0 or more,
// at most INPUT_MAX_EVENTS events with key codes below the recorded key count, and
// text that ends within its 255 bytes; the reader stops for good once it has ended.
#include <string.h>

#include "qv/src/engine/input_recording.h"
#include "tests/fuzz/fuzz_support.h"

// Runs repeat a frame up to 127 times per byte: enough frames to pass every record.
#define FUZZ_RECORDING_MAX_FRAMES 200000u

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    static InputReplay rep;
    if (!input_replay_open_memory(&rep, data, size)) {
        InputFrame f;
        f32 dt;
        FUZZ_CHECK(!input_replay_next(&rep, &f, &dt));
        return 0;
    }
    FUZZ_CHECK(size >= INPUT_RECORDING_HEADER_BYTES);
    InputFrame f;
    f32 dt = -1.0f;
    u32 frames = 0;
    while (frames < FUZZ_RECORDING_MAX_FRAMES && input_replay_next(&rep, &f, &dt)) {
        frames++;
        FUZZ_CHECK(dt >= 0.0f && dt - dt == 0.0f);
        FUZZ_CHECK(f.event_count <= INPUT_MAX_EVENTS);
        for (u32 i = 0; i < f.event_count; i++) {
            const InputEvent* e = &f.events[i];
            FUZZ_CHECK(e->type <= INPUT_EVENT_TEXT);
            if (e->type == INPUT_EVENT_KEY_DOWN || e->type == INPUT_EVENT_KEY_UP) {
                FUZZ_CHECK(e->key < INPUT_RECORDING_KEY_COUNT);
            }
            if (e->type == INPUT_EVENT_TEXT) {
                FUZZ_CHECK(e->text && memchr(e->text, 0, INPUT_RECORDING_TEXT_MAX + 1));
            }
        }
        FUZZ_CHECK(rep.pos <= rep.size);
    }
    if (frames < FUZZ_RECORDING_MAX_FRAMES) FUZZ_CHECK(!input_replay_next(&rep, &f, &dt));
    input_replay_close(&rep);
    FUZZ_CHECK(!input_replay_next(&rep, &f, &dt));
    return 0;
}
