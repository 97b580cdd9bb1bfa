/*
 * Puts a shell script named zenity first on PATH, then checks which arguments the file, folder and
 * multi-file pickers give it and what they make of its answer. Each dialog run works out of a
 * FakeDialog directory: the test writes the answer and exit code before a pick, and reads the
 * recorded arguments afterwards. Polled picks are begun once and then polled until the result is
 * no longer 1. A chosen group of files continues into the user-files queue, where it is read as a
 * batch and released. The last test runs no script and hands raw program output straight to the
 * path readers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qv/src/os/desktop/os_dialog.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_user_files.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// A stand-in for the desktop's dialog program on PATH: it records its arguments, waits while a
// hold file exists (bounded), prints the answer file and exits with the code file's number.
struct FakeDialog {
    FakeDialog() {
        dir = qv_test_make_temp_dir("dialog");
        std::string script = dir + "/zenity";
        // The script finds its directory through $0, so it needs no environment of its own. It
        // records the arguments before it waits, and 500 sleeps of 0.02 s bound a forgotten hold
        // file at about ten seconds. Without a code file it exits with 0.
        test_write_file(script,
            "#!/bin/sh\n"
            "d=\"$(dirname \"$0\")\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
            "i=0; while [ -e \"$d/hold\" ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
            "cat \"$d/answer\" 2>/dev/null\n"
            "exit \"$(cat \"$d/code\" 2>/dev/null || echo 0)\"\n");
        chmod(script.c_str(), 0755);
        const char* old = getenv("PATH");
        // Copied into a string at once, because the pointer from getenv may not outlive the setenv
        // below.
        saved_path = old ? old : "";
        // The directory goes in front, so the fake wins over an installed program while sh, cat
        // and sleep are still found further along.
        setenv("PATH", (dir + ":" + saved_path).c_str(), 1);
    }
    ~FakeDialog() { setenv("PATH", saved_path.c_str(), 1); }
    // Sets answer and exit code together, so a pick does not pair a new answer with the code of
    // the one before. Call it before starting the pick.
    void answer(const std::string& text, int code) {
        test_write_file(dir + "/answer", text);
        test_write_file(dir + "/code", std::to_string(code));
    }
    std::string args() { return test_read_file(dir + "/args"); }
    std::string dir, saved_path;
};

// Gives the first result other than 1, or 1 after 1000 polls with 10 ms pauses, about ten seconds.
// The poll that ends the loop also uses up the result, so the callback has to store whatever comes
// with it.
template <typename F>
u32 poll_until_done(F poll) {
    u32 r = 1;
    for (int i = 0; i < 1000 && r == 1; i++) {
        r = poll();
        if (r == 1) os_sleep_us(10000);
    }
    return r;
}

TEST(OsDialog, BlockingPickReturnsThePathAndPassesTitleFolderAndFilter) {
    FakeDialog fake;
    // The backslash has to come back as a slash, and the final line end must not become part of
    // the path.
    fake.answer("/data\\levels/one.qvl\n", 0);
    char out[256];
    ASSERT_TRUE(pick_file("Open \"level\"", "/data/levels", "Levels", "*.qvl;*.qvx", out, sizeof out));
    EXPECT_STREQ(out, "/data/levels/one.qvl");
    // The folder gains a closing slash, and the semicolons between patterns become spaces. Quotes
    // in the title arrive unescaped, since the arguments pass through no shell parsing.
    EXPECT_EQ(fake.args(),
              "--file-selection\n--title=Open \"level\"\n--filename=/data/levels/\n"
              "--file-filter=Levels | *.qvl *.qvx\n");

    fake.answer("/data/levels\n", 0);
    ASSERT_TRUE(pick_folder(nullptr, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "/data/levels");
    EXPECT_EQ(fake.args(), "--file-selection\n--directory\n");

    // A title that does not fit 256 UTF-16 units is left out; out null or capacity 0 give 0 at once.
    fake.answer("/x\n", 0);
    ASSERT_TRUE(pick_file(std::string(300, 't').c_str(), nullptr, nullptr, nullptr, out, sizeof out));
    EXPECT_EQ(fake.args(), "--file-selection\n");
    EXPECT_FALSE(pick_file(nullptr, nullptr, nullptr, nullptr, nullptr, 10));
    EXPECT_FALSE(pick_file(nullptr, nullptr, nullptr, nullptr, out, 0));
}

TEST(OsDialog, CancelAndMissingProgramLogNothingButFailuresAreLogged) {
    FakeDialog fake;
    OsLogCapture log;
    // Starts with old text so that the check after the cancel proves the buffer was emptied.
    char out[64] = "stale";
    fake.answer("", 1);
    EXPECT_FALSE(pick_file(nullptr, nullptr, nullptr, nullptr, out, sizeof out));
    EXPECT_STREQ(out, "");

    // With this single directory on PATH no dialog program can be found. The blocking pick gives
    // 0, the polled one still begins and then ends with 3, the same result as any other pick
    // without a path.
    setenv("PATH", (fake.dir + "/nowhere").c_str(), 1);
    EXPECT_FALSE(pick_folder(nullptr, nullptr, out, sizeof out));
    ASSERT_TRUE(pick_folder_begin(nullptr, nullptr));
    EXPECT_EQ(poll_until_done([&] { return os_pick_poll(out, sizeof out); }), 3u);
    EXPECT_EQ(log.count(), 0u);
    setenv("PATH", (fake.dir + ":" + fake.saved_path).c_str(), 1);

    fake.answer("", 5);
    EXPECT_FALSE(pick_folder(nullptr, nullptr, out, sizeof out));
    // Exit code 1 counted as a cancel above, while 5 is a failure and its number goes into the
    // message.
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_DIALOG_MSG_FAILED_HR, "pick_folder", "Show", "5")));

    // The answer does not fit the caller's buffer.
    fake.answer(std::string(100, 'p') + "\n", 0);
    EXPECT_FALSE(pick_file(nullptr, nullptr, nullptr, nullptr, out, sizeof out));
    EXPECT_TRUE(log.has(LOG_ERROR, "os",
        qv_test_msg(OS_DIALOG_MSG_FAILED_HR, "pick_file", "WideCharToMultiByte (path too long?)", "22")));
}

TEST(OsDialog, AsyncPickChecksTheCallersCapacityAndRunsOneAtATime) {
    FakeDialog fake;
    OsLogCapture log;
    char out[16];
    EXPECT_EQ(os_pick_poll(out, sizeof out), 0u);

    // Has to exist before the pick begins. It keeps the first dialog open, so the refused second
    // pick and the poll result 1 do not depend on timing.
    test_write_file(fake.dir + "/hold", "");
    fake.answer("/a/bcdef\n", 0);  // 8 bytes
    ASSERT_TRUE(pick_file_begin("T", nullptr, "", "*.x"));
    EXPECT_FALSE(pick_begin(nullptr, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(os_pick_poll(out, sizeof out), 1u);
    unlink((fake.dir + "/hold").c_str());
    // The path needs 8 bytes and its NUL. A capacity of 8 therefore fails and also ends the pick,
    // which lets the next one begin; a capacity of 9 succeeds further down.
    EXPECT_EQ(poll_until_done([&] { return os_pick_poll(out, 8); }), 3u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_DIALOG_MSG_PICK_POLL_PATH_TOO, "8")));
    // The strict filter rule: an empty name gives no filter.
    EXPECT_EQ(fake.args(), "--file-selection\n--title=T\n");

    ASSERT_TRUE(pick_file_begin(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(poll_until_done([&] { return os_pick_poll(out, 9); }), 2u);
    EXPECT_STREQ(out, "/a/bcdef");
    // A result is handed out once, after which polling reports 0 as if nothing had been started.
    EXPECT_EQ(os_pick_poll(out, sizeof out), 0u);
}

TEST(OsDialog, MultiPickQueuesTheChosenFilesAsOneDialogBatch) {
    FakeDialog fake;
    // The queue must be ready first, because a finished multi-pick delivers its files there and
    // returns just the batch id.
    os_user_files_init();
    std::string one = fake.dir + "/one.glb";
    std::string two = fake.dir + "/two.glb";
    test_write_file(one, "1");
    test_write_file(two, "22");
    fake.answer(one + "\n" + two + "\n", 0);
    OsPickFilesRequest request = {"Import", "Models", "*.glb", 1};
    ASSERT_TRUE(pick_files_begin(&request));
    u32 id = 77;
    EXPECT_EQ(poll_until_done([&] { return pick_files(&id); }), 2u);
    // The separator argument is itself a line end, which is why the record shows an empty line
    // after it.
    EXPECT_EQ(fake.args(), "--file-selection\n--multiple\n--separator=\n\n--title=Import\n--file-filter=Models | *.glb\n");

    OsUserFilesBatch batch;
    ASSERT_TRUE(os_user_files_poll(&batch));
    EXPECT_EQ(batch.id, id);
    EXPECT_EQ(batch.source, OS_USER_FILES_SOURCE_DIALOG);
    ASSERT_EQ(batch.count, 2u);
    EXPECT_EQ(std::string(batch.files[0].path), one);
    EXPECT_EQ(batch.files[1].size, 2u);
    os_user_files_release(batch.id);

    fake.answer("", 1);
    ASSERT_TRUE(pick_files_begin(nullptr));
    // A cancelled pick sets the id to 0, replacing the one left from the batch above.
    EXPECT_EQ(poll_until_done([&] { return pick_files(&id); }), 3u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(pick_files(&id), 0u);
}

}  // namespace

TEST(OsDialog, TheProgramsAnswerIsReadAsPathsOrRefused) {
    // As the single pick's sink holds it: at most capacity bytes, overflow when more came.
    const struct {
        const char* what;
        std::string output;
        u32 capacity;
        const char* path;  // null: refused
    } singles[] = {
        {"a path and its line end", "C:\\levels\\one.qvl\n", 64, "C:/levels/one.qvl"},
        {"no line end", "/a/b", 64, "/a/b"},
        {"only a line end", "\n", 64, nullptr},
        {"exactly the buffer with its NUL", "/abc\n", 5, "/abc"},
        {"one byte over", "/abcd\n", 5, nullptr},
        // Cut off where a line end falls: too long, not an empty answer.
        {"cut off at a line end", "/a\n/bbbbbbbbbbbbbbbb\n", 3, nullptr},
    };
    for (const auto& c : singles) {
        SCOPED_TRACE(c.what);
        // The filler makes a missing NUL visible, as the comparison would run on into the marks.
        std::string out(c.capacity, '#');
        // For "/abcd\n" and capacity 5, five bytes are copied and the overflow flag is set.
        // "/abc\n" also fills five bytes, but without the flag, and its line end makes room for
        // the NUL.
        const u64 length = c.output.size() < c.capacity ? c.output.size() : c.capacity;
        memcpy(out.data(), c.output.data(), length);
        const char* failed = os_dialog_read_path(out.data(), c.capacity, length, c.output.size() > c.capacity);
        if (c.path) {
            EXPECT_EQ(failed, nullptr);
            EXPECT_STREQ(out.c_str(), c.path);
        } else {
            EXPECT_NE(failed, nullptr);
            if (c.output.size() > 1) {
                EXPECT_EQ(out[0], 0) << "a refused path leaves the buffer empty";
            }
        }
    }

    Arena* arena = arena_create_raw(QV_MB(1), 0);
    // The blank line yields no entry, and the space inside the second name does not split it.
    std::string text = "/m/a.glb\n\nC:\\m\\b c.gltf\n";
    char** paths = nullptr;
    ASSERT_EQ(os_dialog_read_paths(text.data(), text.size(), arena, &paths), 2u);
    EXPECT_STREQ(paths[0], "/m/a.glb");
    EXPECT_STREQ(paths[1], "C:/m/b c.gltf");
    std::string empty = "\n";
    EXPECT_EQ(os_dialog_read_paths(empty.data(), empty.size(), arena, &paths), 0u);
    // The earlier call left paths set, so null here shows that an empty answer resets it.
    EXPECT_EQ(paths, nullptr);
    arena_destroy(arena);
}
