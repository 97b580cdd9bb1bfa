#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/scoped_env.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

const u64 WAIT_NS = 10000000000ull;  // generous bound for children to act

// Waits (bounded) until the file exists and holds a complete line.
std::string wait_for_marker(const std::string& path) {
    u64 start = os_time_ns();
    while (os_time_diff_ns(os_time_ns(), start) < WAIT_NS) {
        std::string text = test_read_file(path);
        // The shell creates the file before printf fills it, so existence alone proves nothing.
        // The scripts print the newline last, which makes it the sign that the text is complete.
        if (!text.empty() && text.back() == '\n') return text;
        os_sleep_us(2000);
    }
    // On a timeout the empty string fails the caller's comparison.
    return "";
}

void write_script(const std::string& path, const std::string& body) {
    test_write_file(path, "#!/bin/sh\n" + body);
    // Without the execute bit the script could not be started by name through PATH.
    chmod(path.c_str(), 0755);
}

// Reads a pipe until the writer is gone (bounded).
std::string read_all(u64 pipe) {
    std::string text;
    char chunk[4096];
    u64 start = os_time_ns();
    while (os_time_diff_ns(os_time_ns(), start) < WAIT_NS) {
        // A result of 0 covers both an empty pipe and one whose writer has gone, so the raw read
        // below has to tell the two apart.
        u32 n = os_pipe_read_available(pipe, chunk, sizeof chunk);
        if (n) {
            text.append(chunk, n);
            continue;
        }
        // Nothing waiting: the writer may be gone. A blocking read tells.
        int fl = fcntl((int)pipe, F_GETFL);
        // In this mode read returns 0 once no write end is open, and -1 while a writer exists but
        // has sent nothing. Without it, a silent child would block the loop past its time bound.
        fcntl((int)pipe, F_SETFL, fl | O_NONBLOCK);
        ssize_t r = read((int)pipe, chunk, sizeof chunk);
        fcntl((int)pipe, F_SETFL, fl);
        if (r == 0) break;
        // Bytes can arrive between the two reads. They have been taken out of the pipe here, so
        // they must be kept.
        if (r > 0) text.append(chunk, (size_t)r);
        else os_sleep_us(1000);
    }
    return text;
}

i32 wait_exit(OsProcess* p) {
    // Differs from the -1 that os_process_poll stores when there is no process, so the two cannot
    // be confused in a failure message.
    i32 code = -2;
    u64 start = os_time_ns();
    while (os_process_poll(p, &code) && os_time_diff_ns(os_time_ns(), start) < WAIT_NS) os_sleep_us(1000);
    return code;
}

// The process is gone from the process table (not even a zombie).
bool process_gone(pid_t pid) {
    u64 start = os_time_ns();
    while (os_time_diff_ns(os_time_ns(), start) < WAIT_NS) {
        // A zombie keeps its /proc entry until its parent reaps it, so a missing entry proves that
        // the child was reaped as well.
        if (!test_path_exists("/proc/" + std::to_string(pid))) return true;
        // Closed children are reaped by later process calls.
        OsCmdResult r;
        // A throwaway command gives the process code the occasion to reap. Sleeping alone would
        // leave the zombie, and its /proc entry, in place.
        os_cmd_run(&r, "/bin/true", 1, nullptr);
        os_sleep_us(2000);
    }
    return false;
}

// The process has ended (it may linger as a zombie of a parent that is not this process).
bool process_dead(pid_t pid) {
    u64 start = os_time_ns();
    while (os_time_diff_ns(os_time_ns(), start) < WAIT_NS) {
        std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        // The state letter follows the last closing parenthesis, as the command name may itself
        // contain parentheses or spaces. In "123 (sleep) Z 1" the parenthesis is at index 10 and
        // the state at 12. An empty read means the entry is already gone.
        if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')) return true;
        os_sleep_us(2000);
    }
    return false;
}


// Gives a test its own arena and temp directory. Captured output is allocated from the arena, so
// tests do not free it, and it must not be used after TearDown.
struct ProcessTest : ::testing::Test {
    void SetUp() override {
        arena = QV_ARENA_CREATE(QV_MB(64), 0);
        arena_allocator(&allocator, arena);
        dir = qv_test_make_temp_dir("process");
    }
    void TearDown() override { arena_destroy(arena); }
    Arena* arena = nullptr;
    Allocator allocator;
    std::string dir;
};

// ---------------------------------------------------------------------------
// os_cmd_run

TEST_F(ProcessTest, CmdRunParsesTheCommandLineAndCapturesOutput) {
    struct Case {
        const char* cmd;
        u32 ok;
        i32 exit_code;
        const char* output;
    };
    // ok is 1 just for exit code 0, and death by a signal reads as 128 plus its number, so kill -9
    // gives 137. Standard error lands in the same output as standard output. In the quoting case,
    // x followed by two backslashes and a quote yields one backslash and opens a group, hence x\y
    // z.
    const Case cases[] = {
        {"/bin/sh -c \"printf hello; exit 3\"", 0, 3, "hello"},
        {"/bin/sh -c \"printf out; printf err >&2\"", 1, 0, "outerr"},
        // Backslashes in the program name are separators; the arguments pass unchanged.
        {"/usr/bin\\printf [%s] /a/b C:\\x", 1, 0, "[/a/b][C:\\x]"},
        {"\"/usr/bin/printf\" [%s]", 1, 0, "[]"},
        // Quotes group, \" is a quote, 2n backslashes before a quote give n, "" inside quotes is a quote.
        {"printf [%s] \"a b\" c\\\"d \"e\\\\\\\"f\" \"\" \"g\"\"h\" x\\\\\"y z\"", 1, 0,
         "[a b][c\"d][e\\\"f][][g\"h][x\\y z]"},
        {"   printf   x   ", 1, 0, "x"},
        {"/bin/sh -c \"kill -9 $$\"", 0, 128 + 9, ""},
    };
    for (const Case& c : cases) {
        OsCmdResult r;
        os_cmd_run(&r, c.cmd, 0, &allocator);
        EXPECT_EQ(r.ok, c.ok) << c.cmd;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.cmd;
        // A child that prints nothing still yields an empty string, as the killed one shows. Null
        // is kept for inherited output and failed starts.
        ASSERT_NE(r.output, nullptr) << c.cmd;
        EXPECT_EQ(std::string(r.output, r.output_len), c.output) << c.cmd;
        EXPECT_EQ(r.output[r.output_len], 0) << c.cmd;
    }
}

TEST_F(ProcessTest, CmdRunReadsMoreThanThePipeHolds) {
    OsCmdResult r;
    // The default pipe holds 65536 bytes, so the child blocks until the parent reads. Waiting for
    // the exit before reading would deadlock. At 4 bytes a line the output is 75000 lines, and yes
    // ends by SIGPIPE once head has left.
    os_cmd_run(&r, "/bin/sh -c \"yes abc | head -c 300000\"", 0, &allocator);
    EXPECT_EQ(r.ok, 1u);
    ASSERT_EQ(r.output_len, 300000u);
    EXPECT_EQ(std::string(r.output, 8), "abc\nabc\n");
}

TEST_F(ProcessTest, CmdRunWithInheritedOutputCapturesNothing) {
    OsCmdResult r;
    // With the third argument set, output goes to the parent's own streams, so nothing is
    // allocated although an allocator is passed.
    os_cmd_run(&r, "/bin/sh -c \"exit 0\"", 1, &allocator);
    EXPECT_EQ(r.ok, 1u);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, nullptr);
    EXPECT_EQ(r.output_len, 0u);
}

TEST_F(ProcessTest, CmdRunFailuresAreLogged) {
    struct Case {
        const char* cmd;
        const char* message;
    };
    // The last parameter of the message is the errno value: 2 is ENOENT for a program not found on
    // PATH, 22 is EINVAL for a line of blanks that names no program.
    const Case cases[] = {
        {"qv-no-such-program-here --flag",
         qv_test_msg(OS_PROCESS_MSG_CMD_RUN_CREATEPROCESSA_FAILED, "qv-no-such-program-here --flag", "2")},
        {"   ", qv_test_msg(OS_PROCESS_MSG_CMD_RUN_CREATEPROCESSA_FAILED, "   ", "22")},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the first case's message from satisfying the second.
        OsLogCapture log;
        OsCmdResult r;
        os_cmd_run(&r, c.cmd, 0, &allocator);
        EXPECT_EQ(r.ok, 0u);
        // No child exit code is negative, so -1 marks a command that did not start.
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_EQ(r.output, nullptr);
        EXPECT_TRUE(log.has(LOG_ERROR, "os", c.message)) << c.cmd;
    }
}

TEST_F(ProcessTest, CmdRunHandsTheChildOnlyTheStandardStreams) {
    u64 read_end = 0, write_end = 0, number = 0;
    // The write end is created without close-on-exec, so a plain exec would pass it on. The child
    // can report "closed" only if os_cmd_run shuts such descriptors out itself.
    ASSERT_TRUE(os_pipe_create(&read_end, &write_end, &number));
    std::string cmd = "/bin/sh -c \"test -e /proc/self/fd/" + std::to_string(number) + " && echo leaked || echo closed\"";
    OsCmdResult r;
    os_cmd_run(&r, cmd.c_str(), 0, &allocator);
    EXPECT_EQ(std::string(r.output, r.output_len), "closed\n");
    os_file_handle_close(&read_end);
    os_file_handle_close(&write_end);
}

// ---------------------------------------------------------------------------
// Long-lived children

TEST_F(ProcessTest, ChannelCarriesTheChildsWritesToTheParent) {
    OsProcessDesc d = {};
    // The variable carries the descriptor number. Opening it through /proc/self/fd works for
    // numbers of several digits, which not every shell accepts after >&.
    d.cmd_line = "/bin/sh -c \"printf progress > /proc/self/fd/$QV_TEST_CHANNEL\"";
    d.channel_env = "QV_TEST_CHANNEL";
    OsProcess p;
    os_process_start_ex(&p, &d);
    ASSERT_NE(p.process, 0u);
    ASSERT_NE(os_process_channel(&p), 0u);
    // Standard pipes were not asked for, so their handles are 0, while the channel exists
    // independently of them.
    EXPECT_EQ(os_process_stdout(&p), 0u);
    EXPECT_EQ(os_process_stdin(&p), 0u);
    // The parent's end must not pass into other children that this process starts.
    EXPECT_EQ(fcntl((int)os_process_channel(&p), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The read can reach its end early only if the parent has closed its own copy of the write
    // end. Otherwise the helper would run into its time bound.
    EXPECT_EQ(read_all(os_process_channel(&p)), "progress");
    EXPECT_EQ(wait_exit(&p), 0);
    os_process_close(&p);
    EXPECT_EQ(p.process, 0u);
    EXPECT_EQ(p.channel, 0u);
}

TEST_F(ProcessTest, EnvironmentPairsReplaceInheritedEntries) {
    ScopedEnv inherited("QV_PROC_TEST_A", "parent");
    ScopedEnv kept("QV_PROC_TEST_KEPT", "kept");
    // The last of two pairs with the same name wins, so B is "two". The count of 3 stands for A, B
    // and the kept entry once apiece; an inherited A left beside the new one would make it 4.
    const OsEnvPair pairs[] = {{"QV_PROC_TEST_A", "child"}, {"QV_PROC_TEST_B", "one"}, {"QV_PROC_TEST_B", "two"}};
    OsProcessDesc d = {};
    d.cmd_line =
        "/bin/sh -c \"printf '%s|' $QV_PROC_TEST_A $QV_PROC_TEST_B $QV_PROC_TEST_KEPT; env | grep -c ^QV_PROC_TEST_\"";
    d.env = pairs;
    d.env_count = 3;
    d.pipe_stdio = 1;
    OsProcess p;
    os_process_start_ex(&p, &d);
    ASSERT_NE(p.process, 0u);
    EXPECT_EQ(read_all(os_process_stdout(&p)), "child|two|kept|3\n");
    EXPECT_EQ(wait_exit(&p), 0);
    os_process_close(&p);
}

TEST_F(ProcessTest, LargeEnvironmentWithoutALaneContext) {
    // This thread has only the small fallback scratch arena: the working memory must come from elsewhere.
    std::string big(100000, 'v');
    const OsEnvPair pairs[] = {{"QV_PROC_BIG", big.c_str()}};
    OsProcessDesc d = {};
    d.cmd_line = "/bin/sh -c \"printf %s \\\"$QV_PROC_BIG\\\" | wc -c\"";
    d.env = pairs;
    d.env_count = 1;
    d.pipe_stdio = 1;
    OsProcess p;
    os_process_start_ex(&p, &d);
    ASSERT_NE(p.process, 0u);
    EXPECT_EQ(read_all(os_process_stdout(&p)), "100000\n");
    os_process_close(&p);
}

TEST_F(ProcessTest, PipedStreamsAndWorkingDirectory) {
    OsProcessDesc d = {};
    d.cmd_line = "/bin/sh -c \"pwd; cat; printf E >&2\"";
    d.working_dir = dir.c_str();
    d.pipe_stdio = 1;
    OsProcess p;
    os_process_start_ex(&p, &d);
    ASSERT_NE(p.process, 0u);
    // Five bytes fit in the pipe at once, so the write cannot block even if cat has not started
    // yet.
    ASSERT_TRUE(os_file_handle_write(os_process_stdin(&p), "typed", 5));
    // cat runs until its input ends. Without this close the child would stay alive and the read
    // below would time out.
    os_process_close_stdin(&p);
    EXPECT_EQ(p.stdin_write, 0u);
    char real[4096];
    // The temp path may contain symbolic links, while pwd in the child can print the resolved
    // path.
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    EXPECT_EQ(read_all(os_process_stdout(&p)), std::string(real) + "\ntypedE");
    EXPECT_EQ(wait_exit(&p), 0);
    os_process_close(&p);
}

TEST_F(ProcessTest, PollReportsExitCodesOnceAndForAll) {
    // A zeroed record and a null one both count as not running, and both overwrite the code with
    // -1.
    OsProcess none = {};
    i32 code = 5;
    EXPECT_EQ(os_process_poll(&none, &code), 0u);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(os_process_poll(nullptr, &code), 0u);
    EXPECT_EQ(code, -1);

    OsProcess p;
    os_process_start(&p, "/bin/sh -c \"exit 7\"", nullptr);
    ASSERT_NE(p.process, 0u);
    EXPECT_EQ(wait_exit(&p), 7);
    // Reaped: the code stays readable.
    EXPECT_EQ(os_process_poll(&p, &code), 0u);
    EXPECT_EQ(code, 7);
    // The starting values of -5 show that both elements are written: the exit code first, then 0.
    i32 pair[2] = {-5, -5};
    EXPECT_EQ(os_process_poll2(&p, pair), 0u);
    EXPECT_EQ(pair[0], 7);
    EXPECT_EQ(pair[1], 0);
    os_process_close(&p);
}

TEST_F(ProcessTest, StartFailureLeavesAZeroedRecord) {
    OsLogCapture log;
    OsProcessDesc d = {};
    d.cmd_line = "qv-no-such-program-here";
    d.channel_env = "QV_TEST_CHANNEL";
    d.pipe_stdio = 1;
    OsProcess p;
    // A stale value stands in for a reused record. The failed start has to clear it, or a later
    // kill or close could act on an unrelated process.
    p.process = 99;
    os_process_start_ex(&p, &d);
    EXPECT_EQ(p.process, 0u);
    EXPECT_EQ(p.channel, 0u);
    EXPECT_EQ(p.stdout_read, 0u);
    EXPECT_EQ(p.stdin_write, 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os",
        qv_test_msg(OS_PROCESS_MSG_START_EX_CREATEPROCESSA_FAILED, "qv-no-such-program-here", "2")));

    // The program itself exists, so the missing directory is the sole reason for the failure.
    os_process_start(&p, "/bin/true", (dir + "/missing").c_str());
    EXPECT_EQ(p.process, 0u) << "a working directory that does not exist fails the start";
}

TEST_F(ProcessTest, ChildrenLeadTheirOwnGroupAndDetachedOnesTheirOwnSession) {
    struct Case {
        u32 detached;
        int field;  // of /proc/<pid>/stat: 5 process group, 6 session
    };
    const Case cases[] = {{0, 5}, {1, 6}};
    for (const Case& c : cases) {
        OsProcessDesc d = {};
        // The reader of /proc/self/stat is cut, which inherits its group and session from the
        // shell. The field equals the started pid only if that process leads the group or session.
        // The name "(cut)" has no space, so splitting at spaces is sound.
        std::string cmd = "/bin/sh -c \"cut -d' ' -f" + std::to_string(c.field) + " /proc/self/stat\"";
        d.cmd_line = cmd.c_str();
        d.detached = c.detached;
        d.pipe_stdio = 1;
        OsProcess p;
        os_process_start_ex(&p, &d);
        ASSERT_NE(p.process, 0u);
        EXPECT_EQ(read_all(os_process_stdout(&p)), std::to_string(p.process) + "\n") << "detached " << c.detached;
        os_process_close(&p);
    }
}

TEST_F(ProcessTest, KillEndsTheChildAndNothingIsLeftBehind) {
    OsProcess p;
    // Thirty seconds outlast the ten-second bound, so a kill without effect shows up as a failure
    // and not as a natural exit.
    os_process_start(&p, "sleep 30", nullptr);
    ASSERT_NE(p.process, 0u);
    // Copied first because the kill sets the record's process to 0.
    pid_t pid = (pid_t)p.process;
    os_process_kill(&p);
    EXPECT_EQ(p.process, 0u);
    EXPECT_TRUE(process_gone(pid));

    // A closed record's child is reaped once it ends by itself.
    os_process_start(&p, "/bin/sh -c \"exit 0\"", nullptr);
    ASSERT_NE(p.process, 0u);
    pid = (pid_t)p.process;
    // Closed without polling, so the exit status has not been collected by this test and reaping
    // is left to later process calls.
    os_process_close(&p);
    EXPECT_TRUE(process_gone(pid));
}

TEST_F(ProcessTest, KillTreeEndsWhatTheChildStarted) {
    OsProcessDesc d = {};
    // The shell prints the pid of its background sleep and then waits, so both processes are alive
    // when the tree is killed.
    d.cmd_line = "/bin/sh -c \"sleep 30 & echo $!; wait\"";
    d.pipe_stdio = 1;
    OsProcess p;
    os_process_start_ex(&p, &d);
    ASSERT_NE(p.process, 0u);
    std::string line;
    char chunk[64];
    u64 start = os_time_ns();
    // Reading to the end of the pipe would not work here: sleep inherits the write end and holds
    // it open, so the loop stops at the first newline.
    while (line.find('\n') == std::string::npos && os_time_diff_ns(os_time_ns(), start) < WAIT_NS) {
        u32 n = os_pipe_read_available(os_process_stdout(&p), chunk, sizeof chunk);
        line.append(chunk, n);
        if (!n) os_sleep_us(1000);
    }
    pid_t grandchild = (pid_t)atoi(line.c_str());
    // After a timeout atoi gives 0, and the unreadable /proc/0/stat would later pass as an ended
    // process.
    ASSERT_GT(grandchild, 0);
    pid_t child = (pid_t)p.process;
    os_process_kill_tree(&p);
    EXPECT_EQ(p.process, 0u);
    EXPECT_TRUE(process_gone(child));
    // The orphaned grandchild gets a new parent that this test does not control and that may be
    // slow to reap it, so a zombie counts as ended.
    EXPECT_TRUE(process_dead(grandchild)) << "the grandchild ended with its group";
}

TEST_F(ProcessTest, ChildSignalsStartAtTheirDefaults) {
    // This process ignores SIGPIPE and may block signals; none of that reaches a child.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    OsCmdResult r;
    os_cmd_run(&r, "/bin/sh -c \"grep -E '^Sig(Blk|Ign)' /proc/self/status\"", 0, &allocator);
    // Restored before the first ASSERT, which could otherwise leave the test early with SIGUSR1
    // still blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_NE(r.output, nullptr);
    // Bit n-1 stands for signal n: a leaked SIGUSR1 (10) would show as 0x200 in the first mask, an
    // ignored SIGPIPE (13) as 0x1000 in the second. Starting at 1 keeps an unset value from
    // looking like a pass.
    unsigned long long blk = 1, ign = 1;
    ASSERT_EQ(sscanf(r.output, "SigBlk:\t%llx\nSigIgn:\t%llx", &blk, &ign), 2) << r.output;
    // Bits of the standard signals 1..31 (the C library keeps two real-time signals of its own ignored).
    EXPECT_EQ(blk & 0x7FFFFFFFull, 0ull);
    EXPECT_EQ(ign & 0x7FFFFFFFull, 0ull) << "SIGPIPE must not stay ignored";
}

// ---------------------------------------------------------------------------
// Pipes and raw handles

TEST_F(ProcessTest, PipeEndsAndNonBlockingReads) {
    u64 read_end = 0, write_end = 0, number = 0;
    ASSERT_TRUE(os_pipe_create(&read_end, &write_end, &number));
    EXPECT_EQ(number, write_end);
    // Numbers 0 to 2 belong to the standard streams, and 0 also means "no handle" in this
    // interface.
    EXPECT_GE(read_end, 3u);
    EXPECT_GE(write_end, 3u);
    EXPECT_EQ(fcntl((int)read_end, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "the parent's end stays here";
    EXPECT_EQ(fcntl((int)write_end, F_GETFD) & FD_CLOEXEC, 0) << "the write end is meant for a child";
    EXPECT_EQ(fcntl((int)write_end, F_GETPIPE_SZ), 65536);

    char buffer[16];
    EXPECT_EQ(os_pipe_read_available(read_end, buffer, sizeof buffer), 0u) << "empty: returns at once";
    EXPECT_TRUE(os_file_handle_write(os_file_handle_from_u64(write_end), "0123456789", 10));
    os_handle_write_text(write_end, "ab");
    os_handle_write_bytes(write_end, "cd", 2);
    // The three writes queued 10 + 2 + 2 = 14 bytes. Taking 4 leaves 10, which the last read
    // returns together, so the boundaries between writes are not kept.
    EXPECT_EQ(os_pipe_read_available(read_end, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(os_pipe_read_available(read_end, buffer, 0), 0u);
    EXPECT_EQ(os_pipe_read_available(read_end, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "456789abcd");

    os_file_handle_close(&write_end);
    EXPECT_EQ(write_end, 0u);
    EXPECT_EQ(os_pipe_read_available(read_end, buffer, sizeof buffer), 0u) << "a broken pipe reads as nothing";
    os_file_handle_close(&read_end);
    // The first close set the handle to 0, which makes the second a no-op. Closing the old number
    // again could hit a descriptor opened since.
    os_file_handle_close(&read_end);
    os_file_handle_close(nullptr);

    // No handle: nothing happens.
    EXPECT_EQ(os_pipe_read_available(0, buffer, sizeof buffer), 0u);
    // Both 0 and OS_FILE_HANDLE_NONE stand for "no handle", and reads and writes must accept
    // either without effect.
    EXPECT_EQ(os_pipe_read_available(OS_FILE_HANDLE_NONE, buffer, sizeof buffer), 0u);
    EXPECT_FALSE(os_file_handle_write(0, "x", 1));
    os_handle_write_text(0, "x");
    os_handle_write_bytes(OS_FILE_HANDLE_NONE, "x", 1);
}

TEST_F(ProcessTest, RandomBytes) {
    u8 a[64] = {};
    u8 b[64] = {};
    EXPECT_FALSE(os_random_bytes(nullptr, 16));
    EXPECT_FALSE(os_random_bytes(a, 0));
    ASSERT_TRUE(os_random_bytes(a, sizeof a));
    ASSERT_TRUE(os_random_bytes(b, sizeof b));
    // Two equal 64-byte draws have a chance of 1 in 2^512, so equality means the buffers were not
    // filled at random.
    EXPECT_NE(memcmp(a, b, sizeof a), 0);
    // One MiB is far beyond the 256 bytes that a single getentropy call accepts, so large requests
    // are covered too.
    std::vector<u8> large(1 << 20);
    EXPECT_TRUE(os_random_bytes(large.data(), (u32)large.size()));
    EXPECT_EQ(os_process_id(), (u32)getpid());
}

// The resident figure is the system's own (VmRSS in /proc/self/status) and follows pages as they
// are touched and given back.
TEST_F(ProcessTest, ResidentBytesFollowTouchedPages) {
    auto status_rss = [] {
        FILE* f = fopen("/proc/self/status", "r");
        unsigned long long kb = 0;
        char line[256];
        while (f && fgets(line, sizeof line, f)) {
            if (sscanf(line, "VmRSS: %llu kB", &kb) == 1) break;
        }
        if (f) fclose(f);
        return (u64)kb * 1024ull;
    };
    const u64 size = 96ull << 20;
    const u64 before = os_process_resident_bytes();
    const u64 status_before = status_rss();
    ASSERT_GT(before, 0u);
    // The smaller value is subtracted from the larger because the type is unsigned and a negative
    // difference would wrap. The 8 MiB of slack absorbs pages that come and go between the two
    // readings.
    EXPECT_LT(before > status_before ? before - status_before : status_before - before, 8ull << 20);
    void* block = os_mem_alloc(size);
    ASSERT_NE(block, nullptr);
    // Fresh anonymous memory is not resident until it is touched. Writing the whole block should
    // raise the figure by 96 MiB, and at least 88 MiB is demanded.
    memset(block, 1, size);
    const u64 touched = os_process_resident_bytes();
    EXPECT_GE(touched, before + size - (8ull << 20)) << before << " -> " << touched;
    os_mem_release(block, size);
    const u64 after = os_process_resident_bytes();
    EXPECT_LT(after, touched - size + (8ull << 20)) << touched << " -> " << after;
}

// ---------------------------------------------------------------------------
// Launching programs and documents, with stand-ins for the desktop's programs

struct LaunchTest : ProcessTest {
    void SetUp() override {
        // The base class goes first because the marker path is built from its temp directory.
        ProcessTest::SetUp();
        bin = qv_test_make_temp_dir("bin");
        marker = dir + "/marker";
    }
    // PATH holding only the stand-ins (and, when asked, the system's programs after them).
    std::string path_with_bin(bool system) { return system ? bin + ":/usr/bin:/bin" : bin; }
    std::string bin;
    std::string marker;
};

TEST_F(LaunchTest, ShellOpenHandsTheTargetToTheDocumentHandler) {
    write_script(bin + "/xdg-open",
                 "printf '%s\\n' \"$1\" > " + marker + "\ncase \"$1\" in *fail*) exit 4;; esac\nexit 0\n");
    ScopedEnv path("PATH", path_with_bin(false).c_str());
    struct Case {
        bool path_form;
        std::string target;
        b32 result;
        std::string received;
    };
    // The path form turns backslashes into slashes, while the plain form passes the text on
    // unchanged. The failing case still reaches the handler, so its result of 0 comes from exit
    // code 4. A path of 1023 characters is the longest accepted.
    const Case cases[] = {
        {true, "docs\\manual.pdf", 1, "docs/manual.pdf"},
        {false, "docs\\manual.pdf", 1, "docs\\manual.pdf"},
        {false, "https://example.org/a?b=c", 1, "https://example.org/a?b=c"},
        {true, "fail.txt", 0, "fail.txt"},
        {true, std::string(1023, 'p'), 1, std::string(1023, 'p')},
    };
    for (const Case& c : cases) {
        // A marker left by the previous case would be read before the new handler has written its
        // own.
        unlink(marker.c_str());
        b32 r = c.path_form ? os_shell_open_path(c.target.c_str()) : os_shell_open(c.target.c_str());
        EXPECT_EQ(r, c.result) << c.target;
        EXPECT_EQ(wait_for_marker(marker), c.received + "\n") << c.target;
    }

    unlink(marker.c_str());
    EXPECT_FALSE(os_shell_open_path(std::string(1024, 'p').c_str()));
    EXPECT_FALSE(os_shell_open_path(nullptr));
    EXPECT_FALSE(os_shell_open(nullptr));
    // Absence cannot be waited for, so a handler started by mistake gets 50 ms to leave its
    // marker.
    os_sleep_us(50000);
    EXPECT_FALSE(test_path_exists(marker)) << "a 1024-byte path never reaches the handler";
}

TEST_F(LaunchTest, ShellOpenWithoutAHandlerFails) {
    ScopedEnv path("PATH", path_with_bin(false).c_str());
    EXPECT_FALSE(os_shell_open_path("anything.txt"));
}

TEST_F(LaunchTest, EditorStartsInTheDirectory) {
    write_script(bin + "/qv-editor", "printf '%s|%s\\n' \"$1\" \"$PWD\" > " + marker + "\n");
    ScopedEnv path("PATH", path_with_bin(false).c_str());
    char real[4096];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    // The directory is both the editor's first argument and its working directory, so it appears
    // twice in the marker.
    EXPECT_TRUE(os_open_editor("qv-editor", real));
    EXPECT_EQ(wait_for_marker(marker), std::string(real) + "|" + real + "\n");

    OsLogCapture log;
    EXPECT_FALSE(os_open_editor("qv-missing-editor", real));
    EXPECT_TRUE(log.has(LOG_ERROR, "os",
        qv_test_msg(OS_PROCESS_MSG_OPEN_EDITOR_FAILED_LAUNCH, "qv-missing-editor", "2")));
}

TEST_F(LaunchTest, TerminalRunsTheCommandAndFallsBack) {
    // A stand-in terminal: notes its name, then runs what follows -e, as terminals do.
    auto terminal = [&](const char* name) {
        write_script(bin + "/" + name, "printf '" + std::string(name) + " %s\\n' \"$PWD\" >> " + marker +
                                           ".who\nshift\nPATH=/usr/bin:/bin exec \"$@\"\n");
    };
    char real[4096];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    ScopedEnv shell("SHELL", "/bin/true");  // the shell kept open afterwards ends at once
    const std::string command = "printf 'ran %s\\n' \"$(pwd)\" > " + marker;

    struct Case {
        bool emulator;
        bool xterm;
        const char* expected;  // null: no terminal can open
    };
    // With both installed x-terminal-emulator is preferred, and xterm is the fallback. With
    // neither, the call fails with error 2, ENOENT.
    const Case cases[] = {{true, true, "x-terminal-emulator"}, {false, true, "xterm"}, {false, false, nullptr}};
    for (const Case& c : cases) {
        unlink((bin + "/x-terminal-emulator").c_str());
        unlink((bin + "/xterm").c_str());
        unlink(marker.c_str());
        unlink((marker + ".who").c_str());
        if (c.emulator) terminal("x-terminal-emulator");
        if (c.xterm) terminal("xterm");
        ScopedEnv path("PATH", path_with_bin(false).c_str());
        OsLogCapture log;
        b32 ok = os_open_terminal(real, command.c_str());
        if (!c.expected) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(log.has(LOG_ERROR, "os",
                                "os_open_terminal: failed to open a terminal in '" + std::string(real) + "' (error 2)"));
            continue;
        }
        EXPECT_TRUE(ok) << c.expected;
        EXPECT_EQ(wait_for_marker(marker), "ran " + std::string(real) + "\n") << c.expected;
        // No wait is needed: the terminal writes this file before it runs the command that
        // produces the marker.
        EXPECT_EQ(test_read_file(marker + ".who"), std::string(c.expected) + " " + real + "\n");
    }
}

}  // namespace
