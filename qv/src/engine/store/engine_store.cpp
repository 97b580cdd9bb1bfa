// The SDK root: install folder names, manifests and receipts, listings, the hub
// configuration, and the helpers the other store sources share.
#include "qv/src/engine/store/engine_store.h"

#include <string.h>

#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/os/os_file.h"

#ifndef QV_BUILD_STORE_BASE_URL
#define QV_BUILD_STORE_BASE_URL ""
#endif
#ifndef QV_BUILD_STORE_PUBLIC_KEY
#define QV_BUILD_STORE_PUBLIC_KEY ""
#endif

// ---------------------------------------------------------------------------
// Build settings

const char* engine_store_default_base_url() { return QV_BUILD_STORE_BASE_URL; }

static i32 hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

b32 engine_store_default_public_key(u8 out[32]) {
    const char* hex = QV_BUILD_STORE_PUBLIC_KEY;
    if (strlen(hex) != 64) {
        return 0;
    }
    for (u32 i = 0; i < 32; i++) {
        const i32 hi = hex_digit(hex[2 * i]);
        const i32 lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return 0;
        }
        out[i] = (u8)(hi << 4 | lo);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Shared helpers

const TypeRecord* store_type(const char* name) {
    const TypeRecord* t = type_table_is_finalized() ? type_table_get(name) : nullptr;
    QV_ASSERT_MSG(t != nullptr, ENGINE_STORE_MSG_TYPE_MISSING, name);
    return t;
}

b32 store_is_dir(const char* path) {
    const u32 a = os_path_attributes(path);
    return a != OS_INVALID_FILE_ATTRIBUTES && (a & OS_FILE_ATTRIBUTE_DIRECTORY) != 0;
}

b32 store_is_link(const char* path) {
    const u32 a = os_path_attributes(path);
    return a != OS_INVALID_FILE_ATTRIBUTES && (a & OS_FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

b32 store_remove_tree(const char* path) {
    const u32 a = os_path_attributes(path);
    if (a == OS_INVALID_FILE_ATTRIBUTES) {
        return 1;
    }
    if ((a & OS_FILE_ATTRIBUTE_REPARSE_POINT) || !(a & OS_FILE_ATTRIBUTE_DIRECTORY)) {
        return os_delete_file(path);  // a link goes itself, never its target
    }
    return os_directory_remove_tree(path, 0);
}

b32 store_list(const char* dir, Allocator* scratch, OsDirEntryList* list) {
    list->capacity = 64;
    list->count = 0;
    list->max_capacity = 0;
    list->items = (OsDirEntry*)scratch->alloc(scratch->user, 64 * sizeof(OsDirEntry), 16, 1);
    list->allocator = scratch;
    void* buffer = scratch->alloc(scratch->user, STORE_LISTING_BUFFER_BYTES, 16, 0);
    return os_read_dir(dir, buffer, STORE_LISTING_BUFFER_BYTES, scratch, list);
}

void* store_read_doc(const char* path, const TypeRecord* type, Allocator* allocator, u32* why) {
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    OsFileData f;
    os_read_file(&f, path, &s.allocator);
    void* blob = nullptr;
    if (!f.ok) {
        *why = STORE_DOC_UNREADABLE;
    } else {
        u32 size = 0;
        blob = qvtext_cook_blob((const char*)f.data, (u32)f.size, type, &size, allocator);
        *why = blob ? 0 : STORE_DOC_CORRUPT;
    }
    tctx_temp_end(&s.temp);
    return blob;
}

b32 store_write_doc(const char* path, const TypeRecord* type, const void* blob, u32 sb_capacity) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    StringBuilder sb;
    sb_create(&sb, sb_capacity, &s.allocator);
    qvtext_write_header(&sb, type, blob, STORE_DOC_VERSION);
    const b32 ok = qvtext_make_parent_dir(path) && os_write_file(path, sb_data(&sb), sb_len(&sb));
    tctx_temp_end(&s.temp);
    return ok;
}

// ---------------------------------------------------------------------------
// Names

b32 engine_store_segment_valid(const char* name) {
    if (!name || !name[0] || cstr_equal(name, ".") || cstr_equal(name, "..")) {
        return 0;
    }
    for (const char* p = name; *p; p++) {
        if (*p == '/' || *p == '\\' || *p == ':') {
            return 0;
        }
    }
    return 1;
}

char* engine_store_version_dir_name(Allocator* allocator, const char* version, b32 source) {
    if (!version) {
        version = "";
    }
    if (source && !cstr_ends_with(version, "-source")) {
        return store_printf(allocator, "%-source", version);
    }
    return store_printf(allocator, "%", version);
}

char* engine_store_resolve_version_dir(Allocator* allocator, const char* root, const char* version, b32 source) {
    (void)root;
    return engine_store_version_dir_name(allocator, version, source);
}

b32 engine_store_install_matches(const char* root, const char* folder, const TypeRecord* manifest_type) {
    if (!root || !folder) {
        return 0;
    }
    const TypeRecord* type = manifest_type ? manifest_type : store_type("QvSdkManifest");
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* path = store_printf(&s.allocator, "%/%/qvsdk.qvt", root, folder);
    u32 why = 0;
    const QvSdkManifest* m = (const QvSdkManifest*)store_read_doc(path, type, &s.allocator, &why);
    b32 match = 0;
    if (m) {
        const b32 source = cstr_equal(blob_string_get(&m->mode), "source");
        match = cstr_equal(folder, engine_store_version_dir_name(&s.allocator, blob_string_get(&m->version), source));
    }
    tctx_temp_end(&s.temp);
    return match;
}

// ---------------------------------------------------------------------------
// Listings

static u64 tree_size(const char* folder, Allocator* scratch) {
    TempScope t;
    arena_temp_begin(&t, allocator_get_arena(scratch));
    OsDirEntryList list;
    u64 total = 0;
    if (store_list(folder, scratch, &list)) {
        for (u32 pass = 0; pass < 2; pass++) {  // the folder's files, then its sub-folders
            for (u32 i = 0; i < list.count; i++) {
                const OsDirEntry* e = &list.items[i];
                const b32 is_dir = (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (is_dir != (pass == 1) || (is_dir && (e->attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT))) {
                    continue;
                }
                const char* path = store_printf(scratch, "%/%", folder, e->name);
                total += is_dir ? tree_size(path, scratch) : os_file_size(path);
            }
        }
    }
    arena_temp_end(&t);
    return total;
}

u64 engine_store_tree_size(const char* folder) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const u64 total = tree_size(folder, &s.allocator);
    tctx_temp_end(&s.temp);
    return total;
}

b32 engine_store_list_installs(const char* root, StoreInstallList* out, Allocator* allocator) {
    if (!out->allocator) {
        out->allocator = allocator;
        out->capacity = 0;
        out->count = 0;
        out->rows = nullptr;
    }
    const TypeRecord* type = store_type("QvSdkManifest");
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(out->allocator));
    OsPathList dirs;
    os_list_dirs(&dirs, root, &s.allocator);
    for (u32 i = 0; i < dirs.count; i++) {
        const char* folder = dirs.paths[i];
        if (cstr_equal(store_last_segment(folder), ".staging")) {
            continue;
        }
        u32 why = 0;
        const char* manifest_path = store_printf(&s.allocator, "%/qvsdk.qvt", folder);
        const QvSdkManifest* m = (const QvSdkManifest*)store_read_doc(manifest_path, type, &s.allocator, &why);
        if (!m) {
            QV_WARN(STORE_TAG, why == STORE_DOC_UNREADABLE ? ENGINE_STORE_MSG_MISSING_MANIFEST : ENGINE_STORE_MSG_CORRUPT_MANIFEST,
                    folder);
            continue;
        }
        if (out->count == out->capacity) {
            if (out->max_capacity && out->count >= out->max_capacity) {
                continue;
            }
            out->rows = (StoreInstallEntry*)array_grow(out->rows, &out->capacity, out->count + 1,
                                                       sizeof(StoreInstallEntry), out->max_capacity, out->allocator, 1);
            if (!out->rows || out->count >= out->capacity) {
                continue;
            }
        }
        StoreInstallEntry* row = &out->rows[out->count++];
        memset(row, 0, sizeof *row);
        cstr_copy_bounded(row->version, blob_string_get(&m->version), sizeof row->version);
        cstr_copy_bounded(row->git_sha, blob_string_get(&m->git_sha), sizeof row->git_sha);
        cstr_copy_bounded(row->platform, blob_string_get(&m->platform), sizeof row->platform);
        cstr_copy_bounded(row->mode, m->mode.len ? blob_string_get(&m->mode) : "precompiled", sizeof row->mode);
        row->size_bytes = tree_size(folder, &s.allocator);
    }
    tctx_temp_end(&s.temp);
    return 1;
}

u32 engine_store_list_components(const char* root, const char* folder, StoreComponentEntry* rows, u32 capacity,
                                 b32* out_no_folder) {
    if (out_no_folder) {
        *out_no_folder = 0;
    }
    const TypeRecord* type = store_type("QvComponentReceipt");
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* dir = store_printf(&s.allocator, "%/%/components", root, folder);
    u32 count = 0;
    if (!store_is_dir(dir)) {
        if (out_no_folder) {
            *out_no_folder = 1;
        }
    } else {
        OsPathList files;
        os_list_files(&files, dir, ".qvt", &s.allocator);
        for (u32 i = 0; i < files.count && count < capacity; i++) {
            u32 why = 0;
            const QvComponentReceipt* r =
                (const QvComponentReceipt*)store_read_doc(files.paths[i], type, &s.allocator, &why);
            if (!r) {
                QV_WARN(STORE_TAG, why == STORE_DOC_UNREADABLE ? ENGINE_STORE_MSG_READ_RECEIPT_FAILED : ENGINE_STORE_MSG_CORRUPT_RECEIPT,
                        files.paths[i]);
                continue;
            }
            StoreComponentEntry* row = &rows[count++];
            memset(row, 0, sizeof *row);
            cstr_copy_bounded(row->name, blob_string_get(&r->name), sizeof row->name);
            cstr_copy_bounded(row->git_sha, blob_string_get(&r->git_sha), sizeof row->git_sha);
            cstr_copy_bounded(row->built_at, blob_string_get(&r->built_at), sizeof row->built_at);
            const u32 n = blob_ptr_count(&r->files);
            const StringBlob* entries =
                (const StringBlob*)blob_ptr_get(&r->files, "StringBlob", reflect_type_hash("StringBlob"), sizeof(StringBlob));
            row->file_count = n;
            for (u32 k = 0; k < n; k++) {
                OsFileInfo info;
                const char* p = store_printf(&s.allocator, "%/%/%", root, folder, blob_string_get(&entries[k]));
                if (os_file_stat(&info, p)->exists) {
                    row->bytes += info.size;
                }
            }
        }
    }
    tctx_temp_end(&s.temp);
    return count;
}

// ---------------------------------------------------------------------------
// Hub configuration

b32 engine_store_read_hub_config(const char* path, void** out_blob, Allocator* allocator) {
    *out_blob = nullptr;
    u32 why = 0;
    void* blob = store_read_doc(path, store_type("QvHubConfig"), allocator, &why);
    if (!blob) {
        if (why == STORE_DOC_CORRUPT) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_PARSE_FAILED, path);
        }
        return 0;
    }
    *out_blob = blob;
    return 1;
}

static void push_text(BlobBuilder* b, StringBlob* out, const char* text) {
    blob_builder_push_string(b, out, text ? text : "", text ? (u32)strlen(text) : 0);
}

b32 engine_store_write_hub_config(const char* path, const StoreHubFields* fields) {
    const TypeRecord* type = store_type("QvHubConfig");
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, s.temp.arena);
    u32 root_pos = 0;
    blob_builder_alloc_pos(&b, sizeof(QvHubConfig), 8, &root_pos);
    auto root = [&]() { return (QvHubConfig*)blob_builder_address_of(&b, root_pos); };
    push_text(&b, &root()->default_version, fields->default_version);
    push_text(&b, &root()->last_seen_utc, fields->last_seen_utc);
    push_text(&b, &root()->install_choice, fields->install_choice);
    blob_header_init(&b, &root()->header, type);
    void* blob = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &s.allocator, &blob, &size);
    const b32 ok = store_write_doc(path, type, blob, 4096);
    tctx_temp_end(&s.temp);
    if (!ok) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_WRITE_FAILED, path);
    }
    return ok;
}
