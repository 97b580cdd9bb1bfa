// The SDK root: folder names, install checks, listings, hub configuration.
#include <string.h>
#include <unistd.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/store/store_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

using StoreRecords = StoreTest;

TEST_F(StoreRecords, FolderNamesAndSegments) {
    StoreTestArena a;
    // The last argument selects source mode, which adds "-source" once: "1.4" becomes
    // "1.4-source", and a name that already ends so is left alone.
    EXPECT_STREQ(engine_store_version_dir_name(&a.allocator, "1.4", 0), "1.4");
    EXPECT_STREQ(engine_store_version_dir_name(&a.allocator, "1.4", 1), "1.4-source");
    EXPECT_STREQ(engine_store_version_dir_name(&a.allocator, "1.4-source", 1), "1.4-source");
    // The root does not exist, so there is no folder to find and the result falls back to the
    // plain naming rule.
    EXPECT_STREQ(engine_store_resolve_version_dir(&a.allocator, "/nowhere", "2.0", 1), "2.0-source");

    // Dots are refused only when the whole segment is "." or "..". Three dots, inner dots and a
    // leading dash are ordinary names.
    const char* valid[] = {"1.4", "a..b", "-x", "..."};
    for (const char* v : valid) EXPECT_TRUE(engine_store_segment_valid(v)) << v;
    // Backslash and colon are refused on this platform too, alongside the slash, so the rule for a
    // folder name does not depend on the system.
    const char* invalid[] = {"", ".", "..", "a/b", "a\\b", "c:x", "../x"};
    for (const char* v : invalid) EXPECT_FALSE(engine_store_segment_valid(v)) << v;
    EXPECT_FALSE(engine_store_segment_valid(nullptr));
}

// A match needs the folder name to equal the name derived from the manifest's version and mode.
// Having a readable manifest is not enough.
TEST_F(StoreRecords, InstallMatchesTheFolderOfItsVersionAndMode) {
    const std::string root = qv_test_make_temp_dir("store-match");
    // A source install of 1.4 belongs in 1.4-source, so the same manifest is a mismatch in folder
    // 1.4 and a match in the next one.
    store_make_install(root, "1.4", "1.4", "source");
    store_make_install(root, "1.4-source", "1.4", "source");
    store_make_install(root, "2.0", "2.0");
    store_make_install(root, "2.1", "2.0");
    store_write(root + "/bad/qvsdk.qvt", "not a document");
    EXPECT_FALSE(engine_store_install_matches(root.c_str(), "1.4", nullptr));
    EXPECT_TRUE(engine_store_install_matches(root.c_str(), "1.4-source", nullptr));
    // Passing the type record explicitly gives the same answer as nullptr does in the other
    // checks.
    EXPECT_TRUE(engine_store_install_matches(root.c_str(), "2.0", type_table_get("QvSdkManifest")));
    EXPECT_FALSE(engine_store_install_matches(root.c_str(), "2.1", nullptr));
    EXPECT_FALSE(engine_store_install_matches(root.c_str(), "bad", nullptr));
    EXPECT_FALSE(engine_store_install_matches(root.c_str(), "absent", nullptr));
}

TEST_F(StoreRecords, ListingInstallsSkipsStagingAndBrokenFolders) {
    const std::string root = qv_test_make_temp_dir("store-list");
    // A manifest inside .staging is never read.
    store_make_install(root, ".staging", "9.9");
    store_make_install(root, "1.4", "1.4");
    store_write(root + "/1.4/bin/tool", std::string(1000, 'x'));
    // 70 characters, longer than the row's version field can hold. The listing must cut it to the
    // first 63 instead of dropping the row.
    const std::string long_version(70, 'v');
    store_make_install(root, "long", long_version, "source");
    store_write(root + "/empty/readme.txt", "no manifest");
    store_write(root + "/corrupt/qvsdk.qvt", "garbage");

    StoreTestArena a;
    StoreInstallList list = {};
    TestLogCapture log;
    EXPECT_TRUE(engine_store_list_installs(root.c_str(), &list, &a.allocator));
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.allocator, &a.allocator);
    std::vector<std::string> versions;
    for (u32 i = 0; i < list.count; i++) versions.push_back(list.rows[i].version);
    // Rows come in no promised order, so each is picked by its version. Exactly two rows were
    // asserted above, which makes the other index the remaining one.
    const StoreInstallEntry* plain = versions[0] == "1.4" ? &list.rows[0] : &list.rows[1];
    const StoreInstallEntry* cut = versions[0] == "1.4" ? &list.rows[1] : &list.rows[0];
    EXPECT_STREQ(plain->mode, "precompiled");
    EXPECT_STREQ(plain->platform, "linux");
    EXPECT_STREQ(plain->git_sha, "abc123");
    // The size covers the whole install folder: the 1000-byte tool plus the manifest, whose length
    // is read back and not hard-coded.
    EXPECT_EQ(plain->size_bytes, 1000u + test_read_file(root + "/1.4/qvsdk.qvt").size());
    EXPECT_EQ(std::string(cut->version), long_version.substr(0, 63));
    EXPECT_STREQ(cut->mode, "source");

    EXPECT_TRUE(log.has(LOG_WARN, "store", qv_test_msg(ENGINE_STORE_MSG_MISSING_MANIFEST, root + "/empty")));
    EXPECT_TRUE(log.has(LOG_WARN, "store", qv_test_msg(ENGINE_STORE_MSG_CORRUPT_MANIFEST, root + "/corrupt")));
    // Two warnings in total, one per broken folder. A third would mean that .staging had been
    // examined as an install.
    EXPECT_EQ(log.count(), 2u) << log.text();

    // A list with a maximum stops adding there.
    StoreInstallList capped = {};
    capped.max_capacity = 1;
    engine_store_list_installs(root.c_str(), &capped, &a.allocator);
    EXPECT_EQ(capped.count, 1u);

    // Only a staging folder: nothing listed.
    const std::string only = qv_test_make_temp_dir("store-only-staging");
    store_make_install(only, ".staging", "1.0");
    StoreInstallList none = {};
    engine_store_list_installs(only.c_str(), &none, &a.allocator);
    EXPECT_EQ(none.count, 0u);
}

TEST_F(StoreRecords, ListingComponents) {
    const std::string root = qv_test_make_temp_dir("store-components");
    store_make_install(root, "1.4", "1.4");
    StoreComponentEntry rows[8];
    // Tells apart two cases that both return 0 rows: components does not exist (set) and
    // components exists but is empty (cleared).
    b32 no_folder = 0;
    EXPECT_EQ(engine_store_list_components(root.c_str(), "1.4", rows, 8, &no_folder), 0u);
    EXPECT_TRUE(no_folder);

    mkdir((root + "/1.4/components").c_str(), 0755);
    EXPECT_EQ(engine_store_list_components(root.c_str(), "1.4", rows, 8, &no_folder), 0u);
    EXPECT_FALSE(no_folder);

    // A listed file that is missing counts in file_count only.
    store_write(root + "/1.4/bin/a", std::string(10, 'a'));
    store_write(root + "/1.4/components/tools.qvt", store_receipt_doc("tools", {"bin/a", "bin/missing"}));
    TestLogCapture log;
    ASSERT_EQ(engine_store_list_components(root.c_str(), "1.4", rows, 8, &no_folder), 1u);
    EXPECT_STREQ(rows[0].name, "tools");
    EXPECT_STREQ(rows[0].git_sha, "def456");
    EXPECT_STREQ(rows[0].built_at, "2026-02-02");
    // Both listed files are counted, though only bin/a exists; bytes adds up what is found on
    // disk, here 10.
    EXPECT_EQ(rows[0].file_count, 2u);
    EXPECT_EQ(rows[0].bytes, 10u);

    // Capacity 2 of five receipts, one of them corrupt and one not a document at all: two rows, and
    // the corrupt one does not use one up.
    for (const char* n : {"b", "c", "d"}) store_write(root + "/1.4/components/" + n + ".qvt", store_receipt_doc(n, {"x"}));
    store_write(root + "/1.4/components/zz.qvt", "broken");
    store_write(root + "/1.4/components/notes.txt", "ignored");
    // Sized to exactly the capacity passed, so the call must stop writing after two rows. The flag
    // pointer may be null when the caller does not need it.
    StoreComponentEntry two[2];
    EXPECT_EQ(engine_store_list_components(root.c_str(), "1.4", two, 2, nullptr), 2u);
    StoreComponentEntry all[8];
    // Four rows are tools, b, c and d. zz.qvt is dropped with a warning and notes.txt is passed
    // over for its extension.
    EXPECT_EQ(engine_store_list_components(root.c_str(), "1.4", all, 8, nullptr), 4u);
    EXPECT_TRUE(log.has(LOG_WARN, "store", qv_test_msg(ENGINE_STORE_MSG_CORRUPT_RECEIPT, root + "/1.4/components/zz.qvt")));
}

TEST_F(StoreRecords, HubConfigurationRoundTrip) {
    const std::string dir = qv_test_make_temp_dir("store-hub");
    // The folder "deeper" does not exist yet; writing has to create it.
    const std::string path = dir + "/deeper/hub.qvt";
    // The null middle field must be written as an empty string, which is what reading it back
    // yields.
    StoreHubFields f = {"1.4", nullptr, "always"};
    ASSERT_TRUE(engine_store_write_hub_config(path.c_str(), &f));
    StoreTestArena a;
    void* blob = nullptr;
    ASSERT_TRUE(engine_store_read_hub_config(path.c_str(), &blob, &a.allocator));
    // The blob is used directly as the record, without a conversion step, so the struct and its
    // registered layout have to agree. Its memory comes from the arena.
    const QvHubConfig* h = (const QvHubConfig*)blob;
    EXPECT_STREQ(blob_string_get(&h->default_version), "1.4");
    EXPECT_STREQ(blob_string_get(&h->last_seen_utc), "");
    EXPECT_STREQ(blob_string_get(&h->install_choice), "always");
    // rfind with position 0 can match only at the start, so a result of 0 means the file begins
    // with the type line.
    EXPECT_EQ(test_read_file(path).rfind("type QvHubConfig\n", 0), 0u);

    TestLogCapture log;
    // A missing file is a normal state: reading answers false and logs nothing. A file that exists
    // but does not parse is logged as an error.
    EXPECT_FALSE(engine_store_read_hub_config((dir + "/absent.qvt").c_str(), &blob, &a.allocator));
    EXPECT_EQ(log.count(), 0u);
    store_write(dir + "/bad.qvt", "nothing here");
    EXPECT_FALSE(engine_store_read_hub_config((dir + "/bad.qvt").c_str(), &blob, &a.allocator));
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_PARSE_FAILED, dir + "/bad.qvt"));

    log.clear();
    // A plain file stands where a folder is needed, so neither the folder nor hub.qvt can be
    // created, whatever the user's rights.
    store_write(dir + "/file", "x");
    EXPECT_FALSE(engine_store_write_hub_config((dir + "/file/hub.qvt").c_str(), &f));
    EXPECT_EQ(log.only(LOG_ERROR, "store"), qv_test_msg(ENGINE_STORE_MSG_WRITE_FAILED, dir + "/file/hub.qvt"));
}

// The link leads to a folder with 1000 bytes outside the tree. The expected 12 is 7 + 5 from the
// real files, so neither the target nor the link itself adds anything. Not following links also
// keeps a link cycle from looping.
TEST_F(StoreRecords, TreeSizeDoesNotFollowFolderLinks) {
    const std::string dir = qv_test_make_temp_dir("store-tree");
    const std::string other = qv_test_make_temp_dir("store-tree-other");
    store_write(dir + "/a", std::string(7, 'a'));
    store_write(dir + "/sub/deeper/b", std::string(5, 'b'));
    store_write(other + "/big", std::string(1000, 'c'));
    ASSERT_EQ(symlink(other.c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(engine_store_tree_size(dir.c_str()), 12u);
    EXPECT_EQ(engine_store_tree_size((dir + "/absent").c_str()), 0u);
}

// Pins the size in bytes of each stored record. Records are read by casting a blob to its struct,
// so a changed field that alters a size has to be noticed here and the table updated with it.
TEST_F(StoreRecords, RecordLayoutsAreRegistered) {
    struct Case {
        const char* name;
        u32 size;
    };
    const Case cases[] = {{"QvSdkManifest", 96},      {"QvComponentReceipt", 120}, {"QvTemplateReceipt", 88},
                          {"QvReleasesManifest", 80}, {"QvRelease", 48},           {"QvReleaseComponent", 40},
                          {"QvTemplateCatalog", 80},  {"QvTemplateEntry", 88},     {"QvTemplateInfo", 80},
                          {"QvUpdatePolicy", 72},     {"QvStagedUpdate", 72},      {"QvCliUpdateCache", 80},
                          {"QvHubConfig", 80}};
    for (const Case& c : cases) {
        const TypeRecord* t = type_table_get(c.name);
        // Has to be an ASSERT: the next check reads through t, and a type that is not registered
        // gives a null pointer.
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->size, c.size) << c.name;
    }
}
