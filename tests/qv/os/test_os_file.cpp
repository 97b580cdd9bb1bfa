/*
 * Runs the os file functions on real files in a temporary folder and checks the outcome through
 * POSIX calls or the test file helpers, so that a function is rarely its own witness. OsFileTest
 * supplies the folder, an arena with its allocator and at() for building paths, while names_in()
 * lists the folder to show that no temporary stayed behind. Expected failures are matched as log
 * text by an OsLogCapture, which must exist before the call that logs. The tests of the standard
 * streams swap descriptor 0 or 1 for the whole process, so they have to put it back before they
 * end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Lists bare file names in the order os_list_files gives them. A caller that expects more than one
// name sorts the result first.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    OsPathList list;
    Arena* a = arena_create_raw(QV_MB(1), 0);
    Allocator al;
    arena_allocator(&al, a);
    os_list_files(&list, dir.c_str(), nullptr, &al);
    for (u32 i = 0; i < list.count; ++i) {
        // Listed paths start with the folder as it was passed. For "/t/file" that is 7 characters
        // plus the separator, so skipping 8 turns "/t/file/data.bin" into "data.bin".
        out.push_back(list.paths[i] + dir.size() + 1);
    }
    // The names were copied into strings above, so the listed paths may go with the arena.
    arena_destroy(a);
    return out;
}

struct OsFileTest : testing::Test {
    void SetUp() override {
        dir = qv_test_make_temp_dir("file");
        arena = arena_create_raw(QV_MB(16), 0);
        arena_allocator(&alloc, arena);
    }
    // File contents read through alloc live in this arena, so an OsFileData must not be used after
    // the test body.
    void TearDown() override { arena_destroy(arena); }
    std::string at(const char* name) const { return dir + "/" + name; }

    // Gives the test's thread a lane context for as long as the fixture lives. os_file_hash
    // depends on it for scratch memory, as HashWithoutScratchRoomFails shows.
    OsLaneContext lane;
    std::string dir;
    Arena* arena = nullptr;
    Allocator alloc;
};

}  // namespace

TEST_F(OsFileTest, WriteThenReadRoundTrips) {
    const std::string p = at("data.bin");
    // The NUL in the middle catches code that treats the data as a C string: that would stop after
    // 17 bytes, while sizeof counts 25, the closing NUL included.
    const char payload[] = "line one\nline two\0binary";
    ASSERT_EQ(os_write_file(p.c_str(), payload, sizeof payload), 1u);
    OsFileData f;
    os_read_file(&f, p.c_str(), &alloc);
    ASSERT_EQ(f.ok, 1u);
    ASSERT_EQ(f.size, sizeof payload);
    EXPECT_EQ(memcmp(f.data, payload, sizeof payload), 0);

    // Overwrite with a shorter text; nothing of the old content remains, and no temporary file is left.
    ASSERT_EQ(os_write_file(p.c_str(), "xy", 2), 1u);
    EXPECT_EQ(test_read_file(p), "xy");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"data.bin"});

    // Zero bytes make an empty file; a backslash works as a separator.
    const std::string with_backslash = dir + "\\empty.bin";
    // A null data pointer is accepted here because the size is 0.
    ASSERT_EQ(os_write_file(with_backslash.c_str(), nullptr, 0), 1u);
    os_read_file(&f, at("empty.bin").c_str(), &alloc);
    EXPECT_EQ(f.ok, 1u);
    EXPECT_EQ(f.size, 0u);
}

TEST_F(OsFileTest, ReadFailuresLogTheirOwnMessage) {
    OsLogCapture log;
    OsFileData f;
    os_read_file(&f, at("missing").c_str(), &alloc);
    EXPECT_EQ(f.ok, 0u);
    os_read_file(&f, dir.c_str(), &alloc);  // a directory reads as missing
    EXPECT_EQ(f.ok, 0u);
    // A missing file is an ordinary answer and logs nothing. The check also proves that the
    // messages looked for below come from the later reads.
    EXPECT_EQ(log.count(), 0u);

    // An allocator that gives nothing for 0 bytes.
    test_write_file(at("empty"), "");
    Allocator none = alloc;
    // Even an empty file makes the reader ask for memory, so a null answer counts as a failed
    // allocation and not as an empty result. Only the copy is changed; the read of the big file
    // still uses the fixture's allocator.
    none.alloc = [](void*, u64, u64, b32) -> void* { return nullptr; };
    os_read_file(&f, at("empty").c_str(), &none);
    EXPECT_EQ(f.ok, 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_FAILED_TO_ALLOCATE_MEMORY, at("empty"))));

    // 5 GiB (sparse) does not fit a u32 size.
    const std::string big = at("big");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The ll suffix matters, since 5 << 30 overflows an int. The result is 5368709120, above the
    // u32 maximum of 4294967295; cut to 32 bits it would pass for 1 GiB.
    ASSERT_EQ(ftruncate(fd, 5ll << 30), 0);
    close(fd);
    os_read_file(&f, big.c_str(), &alloc);
    EXPECT_EQ(f.ok, 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_READ_FILE_EXCEEDS_U32, "5368709120", big)));
}

TEST_F(OsFileTest, FailedWritesLeaveTheOldFileAsItWas) {
    OsLogCapture log;
    const std::string missing_dir = at("no/such/dir/f.txt");
    EXPECT_EQ(os_write_file(missing_dir.c_str(), "x", 1), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_ERROR_OPENING_FOR_WRITING, missing_dir)));
    EXPECT_EQ(access(at("no").c_str(), F_OK), -1) << "parents were created";

    const std::string p = at("profile.qvt");
    test_write_file(p, "old profile");
    // The buffer holds two bytes while the size claims 4294967296, so the refusal has to come
    // before the data is read.
    EXPECT_EQ(os_write_file(p.c_str(), "x", 1ull << 32), 0u);  // past the size limit: nothing is written
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_ERROR_WRITING_TO, p)));
    EXPECT_EQ(test_read_file(p), "old profile");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"profile.qvt"});

    EXPECT_EQ(os_write_file(dir.c_str(), "x", 1), 0u);  // a directory in the way
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_ERROR_OPENING_FOR_WRITING, dir)));
}

// Names up to the longest a file may have are written: the temporary beside them stays short.
TEST_F(OsFileTest, LongestFileNamesAreWritten) {
    // A file name may have 255 bytes. A temporary named by adding ".tmp" to the longest one would
    // need 259 and could not be created.
    for (const size_t length : {244u, 250u, 255u}) {
        const std::string p = at(std::string(length, 'n').c_str());
        ASSERT_EQ(os_write_file(p.c_str(), "first", 5), 1u) << length;
        // The first write creates the file and this one replaces it, so both ways are tried at
        // each length.
        ASSERT_EQ(os_write_file(p.c_str(), "second", 6), 1u) << length;
        EXPECT_EQ(test_read_file(p), "second");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{std::string(length, 'n')});
        // Clears the folder for the next length, because names_in() must find exactly one name.
        ASSERT_EQ(unlink(p.c_str()), 0);
    }
    char temp[64];
    ASSERT_TRUE(os_short_name_beside(temp, sizeof temp, "a/b/name", ".tmp"));
    // The folder "a/b/" gives 4 characters, the leading dot 1, the part that stands in for the
    // name 16 and ".tmp" 4, so 25 in all.
    EXPECT_EQ(std::string(temp).size(), 4u + 1 + 16 + 4);
    EXPECT_EQ(std::string(temp).rfind("a/b/.", 0), 0u);
    char other[64];
    ASSERT_TRUE(os_short_name_beside(other, sizeof other, "a/b/name2", ".tmp"));
    // Targets in one folder need different temporaries, or their writers would get in each other's
    // way.
    EXPECT_STRNE(temp, other);
    // The 25 characters and the NUL need 26 bytes, so a buffer of 8 is refused.
    EXPECT_FALSE(os_short_name_beside(temp, 8, "a/b/name", ".tmp"));
}

// A temporary left by a writer that was killed goes when the next write of its target starts; one
// that a live writer holds is left alone, and the write still succeeds.
TEST_F(OsFileTest, StaleTemporariesAreRemovedLiveOnesKept) {
    const std::string p = at("save.dat");
    char temp[PATH_MAX];
    // The same target and suffix give the same name again, which lets the test plant a file
    // exactly where the writer of save.dat looks for leftovers.
    ASSERT_TRUE(os_short_name_beside(temp, sizeof temp, p.c_str(), ".tmp"));
    test_write_file(temp, "half a save from a killed writer");
    ASSERT_EQ(os_write_file(p.c_str(), "whole", 5), 1u);
    EXPECT_EQ(test_read_file(p), "whole");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"save.dat"});

    // A stale temporary that another target's write finds is not touched.
    test_write_file(temp, "stale");
    ASSERT_EQ(os_write_file(at("other.dat").c_str(), "o", 1), 1u);
    EXPECT_EQ(test_read_file(temp), "stale");

    test_write_file(temp, "being written");
    const int held = open(temp, O_WRONLY);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, not to the process. This descriptor therefore
    // counts as another live writer although the write below runs in the same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(os_write_file(p.c_str(), "again", 5), 1u);
    EXPECT_EQ(test_read_file(p), "again");
    EXPECT_EQ(test_read_file(temp), "being written");
    // Closing the descriptor drops the lock, which turns the file into a leftover that the next
    // write of save.dat removes.
    close(held);
    ASSERT_EQ(os_write_file(p.c_str(), "last", 4), 1u);
    std::vector<std::string> names = names_in(dir);
    // Two names are expected and the listing promises no order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.dat", "save.dat"}));
}

// Writers of one target at the same time each replace it whole and leave no temporary behind.
TEST_F(OsFileTest, OverlappingWritersOfOneTarget) {
    const std::string p = at("shared.dat");
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; t++) {
        // t is copied because the loop goes on counting while the thread runs. p and failures are
        // shared by reference and outlive the threads, which are joined below.
        writers.emplace_back([&, t] {
            const std::string text(1000, (char)('a' + t));
            for (int i = 0; i < 50; i++) {
                if (!os_write_file(p.c_str(), text.data(), text.size())) failures++;
            }
        });
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string got = test_read_file(p);
    ASSERT_EQ(got.size(), 1000u);
    // Which of the 200 writes comes last is open, so the first byte decides the letter to expect.
    // A single byte from another writer would show that two texts were mixed.
    EXPECT_EQ(got, std::string(1000, got[0]));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"shared.dat"});
}

TEST_F(OsFileTest, ReplacingKeepsPermissionsAndWritesThroughLinks) {
    const std::string key = at("identity.key");
    test_write_file(key, "secret-1");
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    ASSERT_EQ(os_write_file(key.c_str(), "secret-2", 8), 1u);
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    // A replacement made as a new file starts with a mode of its own, so 0600 has to be carried
    // over from the old one; otherwise a private key could become readable to others. The mask
    // drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string link = at("current.key");
    ASSERT_EQ(symlink(key.c_str(), link.c_str()), 0);
    ASSERT_EQ(os_write_file(link.c_str(), "secret-3", 8), 1u);
    // lstat describes the link itself, whereas stat would follow it and report a regular file
    // either way.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(test_read_file(key), "secret-3");
}

TEST_F(OsFileTest, RangeReadsStopAtTheEnd) {
    const std::string p = at("range.bin");
    test_write_file(p, "0123456789");
    struct Case {
        u64 offset;
        u32 size;
        u32 want;
        const char* bytes;
    };
    // The file has 10 bytes. Asking for 5 at offset 8 gives 10 - 8 = 2, and an offset of 10 or
    // more gives 0.
    const Case cases[] = {{2, 3, 3, "234"}, {8, 5, 2, "89"}, {10, 4, 0, ""}, {100, 4, 0, ""}};
    for (const Case& c : cases) {
        char buf[16] = {};
        EXPECT_EQ(os_read_file_range(p.c_str(), c.offset, c.size, buf), c.want) << c.offset;
        EXPECT_EQ(std::string(buf, c.want), c.bytes);
    }
    char buf[4];
    // A zero size, a null buffer and a missing file give 0 as well, so the count alone does not
    // tell a failure from the end of the file.
    EXPECT_EQ(os_read_file_range(p.c_str(), 0, 0, buf), 0u);
    EXPECT_EQ(os_read_file_range(p.c_str(), 0, 4, nullptr), 0u);
    EXPECT_EQ(os_read_file_range(at("missing").c_str(), 0, 4, buf), 0u);
}

TEST_F(OsFileTest, RangeWritesPatchInPlaceAndExtendAtTheEnd) {
    const std::string p = at("patch.bin");
    test_write_file(p, "0123456789");
    EXPECT_TRUE(os_write_file_range(p.c_str(), 2, "ab", 2));
    EXPECT_EQ(test_read_file(p), "01ab456789");  // nothing after the patch is cut
    // Offset 10 is the current size, so nothing is overwritten and the file grows to 13 bytes.
    EXPECT_TRUE(os_write_file_range(p.c_str(), 10, "XYZ", 3));
    EXPECT_EQ(test_read_file(p), "01ab456789XYZ");
    // A zero size succeeds and changes nothing, unlike the null data with size 2 below.
    EXPECT_TRUE(os_write_file_range(p.c_str(), 0, "", 0));
    EXPECT_EQ(test_read_file(p), "01ab456789XYZ");
    EXPECT_FALSE(os_write_file_range(at("missing").c_str(), 0, "ab", 2));  // never creates a file
    EXPECT_FALSE(os_file_exists(at("missing").c_str()));
    EXPECT_FALSE(os_write_file_range(p.c_str(), 0, nullptr, 2));
    EXPECT_FALSE(os_write_file_range(nullptr, 0, "ab", 2));
    EXPECT_FALSE(os_write_file_range(dir.c_str(), 0, "ab", 2));  // a directory is not a file
}

TEST_F(OsFileTest, AppendWritersShareFourSlots) {
    OsLogCapture log;
    OsAppendFile* slots[4];
    for (int i = 0; i < 4; ++i) {
        std::string p = at(("rec" + std::to_string(i)).c_str());
        test_write_file(p, "stale");
        // Opening empties the file, so "stale" must be gone before the first write.
        slots[i] = os_append_open(p.c_str());
        ASSERT_NE(slots[i], nullptr) << i;
        EXPECT_EQ(test_read_file(p), "") << "a recording starts empty";
    }
    // A fifth new file is created and stays empty; a fifth existing one keeps its content.
    EXPECT_EQ(os_append_open(at("rec-new").c_str()), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_APPEND_OPEN_ALL_SLOTS, "4")));
    EXPECT_EQ(access(at("rec-new").c_str(), F_OK), 0);
    EXPECT_EQ(test_read_file(at("rec-new")), "");
    test_write_file(at("rec-kept"), "an earlier recording");
    // The file is emptied only once a slot has been found, so a refused open cannot destroy an
    // earlier recording. Creation comes sooner, which is why rec-new exists although its open
    // failed.
    EXPECT_EQ(os_append_open(at("rec-kept").c_str()), nullptr);
    EXPECT_EQ(test_read_file(at("rec-kept")), "an earlier recording");

    EXPECT_EQ(os_append_write(slots[0], "ab", 2), 1u);
    EXPECT_EQ(os_append_write(slots[0], "cd", 2), 1u);
    for (OsAppendFile* s : slots) {
        os_append_close(s);
    }
    EXPECT_EQ(test_read_file(at("rec0")), "abcd");
    os_append_close(slots[0]);  // second close: nothing
    // A closed handle may still be passed: the write reports 0 and a second close does nothing.
    // Both are tried before a slot is opened again.
    EXPECT_EQ(os_append_write(slots[0], "x", 1), 0u);
    EXPECT_EQ(os_append_write(nullptr, "x", 1), 0u);
    os_append_close(nullptr);

    OsAppendFile* again = os_append_open(at("rec-kept").c_str());
    ASSERT_NE(again, nullptr) << "a closed slot is free again";
    EXPECT_EQ(test_read_file(at("rec-kept")), "");
    os_append_close(again);

    EXPECT_EQ(os_append_open(at("no/dir/rec").c_str()), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_FILE_MSG_FAILED_OPEN_APPENDING, at("no/dir/rec"))));
}

TEST_F(OsFileTest, RenameReplacesAndDeleteTakesFilesOnly) {
    test_write_file(at("a"), "A");
    test_write_file(at("b"), "B");
    EXPECT_EQ(os_rename_file(at("a").c_str(), at("b").c_str()), 1u);
    EXPECT_EQ(test_read_file(at("b")), "A");
    EXPECT_EQ(access(at("a").c_str(), F_OK), -1);
    // The first move took the source away, so this one fails for want of a file.
    EXPECT_EQ(os_rename_file(at("a").c_str(), at("c").c_str()), 0u);

    EXPECT_EQ(os_delete_file(at("b").c_str()), 1u);
    // Deleting what is already gone counts as a failure, so a caller that only wants the file
    // absent must accept 0 too.
    EXPECT_EQ(os_delete_file(at("b").c_str()), 0u);
    EXPECT_EQ(os_delete_file(dir.c_str()), 0u);
}

// The move that never replaces: refused onto an existing name (both files left as they were),
// taken onto a free one.
TEST_F(OsFileTest, RenameToANewNameNeverReplaces) {
    test_write_file(at("a"), "A");
    test_write_file(at("b"), "B");
    EXPECT_EQ(os_rename_file_new(at("a").c_str(), at("b").c_str()), 0u);
    EXPECT_EQ(test_read_file(at("a")), "A");
    EXPECT_EQ(test_read_file(at("b")), "B");
    EXPECT_EQ(os_rename_file_new(at("a").c_str(), at("c").c_str()), 1u);
    EXPECT_EQ(test_read_file(at("c")), "A");
    EXPECT_EQ(access(at("a").c_str(), F_OK), -1);
    // With the source missing, d must not appear. A move that first claimed the free name could
    // leave an empty file there.
    EXPECT_EQ(os_rename_file_new(at("a").c_str(), at("d").c_str()), 0u);
    EXPECT_EQ(access(at("d").c_str(), F_OK), -1);
}

TEST_F(OsFileTest, RenameTakesPathsBelowTheShortLimitInUtf16Units) {
    // Every name below must fit one directory entry (255 bytes), so only the path limit can refuse.
    if (dir.size() < 4 || dir.size() > 130) {
        GTEST_SKIP() << "test folder length unsuited to this case";
    }
    // A path of `units` ASCII characters: the test folder, '/', then a name filling the rest.
    auto path_of = [&](size_t units) { return dir + "/" + std::string(units - dir.size() - 1, 'x'); };
    test_write_file(at("src"), "S");
    const std::string longest = path_of(259);  // 260 units with the NUL: the last length that fits
    ASSERT_EQ(os_rename_file(at("src").c_str(), longest.c_str()), 1u);
    EXPECT_EQ(test_read_file(longest), "S");
    const std::string too_long = path_of(260);
    EXPECT_EQ(os_rename_file(longest.c_str(), too_long.c_str()), 0u);
    // The helper can create this path although the move refuses it, so the next call tests the
    // limit on the source and does not fail for a missing file.
    test_write_file(too_long, "T");
    EXPECT_EQ(os_rename_file(too_long.c_str(), at("dst").c_str()), 0u);
    EXPECT_EQ(test_read_file(longest), "S") << "a refused move leaves the source";
    EXPECT_EQ(test_read_file(too_long), "T");

    // The limit counts UTF-16 units, not bytes: 120 two-byte characters are 120 units.
    std::string accented = dir + "/";
    for (int i = 0; i < 120; ++i) {
        accented += "\xC3\xA9";
    }
    // With a folder of 40 ASCII characters the path has 40 + 1 + 240 = 281 bytes but only 161
    // units, so a limit counted in bytes would refuse it.
    ASSERT_GT(accented.size(), 260u);
    EXPECT_EQ(os_rename_file(longest.c_str(), accented.c_str()), 1u);
    EXPECT_EQ(test_read_file(accented), "S");
}

TEST_F(OsFileTest, ExistenceSizeAndAttributes) {
    test_write_file(at("file"), "12345");
    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(at("sub").c_str(), at("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(at("file").c_str(), at("filelink").c_str()), 0);
    ASSERT_EQ(symlink(at("gone").c_str(), at("dangling").c_str()), 0);

    struct Case {
        const char* name;
        b32 exists;
        u64 size;
        u32 path_attributes;
    };
    // Existence and size follow a link to its target, while the path attributes describe the link.
    // That is why "dangling" does not exist and still has the reparse flag, and why "dirlink"
    // carries two flags. A directory has size 0, directly or through a link.
    const Case cases[] = {
        {"file", 1, 5, OS_FILE_ATTRIBUTE_NORMAL},
        {"sub", 1, 0, OS_FILE_ATTRIBUTE_DIRECTORY},
        {"dirlink", 1, 0, OS_FILE_ATTRIBUTE_REPARSE_POINT | OS_FILE_ATTRIBUTE_DIRECTORY},
        {"filelink", 1, 5, OS_FILE_ATTRIBUTE_REPARSE_POINT},
        {"dangling", 0, 0, OS_FILE_ATTRIBUTE_REPARSE_POINT},
        {"missing", 0, 0, OS_INVALID_FILE_ATTRIBUTES},
    };
    for (const Case& c : cases) {
        std::string p = at(c.name);
        EXPECT_EQ(os_file_exists(p.c_str()), c.exists) << c.name;
        EXPECT_EQ(os_file_size(p.c_str()), c.size) << c.name;
        EXPECT_EQ(os_path_attributes(p.c_str()), c.path_attributes) << c.name;
        OsFileInfo info;
        os_file_stat(&info, p.c_str());
        EXPECT_EQ(info.exists, c.exists) << c.name;
        EXPECT_EQ(info.size, c.size) << c.name;  // a directory gives 0
        // The time of an existing file depends on when the test ran, so only the 0 of a missing
        // target can be checked.
        if (!c.exists) {
            EXPECT_EQ(info.mtime, 0u);
        }
    }
    OsFileAttributeData data;
    // This call follows the link, unlike os_path_attributes, which gave the reparse flag for the
    // same path above.
    ASSERT_EQ(os_file_attributes(at("filelink").c_str(), &data), 1u);
    EXPECT_EQ(data.attributes, OS_FILE_ATTRIBUTE_NORMAL) << "a link reports its target";
    EXPECT_EQ(data.size_low, 5u);
    EXPECT_EQ(os_file_exists(nullptr), 0u);
}

TEST_F(OsFileTest, ModificationTimeRoundTripsInMicroseconds) {
    const std::string p = at("stamp");
    test_write_file(p, "x");
    // The last six digits, 123456, are the part below a second; a time kept in whole seconds or
    // milliseconds would lose some of them.
    const u64 us = 1700000000123456ull;
    ASSERT_EQ(os_file_set_mtime(p.c_str(), us), 1u);
    OsFileInfo info;
    os_file_stat(&info, p.c_str());
    EXPECT_EQ(info.mtime, us);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ((u64)st.st_mtim.tv_sec, us / 1000000);
    EXPECT_EQ(os_file_set_mtime(at("missing").c_str(), us), 0u);

    OsFileAttributeData data;
    ASSERT_EQ(os_file_attributes(p.c_str(), &data), 1u);
    // The attribute time counts units of 100 ns, 10 to a microsecond, and the constant moves the
    // start from 1970 to the earlier FILETIME epoch.
    EXPECT_EQ(data.last_write_time, us * 10 + OS_FILETIME_UNIX_EPOCH);
}

TEST_F(OsFileTest, InUseFollowsAnotherHoldersLock) {
    const std::string p = at("locked");
    test_write_file(p, "x");
    EXPECT_EQ(os_file_in_use(p.c_str()), 0u);
    EXPECT_EQ(os_file_in_use(at("missing").c_str()), 0u);
    int fd = open(p.c_str(), O_RDONLY);
    // The lock is tied to this open descriptor, so the check sees a foreign holder although both
    // are in one process. Read access is enough for an exclusive flock.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(os_file_in_use(p.c_str()), 1u);
    close(fd);
    EXPECT_EQ(os_file_in_use(p.c_str()), 0u);
}

TEST_F(OsFileTest, SetExecutableAddsExecuteWhereReadIs) {
    const std::string p = at("tool");
    test_write_file(p, "#!/bin/sh\n");
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    EXPECT_EQ(os_file_set_executable(p.c_str()), 1u);
    struct stat st;
    stat(p.c_str(), &st);
    // Each read bit brings the execute bit of the same class: 0440 shifted right by 2 is 0110, and
    // 0640 | 0110 = 0750. Others cannot read, so they gain nothing.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(os_file_set_executable(at("missing").c_str()), 0u);
}

TEST_F(OsFileTest, HashIsFnv1a64OfTheContent) {
    struct Case {
        std::string content;
        u64 want;
    };
    // Long input crosses the 64 KB chunk boundary: compare with the same bytes hashed in one run.
    std::string long_text(200000, 0);
    for (size_t i = 0; i < long_text.size(); ++i) {
        long_text[i] = (char)(i * 131 + 7);
    }
    u64 long_want = 0xcbf29ce484222325ull;
    // The bytes must be unsigned: a negative char would be widened with ones and change the upper
    // bits of the hash.
    for (unsigned char c : long_text) {
        long_want = (long_want ^ c) * 0x100000001b3ull;
    }
    // Empty content hashes to the start value and not to 0.
    const Case cases[] = {{"", 0xcbf29ce484222325ull}, {"abc", 0xe71fa2190541574bull}, {long_text, long_want}};
    for (const Case& c : cases) {
        test_write_file(at("h"), c.content);
        // Starting at -1 shows that the call sets the flag itself.
        i32 ok = -1;
        EXPECT_EQ(os_file_hash(at("h").c_str(), &ok), c.want) << c.content.size();
        EXPECT_EQ(ok, 1);
    }
    i32 ok = -1;
    // Success is judged by the flag; the 0 returned here is just what accompanies a failure.
    EXPECT_EQ(os_file_hash(at("missing").c_str(), &ok), 0u);
    EXPECT_EQ(ok, 0);
}

TEST_F(OsFileTest, HashWithoutScratchRoomFails) {
    test_write_file(at("h"), "abc");
    std::string p = at("h");
    i32 ok = -1;
    // Both results start at values other than 0, so the zeros below must come from the call. The
    // join makes them ready to read.
    u64 h = 1;
    // A thread without a lane context has only the small fallback arena: no 64 KB buffer.
    std::thread([&] { h = os_file_hash(p.c_str(), &ok); }).join();
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ok, 0);
}

// Standard input is swapped for a pipe or a file for the length of a test.
struct StdinSwap {
    // The old standard input is duplicated before dup2 closes descriptor 0. The descriptor passed
    // in stays with the caller, who closes it after the swap ends.
    explicit StdinSwap(int fd) : saved(dup(0)) { dup2(fd, 0); }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early.
    ~StdinSwap() {
        dup2(saved, 0);
        close(saved);
    }
    int saved;
};

TEST_F(OsFileTest, StdinReadNeverBlocksOnAPipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        StdinSwap swap(p[0]);
        char buf[8];
        i32 eof = -1;
        // No bytes and no end means that nothing has arrived yet: the write end is still open, so
        // a plain read would wait here.
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 0);
        ASSERT_EQ(write(p[1], "hello world", 11), 11);
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 8u);  // capped at capacity
        EXPECT_EQ(std::string(buf, 8), "hello wo");
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 3u);
        EXPECT_EQ(eof, 0);
        // This was the last write end, so the empty pipe now reports its end.
        close(p[1]);
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 1);
        EXPECT_EQ(os_stdin_read(nullptr, 4, &eof), 0u);
    }
    close(p[0]);

    test_write_file(at("input.txt"), "abc");
    int fd = open(at("input.txt").c_str(), O_RDONLY);
    {
        StdinSwap swap(fd);
        char buf[8];
        i32 eof = -1;
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 3u);
        // The end is required only from the read that finds no bytes, not from the one that took
        // the last three.
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 1);
    }
    close(fd);
}

// End of input on a pipe: bytes still waiting when the writer goes come first, then the end. A
// socket whose peer has stopped sending ends the same way.
TEST_F(OsFileTest, StdinEndsWhenTheWriterGoes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Ten bytes fit into the pipe's buffer, so the write returns although nobody reads yet.
    ASSERT_EQ(write(p[1], "last words", 10), 10);
    close(p[1]);
    {
        StdinSwap swap(p[0]);
        char buf[16];
        i32 eof = -1;
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 10u);
        EXPECT_EQ(std::string(buf, 10), "last words");
        // The buffer had room for 16, yet a read that delivers bytes does not report the end; the
        // next one does.
        EXPECT_EQ(eof, 0);
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 1);
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 1) << "the end stays";
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, nullptr), 0u);  // no flag asked for
    }
    close(p[0]);

    int s[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    {
        StdinSwap swap(s[0]);
        char buf[16];
        i32 eof = -1;
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 0) << "the peer is still there";
        ASSERT_EQ(write(s[1], "hi", 2), 2);
        // Only sending stops. s[1] stays open until the test ends, so the end of input comes from
        // the shutdown and not from a closed peer.
        ASSERT_EQ(shutdown(s[1], SHUT_WR), 0);
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 2u);
        EXPECT_EQ(os_stdin_read(buf, sizeof buf, &eof), 0u);
        EXPECT_EQ(eof, 1);
    }
    close(s[0]);
    close(s[1]);
}

// Standard output: the bytes arrive whole and at once (flushed), nothing for null or empty data.
TEST_F(OsFileTest, StdoutWriteFlushesAtOnce) {
    const std::string out = at("stdout.txt");
    const int fd = open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Output still buffered from the test runner would otherwise land in the file and spoil the
    // comparison.
    fflush(stdout);
    const int saved = dup(1);
    dup2(fd, 1);
    os_stdout_write("line one\n", 9);
    const std::string after_first = test_read_file(out);  // read while standard output still points at the file
    os_stdout_write(nullptr, 5);
    os_stdout_write("ignored", 0);
    const char binary[4] = {'a', '\0', 'b', '\n'};
    os_stdout_write(binary, 4);
    const std::string after_all = test_read_file(out);
    // Anything left in the buffer must go to the file before descriptor 1 is put back.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    // The checks wait until standard output is restored, so that a failure report reaches the real
    // output.
    EXPECT_EQ(after_first, "line one\n");
    // The length is given because of the NUL inside: 9 bytes from the first write and 4 from the
    // last make 13.
    EXPECT_EQ(after_all, std::string("line one\na\0b\n", 13));
}
