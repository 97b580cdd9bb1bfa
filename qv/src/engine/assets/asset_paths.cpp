// Path normalisation, extension mappers and the catalog of cooked assets.
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/assets/asset_internal.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_sync.h"

// Turns requested paths into paths of cooked files and answers which cooked assets the catalog
// lists. Normalisation places a path under cooked/ or assets/, while extension mappers replace a
// source path by that of its cooked output. asset_catalog_index builds a hash table from the
// loaded catalog blob, and asset_catalog_contains finds nothing until that has happened. Assets
// added at run time go to a separate list, which asset_catalog_resolve searches before the blob.
// The mapper list and the run-time list are extended under the system's lock.
#define ASSET_SHADER_BACKEND "vulkan"

static b32 starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The result is a fresh block even when a is empty, so callers use an empty prefix to copy a path.
// Null means the allocation failed.
static char* concat(Allocator* allocator, const char* a, const char* b) {
    const u64 la = strlen(a), lb = strlen(b);
    char* out = (char*)allocator->alloc(allocator->user, la + lb + 1, 16, 0);
    if (!out) return nullptr;
    memcpy(out, a, la);
    memcpy(out + la, b, lb);
    out[la + lb] = 0;
    return out;
}

char* asset_normalize_path(const char* path, b32 remote, u32* out_unchecked, Allocator* allocator) {
    if (!path || !allocator) return nullptr;
    // One leading separator is dropped, so "/ui/a.png" and "ui/a.png" give the same result.
    if (path[0] == '/' || path[0] == '\\') path++;
    const b32 shader = starts_with(path, "shaders/") && cstr_ends_with(path, ".glsl");
    if (starts_with(path, "assets/")) {
        // path + 7 steps over "assets/": with remote set, "assets/a.png" becomes "cooked/a.png";
        // otherwise it is copied unchanged.
        return remote ? concat(allocator, "cooked/", path + 7) : concat(allocator, "", path);
    }
    if (shader || starts_with(path, "cooked/")) return concat(allocator, "", path);
    if (remote) return concat(allocator, "cooked/", path);
    char* cooked = concat(allocator, "cooked/", path);
    // A caller that passes out_unchecked gets the cooked path without a look at the disk, and the
    // flag says so. The other returns do not write the flag, so the caller must clear it
    // beforehand.
    if (out_unchecked) {
        *out_unchecked = 1;
        return cooked;
    }
    // The cooked file wins over the source. When neither exists, the cooked path is still
    // returned.
    if (cooked && os_file_exists(cooked)) return cooked;
    char* source = concat(allocator, "assets/", path);
    if (source && os_file_exists(source)) return source;
    return cooked;
}

char* asset_resolve_path(AssetSystem* assets, const char* path, Allocator* allocator) {
    // A root_url makes the system remote, which skips the file tests; a null system counts as
    // local.
    return asset_normalize_path(path, assets ? assets->root_url != nullptr : 0, nullptr, allocator);
}

// The extension of the file name (from its last '.'), or null.
static const char* path_ext(const char* path) {
    // Only dots behind the last separator count, so "v1.2/mesh" has no extension. The result
    // points into path and includes the dot.
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    const char* dot = nullptr;
    for (const char* p = name; *p; p++) {
        if (*p == '.') dot = p;
    }
    return dot;
}

const AssetExtMapper* asset_find_ext_mapper(AssetSystem* assets, const char* path) {
    if (!assets || !path) return nullptr;
    const char* ext = path_ext(path);
    if (!ext) return nullptr;
    for (u32 i = 0; i < assets->mapper_count; i++) {
        // The comparison includes the dot and is case-sensitive: ".PNG" does not find the mapper
        // of ".png".
        if (strcmp(assets->mappers[i].extension, ext) == 0) return &assets->mappers[i];
    }
    return nullptr;
}

// The result is either a new string or path itself with const cast away, so it must not be written
// to or freed before it is compared with path. path comes back when no mapper fits or the mapper
// returns null.
char* asset_apply_ext_mapper(AssetSystem* assets, const char* path, Allocator* allocator) {
    const AssetExtMapper* m = asset_find_ext_mapper(assets, path);
    if (!m || !m->mapper) return (char*)path;
    const char* ext = path_ext(path);
    char* out = m->mapper(path, allocator, ext, (u32)strlen(ext));
    return out ? out : (char*)path;
}

void asset_add_ext_mapper(AssetSystem* assets, const char* extension, AssetExtMapperFn mapper) {
    os_mutex_lock(assets->lock);
    asset_list_push(&assets->allocator, (void**)&assets->mappers, &assets->mapper_count, &assets->mapper_capacity,
                    sizeof(AssetExtMapper));
    // Only the pointer to extension is kept, so the string must live as long as the mapper list.
    // The push has already counted the new element, which is why it is filled before the lock is
    // released.
    assets->mappers[assets->mapper_count - 1] = AssetExtMapper{extension, mapper};
    os_mutex_unlock(assets->lock);
}

static char* map_text_document(const char* path, Allocator* allocator, const char*, u32) {
    return asset_cooked_path(path, allocator);
}

static char* map_model(const char* path, Allocator* allocator, const char*, u32) {
    CookSettings s;
    // The default cook settings are used here and in map_single_file, so the path does not depend
    // on settings chosen for a single asset.
    return cook_output_folder_path(cook_settings_default(&s), path, allocator);
}

static char* map_single_file(const char* path, Allocator* allocator, const char*, u32) {
    CookSettings s;
    return cook_output_path(cook_settings_default(&s), path, allocator);
}

static char* map_shader(const char* path, Allocator* allocator, const char*, u32) {
    const char* name = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    const char* dot = path_ext(name);
    const u32 stem_len = dot ? (u32)(dot - name) : (u32)strlen(name);
    // "shaders/fx/sky.glsl" becomes "cooked/shaders/sky_vulkan.qva". The source folder is lost, so
    // shader file names must differ across folders.
    return string_formatf(allocator, "cooked/shaders/%_%.qva", fmt_str(name, stem_len), ASSET_SHADER_BACKEND).value;
}

void asset_register_builtin_mappers(AssetSystem* assets) {
    static const struct {
        const char* ext;
        AssetExtMapperFn fn;
    } builtins[] = {
        {".qvt", map_text_document}, {".glb", map_model},        {".vrm", map_model},
        {".gltf", map_model},        {".hdr", map_single_file},  {".png", map_single_file},
        {".jpg", map_single_file},   {".wav", map_single_file},  {".ttf", map_single_file},
        {".otf", map_single_file},   {".glsl", map_shader},
    };
    // Lookups stop at the first match, so a mapper added for the same extension before this call
    // takes precedence, and one added later is not reached.
    for (const auto& b : builtins) asset_add_ext_mapper(assets, b.ext, b.fn);
}

// ---------------------------------------------------------------------------
// Catalog

const AssetCatalogBlob* asset_catalog_get(AssetSystem* assets) {
    // Null for as long as the catalog asset is not ready, which includes one that failed.
    if (!assets || !asset_is_ready(assets, assets->catalog)) return nullptr;
    return (const AssetCatalogBlob*)asset_get_data(assets, assets->catalog);
}

// The entries of a ready catalog, or null (count 0) when the array is not one of 24-byte entries.
static const AssetCatalogEntryBlob* catalog_entries(const AssetCatalogBlob* catalog, u32* count) {
    *count = 0;
    const BlobPtr* p = &catalog->entries;
    if (p->size == 0) return nullptr;
    // Element size, whole number of elements and type hash must all agree: 48 bytes hold 2
    // entries, 50 bytes are refused.
    if (p->type_size != sizeof(AssetCatalogEntryBlob) || p->size % sizeof(AssetCatalogEntryBlob) != 0 ||
        p->typehash != reflect_type_hash("AssetCatalogEntryBlob")) {
        return nullptr;
    }
    *count = p->size / (u32)sizeof(AssetCatalogEntryBlob);
    // The offset counts from the BlobPtr itself, so p must point into the blob and not at a copy.
    return (const AssetCatalogEntryBlob*)((const u8*)p + p->offset);
}

static u32 catalog_hash(const char* path) {
    // Zero marks a free slot in catalog_hashes, so a path hashing to 0 is filed under 1. Indexing
    // and lookup must both use this function or they would disagree.
    const u32 h = asset_path_hash(path);
    return h ? h : 1;
}

// Says once, with where it was looked for, that the cooked data has no catalog or a damaged one.
static void asset_catalog_report(AssetSystem* assets) {
    // A fixed text is hashed instead of a path, so all catalog reports share one key and a second
    // one ends here.
    if (!asset_first_warning(assets, asset_path_hash("cooked data: the catalog"))) return;
    const char* name = asset_get_path(assets, assets->catalog);
    if (!name) name = "catalog.qva";
    if (assets->root_url) {
        QV_WARN("assets", ASSET_MSG_CATALOG_NOT_FETCHED, assets->root_url, name);
        return;
    }
    // Where the file system was asked: in the content folder when one is set.
    OsNativePath np;
    const char* looked = os_native_path_begin(&np, name, nullptr);
    char where[1024];
    // A relative path gets the current directory in front, so the message shows the full place:
    // "/game" and "cooked/catalog.qva" give "/game/cooked/catalog.qva".
    if (looked[0] != '/' && os_current_dir(where, sizeof where)) {
        const u64 n = strlen(where);
        snprintf(where + n, sizeof where - n, "/%s", looked);
    } else {
        snprintf(where, sizeof where, "%s", looked);
    }
    os_native_path_end(&np);
    // A file that exists but did not load is reported as damaged, an absent one as missing.
    QV_WARN("assets", os_file_exists(name) ? ASSET_MSG_CATALOG_DAMAGED : ASSET_MSG_NO_CATALOG, where);
}

void asset_catalog_index(AssetSystem* assets) {
    // Repeated calls are fine: a finished index returns at once, and a catalog still loading
    // leaves the flag clear so that a later call tries again.
    if (!assets || assets->catalog_indexed || !assets->catalog) return;
    if (asset_get_state(assets, assets->catalog) == ASSET_STATE_FAILED) asset_catalog_report(assets);
    const AssetCatalogBlob* catalog = asset_catalog_get(assets);
    if (!catalog) return;
    u32 count = 0;
    const AssetCatalogEntryBlob* entries = catalog_entries(catalog, &count);
    // An empty array is a valid catalog and gets an empty index; only a non-empty one that
    // catalog_entries refuses ends up here.
    if (catalog->entries.size && !entries) {
        // Not a catalog this program can read: it answers like a failed one.
        AssetEntry* e = asset_get_entry(assets, assets->catalog);
        if (e) e->state = ASSET_STATE_FAILED;
        asset_catalog_report(assets);
        return;
    }
    // The size is a power of two so that size - 1 works as a mask, and at least twice count so
    // that each probe meets a free slot. For 20 entries it grows from 16 over 32 to 64.
    u32 size = 16;
    while (size < 2 * count) size *= 2;
    Allocator* al = &assets->allocator;
    // The hashes must start at zero, since the probe below takes any other value for an occupied
    // slot.
    assets->catalog_hashes = (u32*)al->alloc(al->user, (u64)size * 4, 16, 1);
    assets->catalog_types = (u64*)al->alloc(al->user, (u64)size * 8, 16, 1);
    assets->catalog_indexes = (u32*)al->alloc(al->user, (u64)size * 4, 16, 1);
    QV_ASSERT(assets->catalog_hashes && assets->catalog_types && assets->catalog_indexes);
    assets->catalog_mask = size - 1;
    for (u32 i = 0; i < count; i++) {
        const u32 h = catalog_hash(blob_string_get(&entries[i].path));
        // Linear probing: under a mask of 15, hashes 5 and 21 both start at slot 5, and the second
        // moves on to slot 6.
        u32 pos = h & assets->catalog_mask;
        while (assets->catalog_hashes[pos]) pos = (pos + 1) & assets->catalog_mask;
        assets->catalog_hashes[pos] = h;
        assets->catalog_types[pos] = entries[i].type_id;
        assets->catalog_indexes[pos] = i;
    }
    // Set last, because the lookups test this flag before they use the tables.
    assets->catalog_indexed = 1;
}

b32 asset_catalog_is_indexed(AssetSystem* assets) { return assets ? assets->catalog_indexed : 0; }

b32 asset_catalog_contains(AssetSystem* assets, const char* path) {
    if (!assets || !path || !assets->catalog_indexed) return 0;
    const AssetCatalogBlob* catalog = asset_catalog_get(assets);
    if (!catalog) return 0;
    u32 count = 0;
    const AssetCatalogEntryBlob* entries = catalog_entries(catalog, &count);
    const u32 h = catalog_hash(path);
    for (u32 pos = h & assets->catalog_mask; assets->catalog_hashes[pos]; pos = (pos + 1) & assets->catalog_mask) {
        // Different paths can share a hash, so the string comparison decides. It is exact: path
        // must be spelled as the catalog has it.
        if (assets->catalog_hashes[pos] == h && assets->catalog_indexes[pos] < count &&
            strcmp(blob_string_get(&entries[assets->catalog_indexes[pos]].path), path) == 0) {
            return 1;
        }
    }
    return 0;
}

// Finds the source a cooked asset came from: "ui/menu.qvt" is looked up as "cooked/ui/menu.qva".
// The result is a copy from allocator, or null when no entry with a source fits.
char* asset_catalog_resolve(AssetSystem* assets, const char* path, Allocator* allocator) {
    if (!assets || !path || !*path || !allocator) return nullptr;
    ScratchScope s;
    // The arena behind allocator is passed along because out has to outlive the tctx_temp_end
    // below.
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    String rel = {(char*)path, (u32)strlen(path)};
    String replaced = string_replace_all(rel, String{(char*)".qvt", 4}, String{(char*)".qva", 4}, &s.allocator);
    char* cooked = concat(&s.allocator, "cooked/", replaced.value ? replaced.value : "");
    const char* found = nullptr;
    os_mutex_lock(assets->lock);
    for (u32 i = 0; i < assets->runtime_catalog_count && !found; i++) {
        const AssetCatalogRuntimeEntry* r = &assets->runtime_catalog[i];
        if (r->source_path[0] && strcmp(r->path, cooked) == 0) found = r->source_path;
    }
    // found points at a string the system owns, so it is copied while the lock is still held.
    char* out = found ? string_dup_n(allocator, found, (u32)strlen(found)) : nullptr;
    os_mutex_unlock(assets->lock);
    if (!out && assets->catalog_indexed) {
        const AssetCatalogBlob* catalog = asset_catalog_get(assets);
        u32 count = 0;
        const AssetCatalogEntryBlob* entries = catalog ? catalog_entries(catalog, &count) : nullptr;
        for (u32 i = 0; i < count; i++) {
            const char* src = blob_string_get(&entries[i].source_path);
            // Entries without a source are passed over, as in the run-time list.
            if (src[0] && strcmp(blob_string_get(&entries[i].path), cooked) == 0) {
                out = string_dup_n(allocator, src, entries[i].source_path.len);
                break;
            }
        }
    }
    tctx_temp_end(&s.temp);
    return out;
}

void asset_catalog_add(AssetSystem* assets, const char* cooked_path, u64 type_id, const char* source_path) {
    if (!assets || !cooked_path) return;
    os_mutex_lock(assets->lock);
    for (u32 i = 0; i < assets->runtime_catalog_count; i++) {
        // The first entry for a cooked path stays; a later call with another type or source
        // changes nothing.
        if (strcmp(assets->runtime_catalog[i].path, cooked_path) == 0) {
            os_mutex_unlock(assets->lock);
            return;
        }
    }
    Allocator* al = &assets->allocator;
    asset_list_push(al, (void**)&assets->runtime_catalog, &assets->runtime_catalog_count,
                    &assets->runtime_catalog_capacity, sizeof(AssetCatalogRuntimeEntry));
    AssetCatalogRuntimeEntry* r = &assets->runtime_catalog[assets->runtime_catalog_count - 1];
    r->path = string_dup_n(al, cooked_path, (u32)strlen(cooked_path));
    r->type_id = type_id;
    // Both strings are copied, so the arguments may be temporary. A null source is stored as an
    // empty string, which lets asset_catalog_resolve read its first character without a null test.
    r->source_path = string_dup_n(al, source_path ? source_path : "", source_path ? (u32)strlen(source_path) : 0);
    os_mutex_unlock(assets->lock);
}

void* asset_read_material_shader_file(const char* material_path, Allocator* allocator, u32* out_size) {
    // Cleared first, so that each null return after it also reports a size of 0.
    if (out_size) *out_size = 0;
    if (!material_path || !allocator) return nullptr;
    const char* name = material_path;
    for (const char* p = material_path; *p; p++) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    const char* dot = path_ext(name);
    char file[1024];
    format_to_bufferf(file, sizeof file, "cooked/shaders/%_material.qva",
                      fmt_str(name, dot ? (u32)(dot - name) : (u32)strlen(name)));
    OsFileData f = {};
    os_read_file(&f, file, allocator);
    // Its readers take the size from the header: the header must tell the file's.
    b32 ok = f.ok;
    // The length test must come first, because the other branches read header fields that a
    // shorter file would not contain. Only the header is checked, not the data behind it.
    if (ok && f.size < sizeof(BlobAssetHeader)) {
        QV_ERROR("assets", ASSET_MSG_SHORT, file, f.size, (u32)sizeof(BlobAssetHeader));
        ok = 0;
    } else if (ok && ((const BlobAssetHeader*)f.data)->magic != BLOB_ASSET_MAGIC) {
        QV_ERROR("assets", ASSET_MSG_MAGIC, file, ((const BlobAssetHeader*)f.data)->magic, BLOB_ASSET_MAGIC);
        ok = 0;
    } else if (ok && ((const BlobAssetHeader*)f.data)->asset_size != f.size) {
        QV_ERROR("assets", ASSET_MSG_SIZE, file, ((const BlobAssetHeader*)f.data)->asset_size, f.size);
        ok = 0;
    }
    if (!ok) {
        // A rejected file still has its bytes loaded; they are given back when the allocator can
        // free. On success the block belongs to the caller.
        if (f.data && allocator->free) allocator->free(allocator->user, f.data);
        return nullptr;
    }
    if (out_size) *out_size = (u32)f.size;
    return f.data;
}
