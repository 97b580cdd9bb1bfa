// Materials from blob assets: keywords and variant hashes, passes (shadow, extra, dropped,
// refused layouts), asset values, refused tables, and built-in materials.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/qv/engine/rendering/shader_blob_maker.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/material_blob_maker.h"
#include "tests/support/message_text.h"

namespace {

// Builds small blob assets in memory, turns them into materials and checks the records, pipeline
// rows and log messages that come out. ShaderProp rows go through material_shader into shader
// blobs, which the fixture keeps in a map under small numeric handles; a material blob names those
// handles, and its source callbacks look them up when make runs. A refused material gives handle
// 0, while a refused or skipped extra pass leaves the material standing. The tests of keyword
// lists need no device, and the last test uses the built-in blobs instead of made ones.
struct ShaderProp {
    const char* name;
    u8 type;
    u16 offset;
};

// Lays out the asset struct first, then a table of 20-byte property records, whose names are
// attached through the first field of each record. Offsets in props count 32-bit words of material
// data, not bytes. Nothing here checks that a property fits in words, so the caller has to pass a
// layout that does.
std::vector<u8> material_shader(u32 words, const std::vector<ShaderProp>& props) {
    BlobBytes s(sizeof(MaterialShaderBlobAsset));
    s.at<MaterialShaderBlobAsset>(0)->material_data_size = words;
    const u32 table = s.append(nullptr, (u32)props.size() * 20);
    s.ptr(offsetof(MaterialShaderBlobAsset, properties), table, (u32)props.size() * 20, "MaterialShaderPropertyBlob", 20);
    for (u32 i = 0; i < props.size(); ++i) {
        // The record is looked up again in each round, since attaching a name may grow the byte
        // array and move what an earlier pointer referred to.
        auto* p = s.at<MaterialShaderPropertyBlob>(table + i * 20);
        p->type = props[i].type;
        p->offset = props[i].offset;
        s.str(table + i * 20, props[i].name);
    }
    // The header's size is taken last, when the table and names are in place. A size taken earlier
    // would end before them, and that is the damage DamagedShaderBlobsRefuseTheMaterial makes on
    // purpose.
    s.at<MaterialShaderBlobAsset>(0)->header.asset_size = s.b.size();
    return s.b;
}

class RendererMaterialBlobTest : public RendererMaterialTest {
protected:
    void SetUp() override {
        RendererMaterialTest::SetUp();
        // Handle 1 is the base layout: color fills words 0 to 2, rough is word 3 and tint fills
        // words 4 to 6, so word 7 of the 8 is unused. AssetValuesGoThroughTheSetters reads words
        // 0, 3 and 6 by these numbers.
        blobs[1] = material_shader(8, {{"color", MAT_PROP_COLOR3, 0}, {"rough", MAT_PROP_FLOAT, 3}, {"tint", MAT_PROP_VEC3, 4}});
        // Handles 3 and 5 serve as shaders of extra passes. In 3 rough sits at word 3 as in the
        // base, so the pass can share the material's words; in 5 it sits at word 4, so the same
        // pass would read tint's first word as rough.
        blobs[3] = material_shader(8, {{"rough", MAT_PROP_FLOAT, 3}});
        blobs[5] = material_shader(8, {{"rough", MAT_PROP_FLOAT, 4}});
        ShaderBlobMaker v;
        // Two handles hold equal bytes, so a base and a pass can name different variants without
        // the code making a difference to the result.
        blobs[2] = blobs[4] = v.bytes();
        src.user = &blobs;
        // Returns a pointer straight into the stored vector, so the bytes must not be replaced
        // while a material is being made. A handle that is not in the map gives null here and
        // false from ready, which is how a test plays an asset that has not loaded.
        src.data = [](void* user, u64 h) -> void* {
            auto* map = (std::map<u64, std::vector<u8>>*)user;
            auto it = map->find(h);
            return it == map->end() ? nullptr : it->second.data();
        };
        src.ready = [](void* user, u64 h) -> b32 { return ((std::map<u64, std::vector<u8>>*)user)->count(h) != 0; };
    }
    // Passes a pointer into b's own bytes, so b must stay alive and unchanged during the call.
    // Zero means that the material was refused.
    u64 make(BlobBytes& b) { return renderer_create_material_from_source(&m, &src, b.at<MaterialBlobAsset>(0)); }
    const RendererPipelineRecord& row(u32 i) { return rows.reg.rows[i]; }

    std::map<u64, std::vector<u8>> blobs;
    MaterialAssetSource src = {};
};

TEST(MaterialKeywords, SortedNameValueListsHashWithSeparators) {
    TestArena arena;
    BlobBytes b(0);
    // Three records of 16 bytes, with the name at byte 0 and the value at byte 8. The writes at
    // table + 16 and table + 24 are thus the second record's name and value, and table + 40 is the
    // third record's value, whose name is left unset.
    const u32 table = b.append(nullptr, 3 * 16);
    b.str(table, "B");
    b.str(table + 16, "A");
    b.str(table + 24, "1");
    b.str(table + 40, "ignored value of an empty name");
    const char* list[MATERIAL_KEYWORDS_MAX];
    // A value is joined to its name with an underscore, a missing value adds nothing, and a record
    // without a name is dropped together with its value. Three records therefore give two
    // keywords, sorted although the table has B first.
    const u32 n = material_keywords_from_blob(b.at<MaterialKeywordBlob>(table), 3, list, &arena.allocator);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(list[0], "A_1");
    EXPECT_STREQ(list[1], "B");
    // The hash depends on the order of the list, so the sort is what lets two assets with the same
    // keywords in different order find the same variant. The empty list gives 0 and not the hash
    // of an empty string.
    EXPECT_EQ(material_variant_hash(list, n), fnv1a64_cstr("A_1|B"));
    EXPECT_EQ(material_variant_hash(list, 0), 0u);

    // A keyword that is the start of another sorts before it, so the order is plain string order
    // with the shorter name first.
    const char* prefix[] = {"AB", "A", "AA"};
    material_keywords_sort(prefix, 3);
    EXPECT_STREQ(prefix[0], "A");
    EXPECT_STREQ(prefix[1], "AA");
    EXPECT_STREQ(prefix[2], "AB");
}

TEST(MaterialKeywords, RendererAndAlphaCoverageKeywords) {
    const char* list[MATERIAL_KEYWORDS_MAX] = {"Z"};
    // The three flags after the count stand for G-buffer, upscaler and view modes, in that order.
    // The new keyword lands before Z, so the list is kept sorted on insertion and not merely
    // extended at its end.
    u32 n = material_keywords_add_renderer(list, 1, 1, 0, 0, nullptr);
    n = material_keywords_add_alpha_coverage(list, n, 1, RENDERER_ALPHA_COVERAGE_HW, nullptr);
    ASSERT_EQ(n, 2u) << "the G-buffer never takes an alpha coverage keyword";
    EXPECT_STREQ(list[0], "QV_RENDERER_GBUFFER");
    // Two flags set in one call add two keywords, taking the count from 2 to 4. The G-buffer
    // keyword from the earlier call stays in the list, since a cleared flag removes nothing.
    n = material_keywords_add_renderer(list, n, 0, 1, 1, nullptr);
    EXPECT_EQ(n, 4u);
    EXPECT_TRUE(material_keywords_contain(list, n, "QV_RENDERER_TAAU"));
    EXPECT_TRUE(material_keywords_contain(list, n, "QV_RENDERER_VIEW_MODES"));
    const char* plain[MATERIAL_KEYWORDS_MAX];
    EXPECT_EQ(material_keywords_add_alpha_coverage(plain, 0, 0, RENDERER_ALPHA_COVERAGE_OFF, nullptr), 0u);
    EXPECT_EQ(material_keywords_add_alpha_coverage(plain, 0, 0, RENDERER_ALPHA_COVERAGE_MASK, nullptr), 1u);
    EXPECT_STREQ(plain[0], "QV_RENDERER_ALPHA_COVERAGE_MASK");
    // A colour and a vector of the same width may stand in for each other, but a different width
    // is refused, since the value would cover another number of words. The word count below
    // multiplies by the array length: 16 words for a matrix, times 2, gives 32.
    EXPECT_TRUE(material_property_types_compatible(MAT_PROP_COLOR4, MAT_PROP_VEC4));
    EXPECT_FALSE(material_property_types_compatible(MAT_PROP_VEC3, MAT_PROP_COLOR4));
    EXPECT_EQ(material_property_type_words(MAT_PROP_MAT4, 2), 32u);
}

TEST_F(RendererMaterialBlobTest, KeywordsChooseTheVariantAndNoneGiveZero) {
    BlobBytes plain = material_blob({}, {});
    const u64 a = make(plain);
    ASSERT_NE(a, 0u);
    // The variant hash is read from the pipeline row that the material points to, because the
    // keywords pick the pipeline and are not checked on the material record itself.
    EXPECT_EQ(row(renderer_material_shared(&m, a)->pipeline_index).variant_hash, 0u);
    EXPECT_STREQ(row(0).name, "shaders/test.glsl");
    BlobBytes kw = material_blob({{"B", ""}, {"A", "1"}}, {});
    const u64 b = make(kw);
    EXPECT_EQ(row(renderer_material_shared(&m, b)->pipeline_index).variant_hash, fnv1a64_cstr("A_1|B"));
    // The property count comes from the shader blob's layout, which has color, rough and tint. The
    // material asset itself lists no values here.
    EXPECT_EQ(renderer_material_shared(&m, b)->base.property_count, 3u);
}

TEST_F(RendererMaterialBlobTest, ShadowPassesTakeTheDefaultSlopeBiasOnlyForZero) {
    // Each pair holds the asset's bias and the bias expected in the pipeline. Zero counts as not
    // set and becomes -3.4, while 1.5 passes through unchanged, so an asset cannot ask for a bias
    // of exactly zero.
    const f32 cases[][2] = {{0.0f, -3.4f}, {1.5f, 1.5f}};
    for (const auto& c : cases) {
        BlobBytes b = material_blob({}, {{"shaders/shadow.glsl", RENDERER_PHASE_SHADOW, 0}}, c[0]);
        const RendererMaterial* r = renderer_material_shared(&m, make(b));
        // A shadow pass gets its own index on the material and takes none of the extra-pass slots,
        // which is why the extra count below stays 0. The index has to be tested before it is used
        // to reach a row.
        ASSERT_NE(r->shadow_pipeline_index, RENDERER_MATERIAL_NO_INDEX);
        const GpuPipelineDesc* d = row(r->shadow_pipeline_index).desc;
        EXPECT_EQ(d->slope_scaled_depth_bias, c[1]);
        EXPECT_EQ(d->cull_mode, (u32)GPU_CULL_NONE);
        EXPECT_TRUE(d->color_write_disabled);
        EXPECT_TRUE(d->depth_clip_disable);
        EXPECT_EQ(r->extra_pass_count, 0u);
    }
}

TEST_F(RendererMaterialBlobTest, SixExtraPassesKeepFourAndSayOnce) {
    std::vector<Pass> passes;
    const char* names[] = {"p0", "p1", "p2", "p3", "p4", "p5"};
    // The orders run from 10 to 15 so that a kept pass can be told by its number: slot 3 must hold
    // 13, which shows that the first four were kept in the order given.
    for (i32 i = 0; i < 6; ++i) passes.push_back({names[i], RENDERER_PHASE_HDR_TRANSPARENT, 10 + i});
    BlobBytes b = material_blob({}, passes);
    TestLogCapture log;
    const RendererMaterial* r = renderer_material_shared(&m, make(b));
    EXPECT_EQ(r->extra_pass_count, 4u);
    EXPECT_EQ(r->extra_order[3], 13);
    EXPECT_EQ(row(r->extra_pipeline[0]).name_hash, fnv1a32_cstr("p0"));
    // The message names the first pass that was left out, p4, and appears once although p5 is
    // dropped as well.
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MATERIAL_BLOB_MSG_PASSES_DROPPED, "shaders/test.glsl", 4, "p4")));
    EXPECT_EQ(log.count(LOG_ERROR, "later ones are dropped"), 1);
    // max_passes_per_instance 4 holds the base and three extras: the fourth extra is reported.
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MATERIAL_BLOB_MSG_MAX_PASSES, "shaders/test.glsl", 4, 4)));
}

TEST_F(RendererMaterialBlobTest, APassWithAnotherLayoutIsRefusedAndTheMaterialStays) {
    // The last two numbers of each pass are its shader and variant handles. Handle 5 has rough at
    // another word, handle 3 agrees with the base, and handle 9 is in no map entry, so that pass
    // counts as not ready.
    BlobBytes b = material_blob({}, {{"shaders/moved.glsl", RENDERER_PHASE_HDR_OPAQUE, 0, 5, 4},
                                     {"shaders/fits.glsl", RENDERER_PHASE_HDR_OPAQUE, 1, 3, 4},
                                     {"shaders/late.glsl", RENDERER_PHASE_HDR_OPAQUE, 2, 9, 4}});
    TestLogCapture log;
    const u64 h = make(b);
    ASSERT_NE(h, 0u);
    // The numbers give the pass's word offset and size and then the base's: rough is at word 4
    // with 1 word against word 3 with 1 word. The pass that is not ready adds no error of its own.
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
              qv_test_msg(RENDERER_MATERIAL_BLOB_MSG_PASS_LAYOUT, "shaders/test.glsl", "shaders/moved.glsl", "rough", 4, 1, 3, 1));
    const RendererMaterial* r = renderer_material_shared(&m, h);
    ASSERT_EQ(r->extra_pass_count, 1u) << "the matching pass stays; the one not ready is skipped";
    EXPECT_EQ(row(r->extra_pipeline[0]).name_hash, fnv1a32_cstr("shaders/fits.glsl"));

    // A property that the base layout lacks has no words to read from, so its pass is refused even
    // though word 3 is within the data. The material is still made, without extra passes.
    blobs[5] = material_shader(8, {{"gloss", MAT_PROP_FLOAT, 3}});
    log.clear();
    BlobBytes missing = material_blob({}, {{"shaders/extra.glsl", RENDERER_PHASE_HDR_OPAQUE, 0, 5, 4}});
    EXPECT_EQ(renderer_material_shared(&m, make(missing))->extra_pass_count, 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
              qv_test_msg(RENDERER_MATERIAL_BLOB_MSG_PASS_MISSING_PROPERTY, "shaders/test.glsl", "shaders/extra.glsl", "gloss"));
}

TEST_F(RendererMaterialBlobTest, TablesOfAnotherTypeRefuseTheMaterial) {
    BlobBytes b = material_blob({}, {});
    // The records are valid keywords, but the table is tagged with the type name of another
    // record. The tag alone must be enough to refuse it, before the bytes are read as something
    // they are not.
    keywords(b, offsetof(MaterialBlobAsset, keywords), {{"A", ""}}, "MaterialPassBlob");
    TestLogCapture log;
    EXPECT_EQ(make(b), 0u);
    EXPECT_EQ(log.count(LOG_ERROR, "table keywords"), 1);
    // A refusal has to leave no reference behind, so the check of the tables comes before anything
    // is kept.
    EXPECT_EQ(m.refs.count, 0u);

    BlobBytes torn = material_blob({}, {{"p", RENDERER_PHASE_HDR_OPAQUE, 0}});
    torn.at<MaterialBlobAsset>(0)->passes.size = 150;  // not a whole number of records
    log.clear();
    EXPECT_EQ(make(torn), 0u);
    EXPECT_EQ(log.count(LOG_ERROR, "table passes"), 1);
}

// Cooked shader blobs come from disk: one whose tables reach past the size its header gives, or
// whose property records are misaligned, refuses the material with one ERROR naming the file.
TEST_F(RendererMaterialBlobTest, DamagedShaderBlobsRefuseTheMaterial) {
    BlobBytes b = material_blob({}, {});
    // Copies of the undamaged bytes are put back before each case, so each one carries a single
    // fault and cannot be refused because of the case before it.
    const std::vector<u8> shader = blobs[1], variant = blobs[2];
    struct Case {
        const char* what;
        u64 handle;
        void (*damage)(std::vector<u8>&);
    } cases[] = {
        {"shader header shorter than its properties", 1,
         [](std::vector<u8>& v) { ((BlobAssetHeader*)v.data())->asset_size = sizeof(MaterialShaderBlobAsset); }},
        {"misaligned properties", 1, [](std::vector<u8>& v) { ((MaterialShaderBlobAsset*)v.data())->properties.offset += 1; }},
        {"variant code past its end", 2,
         [](std::vector<u8>& v) { ((ShaderVariantBlobAsset*)v.data())->vs_bytecode = {8, 4096, 1, reflect_type_hash("u8")}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        blobs[1] = shader;
        blobs[2] = variant;
        c.damage(blobs[c.handle]);
        TestLogCapture log;
        EXPECT_EQ(make(b), 0u);
        EXPECT_EQ(log.count(LOG_ERROR, "shader blob 'shaders/test.glsl' is damaged"), 1) << log.text();
    }
    blobs[1] = shader;
    blobs[2] = variant;
    // The same material blob works again with the undamaged bytes, which shows that the refusals
    // came from the damage and that a failed attempt does not block a later one.
    EXPECT_NE(make(b), 0u);
}

TEST_F(RendererMaterialBlobTest, AssetValuesGoThroughTheSetters) {
    BlobBytes b = material_blob({}, {});
    // Each property record takes 36 bytes, and its name is attached at the record's start as in
    // the shader table. The type and value have to be written for each record, since the table
    // begins as blank space.
    const u32 table = b.append(nullptr, 3 * 36);
    b.ptr(offsetof(MaterialBlobAsset, properties), table, 3 * 36, "MaterialPropertyBlob", 36);
    const struct {
        const char* name;
        MaterialPropertyType type;
        vec4 v;
    } values[] = {{"color", MAT_PROP_COLOR3, {1, 1, 1, 0}}, {"rough", MAT_PROP_VEC3, {1, 2, 3, 0}}, {"tint", MAT_PROP_COLOR3, {0, 0, 1, 0}}};
    for (u32 i = 0; i < 3; ++i) {
        MaterialPropertyBlob* p = b.at<MaterialPropertyBlob>(table + i * 36);
        p->type = values[i].type;
        p->v4 = values[i].v;
        b.str(table + i * 36, values[i].name);
    }
    TestLogCapture log;
    const u64 h = make(b);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
              qv_test_msg(RENDERER_MATERIAL_BLOB_MSG_TYPE_IGNORED, "shaders/test.glsl", "rough", "MAT_PROP_FLOAT", "MAT_PROP_VEC3"));
    EXPECT_EQ(word_f(h, 0), 1.0f);
    // The refused value leaves rough at 0 and does not spill its second and third numbers into
    // tint. Word 6 is tint's third component, the single 1 in its value.
    EXPECT_EQ(word_f(h, 3), 0.0f);
    EXPECT_EQ(word_f(h, 6), 1.0f);
    MaterialProperty* p;
    RendererMaterial* r;
    ASSERT_TRUE(material_find_property(&m, h, "tint", &r, &p));
    EXPECT_EQ(p->type, (u32)MAT_PROP_COLOR3) << "a VEC3 set as COLOR3 takes the asset's kind";
}

TEST_F(RendererMaterialBlobTest, BuiltInMaterialsComeFromTheCompiledBlobs) {
    const u64 h = renderer_create_builtin_material(&m, "standard_static", standard_static_variant_blob(),
                                                   material_shader_blob_standard());
    const RendererMaterial* r = renderer_material_shared(&m, h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->buffer_view.count, STANDARD_MAT_WORDS);
    EXPECT_EQ(r->base.property_count, 17u);
    const RendererPipelineRecord& p = row(r->pipeline_index);
    EXPECT_EQ(p.variant_hash, 0u);
    // The renderer's geometry tables, in register order.
    const u32 tables[6] = {MAT_SRV_DRAW_DATA, MAT_SRV_INSTANCE_INDICES, MAT_SRV_VERTEX_DATA,
                           MAT_SRV_MATERIAL_DATA, MAT_SRV_TRANSFORMS, MAT_SRV_BONE_DATA};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(p.srv_semantics[i], tables[i]) << "slot " << i;
    // Then the clustered lights' buffers, published by their feature, and the lighting block.
    EXPECT_EQ(p.srv_semantics[6], (u32)MAT_SRV_EXTERNAL);
    EXPECT_EQ(p.srv_semantics[7], (u32)MAT_SRV_EXTERNAL);
    ASSERT_EQ(p.ub_count, 3u);
    EXPECT_EQ(p.ub_semantics[1], (u32)MAT_UB_LIGHTING);
    EXPECT_EQ(p.ub_name_hashes[2], reflect_type_hash("_QvProbes")) << "the reflection captures' list";
    EXPECT_EQ(p.cull_mode, (u32)GPU_CULL_BACK);
    // Without bindless tables the albedo binding is fed by the "albedo" property, whose texture
    // joins the binding key and fills the draw's texture binding.
    ASSERT_FALSE(gpu_bindless_supported());
    MaterialProperty* albedo;
    RendererMaterial* rec;
    ASSERT_TRUE(material_find_property(&m, h, "albedo", &rec, &albedo));
    // The binding stores the property's position in the material's own array, found by subtracting
    // the array's start from the property's address. An index keeps its meaning when the record is
    // looked up again.
    EXPECT_EQ(r->tex_mat_prop[0], (i32)(albedo - rec->base.properties));
    GpuBindings b = {};
    renderer_material_fill_textures(&p, r, &b);
    // Slot 0 is albedo, which the material feeds, and slots 1 to 10 are filled with defaults here.
    // Those defaults have to suit the texture's kind as well as its colour: slot 1 needs a cube
    // and slot 6 a 3D texture.
    EXPECT_EQ(b.texture_count, 11u);
    EXPECT_EQ(gpu_texture_id(b.textures[0]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_WHITE]));
    // Without ambient occlusion "qv_ao" is white: nothing occluded.
    EXPECT_EQ(gpu_texture_id(b.textures[4]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_WHITE]));
    // Without screen-space reflections "qv_ssr" is black: nothing reflected.
    EXPECT_EQ(gpu_texture_id(b.textures[5]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_BLACK]));
    // Without the height fog's volume "qv_fog_volume" is the black 3D default.
    EXPECT_EQ(gpu_texture_id(b.textures[6]), gpu_texture_id(m.defaults_3d[TEX_DEFAULT_BLACK]));
    // Without clouds "qv_cloud_shadow" is white: the sun gets through.
    EXPECT_EQ(gpu_texture_id(b.textures[7]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_WHITE]));
    // Without reflection captures "qv_probes" is black.
    EXPECT_EQ(gpu_texture_id(b.textures[8]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_BLACK]));
    // Without clouds "qv_clouds" is black (nothing laid over the surface).
    EXPECT_EQ(gpu_texture_id(b.textures[9]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_BLACK]));
    // Without an emission map "emission_map" is white: the emissive colour glows as it is.
    EXPECT_EQ(gpu_texture_id(b.textures[10]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_WHITE]));
    // Without the sky feature "qv_env" and "qv_brdf" hold their defaults: a white cube, a black table.
    EXPECT_EQ(gpu_texture_id(b.textures[1]), gpu_texture_id(m.defaults_cube[TEX_DEFAULT_WHITE]));
    EXPECT_EQ(gpu_get_texture_sample_class(b.textures[1]), 3u);
    EXPECT_EQ(gpu_texture_id(b.textures[2]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_BLACK]));
    // Without shadows "qv_shadow" reads white.
    EXPECT_EQ(gpu_texture_id(b.textures[3]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_WHITE]));
    // The key is copied out before the texture changes, because r may point at the very record
    // that the setter updates. Draws that share a key share their bindings, so a new texture must
    // give a new key.
    const u64 key = r->binding_id;
    material_set_texture(&m, h, "albedo", m.defaults_2d[TEX_DEFAULT_BLACK]);
    EXPECT_NE(renderer_material_shared(&m, h)->binding_id, key);
    renderer_material_fill_textures(&p, renderer_material_shared(&m, h), &b);
    EXPECT_EQ(gpu_texture_id(b.textures[0]), gpu_texture_id(m.defaults_2d[TEX_DEFAULT_BLACK]));

    // Slots 0 to 2 are the plain, G-buffer and upscaler variants, and slots 3 to 5 are the same
    // three with view modes. A view-mode slot is chosen when it is filled; otherwise the choice
    // falls back by three.
    const void* table[6] = {standard_static_variant_blob(), standard_static_gbuffer_variant_blob(), nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(renderer_pick_pipeline_variant(&m, table), 0u);
    m.desc.gbuffer = 1;
    EXPECT_EQ(renderer_pick_pipeline_variant(&m, table), 1u);
    m.desc.view_modes = 1;
    EXPECT_EQ(renderer_pick_pipeline_variant(&m, table), 1u) << "no view-mode variant in the table";
    m.desc.taau = 1;
    // The upscaler wins over the G-buffer when both are on. The answer is 2 although slot 2 is
    // empty in this table, so an index does not promise that there is a blob behind it.
    EXPECT_EQ(renderer_pick_pipeline_variant(&m, table), 2u);

    // A description refilled from the mode's blob: its render state over the blob's, its depth
    // compare function kept, both switches recorded; no blob for the mode leaves it as it was.
    MaterialDesc md = {};
    // These values differ from what a blob might bring, so the checks after the refill can tell
    // the description's own state from the blob's. The copy in unset gives each later round the
    // same start.
    md.pipeline.name = "before";
    md.pipeline.cull_mode = GPU_CULL_NONE;
    md.pipeline.depth_test = 1;
    md.pipeline.depth_write = 0;
    md.pipeline.depth_compare = GPU_COMPARE_LESS_EQUAL;
    const MaterialDesc unset = md;
    m.desc.view_modes = 0;
    // G-buffer and upscaler are both still on from the checks above, so the missing upscaler blob
    // is the one wanted. The G-buffer blob is not used in its place, and the call still returns
    // true.
    EXPECT_TRUE(renderer_pick_pipeline_variant(&m, &md, grass_blade_gbuffer_variant_blob(), nullptr, "grass_blade"));
    EXPECT_STREQ(md.pipeline.name, "before") << "no upscaler blob: the pipeline stays";
    EXPECT_FALSE(md.is_taau);
    struct Mode {
        b32 gbuffer, taau;
        // The mask tells which variant was taken: 0x7 has bits 0, 1 and 2 set, and 0x2b has bits
        // 0, 1, 3 and 5. The first row has no mask to check, since the plain mode leaves the
        // description alone.
        u32 output_mask;
    } modes[] = {{0, 0, 0}, {1, 0, 0x7}, {1, 1, 0x2b}};
    for (const Mode& mode : modes) {
        md = unset;
        m.desc.gbuffer = mode.gbuffer;
        m.desc.taau = mode.taau;
        EXPECT_TRUE(renderer_pick_pipeline_variant(&m, &md, grass_blade_gbuffer_variant_blob(), grass_blade_taau_variant_blob(),
                                                   "grass_blade"));
        if (!mode.gbuffer) {
            EXPECT_EQ(memcmp(&md, &unset, sizeof md), 0) << "the plain mode keeps the built-in pipeline";
            continue;
        }
        EXPECT_STREQ(md.pipeline.name, "grass_blade");
        EXPECT_EQ(md.pipeline.fs_output_mask, mode.output_mask);
        EXPECT_EQ(md.pipeline.cull_mode, (u32)GPU_CULL_NONE);
        EXPECT_TRUE(md.pipeline.depth_test);
        EXPECT_FALSE(md.pipeline.depth_write);
        EXPECT_EQ(md.pipeline.depth_compare, (u32)GPU_COMPARE_LESS_EQUAL);
        EXPECT_EQ(md.is_gbuffer, mode.gbuffer);
        EXPECT_EQ(md.is_taau, mode.taau);
    }
    // With view modes the view-mode blob of the picked variant takes its place where there is one.
    const ShaderVariantBlobAsset* six[6] = {standard_static_variant_blob(), standard_static_gbuffer_variant_blob(),
                                            standard_static_taau_variant_blob(), nullptr,
                                            standard_static_gbuffer_view_modes_variant_blob(), nullptr};
    m.desc.gbuffer = 1;
    m.desc.taau = 0;
    m.desc.view_modes = 1;
    md = unset;
    EXPECT_TRUE(renderer_pick_pipeline_variant_with_view_modes(&m, &md, six, "standard_static"));
    GpuPipelineDesc want;
    // Holds the same cull mode, depth test and depth write as unset, so want is built from the
    // expected blob under equal state and its code can be compared with the picked one.
    const ShaderPipelineStateBlob state = {GPU_CULL_NONE, 1, 0};
    ASSERT_TRUE(renderer_pipeline_desc_from_blob(standard_static_gbuffer_view_modes_variant_blob(), "standard_static", &state, &want));
    EXPECT_EQ(md.pipeline.fs_code, want.fs_code) << "the G-buffer's view-mode variant";
    m.desc.taau = 1;
    md = unset;
    EXPECT_TRUE(renderer_pick_pipeline_variant_with_view_modes(&m, &md, six, "standard_static"));
    ASSERT_TRUE(renderer_pipeline_desc_from_blob(standard_static_taau_variant_blob(), "standard_static", &state, &want));
    EXPECT_EQ(md.pipeline.fs_code, want.fs_code) << "no upscaler view-mode blob: the upscaler variant";
    m.desc.gbuffer = m.desc.taau = m.desc.view_modes = 0;
}

}  // namespace
