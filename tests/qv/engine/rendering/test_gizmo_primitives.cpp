// The engine's eight unit primitive models ("engine/primitives/*.glb"): made from the procedural
// shapes at the sizes the gizmo shapes' matrices assume (the cube, sphere, cylinder and cone
// spanning [-0.5, 0.5] on every axis, the hemisphere y from 0 to 0.5), written with pg_glb_write,
// committed under assets/, and cooked by glb_import into models with those bounds. The gizmo
// system draws the first five; the game's stages and fighters also use the other three:
//   wedge    a right prism across y; its square faces at z = 0.5 (the full face) and x = -0.5, its
//            slope from (x 0.5, z 0.5) down to (x -0.5, z -0.5); [-0.5, 0.5] on every axis
//   torus    a ring around the y axis (lying in the x-z plane), ring radius 0.375, tube 0.125
//   capsule  along y, radius 0.5, one unit of straight body: x and z [-0.5, 0.5], y [-1, 1]
// Running the test program with QV_WRITE_REFERENCE_IMAGES=1 writes the committed files anew.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "qv/src/engine/procgen/geometry/pg_glb.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/lib/mesh_blob.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/rendering/gizmo_test_primitives.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

namespace {

struct Primitive {
    const char* name;
    vec3 min, max;
    void (*build)(PgMesh*);
};

const Primitive kPrimitives[] = {
    {"cube", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, [](PgMesh* m) { pg_box(m, vec3{1, 1, 1}, 1, 1, 1); }},
    {"sphere", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},
     [](PgMesh* m) {
         PgSphereDesc s = {};
         s.radius = 0.5f;
         s.segments = 32;
         s.rings = 16;
         pg_sphere(m, &s);
     }},
    {"hemisphere", {-0.5f, 0.0f, -0.5f}, {0.5f, 0.5f, 0.5f},
     [](PgMesh* m) {
         PgSphereDesc s = {};
         s.radius = 0.5f;
         s.segments = 32;
         s.rings = 8;
         s.latitude_sweep = 1.5707963f;  // from the +y pole to the equator
         pg_sphere(m, &s);
     }},
    {"cylinder", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},
     [](PgMesh* m) {
         PgCylinderDesc c = {};
         c.top_radius = c.bottom_radius = 0.5f;
         c.height = 1;
         c.radial_segments = 32;
         pg_cylinder(m, &c);
     }},
    {"cone", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},
     [](PgMesh* m) {
         PgCylinderDesc c = {};
         c.top_radius = 0;
         c.bottom_radius = 0.5f;
         c.height = 1;
         c.radial_segments = 32;
         pg_cylinder(m, &c);
     }},
    {"wedge", {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},
     [](PgMesh* m) {
         // Corners of the triangle in x-z: a (-0.5, 0.5), b (0.5, 0.5), c (-0.5, -0.5); y across.
         const f32 h = 0.5f;
         const vec3 top[4] = {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
         const vec3 back[4] = {{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}};
         const vec3 slope[4] = {{-h, -h, -h}, {-h, h, -h}, {h, h, h}, {h, -h, h}};
         const vec3 low[3] = {{-h, -h, h}, {-h, -h, -h}, {h, -h, h}};
         const vec3 high[3] = {{-h, h, h}, {h, h, h}, {-h, h, -h}};
         pg_mesh_add_polygon(m, top, 4);
         pg_mesh_add_polygon(m, back, 4);
         pg_mesh_add_polygon(m, slope, 4);
         pg_mesh_add_polygon(m, low, 3);
         pg_mesh_add_polygon(m, high, 3);
     }},
    {"torus", {-0.5f, -0.125f, -0.5f}, {0.5f, 0.125f, 0.5f},
     [](PgMesh* m) {
         PgTorusDesc t = {};
         t.ring_radius = 0.375f;
         t.tube_radius = 0.125f;
         t.tube_segments = 16;
         t.ring_segments = 32;
         pg_torus(m, &t);
         // The shape rings the z axis; a quarter turn about x lays it around y: (x, y, z) -> (x, -z, y).
         for (u32 i = 0; i < m->positions.count; ++i) {
             const vec3 p = m->positions.data[i], n = m->normals.data[i];
             m->positions.data[i] = vec3{p.x, -p.z, p.y};
             m->normals.data[i] = vec3{n.x, -n.z, n.y};
         }
     }},
    {"capsule", {-0.5f, -1.0f, -0.5f}, {0.5f, 1.0f, 0.5f}, [](PgMesh* m) { pg_capsule(m, 0.5f, 1.0f, 8, 32, 1); }},
};

std::string committed(const char* name) { return gizmo_test_primitive_source(name); }

// The cooked model of a committed primitive: the gizmo system's five are cooked once per program,
// the others here.
std::string cooked_model(const char* name) {
    const auto& gizmo = gizmo_test_cooked_primitives();
    const auto it = gizmo.find(name);
    if (it != gizmo.end()) return it->second;
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    EXPECT_TRUE(glb_import(committed(name).c_str(), "engine/primitives/", nullptr, nullptr, "cooked/")) << name;
    return test_read_file(std::string("cooked/engine/primitives/") + name + "/" + name + ".qva");
}

void expect_near(vec3 got, vec3 want, const char* what, const char* name) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << name << " " << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << name << " " << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << name << " " << what;
}

TEST(GizmoPrimitives, TheCommittedModelsAreTheProceduralShapesAndCookWithTheirBounds) {
    TestLaneScope lane;
    const char* write = getenv("QV_WRITE_REFERENCE_IMAGES");
    const bool rewrite = write && write[0] == '1';
    const std::string dir = qv_test_make_temp_dir("primitives");
    for (const Primitive& p : kPrimitives) {
        TestArena arena;
        PgMesh mesh;
        pg_mesh_init(&mesh, arena.arena, 0, 0);
        p.build(&mesh);
        vec3 lo = {INFINITY, INFINITY, INFINITY}, hi = {-INFINITY, -INFINITY, -INFINITY};
        for (u32 i = 0; i < mesh.positions.count; ++i) {
            const vec3 v = mesh.positions.data[i];
            lo = {fminf(lo.x, v.x), fminf(lo.y, v.y), fminf(lo.z, v.z)};
            hi = {fmaxf(hi.x, v.x), fmaxf(hi.y, v.y), fmaxf(hi.z, v.z)};
        }
        expect_near(lo, p.min, "shape min", p.name);
        expect_near(hi, p.max, "shape max", p.name);

        PgGlbPart part = {};
        part.mesh = &mesh;
        part.name = p.name;
        part.material = 1;  // none
        PgGlbDoc doc = {};
        doc.name = p.name;
        doc.parts = &part;
        doc.part_count = 1;
        const std::string made = dir + "/" + p.name + ".glb";
        ASSERT_TRUE(pg_glb_write(made.c_str(), &doc, &arena.allocator)) << p.name;
        if (rewrite) test_write_file(committed(p.name), test_read_file(made));
        EXPECT_EQ(test_read_file(made), test_read_file(committed(p.name))) << p.name << ": the committed model is stale";
    }
    for (const Primitive& p : kPrimitives) {
        // The committed file cooks into engine/primitives/<name>/<name>.qva with the shape's bounds.
        const std::string cooked = cooked_model(p.name);
        ASSERT_GT(cooked.size(), sizeof(ModelBlobAsset)) << p.name;
        const ModelBlobAsset* model = (const ModelBlobAsset*)cooked.data();
        ASSERT_EQ(blob_ptr_count(&model->meshes), 1u) << p.name;
        const MeshBlobAsset* m = (const MeshBlobAsset*)((const u8*)&model->meshes + model->meshes.offset);
        ASSERT_GE(blob_ptr_count(&m->submeshes), 1u) << p.name;
        const SubMeshBlobAsset* s = (const SubMeshBlobAsset*)((const u8*)&m->submeshes + m->submeshes.offset);
        expect_near(s->aabb_min, p.min, "cooked min", p.name);
        expect_near(s->aabb_max, p.max, "cooked max", p.name);
    }
}

}  // namespace
