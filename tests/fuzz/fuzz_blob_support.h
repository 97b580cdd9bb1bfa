// What the blob fuzz targets share: a stamped copy of the input as the asset system hands blobs
// on, and one bare asset system with the built-in blob types for the process.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "tests/fuzz/fuzz_support.h"

// An exact-size, 16-aligned copy of size bytes (free it), its header stamped with the magic, the
// version, the size and root_type: the checks the asset system makes before any reader runs, so
// the fuzzer spends its time on the contents. Null when size cannot hold a header.
inline void* fuzz_blob_copy(const uint8_t* data, size_t size, const char* root_type) {
    void* bytes = nullptr;
    if (size < sizeof(BlobAssetHeader) || posix_memalign(&bytes, 16, size) != 0) return nullptr;
    memcpy(bytes, data, size);
    BlobAssetHeader* h = (BlobAssetHeader*)bytes;
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_size = size;
    h->asset_type_hash = reflect_type_hash(root_type);
    return bytes;
}

// A bare asset system (no catalog request) with the built-in types and mappers, made once.
inline AssetSystem* fuzz_bare_assets() {
    static AssetSystem* assets = [] {
        fuzz_engine_types_ready();
        AssetSystemDesc d = {};
        d.bare = 1;
        d.system_heap_size = QV_MB(64);
        d.lane_heap_size = QV_MB(16);
        AssetSystem* a = asset_system_create(&d);
        asset_register_builtin_types(a);
        fuzz_quiet_log();
        return a;
    }();
    return assets;
}
