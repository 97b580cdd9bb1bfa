// Materials: what a draw binds besides geometry. A handle (RendererMaterialRef) points at a
// shared record (RendererMaterial): a pipeline row, a slice of 32-bit words in the material-data
// buffer, texture and external buffer bindings and the pass set-up. Identical records merge once
// they have stayed unchanged for a whole interning pass; a setter on a shared record first gives
// its handle a private copy.
//
//   RendererMaterials m; RendererMaterialsDesc d = {}; d.pipelines = &rows;
//   renderer_materials_init(&m, &d, &allocator);
//   u64 h = renderer_create_material(&m, &mdesc);
//   ColorF32 c = {1, 0, 0, 1}; material_set_color4(&m, h, "base_color", &c);
//   renderer_materials_intern_pass(&m);  // once per frame
//
// Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/color_f32.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/math_types.h"

#define RENDERER_MATERIAL_MSG_NAME_NULL "material name cannot be null"
#define RENDERER_MATERIAL_MSG_A2C_WITHOUT_CUTOUT \
    "renderer_create_material: '%' asks for alpha_to_coverage without a cutout (alpha_cutoff); ignored"
#define RENDERER_MATERIAL_MSG_TOO_MANY "renderer: material count exceeds max_materials"
#define RENDERER_MATERIAL_MSG_FLOAT_ON_UINT "material_set_float called on uint property '%'. use material_set_uint"
#define RENDERER_MATERIAL_MSG_UINT_ON_OTHER "material_set_uint called on non-uint property '%'"
#define RENDERER_MATERIAL_MSG_VEC4_INDEX "vec4 array index out of range"
#define RENDERER_MATERIAL_MSG_TEXTURE_INDEX "texture array index out of range"
#define RENDERER_MATERIAL_MSG_TEXTURE_SHAPE "material: a % texture set on a % property"
#define RENDERER_MATERIAL_MSG_BUFFER_HANDLE "material_set_buffer: invalid material handle"
#define RENDERER_MATERIAL_MSG_BUFFER_NO_BLOCK "material_set_buffer: pipeline declares no external SSBO block named '%'"
#define RENDERER_MATERIAL_MSG_BUFFER_FULL "material_set_buffer: material external buffer table full (%)"

#define RENDERER_MATERIAL_MAX_EXTRA_PASSES 4u
#define RENDERER_MATERIAL_MAX_EXT_BUFS 4u
#define RENDERER_MATERIAL_NO_INDEX 0xFFFFFFFFu
#define RENDERER_DEFAULT_TEXTURE_COUNT 5u

// Alpha-coverage modes of the renderer.
#define RENDERER_ALPHA_COVERAGE_OFF 0u
#define RENDERER_ALPHA_COVERAGE_HW 1u
#define RENDERER_ALPHA_COVERAGE_MASK 2u

struct MaterialProperty {
    const char* name;  // the declared name, not copied
    u32 name_hash;
    u8 binding;
    u16 offset;  // words into the material's slice
    u32 semantic;
    b32 per_pass;
    u8 default_texture;  // TextureDefault
    u8 texture_kind;     // MaterialTextureKind
    u32 array_count;
    u32 type;  // MaterialPropertyType
    u8 value[16];  // the last value set; texture properties: the 64-bit texture handle
};

struct Material {
    GpuPipeline pipeline;
    u32 property_count;
    MaterialProperty properties[MATERIAL_MAX_PROPERTIES];
    u32 srv_slots[MATERIAL_MAX_SRV_SEMANTICS];
    u32 srv_slot_count;
};

struct RendererMaterialBufferView {
    u32 first;  // word
    u32 count;  // words
    u32 token;  // allocation token; GPU_STAGED_NO_TOKEN when empty
};

#pragma pack(push, 4)
struct RendererMaterialExtBuf {
    u32 name_hash;
    u64 buffer;
};
#pragma pack(pop)
static_assert(sizeof(RendererMaterialExtBuf) == 12, "external buffer entries are packed");

struct RendererMaterial {
    Material base;
    u32 pipeline_index;
    u32 shadow_pipeline_index;  // RENDERER_MATERIAL_NO_INDEX until a shadow pass is made
    u32 extra_pipeline[RENDERER_MATERIAL_MAX_EXTRA_PASSES];
    i32 extra_order[RENDERER_MATERIAL_MAX_EXTRA_PASSES];
    u32 extra_pass_count;
    RendererMaterialBufferView buffer_view;
    RendererMaterialExtBuf ext_bufs[RENDERER_MATERIAL_MAX_EXT_BUFS];
    u32 ext_buf_count;
    u64 binding_id;
    u64 ext_binding_id;
    i32 tex_mat_prop[RENDERER_PIPELINE_MAX_TEXTURES];
    b32 skips_depth_prepass;
    u32 share_count;
    u32 content_hash;
    b32 in_map;
};

struct RendererMaterialRef {
    u64 shared;  // handle of the RendererMaterial
    u64 asset;
    u32 asset_version;
    b32 textures_pending;  // a texture was still loading when `asset_version` was applied; the reload pass binds it
    u32 ref_count;
    u32 instance_head;     // RENDERER_MATERIAL_NO_INDEX = none
    u32 hot_reload_pos;    // RENDERER_MATERIAL_NO_INDEX = not listed
    u32 pending_pos;       // RENDERER_MATERIAL_NO_INDEX = not listed
    u32 epoch;
    u32 is_clone;
};

// Re-derives an instance's draw template for its material's new shared record (the instance
// code supplies it); `first_word` is the material's first data word.
typedef void (*RendererMaterialRelinkFn)(void* user, u32 instance, const RendererMaterial* material, u32 first_word);
// Fills a prepared pipeline description's targets and blend for a kind of material.
typedef void (*RendererSetTargetsFn)(void* user, GpuPipelineDesc* desc, b32 gbuffer, b32 taau, b32 transparent,
                                     b32 cutout_or_no_prepass);

struct RendererMaterialsDesc {
    RendererPipelineRegistry* pipelines;  // required
    RendererFeatureRegistry* features;    // null = no feature outputs
    u32 max_materials;       // 0 = default 4096
    u32 data_words;          // material-data buffer words; 0 = default 262144
    u32 sample_count;        // 0 = default 1
    b32 gbuffer;
    b32 taau;
    b32 view_modes;
    u32 alpha_coverage_mode;      // RENDERER_ALPHA_COVERAGE_*
    u32 max_passes_per_instance;  // 0 = default 4
    u32 shadow_depth_format;      // GpuDepthFormat
    RendererSetTargetsFn set_targets;  // null = targets left as prepared
    void* set_targets_user;
};

struct RendererMaterials {
    RendererMaterialsDesc desc;  // effective values
    Allocator* allocator;
    RendererPipelineRegistry* pipelines;
    RendererFeatureRegistry* features;
    GpuStagedBuffer data;  // "renderer: material buffer", 32-bit words
    u32* words;            // its mapped words (found again whenever it may have grown)
    HandleArray shared;    // RendererMaterial
    HandleArray refs;      // RendererMaterialRef
    u64* map;              // {content hash u32, dense index u32}; empty: dense 0xFFFFFFFF
    u32 map_size;          // power of two
    u32 map_count;
    u64* pending;
    u32 pending_count;
    u64* hot_reload;
    u32 hot_reload_count;
    u32 epoch;
    GpuTexture defaults_2d[RENDERER_DEFAULT_TEXTURE_COUNT];  // by TextureDefault: -, white, normal, black, ORM
    GpuTexture defaults_array[RENDERER_DEFAULT_TEXTURE_COUNT];
    GpuTexture defaults_3d[RENDERER_DEFAULT_TEXTURE_COUNT];
    GpuTexture defaults_cube[RENDERER_DEFAULT_TEXTURE_COUNT];  // the 2D row's texels on six faces
    // Per-instance material lists, owned by the instance code (null until it sets them).
    u32* instance_next;
    u32* instance_prev;
    u64* instance_material;
    RendererMaterialRelinkFn relink;
    void* relink_user;
};

RendererMaterialsDesc renderer_materials_desc_defaults(const RendererMaterialsDesc* desc);
// Makes the material-data buffer and the default textures (the GPU device must exist).
void renderer_materials_init(RendererMaterials* m, const RendererMaterialsDesc* desc, Allocator* allocator);
void renderer_materials_release(RendererMaterials* m);

// Storage-buffer and uniform-block semantics from the pipeline's names.
void renderer_row_binding_semantics(MaterialDesc* desc, const GpuPipelineDesc* pipeline);

u64 renderer_create_material(RendererMaterials* m, const MaterialDesc* desc);
u64 renderer_clone_material(RendererMaterials* m, u64 handle);
// Drops one reference; at zero the handle leaves its lists and its share is released.
void renderer_release_material(RendererMaterials* m, u64 handle);

void material_set_float(RendererMaterials* m, u64 handle, const char* name, f32 value);
void material_set_uint(RendererMaterials* m, u64 handle, const char* name, u32 value);
void material_set_vec2(RendererMaterials* m, u64 handle, const char* name, vec2 value);
void material_set_vec3(RendererMaterials* m, u64 handle, const char* name, const vec3* value);
void material_set_vec4(RendererMaterials* m, u64 handle, const char* name, const vec4* value);
void material_set_color3(RendererMaterials* m, u64 handle, const char* name, const ColorF32* value);
void material_set_color4(RendererMaterials* m, u64 handle, const char* name, const ColorF32* value);
void material_set_texture(RendererMaterials* m, u64 handle, const char* name, GpuTexture texture);
void material_set_texture_array(RendererMaterials* m, u64 handle, const char* name, u32 index, GpuTexture texture);
void material_set_vec4_array(RendererMaterials* m, u64 handle, const char* name, u32 index, const vec4* value);
void material_set_buffer(RendererMaterials* m, u64 handle, const char* block_name, u64 buffer);

// sRGB to linear for one channel in 0..1; the unbounded form maps values of 1 or more to c^2.2.
f32 material_srgb_to_linear(f32 c);
f32 material_srgb_to_linear_unbounded(f32 c);

RendererMaterialRef* renderer_material_ref(RendererMaterials* m, u64 handle);
RendererMaterial* renderer_material_shared(RendererMaterials* m, u64 handle);
// The shared record and the first property of that name, or false.
b32 material_find_property(RendererMaterials* m, u64 handle, const char* name, RendererMaterial** out_material,
                           MaterialProperty** out_property);
MaterialProperty* material_find_property_by_name(Material* material, const char* name);
MaterialProperty* material_find_property_by_hash(Material* material, u32 name_hash);
// The words of a material's slice in the CPU copy of the material-data buffer.
u32* renderer_material_words(RendererMaterials* m, const RendererMaterial* material);

// Copy on write: the handle's record, made writable; null for a stale handle.
RendererMaterial* renderer_material_make_unique(RendererMaterials* m, u64 handle);
void renderer_intern_material(RendererMaterials* m, u64 handle);
// Advances the epoch and interns every pending handle that did not change since the last pass.
void renderer_materials_intern_pass(RendererMaterials* m);
void renderer_material_release_shared(RendererMaterials* m, u64 shared);
GpuTexture renderer_default_texture(const RendererMaterials* m, u32 kind, u32 default_texture);

void renderer_material_link_instance(RendererMaterials* m, u64 handle, u32 instance);
void renderer_material_unlink_instance(RendererMaterials* m, u32 instance);
void renderer_material_pending_remove(RendererMaterials* m, u64 handle);
// Lists the handle for hot reload when it has a source asset and is no clone, else unlists it.
void renderer_material_hot_reload_update(RendererMaterials* m, u64 handle);

// The textures a material feeds, for devices without bindless tables: each binding of the row that
// has no renderer semantic and maps to a texture property gets that property's texture; the other
// bindings keep what the caller set. The count covers the row's bindings.
void renderer_material_fill_textures(const RendererPipelineRecord* row, const RendererMaterial* material,
                                     GpuBindings* bindings);

// Points every texture property fed by a feature output (same name hash and kind) at `texture`
// (0 = the property's fallback); their binding identities are recomputed.
void renderer_rebind_feature_output(RendererMaterials* m, u32 name_hash, u32 kind, u64 texture);
// Refreshes the bound value of every declared feature output (published value when the feature is
// active, else the default of its kind and fallback) and rebinds those that changed.
void renderer_bind_feature_outputs(RendererMaterials* m);
