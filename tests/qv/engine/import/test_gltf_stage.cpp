// The materials stage, image and material names, texture records, blendshapes and the files
// the driver writes for them.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/assets/asset_files.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/qvtext.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/import_test_png.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

// Builds small glTF documents in memory or reads them from the fuzz corpus, runs them through the
// import stages and compares the resulting blobs, names, messages and files with expected values.
// stage_fixture supplies the geometry and materials, Parsed holds the parsed import with the arena
// its results live in, and ShaderTable answers the shader lookups of the materials stage. A lookup
// is attached after parsing and before the materials stage. Results are read while their arena is
// alive, and tests that change the shader table do so between imports.
static std::vector<u8> stage_shader() { return import_test_material_shader(); }

// Lookup over a table of cooked shaders by path; others are not cooked.
struct ShaderTable {
    // Entries keep the order they were pushed in, and one test erases an entry by position, so new
    // shaders belong at the end.
    std::vector<std::pair<std::string, std::vector<u8>>> shaders;
    // A linear search in which the first entry with the path wins. The pointer returned leads into
    // the table's own bytes, so it holds only while that entry is neither erased nor changed.
    static void* find(void* user, const char* path, Allocator*) {
        for (auto& s : ((ShaderTable*)user)->shaders)
            if (s.first == path) return s.second.data();
        return nullptr;
    }
    // The result carries the address of this table rather than a copy, so the table has to outlive
    // the imports using it, and a later change to the table shows up in the next lookup.
    GltfShaderLookup lookup() { return {find, this}; }
};

// Materials as JSON; primitives as (material, skinned) pairs in one mesh each.
static GltfFixture stage_fixture(const std::vector<std::string>& materials,
                                 const std::vector<std::pair<i64, bool>>& prims) {
    // One set of vertex data is shared by the meshes. Pair i becomes mesh i with a single
    // primitive, placed by node i, so a pair's position is also its mesh and node number.
    GltfFixture f;
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Three vertices with four joint numbers each make 12 values of two bytes, hence the 24-byte
    // view below. Each vertex names joint 0.
    std::vector<u16> joint_data(12, 0);
    u32 jview = f.add_view(joint_data.data(), 24);
    // Written by hand because joint numbers are integers: 5123 is glTF's code for unsigned 16-bit
    // components, while f.floats serves the float attributes.
    f.accessors.push_back("{\"bufferView\":" + std::to_string(jview) + ",\"componentType\":5123,\"count\":3,\"type\":\"VEC4\"}");
    u32 joints = (u32)f.accessors.size() - 1;
    // Each vertex gives its whole weight to its first joint, so the four weights sum to 1.
    u32 weights = f.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4");
    for (size_t i = 0; i < prims.size(); ++i) {
        std::string p = "{\"attributes\":{\"POSITION\":" + std::to_string(pos);
        // The two attributes are all that sets a skinned primitive apart here; this function adds
        // no skin to the document.
        if (prims[i].second) p += ",\"JOINTS_0\":" + std::to_string(joints) + ",\"WEIGHTS_0\":" + std::to_string(weights);
        p += "}";
        // A negative material number leaves the attribute out, which in glTF means the primitive
        // has no material.
        if (prims[i].first >= 0) p += ",\"material\":" + std::to_string(prims[i].first);
        p += "}";
        f.meshes.push_back(R"({"primitives":[)" + p + "]}");
        f.nodes.push_back("{\"mesh\":" + std::to_string(i) + "}");
    }
    f.materials = materials;
    return f;
}

// Copies the names in list order, so a comparison checks the order of the materials as well as
// their names.
static std::vector<std::string> file_names(const GltfImportMaterialList& list) {
    std::vector<std::string> out;
    for (u32 i = 0; i < list.count; ++i) out.push_back(list.items[i].file_name);
    return out;
}

TEST(MaterialsStage, VariantsAndUniqueNames) {
    TestLaneScope lane;
    import_test_types();
    ShaderTable table;
    table.shaders.push_back({GLTF_IMPORT_DEFAULT_SHADER, stage_shader()});
    // "Metal" twice, "a/b" and "a:b": one file name each, made unique by the material's index.
    Parsed p(stage_fixture({R"({"name":"Metal"})", R"({"name":"Metal"})", R"({"name":"a/b"})", R"({"name":"a:b"})",
                            R"({})", R"({"name":"unused"})"},
                           {{0, false}, {0, true}, {1, false}, {2, false}, {3, false}, {4, true}}));
    ASSERT_TRUE(p.ok);
    // The materials stage asks this lookup for its shaders, and with none cooked it fails, so it
    // is set before the call.
    p.imp.shader_lookup = table.lookup();
    GltfImportMaterialList list;
    ASSERT_TRUE(gltf_import_materials(&p.imp, "hero/", &p.arena.allocator, &list));
    // Material 0 is used both ways and gives two files, static before skinned. Material 1 repeats
    // "Metal" and becomes "Metal_1". "a/b" and "a:b" both clean up to "a_b", so material 3 becomes
    // "a_b_3". Material 4 has no name and is called after its index. Material 5 is used by no
    // primitive but gets the skinned variant, because the model has skinned primitives.
    EXPECT_EQ(file_names(list), (std::vector<std::string>{"Metal", "Metal_skinned", "Metal_1", "a_b", "a_b_3",
                                                          "material_4_skinned", "unused_skinned"}));
    // The model's material references use the same names.
    void* model = nullptr;
    u32 size = 0;
    ASSERT_TRUE(gltf_import_model(&p.imp, "hero/", &p.arena.allocator, &model, &size));
    const auto* deps = blob_items<StringBlob>(((const ModelBlobAsset*)model)->header.dependencies);
    std::vector<std::string> paths;
    for (u32 i = 0; i < blob_ptr_count(&((const ModelBlobAsset*)model)->header.dependencies); ++i)
        paths.push_back(blob_str(deps[i]));
    // Six paths against seven files: "unused_skinned" is built, but no primitive refers to it. The
    // prefix and the "_mat.qvt" ending appear here and not in file_name.
    EXPECT_EQ(paths, (std::vector<std::string>{"/hero/Metal_mat.qvt", "/hero/Metal_skinned_mat.qvt",
                                               "/hero/Metal_1_mat.qvt", "/hero/a_b_mat.qvt", "/hero/a_b_3_mat.qvt",
                                               "/hero/material_4_skinned_mat.qvt"}));
    // A model without skinned primitives builds an unused material's static variant.
    Parsed still(stage_fixture({R"({"name":"u"})"}, {{-1, false}}));
    // The only primitive has no material, so "u" counts as unused, and with nothing skinned in the
    // model its name gets no suffix.
    still.imp.shader_lookup = table.lookup();
    ASSERT_TRUE(gltf_import_materials(&still.imp, "", &still.arena.allocator, &list));
    EXPECT_EQ(file_names(list), std::vector<std::string>{"u"});
}

TEST(MaterialsStage, ShaderChoiceBiasAndPassOverrides) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    ShaderTable table;
    table.shaders.push_back({GLTF_IMPORT_DEFAULT_SHADER, stage_shader()});
    table.shaders.push_back({"/hair.glsl", stage_shader()});
    table.shaders.push_back({"/front.glsl", stage_shader()});
    table.shaders.push_back({"/over.glsl", stage_shader()});
    TestArena docs;
    u32 size = 0;
    // The wildcard rule stands before the exact rule for "Hair_Front" so that the two compete for
    // the same name.
    std::string pack_text =
        "type AssetPackBlobAsset\nversion 1\n---\nmaterial_shaders 3\n  match \"Hair*\"\n  shader /hair.glsl\n\n"
        "  match Hair_Front\n  shader /front.glsl\n\n  match Stop\n  shader \"\"\ncutout_shadow_bias 2.5\n";
    const AssetPackBlobAsset* pack = (const AssetPackBlobAsset*)qvtext_cook_blob(
        pack_text.data(), (u32)pack_text.size(), type_table_get("AssetPackBlobAsset"), &size, &docs.allocator);
    ASSERT_TRUE(pack);
    // "Hair_Front" fits both "Hair*" and its own exact rule. The earlier rule wins, so order
    // decides and not how closely a rule fits.
    EXPECT_STREQ(asset_pack_material_shader(pack, "Hair_Front"), "/hair.glsl");
    EXPECT_EQ(asset_pack_material_shader(pack, "Stop"), nullptr);
    EXPECT_EQ(asset_pack_material_shader(pack, "Other"), nullptr);

    // Writes a nested array in the document syntax, with a blank line between items and none
    // before the first. passes(2) gives "passes 2", the source /p0.glsl, a blank line and the
    // source /p1.glsl.
    auto passes = [](u32 n) {
        std::string t = "  passes " + std::to_string(n) + "\n";
        for (u32 i = 0; i < n; ++i) t += std::string(i ? "\n" : "") + "    source /p" + std::to_string(i) + ".glsl\n";
        return t;
    };
    // The pass counts cover three cases: 1 for a material that already has a pass, 8 for the
    // largest count accepted, and 9 for one too many.
    std::string settings_text = "type ModelImportSettings\nversion 1\n---\nshader_override 2\n  material Hair_Back\n"
                                "  shader \"\"\n\n  material Skin\n  shader /over.glsl\npass_override 3\n"
                                "  material Cut\n" + passes(1) + "\n  material Eight\n" + passes(8) +
                                "\n  material Nine\n" + passes(9);
    const ModelImportSettings* settings = (const ModelImportSettings*)qvtext_cook_blob(
        settings_text.data(), (u32)settings_text.size(), type_table_get("ModelImportSettings"), &size, &docs.allocator);
    ASSERT_TRUE(settings);

    // Each run parses a new document, so no error or result carries over from the run before. The
    // Parsed is returned on failure too, because last_error is read from it.
    auto run = [&](const std::string& material, GltfImportMaterialList* list) {
        // On the heap because the list's bytes come from this object's arena: the caller reads the
        // list first and deletes the Parsed afterwards.
        Parsed* p = new Parsed(stage_fixture({material}, {{0, false}}));
        p->imp.shader_lookup = table.lookup();
        p->imp.pack = pack;
        p->imp.settings = settings;
        b32 ok = gltf_import_materials(&p->imp, "", &p->arena.allocator, list);
        return std::pair<b32, Parsed*>(ok, p);
    };
    // Looks at the first item without checking the count, so it suits only a run that succeeded
    // and whose Parsed is still alive.
    auto shader_of = [](const GltfImportMaterialList& l) {
        return blob_str(((const MaterialBlobAsset*)l.items[0].bytes)->shader_source.path);
    };
    GltfImportMaterialList list;
    auto r = run(R"({"name":"Hair_Back"})", &list);  // empty override: the pack rule applies
    EXPECT_TRUE(r.first);
    EXPECT_EQ(shader_of(list), "/hair.glsl");
    delete r.second;
    r = run(R"({"name":"Skin","alphaMode":"MASK"})", &list);
    EXPECT_EQ(shader_of(list), "/over.glsl");
    // The bias is the pack's cutout_shadow_bias and goes to the masked material. "Eight", which
    // has no alphaMode, keeps 0 below.
    EXPECT_EQ(((const MaterialBlobAsset*)list.items[0].bytes)->depth_bias, 2.5f);
    delete r.second;
    r = run(R"({"name":"Eight"})", &list);
    EXPECT_TRUE(r.first);
    // Eight passes are accepted and all of them arrive in the material.
    EXPECT_EQ(blob_ptr_count(&((const MaterialBlobAsset*)list.items[0].bytes)->passes), 8u);
    EXPECT_EQ(((const MaterialBlobAsset*)list.items[0].bytes)->depth_bias, 0.0f);
    delete r.second;
    {
        // The capture lives in its own block, so the message checked comes from this run and not
        // from a neighbouring one.
        TestLogCapture log;
        r = run(R"({"name":"Nine"})", &list);
        // Nine passes are not cut down to eight: the whole stage fails, with the counts in the log
        // and a shorter reason in last_error.
        EXPECT_FALSE(r.first);
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MATERIALS_MSG_PASS_OVERRIDE_TOO_MANY, "Nine", 9, 8)));
        EXPECT_STREQ(r.second->imp.last_error, qv_test_msg(MATERIALS_REASON_PASS_OVERRIDE, "Nine"));
        delete r.second;
    }
    {
        TestLogCapture log;
        r = run(R"({"name":"Cut","alphaMode":"MASK"})", &list);
        // Alpha masking already gives the material a pass, and an override does not replace or
        // extend existing passes, so even a single override pass is refused.
        EXPECT_FALSE(r.first);
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MATERIALS_MSG_PASS_OVERRIDE_HAS_PASSES, "Cut", 1)));
        delete r.second;
    }
    // Position 1 is the second shader pushed at the top of the test. The lookup points at this
    // table, so the next run no longer finds it.
    table.shaders.erase(table.shaders.begin() + 1);  // /hair.glsl no longer cooked
    {
        r = run(R"({"name":"Hair_Back"})", &list);
        EXPECT_FALSE(r.first);
        // A shader that was chosen but is not cooked is an error, not a reason to fall back to the
        // default shader. The message names where the choice came from, here the pack's rules.
        EXPECT_STREQ(r.second->imp.last_error,
                     qv_test_msg(MATERIALS_REASON_UNCOOKED_CHOICE, "pack material_shaders", "Hair_Back", "/hair.glsl"));
        delete r.second;
    }
    table.shaders.clear();  // nothing cooked: fails before any material, custom or not
    r = run(R"({"name":"c","extras":{"qv_material":{"material_shader":"/c.glsl"}}})", &list);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(list.count, 0u);
    EXPECT_STREQ(r.second->imp.last_error, qv_test_msg(MATERIALS_REASON_NOT_COOKED, GLTF_IMPORT_DEFAULT_SHADER));
    delete r.second;

    // The settings document a model starts from, and the shaders a model lists.
    u32 len = 0;
    // Cooking the generated text checks that the starting document still fits the
    // ModelImportSettings type, and that it leaves the model's size alone with a scale of 1.
    char* text = model_import_settings_default_text(&docs.allocator, &len);
    const ModelImportSettings* d = (const ModelImportSettings*)qvtext_cook_blob(
        text, len, type_table_get("ModelImportSettings"), &size, &docs.allocator);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->import_scale, 1.0f);
    Parsed many(stage_fixture({R"({"extras":{"qv_material":{"material_shader":"/a.glsl"}}})",
                               R"({"extras":{"qv_material":{"material_shader":"/a.glsl"}}})",
                               R"({"extras":{"qv_material":{"material_shader":"/b.glsl"}}})"},
                              {{0, false}}));
    // One slot more than the three paths expected, so a path listed twice would raise the count
    // instead of being hidden by the limit.
    const char* paths[4];
    // The default shader comes first, then each custom shader once in material order: default,
    // /a.glsl, /b.glsl. The second /a.glsl is dropped.
    EXPECT_EQ(gltf_import_list_material_shaders(&many.imp, paths, 4, &many.arena.allocator), 3u);
    EXPECT_STREQ(paths[0], GLTF_IMPORT_DEFAULT_SHADER);
    EXPECT_STREQ(paths[2], "/b.glsl");
    // With room for one path the result is 1 and not 3: the function returns how many it wrote, so
    // a full array may mean that some were left out.
    EXPECT_EQ(gltf_import_list_material_shaders(&many.imp, paths, 1, &many.arena.allocator), 1u);
}

// ---------------------------------------------------------------------------
// Names and texture records

TEST(ImportTextures, ImageNamesFormatsAndExtensions) {
    TestLaneScope lane;
    import_test_types();
    struct Case {
        // Names and wanted results are paired by image number, which is also the number used in a
        // suffix.
        std::vector<const char*> names;  // null: unnamed
        std::vector<std::string> want;
    };
    // Names are held to 127 bytes. A plain long name is cut there; one that needs a suffix is cut
    // to 125 first, so that "_1" still fits.
    std::string long_name(200, 'x');
    std::string cut(127, 'x');
    std::string clash = std::string(125, 'x') + "_1";
    std::string at_suffix = std::string(125, 'y') + "_1";
    // Names that differ only in case count as equal, so "wood" after "Wood" becomes "wood_1". In
    // the second case image 2 tries "a_2", finds it taken by image 1 and adds its number again,
    // giving "a_2_2". Characters unfit for file names become underscores. In the last case, adding
    // "_1" to 125 bytes gives the same name once more, so the name falls back to "texture" with
    // the image's number.
    const Case cases[] = {
        {{"Wood", "wood", "wood"}, {"Wood", "wood_1", "wood_2"}},
        {{"a", "a_2", "a"}, {"a", "a_2", "a_2_2"}},
        {{nullptr, nullptr, "sky/day:1?"}, {"texture", "texture_1", "sky_day_1_"}},
        {{long_name.c_str(), long_name.c_str()}, {cut, clash}},
        // a 127-byte name already ending in its suffix that still clashes: the fallback
        {{at_suffix.c_str(), at_suffix.c_str()}, {at_suffix, "texture_1"}},
    };
    for (const Case& c : cases) {
        GltfFixture f = stage_fixture({}, {{-1, false}});
        std::string imgs;
        // The names go into the JSON unescaped, so a case must not contain a quote or a backslash.
        for (size_t i = 0; i < c.names.size(); ++i)
            imgs += std::string(i ? "," : "") + (c.names[i] ? std::string("{\"name\":\"") + c.names[i] + "\"}" : "{}");
        // The text is spliced in among the document's other members, which is why it ends with a
        // comma.
        f.extra_top = "\"images\":[" + imgs + "],";
        Parsed p(f);
        ASSERT_TRUE(p.ok);
        // Only the parse has run, so the final image names are settled there, before any later
        // stage builds a path from them.
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(std::string(p.imp.document.images[i].name), c.want[i]) << i;
    }
    // The leading bytes decide the extension. A lone 0xFF begins a JPEG but is too short to tell,
    // so it gets ".png", as empty data does.
    const u8 png[] = {0x89, 0x50, 0x4E, 0x47}, jpg[] = {0xFF, 0xD8, 0xFF}, ff[] = {0xFF};
    EXPECT_STREQ(gltf_image_extension(png, 4), ".png");
    EXPECT_STREQ(gltf_image_extension(jpg, 3), ".jpg");
    EXPECT_STREQ(gltf_image_extension(ff, 1), ".png");
    EXPECT_STREQ(gltf_image_extension(nullptr, 0), ".png");
    // Starts as neither 0 nor 1, so the first check fails if the call leaves the flag unwritten.
    b32 srgb = 9;
    // Normal maps use the two-channel BC5. Normal and ORM maps hold data and stay linear; only the
    // colour usage sets the sRGB flag.
    EXPECT_EQ(gltf_texture_format_for_usage(GLTF_IMAGE_NORMAL, &srgb), (u32)TEX_FORMAT_BC5);
    EXPECT_EQ(srgb, 0u);
    EXPECT_EQ(gltf_texture_format_for_usage(GLTF_IMAGE_ORM, &srgb), (u32)TEX_FORMAT_BC1);
    EXPECT_EQ(srgb, 0u);
    EXPECT_EQ(gltf_texture_format_for_usage(GLTF_IMAGE_COLOR, &srgb), (u32)TEX_FORMAT_BC1);
    EXPECT_EQ(srgb, 1u);
    // The numbers are written out instead of using the enum's names, so renumbering the formats
    // fails here. A number without a format gives "unknown", not null.
    EXPECT_STREQ(tex_format_name(0), "unknown");
    EXPECT_STREQ(tex_format_name(8), "unknown");
    EXPECT_STREQ(tex_format_name(4), "bc5");
    EXPECT_STREQ(tex_format_name(7), "astc");

    // A texture record with alpha information is a whole blob asset.
    GltfFixture f = stage_fixture({R"({"normalTexture":{"index":0}})"}, {{0, false}});
    // The image has a name but no data, which is enough for a texture record: it needs only the
    // name, the usage and the alpha values passed in.
    f.extra_top = R"("images":[{"name":"n"}],"textures":[{"source":0}],)";
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    GltfImportTexture t;
    // The first value says that the texture has alpha, the second that the alpha is a cut-out.
    const u32 alpha[2] = {1, 0};
    ASSERT_TRUE(gltf_import_texture(&p.imp, 0, "hero/", alpha, &p.arena.allocator, &t));
    const TextureBlobAsset* blob = (const TextureBlobAsset*)t.blob;
    // Given alpha values, the record uses RGBA8 even for a normal map, which would otherwise be
    // BC5 as in the second call below.
    EXPECT_EQ(blob->format, TEX_FORMAT_RGBA8);
    EXPECT_EQ(blob->has_alpha, 1u);
    EXPECT_EQ(blob->is_srgb, 0u);
    // The header's size covers the whole blob, so the record can be used as an asset as it stands.
    EXPECT_EQ(blob->header.asset_size, t.blob_size);
    // The path gains a leading slash and has no extension.
    EXPECT_EQ(blob_str(blob->image.path), "/hero/n");
    ASSERT_TRUE(gltf_import_texture(&p.imp, 0, "hero/", nullptr, &p.arena.allocator, &t));
    EXPECT_EQ(((const TextureBlobAsset*)t.blob)->format, TEX_FORMAT_BC5);
    // Without alpha values the header is left unfilled, so this form is a record to be written out
    // and not a complete blob asset.
    EXPECT_EQ(((const TextureBlobAsset*)t.blob)->header.magic, 0u);
    EXPECT_STREQ(t.extension, ".png");
}

TEST(ImportTextures, WriteIfChangedKeepsTheFileTime) {
    TestLaneScope lane;
    ImportFolder folder;
    TestArena a;
    // Neither folder in the path exists yet, so this also checks that missing parents are created.
    asset_write_file_if_changed("new/deep/file.bin", "abc", 3, &a.allocator);
    EXPECT_EQ(test_read_file("new/deep/file.bin"), "abc");
    // Sets the access and modification times to 1000 seconds after the epoch. Any rewrite would
    // replace them with the present time.
    struct timespec old_time[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "new/deep/file.bin", old_time, 0), 0);
    asset_write_file_if_changed("new/deep/file.bin", "abc", 3, &a.allocator);
    struct stat st;
    ASSERT_EQ(stat("new/deep/file.bin", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    // The old content is a prefix of the new, so the comparison has to include the length and not
    // only the bytes that both share.
    asset_write_file_if_changed("new/deep/file.bin", "abcd", 4, &a.allocator);
    EXPECT_EQ(test_read_file("new/deep/file.bin"), "abcd");
}

// ---------------------------------------------------------------------------
// Blendshapes

static std::vector<i16> decode(const BlobPtr& p, u32 count) {
    // The count has to be the number of values encoded. A failed decode records a test failure but
    // still returns the vector, so the caller's comparison runs too.
    std::vector<i16> out(count);
    TestArena a;
    EXPECT_TRUE(entropy16_decode(blob_items<u8>(p), p.size, out.data(), count, &a.allocator));
    return out;
}

TEST(Blendshapes, MovedVerticesQuantisedPerSubmesh) {
    TestLaneScope lane;
    TestArena a;
    // Four vertices: 0 not moved (1e-7 exactly), 1 moved, 2 moved but used by no index, 3 moved.
    f32 pos[12] = {};
    // Vertex 2 moves furthest, so wrongly including it would be easy to see: the x extent would be
    // 8.5 instead of 1.
    f32 delta[12] = {1e-7f, -1e-7f, 1e-7f, 0.5f, 0, -1, 9, 9, 9, 1.5f, 2, 1};
    f32 short_delta[3] = {0, 0, 0.25f};
    GltfMorphTarget targets[3] = {};
    // The counts are floats and not vertices: 12 for four vertices of x, y and z.
    targets[0].positions = {12, delta};
    targets[1].positions = {3, short_delta};  // shorter than the vertices: read as far as it goes
    GltfPrimitive prim = {};
    prim.vertex_count = 4;
    prim.positions = {12, pos};
    prim.target_count = 3;  // the third has no displacements
    prim.targets = targets;
    // Maps a source vertex to its number in the built mesh; 0xFFFFFFFF marks one that no index
    // uses. Source vertices 1 and 3 become numbers 1 and 0.
    const u32 remap[4] = {2, 1, 0xFFFFFFFFu, 0};
    GltfBlendshapePendingList pending = {};
    gltf_import_blendshape_deltas(&prim, 5, remap, 4, &pending, &a.allocator);
    // A target that moves nothing makes no entry, so three targets leave two.
    ASSERT_EQ(pending.count, 2u);
    EXPECT_EQ(pending.items[0].vertex_count, 2u);
    // The kept displacements are (0.5, 0, -1) and (1.5, 2, 1). The minimum is taken per axis, and
    // the extents are 1, 2 and 2.
    EXPECT_EQ(pending.items[0].delta_min.x, 0.5f);
    EXPECT_EQ(pending.items[0].delta_extent.x, 1.0f);
    EXPECT_EQ(pending.items[0].delta_extent.z, 2.0f);
    EXPECT_EQ(pending.items[1].vertex_count, 1u);
    // One vertex has no spread, so the extent is held at 1e-7 instead of 0. Quantising divides by
    // it.
    EXPECT_EQ(pending.items[1].delta_extent.x, 1e-7f);
    EXPECT_EQ(pending.items[1].delta_min.z, 0.25f);

    char* names[3] = {(char*)"smile", nullptr, (char*)"idle"};
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    MeshBlobAsset* mesh = (MeshBlobAsset*)blob_builder_alloc(&b, sizeof(MeshBlobAsset), 4);
    // The names decide how many targets the mesh gets, and the pending entries only fill them in:
    // three names and two entries give three targets.
    gltf_import_blendshape_targets(&b, &mesh->blendshape_targets, names, 3, pending.items, pending.count, &a.allocator);
    void* data = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &a.allocator, &data, &size);
    // The finished blob comes back through data, so the pointer into the builder is replaced
    // before anything is read.
    mesh = (MeshBlobAsset*)data;
    ASSERT_EQ(blob_ptr_count(&mesh->blendshape_targets), 3u);
    const auto* t = blob_items<BlendshapeTarget>(mesh->blendshape_targets);
    EXPECT_EQ(blob_str(t[0].name), "smile");
    // A null name becomes an empty string and the target stays, so the later targets keep their
    // numbers.
    EXPECT_EQ(t[1].name.len, 0u);
    EXPECT_EQ(t[2].submeshes.size, 0u);  // moves nothing, keeps its name and type
    EXPECT_EQ(t[2].submeshes.type_size, 64u);
    ASSERT_EQ(blob_ptr_count(&t[0].submeshes), 1u);
    const auto* s = blob_items<BlendshapeTargetSubmesh>(t[0].submeshes);
    EXPECT_EQ(s->submesh_index, 5u);
    // Indices are stored as differences in source order: the first is 1 - 0 = 1, the second 0 - 1
    // = -1.
    EXPECT_EQ(decode(s->compressed_indices, 2), (std::vector<i16>{1, -1}));  // numbers 1 then 0
    // Each axis maps its minimum to -2047 and its maximum to 2047, stored as x, y, z for each
    // vertex. The first vertex holds all three minimums and the second all three maximums.
    EXPECT_EQ(decode(s->compressed_deltas, 6), (std::vector<i16>{-2047, -2047, -2047, 2047, 2047, 2047}));
    const auto* one = blob_items<BlendshapeTargetSubmesh>(t[1].submeshes);
    // A lone vertex equals the minimum on each axis, so its three values are -2047 and decoding
    // gives back delta_min.
    EXPECT_EQ(decode(one->compressed_deltas, 3), (std::vector<i16>{-2047, -2047, -2047}));
    EXPECT_EQ(decode(one->compressed_indices, 1), (std::vector<i16>{2}));

    // No target names: an empty array even with morph targets.
    BlobBuilder e;
    blob_builder_begin_with(&e, 0, nullptr);
    MeshBlobAsset* bare = (MeshBlobAsset*)blob_builder_alloc(&e, sizeof(MeshBlobAsset), 4);
    gltf_import_blendshape_targets(&e, &bare->blendshape_targets, nullptr, 0, pending.items, pending.count, &a.allocator);
    EXPECT_EQ(bare->blendshape_targets.size, 0u);
    EXPECT_EQ(bare->blendshape_targets.type_size, 24u);
    // This builder is not finished into a blob, so it is ended explicitly.
    blob_builder_end(&e);
}

// ---------------------------------------------------------------------------
// The whole driver over a model with an image and materials

TEST(GlbImport, ImagesMaterialsAndTheirFiles) {
    TestLaneScope lane;
    import_test_types();
    ImportFolder folder;
    std::vector<u8> shader = stage_shader();
    // The driver is given no lookup table here, so the default shader has to be present as a
    // cooked file before the import runs.
    write_at("cooked/shaders/standard_material.qva", std::string(shader.begin(), shader.end()));
    u8 pixels[8 * 8 * 4];
    for (u32 i = 0; i < sizeof(pixels); ++i) pixels[i] = (u8)(i * 7);
    int png_size = 0;
    // The 32 is the row stride: 8 pixels of 4 bytes. The encoder allocates its result, which is
    // why it is freed below.
    u8* png = stbi_write_png_to_mem(pixels, 32, 8, 8, 4, &png_size);
    ASSERT_TRUE(png);
    GltfFixture f = stage_fixture({R"({"name":"Skin","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
                                   R"({"name":"Bad","pbrMetallicRoughness":{"baseColorTexture":{"index":1}}})"},
                                  {{0, false}, {1, false}});
    // stage_fixture has already added views of its own, so the images take the numbers returned
    // here rather than fixed ones.
    u32 good = f.add_view(png, (u32)png_size);
    // Declared as a PNG below, but the bytes are plain text, so decoding fails although the
    // document itself is well formed.
    const char junk[] = "not an image";
    u32 bad = f.add_view(junk, sizeof(junk));
    free(png);
    f.extra_top = "\"images\":[{\"name\":\"skin\",\"bufferView\":" + std::to_string(good) +
                  ",\"mimeType\":\"image/png\"},{\"name\":\"bad\",\"bufferView\":" + std::to_string(bad) +
                  ",\"mimeType\":\"image/png\"}],\"textures\":[{\"source\":0},{\"source\":1}],";
    std::vector<u8> glb = f.glb();
    write_at("models/hero.glb", std::string(glb.begin(), glb.end()));
    TestLogCapture log;
    // An image that cannot be decoded costs only its own compressed files. The driver warns, goes
    // on and still reports success.
    EXPECT_TRUE(glb_import("models/hero.glb", "", nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.has(LOG_WARN, "assets", qv_test_msg(GLTF_IMPORT_MSG_DECODE_FAILED, "bad")));
    EXPECT_TRUE(log.has(LOG_INFO, "assets", GLTF_IMPORT_MSG_COMPLETE));
    // The source image is written next to its compressed versions, with the same size as the
    // embedded PNG.
    EXPECT_EQ(test_read_file("assets/hero/skin.png").size(), (size_t)png_size);
    EXPECT_FALSE(test_read_file("assets/hero/skin_bc1.ktx").empty());
    EXPECT_FALSE(test_read_file("assets/hero/skin_etc2.ktx").empty());
    EXPECT_FALSE(test_read_file("assets/hero/skin_astc.ktx").empty());
    EXPECT_TRUE(test_read_file("assets/hero/bad_bc1.ktx").empty());
    EXPECT_FALSE(test_read_file("assets/hero/hero.qva").empty());
    // The documents cook back into their records.
    TestArena a;
    std::string texture = test_read_file("assets/hero/skin.qvt");
    u32 size = 0;
    const auto* tex = (const TextureBlobAsset*)qvtext_cook_blob(texture.data(), (u32)texture.size(),
                                                                type_table_get("TextureBlobAsset"), &size, &a.allocator);
    ASSERT_TRUE(tex);
    EXPECT_EQ(blob_str(tex->image.path), "/hero/skin");
    // The pixels' alpha varies, starting at 3 * 7 = 21, yet the record stays BC1: the driver does
    // not switch a colour texture to RGBA8 because of it.
    EXPECT_EQ(tex->format, TEX_FORMAT_BC1);
    EXPECT_EQ(tex->is_srgb, 1u);
    std::string material = test_read_file("assets/hero/Skin_mat.qvt");
    const auto* mat = (const MaterialBlobAsset*)qvtext_cook_blob(material.data(), (u32)material.size(),
                                                                 type_table_get("MaterialBlobAsset"), &size, &a.allocator);
    ASSERT_TRUE(mat) << material;
    EXPECT_EQ(blob_str(mat->shader_source.path), GLTF_IMPORT_DEFAULT_SHADER);
    ASSERT_EQ(blob_ptr_count(&mat->properties), 2u);
    const auto* props = blob_items<MaterialPropertyBlob>(mat->properties);
    EXPECT_EQ(props[1].type, MAT_PROP_TEXTURE);
    // The material refers to the texture's record with its .qvt ending, while the record refers to
    // the image without an extension.
    EXPECT_EQ(blob_str(props[1].texture.path), "/hero/skin.qvt");
    // The file gives no base colour factor, so glTF's default of 1 applies.
    EXPECT_EQ(props[0].c4.a, 1.0f);
    // The material is written even though its texture's image failed to decode.
    EXPECT_FALSE(test_read_file("assets/hero/Bad_mat.qvt").empty());

    // The single-material writer.
    TestArena pa;
    GltfImportDesc d = {};
    d.path = "models/hero.glb";
    d.bytes = glb.data();
    d.size = (u32)glb.size();
    GltfImport imp;
    ASSERT_TRUE(gltf_import_parse(&d, &imp, &pa.allocator));
    // Writes material 1, "Bad", with the shader bytes passed in directly, so no lookup is set. The
    // last argument forces alpha testing on a material whose file does not ask for it.
    EXPECT_TRUE(gltf_import_write_material(&imp, 1, "one_mat.qvt", (const MaterialShaderBlobAsset*)shader.data(),
                                           "/shaders/renderer/standard.glsl", "hero/", 1));
    std::string one = test_read_file("one_mat.qvt");
    const auto* forced = (const MaterialBlobAsset*)qvtext_cook_blob(one.data(), (u32)one.size(),
                                                                    type_table_get("MaterialBlobAsset"), &size, &a.allocator);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->alpha_cutoff, 1u);
    // Forced alpha testing brings one pass with it.
    EXPECT_EQ(blob_ptr_count(&forced->passes), 1u);
}

TEST(Blendshapes, ModelBuildWritesTheMeshTargets) {
    TestLaneScope lane;
    import_test_types();
    std::string text = test_read_file(qv_test_source_path("tests/fuzz/corpus/fuzz_glb_import/text_materials_blendshapes"));
    // Stops here if the corpus file cannot be read, rather than failing later in the parser.
    ASSERT_FALSE(text.empty());
    TestArena a;
    GltfImportDesc d = {};
    d.path = "face.gltf";
    d.bytes = (const u8*)text.data();
    d.size = (u32)text.size();
    GltfImport imp;
    ASSERT_TRUE(gltf_import_parse(&d, &imp, &a.allocator));
    EXPECT_STREQ(imp.document.images[1].name, "Skin_1");
    void* model = nullptr;
    u32 size = 0;
    // Neither a shader lookup nor the materials stage comes before this call. The model build
    // works out the material file names by itself, and they must match what the materials stage
    // writes.
    ASSERT_TRUE(gltf_import_model(&imp, "face/", &a.allocator, &model, &size));
    const auto* mesh = blob_items<MeshBlobAsset>(((const ModelBlobAsset*)model)->meshes);
    ASSERT_EQ(blob_ptr_count(&mesh->blendshape_targets), 1u);
    const auto* t = blob_items<BlendshapeTarget>(mesh->blendshape_targets);
    EXPECT_EQ(blob_str(t->name), "smile");
    ASSERT_EQ(blob_ptr_count(&t->submeshes), 1u);  // only the first primitive has the target
    const auto* s = blob_items<BlendshapeTargetSubmesh>(t->submeshes);
    EXPECT_EQ(s->submesh_index, 0u);
    EXPECT_EQ(s->affected_vertex_count, 1u);
    EXPECT_FLOAT_EQ(s->delta_min.y, 0.5f);
    const auto* deps = blob_items<StringBlob>(((const ModelBlobAsset*)model)->header.dependencies);
    // Two materials share the name "Metal", so the second carries its index, as in the materials
    // stage.
    EXPECT_EQ(blob_str(deps[0]), "/face/Metal_mat.qvt");
    EXPECT_EQ(blob_str(deps[1]), "/face/Metal_1_mat.qvt");
}

// A displacement that is not a finite number cannot be quantised: the model build refuses it,
// naming the mesh and the target.
TEST(Blendshapes, NonFiniteDisplacementRefused) {
    TestLaneScope lane;
    import_test_types();
    std::string bytes = test_read_file(qv_test_source_path("tests/fuzz/corpus/fuzz_glb_import/glb_morph_nan_displacement"));
    ASSERT_FALSE(bytes.empty());
    TestArena a;
    GltfImportDesc d = {};
    d.path = "face.glb";
    d.bytes = (const u8*)bytes.data();
    d.size = (u32)bytes.size();
    GltfImport imp;
    // The parse accepts the document: displacement values are checked only when the model is
    // built.
    ASSERT_TRUE(gltf_import_parse(&d, &imp, &a.allocator));
    TestLogCapture log;
    void* model = nullptr;
    u32 size = 0;
    EXPECT_FALSE(gltf_import_model(&imp, "face/", &a.allocator, &model, &size));
    // The output pointer stays null on failure, so a caller gets no partly built model.
    EXPECT_EQ(model, nullptr);
    // The same reason goes to last_error and, together with the file's path, to the log.
    const std::string reason = qv_test_msg(GLTF_IMPORT_REASON_MORPH_NOT_FINITE, "face", "smile");
    EXPECT_STREQ(imp.last_error, reason.c_str());
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_IMPORT_MSG_FAIL, reason, "face.glb"))) << log.text();
}

// The alpha of a material's textures: a cut-out base colour makes it alpha-tested, a soft one a
// blended material transparent; an emission map's alpha, which nothing reads, changes nothing.
TEST(MaterialsStage, TextureAlphaOfTheRunTimeImport) {
    TestLaneScope lane;
    import_test_types();
    ShaderTable table;
    table.shaders.push_back({GLTF_IMPORT_DEFAULT_SHADER, import_test_material_shader(true)});
    GltfFixture f = stage_fixture(
        {R"({"name":"cut","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
         R"({"name":"glass","alphaMode":"BLEND","pbrMetallicRoughness":{"baseColorTexture":{"index":1}}})",
         R"({"name":"soft","pbrMetallicRoughness":{"baseColorTexture":{"index":1}}})",
         R"({"name":"lamp","emissiveFactor":[1,1,1],"emissiveTexture":{"index":0}})"},
        {{0, false}, {1, false}, {2, false}, {3, false}});
    // The images have no pixels: what is known of their alpha comes from the values given to
    // gltf_import_texture below.
    f.extra_top = R"("images":[{"name":"a"},{"name":"b"}],"textures":[{"source":0},{"source":1}],)";
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    p.imp.shader_lookup = table.lookup();
    GltfImportMaterialList list;
    // The materials are built first, without knowledge of alpha. The texture records follow, and
    // gltf_import_apply_texture_alpha then corrects the list from them. All three get the same
    // prefix, so their paths agree.
    ASSERT_TRUE(gltf_import_materials(&p.imp, "_import/1/t/", &p.arena.allocator, &list));
    // Indexed by image number and passed on without a count, so it holds one entry for each image
    // in the document.
    GltfImportTexture textures[2];
    const u32 cutoff[2] = {1, 1}, smooth[2] = {1, 0};
    ASSERT_TRUE(gltf_import_texture(&p.imp, 0, "_import/1/t/", cutoff, &p.arena.allocator, &textures[0]));
    ASSERT_TRUE(gltf_import_texture(&p.imp, 1, "_import/1/t/", smooth, &p.arena.allocator, &textures[1]));
    gltf_import_apply_texture_alpha(&p.imp, "_import/1/t/", textures, &list, &p.arena.allocator);
    // The items are read only after the alpha has been applied, since that step changes the list.
    const auto* cut = (const MaterialBlobAsset*)list.items[0].bytes;
    const auto* glass = (const MaterialBlobAsset*)list.items[1].bytes;
    const auto* soft = (const MaterialBlobAsset*)list.items[2].bytes;
    EXPECT_EQ(cut->alpha_cutoff, 1u);  // alpha-tested, without a keyword or pass added
    // A material masked by its own alphaMode gets a pass; one found to be cut out from its texture
    // does not.
    EXPECT_EQ(blob_ptr_count(&cut->passes), 0u);
    EXPECT_EQ(blob_ptr_count(&cut->keywords), 5u);
    EXPECT_EQ(glass->is_transparent, 1u);
    EXPECT_EQ(soft->is_transparent, 0u);  // it writes depth: unchanged
    EXPECT_EQ(soft->alpha_cutoff, 0u);
    const auto* lamp = (const MaterialBlobAsset*)list.items[3].bytes;
    // The lamp does refer to the cut-out image "a", so the zero cutoff below is not due to a
    // missing texture.
    EXPECT_EQ(blob_str(blob_items<MaterialPropertyBlob>(lamp->properties)[2].texture.path), "/_import/1/t/a.qvt");
    EXPECT_EQ(lamp->alpha_cutoff, 0u) << "a cut-out emission map cuts nothing out";
}

TEST(MaterialsStage, ToonModelKeepsTheToonBuilderUnderAnOverride) {
    TestLaneScope lane;
    import_test_types();
    // Builds a shader with a single property by hand. A material made for it can then show both
    // which builder ran and which properties it kept.
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    // Allocated first, so the root sits at the start of the blob and the finished data can be read
    // as its header.
    auto* root = (MaterialShaderBlobAsset*)blob_builder_alloc(&b, sizeof(MaterialShaderBlobAsset), 8);
    auto* prop = (MaterialShaderPropertyBlob*)blob_builder_alloc_array(
        &b, &root->properties, sizeof(MaterialShaderPropertyBlob), 4, reflect_type_hash("MaterialShaderPropertyBlob"), 1);
    blob_builder_push_string(&b, &prop->name, "lit_color", 9);
    prop->type = MAT_PROP_COLOR4;
    TestArena docs;
    void* over = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &docs.allocator, &over, &size);
    ((BlobAssetHeader*)over)->asset_size = size;
    ShaderTable table;
    // For this model the toon shader takes the place of the default one, which is not in the
    // table. It is cooked here although the override is the shader chosen.
    table.shaders.push_back({gltf_import_toon_shader(), stage_shader()});
    // Copies the blob while size still holds its length; cooking the settings below overwrites
    // that variable.
    table.shaders.push_back({"/over.glsl", std::vector<u8>((u8*)over, (u8*)over + size)});
    std::string text = "type ModelImportSettings\nversion 1\n---\nshader_override 1\n  material Skin\n  shader /over.glsl\n";
    const ModelImportSettings* settings = (const ModelImportSettings*)qvtext_cook_blob(
        text.data(), (u32)text.size(), type_table_get("ModelImportSettings"), &size, &docs.allocator);
    ASSERT_TRUE(settings);
    Parsed p(stage_fixture({R"({"name":"Skin","pbrMetallicRoughness":{"baseColorFactor":[0.5,0.25,1,1]},
        "extensions":{"VRMC_materials_mtoon":{}}})"},
                           {{0, false}}));
    ASSERT_TRUE(p.ok);
    // Nothing else in the document mentions VRM, so the toon extension on the material is what
    // marks the import.
    ASSERT_TRUE(p.imp.vrm);
    p.imp.shader_lookup = table.lookup();
    p.imp.settings = settings;
    GltfImportMaterialList list;
    ASSERT_TRUE(gltf_import_materials(&p.imp, "", &p.arena.allocator, &list));
    const auto* m = (const MaterialBlobAsset*)list.items[0].bytes;
    EXPECT_EQ(blob_str(m->shader_source.path), "/over.glsl");
    // Only the property that the override shader declares is written, filled from the base colour
    // factor.
    ASSERT_EQ(blob_ptr_count(&m->properties), 1u);
    // With sRGB encoding the 0.25 would come out near 0.54.
    EXPECT_EQ(blob_items<MaterialPropertyBlob>(m->properties)->c4.g, 0.25f);  // as in the file: no sRGB encoding
    EXPECT_EQ(m->keywords.size, 0u);
}
