// The upload is tested against a capturing submesh sink: the renderer's submesh creation is
// not part of this build yet (see the area's notes in the README).
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_upload.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "tests/qv/engine/procgen/geometry/pg_geometry_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

struct CapturedSubmesh {
    SubMeshDesc desc;
    std::vector<u16> indices;
    std::vector<vec3> positions;
    std::vector<vec4> tangents;
    std::vector<vec2> uvs;
    std::vector<vec4> colors;
};

// Copies what the renderer would copy during the call; hands out handles 100, 101, ...
struct CaptureSink {
    std::vector<CapturedSubmesh> parts;
    PgSubmeshSink sink{&CaptureSink::create, this};
    static u64 create(void* user, const SubMeshDesc* d) {
        CaptureSink* self = (CaptureSink*)user;
        CapturedSubmesh c;
        c.desc = *d;
        const u16* idx = (const u16*)d->indices;
        c.indices.assign(idx, idx + d->index_count);
        c.positions.assign(d->positions, d->positions + d->vertex_count);
        c.tangents.assign((const vec4*)d->tangents, (const vec4*)d->tangents + d->vertex_count);
        c.uvs.assign(d->uvs, d->uvs + d->vertex_count);
        if (d->colors) c.colors.assign((const vec4*)d->colors, (const vec4*)d->colors + d->vertex_count);
        self->parts.push_back(std::move(c));
        return 100 + self->parts.size() - 1;
    }
};

// `triangles` triangles that share no vertex, each a small right triangle along x.
void unshared_triangles(PgMesh* m, u32 triangles) {
    for (u32 t = 0; t < triangles; ++t) {
        const f32 x = (f32)t;
        const u32 a = pg_mesh_add_vertex(m, {x, 0, 0}, {0, 0, 1}, {x, 0});
        pg_mesh_add_vertex(m, {x + 0.5f, 0, 0}, {0, 0, 1}, {x + 0.5f, 0});
        pg_mesh_add_vertex(m, {x, 0.5f, 0}, {0, 0, 1}, {x, 0.5f});
        pg_mesh_add_triangle(m, a, a + 1, a + 2);
    }
}

TEST(PgMeshUpload, SmallMeshIsOnePartWithItsStreams) {
    PgTestMesh m;
    pg_box(m.get(), {2, 1, 1}, 1, 1, 1);
    pg_mesh_set_aux(m.get(), 0, 5);
    CaptureSink cap;
    TestLogCapture log;
    const PgMeshParts parts = pg_mesh_upload_plain(&cap.sink, m.get(), 0.5f);
    ASSERT_EQ(parts.count, 1u);
    EXPECT_EQ(parts.handles[0], 100u);
    ASSERT_EQ(cap.parts.size(), 1u);
    const CapturedSubmesh& c = cap.parts[0];
    EXPECT_EQ(c.desc.vertex_count, 24u);
    EXPECT_EQ(c.desc.index_count, 36u);
    EXPECT_EQ(c.desc.index_format, (u32)GPU_INDEX_FORMAT_U16);
    EXPECT_EQ(c.desc.colors, nullptr);
    EXPECT_EQ(c.desc.colors_f16, 0u);
    EXPECT_EQ(c.desc.aux, m->aux.data);
    EXPECT_EQ(c.desc.outline_normals, nullptr);
    EXPECT_EQ(c.desc.uvs1, nullptr);
    EXPECT_EQ(c.desc.material, nullptr);
    EXPECT_EQ(c.desc.bounds.max.x, 1.f);
    EXPECT_EQ(c.uvs[0].y, m->uvs.data[0].y * 0.5f);
    EXPECT_EQ(c.indices[35], (u16)m->indices.data[35]);
    // The +x face maps u along -z: its tangent runs along -z with the normal +x.
    EXPECT_VEC3_NEAR((vec3{c.tangents[0].x, c.tangents[0].y, c.tangents[0].z}), 0, 0, -1, 1e-6f);
    EXPECT_EQ(log.only(LOG_INFO, "procgen"), qv_test_msg(PG_MESH_UPLOAD_MSG_PART, 24u, 12u, 0.f, 2.f, 0.f, 1.f, 1u));
}

TEST(PgMeshUpload, TangentsFallBackToTheReferenceAxisAndCarryHandedness) {
    PgTestMesh m;
    // No uv gradient at all: the fallback from the x axis for a normal near y, else from y.
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 0.8f, 0.6f}, {0, 0});
    pg_mesh_add_vertex(m.get(), {1, 0, 0}, {0, 0.8f, 0.6f}, {0, 0});
    pg_mesh_add_vertex(m.get(), {0, 1, 0}, {0, 0.8f, 0.6f}, {0, 0});
    pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0.f, 0.995f, 0.0998749f}, {0, 0});
    pg_mesh_add_triangle(m.get(), 0, 1, 2);
    std::vector<vec4> t(4);
    pg_mesh_tangents(m.get(), t.data());
    // n = (0, 0.8, 0.6): |n.y| < 0.9, reference y: y x n = (0.6, 0, 0).
    EXPECT_VEC3_NEAR((vec3{t[0].x, t[0].y, t[0].z}), 1, 0, 0, 1e-6f);
    // n near y: reference x: (0, -n.z, n.y) normalised.
    const vec3 n = m->normals.data[3];
    const f32 l = sqrtf(n.z * n.z + n.y * n.y);
    EXPECT_VEC3_NEAR((vec3{t[3].x, t[3].y, t[3].z}), 0, -n.z / l, n.y / l, 1e-6f);
    EXPECT_EQ(t[3].w, 1.f);
    // A mirrored uv (u running against x) flips the handedness sign.
    PgTestMesh q;
    pg_mesh_add_vertex(q.get(), {0, 0, 0}, {0, 0, 1}, {0, 0});
    pg_mesh_add_vertex(q.get(), {1, 0, 0}, {0, 0, 1}, {1, 0});
    pg_mesh_add_vertex(q.get(), {0, 1, 0}, {0, 0, 1}, {0, -1});
    pg_mesh_add_triangle(q.get(), 0, 1, 2);
    pg_mesh_tangents(q.get(), t.data());
    EXPECT_VEC3_NEAR((vec3{t[0].x, t[0].y, t[0].z}), 1, 0, 0, 1e-6f);
    EXPECT_EQ(t[0].w, -1.f);
}

TEST(PgMeshUpload, SplitsAtTheLimitAndCountsWithoutARenderer) {
    struct Case {
        u32 triangles;
        u32 extra_vertex;  // one more vertex in a triangle with two earlier ones
        std::vector<u32> part_vertices;
    } cases[] = {
        {21845, 0, {65535}},
        {21845, 1, {65535, 3}},
        {23333, 0, {65535, 4464}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.triangles + c.extra_vertex);
        PgTestMesh m;
        unshared_triangles(m.get(), c.triangles);
        pg_mesh_add_chart(m.get(), 0);
        if (c.extra_vertex) {
            const u32 v = pg_mesh_add_vertex(m.get(), {0, 0, 1}, {0, 0, 1}, {0, 0});
            pg_mesh_add_triangle(m.get(), v - 1, v - 2, v);
        }
        const u32 n = pg_mesh_vertex_count(m.get());
        if (n > PG_MESH_UPLOAD_MAX_VERTICES) {
            EXPECT_EQ(pg_mesh_split_u16(m.get(), nullptr, 1.f, nullptr, nullptr, 0), c.part_vertices.size());
        }
        CaptureSink cap;
        TestLogCapture log;
        const PgMeshParts parts = pg_mesh_upload_plain(&cap.sink, m.get(), 1.f);
        ASSERT_EQ(parts.count, c.part_vertices.size());
        ASSERT_EQ(cap.parts.size(), c.part_vertices.size());
        for (u32 i = 0; i < parts.count; ++i) {
            EXPECT_EQ(parts.handles[i], 100u + i);
            EXPECT_EQ(cap.parts[i].desc.vertex_count, c.part_vertices[i]) << i;
        }
        if (parts.count > 1) {
            EXPECT_TRUE(log.has(LOG_INFO, "procgen", qv_test_msg(PG_MESH_UPLOAD_MSG_SPLIT, n, parts.count)));
            // Split parts carry no charts.
            EXPECT_EQ(log.count(LOG_INFO, " charts 0"), (int)parts.count) << log.text();
            EXPECT_EQ(cap.parts[0].desc.index_count, 21845u * 3);
            // Within a part, vertices are numbered in the order the triangles first use them.
            EXPECT_EQ(cap.parts[1].indices[0], 0u);
            EXPECT_EQ(cap.parts[1].indices[2], 2u);
            EXPECT_EQ(cap.parts[1].positions[0].x, m->positions.data[m->indices.data[21845 * 3]].x);
        } else {
            EXPECT_EQ(log.count(LOG_INFO, " charts 1"), 1) << log.text();
        }
    }
}

TEST(PgMeshUpload, ARepeatedCornerCountsOnceForEachTimeItIsNamed) {
    PgTestMesh m;
    unshared_triangles(m.get(), 21844);  // 65,532 vertices
    const u32 x = pg_mesh_add_vertex(m.get(), {0, 0, 2}, {0, 0, 1}, {0, 0});
    pg_mesh_add_triangle(m.get(), x, 0, 1);  // 65,533 in the part
    EXPECT_EQ(pg_mesh_split_u16(m.get(), nullptr, 1.f, nullptr, nullptr, 0), 1u);
    const u32 y = pg_mesh_add_vertex(m.get(), {0, 0, 3}, {0, 0, 1}, {0, 0});
    pg_mesh_add_triangle(m.get(), y, y, y);  // would add one vertex, but asks for three
    EXPECT_EQ(pg_mesh_split_u16(m.get(), nullptr, 1.f, nullptr, nullptr, 0), 2u);
    // Trailing indices that do not make a whole triangle are ignored.
    pg_array_push(&m->indices, 5u);
    EXPECT_EQ(pg_mesh_split_u16(m.get(), nullptr, 1.f, nullptr, nullptr, 0), 2u);
}

TEST(PgMeshUpload, SplitCopiesTheOptionalStreamsOfEachVertex) {
    PgTestMesh m;
    unshared_triangles(m.get(), 21846);
    for (u32 i = 0; i < pg_mesh_vertex_count(m.get()); ++i) pg_array_push(&m->uvs1, vec2{(f32)i, 0});
    pg_mesh_set_color(m.get(), 65535, {0.5f, 0.5f, 0.5f, 0.25f});
    m->weather.data[65536] = {1, 0, 0, 0};
    const u32 remap_size = pg_mesh_vertex_count(m.get());
    std::vector<u32> remap(remap_size, 0xFFFFFFFFu);
    remap[65536] = 0, remap[65535] = 1, remap[65537] = 2;
    const u32 idx[3] = {1, 0, 2};
    const PgMesh* part = pg_mesh_extract(m.get(), remap.data(), idx, 3, 3);
    EXPECT_EQ(pg_mesh_vertex_count(part), 3u);
    EXPECT_EQ(part->positions.data[1].x, m->positions.data[65535].x);
    EXPECT_EQ(part->uvs1.data[0].x, 65536.f);
    EXPECT_EQ(part->weather.data[0].x, 1.f);
    EXPECT_EQ(part->colors.data[2].w, 0.25f);
    EXPECT_EQ(part->charts.count, 0u);
    EXPECT_EQ(part->indices.data[0], 1u);
    CaptureSink cap;
    const PgMeshParts parts = pg_mesh_upload_plain(&cap.sink, m.get(), 1.f);
    ASSERT_EQ(parts.count, 2u);
    EXPECT_EQ(cap.parts[1].desc.colors_f16, 1u);
    EXPECT_EQ(cap.parts[1].colors[0].w, 0.25f);
    EXPECT_NE(cap.parts[1].desc.uvs1, nullptr);
}

TEST(PgMeshUpload, NoGeometryWarnsAndGivesNoParts) {
    // A mesh above the limit without a whole triangle used to split into nothing with only an
    // INFO line; it is treated like the empty mesh now.
    for (u32 vertices : {0u, 70000u}) {
        SCOPED_TRACE(vertices);
        PgTestMesh m;
        for (u32 i = 0; i < vertices; ++i) pg_mesh_add_vertex(m.get(), {0, 0, 0}, {0, 1, 0}, {0, 0});
        pg_mesh_add_triangle(m.get(), 0, 1, 2);
        m->indices.count = vertices ? 2 : 0;
        CaptureSink cap;
        TestLogCapture log;
        const PgMeshParts parts = pg_mesh_upload_plain(&cap.sink, m.get(), 1.f);
        EXPECT_EQ(parts.count, 0u);
        EXPECT_EQ(parts.handles, nullptr);
        EXPECT_TRUE(cap.parts.empty());
        EXPECT_EQ(log.only(LOG_WARN, "procgen"), PG_MESH_UPLOAD_MSG_NO_GEOMETRY);
    }
}

TEST(PgMeshUpload, ShadingRampsAlongTheAxisAndWeighsDirections) {
    PgTestMesh m;
    pg_mesh_add_vertex(m.get(), {0, 2, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(m.get(), {0, 4, 0}, {1, 0, 0}, {1, 0});
    pg_mesh_add_vertex(m.get(), {0, 3, 0}, {0.6f, 0, -0.8f}, {0, 1});
    pg_mesh_add_triangle(m.get(), 0, 1, 2);
    PgUploadShading sh = {};
    sh.axis = 1;
    sh.low = sh.high = 7;  // low not below high: the mesh's own extent 2..4
    sh.floor = 0.5f;
    sh.exponent = 0;
    sh.weights[0] = 0.5f;  // +x
    sh.weights[5] = 0.25f;  // -z
    CaptureSink cap;
    pg_mesh_upload(&cap.sink, m.get(), 1.f, &sh);
    ASSERT_EQ(cap.parts[0].colors.size(), 3u);
    EXPECT_NEAR(cap.parts[0].colors[0].x, 0.5f, 1e-6f);          // bottom: the floor
    EXPECT_NEAR(cap.parts[0].colors[1].y, 1.0f * 0.5f, 1e-6f);   // top, facing +x
    EXPECT_NEAR(cap.parts[0].colors[2].z, 0.75f * (0.6f * 0.5f + 0.8f * 0.25f) / 1.4f, 1e-6f);
    EXPECT_EQ(cap.parts[0].colors[2].w, 1.f);
    EXPECT_EQ(cap.parts[0].desc.colors_f16, 0u);
    // With a colour stream the shade multiplies it and takes its alpha.
    pg_mesh_set_color(m.get(), 0, {0.5f, 1, 1, 0.5f});
    pg_mesh_upload(&cap.sink, m.get(), 1.f, &sh);
    EXPECT_NEAR(cap.parts[1].colors[0].x, 0.25f, 1e-6f);
    EXPECT_EQ(cap.parts[1].colors[0].w, 0.5f);
    EXPECT_EQ(cap.parts[1].desc.colors_f16, 1u);
}

TEST(PgMeshUploadDeathTest, PartPreconditions) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PgTestMesh m;
            CaptureSink cap;
            pg_mesh_upload_part(&cap.sink, m.get(), 1.f, nullptr);
        },
        PG_MESH_UPLOAD_MSG_EMPTY);
    EXPECT_DEATH(
        {
            PgTestMesh m;
            unshared_triangles(m.get(), 21846);
            CaptureSink cap;
            pg_mesh_upload_part(&cap.sink, m.get(), 1.f, nullptr);
        },
        PG_MESH_UPLOAD_MSG_TOO_LARGE);
    EXPECT_DEATH(
        {
            PgTestMesh m;
            unshared_triangles(m.get(), 23333);
            CaptureSink cap;
            u64 one[1];
            pg_mesh_split_u16(m.get(), &cap.sink, 1.f, nullptr, one, 1);
        },
        PG_MESH_UPLOAD_MSG_OVERFLOW);
}

}  // namespace
