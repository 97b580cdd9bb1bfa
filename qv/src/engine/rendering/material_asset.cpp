// Dependencies and finishing of material assets: per pass its material shader, compiled variant
// and source, then its textures.
#include "qv/src/engine/rendering/material_asset.h"

#include <string.h>

#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"

// Works out which shader, variant, source and texture assets a material blob needs, and writes the
// loaded handles back into the blob. The asset system calls material_asset_deps to get the list
// and material_asset_load once there are handles to place. Both check the blob through
// material_view, and they agree by position alone: three items per pass, then the textures in
// property order. A change to the order or to the choice of items on one side must therefore be
// made on the other. Variants follow the renderer's settings at the moment of listing, which are
// looked up afresh each time.
MaterialRendererFacts material_renderer_facts() {
    MaterialRendererFacts f = {};
    const Renderer* r = (const Renderer*)qv_engine_system_find("RendererState", nullptr);
    if (!r) return f;
    f.gbuffer = renderer_gbuffer_enabled(r);
    f.taau = renderer_taau_enabled(r);
    f.view_modes = renderer_view_modes_enabled(r);
    // Every mode other than HW becomes MASK here, OFF included; OFF is chosen per material in
    // coverage_for.
    f.alpha_coverage = r->alpha_coverage == RENDERER_ALPHA_COVERAGE_HW ? RENDERER_ALPHA_COVERAGE_HW : RENDERER_ALPHA_COVERAGE_MASK;
    return f;
}

// ---------------------------------------------------------------------------
// The material's tables

// A typed table's records, or false when it holds other records (a file from outside: no stop).
static b32 table_of(const BlobPtr* p, const char* type, u32 size, const void** data, u32* count) {
    *data = nullptr;
    *count = 0;
    // An empty table is valid whatever its type says, and gives null data with a count of 0.
    if (p->size == 0) return 1;
    // Type, record size and a whole number of records must all match: 60 bytes of 24-byte records
    // would be refused. The offset counts from the BlobPtr itself, so p must be the one inside the
    // blob, not a copy.
    if (p->typehash != reflect_type_hash(type) || p->type_size != size || p->size % size) return 0;
    *data = (const u8*)p + p->offset;
    *count = p->size / size;
    return 1;
}

// What the deps and load walks read of a material, checked.
struct MaterialView {
    MaterialPassEntry passes[MATERIAL_PASS_LIST_MAX];
    u32 pass_count;
    // Points into the blob, so the view must not outlive it.
    const MaterialPropertyBlob* properties;
    u32 property_count;
    u32 texture_count;  // properties that take part
};

// The count, the listing and the handing out of handles all use this test; if they differed,
// textures would receive each other's handles.
static b32 texture_takes_part(const MaterialPropertyBlob* p) {
    return p->type == MAT_PROP_TEXTURE && p->texture.path.len != 0;
}

static b32 keywords_of(const BlobPtr* table, const MaterialKeywordBlob** records, u32* count) {
    return table_of(table, "MaterialKeywordBlob", sizeof(MaterialKeywordBlob), (const void**)records, count);
}

static b32 material_view(const MaterialBlobAsset* m, MaterialView* v) {
    *v = {};
    // Fetched for the check alone; the passes themselves are read by material_pass_from_blob
    // below.
    const void* passes;
    u32 pass_records;
    if (!table_of(&m->properties, "MaterialPropertyBlob", sizeof(MaterialPropertyBlob), (const void**)&v->properties,
                  &v->property_count) ||
        !table_of(&m->passes, "MaterialPassBlob", sizeof(MaterialPassBlob), &passes, &pass_records))
        return 0;
    v->pass_count = material_pass_from_blob(m, v->passes, MATERIAL_PASS_LIST_MAX);
    // Checking each keyword table here is what lets list_items ignore the result of keywords_of.
    for (u32 i = 0; i < v->pass_count; ++i) {
        const MaterialKeywordBlob* k;
        u32 n;
        if (!keywords_of(v->passes[i].keywords, &k, &n)) return 0;
    }
    for (u32 i = 0; i < v->property_count; ++i) v->texture_count += texture_takes_part(&v->properties[i]);
    return 1;
}

// ---------------------------------------------------------------------------
// Dependencies

u32 material_pass_deps(AssetDepRef* out, u32 first, const char* source, const MaterialKeywordBlob* keywords,
                       u32 keyword_count, b32 gbuffer, b32 taau, b32 view_modes, u32 alpha_coverage,
                       Allocator* allocator) {
    // Counts the named keywords before the list is filled, so that a pass with too many is refused
    // rather than matched to a variant lacking some of them.
    u32 own = 0;
    for (u32 i = 0; i < keyword_count; ++i) own += blob_string_get(&keywords[i].name)[0] != 0;
    if (own > MATERIAL_KEYWORDS_MAX) return 0;
    const char* list[MATERIAL_KEYWORDS_MAX];
    u32 n = material_keywords_from_blob(keywords, keyword_count, list, allocator);
    n = material_keywords_add_renderer(list, n, gbuffer, taau, view_modes, allocator);
    n = material_keywords_add_alpha_coverage(list, n, gbuffer, alpha_coverage, allocator);
    // A renderer keyword that found no room would pick a variant of the wrong kind.
    const char* wanted[4];
    // Four slots are enough: TAAU without the G-buffer, with view modes and coverage, asks for
    // GBUFFER, TAAU, VIEW_MODES and one coverage keyword. With the G-buffer on, coverage adds
    // none.
    u32 wanted_count = 0;
    if (gbuffer || taau) wanted[wanted_count++] = "QV_RENDERER_GBUFFER";
    if (taau) wanted[wanted_count++] = "QV_RENDERER_TAAU";
    if (view_modes) wanted[wanted_count++] = "QV_RENDERER_VIEW_MODES";
    if (!gbuffer && alpha_coverage != RENDERER_ALPHA_COVERAGE_OFF)
        wanted[wanted_count++] =
            alpha_coverage == RENDERER_ALPHA_COVERAGE_HW ? "QV_RENDERER_ALPHA_COVERAGE_HW" : "QV_RENDERER_ALPHA_COVERAGE_MASK";
    for (u32 i = 0; i < wanted_count; ++i)
        if (!material_keywords_contain(list, n, wanted[i])) return 0;

    const String name = renderer_shader_name_from_path(source, allocator);
    const char* name_z = string_formatf(allocator, "%", name).value;
    // Writing starts after the last refusal, so a return of 0 leaves `out` as it was. The load
    // step relies on this order: shader, then variant, then source.
    out[first] = AssetDepRef{string_formatf(allocator, "/shaders/%_material.qvt", name_z).value, 0};
    out[first + 1] = AssetDepRef{renderer_shader_asset_path(name_z, material_variant_hash(list, n), allocator), 0};
    out[first + 2] = AssetDepRef{source, 0};
    return 3;
}

// The alpha-coverage mode a material's passes use with these facts.
static u32 coverage_for(const MaterialBlobAsset* m, const MaterialRendererFacts& f) {
    return material_blob_wants_alpha_coverage(m) ? f.alpha_coverage : RENDERER_ALPHA_COVERAGE_OFF;
}

// Fills items (3 per pass, then textures); the number written, or 0 when a pass is refused.
static u32 list_items(const MaterialBlobAsset* m, const MaterialView* v, const MaterialRendererFacts& f,
                      AssetDepRef* items, Allocator* allocator, u32* refused_pass) {
    const u32 coverage = coverage_for(m, f);
    u32 at = 0;
    for (u32 i = 0; i < v->pass_count; ++i) {
        const MaterialPassEntry& e = v->passes[i];
        const MaterialKeywordBlob* k;
        u32 kn;
        keywords_of(e.keywords, &k, &kn);
        // Shadow passes take none of the renderer's keywords, so their variants stay the same when
        // the G-buffer, TAAU, view modes or coverage change.
        const b32 shadow = e.phase == RENDERER_PHASE_SHADOW;
        const u32 n = shadow ? material_pass_deps(items, at, e.source, k, kn, 0, 0, 0, RENDERER_ALPHA_COVERAGE_OFF, allocator)
                             : material_pass_deps(items, at, e.source, k, kn, f.gbuffer, f.taau, f.view_modes, coverage,
                                                  allocator);
        // One refused pass drops the whole list, since a shorter one would shift the positions of
        // all later items.
        if (!n) {
            *refused_pass = i;
            return 0;
        }
        at += n;
    }
    // Textures start at 3 * pass_count: with two passes and three textures the passes fill items 0
    // to 5 and the textures 6 to 8.
    for (u32 i = 0; i < v->property_count; ++i)
        if (texture_takes_part(&v->properties[i]))
            items[at++] = AssetDepRef{blob_string_get(&v->properties[i].texture.path), 0};
    return at;
}

AssetDepList* material_asset_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    *out = {};
    if (size < sizeof(MaterialBlobAsset)) return out;
    const MaterialBlobAsset* m = (const MaterialBlobAsset*)blob;
    MaterialView v;
    // A damaged material lists nothing: its load refuses it, naming the asset.
    if (!material_view(m, &v)) return out;
    // The exact number of items list_items writes when no pass is refused, and so the capacity it
    // needs.
    const u32 total = 3 * v.pass_count + v.texture_count;
    if (!total) return out;
    AssetDepRef* items = (AssetDepRef*)allocator->alloc(allocator->user, sizeof(AssetDepRef) * total, 16, 1);
    // The index is dropped here, because the list has no place for it; material_asset_load finds
    // it again.
    u32 refused = 0;
    out->count = list_items(m, &v, material_renderer_facts(), items, allocator, &refused);
    // A refusal shows as a count of 0, which the load step tells apart from a material without
    // dependencies by its own total.
    out->items = out->count ? items : nullptr;
    return out;
}

// ---------------------------------------------------------------------------
// Finishing

void* material_asset_load(AssetLoadInfo* info) {
    MaterialBlobAsset* m = (MaterialBlobAsset*)info->payload;
    if (!m || info->payload_size < sizeof(MaterialBlobAsset)) return nullptr;
    MaterialView v;
    if (!material_view(m, &v)) {
        QV_ERROR("assets", MATERIAL_ASSET_MSG_DAMAGED, info->path);
        return nullptr;
    }
    const u32 total = 3 * v.pass_count + v.texture_count;
    if (total && info->dep_count == 0) {
        // The listing refused a pass: say which, with the facts of now.
        AssetDepRef* scratch = (AssetDepRef*)info->allocator->alloc(info->allocator->user, sizeof(AssetDepRef) * total, 16, 1);
        u32 refused = 0;
        // Run again for the index of the refused pass alone; the items go to a scratch array that
        // is freed after the message.
        list_items(m, &v, material_renderer_facts(), scratch, info->allocator, &refused);
        QV_ERROR("assets", MATERIAL_ASSET_MSG_KEYWORDS, info->path, v.passes[refused].source, MATERIAL_KEYWORDS_MAX);
        info->allocator->free(info->allocator->user, scratch);
        return nullptr;
    }
    // Runs through dep_handles across both loops, so the textures continue where the passes
    // stopped.
    u32 i = 0;
    // Null when the blob has no pass table; records is then not read, as long as the pass entry
    // has a negative index, which selects the handle slots in the material itself.
    MaterialPassBlob* records = (MaterialPassBlob*)(m->passes.size ? (u8*)&m->passes + m->passes.offset : nullptr);
    // Stops unless a full group of three handles is left, so a short list cannot be read past its
    // end.
    for (u32 p = 0; p < v.pass_count && i + 3 <= info->dep_count; ++p, i += 3) {
        const MaterialPassEntry& e = v.passes[p];
        // Pass records are packed to 4 bytes: their handle slots are written bytewise.
        void* shader = e.index < 0 ? (void*)&m->material_shader_handle : (void*)((u8*)&records[e.index] + offsetof(MaterialPassBlob, material_shader_handle));
        void* variant = e.index < 0 ? (void*)&m->variant_handle : (void*)((u8*)&records[e.index] + offsetof(MaterialPassBlob, variant_handle));
        memcpy(shader, &info->dep_handles[i], sizeof(u64));
        // The third handle, the shader source, has no slot in the blob and is skipped by the step
        // of 3.
        memcpy(variant, &info->dep_handles[i + 1], sizeof(u64));
    }
    MaterialPropertyBlob* props = (MaterialPropertyBlob*)v.properties;
    // i advances only for textures that take part. With one pass, and properties of a float, a
    // texture without a path and a texture with one, the last receives handle 3.
    for (u32 k = 0; k < v.property_count && i < info->dep_count; ++k)
        if (texture_takes_part(&props[k])) props[k].texture.handle = info->dep_handles[i++];
    return m;
}

void material_asset_register(AssetSystem* assets) {
    const u64 key = reflect_type_hash("MaterialBlobAsset");
    AssetTypeEntry* t = asset_find_type(assets, key);
    if (!t) {
        asset_register_type(assets, key, material_asset_load, material_asset_deps);
        return;
    }
    // An existing entry is changed in place: its two functions are replaced and its other fields
    // stay as they were.
    t->load = material_asset_load;
    t->deps = material_asset_deps;
}
