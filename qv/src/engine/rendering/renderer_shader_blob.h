// Cooked shader variants: where their files live and how a variant blob
// becomes a graphics or compute pipeline description.
//
//   char* p = renderer_shader_asset_path("standard", 0xff, &al);  // "cooked/shaders/standard_ff_vulkan.qva"
//   GpuPipelineDesc d;
//   if (renderer_pipeline_desc_from_blob(blob, "standard", &state, &d)) make(d);
#pragma once

#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/rendering/material_desc.h"
#include "qv/src/lib/blob_asset.h"

struct Allocator;

// Messages of renderer_shader_blob.cpp (tests compare against them).
#define RENDERER_SHADER_BLOB_MSG_BAD_TABLE \
    "renderer: blob '%': table % holds % bytes of % byte elements of type hash %, expected '%' (% bytes)"
#define RENDERER_SHADER_BLOB_MSG_TOO_MANY "renderer: blob '%': table % has % entries, at most % fit"
#define RENDERER_SHADER_BLOB_MSG_DAMAGED "renderer: shader blob '%' is damaged: its tables are not all aligned and inside its % bytes"

// A cooked shader variant (a blob asset). The element records are those of the pipeline
// descriptions, byte for byte. There is no storage-texture table.
struct ShaderVariantBlobAsset {
    BlobAssetHeader header;
    BlobPtr vs_bytecode;  // u8
    BlobPtr fs_bytecode;  // u8
    BlobPtr cs_bytecode;  // u8
    BlobPtr uniform_blocks;    // GpuUniformBlockDesc
    BlobPtr srv_buffers;       // GpuStructuredBufferDesc
    BlobPtr uav_buffers;       // GpuStructuredBufferDesc
    BlobPtr texture_bindings;  // GpuTextureBindingDesc
    BlobPtr sampler_bindings;  // GpuSamplerBindingDesc
    u32 vertex_stride;
    BlobPtr vertex_attrs;  // GpuVertexAttr
    u32 push_constants_size;
    u8 push_constants_stage;  // GpuShaderStage
    u32 push_constants_binding;
    b32 push_constants_base_instance;
    u32 thread_group_x;
    u32 thread_group_y;
    u32 thread_group_z;
    b32 has_srv_heap;
    b32 has_vs;
    b32 has_fs;
    b32 has_cs;
    u32 fs_output_mask;
};

// Render state stored beside a graphics variant.
struct ShaderPipelineStateBlob {
    u8 cull_mode;  // GpuCullMode
    b32 depth_test;
    b32 depth_write;
};

// The first element and the count of a typed table of a blob, or false (logged at ERROR, never
// stopping) when its elements are not `type_name`'s (hash and size), its bytes are not a whole
// number of them, or it holds more than `capacity`. An empty table is no data.
b32 renderer_blob_read_table(const char* blob_name, const char* table, const BlobPtr* p, const char* type_name,
                             u32 type_size, u32 capacity, const void** data, u32* count);

// "vulkan": the back end every cooked shader path names.
const char* renderer_shader_backend_name();

// "cooked/shaders/<name>_<backend>.qva", or with a variant other than 0
// "cooked/shaders/<name>_<variant in lower-case hex>_<backend>.qva"; from the allocator.
char* renderer_shader_asset_path(const char* shader_name, u64 variant, Allocator* allocator);

// The file name of a path without its last extension: a slice of the input when there
// is no dot to cut, else a copy from the allocator.
String renderer_shader_name_from_path(const char* path, Allocator* allocator);

// "cooked/shaders/<name>_<backend>.qva" for a shader source path.
String renderer_shader_asset_path_from_source(const char* source_path, Allocator* allocator);

// True when every table of the blob lies inside its `length` bytes (a blob from outside
// goes through this once before the readers below).
b32 renderer_shader_blob_in_bounds(const void* bytes, u64 length);

// The checks where a loaded blob enters: true when the blob's tables lie inside the size its
// header gives (which the loader has compared with the file); else one ERROR naming `file`.
b32 renderer_shader_blob_usable(const ShaderVariantBlobAsset* blob, const char* file);

// Fill `out` from the variant. The code pointers point into the blob, which must outlive the
// pipeline's making. A table of another element type or size, not a whole number of
// elements, or longer than the description holds is refused: logged, `out` zeroed but for
// its name, false returned.
b32 renderer_pipeline_desc_from_blob(const ShaderVariantBlobAsset* blob, const char* name,
                                     const ShaderPipelineStateBlob* state, GpuPipelineDesc* out);
b32 renderer_compute_pipeline_desc_from_blob(const ShaderVariantBlobAsset* blob, const char* name,
                                             GpuComputePipelineDesc* out);

// A cooked material shader: the material interface a shader variant is built for (its data
// words and properties). Several materials and their variants share one.
struct MaterialShaderPropertyBlob {
    StringBlob name;
    u8 type;  // MaterialPropertyType (MAT_PROP_*)
    u8 pad0;
    u16 offset;  // 32-bit words into the material data
    u8 default_texture;  // TextureDefault (TEX_DEFAULT_*)
    u8 pad1;
    u16 array_count;  // 0 = one value
    u8 texture_kind;  // MaterialTextureKind (MAT_TEXTURE_*)
    u8 pad2[3];
};

struct MaterialShaderBlobAsset {
    BlobAssetHeader header;
    u32 material_data_size;  // words
    BlobPtr properties;      // MaterialShaderPropertyBlob
    u32 reserved;
};

// True when the property table and every property name lie inside `length` bytes, each name
// ending in its NUL (a blob from outside goes through this once before the reader below).
b32 material_shader_blob_in_bounds(const void* bytes, u64 length);
// material_shader_blob_in_bounds over the size the blob's header gives, for a blob as loaded;
// else one ERROR naming `file`.
b32 material_shader_blob_usable(const MaterialShaderBlobAsset* blob, const char* file);

// Sets `material_data_size` and the properties of `desc` from the shader (names point into the
// blob; semantic, binding and per-pass 0); the rest of `desc` is kept. A table of another type
// or more than MATERIAL_MAX_PROPERTIES properties is refused: logged, the properties cleared,
// false returned.
b32 material_desc_set_shader(MaterialDesc* desc, const MaterialShaderBlobAsset* shader, const char* name);
// One property of a material shader as a material description holds it (the name points into the
// blob; semantic, binding and per-pass 0).
MaterialPropertyDesc material_property_desc_from_blob(const MaterialShaderPropertyBlob* property);
