// Decals: oriented boxes projected onto the scene's surfaces, culled, sorted and binned into screen
// tiles once per frame, and the "qv_decals" render feature that owns them and answers the
// renderer's decal calls.
//
//   DecalDesc d = {}; d.position = {0, 0, 0}; d.rotation = decal_rotation_from_normal(n, up);
//   d.size = {2, 2, 1}; d.color = {1, 0, 0, 1}; d.layers = DECAL_LAYERS_ALL;
//   u64 decal = renderer_create_decal(r, &d);      // 0 when refused or without the feature
//   renderer_set_decal_visible(r, decal, 0);  renderer_destroy_decal(r, decal);
//
// Per frame (AFTER_DEPTH_PREPASS) the visible decals that touch the frustum are sorted (higher
// priority first, then newest first), packed into "decal record buffer" as 64-byte records and
// binned by two compute passes: decal_tiles takes each 32-pixel tile's depth range from the depth
// pre-pass and clears its mask words; decal_scatter tests every binned decal's box against every
// tile of a row and sets bit i of word i / 32 of the tile's mask. The masks are tile-major with
// `words` (this frame's mask words per tile) words per tile; lit materials read them with
// `_QvDecals`, "_DecalRecords" and "_DecalBitmask" (qv/shaders/qv_decal_read.hlsli).
//
// Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/handle.h"

struct AssetSystem;
struct Renderer;

#define DECALS_MSG_INIT "decals: % max, %x% tiles (% px)"
#define DECALS_MSG_FULL "decals: count exceeds max_decals (%)"
#define DECALS_MSG_CREATE_EMPTY_LAYERS "decals: create with empty layers — use DECAL_LAYERS_ALL"
#define DECALS_MSG_SET_EMPTY_LAYERS "decals: set with empty layers — use DECAL_LAYERS_ALL"
#define DECALS_MSG_NO_ASSETS \
    "decals: a decal declares a texture but the renderer was given no AssetSystem (RendererInitDesc.assets)"
#define DECALS_MSG_NOT_LOADED \
    "decals: texture '%' is not loaded yet — a decal's textures must be resident before renderer_create_decal (wait " \
    "for the asset)"
#define DECALS_MSG_NO_PAYLOAD "decals: texture '%' has no payload"
#define DECALS_MSG_NOT_KTX "decals: texture '%' is not KTX — decal textures must come through the texture cook"
#define DECALS_MSG_SIZE \
    "decals: texture '%' is %x% but the decals use %x% — decal textures are square and all one size (nothing is " \
    "resized)"
#define DECALS_MSG_MIPS "decals: texture '%' has % mips, a %-texel decal needs its full chain of %"
#define DECALS_MSG_FORMAT "decals: texture '%' is % but the decals use % — every decal texture is cooked TEX_FORMAT_BC7"
#define DECALS_MSG_TOO_MANY_TEXTURES "decals: more than % distinct textures"
#define DECALS_MSG_TEXTURE_FAILED "decals: texture '%' could not be created"
#define DECALS_MSG_SRV_INDEX "decals: texture '%' has srv index %, past a record's 13-bit image id"
#define DECALS_MSG_SRGB_SLOT "decals: texture '%' is sRGB but used as a normal or ORM map — cook it with is_srgb false"
#define DECALS_MSG_DISPATCH_THREAD "decal dispatch: main thread only"
#define DECALS_MSG_FLUSH_THREAD "decal flush: main thread only"

#define DECAL_LAYERS_ALL 0xFFu
#define DECAL_IMAGE_NONE 8191u
#define DECAL_MAX_TEXTURES 1024u
#define DECAL_DEFAULT_MAX 256u
#define DECAL_DEFAULT_TILE_SIZE 32u  // the tile edge the binning and material shaders use
#define DECAL_GPU_RECORD_BYTES 64u

struct DecalSystemDesc {
    Allocator* allocator;  // the system's tables
    AssetSystem* assets;   // null: decals without textures only
    u32 width, height;     // render size in pixels
    u32 max_decals;        // 0 = default 256
    u32 tile_size;         // pixels; 0 = default 32
};

struct DecalDesc {
    vec3 position;  // box centre, world space
    quat rotation;  // normalised before use
    vec3 size;      // full extents along the box's local X, Y, Z (local +Z projects)
    u64 albedo;     // texture assets; 0 = none
    u64 normal;
    u64 orm;
    vec4 color;     // tint: rgb sRGB, a linear
    f32 emissive;   // carried as the half float of emissive / 1024
    f32 factor_a;   // 0..8
    f32 factor_b;   // 0..8
    f32 factor_c;   // 0..1
    f32 factor_d;   // 0..1
    u8 layers;      // decal layer mask; 0 is refused; DECAL_LAYERS_ALL = all
    u8 priority;    // higher binds first
};

struct DecalRecord {
    DecalDesc desc;
    u32 serial;    // creation number
    u32 visible;   // 1 at creation
    u16 image[3];  // albedo, normal, ORM descriptor indices; DECAL_IMAGE_NONE = none
    u8 albedo_srgb;
};

struct DecalTexture {
    u64 asset;
    GpuTexture texture;
    b32 srgb;
};

struct DecalSystem {
    Allocator* allocator;
    AssetSystem* assets;
    u32 width, height;
    u32 max_decals;
    u32 tile_size;
    u32 tiles_x, tiles_y;
    u32 words_alloc;  // mask words allocated per tile: (max_decals + 31) / 32
    HandleArray records;  // DecalRecord, exactly max_decals slots
    u32 serial_counter;
    DecalTexture* textures;  // DECAL_MAX_TEXTURES entries
    u32 texture_count;
    u32 texture_size;     // fixed by the first texture; 0 until then
    u32 texture_mips;     // its full mip count
    u32 texture_format;   // the linear form of its GL internal format
    GpuRenderTarget placeholder_depth;  // "decal: placeholder depth"
    GpuBuffer tile_meta;     // "decal tile meta"
    GpuBuffer tile_bitmask;  // "decal tile bitmask"
    GpuBuffer tile_debug;    // "decal tile debug counts"
    GpuStreamBuffer record_buffer;  // "decal record buffer"
    GpuComputePipeline tiles_pipeline;
    GpuComputePipeline scatter_pipeline;
    u32 binned_count;
    u32 words;
    u64* binned;          // max_decals handles in sorted order
    GpuTexture outputs[2];  // what "_DecalTex" and "_DecalTexSrgb" would carry; never set
};

void decals_init(DecalSystem* sys, const DecalSystemDesc* desc);
void decals_shutdown(DecalSystem* sys);
// The new decal's handle; 0 when a texture rule refuses it (logged at ERROR, tag "rendering").
u64 decals_create(DecalSystem* sys, const DecalDesc* desc);
void decals_remove(DecalSystem* sys, u64 handle);
// A texture rule refusing a new texture leaves the decal unchanged (logged at ERROR).
void decals_set(DecalSystem* sys, u64 handle, const DecalDesc* desc);
void decals_set_visible(DecalSystem* sys, u64 handle, b32 visible);
DecalRecord* decals_lookup(DecalSystem* sys, u64 handle);
// The frame's cull, sort, upload and binning (inside a frame); camera null = nothing binned.
void decals_dispatch(DecalSystem* sys, const Camera* camera, GpuTexture depth);
u32 decals_flush(DecalSystem* sys);
void decals_resize(DecalSystem* sys, u32 width, u32 height);
u32 decals_get_count(const DecalSystem* sys);
u64 decals_get_binned(const DecalSystem* sys, u32 index);
u32 decals_get_tiles_x(const DecalSystem* sys);
u32 decals_get_tiles_y(const DecalSystem* sys);
u32 decals_get_mask_words(const DecalSystem* sys);
GpuBuffer decals_get_record_buffer(DecalSystem* sys);
GpuBuffer decals_get_tile_bitmask_buffer(const DecalSystem* sys);
GpuBuffer decals_get_tile_meta_buffer(const DecalSystem* sys);
GpuBuffer decals_get_debug_count_buffer(const DecalSystem* sys);

// The 64-byte GPU record of a decal (rows, packed ids, colour, factors, emissive).
void decal_pack_record(const DecalRecord* record, u8 out[DECAL_GPU_RECORD_BYTES]);
// Local +Z along the normal, local X = normalize(cross(up, normal)) (up replaced when parallel).
quat decal_rotation_from_normal(vec3 normal, vec3 up);

// The feature and the renderer's decal calls.
RendererFeatureHandle renderer_decals_add(Renderer* r, u32 max_decals, AssetSystem* assets);
u64 renderer_create_decal(Renderer* r, const DecalDesc* desc);
void renderer_set_decal(Renderer* r, u64 handle, const DecalDesc* desc);
void renderer_set_decal_visible(Renderer* r, u64 handle, b32 visible);
void renderer_destroy_decal(Renderer* r, u64 handle);
DecalRecord* renderer_get_decal(Renderer* r, u64 handle);
DecalSystem* renderer_get_decals(Renderer* r);
u32 renderer_get_decal_count(Renderer* r);
u64 renderer_get_binned_decal(Renderer* r, u32 index);
u32 renderer_get_decal_tiles_x(Renderer* r);
u32 renderer_get_decal_tiles_y(Renderer* r);
u32 renderer_get_decal_mask_words(Renderer* r);
GpuBuffer renderer_get_decal_bitmask_buffer(Renderer* r);
GpuBuffer renderer_get_decal_tile_meta_buffer(Renderer* r);
GpuBuffer renderer_get_decal_debug_count_buffer(Renderer* r);
