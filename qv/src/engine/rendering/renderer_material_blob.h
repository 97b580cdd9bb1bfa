// Materials from cooked blob assets and compiled-in pipelines, the shader keyword lists and the
// variant hash that select a compiled variant.
//
//   u64 h = renderer_create_material_from_blob(&materials, assets, blob);  // 0 when refused
//   u64 b = renderer_create_builtin_material(&materials, "standard_static", variant, shader);
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"

#define RENDERER_MATERIAL_BLOB_MSG_PASS_MISSING_PROPERTY                                                   \
    "material '%': pass shader '%' declares @material property '%' the base shader does not have — all " \
    "passes share one data slice"
#define RENDERER_MATERIAL_BLOB_MSG_PASS_LAYOUT                                                                 \
    "material '%': pass shader '%' @material property '%' is at u32 offset % (% u32s) but the base shader has " \
    "it at % (% u32s) — layouts must match, all passes share one slice"
#define RENDERER_MATERIAL_BLOB_MSG_MAX_PASSES                                                                   \
    "renderer: material '%' declares % extra pass(es) but the renderer was created with max_passes_per_instance=% " \
    "— raise it or the extra draws are dropped once the instance index buffer fills"
#define RENDERER_MATERIAL_BLOB_MSG_PASSES_DROPPED "renderer: material '%' has more than % extra passes; '%' and later ones are dropped"
#define RENDERER_MATERIAL_BLOB_MSG_NOT_READY "renderer_create_material_from_blob: '%': material shader or variant is not ready"
#define RENDERER_MATERIAL_BLOB_MSG_TYPE_IGNORED \
    "material '%': property '%' declared % by the shader but the material asset sets it as % — value ignored"
#define RENDERER_MATERIAL_BLOB_MSG_TYPE_DROPPED \
    "material '%': property '%' has type % which cannot be applied from an asset — value dropped"

#define MATERIAL_KEYWORDS_MAX 24u
#define MATERIAL_PASS_LIST_MAX 8u

struct MaterialPassEntry {
    const char* source;
    u32 phase;
    const BlobPtr* keywords;
    u64 material_shader_handle;
    u64 variant_handle;
    i32 index;  // among the asset's pass records; -1 for the base pass
};

struct MaterialLayoutReport {
    const char* name;
    u32 base_offset, pass_offset;
    u32 base_size, pass_size;
    b32 missing;
};

// Where the shader and variant blobs a material names come from: the asset system, or (tests,
// tools) any table of handles.
struct MaterialAssetSource {
    void* user;
    void* (*data)(void* user, u64 handle);  // null when not ready
    b32 (*ready)(void* user, u64 handle);
};
MaterialAssetSource material_asset_source(AssetSystem* assets);

u64 renderer_create_material_from_blob(RendererMaterials* m, AssetSystem* assets, const MaterialBlobAsset* blob);
u64 renderer_create_material_from_source(RendererMaterials* m, const MaterialAssetSource* assets,
                                         const MaterialBlobAsset* blob);
// From a compiled pipeline blob and material-shader blob; cull back, depth test and write on
// unless `state` says otherwise. 0 when either blob is refused.
u64 renderer_create_builtin_material(RendererMaterials* m, const char* shader_name, const ShaderVariantBlobAsset* pipeline,
                                     const MaterialShaderBlobAsset* shader, const ShaderPipelineStateBlob* state = nullptr);
// The compiled variant to use out of a table of six (base, G-buffer, upscaler, and the same with
// view modes): null entries are variants the build does not have.
u32 renderer_pick_pipeline_variant(const RendererMaterials* m, const void* const* table);
// Refills `desc`'s pipeline from the variant blob of the renderer's mode: the upscaler variant
// when the renderer runs the temporal upscaler, else the G-buffer variant when it has the
// G-buffer, else (or when that blob is null) the pipeline stays. The description's cull mode,
// depth test and depth write carry over, its depth compare function stays, and both switches
// are recorded in it. False (the description unchanged) when the blob does not read.
b32 renderer_pick_pipeline_variant(const RendererMaterials* m, MaterialDesc* desc, const ShaderVariantBlobAsset* gbuffer,
                                   const ShaderVariantBlobAsset* upscaler, const char* name);
// The same over six blobs (base, G-buffer, upscaler, then each with view modes): a view-mode blob
// takes the place of the picked one when the renderer has view modes and the blob exists.
b32 renderer_pick_pipeline_variant_with_view_modes(const RendererMaterials* m, MaterialDesc* desc,
                                                   const ShaderVariantBlobAsset* const* blobs, const char* name);

// The base pass (when the asset names a shader source) then each pass record with a source, up to
// `capacity`; 0 entries when the pass table fails its typed check (logged).
u32 material_pass_from_blob(const MaterialBlobAsset* blob, MaterialPassEntry* out, u32 capacity);
b32 material_shader_layouts_match(const MaterialShaderBlobAsset* base, const MaterialShaderBlobAsset* pass,
                                  MaterialLayoutReport* report);

// Keyword lists: at most MATERIAL_KEYWORDS_MAX strings, sorted byte-wise; the counts returned.
u32 material_keywords_from_blob(const MaterialKeywordBlob* records, u32 count, const char** out, Allocator* allocator);
u32 material_keywords_add_renderer(const char** list, u32 count, b32 gbuffer, b32 taau, b32 view_modes, Allocator* allocator);
u32 material_keywords_add_alpha_coverage(const char** list, u32 count, b32 gbuffer, u32 mode, Allocator* allocator);
b32 material_keywords_contain(const char* const* list, u32 count, const char* keyword);
void material_keywords_sort(const char** list, u32 count);
// 0 for an empty list, else FNV-1a 64 over the keywords with a "|" between neighbours.
u64 material_variant_hash(const char* const* list, u32 count);

b32 material_blob_wants_alpha_coverage(const MaterialBlobAsset* blob);
b32 material_property_types_compatible(u32 declared, u32 given);
u32 material_property_type_words(u32 type, u32 array_count);
b32 material_texture_ref_ready(AssetSystem* assets, const BlobAssetRef* ref);

// Applies the asset's non-texture values through the setters (texture values wait for the
// renderer's asset-texture cache).
void renderer_apply_material_asset_properties(RendererMaterials* m, u64 handle, const MaterialBlobAsset* blob);
