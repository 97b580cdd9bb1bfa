// Materials from blob assets, built-in materials, keyword lists and variant hashes.
#include "qv/src/engine/rendering/renderer_material_blob.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// Turns material blobs into live renderer materials. A blob's keyword list is sorted and extended
// with the renderer's own keywords, then hashed into a variant hash, while its shader blobs fill a
// MaterialDesc from which the base material is created. Each ready extra or shadow pass is then
// checked against the base shader's property layout, registered as its own pipeline row and
// attached to the material, and the asset's property values are set last. Built-in materials take
// a shorter path with no keywords, passes or values. Temporary descriptions and keyword strings
// live in a scratch scope that ends before the handle is returned.
static_assert(sizeof(MaterialKeywordBlob) == 16, "keyword record");
static_assert(sizeof(MaterialPropertyBlob) == 36 && offsetof(MaterialPropertyBlob, type) == 8, "property record");
static_assert(sizeof(MaterialPassBlob) == 100 && offsetof(MaterialPassBlob, blend) == 40 &&
                  offsetof(MaterialPassBlob, material_shader_handle) == 68 &&
                  offsetof(MaterialPassBlob, variant_handle) == 76 && offsetof(MaterialPassBlob, keywords) == 84,
              "pass record");
// Blob data is cast straight to these structs and read in place, so a field moved or resized here
// would silently read other bytes of existing assets. A layout change has to go together with a
// change to whatever writes the blobs.
static_assert(sizeof(MaterialBlobAsset) == 208 && offsetof(MaterialBlobAsset, shader_source) == 56 &&
                  offsetof(MaterialBlobAsset, material_shader_handle) == 80 &&
                  offsetof(MaterialBlobAsset, depth_test) == 96 && offsetof(MaterialBlobAsset, blend) == 124 &&
                  offsetof(MaterialBlobAsset, depth_bias) == 152 && offsetof(MaterialBlobAsset, properties) == 160 &&
                  offsetof(MaterialBlobAsset, keywords) == 176 && offsetof(MaterialBlobAsset, passes) == 192,
              "material blob layout");

// Stands in for a shadow pass's slope bias when the blob leaves it at 0.
#define SHADOW_DEFAULT_SLOPE_BIAS (-3.4f)

// ---------------------------------------------------------------------------
// Keywords

void material_keywords_sort(const char** list, u32 count) {
    // Insertion sort of the pointers in place, in strcmp order; the strings are not touched.
    // material_variant_hash depends on order, so the sort makes {"B","A"} and {"A","B"} give the
    // same hash. Lists of zero or one entry pass through unchanged.
    for (u32 i = 1; i < count; ++i) {
        const char* k = list[i];
        u32 j = i;
        for (; j > 0 && strcmp(list[j - 1], k) > 0; --j) list[j] = list[j - 1];
        list[j] = k;
    }
}

b32 material_keywords_contain(const char* const* list, u32 count, const char* keyword) {
    for (u32 i = 0; i < count; ++i) {
        if (strcmp(list[i], keyword) == 0) return 1;
    }
    return 0;
}

// Writes at most MATERIAL_KEYWORDS_MAX names to `out`, which must have that much room; further
// records are dropped without a log. A record named "FOG" with value "2" becomes "FOG_2",
// allocated from `allocator`, while one with an empty value uses the blob's string directly. The
// list is therefore valid only as long as both the blob and the allocator's memory. Duplicates
// among the records are kept.
u32 material_keywords_from_blob(const MaterialKeywordBlob* records, u32 count, const char** out, Allocator* allocator) {
    u32 n = 0;
    for (u32 i = 0; i < count && n < MATERIAL_KEYWORDS_MAX; ++i) {
        const char* name = blob_string_get(&records[i].name);
        // A record without a name adds nothing and does not use up a slot.
        if (!name[0]) continue;
        const char* value = blob_string_get(&records[i].value);
        out[n++] = value[0] ? string_formatf(allocator, "%_%", name, value).value : name;
    }
    material_keywords_sort(out, n);
    return n;
}

// Returns the new count. A full list or a keyword already present gives the old count back, so a
// renderer keyword that the blob also lists is hashed once. The keyword goes at the end, which
// breaks the order until the caller sorts again.
static u32 keyword_add(const char** list, u32 count, const char* keyword) {
    if (count >= MATERIAL_KEYWORDS_MAX || material_keywords_contain(list, count, keyword)) return count;
    list[count] = keyword;
    return count + 1;
}

u32 material_keywords_add_renderer(const char** list, u32 count, b32 gbuffer, b32 taau, b32 view_modes, Allocator* allocator) {
    (void)allocator;  // the renderer keywords are literals
    // TAAU implies the G-buffer keyword: with taau set and gbuffer clear, both keywords are still
    // added.
    if (gbuffer || taau) count = keyword_add(list, count, "QV_RENDERER_GBUFFER");
    if (taau) count = keyword_add(list, count, "QV_RENDERER_TAAU");
    if (view_modes) count = keyword_add(list, count, "QV_RENDERER_VIEW_MODES");
    material_keywords_sort(list, count);
    return count;
}

u32 material_keywords_add_alpha_coverage(const char** list, u32 count, b32 gbuffer, u32 mode, Allocator* allocator) {
    (void)allocator;
    // With a G-buffer, or with coverage off, the list and therefore the variant hash stay as they
    // were. Any mode other than OFF and HW takes the mask keyword.
    if (gbuffer || mode == RENDERER_ALPHA_COVERAGE_OFF) return count;
    count = keyword_add(list, count, mode == RENDERER_ALPHA_COVERAGE_HW ? "QV_RENDERER_ALPHA_COVERAGE_HW"
                                                                        : "QV_RENDERER_ALPHA_COVERAGE_MASK");
    material_keywords_sort(list, count);
    return count;
}

// Hashes the keywords as one string joined with "|", so the list must already be sorted. The
// separator keeps {"AB","C"} and {"A","BC"} apart: they hash as "AB|C" and "A|BC". An empty list
// gives 0 rather than the hash of an empty string.
u64 material_variant_hash(const char* const* list, u32 count) {
    if (count == 0) return 0;
    u64 h = fnv1a64_bytes(list[0], strlen(list[0]));
    for (u32 i = 1; i < count; ++i) {
        h = fnv1a64_continue(h, "|", 1);
        h = fnv1a64_continue(h, list[i], strlen(list[i]));
    }
    return h;
}

// Both flags are needed: alpha-to-coverage without a cutout counts as no request, and the material
// is then built with coverage mode 0.
b32 material_blob_wants_alpha_coverage(const MaterialBlobAsset* blob) { return blob->alpha_to_coverage && blob->alpha_cutoff; }

// Besides equal types, only vec3 with color3 and vec4 with color4 match, in either direction.
// These pairs differ in how the value is interpreted, not in the number of components.
b32 material_property_types_compatible(u32 declared, u32 given) {
    if (declared == given) return 1;
    const auto pair = [&](u32 a, u32 b) { return (declared == a && given == b) || (declared == b && given == a); };
    return pair(MAT_PROP_VEC3, MAT_PROP_COLOR3) || pair(MAT_PROP_VEC4, MAT_PROP_COLOR4);
}

// Wraps the type and count in a temporary description so that sizes here come from the same
// function as those of real material properties.
u32 material_property_type_words(u32 type, u32 array_count) {
    MaterialPropertyDesc p = {};
    p.type = type;
    p.array_count = array_count;
    return material_property_words(&p);
}

// A reference that already holds a handle is checked by it, and the path is looked up only when
// the handle is 0. An empty reference or a path that yields no handle counts as not ready.
b32 material_texture_ref_ready(AssetSystem* assets, const BlobAssetRef* ref) {
    AssetHandle h = ref->handle;
    if (!h) {
        const char* path = blob_string_get(&ref->path);
        if (!path[0]) return 0;
        h = asset_get_handle_by_path(assets, path);
    }
    return h && asset_is_ready(assets, h);
}

// ---------------------------------------------------------------------------
// Typed tables of a material blob (refused with an ERROR, never stopping)

static b32 keyword_table(const char* name, const char* table, const BlobPtr* p, const MaterialKeywordBlob** out, u32* n) {
    return renderer_blob_read_table(name, table, p, "MaterialKeywordBlob", sizeof(MaterialKeywordBlob), 0xffffffffu,
                                    (const void**)out, n);
}

// The base shader's source path doubles as the material's name in log messages. If it is empty,
// material_pass_from_blob lists no base pass.
static const char* material_name(const MaterialBlobAsset* blob) { return blob_string_get(&blob->shader_source.path); }

// Lists the base pass first with index -1, then the blob's passes in table order, up to
// `capacity`. The entries point into the blob, so they must not outlive it. Passes with an empty
// source are skipped, but `index` keeps the table position: for passes {"", "outline"} the outline
// entry follows the base with index 1, which is what finds its MaterialPassBlob again.
u32 material_pass_from_blob(const MaterialBlobAsset* blob, MaterialPassEntry* out, u32 capacity) {
    const MaterialPassBlob* passes;
    u32 pass_count;
    if (!renderer_blob_read_table(material_name(blob), "passes", &blob->passes, "MaterialPassBlob",
                                  sizeof(MaterialPassBlob), 0xffffffffu, (const void**)&passes, &pass_count)) {
        return 0;
    }
    u32 n = 0;
    if (material_name(blob)[0] && n < capacity) {
        out[n++] = MaterialPassEntry{material_name(blob), RENDERER_PHASE_HDR_OPAQUE, &blob->keywords,
                                     blob->material_shader_handle, blob->variant_handle, -1};
    }
    for (u32 i = 0; i < pass_count && n < capacity; ++i) {
        const char* source = blob_string_get(&passes[i].source);
        if (!source[0]) continue;
        out[n++] = MaterialPassEntry{source, passes[i].phase, &passes[i].keywords, passes[i].material_shader_handle,
                                     passes[i].variant_handle, (i32)i};
    }
    return n;
}

b32 material_shader_layouts_match(const MaterialShaderBlobAsset* base, const MaterialShaderBlobAsset* pass,
                                  MaterialLayoutReport* report) {
    memset(report, 0, sizeof *report);
    const MaterialShaderPropertyBlob *bp, *pp;
    u32 bn, pn;
    if (!renderer_blob_read_table("base material shader", "properties", &base->properties, "MaterialShaderPropertyBlob",
                                  sizeof(MaterialShaderPropertyBlob), MATERIAL_MAX_PROPERTIES, (const void**)&bp, &bn) ||
        !renderer_blob_read_table("pass material shader", "properties", &pass->properties, "MaterialShaderPropertyBlob",
                                  sizeof(MaterialShaderPropertyBlob), MATERIAL_MAX_PROPERTIES, (const void**)&pp, &pn)) {
        // An unreadable table is reported like a property that was not found, with an empty name,
        // so the caller can format its error without a special case.
        report->name = "";
        report->missing = 1;
        return 0;
    }
    // A material has one data slice for all its passes, so each property the pass shader declares
    // must sit at the same word offset and take the same number of words in the base shader. The
    // base may declare more. Types are not compared: a vec4 matches a color4 at the same offset
    // when their sizes agree.
    for (u32 i = 0; i < pn; ++i) {
        const char* name = blob_string_get(&pp[i].name);
        const MaterialShaderPropertyBlob* found = nullptr;
        for (u32 j = 0; j < bn && !found; ++j) {
            if (strcmp(blob_string_get(&bp[j].name), name) == 0) found = &bp[j];
        }
        // The report is filled before each check, so on failure it already describes the offending
        // property. Success clears it again.
        report->name = name;
        report->pass_offset = pp[i].offset;
        report->pass_size = material_property_type_words(pp[i].type, pp[i].array_count);
        if (!found) {
            report->missing = 1;
            return 0;
        }
        report->base_offset = found->offset;
        report->base_size = material_property_type_words(found->type, found->array_count);
        if (report->base_offset != report->pass_offset || report->base_size != report->pass_size) return 0;
    }
    memset(report, 0, sizeof *report);
    return 1;
}

// ---------------------------------------------------------------------------
// Creation

static void apply_base_state(GpuPipelineDesc* d, const MaterialBlobAsset* blob) {
    d->depth_test = blob->depth_test;
    d->depth_write = blob->depth_write;
    d->cull_mode = blob->cull_mode;
    // A zero depth_compare in the blob means unset and keeps the comparison the description
    // already has; the other fields are copied even when they are 0.
    if (blob->depth_compare) d->depth_compare = blob->depth_compare;
    d->blend = blob->blend;
    d->depth_bias = blob->depth_bias;
    d->slope_scaled_depth_bias = blob->slope_scaled_depth_bias;
}

// A return of 0 can mean an empty table or a refused one, so the caller must look at `ok` before
// using the count.
static u32 blob_keywords(const char* name, const BlobPtr* table, const char** list, Allocator* a, b32* ok) {
    const MaterialKeywordBlob* records;
    u32 n;
    *ok = keyword_table(name, "keywords", table, &records, &n);
    return *ok ? material_keywords_from_blob(records, n, list, a) : 0;
}

// One extra or shadow pass; false when it is refused (logged).
static b32 register_pass(RendererMaterials* m, const MaterialAssetSource* assets, const MaterialBlobAsset* blob,
                         const MaterialShaderBlobAsset* base_shader, const MaterialPassEntry* e, const MaterialPassBlob* rec,
                         u32 alpha_mode, Allocator* scratch, u32* out_row) {
    const char* name = material_name(blob);
    const auto* pass_shader = (const MaterialShaderBlobAsset*)assets->data(assets->user, e->material_shader_handle);
    const auto* variant = (const ShaderVariantBlobAsset*)assets->data(assets->user, e->variant_handle);
    if (!pass_shader || !variant) return 0;
    if (!material_shader_blob_usable(pass_shader, e->source) || !renderer_shader_blob_usable(variant, e->source)) return 0;
    MaterialLayoutReport rep;
    if (!material_shader_layouts_match(base_shader, pass_shader, &rep)) {
        if (rep.missing) QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_PASS_MISSING_PROPERTY, name, e->source, rep.name);
        else QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_PASS_LAYOUT, name, e->source, rep.name, rep.pass_offset,
                      rep.pass_size, rep.base_offset, rep.base_size);
        return 0;
    }
    const b32 shadow = e->phase == RENDERER_PHASE_SHADOW;
    const char* keywords[MATERIAL_KEYWORDS_MAX];
    b32 ok;
    u32 kn = blob_keywords(e->source, e->keywords, keywords, scratch, &ok);
    if (!ok) return 0;
    // A shadow pass hashes only its own keywords, so the same shadow shader keeps its variant hash
    // whatever the G-buffer, TAAU, view-mode or coverage settings are.
    if (!shadow) {
        kn = material_keywords_add_renderer(keywords, kn, m->desc.gbuffer, m->desc.taau, m->desc.view_modes, scratch);
        kn = material_keywords_add_alpha_coverage(keywords, kn, m->desc.gbuffer, alpha_mode, scratch);
    }
    const u64 variant_hash = material_variant_hash(keywords, kn);

    // Comes from the caller's scratch memory, so the descriptions of all passes stay allocated
    // until the material's creation ends its scope.
    MaterialDesc* md = (MaterialDesc*)scratch->alloc(scratch->user, sizeof(MaterialDesc), 16, 1);
    const ShaderPipelineStateBlob opts = {(u8)(shadow ? GPU_CULL_NONE : blob->cull_mode), 1, 1};
    if (!renderer_pipeline_desc_from_blob(variant, e->source, &opts, &md->pipeline)) return 0;
    if (!material_desc_set_shader(md, pass_shader, e->source)) return 0;
    GpuPipelineDesc* d = &md->pipeline;
    if (!shadow) {
        // The pass starts from the base material's state, and each mask bit then replaces one part
        // of it. With only the cull bit set, the pass takes its own cull mode and keeps the blob's
        // depth, bias and blend. Applying the base state later would wipe out these overrides.
        apply_base_state(d, blob);
        if (rec->state_mask & MAT_PASS_STATE_CULL) d->cull_mode = rec->cull_mode;
        if (rec->state_mask & MAT_PASS_STATE_DEPTH_COMPARE) d->depth_compare = rec->depth_compare;
        if (rec->state_mask & MAT_PASS_STATE_DEPTH_WRITE) d->depth_write = rec->depth_write;
        if (rec->state_mask & MAT_PASS_STATE_DEPTH_BIAS) {
            d->depth_bias = rec->depth_bias;
            d->slope_scaled_depth_bias = rec->slope_scaled_depth_bias;
        }
        if (rec->state_mask & MAT_PASS_STATE_BLEND) d->blend = rec->blend;
        md->is_gbuffer = m->desc.gbuffer;
        md->is_taau = m->desc.taau;
        renderer_row_binding_semantics(md, d);
        d->sample_count = m->desc.sample_count;
        d->alpha_to_coverage = alpha_mode == RENDERER_ALPHA_COVERAGE_HW;
        // The callback runs after the state is complete, and both the transparent and the cutout
        // flag are passed as 0 for extra passes, whatever the base material is.
        if (m->desc.set_targets) m->desc.set_targets(m->desc.set_targets_user, d, md->is_gbuffer, md->is_taau, 0, 0);
    } else {
        // A shadow pass ignores the pass record's state mask: apart from the bias, taken from the
        // base blob, its state is fixed to depth only, without culling and with one sample.
        d->color_write_disabled = 1;
        d->color_attachment_count = 0;
        d->cull_mode = GPU_CULL_NONE;
        d->depth_test = 1;
        d->depth_write = 1;
        d->depth_bias = blob->depth_bias;
        // A slope bias of exactly 0 is read as unset and becomes -3.4, while a blob value of -1.5
        // is kept. The constant depth bias has no such fallback.
        d->slope_scaled_depth_bias = blob->slope_scaled_depth_bias != 0.0f ? blob->slope_scaled_depth_bias : SHADOW_DEFAULT_SLOPE_BIAS;
        d->depth_clip_disable = 1;
        d->sample_count = 1;
        d->depth_format = m->desc.shadow_depth_format;
        // Where the device picks viewports per vertex the shadow pass draws every view at once,
        // with all four viewports set: the pass's vertex stage chooses its view's.
        if (gpu_supports_viewport_index()) d->viewport_count = 4;
        renderer_row_binding_semantics(md, d);
    }
    // `d` points into `md->pipeline`, so this by-value copy is the one description that does not
    // change if something writes through `d` or `md`.
    const GpuPipelineDesc keep = *d;
    *out_row = renderer_register_pipeline(m->pipelines, fnv1a32_cstr(e->source), variant_hash, d, &keep, 0, md);
    return 1;
}

// Adapters that let an AssetSystem serve as a MaterialAssetSource; `user` must be the AssetSystem
// pointer that material_asset_source stores.
static void* source_data(void* user, u64 handle) { return asset_get_data((AssetSystem*)user, handle); }
static b32 source_ready(void* user, u64 handle) { return asset_is_ready((AssetSystem*)user, handle); }

MaterialAssetSource material_asset_source(AssetSystem* assets) { return MaterialAssetSource{assets, source_data, source_ready}; }

// The source is a local, which works because creation uses it only during the call and does not
// store it.
u64 renderer_create_material_from_blob(RendererMaterials* m, AssetSystem* assets, const MaterialBlobAsset* blob) {
    const MaterialAssetSource src = material_asset_source(assets);
    return renderer_create_material_from_source(m, &src, blob);
}

u64 renderer_create_material_from_source(RendererMaterials* m, const MaterialAssetSource* assets,
                                         const MaterialBlobAsset* blob) {
    const char* name = material_name(blob);
    const auto* shader = (const MaterialShaderBlobAsset*)assets->data(assets->user, blob->material_shader_handle);
    const auto* variant = (const ShaderVariantBlobAsset*)assets->data(assets->user, blob->variant_handle);
    if (!shader || !variant) {
        QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_NOT_READY, name);
        return 0;
    }
    // These checks come before the scratch scope opens, so they can return directly. From there
    // on, failures run through `ok` to the single exit that ends the scope.
    if (!material_shader_blob_usable(shader, name) || !renderer_shader_blob_usable(variant, name)) return 0;
    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    Allocator* scratch = &scope.allocator;
    u64 handle = 0;
    const u32 alpha_mode = material_blob_wants_alpha_coverage(blob) ? m->desc.alpha_coverage_mode : 0;
    // material_keywords_from_blob and keyword_add both stop at MATERIAL_KEYWORDS_MAX, so they
    // never write past this array. Keywords beyond it do not reach the hash.
    const char* keywords[MATERIAL_KEYWORDS_MAX];
    b32 ok;
    u32 kn = blob_keywords(name, &blob->keywords, keywords, scratch, &ok);
    const MaterialPassBlob* pass_records = nullptr;
    u32 pass_record_count = 0;
    // The values are read here only to refuse the material before anything is created if the table
    // is bad; renderer_apply_material_asset_properties reads the table again for itself.
    const MaterialPropertyBlob* values = nullptr;
    u32 value_count = 0;
    MaterialDesc* md = (MaterialDesc*)scratch->alloc(scratch->user, sizeof(MaterialDesc), 16, 1);
    const ShaderPipelineStateBlob opts = {GPU_CULL_BACK, 1, 1};
    // The chain stops at the first failure, and the handle then stays 0 with no material made.
    ok = ok &&
         renderer_blob_read_table(name, "passes", &blob->passes, "MaterialPassBlob", sizeof(MaterialPassBlob),
                                  0xffffffffu, (const void**)&pass_records, &pass_record_count) &&
         renderer_blob_read_table(name, "properties", &blob->properties, "MaterialPropertyBlob",
                                  sizeof(MaterialPropertyBlob), 0xffffffffu, (const void**)&values, &value_count) &&
         renderer_pipeline_desc_from_blob(variant, name, &opts, &md->pipeline) && material_desc_set_shader(md, shader, name);
    if (ok) {
        kn = material_keywords_add_renderer(keywords, kn, m->desc.gbuffer, m->desc.taau, m->desc.view_modes, scratch);
        kn = material_keywords_add_alpha_coverage(keywords, kn, m->desc.gbuffer, alpha_mode, scratch);
        // Must follow renderer_pipeline_desc_from_blob, which fills the pipeline description from
        // the shader variant and the standard state; the blob's own state then replaces that.
        apply_base_state(&md->pipeline, blob);
        md->variant_hash = material_variant_hash(keywords, kn);
        md->is_transparent = blob->is_transparent;
        md->is_cutout = blob->alpha_cutoff;
        md->alpha_to_coverage = blob->alpha_to_coverage;
        md->is_gbuffer = m->desc.gbuffer;
        md->is_taau = m->desc.taau;
        handle = renderer_create_material(m, md);

        MaterialPassEntry entries[MATERIAL_PASS_LIST_MAX];
        const u32 n = material_pass_from_blob(blob, entries, MATERIAL_PASS_LIST_MAX);
        b32 dropped_logged = 0;
        for (u32 i = 0; i < n; ++i) {
            const MaterialPassEntry* e = &entries[i];
            // The base pass, index -1, is already covered by the material just created.
            if (e->index < 0) continue;
            // A pass whose shaders are still loading is left out and the material is created
            // without it; this function does not come back to it.
            if (!assets->ready(assets->user, e->material_shader_handle) || !assets->ready(assets->user, e->variant_handle)) continue;
            const b32 shadow = e->phase == RENDERER_PHASE_SHADOW;
            RendererMaterial* r = renderer_material_shared(m, handle);
            // Only extra passes count against the limit. The loop goes on after the limit is
            // reached because a later shadow pass can still be attached, and the error is logged
            // once per material.
            if (!shadow && r->extra_pass_count >= RENDERER_MATERIAL_MAX_EXTRA_PASSES) {
                if (!dropped_logged) {
                    QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_PASSES_DROPPED, name, RENDERER_MATERIAL_MAX_EXTRA_PASSES, e->source);
                    dropped_logged = 1;
                }
                continue;
            }
            u32 row;
            if (!register_pass(m, assets, blob, shader, e, &pass_records[e->index], alpha_mode, scratch, &row)) continue;
            // The handle may share its record with others, so it needs its own before the pass is
            // written. This waits until registration has succeeded, so a refused pass does not
            // cause a copy. The pointer fetched earlier may be outdated by now and is replaced.
            r = renderer_material_make_unique(m, handle);
            // There is one shadow slot: with several shadow passes, the last one registered wins.
            if (shadow) {
                r->shadow_pipeline_index = row;
                continue;
            }
            r->extra_pipeline[r->extra_pass_count] = row;
            r->extra_order[r->extra_pass_count] = pass_records[e->index].order;
            r->extra_pass_count++;
            // The base pass counts too. With a limit of 4, three extra passes fit (3 + 1 = 4) and
            // the fourth logs the error. The pass stays on the material regardless.
            if (m->desc.max_passes_per_instance < r->extra_pass_count + 1) {
                QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_MAX_PASSES, name, r->extra_pass_count,
                         m->desc.max_passes_per_instance);
            }
        }
        renderer_apply_material_asset_properties(m, handle, blob);
    }
    // Frees the formatted keywords, which were needed only for hashing, along with the temporary
    // descriptions.
    tctx_temp_end(&scope.temp);
    return handle;
}

u64 renderer_create_builtin_material(RendererMaterials* m, const char* shader_name, const ShaderVariantBlobAsset* pipeline,
                                     const MaterialShaderBlobAsset* shader, const ShaderPipelineStateBlob* state) {
    // Used when `state` is null: back-face culling with depth test and depth write on.
    const ShaderPipelineStateBlob standard = {GPU_CULL_BACK, 1, 1};
    ScratchScope scope;
    tctx_scratch_begin(&scope, nullptr);
    MaterialDesc* md = (MaterialDesc*)scope.allocator.alloc(scope.allocator.user, sizeof(MaterialDesc), 16, 1);
    u64 handle = 0;
    if (renderer_pipeline_desc_from_blob(pipeline, shader_name, state ? state : &standard, &md->pipeline) &&
        material_desc_set_shader(md, shader, shader_name)) {
        md->is_gbuffer = m->desc.gbuffer;
        md->is_taau = m->desc.taau;
        handle = renderer_create_material(m, md);
    }
    tctx_temp_end(&scope.temp);
    return handle;
}

// Returns 0 for plain, 1 for G-buffer and 2 for TAAU, which wins when both are set, plus 3 for the
// view-mode version if the table has one. TAAU with view modes gives 5, or 2 when table[5] is
// null. The table needs six entries whenever view modes are on. The chosen entry itself may be
// null.
u32 renderer_pick_pipeline_variant(const RendererMaterials* m, const void* const* table) {
    u32 i = m->desc.taau ? 2u : (m->desc.gbuffer ? 1u : 0u);
    if (m->desc.view_modes && table[i + 3]) i += 3;
    return i;
}

b32 renderer_pick_pipeline_variant_with_view_modes(const RendererMaterials* m, MaterialDesc* desc,
                                                   const ShaderVariantBlobAsset* const* blobs, const char* name) {
    const void* table[6];
    for (u32 i = 0; i < 6; ++i) table[i] = blobs[i];
    const ShaderVariantBlobAsset* blob = blobs[renderer_pick_pipeline_variant(m, table)];
    // No blob for the current mode is not an error: the description keeps its pipeline and flags.
    if (!blob) return 1;
    // Only culling, depth test and depth write are handed to the refill, so depth_compare is
    // carried over separately. Other pipeline settings made earlier are replaced. The result goes
    // to a local first, so a failed refill leaves `desc` unchanged.
    const ShaderPipelineStateBlob state = {(u8)desc->pipeline.cull_mode, desc->pipeline.depth_test, desc->pipeline.depth_write};
    GpuPipelineDesc refilled;
    if (!renderer_pipeline_desc_from_blob(blob, name, &state, &refilled)) return 0;
    refilled.depth_compare = desc->pipeline.depth_compare;
    desc->pipeline = refilled;
    desc->is_gbuffer = m->desc.gbuffer;
    desc->is_taau = m->desc.taau;
    return 1;
}

b32 renderer_pick_pipeline_variant(const RendererMaterials* m, MaterialDesc* desc, const ShaderVariantBlobAsset* gbuffer,
                                   const ShaderVariantBlobAsset* upscaler, const char* name) {
    // Slots 3 to 5 are null, so turning view modes on never changes the choice. Without G-buffer
    // and TAAU, slot 0 is picked and the description is left as it is.
    const ShaderVariantBlobAsset* blobs[6] = {nullptr, gbuffer, upscaler, nullptr, nullptr, nullptr};
    return renderer_pick_pipeline_variant_with_view_modes(m, desc, blobs, name);
}

// ---------------------------------------------------------------------------
// Asset values

static const char* type_name(u32 type) {
    // Indexed by the MAT_PROP value, so the order must follow that enumeration; values of 10 and
    // up print as unknown.
    static const char* names[] = {"MAT_PROP_FLOAT", "MAT_PROP_VEC2",    "MAT_PROP_VEC3",   "MAT_PROP_VEC4",
                                  "MAT_PROP_MAT4",  "MAT_PROP_TEXTURE", "MAT_PROP_COLOR3", "MAT_PROP_COLOR4",
                                  "MAT_PROP_RENDER_TARGET", "MAT_PROP_UINT"};
    return type < 10 ? names[type] : "MAT_PROP_UNKNOWN";
}

void renderer_apply_material_asset_properties(RendererMaterials* m, u64 handle, const MaterialBlobAsset* blob) {
    const MaterialPropertyBlob* values;
    u32 n;
    const char* source = material_name(blob);
    if (!renderer_blob_read_table(source, "properties", &blob->properties, "MaterialPropertyBlob",
                                  sizeof(MaterialPropertyBlob), 0xffffffffu, (const void**)&values, &n)) {
        return;
    }
    for (u32 i = 0; i < n; ++i) {
        const MaterialPropertyBlob* v = &values[i];
        const char* name = blob_string_get(&v->name);
        RendererMaterial* r;
        MaterialProperty* p;
        // A name the material does not have skips the type check and still goes on to the setter.
        if (material_find_property(m, handle, name, &r, &p) && p->type != v->type) {
            if (!material_property_types_compatible(p->type, v->type)) {
                QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_TYPE_IGNORED, source, name, type_name(p->type), type_name(v->type));
                continue;
            }
            // `p` points into the record held before the copy, so its position is worked out first
            // and then applied to the writable record.
            const u32 index = (u32)(p - r->base.properties);
            r = renderer_material_make_unique(m, handle);
            // The property takes on the asset's type before the setter runs: a declared vec4 given
            // as color4 is a color4 for this handle from then on.
            r->base.properties[index].type = v->type;
        }
        // A color3 value gets alpha 1 whatever the blob's fourth component holds.
        const ColorF32 c = {v->c4.r, v->c4.g, v->c4.b, v->type == MAT_PROP_COLOR3 ? 1.0f : v->c4.a};
        switch (v->type) {
        case MAT_PROP_FLOAT: material_set_float(m, handle, name, v->f); break;
        case MAT_PROP_VEC2: material_set_vec2(m, handle, name, v->v2); break;
        case MAT_PROP_VEC3: material_set_vec3(m, handle, name, &v->v3); break;
        case MAT_PROP_VEC4: material_set_vec4(m, handle, name, &v->v4); break;
        case MAT_PROP_COLOR3: material_set_color3(m, handle, name, &c); break;
        case MAT_PROP_COLOR4: material_set_color4(m, handle, name, &c); break;
        case MAT_PROP_UINT: material_set_uint(m, handle, name, v->u); break;
        case MAT_PROP_TEXTURE: break;  // through the renderer's asset-texture cache
        // Matrices, render targets and unknown type values end up here: they are logged and the
        // loop goes on with the next value.
        default: QV_ERROR("rendering", RENDERER_MATERIAL_BLOB_MSG_TYPE_DROPPED, source, name, type_name(v->type)); break;
        }
    }
}
