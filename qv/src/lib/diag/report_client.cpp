/*
 * Drains a fixed list of report files with a small state machine: take a file, read it, upload it,
 * then take the next, until the list is used up or a failure ends the pass. Creation builds the
 * list, and each tick runs one step; a step whose read or upload is still running returns at once.
 * The claimed and pending paths tie the steps together, because every way out of a file either
 * moves it on to the sent folder or renames it back.
 */
#include "qv/src/lib/diag/report_client.h"

#include <string.h>

#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/diag/report.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

#define REPORT_CLIENT_ARENA_RESERVE QV_MB(1)
#define REPORT_CLIENT_ARENA_COMMIT QV_KB(64)
#define REPORT_CLIENT_UPLOAD_RESERVE QV_MB(64)
#define REPORT_CLIENT_UPLOAD_COMMIT QV_MB(1)

// Gives abandoned claims their pending name back. The mark is the length of the path without its
// claim ending, so keeping that many characters restores the name; 0xFFFFFFFF means the file is no
// claim.
static void recover_claims(ReportClient* c) {
    const u64 now = os_wall_clock_ms();
    ScratchScope s;
    tctx_scratch_begin(&s, c->arena);
    OsPathList list;
    os_list_files(&list, c->pending_folder, nullptr, &s.allocator);
    for (u32 i = 0; i < list.count; i++) {
        const u32 mark = diag_claim_mark(list.paths[i]);
        if (mark == 0xFFFFFFFFu) continue;
        const u64 t = report_file_mtime_ms(list.paths[i]);
        // A claim stamped 3 minutes ago is left alone and one stamped 12 minutes ago is released.
        // One stamped later than now is released too, so a clock that was set back cannot keep a
        // file claimed.
        if (t <= now && now - t < DIAG_CLAIM_STALE_MS) continue;
        os_rename_file(list.paths[i], string_dup_n(&s.allocator, list.paths[i], mark));
    }
    tctx_temp_end(&s.temp);
}

ReportClient* report_client_create(const char* api_base, const char* token, const char* root) {
    if (!diag_token_valid(token)) return nullptr;
    Arena* arena = QV_ARENA_CREATE(REPORT_CLIENT_ARENA_RESERVE, REPORT_CLIENT_ARENA_COMMIT);
    if (!arena) return nullptr;
    arena->name = "qv: report sender";
    ReportClient* c = (ReportClient*)arena_push(arena, sizeof(ReportClient), 16, 1);
    c->arena = arena;
    arena_allocator(&c->allocator, arena);
    Allocator* a = &c->allocator;
    c->pending_folder = (char*)a->alloc(a->user, REPORT_CLIENT_PATH_BYTES, 16, 1);
    c->sent_folder = (char*)a->alloc(a->user, REPORT_CLIENT_PATH_BYTES, 16, 1);
    if (!report_dirs(root, c->pending_folder, c->sent_folder, REPORT_CLIENT_PATH_BYTES)) {
        arena_destroy(arena);
        return nullptr;
    }
    c->upload_arena = QV_ARENA_CREATE(REPORT_CLIENT_UPLOAD_RESERVE, REPORT_CLIENT_UPLOAD_COMMIT);
    if (c->upload_arena) c->upload_arena->name = "qv: report upload";
    arena_allocator(&c->upload_allocator, c->upload_arena);
    c->endpoint = string_formatf(a, "%/v1/reports", api_base ? api_base : diag_api_base()).value;
    c->authorization = string_formatf(a, "Bearer %", token).value;
    c->claimed_path = (char*)a->alloc(a->user, REPORT_CLIENT_PATH_BYTES, 16, 1);
    c->pending_path = (char*)a->alloc(a->user, REPORT_CLIENT_PATH_BYTES, 16, 1);
    // Runs before the listing below, so that files it puts back can join this pass.
    recover_claims(c);
    ScratchScope s;
    tctx_scratch_begin(&s, c->arena);
    OsPathList list;
    os_list_files(&list, c->pending_folder, ".qvreport", &s.allocator);
    c->work = list.count ? (char**)a->alloc(a->user, list.count * sizeof(char*), 16, 1) : nullptr;
    // The listed paths live in scratch memory and are copied into the client's arena. The list is
    // a snapshot: reports written later wait for the next client.
    for (u32 i = 0; i < list.count; i++) c->work[i] = string_dup_n(a, list.paths[i], (u32)cstr_length(list.paths[i]));
    c->work_count = list.count;
    tctx_temp_end(&s.temp);
    c->state = REPORT_CLIENT_STATE_TAKE;
    return c;
}

void report_client_release_claim(ReportClient* c) {
    if (!c) return;
    // The result is not checked. If the rename fails, the file keeps its claim name until
    // recover_claims finds it stale in a later run.
    if (c->claimed_path[0]) os_rename_file(c->claimed_path, c->pending_path);
    c->claimed_path[0] = 0;
}

static void skip(ReportClient* c) {
    c->next++;
    c->state = REPORT_CLIENT_STATE_TAKE;
}

static void step_take(ReportClient* c) {
    if (c->next >= c->work_count) {
        c->state = REPORT_CLIENT_STATE_FINISHED;
        return;
    }
    const char* path = c->work[c->next];
    if (cstr_length(path) <= 8 || !cstr_ends_with(path, ".qvreport")) {
        skip(c);
        return;
    }
    const u64 now = os_wall_clock_ms();
    diag_claim_name(c->claimed_path, REPORT_CLIENT_PATH_BYTES, path, now, 0);
    cstr_copy_bounded(c->pending_path, path, REPORT_CLIENT_PATH_BYTES);
    // The rename decides who owns the file: if another process took it first, the old path is gone
    // and this fails. Clearing the path then records that there is no claim to undo.
    if (!os_rename_file(path, c->claimed_path)) {
        c->claimed_path[0] = 0;
        skip(c);
        return;
    }
    // A rename keeps the file's old time; the claim's age is judged by the time stamped here.
    os_file_set_mtime(c->claimed_path, now * 1000);
    // The previous file's bytes can go only now, since its upload has ended by the time this state
    // is reached.
    arena_reset(c->upload_arena);
    c->read = os_start_read_file_v2(c->claimed_path, &c->upload_allocator);
    if (!c->read) {
        report_client_release_claim(c);
        skip(c);
        return;
    }
    c->state = REPORT_CLIENT_STATE_READ;
}

static void step_read(ReportClient* c) {
    const u32 s = os_read_file_poll(c->read);
    if (s == OS_FILE_READ_PENDING) return;
    OsFileData f = {};
    if (s != OS_FILE_READ_DONE || !os_read_file_finish_nocopy(c->read, &f) || f.size == 0) {
        // The handle is released by hand only when the read did not complete or gave no valid
        // data; an empty file that was read properly skips this.
        if (s != OS_FILE_READ_DONE || !f.ok) os_read_file_release(c->read);
        c->read = nullptr;
        report_client_release_claim(c);
        skip(c);
        return;
    }
    c->read = nullptr;
    c->request = report_upload_start(c->endpoint, c->authorization, f.data, (u32)f.size, c->digest);
    if (!c->request) {
        report_client_release_claim(c);
        // A failed read costs one file, but a request that cannot start ends the pass and leaves
        // the rest pending.
        c->state = REPORT_CLIENT_STATE_FINISHED;
        return;
    }
    c->state = REPORT_CLIENT_STATE_UPLOAD;
}

static void step_upload(ReportClient* c) {
    i32 status = 0;
    if (!report_upload_poll(&c->request, &status)) return;
    // The name comes from the pending path, because the claimed one carries the claim ending.
    const String name = path_basename(String{c->pending_path, (u32)cstr_length(c->pending_path)});
    char file_name[REPORT_CLIENT_PATH_BYTES];
    if (status == 200 || status == 201) {
        format_to_bufferf(file_name, sizeof file_name, "%", name);
        report_move_to_sent(c->claimed_path, c->sent_folder, file_name);
        // The file has left the pending folder; with the path still set, shutdown would try to
        // rename it back.
        c->claimed_path[0] = 0;
        c->sent++;
        skip(c);
        return;
    }
    if (status == 400 || status == 409 || status == 413) {
        format_to_bufferf(file_name, sizeof file_name, "%.rejected", name);
        report_move_to_sent(c->claimed_path, c->sent_folder, file_name);
        c->claimed_path[0] = 0;
        skip(c);
        return;
    }
    report_client_release_claim(c);
    c->state = REPORT_CLIENT_STATE_FINISHED;
}

u32 report_client_tick(ReportClient* c) {
    if (!c) return 0;
    switch (c->state) {
        case REPORT_CLIENT_STATE_TAKE: step_take(c); break;
        case REPORT_CLIENT_STATE_READ: step_read(c); break;
        case REPORT_CLIENT_STATE_UPLOAD: step_upload(c); break;
        default: break;
    }
    // The tick that completes the last file still returns 1; the next one finds the list used up
    // and returns 0.
    return c->state != REPORT_CLIENT_STATE_FINISHED;
}

void report_client_shutdown(ReportClient* c) {
    if (!c) return;
    // Stop the read and the upload before their memory goes, and release the claim while its paths
    // still exist. The client itself lives in c->arena, so that arena goes last.
    diag_abandon(&c->request, &c->read);
    report_client_release_claim(c);
    arena_destroy(c->upload_arena);
    arena_destroy(c->arena);
}

u32 report_client_sent_count(const ReportClient* c) { return c ? c->sent : 0; }
