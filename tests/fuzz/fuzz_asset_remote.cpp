// The asset system over a remote root: the catalog fetch and a cooked asset, each answered by a
// loopback peer (served from the waiting loop) with response bytes from the input, parsed by the
// program's HTTP client and handled by the asset system as a server's answers are (status and
// body checks, the blob checks, the type's dependencies, which go to the peer too, and its load). The first byte picks
// the asset's type; the next two (little-endian) give the length of the catalog's response; the
// rest answers every other path. Besides memory safety: every request settles (the peer always
// closes) as ready or failed, and an indexed catalog contains each path it lists.
#include <sched.h>
#include <string.h>

#include <string>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/os/os_thread.h"
#include "tests/fuzz/fuzz_http_peer.h"

namespace {

const char* const k_types[] = {"AudioClipBlobAsset", "UIFontFamilyBlobAsset", "VfxBlobAsset",
                               "SceneBlobAsset", "AssetCatalogBlob"};
const u32 k_type_count = sizeof k_types / sizeof k_types[0];

b32 settled(AssetSystem* a, AssetHandle h) {
    const u32 s = asset_get_state(a, h);
    return s == ASSET_STATE_READY || s == ASSET_STATE_FAILED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 3 || size > QV_KB(256)) return 0;
    FuzzHttpPeer* peer = fuzz_http_peer();
    static const std::string root = fuzz_http_peer_url(peer) + "/";
    const char* type = k_types[data[0] % k_type_count];
    size_t catalog_len = (size_t)data[1] | (size_t)data[2] << 8;
    if (catalog_len > size - 3) catalog_len = size - 3;
    fuzz_http_peer_set(peer, "/catalog.qva", data + 3, catalog_len);
    fuzz_http_peer_set(peer, nullptr, data + 3 + catalog_len, size - 3 - catalog_len);

    AssetSystemDesc d = {};
    d.system_heap_size = QV_MB(8);
    d.lane_heap_size = QV_MB(8);
    d.commit_chunk = QV_KB(64);
    d.root_url = root.c_str();
    d.http_only = 1;  // nothing fetched is written
    AssetSystem* a = asset_system_create(&d);
    FUZZ_CHECK(a && a->catalog);
    AssetLoadDesc load = {};
    load.path = "cooked/fuzz.qva";
    load.tag = type;
    const AssetHandle h = asset_load(a, &load);
    for (u32 spins = 0;; spins++) {
        FUZZ_CHECK(spins < 200000);
        // One frame of the one lane, as the frame driver runs it.
        asset_lane_update(a, 0);
        asset_commit(a, 1);
        asset_catalog_index(a);
        if (asset_system_is_idle(a) && settled(a, a->catalog) && settled(a, h)) break;
        if (fuzz_http_peer_serve(peer)) continue;
        if (spins > 1000) os_sleep_us(50);
        else sched_yield();
    }
    if (asset_catalog_is_indexed(a)) {
        const AssetCatalogBlob* c = asset_catalog_get(a);
        FUZZ_CHECK(c != nullptr);
        const AssetCatalogEntryBlob* e = (const AssetCatalogEntryBlob*)blob_ptr_get(
            &c->entries, "AssetCatalogEntryBlob", reflect_type_hash("AssetCatalogEntryBlob"), 24);
        for (u32 i = 0; i < blob_ptr_count(&c->entries); i++) FUZZ_CHECK(asset_catalog_contains(a, blob_string_get(&e[i].path)));
    }
    asset_system_destroy(a);
    fuzz_end_input();
    return 0;
}
