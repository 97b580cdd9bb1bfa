// Systems, the schedule and the flush, on real lanes.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/qv/engine/ecs/ecs_test_register.h"
#include "tests/qv/engine/ecs/ecs_test_world.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

struct SPos {
    f32 x, y, z;
};
struct SVel {
    f32 x, y, z;
};
struct SHp {
    u32 v;
};
struct SOther {
    u32 v;
};
struct SRes {
    u32 v;
};
struct SRes2 {
    u32 v;
};

// Guards g_calls and g_seen, which bodies on several lanes append to at once. The tests read them
// without it after run_world has returned.
std::mutex g_mu;
// One body call: which task it was, how many rows the earlier tables hold (row_base), and its
// range within the current table.
struct Call {
    u32 task;
    u32 row_base;
    u32 first_row;
    u32 count;
    // Lanes record in no fixed order, so the tests sort the calls before comparing them.
    bool operator<(const Call& o) const {
        return std::tie(task, row_base, first_row, count) < std::tie(o.task, o.row_base, o.first_row, o.count);
    }
    bool operator==(const Call& o) const {
        return task == o.task && row_base == o.row_base && first_row == o.first_row && count == o.count;
    }
};
std::vector<Call> g_calls;
std::vector<std::string> g_order;

void record(EcsIter* it) {
    std::lock_guard<std::mutex> g(g_mu);
    g_calls.push_back({it->task_index, it->row_base, it->first_row, it->count});
}

// Separate functions with the same content, because a world identifies a system by its function
// pointer and one shared body would give one system.
void body_a(EcsIter* it) { record(it); }
void body_b(EcsIter* it) { record(it); }

const EcsTerm kPosInOut[] = {EcsInOut(SPos)};

// Asking again for a known body returns the existing record. The new terms, lane mode and name are
// ignored.
TEST(EcsSystem, OneRecordPerBody) {
    EcsTestWorld t;
    EcsSystem* a = ecs_system_get_or_create(t.w, body_a, kPosInOut, 1, ECS_LANES_SINGLE, 0, "a");
    const EcsTerm other[] = {EcsIn(SVel)};
    EcsSystem* again = ecs_system_get_or_create(t.w, body_a, other, 1, ECS_LANES_SLICED, 0, "renamed");
    EXPECT_EQ(a, again);
    EXPECT_EQ(again->index, 0u);
    EXPECT_STREQ(again->name, "a");
    EcsSystem* b = ecs_system_get_or_create(t.w, body_b, kPosInOut, 1, ECS_LANES_SINGLE, 0, "b");
    EXPECT_EQ(b->index, 1u);
    EXPECT_EQ(ecs_system_find(t.w, body_b), b);
    EXPECT_EQ(ecs_system_get(t.w, 1), b);
    // The reader and writer lists of SPos name both systems.
    EcsComponentTables* list = ecs_component_tables(t.w, ecs_test_reg(t.w, EcsIn(SPos)));
    // An in-out term puts a system in both lists, so two systems give two readers and two writers.
    // The list items are system indices.
    ASSERT_EQ(list->systems.writer_count, 2);
    ASSERT_EQ(list->systems.reader_count, 2);
    EXPECT_EQ(list->systems.writer_items[1], 1);
}

void ext_body(EcsIter*) {}

// Checks what registration derives from the terms: flags on the system, and entries in the lists
// of its resources.
TEST(EcsSystem, RegistrationFlagsAndLists) {
    EcsTestWorld t;
    EcsWorld* w = t.w;
    u32 res = ecs_resource_register(w, 4, 4, "SRes");
    const EcsTerm ext[] = {EcsIn(SPos), EcsExternOut(SVel)};
    EcsSystem* e = ecs_system_get_or_create(w, ext_body, ext, 2, ECS_LANES_SLICED, 0, "ext");
    // The extern write sets the serial flag, and the extern term takes no column, so just SPos is
    // counted.
    EXPECT_EQ(e->serial, 1u);
    EXPECT_EQ(e->query->column_count, 1u);
    const EcsTerm reads_res[] = {EcsResIn(SRes)};
    EcsSystem* r = ecs_system_get_or_create(w, body_a, reads_res, 1, ECS_LANES_CLAIMED, 0, "res");
    EXPECT_EQ(r->resource_only, 1u);
    // Asked for as claimed, but a system with nothing but resource terms has no rows to claim and
    // is stored as sliced.
    EXPECT_EQ(r->lane_mode, ECS_LANES_SLICED);
    EXPECT_EQ(r->serial, 0u);
    EcsResource* record = ecs_resource_record(w, res);
    EXPECT_EQ(record->systems.reader_count, 1);
    EXPECT_EQ(record->systems.writer_count, 0);
    const EcsTerm writes_res[] = {EcsResOut(SRes)};
    EcsSystem* wr = ecs_system_get_or_create(w, body_b, writes_res, 1, ECS_LANES_SLICED, 0, "wres");
    // Writing a resource sets the flag; the system above, which just reads it, has 0.
    EXPECT_EQ(wr->serial, 1u);
    EXPECT_EQ(record->systems.writer_count, 1);
}

std::atomic<u32> g_missing_runs;
void missing_body(EcsIter*) { g_missing_runs++; }

// Terms are resolved when the system is created. SRes2 does not exist then, and registering it
// afterwards does not repair the system, so the body never runs.
TEST(EcsSystem, AResourceRegisteredAfterTheSystemBlocksItAndIsReported) {
    g_missing_runs = 0;
    TestLogCapture log;
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        const EcsTerm terms[] = {EcsResIn(SRes2)};
        EcsSystem* s = ecs_system_get_or_create(w, missing_body, terms, 1, ECS_LANES_SINGLE, 0, "late");
        ecs_resource_register(w, 4, 4, "SRes2");
        ecs_system_run(w, s->index);
        ecs_flush_frame(w, 0.f);
        // Nothing is queued for this second flush, so it covers every system, the blocked one too.
        // The warning must still appear just once over both flushes.
        ecs_flush_frame(w, 0.f);
    });
    EXPECT_EQ(g_missing_runs.load(), 0u);
    EXPECT_EQ(log.only(LOG_WARN, "ecs"), qv_test_msg(ECS_SYSTEM_MSG_MISSING_RESOURCE, "late", "SRes2"));
    ecs_world_destroy(w);
}

// Adds n entities with x counting from 0. A nonzero extra moves them on to a second table, and 0
// can stand for none because component ids start at 8.
void spawn_rows(EcsWorld* w, u32 n, u64 extra = 0) {
    u64 pos = ecs_test_reg(w, EcsIn(SPos));
    for (u32 i = 0; i < n; ++i) {
        EcsEntity e = ecs_new_entity(w);
        SPos p = {(f32)i, 0, 0};
        ecs_set(w, e, pos, &p);
        if (extra) ecs_add_id(w, e, extra);
    }
}

// Two rows on four lanes make two tasks of one row each. Tasks without rows do not call the body.
TEST(EcsSystem, SlicedOverTwoRowsOnFourLanesRunsTasksZeroAndOne) {
    g_calls.clear();
    // Static, so the captureless lambda can set it and the check after run_world can read it.
    static EcsSystem* s;
    EcsWorld* w = run_world(4, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            spawn_rows(w, 2);
            s = ecs_system_get_or_create(w, body_a, kPosInOut, 1, ECS_LANES_SLICED, 0, "sliced");
            ecs_system_run(w, s->index);
        }
        // Lane 0 alone sets up and queues, but every lane must call the flush, as the lanes carry
        // it out together.
        ecs_flush_frame(w, 0.f);
    });
    std::sort(g_calls.begin(), g_calls.end());
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], (Call{0, 0, 0, 1}));
    EXPECT_EQ(g_calls[1], (Call{1, 0, 1, 1}));
    // Refreshed after both: nothing reads as changed for the system now.
    EXPECT_FALSE(ecs_query_changed(s->query));
    ecs_world_destroy(w);
}

// A task index with the number of lanes its job ran on. The set of these pairs shows how wide a
// flush was.
struct LaneSeen {
    u32 task, lanes;
    bool operator<(const LaneSeen& o) const { return std::tie(task, lanes) < std::tie(o.task, o.lanes); }
    bool operator==(const LaneSeen& o) const { return task == o.task && lanes == o.lanes; }
};
std::vector<LaneSeen> g_seen;
// Written between flushes and read by the bodies inside them, so it doesn't change while tasks
// run.
u32 g_value;

void note_lanes(EcsIter* it) {
    std::lock_guard<std::mutex> g(g_mu);
    g_seen.push_back({it->task_index, it->lane_count});
}

// Sets SHp (set_hp) or SOther to the frame's value on every row, as deferred commands.
template <int Other>
void set_value(EcsIter* it) {
    note_lanes(it);
    // Other makes two functions out of one template, and therefore two systems, one per component.
    const u64 id = Other ? ecs_test_reg(it->world, EcsIn(SOther)) : ecs_test_reg(it->world, EcsIn(SHp));
    for (u32 i = 0; i < it->count; ++i) {
        // The value encodes the row: in frame two, row 5 gets 2000 + 5. Slices give the same
        // numbers as one whole pass because first_row is added.
        const u32 v = g_value + it->first_row + i;
        // Setting a component the row lacks would move it to another table during iteration, so
        // the command is deferred. The value has to be taken during this call, as v is gone after
        // the loop step.
        ecs_set(it->world, it->entities[i], id, &v);
    }
}

TEST(EcsFlush, FromAOneLaneScopeAJobAsWideAsItsRowsAppliesEveryLanesCommandsEveryFrame) {
    // A one-lane scope with three idle job lanes, as the engine frame runs: 64 rows at 16 a lane
    // take all four lanes, and two flushes in one scope keep the commands of both; at the default
    // minimum the same rows run on one lane. Without the scope each flush applies its own commands.
    for (auto [min_rows, scoped] : {std::pair{16u, true}, {0u, true}, {16u, false}}) {
        g_seen.clear();
        // Statics carry the case into the lambda, which has no captures.
        static u32 min_rows_now;
        static bool scoped_now;
        min_rows_now = min_rows;
        scoped_now = scoped;
        static std::vector<u32> hp, other;
        hp.clear();
        other.clear();
        EcsWorld* w = run_world(
            1,
            [](EcsWorld* w, u32) {
                spawn_rows(w, 64);
                EcsSystem* a = ecs_system_get_or_create(w, set_value<0>, kPosInOut, 1, ECS_LANES_SLICED, 0, "hp");
                EcsSystem* b = ecs_system_get_or_create(w, set_value<1>, kPosInOut, 1, ECS_LANES_CLAIMED, 0, "other");
                // 64 rows at a minimum of 16 per lane allow 64 / 16 = 4 lanes. The value 0 selects
                // the default minimum.
                a->min_rows_per_lane = b->min_rows_per_lane = min_rows_now;
                for (u32 frame = 0; frame < 2; ++frame) {
                    // The frames write 1000 + i and 2000 + i. Finding 2000 + i at the end proves
                    // that the second frame's commands took effect too.
                    g_value = 1000 * (frame + 1);
                    // With a scope, both flushes share it, and the first one's commands must
                    // survive the second flush.
                    if (scoped_now) ecs_scope_begin(w);
                    ecs_system_run(w, a->index);
                    ecs_flush_frame(w, 0.f);
                    ecs_system_run(w, b->index);
                    ecs_flush_frame(w, 0.f);
                    if (scoped_now) ecs_scope_end(w);
                }
                const u64 hp_id = ecs_test_reg(w, EcsIn(SHp)), other_id = ecs_test_reg(w, EcsIn(SOther));
                for (u32 i = 0; i < 64; ++i) {
                    // Row i belongs to entity 385 + i, as these are the first entities of a new
                    // world. A missing component is read as 0, which matches no expected value.
                    const u32* h = (const u32*)ecs_get(w, 385 + i, hp_id);
                    const u32* o = (const u32*)ecs_get(w, 385 + i, other_id);
                    hp.push_back(h ? *h : 0);
                    other.push_back(o ? *o : 0);
                }
            },
            nullptr, QV_MB(1), 4);
        // Holds the world for the rest of this round; no explicit destroy follows.
        WorldGuard guard{w};
        std::vector<u32> want;
        for (u32 i = 0; i < 64; ++i) want.push_back(2000 + i);
        EXPECT_EQ(hp, want) << min_rows << scoped;
        EXPECT_EQ(other, want) << min_rows << scoped;
        std::sort(g_seen.begin(), g_seen.end());
        // Two systems over two frames note the same pairs repeatedly, so duplicates are dropped
        // before comparing.
        g_seen.erase(std::unique(g_seen.begin(), g_seen.end()), g_seen.end());
        const std::vector<LaneSeen> wide = {{0, 4}, {1, 4}, {2, 4}, {3, 4}}, narrow = {{0, 1}};
        EXPECT_EQ(g_seen, min_rows ? wide : narrow) << scoped;
    }
}

// Blocks are cut from the rows of all tables in a line, here 100 + 28. With 64 a block, the second
// covers rows 64 to 127 and reaches the body as two calls: 36 rows of the first table and 28 of
// the second.
TEST(EcsSystem, ClaimedBlocksSpanTables) {
    // The default block of 64 rows, and a system's own claim size of 30.
    using Pieces = std::vector<std::tuple<u32, u32, u32>>;
    const std::pair<u32, Pieces> cases[] = {
        {0, {{0, 0, 64}, {0, 64, 36}, {100, 0, 28}}},
        {30, {{0, 0, 30}, {0, 30, 30}, {0, 60, 30}, {0, 90, 10}, {100, 0, 20}, {100, 20, 8}}},
    };
    for (const auto& [claim_rows, expected] : cases) {
        g_calls.clear();
        static u32 claim_rows_now;
        claim_rows_now = claim_rows;
        EcsWorld* w = run_world(4, [](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                spawn_rows(w, 100);
                spawn_rows(w, 28, ecs_test_reg(w, EcsIn(SHp)));
                EcsSystem* s = ecs_system_get_or_create(w, body_a, kPosInOut, 1, ECS_LANES_CLAIMED, 0, "claimed");
                // 0 keeps the default block. With 30 the fourth block covers rows 90 to 119, split
                // into the last 10 of one table and the first 20 of the next.
                s->claim_rows = claim_rows_now;
                ecs_system_run(w, s->index);
            }
            ecs_flush_frame(w, 0.f);
        });
        Pieces pieces;
        // The task index is left out, since which lane claims a block depends on timing.
        for (const Call& c : g_calls) pieces.emplace_back(c.row_base, c.first_row, c.count);
        std::sort(pieces.begin(), pieces.end());
        EXPECT_EQ(pieces, expected) << claim_rows;
        ecs_world_destroy(w);
    }
}

TEST(EcsSystem, ResourceOnlyClaimedRunsOncePerLaneOfTheFlushItsWorkQueryNeeds) {
    // From a one-lane scope with three idle job lanes: without a work query the system counts as one
    // row and runs once, on one lane; with one over rows enough for every lane it runs once per lane.
    for (u32 rows : {0u, 4u}) {
        g_calls.clear();
        static u32 work_rows;
        static EcsQuery work;
        work_rows = rows;
        EcsWorld* w = run_world(1, [](EcsWorld* w, u32 lane) {
            if (lane == 0) {
                ecs_resource_register(w, 4, 4, "SRes");
                const EcsTerm terms[] = {EcsResInOut(SRes)};
                EcsSystem* s = ecs_system_get_or_create(w, body_a, terms, 1, ECS_LANES_CLAIMED, 0, "res");
                // One row is enough for a lane, so the width follows the row count: 4 work rows
                // give four lanes, and the single row counted without a work query gives one.
                s->min_rows_per_lane = 1;
                if (work_rows) {
                    spawn_rows(w, work_rows);
                    // The work query only supplies a row count. The system still has no row terms
                    // of its own.
                    ecs_query_init(&work, w, kPosInOut, 1);
                    ecs_query_register(&work);
                    s->work_query = &work;
                }
                ecs_system_run(w, s->index);
            }
            ecs_flush_frame(w, 0.f);
        }, nullptr, QV_MB(1), 4);
        std::sort(g_calls.begin(), g_calls.end());
        const u32 lanes = rows ? 4u : 1u;
        ASSERT_EQ(g_calls.size(), lanes);
        // A system with only resource terms sees one row per task, while ecs_foreach gives a count
        // of 0 for such a query.
        for (u32 i = 0; i < lanes; ++i) EXPECT_EQ(g_calls[i], (Call{i, 0, 0, 1}));
        ecs_world_destroy(w);
    }
}

// The record stores the flush generation it was last queued for. Since that equals the world's,
// the second call leaves the run list and its hash unchanged.
TEST(EcsSystem, QueueingTwiceQueuesOnce) {
    EcsTestWorld t;
    EcsSystem* a = ecs_system_get_or_create(t.w, body_a, kPosInOut, 1, ECS_LANES_SINGLE, 0, "a");
    ecs_system_run(t.w, a->index);
    u64 hash = t.w->run_hash;
    ecs_system_run(t.w, a->index);
    EXPECT_EQ(t.w->run_count, 1);
    EXPECT_EQ(t.w->run_hash, hash);
    EXPECT_EQ(a->run_generation, t.w->flush_generation);
}

// ---------------------------------------------------------------------------
// Schedule

void body_c(EcsIter* it) { record(it); }
void body_d(EcsIter* it) { record(it); }

// The argument is a place in the run list, but the values returned are system indices. With B
// (index 1) queued before A, place 1 lists 1 and not 0.
std::vector<i32> deps_of(const EcsWorld* w, u32 position) {
    std::vector<i32> out;
    for (i32 i = 0; i < w->schedule.dep_counts[position]; ++i) out.push_back(w->schedule.deps[position][i]);
    return out;
}

// Works on task handles, where each system and step takes as many as it has tasks. Sorted, so the
// tests don't rely on the stored order.
std::vector<u32> task_deps_of(const EcsWorld* w, u32 handle) {
    std::vector<u32> out;
    for (u32 i = 0; i < w->schedule.task_dep_counts[handle]; ++i) out.push_back(w->schedule.task_deps[handle][i]);
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the schedule of the given systems queued in order, inside one flush on `lanes` lanes;
// returns the world with the schedule of that flush.
EcsWorld* schedule_of(u32 lanes, const std::function<void(EcsWorld*)>& setup, i32 steps = 1) {
    // Capturing by reference works because run_world returns after its lanes have finished. The
    // flush leaves its schedule in the world for the tests to read.
    return run_world(lanes, [&](EcsWorld* w, u32 lane) {
        if (lane == 0) setup(w);
        EcsFlushDesc desc = {0.f, steps};
        ecs_flush(w, &desc);
    });
}

// Queue order decides who waits, not creation order or who writes: the system queued second
// depends on the first in both rounds.
TEST(EcsSchedule, AWriterAndAReaderOfASharedTableRunInQueueOrder) {
    const EcsTerm writes[] = {EcsInOut(SPos)};
    const EcsTerm reads[] = {EcsIn(SPos)};
    for (int reversed = 0; reversed < 2; ++reversed) {
        EcsWorld* w = schedule_of(1, [&](EcsWorld* w) {
            spawn_rows(w, 3);
            EcsSystem* a = ecs_system_get_or_create(w, body_a, writes, 1, ECS_LANES_SINGLE, 0, "A");
            EcsSystem* b = ecs_system_get_or_create(w, body_b, reads, 1, ECS_LANES_SINGLE, 0, "B");
            ecs_system_run(w, reversed ? b->index : a->index);
            ecs_system_run(w, reversed ? a->index : b->index);
        });
        WorldGuard guard{w};
        EXPECT_TRUE(deps_of(w, 0).empty());
        EXPECT_EQ(deps_of(w, 1), std::vector<i32>{reversed ? 1 : 0}) << "reversed " << reversed;
    }
}

// Both systems name SPos, but A skips tables with SHp and B needs them, so they never meet and may
// overlap. An extern read can reach rows in any table, so the schedule must then order B after A.
TEST(EcsSchedule, NoSharedTableNoOrderUnlessExtern) {
    const EcsTerm writes[] = {EcsInOut(SPos), EcsNot(SHp)};
    const EcsTerm reads[] = {EcsIn(SPos), EcsIn(SHp)};
    const EcsTerm reads_ext[] = {EcsIn(SHp), EcsExternIn(SPos)};
    for (int with_extern = 0; with_extern < 2; ++with_extern) {
        EcsWorld* w = schedule_of(1, [&](EcsWorld* w) {
            spawn_rows(w, 3);
            spawn_rows(w, 3, ecs_test_reg(w, EcsIn(SHp)));
            EcsSystem* a = ecs_system_get_or_create(w, body_a, writes, 2, ECS_LANES_SINGLE, 0, "A");
            EcsSystem* b = with_extern ? ecs_system_get_or_create(w, body_b, reads_ext, 2, ECS_LANES_SINGLE, 0, "B")
                                       : ecs_system_get_or_create(w, body_b, reads, 2, ECS_LANES_SINGLE, 0, "B");
            ecs_system_run(w, a->index);
            ecs_system_run(w, b->index);
        });
        WorldGuard guard{w};
        EXPECT_EQ(deps_of(w, 1).size(), with_extern ? 1u : 0u);
    }
}

// Equal slices of the same rows let task t of B wait for just task t of A, because the other tasks
// touch other rows. The single task of C covers all rows and waits for all four.
TEST(EcsSchedule, SlicedChainsLaneToLaneAndSingleWaitsForAll) {
    const EcsTerm writes[] = {EcsInOut(SPos)};
    EcsWorld* w = schedule_of(4, [&](EcsWorld* w) {
        spawn_rows(w, 16);
        EcsSystem* a = ecs_system_get_or_create(w, body_a, writes, 1, ECS_LANES_SLICED, 0, "A");
        EcsSystem* b = ecs_system_get_or_create(w, body_b, writes, 1, ECS_LANES_SLICED, 0, "B");
        EcsSystem* c = ecs_system_get_or_create(w, body_c, writes, 1, ECS_LANES_SINGLE, 0, "C");
        ecs_system_run(w, a->index);
        ecs_system_run(w, b->index);
        ecs_system_run(w, c->index);
    });
    WorldGuard guard{w};
    // Handles: A 0..3, B 4..7, C 8.
    for (u32 t = 0; t < 4; ++t) EXPECT_EQ(task_deps_of(w, 4 + t), std::vector<u32>{t});
    // C waits for all of B; A is implied through B and dropped by the reduction.
    EXPECT_EQ(task_deps_of(w, 8), (std::vector<u32>{4, 5, 6, 7}));
    // The dependencies between systems keep A, though the reduction dropped it for the tasks. The
    // two lists are not interchangeable.
    EXPECT_EQ(deps_of(w, 2), (std::vector<i32>{0, 1}));
}

// Two sliced writers of one resource get no order between them. As soon as one of them is single,
// the pair is ordered by the queue.
TEST(EcsSchedule, ResourceWritersAreOrderedOnlyWhenOneIsSingle) {
    const EcsTerm out[] = {EcsResOut(SRes)};
    for (int single = 0; single < 2; ++single) {
        EcsWorld* w = schedule_of(2, [&](EcsWorld* w) {
            ecs_resource_register(w, 4, 4, "SRes");
            EcsSystem* a = ecs_system_get_or_create(w, body_a, out, 1, ECS_LANES_SLICED, 0, "A");
            EcsSystem* b =
                ecs_system_get_or_create(w, body_b, out, 1, single ? ECS_LANES_SINGLE : ECS_LANES_SLICED, 0, "B");
            ecs_system_run(w, a->index);
            ecs_system_run(w, b->index);
        });
        WorldGuard guard{w};
        EXPECT_EQ(deps_of(w, 1).size(), single ? 1u : 0u);
    }
}

TEST(EcsSchedule, TwoStepsWaitForTheDependantsOfThePreviousStep) {
    const EcsTerm writes[] = {EcsInOut(SPos)};
    const EcsTerm reads[] = {EcsIn(SPos)};
    g_calls.clear();
    EcsWorld* w = schedule_of(
        1,
        [&](EcsWorld* w) {
            spawn_rows(w, 2);
            EcsSystem* a = ecs_system_get_or_create(w, body_a, writes, 1, ECS_LANES_SINGLE, 0, "A");
            EcsSystem* b = ecs_system_get_or_create(w, body_b, reads, 1, ECS_LANES_SINGLE, 0, "B");
            ecs_system_run(w, a->index);
            ecs_system_run(w, b->index);
        },
        2);
    WorldGuard guard{w};
    // Handles: step 0 A 0, B 1; step 1 A 2, B 3. Step 1's A waits for step 0's B (which implies A).
    EXPECT_EQ(task_deps_of(w, 1), std::vector<u32>{0});
    // A writes what B reads, so the second step's A must hold back until the first step's B is
    // done; otherwise B could read values from the next step.
    EXPECT_EQ(task_deps_of(w, 2), std::vector<u32>{1});
    EXPECT_EQ(task_deps_of(w, 3), std::vector<u32>{2});
    // Two systems over two steps make four calls.
    EXPECT_EQ(g_calls.size(), 4u);
}

// Schedules are cached by what was queued and which tables exist. The cache has 16 places, and the
// tests below fill it and then push one entry out.
TEST(EcsSchedule, CachedUntilATableAppearsAndTheSeventeenthEvictsTheOldest) {
    static void (*bodies[])(EcsIter*) = {body_a, body_b, body_c, body_d};
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        spawn_rows(w, 2);
        u32 idx[4];
        const EcsTerm writes[] = {EcsInOut(SPos)};
        for (u32 i = 0; i < 4; ++i) idx[i] = ecs_system_get_or_create(w, bodies[i], writes, 1, 1, 0, "s")->index;
        // Queues the systems in the mask in ascending order, so 0b0011 gives the same run list
        // each time and can hit the cache.
        auto frame = [&](u32 mask) {
            for (u32 i = 0; i < 4; ++i) {
                if (mask & (1u << i)) ecs_system_run(w, idx[i]);
            }
            ecs_flush_frame(w, 0.f);
        };
        auto valid = [&] {
            u32 n = 0;
            for (const EcsScheduleCacheEntry& e : w->sched_cache) n += e.valid;
            return n;
        };
        // Gives the key of the last valid entry, which is the wanted one just while a single entry
        // is valid.
        auto only_key = [&] {
            u64 key = 0;
            for (const EcsScheduleCacheEntry& e : w->sched_cache) key = e.valid ? e.key : key;
            return key;
        };
        frame(0b0011);
        EXPECT_EQ(valid(), 1u);
        u64 first_key = only_key();
        u32 clock = w->sched_clock;
        frame(0b0011);
        EXPECT_EQ(valid(), 1u);
        EXPECT_EQ(w->sched_clock, clock + 1);  // found and stamped, not rebuilt
        // Creates the table {SPos, SHp}. The same run list then needs a new schedule, and the old
        // entry stays until it is evicted.
        spawn_rows(w, 1, ecs_test_reg(w, EcsIn(SHp)));
        frame(0b0011);
        EXPECT_EQ(valid(), 2u);
        // Orders of the four systems give distinct run lists: 15 more schedules, 17 in all.
        u32 perms[][4] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 1, 0, 3}, {3, 2, 1, 0}, {0, 2, 1, 3}, {0, 3, 2, 1},
                          {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 1, 2, 0},
                          {0, 1, 3, 2}, {1, 0, 3, 2}, {2, 1, 3, 0}};
        // Queued directly, because the frame helper cannot produce any order but the ascending
        // one.
        for (auto& p : perms) {
            for (u32 i = 0; i < 4; ++i) ecs_system_run(w, idx[p[i]]);
            ecs_flush_frame(w, 0.f);
        }
        EXPECT_EQ(valid(), 16u);
        // The least recently used entry, the first one, was replaced.
        for (const EcsScheduleCacheEntry& e : w->sched_cache) EXPECT_FALSE(e.valid && e.key == first_key);
    });
    ecs_world_destroy(w);
}

std::atomic<u32> g_all_runs;
void counting_body(EcsIter*) { g_all_runs++; }
void counting_body2(EcsIter*) { g_all_runs++; }

// An empty queue means all systems, while zero steps means none, even with a system queued. A
// flush of zero steps still ends its generation and empties the queue.
TEST(EcsFlush, NothingQueuedRunsEverySystemAndZeroStepsRunNone) {
    g_all_runs = 0;
    static EcsEntity made;
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            spawn_rows(w, 3);
            ecs_system_get_or_create(w, counting_body, kPosInOut, 1, ECS_LANES_SINGLE, 0, "one");
            ecs_system_get_or_create(w, counting_body2, kPosInOut, 1, ECS_LANES_SINGLE, 0, "two");
        }
        ecs_flush_frame(w, 0.f);
        // Taken before the second flush, so that the check can see that flush raise the generation
        // by exactly one.
        u32 gen = w->flush_generation;
        sync();
        if (lane == 0) {
            EXPECT_EQ(g_all_runs.load(), 2u);
            ecs_system_run(w, 0);
        }
        ecs_scope_begin(w);
        if (lane == 0) made = ecs_new_entity(w);
        EcsFlushDesc none = {0.f, 0};
        ecs_flush(w, &none);
        ecs_scope_end(w);
        if (lane == 0) {
            EXPECT_EQ(g_all_runs.load(), 2u);
            EXPECT_EQ(w->flush_generation, gen + 1);
            EXPECT_EQ(w->run_count, 0);
            // The entity was made inside the scope, before the flush that ran nothing, and must be
            // alive once the scope has ended.
            EXPECT_TRUE(ecs_is_alive(w, made));
        }
    });
    ecs_world_destroy(w);
}

// A null description is refused on every lane alike: the lanes stay in step and the next flush runs.
TEST(EcsFlush, ANullDescriptionIsRefusedAndTheLanesStayInStep) {
    g_all_runs = 0;
    TestLogCapture log;
    EcsWorld* w = run_world(4, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            spawn_rows(w, 3);
            ecs_system_get_or_create(w, counting_body, kPosInOut, 1, ECS_LANES_SINGLE, 0, "one");
        }
        ecs_flush(w, nullptr);
        // With both arguments null, the world is the one reported; the log checks at the end
        // expect one message for each argument.
        ecs_flush(nullptr, nullptr);
        sync();
        if (lane == 0) {
            EXPECT_EQ(g_all_runs.load(), 0u);
        }
        // Lane 0 queued nothing, so this flush runs the one registered system once. A lane that
        // had gone further than the others in the refused calls would upset the sync or this
        // flush.
        ecs_flush_frame(w, 0.f);
        if (lane == 0) {
            EXPECT_EQ(g_all_runs.load(), 1u);
        }
    });
    ecs_world_destroy(w);
    EXPECT_TRUE(log.has(LOG_ERROR, "ecs", qv_test_msg(ECS_FLUSH_MSG_NULL_ARGUMENT, "desc")));
    EXPECT_TRUE(log.has(LOG_ERROR, "ecs", qv_test_msg(ECS_FLUSH_MSG_NULL_ARGUMENT, "world")));
}

// The run list is the world's: queueing inside a caller's own temporary scope that ends before
// the flush leaves it intact.
TEST(EcsFlush, QueueingInsideACallersTemporaryScope) {
    // The second scratch scope overwrites its block with 0xFF. A run list stored in scratch memory
    // would be destroyed by that.
    g_calls.clear();
    EcsWorld* w = run_world(2, [](EcsWorld* w, u32 lane) {
        if (lane == 0) {
            spawn_rows(w, 3);
            EcsSystem* a = ecs_system_get_or_create(w, body_a, kPosInOut, 1, ECS_LANES_SINGLE, 0, "A");
            // Registered but not queued. Had the run list been lost, the flush would run every
            // system and there would be two calls, not one.
            ecs_system_get_or_create(w, body_b, kPosInOut, 1, ECS_LANES_SINGLE, 0, "B");
            ScratchScope s;
            tctx_scratch_begin(&s, nullptr);
            ecs_system_run(w, a->index);
            tctx_temp_end(&s.temp);
            // Whatever reuses the scratch memory now must not change what was queued.
            ScratchScope t;
            tctx_scratch_begin(&t, nullptr);
            memset(t.allocator.alloc(t.allocator.user, 4096, 16, 0), 0xFF, 4096);
            tctx_temp_end(&t.temp);
        }
        ecs_flush_frame(w, 0.f);
    });
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].count, 3u);
    ecs_world_destroy(w);
}

// ---------------------------------------------------------------------------
// Determinism: the same systems on 1, 4 and 16 lanes give the same world.

const EcsTerm kMove[] = {EcsIn(SVel), EcsInOut(SPos)};
// The term order here is the order of col and written in the body, so the two must be changed
// together.
const EcsTerm kHp[] = {EcsInOut(SHp), EcsIn(SPos)};
// Rows that gained SOther drop out of this query, so the rows it numbers differ from frame to
// frame.
const EcsTerm kSpawner[] = {EcsIn(SPos), EcsNot(SOther)};

// Integrates velocity over the step: with vx = 1.5 and dt = 0.5, x grows by 0.75 a frame.
void move_body(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kMove, 2, col);
    SVel* v = (SVel*)col[0];
    SPos* p = (SPos*)col[1];
    for (u32 i = 0; i < it->count; ++i) {
        p[i].x += v[i].x * it->dt;
        p[i].y += v[i].y * it->dt;
    }
    // One flag per term, in term order: SVel is read, SPos was written. Unless SPos is marked,
    // change detection has no sign of writes made straight through the column pointer.
    int written[2] = {0, 1};
    ecs_iter_mark_written(it, kMove, 2, written);
}

void hp_body(EcsIter* it) {
    void* col[2];
    ecs_iter_bind_columns(it, kHp, 2, col);
    SHp* h = (SHp*)col[0];
    SPos* p = (SPos*)col[1];
    for (u32 i = 0; i < it->count; ++i) {
        // Reads the position after move_body has changed it, because move is queued first and both
        // systems use SPos. The result thus depends on the schedule keeping that order.
        h[i].v += (u32)p[i].x;
        // Structural changes from tasks: deferred and applied in schedule order.
        if (h[i].v % 7 == 0) {
            // For example, entity number 14 has no velocity, so x stays 14 and the first frame
            // makes v = 14 + 14 = 28. As 28 % 7 is 0, it gets SOther with 28.
            SOther o = {h[i].v};
            ecs_set(it->world, it->entities[i], ecs_test_reg(it->world, EcsIn(SOther)), &o);
        }
        // Also hits entities without SVel, which the query does not ask for: number 40 reaches 80
        // in the first frame, 80 % 11 is 3, and it never had a velocity to remove.
        if (h[i].v % 11 == 3) ecs_remove(it->world, it->entities[i], ecs_test_reg(it->world, EcsIn(SVel)));
    }
    int written[2] = {1, 0};
    ecs_iter_mark_written(it, kHp, 2, written);
}

void tagger_body(EcsIter* it) {
    u64 other = ecs_test_reg(it->world, EcsIn(SOther));
    for (u32 i = 0; i < it->count; ++i) {
        // row_base + first_row + i numbers a row across all matched tables. Row 35 is picked
        // whether it is in one large slice or in one of sixteen small ones.
        if ((it->row_base + it->first_row + i) % 5 == 0) {
            SOther o = {it->task_index};
            // Replaces the task index by the row number. The task index depends on the lane count
            // and would make the final worlds differ.
            o.v = it->row_base + it->first_row + i;
            ecs_set(it->world, it->entities[i], other, &o);
        }
    }
}

// Builds a world, runs four frames on the given number of lanes and returns the final world as
// bytes, so that whole worlds can be compared.
std::string run_frames(u32 lanes) {
    std::string result;
    EcsWorld* w = run_world(
        lanes,
        [&](EcsWorld* w, u32 lane) {
            // Shared by the lanes and filled by lane 0. Each call of run_frames builds a new world
            // and sets the indices again.
            static u32 idx[3];
            if (lane == 0) {
                u64 pos = ecs_test_reg(w, EcsIn(SPos)), vel = ecs_test_reg(w, EcsIn(SVel)), hp = ecs_test_reg(w, EcsIn(SHp));
                // Registered up front, so the id of SOther does not depend on which task happens
                // to ask for it first.
                ecs_test_reg(w, EcsIn(SOther));
                for (u32 i = 0; i < 700; ++i) {
                    EcsEntity e = ecs_new_entity(w);
                    SPos p = {(f32)i, (f32)(i % 13), 0};
                    ecs_set(w, e, pos, &p);
                    // Velocity goes to odd numbers and SHp to those not divisible by 3, which
                    // spreads the 700 entities over four tables for the systems to match in
                    // different combinations.
                    if (i % 2) {
                        SVel v = {1.5f, -0.5f, 0};
                        ecs_set(w, e, vel, &v);
                    }
                    if (i % 3) {
                        SHp h = {i};
                        ecs_set(w, e, hp, &h);
                    }
                }
                idx[0] = ecs_system_get_or_create(w, move_body, kMove, 2, ECS_LANES_SLICED, 0, "move")->index;
                idx[1] = ecs_system_get_or_create(w, hp_body, kHp, 2, ECS_LANES_CLAIMED, 0, "hp")->index;
                idx[2] = ecs_system_get_or_create(w, tagger_body, kSpawner, 2, ECS_LANES_SLICED, 0, "tag")->index;
            }
            for (int frame = 0; frame < 4; ++frame) {
                // In the first round this also makes the other lanes wait for lane 0 to finish
                // building the world.
                sync();
                ecs_scope_begin(w);
                if (lane == 0) {
                    for (u32 i = 0; i < 3; ++i) ecs_system_run(w, idx[i]);
                }
                ecs_flush_frame(w, 0.5f);
                // The bodies' deferred sets and removes are applied by the end of the scope, so
                // the next frame starts with the rows in their new tables.
                ecs_scope_end(w);
            }
            // Taken on one lane after the last scope has ended, when no deferred command is left
            // to change the world.
            if (lane == 0) result = ecs_test_world_bytes(w);
        },
        nullptr, QV_MB(8));
    ecs_world_destroy(w);
    return result;
}

TEST(EcsFlush, TheSameSystemsGiveTheSameWorldOnOneFourAndSixteenLanes) {
    std::string one = run_frames(1);
    // Guards the comparison, because two empty strings would be equal as well.
    ASSERT_FALSE(one.empty());
    // Repeated because timing between lanes varies from run to run, and an order that depends on
    // it might match once by luck.
    for (int rep = 0; rep < 2; ++rep) {
        // Comparing inside EXPECT_TRUE keeps the bytes of both worlds out of a failure message.
        EXPECT_TRUE(one == run_frames(4));
        EXPECT_TRUE(one == run_frames(16));
    }
}

// ---------------------------------------------------------------------------
// Limits

void chain_body(EcsIter*) {}

// Each system conflicts with all those before it, which makes 1500 * 1499 / 2 = 1124250
// dependencies.
TEST(EcsFlushDeathTest, AScheduleLargerThanItsArenaFailsClearly) {
    EXPECT_DEATH(
        {
            run_world(1, [](EcsWorld* w, u32) {
                spawn_rows(w, 1);
                // 1500 conflicting systems: 1.1 million dependencies, more than the 4 MiB cache holds.
                EcsSystemDesc desc = {};
                EcsQueryTerm term = {};
                ecs_query_resolve_terms(w, kPosInOut, 1, &term);
                desc.terms = &term;
                desc.term_count = 1;
                desc.fn = chain_body;
                desc.lane_mode = ECS_LANES_SINGLE;
                // Registers the same function 1500 times. ecs_system_register makes a new record
                // each time, where ecs_system_get_or_create would keep returning the first.
                for (u32 i = 0; i < 1500; ++i) ecs_system_run(w, ecs_system_register(w, &desc)->index);
                ecs_flush_frame(w, 0.f);
            }, nullptr, QV_MB(64));
        },
        "ecs schedule: 1500 systems x 1 steps need .* of schedule memory; the schedule cache reserves 4 MB");
}

}  // namespace

// ---------------------------------------------------------------------------
// Ownership checks (on with lane checks)

namespace {

// Globals, because a system body is a plain function and gets nothing but the iterator.
Allocator g_owned;
void* g_owned_block;

// Uses the owned allocator in both directions: it allocates and frees a new block, then frees one
// made before the system ran.
void declares_owner_body(EcsIter*) {
    void* p = g_owned.alloc(g_owned.user, 64, 16, 0);
    g_owned.free(g_owned.user, p);
    g_owned.free(g_owned.user, g_owned_block);
}
// Only frees, yet it must trip the same check as an allocation, so the ownership rule covers
// returning memory as well.
void no_declaration_body(EcsIter*) { g_owned.free(g_owned.user, g_owned_block); }
void world_arena_body(EcsIter* it) {
    // The world arena belongs to no resource, so there is no declaration by which a system could
    // be allowed to use it.
    Allocator* a = &it->world->world_allocator;
    a->alloc(a->user, 16, 16, 0);
}

// Runs one single-task system over one row, with a resource SRes that owns g_owned.
void run_owned(EcsSystemFn fn, const EcsTerm* terms, u32 count) {
    EcsWorld* w = run_world(1, [&](EcsWorld* w, u32) {
        u32 res = ecs_resource_register(w, 4, 4, "SRes");
        // SRes is the first resource of a new world and so has id 1, the number the expected
        // message names.
        ecs_owned_allocator(&g_owned, w, res, QV_MB(1));
        g_owned_block = g_owned.alloc(g_owned.user, 32, 16, 0);  // outside systems: always allowed
        spawn_rows(w, 1);
        ecs_system_run(w, ecs_system_get_or_create(w, fn, terms, count, ECS_LANES_SINGLE, 0, "owner_test")->index);
        ecs_flush_frame(w, 0.f);
    });
    // Released before the world whose resource owns it. The expected failures end the child
    // process earlier and do not get here.
    g_owned.destroy(g_owned.user);
    ecs_world_destroy(w);
}

TEST(EcsOwnershipDeathTest, OwnedAllocatorsAndTheWorldArenaInsideSystems) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "the ownership checks are on with lane checks";
    const EcsTerm declares[] = {EcsIn(SPos), EcsResIn(SRes)};
    const EcsTerm plain[] = {EcsIn(SPos)};
    // Run outside a death check: a system that declares SRes must get through without an assert,
    // which shows that the next case fails for want of the declaration.
    run_owned(declares_owner_body, declares, 2);
    EXPECT_DEATH(run_owned(no_declaration_body, plain, 1),
                 "assert triggered: system 'owner_test' allocated from an allocator owned by resource 1 without "
                 "declaring that resource");
    EXPECT_DEATH(run_owned(world_arena_body, plain, 1),
                 "assert triggered: system 'owner_test' allocated from the world arena");
}

void nothing_body(EcsIter*) {}

TEST(EcsOwnership, ASystemThatIteratesNothingIsReported) {
    if (!QV_LANE_CHECKS) GTEST_SKIP() << "the registration warning is on with lane checks";
    TestLogCapture log;
    EcsTestWorld t;
    // Neither term binds a column, so the body would have no component data to work on. The
    // warning comes from creating the system; no flush is needed.
    const EcsTerm terms[] = {EcsNot(SPos), EcsExternIn(SVel)};
    ecs_system_get_or_create(t.w, nothing_body, terms, 2, ECS_LANES_SINGLE, 0, "hollow");
    EXPECT_EQ(log.only(LOG_WARN, "ecs"), qv_test_msg(ECS_SYSTEM_MSG_ITERATES_NOTHING, "hollow"));
}

}  // namespace
