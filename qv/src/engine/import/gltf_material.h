// Materials of an imported model: the standard PBR mapping, custom materials described in a
// material's "qv_material" extras, VRM toon materials, and the materials stage that builds the
// static and skinned variants with the chosen shader, pack rules and settings overrides.
//
//   GltfImportMaterialList list;
//   if (gltf_import_materials(&imp, "hero/", &alloc, &list))
//       for (u32 i = 0; i < list.count; ++i) write(list.items[i].file_name, list.items[i].bytes);
//
// Builders write into the caller's blob builder (on a lane temporary arena) and return the
// root; the stage finishes each blob into the caller's allocator.
#pragma once

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"

struct GltfMaterial;

// Messages (tag "assets").
#define GLTF_MATERIAL_MSG_QV_PARSE_FAILED "material '%': qv_material parse failed"
#define CUSTOM_MATERIAL_MSG_NO_SHADER "custom material: missing material_shader"
#define CUSTOM_MATERIAL_MSG_PROPERTY_NAME "custom material: property[%] missing name"
#define CUSTOM_MATERIAL_MSG_PROPERTY_TYPE "custom material: property '%' has unsupported type %"
#define CUSTOM_MATERIAL_MSG_TEXTURE_INDEX "custom material: texture_index % out of range (textures.len=%)"
#define CUSTOM_MATERIAL_MSG_TEXTURE_IMAGE "custom material: texture[%].image=% out of range (images.len=%)"
#define CUSTOM_MATERIAL_MSG_KEYWORD_NAME "custom material: keyword[%] missing name"
#define CUSTOM_MATERIAL_MSG_LABEL_NAME "custom material: %[%] missing name"
#define CUSTOM_MATERIAL_MSG_TOO_MANY_PASSES "custom material: % passes exceeds MATERIAL_MAX_PASSES (%)"
#define CUSTOM_MATERIAL_MSG_PASS_SOURCE "custom material: pass[%] missing source"
#define MATERIALS_REASON_NOT_COOKED "material shader % is not cooked"
#define MATERIALS_REASON_UNCOOKED_CHOICE "% for material '%' names an uncooked shader %"
#define MATERIALS_REASON_BUILD_FAILED "material '%' build failed"
#define MATERIALS_REASON_PASS_OVERRIDE "pass_override for material '%' failed"
#define MATERIALS_MSG_PASS_OVERRIDE_HAS_PASSES \
    "pass_override for '%': material already declares % pass(es); author them in one place"
#define MATERIALS_MSG_PASS_OVERRIDE_TOO_MANY "pass_override for '%': % passes exceeds MATERIAL_MAX_PASSES (%)"

#define GLTF_STANDARD_SHADOW_CUTOUT_SHADER "/shaders/renderer/standard_shadow_cutout.glsl"
#define GLTF_EMISSION_UNIT 39321.6f  // six tenths of 2^16
#define GLTF_MATERIAL_TEXT_VERSION 23u

// ---------------------------------------------------------------------------
// Custom materials ("qv_material" extras)

QV_REFLECT() struct GltfCustomMaterialKeyword {
    const char* name;   // required
    const char* value;  // absent: empty
};

QV_REFLECT() struct GltfCustomMaterialProperty {
    const char* name;  // required
    QV_UNION_TAG MaterialPropertyType type;
    const char* texture_path;  // TEXTURE: an asset path taken as written
    union {
        f32 f;
        vec2 v2;
        vec3 v3;
        vec4 v4;
        ColorF32 c3;
        ColorF32 c4;
        u32 texture_index;  // TEXTURE without texture_path: a glTF texture
        u32 u;
    };
};

QV_REFLECT() struct GltfCustomMaterialPass {
    const char* source;  // required
    RendererPhase phase;
    i32 order;
    u32 state_mask;  // MaterialPassStateFlags bits
    GpuCullMode cull_mode;
    GpuCompareFunc depth_compare;
    b32 depth_write;
    f32 depth_bias;
    f32 slope_scaled_depth_bias;
    GpuBlendState blend;
    CountedArray<GltfCustomMaterialKeyword, 32> keywords;
};

QV_REFLECT() struct GltfCustomMaterial {
    const char* material_shader;  // required
    b32 depth_test;
    b32 depth_write;
    GpuCompareFunc depth_compare;
    GpuCullMode cull_mode;
    b32 is_transparent;
    b32 alpha_cutoff;
    GpuBlendState blend;
    CountedArray<GltfCustomMaterialProperty, 64> properties;
    CountedArray<GltfCustomMaterialKeyword, 32> keywords;
    const char* shadow_shader;
    CountedArray<GltfCustomMaterialKeyword, 32> shadow_keywords;
    CountedArray<GltfCustomMaterialPass, 8> passes;
};

// ---------------------------------------------------------------------------
// VRM toon materials

#define VRM_MTOON_MAX_MATERIALS 1024u

// The toon values of one material (the VRMC_materials_mtoon object); texture fields are glTF
// texture indices, -1 for none.
struct VrmMtoonMaterial {
    u32 present;
    f32 shade_color[3];
    i32 shade_multiply_texture;
    f32 shading_shift;
    f32 shading_toony;
    i32 shading_shift_texture;
    f32 shading_shift_texture_scale;
    f32 gi_equalization;
    f32 matcap[3];
    i32 matcap_texture;
    f32 rim_color[3];
    f32 rim_fresnel_power;
    f32 rim_lift;
    f32 rim_lighting_mix;
    i32 rim_multiply_texture;
    f32 highlight_color[3];
    f32 highlight_shift;
    f32 highlight_toony;
    f32 highlight_enabled;
    f32 highlight_use_texture;
    i32 highlight_multiply_texture;
    f32 face_shading_normal_blend;
    f32 face_shading_center[3];
    f32 outline_color[3];
    f32 outline_width;
    f32 outline_lighting_mix;
    u32 outline_width_mode;  // 0 none, 1 world coordinates, 2 screen coordinates
    f32 blush_tint[3];
    f32 blush_value;
    i32 blush_multiply_texture;
    f32 nervous_tint[3];
    f32 nervous_value;
    i32 nervous_multiply_texture;
    f32 star_eyes_tint[3];
    f32 star_eyes_value;
    i32 star_eyes_mask_texture;
    f32 teary_enabled;
    f32 teary_value;
    f32 teary_frequency;
    f32 teary_speed;
    f32 teary_amplitude;
    i32 teary_noise_texture;
    i32 teary_mask_texture;
    f32 rim_vertex_color_mask_enabled;
    f32 outline_vertex_color_mask_enabled;
};
static_assert(sizeof(VrmMtoonMaterial) == 252, "VrmMtoonMaterial is 63 words");

struct VrmMtoonSet {
    VrmMtoonMaterial* materials;  // VRM_MTOON_MAX_MATERIALS records
    u32 count;                    // material entries read
};

struct JsonReader;

// The toon materials of a GLB, or null (not a GLB, no materials, none with the extension).
VrmMtoonSet* vrm_mtoon_scan(const u8* bytes, u32 size, Allocator* allocator);
void vrm_mtoon_defaults(VrmMtoonMaterial* m);
// Reads one "VRMC_materials_mtoon" value at the reader into m (present set).
void vrm_mtoon_parse(JsonReader* r, VrmMtoonMaterial* m);
// Reads a glTF material object, looking for the extension inside "extensions".
void vrm_mtoon_parse_material(JsonReader* r, VrmMtoonMaterial* m, b32* out_found);
i32 vrm_mtoon_texture_slot(const GltfMaterial* material, const VrmMtoonMaterial* toon, const char* property);
vec4 vrm_mtoon_vec4(const GltfMaterial* material, const VrmMtoonMaterial* toon, const char* property);
f32 vrm_mtoon_float(const GltfMaterial* material, const char* property);
MaterialBlobAsset* vrm_mtoon_build_material(const VrmMtoonSet* set, GltfImport* imp, u32 material,
                                            const MaterialShaderBlobAsset* shader, const char* shader_path,
                                            const char* texture_folder, BlobBuilder* builder);

// ---------------------------------------------------------------------------
// Standard material and image passes

// The cooked material shader at shader_path through lookup, or null when there is none or it
// fails its checks (one ERROR naming the path).
const MaterialShaderBlobAsset* gltf_import_lookup_shader(GltfShaderLookup lookup, const char* shader_path,
                                                         Allocator* allocator);
MaterialBlobAsset* gltf_import_standard_material(GltfImport* imp, u32 material, const MaterialShaderBlobAsset* shader,
                                                 const char* shader_path, const char* texture_folder,
                                                 b32 force_alpha_cutoff, b32 skinned, BlobBuilder* builder);
// Keyword names of the standard material (5 to 7) into out; the count.
u32 gltf_standard_keywords(b32 skinned, u32 alpha_mode, const char* out[8]);
// The glTF texture a standard property reads, or -1.
i32 gltf_standard_texture_slot(const GltfMaterial* material, const char* property);
f32 gltf_emission_intensity(const GltfMaterial* material);
// The f32 whose sRGB decode comes closest to the linear value x.
f32 gltf_srgb_encode(f32 x);
// Fills imp->image_usage (GLTF_IMAGE_* per image) from how the materials use the images.
void gltf_import_image_usage(GltfImport* imp, Allocator* allocator);

// One image's import record.
struct GltfImportTexture {
    const char* name;  // file name without extension
    u32 usage;         // GLTF_IMAGE_*
    u32 has_alpha;
    u32 has_alpha_cutoff;
    const u8* bytes;  // encoded image; null without data
    u32 size;
    const char* extension;  // ".jpg" or ".png"
    void* blob;             // TextureBlobAsset
    u32 blob_size;
};

// One built material: file name (without "_mat.qvt") and its blob.
struct GltfImportMaterial {
    char* file_name;  // GLTF_MATERIAL_NAME_CAPACITY bytes
    void* bytes;
    u32 size;
};

using GltfImportMaterialList = GltfImportList<GltfImportMaterial>;

// Texture-alpha pass of the run-time import: textures[i] is image i's record.
void gltf_import_apply_texture_alpha(GltfImport* imp, const char* texture_folder, const GltfImportTexture* textures,
                                     GltfImportMaterialList* materials, Allocator* allocator);

// ---------------------------------------------------------------------------
// Custom materials and the dispatch

// Copy of the raw JSON value of the first top-level "qv_material" key of extras, or null.
char* gltf_extras_qv_material(const char* extras, Allocator* allocator);
MaterialBlobAsset* gltf_import_custom_material(const GltfCustomMaterial* desc, GltfImport* imp,
                                               const char* texture_folder, GltfShaderLookup lookup,
                                               Allocator* allocator, BlobBuilder* builder);
b32 gltf_import_custom_keywords(BlobBuilder* builder, BlobPtr* field, const GltfCustomMaterialKeyword* keywords,
                                u32 count, const char* label);
u32 material_shader_color_type(const MaterialShaderBlobAsset* shader, const char* property);
// "/<folder><image file name>.qvt" of glTF texture `texture` into out; 0 after logging.
b32 asset_import_material_texture(const GltfImport* imp, u32 texture, const char* texture_folder, char* out,
                                  u32 capacity);
// The custom material as a MaterialBlobAsset text document (version 23), or null.
char* gltf_custom_material_to_text(const GltfCustomMaterial* desc, GltfImport* imp, const char* texture_folder,
                                   Allocator* allocator, u32* out_length);
// Custom description when the extras carry one, else the standard material; null on failure.
MaterialBlobAsset* gltf_import_material(GltfImport* imp, u32 material, const MaterialShaderBlobAsset* shader,
                                        const char* shader_path, const char* texture_folder, b32 force_alpha_cutoff,
                                        b32 skinned, GltfShaderLookup lookup, Allocator* allocator,
                                        BlobBuilder* builder);

// ---------------------------------------------------------------------------
// Materials stage

b32 gltf_import_materials(GltfImport* imp, const char* texture_folder, Allocator* allocator,
                          GltfImportMaterialList* out);
b32 gltf_import_has_skinned_primitives(const GltfImport* imp);
// The pack's shader for a material name ("Hair*" matches by prefix), or null.
const char* asset_pack_material_shader(const AssetPackBlobAsset* pack, const char* material_name);
b32 gltf_import_pass_override(BlobBuilder* builder, MaterialBlobAsset* material, const ModelImportSettings* settings,
                              const char* material_name);
u32 gltf_import_list_material_shaders(GltfImport* imp, const char** out_paths, u32 capacity, Allocator* allocator);
char* model_import_settings_default_text(Allocator* allocator, u32* out_length);
// Builds one material and writes it as a text document. 1 when written.
b32 gltf_import_write_material(GltfImport* imp, u32 material, const char* output_path,
                               const MaterialShaderBlobAsset* shader, const char* shader_path,
                               const char* texture_folder, b32 cutout);
