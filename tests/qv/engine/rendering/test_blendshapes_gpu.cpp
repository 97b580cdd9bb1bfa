// Blendshapes on lavapipe: the data buffer's per-vertex headers and records, set sharing, weight
// slices in both halves, and the limits that stop the program.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/blendshapes.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"

namespace {

// Views the words in place as a blob, so the result is valid only while the vector lives and is
// not resized.
const MeshBlobAsset* mesh_of(const std::vector<u32>& words) { return (const MeshBlobAsset*)words.data(); }

// Runs against a small system so that slices and offsets can be worked out by hand. The checks
// read the CPU side of the data buffer and the mapped weight copies directly, with no readback
// from the GPU.
class BlendshapesGpu : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        tctx_set(test_lane_context());
        BlendshapeSystemDesc d = {};
        // This is also the length of one half of the weight buffer: the halves start at words 0
        // and 4096.
        d.max_targets = 4096;
        d.header_words = 1024;
        d.max_deltas = 1024;
        d.max_sets = 8;
        d.max_instances = 8;
        // Buffer 77 is the stand-by that the system hands out as its data buffer until a set with
        // targets makes a real one.
        bs = blendshapes_create(&d, &arena.allocator, GpuBuffer{77});
    }
    void TearDown() override {
        // The system goes before the device that its buffers were made on.
        blendshapes_destroy(bs);
        GpuDeviceTest::TearDown();
    }
    const u32* words() { return (const u32*)gpu_staged_buffer_ptr(&bs->data); }
    f32 weight_word(u32 copy, u32 word) { return ((const f32*)bs->weights.mapped[copy])[word]; }
    TestArena arena;
    BlendshapeSystem* bs = nullptr;
};

TEST_F(BlendshapesGpu, AMeshWithoutTargetsMakesNothing) {
    std::vector<u32> m = make_mesh({4}, {});
    // A value no call would produce: for a mesh without targets the offsets must be left
    // unwritten, not set to the no-offset mark.
    u32 out = 12345;
    EXPECT_EQ(blendshapes_add_submesh(bs, mesh_of(m), &out), 0u);
    EXPECT_EQ(out, 12345u);
    EXPECT_FALSE(bs->gpu_created);
    EXPECT_EQ(blendshapes_data_buffer(bs).id, 77u);
    EXPECT_EQ(blendshapes_weights_stream(bs), nullptr);
}

TEST_F(BlendshapesGpu, HeadersAndRecordsPerVertex) {
    // Target 0 moves vertices 5, 6, 5 (differences 5, 1, -1) of submesh 1; target 1 moves vertex 6 of
    // submesh 1 and only vertex 9 (beyond its 4 vertices: dropped) of submesh 0.
    std::vector<u32> m = make_mesh({4, 8, 3}, {{{1, {5, 1, -1}, {-2048, 0, 0, 2047, 0, 0, 0, 0, 0}}},
                                              {{1, {6}, {0, 0, 2047}}, {0, {9}, {0, 0, 0}}, {7, {0}, {0, 0, 0}}}});
    u32 off[3];
    const u64 set = blendshapes_add_submesh(bs, mesh_of(m), off);
    ASSERT_NE(set, 0u);
    EXPECT_EQ(blendshapes_target_count(bs, set), 2u);
    EXPECT_EQ(off[0], BLENDSHAPES_NO_OFFSET);
    EXPECT_EQ(off[2], BLENDSHAPES_NO_OFFSET);
    ASSERT_NE(off[1], BLENDSHAPES_NO_OFFSET);
    const u32* w = words();
    const u32 h = off[1], rec = h + 9;  // one header of 8 + 1 words, then the records
    const std::vector<u32> header(w + h, w + h + 9);
    // Vertex v owns the words from entry v up to entry v + 1, so the ninth entry closes the last
    // vertex. Vertices 0 to 4 are empty, vertex 5 has rec to rec + 8 (two records of four words),
    // vertex 6 the next eight, and vertex 7 is empty again.
    EXPECT_EQ(header, (std::vector<u32>{rec, rec, rec, rec, rec, rec, rec + 8, rec + 16, rec + 16}));
    // Vertex 5: two records of target 0 in list order; vertex 6: target 0 before target 1.
    auto record = [&](u32 k) {
        f32 d[3];
        memcpy(d, w + rec + 4 * k + 1, 12);
        return std::make_pair(w[rec + 4 * k], std::vector<f32>(d, d + 3));
    };
    EXPECT_EQ(record(0).first, 0u);
    EXPECT_NEAR(record(0).second[0], -1.0f, 1e-5f);  // code -2048: the box minimum
    EXPECT_EQ(record(1).first, 0u);
    EXPECT_NEAR(record(2).second[0], 1.0f, 1e-5f);   // vertex 6 of target 0: code 2047, the maximum
    EXPECT_EQ(record(2).first, 0u);
    EXPECT_EQ(record(3).first, 1u);
    EXPECT_NEAR(record(3).second[2], 11.0f, 1e-5f);

    // The same blob again: the same set, nothing allocated.
    const u32 free_before = bs->data.allocator->free_storage;
    u32 again[3];
    EXPECT_EQ(blendshapes_add_submesh(bs, mesh_of(m), again), set);
    EXPECT_EQ(0, memcmp(again, off, sizeof off));
    EXPECT_EQ(bs->data.allocator->free_storage, free_before);
    // One removal ends the set although it was added twice: adding a known blob finds the set and
    // does not count its users. The free space returning to data_words shows that headers and
    // records both went back.
    blendshapes_remove_set(bs, set);
    EXPECT_EQ(blendshapes_target_count(bs, set), 0u);
    EXPECT_EQ(bs->data.allocator->free_storage, bs->data_words);
}

TEST_F(BlendshapesGpu, TargetsThatTouchNoVertexAllocateNoWords) {
    // Vertex 4 lies outside a submesh of 2 vertices. The set is still made, because its target has
    // a weight even if it moves nothing.
    std::vector<u32> m = make_mesh({2}, {{{0, {4}, {0, 0, 0}}}});
    u32 off = 0;
    const u64 set = blendshapes_add_submesh(bs, mesh_of(m), &off);
    ASSERT_NE(set, 0u);
    EXPECT_EQ(off, BLENDSHAPES_NO_OFFSET);
    EXPECT_EQ(handle_array_get_as<BlendshapeSet>(&bs->sets, set)->data_token, BLENDSHAPES_NO_OFFSET);
}

TEST_F(BlendshapesGpu, DecodedIndicesAreRunningSums) {
    TestArena out;
    std::vector<u32> m = make_mesh({8}, {{{0, {5, 1, -1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}}});
    // Offsets in the blob count from the address of the array field itself, not from the start of
    // the blob.
    const BlendshapeTarget* t = (const BlendshapeTarget*)((const u8*)&mesh_of(m)->blendshape_targets +
                                                          mesh_of(m)->blendshape_targets.offset);
    const BlendshapeTargetSubmesh* ts = (const BlendshapeTargetSubmesh*)((const u8*)&t->submeshes + t->submeshes.offset);
    BlendshapeDelta d;
    ASSERT_TRUE(blendshapes_decode_target_submesh(&d, ts, &out.allocator));
    ASSERT_EQ(d.count, 3u);
    // The stored differences 5, 1, -1 add up to 5, 6, 5. A negative step is allowed, so a vertex
    // may turn up twice.
    EXPECT_EQ(d.indices[0], 5u);
    EXPECT_EQ(d.indices[1], 6u);
    EXPECT_EQ(d.indices[2], 5u);
}

TEST_F(BlendshapesGpu, DamagedTargetsAreRefusedWhole) {
    // A target that lists one submesh twice, and a target submesh claiming more affected vertices
    // than 16-bit indices reach: no set, every offset none, nothing allocated.
    std::vector<u32> twice = make_mesh({4, 8}, {{{1, {5}, {0, 0, 0}}, {1, {6}, {0, 0, 0}}}});
    std::vector<u32> huge = make_mesh({4, 8}, {{{1, {5}, {0, 0, 0}}}});
    {
        const BlendshapeTarget* t = (const BlendshapeTarget*)((const u8*)&mesh_of(huge)->blendshape_targets +
                                                              mesh_of(huge)->blendshape_targets.offset);
        auto* ts = (BlendshapeTargetSubmesh*)((const u8*)&t->submeshes + t->submeshes.offset);
        // The blob really holds one entry. The count has to be refused before it is used to size
        // or read anything.
        ts->affected_vertex_count = 0xFFFFFFF0u;
    }
    for (const std::vector<u32>* m : {&twice, &huge}) {
        // Filled with 7 to prove that a refusal writes the no-offset mark into each entry, unlike
        // a mesh without targets.
        u32 off[2] = {7, 7};
        EXPECT_EQ(blendshapes_add_submesh(bs, mesh_of(*m), off), 0u);
        EXPECT_EQ(off[0], BLENDSHAPES_NO_OFFSET);
        EXPECT_EQ(off[1], BLENDSHAPES_NO_OFFSET);
    }
    EXPECT_EQ(bs->sets.count, 0u);
    EXPECT_EQ(bs->data.allocator->free_storage, bs->data_words);
}

TEST_F(BlendshapesGpu, WeightsLandInTheHalfOfTheFrame) {
    // Ten targets give each instance ten weights: the first takes words 0 to 9 of a half, the
    // second 10 to 19.
    std::vector<std::vector<TargetSpec>> ten(10, std::vector<TargetSpec>{{0, {0}, {0, 0, 0}}});
    std::vector<u32> m = make_mesh({1}, ten);
    u32 off;
    const u64 set = blendshapes_add_submesh(bs, mesh_of(m), &off);
    const u64 first = blendshapes_instance_create(bs, set);
    const u64 second = blendshapes_instance_create(bs, set);
    ASSERT_EQ(blendshapes_weight_offset(bs, second), 10u);
    // A new instance starts at zero in both halves of each copy; the words looked at are the first
    // of the second instance's slice in the lower half and the last in the upper.
    for (u32 copy = 0; copy < 3; ++copy) {
        EXPECT_EQ(weight_word(copy, 10), 0.0f);
        EXPECT_EQ(weight_word(copy, 4096 + 19), 0.0f);
    }
    // An odd parity selects the upper half as current, which leaves the lower one with the
    // previous frame's weights.
    blendshapes_set_frame_parity(bs, 7);
    EXPECT_EQ(blendshapes_current_base(bs), 4096u);
    EXPECT_EQ(blendshapes_previous_base(bs), 0u);
    std::vector<f32> w(10, 0.5f);
    w[0] = 0.25f;
    blendshapes_set_weights(bs, second, w.data(), 10);
    for (u32 copy = 0; copy < 3; ++copy) {
        // Word 4096 + 10. The write reaches the three copies at once, while word 10 in the
        // previous half keeps its old value.
        EXPECT_EQ(weight_word(copy, 4106), 0.25f);
        EXPECT_EQ(weight_word(copy, 10), 0.0f);
    }
    blendshapes_instance_mark_dirty(bs, second);
    gpu_begin_frame();
    blendshapes_flush(bs);
    gpu_end_frame();
    blendshapes_instance_release(bs, first);
    // A stale handle answers 0, which is also where the first slice starts, so the offset alone
    // does not show whether an instance is alive.
    EXPECT_EQ(blendshapes_weight_offset(bs, first), 0u);
    blendshapes_set_weights(bs, first, w.data(), 10);  // stale: ignored
    EXPECT_EQ(blendshapes_instance_create(bs, set + 2), 0u);
}

using BlendshapesGpuDeathTest = BlendshapesGpu;

TEST_F(BlendshapesGpuDeathTest, AWeightCountOneShortStopsTheProgram) {
    // In this style the child process starts the test program afresh instead of carrying on from a
    // fork, which matters when a graphics driver may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<u32> m = make_mesh({1}, {{{0, {0}, {0, 0, 0}}}, {{0, {0}, {0, 0, 0}}}});
    u32 off;
    const u64 inst = blendshapes_instance_create(bs, blendshapes_add_submesh(bs, mesh_of(m), &off));
    f32 w[1] = {1.0f};
    // The expected text is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(blendshapes_set_weights(bs, inst, w, 1), "blendshapes_set_weights: count \\(1\\) != asset target_count \\(2\\)");
}

}  // namespace
