// Queries: matching, binding, change detection, written marks and ecs_foreach.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/engine/ecs/ecs_test_register.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"

namespace {

struct QPos {
    f32 x, y, z;
};
struct QVel {
    f32 x, y, z;
};
struct QB {
    u32 v;
};
struct QC {
    u32 v;
};
// One byte of data if registered with this type's size. OptionalAndOrBinding registers the same
// name with size 0 first, which makes it a tag without data in that world.
struct QTag {
    u8 unused;
};

// Creates an entity holding QPos, with x as the mark by which the tests recognise the row.
EcsEntity spawn_pos(EcsWorld* w, f32 x) {
    EcsEntity e = ecs_new_entity(w);
    QPos p = {x, 0, 0};
    ecs_set(w, e, ecs_test_reg(w, EcsIn(QPos)), &p);
    return e;
}

// Only terms that bind a column of the matched table get a slot. The not and extern terms get
// none, so QC, the fifth term, has slot 2.
TEST(EcsQuery, SlotsMasksAndRequired) {
    EcsTestWorld t;
    const EcsTerm terms[] = {EcsIn(QPos), EcsOut(QVel), EcsNot(QTag), EcsExternIn(QB), EcsOptional(QC)};
    EcsQuery q;
    ecs_query_init(&q, t.w, terms, 5);
    u64 pos = ecs_test_reg(t.w, EcsIn(QPos)), vel = ecs_test_reg(t.w, EcsIn(QVel));
    EXPECT_EQ(q.column_count, 3u);
    EXPECT_EQ(q.terms[0].slot, 0);
    EXPECT_EQ(q.terms[1].slot, 1);
    EXPECT_EQ(q.terms[2].slot, ECS_SLOT_NONE);
    EXPECT_EQ(q.terms[3].slot, ECS_SLOT_NONE);
    EXPECT_EQ(q.terms[4].slot, 2);
    // Mask bits follow slots, not term positions. The optional term counts as both read and
    // written: reads are QPos and QC (slots 0 and 2), writes are QVel and QC (slots 1 and 2).
    EXPECT_EQ(q.read_mask, 0b101u);
    EXPECT_EQ(q.write_mask, 0b110u);
    // The required set has one bit per component, taken from the id modulo 64, so id 70 would
    // share bit 6 with id 6. The optional QC is left out, since a table without it still matches.
    EXPECT_EQ(q.required, (1ull << (pos & 63)) | (1ull << (vel & 63)));
    EXPECT_EQ(q.cached, 0u);
}

TEST(EcsQuery, OnlyANotTermMatchesEveryOtherTableIncludingTheEmptyType) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    spawn_pos(w, 1);
    EcsEntity tagged = spawn_pos(w, 2);
    ecs_add_id(w, tagged, ecs_test_reg(w, EcsIn(QTag)));
    const EcsTerm terms[] = {EcsNot(QTag)};
    EcsQuery q;
    ecs_query_init(&q, w, terms, 1);
    ecs_query_register(&q);
    // With nothing required, a table is ruled out by the not term alone, which is why even the
    // root table matches.
    EXPECT_EQ(q.required, 0u);
    std::vector<EcsTable*> matched;
    for (EcsQueryMatch* m = q.matches.first; m; m = m->next) matched.push_back(m->table);
    // Root (empty type) and {QPos}; not {QPos, QTag}.
    ASSERT_EQ(matched.size(), 2u);
    EXPECT_EQ(matched[0], w->root_table);
    // The extra entity lands in the existing {QPos} table. It is spawned just to get hold of that
    // table's pointer.
    EXPECT_EQ(matched[1], ecs_entity_slot(w, spawn_pos(w, 3))->table);
}

// Eight rows match at first: five with QPos alone and three that also have QVel. The row at x = 20
// carries QTag and is left out of the counts and of the sum.
TEST(EcsQuery, CachedAndUncachedVisitTheSameRows) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u64 vel = ecs_test_reg(w, EcsIn(QVel));
    u64 tag = ecs_test_reg(w, EcsIn(QTag));
    for (int i = 0; i < 5; ++i) spawn_pos(w, (f32)i);
    for (int i = 0; i < 3; ++i) {
        QVel v = {1, 1, 1};
        ecs_set(w, spawn_pos(w, 10.f + i), vel, &v);
    }
    ecs_add_id(w, spawn_pos(w, 20), tag);
    const EcsTerm terms[] = {EcsIn(QPos), EcsNot(QTag)};
    EcsQuery uncached, cached;
    ecs_query_init(&uncached, w, terms, 2);
    ecs_query_init(&cached, w, terms, 2);
    ecs_query_register(&cached);
    EXPECT_EQ(ecs_query_count(&uncached), 8u);
    EXPECT_EQ(ecs_query_count(&cached), 8u);
    // A table created after registration joins the cached query.
    QB b = {1};
    ecs_set(w, spawn_pos(w, 30), ecs_test_reg(w, EcsIn(QB)), &b);
    EXPECT_EQ(ecs_query_count(&cached), 9u);
    EXPECT_EQ(ecs_query_count(&uncached), 9u);
    EcsIter it;
    ecs_iter_init(&it, &cached);
    f32 sum = 0;
    while (ecs_iter_next_table(&it)) {
        void* col[2];
        ecs_iter_bind_columns(&it, terms, 2, col);
        // A not term still takes a place in the bound array, and that place is null. Array
        // positions follow the terms, not the slots.
        EXPECT_EQ(col[1], nullptr);
        // Column pointers and it.count belong to the current table, so rows are indexed from 0
        // again after each step of the iterator.
        for (u32 i = 0; i < it.count; ++i) sum += ((QPos*)col[0])[i].x;
    }
    EXPECT_FLOAT_EQ(sum, 0 + 1 + 2 + 3 + 4 + 10 + 11 + 12 + 30);
}

TEST(EcsQuery, OptionalAndOrBinding) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    // Must come before the query is initialised. The first registration of a name fixes its size,
    // so the terms below then resolve to this tag without storage.
    u64 tag = ecs_component_register(w, 0, 0, "QTag");  // a tag without storage
    u64 b = ecs_test_reg(w, EcsIn(QB)), c = ecs_test_reg(w, EcsIn(QC));
    EcsEntity only_c = spawn_pos(w, 1);
    QC cv = {7};
    ecs_set(w, only_c, c, &cv);
    ecs_add_id(w, only_c, tag);
    const EcsTerm terms[] = {EcsIn(QPos), EcsOr(QB), EcsOr(QC), EcsOptional(QTag), EcsOptional(QVel)};
    EcsQuery q;
    ecs_query_init(&q, w, terms, 5);
    // The first term of an or group carries the group's length, and the following member has 0.
    // Code walking the terms can tell from this where a group starts.
    EXPECT_EQ(q.terms[1].or_count, 2);
    EXPECT_EQ(q.terms[2].or_count, 0);
    ecs_query_register(&q);
    EcsIter it;
    ecs_iter_init(&it, &q);
    ASSERT_TRUE(ecs_iter_next_table(&it));
    // The group's first slot holds the member found (QC); QC's own slot stays -1.
    EXPECT_EQ(it.columns[1], ecs_table_column_index(it.table, c));
    EXPECT_EQ(it.columns[2], -1);
    EXPECT_TRUE(it.matched & (1u << 1));
    EXPECT_FALSE(it.matched & (1u << 2));
    // The tag is present without data: its bit is set and it binds null; QVel is absent.
    EXPECT_TRUE(it.matched & (1u << 3));
    EXPECT_FALSE(it.matched & (1u << 4));
    void* col[5];
    // Binding undoes the grouping: the pointer goes to the term whose component was found. QC's
    // data is in col[2], although the iterator keeps its column in the group's first slot.
    ecs_iter_bind_columns(&it, terms, 5, col);
    EXPECT_EQ(col[1], nullptr);
    ASSERT_NE(col[2], nullptr);
    EXPECT_EQ(((QC*)col[2])->v, 7u);
    // A null pointer does not tell a tag without data from an absent component. The matched bits
    // checked above do.
    EXPECT_EQ(col[3], nullptr);
    EXPECT_EQ(col[4], nullptr);
    EXPECT_FALSE(ecs_iter_next_table(&it));
    // Neither B nor C: no match.
    EcsEntity neither = spawn_pos(w, 2);
    QB bv = {1};
    EXPECT_EQ(ecs_query_count(&q), 1u);
    // Setting QB moves the row to a new {QPos, QB} table, which joins the registered query, and
    // the count goes from 1 to 2.
    ecs_set(w, neither, b, &bv);
    EXPECT_EQ(ecs_query_count(&q), 2u);
}

// A query without terms matches no table at all, unlike one with just a not term, which matches
// all tables lacking that component.
TEST(EcsQuery, NoTermsIteratesNothing) {
    EcsTestWorld t;
    spawn_pos(t.w, 1);
    EcsQuery q;
    ecs_query_init(&q, t.w, nullptr, 0);
    EcsIter it;
    ecs_iter_init(&it, &q);
    EXPECT_FALSE(ecs_iter_next_table(&it));
}

// No match gives entity 0 and null data, one match gives the entity, and two matches end the
// program. Callers have to handle the empty case but cannot get an arbitrary pick out of several.
TEST(EcsQuery, Singletons) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    const EcsTerm terms[] = {EcsIn(QPos)};
    EcsQuery q;
    ecs_query_init(&q, w, terms, 1);
    EXPECT_EQ(ecs_query_get_singleton_entity(&q), 0u);
    EXPECT_EQ(ecs_query_get_singleton(&q, ecs_test_reg(w, EcsIn(QPos))), nullptr);
    EcsEntity e = spawn_pos(w, 5);
    EXPECT_EQ(ecs_query_get_singleton_entity(&q), e);
    EXPECT_FLOAT_EQ(((QPos*)ecs_query_get_singleton(&q, ecs_test_reg(w, EcsIn(QPos))))->x, 5.f);
    spawn_pos(w, 6);
    EXPECT_DEATH(ecs_query_get_singleton_entity(&q), "ecs_query_get_singleton_entity: expected 1 entity, got 2");
}

// A registered query remembers what it last saw of its tables, and mark_seen renews that memory.
// The steps depend on each other, as each check relies on the mark before it.
TEST(EcsQuery, ChangeDetection) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    EcsEntity e = spawn_pos(w, 1);
    u64 pos = ecs_test_reg(w, EcsIn(QPos));
    const EcsTerm reader_terms[] = {EcsIn(QPos)};
    const EcsTerm writer_terms[] = {EcsOut(QPos)};
    EcsQuery reader, writer;
    ecs_query_init(&reader, w, reader_terms, 1);
    ecs_query_init(&writer, w, writer_terms, 1);
    EXPECT_TRUE(ecs_query_changed(&reader));  // uncached: always
    ecs_query_register(&reader);
    ecs_query_register(&writer);
    // A table that had rows when matched reads as changed at the first check.
    EXPECT_TRUE(ecs_query_changed(&reader));
    ecs_query_mark_seen(&reader);
    ecs_query_mark_seen(&writer);
    EXPECT_FALSE(ecs_query_changed(&reader));
    // A write right after mark_seen is a change: the world tick moved on.
    QPos p = {2, 0, 0};
    ecs_set(w, e, pos, &p);
    EXPECT_TRUE(ecs_query_changed(&reader));
    // The writer only writes QPos: its own query does not see it as changed.
    EXPECT_FALSE(ecs_query_changed(&writer));
    ecs_query_mark_seen(&reader);
    // An empty table matched while empty reads as changed once it gains rows.
    QB b = {1};
    // The spawn writes to {QPos} and the set then moves the row to {QPos, QB}, so the reader has
    // changes in an old table and in a new one.
    EcsEntity other = spawn_pos(w, 3);
    ecs_set(w, other, ecs_test_reg(w, EcsIn(QB)), &b);
    EXPECT_TRUE(ecs_query_changed(&reader));
    ecs_query_mark_seen(&reader);
    // Moves the row back to {QPos} and leaves {QPos, QB} without rows, which sets up the
    // difference between iterating and asking the whole query.
    ecs_remove(w, other, ecs_test_reg(w, EcsIn(QB)));
    EcsIter it;
    ecs_iter_init(&it, &reader);
    u32 changed_tables = 0;
    while (ecs_iter_next_table(&it)) {
        // The check has to come before the mark: marking the table first would clear the change
        // about to be counted.
        changed_tables += (u32)ecs_iter_changed(&it);
        ecs_iter_mark_seen(&it);
    }
    EXPECT_EQ(changed_tables, 1u);
    // The table the row left is empty, so iteration skipped it; its change still counts.
    EXPECT_TRUE(ecs_query_changed(&reader));
    // Marking the whole query also covers the empty table, which marking inside the loop could not
    // reach.
    ecs_query_mark_seen(&reader);
    EXPECT_FALSE(ecs_query_changed(&reader));
}

// Two lanes run this body. Lane 0 marks column bit 0 and lane 1 marks bit 1 of the same match, and
// the marks take effect when the scope ends.
TEST(EcsQuery, WrittenMarksAreAppliedAtTheEndOfTheScope) {
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        // Static, so both lanes use one query. Lane 0 fills it, and the other lane must not touch
        // it before the sync that follows.
        static EcsQuery q;
        static const EcsTerm terms[] = {EcsInOut(QPos), EcsIn(QVel)};
        if (lane == 0) {
            for (int i = 0; i < 4; ++i) {
                EcsEntity e = spawn_pos(w, (f32)i);
                QVel v = {};
                // Two of the four entities get QVel, so the query matches a single table with two
                // rows.
                if (i < 2) ecs_set(w, e, ecs_test_reg(w, EcsIn(QVel)), &v);
            }
            ecs_query_init(&q, w, terms, 2);
            ecs_query_register(&q);
            ecs_query_mark_seen(&q);
        }
        sync();
        ecs_scope_begin(w);
        EcsIter it;
        ecs_iter_init(&it, &q);
        while (ecs_iter_next_table(&it)) ecs_iter_defer_written(w, it.match, lane == 0 ? 1u : 2u);
        // Both lanes have queued their marks past this point. Reading the version now shows that
        // deferring has not stamped anything yet.
        sync();
        const EcsTable* table = q.matches.first ? q.matches.first->table : nullptr;
        ASSERT_NE(table, nullptr);
        u64 before = table->versions[1];
        // Holds both lanes until each has read the old version, since ending the scope stamps the
        // table and could change it under a slower lane.
        sync();
        ecs_scope_end(w);
        if (lane == 0) {
            // Both lanes' marks merged: both columns stamped, then the snapshot taken.
            EXPECT_NE(table->versions[1], before);
            EXPECT_EQ(w->lanes[0].written_count, 0u);
            EXPECT_EQ(w->lanes[1].written_count, 0u);
            EXPECT_FALSE(ecs_query_changed(&q));
        }
    });
    ecs_world_destroy(w);
}

// Ten rows over three lanes give 10 / 3 = 3 rows each, and the one left over goes to the first
// lane: starts 0, 4, 7 and counts 4, 3, 3.
TEST(EcsForeach, ThreeLanesOverTenRowsTakeFourThreeThree) {
    std::mutex mu;
    std::vector<std::pair<u32, u32>> slices(3);
    // Starts at 99 so that the expected 0 can only come from the body having run.
    std::vector<u32> resource_counts(3, 99);
    std::vector<u32> resource_runs(3, 0);
    EcsWorld* w = run_world(3, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            for (int i = 0; i < 10; ++i) spawn_pos(w, (f32)i);
            ecs_resource_register(w, 4, 4, "QRes");
        }
        sync();
        static EcsForeachQuery holder;
        static const EcsTerm terms[] = {EcsIn(QPos)};
        ecs_foreach_query_prepare(w, &holder, terms, 1);
        EcsIter it = {};
        // The flag must be 1 when the loop asks for its next step. The body sets it to 0 on entry
        // and back to 1 at its end, so leaving early is noticed by the next ecs_foreach that gets
        // the flag.
        i32 done = 1;
        while (ecs_foreach(&it, &holder, &done, nullptr)) {
            done = 0;
            std::lock_guard<std::mutex> g(mu);
            slices[lane] = {it.first_row, it.count};
            // The entity pointer already points at the slice's first row. Index it from 0, without
            // adding first_row again.
            EXPECT_EQ(it.entities, it.table->entities + it.first_row);
            done = 1;
        }
        static EcsForeachQuery res_holder;
        static const EcsTerm res_terms[] = {EcsResIn(QRes)};
        ecs_foreach_query_prepare(w, &res_holder, res_terms, 1);
        EcsIter rit = {};
        done = 1;
        // A query of resources alone has no rows to split, so the body runs once on each lane with
        // a count of 0.
        while (ecs_foreach(&rit, &res_holder, &done, nullptr)) {
            done = 0;
            resource_counts[lane] = rit.count;
            resource_runs[lane]++;
            done = 1;
        }
        EcsForeachArray arr;
        // Plain arrays are split by the same rule as table rows, so a lane gets the same range for
        // ten elements as for ten entities.
        ecs_foreach_array_init(&arr, 10);
        done = 1;
        while (ecs_foreach_array(&arr, &done, nullptr)) {
            done = 0;
            EXPECT_EQ(arr.start, slices[lane].first);
            EXPECT_EQ(arr.count, slices[lane].second);
            done = 1;
        }
    });
    EXPECT_EQ(slices[0], std::make_pair(0u, 4u));
    EXPECT_EQ(slices[1], std::make_pair(4u, 3u));
    EXPECT_EQ(slices[2], std::make_pair(7u, 3u));
    for (u32 l = 0; l < 3; ++l) {
        EXPECT_EQ(resource_runs[l], 1u);
        EXPECT_EQ(resource_counts[l], 0u);
    }
    ecs_world_destroy(w);
}

TEST(EcsForeach, WholeTablesAndABreakAsserts) {
    EcsTestWorld t;
    for (int i = 0; i < 10; ++i) spawn_pos(t.w, (f32)i);
    static EcsForeachQuery holder;
    static const EcsTerm terms[] = {EcsIn(QPos)};
    ecs_foreach_query_prepare(t.w, &holder, terms, 1);
    EcsIter it = {};
    i32 done = 1;
    // Passing a pointer to a nonzero flag asks for whole tables; the tests above pass null to get
    // slices.
    i32 whole = 1;
    u32 rows = 0;
    while (ecs_foreach(&it, &holder, &done, &whole)) {
        done = 0;
        rows += it.count;
        done = 1;
    }
    EXPECT_EQ(rows, 10u);
    EcsIter again = {};
    // Leaves the flag as a break in the body would. The iterator is fresh, so the flag alone
    // triggers the assert.
    done = 0;
    EXPECT_DEATH(ecs_foreach(&again, &holder, &done, &whole), "ecs_foreach: `break` out of body is unsupported");
}

}  // namespace
