/*
 * Checks telemetry sessions from three sides: which coding agent the environment reveals, how a
 * build log is sorted into a failure class, and what a session records when it starts and ends.
 * The first two tests are mostly tables of input and expected result, followed by a few direct
 * calls. Detection runs on an in-memory map behind a getter callback, then once through the call
 * that takes no getter. The last test drives a client under a fake clock, and its order matters:
 * starting seals a batch at once, ending leaves one open, and ending again adds nothing.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/lib/diag/telemetry_session.h"
#include "qv/src/os/crash_handler.h"
#include "tests/qv/lib/diag/diag_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/net/api_stand_in.h"

namespace {

using Env = std::map<std::string, std::string>;

// Getter callback over an Env map passed as user. The result is the length without the terminator,
// so a missing name, an empty value and a value that does not fit all return 0. A value of 1023
// characters just fits a 1024-byte buffer.
u32 map_getter(const char* name, char* buffer, u32 size, void* user) {
    const Env* env = (const Env*)user;
    auto it = env->find(name);
    if (it == env->end() || it->second.size() + 1 > size) return 0;
    memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return (u32)it->second.size();
}

struct Detected {
    b32 found;
    std::string name, version;
};

// Runs detection on one map and copies the results into strings that outlive the local
// TelemetryAgentInfo. Name and version are read even when nothing is found, so the callee has to
// leave both terminated in that case too.
Detected detect(const Env& env) {
    char buffer[1024];
    TelemetryAgentInfo a;
    Detected d;
    // The cast drops const only to fit the void* parameter; map_getter restores it and never
    // writes to the map.
    d.found = telemetry_detect_agent(map_getter, (void*)&env, buffer, sizeof buffer, &a);
    d.name = a.name;
    d.version = a.version;
    return d;
}

}  // namespace

TEST(TelemetrySession, AgentDetection) {
    struct Case {
        Env env;
        b32 found;
        const char* name;
        const char* version;
    };
    // The rows fix the precedence and the parsing. A CODEX variable wins over AI_AGENT and
    // CLAUDECODE. AI_AGENT splits at underscores, the second part being the version with dashes
    // turned into dots, so "claude-code_1-2-3_extra" gives "claude-code" and "1.2.3". Names and
    // versions of 40 characters are cut to 31.
    const Case cases[] = {
        {{}, 0, "", ""},
        {{{"CLAUDECODE", ""}}, 0, "", ""},  // empty counts as unset
        {{{"CLAUDECODE", "1"}, {"AI_AGENT", "claude-code_1-2-3_extra"}}, 1, "claude-code", "1.2.3"},
        {{{"CODEX_CI", "1"}, {"AI_AGENT", "gemini-cli_9"}}, 1, "codex", ""},
        {{{"CODEX_CI", "1"}, {"AI_AGENT", "gemini-cli_9"}, {"CODEX_VERSION", "0.41"}}, 1, "codex", "0.41"},
        {{{"CODEX_THREAD_ID", "t"}, {"CLAUDECODE", "1"}}, 1, "codex", ""},
        {{{"AI_AGENT", "aider"}}, 1, "aider", ""},
        {{{"AI_AGENT", "_2"}}, 1, "", "2"},
        {{{"AI_AGENT", "x_"}}, 1, "x", ""},
        {{{"GEMINI_CLI", "1"}}, 1, "gemini-cli", ""},
        {{{"OPENCODE", "1"}}, 1, "opencode", ""},
        {{{"COPILOT_CLI", "1"}}, 1, "copilot-cli", ""},
        {{{"CURSOR_AGENT", "1"}, {"AI_AGENT", "cursor-agent_2025-01"}}, 1, "cursor-agent", "2025.01"},
        {{{"CLAUDE_CODE_CHILD_SESSION", "1"}, {"CLAUDE_CODE_EXECPATH", "/opt/claude/versions/2.0.1"}}, 1, "claude-code",
         "2.0.1"},
        {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_EXECPATH", "C:\\claude\\versions\\2.0.1"}}, 1, "claude-code", "2.0.1"},
        {{{"CLAUDECODE", "1"}, {"CLAUDE_CODE_EXECPATH", "/opt/claude/bin/claude"}}, 1, "claude-code", ""},
        {{{"AI_AGENT", std::string(40, 'n') + "_" + std::string(40, '1')}}, 1, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",
         "1111111111111111111111111111111"},
    };
    for (const Case& c : cases) {
        const Detected d = detect(c.env);
        // Lists the variables of the row, since the loop would otherwise not tell which case
        // failed.
        std::string what;
        for (const auto& kv : c.env) what += kv.first + "=" + kv.second + " ";
        EXPECT_EQ(d.found, c.found) << what;
        EXPECT_EQ(d.name, c.name) << what;
        EXPECT_EQ(d.version, c.version) << what;
    }
    {
        TestLaneScope lane;
        ScopedEnv a("AI_AGENT", "tester_3-1");
        // The table lets CODEX_CI override AI_AGENT, so both markers are overridden here to keep
        // the result independent of the process that launched the tests.
        ScopedEnv b("CLAUDECODE", nullptr);
        ScopedEnv c("CODEX_CI", nullptr);
        TelemetryAgentInfo info;
        ASSERT_TRUE(telemetry_detect_agent_env(&info));
        EXPECT_STREQ(info.version, "3.1");
    }
}

TEST(TelemetrySession, BuildFailureClasses) {
    const char* game[] = {"src/game"};
    const char* engine[] = {"engine"};
    struct Case {
        std::string log;
        std::string fallback;
        const char* const* folders;
        u32 want;
    };
    // The same log changes class with the folder list: an error in src/game is an engine error
    // when the list holds "src/game" and a user error when it holds "engine". A leading "./" and
    // backslashes do not prevent a match, while "src/gamex" does not match "src/game".
    const Case cases[] = {
        {"src/game/main.cpp(12): error C2065: x undeclared\n", "", game, TELEMETRY_FAILURE_COMPILE_ENGINE},
        {"src/game/main.cpp(12): error C2065: x undeclared\n", "", engine, TELEMETRY_FAILURE_COMPILE_USER},
        {"./src\\game/a.cpp:3:9: error: bad\n", "", game, TELEMETRY_FAILURE_COMPILE_ENGINE},
        {"note\nsrc/game/a.cpp:3: fatal error: x.h: No such file\n", "", game, TELEMETRY_FAILURE_COMPILE_ENGINE},
        {"clang++: error: linker command failed: 1\n", "", game, TELEMETRY_FAILURE_TOOLCHAIN_MISSING},
        {"clang: error: no input files\n", "", game, TELEMETRY_FAILURE_TOOLCHAIN_MISSING},
        {"clang++: error no colon after\n", "", game, TELEMETRY_FAILURE_COMPILE_USER},
        {"cl : Command line error D8021 : invalid argument\n", "", game, TELEMETRY_FAILURE_TOOLCHAIN_MISSING},
        {"nothing to see\n", "src/game/x.cpp", game, TELEMETRY_FAILURE_COMPILE_ENGINE},
        {"nothing to see\n", "src/gamex/x.cpp", game, TELEMETRY_FAILURE_COMPILE_USER},
        // An absolute location keeps the fallback.
        {"/abs/src/game/a.cpp:1: error: x\n", "src/game/b.cpp", game, TELEMETRY_FAILURE_COMPILE_ENGINE},
        {"C:\\src\\game\\a.cpp(1): error C1\n", "other/b.cpp", game, TELEMETRY_FAILURE_COMPILE_USER},
        // Letters compare case-sensitively.
        {"SRC/game/a.cpp:1: error: x\n", "", game, TELEMETRY_FAILURE_COMPILE_USER},
    };
    for (const Case& c : cases) {
        // The final 1 is the number of folders, so each array used in the table has one entry.
        EXPECT_EQ(telemetry_classify_build_failure(c.log.data(), (u32)c.log.size(), c.fallback.data(),
                                                   (u32)c.fallback.size(), c.folders, 1),
                  c.want)
            << c.log << " / " << c.fallback;
    }
    String p;
    // These lines yield no location: the first two have no path before the marker, the third has
    // no line number.
    EXPECT_FALSE(telemetry_line_error_location(": error at start", 15, &p));
    EXPECT_FALSE(telemetry_line_error_location("(3): error x", 12, &p));
    EXPECT_FALSE(telemetry_line_error_location("a.cpp: error x", 14, &p));
    ASSERT_TRUE(telemetry_line_error_location("a.cpp:7: error x", 16, &p));
    // The path is compared by pointer and length, as it is a slice of the line and not a
    // terminated string.
    EXPECT_EQ(std::string(p.value, p.len), "a.cpp");
    // Parsing stops at the first character that is not a digit, and gives 0 when there is none.
    EXPECT_EQ(telemetry_parse_decimal("123x"), 123u);
    EXPECT_EQ(telemetry_parse_decimal("x"), 0u);
}

TEST(TelemetrySession, StartAndEndEvents) {
    TestLaneScope lane;
    FakeClock clock;
    const std::string token = test_api_token();
    TelemetryDesc d = {};
    d.token = token.c_str();
    d.enabled = 1;
    d.memory_only = 1;
    d.app_kind = TELEMETRY_APP_GAME_DEV;
    d.api_base = "https://127.0.0.1:1";
    d.clock = clock.clock();
    TelemetryClient* t = telemetry_create(&d);
    // Set before the session starts, because the start record carries the agent name and version
    // checked below.
    ScopedEnv agent("CLAUDECODE", "1");
    ScopedEnv ai("AI_AGENT", "claude-code_2-5");

    telemetry_session_end(t, 0);  // no session started: nothing
    EXPECT_FALSE(t->batch_open);

    AppEnvInfo app = {};
    app.app_kind = TELEMETRY_APP_GAME_DEV;
    app.engine_version = "0.6.0.002-beta";
    app.display_width = 1280;
    app.display_height = 720;
    app.pixel_ratio_x100 = 150;
    app.game_title = "Vovurov";
    telemetry_session_start(t, &app);
    // Sealed at once: one batch in the ring holding the session start.
    ASSERT_EQ(t->memory_count, 1u);
    TelemetryBatchView v;
    ASSERT_TRUE(telemetry_batch_parse(t->memory_batches[t->memory_head], t->memory_lengths[t->memory_head], &v));
    u32 cursor = 0;
    TelemetryRecord r;
    ASSERT_TRUE(telemetry_batch_next_record(&v, &cursor, &r));
    ASSERT_EQ(r.kind, TELEMETRY_KIND_SESSION_START);
    TelemetryFieldValue f[23];
    ASSERT_EQ(telemetry_record_decode(&r, f, 23), 23);
    EXPECT_EQ(f[6].value, 1280u);
    EXPECT_EQ(f[8].value, 150u);
    EXPECT_EQ(std::string(f[10].text, f[10].text_length), "0.6.0.002-beta");
    EXPECT_EQ(std::string(f[18].text, f[18].text_length), "claude-code");
    EXPECT_EQ(std::string(f[19].text, f[19].text_length), "2.5");
    EXPECT_EQ(std::string(f[21].text, f[21].text_length), "Vovurov");
    // The crash environment names this session.
    const CrashEnvText& env = crash_state.env[crash_state.env_index];
    char session_line[64];
    snprintf(session_line, sizeof session_line, "session %016llx", (unsigned long long)telemetry_session_id(t));
    EXPECT_NE(std::string(env.text, env.length).find(session_line), std::string::npos);

    // 50 days later: the duration saturates.
    clock.advance_ms(50ull * 86400000ull);
    telemetry_session_end(t, 3);
    ASSERT_TRUE(t->batch_open);
    // The end event is still in the open batch, so it is read straight from the buffer, where the
    // first record begins at byte 52 and its payload 8 bytes later.
    const u8* rec = t->batch_buffer + 52;
    EXPECT_EQ(rec[0], TELEMETRY_KIND_SESSION_END);
    TelemetryRecord end = {TELEMETRY_KIND_SESSION_END, 8, 0, rec + 8};
    ASSERT_EQ(telemetry_record_decode(&end, f, 23), 2);
    EXPECT_EQ(f[0].value, 4294967295u);
    EXPECT_EQ(f[1].signed_value, 3);
    telemetry_session_end(t, 3);  // the session is over: nothing more
    EXPECT_EQ(t->batch.count, 1);
    telemetry_shutdown(t);

    // A disabled client records nothing but still updates the crash environment.
    d.enabled = 0;
    t = telemetry_create(&d);
    telemetry_session_start(t, &app);
    EXPECT_FALSE(t->batch_open);
    snprintf(session_line, sizeof session_line, "session %016llx", (unsigned long long)telemetry_session_id(t));
    const CrashEnvText& env2 = crash_state.env[crash_state.env_index];
    EXPECT_NE(std::string(env2.text, env2.length).find(session_line), std::string::npos);
    telemetry_shutdown(t);
}
