// Particle material assets: the dependency list and the handle write-back, and a material file of
// another layout failing only its pool.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/rendering/features/particles.h"
#include "qv/src/engine/rendering/features/particles_material.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// A particle material blob with a source path and texture properties at the given paths ("" =
// a texture property without a path); `value_type` names the properties' element type.
std::vector<u8> particle_material(const char* source, const std::vector<const char*>& textures,
                                  const char* value_type = "MaterialPropertyBlob", u32 texture_type_hash = 0) {
    // The fixed-size asset struct comes first; the property table and the strings are added to the
    // bytes, and fields refer to them by offset.
    BlobBytes b(sizeof(ParticleMaterialBlobAsset));
    // An empty source leaves the field unset, which is how the test below builds a material with
    // no source.
    if (source[0]) b.str(offsetof(ParticleMaterialBlobAsset, source), source);
    // One record more than the textures, since record 0 is a float. Textures {"tex/a", "",
    // "tex/b"} give n = 4: drag, tex1, tex2, tex3, so textures[k] sits in record k + 1.
    const u32 n = (u32)textures.size() + 1;
    const u32 table = b.append(nullptr, n * (u32)sizeof(MaterialPropertyBlob));
    // The element type name is what a caller can falsify: the records stay MaterialPropertyBlob
    // whatever `value_type` says.
    b.ptr(offsetof(ParticleMaterialBlobAsset, properties), table, n * (u32)sizeof(MaterialPropertyBlob), value_type,
          sizeof(MaterialPropertyBlob));
    for (u32 i = 0; i < n; ++i) {
        const u32 at = table + i * (u32)sizeof(MaterialPropertyBlob);
        const std::string name = i == 0 ? "drag" : "tex" + std::to_string(i);
        b.str(at + offsetof(MaterialPropertyBlob, name), name.c_str());
        MaterialPropertyBlob* p = b.at<MaterialPropertyBlob>(at);
        // A property that is no texture leads the table, so a walk over the textures has to step
        // over it without using up a handle.
        if (i == 0) {
            p->type = MAT_PROP_FLOAT;
            p->f = 0.5f;
            continue;
        }
        p->type = MAT_PROP_TEXTURE;
        if (textures[i - 1][0]) b.str(at + offsetof(MaterialPropertyBlob, texture.path), textures[i - 1]);
        // The record is looked up again by its offset instead of through p, so the write doesn't
        // rely on the bytes staying in place while the path was added. A hash of 0 selects the
        // ordinary texture type.
        b.at<MaterialPropertyBlob>(at)->texture.typehash =
            texture_type_hash ? texture_type_hash : reflect_type_hash("TextureBlobAsset");
    }
    return b.b;
}

TEST(ParticleMaterialAsset, DependenciesListTheShadersThenTheTextures) {
    TestArena arena;
    const std::vector<u8> blob = particle_material("fx/sparks.glsl", {"tex/a", "", "tex/b"});
    AssetDepList deps;
    particle_material_asset_deps(&deps, blob.data(), (u32)blob.size(), 0, &arena.allocator);
    // Three entries derived from the source name, the source itself and the two textures with
    // paths: 3 + 1 + 2 = 6. The order matters because the load matches handles to entries by
    // position.
    ASSERT_EQ(deps.count, 6u);
    // The directory and extension of "fx/sparks.glsl" are dropped, leaving the stem "sparks" that
    // this path and the next two are built from.
    EXPECT_STREQ(deps.items[0].path, "/shaders/sparks_material.qvt");
    EXPECT_STREQ(deps.items[1].path, renderer_shader_asset_path("sparks_cs", 0, &arena.allocator));
    EXPECT_STREQ(deps.items[2].path, renderer_shader_asset_path("sparks", 0, &arena.allocator));
    EXPECT_STREQ(deps.items[3].path, "fx/sparks.glsl");
    EXPECT_STREQ(deps.items[4].path, "tex/a");
    EXPECT_STREQ(deps.items[5].path, "tex/b") << "a texture without a path is skipped";
    for (u32 i = 0; i < deps.count; ++i) EXPECT_EQ(deps.items[i].exact, 0u);

    // The load writes the handles back in the same walk: the skipped texture keeps 0.
    std::vector<u8> loaded = blob;
    // Distinct values, one per dependency in list order, so each field checked below shows which
    // position it was filled from. 14 belongs to the source file.
    const AssetHandle handles[6] = {11, 12, 13, 14, 15, 16};
    AssetLoadInfo info = {};
    info.blob = loaded.data();
    info.payload_size = (u32)loaded.size();
    info.dep_handles = handles;
    info.dep_count = 6;
    particle_material_asset_load(&info);
    const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)loaded.data();
    EXPECT_EQ(m->material_shader_handle, 11u);
    EXPECT_EQ(m->sim_variant_handle, 12u);
    EXPECT_EQ(m->render_variant_handle, 13u);
    // The offset counts from the address of the `properties` field itself, not from the start of
    // the blob.
    const MaterialPropertyBlob* props =
        (const MaterialPropertyBlob*)((const u8*)&m->properties + m->properties.offset);
    // Values, not references: the 36-byte records leave the handles 4-aligned.
    const u64 handles_written[3] = {props[1].texture.handle, props[2].texture.handle, props[3].texture.handle};
    // props[0] is the float, so tex1 takes the fifth handle; tex2 has no path and consumes none,
    // which leaves the sixth for tex3.
    EXPECT_EQ(handles_written[0], 15u);
    EXPECT_EQ(handles_written[1], 0u);
    EXPECT_EQ(handles_written[2], 16u);

    const std::vector<u8> bare = particle_material("", {});
    // The same list is passed again while it still holds six entries, so a count of 0 also shows
    // that the call starts the list afresh.
    particle_material_asset_deps(&deps, bare.data(), (u32)bare.size(), 0, &arena.allocator);
    EXPECT_EQ(deps.count, 0u) << "no source and no textures: no dependencies";
}

class ParticleMaterialPool : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        AssetSystemDesc ad = {};
        ad.bare = 1;
        assets = asset_system_create(&ad);
        ParticleSystemInitDesc d = {};
        ps = particle_system_create(&d);
    }
    // Teardown runs in the reverse order of SetUp: the particle system, then the assets, then the
    // device.
    void TearDown() override {
        particle_system_destroy(ps);
        asset_system_destroy(assets);
        GpuDeviceTest::TearDown();
    }
    AssetSystem* assets = nullptr;
    ParticleSystem* ps = nullptr;
};

// A file whose arrays or texture references are of another type fails this pool with an ERROR
// naming the material, where the blob readers would stop the program.
TEST_F(ParticleMaterialPool, AMaterialOfAnotherLayoutFailsItsPoolOnly) {
    {
        // Each case has its own scope, so its log capture ends before the next one starts and the
        // messages don't mix.
        const std::vector<u8> wrong_array = particle_material("fx/sparks.glsl", {"tex/a"}, "MaterialPassBlob");
        TestLogCapture log;
        EXPECT_EQ(particle_pool_create_from_asset(ps, assets, (const ParticleMaterialBlobAsset*)wrong_array.data()), 0u);
        const std::string line = log.only(LOG_ERROR, "renderer");
        EXPECT_NE(line.find("'fx/sparks.glsl'"), std::string::npos) << line;
    }
    {
        // Here the array type is right and the texture reference carries the hash of a model, so
        // the failure comes from the reference check. The message gives the expected type and the
        // hash found, as eight hex digits.
        const u32 model = reflect_type_hash("ModelBlobAsset");
        const std::vector<u8> wrong_ref = particle_material("fx/sparks.glsl", {"tex/a"}, "MaterialPropertyBlob", model);
        TestLogCapture log;
        EXPECT_EQ(particle_pool_create_from_asset(ps, assets, (const ParticleMaterialBlobAsset*)wrong_ref.data()), 0u);
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
                  qv_test_msg(PARTICLE_MATERIAL_MSG_BAD_REF, "fx/sparks.glsl", "TextureBlobAsset", fmt_hex(model, 8)));
    }
    {
        // Well formed, but particle_material_asset_load never ran on it, so no handles were
        // written. The texture lacks one too, yet the single error names the material shader.
        const std::vector<u8> unloaded = particle_material("fx/sparks.glsl", {"tex/a"});
        TestLogCapture log;
        EXPECT_EQ(particle_pool_create_from_asset(ps, assets, (const ParticleMaterialBlobAsset*)unloaded.data()), 0u);
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"),
                  qv_test_msg(PARTICLE_MATERIAL_MSG_MISSING, "fx/sparks.glsl", "its material shader"));
    }
    // Three failed creations leave no pool behind in the system.
    EXPECT_EQ(ps->pools.count, 0u);
}

}  // namespace
