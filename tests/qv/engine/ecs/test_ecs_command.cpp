// Deferred commands, deferred entity operations, and block set and spawn, on real lanes.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/lib/lane.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/lib/lane_test_util.h"

namespace {

std::vector<std::string> g_log;
u32 g_dtor_count;

void count_dtor(void*, u32, const EcsComponentInfo*, EcsWorld*) { g_dtor_count++; }

// ---------------------------------------------------------------------------
// Commands between lanes

TEST(EcsCmd, DeleteOnALowerLaneDropsALaterSet) {
    u64 c = 0;
    EcsEntity e = 0;
    WorldGuard g{run_world(2, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            c = ecs_component_register(w, 4, 4, "C");
            e = ecs_new_entity(w);
        }
        // Lane 1 reads e and c, which lane 0 writes above, so it may not go on before lane 0 has
        // set them.
        sync();
        ecs_scope_begin(w);
        u32 v = 5;
        // Both lanes push inside the same scope, and nothing is applied until ecs_scope_end. Lane
        // 0's commands come first, so e is already dead when lane 1's set is reached, and c ends
        // up on no entity.
        if (lane == 0) ecs_delete(w, e);
        if (lane == 1) ecs_set(w, e, c, &v);
        ecs_scope_end(w);
    })};
    EXPECT_FALSE(ecs_is_alive(g.w, e));
    EXPECT_EQ(ecs_component_entity_count(g.w, c), 0u);
}

// Mirror of the test above: the set now sits on lane 0 and the delete on lane 1, so the value is
// first stored and then destroyed with its entity.
TEST(EcsCmd, SetOnALowerLaneAppliesThenTheDeleteDestroysIt) {
    u64 c = 0;
    EcsEntity e = 0;
    g_dtor_count = 0;
    WorldGuard g{run_world(2, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            c = ecs_component_register(w, 4, 4, "C");
            ecs_component_set_dtor(w, c, count_dtor);
            e = ecs_new_entity(w);
        }
        sync();
        ecs_scope_begin(w);
        u32 v = 5;
        if (lane == 1) ecs_delete(w, e);
        if (lane == 0) ecs_set(w, e, c, &v);
        ecs_scope_end(w);
    })};
    EXPECT_FALSE(ecs_is_alive(g.w, e));
    // One destructor call shows that the set did reach a table before the delete; a dropped set
    // would leave the count at 0.
    EXPECT_EQ(g_dtor_count, 1u);
}

// The entity starts in the table of X alone and gets four commands in a row. They are applied as
// one run, so it should go straight to the table of X, A, B and C, with the later of the two sets
// of b deciding the value.
TEST(EcsCmd, ARunOfAddsAndSetsMovesOnce) {
    u64 a = 0, b = 0, c = 0, x = 0;
    EcsEntity e = 0;
    EcsTable* start = nullptr;
    WorldGuard g{run_world(1, [&](EcsWorld* w, u32) {
        x = ecs_component_register(w, 4, 4, "X");
        a = ecs_component_register(w, 4, 4, "A");
        b = ecs_component_register(w, 4, 4, "B");
        c = ecs_component_register(w, 4, 4, "C");
        e = ecs_new_entity(w);
        ecs_add(w, e, x);
        start = ecs_entity_slot(w, e)->table;
        ecs_scope_begin(w);
        u32 v1 = 11, v2 = 22;
        ecs_add(w, e, a);
        ecs_set(w, e, b, &v1);
        ecs_set(w, e, b, &v2);
        ecs_add(w, e, c);
        EXPECT_EQ(w->lanes[0].cmd_count, 4u);
        ecs_scope_end(w);
    })};
    EcsWorld* w = g.w;
    EcsTable* end = ecs_entity_slot(w, e)->table;
    ASSERT_EQ(end->type.count, 4);
    EXPECT_EQ(*(u32*)ecs_get(w, e, b), 22u);
    EXPECT_EQ(start->rows, 0);
    // The tables on the way hold no row.
    for (i32 i = 0; i < w->table_count; ++i) {
        EcsTable* t = ecs_table_get(w, i);
        if (t != end) {
            EXPECT_EQ(t->rows, 0) << i;
        }
    }
    EXPECT_EQ(end->rows, 1);
}

TEST(EcsCmd, CreateThenSetOnTheSameLaneOnly) {
    u64 c = 0;
    EcsEntity made = 0;
    WorldGuard g{run_world(2, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) c = ecs_component_register(w, 4, 4, "C");
        sync();
        ecs_scope_begin(w);
        // Static makes this one variable for both lanes, where a plain local would give each lane
        // its own. The sync after the block orders lane 1's write before lane 0's read.
        static EcsEntity shared;
        if (lane == 1) {
            shared = ecs_new_entity(w);
            EXPECT_FALSE(ecs_is_alive(w, shared));
            u32 v = 7;
            ecs_set(w, shared, c, &v);
        }
        sync();
        if (lane == 0) {
            u32 v = 9;
            ecs_set(w, shared, c, &v);  // pushed by the lower lane: the id is not live yet
            made = shared;
        }
        ecs_scope_end(w);
    })};
    EXPECT_EQ(made, 385u);
    EXPECT_TRUE(ecs_is_alive(g.w, made));
    EXPECT_EQ(*(u32*)ecs_get(g.w, made, c), 7u);
}

// Appends without a lock, which relies on the deferred calls being run one at a time; fill_index,
// called from several lanes at once, does take one.
void log_call(EcsWorld*, void* data) { g_log.push_back((const char*)data); }

TEST(EcsCmd, DeferredCallsRunInLaneOrder) {
    g_log.clear();
    WorldGuard g{run_world(3, [&](EcsWorld* w, u32 lane) {
        ecs_scope_begin(w);
        const char* names[3] = {"lane0", "lane1", "lane2"};
        ecs_defer_call(w, log_call, names[lane], (u32)strlen(names[lane]) + 1);
        if (lane == 0) ecs_defer_call(w, log_call, "lane0b", 7);
        ecs_scope_end(w);
        sync();
        if (lane == 0) ecs_defer_call(w, log_call, "now", 4);
    })};
    EXPECT_EQ(g_log, (std::vector<std::string>{"lane0", "lane0b", "lane1", "lane2", "now"}));
}

// Commands are sorted by order key before lane. Here the sequence is 0, (1, 1), (1, 2), (2, 0):
// the first part of the key weighs more than the second, and 0 comes ahead of them all. A key
// holds for what its lane pushes next, until it is set again.
TEST(EcsCmd, OrderKeysOverrideLaneOrder) {
    g_log.clear();
    WorldGuard g{run_world(2, [&](EcsWorld* w, u32 lane) {
        ecs_scope_begin(w);
        if (lane == 0) {
            ecs_cmd_order_set(w, ecs_cmd_order_make(1, 2));
            ecs_defer_call(w, log_call, "task1", 6);
            ecs_cmd_order_set(w, ecs_cmd_order_make(2, 0));
            ecs_defer_call(w, log_call, "after", 6);
        } else {
            ecs_cmd_order_set(w, ecs_cmd_order_make(1, 1));
            ecs_defer_call(w, log_call, "task0", 6);
            ecs_cmd_order_set(w, 0);
            ecs_defer_call(w, log_call, "before", 7);
        }
        ecs_scope_end(w);
    })};
    EXPECT_EQ(g_log, (std::vector<std::string>{"before", "task0", "task1", "after"}));
}

// 256 commands form groups; 200 do not.
TEST(EcsCmd, BatchingFromTwoHundredFiftySixCommands) {
    struct Case {
        u32 entities;
        u32 groups;
        i32 capacity;  // of the destination after application
    };
    // Each entity gets two commands, so the cases push 200, 256 and 260. The last one tells the
    // two paths apart: a group reserves exactly 130 rows, while 100 entities applied without a
    // group end up in a capacity of 128.
    const Case cases[] = {{100, 0, 128}, {128, 1, 128}, {130, 1, 130}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entities);
        u64 a = 0, b = 0;
        EcsCmdPlan plan = {};
        EcsTable* dest = nullptr;
        WorldGuard g{run_world(1, [&](EcsWorld* w, u32) {
            a = ecs_component_register(w, 4, 4, "A");
            b = ecs_component_register(w, 4, 4, "B");
            std::vector<EcsEntity> es;
            for (u32 i = 0; i < k.entities; ++i) es.push_back(ecs_new_entity(w));
            ecs_scope_begin(w);
            for (EcsEntity e : es) {
                u32 v = (u32)e;
                ecs_add(w, e, a);
                ecs_set(w, e, b, &v);
            }
            ScratchScope s;
            tctx_scratch_begin(&s, nullptr);
            // This plan is only for inspection: the commands stay queued, and ecs_scope_end below
            // still applies them. Its arrays live in the scratch memory, so they must be checked
            // before tctx_temp_end.
            ecs_cmd_plan_build(&plan, w, &s.allocator);
            EXPECT_EQ(plan.group_count, k.groups);
            if (plan.group_count) {
                EXPECT_EQ(plan.groups[0].entities, (i32)k.entities);
                EXPECT_EQ(plan.groups[0].count, 2u);
                EXPECT_EQ(plan.groups[0].table, w->root_table);
            } else {
                EXPECT_EQ(plan.run_groups, nullptr);
            }
            tctx_temp_end(&s.temp);
            ecs_scope_end(w);
            dest = ecs_entity_slot(w, es[0])->table;
            EXPECT_EQ(dest->rows, (i32)k.entities);
            for (EcsEntity e : es) EXPECT_EQ(*(u32*)ecs_get(w, e, b), (u32)e);
        })};
        EXPECT_EQ(dest->capacity, k.capacity);
    }
}

TEST(EcsCmd, ManyCommandsSpanPagesAndTheIndexGrows) {
    u64 c = 0;
    std::vector<EcsEntity> es;
    WorldGuard g{run_world(1, [&](EcsWorld* w, u32) {
        c = ecs_component_register(w, 8, 8, "C");
        for (int i = 0; i < 5000; ++i) es.push_back(ecs_new_entity(w));
        ecs_scope_begin(w);
        for (EcsEntity e : es) {
            u64 v = e * 3;
            ecs_set(w, e, c, &v);
        }
        EcsLaneState* lane = &w->lanes[0];
        // One set per entity gives 5000 commands. With 4096 to a page that takes two pages, and an
        // index capacity of at least 10000 means the lane's index is at most half full.
        EXPECT_EQ(lane->page_count, 2u);
        EXPECT_GE(lane->index_capacity, 10000u);
        // No table holds c for these entities yet, so each read must be answered from the lane's
        // own pending sets.
        for (EcsEntity e : es) EXPECT_EQ(*(u64*)ecs_get(w, e, c), e * 3);
        ecs_scope_end(w);
        EXPECT_EQ(lane->index_entries, 0u);
        EXPECT_EQ(ecs_cmd_index_find(lane, es[0], c), ECS_CMD_NONE);
    })};
    for (EcsEntity e : es) EXPECT_EQ(*(u64*)ecs_get(g.w, e, c), e * 3);
}

TEST(EcsCmd, ARunAcrossAPageBoundary) {
    u64 a = 0, b = 0, c = 0;
    EcsEntity e = 0;
    WorldGuard g{run_world(1, [&](EcsWorld* w, u32) {
        a = ecs_component_register(w, 4, 4, "A");
        b = ecs_component_register(w, 4, 4, "B");
        c = ecs_component_register(w, 4, 4, "C");
        EcsEntity other = ecs_new_entity(w);
        e = ecs_new_entity(w);
        ecs_scope_begin(w);
        // These sets fill positions 0 to 4093 of the lane's queue, so the run of e starts two
        // places before the end of the first page. Repeated sets of one component each take a
        // place, and the last value written, 4093, remains.
        for (u32 i = 0; i < ECS_CMD_PAGE_SIZE - 2; ++i) ecs_set(w, other, a, &i);
        u32 v = 99;
        ecs_add(w, e, a);
        ecs_set(w, e, b, &v);  // the run of e takes positions 4094 to 4096: across two pages
        ecs_add(w, e, c);
        EXPECT_EQ(w->lanes[0].page_count, 2u);
        ecs_scope_end(w);
        EXPECT_EQ(*(u32*)ecs_get(w, other, a), ECS_CMD_PAGE_SIZE - 3);
    })};
    EXPECT_EQ(*(u32*)ecs_get(g.w, e, b), 99u);
    EXPECT_TRUE(ecs_has(g.w, e, a));
    EXPECT_TRUE(ecs_has(g.w, e, c));
}

// ---------------------------------------------------------------------------
// Deferred entity operations

TEST(EcsDeferredOps, TheLaneSeesItsOwnPendingAddsAndSets) {
    u64 a = 0, b = 0;
    EcsEntity e = 0;
    WorldGuard g{run_world(2, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            a = ecs_component_register(w, 4, 4, "A");
            b = ecs_component_register(w, 4, 4, "B");
            e = ecs_new_entity(w);
            u32 old = 1;
            ecs_set(w, e, a, &old);
        }
        sync();
        ecs_scope_begin(w);
        if (lane == 0) {
            u32 v = 42, na = 2;
            ecs_set(w, e, b, &v);
            EXPECT_EQ(*(u32*)ecs_get(w, e, b), 42u);
            EXPECT_TRUE(ecs_has(w, e, b));
            ecs_set(w, e, a, &na);
            EXPECT_EQ(*(u32*)ecs_get(w, e, a), 1u);  // the table's value until applied
        }
        // Lane 1 looks only after lane 0 has pushed its set of b, so the null below shows that
        // another lane's pending commands stay invisible, not that they came later.
        sync();
        if (lane == 1) {
            EXPECT_EQ(ecs_get(w, e, b), nullptr);
            EXPECT_FALSE(ecs_has(w, e, b));
            u32 before = w->lanes[1].cmd_count;
            EXPECT_EQ(ecs_add(w, e, b), nullptr);
            EXPECT_EQ(ecs_add(w, e, b), nullptr);
            // e is already in a table, since it holds a, and there a repeated add of the same
            // component is recognised as pending and pushed once.
            EXPECT_EQ(w->lanes[1].cmd_count, before + 1);
            EXPECT_TRUE(ecs_has(w, e, b));
            ecs_remove(w, e, a);
            EXPECT_TRUE(ecs_has(w, e, a));  // a pending remove hides nothing
        }
        sync();
        ecs_scope_end(w);
    })};
    // Lane 1's add of b is applied after lane 0's set and finds the component present, so the 42
    // stays.
    EXPECT_EQ(*(u32*)ecs_get(g.w, e, b), 42u);
    EXPECT_FALSE(ecs_has(g.w, e, a));  // lane 1's remove came after lane 0's set
}

// Unlike in the test above, e has no components here, and the second add isn't folded into the
// first: both are queued, and e still ends up with a.
TEST(EcsDeferredOps, AddOnAnEntityWithoutComponentsQueuesEachTime) {
    u64 a = 0;
    EcsEntity e = 0;
    WorldGuard g{run_world(1, [&](EcsWorld* w, u32) {
        a = ecs_component_register(w, 4, 4, "A");
        e = ecs_new_entity(w);
        ecs_scope_begin(w);
        EXPECT_EQ(ecs_add(w, e, a), nullptr);
        EXPECT_EQ(ecs_add(w, e, a), nullptr);
        EXPECT_EQ(w->lanes[0].cmd_count, 2u);
        EcsEntity fresh = ecs_new_entity(w);
        EXPECT_EQ(fresh, 386u);
        EXPECT_FALSE(ecs_is_alive(w, fresh));
        EXPECT_EQ(ecs_entity_count(w), 2);
        ecs_scope_end(w);
        EXPECT_TRUE(ecs_is_alive(w, fresh));
    })};
    EXPECT_TRUE(ecs_has(g.w, e, a));
}

// ---------------------------------------------------------------------------
// Spawn and set blocks

TEST(EcsSpawn, ImmediateBlock) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    for (const char* n : {"A", "B", "C", "D", "E"}) ecs_component_register(w, 4, 4, n);
    u32 plain[3] = {10, 11, 12};
    u32 one = 77;
    // The third field marks a shared value: 0 reads one element per entity from plain, 1 repeats
    // the single value for all of them. The columns are given as 12, 9 and must come out sorted by
    // id in the table's type.
    EcsSpawnColumn cols[2] = {{12, plain, 0, nullptr, nullptr}, {9, &one, 1, nullptr, nullptr}};
    EcsSpawnBlock block = {0, 3, cols, 2};
    EXPECT_EQ(ecs_spawn_block(w, &block), 385u);
    EcsTable* table = ecs_entity_slot(w, 385)->table;
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->type.count, 2);
    EXPECT_EQ(table->type.ids[0], 9u);
    EXPECT_EQ(table->type.ids[1], 12u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_TRUE(ecs_is_alive(w, 385 + i));
        EXPECT_EQ(ecs_entity_slot(w, 385 + i)->row, i);
        EXPECT_EQ(*(u32*)ecs_get(w, 385 + i, 12), 10 + i);
        EXPECT_EQ(*(u32*)ecs_get(w, 385 + i, 9), 77u);
    }
    EXPECT_EQ(ecs_new_entity(w), 388u);
    EcsSpawnBlock empty = {0, 0, cols, 2};
    EXPECT_EQ(ecs_spawn_block(w, &empty), 0u);
    EXPECT_EQ(ecs_new_entity(w), 389u);
}

// The block gets contiguous ids, 387 to 390, and passes over the freed 385. The live entities are
// then b and the four new ones, 5 in all, and the next single entity gets 385 back with generation
// 1.
TEST(EcsSpawn, DeadIdsStayRecyclableBehindASpawn) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    EcsEntity a = ecs_new_entity(w);
    EcsEntity b = ecs_new_entity(w);
    ecs_delete(w, a);
    EcsSpawnBlock block = {0, 4, nullptr, 0};
    u64 first = ecs_spawn_block(w, &block);
    EXPECT_EQ(first, 387u);
    EXPECT_TRUE(ecs_is_alive(w, 390));
    EXPECT_EQ(ecs_entity_slot(w, 390)->table, nullptr);
    EXPECT_EQ(ecs_entity_count(w), 5);
    EXPECT_EQ(ecs_new_entity(w), ecs_entity_make(385, 1));
    EXPECT_TRUE(ecs_is_alive(w, b));
}

// One call of fill_index: the share of a block that it was asked to fill, and the block's first
// id, by which calls for different blocks are told apart.
struct FillCall {
    u32 start, count;
    u64 first;
};
std::mutex g_fill_mutex;
std::vector<FillCall> g_fills;

// Writes each entity's own id. dst already points at the element for start, so it is indexed from
// 0 while the value adds start: with first 385 and start 3, dst[0] gets 388. The lock guards
// g_fills, as several lanes call this at the same time.
void fill_index(void*, void* dst, const void*, u32 start, u32 count, u64 first) {
    for (u32 i = 0; i < count; ++i) ((u32*)dst)[i] = (u32)(first + start + i);
    std::lock_guard<std::mutex> lock(g_fill_mutex);
    g_fills.push_back({start, count, first});
}

// Lane 2 takes 385 to 394 for its first block and 395 to 400 for its second; lane 0 waits and
// takes 401 and 402. Ids thus follow the order of the calls, but rows follow lane order: lane 0's
// two entities fill rows 0 and 1 of the shared table, and lane 2's six fill rows 2 to 7.
TEST(EcsSpawn, DeferredBlocksAreFilledByAllLanes) {
    g_fills.clear();
    u64 first = 0, second = 0;
    EcsTable* table = nullptr;
    WorldGuard g{run_world(4, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            ecs_component_register(w, 4, 4, "A");
            ecs_component_register(w, 4, 4, "B");
        }
        sync();
        ecs_scope_begin(w);
        if (lane == 2) {
            // The block is filled at ecs_scope_end, after this branch has been left, so its
            // columns and values are static to outlive it.
            static u32 plain[6] = {1, 2, 3, 4, 5, 6};
            static EcsSpawnColumn cols[2] = {{8, nullptr, 0, fill_index, nullptr}, {9, plain, 0, nullptr, nullptr}};
            static EcsSpawnColumn cols2[2] = {{9, plain, 0, nullptr, nullptr}, {8, plain, 0, nullptr, nullptr}};
            EcsSpawnBlock b1 = {0, 10, cols, 1};
            first = ecs_spawn_block(w, &b1);
            EcsSpawnBlock b2 = {0, 6, cols2, 2};
            second = ecs_spawn_block(w, &b2);
            EXPECT_FALSE(ecs_is_alive(w, first));
        }
        sync();
        if (lane == 0) {
            EcsSpawnColumn c3[2] = {{8, nullptr, 0, fill_index, nullptr}, {9, nullptr, 1, nullptr, nullptr}};
            static u32 nine = 9;
            c3[1].data = &nine;
            static EcsSpawnColumn cols3[2];
            memcpy(cols3, c3, sizeof cols3);
            EcsSpawnBlock b3 = {0, 2, cols3, 2};
            ecs_spawn_block(w, &b3);
        }
        ecs_scope_end(w);
        if (lane == 0) table = ecs_entity_slot(w, second)->table;
    })};
    EcsWorld* w = g.w;
    // Lane 0's block was placed first, then lane 2's two blocks in push order.
    EXPECT_EQ(first, 385u);
    EXPECT_EQ(second, 395u);
    EXPECT_EQ(ecs_entity_slot(w, 401)->row, 0u);
    EXPECT_EQ(ecs_entity_slot(w, second)->row, 2u);
    EXPECT_EQ(ecs_entity_slot(w, second + 5)->row, 7u);
    EXPECT_EQ(table->rows, 8);
    EXPECT_EQ(table->versions[0], 2u);  // one increment for both blocks
    for (u32 i = 0; i < 10; ++i) {
        EXPECT_TRUE(ecs_is_alive(w, first + i));
        EXPECT_EQ(*(u32*)ecs_get(w, first + i, 8), first + i);
    }
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(*(u32*)ecs_get(w, second + i, 9), i + 1);
    EXPECT_EQ(*(u32*)ecs_get(w, 401, 9), 9u);
    std::vector<u32> shares;
    for (const FillCall& f : g_fills) {
        if (f.first == first) shares.push_back(f.count);
    }
    // Ten rows over four lanes make shares of 3, 3, 2 and 2; the lanes report in no fixed order,
    // hence the sort.
    std::sort(shares.begin(), shares.end());
    EXPECT_EQ(shares, (std::vector<u32>{2, 2, 3, 3}));
}

TEST(EcsSpawn, SetBlockOverTwoTables) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, 4, 4, "A");
    u64 b = ecs_component_register(w, 4, 4, "B");
    u64 c = ecs_component_register(w, 4, 4, "C");
    u64 es[4];
    for (int i = 0; i < 4; ++i) {
        es[i] = ecs_new_entity(w);
        // Even entities start in the table of b, odd ones in the table of a, so the block has to
        // move rows out of two tables. es[3] is deleted but stays in the list: its values are
        // skipped, and the others keep their places.
        ecs_add(w, es[i], i % 2 ? a : b);
    }
    ecs_delete(w, es[3]);
    u32 va[4] = {1, 2, 3, 4}, vc[4] = {5, 6, 7, 8};
    EcsSetBlockColumn cols[3] = {{a, va}, {c, vc}, {700, nullptr}};
    EcsSetBlock block = {es, 4, cols, 3};
    ecs_set_block(w, &block);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*(u32*)ecs_get(w, es[i], a), va[i]);
        EXPECT_EQ(*(u32*)ecs_get(w, es[i], c), vc[i]);
        EXPECT_TRUE(ecs_has(w, es[i], 700));
    }
    EXPECT_EQ(ecs_entity_slot(w, es[0])->table->type.count, 4);  // a, b, c, 700
    EXPECT_EQ(ecs_entity_slot(w, es[1])->table->type.count, 3);
    EXPECT_FALSE(ecs_is_alive(w, es[3]));
    // Not deferred, an unregistered column is a tag.
    EcsSetBlockColumn tag[1] = {{60, va}};
    EcsSetBlock tagged = {es, 1, tag, 1};
    ecs_set_block(w, &tagged);
    EXPECT_TRUE(ecs_has(w, es[0], 60));
}

TEST(EcsSpawn, DeferredSetBlockIsApplied) {
    u64 a = 0;
    std::vector<EcsEntity> es;
    WorldGuard g{run_world(2, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            a = ecs_component_register(w, 4, 4, "A");
            for (int i = 0; i < 300; ++i) es.push_back(ecs_new_entity(w));
        }
        sync();
        ecs_scope_begin(w);
        if (lane == 1) {
            std::vector<u32> v(es.size());
            for (size_t i = 0; i < v.size(); ++i) v[i] = (u32)i * 2;
            EcsSetBlockColumn cols[1] = {{a, v.data()}};
            EcsSetBlock block = {es.data(), (u32)es.size(), cols, 1};
            ecs_set_block(w, &block);  // copies: v may go away now
        }
        ecs_scope_end(w);
    })};
    for (size_t i = 0; i < es.size(); ++i) EXPECT_EQ(*(u32*)ecs_get(g.w, es[i], a), (u32)i * 2);
    // One group of 300 entities: the destination grew once.
    EXPECT_EQ(ecs_entity_slot(g.w, es[0])->table->capacity, 300);
}

TEST(EcsSpawnDeathTest, UnregisteredColumns) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    ecs_component_register(w, 4, 4, "A");
    u64 es[1] = {ecs_new_entity(w)};
    u32 v = 1;
    EcsSetBlockColumn cols[2] = {{8, &v}, {77, &v}};
    EcsSetBlock block = {es, 1, cols, 2};
    // Set by hand to reach the deferred path without a scope: there an unregistered column is an
    // error, whereas a direct call takes it as a tag. ecs_spawn_block refuses it without deferral
    // too.
    w->deferred = 1;
    EXPECT_DEATH(ecs_set_block(w, &block), "assert triggered: ecs_set_block: column 1 is not a registered component");
    w->deferred = 0;
    EcsSpawnColumn scols[2] = {{8, &v, 1, nullptr, nullptr}, {300, &v, 1, nullptr, nullptr}};
    EcsSpawnBlock spawn = {0, 1, scols, 2};
    EXPECT_DEATH(ecs_spawn_block(w, &spawn), "assert triggered: ecs_spawn_block: column 1 is not a registered component");
}

}  // namespace
