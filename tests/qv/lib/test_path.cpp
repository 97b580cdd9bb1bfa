#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/path.h"
#include "qv/src/os/os_env.h"
#include "tests/qv/lib/string_test_text.h"

namespace {

// The text of a path result; "<none>" when there is none.
std::string path_text(String s) { return s.value ? std::string(s.value, s.len) : std::string("<none>"); }

class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = arena_create_raw(QV_MB(1), 0);
        ASSERT_NE(arena, nullptr);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    Arena* arena = nullptr;
    Allocator alloc{};
};

TEST(PathSlices, BaseNameAndExtension) {
    struct Case {
        const char* path;
        const char* basename;
        const char* extension;
        u32 dir_length;
    };
    const Case cases[] = {
        {"a/b\\c", "c", "<none>", 4},
        {"abc", "abc", "<none>", 0},
        {"a/", "", "<none>", 2},
        {"dir.x/file", "file", "<none>", 6},
        {"file.tar.gz", "file.tar.gz", ".gz", 0},
        {".hidden", ".hidden", ".hidden", 0},
        {"C:\\assets\\tex.ktx", "tex.ktx", ".ktx", 10},
        {"", "", "<none>", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_text(path_basename(S(c.path))), c.basename) << c.path;
        EXPECT_EQ(path_text(path_extension(S(c.path))), c.extension) << c.path;
        EXPECT_EQ(path_dir_length(S(c.path)), c.dir_length) << c.path;
    }
    // Slices point into the input.
    const char* p = "x/y.bin";
    EXPECT_EQ(path_basename(S(p)).value, p + 2);
    EXPECT_EQ(path_extension(S(p)).value, p + 3);
}

TEST_F(PathTest, DirnameAndStem) {
    struct Case {
        const char* path;
        const char* dirname;
        const char* stem;
    };
    const Case cases[] = {
        {"a/b/c", "a/b", "c"},
        {"abc", "<none>", "abc"},
        {"dir/file.tar.gz", "dir", "file.tar"},
        {"dir/file", "dir", "file"},
        {"/root.txt", "", "root"},
        {"a\\b.c\\d.e", "a\\b.c", "d"},
        {"dir/.hidden", "dir", ""},
    };
    for (const Case& c : cases) {
        const String d = path_dirname(S(c.path), &alloc);
        EXPECT_EQ(path_text(d), c.dirname) << c.path;
        if (d.value) {
            EXPECT_EQ(d.value[d.len], 0) << c.path;
        }
        const String st = path_stem(S(c.path), &alloc);
        EXPECT_EQ(path_text(st), c.stem) << c.path;
    }
    // With a dot the stem is a NUL-terminated copy; without one, a slice of the input.
    const char* p = "dir/file.bin";
    const String copied = path_stem(S(p), &alloc);
    EXPECT_NE(copied.value, p + 4);
    EXPECT_EQ(copied.value[copied.len], 0);
    const char* q = "dir/file";
    EXPECT_EQ(path_stem(S(q), &alloc).value, q + 4);
}

TEST_F(PathTest, Join) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    };
    const Case cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"},     {"a/", "//b", "a//b"}, {"a\\", "b", "a\\b"},
        {"a", "\\b", "a\\b"}, {"a\\", "\\b", "a\\b"}, {"/", "x", "/x"},
    };
    for (const Case& c : cases) {
        const String j = path_join(S(c.a), S(c.b), &alloc);
        EXPECT_EQ(path_text(j), c.joined) << c.a << " + " << c.b;
        ASSERT_NE(j.value, nullptr);
        EXPECT_EQ(j.value[j.len], 0);
    }
    // An empty side gives the other side itself, not a copy.
    const char* b = "only";
    EXPECT_EQ(path_join(S(""), S(b), &alloc).value, b);
    EXPECT_EQ(path_join(S(b), String{nullptr, 0}, &alloc).value, b);
}

TEST(PathInDir, StripsAndMatches) {
    struct Case {
        const char* path;
        const char* dir;
        b32 inside;
        const char* after;
    };
    const Case cases[] = {
        {"./assets/x", "assets", 1, "assets/x"},
        {"assetsx", "assets", 0, "assetsx"},
        {"assets", "assets", 0, "assets"},
        {"assets/", "assets/", 0, "assets/"},
        {".\\./assets\\x", "assets", 1, "assets\\x"},
        {"a\\b/c", "a/b", 1, "a\\b/c"},
        {"/abs", "", 1, "/abs"},
        {"rel", "", 0, "rel"},
        {"Assets/x", "assets", 0, "Assets/x"},
        {"./", "x", 0, ""},
    };
    for (const Case& c : cases) {
        String p = S(c.path);
        EXPECT_EQ(path_in_dir(&p, c.dir), c.inside) << c.path << " in " << c.dir;
        EXPECT_EQ(std::string(p.value, p.len), c.after) << c.path;
    }
}

// Saves and restores the variables these tests change, so that the rest of the
// process keeps its temporary per-user folder and its search path.
class PathEnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "PATH"}) {
            const char* v = getenv(name);
            saved.push_back({name, v ? v : "", v != nullptr});
        }
    }
    void TearDown() override {
        for (const Saved& s : saved) {
            os_setenv(s.name, s.present ? s.value.c_str() : nullptr);
        }
    }
    struct Saved {
        const char* name;
        std::string value;
        bool present;
    };
    std::vector<Saved> saved;
};

TEST_F(PathEnvTest, UserDataDir) {
    os_setenv("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    char out[64];
    ASSERT_TRUE(qv_user_data_dir(out, sizeof(out)));
    EXPECT_STREQ(out, "C:/Users/u/AppData/Local/qv");

    const u32 need = (u32)strlen("C:/Users/u/AppData/Local/qv") + 1;
    EXPECT_TRUE(qv_user_data_dir(out, need));
    EXPECT_FALSE(qv_user_data_dir(out, need - 1));
    EXPECT_STREQ(out, "C:/Users/u/AppData/Local");  // no room for the suffix: the folder alone
    EXPECT_FALSE(qv_user_data_dir(nullptr, 64));
    EXPECT_FALSE(qv_user_data_dir(out, 0));

    // Without LOCALAPPDATA the platform's fallback folder is used.
    os_setenv("LOCALAPPDATA", nullptr);
    os_setenv("XDG_DATA_HOME", "/tmp/xdg-data");
    ASSERT_TRUE(qv_user_data_dir(out, sizeof(out)));
    EXPECT_STREQ(out, "/tmp/xdg-data/qv");
}

TEST_F(PathEnvTest, SearchPath) {
    os_setenv("PATH", "/usr/local/bin:/usr/bin");
    char out[64];
    EXPECT_EQ(os_getenv_path(out, sizeof(out)), 23u);
    EXPECT_STREQ(out, "/usr/local/bin:/usr/bin");
    EXPECT_EQ(os_getenv_path(out, 23), 0u);  // no room for the NUL
    EXPECT_STREQ(out, "");
    os_setenv("PATH", nullptr);
    out[0] = 'x';
    EXPECT_EQ(os_getenv_path(out, sizeof(out)), 0u);
    EXPECT_STREQ(out, "");
}

}  // namespace
