// The window layer in this process on a real window (its own X server, see tests/CMakeLists.txt):
// window-system events pushed into the queue against the InputFrame the pump makes of them,
// virtual game controllers, drops, placements. Without QV_SHELL_WINDOW_TEST=1 the tests skip.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// X.h's CursorShape (a QueryBestSize class) would hide the engine's cursor enum in sources after this one.
#undef CursorShape
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/drop_target.h"
#include "qv/src/entrypoint/gamepad.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/os/desktop/os_window.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_user_files.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

bool window_tests_enabled() {
    const char* v = getenv("QV_SHELL_WINDOW_TEST");
    return v && v[0] == '1';
}

struct ShellWindow : ::testing::Test {
    TestLaneScope lane;
    static bool made;
    void SetUp() override {
        if (!window_tests_enabled()) GTEST_SKIP() << "needs a display: run by the test_qv_shell_window ctest entry";
        if (!made) {
            qv_engine_state()->title = "shell window test";
            ASSERT_TRUE(window_create(320, 200));
            window_placement_restore();
            gamepad_init();
            drop_target_start();
            made = true;
        }
        drain();
    }
    // Empties the window queue, the backlog and the live frame.
    static void drain() {
        window_pump();
        InputFrame* live = &qv_engine_state()->live_input;
        for (int i = 0; i < 100 && (live->event_count || qv_input_backlog_count()); ++i) {
            live->event_count = 0;
            qv_input_carry_backlog();
        }
        *live = InputFrame{};
        qv_cancel_quit();
    }
    static u32 window_id() { return SDL_GetWindowID((SDL_Window*)window_native()); }
    static void push(SDL_Event e) { ASSERT_GE(SDL_PushEvent(&e), 0) << SDL_GetError(); }
    static SDL_Event key(SDL_Scancode s, bool down, u16 mod = 0, bool repeat = false) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window_id();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = s;
        e.key.keysym.mod = mod;
        return e;
    }
    static SDL_Event text(const char* t) {
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_id();
        snprintf(e.text.text, sizeof e.text.text, "%s", t);
        return e;
    }
    static SDL_Event wheel(int y) {
        SDL_Event e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = window_id();
        e.wheel.y = y;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        return e;
    }
    static SDL_Event button(u8 b, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = window_id();
        e.button.button = b;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return e;
    }
    static SDL_Event focus(bool gained) {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = window_id();
        e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
        return e;
    }
    // The live frame's events as "type:value" words (scroll: "5:h:v").
    static std::string events() {
        const InputFrame* f = &qv_engine_state()->live_input;
        std::string s;
        for (u32 i = 0; i < f->event_count; ++i) {
            const InputEvent& e = f->events[i];
            if (!s.empty()) s += " ";
            if (e.type == INPUT_EVENT_SCROLL) {
                s += "5:" + std::to_string((int)e.scroll_x) + ":" + std::to_string((int)e.x);
            } else if (e.type == INPUT_EVENT_TEXT) {
                s += "7:" + std::string(e.text ? e.text : "(null)");
            } else {
                s += std::to_string(e.type) + ":" + std::to_string(e.key);
            }
        }
        return s;
    }
};
bool ShellWindow::made = false;

TEST_F(ShellWindow, PumpedEventsBecomeTheFramesEvents) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> in;
        std::string expect;
        bool quit;
    } cases[] = {
        {"letters and digits", {key(SDL_SCANCODE_A, true), key(SDL_SCANCODE_A, false), key(SDL_SCANCODE_0, true),
                                key(SDL_SCANCODE_1, true), key(SDL_SCANCODE_F12, true)},
         "0:0 1:0 0:26 0:27 0:47", false},
        {"left and right modifiers are distinct",
         {key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT), key(SDL_SCANCODE_RSHIFT, true, KMOD_SHIFT),
          key(SDL_SCANCODE_LCTRL, true, KMOD_LCTRL), key(SDL_SCANCODE_RCTRL, true), key(SDL_SCANCODE_LALT, true),
          key(SDL_SCANCODE_RALT, true)},
         "0:63 0:64 0:65 0:66 0:67 0:68", false},
        {"a held key repeats its down event",
         {key(SDL_SCANCODE_SPACE, true), key(SDL_SCANCODE_SPACE, true, 0, true), key(SDL_SCANCODE_SPACE, false)},
         "0:52 0:52 1:52", false},
        {"unmapped keys are dropped", {key(SDL_SCANCODE_CAPSLOCK, true), key(SDL_SCANCODE_KP_5, true)}, "", false},
        {"wheel notches: toward the user is -1", {wheel(-1), wheel(2)}, "5:0:-1 5:0:2", false},
        {"mouse buttons are keys 69 to 71",
         {button(SDL_BUTTON_LEFT, true), button(SDL_BUTTON_LEFT, false), button(SDL_BUTTON_RIGHT, true),
          button(SDL_BUTTON_MIDDLE, true), button(SDL_BUTTON_X1, true)},
         "0:69 1:69 0:70 0:71", false},
        {"text arrives as code points", {text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x99\x82")}, "6:97 6:233 6:8364 6:128578", false},
        {"Alt+F4 quits and is swallowed", {key(SDL_SCANCODE_F4, true, KMOD_LALT), key(SDL_SCANCODE_F4, false, KMOD_LALT)},
         "1:39", true},
        {"F4 alone is a key", {key(SDL_SCANCODE_F4, true)}, "0:39", false},
    };
    for (const Case& c : cases) {
        drain();
        for (const SDL_Event& e : c.in) push(e);
        window_pump();
        EXPECT_EQ(events(), c.expect) << c.name;
        EXPECT_EQ(qv_quit_requested() != 0, c.quit) << c.name;
    }
    drain();
}

// Every event of the live frame and of the backlog behind it, frame by frame: the text-input
// texts and the number of character events.
static void take_all_events(std::vector<std::string>* texts, u32* chars) {
    InputFrame* live = &qv_engine_state()->live_input;
    for (int frame = 0; frame < 100; ++frame) {
        for (u32 i = 0; i < live->event_count; ++i) {
            if (live->events[i].type == INPUT_EVENT_TEXT) texts->push_back(live->events[i].text);
            if (live->events[i].type == INPUT_EVENT_CHAR) ++*chars;
        }
        if (qv_input_backlog_count() == 0) break;
        live->event_count = 0;
        qv_input_carry_backlog();
    }
    live->event_count = 0;
}

TEST_F(ShellWindow, TextInputCarriesTheTypedText) {
    // Without an active text input typing is characters only.
    push(text("ab"));
    window_pump();
    EXPECT_EQ(events(), "6:97 6:98");
    drain();

    os_text_input_begin(nullptr);
    // The text of one pump is one event behind its characters; any other event ends a text.
    push(text("a"));
    push(text("\xC3\xA9"));
    push(key(SDL_SCANCODE_A, true));
    push(text("b"));
    window_pump();
    EXPECT_EQ(events(), "6:97 6:233 7:a\xC3\xA9 0:0 6:98 7:b");
    // The input state takes it as the frame's submitted text.
    InputState state = {};
    input_state_apply_events(&state, &qv_engine_state()->live_input, 0.0);
    EXPECT_STREQ(state.text, "b");
    EXPECT_EQ(state.text_submitted, 1);
    drain();

    // Long text arrives from the window system in pieces of whole code points (at most 31 bytes).
    auto type = [&](const std::string& t) {
        for (size_t at = 0; at < t.size();) {
            size_t n = t.size() - at < 28 ? t.size() - at : 28;
            while (n > 0 && at + n < t.size() && ((u8)t[at + n] & 0xC0u) == 0x80u) --n;
            push(text(t.substr(at, n).c_str()));
            at += n;
        }
    };
    const std::string emoji = "\xF0\x9F\x99\x82", euro = "\xE2\x82\xAC";
    std::string at_limit;
    for (int i = 0; i < 255; ++i) at_limit += emoji;
    at_limit += euro;
    ASSERT_EQ(at_limit.size(), (size_t)INPUT_TEXT_MAX);
    struct Case {
        const char* name;
        std::string typed;
        std::vector<size_t> sizes;  // of the text-input events
        std::string last_piece;     // typed as a piece of its own after the rest
    } cases[] = {
        {"exactly 1023 bytes make one event", at_limit, {1023}, ""},
        {"one byte more starts a second event", at_limit, {1023, 1}, "x"},
        // 36 pieces of 28 bytes (1008) and 4 more emoji: the piece that would cross 1023 starts the next.
        {"over the limit inside a piece", [&] { std::string t; for (int i = 0; i < 256; ++i) t += emoji; return t; }(),
         {1008, 16}, ""},
    };
    for (const Case& c : cases) {
        drain();
        type(c.typed);
        if (!c.last_piece.empty()) push(text(c.last_piece.c_str()));
        window_pump();
        std::vector<std::string> texts;
        u32 chars = 0;
        take_all_events(&texts, &chars);
        std::vector<size_t> sizes;
        std::string joined;
        for (const std::string& t : texts) {
            sizes.push_back(t.size());
            joined += t;
            EXPECT_TRUE(((u8)t[0] & 0xC0u) != 0x80u) << c.name << ": a text starts inside a code point";
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
        EXPECT_EQ(joined, c.typed + c.last_piece) << c.name;
        // Typing still reaches text fields as characters, none lost.
        u32 expect_chars = 0;
        for (unsigned char ch : c.typed + c.last_piece) expect_chars += (ch & 0xC0u) != 0x80u;
        EXPECT_EQ(chars, expect_chars) << c.name;
    }
    // A piece longer than a whole event is cut at the last code point that fits.
    drain();
    const std::string longer = "x" + at_limit;
    window_text_event(longer.c_str(), (u32)longer.size() + 1);
    window_pump();
    std::vector<std::string> texts;
    u32 chars = 0;
    take_all_events(&texts, &chars);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), 1021u);  // "x" and 255 emoji; the euro sign does not fit whole
    EXPECT_EQ(texts[1], euro);

    // Ended, the text input carries no text again.
    os_text_input_end();
    drain();
    push(text("c"));
    window_pump();
    EXPECT_EQ(events(), "6:99");
    drain();
}

TEST_F(ShellWindow, EventsPastTwentyWaitForTheNextFrames) {
    for (int i = 0; i < 24; ++i) push(key(SDL_SCANCODE_B, i % 2 == 0));
    window_pump();
    InputFrame* live = &qv_engine_state()->live_input;
    EXPECT_EQ(live->event_count, 20u);
    EXPECT_EQ(qv_input_backlog_count(), 4u);
    // The engine empties the frame and carries the rest: the last key-up still arrives.
    live->event_count = 0;
    qv_input_carry_backlog();
    EXPECT_EQ(events(), "0:1 1:1 0:1 1:1");
    EXPECT_EQ(qv_input_backlog_count(), 0u);
    // Order holds while a backlog waits: a new event goes behind it.
    live->event_count = 20;
    qv_input_push_key(INPUT_KEY_C, 1);
    EXPECT_EQ(qv_input_backlog_count(), 1u);
    live->event_count = 0;
    qv_input_push_key(INPUT_KEY_D, 1);
    qv_input_carry_backlog();
    EXPECT_EQ(events(), "0:2 0:3");
}

// Quick taps pumped in one frame, as a person's reach the window while a long frame (a stage being
// built, a slow machine) runs: the engine cuts the frame before a press that follows a key let go,
// so each tap is one frame's press edge, in the order the taps were made, and none is lost (a Down
// and an Up in one frame would cancel on a list); a key held from before, let go and pressed again
// in one frame, is pressed again. Counted as the game reads them, in the input state, frame by frame.
TEST_F(ShellWindow, EveryTapPumpedInOneFrameIsAPressOfItsOwn) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> in;
        bool space_held_before;
        std::vector<std::string> frames;  // per frame, in key order: pressed ("Down") and released ("^Down")
    } cases[] = {
        {"three downs and an up",
         {key(SDL_SCANCODE_DOWN, true), key(SDL_SCANCODE_DOWN, false), key(SDL_SCANCODE_DOWN, true),
          key(SDL_SCANCODE_DOWN, false), key(SDL_SCANCODE_UP, true), key(SDL_SCANCODE_UP, false),
          key(SDL_SCANCODE_DOWN, true), key(SDL_SCANCODE_DOWN, false)},
         false,
         {"Down ^Down", "Down ^Down", "Up ^Up", "Down ^Down"}},
        {"a held key let go and pressed again", {key(SDL_SCANCODE_SPACE, false), key(SDL_SCANCODE_SPACE, true)}, true,
         {"^Space", "Space"}},
        {"a repeat is no second press",
         {key(SDL_SCANCODE_RETURN, true), key(SDL_SCANCODE_RETURN, true, 0, true), key(SDL_SCANCODE_RETURN, false)},
         false,
         {"Enter ^Enter"}},
    };
    for (const Case& c : cases) {
        drain();
        InputState state;
        input_state_init(&state);
        InputFrame* live = &qv_engine_state()->live_input;
        if (c.space_held_before) {
            InputFrame held = {};
            input_frame_push_key(&held, INPUT_KEY_SPACE, 1);
            input_state_apply_events(&state, &held, 0.0f);
        }
        for (const SDL_Event& e : c.in) push(e);
        window_pump();
        std::vector<std::string> frames;
        for (int frame = 0; frame < 10 && (live->event_count || qv_input_backlog_count()); ++frame) {
            qv_input_cut_between_taps();
            input_state_apply_events(&state, live, 0.0f);
            std::string s;
            for (u32 k = 0; k < INPUT_KEY_COUNT; ++k) {
                if (state.keys[k].pressed) s += (s.empty() ? "" : " ") + std::string(input_key_name(k));
                if (state.keys[k].released) s += (s.empty() ? "^" : " ^") + std::string(input_key_name(k));
            }
            frames.push_back(s);
            live->event_count = 0;
            qv_input_carry_backlog();
        }
        EXPECT_EQ(frames, c.frames) << c.name;
    }
    drain();
}

TEST_F(ShellWindow, FocusFollowsActivationAndReleasesTheLock) {
    window_set_cursor_locked(1);
    EXPECT_TRUE(window_cursor_locked());
    f32 x = -1.0f, y = -1.0f;
    window_cursor_pos(&x, &y);
    EXPECT_EQ(x, -1.0f);  // untouched while locked
    push(focus(false));
    window_pump();
    EXPECT_FALSE(window_focused());
    EXPECT_FALSE(window_cursor_locked());
    push(focus(true));
    window_pump();
    EXPECT_TRUE(window_focused());
    window_cursor_pos(&x, &y);
    EXPECT_GE(x, 0.0f);
}

TEST_F(ShellWindow, FullscreenTwiceChangesNothingTheSecondTime) {
    window_set_fullscreen(1);
    EXPECT_TRUE(window_is_fullscreen());
    window_set_fullscreen(1);
    EXPECT_TRUE(window_is_fullscreen());
    window_set_fullscreen(0);
    EXPECT_FALSE(window_is_fullscreen());
    u32 w = 0, h = 0;
    window_logical_size(&w, &h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 200u);
}

TEST_F(ShellWindow, PlacementFilesOnlyUsableOnesApply) {
    OsWindowPlacement p = {100, 50, 300, 200, 0, 0};
    u8 good[WINDOW_PLACEMENT_BYTES];
    window_placement_encode(&p, good);
    OsWindowPlacement out;
    ASSERT_TRUE(window_placement_decode(good, sizeof good, &out));
    EXPECT_EQ(out.x, 100);
    EXPECT_EQ(out.y, 50);
    EXPECT_EQ(out.width, 300);
    EXPECT_EQ(out.height, 200);
    auto with = [&](u32 offset, i32 value) {
        std::vector<u8> b(good, good + sizeof good);
        memcpy(&b[offset], &value, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<u8> bytes;
    } bad[] = {
        {"short", std::vector<u8>(good, good + 63)},
        {"long", [&] { std::vector<u8> b(good, good + 64); b.push_back(0); return b; }()},
        {"wrong length field", with(0, 40)},
        {"empty rectangle", with(36, 100)},
        {"inverted rectangle", with(40, 10)},
        {"huge", with(36, 100 + 1000000)},
        {"off every display", [&] {
             std::vector<u8> b = with(28, 20000);
             i32 right = 20300;
             memcpy(&b[36], &right, 4);
             return b;
         }()},
    };
    for (const Case& c : bad) EXPECT_FALSE(window_placement_decode(c.bytes.data(), c.bytes.size(), &out)) << c.name;
}

TEST_F(ShellWindow, VirtualControllersFillTheSlots) {
    {
        // With the game controllers started, neither kind of pad is reported missing.
        TestLogCapture log;
        gamepad_init();
        EXPECT_FALSE(log.has(LOG_WARN, "entrypoint", GAMEPAD_MSG_HID_UNAVAILABLE)) << log.text();
        EXPECT_FALSE(log.has(LOG_WARN, "entrypoint", GAMEPAD_MSG_CONTROLLERS_UNAVAILABLE)) << log.text();
    }
    std::vector<int> devices;
    for (int i = 0; i < 5; ++i) {
        const int d = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(d, 0) << SDL_GetError();
        devices.push_back(d);
    }
    window_pump();
    gamepad_poll();
    // Four slots for five pads: the fifth waits.
    for (u32 s = 0; s < 4; ++s) EXPECT_EQ(gamepad_slot(s)->connected, 1u) << s;
    SDL_Joystick* first = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(0));
    ASSERT_NE(first, nullptr);
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // up
    SDL_JoystickSetVirtualAxis(first, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    window_pump();
    gamepad_poll();
    const InputPadFrame* pad = gamepad_slot(0);
    EXPECT_TRUE(pad->buttons & (1u << INPUT_PAD_A));
    EXPECT_TRUE(pad->buttons & (1u << INPUT_PAD_RT));
    EXPECT_FLOAT_EQ(pad->ly, 1.0f);
    EXPECT_FLOAT_EQ(pad->rt, 1.0f);
    EXPECT_EQ(qv_engine_state()->live_input.pads[0].buttons, pad->buttons);
    // Unplugging one frees its slot; the waiting pad takes it on the next poll.
    ASSERT_EQ(SDL_JoystickDetachVirtual(devices[1]), 0) << SDL_GetError();
    window_pump();
    gamepad_poll();
    u32 connected = 0;
    for (u32 s = 0; s < 4; ++s) connected += gamepad_slot(s)->connected;
    EXPECT_EQ(connected, 4u);
    for (int i = 4; i >= 0; --i) {
        if (i != 1) SDL_JoystickDetachVirtual(0);
    }
    window_pump();
    gamepad_poll();
    for (u32 s = 0; s < 4; ++s) EXPECT_EQ(gamepad_slot(s)->connected, 0u) << s;
}

TEST_F(ShellWindow, DropFilesOleDropsWhatExists) {
    const std::string dir = qv_test_make_temp_dir("drop");
    const std::string file = dir + "/a.txt";
    test_write_file(file, "hello");
    const std::string folder = dir + "/sub";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    OsUserFilesBatch b;
    while (os_user_files_poll(&b)) os_user_files_release(b.id);

    TestLogCapture log;
    QvCommandResult r;
    qv_command_run_line(&r, ("drop_files_ole " + file + "|" + folder + "|" + dir + "/missing").c_str());
    EXPECT_TRUE(log.has(LOG_INFO, "entrypoint", DROP_MSG_OLE_QUEUED)) << log.text();
    window_pump();
    ASSERT_TRUE(os_user_files_poll(&b));
    EXPECT_EQ(b.source, OS_USER_FILES_SOURCE_DROP);
    ASSERT_EQ(b.count, 2u);
    EXPECT_EQ(std::string(b.files[0].path), file);
    EXPECT_EQ(b.files[0].size, 5u);
    EXPECT_EQ(b.files[0].is_directory, 0);
    EXPECT_EQ(std::string(b.files[1].path), folder);
    EXPECT_EQ(b.files[1].is_directory, 1);
    os_user_files_release(b.id);

    log.clear();
    qv_command_run_line(&r, ("drop_files_ole " + dir + "/missing").c_str());
    EXPECT_TRUE(log.has(LOG_ERROR, "entrypoint", qv_test_msg(DROP_MSG_OLE_NO_DATA, fmt_hex(DROP_HR_INVALID_ARG))))
        << log.text();
    window_pump();
    EXPECT_FALSE(os_user_files_poll(&b));

    // A dropped path longer than the limit is left out whole, never cut.
    log.clear();
    const std::string longest(DROP_PATH_MAX + 1, 'x');
    const char* paths[] = {longest.c_str(), file.c_str()};
    ASSERT_TRUE(os_window_push_drop(paths, 2));
    window_pump();
    EXPECT_TRUE(log.has(LOG_ERROR, "entrypoint", qv_test_msg(DROP_MSG_PATH_TOO_LONG, (u64)longest.size(), DROP_PATH_MAX)));
    ASSERT_TRUE(os_user_files_poll(&b));
    EXPECT_EQ(b.count, 1u);
    os_user_files_release(b.id);

    // Without a drop target the command refuses.
    drop_target_stop();
    log.clear();
    qv_command_run_line(&r, ("drop_files_ole " + file).c_str());
    EXPECT_TRUE(log.has(LOG_ERROR, "entrypoint", DROP_MSG_OLE_NOT_REGISTERED)) << log.text();
    drop_target_start();
}

// A drag source on an X connection of its own, speaking the drag-and-drop protocol to the window:
// it offers a file list, hands it to whoever asks for it, and notes the window's replies.
struct DragSource {
    Display* d = nullptr;
    Window src = 0, target = 0, root = 0;
    Atom enter, position, leave, drop, status, finished, selection, uri_list, plain, copy, type_list;
    std::string list;  // what it hands out as "text/uri-list"
    int requests = 0;
    long accepted = -1;  // the last status reply's accept flag
    bool finished_seen = false;
    bool open() {
        d = XOpenDisplay(nullptr);
        if (!d) return false;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo((SDL_Window*)window_native(), &info)) return false;
        target = info.info.x11.window;
        root = DefaultRootWindow(d);
        src = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
        enter = atom("XdndEnter"), position = atom("XdndPosition"), leave = atom("XdndLeave");
        drop = atom("XdndDrop"), status = atom("XdndStatus"), finished = atom("XdndFinished");
        selection = atom("XdndSelection"), uri_list = atom("text/uri-list"), plain = atom("text/plain");
        copy = atom("XdndActionCopy"), type_list = atom("XdndTypeList");
        XSetSelectionOwner(d, selection, src, CurrentTime);
        XFlush(d);
        return true;
    }
    ~DragSource() {
        if (d) XCloseDisplay(d);
    }
    void send(Atom type, long l1, long l2, long l3, long l4) {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)src;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    }
    void begin(const std::vector<Atom>& types) {
        long l1 = 5l << 24;
        long t[3] = {0, 0, 0};
        if (types.size() > 3) {
            // More than three: listed on the source's window.
            l1 |= 1;
            XChangeProperty(d, src, type_list, XA_ATOM, 32, PropModeReplace, (const unsigned char*)types.data(),
                            (int)types.size());
        } else {
            for (size_t i = 0; i < types.size(); ++i) t[i] = (long)types[i];
        }
        send(enter, l1, t[0], t[1], t[2]);
    }
    // A move to a point of the window's client area.
    void move(int x, int y) {
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(d, target, root, x, y, &rx, &ry, &child);
        send(position, 0, (long)rx << 16 | ry, CurrentTime, (long)copy);
    }
    void serve() {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                ++requests;
                XEvent reply = {};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = r.requestor;
                reply.xselection.selection = r.selection;
                reply.xselection.target = r.target;
                reply.xselection.time = r.time;
                reply.xselection.property = None;
                if (r.target == uri_list) {
                    XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                    (const unsigned char*)list.data(), (int)list.size());
                    reply.xselection.property = r.property;
                }
                XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (e.type == ClientMessage && e.xclient.message_type == status) {
                accepted = e.xclient.data.l[1] & 1;
            } else if (e.type == ClientMessage && e.xclient.message_type == finished) {
                finished_seen = true;
            }
        }
    }
};

// Pumps the window and serves the source until the condition holds (at most about two seconds).
template <typename F>
bool pump_until(DragSource* source, F done) {
    for (int i = 0; i < 400; ++i) {
        window_pump();
        source->serve();
        if (done()) return true;
        SDL_Delay(5);
    }
    return false;
}

OsUserFilesHover hover() {
    OsUserFilesHover h = {};
    os_user_files_hover(&h);
    return h;
}

TEST_F(ShellWindow, DragOverTheWindowHoversItsFiles) {
    DragSource source;
    ASSERT_TRUE(source.open());
    const std::string dir = qv_test_make_temp_dir("drag");
    test_write_file(dir + "/a.txt", "a");
    test_write_file(dir + "/b.txt", "bb");
    source.list =
        "file://" + dir + "/a.txt\r\n# a comment\r\nfile://" + dir + "/b.txt\r\nhttps://example.invalid/c\r\n";
    os_user_files_set_hover(0, 0, 0, 0);

    // Enter and a first move: the window asks for the list once and hovers its two files there.
    source.begin({source.uri_list, source.plain});
    source.move(10, 20);
    ASSERT_TRUE(pump_until(&source, [] { return hover().active == 1; })) << "no hover";
    OsUserFilesHover h = hover();
    EXPECT_EQ(h.count, 2);
    EXPECT_FLOAT_EQ(h.x, 10.0f);
    EXPECT_FLOAT_EQ(h.y, 20.0f);
    // Moves carry the hover along without asking again.
    source.move(150, 90);
    ASSERT_TRUE(pump_until(&source, [] { return hover().x == 150.0f; }));
    h = hover();
    EXPECT_EQ(h.active, 1);
    EXPECT_EQ(h.count, 2);
    EXPECT_FLOAT_EQ(h.y, 90.0f);
    EXPECT_EQ(source.requests, 1);
    EXPECT_EQ(source.accepted, 1) << "the window should accept a drag of files";
    // Leaving ends the hover.
    source.send(source.leave, 0, 0, 0, 0);
    ASSERT_TRUE(pump_until(&source, [] { return hover().active == 0; }));
    h = hover();
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.x, 0.0f);

    // Drags without files hover nothing: text only (never asked for), or a list of links only.
    struct Case {
        const char* name;
        std::vector<Atom> types;
        std::string list;
        int requests;
    } cases[] = {
        {"text only", {source.plain}, "", 0},
        {"links only, types listed on the source", {source.plain, source.plain, source.plain, source.uri_list},
         "https://example.invalid/a\r\n", 1},
    };
    for (const Case& c : cases) {
        source.requests = 0;
        source.list = c.list;
        os_user_files_set_hover(1, 5, 5, 9);  // stale: the drag's own hover must replace it
        source.begin(c.types);
        source.move(30, 40);
        EXPECT_TRUE(pump_until(&source, [] { return hover().active == 0; })) << c.name;
        h = hover();
        EXPECT_EQ(h.count, 0) << c.name;
        EXPECT_FLOAT_EQ(h.x, 30.0f) << c.name;
        EXPECT_EQ(source.requests, c.requests) << c.name;
        // The last reply refuses it (the no-drop cursor), also after a further move.
        source.accepted = -1;
        source.move(31, 41);
        EXPECT_TRUE(pump_until(&source, [&] { return source.accepted == 0; })) << c.name << ": accepted";
        EXPECT_FLOAT_EQ(hover().x, 30.0f) << c.name << ": announced once";
        source.send(source.leave, 0, 0, 0, 0);
        pump_until(&source, [] { return hover().x == 0.0f; });
    }

    // A drop ends the hover, and its files arrive at the drag's last point.
    OsUserFilesBatch b;
    while (os_user_files_poll(&b)) os_user_files_release(b.id);
    source.list = "file://" + dir + "/a.txt\r\nfile://" + dir + "/b.txt\r\n";
    source.begin({source.uri_list});
    source.move(60, 70);
    ASSERT_TRUE(pump_until(&source, [] { return hover().active == 1; }));
    source.send(source.drop, 0, CurrentTime, 0, 0);
    ASSERT_TRUE(pump_until(&source, [&] { return os_user_files_poll(&b); })) << "no drop";
    EXPECT_EQ(hover().active, 0);
    EXPECT_EQ(b.source, OS_USER_FILES_SOURCE_DROP);
    ASSERT_EQ(b.count, 2u);
    EXPECT_EQ(std::string(b.files[1].path), dir + "/b.txt");
    EXPECT_EQ(b.files[1].size, 2u);
    EXPECT_FLOAT_EQ(b.x, 60.0f);
    EXPECT_FLOAT_EQ(b.y, 70.0f);
    os_user_files_release(b.id);
    pump_until(&source, [&] { return source.finished_seen; });
    EXPECT_TRUE(source.finished_seen) << "the window should finish the drop";
}

}  // namespace
