// The frame's visibility build on the test device: which instances reach the draw buckets and the
// transparent list, and the cubes that the opaque pass draws into the output.
#include <math.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_geometry.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "tests/qv/engine/rendering/renderer_gpu_fixture.h"
#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/lavapipe.h"

namespace {


// A cube of half size h with one normal per face (24 vertices, 36 indices).
struct Cube {
    std::vector<vec3> positions, normals;
    std::vector<u16> indices;
    // Appends to the vectors and returns a description that points into them, so the Cube must
    // stay alive and unchanged while the description is in use. Call it once per Cube: a second
    // call would add another 24 vertices and could move the arrays under the first description.
    SubMeshDesc desc(f32 h) {
        const vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (u32 a = 0; a < 3; ++a)
            for (f32 s : {-1.0f, 1.0f}) {
                const vec3 n = {axes[a].x * s, axes[a].y * s, axes[a].z * s};
                // Taking the next two axes in cyclic order makes u x v point along the positive
                // axis. For s = -1 it points against the normal, which is why the two sides need
                // opposite index orders.
                const vec3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3];
                const u16 base = (u16)positions.size();
                for (u32 k = 0; k < 4; ++k) {
                    // Bit 0 of k picks the side along u and bit 1 the side along v, so k = 0, 1,
                    // 2, 3 gives the corners (-,-), (+,-), (-,+), (+,+).
                    const f32 du = (k & 1) ? h : -h, dv = (k & 2) ? h : -h;
                    positions.push_back(vec3{n.x * h + u.x * du + v.x * dv, n.y * h + u.y * du + v.y * dv,
                                             n.z * h + u.z * du + v.z * dv});
                    normals.push_back(n);
                }
                // Clockwise seen from outside, as the standard pipelines keep front faces.
                const u16 ccw[6] = {0, 1, 3, 0, 3, 2}, cw[6] = {0, 3, 1, 0, 2, 3};
                for (u16 i : s > 0 ? cw : ccw) indices.push_back((u16)(base + i));
            }
        SubMeshDesc d = {};
        d.vertex_count = (u32)positions.size();
        d.index_count = (u32)indices.size();
        d.index_format = GPU_INDEX_FORMAT_U16;
        d.indices = indices.data();
        d.positions = positions.data();
        d.normals = normals.data();
        d.bounds = aabb{vec3{-h, -h, -h}, vec3{h, h, h}};
        return d;
    }
};

class RendererVisibilityGpu : public RendererGpu {
protected:
    // The renderer is not started here, because tests choose their own capacities through start()
    // or a description of their own. The camera stands at z = 30 and looks towards negative z, so
    // anything at z above 30 is behind it.
    void SetUp() override {
        RendererGpu::SetUp();
        CameraDesc cd = {};
        cd.position = vec3{0, 0, 30};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kW, kH);
    }
    void TearDown() override {
        delete mdesc;
        RendererGpu::TearDown();
    }
    // Leaving max_visible at 0 does not mean an empty list: tests that start this way still get
    // dozens of draws. The cube submesh is made here because it needs the running renderer.
    void start(u32 max_visible = 0) {
        RendererInitDesc d = desc();
        d.max_visible_instances = max_visible;
        RendererGpu::start(d);
        SubMeshDesc s = cube.desc(0.75f);
        submesh = create_submesh(r, &s);
    }
    // A material over counted stand-in pipelines: only the prepare step runs with them (prepare()).
    u64 stand_in_material(b32 transparent) {
        swap_pipeline_maker(renderer_test_make_pipeline);
        if (!mdesc) mdesc = renderer_test_material_desc("visibility");
        // One description serves both kinds of material and is changed in place between calls, so
        // a material must not depend on it after creation. It is freed in TearDown.
        mdesc->is_transparent = transparent;
        return renderer_create_material(r, mdesc);
    }
    // Returns the instance handle. Its low 32 bits are the slot, which is why the tests cast it to
    // u32 when they compare it with the draw lists.
    u64 place(u64 material, vec3 position) {
        RendererInstanceDesc d = {};
        d.submesh = submesh;
        d.material = material;
        d.position = position;
        // The zeroed description would hold an all-zero quaternion, which is no rotation, so the
        // identity is written out; the same goes for the scale.
        d.rotation = quat{0, 0, 0, 1};
        d.scale = vec3{1, 1, 1};
        return renderer_instantiate(r, &d);
    }
    RendererFrameDesc frame_desc(const Camera* cam) {
        RendererFrameDesc f = {};
        // The description borrows the camera by pointer, so the camera has to outlive the frame. A
        // null camera is a valid input and gives no draws.
        f.camera = cam;
        f.clear_color[0] = f.clear_color[1] = f.clear_color[2] = 0.5f;
        f.clear_alpha = 1;
        f.frame_time = 1.0f / 60;
        return f;
    }
    // The visibility build alone, as the frame runs it before drawing.
    void prepare(const Camera* cam) {
        const RendererFrameDesc f = frame_desc(cam);
        gpu_begin_frame();
        renderer_prepare_frame(r, &f);
        gpu_end_frame();
    }
    // The standard pipelines compile in the background on this device: frames until the
    // material's is ready (or two minutes went by).
    void wait_until_ready(u64 m) {
        const auto until = test_gpu_ready_deadline();
        // Running out of time is not reported here, so callers check the pipeline state themselves
        // before they trust any pixel.
        while (renderer_material_pipeline_state(r, m).status != 1 && std::chrono::steady_clock::now() < until) {
            frame(frame_desc(&camera));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The slots the last frame drew, opaque buckets in draw order then the transparent draws.
    std::vector<u32> drawn_slots() {
        // Both kinds are reached through an order array: bucket_order picks the bucket, whose
        // first and count select a range of frame_indices, while transparent_sorted picks from the
        // gathered transparent draws. Reading either array directly would give the order of
        // building, not of drawing.
        RendererVisibility* v = r->visibility;
        std::vector<u32> out;
        for (u32 k = 0; k < r->buckets.count; ++k) {
            const RendererDrawBucket* b = &r->buckets.buckets[v->bucket_order[k]];
            const u32* idx = v->frame_indices;
            for (u32 i = 0; i < b->count; ++i) out.push_back(idx[b->first + i]);
        }
        for (u32 i = 0; i < v->transparent_count; ++i) out.push_back(v->transparent[v->transparent_sorted[i]].slot);
        return out;
    }

    Camera camera;
    Cube cube;
    u64 submesh = 0;
    MaterialDesc* mdesc = nullptr;
};

TEST_F(RendererVisibilityGpu, CulledHiddenAndMaskedInstancesStayOutOfTheBuckets) {
    start();
    const u64 m = stand_in_material(0);
    const u64 in_a = place(m, vec3{0, 0, 0});
    const u64 behind = place(m, vec3{0, 0, 40});
    const u64 in_b = place(m, vec3{5, 0, 0});
    const u64 hidden = place(m, vec3{-5, 0, 0});
    const u64 masked = place(m, vec3{0, 5, 0});
    // The cube reaches 0.75 to each side, so it spans x from -32.25 to -30.75. Its centre alone
    // would not tell whether it can be seen; the bounds test has to keep it.
    const u64 edge = place(m, vec3{-31.5f, 0, 0});  // straddles the left plane
    renderer_set_instance_visible(r, hidden, 0);
    // List mask 2 and the active mask 1 share no bit, so the instance is left out although it is
    // in view.
    renderer_set_instance_render_lists(r, masked, 2);
    r->active_render_lists = 1;
    prepare(&camera);
    EXPECT_EQ(drawn_slots(), (std::vector<u32>{(u32)in_a, (u32)in_b, (u32)edge}));
    EXPECT_EQ(r->buckets.count, 1u) << "one template, one bucket";
    // The instance count covers all six placed ones, whether or not they are drawn; the visible
    // count covers the three that passed.
    EXPECT_EQ(r->visibility->stats.instances, 6u);
    EXPECT_EQ(r->visibility->stats.visible_indices, 3u);
    QV_UNUSED(behind);

    prepare(nullptr);
    EXPECT_TRUE(drawn_slots().empty()) << "no camera, no draws";
}

TEST_F(RendererVisibilityGpu, TransparentDrawsFollowTheOpaqueOnesBackToFrontWithOverridesLast) {
    start();
    const u64 opaque = stand_in_material(0);
    const u64 glass = stand_in_material(1);
    const u64 o = place(opaque, vec3{0, 0, 0});
    const u64 near_glass = place(glass, vec3{0, 0, 10});
    // This one and the glass at z = 50 are both behind the camera. The override exempts the first
    // from culling, so it is drawn, while the second is dropped.
    const u64 override_glass = place(glass, vec3{0, 0, 60});  // behind the camera
    const u64 far_glass = place(glass, vec3{0, 0, -10});
    const u64 culled_glass = place(glass, vec3{0, 0, 50});
    renderer_set_instance_projection_override(r, override_glass, 1);
    prepare(&camera);
    EXPECT_EQ(drawn_slots(), (std::vector<u32>{(u32)o, (u32)far_glass, (u32)near_glass, (u32)override_glass}));
    EXPECT_EQ(r->transparent_draw_count, 3u);
    // The single opaque index comes first in the frame's index list, so the transparent ones start
    // at 1.
    EXPECT_EQ(r->visibility->transparent_base, 1u);
    QV_UNUSED(culled_glass);
}

TEST_F(RendererVisibilityGpu, ALaneListPastItsReserveDropsTheExcessWithOneLine) {
    start(4);
    const u64 m = stand_in_material(0);
    // The cubes stand at x = -5 to 4, well inside the view, so nothing is culled and the reserve
    // of 4 alone decides: 10 - 4 = 6 are dropped.
    for (u32 i = 0; i < 10; ++i) place(m, vec3{(f32)i - 5.0f, 0, 0});
    TestLogCapture log;
    prepare(&camera);
    EXPECT_EQ(r->visibility->visible_count, 4u);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(RENDERER_MSG_LANE_LIST_FULL, 6, "opaque", 4, "max_visible_instances")), 1);
}

TEST_F(RendererVisibilityGpu, EveryLaneCountBuildsTheSameLists) {
    start();
    const u64 opaque = stand_in_material(0);
    const u64 glass = stand_in_material(1);
    for (u32 i = 0; i < 60; ++i) {
        // Twelve columns run from x = -33 to 33 in steps of 6, over five rows. Every fifth
        // instance is glass, so both lists are filled from all over the slot range.
        const f32 x = (f32)(i % 12) * 6.0f - 33.0f;  // some columns fall outside the view
        place(i % 5 == 0 ? glass : opaque, vec3{x, (f32)(i / 12) * 3.0f - 6.0f, (f32)(i % 7) - 3.0f});
    }
    prepare(&camera);
    const std::vector<u32> one_lane = drawn_slots();
    // The bounds make sure that the scene is partly culled; otherwise equal lists would say little
    // about culling on several lanes.
    ASSERT_GT(one_lane.size(), 20u);
    ASSERT_LT(one_lane.size(), 60u);
    const RendererFrameDesc f = frame_desc(&camera);
    // Neither an even split nor a multiple: 60 instances over 7 lanes give ranges of unequal
    // length, and the joined lists must still match.
    for (u32 lanes : {2u, 7u}) {
        run_lanes(lanes, [&](u32) { renderer_prepare_frame(r, &f); });
        // The calling thread goes back to the plain test context after the lanes have run, as
        // later renderer calls here are made from this thread alone.
        tctx_set(test_lane_context());
        EXPECT_EQ(drawn_slots(), one_lane) << lanes << " lanes";
        EXPECT_EQ(r->visibility->lane_count, lanes);
    }
}

// From a scope of one lane with idle job lanes (the engine frame), the kernel runs on as many lanes
// as the instances call for and builds the one-lane lists; a small frame stays on its lane.
TEST_F(RendererVisibilityGpu, AOneLaneScopeCullsOnTheLanesTheInstancesCallFor) {
    RendererInitDesc d = desc();
    // The larger case needs room for 40000 instances, so this test starts the renderer itself with
    // a bigger pool and arena instead of using start().
    d.max_submesh_instances = 40000;
    d.arena_reserve = QV_MB(256);
    RendererGpu::start(d);
    SubMeshDesc s = cube.desc(0.75f);
    submesh = create_submesh(r, &s);
    const u64 opaque = stand_in_material(0);
    const u64 glass = stand_in_material(1);
    const RendererFrameDesc f = frame_desc(&camera);
    struct Case {
        u32 instances, lanes;
    };
    const Case cases[] = {{900, 1}, {40000, 2}};
    // Not reset between the cases: the second keeps the 900 instances of the first and adds 39100
    // more.
    u32 placed = 0;
    for (const Case& c : cases) {
        for (; placed < c.instances; ++placed) {
            const f32 x = (f32)(placed % 200) * 0.5f - 50.0f;  // the outer columns fall outside the view
            place(placed % 7 == 0 ? glass : opaque,
                  vec3{x, (f32)(placed / 200 % 40) * 0.5f - 10.0f, -(f32)(placed / 8000) * 2.0f});
        }
        prepare(&camera);  // no lane context: the whole kernel on this thread
        const std::vector<u32> alone = drawn_slots();
        // The visible share must lie between a tenth and the whole, so that culling has both kinds
        // of instance to sort out.
        ASSERT_GT(alone.size(), c.instances / 10) << c.instances;
        ASSERT_LT(alone.size(), c.instances) << c.instances;
        run_lanes(1, 16, [&](u32) { renderer_prepare_frame_drained(r, &f); });
        tctx_set(test_lane_context());
        EXPECT_EQ(drawn_slots(), alone) << c.instances << " instances";
        EXPECT_EQ(r->visibility->lane_count, c.lanes) << c.instances << " instances";
        EXPECT_EQ(renderer_prepare_stats(r)->lanes, c.lanes) << c.instances << " instances";
    }
}

// Several lanes writing their own instances through renderer_write_instance_local, with the moved
// records published under one lock, leave each instance as the plain calls leave its twin: flags,
// sort priority, transform, bounds, GPU words, motion and upload range. A static shadow caster is
// refused and left alone.
TEST_F(RendererVisibilityGpu, LanesWritingTheirOwnInstancesMatchThePlainCalls) {
    start();
    const u64 m = stand_in_material(0);
    const u32 n = 96;
    std::vector<u64> ours(n), twins(n);
    for (u32 i = 0; i < n; ++i) {
        ours[i] = place(m, vec3{0, 0, 0});
        twins[i] = place(m, vec3{0, 0, 0});
    }
    const u64 caster = place(m, vec3{0, 0, 0});
    // The flag is set directly on the record, so the test needs no shadow setup to get an instance
    // that the lane write must refuse.
    renderer_get_instance(r, caster)->flags |= RENDERER_INSTANCE_STATIC_SHADOW;  // as with shadows on
    // Each move changes position, rotation and a non-uniform scale at once. The quaternion (0,
    // 0.6, 0, 0.8) has unit length, as 0.36 + 0.64 = 1.
    std::vector<RendererTransform> moved(n);
    for (u32 i = 0; i < n; ++i)
        moved[i] = RendererTransform{vec3{(f32)i, 1.5f, -2.0f}, quat{0, 0.6f, 0, 0.8f}, vec3{1, 2, 1}};
    for (u32 i = 0; i < n; ++i) {
        renderer_set_instance_visible(r, twins[i], i % 3 != 0);
        renderer_set_instance_cast_shadows(r, twins[i], i % 2);
        renderer_set_instance_sort_priority(r, twins[i], (i16)(i - 40));
        // Multiples of 3 are hidden, and multiples of 3 or 5 keep their transform. So 1 moves, 5
        // is visible but stays put, and 3 is hidden and stays put; 51 of the 96 move.
        if (i % 3 != 0 && i % 5 != 0) renderer_set_instance_transform(r, twins[i], &moved[i]);
    }
    std::mutex lock;
    std::atomic<u32> refused{0};
    run_lanes(4, [&](u32) {
        const LaneRange range = lane_range(n, __FILE__, __LINE__);
        RendererMoves moves;
        moves.count = 0;
        // The loop runs one step past the half-open range on purpose. That extra step publishes
        // the records still waiting, then leaves before it would write an instance of the next
        // lane.
        for (u32 i = range.min; i <= range.max; ++i) {
            // A full record list has to be published before the next write, which may add one
            // more.
            if (moves.count == RENDERER_MOVES_MAX || i == range.max) {
                // The lock covers the publishing alone. The writes need none, since each lane
                // touches the instances of its own range.
                std::lock_guard<std::mutex> hold(lock);
                renderer_publish_moves(r, &moves);
            }
            if (i == range.max) break;
            const b32 moves_now = i % 3 != 0 && i % 5 != 0;
            // A null transform means that the instance keeps the one it has; flags and priority
            // are still written.
            const RendererInstanceState state = {i % 3 != 0, i % 2, (i16)(i - 40), moves_now ? &moved[i] : nullptr};
            EXPECT_TRUE(renderer_write_instance_local(r, ours[i], &state, &moves));
        }
        // One lane tries the caster, so the refusal is counted once. By now its moves have been
        // published and the list is empty, and a refused write must not add a record.
        if (tctx_get()->lane == 0) {
            const RendererInstanceState state = {1, 1, 0, &moved[0]};
            if (!renderer_write_instance_local(r, caster, &state, &moves)) refused++;
            EXPECT_EQ(moves.count, 0u);
        }
    });
    tctx_set(test_lane_context());
    EXPECT_EQ(refused.load(), 1u);
    RendererGeometry* g = r->geometry;
    // Had the write gone through, the caster's transform would equal moved[0] byte for byte.
    EXPECT_NE(memcmp(&g->transforms[(u32)caster], &moved[0], sizeof moved[0]), 0) << "the caster was left alone";
    const u32* words = (const u32*)gpu_staged_buffer_ptr(&g->gpu_transforms);
    auto uploaded = [&](u32 record) {
        // Dirty ranges are half-open: a range from 4 to 6 covers records 4 and 5.
        for (u32 k = 0; k < g->gpu_transforms.dirty_count; ++k)
            if (g->gpu_transforms.dirty[k].first <= record && record < g->gpu_transforms.dirty[k].end) return true;
        return false;
    };
    for (u32 i = 0; i < n; ++i) {
        const RendererInstance* a = renderer_get_instance(r, ours[i]);
        const RendererInstance* b = renderer_get_instance(r, twins[i]);
        EXPECT_EQ(a->flags, b->flags) << i;
        EXPECT_EQ(g->info[(u32)ours[i]].sort_priority, g->info[(u32)twins[i]].sort_priority) << i;
        // The bounds are compared byte for byte, so both paths must do the same float arithmetic
        // and not merely come close.
        EXPECT_EQ(memcmp(&a->world_bounds, &b->world_bounds, sizeof a->world_bounds), 0) << i;
        EXPECT_EQ(memcmp(&g->transforms[(u32)ours[i]], &g->transforms[(u32)twins[i]], sizeof(RendererTransform)), 0) << i;
        // A slot and its transform record are different numbers, so the GPU words are looked up
        // through the record. Each record is 2 * RENDERER_GPU_TRANSFORM_WORDS long, and the
        // comparison covers its first half.
        const u32 ra = (u32)g->transform_record[(u32)ours[i]], rb = (u32)g->transform_record[(u32)twins[i]];
        EXPECT_EQ(memcmp(words + (u64)ra * 2 * RENDERER_GPU_TRANSFORM_WORDS, words + (u64)rb * 2 * RENDERER_GPU_TRANSFORM_WORDS,
                         RENDERER_GPU_TRANSFORM_WORDS * 4),
                  0)
            << i;
        // The motion array is optional and may be null.
        if (g->transform_motion) {
            EXPECT_EQ(g->transform_motion[ra], g->transform_motion[rb]) << i;
        }
        // Instances that were not moved are left out here, because this test makes no claim about
        // whether their records are uploaded.
        if (i % 3 != 0 && i % 5 != 0) {
            EXPECT_TRUE(uploaded(ra)) << i;
        }
    }
}

TEST_F(RendererVisibilityGpu, AShortIndexReserveDropsTheFramesDraws) {
    RendererInitDesc d = desc();
    d.max_visible_instances = 4;
    d.max_transparent_instances = 2;  // the index buffer holds 4 + 2
    RendererGpu::start(d);
    SubMeshDesc s = cube.desc(0.75f);
    submesh = create_submesh(r, &s);
    const u64 m = stand_in_material(0);
    for (u32 i = 0; i < 10; ++i) place(m, vec3{(f32)i - 5.0f, 0, 0});
    TestLogCapture log;
    const RendererFrameDesc f = frame_desc(&camera);
    run_lanes(2, [&](u32) { renderer_prepare_frame(r, &f); });  // each lane keeps 4 of its 5
    tctx_set(test_lane_context());
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_INDEX_RESERVE, 8, 8, 0)));
    // The two lanes keep 4 + 4 = 8 indices, more than the 4 + 2 = 6 that the buffer holds. The
    // frame is dropped as a whole and not cut to 6, so no bucket points past the buffer.
    EXPECT_EQ(r->visibility->visible_count, 0u);
    EXPECT_EQ(r->buckets.count, 0u) << "no bucket draws this frame";
    // On one lane the list keeps 4 of the 10, and 4 fits into 6. The earlier failure leaves
    // nothing behind.
    prepare(&camera);
    EXPECT_EQ(r->visibility->visible_count, 4u) << "one lane fits again";
}

// 100 cubes, half of them outside the camera: the inside ones are drawn where they project, with
// the renderer's default material of `which` (RENDERER_DEFAULT_MATERIAL_*).
class RendererHundredCubes : public RendererVisibilityGpu {
protected:
    void draw_hundred_cubes(u32 which) {
        start();
        // The default materials exist once the renderer has started, so the handle is read after
        // start().
        draw_hundred_cubes_with(r->geometry->default_materials[which]);
    }
    void draw_hundred_cubes_with(u64 m);
};

// The skinned default material over cubes without joints.
TEST_F(RendererHundredCubes, HundredCubesHalfOutsideDrawExactlyTheInsideOnes) {
    draw_hundred_cubes(RENDERER_DEFAULT_MATERIAL_SKINNED);
}

// The plain default material (the one a mesh without joints or deltas gets) draws the same cubes.
TEST_F(RendererHundredCubes, ThePlainDefaultMaterialDrawsTheInsideCubes) {
    draw_hundred_cubes(RENDERER_DEFAULT_MATERIAL_PLAIN);
    // Through its own static pipeline, not the skinned one.
    const u64* d = r->geometry->default_materials;
    EXPECT_NE(renderer_material_shared(&r->materials, d[RENDERER_DEFAULT_MATERIAL_PLAIN])->pipeline_index,
              renderer_material_shared(&r->materials, d[RENDERER_DEFAULT_MATERIAL_SKINNED])->pipeline_index);
}

// A material made from the static standard variant blob draws them through the renderer's
// geometry tables as well.
TEST_F(RendererHundredCubes, AStaticVariantMaterialDrawsTheInsideCubes) {
    start();
    const u64 m = renderer_create_builtin_material(&r->materials, "standard_static", standard_static_variant_blob(),
                                                   material_shader_blob_standard());
    ASSERT_NE(m, 0u);
    const ColorF32 white = {1, 1, 1, 1};
    material_set_color4(&r->materials, m, "color", &white);
    draw_hundred_cubes_with(m);
}

// Places 50 cubes in view and 50 outside, waits for the pipeline, then samples one pixel per
// inside cube and one in the gap beside it. The renderer must be started already, with no other
// instances, or the visible count is off.
void RendererHundredCubes::draw_hundred_cubes_with(u64 m) {
    ASSERT_NE(m, 0u);
    std::vector<vec3> inside, outside;
    // Ten columns from x = -22.5 to 22.5 and five rows from y = -6 to 10. The cubes are 1.5 wide
    // and 5 apart, so there is clear background between the columns.
    for (u32 i = 0; i < 10; ++i)
        for (u32 j = 0; j < 5; ++j) inside.push_back(vec3{-22.5f + 5.0f * (f32)i, -6.0f + 4.0f * (f32)j, 0});
    for (u32 i = 0; i < 25; ++i) outside.push_back(vec3{-22.5f + 2.0f * (f32)i, 0, 45});   // behind the camera
    for (u32 i = 0; i < 25; ++i) outside.push_back(vec3{-100.0f - 3.0f * (f32)i, 2, 0});   // far to the left
    for (const vec3& p : inside) place(m, p);
    for (const vec3& p : outside) place(m, p);
    wait_until_ready(m);
    ASSERT_EQ(renderer_material_pipeline_state(r, m).status, 1u);
    const std::vector<u8> px = frame_read(frame_desc(&camera));
    EXPECT_EQ(r->visibility->visible_count, 50u);
    auto at = [&](f32 x, f32 y) {
        const u32 ix = (u32)x, iy = (u32)y;
        // Takes the three colour bytes and leaves out alpha. There is no range check, so the
        // position must lie inside the target.
        return std::vector<u8>(px.begin() + (iy * kW + ix) * 4, px.begin() + (iy * kW + ix) * 4 + 3);
    };
    // No cube projects near this corner, so its pixel serves as the background colour for both
    // comparisons.
    const std::vector<u8> background = at(1, 1);
    u32 covered = 0;
    for (const vec3& p : inside) {
        vec2 s;
        camera_world_to_screen(&camera.view_proj, p, kW, kH, &s);
        if (at(s.x, s.y) != background) ++covered;
        vec2 gap;  // halfway to the next column: nothing there
        camera_world_to_screen(&camera.view_proj, vec3{p.x + 2.5f, p.y + 2.0f, 0}, kW, kH, &gap);
        // A gap beside the outermost cubes may project past the target. The test for negative y
        // matters too, as the conversion to an unsigned pixel index could not represent it.
        if (gap.x < kW && gap.y < kH && gap.y >= 0) {
            EXPECT_EQ(at(gap.x, gap.y), background) << p.x << ", " << p.y;
        }
    }
    EXPECT_EQ(covered, 50u);
}

// A named block that a feature sets reaches the frame's material draws: a material over a
// full-screen pipeline whose colour follows its "_Params" block (cols 1: one blob in the middle,
// its colour from the seed word) draws another colour for another seed.
TEST_F(RendererVisibilityGpu, ANamedBlockReachesTheFramesMaterialDraws) {
    start();
    MaterialDesc md = {};
    md.pipeline = *pg_bake_sprites_desc();
    // Culling and the depth test are switched off so that the triangle covers the centre pixel
    // whatever its winding and depth.
    md.pipeline.depth_test = md.pipeline.depth_write = 0;  // a full-screen triangle at depth 0
    md.pipeline.cull_mode = GPU_CULL_NONE;
    const u64 m = renderer_create_material(r, &md);
    ASSERT_NE(m, 0u);
    const vec3 positions[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const u16 indices[3] = {0, 1, 2};
    SubMeshDesc sd = {};
    sd.vertex_count = 3;
    sd.index_count = 3;
    sd.index_format = GPU_INDEX_FORMAT_U16;
    sd.indices = indices;
    sd.positions = positions;
    sd.normals = normals;
    // The bounds lie around the origin, in front of the camera, so that culling keeps the
    // instance. The small thickness in z keeps the box from being flat.
    sd.bounds = aabb{vec3{-1, -1, -0.1f}, vec3{1, 1, 0.1f}};
    RendererInstanceDesc d = {};
    d.submesh = create_submesh(r, &sd);
    d.material = m;
    d.rotation = quat{0, 0, 0, 1};
    d.scale = vec3{1, 1, 1};
    ASSERT_NE(renderer_instantiate(r, &d), 0u);
    RendererFeatureDesc fd = {};
    fd.name = "params";
    const RendererFeatureHandle feature = renderer_add_feature(&r->features, &fd);
    ASSERT_NE(feature, 0u);
    u32 params[4] = {1, 0, 1, 0};  // cols, gutter, seed
    // The block is set between frames and stays in force for those that follow, including the
    // waiting frames below.
    renderer_set_uniforms(r, feature, "_Params", params, sizeof params);
    const auto until = test_gpu_ready_deadline();
    while (renderer_material_pipeline_state(r, m).status != 1 && std::chrono::steady_clock::now() < until) {
        frame(frame_desc(&camera));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(renderer_material_pipeline_state(r, m).status, 1u);
    auto centre = [&](const std::vector<u8>& px) {
        // The byte offset of the middle pixel: row kH / 2, column kW / 2, four bytes per pixel.
        const u32 at = ((kH / 2) * kW + kW / 2) * 4;
        return std::vector<u8>(px.begin() + at, px.begin() + at + 3);
    };
    const std::vector<u8> first = centre(frame_read(frame_desc(&camera)));
    EXPECT_NE(first, std::vector<u8>(3, 54)) << "the clear colour (0.5 in sRGB) is not what the blob draws";
    params[2] = 2;
    renderer_set_uniforms(r, feature, "_Params", params, sizeof params);
    const std::vector<u8> second = centre(frame_read(frame_desc(&camera)));
    EXPECT_NE(first, second) << "the seed word reached the shader";
    // Going back to the first seed must bring back the first colour. This shows that the change
    // came from the seed and not from the passing of frames.
    params[2] = 1;
    renderer_set_uniforms(r, feature, "_Params", params, sizeof params);
    EXPECT_EQ(centre(frame_read(frame_desc(&camera))), first);
}

// HDR_TRANSPARENT runs inside the transparent pass after the ordinary transparent draws and before
// those of projection-override instances: a feature that fills the whole target with black in that
// phase hides the first kind and leaves the second on top.
struct BlackFill {
    GpuPipeline pipeline;
    GpuTexture black;
};

// The user pointer is the BlackFill given in the feature description, so that object has to live
// as long as frames can run the feature. One triangle of three vertices covers the whole target.
void fill_black(Renderer*, void*, void* user) {
    const BlackFill* f = (const BlackFill*)user;
    gpu_apply_pipeline(f->pipeline);
    blit_simple_Bindings b = {};
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.source_texture = f->black;
    blit_simple_apply_bindings(b);
    gpu_draw(3, 1);
}

TEST_F(RendererVisibilityGpu, TheTransparentPhaseRunsBeforeProjectionOverrideDraws) {
    start();
    MaterialDesc md = *standard_static_material_desc();
    // The shared description is constant, so a copy is changed to make the transparent variant.
    md.is_transparent = 1;
    const u64 glass = renderer_create_material(r, &md);
    ASSERT_NE(glass, 0u);
    const ColorF32 white = {1, 1, 1, 1};
    material_set_color4(&r->materials, glass, "color", &white);
    // The glow keeps the cube bright however the light falls on it, so the sum over three channels
    // can be compared with a fixed 300 out of 765.
    const ColorF32 glow = {1, 1, 1, 1};
    material_set_color3(&r->materials, glass, "emissive", &glow);
    place(glass, vec3{-6, 0, 0});
    const u64 front = place(glass, vec3{6, 0, 0});
    renderer_set_instance_projection_override(r, front, 1);

    BlackFill fill = {};
    GpuPipelineDesc pd = *blit_simple_desc();
    // The phase helper writes into the description, so depth test and culling are set after it and
    // cannot be overwritten.
    renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_HDR_TRANSPARENT, &pd);
    pd.depth_test = 0;
    pd.cull_mode = GPU_CULL_NONE;
    fill.pipeline = gpu_make_pipeline_counted(&pd);
    fill.black = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK);
    RendererFeatureDesc f = {};
    f.name = "black_fill";
    f.user_data = &fill;
    f.record[RENDERER_PHASE_HDR_TRANSPARENT] = fill_black;
    ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);

    const auto until = test_gpu_ready_deadline();
    // Both pipelines have to be ready: without the fill or without the cubes, the pixels below
    // would say nothing about the order.
    while ((renderer_material_pipeline_state(r, glass).status != 1 || gpu_pipeline_status(fill.pipeline) != 1) &&
           std::chrono::steady_clock::now() < until) {
        frame(frame_desc(&camera));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<u8> px = frame_read(frame_desc(&camera));
    // The override instance counts as a transparent draw as well; it differs in when it is drawn.
    EXPECT_EQ(r->transparent_draw_count, 2u);
    auto at = [&](vec3 p) {
        vec2 s;
        camera_world_to_screen(&camera.view_proj, p, kW, kH, &s);
        const u32 i = ((u32)s.y * kW + (u32)s.x) * 4;
        return std::vector<u8>(px.begin() + i, px.begin() + i + 3);
    };
    EXPECT_EQ(at(vec3{-6, 0, 0}), std::vector<u8>(3, 0)) << "drawn before the phase, then filled over";
    // This point lies between and above the two cubes, which reach y = 0.75, so its colour can
    // come from the background or the fill alone.
    EXPECT_EQ(at(vec3{0, 4, 0}), std::vector<u8>(3, 0)) << "the fill covers the background";
    const std::vector<u8> top = at(vec3{6, 0, 0});
    EXPECT_GT(top[0] + top[1] + top[2], 300) << "the projection-override draw comes after the phase";
    gpu_destroy_pipeline_counted(fill.pipeline);
}

// ---------------------------------------------------------------------------
// View passes

class RendererViewDraw : public RendererVisibilityGpu {
protected:
    void SetUp() override {
        RendererVisibilityGpu::SetUp();
        start();
        opaque = stand_in_material(0);
        glass = stand_in_material(1);
        RendererViewHistory history = {};
        renderer_view_from_camera(&view, &camera, &camera.proj, kW, kH, 1, &history);
    }
    struct Built {
        std::vector<RendererDrawItem> items;
        std::vector<RendererDrawRun> runs;
    };
    // Runs the steps of a view draw one by one: collect items, sort them, then join neighbours
    // into runs. Items and runs are both returned, since a run refers to its items by index.
    Built build(const std::vector<u64>& handles, u32 mode = RENDERER_DRAW_MATERIALS) {
        RendererDrawInstancesDesc d = {};
        d.view = &view;
        d.instances = handles.data();
        d.instance_count = (u32)handles.size();
        d.mode = mode;
        Built b;
        // Room for five items per instance, then cut to the number that the build reports.
        b.items.resize(handles.size() * 5);
        b.items.resize(renderer_draw_items_build(r, &d, b.items.data()));
        // Sorting must come before the runs, because a run joins items that stand next to each
        // other.
        renderer_sort_draw_items(b.items.data(), (u32)b.items.size());
        b.runs.resize(b.items.size());
        b.runs.resize(renderer_draw_item_runs(b.items.data(), (u32)b.items.size(), b.runs.data()));
        return b;
    }
    RendererView view;
    u64 opaque = 0, glass = 0;
};

TEST_F(RendererViewDraw, ConsecutiveSlotsOfOneTemplateShareADraw) {
    std::vector<u64> h;
    for (u32 i = 0; i < 10; ++i) h.push_back(place(opaque, vec3{(f32)i, 0, 0}));
    // The handles are given in reverse. After sorting, slots 7 and 8 are neighbours and share one
    // draw of 2, while 7 and 9 leave a gap and need two.
    Built b = build({h[8], h[7]});
    ASSERT_EQ(b.runs.size(), 1u);
    EXPECT_EQ(b.runs[0].count, 2u);
    EXPECT_EQ(b.items[b.runs[0].first_item].slot, 7u);
    b = build({h[7], h[9]});
    ASSERT_EQ(b.runs.size(), 2u);
    EXPECT_EQ(b.items[b.runs[0].first_item].slot, 7u);
    EXPECT_EQ(b.items[b.runs[1].first_item].slot, 9u);
}

TEST_F(RendererViewDraw, BlendedAfterOpaqueByPriorityThenFarthestFirst) {
    const u64 near_glass = place(glass, vec3{0, 0, 10});
    const u64 far_glass = place(glass, vec3{0, 0, -10});
    // The farthest pane would be drawn first by depth, but its priority of 5 puts it last, which
    // shows that priority is compared before depth.
    const u64 late_glass = place(glass, vec3{0, 0, -20});
    const u64 solid = place(opaque, vec3{0, 0, 0});
    renderer_set_instance_sort_priority(r, late_glass, 5);
    Built b = build({near_glass, far_glass, late_glass, solid});
    std::vector<u32> order;
    for (const RendererDrawItem& it : b.items) order.push_back(it.slot);
    EXPECT_EQ(order, (std::vector<u32>{(u32)solid, (u32)far_glass, (u32)near_glass, (u32)late_glass}));
    // The depth mode draws no blended instance.
    b = build({near_glass, far_glass, late_glass, solid}, RENDERER_DRAW_DEPTH);
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_EQ(b.items[0].slot, (u32)solid);
    EXPECT_EQ(b.items[0].row, -1) << "the shared depth pipeline";
}

TEST_F(RendererViewDraw, DrawingWithoutAnOpenPassLogsOnce) {
    const u64 h = place(opaque, vec3{0, 0, 0});
    RendererDrawInstancesDesc d = {};
    d.view = &view;
    d.instances = &h;
    d.instance_count = 1;
    TestLogCapture log;
    // Two flags matter: being inside a frame's recording and having a pass open. With the first
    // alone, the call logs and returns, and the repeat stays silent.
    r->view_pass.in_draw_frame = 1;  // as inside a record function
    renderer_draw_instances(r, &d);
    renderer_draw_instances(r, &d);
    r->view_pass.in_draw_frame = 0;
    EXPECT_EQ(log.count(LOG_ERROR, RENDERER_MSG_DRAW_INSTANCES_NO_PASS), 1);
    // With the flag cleared the call counts as made from outside a frame, which ends the process
    // instead of logging, so it is checked as a death test.
    EXPECT_DEATH(renderer_draw_instances(r, &d), RENDERER_MSG_DRAW_INSTANCES_CALLER);
}

// Override pipelines are shared rows; the override mode draws every visible instance, blended or
// not, once with that row; a pipeline the renderer did not make is refused once.
TEST_F(RendererViewDraw, TheOverrideModeDrawsEveryInstanceWithTheOverrideRow) {
    GpuPipelineDesc pd;
    renderer_view_mode_pipeline_desc(RENDERER_VIEW_MODE_OVERDRAW, &pd);
    const u64 p = renderer_make_override_pipeline(r, &pd);
    EXPECT_EQ(renderer_make_override_pipeline(r, &pd), p) << "equal requests share one row";
    const i32 row = renderer_override_row(r, p);
    ASSERT_GE(row, 0);
    EXPECT_EQ(r->pipelines.rows[row].variant_hash, RENDERER_OVERRIDE_ROW_KEY);
    // An id of 0 names no pipeline and gives -1, which can be told from any valid row.
    EXPECT_EQ(renderer_override_row(r, 0), -1);

    const u64 solid = place(opaque, vec3{0, 0, 0});
    const u64 pane = place(glass, vec3{0, 0, 5});
    RendererDrawInstancesDesc d = {};
    d.view = &view;
    const u64 both[2] = {solid, pane};
    d.instances = both;
    d.instance_count = 2;
    d.mode = RENDERER_DRAW_OVERRIDE;
    d.override_pipeline = p;
    // Two elements are enough, because the override mode makes one item per instance and ignores
    // the material's passes.
    RendererDrawItem items[2];
    ASSERT_EQ(renderer_draw_items_build(r, &d, items), 2u);
    for (const RendererDrawItem& it : items) {
        EXPECT_EQ(it.row, row);
        // The row fills the upper 32 bits of the key, so items of one pipeline sort together.
        EXPECT_EQ(it.key >> 32, (u64)(u32)row);
        EXPECT_EQ(it.variant, 0u);
    }

    // A made-up handle that this renderer did not create, so no row belongs to it and the draw is
    // refused.
    d.override_pipeline = gpu_pipeline_id(GpuPipeline{4000, 7});
    TestLogCapture log;
    r->view_pass.in_draw_frame = r->view_pass.open = 1;  // as inside an open view pass
    renderer_draw_instances(r, &d);
    renderer_draw_instances(r, &d);
    r->view_pass.in_draw_frame = r->view_pass.open = 0;
    EXPECT_EQ(log.count(LOG_ERROR, RENDERER_MSG_DRAW_INSTANCES_NO_OVERRIDE), 1);
    // This is the flag in view, not the one in view_pass used above. Override pipelines have to be
    // made before the frame is drawn.
    r->view.in_draw_frame = 1;
    EXPECT_DEATH(renderer_make_override_pipeline(r, &pd), RENDERER_MSG_OVERRIDE_IN_FRAME);
    r->view.in_draw_frame = 0;
}

// Through the whole frame: the overdraw mode draws the visible instances of the main view with its
// override pipeline, so three cubes in one place count 3 at the centre of the view-mode target.
TEST_F(RendererVisibilityGpu, OverdrawModeCountsOverlappingInstances) {
    start();
    const u64 m = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED];
    for (u32 i = 0; i < 3; ++i) place(m, vec3{0, 0, 0});
    ASSERT_EQ(renderer_set_view_mode(r, RENDERER_VIEW_MODE_OVERDRAW), 1u);
    const auto until = test_gpu_ready_deadline();
    while (!renderer_pipelines_ready(r) && std::chrono::steady_clock::now() < until) {
        frame(frame_desc(&camera));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(renderer_pipelines_ready(r));
    const RendererFrameDesc f = frame_desc(&camera);
    // The frame is driven by hand because the read-back is for the view-mode target and not for
    // the output. The read is queued inside the frame, after the draws, and fetched once the
    // device is idle.
    gpu_begin_frame();
    renderer_update(r, &f);
    const GpuRenderTarget target = r->settings->view_target;
    ASSERT_NE(target.id, 0u);
    gpu_queue_render_target_read(target, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    // One 16-bit half float per pixel, as the overdraw target holds a single count.
    std::vector<u16> px(kW * kH);
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(target, px.data(), &w, &h));
    ASSERT_EQ(w, kW);
    // In 0x4200 the exponent bits are 16, less the bias of 15 gives 1, and the mantissa is 0.5, so
    // the value is 1.5 * 2 = 3: one for each cube.
    EXPECT_EQ(px[(kH / 2) * kW + kW / 2], 0x4200u) << "half 3.0";
    EXPECT_EQ(px[1 * kW + 1], 0u) << "no instance in the corner";
    const RendererView* main = renderer_get_main_view(r);
    EXPECT_EQ(memcmp(&main->view, &camera.view, sizeof(mat4)), 0);
    EXPECT_EQ(main->width, kW);
}


// ---------------------------------------------------------------------------
// Instance batches

class RendererBatchGpu : public RendererVisibilityGpu {
protected:
    // Starts the renderer with a batch pool of the given size; 0 leaves batches disabled. It
    // replaces start(), so a test calls one or the other.
    void start_batches(u32 max_batch_instances) {
        RendererInitDesc d = desc();
        d.max_batch_instances = max_batch_instances;
        RendererGpu::start(d);
        SubMeshDesc s = cube.desc(0.75f);
        submesh = create_submesh(r, &s);
    }
    u64 batch(u32 capacity, u64 material = 0) {
        InstanceBatchDesc d = {};
        d.submesh = submesh;
        // Material 0 stands for the skinned default, so most calls need to give a capacity and
        // nothing else.
        d.material = material ? material : r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED];
        d.capacity = capacity;
        return renderer_create_instance_batch(r, &d);
    }
    static RendererTransform at(vec3 p, vec3 scale = {1, 1, 1}) { return RendererTransform{p, quat{0, 0, 0, 1}, scale}; }
};

TEST_F(RendererBatchGpu, WithoutABatchPoolEveryCreationIsRefused) {
    start_batches(0);
    TestLogCapture log;
    EXPECT_EQ(batch(4), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", RENDERER_MSG_BATCH_DISABLED));
}

TEST_F(RendererBatchGpu, CreationChecks) {
    start_batches(16);
    TestLogCapture log;
    EXPECT_EQ(batch(17), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_BATCH_CAPACITY, 17, 16)));
    // A missing description is reported like a capacity of 0, so it takes the same path as a batch
    // that is too large.
    EXPECT_EQ(renderer_create_instance_batch(r, nullptr), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_BATCH_CAPACITY, 0, 16)));
    // Four instances would fit the pool, so the refusal can come from the transparent material
    // alone.
    EXPECT_EQ(batch(4, stand_in_material(1)), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", RENDERER_MSG_BATCH_TRANSPARENT));
    const u64 full = batch(16);
    EXPECT_NE(full, 0u) << "the whole pool fits an empty region";
    // The pool is now used up by the first batch, so the size is legal but no free range is left.
    // That is a different message from the one for 17.
    EXPECT_EQ(batch(16), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_BATCH_NO_FIT, 16)));
    renderer_destroy_instance_batch(r, full);
    EXPECT_NE(batch(16), 0u) << "destruction frees the range";
}

TEST_F(RendererBatchGpu, WritesAreClippedToTheCapacityAndPackTheirScale) {
    start_batches(16);
    const u64 b = batch(8);
    std::vector<RendererTransform> t(10, at({1, 2, 3}));
    t[0].scale = vec3{1e-6f, 70000.0f, -2.0f};
    t[0].rotation = quat{0, 0, 0, -1};
    // Ten transforms from slot 5 would reach slot 14, but the batch ends at 8. Slots 5, 6 and 7
    // are written and the rest is left out.
    renderer_instance_batch_write(r, b, 5, t.data(), 10);
    const u32* first = renderer_instance_batch_record(r, b, 5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[3], 0u) << "(0, 0, 0, -1) stores x = y = 0";
    EXPECT_EQ(first[4], 0u) << "scale 1e-6: half zero; z 0";
    // The largest finite half is 65504, so 70000 becomes infinity, 0x7C00, in the low 16 bits. The
    // -2 is 0xC000 in the high 16 bits.
    EXPECT_EQ(first[5], 0x7C00u | 0xC000u << 16) << "70000: half infinity; -2";
    // The current transform takes 6 words, or 24 bytes, and the previous one follows directly
    // after it.
    EXPECT_EQ(memcmp(first, first + 6, 24), 0) << "no previous transform kept: the current one again";
    const u32* last = renderer_instance_batch_record(r, b, 7);
    f32 x;
    memcpy(&x, last, 4);
    EXPECT_EQ(x, 1.0f) << "slots 5, 6 and 7 written";
    EXPECT_EQ(renderer_instance_batch_record(r, b, 8), nullptr);
    // The live count is held to the capacity, so 100 becomes 8 and a draw cannot run past the
    // batch's range.
    renderer_instance_batch_set_count(r, b, 100);
    EXPECT_EQ(renderer_instance_batch_get(r, b)->live_count, 8u);
}

// A batch draws its live slots in the frame, then its count starts again from 0.
TEST_F(RendererBatchGpu, LiveSlotsDrawOnceAndTheCountClears) {
    start_batches(16);
    const u64 m = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED];
    const u64 b = batch(8, m);
    ASSERT_NE(b, 0u);
    std::vector<RendererTransform> t;
    for (u32 i = 0; i < 8; ++i) t.push_back(at({-20.0f + 5.0f * (f32)i, 0, 0}));
    const auto until = test_gpu_ready_deadline();
    while (renderer_material_pipeline_state(r, m).status != 1 && std::chrono::steady_clock::now() < until) {
        frame(frame_desc(&camera));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The slots are written after the waiting loop, because each frame sets the live count back to
    // 0 and the waiting frames would use it up.
    renderer_instance_batch_write(r, b, 0, t.data(), 8);
    // All eight slots hold valid transforms, but five are live, so the missing last three cubes
    // show that the count decides and not the contents.
    renderer_instance_batch_set_count(r, b, 5);
    const std::vector<u8> px = frame_read(frame_desc(&camera));
    EXPECT_EQ(r->visibility->stats.batch_instances, 5u);
    EXPECT_EQ(renderer_instance_batch_get(r, b)->live_count, 0u);
    auto covered = [&](vec3 p) {
        vec2 s;
        camera_world_to_screen(&camera.view_proj, p, kW, kH, &s);
        const u8* c = px.data() + ((u32)s.y * kW + (u32)s.x) * 4;
        // Compares the colour at the cube's centre with pixel (1, 1), where nothing is drawn.
        return memcmp(c, px.data() + (kW + 1) * 4, 3) != 0;
    };
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(covered(t[i].position), i < 5) << i;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Extra passes, bucket scopes and the scene copy

// The extra pass of a material is a bucket of its own after the base pass (by its order), on every
// lane count; an instance whose pass mask selects the extra pass alone is drawn by it alone.
TEST_F(RendererVisibilityGpu, ExtraPassesGetBucketsOfTheirOwnAfterTheBase) {
    start();
    const u64 m = stand_in_material(0);
    MaterialDesc* od = renderer_test_material_desc("outline");
    // The second material is made for its pipeline row, which is then borrowed as the extra pass
    // of the first.
    const u64 outline = renderer_create_material(r, od);
    delete od;
    const u32 outline_row = renderer_material_shared(&r->materials, outline)->pipeline_index;
    RendererMaterial* rec = renderer_material_edit(r, m);
    ASSERT_NE(rec, nullptr);
    rec->extra_pass_count = 1;
    rec->extra_pipeline[0] = outline_row;
    rec->extra_order[0] = 5;
    const RendererMaterial* shared = nullptr;
    // One base pass and one extra make 2. An unknown handle gives 0 and also sets the shared
    // pointer to null, so a stale pointer cannot be left over.
    EXPECT_EQ(renderer_material_pass_count(r, m, &shared), 2u);
    EXPECT_EQ(shared, renderer_material_shared(&r->materials, m));
    EXPECT_EQ(renderer_material_pass_count(r, outline, nullptr), 1u);
    EXPECT_EQ(renderer_material_pass_count(r, gpu_handle_make(40, 9), &shared), 0u);
    EXPECT_EQ(shared, nullptr);

    const u64 a = place(m, vec3{-2, 0, 0});
    const u64 b = place(m, vec3{0, 0, 0});
    const u64 c = place(m, vec3{2, 0, 0});
    // Bit 0 of the mask selects the base pass and bit 1 the first extra pass.
    renderer_get_instance(r, b)->pass_mask = 0x02;  // the extra pass only
    const RendererFrameDesc f = frame_desc(&camera);
    // With three lanes the three instances can fall to different lanes, so the lanes' buckets have
    // to be joined by key and come out as on one lane.
    for (u32 lanes : {1u, 3u}) {
        run_lanes(lanes, [&](u32) { renderer_prepare_frame(r, &f); });
        tctx_set(test_lane_context());
        ASSERT_EQ(r->buckets.count, 2u) << lanes;
        // The buckets are read through bucket_order, which puts them in drawing order by their
        // order value; the array itself gives no such promise.
        const RendererDrawBucket* base = &r->buckets.buckets[r->visibility->bucket_order[0]];
        const RendererDrawBucket* extra = &r->buckets.buckets[r->visibility->bucket_order[1]];
        EXPECT_EQ(base->pipeline, renderer_material_shared(&r->materials, m)->pipeline_index);
        EXPECT_EQ(base->count, 2u);
        EXPECT_EQ(base->extra_pass, 0u);
        EXPECT_EQ(extra->pipeline, outline_row);
        EXPECT_EQ(extra->count, 3u);
        EXPECT_EQ(extra->order, 5);
        EXPECT_EQ(extra->extra_pass, 1u);
        // The base bucket draws a and c, since b skips that pass. The extra bucket then draws all
        // three, which makes 2 + 3 = 5 indices.
        EXPECT_EQ(drawn_slots(), (std::vector<u32>{(u32)a, (u32)c, (u32)a, (u32)b, (u32)c})) << lanes;
        EXPECT_EQ(renderer_prepare_stats(r)->buckets, 2u);
        EXPECT_EQ(renderer_prepare_stats(r)->visible_indices, 5u);
    }
}

// The scene-colour copy is taken for a frame with transparent draws when it is asked for, reused
// from the pool, and forgotten when the frame ends.
TEST_F(RendererVisibilityGpu, TheSceneCopyFollowsTheTransparentDraws) {
    RendererInitDesc d = desc();
    // This permits the copy but does not ask for one, so the first frame below still goes without
    // it.
    d.scene_color_copy = 1;
    RendererGpu::start(d);
    SubMeshDesc s = cube.desc(0.75f);
    submesh = create_submesh(r, &s);
    const u64 glass = place(stand_in_material(1), vec3{0, 0, 0});
    // The prepare step takes the copy; the end of the frame prunes the pool and forgets it.
    auto copy_of_frame = [&] {
        prepare(&camera);
        // The target is read before the pruning, which clears the slot.
        const GpuRenderTarget copy = r->scene_copy.slot;
        renderer_prune_transient_targets(&r->transients, &r->scene_copy, r->frame_counter);
        EXPECT_EQ(r->scene_copy.slot.id, 0u) << "the frame's end forgets it";
        return copy;
    };
    EXPECT_EQ(copy_of_frame().id, 0u) << "nobody asked for a copy";
    renderer_set_scene_color_copy(r, 1);
    const GpuRenderTarget copy = copy_of_frame();
    ASSERT_NE(copy.id, 0u);
    const vec2 size = gpu_get_render_target_size(copy, 0);
    EXPECT_EQ(size.x, (f32)(kW / 2));
    EXPECT_EQ(size.y, (f32)(kH / 2));
    renderer_set_instance_visible(r, glass, 0);
    EXPECT_EQ(copy_of_frame().id, 0u) << "no transparent work, no copy";
    renderer_set_instance_visible(r, glass, 1);
    // The target sat unused in the pool for a frame and is found again by its size and format, so
    // the pool still holds one.
    EXPECT_EQ(copy_of_frame().id, copy.id) << "the pool's target again";
    EXPECT_EQ(r->transients.count, 1u);
}

// Bucket scopes: buckets under 30000 triangles share their row's ".rest" scope, larger ones get
// their own; names are made once.
TEST_F(RendererVisibilityGpu, BucketScopeNamesByTriangleCount) {
    start();
    swap_pipeline_maker(renderer_test_make_pipeline);
    MaterialDesc* md = renderer_test_material_desc("lit/outline");
    const u64 m = renderer_create_material(r, md);
    delete md;
    const u32 row = renderer_material_shared(&r->materials, m)->pipeline_index;
    struct Case {
        u32 count, index_count, first_index;
        std::string name;
    };
    const std::string rest = "m.outline#" + std::to_string(row) + ".rest";
    // Triangles are the instance count times a third of the index count, and 30000 itself already
    // earns a scope of its own: 1000 * 90 / 3. That name ends in the bucket's first index instead
    // of ".rest".
    const Case cases[] = {
        {100, 300, 12, rest},                                          // 10000 triangles
        {1000, 89, 12, rest},                                          // 29000
        {1000, 90, 12, "m.outline#" + std::to_string(row) + ".12"},    // 30000
        {1, 90000, 36, "m.outline#" + std::to_string(row) + ".36"},
    };
    for (const Case& c : cases) {
        RendererDrawBucket b = {};
        b.pipeline = row;
        b.key1 = c.first_index;
        b.key2 = c.index_count;
        b.count = c.count;
        const char* name = renderer_bucket_scope_name(r, &b);
        EXPECT_EQ(std::string(name), c.name);
        // Both are C strings, so this compares addresses: the second call must return the very
        // same stored name.
        EXPECT_EQ(renderer_bucket_scope_name(r, &b), name) << "cached";
    }
    // Four buckets but three names, because the two small ones share the ".rest" name.
    EXPECT_EQ(r->visibility->scope_name_count, 3u);
    EXPECT_FALSE(renderer_restart_pass_scope(r, rest.c_str())) << "profiling is off";
    r->gpu_profiling = 2;
    // At level 2 splitting is allowed, yet a null name must still not restart the pass.
    EXPECT_FALSE(renderer_restart_pass_scope(r, nullptr));
}

// At profiling level 2 the opaque pass is split at each bucket scope.
TEST_F(RendererHundredCubes, ProfiledBucketsOpenTheirScopeInTheOpaquePass) {
    start();
    const u64 m = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    for (u32 i = 0; i < 4; ++i) place(m, vec3{(f32)i * 3.0f - 4.5f, 0, 0});
    wait_until_ready(m);
    ASSERT_EQ(renderer_material_pipeline_state(r, m).status, 1u);
    const std::vector<u8> plain = frame_read(frame_desc(&camera));
    r->gpu_profiling = 2;
    const std::vector<u8> profiled = frame_read(frame_desc(&camera));
    ASSERT_EQ(r->buckets.count, 1u);
    // Four cubes of 12 triangles make 48, far below 30000, so the bucket gets the shared ".rest"
    // scope. The name is copied into a string for the comparisons below.
    const std::string scope = renderer_bucket_scope_name(r, &r->buckets.buckets[0]);
    EXPECT_EQ(scope.rfind("m.", 0), 0u);
    EXPECT_NE(scope.find(".rest"), std::string::npos);
    const std::vector<std::string> s = scopes();
    // The size is asserted first, since the lines below index up to element 4.
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[0], "p.qv_decals");
    EXPECT_EQ(s[1], "p.qv_sky");
    EXPECT_EQ(s[3], "g.opaque.sky");
    EXPECT_EQ(s[4], scope);
    // Splitting the pass ends it and opens it again. If that cleared the target, what was drawn
    // before the split would be missing from this picture.
    EXPECT_EQ(profiled, plain) << "re-opening the pass keeps what it holds";

    // At level 1 the pass stays whole; its scope follows the pipeline row.
    r->gpu_profiling = 1;
    EXPECT_EQ(frame_read(frame_desc(&camera)), plain);
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, r->buckets.buckets[0].pipeline);
    ASSERT_NE(row, nullptr);
    const std::string row_scope = "b." + std::string(row->name) + "#" + std::to_string(r->buckets.buckets[0].pipeline);
    EXPECT_EQ(scopes(), (std::vector<std::string>{"p.qv_decals", "p.qv_sky", "f.qv_decals", "g.opaque.sky",
                                                  row_scope, "g.opaque.close", "g.final+overlay"}));
    EXPECT_EQ(renderer_row_scope_name(r, r->buckets.buckets[0].pipeline), renderer_row_scope_name(r, r->buckets.buckets[0].pipeline))
        << "cached";
    r->gpu_profiling = 0;
}

}  // namespace
