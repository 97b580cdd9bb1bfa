// The scatter systems in a world: following the camera, the culling refresh policy, distance
// culling by LOD range, field clears, and rows left behind by a second init.
#include <gtest/gtest.h>

#include <stdlib.h>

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

namespace {

struct World {
    EcsWorld* w;
    u64 row, vis, coll;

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
    b32 visible(EcsEntity e) { return ((const EcsVisibility*)ecs_get(w, e, vis))->visible; }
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
    static const std::function<void(World&)>* run;
    static Renderer* renderer;
    run = &body;
    renderer = (Renderer*)calloc(1, sizeof(Renderer));
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        scatter_init(w);
        ecs_resource_set(w, ecs_resource_declare(w, "RendererState"), renderer);
        World world = {w, scatter_row_component(w), ECS_COMPONENT_ID(w, EcsVisibility),
                       scatter_collision_component(w)};
        (*run)(world);
    });
    ecs_world_destroy(w);
    free(renderer);
}

// One species with two LODs: LOD 0 to 50, LOD 1 from 45 to 100 (quality 0, no margin).
const ScatterSpeciesDesc kSpecies = [] {
    ScatterSpeciesDesc s = {};
    s.lod_count = 2;
    s.lod0_distance[0] = 50;
    s.lod1_distance[0] = 100;
    s.lod_overlap = 5;
    return s;
}();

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
        EXPECT_EQ(wd.state()->fields[f].refreshed, 0);
        EXPECT_EQ(wd.state()->camera_valid, 0);

        // A camera appears: the field follows it and culls around it.
        Camera cam = {};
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
        struct Case {
            f32 x;
            u32 lod;
            b32 want;
        } cases[] = {
            {0, 0, 1}, {40, 0, 1}, {40, 1, 0}, {47, 0, 1}, {47, 1, 1},  // the overlap shows both
            {50, 0, 0}, {99, 1, 1}, {100, 1, 0},
        };
        std::vector<EcsEntity> rows;
        for (const Case& c : cases) rows.push_back(wd.add_row(c.x, 0, f, 0, c.lod, !c.want));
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
        scatter_field_set_quality(wd.state(), f, 1);
        wd.frame(0.125f);
        EXPECT_TRUE(fld->cull_now);
        EXPECT_TRUE(wd.visible(row));
    });
}

TEST(ScatterSystems, ClearDeletesTheFieldsRowsAndCollidersOnly) {
    with_world([](World& wd) {
        const u32 a = placed_field(wd, 0), b = placed_field(wd, 0);
        const EcsEntity ra = wd.add_row(0, 0, a, 0, 0), rb = wd.add_row(0, 0, b, 0, 0);
        const EcsEntity ca = wd.add_collider(a), cb = wd.add_collider(b);
        wd.state()->fields[a].instance_count = 3;
        scatter_field_clear(wd.state(), a);
        wd.frame(1.f / 60.f);
        EXPECT_FALSE(ecs_is_alive(wd.w, ra));
        EXPECT_FALSE(ecs_is_alive(wd.w, ca));
        EXPECT_TRUE(ecs_is_alive(wd.w, rb));
        EXPECT_TRUE(ecs_is_alive(wd.w, cb));
        EXPECT_EQ(wd.state()->fields[a].clear_requested, 0);
        EXPECT_EQ(scatter_field_instance_count(wd.state(), a), 0u);
    });
}

TEST(ScatterSystems, RowsOfAnEarlierInitAreLeftAlone) {
    with_world([](World& wd) {
        placed_field(wd, 0);
        const u32 old = placed_field(wd, 0);
        const EcsEntity stale = wd.add_row(0, 0, old, 0, 0);
        const EcsEntity stale_collider = wd.add_collider(old);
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
