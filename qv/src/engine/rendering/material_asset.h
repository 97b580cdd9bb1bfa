// The asset type entry of MaterialBlobAsset: while a material loads it asks for, per pass, the
// cooked material shader, the compiled variant that matches the pass's keywords plus the
// renderer's own, and the shader source; then every texture its properties name. When they are
// ready their handles are written into the blob, so that renderer_create_material_from_blob
// finds each pass's shader and variant by handle.
//
//   material_asset_register(assets);   // replaces the entry that publishes the blob as is
//
// The renderer's keywords come from the renderer published as "RendererState" in the engine's
// system registry; without one they are all off (the keyword-less variants).
#pragma once

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"

// One pass refused: its own keywords with the renderer's do not fit the keyword list.
#define MATERIAL_ASSET_MSG_KEYWORDS "material asset '%': pass '%' needs more than % keywords with the renderer's"
// A material whose tables are not the records they should be (the table is named before).
#define MATERIAL_ASSET_MSG_DAMAGED "material asset '%': refused, its tables are damaged"

// The renderer facts a material's variants follow.
struct MaterialRendererFacts {
    b32 gbuffer, taau, view_modes;
    u32 alpha_coverage;  // RENDERER_ALPHA_COVERAGE_HW or _MASK; _OFF without a renderer
};
// The facts of the renderer published as "RendererState", all off without one.
MaterialRendererFacts material_renderer_facts();

// Writes the three items of one pass at out[first..first+2]: "/shaders/<name>_material.qvt",
// the compiled variant of its keywords, and the source itself; returns 3. 0 (nothing written)
// when the pass's keywords with the renderer's do not fit the keyword list.
u32 material_pass_deps(AssetDepRef* out, u32 first, const char* source, const MaterialKeywordBlob* keywords,
                       u32 keyword_count, b32 gbuffer, b32 taau, b32 view_modes, u32 alpha_coverage,
                       Allocator* allocator);

// The entry's two functions.
AssetDepList* material_asset_deps(AssetDepList* out, const void* blob, u32 size, u32 remote_or_memory,
                                  Allocator* allocator);
void* material_asset_load(AssetLoadInfo* info);
// Installs them as the MaterialBlobAsset entry of the asset system (replacing an existing one).
void material_asset_register(AssetSystem* assets);
