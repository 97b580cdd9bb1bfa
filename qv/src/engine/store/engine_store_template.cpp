// Project templates: install through a store job of kind 2, state, removal.
// A template appears only by the rename of a complete staging folder that
// already holds its receipt, and disappears only by a rename into the staging
// area, so readers see the whole template or none of it.
#include <string.h>

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_process.h"

// Takes a project template from a caller's request to an installed folder, tells who owns the
// folder later, and takes it away again. The start function only fills and checks a job; the
// install step runs on a staging folder that already has its contents, adds the receipt and moves
// it into place. That receipt, download.qvt beside qvproject.qvt, is the state shared by all later
// calls: removal first asks for the state and touches only folders that carry it.
#define STORE_TEMPLATE_NAME_MAX 63u

// The allowed characters include no dot or slash, so a valid name stays one path segment under the
// templates folder. A leading underscore is refused, as are null and the empty name.
b32 engine_store_template_name_valid(const char* name) {
    if (!name || !name[0] || name[0] == '_') {
        return 0;
    }
    u32 n = 0;
    for (const char* p = name; *p; p++, n++) {
        const char c = *p;
        const b32 ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // n is the index of the current character, so the limit is met on the 64th: at n = 63 the
        // name is refused, while 63 characters pass.
        if (!ok || n >= STORE_TEMPLATE_NAME_MAX) {
            return 0;
        }
    }
    return 1;
}

char* engine_store_template_dir(Allocator* allocator, const char* root, const char* version_folder, const char* name) {
    return store_printf(allocator, "%/%/templates/%", root, version_folder, name);
}

// The random tag keeps two runs for the same template out of each other's folder. Word "template"
// and name "demo" under folder "v1" give <root>/.staging/v1-template-demo-<tag>. Returns null when
// no random bytes are to be had, so callers must test the result before using it.
char* engine_store_staging_dir(Allocator* allocator, const char* root, const char* version_folder, const char* word,
                               const char* name) {
    u64 tag = 0;
    if (!os_random_bytes(&tag, sizeof tag)) {
        return nullptr;
    }
    return store_printf(allocator, "%/.staging/%-%-%-%", root, version_folder, word, name, fmt_hex(tag, 16));
}

static b32 nonempty(const char* s) { return s && s[0]; }

// A refused request still returns a job, with its fields filled, so the caller has to look at the
// status and not only for null.
StoreJob* engine_store_template_install_start(const StoreTemplateRequest* request) {
    StoreJob* job = engine_store_job_create(request->root, request->base_url ? request->base_url : "", nullptr, 0,
                                            request->version_folder, 0, STORE_JOB_KIND_TEMPLATE);
    if (!job || job->status != STORE_JOB_RUNNING) {
        return job;
    }
    const char* name = request->name ? request->name : "";
    StoreJobItem* item = &job->items[0];
    // Strings are copied into the job's own allocator, with null turned into "", so the request's
    // text need not outlive this call.
    item->name = store_printf(&job->allocator, "%", name);
    item->url = store_printf(&job->allocator, "%", request->url ? request->url : "");
    item->sha512 = store_printf(&job->allocator, "%", request->sha512 ? request->sha512 : "");
    item->size_bytes = request->size_bytes;
    job->item_count = 1;
    job->total_bytes = request->size_bytes;
    job->template_name = item->name;
    job->engine_version = store_printf(&job->allocator, "%", request->engine_version ? request->engine_version : "");
    job->revision = request->revision;
    job->prefix = store_printf(&job->allocator, "%/", name);
    job->manifest_type = request->manifest_type;
    job->receipt_type = request->receipt_type;
    // No staging folder yet: a refused job has nothing on disk to remove.
    job->staging = nullptr;
    // The name has to pass before any path is built from it; final_dir and staging are set only
    // below this check.
    if (!engine_store_template_name_valid(name) || !nonempty(request->url) || !nonempty(request->sha512) ||
        !nonempty(request->engine_version)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_TEMPLATE_NOTHING, name);
        store_job_refuse(job);
        return job;
    }
    job->final_dir = engine_store_template_dir(&job->allocator, job->root, job->version_folder, name);
    job->staging = engine_store_staging_dir(&job->allocator, job->root, job->version_folder, "template", name);
    if (!job->staging) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_NO_RANDOMNESS);
        store_job_refuse(job);
    }
    return job;
}

// Fills only the fields that come from the catalog entry; root, version folder, base URL and the
// type overrides remain the caller's to set. No copy is made here, so keep the entry until the
// install start has copied the strings.
void engine_store_template_request_from_entry(StoreTemplateRequest* request, const QvTemplateEntry* entry) {
    request->name = blob_string_get(&entry->name);
    request->engine_version = blob_string_get(&entry->engine_version);
    request->revision = entry->revision;
    request->sha512 = blob_string_get(&entry->sha512);
    request->size_bytes = entry->size_bytes;
    request->url = blob_string_get(&entry->url);
}

// Expects the template's files in job->staging. Returns 1 when a template stands at final_dir
// afterwards, which includes one that was there already, and 0 after logging the reason.
b32 store_install_template(StoreJob* job) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    b32 ok = 0;
    const char* project = store_printf(&s.allocator, "%/qvproject.qvt", job->staging);
    const char* receipt_path = store_printf(&s.allocator, "%/download.qvt", job->staging);
    if (!os_file_exists(project)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_TEMPLATE_NO_PROJECT, job->template_name);
    } else {
        const TypeRecord* type = job->receipt_type ? job->receipt_type : store_type("QvTemplateReceipt");
        BlobBuilder b;
        blob_builder_begin_with(&b, 0, s.temp.arena);
        u32 root_pos = 0;
        blob_builder_alloc_pos(&b, sizeof(QvTemplateReceipt), 8, &root_pos);
        // Looks the address up anew at every use. A pointer kept across pushes would go stale if
        // the builder moved its memory to grow.
        auto root = [&]() { return (QvTemplateReceipt*)blob_builder_address_of(&b, root_pos); };
        blob_builder_push_string(&b, &root()->name, job->template_name, (u32)strlen(job->template_name));
        blob_builder_push_string(&b, &root()->engine_version, job->engine_version, (u32)strlen(job->engine_version));
        root()->revision = job->revision;
        blob_builder_push_string(&b, &root()->sha512, job->items[0].sha512, (u32)strlen(job->items[0].sha512));
        blob_header_init(&b, &root()->header, type);
        void* blob = nullptr;
        u32 size = 0;
        blob_builder_finish(&b, &s.allocator, &blob, &size);
        if (!store_write_doc(receipt_path, type, blob, 1024)) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_WRITE_FAILED, receipt_path);
        } else {
            const char* templates = store_printf(&s.allocator, "%/%/templates", job->root, job->version_folder);
            // The rename needs an existing parent folder, and the first template of a version may
            // find none.
            os_directory_create(templates);
            // A failed rename alone does not decide the outcome. If nothing exists at final_dir
            // the move really failed; if something does, the job still counts as a success.
            if (os_rename_file(job->staging, job->final_dir)) {
                ok = 1;
            } else if (os_path_attributes(job->final_dir) == OS_INVALID_FILE_ATTRIBUTES) {
                QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_TEMPLATE_MOVE_IN, job->template_name, job->final_dir);
            } else {
                // Another install got there first: its template stays, this one is discarded.
                store_remove_tree(job->staging);
                ok = 1;
            }
        }
    }
    tctx_temp_end(&s.temp);
    return ok;
}

// qvproject.qvt decides whether there is a template at all, and the receipt then decides whose it
// is. Both files give STORE, the project alone gives USER, and a receipt without a project counts
// as ABSENT. Invalid names are ABSENT too, before a path is made from them.
u32 engine_store_template_state(const char* root, const char* version_folder, const char* name) {
    if (!engine_store_template_name_valid(name) || !engine_store_segment_valid(version_folder)) {
        return STORE_TEMPLATE_ABSENT;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* dir = engine_store_template_dir(&s.allocator, root, version_folder, name);
    u32 state = STORE_TEMPLATE_ABSENT;
    if (os_file_exists(store_printf(&s.allocator, "%/qvproject.qvt", dir))) {
        state = os_file_exists(store_printf(&s.allocator, "%/download.qvt", dir)) ? STORE_TEMPLATE_STORE
                                                                                   : STORE_TEMPLATE_USER;
    }
    tctx_temp_end(&s.temp);
    return state;
}

u32 engine_store_template_remove(const char* root, const char* version_folder, const char* name) {
    if (!engine_store_segment_valid(version_folder)) {
        return STORE_TEMPLATE_NOT_INSTALLED;
    }
    // This call also checks the name, so an invalid one ends as NOT_INSTALLED and never reaches
    // the rename below.
    const u32 state = engine_store_template_state(root, version_folder, name);
    if (state == STORE_TEMPLATE_ABSENT) {
        return STORE_TEMPLATE_NOT_INSTALLED;
    }
    if (state == STORE_TEMPLATE_USER) {
        return STORE_TEMPLATE_NOT_OURS;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* dir = engine_store_template_dir(&s.allocator, root, version_folder, name);
    const char* staging = engine_store_staging_dir(&s.allocator, root, version_folder, "remove", name);
    // The staging area may not exist yet, and the rename cannot create it.
    os_directory_create(store_printf(&s.allocator, "%/.staging", root));
    u32 result = STORE_TEMPLATE_REMOVED;
    // Once the rename succeeds the template is gone for readers, so the result stays REMOVED
    // whatever the tree removal achieves. Missing random bytes and a failed rename both end as
    // BUSY, with the template left in place.
    if (staging && os_rename_file(dir, staging)) {
        // What the removal leaves lies in the staging area, which the sweep clears once it is old.
        store_remove_tree(staging);
    } else {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_TEMPLATE_REMOVE, dir);
        result = STORE_TEMPLATE_BUSY;
    }
    tctx_temp_end(&s.temp);
    return result;
}
