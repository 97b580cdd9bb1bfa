// The scatter systems in a world: following the camera, the culling refresh policy, distance
// culling by LOD range, field clears, and rows left behind by a second init.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include "gameplay_blocks/src/gameplay/scatter/scatter.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Drives the scatter systems frame by frame in a small world, then reads back row visibility,
// surviving entities, field state and endless placement tables. with_world builds the world and
// passes it to a test body as a World. The body creates a field with placed_field or
// endless_field, adds rows or sets a viewer, runs frame and checks the outcome. Viewer, quality
// and clear requests are made between frames and checked after the next one. The endless tests
// steer their cell callback through statics in Endless, which outlive a test, so each test using
// that callback sets them first.
struct World {
    EcsWorld* w;
    // Component ids belong to one world, so with_world looks them up after scatter_init and a
    // World must not outlive its EcsWorld.
    u64 row, vis, coll;

    // Writes the row straight into the ECS, bypassing any placement code, so a field's
    // instance_count has to be set by hand where a test needs it. Rows start hidden unless visible
    // is passed, which lets a test see culling turn one on.
    EcsEntity add_row(f32 x, f32 z, u32 field, u32 species, u32 lod, b32 visible = 0) {
        const EcsEntity e = ecs_new_entity(w);
        const ScatterRow r = {x, z, field, species, lod};
        const EcsVisibility v = {visible, 0, 0};
        ecs_set(w, e, row, &r);
        ecs_set(w, e, vis, &v);
        return e;
    }
    EcsEntity add_collider(u32 field) {
        const EcsEntity e = ecs_new_entity(w);
        const ScatterCollision c = {field};
        ecs_set(w, e, coll, &c);
        return e;
    }
    // The entity must be alive and carry EcsVisibility, as those from add_row do: the result of
    // ecs_get is dereferenced directly.
    b32 visible(EcsEntity e) { return ((const EcsVisibility*)ecs_get(w, e, vis))->visible; }
    // One whole frame: the systems are scheduled inside the scope and run by the flush, so results
    // can be read once this returns.
    void frame(f32 dt) {
        ecs_scope_begin(w);
        scatter_schedule(w);
        ecs_flush_frame(w, dt);
        ecs_scope_end(w);
    }
    ScatterState* state() { return scatter_state_get(w); }
};

// Runs body on one lane in a world with scatter_init done and a renderer record (quality 0, no
// device behind it) as the renderer resource.
void with_world(const std::function<void(World&)>& body) {
    // Static locals can be used by the lambda below without a capture, which keeps it a plain
    // captureless function. They are reassigned on every call, so with_world must not be nested.
    static const std::function<void(World&)>* run;
    static Renderer* renderer;
    run = &body;
    renderer = (Renderer*)calloc(1, sizeof(Renderer));
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        // scatter_init comes before the component lookups and the body, both of which rely on what
        // it registers.
        scatter_init(w);
        ecs_resource_set(w, ecs_resource_declare(w, "RendererState"), renderer);
        World world = {w, scatter_row_component(w), ECS_COMPONENT_ID(w, EcsVisibility),
                       scatter_collision_component(w)};
        (*run)(world);
    });
    // The world holds the renderer pointer as a resource, so it is destroyed before the record is
    // freed.
    ecs_world_destroy(w);
    free(renderer);
}

// One species with two LODs: LOD 0 to 50, LOD 1 from 45 to 100 (quality 0, no margin).
const ScatterSpeciesDesc kSpecies = [] {
    ScatterSpeciesDesc s = {};
    s.lod_count = 2;
    s.lod0_distance[0] = 50;
    s.lod1_distance[0] = 100;
    // The overlap pulls the start of LOD 1 back from 50 to 50 - 5 = 45. Between 45 and 50 rows of
    // both LODs are shown.
    s.lod_overlap = 5;
    return s;
}();

// The description lives on the stack, but its species pointer refers to kSpecies, which lasts for
// the whole program. With follow_camera 0 the test has to supply the viewer itself.
u32 placed_field(World& wd, b32 follow_camera, f32 interval = 0.f) {
    ScatterFieldDesc d = {};
    d.species = &kSpecies;
    d.species_count = 1;
    d.follow_camera = follow_camera;
    d.refresh_interval = interval;
    return scatter_field_create(wd.w, nullptr, &d);
}

TEST(ScatterSystems, FollowingACameraThatIsNotThereShowsNothing) {
    with_world([](World& wd) {
        const u32 f = placed_field(wd, 1);
        const EcsEntity near = wd.add_row(1, 1, f, 0, 0);
        for (u32 i = 0; i < 5; ++i) wd.frame(0.25f);
        EXPECT_FALSE(wd.visible(near));
        // A field without a viewer must not count as refreshed, however many frames pass;
        // otherwise the row would have been culled around a meaningless position.
        EXPECT_EQ(wd.state()->fields[f].refreshed, 0);
        EXPECT_EQ(wd.state()->camera_valid, 0);

        // A camera appears: the field follows it and culls around it.
        Camera cam = {};
        // Height 100 plays no part in the culling distance. From (60, 0) to the row at (1, 1) it
        // is sqrt(59 * 59 + 1 * 1), about 59.01.
        cam.pos = vec3{60, 100, 0};
        const EcsEntity c = ecs_new_entity(wd.w);
        ecs_set(wd.w, c, ECS_COMPONENT_ID(wd.w, Camera), &cam);
        wd.frame(0.25f);
        EXPECT_EQ(wd.state()->fields[f].viewer.x, 60.f);
        EXPECT_FALSE(wd.visible(near)) << "59 units away: LOD 0 ends at 50";
    });
}

TEST(ScatterSystems, CullingByLodRangeIgnoresHeight) {
    with_world([](World& wd) {
        const u32 f = placed_field(wd, 0);
        // Ranges include their start and exclude their end: at x 50 LOD 0 is already hidden, at 99
        // LOD 1 still shows, and at 100 it is gone.
        struct Case {
            f32 x;
            u32 lod;
            b32 want;
        } cases[] = {
            {0, 0, 1}, {40, 0, 1}, {40, 1, 0}, {47, 0, 1}, {47, 1, 1},  // the overlap shows both
            {50, 0, 0}, {99, 1, 1}, {100, 1, 0},
        };
        std::vector<EcsEntity> rows;
        // Each row starts with the opposite of the wanted visibility, so a row that culling did
        // not touch fails the check.
        for (const Case& c : cases) rows.push_back(wd.add_row(c.x, 0, f, 0, c.lod, !c.want));
        // In 3D even the row at x 0 would be 100 away and out of range for LOD 0, so the expected
        // results hold only for a distance measured in x and z.
        scatter_field_set_viewer(wd.state(), f, vec3{0, 100, 0});  // high above: distance is flat
        wd.frame(1.f / 60.f);
        for (u32 i = 0; i < rows.size(); ++i)
            EXPECT_EQ(wd.visible(rows[i]), cases[i].want) << "x " << cases[i].x << " lod " << cases[i].lod;
    });
}

TEST(ScatterSystems, RefreshOnTheIntervalOrAfterTheDistance) {
    with_world([](World& wd) {
        const u32 f = placed_field(wd, 0, 0.5f);
        ScatterField* fld = &wd.state()->fields[f];
        scatter_field_set_viewer(wd.state(), f, vec3{0, 0, 0});
        std::vector<u32> refreshes;
        for (u32 i = 0; i < 10; ++i) {
            // 0.125 and 0.5 are exact in binary, so four frames add up to precisely the interval
            // and no rounding shifts a refresh by a frame. The first frame refreshes at once, then
            // every fourth: 0, 4, 8.
            wd.frame(0.125f);
            if (fld->cull_now) refreshes.push_back(i);
        }
        EXPECT_EQ(refreshes, (std::vector<u32>{0, 4, 8}));

        // Moving by the refresh distance (10, in 3D) refreshes at once; by less it waits.
        wd.frame(0.125f);  // frame 10: timer 0.375
        scatter_field_set_viewer(wd.state(), f, vec3{0, 9.9f, 0});
        wd.frame(0.125f);
        EXPECT_FALSE(fld->cull_now);
        scatter_field_set_viewer(wd.state(), f, vec3{0, 10, 0});
        wd.frame(0.125f);
        EXPECT_TRUE(fld->cull_now);

        // New rows stay hidden until a refresh; a quality change forces one.
        const EcsEntity row = wd.add_row(1, 0, f, 0, 0);
        wd.frame(0.125f);
        EXPECT_FALSE(wd.visible(row));
        // Only two frames have passed since the last refresh, 0.25 of the 0.5 interval, and the
        // viewer has not moved, so the refresh that follows comes from the quality change.
        scatter_field_set_quality(wd.state(), f, 1);
        wd.frame(0.125f);
        EXPECT_TRUE(fld->cull_now);
        EXPECT_TRUE(wd.visible(row));
    });
}

TEST(ScatterSystems, ClearDeletesTheFieldsRowsAndCollidersOnly) {
    with_world([](World& wd) {
        // Two fields with identical rows and colliders, so the field index is all that tells apart
        // what goes and what stays.
        const u32 a = placed_field(wd, 0), b = placed_field(wd, 0);
        const EcsEntity ra = wd.add_row(0, 0, a, 0, 0), rb = wd.add_row(0, 0, b, 0, 0);
        const EcsEntity ca = wd.add_collider(a), cb = wd.add_collider(b);
        // add_row does not count instances, so a non-zero count is planted here for the clear to
        // reset.
        wd.state()->fields[a].instance_count = 3;
        scatter_field_clear(wd.state(), a);
        wd.frame(1.f / 60.f);
        EXPECT_FALSE(ecs_is_alive(wd.w, ra));
        EXPECT_FALSE(ecs_is_alive(wd.w, ca));
        EXPECT_TRUE(ecs_is_alive(wd.w, rb));
        EXPECT_TRUE(ecs_is_alive(wd.w, cb));
        // The request is used up by the frame that carries it out; left set, it would also delete
        // rows added to the field later.
        EXPECT_EQ(wd.state()->fields[a].clear_requested, 0);
        EXPECT_EQ(scatter_field_instance_count(wd.state(), a), 0u);
    });
}

TEST(ScatterSystems, RowsOfAnEarlierInitAreLeftAlone) {
    with_world([](World& wd) {
        // Takes index 0, so that the next field gets index 1, an index the world will not have
        // after the second init.
        placed_field(wd, 0);
        const u32 old = placed_field(wd, 0);
        const EcsEntity stale = wd.add_row(0, 0, old, 0, 0);
        const EcsEntity stale_collider = wd.add_collider(old);
        // The second init starts the fields over but leaves entities in the world. The stale row
        // and collider now name field 1, which does not exist, and the systems must skip them
        // without reading its state.
        scatter_init(wd.w);
        const u32 fresh = placed_field(wd, 0);  // index 0 again; index 1 is not created
        const EcsEntity row = wd.add_row(0, 0, fresh, 0, 0);
        scatter_field_set_viewer(wd.state(), fresh, vec3{0, 0, 0});
        scatter_field_clear(wd.state(), fresh);
        wd.frame(1.f / 60.f);
        EXPECT_FALSE(ecs_is_alive(wd.w, row));
        EXPECT_TRUE(ecs_is_alive(wd.w, stale));
        EXPECT_TRUE(ecs_is_alive(wd.w, stale_collider));
        EXPECT_FALSE(wd.visible(stale));
    });
}

}  // namespace

namespace {

// Endless fields without drawable parts (no pool entities): windows, regeneration, the table.
struct Endless {
    static ScatterCellArea last_area;
    static u32 callback_count;  // placements the callback adds, all of species 0
    static u32 bad_species;     // non-zero: the callback adds one placement of this species
    static void cell(void*, const ScatterCellArea* area, ScatterCellContext* c) {
        // Keeps the latest area alone, which lets a test read the window of the last regeneration.
        last_area = *area;
        for (u32 i = 0; i < callback_count; ++i) {
            ScatterPlacement p = {};
            // The area is two-dimensional: its y is world z. Placements run along x in steps of
            // 0.1, so a position tells which call of scatter_cell_add produced it.
            p.position = vec3{area->min.x + (f32)i * 0.1f, 0, area->min.y};
            p.scale = vec3{1, 1, 1};
            scatter_cell_add(c, &p);
        }
        // Added after the regular placements, so its index equals callback_count.
        if (bad_species) {
            ScatterPlacement p = {};
            p.species = bad_species;
            scatter_cell_add(c, &p);
        }
    }
    // Turning down every procedural candidate leaves the callback as the one source of placements,
    // which makes the table's count predictable.
    static i32 reject(void*, const PgScatterInstance*) { return 0; }
};
ScatterCellArea Endless::last_area;
u32 Endless::callback_count;
u32 Endless::bad_species;

// procedural selects the source: non-zero lets the generator fill the table without a callback,
// zero rejects its candidates and uses Endless::cell. The species and pool arrays are static
// because the description points at them, and calls share them: a second field with another pool
// or mode rewrites what the first description pointed to.
u32 endless_field(World& wd, u32 pool, b32 procedural, u32 seed = 7) {
    static ScatterSpeciesDesc sp = {};
    static PgScatterSpecies pg = {};
    pg.density = 0.05f;
    pg.radius = 0.5f;
    pg.accept_fn = procedural ? nullptr : Endless::reject;
    static u32 pools[1];
    pools[0] = pool;
    ScatterFieldDesc d = {};
    d.endless = 1;
    d.species = &sp;
    d.species_count = 1;
    d.cell_size = 16;
    d.radius_cells = 2;
    d.seed = seed;
    d.pg_species = &pg;
    d.pool_sizes = pools;
    d.cell_fn = procedural ? nullptr : Endless::cell;
    return scatter_field_create(wd.w, nullptr, &d);
}

TEST(ScatterEndless, TheWindowFollowsTheViewersCell) {
    Endless::callback_count = 0;
    Endless::bad_species = 0;
    with_world([](World& wd) {
        const u32 f = endless_field(wd, 8, 0);
        ScatterState* s = wd.state();
        wd.frame(0.1f);
        EXPECT_EQ(scatter_field_regen_count(s, f), 0u) << "no viewer yet";
        // Cells are found by rounding down: -1 / 16 gives cell -1, not 0, and 40 / 16 gives 2.
        scatter_field_set_viewer(s, f, vec3{-1, 0, 40});
        wd.frame(0.1f);
        const ScatterEndless* e = s->fields[f].endless_state;
        EXPECT_EQ(e->cell_x, -1);
        EXPECT_EQ(e->cell_z, 2);
        // The window spans radius_cells on both sides of the viewer's cell, 5 cells or 80 units.
        // In x that is cells -3 to 1, from -3 * 16 = -48 to 2 * 16 = 32; in z cells 0 to 4, from 0
        // to 80.
        EXPECT_EQ(Endless::last_area.min.x, -48.f);
        EXPECT_EQ(Endless::last_area.max.x, 32.f);
        EXPECT_EQ(Endless::last_area.min.y, 0.f);
        EXPECT_EQ(Endless::last_area.max.y, 80.f);
        EXPECT_EQ(scatter_field_regen_count(s, f), 1u);
        scatter_field_set_viewer(s, f, vec3{-15, 3, 47});  // the same cell
        wd.frame(0.1f);
        EXPECT_EQ(scatter_field_regen_count(s, f), 1u);
        scatter_field_set_viewer(s, f, vec3{0.5f, 0, 47});  // the next cell in x
        wd.frame(0.1f);
        // A second frame in the same cell must not regenerate again, so the count rises by one
        // over both.
        wd.frame(0.1f);
        EXPECT_EQ(scatter_field_regen_count(s, f), 2u);
        scatter_field_set_quality(s, f, 3);  // new LOD ranges: regenerated at once
        wd.frame(0.1f);
        EXPECT_EQ(scatter_field_regen_count(s, f), 3u);
        // Starting at -1 shows that the call really writes both values, since a measured time is
        // at least 0.
        f32 last = -1, largest = -1;
        scatter_field_endless_timing(s, f, &last, &largest);
        EXPECT_GE(largest, last);
        EXPECT_GE(last, 0.f);
    });
}

TEST(ScatterEndless, PoolsBoundThePlacementsAndTheShortfallIsLogged) {
    struct Case {
        u32 pool, wanted, shown;
        b32 warns;
    } cases[] = {{50, 80, 50, 1}, {400, 300, 300, 0}};  // 300 also grows the list past 256
    for (const Case& c : cases) {
        static Case cur;
        cur = c;
        Endless::callback_count = c.wanted;
        Endless::bad_species = 0;
        with_world([](World& wd) {
            TestLogCapture log;
            const u32 f = endless_field(wd, cur.pool, 0);
            scatter_field_set_viewer(wd.state(), f, vec3{0, 0, 0});
            wd.frame(0.1f);
            u32 n = 0;
            const ScatterPlacement* table = scatter_field_endless_placements(wd.state(), f, &n);
            EXPECT_EQ(n, cur.shown);
            EXPECT_EQ(log.has(LOG_WARN, "scatter", qv_test_msg(SCATTER_MSG_POOL_SHORT, 0, cur.wanted, cur.pool)),
                      cur.warns);
            // With the viewer in cell 0 the window starts at x -32. A pool of 50 keeps placements
            // 0 to 49, so the last one lies at -32 + 4.9; had later ones replaced earlier ones,
            // its x would be larger.
            EXPECT_EQ(table[n - 1].position.x, Endless::last_area.min.x + (f32)(n - 1) * 0.1f) << "earlier placements win";
        });
    }
}

TEST(ScatterEndless, EqualSeedsGiveEqualTables) {
    with_world([](World& wd) {
        // All three calls pass the same pool and mode, so the statics shared inside endless_field
        // hold the same values throughout and the seed alone differs.
        const u32 a = endless_field(wd, 4096, 1, 11), b = endless_field(wd, 4096, 1, 11), c = endless_field(wd, 4096, 1, 12);
        for (u32 f : {a, b, c}) scatter_field_set_viewer(wd.state(), f, vec3{5, 0, 5});
        wd.frame(0.1f);
        u32 na = 0, nb = 0, nc = 0;
        const ScatterPlacement* ta = scatter_field_endless_placements(wd.state(), a, &na);
        const ScatterPlacement* tb = scatter_field_endless_placements(wd.state(), b, &nb);
        const ScatterPlacement* tc = scatter_field_endless_placements(wd.state(), c, &nc);
        // Guards the comparison below: two empty or tiny tables would match without proving
        // anything.
        ASSERT_GT(na, 50u);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(memcmp(ta, tb, sizeof(ScatterPlacement) * na), 0);
        EXPECT_TRUE(na != nc || memcmp(ta, tc, sizeof(ScatterPlacement) * na) != 0) << "another seed, another layout";
    });
}

TEST(ScatterEndlessDeathTest, CallbackSpeciesPastTheFieldStop) {
    // In this style the child process runs the test again from its start, so it passes the
    // assignments below itself before it reaches the death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Endless::callback_count = 2;
    Endless::bad_species = 1;
    EXPECT_DEATH(with_world([](World& wd) {
                     const u32 f = endless_field(wd, 8, 0);
                     scatter_field_set_viewer(wd.state(), f, vec3{0, 0, 0});
                     wd.frame(0.1f);
                 }),
                 qv_test_msg(SCATTER_MSG_SPECIES_INDEX, 2, 1, 1));
    // The child's death leaves the parent's static set, and any later use of the callback in this
    // process would add the bad placement again.
    Endless::bad_species = 0;
}

TEST(ScatterEndlessDeathTest, APlacedFieldHasNoTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(with_world([](World& wd) {
                     const u32 f = placed_field(wd, 0);
                     u32 n;
                     scatter_field_endless_placements(wd.state(), f, &n);
                 }),
                 qv_test_msg(SCATTER_MSG_NOT_ENDLESS, 0));
}

}  // namespace
