// The geometry that valid glTF files carry, as the import hands it to the renderer: each small
// model is made here, imported as the drop and qvimport import it, and every submesh of the model
// blob is decoded by the renderer's own decoder.
#include <math.h>

#include <string>
#include <vector>

#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/engine/rendering/geometry_decode.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

struct Vertex {
    vec3 p, n;
    u16 joint;
};

// One submesh as the renderer decodes it: its material path and its triangles' corners.
struct DecodedSubmesh {
    std::string material;
    aabb bounds;
    std::vector<Vertex> corners;  // three per triangle, in index order
};

// The model blob of a fixture, built as the run-time import builds it (materials in "m/"), with
// every submesh of every mesh decoded; decoded[mesh][submesh].
struct Imported {
    Parsed parsed;
    const ModelBlobAsset* model = nullptr;
    std::vector<std::vector<DecodedSubmesh>> decoded;
    explicit Imported(const GltfFixture& f) : parsed(f) {
        if (!parsed.ok) return;
        void* bytes = nullptr;
        u32 size = 0;
        if (!gltf_import_model(&parsed.imp, "m/", &parsed.arena.allocator, &bytes, &size)) return;
        model = (const ModelBlobAsset*)bytes;
        const MeshBlobAsset* meshes = blob_items<MeshBlobAsset>(model->meshes);
        for (u32 m = 0; m < model->meshes.size / sizeof(MeshBlobAsset); ++m) {
            decoded.emplace_back();
            const SubMeshBlobAsset* subs = blob_items<SubMeshBlobAsset>(meshes[m].submeshes);
            for (u32 s = 0; s < meshes[m].submeshes.size / sizeof(SubMeshBlobAsset); ++s) {
                DecodedSubmesh out;
                out.material = blob_str(subs[s].material.path);
                SubMeshDesc desc;
                if (!geometry_decode_submesh_blob(&desc, &subs[s], &parsed.arena.allocator)) {
                    decoded.back().push_back(out);
                    continue;
                }
                out.bounds = desc.bounds;
                const u16* idx = (const u16*)desc.indices;
                for (u32 i = 0; i < desc.index_count - desc.index_count % 3; ++i) {
                    const u32 v = idx[i];
                    out.corners.push_back({desc.positions[v], desc.normals[v],
                                           desc.joint_indices ? desc.joint_indices[v * 4] : (u16)0xFFFF});
                }
                decoded.back().push_back(out);
            }
        }
    }
    u32 submesh_count() const {
        u32 n = 0;
        for (const auto& m : decoded) n += (u32)m.size();
        return n;
    }
};

bool near(vec3 a, vec3 b, f32 tol) { return fabsf(a.x - b.x) <= tol && fabsf(a.y - b.y) <= tol && fabsf(a.z - b.z) <= tol; }

std::string text(vec3 v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

vec3 face_normal(vec3 a, vec3 b, vec3 c) {
    const vec3 e1 = {b.x - a.x, b.y - a.y, b.z - a.z}, e2 = {c.x - a.x, c.y - a.y, c.z - a.z};
    vec3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    const f32 l = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
    return l > 0 ? vec3{n.x / l, n.y / l, n.z / l} : vec3{0, 0, 0};
}

// A unit cube's 12 triangles as 36 corners, counter-clockwise seen from outside.
std::vector<f32> cube_corners() {
    static const f32 c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    static const u32 tris[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                 3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    std::vector<f32> out;
    for (u32 i : tris) out.insert(out.end(), c[i], c[i] + 3);
    return out;
}

// A roof: two triangles over four shared vertices, one facing up and forward, one up and back.
const std::vector<f32> k_roof = {0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, -1, 1, 0, -1};
const std::vector<u32> k_roof_indices = {0, 1, 2, 0, 2, 3, 3, 2, 5, 3, 5, 4};

std::string prim_json(const std::string& attributes, i64 indices, i64 material = -1, const std::string& tail = "") {
    std::string p = "{\"attributes\":{" + attributes + "}";
    if (indices >= 0) p += ",\"indices\":" + std::to_string(indices);
    if (material >= 0) p += ",\"material\":" + std::to_string(material);
    return p + tail + "}";
}

std::string attr(const char* name, u32 accessor) { return "\"" + std::string(name) + "\":" + std::to_string(accessor); }

// Every decoded corner carries its own triangle's face normal.
void expect_flat(const DecodedSubmesh& s, const char* what) {
    ASSERT_FALSE(s.corners.empty()) << what;
    for (size_t i = 0; i + 3 <= s.corners.size(); i += 3) {
        const vec3 n = face_normal(s.corners[i].p, s.corners[i + 1].p, s.corners[i + 2].p);
        for (u32 k = 0; k < 3; ++k)
            EXPECT_TRUE(near(s.corners[i + k].n, n, 0.02f))
                << what << ": triangle " << i / 3 << " corner " << k << " has " << text(s.corners[i + k].n)
                << ", its face " << text(n);
    }
}

// The roof's triangles, each lit by its own face's normal.
void expect_flat_roof(const DecodedSubmesh& s) { expect_flat(s, "the roof"); }

}  // namespace

// Geometry valid files carry, one small model a case: triangles without indices draw, a primitive
// without normals is lit by flat normals, a mesh's default morph weights shape what is drawn, and
// a clip that animates only weights imports without an error.
TEST(ImportGeometry, ValidGeometryReachesTheRendererAsTheFileDescribesIt) {
    TestLaneScope lane;
    import_test_types();
    // Each model is one mesh of one primitive, shown by a node of its own unless it makes its
    // nodes; it draws `corners` corners, and check looks at its one submesh.
    struct Case {
        const char* name;
        GltfFixture (*make)();
        u32 corners;
        void (*check)(const DecodedSubmesh&);
    };
    const Case cases[] = {
        {"triangles without indices",
         [] {
             GltfFixture f;
             const std::vector<f32> cube = cube_corners();
             std::vector<f32> normals;
             for (size_t i = 0; i < cube.size(); i += 9) {
                 const vec3 n = face_normal({cube[i], cube[i + 1], cube[i + 2]}, {cube[i + 3], cube[i + 4], cube[i + 5]},
                                            {cube[i + 6], cube[i + 7], cube[i + 8]});
                 for (u32 k = 0; k < 3; ++k) normals.insert(normals.end(), {n.x, n.y, n.z});
             }
             const std::string a = attr("POSITION", f.floats(cube, "VEC3")) + "," + attr("NORMAL", f.floats(normals, "VEC3"));
             f.meshes = {"{\"name\":\"cube\",\"primitives\":[" + prim_json(a, -1) + "]}"};
             return f;
         },
         36,
         [](const DecodedSubmesh& s) {
             // The decoded triangles are the file's, in its order, each with its given normal.
             const std::vector<f32> cube = cube_corners();
             for (u32 i = 0; i < 36; ++i)
                 EXPECT_TRUE(near(s.corners[i].p, {cube[i * 3], cube[i * 3 + 1], cube[i * 3 + 2]}, 1e-3f)) << i;
             expect_flat(s, "the cube");
         }},
        {"no normals, shared vertices",
         [] {
             GltfFixture f;
             const std::string a = attr("POSITION", f.floats(k_roof, "VEC3"));
             f.meshes = {"{\"name\":\"roof\",\"primitives\":[" + prim_json(a, f.indices(k_roof_indices)) + "]}"};
             return f;
         },
         12, expect_flat_roof},
        {"no normals, no indices",
         [] {
             GltfFixture f;
             std::vector<f32> corners;
             for (u32 i : k_roof_indices) corners.insert(corners.end(), &k_roof[i * 3], &k_roof[i * 3] + 3);
             f.meshes = {"{\"primitives\":[" + prim_json(attr("POSITION", f.floats(corners, "VEC3")), -1) + "]}"};
             return f;
         },
         12, expect_flat_roof},
        {"default morph weights",
         [] {
             GltfFixture f;
             // A triangle whose first target lifts its top corner by 1 and whose second pushes it
             // aside; the mesh's weights (1, 0) draw it lifted.
             const u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
             const u32 nrm = f.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
             const u32 lift = f.floats({0, 0, 0, 0, 0, 0, 0, 1, 0}, "VEC3");
             const u32 aside = f.floats({0, 0, 0, 0, 0, 0, 5, 0, 0}, "VEC3");
             const std::string targets = ",\"targets\":[{\"POSITION\":" + std::to_string(lift) + "},{\"POSITION\":" +
                                         std::to_string(aside) + "}]";
             f.meshes = {"{\"name\":\"tri\",\"weights\":[1,0],\"primitives\":[" +
                         prim_json(attr("POSITION", pos) + "," + attr("NORMAL", nrm), f.indices({0, 1, 2}), -1, targets) +
                         "]}"};
             return f;
         },
         3,
         [](const DecodedSubmesh& s) {
             bool lifted = false;
             for (const Vertex& v : s.corners) lifted |= near(v.p, {0, 2, 0}, 1e-3f);
             EXPECT_TRUE(lifted) << "the top corner is drawn at its default shape (0, 2, 0)";
             EXPECT_NEAR(s.bounds.max.y, 2.0f, 1e-5f);
             EXPECT_NEAR(s.bounds.max.x, 1.0f, 1e-5f) << "the second target's weight is 0";
         }},
        {"a clip of morph weights alone",
         [] {
             GltfFixture f;
             const u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
             const u32 lift = f.floats({0, 0, 0, 0, 0, 0, 0, 1, 0}, "VEC3");
             const u32 times = f.floats({0, 1}, "SCALAR");
             const u32 weights = f.floats({0, 1}, "SCALAR");
             f.meshes = {"{\"primitives\":[" +
                         prim_json(attr("POSITION", pos), f.indices({0, 1, 2}), -1,
                                   ",\"targets\":[{\"POSITION\":" + std::to_string(lift) + "}]") +
                         "]}"};
             f.nodes = {R"({"name":"face","mesh":0})"};
             f.extra_top += "\"animations\":[{\"name\":\"blink\",\"samplers\":[{\"input\":" + std::to_string(times) +
                            ",\"output\":" + std::to_string(weights) +
                            "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"weights\"}}]}],";
             return f;
         },
         3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestLogCapture log;
        GltfFixture f = c.make();
        if (f.nodes.empty()) f.nodes = {R"({"mesh":0})"};
        Imported m(f);
        ASSERT_TRUE(m.parsed.ok);
        ASSERT_NE(m.model, nullptr);
        ASSERT_EQ(m.submesh_count(), 1u);
        ASSERT_EQ(m.decoded[0][0].corners.size(), c.corners);
        if (c.check) c.check(m.decoded[0][0]);
        GltfImportList<GltfImportAnimation> clips = {};
        EXPECT_TRUE(gltf_import_animations(&m.parsed.imp, &m.parsed.arena.allocator, &clips));
        for (const TestLogCapture::Line& l : log.snapshot()) EXPECT_NE(l.level, LOG_ERROR) << l.message;
    }
}

// A node-animated model (a camera node animated beside two still parts) keeps each part's
// material: one merged primitive per material, in the order the parts come, each part's vertices
// bound to its own node's joint.
TEST(ImportGeometry, ANodeAnimatedModelKeepsEachPartsMaterial) {
    TestLaneScope lane;
    import_test_types();
    GltfFixture f;
    const u32 tri = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const u32 nrm = f.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const u32 idx = f.indices({0, 1, 2});
    const std::string a = attr("POSITION", tri) + "," + attr("NORMAL", nrm);
    f.materials = {R"({"name":"checker"})", R"({"name":"yellow"})"};
    f.meshes = {"{\"name\":\"plane\",\"primitives\":[" + prim_json(a, idx, 0) + "]}",
                "{\"name\":\"torus\",\"primitives\":[" + prim_json(a, idx, 1) + "]}",
                "{\"name\":\"ring\",\"primitives\":[" + prim_json(a, idx, 1) + "]}"};
    f.nodes = {R"({"name":"plane","mesh":0,"translation":[0,0,-4]})", R"({"name":"torus","mesh":1,"translation":[0,2,0]})",
               R"({"name":"ring","mesh":2,"translation":[3,0,0]})", R"({"name":"camera","translation":[0,0,9]})"};
    const u32 times = f.floats({0, 1}, "SCALAR");
    const u32 moves = f.floats({0, 0, 9, 0, 1, 9}, "VEC3");
    f.extra_top += "\"animations\":[{\"samplers\":[{\"input\":" + std::to_string(times) + ",\"output\":" +
                   std::to_string(moves) + "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":3,\"path\":\"translation\"}}]}],";
    TestLogCapture log;
    Imported m(f);
    ASSERT_TRUE(m.parsed.ok);
    ASSERT_EQ(m.parsed.imp.document.skin_count, 1u) << "the skin is still synthesized";
    ASSERT_EQ(m.decoded.size(), 1u);
    ASSERT_EQ(m.decoded[0].size(), 2u) << "one submesh per material";
    const DecodedSubmesh& checker = m.decoded[0][0];
    const DecodedSubmesh& yellow = m.decoded[0][1];
    EXPECT_EQ(checker.material, "/m/checker_skinned_mat.qvt");
    EXPECT_EQ(yellow.material, "/m/yellow_skinned_mat.qvt");
    // Each part stands at its node, bound to that node's joint.
    const GltfSkin& skin = m.parsed.imp.document.skins[0];
    auto joint_of = [&](u32 node) {
        for (u32 j = 0; j < skin.joint_count; ++j)
            if (skin.joints[j] == node) return j;
        return 0xFFFFu;
    };
    ASSERT_EQ(checker.corners.size(), 3u);
    for (const Vertex& v : checker.corners) {
        EXPECT_NEAR(v.p.z, -4.0f, 1e-3f);
        EXPECT_EQ(v.joint, joint_of(0));
    }
    ASSERT_EQ(yellow.corners.size(), 6u);
    u32 torus = 0, ring = 0;
    for (const Vertex& v : yellow.corners) {
        if (v.joint == joint_of(1) && v.p.y >= 2.0f - 1e-3f) ++torus;
        if (v.joint == joint_of(2) && v.p.x >= 3.0f - 1e-3f) ++ring;
    }
    EXPECT_EQ(torus, 3u);
    EXPECT_EQ(ring, 3u);
    EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg("glb: % -> synthesized skin (% joints, % verts, % tris)",
                                                        "models/hero.glb", 4u, 9u, 3u)))
        << log.text();
}

// A mesh shown by three nodes is baked three times, a copy where each node stands; a mesh shown
// once stays one mesh.
TEST(ImportGeometry, AMeshShownByThreeNodesIsBakedWhereEachStands) {
    TestLaneScope lane;
    import_test_types();
    GltfFixture f;
    const std::string a = attr("POSITION", f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")) + "," +
                          attr("NORMAL", f.floats({0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3"));
    const u32 idx = f.indices({0, 1, 2});
    f.meshes = {"{\"name\":\"reed\",\"primitives\":[" + prim_json(a, idx) + "]}",
                "{\"name\":\"rock\",\"primitives\":[" + prim_json(a, idx) + "]}"};
    f.nodes = {R"({"name":"left","mesh":0,"translation":[-3,0,0]})", R"({"name":"rock","mesh":1,"translation":[0,0,5]})",
               R"({"name":"middle","mesh":0})", R"({"name":"group","translation":[0,1,0],"children":[4]})",
               R"({"name":"right","mesh":0,"translation":[3,0,0],"scale":[2,2,2]})"};
    TestLogCapture log;
    Imported m(f);
    ASSERT_TRUE(m.parsed.ok);
    ASSERT_EQ(m.decoded.size(), 4u) << "the reed three times, the rock once";
    const ModelNodeBlobAsset* nodes = blob_items<ModelNodeBlobAsset>(m.model->nodes);
    struct Expect {
        u32 node;
        vec3 min, max;
    };
    const Expect expected[] = {
        {0, {-3, 0, 0}, {-2, 1, 0}}, {1, {0, 0, 5}, {1, 1, 5}}, {2, {0, 0, 0}, {1, 1, 0}}, {4, {3, 1, 0}, {5, 3, 0}}};
    std::vector<bool> used(m.decoded.size());
    for (const Expect& e : expected) {
        const u32 mesh = nodes[e.node].mesh;
        ASSERT_LT(mesh, m.decoded.size()) << "node " << e.node;
        EXPECT_FALSE(used[mesh]) << "node " << e.node << " shares a mesh";
        used[mesh] = true;
        ASSERT_EQ(m.decoded[mesh].size(), 1u);
        const DecodedSubmesh& s = m.decoded[mesh][0];
        EXPECT_TRUE(near(s.bounds.min, e.min, 1e-5f) && near(s.bounds.max, e.max, 1e-5f))
            << "node " << e.node << ": " << text(s.bounds.min) << " .. " << text(s.bounds.max);
        EXPECT_EQ(s.corners.size(), 3u);
    }
    EXPECT_EQ(nodes[3].mesh, 0xFFFFFFFFu);
    EXPECT_FALSE(log.has(LOG_WARN, "assets", qv_test_msg(GLTF_IMPORT_MSG_MESH_SHARED, 0u, 0u)));
}

// What the import leaves out is said once per model, in one line naming the primitive modes and
// the extensions; a model holding only what it takes says nothing.
TEST(ImportGeometry, WhatTheImportLeavesOutIsSaidOnce) {
    TestLaneScope lane;
    import_test_types();
    struct Case {
        std::vector<u32> modes;
        const char* used;  // extensionsUsed members
        const char* said;  // null: no line
    };
    const Case cases[] = {
        {{4, 5, 6, 5}, R"("KHR_texture_transform","KHR_materials_emissive_strength","KHR_texture_transform")",
         "TRIANGLE_STRIP primitives, TRIANGLE_FAN primitives, extension KHR_texture_transform"},
        {{4}, R"("KHR_texture_transform")", "extension KHR_texture_transform"},
        {{4, 1}, "", "LINES primitives"},
        {{4}, R"("KHR_materials_emissive_strength","KHR_mesh_quantization")", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said ? c.said : "nothing left out");
        GltfFixture f;
        const u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        std::vector<std::string> prims;
        for (u32 mode : c.modes) prims.push_back(GltfFixture::primitive(pos, -1, -1, mode));
        f.meshes = {"{\"primitives\":[" + GltfFixture::join(prims) + "]}"};
        f.nodes = {R"({"mesh":0})"};
        if (*c.used) f.extra_top = std::string("\"extensionsUsed\":[") + c.used + "],";
        TestLogCapture log;
        Imported m(f);
        ASSERT_TRUE(m.parsed.ok);
        u32 lines = 0;
        for (const TestLogCapture::Line& l : log.snapshot())
            lines += l.level == LOG_WARN && l.message.rfind("glb import: models/hero.glb is imported without", 0) == 0;
        EXPECT_EQ(lines, c.said ? 1u : 0u) << log.text();
        if (c.said) {
            EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg(GLTF_IMPORT_MSG_LEFT_OUT, "models/hero.glb", c.said)))
                << log.text();
        }
        // The triangles are kept.
        ASSERT_EQ(m.decoded.size(), 1u);
        ASSERT_EQ(m.decoded[0].size(), 1u);
        EXPECT_EQ(m.decoded[0][0].corners.size(), 3u);
    }
}
