// Cooked shader paths and descriptions read from variant blobs.
#include <gtest/gtest.h>

#include <string>

#include "qv/src/engine/rendering/standard_material.h"
#include "qv/src/lib/memory.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "tests/qv/engine/rendering/shader_blob_maker.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Checks that cooked shader blobs turn into the right paths, pipeline descriptions and material
// descriptions, and that damaged blobs are refused. The path tests run on a per-test arena, while
// the blob tests build a variant blob in memory, or copy the built-in material shader, and then
// change single fields. Two kinds of check are kept apart: the bounds functions take the blob's
// size and look at where tables lie, and the description functions look at table type, element
// size and capacity. Refusals by the description functions are also compared with the exact error
// text in the log.
class ShaderPaths : public testing::Test {
protected:
    void SetUp() override {
        // gtest builds a new fixture for each test, so every test starts with an empty arena.
        // Returned strings are not freed one by one; they go with the arena in TearDown.
        arena = arena_create_raw(QV_MB(1), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override { arena_destroy(arena); }
    Arena* arena = nullptr;
    Allocator al;
};

// Variant 0 leaves the hex part out altogether, while 255 gives "_ff". The hex is lower case
// without padding, and 0xABCDEF0123 needs more than 32 bits, so it shows that the variant is not
// narrowed on the way.
TEST_F(ShaderPaths, VariantPathsNameTheBackEndAndTheVariantInHex) {
    EXPECT_STREQ(renderer_shader_backend_name(), "vulkan");
    EXPECT_STREQ(renderer_shader_asset_path("standard", 0, &al), "cooked/shaders/standard_vulkan.qva");
    EXPECT_STREQ(renderer_shader_asset_path("standard", 255, &al), "cooked/shaders/standard_ff_vulkan.qva");
    EXPECT_STREQ(renderer_shader_asset_path("fx", 0xABCDEF0123ull, &al), "cooked/shaders/fx_abcdef0123_vulkan.qva");
    EXPECT_STREQ(renderer_shader_asset_path("particles_cs", 0, &al), "cooked/shaders/particles_cs_vulkan.qva");
}

TEST_F(ShaderPaths, NameFromPathCutsOnlyTheLastExtension) {
    struct Case {
        const char* path;
        const char* name;
        bool slice;  // the result points into the input
    };
    // Only a dot after the last separator counts, and both slash kinds separate. "lit.fx.hlsl"
    // loses ".hlsl" but keeps ".fx", and the dot in "dir.d/noext" belongs to a directory, so the
    // name is returned whole. With nothing to cut, the result is a slice of the input and lives
    // only as long as the input does.
    const Case cases[] = {
        {"shaders/standard.shader", "standard", false},
        {"a\\b\\lit.fx.hlsl", "lit.fx", false},
        {"dir.d/noext", "noext", true},
        {"plain", "plain", true},
        {"dir/", "", true},
    };
    for (const Case& c : cases) {
        String s = renderer_shader_name_from_path(c.path, &al);
        // The text is rebuilt from pointer and length, so the check does not depend on a
        // terminator behind the name.
        EXPECT_EQ(std::string(s.value, s.len), c.name) << c.path;
        // The upper end is inclusive because the empty name of "dir/" may point at the input's
        // terminator, which still counts as inside.
        const bool inside = s.value >= c.path && s.value <= c.path + strlen(c.path);
        EXPECT_EQ(inside, c.slice) << c.path;
    }
    // Directories and the last extension go, the inner dot stays, and the rest is treated as
    // variant 0: "water.surface" becomes "water.surface_vulkan.qva".
    String p = renderer_shader_asset_path_from_source("assets/materials/water.surface.shader", &al);
    EXPECT_EQ(std::string(p.value, p.len), "cooked/shaders/water.surface_vulkan.qva");
}

// The hash serves as a tag here: it tells entries with the same binding apart once they have been
// reordered.
GpuStructuredBufferDesc buffer(u32 binding, u32 hash) { return {GPU_STAGE_VERTEX_FRAGMENT, binding, 1, 0, hash}; }

TEST(ShaderBlob, GraphicsVariantSortsReadBuffersStablyAndPointsIntoTheBlob) {
    ShaderBlobMaker m;
    const std::vector<u8> vs = {1, 2, 3, 4, 5, 6, 7, 8};
    m.table(&ShaderVariantBlobAsset::vs_bytecode, vs, "u8");
    m.table(&ShaderVariantBlobAsset::fs_bytecode, vs, "u8");
    // Binding 0 occurs twice, with hashes 1 and 2 in that order. A sort that is not stable could
    // swap them, which the order table further down would catch.
    m.table(&ShaderVariantBlobAsset::srv_buffers,
            std::vector<GpuStructuredBufferDesc>{buffer(3, 30), buffer(0, 1), buffer(1, 10), buffer(0, 2)},
            "GpuStructuredBufferDesc");
    m.table(&ShaderVariantBlobAsset::uniform_blocks,
            std::vector<GpuUniformBlockDesc>{{GPU_STAGE_VERTEX, 64, 0, 0, 7}}, "GpuUniformBlockDesc");
    m.table(&ShaderVariantBlobAsset::vertex_attrs, std::vector<GpuVertexAttr>{{GPU_VERTEX_FORMAT_FLOAT3, 0, 0}},
            "GpuVertexAttr");
    ShaderVariantBlobAsset* r = m.root();
    r->has_vs = 1;
    r->has_fs = 0;  // depth-only: the fragment code is not taken
    r->vertex_stride = 12;
    r->push_constants_size = 4;
    r->push_constants_stage = GPU_STAGE_VERTEX;
    r->push_constants_binding = 1;
    r->push_constants_base_instance = 1;
    r->has_srv_heap = 1;
    r->fs_output_mask = 3;
    const std::vector<u8>& bytes = m.bytes();
    // The description call is not given the blob's size, so the bounds check comes first and stops
    // the test if it fails.
    ASSERT_TRUE(renderer_shader_blob_in_bounds(bytes.data(), bytes.size()));

    // Depth test is on and depth write is off, so mixing up the two fields would show in the
    // checks below.
    ShaderPipelineStateBlob state = {GPU_CULL_FRONT, 1, 0};
    GpuPipelineDesc d;
    // The description is filled with a non-zero pattern first. A field that the call forgets to
    // write then fails the zero checks at the end instead of passing by luck.
    memset(&d, 0xcd, sizeof d);
    ASSERT_TRUE(renderer_pipeline_desc_from_blob(r, "lit", &state, &d));
    EXPECT_STREQ(d.name, "lit");
    EXPECT_EQ(d.vs_code_len, 8u);
    EXPECT_EQ(memcmp(d.vs_code, vs.data(), 8), 0);
    // The code is borrowed, not copied: the pointer lies inside the blob's own bytes. The blob
    // therefore has to outlive the description.
    EXPECT_TRUE((const u8*)d.vs_code > bytes.data() && (const u8*)d.vs_code < bytes.data() + bytes.size());
    // The blob does hold 8 bytes of fragment code, but has_fs is 0 and that flag decides.
    EXPECT_EQ(d.fs_code, nullptr);
    EXPECT_EQ(d.fs_code_len, 0u);
    ASSERT_EQ(d.srv_buffer_count, 4u);
    // Pairs of binding and hash after sorting: input 3, 0, 1, 0 becomes 0, 0, 1, 3, with hash 1
    // still ahead of hash 2.
    const u32 order[][2] = {{0, 1}, {0, 2}, {1, 10}, {3, 30}};
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(d.srv_buffers[i].binding, order[i][0]) << i;
        EXPECT_EQ(d.srv_buffers[i].name_hash, order[i][1]) << i;
    }
    EXPECT_EQ(d.uniform_block_count, 1u);
    EXPECT_EQ(d.uniform_blocks[0].size, 64u);
    EXPECT_EQ(d.vertex_layout.stride, 12u);
    EXPECT_EQ(d.vertex_layout.attr_count, 1u);
    EXPECT_EQ(d.cull_mode, (u32)GPU_CULL_FRONT);
    EXPECT_EQ(d.depth_test, 1u);
    EXPECT_EQ(d.depth_write, 0u);
    EXPECT_EQ(d.push_constants_stage, (u32)GPU_STAGE_VERTEX);
    EXPECT_EQ(d.push_constants_binding, 1u);
    EXPECT_EQ(d.push_constants_base_instance, 1u);
    EXPECT_EQ(d.has_srv_heap, 1u);
    EXPECT_EQ(d.fs_output_mask, 3u);
    // Everything the blob does not carry is zero.
    EXPECT_EQ(d.depth_compare, (u32)GPU_COMPARE_GREATER);
    EXPECT_EQ(d.color_attachment_count, 0u);
    EXPECT_EQ(d.sample_count, 0u);
    EXPECT_EQ(d.texture_binding_count, 0u);
    EXPECT_EQ(d.compile_async, 0u);
}

TEST(ShaderBlob, ComputeVariantKeepsBlobOrderAndGroupSize) {
    ShaderBlobMaker m;
    const std::vector<u8> cs(40, 9);
    m.table(&ShaderVariantBlobAsset::cs_bytecode, cs, "u8");
    // Binding 3 is stored ahead of binding 0, so a sort like the one for graphics would be seen at
    // index 0.
    m.table(&ShaderVariantBlobAsset::srv_buffers, std::vector<GpuStructuredBufferDesc>{buffer(3, 0), buffer(0, 0)},
            "GpuStructuredBufferDesc");
    m.table(&ShaderVariantBlobAsset::uav_buffers, std::vector<GpuStructuredBufferDesc>{buffer(1, 0)},
            "GpuStructuredBufferDesc");
    m.table(&ShaderVariantBlobAsset::sampler_bindings,
            std::vector<GpuSamplerBindingDesc>{{GPU_STAGE_COMPUTE, GPU_SAMPLER_NEAREST, 1, 2}},
            "GpuSamplerBindingDesc");
    m.root()->thread_group_x = 64;
    m.root()->thread_group_y = 1;
    m.root()->thread_group_z = 1;
    GpuComputePipelineDesc d;
    ASSERT_TRUE(renderer_compute_pipeline_desc_from_blob(m.root(), "sim", &d));
    EXPECT_EQ(d.cs_code_len, 40u);
    ASSERT_EQ(d.srv_buffer_count, 2u);
    EXPECT_EQ(d.srv_buffers[0].binding, 3u);  // no sorting for compute
    EXPECT_EQ(d.uav_buffer_count, 1u);
    EXPECT_EQ(d.sampler_binding_count, 1u);
    EXPECT_EQ(d.storage_texture_count, 0u);
    EXPECT_EQ(d.workgroup_size[0], 64u);
    EXPECT_EQ(d.workgroup_size[1], 1u);
}

// No table is added and no flag is set here. Both descriptions start uninitialised, so the zeros
// and null pointers must come from the calls themselves.
TEST(ShaderBlob, EmptyTablesGiveZeroCounts) {
    ShaderBlobMaker m;
    ShaderPipelineStateBlob state = {};
    GpuPipelineDesc d;
    ASSERT_TRUE(renderer_pipeline_desc_from_blob(m.root(), "empty", &state, &d));
    // The counts are unsigned, so one sum stands for five checks.
    EXPECT_EQ(d.uniform_block_count + d.srv_buffer_count + d.texture_binding_count + d.sampler_binding_count +
                  d.vertex_layout.attr_count,
              0u);
    // Missing code gives a null pointer, not a pointer to an empty range in the blob.
    EXPECT_EQ(d.vs_code, nullptr);
    GpuComputePipelineDesc c;
    ASSERT_TRUE(renderer_compute_pipeline_desc_from_blob(m.root(), "empty", &c));
    EXPECT_EQ(c.cs_code, nullptr);
    EXPECT_EQ(c.cs_code_len, 0u);
}

// A table of another type, a part element or more entries than the description holds is
// refused with an error, and nothing is copied past a capacity.
TEST(ShaderBlob, HostileTablesAreRefused) {
    struct Case {
        // A pointer to member lets one loop fill whichever table the case names.
        BlobPtr ShaderVariantBlobAsset::*field;
        const char* table;
        u32 bytes;         // total
        u32 elem;          // bytes per stored element
        const char* type;  // stored element type
        bool graphics;
        std::string message;
    };
    const u32 B = sizeof(GpuStructuredBufferDesc);
    const u32 S = sizeof(GpuSamplerBindingDesc);
    const u32 A = sizeof(GpuVertexAttr);
    const u32 U = sizeof(GpuUniformBlockDesc);
    const u32 T = sizeof(GpuTextureBindingDesc);
    // Builds the expected text for a type or size mismatch: what the blob stores (total bytes,
    // element size, type hash) comes first, then the type and size that the reader wanted.
    const auto bad_table = [](const char* table, u32 bytes, u32 elem, const char* stored, const char* expected,
                              u32 expected_size) {
        return std::string(qv_test_msg(RENDERER_SHADER_BLOB_MSG_BAD_TABLE, "bad", table, bytes, elem,
                                       fmt_hex(reflect_type_hash(stored)), expected, expected_size));
    };
    // The first four cases are one entry over capacity: 33 of 32 buffers, 17 of 16 samplers, 9 of
    // 8 attributes. The others break one property each: right element size but another type's
    // hash, right hash but 4-byte elements, and a total of B + 3 bytes, which is one whole element
    // and a part of a second.
    const Case cases[] = {
        {&ShaderVariantBlobAsset::srv_buffers, "srv_buffers", 33 * B, B, "GpuStructuredBufferDesc", true,
         qv_test_msg(RENDERER_SHADER_BLOB_MSG_TOO_MANY, "bad", "srv_buffers", 33, 32)},
        {&ShaderVariantBlobAsset::sampler_bindings, "sampler_bindings", 17 * S, S, "GpuSamplerBindingDesc", true,
         qv_test_msg(RENDERER_SHADER_BLOB_MSG_TOO_MANY, "bad", "sampler_bindings", 17, 16)},
        {&ShaderVariantBlobAsset::vertex_attrs, "vertex_attrs", 9 * A, A, "GpuVertexAttr", true,
         qv_test_msg(RENDERER_SHADER_BLOB_MSG_TOO_MANY, "bad", "vertex_attrs", 9, 8)},
        {&ShaderVariantBlobAsset::uav_buffers, "uav_buffers", 33 * B, B, "GpuStructuredBufferDesc", false,
         qv_test_msg(RENDERER_SHADER_BLOB_MSG_TOO_MANY, "bad", "uav_buffers", 33, 32)},
        {&ShaderVariantBlobAsset::uniform_blocks, "uniform_blocks", 2 * U, U, "GpuStructuredBufferDesc", true,
         bad_table("uniform_blocks", 2 * U, U, "GpuStructuredBufferDesc", "GpuUniformBlockDesc", U)},
        {&ShaderVariantBlobAsset::texture_bindings, "texture_bindings", 8, 4, "GpuTextureBindingDesc", false,
         bad_table("texture_bindings", 8, 4, "GpuTextureBindingDesc", "GpuTextureBindingDesc", T)},
        {&ShaderVariantBlobAsset::srv_buffers, "srv_buffers", B + 3, B, "GpuStructuredBufferDesc", true,
         bad_table("srv_buffers", B + 3, B, "GpuStructuredBufferDesc", "GpuStructuredBufferDesc", B)},
    };
    for (const Case& c : cases) {
        ShaderBlobMaker m;
        std::vector<u8> items(c.bytes, 0);
        m.table(c.field, items.data(), c.bytes, c.type, c.elem);
        // The capture is made anew for each case and before the call, so a message from an earlier
        // case cannot satisfy this one.
        TestLogCapture log;
        b32 ok;
        if (c.graphics) {
            ShaderPipelineStateBlob state = {};
            GpuPipelineDesc d;
            ok = renderer_pipeline_desc_from_blob(m.root(), "bad", &state, &d);
            // The name is set even when the blob is refused.
            EXPECT_STREQ(d.name, "bad") << c.table;
            // A refused table leaves its count at 0; it is not cut down to the capacity. With 33
            // buffers the count is 0, not 32.
            EXPECT_EQ(d.srv_buffer_count + d.sampler_binding_count + d.vertex_layout.attr_count, 0u) << c.table;
        } else {
            GpuComputePipelineDesc d;
            ok = renderer_compute_pipeline_desc_from_blob(m.root(), "bad", &d);
            EXPECT_EQ(d.uav_buffer_count + d.texture_binding_count, 0u) << c.table;
        }
        EXPECT_FALSE(ok) << c.table;
        EXPECT_EQ(log.only(LOG_ERROR, "renderer"), c.message) << c.table;
    }
}

TEST(ShaderBlob, TablesOutsideTheBlobAreFound) {
    ShaderBlobMaker m;
    m.table(&ShaderVariantBlobAsset::vs_bytecode, std::vector<u8>(16, 1), "u8");
    // This is a copy, so the edits below do not touch the maker's blob.
    std::vector<u8> bytes = m.bytes();
    EXPECT_TRUE(renderer_shader_blob_in_bounds(bytes.data(), bytes.size()));
    // The bytes are the same and only the stated size is one smaller, which must be enough to
    // fail.
    EXPECT_FALSE(renderer_shader_blob_in_bounds(bytes.data(), bytes.size() - 1));
    ShaderVariantBlobAsset* r = (ShaderVariantBlobAsset*)bytes.data();
    // Offsets count from the address of the BlobPtr field itself, not from the blob's start. Going
    // back by the field's own position reaches byte 0, and one more lands just before the blob.
    r->vs_bytecode.offset = -(i32)offsetof(ShaderVariantBlobAsset, vs_bytecode) - 1;
    EXPECT_FALSE(renderer_shader_blob_in_bounds(bytes.data(), bytes.size()));
    // This is the largest i32. Adding the field position and table size in 32 bits would overflow,
    // so the check has to hold for sums beyond that range.
    r->vs_bytecode.offset = 0x7fffffff;
    EXPECT_FALSE(renderer_shader_blob_in_bounds(bytes.data(), bytes.size()));
    EXPECT_FALSE(renderer_shader_blob_in_bounds(bytes.data(), sizeof(ShaderVariantBlobAsset) - 1));
}

}  // namespace

namespace {

// The built-in standard material shader, copied so that a test may damage it.
std::vector<u8> standard_material_shader_bytes() {
    // The length comes from the blob's own header. Tables and names are reached by relative
    // offsets, so a plain byte copy stays valid at its new address.
    const MaterialShaderBlobAsset* b = material_shader_blob_standard();
    const u8* p = (const u8*)b;
    return std::vector<u8>(p, p + b->header.asset_size);
}

// Finds the property table by adding the offset to the address of the properties field. The
// pointer goes into the vector, so it is good only until the vector is resized.
MaterialShaderPropertyBlob* properties_of(std::vector<u8>& bytes) {
    MaterialShaderBlobAsset* r = (MaterialShaderBlobAsset*)bytes.data();
    return (MaterialShaderPropertyBlob*)((u8*)&r->properties + r->properties.offset);
}

TEST(MaterialShaderBlob, BuiltInShaderFillsTheDescription) {
    std::vector<u8> bytes = standard_material_shader_bytes();
    EXPECT_TRUE(material_shader_blob_in_bounds(bytes.data(), bytes.size()));
    MaterialDesc d = {};
    // The call fills in the shader's part of a description that the caller has already begun, so
    // this flag must survive it; it is checked again at the end.
    d.is_cutout = 1;  // kept
    TestLogCapture log;
    ASSERT_TRUE(material_desc_set_shader(&d, (const MaterialShaderBlobAsset*)bytes.data(), "standard"));
    EXPECT_EQ(d.material_data_size, STANDARD_MAT_WORDS);
    ASSERT_EQ(d.property_count, 17u);
    EXPECT_STREQ(d.properties[4].name, "alpha_cutoff");
    // Offsets are positions in the material data, not table indices: property 4 sits at 9, and
    // properties 8 to 14 sit at 13 to 19. Both numbers are pinned, so a property inserted earlier
    // in the shader shifts the expected values here.
    EXPECT_EQ(d.properties[4].offset, 9u);
    EXPECT_EQ(d.properties[5].type, (u32)MAT_PROP_TEXTURE);
    EXPECT_EQ(d.properties[5].default_texture, (u8)TEX_DEFAULT_WHITE);
    EXPECT_STREQ(d.properties[6].name, "qv_env");
    EXPECT_STREQ(d.properties[7].name, "qv_brdf");
    EXPECT_STREQ(d.properties[8].name, "qv_shadow");
    EXPECT_EQ(d.properties[8].offset, 13u);
    EXPECT_EQ(d.properties[8].default_texture, (u8)TEX_DEFAULT_WHITE);
    EXPECT_STREQ(d.properties[9].name, "qv_ao");
    EXPECT_EQ(d.properties[9].offset, 14u);
    EXPECT_EQ(d.properties[9].default_texture, (u8)TEX_DEFAULT_WHITE);
    EXPECT_STREQ(d.properties[10].name, "qv_ssr");
    EXPECT_EQ(d.properties[10].offset, 15u);
    EXPECT_EQ(d.properties[10].default_texture, (u8)TEX_DEFAULT_BLACK);
    EXPECT_STREQ(d.properties[11].name, "qv_fog_volume");
    EXPECT_EQ(d.properties[11].offset, 16u);
    EXPECT_EQ(d.properties[11].default_texture, (u8)TEX_DEFAULT_BLACK);
    EXPECT_STREQ(d.properties[12].name, "qv_cloud_shadow");
    EXPECT_EQ(d.properties[12].offset, 17u);
    EXPECT_EQ(d.properties[12].default_texture, (u8)TEX_DEFAULT_WHITE);
    EXPECT_STREQ(d.properties[13].name, "qv_probes");
    EXPECT_EQ(d.properties[13].offset, 18u);
    EXPECT_EQ(d.properties[13].default_texture, (u8)TEX_DEFAULT_BLACK);
    EXPECT_STREQ(d.properties[14].name, "qv_clouds");
    EXPECT_EQ(d.properties[14].offset, 19u);
    EXPECT_EQ(d.properties[14].default_texture, (u8)TEX_DEFAULT_BLACK);
    // The emission map, white where a material has none (its emissive colour glows as it is), and
    // the uv set it is read on.
    EXPECT_STREQ(d.properties[15].name, "emission_map");
    // Compared with the shared constants, so the blob and the C++ code using them must agree on
    // the position.
    EXPECT_EQ(d.properties[15].offset, STANDARD_MAT_EMISSION_INDEX);
    EXPECT_EQ(d.properties[15].default_texture, (u8)TEX_DEFAULT_WHITE);
    EXPECT_STREQ(d.properties[16].name, "emission_texcoord");
    EXPECT_EQ(d.properties[16].type, (u32)MAT_PROP_FLOAT);
    EXPECT_EQ(d.properties[16].offset, STANDARD_MAT_EMISSION_TEXCOORD);
    EXPECT_EQ(d.is_cutout, 1u);
    // A good blob must load without logging anything.
    EXPECT_TRUE(log.text().empty()) << log.text();
}

// Names that leave the blob or lose their NUL, and tables past its end, fail the bounds check.
TEST(MaterialShaderBlob, NamesAndTablesOutsideTheBlobAreFound) {
    struct Case {
        const char* what;
        void (*damage)(std::vector<u8>&);
        u64 cut;  // bytes cut off the end
    };
    // Each case breaks one thing. The two offsets leave the blob on either side. Adding 1 to a
    // name's length moves the place where its NUL is expected one byte past the real one.
    const Case cases[] = {
        {"name offset before the blob", [](std::vector<u8>& b) { properties_of(b)[1].name.offset = -4096; }, 0},
        {"name offset past the end", [](std::vector<u8>& b) { properties_of(b)[1].name.offset = 0x7fffffff; }, 0},
        {"name without its NUL", [](std::vector<u8>& b) { properties_of(b)[0].name.len += 1; }, 0},
        {"table past the end", [](std::vector<u8>& b) { ((MaterialShaderBlobAsset*)b.data())->properties.size += 20; },
         0},
        {"blob cut inside the names", [](std::vector<u8>&) {}, 24},
        {"blob shorter than its root", [](std::vector<u8>& b) { b.resize(79); }, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so damage does not add up.
        std::vector<u8> bytes = standard_material_shader_bytes();
        c.damage(bytes);
        // The size is read after the damage, so a resize counts. A cut lowers only the stated
        // size; the bytes behind it are still there.
        EXPECT_FALSE(material_shader_blob_in_bounds(bytes.data(), bytes.size() - c.cut)) << c.what;
    }
}

TEST(MaterialShaderBlob, TablesOfAnotherTypeOrPastTheCapacityAreRefused) {
    const u32 P = sizeof(MaterialShaderPropertyBlob);
    {
        std::vector<u8> bytes = standard_material_shader_bytes();
        // The undamaged blob is read first, because its property count is needed for the byte
        // total in the expected message.
        MaterialDesc whole = {};
        ASSERT_TRUE(material_desc_set_shader(&whole, (const MaterialShaderBlobAsset*)bytes.data(), "whole"));
        ((MaterialShaderBlobAsset*)bytes.data())->properties.typehash = reflect_type_hash("GpuVertexAttr");
        MaterialDesc d = {};
        TestLogCapture log;
        EXPECT_FALSE(material_desc_set_shader(&d, (const MaterialShaderBlobAsset*)bytes.data(), "bad"));
        EXPECT_EQ(d.property_count, 0u);
        // Element size and total are still right, so the type hash alone causes the refusal.
        EXPECT_EQ(log.only(LOG_ERROR, "renderer"),
                  qv_test_msg(RENDERER_SHADER_BLOB_MSG_BAD_TABLE, "bad", "properties", whole.property_count * P, P,
                              fmt_hex(reflect_type_hash("GpuVertexAttr")), "MaterialShaderPropertyBlob", P));
    }
    // 65 unnamed properties: inside the blob, one more than a description holds.
    std::vector<u8> bytes(sizeof(MaterialShaderBlobAsset) + 65 * P, 0);
    MaterialShaderBlobAsset* r = (MaterialShaderBlobAsset*)bytes.data();
    // The offset counts from the properties field, so the root's size less the field's position
    // lands on the first byte after the root. The 65 entries then end exactly at the end of the
    // blob.
    r->properties = {(i32)(sizeof(MaterialShaderBlobAsset) - offsetof(MaterialShaderBlobAsset, properties)), 65 * P, P,
                     reflect_type_hash("MaterialShaderPropertyBlob")};
    // The blob has to pass here, so that the refusal below comes from the capacity and not from
    // the bounds.
    EXPECT_TRUE(material_shader_blob_in_bounds(bytes.data(), bytes.size()));
    MaterialDesc d = {};
    TestLogCapture log;
    EXPECT_FALSE(material_desc_set_shader(&d, r, "many"));
    EXPECT_EQ(d.property_count, 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "renderer"),
              qv_test_msg(RENDERER_SHADER_BLOB_MSG_TOO_MANY, "many", "properties", 65, 64));
}

}  // namespace
