// Draw buckets and the renderer-wide options: bucket identity and its ceiling, the "rperf" keys,
// the mip bias and resize notifications.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/draw_buckets.h"
#include "qv/src/engine/rendering/renderer_options.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// A bucket is matched by its leading arguments and the 64-bit key. The material is stored when the
// bucket is made but not compared, so a second request with material 222 returns the same index
// and the bucket keeps 111.
TEST(DrawBuckets, IdentityKeepsTheFirstMaterial) {
    TestArena arena;
    RendererDrawBuckets b;
    renderer_draw_buckets_init(&b, &arena.allocator);
    const u16 a = renderer_draw_bucket_get(&b, 3, 10, 20, 0x100000007ull, 111, 0, 0);
    EXPECT_EQ(renderer_draw_bucket_get(&b, 3, 10, 20, 0x100000007ull, 222, 0, 0), a);
    EXPECT_EQ(b.buckets[a].material, 111u);
    // Both keys have 7 in their low 32 bits, so a comparison cut down to 32 bits would merge them.
    EXPECT_NE(renderer_draw_bucket_get(&b, 3, 10, 20, 0x200000007ull, 111, 0, 0), a);  // high half of the key counts
    EXPECT_NE(renderer_draw_bucket_get(&b, 3, 10, 21, 0x100000007ull, 111, 0, 0), a);
    EXPECT_EQ(renderer_draw_bucket_find(&b, 3, 10, 20, 0x100000007ull), a);
    EXPECT_EQ(renderer_draw_bucket_find(&b, 4, 10, 20, 0x100000007ull), RENDERER_BUCKET_NONE);
    renderer_draw_buckets_reset(&b);
    EXPECT_EQ(renderer_draw_bucket_find(&b, 3, 10, 20, 0x100000007ull), RENDERER_BUCKET_NONE);
    renderer_draw_buckets_release(&b);
}

TEST(DrawBuckets, TheCeilingRefusesAndLogsOnce) {
    TestArena arena;
    RendererDrawBuckets b;
    renderer_draw_buckets_init(&b, &arena.allocator);
    TestLogCapture log;
    // The loop index is part of the identity, so each call makes a new bucket, and the returned
    // indices must run densely from 0. ASSERT stops at the first mismatch rather than reporting
    // thousands.
    for (u32 i = 0; i < RENDERER_BUCKET_CEILING; ++i) ASSERT_EQ(renderer_draw_bucket_get(&b, i, 0, 0, 0, 0, 0, 0), i);
    EXPECT_EQ(renderer_draw_bucket_get(&b, 70000, 0, 0, 0, 0, 0, 0), RENDERER_BUCKET_NONE);  // the 65535th
    EXPECT_EQ(renderer_draw_bucket_get(&b, 70001, 0, 0, 0, 0, 0, 0), RENDERER_BUCKET_NONE);
    EXPECT_EQ(renderer_draw_bucket_get(&b, 17, 0, 0, 0, 0, 0, 0), 17u);  // existing buckets still resolve
    const std::string msg = qv_test_msg(RENDERER_MSG_BUCKET_CEILING, "draw", 65534u);
    EXPECT_EQ(log.count(LOG_ERROR, msg), 1);
    renderer_draw_buckets_reset(&b);
    // The loop runs one past the ceiling, so the refilled table refuses again. The count staying
    // at 1 shows that the reset clears the buckets but not the record that the message was logged.
    for (u32 i = 0; i <= RENDERER_BUCKET_CEILING; ++i) renderer_draw_bucket_get(&b, i, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(log.count(LOG_ERROR, msg), 1);  // once for the table's life, not once a frame
    EXPECT_EQ(renderer_draw_bucket_get(&b, RENDERER_BUCKET_CEILING, 1, 0, 0, 0, 0, 0), RENDERER_BUCKET_NONE);
    // Here the caller owns the "already reported" flag, so the shadow message is counted apart
    // from the draw one. The first call logs and sets the flag, and the second finds it set.
    b32 shadow_reported = 0;
    renderer_report_bucket_ceiling(&shadow_reported, "shadow");
    renderer_report_bucket_ceiling(&shadow_reported, "shadow");
    EXPECT_TRUE(shadow_reported);
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(RENDERER_MSG_BUCKET_CEILING, "shadow", 65534u)), 1);
}

TEST(DrawBuckets, CountThenFillGroupsBatches) {
    TestArena arena;
    RendererDrawBuckets b;
    renderer_draw_buckets_init(&b, &arena.allocator);
    const u32 outline_pipeline[1] = {9};
    const i32 outline_order[1] = {5};
    // Batches 0 and 2 share pipeline, keys and binding key (different materials): one bucket.
    const RendererDrawBatch batches[] = {
        {10, 2, 1, 1, 100, 7, 3, 0, nullptr, nullptr},
        {20, 3, 2, 1, 200, 7, 3, 1, outline_pipeline, outline_order},
        {30, 1, 1, 1, 300, 7, 3, 0, nullptr, nullptr},
        {40, 0, 5, 5, 400, 7, 3, 0, nullptr, nullptr},  // empty: no bucket
    };
    // The return value is the number of indices the fill pass will write: 2 + 3 + 1 for the base
    // passes, plus 3 again for the second batch's extra pass, gives 9. The caller sizes its array
    // from it.
    ASSERT_EQ(renderer_count_draw_buckets(&b, batches, 4), 9u);
    ASSERT_EQ(b.count, 3u);
    EXPECT_EQ(b.buckets[0].count, 3u);
    EXPECT_EQ(b.buckets[0].material, 100u);
    EXPECT_EQ(b.buckets[2].order, 5);
    EXPECT_EQ(b.buckets[2].extra_pass, 1u);
    std::vector<u32> indices(9);
    renderer_fill_draw_buckets(&b, batches, 4, indices.data());
    // Batches 0 and 2 land next to each other in bucket 0 as 10, 11, 30, although batch 1 lies
    // between them. Instances 20 to 22 appear twice, once for the base bucket and once for the
    // extra pass.
    EXPECT_EQ(indices, (std::vector<u32>{10, 11, 30, 20, 21, 22, 20, 21, 22}));
}

// The registry gets this struct only as an untyped user_data pointer, yet the tests expect "taa=0"
// to clear enabled and the mip bias to follow flags. Those two words are therefore reached by
// position and must stay first, in this order.
struct FeatureState {
    b32 enabled = 1;
    u32 flags = 0;
    u32 resizes = 0, cuts = 0, qualities = 0;
    RendererFeatureSizes last = {};
};

void on_resize(Renderer*, const RendererFeatureSizes* s, void* u) {
    ((FeatureState*)u)->resizes++;
    ((FeatureState*)u)->last = *s;
}
void on_cut(Renderer*, u32 kind, void* u) {
    if (kind == RENDERER_CAMERA_CUT_RESIZE) ((FeatureState*)u)->cuts++;
}
void on_quality(Renderer*, u32, void* u) { ((FeatureState*)u)->qualities++; }

// The render size as the custom scale gives it.
void scaled_size(void*, RendererViewSettings* s) {
    // Modes other than custom render at full output size, whatever custom_scale holds.
    const f32 scale = s->scale_mode == RENDERER_SCALE_MODE_CUSTOM ? s->custom_scale : 1.0f;
    s->render_width = (u32)((f32)s->output_width * scale);
    s->render_height = (u32)((f32)s->output_height * scale);
    // The scale is worked out again from the truncated width, so it matches the pixels really
    // rendered. An output width of 33 at 0.5 gives 16 pixels and a scale of 16/33, not 0.5.
    s->render_scale = (f32)s->render_width / (f32)s->output_width;
}

// View settings wired to a small feature registry without a renderer. The destructor body releases
// the registry before the members are destroyed, so the arena it allocates from is still alive
// then.
struct Options {
    TestArena arena;
    RendererFeatureRegistry reg;
    RendererViewSettings s = {};
    FeatureState taa, shadows;
    Options() {
        renderer_feature_registry_init(&reg, nullptr, &arena.allocator, 0);
        s.features = &reg;
        s.hooks.compute_render_size = scaled_size;
        s.output_width = 200;
        s.output_height = 100;
        // Settles the render size at 200x100 before a test adds features, so they do not hear of
        // this first resize and a later apply at the same size counts as no change.
        renderer_apply_resize(&s);
    }
    ~Options() { renderer_feature_registry_release(&reg); }
    void add(const char* name, FeatureState* st) {
        RendererFeatureDesc d = {};
        d.name = name;
        d.user_data = st;
        d.resize = on_resize;
        d.camera_cut = on_cut;
        d.set_quality = on_quality;
        ASSERT_NE(renderer_add_feature(&reg, &d), 0u);
    }
};

TEST(RendererOptions, RperfKeys) {
    Options o;
    o.add("qv_taau", &o.taa);
    o.add("qv_shadows", &o.shadows);
    const std::string done = "rperf: % -> render %x%";
    struct Case {
        const char* arg;
        u32 width;
        const char* warn;  // the unknown-key warning, or null
        bool logged;       // malformed arguments log nothing
    } cases[] = {
        {"scale=0", 200, nullptr, true},     {"scale=150", 200, nullptr, true},  {"scale=50", 100, nullptr, true},
        {"scale= 100", 200, nullptr, true},  {"scale=-5", 200, nullptr, false},  {"scale", 200, nullptr, false},
        {"shadow=1", 200, "shadow=1", false}, {"stats=1", 200, nullptr, true},
    };
    // The cases share one Options and run in order, so each starts from the size the last one
    // left. "scale= 100" has to bring the width back from 100 to 200, and "scale=-5" then has to
    // leave it there.
    for (const Case& c : cases) {
        TestLogCapture log;
        renderer_rperf(&o.s, c.arg);
        EXPECT_EQ(o.s.render_width, c.width) << c.arg;
        // Half the width serves as the expected height because the output is 200x100.
        EXPECT_EQ(log.has(LOG_INFO, "rendering", qv_test_msg(RENDERER_MSG_RPERF_DONE, c.arg, c.width, c.width / 2)),
                  c.logged)
            << c.arg;
        if (c.warn) {
            EXPECT_TRUE(log.has(LOG_WARN, "rendering", qv_test_msg(RENDERER_MSG_RPERF_UNKNOWN, c.warn)));
        }
    }
    renderer_rperf(&o.s, "taa=0");
    EXPECT_EQ(o.taa.enabled, 0);  // "qv_taau" stands in for an absent "qv_taa"
    renderer_rperf(&o.s, "shadows=0");
    EXPECT_EQ(o.shadows.enabled, 0);
    renderer_rperf(&o.s, "bloom=0");  // absent: nothing
    renderer_rperf(&o.s, "transparent=0");
    EXPECT_TRUE(o.s.skip_transparent);
    renderer_rperf(&o.s, "scenecopy=1");
    EXPECT_TRUE(o.s.scene_copy);
}

TEST(RendererOptions, MipBias) {
    Options o;
    o.add("qv_taa", &o.taa);
    // The key takes hundredths and flips the sign, so 50 becomes -0.5. Zero is a real choice too:
    // it stores 0 and still raises the "set" flag, which keeps the automatic bias out.
    renderer_rperf(&o.s, "mipbias=50");
    EXPECT_FLOAT_EQ(o.s.temporal_mip_bias, -0.5f);
    renderer_rperf(&o.s, "mipbias=0");
    EXPECT_EQ(o.s.temporal_mip_bias, 0.0f);
    EXPECT_TRUE(o.s.temporal_mip_bias_set);

    // Half the output width: -1 without a jitter source, -1.5 with one and a bias of -0.5.
    renderer_rperf(&o.s, "scale=50");
    // The base bias is log2 of render width over output width, here log2(100 / 200) = -1. The
    // temporal bias is added on top only when there is a jitter source.
    renderer_update_mip_bias(&o.s);
    EXPECT_FLOAT_EQ(o.s.lod_bias, -1.0f);
    EXPECT_TRUE(o.s.uniforms_dirty);
    o.s.jitter_source = 1;
    // No update call follows, so the setter itself has to refresh lod_bias: -1 - 0.5 = -1.5.
    renderer_set_temporal_mip_bias(&o.s, -0.5f);
    EXPECT_FLOAT_EQ(o.s.lod_bias, -1.5f);
    // Without a set bias the temporal feature's flag word picks -0.5.
    o.s.temporal_mip_bias_set = 0;
    renderer_update_mip_bias(&o.s);
    EXPECT_FLOAT_EQ(o.s.lod_bias, -1.0f);
    o.taa.flags = 1;
    renderer_update_mip_bias(&o.s);
    EXPECT_FLOAT_EQ(o.s.lod_bias, -1.5f);

    TestLogCapture log;
    // A positive bias is refused with an error. The flag was cleared above, so it also shows that
    // a refused value does not count as set.
    renderer_set_temporal_mip_bias(&o.s, 0.25f);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_MIP_BIAS_POSITIVE, 0.25f)));
    EXPECT_FALSE(o.s.temporal_mip_bias_set);
}

TEST(RendererOptions, ResizeTellsTheFeaturesOnlyOnAChange) {
    Options o;
    o.add("qv_taa", &o.taa);
    o.s.gbuffer = 1;
    o.s.view_history_valid = 1;
    // The size is the one the constructor applied, so features hear nothing and the view history
    // stays usable.
    renderer_apply_resize(&o.s);
    EXPECT_EQ(o.taa.resizes, 0u);
    EXPECT_EQ(o.taa.cuts, 0u);
    EXPECT_TRUE(o.s.view_history_valid);
    o.s.in_draw_frame = 1;
    renderer_rperf(&o.s, "scale=25");
    EXPECT_EQ(o.taa.resizes, 0u);  // waits for the frame to end
    EXPECT_TRUE(o.s.resize_pending);
    o.s.in_draw_frame = 0;
    // The deferred resize happens here: 200 * 0.25 = 50 pixels wide, one resize call and one
    // camera cut, and the history is dropped. The request is used up, so the repeated call below
    // does nothing.
    renderer_apply_pending_resize(&o.s);
    EXPECT_EQ(o.taa.resizes, 1u);
    EXPECT_EQ(o.taa.cuts, 1u);
    EXPECT_EQ(o.taa.last.render_width, 50u);
    EXPECT_EQ(o.taa.last.final_width, 50u);
    EXPECT_FALSE(o.s.view_history_valid);
    renderer_apply_pending_resize(&o.s);
    EXPECT_EQ(o.taa.resizes, 1u);
}

TEST(RendererOptions, QualityGoesOnlyToPendingFeatures) {
    Options o;
    o.add("qv_taa", &o.taa);
    o.add("qv_shadows", &o.shadows);
    // Slot 1 is qv_shadows, the second feature added. Dispatching twice and counting one call
    // shows that the first dispatch clears the pending mark.
    o.reg.slots[1].quality_pending = 1;
    renderer_dispatch_quality(&o.s);
    renderer_dispatch_quality(&o.s);
    EXPECT_EQ(o.taa.qualities, 0u);
    EXPECT_EQ(o.shadows.qualities, 1u);
}

}  // namespace
