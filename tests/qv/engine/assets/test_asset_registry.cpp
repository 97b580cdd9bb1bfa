// Handles and entries, the path map, requests, loads over files, commit, dependencies,
// release, replacement, hooks and listeners, in-memory assets and blob references.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/formats/zip.h"
#include "qv/src/os/os_vmem.h"
#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/support/log_capture.h"

namespace {

class AssetRegistry : public AssetDirTest {
protected:
    // Lives as long as the fixture object, which gtest builds anew for each test, so a system made
    // by bare() has to be destroyed within the body.
    TestLaneScope lane;
    // Makes a system without the standard setup, so counts such as pending loads and resident
    // bytes contain just what the test itself asked for. The caller owns the result and destroys
    // it.
    AssetSystem* bare() {
        AssetSystemDesc d = {};
        d.bare = 1;
        AssetSystem* a = asset_system_create(&d);
        register_test_node(a);
        return a;
    }
};

u32 node_value(AssetSystem* a, AssetHandle h) {
    const TestAssetNode* n = (const TestAssetNode*)asset_get_data(a, h);
    // A missing asset gives the largest u32 instead of a null read, so a failed load shows up as a
    // wrong number. Test nodes must not use that value themselves.
    return n ? n->value : 0xFFFFFFFFu;
}

// One frame on the calling thread as lane 0 of 1, then the catalog index.
void frame_and_index(AssetSystem* a) {
    // The frame has to come first, as the index is built from the catalog that the frame loads.
    asset_test_frame(a);
    asset_catalog_index(a);
}

// Its address travels through the request as user data, so a log must stay in place and outlive
// the requests that were given it.
struct ReadyLog {
    std::vector<AssetHandle> handles;
    static void fn(AssetSystem*, const AssetReadyInfo* info) {
        ((ReadyLog*)info->user_data)->handles.push_back(info->handle);
    }
};

}  // namespace

TEST_F(AssetRegistry, CreationDefaultsAndBudget) {
    const AssetSystemDesc d = asset_system_desc_defaults(nullptr);
    EXPECT_EQ(d.system_heap_size, QV_MB(64));
    EXPECT_EQ(d.lane_heap_size, QV_MB(256));
    EXPECT_EQ(d.commit_chunk, QV_MB(4));
    EXPECT_EQ(d.reserved_capacity, 256u);
    EXPECT_EQ(d.loads_per_lane, 64u);
    AssetSystemDesc url = {};
    url.root_url = "";
    url.http_only = 1;
    // The root comes back as null and http_only as 0, so the flag does not outlive the root that
    // it depends on.
    EXPECT_EQ(asset_system_desc_defaults(&url).root_url, nullptr);
    EXPECT_EQ(asset_system_desc_defaults(&url).http_only, 0u);

    const struct {
        u32 lanes, per_lane;
    } budget[] = {{1, 64}, {8, 64}, {10, 64}, {11, 58}, {16, 40}, {20, 32}, {254, 2}};
    // The lanes share a total of 640 here: up to 10 lanes each get the full 64, then 640 / 11
    // gives 58 and 640 / 254 gives 2, rounding down.
    for (const auto& b : budget) EXPECT_EQ(asset_loads_per_lane(64, b.lanes, 16384), b.per_lane) << b.lanes;
    // With room for 2 loads among 4 lanes the share would round down to 0; it is kept at 1, as a
    // lane with no slot could never load anything.
    EXPECT_EQ(asset_loads_per_lane(64, 4, 2), 1u);

    // With no description the system takes every default and, unlike a bare one, requests its
    // catalog itself, which is why the catalog handle already has a path and a type below before
    // any frame has run.
    AssetSystem* a = asset_system_create(nullptr);
    EXPECT_EQ(a->lane_count, 1u);
    EXPECT_EQ(a->loads_per_lane, 64u);
    EXPECT_EQ(a->type_count, 24u);
    EXPECT_EQ(a->mapper_count, 11u);
    EXPECT_EQ(a->entries.capacity, 1024u);
    EXPECT_EQ(a->path_map_size, 4096u);
    EXPECT_STREQ(asset_get_path(a, a->catalog), "cooked/catalog.qva");
    EXPECT_EQ(asset_get_entry(a, a->catalog)->type_key, (u64)reflect_type_hash("AssetCatalogBlob"));
    asset_system_destroy(a);
}

// A caller's reservation holds the heaps (sized by asset_system_heap_bytes for the calling lane
// set) and stays the caller's: destroy leaves it mapped, and once made fresh again it serves the
// next system.
TEST_F(AssetRegistry, HeapsInTheCallersReservationOutliveTheSystem) {
    AssetSystemDesc d = {};
    d.bare = 1;
    d.system_heap_size = QV_MB(4);
    d.lane_heap_size = QV_MB(2);
    d.commit_chunk = QV_KB(64);
    // The footprint counts what a heap takes in memory, so the expected sums use it and not the
    // plain heap sizes.
    const u64 system_bytes = tlsf_footprint(QV_MB(4)), lane_bytes = tlsf_footprint(QV_MB(2));
    EXPECT_EQ(asset_system_heap_bytes(&d), system_bytes + lane_bytes);
    {
        // A copy of the calling thread's context that claims three lanes. The size query goes by
        // that count: one system heap and three lane heaps.
        ThreadContext wide = *test_lane_context();
        wide.lane_count = 3;
        tctx_set(&wide);
        EXPECT_EQ(asset_system_heap_bytes(&d), system_bytes + 3 * lane_bytes);
        // Has to be put back inside the block, as the thread would otherwise keep a pointer to a
        // local that is about to go away.
        tctx_set(test_lane_context());
    }
    EXPECT_EQ(asset_system_heap_bytes(nullptr), tlsf_footprint(QV_MB(64)) + tlsf_footprint(QV_MB(256)));

    const u64 bytes = asset_system_heap_bytes(&d);
    u8* memory = (u8*)os_mem_reserve(bytes);
    ASSERT_NE(memory, nullptr);
    // Set after the size query; from here on the system places its heaps in this range and doesn't
    // reserve any itself.
    d.heap_memory = memory;
    write_file("cooked/a.qva", make_node(7, {}));
    for (u32 round = 0; round < 2; round++) {
        AssetSystem* a = asset_system_create(&d);
        register_test_node(a);
        EXPECT_EQ(a->heap_memory, memory);
        // The system's own record lies in the caller's memory too, not just the assets. After
        // destroy, a is therefore an address inside a range that is about to be decommitted.
        EXPECT_TRUE((u8*)a >= memory && (u8*)a < memory + bytes);
        const AssetHandle h = asset_test_load(a, "a.qva");
        frame_and_index(a);
        EXPECT_EQ(node_value(a, h), 7u) << round;
        const u8* payload = (const u8*)asset_get_entry(a, h)->payload;
        EXPECT_TRUE(payload >= memory && payload < memory + bytes);
        asset_system_destroy(a);
        // Still mapped, with the system heap's record at its start.
        EXPECT_EQ(((volatile TlsfHeap*)memory)->reserve_size, QV_MB(4));
        // Comes after destroy and before the next create: the second round needs memory that looks
        // untouched, and the leftovers of the first system's heaps would not.
        os_mem_decommit(memory, bytes);  // reads as zero again
    }
    // Opened after both rounds so that it holds nothing but what the release says.
    TestLogCapture log;
    os_mem_release(memory, bytes);  // the one release: no error about an unknown reservation
    EXPECT_EQ(log.text(), "");
}

TEST_F(AssetRegistry, TooManyLanesIsRefused) {
    // The statement runs in a child process, so the altered context, which points to a local of
    // the block, never reaches the tests that follow.
    EXPECT_DEATH(
        {
            ThreadContext ctx = *test_lane_context();
            ctx.lane_count = 255;  // wider than any lane set the system may serve
            tctx_set(&ctx);
            asset_system_create(nullptr);
        },
        "asset system: 255 lanes, at most 254");
}

TEST_F(AssetRegistry, NullAndStaleHandlesResolveToNothing) {
    AssetSystem* a = bare();
    // A handle holds the slot in its low 32 bits and the generation in the high ones. The four
    // are: the null handle, slot 5 with generation 0, slot 0 with generation 2, and slot 5000,
    // which lies past a table of 1024.
    for (AssetHandle h : {(AssetHandle)0, (AssetHandle)5, (AssetHandle)(2ull << 32), (AssetHandle)(1ull << 32 | 5000)}) {
        EXPECT_EQ(asset_get_entry(a, h), nullptr);
        EXPECT_EQ(asset_get_state(a, h), 0u);
        EXPECT_FALSE(asset_is_ready(a, h));
        EXPECT_EQ(asset_get_data(a, h), nullptr);
        EXPECT_EQ(asset_get_path(a, h), nullptr);
        EXPECT_EQ(asset_get_version(a, h), 0u);
        // These two return nothing that could be checked; the point is that they can be called
        // with a dead handle and leave the table as it is.
        asset_bump_version(a, h);
        asset_release(a, h);
    }
    write_file("cooked/a.qva", make_node(1, {}));
    const AssetHandle first = asset_test_load(a, "cooked/a.qva");
    EXPECT_EQ(first >> 32, 1u);
    frame_and_index(a);
    // Drops the one reference, so the slot is given up and the old handle stops working at once,
    // with no frame or commit in between.
    asset_release(a, first);
    EXPECT_EQ(asset_get_state(a, first), 0u);
    const AssetHandle second = asset_test_load(a, "cooked/a.qva");
    EXPECT_EQ((u32)second, (u32)first);  // the slot is reused
    EXPECT_EQ(second >> 32, 3u);         // with the next live generation
    // Both handles name the same slot, and the generation alone keeps the old one from reaching
    // the new asset.
    EXPECT_EQ(asset_get_entry(a, first), nullptr);
    EXPECT_EQ(asset_get_state(a, second), (u32)ASSET_STATE_QUEUED);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, TableAndPathMapGrowKeepingHandles) {
    AssetSystem* a = bare();
    std::vector<AssetHandle> handles;
    // The requests are made without a single frame, so nothing is loaded and no commit can release
    // the outgrown tables in the meantime.
    for (int i = 0; i < 2100; i++) {
        const std::string p = "cooked/n" + std::to_string(i) + ".qva";
        handles.push_back(asset_test_load(a, p.c_str()));
        // The 1024th request still fits the first table, so growth starts with the next one and
        // nothing has been retired yet.
        if (i == 1023) {
            EXPECT_EQ(a->entries.capacity, 1024u);
            EXPECT_EQ(a->retired_count, 0u);
        }
        // 2048 paths fill the 4096 positions exactly by half and the map stays as it is; somewhere
        // past that it doubles to 8192, as checked after the loop.
        if (i == 2047) {
            EXPECT_EQ(a->path_map_size, 4096u);
        }
    }
    // The table doubles twice: 1024 to 2048, then to 4096 for the rest of the 2100 entries.
    EXPECT_EQ(a->entries.capacity, 4096u);
    EXPECT_EQ(a->path_map_size, 8192u);
    EXPECT_EQ(a->retired_count, 2u);  // the 1024- and 2048-slot tables, kept until the commit
    for (int i = 0; i < 2100; i++) {
        EXPECT_STREQ(asset_get_path(a, handles[i]), ("cooked/n" + std::to_string(i) + ".qva").c_str());
        // Asking again for a known path returns the same handle, and it also takes a second
        // reference, which the release loop below has to account for.
        EXPECT_EQ(asset_test_load(a, asset_get_path(a, handles[i])), handles[i]);
    }
    // The old tables go at the commit and not when they are outgrown, so an entry pointer taken
    // before the growth isn't left pointing at freed memory right away.
    asset_commit(a, 1);
    EXPECT_EQ(a->retired_count, 0u);
    // Release in an order that exercises the map's backward shift.
    for (int i = 0; i < 2100; i += 2) {
        // Two releases for the two references: one from the first loop and one from the repeated
        // load. After the second the path leaves the map.
        asset_release(a, handles[i]);
        asset_release(a, handles[i]);
    }
    // A mistake in closing the gaps would end some lookups too early; the path would then seem
    // unknown and get a new handle, so comparing with the old ones finds it.
    for (int i = 1; i < 2100; i += 2) EXPECT_EQ(asset_test_load(a, asset_get_path(a, handles[i])), handles[i]);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, RequestsShareEntriesAndExactIsSeparate) {
    AssetSystem* a = bare();
    write_file("cooked/a.qva", make_node(7, {}));
    ReadyLog log;
    const AssetHandle h1 = asset_test_load(a, "a.qva", nullptr, ReadyLog::fn, &log);
    // The leading slash is dropped, so this names the same asset and adds a reference instead of a
    // second entry.
    const AssetHandle h2 = asset_test_load(a, "/a.qva", nullptr, ReadyLog::fn, &log);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(asset_get_entry(a, h1)->ref_count, 2u);
    // An exact request never shares an entry with a normal one, even where both end up reading the
    // same file: one gives the raw bytes, the other a typed asset.
    const AssetHandle exact = asset_test_load_exact(a, "a.qva");
    EXPECT_NE(exact, h1);
    EXPECT_EQ(asset_get_data(a, h1), nullptr);
    AssetSystemStats st;
    // Pending loads are counted by entry, not by request: three requests have led to two.
    EXPECT_EQ(asset_system_stats(&st, a)->pending_loads, 2u);
    frame_and_index(a);
    ASSERT_EQ(log.handles.size(), 1u);  // only the first request's callback
    EXPECT_EQ(node_value(a, h1), 7u);
    // The exact entry holds the file as it is: its data is the first byte.
    EXPECT_EQ(asset_get_entry(a, exact)->payload, asset_get_data(a, exact));
    EXPECT_EQ(asset_get_entry(a, exact)->type_key, 0u);
    // Already ready: on_ready runs before the request returns.
    const AssetHandle h3 = asset_test_load(a, "a.qva", nullptr, ReadyLog::fn, &log);
    EXPECT_EQ(h3, h1);
    EXPECT_EQ(log.handles.size(), 2u);
    EXPECT_EQ(asset_get_handle_by_path(a, "a.qva"), h1);
    EXPECT_EQ(asset_get_data_by_path(a, "a.qva"), asset_get_data(a, h1));
    u32 size = 0;
    EXPECT_NE(asset_get_payload_by_path(a, "a.qva", &size), nullptr);
    EXPECT_EQ(size, asset_get_entry(a, h1)->payload_size);
    // Twice the size because the normal and the exact entry each hold their own copy of the file.
    EXPECT_EQ(asset_system_stats(&st, a)->bytes_resident, 2ull * size);
    EXPECT_EQ(st.pending_loads, 0u);
    EXPECT_TRUE(asset_system_is_idle(a));
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, HeaderChecksAndTheMendedTypeChecks) {
    AssetSystem* a = bare();
    std::vector<u8> good56(56, 0);
    BlobBytes w;
    w.grow(56);
    // A blob that is nothing but its header, 56 bytes: the smallest that can pass, and the base
    // from which the damaged ones below are made by changing one thing at a time.
    good56 = w.finish("Header56");
    // One byte less than a header, so the length check has to refuse it before any field is read.
    std::vector<u8> short55(good56.begin(), good56.begin() + 55);
    std::vector<u8> magic = good56;
    magic[1] = 'X';
    std::vector<u8> version = good56;
    version[24] = 22;
    std::vector<u8> size = good56;
    // The size recorded in the header, at 8, now says 57 for a file of 56 bytes. The check wants
    // equality, so being off by one is enough.
    size[8] = 57;
    std::vector<u8> bad_contents = make_node(1, {"cooked/x.qva"});
    bad_contents[64 + 4] = 99;  // a dependency string running past the blob
    write_file("cooked/ok56.qva", good56);
    write_file("cooked/short.qva", short55);
    write_file("cooked/magic.qva", magic);
    write_file("cooked/version.qva", version);
    write_file("cooked/size.qva", size);
    write_file("cooked/contents.qva", bad_contents);
    write_file("cooked/node.qva", make_node(3, {}));
    write_file("cooked/empty.qva", {});

    TestLogCapture log;
    const AssetHandle ok56 = asset_test_load(a, "cooked/ok56.qva");
    const AssetHandle s = asset_test_load(a, "cooked/short.qva");
    const AssetHandle m = asset_test_load(a, "cooked/magic.qva");
    const AssetHandle v = asset_test_load(a, "cooked/version.qva");
    const AssetHandle z = asset_test_load(a, "cooked/size.qva");
    const AssetHandle c = asset_test_load(a, "cooked/contents.qva");
    // The file itself is a valid node; the request fails because it asks for another type.
    const AssetHandle tagged = asset_test_load(a, "cooked/node.qva", "AssetCatalogBlob");
    const AssetHandle missing = asset_test_load(a, "cooked/missing.qva");
    const AssetHandle empty = asset_test_load(a, "cooked/empty.qva");
    // The same short file that fails as a typed asset is fine here, as an exact request takes the
    // bytes without looking for a header.
    const AssetHandle short_exact = asset_test_load_exact(a, "cooked/short.qva");
    frame_and_index(a);
    EXPECT_TRUE(asset_is_ready(a, ok56));
    EXPECT_TRUE(asset_is_ready(a, short_exact));
    for (AssetHandle h : {s, m, v, z, c, tagged, missing, empty}) {
        EXPECT_EQ(asset_get_state(a, h), (u32)ASSET_STATE_FAILED) << asset_get_path(a, h);
    }
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "invalid asset: cooked/short.qva. buffer len (55)< sizeof(BlobAssetHeader) (56)"));
    // The damaged byte is the second of the magic, so the expected number differs by 'Q' ^ 'X'
    // moved up 8 bits: 9 << 8 = 2304. Writing it this way keeps the test right if the constant
    // changes.
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "invalid asset: cooked/magic.qva. magic mismatch. got " +
                            std::to_string(BLOB_ASSET_MAGIC ^ ((u64)('Q' ^ 'X') << 8)) + " expected " +
                            std::to_string(BLOB_ASSET_MAGIC)));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "invalid asset: cooked/version.qva. version mismatch. got 22 expected 23"));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "invalid asset: cooked/size.qva. size mismatch. got 57 expected 56"));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "invalid asset: cooked/contents.qva. contents failed validation (type TestAssetNode)"));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "invalid asset: cooked/node.qva. type mismatch. got TestAssetNode expected AssetCatalogBlob"));
    // A file that can't be read is a warning, while one that was read and found invalid is an
    // error.
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "file read error for asset: cooked/missing.qva"));
    // Every failed load gave its bytes back.
    EXPECT_EQ(asset_system_lane_heap_used(a), align_up(56, 8) + align_up(55, 8));  // the two ready payloads
    asset_system_destroy(a);
}

// Points at the first byte past the payload, the nearest address that must be refused.
static void* root_outside(AssetLoadInfo* info) { return (u8*)info->payload + info->payload_size; }
// Points behind the 56-byte header, where the node's value starts. The system has to move such a
// root along when it moves the bytes, or it would point into the old buffer.
static void* root_inside(AssetLoadInfo* info) { return (u8*)info->payload + 56; }
// A null result is how a loader reports failure, so the asset must end up failed although its
// bytes were valid.
static void* load_null(AssetLoadInfo*) { return nullptr; }

TEST_F(AssetRegistry, LaneLoadRootsMoveWithTheBytesAndMustLieInside) {
    AssetSystem* a = bare();
    asset_register_type(a, reflect_type_hash("OutsideRoot"), root_outside, nullptr);
    asset_register_type(a, reflect_type_hash("InsideRoot"), root_inside, nullptr);
    asset_register_type(a, reflect_type_hash("NullRoot"), load_null, nullptr);
    // The third argument puts another type name in the header, and that name picks the loader to
    // run.
    write_file("cooked/out.qva", make_node(1, {}, "OutsideRoot"));
    write_file("cooked/in.qva", make_node(9, {}, "InsideRoot"));
    write_file("cooked/null.qva", make_node(1, {}, "NullRoot"));
    const u8 fixed[64] = {};
    std::vector<u8> st = make_node(5, {}, "InsideRoot");
    asset_register_static_memory(a, "cooked/static.qva", st.data(), (u32)st.size());
    TestLogCapture log;
    const AssetHandle out = asset_test_load(a, "cooked/out.qva");
    const AssetHandle in = asset_test_load(a, "cooked/in.qva");
    const AssetHandle nul = asset_test_load(a, "cooked/null.qva");
    const AssetHandle stat = asset_test_load(a, "cooked/static.qva");
    frame_and_index(a);
    (void)fixed;
    EXPECT_EQ(asset_get_state(a, out), (u32)ASSET_STATE_FAILED);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "invalid asset: cooked/out.qva. load returned a root outside its bytes"));
    EXPECT_EQ(asset_get_state(a, nul), (u32)ASSET_STATE_FAILED);
    // The root was handed over as an address in the loader's buffer; reading the right value
    // through it after the commit shows that it followed the bytes.
    EXPECT_EQ(*(const u32*)asset_get_data(a, in), 9u);
    // The static bytes were copied: the data lies in the entry's payload, not in the caller's bytes.
    EXPECT_EQ(*(const u32*)asset_get_data(a, stat), 5u);
    EXPECT_EQ((u8*)asset_get_data(a, stat), (u8*)asset_get_entry(a, stat)->payload + 56);
    EXPECT_NE(asset_get_entry(a, stat)->payload, (void*)st.data());
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, ChainIsReadyAfterOneFrameOnEveryLaneCount) {
    write_file("cooked/chain/a.qva", make_node(1, {"chain/b.qva"}));
    write_file("cooked/chain/b.qva", make_node(2, {"chain/c.qva"}));
    write_file("assets/chain/c.qva", make_node(3, {}));  // found under the source root
    // Twenty more nodes all name c, so several lanes may ask for the same dependency in one frame;
    // it must still come to a single entry.
    for (u32 i = 0; i < 20; i++) {
        write_file("cooked/many/" + std::to_string(i) + ".qva", make_node(100 + i, {"chain/c.qva"}));
    }
    for (u32 lanes : {1u, 4u, 16u}) {
        // Static so that the setup function, which captures nothing, can hand its results to
        // check. They are overwritten for each lane count.
        static AssetHandle a_h, many[20];
        AssetLaneRun run;
        run.setup = [](AssetSystem* a) {
            // Comes before the loads, as the system made by the lane run doesn't know the node
            // type yet.
            register_test_node(a);
            a_h = asset_test_load(a, "chain/a.qva");
            for (u32 i = 0; i < 20; i++) many[i] = asset_test_load(a, ("many/" + std::to_string(i) + ".qva").c_str());
        };
        run.check = [&](AssetSystem* a) {
            // One frame has to carry the chain through all three levels: a names b, and b names c,
            // which isn't known before b has been read.
            ASSERT_TRUE(asset_is_ready(a, a_h)) << lanes << " lanes: " << asset_state_name(asset_get_state(a, a_h));
            const AssetEntry* e = asset_get_entry(a, a_h);
            ASSERT_EQ(e->dep_count, 1u);
            EXPECT_EQ(e->ready_dep_count, 1u);
            const AssetEntry* b = asset_get_entry(a, e->dep_handles[0]);
            EXPECT_STREQ(b->path, "cooked/chain/b.qva");
            ASSERT_EQ(b->dep_count, 1u);
            EXPECT_STREQ(asset_get_path(a, b->dep_handles[0]), "assets/chain/c.qva");
            EXPECT_EQ(node_value(a, b->dep_handles[0]), 3u);
            for (u32 i = 0; i < 20; i++) {
                EXPECT_EQ(node_value(a, many[i]), 100 + i);
                // Equal handles mean that the twenty nodes share the one c that the chain loaded.
                EXPECT_EQ(asset_get_entry(a, many[i])->dep_handles[0], b->dep_handles[0]);
            }
            // One reference from b and one from each of the twenty; a depends on b and so adds
            // none to c.
            EXPECT_EQ(asset_get_entry(a, b->dep_handles[0])->ref_count, 21u);
            EXPECT_TRUE(asset_system_is_idle(a));
        };
        run_asset_lanes(lanes, run);
    }
}

TEST_F(AssetRegistry, MissingAndFailedDependenciesFailTheDependentAtIdle) {
    write_file("cooked/p.qva", make_node(1, {"q.qva", "gone.qva"}));
    write_file("cooked/q.qva", make_node(2, {}));
    TestLogCapture log;
    AssetSystem* a = bare();
    const AssetHandle p = asset_test_load(a, "p.qva");
    // A single frame settles it: with no load left running, the missing file can't turn up any
    // more and p has nothing to wait for.
    frame_and_index(a);
    EXPECT_EQ(asset_get_state(a, p), (u32)ASSET_STATE_FAILED);
    const AssetEntry* e = asset_get_entry(a, p);
    ASSERT_EQ(e->dep_count, 2u);
    // One failed dependency fails the dependent but not its sibling, which stays usable.
    EXPECT_TRUE(asset_is_ready(a, e->dep_handles[0]));
    EXPECT_EQ(asset_get_state(a, e->dep_handles[1]), (u32)ASSET_STATE_FAILED);
    // The message names the dependency by its position in the blob, so gone.qva is dep[1]. Its
    // type reads as unknown because no header was ever read and the request gave no tag.
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "dependency failed for asset 'cooked/p.qva' (type='TestAssetNode', 1/2 deps ready): "
                        "dep[1]='cooked/gone.qva' (type='<unknown>')"));
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, CyclesFailAtIdleInsteadOfWaitingForEver) {
    write_file("cooked/x.qva", make_node(1, {"y.qva"}));
    write_file("cooked/y.qva", make_node(2, {"x.qva"}));
    write_file("cooked/top.qva", make_node(3, {"x.qva"}));
    TestLogCapture log;
    AssetSystem* a = bare();
    const AssetHandle top = asset_test_load(a, "top.qva");
    // x and y each wait for the other and top waits for x, so once the files are read no step can
    // make any of them ready. The idle system has to break the wait by failing them.
    frame_and_index(a);
    // A failed entry keeps its list of dependencies, which is how the test can walk from top to x
    // and on to y after the failure.
    const AssetHandle x = asset_get_entry(a, top)->dep_handles[0];
    const AssetHandle y = asset_get_entry(a, x)->dep_handles[0];
    EXPECT_EQ(asset_get_state(a, x), (u32)ASSET_STATE_FAILED);
    EXPECT_EQ(asset_get_state(a, y), (u32)ASSET_STATE_FAILED);
    EXPECT_EQ(asset_get_state(a, top), (u32)ASSET_STATE_FAILED);
    // Nothing may be left waiting, or the system would never count as settled.
    EXPECT_EQ(a->waiting_count, 0u);
    // One error for each of the three entries, including top, which is not part of the cycle
    // itself.
    EXPECT_EQ(log.count(LOG_ERROR, "dependency failed for asset"), 3) << log.text();
    // The first to fail names the dependency it waits for, which is still waiting then.
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "dependency failed for asset 'cooked/y.qva' (type='TestAssetNode', 0/1 deps ready): "
                        "dep[0]='cooked/x.qva' (type='TestAssetNode')"))
        << log.text();
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, ReadyDependencyLoadsInTheSameCommitWithItsHandle) {
    write_file("cooked/dep.qva", make_node(1, {}));
    write_file("cooked/user.qva", make_node(2, {"dep.qva"}));
    AssetSystem* a = bare();
    const AssetHandle dep = asset_test_load(a, "dep.qva");
    // The dependency is finished in a frame of its own, so that the load below finds it ready from
    // the start.
    frame_and_index(a);
    ASSERT_TRUE(asset_is_ready(a, dep));
    // A loader is a plain function with no user pointer here, so its lambda can't capture and has
    // to pass the handle out through a static.
    static AssetHandle seen;
    asset_register_type(a, reflect_type_hash("UserNode"), [](AssetLoadInfo* info) -> void* {
        // Without a dependency it stores 0, which can't equal dep, so a loader that was handed no
        // dependencies would fail the test instead of reading past an empty list.
        seen = info->dep_count ? info->dep_handles[0] : 0;
        return info->payload;
    }, test_node_deps);
    write_file("cooked/user2.qva", make_node(2, {"dep.qva"}, "UserNode"));
    const AssetHandle user = asset_test_load(a, "user2.qva");
    frame_and_index(a);
    EXPECT_TRUE(asset_is_ready(a, user));
    EXPECT_EQ(seen, dep);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, ReleaseWhileLoadingAndSharedDependencies) {
    write_file("cooked/shared.qva", make_node(1, {}));
    write_file("cooked/u1.qva", make_node(2, {"shared.qva"}));
    write_file("cooked/u2.qva", make_node(3, {"shared.qva"}));
    AssetSystem* a = bare();
    ReadyLog log;
    const AssetHandle gone = asset_test_load(a, "u1.qva", nullptr, ReadyLog::fn, &log);
    asset_release(a, gone);  // released while queued: dropped
    // The same path as the request just dropped. This one gets an entry of its own, without the
    // callback, so the log must hold nothing but u2's call.
    const AssetHandle u1 = asset_test_load(a, "u1.qva");
    const AssetHandle u2 = asset_test_load(a, "u2.qva", nullptr, ReadyLog::fn, &log);
    frame_and_index(a);
    ASSERT_TRUE(asset_is_ready(a, u1));
    ASSERT_TRUE(asset_is_ready(a, u2));
    EXPECT_EQ(log.handles.size(), 1u);
    const AssetHandle shared = asset_get_entry(a, u1)->dep_handles[0];
    EXPECT_EQ(asset_get_entry(a, shared)->ref_count, 2u);
    // Releasing an asset also gives back its references to its dependencies: shared goes from 2 to
    // 1 and stays ready for u2.
    asset_release(a, u1);
    EXPECT_TRUE(asset_is_ready(a, shared));
    EXPECT_EQ(asset_get_entry(a, shared)->ref_count, 1u);
    // The last user goes, and the dependency goes with it, although the test never released it by
    // name.
    asset_release(a, u2);
    EXPECT_EQ(asset_get_entry(a, shared), nullptr);
    AssetSystemStats st;
    EXPECT_EQ(asset_system_stats(&st, a)->bytes_resident, 0u);
    EXPECT_EQ(asset_system_lane_heap_used(a), 0u);

    // Released while its read is in flight: the bytes are freed when the result arrives.
    write_file("cooked/late.qva", make_node(4, {}));
    const AssetHandle late = asset_test_load(a, "late.qva", nullptr, ReadyLog::fn, &log);
    // The lane step reads the file but doesn't publish it, so between this call and the commit the
    // asset is still loading while its bytes are already in the lane's heap.
    asset_lane_update(a, 0);
    EXPECT_EQ(asset_get_state(a, late), (u32)ASSET_STATE_LOADING);
    asset_release(a, late);
    // The commit finds a result whose entry is gone. It must free the bytes and not call on_ready,
    // as the next two checks show.
    asset_commit(a, 1);
    EXPECT_EQ(asset_system_lane_heap_used(a), 0u);
    EXPECT_EQ(log.handles.size(), 1u);
    asset_system_destroy(a);
}

// Writes down each call with the node value readable at that moment, so the expected lists show
// both the order of the calls and which bytes were in place during them.
struct HookLog {
    std::vector<std::string> events;
    AssetSystem* a = nullptr;
    static void hook(AssetSystem* a, AssetHandle h, void* user) {
        const TestAssetNode* n = (const TestAssetNode*)asset_get_data(a, h);
        ((HookLog*)user)->events.push_back("hook " + std::to_string(n ? n->value : 0));
    }
    static void listen(AssetSystem* a, AssetHandle h, u32 phase, void* user) {
        const TestAssetNode* n = (const TestAssetNode*)asset_get_data(a, h);
        ((HookLog*)user)->events.push_back("phase " + std::to_string(phase) + " " + std::to_string(n ? n->value : 0));
    }
};

TEST_F(AssetRegistry, ReplacementListenersHooksAndVersions) {
    write_file("cooked/r.qva", make_node(1, {}));
    write_file("cooked/dep.qva", make_node(5, {}));
    AssetSystem* a = bare();
    HookLog log;
    const u64 key = reflect_type_hash("TestAssetNode");
    asset_type_hooks_add(a, key, HookLog::hook, &log);
    asset_add_listener(a, key, HookLog::listen, &log);
    // Registered for a key that no asset here has, so it must stay silent; otherwise each event
    // below would appear twice.
    asset_add_listener(a, 99, HookLog::listen, &log);
    // A listener is identified by function and user pointer together. The function is the
    // registered one but the pointer is not, so both entries remain.
    asset_remove_listener(a, HookLog::listen, (void*)&a);  // never added: nothing changes
    EXPECT_EQ(a->listener_count, 2u);
    const AssetHandle r = asset_test_load(a, "r.qva");
    frame_and_index(a);
    ASSERT_TRUE(asset_is_ready(a, r));
    EXPECT_EQ(asset_get_version(a, r), 0u);

    // The new bytes bring a dependency that the old ones lacked, so the replacement also has to
    // request it.
    std::vector<u8> next = make_node(2, {"dep.qva"});
    // The bytes come from the system's own heap because the replacement hands them over: the
    // system frees them later, and the test doesn't.
    void* bytes = asset_try_alloc(a, next.size());
    memcpy(bytes, next.data(), next.size());
    asset_replace_data(a, r, bytes, (u32)next.size());
    EXPECT_EQ(asset_get_version(a, r), 1u);
    EXPECT_EQ(asset_get_data(a, r), bytes);
    ASSERT_EQ(asset_get_entry(a, r)->dep_count, 1u);
    EXPECT_EQ(asset_get_entry(a, r)->ready_dep_count, 0u);  // requested, not yet loaded
    // Phase 0 comes while the old data is still in place and reads 1; phase 1 comes after the
    // exchange and reads 2.
    const std::vector<std::string> expected = {"phase 0 1", "phase 1 2"};
    EXPECT_EQ(log.events, expected);

    // The same bytes again: nothing is freed, the version still moves.
    asset_replace_data(a, r, bytes, (u32)next.size());
    // The version counts replacements, not changes of content, so it moves from 1 to 2 even though
    // the pointer is the same.
    EXPECT_EQ(asset_get_version(a, r), 2u);
    EXPECT_EQ(node_value(a, r), 2u);
    frame_and_index(a);
    const AssetHandle dep = asset_get_entry(a, r)->dep_handles[0];
    EXPECT_TRUE(asset_is_ready(a, dep));

    // A stale handle: the bytes are freed and nothing else happens.
    const AssetHandle stale = (AssetHandle)(9ull << 32 | 1);
    // The allocation is handed over right away; the test keeps no pointer to it, so the call has
    // to free it even though the handle leads nowhere.
    asset_replace_data(a, stale, asset_try_alloc(a, 64), 64);

    // The second replacement added events of its own; they are dropped so that the list below
    // holds just those of the release.
    log.events.clear();
    asset_remove_listener(a, HookLog::listen, &log);
    asset_release(a, r);
    // The asset comes first and its dependency second: releasing r takes the last reference from
    // dep, which is of the same type and so runs the same hook.
    const std::vector<std::string> hooks = {"hook 2", "hook 5"};  // the release hook still reads the data
    EXPECT_EQ(log.events, hooks);
    EXPECT_EQ(asset_get_entry(a, dep), nullptr);
    AssetSystemStats st;
    EXPECT_EQ(asset_system_stats(&st, a)->bytes_resident, 0u);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, MemoryRegistrationsAndBlobs) {
    AssetSystem* a = bare();
    TestLogCapture log;
    std::vector<u8> blob = make_node(11, {});
    // Each registration hands its memory to the system, so each call gets a fresh copy from the
    // system's heap; sharing one pointer between two calls would give it two owners.
    auto heap_copy = [&](const std::vector<u8>& v) {
        void* p = asset_try_alloc(a, v.size());
        memcpy(p, v.data(), v.size());
        return p;
    };
    EXPECT_TRUE(asset_register_memory(a, "cooked/mem.qva", heap_copy(blob), (u32)blob.size()));
    // "mem.qva" comes to the same cooked/mem.qva, and a path can be registered once. Comparing the
    // raw names would have missed the clash.
    EXPECT_FALSE(asset_register_memory(a, "mem.qva", heap_copy(blob), (u32)blob.size()));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "asset_register_memory: cooked/mem.qva is already registered or loaded"));
    EXPECT_TRUE(asset_register_memory(a, "cooked/other.qva", heap_copy(blob), (u32)blob.size()));
    EXPECT_TRUE(asset_unregister_memory(a, "cooked/other.qva"));
    // The first call removed the registration, so a second finds nothing and says so.
    EXPECT_FALSE(asset_unregister_memory(a, "cooked/other.qva"));
    const AssetHandle mem = asset_test_load(a, "mem.qva");
    // Registered bytes need no file read, so the request is never queued for a lane.
    EXPECT_EQ(a->pending_count, 0u);
    frame_and_index(a);
    EXPECT_EQ(node_value(a, mem), 11u);
    // By now the path is a loaded asset and no longer just a registration; it is refused all the
    // same.
    EXPECT_FALSE(asset_register_memory(a, "cooked/mem.qva", heap_copy(blob), (u32)blob.size()));

    // Registered blobs are ready at once, even with dependencies that are not.
    write_file("cooked/later.qva", make_node(4, {}));
    std::vector<u8> with_dep = make_node(12, {"later.qva"});
    const AssetHandle b = asset_register_blob(a, "cooked/blob.qva", heap_copy(with_dep), (u32)with_dep.size(), "TestAssetNode");
    EXPECT_EQ(node_value(a, b), 12u);
    EXPECT_EQ(asset_get_entry(a, b)->dep_count, 1u);
    EXPECT_EQ(asset_get_entry(a, b)->ready_dep_count, 0u);
    // Registering over a live blob keeps the handle, takes another reference and replaces the
    // bytes, so the value goes from 12 to 11 and the version from 0 to 1.
    const AssetHandle again = asset_register_blob(a, "blob.qva", heap_copy(blob), (u32)blob.size(), "TestAssetNode");
    EXPECT_EQ(again, b);
    EXPECT_EQ(asset_get_entry(a, b)->ref_count, 2u);
    EXPECT_EQ(asset_get_version(a, b), 1u);
    EXPECT_EQ(node_value(a, b), 11u);
    frame_and_index(a);
    // Two releases, one for each registration of the blob; a single one would leave its bytes
    // counted as resident below.
    asset_release(a, b);
    asset_release(a, b);
    asset_release(a, mem);
    AssetSystemStats st;
    EXPECT_EQ(asset_system_stats(&st, a)->bytes_resident, 0u);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, StaticRegistrationsCompareThePath) {
    // Two paths of one hash (a birthday search over numbered paths).
    std::unordered_map<u32, std::string> seen;
    std::string one, two;
    // With 32-bit hashes, two million paths give about 2e12 pairs over 4.3e9 values, or some 465
    // expected matches, so the search nearly always ends long before the limit.
    for (u32 i = 0; i < 2000000 && one.empty(); i++) {
        std::string c = "cooked/" + std::to_string(i);
        // emplace doesn't overwrite: if the hash is already there it returns the earlier element,
        // which is the other path of the pair.
        auto [it, fresh] = seen.emplace(asset_path_hash(c.c_str()), c);
        if (!fresh) {
            one = it->second;
            two = c;
        }
    }
    ASSERT_FALSE(one.empty());
    AssetSystem* a = bare();
    std::vector<u8> blob = make_node(21, {});
    // Just one of the two paths is registered. A lookup by hash alone would find these bytes for
    // the other one too.
    asset_register_static_memory(a, one.c_str(), blob.data(), (u32)blob.size());
    const AssetHandle h = asset_test_load_exact(a, one.c_str());
    const AssetHandle t = asset_test_load_exact(a, two.c_str());
    frame_and_index(a);
    // An exact asset is the whole file, so the value lies 56 bytes in, behind the header.
    EXPECT_EQ(*(const u32*)((const u8*)asset_get_data(a, h) + 56), 21u);
    EXPECT_EQ(asset_get_state(a, t), (u32)ASSET_STATE_FAILED);  // no file, and not the other path's bytes
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, LaneIndexPastTheCreatedCountIsRefused) {
    AssetSystem* a = bare();
    TestLogCapture log;
    // The system was made for one lane, so index 0 is the last valid one. A wrong index is logged
    // and refused, whereas the commit below accepts a count that is too high and lowers it.
    asset_lane_update(a, 1);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "asset_lane_update: lane 1 of 1 created lanes"));
    asset_commit(a, 5);  // clamped to the created lanes
    asset_system_destroy(a);
}

// Two lane steps before one commit: the commit publishes the loads of both.
TEST_F(AssetRegistry, TwoLaneStepsBeforeACommitKeepBothResults) {
    write_file("cooked/first.qva", make_node(1, {}));
    write_file("cooked/second.qva", make_node(2, {}));
    AssetSystem* a = bare();
    const AssetHandle first = asset_test_load(a, "first.qva");
    asset_lane_update(a, 0);
    const AssetHandle second = asset_test_load(a, "second.qva");
    // The second step runs while the first one's result is still unpublished, so it has to add its
    // own result and not start the list afresh.
    asset_lane_update(a, 0);
    asset_commit(a, 1);
    EXPECT_EQ(node_value(a, first), 1u);
    EXPECT_EQ(node_value(a, second), 2u);
    EXPECT_TRUE(asset_system_is_idle(a));
    asset_release(a, first);
    asset_release(a, second);
    // Had either result been lost, its bytes would still be held in the lane's heap here.
    EXPECT_EQ(asset_system_lane_heap_used(a), 0u);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, BlobReferences) {
    AssetSystem* a = bare();
    write_file("cooked/target.qva", make_node(31, {}));
    // The target has to be ready before the references are followed: a lookup through one doesn't
    // start a load.
    const AssetHandle target = asset_test_load(a, "target.qva");
    frame_and_index(a);
    // A reference blob: one BlobAssetRef at 64 naming the target by path.
    BlobBytes w;
    w.grow(88);
    w.string_blob(64, "target.qva");
    std::vector<u8> ref_blob = w.finish("RefHolder");
    // Points into ref_blob itself, so the vector has to stay alive and unchanged while ref is in
    // use.
    const BlobAssetRef* ref = (const BlobAssetRef*)(ref_blob.data() + 64);
    EXPECT_EQ(asset_ref_get(a, ref), asset_get_data(a, target));
    EXPECT_EQ(asset_get_entry(a, target)->ref_count, 1u);  // no reference taken
    u32 size = 0;
    EXPECT_EQ(asset_ref_get_payload(a, ref, &size), asset_get_entry(a, target)->payload);
    EXPECT_EQ(size, asset_get_entry(a, target)->payload_size);

    // A path naming no ready asset gives null and one warning per path.
    BlobBytes m;
    m.grow(88);
    m.string_blob(64, "nothing/here.qva");
    std::vector<u8> missing = m.finish("RefHolder");
    const BlobAssetRef* mref = (const BlobAssetRef*)(missing.data() + 64);
    TestLogCapture log;
    EXPECT_EQ(asset_ref_get(a, mref), nullptr);
    // The same call again, so that the count below can tell one warning per path from one per
    // call.
    EXPECT_EQ(asset_ref_get(a, mref), nullptr);
    EXPECT_EQ(log.count(LOG_WARN, "asset_ref_get: no ready asset for blob path: nothing/here.qva"), 1);
    EXPECT_EQ(asset_ref_get_payload(a, mref, &size), nullptr);
    // size still held the target's payload size from above, so 0 shows that the failed call writes
    // it and a caller can't go on with an old length.
    EXPECT_EQ(size, 0u);

    BlobAssetRef with_handle = *ref;
    // The path is cleared so that the handle decides what the reference leads to.
    with_handle.path = {};
    with_handle.handle = target;
    EXPECT_EQ(asset_ref_get(a, &with_handle), asset_get_data(a, target));
    // Adding 2 << 32 keeps the slot and moves the generation from 1 to 3, as if the slot had been
    // given up and reused. A path that isn't ready gives a warning, but a dead handle in a
    // reference ends the program.
    with_handle.handle = target + (2ull << 32);
    EXPECT_DEATH(asset_ref_get(a, &with_handle), "blob asset handle pointed to a invalid entry");
    EXPECT_DEATH(asset_ref_get_payload(a, &with_handle, &size), "BlobAssetRef handle invalid");
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, HandleByPathWarnsForEntriesNotReady) {
    AssetSystem* a = bare();
    write_file("cooked/slow.qva", make_node(1, {}));
    const AssetHandle h = asset_test_load(a, "slow.qva");
    TestLogCapture log;
    // The entry exists but is still queued, so the answer is 0, just as for an unknown path: a
    // handle from this function is one whose data can be read at once.
    EXPECT_EQ(asset_get_handle_by_path(a, "slow.qva"), 0u);
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "asset_get_handle_by_path: not found: slow.qva"));
    frame_and_index(a);
    EXPECT_EQ(asset_get_handle_by_path(a, "slow.qva"), h);
    EXPECT_EQ(asset_count_ready(a, &h, 1), 1u);
    asset_system_dump(a);
    EXPECT_TRUE(log.has(LOG_INFO, "assets", "  cooked/slow.qva — ready"));
    EXPECT_TRUE(log.has(LOG_INFO, "assets", "assets total: 1 (1 ready)"));
    // A number that is no state gets a placeholder instead of a read past the names.
    EXPECT_STREQ(asset_state_name(9), "?");
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, MemoryBudget) {
    AssetSystemDesc d = {};
    d.bare = 1;
    d.system_heap_size = QV_MB(8);
    d.commit_chunk = QV_MB(1);
    AssetSystem* a = asset_system_create(&d);
    const u64 remaining = asset_memory_remaining(a);
    // The system keeps its own tables in the same heap, so less than the 8 MB is left; the check
    // leaves room for that and doesn't fix an exact number.
    EXPECT_GT(remaining, QV_MB(6));
    // The remaining amount is an upper bound and not a promise: asking for all of it in one block
    // fails, and the caller gets null instead of a crash.
    EXPECT_EQ(asset_try_alloc(a, remaining), nullptr);
    void* p = asset_try_alloc(a, QV_MB(2));
    EXPECT_NE(p, nullptr);
    EXPECT_LT(asset_memory_remaining(a), remaining);
    asset_free(a, p);
    // Freeing null is allowed and does nothing, so callers can free the result of a failed
    // allocation.
    asset_free(a, nullptr);
    asset_system_destroy(a);
}

TEST_F(AssetRegistry, CompressedFormReadsTheZstdSibling) {
    std::vector<u8> blob = make_node(77, {});
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    u32 packed_size = 0;
    const u8* packed = (const u8*)zstd_compress_buffer(blob.data(), (u32)blob.size(), 3, &s.allocator, &packed_size);
    ASSERT_NE(packed, nullptr);
    // The packed bytes live in the scratch scope, so they are written out before it ends below.
    write_file("cooked/z.qva.zst", std::vector<u8>(packed, packed + packed_size));
    write_file("cooked/broken.qva.zst", {1, 2, 3, 4, 5, 6, 7, 8});
    // The source path and the cooked path of an asset lead to the same packed file, so either form
    // can be given.
    EXPECT_STREQ(asset_cooked_sibling_path("assets/a/b.qva", &s.allocator), "cooked/a/b.qva.zst");
    EXPECT_STREQ(asset_cooked_sibling_path("cooked/a/b.qva", &s.allocator), "cooked/a/b.qva.zst");
    tctx_temp_end(&s.temp);

    AssetSystem* a = bare();
    TestLogCapture log;
    // No request selects the compressed form; the entry carries the flag for whoever does.
    const AssetHandle z = asset_test_load(a, "cooked/z.qva");
    const AssetHandle broken = asset_test_load(a, "cooked/broken.qva");
    // Set while both loads are still queued: the frame below does the reading, and by then the
    // flag has to be there to choose the ".zst" file. No plain z.qva was written, so the value 77
    // can come from nowhere else.
    asset_get_entry(a, z)->compressed = 1;
    asset_get_entry(a, broken)->compressed = 1;
    frame_and_index(a);
    EXPECT_EQ(node_value(a, z), 77u);
    EXPECT_EQ(asset_get_entry(a, z)->payload_heap, 0u);  // decoded bytes are copied to the system heap
    // The file was found and read, so this failure comes from decoding, and its bytes must be
    // given back too, as the empty lane heap below shows.
    EXPECT_EQ(asset_get_state(a, broken), (u32)ASSET_STATE_FAILED);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "zstd decode failed for asset: cooked/broken.qva"));
    EXPECT_EQ(asset_system_lane_heap_used(a), 0u);
    asset_system_destroy(a);
}
