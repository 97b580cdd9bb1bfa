// Material blobs of an import: the standard PBR mapping, image usage kinds, the texture-alpha
// pass, and custom materials from "qv_material" extras with the dispatch between the two.
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/material_cook.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/assets/asset_files.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// Returns the shader's typed property array and its length together. A null shader, or a
// properties pointer that blob_ptr_get rejects, yields nullptr with a count of 0, so callers can
// loop on the count without testing the pointer.
static const MaterialShaderPropertyBlob* shader_properties(const MaterialShaderBlobAsset* shader, u32* out_count) {
    *out_count = 0;
    if (!shader) return nullptr;
    const auto* props = (const MaterialShaderPropertyBlob*)blob_ptr_get(
        &shader->properties, "MaterialShaderPropertyBlob", reflect_type_hash("MaterialShaderPropertyBlob"),
        sizeof(MaterialShaderPropertyBlob));
    *out_count = props ? blob_ptr_count(&shader->properties) : 0;
    return props;
}

// Gives nullptr for a lookup without a callback, a null path, a shader the callback does not find,
// and one that fails material_shader_blob_usable for this path. Callers therefore have one null
// case to handle.
const MaterialShaderBlobAsset* gltf_import_lookup_shader(GltfShaderLookup lookup, const char* shader_path,
                                                         Allocator* allocator) {
    if (!lookup.fn || !shader_path) return nullptr;
    const auto* shader = (const MaterialShaderBlobAsset*)lookup.fn(lookup.user, shader_path, allocator);
    return shader && material_shader_blob_usable(shader, shader_path) ? shader : nullptr;
}

static void push_text(BlobBuilder* b, StringBlob* out, const char* s) {
    blob_builder_push_string(b, out, s ? s : "", s ? (u32)strlen(s) : 0);
}

// The typehash names ShaderVariantBlobAsset, although the property list used by the mappings is
// read from a MaterialShaderBlobAsset.
static void set_shader_source(BlobBuilder* b, MaterialBlobAsset* m, const char* path) {
    push_text(b, &m->shader_source.path, path);
    m->shader_source.type_size = 256;
    m->shader_source.typehash = reflect_type_hash("ShaderVariantBlobAsset");
}

// Colour is weighted by source alpha, while the alpha channel adds the source whole. Source alpha
// 0.25 over destination alpha 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
static GpuBlendState standard_alpha_blend() {
    return GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                         GPU_BLEND_ONE,  GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
}

// A null path still records which type the reference expects, so the property stays a texture
// property without a file. The texture-alpha pass later skips references whose path length is 0.
static void set_texture_ref(BlobBuilder* b, BlobAssetRef* ref, const char* path) {
    if (path) push_text(b, &ref->path, path);
    ref->type_size = sizeof(TextureBlobAsset);
    ref->typehash = reflect_type_hash("TextureBlobAsset");
}

// ---------------------------------------------------------------------------
// Texture paths

static b32 texture_image(const GltfImport* imp, u32 texture, u32* out_image) {
    // Follows texture to image, checking both indices. Callers pass material slots in unchecked,
    // so these tests keep a missing or bad index from reading past an array. On failure it returns
    // 0 quietly and leaves *out_image untouched.
    const GltfDocument* d = &imp->document;
    if (texture >= d->texture_count) return 0;
    u32 image = d->texture_images[texture];
    if (image >= d->image_count) return 0;
    *out_image = image;
    return 1;
}

// "/<folder><safe image name>.qvt" into out.
static void image_texture_path(const GltfImport* imp, u32 image, const char* folder, char* out, u32 capacity) {
    // The call that fills this buffer takes no size, so the buffer must keep the capacity constant
    // that goes with gltf_import_safe_file_name.
    char name[GLTF_MATERIAL_NAME_CAPACITY];
    const char* raw = imp->document.images[image].name;
    gltf_import_safe_file_name(name, raw ? raw : "texture");
    // The folder is joined as it stands and needs its own trailing slash: "models/" and "wood"
    // give "/models/wood.qvt". gltf_import_apply_texture_alpha rebuilds the same pattern to find
    // the image again, so both formats must change together.
    snprintf(out, capacity, "/%s%s.qvt", folder ? folder : "", name);
}

// Does the same two-step lookup as texture_image, but logs which index failed and against what
// count. A custom material with no texture path of its own cannot be built without this result,
// whereas the standard mapping treats a failed lookup as no texture.
b32 asset_import_material_texture(const GltfImport* imp, u32 texture, const char* texture_folder, char* out,
                                  u32 capacity) {
    const GltfDocument* d = &imp->document;
    if (texture >= d->texture_count) {
        QV_ERROR("assets", CUSTOM_MATERIAL_MSG_TEXTURE_INDEX, texture, d->texture_count);
        return 0;
    }
    u32 image = d->texture_images[texture];
    if (image >= d->image_count) {
        QV_ERROR("assets", CUSTOM_MATERIAL_MSG_TEXTURE_IMAGE, texture, (i32)image, d->image_count);
        return 0;
    }
    image_texture_path(imp, image, texture_folder, out, capacity);
    return 1;
}

// ---------------------------------------------------------------------------
// Standard material

f32 gltf_srgb_encode(f32 x) {
    // Encodes linear light as sRGB in double precision, rounds to f32, then tries the two adjacent
    // floats and keeps whichever decodes closest to x. The rounded formula alone need not be the
    // best inverse of the f32 decode. For example 0.5 encodes to about 0.735, and 0.001 takes the
    // linear branch to 0.01292.
    f64 lx = x;
    f64 s = x > 0.0031308f ? 1.055 * pow(lx, 1.0 / 2.4) - 0.055 : 12.92 * lx;
    f32 best = (f32)s;
    // The decode constants are the encode ones inverted: 1/1.055, 0.055/1.055 and 1/12.92. The
    // search is tuned to this exact f32 arithmetic, so changing it can change which neighbour
    // wins.
    auto decode = [](f32 c) -> f32 {
        return c > 0.04045f ? powf(c * 0.94786733f + 0.052132703f, 2.4f) : c * 0.07739938f;
    };
    f32 best_error = fabsf(decode(best) - x);
    u32 bits;
    memcpy(&bits, &best, 4);
    // For a positive finite float, one step in the bit pattern is one step to the next
    // representable value.
    const u32 neighbours[2] = {bits - 1, bits + 1};
    for (u32 n : neighbours) {
        f32 c;
        memcpy(&c, &n, 4);
        // Written as a negated comparison so that NaN is skipped too. When best is 0, bits - 1
        // wraps to all ones, which is a NaN, and only the upper neighbour is tried.
        if (!(c >= 0.0f)) continue;
        f32 e = fabsf(decode(c) - x);
        // The strict comparison keeps the directly rounded value on a tie.
        if (e < best_error) {
            best = c;
            best_error = e;
        }
    }
    return best;
}

// A zero, negative or NaN strength fails the comparison and gives intensity 0.
f32 gltf_emission_intensity(const GltfMaterial* m) {
    return (m->emissive_strength > 0.0f ? m->emissive_strength : 0.0f) * GLTF_EMISSION_UNIT;
}

// Writes at most 7 of the 8 slots: five fixed keywords, one for skinning, and one for alpha, since
// mask and blend exclude each other. The entries are string literals, so the caller has nothing to
// free.
u32 gltf_standard_keywords(b32 skinned, u32 alpha_mode, const char* out[8]) {
    u32 n = 0;
    if (skinned) out[n++] = "QV_RENDERER_SKINNED";
    out[n++] = "QV_RENDERER_SHADOWS";
    out[n++] = "QV_RENDERER_LIGHTING_CLUSTERS";
    out[n++] = "QV_RENDERER_IBL";
    out[n++] = "QV_RENDERER_GTAO";
    out[n++] = "QV_RENDERER_FOG";
    if (alpha_mode == GLTF_ALPHA_MASK) out[n++] = "QV_RENDERER_ALPHA_CUTOUT";
    if (alpha_mode == GLTF_ALPHA_BLEND) out[n++] = "QV_RENDERER_TRANSPARENT";
    return n;
}

// Returns -1 both for a property name it does not know and for a known slot the material leaves
// empty. "orm_map" comes from the metallic-roughness texture; the separate occlusion texture has
// no property here.
i32 gltf_standard_texture_slot(const GltfMaterial* m, const char* property) {
    u32 t = GLTF_NONE;
    if (!strcmp(property, "albedo")) t = m->base_color_texture;
    else if (!strcmp(property, "normal_map")) t = m->normal_texture;
    else if (!strcmp(property, "orm_map")) t = m->metallic_roughness_texture;
    else if (!strcmp(property, "emission_map")) t = m->emissive_texture;
    return t == GLTF_NONE ? -1 : (i32)t;
}

// Decides which shader properties the standard mapping emits. The counting pass and the filling
// pass both use it and must agree, because the property array is sized from the count.
static b32 standard_written(u32 type) {
    return type == MAT_PROP_FLOAT || type == MAT_PROP_VEC4 || type == MAT_PROP_TEXTURE || type == MAT_PROP_COLOR3 ||
           type == MAT_PROP_COLOR4;
}

// The shader's property list drives the output: each property of a supported type is written under
// the shader's name, with a value picked by that name. With a null shader the material still gets
// its state, keywords and passes, but no properties. The material index is not checked here.
MaterialBlobAsset* gltf_import_standard_material(GltfImport* imp, u32 material, const MaterialShaderBlobAsset* shader,
                                                 const char* shader_path, const char* texture_folder,
                                                 b32 force_alpha_cutoff, b32 skinned, BlobBuilder* builder) {
    const GltfMaterial* g = &imp->document.materials[material];
    u32 shader_count = 0;
    const MaterialShaderPropertyBlob* sp = shader_properties(shader, &shader_count);
    u32 written = 0;
    for (u32 i = 0; i < shader_count; ++i) written += standard_written(sp[i].type);

    MaterialBlobAsset* m = (MaterialBlobAsset*)blob_builder_alloc(builder, sizeof(MaterialBlobAsset), 8);
    set_shader_source(builder, m, shader_path);
    m->depth_test = 1;
    m->depth_write = 1;
    m->depth_compare = GPU_COMPARE_GREATER_EQUAL;
    m->cull_mode = g->double_sided ? GPU_CULL_NONE : GPU_CULL_BACK;
    m->is_transparent = g->alpha_mode == GLTF_ALPHA_BLEND;
    // Forcing the cutoff sets this flag and adds the shadow pass below, but not the cutout keyword
    // or a non-zero "alpha_cutoff" property, which both depend on the material's own alpha mode
    // being mask.
    m->alpha_cutoff = force_alpha_cutoff || g->alpha_mode == GLTF_ALPHA_MASK;
    if (g->alpha_mode == GLTF_ALPHA_BLEND) {
        // A blended surface that wrote depth would hide whatever is drawn behind it afterwards.
        m->depth_write = 0;
        m->blend = standard_alpha_blend();
    }

    const char* keywords[8];
    u32 kc = gltf_standard_keywords(skinned, g->alpha_mode, keywords);
    MaterialKeywordBlob* kw = (MaterialKeywordBlob*)blob_builder_alloc_array(
        builder, &m->keywords, sizeof(MaterialKeywordBlob), 4, reflect_type_hash("MaterialKeywordBlob"), kc);
    for (u32 i = 0; i < kc; ++i) {
        push_text(builder, &kw[i].name, keywords[i]);
        push_text(builder, &kw[i].value, "");
    }

    // A surface with holes needs a shadow shader that cuts the same holes, or it would cast the
    // shadow of its full geometry.
    if (m->alpha_cutoff) {
        MaterialPassBlob* pass = (MaterialPassBlob*)blob_builder_alloc_array(
            builder, &m->passes, sizeof(MaterialPassBlob), 4, reflect_type_hash("MaterialPassBlob"), 1);
        push_text(builder, &pass->source, GLTF_STANDARD_SHADOW_CUTOUT_SHADER);
        pass->phase = RENDERER_PHASE_SHADOW;
        pass->depth_bias = -800.0f;
        pass->slope_scaled_depth_bias = -8.0f;
        // The pass gets an empty keyword array of its own; the material's keywords are not
        // repeated on it.
        blob_builder_alloc_array(builder, &pass->keywords, sizeof(MaterialKeywordBlob), 4,
                                 reflect_type_hash("MaterialKeywordBlob"), 0);
    }

    MaterialPropertyBlob* props = (MaterialPropertyBlob*)blob_builder_alloc_array(
        builder, &m->properties, sizeof(MaterialPropertyBlob), 4, reflect_type_hash("MaterialPropertyBlob"), written);
    // k advances just for written properties, so the array has no gaps. With shader types FLOAT,
    // UINT, TEXTURE, written is 2 and the texture lands in props[1] although i is 2.
    u32 k = 0;
    for (u32 i = 0; i < shader_count; ++i) {
        if (!standard_written(sp[i].type)) continue;
        MaterialPropertyBlob* p = &props[k++];
        const char* name = blob_string_get(&sp[i].name);
        push_text(builder, &p->name, name);
        switch (sp[i].type) {
            case MAT_PROP_FLOAT:
                // Smoothness is the complement of roughness, so roughness 0.3 becomes 0.7. A float
                // property with an unknown name is written as 0, not left out.
                p->type = MAT_PROP_FLOAT;
                // A cut-out material's cutoff is the value its passes discard below (0 draws it whole).
                p->f = !strcmp(name, "smoothness")           ? 1.0f - g->roughness_factor
                       : !strcmp(name, "emission_intensity") ? gltf_emission_intensity(g)
                       : !strcmp(name, "metallic")           ? g->metallic_factor
                       // The coordinate set the emission map is read on (0 or 1).
                       : !strcmp(name, "emission_texcoord") ? (f32)g->emissive_texcoord
                       : !strcmp(name, "alpha_cutoff") && g->alpha_mode == GLTF_ALPHA_MASK ? g->alpha_cutoff
                                                             : 0.0f;
                break;
            case MAT_PROP_TEXTURE: {
                p->type = MAT_PROP_TEXTURE;
                i32 t = gltf_standard_texture_slot(g, name);
                u32 image = 0;
                char path[512];
                // Stays null when the slot is empty or its indices are out of range, and the
                // property is then written without a path.
                const char* chosen = nullptr;
                if (t >= 0 && texture_image(imp, (u32)t, &image)) {
                    image_texture_path(imp, image, texture_folder, path, sizeof(path));
                    chosen = path;
                }
                set_texture_ref(builder, &p->texture, chosen);
                break;
            }
            default: {  // VEC4, COLOR3, COLOR4
                // The filter above lets just VEC4, COLOR3 and COLOR4 reach this case, so a VEC4 is
                // stored as COLOR4. Names not matched below keep the all-zero colour, alpha
                // included.
                p->type = sp[i].type == MAT_PROP_COLOR3 ? MAT_PROP_COLOR3 : MAT_PROP_COLOR4;
                ColorF32 c = {0, 0, 0, 0};
                if (!strcmp(name, "color")) {
                    // The factors are linear, so the three colour channels are encoded while alpha
                    // passes through unchanged: a channel of 0.5 becomes about 0.735, an alpha of
                    // 0.5 stays 0.5.
                    c = {gltf_srgb_encode(g->base_color_factor[0]), gltf_srgb_encode(g->base_color_factor[1]),
                         gltf_srgb_encode(g->base_color_factor[2]), g->base_color_factor[3]};
                } else if (!strcmp(name, "emission_color")) {
                    c = {gltf_srgb_encode(g->emissive_factor[0]), gltf_srgb_encode(g->emissive_factor[1]),
                         gltf_srgb_encode(g->emissive_factor[2]), 1.0f};
                } else if (!strcmp(name, "emissive")) {
                    // A shader with one glow colour and no intensity of its own takes the factor
                    // already scaled by the strength, as the linear light it adds; its emission
                    // map, when it has one, scales it texel by texel.
                    const f32 k = g->emissive_strength > 0.0f ? g->emissive_strength : 0.0f;
                    // The strength must be applied before encoding, because it scales linear
                    // light. Factor 0.25 at strength 2 encodes 0.5 to about 0.735; encoding first
                    // and doubling would give about 1.07. This k hides the property counter within
                    // this branch.
                    c = {gltf_srgb_encode(g->emissive_factor[0] * k), gltf_srgb_encode(g->emissive_factor[1] * k),
                         gltf_srgb_encode(g->emissive_factor[2] * k), 1.0f};
                }
                p->c4 = c;
            }
        }
    }
    return m;
}

// ---------------------------------------------------------------------------
// Image usage and texture alpha

static b32 contains_ignoring_case(const char* text, const char* word) {
    // Lowers ASCII letters of text but not of word, so word must already be lower case.
    // "BaseNormalMap" matches "normal" from its fifth character.
    u64 n = strlen(word);
    for (const char* p = text; *p; ++p) {
        u64 i = 0;
        for (; i < n && p[i]; ++i) {
            char c = p[i] >= 'A' && p[i] <= 'Z' ? (char)(p[i] + 32) : p[i];
            if (c != word[i]) break;
        }
        if (i == n) return 1;
    }
    return 0;
}

// Separates two kinds of null through out_had_key: 0 means there is no "qv_material" member, 1
// with a null result means the member exists but did not parse.
static const GltfCustomMaterial* parse_custom(const char* extras, Allocator* allocator, b32* out_had_key) {
    *out_had_key = 0;
    char* text = gltf_extras_qv_material(extras, allocator);
    if (!text) return nullptr;
    *out_had_key = 1;
    return (const GltfCustomMaterial*)_json_parse(text, type_table_get("GltfCustomMaterial"), allocator);
}

void gltf_import_image_usage(GltfImport* imp, Allocator* allocator) {
    const GltfDocument* d = &imp->document;
    // The extra entry keeps the request above zero bytes for a document without images, and the
    // u64 cast keeps the multiplication from wrapping in 32 bits.
    u32* usage = (u32*)allocator->alloc(allocator->user, ((u64)d->image_count + 1) * 4, 4, 1);
    imp->image_usage = usage;
    // Later writes win, both across slots and across materials. An image that is a normal map in
    // material 0 and an emissive map in material 1 ends as GLTF_IMAGE_COLOR, so the order of these
    // tests is part of the result.
    for (u32 i = 0; i < d->material_count; ++i) {
        const GltfMaterial* m = &d->materials[i];
        u32 image = 0, mr_image = 0;
        if (texture_image(imp, m->normal_texture, &image)) usage[image] = GLTF_IMAGE_NORMAL;
        b32 has_mr = texture_image(imp, m->metallic_roughness_texture, &mr_image);
        if (has_mr) usage[mr_image] = GLTF_IMAGE_DATA;
        // The has_mr test matters because mr_image starts at 0: without it, an occlusion map
        // stored in image 0 would look shared with a metallic-roughness map that does not exist.
        if (texture_image(imp, m->occlusion_texture, &image))
            usage[image] = has_mr && image == mr_image ? GLTF_IMAGE_ORM : GLTF_IMAGE_DATA;
        if (texture_image(imp, m->emissive_texture, &image)) usage[image] = GLTF_IMAGE_COLOR;
        if (!m->extras) continue;
        ScratchScope s;
        tctx_scratch_begin(&s, allocator_get_arena(allocator));
        b32 had_key = 0;
        const GltfCustomMaterial* c = parse_custom(m->extras, &s.allocator, &had_key);
        // A description that failed to parse is passed over silently here; gltf_import_material
        // reports it when it builds the material.
        for (u32 p = 0; c && p < c->properties.count; ++p) {
            const GltfCustomMaterialProperty* prop = &c->properties.items[p];
            if (prop->type != MAT_PROP_TEXTURE || !prop->name || !contains_ignoring_case(prop->name, "normal")) continue;
            if (texture_image(imp, prop->texture_index, &image)) usage[image] = GLTF_IMAGE_NORMAL;
        }
        tctx_temp_end(&s.temp);
    }
}

// Works on finished material blobs in place, after the textures' alpha is known. Blobs hold paths
// and not image indices, so each covering texture property is matched back to its image by
// comparing path strings. textures must have one entry per document image, in the same order.
void gltf_import_apply_texture_alpha(GltfImport* imp, const char* texture_folder, const GltfImportTexture* textures,
                                     GltfImportMaterialList* materials, Allocator* allocator) {
    (void)allocator;
    const GltfDocument* d = &imp->document;
    for (u32 i = 0; i < materials->count; ++i) {
        MaterialBlobAsset* m = (MaterialBlobAsset*)materials->items[i].bytes;
        if (!m) continue;
        MaterialPropertyBlob* props = (MaterialPropertyBlob*)blob_ptr_get(
            &m->properties, "MaterialPropertyBlob", reflect_type_hash("MaterialPropertyBlob"), sizeof(MaterialPropertyBlob));
        u32 count = props ? blob_ptr_count(&m->properties) : 0;
        for (u32 p = 0; p < count; ++p) {
            if (props[p].type != MAT_PROP_TEXTURE || props[p].texture.path.len == 0 ||
                !material_texture_alpha_covers(&props[p]))
                continue;
            const char* path = blob_string_get(&props[p].texture.path);
            for (u32 image = 0; image < d->image_count; ++image) {
                char candidate[512];
                // The name is used without another pass through gltf_import_safe_file_name, so
                // textures[image].name must already be the safe form for the paths to compare
                // equal.
                snprintf(candidate, sizeof(candidate), "/%s%s.qvt", texture_folder ? texture_folder : "",
                         textures[image].name ? textures[image].name : "texture");
                if (strcmp(candidate, path) != 0) continue;
                material_raise_alpha_flags(m, textures[image].has_alpha, textures[image].has_alpha_cutoff);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Custom materials

char* gltf_extras_qv_material(const char* extras, Allocator* allocator) {
    // Returns the raw JSON of the first top-level "qv_material" member, or nullptr when extras is
    // null, is not an object or lacks the key. Nested occurrences are jumped over with the value
    // that holds them.
    if (!extras) return nullptr;
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    JsonReader r;
    json_reader_init(&r, extras, &s.allocator);
    char* out = nullptr;
    if (json_skip_lbrace(&r)) {
        while (json_has_more_members(&r)) {
            char* key = json_read_key(&r);
            if (!key) break;
            if (!strcmp(key, "qv_material")) {
                // The value goes to the caller's allocator while the reader and its keys use
                // scratch memory, so the result survives tctx_temp_end.
                out = json_read_raw_value(&r, allocator);
                break;
            }
            json_skip_value(&r);
            if (!json_skip_comma(&r)) break;
        }
    }
    tctx_temp_end(&s.temp);
    return out;
}

// Returns the colour type the shader declares for the property, or 0 when the property is absent
// or not a colour. The first property of that name decides.
u32 material_shader_color_type(const MaterialShaderBlobAsset* shader, const char* property) {
    if (!shader || !property) return 0;
    u32 count = 0;
    const MaterialShaderPropertyBlob* sp = shader_properties(shader, &count);
    for (u32 i = 0; i < count; ++i) {
        if (strcmp(blob_string_get(&sp[i].name), property) != 0) continue;
        return sp[i].type == MAT_PROP_COLOR3 || sp[i].type == MAT_PROP_COLOR4 ? sp[i].type : 0;
    }
    return 0;
}

// Stops at the first keyword without a name, logging label and index, and leaves the array partly
// filled, so the caller has to abandon the material. A missing value is stored as an empty string,
// and a count of 0 still creates an empty array.
b32 gltf_import_custom_keywords(BlobBuilder* builder, BlobPtr* field, const GltfCustomMaterialKeyword* keywords,
                                u32 count, const char* label) {
    MaterialKeywordBlob* kw = (MaterialKeywordBlob*)blob_builder_alloc_array(
        builder, field, sizeof(MaterialKeywordBlob), 4, reflect_type_hash("MaterialKeywordBlob"), count);
    for (u32 i = 0; i < count; ++i) {
        if (!keywords[i].name) {
            QV_ERROR("assets", CUSTOM_MATERIAL_MSG_LABEL_NAME, label, i);
            return 0;
        }
        push_text(builder, &kw[i].name, keywords[i].name);
        push_text(builder, &kw[i].value, keywords[i].value);
    }
    return 1;
}

// Builds the blob from the parsed description, taking render state as given. Any error returns
// nullptr with the builder already partly filled, so its contents must not be used after a
// failure.
MaterialBlobAsset* gltf_import_custom_material(const GltfCustomMaterial* desc, GltfImport* imp,
                                               const char* texture_folder, GltfShaderLookup lookup,
                                               Allocator* allocator, BlobBuilder* builder) {
    if (!desc || !imp || !texture_folder) return nullptr;
    const MaterialShaderBlobAsset* shader = nullptr;
    // The shader is optional: if it cannot be found, vector properties just keep the type from the
    // description and the material is still built.
    if (allocator && desc->material_shader) shader = gltf_import_lookup_shader(lookup, desc->material_shader, allocator);
    MaterialBlobAsset* m = (MaterialBlobAsset*)blob_builder_alloc(builder, sizeof(MaterialBlobAsset), 8);
    if (!desc->material_shader) {
        QV_ERROR("assets", CUSTOM_MATERIAL_MSG_NO_SHADER);
        return nullptr;
    }
    set_shader_source(builder, m, desc->material_shader);
    m->depth_test = desc->depth_test;
    m->depth_write = desc->depth_write;
    m->depth_compare = desc->depth_compare;
    m->cull_mode = desc->cull_mode;
    m->is_transparent = desc->is_transparent;
    m->alpha_cutoff = desc->alpha_cutoff;
    m->blend = desc->blend;
    // A transparent material with no blend of its own gets the standard one. Unlike in the
    // standard mapping, depth_write stays as described.
    if (desc->is_transparent && !desc->blend.enabled) m->blend = standard_alpha_blend();

    u32 pc = desc->properties.count;
    MaterialPropertyBlob* props = (MaterialPropertyBlob*)blob_builder_alloc_array(
        builder, &m->properties, sizeof(MaterialPropertyBlob), 4, reflect_type_hash("MaterialPropertyBlob"), pc);
    for (u32 k = 0; k < pc; ++k) {
        const GltfCustomMaterialProperty* src = &desc->properties.items[k];
        MaterialPropertyBlob* p = &props[k];
        if (!src->name) {
            QV_ERROR("assets", CUSTOM_MATERIAL_MSG_PROPERTY_NAME, k);
            return nullptr;
        }
        push_text(builder, &p->name, src->name);
        u32 type = src->type;
        // The shader may declare a colour where the description says plain vector. A VEC3 whose
        // shader property is COLOR3 is stored as COLOR3, while the switch below still goes by the
        // source type and copies 12 bytes.
        if (type == MAT_PROP_VEC3 || type == MAT_PROP_VEC4) {
            u32 color = material_shader_color_type(shader, src->name);
            if (color) type = color;
        }
        p->type = (MaterialPropertyType)type;
        switch (src->type) {
            case MAT_PROP_FLOAT:
            // Copying raw bytes keeps an unsigned value's bits intact, where an assignment through
            // the float member would convert it. The wider copies rely on the vector components
            // following f in both structs.
            case MAT_PROP_UINT: memcpy(&p->f, &src->f, 4); break;
            case MAT_PROP_VEC2: memcpy(&p->f, &src->f, 8); break;
            case MAT_PROP_VEC3: memcpy(&p->f, &src->f, 12); break;
            case MAT_PROP_VEC4:
            case MAT_PROP_COLOR3:
            case MAT_PROP_COLOR4: memcpy(&p->f, &src->f, 16); break;
            case MAT_PROP_TEXTURE: {
                char path[256];
                const char* chosen = src->texture_path;
                // An explicit path wins; the texture index is consulted just when the path is null
                // or empty.
                if (!chosen || !chosen[0]) {
                    if (!asset_import_material_texture(imp, src->texture_index, texture_folder, path, sizeof(path)))
                        return nullptr;
                    chosen = path;
                }
                set_texture_ref(builder, &p->texture, chosen);
                break;
            }
            // An unsupported type fails the whole material instead of dropping the one property.
            default:
                QV_ERROR("assets", CUSTOM_MATERIAL_MSG_PROPERTY_TYPE, src->name, (i32)src->type);
                return nullptr;
        }
    }

    if (desc->keywords.count) {
        MaterialKeywordBlob* kw = (MaterialKeywordBlob*)blob_builder_alloc_array(
            builder, &m->keywords, sizeof(MaterialKeywordBlob), 4, reflect_type_hash("MaterialKeywordBlob"),
            desc->keywords.count);
        for (u32 i = 0; i < desc->keywords.count; ++i) {
            if (!desc->keywords.items[i].name) {
                QV_ERROR("assets", CUSTOM_MATERIAL_MSG_KEYWORD_NAME, i);
                return nullptr;
            }
            push_text(builder, &kw[i].name, desc->keywords.items[i].name);
            push_text(builder, &kw[i].value, desc->keywords.items[i].value);
        }
    }

    // An empty shadow_shader string counts as none. The implied shadow pass uses up part of the
    // pass limit: a shadow shader plus two listed passes makes a count of 3.
    b32 shadow = desc->shadow_shader && desc->shadow_shader[0];
    u32 count = (shadow ? 1u : 0u) + desc->passes.count;
    if (count > MATERIAL_MAX_PASSES) {
        QV_ERROR("assets", CUSTOM_MATERIAL_MSG_TOO_MANY_PASSES, count, MATERIAL_MAX_PASSES);
        return nullptr;
    }
    if (!count) return m;
    MaterialPassBlob* passes = (MaterialPassBlob*)blob_builder_alloc_array(
        builder, &m->passes, sizeof(MaterialPassBlob), 4, reflect_type_hash("MaterialPassBlob"), count);
    u32 next = 0;
    if (shadow) {
        // The shadow pass takes slot 0 and the listed passes follow in their own order. Just its
        // source, phase and keywords are set; it receives no depth bias here, unlike the cut-out
        // pass of the standard mapping.
        MaterialPassBlob* p = &passes[next++];
        push_text(builder, &p->source, desc->shadow_shader);
        p->phase = RENDERER_PHASE_SHADOW;
        if (!gltf_import_custom_keywords(builder, &p->keywords, desc->shadow_keywords.items, desc->shadow_keywords.count,
                                         "shadow_keyword"))
            return nullptr;
    }
    for (u32 j = 0; j < desc->passes.count; ++j) {
        const GltfCustomMaterialPass* src = &desc->passes.items[j];
        MaterialPassBlob* p = &passes[next++];
        if (!src->source || !src->source[0]) {
            QV_ERROR("assets", CUSTOM_MATERIAL_MSG_PASS_SOURCE, j);
            return nullptr;
        }
        push_text(builder, &p->source, src->source);
        p->phase = src->phase;
        p->order = src->order;
        p->state_mask = src->state_mask;
        p->cull_mode = src->cull_mode;
        p->depth_compare = src->depth_compare;
        p->depth_write = src->depth_write;
        p->depth_bias = src->depth_bias;
        p->slope_scaled_depth_bias = src->slope_scaled_depth_bias;
        p->blend = src->blend;
        if (!gltf_import_custom_keywords(builder, &p->keywords, src->keywords.items, src->keywords.count,
                                         "pass keyword"))
            return nullptr;
    }
    return m;
}

// Builds the material in a temporary builder and prints it as text. The text comes from the
// caller's allocator, so it outlives the scratch memory and the builder; on failure the result is
// nullptr and the length 0.
char* gltf_custom_material_to_text(const GltfCustomMaterial* desc, GltfImport* imp, const char* texture_folder,
                                   Allocator* allocator, u32* out_length) {
    *out_length = 0;
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    GltfShaderLookup lookup = {asset_read_cooked_material_shader, nullptr};
    ScratchScope s;
    tctx_scratch_begin(&s, b.scope.arena);
    MaterialBlobAsset* m = gltf_import_custom_material(desc, imp, texture_folder, lookup, &s.allocator, &b);
    char* text = nullptr;
    if (m) {
        // The writer takes a single blob, so the builder's pieces are joined first, and the
        // builder must stay open until the text is written.
        void* blob = blob_builder_linearize(&b);
        StringBuilder sb;
        sb_create(&sb, 8192, allocator);
        qvtext_write_header(&sb, type_table_get("MaterialBlobAsset"), blob, GLTF_MATERIAL_TEXT_VERSION);
        text = sb.data;
        *out_length = (u32)sb.length;
    }
    tctx_temp_end(&s.temp);
    blob_builder_end(&b);
    return text;
}

// Chooses between the two mappings by the presence of the "qv_material" key. Extras without it
// fall through to the standard material. A key that does not parse is an error, so a broken custom
// description is not silently replaced by the standard look.
MaterialBlobAsset* gltf_import_material(GltfImport* imp, u32 material, const MaterialShaderBlobAsset* shader,
                                        const char* shader_path, const char* texture_folder, b32 force_alpha_cutoff,
                                        b32 skinned, GltfShaderLookup lookup, Allocator* allocator,
                                        BlobBuilder* builder) {
    const GltfMaterial* g = &imp->document.materials[material];
    if (g->extras) {
        b32 had_key = 0;
        const GltfCustomMaterial* desc = parse_custom(g->extras, allocator, &had_key);
        if (had_key) {
            if (!desc) {
                QV_ERROR("assets", GLTF_MATERIAL_MSG_QV_PARSE_FAILED, g->name ? g->name : "(unnamed)");
                return nullptr;
            }
            // The custom path ignores shader, shader_path, force_alpha_cutoff and skinned; the
            // description supplies its own shader, cutoff flag and keywords.
            return gltf_import_custom_material(desc, imp, texture_folder, lookup, allocator, builder);
        }
    }
    return gltf_import_standard_material(imp, material, shader, shader_path, texture_folder, force_alpha_cutoff,
                                         skinned, builder);
}
