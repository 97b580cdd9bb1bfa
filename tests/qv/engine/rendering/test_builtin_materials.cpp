// Compiled-in material descriptions.
#include <gtest/gtest.h>

#include <string.h>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"

namespace {

// Every property's words, laid end to end, fill the material data exactly once.
void expect_packed(const MaterialPropertyDesc* props, u32 count, u32 data_words, const char* what) {
    // ASSERT_LT returns from this helper before the increment, so a property that runs past the
    // end stops the check instead of writing outside the vector. The calling test still goes on
    // with its next case.
    std::vector<int> used(data_words, 0);
    u32 sum = 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 w = material_property_words(&props[i]);
        sum += w;
        for (u32 k = 0; k < w; ++k) {
            ASSERT_LT(props[i].offset + k, data_words) << what << " " << props[i].name;
            used[props[i].offset + k]++;
        }
        EXPECT_EQ(props[i].semantic, 0u);
        EXPECT_EQ(props[i].binding, 0u);
        EXPECT_EQ(props[i].per_pass, 0u);
        EXPECT_EQ(props[i].texture_kind, (u8)MAT_TEXTURE_2D);
    }
    // The sum alone would accept a list where one overlap makes up for one gap. The counters tell
    // these apart: an overlapped word reads 2 and a skipped word reads 0.
    EXPECT_EQ(sum, data_words) << what;
    for (u32 w = 0; w < data_words; ++w) EXPECT_EQ(used[w], 1) << what << " word " << w;
}

TEST(BuiltinMaterials, PropertyListsFillTheirMaterialData) {
    struct Case {
        MaterialDesc* desc;
        u32 words;
        u32 properties;
        const GpuPipelineDesc* pipeline;
    };
    // The second number in a row is compared with material_data_size and also bounds the property
    // offsets, so that size is in 32-bit words, not bytes.
    const Case cases[] = {
        {trail_material_desc(), 18, 9, trail_desc()},
        {grass_blade_material_desc(), 12, 6, grass_blade_desc()},
        {grass_terrain_material_desc(), 22, 12, grass_terrain_desc()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.desc->material_data_size, c.words);
        EXPECT_EQ(c.desc->property_count, c.properties);
        expect_packed(c.desc->properties, c.desc->property_count, c.words, c.pipeline->name);
        EXPECT_STREQ(c.desc->pipeline.name, c.pipeline->name);
        EXPECT_EQ(c.desc->texture_count, 0u);
        EXPECT_EQ(c.desc->variant_hash, 0u);
        for (u32 i = 0; i < c.desc->property_count; ++i) {
            const MaterialPropertyDesc& p = c.desc->properties[i];
            // White is the default for texture properties alone; a property of another type must
            // say that it has none.
            EXPECT_EQ(p.default_texture, p.type == MAT_PROP_TEXTURE ? TEX_DEFAULT_WHITE : TEX_DEFAULT_NONE) << p.name;
        }
    }
    ParticleMaterialDesc* p = particle_default_material_desc();
    EXPECT_EQ(p->material_data_size, 75u);
    EXPECT_EQ(p->property_count, 26u);
    expect_packed(p->properties, p->property_count, 75, "particles");
    EXPECT_EQ(p->particle_words, 0u);
    // The texture entry names a texture property of the same list, which has no default.
    ASSERT_EQ(p->texture_count, 1u);
    EXPECT_STREQ(p->textures[0].name, "albedo");
    EXPECT_EQ(p->textures[0].index, 0u);
    // Starts false so that a list without an "albedo" property fails too, not just one with the
    // wrong type or default.
    bool found = false;
    for (u32 i = 0; i < p->property_count; ++i)
        if (!strcmp(p->properties[i].name, "albedo")) {
            found = p->properties[i].type == MAT_PROP_TEXTURE && p->properties[i].default_texture == TEX_DEFAULT_NONE;
        }
    EXPECT_TRUE(found);
}

TEST(BuiltinMaterials, OneSharedRecordKeepsCallerChanges) {
    MaterialDesc* a = trail_material_desc();
    a->pipeline.cull_mode = GPU_CULL_NONE;
    a->is_transparent = 1;
    MaterialDesc* b = trail_material_desc();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->pipeline.cull_mode, (u32)GPU_CULL_NONE);
    EXPECT_EQ(b->is_transparent, 1u);
    // The record outlives this test, so the changes are undone for whatever runs next in the
    // process. The values are constants, not saved ones: if the record's starting state changes,
    // change them here as well.
    b->pipeline.cull_mode = GPU_CULL_BACK;
    b->is_transparent = 0;

    // The particle form points at the shared records: state set through it lands in them.
    ParticleMaterialDesc* p = particle_default_material_desc();
    EXPECT_EQ(p, particle_default_material_desc());
    EXPECT_EQ(p->render_pipeline, default_desc());
    EXPECT_EQ(p->sim_pipeline, default_cs_desc());
    // Copied by value before the write below, then put back whole. EXPECT_EQ doesn't return on
    // failure, so the restore is reached even when the check fails.
    const GpuBlendState before = default_desc()->blend;
    p->render_pipeline->blend.enabled = 1;
    EXPECT_EQ(default_desc()->blend.enabled, 1u);
    default_desc()->blend = before;
}

}  // namespace
