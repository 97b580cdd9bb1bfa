// The pool vertex layout: word counts per option, the quantisers' edge values, the weight and
// normal encodings, and a decode of the packed words that lands within one quantisation step.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/vertex_pack.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"
#include "tests/support/lane_context.h"

namespace {

// Owns the arrays a SubMeshDesc points into. Tangents, colours, joints and weights take four
// entries per vertex, the other streams one. An empty vector means the stream is absent.
struct Streams {
    std::vector<vec3> pos, nrm, outline;
    std::vector<f32> tan, col, wts;
    std::vector<vec2> uv, uv1;
    std::vector<u32> aux;
    std::vector<u16> joints;
};

// The desc borrows the vectors' storage, so it must be built again after a stream is filled or
// reassigned, and the Streams must outlive it. Absent streams become null, which is how the
// encoder learns which optional words to leave out.
SubMeshDesc desc_of(Streams& s, u32 n) {
    SubMeshDesc d = {};
    d.vertex_count = n;
    d.positions = s.pos.data();
    d.normals = s.nrm.data();
    d.tangents = s.tan.empty() ? nullptr : s.tan.data();
    d.uvs = s.uv.empty() ? nullptr : s.uv.data();
    d.uvs1 = s.uv1.empty() ? nullptr : s.uv1.data();
    d.colors = s.col.empty() ? nullptr : s.col.data();
    d.aux = s.aux.empty() ? nullptr : s.aux.data();
    d.outline_normals = s.outline.empty() ? nullptr : s.outline.data();
    d.joint_indices = s.joints.empty() ? nullptr : s.joints.data();
    d.joint_weights = s.wts.empty() ? nullptr : s.wts.data();
    // The box is fixed, not computed from the positions, so test positions should stay within x -1
    // to 1, y -1 to 3 and z = 2.
    d.bounds = {{-1, -1, 2}, {1, 3, 2}};  // flat in z
    return d;
}

Streams one_vertex() {
    Streams s;
    s.pos = {{1, 3, 2}};
    s.nrm = {{0, 0, -1}};
    return s;
}

TEST(VertexPack, WordsPerOption) {
    TestArena arena;
    Streams s = one_vertex();
    PackedSubmesh p;
    SubMeshDesc d = desc_of(s, 1);
    geometry_encode_submesh(&p, &d, &arena.allocator);
    EXPECT_EQ(p.layout.words_per_vertex, 4u);
    EXPECT_EQ(p.layout.joint_index_bits, 0u);
    // With no UVs there is no range to measure, so the extent falls back to the minimum, which
    // avoids a division by zero.
    EXPECT_FLOAT_EQ(p.layout.uv_extent.x, GEOMETRY_MIN_EXTENT);
    // Flat z: extent 0.000001 and code 0; x and y at the box maximum.
    EXPECT_EQ(p.vertices[0], 0xFFFFFFFFu);
    // The low half of word 1 holds z and the high half the normal's u, so the two are checked
    // apart.
    EXPECT_EQ(p.vertices[1] & 0xFFFFu, 0u);
    // (0, 0, -1) folds to (1, 1): u truncated to 32767, v coded 1023.
    EXPECT_EQ(p.vertices[1] >> 16, 32767u);
    EXPECT_EQ(p.vertices[2] & 0x3FFu, 1023u);

    s.uv1 = {{0.5f, 2.0f}};
    s.col = {1, 0, 0, 1};
    s.aux = {0xABCD1234u};
    s.outline = {{0, 1, 0}};
    // The joint width is chosen per submesh, not per vertex: 256 does not fit in 8 bits, so the
    // joints take two words instead of one.
    s.joints = {1, 2, 3, 256};  // one index above 255: the whole submesh takes 16-bit joints
    s.wts = {1, 1, 1, 0};
    // Assigning the vectors moved their storage, so the earlier desc is out of date and is rebuilt
    // before colors_f16 is set on it.
    d = desc_of(s, 1);
    d.colors_f16 = 1;
    geometry_encode_submesh(&p, &d, &arena.allocator);
    // 4 core words, then second UV 1, half float colour 2, aux 1, outline 1, 16-bit joints 2 and
    // weights 1, which makes 12.
    ASSERT_EQ(p.layout.words_per_vertex, 12u);
    EXPECT_EQ(p.layout.joint_index_bits, 16u);
    const u32* w = p.vertices;
    // 0.5 * 65535 = 32767.5 rounds up to 32768, and 2.0 clamps to 65535.
    EXPECT_EQ(w[4], 32768u | 65535u << 16);          // second UV set clamped to [0, 1]
    EXPECT_EQ(w[5], 0x00003C00u);                     // halves: r low, g high
    EXPECT_EQ(w[6], 0x3C000000u);                     // b low, a high
    EXPECT_EQ(w[7], 0xABCD1234u);
    EXPECT_EQ(w[8], 32767u << 16);                    // outline (0, 1, 0): u 0, v 32767
    EXPECT_EQ(w[9], 1u | 2u << 16);
    EXPECT_EQ(w[10], 3u | 256u << 16);
    // The weights 1, 1, 1, 0 sum to 3, so each of the first three becomes 255 / 3 = 85.
    EXPECT_EQ(w[11], 85u | 85u << 8 | 85u << 16);     // already summing to 255

    s.joints = {1, 2, 3, 255};
    d = desc_of(s, 1);
    geometry_encode_submesh(&p, &d, &arena.allocator);
    EXPECT_EQ(p.layout.joint_index_bits, 8u);
    // The rebuilt desc has colors_f16 at 0, so the colour shrinks to one word, and 8-bit joints
    // save another: 12 - 2 = 10. The joints therefore move from word 9 to word 8.
    EXPECT_EQ(p.layout.words_per_vertex, 10u);
    EXPECT_EQ(p.vertices[8], 1u | 2u << 8 | 3u << 16 | 255u << 24);
}

// The four bytes must sum to exactly 255. Two halves each round from 127.5 to 128, one too many,
// so the first gives one back: 127 (0x7F) in the low byte and 128 (0x80) above it. In the third
// case 128 + 64 + 64 = 256 is corrected the same way. All-zero weights stay zero, with no division
// by their sum.
TEST(VertexPack, JointWeights) {
    struct Case {
        f32 w[4];
        u32 word;
    } cases[] = {
        {{0.5f, 0.5f, 0, 0}, 0x0000807Fu},
        {{1, 1, 1, 0}, 85u | 85u << 8 | 85u << 16},
        {{0.5f, 0.25f, 0.25f, 0}, 127u | 64u << 8 | 64u << 16},
        {{0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pack_joint_weights(c.w), c.word) << c.w[0] << " " << c.w[1];
}

TEST(VertexPack, QuantisersClampAndRound) {
    EXPECT_EQ(float_to_unorm8(2.0f), 255u);
    EXPECT_EQ(float_to_unorm8(-1.0f), 0u);
    // -1 maps to -32767, not -32768, so the range is symmetric about zero.
    EXPECT_EQ(float_to_snorm16(-1.0f), (u16)(i16)-32767);
    EXPECT_EQ(float_to_snorm16(0.5f / 32767.0f), 1u);  // half away from zero
    EXPECT_EQ(octahedral_encode({0, 0, -1}), 32767u | 32767u << 16);
    // A normal with negative z goes through the folded half of the octahedron, where a sign
    // mistake would show up in y or z.
    vec3 back = octahedral_decode(octahedral_encode({0.0f, 0.6f, -0.8f}));
    EXPECT_NEAR(back.y, 0.6f, 1e-3f);
    EXPECT_NEAR(back.z, -0.8f, 1e-3f);
}

// Vertices packed four at a time give the words each gives packed alone, edge values included
// (NaN, -0, out-of-range positions and coordinates, normals with z below 0, at 0 or of zero length,
// tangents of either sign), whether the core words are the whole vertex or extras follow them.
TEST(VertexPack, FourAtATimeMatchesOneByOne) {
    const f32 nan = NAN;
    std::vector<vec3> pos = {{0, 0, 0},   {1, 1, 1},      {-5, 2, 9},    {nan, 0.5f, -0.0f}, {0.25f, 0.75f, 0.5f},
                             {2, -1, 0},  {0.1f, 0.2f, 0.3f}, {1e30f, -1e30f, 0}, {0.5f, nan, 1},  {0.999f, 0.001f, 0.5f},
                             {-0.0f, 0, 1}, {0.3f, 0.6f, 0.9f}, {0.7f, 0.2f, 0.1f}};
    std::vector<vec3> nrm = {{0, 0, 1},    {0, 0, -1},      {0.6f, 0.8f, 0},  {0, 0, 0},        {-0.6f, 0, -0.8f},
                             {0.3f, -0.4f, -0.866f}, {nan, 0, 1}, {0, nan, -1}, {0, 0, nan},    {1, 0, -0.0f},
                             {-0.0f, -0.0f, -1}, {0.577f, 0.577f, -0.577f}, {1e-9f, -1e-9f, 0}};
    // 13 vertices make three full groups of four and one left over, so both the grouped path and
    // the remainder are compared.
    const u32 n = (u32)pos.size();
    std::vector<f32> tan;
    std::vector<vec2> uv, uv1;
    const f32 tvals[] = {1, -1, 0, -0.0f, 0.5f, -0.25f, nan, 2.0f, -3.0f};
    for (u32 i = 0; i < n; ++i) {
        // Since 4 and 9 share no factor, the first component steps through all nine values within
        // nine vertices. k = 3 adds 9 to the index and lands on the same value, so the fourth
        // component, the sign, sees each of them too.
        for (u32 k = 0; k < 4; ++k) tan.push_back(tvals[(i * 4 + k * 3) % 9]);
        uv.push_back({tvals[(i + 2) % 9], tvals[(i * 5) % 9]});
        uv1.push_back({0.5f, tvals[i % 9]});
    }
    for (b32 extras : {0, 1}) {
        MeshPackVerticesDesc d = {};
        d.vertex_count = n;
        d.positions = pos.data();
        d.normals = nrm.data();
        d.tangents = tan.data();
        d.uvs = uv.data();
        d.uvs1 = extras ? uv1.data() : nullptr;
        // The box spans x -1 to 1, y 0 to 1 and z 0.25 to 0.75, narrower than the positions above,
        // so codes are clamped at both ends.
        d.pos_min = {-1, 0, 0.25f};
        d.pos_extent = {2, 1, 0.5f};
        d.uv_min = {-0.5f, 0};
        d.uv_extent = {1.5f, 1};
        const u32 stride = extras ? 5 : 4;
        // The batch buffer starts as 0xAAAAAAAA and the single one as zero, so a word that packing
        // leaves unwritten shows up as a difference.
        std::vector<u32> all(n * stride, 0xAAAAAAAAu);
        geometry_pack_vertices(all.data(), &d);
        for (u32 i = 0; i < n; ++i) {
            // The copy keeps the same position and UV ranges, without which the codes would not be
            // comparable; only the stream pointers advance. Tangents step by four floats per
            // vertex, and uvs1 moves only when it is present.
            MeshPackVerticesDesc one = d;
            one.vertex_count = 1;
            one.positions += i, one.normals += i, one.tangents += (u64)i * 4, one.uvs += i;
            if (one.uvs1) one.uvs1 += i;
            u32 words[5] = {};
            geometry_pack_vertices(words, &one);
            // The packed words are compared as integers, so NaN inputs must also give identical
            // bits.
            for (u32 k = 0; k < stride; ++k) EXPECT_EQ(all[i * stride + k], words[k]) << "vertex " << i << " word " << k;
        }
    }
}

// Unpacks the core words the way the vertex shaders do.
void unpack_core(const u32* w, const GeometryLayout& l, vec3* pos, vec3* nrm, vec2* uv) {
    // The extents are clamped exactly as in the encoder. Without that, a flat axis would be scaled
    // by a different extent than it was packed with.
    const f32 e[3] = {fmaxf(l.aabb_max.x - l.aabb_min.x, GEOMETRY_MIN_EXTENT),
                      fmaxf(l.aabb_max.y - l.aabb_min.y, GEOMETRY_MIN_EXTENT),
                      fmaxf(l.aabb_max.z - l.aabb_min.z, GEOMETRY_MIN_EXTENT)};
    pos->x = l.aabb_min.x + (f32)(w[0] & 0xFFFFu) / 65535.0f * e[0];
    pos->y = l.aabb_min.y + (f32)(w[0] >> 16) / 65535.0f * e[1];
    pos->z = l.aabb_min.z + (f32)(w[1] & 0xFFFFu) / 65535.0f * e[2];
    // v has only the low 10 bits of word 2, so the bits above must be masked off.
    u32 v10 = w[2] & 0x3FFu;
    // Code 512 is zero and 1023 gives 511 / 511.5 = 0.999, a step of about 0.002. This coarse v is
    // why normals get a wider tolerance than positions.
    f32 v = ((f32)v10 - 512.0f) / 511.5f;
    // Re-pack into the snorm pair octahedral_decode reads.
    u32 pair = (w[1] >> 16) | (u32)float_to_snorm16(v) << 16;
    *nrm = octahedral_decode(pair);
    uv->x = l.uv_min.x + (f32)(w[3] & 0xFFFFu) / 65535.0f * l.uv_extent.x;
    uv->y = l.uv_min.y + (f32)(w[3] >> 16) / 65535.0f * l.uv_extent.y;
}

TEST(VertexPack, DecodeOfPackWithinTheStep) {
    TestArena arena;
    Streams s;
    for (u32 i = 0; i < 64; ++i) {
        f32 a = (f32)i * 0.37f;
        s.pos.push_back({sinf(a), 1.0f + cosf(a * 1.3f) * 2.0f, 2.0f});
        // The length is 1, as 0.36 + 0.64 = 1, and z changes sign with each vertex, so both halves
        // of the octahedral map are tested.
        vec3 n = {sinf(a) * 0.6f, cosf(a) * 0.6f, i % 2 ? 0.8f : -0.8f};
        s.nrm.push_back(n);
        s.uv.push_back({(f32)i / 64.0f, 1.0f - (f32)i / 128.0f});
    }
    SubMeshDesc d = desc_of(s, 64);
    PackedSubmesh p;
    geometry_encode_submesh(&p, &d, &arena.allocator);
    for (u32 i = 0; i < 64; ++i) {
        vec3 pos, nrm;
        vec2 uv;
        // No optional stream is set, so vertices lie 4 words apart.
        unpack_core(p.vertices + i * 4, p.layout, &pos, &nrm, &uv);
        // One step is the box extent over 65535: 2 in x and 4 in y. z is flat and must come back
        // as 2 almost exactly.
        EXPECT_NEAR(pos.x, s.pos[i].x, 2.0f / 65535.0f) << i;
        EXPECT_NEAR(pos.y, s.pos[i].y, 4.0f / 65535.0f) << i;
        EXPECT_NEAR(pos.z, 2.0f, 1e-5f) << i;
        EXPECT_NEAR(nrm.x, s.nrm[i].x, 0.01f) << i;
        EXPECT_NEAR(nrm.y, s.nrm[i].y, 0.01f) << i;
        EXPECT_NEAR(nrm.z, s.nrm[i].z, 0.01f) << i;
        EXPECT_NEAR(uv.x, s.uv[i].x, 1.0f / 65535.0f) << i;
        EXPECT_NEAR(uv.y, s.uv[i].y, 1.0f / 65535.0f) << i;
    }
}

TEST(VertexPack, ExtrasReadBack) {
    TestArena arena;
    Streams s = one_vertex();
    s.col = {0.25f, 0.5f, 1.0f, 0.0f};
    // These are the bits of 1.0f. The aux word is stored as it is and read back as a float, hence
    // the comparison with 1 below.
    s.aux = {0x3F800000u};
    s.outline = {{0, 0, 1}};
    for (b32 f16 : {0, 1}) {
        SubMeshDesc d = desc_of(s, 1);
        d.colors_f16 = f16;
        PackedSubmesh p;
        geometry_encode_submesh(&p, &d, &arena.allocator);
        GeometryVertexFormat f = geometry_layout_format(&p.layout);
        f32 col[4], aux;
        vec3 outline;
        geometry_unpack_vertex_extras(p.vertices, 1, &f, col, &aux, &outline);
        // 0.25 is exact as a half float, so no error is allowed there. In 8 bits, 63.75 rounds to
        // 64, within half a step.
        EXPECT_NEAR(col[0], 0.25f, f16 ? 0.0f : 0.5f / 255.0f);
        EXPECT_NEAR(col[2], 1.0f, 0.0f);
        EXPECT_EQ(aux, 1.0f);
        EXPECT_NEAR(outline.z, 1.0f, 1e-6f);
    }
    Streams plain = one_vertex();
    SubMeshDesc d = desc_of(plain, 1);
    PackedSubmesh p;
    geometry_encode_submesh(&p, &d, &arena.allocator);
    GeometryVertexFormat f = geometry_layout_format(&p.layout);
    // aux starts at 5 to prove that it is overwritten: a vertex without extras reads as aux 0 and
    // alpha 1. The outline pointer may be null here.
    f32 col[4], aux = 5;
    geometry_unpack_vertex_extras(p.vertices, 1, &f, col, &aux, nullptr);
    EXPECT_EQ(col[3], 1.0f);
    EXPECT_EQ(aux, 0.0f);
}

TEST(VertexPack, CookedSubmeshPacksItsDecodedStreams) {
    TestLaneScope lane;
    TestMeshPrim prim = make_grid_prim(4, 1, 200);
    TestSubmeshBlob blob = prim.cook();
    TestArena arena;
    PackedSubmesh p;
    ASSERT_NE(geometry_decode_mesh_vertices(&p, blob.get(), nullptr, &arena.allocator), nullptr);
    // 4 core words, one of 8-bit joints and one of weights; the loop below relies on this stride
    // of 6.
    EXPECT_EQ(p.layout.words_per_vertex, 6u);  // skinned with 8-bit joints
    EXPECT_EQ(p.layout.joint_index_bits, 8u);
    SubMeshDesc d;
    // The same blob is decoded a second way, into separate streams, which serve as the expected
    // values for the packed words.
    ASSERT_NE(geometry_decode_submesh_blob(&d, blob.get(), &arena.allocator), nullptr);
    for (u32 v = 0; v < d.vertex_count; ++v) {
        const u32* w = p.vertices + v * 6;
        EXPECT_EQ(w[4] & 255u, d.joint_indices[v * 4]) << v;
        EXPECT_EQ(w[5], pack_joint_weights(d.joint_weights + v * 4)) << v;
    }
    // The third way writes into storage of the caller, who must size it from the layout: 6 words
    // per vertex and one u16 per index. Its output must equal the packed submesh byte for byte.
    std::vector<u32> into(p.layout.vertex_count * 6);
    std::vector<u16> indices(p.layout.index_count);
    ASSERT_TRUE(geometry_decode_mesh_into(blob.get(), into.data(), indices.data(), &arena.allocator));
    EXPECT_EQ(0, memcmp(into.data(), p.vertices, into.size() * 4));
    EXPECT_EQ(0, memcmp(indices.data(), p.indices, indices.size() * 2));
    SkinnedInterleavedVertex* iv = submesh_desc_interleave_skinned(&d, &arena.allocator);
    // Vertex 3 starts at entry 3 * 4 = 12 in the joint and weight streams, so entry 13 is its
    // second weight.
    EXPECT_EQ(iv[3].joint_indices[0], (u8)d.joint_indices[12]);
    EXPECT_EQ(iv[3].pos.x, d.positions[3].x);
    EXPECT_EQ(iv[3].joint_weights[1], d.joint_weights[13]);

    SubMeshBlobAsset bad = *blob.get();
    TestSubmeshBlob empty = make_submesh_blob(bad, {}, {});
    // A blob with no vertices is refused: one decoder returns null, the copying one a result whose
    // vertices are null.
    empty.get()->vertex_count = 0;
    EXPECT_EQ(geometry_decode_mesh_vertices(&p, empty.get(), nullptr, &arena.allocator), nullptr);
    EXPECT_EQ(geometry_decode_mesh_copy(empty.get(), &arena.allocator).vertices, nullptr);
}

}  // namespace
