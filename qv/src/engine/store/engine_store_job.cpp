// Store jobs: preflight, download, read, verify and extract each pack into the
// staging folder, then the kind's install step. One bounded step per poll.
#include <string.h>

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/net/os_http_download.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"

// Drives a store job as a state machine that the caller advances with engine_store_job_poll.
// Creation copies the request into the job's own arena; preflight then checks the install, sizes
// and disk space, and each item passes through download, read, verify and extract before the next
// one starts. When no items are left, the install step for the job's kind runs once. Pack data
// lives in a second arena that is replaced for each item. Failures go through job_fail or
// store_job_refuse, and a job that has ended ignores further polls but must still be destroyed.
#define STORE_JOB_ARENA_RESERVE (64ull << 20)
#define STORE_JOB_ARENA_COMMIT (4ull << 20)
// The pack arena holds the whole pack, the opened archive's data and one buffer for the largest
// entry. The ull suffix is needed: 4 shifted by 30 is 4 GiB, which does not fit a 32-bit int.
#define STORE_PACK_ARENA_RESERVE (4ull << 30)
#define STORE_PACK_ARENA_COMMIT (16ull << 20)

// Null becomes an empty string, so job texts copied this way can be passed to string functions
// untested. The text is an argument and not the format, so a percent sign in it is not
// interpreted.
static char* copy_text(StoreJob* job, const char* text) { return store_printf(&job->allocator, "%", text ? text : ""); }

static char* blob_text(StoreJob* job, const StringBlob* s) { return copy_text(job, blob_string_get(s)); }

// ---------------------------------------------------------------------------
// Staging sweep

// The newest modification time of path and everything below it (links skipped).
static u64 newest_mtime(const char* path, Allocator* scratch) {
    OsFileInfo info;
    // Writing to a file deep in the tree does not change the time of the top folder, so the
    // folder's own time is only the starting value. A folder at 100 holding a file at 250 gives
    // 250.
    u64 newest = os_file_stat(&info, path)->mtime;
    TempScope t;
    arena_temp_begin(&t, allocator_get_arena(scratch));
    OsDirEntryList list;
    if (store_list(path, scratch, &list)) {
        for (u32 i = 0; i < list.count; i++) {
            const OsDirEntry* e = &list.items[i];
            // Following a link could leave the staging area or loop back into it.
            if (e->attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT) {
                continue;
            }
            const char* child = store_printf(scratch, "%/%", path, e->name);
            const u64 t_child = (e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) ? newest_mtime(child, scratch)
                                                                              : os_file_stat(&info, child)->mtime;
            newest = t_child > newest ? t_child : newest;
        }
    }
    arena_temp_end(&t);
    return newest;
}

// Removes staging folders in which nothing has changed for longer than the age limit. A folder
// that is still being written to has a recent time somewhere inside and stays.
static void sweep_staging(const char* root) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* area = store_printf(&s.allocator, "%/.staging", root);
    OsDirEntryList list;
    if (store_list(area, &s.allocator, &list)) {
        const u64 now_us = os_wall_clock_ms() * 1000ull;
        // The values are unsigned, so a clock below the age limit would wrap to a huge cutoff and
        // mark everything as stale. A cutoff of 0 removes nothing.
        const u64 cutoff = now_us > STORE_STAGING_MAX_AGE_US ? now_us - STORE_STAGING_MAX_AGE_US : 0;
        for (u32 i = 0; i < list.count; i++) {
            const OsDirEntry* e = &list.items[i];
            if (!(e->attributes & OS_FILE_ATTRIBUTE_DIRECTORY) || (e->attributes & OS_FILE_ATTRIBUTE_REPARSE_POINT)) {
                continue;
            }
            const char* folder = store_printf(&s.allocator, "%/%", area, e->name);
            if (newest_mtime(folder, &s.allocator) < cutoff) {
                QV_INFO(STORE_TAG, ENGINE_STORE_MSG_STALE_STAGING, folder);
                // The result is ignored: a folder that cannot be removed must not stop the new
                // job, and a later sweep meets it again.
                store_remove_tree(folder);
            }
        }
    }
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Ending a job

static void release_work(StoreJob* job) {
    if (job->download) {
        os_http_request_cancel(job->download);
        os_http_request_release(job->download);
        job->download = nullptr;
    }
    // The read was started with the pack allocator, so it has to be released before that arena is
    // destroyed.
    if (job->read) {
        os_read_file_release(job->read);
        job->read = nullptr;
    }
    arena_destroy(job->pack_arena);
    job->pack_arena = nullptr;
    job->pack = nullptr;
    job->scratch = nullptr;
}

// Ends the job without touching staging or setting an error, which engine_store_job_error then
// reports as STORE_JOB_ERROR_OTHER. It is used directly when nothing has been written yet.
void store_job_refuse(StoreJob* job) {
    job->status = STORE_JOB_FAILED;
    job->phase = STORE_JOB_PHASE_FAILED;
}

// Returns the failed status, so a step can end with a single return. After this call the pack
// arena is gone, and with it every path and buffer made from it.
static u32 job_fail(StoreJob* job, u32 error) {
    // The first error is kept, since a later one may only be its consequence.
    if (job->error == STORE_JOB_ERROR_NONE) {
        job->error = error;
    }
    // The download and the read work on a file inside staging, so they are ended before the folder
    // is removed.
    release_work(job);
    if (job->staging) {
        store_remove_tree(job->staging);
    }
    store_job_refuse(job);
    return job->status;
}

// Releases nothing: both callers get here with no transfer, no read and no pack arena open.
static u32 job_done(StoreJob* job) {
    job->status = STORE_JOB_DONE;
    job->phase = STORE_JOB_PHASE_DONE;
    return job->status;
}

// ---------------------------------------------------------------------------
// Creating

StoreJob* engine_store_job_create(const char* root, const char* base_url, const QvReleaseComponent* components,
                                  u32 count, const char* version_folder, b32 required_only, u32 kind) {
    // The job struct sits inside its own arena, so destroying that arena frees the job and all its
    // texts together. Null is returned only when the arena cannot be made; a refused job is
    // returned as failed and must still be destroyed.
    Arena* arena = QV_ARENA_CREATE(STORE_JOB_ARENA_RESERVE, STORE_JOB_ARENA_COMMIT);
    if (!arena) {
        return nullptr;
    }
    arena->name = "store: job";
    // The memory must start zeroed, because item_count, current, done_bytes, error and the handles
    // are read without being set here.
    StoreJob* job = (StoreJob*)arena_push(arena, sizeof(StoreJob), 16, 1);
    job->arena = arena;
    arena_allocator(&job->allocator, arena);
    job->kind = kind;
    job->root = copy_text(job, root);
    job->base_url = copy_text(job, base_url);
    job->version_folder = copy_text(job, version_folder);
    job->prefix = "qv-sdk/";

    // The version folder names paths that failures remove: anything but one segment is refused here.
    if (!engine_store_segment_valid(job->version_folder)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_VERSION_FOLDER_UNSAFE, job->version_folder);
        store_job_refuse(job);
        return job;
    }
    sweep_staging(job->root);

    // Room is made for count items even if some are filtered out, and for one when count is 0.
    // With 5 components of which 2 are required, required_only leaves item_count at 2 and
    // total_bytes at the sum of those two.
    job->items = (StoreJobItem*)arena_push(arena, (u64)(count ? count : 1) * sizeof(StoreJobItem), 16, 1);
    for (u32 i = 0; i < count; i++) {
        const QvReleaseComponent* c = &components[i];
        if (required_only && !c->required) {
            continue;
        }
        StoreJobItem* item = &job->items[job->item_count++];
        // The texts are copied, so the caller's component list need not outlive this call.
        item->name = blob_text(job, &c->name);
        item->url = blob_text(job, &c->url);
        item->sha512 = blob_text(job, &c->sha512);
        item->size_bytes = c->size_bytes;
        job->total_bytes += c->size_bytes;
    }
    // Set only after the version folder has been accepted, so for a refused job staging is null
    // and nothing is deleted on its behalf. It lies under the root, so the install step can move
    // files by rename instead of copying them.
    job->staging = store_printf(&job->allocator, "%/.staging/%", job->root, job->version_folder);
    job->phase = STORE_JOB_PHASE_PREFLIGHT;
    job->status = STORE_JOB_RUNNING;
    return job;
}

// Takes only the components marked as required; the others are dropped from the list and from the
// byte total.
StoreJob* engine_store_install_start(const char* root, const char* base_url, const QvReleaseComponent* components,
                                     u32 count, const char* version_folder) {
    return engine_store_job_create(root, base_url, components, count, version_folder, 1, STORE_JOB_KIND_INSTALL);
}

// Takes every component passed in, required or not, so the caller chooses the list.
StoreJob* engine_store_add_components_start(const char* root, const char* base_url,
                                            const QvReleaseComponent* components, u32 count,
                                            const char* version_folder) {
    return engine_store_job_create(root, base_url, components, count, version_folder, 0, STORE_JOB_KIND_ADD_COMPONENTS);
}

StoreJob* engine_store_add_components_start_typed(const char* root, const char* base_url,
                                                  const QvReleaseComponent* components, u32 count,
                                                  const char* version_folder, const TypeRecord* manifest_type) {
    StoreJob* job = engine_store_add_components_start(root, base_url, components, count, version_folder);
    // Setting the type after creation is early enough, because it is first read by preflight on
    // the first poll.
    if (job) {
        job->manifest_type = manifest_type;
    }
    return job;
}

void engine_store_job_set_clock(StoreJob* job, StoreClock clock) {
    job->clock = clock;
    // The stall timer has to restart on the new clock, since a time taken from the old one cannot
    // be compared with it.
    job->highest_ns = store_clock_ns(&job->clock);
}

// ---------------------------------------------------------------------------
// Steps

static u32 start_item(StoreJob* job) {
    const StoreJobItem* item = &job->items[job->current];
    arena_destroy(job->pack_arena);
    job->pack_arena = QV_ARENA_CREATE(STORE_PACK_ARENA_RESERVE, STORE_PACK_ARENA_COMMIT);
    if (!job->pack_arena) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_PACK_ARENA, item->url);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    job->pack_arena->name = "store: pack";
    arena_allocator(&job->pack_allocator, job->pack_arena);

    // The scheme test is case-sensitive; any other URL is treated as relative and joined to
    // base_url.
    const b32 absolute = strncmp(item->url, "http://", 7) == 0 || strncmp(item->url, "https://", 8) == 0;
    const char* url = absolute ? item->url : store_printf(&job->pack_allocator, "%/%", job->base_url, item->url);
    // The pack's file name: the URL's last path segment without its query.
    const char* query = strchr(item->url, '?');
    // For "packs/core.zip?v=2" path_len is 14, start moves back from 14 to 6, and the file name is
    // "core.zip". The query is cut first because it may contain a '/' of its own. Without a '/'
    // start reaches 0 and the whole path is the name.
    const u32 path_len = query ? (u32)(query - item->url) : (u32)strlen(item->url);
    u32 start = path_len;
    while (start > 0 && item->url[start - 1] != '/') {
        start--;
    }
    job->pack_path = store_printf(&job->pack_allocator, "%/%", job->staging, fmt_str(item->url + start, path_len - start));

    HttpDownloadDesc d = {};
    d.url = url;
    d.path = job->pack_path;
    job->download = os_http_download_start(&d);
    if (!job->download) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_DOWNLOAD_START, url);
        return job_fail(job, STORE_JOB_ERROR_DOWNLOAD);
    }
    // Both values belong to one transfer. If the last pack's byte count were kept, a new download
    // would seem stalled until it had passed that count.
    job->highest_received = 0;
    job->highest_ns = store_clock_ns(&job->clock);
    job->phase = STORE_JOB_PHASE_DOWNLOAD;
    return job->status;
}

// A job without items goes straight to the install phase. Only the phase is set here, so the
// install itself runs on the next poll.
static u32 next_item_or_install(StoreJob* job) {
    if (job->current < job->item_count) {
        return start_item(job);
    }
    job->phase = STORE_JOB_PHASE_INSTALL;
    return job->status;
}

// Runs every check that needs no network before the first download. The kind checks come first and
// refuse the job without deleting anything; later failures go through job_fail, which also clears
// staging.
static u32 step_preflight(StoreJob* job) {
    if (job->kind == STORE_JOB_KIND_TEMPLATE) {
        if (!engine_store_install_matches(job->root, job->version_folder, job->manifest_type)) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_TEMPLATE_NEEDS_ENGINE, job->template_name, job->version_folder, job->root);
            store_job_refuse(job);
            return job->status;
        }
        // The template's folder already exists, so the job is done without a download.
        if (os_path_attributes(job->final_dir) != OS_INVALID_FILE_ATTRIBUTES) {
            return job_done(job);
        }
    } else if (job->kind == STORE_JOB_KIND_ADD_COMPONENTS &&
               !engine_store_install_matches(job->root, job->version_folder, job->manifest_type)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_ADD_NEEDS_INSTALL, job->version_folder, job->root);
        store_job_refuse(job);
        return job->status;
    }
    for (u32 i = 0; i < job->item_count; i++) {
        // A pack is held whole in memory and its size is later narrowed to u32, so the limit must
        // stay within that range. A size equal to the limit is refused too.
        if (job->items[i].size_bytes >= STORE_PACK_LIMIT_BYTES) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_PACK_TOO_LARGE, job->items[i].url, job->items[i].size_bytes,
                     STORE_PACK_LIMIT_BYTES);
            return job_fail(job, STORE_JOB_ERROR_OTHER);
        }
    }
    u64 free_bytes = 0;
    // The root is created first so that the free-space query has an existing path to ask about.
    os_directory_create(job->root);
    // Packs of 300 and 200 bytes need 500 bytes plus the slack. A failed query counts as too
    // little space.
    if (!os_disk_free_bytes(job->root, &free_bytes) || free_bytes < job->total_bytes + STORE_DISK_SLACK_BYTES) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_DISK_SPACE, job->root, job->total_bytes, STORE_DISK_SLACK_BYTES);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    // A staging folder left by a crashed job is emptied: nothing stale may be swapped in.
    if (!store_remove_tree(job->staging) || !os_directory_create(job->staging)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_WRITE_FAILED, job->staging);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    return next_item_or_install(job);
}

// Polls the transfer once and, when it has ended, checks the status code and file size before
// starting the read.
static u32 step_download(StoreJob* job) {
    const u32 s = os_http_request_poll(job->download);
    HttpDownloadProgress p;
    os_http_download_progress(&p, job->download);
    const u64 now = store_clock_ns(&job->clock);
    // The timer restarts only when the count passes its highest value, so it measures time without
    // new bytes and not total time. A slow download that keeps moving does not time out.
    if (p.received > job->highest_received) {
        job->highest_received = p.received;
        job->highest_ns = now;
    }
    if (s == HTTP_STATE_RUNNING) {
        // The first test keeps the unsigned subtraction from wrapping if the clock steps back. The
        // limit is turned from milliseconds into nanoseconds in 64 bits: 30000 ms would be
        // 30000000000 ns, too large for 32.
        if (now > job->highest_ns && now - job->highest_ns > (u64)STORE_STALL_TIMEOUT_MS * 1000000ull) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_DOWNLOAD_STALLED, job->pack_path);
            return job_fail(job, STORE_JOB_ERROR_DOWNLOAD);
        }
        return job->status;
    }
    if (s == HTTP_STATE_FAILED) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_DOWNLOAD_TRANSPORT, job->pack_path);
        return job_fail(job, STORE_JOB_ERROR_DOWNLOAD);
    }
    // The code is read before the release, since the handle is not valid afterwards. A finished
    // transfer can still be an error answer such as 404, whose body is not the pack.
    const i32 status = os_http_request_status_code(job->download);
    os_http_request_release(job->download);
    job->download = nullptr;
    if (status < 200 || status > 299) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_DOWNLOAD_STATUS, job->pack_path, status);
        return job_fail(job, STORE_JOB_ERROR_DOWNLOAD);
    }
    // The pack is read whole: its size is checked against the catalog's before anything is read.
    const u64 expected = job->items[job->current].size_bytes;
    const u64 got = os_file_size(job->pack_path);
    if (got != expected) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_DOWNLOAD_SIZE, job->pack_path, got, expected);
        return job_fail(job, STORE_JOB_ERROR_DOWNLOAD);
    }
    // The read gets the pack allocator, so its memory goes away with the pack arena.
    job->read = os_start_read_file_v2(job->pack_path, &job->pack_allocator);
    if (!job->read) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_READ_START, job->pack_path);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    job->phase = STORE_JOB_PHASE_READ;
    return job->status;
}

static u32 step_read(StoreJob* job) {
    const u32 s = os_read_file_poll(job->read);
    if (s == OS_FILE_READ_PENDING) {
        return job->status;
    }
    OsFileData f = {};
    // On failure job->read stays set, so that release_work can release it.
    if (s != OS_FILE_READ_DONE || !os_read_file_finish_nocopy(job->read, &f)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_READ_FAILED, job->pack_path);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    // The finish call has used up the handle; clearing it keeps release_work from releasing it
    // again.
    job->read = nullptr;
    if (!f.data) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_READ_ALLOC, job->pack_path);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    job->pack = f.data;
    job->pack_size = (u32)f.size;
    // The bytes are in memory now: the file goes before its pages are written back (extraction
    // would otherwise wait on that), and it can no longer remove an extracted file of its name.
    os_delete_file(job->pack_path);
    sha512_init(&job->sha);
    job->hashed = 0;
    job->phase = STORE_JOB_PHASE_VERIFY;
    return job->status;
}

// Hashes one slice per poll: 10 bytes with a step of 4 take 4, 4 and 2, and the third poll goes on
// to compare the digest. An empty pack passes to the comparison at once.
static u32 step_verify(StoreJob* job) {
    const u32 remaining = job->pack_size - job->hashed;
    const u32 n = remaining < STORE_VERIFY_STEP_BYTES ? remaining : STORE_VERIFY_STEP_BYTES;
    sha512_update(&job->sha, job->pack + job->hashed, n);
    job->hashed += n;
    if (job->hashed < job->pack_size) {
        return job->status;
    }
    const StoreJobItem* item = &job->items[job->current];
    u8 digest[SHA512_DIGEST_SIZE];
    sha512_final(&job->sha, digest);
    // Two hex digits per byte and the end mark: 64 digest bytes make 128 characters and need 129.
    char hex[2 * SHA512_DIGEST_SIZE + 1];
    engine_store_hex_encode(digest, SHA512_DIGEST_SIZE, hex);
    if (!engine_store_hex_equal(hex, 2 * SHA512_DIGEST_SIZE, item->sha512, (u32)strlen(item->sha512))) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_SHA_MISMATCH, item->url, item->sha512, hex);
        return job_fail(job, STORE_JOB_ERROR_DIGEST);
    }
    // The archive is parsed only after its digest has matched the catalog's.
    if (!zip_open(job->pack, job->pack_size, &job->zip, &job->pack_allocator)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_OPEN_PACK, job->pack_path);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    // One buffer is sized for the largest entry and reused for all of them: sizes 0, 700 and 300
    // give 700. Starting at 1 keeps the request above zero when every entry is empty.
    u64 largest = 1;
    for (u32 i = 0; i < job->zip.entry_count; i++) {
        const u64 size = job->zip.entries[i].uncompressed_size;
        largest = size > largest ? size : largest;
    }
    // Declared sizes are outside input: the arena is asked only for what it can give.
    if (largest + 64 > arena_remaining_clamped(job->pack_arena)) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_SCRATCH, largest, job->pack_path);
        return job_fail(job, STORE_JOB_ERROR_OTHER);
    }
    // The buffer must be pushed before extraction starts, because the temporary scopes there
    // rewind the arena to a point after it.
    job->scratch = (u8*)arena_push(job->pack_arena, largest, 16, 0);
    job->next_entry = 0;
    job->phase = STORE_JOB_PHASE_EXTRACT;
    return job->status;
}

// Writes entries until the step limit is passed, then returns and resumes at next_entry on the
// next poll. An entry is never split, so a poll can exceed the limit by up to one file.
static u32 step_extract(StoreJob* job) {
    const u32 prefix_len = (u32)strlen(job->prefix);
    u64 written = 0;
    while (job->next_entry < job->zip.entry_count) {
        const ZipEntry* e = &job->zip.entries[job->next_entry++];
        // Only entries below the prefix are taken. With "qv-sdk/", "qv-sdk/bin/tool" becomes
        // "bin/tool", while the bare folder entry "qv-sdk/" has nothing after its 7 characters and
        // is skipped.
        if (strncmp(e->name, job->prefix, prefix_len) != 0 || e->name[prefix_len] == 0) {
            continue;
        }
        const char* rest = e->name + prefix_len;
        // The check is on the part after the prefix, because that is what gets joined to the
        // staging path.
        if (!zip_entry_name_is_safe(rest)) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_UNSAFE_ENTRY, e->name);
            return job_fail(job, STORE_JOB_ERROR_OTHER);
        }
        TempScope t;
        arena_temp_begin(&t, job->pack_arena);
        const char* dest = store_printf(&job->pack_allocator, "%/%", job->staging, rest);
        if (e->is_directory) {
            os_directory_create(dest);
            arena_temp_end(&t);
            continue;
        }
        // An archive need not list a folder before the files in it, so the parent is made for each
        // file.
        qvtext_make_parent_dir(dest);
        if (!zip_read_entry(&job->zip, e, job->scratch)) {
            // The scope is closed before job_fail, which destroys the arena the scope belongs to.
            arena_temp_end(&t);
            return job_fail(job, STORE_JOB_ERROR_OTHER);
        }
        if (!os_write_file(dest, job->scratch, e->uncompressed_size)) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_WRITE_FAILED, dest);
            arena_temp_end(&t);
            return job_fail(job, STORE_JOB_ERROR_OTHER);
        }
        // Any of the three execute bits is enough: 0755 qualifies and 0644 does not.
        if (e->unix_mode & 0111u) {
            os_file_set_executable(dest);
        }
        arena_temp_end(&t);
        written += e->uncompressed_size;
        // If the last entry passes the limit, the next poll finds nothing left to extract and
        // finishes the item.
        if (written > STORE_EXTRACT_STEP_BYTES) {
            return job->status;
        }
    }
    // The byte count and current move on together, so progress does not count this pack twice.
    job->done_bytes += job->items[job->current].size_bytes;
    arena_destroy(job->pack_arena);
    job->pack_arena = nullptr;
    job->pack = nullptr;
    job->scratch = nullptr;
    job->current++;
    return next_item_or_install(job);
}

// The whole install runs within one poll. Any kind other than the two named is handled as a
// template, and a failure removes staging through job_fail.
static u32 step_install(StoreJob* job) {
    b32 ok = 0;
    switch (job->kind) {
        case STORE_JOB_KIND_INSTALL: ok = store_install_base(job); break;
        case STORE_JOB_KIND_ADD_COMPONENTS: ok = store_merge_components(job); break;
        default: ok = store_install_template(job); break;
    }
    return ok ? job_done(job) : job_fail(job, STORE_JOB_ERROR_OTHER);
}

// Runs one step for the current phase and returns the status after it. A job that has ended does
// no more work, so polling again is harmless.
u32 engine_store_job_poll(StoreJob* job) {
    if (job->status != STORE_JOB_RUNNING) {
        return job->status;
    }
    switch (job->phase) {
        case STORE_JOB_PHASE_PREFLIGHT: return step_preflight(job);
        case STORE_JOB_PHASE_DOWNLOAD: return step_download(job);
        case STORE_JOB_PHASE_READ: return step_read(job);
        case STORE_JOB_PHASE_VERIFY: return step_verify(job);
        case STORE_JOB_PHASE_EXTRACT: return step_extract(job);
        case STORE_JOB_PHASE_INSTALL: return step_install(job);
        default: return job->status;
    }
}

u32 engine_store_job_phase(const StoreJob* job) {
    // Any phase value beyond STORE_JOB_PHASE_DONE is reported as failed.
    return job->phase > STORE_JOB_PHASE_DONE ? STORE_JOB_PHASE_FAILED : job->phase;
}

// Counts finished packs plus the current one. With packs of 100 and 50 bytes and 20 received of
// the second, it gives 120 of 150. Either output pointer may be null.
void engine_store_job_progress(const StoreJob* job, u64* out_done, u64* out_total) {
    u64 done = job->done_bytes;
    if (job->status == STORE_JOB_RUNNING && job->current < job->item_count) {
        if (job->phase == STORE_JOB_PHASE_DOWNLOAD) {
            done += job->highest_received > 0 ? (u64)job->highest_received : 0;
        } else if (job->phase >= STORE_JOB_PHASE_READ && job->phase <= STORE_JOB_PHASE_EXTRACT) {
            done += job->items[job->current].size_bytes;
        }
    }
    if (out_done) *out_done = done;
    if (out_total) *out_total = job->total_bytes;
}

u32 engine_store_job_error(const StoreJob* job) {
    if (job->status != STORE_JOB_FAILED) {
        return STORE_JOB_ERROR_NONE;
    }
    // Refused and cancelled jobs may have no error recorded, so a general one stands in and a
    // failed job never reports none.
    return job->error ? job->error : STORE_JOB_ERROR_OTHER;
}

// Ends the job at any point and removes its staging folder. The status is not looked at, so a job
// already done also becomes failed, though what it installed stays. The job itself must still be
// destroyed.
void engine_store_job_cancel(StoreJob* job) {
    if (!job) {
        return;
    }
    release_work(job);
    if (job->staging) {
        store_remove_tree(job->staging);
    }
    store_job_refuse(job);
}

// Unlike cancelling, this leaves the staging folder on disk. Leftovers are emptied by the next
// preflight for that version folder or removed by a later sweep.
void engine_store_job_destroy(StoreJob* job) {
    if (!job) {
        return;
    }
    release_work(job);
    // The job lies in this arena, so neither the pointer nor any text obtained from the job may be
    // used afterwards.
    arena_destroy(job->arena);
}

// Gives an empty string for a job refused before staging was set. The text belongs to the job and
// lasts only as long as it does.
const char* engine_store_job_staging_dir(const StoreJob* job) { return job->staging ? job->staging : ""; }
