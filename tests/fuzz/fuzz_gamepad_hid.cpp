// Gamepad HID input reports over arbitrary bytes, decoded as each supported device kind (the first
// byte picks it). Properties besides memory safety: a decoded report gives a connected pad, only
// buttons the input state knows, sticks in [-1, 1] and triggers in [0, 1].
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/gamepad.h"
#include "tests/fuzz/fuzz_shell_hooks.h"
#include "tests/fuzz/fuzz_support.h"

static bool in(f32 v, f32 lo, f32 hi) { return v >= lo && v <= hi; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > 4096) return 0;
    const u32 kinds[] = {GAMEPAD_HID_DUALSHOCK4, GAMEPAD_HID_DUALSENSE, GAMEPAD_HID_UNSUPPORTED};
    const u32 kind = kinds[data[0] % 3];
    InputPadFrame f;
    memset(&f, 0xCD, sizeof f);
    if (gamepad_hid_parse(kind, data + 1, (u32)(size - 1), &f)) {
        FUZZ_CHECK(kind != GAMEPAD_HID_UNSUPPORTED);
        FUZZ_CHECK(f.connected == 1);
        FUZZ_CHECK((f.buttons >> INPUT_PAD_BUTTON_COUNT) == 0);
        FUZZ_CHECK(in(f.lx, -1, 1) && in(f.ly, -1, 1) && in(f.rx, -1, 1) && in(f.ry, -1, 1));
        FUZZ_CHECK(in(f.lt, 0, 1) && in(f.rt, 0, 1));
    }
    fuzz_end_input();
    return 0;
}
