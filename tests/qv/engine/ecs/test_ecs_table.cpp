// Archetype tables and the immediate entity component operations.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"

namespace {

struct V3 {
    float x, y, z;
};

// Filled by record_dtor, so a test can tell which component was destroyed and what value it still
// held at that moment.
struct Dtors {
    std::vector<std::pair<u64, float>> calls;  // component id, first float of the element
};
// Shared by all tests in the process and never reset on its own. A test that counts calls has to
// clear it after its setup and before the step it measures.
Dtors g_dtors;

// Reads the element as a float, so it suits only components that begin with one. The count check
// holds because the tests here destroy one element per call.
void record_dtor(void* element, u32 count, const EcsComponentInfo* info, EcsWorld*) {
    EXPECT_EQ(count, 1u);
    g_dtors.calls.push_back({info->id, *(float*)element});
}

// A null type resolves to the root table, which has id 0 and no components. A new entity has no
// table at all, so its slot holds null rather than the root. The first real table gets id 1, and
// looking up an id past the end or below zero gives null.
TEST(EcsTable, RootAndFirstTable) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    EXPECT_EQ(w->root_table->id, 0u);
    EXPECT_EQ(w->root_table->type.count, 0);
    EXPECT_EQ(ecs_table_find_or_create(w, nullptr), w->root_table);
    u64 pos = ecs_component_register(w, sizeof(V3), 4, "Pos");
    EcsEntity e = ecs_new_entity(w);
    EXPECT_EQ(ecs_entity_slot(w, e)->table, nullptr);
    EXPECT_EQ(ecs_add(w, e, pos) != nullptr, true);
    EcsTable* table = ecs_entity_slot(w, e)->table;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->id, 1u);
    EXPECT_EQ(ecs_table_get(w, 1), table);
    EXPECT_EQ(ecs_table_get(w, 2), nullptr);
    EXPECT_EQ(ecs_table_get(w, -1), nullptr);
    EXPECT_EQ(w->root_table->rows, 0);
}

TEST(EcsTable, OrderOfAddsDoesNotMatter) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    // The returned ids are dropped because a fresh world hands them out in order from 8: A is 8, B
    // is 9 and C is 10. The literals below rely on that.
    for (int i = 0; i < 3; ++i) ecs_component_register(w, 4, 4, i == 0 ? "A" : i == 1 ? "B" : "C");
    EcsEntity a = ecs_new_entity(w);
    EcsEntity b = ecs_new_entity(w);
    // Entity a passes through {10} and b through {8}, yet both must end in the single table for
    // {8, 10}, since a type keeps its ids sorted.
    ecs_add(w, a, 10);
    ecs_add(w, a, 8);
    ecs_add(w, b, 8);
    ecs_add(w, b, 10);
    EcsTable* ta = ecs_entity_slot(w, a)->table;
    EXPECT_EQ(ta, ecs_entity_slot(w, b)->table);
    ASSERT_EQ(ta->type.count, 2);
    EXPECT_EQ(ta->type.ids[0], 8u);
    EXPECT_EQ(ta->type.ids[1], 10u);
    // Each id sets its own bit, here bits 8 and 10, which gives 0x500.
    EXPECT_EQ(ta->bloom, (1ull << 8) | (1ull << 10));
    EXPECT_EQ(ta->rows, 2);
}

TEST(EcsTable, TagsHaveNoColumn) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 data = ecs_component_register(w, 4, 4, "Data");
    u64 zero = ecs_component_register(w, 0, 0, "Zero");
    // Neither id is registered. One lies below 256 and one above, so both ways of storing an id in
    // a table are exercised.
    const u64 unregistered = 40, high = 1000;
    EcsEntity e = ecs_new_entity(w);
    for (u64 id : {data, zero, unregistered, high}) ecs_add(w, e, id);
    EcsTable* table = ecs_entity_slot(w, e)->table;
    EXPECT_EQ(table->type.count, 4);
    EXPECT_EQ(table->column_count, 1);
    EXPECT_EQ(ecs_table_column_index(table, data), 0);
    for (u64 id : {zero, unregistered, high}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ecs_table_has(table, id));
        EXPECT_TRUE(ecs_has(w, e, id));
        EXPECT_EQ(ecs_table_column_index(table, id), -1);
        EXPECT_EQ(ecs_table_column_data(table, id, nullptr), nullptr);
        EXPECT_EQ(ecs_get(w, e, id), nullptr);
    }
    // A negative map entry still means the component is present; it only says that there is no
    // column to point at.
    EXPECT_LT(table->component_map[zero], 0);
    // Only Data adds to the row: its 4 bytes plus 8 that every row costs besides its columns. The
    // three tags add nothing.
    EXPECT_EQ(ecs_table_row_size(table), 12u);
    ecs_remove(w, e, high);
    EXPECT_FALSE(ecs_has(w, e, high));
    EXPECT_TRUE(ecs_has(w, e, zero));
}

TEST(EcsTable, GrowthDoublesFromEight) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 c = ecs_component_register(w, 8, 8, "C");
    std::vector<EcsEntity> es;
    for (int i = 0; i < 9; ++i) {
        es.push_back(ecs_new_entity(w));
        ecs_add(w, es.back(), c);
        EcsTable* table = ecs_entity_slot(w, es.back())->table;
        // The ninth entity, at i = 8, no longer fits in 8 rows and doubles the capacity to 16.
        EXPECT_EQ(table->capacity, i < 8 ? 8 : 16) << i;
    }
}

TEST(EcsTable, RemovingRowsMovesTheLastOne) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 c = ecs_component_register(w, sizeof(float), 4, "C");
    EcsEntity e[3];
    for (int i = 0; i < 3; ++i) {
        e[i] = ecs_new_entity(w);
        float v = (float)i;
        ecs_set(w, e[i], c, &v);
    }
    EcsTable* table = ecs_entity_slot(w, e[0])->table;
    // Index 0 is the version of the table's rows as a whole; the columns' versions start at index
    // 1.
    u64 version = table->versions[0];
    // Row 2 is the last one, so nothing has to move into the gap, and the other two entities keep
    // their rows.
    ecs_table_remove_row(w, table, 2, 1);
    EXPECT_EQ(table->rows, 2);
    EXPECT_EQ(table->entities[0], e[0]);
    EXPECT_EQ(table->entities[1], e[1]);
    EXPECT_EQ(table->versions[0], version + 1);
    // Puts e[2] back at row 2 directly, without going through the component operations. Its value
    // is then written again instead of relying on what the removed row left behind.
    ecs_table_append(w, table, e[2]);
    *(float*)ecs_get(w, e[2], c) = 2.0f;
    // Now the gap is at the front, so the last row moves from 2 to 0. The slot of e[2] has to
    // follow, or ecs_get would go on reading row 2, which is no longer in use.
    ecs_table_remove_row(w, table, 0, 1);
    EXPECT_EQ(table->entities[0], e[2]);
    EXPECT_EQ(ecs_entity_slot(w, e[2])->row, 0u);
    EXPECT_EQ(*(float*)ecs_get(w, e[2], c), 2.0f);
}

TEST(EcsTable, MovesCopyDestroyOrZeroFill) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, sizeof(float), 4, "A");
    u64 b = ecs_component_register(w, sizeof(float), 4, "B");
    // Set before any table with B exists, unlike in the next test, where the order is the point.
    ecs_component_set_dtor(w, b, record_dtor);
    g_dtors.calls.clear();
    EcsEntity e = ecs_new_entity(w);
    float va = 1.5f, vb = 2.5f;
    ecs_set(w, e, a, &va);
    ecs_set(w, e, b, &vb);
    // Moves the entity from {A, B} to {A}: the A value is copied across and the B value is
    // destroyed. The recorded 2.5 shows that the destructor sees the old value intact.
    ecs_remove(w, e, b);
    ASSERT_EQ(g_dtors.calls.size(), 1u);
    EXPECT_EQ(g_dtors.calls[0].first, b);
    EXPECT_EQ(g_dtors.calls[0].second, 2.5f);
    EXPECT_EQ(*(float*)ecs_get(w, e, a), 1.5f);
    float* nb = (float*)ecs_add(w, e, b);
    ASSERT_NE(nb, nullptr);
    // The entity is back at row 0 of the same {A, B} table, where 2.5 was stored before. Reading
    // zero therefore shows that an add clears the element and does not expose old bytes.
    EXPECT_EQ(*nb, 0.0f);
    EXPECT_EQ(*(float*)ecs_get(w, e, a), 1.5f);
}

// Deleting an entity follows what its table knew about destructors when it was made, while a move
// to another table uses the component's current destructor.
TEST(EcsTable, DtorSetLateRunsOnMovesButNotOnDeletes) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, sizeof(float), 4, "A");
    u64 b = ecs_component_register(w, sizeof(float), 4, "B");
    EcsEntity e1 = ecs_new_entity(w);
    EcsEntity e2 = ecs_new_entity(w);
    float v = 7.0f;
    for (EcsEntity e : {e1, e2}) {
        ecs_set(w, e, a, &v);
        ecs_set(w, e, b, &v);
    }
    ecs_component_set_dtor(w, b, record_dtor);
    g_dtors.calls.clear();
    ecs_delete(w, e1);
    EXPECT_TRUE(g_dtors.calls.empty());
    ecs_remove(w, e2, b);
    EXPECT_EQ(g_dtors.calls.size(), 1u);
    // A table made after the destructor was set runs it on delete.
    g_dtors.calls.clear();
    EcsEntity e3 = ecs_new_entity(w);
    // The type {B} is new here: e1 and e2 only passed through {A} and {A, B}. Setting A first
    // would land e3 in the older table and defeat the check.
    ecs_set(w, e3, b, &v);
    ecs_delete(w, e3);
    EXPECT_EQ(g_dtors.calls.size(), 1u);
}

TEST(EcsTable, WithoutAndEdges) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    for (const char* n : {"A", "B", "C", "D", "E"}) ecs_component_register(w, 4, 4, n);
    u64 ids[1] = {12};
    EcsType type = {ids, 1};
    EcsTable* t12 = ecs_table_find_or_create(w, &type);
    // Taking away the only id leads to the root table, while taking away an id the type lacks
    // gives the same table back.
    EXPECT_EQ(ecs_table_without(w, t12, 12), w->root_table);
    EXPECT_EQ(ecs_table_without(w, t12, 9), t12);
    EXPECT_EQ(ecs_table_remove_edge(w, t12, 9, nullptr), t12);
    // Even a removal that changes nothing is remembered, as an edge from the table to itself.
    EcsTableEdge* edge = ecs_table_edge_find(&t12->remove_edges, 9);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->target, t12);
    EXPECT_EQ(ecs_table_remove_edge(w, t12, 12, nullptr), w->root_table);
    // An id of 256 and above goes through the edge list.
    EcsTableMove* move = nullptr;
    EcsTable* tagged = ecs_table_add_edge(w, t12, 5000, &move);
    ASSERT_NE(move, nullptr);
    // The move lists columns, not ids. Only component 12 has data, and it goes from column 0 to
    // column 0; the tag 5000 does not appear.
    EXPECT_EQ(move->count, 1);
    EXPECT_EQ(move->targets[0], 0);
    EXPECT_EQ(ecs_table_add_edge(w, t12, 5000, nullptr), tagged);
    // The second call found the existing edge and did not append another.
    EXPECT_EQ(t12->add_edges.count, 1);
    // The tagged type is {12, 5000}. An id already present gives -1; otherwise the result is the
    // index that keeps the ids sorted, so 3 goes to 0 and 13 to 1.
    EXPECT_EQ(ecs_type_insert_position(&tagged->type, 5000), -1);
    EXPECT_EQ(ecs_type_insert_position(&tagged->type, 3), 0);
    EXPECT_EQ(ecs_type_insert_position(&tagged->type, 13), 1);
}

TEST(EcsTable, ManyTypesShareTheMapBuckets) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    for (int i = 0; i < 12; ++i) {
        static char names[12][4];
        // Four bytes are just enough for the longest name, "T11" with its terminator. The static
        // array keeps each name alive after the loop.
        snprintf(names[i], 4, "T%d", i);
        ecs_component_register(w, 4, 4, names[i]);
    }
    // Every subset of 8 components: 255 tables over 64 buckets.
    std::vector<EcsTable*> made;
    for (u32 mask = 1; mask < 256; ++mask) {
        std::vector<u64> ids;
        for (u32 b = 0; b < 8; ++b) {
            // Bits are visited from low to high, so the ids come out sorted as a type needs. Mask
            // 5 has bits 0 and 2 set, giving {8, 10}, and its table lands in made[4].
            if (mask & (1u << b)) ids.push_back(8 + b);
        }
        EcsType type = {ids.data(), (i32)ids.size()};
        made.push_back(ecs_table_find_or_create(w, &type));
    }
    for (u32 mask = 1; mask < 256; ++mask) {
        std::vector<u64> ids;
        for (u32 b = 0; b < 8; ++b) {
            if (mask & (1u << b)) ids.push_back(8 + b);
        }
        EcsType type = {ids.data(), (i32)ids.size()};
        // With 255 types in 64 buckets, at least one bucket holds four or more, so a lookup must
        // compare whole types and not stop at the bucket.
        EXPECT_EQ(ecs_table_map_find(&w->table_map, &type), made[mask - 1]);
    }
    // The 255 tables made here plus the root table.
    EXPECT_EQ(w->table_count, 256);
    EcsComponentTables* list = ecs_component_tables(w, 8);
    // Id 8 belongs to the masks with bit 0 set, which is half of the 256 combinations. made[0] is
    // {8} and has a node in the list; made[1] is {9} and has none.
    EXPECT_EQ(list->count, 128);
    EXPECT_EQ(ecs_component_table_node(list, made[0])->column, 0);
    EXPECT_EQ(ecs_component_table_node(list, made[1]), nullptr);
}

TEST(EcsTable, ComponentEntityCountSumsItsTables) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, 4, 4, "A");
    u64 b = ecs_component_register(w, 4, 4, "B");
    for (int i = 0; i < 7; ++i) {
        EcsEntity e = ecs_new_entity(w);
        ecs_add(w, e, a);
        // Entities 0 to 2 stay in {A} and 3 to 6 move on to {A, B}, so A counts 3 + 4 and B counts
        // 4.
        if (i >= 3) ecs_add(w, e, b);
    }
    EXPECT_EQ(ecs_component_entity_count(w, a), 7u);
    EXPECT_EQ(ecs_component_entity_count(w, b), 4u);
    EXPECT_EQ(ecs_component_tables(w, a)->count, 2);
}

TEST(EcsTable, LargeTablesMoveToArenasOfTheirOwn) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    struct Big {
        u8 bytes[1024];
    };
    u64 big = ecs_component_register(w, sizeof(Big), 16, "Big");
    EcsEntity first = ecs_new_entity(w);
    ecs_add(w, first, big);
    EcsTable* table = ecs_entity_slot(w, first)->table;
    EXPECT_EQ(ecs_table_row_size(table), 1032u);
    // Together with the first entity this makes 63 rows, which takes the capacity from 8 through
    // 16 and 32 to 64.
    for (int i = 1; i < 63; ++i) ecs_add(w, ecs_new_entity(w), big);
    EXPECT_EQ(table->capacity, 64);
    EXPECT_EQ(ecs_large_table_index(w, table), 0);
    EXPECT_NE(table->entity_arena, nullptr);
    EXPECT_STREQ(table->columns[0].arena->name, "ecs: table column");
    Big value;
    memset(value.bytes, 0x5A, sizeof value.bytes);
    ecs_set(w, first, big, &value);
    // Brings the table to 263 rows, so its storage has to grow again. The pattern written to the
    // first entity must survive that, and the table must not be counted as large a second time.
    for (int i = 0; i < 200; ++i) ecs_add(w, ecs_new_entity(w), big);
    EXPECT_EQ(memcmp(ecs_get(w, first, big), value.bytes, sizeof value.bytes), 0);
    EXPECT_EQ(w->large_table_count, 1u);
    // Emptied, it gives its storage back at the next application and can fill again.
    std::vector<EcsEntity> all(table->entities, table->entities + table->rows);
    // Walks a copy because each delete moves the last row into the gap and shrinks the table, so a
    // loop over the live array would skip entities.
    for (EcsEntity e : all) ecs_delete(w, e);
    ecs_apply_commands(w);
    EXPECT_EQ(table->capacity, 0);
    EXPECT_EQ(table->entities, nullptr);
    EcsEntity again = ecs_new_entity(w);
    ecs_set(w, again, big, &value);
    EXPECT_EQ(memcmp(ecs_get(w, again, big), value.bytes, sizeof value.bytes), 0);
    // Growth starts over at 8 and does not return to the earlier size.
    EXPECT_EQ(table->capacity, 8);
}

TEST(EcsTable, ChangeVersions) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, 4, 4, "A");
    u64 tag = ecs_component_register(w, 0, 0, "Tag");
    EcsEntity e = ecs_new_entity(w);
    ecs_add(w, e, a);
    ecs_add(w, e, tag);
    EcsTable* table = ecs_entity_slot(w, e)->table;
    EXPECT_EQ(table->versions[1], 1u);
    std::vector<u64> before(table->versions, table->versions + 2);
    // A tag has no column, and 999 is not on the entity, so neither call has a version to touch.
    ecs_mark_changed(w, e, tag);
    ecs_mark_changed(w, e, 999);
    EXPECT_EQ(std::vector<u64>(table->versions, table->versions + 2), before);
    w->tick = 7;
    ecs_mark_changed(w, e, a);
    // Marking stamps the column with the world's tick and leaves the row version at index 0 alone.
    EXPECT_EQ(table->versions[1], 7u);
    EXPECT_EQ(table->versions[0], before[0]);
    // A nonzero lane tick takes precedence over the world's tick, so the set below stamps 11 and
    // not 7.
    w->lane_ticks[0] = 11;
    u32 v = 3;
    ecs_set(w, e, a, &v);
    EXPECT_EQ(table->versions[1], 11u);
    w->lane_ticks[0] = 0;
}

// ---------------------------------------------------------------------------
// Immediate operations

TEST(EcsOps, GetAddSet) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 pos = ecs_component_register(w, sizeof(V3), 4, "Pos");
    EcsEntity e = ecs_new_entity(w);
    EXPECT_EQ(ecs_get(w, e, pos), nullptr);
    EXPECT_FALSE(ecs_has(w, e, pos));
    V3* p = (V3*)ecs_add(w, e, pos);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, 0.0f);
    // Adding a component that is already there returns the same element and does not move the
    // entity.
    EXPECT_EQ(ecs_add(w, e, pos), p);
    V3 v = {1, 2, 3};
    ecs_set(w, e, pos, &v);
    EXPECT_EQ(memcmp(ecs_get(w, e, pos), &v, sizeof v), 0);
    EXPECT_TRUE(ecs_has(w, e, pos));
    // Stale ids do nothing.
    ecs_delete(w, e);
    EXPECT_EQ(ecs_get(w, e, pos), nullptr);
    EXPECT_EQ(ecs_add(w, e, pos), nullptr);
    EXPECT_FALSE(ecs_has(w, e, pos));
    ecs_set(w, e, pos, &v);
    ecs_remove(w, e, pos);
    ecs_add_id(w, e, pos);
    // The set and add_id calls above return nothing, so the count is what shows that they created
    // no row for the dead entity.
    EXPECT_EQ(ecs_component_entity_count(w, pos), 0u);
}

TEST(EcsOps, SetOfATagAddsIt) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 zero = ecs_component_register(w, 0, 0, "Zero");
    EcsEntity e = ecs_new_entity(w);
    u32 junk = 0xDEADBEEF;
    // The value is ignored since there is no column to hold it. The same goes for 3000, which was
    // never registered.
    ecs_set(w, e, zero, &junk);
    ecs_set(w, e, 3000, &junk);
    EXPECT_TRUE(ecs_has(w, e, zero));
    EXPECT_TRUE(ecs_has(w, e, 3000));
    EXPECT_EQ(ecs_entity_slot(w, e)->table->column_count, 0);
}

TEST(EcsOps, RemovingTheOnlyComponentLeavesNoRow) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 a = ecs_component_register(w, 4, 4, "A");
    u64 b = ecs_component_register(w, 4, 4, "B");
    EcsEntity e = ecs_new_entity(w);
    ecs_add(w, e, a);
    EcsTable* ta = ecs_entity_slot(w, e)->table;
    ecs_remove(w, e, a);
    EXPECT_FALSE(ecs_has(w, e, a));
    EXPECT_TRUE(ecs_is_alive(w, e));
    // The entity does not drop into the root table. It stays alive with no table, just like a new
    // one, and the next add has to start from that state.
    EXPECT_EQ(ecs_entity_slot(w, e)->table, nullptr);
    EXPECT_EQ(ta->rows, 0);
    ecs_add_id(w, e, b);
    EXPECT_TRUE(ecs_has(w, e, b));
    EXPECT_EQ(ecs_entity_slot(w, e)->table->rows, 1);
    EXPECT_EQ(w->root_table->rows, 0);
    // Removing what the entity lacks is nothing.
    ecs_remove(w, e, a);
    EXPECT_TRUE(ecs_has(w, e, b));
}

}  // namespace
