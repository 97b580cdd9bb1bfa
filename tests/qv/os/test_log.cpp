/*
 * Drives the log through its public calls and checks what comes out at each end: standard output
 * and error, the session file, the registered sink, the in-memory ring and the per-thread window
 * for expected errors. Most tests redirect a destination to a temporary file, log with fixed
 * arguments, restore the destination and compare the text. The log's clock, sink, session file and
 * minimum level are shared by the whole process, so a test that changes one has to put it back
 * before the next test runs. Cases that end the process or install a thread context run in a
 * death-test child.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/base.h"
#include "qv/src/lib/fmt_lines.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_log_expect.h"
#include "tests/support/qv_test.h"

namespace {

// Reads until end of file or an error and appends by count, so zero bytes in the log output
// survive. The seek is needed because the writes left the shared file offset at the end.
std::string read_fd_from_start(int fd) {
    std::string out;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        out.append(buf, (size_t)n);
    }
    return out;
}

// The file is opened for reading and writing because the captures read it back through this same
// descriptor. A failed open is recorded as a test failure and the caller still receives -1.
int make_temp_file(const char* label) {
    const std::string path = qv_test_make_temp_dir(label) + "/out.txt";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    return fd;
}

// Collects what the session log file receives while it lives, then hands the
// log back the file it had (start-up's session log, when another test opened it).
struct SessionCapture {
    // Member initialisers run before the constructor body, so this holds the old session file
    // before the body installs the new one.
    int previous = log_get_session_file();
    int fd = make_temp_file("session");
    SessionCapture() { log_set_session_file(fd); }
    // The old file goes back first, so no later line is sent to a descriptor that is about to
    // close. Setting fd to -1 tells the destructor that the work is done.
    std::string finish() {
        log_set_session_file(previous);
        std::string text = read_fd_from_start(fd);
        close(fd);
        fd = -1;
        return text;
    }
    // Covers a test that leaves early through a failed ASSERT before calling finish().
    ~SessionCapture() {
        if (fd >= 0) {
            log_set_session_file(previous);
            close(fd);
        }
    }
};

// Points a standard stream at a file, or at another descriptor that is not
// read back (a terminal), for the capture's life.
struct StreamCapture {
    int target;
    int saved;
    int fd;
    // False when the caller supplied the descriptor; finish() then returns an empty string and
    // does not try to seek or read a terminal.
    bool read_back;
    // Flushing first sends text already buffered by stdio to the old destination, not into the
    // capture. The target must be duplicated before dup2 replaces it, or there would be nothing to
    // restore. A descriptor passed as `into` becomes owned by the capture, whose destructor closes
    // it.
    explicit StreamCapture(int target_fd, int into = -1) : target(target_fd), read_back(into < 0) {
        fflush(stdout);
        fflush(stderr);
        fd = into >= 0 ? into : make_temp_file("stream");
        saved = dup(target);
        dup2(fd, target);
    }
    // Restoring happens once, guarded by saved, while fd stays open until destruction. The
    // destructor can therefore call this again after a test already has; the second call just
    // rereads the file.
    std::string finish() {
        if (saved >= 0) {
            dup2(saved, target);
            close(saved);
            saved = -1;
        }
        return read_back ? read_fd_from_start(fd) : std::string();
    }
    ~StreamCapture() {
        finish();
        close(fd);
    }
};

// Fills the message buffer but for three bytes: too few for one more escape.
#define LOG_ESCAPE_TEST_FILL (32767 - 3)

// Shows lines with a chosen time since start.
void set_elapsed_ms(f64 ms) { log_set_clock(log_counter_now() - (i64)(ms * 1e6), 1.0); }

// Puts back the clock that set_elapsed_ms changed. Tests that set no time rely on this state, in
// which lines show 0.0s.
struct LogClockReset : testing::Test {
    void TearDown() override { log_set_clock(0, 0.0); }
};

// Shared by the sink tests and filled without a lock; each test that reads them clears them first,
// directly or through SinkFixture.
std::vector<LogRecord> g_records;
std::vector<std::string> g_messages;

// Copies the text by length and then nulls the stored message pointer, so a test reads the text
// from g_messages and not through a pointer kept after the call. The tag and file pointers stay in
// the record and are read later.
void collecting_sink(const LogRecord* r, void*) {
    g_records.push_back(*r);
    g_messages.emplace_back(r->message, r->length);
    g_records.back().message = nullptr;
}

// Registration succeeds only while no other sink is set, so a sink left behind by an earlier test
// fails here. TearDown has to call the base version by name, since overriding it would otherwise
// skip the clock reset.
struct SinkFixture : LogClockReset {
    void SetUp() override {
        g_records.clear();
        g_messages.clear();
        ASSERT_EQ(log_set_sink(collecting_sink, nullptr), 1u);
    }
    void TearDown() override {
        log_set_sink(nullptr, nullptr);
        LogClockReset::TearDown();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The line

using LogLine = LogClockReset;

TEST_F(LogLine, FileAndSinkGetTheLineWithoutPadding) {
    SessionCapture session;
    set_elapsed_ms(12300);
    log_message(LOG_INFO, "lib", "M", nullptr, "src/main.c", 42);
    EXPECT_EQ(session.finish(), "[T0: INFO 12.3s] main.c:42: M\n");
}

// Tenths are rounded and carry over: 40 ms gives 0.0, 50 ms gives 0.1 and 9960 ms gives 10.0.
// Seconds are not split into minutes, so 3605100 ms is 3605.1. The clock keeps running between
// setting and logging, which can only add time: 50 ms cannot slip below its rounding point, and 40
// ms has 10 ms to spare.
TEST_F(LogLine, TimeIsWholeSecondsAndOneDecimal) {
    struct Case {
        f64 ms;
        const char* shown;
    } cases[] = {{40, "0.0"}, {50, "0.1"}, {9960, "10.0"}, {3605100, "3605.1"}};
    for (const Case& c : cases) {
        SessionCapture session;
        set_elapsed_ms(c.ms);
        QV_WARN("lib", "t");
        const std::string line = session.finish();
        // Comparing only up to "s]" leaves out the source line number, which changes whenever this
        // file is edited.
        EXPECT_EQ(line.substr(0, line.find("s]")), std::string("[T0: WARN ") + c.shown) << c.ms << " ms";
    }
}

// A backslash takes precedence over a forward slash: ".\src/lib/arena.cpp" is cut after its
// backslash and keeps "src/lib/". The forward slash counts when the path has no backslash. A null
// file is shown as "(null)" in the line, whereas a sink gets an empty string.
TEST_F(LogLine, FileShowsTheTextAfterTheLastSeparator) {
    struct Case {
        const char* file;
        const char* shown;
    } cases[] = {
        {".\\src/lib/arena.cpp", "src/lib/arena.cpp"},
        {"C:\\work\\qv\\lib.cpp", "lib.cpp"},
        {"/work/qv/src/os/os_log.cpp", "os_log.cpp"},
        {"plain.cpp", "plain.cpp"},
        {nullptr, "(null)"},
    };
    for (const Case& c : cases) {
        SessionCapture session;
        log_message(LOG_INFO, nullptr, "m", nullptr, c.file, 7);
        EXPECT_EQ(session.finish(), std::string("[T0: INFO 0.0s] ") + c.shown + ":7: m\n");
    }
}

TEST_F(LogLine, MessagesAreFormattedAndCut) {
    SessionCapture session;
    QV_ERROR("lib", "value % of %: % left", 3, "pool", fmt_bytes(1536));
    log_message(LOG_INFO, nullptr, nullptr, nullptr, "a.cpp", 1);
    const std::string text = session.finish();
    EXPECT_NE(text.find("test_log.cpp:"), std::string::npos);
    EXPECT_NE(text.find(": value 3 of pool: 1.5 KB left\n"), std::string::npos);
    EXPECT_NE(text.find("[T0: INFO 0.0s] a.cpp:1: \n"), std::string::npos) << "a null format is an empty message";

    // Longer than the message buffer: cut to 32767 bytes, also on a thread
    // whose only scratch memory is the small fallback arena.
    const std::string huge(40000, 'h');
    // INFO lines go to standard output, so this keeps the 32 KB line out of the test's own output.
    StreamCapture quiet(STDOUT_FILENO);
    SessionCapture again;
    QV_INFO("lib", "%", huge.c_str());
    const std::string line = again.finish();
    // The leading ": " makes the length check exact. If more than 32767 bytes were kept, an 'h'
    // would stand where the separator is expected.
    const std::string expected_tail = ": " + std::string(32767, 'h') + "\n";
    ASSERT_GE(line.size(), expected_tail.size());
    EXPECT_EQ(line.substr(line.size() - expected_tail.size()), expected_tail);
}

// Outside text reaches no terminal, file or sink with its control characters: each is shown as
// \xNN, but for the line feeds and tabs of the log's own multi-line reports. A message whose
// escapes would run past the buffer is cut before the escape, never inside it.
TEST_F(LogLine, ControlCharactersAreShownEscapedEverywhere) {
    // This fixture resets the clock but not the sink, so the test registers and removes the sink
    // itself.
    ASSERT_EQ(log_set_sink(collecting_sink, nullptr), 1u);
    g_messages.clear();
    StreamCapture err(STDERR_FILENO);
    SessionCapture session;
    // The zero byte is added separately because a C string literal would end there; fmt_str then
    // passes the full length, so "end" must still appear after \x00.
    const std::string hostile = std::string("\x1b[31mx/../y#5\r\x08\x07\x7f") + '\0' + "end";
    QV_WARN("lib", "tag %\n\tnext", fmt_str(hostile.data(), (u32)hostile.size()));
    // 32764 letters leave three bytes of the 32767, and \x1b takes four when escaped. The escape
    // must vanish as a whole, leaving just the letters.
    const std::string cut_at = std::string(LOG_ESCAPE_TEST_FILL, 'a') + "\x1b";
    QV_WARN("lib", "%", cut_at.c_str());
    log_set_sink(nullptr, nullptr);
    const std::string shown = "tag \\x1b[31mx/../y#5\\x0d\\x08\\x07\\x7f\\x00end\n\tnext";
    const std::string file = session.finish();
    const std::string console = err.finish();
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], shown);
    EXPECT_EQ(g_messages[1], std::string(LOG_ESCAPE_TEST_FILL, 'a'));
    for (const std::string& text : {file, console}) {
        EXPECT_NE(text.find(": " + shown + "\n"), std::string::npos) << text;
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

// Outside text put into a message (a file name, an address, a value read from a file or a peer) is
// escaped in full, line feeds and tabs included, wherever it stands, as a C string, a sized string
// or one character: a name holding a line feed cannot forge a line of its own. The format's own
// line breaks and a report passed through fmt_lines keep theirs.
TEST_F(LogLine, OutsideTextCannotForgeALine) {
    ASSERT_EQ(log_set_sink(collecting_sink, nullptr), 1u);
    g_messages.clear();
    StreamCapture err(STDERR_FILENO);
    const std::string evil = "evil.otf\n[T0: INFO 0.0s] forged line\tx";
    QV_WARN("lib", "font: % refused", evil.c_str());
    QV_WARN("lib", "%; %", fmt_str(evil.data(), (u32)evil.size()), 7);
    QV_WARN("lib", "key %", '\n');
    QV_WARN("lib", "report:\n%", fmt_lines("a\n\tb"));
    // A sized string goes through fmt_lines as well, and its line feed is kept just like that of
    // the C string above.
    QV_WARN("lib", "%", fmt_lines(String{(char*)"c\nd", 3}));
    log_set_sink(nullptr, nullptr);
    const std::string shown = "evil.otf\\x0a[T0: INFO 0.0s] forged line\\x09x";
    const std::vector<std::string> expected = {"font: " + shown + " refused", shown + "; 7", "key \\x0a",
                                               "report:\na\n\tb", "c\nd"};
    EXPECT_EQ(g_messages, expected);
    const std::string console = err.finish();
    EXPECT_EQ(console.find("\n[T0: INFO 0.0s] forged"), std::string::npos) << console;
    // The first three messages must take one console line each, the report takes three and "c\nd"
    // takes two. A line feed that got through unescaped would raise the count.
    u32 lines = 0;
    for (char c : console) lines += c == '\n';
    EXPECT_EQ(lines, 3u + 3u + 2u) << console;
}

// The statement runs in a child process, so the thread context never touches the other tests. The
// child must call exit itself, because returning from the statement counts as a failure. WARN is
// used because the pattern is matched against standard error, and " +" accepts the console's time
// padding.
TEST_F(LogLine, LaneSlotComesFromTheThreadContext) {
    EXPECT_EXIT(
        {
            ThreadContext ctx;
            tctx_create(&ctx, 5, 8, nullptr, nullptr, QV_MB(1), 0);
            tctx_set(&ctx);
            QV_WARN("lib", "from lane five");
            tctx_set(nullptr);
            QV_WARN("lib", "no context");
            exit(0);
        },
        testing::ExitedWithCode(0), "\\[T5: WARN +0\\.0s\\] test_log\\.cpp:[0-9]+: from lane five\n"
                                   "\\[T0: WARN +0\\.0s\\] test_log\\.cpp:[0-9]+: no context");
}

// Each thread writes a body of its own letter and length (100 a's, 150 b's, 200 c's, 250 d's), so
// a torn or mixed line breaks the prefix, the body or the field count. The final total of 800
// catches lost lines. The order between threads is not checked.
TEST_F(LogLine, ConcurrentLinesNeverInterleave) {
    StreamCapture quiet(STDOUT_FILENO);
    SessionCapture session;
    constexpr int k_threads = 4;
    constexpr int k_lines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([t] {
            const std::string body(100 + t * 50, (char)('a' + t));
            for (int i = 0; i < k_lines; ++i) {
                QV_VERBOSE("lib", "% % %", t, i, body.c_str());
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    const std::string text = session.finish();
    const std::string prefix = "[T0: VERBOSE 0.0s] test_log.cpp:";
    size_t start = 0;
    int count = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        // Skips the source line number by searching for the first ": " after the fixed prefix;
        // what remains is the message.
        std::istringstream fields(line.substr(line.find(": ", prefix.size()) + 2));
        int t = -1, i = -1;
        std::string body, extra;
        fields >> t >> i >> body >> extra;
        // The range check has to stop the test here, since t is used next to build the expected
        // body's length and letter.
        ASSERT_TRUE(t >= 0 && t < k_threads && i >= 0 && i < k_lines) << line;
        EXPECT_EQ(body, std::string(100 + t * 50, (char)('a' + t)));
        EXPECT_EQ(extra, "");
        ++count;
        start = end + 1;
    }
    EXPECT_EQ(count, k_threads * k_lines);
}

// ---------------------------------------------------------------------------
// Console

using LogConsole = LogClockReset;

// VERBOSE and INFO go to standard output; WARN, ERROR and a level above the known ones go to
// standard error, the last labelled UNKNOWN. A negative level is dropped altogether, so its text
// must appear in neither capture.
TEST_F(LogConsole, LevelsPickTheStreamAndRedirectedOutputHasNoColour) {
    std::string out_text, err_text;
    {
        StreamCapture out(STDOUT_FILENO);
        StreamCapture err(STDERR_FILENO);
        log_message(LOG_VERBOSE, nullptr, "v", nullptr, "f.cpp", 1);
        log_message(LOG_INFO, nullptr, "i", nullptr, "f.cpp", 2);
        log_message(LOG_WARN, nullptr, "w", nullptr, "f.cpp", 3);
        log_message(LOG_ERROR, nullptr, "e", nullptr, "f.cpp", 4);
        log_message(7, nullptr, "u", nullptr, "f.cpp", 5);
        log_message(-1, nullptr, "dropped", nullptr, "f.cpp", 6);
        out_text = out.finish();
        err_text = err.finish();
    }
    EXPECT_EQ(out_text,
              "[T0: VERBOSE      0.0s] f.cpp:1: v\n"
              "[T0: INFO      0.0s] f.cpp:2: i\n");
    EXPECT_EQ(err_text,
              "[T0: WARN      0.0s] f.cpp:3: w\n"
              "[T0: ERROR      0.0s] f.cpp:4: e\n"
              "[T0: UNKNOWN      0.0s] f.cpp:5: u\n");
}

// The width covers the number without its "s": 12.3 gets four spaces of padding, 12345.6 gets one
// and 123456.7 fills the field exactly. One separating space always follows the level name.
TEST_F(LogConsole, TimeIsRightAlignedInEightColumns) {
    struct Case {
        f64 ms;
        const char* shown;
    } cases[] = {
        {12300, "[T0: WARN     12.3s]"},
        {12345600, "[T0: WARN  12345.6s]"},
        {123456700, "[T0: WARN 123456.7s]"},
    };
    for (const Case& c : cases) {
        StreamCapture err(STDERR_FILENO);
        set_elapsed_ms(c.ms);
        log_message(LOG_WARN, nullptr, "x", nullptr, "f.cpp", 1);
        const std::string text = err.finish();
        EXPECT_EQ(text, std::string(c.shown) + " f.cpp:1: x\n");
    }
}

// Uses a pseudo-terminal so that the log sees a real terminal on both streams. The slave side can
// be opened only after grantpt and unlockpt, and O_NOCTTY keeps it from becoming the test
// process's controlling terminal.
TEST_F(LogConsole, TerminalLinesAreColoured) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw;
    tcgetattr(slave, &raw);
    // Without raw mode the terminal would turn each "\n" into "\r\n" and the comparison would
    // fail.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    {
        // Each capture closes the descriptor it is given, so it gets a duplicate. The original
        // slave stays open until the master has been read, because closing the last one can end or
        // discard the pending output.
        StreamCapture err(STDERR_FILENO, dup(slave));
        StreamCapture out(STDOUT_FILENO, dup(slave));
        log_message(LOG_WARN, nullptr, "w", nullptr, "f.cpp", 3);
        log_message(LOG_INFO, nullptr, "i", nullptr, "f.cpp", 2);
        log_message(LOG_VERBOSE, nullptr, "v", nullptr, "f.cpp", 1);
    }
    const std::string expected =
        "\x1b[33m[T0: WARN      0.0s] f.cpp:3: w\x1b[0m\n"
        "[T0: INFO      0.0s] f.cpp:2: i\n"
        "\x1b[90m[T0: VERBOSE      0.0s] f.cpp:1: v\x1b[0m\n";
    std::string got;
    char buf[512];
    // One read may return just part of the text, so this loops until enough bytes have arrived. If
    // the output is too short, poll gives up after a second and the comparison below shows what
    // did come.
    for (int i = 0; i < 100 && got.size() < expected.size(); ++i) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) {
            break;
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        got.append(buf, (size_t)n);
    }
    EXPECT_EQ(got, expected);
    close(slave);
    close(master);
}

// ---------------------------------------------------------------------------
// Sink and level filter

using LogSink = SinkFixture;

// A "%" with no argument left stays as it is, hence "size %" with length 6. An empty tag and a
// null tag both become "main", and an unknown level reaches the sink as the number that was
// passed.
TEST_F(LogSink, ReceivesTheRecordOfEachLine) {
    log_message(LOG_WARN, "gpu", "size %", nullptr, "a\\b/c.cpp", 12);
    log_message(LOG_INFO, "", "empty tag", nullptr, nullptr, 3);
    log_message(9, nullptr, "odd level", nullptr, "x.cpp", 4);
    ASSERT_EQ(g_records.size(), 3u);
    EXPECT_EQ(g_records[0].level, LOG_WARN);
    EXPECT_STREQ(g_records[0].tag, "gpu");
    EXPECT_STREQ(g_records[0].file, "b/c.cpp");
    EXPECT_EQ(g_records[0].line, 12u);
    EXPECT_EQ(g_messages[0], "size %");
    EXPECT_EQ(g_records[0].length, 6u);
    EXPECT_STREQ(g_records[1].tag, "main");
    EXPECT_STREQ(g_records[1].file, "");
    EXPECT_STREQ(g_records[2].tag, "main");
    EXPECT_EQ(g_records[2].level, 9);
}

// A second registration is refused with 0 and leaves the first in place, even for the same
// function with another user pointer. Clearing returns 1 whether or not a sink is set, and the
// slot can be taken again afterwards.
TEST_F(LogSink, OnlyOneSinkAtATime) {
    EXPECT_EQ(log_set_sink(collecting_sink, (void*)1), 0u);
    QV_INFO("lib", "still the first");
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(log_set_sink(nullptr, nullptr), 1u);
    EXPECT_EQ(log_set_sink(nullptr, nullptr), 1u);
    QV_INFO("lib", "nobody listens");
    EXPECT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(log_set_sink(collecting_sink, nullptr), 1u);
}

// Forwarded text is taken as finished: the "%" is not expanded, the path is not shortened, and
// neither the session file nor the ring receives it. Only the missing tag and file are filled in.
TEST_F(LogSink, ForwardReachesTheSinkAlone) {
    SessionCapture session;
    const u32 ring_total = log_ring()->total;
    log_forward(LOG_ERROR, nullptr, "C:\\full\\path.cpp", 9, "already formatted %", 19);
    log_forward(LOG_INFO, "net", nullptr, 1, "x", 1);
    EXPECT_EQ(session.finish(), "");
    EXPECT_EQ(log_ring()->total, ring_total);
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_STREQ(g_records[0].tag, "main");
    EXPECT_STREQ(g_records[0].file, "C:\\full\\path.cpp");
    EXPECT_EQ(g_messages[0], "already formatted %");
    EXPECT_STREQ(g_records[1].tag, "net");
    EXPECT_STREQ(g_records[1].file, "");
}

TEST_F(LogSink, MinimumLevelDropsLinesBelowIt) {
    EXPECT_EQ(log_get_min_level(), LOG_VERBOSE);
    log_message(-1, nullptr, "negative", nullptr, "f.cpp", 1);
    log_set_min_level(LOG_WARN);
    QV_INFO("lib", "dropped");
    QV_WARN("lib", "kept");
    // Restored inside the test, because the fixture does not reset the level and later tests
    // expect VERBOSE lines to pass.
    log_set_min_level(LOG_VERBOSE);
    QV_VERBOSE("lib", "kept again");
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "kept");
    EXPECT_EQ(g_messages[1], "kept again");
}

namespace {
std::atomic<int> g_nested_depth{0};
// The counter only goes up, so just the first call logs again; the nested line finds it at 1 and
// the recursion stops. The text is stored before the nested call, which fixes the order as
// "outer", "nested".
void nesting_sink(const LogRecord* r, void*) {
    g_messages.emplace_back(r->message, r->length);
    if (g_nested_depth.fetch_add(1) == 0) {
        QV_INFO("lib", "nested");
    }
}
}  // namespace

// The nested line is logged while the outer call is still inside the sink, so a lock that its own
// thread could not take twice would hang here.
TEST(LogLock, IsReentrantForTheThreadThatHoldsIt) {
    g_messages.clear();
    g_nested_depth = 0;
    ASSERT_EQ(log_set_sink(nesting_sink, nullptr), 1u);
    QV_INFO("lib", "outer");
    log_set_sink(nullptr, nullptr);
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0], "outer");
    EXPECT_EQ(g_messages[1], "nested");
}

namespace {
std::atomic<int> g_sink_entered{0};
std::atomic<int> g_sink_release{0};
void blocking_sink(const LogRecord*, void*) {
    g_sink_entered = 1;
    // The wait is bounded at 5000 short sleeps, so a failed test ends instead of hanging on join.
    for (int i = 0; i < 5000 && !g_sink_release; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

TEST(LogSinkUnregister, WaitsForCallsInFlight) {
    g_sink_entered = 0;
    g_sink_release = 0;
    ASSERT_EQ(log_set_sink(blocking_sink, nullptr), 1u);
    std::thread logger([] { log_forward(LOG_INFO, "t", "f", 1, "m", 1); });
    // The sink must already be running before removal starts, otherwise there would be no call in
    // flight to wait for.
    for (int i = 0; i < 5000 && !g_sink_entered; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(g_sink_entered.load(), 1);

    std::atomic<int> unregistered{0};
    std::thread remover([&] {
        log_set_sink(nullptr, nullptr);
        unregistered = 1;
    });
    // Gives the remover time to return too early, which is what the next check looks for.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(unregistered.load(), 0) << "returned while the sink was still running";
    g_sink_release = 1;
    logger.join();
    remover.join();
    EXPECT_EQ(unregistered.load(), 1);
    EXPECT_EQ(log_set_sink(collecting_sink, nullptr), 1u) << "the registration flag was released";
    log_set_sink(nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Ring

namespace {
// The buffer is sized up front because the copy writes straight into it, then trimmed to the count
// returned. A capacity below the ring's content yields the newest bytes, still oldest first.
std::string tail_of(const LogRing* ring, u32 capacity = LOG_RING_SIZE) {
    std::string out(capacity, '\0');
    const u32 n = log_ring_copy_tail(ring, (u8*)out.data(), capacity);
    out.resize(n);
    return out;
}

// The numbering makes a shifted or reordered copy differ from the expected text. The last line may
// be cut short to reach the exact size.
std::string numbered_lines(u32 bytes) {
    std::string text;
    for (u32 i = 0; text.size() < bytes; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    text.resize(bytes);
    return text;
}
}  // namespace

TEST(LogRing, ReadsBackTheNewestBytesOldestFirst) {
    // A zeroed LogRing is a valid empty ring, so no other set-up is needed.
    auto ring = std::make_unique<LogRing>();
    memset(ring.get(), 0, sizeof(LogRing));
    const std::string first = numbered_lines(1000);
    log_ring_push(ring.get(), (const u8*)first.data(), (u32)first.size());
    EXPECT_EQ(ring->wrapped, 0u);
    EXPECT_EQ(tail_of(ring.get()), first);

    std::string all = first;
    const std::string more = numbered_lines(69000);
    // 69000 bytes go in as 98 pieces of 700 and one of 400. With the first 1000 the total is
    // 70000, which counts every byte pushed, including those already overwritten.
    for (size_t at = 0; at < more.size(); at += 700) {
        const std::string piece = more.substr(at, 700);
        log_ring_push(ring.get(), (const u8*)piece.data(), (u32)piece.size());
        all += piece;
    }
    EXPECT_EQ(ring->total, 70000u);
    EXPECT_EQ(ring->wrapped, 1u);
    LogRingTail t;
    EXPECT_EQ(log_ring_tail(ring.get(), &t), LOG_RING_SIZE);
    EXPECT_EQ(t.first_length + t.second_length, LOG_RING_SIZE);
    EXPECT_EQ(tail_of(ring.get()), all.substr(all.size() - LOG_RING_SIZE));
    EXPECT_EQ(tail_of(ring.get(), 100), all.substr(all.size() - 100));
}

TEST(LogRing, KeepsTheEndOfAnOverlongTextAndSurvivesTheCounterWrap) {
    auto ring = std::make_unique<LogRing>();
    memset(ring.get(), 0, sizeof(LogRing));
    // Starts the counter 256 bytes short of its 32-bit limit. The single push skips the first 5000
    // bytes and adds just LOG_RING_SIZE to the total, which therefore wraps to LOG_RING_SIZE -
    // 256.
    ring->total = 0xFFFFFF00u;
    const std::string text = numbered_lines(LOG_RING_SIZE + 5000);
    log_ring_push(ring.get(), (const u8*)text.data(), (u32)text.size());
    EXPECT_EQ(ring->wrapped, 1u);
    EXPECT_EQ(ring->total, 0xFFFFFF00u + LOG_RING_SIZE);
    EXPECT_EQ(tail_of(ring.get()), text.substr(5000));
}

TEST(LogRing, ProcessRingCarriesEachLine) {
    QV_WARN("lib", "ring check %", 77);
    const std::string tail = tail_of(log_ring());
    ASSERT_GE(tail.size(), 2u);
    // Starting at size - 2 steps over the final line feed to find the one before it. If there is
    // none, npos + 1 is 0 and the whole tail is the line.
    const std::string last = tail.substr(tail.rfind('\n', tail.size() - 2) + 1);
    EXPECT_EQ(last.compare(0, 10, "[T0: WARN "), 0) << last;
    EXPECT_NE(last.find("s] test_log.cpp:"), std::string::npos) << last;
    EXPECT_EQ(last.substr(last.size() - 16), ": ring check 77\n") << last;
    EXPECT_EQ(last.find("  "), std::string::npos)
        << last << " (the ring gets the line without console padding)";
}

// ---------------------------------------------------------------------------
// Expected-errors window

TEST(LogExpectErrors, CountsNotesInsideAWindow) {
    // Outside a window a note returns 0 and is not counted; inside it returns 1, and end gives the
    // count.
    EXPECT_EQ(log_expect_errors_note(), 0u);
    EXPECT_EQ(log_expect_errors_reset(), 0u);
    log_expect_errors_begin();
    EXPECT_EQ(log_expect_errors_note(), 1u);
    EXPECT_EQ(log_expect_errors_note(), 1u);
    EXPECT_EQ(log_expect_errors_end(), 2u);
    EXPECT_EQ(log_expect_errors_note(), 0u);

    log_expect_errors_begin();
    log_expect_errors_note();
    EXPECT_EQ(log_expect_errors_reset(), 1u);
    // Opening a window while one is open would trap, so this shows that reset closed the previous
    // one. The 0 from end shows that its note did not carry over.
    log_expect_errors_begin();
    EXPECT_EQ(log_expect_errors_end(), 0u);
}

TEST(LogExpectErrors, WindowsArePerThread) {
    log_expect_errors_begin();
    // Starts at 1 so that the 0 checked below must come from the other thread's call.
    b32 noted_elsewhere = 1;
    std::thread other([&] { noted_elsewhere = log_expect_errors_note(); });
    other.join();
    EXPECT_EQ(noted_elsewhere, 0u);
    EXPECT_EQ(log_expect_errors_end(), 0u);
}

// ---------------------------------------------------------------------------
// Assertions: an ERROR line through the log, then a breakpoint trap.

TEST(LogAssertDeathTest, ThreeFormsLogTheirLineThenTrap) {
    // volatile keeps the compiler from working out the failing conditions in advance.
    volatile int value = 5;
    EXPECT_EXIT(QV_ASSERT(value == 1), testing::KilledBySignal(SIGTRAP),
                "\\[T0: ERROR +0\\.0s\\] test_log\\.cpp:[0-9]+: assert triggered value == 1\n");
    EXPECT_EXIT(QV_ASSERT_MSG(value < 2, "test_op: value % too big", (i32)value), testing::KilledBySignal(SIGTRAP),
                "\\[T0: ERROR +0\\.0s\\] test_log\\.cpp:[0-9]+: assert triggered: test_op: value 5 too big\n");
    EXPECT_EXIT(QV_FATAL("pool % exhausted (slot leak)", 3), testing::KilledBySignal(SIGTRAP),
                "\\[T0: ERROR +0\\.0s\\] test_log\\.cpp:[0-9]+: pool 3 exhausted \\(slot leak\\)\n");
    // The logging step alone does not trap, so the child reaches exit(0). The level passed in is
    // ignored: LOG_INFO still prints as ERROR.
    EXPECT_EXIT(log_assert_failure(LOG_INFO, "always error", nullptr, "x.cpp", 1);
                exit(0), testing::ExitedWithCode(0), "\\[T0: ERROR +0\\.0s\\] x\\.cpp:1: always error");
}

// Both cases run in a child, so the window left open by the double begin never reaches the parent.
TEST(LogAssertDeathTest, ExpectWindowMisuseAsserts) {
    EXPECT_EXIT(log_expect_errors_end(), testing::KilledBySignal(SIGTRAP),
                "assert triggered: log_expect_errors_end: no window is open on this lane");
    EXPECT_EXIT(
        {
            log_expect_errors_begin();
            log_expect_errors_begin();
        },
        testing::KilledBySignal(SIGTRAP),
        "assert triggered: log_expect_errors_begin: a window is already open on this lane");
}
