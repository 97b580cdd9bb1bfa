#include "qv/src/lib/diag/report.h"

#include <string.h>

#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/scrub.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"

#define REPORT_ARENA_RESERVE QV_MB(64)
#define REPORT_ARENA_COMMIT QV_MB(1)
#define REPORT_FOLDER_BYTES (DIAG_ROOT_BYTES + 32u)

static char* copy_text(Allocator* a, const char* s) { return string_dup_n(a, s ? s : "", s ? (u32)cstr_length(s) : 0); }

// ---------------------------------------------------------------------------
// Shared pieces

b32 report_dirs(const char* root, char* pending, char* sent, u32 capacity) {
    char base[DIAG_ROOT_BYTES];
    if (!diag_root(root, base, sizeof base)) return 0;
    const u64 a = format_to_bufferf(pending, capacity, "%/reports/pending", (const char*)base);
    const u64 b = format_to_bufferf(sent, capacity, "%/reports/sent", (const char*)base);
    if (a + 1 >= capacity || b + 1 >= capacity) return 0;
    return os_directory_create(pending) && os_directory_create(sent);
}

void report_body_digest(const void* bytes, u32 length, char* out) { diag_digest_hex(bytes, length, out, nullptr); }

HttpRequest* report_upload_start(const char* endpoint, const char* authorization, const void* body, u32 length,
                                 char* digest) {
    report_body_digest(body, length, digest);
    return diag_upload_start(HTTP_METHOD_POST, endpoint, authorization, digest, "application/octet-stream", body, length,
                             REPORT_UPLOAD_TIMEOUT_S);
}

b32 report_upload_poll(HttpRequest** slot, i32* out_status) { return diag_upload_poll(slot, out_status); }

void report_move_to_sent(const char* pending_path, const char* sent_folder, const char* file_name) {
    char dest[REPORT_FOLDER_BYTES + 512];
    format_to_bufferf(dest, sizeof dest, "%/%", sent_folder, file_name);
    diag_move_replacing(pending_path, dest, 0);
    diag_prune_oldest(sent_folder, DIAG_SENT_KEEP);
}

u64 report_file_mtime_ms(const char* path) { return diag_file_mtime_ms(path); }

u32 report_code_format(const char* id, char* out) {
    u32 hex = 0;
    while (id && hex < 8 && diag_id_valid(id + hex, 1)) hex++;
    u32 n = 0;
    out[n++] = 'V';
    out[n++] = 'R';
    for (u32 i = 0; i < hex; i++) {
        if (i % 4 == 0) out[n++] = '-';
        const char c = id[i];
        out[n++] = (c >= 'a' && c <= 'f') ? (char)(c - 'a' + 'A') : c;
    }
    out[n] = 0;
    return n;
}

void report_append_attachment(StringBuilder* sb, const char* name, const void* bytes, u32 length) {
    sb_formatf(sb, "attach % %\n", name, length);
    sb_push_str(sb, (const char*)bytes, length);
    sb_push_char(sb, '\n');
}

// ---------------------------------------------------------------------------
// Creation

static void report_attach_file(Report* r, const char* name, const char* path, u32 maximum) {
    if (!path || r->attachment_count >= REPORT_MAX_ATTACHMENTS) return;
    OsFileInfo info;
    os_file_stat(&info, path);
    if (!info.exists || info.size == 0 || os_file_size(path) == 0) return;
    ReportAttachment* a = &r->attachments[r->attachment_count++];
    a->name = copy_text(&r->allocator, name);
    a->path = copy_text(&r->allocator, path);
    a->tail_size = (u32)(info.size < maximum ? info.size : maximum);
    a->tail_offset = info.size - a->tail_size;
}

static void report_attach_session_logs(Report* r, const char* const* folders, u32 count) {
    const char* paths[REPORT_SESSION_LOGS] = {};
    u64 times[REPORT_SESSION_LOGS] = {};
    u32 kept = 0;
    ScratchScope s;
    tctx_scratch_begin(&s, r->arena);
    for (u32 f = 0; f < count; f++) {
        if (!folders || !folders[f] || !os_file_exists(folders[f])) continue;
        OsPathList list;
        os_list_files(&list, folders[f], ".log", &s.allocator);
        for (u32 i = 0; i < list.count; i++) {
            const String name = path_basename(String{list.paths[i], (u32)cstr_length(list.paths[i])});
            if (name.len < 8 || memcmp(name.value, "session_", 8) != 0) continue;
            const u64 t = diag_file_mtime_ms(list.paths[i]);
            if (kept == REPORT_SESSION_LOGS && t <= times[kept - 1]) continue;
            u32 at = 0;
            while (at < kept && times[at] >= t) at++;
            const u32 last = kept < REPORT_SESSION_LOGS ? kept : REPORT_SESSION_LOGS - 1;
            for (u32 k = last; k > at; k--) {
                paths[k] = paths[k - 1];
                times[k] = times[k - 1];
            }
            paths[at] = list.paths[i];
            times[at] = t;
            if (kept < REPORT_SESSION_LOGS) kept++;
        }
    }
    for (u32 i = 0; i < kept; i++) {
        const String name = path_basename(String{(char*)paths[i], (u32)cstr_length(paths[i])});
        char label[300];
        format_to_bufferf(label, sizeof label, "log:%", name);
        report_attach_file(r, label, paths[i], REPORT_LOG_MAX_BYTES);
    }
    tctx_temp_end(&s.temp);
}

Report* report_create(const ReportDesc* desc) {
    if (!desc || !desc->description || !desc->description[0]) return nullptr;
    Arena* arena = QV_ARENA_CREATE(REPORT_ARENA_RESERVE, REPORT_ARENA_COMMIT);
    if (!arena) return nullptr;
    arena->name = "qv: report";
    Report* r = (Report*)arena_push(arena, sizeof(Report), 16, 1);
    r->arena = arena;
    arena_allocator(&r->allocator, arena);
    Allocator* al = &r->allocator;
    r->state = REPORT_STATE_FINISHED;
    r->result = REPORT_RESULT_FAILED;

    u8 random[16];
    if (!os_random_bytes(random, sizeof random)) return r;
    hex_encode_lower(random, 16, r->id);
    report_code_format(r->id, r->code);

    r->pending_folder = (char*)al->alloc(al->user, REPORT_FOLDER_BYTES, 16, 1);
    r->sent_folder = (char*)al->alloc(al->user, REPORT_FOLDER_BYTES, 16, 1);
    if (!report_dirs(desc->root, r->pending_folder, r->sent_folder, REPORT_FOLDER_BYTES)) return r;

    r->description = copy_text(al, desc->description);
    r->description_length = scrub_user_paths(r->description, (u32)cstr_length(r->description));
    StringBuilder head;
    sb_create(&head, 512, al);
    sb_formatf(&head, "qvreport 1\nid %\ntime_ms %\nsource %\n", (const char*)r->id, os_wall_clock_ms(),
               desc->source ? desc->source : "cli");
    if (desc->extra_header_1) sb_push_cstr(&head, desc->extra_header_1);
    if (desc->extra_header_2) sb_push_cstr(&head, desc->extra_header_2);
    r->header = sb_data(&head);
    r->header_length = scrub_user_paths(r->header, (u32)sb_len(&head));

    report_attach_file(r, "project_config", desc->project_config_path, REPORT_CONFIG_MAX_BYTES);
    report_attach_session_logs(r, desc->session_log_folders, desc->session_log_folder_count);
    report_attach_file(r, "crash", desc->crash_record_path, REPORT_CRASH_MAX_BYTES);
    if (desc->screenshot && desc->screenshot_size) {
        r->screenshot = (u8*)al->alloc(al->user, desc->screenshot_size, 16, 0);
        memcpy(r->screenshot, desc->screenshot, desc->screenshot_size);
        r->screenshot_size = desc->screenshot_size;
    }
    r->target_path = string_formatf(al, "%/%.qvreport", (const char*)r->pending_folder, (const char*)r->id).value;
    if (diag_token_valid(desc->token)) {
        const char* base = desc->api_base ? desc->api_base : diag_api_base();
        r->endpoint = string_formatf(al, "%/v1/reports", base).value;
        r->authorization = string_formatf(al, "Bearer %", desc->token).value;
    }
    r->state = REPORT_STATE_READING;
    r->result = REPORT_RESULT_RUNNING;
    return r;
}

// ---------------------------------------------------------------------------
// Steps

static void finish(Report* r, u32 result) {
    r->state = REPORT_STATE_FINISHED;
    r->result = result;
}

static void step_read(Report* r) {
    if (r->read_index >= r->attachment_count) {
        r->state = REPORT_STATE_SAVING;
        return;
    }
    ReportAttachment* a = &r->attachments[r->read_index];
    if (!r->read) {
        a->bytes = (char*)r->allocator.alloc(r->allocator.user, a->tail_size, 16, 0);
        r->read = os_start_read_file_range(a->path, a->tail_offset, a->tail_size, a->bytes);
        if (!r->read) r->read_index++;
        return;
    }
    const u32 s = os_read_file_poll(r->read);
    if (s == OS_FILE_READ_PENDING) return;
    const u32 n = os_read_file_transferred(r->read);
    os_read_file_release(r->read);
    r->read = nullptr;
    a->length = 0;
    if (s == OS_FILE_READ_DONE && n > 0 && n != 0xFFFFFFFFu) {
        if (a->tail_offset > 0) a->length = scrub_user_paths_after_first_line(a->bytes, n);
        else if (strcmp(a->name, "crash") == 0) a->length = crash_record_scrub(a->bytes, n);
        else a->length = scrub_user_paths(a->bytes, n);
    }
    r->read_index++;
}

// "crash_id <32 characters>\n" from a crash attachment; only an id of lowercase hex digits is
// copied into the report's header.
static void push_crash_id(StringBuilder* sb, const ReportAttachment* a) {
    if (strcmp(a->name, "crash") != 0 || a->length <= 49) return;
    const String text = {a->bytes, a->length};
    const u32 at = string_find(text, String{(char*)"\nid ", 4});
    if (at == STRING_NOT_FOUND || a->length - (at + 4) < 32) return;
    const char* id = a->bytes + at + 4;
    if (!diag_id_valid(id, 32)) return;
    sb_formatf(sb, "crash_id %\n", fmt_str(id, 32));
}

static void step_save(Report* r) {
    u64 estimate = (u64)r->header_length + r->description_length + 4096 + r->screenshot_size;
    for (u32 i = 0; i < r->attachment_count; i++) estimate += r->attachments[i].length + 256;
    if (estimate > REPORT_BODY_MAX_BYTES) estimate = REPORT_BODY_MAX_BYTES;
    StringBuilder sb;
    sb_create(&sb, estimate, &r->allocator);
    sb_push_str(&sb, r->header, r->header_length);
    for (u32 i = 0; i < r->attachment_count; i++) push_crash_id(&sb, &r->attachments[i]);
    report_append_attachment(&sb, "description", r->description, r->description_length);
    for (u32 i = 0; i < r->attachment_count; i++) {
        const ReportAttachment* a = &r->attachments[i];
        if (a->length == 0 || sb_len(&sb) + a->length + 256 >= REPORT_BODY_MAX_BYTES) continue;
        report_append_attachment(&sb, a->name, a->bytes, a->length);
    }
    if (r->screenshot_size && sb_len(&sb) + r->screenshot_size + 256 < REPORT_BODY_MAX_BYTES) {
        report_append_attachment(&sb, "screenshot.png", r->screenshot, r->screenshot_size);
    }
    sb_push_cstr(&sb, "end\n");
    r->body = sb_data(&sb);
    r->body_length = (u32)sb_len(&sb);

    char tmp[REPORT_FOLDER_BYTES + 64];
    format_to_bufferf(tmp, sizeof tmp, "%.tmp", (const char*)r->target_path);
    if (!os_write_file(tmp, r->body, r->body_length) || !os_rename_file(tmp, r->target_path)) {
        QV_WARN("lib", REPORT_MSG_SAVE_FAILED, (const char*)r->code, (const char*)r->pending_folder);
        finish(r, REPORT_RESULT_FAILED);
        return;
    }
    if (r->endpoint) {
        r->request = report_upload_start(r->endpoint, r->authorization, r->body, r->body_length, r->digest);
        if (r->request) {
            r->state = REPORT_STATE_UPLOADING;
            return;
        }
    }
    finish(r, REPORT_RESULT_SAVED);
}

static void step_upload(Report* r) {
    i32 status = 0;
    if (!report_upload_poll(&r->request, &status)) return;
    if (status == 200 || status == 201) {
        char name[64];
        format_to_bufferf(name, sizeof name, "%.qvreport", (const char*)r->id);
        report_move_to_sent(r->target_path, r->sent_folder, name);
        finish(r, REPORT_RESULT_SENT);
        return;
    }
    finish(r, REPORT_RESULT_SAVED);
}

u32 report_tick(Report* r) {
    if (!r) return REPORT_RESULT_FAILED;
    switch (r->state) {
        case REPORT_STATE_READING: step_read(r); break;
        case REPORT_STATE_SAVING: step_save(r); break;
        case REPORT_STATE_UPLOADING: step_upload(r); break;
        default: break;
    }
    return r->result;
}

void report_destroy(Report* r) {
    if (!r) return;
    diag_abandon(&r->request, &r->read);
    arena_destroy(r->arena);
}

const char* report_id(const Report* r) { return r ? r->id : ""; }
const char* report_code(const Report* r) { return r ? r->code : ""; }
