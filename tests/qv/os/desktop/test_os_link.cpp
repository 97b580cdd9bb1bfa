/*
 * Creates junctions, symbolic links and desktop shortcuts in a temporary directory and reads them
 * back from disk. The fixture makes a new root for each test, holding a content directory with one
 * file that serves as link target. The link tests check what text is stored, what gets replaced
 * and that a target survives the removal of its link. The shortcut test compares the written entry
 * as a whole and checks the logged refusals.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qv/src/os/desktop/os_link.h"
#include "tests/qv/os/os_test_util.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

struct LinkTest : ::testing::Test {
    void SetUp() override {
        root = qv_test_make_temp_dir("links");
        mkdir((root + "/content").c_str(), 0755);
        test_write_file(root + "/content/file.txt", "x");
    }
    std::string root;
};

TEST_F(LinkTest, JunctionsAreAbsoluteLinksThatReplaceAndRemoveCleanly) {
    std::string link = root + "/install/sdk/content";
    // The install/sdk directories do not exist yet, so the call has to make them. The target is
    // taken relative to the link's own directory: two steps up from install/sdk is the root, which
    // gives root/content.
    ASSERT_TRUE(os_create_junction(link.c_str(), "../../content/./"));
    char out[4096];
    ASSERT_TRUE(os_read_link(link.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), root + "/content");
    EXPECT_TRUE(test_is_dir(link));

    // Over an existing junction: replaced.
    mkdir((root + "/other").c_str(), 0755);
    ASSERT_TRUE(os_create_junction(link.c_str(), (root + "/other").c_str()));
    ASSERT_TRUE(os_read_link(link.c_str(), out, sizeof out));
    EXPECT_EQ(std::string(out), root + "/other");

    // A link text that does not fit the caller's buffer is refused.
    EXPECT_FALSE(os_read_link(link.c_str(), out, (u32)(root.size() + 6)));
    EXPECT_TRUE(os_read_link(link.c_str(), out, (u32)(root.size() + 7)));

    struct Case {
        std::string path;
        b32 link;
    } cases[] = {{link, 1}, {root + "/content", 0}, {root + "/content/file.txt", 0}, {root + "/none", 0}};
    for (const Case& c : cases) EXPECT_EQ(os_is_link(c.path.c_str()), c.link) << c.path;
    EXPECT_FALSE(os_is_link(nullptr));

    // A real directory is refused, so a wrong path cannot delete content.
    EXPECT_FALSE(os_remove_link((root + "/content").c_str()));
    EXPECT_TRUE(test_is_dir(root + "/content"));
    EXPECT_TRUE(os_remove_link(link.c_str()));
    EXPECT_FALSE(os_is_link(link.c_str()));
    EXPECT_TRUE(test_is_dir(root + "/other"));
}

TEST_F(LinkTest, JunctionTargetLengthIsLimited) {
    // "/" + name fills exactly the limit; one unit more is refused.
    std::string at_limit = "/" + std::string(OS_JUNCTION_TARGET_MAX_UNITS - 1, 'a');
    // The target does not exist; a junction is made from the text alone.
    EXPECT_TRUE(os_create_junction((root + "/j").c_str(), at_limit.c_str()));
    EXPECT_FALSE(os_create_junction((root + "/k").c_str(), (at_limit + "b").c_str()));
    EXPECT_FALSE(os_is_link((root + "/k").c_str()));
}

TEST_F(LinkTest, SymlinksKeepRelativeTargetsAndReplaceWhatIsThere) {
    mkdir((root + "/a").c_str(), 0755);
    test_write_file(root + "/a/link", "old file");
    // The target comes first here, the reverse of os_create_junction. Its text stays relative with
    // slashes turned, and the regular file already at the link path is replaced.
    ASSERT_TRUE(os_create_symlink("..\\content", (root + "/a/link").c_str()));
    char out[256];
    ASSERT_TRUE(os_read_link((root + "/a/link").c_str(), out, sizeof out));
    EXPECT_STREQ(out, "../content");
    EXPECT_EQ(test_read_file(root + "/a/link/file.txt"), "x");
    EXPECT_FALSE(os_read_link((root + "/content").c_str(), out, sizeof out));
}

TEST_F(LinkTest, ShortcutsAreDesktopEntriesWithEscapedValues) {
    OsLogCapture log;
    std::string lnk = root + "/Vovurov.lnk";
    std::string long_description(300, 'd');
    // The line break in the arguments must be written as a backslash and n, or "Evil=1" would
    // become a key of its own. The percent sign is doubled because a single one starts a field
    // code in Exec.
    ASSERT_TRUE(os_create_shortcut(lnk.c_str(), "/opt/vovurov/bin/vov \"x\"", "--windowed 100%\nEvil=1", "/opt/vovurov",
                                   long_description.c_str(), "/opt/vovurov/icon.png"));
    std::string text = test_read_file(root + "/Vovurov.desktop");
    // The .lnk ending turns into .desktop and the stem becomes the name. The 300-character
    // description is left out without failing the call.
    EXPECT_EQ(text,
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Vovurov\n"
              "Exec=\"/opt/vovurov/bin/vov \\\"x\\\"\" --windowed 100%%\\nEvil=1\n"
              "Path=/opt/vovurov\nIcon=/opt/vovurov/icon.png\nTerminal=false\n");

    // An overlong target or link path, unlike an overlong description, fails the call and is
    // logged.
    EXPECT_FALSE(os_create_shortcut(lnk.c_str(), std::string(1100, 't').c_str(), nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.has(LOG_ERROR, "os", OS_LINK_MSG_CREATE_SHORTCUT_TARGET_PATH));
    EXPECT_FALSE(os_create_shortcut((root + "/" + std::string(1100, 'l')).c_str(), "/bin/true", nullptr, nullptr,
                                    nullptr, nullptr));
    EXPECT_TRUE(log.has(LOG_ERROR, "os", OS_LINK_MSG_CREATE_SHORTCUT_LNK_PATH));
    EXPECT_FALSE(os_create_shortcut(nullptr, "/bin/true", nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
