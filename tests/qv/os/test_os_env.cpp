#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

namespace {

void make_program(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    chmod(path.c_str(), mode);
}

// PATH replaced for one test.
struct PathOverride {
    explicit PathOverride(const std::string& value) {
        const char* old = getenv("PATH");
        had = old != nullptr;
        saved = had ? old : "";
        os_setenv("PATH", value.c_str());
    }
    ~PathOverride() { os_setenv("PATH", had ? saved.c_str() : nullptr); }
    std::string saved;
    bool had;
};

}  // namespace

TEST(OsEnv, GetenvNeedsRoomForTheTerminator) {
    ASSERT_EQ(os_setenv("QV_TEST_ENV", "12345"), 1u);
    struct Case {
        u32 capacity;
        u32 want;
        const char* text;
    };
    for (Case c : {Case{6, 5, "12345"}, Case{5, 0, ""}, Case{64, 5, "12345"}}) {
        char out[64];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(os_getenv("QV_TEST_ENV", out, c.capacity), c.want) << c.capacity;
        EXPECT_STREQ(out, c.text) << c.capacity;
    }
    char out[16] = "x";
    ASSERT_EQ(os_setenv("QV_TEST_ENV", ""), 1u);
    EXPECT_EQ(os_getenv("QV_TEST_ENV", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(os_setenv("QV_TEST_ENV", nullptr), 1u);
    EXPECT_EQ(getenv("QV_TEST_ENV"), nullptr);
    EXPECT_EQ(os_getenv("QV_TEST_ENV", out, sizeof out), 0u);
    EXPECT_EQ(os_getenv("QV_TEST_ENV", nullptr, 0), 0u);
    EXPECT_EQ(os_setenv("BAD=NAME", "x"), 0u);
}

// The head read takes what fits: a longer value gives its first capacity - 1 characters; missing
// or empty gives nothing.
TEST(OsEnv, GetenvHeadTakesTheFirstCharactersThatFit) {
    ASSERT_EQ(os_setenv("QV_TEST_ENV", "12345"), 1u);
    struct Case {
        u32 capacity;
        u32 want;
        const char* text;
    };
    for (Case c : {Case{6, 5, "12345"}, Case{5, 4, "1234"}, Case{2, 1, "1"}, Case{1, 0, ""}, Case{64, 5, "12345"}}) {
        char out[64];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(os_getenv_head("QV_TEST_ENV", out, c.capacity), c.want) << c.capacity;
        EXPECT_STREQ(out, c.text) << c.capacity;
    }
    char out[16] = "x";
    ASSERT_EQ(os_setenv("QV_TEST_ENV", ""), 1u);
    EXPECT_EQ(os_getenv_head("QV_TEST_ENV", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(os_setenv("QV_TEST_ENV", nullptr), 1u);
    EXPECT_EQ(os_getenv_head("QV_TEST_ENV", out, sizeof out), 0u);
    EXPECT_EQ(os_getenv_head("QV_TEST_ENV", nullptr, 0), 0u);
}

TEST(OsEnv, ChangesAreSeenOnEveryThread) {
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            os_setenv("QV_TEST_RACE", (i & 1) ? "odd" : "even-value");
        }
    });
    int bad = 0;
    for (int i = 0; i < 2000; ++i) {
        char out[32];
        u32 n = os_getenv("QV_TEST_RACE", out, sizeof out);
        if (n != 0 && strcmp(out, "odd") != 0 && strcmp(out, "even-value") != 0) {
            bad++;
        }
    }
    writer.join();
    EXPECT_EQ(bad, 0);
    char out[32];
    std::thread([&] { EXPECT_GT(os_getenv("QV_TEST_RACE", out, sizeof out), 0u); }).join();
    os_setenv("QV_TEST_RACE", nullptr);
}

TEST(OsEnv, ExePathIsTheRunningProgram) {
    char out[4096];
    u32 n = os_exe_path(out, sizeof out);
    ASSERT_GT(n, 0u);
    char want[4096];
    ssize_t w = readlink("/proc/self/exe", want, sizeof want - 1);
    ASSERT_GT(w, 0);
    want[w] = 0;
    EXPECT_STREQ(out, want);
    EXPECT_EQ(n, (u32)w);
    EXPECT_EQ(os_exe_path(out, n), 0u);  // no room for the NUL
    EXPECT_STREQ(out, "");
}

// Run as a copy of this program with QV_TEST_EXE_PATH_OF_A_REMOVED_COPY set, it removes its own file
// and prints the path os_exe_path then gives, before any test starts.
[[maybe_unused]] static const bool kRemovedCopyAnswers = [] {
    if (!getenv("QV_TEST_EXE_PATH_OF_A_REMOVED_COPY")) return false;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) _exit(2);
    self[n] = 0;
    if (unlink(self) != 0) _exit(3);
    char out[4096];
    const u32 got = os_exe_path(out, sizeof out);
    printf("exe=%s\n", got ? out : "");
    fflush(stdout);
    _exit(0);
}();

// A program whose file is removed (or replaced) while it runs still has the path it was started
// from, without the mark the system adds to it.
TEST(OsEnv, ExePathOfAProgramWhoseFileWasRemovedIsTheOneItStartedFrom) {
    char self[4096];
    ASSERT_GT(os_exe_path(self, sizeof self), 0u);
    const std::string copy = qv_test_make_temp_dir("exe") + "/qv_exe_copy";
    // A second name for this program's file where the file system allows one, else a copy.
    if (link(self, copy.c_str()) != 0) {
        std::ifstream in(self, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("QV_TEST_EXE_PATH_OF_A_REMOVED_COPY", "1", 1);
        execl(copy.c_str(), copy.c_str(), "--gtest_list_tests", (char*)nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string said;
    char buf[512];
    for (ssize_t r; (r = read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, (size_t)r);
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
    EXPECT_EQ(said, "exe=" + copy + "\n");
    struct stat st;
    EXPECT_NE(lstat(copy.c_str(), &st), 0) << "the copy removed itself";
}

TEST(OsEnv, FindExecutableWalksPathEntries) {
    OsLaneContext lane;
    const std::string root = qv_test_make_temp_dir("env");
    const std::string spaced = root + "/with space";
    const std::string plain = root + "/plain";
    const std::string shadow = root + "/shadow";
    mkdir(spaced.c_str(), 0755);
    mkdir(plain.c_str(), 0755);
    mkdir(shadow.c_str(), 0755);
    make_program(spaced + "/qvtool", 0755);
    make_program(plain + "/other", 0755);
    make_program(shadow + "/other", 0644);  // not runnable: skipped

    PathOverride path("  \"" + spaced + "\" ::" + shadow + ":" + plain + ":");
    char out[512];
    EXPECT_EQ(os_find_executable("qvtool", out, sizeof out), 1u);
    EXPECT_EQ(std::string(out), spaced + "/qvtool");
    EXPECT_EQ(os_find_executable("other", out, sizeof out), 1u);
    EXPECT_EQ(std::string(out), plain + "/other");
    EXPECT_EQ(os_find_executable("absent", out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    char tiny[8];
    EXPECT_EQ(os_find_executable("qvtool", tiny, sizeof tiny), 0u);

    EXPECT_EQ(os_find_executable_at(plain.c_str(), "other", out, sizeof out), 1u);
    EXPECT_EQ(std::string(out), plain + "/other");
    EXPECT_EQ(os_find_executable_at(shadow.c_str(), "other", out, sizeof out), 0u);
}

TEST(OsEnv, FindExecutableOnAThreadWithoutContextDoesNotExhaustScratch) {
    const std::string root = qv_test_make_temp_dir("env-noctx");
    make_program(root + "/prog", 0755);
    int found = 0;
    std::thread([&] {
        char out[512];
        // Each search leaves nothing behind in the small fallback arena.
        for (int i = 0; i < 1000; ++i) {
            found += (int)os_find_executable_at(root.c_str(), "prog", out, sizeof out);
        }
    }).join();
    EXPECT_EQ(found, 1000);
}

TEST(OsEnv, DynamicLibrariesLoadAndResolve) {
    void* m = os_dynlib_load("libm.so.6");
    ASSERT_NE(m, nullptr);
    typedef double (*CosFn)(double);
    CosFn f = (CosFn)os_dynlib_symbol(m, "cos");
    ASSERT_NE(f, nullptr);
    EXPECT_DOUBLE_EQ(f(0.0), 1.0);
    EXPECT_EQ(os_dynlib_symbol(m, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(os_dynlib_symbol(nullptr, "cos"), nullptr);
    os_dynlib_unload(m);
    os_dynlib_unload(nullptr);

    OsLogCapture log;
    EXPECT_EQ(os_dynlib_load("libqv_does_not_exist.so"), nullptr);
    bool logged = false;
    const std::string prefix = qv_test_msg(OS_ENV_MSG_DYNLIB_LOAD_FAILED, "");  // the error code follows
    for (const OsLogCapture::Line& l : log.snapshot()) {
        logged |= l.level == LOG_ERROR && l.tag == "os" && l.message.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(logged);
}

// The settings' readers: a value is taken whole or refused in one warning naming the variable, the
// value as far as it is shown (a cut one ends in the mark) and what stands instead; empty is unset.
TEST(OsSetting, AValueIsTakenWholeOrRefusedInOneWarning) {
    const std::string sixty_four(64, 'a');
    const struct {
        std::string value;
        u32 capacity;
        u32 taken;           // length read, 0: refused or unset
        std::string warning; // "" when nothing is said
    } cases[] = {
        {"", 8, 0, ""},
        {"1234567", 8, 7, ""},
        {"12345678", 8, 0, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", "12345678", "at most 7 characters", "auto")},
        {"\x1b[2J\n12345", 8, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", "\\x1b[2J\\x0a12345", "at most 7 characters", "auto")},
        {sixty_four, 64, 0, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", sixty_four, "at most 63 characters", "auto")},
        // Longer than a warning shows: cut, and the cut is marked.
        {sixty_four + "b", 64, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", sixty_four + "...", "at most 63 characters", "auto")},
        {std::string(5000, 'c'), 16, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", std::string(64, 'c') + "...", "at most 15 characters", "auto")},
        // Limits count characters, and a value must also fit its setting's bytes: one within the
        // characters but not the bytes is told so in bytes.
        {"\u00e9\u00e9\u00e9", 8, 6, ""},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 8, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                     "at most 7 bytes", "auto")},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 8, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                     "at most 7 characters", "auto")},
        // A value shown cut is cut at a character's start, after 64 characters, never inside one.
        {std::string(63, 'a') + "\u00e9\u00e9", 16, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", std::string(63, 'a') + "\u00e9...",
                     "at most 15 characters", "auto")},
        {std::string(62, 'a') + "\u20ac\U0001F600" + "b", 16, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", std::string(62, 'a') + "\u20ac\U0001F600...",
                     "at most 15 characters", "auto")},
        {std::string(1023, 'd'), OS_SETTING_READ_MAX, 1023, ""},
        {std::string(1024, 'd'), OS_SETTING_READ_MAX, 0,
         qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_TEST_SETTING", std::string(64, 'd') + "...", "at most 1023 characters", "auto")},
    };
    TestLaneScope lane;
    for (const auto& c : cases) {
        ASSERT_EQ(os_setenv("QV_TEST_SETTING", c.value.c_str()), 1u);
        TestLogCapture log;
        std::vector<char> out(c.capacity, 'z');
        EXPECT_EQ(os_setting_read("lib", "QV_TEST_SETTING", out.data(), c.capacity, "auto"), c.taken) << c.value;
        EXPECT_EQ(std::string(out.data()), c.taken ? c.value : "") << c.value;
        if (c.warning.empty()) {
            EXPECT_EQ(log.count(), 0u) << log.text();
        } else {
            EXPECT_EQ(log.only(LOG_WARN, "lib"), c.warning) << c.value;
        }
    }
    os_setenv("QV_TEST_SETTING", nullptr);
}

// A number setting is one decimal number between spaces, within its maximum: never the digits a
// value begins with, and never a larger one taken as the maximum.
TEST(OsSetting, ANumberIsTakenWhole) {
    const struct {
        const char* text;
        u32 max;
        bool taken;
        u32 value;
    } cases[] = {
        {"0", 10, true, 0},         {"  45 ", 100, true, 45},   {"4294967295", 0xFFFFFFFFu, true, 0xFFFFFFFFu},
        {"10", 10, true, 10},       {"11", 10, false, 0},       {"4294967296", 0xFFFFFFFFu, false, 0},
        {"99999999999999999999", 0xFFFFFFFFu, false, 0},        {"10x", 100, false, 0},
        {"2 3", 100, false, 0},     {"-1", 100, false, 0},      {"+1", 100, false, 0},
        {"3.5", 100, false, 0},     {"\t7", 100, false, 0},     {"7\n", 100, false, 0},
        {"", 100, false, 0},        {" ", 100, false, 0},
    };
    for (const auto& c : cases) {
        u32 v = 12345;
        EXPECT_EQ((bool)os_setting_number(c.text, c.max, &v), c.taken) << c.text;
        EXPECT_EQ(v, c.taken ? c.value : 12345u) << c.text;
    }
}

// A secret's refusal names its length, never a character of it; a refusal given its word is said once
// per value however often the setting is read.
TEST(OsSetting, ASecretIsNeverShownAndARepeatedRefusalIsSaidOnce) {
    TestLaneScope lane;
    const std::string secret = "s3cr3t-" + std::string(1100, 'k');
    ASSERT_EQ(os_setenv("QV_TEST_SECRET", secret.c_str()), 1u);
    {
        TestLogCapture log;
        char out[256];
        EXPECT_EQ(os_setting_read_secret("lib", "QV_TEST_SECRET", out, sizeof out, "the build's token"), 0u);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(log.only(LOG_WARN, "lib"), qv_test_msg(OS_SETTING_MSG_SECRET_REFUSED, "QV_TEST_SECRET", 1107u,
                                                        "at most 255 characters", "the build's token"));
        EXPECT_EQ(log.text().find("s3cr3t"), std::string::npos) << log.text();
    }
    {
        TestLogCapture log;
        u32 said = 0;
        char out[8];
        for (int i = 0; i < 3; i++) os_setting_read("lib", "QV_TEST_SECRET", out, sizeof out, "unset", &said);
        os_setting_refused_secret("lib", "QV_TEST_SECRET", 3, "a key", "none", &said);
        os_setting_refused_secret("lib", "QV_TEST_SECRET", 3, "a key", "none", &said);
        ASSERT_EQ(os_setenv("QV_TEST_SECRET", "1234567890"), 1u);
        for (int i = 0; i < 2; i++) os_setting_read("lib", "QV_TEST_SECRET", out, sizeof out, "unset", &said);
        EXPECT_EQ(log.count(LOG_WARN, "QV_TEST_SECRET"), 3) << log.text();  // one per value met
    }
    os_setenv("QV_TEST_SECRET", nullptr);
}

TEST(OsSetting, BlanksAndControlCharactersAreFound) {
    const struct {
        const char* text;
        b32 found;
    } cases[] = {{"https://api.example/v1", 0}, {"", 0}, {"a b", 1}, {"a\tb", 1}, {"a\r\nX: 1", 1},
                 {"\x1b[2J", 1}, {"x\x7f", 1}, {"caf\xc3\xa9", 0}};
    for (const auto& c : cases) EXPECT_EQ(os_setting_has_blank_or_control(c.text), c.found) << c.text;
}
