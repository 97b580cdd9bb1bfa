// Levels of detail: the row pick with its hysteresis, the switch-coverage check and the coverage.
#include <gtest/gtest.h>
#include <math.h>

#include "qv/src/engine/rendering/model_lod.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

const f32 kRows[] = {1e30f, 0.5f, 0.2f, 0.05f};  // row 0's coverage is never compared

TEST(ModelLod, PickFollowsTheCoverageBands) {
    struct Case {
        u32 current;
        f32 coverage;
        u32 row;
    } cases[] = {
        {0, 0.6f, 0}, {0, 0.3f, 1}, {0, 0.1f, 2}, {0, 0.01f, 3},
        {3, 0.6f, 0},                 // coarser to finer across several bands at once
        {2, 0.205f, 2}, {2, 0.21f, 1},  // back to a finer row needs 5 % more than 0.2
        {1, 0.1f, 2},                 // coarser is immediate
        {1, 0.5f, 1}, {1, 0.524f, 1}, {1, 0.525f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(model_lod_pick(kRows, 4, c.current, c.coverage), c.row) << c.current << " at " << c.coverage;
    EXPECT_EQ(model_lod_pick(kRows, 1, 0, 0.0f), 0u) << "one row is always row 0";
}

TEST(ModelLod, SwitchCoveragesMustDescendStrictly) {
    TestLogCapture log;
    const f32 good[] = {0.5f, 0.2f, 0.05f};
    EXPECT_EQ(model_lod_check(good, 3), 0u);
    EXPECT_EQ(model_lod_check(nullptr, 0), 0u);
    const f32 equal[] = {0.3f, 0.3f};
    EXPECT_EQ(model_lod_check(equal, 2), 2u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(MODEL_LOD_MSG_NOT_DESCENDING, 2)));
    const f32 nan_first[] = {NAN};
    EXPECT_EQ(model_lod_check(nan_first, 1), 1u);
}

TEST(ModelLod, CoverageIsTheShareOfTheViewHeight) {
    Camera cam;
    CameraDesc d = {};
    d.position = vec3{0, 0, 10};
    camera_init(&cam, &d);
    camera_update_matrices(&cam, 100, 100);
    // A box whose diagonal spans the whole view height at its distance covers 1.
    const f32 h = tanf(30.0f * 3.14159265f / 180.0f) * 10.0f;  // half height at distance 10
    const f32 s = h / sqrtf(3.0f);                              // half size: |diagonal| / 2 = h
    const aabb b = {{-s, -s, -s}, {s, s, s}};
    EXPECT_NEAR(renderer_screen_coverage(&b, &cam), 1.0f, 1e-4f);
    const aabb far_box = {{-s, -s, -30 - s}, {s, s, -30 + s}};
    EXPECT_NEAR(renderer_screen_coverage(&far_box, &cam), 0.25f, 1e-4f);
}

}  // namespace
