/*
 * Runs the directory, path and disk-space functions against real files in a temporary folder,
 * checking both what they return and what is left on disk. The fixture asks for the folder and
 * builds an arena with an allocator over it; listings and converted wide paths are taken from that
 * arena and go away with it after the test. Tests set up files and links first, then call the
 * function, then compare, sorting listings because a directory has no set order. Some tests change
 * state that belongs to the whole process, such as environment variables, the working directory or
 * the content folder, and put it back so that later tests start from the same place.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// Reads up to the first zero unit, so the buffer must be terminated. Null becomes an empty string,
// which turns a failed conversion into a plain mismatch in the comparison instead of a crash.
std::u16string wide(const u16* w) { return w ? std::u16string((const char16_t*)w) : std::u16string(); }

// Widens byte by byte, one unit per char, which is right for ASCII only: a two-byte UTF-8
// character would come out as two units.
std::u16string to_u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct OsDirTest : testing::Test {
    void SetUp() override {
        dir = qv_test_make_temp_dir("dir");
        arena = arena_create_raw(QV_MB(16), 0);
        // The allocator draws on the arena, so the arena has to exist first.
        arena_allocator(&alloc, arena);
    }
    // Ends the memory of every list and wide string the test got through alloc; nothing is freed
    // one by one, and no such pointer may be kept past this point.
    void TearDown() override { arena_destroy(arena); }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    // Copies the paths into strings and sorts them, so a comparison doesn't depend on the order in
    // which the file system returns entries.
    std::vector<std::string> sorted(const OsPathList& list) {
        std::vector<std::string> out;
        for (u32 i = 0; i < list.count; ++i) {
            out.push_back(list.paths[i]);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // As a member it spans SetUp, the test body and TearDown.
    OsLaneContext lane;
    std::string dir;
    Arena* arena = nullptr;
    Allocator alloc;
};

}  // namespace

TEST_F(OsDirTest, CreateMakesEveryMissingParent) {
    // Must exist before the cases run, since two of them expect to find a plain file in the way.
    test_write_file(at("file"), "x");
    struct Case {
        std::string path;
        b32 want;
    };
    // The rows run in order on one folder, so later ones build on earlier ones: a/b/c is made by
    // the second row and already there for the third, and the fifth adds only d, e, f and g below
    // it.
    const Case cases[] = {
        {dir, 1},                          // already there
        {at("a/b/c"), 1},                  // two levels missing
        {at("a/b/c/"), 1},                 // trailing separator
        {at("a\\b\\d"), 1},                // either separator
        {at("a/b/c/d/e/f/g"), 1},
        {at("file/sub"), 0},               // a file in the way
        {at("file"), 0},                   // a file where the directory should be
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os_directory_create(c.path.c_str()), c.want) << c.path;
    }
    // Shows that the backslash row made nested folders and not a single entry with backslashes in
    // its name.
    EXPECT_TRUE(test_is_dir(at("a/b/d")));
    EXPECT_TRUE(test_is_dir(at("a/b/c/d/e/f/g")));
    EXPECT_EQ(os_directory_create(nullptr), 0u);
}

// A folder's lock is held against every other taker until it is handed back; a taker waits for it
// as long as it said, and the folder is left as it was.
TEST_F(OsDirTest, AFolderLockIsHeldUntilHandedBack) {
    const i32 held = os_directory_lock(dir.c_str(), 0);
    ASSERT_GE(held, 0);
    // The same thread is refused too, so the lock can't be taken twice by its own holder.
    EXPECT_EQ(os_directory_lock(dir.c_str(), 0), -1);
    EXPECT_EQ(os_directory_lock(dir.c_str(), 10), -1);
    // Handed back on another thread while this one waits: the wait ends with the lock.
    std::thread hand_back([held] {
        // The pause gives the main thread time to start waiting before the lock is released.
        usleep(20000);
        os_directory_unlock(held);
    });
    const i32 next = os_directory_lock(dir.c_str(), 5000);
    // Joined before the result is checked: destroying a thread that is still joinable would end
    // the process.
    hand_back.join();
    EXPECT_GE(next, 0);
    os_directory_unlock(next);
    OsPathList list = {};
    os_list_files(&list, dir.c_str(), nullptr, &alloc);
    // Taking and releasing the lock must not leave a file behind that a listing would show.
    EXPECT_EQ(list.count, 0u);
    test_write_file(at("file"), "x");
    EXPECT_EQ(os_directory_lock(at("missing").c_str(), 0), -1);
    EXPECT_EQ(os_directory_lock(at("file").c_str(), 0), -1);  // not a folder
    EXPECT_EQ(os_directory_lock(nullptr, 0), -1);
    os_directory_unlock(-1);  // nothing to hand back
}

TEST_F(OsDirTest, ListingsFilterBySuffixAndKind) {
    // Only two of these five end in the suffix exactly: the match is case-sensitive, so x.QVT is
    // out, and qvt lacks the dot.
    for (const char* f : {"x.qvt", "x.QVT", "qvt", "y.qvt", "notes.txt"}) {
        test_write_file(at(f), "");
    }
    os_directory_create(at("sub.qvt").c_str());
    os_directory_create(at("other").c_str());

    // One list serves several calls, and each result replaces the one before: the count goes from
    // 2 to 5, not to 7.
    OsPathList list;
    os_list_files(&list, dir.c_str(), ".qvt", &alloc);
    EXPECT_EQ(sorted(list), (std::vector<std::string>{at("x.qvt"), at("y.qvt")}));
    os_list_files(&list, dir.c_str(), nullptr, &alloc);
    EXPECT_EQ(list.count, 5u);
    os_list_files(&list, dir.c_str(), "", &alloc);
    EXPECT_EQ(list.count, 5u);
    os_list_dirs(&list, dir.c_str(), &alloc);
    EXPECT_EQ(sorted(list), (std::vector<std::string>{at("other"), at("sub.qvt")}));

    // A missing folder gives a null array, while an empty one gives a non-null array with count 0,
    // so a caller can tell the two apart.
    os_list_dirs(&list, at("missing").c_str(), &alloc);
    EXPECT_EQ(list.paths, nullptr);
    EXPECT_EQ(list.count, 0u);
    os_list_files(&list, at("other").c_str(), nullptr, &alloc);
    EXPECT_NE(list.paths, nullptr) << "an empty directory gives an empty array";
    EXPECT_EQ(list.count, 0u);
}

TEST_F(OsDirTest, LargeListingsGrowPastTheFirstBatch) {
    const int n = 700;  // past the 256-entry start and more than one 64 KB batch of names
    for (int i = 0; i < n; ++i) {
        test_write_file(at("file_with_a_long_enough_name_" + std::to_string(i) + "_padding_padding_padding.dat"), "");
    }
    OsPathList list;
    os_list_files(&list, dir.c_str(), ".dat", &alloc);
    ASSERT_EQ(list.count, (u32)n);
    std::vector<std::string> got = sorted(list);
    // The count alone would still pass if one name came twice and another were lost. std::unique
    // only compares neighbours, so it relies on the sorted order.
    EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
}

TEST_F(OsDirTest, ReadDirReportsKindsAndSkipsUndecodableNames) {
    test_write_file(at("plain"), "");
    os_directory_create(at("sub").c_str());
    ASSERT_EQ(symlink(at("sub").c_str(), at("link").c_str()), 0);
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this name can't be decoded. The read below
    // still succeeds: the entry is left out with a warning instead of failing the whole listing.
    test_write_file(at("bad\xff\xfename"), "");

    OsLogCapture log;
    u8 buffer[4096];
    OsDirEntryList list = {};
    list.allocator = &alloc;
    ASSERT_EQ(os_read_dir(dir.c_str(), buffer, sizeof buffer, &alloc, &list), 1u);
    std::vector<std::pair<std::string, u32>> got;
    for (u32 i = 0; i < list.count; ++i) {
        got.push_back({list.items[i].name, list.items[i].attributes});
    }
    std::sort(got.begin(), got.end());
    // The link carries the directory flag as well as the reparse flag because it points to a
    // folder. The exact comparison also shows that \".\" and \"..\" are not reported.
    const std::vector<std::pair<std::string, u32>> want = {
        {"link", OS_FILE_ATTRIBUTE_REPARSE_POINT | OS_FILE_ATTRIBUTE_DIRECTORY},
        {"plain", OS_FILE_ATTRIBUTE_NORMAL},
        {"sub", OS_FILE_ATTRIBUTE_DIRECTORY},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(log.has(LOG_WARN, "os", qv_test_msg(OS_DIR_MSG_UNDECODABLE_DIRECTORY_ENTRY, dir)));

    // A capped list that cannot take every entry does not pass for a whole listing.
    OsDirEntryList capped = {};
    // Three entries qualify and there is room for two, so the call has to return 0 even though the
    // list may hold some of them.
    capped.max_capacity = 2;
    capped.allocator = &alloc;
    EXPECT_EQ(os_read_dir(dir.c_str(), buffer, sizeof buffer, &alloc, &capped), 0u);
    EXPECT_LE(capped.count, 2u);
    EXPECT_EQ(os_read_dir(at("missing").c_str(), buffer, sizeof buffer, &alloc, &list), 0u);
}

TEST_F(OsDirTest, RemoveTreeTakesLinksOrFollowsThem) {
    const std::string outside = at("outside");
    os_directory_create(outside.c_str());
    test_write_file(outside + "/keep.txt", "keep");

    // The order matters: the run with follow set deletes keep.txt through the link, so the run
    // that must leave it alone has to come first.
    for (i32 follow : {0, 1}) {
        const std::string tree = at("tree" + std::to_string(follow));
        os_directory_create((tree + "/a/b").c_str());
        test_write_file(tree + "/a/b/f.txt", "x");
        test_write_file(tree + "/top.txt", "y");
        ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/link").c_str()), 0);
        EXPECT_EQ(os_directory_remove_tree(tree.c_str(), follow), 1u) << follow;
        EXPECT_FALSE(test_path_exists(tree)) << follow;
        EXPECT_TRUE(test_is_dir(outside));
        // With follow 0 only the link itself goes and keep.txt stays; with follow 1 the contents
        // of the linked folder go too, though the folder itself remains in both runs.
        EXPECT_EQ(test_path_exists(outside + "/keep.txt"), follow == 0) << "follow " << follow;
    }
    EXPECT_EQ(os_directory_remove_nofollow(at("missing").c_str()), 0u);
    // The follow run has taken keep.txt by now, so this folder is empty.
    EXPECT_EQ(os_directory_remove_empty(outside.c_str()), 1u);
}

TEST_F(OsDirTest, RemoveAndCopyStopPastTheDepthLimit) {
    // 258 levels: the root and 257 below it.
    std::string deep = at("deep");
    std::string p = deep;
    for (int i = 0; i < 257; ++i) {
        p += "/d";
    }
    ASSERT_EQ(os_directory_create(p.c_str()), 1u);
    test_write_file(p + "/leaf.txt", "x");

    OsLogCapture log;
    // Counting the root as depth 0, p lies at depth 257, the first past the limit of 256, which is
    // why the message names p.
    EXPECT_EQ(os_directory_copy_tree(deep.c_str(), at("copy").c_str()), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_DIR_MSG_DIRECTORY_COPY_DEEPER_THAN, "256", p)));
    // A folder can only go once its contents are gone, so refusing the deepest one keeps the whole
    // chain above it.
    EXPECT_EQ(os_directory_remove_tree(deep.c_str(), 0), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "os", qv_test_msg(OS_DIR_MSG_DIRECTORY_REMOVE_DEEPER_THAN, "256", p)));
    EXPECT_TRUE(test_is_dir(deep)) << "the upper levels stay";
    EXPECT_TRUE(test_path_exists(p + "/leaf.txt"));

    // One level less goes through.
    std::string shallower = p.substr(0, p.size() - 2);
    // Dropping the last two characters of p cuts one \"/d\", and adding it again gives p, so this
    // removes just the deepest folder with its leaf. What remains ends at depth 256, and the next
    // call can take it from the top.
    ASSERT_EQ(os_directory_remove_tree((shallower + "/d").c_str(), 0), 1u);
    EXPECT_EQ(os_directory_remove_tree(deep.c_str(), 0), 1u);
}

TEST_F(OsDirTest, CopyTreeCopiesContentAndModes) {
    const std::string from = at("from");
    // Makes from, sub and empty in one call; the last holds no file, so it only appears in the
    // copy if folders are copied for their own sake.
    os_directory_create((from + "/sub/empty").c_str());
    test_write_file(from + "/a.txt", "alpha");
    // The length is given because a string built from the literal alone would stop at the zero
    // byte. The file thus checks that content is copied by size and not as text.
    test_write_file(from + "/sub/b.bin", std::string("b\0b", 3));
    // A plainly created file normally has no execute bits, so finding 0750 on the copy shows that
    // the mode was carried over.
    chmod((from + "/a.txt").c_str(), 0750);
    // Neither to nor nested exists yet; the copy has to make the parents of its target.
    const std::string to = at("to/nested");
    ASSERT_EQ(os_directory_copy_tree(from.c_str(), to.c_str()), 1u);
    EXPECT_EQ(test_read_file(to + "/a.txt"), "alpha");
    EXPECT_EQ(test_read_file(to + "/sub/b.bin"), std::string("b\0b", 3));
    EXPECT_TRUE(test_is_dir(to + "/sub/empty"));
    struct stat st;
    stat((to + "/a.txt").c_str(), &st);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(os_directory_copy_tree(at("missing").c_str(), at("x").c_str()), 0u);
}

TEST_F(OsDirTest, FileCopyReplacesButNeverEmptiesItsOwnSource) {
    test_write_file(at("src"), "new content");
    // Longer than the source on purpose, 26 characters against 11: overwriting without truncating
    // would leave the last 15 behind.
    test_write_file(at("dst"), "old content that is longer");
    EXPECT_EQ(os_file_copy(at("src").c_str(), at("dst").c_str()), 1u);
    EXPECT_EQ(test_read_file(at("dst")), "new content");
    // Opening the target for writing would truncate the very file about to be read, so copying a
    // file onto itself has to be refused before that.
    EXPECT_EQ(os_file_copy(at("src").c_str(), at("src").c_str()), 0u);
    EXPECT_EQ(test_read_file(at("src")), "new content");
    ASSERT_EQ(symlink(at("src").c_str(), at("alias").c_str()), 0);
    // The two paths differ as text but lead to the same file, so comparing names would not be
    // enough to notice it.
    EXPECT_EQ(os_file_copy(at("src").c_str(), at("alias").c_str()), 0u);
    EXPECT_EQ(test_read_file(at("src")), "new content");
    EXPECT_EQ(os_file_copy(at("missing").c_str(), at("dst").c_str()), 0u);
    EXPECT_EQ(os_file_copy(dir.c_str(), at("dst2").c_str()), 0u);
}

TEST_F(OsDirTest, CurrentDirNeedsRoomForItsTerminator) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const u32 len = (u32)strlen(cwd);
    std::vector<char> buf(len + 1);
    // len leaves out the terminator. For a working directory of \"/tmp\", a capacity of 4 fails
    // with null and 5 succeeds, returning the caller's own buffer.
    EXPECT_EQ(os_current_dir(buf.data(), len), nullptr);
    EXPECT_EQ(os_current_dir(buf.data(), len + 1), buf.data());
    EXPECT_STREQ(buf.data(), cwd);
}

TEST_F(OsDirTest, DiskFreeFindsTheVolumeOfAPathNotYetCreated) {
    u64 free_bytes = 0;
    EXPECT_EQ(os_disk_free_bytes(dir.c_str(), &free_bytes), 1u);
    EXPECT_GT(free_bytes, 0u);
    u64 via_parent = 0;
    // The file is missing but its folder exists, so the answer comes from the folder.
    EXPECT_EQ(os_disk_free_bytes(at("not-yet.bin").c_str(), &via_parent), 1u);
    EXPECT_GT(via_parent, 0u);
    // Here the direct parent is missing too, and the search does not climb further up.
    EXPECT_EQ(os_disk_free_bytes(at("no/such/file").c_str(), &via_parent), 0u);
    // A bare name has no folder part to fall back on.
    EXPECT_EQ(os_disk_free_bytes("nowhere", &via_parent), 0u);

    // The query takes paths of at most 259 UTF-16 units; a longer one fails even below a folder that exists.
    if (dir.size() < 4 || dir.size() > 250) {
        GTEST_SKIP() << "test folder length unsuited to the length limit";
    }
    // Pads the path to exactly 259 characters. The bounds above keep the name between 8 and 254
    // characters, so the subtraction can't wrap and the name fits the usual 255-byte limit for one
    // component.
    const std::string fits = dir + "/" + std::string(259 - dir.size() - 1, 'n');
    EXPECT_EQ(os_disk_free_bytes(fits.c_str(), &via_parent), 1u);
    const std::string too_long = fits + "n";
    EXPECT_EQ(os_disk_free_bytes(too_long.c_str(), &via_parent), 0u);
}

TEST_F(OsDirTest, WidePathKeepsShortPathsAndPrefixesLongOnes) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const size_t c = strlen(cwd);
    if (c + 2 >= 240) {
        // Going on means cwd has at most 237 characters, which leaves at least 7 for the padding
        // below.
        GTEST_SKIP() << "working directory too long for this case";
    }
    // Full form: cwd + "/" + name; with its NUL 248 units is still short.
    const std::string short_name = "d/" + std::string(246 - c - 2, 'a');
    // The limit is measured on the full path, but a short path comes back still relative, with
    // only its separators turned. With a cwd of 20 characters the name has 226, and 20 + 1 + 226 +
    // 1 for the NUL makes 248.
    u16* w = os_path_to_wide(short_name.c_str(), &alloc);
    std::string back = short_name;
    std::replace(back.begin(), back.end(), '/', '\\');
    EXPECT_EQ(wide(w), to_u16(back));

    // One more character brings the full form to 249 units with its NUL. The result then becomes
    // absolute and gets the long-path prefix, which needs a full path with backslashes.
    const std::string long_name = short_name + "b";
    w = os_path_to_wide(long_name.c_str(), &alloc);
    std::string full = std::string(cwd) + "/" + long_name;
    std::replace(full.begin(), full.end(), '/', '\\');
    EXPECT_EQ(wide(w), to_u16("\\\\?\\" + full));

    EXPECT_EQ(os_path_to_wide(nullptr, &alloc), nullptr);
    // A lone 0xFF byte is not valid UTF-8, so the conversion gives null instead of a path with a
    // replaced character.
    EXPECT_EQ(os_path_to_wide("bad\xff", &alloc), nullptr);
}

TEST_F(OsDirTest, ResolveJoinsRelativePathsToTheBasesDirectory) {
    struct Case {
        const char* base;
        const char* path;
        const char* want;
    };
    // The base names an entry, not a folder, so its last part is dropped first: /data/links/entry
    // with ../target/x starts in /data/links, goes up to /data and ends in \\data\\target\\x. An
    // absolute path ignores the base but still has its dots resolved.
    const Case cases[] = {
        {"/data/links/entry", "../target/x", "\\data\\target\\x"},
        {"/data/links/entry", "/abs/./y", "\\abs\\y"},
        {"/data/links/entry", "same", "\\data\\links\\same"},
        {"/a\\b\\c", "..\\d", "\\a\\d"},
    };
    for (const Case& c : cases) {
        u32 len = 0;
        u16* w = os_path_resolve(c.base, c.path, &len, &alloc);
        EXPECT_EQ(wide(w), to_u16(c.want)) << c.path;
        // The length reported does not count the terminator.
        EXPECT_EQ(len, (u32)strlen(c.want));
    }
    // A base without a separator resolves against the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string want = std::string(cwd) + "/rel";
    std::replace(want.begin(), want.end(), '/', '\\');
    u32 len = 0;
    EXPECT_EQ(wide(os_path_resolve("base", "rel", &len, &alloc)), to_u16(want));
    EXPECT_EQ(os_path_resolve("base", "", &len, &alloc), nullptr);
    EXPECT_EQ(os_path_resolve(nullptr, "x", &len, &alloc), nullptr);
}

TEST(OsWide, ConversionsIntoCallerBuffers) {
    u16 out[8];
    // Null counts as empty text here and succeeds, while the path variant at the end of this test
    // refuses it.
    EXPECT_EQ(os_wide_from_utf8(nullptr, out, 8), 1u);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(os_wide_from_utf8("a/\xF0\x9F\x98\x80", out, 8), 1u);  // a surrogate pair
    // The four bytes of the last character become two units, so the text takes five units with its
    // NUL.
    EXPECT_EQ(wide(out), u"a/\U0001F600");
    EXPECT_EQ(os_wide_path_from_utf8("a/b", out, 8), 1u);
    EXPECT_EQ(wide(out), u"a\\b");
    // Seven units and the NUL fill the buffer exactly.
    EXPECT_EQ(os_wide_from_utf8("1234567", out, 8), 1u);
    EXPECT_EQ(os_wide_from_utf8("12345678", out, 8), 0u);  // no room for the NUL
    EXPECT_EQ(os_wide_from_utf8("\xC0\xAF", out, 8), 0u);  // overlong encoding
    EXPECT_EQ(os_wide_path_from_utf8(nullptr, out, 8), 0u);
}

TEST_F(OsDirTest, ShellItemPathUsesForwardSlashes) {
    char* p = os_shell_item_path("C:\\Users\\me\\clip.glb", &alloc);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "C:/Users/me/clip.glb");
    // Null and empty input both give null, so a caller has one failure value to check.
    EXPECT_EQ(os_shell_item_path(nullptr, &alloc), nullptr);
    EXPECT_EQ(os_shell_item_path("", &alloc), nullptr);
}

// Sets or removes environment variables for one test and puts them back afterwards.
struct EnvOverride {
    // Copies the old value before changing it, because setting a variable can invalidate the
    // pointer getenv returned. A null value in a pair removes the variable.
    EnvOverride(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (auto& v : vars) {
            const char* old = getenv(v.first);
            saved.push_back({v.first, old ? std::string(old) : std::string(), old != nullptr});
            os_setenv(v.first, v.second);
        }
    }
    ~EnvOverride() {
        // Restores in the order of saving, so a name may appear only once per override: listed
        // twice, the second record would hold the first override and put that back last.
        for (auto& s : saved) {
            os_setenv(s.name, s.had ? s.value.c_str() : nullptr);
        }
    }
    struct Saved {
        // Only the pointer is kept, so the name must outlive the override, as the literals used
        // here do.
        const char* name;
        std::string value;
        // Tells a variable that was unset from one set to an empty string; the first has to be
        // removed again, not set to nothing.
        bool had;
    };
    std::vector<Saved> saved;
};

TEST(OsLocalDataDir, FollowsTheFallbackChain) {
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        const char* want;
    };
    // An empty LOCALAPPDATA counts as unset, and XDG_DATA_HOME and HOME are used only when
    // absolute. XDG_DATA_HOME is taken as it stands, while HOME gets /.local/share added.
    const Case cases[] = {
        {"/tmp/local", "/xdg", "/home/u", "/tmp/local"},
        {nullptr, "/xdg/data", "/home/u", "/xdg/data"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.local/share"},
        {"", nullptr, "/home/u", "/home/u/.local/share"},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "relative", ""},
    };
    for (const Case& c : cases) {
        // Built inside the loop, so each row's values are undone before the next row sets its own.
        EnvOverride env({{"LOCALAPPDATA", c.local}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}});
        // Filled beforehand so that an empty result has to be written, not merely left over.
        char out[64] = "junk";
        u32 n = os_local_data_dir(out, sizeof out);
        EXPECT_STREQ(out, c.want) << (c.local ? c.local : "-") << " " << (c.xdg ? c.xdg : "-");
        EXPECT_EQ(n, (u32)strlen(c.want));
    }
    // A set LOCALAPPDATA that does not fit is not replaced by a fallback.
    EnvOverride env({{"LOCALAPPDATA", "/a/rather/long/local/data/folder"}, {"HOME", "/h"}});
    char small[8];
    EXPECT_EQ(os_local_data_dir(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

TEST(OsWide, ResultsSurviveOnAThreadWhoseScratchIsTheCallersArena) {
    // Without a lane context the fallback arena is both the caller's memory and the scratch memory.
    const std::string rel = "x/" + std::string(300, 'p');
    std::u16string got;
    std::thread([&] {
        Allocator al;
        arena_allocator(&al, tctx_fallback_arena());
        u16* w = os_path_to_wide(rel.c_str(), &al);
        // A failed ASSERT only leaves this lambda; got then stays empty and the comparison after
        // the join fails as well.
        ASSERT_NE(w, nullptr);
        memset(al.alloc(al.user, 2048, 16, 0), 0x5A, 2048);  // would overwrite memory taken back
        // Copied out before the reset below, which gives up the memory w points to.
        got = wide(w);
        tctx_reset_arenas();
    }).join();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string full = "\\\\?\\" + std::string(cwd) + "/" + rel;
    std::replace(full.begin(), full.end(), '/', '\\');
    EXPECT_EQ(got, to_u16(full));
}

// With a content folder set, relative paths under "cooked" and "assets" (either separator) are
// found there, while every other relative path, and absolute ones, still name the working folder.
TEST_F(OsDirTest, ContentFolderTakesCookedAndAssetPathsOnly) {
    char cwd[1024];
    // Kept for the chdir at the end; the working directory belongs to the whole process, so later
    // tests would otherwise run inside this folder.
    ASSERT_NE(os_current_dir(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // No content folder is set yet, so this relative path lands in the working folder, which is
    // now the test's own.
    ASSERT_TRUE(os_directory_create("content"));
    ASSERT_TRUE(os_set_content_dir(at("content").c_str()));
    EXPECT_EQ(std::string(os_content_dir()), at("content"));

    EXPECT_TRUE(os_directory_create("cooked/stage"));
    EXPECT_TRUE(os_write_file("cooked/stage/a.qva", "A", 1));
    EXPECT_TRUE(os_directory_create("assets"));
    EXPECT_TRUE(os_write_file("assets\\b.qvt", "B", 1));
    EXPECT_TRUE(os_write_file("cookedness.txt", "C", 1));  // only the folder itself counts
    EXPECT_TRUE(os_write_file("out.txt", "D", 1));
    // These reads use absolute paths, which the content folder does not redirect, so they show
    // where each file really went.
    EXPECT_EQ(test_read_file(at("content/cooked/stage/a.qva")), "A");
    EXPECT_EQ(test_read_file(at("content/assets/b.qvt")), "B");
    EXPECT_EQ(test_read_file(at("cookedness.txt")), "C");
    EXPECT_EQ(test_read_file(at("out.txt")), "D");
    EXPECT_TRUE(os_file_exists("cooked/stage/a.qva"));
    EXPECT_TRUE(os_file_exists("cooked"));
    // The relative path exists only through the content folder; nothing called cooked was made in
    // the working folder.
    EXPECT_FALSE(test_is_dir(at("cooked")));

    // Back to the working folder.
    EXPECT_TRUE(os_set_content_dir(""));
    // The file is still on disk under content, but the same relative path now names the working
    // folder again.
    EXPECT_FALSE(os_file_exists("cooked/stage/a.qva"));
    const std::string too_long(1100, 'x');
    EXPECT_FALSE(os_set_content_dir(too_long.c_str()));
    // A folder name that is too long is refused and leaves the setting as it was, not cut to fit.
    EXPECT_EQ(std::string(os_content_dir()), "");
    ASSERT_EQ(chdir(cwd), 0);
}
