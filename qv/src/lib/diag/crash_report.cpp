/*
 * Moves pending crash records through a small state machine, one step per tick: claim the file by
 * renaming it, read it, scrub and upload it, then do the same for the end of its session log. A
 * claim is held while claimed_path is not empty, and it ends with crash_report_unclaim, which puts
 * the file back, or crash_report_finish, which files it away. What is read or built for one record
 * lives in upload_arena, which the next claim resets; paths and the work list stay in the client's
 * own arena until shutdown.
 */
#include "qv/src/lib/diag/crash_report.h"

#include <string.h>

#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/diag/telemetry_client.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/scrub.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

#define CRASH_REPORT_ARENA_RESERVE QV_MB(1)
#define CRASH_REPORT_ARENA_COMMIT QV_KB(64)
#define CRASH_REPORT_UPLOAD_RESERVE QV_MB(64)
#define CRASH_REPORT_UPLOAD_COMMIT QV_MB(1)
#define CRASH_REPORT_ID_LENGTH 32u

static char* alloc_text(Allocator* a, u64 bytes) { return (char*)a->alloc(a->user, bytes, 16, 1); }

static char* dup_string(Allocator* a, String s) { return string_dup_n(a, s.value ? s.value : "", s.len); }

void crash_report_digest(const void* body, u32 length, char* out) { diag_digest_hex(body, length, out, nullptr); }

// ---------------------------------------------------------------------------
// Creation and recovery

b32 crash_report_log_allowed(const char* path) {
    char base[DIAG_ROOT_BYTES];
    const u32 n = os_local_data_dir(base, sizeof base);
    // The character after the prefix must be a slash; otherwise a base of /data would also admit
    // /database/x.
    if (!path || n == 0 || strncmp(path, base, n) != 0 || path[n] != '/') return 0;
    // The rest is exactly "<program>/logs/session_<...>.log", without "." or ".." components.
    const char* rest = path + n + 1;
    const char* slash1 = strchr(rest, '/');
    if (!slash1 || slash1 == rest) return 0;
    const String program = {(char*)rest, (u32)(slash1 - rest)};
    if (string_equal(program, String{(char*)".", 1}) || string_equal(program, String{(char*)"..", 2})) return 0;
    if (strncmp(slash1, "/logs/", 6) != 0) return 0;
    const char* file = slash1 + 6;
    // Exactly one file name may follow /logs/, so studio/logs/old/session_1.log is refused.
    // Backslashes are refused anywhere after the base, because Windows reads them as separators
    // too and the slash tests would miss them.
    if (strchr(file, '/') || strchr(file, '\\') || strchr(rest, '\\')) return 0;
    return strncmp(file, "session_", 8) == 0 && cstr_ends_with(file, ".log");
}

// Inserts in order of age, oldest first, with times kept in step: adding 20 to 10, 30 moves 30 up
// and stores 20 between them. Both arrays must already have room. The path is copied because the
// listing it comes from is scratch memory.
static void work_insert(CrashReportClient* c, u64* times, const char* path, u64 time) {
    u32 at = c->work_count;
    while (at > 0 && times[at - 1] > time) {
        c->work[at] = c->work[at - 1];
        times[at] = times[at - 1];
        at--;
    }
    c->work[at] = string_dup_n(&c->allocator, path, (u32)cstr_length(path));
    times[at] = time;
    c->work_count++;
}

// Rebuilds the work list and sends the client back to the take state. The first pass can rename
// leftovers to .qvcrash, so the folder is listed again afterwards to pick them up.
void crash_report_recover_pending(CrashReportClient* c) {
    const u64 now = os_wall_clock_ms();
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsPathList all;
    os_list_files(&all, c->pending_folder, nullptr, &s.allocator);
    for (u32 i = 0; i < all.count; i++) {
        char* path = all.paths[i];
        if (diag_release_stale_claim(path, now)) continue;
        const u64 length = cstr_length(path);
        if (length >= 12 && cstr_ends_with(path, ".qvcrash.tmp")) {
            const u64 t = diag_file_mtime_ms(path);
            // A file dated in the future or less than a minute old is left alone, as its writer
            // may still be busy with it. Testing t > now first also keeps the unsigned subtraction
            // from wrapping.
            if (t > now || now - t < CRASH_REPORT_TMP_AGE_MS) continue;
            os_rename_file(path, string_dup_n(&s.allocator, path, (u32)length - 4));
        }
    }
    OsPathList records;
    os_list_files(&records, c->pending_folder, ".qvcrash", &s.allocator);
    c->work = records.count ? (char**)c->allocator.alloc(c->allocator.user, records.count * sizeof(char*), 16, 1) : nullptr;
    u64* times = records.count ? (u64*)s.allocator.alloc(s.allocator.user, records.count * sizeof(u64), 16, 1) : nullptr;
    c->work_count = 0;
    for (u32 i = 0; i < records.count; i++) {
        const u64 t = diag_file_mtime_ms(records.paths[i]);
        // Records older than 30 days are deleted unsent. A zero or future file time gives no
        // usable age, so such a record is kept.
        if (t != 0 && t < now && now - t > CRASH_REPORT_MAX_AGE_MS) {
            os_delete_file(records.paths[i]);
            continue;
        }
        work_insert(c, times, records.paths[i], t);
    }
    tctx_temp_end(&s.temp);
    c->next = 0;
    c->state = CRASH_REPORT_STATE_TAKE;
}

CrashReportClient* crash_report_create(const CrashReportDesc* desc) {
    if (!desc || !diag_token_valid(desc->token)) return nullptr;
    Arena* arena = QV_ARENA_CREATE(CRASH_REPORT_ARENA_RESERVE, CRASH_REPORT_ARENA_COMMIT);
    if (!arena) return nullptr;
    arena->name = "qv: crash reports";
    CrashReportClient* c = (CrashReportClient*)arena_push(arena, sizeof(CrashReportClient), 16, 1);
    c->arena = arena;
    arena_allocator(&c->allocator, arena);
    char root[DIAG_ROOT_BYTES];
    if (!diag_root(desc->root, root, sizeof root)) {
        arena_destroy(arena);
        return nullptr;
    }
    Allocator* a = &c->allocator;
    c->pending_folder = string_formatf(a, "%/crashes/pending", (const char*)root).value;
    c->sent_folder = string_formatf(a, "%/crashes/sent", (const char*)root).value;
    const char* base = desc->api_base ? desc->api_base : diag_api_base();
    c->api_base = string_dup_n(a, base, (u32)cstr_length(base));
    c->authorization = string_formatf(a, "Bearer %", desc->token).value;
    c->backoff_tag = desc->backoff_tag;
    c->telemetry = desc->telemetry;
    c->claimed_path = alloc_text(a, CRASH_REPORT_PATH_BYTES);
    c->pending_path = alloc_text(a, CRASH_REPORT_PATH_BYTES);
    c->digest = alloc_text(a, DIAG_DIGEST_TEXT_BYTES);
    c->upload_arena = QV_ARENA_CREATE(CRASH_REPORT_UPLOAD_RESERVE, CRASH_REPORT_UPLOAD_COMMIT);
    if (c->upload_arena) c->upload_arena->name = "qv: crash report upload";
    arena_allocator(&c->upload_allocator, c->upload_arena);
    c->backoff_marker = string_formatf(a, "%/crashes/send_backoff_%", (const char*)root, fmt_hex(c->backoff_tag)).value;

    const u64 failed_at = diag_file_mtime_ms(c->backoff_marker);
    const u64 now = os_wall_clock_ms();
    // A recent marker yields a client that is already finished, with the pending files untouched.
    // A marker 14 minutes old still silences it, one of exactly 15 minutes does not, and one dated
    // in the future is ignored.
    if (failed_at != 0 && failed_at <= now && now - failed_at < CRASH_REPORT_SILENCE_MS) {
        c->result = CRASH_REPORT_FINISHED;
        c->state = CRASH_REPORT_STATE_DONE;
        return c;
    }
    c->result = CRASH_REPORT_RUNNING;
    crash_report_recover_pending(c);
    os_directory_create(c->sent_folder);
    return c;
}

// ---------------------------------------------------------------------------
// Claims and finishing

static void clear_claim(CrashReportClient* c) { c->claimed_path[0] = 0; }

// Gives the record its pending name back so a later run can take it. An empty claimed_path makes
// this a no-op, which lets shutdown call it in any state.
void crash_report_unclaim(CrashReportClient* c) {
    if (c->claimed_path[0]) os_rename_file(c->claimed_path, c->pending_path);
    clear_claim(c);
}

void crash_report_finish(CrashReportClient* c, b32 sent) {
    String name = path_basename(String{c->pending_path, (u32)cstr_length(c->pending_path)});
    // Drops the eight characters of .qvcrash, so ab.qvcrash is filed as ab.rejected. That ending
    // also keeps it out of crash_report_list_recent, which asks for .qvcrash files.
    if (!sent && name.len > 8) name.len -= 8;
    char dest[CRASH_REPORT_PATH_BYTES + 64];
    format_to_bufferf(dest, sizeof dest, "%/%%", (const char*)c->sent_folder, name, sent ? "" : ".rejected");
    diag_move_replacing(c->claimed_path, dest, 1);
    clear_claim(c);
    diag_prune_oldest(c->sent_folder, DIAG_SENT_KEEP);
}

static void advance(CrashReportClient* c) {
    c->next++;
    c->state = CRASH_REPORT_STATE_TAKE;
}

static void refuse(CrashReportClient* c) {
    c->refused++;
    crash_report_finish(c, 0);
    advance(c);
}

// ---------------------------------------------------------------------------
// Upload and event

HttpRequest* crash_report_upload(CrashReportClient* c, const char* suffix, const char* body, u32 length) {
    crash_report_digest(body, length, c->digest);
    char url[2048];
    const u64 n = format_to_bufferf(url, sizeof url, "%/v1/crashes/%%", (const char*)c->api_base, c->view.id, suffix);
    // Treats a URL that fills or overruns the buffer as failed, rather than sending to a shortened
    // address. Callers handle the null.
    if (n + 1 >= sizeof url) return nullptr;
    return diag_upload_start(HTTP_METHOD_PUT, url, c->authorization, c->digest, "text/plain; charset=utf-8", body,
                             length, 0);
}

void crash_report_emit_event(CrashReportClient* c) {
    if (!c->telemetry) return;
    static const char* const APP_KINDS[] = {"cli", "studio", "game_dev", "game_publish", "hook"};
    const CrashRecordView* v = &c->view;
    Allocator* a = &c->upload_allocator;
    TelemetryCrash e = {};
    e.app_kind = 255;
    // The position in APP_KINDS is the value sent: game_dev gives 2, and an unlisted kind keeps
    // 255. Reordering the table would change what is reported.
    for (u8 i = 0; i < 5; i++) {
        if (string_equal(v->app_kind, String{(char*)APP_KINDS[i], (u32)strlen(APP_KINDS[i])})) e.app_kind = i;
    }
    e.signal = v->signal;
    e.fault_addr = v->fault_addr;
    String top = {};
    e.signature = crash_record_symbolize(v, a, &top);
    // The event holds 32 bits, so an uptime beyond about 49.7 days is capped instead of wrapping
    // to a small number.
    e.uptime_ms = v->uptime_ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v->uptime_ms;
    e.project_hash = v->project_hash;
    e.crash_id = dup_string(a, v->id);
    e.top_frame = dup_string(a, top);
    e.app_version = dup_string(a, v->app_version);
    u8 payload[TELEMETRY_MAX_PAYLOAD];
    const u16 n = telemetry_encode_crash(payload, sizeof payload, &e);
    if (n) telemetry_record(c->telemetry, TELEMETRY_KIND_CRASH, payload, n);
}

// ---------------------------------------------------------------------------
// Steps

// A record this sender accepts: parsed, and an id of exactly 32 lowercase hex digits (the id goes
// into the URL path).
static b32 parse_record(CrashReportClient* c, char* text, u32 length) {
    return crash_record_parse(String{text, length}, &c->upload_allocator, &c->view) &&
           c->view.id.len == CRASH_REPORT_ID_LENGTH && diag_id_valid(c->view.id.value, c->view.id.len);
}

// A record that has vanished or can't be claimed is passed over without counting towards the run's
// limit, and the state stays at take so the next tick tries the following one.
static void step_take(CrashReportClient* c) {
    if (c->next >= c->work_count || c->sent + c->refused >= CRASH_REPORT_MAX_PER_RUN) {
        c->state = CRASH_REPORT_STATE_DONE;
        return;
    }
    const char* path = c->work[c->next];
    OsFileInfo info;
    os_file_stat(&info, path);
    if (!info.exists) {
        c->next++;
        return;
    }
    diag_claim_name(c->claimed_path, CRASH_REPORT_PATH_BYTES, path, os_wall_clock_ms(), 0);
    cstr_copy_bounded(c->pending_path, path, CRASH_REPORT_PATH_BYTES);
    // The rename is the lock between processes: once one has renamed the file, the same rename
    // fails for the others. pending_path is filled first because ending the claim needs it. A
    // failed rename must clear claimed_path, or shutdown would try to restore a file this client
    // doesn't hold.
    if (!os_rename_file(path, c->claimed_path)) {
        clear_claim(c);
        c->next++;
        return;
    }
    // Checked only once claimed, because refuse moves the claimed file.
    if (info.size == 0 || info.size > CRASH_REPORT_MAX_RECORD_BYTES) {
        QV_WARN("lib", CRASH_REPORT_MSG_SIZE, path, info.size);
        refuse(c);
        return;
    }
    arena_reset(c->upload_arena);
    c->read = os_start_read_file_v2(c->claimed_path, &c->upload_allocator);
    if (!c->read) {
        crash_report_unclaim(c);
        c->next++;
        return;
    }
    c->state = CRASH_REPORT_STATE_READ;
}

static void step_read(CrashReportClient* c) {
    const u32 s = os_read_file_poll(c->read);
    if (s == OS_FILE_READ_PENDING) return;
    OsFileData f = {};
    if (s != OS_FILE_READ_DONE || !os_read_file_finish_nocopy(c->read, &f)) {
        os_read_file_release(c->read);
        c->read = nullptr;
        crash_report_unclaim(c);
        advance(c);
        return;
    }
    c->read = nullptr;
    Allocator* a = &c->upload_allocator;
    if (!parse_record(c, (char*)f.data, (u32)f.size)) {
        QV_WARN("lib", CRASH_REPORT_MSG_NOT_RECORD, (const char*)c->pending_path);
        refuse(c);
        return;
    }
    // Taken from the raw record, since scrubbing may alter the path and the log could then not be
    // opened.
    c->log_path = dup_string(a, c->view.log_file);
    c->text = alloc_text(a, f.size + 1);
    memcpy(c->text, f.data, f.size);
    c->text_length = crash_record_scrub(c->text, (u32)f.size);
    // Parsed again so that the view, and with it the event sent later, describes the scrubbed text
    // and not the raw one.
    if (!parse_record(c, c->text, c->text_length)) {
        QV_WARN("lib", CRASH_REPORT_MSG_NOT_RECORD, (const char*)c->pending_path);
        refuse(c);
        return;
    }
    c->request = crash_report_upload(c, "", c->text, c->text_length);
    if (!c->request) {
        crash_report_unclaim(c);
        advance(c);
        return;
    }
    c->state = CRASH_REPORT_STATE_UPLOAD;
}

// Sets the upload-log state first, so each early return below skips the log and still lets the
// record be finished. Only a read that really started changes it to the read-log state.
static void start_log_read(CrashReportClient* c) {
    c->log_length = 0;
    c->log_over = 0;
    c->state = CRASH_REPORT_STATE_UPLOAD_LOG;
    if (!c->log_path[0]) return;
    if (!crash_report_log_allowed(c->log_path)) {
        QV_WARN("lib", CRASH_REPORT_MSG_LOG_OUTSIDE, (const char*)c->pending_path);
        return;
    }
    const u64 size = os_file_size(c->log_path);
    if (size == 0) return;
    const b32 publish = string_equal(c->view.app_kind, String{(char*)"game_publish", 12});
    const u64 limit = publish ? CRASH_REPORT_LOG_PUBLISH_BYTES : CRASH_REPORT_LOG_BYTES;
    c->log_over = size > limit;
    // Only the end of the file is read: with the 8388608 limit, a 10000000-byte log is read from
    // offset 1611392. log_over remembers that the beginning was cut off.
    const u32 w = (u32)(size < limit ? size : limit);
    c->log_tail = alloc_text(&c->upload_allocator, w + 1);
    c->read = os_start_read_file_range(c->log_path, size - w, w, c->log_tail);
    if (c->read) c->state = CRASH_REPORT_STATE_READ_LOG;
}

static void step_upload(CrashReportClient* c) {
    i32 status = 0;
    if (!diag_upload_poll(&c->request, &status)) return;
    // 409 counts as delivered as well, but the log is not sent for it.
    if (status == 200 || status == 201 || status == 409) {
        if (os_file_exists(c->backoff_marker)) os_delete_file(c->backoff_marker);
        c->log_length = 0;
        c->state = CRASH_REPORT_STATE_UPLOAD_LOG;
        if (status != 409) start_log_read(c);
        return;
    }
    if (status == 400 || status == 413) {
        QV_WARN("lib", CRASH_REPORT_MSG_REFUSED, c->view.id, status);
        refuse(c);
        return;
    }
    // Other statuses, such as 401 or 503, end the run: the record goes back to pending, and the
    // marker's file time is what crash_report_create later reads.
    crash_report_unclaim(c);
    os_write_file(c->backoff_marker, "", 0);
    c->result = CRASH_REPORT_STOPPED;
}

static void step_read_log(CrashReportClient* c) {
    const u32 s = os_read_file_poll(c->read);
    if (s == OS_FILE_READ_PENDING) return;
    const u32 n = os_read_file_transferred(c->read);
    os_read_file_release(c->read);
    c->read = nullptr;
    c->state = CRASH_REPORT_STATE_UPLOAD_LOG;
    // A failed or empty read leaves log_length at 0, so the record is finished without its log and
    // without a warning.
    if (s != OS_FILE_READ_DONE || n == 0 || n == 0xFFFFFFFFu) return;
    // A cut tail may begin in the middle of a line, perhaps inside a path, so its first line gets
    // separate treatment.
    c->log_length = c->log_over ? scrub_user_paths_after_first_line(c->log_tail, n) : scrub_user_paths(c->log_tail, n);
    if (c->log_length > 0) c->request = crash_report_upload(c, "/log", c->log_tail, c->log_length);
}

// Finishes the record whether or not the log arrived. Without a request it falls straight through,
// and a log that was refused or couldn't be started only causes a warning.
static void step_upload_log(CrashReportClient* c) {
    i32 status = 0;
    if (c->request && !diag_upload_poll(&c->request, &status)) return;
    if (c->log_length > 0 && status != 200 && status != 201) {
        QV_WARN("lib", CRASH_REPORT_MSG_LOG_NOT_STORED, c->view.id, status);
    }
    crash_report_emit_event(c);
    c->sent++;
    crash_report_finish(c, 1);
    advance(c);
}

u32 crash_report_tick(CrashReportClient* c) {
    if (!c) return CRASH_REPORT_FINISHED;
    if (c->result != CRASH_REPORT_RUNNING) return c->result;
    switch (c->state) {
        case CRASH_REPORT_STATE_TAKE: step_take(c); break;
        case CRASH_REPORT_STATE_READ: step_read(c); break;
        case CRASH_REPORT_STATE_UPLOAD: step_upload(c); break;
        case CRASH_REPORT_STATE_READ_LOG: step_read_log(c); break;
        case CRASH_REPORT_STATE_UPLOAD_LOG: step_upload_log(c); break;
        default: break;
    }
    if (c->state == CRASH_REPORT_STATE_DONE && c->result == CRASH_REPORT_RUNNING) c->result = CRASH_REPORT_FINISHED;
    return c->result;
}

// The order matters: transfers may still use buffers in upload_arena, so they are abandoned before
// it is destroyed, and unclaiming needs the paths in c->arena. That arena also holds c itself, so
// it goes last.
void crash_report_shutdown(CrashReportClient* c) {
    if (!c) return;
    diag_abandon(&c->request, &c->read);
    crash_report_unclaim(c);
    arena_destroy(c->upload_arena);
    arena_destroy(c->arena);
}

// ---------------------------------------------------------------------------
// Recent list

void crash_report_list_recent(CrashSummaryList* out, u64 since, const char* root, Allocator* allocator) {
    *out = CrashSummaryList{};
    char base[DIAG_ROOT_BYTES];
    if (!diag_root(root, base, sizeof base)) return;
    char folder[DIAG_ROOT_BYTES + 32];
    format_to_bufferf(folder, sizeof folder, "%/crashes/sent", (const char*)base);
    OsPathList list;
    os_list_files(&list, folder, ".qvcrash", allocator);
    if (list.count == 0) return;
    out->items = (CrashSummary*)allocator->alloc(allocator->user, list.count * sizeof(CrashSummary), 16, 1);
    for (u32 i = 0; i < list.count; i++) {
        const u64 file_time = diag_file_mtime_ms(list.paths[i]);
        if (file_time <= since) continue;
        OsFileData f;
        os_read_file(&f, list.paths[i], allocator);
        CrashRecordView v;
        if (!f.ok || !crash_record_parse(String{(char*)f.data, (u32)f.size}, allocator, &v)) continue;
        CrashSummary s = {};
        s.id = v.id;
        s.app_kind = v.app_kind;
        s.app_version = v.app_version;
        s.platform = v.platform;
        s.reason = v.signal_name.len ? v.signal_name : v.error;
        crash_record_symbolize(&v, allocator, &s.top_frame);
        s.time_ms = v.time_ms;
        s.file_time_ms = file_time;
        // Shifts older entries up to keep the newest first: 30 goes between 50 and 20. Files with
        // equal times stay in listing order.
        u32 at = out->count;
        while (at > 0 && out->items[at - 1].file_time_ms < file_time) {
            out->items[at] = out->items[at - 1];
            at--;
        }
        out->items[at] = s;
        out->count++;
    }
}
