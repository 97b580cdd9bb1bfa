// The cook cache over real files: fresh and stale stamps, touched inputs, lanes, the
// manifest on disk and its header test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/cook_cache.h"
#include "qv/src/engine/assets/cook_hash.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/support/log_capture.h"

namespace {

// These tests drive a cook cache through its whole life: files are written and backdated, a stamp
// is put under a key, a save publishes it, and the freshness check then compares the stamp with
// what is on disk. The order matters, because a put can't be found until the save and a closed
// cache finds nothing. The fixture shares one arena and one settings value among the caches of a
// test. Later tests reopen the manifest with a second cache to prove that the stamps reached the
// disk, or damage it first to see it refused.
class CookCacheTest : public AssetDirTest {
protected:
    TestLaneScope lane;
    CookSettings settings;
    TestArena mem{QV_MB(256)};
    void SetUp() override {
        AssetDirTest::SetUp();
        cook_settings_default(&settings);
    }
    void open(CookCache* c, u32 lanes = 1) { cook_cache_open(c, &settings, &mem.allocator, lanes); }
    // Backdates a file so that a stamp recorded now counts it as older.
    static void age(const char* path, u64 seconds_ago = 100) {
        // File times are in microseconds: the clock's milliseconds go back by seconds * 1000, then
        // are scaled by 1000. With the default 100 the file is dated 100,000 ms before now.
        os_file_set_mtime(path, (os_wall_clock_ms() - seconds_ago * 1000) * 1000);
    }
    void put(CookCache* c, const char* key, const char* in, const char* out) {
        // The addresses of the two parameters serve as arrays of one element, so they are good
        // only during this call.
        cook_cache_put_files(c, key, &in, 1, &out, 1, &mem.allocator);
    }
};

}  // namespace

TEST_F(CookCacheTest, FreshStaleAndTouched) {
    write_file("assets/a.qvt", {'a', '1'});
    write_file("cooked/a.qva", {'x'});
    age("assets/a.qvt");
    CookCache c;
    open(&c);
    // A key without a stamp counts as stale, so a first cook needs no special case.
    EXPECT_FALSE(cook_cache_is_fresh(&c, "k", &mem.allocator));
    put(&c, "k", "assets/a.qvt", "cooked/a.qva");
    EXPECT_EQ(cook_cache_find(&c, "k"), nullptr);  // not visible before the save
    EXPECT_TRUE(cook_cache_save(&c));
    ASSERT_NE(cook_cache_find(&c, "k"), nullptr);
    EXPECT_EQ(cook_cache_input_count(&c, "k"), 1u);
    EXPECT_EQ(cook_cache_find(&c, "k")->version, 27u);
    EXPECT_TRUE(cook_cache_is_fresh(&c, "k", &mem.allocator));

    // Touched but unchanged: fresh, and the next save records the new time.
    age("assets/a.qvt", 50);
    // Copied as a value before the check and the save, since those two together replace the
    // recorded time. The file went from 100 to 50 seconds back, so the times differ while the
    // bytes do not.
    const u64 old_time = cook_cache_find(&c, "k")->inputs[0].mtime;
    EXPECT_TRUE(cook_cache_is_fresh(&c, "k", &mem.allocator));
    cook_cache_save(&c);
    EXPECT_NE(cook_cache_find(&c, "k")->inputs[0].mtime, old_time);
    EXPECT_TRUE(cook_cache_is_fresh(&c, "k", &mem.allocator));

    // Changed content: stale.
    write_file("assets/a.qvt", {'a', '2'});
    // The new content has the same two-byte length as the old, and its time differs from the
    // recorded one (40 seconds back, not 50). Only the bytes themselves can show the change.
    age("assets/a.qvt", 40);
    EXPECT_FALSE(cook_cache_is_fresh(&c, "k", &mem.allocator));
    // A second put under a known key replaces its stamp at the next save.
    put(&c, "k", "assets/a.qvt", "cooked/a.qva");
    cook_cache_save(&c);
    EXPECT_TRUE(cook_cache_is_fresh(&c, "k", &mem.allocator));

    // A deleted output: stale even though every input matches.
    os_delete_file("cooked/a.qva");
    EXPECT_FALSE(cook_cache_is_fresh(&c, "k", &mem.allocator));
    // Restored because the next key names the same output; its stale result must come from the
    // missing input alone.
    write_file("cooked/a.qva", {'x'});

    // A missing input stays stale.
    write_file("assets/b.qvt", {'b'});
    age("assets/b.qvt");
    put(&c, "kb", "assets/b.qvt", "cooked/a.qva");
    cook_cache_save(&c);
    os_delete_file("assets/b.qvt");
    EXPECT_FALSE(cook_cache_is_fresh(&c, "kb", &mem.allocator));
    cook_cache_close(&c);
    // A closed cache answers like an empty one: no stamp and not fresh.
    EXPECT_EQ(cook_cache_find(&c, "k"), nullptr);
    EXPECT_FALSE(cook_cache_is_fresh(&c, "k", &mem.allocator));
}

TEST_F(CookCacheTest, TouchMovesOlderOutputsForward) {
    write_file("assets/t.qvt", {'t'});
    write_file("cooked/t.qva", {'o'});
    write_file("touch.txt", {'n'});
    // Three distinct ages: the input is 300 seconds old, the output 200, and touch.txt was written
    // just now. The output is therefore newer than its input but older than the touch file.
    age("assets/t.qvt", 300);
    age("cooked/t.qva", 200);
    CookCache c;
    open(&c);
    put(&c, "t", "assets/t.qvt", "cooked/t.qva");
    cook_cache_save(&c);
    OsFileInfo before, after, touch;
    os_file_stat(&before, "cooked/t.qva");
    // The plain check must leave the output's time alone; only the touch variant below may move
    // it.
    EXPECT_TRUE(cook_cache_is_fresh(&c, "t", &mem.allocator));
    os_file_stat(&after, "cooked/t.qva");
    EXPECT_EQ(after.mtime, before.mtime);
    // Also returns fresh, and as a side effect gives the output exactly the time of touch.txt,
    // about 200 seconds forward.
    EXPECT_TRUE(cook_cache_is_fresh_touch(&c, "t", "touch.txt", &mem.allocator));
    os_file_stat(&after, "cooked/t.qva");
    os_file_stat(&touch, "touch.txt");
    EXPECT_EQ(after.mtime, touch.mtime);
    cook_cache_close(&c);
}

TEST_F(CookCacheTest, FlagsVersionsAndTypes) {
    write_file("assets/f.qvt", {'f'});
    write_file("cooked/f.qva", {'o'});
    age("assets/f.qvt");
    CookCache c;
    open(&c);
    const char* in = "assets/f.qvt";
    const char* out = "cooked/f.qva";
    // Three hashes with one repeated, in no set order, to show that the put does the sorting and
    // removes the duplicate.
    const u32 types[3] = {reflect_type_hash("TestAssetNode"), reflect_type_hash("AssetCatalogBlob"),
                          reflect_type_hash("TestAssetNode")};
    CookStampDesc d = {};
    d.inputs = &in;
    d.input_count = 1;
    d.outputs = &out;
    d.output_count = 1;
    d.flags = 2;
    d.type_hashes = types;
    d.type_hash_count = 3;
    cook_cache_put(&c, "flagged", &d, &mem.allocator);
    // The same description is used again with only the flags changed, so the two stamps differ in
    // nothing else.
    d.flags = 0;
    cook_cache_put(&c, "plain", &d, &mem.allocator);
    cook_cache_save(&c);
    const CookStamp* s = cook_cache_find(&c, "flagged");
    ASSERT_EQ(s->type_hash_count, 2u);  // sorted, duplicates dropped
    EXPECT_LT(s->type_hashes[0], s->type_hashes[1]);
    // The stored hash covers the cleaned list of two types, not the three that were passed in.
    EXPECT_EQ(s->types_hash, cook_types_hash(&c, s->type_hashes, 2));
    // Required flags belong to the cache and are compared at check time: a stamp with flags 2
    // passes when 2 is required and fails when 1 is.
    c.required_flags = 2;
    EXPECT_TRUE(cook_cache_is_fresh(&c, "flagged", &mem.allocator));
    c.required_flags = 1;
    EXPECT_FALSE(cook_cache_is_fresh(&c, "flagged", &mem.allocator));
    EXPECT_TRUE(cook_cache_is_fresh(&c, "plain", &mem.allocator));  // flags 0: fresh whatever is required
    // No flags are required from here on; the two checks below turn on the stamp's version and its
    // layout hash instead.
    c.required_flags = 0;
    ((CookStamp*)cook_cache_find(&c, "plain"))->version = 26;
    // The pointer from the find leads to the cache's own stamp, so the edit through the cast is
    // what the check reads. Version 26 no longer equals the current 27.
    EXPECT_FALSE(cook_cache_is_fresh(&c, "plain", &mem.allocator));
    ((CookStamp*)cook_cache_find(&c, "flagged"))->types_hash ^= 1;  // a layout changed since
    EXPECT_FALSE(cook_cache_is_fresh(&c, "flagged", &mem.allocator));
    cook_cache_close(&c);
}

TEST_F(CookCacheTest, ManifestKeptAcrossRunsAndLaneOrder) {
    write_file("assets/m.qvt", {'m'});
    write_file("cooked/m.qva", {'o'});
    age("assets/m.qvt");
    run_lanes(4, [&](u32) {
        // Static so that all four lanes work on one cache; a plain local would give each lane its
        // own.
        static CookCache c;
        ThreadContext* ctx = tctx_get();
        if (ctx->lane == 0) open(&c, 4);
        // Only lane 0 opens the cache, so the others wait here before they put into it.
        lane_sync(ctx, __FILE__, __LINE__);
        // Every lane puts the same key; the last lane's stamp is kept.
        const std::string out = "cooked/m.qva";
        const char* in = "assets/m.qvt";
        const char* o = out.c_str();
        CookStampDesc d = {};
        d.inputs = &in;
        d.input_count = 1;
        d.outputs = &o;
        d.output_count = 1;
        // Marks each stamp with its lane: lanes 0 to 3 write flags 100 to 103, so a kept value of
        // 103 shows that lane 3 won.
        d.flags = 100 + ctx->lane;
        ScratchScope s;
        tctx_scratch_begin(&s, nullptr);
        cook_cache_put(&c, "shared", &d, &s.allocator);
        // The scratch memory is given back before the save, so a stamp must not rely on it after
        // the put returns.
        tctx_temp_end(&s.temp);
        // Every put has to be finished before lane 0 saves, or the last lane's stamp could be
        // missing from the merge.
        lane_sync(ctx, __FILE__, __LINE__);
        if (ctx->lane == 0) {
            EXPECT_TRUE(cook_cache_save(&c));
            EXPECT_EQ(cook_cache_find(&c, "shared")->flags, 103u);
            cook_cache_close(&c);
        }
        // Holds the other lanes, and their local path strings, until lane 0 has saved and closed.
        lane_sync(ctx, __FILE__, __LINE__);
    });
    ASSERT_TRUE(os_file_exists("cooked/cook_stamps.index"));
    CookCache c;
    // Opened for one lane although four wrote the manifest: the file does not depend on the lane
    // count.
    open(&c);
    ASSERT_NE(cook_cache_find(&c, "shared"), nullptr);
    EXPECT_EQ(cook_cache_find(&c, "shared")->flags, 103u);
    EXPECT_STREQ(cook_cache_find(&c, "shared")->outputs[0], "cooked/m.qva");
    EXPECT_TRUE(cook_cache_is_fresh(&c, "shared", &mem.allocator));
    cook_cache_close(&c);
}

TEST_F(CookCacheTest, BadManifestsAreIgnoredAndReplaced) {
    write_file("assets/b.qvt", {'b'});
    write_file("cooked/b.qva", {'o'});
    age("assets/b.qvt");
    CookCache c;
    open(&c);
    put(&c, "b", "assets/b.qvt", "cooked/b.qva");
    cook_cache_save(&c);
    cook_cache_close(&c);
    const std::string good = read_text("cooked/cook_stamps.index");
    ASSERT_TRUE(cook_stamp_manifest_valid(good.data(), good.size()));
    // The first record starts at byte 72, so 71 bytes cut the header one byte short.
    EXPECT_FALSE(cook_stamp_manifest_valid(good.data(), 71));

    std::vector<std::string> bad;
    bad.push_back(good.substr(0, 71));
    std::string size = good;
    // Flipping the lowest bit of the size at byte 8 puts it one off from the real length.
    size[8] ^= 1;
    bad.push_back(size);
    std::string elem = good;
    elem[56 + 8] = 80;  // records of 80 bytes: not this manifest's records
    bad.push_back(elem);
    std::string key = good;
    key[72 + 4] = 120;  // a key longer than the file
    bad.push_back(key);
    for (const std::string& b : bad) {
        // Each pass lays a damaged manifest over the valid one that the previous pass saved.
        // Opening must yield no stamps, and the save after a new put must write a valid file
        // again.
        write_file("cooked/cook_stamps.index", std::vector<u8>(b.begin(), b.end()));
        TestLogCapture log;
        CookCache d;
        open(&d);
        EXPECT_EQ(cook_cache_find(&d, "b"), nullptr);
        put(&d, "b2", "assets/b.qvt", "cooked/b.qva");
        EXPECT_TRUE(cook_cache_save(&d));
        cook_cache_close(&d);
        const std::string now = read_text("cooked/cook_stamps.index");
        EXPECT_TRUE(cook_stamp_manifest_valid(now.data(), now.size()));
    }
}

TEST_F(CookCacheTest, AFailedWriteStaysDirty) {
    write_file("assets/w.qvt", {'w'});
    os_directory_create("cooked/cook_stamps.index");  // a directory where the file goes
    CookCache c;
    open(&c);
    // The output cooked/w.qva is never written. Recording a stamp works without it, and this test
    // looks only at whether the stamp is found, not at freshness.
    put(&c, "w", "assets/w.qvt", "cooked/w.qva");
    TestLogCapture log;
    EXPECT_FALSE(cook_cache_save(&c));
    // The dirty mark survives the failure, so the second save below writes the same stamp without
    // another put.
    EXPECT_EQ(c.dirty, 1u);
    // Works because the directory is still empty; it clears the path for the manifest file.
    rmdir("cooked/cook_stamps.index");
    EXPECT_TRUE(cook_cache_save(&c));
    EXPECT_EQ(c.dirty, 0u);
    cook_cache_close(&c);
    CookCache d;
    open(&d);
    EXPECT_NE(cook_cache_find(&d, "w"), nullptr);
    cook_cache_close(&d);
}

TEST_F(CookCacheTest, RecordAfterASave) {
    write_file("assets/scenes/arena.qvt", {'s'});
    write_file("cooked/scenes/arena.qva", {'c'});
    age("assets/scenes/arena.qvt");
    const u32 types[2] = {reflect_type_hash("TestAssetNode"), 77};
    // Takes no cache, and the stamp must already be in the manifest on disk when the cache below
    // is opened.
    cook_cache_record("assets/scenes/arena.qvt", "cooked/scenes/arena.qva", types, 2);
    CookCache c;
    open(&c);
    // The key is the source's dependency path under the output root. It is only a name here: no
    // such file is created, as the last check shows.
    const CookStamp* s = cook_cache_find(&c, "cooked/cook_deps/scenes/arena.qvt.d");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->inputs[0].path, "assets/scenes/arena.qvt");
    EXPECT_EQ(s->type_hash_count, 2u);
    EXPECT_TRUE(cook_cache_is_fresh(&c, "cooked/cook_deps/scenes/arena.qvt.d", &mem.allocator));
    EXPECT_FALSE(os_file_exists("cooked/cook_deps/scenes/arena.qvt.d"));
    cook_cache_close(&c);
}
