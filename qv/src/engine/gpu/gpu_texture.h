// Textures: formats, descriptor slots, creation from data, uploads on the copy
// queue, in-frame updates, storage textures and state transitions.
//
//   GpuTextureDesc d = {};                      // zero fields take their defaults
//   d.kind = GPU_TEXTURE_KIND_2D; d.format = GPU_TEXTURE_FORMAT_RGBA8;
//   d.width = 64; d.height = 64; d.mip_levels = 7;
//   d.data = texels; d.data_size = gpu_texture_desc_data_size(&d); d.name = "albedo";
//   GpuTexture t = gpu_make_texture_mips(&d);   // null handle on failure (logged)
//   gpu_begin_frame();                          // t becomes sampleable at the next frame begin
//   if (gpu_texture_is_ready(t)) ... bind t ...
//   gpu_destroy_texture(t);
//
// Every texture owns one slot of the 512-entry texture descriptor pool; its
// index is what shaders address through the bindless tables (on devices that
// have them). Main thread only. Formats named "DXGI" below are the layer's
// format vocabulary (the GPU_DXGI_FORMAT_* numbers), translated by the back end.
#pragma once

#include "qv/src/engine/gpu/gpu.h"

struct Allocator;

// Message texts (tests and the layer's sources share them).
#define GPU_MSG_DESTROY_TEXTURE_INVALID "gpu_destroy_texture: invalid texture handle"
#define GPU_MSG_DESTROY_TEXTURE_UPLOAD_OPEN "gpu_destroy_texture: the texture's upload was begun and never ended"
#define GPU_MSG_ARRAY_SRV_NOT_ARRAY "gpu_get_texture_array_srv_index: not a 2D-array texture"
#define GPU_MSG_3D_SRV_NOT_3D "gpu_get_texture_3d_srv_index: not a 3D texture"
#define GPU_MSG_PLACED_TEXTURE_FALLBACK "vulkan: placed texture failed (%), falling back to committed"
#define GPU_MSG_TEXTURE_HEAP_FAILED "vulkan: texture heap % of % failed"
#define GPU_MSG_UPLOAD_BEGIN_CUBE "gpu_texture_upload_begin: '%' asks for a cube, which only storage textures are"
#define GPU_MSG_UPLOAD_BEGIN_CREATE_FAILED "gpu_texture_upload_begin: '%' texture creation failed"
#define GPU_MSG_UPLOAD_END_NOT_OPEN "gpu_texture_upload_end: no open upload for this texture"
#define GPU_MSG_UPLOAD_END_NO_COPY_LIST "gpu_texture_upload_end: no copy list; the upload failed and the texture was released"
#define GPU_MSG_KTX_PARSE_FAILED "Failed to parse KTX file"
#define GPU_MSG_KTX_UNSUPPORTED "Unsupported KTX format: 0x%"
#define GPU_MSG_DECODE_FAILED "Failed to decode texture"
// The image decoder's refusal of a picture over its size limit (image_decode.h), given in place of the above.
#define GPU_MSG_TEXTURE_OVER_LIMIT "Texture refused: %"
#define GPU_MSG_FROM_PIXELS_CREATE_FAILED "gpu_make_texture_from_pixels: CreateCommittedResource failed"
#define GPU_MSG_R16_CREATE_FAILED "gpu_make_texture_r16: CreateCommittedResource failed"
#define GPU_MSG_R16_STAGING_FAILED "gpu_make_texture_r16: staging buffer creation failed"
#define GPU_MSG_FLOAT_CREATE_FAILED "gpu_make_texture_rgba_float: CreateCommittedResource failed"
#define GPU_MSG_FLOAT_STAGING_FAILED "gpu_make_texture_rgba_float: staging buffer creation failed"
#define GPU_MSG_MIPS_SIZE "gpu_make_texture_mips: '%' has % bytes, expected %"
#define GPU_MSG_ARRAY_ALL_NULL "gpu_make_texture_array: all % layers null"
#define GPU_MSG_ARRAY_DECODE "gpu_make_texture_array: failed to decode layer %"
#define GPU_MSG_ARRAY_LAYER_SIZE "gpu_make_texture_array: layer % is %x%, the array is %x%"
#define GPU_MSG_ARRAY_CREATE_FAILED "gpu_make_texture_array: CreateCommittedResource failed"
#define GPU_MSG_ARRAY_STAGING_FAILED "gpu_make_texture_array: staging buffer creation failed"
#define GPU_MSG_ARRAY_KTX_ALL_NULL "gpu_make_texture_array_ktx: all % layers null"
#define GPU_MSG_ARRAY_KTX_PARSE "gpu_make_texture_array_ktx: failed to parse KTX layer %"
#define GPU_MSG_ARRAY_KTX_UNSUPPORTED "gpu_make_texture_array_ktx: unsupported KTX format: 0x%"
#define GPU_MSG_ARRAY_KTX_LAYER_MISMATCH \
    "gpu_make_texture_array_ktx: layer % (format 0x%, %x%, % levels) does not match layer % (format 0x%, %x%, % levels)"
#define GPU_MSG_ARRAY_KTX_CREATE_FAILED "gpu_make_texture_array_ktx: CreateCommittedResource failed"
#define GPU_MSG_ARRAY_KTX_STAGING_FAILED "gpu_make_texture_array_ktx: staging buffer creation failed"
#define GPU_MSG_COMPRESSED_ARRAY_REFUSED \
    "gpu_make_compressed_texture_array: % %x% x% layers, % mips is not a block-compressed array vulkan can make"
#define GPU_MSG_COMPRESSED_ARRAY_CREATE_FAILED "gpu_make_compressed_texture_array: resource creation failed"
#define GPU_MSG_MAIN_THREAD_ONLY "% can only be called from the main thread"
#define GPU_MSG_CUBEMAP_DATA_TYPE "gpu_make_cubemap: unsupported data_type %"
#define GPU_MSG_CUBEMAP_KTX_PARSE "gpu_make_cubemap_ktx: failed to parse KTX"
#define GPU_MSG_CUBEMAP_KTX_FACES "gpu_make_cubemap_ktx: num_faces=%, expected 6"
#define GPU_MSG_CUBEMAP_KTX_UNSUPPORTED "gpu_make_cubemap_ktx: unsupported format 0x%"
#define GPU_MSG_CUBEMAP_KTX_CREATE_FAILED "gpu_make_cubemap_ktx: CreateCommittedResource failed"
#define GPU_MSG_CUBEMAP_KTX_STAGING_FAILED "gpu_make_cubemap_ktx: staging buffer creation failed"
#define GPU_MSG_CUBEMAP_RGBA8_CREATE_FAILED "gpu_make_cubemap_rgba8: CreateCommittedResource failed"
#define GPU_MSG_CUBEMAP_RGBA8_STAGING_FAILED "gpu_make_cubemap_rgba8: staging buffer creation failed"
#define GPU_MSG_STORAGE_KIND "gpu_make_storage_texture: kind % is not a storage kind"
#define GPU_MSG_STORAGE_DEPTH "gpu_make_storage_texture: depth % exceeds the % limit"
#define GPU_MSG_STORAGE_MIPS "gpu_make_storage_texture: % mips exceeds the % cap"
#define GPU_MSG_STORAGE_CREATE_FAILED "gpu_make_storage_texture: CreateCommittedResource failed"
#define GPU_MSG_STORAGE_CUBE_CREATE_FAILED "gpu_make_storage_texture: cube CreateCommittedResource failed"
#define GPU_MSG_BLOCKS_INVALID "gpu_update_texture_blocks: invalid texture"
#define GPU_MSG_BLOCKS_OUTSIDE_FRAME "gpu_update_texture_blocks: must be called inside a frame, outside a render pass"
#define GPU_MSG_BLOCKS_NO_FIT "gpu_update_texture_blocks: layer % mip % region %,% %x% (% bytes) does not fit the texture"
#define GPU_MSG_BLOCKS_STAGING_FAILED "gpu_update_texture_blocks: staging creation failed"
#define GPU_MSG_REGION_INVALID "gpu_update_texture_region: invalid texture"
#define GPU_MSG_REGION_OUT_OF_BOUNDS "gpu_update_texture_region: region %,% %x% out of bounds %x%"
#define GPU_MSG_REGION_OUTSIDE_FRAME "gpu_update_texture_region: must be called inside a frame, outside a render pass"
#define GPU_MSG_REGION_NOT_RGBA8 "gpu_update_texture_region: the texture is not a 4-byte RGBA8 texture"
#define GPU_MSG_REGION_STAGING_FAILED "gpu_update_texture_region: staging creation failed"

#define GPU_TEXTURE_SLOT_COUNT 512u
#define GPU_TEXTURE_MAX_STORAGE_MIPS 16u
#define GPU_STORAGE_MAX_DEPTH 2048u
#define GPU_UPLOAD_ROW_PITCH_ALIGN 256u
#define GPU_UPLOAD_PLACEMENT_ALIGN 512u
#define GPU_UPLOAD_FENCE_OPEN 0xFFFFFFFFFFFFFFFFull

QV_REFLECT() enum GpuTextureFormat : u32 {
    GPU_TEXTURE_FORMAT_RGBA8 = 0,
    GPU_TEXTURE_FORMAT_RGBA8_SRGB = 1,
    GPU_TEXTURE_FORMAT_RGBA16F = 2,
    GPU_TEXTURE_FORMAT_RG16F = 3,
    GPU_TEXTURE_FORMAT_R16F = 4,
    GPU_TEXTURE_FORMAT_RGB10A2 = 5,
    GPU_TEXTURE_FORMAT_R32F = 6,
    GPU_TEXTURE_FORMAT_RGBA32F = 7,
    GPU_TEXTURE_FORMAT_RG32F = 8,
    GPU_TEXTURE_FORMAT_R8 = 9,
    GPU_TEXTURE_FORMAT_R16U = 10,
    GPU_TEXTURE_FORMAT_R16_UNORM = 11,
    GPU_TEXTURE_FORMAT_RGBA16_UNORM = 12,
    GPU_TEXTURE_FORMAT_R32U = 13,
    GPU_TEXTURE_FORMAT_R11G11B10F = 14,
    GPU_TEXTURE_FORMAT_RG8 = 15,
    GPU_TEXTURE_FORMAT_COUNT = 16,
};

enum GpuTextureKind : u32 {
    GPU_TEXTURE_KIND_2D = 0,
    GPU_TEXTURE_KIND_2D_ARRAY = 1,
    GPU_TEXTURE_KIND_3D = 2,
    GPU_TEXTURE_KIND_CUBE = 3,
};

// The format vocabulary of the layer (the numbers of the DXGI format list).
#define GPU_DXGI_FORMAT_UNKNOWN 0u
#define GPU_DXGI_FORMAT_R32G32B32A32_FLOAT 2u
#define GPU_DXGI_FORMAT_R16G16B16A16_FLOAT 10u
#define GPU_DXGI_FORMAT_R16G16B16A16_UNORM 11u
#define GPU_DXGI_FORMAT_R32G32_FLOAT 16u
#define GPU_DXGI_FORMAT_R10G10B10A2_UNORM 24u
#define GPU_DXGI_FORMAT_R11G11B10_FLOAT 26u
#define GPU_DXGI_FORMAT_R8G8B8A8_UNORM 28u
#define GPU_DXGI_FORMAT_R8G8B8A8_UNORM_SRGB 29u
#define GPU_DXGI_FORMAT_R16G16_FLOAT 34u
#define GPU_DXGI_FORMAT_R32_TYPELESS 39u
#define GPU_DXGI_FORMAT_R32_FLOAT 41u
#define GPU_DXGI_FORMAT_R32_UINT 42u
#define GPU_DXGI_FORMAT_R32_SINT 43u
#define GPU_DXGI_FORMAT_R8G8_UNORM 49u
#define GPU_DXGI_FORMAT_R16_TYPELESS 53u
#define GPU_DXGI_FORMAT_R16_FLOAT 54u
#define GPU_DXGI_FORMAT_R16_UNORM 56u
#define GPU_DXGI_FORMAT_R16_UINT 57u
#define GPU_DXGI_FORMAT_R8_UNORM 61u
#define GPU_DXGI_FORMAT_R8_UINT 62u
#define GPU_DXGI_FORMAT_BC1_UNORM 71u
#define GPU_DXGI_FORMAT_BC1_UNORM_SRGB 72u
#define GPU_DXGI_FORMAT_BC2_UNORM 74u
#define GPU_DXGI_FORMAT_BC2_UNORM_SRGB 75u
#define GPU_DXGI_FORMAT_BC3_UNORM 77u
#define GPU_DXGI_FORMAT_BC3_UNORM_SRGB 78u
#define GPU_DXGI_FORMAT_BC5_UNORM 83u
#define GPU_DXGI_FORMAT_BC5_SNORM 84u
#define GPU_DXGI_FORMAT_BC7_UNORM 98u
#define GPU_DXGI_FORMAT_BC7_UNORM_SRGB 99u

struct GpuTextureInfo {
    u32 width, height;  // of level 0
    u32 mip_count;
    u32 layer_count;
};

// gpu_make_texture and gpu_make_cubemap.
struct GpuTextureData {
    const void* data;
    u32 size;        // bytes of data (encoded files)
    u32 data_type;   // 0 encoded file (KTX or an image), 1 RGBA8, 2 and 3 float RGBA (half, full), 4 R16, 5 linear RGBA8
    u32 width, height;  // raw data; a raw cubemap's face size is width
    b32 srgb;        // RGBA8 data is sRGB-encoded
    b32 flip_y;      // decode encoded images bottom row first
};

// gpu_make_texture_mips and gpu_texture_upload_begin. Data is tightly packed, mip-major: every
// layer of mip 0, then every layer of mip 1, ...
struct GpuTextureDesc {
    u32 kind;             // GpuTextureKind; a cube is refused (only storage textures are cubes)
    u32 format;           // GpuTextureFormat
    u32 width, height;
    u32 depth_or_layers;  // layers of a 2D array, depth of a 3D texture; 0 = 1; ignored for 2D
    u32 mip_levels;       // 0 = 1
    const void* data;
    u64 data_size;
    const char* name;     // for messages; null = "(unnamed)"
};

// One layer of gpu_make_texture_array / gpu_make_texture_array_ktx.
struct GpuTextureLayerData {
    const void* data;  // null: the layer reads zero
    u32 size;
    b32 srgb;          // read from the first non-null layer only
};

// Where one subresource's bytes sit in staging and in the caller's source.
struct GpuTextureUploadSubresource {
    u64 staging_offset;
    u64 staging_slice_pitch;
    u64 source_offset;
    u64 source_slice_pitch;
    u32 staging_row_pitch;  // a multiple of 256
    u32 source_row_pitch;
    u32 row_bytes;
    u32 rows;               // block rows for block-compressed formats
    u32 depth;
};

// An open upload; allocated from the caller's allocator and owned by the caller.
struct GpuTextureUpload {
    GpuTexture texture;  // the handle to keep (null after a failed end)
    u8* staging;
    u32 subresource_count;
    GpuTextureUploadSubresource* subresources;  // mip + mip_count * layer order
};

// gpu_update_texture_blocks.
struct GpuTextureBlockRegion {
    u32 layer;
    u32 mip;
    u32 x, y;           // texels, multiples of 4
    u32 width, height;  // texels, multiples of 4, not 0
    const void* data;   // rows of 4x4 blocks, back to back
    u32 size;
};

struct GpuStorageTextureDesc {
    u32 kind;        // GPU_TEXTURE_KIND_2D, _3D or _CUBE
    u32 format;      // GpuTextureFormat
    u32 width;       // the face size of a cube
    u32 height;      // not read for a cube
    u32 depth;       // 3D slices, 1 to 2048; 0 = 1
    u32 mip_levels;  // at most 16; 0 = 1
    const char* name;
};

// Descriptions with every zero replaced by its default (depth_or_layers, mip_levels, name).
GpuTextureDesc gpu_texture_desc_defaults(const GpuTextureDesc* desc);
GpuStorageTextureDesc gpu_storage_texture_desc_defaults(const GpuStorageTextureDesc* desc);

// ---------------------------------------------------------------------------
// Formats (any thread)

// The DXGI format of a GpuTextureFormat (R8G8B8A8_UNORM outside the table).
u32 gpu_texture_format_dxgi(u32 format);
// Bytes per texel of a GpuTextureFormat; 0 outside the table.
u32 gpu_texture_format_bytes(u32 format);
// Bytes per texel of a DXGI format (through the table above, plus R32_SINT, R8_UINT and the
// typeless depth formats); 0 for others.
u32 gpu_dxgi_bytes_per_pixel(u32 dxgi);
// Bytes per 4x4 block of a block-compressed DXGI format; 0 for others.
u32 gpu_dxgi_block_bytes(u32 dxgi);
// 1 when the bytes begin with the KTX magic and there are more than 11 of them.
b32 ktx_has_magic(const void* bytes, u32 size);
// The DXGI format a KTX internal format uploads as; 0 when it cannot be uploaded.
u32 ktx_gl_format_to_dxgi(u32 gl_internal_format);
// Half float by truncation: no rounding, no denormals, NaN becomes infinity.
u16 float_to_half(f32 f);
// At most one bit set (0 counts).
b32 is_pow2(u64 v);

// Layer count of a description (1 for 2D), the bytes of one level of every layer, and the
// tightly packed size of the whole mip chain.
u32 gpu_texture_desc_layer_count(const GpuTextureDesc* desc);
u64 gpu_texture_desc_level_bytes(const GpuTextureDesc* desc, u32 level);
u64 gpu_texture_desc_data_size(const GpuTextureDesc* desc);

// ---------------------------------------------------------------------------
// Queries and destruction

// Releases the texture after the GPU is done with it (after its pending copies too).
void gpu_destroy_texture(GpuTexture texture);
b32 gpu_get_texture_info(GpuTexture texture, GpuTextureInfo* out);
// The texture's descriptor slot (its bindless index); 0 for a stale handle.
u32 gpu_get_texture_srv_index(GpuTexture texture);
u32 gpu_get_texture_array_srv_index(GpuTexture texture);
u32 gpu_get_texture_3d_srv_index(GpuTexture texture);
// View kind: 2 for 3D, 1 for a 2D array, 3 for six layers (cube), else 0; 0 for a stale handle.
u32 gpu_get_texture_sample_class(GpuTexture texture);
// 1 when the handle is live and no upload into it is in flight.
b32 gpu_texture_is_ready(GpuTexture texture);

// Moves every subresource to the usage's state (inside a frame).
void gpu_texture_transition(GpuTexture texture, u32 usage);
// Moves mips first_mip .. first_mip + mip_count - 1 of every layer (inside a frame).
void gpu_texture_transition_subresource(GpuTexture texture, u32 first_mip, u32 mip_count, u32 usage);

// ---------------------------------------------------------------------------
// Uploads: begin -> write (or fill staging through the table) -> end, on the main thread

GpuTextureUpload* gpu_texture_upload_begin(const GpuTextureDesc* desc, Allocator* allocator);
// A 2D texture with the file's levels (first face and first array element of each).
GpuTextureUpload* gpu_texture_upload_begin_ktx(const void* bytes, u32 size, Allocator* allocator);
void gpu_texture_upload_write(GpuTextureUpload* upload, const void* source);
// Records the copies; the texture is sampleable from the next frame begin.
void gpu_texture_upload_end(GpuTextureUpload* upload);

// ---------------------------------------------------------------------------
// Creation from data (null handle on failure, logged)

GpuTexture gpu_make_texture(const GpuTextureData* data);
// 4 bytes per texel with pixels; without pixels any DXGI format, no contents.
GpuTexture gpu_make_texture_from_pixels(u32 width, u32 height, const void* pixels, u32 dxgi_format);
GpuTexture gpu_make_texture_rgba8(u32 width, u32 height, const void* pixels, b32 srgb);
GpuTexture gpu_make_texture_r16(u32 width, u32 height, const u16* values);
GpuTexture gpu_make_texture_rgba_float(u32 width, u32 height, const f32* values, b32 full);
GpuTexture gpu_make_texture_mips(const GpuTextureDesc* desc);
GpuTexture gpu_make_texture_ktx(const void* bytes, u32 size);
GpuTexture gpu_make_texture_array(const GpuTextureLayerData* layers, u32 count);
GpuTexture gpu_make_texture_array_ktx(const GpuTextureLayerData* layers, u32 count);
// An empty block-compressed array, ready at once; filled with gpu_update_texture_blocks.
GpuTexture gpu_make_compressed_texture_array(u32 gl_internal_format, u32 width, u32 height, u32 layers, u32 mips);
GpuTexture gpu_make_cubemap(const GpuTextureData* data);
GpuTexture gpu_make_cubemap_ktx(const void* bytes, u32 size);
// Six RGBA8 faces of size x size texels, back to back.
GpuTexture gpu_make_cubemap_rgba8(const void* faces, u32 size, b32 srgb);

// A texture that compute shaders write, with one storage view per mip; starts in
// UNORDERED_ACCESS.
GpuTexture gpu_make_storage_texture(const GpuStorageTextureDesc* desc);

// ---------------------------------------------------------------------------
// In-frame updates (inside a frame, outside a render pass)

void gpu_update_texture_blocks(GpuTexture texture, const GpuTextureBlockRegion* region);
// Writes RGBA8 texels into mip 0 of layer 0 and makes the texture ready.
void gpu_update_texture_region(GpuTexture texture, u32 x, u32 y, u32 width, u32 height, const void* texels);
