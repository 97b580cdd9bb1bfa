/*
 * Builds single submeshes from small hand-written primitives and checks the cooked result: index
 * and vertex streams, quantized values, flags, bounds, vertex renumbering, and material asset
 * names. Caller-held vectors become a GltfPrimitive, which is imported into a blob of its own, and
 * the parts are copied out so that they outlive the blob builder. The vertex bytes start with a
 * table of stream sizes, which the decoding helper walks to reach one stream. Streams are stored
 * in the new vertex order, so expectations about a source vertex go through the remap table.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/import/mesh_codec.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/formats/gltf.h"
#include "tests/qv/engine/import/import_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

// A primitive over caller-held vectors.
struct TestPrim {
    std::vector<f32> positions, normals, uv0, weights;
    std::vector<u16> joints, indices;
    GltfPrimitive prim{};
    // The views point into the vectors, so call this again after resizing one. Fields not assigned
    // here, such as texcoords1 and colors, keep their earlier values.
    GltfPrimitive& build() {
        prim.mode = GLTF_MODE_TRIANGLES;
        prim.vertex_count = (u32)positions.size() / 3;
        prim.positions = {(u32)positions.size(), positions.data()};
        prim.normals = {(u32)normals.size(), normals.data()};
        prim.texcoords0 = {(u32)uv0.size(), uv0.data()};
        prim.weights = {(u32)weights.size(), weights.data()};
        prim.joints = {(u32)joints.size(), joints.data()};
        prim.index_count = (u32)indices.size();
        // This size is in bytes, two per u16, while the float and joint views above count
        // elements: 6 indices give 12 here.
        prim.indices = {(u32)indices.size() * 2, indices.data()};
        prim.material = GLTF_NONE;
        return prim;
    }
};

// One submesh built into its own blob, read back.
struct BuiltSubmesh {
    SubMeshBlobAsset sub{};
    std::vector<u8> indices, vertices;
    std::string name, material;
    std::vector<u32> remap;
};

static BuiltSubmesh build_submesh(const GltfPrimitive& prim, const char* material = nullptr, const char* name = nullptr,
                                  f32* radii = nullptr, const f32* ibm = nullptr, u32 joints = 0) {
    BuiltSubmesh out;
    // The extra element gives data() real storage even when the primitive has no vertices.
    out.remap.resize(prim.vertex_count + 1);
    BlobBuilder b = blob_builder_begin(0);
    SubMeshBlobAsset* s = (SubMeshBlobAsset*)blob_builder_alloc(&b, sizeof(SubMeshBlobAsset), 8);
    gltf_import_submesh(&b, s, &prim, material, name, out.remap.data(), radii, ibm, joints);
    const SubMeshBlobAsset* r = (const SubMeshBlobAsset*)blob_builder_linearize(&b);
    out.sub = *r;
    // An offset counts from the address of the BlobPtr itself, so it must be resolved inside the
    // linearized blob. The copy in out.sub holds the same numbers, but they don't lead to the data
    // from there.
    auto bytes = [](const BlobPtr& p) {
        const u8* d = (const u8*)&p + p.offset;
        return std::vector<u8>(d, d + p.size);
    };
    out.indices = bytes(r->compressed_indices);
    out.vertices = bytes(r->compressed_vertices);
    out.name = r->name.len ? std::string((const char*)&r->name + r->name.offset, r->name.len) : "";
    const StringBlob& mp = r->material.path;
    out.material = mp.len ? std::string((const char*)&mp + mp.offset, mp.len) : "";
    blob_builder_end(&b);
    return out;
}

static u32 stream_count(const BuiltSubmesh& s) {
    u32 n;
    memcpy(&n, s.vertices.data(), 4);
    return n;
}

// The container is a u32 stream count, one u32 byte size per stream, then the streams back to
// back. With 4 streams the data starts at byte 20, and slot 1 at 20 plus the size of slot 0. The
// loop adds the previous size before reading the next, so it ends with the start and size of the
// wanted slot.
static std::vector<i32> decode_slot(const BuiltSubmesh& s, u32 slot, u32 comps, u32 bits) {
    u32 count = stream_count(s), at = 4 + 4 * count, size = 0;
    for (u32 i = 0; i <= slot; ++i) {
        at += size;
        memcpy(&size, s.vertices.data() + 4 + 4 * i, 4);
    }
    std::vector<u16> idx(s.sub.index_count);
    // The stream decoder takes the decoded indices too, so they are unpacked first; an unindexed
    // submesh passes none.
    if (!idx.empty()) mesh_decode_index_buffer(s.indices.data(), (u32)s.indices.size(), (u32)idx.size(), idx.data());
    return import_test_decode_stream(s.vertices.data() + at, size, s.sub.vertex_count, comps, bits, idx.data(),
                                     (u32)idx.size());
}

TEST(MeshImport, QuadWithAnUnusedVertexAndDefaults) {
    TestLaneScope lane;
    TestPrim p;
    // No index uses vertex 4 at (9, 9, 9), yet it still widens the box that positions are
    // quantized in.
    p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 9, 9, 9};
    // Identical coordinates have zero extent, which is raised to 1e-6.
    p.uv0 = {0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f};
    p.indices = {0, 1, 2, 2, 1, 3};
    BuiltSubmesh s = build_submesh(p.build(), "/hero/body_mat.qvt", "body");
    EXPECT_EQ(s.name, "body");
    EXPECT_EQ(s.material, "/hero/body_mat.qvt");
    EXPECT_EQ(s.sub.material.type_size, 208u);
    EXPECT_EQ(s.sub.material.typehash, reflect_type_hash("MaterialBlobAsset"));
    EXPECT_EQ(s.sub.vertex_count, 5u);
    EXPECT_EQ(s.sub.index_count, 6u);
    EXPECT_EQ(s.sub.aabb_max.x, 9.0f);
    EXPECT_EQ(s.sub.uv_extent.x, 1e-6f);
    EXPECT_EQ(s.sub.uv_extent.y, 1e-6f);
    // All ones marks a source vertex that was dropped; it must not be used as an index.
    EXPECT_EQ(s.remap[4], 0xFFFFFFFFu);
    EXPECT_EQ(s.sub.flags, 0u);
    ASSERT_EQ(stream_count(s), 4u);
    // With no source normals the default is +Z: in 8 bits, 0 is stored as 128 and 1 as 255.
    std::vector<i32> normals = decode_slot(s, 1, 3, 8);
    for (u32 v = 0; v < 4; ++v) {
        EXPECT_EQ(normals[v * 3], 128);
        EXPECT_EQ(normals[v * 3 + 2], 255);
    }
    EXPECT_EQ(normals[4 * 3 + 2], 0);  // the dropped vertex's slot stays zero
    std::vector<i32> tangents = decode_slot(s, 2, 4, 8);
    EXPECT_EQ(tangents[0], 255);
    EXPECT_EQ(tangents[3], 255);
    // positions come back in the submesh box at the new vertex numbers
    std::vector<i32> positions = decode_slot(s, 0, 3, 11);
    // The box runs from 0 to 9, so a coordinate of 1 becomes 1/9 of the 11-bit range, about 227 of
    // 2047.
    for (u32 v = 0; v < 4; ++v) {
        u32 m = s.remap[v];
        for (u32 c = 0; c < 3; ++c)
            EXPECT_EQ(positions[m * 3 + c], (i32)mesh_quantize_unorm(p.positions[v * 3 + c] / 9.0f, 11)) << v;
    }
}

TEST(MeshImport, EmptyAndSkinnedContainers) {
    TestLaneScope lane;
    TestPrim empty;
    BuiltSubmesh s = build_submesh(empty.build());
    // An empty primitive still gets a header: the count and four sizes, 20 bytes with no stream
    // data.
    ASSERT_EQ(s.vertices.size(), 4u + 4 * 4);
    EXPECT_TRUE(s.indices.empty());
    EXPECT_EQ(s.sub.uv_extent.x, 1e-6f);

    TestPrim sk;
    sk.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    sk.weights = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0};
    sk.joints = {255, 0, 0, 0, 1, 2, 0, 0, 3, 0, 0, 0};
    sk.indices = {0, 1, 2};
    GltfPrimitive& prim = sk.build();
    std::vector<f32> uv1 = {0, 0, 1, 1, 0.5f, 0.5f}, colors(12, 1.0f);
    // These go straight onto the primitive because build() doesn't set them.
    prim.texcoords1 = {(u32)uv1.size(), uv1.data()};
    prim.colors = {(u32)colors.size(), colors.data()};
    s = build_submesh(prim);
    EXPECT_EQ(s.sub.flags, SUBMESH_FLAG_SKINNED | SUBMESH_FLAG_UV1 | SUBMESH_FLAG_COLORS);
    EXPECT_EQ(stream_count(s), 8u);
    MeshStreamSlots slots = mesh_stream_slots(1, 1);
    std::vector<i32> joints = decode_slot(s, slots.joints, 4, 8);
    EXPECT_EQ(joints[s.remap[0] * 4], 255);

    // Joint 255 still fits the 8-bit stream; 256 is the first that needs 16 bits.
    sk.joints[0] = 256;
    // Clears the second UV set and the colours, whose flags would otherwise show up again.
    sk.prim = GltfPrimitive{};
    s = build_submesh(sk.build());
    EXPECT_EQ(s.sub.flags, SUBMESH_FLAG_SKINNED | SUBMESH_FLAG_JOINTS16);
}

TEST(MeshImport, BoundRadiiSkipZeroWeightsAndForeignJoints) {
    TestLaneScope lane;
    TestPrim p;
    p.positions = {3, 4, 0, 6, 8, 0, 0, 0, 30};
    p.weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    p.joints = {0, 1, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
    p.indices = {0, 1, 2};
    f32 ibm[32] = {};
    // Identity matrices (diagonal at 0, 5, 10 and 15) make each radius the plain distance from the
    // origin: (3, 4, 0) gives 5 and (6, 8, 0) gives 10.
    for (int j = 0; j < 2; ++j) ibm[j * 16] = ibm[j * 16 + 5] = ibm[j * 16 + 10] = ibm[j * 16 + 15] = 1;
    f32 radii[2] = {0, 0};
    build_submesh(p.build(), nullptr, nullptr, radii, ibm, 2);
    EXPECT_FLOAT_EQ(radii[0], 5.0f);   // vertex 0 only; vertex 1 has joint 0 at weight 0
    EXPECT_FLOAT_EQ(radii[1], 10.0f);  // vertex 2's joint 5 is past the skin
}

TEST(MeshImport, IndexOutOfRangeSkipsStreams) {
    TestLaneScope lane;
    TestLogCapture log;
    TestPrim p;
    p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Index 7 is past the three vertices. Both streams are left out, without even the header an
    // empty primitive gets, while name, index count and box are still filled in.
    p.indices = {0, 1, 7};
    BuiltSubmesh s = build_submesh(p.build(), nullptr, "x");
    EXPECT_TRUE(s.vertices.empty());
    EXPECT_TRUE(s.indices.empty());
    EXPECT_EQ(s.name, "x");
    EXPECT_EQ(s.sub.index_count, 3u);
    EXPECT_EQ(s.sub.aabb_max.x, 1.0f);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MESH_IMPORT_MSG_INDEX_RANGE, 3u)));
}

TEST(MeshImport, WithoutIndicesKeepsOrder) {
    TestLaneScope lane;
    TestPrim p;
    p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    BuiltSubmesh s = build_submesh(p.build());
    for (u32 v = 0; v < 4; ++v) EXPECT_EQ(s.remap[v], v);
    EXPECT_TRUE(s.indices.empty());
    std::vector<i32> positions = decode_slot(s, 0, 3, 11);
    // Elements 3 and 7 are x of vertex 1 and y of vertex 2, both at the box maximum, hence the top
    // 11-bit value.
    EXPECT_EQ(positions[3], 2047);
    EXPECT_EQ(positions[7], 2047);
}

TEST(MeshImport, MaterialAssetNames) {
    struct Case {
        const char* name;
        u32 index;
        b32 skinned;
        std::string expected;
    };
    const std::string long_name(200, 'm');
    // A null or empty name falls back to the index, and characters such as / : and * become
    // underscores. A long name is cut to 127 characters before the suffix is added, so the skinned
    // one is 135 long and the buffer needs at least 136 bytes.
    const Case cases[] = {
        {nullptr, 3, 1, "material_3_skinned"},
        {"", 0, 0, "material_0"},
        {"a/b:c", 1, 0, "a_b_c"},
        {"q\"*<>?\\|", 1, 0, "q_______"},
        {long_name.c_str(), 0, 0, std::string(127, 'm')},
        {long_name.c_str(), 0, 1, std::string(127, 'm') + "_skinned"},
    };
    for (const Case& c : cases) {
        char out[GLTF_MATERIAL_NAME_CAPACITY];
        gltf_material_asset_name(out, c.name, c.index, c.skinned);
        EXPECT_EQ(std::string(out), c.expected);
    }
}
