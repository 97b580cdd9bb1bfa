// Scripted commands: parsing (kinds, arguments, cuts, errors, where parsing
// stops), the runner's timing and hold-backs, what each action writes into the
// frame's input, registry commands and their status, the overrun abort, and a
// whole headless run of the stand-in game driven by "--commands".
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

namespace {

struct Probe {
    int calls = 0;
    std::string args;
    InputFrame* input = nullptr;
    f32 time = 0;
    u32 width = 0, height = 0;
    f32 dpr = 0;
};
Probe g_probe;

// "found" and "missing" report a status, anything else none; "move" also moves the pointer.
void cmd_probe(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    g_probe.calls++;
    g_probe.args = ctx->args;
    g_probe.input = ctx->input;
    g_probe.time = ctx->time;
    g_probe.width = ctx->width;
    g_probe.height = ctx->height;
    g_probe.dpr = ctx->dpr;
    if (strcmp(ctx->args, "found") == 0 && ctx->status) *ctx->status = QV_COMMAND_STATUS_FOUND;
    if (strcmp(ctx->args, "missing") == 0 && ctx->status) *ctx->status = QV_COMMAND_STATUS_NOT_FOUND;
}

class ScriptedCommands : public ::testing::Test {
protected:
    void SetUp() override {
        qv_command_register("script_probe", cmd_probe, nullptr);
        qv_commands_replace("");
        qv_commands_set_capture_busy(0);
        g_probe = Probe();
        frame_number = 0;
    }
    // Leaves no armed script behind for other tests in this program.
    void TearDown() override { qv_commands_replace(""); }

    // One frame: a fresh InputFrame that keeps the pointer and pads of the last one, as the
    // engine's live frame does.
    u32 run(f32 clock) {
        InputFrame next = {};
        next.pointer_x = frame.pointer_x;
        next.pointer_y = frame.pointer_y;
        memcpy(next.pads, frame.pads, sizeof(next.pads));
        frame = next;
        return qv_commands_run_frame(&frame, clock, frame_number++, 800, 600, 1.25f);
    }

    const ScriptCommand* entry(u32 i) { return qv_commands_get(i); }

    OsLaneContext lane;
    InputFrame frame = {};
    u32 frame_number = 0;
};

std::vector<u32> event_types(const InputFrame& f) {
    std::vector<u32> t;
    for (u32 i = 0; i < f.event_count; i++) t.push_back(f.events[i].type);
    return t;
}

std::string typed(const InputFrame& f) {
    std::string s;
    for (u32 i = 0; i < f.event_count; i++) {
        if (f.events[i].type == INPUT_EVENT_CHAR) s.push_back((char)f.events[i].codepoint);
    }
    return s;
}

TEST_F(ScriptedCommands, ParsesEveryKindOfEntry) {
    OsLogCapture logs;
    qv_commands_replace(
        "0:touch_start:10,20;0.5:key_down:Page Up;1:pad_stick:right:0.5,-0.25;1:pad_trigger:left:0.9;"
        "1:pad_down:DpadLeft;2:screenshot:out/a.png:full;2:screenshot:out/b.png:640;2:screenshot:out/c.png;"
        "2:screenshot;3:scroll:5;3:scroll:1,2;4:my_cmd:x y, z;5:type:hello;6:resize:640,480;7:quit");
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", qv_test_msg(SCRIPTED_COMMANDS_MSG_PARSED_COMMANDS, "15")));
    ASSERT_EQ(qv_commands_count(), 15u);
    EXPECT_TRUE(qv_commands_active());
    EXPECT_EQ(qv_commands_end_time(), 7.0f);

    struct Want {
        f32 time;
        u32 kind;
        f32 x, y;
        i32 index;
    } want[] = {
        {0, SCRIPT_COMMAND_TOUCH_START, 10, 20, -1},
        {0.5f, SCRIPT_COMMAND_KEY_DOWN, 0, 0, INPUT_KEY_PAGE_UP},
        {1, SCRIPT_COMMAND_PAD_STICK, 0.5f, -0.25f, SCRIPT_PAD_SIDE_RIGHT},
        {1, SCRIPT_COMMAND_PAD_TRIGGER, 0.9f, 0, SCRIPT_PAD_SIDE_LEFT},
        {1, SCRIPT_COMMAND_PAD_DOWN, 0, 0, INPUT_PAD_DPAD_LEFT},
        {2, SCRIPT_COMMAND_SCREENSHOT, 0, 0, -1},
        {2, SCRIPT_COMMAND_SCREENSHOT, 0, 0, -1},
        {2, SCRIPT_COMMAND_SCREENSHOT, 0, 0, -1},
        {2, SCRIPT_COMMAND_SCREENSHOT, 0, 0, -1},
        {3, SCRIPT_COMMAND_SCROLL, 5, 0, -1},
        {3, SCRIPT_COMMAND_SCROLL, 1, 2, -1},
        {4, SCRIPT_COMMAND_REGISTRY, 0, 0, -1},
        {5, SCRIPT_COMMAND_TYPE, 0, 0, -1},
        {6, SCRIPT_COMMAND_RESIZE, 640, 480, -1},
        {7, SCRIPT_COMMAND_QUIT, 0, 0, -1},
    };
    for (u32 i = 0; i < QV_ARRAY_COUNT(want); i++) {
        const ScriptCommand* c = entry(i);
        EXPECT_EQ(c->time, want[i].time) << i;
        EXPECT_EQ(c->kind, want[i].kind) << i;
        EXPECT_EQ(c->x, want[i].x) << i;
        EXPECT_EQ(c->y, want[i].y) << i;
        EXPECT_EQ(c->index, want[i].index) << i;
        EXPECT_EQ(c->fired, 0u) << i;
    }
    EXPECT_STREQ(entry(5)->text, "out/a.png");
    EXPECT_EQ(entry(5)->shot_mode, SCRIPT_SHOT_FULL);
    EXPECT_STREQ(entry(6)->text, "out/b.png");
    EXPECT_EQ(entry(6)->shot_mode, SCRIPT_SHOT_LIMITED);
    EXPECT_EQ(entry(6)->shot_size, 640u);
    EXPECT_STREQ(entry(7)->text, "out/c.png");
    EXPECT_EQ(entry(7)->shot_mode, SCRIPT_SHOT_DEFAULT);
    EXPECT_STREQ(entry(8)->text, "");
    EXPECT_STREQ(entry(11)->name, "my_cmd");
    EXPECT_STREQ(entry(11)->args, "x y, z");
    EXPECT_STREQ(entry(12)->text, "hello");
}

TEST_F(ScriptedCommands, ParsingStopsAtTheFirstMalformedEntry) {
    struct Case {
        const char* script;
        std::vector<u32> kinds;
    } cases[] = {
        {"1:quit; 2: quit;oops;3:quit", {SCRIPT_COMMAND_QUIT, SCRIPT_COMMAND_REGISTRY}},
        {" .5:quit;-1:key_up:A", {SCRIPT_COMMAND_QUIT, SCRIPT_COMMAND_KEY_UP}},
        {"1:quit;2", {SCRIPT_COMMAND_QUIT}},
        {"x:quit;1:quit", {}},
        {"1:quit;", {SCRIPT_COMMAND_QUIT}},
        {"1:quit;;2:quit", {SCRIPT_COMMAND_QUIT}},
        {"", {}},
    };
    for (const Case& c : cases) {
        qv_commands_replace(c.script);
        std::vector<u32> kinds;
        for (u32 i = 0; i < qv_commands_count(); i++) kinds.push_back(entry(i)->kind);
        EXPECT_EQ(kinds, c.kinds) << c.script;
        EXPECT_EQ(qv_commands_active(), c.kinds.empty() ? 0u : 1u) << c.script;
    }
    qv_commands_replace("1:quit; 2: quit");
    EXPECT_STREQ(entry(1)->name, " quit") << "names are not trimmed";
    qv_commands_replace(" .5:quit;-1:key_up:A");
    EXPECT_EQ(entry(0)->time, 0.5f);
    EXPECT_EQ(entry(1)->time, -1.0f);
    EXPECT_EQ(qv_commands_end_time(), 0.5f);
}

// Where parsing stopped is said once, with the text there; a script read to its end says nothing.
TEST_F(ScriptedCommands, AStoppedParseSaysWhereAndWhat) {
    struct Case {
        const char* script;
        const char* position;
        const char* text;
    } cases[] = {
        {"1:quit; 2: quit;oops;3:quit", "17", "oops"},
        {"x:quit;1:quit", "1", "x:quit"},
        {"1:quit;;2:quit", "8", ""},
        {"0.5:key_down:A;2", "16", "2"},
        {"1:type:a;zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "10", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    };
    for (const Case& c : cases) {
        OsLogCapture logs;
        qv_commands_replace(c.script);
        EXPECT_EQ(logs.count(LOG_WARN, ""), 1) << c.script;
        EXPECT_TRUE(logs.has(LOG_WARN, "entrypoint",
                             qv_test_msg(SCRIPTED_COMMANDS_MSG_PARSING_STOPPED, c.position, c.text)))
            << c.script;
    }
    for (const char* whole : {"1:quit", "1:quit;", ""}) {
        OsLogCapture logs;
        qv_commands_replace(whole);
        EXPECT_EQ(logs.count(LOG_WARN, ""), 0) << whole;
    }
}

TEST_F(ScriptedCommands, OverlongTextsAreCut) {
    std::string name(70, 'n'), args(300, 'a'), text(100, 't'), path(400, 'p');
    OsLogCapture logs;
    qv_commands_replace(("0:" + name + ":" + args + ";0:type:" + text + ";0:screenshot:" + path + ":full").c_str());
    ASSERT_EQ(qv_commands_count(), 3u);
    EXPECT_EQ(std::string(entry(0)->name), name.substr(0, 63));
    EXPECT_EQ(std::string(entry(0)->args), args) << "a registry command's arguments are kept whole";
    EXPECT_EQ(std::string(entry(1)->text), text.substr(0, 63));
    EXPECT_EQ(std::string(entry(2)->text), path.substr(0, 319));
    EXPECT_EQ(entry(2)->shot_mode, SCRIPT_SHOT_FULL);
    EXPECT_TRUE(logs.has(LOG_WARN, "entrypoint", qv_test_msg(SCRIPTED_COMMANDS_MSG_SCREENSHOT_PATH_OVER_CHARS, "319")));
}

// A registry command gets its arguments whole however long they are (a drop of many files names
// them all in one entry), from a script replaced many times over; arguments longer than the store
// can hold skip their entry with one ERROR naming it and their length, and the script goes on.
TEST_F(ScriptedCommands, RegistryArgumentsAreKeptWholeOrTheirEntryIsRefusedByName) {
    std::string paths;
    for (int i = 0; paths.size() < 100000; ++i) paths += (i ? "|" : "") + std::string("/models/helmet/texture_") + std::to_string(i) + ".png";
    for (int replaced = 0; replaced < 800; ++replaced) qv_commands_replace(("0:script_probe:" + paths + ";0:quit").c_str());
    ASSERT_EQ(qv_commands_count(), 2u);
    EXPECT_EQ(run(0.0f), QV_COMMANDS_QUIT);
    EXPECT_EQ(g_probe.calls, 1);
    EXPECT_EQ(g_probe.args, paths);

    OsLogCapture logs;
    const std::string huge(QV_MB(64), 'a');
    qv_commands_replace(("0:script_probe:x;0.5:script_probe:" + huge + ";1:quit").c_str());
    ASSERT_EQ(qv_commands_count(), 2u);
    EXPECT_EQ(entry(1)->kind, (u32)SCRIPT_COMMAND_QUIT);
    EXPECT_EQ(logs.count(LOG_ERROR, ""), 1) << logs.text().substr(0, 2000);
    const std::string said = logs.text();
    EXPECT_NE(said.find("the arguments of 'script_probe' at t=0.5 are " + std::to_string(huge.size()) + " characters"),
              std::string::npos)
        << said;
}

TEST_F(ScriptedCommands, UnknownNamesAreReportedAndFireWithoutEffect) {
    OsLogCapture logs;
    qv_commands_replace("0:key_down:Nope;1.5:pad_down:Z;2:pad_stick:up:1,1;2:key_down:page up;3:pad_up:A");
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint", qv_test_msg(SCRIPTED_COMMANDS_MSG_UNKNOWN_KEY_NAME, "Nope")));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint",
        qv_test_msg(SCRIPTED_COMMANDS_MSG_UNKNOWN_GAMEPAD_BUTTON_NAME, "1.5")));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint", qv_test_msg(SCRIPTED_COMMANDS_MSG_PAD_COMMAND_T_SIDE, "2")));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint", qv_test_msg(SCRIPTED_COMMANDS_MSG_UNKNOWN_KEY_NAME, "page up")));
    EXPECT_EQ(entry(4)->index, (i32)INPUT_PAD_A);
    EXPECT_EQ(run(2.5f), 0u);
    EXPECT_EQ(frame.event_count, 0u);
    EXPECT_EQ(frame.pads[0].connected, 0u);
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(entry(i)->fired, 1u);
}

TEST_F(ScriptedCommands, EntriesFireInTheFirstFrameAtOrAfterTheirTime) {
    OsLogCapture logs;
    qv_commands_replace("0:key_down:A;0:key_up:A;0.5:key_down:B;2:quit");
    run(0);
    // A key down and up at one time reach the same frame, in script order.
    ASSERT_EQ(event_types(frame), (std::vector<u32>{INPUT_EVENT_KEY_DOWN, INPUT_EVENT_KEY_UP}));
    EXPECT_EQ(frame.events[0].key, (u32)INPUT_KEY_A);
    run(0.4f);
    EXPECT_EQ(frame.event_count, 0u);
    run(0.5f);
    ASSERT_EQ(frame.event_count, 1u);
    EXPECT_EQ(frame.events[0].key, (u32)INPUT_KEY_B);
    run(1.0f);
    EXPECT_EQ(frame.event_count, 0u) << "fired entries stay fired";
    EXPECT_EQ(run(2.0f), QV_COMMANDS_QUIT);
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", qv_test_msg(SCRIPTED_COMMANDS_MSG_COMMAND_QUIT_T_FRAME, "2", "4")));
}

TEST_F(ScriptedCommands, AppendedEntriesCountFromTheCurrentClock) {
    qv_commands_replace("0:key_down:A;5:key_up:A");
    run(2.0f);
    EXPECT_EQ(qv_commands_time(), 2.0f);
    qv_commands_append("1:key_down:B");
    EXPECT_EQ(entry(2)->time, 3.0f);
    run(2.5f);
    EXPECT_EQ(frame.event_count, 0u);
    run(3.0f);
    ASSERT_EQ(frame.event_count, 1u) << "it stands after a later entry and still fires by its own time";
    EXPECT_EQ(frame.events[0].key, (u32)INPUT_KEY_B);
    EXPECT_EQ(qv_commands_end_time(), 5.0f);

    qv_commands_parse("1:quit", 10.0f);
    EXPECT_EQ(entry(3)->time, 11.0f);
    EXPECT_EQ(qv_commands_end_time(), 11.0f);
}

TEST_F(ScriptedCommands, PadButtonsGetOneEdgePerFrame) {
    qv_commands_replace("0:pad_down:A;0:pad_up:A;0:pad_down:B;0:pad_stick:left:0.25,-1;0:pad_trigger:right:0.5");
    run(0);
    EXPECT_EQ(frame.pads[0].connected, 1u);
    EXPECT_EQ(frame.pads[0].buttons, (1u << INPUT_PAD_A) | (1u << INPUT_PAD_B) | (1u << INPUT_PAD_RT));
    EXPECT_EQ(frame.pads[0].lx, 0.25f);
    EXPECT_EQ(frame.pads[0].ly, -1.0f);
    EXPECT_EQ(frame.pads[0].rt, 0.5f);
    EXPECT_EQ(entry(1)->fired, 0u);
    run(0.016f);
    EXPECT_EQ(frame.pads[0].buttons, (1u << INPUT_PAD_B) | (1u << INPUT_PAD_RT));

    qv_commands_replace("0:pad_trigger:left:0.2;0.1:pad_trigger:left:0.1;0.2:pad_trigger:right:0");
    frame = {};
    run(0);
    EXPECT_EQ(frame.pads[0].buttons, 1u << INPUT_PAD_LT);
    EXPECT_EQ(frame.pads[0].lt, 0.2f);
    run(0.1f);
    EXPECT_EQ(frame.pads[0].buttons, 0u) << "0.1 is below the button threshold";
    EXPECT_EQ(frame.pads[0].lt, 0.1f);
}

TEST_F(ScriptedCommands, TypingSendsEightCharactersAFrameAndHoldsTheScript) {
    qv_commands_replace("0:type:abcdefghijklmnopqrst;0:key_down:Z;1:type:xy");
    run(0);
    EXPECT_EQ(typed(frame), "abcdefgh");
    EXPECT_EQ(frame.event_count, 8u) << "the key down behind the typing waits";
    run(0.01f);
    EXPECT_EQ(typed(frame), "ijklmnop");
    EXPECT_EQ(frame.event_count, 8u);
    run(0.02f);
    EXPECT_EQ(typed(frame), "qrst");
    ASSERT_EQ(frame.event_count, 5u);
    EXPECT_EQ(frame.events[4].type, (u32)INPUT_EVENT_KEY_DOWN);
    EXPECT_EQ(entry(0)->fired, 1u);
    EXPECT_EQ(entry(0)->typed, 20u);

    // A frame that already holds events sends fewer characters.
    frame = {};
    frame.event_count = 17;
    InputFrame busy = frame;
    u32 r = qv_commands_run_frame(&busy, 1.0f, 9, 800, 600, 1.0f);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(busy.event_count, 19u);
    EXPECT_EQ(entry(2)->fired, 1u);
    EXPECT_EQ(busy.events[17].codepoint, (u32)'x');
}

TEST_F(ScriptedCommands, TouchesWriteThePointerAndMouseEvents) {
    qv_commands_replace("0:touch_start:100,50;0.1:touch_move:110,70;0.2:touch_end;0.3:touch_start:0,0;0.3:scroll:2");
    run(0);
    EXPECT_EQ(frame.pointer_x, 100.0f);
    EXPECT_EQ(frame.pointer_y, 50.0f);
    ASSERT_EQ(event_types(frame), (std::vector<u32>{INPUT_EVENT_KEY_DOWN, INPUT_EVENT_TOUCH_BEGIN}));
    EXPECT_EQ(frame.events[0].key, (u32)INPUT_KEY_MOUSE_LEFT);
    EXPECT_EQ(frame.events[1].touch_id, 1u);
    EXPECT_EQ(frame.events[1].x, 100.0f);
    run(0.1f);
    EXPECT_EQ(frame.delta_x, 10.0f);
    EXPECT_EQ(frame.delta_y, 20.0f);
    ASSERT_EQ(event_types(frame), (std::vector<u32>{INPUT_EVENT_TOUCH_MOVE}));
    EXPECT_EQ(frame.events[0].y, 70.0f);
    run(0.2f);
    ASSERT_EQ(event_types(frame), (std::vector<u32>{INPUT_EVENT_KEY_UP, INPUT_EVENT_TOUCH_END}));
    EXPECT_EQ(frame.events[1].x, 110.0f) << "a touch without a position acts at the pointer";
    EXPECT_EQ(frame.events[1].y, 70.0f);
    run(0.3f);
    ASSERT_EQ(event_types(frame),
              (std::vector<u32>{INPUT_EVENT_KEY_DOWN, INPUT_EVENT_TOUCH_BEGIN, INPUT_EVENT_SCROLL}));
    EXPECT_EQ(frame.events[2].scroll_x, 2.0f);
    EXPECT_EQ(frame.events[2].x, 0.0f) << "one scroll value scrolls horizontally only";

    // Events past the frame's 20 are dropped without a message.
    qv_commands_replace("0:key_down:A;0:key_up:A");
    frame = {};
    frame.event_count = 19;
    InputFrame full = frame;
    qv_commands_run_frame(&full, 0, 0, 800, 600, 1.0f);
    EXPECT_EQ(full.event_count, 20u);
    EXPECT_EQ(entry(1)->fired, 1u);
}

TEST_F(ScriptedCommands, TouchAtThePointerFollowsTheTargetBeforeIt) {
    struct Case {
        const char* script;
        u32 touches;   // touch begin and end events in the frame
        u32 warnings;  // touches dropped
    } cases[] = {
        {"0:script_probe:missing;0:touch_start", 0, 1},
        {"0:script_probe:found;0:touch_start", 1, 0},
        {"0:touch_move:5,5;0:script_probe:none;0:touch_end", 1, 0},
        {"0:touch_start:3,3;0:script_probe:missing;0:touch_end:0,0;0:touch_end", 1, 2},
        {"0:script_probe:missing;0:touch_move:4,4;0:touch_start", 1, 0},
        {"0:script_probe:missing;0:touch_start:9,9", 1, 0},
        {"0:touch_start", 1, 0},
    };
    for (const Case& c : cases) {
        qv_commands_replace(c.script);
        frame = {};
        OsLogCapture logs;
        run(0.25f);
        u32 touches = 0;
        for (u32 i = 0; i < frame.event_count; i++) {
            u32 t = frame.events[i].type;
            touches += t == INPUT_EVENT_TOUCH_BEGIN || t == INPUT_EVENT_TOUCH_END;
        }
        u32 warnings = 0;
        const std::string skipped_start =
            qv_test_msg(SCRIPTED_COMMANDS_MSG_COMMAND_T_SKIPPED_TARGET, "touch_start", "0.25");
        const std::string skipped_end =
            qv_test_msg(SCRIPTED_COMMANDS_MSG_COMMAND_T_SKIPPED_TARGET, "touch_end", "0.25");
        for (const OsLogCapture::Line& l : logs.snapshot()) {
            warnings += l.level == LOG_WARN && (l.message == skipped_start || l.message == skipped_end);
        }
        EXPECT_EQ(touches, c.touches) << c.script;
        EXPECT_EQ(warnings, c.warnings) << c.script;
        for (u32 i = 0; i < qv_commands_count(); i++) EXPECT_EQ(entry(i)->fired, 1u) << c.script;
    }
}

TEST_F(ScriptedCommands, RegistryCommandsRunWithTheFrame) {
    qv_commands_replace("0.5:script_probe:found;0.5:script_probe:plain;1:no_such_command:x;2:quit");
    OsLogCapture logs;
    run(0.75f);
    EXPECT_EQ(g_probe.calls, 2);
    EXPECT_EQ(g_probe.args, "plain");
    EXPECT_EQ(g_probe.input, &frame);
    EXPECT_EQ(g_probe.time, 0.75f);
    EXPECT_EQ(g_probe.width, 800u);
    EXPECT_EQ(g_probe.height, 600u);
    EXPECT_EQ(g_probe.dpr, 1.25f);
    EXPECT_EQ(entry(0)->status, QV_COMMAND_STATUS_FOUND);
    EXPECT_EQ(entry(1)->status, QV_COMMAND_STATUS_NONE);

    run(1.0f);
    run(1.5f);
    const char* warning =
        qv_test_msg(SCRIPTED_COMMANDS_MSG_NO_HANDLER_REGISTERED_OWNING, "no_such_command");
    int warnings = 0;
    for (const OsLogCapture::Line& l : logs.snapshot()) warnings += l.message == warning;
    EXPECT_EQ(warnings, 1) << "a missing command is reported once and not retried";
}

TEST_F(ScriptedCommands, ScreenshotThenQuitLetsTheCaptureFinish) {
    qv_commands_replace("0:screenshot:out/shot.png:512;0:quit;0:screenshot");
    EXPECT_EQ(run(0), QV_COMMANDS_SCREENSHOT);
    EXPECT_STREQ(qv_commands_screenshot_path(), "out/shot.png");
    EXPECT_EQ(qv_commands_screenshot_mode(), (u32)SCRIPT_SHOT_LIMITED);
    EXPECT_EQ(qv_commands_screenshot_size(), 512u);
    qv_commands_set_capture_busy(1);
    EXPECT_EQ(run(0.1f), 0u) << "the quit waits while the capture is in flight";
    qv_commands_set_capture_busy(0);
    EXPECT_EQ(run(0.2f), QV_COMMANDS_QUIT | QV_COMMANDS_SCREENSHOT);
    EXPECT_STREQ(qv_commands_screenshot_path(), "out/shot.png") << "an empty path keeps the shared one";
    EXPECT_EQ(qv_commands_screenshot_mode(), (u32)SCRIPT_SHOT_DEFAULT);

    std::string long_path(600, 'q');
    qv_commands_set_screenshot_path(long_path.c_str());
    EXPECT_EQ(std::string(qv_commands_screenshot_path()), long_path.substr(0, 511));
}

TEST_F(ScriptedCommands, ResizeNeedsAPositiveSize) {
    qv_commands_replace("0:resize:0,480;0:resize:640");
    OsLogCapture logs;
    run(0);
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint",
        qv_test_msg(SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_NEEDS_W, "0", "480")));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint",
        qv_test_msg(SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_NEEDS_W, "640", "0")));
}

// Sizes past the integer range are clamped before they are converted; infinite ones are refused.
TEST_F(ScriptedCommands, ResizeClampsHugeSizesAndRefusesInfiniteOnes) {
    qv_commands_replace("0:resize:1e30,480;0:resize:-1e30,480;0:resize:640,1e999;0:resize:-1e999,480");
    OsLogCapture logs;
    run(0);
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", "command: resize to 2147483520 by 480 at t=0"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint", "command: resize needs w,h > 0 (got -2147483520 by 480)"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint", "command: resize needs w,h > 0 (got 640 by inf)"));
    EXPECT_TRUE(logs.has(LOG_ERROR, "entrypoint", "command: resize needs w,h > 0 (got -inf by 480)"));
}

TEST_F(ScriptedCommands, HelpListsActionsAndRegisteredCommands) {
    QvCommandDesc d = {};
    d.name = "script_helped";
    d.fn = cmd_probe;
    d.help = "does things";
    d.chord = QvKeyChord{INPUT_KEY_F3, QV_KEY_MOD_CTRL};
    qv_command_register_desc(&d);
    qv_commands_replace("0:help");
    OsLogCapture logs;
    run(0);
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", SCRIPTED_COMMANDS_MSG_BUILT_ACTIONS));
    // Every action has its line but resize, which works without being listed.
    for (const char* synopsis :
         {"touch_start:<x>,<y>", "touch_move:<x>,<y>", "touch_end", "key_down:<KEY>", "key_up:<KEY>",
          "scroll:<dx>,<dy>", "type:<text>", "text_input_type:<text>", "pad_down:<Button>", "pad_up:<Button>",
          "pad_stick:<left|right>:<x>,<y>", "pad_trigger:<left|right>:<v>", "screenshot[:<path>][:full|:<N>]",
          "quit", "help"}) {
        EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", std::string("commands:   ") + synopsis)) << synopsis;
    }
    EXPECT_EQ(logs.count(LOG_INFO, "commands:   resize"), 0);
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint",
                         "commands: registered by engine modules (" + std::to_string(qv_command_count()) + " total):"));
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", "commands:   script_helped  -- does things  Ctrl+F3"));
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", "commands:   script_probe  (automation)"));
    EXPECT_TRUE(logs.has(LOG_INFO, "entrypoint", "commands:   log  (automation)"));
    EXPECT_EQ(g_probe.calls, 0);
}

TEST_F(ScriptedCommands, AnEmptyScriptDisarmsTheRunner) {
    qv_commands_replace("1:key_down:A");
    EXPECT_TRUE(qv_commands_active());
    qv_commands_replace("");
    EXPECT_FALSE(qv_commands_active());
    EXPECT_EQ(qv_commands_end_time(), 0.0f);
    EXPECT_EQ(run(100.0f), 0u) << "no script, no overrun";
    EXPECT_EQ(qv_commands_time(), 100.0f);
}

TEST_F(ScriptedCommands, ScratchGrowsAndNeverShrinks) {
    u8* small = (u8*)qv_commands_scratch(10);
    ASSERT_NE(small, nullptr);
    memset(small, 1, 16384);
    u8* big = (u8*)qv_commands_scratch(100000);
    memset(big, 2, 100000);
    EXPECT_EQ(qv_commands_scratch(50), big);
}

TEST_F(ScriptedCommands, OverrunningTheScriptEndsTheProcess) {
    qv_commands_replace("0:key_down:A;5:key_up:A");
    run(15.0f);  // exactly ten seconds past the last entry is still allowed
    EXPECT_DEATH(run(15.01f), "scripted run overran its script by 10 s \\(last command at 5 s\\) -- aborting");
}

// ---------------------------------------------------------------------------
// A whole headless run of the stand-in game

#ifdef QV_SHELL_DOUBLE_PATH

f32 bits_to_f32(const std::string& hex) {
    u32 b = (u32)strtoul(hex.c_str(), nullptr, 16);
    f32 v;
    memcpy(&v, &b, 4);
    return v;
}

TEST(ScriptedRun, TypesRunsCommandsAndQuitsOnTime) {
    const ProcessRun run = run_double(
        {"--headless", "--lanes", "2", "--commands",
         "0:key_down:Q;0:key_up:Q;0.1:type:hi there;0.2:double_note:from the script;0.4:quit"});
    ASSERT_TRUE(run.exited(0)) << run.out;
    EXPECT_TRUE(run.has(qv_test_msg(SCRIPTED_COMMANDS_MSG_SCREEN_X_DPR, "320", "200", "1"))) << run.out;

    const std::vector<std::string>& lines = run.lines;
    ASSERT_FALSE(lines.empty());
    std::string frames_text;
    bool noted = false;
    f32 clock = 0;
    std::vector<f32> start_times;
    for (const std::string& l : lines) {
        if (l == "note from the script") noted = true;
        if (l.rfind("frame ", 0) != 0) continue;
        frames_text += l + "\n";
        std::istringstream s(l);
        std::string word, dt;
        while (s >> word && word != "dt") {
        }
        ASSERT_TRUE(s >> dt) << l;
        start_times.push_back(clock);
        clock += bits_to_f32(dt);
    }
    EXPECT_TRUE(noted) << "the registry command ran";
    EXPECT_NE(frames_text.find(" ev0:16 ev1:16"), std::string::npos) << "Q down and up in one frame";
    EXPECT_NE(frames_text.find(" ev6:104 ev6:105 ev6:32 ev6:116 ev6:104 ev6:101 ev6:114 ev6:101"), std::string::npos)
        << "the text is typed as character events, eight in one frame";
    // The run ends with the first frame that starts at or after 0.4 s.
    ASSERT_GE(start_times.size(), 2u);
    EXPECT_GE(start_times.back(), 0.4f);
    EXPECT_LT(start_times[start_times.size() - 2], 0.4f);
}

// Without a window a scripted resize changes the engine's size, which the game's next frame has.
TEST(ScriptedRun, AResizeWithoutAWindowResizesTheEngine) {
    const ProcessRun run = run_double({"--headless", "--commands", "0.1:resize:200,120;0.3:quit"});
    ASSERT_TRUE(run.exited(0)) << run.out;
    EXPECT_EQ(double_frame_sizes(run), (std::vector<std::string>{"320x200", "200x120"})) << run.out;
}

#endif

}  // namespace
