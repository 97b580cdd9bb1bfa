// The spatial grid over ECS entities: the four systems on 1, 4 and 16 lanes give the grid a
// single-lane build of the same tables gives, payload included; more matched tables than inputs
// are left out with one error per stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_spatial_grid.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Drives the grid systems inside a real ECS world and judges the result from lane 0. One lane
// makes the components, entities, query and grid; then the lanes together run whole frames through
// grid_frame, and the filled grid is read once the frames are over. The first test feeds the
// inputs the systems gathered to the plain physics build and compares the two grids cell by cell;
// the second makes more tables than the grid takes and counts the errors over two frames.
struct GridTestPayload {
    u32 tag;
    u32 value;
};

// Every lane has to call this, since it opens with a barrier: no lane schedules the systems before
// lane 0 has finished the setup ahead of the call. The flush runs what was scheduled, so the grid
// is read only after this returns.
void grid_frame(EcsWorld* w) {
    sync();
    ecs_scope_begin(w);
    ecs_spatial_grid_schedule(w);
    ecs_flush_frame(w, 1.f / 60.f);
    ecs_scope_end(w);
}

// Gives one id list per cell. Cell c ends where c + 1 starts, so an empty cell has two equal
// starts and yields an empty list. The sort takes the order inside a cell out of the comparison
// and leaves only which ids share a cell.
std::vector<std::vector<u64>> cell_sets(const PhysicsSpatialGrid& g) {
    std::vector<std::vector<u64>> out((size_t)g.cell_count);
    for (i32 c = 0; c < g.cell_count; ++c) {
        for (i32 s = g.cell_starts[c]; s < g.cell_starts[c + 1]; ++s) out[(size_t)c].push_back(g.items[s].id);
        std::sort(out[(size_t)c].begin(), out[(size_t)c].end());
    }
    return out;
}

const EcsTerm kTerms[] = {EcsIn(WorldTransform), EcsIn(GridTestPayload)};

PhysicsSpatialGridDesc grid_desc() {
    PhysicsSpatialGridDesc d = {};
    // 40 units on each axis cut into 5 give cells 8 units wide, 125 in all.
    d.box = {{-20, -20, -20}, {20, 20, 20}};
    d.cells_x = d.cells_y = d.cells_z = 5;
    d.payload_size = sizeof(u32);
    return d;
}

}  // namespace

TEST(EcsSpatialGrid, LanesGiveTheSingleLaneGridWithPayloads) {
    for (u32 lanes : {1u, 4u, 16u}) {
        SCOPED_TRACE(lanes);
        TestArena arena;
        static EcsSpatialGrid grid;
        static EcsQuery query;
        std::vector<std::vector<u64>> want;
        EcsWorld* w = run_world(
            lanes,
            [&](EcsWorld* w, u32 lane) {
                if (lane == 0) {
                    const u64 wt = ecs_transform_ids(w).world;
                    const u64 pay = ecs_component_register(w, sizeof(GridTestPayload), alignof(GridTestPayload),
                                                           "GridTestPayload");
                    const u64 extra = ecs_component_register(w, 4, 4, "GridTestExtra");
                    for (u32 i = 0; i < 700; ++i) {
                        const EcsEntity e = ecs_new_entity(w);
                        // x runs from -25 to 24 and z from -22 to 21, past the box's limits of 20,
                        // so some entities lie outside it. The expected count of 700 holds only if
                        // those are kept too.
                        const f32 x = (f32)((i * 37) % 50) - 25.0f, y = (f32)((i * 11) % 40) - 20.0f;
                        const f32 z = (f32)((i * 7) % 44) - 22.0f;
                        const WorldTransform t = {{x, y, z}, {0, 0, 0, 1}, {1, 1, 1}};
                        ecs_set(w, e, wt, &t);
                        // Only value goes into the grid, found by its offset. Three times the id
                        // ties a payload to its entity, and the constant tag would fail the check
                        // if the wrong half of the struct were copied.
                        const GridTestPayload p = {0xAAu, (u32)e * 3u};
                        ecs_set(w, e, pay, &p);
                        if (i % 3 == 0) {  // a second table
                            const u32 v = i;
                            ecs_set(w, e, extra, &v);
                        }
                    }
                    ecs_query_init(&query, w, kTerms, 2);
                    ecs_query_register(&query);
                    const PhysicsSpatialGridDesc d = grid_desc();
                    ecs_spatial_grid_init(w, &grid, &d, 1000, &query, 0, &arena.allocator);
                    ecs_spatial_grid_set_payload(&grid, 1, pay, sizeof(GridTestPayload),
                                                 offsetof(GridTestPayload, value));
                }
                grid_frame(w);
                // The tables are unchanged in this second frame, so used must stay 700 and not
                // grow to 1400.
                grid_frame(w);
                sync();
                if (lane == 0) {
                    EXPECT_EQ(ecs_spatial_grid_get(w), &grid);
                    EXPECT_EQ(grid.prefix_lanes, lanes);
                    EXPECT_EQ(grid.grid.used, 700);
                    EXPECT_EQ(grid.grid.input_count, 2);
                    for (i32 s = 0; s < grid.grid.used; ++s)
                        EXPECT_EQ(((const u32*)grid.grid.payload)[s], (u32)grid.grid.items[s].id * 3u);
                    // The same inputs built on one lane.
                    TestArena ref_arena;
                    PhysicsSpatialGrid ref;
                    const PhysicsSpatialGridDesc d = grid_desc();
                    physics_spatial_grid_init(&ref, &d, 1000, 1, &ref_arena.allocator);
                    physics_spatial_grid_build(&ref, grid.inputs, grid.grid.input_count);
                    EXPECT_EQ(cell_sets(grid.grid), cell_sets(ref));
                }
            },
            nullptr, QV_MB(16));
        ecs_world_destroy(w);
    }
}

TEST(EcsSpatialGrid, TablesBeyondTheInputsAreLeftOutWithOneError) {
    TestArena arena;
    static EcsSpatialGrid grid;
    static EcsQuery query;
    TestLogCapture log;
    EcsWorld* w = run_world(
        1,
        [&](EcsWorld* w, u32) {
            const u64 wt = ecs_transform_ids(w).world;
            // 66 tables: one tag each beside the transform.
            for (u32 t = 0; t < 66; ++t) {
                static std::deque<std::string> names;  // the registry keeps the names by pointer
                // push_back on a deque leaves the existing strings where they are; a vector would
                // move them as it grows and leave the registered pointers dangling.
                names.push_back("GridTestTag" + std::to_string(t));
                const u64 tag = ecs_component_register(w, 4, 4, names.back().c_str());
                const EcsEntity e = ecs_new_entity(w);
                const WorldTransform tr = {{(f32)t * 0.1f, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
                ecs_set(w, e, wt, &tr);
                const u32 v = t;
                ecs_set(w, e, tag, &v);
            }
            static const EcsTerm terms[] = {EcsIn(WorldTransform)};
            ecs_query_init(&query, w, terms, 1);
            ecs_query_register(&query);
            const PhysicsSpatialGridDesc d = grid_desc();
            ecs_spatial_grid_init(w, &grid, &d, 1000, &query, 0, &arena.allocator);
            grid_frame(w);
            EXPECT_EQ(grid.grid.used, ECS_SPATIAL_GRID_MAX_INPUTS);
            EXPECT_EQ(grid.table_overflow, 1u);
            for (i32 i = 0; i < grid.grid.used; ++i) EXPECT_EQ(((const u32*)grid.grid.payload)[i], 0u);  // none given
            // The surplus is still there in this frame, yet the log count below must remain 1.
            grid_frame(w);
        },
        nullptr, QV_MB(16));
    EXPECT_EQ(log.count(LOG_ERROR, qv_test_msg(ECS_SPATIAL_GRID_MSG_TABLE_OVERFLOW, ECS_SPATIAL_GRID_MAX_INPUTS)), 1);
    ecs_world_destroy(w);
}
