// The GLB writer's output read back through the engine's own glTF reader.
#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_atlas.h"
#include "qv/src/engine/procgen/geometry/pg_glb.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/lib/formats/gltf.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

namespace {

TEST(PgGlbReadback, TheGltfReaderSeesTheSameMesh) {
    TestLaneScope lane;
    TestArena arena{QV_MB(64)};
    PgMesh mesh;
    pg_mesh_init(&mesh, arena.arena, 0, 0);
    pg_box(&mesh, {1, 2, 3}, 2, 1, 1);
    pg_mesh_atlas_pack(&mesh, nullptr);
    Allocator al;
    arena_allocator(&al, arena.arena);
    PgGlbPart part = {};
    part.mesh = &mesh;
    part.name = "box";
    part.uv_scale = 0.5f;
    PgGlbDoc doc = {};
    doc.parts = &part;
    doc.part_count = 1;
    const std::string path = qv_test_make_temp_dir("pg_glb_read") + "/box.glb";
    ASSERT_TRUE(pg_glb_write(path.c_str(), &doc, &al));
    const std::vector<u8> bytes = test_read_bytes(path);
    GltfDocument g = {};
    ASSERT_TRUE(gltf_parse_glb_embedded(bytes.data(), (u32)bytes.size(), &g, &al));
    ASSERT_EQ(g.mesh_count, 1u);
    ASSERT_EQ(g.meshes[0].primitive_count, 1u);
    const GltfPrimitive& p = g.meshes[0].primitives[0];
    ASSERT_EQ(p.vertex_count, mesh.positions.count);
    ASSERT_EQ(p.index_count, mesh.indices.count);
    EXPECT_EQ(memcmp(p.positions.data, mesh.positions.data, (size_t)mesh.positions.count * 12), 0);
    ASSERT_EQ(p.indices.byte_size, mesh.indices.count * 4);
    EXPECT_EQ(memcmp(p.indices.data, mesh.indices.data, (size_t)mesh.indices.count * 4), 0);
    EXPECT_EQ(memcmp(p.texcoords1.data, mesh.uvs1.data, (size_t)mesh.positions.count * 8), 0);
    ASSERT_EQ(p.texcoords0.count, mesh.positions.count * 2);
    EXPECT_EQ(p.texcoords0.data[2], mesh.uvs.data[1].x * 0.5f);
    EXPECT_STREQ(g.meshes[0].name, "box");
    ASSERT_EQ(g.node_count, 1u);
    EXPECT_STREQ(g.nodes[0].name, "box");
}

}  // namespace
