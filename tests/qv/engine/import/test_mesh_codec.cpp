/*
 * Checks the mesh import path from triangle list to compressed streams, mostly by encoding,
 * decoding and comparing. Indices are reordered for the vertex cache, encoded, and decoded again;
 * a corner table built over the list gives the traversal order along which vertex streams are
 * predicted and entropy coded. Because a reader rebuilds that order from the indices, the encoder
 * and the reader must work from the same triangle list, corner for corner. A separate group covers
 * cutting primitives with too many vertices into pieces with 16-bit indices. Several tests compare
 * stored hashes, which depend on fixed random seeds and on the exact sequence of draws.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "qv/src/engine/import/mesh_codec.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/lib/formats/gltf.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"
#include "tests/qv/engine/import/import_test_util.h"

// The bytes expected at the end of each stream in KnownStreams, the same whatever the triangles
// are.
static const u8 kTail[16] = {0x00, 0x76, 0x87, 0x56, 0x67, 0x78, 0xA9, 0x86,
                             0x65, 0x89, 0x68, 0x98, 0x01, 0x69, 0x00, 0x00};

// Encodes into a buffer of worst-case size, then trims it to the length the encoder reports.
static std::vector<u8> encode_indices(const std::vector<u16>& idx) {
    TestArena arena;
    std::vector<u8> out(mesh_index_buffer_bound((u32)idx.size()));
    u32 n = mesh_encode_index_buffer(idx.data(), (u32)idx.size(), out.data(), &arena.allocator);
    out.resize(n);
    return out;
}

// Fixes the layout byte for byte: one header byte, the triangles' bytes, then the 16-byte tail, so
// an empty list still takes 17 bytes. A second triangle that shares an edge adds one byte, while
// an exact repeat of the first adds two.
TEST(IndexStream, KnownStreams) {
    struct Case {
        std::vector<u16> indices;
        std::vector<u8> head;  // bytes before the table tail
    };
    const Case cases[] = {
        {{}, {0xE1}},
        {{0, 1, 2}, {0xE1, 0xF0}},
        {{0, 1, 2, 2, 1, 3}, {0xE1, 0xF0, 0x10}},
        {{0, 1, 2, 0, 1, 2}, {0xE1, 0xF0, 0xFE, 0x00}},
    };
    for (const Case& c : cases) {
        std::vector<u8> s = encode_indices(c.indices);
        // Has to be an ASSERT: the comparisons below read head.size() + 16 bytes from the stream.
        ASSERT_EQ(s.size(), c.head.size() + 16) << c.indices.size();
        EXPECT_EQ(std::vector<u8>(s.begin(), s.begin() + c.head.size()), c.head);
        EXPECT_EQ(memcmp(s.data() + c.head.size(), kTail, 16), 0);
        std::vector<u16> back(c.indices.size());
        mesh_decode_index_buffer(s.data(), (u32)s.size(), (u32)back.size(), back.data());
        EXPECT_EQ(back, c.indices);
    }
}

// Zigzag coding doubles a delta of 1000 to 2000, which is above 127 and below 16384 and so needs
// two varint bytes. Three deltas take 6 bytes, and the whole stream 25.
TEST(IndexStream, FarVerticesCostCodeAuxAndThreeVarints) {
    std::vector<u8> s = encode_indices({1000, 2000, 3000});
    // header, code 0xFF, aux 0xFF, varints of zigzag deltas 1000, 1000, 1000 (two bytes each), tail
    EXPECT_EQ(s.size(), 1u + 1 + 1 + 6 + 16);
    EXPECT_EQ(s[1], 0xFF);
    EXPECT_EQ(s[2], 0xFF);
}

// The index codec may start a triangle at another corner but must keep its winding. For an input
// of 5 7 9 this accepts 7 9 5 and rejects 5 9 7. An ASSERT in here ends just this helper, not the
// test that called it.
static void expect_same_triangles_rotated(const std::vector<u16>& in, const std::vector<u16>& out) {
    ASSERT_EQ(in.size(), out.size());
    for (size_t t = 0; t + 2 < in.size(); t += 3) {
        bool match = false;
        for (int r = 0; r < 3 && !match; ++r)
            match = out[t] == in[t + r] && out[t + 1] == in[t + (r + 1) % 3] && out[t + 2] == in[t + (r + 2) % 3];
        ASSERT_TRUE(match) << "triangle " << t / 3;
    }
}

// Builds a grid of w by h vertices in shuffled triangle order. Both sides must be at least 2,
// since with no grid triangle tris - 1 would wrap around, and w * h has to fit 16-bit indices. The
// largest grid asked for here is 42 by 42, or 1764 vertices.
static std::vector<u16> random_grid_mesh(std::mt19937& rng, u32 w, u32 h, u32* vertex_count) {
    std::vector<u16> idx;
    for (u32 y = 0; y + 1 < h; ++y)
        for (u32 x = 0; x + 1 < w; ++x) {
            // With w = 4, the cell at x = 1, y = 0 has a = 1, b = 2, c = 5, d = 6. The triangles a
            // b c and b d c run along edge b-c in opposite directions, which is what lets the
            // corner table pair them.
            u16 a = (u16)(y * w + x), b = (u16)(a + 1), c = (u16)(a + w), d = (u16)(a + w + 1);
            idx.insert(idx.end(), {a, b, c, b, d, c});
        }
    // shuffle whole triangles and add a few random ones (degenerate ones included)
    u32 tris = (u32)idx.size() / 3;
    // A Fisher-Yates shuffle that moves three indices at a time, so triangles stay whole.
    for (u32 t = tris - 1; t > 0; --t) {
        u32 j = rng() % (t + 1);
        for (int k = 0; k < 3; ++k) std::swap(idx[t * 3 + k], idx[j * 3 + k]);
    }
    for (int i = 0; i < 20; ++i) {
        u16 a = (u16)(rng() % (w * h));
        // About one time in three the last corner repeats the first, giving a degenerate triangle.
        // Elements of a braced list are evaluated left to right, so the sequence of draws is
        // fixed; the stored hash in StreamBytesAreUnchanged depends on it.
        idx.insert(idx.end(), {a, (u16)(rng() % (w * h)), (u16)(rng() % 3 ? rng() % (w * h) : a)});
    }
    *vertex_count = w * h;
    return idx;
}

TEST(IndexStream, RandomMeshesRoundTripAfterReorder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        u32 vc = 0;
        std::vector<u16> idx = random_grid_mesh(rng, 3 + rng() % 40, 3 + rng() % 40, &vc);
        std::vector<u16> opt = idx;
        TestArena arena;
        mesh_optimize_vertex_cache(opt.data(), (u32)opt.size(), vc, &arena.allocator);
        // whole triangles permuted, corners untouched
        std::vector<std::array<u16, 3>> a, b;
        for (size_t t = 0; t < idx.size(); t += 3) {
            a.push_back({idx[t], idx[t + 1], idx[t + 2]});
            b.push_back({opt[t], opt[t + 1], opt[t + 2]});
        }
        // Sorting hides the order of the triangles but not that of their corners: {0, 1, 2} and
        // {1, 2, 0} still differ, so an optimizer that rotated triangles would fail here.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b);
        // The shuffled list has few neighbours in a row and the optimized one has many, so the
        // codec is tried on both kinds of order.
        for (const std::vector<u16>* list : {&idx, &opt}) {
            std::vector<u8> s = encode_indices(*list);
            ASSERT_LE(s.size(), mesh_index_buffer_bound((u32)list->size()));
            std::vector<u16> back(list->size());
            mesh_decode_index_buffer(s.data(), (u32)s.size(), (u32)back.size(), back.data());
            expect_same_triangles_rotated(*list, back);
        }
    }
}

// A lone triangle must keep its corner order as well, and 5, 2, 9 would show any sorting or
// rotation.
TEST(IndexStream, OptimizerLeavesSingleTriangleAlone) {
    TestArena arena;
    u16 idx[3] = {5, 2, 9};
    mesh_optimize_vertex_cache(idx, 3, 10, &arena.allocator);
    EXPECT_EQ(idx[0], 5);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 9);
}

// ---------------------------------------------------------------------------
// Split

struct BigPrimitive {
    // prim holds raw pointers into these vectors and to target. A copy of the struct would still
    // point at the source object, and a piece that shares the targets needs this object to outlive
    // it.
    std::vector<f32> positions;
    std::vector<u32> indices;
    GltfMorphTarget target{};
    GltfPrimitive prim{};
    BigPrimitive(u32 vertices, bool with_indices) {
        positions.resize((size_t)vertices * 3);
        // x holds the vertex's own number, so a position found in a piece tells which source
        // vertex it came from. f32 represents whole numbers of this size exactly.
        for (u32 v = 0; v < vertices; ++v) positions[v * 3] = (f32)v;
        if (with_indices) {
            // Consecutive vertices form triangles. When the count is not a multiple of 3, one more
            // triangle takes in the rest, so each vertex is used: 65536 vertices end with the
            // triangle 65535, 65534, 0.
            for (u32 v = 0; v + 2 < vertices; v += 3) indices.insert(indices.end(), {v, v + 1, v + 2});
            if (vertices % 3) indices.insert(indices.end(), {vertices - 1, vertices - 2, 0});
        }
        prim.mode = GLTF_MODE_TRIANGLES;
        prim.vertex_count = vertices;
        // Nonzero, so a piece that failed to take over the material would differ from its zeroed
        // start.
        prim.material = 3;
        prim.positions = {(u32)positions.size(), positions.data()};
        prim.indices_32bit = 1;
        prim.index_count = (u32)indices.size();
        prim.indices = {(u32)indices.size() * 4, indices.data()};
        prim.target_count = 1;
        prim.targets = &target;
    }
};

// With 65535 vertices the highest index is 65534 and one piece is enough. The split still rewrites
// the 32-bit indices as 16-bit ones, halving their bytes, but the morph targets are passed on by
// pointer, not copied.
TEST(PrimitiveSplit, AtTheLimitNarrowsIndicesAndKeepsTargets) {
    TestLaneScope lane;
    TestArena arena;
    BigPrimitive big(65535, true);
    ASSERT_EQ(gltf_split_primitive_count(&big.prim), 1u);
    GltfPrimitive piece{};
    ASSERT_EQ(gltf_split_primitive(&big.prim, &piece, &arena.allocator), 1u);
    EXPECT_FALSE(piece.indices_32bit);
    EXPECT_EQ(piece.indices.byte_size, piece.index_count * 2);
    EXPECT_EQ(piece.target_count, 1u);
    EXPECT_EQ(piece.targets, &big.target);
    EXPECT_EQ(((u16*)piece.indices.data)[piece.index_count - 1], (u16)big.indices.back());
}

// The first 21845 triangles use vertices 0 to 65534 and fill the first piece. The last one, 65535
// 65534 0, would bring in a 65536th vertex, so it opens a second piece with its own copies of
// 65534 and 0. Once a primitive is cut, its pieces carry no morph targets.
TEST(PrimitiveSplit, OverTheLimitCutsInTriangleOrder) {
    TestLaneScope lane;
    TestArena arena;
    BigPrimitive big(65536, true);
    u32 count = gltf_split_primitive_count(&big.prim);
    ASSERT_EQ(count, 2u);
    std::vector<GltfPrimitive> pieces(count);
    ASSERT_EQ(gltf_split_primitive(&big.prim, pieces.data(), &arena.allocator), count);
    u32 total = 0;
    for (const GltfPrimitive& p : pieces) {
        EXPECT_LE(p.vertex_count, 65535u);
        EXPECT_EQ(p.target_count, 0u);
        EXPECT_EQ(p.material, 3u);
        total += p.index_count;
        // first reference order: the piece's indices number vertices 0, 1, 2, ... as they appear
        u32 seen = 0;
        const u16* idx = (const u16*)p.indices.data;
        for (u32 i = 0; i < p.index_count; ++i) {
            EXPECT_LE(idx[i], seen);
            if (idx[i] == seen) ++seen;
        }
        // A vertex copied into the piece without any index using it would leave seen short of the
        // count.
        EXPECT_EQ(seen, p.vertex_count);
    }
    EXPECT_EQ(total, big.prim.index_count);
    // the first piece stops at the triangle whose new vertices would pass the limit
    EXPECT_EQ(pieces[0].vertex_count, 65535u);
    // The x of the piece's last vertex, which still equals its source number because this piece
    // met the vertices in source order.
    EXPECT_EQ(pieces[0].positions.data[3 * 65534], 65534.0f);
}

// Triangles of an implicit list share no vertices, so across the pieces the vertex and index
// counts both add up to 23333 * 3 = 69999. The second piece must begin with the source vertex
// right after the first piece's last one. The two spare vertices are dropped, and the warning
// names the total and the remainder.
TEST(PrimitiveSplit, WithoutIndicesCutsTheImplicitList) {
    TestLaneScope lane;
    TestArena arena;
    TestLogCapture log;
    BigPrimitive big(70001, false);  // 23333 whole triangles and two vertices over
    u32 count = gltf_split_primitive_count(&big.prim);
    ASSERT_EQ(count, 2u);
    std::vector<GltfPrimitive> pieces(count);
    ASSERT_EQ(gltf_split_primitive(&big.prim, pieces.data(), &arena.allocator), count);
    EXPECT_EQ(pieces[0].index_count + pieces[1].index_count, 69999u);
    EXPECT_EQ(pieces[0].vertex_count + pieces[1].vertex_count, 69999u);
    EXPECT_EQ(pieces[1].positions.data[0], (f32)pieces[0].vertex_count);
    EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg(MESH_MSG_PARTIAL_TRIANGLE, 70001u, 2u)));
}

// Callers size the piece array from the count, so a split that made more pieces would write past
// its end. Both functions must therefore cut at the same triangles.
TEST(PrimitiveSplit, CountAndSplitAgree) {
    TestLaneScope lane;
    for (u32 vertices : {65536u, 65537u, 100000u, 140000u}) {
        TestArena arena;
        BigPrimitive big(vertices, true);
        // shuffle vertices in the triangle list so pieces reset the map mid-way
        std::mt19937 rng(vertices);
        // Drawn with repeats, so some vertices go unused, some triangles are degenerate, and the
        // same vertex can turn up in several pieces.
        for (u32& i : big.indices) i = rng() % vertices;
        u32 count = gltf_split_primitive_count(&big.prim);
        std::vector<GltfPrimitive> pieces(count);
        EXPECT_EQ(gltf_split_primitive(&big.prim, pieces.data(), &arena.allocator), count) << vertices;
    }
}

// ---------------------------------------------------------------------------
// Vertex streams

TEST(VertexStream, QuantiseTopAndSlots) {
    // Inputs outside 0 to 1 are clamped: at 11 bits both 1.0 and 2.0 give 2047, and -1.0 gives 0.
    // Without the clamp they would not fit the bit width.
    for (u32 bits : {8u, 11u, 12u}) {
        EXPECT_EQ(mesh_quantize_unorm(1.0f, bits), (1u << bits) - 1) << bits;
        EXPECT_EQ(mesh_quantize_unorm(2.0f, bits), (1u << bits) - 1);
        EXPECT_EQ(mesh_quantize_unorm(-1.0f, bits), 0u);
    }
    // An absent optional stream takes no slot, so joints and weights move from 6 and 7 down to 4
    // and 5. Their place cannot be treated as a constant.
    MeshStreamSlots s = mesh_stream_slots(1, 1);
    EXPECT_EQ(s.uv1, 4u);
    EXPECT_EQ(s.colors, 5u);
    EXPECT_EQ(s.joints, 6u);
    EXPECT_EQ(s.weights, 7u);
    s = mesh_stream_slots(0, 0);
    EXPECT_EQ(s.joints, 4u);
    EXPECT_EQ(s.weights, 5u);
}

// Corners are numbered by their place in the index list, and opposite[c] is the corner facing c
// across the edge that c does not touch. Corner 0 (vertex 0) and corner 5 (vertex 3) face each
// other across edge 1-2. Corner 8 (vertex 4) faces that edge too, but its triangle runs along it
// in the same direction as the first, so it stays unpaired at -1.
TEST(VertexStream, CornerTablePairsTwoTrianglesOnAnEdgeOnly) {
    TestArena arena;
    // (0,1,2) and (2,1,3) share 1-2 in opposite directions; (1,2,4) repeats the first direction
    const u16 idx[] = {0, 1, 2, 2, 1, 3, 1, 2, 4};
    MeshCornerTable t;
    ASSERT_TRUE(mesh_corner_table_build(&t, idx, 9, 5, &arena.allocator));
    EXPECT_EQ(t.opposite[0], 5);
    EXPECT_EQ(t.opposite[5], 0);
    EXPECT_EQ(t.opposite[8], -1);
    EXPECT_EQ(t.vertex_corner[1], 6);
    // With four vertices index 4 is out of range, and the build refuses the list.
    EXPECT_FALSE(mesh_corner_table_build(&t, idx, 9, 4, &arena.allocator));
}

// pos maps a vertex to its place in the order, while corners is indexed by that place. Vertex 3
// occurs in the degenerate triangle alone, so the walk over 0 1 2 does not reach it and it is
// appended last. Its corner is then a plain 0, which does not mean it was reached through corner
// 0.
TEST(VertexStream, DegenerateOnlyVertexComesLastWithCornerZero) {
    TestArena arena;
    const u16 idx[] = {3, 3, 1, 0, 1, 2};
    MeshCornerTable t;
    ASSERT_TRUE(mesh_corner_table_build(&t, idx, 6, 4, &arena.allocator));
    u32 pos[4], corners[4];
    ASSERT_EQ(mesh_traversal_order(&t, 4, pos, corners, &arena.allocator), 4u);
    EXPECT_EQ(pos[1], 0u);
    EXPECT_EQ(pos[2], 1u);
    EXPECT_EQ(pos[0], 2u);
    EXPECT_EQ(pos[3], 3u);
    EXPECT_EQ(corners[3], 0u);
}

// An empty list with a null pointer is valid input for the table, and the traversal then keeps the
// source order with corner 0 throughout.
TEST(VertexStream, WithoutIndicesEveryVertexKeepsItsNumber) {
    TestArena arena;
    MeshCornerTable t;
    ASSERT_TRUE(mesh_corner_table_build(&t, nullptr, 0, 3, &arena.allocator));
    u32 pos[3], corners[3];
    ASSERT_EQ(mesh_traversal_order(&t, 3, pos, corners, &arena.allocator), 3u);
    for (u32 v = 0; v < 3; ++v) {
        EXPECT_EQ(pos[v], v);
        EXPECT_EQ(corners[v], 0u);
    }
}

TEST(IndexStream, DecodeRefusesCutStreams) {
    const std::vector<u16> idx = {0, 1, 2, 2, 1, 3, 7, 40, 900};
    const std::vector<u8> s = encode_indices(idx);
    // The nonzero fill shows that a refused decode writes the zeros itself, so a caller is not
    // left with stale or half-decoded indices.
    std::vector<u16> back(idx.size(), 0xABCD);
    // Shorter than the code bytes and the table, or without the explicit indices' data.
    for (u32 length : {0u, 3u, (u32)s.size() - 17, (u32)s.size() - 1}) {
        EXPECT_FALSE(mesh_decode_index_buffer(s.data(), length, (u32)idx.size(), back.data())) << length;
        EXPECT_EQ(back, std::vector<u16>(idx.size(), 0)) << length;
    }
    ASSERT_TRUE(mesh_decode_index_buffer(s.data(), (u32)s.size(), (u32)idx.size(), back.data()));
    EXPECT_EQ(back, idx);
}

// Quantisation is the one lossy step, so the decoded integers must equal the quantised inputs
// exactly. The decode helper is given the indices but not pos or corners, so the order has to be
// recoverable from the triangles alone. Clearing idx covers meshes without indices, where the
// order must be the identity.
TEST(VertexStream, ReaderGetsTheQuantisedInputBack) {
    TestLaneScope lane;
    TestArena arena;
    std::mt19937 rng(3);
    for (bool indexed : {true, false}) {
        u32 vc = 0;
        std::vector<u16> idx = random_grid_mesh(rng, 12, 9, &vc);
        if (!indexed) idx.clear();
        std::vector<f32> values((size_t)vc * 3);
        for (f32& v : values) v = (f32)(rng() % 10000) / 9999.0f;
        // Puts the top of the range in the data for certain; at 11 bits it must come back as 2047.
        values[0] = 1.0f;
        MeshCornerTable t;
        ASSERT_TRUE(mesh_corner_table_build(&t, idx.data(), (u32)idx.size(), vc, &arena.allocator));
        std::vector<u32> pos(vc), corners(vc);
        mesh_traversal_order(&t, vc, pos.data(), corners.data(), &arena.allocator);
        if (!indexed) {
            for (u32 v = 0; v < vc; ++v) EXPECT_EQ(pos[v], v);
        }
        std::vector<u8> out(entropy16_bound(vc * 3));
        u32 size = mesh_encode_vertex_stream(values.data(), vc, 3, 0.0f, 1.0f, 11, pos.data(), corners.data(), vc, &t,
                                             out.data(), &arena.allocator);
        ASSERT_GT(size, 0u);
        std::vector<i32> back = import_test_decode_stream(out.data(), size, vc, 3, 11, idx.data(), (u32)idx.size());
        for (u32 i = 0; i < vc * 3; ++i) ASSERT_EQ(back[i], (i32)mesh_quantize_unorm(values[i], 11)) << i;
        EXPECT_EQ(back[0], 2047);
    }
}

// The inputs jump between the ends of the range to force the largest differences. Residuals are
// kept modulo 2048: 2047 - 0 becomes -1, and adding it back modulo 2048 restores 2047. Without the
// wrap they would need a twelfth bit. With no corner table, each value is predicted from the one
// before it.
TEST(VertexStream, ElevenBitResidualsStayInRange) {
    std::vector<i32> q = {0, 2047, 0, 2047, 1024, 1023, 0};
    std::vector<u32> pos(q.size()), corners(q.size(), 0);
    for (u32 i = 0; i < q.size(); ++i) pos[i] = i;
    std::vector<i16> res(q.size());
    mesh_predict_residuals(q.data(), (u32)q.size(), 1, 11, corners.data(), pos.data(), nullptr, res.data());
    for (i16 r : res) {
        EXPECT_GE(r, -1024);
        EXPECT_LE(r, 1023);
    }
    EXPECT_EQ(res[1], -1);  // 2047 - 0 wraps
}

// Each value is split into a low and a high byte, coded as separate streams: 300 = 1 * 256 + 44
// gives 44 in the low plane and 1 in the high one. Two u32 byte sizes come first, then the low
// plane at offset 8 and the high plane at 8 + low.
TEST(VertexStream, SixteenBitJointsSplitIntoPlanes) {
    TestLaneScope lane;
    TestArena arena;
    const u16 joints[8] = {300, 1, 2, 3, 4, 5, 6, 7};
    std::vector<u8> out(16 + 2 * entropy16_bound(8));
    u32 size = mesh_encode_u16_stream(joints, 2, 4, out.data(), &arena.allocator);
    u32 low, high;
    memcpy(&low, out.data(), 4);
    memcpy(&high, out.data() + 4, 4);
    EXPECT_EQ(size, 8 + low + high);
    i16 lo[8], hi[8];
    ASSERT_TRUE(entropy16_decode(out.data() + 8, low, lo, 8, &arena.allocator));
    ASSERT_TRUE(entropy16_decode(out.data() + 8 + low, high, hi, 8, &arena.allocator));
    EXPECT_EQ(lo[0], 44);
    EXPECT_EQ(hi[0], 1);
    EXPECT_EQ(lo[7], 7);
    EXPECT_EQ(hi[7], 0);
}

// A stored fingerprint of the streams of one mesh: the reordered triangles' index stream, the
// traversal over the decoded list and two vertex streams. Every one of them is a file format.
TEST(MeshStreams, StreamBytesAreUnchanged) {
    TestLaneScope lane;
    TestArena arena;
    std::mt19937 rng(11);
    u32 vc = 0;
    std::vector<u16> idx = random_grid_mesh(rng, 12, 9, &vc);
    mesh_optimize_vertex_cache(idx.data(), (u32)idx.size(), vc, &arena.allocator);
    const std::vector<u8> s = encode_indices(idx);
    std::vector<u16> decoded(idx.size());
    ASSERT_TRUE(mesh_decode_index_buffer(s.data(), (u32)s.size(), (u32)decoded.size(), decoded.data()));
    // Built over the decoded list, not idx: the codec may rotate triangles, which renumbers
    // corners and can change the traversal. A reader has just the decoded list to work from.
    MeshCornerTable t;
    ASSERT_TRUE(mesh_corner_table_build(&t, decoded.data(), (u32)decoded.size(), vc, &arena.allocator));
    std::vector<u32> pos(vc), corners(vc);
    ASSERT_EQ(mesh_traversal_order(&t, vc, pos.data(), corners.data(), &arena.allocator), vc);
    // Each hash seeds the next, so one number covers all the data, and the order of these calls is
    // part of the stored value.
    u64 print = wyhash(s.data(), s.size(), 0);
    print = wyhash(decoded.data(), decoded.size() * 2, print);
    print = wyhash(pos.data(), pos.size() * 4, print);
    print = wyhash(corners.data(), corners.size() * 4, print);
    const u32 comps[2] = {3, 4}, bits[2] = {11, 8};
    size_t total = s.size();
    for (u32 k = 0; k < 2; ++k) {
        std::vector<f32> values((size_t)vc * comps[k]);
        for (f32& v : values) v = (f32)(rng() % 10000) / 9999.0f;
        std::vector<u8> out(entropy16_bound(vc * comps[k]));
        const u32 size = mesh_encode_vertex_stream(values.data(), vc, comps[k], 0.0f, 1.0f, bits[k], pos.data(),
                                                   corners.data(), vc, &t, out.data(), &arena.allocator);
        ASSERT_GT(size, 0u);
        print = wyhash(out.data(), size, print);
        total += size;
    }
    // The encoded size is checked apart from the hash, which separates a change in length from a
    // change in content. It counts the index stream and the two vertex streams, not the decoded
    // list or the traversal.
    EXPECT_EQ(total, 2226u);
    EXPECT_EQ(print, 0x36b847ee7c9e7f40ull) << std::hex << print;
}

// Meshes whose connectivity takes the corner table's rarer paths: a fan whose centre files more
// half-edges than its bucket keeps in place before any pairs (every other triangle first), edges
// shared by three or more triangles, repeated and reversed triangles, degenerate ones, vertices no
// triangle uses and a last partial triangle.
static std::vector<u16> fan_every_other_first(u32 blades) {
    std::vector<u16> idx;
    // With 14 blades the first pass emits (0,1,2), (0,3,4) and so on. These seven triangles share
    // just the centre, leaving 14 unpaired edges at vertex 0 until the second pass fills the gaps.
    // The modulo closes the ring with (0,14,1).
    for (u32 pass = 0; pass < 2; ++pass)
        for (u32 i = pass; i < blades; i += 2) idx.insert(idx.end(), {0, (u16)(1 + i), (u16)(1 + (i + 1) % blades)});
    return idx;
}

static std::vector<u16> soup(u32 seed, u32 vertices, u32 triangles) {
    std::mt19937 rng(seed);
    std::vector<u16> idx;
    // The extra two indices form the partial triangle at the end.
    for (u32 i = 0; i < triangles * 3 + 2; ++i) idx.push_back((u16)(rng() % vertices));
    return idx;
}

// One stored fingerprint per mesh of its corner table, point order and predictors: each is a file
// format (the vertex streams are predicted along them), so a faster build must give the same.
TEST(Connectivity, UnusualMeshesKeepTheirTablesAndOrder) {
    struct Case {
        const char* what;
        std::vector<u16> indices;
        u32 vertex_count;
        u64 print;
    };
    // Edge 1-2 belongs to five of these triangles, three running from 1 to 2 and two from 2 to 1,
    // so the result depends on which ones get paired. The highest index is 4 while the case gives
    // 6 vertices, which leaves vertex 5 unused.
    std::vector<u16> repeated = {0, 1, 2, 2, 1, 3, 1, 2, 4, 2, 1, 3, 3, 1, 2, 0, 0, 4, 4, 3, 1};
    const Case cases[] = {
        {"fan, every other blade first", fan_every_other_first(14), 15, 0x8ad541af74f097d2ull},
        {"wide fan, every other blade first", fan_every_other_first(61), 62, 0xb43436b12f510903ull},
        {"soup on few vertices", soup(5, 7, 90), 9, 0xf0b639be29bbf69aull},
        {"soup on many vertices", soup(9, 300, 1500), 310, 0x5c3c801d0109b30aull},
        {"repeated, reversed and degenerate", repeated, 6, 0x3e5f462efea5a9a1ull},
    };
    for (const Case& c : cases) {
        TestArena arena;
        const u32 n = c.vertex_count, ic = (u32)c.indices.size();
        MeshCornerTable t;
        ASSERT_TRUE(mesh_corner_table_build(&t, c.indices.data(), ic, n, &arena.allocator)) << c.what;
        std::vector<u32> pos(n), corners(n), pred(3 * n);
        ASSERT_EQ(mesh_traversal_order(&t, n, pos.data(), corners.data(), &arena.allocator, pred.data()), n);
        // The predictors found while ordering are those of the finished order.
        for (u32 j = 1; j < n; ++j) {
            u32 after[3];
            // Here pos is complete, whereas the traversal worked out its predictors while still
            // handing out places. Equal results show that points placed later do not affect the
            // prediction of point j.
            mesh_point_predictor(&t, pos.data(), corners[j], j, after);
            EXPECT_EQ(std::vector<u32>(after, after + 3), std::vector<u32>(&pred[3 * j], &pred[3 * j] + 3))
                << c.what << " point " << j;
        }
        // The packed form: the same order, each point's three points (j - 1 when predicted from the
        // point before, 0 for point 0) and its vertex.
        std::vector<u32> pos4(n), corners4(n);
        std::vector<u16> packed(4 * n);
        ASSERT_EQ(mesh_traversal_order_packed(&t, n, pos4.data(), corners4.data(), &arena.allocator, packed.data()), n);
        EXPECT_EQ(pos4, pos) << c.what;
        EXPECT_EQ(corners4, corners) << c.what;
        for (u32 j = 0; j < n; ++j) {
            const b32 across = pred[3 * j] != MESH_PREDICT_PREVIOUS;
            const u16 previous = (u16)(j ? j - 1 : 0);
            for (u32 k = 0; k < 3; ++k)
                EXPECT_EQ(packed[4 * j + k], across ? (u16)pred[3 * j + k] : previous) << c.what << " point " << j;
            // The fourth packed entry is the inverse of pos: it leads from a point back to its
            // vertex.
            EXPECT_EQ(pos[packed[4 * j + 3]], j) << c.what << " point " << j;
        }
        // opposite is hashed over ic + 1 entries, one more than there are corners, so that extra
        // entry has to stay stable too.
        u64 print = wyhash(t.opposite, (ic + 1) * 4ull, 0);
        print = wyhash(t.vertex_corner, n * 4ull, print);
        print = wyhash(pos.data(), n * 4ull, print);
        print = wyhash(corners.data(), n * 4ull, print);
        print = wyhash(pred.data(), 12ull * n, print);
        EXPECT_EQ(print, c.print) << c.what << std::hex << " 0x" << print;
    }
}

// Decoding the index stream with its corner table gives what decoding it and building the table
// give, and tells a cut stream (indices zero) from an index out of range (indices kept).
TEST(Connectivity, DecodedStreamComesWithItsTable) {
    std::mt19937 rng(21);
    u32 vc = 0;
    std::vector<u16> idx = random_grid_mesh(rng, 17, 13, &vc);
    idx.push_back(5);  // a partial triangle past the whole ones, the caller's
    const std::vector<u8> s = encode_indices(std::vector<u16>(idx.begin(), idx.end() - 1));
    // Counts the partial triangle: 384 grid triangles and 20 random ones give 1212 indices, and
    // the spare one makes 1213. The stream holds the 1212.
    const u32 ic = (u32)idx.size();
    TestArena arena;
    std::vector<u16> plain(idx.size()), joint(idx.size());
    // The decoder leaves the entry past the whole triangles alone, so it is set in both arrays
    // before decoding.
    plain.back() = joint.back() = 5;
    ASSERT_TRUE(mesh_decode_index_buffer(s.data(), (u32)s.size(), ic, plain.data()));
    MeshCornerTable want, got;
    ASSERT_TRUE(mesh_corner_table_build(&want, plain.data(), ic, vc, &arena.allocator));
    ASSERT_EQ(mesh_decode_connectivity(s.data(), (u32)s.size(), ic, vc, joint.data(), &got, &arena.allocator),
              MESH_CONNECTIVITY_OK);
    EXPECT_EQ(joint, plain);
    // The table refers to the caller's index array instead of copying it, so that array must live
    // as long as the table.
    EXPECT_EQ(got.indices, joint.data());
    EXPECT_EQ(got.index_count, ic);
    EXPECT_EQ(std::vector<i32>(got.opposite, got.opposite + ic + 1), std::vector<i32>(want.opposite, want.opposite + ic + 1));
    EXPECT_EQ(std::vector<i32>(got.vertex_corner, got.vertex_corner + vc),
              std::vector<i32>(want.vertex_corner, want.vertex_corner + vc));

    // Passing the largest index as the vertex count makes that index the first invalid one, since
    // valid indices end at count - 1.
    const u32 largest = *std::max_element(plain.begin(), plain.end());
    EXPECT_EQ(mesh_decode_connectivity(s.data(), (u32)s.size(), ic, largest, joint.data(), &got, &arena.allocator),
              MESH_CONNECTIVITY_RANGE);
    EXPECT_EQ(joint, plain);
    // got still held the table of the successful call, so null here shows that a failure clears
    // it.
    EXPECT_EQ(got.opposite, nullptr);
    EXPECT_EQ(mesh_decode_connectivity(s.data(), (u32)s.size() - 17, ic, vc, joint.data(), &got, &arena.allocator),
              MESH_CONNECTIVITY_CUT);
    // The last entry is left out of the check because it belongs to the caller, not to the stream.
    EXPECT_TRUE(std::all_of(joint.begin(), joint.end() - 1, [](u16 v) { return v == 0; }));
    EXPECT_EQ(got.opposite, nullptr);
}
