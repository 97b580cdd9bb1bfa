/*
 * Checks the layer that plays clips: a stack of weighted states with snaps, cross-fades and
 * inertialized switches between them. Advancing moves times and weights and prunes faded entries;
 * evaluating mixes the states into a pose and keeps the outputs that a later inertialized switch
 * starts from. Further tests cover level-of-detail steps, pose mixing and the return of allocated
 * memory. The layer refers to clips by pointer, so their blobs must outlive their use in it.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_arena.h"

namespace {

// A layer over an arena, with clips whose one joint sits still at translation x = value.
class AnimationLayerTest : public ::testing::Test {
protected:
    TestLaneScope lane;
    TestArena arena;
    // Declared after the arena whose allocator it uses. TearDown runs before the members are
    // destroyed, so the layer can still give back its memory there.
    AnimationLayer layer;

    void SetUp() override { animation_layer_init(&layer, &arena.allocator); }
    void TearDown() override { animation_layer_destroy(&layer); }

    // A constant track gives the same x at any time, so evaluate_x shows the effect of the weights
    // alone.
    static TestBlob still_clip(f32 x, f32 length = 2.0f) {
        ClipRecipe c = clip_recipe(1, 2, length, 0);
        c.constant(0, ANIMATION_TRACK_TRANSLATION, {x, 0, 0});
        return build_clip(c);
    }
    // x moves from `from` to `to` over the clip.
    static TestBlob moving_clip(f32 from, f32 to, f32 length) {
        // Two samples without loop_wrap span the clip once: x = from + (to - from) * time /
        // length.
        ClipRecipe c = clip_recipe(1, 2, length, 0);
        c.animate(0, ANIMATION_TRACK_TRANSLATION, {from, 0, 0, to, 0, 0});
        return build_clip(c);
    }
    AnimationLodStep advance(f32 dt) { return animation_layer_advance(&layer, AnimationTick{dt, 0, 0, nullptr}); }
    f32 evaluate_x() {
        JointPose p = {};
        AnimationPose pose = {};
        pose.joint_count = 1;
        pose.poses = &p;
        // Evaluation records its output in these buffers. Asking again for the same joint count
        // keeps the history, so calling this before each evaluation does not lose it.
        animation_layer_ensure_buffers(&layer, 1);
        animation_layer_evaluate(&layer, &pose);
        return p.translation.x;
    }
};

}  // namespace

TEST_F(AnimationLayerTest, ACrossFadeMovesTheWeightOverItsDuration) {
    TestBlob a = still_clip(0), b = still_clip(10);
    const AnimationBlobAsset *ca = a.as<AnimationBlobAsset>(), *cb = b.as<AnimationBlobAsset>();
    animation_layer_play(&layer, ca, ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);
    animation_layer_play(&layer, cb, ANIMATION_TRANSITION_CROSSFADE, 1.0f, 1, 1, 0);
    // The old clip stays current until the new one reaches full weight; then it is pruned and the
    // target takes over.
    ASSERT_EQ(animation_layer_clip_count(&layer), 2u);
    EXPECT_EQ(animation_layer_current_animation(&layer), ca);
    const f32 expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (u32 step = 0; step < 4; step++) {
        advance(0.25f);
        const AnimationState* target = nullptr;
        const AnimationState* old = nullptr;
        for (u32 i = 0; i < animation_layer_clip_count(&layer); i++) {
            AnimationState* s = animation_layer_get_clip(&layer, i);
            (s->animation == cb ? target : old) = s;
        }
        ASSERT_NE(target, nullptr);
        EXPECT_FLOAT_EQ(target->weight, expected[step]) << step;
        if (step < 3) {
            ASSERT_NE(old, nullptr);
            EXPECT_FLOAT_EQ(old->weight, 1.0f - expected[step]) << step;  // current: it does not decay
            EXPECT_NEAR(evaluate_x(), 10.0f * expected[step], 1e-5f);
        } else {
            EXPECT_EQ(old, nullptr);  // faded out and pruned
        }
    }
    EXPECT_EQ(animation_layer_clip_count(&layer), 1u);
    EXPECT_EQ(animation_layer_current_animation(&layer), cb);
    EXPECT_FALSE(layer.fading);
    EXPECT_TRUE(animation_layer_has_animation(&layer, cb));
    EXPECT_FALSE(animation_layer_has_animation(&layer, ca));
    EXPECT_EQ(animation_layer_get_clip(&layer, 1), nullptr);
}

TEST_F(AnimationLayerTest, ACrossFadeWithNothingToFadeFromIsASnap) {
    TestBlob a = still_clip(0), b = still_clip(10);
    // There is nothing to fade from on an empty stack here, and no time to fade in with the zero
    // duration below. Both leave one entry at once, yet the layer still records the requested
    // transition.
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_CROSSFADE, 1.0f, 1, 1, 0);
    EXPECT_EQ(animation_layer_clip_count(&layer), 1u);
    EXPECT_EQ(layer.clips[0].weight, 1.0f);
    EXPECT_EQ(layer.current, 0u);
    EXPECT_EQ(layer.transition, ANIMATION_TRANSITION_CROSSFADE);
    animation_layer_play(&layer, b.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_CROSSFADE, 0.0f, 1, 1, 0);
    EXPECT_EQ(animation_layer_clip_count(&layer), 1u);
    EXPECT_EQ(animation_layer_current_animation(&layer), b.as<AnimationBlobAsset>());
    animation_layer_play(&layer, nullptr, ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);  // ignored
    EXPECT_EQ(animation_layer_current_animation(&layer), b.as<AnimationBlobAsset>());
}

TEST_F(AnimationLayerTest, AnInterruptedFadeTargetDiesAwayAndIsPruned) {
    TestBlob a = still_clip(0), b = still_clip(10), c = still_clip(20);
    const AnimationBlobAsset* cb = b.as<AnimationBlobAsset>();
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);
    animation_layer_play(&layer, cb, ANIMATION_TRANSITION_CROSSFADE, 1.0f, 1, 1, 0);
    advance(0.5f);
    // Halfway through its fade, b stops at weight 0.5 and is neither current nor target any more,
    // so it decays while c rises and a stays current. The 10 s fade is long enough that a is still
    // there when b is gone.
    animation_layer_play(&layer, c.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_CROSSFADE, 10.0f, 1, 1, 0);
    EXPECT_EQ(animation_layer_clip_count(&layer), 3u);
    f32 previous = 0.5f;
    u32 steps = 0;
    while (animation_layer_has_animation(&layer, cb) && steps < 100) {
        advance(0.1f);
        for (u32 i = 0; i < animation_layer_clip_count(&layer); i++) {
            const AnimationState* s = animation_layer_get_clip(&layer, i);
            if (s->animation == cb) {
                EXPECT_LT(s->weight, previous);
                previous = s->weight;
            }
        }
        steps++;
    }
    EXPECT_LT(steps, 100u);
    EXPECT_EQ(animation_layer_clip_count(&layer), 2u);
    // The blend is the weighted mean of what is left.
    f32 sum = 0, mean = 0;
    // The remaining weights need not add up to 1, so the blend divides by their sum.
    for (u32 i = 0; i < 2; i++) {
        const AnimationState* s = animation_layer_get_clip(&layer, i);
        sum += s->weight;
        mean += s->weight * (s->animation == a.as<AnimationBlobAsset>() ? 0.0f : 20.0f);
    }
    EXPECT_NEAR(evaluate_x(), mean / sum, 1e-4f);
}

TEST(AnimationState, TimeWrapsWhenLoopingAndClampsOtherwise) {
    TestLaneScope lane;
    ClipRecipe recipe = clip_recipe(1, 2, 2.0f, 0);
    TestBlob clip = build_clip(recipe);
    // With a length of 2, 1.9 + 0.3 = 2.2 wraps to 0.2. Going back, 0.2 - 2.3 = -2.1 is more than
    // one length below zero and still wraps to 1.9. Exactly two lengths land on 0, not on the end.
    struct Case {
        b32 loop;
        f32 from, dt, to;
    } cases[] = {{1, 1.9f, 0.3f, 0.2f}, {1, 0.2f, -2.3f, 1.9f}, {0, 1.9f, 0.3f, 2.0f}, {0, 0.2f, -2.3f, 0.0f},
                 {1, 0.0f, 4.0f, 0.0f}};
    for (const Case& c : cases) {
        AnimationState s = {};
        s.animation = clip.as<AnimationBlobAsset>();
        s.time = c.from;
        s.speed = 1;
        s.weight = 1;
        s.loop = c.loop;
        animation_state_advance(&s, c.dt);
        EXPECT_NEAR(s.time, c.to, 1e-5f) << c.loop << " " << c.from << " " << c.dt;
    }
    AnimationState idle = {};
    idle.animation = clip.as<AnimationBlobAsset>();
    idle.time = 0.5f;
    idle.speed = 1;
    animation_state_advance(&idle, 1.0f);  // weight 0: keeps its time
    EXPECT_EQ(idle.time, 0.5f);
}

TEST_F(AnimationLayerTest, SpeedStartTimeAndAnEmptyLayer) {
    EXPECT_EQ(advance(0.1f).sample, 0);  // no clips: the zero step
    TestBlob a = moving_clip(0, 10, 2.0f);
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 2.0f, 0, 5.0f);
    EXPECT_EQ(layer.clips[0].time, 2.0f);  // start clamped to the length
    animation_layer_set_speed(&layer, -1.0f);
    advance(0.5f);
    // The new speed replaces the 2 given at play: 2 - 0.5 = 1.5, and x = 10 * 1.5 / 2 = 7.5.
    EXPECT_FLOAT_EQ(layer.clips[0].time, 1.5f);
    EXPECT_NEAR(evaluate_x(), 7.5f, 1e-5f);
}

TEST_F(AnimationLayerTest, InertializingBeforeAnyEvaluationWarnsAndSnaps) {
    TestBlob a = still_clip(0), b = still_clip(10);
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);
    TestLogCapture log;
    // The switch needs earlier outputs to start from, and nothing has been evaluated yet, so it
    // falls back to a plain change of clip: b alone, hence x = 10.
    animation_layer_inertialize(&layer, b.as<AnimationBlobAsset>(), 0.5f, 1, 1);
    EXPECT_EQ(log.only(LOG_WARN, "animation"), ANIMATION_MSG_INERTIALIZE_NOT_READY);
    EXPECT_FALSE(layer.inertialize_pending);
    EXPECT_EQ(animation_layer_clip_count(&layer), 1u);
    EXPECT_FLOAT_EQ(evaluate_x(), 10.0f);
}

TEST_F(AnimationLayerTest, AnInertializedSwitchStartsFromTheLastOutputAndSettlesOnTheNewClip) {
    TestBlob a = moving_clip(0, 2, 2.0f), b = still_clip(10);
    const f32 dt = 1.0f / 60.0f;
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);
    f32 last = 0, before = 0;
    // The switch takes its starting speed from the last two outputs, so the test keeps both: after
    // five steps last is 5 / 60 and before is 4 / 60.
    for (u32 i = 0; i < 5; i++) {
        advance(dt);
        before = last;
        last = evaluate_x();
    }
    EXPECT_GT(last, before);  // moving at 1 unit per second
    {
        TestLogCapture log;
        animation_layer_inertialize(&layer, b.as<AnimationBlobAsset>(), 0.2f, 1, 1);
        EXPECT_EQ(log.count(), 0u);
    }
    // The switch is only noted at this point; the curve is in use after the next advance and
    // evaluation.
    EXPECT_TRUE(layer.inertialize_pending);
    advance(dt);
    const f32 first = evaluate_x();
    EXPECT_TRUE(layer.inertializing);
    // One step along a curve that starts at the last output (distance 10 - last) moving toward the
    // new clip at the old speed, over the blend time plus that step.
    const InertializationCurve curve = animation_inertialize_fit(10.0f - last, -(last - before) / dt, 0.2f + dt);
    // The offset is about 9.917 and shrinks at 1 unit per second. As 5 * 9.917 / 1 is far above
    // the blend time, the curve takes the full 0.2 + 1 / 60 = 0.217 s, about 13 steps.
    const f32 k[6] = {curve.c5, curve.c4, curve.c3, curve.c2, curve.c1, curve.c0};
    EXPECT_NEAR(first, 10.0f - animation_inertialize_eval(k, curve.duration, dt), 1e-3f);
    EXPECT_GT(first, last);
    EXPECT_LT(first, 5.0f);
    f32 x = first;
    for (u32 i = 0; i < 30 && layer.inertializing; i++) {
        advance(dt);
        const f32 next = evaluate_x();
        EXPECT_GE(next, x - 1e-4f) << i;  // heads toward the new clip without overshooting back
        x = next;
    }
    EXPECT_FALSE(layer.inertializing);
    advance(dt);
    EXPECT_FLOAT_EQ(evaluate_x(), 10.0f);
}

TEST_F(AnimationLayerTest, BuffersKeepTheirHistoryForTheSameJointCount) {
    TestBlob a = still_clip(3);
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);
    advance(0.1f);
    evaluate_x();
    EXPECT_TRUE(layer.history_ready);
    JointPose* prev = layer.history_prev;
    animation_layer_ensure_buffers(&layer, 1);
    EXPECT_TRUE(layer.history_ready);
    EXPECT_EQ(layer.history_prev, prev);
    // The history is one pose per joint, so a new joint count makes it worthless and it has to
    // fill again.
    animation_layer_ensure_buffers(&layer, 4);
    EXPECT_FALSE(layer.history_ready);
    EXPECT_EQ(layer.history_joint_count, 4u);
    animation_layer_release_buffers(&layer);
    EXPECT_EQ(layer.history_joint_count, 0u);
    EXPECT_EQ(layer.history_prev, nullptr);
}

TEST(AnimationLod, DivisorsFollowTheThresholds) {
    const AnimationLodSettings lod = {{0.5f, 0.2f, 0.1f}, {1, 2, 4, 8}, 16, 8};
    // The value picks the divisor: 0.3 is below 0.5 but not below 0.2, so 2; 0.15 gives 4, and
    // 0.05 gives 8. A frame is sampled when the divisor divides it, as 2 divides 4.
    struct Case {
        f32 value;
        u32 frame;
        AnimationLodStep step;
    } cases[] = {
        {0.9f, 3, {1, 0, 0, 1}},          // divisor 1: every frame
        {0.3f, 4, {1, 0, 0, 1}},          // divisor 2, frame on the schedule
        {0.3f, 5, {0, 1, 0.5f, 1}},       // divisor 2, skipped: interpolated
        {0.15f, 6, {0, 1, 0.25f, 1}},     // divisor 4
        {0.05f, 9, {0, 0, 0, 0}},         // divisor 8: held, not interpolated
        {0.0f, 16, {1, 0, 0, 1}},         // hidden: divisor 16
        {0.0f, 17, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The counter starts at 0 for each case, so a skipped frame counts as the first since a
        // sample and the blend is 1 / 2 or 1 / 4. Frame 6 lies two past frame 4, yet 0.25 is
        // expected: the counter decides, not the frame number.
        u8 skipped = 0;
        const AnimationLodStep s = animation_lod_step(AnimationTick{0.016f, c.value, c.frame, &lod}, 0, &skipped);
        EXPECT_EQ(s.sample, c.step.sample) << c.value << " " << c.frame;
        EXPECT_EQ(s.interpolate, c.step.interpolate) << c.value << " " << c.frame;
        EXPECT_FLOAT_EQ(s.blend, c.step.blend) << c.value << " " << c.frame;
        EXPECT_EQ(s.changed, c.step.changed) << c.value << " " << c.frame;
    }
    // A u8 would wrap from 255 to 0 on the second skipped frame; the counter must stay at 255.
    u8 skipped = 254;
    animation_lod_step(AnimationTick{0.016f, 0.0f, 1, &lod}, 0, &skipped);
    animation_lod_step(AnimationTick{0.016f, 0.0f, 2, &lod}, 0, &skipped);
    EXPECT_EQ(skipped, 255);  // saturates
    const AnimationLodStep every = animation_lod_step(AnimationTick{0.016f, 0.0f, 1, nullptr}, 0, &skipped);
    EXPECT_TRUE(every.sample && every.changed);
}

TEST_F(AnimationLayerTest, LodBuffersTrailTheNewestSampleByOneInterval) {
    TestBlob a = moving_clip(0, 10, 1.0f);
    animation_layer_play(&layer, a.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 1, 0, 0);
    JointPose out = {}, prev = {}, next = {};
    AnimationPose pose = {};
    pose.joint_count = 1;
    pose.poses = &out;
    // With both buffers set, out shows the older sample, so skipped frames have a newer one to
    // move toward. The price is a delay of one interval: at time 0.2 the clip is at 2 while out is
    // at 1.
    pose.lod_prev = &prev;
    pose.lod_next = &next;
    advance(0.1f);
    animation_layer_evaluate(&layer, &pose);
    EXPECT_FLOAT_EQ(out.translation.x, 1.0f);  // primed: both buffers hold the first sample
    advance(0.1f);
    animation_layer_evaluate(&layer, &pose);
    EXPECT_FLOAT_EQ(next.translation.x, 2.0f);
    EXPECT_FLOAT_EQ(out.translation.x, 1.0f);
    animation_pose_lod_blend(&pose, 0.5f);
    EXPECT_FLOAT_EQ(out.translation.x, 1.5f);
}

TEST(AnimationPoseMix, RotationsMixTheShortWay) {
    const JointPose a = test_pose(0, 0, 0, {0, 0, 0, 1}, 1);
    const JointPose b = test_pose(2, 4, 6, {0, 0, 0, -1}, 3);  // the same rotation as a
    // Adding the raw w values 1 and -1 would cancel to 0; flipping b's sign first keeps the
    // identity. Translation and scale mix plainly: y = 4 / 2 and scale = (1 + 3) / 2.
    const JointPose m = animation_pose_mix(&a, &b, 0.5f);
    EXPECT_FLOAT_EQ(m.translation.y, 2.0f);
    EXPECT_FLOAT_EQ(m.scale, 2.0f);
    EXPECT_FLOAT_EQ(m.rotation.w, 1.0f);
    JointPose out[2];
    const JointPose as[2] = {a, a}, bs[2] = {b, b};
    const f32 w[2] = {0.0f, 1.0f};
    animation_pose_blend_masked(out, as, bs, w, 2);
    EXPECT_FLOAT_EQ(out[0].translation.x, 0.0f);
    EXPECT_FLOAT_EQ(out[1].translation.x, 2.0f);
}

namespace {

// An allocator over the C heap that counts what it hands out and gets back.
struct CountingHeap {
    Allocator allocator = {};
    int live = 0;
    CountingHeap() {
        allocator.alloc = [](void* user, u64 size, u64 align, b32 zero) -> void* {
            // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at 16
            // become 32.
            void* p = aligned_alloc(align, (size + align - 1) / align * align);
            if (p && zero) memset(p, 0, size);
            ((CountingHeap*)user)->live += p != nullptr;
            return p;
        };
        allocator.realloc = [](void*, void* ptr, u64 size, b32) -> void* { return realloc(ptr, size); };
        allocator.free = [](void* user, void* ptr) {
            ((CountingHeap*)user)->live -= ptr != nullptr;
            free(ptr);
        };
        // The callbacks reach the count through this pointer, so the heap must stay at its
        // address.
        allocator.user = this;
    }
};

}  // namespace

TEST(AnimationLayerMemory, TheStackGrowsPastSixteenAndDestroyGivesEveryBufferBack) {
    TestLaneScope lane;
    CountingHeap heap;
    ClipRecipe recipe = clip_recipe(1, 2, 1.0f, 0);
    recipe.constant(0, ANIMATION_TRACK_TRANSLATION, {1, 0, 0});
    TestBlob clip = build_clip(recipe);
    TestBlob other = build_clip(recipe);
    AnimationLayer layer;
    animation_layer_init(&layer, &heap.allocator);
    animation_layer_ensure_buffers(&layer, 3);
    animation_layer_play(&layer, clip.as<AnimationBlobAsset>(), ANIMATION_TRANSITION_SNAP, 0, 1, 1, 0);
    // Cross-fades with no advance in between pile up on the stack.
    for (u32 i = 0; i < 20; i++)
        animation_layer_play(&layer, (i & 1 ? clip : other).as<AnimationBlobAsset>(), ANIMATION_TRANSITION_CROSSFADE,
                             1.0f, 1, 1, 0);
    // One snap and 20 fades make 21 entries from only two clips, as playing a clip again adds an
    // entry. Growth past 16 doubles the capacity to 32, and the newest entry, index 20, is the
    // fade target.
    EXPECT_EQ(animation_layer_clip_count(&layer), 21u);
    EXPECT_EQ(layer.clip_capacity, 32u);
    EXPECT_EQ(layer.fade_target, 20u);
    EXPECT_EQ(layer.clips[0].weight, 1.0f);  // kept through the reallocation
    // A different joint count replaces the 3-joint buffers; if the old ones were not freed, live
    // would end above 0.
    animation_layer_ensure_buffers(&layer, 5);
    animation_layer_destroy(&layer);
    EXPECT_EQ(heap.live, 0);
    EXPECT_EQ(layer.clips, nullptr);
    EXPECT_EQ(layer.history_joint_count, 0u);
}
