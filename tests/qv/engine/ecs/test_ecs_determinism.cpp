// The same schedule of tasks gives byte-identical worlds on 1, 4 and 16 lanes, whichever lane
// happens to run each task.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/multicore_runtime.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/lib/lane_test_util.h"

namespace {

const u32 kTasks = 48;
const u32 kEntities = 200;
const u32 kSpawn = 4;

struct C3 {
    u32 a, b, c;
};

// Shared by all lanes through g_stream, since deferred calls get only the world and their payload.
// Lane 0 fills it before any task runs; after that, the tasks write only ran_on, each its own
// slot.
struct Stream {
    EcsWorld* w;
    u64 A, B, C, Tag;
    EcsEntity e[kEntities];
    u64 reserved;
    u32 ran_on[kTasks];
};

Stream g_stream;
u32 g_task_ids[kTasks];

// Records what the world looks like at the moment it runs: the task index, the current A of one
// entity (all ones if there is none) and the entity count. A change in the order of applied
// commands can thus show up in the bytes of C.
void order_dependent_call(EcsWorld* w, void* data) {
    u32 i = *(u32*)data;
    const u32* a = (const u32*)ecs_get(w, g_stream.e[i % kEntities], g_stream.A);
    C3 v = {i, a ? *a : 0xFFFFFFFFu, (u32)ecs_entity_count(w)};
    ecs_set(w, g_stream.e[(i * 3) % kEntities], g_stream.C, &v);
}

void task_body(void* user) {
    Stream& s = g_stream;
    EcsWorld* w = s.w;
    u32 i = *(u32*)user;
    s.ran_on[i] = tctx_get()->lane;
    // The key comes from the task index, not the lane, so the order of application is the same
    // whoever runs the task. For example, tasks 0 and 17 both set A of e[21], to 3 and to 1700,
    // and task 17's value is applied after task 0's.
    ecs_cmd_order_set(w, ecs_cmd_order_make(1, i + 1));
    for (u32 j = 0; j < 10; ++j) {
        u32 v = i * 100 + j;
        ecs_set(w, s.e[(i * 13 + j * 7) % kEntities], s.A, &v);
    }
    if (i % 3 == 0) ecs_add_id(w, s.e[(i * 5) % kEntities], s.Tag);
    if (i % 4 == 1) ecs_remove(w, s.e[(i * 11) % kEntities], s.B);
    if (i % 7 == 2) ecs_delete(w, s.e[(i * 17) % kEntities]);
    // The spawn is deferred, so its values and columns must outlive this function; they come from
    // the command allocator, not the stack.
    Allocator* a = ecs_cmd_allocator(w);
    u32* values = (u32*)a->alloc(a->user, sizeof(u32) * kSpawn, 16, 0);
    for (u32 k = 0; k < kSpawn; ++k) values[k] = i * 1000 + k;
    C3* one = (C3*)a->alloc(a->user, sizeof(C3), 16, 0);
    *one = C3{i, i, i};
    EcsSpawnColumn* cols = (EcsSpawnColumn*)a->alloc(a->user, sizeof(EcsSpawnColumn) * 2, 16, 1);
    cols[0] = {s.A, values, 0, nullptr, nullptr};
    cols[1] = {s.C, one, 1, nullptr, nullptr};
    // Task i owns the four ids from reserved + 4 * i on, fixed before the run; taking ids here
    // would make them depend on which task got there first.
    EcsSpawnBlock block = {s.reserved + i * kSpawn, kSpawn, cols, i % 2 ? 2u : 1u};
    ecs_spawn_block(w, &block);
    // Spawned entities of another task are live by the time commands apply.
    u64 other = s.reserved + ((i + 1) % kTasks) * kSpawn + 1;
    u64 b = i;
    ecs_set(w, other, s.B, &b);
    if (i % 5 == 0) {
        u64 ids[6];
        u64 bs[6];
        for (u32 k = 0; k < 6; ++k) {
            ids[k] = s.e[(i + k * 31) % kEntities];
            bs[k] = i * 10 + k;
        }
        EcsSetBlockColumn sc[1] = {{s.B, bs}};
        EcsSetBlock sb = {ids, 6, sc, 1};
        ecs_set_block(w, &sb);
    }
    ecs_defer_call(w, order_dependent_call, &i, sizeof i);
    // Commands pushed later on this lane must not carry the key of a finished task.
    ecs_cmd_order_set(w, 0);
}

std::string run_stream(u32 lanes, u32* lanes_used) {
    Stream& s = g_stream;
    std::string result;
    run_lanes(lanes, [&](u32) {
        ThreadContext* ctx = tctx_get();
        // Static, so that all lanes see the one queue and arena that lane 0 sets up.
        static MCRTaskQueue queue;
        static Arena* arena;
        if (ctx->lane == 0) {
            s.w = ecs_world_create(nullptr);
            EcsWorld* w = s.w;
            s.A = ecs_component_register(w, 4, 4, "A");
            s.B = ecs_component_register(w, 8, 8, "B");
            s.C = ecs_component_register(w, sizeof(C3), 4, "C");
            s.Tag = ecs_component_register(w, 0, 0, "Tag");
            for (u32 i = 0; i < kEntities; ++i) {
                s.e[i] = ecs_new_entity(w);
                ecs_set(w, s.e[i], s.A, &i);
                u64 b = i;
                if (i % 3 == 0) ecs_set(w, s.e[i], s.B, &b);
            }
            s.reserved = ecs_reserve_ids(w, kTasks * kSpawn);
            arena = QV_ARENA_CREATE(QV_MB(8), 0);
            Allocator al;
            arena_allocator(&al, arena);
            mcr_queue_create(&queue, &al, kTasks);
        }
        lane_sync(ctx, __FILE__, __LINE__);
        ecs_scope_begin(s.w);
        if (ctx->lane == 0) {
            for (u32 i = 0; i < kTasks; ++i) {
                g_task_ids[i] = i;
                mcr_queue_add(&queue, task_body, &g_task_ids[i], nullptr, 0);
            }
        }
        // Keeps lanes from taking tasks before lane 0 has queued them all.
        lane_sync(ctx, __FILE__, __LINE__);
        mcr_queue_process(&queue);
        ecs_scope_end(s.w);
        if (ctx->lane == 0) {
            result = ecs_test_world_bytes(s.w);
            std::set<u32> used(s.ran_on, s.ran_on + kTasks);
            *lanes_used = (u32)used.size();
            ecs_world_destroy(s.w);
            arena_destroy(arena);
        }
        lane_sync(ctx, __FILE__, __LINE__);
    });
    return result;
}

TEST(EcsDeterminism, SameWorldOnOneFourAndSixteenLanes) {
    u32 used1 = 0, used4 = 0, used16 = 0;
    std::string one = run_stream(1, &used1);
    // Two empty dumps would compare equal and prove nothing.
    ASSERT_FALSE(one.empty());
    // Which lane gets which task can change from run to run, so repeating covers more
    // distributions.
    for (int rep = 0; rep < 3; ++rep) {
        std::string four = run_stream(4, &used4);
        std::string sixteen = run_stream(16, &used16);
        EXPECT_TRUE(one == four) << "4 lanes, tasks ran on " << used4 << " lanes";
        EXPECT_TRUE(one == sixteen) << "16 lanes, tasks ran on " << used16 << " lanes";
    }
    EXPECT_EQ(used1, 1u);
}

}  // namespace
