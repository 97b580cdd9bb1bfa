/*
 * Tests the queue that hands user-supplied files to the program in batches, plus ranged reads from
 * those files and the hover state. A batch is pushed, polled once in order of arrival, and keeps
 * its slot until it is released by id. The queue and the hover records outlive a single test, so
 * tests release what they polled, TearDown drains what is still queued, and the hover test
 * switches its records off at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_user_files.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Leaves no batch behind for the next test in the same process.
void release_all() {
    // Finds only batches that have not been polled yet. One that a test has already polled is not
    // returned again and has to be released by that test.
    OsUserFilesBatch b;
    while (os_user_files_poll(&b)) {
        os_user_files_release(b.id);
    }
}

struct UserFilesTest : ::testing::Test {
    void SetUp() override {
        os_user_files_init();
        dir = qv_test_make_temp_dir("user_files");
        a = dir + "/a.txt";
        b = dir + "/b.bin";
        // The sizes of 5 and 300 bytes are what the batch must report when the caller passes none.
        test_write_file(a, "hello");
        test_write_file(b, std::string(300, 'x'));
    }
    void TearDown() override { release_all(); }
    std::string dir, a, b;
};

TEST_F(UserFilesTest, QueuesSkipsVanishedPathsAndHandsOutOldestFirst) {
    OsLogCapture log;
    std::string gone = dir + "/gone.txt";
    std::string a_back = a;
    // The path goes in with backslashes and must come out in the batch with forward slashes, equal
    // to a.
    for (char& c : a_back) {
        if (c == '/') c = '\\';
    }
    const char* first[] = {a_back.c_str(), gone.c_str(), b.c_str()};
    // With no flags and sizes passed, the layer looks each path up on disk. The missing one is
    // dropped with a warning and the other two keep their order, so the batch has 2 files.
    u32 id1 = os_user_files_push(OS_USER_FILES_SOURCE_COMMAND, 3.0f, 4.0f, first, nullptr, nullptr, 3);
    ASSERT_NE(id1, 0u);
    EXPECT_TRUE(log.has(LOG_WARN, "os", "user files: " + gone + " does not exist, skipped"));

    const char* all_gone[] = {gone.c_str()};
    // A batch with no file left, or none to begin with, is refused with id 0.
    EXPECT_EQ(os_user_files_push(0, 0, 0, all_gone, nullptr, nullptr, 1), 0u);
    EXPECT_EQ(os_user_files_push(0, 0, 0, first, nullptr, nullptr, 0), 0u);

    const char* second[] = {"/no/check/made.dat"};
    i32 dir_flag[] = {1};
    u64 sizes[] = {77};
    // Given flags and sizes are taken as they are: this path does not exist, yet it is queued as a
    // directory of size 77.
    u32 id2 = os_user_files_push(OS_USER_FILES_SOURCE_DROP, 0, 0, second, dir_flag, sizes, 1);
    // The two refused pushes in between have used up no id.
    EXPECT_EQ(id2, id1 + 1);

    OsUserFilesBatch batch;
    ASSERT_TRUE(os_user_files_poll(&batch));
    EXPECT_EQ(batch.id, id1);
    EXPECT_EQ(batch.source, OS_USER_FILES_SOURCE_COMMAND);
    EXPECT_EQ(batch.x, 3.0f);
    ASSERT_EQ(batch.count, 2u);
    EXPECT_EQ(std::string(batch.files[0].path), a);
    EXPECT_STREQ(batch.files[0].name, "a.txt");
    EXPECT_EQ(batch.files[0].size, 5u);
    EXPECT_EQ(batch.files[0].is_directory, 0);
    EXPECT_STREQ(batch.files[1].name, "b.bin");
    EXPECT_EQ(batch.files[1].size, 300u);

    ASSERT_TRUE(os_user_files_poll(&batch));
    EXPECT_EQ(batch.id, id2);
    EXPECT_EQ(batch.files[0].size, 77u);
    EXPECT_EQ(batch.files[0].is_directory, 1);
    EXPECT_STREQ(batch.files[0].name, "made.dat");
    // Both batches are delivered but not released, and poll still returns false: each is handed
    // out once.
    EXPECT_FALSE(os_user_files_poll(&batch));

    // Unknown ids and 0 change nothing; the delivered ones free their slots.
    os_user_files_release(0);
    os_user_files_release(id2 + 100);
    os_user_files_release(id1);
    os_user_files_release(id2);
}

TEST_F(UserFilesTest, SeventeenthUnreadBatchIsRefusedWhole) {
    OsLogCapture log;
    const char* paths[] = {a.c_str(), b.c_str()};
    std::vector<u32> ids;
    for (int i = 0; i < OS_USER_FILES_SLOT_COUNT; i++) {
        u32 id = os_user_files_push(0, 0, 0, paths, nullptr, nullptr, 1);
        ASSERT_NE(id, 0u);
        ids.push_back(id);
    }
    // Pushes two files so that the warning can be told apart by its numbers: 16 unread batches and
    // 2 refused files.
    EXPECT_EQ(os_user_files_push(0, 0, 0, paths, nullptr, nullptr, 2), 0u);
    EXPECT_TRUE(log.has(LOG_WARN, "os", qv_test_msg(OS_USER_FILES_MSG_BATCHES_UNREAD_DROP_FILE, "16", "2")));
    EXPECT_FALSE(os_user_files_drop(0, 0, 0, paths, 1));

    // A queued batch released without being polled frees its slot for the next drop.
    os_user_files_release(ids[5]);
    EXPECT_TRUE(os_user_files_drop(0, 0, 0, paths, 1));
    // One id in this list was already released, which has no further effect. The batch queued by
    // the last drop has no id here, so TearDown clears it.
    for (u32 id : ids) {
        os_user_files_release(id);
    }
}

TEST_F(UserFilesTest, ReadsFileRangesAndRefusesDirectories) {
    const char* paths[] = {a.c_str(), dir.c_str()};
    i32 flags[] = {0, 1};
    u64 sizes[] = {5, 0};
    ASSERT_NE(os_user_files_push(0, 0, 0, paths, flags, sizes, 2), 0u);
    OsUserFilesBatch batch;
    ASSERT_TRUE(os_user_files_poll(&batch));
    char buffer[8] = {};
    // The four refused reads, for a directory, a null file, a length of 0 and a null buffer,
    // return null even though this test has not yet started the read queue.
    EXPECT_EQ(os_user_file_start_read(&batch.files[1], 0, 4, buffer), nullptr);
    EXPECT_EQ(os_user_file_start_read(nullptr, 0, 4, buffer), nullptr);
    EXPECT_EQ(os_user_file_start_read(&batch.files[0], 0, 0, buffer), nullptr);
    EXPECT_EQ(os_user_file_start_read(&batch.files[0], 0, 4, nullptr), nullptr);

    os_read_queue_init();
    // Offset 1 and length 4 of "hello" give "ello".
    OsHandle* r = os_user_file_start_read(&batch.files[0], 1, 4, buffer);
    ASSERT_NE(r, nullptr);
    u32 state = 1;
    // State 1 means still running and 2 means done. The loop gives up after 500 waits, so a stuck
    // read fails the test instead of hanging it.
    for (int i = 0; i < 500 && state == 1; i++) {
        state = os_read_file_wait(r, 10000);
    }
    ASSERT_EQ(state, 2u);
    EXPECT_EQ(os_read_file_transferred(r), 4u);
    EXPECT_EQ(std::string(buffer, 4), "ello");
    os_read_file_release(r);
    os_user_files_release(batch.id);
}

TEST_F(UserFilesTest, SimulatedHoverWinsOverTheLiveRecordWhileActive) {
    os_user_files_set_hover(1, 10.0f, 20.0f, 2);
    OsUserFilesHover h;
    os_user_files_hover(&h);
    EXPECT_EQ(h.active, 1);
    EXPECT_EQ(h.count, 2);

    // The sevens are markers: with no simulation active the call returns false and must leave the
    // output as it was.
    OsUserFilesHover untouched = {7, 7, 7, 7};
    EXPECT_FALSE(os_user_files_simulated_hover(&untouched));
    EXPECT_EQ(untouched.active, 7);

    os_user_files_simulate_hover(1, 1.0f, 2.0f, 5);
    // The live record is updated while the simulation hides it. Once the simulation ends, the
    // hover must show 30 and 3 from this call, not the 10 and 2 set at the start.
    os_user_files_set_hover(1, 30.0f, 40.0f, 3);
    os_user_files_hover(&h);
    EXPECT_EQ(h.x, 1.0f);
    EXPECT_EQ(h.count, 5);
    EXPECT_TRUE(os_user_files_simulated_hover(&untouched));
    EXPECT_EQ(untouched.count, 5);

    os_user_files_simulate_hover(0, 0, 0, 0);
    os_user_files_hover(&h);
    EXPECT_EQ(h.x, 30.0f);
    EXPECT_EQ(h.count, 3);
    os_user_files_set_hover(0, 0, 0, 0);
}

}  // namespace
