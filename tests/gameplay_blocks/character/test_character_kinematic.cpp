// The kinematic mover on static test layers: walking, steps, drops, slopes, jumping, swimming,
// outside moves and paused frames.
#include <math.h>
#include <string.h>

#include <vector>

#include "tests/gameplay_blocks/character/character_fixture.h"

namespace {

using CW = CharacterWorld;

// Spawns a character and runs frames until it has state and the layers are built.
static EcsEntity spawn(EcsWorld* w, vec3 p, const CharacterTuning& t = {}) {
    const EcsEntity e = character_spawn(w, "c", &p, &t);
    CW::frame(w);
    CW::frame(w);
    return e;
}

static void walk(EcsWorld* w, EcsEntity e, vec2 move, int frames, b32 sprint = 0) {
    for (int i = 0; i < frames; ++i) {
        CharacterInput* in = CW::input(w, e);
        in->move = move;
        in->sprint = sprint;
        CW::frame(w);
    }
}

static b32 finite3(vec3 v) { return isfinite(v.x) && isfinite(v.y) && isfinite(v.z); }

TEST(CharacterKinematic, FirstStepTakesTheTransformAndGroundsOnTheFloor) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        const vec3 p = {1, 0.01f, 2};
        const CharacterTuning zero = {};
        const EcsEntity e = character_spawn(w, "c", &p, &zero);
        WorldTransform* t = (WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform));
        t->rotation = EcsQuat{0, sinf(0.4f), 0, cosf(0.4f)};  // yaw 0.8
        CW::frame(w);
        CW::frame(w);
        const Character* c = CW::state(w, e);
        ASSERT_TRUE(c->initialized);
        EXPECT_NEAR(c->yaw, 0.8f, 1e-5f);
        EXPECT_EQ(c->ground_state, 0u);
        EXPECT_NEAR(c->position.y, CHARACTER_SKIN, 0.01f);
        EXPECT_NEAR(c->position.x, 1.0f, 1e-5f);
        EXPECT_EQ(c->teleport_count, 0);  // the pose system's own writes are not outside moves
        for (int i = 0; i < 10; ++i) CW::frame(w);
        EXPECT_EQ(CW::state(w, e)->teleport_count, 0);
    });
}

TEST(CharacterKinematic, WalksOnFlatGroundAtWalkSpeedAndCountsFootsteps) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
        walk(w, e, vec2{0, 1}, 120);
        const Character* c = CW::state(w, e);
        EXPECT_EQ(c->ground_state, 0u);
        EXPECT_NEAR(c->velocity.z, -6.0f, 1e-3f);
        EXPECT_LT(c->position.z, -10.0f);
        EXPECT_NEAR(c->position.y, CHARACTER_SKIN, 0.01f);
        EXPECT_GE(c->footstep_count, 4);
        // The transform follows (alpha 1).
        const WorldTransform* t = (const WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform));
        EXPECT_EQ(t->position.z, c->position.z);
    });
}

// Steps up to the step height (0.35) are climbed and higher ones stop the character, at walking
// speeds from slow to fast, wherever the step's face stands relative to the tick's advance: the
// faces are spread over one tick's travel, so every case meets the face at another point of a tick.
TEST(CharacterKinematic, StepsAreClimbedUpToStepHeightWhereverTheFaceStands) {
    struct Rise {
        f32 rise;
        b32 climbed;
    } rises[] = {{0.1f, 1}, {0.3f, 1}, {0.35f, 1}, {0.36f, 0}, {0.5f, 0}};
    const f32 speeds[] = {2.0f, 6.0f, 10.0f};
    const int kFaces = 8;
    for (const f32 speed : speeds) {
        const f32 travel = speed / 60.0f;
        for (const Rise& k : rises) {
            for (int f = 0; f < kFaces; ++f) {
                const f32 face = -2.0f - travel * (f32)f / kFaces;
                CW::run([&](EcsWorld* w) {
                    CW::floor(w);
                    // A block in front (towards -z), its top at the rise and its face at `face`.
                    CW::box(w, vec3{0, k.rise * 0.5f, face - 20}, vec3{5, k.rise * 0.5f, 20});
                    CharacterTuning t = {};
                    t.walk_speed = speed;
                    const EcsEntity e = spawn(w, vec3{0, 0.02f, 0}, t);
                    // Long enough to reach the face and walk a metre past it.
                    walk(w, e, vec2{0, 1}, (int)(3.0f / travel) + 20);
                    const Character* c = CW::state(w, e);
                    SCOPED_TRACE(testing::Message() << "speed " << speed << " rise " << k.rise << " face " << face);
                    EXPECT_EQ(c->ground_state, 0u);
                    if (k.climbed) {
                        EXPECT_NEAR(c->position.y, k.rise + CHARACTER_SKIN, 0.01f);
                        EXPECT_LT(c->position.z, face - 0.5f);
                        EXPECT_NEAR(c->velocity.z, -speed, 1e-3f);  // walking on at full speed
                    } else {
                        EXPECT_LT(c->position.y, 0.05f);
                        EXPECT_GT(c->position.z, face + 0.35f - 0.05f);  // stopped at the face
                    }
                });
            }
        }
    }
}

// A 0.3 step met at a slant (its face turned 0 to 60 degrees from the walking direction) is
// climbed wherever its face stands within a tick's advance: the reach past the rim is measured
// towards the face, not along the slanted motion, so the character does not stick at the face and
// slide along it.
TEST(CharacterKinematic, StepsMetAtASlantAreClimbed) {
    const f32 angles[] = {0.0f, 15.0f, 30.0f, 45.0f, 60.0f};
    const f32 speeds[] = {2.0f, 6.0f, 10.0f};
    const int kFaces = 16;
    const f32 rise = 0.3f;
    for (const f32 deg : angles) {
        const f32 a = deg * 3.14159265f / 180.0f;
        // The face's outward normal, turned by `a` about y from +z; the character walks towards -z.
        const vec3 n = {sinf(a), 0, cosf(a)};
        for (const f32 speed : speeds) {
            const f32 travel = speed / 60.0f;
            for (int f = 0; f < kFaces; ++f) {
                // Distance of the face from the start along its normal.
                const f32 face = 2.0f + travel * cosf(a) * (f32)f / kFaces;
                CW::run([&](EcsWorld* w) {
                    CW::floor(w);
                    const f32 depth = 20.0f;
                    const vec3 centre = {-n.x * (face + depth), rise * 0.5f, -n.z * (face + depth)};
                    CW::box(w, centre, vec3{30, rise * 0.5f, depth}, EcsQuat{0, sinf(a / 2), 0, cosf(a / 2)});
                    CharacterTuning t = {};
                    t.walk_speed = speed;
                    const EcsEntity e = spawn(w, vec3{0, 0.02f, 0}, t);
                    walk(w, e, vec2{0, 1}, (int)(3.0f / (travel * cosf(a))) + 20);
                    const Character* c = CW::state(w, e);
                    SCOPED_TRACE(testing::Message() << "angle " << deg << " speed " << speed << " face " << face);
                    EXPECT_EQ(c->ground_state, 0u);
                    EXPECT_NEAR(c->position.y, rise + CHARACTER_SKIN, 0.01f);
                    // Past the face, on the step's top.
                    EXPECT_LT(c->position.x * n.x + c->position.z * n.z, -face - 0.5f);
                });
            }
        }
    }
}

// A stair of four 0.25 steps with 0.6 treads is climbed at walking speed: a step does not stop the
// character, so the climb takes about as long as walking the same distance on the flat.
TEST(CharacterKinematic, StairsAreClimbedWithoutLosingSpeed) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        for (int i = 0; i < 4; ++i) {
            const f32 top = 0.25f * (i + 1);
            CW::box(w, vec3{0, top * 0.5f, -2.0f - 0.6f * i - 10}, vec3{5, top * 0.5f, 10});
        }
        const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
        // 2 m to the first face and 2.4 m of stair take 34 ticks at 6 m/s after the start-up.
        walk(w, e, vec2{0, 1}, 45);
        const Character* c = CW::state(w, e);
        EXPECT_EQ(c->ground_state, 0u);
        EXPECT_NEAR(c->position.y, 1.0f + CHARACTER_SKIN, 0.01f);
        EXPECT_LT(c->position.z, -4.4f);
    });
}

TEST(CharacterKinematic, SmallDropsSnapAndLargeOnesFall) {
    struct Case {
        f32 drop;
        b32 grounded_after_edge;
    } cases[] = {{0.3f, 1}, {1.0f, 0}};
    for (const Case& k : cases) {
        CW::run([&](EcsWorld* w) {
            CW::floor(w, -k.drop);
            // An upper deck over z in [-2, 2] with its top at 0.
            CW::box(w, vec3{0, -0.25f, 0}, vec3{5, 0.25f, 2});
            const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
            b32 left_ground = 0;
            for (int i = 0; i < 40; ++i) {
                walk(w, e, vec2{0, 1}, 1);
                const Character* c = CW::state(w, e);
                if (c->position.z < -2.4f && c->ground_state != 0) left_ground = 1;
            }
            const Character* c = CW::state(w, e);
            EXPECT_LT(c->position.z, -3.0f);
            EXPECT_EQ(left_ground, !k.grounded_after_edge) << k.drop;
        });
    }
}

// A ramp rising towards -z at the given angle: a thin box turned about x.
static void ramp_at(EcsWorld* w, f32 deg, vec3 at) {
    const f32 a = deg * 3.14159265f / 180.0f;
    const EcsQuat r = {sinf(a / 2), 0, 0, cosf(a / 2)};  // turns +y towards +z: the face rises along -z
    CW::box(w, at, vec3{5, 0.1f, 3}, r);
}
static void ramp(EcsWorld* w, f32 deg) { ramp_at(w, deg, vec3{0, 0, -4}); }

TEST(CharacterKinematic, SlopesBeyondTheLimitAreWalls) {
    struct Case {
        f32 slope_deg, limit_deg;
        b32 climbs;
    } cases[] = {{30, 0, 1}, {60, 0, 0}, {60, 90, 1}};
    for (const Case& k : cases) {
        CW::run([&](EcsWorld* w) {
            CW::floor(w);
            ramp(w, k.slope_deg);
            CharacterTuning t = {};
            t.slope_limit_deg = k.limit_deg;
            const EcsEntity e = spawn(w, vec3{0, 0.02f, 0}, t);
            walk(w, e, vec2{0, 1}, 60);
            const Character* c = CW::state(w, e);
            EXPECT_TRUE(finite3(c->position));
            if (k.climbs) {
                EXPECT_GT(c->position.y, 0.5f) << k.slope_deg << " " << k.limit_deg;
            } else {
                EXPECT_LT(c->position.y, 0.4f) << k.slope_deg;
                EXPECT_GT(c->position.z, -4.0f) << k.slope_deg;  // the face meets the floor near z = -3.9
            }
        });
    }
}

TEST(CharacterKinematic, SlopeLimitOfNinetyResolvesToEightyNine) {
    CharacterTuning t = {};
    t.slope_limit_deg = 120;
    const CharacterTuning r = character_tuning_resolve(&t);
    CW::run([&](EcsWorld* w) {
        CharacterSweepContext ctx;
        character_sweep_context_init(&ctx, w, &r, 0);
        EXPECT_NEAR(ctx.cos_slope, cosf(89.0f * 3.14159265f / 180.0f), 1e-6f);
        EXPECT_GT(ctx.cos_slope, 0.0f);  // a wall (normal y 0) is never walkable
    });
}

TEST(CharacterKinematic, JumpsLandsAndCountsHardLandingsOnly) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
        CW::input(w, e)->jump = 1;
        CW::frame(w);
        const Character* c = CW::state(w, e);
        EXPECT_EQ(c->jump_count, 1);
        EXPECT_NE(c->ground_state, 0u);
        EXPECT_NEAR(c->velocity.y, 11.384f - 36.0f / 60.0f, 1e-3f);
        f32 top = 0;
        for (int i = 0; i < 60; ++i) {
            CW::frame(w);
            top = fmaxf(top, CW::state(w, e)->position.y);
        }
        c = CW::state(w, e);
        EXPECT_EQ(c->ground_state, 0u);
        EXPECT_NEAR(top, 1.8f, 0.15f);
        EXPECT_EQ(c->landing_count, 1);
        EXPECT_GT(c->landing_speed, 10.0f);

        // A short fall from 0.02 above the floor lands slower than 1 m/s: not counted.
        Character* m = CW::state(w, e);
        m->ground_state = 3;
        m->velocity.y = -0.9f;
        CW::frame(w);
        EXPECT_EQ(CW::state(w, e)->landing_count, 1);
    });
}

TEST(CharacterKinematic, OutsideMovesResetAndTeleportsApply) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
        walk(w, e, vec2{0, 1}, 20);
        CW::input(w, e)->move = vec2{0, 0};
        WorldTransform* t = (WorldTransform*)ecs_get(w, e, ECS_COMPONENT_ID(w, WorldTransform));
        t->position = vec3{10, 0.02f, 10};
        CW::frame(w);
        const Character* c = CW::state(w, e);
        EXPECT_EQ(c->teleport_count, 1);
        EXPECT_NEAR(c->position.x, 10.0f, 1e-5f);
        EXPECT_EQ(c->velocity.z, 0.0f);  // reset, and no input this frame
        CharacterInput* in = CW::input(w, e);
        in->teleport_pending = 1;
        in->teleport_position = vec3{-5, 3, 0};
        in->teleport_yaw = 1.0f;
        CW::frame(w);
        c = CW::state(w, e);
        EXPECT_EQ(c->teleport_count, 2);
        EXPECT_EQ(CW::input(w, e)->teleport_pending, 0u);
        EXPECT_NEAR(c->position.x, -5.0f, 1e-5f);
        EXPECT_LT(c->position.y, 3.0f);  // falling from the teleport point
        EXPECT_EQ(c->yaw, 1.0f);
    });
}

TEST(CharacterKinematic, SwimmingSettlesAtSwimDepth) {
    CW::run([](EcsWorld* w) {
        CW::floor(w, -10);
        CharacterTuning t = {};
        t.swim_enabled = 1;
        t.water_height = 0;
        const EcsEntity e = spawn(w, vec3{0, -3, 0}, t);
        CW::input(w, e)->jump = 1;
        for (int i = 0; i < 300; ++i) CW::frame(w);
        const Character* c = CW::state(w, e);
        EXPECT_NEAR(c->position.y, -1.25f, 0.01f);
        EXPECT_TRUE(c->in_water);
        EXPECT_EQ(c->jump_count, 0);
    });
}

TEST(CharacterKinematic, PausedFrameChangesNothingAndStaysFinite) {
    CW::run([](EcsWorld* w) {
        CW::floor(w);
        const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
        walk(w, e, vec2{0, 1}, 10);
        const Character before = *CW::state(w, e);
        CW::input(w, e)->move = vec2{1, 0};
        CW::frame(w, 0.0f);
        const Character* c = CW::state(w, e);
        EXPECT_TRUE(finite3(c->position) && finite3(c->velocity) && finite3(c->platform_velocity));
        EXPECT_EQ(c->position.z, before.position.z);
        EXPECT_EQ(c->velocity.x, before.velocity.x);
    });
}

TEST(CharacterKinematic, NoLayersMeansFallingAirborne) {
    CW::run([](EcsWorld* w) {
        const EcsEntity e = spawn(w, vec3{0, 5, 0});
        for (int i = 0; i < 10; ++i) CW::frame(w);
        const Character* c = CW::state(w, e);
        EXPECT_EQ(c->ground_state, 3u);
        EXPECT_LT(c->velocity.y, -5.0f);
    });
}

TEST(CharacterKinematic, OtherMoverValuesAreNotStepped) {
    CW::run([](EcsWorld* w) {
        CharacterTuning t = {};
        t.mover = (CharacterMover)7;
        const EcsEntity e = spawn(w, vec3{0, 5, 0}, t);
        for (int i = 0; i < 5; ++i) CW::frame(w);
        EXPECT_EQ(CW::state(w, e)->initialized, 0u);
        EXPECT_EQ(CW::state(w, e)->position.y, 5.0f);
    });
}

TEST(CharacterKinematic, RidesAMovingPlatformAndJumpsWithItsVelocity) {
    CW::run([](EcsWorld* w) {
        const EcsEntity deck = CW::box(w, vec3{0, -0.5f, 0}, vec3{4, 0.5f, 4}, EcsQuat{0, 0, 0, 1}, 1);
        const EcsEntity e = spawn(w, vec3{0, 0.02f, 0});
        f32 x = 0;
        for (int i = 0; i < 60; ++i) {
            x += 2.0f / 60.0f;
            ((WorldTransform*)ecs_get(w, deck, ECS_COMPONENT_ID(w, WorldTransform)))->position.x = x;
            CW::frame(w);
        }
        const Character* c = CW::state(w, e);
        EXPECT_EQ(c->ground_state, 0u);
        EXPECT_EQ(c->ground_entity, deck);
        EXPECT_NEAR(c->platform_velocity.x, 2.0f, 1e-3f);
        EXPECT_NEAR(c->position.x, x, 0.1f);  // carried along, a frame or two behind at most
        CW::input(w, e)->jump = 1;
        x += 2.0f / 60.0f;
        ((WorldTransform*)ecs_get(w, deck, ECS_COMPONENT_ID(w, WorldTransform)))->position.x = x;
        CW::frame(w);
        c = CW::state(w, e);
        EXPECT_EQ(c->jump_count, 1);
        EXPECT_NEAR(c->velocity.x, 2.0f, 1e-3f);
    });
}

// 200 characters with varied commands among steps, slopes and walls for 90 frames on `lanes` lanes.
static std::vector<Character> crowd(u32 lanes) {
    std::vector<Character> out;
    EcsWorld* w = run_world(lanes, [&](EcsWorld* w, u32 lane) {
        static EcsEntity ids[200];
        if (lane == 0) {
            CW::init(w);
            CW::floor(w);
            for (int i = 0; i < 8; ++i) CW::box(w, vec3{-20.0f + 5 * i, 0.15f, -8}, vec3{1.5f, 0.15f + 0.05f * i, 1.5f});
            ramp_at(w, 40, vec3{10, 0, 6});
            CW::box(w, vec3{0, 1, 12}, vec3{20, 1, 0.5f});
            for (int i = 0; i < 200; ++i) {
                const vec3 p = {-20.0f + (i % 20) * 2.0f, 0.02f + (i % 3) * 0.5f, -10.0f + (i / 20) * 2.0f};
                CharacterTuning t = {};
                t.move_model = (CharacterMoveModel)(i % 3);
                ids[i] = character_spawn(w, "crowd", &p, &t);
            }
        }
        sync();
        for (int f = 0; f < 90; ++f) {
            if (lane == 0 && f >= 2) {
                for (int i = 0; i < 200; ++i) {
                    CharacterInput* in = CW::input(w, ids[i]);
                    in->move = vec2{sinf(0.1f * i + 0.05f * f), cosf(0.07f * i)};
                    in->sprint = (i + f / 10) % 2;
                    in->jump = (f + i) % 37 == 0;
                    in->view_yaw = 0.01f * i;
                }
            }
            sync();
            CW::frame(w);
        }
        sync();
        if (lane == 0)
            for (int i = 0; i < 200; ++i) out.push_back(*CW::state(w, ids[i]));
    });
    WorldGuard guard{w};
    return out;
}

TEST(CharacterKinematic, ACrowdEndsIdenticalOnOneAndSixteenLanes) {
    const std::vector<Character> one = crowd(1);
    const std::vector<Character> many = crowd(16);
    ASSERT_EQ(one.size(), 200u);
    ASSERT_EQ(many.size(), 200u);
    int moved = 0, jumped = 0;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(memcmp(&one[i], &many[i], sizeof(Character)), 0) << "character " << i;
        moved += fabsf(one[i].position.x - (-20.0f + (i % 20) * 2.0f)) > 0.5f;
        jumped += one[i].jump_count > 0;
    }
    EXPECT_GT(moved, 100);
    EXPECT_GT(jumped, 50);
}

}  // namespace
