// Local reflection captures: the atlas layout and its limits, the probe pool and its handles, the
// capture schedule (faces per frame, restarts, list rebuilds without recapture), the harmonics of
// a uniform sky, and a capture lighting a mirror sphere through the renderer's own frame.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/reflection_probes.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/sky_frame_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Runs the layout function without a GPU. The rows fit together like this: the border is 1 <<
// (mips - 1), so it is still one texel wide at the last mip, and a tile is twice the face size
// plus a border on both sides. For 256 with 8 mips that is 512 + 2 x 128 = 768.
TEST(ReflectionProbesLayout, TilesAtlasAndCounts) {
    struct Case {
        // The first three fields are the request, the rest the expected result. want_full is the
        // whole mip chain of a face, log2(face) + 1, and want_mips the smaller of that and the
        // mips asked for. fit is the number of probes that really get a tile.
        u32 face, count, mips;
        u32 want_full, want_mips, border, tile, per_row, atlas, fit;
    };
    // Tiles per row is the smallest square that holds the count, as long as it fits: 10 probes
    // need 4 per row, and 4 x 36 = 144. For 1024 the limit decides instead: 8192 / 2304 leaves 3
    // per row, so 9 probes and an atlas of 6912.
    const Case cases[] = {
        {256, 64, 8, 9, 8, 128, 768, 8, 6144, 64},   // the documented example
        {1024, 64, 8, 11, 8, 128, 2304, 3, 6912, 9}, // cut to what fits 8192
        {4, 64, 8, 3, 3, 4, 16, 8, 128, 64},         // the smallest face
        {16, 1, 8, 5, 5, 16, 64, 1, 64, 1},          // one probe, one tile
        {16, 10, 2, 5, 2, 2, 36, 4, 144, 10},        // fewer mips asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.face << " x " << c.count);
        ReflectionProbesLayout l;
        ASSERT_TRUE(reflection_probes_layout(&l, c.face, c.count, c.mips));
        EXPECT_EQ(l.full_mips, c.want_full);
        EXPECT_EQ(l.mips, c.want_mips);
        EXPECT_EQ(l.border, c.border);
        EXPECT_EQ(l.tile, c.tile);
        EXPECT_EQ(l.tiles_per_row, c.per_row);
        EXPECT_EQ(l.atlas, c.atlas);
        EXPECT_EQ(l.probe_count, c.fit);
        EXPECT_LE(l.atlas, REFLECTION_PROBES_ATLAS_LIMIT);
    }
    // A single tile of 2 x 4096 + 2 x 128 is already wider than the atlas may be, so the call
    // fails. It still fills in the tile size and a probe count of 0, which lets a caller report
    // what did not fit.
    ReflectionProbesLayout l;
    EXPECT_FALSE(reflection_probes_layout(&l, 4096, 1, 8)) << "one 8448 px tile";
    EXPECT_EQ(l.tile, 8448u);
    EXPECT_EQ(l.probe_count, 0u);
}

// Covers the pure helpers behind filtering and capture: mip to roughness, roughness to sample
// count, and the descriptor's capture point and reach.
TEST(ReflectionProbesLayout, RoughnessSamplesAndCaptureReach) {
    EXPECT_EQ(reflection_probes_mip_roughness(0, 8), 0.0f);
    EXPECT_NEAR(reflection_probes_mip_roughness(7, 8), 1.0f, 1e-5f);
    // With a single mip there is no range to spread roughness over (count - 1 is 0), so the answer
    // must be plain 0 and not a division by zero.
    EXPECT_EQ(reflection_probes_mip_roughness(0, 1), 0.0f);
    // Mip 3 of 8 sits at 3/7 of the chain. The roughness that solves r x (1.7 - 0.7r) = 3/7 is
    // 2/7, since 2/7 x 1.5 = 3/7. If the two rules drift apart, materials read a mip filtered for
    // another roughness.
    const f32 r = reflection_probes_mip_roughness(3, 8);
    EXPECT_NEAR(r * (1.7f - 0.7f * r), 3.0f / 7.0f, 1e-5f) << "the inverse of the materials' mip rule";
    const struct {
        u32 base;
        f32 roughness;
        // At roughness 1 the expected counts are four times the base, rounded down to a multiple
        // of 64 and held at 256: 40 gives 160 and so 128, 63 gives 252 and so 192, 100 gives 400
        // and so 256. The smoother rows show 64 as the lowest count.
        u32 samples;
    } samples[] = {{32, 1.0f, 128}, {32, 0.5f, 64}, {32, 0.0f, 64}, {100, 1.0f, 256}, {64, 1.0f, 256},
                   {48, 1.0f, 192}, {40, 1.0f, 128}, {63, 1.0f, 192}};
    for (const auto& s : samples)
        EXPECT_EQ(reflection_probes_mip_samples(s.base, s.roughness), s.samples) << s.base << " at " << s.roughness;

    RendererReflectionProbeDesc d;
    renderer_reflection_probe_desc_defaults(&d);
    EXPECT_EQ(d.size.x, 20.0f);
    EXPECT_EQ(d.intensity, 1.0f);
    EXPECT_EQ(d.blend_distance, 1.0f);
    EXPECT_EQ(d.ambient_color_energy, 1.0f);
    EXPECT_EQ(d.cull_mask, 0u);
    d.position = vec3{5, 1, 2};
    d.origin_offset = vec3{1, -3, 0};
    // The capture point is the position plus the origin offset, here (5 + 1, 1 - 3, 2 + 0).
    const vec3 p = reflection_probe_capture_position(&d);
    EXPECT_EQ(p.x, 6.0f);
    EXPECT_EQ(p.y, -2.0f);
    // The reach is taken per axis, not from the offset's length: the y axis needs 10 + |-3| = 13,
    // while x needs only 11.
    EXPECT_EQ(reflection_probe_capture_radius(&d), 13.0f) << "half size 10 + offset 3";
    d.max_distance = 50.0f;
    EXPECT_EQ(reflection_probe_capture_radius(&d), 50.0f);
    // A zeroed descriptor has no size, offset or distance. The radius then stops at a small
    // positive floor, so the capture's far distance never collapses to 0.
    d = RendererReflectionProbeDesc{};
    EXPECT_EQ(reflection_probe_capture_radius(&d), 0.02f);
}

// Pins the octahedral mapping's axes: the middle of the square is +Y, its corner is -Y, and the
// right and lower edge middles are +X and +Z. The tile borders depend on how this map continues
// past its edges.
TEST(ReflectionProbesLayout, OctahedralMapFoldsOverItsEdges) {
    // Compares by the sum of the absolute differences, so the tolerance covers the three
    // components together.
    auto near = [](vec3 a, vec3 b) { return fabsf(a.x - b.x) + fabsf(a.y - b.y) + fabsf(a.z - b.z) < 1e-5f; };
    EXPECT_TRUE(near(reflection_probes_oct_direction(0.5f, 0.5f), vec3{0, 1, 0}));
    EXPECT_TRUE(near(reflection_probes_oct_direction(0.0f, 0.0f), vec3{0, -1, 0}));
    EXPECT_TRUE(near(reflection_probes_oct_direction(1.0f, 0.5f), vec3{1, 0, 0}));
    EXPECT_TRUE(near(reflection_probes_oct_direction(0.5f, 1.0f), vec3{0, 0, 1}));
    const f32 pts[][2] = {{-0.1f, 0.3f}, {1.05f, 0.8f}, {0.2f, -0.02f}, {0.7f, 1.1f}};
    // Crossing an edge mirrors the coordinate that left the square about that edge and flips the
    // other about the middle: (-0.1, 0.3) becomes (0.1, 1 - 0.3) = (0.1, 0.7). Both must give the
    // same direction, or filtering across a tile edge would show a seam.
    const f32 folded[][2] = {{0.1f, 0.7f}, {0.95f, 0.2f}, {0.8f, 0.02f}, {0.3f, 0.9f}};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_TRUE(near(reflection_probes_oct_direction(pts[i][0], pts[i][1]),
                         reflection_probes_oct_direction(folded[i][0], folded[i][1])))
            << "border point " << i;
}

// A uniform cube projects to band 0 alone: c x 0.282095 x 4 pi.
TEST(ReflectionProbesLayout, UniformRadianceProjectsToL0Only) {
    f32 sh[9][3];
    // The callback ignores its face and texel arguments, so each direction returns the same
    // colour. Different values per channel would expose mixed-up channels.
    reflection_probes_project_sh(
        8, [](void*, u32, u32, u32, f32 rgb[3]) { rgb[0] = 1.0f, rgb[1] = 0.5f, rgb[2] = 0.25f; }, nullptr, sh);
    EXPECT_NEAR(sh[0][0], 0.282095f * 4.0f * 3.14159265f, 1e-3f);
    EXPECT_NEAR(sh[0][2], 0.25f * 0.282095f * 4.0f * 3.14159265f, 1e-3f);
    // The higher bands integrate to zero over the sphere only if the texels carry their true solid
    // angles; equal weights per texel would tilt the sum towards the cube's corners.
    for (u32 k = 1; k < 9; ++k)
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(sh[k][c], 0.0f, 1e-4f) << "band coefficient " << k;
}


// Fixture for the tests that need a renderer. A test calls start() first, which fills r and the
// camera, and then drives frames by frame() or until(). The helpers look straight into the
// feature's state, so tests can check slots and counters that the public calls don't expose.
class ReflectionProbesGpu : public SkyFrameTest {
protected:
    // samples 0: the G-buffer layout (three colour targets).
    void start(const RendererReflectionProbesInitDesc& probes, u32 samples = 1) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        d.gbuffer_enabled = samples == 0;
        d.reflection_probes_enabled = 1;
        d.reflection_probes = probes;
        r = renderer_init(&d);
        camera = LitScene::camera(kWidth, kHeight);
        // The sky tests divide their intensities by the exposure of this same EV100, so the two
        // must stay equal for the expected radiances to hold.
        renderer_set_exposure_ev100(r, kSkyTestEv100);
    }
    ReflectionProbesState* state() { return renderer_reflection_probes_state(r); }
    // Fields left at 0 ask for the feature's own defaults; a count of 0, for instance, turns into
    // 64 probes.
    static RendererReflectionProbesInitDesc sized(u32 size, u32 count = 0, u32 faces = 0) {
        RendererReflectionProbesInitDesc p = {};
        p.reflection_size = size;
        p.reflection_count = count;
        p.faces_per_frame = faces;
        return p;
    }
    static RendererReflectionProbeDesc probe_at(vec3 p) {
        RendererReflectionProbeDesc d;
        renderer_reflection_probe_desc_defaults(&d);
        d.position = p;
        return d;
    }
    // Frames until the first probe's captures are done (pipelines compiled, resources made).
    void captured() {
        until([&] {
            // The state is null when the feature did not start, so it is checked before the slots
            // are touched. Only slot 0 is watched: tests that use more probes need their own
            // condition.
            ReflectionProbesState* s = state();
            return s && s->slots[0].captured && !s->slots[0].pending;
        });
    }
    // One record of `_QvProbes` as the feature would set it now.
    std::vector<u8> block() {
        std::vector<u8> b(REFLECTION_PROBES_BLOCK_BYTES);
        reflection_probes_build_block(state(), 0, b.data());
        return b;
    }
    template <typename T>
    static T word(const std::vector<u8>& b, u32 offset) {
        // The offset is in bytes into a plain byte vector, so the value is copied out; reading
        // through a cast pointer would break the alignment and aliasing rules.
        T v;
        memcpy(&v, b.data() + offset, sizeof v);
        return v;
    }
};

// Three sizes fail for two reasons: 384 and 100 are no powers of two, while 2 is one but lies
// below the smallest face of 4. A refusal leaves the feature off with an error in the log, and the
// renderer itself still starts.
TEST_F(ReflectionProbesGpu, SizesThatAreNoPowerOfTwoOrTooSmallAreRefused) {
    for (u32 size : {384u, 2u, 100u}) {
        TestLogCapture log;
        start(sized(size));
        EXPECT_EQ(state(), nullptr) << size;
        EXPECT_TRUE(log.has(LOG_ERROR, "features", qv_test_msg(REFLECTION_PROBES_MSG_SIZE, size))) << log.text();
        // start() overwrites r, so the renderer of this round has to be destroyed before the next
        // one is made.
        renderer_destroy(r);
        r = nullptr;
    }
    TestLogCapture log;
    start(sized(4));
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->layout.face_size, 4u);
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    // The state keeps the descriptor after its zeros were replaced, so these are the values that
    // the rest of the feature works with.
    const RendererReflectionProbesInitDesc& d = state()->desc;
    EXPECT_EQ(d.reflection_count, 64u);
    EXPECT_EQ(d.mip_count, 8u);
    EXPECT_EQ(d.sample_count, 32u);
    EXPECT_EQ(d.faces_per_frame, 6u);
}

TEST_F(ReflectionProbesGpu, SixtyFourProbesAt1024AreCutToFitTheAtlasWithAWarning) {
    TestLogCapture log;
    start(sized(1024, 64));
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->layout.probe_count, 9u);
    EXPECT_EQ(state()->layout.atlas, 6912u);
    // The message takes the probes that fit, the probes asked for and the face size, in that
    // order. Running short of room is only a warning, because the feature goes on with 9 probes.
    EXPECT_TRUE(log.has(LOG_WARN, "features", qv_test_msg(REFLECTION_PROBES_MSG_FIT, 9, 64, 1024))) << log.text();
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0);
}

// A handle holds the generation in its high 32 bits and the slot in its low 32. Generations start
// at 1, so slot 0's first handle is not 0, the value that reports failure.
TEST_F(ReflectionProbesGpu, AFullPoolReturnsZeroAndStaleHandlesDoNothing) {
    start(sized(16, 2));
    const RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    const u64 a = renderer_create_reflection_probe(r, &d);
    const u64 b = renderer_create_reflection_probe(r, &d);
    EXPECT_EQ(a, (u64)1 << 32 | 0);
    EXPECT_EQ(b, (u64)1 << 32 | 1);
    {
        TestLogCapture log;
        EXPECT_EQ(renderer_create_reflection_probe(r, &d), 0u);
        EXPECT_EQ(log.only(LOG_ERROR, "features"), qv_test_msg(REFLECTION_PROBES_MSG_FULL, 2));
    }
    // Frees slot 0 while its first capture is still owed: no frame has run yet. The count of 12
    // below shows that the destroyed probe's six faces went with it.
    renderer_destroy_reflection_probe(r, a);
    const u64 again = renderer_create_reflection_probe(r, &d);
    EXPECT_EQ(again, (u64)2 << 32 | 0) << "the freed slot with its next generation";
    const u32 pending = renderer_reflection_probes_pending_faces(r);
    EXPECT_EQ(pending, 12u) << "two probes, one capture each";
    RendererReflectionProbeDesc moved = d;
    moved.position.x = 5.0f;
    // Slot 0 is in use again, now at generation 2. A check of the slot number alone would let
    // these three calls move, free or re-arm the new owner's probe.
    renderer_update_reflection_probe(r, a, &moved);  // stale
    renderer_destroy_reflection_probe(r, a);
    renderer_reflection_probe_request_capture(r, a);
    EXPECT_EQ(state()->slots[0].desc.position.x, 0.0f);
    EXPECT_TRUE(state()->slots[0].in_use);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), pending);

    TestLogCapture log;
    RendererReflectionProbeCaptureList list = {};
    // Lists are chosen by the bits of a 32-bit cull mask, so 31 is the last valid index and 32 is
    // refused.
    renderer_reflection_probes_set_capture_list(r, 32, &list);
    EXPECT_EQ(log.only(LOG_ERROR, "features"), qv_test_msg(REFLECTION_PROBES_MSG_BIT, 32, 32));
    renderer_reflection_probes_add_captures(r, 2);
    // Two more captures on top of the one each probe already owes: 2 probes x 3 captures x 6 faces
    // = 36.
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 36u);
    EXPECT_TRUE(state()->unlimited);
}

// A capture draws the lists its cull mask selects, merged, each instance once; mask 0 means all 32.
// Setting a list re-arms the probes whose mask selects it.
TEST_F(ReflectionProbesGpu, CaptureListsMergeByCullMask) {
    start(sized(16, 3));
    // The ids are out of order and the first two lists share 3 and 9, so a plain concatenation
    // would fail both the sorting and the once-only rule.
    const u64 first[3] = {7, 3, 9}, fourth[3] = {9, 12, 3}, last[1] = {40};
    const RendererReflectionProbeCaptureList l0 = {first, 3}, l3 = {fourth, 3}, l31 = {last, 1};
    RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    d.cull_mask = 1u << 3;
    const u64 h = renderer_create_reflection_probe(r, &d);
    ReflectionProbesState* s = state();
    // Writes the slot directly to pretend that the capture ran, which spares the test any frames.
    // The cast keeps the low 32 bits of the handle, the slot index.
    s->slots[(u32)h].pending = 0;  // as after its capture
    renderer_reflection_probes_set_capture_list(r, 0, &l0);
    EXPECT_EQ(s->slots[(u32)h].pending, 0u) << "list 0 is not its";
    renderer_reflection_probes_set_capture_list(r, 3, &l3);
    EXPECT_EQ(s->slots[(u32)h].pending, 1u);
    renderer_reflection_probes_set_capture_list(r, 31, &l31);
    // Mask 1 | 1 << 3 joins {7, 3, 9} and {9, 12, 3} into {3, 7, 9, 12}. Bit 5 selects a list that
    // was never set and gives an empty result, not an error.
    const struct {
        u32 mask;
        std::vector<u64> want;
    } cases[] = {{0, {3, 7, 9, 12, 40}}, {1u << 3, {3, 9, 12}}, {1u | 1u << 3, {3, 7, 9, 12}}, {1u << 5, {}},
                 {1u << 31, {40}}};
    for (const auto& c : cases) {
        TempScope scope;
        arena_temp_begin(&scope, tctx_scratch(nullptr));
        const u64* got = nullptr;
        // The merged ids are allocated from the scratch arena, so they are good only until
        // arena_temp_end below. The comparison copies them into a vector before that.
        const u32 n = reflection_probes_capture_instances(s, c.mask, scope.arena, &got);
        EXPECT_EQ(std::vector<u64>(got, got + n), c.want) << "mask " << c.mask;
        arena_temp_end(&scope);
    }
}

// An every-frame probe captures its six faces each frame, outside the face budget and the pending
// count.
TEST_F(ReflectionProbesGpu, AnEveryFrameProbeCapturesAllSixFacesEachFrame) {
    // A budget of one face per frame makes the point: if this probe were held to it, a capture
    // would take six frames.
    start(sized(16, 2, 1));
    RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    d.update_mode = REFLECTION_PROBE_UPDATE_ALWAYS;
    renderer_create_reflection_probe(r, &d);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);
    // Waits out the start-up frames, in which captures may not run yet, so that the exact counts
    // below begin from a steady state.
    until([&] { return state() && state()->slots[0].captured; });
    ReflectionProbesState* s = state();
    for (u32 i = 0; i < 2; ++i) {
        const u64 faces = s->faces_captured, finished = s->captures_finished;
        frame(frame_desc());
        EXPECT_EQ(s->faces_captured, faces + 6);
        EXPECT_EQ(s->captures_finished, finished + 1);
    }
    // Extra captures mean nothing to a probe that is drawn each frame anyway, so the pending count
    // must stay 0.
    renderer_reflection_probes_add_captures(r, 3);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);
}

TEST_F(ReflectionProbesGpu, WithoutTheFeatureEveryCallIsNeutral) {
    // Starts with the feature and then swaps in a renderer without it, so a state left over from
    // the first one would show up in the calls below.
    start(sized(16));
    renderer_destroy(r);
    const RendererInitDesc plain = desc();
    r = renderer_init(&plain);
    const RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    EXPECT_EQ(renderer_create_reflection_probe(r, &d), 0u);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);
    EXPECT_EQ(renderer_get_reflection_probe_atlas(r).generation, 0u);
    renderer_reflection_probes_request_all(r);
    renderer_reflection_probes_add_captures(r, 3);
    EXPECT_EQ(renderer_reflection_probes_state(r), nullptr);
}

// Capture-once probes share the face budget: with six faces a frame, three new probes finish one
// a frame; a probe whose only change is its intensity keeps its capture while the list is rebuilt.
TEST_F(ReflectionProbesGpu, OneProbeAFrameAndAnIntensityChangeRebuildsTheListWithoutRecapture) {
    start(sized(16, 4, 6));
    const RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    const u64 first = renderer_create_reflection_probe(r, &d);
    // The first capture has to wait for pipelines. Once it is done, each later frame can be
    // expected to spend its whole budget, which the per-frame counts below rely on.
    captured();
    ReflectionProbesState* s = state();
    ASSERT_TRUE(s->slots[0].captured);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);
    const u64 base = s->captures_finished;
    const u64 faces = s->faces_captured;
    for (u32 i = 0; i < 3; ++i) renderer_create_reflection_probe(r, &d);
    // Three new probes x 6 faces; the first probe owes nothing more.
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 18u);
    for (u32 i = 1; i <= 3; ++i) {
        frame(frame_desc());
        EXPECT_EQ(s->captures_finished, base + i) << "frame " << i;
        EXPECT_EQ(s->faces_captured, faces + 6 * i);
    }
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);

    const u64 builds = s->block_builds;
    // From here on this local hides the fixture's captured() method.
    const u64 captured = s->faces_captured;
    RendererReflectionProbeDesc brighter = d;
    brighter.intensity = 2.5f;
    brighter.blend_distance = 3.0f;
    // Intensity and blend distance are applied when the probe is read, not when it is drawn, so
    // the stored capture stays valid and only the probe list must be written again.
    renderer_update_reflection_probe(r, first, &brighter);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);
    frame(frame_desc());
    frame(frame_desc());
    EXPECT_EQ(s->faces_captured, captured) << "no recapture";
    EXPECT_GT(s->block_builds, builds) << "the list was rebuilt";
    const std::vector<u8> b = block();
    // The block starts with a 32-byte header whose first word is the probe count; the records
    // follow. In a record, byte 12 holds the blend distance, byte 28 the intensity and byte 60 the
    // flags.
    EXPECT_EQ(word<u32>(b, 0), 4u);
    EXPECT_EQ(word<f32>(b, 32 + 28), 2.5f) << "slot 0 first among equal volumes";
    EXPECT_EQ(word<f32>(b, 32 + 12), 3.0f);
    EXPECT_EQ(word<u32>(b, 32 + 60) & REFLECTION_PROBE_FLAG_CAPTURED, REFLECTION_PROBE_FLAG_CAPTURED);
}

// Faces two at a time: a probe moved after its first two faces starts again at face 0.
TEST_F(ReflectionProbesGpu, MovingAProbeMidCaptureRestartsAtFaceZero) {
    // Two faces a frame spread one capture over three frames, which leaves room to move the probe
    // in the middle of it.
    start(sized(16, 2, 2));
    RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    const u64 h = renderer_create_reflection_probe(r, &d);
    captured();
    ReflectionProbesState* s = state();
    renderer_reflection_probe_request_capture(r, h);
    frame(frame_desc());
    ASSERT_EQ(s->slots[0].face, 2u);
    d.position = vec3{3, 0, 0};
    // The two faces already drawn show the old position. Keeping them would mix two viewpoints in
    // one cube, so the face index goes back to 0. The owed capture is reused, not added to, so 6
    // faces are pending and neither 4 nor 12.
    renderer_update_reflection_probe(r, h, &d);
    EXPECT_EQ(s->slots[0].face, 0u);
    EXPECT_EQ(s->slots[0].pending, 1u);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 6u);
    const u64 finished = s->captures_finished;
    // Two frames bring the restarted capture to face 4. Had it gone on from face 2, it would have
    // finished here.
    for (u32 i = 0; i < 2; ++i) frame(frame_desc());
    EXPECT_EQ(s->slots[0].face, 4u);
    EXPECT_EQ(s->captures_finished, finished);
    frame(frame_desc());
    EXPECT_EQ(s->captures_finished, finished + 1);
    EXPECT_EQ(s->slots[0].face, 0u);
    EXPECT_EQ(renderer_reflection_probes_pending_faces(r), 0u);
}

// A probe under a uniform sky with nothing to draw: its harmonics hold band 0 alone, the sky's
// radiance x its specular intensity x the exposure x 0.282095 x 4 pi; so also when the faces are
// drawn with four samples and resolved, or in the G-buffer layout. An interior probe beside it
// draws no sky: nothing at all.
class ReflectionProbesSamples : public ReflectionProbesGpu, public testing::WithParamInterface<u32> {};

TEST_P(ReflectionProbesSamples, AUniformEnvironmentProjectsToL0Only) {
    start(sized(16, 2), GetParam());
    const u8 rgb[3] = {200, 120, 60};
    std::vector<u8> faces(6 * 4 * 4 * 4);
    for (u32 i = 0; i < 6 * 16; ++i) {
        for (u32 c = 0; c < 3; ++c) faces[i * 4 + c] = rgb[c];
        faces[i * 4 + 3] = 255;
    }
    cube = gpu_make_cubemap_rgba8(faces.data(), 4, 0);
    // Dividing by the exposure cancels it later in the frame, so the captured radiance is simply
    // the byte colour / 255 x 1.5.
    const f32 intensity = 1.5f / sky_test_exposure(kSkyTestEv100);
    renderer_set_environment_cubemap(r, cube, intensity, intensity, intensity);
    RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    renderer_create_reflection_probe(r, &d);
    d.interior = 1;
    renderer_create_reflection_probe(r, &d);
    until([&] {
        ReflectionProbesState* s = state();
        return renderer_get_environment(r).cubemap != 0 && s && s->slots[0].captured && s->slots[1].captured;
    });
    // Captured before the environment was built: capture again now that it is.
    renderer_reflection_probes_request_all(r);
    const u64 finished = state()->captures_finished;
    // The captured flags are already set from the first round and can't show that the new captures
    // are done; the running count can. Both probes must finish, hence + 2.
    until([&] { return state()->captures_finished >= finished + 2; });
    // Two probes x 9 coefficients x 4 floats. Each coefficient takes four floats, of which the
    // checks read the first three, so the second probe starts at float 36.
    f32 sh[2 * 9 * 4];
    gpu_begin_frame();
    // The read is queued inside a frame of its own, and its result is fetched only after the GPU
    // has gone idle.
    gpu_queue_buffer_read(state()->sh);
    gpu_end_frame();
    gpu_wait_idle();
    ASSERT_TRUE(gpu_get_buffer_read(state()->sh, 0, sh, sizeof sh));
    for (u32 c = 0; c < 3; ++c) {
        // For red: 200 / 255 x 1.5 = 1.176, times 3.545 gives about 4.17. The bytes count as
        // linear values, with no sRGB curve.
        const f32 want = (f32)rgb[c] / 255.0f * 1.5f * 0.282095f * 4.0f * 3.14159265f;
        EXPECT_NEAR(sh[c], want, 0.025f * want) << "band 0, channel " << c;
    }
    for (u32 k = 1; k < 9; ++k)
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(sh[4 * k + c], 0.0f, 1e-3f * sh[0]) << "coefficient " << k;
    // Compared exactly: with neither sky nor objects the faces stay black, and sums of zeros have
    // no rounding error.
    for (u32 k = 0; k < 9; ++k)
        for (u32 c = 0; c < 3; ++c) EXPECT_EQ(sh[36 + 4 * k + c], 0.0f) << "interior coefficient " << k;
}

INSTANTIATE_TEST_SUITE_P(Samples, ReflectionProbesSamples, testing::Values(1u, 4u, 0u));

// A 4 x 4 environment cube: a pale blue sky above, brown ground below, grey-blue sides.
GpuTexture sky_cube() {
    // Faces run +X, -X, +Y, -Y, +Z, -Z, so entry 2 is the sky above and entry 3 the ground. Green
    // is the strongest channel in none of them, so a green pixel in the test below must come from
    // the wall.
    const u8 colors[6][3] = {{120, 130, 150}, {120, 130, 150}, {150, 190, 235}, {90, 60, 40}, {120, 130, 150},
                             {120, 130, 150}};
    std::vector<u8> faces(6 * 4 * 4 * 4);
    for (u32 i = 0; i < 6 * 16; ++i) {
        for (u32 c = 0; c < 3; ++c) faces[i * 4 + c] = colors[i / 16][c];
        faces[i * 4 + 3] = 255;
    }
    return gpu_make_cubemap_rgba8(faces.data(), 4, 0);
}

// A mirror sphere and a rough white one under a sky with a green wall behind the camera: first
// they show the sky alone; once a probe in front of them has captured the wall over the sky, the
// mirror's middle shows the wall and its edges the sky around it, and the rough sphere's front
// turns green with the harmonics' light.
TEST_F(ReflectionProbesGpu, ACaptureLightsAMirrorSphere) {
    start(sized(64, 1));
    cube = sky_cube();
    const f32 sky = 0.8f / sky_test_exposure(kSkyTestEv100);
    renderer_set_environment_cubemap(r, cube, sky, sky, sky);
    renderer_set_skybox_material(r, renderer_get_default_skybox_material(r));
    LitScene scene(1);
    scene.shapes = {LitShape{1, vec3{0, 0, 0}, vec3{1.2f, 1.2f, 1.2f}, {0.95f, 0.95f, 0.95f}, 1.0f, 0.95f},
                    LitShape{1, vec3{1.9f, 0, 0}, vec3{0.6f, 0.6f, 0.6f}, {0.9f, 0.9f, 0.9f}, 0.0f, 0.05f},
                    LitShape{0, vec3{0, 0, 9}, vec3{6, 6, 0.5f}, {0.2f, 0.9f, 0.25f}, 0.0f, 0.1f}};
    scene.build(r);
    // The light travels towards +z. It lights the wall but not the sides of the spheres that face
    // the camera, so green seen there has to arrive through the probe.
    RendererDirectionalLight light = {};
    light.direction[2] = 1.0f;  // onto the wall's side facing the sphere
    light.color[0] = light.color[1] = light.color[2] = 1.0f;
    light.intensity = 3.0f;
    renderer_set_directional_lights(r, &light, 1);
    RendererSceneSettings ss = {};
    ss.ambient_color[0] = ss.ambient_color[1] = ss.ambient_color[2] = ss.ambient_color[3] = 1.0f;
    ss.ambient_intensity = 0.3f;
    renderer_set_scene_settings(r, &ss);
    CameraDesc cd = {};
    // The camera stands between the spheres and the wall at z = 9, so the wall is never seen
    // directly.
    cd.position = vec3{0, 0, 5};
    cd.fov = 40.0f;
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, kWidth, kHeight);

    const std::vector<u8> before = until([&] { return renderer_get_environment(r).cubemap != 0; });
    const RendererReflectionProbeCaptureList list = {scene.instances.data(), (u32)scene.instances.size()};
    // Given before the probe exists, so that its first capture already draws the wall. Without a
    // list the capture would hold the sky alone.
    renderer_reflection_probes_set_capture_list(r, 0, &list);
    RendererReflectionProbeDesc d = probe_at(vec3{0, 0, 0});
    d.size = vec3{6, 6, 6};
    // Moves the capture point to z = 2, out of the mirror sphere, which would otherwise surround
    // it.
    d.origin_offset = vec3{0, 0, 2};
    // Needed to reach the wall: size and offset alone give a radius of 3 + 2 = 5, but the wall is
    // about 7 away from the capture point.
    d.max_distance = 20.0f;
    renderer_create_reflection_probe(r, &d);
    const std::vector<u8> after = until([&] { return state() && state()->slots[0].captured; });
    // The middle pixel looks straight at the mirror, which reflects the view back past the camera
    // to the wall.
    const u32 cx = kWidth / 2, cy = kHeight / 2;
    const u8* a = &before[(cy * kWidth + cx) * 4];
    const u8* b = &after[(cy * kWidth + cx) * 4];
    EXPECT_LT(a[1], a[2]) << "the sky without the capture";
    EXPECT_GT(b[1], b[0] + 60) << "green with it: " << (int)b[0] << " " << (int)b[1] << " " << (int)b[2];
    EXPECT_GT(b[1], b[2] + 60);
    // The rough white sphere's front takes the harmonics' light: the wall turns it green.
    vec2 at;
    // Finds the pixel by projecting a point on the rough sphere's +z side, the side turned towards
    // the wall.
    camera_world_to_screen(&camera.view_proj, vec3{1.9f, 0, 0.6f}, (f32)kWidth, (f32)kHeight, &at);
    const u32 wx = (u32)at.x, wy = (u32)at.y;
    const u8* wa = &before[(wy * kWidth + wx) * 4];
    const u8* wb = &after[(wy * kWidth + wx) * 4];
    EXPECT_LT(wa[1], wa[2] + 10) << "sky-lit before";
    EXPECT_GT(wb[1], wa[1] + 20) << "greener after: " << (int)wb[0] << " " << (int)wb[1] << " " << (int)wb[2];
    EXPECT_GT(wb[1], wb[0] + 30);
    rendering_expect_reference(after, kWidth, kHeight, "reflection_probe_mirror_sphere");

    // The tile's border texels repeat the map's texels folded over its edges, at every mip.
    const ReflectionProbesLayout& L = state()->layout;
    for (u32 mip = 0; mip < L.mips; ++mip) {
        // Atlas, tile and border halve together. For this 64 face the tile is 256 with a border of
        // 64, so mip 6 still has a 4-texel tile with a border of 1. The single probe's tile starts
        // at the atlas origin, so tile coordinates index the atlas directly.
        const u32 n = L.atlas >> mip, t = L.tile >> mip, bd = L.border >> mip, e = t - bd;
        std::vector<u16> texels((size_t)n * n * 4);
        ASSERT_TRUE(gpu_read_texture(state()->atlas, mip, 0, texels.data(), (u32)(texels.size() * 2))) << mip;
        u32 wrong = 0, border = 0;
        for (u32 y = 0; y < t; ++y)
            for (u32 x = 0; x < t; ++x) {
                u32 fx = x, fy = y;
                // In texels the fold is 2 x bd - 1 - x on the low side and 2 x e - 1 - x on the
                // high side, with the other axis flipped across the tile.
                if (fx < bd) fx = 2 * bd - 1 - fx, fy = t - 1 - fy;
                else if (fx >= e) fx = 2 * e - 1 - fx, fy = t - 1 - fy;
                // Works on the result of the first fold, which corners need. At mip 6 (t = 4, bd =
                // 1, e = 3) texel (0, 0) first goes to (1, 3) and then to (2, 2), inside the map.
                if (fy < bd) fy = 2 * bd - 1 - fy, fx = t - 1 - fx;
                else if (fy >= e) fy = 2 * e - 1 - fy, fx = t - 1 - fx;
                if (fx == x && fy == y) continue;
                ++border;
                // Four 16-bit channels make 8 bytes per texel. The bytes must match exactly: a
                // border texel is a copy, not a value filtered anew.
                if (memcmp(&texels[((size_t)y * n + x) * 4], &texels[((size_t)fy * n + fx) * 4], 8)) ++wrong;
            }
        // Guards the loop itself: the number of compared texels must equal the tile minus its
        // inner square, 16 - 4 = 12 at mip 6. Otherwise zero mismatches could just mean that
        // nothing was compared.
        EXPECT_EQ(border, t * t - (t - 2 * bd) * (t - 2 * bd)) << "mip " << mip;
        EXPECT_EQ(wrong, 0u) << "mip " << mip;
    }
}

}  // namespace
