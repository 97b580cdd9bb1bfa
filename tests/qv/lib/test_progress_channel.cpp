// The child side runs in a child process (this test program again, with the
// disabled child test selected), writing through the pipe that the parent
// hands down in QV_PROGRESS; the parent reads both record layouts back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "qv/src/lib/progress_channel.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/scoped_env.h"

namespace {


// Runs the child test with mode and layout (null: QV_PROGRESS_LAYOUT unset) and returns the
// newest record it sent (the channel keeps the newest of what waits in the pipe).
bool run_child(const char* mode, const char* layout, ProgressRecord* out) {
    char exe[1024];
    if (!os_exe_path(exe, sizeof exe)) return false;
    const std::string cmd = std::string("\"") + exe +
                            "\" --gtest_filter=ProgressChild.DISABLED_Send --gtest_also_run_disabled_tests";
    ScopedEnv unset_layout("QV_PROGRESS_LAYOUT", nullptr);
    OsEnvPair env[2] = {{"QV_PROGRESS_CHILD_MODE", mode}, {"QV_PROGRESS_LAYOUT", layout}};
    OsProcessDesc d = {};
    d.cmd_line = cmd.c_str();
    d.env = env;
    d.env_count = layout ? 2 : 1;
    d.channel_env = "QV_PROGRESS";
    OsProcess p;
    os_process_start_ex(&p, &d);
    if (!p.process) return false;
    i32 code = -1;
    for (int i = 0; i < 30000 && os_process_poll(&p, &code); i++) os_sleep_us(1000);
    ProgressReader r = qv_progress_reader_open(os_process_channel(&p));
    const bool got = qv_progress_read(&r, out);
    os_process_close(&p);
    return got && code == 0;
}

}  // namespace

TEST(ProgressChild, DISABLED_Send) {
    const char* mode = getenv("QV_PROGRESS_CHILD_MODE");
    ASSERT_NE(mode, nullptr);
    ProgressChannel ch;
    qv_progress_open(&ch);
    ASSERT_TRUE(ch.open);
    if (std::string(mode) == "full") qv_progress_send(&ch, PROGRESS_KIND_FIRST_FRAME, 1234, 0, 1, 1, "first_frame");
    if (std::string(mode) == "counts") qv_progress_send_counts(&ch, 9, -5, 7, std::string(300, 't').c_str());
    qv_progress_close(&ch);
    EXPECT_FALSE(ch.open);
}

TEST(ProgressChannel, LongLayoutThroughAPipe) {
    ProgressRecord r;
    ASSERT_TRUE(run_child("full", "3", &r));
    EXPECT_EQ(r.magic, PROGRESS_MAGIC_LONG);
    EXPECT_EQ(r.kind, PROGRESS_KIND_FIRST_FRAME);
    EXPECT_EQ(r.value, 1234u);
    EXPECT_EQ(r.total, 0u);
    EXPECT_EQ(r.count_a, 1);
    EXPECT_EQ(r.count_b, 1);
    EXPECT_EQ(r.count_a2, 1);
    EXPECT_EQ(r.count_b2, 1);
    EXPECT_STREQ(r.text, "first_frame");

    ASSERT_TRUE(run_child("counts", "3", &r));
    EXPECT_EQ(r.kind, 9u);
    EXPECT_EQ(r.count_a, -5);
    EXPECT_EQ(r.count_a2, 0);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(std::string(r.text), std::string(255, 't'));
}

TEST(ProgressChannel, ShortLayoutThroughAPipe) {
    // Layout unset, and "3 " with a blank, both give 104-byte records, read back in the long form.
    for (const char* layout : {(const char*)nullptr, "3 "}) {
        ProgressRecord r;
        ASSERT_TRUE(run_child("counts", layout, &r)) << (layout ? layout : "(unset)");
        EXPECT_EQ(r.magic, PROGRESS_MAGIC_LONG);
        EXPECT_EQ(r.kind, 9u);
        EXPECT_EQ(r.count_a, -5);
        EXPECT_EQ(r.count_b, 7);
        EXPECT_EQ(std::string(r.text), std::string(63, 't'));
    }
}

// Only "3" asks for the long records; any other layout is refused in one warning, and the channel
// opens with the short ones.
TEST(ProgressChannel, LayoutValuesThatAreRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pipe_text = std::to_string(fds[1]);
    struct Case {
        const char* layout;  // null: unset
        bool long_records;
        std::string warning;  // "" when nothing is said
    };
    const Case cases[] = {
        {nullptr, false, ""},
        {"3", true, ""},
        {"3 ", false, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_PROGRESS_LAYOUT", "3 ", PROGRESS_CHANNEL_LAYOUT_TEXT,
                                  PROGRESS_CHANNEL_LAYOUT_INSTEAD)},
        {"03", false, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_PROGRESS_LAYOUT", "03", PROGRESS_CHANNEL_LAYOUT_TEXT,
                                  PROGRESS_CHANNEL_LAYOUT_INSTEAD)},
        {"4", false, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_PROGRESS_LAYOUT", "4", PROGRESS_CHANNEL_LAYOUT_TEXT,
                                 PROGRESS_CHANNEL_LAYOUT_INSTEAD)},
        {"3\x1b", false, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_PROGRESS_LAYOUT", "3\\x1b",
                                     PROGRESS_CHANNEL_LAYOUT_TEXT, PROGRESS_CHANNEL_LAYOUT_INSTEAD)},
        {"3333", false, qv_test_msg(OS_SETTING_MSG_REFUSED, "QV_PROGRESS_LAYOUT", "3333", "at most 3 characters",
                                    PROGRESS_CHANNEL_LAYOUT_INSTEAD)},
    };
    for (const Case& c : cases) {
        const char* shown = c.layout ? c.layout : "(unset)";
        ScopedEnv e("QV_PROGRESS", pipe_text.c_str());
        ScopedEnv l("QV_PROGRESS_LAYOUT", c.layout);
        TestLogCapture log;
        ProgressChannel ch;
        qv_progress_open(&ch);
        ASSERT_TRUE(ch.open) << shown;
        EXPECT_EQ((bool)ch.layout_long, c.long_records) << shown;
        if (c.warning.empty()) {
            EXPECT_TRUE(log.snapshot().empty()) << shown;
        } else {
            EXPECT_EQ(log.only(LOG_WARN, "lib"), c.warning) << shown;
        }
        ch.open = 0;  // the pipe is this test's to close
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(ProgressChannel, HandleValuesThatAreRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pipe_text = std::to_string(fds[1]);
    const std::string file = qv_test_make_temp_dir("progress") + "/plain.txt";
    const int file_fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file_fd, 0);
    const std::string file_text = std::to_string(file_fd);
    struct Case {
        std::string value;
        const char* message;  // null: opens
    };
    const Case cases[] = {
        {"12x", PROGRESS_CHANNEL_MSG_UNPARSEABLE},
        {"-3", PROGRESS_CHANNEL_MSG_UNPARSEABLE},
        {std::string(21, '1'), PROGRESS_CHANNEL_MSG_UNPARSEABLE},
        {std::string(31, '1'), PROGRESS_CHANNEL_MSG_UNPARSEABLE},
        {"99999999999999999999", PROGRESS_CHANNEL_MSG_UNPARSEABLE},  // 20 digits past 64 bits
        {"18446744073709551615", PROGRESS_CHANNEL_MSG_NOT_STREAM},
        {file_text, PROGRESS_CHANNEL_MSG_NOT_STREAM},
        {"1000", PROGRESS_CHANNEL_MSG_NOT_STREAM},
        {"00000000000000000000", PROGRESS_CHANNEL_MSG_NOT_STREAM},
        {pipe_text, nullptr},
    };
    for (const Case& c : cases) {
        ScopedEnv e("QV_PROGRESS", c.value.c_str());
        TestLogCapture log;
        ProgressChannel ch;
        qv_progress_open(&ch);
        EXPECT_EQ((bool)ch.open, c.message == nullptr) << c.value;
        if (c.message) {
            EXPECT_EQ(log.only(LOG_ERROR, "lib"), qv_test_msg(c.message, "QV_PROGRESS", c.value.c_str())) << c.value;
        } else {
            EXPECT_TRUE(log.snapshot().empty());
            ch.open = 0;  // the pipe is this test's to close
        }
        qv_progress_send(&ch, 1, 0, 0, 0, 0, "x");  // closed: nothing
    }
    {
        ScopedEnv e("QV_PROGRESS", nullptr);
        TestLogCapture log;
        ProgressChannel ch;
        qv_progress_open(&ch);
        EXPECT_FALSE(ch.open);
        EXPECT_TRUE(log.snapshot().empty());
    }
    close(fds[0]);
    close(fds[1]);
    close(file_fd);
    const char* name;
    const char* value;
    qv_progress_layout_env(&name, &value);
    EXPECT_STREQ(name, "QV_PROGRESS_LAYOUT");
    EXPECT_STREQ(value, "3");
}
