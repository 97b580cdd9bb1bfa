// glTF object readers: defaults and values of materials, nodes, meshes (colours,
// morph targets, dropped attributes), skins, images and animations, the word
// tables, and the refusal of values of the wrong kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qv/lib/formats/gltf_test_support.h"
#include "tests/support/message_text.h"

namespace {

// The first material sets the fields under test, the second is empty and shows the defaults, and
// the rest try the alpha words and partial or unrelated input.
TEST(GltfObjects, MaterialsReadValuesAndDefaults) {
    const std::string json = gltf_doc(
        GltfBin(),
        "\"images\":[{\"uri\":\"a.png\"}],\"textures\":[{\"source\":0},{\"sampler\":0}],"
        "\"materials\":[{\"name\":\"a\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0.25,1,0.75],"
        "\"metallicFactor\":0.1,\"roughnessFactor\":0.2,\"baseColorTexture\":{\"index\":0,\"texCoord\":1},"
        "\"metallicRoughnessTexture\":{\"index\":1}},\"normalTexture\":{\"index\":1,\"scale\":2},"
        "\"occlusionTexture\":{\"index\":0,\"strength\":0.5},\"emissiveTexture\":{\"index\":1},"
        "\"emissiveFactor\":[1,0.5,0.25],\"alphaMode\":\"MASK\",\"alphaCutoff\":0.3,\"doubleSided\":true,"
        "\"extras\":{ \"shader\": \"toon\" , \"n\": [1, 2] },"
        "\"extensions\":{\"KHR_other\":{\"x\":1},\"KHR_materials_emissive_strength\":{\"emissiveStrength\":4}}},"
        "{},{\"alphaMode\":\"mask\"},{\"alphaMode\":\"BLEND\"},{\"alphaMode\":\"OPAQUE\"},"
        "{\"extensions\":{\"KHR_materials_clearcoat\":{\"clearcoatFactor\":1}},\"emissiveFactor\":[2]}]");
    TestArena arena;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator));
    ASSERT_EQ(doc.material_count, 6u);
    // Texture 1 has a sampler but no source, which is allowed and leaves it without an image.
    EXPECT_EQ(doc.texture_images[1], GLTF_NONE);

    const GltfMaterial& a = doc.materials[0];
    EXPECT_STREQ(a.name, "a");
    EXPECT_EQ(a.base_color_factor[1], 0.25f);
    EXPECT_EQ(a.base_color_factor[3], 0.75f);
    EXPECT_EQ(a.metallic_factor, 0.1f);
    EXPECT_EQ(a.roughness_factor, 0.2f);
    // Index 0 is a real texture, so code must compare with GLTF_NONE and not test for zero.
    EXPECT_EQ(a.base_color_texture, 0u);
    EXPECT_EQ(a.metallic_roughness_texture, 1u);
    EXPECT_EQ(a.normal_texture, 1u);
    EXPECT_EQ(a.occlusion_texture, 0u);
    EXPECT_EQ(a.emissive_texture, 1u);
    EXPECT_EQ(a.emissive_factor[2], 0.25f);
    // The strength sits in the second of two extensions, so the reader has to skip the unknown
    // one, nested object included, to reach it.
    EXPECT_EQ(a.emissive_strength, 4.0f);
    EXPECT_EQ(a.alpha_mode, GLTF_ALPHA_MASK);
    EXPECT_EQ(a.alpha_cutoff, 0.3f);
    EXPECT_EQ(a.double_sided, 1u);
    // Extras are kept as the raw source text with the inner spacing unchanged, not written out
    // anew from parsed values.
    EXPECT_STREQ(a.extras, "{ \"shader\": \"toon\" , \"n\": [1, 2] }");

    // An empty object must give usable values: white base colour, full metallic and roughness, no
    // emission, opaque, and no textures.
    const GltfMaterial& d = doc.materials[1];
    EXPECT_EQ(d.name, nullptr);
    for (f32 f : d.base_color_factor) EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d.metallic_factor, 1.0f);
    EXPECT_EQ(d.roughness_factor, 1.0f);
    EXPECT_EQ(d.emissive_factor[0], 0.0f);
    EXPECT_EQ(d.emissive_strength, 1.0f);
    EXPECT_EQ(d.base_color_texture, GLTF_NONE);
    EXPECT_EQ(d.emissive_texture, GLTF_NONE);
    EXPECT_EQ(d.alpha_mode, GLTF_ALPHA_OPAQUE);
    EXPECT_EQ(d.alpha_cutoff, 0.5f);
    EXPECT_EQ(d.double_sided, 0u);
    EXPECT_EQ(d.extras, nullptr);

    EXPECT_EQ(doc.materials[2].alpha_mode, GLTF_ALPHA_OPAQUE);  // case-sensitive
    EXPECT_EQ(doc.materials[3].alpha_mode, GLTF_ALPHA_BLEND);
    EXPECT_EQ(doc.materials[4].alpha_mode, GLTF_ALPHA_OPAQUE);
    // An extension the reader does not use leaves the default strength of 1 in place.
    EXPECT_EQ(doc.materials[5].emissive_strength, 1.0f);
    EXPECT_EQ(doc.materials[5].emissive_factor[0], 2.0f);  // fewer numbers keep the rest
    EXPECT_EQ(doc.materials[5].emissive_factor[1], 0.0f);
}

// Covers partial vectors, an empty matrix, and parents, which are worked out from the child lists
// because the nodes do not state them.
TEST(GltfObjects, NodesTransformsMatrixAndParents) {
    const std::string json = gltf_doc(
        GltfBin(),
        "\"nodes\":[{\"name\":\"n0\",\"translation\":[1,2],\"rotation\":[0,0,1,0],\"scale\":[2,3,4],"
        "\"extras\":{\"k\": 1},\"children\":[2]},{\"matrix\":[],\"children\":[2]},"
        "{\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1]},{},{\"children\":[2,3]}]");
    TestArena arena;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator));
    ASSERT_EQ(doc.node_count, 5u);
    const GltfNode* n = doc.nodes;
    EXPECT_STREQ(n[0].name, "n0");
    EXPECT_EQ(n[0].translation[1], 2.0f);
    // Only two numbers were given, so the third keeps its default of 0.
    EXPECT_EQ(n[0].translation[2], 0.0f);
    EXPECT_EQ(n[0].rotation[2], 1.0f);
    // The given 0 has to replace the default w of 1, which node 3 shows below.
    EXPECT_EQ(n[0].rotation[3], 0.0f);
    EXPECT_EQ(n[0].scale[2], 4.0f);
    EXPECT_STREQ(n[0].extras, "{\"k\": 1}");
    EXPECT_EQ(n[0].has_matrix, 0u);
    // The flag records that the member was present, not that it had content. An empty array
    // therefore sets it and leaves sixteen zeros, not an identity matrix.
    EXPECT_EQ(n[1].has_matrix, 1u);
    for (f32 f : n[1].matrix) EXPECT_EQ(f, 0.0f);
    // Matrices are stored column by column, so 5, 6 and 7 fill entries 12 to 14, and 13 is the y
    // translation.
    EXPECT_EQ(n[2].matrix[13], 6.0f);
    EXPECT_EQ(n[3].rotation[3], 1.0f);
    EXPECT_EQ(n[3].scale[0], 1.0f);
    EXPECT_EQ(n[3].mesh, GLTF_NONE);
    EXPECT_EQ(n[3].skin, GLTF_NONE);
    // When several nodes list the same child, the last one in node order becomes the parent.
    EXPECT_EQ(n[2].parent, 4u);  // listed by nodes 0, 1 and 4
    EXPECT_EQ(n[3].parent, 4u);
    // A node that no child list names has no parent, which makes it a root.
    EXPECT_EQ(n[4].parent, GLTF_NONE);
    EXPECT_EQ(n[4].child_count, 2u);
}

// One mesh with three primitives: float RGB colours and morph targets, byte RGBA colours, and no
// attributes whatever.
TEST(GltfObjects, MeshAttributesColoursTargetsAndDroppedAttributes) {
    // The blocks take 24, 24, 8 and 24 bytes, which gives the view offsets 0, 24, 48 and 56 used
    // below.
    GltfBin bin;
    bin.add_f32({0, 0, 0, 1, 1, 1});                   // positions
    bin.add_f32({0.5f, 0.25f, 1, 1, 0, 0});            // VEC3 colours
    bin.add_u8({255, 0, 51, 255, 0, 255, 0, 0});       // VEC4 normalised u8 colours
    bin.add_f32({0.5f, 0, 0, 0, 0.5f, 0});             // target deltas
    // Accessor 99 does not exist. TEXCOORD_2, JOINTS_1 and the target's EXTRA point to it, so the
    // document can load without a message only if unsupported names are dropped before their
    // accessor is looked up.
    const std::string json = gltf_doc(
        bin,
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":24},{\"buffer\":0,\"byteOffset\":24,\"byteLength\":24},"
        "{\"buffer\":0,\"byteOffset\":48,\"byteLength\":8},{\"buffer\":0,\"byteOffset\":56,\"byteLength\":24}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":2,\"type\":\"VEC3\"},"
        "{\"bufferView\":1,\"componentType\":5126,\"count\":2,\"type\":\"VEC3\"},"
        "{\"bufferView\":2,\"componentType\":5121,\"normalized\":true,\"count\":2,\"type\":\"VEC4\"},"
        "{\"bufferView\":3,\"componentType\":5126,\"count\":2,\"type\":\"VEC3\"}],"
        "\"meshes\":[{\"name\":\"m\",\"weights\":[0.5,0.25],\"extras\":{\"targetNames\":[\"smile\",\"frown\"],"
        "\"other\":1},\"primitives\":[{\"attributes\":{\"POSITION\":0,\"COLOR_0\":1,\"TEXCOORD_2\":99,"
        "\"JOINTS_1\":99,\"_CUSTOM\":3},\"indices\":-1,\"mode\":1,\"targets\":[{\"POSITION\":3,\"NORMAL\":3,"
        "\"EXTRA\":99},{\"POSITION\":3}]},{\"attributes\":{\"POSITION\":0,\"COLOR_0\":2}},{\"attributes\":{}}]}]");
    TestArena arena;
    LogCapture log;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator)) << log.text();
    EXPECT_TRUE(log.messages().empty()) << log.text();
    const GltfMesh& m = doc.meshes[0];
    EXPECT_EQ(m.weight_count, 2u);
    EXPECT_EQ(m.weights[1], 0.25f);
    // The target names come from the mesh's extras, where another member stands beside them and
    // must not disturb the reading.
    ASSERT_EQ(m.target_name_count, 2u);
    EXPECT_STREQ(m.target_names[1], "frown");
    ASSERT_EQ(m.primitive_count, 3u);

    const GltfPrimitive& p0 = m.primitives[0];
    EXPECT_EQ(p0.mode, GLTF_MODE_LINES);
    // An index accessor of -1 counts as none, so the primitive is not indexed.
    EXPECT_EQ(p0.index_count, 0u);
    EXPECT_EQ(p0.indices.data, nullptr);
    const std::vector<f32> rgba(p0.colors.data, p0.colors.data + p0.colors.count);
    // RGB input is widened to RGBA with an alpha of 1, so two vertices give 8 floats and not 6.
    // Users can rely on four per vertex.
    EXPECT_EQ(rgba, (std::vector<f32>{0.5f, 0.25f, 1, 1, 1, 0, 0, 1}));
    ASSERT_EQ(p0.target_count, 2u);
    EXPECT_EQ(p0.targets[0].positions.count, 6u);
    EXPECT_EQ(p0.targets[0].positions.data[4], 0.5f);
    EXPECT_EQ(p0.targets[0].normals.count, 6u);
    EXPECT_EQ(p0.targets[0].tangents.count, 0u);
    // The second target has positions only. Its missing normals stay empty and are not filled with
    // zeros.
    EXPECT_EQ(p0.targets[1].normals.count, 0u);

    const GltfPrimitive& p1 = m.primitives[1];
    ASSERT_EQ(p1.colors.count, 8u);
    EXPECT_EQ(p1.colors.data[0], 1.0f);
    // The byte 51 is normalised to 51 / 255 = 0.2. The comparison allows for rounding, which the
    // exact 0 and 1 around it do not need.
    EXPECT_FLOAT_EQ(p1.colors.data[2], 0.2f);
    EXPECT_EQ(p1.colors.data[6], 0.0f);
    EXPECT_EQ(p1.target_count, 0u);

    // A primitive without attributes keeps its place in the list, so later primitive numbers would
    // not shift.
    EXPECT_EQ(m.primitives[2].vertex_count, 0u);
    EXPECT_EQ(m.primitives[2].positions.data, nullptr);
}

// Skins and images both read through buffer views. The first block shows what loads, the second
// what makes the whole parse fail.
TEST(GltfObjects, SkinMatricesAndImageViews) {
    GltfBin bin;
    std::vector<float> two(32, 0.0f);
    two[0] = two[5] = two[10] = two[15] = 1.0f;
    // Entry 16 + 12 = 28 is the x translation of the second matrix, so finding 3 there shows that
    // both matrices were read in order.
    two[16 + 12] = 3.0f;
    bin.add_f32(two);
    // View 1 covers bytes 120 to 136 of a 128-byte buffer. The first document loads all the same,
    // because nothing in it uses that view. Accessor 1 covers the same 128 bytes as accessor 0, so
    // the two differ only in type and count.
    const std::string tables =
        "\"bufferViews\":[{\"buffer\":0,\"byteLength\":128},{\"buffer\":0,\"byteOffset\":120,\"byteLength\":16}],"
        "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":2,\"type\":\"MAT4\"},"
        "{\"bufferView\":0,\"componentType\":5126,\"count\":8,\"type\":\"VEC4\"}],"
        "\"nodes\":[{},{}]";
    {
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        const std::string json = gltf_doc(
            bin, tables +
                     ",\"skins\":[{\"name\":\"s\",\"joints\":[0,1],\"skeleton\":1,\"inverseBindMatrices\":0},"
                     "{\"joints\":[0],\"inverseBindMatrices\":1},{\"joints\":[1]}],"
                     "\"images\":[{\"bufferView\":0,\"mimeType\":\"image/x\"}]");
        ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator)) << log.text();
        EXPECT_TRUE(log.messages().empty());
        const GltfSkin& s = doc.skins[0];
        EXPECT_STREQ(s.name, "s");
        EXPECT_EQ(s.skeleton, 1u);
        ASSERT_EQ(s.inverse_bind_matrix_count, 2u);
        EXPECT_EQ(s.inverse_bind_matrices[28], 3.0f);
        EXPECT_EQ(doc.skins[1].inverse_bind_matrix_count, 0u);  // VEC4: ignored silently
        EXPECT_EQ(doc.skins[1].inverse_bind_matrices, nullptr);
        EXPECT_EQ(doc.skins[2].skeleton, GLTF_NONE);
        // The image points into the document's buffer and is not a copy, so it must not be used
        // after that buffer is gone.
        EXPECT_EQ(doc.images[0].data, doc.data->buffer_data[0]);
        EXPECT_EQ(doc.images[0].size, 128u);
    }
    // Both cases fail while data is being read, before the document is complete.
    const struct {
        const char* members;
        const char* cause;
    } failing[] = {
        {",\"skins\":[{\"joints\":[0],\"inverseBindMatrices\":7}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_ACCESSOR_INDEX_OUT_RANGE, "7", "2")},
        {",\"images\":[{\"bufferView\":1}]",
         qv_test_msg(GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST, "1", "0", "16", "16", "120", "128")},
    };
    for (const auto& f : failing) {
        SCOPED_TRACE(f.members);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        EXPECT_FALSE(gltf_parse_string(gltf_doc(bin, tables + f.members), &doc, &arena.allocator));
        // The specific cause is logged first, followed by the general message about the document.
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{f.cause, GLTF_MSG_DOCUMENT_REFERENCES_DATA_OUTSIDE}));
        // Nothing is handed out after a failed read.
        EXPECT_EQ(doc.data, nullptr);
    }
}

// The channels stand before the samplers in the text, so they can be joined only once both lists
// are known.
TEST(GltfObjects, AnimationChannelsJoinTheirSamplers) {
    const std::string json = gltf_doc(
        GltfBin(),
        "\"nodes\":[{}],\"animations\":[{\"name\":\"walk\",\"channels\":["
        "{\"sampler\":3,\"target\":{\"node\":0,\"path\":\"translation\"}},"
        "{\"sampler\":1,\"target\":{\"node\":0,\"path\":\"rotation\"}},"
        "{\"sampler\":0,\"target\":{\"node\":0,\"path\":\"bogus\"}},"
        "{\"target\":{\"path\":\"weights\"}}],"
        "\"samplers\":[{\"input\":0,\"output\":1,\"interpolation\":\"STEP\"},"
        "{\"input\":0,\"output\":2,\"interpolation\":\"CUBICSPLINE\"}]}]");
    TestArena arena;
    LogCapture log;
    GltfDocument doc;
    ASSERT_TRUE(gltf_parse_string(json, &doc, &arena.allocator));
    // Sampler 3 of 2 is reported, yet the parse succeeds. The unknown path word in channel 2 draws
    // no message.
    EXPECT_EQ(log.messages(),
        (std::vector<std::string>{qv_test_msg(GLTF_READ_MSG_ANIMATION_CHANNEL_NAMES_SAMPLER, "0", "3", "2")}));
    const GltfAnimation& a = doc.animations[0];
    EXPECT_STREQ(a.name, "walk");
    ASSERT_EQ(a.channel_count, 4u);
    // The channel with the bad sampler number stays in the list with no input or output, and users
    // must expect GLTF_NONE there.
    EXPECT_EQ(a.channels[0].input, GLTF_NONE);
    EXPECT_EQ(a.channels[0].output, GLTF_NONE);
    EXPECT_EQ(a.channels[0].interpolation, GLTF_INTERP_LINEAR);
    EXPECT_EQ(a.channels[1].path, GLTF_PATH_ROTATION);
    EXPECT_EQ(a.channels[1].interpolation, GLTF_INTERP_CUBICSPLINE);
    EXPECT_EQ(a.channels[1].output, 2u);
    // An unknown path falls back to translation, while the channel still takes its interpolation
    // from sampler 0.
    EXPECT_EQ(a.channels[2].path, GLTF_PATH_TRANSLATION);
    EXPECT_EQ(a.channels[2].interpolation, GLTF_INTERP_STEP);
    EXPECT_EQ(a.channels[3].path, GLTF_PATH_WEIGHTS);
    EXPECT_EQ(a.channels[3].node, GLTF_NONE);
    EXPECT_EQ(a.channels[3].input, 0u);  // sampler defaults to 0
    // Parsing records only the accessor number. The document has no accessors at all, which
    // matters only once key frames are read.
    EXPECT_EQ(a.channels[3].times.data, nullptr);
}

// Lookups match case exactly and cannot fail: a null, unknown or differently cased word gives the
// default of its table.
TEST(GltfObjects, WordTables) {
    EXPECT_EQ(gltf_parse_alpha_mode(nullptr), GLTF_ALPHA_OPAQUE);
    EXPECT_EQ(gltf_parse_alpha_mode("MASK"), GLTF_ALPHA_MASK);
    // MAT2 and MAT3 are not in the table, so they come out as SCALAR just like an unknown word.
    EXPECT_EQ(gltf_parse_accessor_type("MAT3"), GLTF_TYPE_SCALAR);
    EXPECT_EQ(gltf_parse_accessor_type("MAT2"), GLTF_TYPE_SCALAR);
    EXPECT_EQ(gltf_parse_accessor_type("VEC2"), GLTF_TYPE_VEC2);
    EXPECT_EQ(gltf_parse_accessor_type("MAT4"), GLTF_TYPE_MAT4);
    EXPECT_EQ(gltf_parse_accessor_type("vec3"), GLTF_TYPE_SCALAR);
    EXPECT_EQ(gltf_parse_path("scale"), GLTF_PATH_SCALE);
    EXPECT_EQ(gltf_parse_path(nullptr), GLTF_PATH_TRANSLATION);
    EXPECT_EQ(gltf_parse_interpolation("LINEAR"), GLTF_INTERP_LINEAR);
    EXPECT_EQ(gltf_parse_interpolation("step"), GLTF_INTERP_LINEAR);
}

// A member of the wrong JSON kind stops the parse and does not fall back to a default. That
// includes null for a name or flag, and 0 or 1 for a boolean.
TEST(GltfObjects, ValuesOfTheWrongKindRefuseTheDocument) {
    // Too many numbers are refused as well, as in the rotation with five entries, although too few
    // are accepted elsewhere. In the child list the second entry is wrong, so checking only the
    // first would not be enough.
    const char* members[] = {
        "\"meshes\":[{\"name\":null}]",
        "\"nodes\":[{\"rotation\":[0,0,0,1,0]}]",
        "\"nodes\":[{\"mesh\":\"0\"}]",
        "\"nodes\":[{\"children\":[1,\"x\"]}]",
        "\"nodes\":[{\"translation\":5}]",
        "\"nodes\":{\"a\":1}",
        "\"materials\":[{\"pbrMetallicRoughness\":5}]",
        "\"materials\":[{\"doubleSided\":0}]",
        "\"accessors\":[{\"normalized\":\"yes\"}]",
        "\"accessors\":[{\"normalized\":1}]",
        "\"accessors\":[{\"normalized\":null},{}]",
        "\"skins\":[{\"joints\":{}}]",
        "\"animations\":[{\"channels\":[{\"target\":[]}]}]",
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":\"a\"}}]}]",
    };
    for (const char* m : members) {
        SCOPED_TRACE(m);
        TestArena arena;
        LogCapture log;
        GltfDocument doc;
        EXPECT_FALSE(gltf_parse_string(gltf_doc(GltfBin(), m), &doc, &arena.allocator));
        // All cases end in the same single message, which does not name the member at fault. The
        // trace above tells which case failed.
        EXPECT_EQ(log.only_error(), GLTF_MSG_UNEXPECTED_END_DOCUMENT_WHILE);
    }
}

}  // namespace
