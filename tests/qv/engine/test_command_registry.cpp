// Command registry: registration and replacement, running by call and by line,
// the echo and failure logs, the built-in "log" command, hotkeys and chord
// names, undo groups around undoable commands, and re-entrant callbacks.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/undo.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"

namespace {

// What a test callback saw.
struct Seen {
    int calls = 0;
    // This is a copy, so a test can read it after the run has ended.
    std::string args;
    InputFrame* input = nullptr;
    f32 time = 0;
    u32 width = 0;
    u32 height = 0;
    f32 dpr = 0;
    u64 value = 0;
    void* user = nullptr;
};

// Shared by every run of cmd_record and holding only the latest call. The fixture clears it before
// each test, and tests that loop over cases clear it again themselves.
Seen g_seen;

// Records the call and sets no message, so the result keeps the registry's echo. The status is
// written only when the caller supplied a place for it.
void cmd_record(QvCommandContext* ctx, void* user) {
    g_seen.calls++;
    g_seen.args = ctx->args;
    g_seen.input = ctx->input;
    g_seen.time = ctx->time;
    g_seen.width = ctx->width;
    g_seen.height = ctx->height;
    g_seen.dpr = ctx->dpr;
    g_seen.value = ctx->value;
    g_seen.user = user;
    if (ctx->status) *ctx->status = QV_COMMAND_STATUS_FOUND;
}

// Leaves g_seen alone and answers "other", so a test can tell from the message alone that this
// callback ran and not cmd_record.
void cmd_other(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    qv_command_reply(ctx, "other");
}

// Fails without giving a reason, which leaves the echo as the only text for the failure log.
void cmd_clear_ok(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    ctx->result->ok = 0;
}

void cmd_fail_long(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    // The text is longer than a result can hold, and it dies when the callback returns, so the
    // result needs its own copy.
    std::string text(300, 'x');
    qv_command_fail(ctx, text.c_str());
}

// Two selection changes in one run: {1} -> {2} -> {3}.
void cmd_undo_record(QvCommandContext* ctx, void* user) {
    QV_UNUSED(ctx);
    // The history arrives through the descriptor's user pointer, apart from the undo field that
    // the registry itself uses.
    UndoHistory* h = (UndoHistory*)user;
    const u64 one = 1, two = 2, three = 3;
    undo_record_selection(h, &one, 1, &two, 1);
    undo_record_selection(h, &two, 1, &three, 1);
}

void cmd_undo_nothing(QvCommandContext* ctx, void* user) {
    QV_UNUSED(ctx);
    QV_UNUSED(user);
}

// The fields left at zero mean no user pointer, no history and no hotkey. With flags 0 the command
// is echoed to the log and may be given a chord.
QvCommandDesc desc_of(const char* name, QvCommandFn fn, u32 flags) {
    QvCommandDesc d = {};
    d.name = name;
    d.fn = fn;
    d.flags = flags;
    return d;
}

class CommandRegistry : public ::testing::Test {
protected:
    // Only g_seen is reset. Registered commands stay for the whole process, so tests use names of
    // their own and compare counts with an earlier count.
    void SetUp() override { g_seen = Seen(); }
    OsLaneContext lane;
};

TEST_F(CommandRegistry, RegisteringANameTwiceReplacesItInItsPlace) {
    qv_command_register("reg_twice", cmd_record, (void*)1);
    u32 count = qv_command_count();
    u32 place = 0;
    for (u32 i = 0; i < count; i++) {
        QvCommandDesc d;
        ASSERT_TRUE(qv_command_get(i, &d));
        if (strcmp(d.name, "reg_twice") == 0) place = i;
    }
    // This newcomer sits behind reg_twice, so a replacement that removed and appended the command
    // would change its index and be noticed.
    qv_command_register("reg_after", cmd_record, nullptr);
    QvCommandDesc second = desc_of("reg_twice", cmd_other, 0);
    second.user = (void*)2;
    qv_command_register_desc(&second);

    // The count was taken before reg_after, which accounts for the one extra; the replacement adds
    // nothing.
    EXPECT_EQ(qv_command_count(), count + 1);
    QvCommandDesc d;
    ASSERT_TRUE(qv_command_get(place, &d));
    EXPECT_STREQ(d.name, "reg_twice");
    EXPECT_EQ(d.fn, (QvCommandFn)cmd_other);
    EXPECT_EQ(d.user, (void*)2);
    // qv_command_register had made it an automation command, so a zero here shows that the flags
    // were replaced too.
    EXPECT_EQ(d.flags, 0u);
    // Valid indexes end at count - 1, so asking for count itself fails.
    EXPECT_FALSE(qv_command_get(qv_command_count(), &d));
    EXPECT_FALSE(qv_command_find("reg_Twice", &d)) << "names compare case-sensitively";
}

TEST_F(CommandRegistry, BuiltInLogComesFirstAndCanBeReplaced) {
    qv_command_register("reg_any", cmd_record, nullptr);
    QvCommandDesc builtin;
    // The descriptor is kept because the end of the test registers it again.
    ASSERT_TRUE(qv_command_get(0, &builtin));
    EXPECT_STREQ(builtin.name, "log");
    EXPECT_EQ(builtin.flags, QV_CMD_AUTOMATION);

    qv_command_register("log", cmd_record, nullptr);
    QvCommandResult r;
    qv_command_run_line(&r, "log info x y");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.args, "info x y");
    qv_command_register_desc(&builtin);  // back to the built-in for the other tests
}

// A direct call can pass on everything the context carries, so each field gets a distinct value
// and a mix-up between two of them would show.
TEST_F(CommandRegistry, RunFillsTheResultAndHandsTheCallOver) {
    qv_command_register("reg_run", cmd_record, (void*)7);
    InputFrame frame = {};
    i32 status = 0;
    QvCommandCall call = {};
    call.name = "reg_run";
    call.args = "a b";
    call.input = &frame;
    call.time = 1.5f;
    call.width = 640;
    call.height = 360;
    call.dpr = 2.0f;
    call.status = &status;
    call.value = 99;
    QvCommandResult r;
    qv_command_run(&r, &call);

    // The callback touches neither found nor ok, so both values come from the registry.
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.undoable, 0);
    EXPECT_EQ(r.undo_entry, 0);
    EXPECT_STREQ(r.message, "reg_run a b") << "a callback that sets no message keeps the echo";
    EXPECT_EQ(r.message_len, strlen("reg_run a b"));
    EXPECT_EQ(g_seen.args, "a b");
    EXPECT_EQ(g_seen.input, &frame);
    EXPECT_EQ(g_seen.time, 1.5f);
    EXPECT_EQ(g_seen.width, 640u);
    EXPECT_EQ(g_seen.height, 360u);
    EXPECT_EQ(g_seen.dpr, 2.0f);
    EXPECT_EQ(g_seen.value, 99u);
    EXPECT_EQ(g_seen.user, (void*)7);
    EXPECT_EQ(status, QV_COMMAND_STATUS_FOUND);

    call.args = nullptr;
    qv_command_run(&r, &call);
    EXPECT_EQ(g_seen.args, "") << "null arguments reach the callback as an empty string";
    // With no arguments the echo is the bare name, without a trailing space.
    EXPECT_STREQ(r.message, "reg_run");
}

TEST_F(CommandRegistry, UnknownNameIsReportedInTheResultOnly) {
    OsLogCapture logs;
    QvCommandResult r;
    qv_command_run_line(&r, "reg_missing 1 2");
    EXPECT_EQ(r.found, 0);
    EXPECT_EQ(r.ok, 0);
    EXPECT_STREQ(r.message, qv_test_msg(COMMAND_REGISTRY_MSG_UNKNOWN_COMMAND, "reg_missing"));
    // An unknown name leaves no trace in the log, so the caller has to look at the result.
    EXPECT_EQ(logs.count(), 0u);
}

TEST_F(CommandRegistry, EchoAndFailureLogs) {
    qv_command_register("reg_quiet", cmd_record, nullptr);
    // Flags 0 set this command apart from reg_quiet, which qv_command_register makes an automation
    // command.
    QvCommandDesc loud = desc_of("reg_loud", cmd_record, 0);
    qv_command_register_desc(&loud);
    QvCommandDesc clears = desc_of("reg_clears", cmd_clear_ok, QV_CMD_AUTOMATION);
    qv_command_register_desc(&clears);

    // The capture starts after the registrations, so it holds only what the runs write.
    OsLogCapture logs;
    QvCommandResult r;
    qv_command_run_line(&r, "reg_quiet 1 2");
    EXPECT_EQ(logs.count(), 0u) << "automation commands are not echoed";

    qv_command_run_line(&r, "reg_loud 1 2");
    EXPECT_TRUE(logs.has(LOG_INFO, "engine", qv_test_msg(COMMAND_REGISTRY_MSG_ECHO_ARGS, "reg_loud", "1 2")));
    qv_command_run_line(&r, "reg_loud");
    EXPECT_TRUE(logs.has(LOG_INFO, "engine", qv_test_msg(COMMAND_REGISTRY_MSG_ECHO, "reg_loud")));

    // An automation command skips the echo but not the failure warning. As the callback gave no
    // message, the warning carries the echo text "reg_clears x" as its reason.
    qv_command_run_line(&r, "reg_clears x");
    EXPECT_EQ(r.ok, 0);
    EXPECT_TRUE(
        logs.has(LOG_WARN, "engine", qv_test_msg(COMMAND_REGISTRY_MSG_COMMAND_FAILED, "reg_clears", "reg_clears x")));
}

TEST_F(CommandRegistry, MessagesAreCutTo127Characters) {
    QvCommandDesc d = desc_of("reg_fail_long", cmd_fail_long, QV_CMD_AUTOMATION);
    qv_command_register_desc(&d);
    QvCommandResult r;
    qv_command_run_line(&r, "reg_fail_long");
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.message_len, 127u);
    EXPECT_EQ(std::string(r.message), std::string(127, 'x'));

    // The echo of long arguments is cut the same way.
    qv_command_register("reg_echo_long", cmd_record, nullptr);
    std::string line = "reg_echo_long " + std::string(200, 'y');
    qv_command_run_line(&r, line.c_str());
    EXPECT_EQ(r.message_len, 127u);
    // The name and its space take 14 characters, so 113 of the 200 y's fit into the message.
    EXPECT_EQ(std::string(r.message), line.substr(0, 127));
    EXPECT_EQ(g_seen.args, std::string(200, 'y')) << "the callback still gets every argument";

    // A null message empties the text instead of leaving the old one.
    qv_command_result_set_message(&r, nullptr);
    EXPECT_EQ(r.message_len, 0u);
    EXPECT_STREQ(r.message, "");
}

TEST_F(CommandRegistry, CommandLineSplitting) {
    qv_command_register("reg_split", cmd_record, nullptr);
    // The name ends at the first blank or colon, and blanks before the arguments are skipped.
    // Blanks at the end stay, so "reg_split: a b c " hands over "a b c ".
    struct Case {
        const char* line;
        const char* args;
    } cases[] = {
        {"reg_split 1,2", "1,2"},   {"reg_split:1,2", "1,2"},  {"reg_split:   1,2", "1,2"},
        {"   reg_split   1,2", "1,2"}, {"reg_split", ""},       {"reg_split: a b c ", "a b c "},
    };
    for (const Case& c : cases) {
        // Without this reset, a case that never reached the callback could pass on the values of
        // the case before.
        g_seen = Seen();
        QvCommandResult r;
        qv_command_run_line_value(&r, c.line, 5);
        EXPECT_EQ(r.found, 1) << c.line;
        EXPECT_EQ(g_seen.args, c.args) << c.line;
        EXPECT_EQ(g_seen.value, 5u) << c.line;
        // A command line carries no frame, so the input and the sizes stay at zero and only the
        // value is passed through.
        EXPECT_EQ(g_seen.input, nullptr);
        EXPECT_EQ(g_seen.width, 0u);
    }
    std::string long_name(300, 'n');
    QvCommandResult r;
    qv_command_run_line(&r, (long_name + " x").c_str());
    EXPECT_EQ(r.found, 0);
    // Only the 17 characters before the name are compared, since a name of 300 characters cannot
    // fit into the message.
    EXPECT_EQ(std::string(r.message).substr(0, 17), "unknown command '");
}

TEST_F(CommandRegistry, BuiltInLogCommand) {
    qv_command_register("reg_any", cmd_record, nullptr);
    // The first word is the level, the second the tag, and the rest is the message, with extra
    // blanks between them skipped. The level must match exactly in lower case, so "INFO" and
    // "warning" both fail. Rows that fail carry no expected line.
    struct Case {
        const char* line;
        i32 ok;
        i32 level;
        const char* tag;
        const char* message;
    } cases[] = {
        {"log info game hello there", 1, LOG_INFO, "game", "hello there"},
        {"log warn  net   slow link", 1, LOG_WARN, "net", "slow link"},
        {"log error x", 1, LOG_ERROR, "x", ""},
        {"log info", 1, LOG_INFO, "main", ""},  // the log core names an empty tag "main"
        {"log INFO game hi", 0, -1, nullptr, nullptr},
        {"log warning game hi", 0, -1, nullptr, nullptr},
        {"log", 0, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        OsLogCapture logs;
        QvCommandResult r;
        qv_command_run_line(&r, c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        std::vector<OsLogCapture::Line> lines = logs.snapshot();
        if (c.ok) {
            // One line and no more: the built-in is an automation command, so no echo joins the
            // line it logs.
            ASSERT_EQ(lines.size(), 1u) << c.line;
            EXPECT_EQ(lines[0].level, c.level) << c.line;
            EXPECT_EQ(lines[0].tag, c.tag) << c.line;
            EXPECT_EQ(lines[0].message, c.message) << c.line;
        } else {
            EXPECT_STREQ(r.message, COMMAND_REGISTRY_MSG_LOG_NEEDS_LEVEL) << c.line;
            // The bad line itself is not logged; the single entry is the registry's warning that
            // the command failed.
            ASSERT_EQ(lines.size(), 1u) << c.line;
            EXPECT_EQ(lines[0].level, LOG_WARN);
            EXPECT_EQ(lines[0].message,
                      qv_test_msg(COMMAND_REGISTRY_MSG_COMMAND_FAILED, "log", COMMAND_REGISTRY_MSG_LOG_NEEDS_LEVEL));
        }
    }
}

TEST_F(CommandRegistry, ChordNames) {
    Arena* arena = arena_create_raw(QV_MB(1), 0);
    Allocator al;
    arena_allocator(&al, arena);
    // Modifiers come out as Ctrl, Alt, Shift, whatever order the flags are written in. Key 0 means
    // no hotkey, so INPUT_KEY_A has an empty name even with Ctrl, and so does a key past the end.
    struct Case {
        u16 key;
        u8 mods;
        const char* text;
    } cases[] = {
        {INPUT_KEY_PAGE_UP, QV_KEY_MOD_CTRL | QV_KEY_MOD_SHIFT, "Ctrl+Shift+Page Up"},
        {INPUT_KEY_F5, 0, "F5"},
        {INPUT_KEY_MOUSE_LEFT, QV_KEY_MOD_ALT | QV_KEY_MOD_CTRL | QV_KEY_MOD_SHIFT, "Ctrl+Alt+Shift+Mouse Left"},
        {INPUT_KEY_A, QV_KEY_MOD_CTRL, ""},
        {INPUT_KEY_COUNT, 0, ""},
    };
    for (const Case& c : cases) {
        String s = input_chord_name(QvKeyChord{c.key, c.mods}, &al);
        EXPECT_EQ(std::string(s.value, s.len), c.text);
        EXPECT_EQ(strlen(s.value), s.len) << "NUL-terminated";
    }
    // The key fills the low 16 bits and the modifiers start at bit 16. Page Up is 61 and Ctrl is
    // 4, which gives 262205.
    EXPECT_EQ(qv_key_chord_value(QvKeyChord{INPUT_KEY_PAGE_UP, QV_KEY_MOD_CTRL}), 61u | (4u << 16));
    arena_destroy(arena);
}

TEST_F(CommandRegistry, HotkeysFireOnExactModifiers) {
    QvCommandDesc ctrl_f7 = desc_of("hot_ctrl_f7", cmd_record, 0);
    ctrl_f7.chord = QvKeyChord{INPUT_KEY_F7, QV_KEY_MOD_CTRL};
    qv_command_register_desc(&ctrl_f7);
    QvCommandDesc f8 = desc_of("hot_f8", cmd_other, 0);
    // Only the alternative chord is set, so this command can fire through nothing else.
    f8.alt_chord = QvKeyChord{INPUT_KEY_F8, 0};
    qv_command_register_desc(&f8);
    // An automation command with a chord must still not react to the key; the F9 case below checks
    // that.
    QvCommandDesc automation_f9 = desc_of("hot_auto_f9", cmd_record, QV_CMD_AUTOMATION);
    automation_f9.chord = QvKeyChord{INPUT_KEY_F9, 0};
    qv_command_register_desc(&automation_f9);

    // Either Ctrl key satisfies the modifier, but one modifier too many blocks the hotkey just as
    // a missing one does.
    struct Case {
        u32 key;
        std::vector<u32> held;
        int fires;  // 0 none, 7 ctrl_f7, 8 f8
    } cases[] = {
        {INPUT_KEY_F7, {INPUT_KEY_LEFT_CONTROL}, 7},
        {INPUT_KEY_F7, {INPUT_KEY_RIGHT_CONTROL}, 7},
        {INPUT_KEY_F7, {INPUT_KEY_LEFT_CONTROL, INPUT_KEY_RIGHT_SHIFT}, 0},
        {INPUT_KEY_F7, {}, 0},
        {INPUT_KEY_F8, {}, 8},
        {INPUT_KEY_F8, {INPUT_KEY_LEFT_ALT}, 0},
        {INPUT_KEY_F9, {}, 0},
    };
    for (const Case& c : cases) {
        g_seen = Seen();
        InputState s = {};
        // pressed marks the key going down in this frame, and down says that it is held. The
        // modifiers are only held, as they would be in real use.
        s.keys[c.key].pressed = 1;
        s.keys[c.key].down = 1;
        for (u32 k : c.held) s.keys[k].down = 1;
        QvCommandResult r = {};
        b32 ran = qv_command_dispatch_hotkeys(&s, &r);
        EXPECT_EQ(ran, c.fires ? 1u : 0u) << "key " << c.key;
        if (c.fires == 7) {
            EXPECT_EQ(g_seen.calls, 1);
            EXPECT_STREQ(r.message, "hot_ctrl_f7");
        }
        // This command runs cmd_other, which leaves g_seen untouched, so its reply is the
        // evidence.
        if (c.fires == 8) {
            EXPECT_STREQ(r.message, "other");
        }
        if (!c.fires) {
            EXPECT_EQ(g_seen.calls, 0) << "key " << c.key;
        }
    }
    // A key held from an earlier frame is no press.
    InputState held = {};
    held.keys[INPUT_KEY_F8].down = 1;
    // The result pointer may be null when the caller does not need the outcome.
    EXPECT_EQ(qv_command_dispatch_hotkeys(&held, nullptr), 0u);
    EXPECT_EQ(input_chord_pressed(&held, QvKeyChord{INPUT_KEY_F8, 0}, 0), 0u);
}

TEST_F(CommandRegistry, OnlyTheFirstMatchingHotkeyRunsAndKeyZeroIsNoHotkey) {
    QvCommandDesc first = desc_of("hot_first_f10", cmd_record, 0);
    first.chord = QvKeyChord{INPUT_KEY_F10, QV_KEY_MOD_SHIFT};
    qv_command_register_desc(&first);
    QvCommandDesc second = desc_of("hot_second_f10", cmd_other, 0);
    // Both commands share Shift+F10, so the order of registration decides which one runs.
    second.chord = QvKeyChord{INPUT_KEY_F10, QV_KEY_MOD_SHIFT};
    qv_command_register_desc(&second);
    QvCommandDesc on_a = desc_of("hot_a", cmd_other, 0);  // chord {0, 0}: no hotkey at all
    qv_command_register_desc(&on_a);

    InputState s = {};
    s.keys[INPUT_KEY_F10].pressed = 1;
    s.keys[INPUT_KEY_LEFT_SHIFT].down = 1;
    QvCommandResult r;
    EXPECT_EQ(qv_command_dispatch_hotkeys(&s, &r), 1u);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_STREQ(r.message, "hot_first_f10");

    // If key 0 were an ordinary key, every command without a chord would fire here.
    InputState a = {};
    a.keys[INPUT_KEY_A].pressed = 1;
    EXPECT_EQ(qv_command_dispatch_hotkeys(&a, &r), 0u);
}

TEST_F(CommandRegistry, UndoableCommandsRunInsideOneGroup) {
    // The history works directly on these two variables, so they have to live until undo_destroy.
    u64 selection[4] = {};
    u64 selection_count = 0;
    UndoHistoryDesc hd = {};
    hd.selection_ids = selection;
    hd.selection_count = &selection_count;
    hd.selection_capacity = 4;
    UndoHistory* history = undo_create(&hd);
    ASSERT_NE(history, nullptr);
    // An earlier change outside any command: {} -> {1}, group 1.
    const u64 one = 1;
    undo_record_selection(history, nullptr, 0, &one, 1);
    ASSERT_EQ(undo_current_group(history), 1u);

    QvCommandDesc records = desc_of("undo_records", cmd_undo_record, QV_CMD_UNDOABLE);
    // The registry uses undo to open and close the group, while user gives the callback the same
    // history to record into.
    records.undo = history;
    records.user = history;
    qv_command_register_desc(&records);
    QvCommandDesc nothing = desc_of("undo_nothing", cmd_undo_nothing, QV_CMD_UNDOABLE | QV_CMD_AUTOMATION);
    nothing.undo = history;
    qv_command_register_desc(&nothing);

    QvCommandResult r;
    qv_command_run_line(&r, "undo_records");
    EXPECT_EQ(r.undoable, 1);
    EXPECT_EQ(r.undo, history);
    // This is the group's number, not a count of changes: the earlier change was group 1, and this
    // run's two changes share group 2.
    EXPECT_EQ(r.undo_entry, 2);
    EXPECT_EQ(history->group_depth, 0u) << "the group is closed again";

    qv_command_run_line(&r, "undo_nothing");
    EXPECT_EQ(r.undoable, 1);
    EXPECT_EQ(r.undo, history);
    EXPECT_EQ(r.undo_entry, 0) << "a run that recorded nothing reports no entry";
    EXPECT_EQ(history->group_counter, 3u) << "the empty run still opened a group";

    // Both changes of the first run undo as one group, back to the earlier change.
    undo_undo(history);
    EXPECT_EQ(undo_current_group(history), 1u);
    // Undoing only the last change would have left {2}; undoing the whole group leads back to {1}.
    ASSERT_EQ(selection_count, 1u);
    EXPECT_EQ(selection[0], 1u);
    undo_destroy(history);
}

TEST_F(CommandRegistry, UndoableWithoutHistoryIsFatal) {
    QvCommandDesc d = desc_of("undo_missing", cmd_record, QV_CMD_UNDOABLE);
    // The death test runs the registration in a child process, so this process carries on with its
    // own registry.
    EXPECT_DEATH(qv_command_register_desc(&d),
                 "assert triggered: qv_command_register_desc: QV_CMD_UNDOABLE needs desc->undo");
    EXPECT_FALSE(qv_command_find("undo_missing", nullptr));
}

void cmd_reenter(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    // Registering and running from inside a callback must not wait on the registry's lock.
    qv_command_register("reg_inner", cmd_other, nullptr);
    // The nested run has its own result, so it cannot overwrite the outer one. Passing its message
    // on proves that it really ran.
    QvCommandResult inner;
    qv_command_run_line(&inner, "reg_inner");
    qv_command_reply(ctx, inner.message);
}

TEST_F(CommandRegistry, CallbacksMayRegisterAndRunCommands) {
    qv_command_register("reg_reenter", cmd_reenter, nullptr);
    QvCommandResult r;
    qv_command_run_line(&r, "reg_reenter");
    EXPECT_STREQ(r.message, "other");
}

TEST_F(CommandRegistry, ConcurrentRegistrationKeepsEveryCommand) {
    // Static, so the lambda can read it without a capture, and the strings stay alive after the
    // test just as the commands do.
    static std::vector<std::string> names;
    const int threads = 4;
    const int per_thread = 100;
    names.clear();
    // All 400 names exist before the first thread starts. The threads only read the vector, so it
    // needs no lock.
    for (int t = 0; t < threads; t++) {
        for (int i = 0; i < per_thread; i++) names.push_back("conc_" + std::to_string(t) + "_" + std::to_string(i));
    }
    u32 before = qv_command_count();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running.
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; i++) {
                qv_command_register(names[t * per_thread + i].c_str(), cmd_record, nullptr);
                // The step of 7 reaches into other threads' names: thread 0 at i = 20 looks up
                // index 140, which belongs to thread 1. The answer is ignored, since that name may
                // not be registered yet.
                qv_command_find(names[(t * per_thread + i * 7) % names.size()].c_str(), nullptr);
            }
        });
    }
    for (std::thread& th : pool) th.join();
    // An exact count catches both a lost registration and a doubled one.
    EXPECT_EQ(qv_command_count(), before + threads * per_thread);
    for (const std::string& n : names) EXPECT_TRUE(qv_command_find(n.c_str(), nullptr)) << n;
}

}  // namespace
