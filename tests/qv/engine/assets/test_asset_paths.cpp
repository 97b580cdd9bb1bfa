// Path normalisation, extension mappers and the catalog.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "qv/src/engine/assets/asset_internal.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_dir.h"
#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Ties the end of the scratch scope to the destructor, so an ASSERT that leaves the test early
// still ends it. Strings taken from al() must not be used once the object is gone. Don't copy one:
// both destructors would end the same scope.
struct TempAl {
    ScratchScope scope;
    TempAl() { tctx_scratch_begin(&scope, nullptr); }
    ~TempAl() { tctx_temp_end(&scope.temp); }
    Allocator* al() { return &scope.allocator; }
};

class AssetPaths : public AssetDirTest {
protected:
    // Built anew for each test with the fixture object, and alive until the test body has ended.
    TestLaneScope lane;
};

}  // namespace

TEST_F(AssetPaths, Normalisation) {
    // These three files decide the unprefixed cases below: one name exists just under assets/, one
    // under both roots, and "neither.qva" under none.
    write_file("assets/only_source.png", {1});
    write_file("cooked/both.qva", {1});
    write_file("assets/both.qva", {1});
    TempAl t;
    const struct {
        const char* in;
        b32 remote;
        const char* out;
    } cases[] = {
        {"assets/a/b.qvt", 0, "assets/a/b.qvt"},
        {"/assets/a/b.qvt", 0, "assets/a/b.qvt"},
        {"\\assets/a/b.qvt", 0, "assets/a/b.qvt"},
        {"assets/a/b.qvt", 1, "cooked/a/b.qvt"},
        {"cooked/x.qva", 0, "cooked/x.qva"},
        {"cooked/x.qva", 1, "cooked/x.qva"},
        {"shaders/pbr.glsl", 0, "shaders/pbr.glsl"},
        {"shaders/pbr.glsl", 1, "shaders/pbr.glsl"},
        {"shaders/pbr.txt", 1, "cooked/shaders/pbr.txt"},
        {"only_source.png", 0, "assets/only_source.png"},
        {"only_source.png", 1, "cooked/only_source.png"},
        {"both.qva", 0, "cooked/both.qva"},
        {"neither.qva", 0, "cooked/neither.qva"},
    };
    // An unprefixed name is looked for on disk: cooked/ wins when both exist, assets/ is taken if
    // the file is just there, and a name found nowhere becomes cooked/. With remote set the disk
    // has no say, so "only_source.png" gives "cooked/only_source.png". The "shaders/" prefix is
    // kept for .glsl but not for .txt.
    for (const auto& c : cases) {
        EXPECT_EQ(path_text(asset_normalize_path(c.in, c.remote, nullptr, t.al())),
                  c.out) << c.in << " remote " << c.remote;
    }
    // Passing this pointer turns the disk lookup off: the same name that gave assets/ above now
    // gives cooked/, and the 1 tells the caller that the answer is a guess still to be checked.
    u32 unchecked = 0;
    EXPECT_EQ(path_text(asset_normalize_path("only_source.png", 0, &unchecked, t.al())), "cooked/only_source.png");
    EXPECT_EQ(unchecked, 1u);
    // Cleared so that the 1 from the call before can't reach the check below. A path that already
    // has its root needs no lookup, so nothing is left unchecked.
    unchecked = 0;
    EXPECT_EQ(path_text(asset_normalize_path("assets/x", 0, &unchecked, t.al())), "assets/x");
    EXPECT_EQ(unchecked, 0u);
    EXPECT_EQ(asset_resolve_path(nullptr, nullptr, t.al()), nullptr);
    // Without a system there is no remote root, so the path is resolved by the files on disk.
    EXPECT_EQ(path_text(asset_resolve_path(nullptr, "only_source.png", t.al())), "assets/only_source.png");
}

TEST_F(AssetPaths, BuiltinMappers) {
    AssetSystemDesc d = {};
    d.bare = 1;
    AssetSystem* a = asset_system_create(&d);
    // A bare system still has its mappers; leaving them out takes no_mappers, as the end of this
    // test shows.
    ASSERT_EQ(a->mapper_count, 11u);
    TempAl t;
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"assets/scenes/arena.qvt", "cooked/scenes/arena.qva"},
        {"assets/models/robot.glb", "cooked/models/robot/robot.qva"},
        {"assets/robot.vrm", "cooked/robot/robot.qva"},
        {"assets/m/r.gltf", "cooked/m/r/r.qva"},
        {"assets/sky/day.hdr", "cooked/sky/day.qva"},
        {"assets/t/a.png", "cooked/t/a.qva"},
        {"assets/t/a.jpg", "cooked/t/a.qva"},
        {"assets/s/hit.wav", "cooked/s/hit.qva"},
        {"engine/fonts/inter/Inter-Regular.ttf", "cooked/engine/fonts/inter/Inter-Regular.qva"},
        {"assets/f.otf", "cooked/f.qva"},
        {"shaders/pbr/lit.glsl", "cooked/shaders/lit_vulkan.qva"},
        {"assets/models/robot.GLB", "assets/models/robot.GLB"},
        {"assets/no_extension", "assets/no_extension"},
        {"assets/dir.glb/file", "assets/dir.glb/file"},
        {"cooked/x.qva", "cooked/x.qva"},
    };
    // The models get a folder of their own, so "robot.glb" becomes "robot/robot.qva", while images
    // and sounds just change extension. Matching is by exact case, which leaves ".GLB" alone, and
    // the extension must be in the last path part, which leaves "dir.glb/file" alone.
    for (const auto& c : cases) EXPECT_EQ(path_text(asset_apply_ext_mapper(a, c.in, t.al())), c.out) << c.in;
    EXPECT_EQ(asset_find_ext_mapper(a, "a.GLB"), nullptr);
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(asset_find_ext_mapper(a, "a.glb"), nullptr);
    EXPECT_STREQ(asset_find_ext_mapper(a, "a.glb")->extension, ".glb");
    // A mapper may be registered without a function; its paths then pass through unchanged.
    asset_add_ext_mapper(a, ".raw", nullptr);
    EXPECT_EQ(path_text(asset_apply_ext_mapper(a, "x/y.raw", t.al())), "x/y.raw");
    asset_system_destroy(a);

    d.no_mappers = 1;
    a = asset_system_create(&d);
    EXPECT_EQ(a->mapper_count, 0u);
    asset_system_destroy(a);
}

// A catalog blob with the given {path, type, source} entries.
static std::vector<u8> make_catalog(const std::vector<std::array<std::string, 3>>& entries) {
    BlobBytes w;
    // 72 is the 56-byte blob header followed by the 16 bytes at 56 that describe the entry array,
    // which starts right behind.
    w.grow(72);
    const u32 arr = 72;
    // All records are reserved before the strings are written because they must lie side by side,
    // 24 bytes apart: the entry with index 2 sits at 72 + 48 = 120. With nine entries the strings
    // can't start before 72 + 216 = 288.
    w.grow(arr + 24 * (u32)entries.size());
    for (u32 i = 0; i < entries.size(); i++) {
        w.string_blob(arr + 24 * i, entries[i][0]);
        // The record holds the hash of the type name, at 8, between the path at 0 and the source
        // at 16.
        w.put<u64>(arr + 24 * i + 8, reflect_type_hash(entries[i][1].c_str()));
        w.string_blob(arr + 24 * i + 16, entries[i][2]);
    }
    w.blob_ptr(56, arr, 24 * (u32)entries.size(), 24, "AssetCatalogEntryBlob");
    return w.finish("AssetCatalogBlob");
}

TEST_F(AssetPaths, CatalogIndexContainsAndResolve) {
    for (u32 lanes : {1u, 4u}) {
        std::vector<std::array<std::string, 3>> entries = {
            {"cooked/prefabs/door.qva", "PrefabBlobAsset", "assets/prefabs/door.qvt"},
            {"cooked/prefabs/nosrc.qva", "PrefabBlobAsset", ""},
            {"cooked/scenes/arena.qva", "SceneBlobAsset", "assets/scenes/arena.qvt"},
        };
        // Six more on top of the three above give nine, one more than fits a table of 16
        // positions.
        for (int i = 0; i < 6; i++) entries.push_back({"cooked/x" + std::to_string(i) + ".qva", "TestAssetNode", ""});
        write_file("cooked/catalog.qva", make_catalog(entries));  // 9 entries
        AssetLaneRun run;
        run.check = [](AssetSystem* a) {
            EXPECT_TRUE(asset_catalog_is_indexed(a));
            // The mask is the table size less one. Nine entries give 32 positions and the next
            // test's eight give 16, which fits the smallest power of two that is at least twice
            // the count: 18 rounds up to 32, 16 stays.
            EXPECT_EQ(a->catalog_mask + 1, 32u);
            ASSERT_NE(asset_catalog_get(a), nullptr);
            EXPECT_TRUE(asset_catalog_contains(a, "cooked/prefabs/door.qva"));
            EXPECT_TRUE(asset_catalog_contains(a, "cooked/x5.qva"));
            // Lookup is by cooked path, so a name with the source's extension isn't found even
            // though its cooked form is.
            EXPECT_FALSE(asset_catalog_contains(a, "cooked/prefabs/door.qvt"));
            EXPECT_FALSE(asset_catalog_contains(a, nullptr));
            TempAl t;
            // The source-style name is first turned into its cooked path,
            // "cooked/prefabs/door.qva", and the entry found there gives the source.
            EXPECT_EQ(path_text(asset_catalog_resolve(a, "prefabs/door.qvt", t.al())), "assets/prefabs/door.qvt");
            // The entry exists but names no source, and that is answered with null, as for an
            // unknown path.
            EXPECT_EQ(asset_catalog_resolve(a, "prefabs/nosrc.qvt", t.al()), nullptr);
            EXPECT_EQ(asset_catalog_resolve(a, "", t.al()), nullptr);
            // An entry added at run time wins over the one in the file. The second add for the
            // same path changes nothing: the first source stays and the count remains 1.
            asset_catalog_add(a, "cooked/prefabs/door.qva", 7, "assets/runtime/door.qvt");
            asset_catalog_add(a, "cooked/prefabs/door.qva", 7, "assets/second/door.qvt");
            EXPECT_EQ(path_text(asset_catalog_resolve(a, "prefabs/door.qvt", t.al())), "assets/runtime/door.qvt");
            EXPECT_EQ(a->runtime_catalog_count, 1u);
        };
        run_asset_lanes(lanes, run);
    }
}

TEST_F(AssetPaths, CatalogOfEightEntriesHasSixteenPositions) {
    std::vector<std::array<std::string, 3>> entries;
    // Eight is the largest count that still fits 16 positions; the nine of the test before tip it
    // over to 32.
    for (int i = 0; i < 8; i++) entries.push_back({"cooked/y" + std::to_string(i) + ".qva", "TestAssetNode", ""});
    write_file("cooked/catalog.qva", make_catalog(entries));
    AssetLaneRun run;
    run.check = [](AssetSystem* a) {
        EXPECT_TRUE(asset_catalog_is_indexed(a));
        EXPECT_EQ(a->catalog_mask + 1, 16u);
    };
    run_asset_lanes(1, run);
}

// A missing, empty or damaged cooked folder is one line naming where the catalog was looked for:
// no per-file line before it.
TEST_F(AssetPaths, MissingOrDamagedCatalogAnswersFromRuntimeEntriesOnly) {
    std::vector<u8> bad = make_catalog({{"cooked/a.qva", "TestAssetNode", "assets/a.qvt"}});
    bad[72 + 4] = 200;  // the first path's length runs past the blob
    const std::vector<u8> garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e', '\n'};
    std::vector<u8> other_version = make_catalog({});
    // An exclusive or with a nonzero mask changes the byte whatever it held, so this stays a wrong
    // version even when the current one moves on. With 23 it gives 104.
    other_version[24] ^= 0x7F;  // the header's version
    const struct {
        const char* what;
        const std::vector<u8>* catalog;  // null: no catalog file
        bool damaged;
    } cases[] = {
        {"no cooked folder", nullptr, false},
        {"an empty cooked folder", nullptr, false},
        {"entries past the blob", &bad, true},
        {"not a blob", &garbage, true},
        {"another blob version", &other_version, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a catalog. The file has to go first, since a folder can be
        // removed only when it is empty.
        remove("cooked/catalog.qva");
        if (c.catalog) write_file("cooked/catalog.qva", *c.catalog);
        // The label selects the setup here: change the text of the first case and its folder would
        // no longer be removed.
        if (!c.catalog && std::string(c.what) == "no cooked folder") remove("cooked");
        if (!c.catalog && std::string(c.what) != "no cooked folder") os_directory_create("cooked");
        // Opened after the setup and before the run, so the count below covers what the run itself
        // says.
        TestLogCapture log;
        AssetLaneRun run;
        run.check = [&](AssetSystem* a) {
            EXPECT_EQ(asset_get_state(a, a->catalog), (u32)ASSET_STATE_FAILED);
            EXPECT_FALSE(asset_catalog_is_indexed(a));
            EXPECT_FALSE(asset_catalog_contains(a, "cooked/a.qva"));
            // Runtime entries work without an index: the path just reported as absent can be
            // resolved once it has been added.
            asset_catalog_add(a, "cooked/a.qva", 1, "assets/a.qvt");
            TempAl t;
            EXPECT_EQ(path_text(asset_catalog_resolve(a, "a.qvt", t.al())), "assets/a.qvt");
        };
        run_asset_lanes(1, run);
        // Said once, with where the program looked, and nothing else said.
        char cwd[1024];
        ASSERT_NE(os_current_dir(cwd, sizeof cwd), nullptr);
        const std::string where = std::string(cwd) + "/cooked/catalog.qva";
        int said = 0;
        // Adds one for a line at warning level or above. A count of exactly 1 together with the
        // message check below means that the expected line is the one that was said.
        for (const TestLogCapture::Line& l : log.snapshot()) said += l.level >= LOG_WARN;
        EXPECT_EQ(said, 1) << log.text();
        EXPECT_TRUE(log.has(LOG_WARN, "assets",
                            qv_test_msg(c.damaged ? ASSET_MSG_CATALOG_DAMAGED : ASSET_MSG_NO_CATALOG, where)))
            << log.text();
    }
    // Leaves the folder without the last damaged catalog.
    remove("cooked/catalog.qva");
}

// With the cooked data found in a content folder (a program started from elsewhere), the message
// names the catalog's place there, not the working folder.
TEST_F(AssetPaths, MissingCatalogInTheContentFolderIsSaidWithThatFolder) {
    char cwd[1024];
    ASSERT_NE(os_current_dir(cwd, sizeof cwd), nullptr);
    const std::string content = std::string(cwd) + "/elsewhere";
    // This setting belongs neither to the system nor to the fixture, so it would outlast the test;
    // it is put back right after the run, before any check.
    ASSERT_TRUE(os_set_content_dir(content.c_str()));
    TestLogCapture log;
    AssetLaneRun run;
    run.check = [](AssetSystem* a) { EXPECT_EQ(asset_get_state(a, a->catalog), (u32)ASSET_STATE_FAILED); };
    run_asset_lanes(1, run);
    os_set_content_dir("");
    EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg(ASSET_MSG_NO_CATALOG, content + "/cooked/catalog.qva")));
    EXPECT_EQ(log.count(LOG_WARN, "cooked data:"), 1);
}

// A source document cooked with the text-document cook is what a request for the source
// path loads, through the ".qvt" mapper; the catalog names its source.
TEST_F(AssetPaths, CookedDocumentIsServedForItsSourcePath) {
    const char* doc = "type TestAssetNode\nversion 1\n---\nvalue 5\n";
    // strlen leaves out the terminating zero, which is not part of the document.
    write_file("assets/items/sword.qvt", std::vector<u8>(doc, doc + strlen(doc)));
    {
        // The cooked path lives in this scratch scope, so cooking the file has to happen inside
        // the block.
        TempAl t;
        const char* cooked = asset_cooked_path("assets/items/sword.qvt", t.al());
        ASSERT_STREQ(cooked, "cooked/items/sword.qva");
        ASSERT_TRUE(qvtext_cook_file("assets/items/sword.qvt", cooked, type_table_get("TestAssetNode")));
    }
    write_file("cooked/catalog.qva", make_catalog({{"cooked/items/sword.qva", "TestAssetNode", "assets/items/sword.qvt"}}));
    for (u32 lanes : {1u, 4u, 16u}) {
        // Static because the setup and check functions capture nothing and still have to share the
        // handle. Setup overwrites it in each round, before check reads it.
        static AssetHandle sword;
        AssetLaneRun run;
        run.setup = [](AssetSystem* a) {
            AssetLoadDesc d = {};
            // The request names the source, without any root. The check for
            // "cooked/items/sword.qva" below shows that what gets loaded is the cooked file.
            d.path = "items/sword.qvt";
            d.tag = "TestAssetNode";
            sword = asset_load(a, &d);
        };
        run.check = [](AssetSystem* a) {
            ASSERT_TRUE(asset_is_ready(a, sword));
            EXPECT_STREQ(asset_get_path(a, sword), "cooked/items/sword.qva");
            EXPECT_EQ(((const TestAssetNode*)asset_get_data(a, sword))->value, 5u);
            TempAl t;
            EXPECT_EQ(path_text(asset_catalog_resolve(a, "items/sword.qvt", t.al())), "assets/items/sword.qvt");
        };
        run_asset_lanes(lanes, run);
    }
}
