// The test clock: a frame clock that a capture switches to exact 1/60 s steps for a set number of
// frames, after which it stands still.
//
//   test_clock_init(w);                                   // main thread, once
//   TestClock* c = (TestClock*)ecs_get(w, clock_entity, test_clock_component(w)); c->steps = 120;
//   // every frame, before the ECS flush:
//   test_clock_schedule(w, real_dt, capture_switch);
//   ecs_flush_frame(w, real_dt);
//   f32 dt = test_clock_frame(w)->dt;                     // after the flush
#pragma once

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/lib/reflect.h"

#define TEST_CLOCK_MSG_CAPTURE "capture: % steps of 1/60 s"
#define TEST_CLOCK_MSG_FROZEN "capture frozen at step %"
#define TEST_CLOCK_STEP (1.0f / 60.0f)

QV_REFLECT() struct TestClock {
    u32 steps;  // 1/60 s steps a capture runs; 0: no capture
};

struct TestClockInput {
    f32 dt;
    u32 capture;
};

struct TestClockFrame {
    f32 dt;
    f32 time;
    u32 step;
    u32 frozen;
};

u64 test_clock_component(EcsWorld* world);
// Registers and zero-fills the input and frame records and makes an entity with TestClock{0};
// returns that entity.
EcsEntity test_clock_init(EcsWorld* world);
void test_clock_schedule(EcsWorld* world, f32 dt, u32 capture);
TestClockFrame* test_clock_frame(EcsWorld* world);
// One step of the clock; clock null stands for a world without a TestClock entity (no capture).
void test_clock_step(const TestClock* clock, const TestClockInput* in, TestClockFrame* frame);
void test_clock_system(EcsIter* it);
