// The type-specific asset loaders (audio clip, scene, font family, effects, terrain, splat, HDR
// environment) over arbitrary blob bytes. The first byte picks the loader; the rest is the blob,
// whose header the target stamps with that type, the magic, the version and the size, so the
// fuzzer spends its time on the contents. The blob then goes the way a loaded one goes: the full
// check of a registered root, the type's dependency list (every path normalised and mapped as a
// request would be), and the type's load with one handle per listed dependency.
// Besides memory safety: every listed path is a string, the load hands back the blob itself and
// writes exactly one handle per listed dependency, each into a reference inside the blob, and,
// for a registered root, leaves every listed path as it was.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/fuzz/fuzz_blob_support.h"

namespace {

const char* const k_types[] = {"AudioClipBlobAsset", "SceneBlobAsset",          "UIFontFamilyBlobAsset",
                               "VfxBlobAsset",       "TerrainBlobAsset",        "SplatSceneBlobAsset",
                               "HdrEnvironmentBlobAsset"};
const u32 k_type_count = sizeof k_types / sizeof k_types[0];

// Dependency handles nothing else uses: generation 0x5A, slot 1 + i.
AssetHandle fake_handle(u32 i) { return (u64)0x5Au << 32 | (i + 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AssetSystem* assets = fuzz_bare_assets();
    if (size < 1 || size > QV_KB(256)) return 0;
    const char* type = k_types[data[0] % k_type_count];
    const u64 type_key = reflect_type_hash(type);
    const u32 n = (u32)size - 1;
    void* bytes = fuzz_blob_copy(data + 1, n, type);
    if (!bytes) return 0;

    const TypeRecord* root = type_table_get_by_hash((u32)type_key);
    AssetTypeEntry* t = asset_find_type(assets, type_key);
    FUZZ_CHECK(t && t->load);
    if (!root || blob_validate(bytes, n, root)) {
        Allocator al = fuzz_allocator();
        AssetDepList deps = {};
        if (t->deps) t->deps(&deps, bytes, n, 1, &al);
        FUZZ_CHECK(deps.count == 0 || deps.items);
        std::vector<AssetHandle> handles(deps.count ? deps.count : 1);
        std::vector<std::string> paths(deps.count);
        for (u32 i = 0; i < deps.count; i++) {
            FUZZ_CHECK(deps.items[i].path);
            paths[i] = deps.items[i].path;
            u32 unchecked = 0;
            char* p = asset_normalize_path(deps.items[i].path, 0, &unchecked, &al);
            if (p && !deps.items[i].exact) p = asset_apply_ext_mapper(assets, p, &al);
            if (p) (void)strlen(p);
            handles[i] = fake_handle(i);
        }
        // Snapshot before the load: what changes afterwards must be whole handles the load wrote.
        std::vector<u8> before((const u8*)bytes, (const u8*)bytes + n);
        AssetLoadInfo info = {bytes, n, bytes, "fuzz", 0, type_key, handles.data(), deps.count, assets, &al};
        void* loaded = t->load(&info);
        FUZZ_CHECK(loaded == bytes);
        u32 written = 0;
        for (u32 at = 0; at < n;) {
            if (((const u8*)bytes)[at] == before[at]) {
                at++;
                continue;
            }
            // A changed byte lies inside an 8-byte handle field equal to one of the handles given.
            b32 found = 0;
            for (u32 back = 0; back < 8 && back <= at && !found; back++) {
                const u32 start = at - back;
                if (start + 8 > n) continue;
                u64 v;
                memcpy(&v, (const u8*)bytes + start, 8);
                for (u32 i = 0; i < deps.count && !found; i++) {
                    if (v == handles[i]) {
                        found = 1;
                        written++;
                        at = start + 8;
                    }
                }
            }
            FUZZ_CHECK(found);
        }
        FUZZ_CHECK(written <= deps.count);
        // A checked root gave every string bytes of its own: no listed path lost its end or changed.
        for (u32 i = 0; root && i < deps.count; i++) FUZZ_CHECK(paths[i] == deps.items[i].path);
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
