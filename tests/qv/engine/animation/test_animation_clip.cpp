/*
 * Checks how an animation clip blob is read: which two frames a time falls between, how packed
 * bits become poses, and which damaged blobs are refused. The tests build a clip from a recipe,
 * point an AnimationState at it and compare the sampled joints with values worked out by hand. The
 * corruption tests damage copies of a valid blob, first against the validator alone and then
 * through the asset system. A state only points at its clip, so the blob must outlive it.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/os/os_init.h"
#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

// The fields not set here stay zero, so the state has no remap and does not loop. A null clip is
// allowed.
AnimationState state_of(const AnimationBlobAsset* clip, f32 time, f32 weight = 1.0f) {
    AnimationState s = {};
    s.animation = clip;
    s.time = time;
    s.weight = weight;
    s.speed = 1;
    return s;
}

// One joint, translation x = 10 * frame (raw floats), scale constant 2.
ClipRecipe counting_clip(u32 samples, f32 length, u32 loop_wrap) {
    ClipRecipe c = clip_recipe(1, samples, length, loop_wrap);
    std::vector<f32> t;
    for (u32 f = 0; f < samples; f++) t.insert(t.end(), {10.0f * (f32)f, 0, 0});
    c.animate(0, ANIMATION_TRACK_TRANSLATION, t);
    c.constant(0, ANIMATION_TRACK_SCALE, {2});
    return c;
}

}  // namespace

// With loop_wrap there are as many intervals as samples, since the last one leads back to frame 0:
// 1.75 / 2 * 4 = 3.5, so frames 3 and 0 at 0.5. Without it there is one fewer: 1.5 / 3 * 3 = 1.5,
// so frames 1 and 2 at 0.5.
TEST(AnimationClip, FramesAndFractionFollowLengthSamplesAndLoopWrap) {
    TestLaneScope lane;
    struct Case {
        u32 samples;
        f32 length;
        u32 loop_wrap;
        f32 time;
        u32 e, c;
        f32 fraction;
    } cases[] = {
        {4, 2, 1, 1.75f, 3, 0, 0.5f},  // the last frame interpolates back into frame 0
        {4, 2, 1, 2.0f, 0, 1, 0.0f},
        {4, 3, 0, 3.0f, 3, 3, 0.0f},   // without loop_wrap the end holds the last frame
        {4, 3, 0, 1.5f, 1, 2, 0.5f},
        {1, 2, 1, 1.0f, 0, 0, 0.0f},   // one sample: always sample 0
        {4, 0, 0, 1.0f, 0, 0, 0.0f},   // no length
        {4, 3, 0, -1.0f, 0, 1, 0.0f},  // before the start: clamped
        {4, 3, 0, NAN, 0, 1, 0.0f},
    };
    for (const Case& k : cases) {
        TestBlob clip = build_clip(counting_clip(k.samples, k.length, k.loop_wrap));
        const AnimationFrames f = animation_clip_frames(clip.as<AnimationBlobAsset>(), k.time);
        EXPECT_EQ(f.e, k.e) << k.samples << " " << k.time;
        EXPECT_EQ(f.c, k.c) << k.samples << " " << k.time;
        EXPECT_FLOAT_EQ(f.fraction, k.fraction) << k.samples << " " << k.time;
    }
}

TEST(AnimationClip, FramesStayInRangeForSampleCountsNearTheLimit) {
    TestLaneScope lane;
    for (u32 loop_wrap = 0; loop_wrap < 2; loop_wrap++) {
        // As a float, 0xFFFFFFFF rounds up to 4294967296, which no longer fits in a u32, so a
        // frame number worked out in floats has to be limited before it can serve as an index.
        TestBlob clip = build_clip(clip_recipe(1, 0xFFFFFFFFu, 1.0f, loop_wrap));
        for (f32 t : {0.5f, 1.0f, 2.0f}) {
            const AnimationFrames f = animation_clip_frames(clip.as<AnimationBlobAsset>(), t);
            EXPECT_LT(f.e, 0xFFFFFFFFu) << loop_wrap << " " << t;
            EXPECT_LT(f.c, 0xFFFFFFFFu) << loop_wrap << " " << t;
        }
    }
}

TEST(AnimationClip, BitReadsAndSegmentLookups) {
    // Bits count from the high bit of the first byte. Eight bits at 4 take the low half of 0xA5
    // and the high half of 0xF0, giving 0x5F; 32 bits at 7 touch five bytes.
    const u8 stream[16] = {0xA5, 0xF0, 0x0F, 0xFF, 0x12, 0x34, 0x56, 0x78};
    struct Case {
        u32 pos, bits, value;
    } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 0}, {0, 8, 0xA5}, {4, 8, 0x5F}, {7, 3, 0x7},
                 {0, 32, 0xA5F00FFFu}, {7, 32, 0xF807FF89u}, {12, 12, 0x00F}};
    for (const Case& c : cases) EXPECT_EQ(animation_read_bits(stream, c.pos, c.bits), c.value) << c.pos << " " << c.bits;

    // The result is the last segment whose start is not past the frame, so frame 40 still falls in
    // segment 2.
    const u32 starts[] = {0, 16, 32};
    EXPECT_EQ(animation_find_segment(starts, 3, 0), 0u);
    EXPECT_EQ(animation_find_segment(starts, 3, 15), 0u);
    EXPECT_EQ(animation_find_segment(starts, 3, 16), 1u);
    EXPECT_EQ(animation_find_segment(starts, 3, 40), 2u);
    EXPECT_EQ(animation_bit_rate_bits(24), 32u);
    EXPECT_EQ(animation_bit_rate_bits(7), 7u);
    EXPECT_TRUE(animation_bit_rate_is_raw(24));
    EXPECT_EQ(animation_track_components(ANIMATION_TRACK_SCALE), 1u);
    EXPECT_EQ(animation_track_components(ANIMATION_TRACK_ROTATION), 3u);
    // Only x, y and z are stored; w is rebuilt from unit length as sqrt(1 - 0.36) = 0.8, which is
    // why rotations are stored with w >= 0.
    const quat q = animation_quat_from_xyz(0.6f, 0, 0);
    EXPECT_FLOAT_EQ(q.w, 0.8f);
}

TEST(AnimationClip, SamplesInterpolateWeightAndLeaveExtraJointsAlone) {
    TestLaneScope lane;
    ClipRecipe recipe = counting_clip(4, 2, 1);
    TestBlob clip = build_clip(recipe);
    JointPose out[2];
    out[1] = test_pose(7, 7, 7, {0, 0, 0, 1}, 7);

    AnimationState s = state_of(clip.as<AnimationBlobAsset>(), 1.75f);
    animation_state_sample(&s, out, 2);
    EXPECT_FLOAT_EQ(out[0].translation.x, 15.0f);  // frames 3 (30) and 0 (0) halfway
    EXPECT_FLOAT_EQ(out[0].scale, 2.0f);
    EXPECT_FLOAT_EQ(out[0].rotation.w, 1.0f);  // absent rotation: identity
    EXPECT_EQ(out[1].translation.x, 7.0f);     // past the clip's joints: untouched

    // Time 0.25 gives 0.25 / 2 * 4 = 0.5, halfway between 0 and 10. The weight multiplies the
    // whole pose, rotation included, and the old 15 is replaced, not added to.
    s = state_of(clip.as<AnimationBlobAsset>(), 0.25f, 0.5f);
    animation_state_sample(&s, out, 1);
    EXPECT_FLOAT_EQ(out[0].translation.x, 2.5f);  // 5 at weight 0.5
    EXPECT_FLOAT_EQ(out[0].scale, 1.0f);
    EXPECT_FLOAT_EQ(out[0].rotation.w, 0.5f);

    animation_state_sample_full(&s, out, 1);
    EXPECT_FLOAT_EQ(out[0].translation.x, 5.0f);

    AnimationState inert = state_of(nullptr, 0);
    out[0].scale = 9;
    animation_state_sample(&inert, out, 1);
    animation_state_sample(nullptr, out, 1);
    EXPECT_EQ(out[0].scale, 9.0f);
}

TEST(AnimationClip, RotationsTakeTheShortWay) {
    TestLaneScope lane;
    // Stored with w >= 0: +170 and -170 degrees about z are 20 degrees apart through 180.
    const quat a = test_axis_angle(0, 0, 1, 2.9670597f), b = test_axis_angle(0, 0, 1, -2.9670597f);
    // Both quaternions have w near 0.087 but opposite z near 0.996. Mixing them as they are would
    // cancel z and leave no rotation at all, so one has to be negated first. Either sign of z is
    // right afterwards, as q and -q turn alike.
    ClipRecipe c = clip_recipe(1, 2, 1, 0);
    c.animate(0, ANIMATION_TRACK_ROTATION, {a.x, a.y, a.z, b.x, b.y, b.z});
    TestBlob clip = build_clip(c);
    JointPose out;
    AnimationState s = state_of(clip.as<AnimationBlobAsset>(), 0.5f);
    animation_state_sample(&s, &out, 1);
    // Halfway is 180 degrees about z: (0, 0, +-1, 0).
    EXPECT_NEAR(fabsf(out.rotation.z), 1.0f, 1e-5f);
    EXPECT_NEAR(out.rotation.w, 0.0f, 1e-5f);
}

TEST(AnimationClip, QuantisedSegmentsDecodeEachWithItsOwnWidth) {
    TestLaneScope lane;
    // 6 frames in two segments; translation x at 8 bits then 4 bits, scale at code 0 in segment 1.
    ClipRecipe c = clip_recipe(1, 6, 5, 0);
    c.animate(0, ANIMATION_TRACK_TRANSLATION, {0, 1, 2, 1, 1, 2, 2, 1, 2, 3, 1, 2, 4, 1, 2, 5, 1, 2});
    c.animate(0, ANIMATION_TRACK_SCALE, {1, 2, 3, 4, 5, 6});
    c.segment_starts = {0, 3};
    // Codes go segment by segment, and track by track within a segment: translation 8, scale 8,
    // then translation 4, scale 0. The value range spans the whole clip, so the zero-width scales
    // of segment 1 (4, 5 and 6) come back as 1, the smallest of all six.
    c.codes = {8, 8, 4, 0};
    TestBlob clip = build_clip(c);
    const AnimationBlobAsset* a = clip.as<AnimationBlobAsset>();
    ASSERT_TRUE(animation_clip_validate(clip.data(), clip.size, "quantised"));
    JointPose out;
    for (u32 f = 0; f < 6; f++) {
        // Six samples over 5 s without loop_wrap are 1 s apart, so time f lands exactly on frame
        // f.
        AnimationState s = state_of(a, (f32)f);
        animation_state_sample(&s, &out, 1);
        // x spans 0 to 5, which 8 bits cut into 255 steps and 4 bits into 15; rounding is off by
        // half a step at most.
        const f32 step = f < 3 ? 5.0f / 255.0f : 5.0f / 15.0f;
        EXPECT_NEAR(out.translation.x, (f32)f, step * 0.5f + 1e-5f) << f;
        EXPECT_NEAR(out.translation.y, 1.0f, 1e-5f) << f;  // a flat component stays exact
        if (f < 3)
            EXPECT_NEAR(out.scale, (f32)(f + 1), 5.0f / 255.0f) << f;
        else
            EXPECT_FLOAT_EQ(out.scale, 1.0f) << f;  // code 0: the segment minimum
    }
    // Frames 2 and 3 straddle the segments: each decodes with its own width.
    AnimationState s = state_of(a, 2.5f);
    animation_state_sample(&s, &out, 1);
    // The error is the mean of both frames' errors, at most about (0.01 + 0.17) / 2 = 0.09.
    EXPECT_NEAR(out.translation.x, 2.5f, 0.2f);
    EXPECT_NEAR(animation_dequantize(a, 1, 0, 15, 4), 5.0f, 1e-5f);
    EXPECT_NEAR(animation_dequantize(a, 0, 0, 0, 8), 0.0f, 1e-5f);
}

TEST(AnimationClip, AJointMapRoutesClipJointsAndFillsTheRestFromTheBindPose) {
    TestLaneScope lane;
    ClipRecipe c = clip_recipe(2, 1, 0, 0);
    c.constant(0, ANIMATION_TRACK_TRANSLATION, {1, 2, 3});
    c.constant(1, ANIMATION_TRACK_TRANSLATION, {4, 5, 6});
    TestBlob clip = build_clip(c);
    // Indexed by output joint: 0 reads clip joint 1, 2 reads clip joint 0, and -1 takes the rest
    // pose. At weight 0.5, x of joint 0 is 4 * 0.5 = 2.
    i32 map[3] = {1, -1, 0};
    JointPose rest[3] = {test_pose(0, 0, 0, {0, 0, 0, 1}, 1), test_pose(8, 8, 8, {0, 0, 0, 1}, 4),
                         test_pose(0, 0, 0, {0, 0, 0, 1}, 1)};
    AnimationRemap remap = {map, rest, 3};
    AnimationState s = state_of(clip.as<AnimationBlobAsset>(), 0, 0.5f);
    s.remap = &remap;
    JointPose out[3];
    animation_state_sample(&s, out, 3);
    EXPECT_FLOAT_EQ(out[0].translation.x, 2.0f);
    EXPECT_FLOAT_EQ(out[2].translation.z, 1.5f);
    EXPECT_FLOAT_EQ(out[1].translation.x, 4.0f);  // the rest pose times the weight
    EXPECT_FLOAT_EQ(out[1].scale, 2.0f);
    EXPECT_FLOAT_EQ(out[1].rotation.w, 0.5f);
}

// A clip from outside is checked before it is sampled; each fault names itself.
TEST(AnimationClip, ACorruptedClipIsRefusedWithWhatIsWrong) {
    TestLaneScope lane;
    ClipRecipe c = clip_recipe(2, 20, 1, 0);
    std::vector<f32> t, s;
    for (u32 f = 0; f < 20; f++) {
        t.insert(t.end(), {(f32)f, 0.5f * (f32)f, 1});
        s.push_back(1.0f + 0.1f * (f32)f);
    }
    // Joint 0 animates three components and joint 1 one, so the header holds 2 animated tracks and
    // 4 components; the constant rotation adds 3 constant values.
    c.animate(0, ANIMATION_TRACK_TRANSLATION, t);
    c.constant(0, ANIMATION_TRACK_ROTATION, {0, 0, 0});
    c.animate(1, ANIMATION_TRACK_SCALE, s);
    c.segment_starts = {0, 16};
    // A row holds one sample of the animated tracks. Segment 0 needs 3 * 12 + 6 = 42 bits for each
    // of its 16 rows and segment 1 needs 3 * 10 + 32 = 62 for each of its 4, so the stream has 920
    // bits.
    c.codes = {12, 6, 10, 24};
    const TestBlob good = build_clip(c);
    {
        TestLogCapture log;
        ASSERT_TRUE(animation_clip_validate(good.words.data(), good.size, "good.qva")) << log.text();
        EXPECT_EQ(log.count(), 0u);
    }

    using Mutate = std::function<void(AnimationBlobAsset*)>;
    // A BlobPtr holds an offset from its own address, so p must be the field inside the blob, not
    // a copy of it. The returned reference lets a mutation write in place.
    auto u32_at = [](BlobPtr* p, u32 i) -> u32& { return ((u32*)((u8*)p + p->offset))[i]; };
    auto u8_at = [](BlobPtr* p, u32 i) -> u8& { return ((u8*)p + p->offset)[i]; };
    // Where counts disagree, the message carries both. Three joints need 9 track classes where 6
    // exist, and three segments need 3 * 2 = 6 codes where 4 exist. With 40 samples, segment 1
    // grows to 24 rows and would end at bit 672 + 24 * 62 = 2160, past the 920 stored.
    struct Case {
        const char* what;
        Mutate mutate;
        const char* message;
    } cases[] = {
        {"joint count", [](AnimationBlobAsset* a) { a->joint_count = 3; },
         qv_test_msg(ANIMATION_MSG_CLIP_COUNT, "bad.qva", "track_class", 6u, 9u)},
        {"track class", [&](AnimationBlobAsset* a) { u8_at(&a->track_class, 4) = 3; },
         qv_test_msg(ANIMATION_MSG_CLIP_TRACK_CLASS, "bad.qva", 4u, 3u)},
        {"animated tracks", [](AnimationBlobAsset* a) { a->animated_track_count = 5; },
         qv_test_msg(ANIMATION_MSG_CLIP_HEADER_COUNT, "bad.qva", "animated_track_count", 5u, 2u)},
        {"animated components", [](AnimationBlobAsset* a) { a->animated_comp_count = 3; },
         qv_test_msg(ANIMATION_MSG_CLIP_HEADER_COUNT, "bad.qva", "animated_comp_count", 3u, 4u)},
        {"segment count", [](AnimationBlobAsset* a) { a->segment_count = 3; },
         qv_test_msg(ANIMATION_MSG_CLIP_COUNT, "bad.qva", "segment_bit_rate", 4u, 6u)},
        {"a class that changes the constants", [&](AnimationBlobAsset* a) { u8_at(&a->track_class, 1) = 0; },
         qv_test_msg(ANIMATION_MSG_CLIP_COUNT, "bad.qva", "constant_values", 3u, 0u)},
        {"no samples", [](AnimationBlobAsset* a) { a->num_samples = 0; },
         qv_test_msg(ANIMATION_MSG_CLIP_NO_SAMPLES, "bad.qva", 2u, 0u, 2u)},
        {"bit rate code", [&](AnimationBlobAsset* a) { u8_at(&a->segment_bit_rate, 3) = 25; },
         qv_test_msg(ANIMATION_MSG_CLIP_BIT_RATE, "bad.qva", 1u, 1u, 25u)},
        {"first segment", [&](AnimationBlobAsset* a) { u32_at(&a->segment_starts, 0) = 1; },
         qv_test_msg(ANIMATION_MSG_CLIP_FIRST_SEGMENT, "bad.qva", 1u)},
        {"segment past the samples", [&](AnimationBlobAsset* a) { u32_at(&a->segment_starts, 1) = 20; },
         qv_test_msg(ANIMATION_MSG_CLIP_SEGMENT_START, "bad.qva", 1u, 20u, 20u)},
        {"stride", [&](AnimationBlobAsset* a) { u32_at(&a->segment_stride, 0) = 30; },
         qv_test_msg(ANIMATION_MSG_CLIP_STRIDE, "bad.qva", 0u, 30u, 42u)},
        {"row offset", [&](AnimationBlobAsset* a) { u32_at(&a->segment_bit_offset, 1) = 0x7FFFFFF0u; },
         qv_test_msg(ANIMATION_MSG_CLIP_ROWS_OUTSIDE, "bad.qva", 1u, 0x7FFFFFF0ull + 4 * 62, 16u * 42 + 4 * 62)},
        {"more samples than rows", [](AnimationBlobAsset* a) { a->num_samples = 40; },
         qv_test_msg(ANIMATION_MSG_CLIP_ROWS_OUTSIDE, "bad.qva", 1u, 16ull * 42 + 24 * 62, 16u * 42 + 4 * 62)},
        {"length", [](AnimationBlobAsset* a) { a->length = NAN; },
         qv_test_msg(ANIMATION_MSG_CLIP_BAD_LENGTH, "bad.qva", (f32)NAN)},
        {"array outside the blob", [](AnimationBlobAsset* a) { a->sample_bits.offset += 4096; },
         qv_test_msg(ANIMATION_MSG_CLIP_NOT_A_CLIP, "bad.qva")},
    };
    for (const Case& k : cases) {
        // Copying the words keeps the blob usable, because its pointers are offsets relative to
        // themselves.
        TestBlob bad = good;
        k.mutate(bad.as<AnimationBlobAsset>());
        TestLogCapture log;
        EXPECT_FALSE(animation_clip_validate(bad.words.data(), bad.size, "bad.qva")) << k.what;
        EXPECT_TRUE(log.has(LOG_ERROR, "animation", k.message)) << k.what << ": " << log.text();
    }
    TestLogCapture log;
    EXPECT_FALSE(animation_clip_validate(good.words.data(), 100, "short.qva"));
    EXPECT_FALSE(animation_clip_validate(nullptr, 0, "none.qva"));
}

// Through the asset system: a clip file that fails the checks ends as a failed load.
TEST(AnimationClip, TheAssetLoaderRefusesACorruptedClipFile) {
    TestLaneScope lane;
    os_init();
    ClipRecipe c = counting_clip(4, 2, 1);
    TestBlob good = build_clip(c);
    TestBlob bad = good;
    bad.as<AnimationBlobAsset>()->animated_comp_count = 7;
    char cwd[4096];
    const std::string previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
    const std::string dir = qv_test_make_temp_dir("clips");
    // The paths below are relative; carrying on after a failed change would write into the
    // caller's directory.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Clip paths name their cooked files.
    ASSERT_EQ(mkdir("cooked", 0700), 0);
    test_write_file("cooked/good.qva", std::string((const char*)good.data(), good.size));
    test_write_file("cooked/bad.qva", std::string((const char*)bad.data(), bad.size));

    AssetSystemDesc d = {};
    d.bare = 1;
    AssetSystem* assets = asset_system_create(&d);
    animation_register_asset_loader(assets);
    AssetLoadDesc g = {"good.qva", nullptr, "AnimationBlobAsset", nullptr};
    AssetLoadDesc b = {"bad.qva", nullptr, "AnimationBlobAsset", nullptr};
    TestLogCapture log;
    const AssetHandle hg = asset_load(assets, &g);
    const AssetHandle hb = asset_load(assets, &b);
    // Loads finish over several updates, so the loop drives the system until both assets are ready
    // or failed. After 2000 rounds with 1 ms sleeps it gives up, and a stuck load then fails the
    // state checks instead of hanging the test.
    for (int i = 0; i < 2000; i++) {
        asset_lane_update(assets, 0);
        asset_commit(assets, 1);
        const u32 sg = asset_get_state(assets, hg), sb = asset_get_state(assets, hb);
        if ((sg == ASSET_STATE_READY || sg == ASSET_STATE_FAILED) && (sb == ASSET_STATE_READY || sb == ASSET_STATE_FAILED))
            break;
        usleep(1000);
    }
    EXPECT_EQ(asset_get_state(assets, hg), (u32)ASSET_STATE_READY);
    EXPECT_EQ(asset_get_state(assets, hb), (u32)ASSET_STATE_FAILED);
    // The validator names the fault and the loader adds that it refused the file; both give the
    // cooked path, not the requested one.
    EXPECT_TRUE(log.has(LOG_ERROR, "animation",
                        qv_test_msg(ANIMATION_MSG_CLIP_HEADER_COUNT, "cooked/bad.qva", "animated_comp_count", 7u, 3u)))
        << log.text();
    EXPECT_TRUE(log.has(LOG_ERROR, "animation", qv_test_msg(ANIMATION_MSG_CLIP_LOADED_REFUSED, "cooked/bad.qva")));
    asset_system_destroy(assets);
    (void)!chdir(previous.c_str());
}
