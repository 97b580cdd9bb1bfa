// The materials stage: static and skinned variants of every material, the shader each uses
// (default, settings override, pack rule), the pack's cutout bias and the settings' passes.
#include <string.h>

#include "qv/src/engine/assets/asset_files.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

// Turns each glTF material into one or two finished blobs and collects them in a list. For each
// wanted variant gltf_import_materials picks the shader, builds the root, then lets the pack and
// the settings edit it; both edits need a root that is built but not yet finished. A material
// reaches the list only after every step succeeds, and the first failure is recorded on the import
// and ends the stage. Settings, pack, document and the default shader are shared through
// GltfImport. The functions after that loop stand apart from it: they list shaders, or write
// settings or a single material as text.
static const char* blob_text(const StringBlob* s) { return blob_string_get(s); }

// A primitive counts as skinned when it carries joint data; whether a node refers to a skin is not
// looked at.
b32 gltf_import_has_skinned_primitives(const GltfImport* imp) {
    const GltfDocument* d = &imp->document;
    for (u32 m = 0; m < d->mesh_count; ++m)
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p)
            if (d->meshes[m].primitives[p].joints.count > 0) return 1;
    return 0;
}

// Rules are tried in array order and the first one that fits decides. If that rule has an empty
// shader the answer is null, and later rules are not tried.
const char* asset_pack_material_shader(const AssetPackBlobAsset* pack, const char* name) {
    if (!pack || !name) return nullptr;
    const PackMaterialShader* rules = (const PackMaterialShader*)blob_ptr_get(
        &pack->material_shaders, "PackMaterialShader", reflect_type_hash("PackMaterialShader"), sizeof(PackMaterialShader));
    u32 count = rules ? blob_ptr_count(&pack->material_shaders) : 0;
    for (u32 i = 0; i < count; ++i) {
        // An empty pattern is skipped first because len - 1 below would wrap around for a length
        // of zero.
        if (!rules[i].match.len) continue;
        const char* match = blob_text(&rules[i].match);
        u32 len = rules[i].match.len;
        // "Hair*" has length 5, so four characters are compared and "HairBack" fits; without the
        // star the whole name must be equal. A lone "*" compares zero characters and fits every
        // name.
        b32 fits = match[len - 1] == '*' ? strncmp(name, match, len - 1) == 0 : strcmp(name, match) == 0;
        if (fits) return rules[i].shader.len ? blob_text(&rules[i].shader) : nullptr;
    }
    return nullptr;
}

static const MaterialPassBlob* pass_array(const BlobPtr* p, u32* count) {
    const MaterialPassBlob* passes = (const MaterialPassBlob*)blob_ptr_get(
        p, "MaterialPassBlob", reflect_type_hash("MaterialPassBlob"), sizeof(MaterialPassBlob));
    *count = passes ? blob_ptr_count(p) : 0;
    return passes;
}

// Returns 1 when there is nothing to do (no entry for the name, or an entry without passes) and 0
// after logging an error. Both checks that can fail run before the first allocation, so a refused
// override leaves the material as it was.
b32 gltf_import_pass_override(BlobBuilder* builder, MaterialBlobAsset* material, const ModelImportSettings* settings,
                              const char* name) {
    const MaterialPassOverride* overrides = (const MaterialPassOverride*)blob_ptr_get(
        &settings->pass_override, "MaterialPassOverride", reflect_type_hash("MaterialPassOverride"),
        sizeof(MaterialPassOverride));
    u32 count = overrides ? blob_ptr_count(&settings->pass_override) : 0;
    const MaterialPassOverride* entry = nullptr;
    for (u32 i = 0; i < count && !entry; ++i)
        if (strcmp(blob_text(&overrides[i].material), name) == 0) entry = &overrides[i];
    if (!entry) return 1;
    u32 n = 0;
    const MaterialPassBlob* src = pass_array(&entry->passes, &n);
    if (!n) return 1;
    u32 existing = blob_ptr_count(&material->passes);
    if (existing) {
        QV_ERROR("assets", MATERIALS_MSG_PASS_OVERRIDE_HAS_PASSES, name, existing);
        return 0;
    }
    if (n > MATERIAL_MAX_PASSES) {
        QV_ERROR("assets", MATERIALS_MSG_PASS_OVERRIDE_TOO_MANY, name, n, MATERIAL_MAX_PASSES);
        return 0;
    }
    MaterialPassBlob* out = (MaterialPassBlob*)blob_builder_alloc_array(
        builder, &material->passes, sizeof(MaterialPassBlob), 4, reflect_type_hash("MaterialPassBlob"), n);
    for (u32 i = 0; i < n; ++i) {
        MaterialPassBlob* p = &out[i];
        const MaterialPassBlob* s = &src[i];
        p->phase = s->phase;
        p->order = s->order;
        p->state_mask = s->state_mask;
        p->cull_mode = s->cull_mode;
        p->depth_compare = s->depth_compare;
        p->depth_write = s->depth_write;
        p->depth_bias = s->depth_bias;
        p->slope_scaled_depth_bias = s->slope_scaled_depth_bias;
        p->blend = s->blend;
        p->material_shader_handle = s->material_shader_handle;
        p->variant_handle = s->variant_handle;
        // Plain values were copied above, but strings and arrays belong to the settings' blob, so
        // their contents are pushed again into this builder.
        blob_builder_push_string(builder, &p->source, blob_text(&s->source), s->source.len);
        const MaterialKeywordBlob* kw = (const MaterialKeywordBlob*)blob_ptr_get(
            &s->keywords, "MaterialKeywordBlob", reflect_type_hash("MaterialKeywordBlob"), sizeof(MaterialKeywordBlob));
        u32 kc = kw ? blob_ptr_count(&s->keywords) : 0;
        MaterialKeywordBlob* dst = (MaterialKeywordBlob*)blob_builder_alloc_array(
            builder, &p->keywords, sizeof(MaterialKeywordBlob), 4, reflect_type_hash("MaterialKeywordBlob"), kc);
        for (u32 k = 0; k < kc; ++k) {
            blob_builder_push_string(builder, &dst[k].name, blob_text(&kw[k].name), kw[k].name.len);
            blob_builder_push_string(builder, &dst[k].value, blob_text(&kw[k].value), kw[k].value.len);
        }
    }
    return 1;
}

// The shader settings or the pack choose for a named material: 1 with the choice (or none),
// 0 after failing the import when the chosen shader is not cooked.
static b32 choose_shader(GltfImport* imp, const char* name, Allocator* allocator,
                         const MaterialShaderBlobAsset** shader, const char** path) {
    if (!name) return 1;
    const char* chosen = nullptr;
    const char* label = nullptr;
    if (imp->settings) {
        const MaterialShaderOverride* overrides = (const MaterialShaderOverride*)blob_ptr_get(
            &imp->settings->shader_override, "MaterialShaderOverride", reflect_type_hash("MaterialShaderOverride"),
            sizeof(MaterialShaderOverride));
        u32 count = overrides ? blob_ptr_count(&imp->settings->shader_override) : 0;
        for (u32 i = 0; i < count; ++i) {
            if (strcmp(blob_text(&overrides[i].material), name) != 0) continue;
            if (overrides[i].shader.len) {
                chosen = blob_text(&overrides[i].shader);
                label = "shader_override";
            }
            // An exact match ends the search even when its shader is empty; chosen then stays null
            // and the pack rules get their turn.
            break;
        }
    }
    if (!chosen) {
        chosen = asset_pack_material_shader(imp->pack, name);
        label = "pack material_shaders";
    }
    if (!chosen) return 1;
    // The outputs are written only after this lookup succeeds, and both together, so the caller's
    // shader and path remain a matching pair in every case.
    const MaterialShaderBlobAsset* found = gltf_import_lookup_shader(imp->shader_lookup, chosen, allocator);
    if (!found) {
        gltf_import_fail(imp, allocator,
                         string_formatf(allocator, MATERIALS_REASON_UNCOOKED_CHOICE, label, name, chosen).value);
        return 0;
    }
    *shader = found;
    *path = chosen;
    return 1;
}

b32 gltf_import_materials(GltfImport* imp, const char* texture_folder, Allocator* allocator,
                          GltfImportMaterialList* out) {
    const GltfDocument* d = &imp->document;
    *out = {};
    out->allocator = allocator;
    // Room for both variants of each material: 3 materials give 6 slots. With no materials one
    // slot is kept so that the allocation is not empty.
    out->capacity = d->material_count ? d->material_count * 2 : 1;
    out->items = (GltfImportMaterial*)allocator->alloc(allocator->user, (u64)out->capacity * sizeof(GltfImportMaterial), 8, 1);
    // A model without materials needs no shader: it is not refused for one that is not cooked.
    if (!d->material_count) return 1;
    // The result is kept on the import, so a shader set earlier is used as it is and not looked up
    // again.
    if (!imp->material_shader) imp->material_shader = gltf_import_lookup_shader(imp->shader_lookup, imp->shader_path, allocator);
    if (!imp->material_shader) {
        gltf_import_fail(imp, allocator, string_formatf(allocator, MATERIALS_REASON_NOT_COOKED, imp->shader_path).value);
        return 0;
    }
    b32 any_skinned = gltf_import_has_skinned_primitives(imp);
    for (u32 i = 0; i < d->material_count; ++i) {
        b32 wanted[2] = {0, 0};  // static, skinned
        // A material shared by a rigid and a skinned primitive sets both entries and is built once
        // for each.
        for (u32 m = 0; m < d->mesh_count; ++m)
            for (u32 p = 0; p < d->meshes[m].primitive_count; ++p)
                if (d->meshes[m].primitives[p].material == i) wanted[d->meshes[m].primitives[p].joints.count > 0] = 1;
        // A material that no primitive uses is still built once, as skinned if the model has any
        // skinned primitive and as static otherwise.
        if (!wanted[0] && !wanted[1]) wanted[any_skinned && d->mesh_count ? 1 : 0] = 1;
        const char* name = d->materials[i].name && d->materials[i].name[0] ? d->materials[i].name : nullptr;
        for (u32 skinned = 0; skinned < 2; ++skinned) {
            if (!wanted[skinned]) continue;
            char* file_name = (char*)allocator->alloc(allocator->user, GLTF_MATERIAL_NAME_CAPACITY, 1, 1);
            gltf_import_material_file_name(imp, i, skinned, file_name);
            const MaterialShaderBlobAsset* shader = (const MaterialShaderBlobAsset*)imp->material_shader;
            const char* shader_path = imp->shader_path;
            if (!choose_shader(imp, name, allocator, &shader, &shader_path)) return 0;
            BlobBuilder b;
            blob_builder_begin_with(&b, 0, allocator_get_arena(allocator));
            // In a VRM import every material goes through the toon builder, which is not told
            // about skinning; the variant is passed only to the file name there.
            MaterialBlobAsset* root =
                imp->vrm ? vrm_mtoon_build_material(imp->vrm, imp, i, shader, shader_path, texture_folder, &b)
                         : gltf_import_material(imp, i, shader, shader_path, texture_folder, 0, skinned,
                                                imp->shader_lookup, allocator, &b);
            if (!root) {
                blob_builder_end(&b);
                gltf_import_fail(imp, allocator, string_formatf(allocator, MATERIALS_REASON_BUILD_FAILED, file_name).value);
                return 0;
            }
            // Replaces whatever bias the builder set, but only on cutout materials; a pack value
            // of zero means leave it alone.
            if (imp->pack && imp->pack->cutout_shadow_bias != 0.0f && root->alpha_cutoff)
                root->depth_bias = imp->pack->cutout_shadow_bias;
            if (imp->settings && name && !gltf_import_pass_override(&b, root, imp->settings, name)) {
                blob_builder_end(&b);
                gltf_import_fail(imp, allocator, string_formatf(allocator, MATERIALS_REASON_PASS_OVERRIDE, name).value);
                return 0;
            }
            GltfImportMaterial* item = gltf_import_list_push(out);
            item->file_name = file_name;
            blob_builder_finish(&b, allocator, &item->bytes, &item->size);
        }
    }
    return 1;
}

// The first path is the default or toon shader; then come the shaders named by custom materials,
// without repeats, until capacity is reached. Shaders chosen by settings, by pack rules or for a
// custom material's passes are not listed. The strings found in extras live in allocator, which
// must outlast out_paths.
u32 gltf_import_list_material_shaders(GltfImport* imp, const char** out_paths, u32 capacity, Allocator* allocator) {
    if (!capacity) return 0;
    u32 n = 0;
    out_paths[n++] = imp->vrm ? gltf_import_toon_shader() : GLTF_IMPORT_DEFAULT_SHADER;
    const GltfDocument* d = &imp->document;
    for (u32 i = 0; i < d->material_count && n < capacity; ++i) {
        char* text = gltf_extras_qv_material(d->materials[i].extras, allocator);
        if (!text) continue;
        const GltfCustomMaterial* c =
            (const GltfCustomMaterial*)_json_parse(text, type_table_get("GltfCustomMaterial"), allocator);
        if (!c || !c->material_shader) continue;
        b32 listed = 0;
        for (u32 k = 0; k < n && !listed; ++k) listed = strcmp(out_paths[k], c->material_shader) == 0;
        if (!listed) out_paths[n++] = c->material_shader;
    }
    return n;
}

char* model_import_settings_default_text(Allocator* allocator, u32* out_length) {
    ModelImportSettings s = {};
    s.import_scale = 1.0f;
    s.shader_override.type_size = sizeof(MaterialShaderOverride);
    s.shader_override.typehash = reflect_type_hash("MaterialShaderOverride");
    s.pass_override.type_size = sizeof(MaterialPassOverride);
    s.pass_override.typehash = reflect_type_hash("MaterialPassOverride");
    StringBuilder sb;
    sb_create(&sb, 1024, allocator);
    qvtext_write_header(&sb, type_table_get("ModelImportSettings"), &s, GLTF_MATERIAL_TEXT_VERSION);
    *out_length = (u32)sb.length;
    return sb.data;
}

b32 gltf_import_write_material(GltfImport* imp, u32 material, const char* output_path,
                               const MaterialShaderBlobAsset* shader, const char* shader_path,
                               const char* texture_folder, b32 cutout) {
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    ScratchScope s;
    // The builder's arena is passed so that the scratch does not land on it; both are in use until
    // the text is written.
    tctx_scratch_begin(&s, b.scope.arena);
    GltfShaderLookup lookup = {asset_read_cooked_material_shader, nullptr};
    // The variant follows the whole model: one skinned primitive anywhere makes this material
    // skinned, even if its own primitives are rigid.
    MaterialBlobAsset* root = gltf_import_material(imp, material, shader, shader_path, texture_folder, cutout,
                                                   gltf_import_has_skinned_primitives(imp), lookup, &s.allocator, &b);
    b32 ok = 0;
    if (root) {
        void* blob = blob_builder_linearize(&b);
        StringBuilder sb;
        sb_create(&sb, 8192, &s.allocator);
        qvtext_write_header(&sb, type_table_get("MaterialBlobAsset"), blob, GLTF_MATERIAL_TEXT_VERSION);
        ok = os_write_file(output_path, sb.data, sb.length);
    }
    // The text lies in the scratch, so the scratch ends only after the file is written, and the
    // builder last, in reverse order of their start. A failed build skips the write and returns 0.
    tctx_temp_end(&s.temp);
    blob_builder_end(&b);
    return ok;
}
