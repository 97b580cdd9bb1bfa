// The capsule queries against static boxes: casts, one-way platforms, depenetration, slides and
// step-ups.
#include <math.h>

#include "tests/gameplay_blocks/character/character_fixture.h"

namespace {

using CW = CharacterWorld;

static CharacterTuning resolved(f32 step_height = 0) {
    CharacterTuning t = {};
    t.step_height = step_height;
    return character_tuning_resolve(&t);
}

// Builds the layers (two frames) and a context with feet at feet_y.
static CharacterSweepContext context(EcsWorld* w, const CharacterTuning& r, f32 feet_y) {
    CW::frame(w);
    CW::frame(w);
    CharacterSweepContext ctx;
    character_sweep_context_init(&ctx, w, &r, feet_y);
    return ctx;
}

TEST(CharacterQueries, StepUpClimbsLowWalkableStepsOnly) {
    struct Case {
        const char* what;
        f32 rise;
        f32 ceiling;  // 0: none; else y of a ceiling's underside
        b32 steep_top;
        b32 climbed;
    } cases[] = {
        {"0.3 step", 0.3f, 0, 0, 1},
        {"0.005 rise", 0.005f, 0, 0, 0},
        {"0.5 step", 0.5f, 0, 0, 0},
        {"steep top", 0.3f, 0, 1, 0},
        {"ceiling 0.01 above the head", 0.3f, 1.81f, 0, 0},
    };
    for (const Case& k : cases) {
        CW::run([&](EcsWorld* w) {
            CW::floor(w);
            if (k.steep_top) {
                // A 60-degree wedge face rising towards -z from z = -2.
                const f32 a = 60.0f * 3.14159265f / 180.0f;
                CW::box(w, vec3{0, 0, -2.0f - 0.5f}, vec3{5, 0.5f, 0.5f / tanf(a) + 0.6f},
                        EcsQuat{sinf(a / 2), 0, 0, cosf(a / 2)});
            } else {
                CW::box(w, vec3{0, k.rise * 0.5f, -4}, vec3{5, k.rise * 0.5f, 2});
            }
            if (k.ceiling > 0) CW::box(w, vec3{0, k.ceiling + 0.5f, 0}, vec3{5, 0.5f, 5});
            const CharacterTuning r = resolved();
            CharacterSweepContext ctx = context(w, r, 0.02f);
            vec3 end = {};
            const b32 ok = character_step_up(&ctx, &r, vec3{0, 0.02f, -1.63f}, vec3{0, 0, -0.1f}, &end);
            EXPECT_EQ(ok, k.climbed) << k.what;
            if (ok) {
                EXPECT_NEAR(end.y, k.rise, 0.03f) << k.what;
                EXPECT_NEAR(end.z, -1.73f, 1e-3f) << k.what;
            }
        });
    }
}

}  // namespace
