/*
 * Checks how glTF materials become cooked material blobs, along three routes: standard, custom (an
 * "extras" description) and toon (an extension). A typical test builds a small document with one
 * primitive per material, parses it, cooks a stand-alone shader blob, and hands both to an
 * importer that writes into a blob builder. The shader steers the result, since the properties it
 * declares decide what is written and under which type. The built material is read straight out of
 * the builder, so the builder has to outlive the checks. Refused input is checked through a null
 * result and, for most refusals, the captured log message.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/qvtext.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

// A cooked material shader declaring (name, type) properties, as the renderer cooks them.
static std::vector<u8> make_shader(const std::vector<std::pair<const char*, u32>>& props) {
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    auto* root = (MaterialShaderBlobAsset*)blob_builder_alloc(&b, sizeof(MaterialShaderBlobAsset), 8);
    // The property array is reserved at its full size before any name is pushed, and p is written
    // through after those pushes, so the loop relies on the builder keeping this address valid.
    auto* p = (MaterialShaderPropertyBlob*)blob_builder_alloc_array(
        &b, &root->properties, sizeof(MaterialShaderPropertyBlob), 4, reflect_type_hash("MaterialShaderPropertyBlob"),
        (u32)props.size());
    for (size_t i = 0; i < props.size(); ++i) {
        blob_builder_push_string(&b, &p[i].name, props[i].first, (u32)strlen(props[i].first));
        p[i].type = (u8)props[i].second;
    }
    // The finished blob is placed in this local arena, which ends with the function.
    TestArena out;
    void* bytes = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &out.allocator, &bytes, &size);
    ((BlobAssetHeader*)bytes)->asset_size = size;
    // Copying into a vector gives the caller bytes that outlive the arena. Tests keep that vector
    // alive for as long as they use the shader pointer cast from its data.
    return std::vector<u8>((u8*)bytes, (u8*)bytes + size);
}

// Nine properties, two of them there for the edges: "tiling" is a VEC2, which the importer leaves
// out, and "other" is a name it has no value for, which comes out as 0. So 9 declared give 8
// written.
static const std::vector<std::pair<const char*, u32>> k_standard_props = {
    {"color", MAT_PROP_VEC4},          {"smoothness", MAT_PROP_FLOAT},     {"metallic", MAT_PROP_FLOAT},
    {"emission_intensity", MAT_PROP_FLOAT}, {"emission_color", MAT_PROP_COLOR3}, {"albedo", MAT_PROP_TEXTURE},
    {"normal_map", MAT_PROP_TEXTURE},  {"tiling", MAT_PROP_VEC2},          {"other", MAT_PROP_FLOAT}};

// Owns the builder that a material is written into. root points into that builder's memory and is
// read in place without finishing the blob, so it is good only while this object lives. Use one
// object per material.
struct BuiltMaterial {
    BlobBuilder b;
    MaterialBlobAsset* root = nullptr;
    BuiltMaterial() { blob_builder_begin_with(&b, 0, nullptr); }
    ~BuiltMaterial() { blob_builder_end(&b); }
    // Walks the array from the front, so the first of two equal names would win, and null means
    // the property was not written. root must be set before the call, as it is read without a
    // check.
    const MaterialPropertyBlob* prop(const char* name) const {
        const auto* p = blob_items<MaterialPropertyBlob>(root->properties);
        for (u32 i = 0; i < blob_ptr_count(&root->properties); ++i)
            if (blob_str(p[i].name) == name) return &p[i];
        return nullptr;
    }
    // Keeps the blob's order, so a test can compare the sequence of keywords and not just which
    // ones are present.
    std::vector<std::string> keywords() const {
        std::vector<std::string> out;
        const auto* k = blob_items<MaterialKeywordBlob>(root->keywords);
        for (u32 i = 0; i < blob_ptr_count(&root->keywords); ++i) out.push_back(blob_str(k[i].name));
        return out;
    }
};

// A fixture with one triangle per material (static), materials as JSON, and n textures over n images.
static GltfFixture with_materials(const std::vector<std::string>& materials, u32 textures = 0, bool skinned_too = false) {
    GltfFixture f;
    // One position accessor serves every primitive; only the material index differs between them,
    // so primitive i uses material i.
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string prims;
    for (size_t i = 0; i < materials.size(); ++i)
        prims += std::string(i ? "," : "") + GltfFixture::primitive(pos, -1, (i64)i);
    f.meshes = {R"({"name":"m","primitives":[)" + prims + "]}"};
    f.nodes = {R"({"mesh":0})"};
    f.materials = materials;
    (void)skinned_too;
    // With no textures the document gets neither an "images" nor a "textures" list, and a texture
    // count of 0 is what the importer sees.
    if (textures) {
        std::string imgs, texs;
        // Texture i points at image i, which is named "img" plus i. A path such as /hero/img1.qvt
        // therefore shows that texture 1 was followed to image 1.
        for (u32 i = 0; i < textures; ++i) {
            imgs += std::string(i ? "," : "") + "{\"name\":\"img" + std::to_string(i) + "\"}";
            texs += std::string(i ? "," : "") + "{\"source\":" + std::to_string(i) + "}";
        }
        // The fragment ends in a comma because further top-level members must follow it for the
        // JSON to be valid.
        f.extra_top = "\"images\":[" + imgs + "],\"textures\":[" + texs + "],";
    }
    return f;
}

TEST(StandardMaterial, StateKeywordsAndPassByAlphaMode) {
    TestLaneScope lane;
    import_test_types();
    // The shared list has no "alpha_cutoff", so this test adds it to a copy in order to see which
    // cutoff value is written.
    std::vector<std::pair<const char*, u32>> props = k_standard_props;
    props.push_back({"alpha_cutoff", MAT_PROP_FLOAT});
    std::vector<u8> shader = make_shader(props);
    auto* sh = (const MaterialShaderBlobAsset*)shader.data();
    // Material 0 gives a cutoff of 0.7 but no alpha mode, which in glTF means OPAQUE. Its cutoff
    // must therefore be ignored and the property must read 0, not 0.7.
    Parsed p(with_materials({R"({"name":"o","alphaCutoff":0.7})",
                             R"({"name":"m","alphaMode":"MASK","alphaCutoff":0.3})",
                             R"({"name":"b","alphaMode":"BLEND","doubleSided":true})"}));
    ASSERT_TRUE(p.ok);
    // The order is part of the check, because the whole keyword vector is compared further down.
    const std::vector<std::string> base = {"QV_RENDERER_SHADOWS", "QV_RENDERER_LIGHTING_CLUSTERS", "QV_RENDERER_IBL",
                                           "QV_RENDERER_GTAO", "QV_RENDERER_FOG"};
    struct Case {
        u32 material;
        // Asks for the cutout treatment whatever the alpha mode. In the last row this sets the
        // cutout flag and adds the shadow pass to an opaque material, but brings neither the
        // cutout keyword nor a cutoff value.
        b32 force;
        b32 skinned;
        u32 depth_write, cull, transparent, cutout, passes;
        const char* last_keyword;  // beyond the base five, or null
        f32 cutoff;                // the "alpha_cutoff" property: the glTF's cutoff for MASK only
    };
    // The rows are opaque, opaque and skinned, masked, blended, and opaque with the cutout forced.
    // Only the blended one stops writing depth, and its missing back-face culling comes from
    // "doubleSided".
    const Case cases[] = {
        {0, 0, 0, 1, GPU_CULL_BACK, 0, 0, 0, nullptr, 0.0f},
        {0, 0, 1, 1, GPU_CULL_BACK, 0, 0, 0, nullptr, 0.0f},
        {1, 0, 0, 1, GPU_CULL_BACK, 0, 1, 1, "QV_RENDERER_ALPHA_CUTOUT", 0.3f},
        {2, 0, 0, 0, GPU_CULL_NONE, 1, 0, 0, "QV_RENDERER_TRANSPARENT", 0.0f},
        {0, 1, 0, 1, GPU_CULL_BACK, 0, 1, 1, nullptr, 0.0f},
    };
    for (const Case& c : cases) {
        BuiltMaterial m;
        m.root = gltf_import_standard_material(&p.imp, c.material, sh, "/shaders/renderer/standard.glsl", "hero/",
                                               c.force, c.skinned, &m.b);
        // Gives each row its own number in a failure message: the five rows trace as 0, 100, 10,
        // 20 and 1.
        SCOPED_TRACE(c.material * 10 + c.force + 100 * c.skinned);
        EXPECT_EQ(blob_str(m.root->shader_source.path), "/shaders/renderer/standard.glsl");
        EXPECT_EQ(m.root->shader_source.typehash, reflect_type_hash("ShaderVariantBlobAsset"));
        EXPECT_EQ(m.root->depth_test, 1u);
        EXPECT_EQ(m.root->depth_compare, GPU_COMPARE_GREATER_EQUAL);
        EXPECT_EQ(m.root->depth_write, c.depth_write);
        EXPECT_EQ(m.root->cull_mode, c.cull);
        EXPECT_EQ(m.root->is_transparent, c.transparent);
        EXPECT_EQ(m.root->alpha_cutoff, c.cutout);
        // The property is asserted first because the next line reads through the pointer, and prop
        // gives null for a missing name.
        ASSERT_TRUE(m.prop("alpha_cutoff"));
        EXPECT_FLOAT_EQ(m.prop("alpha_cutoff")->f, c.cutoff);
        EXPECT_EQ(m.root->blend.enabled, c.transparent);
        if (c.transparent) {
            EXPECT_EQ(m.root->blend.src_factor, (u32)GPU_BLEND_SRC_ALPHA);
            EXPECT_EQ(m.root->blend.dst_factor_alpha, (u32)GPU_BLEND_ONE_MINUS_SRC_ALPHA);
        }
        std::vector<std::string> want = base;
        // The skinning keyword goes in front of the base five and the alpha mode's keyword behind
        // them, so a skinned opaque material has six, starting with QV_RENDERER_SKINNED.
        if (c.skinned) want.insert(want.begin(), "QV_RENDERER_SKINNED");
        if (c.last_keyword) want.push_back(c.last_keyword);
        EXPECT_EQ(m.keywords(), want);
        // The cutout materials carry one extra pass, for shadows. The count is an assertion
        // because the block below reads the first pass.
        ASSERT_EQ(blob_ptr_count(&m.root->passes), c.passes);
        if (c.passes) {
            const auto* pass = blob_items<MaterialPassBlob>(m.root->passes);
            EXPECT_EQ(blob_str(pass->source), GLTF_STANDARD_SHADOW_CUTOUT_SHADER);
            EXPECT_EQ(pass->phase, RENDERER_PHASE_SHADOW);
            EXPECT_EQ(pass->depth_bias, -800.0f);
            EXPECT_EQ(pass->slope_scaled_depth_bias, -8.0f);
            EXPECT_EQ(pass->keywords.type_size, 16u);
        }
    }
}

TEST(StandardMaterial, PropertiesFollowTheShader) {
    TestLaneScope lane;
    import_test_types();
    std::vector<u8> shader = make_shader(k_standard_props);
    // Material 0 repeats its factors outside "pbrMetallicRoughness", where glTF does not define
    // them, with the same values as inside. Its emissive strength is negative, and material 1
    // pairs a black emissive factor with a strength of 1.
    Parsed p(with_materials({R"({"baseColorFactor":[0.5,0.5,0.5,0.3],"roughnessFactor":0.25,"metallicFactor":0.4,
        "emissiveFactor":[1,0,0],"pbrMetallicRoughness":{"baseColorTexture":{"index":1},"roughnessFactor":0.25,
        "baseColorFactor":[0.5,0.5,0.5,0.3],"metallicFactor":0.4},
        "extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":-1}}})",
                             R"({"emissiveFactor":[0,0,0],"pbrMetallicRoughness":{"baseColorTexture":{"index":0}},
        "extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":1}}})"},
                            2));
    ASSERT_TRUE(p.ok);
    // Set by hand after the parse, so the document itself stays valid. With two textures the valid
    // indices are 0 and 1, which makes 2 the first one out of range.
    p.imp.document.materials[0].normal_texture = 2;  // the texture count: past the end
    BuiltMaterial m;
    m.root = gltf_import_standard_material(&p.imp, 0, (const MaterialShaderBlobAsset*)shader.data(), "s", "hero/", 0, 0,
                                           &m.b);
    // VEC2 is not written; every other declared property is, in the shader's order.
    EXPECT_EQ(blob_ptr_count(&m.root->properties), 8u);
    EXPECT_EQ(m.root->properties.type_size, 36u);
    const MaterialPropertyBlob* color = m.prop("color");
    ASSERT_TRUE(color);
    // The shader declares "color" as VEC4, yet it is stored as COLOR4, so the stored type may
    // differ from the declared one.
    EXPECT_EQ(color->type, MAT_PROP_COLOR4);
    // The linear 0.5 is stored sRGB encoded: 1.055 x 0.5^(1/2.4) - 0.055 = 0.735357. Alpha is not
    // a colour and keeps its 0.3 unchanged.
    EXPECT_NEAR(color->c4.r, 0.735357f, 1e-5f);
    EXPECT_EQ(color->c4.a, 0.3f);
    // Smoothness is the opposite of roughness: 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(m.prop("smoothness")->f, 0.75f);
    EXPECT_FLOAT_EQ(m.prop("metallic")->f, 0.4f);
    // The strength of -1 is held at 0, so the intensity cannot become negative.
    EXPECT_EQ(m.prop("emission_intensity")->f, 0.0f);
    EXPECT_EQ(m.prop("other")->f, 0.0f);
    EXPECT_EQ(m.prop("emission_color")->type, MAT_PROP_COLOR3);
    EXPECT_EQ(m.prop("emission_color")->c3.r, 1.0f);
    EXPECT_EQ(m.prop("emission_color")->c3.a, 1.0f);
    // albedo names texture 1, whose image is image 1
    EXPECT_EQ(blob_str(m.prop("albedo")->texture.path), "/hero/img1.qvt");
    // normalTexture 2 equals the texture count: a reference without a path, typed all the same.
    EXPECT_EQ(m.prop("normal_map")->texture.path.len, 0u);
    EXPECT_EQ(m.prop("normal_map")->texture.type_size, 112u);
    EXPECT_EQ(m.prop("normal_map")->texture.typehash, reflect_type_hash("TextureBlobAsset"));

    BuiltMaterial second;
    second.root = gltf_import_standard_material(&p.imp, 1, (const MaterialShaderBlobAsset*)shader.data(), "s", "hero/",
                                                0, 0, &second.b);
    // The emissive factor of this material is black, yet the intensity is not 0: this scalar
    // follows the strength alone, and the factor goes to "emission_color" instead.
    EXPECT_FLOAT_EQ(second.prop("emission_intensity")->f, 39321.6f);
    EXPECT_EQ(blob_str(second.prop("albedo")->texture.path), "/hero/img0.qvt");

    // A shader that declares nothing: an empty array that still carries its type.
    std::vector<u8> bare = make_shader({});
    BuiltMaterial empty;
    empty.root = gltf_import_standard_material(&p.imp, 0, (const MaterialShaderBlobAsset*)bare.data(), "s", "", 0, 0,
                                               &empty.b);
    // No elements, but the element size and type hash are still filled in, so a reader can check
    // the array's type without a special case for an empty one.
    EXPECT_EQ(empty.root->properties.size, 0u);
    EXPECT_EQ(empty.root->properties.type_size, 36u);
    EXPECT_EQ(empty.root->properties.typehash, reflect_type_hash("MaterialPropertyBlob"));
}

TEST(StandardMaterial, SrgbEncodeDecodesBackToTheFactor) {
    // The sRGB decode in multiply-add form: 0.94786733 is 1 / 1.055, 0.052132703 is 0.055 / 1.055
    // and 0.07739938 is 1 / 12.92. Inputs up to 0.04045 take the linear branch.
    auto decode = [](f32 c) { return c > 0.04045f ? powf(c * 0.94786733f + 0.052132703f, 2.4f) : c * 0.07739938f; };
    // An exact comparison on purpose: 0.5 has to survive the round trip bit for bit, while the
    // samples in the loop below may differ by 1e-6.
    EXPECT_EQ(decode(gltf_srgb_encode(0.5f)), 0.5f);
    EXPECT_NEAR(gltf_srgb_encode(0.5f), 0.735357f, 1e-6f);
    EXPECT_EQ(gltf_srgb_encode(0.0f), 0.0f);
    EXPECT_EQ(gltf_srgb_encode(1.0f), 1.0f);
    // The samples cover both branches: 0.001 encodes to 0.01292 on the linear part, 0.0031308 lies
    // at the join (x 12.92 = 0.04045), and 0.2 and 0.9 lie on the power curve.
    for (f32 x : {0.001f, 0.0031308f, 0.2f, 0.9f}) EXPECT_NEAR(decode(gltf_srgb_encode(x)), x, 1e-6f) << x;
}

// A shader whose glow is one colour, "emissive" (the standard material's own, COLOR3), gets the
// emissive factor times the strength, stored so that the renderer's sRGB decode gives it back;
// without the extension the strength is 1, a negative one glows not at all.
TEST(StandardMaterial, AGlowColourTakesTheFactorTimesTheStrength) {
    TestLaneScope lane;
    import_test_types();
    // No "emission_intensity" is declared here, so the strength has no property of its own and
    // must be multiplied into the colour.
    std::vector<u8> shader = make_shader({{"color", MAT_PROP_COLOR4}, {"emissive", MAT_PROP_COLOR3}});
    struct Case {
        const char* material;
        // Linear values, compared after decoding. The third case gives 0.5 x 2 = 1 and 0.25 x 2 =
        // 0.5; the last has no emissive factor and so falls back to black.
        f32 want[3];
    };
    const Case cases[] = {
        {R"({"emissiveFactor":[1,0,1]})", {1, 0, 1}},
        {R"({"emissiveFactor":[1,0,1],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":4}}})",
         {4, 0, 4}},
        {R"({"emissiveFactor":[0.5,0.25,0],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":2}}})",
         {1, 0.5f, 0}},
        {R"({"emissiveFactor":[1,1,1],"extensions":{"KHR_materials_emissive_strength":{"emissiveStrength":-1}}})",
         {0, 0, 0}},
        {R"({"pbrMetallicRoughness":{"baseColorFactor":[0,0,0,1]}})", {0, 0, 0}},
    };
    std::vector<std::string> materials;
    // The cases become the materials of one document in the same order, so index i names both the
    // case and its material.
    for (const Case& c : cases) materials.push_back(c.material);
    Parsed p(with_materials(materials));
    ASSERT_TRUE(p.ok);
    auto decode = [](f32 c) { return c > 0.04045f ? powf(c * 0.94786733f + 0.052132703f, 2.4f) : c * 0.07739938f; };
    for (u32 i = 0; i < (u32)materials.size(); ++i) {
        BuiltMaterial m;
        m.root = gltf_import_standard_material(&p.imp, i, (const MaterialShaderBlobAsset*)shader.data(), "s", "", 0, 0,
                                               &m.b);
        const MaterialPropertyBlob* e = m.prop("emissive");
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(e->type, MAT_PROP_COLOR3) << i;
        // The tolerance grows with the expected value, since float error is relative: 1e-5 around
        // 0 but 5e-5 around 4. A 4 is stored as about 1.825, so the encoding must not be cut off
        // at 1.
        EXPECT_NEAR(decode(e->c3.r), cases[i].want[0], 1e-5f * (1 + cases[i].want[0])) << i;
        EXPECT_NEAR(decode(e->c3.g), cases[i].want[1], 1e-5f * (1 + cases[i].want[1])) << i;
        EXPECT_NEAR(decode(e->c3.b), cases[i].want[2], 1e-5f * (1 + cases[i].want[2])) << i;
        EXPECT_EQ(e->c3.a, 1.0f) << i;
    }
}

// The emission map names the emissive texture's image and the coordinate set the texture info
// gives ("texCoord", 0 when absent); without an emissive texture it names none.
TEST(StandardMaterial, AnEmissionMapTakesItsImageAndItsCoordinateSet) {
    TestLaneScope lane;
    import_test_types();
    std::vector<u8> shader = make_shader({{"emissive", MAT_PROP_COLOR3},
                                          {"emission_map", MAT_PROP_TEXTURE},
                                          {"emission_texcoord", MAT_PROP_FLOAT}});
    struct Case {
        const char* material;
        const char* path;  // "" none
        f32 texcoord;
    };
    // The second case puts "texCoord" ahead of "index", so the result must not depend on key
    // order. The third leaves "texCoord" out and must read 0 although its texture index is 1.
    const Case cases[] = {
        {R"({"emissiveFactor":[1,1,1],"emissiveTexture":{"index":1,"texCoord":1}})", "/hero/img1.qvt", 1.0f},
        {R"({"emissiveFactor":[1,1,1],"emissiveTexture":{"texCoord":0,"index":0}})", "/hero/img0.qvt", 0.0f},
        {R"({"emissiveFactor":[1,0,0],"emissiveTexture":{"index":1}})", "/hero/img1.qvt", 0.0f},
        {R"({"emissiveFactor":[1,1,1]})", "", 0.0f},
    };
    std::vector<std::string> materials;
    for (const Case& c : cases) materials.push_back(c.material);
    Parsed p(with_materials(materials, 2));
    ASSERT_TRUE(p.ok);
    // The parsed document holds the set as an unsigned integer; the built material carries it as a
    // float property, which is how the shader declares it.
    EXPECT_EQ(p.imp.document.materials[0].emissive_texcoord, 1u);
    for (u32 i = 0; i < (u32)materials.size(); ++i) {
        BuiltMaterial m;
        m.root = gltf_import_standard_material(&p.imp, i, (const MaterialShaderBlobAsset*)shader.data(), "s", "hero/", 0,
                                               0, &m.b);
        ASSERT_TRUE(m.prop("emission_map") && m.prop("emission_texcoord")) << i;
        // Without an emissive texture the property is still written, with an empty path, so the
        // assertion above holds for the last case too.
        EXPECT_EQ(blob_str(m.prop("emission_map")->texture.path), cases[i].path) << i;
        EXPECT_EQ(m.prop("emission_texcoord")->type, MAT_PROP_FLOAT) << i;
        EXPECT_EQ(m.prop("emission_texcoord")->f, cases[i].texcoord) << i;
    }
}

TEST(StandardMaterial, ImageUsageKinds) {
    TestLaneScope lane;
    import_test_types();
    // image 0: metallic-roughness and occlusion in one texture -> ORM; image 1: occlusion alone -> DATA;
    // image 2: normal map and later emissive -> COLOR; image 3: a custom "DetailNormal" texture -> NORMAL.
    Parsed p(with_materials({R"({"pbrMetallicRoughness":{"metallicRoughnessTexture":{"index":0}},
        "occlusionTexture":{"index":0},"normalTexture":{"index":2}})",
                             R"({"occlusionTexture":{"index":1},"emissiveTexture":{"index":2},
        "extras":{"qv_material":{"material_shader":"/s.glsl","properties":[
        {"name":"DetailNormal","type":"MAT_PROP_TEXTURE","texture_index":3}]}}})"},
                            4));
    ASSERT_TRUE(p.ok);
    // The usage list is indexed by image. Here that equals the texture index, because the fixture
    // maps texture i to image i.
    EXPECT_EQ(p.imp.image_usage[0], GLTF_IMAGE_ORM);
    EXPECT_EQ(p.imp.image_usage[1], GLTF_IMAGE_DATA);
    // An image holds a single usage. The first material wants image 2 as a normal map and the
    // second as emissive colour, and colour is what remains.
    EXPECT_EQ(p.imp.image_usage[2], GLTF_IMAGE_COLOR);
    EXPECT_EQ(p.imp.image_usage[3], GLTF_IMAGE_NORMAL);
}

// ---------------------------------------------------------------------------
// Custom materials

static MaterialBlobAsset* build_custom(Parsed& p, BuiltMaterial& m, u32 material = 0,
                                       const MaterialShaderBlobAsset* shader = nullptr) {
    // Without a shader the lookup stays zeroed, and the material is built from its own description
    // alone, with no declared types to convert to.
    GltfShaderLookup lookup = {};
    if (shader) {
        lookup.user = (void*)shader;
        // Returns the given shader for whatever path is asked, so the path plays no part. The
        // lambda captures nothing, which lets it convert to a plain function pointer; the shader
        // travels in user.
        lookup.fn = [](void* user, const char*, Allocator*) -> void* { return user; };
    }
    // A refused material gives null, which the failing cases test for. The result points into m's
    // builder, so callers store it in m.root.
    return gltf_import_material(&p.imp, material, nullptr, "/std.glsl", "hero/", 0, 0, lookup, &p.arena.allocator, &m.b);
}

// Builds n passes with sources /p0.glsl to /p(n-1).glsl, so a pass found in the blob tells its
// original position.
static std::string passes_json(u32 n) {
    std::string s = "[";
    for (u32 i = 0; i < n; ++i) s += std::string(i ? "," : "") + "{\"source\":\"/p" + std::to_string(i) + ".glsl\"}";
    return s + "]";
}

TEST(CustomMaterial, ShapesLimitsAndMessages) {
    TestLaneScope lane;
    import_test_types();
    std::string props65 = "[";
    for (u32 i = 0; i < 65; ++i) props65 += std::string(i ? "," : "") + "{\"name\":\"p\",\"type\":\"MAT_PROP_FLOAT\"}";
    props65 += "]";
    Parsed p(with_materials(
        {R"({"name":"bare","extras":{"other":1,"qv_material":{"material_shader":"/c.glsl"},"qv_material":{}}})",
         R"({"name":"seven","extras":{"qv_material":{"material_shader":"/c.glsl","shadow_shader":"/sh.glsl","passes":)" +
             passes_json(7) + "}}}",
         R"({"name":"eight","extras":{"qv_material":{"material_shader":"/c.glsl","shadow_shader":"/sh.glsl","passes":)" +
             passes_json(8) + "}}}",
         R"({"name":"many","extras":{"qv_material":{"material_shader":"/c.glsl","properties":)" + props65 + "}}}",
         R"({"name":"mat4","extras":{"qv_material":{"material_shader":"/c.glsl","properties":[{"name":"m","type":"MAT_PROP_MAT4"}]}}})",
         R"({"name":"typed","extras":{"qv_material":{"material_shader":"/c.glsl","is_transparent":true,
            "depth_compare":"GPU_COMPARE_LESS","cull_mode":"GPU_CULL_FRONT","keywords":[{"name":"K","value":"2"}],
            "properties":[{"name":"tint","type":"MAT_PROP_VEC4","v4":[1,2,3,4]},{"name":"raw","type":"MAT_PROP_VEC4","v4":[1,2,3,4]},
            {"name":"v","type":"MAT_PROP_VEC3","v3":[1,2,3]},{"name":"t","type":"MAT_PROP_TEXTURE","texture_path":"/x.qvt","texture_index":0},
            {"name":"t0","type":"MAT_PROP_TEXTURE"}]}}})"},
        1));
    ASSERT_TRUE(p.ok);
    {
        BuiltMaterial m;
        // "qv_material" appears twice in these extras. The first one, with the shader path, is
        // used and the later empty one is ignored.
        ASSERT_TRUE(m.root = build_custom(p, m, 0));
        EXPECT_EQ(blob_str(m.root->shader_source.path), "/c.glsl");
        // Values for fields the description leaves out. They differ from the standard material,
        // which has the depth test on, compares with GREATER_EQUAL and culls back faces.
        EXPECT_EQ(m.root->depth_test, 0u);
        EXPECT_EQ(m.root->depth_compare, GPU_COMPARE_GREATER);
        EXPECT_EQ(m.root->cull_mode, GPU_CULL_NONE);
        EXPECT_EQ(m.root->keywords.size, 0u);
        EXPECT_EQ(m.root->passes.size, 0u);
        EXPECT_EQ(m.root->properties.size, 0u);
        EXPECT_EQ(m.root->properties.type_size, 36u);
    }
    {
        BuiltMaterial m;
        ASSERT_TRUE(m.root = build_custom(p, m, 1));
        // The shadow shader takes a slot of its own: 1 + 7 = 8 passes, the most allowed. It goes
        // first, so the listed passes shift by one and /p6.glsl ends up at index 7.
        ASSERT_EQ(blob_ptr_count(&m.root->passes), 8u);
        const auto* passes = blob_items<MaterialPassBlob>(m.root->passes);
        EXPECT_EQ(blob_str(passes[0].source), "/sh.glsl");
        EXPECT_EQ(passes[0].phase, RENDERER_PHASE_SHADOW);
        EXPECT_EQ(blob_str(passes[7].source), "/p6.glsl");
    }
    {
        TestLogCapture log;
        BuiltMaterial m;
        EXPECT_FALSE(build_custom(p, m, 2));
        // One listed pass more gives 1 + 8 = 9 against a limit of 8, and the whole material is
        // refused rather than shortened.
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(CUSTOM_MATERIAL_MSG_TOO_MANY_PASSES, 9, 8)));
    }
    {
        TestLogCapture log;
        BuiltMaterial m;
        // The 65 properties make the description fail to parse. The error names the material and
        // nothing is built.
        EXPECT_FALSE(build_custom(p, m, 3));
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(GLTF_MATERIAL_MSG_QV_PARSE_FAILED, "many")));
    }
    {
        TestLogCapture log;
        BuiltMaterial m;
        EXPECT_FALSE(build_custom(p, m, 4));
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(CUSTOM_MATERIAL_MSG_PROPERTY_TYPE, "m", 4)));
    }
    // Declares "tint" and "v" but not "raw". The two declared ones take the shader's type, while
    // "raw" keeps the VEC4 it was written with.
    std::vector<u8> shader = make_shader({{"tint", MAT_PROP_COLOR4}, {"v", MAT_PROP_COLOR4}});
    BuiltMaterial m;
    ASSERT_TRUE(m.root = build_custom(p, m, 5, (const MaterialShaderBlobAsset*)shader.data()));
    EXPECT_EQ(m.root->depth_compare, GPU_COMPARE_LESS);
    EXPECT_EQ(m.root->cull_mode, GPU_CULL_FRONT);
    EXPECT_EQ(m.root->blend.enabled, 1u);  // transparent without a blend: the standard one
    EXPECT_EQ(m.root->blend.src_factor, (u32)GPU_BLEND_SRC_ALPHA);
    EXPECT_EQ(m.keywords(), std::vector<std::string>{"K"});
    EXPECT_EQ(m.prop("tint")->type, MAT_PROP_COLOR4);
    EXPECT_EQ(m.prop("tint")->c4.a, 4.0f);
    EXPECT_EQ(m.prop("raw")->type, MAT_PROP_VEC4);
    EXPECT_EQ(m.prop("v")->type, MAT_PROP_COLOR4);
    EXPECT_EQ(m.prop("v")->c4.b, 3.0f);
    EXPECT_EQ(m.prop("v")->c4.a, 0.0f);  // 12 bytes copied
    // This property gives both a path and a texture index, and the path wins.
    EXPECT_EQ(blob_str(m.prop("t")->texture.path), "/x.qvt");
    // With neither path nor index the index counts as 0, so the property refers to the document's
    // first texture.
    EXPECT_EQ(blob_str(m.prop("t0")->texture.path), "/hero/img0.qvt");
    EXPECT_EQ(m.prop("t0")->texture.type_size, 112u);
}

TEST(CustomMaterial, ExtrasKeyAndTextureIndexErrors) {
    TestLaneScope lane;
    import_test_types();
    TestArena a;
    // The key counts only at the top level: the one nested in the array is passed over, and of the
    // two top-level ones the first is taken. The value comes back as its JSON text.
    EXPECT_STREQ(gltf_extras_qv_material(R"({"a":[1,{"qv_material":0}],"qv_material":{"x":1},"qv_material":2})",
                                         &a.allocator),
                 R"({"x":1})");
    EXPECT_EQ(gltf_extras_qv_material("[1]", &a.allocator), nullptr);
    EXPECT_EQ(gltf_extras_qv_material(R"({"other":1})", &a.allocator), nullptr);
    Parsed p(with_materials({R"({"name":"x"})"}, 1));
    ASSERT_TRUE(p.ok);
    char out[256];
    TestLogCapture log;
    // Index 1 with one texture is the first invalid index. The message carries the index and the
    // count.
    EXPECT_FALSE(asset_import_material_texture(&p.imp, 1, "hero/", out, sizeof(out)));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(CUSTOM_MATERIAL_MSG_TEXTURE_INDEX, 1, 1)));
    EXPECT_TRUE(asset_import_material_texture(&p.imp, 0, "hero/", out, sizeof(out)));
    EXPECT_STREQ(out, "/hero/img0.qvt");
}

// ---------------------------------------------------------------------------
// Toon materials

static std::string toon_material(const std::string& mtoon, const std::string& more = "") {
    // more is pasted straight after the name, so a caller that passes something must start it with
    // a comma.
    return R"({"name":"t")" + more + R"(,"extensions":{"VRMC_materials_mtoon":)" + mtoon + "}}";
}

TEST(ToonMaterial, ScanValuesAndBuild) {
    TestLaneScope lane;
    import_test_types();
    GltfFixture f = with_materials(
        {toon_material(R"({"shadeColorFactor":[0.2,0.3],"outlineWidthMode":"worldCoordinates",
            "shadingShiftTexture":{"index":4,"scale":0.5},"matcapFactor":"red","tearySpeedFactor":2})",
                       R"(,"alphaMode":"MASK","alphaCutoff":0.3)"),
         R"({"name":"plain"})", toon_material(R"({"outlineWidthMode":"screenCoordinates"})"),
         toon_material(R"({"outlineWidthMode":"none"})")});
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    // One material with the toon extension is enough to give the document a set. The set then has
    // an entry for each of the four materials, including the plain one.
    ASSERT_TRUE(p.imp.vrm);
    EXPECT_STREQ(p.imp.shader_path, gltf_import_toon_shader());
    const VrmMtoonSet* set = p.imp.vrm;
    ASSERT_EQ(set->count, 4u);
    const GltfMaterial* g = p.imp.document.materials;
    auto v = [&](u32 i, const char* name) { return vrm_mtoon_vec4(&g[i], &set->materials[i], name); };
    // The JSON gives two of the three components: the missing blue reads 0 and w is 1.
    EXPECT_EQ(v(0, "shade_color").x, 0.2f);
    EXPECT_EQ(v(0, "shade_color").y, 0.3f);
    EXPECT_EQ(v(0, "shade_color").z, 0.0f);
    EXPECT_EQ(v(0, "shade_color").w, 1.0f);
    EXPECT_EQ(v(0, "matcap_color").x, 0.0f);  // a string for a vector: zeros
    EXPECT_EQ(v(0, "gi_params").y, 0.5f);
    // The slot is the index as written in the JSON. This document has no textures at all, and 4 is
    // still reported.
    EXPECT_EQ(vrm_mtoon_texture_slot(&g[0], &set->materials[0], "shading_shift_map"), 4);
    EXPECT_EQ(v(0, "teary_params2").y, 2.0f);
    // The outline mode is stored as a number in z: 1 for world coordinates, 2 for screen
    // coordinates, 0 for none.
    EXPECT_EQ(v(0, "outline_params").z, 1.0f);
    EXPECT_EQ(v(2, "outline_params").z, 2.0f);
    EXPECT_EQ(v(3, "outline_params").z, 0.0f);
    EXPECT_EQ(set->materials[1].present, 0u);  // the plain material keeps the defaults
    EXPECT_EQ(v(1, "toon").y, 0.9f);
    EXPECT_EQ(v(1, "rim_color").w, 1.0f);
    // A name the set does not know still gives a vector with w = 1, not an error.
    EXPECT_EQ(v(1, "unknown").w, 1.0f);

    std::vector<u8> shader = make_shader({{"lit_color", MAT_PROP_COLOR4}, {"alpha_cutoff", MAT_PROP_FLOAT},
                                          {"face_mask_map", MAT_PROP_TEXTURE}, {"matcap_map", MAT_PROP_TEXTURE},
                                          {"outline_params", MAT_PROP_VEC4}, {"skip", MAT_PROP_VEC2}});
    BuiltMaterial m;
    m.root = vrm_mtoon_build_material(set, &p.imp, 0, (const MaterialShaderBlobAsset*)shader.data(), "/mtoon.glsl",
                                      "hero/", &m.b);
    EXPECT_EQ(m.root->depth_write, 1u);
    EXPECT_EQ(m.root->alpha_cutoff, 1u);
    EXPECT_EQ(m.root->passes.size, 0u);
    EXPECT_EQ(m.root->keywords.size, 0u);
    EXPECT_FLOAT_EQ(m.prop("alpha_cutoff")->f, 0.3f);
    EXPECT_FALSE(m.prop("face_mask_map"));
    EXPECT_FALSE(m.prop("matcap_map"));
    EXPECT_EQ(m.prop("lit_color")->type, MAT_PROP_COLOR4);
    EXPECT_EQ(m.prop("outline_params")->v4.z, 1.0f);
    // Of six declared properties three are written. The two maps have no texture and the VEC2 is
    // not supported. Unlike the standard material, a toon material omits a map without a texture
    // instead of writing an empty reference.
    EXPECT_EQ(blob_ptr_count(&m.root->properties), 3u);

    // A JSON text model is never a toon model; a GLB whose chunk length runs past the file is none.
    std::string text = f.json();
    EXPECT_EQ(vrm_mtoon_scan((const u8*)text.data(), (u32)text.size(), &p.arena.allocator), nullptr);
    std::vector<u8> glb = f.glb();
    // Offset 12 is the first chunk's length, right after the 12-byte GLB header. The value is
    // picked near the top of the range: 20 + 0xFFFFFFF0 wraps to 4 in 32 bits, so a bounds check
    // on a plain 32-bit sum would let it through.
    u32 huge = 0xFFFFFFF0u;
    memcpy(glb.data() + 12, &huge, 4);
    EXPECT_EQ(vrm_mtoon_scan(glb.data(), (u32)glb.size(), &p.arena.allocator), nullptr);
}

TEST(ToonMaterial, TheMaterialPast1024KeepsDefaults) {
    TestLaneScope lane;
    import_test_types();
    std::vector<std::string> mats(1025, R"({"extensions":{"VRMC_materials_mtoon":{"shadingToonyFactor":0.1}}})");
    // Made with one material and then given 1025, so the mesh keeps a single primitive instead of
    // 1025.
    GltfFixture f = with_materials({R"({})"});
    f.materials = mats;
    std::vector<u8> glb = f.glb();
    TestArena a;
    VrmMtoonSet* set = vrm_mtoon_scan(glb.data(), (u32)glb.size(), &a.allocator);
    ASSERT_TRUE(set);
    // The set stops at 1024 entries, indices 0 to 1023. Index 1023 still has the scanned 0.1.
    EXPECT_EQ(set->count, 1024u);
    EXPECT_EQ(set->materials[1023].shading_toony, 0.1f);
    GltfMaterial g = {};
    std::vector<u8> shader = make_shader({{"toon", MAT_PROP_VEC4}});
    Parsed p(f);
    ASSERT_TRUE(p.ok);
    BuiltMaterial m;
    // Index 1024 exists in the document but not in the set, so the build must fall back to the
    // default 0.9 instead of reading past the entries.
    m.root = vrm_mtoon_build_material(set, &p.imp, 1024, (const MaterialShaderBlobAsset*)shader.data(), "/t", "", &m.b);
    EXPECT_EQ(m.prop("toon")->v4.y, 0.9f);
    (void)g;
}

TEST(CustomMaterial, TextDocumentCooksBack) {
    TestLaneScope lane;
    import_test_types();
    Parsed p(with_materials({R"({"name":"x"})"}, 1));
    ASSERT_TRUE(p.ok);
    // The pass, the shadow keywords and the texture property each use a part of the format that
    // has to survive being written as text and cooked again.
    const char* json = R"({"material_shader":"/c.glsl","depth_test":true,"shadow_shader":"/s.glsl",
        "shadow_keywords":[{"name":"CUT"}],"passes":[{"source":"/o.glsl","phase":"RENDERER_PHASE_HDR_TRANSPARENT",
        "order":3,"keywords":[{"name":"A","value":"1"}]}],"properties":[{"name":"t","type":"MAT_PROP_TEXTURE"}]})";
    const GltfCustomMaterial* desc =
        (const GltfCustomMaterial*)_json_parse(json, type_table_get("GltfCustomMaterial"), &p.arena.allocator);
    ASSERT_TRUE(desc);
    u32 len = 0;
    char* text = gltf_custom_material_to_text(desc, &p.imp, "hero/", &p.arena.allocator, &len);
    ASSERT_TRUE(text);
    u32 size = 0;
    const auto* m = (const MaterialBlobAsset*)qvtext_cook_blob(text, len, type_table_get("MaterialBlobAsset"), &size,
                                                               &p.arena.allocator);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->depth_test, 1u);
    // The shadow shader becomes a pass of its own ahead of the listed one: 1 + 1 = 2. The shadow
    // keywords belong to that first pass, and "A" stays with the second.
    ASSERT_EQ(blob_ptr_count(&m->passes), 2u);
    const auto* passes = blob_items<MaterialPassBlob>(m->passes);
    EXPECT_EQ(blob_str(blob_items<MaterialKeywordBlob>(passes[0].keywords)->name), "CUT");
    EXPECT_EQ(passes[1].phase, RENDERER_PHASE_HDR_TRANSPARENT);
    EXPECT_EQ(passes[1].order, 3);
    EXPECT_EQ(blob_str(blob_items<MaterialKeywordBlob>(passes[1].keywords)->value), "1");
    // The property had neither path nor index, so the text already holds the resolved path of
    // texture 0, and cooking needs no glTF document.
    EXPECT_EQ(blob_str(blob_items<MaterialPropertyBlob>(m->properties)->texture.path), "/hero/img0.qvt");
}
