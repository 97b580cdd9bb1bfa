/*
 * Exercises the OS layer's start-up and query calls against the live system: expected values come
 * from uname, sysconf, gethostname, /etc/machine-id and the C library's clock. Tests about folders
 * redirect LOCALAPPDATA to a temp directory through a scoped override, so the environment variable
 * is the state that ties them to the code under test. Crash behaviour is checked in the child
 * processes of gtest death tests, where hooks write markers to stderr and the parent matches both
 * the text and the ending signal. Several buffer tests prefill the output with a letter, so that
 * an empty result proves a NUL was written.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Expected folder names are built from this rather than from a literal, so the tests hold whatever
// the test binary is called.
std::string exe_name() {
    char name[256];
    EXPECT_GT(os_exe_name(name, sizeof name), 0u);
    return name;
}

// Points LOCALAPPDATA somewhere else for one test.
struct LocalDataOverride {
    // Initialised before the constructor body changes the variable. It takes the test harness's
    // own directory, not the current environment value, and the destructor puts that directory
    // back.
    std::string previous;
    explicit LocalDataOverride(const std::string& dir) : previous(qv_test_local_data_dir()) {
        os_setenv("LOCALAPPDATA", dir.c_str());
    }
    ~LocalDataOverride() { os_setenv("LOCALAPPDATA", previous.c_str()); }
};

// Async-signal-safe marker for the crash hook tests.
void say(const char* text) {
    // write has no user-space buffer, so the text is already out when the signal ends the process
    // and the death test can match it on stderr.
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

// Passing a null new stack makes sigaltstack a pure query. SS_ONSTACK is set while the caller runs
// on the alternate stack, so the second half of the line tells where the handler was entered.
void fault_hook(i32 signal, void*, void*) {
    stack_t ss;
    sigaltstack(nullptr, &ss);
    say(signal == SIGTRAP ? "fault hook: SIGTRAP" : "fault hook: other");
    say((ss.ss_flags & SS_ONSTACK) ? " on the alternate stack\n" : " on the thread stack\n");
}

void abort_hook(i32 signal, void*, void*) { say(signal == SIGABRT ? "abort hook: SIGABRT\n" : "abort hook: ?\n"); }

// Recurses until the stack runs out; the depth check only hides that from the compiler.
[[gnu::noinline]] int recurse(int depth) {
    // The volatile array makes a frame take at least 1 KiB, and adding pad[0] after the call keeps
    // it from becoming a loop. A stack of 8 MiB is therefore gone within about 8192 calls.
    volatile char pad[1024];
    pad[0] = (char)depth;
    if (depth == -1) return 0;
    return recurse(depth + 1) + pad[0];
}

}  // namespace

TEST(OsInit, StartUpFactsAndSessionLog) {
    os_init();

    const OsSystemInfo* info = os_system_info();
    EXPECT_STREQ(info->os_name, "Linux");
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string version = info->os_version;
    // The closing parenthesis is left out of the search because the text is limited to 63
    // characters and its end may be cut off.
    EXPECT_NE(version.find(std::string("(") + u.release), std::string::npos) << version;
    EXPECT_LE(version.size(), 63u);
    EXPECT_GT(info->ram_bytes, 0u);
    EXPECT_EQ(os_processor_count(), (u32)sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(os_page_size(), (u32)sysconf(_SC_PAGESIZE));
    EXPECT_NE(os_user_files_lock(), nullptr);

    // The session log lives in the per-user folder of this executable and receives every line.
    std::string path = os_session_log_path();
    std::string dir = qv_test_local_data_dir() + "/" + exe_name() + "/logs/";
    // rfind with position 0 can match only at the start, which makes this a prefix test. It is an
    // ASSERT because the substr below relies on the prefix being there.
    ASSERT_EQ(path.rfind(dir, 0), 0u) << path;
    EXPECT_TRUE(std::regex_match(path.substr(dir.size()),
                                 std::regex(R"(session_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")))
        << path;
    QV_INFO("os", "session log probe %", 4242);
    // The file is read straight after the log call with no flush in between, so the line has to
    // reach the file by the time the call returns.
    EXPECT_NE(test_read_file(path).find("session log probe 4242"), std::string::npos);

    // Writing to a pipe nobody reads fails instead of ending the process.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end closed, a write raises SIGPIPE, whose default action kills the process.
    // Getting -1 and EPIPE instead shows that this default no longer applies after os_init.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST(OsInit, SecondCallChangesNothingAndLogsNothing) {
    // This first call makes the test independent of which tests ran before it. The capture starts
    // afterwards, so it sees just the second call.
    os_init();
    std::string path = os_session_log_path();
    const OsCpuLp* table = os_cpu_info()->lps;
    OsLogCapture capture;
    os_init();
    EXPECT_TRUE(capture.snapshot().empty());
    EXPECT_EQ(std::string(os_session_log_path()), path);
    // Pointers are compared, not contents: callers may hold on to the table, so a second call must
    // not move it.
    EXPECT_EQ(os_cpu_info()->lps, table);
}

TEST(OsInitDeath, CrashHooksRunOnTheAlternateStackThenTheSignalEndsTheProcess) {
    // EXPECT_EXIT runs its block in a child process, so hooks and signal handlers set there do not
    // leak into the other tests. The expected text is searched for anywhere in the child's stderr.
    OsCrashHooks hooks = {fault_hook, abort_hook};
    // A failed assertion traps; the hook sees it and the trap still ends the process.
    EXPECT_EXIT(
        {
            os_init();
            os_set_crash_hooks(&hooks);
            QV_ASSERT(errno == 12345);
        },
        testing::KilledBySignal(SIGTRAP), "fault hook: SIGTRAP on the alternate stack");
    // A sent signal is passed on just the same.
    EXPECT_EXIT(
        {
            os_init();
            os_set_crash_hooks(&hooks);
            raise(SIGTRAP);
        },
        testing::KilledBySignal(SIGTRAP), "fault hook: SIGTRAP");
    // abort takes the second hook, not the fault hook. When a SIGABRT handler returns, abort still
    // ends the process with that signal, which KilledBySignal confirms.
    EXPECT_EXIT(
        {
            os_init();
            os_set_crash_hooks(&hooks);
            abort();
        },
        testing::KilledBySignal(SIGABRT), "abort hook: SIGABRT");
    // Without hooks the process ends as it would have without os_init.
    EXPECT_EXIT(
        {
            os_init();
            say("no hooks\n");
            QV_ASSERT(errno == 12345);
        },
        testing::KilledBySignal(SIGTRAP), "no hooks");
}

TEST(OsInitDeath, StackOverflowStillReachesTheHook) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reports stack overflows itself";
#else
    OsCrashHooks hooks = {fault_hook, abort_hook};
    // A handler cannot get a frame on an exhausted stack, so the hook can run here only on the
    // alternate one. The text says "other" because the signal is SIGSEGV, not SIGTRAP.
    EXPECT_EXIT(
        {
            os_init();
            os_set_crash_hooks(&hooks);
            recurse(0);
        },
        testing::KilledBySignal(SIGSEGV), "fault hook: other on the alternate stack");
#endif
}

TEST(OsInit, AppDataDirBuildsAndCreatesThePerUserFolder) {
    std::string local = qv_test_make_temp_dir("appdata");
    LocalDataOverride over(local);
    const std::string base = local + "/" + exe_name();

    char out[512];
    // A null and an empty subfolder both mean the base folder itself. The returned length leaves
    // out the NUL.
    u32 n = os_app_data_dir(nullptr, out, sizeof out);
    EXPECT_EQ(std::string(out), base);
    EXPECT_EQ(n, base.size());
    EXPECT_TRUE(test_is_dir(base));
    EXPECT_EQ(os_app_data_dir("", out, sizeof out), base.size());

    // Two levels are missing at this point, so the call has to create replays before 2026.
    n = os_app_data_dir("replays/2026", out, sizeof out);
    EXPECT_EQ(std::string(out), base + "/replays/2026");
    EXPECT_TRUE(test_is_dir(base + "/replays/2026"));

    // Exactly the needed length leaves no room for the NUL: nothing is made.
    const std::string want = base + "/fresh";
    std::vector<char> tight(want.size());
    EXPECT_EQ(os_app_data_dir("fresh", tight.data(), (u32)tight.size()), 0u);
    EXPECT_EQ(tight[0], 0);
    EXPECT_FALSE(test_is_dir(want));
    // One byte more than the refused size is enough, which pins the limit to length plus NUL.
    std::vector<char> room(want.size() + 1);
    EXPECT_EQ(os_app_data_dir("fresh", room.data(), (u32)room.size()), want.size());

    EXPECT_EQ(os_app_data_dir("x", nullptr, 64), 0u);
    EXPECT_EQ(os_app_data_dir("x", out, 0), 0u);
}

TEST(OsInit, AppDataDirFailsCleanlyWhenTheFolderCannotBeMade) {
    std::string local = qv_test_make_temp_dir("blocked");
    // A regular file under the folder's name blocks its creation even for root, which permission
    // bits would not. The temporary stream closes at the end of the statement, so the file is in
    // place before the call.
    std::ofstream(local + "/" + exe_name()) << "a file in the way";
    LocalDataOverride over(local);
    char out[512];
    memset(out, 'z', sizeof out);
    EXPECT_EQ(os_app_data_dir("logs", out, sizeof out), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(OsInit, ExeNameDropsOnlyAWindowsExtension) {
    struct Case {
        const char* path;
        u32 capacity;
        const char* name;
    };
    // Only a final .exe is dropped, so tools.beta keeps its ending, and .exe alone stays because
    // nothing would be left of the name. Both slash kinds separate. The seven letters of vovurov
    // fit in 8 bytes but give an empty result with 7.
    const Case cases[] = {
        {"/usr/bin/tools.beta", 64, "tools.beta"},
        {"C:\\games\\tools.beta.exe", 64, "tools.beta"},
        {"/opt/game/vovurov", 64, "vovurov"},
        {"vovurov", 8, "vovurov"},
        {"vovurov", 7, ""},  // no room for the NUL
        {"/opt/game/", 64, ""},
        {"/x/.exe", 64, ".exe"},
    };
    for (const Case& c : cases) {
        char out[64];
        memset(out, 'z', sizeof out);
        u32 n = os_exe_name_from_path(c.path, out, c.capacity);
        EXPECT_EQ(n, strlen(c.name)) << c.path;
        EXPECT_EQ(std::string(out), c.name) << c.path;
    }
}

TEST(OsInit, KnownDirs) {
    std::string local = qv_test_make_temp_dir("known");
    LocalDataOverride over(local);
    char out[1024];
    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, out, sizeof out), local.size());
    EXPECT_EQ(std::string(out), local);
    // The programs folder is derived from the same variable, so the override moves it as well.
    os_known_dir(OS_KNOWN_DIR_PROGRAMS, out, sizeof out);
    EXPECT_EQ(std::string(out), local + "/applications");

    os_setenv("XDG_DESKTOP_DIR", "/srv/desk");
    os_known_dir(OS_KNOWN_DIR_DESKTOP, out, sizeof out);
    EXPECT_EQ(std::string(out), "/srv/desk");
    // A null value removes the variable, which is what lets the lookup fall back to HOME below.
    os_setenv("XDG_DESKTOP_DIR", nullptr);
    char home[1024];
    // HOME may be unset or relative where the tests run, and the fallback is checked only for an
    // absolute one.
    if (os_getenv("HOME", home, sizeof home) && home[0] == '/') {
        os_known_dir(OS_KNOWN_DIR_DESKTOP, out, sizeof out);
        EXPECT_EQ(std::string(out), std::string(home) + "/Desktop");
    }

    OsLogCapture capture;
    // Ten bytes cannot hold the temp directory's path. The call must then return 0, leave an empty
    // string and log the error, not hand out a cut path.
    char small[10];
    memset(small, 'z', sizeof small);
    EXPECT_EQ(os_known_dir(OS_KNOWN_DIR_LOCAL_DATA, small, sizeof small), 0u);
    EXPECT_EQ(small[0], 0);
    EXPECT_TRUE(capture.has(LOG_ERROR, "os", OS_INIT_MSG_KNOWN_DIR_PATH_TOO));
}

TEST(OsInit, VersionText) {
    struct Case {
        std::string os_release;
        const char* kernel;
        std::string text;
    };
    // PRETTY_NAME wins, else NAME and VERSION_ID are joined. Backslash escapes are resolved inside
    // double quotes but kept inside single quotes. Without a kernel release the text is empty, and
    // 70 letters are cut to 63, which drops the kernel part too.
    const std::vector<Case> cases = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
         "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"},
        {"NAME=Fedora\nVERSION_ID=40\n", "6.8.5", "Fedora 40 (6.8.5)"},
        {"PRETTY_NAME='Quoted \\\"x\\\"'\n", "5.4", "Quoted \\\"x\\\" (5.4)"},
        {"PRETTY_NAME=\"Esc \\\"y\\\"\"\n", "5.4", "Esc \"y\" (5.4)"},
        {"", "6.1", "(6.1)"},
        {"PRETTY_NAME=\"Debian\"\n", nullptr, ""},
        {"PRETTY_NAME=\"" + std::string(70, 'L') + "\"\n", "6.1", std::string(63, 'L')},
    };
    for (const Case& c : cases) {
        // The formatter takes no capacity, so the array has to match the size it writes for: 63
        // characters and the NUL.
        char out[64];
        u32 n = os_version_format(out, c.os_release.data(), (u32)c.os_release.size(), c.kernel);
        EXPECT_EQ(std::string(out), c.text) << c.os_release;
        EXPECT_EQ(n, c.text.size());
    }
}

TEST(OsInit, MachineIdComputerNameAndDates) {
    std::string id = test_read_file("/etc/machine-id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    char out[128];
    // Containers may have no machine id or an empty one, in which case there is nothing to
    // compare.
    if (!id.empty()) {
        EXPECT_EQ(os_machine_guid(out, sizeof out), id.size());
        EXPECT_EQ(std::string(out), id);
        EXPECT_EQ(os_machine_guid(out, (u32)id.size()), 0u);
        EXPECT_EQ(out[0], 0);
    }
    // With a capacity of 0 there is no room even for a NUL, so the buffer must stay untouched.
    out[0] = 'q';
    EXPECT_EQ(os_machine_guid(out, 0), 0u);
    EXPECT_EQ(out[0], 'q');

    char host[256];
    ASSERT_EQ(gethostname(host, sizeof host), 0);
    // Linux limits host names to 64 characters, so the 128-byte buffer is large enough.
    EXPECT_EQ(os_computer_name(out, sizeof out), strlen(host));
    EXPECT_STREQ(out, host);
    EXPECT_EQ(os_computer_name(out, (u32)strlen(host)), 0u);

    // Compared with the C library's own rendering; a midnight between the reads allows either day.
    auto utc_now = [] {
        char b[16];
        time_t t = time(nullptr);
        struct tm tm;
        gmtime_r(&t, &tm);
        strftime(b, sizeof b, "%Y-%m-%d", &tm);
        return std::string(b);
    };
    std::string before = utc_now();
    // Ten characters of YYYY-MM-DD and the NUL.
    char date[11];
    os_utc_date(date);
    std::string after = utc_now();
    EXPECT_TRUE(date == before || date == after) << date;

    OsLocalTime lt;
    os_local_time(&lt);
    // The year is the full number and the month counts from 1, unlike struct tm, where 2024 is 124
    // and January is 0.
    EXPECT_GE(lt.year, 2024);
    EXPECT_TRUE(lt.month >= 1 && lt.month <= 12 && lt.day >= 1 && lt.day <= 31 && lt.hour < 24);
}

TEST(OsInit, RefreshRateWithoutAWindowSystemIsZero) {
    // The address serves as a non-null handle that belongs to no window.
    int not_a_window = 0;
    EXPECT_EQ(os_monitor_refresh_rate(nullptr), 0.0f);
    EXPECT_EQ(os_monitor_refresh_rate(&not_a_window), 0.0f);
}

TEST(OsInit, OsLogForwardsWithoutATag) {
    OsLogCapture capture;
    // The arguments sit in a named object because os_log gets a pointer into it, which must stay
    // valid during the call.
    QvFmtArgs a{fmt_arg(7u)};
    os_log(LOG_WARN, "os_log probe %", &a.args, __FILE__, __LINE__);
    EXPECT_TRUE(capture.has(LOG_WARN, "main", "os_log probe 7"));
}
