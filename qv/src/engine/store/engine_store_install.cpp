// Changing installs: the base-install swap and the component merge (the last
// step of their jobs), and the removals of a component by its receipt and of a
// whole install. An interruption never leaves an install that looks complete
// but is not: the old install stays aside until the new one is in place,
// receipts merge last, and a receipt goes only after everything it lists.
#include <string.h>

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/formats/zip.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_file_users.h"

// Moves staged trees into an install and takes them out again by renames and deletes under one
// root, where an install is root/version_folder. store_install_base and store_merge_components
// expect a job whose staging folder is already filled, and on failure they leave that folder to
// the caller. merge_entries walks a tree and hands single files to engine_store_merge_file.
// Component removal reads the receipt, checks the paths it lists and only then deletes, with
// remove_empty_upward clearing the folders left behind. Paths are built in scratch memory that
// ends with the call, so none may be kept.
static b32 path_exists(const char* path) { return os_path_attributes(path) != OS_INVALID_FILE_ATTRIBUTES; }

// The part before the last '/', or null when there is none.
static char* parent_of(Allocator* allocator, const char* path) {
    // The text before a trailing name is copied out, so "r/1/bin/x" gives "r/1/bin" while "x"
    // alone gives null. Callers must test for null before using the result.
    const char* slash = cstr_find_last_char(path, '/');
    return slash ? store_printf(allocator, "%", fmt_str(path, (u32)(slash - path))) : nullptr;
}

// ---------------------------------------------------------------------------
// Base install

b32 store_install_base(StoreJob* job) {
    // Swaps by two renames: target to target.old, then staging to target. For version folder "1.2"
    // these are root/1.2 and root/1.2.old. Returns 0 on failure.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    b32 ok = 0;
    const char* manifest = store_printf(&s.allocator, "%/qvsdk.qvt", job->staging);
    const char* target = store_printf(&s.allocator, "%/%", job->root, job->version_folder);
    const char* aside = store_printf(&s.allocator, "%.old", target);
    const b32 had_old = path_exists(target);
    // The manifest is checked before the old install is touched, so an incomplete staging folder
    // costs nothing.
    if (!os_file_exists(manifest)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_NO_MANIFEST_STAGED, job->staging);
    } else if (had_old && (!store_remove_tree(aside) || !os_rename_file(target, aside))) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_MOVE_ASIDE, target);
    } else if (os_rename_file(job->staging, target)) {
        // The old copy goes only after the new one is in place. Its removal is not checked,
        // because the install has already succeeded by then.
        if (had_old) {
            store_remove_tree(aside);
        }
        ok = 1;
    } else {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_MOVE_IN, target);
        // Renaming the old install back restores the state from before the call. Without an old
        // install there is nothing to restore.
        if (had_old) {
            os_rename_file(aside, target);
        }
    }
    tctx_temp_end(&s.temp);
    return ok;
}

// ---------------------------------------------------------------------------
// Merging

b32 engine_store_merge_file(const char* src, const char* dst) {
    // Moves one file by rename, making the destination's parent folder first. The source is gone
    // after success, so a merge cannot be run twice from the same staging folder.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    b32 ok = 0;
    const char* parent = parent_of(&s.allocator, dst);
    // A plain file standing where the parent folder must go is reported by name here; otherwise it
    // would surface only as a failed rename.
    if (parent && path_exists(parent) && !store_is_dir(parent)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_FILE_OCCUPIES, parent);
    } else {
        if (parent) {
            os_directory_create(parent);
        }
        ok = os_rename_file(src, dst);
        if (!ok) {
            // The rename has already failed at this point. This test only picks the clearer
            // message for a destination that is a folder.
            if (store_is_dir(dst)) {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_OVER_DIRECTORY, src, dst);
            } else {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_MERGE_FAILED, src, dst);
            }
        }
    }
    tctx_temp_end(&s.temp);
    return ok;
}

// Merges the entries of src into dst: its files, then its folders (all but `skip`, when given).
static b32 merge_entries(const char* src, const char* dst, const char* skip, Allocator* scratch) {
    // The listing and the joined paths of this level are dropped on return, so memory grows with
    // the depth of the tree and not with its total size.
    TempScope t;
    arena_temp_begin(&t, allocator_get_arena(scratch));
    OsDirEntryList list;
    b32 ok = store_list(src, scratch, &list);
    // Pass 0 takes files and pass 1 takes folders, and the first failure ends both. Entries moved
    // before a failure stay in dst.
    for (u32 pass = 0; pass < 2 && ok; pass++) {
        for (u32 i = 0; i < list.count && ok; i++) {
            const OsDirEntry* e = &list.items[i];
            // A link to a folder counts as a file here, so the link itself is renamed and its
            // target is never walked.
            const b32 is_dir = (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) && !(e->attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT);
            if (is_dir != (pass == 1) || (skip && is_dir && cstr_equal(e->name, skip))) {
                continue;
            }
            const char* from = store_printf(scratch, "%/%", src, e->name);
            const char* to = store_printf(scratch, "%/%", dst, e->name);
            // skip is not handed down, so only a top-level folder of that name is held back: with
            // "components", the entry "lib/components" still merges. Folders are created in dst
            // only as parents of files, so an empty folder in src does not appear there.
            ok = is_dir ? merge_entries(from, to, nullptr, scratch) : engine_store_merge_file(from, to);
        }
    }
    arena_temp_end(&t);
    return ok;
}

// Merges everything, with no folder held back. The emptied folders of src remain, and removing
// them is up to the caller.
b32 engine_store_merge_dir(const char* src, const char* dst) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const b32 ok = merge_entries(src, dst, nullptr, &s.allocator);
    tctx_temp_end(&s.temp);
    return ok;
}

// Works in three steps: check that every item has a staged receipt, merge all but the top-level
// components folder, then merge that folder. If the middle step fails, files already moved stay in
// the target but no staged receipt has reached it.
b32 store_merge_components(StoreJob* job) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    b32 ok = 1;
    // All receipts are checked before the first move, so a pack without one leaves the target
    // unchanged.
    for (u32 i = 0; i < job->item_count && ok; i++) {
        const char* receipt = store_printf(&s.allocator, "%/components/%.qvt", job->staging, job->items[i].name);
        if (!os_file_exists(receipt)) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_STAGED_RECEIPT, job->items[i].name, receipt);
            ok = 0;
        }
    }
    if (ok) {
        const char* target = store_printf(&s.allocator, "%/%", job->root, job->version_folder);
        ok = merge_entries(job->staging, target, "components", &s.allocator);
        // Receipts last: a component counts as installed only once all of its files are in place.
        const char* components = store_printf(&s.allocator, "%/components", job->staging);
        if (ok && store_is_dir(components)) {
            ok = merge_entries(components, store_printf(&s.allocator, "%/components", target), nullptr, &s.allocator);
        }
        // Only empty folders and leftovers remain in staging now. A failed cleanup does not turn
        // the finished merge into a failure.
        if (ok) {
            store_remove_tree(job->staging);
        }
    }
    tctx_temp_end(&s.temp);
    return ok;
}

// ---------------------------------------------------------------------------
// Removal

b32 engine_store_path_is_safe(const char* path) {
    // Null is refused first because strchr needs a string. Backslashes are refused because Windows
    // treats them as separators, while the paths here are split at '/' only.
    return path && !strchr(path, '\\') && zip_entry_name_is_safe(path);
}

// The count is the only bound on the returned array, so the two must be used together.
static const StringBlob* receipt_list(const BlobPtr* p, u32* count) {
    *count = blob_ptr_count(p);
    return (const StringBlob*)blob_ptr_get(p, "StringBlob", reflect_type_hash("StringBlob"), sizeof(StringBlob));
}

// Removes folder and its parents while they are empty, stopping at the install folder.
static void remove_empty_upward(const char* folder, const char* install, Allocator* scratch) {
    const char* f = folder;
    // For install "r/1" and folder "r/1/a/b" this removes b, then a, and stops at "r/1". The stop
    // is a text comparison, so folder must be built from the same install string. A folder already
    // removed by an earlier walk ends the loop at once, which makes duplicates harmless.
    while (f && !cstr_equal(f, install) && path_exists(f) && os_directory_remove_empty(f)) {
        f = parent_of(scratch, f);
    }
}

// Deletes what the receipt lists, then the emptied folders, then the receipt. Since missing paths
// count as removed and the receipt survives a failure, an incomplete removal can be run again.
u32 engine_store_remove_component(const char* root, const char* version_folder, const char* name) {
    if (cstr_equal(name, "core")) {
        return STORE_REMOVE_CORE;
    }
    // Both names are checked before they become part of a path that is deleted from.
    if (!engine_store_segment_valid(version_folder) || !engine_store_segment_valid(name) ||
        !engine_store_install_matches(root, version_folder, nullptr)) {
        return STORE_REMOVE_NOT_INSTALLED;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* install = store_printf(&s.allocator, "%/%", root, version_folder);
    const char* receipt_path = store_printf(&s.allocator, "%/components/%.qvt", install, name);
    u32 why = 0;
    const QvComponentReceipt* r =
        (const QvComponentReceipt*)store_read_doc(receipt_path, store_type("QvComponentReceipt"), &s.allocator, &why);
    u32 result = STORE_REMOVE_OK;
    u32 file_count = 0;
    u32 prune_count = 0;
    const StringBlob* files = r ? receipt_list(&r->files, &file_count) : nullptr;
    const StringBlob* prune = r ? receipt_list(&r->prune_dirs, &prune_count) : nullptr;
    if (!r) {
        // A missing and a corrupt receipt give the same result; only the corrupt one is logged.
        if (why == STORE_DOC_CORRUPT) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_CORRUPT_RECEIPT, receipt_path);
        }
        result = STORE_REMOVE_NOT_INSTALLED;
    } else if (file_count == 0) {
        result = STORE_REMOVE_NO_FILES;
    } else if (os_file_held_by_process(store_printf(&s.allocator, "%/" ENGINE_STORE_BUILD_TOOL, install))) {
        result = STORE_REMOVE_TOOL_IN_USE;
    } else {
        // Every listed path is checked before the first one is deleted, so one refused path leaves
        // all files in place.
        for (u32 i = 0; i < file_count && result == STORE_REMOVE_OK; i++) {
            if (!engine_store_path_is_safe(blob_string_get(&files[i]))) {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_UNSAFE_PATH, name, blob_string_get(&files[i]));
                result = STORE_REMOVE_REFUSED;
            }
        }
        for (u32 i = 0; i < prune_count && result == STORE_REMOVE_OK; i++) {
            if (!engine_store_path_is_safe(blob_string_get(&prune[i]))) {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_UNSAFE_PRUNE, name, blob_string_get(&prune[i]));
                result = STORE_REMOVE_REFUSED;
            }
        }
    }
    if (result == STORE_REMOVE_OK) {
        // Each file or pruned folder adds at most one parent, so 3 files and 1 folder need 4 slots
        // at most. file_count is above zero here, so the size is never zero.
        const char** emptied = (const char**)s.allocator.alloc(s.allocator.user, (u64)(file_count + prune_count) * sizeof(char*), 16, 1);
        u32 emptied_count = 0;
        b32 complete = 1;
        for (u32 i = 0; i < file_count; i++) {
            const char* path = store_printf(&s.allocator, "%/%", install, blob_string_get(&files[i]));
            // A path already gone counts as removed, which also covers a file listed twice. A
            // failed delete is noted and the loop goes on, so as much as possible is removed.
            if (!path_exists(path) || os_delete_file(path)) {
                const char* parent = parent_of(&s.allocator, path);
                // A file directly in the install folder has the install itself as parent, and that
                // folder must not be a candidate for removal.
                if (parent && !cstr_equal(parent, install)) emptied[emptied_count++] = parent;
            } else {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_REMOVE_FILE, path);
                complete = 0;
            }
        }
        for (u32 i = 0; i < prune_count; i++) {
            const char* path = store_printf(&s.allocator, "%/%", install, blob_string_get(&prune[i]));
            if (!path_exists(path) || store_remove_tree(path)) {
                const char* parent = parent_of(&s.allocator, path);
                if (parent && !cstr_equal(parent, install)) emptied[emptied_count++] = parent;
            } else {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_REMOVE_DIR, path);
                complete = 0;
            }
        }
        // Folders wait until all deletions are done, because one shared by several files is empty
        // only after the last of them.
        if (complete) {
            for (u32 i = 0; i < emptied_count; i++) {
                remove_empty_upward(emptied[i], install, &s.allocator);
            }
        }
        // The test order matters: after any failure the receipt is not even tried, so it still
        // lists what a second attempt must remove.
        if (!complete || !os_delete_file(receipt_path)) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_REMOVAL_INCOMPLETE, name, install);
            result = STORE_REMOVE_REFUSED;
        }
    }
    tctx_temp_end(&s.temp);
    return result;
}

// Removes a whole install folder without reading receipts. A null active_version_folder means that
// no install is protected as active.
u32 engine_store_remove_install(const char* root, const char* version_folder, const char* active_version_folder) {
    if (active_version_folder && version_folder && cstr_equal(version_folder, active_version_folder)) {
        return STORE_REMOVE_INSTALL_ACTIVE;
    }
    if (!engine_store_segment_valid(version_folder)) {
        return STORE_REMOVE_INSTALL_MISSING;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* install = store_printf(&s.allocator, "%/%", root, version_folder);
    u32 result = STORE_REMOVE_INSTALL_OK;
    if (!path_exists(install)) {
        result = STORE_REMOVE_INSTALL_MISSING;
    } else if (os_file_held_by_process(store_printf(&s.allocator, "%/" ENGINE_STORE_BUILD_TOOL, install))) {
        result = STORE_REMOVE_INSTALL_IN_USE;
    } else if (!store_remove_tree(install)) {
        // Part of the tree may already be gone here, so this result differs from the earlier ones,
        // which leave the folder as it was.
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_REMOVE_INSTALL, install);
        result = STORE_REMOVE_INSTALL_INCOMPLETE;
    }
    tctx_temp_end(&s.temp);
    return result;
}
