// The cook-side reads of a material document's texture properties: the textures it depends on,
// and the alpha the texture cook found in each carried into the material's blending flags.
//
//   AssetDepList deps; material_cook_texture_paths(&deps, text, len, &al);
//   void* blob = material_cook_alpha_flags("assets/mats/rock.qvt", text, len, &size, &al, nullptr, &inputs);
//
// The textures must be cooked before the material: the flags come from their cooked blobs.
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/engine/rendering/material_blob.h"

// Raises a material's blending flags for one of its textures (never lowers them): soft alpha
// makes a material without depth writes transparent, unless the texture is cut out; a cut-out
// texture makes it alpha-tested.
void material_raise_alpha_flags(MaterialBlobAsset* material, b32 has_alpha, b32 has_alpha_cutoff);

// Whether a texture property's alpha is the material's coverage, so that it raises those flags:
// every texture's but the emission map's ("emission_map"), whose alpha nothing reads.
b32 material_texture_alpha_covers(const MaterialPropertyBlob* property);

// The two alpha flags of a cooked TextureBlobAsset file's bytes; 0 when the bytes are not a whole
// blob of that type (too short, another type, a header claiming more bytes than there are).
b32 material_cook_texture_alpha(const void* bytes, u64 size, b32* has_alpha, b32* has_alpha_cutoff);

// One item per texture property with a path, in property order (exact 0); {null, 0} when the
// document does not parse or has none.
AssetDepList material_cook_texture_paths(AssetDepList* out, const char* text, u32 length, Allocator* allocator);

// Cooks the document, raises its flags from each texture's cooked blob (each cooked path joins
// inputs), writes the document back when its text changed, and returns the blob; null when the
// text does not parse. document_type null = MaterialBlobAsset.
void* material_cook_alpha_flags(const char* document_path, const char* text, u32 length, u32* out_size,
                                Allocator* allocator, const TypeRecord* document_type, CookPathList* inputs);
