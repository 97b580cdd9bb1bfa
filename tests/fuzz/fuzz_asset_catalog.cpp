// The asset system's two readers of blobs from disk: the catalog ("catalog.qva", loaded
// through the registry and indexed) and the cook stamp manifest ("cook_stamps.index",
// read by the cook cache). Every input is offered to both; whatever they accept is then
// queried and, for the manifest, written back and read again.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook_cache.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The manifest's output root: a folder of this process (the working directory is the caller's).
const char* ready() {
    static char dir[] = "/tmp/fuzz_asset_catalog-XXXXXX/cooked";
    static const bool once = [] {
        fuzz_context();
        engine_register_types();
        type_table_finalize();
        dir[sizeof dir - 8] = 0;
        FUZZ_CHECK(mkdtemp(dir) != nullptr);
        dir[sizeof dir - 8] = '/';
        FUZZ_CHECK(os_directory_create(dir));
        return true;
    }();
    (void)once;
    return dir;
}

void catalog(const uint8_t* data, size_t size) {
    AssetSystemDesc d = {};
    d.bare = 1;
    d.system_heap_size = QV_MB(8);
    d.lane_heap_size = QV_MB(8);
    d.commit_chunk = QV_KB(64);
    AssetSystem* a = asset_system_create(&d);
    asset_register_static_memory(a, "cooked/catalog.qva", data, (u32)size);
    AssetLoadDesc load = {};
    load.path = "catalog.qva";
    load.tag = "AssetCatalogBlob";
    a->catalog = asset_request(a, &load, 0);
    asset_lane_update(a, 0);
    asset_commit(a, 1);
    asset_catalog_index(a);
    const AssetCatalogBlob* c = asset_catalog_get(a);
    if (asset_catalog_is_indexed(a)) {
        FUZZ_CHECK(c != nullptr);
        const AssetCatalogEntryBlob* e = (const AssetCatalogEntryBlob*)blob_ptr_get(
            &c->entries, "AssetCatalogEntryBlob", reflect_type_hash("AssetCatalogEntryBlob"), 24);
        Allocator al = fuzz_allocator();
        for (u32 i = 0; i < blob_ptr_count(&c->entries); i++) {
            const char* path = blob_string_get(&e[i].path);
            FUZZ_CHECK(asset_catalog_contains(a, path));
            if (strncmp(path, "cooked/", 7) == 0) asset_catalog_resolve(a, path + 7, &al);
        }
    }
    asset_system_destroy(a);
}

void manifest(const char* root, const uint8_t* data, size_t size) {
    const std::string file = std::string(root) + "/" COOK_MANIFEST_NAME;
    if (!os_write_file(file.c_str(), data, size)) return;
    Allocator al = fuzz_allocator();
    CookSettings settings;
    cook_settings_default(&settings);
    settings.output_root = root;
    CookCache c;
    cook_cache_open(&c, &settings, &al, 1);
    const u32 count = c.stamp_count;
    for (u32 i = 0; i < count; i++) {
        const CookStamp* s = cook_cache_find(&c, c.stamps[i].key);
        FUZZ_CHECK(s != nullptr);
        FUZZ_CHECK(cook_cache_input_count(&c, s->key) == s->input_count);
        for (u32 k = 0; k < s->output_count; k++) FUZZ_CHECK(s->outputs[k] != nullptr);
    }
    if (count) {
        c.dirty = 1;
        FUZZ_CHECK(cook_cache_save(&c));
        cook_cache_close(&c);
        CookCache again;
        cook_cache_open(&again, &settings, &al, 1);
        FUZZ_CHECK(again.stamp_count == count);
        cook_cache_close(&again);
    } else {
        cook_cache_close(&c);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* root = ready();
    if (size > QV_MB(1)) return 0;
    // Read in place from 16-aligned memory of the exact size, so reads past the end show.
    void* bytes = nullptr;
    if (posix_memalign(&bytes, 16, size ? size : 1) != 0) return 0;
    if (size) memcpy(bytes, data, size);
    catalog((const uint8_t*)bytes, size);
    manifest(root, (const uint8_t*)bytes, size);
    free(bytes);
    fuzz_end_input();
    return 0;
}
