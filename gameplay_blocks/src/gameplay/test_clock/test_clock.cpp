/*
 * Keeps a frame clock per world that passes the caller's frame time through or, during a capture,
 * replaces it with fixed steps. Scheduling stores the frame time and capture switch in an input
 * resource; the step function reads that and updates the frame resource that callers read. With a
 * clock entity present the step runs through an ECS system, otherwise it is called directly.
 */
#include "gameplay_blocks/src/gameplay/test_clock/test_clock.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/lib/thread_context.h"

u64 test_clock_component(EcsWorld* w) {
    static u64 c;
    return ecs_component_register_cached(w, &c, sizeof(TestClock), 4, "TestClock");
}

// The cache holds the world id in its upper 32 bits and the resource id in the lower: world 3,
// resource 7 gives 0x0000000300000007. Another world's id misses and the name is looked up again.
// A failed registration (id 0) is not cached, so the next call retries.
static u32 cached_resource(EcsWorld* w, u64* cache, u32 size, const char* name) {
    if (*cache && (u32)(*cache >> 32) == w->world_id) return (u32)*cache;
    u32 id = ecs_resource_find(w, name);
    if (!id) id = ecs_resource_register(w, size, 4, name);
    if (id) *cache = ((u64)w->world_id << 32) | id;
    return id;
}

static u64 g_input_cache, g_frame_cache;

static TestClockInput* input_record(EcsWorld* w) {
    const u32 id = cached_resource(w, &g_input_cache, sizeof(TestClockInput), "TestClockInput");
    return id ? (TestClockInput*)ecs_resource_get_or_alloc(w, id) : nullptr;
}

TestClockFrame* test_clock_frame(EcsWorld* w) {
    const u32 id = cached_resource(w, &g_frame_cache, sizeof(TestClockFrame), "TestClockFrame");
    return id ? (TestClockFrame*)ecs_resource_get_or_alloc(w, id) : nullptr;
}

EcsEntity test_clock_init(EcsWorld* w) {
    TestClockInput* in = input_record(w);
    TestClockFrame* f = test_clock_frame(w);
    QV_ASSERT(in && f);
    memset(in, 0, sizeof(*in));
    // test_clock_step only counts step up, so this clear is what lets a new capture start.
    memset(f, 0, sizeof(*f));
    const EcsEntity e = ecs_new_entity(w);
    const TestClock clock = {0};
    ecs_set(w, e, test_clock_component(w), &clock);
    return e;
}

static const EcsTerm kTerms[] = {EcsIn(TestClock), EcsResIn(TestClockInput), EcsResInOut(TestClockFrame)};

// With steps 2 and capture on, two calls give dt 1/60 and raise step to 1, then 2; the third gives
// dt 0 and sets frozen.
void test_clock_step(const TestClock* clock, const TestClockInput* in, TestClockFrame* f) {
    const u32 s = clock ? clock->steps : 0;
    if (s != 0 && f->step == 0 && in->capture != 0) {
        QV_INFO("test_clock", TEST_CLOCK_MSG_CAPTURE, s);
        f->time = 0;
        f->frozen = 0;
    }
    // Once step is nonzero the capture stays active, even if the switch goes off.
    const b32 active = f->step != 0 || (s != 0 && in->capture != 0);
    f32 step = in->dt;
    if (active && f->step < s) {
        step = TEST_CLOCK_STEP;
        f->frozen = 0;
        f->step++;
    } else if (active) {
        step = 0;
        // Logged only on the change to frozen. Raising steps later clears the flag and stepping
        // resumes.
        if (!f->frozen) QV_INFO("test_clock", TEST_CLOCK_MSG_FROZEN, f->step);
        f->frozen = 1;
    }
    f->dt = step;
    f->time += step;
}

void test_clock_system(EcsIter* it) {
    void* col[3];
    ecs_iter_bind_columns(it, kTerms, 3, col);
    const TestClock* clock = (const TestClock*)col[0];
    const TestClockInput* in = (const TestClockInput*)col[1];
    TestClockFrame* f = (TestClockFrame*)col[2];
    if (!in || !f || !clock || !it->count) return;
    // Called once per table holding a clock: the first clock entity steps the clock, once.
    if (it->row_base != 0) return;
    test_clock_step(&clock[0], in, f);
}

void test_clock_schedule(EcsWorld* w, f32 dt, u32 capture) {
    if (!is_main_thread()) return;
    TestClockInput* in = input_record(w);
    TestClockFrame* f = test_clock_frame(w);
    if (!in || !f) return;
    in->dt = dt;
    in->capture = capture;
    // Without a clock entity the system has no row to run on: the real frame time passes through.
    if (ecs_component_entity_count(w, test_clock_component(w)) == 0) {
        test_clock_step(nullptr, in, f);
        return;
    }
    static const EcsModuleSystem system = {test_clock_system, kTerms, 3, ECS_LANES_SINGLE, "test_clock_system"};
    static u64 cache;
    ecs_module_run(w, &system, &cache);
}
