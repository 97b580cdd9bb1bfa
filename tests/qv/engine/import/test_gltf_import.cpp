/*
 * Feeds small generated glTF models to the import and compares the parsed document, the built
 * model blob, the files written and the log lines with worked-out values. The in-memory tests hand
 * a GltfFixture to Parsed, check its ok flag and then read or run further passes on p.imp, whose
 * results live in the arena they pass along. The on-disk tests register the types, open an
 * ImportFolder, write a model below it and call glb_import or glb_import_v2 with relative paths. A
 * TestLogCapture has to exist before the call whose lines it should see, so several tests open one
 * late or in a block of its own.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/quantized_model.h"
#include "tests/qv/engine/import/refused_models.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

// The ERROR lines logged so far.
static std::vector<std::string> error_lines(const TestLogCapture& log) {
    std::vector<std::string> errors;
    // Keeps the captured order and anything above LOG_ERROR too. Tests compare the whole list with
    // one expected line, so a second error fails them as well, which log.has would let pass.
    for (const TestLogCapture::Line& l : log.snapshot())
        if (l.level >= LOG_ERROR) errors.push_back(l.message);
    return errors;
}

// Each call adds a new accessor and returns its index. The corners are (0,0,0), (1,0,0) and
// (0,1,0), so data[3] in the checks below is the x of the second corner, 1 before any scale or
// move.
static u32 tri_positions(GltfFixture& f) { return f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3"); }

// One mesh of one triangle, shown by one node.
static GltfFixture one_triangle(const char* mesh_name = nullptr) {
    GltfFixture f;
    // A null name leaves the member out altogether instead of writing an empty one, so most
    // callers import an unnamed mesh.
    std::string name = mesh_name ? std::string("\"name\":\"") + mesh_name + "\"," : "";
    f.meshes = {"{" + name + R"("primitives":[)" + GltfFixture::primitive(tri_positions(f)) + "]}"};
    f.nodes = {R"({"mesh":0})"};
    return f;
}

TEST(ModelBuild, HiddenMeshesNodesAndDependencies) {
    TestLaneScope lane;
    TestLogCapture log;
    GltfFixture f;
    u32 pos = tri_positions(f);
    f.materials = {R"({"name":"skin"})"};
    // Four meshes that differ in how they reach the blob: with a material, hidden by its node,
    // hidden in appearance only, and made of lines (primitive mode 1).
    f.meshes = {R"({"name":"shown","primitives":[)" + GltfFixture::primitive(pos, -1, 0) + "]}",
                R"({"name":"hidden","primitives":[)" + GltfFixture::primitive(pos) + "]}",
                R"({"name":"spaced","primitives":[)" + GltfFixture::primitive(pos) + "]}",
                R"({"name":"lines","primitives":[)" + GltfFixture::primitive(pos, -1, -1, 1) + "]}"};
    // The extras of b and c differ by one space after the colon. The first form hides its mesh,
    // the second does not, which is why mesh 'spaced' is expected in the blob.
    f.nodes = {R"({"name":"a","mesh":0,"children":[1]})", R"({"name":"b","mesh":1,"extras":{"visible":false}})",
               R"({"name":"c","mesh":2,"extras":{"visible": false}})", R"({"mesh":3,"matrix":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]})",
               R"({"name":"none","translation":[1,2,3]})"};
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    void* bytes = nullptr;
    u32 size = 0;
    ASSERT_TRUE(gltf_import_model(&p.imp, "hero/", &p.arena.allocator, &bytes, &size));
    const ModelBlobAsset* m = (const ModelBlobAsset*)bytes;
    EXPECT_EQ(m->header.magic, BLOB_ASSET_MAGIC);
    EXPECT_EQ(m->header.version, 23u);
    EXPECT_EQ(m->header.asset_size, size);
    EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(GLTF_IMPORT_MSG_HIDDEN_MESH, "b")));

    // Sizes are in bytes, so they are divided by the item size. Dropping the hidden mesh closes
    // the gap: source meshes 0, 2 and 3 become 0, 1 and 2, and the node checks below expect the
    // renumbered indices.
    ASSERT_EQ(m->meshes.size / sizeof(MeshBlobAsset), 3u);
    const MeshBlobAsset* meshes = blob_items<MeshBlobAsset>(m->meshes);
    EXPECT_EQ(blob_str(meshes[0].name), "shown");
    EXPECT_EQ(blob_str(meshes[1].name), "spaced");
    EXPECT_EQ(meshes[2].submeshes.size, 0u);  // lines yield nothing
    ASSERT_EQ(meshes[0].submeshes.size, sizeof(SubMeshBlobAsset));
    const SubMeshBlobAsset* sub = blob_items<SubMeshBlobAsset>(meshes[0].submeshes);
    // A mesh with a single submesh passes its own name on, although the material is called skin;
    // the split mesh of the next test names its pieces after the material.
    EXPECT_EQ(blob_str(sub->name), "shown");
    EXPECT_EQ(blob_str(sub->material.path), "/hero/skin_mat.qvt");

    // 8 bytes is one StringBlob: the folder "hero/" and the material name skin give one path, with
    // a slash put in front.
    ASSERT_EQ(m->header.dependencies.size, 8u);
    EXPECT_EQ(blob_str(*blob_items<StringBlob>(m->header.dependencies)), "/hero/skin_mat.qvt");

    ASSERT_EQ(m->nodes.size / sizeof(ModelNodeBlobAsset), 5u);
    const ModelNodeBlobAsset* nodes = blob_items<ModelNodeBlobAsset>(m->nodes);
    // A hidden mesh leaves its node without an index but with the HAS_MESH flag. Node 4 never had
    // a mesh and has neither, so the flag is what tells the two apart.
    EXPECT_EQ(nodes[1].mesh, 0xFFFFFFFFu);
    EXPECT_EQ(nodes[1].flags, MODEL_NODE_FLAG_HAS_MESH);
    EXPECT_EQ(nodes[1].parent, 0);
    EXPECT_EQ(blob_str(nodes[1].extras), R"({"visible":false})");
    EXPECT_EQ(nodes[2].mesh, 1u);
    EXPECT_EQ(nodes[3].mesh, 2u);
    EXPECT_EQ(nodes[4].flags, 0u);
    EXPECT_EQ(nodes[4].mesh, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(nodes[4].model_position.z, 3.0f);
    // the mirroring matrix: all three scales negative, a proper rotation
    EXPECT_FLOAT_EQ(nodes[3].local_scale.x, -1.0f);
    EXPECT_FLOAT_EQ(nodes[3].local_scale.y, -1.0f);
    EXPECT_FLOAT_EQ(nodes[3].local_scale.z, -1.0f);
    // A quaternion cannot mirror, so the sign goes into the scale: diag(-1,1,1) is -1 times
    // diag(1,-1,-1), and the latter is a half turn about x. Unit length shows that the rotation
    // was taken from a matrix without the mirroring.
    const quat q = nodes[3].local_rotation;
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);

    // without a folder: no materials, an empty but typed dependency list
    ASSERT_TRUE(gltf_import_model(&p.imp, nullptr, &p.arena.allocator, &bytes, &size));
    // The second call stored its own blob in bytes; without this line m would still read the first
    // one.
    m = (const ModelBlobAsset*)bytes;
    EXPECT_EQ(m->header.dependencies.size, 0u);
    EXPECT_EQ(m->header.dependencies.type_size, 8u);
    EXPECT_EQ(m->header.dependencies.typehash, reflect_type_hash("StringBlob"));
}

TEST(ModelBuild, LargePrimitiveAndSkinnedVariant) {
    TestLaneScope lane;
    GltfFixture f;
    std::vector<f32> pos(70000 * 3);
    std::vector<u32> idx;
    // x is the vertex number, so no two of the 70000 positions are equal and none can be merged.
    // That keeps the vertex count checked below exact.
    for (u32 v = 0; v < 70000; ++v) pos[v * 3] = (f32)v, pos[v * 3 + 1] = (f32)(v % 7);
    // The loop stops at v = 69996, giving 23333 triangles over vertices 0 to 69998. Vertex 69999
    // belongs to none, so the submeshes hold 69999 vertices together, not 70000.
    for (u32 v = 0; v + 2 < 70000; v += 3) idx.insert(idx.end(), {v, v + 1, v + 2});
    u32 big = f.floats(pos, "VEC3");
    u32 big_idx = f.indices(idx);
    u32 small = tri_positions(f);
    // Four joint indices for each of three vertices, 12 shorts or 24 bytes. The mesh gets neither
    // weights nor a skin; the JOINTS_0 attribute alone makes it count as skinned here.
    std::vector<u16> joints = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    u32 jview = f.add_view(joints.data(), 24);
    f.accessors.push_back(R"({"bufferView":)" + std::to_string(jview) + R"(,"componentType":5123,"count":3,"type":"VEC4"})");
    u32 jacc = (u32)f.accessors.size() - 1;
    f.materials = {R"({"name":"rock"})"};
    f.meshes = {R"({"name":"big","primitives":[)" + GltfFixture::primitive(big, big_idx, 0) + "]}",
                R"({"name":"skinned","primitives":[{"attributes":{"POSITION":)" + std::to_string(small) +
                    R"(,"JOINTS_0":)" + std::to_string(jacc) + R"(},"material":0}]})"};
    f.nodes = {R"({"mesh":0})", R"({"mesh":1})"};
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    void* bytes = nullptr;
    u32 size = 0;
    ASSERT_TRUE(gltf_import_model(&p.imp, "", &p.arena.allocator, &bytes, &size));
    const ModelBlobAsset* m = (const ModelBlobAsset*)bytes;
    const MeshBlobAsset* meshes = blob_items<MeshBlobAsset>(m->meshes);
    // 70000 vertices are more than a 16-bit index can reach (65536), and the one primitive comes
    // out as two submeshes.
    ASSERT_EQ(meshes[0].submeshes.size / sizeof(SubMeshBlobAsset), 2u);
    const SubMeshBlobAsset* subs = blob_items<SubMeshBlobAsset>(meshes[0].submeshes);
    EXPECT_EQ(blob_str(subs[0].name), "rock");
    EXPECT_EQ(blob_str(subs[1].name), "rock");
    EXPECT_EQ(subs[0].vertex_count + subs[1].vertex_count, 69999u);
    EXPECT_GT(subs[1].compressed_vertices.size, 0u);
    // Two 8-byte StringBlobs from one glTF material: the rigid mesh and the skinned one both use
    // material 0, and each kind needs its own variant. The empty folder still yields paths, unlike
    // the null one in the test above.
    ASSERT_EQ(m->header.dependencies.size, 16u);
    const StringBlob* deps = blob_items<StringBlob>(m->header.dependencies);
    EXPECT_EQ(blob_str(deps[0]), "/rock_mat.qvt");
    EXPECT_EQ(blob_str(deps[1]), "/rock_skinned_mat.qvt");
}

TEST(ImportParse, RefusalsAndRequiredExtensions) {
    TestLaneScope lane;
    struct Case {
        std::string top;
        const char* reason;  // null: imports
    };
    // An extension listed as used but not required does not stop the import, as the draco line
    // shows. Where two are required, the reason names the unsupported one even though it comes
    // second.
    const Case cases[] = {
        {R"("extensionsRequired":["KHR_materials_emissive_strength"],)", nullptr},
        {R"("extensionsRequired":["KHR_mesh_quantization"],)", nullptr},
        {R"("extensionsUsed":["KHR_draco_mesh_compression"],)", nullptr},
        // The hint names what applies: the compressed encodings, or the feature itself.
        {R"("extensionsRequired":["KHR_draco_mesh_compression"],)", "requires the unsupported glTF extension KHR_draco_mesh_compression (re-export without compression)"},
        {R"("extensionsRequired":["EXT_meshopt_compression"],)", "requires the unsupported glTF extension EXT_meshopt_compression (re-export without compression)"},
        {R"("extensionsRequired":["KHR_texture_basisu"],)", "requires the unsupported glTF extension KHR_texture_basisu (re-export without compression)"},
        {R"("extensionsRequired":["KHR_lights_punctual"],)", "requires the unsupported glTF extension KHR_lights_punctual (re-export without that feature)"},
        {R"("extensionsRequired":["KHR_materials_emissive_strength","KHR_materials_variants"],)", "requires the unsupported glTF extension KHR_materials_variants (re-export without that feature)"},
        {R"("skins":[{"joints":[0]}],)", nullptr},
    };
    for (const Case& c : cases) {
        TestLogCapture log;
        GltfFixture f = one_triangle();
        // The text is spliced into the top-level object ahead of other members, so each case ends
        // with a comma.
        f.extra_top = c.top;
        Parsed p(f);
        EXPECT_EQ(p.ok, c.reason == nullptr) << c.top;
        if (c.reason) {
            EXPECT_STREQ(p.imp.last_error, c.reason);
            EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_IMPORT_MSG_FAIL, c.reason, "models/hero.glb")));
        }
    }
    TestArena arena;
    GltfImport imp;
    GltfImportDesc d = {};
    // The right magic but 8 bytes in all, less than the 12 bytes of a GLB header, so the parse has
    // to give up before it reads a length or a chunk.
    d.bytes = (const u8*)"glTFxxxx";
    d.size = 8;
    EXPECT_FALSE(gltf_import_parse(&d, &imp, &arena.allocator));
    EXPECT_STREQ(imp.last_error, GLTF_IMPORT_REASON_UNREADABLE);
    // The description carries no name, and the fallback is set even though the parse fails.
    EXPECT_STREQ(imp.name, "model");
}

// A quantized model (the extension required, as such files must) imports: each attribute's
// integers decode as normalized or plain values and the nodes' scales and moves place them.
TEST(ImportParse, QuantizedAttributesDecodeAndTheirNodesPlaceThem) {
    TestLaneScope lane;
    TestLogCapture log;
    Parsed p(quantized_squares(R"({"name":"a"})", R"({"name":"b"})"));
    // The import's own reason goes into the failure message; the check for null covers a parse
    // that fails without giving one.
    ASSERT_TRUE(p.ok) << (p.imp.last_error ? p.imp.last_error : "");
    EXPECT_EQ(log.count(LOG_WARN, "KHR_mesh_quantization"), 0) << log.text();
    ASSERT_EQ(p.imp.document.mesh_count, 2u);
    // Each square's corners as the model holds them (its nodes baked in), bottom left first.
    const f32 corners[2][12] = {{-2, 0, 0, 0, 0, 0, 0, 2, 0, -2, 2, 0}, {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}};
    // Both encodings reach the same floats: 65535 / 65535 = 1 for the left square's shorts and 127
    // / 127 = 1 for the right one's signed bytes.
    const f32 uv0[2][8] = {{0, 1, 1, 1, 1, 0, 0, 0}, {0, 1, 1, 1, 1, 0, 0, 0}};
    for (u32 m = 0; m < 2; ++m) {
        const GltfPrimitive& prim = p.imp.document.meshes[m].primitives[0];
        ASSERT_EQ(prim.positions.count, 12u) << m;
        // The left square's far corner is 32767 / 32767 = 1, times 2, minus 2, so x = 0. The right
        // one's is the plain integer 4 times 0.5, so x = 2.
        for (u32 i = 0; i < 12; ++i) EXPECT_NEAR(prim.positions.data[i], corners[m][i], 1e-4f) << m << " " << i;
        ASSERT_EQ(prim.normals.count, 12u) << m;
        for (u32 v = 0; v < 4; ++v) EXPECT_NEAR(prim.normals.data[v * 3 + 2], 1.0f, 1e-6f) << m;
        ASSERT_EQ(prim.texcoords0.count, 8u) << m;
        for (u32 i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(prim.texcoords0.data[i], uv0[m][i]) << m << " " << i;
    }
    const GltfPrimitive& right = p.imp.document.meshes[1].primitives[0];
    ASSERT_EQ(right.texcoords1.count, 8u);
    EXPECT_FLOAT_EQ(right.texcoords1.data[2], 2.0f);  // plain integers stay as they are
}

TEST(ImportPasses, ScaleAndStaticBake) {
    TestLaneScope lane;
    GltfFixture f;
    u32 pos = tri_positions(f);
    u32 idx = f.indices({0, 1, 2});
    // All three meshes use the same two accessors, yet end up with different positions and winding
    // below. Each primitive needs decoded arrays of its own, or baking one node would move the
    // other meshes too.
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos, idx) + "]}",
                R"({"primitives":[)" + GltfFixture::primitive(pos, idx) + "]}",
                R"({"primitives":[)" + GltfFixture::primitive(pos, idx) + "]}"};
    f.nodes = {R"({"mesh":0,"matrix":[1,0,0,0, 0,1,0,0, 0,0,1,0, 100,0,0,1]})", R"({"mesh":1,"scale":[-1,1,1]})",
               R"({"mesh":2,"translation":[0.0000001,0,0]})"};
    // A scale of zero, below zero or not a number is ignored and acts as 1, so the translation of
    // 100 stays.
    for (f32 scale : {1.0f, 0.0f, -2.0f, NAN}) {
        Parsed same(f, scale);
        ASSERT_TRUE(same.ok);
        EXPECT_FLOAT_EQ(same.imp.document.nodes[0].matrix[12], 100.0f);
    }
    Parsed p(f, 0.01f);
    ASSERT_TRUE(p.ok);
    const GltfDocument& d = p.imp.document;
    // The import scale goes into the translation, 100 * 0.01 = 1, and into the vertices, but not
    // into the node's axes. Scaling those as well would shrink the mesh twice.
    EXPECT_FLOAT_EQ(d.nodes[0].matrix[12], 1.0f);
    EXPECT_FLOAT_EQ(d.nodes[0].matrix[0], 1.0f);
    // mesh 0 baked by its node: scaled then moved by (1, 0, 0)
    EXPECT_FLOAT_EQ(d.meshes[0].primitives[0].positions.data[3], 1.01f);
    // mesh 1 mirrored in x, winding swapped
    EXPECT_FLOAT_EQ(d.meshes[1].primitives[0].positions.data[3], -0.01f);
    // Mirroring in x turns the triangle's facing around, so the bake swaps the last two indices:
    // 0, 1, 2 becomes 0, 2, 1. The indices are read as 32-bit values.
    const u32* mirrored = (const u32*)d.meshes[1].primitives[0].indices.data;
    EXPECT_EQ(mirrored[1], 2u);
    EXPECT_EQ(mirrored[2], 1u);
    // mesh 2's node is the identity within 1e-6: untouched
    EXPECT_FLOAT_EQ(d.meshes[2].primitives[0].positions.data[3], 0.01f);
}

static void write_model(const std::string& path) {
    GltfFixture f = one_triangle("body");
    std::vector<u8> glb = f.glb();
    write_at(path, std::string(glb.begin(), glb.end()));
}

TEST(GlbImport, OutputFolders) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    write_model("models/hero.glb");
    TestLogCapture log;
    // With a null output root the files go below assets/, in a folder named after the file:
    // hero.glb gives assets/hero/hero.qva, whatever the mesh inside is called.
    EXPECT_TRUE(glb_import("models/hero.glb", "", nullptr, nullptr, nullptr));
    EXPECT_FALSE(test_read_file("assets/hero/hero.qva").empty());
    EXPECT_TRUE(log.has(LOG_INFO, "assets", GLTF_IMPORT_MSG_COMPLETE));
    EXPECT_TRUE(glb_import("models/hero.glb", "chars/", nullptr, nullptr, "cooked/"));
    EXPECT_FALSE(test_read_file("cooked/chars/hero/hero.qva").empty());
    // Even with cooked/ as the root for the model, the folder below assets/ is created.
    EXPECT_TRUE(std::filesystem::is_directory("assets/chars/hero"));
}

TEST(GlbImport, FailedWriteIsNoSuccess) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    write_model("hero.glb");
    ASSERT_TRUE(std::filesystem::create_directories("out/hero/hero.qva"));  // a folder where the model goes
    TestLogCapture log;
    // The model itself parses; what fails is the last step, since a file cannot take the place of
    // a folder. The import has to report that by its result and an error with the full path, and
    // must not log completion.
    EXPECT_FALSE(glb_import("hero.glb", "", nullptr, nullptr, "out/"));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_IMPORT_MSG_WRITE_MODEL_FAILED, "out/hero/hero.qva")));
    EXPECT_FALSE(log.has(LOG_INFO, "assets", GLTF_IMPORT_MSG_COMPLETE));
}

TEST(GlbImport, SettingsAndPackDecideScaleAndRig) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    write_model("packs/cars/van.glb");
    TestArena names;
    EXPECT_EQ(std::string(model_import_settings_path("models/hero.glb", &names.allocator)), "models/hero.import.qvt");
    struct Case {
        const char* settings;  // null: no file
        const char* pack;
        f32 scale;
        bool rig;
    };
    // The two scales multiply, 2 * 0.5 = 1, and a 0 in the settings counts as not set, leaving the
    // pack's 0.01. For the rig the settings win over the pack, unless their value is empty; with
    // neither file the scale is 1 and the rig is on.
    const Case cases[] = {
        {nullptr, nullptr, 1.0f, true},
        {"import_scale 0\n", "import_scale 0.01\n", 0.01f, true},
        {"import_scale 2\n", "import_scale 0.5\n", 1.0f, true},
        {"rig_mode \"\"\n", "rig_mode none\n", 1.0f, false},
        {"rig_mode skin\n", "rig_mode none\n", 1.0f, true},
    };
    for (const Case& c : cases) {
        // Both files are removed first, so that a null entry means no file, whatever the case
        // before it wrote.
        remove("packs/cars/van.import.qvt");
        remove("packs/cars.qvt");
        if (c.settings)
            write_at("packs/cars/van.import.qvt", std::string("type ModelImportSettings\nversion 1\n---\n") + c.settings);
        // The pack's file lies next to the folder packs/cars and carries its name; the import
        // finds it from the model's path.
        if (c.pack) write_at("packs/cars.qvt", std::string("type AssetPackBlobAsset\nversion 1\n---\n") + c.pack);
        TestArena arena;
        GltfImportResult* r = glb_import_v2("packs/cars/van.glb", "", "", nullptr, nullptr, &arena.allocator);
        EXPECT_TRUE(r->ok);
        EXPECT_FLOAT_EQ(r->scale, c.scale) << (c.settings ? c.settings : "-");
        EXPECT_EQ(r->rig, c.rig) << (c.settings ? c.settings : "-");
    }
    // The scale line alone was accepted above; with rig_mode none added the settings do not parse.
    // The import then fails and names the file instead of going on with defaults.
    write_at("packs/cars/van.import.qvt", "type ModelImportSettings\nversion 1\n---\nimport_scale 2\nrig_mode none\n");
    {
        TestLogCapture log;
        TestArena arena;
        EXPECT_FALSE(glb_import_v2("packs/cars/van.glb", "", "", nullptr, nullptr, &arena.allocator)->ok);
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_IMPORT_MSG_SETTINGS_PARSE, "packs/cars/van.import.qvt")));
    }
    // A well-formed header of the wrong type gets a message of its own, apart from the parse
    // error.
    write_at("packs/cars/van.import.qvt", "type AssetPackBlobAsset\nversion 1\n---\n");
    TestLogCapture log;
    TestArena arena;
    EXPECT_FALSE(glb_import_v2("packs/cars/van.glb", "", "", nullptr, nullptr, &arena.allocator)->ok);
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_IMPORT_MSG_SETTINGS_TYPE, "packs/cars/van.import.qvt")));
}

TEST(GlbImport, ExternalFilesStayInTheModelFolder) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    GltfFixture f = one_triangle();
    std::string json = f.json();
    // Both copies hold the complete buffer, so the second import can fail on the path alone and
    // not on missing or short data.
    write_at("secret.bin", std::string((const char*)f.bin.data(), f.bin.size()));
    write_at("m/a b.bin", std::string((const char*)f.bin.data(), f.bin.size()));
    std::string ok_json = json, bad_json = json;
    // This text must match what the fixture writes for its buffer, character for character;
    // otherwise find returns npos and replace throws.
    const std::string buffer = "{\"byteLength\":" + std::to_string(f.bin.size()) + "}";
    // The address is percent-decoded before the file is opened: a%20b.bin is the file 'a b.bin' on
    // disk.
    ok_json.replace(ok_json.find(buffer), buffer.size(),
                    "{\"byteLength\":" + std::to_string(f.bin.size()) + ",\"uri\":\"a%20b.bin\"}");
    bad_json.replace(bad_json.find(buffer), buffer.size(),
                     "{\"byteLength\":" + std::to_string(f.bin.size()) + ",\"uri\":\"../secret.bin\"}");
    write_at("m/ok.gltf", ok_json);
    write_at("m/bad.gltf", bad_json);
    TestArena arena;
    EXPECT_TRUE(glb_import_v2("m/ok.gltf", "", "", nullptr, nullptr, &arena.allocator)->ok);
    TestLogCapture log;
    EXPECT_FALSE(glb_import_v2("m/bad.gltf", "", "", nullptr, nullptr, &arena.allocator)->ok);
    EXPECT_EQ(error_lines(log), (std::vector<std::string>{qv_test_msg(
                                    GLTF_IMPORT_MSG_FAIL, "the file name '../secret.bin' leads out of the model's folder",
                                    "m/bad.gltf")}));
}

// What the offline import (as qvimport runs it) says of each refused model: one line naming the
// fault, and nothing written as complete.
TEST(GlbImport, EachRefusalIsOneLineNamingTheFault) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    u32 n = 0;
    for (const RefusedModel& m : refused_models()) {
        // Each case gets its own folder because several use the same names. A scene.bin left by an
        // earlier case would supply the one that the missing-buffer case must not find.
        const std::string dir = "refused" + std::to_string(n++) + "/";
        for (const auto& file : m.files) write_at(dir + file.first, std::string(file.second.begin(), file.second.end()));
        const std::string path = dir + m.files[0].first;
        TestLogCapture log;
        EXPECT_FALSE(glb_import(path.c_str(), "", nullptr, nullptr, nullptr)) << m.what;
        EXPECT_EQ(error_lines(log), (std::vector<std::string>{qv_test_msg(GLTF_IMPORT_MSG_FAIL, m.reason.c_str(), path.c_str())}))
            << m.what;
        EXPECT_FALSE(log.has(LOG_INFO, "assets", GLTF_IMPORT_MSG_COMPLETE)) << m.what;
    }
    // A file of clips alone has no mesh and still imports its animations.
    GltfFixture clips;
    // Two keys, at 0 s and 1 s, that move the root from the origin to (0,1,0).
    const u32 times = clips.floats({0, 1}, "SCALAR"), moves = clips.floats({0, 0, 0, 0, 1, 0}, "VEC3");
    clips.nodes = {R"({"name":"root"})"};
    clips.extra_top = "\"animations\":[{\"name\":\"hop\",\"samplers\":[{\"input\":" + std::to_string(times) +
                      ",\"output\":" + std::to_string(moves) +
                      "}],\"channels\":[{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"translation\"}}]}],";
    std::string j = clips.json();
    // Cuts the 12 characters of the empty meshes list, so the file has no such member at all. The
    // GLB is then put together from the edited text.
    j.replace(j.find("\"meshes\":[],"), 12, "");
    const std::vector<u8> glb = GltfFixture::glb_of(j, clips.bin);
    write_at("clips/hop.glb", std::string(glb.begin(), glb.end()));
    TestArena arena;
    GltfImportResult* r = glb_import_v2("clips/hop.glb", "", "", nullptr, nullptr, &arena.allocator);
    EXPECT_TRUE(r->ok);
    // The one clip is what sets this file apart from the refused 'no mesh' model, which has a node
    // but nothing to import.
    EXPECT_EQ(r->animations.count, 1u);
}

TEST(ModelBuild, JointAttachmentAndSharedMeshes) {
    TestLaneScope lane;
    TestLogCapture log;
    GltfFixture f;
    u32 pos = tri_positions(f);
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}",
                R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}",
                R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}"};
    // node 0 is the skin's joint; node 1 (its child) shows mesh 0; node 0 itself shows mesh 1;
    // mesh 2 is shown by nodes 2 and 3
    f.nodes = {R"({"mesh":1,"children":[1]})", R"({"mesh":0,"translation":[0,5,0]})", R"({"mesh":2,"translation":[1,2,3]})",
               R"({"mesh":2,"translation":[7,7,7]})"};
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    // the skin is given to the walk by hand
    u32 joints[1] = {0};
    // The skin is added after the parse, so the parse treated all the meshes as static. The
    // document merely points at skin and joints, which therefore have to stay alive for the calls
    // below.
    GltfSkin skin = {};
    skin.joint_count = 1;
    skin.joints = joints;
    skin.skeleton = GLTF_NONE;
    p.imp.document.skins = &skin;
    p.imp.document.skin_count = 1;
    u32 joint = 99;
    mat4 m;
    ASSERT_TRUE(gltf_import_mesh_joint_attachment(&p.imp, 0, &joint, &m));
    EXPECT_EQ(joint, 0u);
    // Element 13 is the y of the translation column: node 1 sits 5 above its parent, the joint.
    EXPECT_FLOAT_EQ(m.m[13], 5.0f);
    EXPECT_FALSE(gltf_import_mesh_joint_attachment(&p.imp, 1, &joint, &m));  // on the joint node itself
    EXPECT_EQ(gltf_import_mesh_node(&p.imp, 2), 2);

    // the parse gave node 3 a copy of mesh 2 and baked each by its own node
    const GltfDocument& d = p.imp.document;
    // Nodes 2 and 3 share mesh 2 but stand in different places, and one set of baked vertices
    // cannot be in both. The copy is appended as mesh 3, so the existing indices stay valid, and
    // no warning about sharing is due.
    ASSERT_EQ(d.mesh_count, 4u);
    EXPECT_EQ(d.nodes[3].mesh, 3u);
    EXPECT_EQ(gltf_import_mesh_node(&p.imp, 3), 3);
    EXPECT_FALSE(log.has(LOG_WARN, "assets", qv_test_msg(GLTF_IMPORT_MSG_MESH_SHARED, 2u, 2u)));
    // The first corner is the origin, so after the bake its coordinates are the node's translation
    // itself: (1,2,3) here and (7,7,7) for the copy.
    EXPECT_FLOAT_EQ(d.meshes[2].primitives[0].positions.data[0], 1.0f);
    EXPECT_FLOAT_EQ(d.meshes[2].primitives[0].positions.data[2], 3.0f);
    EXPECT_FLOAT_EQ(d.meshes[3].primitives[0].positions.data[0], 7.0f);
    EXPECT_FLOAT_EQ(d.meshes[3].primitives[0].positions.data[2], 7.0f);
    // with the skin in place the attached mesh 0 stays where it is
    const f32 before = d.meshes[0].primitives[0].positions.data[1];
    // data[1] is the y of the first corner, the coordinate that node 1's move of (0,5,0) would
    // change if the attached mesh were baked again.
    gltf_import_bake_static_meshes(&p.imp);
    EXPECT_FLOAT_EQ(d.meshes[0].primitives[0].positions.data[1], before);
}

TEST(ImportPasses, NonUniformScaleKeepsNormalsUnit) {
    TestLaneScope lane;
    GltfFixture f;
    u32 pos = tri_positions(f);
    u32 nrm = f.floats({0.70710678f, 0.70710678f, 0, 0.70710678f, 0.70710678f, 0, 0.70710678f, 0.70710678f, 0}, "VEC3");
    f.meshes = {R"({"primitives":[{"attributes":{"POSITION":)" + std::to_string(pos) + R"(,"NORMAL":)" +
                std::to_string(nrm) + "}}]}"};
    f.nodes = {R"({"mesh":0,"scale":[2,1,1]})"};
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    const GltfPrimitive& prim = p.imp.document.meshes[0].primitives[0];
    EXPECT_FLOAT_EQ(prim.positions.data[3], 2.0f);
    // Normals go through the inverse of the scale: (0.707, 0.707) becomes proportional to (0.5,
    // 1), whose length is sqrt(1.25), so about (0.447, 0.894). Scaled like positions it would come
    // out the other way round, (0.894, 0.447), and no longer be at right angles to the surface.
    const f32 l = sqrtf(0.25f + 1.0f);
    EXPECT_NEAR(prim.normals.data[0], 0.5f / l, 1e-6f);
    EXPECT_NEAR(prim.normals.data[1], 1.0f / l, 1e-6f);
}

TEST(GlbImport, MissingImageAndMissingModel) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    GltfFixture f = one_triangle();
    // No material refers to the image; being listed is enough for its missing file to fail the
    // whole import.
    f.extra_top = R"("images":[{"uri":"gone.png"}],)";
    std::vector<u8> glb = f.glb();
    write_at("m/img.glb", std::string(glb.begin(), glb.end()));
    TestArena arena;
    {
        TestLogCapture log;
        EXPECT_FALSE(glb_import_v2("m/img.glb", "", "", nullptr, nullptr, &arena.allocator)->ok);
        EXPECT_EQ(error_lines(log),
                  (std::vector<std::string>{qv_test_msg(GLTF_IMPORT_MSG_FAIL, "missing image 'gone.png'", "m/img.glb")}));
    }
    {
        TestLogCapture log;
        EXPECT_FALSE(glb_import("m/missing.glb", "", nullptr, nullptr, nullptr));
        // A model file that cannot be read has its own message with the path, since there is no
        // parse yet to give a reason.
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_IMPORT_MSG_READ_FAILED, "m/missing.glb")));
    }
}
