// Cooked submesh decoding: the importer's blobs come back within their quantisation steps, the
// prediction rules hold case by case, and blobs that fail a check decode to nothing with an error.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "qv/src/engine/rendering/geometry_decode.h"
#include "qv/src/engine/rendering/vertex_pack.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

TEST(GeometryDecode, ImportedGridComesBackWithinItsSteps) {
    TestLaneScope lane;
    for (b32 skinned : {0, 1}) {
        TestMeshPrim prim = make_grid_prim(9, skinned);
        TestSubmeshBlob blob = prim.cook();
        const SubMeshBlobAsset* b = blob.get();
        ASSERT_EQ(b->flags & SUBMESH_FLAG_JOINTS16, skinned ? SUBMESH_FLAG_JOINTS16 : 0u);
        TestArena arena;
        SubMeshDesc d;
        ASSERT_NE(geometry_decode_submesh_blob(&d, b, &arena.allocator), nullptr);
        ASSERT_EQ(d.vertex_count, 81u);
        ASSERT_EQ(d.index_count, prim.indices.size());
        EXPECT_EQ(d.uvs1, nullptr);
        EXPECT_EQ(d.colors, nullptr);
        EXPECT_EQ(d.joint_indices != nullptr, (bool)skinned);
        const f32 step[3] = {(b->aabb_max.x - b->aabb_min.x) / 2047.0f, (b->aabb_max.y - b->aabb_min.y) / 2047.0f,
                             (b->aabb_max.z - b->aabb_min.z) / 2047.0f};
        for (u32 v = 0; v < 81; ++v) {
            const u32 m = prim.remap[v];
            const f32* src = &prim.positions[v * 3];
            const f32* got = &d.positions[m].x;
            for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(got[k], src[k], step[k] * 0.51f + 1e-6f) << v;
            EXPECT_NEAR(d.normals[m].y, 0.6f, 1.01f / 255.0f) << v;
            EXPECT_NEAR(d.normals[m].z, 0.8f, 1.01f / 255.0f) << v;
            EXPECT_NEAR(d.uvs[m].x, prim.uv0[v * 2], b->uv_extent.x / 4095.0f) << v;
            if (skinned) {
                EXPECT_EQ(d.joint_indices[m * 4], prim.joints[v * 4]) << v;  // above 255 from the high plane
                EXPECT_EQ(d.joint_indices[m * 4 + 1], prim.joints[v * 4 + 1]) << v;
                EXPECT_NEAR(d.joint_weights[m * 4], 0.75f, 0.51f / 255.0f) << v;
            }
        }
        // Every decoded triangle is a source triangle (the importer may rotate its corners).
        std::vector<u32> source_of(81);
        for (u32 v = 0; v < 81; ++v) source_of[prim.remap[v]] = v;
        std::set<std::vector<u32>> tris;
        for (size_t t = 0; t < prim.indices.size(); t += 3)
            for (u32 r = 0; r < 3; ++r)
                tris.insert({prim.indices[t + r], prim.indices[t + (r + 1) % 3], prim.indices[t + (r + 2) % 3]});
        const u16* idx = (const u16*)d.indices;
        for (u32 t = 0; t < d.index_count; t += 3)
            EXPECT_TRUE(tris.count({source_of[idx[t]], source_of[idx[t + 1]], source_of[idx[t + 2]]})) << t;
    }
}

struct AttributeCase {
    const char* what;
    u32 bits;
    std::vector<i16> residuals;  // one component
    std::vector<u16> indices;    // connectivity
    u32 expect_last;
};

TEST(GeometryDecode, PredictionCases) {
    // Triangles (0, 1, 2) and (2, 1, 3) share edge 1-2. Points: vertex 1, 2, 0, 3; the last is predicted
    // from the first two minus the third. Residuals are in point order.
    const std::vector<u16> quad = {0, 1, 2, 2, 1, 3};
    const AttributeCase cases[] = {
        {"8-bit wrap above", 8, {(i16)250, 10}, {}, 4},
        {"8-bit wrap below", 8, {0, -300}, {}, 212},
        {"parallelogram", 8, {20, 10, -20, -5}, quad, 35},            // 20 + 30 - 10 = 40, then -5
        {"parallelogram clamps at 0", 8, {0, 10, 190, 3}, quad, 3},   // 0 + 10 - 200 < 0
        {"parallelogram clamps at the top", 8, {200, 0, -200, -5}, quad, 250},  // 200 + 200 - 0 > 255
        {"11-bit code 2047", 11, {2047}, {}, 2047},
    };
    TestArena arena;
    for (const AttributeCase& c : cases) {
        const u32 n = (u32)c.residuals.size();
        std::vector<u32> point_of_vertex(n), corner_of_point(n), values(n);
        MeshCornerTable table = {};
        const MeshCornerTable* t = nullptr;
        if (!c.indices.empty()) {
            ASSERT_TRUE(mesh_corner_table_build(&table, c.indices.data(), (u32)c.indices.size(), n,
                                                    &arena.allocator));
            ASSERT_EQ(mesh_traversal_order(&table, n, point_of_vertex.data(), corner_of_point.data(), &arena.allocator),
                      n);
            ASSERT_EQ(point_of_vertex, (std::vector<u32>{2, 0, 1, 3})) << c.what;  // the order the residuals assume
            t = &table;
        }
        geometry_decode_attribute(c.residuals.data(), n, 1, c.bits, t, point_of_vertex.data(), corner_of_point.data(),
                                  values.data());
        EXPECT_EQ(values[n - 1], c.expect_last) << c.what;
    }
}

SubMeshBlobAsset header(u32 vertices, u32 indices, u32 flags = 0) {
    SubMeshBlobAsset h{};
    h.vertex_count = vertices;
    h.index_count = indices;
    h.flags = flags;
    h.aabb_min = {-1.0f, 2.0f, 5.0f};
    h.aabb_max = {3.0f, 2.0f, 9.0f};  // y is an empty box
    h.uv_extent = {1.0f, 1.0f};
    return h;
}

TEST(GeometryDecode, EmptyStreamsDecodeAsZeros) {
    TestLaneScope lane;
    TestArena arena;
    TestSubmeshBlob blob = make_submesh_blob(header(3, 6, SUBMESH_FLAG_SKINNED | SUBMESH_FLAG_COLORS), {}, {});
    SubMeshDesc d;
    ASSERT_NE(geometry_decode_submesh_blob(&d, blob.get(), &arena.allocator), nullptr);
    const u16* idx = (const u16*)d.indices;
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(idx[i], 0u);
    EXPECT_EQ(d.positions[2].x, 0.0f);
    ASSERT_NE(d.colors, nullptr);  // the flags still decide which arrays exist
    EXPECT_EQ(d.colors[11], 0.0f);
    ASSERT_NE(d.joint_weights, nullptr);
    EXPECT_EQ(d.uvs1, nullptr);
}

TEST(GeometryDecode, FourIndicesDecodeOneTriangle) {
    TestLaneScope lane;
    TestArena arena;
    TestSubmeshBlob blob = make_submesh_blob(header(3, 4), encode_index_stream({0, 1, 2, 2}), {});
    SubMeshDesc d;
    ASSERT_NE(geometry_decode_submesh_blob(&d, blob.get(), &arena.allocator), nullptr);
    const u16* idx = (const u16*)d.indices;
    EXPECT_EQ(idx[0], 0u);
    EXPECT_EQ(idx[1], 1u);
    EXPECT_EQ(idx[2], 2u);
    EXPECT_EQ(idx[3], 0u);
}

TEST(GeometryDecode, TopCodeIsTheBoxMaximumAndAnEmptyAxisKeepsItsMinimum) {
    TestLaneScope lane;
    TestArena arena;
    std::vector<u8> empty;
    std::vector<u8> c = make_container({encode_residuals({2047, 2047, 2047}), empty, empty, empty});
    TestSubmeshBlob blob = make_submesh_blob(header(1, 3), {}, c);
    SubMeshDesc d;
    ASSERT_NE(geometry_decode_submesh_blob(&d, blob.get(), &arena.allocator), nullptr);
    EXPECT_FLOAT_EQ(d.positions[0].x, 3.0f);
    EXPECT_NEAR(d.positions[0].y, 2.0f + 0.0000001f, 1e-6f);
    EXPECT_FLOAT_EQ(d.positions[0].z, 9.0f);
    EXPECT_FLOAT_EQ(d.normals[0].x, -1.0f);  // a stream that does not decode reads as 0
}

TEST(GeometryDecode, BlobsThatFailACheckDecodeToNothing) {
    TestLaneScope lane;
    TestMeshPrim prim = make_grid_prim(3, 0);
    TestSubmeshBlob good = prim.cook();
    const SubMeshBlobAsset* g = good.get();
    auto bytes = [](const BlobPtr& p) {
        const u8* d = (const u8*)&p + p.offset;
        return std::vector<u8>(d, d + p.size);
    };
    const std::vector<u8> istream = bytes(g->compressed_indices), container = bytes(g->compressed_vertices);
    struct Case {
        const char* what;
        TestSubmeshBlob blob;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({"no vertices", make_submesh_blob(header(0, 3), {}, {}), qv_test_msg(GEOMETRY_MSG_DECODE_COUNTS, "", 0, 3)});
    cases.push_back({"no indices", make_submesh_blob(header(3, 0), {}, {}), qv_test_msg(GEOMETRY_MSG_DECODE_COUNTS, "", 3, 0)});
    // Without an index stream nothing bounds the declared count, which the decode would allocate.
    cases.push_back({"too many indices", make_submesh_blob(header(3, GEOMETRY_MAX_SUBMESH_INDICES + 3), {}, {}),
                     qv_test_msg(GEOMETRY_MSG_DECODE_COUNTS, "", 3, GEOMETRY_MAX_SUBMESH_INDICES + 3)});
    std::vector<u8> cut(istream.begin(), istream.end() - 17);
    cases.push_back({"short index stream", make_submesh_blob(*g, cut, container),
                     qv_test_msg(GEOMETRY_MSG_DECODE_INDEX_STREAM, "", (u32)cut.size())});
    std::vector<u8> bad_header = istream;
    bad_header[0] = 0x10;
    cases.push_back({"index stream version", make_submesh_blob(*g, bad_header, container),
                     qv_test_msg(GEOMETRY_MSG_DECODE_INDEX_STREAM, "", (u32)istream.size())});
    SubMeshBlobAsset fewer = *g;
    fewer.vertex_count = 5;
    cases.push_back({"index out of range", make_submesh_blob(fewer, istream, container),
                     qv_test_msg(GEOMETRY_MSG_DECODE_INDEX_RANGE, "", 5)});
    std::vector<u8> wrong_count = container;
    wrong_count[0] = 5;
    cases.push_back({"stream count", make_submesh_blob(*g, istream, wrong_count),
                     qv_test_msg(GEOMETRY_MSG_DECODE_CONTAINER, "", (u32)container.size())});
    std::vector<u8> short_container(container.begin(), container.end() - 1);
    cases.push_back({"short streams", make_submesh_blob(*g, istream, short_container),
                     qv_test_msg(GEOMETRY_MSG_DECODE_CONTAINER, "", (u32)short_container.size())});
    // A stream whose entropy coding does not decode (its scale byte out of range), first and last of
    // the four every submesh has.
    for (u32 slot : {0u, 3u}) {
        std::vector<u8> damaged = container;
        u32 at = 4 + 4 * geometry_stream_count(g->flags);
        for (u32 k = 0; k < slot; ++k) {
            u32 size;
            memcpy(&size, container.data() + 4 + 4 * k, 4);
            at += size;
        }
        damaged[at] = 21;
        cases.push_back({slot ? "damaged uv stream" : "damaged position stream",
                         make_submesh_blob(*g, istream, damaged),
                         qv_test_msg(GEOMETRY_MSG_DECODE_CONTAINER, "", (u32)container.size())});
    }
    // The 16-bit joints' low plane likewise.
    TestSubmeshBlob skinned = make_grid_prim(3, 1).cook();
    const SubMeshBlobAsset* sk = skinned.get();
    ASSERT_TRUE(sk->flags & SUBMESH_FLAG_JOINTS16);
    const std::vector<u8> sk_istream = bytes(sk->compressed_indices), sk_container = bytes(sk->compressed_vertices);
    std::vector<u8> damaged_joints = sk_container;
    const MeshStreamSlots sk_slots =
        mesh_stream_slots((sk->flags & SUBMESH_FLAG_UV1) != 0, (sk->flags & SUBMESH_FLAG_COLORS) != 0);
    u32 joints_at = 4 + 4 * geometry_stream_count(sk->flags);
    for (u32 k = 0; k < sk_slots.joints; ++k) {
        u32 size;
        memcpy(&size, sk_container.data() + 4 + 4 * k, 4);
        joints_at += size;
    }
    damaged_joints[joints_at + 8] = 11;
    cases.push_back({"damaged joint stream", make_submesh_blob(*sk, sk_istream, damaged_joints),
                     qv_test_msg(GEOMETRY_MSG_DECODE_CONTAINER, "", (u32)sk_container.size())});
    Case typed{"typed array", make_submesh_blob(*g, istream, container), ""};
    typed.blob.get()->compressed_vertices.type_size = 4;
    typed.blob.get()->compressed_vertices.typehash = reflect_type_hash("u32");
    typed.message = qv_test_msg(GEOMETRY_MSG_ARRAY_TYPE, "geometry_decode_submesh_blob", "", "compressed_vertices", 4,
                                reflect_type_hash("u32"), "u8", 1);
    cases.push_back(typed);
    for (const Case& c : cases) {
        TestLogCapture log;
        TestArena arena;
        SubMeshDesc d;
        EXPECT_EQ(geometry_decode_submesh_blob(&d, c.blob.get(), &arena.allocator), nullptr) << c.what;
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), c.message) << c.what;
    }
}

// A submesh of random streams.
struct RandomShape {
    u32 vertices;
    u32 flags;
    u32 spread;  // residual magnitude: 0 small, 1 the code range, 2 past it
    b32 grid;
};

// header() with texture coordinates in [-0.5, 1.5) x [0.25, 0.75).
SubMeshBlobAsset random_header(u32 vertices, u32 indices, u32 flags) {
    SubMeshBlobAsset h = header(vertices, indices, flags);
    h.uv_min = {-0.5f, 0.25f};
    h.uv_extent = {2.0f, 0.5f};
    return h;
}

// The vertex streams of n points for flags, of random residuals: spread 0 small, 1 the code range,
// 2 past it; 16-bit joints as random low and high planes. next(k) gives a number below k.
template <typename Next>
std::vector<std::vector<u8>> random_streams(u32 n, u32 flags, u32 spread, Next& next) {
    const b32 skinned = (flags & SUBMESH_FLAG_SKINNED) != 0;
    const MeshStreamSlots slots = mesh_stream_slots((flags & SUBMESH_FLAG_UV1) != 0, (flags & SUBMESH_FLAG_COLORS) != 0);
    std::vector<std::vector<u8>> streams;
    for (u32 slot = 0; slot < geometry_stream_count(flags); ++slot) {
        if (skinned && slot == slots.joints && (flags & SUBMESH_FLAG_JOINTS16)) {
            std::vector<i16> low(n * 4), high(n * 4);
            for (u32 i = 0; i < n * 4; ++i) low[i] = (i16)next(256), high[i] = (i16)next(3);
            const std::vector<u8> l = encode_residuals(low), h = encode_residuals(high);
            std::vector<u8> s(8);
            const u32 sizes[2] = {(u32)l.size(), (u32)h.size()};
            memcpy(s.data(), sizes, 8);
            s.insert(s.end(), l.begin(), l.end());
            s.insert(s.end(), h.begin(), h.end());
            streams.push_back(s);
            continue;
        }
        u32 comps = 4, bits = 8;
        if (slot == 0) comps = 3, bits = MESH_BITS_POSITION;
        else if (slot == 1) comps = 3;
        else if (slot == 3 || ((flags & SUBMESH_FLAG_UV1) && slot == slots.uv1)) comps = 2, bits = MESH_BITS_UV;
        const i32 size = 1 << bits;
        const i32 reach = spread == 0 ? 9 : spread == 1 ? size : 2 * size;
        std::vector<i16> r(n * comps);
        for (i16& x : r) x = (i16)((i32)next(2 * reach + 1) - reach);
        streams.push_back(encode_residuals(r));
    }
    return streams;
}

// A submesh of shape's vertices and flags over idx, its streams from random_streams (into
// streams_out when given).
template <typename Next>
TestSubmeshBlob random_blob(const RandomShape& shape, const std::vector<u16>& idx, Next& next,
                            std::vector<std::vector<u8>>* streams_out = nullptr) {
    const std::vector<std::vector<u8>> streams = random_streams(shape.vertices, shape.flags, shape.spread, next);
    if (streams_out) *streams_out = streams;
    return make_submesh_blob(random_header(shape.vertices, (u32)idx.size(), shape.flags), encode_index_stream(idx),
                             make_container(streams));
}

// A fixed set of hand-made submeshes decodes to the same bytes as it always has: every array of the
// desc and the packed vertices, folded into one hash. The set covers a regular grid, a soup of
// random triangles over few vertices (edges shared by more than two triangles, repeated and
// degenerate triangles, unused vertices), both entropy lookups (small and 16-bit alphabets), every
// optional stream and both joint forms; residuals are random, some past the wrap range.
TEST(GeometryDecode, AFixedSetOfMeshesDecodesToTheSameBytes) {
    TestLaneScope lane;
    const RandomShape shapes[] = {
        {1089, 0, 0, 1},
        {1089, SUBMESH_FLAG_UV1 | SUBMESH_FLAG_COLORS, 1, 1},
        {40, SUBMESH_FLAG_SKINNED, 2, 0},
        {300, SUBMESH_FLAG_SKINNED | SUBMESH_FLAG_JOINTS16 | SUBMESH_FLAG_UV1, 1, 0},
        {3000, SUBMESH_FLAG_COLORS, 0, 0},
    };
    u64 state = 0x243F6A8885A308D3ull;
    auto next = [&state](u32 n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(state >> 33) % n;
    };
    u64 hash = 1469598103934665603ull;
    auto mix = [&hash](const void* p, u64 bytes) {
        for (u64 k = 0; k < bytes; ++k) hash = (hash ^ ((const u8*)p)[k]) * 1099511628211ull;
    };
    for (const RandomShape& sh : shapes) {
        const u32 n = sh.vertices;
        std::vector<u16> idx;
        if (sh.grid) {
            const u32 side = 33;
            for (u32 y = 0; y + 1 < side; ++y)
                for (u32 x = 0; x + 1 < side; ++x) {
                    const u16 a = (u16)(y * side + x), b = (u16)(a + 1), c = (u16)(a + side), d = (u16)(c + 1);
                    idx.insert(idx.end(), {a, c, b, b, c, d});
                }
        } else {
            for (u32 t = 0; t < n * 2; ++t) {
                u16 a = (u16)next(n - n / 10), b = (u16)next(n - n / 10), c = (u16)next(n - n / 10);
                if (t % 7 == 0) b = a;  // degenerate
                idx.insert(idx.end(), {a, b, c});
                if (t % 11 == 0) idx.insert(idx.end(), {a, b, c});  // repeated
                if (t % 5 == 0) idx.insert(idx.end(), {b, a, (u16)next(n)});  // the edge's other side again
            }
        }
        TestSubmeshBlob blob = random_blob(sh, idx, next);
        TestArena arena;
        SubMeshDesc d;
        ASSERT_NE(geometry_decode_submesh_blob(&d, blob.get(), &arena.allocator), nullptr) << n;
        mix(d.indices, d.index_count * 2ull);
        mix(d.positions, n * 12ull);
        mix(d.normals, n * 12ull);
        mix(d.tangents, n * 16ull);
        mix(d.uvs, n * 8ull);
        if (d.uvs1) mix(d.uvs1, n * 8ull);
        if (d.colors) mix(d.colors, n * 16ull);
        if (d.joint_indices) mix(d.joint_indices, n * 8ull);
        if (d.joint_weights) mix(d.joint_weights, n * 16ull);
        PackedSubmesh packed;
        ASSERT_NE(geometry_decode_mesh_vertices(&packed, blob.get(), nullptr, &arena.allocator), nullptr) << n;
        mix(packed.vertices, (u64)packed.layout.vertex_count * packed.layout.words_per_vertex * 4);
    }
    EXPECT_EQ(hash, 0x2485a3c884678640ull) << std::hex << hash;
}

TEST(GeometryDecode, SixteenBitJointsNeedTheirWholePlanes) {
    TestLaneScope lane;
    std::vector<u16> out(4);
    const std::vector<u8> low = encode_residuals({1, 2, 3, 4}), high = encode_residuals({1, 0, 0, 2});
    std::vector<u8> s(8);
    u32 sizes[2] = {(u32)low.size(), (u32)high.size()};
    memcpy(s.data(), sizes, 8);
    s.insert(s.end(), low.begin(), low.end());
    s.insert(s.end(), high.begin(), high.end());
    ASSERT_TRUE(geometry_decode_joints16(s.data(), (u32)s.size(), 1, 4, out.data()));
    EXPECT_EQ(out, (std::vector<u16>{257, 2, 3, 516}));
    EXPECT_FALSE(geometry_decode_joints16(s.data(), (u32)s.size() - 1, 1, 4, out.data()));
    EXPECT_EQ(out, (std::vector<u16>{0, 0, 0, 0}));
}

// geometry_decode_mesh_vertices packs the four base streams as it decodes them (submeshes of 2048
// vertices or more): its words equal geometry_pack_vertices of the float arrays the plain decode
// gives, over point counts around that size and the quads the packing takes (remainders 0 to 3),
// the largest submesh, an empty box axis, random residuals (wrapped ones included), every optional
// stream, and connectivity with seams, shared edges and degenerate triangles; into a given dst and
// into the allocator's memory alike. A submesh refused after its base streams leaves dst as it was.
TEST(GeometryDecode, PackingWhileDecodingGivesThePackedFloats) {
    TestLaneScope lane;
    const RandomShape shapes[] = {
        {1, 0, 1, 0},
        {3, SUBMESH_FLAG_COLORS, 2, 0},
        {2047, 0, 0, 1},
        {2048, 0, 2, 1},
        {2049, SUBMESH_FLAG_UV1 | SUBMESH_FLAG_COLORS, 1, 1},
        {2051, SUBMESH_FLAG_SKINNED, 0, 0},
        {2050, SUBMESH_FLAG_SKINNED | SUBMESH_FLAG_JOINTS16, 1, 0},
        {GEOMETRY_MAX_SUBMESH_VERTICES, 0, 1, 1},
    };
    u64 state = 0x13198A2E03707344ull;
    auto next = [&state](u32 n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(state >> 33) % n;
    };
    for (const RandomShape& sh : shapes) {
        const u32 n = sh.vertices;
        std::vector<u16> idx;
        if (sh.grid) {
            // Rows of 64 vertices, the last one short: a border of open edges.
            const u32 side = 64;
            for (u32 a = 0; a + side + 1 < n; ++a) {
                if (a % side == side - 1) continue;
                const u16 b = (u16)(a + 1), c = (u16)(a + side), d = (u16)(a + side + 1);
                idx.insert(idx.end(), {(u16)a, c, b, b, c, d});
            }
        }
        for (u32 t = 0; t < (sh.grid ? 40 : n + 2); ++t) {
            // Triangles over the vertices at random: edges of more than two triangles, repeated and
            // degenerate ones.
            u16 a = (u16)next(n), b = (u16)next(n), c = (u16)next(n);
            if (t % 7 == 0) b = a;
            idx.insert(idx.end(), {a, b, c});
            if (t % 5 == 0) idx.insert(idx.end(), {b, a, (u16)next(n)});
        }
        const MeshStreamSlots slots = mesh_stream_slots((sh.flags & SUBMESH_FLAG_UV1) != 0,
                                                        (sh.flags & SUBMESH_FLAG_COLORS) != 0);
        std::vector<std::vector<u8>> streams;
        TestSubmeshBlob blob = random_blob(sh, idx, next, &streams);
        TestArena arena;
        SubMeshDesc d;
        ASSERT_NE(geometry_decode_submesh_blob(&d, blob.get(), &arena.allocator), nullptr) << n;
        const GeometryLayout l = geometry_layout_from_blob(blob.get());
        MeshPackVerticesDesc p = {};
        p.vertex_count = n;
        p.positions = d.positions, p.normals = d.normals, p.tangents = d.tangents, p.uvs = d.uvs;
        p.uvs1 = d.uvs1, p.colors = d.colors, p.joint_indices = d.joint_indices, p.joint_weights = d.joint_weights;
        p.joint_index_bits = l.joint_index_bits;
        p.pos_min = l.aabb_min;
        p.pos_extent = {fmaxf(l.aabb_max.x - l.aabb_min.x, GEOMETRY_MIN_EXTENT),
                        fmaxf(l.aabb_max.y - l.aabb_min.y, GEOMETRY_MIN_EXTENT),
                        fmaxf(l.aabb_max.z - l.aabb_min.z, GEOMETRY_MIN_EXTENT)};
        p.uv_min = l.uv_min;
        p.uv_extent = l.uv_extent;
        const u64 words = (u64)n * l.words_per_vertex;
        std::vector<u32> want(words);
        geometry_pack_vertices(want.data(), &p);
        std::vector<u32> into(words, 0xA5A5A5A5u);
        PackedSubmesh got;
        ASSERT_NE(geometry_decode_mesh_vertices(&got, blob.get(), into.data(), &arena.allocator), nullptr) << n;
        for (u64 w = 0; w < words; ++w) ASSERT_EQ(into[w], want[w]) << n << " vertices, word " << w;
        ASSERT_NE(geometry_decode_mesh_vertices(&got, blob.get(), nullptr, &arena.allocator), nullptr) << n;
        EXPECT_EQ(0, memcmp(got.vertices, want.data(), words * 4)) << n;
        EXPECT_EQ(0, memcmp(got.indices, d.indices, (u64)d.index_count * 2)) << n;

        if (sh.flags & SUBMESH_FLAG_JOINTS16) {
            // The 16-bit joints' planes one byte short: refused once the base streams are done.
            std::vector<std::vector<u8>> cut = streams;
            cut[slots.joints].pop_back();
            const std::vector<u8> container = make_container(cut);
            TestSubmeshBlob bad = make_submesh_blob(random_header(n, (u32)idx.size(), sh.flags), encode_index_stream(idx), container);
            TestLogCapture log;
            std::vector<u32> kept(words, 0xA5A5A5A5u);
            EXPECT_EQ(geometry_decode_mesh_vertices(&got, bad.get(), kept.data(), &arena.allocator), nullptr);
            EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(GEOMETRY_MSG_DECODE_CONTAINER, "", (u32)container.size()));
            EXPECT_EQ(kept, std::vector<u32>(words, 0xA5A5A5A5u));
        }
    }
}

}  // namespace
