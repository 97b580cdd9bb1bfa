// Particle material blobs from outside, as the asset system hands them on (the header stamped so
// the fuzzer works on the contents; the type table holds no layout of these blobs, so nothing
// else is checked before the readers run). The first byte's low bit picks the blob: 0, a
// ParticleMaterialBlobAsset through its dependency list (every path a string), its load with one
// handle per dependency, and then what a pool made from it reads: the property table, each
// property's name, and every texture reference's type; 1, a ParticleMaterialShaderBlobAsset
// through its load and then its property and texture tables as the pool reads them, each
// property made into its description.
// Besides memory safety: a blob the load refuses lists no dependency and is left as it was; one
// it takes is handed back itself, changed only by whole handles it was given.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/particles_material.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "tests/fuzz/fuzz_blob_support.h"

namespace {

// Dependency handles nothing else uses: generation 0x5A, slot 1 + i.
AssetHandle fake_handle(u32 i) { return (u64)0x5Au << 32 | (i + 1); }

AssetSystem* assets() {
    static AssetSystem* a = [] {
        AssetSystem* s = fuzz_bare_assets();
        particle_material_asset_register(s);
        return s;
    }();
    return a;
}

void read_material(void* bytes, u32 n, Allocator* al) {
    const u64 type_key = reflect_type_hash("ParticleMaterialBlobAsset");
    AssetTypeEntry* t = asset_find_type(assets(), type_key);
    FUZZ_CHECK(t && t->load && t->deps);
    AssetDepList deps = {};
    t->deps(&deps, bytes, n, 1, al);
    FUZZ_CHECK(deps.count == 0 || deps.items);
    std::vector<AssetHandle> handles(deps.count ? deps.count : 1);
    for (u32 i = 0; i < deps.count; ++i) {
        FUZZ_CHECK(deps.items[i].path);
        (void)strlen(deps.items[i].path);
        handles[i] = fake_handle(i);
    }
    std::vector<u8> before((const u8*)bytes, (const u8*)bytes + n);
    AssetLoadInfo info = {bytes, n, bytes, "fuzz", 0, type_key, handles.data(), deps.count, assets(), al};
    void* loaded = t->load(&info);
    if (!loaded) {
        FUZZ_CHECK(deps.count == 0);
        FUZZ_CHECK(memcmp(before.data(), bytes, n) == 0);
        return;
    }
    FUZZ_CHECK(loaded == bytes);
    for (u32 at = 0; at < n; ++at) {
        if (((const u8*)bytes)[at] == before[at]) continue;
        b32 found = 0;
        for (u32 back = 0; back < 8 && back <= at && !found; ++back) {
            if (at - back + 8 > n) continue;
            u64 v;
            memcpy(&v, (const u8*)bytes + at - back, 8);
            for (u32 i = 0; i < deps.count && !found; ++i) found = v == handles[i];
        }
        FUZZ_CHECK(found);
    }
    // What a pool made from the material reads of it.
    const ParticleMaterialBlobAsset* m = (const ParticleMaterialBlobAsset*)bytes;
    const char* source = blob_string_get(&m->source.path);
    (void)strlen(source);
    const void* data = nullptr;
    u32 count = 0;
    if (!renderer_blob_read_table(source, "properties", &m->properties, "MaterialPropertyBlob",
                                  sizeof(MaterialPropertyBlob), 0xFFFFFFFFu, &data, &count))
        return;
    const MaterialPropertyBlob* props = (const MaterialPropertyBlob*)data;
    for (u32 i = 0; i < count; ++i) {
        (void)strlen(blob_string_get(&props[i].name));
        if (props[i].type == MAT_PROP_TEXTURE) (void)strlen(blob_string_get(&props[i].texture.path));
    }
}

void read_shader(void* bytes, u32 n, Allocator* al) {
    const u64 type_key = reflect_type_hash("ParticleMaterialShaderBlobAsset");
    AssetTypeEntry* t = asset_find_type(assets(), type_key);
    FUZZ_CHECK(t && t->load);
    AssetLoadInfo info = {bytes, n, bytes, "fuzz", 0, type_key, nullptr, 0, assets(), al};
    void* loaded = t->load(&info);
    if (!loaded) return;
    FUZZ_CHECK(loaded == bytes);
    const ParticleMaterialShaderBlobAsset* s = (const ParticleMaterialShaderBlobAsset*)bytes;
    const void* props = nullptr;
    const void* textures = nullptr;
    u32 prop_count = 0, texture_count = 0;
    if (!renderer_blob_read_table("fuzz", "shader properties", &s->properties, "MaterialShaderPropertyBlob",
                                  sizeof(MaterialShaderPropertyBlob), MATERIAL_MAX_PROPERTIES, &props, &prop_count) ||
        !renderer_blob_read_table("fuzz", "shader textures", &s->textures, "MaterialShaderTextureBlob",
                                  sizeof(MaterialShaderTextureBlob), MATERIAL_MAX_TEXTURES, &textures, &texture_count))
        return;
    FUZZ_CHECK(prop_count <= MATERIAL_MAX_PROPERTIES && texture_count <= MATERIAL_MAX_TEXTURES);
    const MaterialShaderPropertyBlob* sp = (const MaterialShaderPropertyBlob*)props;
    for (u32 i = 0; i < prop_count; ++i) {
        const MaterialPropertyDesc d = material_property_desc_from_blob(&sp[i]);
        (void)d;
        (void)strlen(blob_string_get(&sp[i].name));
    }
    const MaterialShaderTextureBlob* st = (const MaterialShaderTextureBlob*)textures;
    for (u32 i = 0; i < texture_count; ++i) (void)strlen(blob_string_get(&st[i].name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    assets();
    if (size < 1 || size > QV_KB(256)) return 0;
    const b32 shader = data[0] & 1;
    const u32 n = (u32)size - 1;
    void* bytes = fuzz_blob_copy(data + 1, n, shader ? "ParticleMaterialShaderBlobAsset" : "ParticleMaterialBlobAsset");
    if (!bytes) return 0;
    Allocator al = fuzz_allocator();
    if (shader) {
        read_shader(bytes, n, &al);
    } else {
        read_material(bytes, n, &al);
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
