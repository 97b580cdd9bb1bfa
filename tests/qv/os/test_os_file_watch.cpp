/*
 * Changes files in a real folder and compares the events of the next wait with expected text.
 * WatchTest makes sub/a.txt before a watcher exists, so that file's creation is not reported. A
 * test stores its watcher in the fixture, where wait() and TearDown find it. A wait or a drain
 * between two steps keeps the events of one out of the next.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_file_watch.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

struct WatchTest : ::testing::Test {
    void SetUp() override {
        arena = arena_create_raw(QV_MB(16), 0);
        arena_allocator(&alloc, arena);
        root = qv_test_make_temp_dir("watch");
        mkdir((root + "/sub").c_str(), 0755);
        test_write_file(root + "/sub/a.txt", "1");
    }
    void TearDown() override {
        // The watcher was created with the arena's allocator, so it goes before the arena. It is
        // still null in the test that expects creation to fail.
        os_file_watcher_destroy(watcher);
        arena_destroy(arena);
    }
    // Every event of the next wait as "kind path".
    std::vector<std::string> wait(i32 capacity = 16) {
        std::vector<OsFileWatchEvent> events(capacity);
        i32 n = -1;
        std::vector<std::string> out;
        if (os_file_watcher_wait(watcher, events.data(), capacity, &n)) {
            // In the expectations below, 1 is changed content, 2 a new file, 3 a removal and 4
            // either side of a rename.
            for (i32 i = 0; i < n; i++) out.push_back(std::to_string(events[i].kind) + " " + events[i].path);
        }
        return out;
    }
    Arena* arena;
    Allocator alloc;
    std::string root;
    OsFileWatcher* watcher = nullptr;
};

TEST_F(WatchTest, CreationRefusesBadCountsAndCleansUpAfterAMissingDirectory) {
    OsLogCapture log;
    const char* five[] = {root.c_str(), root.c_str(), root.c_str(), root.c_str(), root.c_str()};
    EXPECT_EQ(os_file_watcher_create(five, 5, &alloc), nullptr);
    EXPECT_EQ(os_file_watcher_create(five, 0, &alloc), nullptr);
    EXPECT_EQ(log.count(), 0u);

    std::string missing = root + "/missing";
    // The good folder comes first, so the failure strikes after one folder was already accepted.
    const char* two[] = {root.c_str(), missing.c_str()};
    EXPECT_EQ(os_file_watcher_create(two, 2, &alloc), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_WATCH_MSG_WATCHER_FAILED_OPEN_DIRECTORY, missing)));

    std::string long_path(300, 'x');
    const char* too_long[] = {long_path.c_str()};
    EXPECT_EQ(os_file_watcher_create(too_long, 1, &alloc), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_WATCH_MSG_WATCHER_PATH_TOO_LONG, long_path)));
}

TEST_F(WatchTest, ReportsChangesBelowTheRootWithRelativePaths) {
    const char* paths[] = {root.c_str()};
    watcher = os_file_watcher_create(paths, 1, &alloc);
    ASSERT_NE(watcher, nullptr);

    test_write_file(root + "/sub/a.txt", "22");
    std::vector<std::string> ev = wait();
    ASSERT_FALSE(ev.empty());
    // One rewrite may arrive as several events, so only the first is compared.
    EXPECT_EQ(ev[0], "1 " + root + "/sub/a.txt");

    ASSERT_EQ(rename((root + "/sub/a.txt").c_str(), (root + "/sub/b.txt").c_str()), 0);
    ev = wait();
    // A rename gives two events, the old name before the new one.
    EXPECT_EQ(ev, (std::vector<std::string>{"4 " + root + "/sub/a.txt", "4 " + root + "/sub/b.txt"}));

    ASSERT_EQ(remove((root + "/sub/b.txt").c_str()), 0);
    EXPECT_EQ(wait(), std::vector<std::string>{"3 " + root + "/sub/b.txt"});

    // A directory made after creation is watched, and what was put in it before that counts as added.
    mkdir((root + "/new").c_str(), 0755);
    test_write_file(root + "/new/c.txt", "");
    std::set<std::string> seen;
    // The new folder and its file may be reported by separate waits. The loop stops once the file
    // is seen.
    for (int i = 0; i < 4 && !seen.count("2 " + root + "/new/c.txt"); i++) {
        for (const std::string& e : wait()) seen.insert(e);
    }
    EXPECT_TRUE(seen.count("2 " + root + "/new/c.txt"));
    // Drops what is left from c.txt, so that d.txt comes first below.
    os_file_watcher_drain(watcher);
    test_write_file(root + "/new/d.txt", "");
    ev = wait();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev[0], "2 " + root + "/new/d.txt");
}

TEST_F(WatchTest, EventsBeyondCapacityAreLostAndDrainDiscards) {
    const char* paths[] = {root.c_str()};
    watcher = os_file_watcher_create(paths, 1, &alloc);
    ASSERT_NE(watcher, nullptr);
    test_write_file(root + "/x1", "");
    test_write_file(root + "/x2", "");
    test_write_file(root + "/x3", "");
    EXPECT_EQ(wait(1), std::vector<std::string>{"2 " + root + "/x1"});

    test_write_file(root + "/y", "");
    // Without this, y would fill the single place of the next wait instead of z.
    os_file_watcher_drain(watcher);
    test_write_file(root + "/z", "");
    EXPECT_EQ(wait(1), std::vector<std::string>{"2 " + root + "/z"});
    os_file_watcher_drain(nullptr);
    i32 n = 5;
    EXPECT_FALSE(os_file_watcher_wait(nullptr, nullptr, 1, &n));
    // A null watcher leaves the count untouched.
    EXPECT_EQ(n, 5);
}

}  // namespace
