// The geometry pool on lavapipe: deferred and immediate adds, the drain, frees that wait three
// frames, layouts from blob flags, and uploaded words that equal the CPU pack.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/geometry_pool.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"
#include "tests/qv/lib/lane_test_util.h"

namespace {

// Runs the geometry pool through the life of a range: added, decoded, read by the GPU, freed and
// released. Blobs enter through geometry_pool_add_blob, whose last argument picks a deferred
// decode (1) or an immediate one (0). A deferred range has its space at once but its words only
// after geometry_pool_drain, and a freed range waits in pool->frees until
// geometry_pool_release_due is given a frame at least three later. The tests watch this through
// the pool's counters, its CPU pointers and one copy read back from the GPU. The fixture makes a
// small pool for each test, after the device is up.
class GeometryPoolGpu : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        GeometryPoolDesc d = {};
        d.vertex_bytes = QV_KB(64);
        d.index_bytes = QV_KB(32);
        d.max_allocs = 64;
        d.name = "test: geometry";
        pool = geometry_pool_create(&d, &arena.allocator);
    }
    void TearDown() override {
        // The pool holds GPU buffers, so it goes before the base class tears the device down.
        geometry_pool_destroy(pool);
        GpuDeviceTest::TearDown();
    }
    // The pool is allocated from this arena. As a member it is destroyed only after TearDown has
    // run, so it outlives the pool.
    TestArena arena;
    GeometryPool* pool = nullptr;
};

TEST_F(GeometryPoolGpu, DefaultsFillEveryZeroField) {
    GeometryPoolDesc zero = {};
    GeometryPoolDesc d = geometry_pool_desc_defaults(&zero);
    // 2097152 words of four bytes are 8 MiB; the same number of two-byte indices is 4 MiB.
    EXPECT_EQ(d.vertex_bytes / 4, 2097152u);
    EXPECT_EQ(d.index_bytes / 2, 2097152u);
    EXPECT_EQ(d.max_allocs, 131072u);
    EXPECT_STREQ(d.name, "geometry pool");
}

TEST_F(GeometryPoolGpu, LayoutFollowsTheBlobFlags) {
    // Flags, words per vertex, joint index bits. A plain vertex takes 4 words, and 8-bit skinning
    // adds one word of joints and one of weights, which makes 6. The last case also has 6 words
    // but no joints, so the size alone does not tell whether a vertex is skinned.
    struct Case {
        u32 flags;
        u32 words;
        u32 joint_bits;
    } cases[] = {{0, 4, 0}, {SUBMESH_FLAG_SKINNED, 6, 8}, {15, 9, 16}, {SUBMESH_FLAG_UV1 | SUBMESH_FLAG_COLORS, 6, 0}};
    for (const Case& c : cases) {
        SubMeshBlobAsset b{};
        b.flags = c.flags;
        b.vertex_count = 10;
        // The zero extent in x must come out as the floor of 0.000001, since packing divides by
        // the extent; the 2 in y passes through unchanged.
        b.uv_extent = {0.0f, 2.0f};
        GeometryRange r = geometry_range_from_submesh_blob(&b);
        EXPECT_EQ(r.layout.words_per_vertex, c.words) << c.flags;
        EXPECT_EQ(r.vertex_words, c.words * 10) << c.flags;
        EXPECT_EQ(r.layout.joint_index_bits, c.joint_bits) << c.flags;
        EXPECT_EQ(geometry_vertex_format(&r).skinned, c.joint_bits != 0) << c.flags;
        EXPECT_FLOAT_EQ(r.layout.uv_extent.x, 0.000001f);
        EXPECT_FLOAT_EQ(r.layout.uv_extent.y, 2.0f);
    }
}

TEST_F(GeometryPoolGpu, AFreeBeforeTheDrainCancelsTheDecode) {
    TestSubmeshBlob blob = make_grid_prim(3, 0).cook();
    const GeometryPoolStats empty = geometry_pool_stats(pool);
    GeometryRange r;
    ASSERT_NE(geometry_pool_add_blob(&r, pool, blob.get(), 1), nullptr);
    EXPECT_EQ(geometry_pool_stats(pool).pending_decodes, 1u);
    // The pointer is used again after the free below. That works because a freed range keeps its
    // space until it is released, so a decode that still ran would show up as overwritten pattern
    // words.
    u32* words = geometry_pool_vertex_ptr(pool, r.vertex_first);
    for (u32 i = 0; i < r.vertex_words; ++i) words[i] = 0xDEADBEEFu;
    geometry_pool_free(pool, &r);
    // The count falls at the free itself, before any drain.
    EXPECT_EQ(geometry_pool_stats(pool).pending_decodes, 0u);
    geometry_pool_drain(pool);
    for (u32 i = 0; i < r.vertex_words; ++i) ASSERT_EQ(words[i], 0xDEADBEEFu) << i;
    // The entry records the frame of the free: at f + 2 it must still be held, at f + 3 it goes.
    const u64 f = pool->frees[0].frame;
    geometry_pool_release_due(pool, f + 2);
    EXPECT_EQ(geometry_pool_stats(pool).deferred_frees, 1u);
    geometry_pool_release_due(pool, f + 3);
    EXPECT_EQ(geometry_pool_stats(pool).deferred_frees, 0u);
    EXPECT_EQ(geometry_pool_stats(pool).free_vertex_words, empty.free_vertex_words);
    EXPECT_EQ(geometry_pool_stats(pool).free_index_elements, empty.free_index_elements);
}

TEST_F(GeometryPoolGpu, FreesDueTogetherAreAllReleased) {
    TestSubmeshBlob blob = make_grid_prim(3, 0).cook();
    const GeometryPoolStats empty = geometry_pool_stats(pool);
    GeometryRange r[3];
    for (GeometryRange& x : r) ASSERT_NE(geometry_pool_add_blob(&x, pool, blob.get(), 0), nullptr);
    geometry_pool_free(pool, &r[0]);
    geometry_pool_free(pool, &r[1]);
    // The list now holds frames f, f + 5 and f. If the last entry fills the slot of a released
    // one, entry 2 lands in slot 0 and has to be looked at there; a loop that simply stepped on
    // would leave two entries instead of one.
    pool->frees[1].frame += 5;  // a later free stays behind
    geometry_pool_free(pool, &r[2]);
    const u64 f = pool->frees[0].frame;
    geometry_pool_release_due(pool, f + 3);
    ASSERT_EQ(geometry_pool_stats(pool).deferred_frees, 1u);  // the one moved into a released slot went too
    // The entry moved to f + 5 falls due three frames later, at f + 8.
    geometry_pool_release_due(pool, f + 8);
    EXPECT_EQ(geometry_pool_stats(pool).free_vertex_words, empty.free_vertex_words);
}

TEST_F(GeometryPoolGpu, ABlobThatFailsItsChecksAllocatesNothing) {
    TestLogCapture log;
    // Three vertices are claimed, but both streams are empty. The deferred add has to refuse this
    // as well, at the add and not at the drain, hence two logged errors and nothing pending.
    SubMeshBlobAsset h{};
    h.vertex_count = 3;
    TestSubmeshBlob blob = make_submesh_blob(h, {}, {});
    const GeometryPoolStats before = geometry_pool_stats(pool);
    GeometryRange r;
    EXPECT_EQ(geometry_pool_add_blob(&r, pool, blob.get(), 1), nullptr);
    EXPECT_EQ(geometry_pool_add_blob(&r, pool, blob.get(), 0), nullptr);
    EXPECT_EQ(geometry_pool_stats(pool).free_vertex_words, before.free_vertex_words);
    EXPECT_EQ(geometry_pool_stats(pool).pending_decodes, 0u);
    EXPECT_EQ(log.count(LOG_ERROR, "geometry_decode_submesh_blob"), 2);
}

TEST_F(GeometryPoolGpu, ADeferredDecodeThatFailsDrawsNothing) {
    TestLogCapture log;
    TestSubmeshBlob good = make_grid_prim(3, 0).cook();
    SubMeshBlobAsset fewer = *good.get();
    fewer.vertex_count = 4;  // indices reach 8: found at decode time
    // These must be references. A BlobPtr's offset counts from its own address, so a copy on the
    // stack would point at unrelated memory.
    const BlobPtr& ip = good.get()->compressed_indices;
    const BlobPtr& vp = good.get()->compressed_vertices;
    TestSubmeshBlob bad = make_submesh_blob(fewer, std::vector<u8>((const u8*)&ip + ip.offset, (const u8*)&ip + ip.offset + ip.size),
                                            std::vector<u8>((const u8*)&vp + vp.offset, (const u8*)&vp + vp.offset + vp.size));
    GeometryRange r;
    // The add succeeds because the header and streams pass its checks; only decoding the indices
    // shows that they go past vertex 3.
    ASSERT_NE(geometry_pool_add_blob(&r, pool, bad.get(), 1), nullptr);
    geometry_pool_drain(pool);
    EXPECT_EQ(pool->failed_decodes, 1u);
    // The range was already handed out and may be drawn, so a failed decode leaves zeros in it:
    // every triangle is then (0, 0, 0), which has no area.
    const u16* idx = geometry_pool_buffers(pool).index_ptr + r.index_first;
    for (u32 i = 0; i < r.index_count; ++i) ASSERT_EQ(idx[i], 0u);
    EXPECT_EQ(log.count(LOG_ERROR, "geometry_decode_submesh_blob"), 1);
}

TEST_F(GeometryPoolGpu, DrainedWordsReachTheGpuAsTheCpuPacksThem) {
    TestSubmeshBlob a = make_grid_prim(5, 1).cook();
    TestSubmeshBlob b = make_grid_prim(4, 0).cook();
    GeometryRange ra, rb;
    ASSERT_NE(geometry_pool_add_blob(&ra, pool, a.get(), 1), nullptr);
    // One range is filled by the drain and the other at the add, so both paths are compared with
    // the CPU pack below.
    ASSERT_NE(geometry_pool_add_blob(&rb, pool, b.get(), 0), nullptr);
    geometry_pool_drain(pool);
    EXPECT_EQ(geometry_pool_stats(pool).pending_decodes, 0u);
    // The cursor has to be back at 0 for the pool to take new deferred adds.
    EXPECT_EQ(pool->drain_cursor, 0u);
    GeometryRange again;  // an add after the drain does not assert
    ASSERT_NE(geometry_pool_add_blob(&again, pool, b.get(), 1), nullptr);
    geometry_pool_free(pool, &again);

    GeometryPoolBuffers bufs = geometry_pool_buffers(pool);
    GpuBufferDesc rd = {};
    rd.kind = 2;
    rd.usage = GPU_BUFFER_GPU_WRITE;
    rd.size = bufs.vertex_capacity * 4;
    rd.allow_readback = 1;
    rd.label = "test: pool read-back";
    GpuBuffer back = gpu_make_buffer(&rd);
    gpu_begin_frame();
    geometry_pool_retire(pool);
    gpu_copy_buffer_region(back, 0, bufs.vertex_buffer, 0, rd.size);
    gpu_queue_buffer_read(back);
    gpu_end_frame();
    // The copy must have finished on the GPU before its result is read.
    gpu_wait_idle();
    std::vector<u32> gpu_words(bufs.vertex_capacity);
    ASSERT_TRUE(gpu_get_buffer_read(back, 0, gpu_words.data(), rd.size));
    gpu_destroy_buffer(back);

    TestLaneScope lane;
    for (auto [blob, range] : {std::make_pair(&a, &ra), std::make_pair(&b, &rb)}) {
        TestArena scratch;
        PackedSubmesh p;
        ASSERT_NE(geometry_decode_mesh_vertices(&p, blob->get(), nullptr, &scratch.allocator), nullptr);
        // Equal lengths first, so that the memcmp covers the whole of both arrays. vertex_first
        // counts words, while memcmp takes bytes, hence the factor 4.
        ASSERT_EQ(range->vertex_words, p.layout.vertex_count * p.layout.words_per_vertex);
        EXPECT_EQ(0, memcmp(gpu_words.data() + range->vertex_first, p.vertices, range->vertex_words * 4));
    }
}

// From a scope of one lane with idle job lanes (the engine frame), a drain of many vertex words runs
// as a job on several lanes, a small one on its lane; every range holds the words of an immediate
// add of the same blob either way.
TEST_F(GeometryPoolGpu, AOneLaneScopeDrainsOnTheLanesTheDecodesCallFor) {
    GeometryPoolDesc d = {};
    d.vertex_bytes = QV_MB(8);
    d.index_bytes = QV_MB(4);
    d.max_allocs = 64;
    d.name = "test: wide geometry";
    GeometryPool* wide = geometry_pool_create(&d, &arena.allocator);
    TestSubmeshBlob small = make_grid_prim(20, 0).cook(), large = make_grid_prim(100, 0).cook();
    struct Case {
        TestSubmeshBlob* blob;
        u32 meshes;
        b32 wide;
    };
    for (const Case c : {Case{&small, 2, 0}, Case{&large, 12, 1}}) {
        TestSubmeshBlob& blob = *c.blob;
        std::vector<GeometryRange> deferred(c.meshes), immediate(c.meshes);
        for (u32 k = 0; k < c.meshes; ++k) {
            ASSERT_NE(geometry_pool_add_blob(&deferred[k], wide, blob.get(), 1), nullptr);
            // The immediate twin is the reference for the deferred range. Both live at once, so
            // the large case holds 24 ranges.
            ASSERT_NE(geometry_pool_add_blob(&immediate[k], wide, blob.get(), 0), nullptr);
        }
        u32 width = 0;
        run_lanes(
            1, 16,
            [&](u32) {
                // Asked before the drain, since the width follows from the decodes still pending.
                // Only one lane runs this body, so the plain write to width is no race.
                width = geometry_pool_drain_width(wide);
                geometry_pool_drain(wide);
            },
            QV_MB(16));  // each lane decodes through its scratch arena
        // Only one lane or several is checked; the exact width is left open.
        EXPECT_EQ(width > 1, c.wide) << c.meshes << " meshes: width " << width;
        EXPECT_EQ(geometry_pool_stats(wide).pending_decodes, 0u);
        EXPECT_EQ(wide->drain_cursor, 0u);
        const GeometryPoolBuffers bufs = geometry_pool_buffers(wide);
        for (u32 k = 0; k < c.meshes; ++k) {
            ASSERT_EQ(deferred[k].vertex_words, immediate[k].vertex_words);
            EXPECT_EQ(0, memcmp(geometry_pool_vertex_ptr(wide, deferred[k].vertex_first),
                                geometry_pool_vertex_ptr(wide, immediate[k].vertex_first), deferred[k].vertex_words * 4))
                << c.meshes << " meshes, mesh " << k;
            EXPECT_EQ(0, memcmp(bufs.index_ptr + deferred[k].index_first, bufs.index_ptr + immediate[k].index_first,
                                deferred[k].index_count * 2))
                << c.meshes << " meshes, mesh " << k;
        }
        // No release is called in this loop, so freed ranges keep their space: 4 from the small
        // case and 24 from the large make 28, within max_allocs of 64.
        for (u32 k = 0; k < c.meshes; ++k) {
            geometry_pool_free(wide, &deferred[k]);
            geometry_pool_free(wide, &immediate[k]);
        }
    }
    geometry_pool_destroy(wide);
}

TEST_F(GeometryPoolGpu, RunTimeSubmeshesAppendTheirPackedWords) {
    const vec3 pos[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const vec3 nrm[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const u16 idx[3] = {0, 1, 2};
    SubMeshDesc d = {};
    d.vertex_count = 3;
    d.index_count = 3;
    d.indices = idx;
    d.positions = pos;
    d.normals = nrm;
    // The triangle is flat, so its bounds have no extent in z.
    d.bounds = {{0, 0, 0}, {1, 1, 0}};
    GeometryRange r;
    geometry_upload_submesh(&r, pool, &d);
    TestArena scratch;
    PackedSubmesh p;
    geometry_encode_submesh(&p, &d, &scratch.allocator);
    // Three vertices of 4 words, or 48 bytes.
    EXPECT_EQ(r.vertex_words, 12u);
    EXPECT_EQ(0, memcmp(geometry_pool_vertex_ptr(pool, r.vertex_first), p.vertices, 48));
    GeometryPoolInfo info;
    geometry_pool_info(&info, pool);
    EXPECT_EQ(info.index_ptr[r.index_first + 2], 2u);
    // A lower bound only, so the test does not depend on how the pool rounds or reserves space.
    EXPECT_GE(info.vertex_words_in_use, 12u);
    EXPECT_EQ(info.vertex_buffer.id, geometry_pool_buffers(pool).vertex_buffer.id);
}

using GeometryPoolGpuDeathTest = GeometryPoolGpu;

TEST_F(GeometryPoolGpuDeathTest, ReplacingAPendingRangeAsserts) {
    // This style runs the death statement in a freshly started process, which suits a program
    // whose GPU driver may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestSubmeshBlob blob = make_grid_prim(3, 0).cook();
    GeometryRange r;
    ASSERT_NE(geometry_pool_add_blob(&r, pool, blob.get(), 1), nullptr);
    std::vector<u32> words(r.vertex_words);
    // A pending decode would later write over the replaced words. The assert fires in the child
    // process, so here the range is still pending and has to be drained before the same call can
    // succeed.
    EXPECT_DEATH(geometry_pool_replace_vertices(pool, &r, words.data(), r.layout.words_per_vertex),
                 GEOMETRY_POOL_MSG_REPLACE_PENDING);
    geometry_pool_drain(pool);
    geometry_pool_replace_vertices(pool, &r, words.data(), r.layout.words_per_vertex);
    // The replacement does not drop the old space at once; it joins the deferred frees.
    EXPECT_EQ(geometry_pool_stats(pool).deferred_frees, 1u);
}

}  // namespace
