// Skins, the clip rig, the clip writer, animation import and skin synthesis.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/anim_clip.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

// Appends the matrices as one buffer view of floats (5126) with an accessor over it, 16 floats to
// a matrix. Returns the accessor's index, for "inverseBindMatrices".
static u32 matrices(GltfFixture& f, const std::vector<f32>& v) {
    u32 view = f.add_view(v.data(), (u32)v.size() * 4);
    f.accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":" +
                          std::to_string(v.size() / 16) + ",\"type\":\"MAT4\"}");
    return (u32)f.accessors.size() - 1;
}

// The same for joint indices, as unsigned shorts (5123), four to a vertex: 12 values make an
// accessor of 3.
static u32 joints_u16(GltfFixture& f, const std::vector<u16>& v) {
    u32 view = f.add_view(v.data(), (u32)v.size() * 2);
    f.accessors.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5123,\"count\":" +
                          std::to_string(v.size() / 4) + ",\"type\":\"VEC4\"}");
    return (u32)f.accessors.size() - 1;
}

static std::string skinned_primitive(u32 pos, u32 joints, u32 weights) {
    return "{\"attributes\":{\"POSITION\":" + std::to_string(pos) + ",\"JOINTS_0\":" + std::to_string(joints) +
           ",\"WEIGHTS_0\":" + std::to_string(weights) + "}}";
}

// Column-major, as glTF stores matrices, so the translation sits in elements 12, 13 and 14. The
// checks below read those offsets directly.
static std::vector<f32> translate(f32 x, f32 y, f32 z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

static std::vector<f32> concat(std::vector<std::vector<f32>> parts) {
    std::vector<f32> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Elements of a blob array.
static u32 items(const BlobPtr& p) { return p.type_size ? p.size / p.type_size : 0; }

// Reads the first skin without checking that there is one. Parsing folds a document's skins into
// one, so index 0 is the whole palette, but a document without skins must not be passed here.
static const GltfSkin& skin0(const Parsed& p) { return p.imp.document.skins[0]; }

// ---------------------------------------------------------------------------
// Skins

TEST(ImportSkins, NoSkinWritesEmptyTypedArrays) {
    TestLaneScope lane;
    import_test_types();
    GltfFixture f;
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")) + "]}"};
    f.nodes = {R"({"mesh":0})"};
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    // Starts at a wrong value, so the 0 below proves that the call writes the count even when
    // there is no skin.
    u32 J = 99;
    EXPECT_TRUE(gltf_import_skins_unified(&p.imp, &J));
    EXPECT_EQ(J, 0u);
    void* bytes = nullptr;
    u32 size = 0;
    ASSERT_TRUE(gltf_import_model(&p.imp, nullptr, &p.arena.allocator, &bytes, &size));
    const ModelBlobAsset* m = (const ModelBlobAsset*)bytes;
    // The element size and type name expected of each joint-related array. They must be filled in
    // although the arrays are empty.
    struct Want {
        const BlobPtr* ptr;
        u32 size;
        const char* type;
    } wants[] = {{&m->joints, 88, "JointBlobAsset"},
                 {&m->joint_names, 8, "StringBlob"},
                 {&m->joint_order, 4, "u32"},
                 {&m->skin_binds, 72, "SkinBindBlobAsset"}};
    for (const Want& w : wants) {
        EXPECT_EQ(w.ptr->size, 0u) << w.type;
        EXPECT_EQ(w.ptr->type_size, w.size) << w.type;
        EXPECT_EQ(w.ptr->typehash, reflect_type_hash(w.type)) << w.type;
    }
    EXPECT_FLOAT_EQ(m->armature_scale, 1.0f);
}

// Two skins over nodes 0 (root) and 1 (child); mesh 0 by skin 0, mesh 1 by skin 1 weighting node 1
// (its joint 1). ibm1 is skin 1's matrix for node 1.
static GltfFixture two_skins(const std::vector<f32>& ibm1, bool weighted) {
    GltfFixture f;
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Vertex 0 is fully weighted to joint 0. Vertices 1 and 2 put their whole weight on the second
    // slot, which names joint 1.
    u32 j0 = joints_u16(f, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0});
    u32 w0 = f.floats({1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, "VEC4");
    u32 j1 = joints_u16(f, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    // Both variants use the same joint indices and move only the weights. Weighted, vertices 0 and
    // 1 use slot 0, which is joint 1; otherwise they use slot 1, which is joint 0. Vertex 2 stays
    // on joint 0 either way.
    u32 w1 = weighted ? f.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4")
                      : f.floats({0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}, "VEC4");
    // Node 1 stands at y = 1, so T(0, -1, 0) is its true inverse. Skin 1 agrees with that only
    // when ibm1 is the same matrix.
    u32 ibm_a = matrices(f, concat({translate(0, 0, 0), translate(0, -1, 0)}));
    u32 ibm_b = matrices(f, concat({translate(0, 0, 0), ibm1}));
    f.meshes = {R"({"primitives":[)" + skinned_primitive(pos, j0, w0) + "]}",
                R"({"primitives":[)" + skinned_primitive(pos, j1, w1) + "]}"};
    f.nodes = {R"({"name":"root","children":[1]})", R"({"name":"arm","translation":[0,1,0]})",
               R"({"mesh":0,"skin":0})", R"({"mesh":1,"skin":1})"};
    // Both skins list the same two nodes, so any extra palette entry comes from a differing matrix
    // and not from a new joint.
    f.extra_top = "\"skins\":[{\"joints\":[0,1],\"inverseBindMatrices\":" + std::to_string(ibm_a) +
                  "},{\"joints\":[0,1],\"inverseBindMatrices\":" + std::to_string(ibm_b) + "}],";
    return f;
}

TEST(ImportSkins, SharedJointsMergeOrBind) {
    TestLaneScope lane;
    import_test_types();
    {
        TestLogCapture log;
        // Equal matrices for the shared node: the two skins collapse into one palette of two
        // entries, with no skin bind.
        Parsed p(two_skins(translate(0, -1, 0), true));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.imp.document.skin_count, 1u);
        EXPECT_EQ(skin0(p).joint_count, 2u);
        EXPECT_TRUE(log.has(LOG_INFO, "assets",
                            qv_test_msg("glb: % % skin(s) -> one palette: % joints, % skin binds, % bind shape(s) baked",
                                        "models/hero.glb", 2u, 2u, 0u, 0u)));
    }
    {
        // node 1 bound by skin 1 with another matrix and weighted there: one skin bind, index t + 0
        Parsed p(two_skins(translate(0, -2, 0), true));
        ASSERT_TRUE(p.ok);
        // Three palette entries for two nodes: the two joints, then node 1 once more with skin 1's
        // matrix.
        EXPECT_EQ(skin0(p).joint_count, 3u);
        EXPECT_EQ(skin0(p).joints[2], 1u);
        // Element 13 of matrix 2 is its y translation, which is where the two skins differ.
        EXPECT_FLOAT_EQ(skin0(p).inverse_bind_matrices[2 * 16 + 13], -2.0f);
        const GltfPrimitive& prim = p.imp.document.meshes[1].primitives[0];
        // Mesh 1's vertices named joint 1 of their own skin. They must now point at the added
        // entry 2, or they would be posed with skin 0's matrix.
        EXPECT_EQ(prim.joints.data[0], 2u);
        u32 J = 0;
        ASSERT_TRUE(gltf_import_skins_unified(&p.imp, &J));
        // J counts the distinct joints, which come first in the palette; the entries after them
        // are skin binds. Here 3 entries are 2 joints and 1 bind.
        EXPECT_EQ(J, 2u);
        void* bytes = nullptr;
        u32 size = 0;
        ASSERT_TRUE(gltf_import_model(&p.imp, nullptr, &p.arena.allocator, &bytes, &size));
        const ModelBlobAsset* m = (const ModelBlobAsset*)bytes;
        ASSERT_EQ(items(m->skin_binds), 1u);
        EXPECT_EQ(blob_items<SkinBindBlobAsset>(m->skin_binds)[0].joint, 1u);
        ASSERT_EQ(items(m->joints), 2u);
        const JointBlobAsset* joints = blob_items<JointBlobAsset>(m->joints);
        EXPECT_EQ(joints[0].parent_index, -1);
        EXPECT_EQ(joints[1].parent_index, 0);
        ASSERT_EQ(items(joints[0].children), 1u);
        EXPECT_EQ(blob_items<u32>(joints[0].children)[0], 1u);
        EXPECT_EQ(items(joints[1].children), 0u);
        // The child list of a leaf has no type at all, unlike the model's own empty arrays. The
        // items helper returns 0 for it instead of dividing by a zero element size.
        EXPECT_EQ(joints[1].children.typehash, 0u);
        EXPECT_EQ(blob_str(blob_items<StringBlob>(m->joint_names)[1]), "arm");
        // the radius of the bind: vertex (0, 0, 0) and (1, 0, 0) weighted to it, in its bind space
        EXPECT_NEAR(blob_items<SkinBindBlobAsset>(m->skin_binds)[0].bound_radius, sqrtf(5.0f), 1e-5f);
    }
    {
        // the same matrices, but skin 1's vertices never weight node 1: no bind
        Parsed p(two_skins(translate(0, -2, 0), false));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(skin0(p).joint_count, 2u);
        // The joint index stays at 1, since no second entry was made for it to move to.
        EXPECT_EQ(p.imp.document.meshes[1].primitives[0].joints.data[0], 1u);
    }
}

// One skin of four joints, each under the root at (0, 0, 0); `agree` joints have W x IBM = T(5, 0, 0).
static GltfFixture bind_shape(u32 agree) {
    GltfFixture f;
    // Vertex k is fully weighted to joint k, so what happens to a vertex can be traced to one
    // joint.
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, "VEC3");
    u32 j = joints_u16(f, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
    u32 w = f.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4");
    std::vector<std::vector<f32>> ibms;
    // The joint nodes have no transform, so W is identity and W x IBM is the matrix itself. The
    // joints past agree get different y offsets and so do not match one another either.
    for (u32 k = 0; k < 4; ++k) ibms.push_back(k < agree ? translate(5, 0, 0) : translate(0, (f32)k, 0));
    u32 ibm = matrices(f, concat(ibms));
    f.meshes = {R"({"primitives":[)" + skinned_primitive(pos, j, w) + "]}"};
    f.nodes = {R"({"name":"a"})", R"({"name":"b"})", R"({"name":"c"})", R"({"name":"d"})", R"({"mesh":0,"skin":0})"};
    f.extra_top = "\"skins\":[{\"joints\":[0,1,2,3],\"inverseBindMatrices\":" + std::to_string(ibm) + "}],";
    return f;
}

// A bind shape is an offset that more than half of the joints share. Baking moves it from their
// matrices into the vertices: three of four joints are enough, two of four are not.
TEST(ImportSkins, BindShapeBakedByMajorityOnly) {
    TestLaneScope lane;
    {
        Parsed p(bind_shape(3));
        ASSERT_TRUE(p.ok);
        const GltfPrimitive& prim = p.imp.document.meshes[0].primitives[0];
        EXPECT_FLOAT_EQ(prim.positions.data[0], 5.0f);  // baked: the vertex moved by the bind shape
        // IBM x S^-1: the agreeing joints become identity
        EXPECT_NEAR(skin0(p).inverse_bind_matrices[12], 0.0f, 1e-6f);
        // rest pose unchanged: IBM'[k] x S x p = IBM[k] x p for the fourth joint
        EXPECT_NEAR(skin0(p).inverse_bind_matrices[3 * 16 + 12], -5.0f, 1e-5f);
    }
    {
        Parsed p(bind_shape(2));  // exactly half agree: no bake
        ASSERT_TRUE(p.ok);
        EXPECT_FLOAT_EQ(p.imp.document.meshes[0].primitives[0].positions.data[0], 0.0f);
        EXPECT_FLOAT_EQ(skin0(p).inverse_bind_matrices[12], 5.0f);
    }
}

// A hand-made skin over hand-made nodes, for the checks that need no vertex data.
struct HandDoc {
    // imp holds raw pointers into the vectors and the skin below, so they must stay in place:
    // resizing nodes, or copying the object, would leave the document pointing at the wrong
    // memory.
    TestArena arena;
    GltfImport imp{};
    std::vector<GltfNode> nodes;
    std::vector<u32> joints;
    std::vector<f32> ibm;
    GltfSkin skin{};
    explicit HandDoc(u32 node_count) : nodes(node_count) {
        // A zeroed node is not an identity node. Rotation w and the three scales have to be 1, and
        // mesh, skin and parent need GLTF_NONE because 0 is a valid index.
        for (GltfNode& n : nodes) {
            n = {};
            n.rotation[3] = 1;
            n.scale[0] = n.scale[1] = n.scale[2] = 1;
            n.mesh = n.skin = n.parent = GLTF_NONE;
        }
        imp.name = "hand.glb";
        imp.scale = 1;
        imp.document.nodes = nodes.data();
        imp.document.node_count = node_count;
    }
    // Can be called again to replace the skin. The pointers are taken only after the vectors have
    // been moved in, and an empty matrix list gives a count of 0.
    void set_skin(std::vector<u32> j, std::vector<f32> matrices) {
        joints = std::move(j);
        ibm = std::move(matrices);
        skin = {};
        skin.joints = joints.data();
        skin.joint_count = (u32)joints.size();
        skin.inverse_bind_matrices = ibm.data();
        skin.inverse_bind_matrix_count = (u32)(ibm.size() / 16);
        skin.skeleton = GLTF_NONE;
        imp.document.skins = &skin;
        imp.document.skin_count = 1;
    }
};

TEST(ImportSkins, UnifiedFormAndMissingMatrices) {
    TestLaneScope lane;
    TestLogCapture log;
    HandDoc h(4);
    // Unified form means the distinct joints first and repeats after them. Here {0, 1} are the
    // joints and the second 0 is a bind, so J is 2.
    h.set_skin({0, 1, 0}, {});
    u32 J = 0;
    EXPECT_TRUE(gltf_import_skins_unified(&h.imp, &J));
    EXPECT_EQ(J, 2u);
    // Node 2 turns up for the first time after a repeat, so the distinct joints are no longer in
    // one leading run and the skin is refused.
    h.set_skin({0, 1, 0, 2}, {});
    EXPECT_FALSE(gltf_import_skins_unified(&h.imp, &J));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", "glb: the skins are not unified; import through gltf_import_parse"));

    // 3 joints, 2 matrices: joint 2 gets identity
    h.nodes[1].parent = 0;
    h.nodes[2].parent = 1;
    h.set_skin({0, 1, 2}, concat({translate(1, 0, 0), translate(2, 0, 0)}));
    // The rest pose comes from the inverse bind matrices and not from the nodes, which are all
    // identity here and would give 0. Each joint's pose is relative to its parent: the parent's
    // matrix times the joint's own bind.
    GltfImportRig rig = gltf_import_rig_from_skin(&h.imp, 3, &h.arena.allocator);
    EXPECT_FLOAT_EQ(rig.rest[0].translation.x, -1.0f);  // bind = inverse of T(1)
    EXPECT_FLOAT_EQ(rig.rest[1].translation.x, -1.0f);  // ibm0 x bind1 = T(1) x T(-2)
    EXPECT_FLOAT_EQ(rig.rest[2].translation.x, 2.0f);   // ibm1 x identity
    EXPECT_EQ(rig.parent[2], 1);
}

TEST(ImportSkins, PaletteLimit) {
    TestLaneScope lane;
    TestLogCapture log;
    // The largest palette that is accepted, and the first that is not.
    const u32 counts[] = {65535, 65536};
    for (u32 n : counts) {
        HandDoc h(0);  // joints name nodes outside the document: every entry is its own
        std::vector<u32> j(n);
        // Distinct node numbers, so no two entries can merge and the palette keeps its full size.
        for (u32 i = 0; i < n; ++i) j[i] = 1000000 + i;
        h.set_skin(j, {});
        // True is expected for 65535 only. The error for 65536 is checked after the loop, through
        // the one log capture that spans both rounds.
        EXPECT_EQ(gltf_import_unify_skins(&h.imp, "big.glb", &h.arena.allocator), n == 65535) << n;
    }
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg("glb: % needs % skinning matrices (max 65535)", "big.glb", 65536u)));
}

// ---------------------------------------------------------------------------
// Rig

TEST(ImportRig, AnimatedNodesAndAncestorsParentsFirst) {
    TestLaneScope lane;
    TestLogCapture log;
    // The tree is 0 -> 2 -> {5, 9}; the other nodes stand alone. Only 5 and 9 are animated, so 0
    // and 2 can enter the rig only as ancestors.
    HandDoc h(10);
    h.nodes[2].parent = 0;
    h.nodes[5].parent = 2;
    h.nodes[9].parent = 2;
    // Node 9 is clearly non-uniform and must be warned about. Node 5 differs by 0.00005, which is
    // inside the tolerance.
    h.nodes[9].scale[1] = 2.0f;
    h.nodes[5].scale[1] = 1.00005f;
    GltfChannel ch[2] = {};
    ch[0].node = 5;
    ch[1].node = 9;
    GltfAnimation an[2] = {};
    an[0].channel_count = 1;
    // The two channels belong to different animations, so the rig has to gather nodes from all of
    // them and serve every clip.
    an[0].channels = &ch[0];
    an[1].channel_count = 1;
    an[1].channels = &ch[1];
    h.imp.document.animations = an;
    h.imp.document.animation_count = 2;
    GltfImportRig rig;
    ASSERT_TRUE(gltf_import_build_rig(&h.imp, "m.glb", &h.arena.allocator, &rig));
    ASSERT_EQ(rig.count, 4u);
    EXPECT_EQ(std::vector<u32>(rig.node, rig.node + 4), (std::vector<u32>{0, 2, 5, 9}));
    // Parents are given as positions in the rig, not node numbers: node 2 sits at position 1, so
    // nodes 5 and 9 both have parent 1. A parent comes before its children.
    EXPECT_EQ(std::vector<i32>(rig.parent, rig.parent + 4), (std::vector<i32>{-1, 0, 1, 1}));
    // The node has no name, and the message prints "?" in its place.
    EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg("glb: % node '%' has non-uniform scale; clips keep its x scale",
                                                          "m.glb", "?")));
    EXPECT_EQ(log.count(LOG_WARN, "non-uniform scale"), 1);  // node 5 is within 1e-4
    // The y scale of 2 is dropped and the x scale of 1 is kept.
    EXPECT_FLOAT_EQ(rig.rest[3].scale, 1.0f);
}

TEST(ImportRig, PoseFromMatrixSnapsAndMirrors) {
    mat4 m = {};
    // A mirror along x, which no rotation can express. It is carried by a scale of -1 with a half
    // turn about x: -1 x diag(1, -1, -1) = diag(-1, 1, 1).
    m.m[0] = -1;
    m.m[5] = m.m[10] = m.m[15] = 1;
    // Small enough to be snapped to zero. The float comparison below allows only a few units in
    // the last place, so an unsnapped 1e-7 would fail it.
    m.m[12] = 1e-7f;
    GltfRigPose p = gltf_rig_pose_from_matrix(&m);
    EXPECT_FLOAT_EQ(p.scale, -1.0f);
    EXPECT_FLOAT_EQ(p.translation.x, 0.0f);
    f32 qlen = sqrtf(p.rotation.x * p.rotation.x + p.rotation.y * p.rotation.y + p.rotation.z * p.rotation.z +
                     p.rotation.w * p.rotation.w);
    EXPECT_NEAR(qlen, 1.0f, 1e-5f);
}

// ---------------------------------------------------------------------------
// Clips

TEST(AnimClip, SegmentLayouts) {
    // How n samples are cut into segments. 31 stays whole and 32 is the first to split. In these
    // rows the sizes add up to n, differ by at most one and put the larger first, as in 49 = 17 +
    // 16 + 16.
    struct Case {
        u32 n;
        std::vector<u32> sizes;
    } cases[] = {{31, {31}}, {32, {16, 16}}, {33, {17, 16}}, {47, {24, 23}}, {48, {24, 24}}, {49, {17, 16, 16}}};
    for (const Case& c : cases) {
        // The call fills the sizes and returns how many there are, so only the first g entries
        // mean anything.
        u32 sizes[16] = {};
        u32 g = anim_clip_segment_sizes(c.n, sizes);
        EXPECT_EQ(std::vector<u32>(sizes, sizes + g), c.sizes) << c.n;
    }
}

// A clip source of J joints and N samples with a rest pose everywhere; tests change samples.
struct ClipSource {
    // Samples are stored track by track, three tracks to a joint: translation, rotation, scale.
    // Each track is N consecutive samples.
    u32 J, N;
    std::vector<vec4> samples;
    std::vector<i32> parents;
    std::vector<const char*> names;
    // Fills in an identity pose, so a test sets only what it wants to move. The joints start as
    // roots without names.
    ClipSource(u32 j, u32 n) : J(j), N(n), samples((size_t)3 * j * n), parents(j, -1), names(j, nullptr) {
        for (u32 k = 0; k < j; ++k)
            for (u32 s = 0; s < n; ++s) {
                at(k, 0, s) = {0, 0, 0, 0};
                at(k, 1, s) = {0, 0, 0, 1};
                at(k, 2, s) = {1, 1, 1, 0};
            }
    }
    // With 31 samples, joint 2's scale track starts at (3 x 2 + 2) x 31 = 248.
    vec4& at(u32 joint, u32 kind, u32 s) { return samples[((size_t)3 * joint + kind) * N + s]; }
    // The clip lives in the caller's arena and is gone with it. Each compressed clip is validated
    // here, so a test cannot go on with a malformed one unnoticed.
    const AnimationBlobAsset* compress(TestArena& arena, f32 duration, f32 threshold = 0.0f, u32* out_size = nullptr) {
        AnimClipSource src = {J, N, duration, samples.data(), parents.data(), names.data(), threshold};
        void* blob = nullptr;
        u32 size = 0;
        anim_clip_compress(&src, &arena.allocator, &blob, &size);
        EXPECT_TRUE(animation_clip_validate(blob, size, "test"));
        if (out_size) *out_size = size;
        return (const AnimationBlobAsset*)blob;
    }
};

TEST(AnimClip, LoopWrapClassesAndEmptyStream) {
    TestLaneScope lane;
    import_test_types();
    TestArena arena;
    {
        ClipSource c(3, 31);
        for (u32 s = 0; s < 31; ++s) {
            f32 a = (f32)s / 30.0f * 6.2831853f;
            // The angle runs through a full turn in 30 steps, so sample 30 repeats sample 0 up to
            // rounding.
            c.at(0, 0, s) = {sinf(a), cosf(a), 0, 0};  // animated, last equals first
            c.at(1, 0, s) = {1, 2, 3, 0};             // constant
        }
        c.at(2, 2, 0).x = 1.0000005f;  // within 1e-6: still default
        const AnimationBlobAsset* clip = c.compress(arena, 1.0f);
        // The repeated last sample is dropped and the clip is marked as wrapping: 31 samples are
        // stored as 30. The rate stays at 30, since there are still 30 steps in one second.
        EXPECT_EQ(clip->num_samples, 30u);
        EXPECT_EQ(clip->loop_wrap, 1u);
        EXPECT_EQ(clip->segment_count, 1u);
        EXPECT_FLOAT_EQ(clip->sample_rate, 30.0f);
        const u8* cls = blob_items<u8>(clip->track_class);
        // Three classes per joint, in track order: 2 is animated, 1 constant and 0 the default
        // pose. Joint 2's scale is off by less than the tolerance and stays 0.
        EXPECT_EQ(std::vector<u8>(cls, cls + 9), (std::vector<u8>{2, 0, 0, 1, 0, 0, 0, 0, 0}));
        // A constant track stores its three components once, so the one constant track gives three
        // floats.
        ASSERT_EQ(items(clip->constant_values), 3u);
        EXPECT_FLOAT_EQ(blob_items<f32>(clip->constant_values)[2], 3.0f);
        EXPECT_EQ(clip->animated_comp_count, 3u);
    }
    {
        // Nothing moves and the duration is 0. The sample rate must then be 0 and not the result
        // of a division by zero.
        ClipSource c(2, 40);
        const AnimationBlobAsset* clip = c.compress(arena, 0.0f);
        EXPECT_EQ(clip->animated_track_count, 0u);
        EXPECT_EQ(clip->sample_rate, 0.0f);
        // The segments exist even without animated tracks, and each keeps one rate entry with a
        // stride of 0.
        ASSERT_EQ(items(clip->segment_bit_rate), clip->segment_count);
        for (u32 g = 0; g < clip->segment_count; ++g) {
            EXPECT_EQ(blob_items<u8>(clip->segment_bit_rate)[g], 1u);
            EXPECT_EQ(blob_items<u32>(clip->segment_stride)[g], 0u);
        }
        // The bit stream is not left empty: eight zero bytes remain although no sample is stored.
        ASSERT_EQ(items(clip->sample_bits), 8u);
        for (u32 i = 0; i < 8; ++i) EXPECT_EQ(blob_items<u8>(clip->sample_bits)[i], 0u);
    }
}

// A two-joint chain swinging and moving; sampling the clip must give back the source samples.
TEST(AnimClip, DecodedSamplesWithinThresholdAndRawCodesExact) {
    TestLaneScope lane;
    import_test_types();
    TestArena arena;
    const u32 N = 50;
    ClipSource c(2, N);
    // Joint 1 hangs from joint 0, so an error in the parent's rotation also moves the child.
    c.parents = {-1, 0};
    for (u32 s = 0; s < N; ++s) {
        f32 a = (f32)s * 0.05f;
        c.at(0, 0, s) = {a, 0.5f * sinf(a), 0, 0};
        c.at(0, 1, s) = {0, sinf(a * 0.5f), 0, cosf(a * 0.5f)};
        c.at(1, 0, s) = {0, 1, 0, 0};
        c.at(1, 1, s) = {sinf(a * 0.3f), 0, 0, cosf(a * 0.3f)};
        // Only x changes while y and z stay at 1. A joint pose has a single scale, and the checks
        // below compare it with x.
        c.at(1, 2, s) = {1.0f + 0.1f * a, 1, 1, 0};
    }
    // A full copy, vectors included, so that the second compression below starts from the same
    // samples.
    ClipSource exact = c;
    const AnimationBlobAsset* clip = c.compress(arena, 2.0f);
    EXPECT_GT(clip->segment_count, 1u);
    const f32 size = 1.0f;  // the chain's reach stays below one: S = 1
    const f32 T = size / 18000.0f;
    for (u32 s = 0; s < N; ++s) {
        AnimationState st = {};
        st.animation = clip;
        st.weight = 1.0f;
        // 50 samples span 49 steps, so sample s lies at s x 2 / 49 seconds, and the last one falls
        // on 2. Sampling exactly at those times keeps interpolation out of the comparison.
        st.time = (f32)s * 2.0f / (f32)(N - 1);
        JointPose out[2];
        animation_clip_sample(&st, out, 2);
        // local joint error, measured at the virtual point distance of at most a few units
        EXPECT_NEAR(out[0].translation.x, c.at(0, 0, s).x, 60 * T * 10) << s;
        EXPECT_NEAR(out[1].scale, c.at(1, 2, s).x, 60 * T * 10) << s;
        EXPECT_NEAR(out[1].rotation.x, c.at(1, 1, s).x, 1e-3f) << s;
    }
    // a threshold no quantisation error meets: tracks stay raised until they decode exactly
    const AnimationBlobAsset* raw = exact.compress(arena, 2.0f, 1e-30f);
    // Every seventh sample is enough here: 0, 7 and so on up to 49, which includes both ends of
    // the clip.
    for (u32 s = 0; s < N; s += 7) {
        AnimationState st = {};
        st.animation = raw;
        st.weight = 1.0f;
        st.time = (f32)s * 2.0f / (f32)(N - 1);
        JointPose out[2];
        animation_clip_sample(&st, out, 2);
        EXPECT_FLOAT_EQ(out[0].translation.x, exact.at(0, 0, s).x) << s;
        EXPECT_FLOAT_EQ(out[1].scale, exact.at(1, 2, s).x) << s;
    }
}

TEST(AnimClip, FlatSegmentDropsToZeroBits) {
    TestLaneScope lane;
    import_test_types();
    TestArena arena;
    const u32 N = 32;
    ClipSource c(1, N);
    // 32 samples split into 16 and 16. The first half holds 0.25 and the second climbs from 0.26
    // to 0.41, so the track counts as animated but is flat within segment 0, where it needs no
    // bits.
    for (u32 s = 0; s < N; ++s) c.at(0, 0, s) = {s < 16 ? 0.25f : 0.25f + 0.01f * (f32)(s - 15), 0, 0, 0};
    const AnimationBlobAsset* clip = c.compress(arena, 1.0f);
    ASSERT_EQ(clip->segment_count, 2u);
    // With a single animated track there is one rate per segment, so the index is the segment
    // number.
    EXPECT_EQ(blob_items<u8>(clip->segment_bit_rate)[0], 0u);
    EXPECT_GT(blob_items<u8>(clip->segment_bit_rate)[1], 0u);
}

// ---------------------------------------------------------------------------
// Animation import

static GltfChannel channel(GltfAnimationPath path, std::vector<f32>& times, std::vector<f32>& values) {
    // The channel only points at the two vectors, so the caller has to keep them alive and
    // unchanged while sampling.
    GltfChannel ch = {};
    ch.path = path;
    ch.times = {(u32)times.size(), times.data()};
    ch.values = {(u32)values.size(), values.data()};
    return ch;
}

TEST(ImportAnimation, ChannelSampling) {
    // The second key is close to the negated first one. A quaternion and its negative are the same
    // rotation, so the two keys are nearly the same pose although their numbers are far apart.
    std::vector<f32> t = {0, 1}, q = {0, 0, 0.7071068f, 0.7071068f, 0, 0, -0.7071068f, -0.7071068f + 0.1f};
    GltfChannel r = channel(GLTF_PATH_ROTATION, t, q);
    f32 out[4];
    gltf_channel_sample(&r, 4, 0.5f, out);  // opposite hemispheres: the shorter arc stays near key 0
    EXPECT_NEAR(out[2], 0.7071068f * (out[3] > 0 ? 1 : -1), 0.05f);
    // Three vectors per key, in the order in-tangent, value, out-tangent. The nines are the
    // tangents; the values are (0, 0, 0), (2, 4, 6) and (4, 4, 4), so reading the wrong slot shows
    // up at once.
    std::vector<f32> tv = {0, 1, 2}, cubic = {9, 9, 9, 0, 0, 0, 9, 9, 9, 9, 9, 9, 2, 4, 6, 9, 9, 9, 9, 9, 9, 4, 4, 4, 9, 9, 9};
    GltfChannel spline = channel(GLTF_PATH_TRANSLATION, tv, cubic);
    spline.interpolation = GLTF_INTERP_CUBICSPLINE;
    // Halfway between the first two keys. Equal tangents cancel there, which leaves the mean of
    // the values: (1, 2, 3).
    gltf_channel_sample(&spline, 3, 0.5f, out);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 3.0f);
    // Time 5 lies past the last key at 2, so the last value is held.
    gltf_channel_sample(&spline, 3, 5.0f, out);
    EXPECT_FLOAT_EQ(out[1], 4.0f);
}

// A skinless document: root 0 with child 1 moved by the animations.
static GltfFixture animated(const std::string& animations, const std::string& node1 = "{\"name\":\"arm\"}") {
    GltfFixture f;
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")) + "]}"};
    // Neither node uses the mesh unless the caller's node1 names one. The animated nodes alone are
    // enough to make a rig.
    f.nodes = {R"({"name":"root","children":[1]})", node1};
    f.extra_top = animations;
    return f;
}

TEST(ImportAnimation, GridNamesAndScale) {
    TestLaneScope lane;
    import_test_types();
    // The animations are filled in later, because their JSON needs accessor numbers that exist
    // only once the key data has been added.
    GltfFixture f = animated("");
    // Two channels on different time lines: the translation ends at 1 second with two keys, while
    // the constant scale runs to 2 seconds with five.
    u32 t1 = f.floats({0, 1}, "SCALAR"), v1 = f.floats({0, 0, 0, 1, 0, 0}, "VEC3");
    u32 t2 = f.floats({0, 0.5f, 1, 1.5f, 2}, "SCALAR"), v2 = f.floats({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "VEC3");
    auto anim = [&](const char* name) {
        // A null name leaves the "name" member out altogether, which is not the same as an empty
        // name.
        std::string n = name ? std::string("\"name\":\"") + name + "\"," : "";
        return "{" + n + R"("channels":[{"sampler":0,"target":{"node":1,"path":"translation"}},{"sampler":1,"target":{"node":0,"path":"scale"}}],"samplers":[{"input":)" +
               std::to_string(t1) + ",\"output\":" + std::to_string(v1) + "},{\"input\":" + std::to_string(t2) +
               ",\"output\":" + std::to_string(v2) + "}]}";
    };
    f.extra_top = "\"animations\":[" + anim("run/left:01") + "," + anim(nullptr) + "," + anim("run/left:01") + "],";
    // The import scale of 2 has to reach the clips as well, or the joints would move half as far
    // as the scaled mesh requires.
    Parsed p(f, 2.0f);
    ASSERT_TRUE(p.ok) << (p.imp.last_error ? p.imp.last_error : "");
    GltfImportList<GltfImportAnimation> clips;
    ASSERT_TRUE(gltf_import_animations(&p.imp, &p.arena.allocator, &clips));
    ASSERT_EQ(clips.count, 3u);
    // The slash and the colon are replaced by underscores. The unnamed clip becomes "animation",
    // and the repeated name gets a number at its end.
    EXPECT_STREQ(clips.items[0].name, "run_left_01");
    EXPECT_STREQ(clips.items[1].name, "animation");
    EXPECT_STREQ(clips.items[2].name, "run_left_01_2");  // unique per model
    const AnimationBlobAsset* clip = (const AnimationBlobAsset*)clips.items[0].bytes;
    ASSERT_TRUE(animation_clip_validate(clip, clips.items[0].size, "clip"));
    // The clip is as long as its longest channel, 2 seconds, and has 5 samples, one every half
    // second, which matches the denser time line.
    EXPECT_EQ(clip->num_samples, 5u);
    EXPECT_FLOAT_EQ(clip->length, 2.0f);
    ASSERT_EQ(clip->joint_count, 2u);  // the synthesized skin's joints: root and arm
    AnimationState st = {};
    st.animation = clip;
    st.weight = 1.0f;
    // Half a second after the translation's last key, so this also checks that a channel that ends
    // early holds its value.
    st.time = 1.5f;
    JointPose out[2];
    animation_clip_sample(&st, out, 2);
    EXPECT_NEAR(out[1].translation.x, 2.0f, 1e-3f);  // the last key (1, 0, 0) doubled by the scale 2
}

// ---------------------------------------------------------------------------
// Skin synthesis

TEST(ImportSynthesis, NodeAnimatedMeshGetsASkin) {
    TestLaneScope lane;
    import_test_types();
    // The three cases are uniform scale that changes, non-uniform scale that changes, and
    // non-uniform scale that stays the same. Only the middle one cannot be carried by joint poses,
    // and it leaves the mesh static.
    struct Case {
        const char* values;  // scale keys of node 1, three keys
        const char* warn;    // expected WARN, or null
        bool synthesized;
        f32 baked_x;  // x of the mesh's vertex (1, 0, 0) after the parse
    } cases[] = {
        {"1,1,1, 1,1,1, 2,2,2", nullptr, true, 1.0f},
        {"1,1,1, 1.5,1,1, 2,1,1", "glb: % animates non-uniform scale on node '%'; imported as static (joint poses carry uniform scale only)", false, 1.0f},
        {"2,1,1, 2,1,1, 2,1,1", nullptr, true, 2.0f},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        GltfFixture f;
        u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        u32 idx = f.indices({0, 1, 2});
        f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos, idx) + "]}"};
        // the node's own scale is its first key, as exporters write it
        std::string first = std::string(c.values).substr(0, std::string(c.values).find(", "));
        // Keys are separated by a comma and a space but components by a bare comma, so cutting at
        // the first ", " above yields the whole first key.
        f.nodes = {R"({"name":"root","children":[1]})", R"({"name":"arm","mesh":0,"scale":[)" + first + "]}"};
        u32 t = f.floats({0, 1, 2}, "SCALAR");
        std::vector<f32> vals;
        std::string v = c.values;
        // Splits at every comma. stof skips the leading space of a new key, and the last number
        // has no comma after it, which ends the loop.
        for (size_t at = 0; at < v.size();) {
            size_t comma = v.find(',', at);
            vals.push_back(std::stof(v.substr(at, comma - at)));
            at = comma == std::string::npos ? v.size() : comma + 1;
        }
        u32 out = f.floats(vals, "VEC3");
        f.extra_top = "\"animations\":[{\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":\"scale\"}}],"
                      "\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(out) + "}]}],";
        Parsed p(f);
        ASSERT_TRUE(p.ok);
        const GltfDocument& d = p.imp.document;
        EXPECT_EQ(d.skin_count == 1, c.synthesized) << c.values;
        if (c.warn) {
            EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg(c.warn, "models/hero.glb", "arm")));
        }
        // Without a synthesized skin there are no skins or added nodes to look at, and the checks
        // below would read outside the arrays.
        if (!c.synthesized) continue;
        EXPECT_EQ(d.skins[0].joint_count, 2u);
        // The skinned mesh gets a node of its own: 2 + 1 = 3. The animated node gives up its mesh,
        // or the mesh would be drawn twice.
        ASSERT_EQ(d.node_count, 3u);
        EXPECT_STREQ(d.nodes[2].name, "skinned_mesh");
        EXPECT_EQ(d.nodes[2].parent, 0u);
        EXPECT_EQ(d.nodes[1].mesh, GLTF_NONE);
        // Element 3 is the x of vertex 1. In the third case the constant scale has moved into the
        // vertices: 1 x 2 = 2.
        EXPECT_FLOAT_EQ(d.meshes[0].primitives[0].positions.data[3], c.baked_x);
        // Element 4 is the first joint slot of vertex 1. Joint 1 is "arm", the node that carried
        // the mesh.
        EXPECT_EQ(d.meshes[0].primitives[0].joints.data[4], 1u);
        EXPECT_TRUE(log.has(LOG_INFO, "assets",
                            qv_test_msg("glb: % -> synthesized skin (% joints, % verts, % tris)", "models/hero.glb", 2u, 3u, 1u)));
        if (c.baked_x == 2.0f) {
            // Once baked, the node's scale has to go back to 1, or it would be applied a second
            // time.
            EXPECT_FLOAT_EQ(d.nodes[1].scale[0], 1.0f);
            EXPECT_TRUE(log.has(LOG_INFO, "assets",
                                qv_test_msg("glb: % node '%' has constant non-uniform scale (%, %, %); baked into the bind pose",
                                            "models/hero.glb", "arm", 2.0f, 1.0f, 1.0f)));
        }
    }
}

TEST(ImportSynthesis, Refusals) {
    TestLaneScope lane;
    TestLogCapture log;
    // 256 joint nodes: a chain of 255 below the root
    HandDoc h(256);
    // Animating the last node of the chain pulls in all of its ancestors: 255 nodes and the root
    // make 256 joints, one over the limit.
    for (u32 n = 1; n < 256; ++n) h.nodes[n].parent = n - 1;
    GltfChannel ch = {};
    ch.node = 255;
    ch.path = GLTF_PATH_TRANSLATION;
    ch.input = ch.output = GLTF_NONE;
    GltfAnimation an = {};
    an.channel_count = 1;
    an.channels = &ch;
    // The primitive, the mesh, the channel and the animation are shared by both documents. The
    // second part changes them in place, after the first check is done.
    GltfPrimitive prim = {};
    prim.mode = GLTF_MODE_TRIANGLES;
    GltfMesh mesh = {};
    mesh.primitive_count = 1;
    mesh.primitives = &prim;
    h.imp.document.animations = &an;
    h.imp.document.animation_count = 1;
    h.imp.document.meshes = &mesh;
    h.imp.document.mesh_count = 1;
    h.imp.document.skin_count = 0;
    EXPECT_FALSE(gltf_import_synthesize_skin(&h.imp, "big.glb", &h.arena.allocator));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg("glb: % would synthesize % joints (max 255)", "big.glb", 256u)));
    // morph targets on the node-animated mesh
    HandDoc m(2);
    m.nodes[1].parent = 0;
    // Unlike in the first document, the mesh sits on a node that the animation moves, which is
    // what brings its vertices into the merge.
    m.nodes[1].mesh = 0;
    // The channel still names node 255, which this two-node document does not have.
    ch.node = 1;
    GltfMorphTarget target = {};
    prim.target_count = 1;
    prim.targets = &target;
    prim.vertex_count = 3;
    m.imp.document.animations = &an;
    m.imp.document.animation_count = 1;
    m.imp.document.meshes = &mesh;
    m.imp.document.mesh_count = 1;
    EXPECT_FALSE(gltf_import_synthesize_skin(&m.imp, "morph.glb", &m.arena.allocator));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        qv_test_msg("glb: % has morph targets on a node-animated mesh; cannot merge for skinning", "morph.glb")));
    // A refusal leaves the document without a skin, not with a half-built one.
    EXPECT_EQ(m.imp.document.skin_count, 0u);
}

// ---------------------------------------------------------------------------
// The offline driver

TEST(GlbImport, NodeAnimatedModelWritesItsClips) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    // The cooked standard shader is put in place before the import runs, as the model's materials
    // are built against a shader's declared properties.
    std::vector<u8> shader = import_test_material_shader();
    write_at("cooked/shaders/standard_material.qva", std::string(shader.begin(), shader.end()));
    // Node 1 names mesh 1, which does not exist until the next statement adds it. Mesh 0 stays
    // unused by any node.
    GltfFixture f = animated("", R"({"name":"arm","mesh":1})");
    f.meshes.push_back(R"({"primitives":[)" +
                       GltfFixture::primitive(f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3"), f.indices({0, 1, 2})) + "]}");
    u32 t = f.floats({0, 1}, "SCALAR"), v = f.floats({0, 0, 0, 0, 2, 0}, "VEC3");
    f.extra_top = "\"animations\":[{\"name\":\"wave\",\"channels\":[{\"sampler\":0,\"target\":{\"node\":1,\"path\":"
                  "\"translation\"}}],\"samplers\":[{\"input\":" + std::to_string(t) + ",\"output\":" + std::to_string(v) +
                  "}]}],";
    std::vector<u8> glb = f.glb();
    write_at("models/hero.glb", std::string(glb.begin(), glb.end()));
    ASSERT_TRUE(glb_import("models/hero.glb", "", nullptr, nullptr, nullptr));
    // The output folder takes the model's name and the clip file the animation's: models/hero.glb
    // with "wave" gives assets/hero/wave.qva.
    std::string clip = test_read_file("assets/hero/wave.qva");
    ASSERT_FALSE(clip.empty());
    EXPECT_TRUE(animation_clip_validate(clip.data(), clip.size(), "wave"));
    std::string model = test_read_file("assets/hero/hero.qva");
    // The size is asserted before the cast, so a short or missing file fails here instead of being
    // read past its end.
    ASSERT_GE(model.size(), sizeof(ModelBlobAsset));
    const ModelBlobAsset* m = (const ModelBlobAsset*)model.data();
    EXPECT_EQ(items(m->joints), 2u);  // the synthesized skin: root and arm
    EXPECT_EQ(blob_str(blob_items<StringBlob>(m->joint_names)[1]), "arm");
}
