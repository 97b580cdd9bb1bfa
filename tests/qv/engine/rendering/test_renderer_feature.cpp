// Render feature registry: registration rules, handles, slot reuse, phase order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "tests/qv/engine/rendering/noop_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

struct Registry {
    TestArena arena;
    RendererFeatureRegistry reg;
    explicit Registry(b32 prepass_normals = 0) {
        renderer_feature_registry_init(&reg, nullptr, &arena.allocator, prepass_normals);
    }
    ~Registry() { renderer_feature_registry_release(&reg); }
    RendererFeatureHandle add(const char* name, i32 order = 0) {
        RendererFeatureDesc d = {};
        d.name = name;
        d.order = order;
        d.record[RENDERER_PHASE_HDR_OPAQUE] = noop_record;
        return renderer_add_feature(&reg, &d);
    }
};

TEST(RendererFeature, NameLengthLimit) {
    Registry r;
    const std::string n31(31, 'a'), n32(32, 'b');
    EXPECT_EQ(r.add(n31.c_str()), 1u);
    TestLogCapture log;
    EXPECT_EQ(r.add(n32.c_str()), 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_FEATURE_MSG_NAME_TOO_LONG, n32.c_str(), 31u));
    EXPECT_EQ(r.add(""), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", RENDERER_FEATURE_MSG_NAME_REQUIRED));
    EXPECT_EQ(r.reg.live_count, 1u);
}

TEST(RendererFeature, RemovedNameReaddsInItsSlotWithTheNextGeneration) {
    Registry r;
    r.add("first");
    const RendererFeatureHandle h = r.add("sky");
    EXPECT_EQ(h, 2u);
    {
        TestLogCapture log;
        EXPECT_EQ(r.add("sky"), 0u);
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_FEATURE_MSG_DUPLICATE, "sky"));
    }
    renderer_remove_feature(&r.reg, h);
    EXPECT_EQ(renderer_get_feature_data(&r.reg, h), nullptr);
    EXPECT_EQ(renderer_find_feature(&r.reg, "sky"), 0u);
    const RendererFeatureHandle again = r.add("sky");
    EXPECT_EQ(again, (1u << 16) | (1u + 1u));
    EXPECT_EQ(renderer_find_feature(&r.reg, "sky"), again);
    // The stale handle stays dead and removing it again touches nothing.
    renderer_remove_feature(&r.reg, h);
    EXPECT_EQ(renderer_find_feature(&r.reg, "sky"), again);
    EXPECT_EQ(renderer_feature_slot(&r.reg, 0), nullptr);
    EXPECT_EQ(renderer_feature_slot(&r.reg, 99), nullptr);
}

TEST(RendererFeature, LightingSlotRules) {
    Registry r;
    RendererFeatureDesc d = {};
    d.name = "shadows";
    d.lighting_slots = RENDERER_LIGHTING_SHADOW;
    ASSERT_NE(renderer_add_feature(&r.reg, &d), 0u);
    TestLogCapture log;
    d.name = "other_shadows";
    d.lighting_slots = RENDERER_LIGHTING_SHADOW | RENDERER_LIGHTING_MAIN_LIGHT;
    EXPECT_EQ(renderer_add_feature(&r.reg, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering",
                        qv_test_msg(RENDERER_FEATURE_MSG_LIGHTING_TAKEN, "other_shadows", fmt_hex(2), "shadows")));
    d.name = "bad";
    for (u32 bad : {1u, 0x100u}) {
        d.lighting_slots = bad;
        EXPECT_EQ(renderer_add_feature(&r.reg, &d), 0u);
        EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_FEATURE_MSG_BAD_LIGHTING_SLOTS, "bad", fmt_hex(bad))));
    }
    d.lighting_slots = 0;
    EXPECT_NE(renderer_add_feature(&r.reg, &d), 0u);
}

TEST(RendererFeature, NormalsNeedPrepassNormals) {
    for (b32 normals : {0, 1}) {
        Registry r(normals);
        RendererFeatureDesc d = {};
        d.name = "ssao";
        d.reads = RENDERER_READS_NORMALS;
        TestLogCapture log;
        EXPECT_EQ(renderer_add_feature(&r.reg, &d) != 0, normals != 0);
        if (!normals) {
            EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_FEATURE_MSG_NORMALS, "ssao"));
        }
        EXPECT_EQ(r.reg.reads_union, normals ? RENDERER_READS_NORMALS : 0u);
    }
}

TEST(RendererFeature, OutputsEndAtTheFirstNullNameAndStayUnique) {
    Registry r;
    RendererFeatureDesc d = {};
    d.name = "a";
    d.outputs[1] = {"late", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    const RendererFeatureHandle a = renderer_add_feature(&r.reg, &d);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(renderer_feature_slot(&r.reg, a)->output_count, 0u);

    d = {};
    d.name = "ao";
    d.outputs[0] = {"_AOTex", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    const RendererFeatureHandle ao = renderer_add_feature(&r.reg, &d);
    ASSERT_NE(ao, 0u);
    renderer_feature_publish(&r.reg, ao, "_AOTex", 0x10005u);
    EXPECT_EQ(renderer_feature_slot(&r.reg, ao)->outputs[0].value, 0x10005u);

    TestLogCapture log;
    renderer_feature_publish(&r.reg, ao, "_Other", 1);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_FEATURE_MSG_NO_OUTPUT, "ao", "_Other"));

    d.name = "ao2";
    EXPECT_EQ(renderer_add_feature(&r.reg, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_FEATURE_MSG_OUTPUT_TAKEN, "_AOTex", "ao2")));
    d.outputs[0] = {"x", 0, 0};
    d.outputs[1] = {"x", 0, 0};
    EXPECT_EQ(renderer_add_feature(&r.reg, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_FEATURE_MSG_OUTPUT_TAKEN, "x", "ao2")));
    d.outputs[1] = {"", 0, 0};
    EXPECT_EQ(renderer_add_feature(&r.reg, &d), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_FEATURE_MSG_OUTPUT_NAME, "ao2", 31u)));
    // Removal frees the output name for others.
    renderer_remove_feature(&r.reg, ao);
    d.outputs[0] = {"_AOTex", 0, 0};
    d.outputs[1] = {};
    EXPECT_NE(renderer_add_feature(&r.reg, &d), 0u);
}

TEST(RendererFeature, PhaseListsSortByOrderThenRegistration) {
    Registry r;
    r.add("late", 5);
    const RendererFeatureHandle mid1 = r.add("mid1", 0);
    r.add("early", -1000000);
    r.add("mid2", 0);
    RendererFeatureDesc shadow_only = {};
    shadow_only.name = "shadow_only";
    shadow_only.record[RENDERER_PHASE_SHADOW] = noop_record;
    renderer_add_feature(&r.reg, &shadow_only);
    auto names = [&](u32 phase) {
        std::vector<std::string> out;
        for (u32 i = 0; i < r.reg.phase_counts[phase]; ++i) out.push_back(r.reg.slots[r.reg.phase_lists[phase][i]].name);
        return out;
    };
    EXPECT_EQ(names(RENDERER_PHASE_HDR_OPAQUE), (std::vector<std::string>{"early", "mid1", "mid2", "late"}));
    EXPECT_EQ(names(RENDERER_PHASE_SHADOW), (std::vector<std::string>{"shadow_only"}));
    EXPECT_TRUE(names(RENDERER_PHASE_OVERLAY).empty());
    // A re-added feature takes the freed slot but runs after its equals registered before it.
    renderer_remove_feature(&r.reg, mid1);
    r.add("mid1", 0);
    EXPECT_EQ(names(RENDERER_PHASE_HDR_OPAQUE), (std::vector<std::string>{"early", "mid2", "mid1", "late"}));
}

// Growth past the initial 16 slots keeps every handle and the lists.
TEST(RendererFeature, GrowsPastSixteenSlots) {
    Registry r;
    std::vector<RendererFeatureHandle> handles;
    for (int i = 0; i < 40; ++i) handles.push_back(r.add(("f" + std::to_string(i)).c_str(), -i));
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(handles[i], (u32)i + 1);
        EXPECT_STREQ(renderer_feature_slot(&r.reg, handles[i])->name, ("f" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(r.reg.phase_counts[RENDERER_PHASE_HDR_OPAQUE], 40u);
    EXPECT_STREQ(r.reg.slots[r.reg.phase_lists[RENDERER_PHASE_HDR_OPAQUE][0]].name, "f39");
}

int g_destroyed = 0;
void count_destroy(Renderer*, void* user) { g_destroyed += *(int*)user; }
void set_quality(Renderer*, u32, void*) {}

TEST(RendererFeature, DestroyRunsOnRemovalAndQualityPendsOnceSet) {
    g_destroyed = 0;
    int weight = 3;
    {
        Registry r;
        RendererFeatureDesc d = {};
        d.name = "a";
        d.user_data = &weight;
        d.destroy = count_destroy;
        d.set_quality = set_quality;
        const RendererFeatureHandle a = renderer_add_feature(&r.reg, &d);
        EXPECT_EQ(renderer_get_feature_data(&r.reg, a), &weight);
        EXPECT_EQ(renderer_feature_slot(&r.reg, a)->quality_pending, 0u);
        r.reg.quality = 2;
        d.name = "b";
        EXPECT_EQ(renderer_feature_slot(&r.reg, renderer_add_feature(&r.reg, &d))->quality_pending, 1u);
        renderer_remove_feature(&r.reg, a);
        EXPECT_EQ(g_destroyed, 3);
    }
    EXPECT_EQ(g_destroyed, 6);  // the registry's release removes "b"
}

// Inside the draw frame only a record function may publish; the store itself has no such rule.
TEST(RendererFeatureDeathTest, PublishingInsideTheDrawFrameNeedsARecordFunction) {
    Registry r;
    RendererFeatureDesc d = {};
    d.name = "ao";
    d.outputs[0] = {"_AOTex", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    const RendererFeatureHandle ao = renderer_add_feature(&r.reg, &d);
    r.reg.in_draw_frame = 1;
    renderer_feature_set_output(&r.reg, ao, "_AOTex", 0x20007u);
    EXPECT_EQ(renderer_feature_slot(&r.reg, ao)->outputs[0].value, 0x20007u);
    renderer_feature_set_output(&r.reg, ao + (1u << 16), "_AOTex", 1);  // stale: ignored
    EXPECT_EQ(renderer_feature_slot(&r.reg, ao)->outputs[0].value, 0x20007u);
    r.reg.current_feature = 0;
    renderer_feature_publish(&r.reg, ao, "_AOTex", 0x30007u);
    EXPECT_EQ(renderer_feature_slot(&r.reg, ao)->outputs[0].value, 0x30007u);
    r.reg.current_feature = -1;
    EXPECT_DEATH(renderer_feature_publish(&r.reg, ao, "_AOTex", 1), "renderer_feature_publish: during draw_frame only from a record fn");
    r.reg.in_draw_frame = 0;
}

TEST(RendererFeatureDeathTest, AddingDuringDrawFrameStops) {
    EXPECT_DEATH(
        {
            Registry r;
            r.reg.in_draw_frame = 1;
            r.add("late");
        },
        "must not be called during draw_frame");
}

}  // namespace
