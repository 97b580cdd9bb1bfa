// VRM toon materials: the scan of the VRMC_materials_mtoon extension and the toon builder.
#include <stddef.h>
#include <string.h>

#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Reads the toon extension of a GLB's materials and turns it into material blobs. vrm_mtoon_scan
// walks the JSON chunk and fills one record per material, first with defaults and then with the
// values found through the key table. vrm_mtoon_build_material later goes through the shader's
// property list, looks up a value for each property by name and writes the result. A record's
// position in the set is the material index, which is what links the two stages.
enum MtoonKind : u32 { MTOON_F32, MTOON_VEC3, MTOON_TEXTURE, MTOON_MODE };

// Maps a JSON key to a byte offset in VrmMtoonMaterial. The kind decides what is written there:
// one f32, three f32, an i32 texture index or a u32 mode. It must match the field's real type,
// because the parser writes through a cast pointer and the compiler cannot check it.
struct MtoonKey {
    const char* key;
    MtoonKind kind;
    u32 offset;
};

#define MTOON_FIELD(key, kind, field) {key, kind, (u32)offsetof(VrmMtoonMaterial, field)}
// A new key needs an entry here, plus a line in vrm_mtoon_defaults if its default is not zero or
// if it is a texture.
static const MtoonKey k_mtoon_keys[] = {
    MTOON_FIELD("shadeColorFactor", MTOON_VEC3, shade_color),
    MTOON_FIELD("shadeMultiplyTexture", MTOON_TEXTURE, shade_multiply_texture),
    MTOON_FIELD("shadingShiftFactor", MTOON_F32, shading_shift),
    MTOON_FIELD("shadingToonyFactor", MTOON_F32, shading_toony),
    MTOON_FIELD("shadingShiftTexture", MTOON_TEXTURE, shading_shift_texture),
    MTOON_FIELD("giEqualizationFactor", MTOON_F32, gi_equalization),
    MTOON_FIELD("matcapFactor", MTOON_VEC3, matcap),
    MTOON_FIELD("matcapTexture", MTOON_TEXTURE, matcap_texture),
    MTOON_FIELD("parametricRimColorFactor", MTOON_VEC3, rim_color),
    MTOON_FIELD("parametricRimFresnelPowerFactor", MTOON_F32, rim_fresnel_power),
    MTOON_FIELD("parametricRimLiftFactor", MTOON_F32, rim_lift),
    MTOON_FIELD("rimLightingMixFactor", MTOON_F32, rim_lighting_mix),
    MTOON_FIELD("rimMultiplyTexture", MTOON_TEXTURE, rim_multiply_texture),
    MTOON_FIELD("highlightColorFactor", MTOON_VEC3, highlight_color),
    MTOON_FIELD("highlightShiftFactor", MTOON_F32, highlight_shift),
    MTOON_FIELD("highlightToonyFactor", MTOON_F32, highlight_toony),
    MTOON_FIELD("highlightEnabledFactor", MTOON_F32, highlight_enabled),
    MTOON_FIELD("highlightUseTexture", MTOON_F32, highlight_use_texture),
    MTOON_FIELD("highlightMultiplyTexture", MTOON_TEXTURE, highlight_multiply_texture),
    MTOON_FIELD("faceShadingNormalBlend", MTOON_F32, face_shading_normal_blend),
    MTOON_FIELD("faceShadingCenter", MTOON_VEC3, face_shading_center),
    MTOON_FIELD("outlineColorFactor", MTOON_VEC3, outline_color),
    MTOON_FIELD("outlineWidthFactor", MTOON_F32, outline_width),
    MTOON_FIELD("outlineLightingMixFactor", MTOON_F32, outline_lighting_mix),
    MTOON_FIELD("outlineWidthMode", MTOON_MODE, outline_width_mode),
    MTOON_FIELD("blushTintFactor", MTOON_VEC3, blush_tint),
    MTOON_FIELD("blushValueFactor", MTOON_F32, blush_value),
    MTOON_FIELD("blushMultiplyTexture", MTOON_TEXTURE, blush_multiply_texture),
    MTOON_FIELD("nervousTintFactor", MTOON_VEC3, nervous_tint),
    MTOON_FIELD("nervousValueFactor", MTOON_F32, nervous_value),
    MTOON_FIELD("nervousMultiplyTexture", MTOON_TEXTURE, nervous_multiply_texture),
    MTOON_FIELD("starEyesTintFactor", MTOON_VEC3, star_eyes_tint),
    MTOON_FIELD("starEyesValueFactor", MTOON_F32, star_eyes_value),
    MTOON_FIELD("starEyesMaskTexture", MTOON_TEXTURE, star_eyes_mask_texture),
    MTOON_FIELD("tearyEnabled", MTOON_F32, teary_enabled),
    MTOON_FIELD("tearyValueFactor", MTOON_F32, teary_value),
    MTOON_FIELD("tearyFrequencyFactor", MTOON_F32, teary_frequency),
    MTOON_FIELD("tearySpeedFactor", MTOON_F32, teary_speed),
    MTOON_FIELD("tearyAmplitudeFactor", MTOON_F32, teary_amplitude),
    MTOON_FIELD("tearyNoiseTexture", MTOON_TEXTURE, teary_noise_texture),
    MTOON_FIELD("tearyMaskTexture", MTOON_TEXTURE, teary_mask_texture),
    MTOON_FIELD("rimVertexColorMaskEnabled", MTOON_F32, rim_vertex_color_mask_enabled),
    MTOON_FIELD("outlineVertexColorMaskEnabled", MTOON_F32, outline_vertex_color_mask_enabled),
};
#undef MTOON_FIELD

static void set3(f32* v, f32 x, f32 y, f32 z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// Clears the whole record first, so only defaults other than zero are listed. Has to run before
// parsing, which leaves the fields of absent keys as they are.
void vrm_mtoon_defaults(VrmMtoonMaterial* m) {
    memset(m, 0, sizeof(*m));
    set3(m->shade_color, 1, 1, 1);
    m->shading_toony = 0.9f;
    m->shading_shift_texture_scale = 1.0f;
    m->gi_equalization = 0.9f;
    set3(m->matcap, 1, 1, 1);
    m->rim_fresnel_power = 5.0f;
    m->rim_lighting_mix = 1.0f;
    m->outline_lighting_mix = 1.0f;
    set3(m->blush_tint, 1, 1, 1);
    set3(m->nervous_tint, 1, 1, 1);
    set3(m->star_eyes_tint, 1, 1, 1);
    m->teary_value = 1.0f;
    m->teary_frequency = 3.0f;
    m->teary_speed = 0.3f;
    m->teary_amplitude = 0.008f;
    // Index 0 is a valid texture, so the zero left by the memset would not mean "no texture".
    i32* textures[] = {&m->shade_multiply_texture,     &m->shading_shift_texture,  &m->matcap_texture,
                       &m->rim_multiply_texture,       &m->highlight_multiply_texture, &m->blush_multiply_texture,
                       &m->nervous_multiply_texture,   &m->star_eyes_mask_texture, &m->teary_noise_texture,
                       &m->teary_mask_texture};
    for (i32* t : textures) *t = -1;
}

// A texture-info object: its "index" (and the scale when asked); -1 for anything else.
static i32 read_texture_info(JsonReader* r, f32* scale) {
    json_skip_ws(r);
    if (json_peek_char(r) != '{') {
        json_skip_value(r);
        return -1;
    }
    i32 index = -1;
    json_skip_lbrace(r);
    while (json_has_more_members(r)) {
        char* key = json_read_key(r);
        if (!key) return -1;
        json_skip_ws(r);
        char c = json_peek_char(r);
        // Decides by the first character whether a number follows, so a string or null under
        // "index" is skipped and the result stays -1.
        b32 number = c == '-' || (c >= '0' && c <= '9');
        if (!strcmp(key, "index") && number) {
            index = (i32)json_read_number(r);
        } else if (scale && !strcmp(key, "scale") && number) {
            *scale = (f32)json_read_number(r);
        } else {
            // Unknown members still have to be consumed, or the reader would not stand at the
            // comma checked next. The same holds for the other parsing loops here.
            json_skip_value(r);
        }
        if (!json_skip_comma(r)) break;
    }
    json_skip_rbrace(r);
    return index;
}

// Clears the output first, so a malformed value replaces the default with zeros instead of keeping
// it. [0.5] gives (0.5, 0, 0), and a plain number gives (0, 0, 0).
static void read_vec3(JsonReader* r, f32* out) {
    set3(out, 0, 0, 0);
    json_skip_ws(r);
    if (json_peek_char(r) != '[') {
        json_skip_value(r);
        return;
    }
    json_skip_lbracket(r);
    u32 n = 0;
    while (json_array_next(r, &n, 0xFFFFFFFFu)) {
        json_skip_ws(r);
        char c = json_peek_char(r);
        // n counts from 1, hence the n - 1 below. An element that is not a number still uses up
        // its place: [1, null, 3] gives (1, 0, 3). Elements after the third are skipped.
        if (n <= 3 && (c == '-' || (c >= '0' && c <= '9'))) {
            out[n - 1] = (f32)json_read_number(r);
        } else {
            json_skip_value(r);
        }
    }
}

// The record is marked present even when the extension's value is not an object; it then keeps its
// defaults.
void vrm_mtoon_parse(JsonReader* r, VrmMtoonMaterial* m) {
    m->present = 1;
    if (!json_skip_lbrace(r)) {
        json_skip_value(r);
        return;
    }
    while (json_has_more_members(r)) {
        char* key = json_read_key(r);
        if (!key) return;
        const MtoonKey* k = nullptr;
        // A linear search over the whole table, run once per member. An unknown key leaves k null
        // and its value is skipped.
        for (const MtoonKey& e : k_mtoon_keys)
            if (!strcmp(e.key, key)) k = &e;
        u8* field = k ? (u8*)m + k->offset : nullptr;
        json_skip_ws(r);
        char c = json_peek_char(r);
        if (!k) {
            json_skip_value(r);
        } else if (k->kind == MTOON_VEC3) {
            read_vec3(r, (f32*)field);
        } else if (k->kind == MTOON_TEXTURE) {
            // Only the shading shift texture has a scale of its own in the record, so the other
            // textures pass null and a "scale" member is ignored for them.
            b32 shift = k->offset == offsetof(VrmMtoonMaterial, shading_shift_texture);
            *(i32*)field = read_texture_info(r, shift ? &m->shading_shift_texture_scale : nullptr);
        } else if (k->kind == MTOON_MODE) {
            // Unknown words, and values that are not strings, give mode 0; world coordinates give
            // 1 and screen coordinates 2.
            u32 mode = 0;
            if (c == '"') {
                char* word = json_read_string(r);
                if (word && !strcmp(word, "worldCoordinates")) mode = 1;
                if (word && !strcmp(word, "screenCoordinates")) mode = 2;
            } else {
                json_skip_value(r);
            }
            *(u32*)field = mode;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            *(f32*)field = (f32)json_read_number(r);
        } else {
            // A scalar that is not a number keeps its default. That includes true and false, so
            // the enabled flags, which are stored as floats, are read only when written as
            // numbers.
            json_skip_value(r);
        }
        if (!json_skip_comma(r)) break;
    }
    json_skip_rbrace(r);
}

// Reads one material object and consumes it whole, whether or not it has the extension. m changes
// only if the extension is found, so the caller's defaults survive for other materials.
void vrm_mtoon_parse_material(JsonReader* r, VrmMtoonMaterial* m, b32* out_found) {
    *out_found = 0;
    json_skip_ws(r);
    if (json_peek_char(r) != '{') {
        json_skip_value(r);
        return;
    }
    json_skip_lbrace(r);
    while (json_has_more_members(r)) {
        char* key = json_read_key(r);
        if (!key) return;
        json_skip_ws(r);
        // The brace test matters because the inner loop assumes an object; an "extensions" value
        // of another kind is skipped like any unknown member.
        if (!strcmp(key, "extensions") && json_peek_char(r) == '{') {
            json_skip_lbrace(r);
            while (json_has_more_members(r)) {
                char* ext = json_read_key(r);
                if (!ext) return;
                if (!strcmp(ext, "VRMC_materials_mtoon")) {
                    vrm_mtoon_parse(r, m);
                    *out_found = 1;
                } else {
                    json_skip_value(r);
                }
                if (!json_skip_comma(r)) break;
            }
            json_skip_rbrace(r);
        } else {
            json_skip_value(r);
        }
        if (!json_skip_comma(r)) break;
    }
    json_skip_rbrace(r);
}

// Returns null when the bytes are not a GLB with a leading JSON chunk, or when no material has the
// extension. The set and its records live in the allocator.
VrmMtoonSet* vrm_mtoon_scan(const u8* bytes, u32 size, Allocator* allocator) {
    if (!bytes || size < 20 || memcmp(bytes, "glTF", 4) != 0) return nullptr;
    u32 length = 0, type = 0;
    // The first chunk's length and type sit at bytes 12 and 16, with its data from byte 20, which
    // is why at least 20 bytes are required. memcpy avoids assuming that the buffer is aligned.
    memcpy(&length, bytes + 12, 4);
    memcpy(&type, bytes + 16, 4);
    // 64 bits: a length near 2^32 must not wrap past the file's end.
    if (type != 0x4E4F534Au || (u64)length + 20 > size) return nullptr;
    // The chunk has no terminator of its own and the reader is given no length, so the text is
    // copied with a zero added.
    char* json = (char*)allocator->alloc(allocator->user, (u64)length + 1, 1, 0);
    memcpy(json, bytes + 20, length);
    json[length] = 0;
    // Allocated at full size up front, so the records never move while they are filled.
    VrmMtoonMaterial* records = (VrmMtoonMaterial*)allocator->alloc(
        allocator->user, (u64)VRM_MTOON_MAX_MATERIALS * sizeof(VrmMtoonMaterial), 8, 1);
    u32 count = 0;
    b32 found = 0;
    ScratchScope s;
    // The reader gets scratch memory, which is released right after the walk. The parser stores
    // only numbers in the records, so nothing in them points into it.
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    JsonReader r;
    json_reader_init(&r, json, &s.allocator);
    if (json_skip_lbrace(&r)) {
        while (json_has_more_members(&r)) {
            char* key = json_read_key(&r);
            if (!key) break;
            json_skip_ws(&r);
            if (!strcmp(key, "materials") && json_peek_char(&r) == '[') {
                json_skip_lbracket(&r);
                u32 n = 0;
                while (json_array_next(&r, &n, 0xFFFFFFFFu)) {
                    // Materials beyond the limit are still consumed so that the rest of the array
                    // parses. They get no record, and the builder falls back to defaults for them.
                    if (count >= VRM_MTOON_MAX_MATERIALS) {
                        json_skip_value(&r);
                        continue;
                    }
                    // A record is taken for plain materials too. Skipping them would shift the
                    // later records away from their material indices.
                    VrmMtoonMaterial* m = &records[count++];
                    vrm_mtoon_defaults(m);
                    b32 here = 0;
                    vrm_mtoon_parse_material(&r, m, &here);
                    found |= here;
                }
            } else {
                json_skip_value(&r);
            }
            if (!json_skip_comma(&r)) break;
        }
    }
    tctx_temp_end(&s.temp);
    // One material with the extension is enough to return a set; the others in it are then plain
    // defaults.
    if (!found) return nullptr;
    VrmMtoonSet* set = (VrmMtoonSet*)allocator->alloc(allocator->user, sizeof(VrmMtoonSet), 8, 1);
    set->materials = records;
    set->count = count;
    return set;
}

// Maps a shader property name to a texture index, or -1 for none. The base colour, normal and
// emissive maps come from the core material, the rest from the toon record.
i32 vrm_mtoon_texture_slot(const GltfMaterial* g, const VrmMtoonMaterial* t, const char* p) {
    // The core material marks a missing texture with GLTF_NONE and the toon record with -1; this
    // brings both to -1.
    auto gl = [](u32 v) { return v == GLTF_NONE ? -1 : (i32)v; };
    if (!strcmp(p, "map")) return gl(g->base_color_texture);
    if (!strcmp(p, "shade_map")) return t->shade_multiply_texture;
    if (!strcmp(p, "normal_map")) return gl(g->normal_texture);
    if (!strcmp(p, "emissive_map")) return gl(g->emissive_texture);
    if (!strcmp(p, "matcap_map")) return t->matcap_texture;
    if (!strcmp(p, "rim_map")) return t->rim_multiply_texture;
    if (!strcmp(p, "shading_shift_map")) return t->shading_shift_texture;
    if (!strcmp(p, "highlight_map")) return t->highlight_multiply_texture;
    if (!strcmp(p, "blush_mask")) return t->blush_multiply_texture;
    if (!strcmp(p, "nervous_mask")) return t->nervous_multiply_texture;
    if (!strcmp(p, "star_eyes_mask")) return t->star_eyes_mask_texture;
    if (!strcmp(p, "teary_noise")) return t->teary_noise_texture;
    if (!strcmp(p, "teary_mask")) return t->teary_mask_texture;
    return -1;  // face_mask_map and every other name
}

// Packs several scalars into one vector where the shader property expects it, so the component
// order here is a contract with the shader. A name not listed gives (0, 0, 0, 1).
vec4 vrm_mtoon_vec4(const GltfMaterial* g, const VrmMtoonMaterial* t, const char* p) {
    auto v3 = [](const f32* v, f32 w) { return vec4{v[0], v[1], v[2], w}; };
    if (!strcmp(p, "lit_color"))
        return vec4{g->base_color_factor[0], g->base_color_factor[1], g->base_color_factor[2], g->base_color_factor[3]};
    if (!strcmp(p, "shade_color")) return v3(t->shade_color, 1);
    // The fourth component is not alpha here but the lighting mix.
    if (!strcmp(p, "rim_color")) return v3(t->rim_color, t->rim_lighting_mix);
    if (!strcmp(p, "emissive")) {
        // A negative or NaN strength becomes 0, because both fail the comparison.
        f32 strength = g->emissive_strength > 0.0f ? g->emissive_strength : 0.0f;
        return v3(g->emissive_factor, strength * GLTF_EMISSION_UNIT);
    }
    if (!strcmp(p, "matcap_color")) return v3(t->matcap, 1);
    if (!strcmp(p, "toon")) return vec4{t->shading_shift, t->shading_toony, t->rim_fresnel_power, t->rim_lift};
    if (!strcmp(p, "highlight_color")) return v3(t->highlight_color, 0);
    if (!strcmp(p, "highlight_params"))
        return vec4{t->highlight_shift, t->highlight_toony, t->highlight_enabled, t->highlight_use_texture};
    if (!strcmp(p, "face_params")) return v3(t->face_shading_center, t->face_shading_normal_blend);
    // The third component is a constant 1 and comes from no material value.
    if (!strcmp(p, "gi_params"))
        return vec4{t->gi_equalization, t->shading_shift_texture_scale, 1, t->rim_vertex_color_mask_enabled};
    if (!strcmp(p, "outline_color")) return v3(t->outline_color, 1);
    // The mode travels as a float, 0, 1 or 2, since the vector has no integer part.
    if (!strcmp(p, "outline_params"))
        return vec4{t->outline_width, t->outline_lighting_mix, (f32)t->outline_width_mode,
                    t->outline_vertex_color_mask_enabled};
    if (!strcmp(p, "blush_color")) return v3(t->blush_tint, 1);
    if (!strcmp(p, "nervous_color")) return v3(t->nervous_tint, 1);
    if (!strcmp(p, "blush_params")) return vec4{t->blush_value, t->nervous_value, 0, 0};
    if (!strcmp(p, "star_eyes_tint")) return v3(t->star_eyes_tint, 1);
    if (!strcmp(p, "star_teary_params"))
        return vec4{t->star_eyes_value, t->teary_enabled, t->teary_value, t->teary_amplitude};
    if (!strcmp(p, "teary_params2")) return vec4{t->teary_frequency, t->teary_speed, 0, 0};
    return vec4{0, 0, 0, 1};
}

// The cutoff is passed on only in mask mode. Other modes and other names give 0, so a float
// property added to the shader stays 0 until it is handled here.
f32 vrm_mtoon_float(const GltfMaterial* g, const char* p) {
    if (!strcmp(p, "alpha_cutoff") && g->alpha_mode == GLTF_ALPHA_MASK) return g->alpha_cutoff;
    return 0.0f;
}

// Properties are counted first and written second, because the blob array needs its size up front.
// Without a shader, or without properties in it, the material still gets its render state and an
// empty property array.
MaterialBlobAsset* vrm_mtoon_build_material(const VrmMtoonSet* set, GltfImport* imp, u32 material,
                                            const MaterialShaderBlobAsset* shader, const char* shader_path,
                                            const char* texture_folder, BlobBuilder* builder) {
    const GltfMaterial* g = &imp->document.materials[material];
    // Declared at function scope because t may point at it until the last property is written.
    VrmMtoonMaterial defaults;
    const VrmMtoonMaterial* t = &defaults;
    // Covers both a missing set and a material beyond the recorded ones.
    if (set && material < set->count) {
        t = &set->materials[material];
    } else {
        vrm_mtoon_defaults(&defaults);
    }
    u32 shader_count = 0;
    const MaterialShaderPropertyBlob* sp = nullptr;
    if (shader) {
        sp = (const MaterialShaderPropertyBlob*)blob_ptr_get(&shader->properties, "MaterialShaderPropertyBlob",
                                                             reflect_type_hash("MaterialShaderPropertyBlob"),
                                                             sizeof(MaterialShaderPropertyBlob));
        shader_count = sp ? blob_ptr_count(&shader->properties) : 0;
    }
    // Both passes use this one test, so k cannot run past count. A texture property without a
    // texture is left out: for a float, an unset texture and a colour, count is 2 and the colour
    // lands in props[1].
    auto written = [&](const MaterialShaderPropertyBlob& p) {
        if (p.type == MAT_PROP_FLOAT || p.type == MAT_PROP_VEC4 || p.type == MAT_PROP_COLOR3 || p.type == MAT_PROP_COLOR4)
            return true;
        return p.type == MAT_PROP_TEXTURE && vrm_mtoon_texture_slot(g, t, blob_string_get(&p.name)) != -1;
    };
    u32 count = 0;
    for (u32 i = 0; i < shader_count; ++i) count += written(sp[i]);

    MaterialBlobAsset* m = (MaterialBlobAsset*)blob_builder_alloc(builder, sizeof(MaterialBlobAsset), 8);
    blob_builder_push_string(builder, &m->shader_source.path, shader_path ? shader_path : "",
                             shader_path ? (u32)strlen(shader_path) : 0);
    m->shader_source.type_size = 256;
    m->shader_source.typehash = reflect_type_hash("ShaderVariantBlobAsset");
    m->depth_test = 1;
    // With this comparison the larger depth value wins, so depth must be laid out with near
    // surfaces at the high end.
    m->depth_compare = GPU_COMPARE_GREATER_EQUAL;
    // Blended surfaces are tested against depth but do not write it, so they cannot hide what is
    // drawn behind them later.
    m->depth_write = g->alpha_mode != GLTF_ALPHA_BLEND;
    m->cull_mode = g->double_sided ? GPU_CULL_NONE : GPU_CULL_BACK;
    m->is_transparent = g->alpha_mode == GLTF_ALPHA_BLEND;
    // Only a flag; the threshold itself reaches the shader through the "alpha_cutoff" property.
    m->alpha_cutoff = g->alpha_mode == GLTF_ALPHA_MASK;
    // Colour blends as source times alpha plus destination times one minus alpha. The alpha
    // channel uses a source factor of one: 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625.
    if (m->is_transparent)
        m->blend = GpuBlendState{1, GPU_BLEND_SRC_ALPHA, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                                 GPU_BLEND_ONE,  GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
    MaterialPropertyBlob* props = (MaterialPropertyBlob*)blob_builder_alloc_array(
        builder, &m->properties, sizeof(MaterialPropertyBlob), 4, reflect_type_hash("MaterialPropertyBlob"), count);
    u32 k = 0;
    for (u32 i = 0; i < shader_count; ++i) {
        if (!written(sp[i])) continue;
        MaterialPropertyBlob* p = &props[k++];
        const char* name = blob_string_get(&sp[i].name);
        blob_builder_push_string(builder, &p->name, name, (u32)strlen(name));
        p->type = (MaterialPropertyType)sp[i].type;
        if (sp[i].type == MAT_PROP_FLOAT) {
            p->f = vrm_mtoon_float(g, name);
        } else if (sp[i].type == MAT_PROP_TEXTURE) {
            char path[256];
            // The cast is sound because written() has already dropped properties whose slot is -1.
            b32 ok = asset_import_material_texture(imp, (u32)vrm_mtoon_texture_slot(g, t, name), texture_folder, path,
                                                   sizeof(path));
            // If the texture import fails, the property is still written with its type, but its
            // path is not set. It cannot be dropped at this point, as it was already counted.
            if (ok) blob_builder_push_string(builder, &p->texture.path, path, (u32)strlen(path));
            p->texture.type_size = sizeof(TextureBlobAsset);
            p->texture.typehash = reflect_type_hash("TextureBlobAsset");
        } else {
            // Reached by the vector property and by both colour types, which share the
            // four-component lookup.
            p->v4 = vrm_mtoon_vec4(g, t, name);
        }
    }
    return m;
}
