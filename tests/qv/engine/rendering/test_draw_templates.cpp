// Draw templates (shared material + geometry range combinations) and the renderer's start-up
// defaults: both without a GPU.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/draw_templates.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Every acquire passes the same record, so only the material key and the index range tell one
// combination from another. The destructor body runs before the members are destroyed, so the
// table is released while the arena behind its allocator still exists.
struct Templates {
    TestArena arena;
    RendererDrawTemplates t;
    RendererMaterial record;
    Templates() {
        renderer_draw_templates_init(&t, &arena.allocator);
        memset(&record, 0, sizeof record);
        record.pipeline_index = 7;
        // Set after the memset, which would otherwise leave index 0 here instead of the "no index"
        // value.
        record.shadow_pipeline_index = RENDERER_MATERIAL_NO_INDEX;
    }
    ~Templates() { renderer_draw_templates_release(&t); }
    // With the default count of 36, ranges starting at 0 and 36 lie side by side without
    // overlapping.
    u16 get(u64 material, u32 first, u32 count = 36) { return renderer_draw_template_acquire(&t, material, &record, first, count); }
};

// Follows one index through its life: two acquires of one key give one template with two
// references, and the index becomes free only when both are given back.
TEST(DrawTemplates, SameRangeAndMaterialShareOneAndReleasedIndicesReturn) {
    Templates s;
    const u16 a = s.get(1ull << 32, 0);
    const u16 b = s.get(1ull << 32, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(renderer_draw_template_get(&s.t, a)->references, 2u);
    EXPECT_EQ(s.t.live, 1u);
    const u16 other = s.get(1ull << 32, 36);
    EXPECT_NE(other, a);
    // Two acquires took two references, so it takes two releases to drop the template; only
    // `other` is then live.
    renderer_draw_template_release(&s.t, a);
    renderer_draw_template_release(&s.t, a);
    EXPECT_EQ(s.t.live, 1u);
    // Material 2 with range 0 is a new key, yet it gets the old index. `count` therefore stays at
    // 2: it counts the slots ever handed out, while `live` went 2, 1, 2.
    EXPECT_EQ(s.get(2ull << 32, 0), a) << "the freed index is reused by the next new combination";
    EXPECT_EQ(s.t.count, 2u);
    renderer_draw_template_release(&s.t, RENDERER_TEMPLATE_NONE);  // ignored
    renderer_draw_template_release(&s.t, 500);                     // past the array: ignored
    EXPECT_EQ(s.t.live, 2u);
}

TEST(DrawTemplates, ReleasingInsideProbeChainsKeepsTheOthersFindable) {
    Templates s;
    std::vector<u16> made;
    // The start i * 3 differs on each turn, so all 600 keys are distinct although only seven
    // materials occur: i = 8 gives material 2 and first index 24.
    for (u32 i = 0; i < 600; ++i) made.push_back(s.get((u64)(i % 7 + 1) << 32, i * 3, 3));
    for (u32 i = 0; i < 600; i += 2) renderer_draw_template_release(&s.t, made[i]);
    EXPECT_EQ(s.t.live, 300u);
    for (u32 i = 1; i < 600; i += 2) {
        // A lookup that stopped at a released neighbour would miss the surviving entry and make a
        // second template, giving another index and a live count above 300. A hit adds a second
        // reference to the one from the first loop.
        EXPECT_EQ(s.get((u64)(i % 7 + 1) << 32, i * 3, 3), made[i]) << i;
        EXPECT_EQ(renderer_draw_template_get(&s.t, made[i])->references, 2u);
    }
    EXPECT_EQ(s.t.live, 300u);
}

TEST(DrawTemplates, TheCeilingRefusesOnceLoudlyThenSilently) {
    Templates s;
    for (u32 i = 0; i < RENDERER_TEMPLATE_CEILING; ++i) ASSERT_NE(s.get(1ull << 32, i, 3), RENDERER_TEMPLATE_NONE) << i;
    // Capture starts after the table is full, so the log holds only what the refusals write.
    TestLogCapture log;
    EXPECT_EQ(s.get(1ull << 32, RENDERER_TEMPLATE_CEILING, 3), RENDERER_TEMPLATE_NONE);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_TEMPLATE_CEILING, RENDERER_TEMPLATE_CEILING));
    // A different range from the first refusal, so the silence covers any further new key and not
    // just a repeat of the same one.
    EXPECT_EQ(s.get(1ull << 32, RENDERER_TEMPLATE_CEILING + 1, 3), RENDERER_TEMPLATE_NONE);
    EXPECT_EQ(log.count(), 1u);
    // Range 5 was made by the filling loop, so the lookup has to come before the ceiling check.
    EXPECT_NE(s.get(1ull << 32, 5, 3), RENDERER_TEMPLATE_NONE) << "existing combinations are still found";
}

TEST(RendererInitDesc, AllZeroTakesTheDefaults) {
    const RendererInitDesc zero = {};
    // A null description must give the same result as a zeroed one.
    for (const RendererInitDesc* in : {&zero, (const RendererInitDesc*)nullptr}) {
        const RendererInitDesc d = renderer_init_desc_defaults(in);
        EXPECT_EQ(d.sample_count, 1u);
        EXPECT_EQ(d.alpha_coverage, RENDERER_ALPHA_COVERAGE_MASK);
        EXPECT_EQ(d.max_submesh_instances, 8192u);
        EXPECT_EQ(d.max_transform_records, 8192u);
        EXPECT_EQ(d.max_visible_instances, 8192u);
        EXPECT_EQ(d.max_submeshes, 4096u);
        EXPECT_EQ(d.max_materials, 1024u);
        EXPECT_EQ(d.max_models, 256u);
        EXPECT_EQ(d.max_model_instances, 1024u);
        EXPECT_EQ(d.max_bone_palettes, 1024u);
        EXPECT_EQ(d.max_bones, 1024u);
        EXPECT_EQ(d.max_draw_buckets, 256u);
        // Not simply a sixteenth of the instance count, as in the 100000 case below: 8192 / 16
        // would be 512.
        EXPECT_EQ(d.max_transparent_instances, 1024u);
        EXPECT_EQ(d.max_passes_per_instance, 1u);
        EXPECT_EQ(d.material_buffer_size, 262144u);
        EXPECT_EQ(d.render_scale, 1.0f);
        EXPECT_EQ(d.scene_copy_scale, 0.5f);
        EXPECT_EQ(d.upscale_quality, 5u);
        EXPECT_EQ(d.arena_reserve, 64ull << 20);
        EXPECT_EQ(d.shadows_enabled, 0u);
    }
}

TEST(RendererInitDesc, CorrectedValues) {
    // `set` changes a zeroed description and `check` looks at the corrected copy. The lambdas
    // capture nothing, which lets them convert to these plain function pointers.
    struct Case {
        const char* what;
        void (*set)(RendererInitDesc*);
        bool (*check)(const RendererInitDesc&);
    } cases[] = {
        {"100000 instances give 6250 transparent draws", [](RendererInitDesc* d) { d->max_submesh_instances = 100000; },
         [](const RendererInitDesc& d) { return d.max_transparent_instances == 6250; }},
        {"40000 transparent draws are clamped", [](RendererInitDesc* d) { d->max_transparent_instances = 40000; },
         [](const RendererInitDesc& d) { return d.max_transparent_instances == 32768; }},
        {"nine passes become five", [](RendererInitDesc* d) { d->max_passes_per_instance = 9; },
         [](const RendererInitDesc& d) { return d.max_passes_per_instance == 5; }},
        {"upscaling needs the gbuffer", [](RendererInitDesc* d) { d->upscaling = 1; d->upscale_quality = 2; },
         [](const RendererInitDesc& d) { return d.upscaling == 0 && d.upscale_quality == 5; }},
        {"upscaling with the gbuffer keeps its quality", [](RendererInitDesc* d) { d->gbuffer_enabled = 1; d->upscaling = 1; d->upscale_quality = 2; },
         [](const RendererInitDesc& d) { return d.upscaling == 1 && d.upscale_quality == 2; }},
        {"the gbuffer forces one sample", [](RendererInitDesc* d) { d->gbuffer_enabled = 1; d->sample_count = 4; },
         [](const RendererInitDesc& d) { return d.sample_count == 1; }},
        {"the upscale scale wins, above 1 becomes 1", [](RendererInitDesc* d) { d->render_scale = 0.5f; d->upscale_render_scale = 3.0f; },
         [](const RendererInitDesc& d) { return d.render_scale == 1.0f; }},
        {"scene copy scale above 1 becomes 1", [](RendererInitDesc* d) { d->scene_copy_scale = 2.0f; },
         [](const RendererInitDesc& d) { return d.scene_copy_scale == 1.0f; }},
        {"hardware alpha coverage is kept, other values mean the mask", [](RendererInitDesc* d) { d->alpha_coverage = 1; },
         [](const RendererInitDesc& d) { return d.alpha_coverage == RENDERER_ALPHA_COVERAGE_HW; }},
        {"gtao implies prepass normals", [](RendererInitDesc* d) { d->gtao_enabled = 1; },
         [](const RendererInitDesc& d) { return d.prepass_normals == 1; }},
    };
    for (const Case& c : cases) {
        // Zeroed anew for each case, so no setting carries over to the next.
        RendererInitDesc in = {};
        c.set(&in);
        EXPECT_TRUE(c.check(renderer_init_desc_defaults(&in))) << c.what;
    }
}

// The statement runs in a child process, so the abort doesn't end the test run. GoogleTest runs
// suites named *DeathTest first, which makes it less likely that a device already exists; with
// one, the expected message would not appear, hence the skip.
TEST(RendererInitDeathTest, StopsWithoutAGpu) {
    if (gpu_is_initialized()) GTEST_SKIP() << "another test of this process made the device";
    EXPECT_DEATH(renderer_init(nullptr), "renderer_init: gpu_init was never called");
}

}  // namespace
