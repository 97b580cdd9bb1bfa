// Splat level-of-detail selection: the workgroup map, hysteresis and fades, budgets, culling and
// the max_visible cap.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "qv/src/engine/rendering/features/splat_lod.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"

namespace {

// Blocks of three levels (4096, 1024, 256 splats), block b a 2-unit cube centred at centres[b].
struct LodScene {
    std::vector<SplatLodRange> table;
    std::vector<f32> bounds;
    explicit LodScene(const std::vector<vec3>& centres) {
        const u32 counts[3] = {4096, 1024, 256};
        const u32 blocks = (u32)centres.size();
        u32 chunk = 0;
        for (u32 b = 0; b < blocks; ++b)
            for (u32 l = 0; l < 3; ++l) {
                table.push_back({chunk * 256, chunk, counts[l]});
                for (u32 k = 0; k < (counts[l] + 255) / 256; ++k, ++chunk) {
                    const vec3 c = centres[b];
                    bounds.insert(bounds.end(), {c.x - 1, c.y - 1, c.z - 1, c.x + 1, c.y + 1, c.z + 1});
                }
            }
    }
};

struct SplatLod : ::testing::Test {
    SplatLod() : state(new SplatLodState{}) {}
    u32 select(vec3 camera, f32 focal, const mat4& mvp = mat4{}) {
        map.assign(splat_lod_map_capacity(state->max_visible ? state->max_visible : 1u << 20), {});
        return splat_lod_select(state.get(), &mvp, camera, focal, 720.0f, map.data(), (u32)map.size());
    }
    TestLaneScope lane;
    std::unique_ptr<SplatLodState> state;
    std::vector<SplatWorkgroupEntry> map;
};

// Looking down −z from the origin (column-major), near 0.1, far 1000.
mat4 perspective() {
    mat4 m{};
    m.m[0] = 1.0f;
    m.m[5] = 1.0f;
    m.m[10] = -1.0002f;
    m.m[11] = -1.0f;
    m.m[14] = -0.20002f;
    return m;
}

}  // namespace

TEST_F(SplatLod, WithoutTableEverySplatInEntriesOf256) {
    state->draw_count = 1000;
    splat_lod_set_table(state.get(), nullptr, 0, 0, nullptr);
    ASSERT_EQ(select({0, 0, 0}, 500), 4u);
    EXPECT_EQ(state->selected, 1000u);
    for (u32 j = 0; j < 4; ++j) {
        EXPECT_EQ(map[j].record_start, 256 * j);
        EXPECT_EQ(map[j].chunk_index, j);
        EXPECT_EQ(map[j].weight, 1.0f);
    }
    EXPECT_EQ(map[3].record_count, 232u);
    state->draw_count = 0;
    ASSERT_EQ(select({0, 0, 0}, 500), 1u);  // the empty map is one zero entry
    EXPECT_EQ(map[0].record_count, 0u);
}

// A far block asks for its coarsest level: the change lands on the fourth frame, then the new level
// fades in over 7 frames while the old one fades out.
TEST_F(SplatLod, HysteresisThenCrossFade) {
    LodScene scene({{0, 0, -100}});
    splat_lod_set_table(state.get(), scene.table.data(), 1, 3, scene.bounds.data());
    for (u32 frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(select({0, 0, 0}, 1.0f), 16u) << frame;  // level 0 still drawn
        EXPECT_EQ(map[0].weight, 1.0f);
        EXPECT_EQ(state->selected, 4096u);
    }
    for (u32 frame = 4; frame <= 10; ++frame) {
        ASSERT_EQ(select({0, 0, 0}, 1.0f), 1u + 16u) << frame;
        const f32 w = 0.125f * (f32)(frame - 3);
        EXPECT_EQ(map[0].record_count, 256u);  // level 2, the new one, first
        EXPECT_FLOAT_EQ(map[0].weight, w) << frame;
        EXPECT_FLOAT_EQ(map[1].weight, 1.0f - w);
        EXPECT_EQ(map[1].record_start, 0u);  // level 0 fading out
        EXPECT_EQ(state->selected, 4096u + 256u);
    }
    ASSERT_EQ(select({0, 0, 0}, 1.0f), 1u);
    EXPECT_EQ(map[0].weight, 1.0f);
    EXPECT_EQ(state->selected, 256u);
}

TEST_F(SplatLod, MinimumLevelHolds) {
    LodScene scene({{0, 0, -3}, {4, 0, -3}});
    splat_lod_set_table(state.get(), scene.table.data(), 2, 3, scene.bounds.data());
    state->min_level = 2;
    state->budget = 1u << 20;
    for (u32 frame = 0; frame < 6; ++frame) {
        const u32 n = select({0, 0, 0}, 2000.0f);  // near and large: level 0 wanted
        ASSERT_EQ(n, 2u);
        for (u32 i = 0; i < n; ++i) EXPECT_EQ(map[i].record_count, 256u);
        EXPECT_EQ(state->selected, 512u);
    }
}

TEST_F(SplatLod, BehindTheCameraIsCulled) {
    LodScene scene({{0, 0, -20}, {0, 0, 20}});
    splat_lod_set_table(state.get(), scene.table.data(), 2, 3, scene.bounds.data());
    ASSERT_EQ(select({0, 0, 0}, 2000.0f, perspective()), 16u);
    EXPECT_EQ(map[0].record_start, 0u);  // only block 0
    EXPECT_EQ(map[15].chunk_index, 15u);
}

TEST_F(SplatLod, BudgetPushesBlocksCoarser) {
    LodScene scene({{0, 0, -3}, {0, 0, -30}, {0, 0, -300}});
    splat_lod_set_table(state.get(), scene.table.data(), 3, 3, scene.bounds.data());
    state->budget = 100;  // below the coarsest levels together
    for (u32 frame = 0; frame < 12; ++frame) select({0, 0, 0}, 2000.0f);
    EXPECT_GT(state->threshold, 0.0f);
    EXPECT_EQ(state->selected, 3u * 256u);  // everything at its coarsest level, still above the budget
    state->budget = 4096 + 1024 + 256;
    splat_lod_set_table(state.get(), scene.table.data(), 3, 3, scene.bounds.data());
    for (u32 frame = 0; frame < 12; ++frame) select({0, 0, 0}, 2000.0f);
    EXPECT_LE(state->selected, state->budget);
    EXPECT_EQ(state->stored[0], 0u);  // the nearest keeps its finest level
    EXPECT_EQ(state->stored[2], 2u);
}

// More selected splats than max_visible keep the nearest blocks that fit, with one warning.
TEST_F(SplatLod, OverMaxVisibleKeepsNearestBlocks) {
    LodScene scene({{0, 0, -50}, {0, 0, -5}, {0, 0, -20}});
    splat_lod_set_table(state.get(), scene.table.data(), 3, 3, scene.bounds.data());
    state->max_visible = 8192;
    TestLogCapture log;
    for (u32 frame = 0; frame < 2; ++frame) {
        const u32 n = select({0, 0, 0}, 20000.0f);
        ASSERT_EQ(n, 32u);
        EXPECT_EQ(state->selected, 8192u);
        EXPECT_EQ(map[0].record_start, 5376u);  // block 1 (records 5376 on) first
        EXPECT_EQ(map[16].record_start, 2u * 5376u);                                  // then block 2
    }
    EXPECT_EQ(log.count(LOG_WARN, "splat lod: selected 12288 splats exceeds max_visible 8192"), 1);
    state->draw_count = 1000;
    state->over_max_visible_warned = 0;
    splat_lod_set_table(state.get(), nullptr, 0, 0, nullptr);
    state->max_visible = 600;
    EXPECT_EQ(select({0, 0, 0}, 1.0f), 3u);
    EXPECT_EQ(state->selected, 600u);
}
