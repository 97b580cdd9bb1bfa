// A placed field through the renderer bridge and the renderer's own frame: the lit test scene's
// spheres, box and ground placed as three species (variants for their materials), culled by the
// scatter systems, drawn by renderer_update into an sRGB output and compared with the lit model
// evaluated on the CPU and with a committed reference image. Also: rows, duplicated materials and
// colliders of scatter_field_add.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay_blocks/src/gameplay/scatter/scatter.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"

namespace {

// Takes scatter fields through the ECS and the renderer: placements become entities with one row
// per part and LOD, and the scatter systems then show, hide or remove those rows. A test creates a
// field, adds placements or supplies a cell callback, gives the field a viewer, runs frames() and
// only then looks at the result. Rows start hidden, so nothing shows before a viewer is known and
// a frame has run. Results are read from the component tables, and for the lit scene also from the
// drawn pixels.
constexpr u32 kW = 256, kH = 144;

// Starts the bridge and then the scatter state, so each test begins with no fields. The limits of
// 128 leave room for the largest test here, which makes 16 rows and 8 duplicated materials.
class ScatterGpu : public BridgeGpu {
protected:
    ScatterGpu() : BridgeGpu(kW, kH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        BridgeGpu::SetUp();
        RendererInitDesc d = desc();
        d.max_submesh_instances = 128;
        d.max_materials = 128;
        start_bridge(d);
        // Has to come before the first field is created, since scatter calls stop when the world
        // has no scatter state.
        scatter_init(w);
    }
    // Frames of the ECS bracket: the scatter systems, transforms, the bridge; flushed.
    void frames(u32 n) {
        EcsWorld* world = w;
        run_lanes(1, 1, [&](u32) {
            for (u32 i = 0; i < n; ++i) {
                ecs_scope_begin(world);
                // Scatter goes first, so that the transform and bridge updates after it work on
                // this frame's rows. One pass is enough for a requested clear or a new viewer to
                // take effect, and the tests below count on that.
                scatter_schedule(world);
                ecs_transform_update(world);
                ecs_renderer_update(world);
                ecs_flush_frame(world, 1.0f / 60.0f);
                ecs_scope_end(world);
            }
        }, QV_MB(64));
    }
    // Works on a clone, because the plain default material is shared and setting its values would
    // change its other users.
    u64 material(const LitShape& s) {
        const u64 base = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
        const u64 m = renderer_clone_material(&r->materials, base);
        const ColorF32 c = {s.color[0], s.color[1], s.color[2], 1.0f};
        material_set_color4(&r->materials, m, "color", &c);
        material_set_float(&r->materials, m, "metallic", s.metallic);
        material_set_float(&r->materials, m, "smoothness", s.smoothness);
        return m;
    }
    u32 count_with(u64 component) { return ecs_component_entity_count(w, component); }
};

// Eight shapes are spread over three species so that the variant index chooses the material. No
// LOD count is set, so each placement has one LOD with one part, and 8 placements make 8 rows.
TEST_F(ScatterGpu, APlacedFieldOfThreeSpeciesMatchesTheLitModel) {
    LitScene scene;
    LitScene::Mesh sphere_mesh = LitScene::make_sphere(48, 96), cube_mesh = LitScene::make_cube();
    const u64 sphere = create_submesh(r, &sphere_mesh.desc), cube = create_submesh(r, &cube_mesh.desc);

    // Species 0: dielectric spheres, species 1: metal spheres, one variant per smoothness;
    // species 2: boxes, variant 0 the box and variant 1 the ground.
    ScatterPart parts[8] = {};
    ScatterPartList lists[8] = {};
    for (u32 i = 0; i < 8; ++i) {
        // Shapes 0 to 5 are the spheres, 6 is the box and 7 the ground.
        parts[i] = ScatterPart{i < 6 ? sphere : cube, material(scene.shapes[i]), 0, 0};
        lists[i] = ScatterPartList{&parts[i], 1};
    }
    ScatterSpeciesDesc species[3] = {};
    for (u32 s = 0; s < 3; ++s) {
        species[s].variants_a = s < 2 ? 3 : 2;
        // Each species points into the shared array at its first variant: lists 0 to 2, 3 to 5,
        // and 6 to 7. The variant index counts from there, so the order must match that of the
        // shapes.
        species[s].part_lists = &lists[s * 3];
    }
    std::vector<ScatterPlacement> placements;
    for (u32 i = 0; i < 8; ++i) {
        const LitShape& s = scene.shapes[i];
        ScatterPlacement p = {};
        // Shape 7 becomes species 7 / 3 = 2 and variant 7 % 3 = 1, which leads back to list 2 * 3
        // + 1 = 7.
        p.species = i / 3;
        p.variant_a = i % 3;
        p.position = s.center;
        p.rotation = quat{0, 0, 0, 1};
        // A sphere is scaled by its radius and a box by its half extents, so both meshes have to
        // reach 1 from their middle.
        p.scale = s.sphere ? vec3{s.half.x, s.half.x, s.half.x} : s.half;
        placements.push_back(p);
    }
    ScatterFieldDesc fd = {};
    fd.species = species;
    fd.species_count = 3;
    // The viewer comes from the Camera entity made below, so this test does not call
    // scatter_field_set_viewer().
    fd.follow_camera = 1;
    const u32 field = scatter_field_create(w, r, &fd);
    EXPECT_EQ(scatter_field_add(w, r, field, species, placements.data(), 8), 8u);
    EXPECT_EQ(count_with(scatter_row_component(w)), 8u);

    const Camera camera = LitScene::camera(kW, kH);
    const EcsEntity cam = ecs_new_entity(w);
    ecs_set(w, cam, ECS_COMPONENT_ID(w, Camera), &camera);
    scene.light(r);
    // The scatter systems have to run before the renderer's frames, as the rows are hidden until a
    // refresh shows them.
    frames(2);
    EXPECT_EQ(scatter_state_get(w)->fields[field].refreshed, 1);
    const RendererFrameDesc f = lit_frame_desc(&camera);
    frames_until_ready(f);
    const std::vector<u8> px = frame_read(f);
    // The result must exceed 9216, a quarter of the 256 * 144 pixels, so that a nearly empty
    // picture cannot pass.
    EXPECT_GT(lit_expect_model(px, kW, kH, camera, scene, "placed field"), kW * kH / 4);
    test_expect_reference_image(px, kW, kH,
                                qv_test_source_path("tests/gameplay_blocks/scatter/reference/placed_field.png"));

    // Cleared: the rows go and the count starts again.
    scatter_field_clear(scatter_state_get(w), field);
    // The clear is only a request until the systems run, so the counts are checked after a frame.
    frames(1);
    EXPECT_EQ(count_with(scatter_row_component(w)), 0u);
    EXPECT_EQ(scatter_field_instance_count(scatter_state_get(w), field), 0u);
}

// Adds two plain placements and two tinted ones to one field, then checks rows, materials,
// colliders and visibility in the tables.
TEST_F(ScatterGpu, RowsMaterialsAndColliders) {
    LitScene::Mesh cube_mesh = LitScene::make_cube();
    const u64 cube = create_submesh(r, &cube_mesh.desc);
    const u64 base = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    const ScatterPart p3[3] = {{cube, base, 1, 0}, {cube, base, 0, 0}, {cube, base, 1, 0}};
    const ScatterPart p1[1] = {{cube, base, 0, 0}};
    // With one variant and two LODs, the first list is LOD 0 with 3 parts and the second is LOD 1
    // with 1 part. A placement therefore makes 3 + 1 = 4 rows, and two placements make 8.
    const ScatterPartList lists[2] = {{p3, 3}, {p1, 1}};
    ScatterSpeciesDesc sp[2] = {};
    for (u32 s = 0; s < 2; ++s) {
        sp[s].lod_count = 2;
        sp[s].part_lists = lists;
    }
    // Naming a material parameter makes each row of this species get a material of its own: 2
    // placements * 4 rows = 8 duplicates. Species 0 names none and shares the base material.
    sp[1].material_param = "color";
    sp[0].collider = ScatterColliderDesc{2, vec3{0, 1, 0}, 1.f, 0.f, vec3{0, 0, 0}};
    ScatterFieldDesc fd = {};
    fd.species = sp;
    fd.species_count = 2;
    const u32 field = scatter_field_create(w, r, &fd);

    ScatterPlacement a = {};
    a.rotation = quat{0, 0, 0, 1};
    a.scale = vec3{2, 1, 4};
    a.position = vec3{1, 0, 0};
    ScatterPlacement b = a;
    b.position = vec3{10, 0, 5};
    b.scale = vec3{3, 3, 3};
    // A collider on the placement replaces the species' sphere. The scale of 3 on this placement
    // is there to show that it leaves the override alone.
    b.collider = ScatterColliderDesc{1, vec3{0, 0, 0}, 0.5f, 2.f, vec3{0, 0, 0}};
    const ScatterPlacement plain[2] = {a, b};
    EXPECT_EQ(scatter_field_add(w, r, field, sp, plain, 2), 8u);
    EXPECT_EQ(scatter_field_instance_count(scatter_state_get(w), field), 8u);

    ScatterPlacement m1 = a, m2 = a;
    m1.species = m2.species = 1;
    m1.material_value = vec4{1, 0, 0, 1};
    m2.material_value = vec4{0, 0, 1, 1};
    const ScatterPlacement tinted[2] = {m1, m2};
    EXPECT_EQ(scatter_field_add(w, r, field, sp, tinted, 2), 8u);
    // A null array is accepted when the count is 0, and nothing is added.
    EXPECT_EQ(scatter_field_add(w, r, field, sp, nullptr, 0), 0u);
    EXPECT_EQ(scatter_state_get(w)->fields[field].dirty, 1);
    EXPECT_EQ(count_with(scatter_row_component(w)), 16u);
    EXPECT_EQ(count_with(ECS_COMPONENT_ID(w, EcsMaterialInstance)), 8u);

    // Material rows own distinct duplicates carrying their placement's value.
    std::vector<u64> mats;
    const u64 mat_id = ECS_COMPONENT_ID(w, EcsMaterialInstance);
    // Entities with the same component can sit in several tables, so the walk follows the whole
    // list; the node's column is where the component lies in that table.
    for (EcsTableNode* n = ecs_component_tables(w, mat_id)->first; n; n = n->newer)
        for (i32 row = 0; row < n->table->rows; ++row)
            mats.push_back(((const EcsMaterialInstance*)ecs_table_element(n->table, (u32)row, n->column))->material);
    ASSERT_EQ(mats.size(), 8u);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_NE(mats[i], base);
        // Each material is compared with all the earlier ones, so no two rows may share a
        // duplicate.
        for (u32 j = 0; j < i; ++j) EXPECT_NE(mats[i], mats[j]);
    }

    // Colliders: the species sphere scaled by max(sz, sx); the capsule override is not scaled.
    std::vector<ColliderBody> bodies;
    const u64 body_id = ECS_COMPONENT_ID(w, ColliderBody);
    for (EcsTableNode* n = ecs_component_tables(w, body_id)->first; n; n = n->newer)
        for (i32 row = 0; row < n->table->rows; ++row)
            bodies.push_back(*(const ColliderBody*)ecs_table_element(n->table, (u32)row, n->column));
    ASSERT_EQ(bodies.size(), 2u);  // species 1 has no collider
    // The bodies are told apart by type, as the order of the tables is not relied on.
    const ColliderBody& ball = bodies[0].collider.type == ColliderType_Sphere ? bodies[0] : bodies[1];
    const ColliderBody& cap = bodies[0].collider.type == ColliderType_Sphere ? bodies[1] : bodies[0];
    EXPECT_EQ(ball.collider.type, ColliderType_Sphere);
    // Placement a has scale (2, 1, 4), so the radius is 1 * 4, and the offset of 1 in y times the
    // scale of 1 puts the centre at 1.
    EXPECT_FLOAT_EQ(ball.collider.sphere.radius, 4.f);
    EXPECT_FLOAT_EQ(ball.pos.y, 1.f);
    EXPECT_EQ(cap.collider.type, ColliderType_Capsule);
    EXPECT_FLOAT_EQ(cap.collider.capsule.radius, 0.5f);
    // The upper point lies one radius below the top: height 2 - 0.5 = 1.5.
    EXPECT_FLOAT_EQ(cap.collider.capsule.point_b.y, 1.5f);
    EXPECT_FLOAT_EQ(cap.pos.x, 10.f);
    EXPECT_FLOAT_EQ(cap.pos.z, 5.f);
    EXPECT_EQ(count_with(scatter_collision_component(w)), 2u);

    // New rows start hidden and show at the next refresh once a viewer is set.
    const u64 vis = ECS_COMPONENT_ID(w, EcsVisibility);
    auto visible_rows = [&] {
        u32 n = 0;
        for (EcsTableNode* t = ecs_component_tables(w, scatter_row_component(w))->first; t; t = t->newer) {
            // The list was made for the row component, so the visibility column has to be looked
            // up in each table.
            const i32 c = ecs_table_column_index(t->table, vis);
            for (i32 row = 0; row < t->table->rows; ++row)
                n += ((const EcsVisibility*)ecs_table_element(t->table, (u32)row, c))->visible ? 1u : 0u;
        }
        return n;
    };
    // No frame has run since the rows were added, and no viewer is set.
    EXPECT_EQ(visible_rows(), 0u);
    scatter_field_set_viewer(scatter_state_get(w), field, vec3{0, 0, 0});
    frames(1);
    EXPECT_EQ(visible_rows(), 16u);  // LODs that never end: both show
}

// An index equal to the count is already past the end: species 1 of 1, then variant 2 of 2. The
// leading 0 in both messages is the placement's place in the array.
TEST_F(ScatterGpu, IndicesPastTheSpeciesOrVariantsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static ScatterSpeciesDesc sp = {};
    sp.variants_a = 2;
    ScatterFieldDesc fd = {};
    fd.species = &sp;
    fd.species_count = 1;
    const u32 field = scatter_field_create(w, r, &fd);
    ScatterPlacement p = {};
    p.species = 1;
    EXPECT_DEATH(scatter_field_add(w, r, field, &sp, &p, 1), qv_test_msg(SCATTER_MSG_SPECIES_INDEX, 0, 1, 1));
    p.species = 0;
    p.variant_a = 2;
    EXPECT_DEATH(scatter_field_add(w, r, field, &sp, &p, 1), qv_test_msg(SCATTER_MSG_VARIANT_INDEX, 0, 2, 2));
}

u32 g_cell_count;  // placements the cell callback adds, one unit apart in x

// Lays the placements out along x from the area's lowest corner, so a slot's x tells which
// placement fills it. The area is flat, and its min.y is used as the world z.
void add_row_of_placements(void*, const ScatterCellArea* area, ScatterCellContext* c) {
    for (u32 i = 0; i < g_cell_count; ++i) {
        ScatterPlacement p = {};
        p.position = vec3{area->min.x + (f32)i, 0, area->min.y};
        p.rotation = quat{0, 0, 0, 1};
        p.scale = vec3{1, 1, 1};
        scatter_cell_add(c, &p);
    }
}

// Returning 0 refuses the procedural candidates, which leaves the cell callback as the only source
// of placements.
i32 reject_all(void*, const PgScatterInstance*) { return 0; }

TEST_F(ScatterGpu, PoolSlotsFollowTheTableAndUnusedOnesHide) {
    LitScene::Mesh cube_mesh = LitScene::make_cube();
    const u64 cube = create_submesh(r, &cube_mesh.desc);
    const u64 base = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    const ScatterPart part = {cube, base, 0, 0};
    const ScatterPartList list = {&part, 1};
    ScatterSpeciesDesc sp = {};
    sp.part_lists = &list;
    PgScatterSpecies pg = {};
    pg.density = 0.01f;
    pg.accept_fn = reject_all;
    // The pool size fixes the number of rows when the field is created, so the count is 10 before
    // any frame has run.
    const u32 pool = 10;
    ScatterFieldDesc fd = {};
    fd.endless = 1;
    fd.species = &sp;
    fd.species_count = 1;
    // The window begins radius_cells cells before the viewer's cell: x = 1 is in cell 0 and gives
    // (0 - 1) * 16 = -16, and x = 17 is in cell 1 and gives 0.
    fd.cell_size = 16;
    fd.radius_cells = 1;
    fd.pg_species = &pg;
    fd.pool_sizes = &pool;
    fd.cell_fn = add_row_of_placements;
    const u32 field = scatter_field_create(w, r, &fd);
    const u64 slot_id = scatter_pool_component(w);
    EXPECT_EQ(count_with(slot_id), 10u);

    // The slots of one table: visibility and x position by slot.
    auto slots = [&] {
        std::vector<std::pair<b32, f32>> out(10);
        const u64 vis = ECS_COMPONENT_ID(w, EcsVisibility), xf = ECS_COMPONENT_ID(w, WorldTransform);
        for (EcsTableNode* n = ecs_component_tables(w, slot_id)->first; n; n = n->newer) {
            const i32 cv = ecs_table_column_index(n->table, vis), cx = ecs_table_column_index(n->table, xf);
            for (i32 row = 0; row < n->table->rows; ++row) {
                const u32 k = ((const ScatterPoolSlot*)ecs_table_element(n->table, (u32)row, n->column))->slot;
                // Stored by slot number and not by row, so the checks do not depend on the row
                // order. The vector has 10 entries, and slots must stay below that.
                out[k] = {((const EcsVisibility*)ecs_table_element(n->table, (u32)row, cv))->visible,
                          ((const WorldTransform*)ecs_table_element(n->table, (u32)row, cx))->position.x};
            }
        }
        return out;
    };
    g_cell_count = 10;
    scatter_field_set_viewer(scatter_state_get(w), field, vec3{1, 0, 1});  // cell (0, 0): window x from -16
    frames(1);
    auto first = slots();
    for (u32 k = 0; k < 10; ++k) {
        EXPECT_TRUE(first[k].first) << "slot " << k;
        EXPECT_EQ(first[k].second, -16.f + (f32)k) << "slot " << k;
    }
    // Fewer placements than slots now: 0 to 3 move to x = 0 to 3, while 4 to 9 are hidden and keep
    // x = -12 to -7 from the first window. The viewer also moves to another cell, which gives a
    // new window to fill.
    g_cell_count = 4;
    scatter_field_set_viewer(scatter_state_get(w), field, vec3{17, 0, 1});  // cell (1, 0): window x from 0
    frames(1);
    auto second = slots();
    for (u32 k = 0; k < 10; ++k) {
        EXPECT_EQ(second[k].first, k < 4) << "slot " << k;
        EXPECT_EQ(second[k].second, k < 4 ? (f32)k : -16.f + (f32)k) << "hidden slots keep their old transform";
    }
}

}  // namespace
