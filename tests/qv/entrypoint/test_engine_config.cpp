/*
 * Checks how the engine turns a configuration record and command-line words into its settings, and
 * which quit reason survives when several arrive. Most tests build an argument vector, pass it to
 * an engine call and read the result back from process-wide state: the argument list, the engine
 * state record, the command script, the quit reason and the registered signal flag. Because that
 * state outlives a test, cases clear it before they run or put it back at the end. The quit tests
 * raise real signals in the test process, so their handlers must be registered before the first
 * raise.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/os/os_app.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/eventually.h"

namespace {

// Owns the words of a command line and the char* array over them, with "prog" put in front as the
// program name. The pointers lead into this object's own strings, so it must outlive their use,
// and a copy would still point at the source's words.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit Argv(std::initializer_list<const char*> list) {
        words.emplace_back("prog");
        for (const char* w : list) words.emplace_back(w);
        // Pointers are taken once words is complete: a later emplace_back could reallocate the
        // vector and move the short strings stored inside it, leaving earlier pointers dangling.
        for (auto& w : words) ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
    // Counts the words without the closing null pointer, as main's argc does.
    i32 argc() { return (i32)words.size(); }
    char** argv() { return ptrs.data(); }
};

// Positions run from 0 to 6 here, the program plus six words, so 7 and -1 are just outside and
// give null. A value lookup takes the word after the first match without judging it, and gives
// null when the option is last or absent.
TEST(EngineArgs, AccessFromOtherModules) {
    Argv a({"--lanes", "4", "--name", "--lanes", "8", "--last"});
    qv_set_args(a.argc(), a.argv());
    EXPECT_EQ(qv_arg_count(), 7);
    EXPECT_STREQ(qv_arg(0), "prog");
    EXPECT_EQ(qv_arg(7), nullptr);
    EXPECT_EQ(qv_arg(-1), nullptr);
    EXPECT_EQ(qv_arg_present("--name"), 1u);
    EXPECT_EQ(qv_arg_present("prog"), 0u);  // index 0 is the program
    EXPECT_STREQ(qv_arg_value("--lanes"), "4");  // the first occurrence
    EXPECT_STREQ(qv_arg_value("--name"), "--lanes");  // whatever follows, even an option
    EXPECT_EQ(qv_arg_value("--last"), nullptr);
    EXPECT_EQ(qv_arg_value("--missing"), nullptr);
    // A negative count is treated as an empty list, even with a valid array beside it.
    qv_set_args(-3, a.argv());
    EXPECT_EQ(qv_arg_count(), 0);
    EXPECT_EQ(qv_arg(0), nullptr);
    // The list is process-wide and a ends with this test, so the list is emptied for the tests
    // that follow.
    qv_set_args(0, nullptr);
}

TEST(EngineHeadless, SelectionAndConfiguration) {
    struct Case {
        const char* name;
        QvAppConfig config;
        std::vector<const char*> args;
        i32 mode;
        f32 frame_ms;
        u32 width, height;
        i32 vsync;
        const char* title;
    };
    // A zeroed record means nothing was chosen, so size, title and frame period take their
    // defaults. For vsync 0 and 1 both come out as 1, and 2 is the value that turns it off.
    QvAppConfig plain = {};
    QvAppConfig game = {};
    game.title = "Tollbrand";
    // A negative period is a real choice and is kept as it is; 0 is what stands for "not given".
    game.headless_frame_ms = -1.0f;
    QvAppConfig sized = {};
    sized.width = 640;
    // A negative height falls back to the default on its own, while the width of 640 beside it is
    // kept.
    sized.height = -5;
    sized.vsync = 2;
    sized.headless = 1;
    QvAppConfig custom = {};
    custom.headless_arg = "--server";
    custom.vsync = 1;
    const Case cases[] = {
        {"windowed defaults", plain, {}, QV_HEADLESS_OFF, QV_DEFAULT_FRAME_MS, QV_DEFAULT_WIDTH, QV_DEFAULT_HEIGHT, 1,
         QV_DEFAULT_TITLE},
        {"--headless anywhere, whatever follows", plain, {"--record", "x", "--headless", "--bogus"},
         QV_HEADLESS_NO_GPU, QV_HEADLESS_FRAME_MS, QV_DEFAULT_WIDTH, QV_DEFAULT_HEIGHT, 1, QV_DEFAULT_TITLE},
        {"the game's period overrides", game, {"--headless"}, QV_HEADLESS_NO_GPU, -1.0f, QV_DEFAULT_WIDTH,
         QV_DEFAULT_HEIGHT, 1, "Tollbrand"},
        {"windowed game keeps its period too", game, {}, QV_HEADLESS_OFF, -1.0f, QV_DEFAULT_WIDTH, QV_DEFAULT_HEIGHT,
         1, "Tollbrand"},
        {"mode 1 from the record", sized, {}, QV_HEADLESS_NO_WINDOW, QV_HEADLESS_FRAME_MS, 640, QV_DEFAULT_HEIGHT, 0,
         QV_DEFAULT_TITLE},
        {"a further headless word", custom, {"--server"}, QV_HEADLESS_NO_GPU, QV_HEADLESS_FRAME_MS, QV_DEFAULT_WIDTH,
         QV_DEFAULT_HEIGHT, 1, QV_DEFAULT_TITLE},
        {"the word is not read when --headless is there", custom, {"--headless"}, QV_HEADLESS_NO_GPU,
         QV_HEADLESS_FRAME_MS, QV_DEFAULT_WIDTH, QV_DEFAULT_HEIGHT, 1, QV_DEFAULT_TITLE},
    };
    // Nothing is reset between cases, so the selection has to write each checked field itself: the
    // fourth case expects windowed mode straight after one that selected headless.
    for (const Case& c : cases) {
        std::vector<std::string> words{"prog"};
        for (const char* w : c.args) words.emplace_back(w);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        qv_headless_select(&c.config, (i32)argv.size(), argv.data());
        const QvEngineState* e = qv_engine_state();
        EXPECT_EQ(e->headless_mode, c.mode) << c.name;
        // The headless field is a plain 0 or 1, whichever of the headless modes was chosen.
        EXPECT_EQ(e->headless, c.mode != 0) << c.name;
        EXPECT_FLOAT_EQ(e->frame_ms, c.frame_ms) << c.name;
        EXPECT_EQ(e->width, c.width) << c.name;
        EXPECT_EQ(e->height, c.height) << c.name;
        EXPECT_EQ(e->vsync, c.vsync) << c.name;
        EXPECT_STREQ(e->title, c.title) << c.name;
    }
}

TEST(EngineInit, DescriptionDefaultsTakeTheConfigurationsReserveFirst) {
    // This program's configuration (the stand-in game's) sets a reserve of its own.
    ASSERT_NE(qv_app_config.temp_arena_reserve, 0u);
    // Both 0 and the entry point's standard reserve count as "not given", so the configuration's
    // reserve replaces either one. The width of 7 shows that a value the caller did set passes
    // through.
    for (u32 given : {0u, QV_ENTRY_TEMP_ARENA_RESERVE}) {
        QvEngineInitDesc d = {};
        d.temp_arena_reserve = given;
        d.width = 7;
        const QvEngineInitDesc eff = qv_engine_init_desc_defaults(&d);
        EXPECT_EQ(eff.temp_arena_reserve, qv_app_config.temp_arena_reserve) << given;
        EXPECT_EQ(eff.width, 7u);
    }
}

// The result is the smallest of the device ratio, max_dpr and the ratio at which w x h reaches
// max_pixels. A limit of zero or below is off, and no limit raises the device ratio.
TEST(EngineDpr, RenderRatioCap) {
    struct Case {
        f32 device, max_dpr;
        u32 max_pixels, w, h;
        f32 expect;
    };
    // The pixel limit works on area, so it enters as a square root: in the last case twice the
    // pixels of 1920 x 1080 allow sqrt(2) = 1.414, which is below both 2.0 and 3.0. With a width
    // of 0 there is no area to divide by, and the device's 2.0 stays.
    for (Case c : {Case{2.0f, 1.5f, 0, 1280, 720, 1.5f}, Case{2.0f, 0.0f, 1920 * 1080, 1920, 1080, 1.0f},
                   Case{1.0f, 1.5f, 0, 1280, 720, 1.0f}, Case{2.0f, -1.0f, 0, 1280, 720, 2.0f},
                   Case{2.0f, 0.0f, 100, 0, 720, 2.0f}, Case{1.0f, 0.0f, 1920 * 1080, 1920, 1080, 1.0f},
                   Case{3.0f, 2.0f, 1920 * 1080 * 2, 1920, 1080, 1.41421356f}}) {
        EXPECT_FLOAT_EQ(qv_render_dpr_cap(c.device, c.max_dpr, c.max_pixels, c.w, c.h), c.expect)
            << c.device << " " << c.max_dpr << " " << c.max_pixels;
    }
}

TEST(EngineOptions, AppliedInArgumentOrder) {
    QvEngineState* e = qv_engine_state();
    struct Case {
        const char* name;
        std::vector<const char*> args;
        const char* record;
        const char* replay;
        i32 then_quit;
        u32 commands;
    };
    // The first case reads "--replay" as the path to record to, so no replay is set, and the third
    // word still acts as an option. In the fourth, "--lanes" swallows "--record"; otherwise
    // "--record" would take "--commands" as its path and the two commands would be lost.
    const Case cases[] = {
        {"values follow their options, even option-like ones", {"--record", "--replay", "--replay-then-quit"},
         "--replay", nullptr, 1, 0},
        {"a value option last is ignored", {"--replay-then-quit", "--record"}, nullptr, nullptr, 1, 0},
        {"record and replay both kept", {"--replay", "a.rec", "--record", "b.rec"}, "b.rec", "a.rec", 0, 0},
        {"--lanes consumes its value", {"--lanes", "--record", "--commands", "0:quit;1:quit"}, nullptr, nullptr, 0,
         2},
        {"commands last is ignored", {"--headless", "--commands"}, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        // A case that leaves an option out expects null, 0 or no commands, so what the previous
        // case set must be gone first.
        e->record_path = e->replay_path = nullptr;
        e->replay_then_quit = 0;
        qv_commands_replace("");
        std::vector<std::string> words{"prog"};
        for (const char* w : c.args) words.emplace_back(w);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        qv_apply_options((i32)argv.size(), argv.data());
        if (c.record) {
            EXPECT_STREQ(e->record_path, c.record) << c.name;
        } else {
            EXPECT_EQ(e->record_path, nullptr) << c.name;
        }
        if (c.replay) {
            EXPECT_STREQ(e->replay_path, c.replay) << c.name;
        } else {
            EXPECT_EQ(e->replay_path, nullptr) << c.name;
        }
        EXPECT_EQ(e->replay_then_quit, c.then_quit) << c.name;
        EXPECT_EQ(qv_commands_count(), c.commands) << c.name;
        if (c.commands) {
            EXPECT_STREQ(qv_commands_screenshot_path(), "out/screenshot_commands.png") << c.name;
        }
    }
    // The screenshot check below and later tests start without the last case's paths and commands.
    e->record_path = e->replay_path = nullptr;
    e->replay_then_quit = 0;
    qv_commands_replace("");

    // The option works without any commands: it selects the full mode with size 0 and keeps the
    // default path.
    std::vector<std::string> words{"prog", "--screenshot-full"};
    std::vector<char*> argv{words[0].data(), words[1].data()};
    qv_apply_options(2, argv.data());
    EXPECT_EQ(qv_commands_screenshot_mode(), (u32)SCRIPT_SHOT_FULL);
    EXPECT_EQ(qv_commands_screenshot_size(), 0u);
    EXPECT_STREQ(qv_commands_screenshot_path(), "out/screenshot_commands.png");
}

}  // namespace

// The quit request keeps the first reason asked for; a cancelled request takes a new one. A
// termination request (SIGTERM) stores its reason from the signal handler, unless another came first.
TEST(EngineQuit, TheFirstReasonStaysAndHasItsWords) {
    // The reason is process-wide, and one left from earlier would win over the first request made
    // here.
    qv_cancel_quit();
    EXPECT_EQ(qv_quit_requested(), QV_QUIT_NONE);
    qv_request_quit_because(QV_QUIT_INTERRUPTED);
    qv_request_quit();
    qv_request_quit_because(QV_QUIT_WINDOW_CLOSED);
    EXPECT_EQ(qv_quit_requested(), QV_QUIT_INTERRUPTED);
    EXPECT_STREQ(qv_quit_reason_text(qv_quit_requested()), "interrupted (Ctrl+C)");
    qv_cancel_quit();
    qv_request_quit();
    EXPECT_EQ(qv_quit_requested(), QV_QUIT_ASKED);
    // The last row is a number outside the known reasons; it gets the words of a plain request.
    const struct {
        i32 reason;
        const char* text;
    } texts[] = {{QV_QUIT_ASKED, "asked to quit"},
                 {QV_QUIT_TERMINATED, "terminated (SIGTERM)"},
                 {QV_QUIT_INTERRUPTED, "interrupted (Ctrl+C)"},
                 {QV_QUIT_WINDOW_CLOSED, "the window was closed"},
                 {99, "asked to quit"}};
    for (const auto& t : texts) EXPECT_STREQ(qv_quit_reason_text(t.reason), t.text) << t.reason;

    // The signal handler keeps an earlier reason too: a SIGTERM after a Ctrl+C or a closed window
    // leaves it, and a second SIGTERM changes nothing.
    const i32 before[] = {QV_QUIT_NONE, QV_QUIT_INTERRUPTED, QV_QUIT_WINDOW_CLOSED, QV_QUIT_TERMINATED};
    for (i32 first : before) {
        // The handler writes through this address. raise returns after the handler has run on this
        // thread, so flag can be checked on the next line without waiting.
        i32 flag = first;
        ASSERT_TRUE(os_set_terminate_flag(&flag, QV_QUIT_TERMINATED));
        raise(SIGTERM);
        EXPECT_EQ(flag, first == QV_QUIT_NONE ? QV_QUIT_TERMINATED : first) << first;
        raise(SIGTERM);
        EXPECT_EQ(flag, first == QV_QUIT_NONE ? QV_QUIT_TERMINATED : first) << first;
    }
    // flag lived inside the loop, so its address must not stay registered beyond this point.
    os_set_terminate_flag(nullptr);
    qv_cancel_quit();
}

// Ctrl+C followed at once by SIGTERM (a closing terminal sends both within milliseconds): Ctrl+C's
// reason is taken in its own handler, so it stands though its callback runs later on the console's
// service thread; SIGTERM first keeps SIGTERM's. A hang-up (SIGHUP) ends the run with its own
// reason instead of ending the process.
TEST(EngineQuit, TheFirstOfTwoSignalsStands) {
    // Static so that the captureless callback can reach it, and atomic because the callback runs
    // on another thread.
    static std::atomic<int> interrupts{0};
    ASSERT_TRUE(os_set_console_ctrl_handler([](u32) { interrupts++; }));
    const struct {
        std::vector<int> signals;
        i32 reason;
    } cases[] = {
        {{SIGINT, SIGTERM}, QV_QUIT_INTERRUPTED},
        {{SIGQUIT, SIGTERM}, QV_QUIT_INTERRUPTED},
        {{SIGTERM, SIGINT}, QV_QUIT_TERMINATED},
        {{SIGHUP}, QV_QUIT_HUNG_UP},
        {{SIGHUP, SIGTERM, SIGINT}, QV_QUIT_HUNG_UP},
        {{SIGINT, SIGHUP}, QV_QUIT_INTERRUPTED},
    };
    for (const auto& c : cases) {
        i32 flag = QV_QUIT_NONE;
        ASSERT_TRUE(os_set_terminate_flag(&flag, QV_QUIT_TERMINATED, QV_QUIT_HUNG_UP, QV_QUIT_INTERRUPTED));
        // The counter runs on across the cases, so each one is measured from its own start:
        // SIGHUP, SIGTERM, SIGINT adds 1, and SIGHUP alone adds 0. Waiting below for the exact
        // count keeps a late callback from spilling into the next case.
        const int before = interrupts.load();
        for (int sig : c.signals) raise(sig);
        // Read before waiting for the callback, which shows that the reason came from the signal
        // handler itself.
        EXPECT_EQ(flag, c.reason) << c.signals[0];
        // The callback still runs for each Ctrl+C, later, and changes nothing.
        const int expected = before + (int)std::count_if(c.signals.begin(), c.signals.end(),
                                                         [](int s) { return s == SIGINT || s == SIGQUIT; });
        EXPECT_TRUE(test_eventually([&] { return interrupts.load() == expected; })) << c.signals[0];
        EXPECT_EQ(flag, c.reason) << c.signals[0];
    }
    EXPECT_STREQ(qv_quit_reason_text(QV_QUIT_HUNG_UP), "hung up (SIGHUP)");
    EXPECT_TRUE(qv_quit_from_outside(QV_QUIT_HUNG_UP));
    os_set_terminate_flag(nullptr);
    os_set_console_ctrl_handler(nullptr);
}
