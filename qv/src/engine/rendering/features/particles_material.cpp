// Particle material assets: dependencies, handle write-back and pools made from them
// (particles_material.h).
#include "qv/src/engine/rendering/features/particles_material.h"

#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/features/particles.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/string_builder.h"

namespace {

// type_name indexes this table with the raw type number, so the entries must stay in the numeric
// order of the MAT_PROP values. A type inserted in the middle of that enum needs its entry at the
// same place here.
const char* const k_type_names[] = {"MAT_PROP_FLOAT",   "MAT_PROP_VEC2",   "MAT_PROP_VEC3",          "MAT_PROP_VEC4",
                                    "MAT_PROP_MAT4",    "MAT_PROP_TEXTURE", "MAT_PROP_COLOR3",        "MAT_PROP_COLOR4",
                                    "MAT_PROP_RENDER_TARGET", "MAT_PROP_UINT"};

// The type comes straight from a blob and may be any number. With ten names in the table, 9 gives
// MAT_PROP_UINT while 10 and above give the fallback text instead of reading past the end.
const char* type_name(u32 type) { return type < sizeof k_type_names / sizeof k_type_names[0] ? k_type_names[type] : "MAT_PROP_UNKNOWN"; }

// The material's property values, or null with count 0 when the array holds another type.
const MaterialPropertyBlob* property_values(const ParticleMaterialBlobAsset* m, u32* count) {
    const void* data = nullptr;
    *count = 0;
    const BlobPtr* p = &m->properties;
    // An empty array is valid whatever its type fields hold, and callers see it exactly like an
    // array of another type: null and count 0. Their loops then run zero times, so the null is not
    // dereferenced.
    if (p->size == 0) return nullptr;
    // The record size is compared before the modulo, so a stored type_size of 0 returns here and
    // is not used as a divisor.
    if (p->typehash != reflect_type_hash("MaterialPropertyBlob") || p->type_size != sizeof(MaterialPropertyBlob) ||
        p->size % p->type_size != 0)
        return nullptr;
    // Offsets count from the BlobPtr field itself, not from the start of the blob. A BlobPtr at
    // byte 16 with offset 48 has its records at byte 64, so a BlobPtr copied elsewhere would no
    // longer find them.
    data = (const u8*)p + p->offset;
    *count = p->size / p->type_size;
    return (const MaterialPropertyBlob*)data;
}

// The dependency list and the load step both use this test to decide which properties own a
// dependency slot. If the two ever disagreed, every later texture would receive its neighbour's
// handle. A texture property with an empty path takes no slot.
b32 texture_takes_part(const MaterialPropertyBlob& p) {
    return p.type == MAT_PROP_TEXTURE && blob_string_get(&p.texture.path)[0] != 0;
}

// 1 when [at, at + bytes) lies inside the blob's size bytes.
b32 in_blob(const void* blob, u32 size, const void* at, u64 bytes) {
    const u8* b = (const u8*)blob;
    const u8* p = (const u8*)at;
    // The length is compared with the bytes left after p instead of being added to it, so a huge
    // length cannot wrap around. In a blob of 100 bytes, a range at 90 passes with 10 bytes and
    // fails with 11.
    return p >= b && p <= b + size && bytes <= (u64)(b + size - p);
}

b32 string_whole(const void* blob, u32 size, const StringBlob* s) {
    // An empty string passes without its offset being looked at.
    if (s->len == 0) return 1;
    const char* c = (const char*)s + s->offset;
    // The terminator must be inside the blob as well, because readers use the result as a C
    // string: a len of 5 needs 6 bytes. The range test comes first, so c[s->len] is read only once
    // it is known to be in bounds.
    return in_blob(blob, size, c, (u64)s->len + 1) && c[s->len] == 0;
}

// A typed array whose records lie inside the blob, on the 4-byte grid they are read on.
b32 array_whole(const void* blob, u32 size, const BlobPtr* p) {
    if (p->size == 0) return 1;
    const u8* first = (const u8*)p + p->offset;
    return in_blob(blob, size, first, p->size) && (uintptr_t)first % 4 == 0;
}

// The asset system checks the header of these blobs only (their layouts are not in the type
// table), so every string and array the readers below follow is checked here before any is: a
// blob from outside whose offsets point elsewhere is damaged, not read.
b32 particle_material_whole(const void* blob, u32 size) {
    // The size test has to precede any field access, since even the fixed part of the record may
    // be cut short.
    if (size < sizeof(ParticleMaterialBlobAsset)) return 0;
    const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)blob;
    if (!string_whole(blob, size, &m->source.path) || !array_whole(blob, size, &m->properties)) return 0;
    u32 count = 0;
    // An array of another type yields count 0 here, so it passes this check. Such a file still
    // loads, and the table read in particle_pool_create_from_asset is where its layout is judged.
    const MaterialPropertyBlob* props = property_values(m, &count);
    for (u32 i = 0; i < count; ++i) {
        if (!string_whole(blob, size, &props[i].name)) return 0;
        // Only these two types have their path checked, so code that follows texture.path for
        // another type must extend this test first.
        if ((props[i].type == MAT_PROP_TEXTURE || props[i].type == MAT_PROP_RENDER_TARGET) &&
            !string_whole(blob, size, &props[i].texture.path))
            return 0;
    }
    return 1;
}

b32 particle_material_shader_whole(const void* blob, u32 size) {
    if (size < sizeof(ParticleMaterialShaderBlobAsset)) return 0;
    const ParticleMaterialShaderBlobAsset* m = (const ParticleMaterialShaderBlobAsset*)blob;
    if (!array_whole(blob, size, &m->properties) || !array_whole(blob, size, &m->textures)) return 0;
    // Names are followed only when the stored record size matches the struct, because the loop
    // steps by that struct. Arrays with another record size pass with just their outer bounds
    // checked.
    if (m->properties.type_size == sizeof(MaterialShaderPropertyBlob) && m->properties.size % m->properties.type_size == 0) {
        const MaterialShaderPropertyBlob* p = (const MaterialShaderPropertyBlob*)((const u8*)&m->properties + m->properties.offset);
        for (u32 i = 0; i < m->properties.size / (u32)sizeof(MaterialShaderPropertyBlob); ++i)
            if (!string_whole(blob, size, &p[i].name)) return 0;
    }
    if (m->textures.type_size == sizeof(MaterialShaderTextureBlob) && m->textures.size % m->textures.type_size == 0) {
        const MaterialShaderTextureBlob* t = (const MaterialShaderTextureBlob*)((const u8*)&m->textures + m->textures.offset);
        for (u32 i = 0; i < m->textures.size / (u32)sizeof(MaterialShaderTextureBlob); ++i)
            if (!string_whole(blob, size, &t[i].name)) return 0;
    }
    return 1;
}

// Returns the blob itself as the asset data, with no copy and no handles to write back, which is
// why this type is registered without a dependency callback.
void* particle_material_shader_asset_load(AssetLoadInfo* info) {
    if (particle_material_shader_whole(info->blob, info->payload_size)) return info->blob;
    QV_ERROR("rendering", PARTICLE_MATERIAL_MSG_DAMAGED, info->path, "ParticleMaterialShaderBlobAsset");
    return nullptr;
}

}  // namespace

// Lists what must load before the material, in an order that particle_material_asset_load relies
// on: material shader, simulation variant, render variant, source path, then one entry per texture
// in property order. Changing the order here means changing the load step too.
AssetDepList* particle_material_asset_deps(AssetDepList* out, const void* blob, u32 size, u32 remote_or_memory,
                                           Allocator* allocator) {
    (void)remote_or_memory;
    *out = {};
    if (!particle_material_whole(blob, size)) return out;  // the load refuses it
    const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)blob;
    u32 count = 0;
    const MaterialPropertyBlob* props = property_values(m, &count);
    u32 textures = 0;
    for (u32 i = 0; i < count; ++i) textures += texture_takes_part(props[i]) ? 1u : 0u;
    const char* source = blob_string_get(&m->source.path);
    // The four fixed entries exist only when the material names a source. A source with two
    // textures gives 6 entries with the textures at 4 and 5; without a source the same textures
    // sit at 0 and 1.
    const u32 head = source[0] ? 4u : 0u;
    if (head + textures == 0) return out;
    out->items = (AssetDepRef*)allocator->alloc(allocator->user, (u64)(head + textures) * sizeof(AssetDepRef), 8, 1);
    if (head) {
        const String name = renderer_shader_name_from_path(source, allocator);
        out->items[0].path = string_formatf(allocator, "/shaders/%_material.qvt", name).value;
        const char* compute = string_formatf(allocator, "%_cs", name).value;
        out->items[1].path = renderer_shader_asset_path(compute, 0, allocator);
        // The name is a String with an explicit length, so it is copied with a terminator added
        // before being passed on as a C string.
        char* plain = (char*)allocator->alloc(allocator->user, (u64)name.len + 1, 1, 0);
        memcpy(plain, name.value, name.len);
        plain[name.len] = 0;
        out->items[2].path = renderer_shader_asset_path(plain, 0, allocator);
        out->items[3].path = source;
    }
    u32 k = head;
    for (u32 i = 0; i < count; ++i)
        if (texture_takes_part(props[i])) out->items[k++].path = blob_string_get(&props[i].texture.path);
    out->count = k;
    return out;
}

// Writes the resolved dependency handles into the blob in place and returns that same blob.
// particle_pool_create_from_asset later reads the handles from there, so it depends on this having
// run.
void* particle_material_asset_load(AssetLoadInfo* info) {
    ParticleMaterialBlobAsset* m = (ParticleMaterialBlobAsset*)info->blob;
    if (!particle_material_whole(info->blob, info->payload_size)) {
        QV_ERROR("rendering", PARTICLE_MATERIAL_MSG_DAMAGED, info->path, "ParticleMaterialBlobAsset");
        return nullptr;
    }
    u32 cursor = 0;
    if (blob_string_get(&m->source.path)[0] && info->dep_count >= 4) {
        m->material_shader_handle = info->dep_handles[0];
        m->sim_variant_handle = info->dep_handles[1];
        m->render_variant_handle = info->dep_handles[2];
        // Slot 3 is the source path, whose handle is not stored, so the cursor jumps to 4 where
        // the textures begin.
        cursor = 4;
    }
    u32 count = 0;
    MaterialPropertyBlob* props = (MaterialPropertyBlob*)property_values(m, &count);
    // The cursor advances only for properties that own a slot, and the loop stops when the
    // dependencies run out, leaving the remaining texture handles as they were.
    for (u32 i = 0; i < count && cursor < info->dep_count; ++i)
        if (texture_takes_part(props[i])) props[i].texture.handle = info->dep_handles[cursor++];
    return info->blob;
}

void particle_material_asset_register(AssetSystem* assets) {
    AssetTypeEntry* t = asset_find_type(assets, reflect_type_hash("ParticleMaterialBlobAsset"));
    // An entry that already exists for the type is updated in place rather than registered a
    // second time.
    if (t) {
        t->load = particle_material_asset_load;
        t->deps = particle_material_asset_deps;
    } else {
        asset_register_type(assets, reflect_type_hash("ParticleMaterialBlobAsset"), particle_material_asset_load,
                            particle_material_asset_deps);
    }
    t = asset_find_type(assets, reflect_type_hash("ParticleMaterialShaderBlobAsset"));
    if (t) {
        // Only the load callback is replaced, so whatever dependency callback the existing entry
        // has stays in force.
        t->load = particle_material_shader_asset_load;
    } else {
        asset_register_type(assets, reflect_type_hash("ParticleMaterialShaderBlobAsset"),
                            particle_material_shader_asset_load, nullptr);
    }
}

// Builds a pool in three stages: check the material's tables and references, turn the loaded
// shader assets into pipeline descriptors, then create the pool and set each property by name.
// Checks that fail before creation log or pass on the failure and return 0. After creation, a
// value that cannot be applied does not stop the others.
u64 particle_pool_create_from_asset(ParticleSystem* s, AssetSystem* assets, const ParticleMaterialBlobAsset* m) {
    const char* source = blob_string_get(&m->source.path);
    // The blob's own arrays and references first: a file of another layout fails this pool only.
    const BlobPtr* values = &m->properties;
    const void* data = nullptr;
    u32 count = 0;
    if (!renderer_blob_read_table(source, "properties", values, "MaterialPropertyBlob", sizeof(MaterialPropertyBlob),
                                  0xFFFFFFFFu, &data, &count))
        return 0;
    const MaterialPropertyBlob* props = (const MaterialPropertyBlob*)data;
    const u32 texture_hash = reflect_type_hash("TextureBlobAsset");
    for (u32 i = 0; i < count; ++i) {
        // This covers each texture property, including those with an empty path: a reference to
        // another asset type rejects the whole material before any GPU work starts.
        if (props[i].type != MAT_PROP_TEXTURE || props[i].texture.typehash == texture_hash) continue;
        QV_ERROR("rendering", PARTICLE_MATERIAL_MSG_BAD_REF, source, "TextureBlobAsset",
                 fmt_hex(props[i].texture.typehash, 8));
        return 0;
    }
    // An asset that is not ready becomes null here, so the single test below handles all three.
    // This function does not wait, and the caller has to call it again once loading is done.
    const ParticleMaterialShaderBlobAsset* shader =
        (const ParticleMaterialShaderBlobAsset*)(asset_is_ready(assets, m->material_shader_handle)
                                                     ? asset_get_data(assets, m->material_shader_handle)
                                                     : nullptr);
    const ShaderVariantBlobAsset* sim =
        (const ShaderVariantBlobAsset*)(asset_is_ready(assets, m->sim_variant_handle) ? asset_get_data(assets, m->sim_variant_handle)
                                                                                      : nullptr);
    const ShaderVariantBlobAsset* render = (const ShaderVariantBlobAsset*)(asset_is_ready(assets, m->render_variant_handle)
                                                                               ? asset_get_data(assets, m->render_variant_handle)
                                                                               : nullptr);
    if (!shader || !sim || !render) {
        QV_ERROR("rendering", PARTICLE_MATERIAL_MSG_MISSING, source,
                 !shader ? "its material shader" : !sim ? "its simulation variant" : "its render variant");
        return 0;
    }
    const void* shader_props = nullptr;
    const void* shader_textures = nullptr;
    u32 shader_prop_count = 0, shader_texture_count = 0;
    // The two MATERIAL_MAX limits match the fixed arrays in ParticlePoolDesc, which the copy loops
    // below fill without a bounds check of their own.
    if (!renderer_blob_read_table(source, "shader properties", &shader->properties, "MaterialShaderPropertyBlob",
                                  sizeof(MaterialShaderPropertyBlob), MATERIAL_MAX_PROPERTIES, &shader_props,
                                  &shader_prop_count) ||
        !renderer_blob_read_table(source, "shader textures", &shader->textures, "MaterialShaderTextureBlob",
                                  sizeof(MaterialShaderTextureBlob), MATERIAL_MAX_TEXTURES, &shader_textures,
                                  &shader_texture_count))
        return 0;
    // Static storage means each call overwrites the previous descriptors, so calls must not
    // overlap; the main-lane rule in particles.h provides for that. The pool descriptor below
    // holds plain pointers to them.
    static GpuComputePipelineDesc sim_desc;
    static GpuPipelineDesc render_desc;
    if (!renderer_compute_pipeline_desc_from_blob(sim, source, &sim_desc)) return 0;
    ShaderPipelineStateBlob state = {(u8)m->cull_mode, m->depth_test, m->depth_write};
    if (!renderer_pipeline_desc_from_blob(render, source, &state, &render_desc)) return 0;
    // Depth compare and blend are not part of the state blob passed above, so they are set once
    // the descriptor has been filled from the variant.
    render_desc.depth_compare = m->depth_compare;
    render_desc.blend = m->blend;
    // A transparent material without a blend state of its own gets premultiplied-alpha blending:
    // source + destination x (1 - alpha). A source of 0.3 with alpha 0.5 over 0.8 gives 0.3 + 0.4
    // = 0.7. An enabled blend is kept as authored.
    if (m->is_transparent && !m->blend.enabled)
        render_desc.blend = GpuBlendState{1, GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD,
                                          GPU_BLEND_ONE, GPU_BLEND_ONE_MINUS_SRC_ALPHA, GPU_BLEND_OP_ADD};
    ParticlePoolDesc* d = (ParticlePoolDesc*)s->allocator.alloc(s->allocator.user, sizeof(ParticlePoolDesc), 16, 1);
    d->sim_pipeline = &sim_desc;
    d->render_pipeline = &render_desc;
    d->material_data_size = shader->material_data_size;
    const MaterialShaderPropertyBlob* sp = (const MaterialShaderPropertyBlob*)shader_props;
    for (u32 i = 0; i < shader_prop_count; ++i) d->properties[i] = material_property_desc_from_blob(&sp[i]);
    d->property_count = shader_prop_count;
    const MaterialShaderTextureBlob* st = (const MaterialShaderTextureBlob*)shader_textures;
    for (u32 i = 0; i < shader_texture_count; ++i)
        d->textures[i] = MaterialTextureDesc{blob_string_get(&st[i].name), st[i].index, 0, st[i].semantic};
    d->texture_count = shader_texture_count;
    const u64 pool = particle_pool_create(s, d);
    // The descriptor is only scratch memory for the creation call; the setters below address the
    // pool by its handle.
    s->allocator.free(s->allocator.user, d);
    for (u32 i = 0; i < count; ++i) {
        const MaterialPropertyBlob& p = props[i];
        const char* name = blob_string_get(&p.name);
        switch (p.type) {
            case MAT_PROP_FLOAT: particle_pool_set_float(s, pool, name, p.f); break;
            case MAT_PROP_VEC2: particle_pool_set_vec2(s, pool, name, p.v2); break;
            case MAT_PROP_VEC3: particle_pool_set_vec3(s, pool, name, p.v3); break;
            // Colours are passed on component by component, with no sRGB conversion at this point.
            case MAT_PROP_COLOR3: particle_pool_set_vec3(s, pool, name, vec3{p.c3.r, p.c3.g, p.c3.b}); break;
            case MAT_PROP_VEC4: particle_pool_set_vec4(s, pool, name, p.v4); break;
            case MAT_PROP_COLOR4: particle_pool_set_vec4(s, pool, name, vec4{p.c4.r, p.c4.g, p.c4.b, p.c4.a}); break;
            case MAT_PROP_UINT: particle_pool_set_uint(s, pool, name, p.u); break;
            case MAT_PROP_TEXTURE: {
                const u64 asset = p.texture.handle;
                GpuTexture tex = {};
                // The cache belongs to the particle system and is keyed by asset handle, so pools
                // that use the same texture asset share one GPU texture. Generation 0 means
                // nothing has been found yet, and the search ends at the first hit.
                for (u32 k = 0; k < s->texture_cache_count && !tex.generation; ++k)
                    if (s->texture_cache[k].asset == asset) tex = s->texture_cache[k].texture;
                // A texture that is not ready, or has no payload, leaves tex zeroed and adds
                // nothing to the cache, so a later pool with the same asset tries again.
                if (!tex.generation && asset_is_ready(assets, asset)) {
                    const TextureBlobAsset* t = (const TextureBlobAsset*)asset_get_data(assets, asset);
                    u32 bytes = 0;
                    const void* payload = t ? asset_ref_get_payload(assets, &t->image, &bytes) : nullptr;
                    if (payload) {
                        GpuTextureData td = {};
                        td.data = payload;
                        td.size = bytes;
                        td.srgb = t->is_srgb;
                        tex = gpu_make_texture(&td);
                        // Capacity starts at 16 and doubles when full: 16, 32, 64. Growing can
                        // move the array, so pointers to entries must not be kept across an
                        // insertion.
                        if (s->texture_cache_count == s->texture_cache_capacity) {
                            const u32 cap = s->texture_cache_capacity ? s->texture_cache_capacity * 2 : 16;
                            s->texture_cache = (ParticleSystem::TextureEntry*)s->texture_allocator.realloc(
                                s->texture_allocator.user, s->texture_cache, (u64)cap * sizeof(ParticleSystem::TextureEntry), 1);
                            s->texture_cache_capacity = cap;
                        }
                        s->texture_cache[s->texture_cache_count++] = {asset, tex};
                    }
                }
                // Runs even when no texture was obtained, in which case the property is given a
                // zeroed handle.
                particle_pool_set_texture(s, pool, name, tex);
                break;
            }
            // MAT_PROP_MAT4, MAT_PROP_RENDER_TARGET and unknown type numbers end up here. The
            // value is logged and skipped, and the loop carries on with the next property.
            default: QV_ERROR("rendering", PARTICLE_MATERIAL_MSG_DROPPED, source, name, type_name(p.type)); break;
        }
    }
    return pool;
}
