// The asset system's type-specific loaders over arbitrary blobs. The first byte picks a type with
// its own dependency list or load step (model, texture, font family, audio clip, splat scene,
// scene, entity chunk, prefab, terrain, HDR environment, effects); the rest is the payload, whose
// header is made to name that type, its size and the current version so the bytes reach the
// type's code. The payload goes through what a load does: the blob check of the registered root,
// the dependency list (local and remote), then the load with no dependency ready. A prefab is also
// checked as its own root, as the prefab index checks one. Properties besides memory safety: every
// dependency path is a string inside the payload or the allocator's memory; a prefab that passes
// the scene check passes the blob check.
#include <string.h>

#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/scene/scene.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kTypes[] = {"ModelBlobAsset",     "TextureBlobAsset",        "UIFontFamilyBlobAsset",
                              "AudioClipBlobAsset", "SplatSceneBlobAsset",     "SceneBlobAsset",
                              "EntityChunkBlobAsset", "PrefabBlobAsset",       "TerrainBlobAsset",
                              "HdrEnvironmentBlobAsset", "VfxBlobAsset"};
const u32 kTypeCount = sizeof kTypes / sizeof kTypes[0];

AssetSystem* assets() {
    static AssetSystem* a = [] {
        AssetSystemDesc d = {};
        d.no_mappers = 1;
        return asset_system_create(&d);
    }();
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 1 + sizeof(BlobAssetHeader) || size > QV_MB(1)) return 0;
    const char* name = kTypes[data[0] % kTypeCount];
    const u32 hash = reflect_type_hash(name);
    const u32 n = (u32)(size - 1);
    std::vector<u64> storage(n / 8 + 1);
    u8* bytes = (u8*)storage.data();
    memcpy(bytes, data + 1, n);
    BlobAssetHeader* h = (BlobAssetHeader*)bytes;
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_size = n;
    h->asset_type_hash = hash;

    const TypeRecord* root = type_table_get(name);
    if (root && !blob_validate(bytes, n, root)) {
        fuzz_end_input();
        return 0;
    }
    if (data[0] % kTypeCount == 7 && scene_chunk_validate(bytes, n, "PrefabBlobAsset", "fuzz"))
        FUZZ_CHECK(blob_validate(bytes, n, type_table_get("PrefabBlobAsset")));
    AssetTypeEntry* t = asset_find_type(assets(), hash);
    FUZZ_CHECK(t);
    Allocator a = fuzz_allocator();
    for (u32 remote = 0; remote < 2; remote++) {
        AssetDepList deps = {};
        if (t->deps) t->deps(&deps, bytes, n, remote, &a);
        for (u32 i = 0; i < deps.count; i++) FUZZ_CHECK(deps.items[i].path && strlen(deps.items[i].path) < n + 4096);
        if (remote) continue;
        if (t->load) {
            std::vector<AssetHandle> handles(deps.count + 1, 0);
            AssetLoadInfo info = {bytes, n, bytes, "fuzz", 0, hash, handles.data(), deps.count, assets(), &a};
            t->load(&info);
        }
    }
    fuzz_end_input();
    return 0;
}
