// World, entity ids and the component registry.
#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "tests/qv/engine/ecs/ecs_test_types.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/qv/lib/test_reflect_types.h"

namespace {

using World = EcsTestWorld;

// Ids pack a generation above a 32-bit index. The first two entities get 385 and 386; deleting 385
// and creating again returns the same index with generation 1, which is 4294967296 + 385 =
// 4294967681.
TEST(EcsEntity, FirstIdsAndRecycling) {
    World t;
    EcsWorld* w = t.w;
    EXPECT_EQ(ecs_entity_count(w), 0);
    EcsEntity a = ecs_new_entity(w);
    EcsEntity b = ecs_new_entity(w);
    EXPECT_EQ(a, 385u);
    EXPECT_EQ(b, 386u);
    ecs_delete(w, a);
    EXPECT_FALSE(ecs_is_alive(w, a));
    // A dead id has no slot record, so code that looks one up through an old id must handle null.
    EXPECT_EQ(ecs_entity_slot(w, a), nullptr);
    EcsEntity a2 = ecs_new_entity(w);
    EXPECT_EQ(a2, 4294967681ull);
    EXPECT_EQ(ecs_entity_index_of(a2), 385u);
    EXPECT_EQ(ecs_entity_generation(a2), 1u);
    EXPECT_TRUE(ecs_is_alive(w, a2));
    // Index 385 is live again here, but the old id carries generation 0 and stays dead. Comparing
    // the index alone would take the two for the same entity.
    EXPECT_FALSE(ecs_is_alive(w, a));
    EXPECT_EQ(ecs_entity_count(w), 2);
}

// Dead indices work as a stack. With 385 and then 386 deleted, the next creations give 386, then
// 385, both with generation 1, and an unused index (388) is taken once no dead one is left.
TEST(EcsEntity, DeadIdsAreReusedLastDeletedFirst) {
    World t;
    EcsWorld* w = t.w;
    EcsEntity a = ecs_new_entity(w);
    EcsEntity b = ecs_new_entity(w);
    EcsEntity c = ecs_new_entity(w);
    ecs_delete(w, a);
    ecs_delete(w, b);
    EXPECT_TRUE(ecs_is_alive(w, c));
    EXPECT_EQ(ecs_new_entity(w), ecs_entity_make(ecs_entity_index_of(b), 1));
    EXPECT_EQ(ecs_new_entity(w), ecs_entity_make(ecs_entity_index_of(a), 1));
    EXPECT_EQ(ecs_new_entity(w), 388u);
}

// Covers three ids that are not live: one already deleted, one never created, and one with a
// made-up generation on an unused index.
TEST(EcsEntity, DeletingStaleOrUnknownIdsChangesNothing) {
    World t;
    EcsWorld* w = t.w;
    EcsEntity a = ecs_new_entity(w);
    EcsEntity b = ecs_new_entity(w);
    ecs_delete(w, a);
    i32 count = ecs_entity_count(w);
    ecs_delete(w, a);
    ecs_delete(w, 999999);
    ecs_delete(w, ecs_entity_make(5000, 3));
    EXPECT_EQ(ecs_entity_count(w), count);
    EXPECT_TRUE(ecs_is_alive(w, b));
    // Generation 1 shows that the second delete of the old id did not raise the generation again.
    EXPECT_EQ(ecs_new_entity(w), ecs_entity_make(385, 1));
}

// The generation is 32 bits wide, so deleting an id at 0xFFFFFFFF wraps it to 0. The recycled id
// is then plain 500, the same value as a first use of that index.
TEST(EcsEntity, GenerationWrapsToZero) {
    World t;
    EcsWorld* w = t.w;
    EcsEntity top = ecs_entity_make(500, 0xFFFFFFFFu);
    // Ensure makes a chosen id live directly; reaching this generation by deleting and recreating
    // would take over four billion rounds.
    ecs_entity_index_ensure(&w->index, top);
    EXPECT_TRUE(ecs_is_alive(w, top));
    ecs_delete(w, top);
    EXPECT_EQ(ecs_new_entity(w), 500u);
}

// Reserving 10 ids hands out the range 385 to 394 and returns its start. The range is skipped by
// later creations, but its ids are not alive.
TEST(EcsEntity, ReserveIds) {
    World t;
    EcsWorld* w = t.w;
    EXPECT_EQ(ecs_reserve_ids(w, 10), 385u);
    EXPECT_FALSE(ecs_is_alive(w, 385));
    EXPECT_EQ(ecs_new_entity(w), 395u);
}

TEST(EcsEntity, IndexSpansPagesAndGrowsItsArrays) {
    World t;
    EcsWorld* w = t.w;
    // Past 1024 dense entries and past 16 pages of 1024 slots.
    for (int i = 0; i < 20000; ++i) ecs_new_entity(w);
    // The ids run from 385 to 20384. At 1024 slots a page the last one falls in page 19, hence at
    // least 20 pages.
    EXPECT_EQ(ecs_entity_count(w), 20000);
    EXPECT_GE(w->index.page_count, 20);
    EXPECT_GE(w->index.id_capacity, 20001);
    EXPECT_TRUE(ecs_is_alive(w, 385 + 19999));
    EXPECT_FALSE(ecs_is_alive(w, 385 + 20000));
    // Ensuring an index far past the highest one has to extend the pages (100000 / 1024 is page
    // 97) and also moves max_index.
    ecs_entity_index_ensure(&w->index, 100000);
    EXPECT_TRUE(ecs_is_alive(w, 100000));
    EXPECT_EQ(w->index.max_index, 100000u);
}

// Deleting 385 leaves it waiting for reuse with generation 1. Ensure has to take it from among the
// dead without disturbing its live neighbour, so both ids are alive and the count is 2.
TEST(EcsEntity, EnsureMakesADeadIdLiveWithTheGivenGeneration) {
    World t;
    EcsWorld* w = t.w;
    EcsEntity a = ecs_new_entity(w);
    EcsEntity b = ecs_new_entity(w);
    ecs_delete(w, a);
    EcsEntity again = ecs_entity_make(385, 1);
    ecs_entity_index_ensure(&w->index, again);
    EXPECT_TRUE(ecs_is_alive(w, again));
    EXPECT_TRUE(ecs_is_alive(w, b));
    EXPECT_EQ(ecs_entity_count(w), 2);
}

// In larger units the defaults are 32 MiB reserved and 4 MiB committed for the arena, 16 MiB
// reserved for both command arenas, 64 KiB committed for the command buffer and 64 KiB as the
// large table size.
TEST(EcsWorld, DefaultsAndSerials) {
    TestLaneScope lane;
    EcsWorldInitDesc d = ecs_world_desc_defaults(nullptr);
    EXPECT_EQ(d.arena_reserve, 33554432u);
    EXPECT_EQ(d.arena_commit, 4194304u);
    EXPECT_EQ(d.cmd_buffer_reserve, 16777216u);
    EXPECT_EQ(d.cmd_buffer_commit, 65536u);
    EXPECT_EQ(d.cmd_index_reserve, 16777216u);
    EXPECT_EQ(d.bridge_alloc_reserved, 0u);
    EXPECT_EQ(d.large_table_bytes, 65536u);
    EcsWorld* a = ecs_world_create(nullptr);
    EcsWorld* b = ecs_world_create_default();
    // World ids count up by one per creation. The cached component ids tested below depend on two
    // worlds having different ids.
    EXPECT_EQ(b->world_id, a->world_id + 1);
    EXPECT_EQ(a->large_table_bytes, b->large_table_bytes);
    EXPECT_EQ(a->tick, 2u);
    EXPECT_EQ(a->tick_counter, 2u);
    EXPECT_EQ(a->root_table->id, 0u);
    EXPECT_EQ(a->lane_count, 1);
    EXPECT_STREQ(a->lanes[0].cmd_buffer_arena->name, "ecs: cmd buffer");
    EXPECT_STREQ(a->lanes[0].cmd_index_arena->name, "ecs: cmd index");
    ecs_world_destroy(a);
    ecs_world_destroy(b);
}

struct Pos {
    float x, y, z;
};

// Components take low ids from 8 upwards and count as live entities, yet they don't shift the
// first ordinary entity, which is still 385.
TEST(EcsComponent, IdsStartAtEightAndCountAsEntities) {
    World t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, sizeof(Pos), 4, "LocalTransform");
    u64 b = ecs_component_register(w, 8, 8, "Velocity");
    // A size of 0 registers a tag: it gets an id like the others but has no data per row.
    u64 c = ecs_component_register(w, 0, 0, "Tag");
    EXPECT_EQ(a, 8u);
    EXPECT_EQ(b, 9u);
    EXPECT_EQ(c, 10u);
    EXPECT_TRUE(ecs_is_alive(w, a));
    EXPECT_EQ(ecs_entity_count(w), 3);
    EXPECT_EQ(ecs_new_entity(w), 385u);
    // The name decides; the second size is ignored.
    EXPECT_EQ(ecs_component_register(w, 64, 16, "LocalTransform"), 8u);
    EXPECT_EQ(ecs_component_info(w, 8)->size, sizeof(Pos));
    // 0 means not found. It cannot clash with a component, as their ids start at 8.
    EXPECT_EQ(ecs_component_find_by_hash(w, 0x811C9DC5u), 0u);
    EXPECT_EQ(ecs_component_find_by_hash(w, (u32)ecs_component_info(w, 9)->name_hash), 9u);
    EXPECT_STREQ(ecs_component_name(w, 9), "Velocity");
}

// Five components occupy ids 8 to 12. The lookups probe below that range (5), just past it (13)
// and beyond the registry (300), and give null, an empty name or 0.
TEST(EcsComponent, LookupsOutsideTheRegistry) {
    World t;
    EcsWorld* w = t.w;
    for (const char* n : {"A", "B", "C", "D", "E"}) ecs_component_register(w, 4, 4, n);
    EXPECT_EQ(ecs_component_info(w, 5), nullptr);
    EXPECT_EQ(ecs_component_info(w, 300), nullptr);
    EXPECT_EQ(ecs_component_info(w, 13), nullptr);
    EXPECT_STREQ(ecs_component_name(w, 300), "");
    EXPECT_EQ(ecs_component_tables(w, 300), nullptr);
    EXPECT_EQ(ecs_component_entity_count(w, 300), 0u);
    EXPECT_EQ(ecs_component_reflect(w, 300), nullptr);
    u64 ids[2] = {};
    // The return value is the full count even when the buffer is shorter: 5 is returned while two
    // ids are written. Passing null and 0 therefore asks for the count alone.
    EXPECT_EQ(ecs_component_list(w, ids, 2), 5u);
    EXPECT_EQ(ids[0], 8u);
    EXPECT_EQ(ids[1], 9u);
    EXPECT_EQ(ecs_component_list(w, nullptr, 0), 5u);
}

// The same name has id 9 in world a, where "First" took 8, and id 8 in world b. A static cache
// shared by both must notice the change of world, or b would be given 9.
TEST(EcsComponent, CachedIdIsReRegisteredInAnotherWorld) {
    TestLaneScope lane;
    EcsWorld* a = ecs_world_create(nullptr);
    EcsWorld* b = ecs_world_create(nullptr);
    static u64 cache = 0;
    ecs_component_register(a, 4, 4, "First");
    EXPECT_EQ(ecs_component_register_cached(a, &cache, 4, 4, "Cached"), 9u);
    // The upper 32 bits of the cache hold the id of the world it was filled for. A mismatch there
    // leads to registering again and overwriting the cache.
    EXPECT_EQ(cache >> 32, a->world_id);
    EXPECT_EQ(ecs_component_register_cached(a, &cache, 4, 4, "Cached"), 9u);
    EXPECT_EQ(ecs_component_register_cached(b, &cache, 4, 4, "Cached"), 8u);
    EXPECT_EQ(cache >> 32, b->world_id);
    EXPECT_EQ(b->component_count, 1);
    ecs_world_destroy(a);
    ecs_world_destroy(b);
}

// A component finds its TypeRecord through its name, so one registered under a name that
// reflection does not know has a null record.
TEST(EcsComponent, ReflectedByName) {
    reflect_test_types_ready();
    World t;
    EcsWorld* w = t.w;
    u64 pos = ecs_component_register(w, sizeof(EcsTestPosition), 4, "EcsTestPosition");
    u64 other = ecs_component_register(w, 4, 4, "NotAReflectedName");
    const TypeRecord* type = ecs_component_reflect(w, pos);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->size, sizeof(EcsTestPosition));
    EXPECT_EQ(ecs_component_reflect(w, other), nullptr);
}

// Index 8 is already live when the first component arrives, so registration moves on to 9 and does
// not take over the live id.
TEST(EcsComponent, RegistrationSkipsIndicesInUse) {
    World t;
    EcsWorld* w = t.w;
    ecs_entity_index_ensure(&w->index, 8);
    EXPECT_EQ(ecs_component_register(w, 4, 4, "A"), 9u);
}

// The registry holds 248 components, ids 8 to 8 + 247 = 255.
TEST(EcsComponentDeathTest, The249thComponentIsRefused) {
    World t;
    EcsWorld* w = t.w;
    // Static storage keeps the name pointers valid for as long as the world might use them.
    static char names[ECS_MAX_COMPONENTS][16];
    for (u32 i = 0; i < ECS_MAX_COMPONENTS; ++i) {
        snprintf(names[i], sizeof names[i], "C%u", i);
        EXPECT_EQ(ecs_component_register(w, 4, 4, names[i]), 8u + i);
    }
    EXPECT_EQ(ecs_component_list(w, nullptr, 0), 248u);
    // The death check runs the call in a child process, so this world is still intact and full for
    // the lookup that follows.
    EXPECT_DEATH(ecs_component_register(w, 4, 4, "OneTooMany"),
                 "ecs_component_register: 'OneTooMany' would be component 249 of this world; the registry holds 248");
    // An existing name still resolves when the registry is full.
    EXPECT_EQ(ecs_component_register(w, 4, 4, names[3]), 11u);
}

}  // namespace
