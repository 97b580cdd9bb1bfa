// Transient targets on lavapipe: matching, one user per frame, the 120-frame release, and when the
// frame gets a scene-colour copy.
#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_transients.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/noop_record.h"
#include "tests/support/test_arena.h"

namespace {

// Runs the transient target pool and the scene-copy decision against a real device, passing frame
// numbers by hand so that no frame has to be rendered. The pool and the feature registry share one
// arena and are set up afresh for each test. They are released before the base fixture's teardown,
// in the reverse order of their setup.
class RendererTransientsGpu : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        tctx_set(test_lane_context());
        renderer_transients_init(&pool, &arena.allocator);
        renderer_feature_registry_init(&reg, nullptr, &arena.allocator, 0);
    }
    void TearDown() override {
        renderer_feature_registry_release(&reg);
        renderer_transients_release(&pool);
        GpuDeviceTest::TearDown();
    }
    TestArena arena;
    RendererTransientPool pool;
    RendererFeatureRegistry reg;
};

TEST_F(RendererTransientsGpu, SceneCopyWhenAskedOrRead) {
    RendererSceneCopy copy = {};
    copy.copy_scale = 0.5f;
    copy.requested = 1;
    EXPECT_EQ(renderer_scene_copy_target(&copy, &pool, &reg, 1, 1, 1).id, 0u);  // the switch is off
    copy.enabled = 1;
    const GpuRenderTarget a = renderer_scene_copy_target(&copy, &pool, &reg, 1, 1, 1);
    ASSERT_NE(a.id, 0u);
    const vec2 size = gpu_get_render_target_size(a, 0);
    EXPECT_EQ(size.x, 1.0f);  // 0.5 of 1 x 1 is still 1 x 1
    EXPECT_EQ(size.y, 1.0f);
    copy.requested = 0;
    // The switch is still on, but the request is withdrawn and no feature is registered yet, so
    // nobody reads the copy and no target is handed out.
    EXPECT_EQ(renderer_scene_copy_target(&copy, &pool, &reg, 64, 32, 1).id, 0u);
    RendererFeatureDesc d = {};
    d.name = "refraction";
    d.reads = RENDERER_READS_SCENE_COLOR;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = noop_record;
    ASSERT_NE(renderer_add_feature(&reg, &d), 0u);
    // The registered feature's read flag now stands in for the request. At scale 0.5, 64 x 32
    // gives a copy 32 wide.
    const GpuRenderTarget b = renderer_scene_copy_target(&copy, &pool, &reg, 64, 32, 1);
    EXPECT_NE(b.id, 0u);
    EXPECT_EQ(gpu_get_render_target_size(b, 0).x, 32.0f);
}

TEST_F(RendererTransientsGpu, OneUserPerFrameAndReleaseAfter120Frames) {
    const u32 fmt = GPU_TEXTURE_FORMAT_R11G11B10F;
    const GpuRenderTarget a = renderer_transient_target(&pool, 8, 8, fmt, 1, "t", 10);
    const GpuRenderTarget b = renderer_transient_target(&pool, 8, 8, fmt, 1, "t", 10);
    EXPECT_NE(a.id, b.id);  // the first is in use this frame
    renderer_prune_transient_targets(&pool, nullptr, 10);
    EXPECT_EQ(renderer_transient_target(&pool, 8, 8, fmt, 1, "t", 11).id, a.id);
    EXPECT_NE(renderer_transient_target(&pool, 8, 4, fmt, 1, "t", 11).id, a.id);
    // At frame 130 the second target has been idle for 130 - 10 = 120 frames and stays; at 131 it
    // is 121 and goes. The other two were last used at 11, so they are at exactly 120 then.
    renderer_prune_transient_targets(&pool, nullptr, 130);
    EXPECT_EQ(pool.count, 3u);
    renderer_prune_transient_targets(&pool, nullptr, 131);
    EXPECT_EQ(pool.count, 2u);  // b, last used at frame 10, went
}

}  // namespace
