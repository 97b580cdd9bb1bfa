// Cook settings, relative paths and the names of cooked outputs.
#include <gtest/gtest.h>

#include <string>

#include "qv/src/engine/assets/cook_paths.h"
#include "tests/qv/engine/assets/asset_test_util.h"

namespace {

// These tests check how a source path becomes a cooked one: the root is stripped, the rest goes
// under the output root, and the extension is swapped, kept or extended depending on the function.
// Most of them are pure string work on default settings, with results allocated from an arena. The
// last test uses real files to check the search order of the roots and the comparison of file
// times.
std::string path_text(String v) { return std::string(v.value ? v.value : "", v.len); }

}  // namespace

TEST(CookPaths, DefaultsAndRelativePaths) {
    CookSettings c;
    cook_settings_default(&c);
    EXPECT_EQ(c.asset_root_count, 1u);
    EXPECT_STREQ(c.asset_roots[0], "assets");
    EXPECT_STREQ(c.output_root, "cooked");
    EXPECT_STREQ(c.shader_roots[0], "shaders");
    EXPECT_STREQ(c.shader_deps_dir, "out/shader_cook_deps");
    EXPECT_EQ(c.texture_families, 0u);
    // A root is removed only when a slash and at least one more character follow it. So "assets/"
    // stays whole, "assetsx/y" is no match, and "Assets/x" fails on case. The output root is
    // stripped in the same way.
    const struct {
        const char* in;
        const char* rel;
    } cases[] = {
        {"assets/scenes/arena.qvt", "scenes/arena.qvt"}, {"assets/x", "x"},
        {"assets", "assets"},                            {"assets/", "assets/"},
        {"assetsx/y", "assetsx/y"},                      {"cooked/a/b.qva", "a/b.qva"},
        {"Assets/x", "Assets/x"},                        {"other/x", "other/x"},
    };
    for (const auto& k : cases) EXPECT_EQ(path_text(cook_relative_path(&c, k.in)), k.rel) << k.in;
}

TEST(CookPaths, OutputNames) {
    TestArena a(QV_MB(256));
    CookSettings c;
    cook_settings_default(&c);
    EXPECT_EQ(path_text(asset_cooked_path("assets/scenes/arena.qvt", &a.allocator)), "cooked/scenes/arena.qva");
    EXPECT_EQ(path_text(asset_cooked_path("cooked/scenes/a.qvt", &a.allocator)), "cooked/scenes/a.qva");
    // Every ".qvt" in the path is replaced, including the one inside the folder name.
    EXPECT_EQ(path_text(asset_cooked_path("assets/x.qvt.d/a.qvt", &a.allocator)), "cooked/x.qva.d/a.qva");
    // A path under no known root is kept whole and placed below the output root.
    EXPECT_EQ(path_text(asset_cooked_path("plain/a.qvt", &a.allocator)), "cooked/plain/a.qva");
    EXPECT_EQ(path_text(cook_cooked_path(&c, "assets/scenes/arena.qvt", &a.allocator)), "cooked/scenes/arena.qva");
    EXPECT_EQ(path_text(cook_output_path(&c, "assets/models/robot.glb", &a.allocator)), "cooked/models/robot.qva");
    EXPECT_EQ(path_text(cook_output_path(&c, "assets/robot.glb", &a.allocator)), "cooked/robot.qva");
    // Only the last extension goes: ".gz" is swapped, while ".tar" and the dot in the folder name
    // stay.
    EXPECT_EQ(path_text(cook_output_path(&c, "assets/a.b/robot.tar.gz", &a.allocator)), "cooked/a.b/robot.tar.qva");
    // The folder form adds a directory named after the file without its extension.
    EXPECT_EQ(path_text(cook_output_folder_path(&c, "assets/models/robot.glb", &a.allocator)),
              "cooked/models/robot/robot.qva");
    EXPECT_EQ(path_text(cook_output_folder_path(&c, "assets/robot.glb", &a.allocator)), "cooked/robot/robot.qva");
    // The mirror path changes the root and keeps the extension; the dependency path below appends
    // ".d" to the full name.
    EXPECT_EQ(path_text(cook_mirror_path(&c, "assets/scenes/arena.qvt", &a.allocator)), "cooked/scenes/arena.qvt");
    EXPECT_EQ(path_text(cook_deps_path(&c, "assets/scenes/arena.qvt", &a.allocator)),
              "cooked/cook_deps/scenes/arena.qvt.d");
    c.output_root = "out";
    // The backslash in the source comes out as a forward slash, and the changed output root takes
    // effect at once.
    EXPECT_EQ(path_text(cook_output_path(&c, "assets/models\\robot.glb", &a.allocator)), "out/models/robot.qva");
}

TEST(CookPaths, StripPrefixAndLists) {
    String rest = {};
    // The length is passed explicitly: 8 characters, of which the 7 of "assets/" are removed.
    EXPECT_TRUE(cook_strip_prefix(String{(char*)"assets/a", 8}, "assets", &rest));
    EXPECT_EQ(path_text(rest), "a");
    EXPECT_FALSE(cook_strip_prefix(String{(char*)"assets/", 7}, "assets", &rest));
    EXPECT_FALSE(cook_strip_prefix(String{(char*)"assetsa", 7}, "assets", &rest));

    TestArena a(QV_MB(256));
    CookPathList list = {};
    // The allocator and the maximum have to be set before the first append, which takes its memory
    // from them.
    list.allocator = &a.allocator;
    list.max = 10;
    EXPECT_FALSE(cook_list_append(nullptr, "x"));
    for (int i = 0; i < 10; i++) EXPECT_TRUE(cook_list_append(&list, "p"));
    // A refused append leaves the count at 10.
    EXPECT_FALSE(cook_list_append(&list, "one too many"));
    EXPECT_EQ(list.count, 10u);
    EXPECT_EQ(list.capacity, 10u);  // 8, then doubled but capped
}

class CookFiles : public AssetDirTest {};

TEST_F(CookFiles, FindSourceNewerAndParentDirs) {
    TestArena a(QV_MB(256));
    CookSettings c;
    cook_settings_default(&c);
    asset_ensure_parent_dir("assets/sfx/deep/hit.wav", &a.allocator);
    write_file("assets/sfx/deep/hit.wav", {1, 2, 3});
    // The same name exists under both roots, so the order of the list decides which one is found.
    write_file("cooked/sfx/deep/hit.wav", {1});
    // The second argument picks the root searched first: 0 for the assets, 1 for the cooked
    // output.
    const CookSearchList assets_first = cook_search_roots(&c, 0);
    const CookSearchList cooked_first = cook_search_roots(&c, 1);
    ASSERT_EQ(assets_first.count, 2u);
    EXPECT_STREQ(assets_first.roots[0], "assets");
    EXPECT_STREQ(cooked_first.roots[0], "cooked");
    // Root, name and extension are joined as they are, so the name has to bring its own leading
    // slash.
    EXPECT_EQ(path_text(cook_find_source(&assets_first, "/sfx/deep/hit", ".wav", &a.allocator)),
              "assets/sfx/deep/hit.wav");
    EXPECT_EQ(path_text(cook_find_source(&cooked_first, "/sfx/deep/hit", ".wav", &a.allocator)),
              "cooked/sfx/deep/hit.wav");
    EXPECT_EQ(cook_find_source(&cooked_first, "/sfx/none", ".wav", &a.allocator), nullptr);

    // A missing output makes the source count as newer, which forces a cook; a missing source does
    // not.
    EXPECT_TRUE(cook_source_newer("assets/sfx/deep/hit.wav", "cooked/missing.qva"));
    EXPECT_FALSE(cook_source_newer("assets/missing.wav", "cooked/sfx/deep/hit.wav"));
    // One second after the epoch, in microseconds, so the source written above is certainly newer.
    os_file_set_mtime("cooked/sfx/deep/hit.wav", 1000000);
    EXPECT_TRUE(cook_source_newer("assets/sfx/deep/hit.wav", "cooked/sfx/deep/hit.wav"));
    os_file_set_mtime("assets/sfx/deep/hit.wav", 1000000);
    // Equal times are not newer: the comparison is strict.
    EXPECT_FALSE(cook_source_newer("assets/sfx/deep/hit.wav", "cooked/sfx/deep/hit.wav"));
}
