/*
 * Pairs each of three renderer modes with a shader variant built into the program and the path
 * under which material assets look it up. The path hashes the renderer's keywords alone, since the
 * list starts empty, so cook and game must add the same keywords.
 */
#include "src/vovurov/cook/standard_variants.h"

#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"

void standard_cooked_variants(StandardCookedVariant* out, Allocator* allocator) {
    struct Mode {
        b32 gbuffer, taau;
        const ShaderVariantBlobAsset* blob;
    };
    const Mode modes[STANDARD_COOKED_VARIANTS] = {{0, 0, standard_static_variant_blob()},
                                                  {1, 0, standard_static_gbuffer_variant_blob()},
                                                  {1, 1, standard_static_taau_variant_blob()}};
    for (u32 i = 0; i < STANDARD_COOKED_VARIANTS; ++i) {
        const char* keywords[MATERIAL_KEYWORDS_MAX];
        const u32 n = material_keywords_add_renderer(keywords, 0, modes[i].gbuffer, modes[i].taau, 0, allocator);
        // The path lives in the caller's allocator, which must outlast the use of out.
        out[i].path = renderer_shader_asset_path("standard", material_variant_hash(keywords, n), allocator);
        out[i].blob = modes[i].blob;
    }
}
