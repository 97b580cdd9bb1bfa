// Input recordings that a test writes for the game to run over (--replay): fixed frame times, so that
// the game's clock and the scripted commands' clock are the test's own and a loaded machine only
// makes the frames come later, with the key presses and the typed text at the frames given.
//
//   const std::string rec = write_recording(dir, 600, 0.05f, {{40, INPUT_KEY_ENTER}}, {{110, "ALICE"}});
//   run_program(VOVUROV_PROGRAM_PATH, {"--replay", rec, "--replay-then-quit"}, ...);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/src/engine/input_recording.h"
#include "tests/support/lane_context.h"

// A key that goes down on one frame and up on the next (held: released at frame `release`, or never
// when that is 0).
struct KeyPress {
    u32 frame;
    u32 key;
    bool held = false;
    u32 release = 0;
};

// Text typed from frame on, a character a frame.
struct TypedText {
    u32 frame;
    std::string text;
};

// A press of the mouse's left button (and a touch) at x, y in logical pixels: the pointer moves there
// four frames before, the button goes down at frame and up two frames later; the pointer stays.
struct PointerPress {
    u32 frame;
    f32 x, y;
};

// Writes dir/time.rec: frames frames of dt seconds each, with the key presses, typed text and
// pointer presses given, recorded against a 1280 x 720 window run on lanes lanes.
inline std::string write_recording(const std::string& dir, u32 frames, f32 dt, const std::vector<KeyPress>& presses = {},
                                   const std::vector<TypedText>& typed = {}, u32 lanes = 1,
                                   const std::vector<PointerPress>& pointer = {}) {
    const std::string path = dir + "/time.rec";
    TestLaneScope lane;
    std::unique_ptr<InputRecorder> holder(new InputRecorder{});
    InputRecorder& rec = *holder;
    EXPECT_TRUE(input_recording_open(&rec, path.c_str(), 1280, 720, 1.0f, lanes));
    f32 x = 0.0f, y = 0.0f;
    for (u32 f = 0; f < frames; f++) {
        InputFrame in = {};
        for (const PointerPress& p : pointer) {
            if (f + 4 == p.frame) {
                in.delta_x = p.x - x, in.delta_y = p.y - y;
                x = p.x, y = p.y;
            }
            if (f != p.frame && f != p.frame + 2) continue;
            const bool down = f == p.frame;
            InputEvent& k = in.events[in.event_count++];
            k.type = down ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP;
            k.key = INPUT_KEY_MOUSE_LEFT;
            InputEvent& t = in.events[in.event_count++];
            t.type = down ? INPUT_EVENT_TOUCH_BEGIN : INPUT_EVENT_TOUCH_END;
            t.touch_id = 1;
            t.x = p.x, t.y = p.y;
        }
        in.pointer_x = x, in.pointer_y = y;
        for (const KeyPress& p : presses) {
            const bool up = p.held ? p.release != 0 && p.release == f : p.frame + 1 == f;
            if (p.frame == f || up) {
                InputEvent& e = in.events[in.event_count++];
                e.type = p.frame == f ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP;
                e.key = p.key;
            }
        }
        for (const TypedText& t : typed) {
            if (f < t.frame || f - t.frame >= t.text.size()) continue;
            InputEvent& e = in.events[in.event_count++];
            e.type = INPUT_EVENT_CHAR;
            e.codepoint = (u8)t.text[f - t.frame];
        }
        input_recording_write_frame(&rec, &in, dt);
    }
    input_recording_close(&rec);
    return path;
}
