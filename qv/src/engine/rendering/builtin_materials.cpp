// Compiled-in material descriptions (trail, grass, default particles).
#include "qv/src/engine/rendering/builtin_materials.h"

#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/standard_material.h"

// Hands out shared, mutable material records, each pairing pipeline descriptions with named
// properties laid out over a packed block of data words. The trail and grass records go from a
// PropertyRow table through built_once and build to fill_properties. The standard records go
// through shader_material_once, which takes their properties from a shader blob instead. The
// default particle record is filled in its own accessor but shares fill_properties. Each accessor
// owns its static record and built flag, so the filling happens on the first call. Sizes and
// offsets count words, and this function gives the words one property takes.
u32 material_property_words(const MaterialPropertyDesc* p) {
    u32 words = 1;
    switch (p->type) {
        case MAT_PROP_VEC2: words = 2; break;
        case MAT_PROP_VEC3:
        case MAT_PROP_COLOR3: words = 3; break;
        case MAT_PROP_VEC4:
        case MAT_PROP_COLOR4: words = 4; break;
        case MAT_PROP_MAT4: words = 16; break;
        // Floats, uints and textures keep the initial 1 word. A new type wider than that needs its
        // own case, or it would be counted as 1.
        default: break;
    }
    // An array_count of 0 marks a single value, so it must not be used as a factor. The particle
    // table's color_over_life has 8 entries of 4 words, 32 in all, which is why the row after it
    // starts at 17 + 32 = 49.
    return p->array_count ? words * p->array_count : words;
}

namespace {

// One line of a property table. `offset` counts words from the start of the material data, and
// rows are packed without padding: a vec3 at 0 is followed by the next property at 3.
struct PropertyRow {
    const char* name;
    u32 type;
    u16 offset;
    u8 default_texture;
    u32 array_count;
};

// `out` must have room for `count` entries, as nothing here checks it. The count is returned so
// that a caller can fill the array and set property_count in one statement.
u32 fill_properties(MaterialPropertyDesc* out, const PropertyRow* rows, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        // Starting from an empty value clears whatever members of the description a row does not
        // carry.
        MaterialPropertyDesc p = {};
        p.name = rows[i].name;
        p.type = rows[i].type;
        p.offset = rows[i].offset;
        p.default_texture = rows[i].default_texture;
        p.array_count = rows[i].array_count;
        out[i] = p;
    }
    return count;
}

// N is deduced from the table, so adding a row needs no separate count; the data size in words is
// still passed by hand.
template <u32 N>
void build(MaterialDesc* d, const GpuPipelineDesc* pipeline, u32 data_words, const PropertyRow (&rows)[N]) {
    memset(d, 0, sizeof *d);
    // The pipeline record is copied, so a later change to the shared one does not reach a material
    // that is already built.
    d->pipeline = *pipeline;
    d->material_data_size = data_words;
    d->property_count = fill_properties(d->properties, rows, N);
}

// The last row sits at word 17 and takes 1 word, which gives the 18 words trail_material_desc
// passes. Inserting a row moves the offsets after it and that total with them.
const PropertyRow TRAIL_PROPERTIES[] = {
    {"tint", MAT_PROP_VEC4, 0, 0, 0},          {"sample_base", MAT_PROP_UINT, 4, 0, 0},
    {"tex_mul_add", MAT_PROP_VEC4, 5, 0, 0},   {"tex_mul_add2", MAT_PROP_VEC4, 9, 0, 0},
    {"layer2_weight", MAT_PROP_FLOAT, 13, 0, 0}, {"depth_falloff", MAT_PROP_FLOAT, 14, 0, 0},
    {"multiply", MAT_PROP_FLOAT, 15, 0, 0},    {"albedo", MAT_PROP_TEXTURE, 16, TEX_DEFAULT_WHITE, 0},
    {"albedo2", MAT_PROP_TEXTURE, 17, TEX_DEFAULT_WHITE, 0},
};

const PropertyRow GRASS_BLADE_PROPERTIES[] = {
    {"wind_dir", MAT_PROP_VEC3, 0, 0, 0},         {"wind_strength", MAT_PROP_FLOAT, 3, 0, 0},
    {"wind_scroll_speed", MAT_PROP_FLOAT, 4, 0, 0}, {"root_color", MAT_PROP_VEC3, 5, 0, 0},
    {"tip_color", MAT_PROP_VEC3, 8, 0, 0},        {"translucency", MAT_PROP_FLOAT, 11, 0, 0},
};

// The last row is a vec3 at 19, so the data ends at 19 + 3 = 22 words, the size its accessor
// passes.
const PropertyRow GRASS_TERRAIN_PROPERTIES[] = {
    {"heightmap", MAT_PROP_TEXTURE, 0, TEX_DEFAULT_WHITE, 0},
    {"pos_min", MAT_PROP_VEC3, 1, 0, 0},
    {"pos_extent", MAT_PROP_VEC3, 4, 0, 0},
    {"height_world_origin", MAT_PROP_VEC2, 7, 0, 0},
    {"height_world_size", MAT_PROP_VEC2, 9, 0, 0},
    {"height_scale", MAT_PROP_FLOAT, 11, 0, 0},
    {"height_base", MAT_PROP_FLOAT, 12, 0, 0},
    {"wind_response", MAT_PROP_FLOAT, 13, 0, 0},
    {"albedo", MAT_PROP_TEXTURE, 14, TEX_DEFAULT_WHITE, 0},
    {"alpha_cutoff", MAT_PROP_FLOAT, 15, 0, 0},
    {"root_color", MAT_PROP_VEC3, 16, 0, 0},
    {"tip_color", MAT_PROP_VEC3, 19, 0, 0},
};

// The two 8-entry arrays cover words 17 to 48 and 49 to 56. The last row is at 74, hence the size
// of 75 set in particle_default_material_desc.
const PropertyRow PARTICLE_PROPERTIES[] = {
    {"tint", MAT_PROP_VEC4, 0, 0, 0},
    {"emissive", MAT_PROP_FLOAT, 4, 0, 0},
    {"albedo", MAT_PROP_TEXTURE, 5, TEX_DEFAULT_NONE, 0},
    {"gravity", MAT_PROP_VEC3, 6, 0, 0},
    {"drag", MAT_PROP_FLOAT, 9, 0, 0},
    {"size_range", MAT_PROP_VEC2, 10, 0, 0},
    {"size_random", MAT_PROP_VEC2, 12, 0, 0},
    {"size_link", MAT_PROP_FLOAT, 14, 0, 0},
    {"size_ease", MAT_PROP_FLOAT, 15, 0, 0},
    {"color_over_life_count", MAT_PROP_UINT, 16, 0, 0},
    {"color_over_life", MAT_PROP_VEC4, 17, 0, 8},
    {"color_over_life_times", MAT_PROP_FLOAT, 49, 0, 8},
    {"additive", MAT_PROP_FLOAT, 57, 0, 0},
    {"plane_right", MAT_PROP_VEC3, 58, 0, 0},
    {"plane_up", MAT_PROP_VEC3, 61, 0, 0},
    {"velocity_align", MAT_PROP_FLOAT, 64, 0, 0},
    {"spin", MAT_PROP_FLOAT, 65, 0, 0},
    {"spin_rand", MAT_PROP_FLOAT, 66, 0, 0},
    {"angle_base", MAT_PROP_FLOAT, 67, 0, 0},
    {"angle_rand", MAT_PROP_FLOAT, 68, 0, 0},
    {"z_offset", MAT_PROP_FLOAT, 69, 0, 0},
    {"velocity_stretch", MAT_PROP_FLOAT, 70, 0, 0},
    {"soft_fade", MAT_PROP_FLOAT, 71, 0, 0},
    {"collide", MAT_PROP_UINT, 72, 0, 0},
    {"restitution", MAT_PROP_FLOAT, 73, 0, 0},
    {"friction", MAT_PROP_FLOAT, 74, 0, 0},
};

}  // namespace

// The shared record of one material: built on the first call, returned as it stands afterwards.
template <u32 N>
static MaterialDesc* built_once(MaterialDesc* d, b32* built, const GpuPipelineDesc* pipeline, u32 data_words,
                                const PropertyRow (&rows)[N]) {
    // The caller evaluates the pipeline argument on every call, but it is read only while the flag
    // is 0.
    if (!*built) {
        build(d, pipeline, data_words, rows);
        *built = 1;
    }
    return d;
}

MaterialDesc* trail_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return built_once(&d, &built, trail_desc(), 18, TRAIL_PROPERTIES);
}

MaterialDesc* grass_blade_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return built_once(&d, &built, grass_blade_desc(), 12, GRASS_BLADE_PROPERTIES);
}

MaterialDesc* grass_terrain_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return built_once(&d, &built, grass_terrain_desc(), 22, GRASS_TERRAIN_PROPERTIES);
}

// A material described by a built-in material shader: the pipeline record and the shader's
// data words and properties, built on the first call; `albedo` lists the "albedo" texture.
static MaterialDesc* shader_material_once(MaterialDesc* d, b32* built, const GpuPipelineDesc* pipeline,
                                          const MaterialShaderBlobAsset* shader, const char* name, b32 albedo) {
    if (*built) return d;
    memset(d, 0, sizeof *d);
    d->pipeline = *pipeline;
    // The properties come from the blob under the given name, so no table or word count is passed
    // here. The record is zeroed and given its pipeline first.
    const b32 ok = material_desc_set_shader(d, shader, name);
    QV_ASSERT_MSG(ok, "built-in material shader of '%' does not read", name);
    if (albedo) {
        d->texture_count = 1;
        d->textures[0] = {"albedo", 0, 0, 0};
    }
    *built = 1;
    return d;
}

MaterialDesc* standard_static_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return shader_material_once(&d, &built, standard_lit_desc(), material_shader_blob_standard(), "standard_static", 1);
}

// Shares its shader blob with the static and blendshape materials; the pipeline and the name tell
// the three records apart.
MaterialDesc* standard_skinned_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return shader_material_once(&d, &built, standard_skinned_desc(), material_shader_blob_standard(),
                                "standard_skinned", 1);
}

MaterialDesc* standard_blendshape_gbuffer_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return shader_material_once(&d, &built, standard_blendshape_gbuffer_desc(), material_shader_blob_standard(),
                                "standard_blendshape_gbuffer", 1);
}

MaterialDesc* standard_final_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return shader_material_once(&d, &built, standard_final_desc(), material_shader_blob_final(), "standard_final", 0);
}

MaterialDesc* standard_final_fx_material_desc() {
    static MaterialDesc d;
    static b32 built = 0;
    return shader_material_once(&d, &built, standard_final_fx_desc(), material_shader_blob_final(),
                                "standard_final_fx", 0);
}

MaterialDesc* standard_final_plain_material_desc(b32 bloom) {
    // With and without bloom are two records with a flag each, as one record can hold only one of
    // the two pipelines.
    static MaterialDesc d[2];
    static b32 built[2] = {};
    // Reduces any nonzero `bloom` to index 1, so a b32 holding another value cannot run past the
    // two entries.
    const u32 i = bloom ? 1u : 0u;
    return shader_material_once(&d[i], &built[i], standard_final_plain_desc(bloom), material_shader_blob_final(),
                                bloom ? "standard_final_plain_bloom" : "standard_final_plain", 0);
}

ParticleMaterialDesc* particle_default_material_desc() {
    static ParticleMaterialDesc d;
    static b32 built = 0;
    if (!built) {
        memset(&d, 0, sizeof d);
        // Both pipelines are kept by address, unlike in the other materials, so this record sees
        // later changes to the shared pipeline records.
        d.sim_pipeline = default_cs_desc();
        d.render_pipeline = default_desc();
        d.material_data_size = 75;
        d.property_count = fill_properties(d.properties, PARTICLE_PROPERTIES,
                                           (u32)(sizeof PARTICLE_PROPERTIES / sizeof PARTICLE_PROPERTIES[0]));
        d.texture_count = 1;
        d.textures[0] = {"albedo", 0, 0, 0};
        built = 1;
    }
    return &d;
}
