// The file cooks: textures (KTX files per encoder family, or a raw 16-bit payload), audio clips
// (.wav copy or .qoa), the terrain prepass that forces texture formats per group, and their
// small services.
//
//   CookSettings s; cook_settings_default(&s);
//   void* blob = audio_cook(&s, "assets/sfx/hit.qvt", text, len, &size, &al, type, &inputs, &outputs);
//   void* tex = texture_cook(&s, "assets/textures/rock.qvt", text, len, &size, &al, type, &in, &out);
//   terrain_cook_prepass(&s, "assets/terrain/island.qvt", &al);   // before the textures are cooked
//
// Cooks run on the calling lane; strings and file contents come from the allocator given. What
// a document names by reference is written at the output root plus the reference: references
// must begin with "/" and stay inside the tree (no "..", "\" or empty parts), else the job fails.
// Authored documents are rewritten through a temporary file and a rename, only when their text
// changes.
#pragma once

#include "qv/src/engine/assets/asset_files.h"
#include "qv/src/engine/assets/cook/cook_records.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/engine/assets/cook_paths.h"

#define COOK_MSG_RAW_WRITE_FAILED "cook: failed to write raw payload %"
#define COOK_MSG_NO_ENCODER \
    "cook: % declares format %: no encoder for it (use TEX_FORMAT_BC1, TEX_FORMAT_BC3, TEX_FORMAT_BC5, TEX_FORMAT_BC7 or TEX_FORMAT_RAW)"
#define COOK_MSG_TEXTURE_SOURCE_MISSING "cook: texture source png/jpg not found for %"
// The source image and the image decoder's refusal of a picture over its size limit (image_decode.h).
#define COOK_MSG_TEXTURE_SOURCE_OVER_LIMIT "cook: %: %"
#define COOK_MSG_KTX_WRITE_FAILED "cook: failed to write % for %"
#define COOK_MSG_COMPRESSION_FAILED "cook: texture compression failed for %"
#define COOK_MSG_TEXTURE_TOO_LARGE "cook: % is %x%, beyond the device's texture limit of %"
#define COOK_MSG_UNSAFE_REFERENCE "cook: % names the reference '%', which would leave the cooked tree"
#define COOK_MSG_AUDIO_SOURCE_MISSING "cook: audio source wav not found for %"
#define COOK_MSG_INVALID_WAV "cook: invalid wav %"
#define COOK_MSG_WAV_NOT_16_BIT "cook: % is % bits per sample; only 16-bit PCM is encoded"
#define COOK_MSG_QOA_ENCODE_FAILED "cook: qoa encode failed %"
#define COOK_MSG_WRITE_FAILED "cook: failed to write %"
#define TERRAIN_MSG_READ_FAILED "terrain prepass: failed to read %"
#define TERRAIN_MSG_PARSE_FAILED "terrain prepass: failed to parse %"
#define TERRAIN_MSG_MISSING_CHILD "terrain prepass: missing child texture .qvt: %"
#define TERRAIN_MSG_UNSAFE_CHILD "terrain prepass: child texture '%' would leave the asset tree"
#define TERRAIN_MSG_MISMATCHED_SIZES                                                                             \
    "terrain '%': % group has mismatched dimensions. '%' is %x%, '%' is %x%. all textures in a terrain group " \
    "must share dimensions for texture_2d_array packing. resize them in the source pngs (or add a cooker "     \
    "resize pass — todo)."

// --- Small services

// 1 when root + reference stays inside root: "/" first, no "\", no ":", no empty, "." or ".." part.
b32 cook_reference_is_safe(const char* reference);
// Width and height of the source image behind a texture document (path relative to the asset
// roots, extension included), read from the image header; 0 when anything is missing.
b32 texture_source_size(const CookSettings* settings, const char* texture_path, u32* out_width, u32* out_height,
                        Allocator* allocator);
// Axis-aligned bounds of count points (three f32 each); nothing written for count 0.
void points_bounds(const vec3* points, u32 count, vec3* out_min, vec3* out_max);

// --- Texture cook

struct TextureCookJob {
    void* blob;  // the cooked TextureBlobAsset
    u32 blob_size;
    u8* pixels;  // decoded RGBA8, released by finish
    u32 width, height;
    u32 kind;
    u32 encode_mode;
    const char* bc_suffix;  // "_bc3.ktx"
    u32 gl_format;
    u32 alpha;
    u32 is_srgb;
    u32 max_size;
    u32 families;           // bit 0 BC, bit 1 ETC2/EAC, bit 2 ASTC
    const char* base_path;  // output root + image reference
    const char* source_image;
    u32 valid;
    u32 encode_ok;
    u32 deferred;
    u64 reserved_bytes;
    TexBcLevelList bc_levels;
    TexMipLevelList rgba_levels;
};

// Parse, find, decode and analyse; writes the document back when its alpha flags or format
// changed. budget_counter (shared, atomic) and budget are used only when both are given.
void* texture_cook_prepare(const CookSettings* settings, const char* source_path, const char* text, u32 length,
                           u32* out_blob_size, Allocator* allocator, const TypeRecord* document_type,
                           CookPathList* inputs, CookPathList* outputs, u64* budget_counter, u64 budget,
                           TextureCookJob* out_job);
// Writes the KTX files of a job the BC batch filled and reports them; releases the pixels.
void texture_cook_finish(TextureCookJob* job, CookPathList* outputs, Allocator* allocator);
// prepare, one BC batch, finish.
void* texture_cook(const CookSettings* settings, const char* source_path, const char* text, u32 length,
                   u32* out_blob_size, Allocator* allocator, const TypeRecord* document_type, CookPathList* inputs,
                   CookPathList* outputs);
// Walks alpha in order: has_alpha at the first alpha below 255, has_alpha_cutoff (and the end of
// the walk) at the first below 128. Returns the pixels scanned.
u64 tex_alpha_scan(const u8* rgba, u64 pixel_count, b32* out_has_alpha, b32* out_has_alpha_cutoff);
// The enumerator name of a TextureFormat, "?" outside the enumeration.
const char* tex_format_enum_name(u32 format);

// --- Audio cook

void* audio_cook(const CookSettings* settings, const char* source_path, const char* text, u32 length,
                 u32* out_blob_size, Allocator* allocator, const TypeRecord* document_type, CookPathList* inputs,
                 CookPathList* outputs);

// --- Terrain prepass

// 1 when the terrain may be cooked on; 0 after a read or parse failure of the terrain document or
// a group whose textures differ in size (the error is logged; the driver stops that terrain).
b32 terrain_cook_prepass(const CookSettings* settings, const char* terrain_path, Allocator* allocator);
void terrain_prepass_child_texture(const CookSettings* settings, const char* reference, u32 format,
                                   Allocator* allocator);
// 0 when two measured textures of the group differ in size (ERROR logged).
b32 terrain_check_group_dimensions(const CookSettings* settings, const char* terrain_path, const char* group_name,
                                   const BlobAssetRef* const* references, u32 count, Allocator* allocator);
