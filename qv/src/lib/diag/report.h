// User reports: a problem report filed on the user's behalf (a description
// and evidence: project configuration, the newest session logs, a crash
// record, a screenshot), written as a ".qvreport" file into
// "<root>/reports/pending" and, with a token, uploaded at once
// (POST "<api base>/v1/reports"). Reports left pending go out later through
// the report sender (report_client.h).
//
//   ReportDesc d = {};
//   d.description = "the menu froze"; d.session_log_folders = &logs; d.session_log_folder_count = 1;
//   Report* r = report_create(&d);
//   while (report_tick(r) == 0) next_frame();     // REPORT_RESULT_SENT, _SAVED or _FAILED
//   show(report_code(r));                         // "VR-1A2B-3C4D"
//   report_destroy(r);
//
// Everything that leaves the machine is scrubbed of user-folder paths first.
// One thread; file reads and the upload run in the platform layer.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct HttpRequest;
struct OsHandle;
struct StringBuilder;

// Messages of report.cpp (exact texts; tests compare against them).
#define REPORT_MSG_SAVE_FAILED "report: could not save % to %"

#define REPORT_MAX_ATTACHMENTS 8u
#define REPORT_CONFIG_MAX_BYTES 1048576u
#define REPORT_LOG_MAX_BYTES 2097152u
#define REPORT_CRASH_MAX_BYTES 4194304u
#define REPORT_BODY_MAX_BYTES 33554432u
#define REPORT_SESSION_LOGS 3u
#define REPORT_UPLOAD_TIMEOUT_S 10u

// Report.state values.
#define REPORT_STATE_READING 0u
#define REPORT_STATE_SAVING 1u
#define REPORT_STATE_UPLOADING 2u
#define REPORT_STATE_FINISHED 3u

// report_tick results (Report.result).
#define REPORT_RESULT_RUNNING 0u
#define REPORT_RESULT_SENT 1u
#define REPORT_RESULT_SAVED 2u   // saved but not sent: the sender delivers it later
#define REPORT_RESULT_FAILED 3u

struct ReportDesc {
    const char* description;          // required, non-empty
    const char* source;               // null = default "cli"
    const char* extra_header_1;       // whole "key value\n" lines appended to the header; null = none
    const char* extra_header_2;
    const char* project_config_path;  // attached as "project_config"; null = none
    const char* const* session_log_folders;  // the 3 newest "session_*.log" of these are attached
    u32 session_log_folder_count;
    const char* crash_record_path;    // attached as "crash"; null = none
    const u8* screenshot;             // PNG bytes, attached as "screenshot.png"; null = none
    u32 screenshot_size;
    const char* api_base;             // null = default: diag_api_base()
    const char* token;                // only a 64-character token uploads
    const char* root;                 // null = default: "<LOCALAPPDATA>/qv"
};

struct ReportAttachment {
    char* name;
    char* path;
    u64 tail_offset;
    u32 tail_size;
    char* bytes;
    u32 length;  // after scrubbing
};

struct Report {
    Arena* arena;  // 64 MiB reserved; everything below lives in it
    Allocator allocator;
    char id[33];
    char code[13];
    char* header;
    u32 header_length;
    char* description;
    u32 description_length;
    u8* screenshot;
    u32 screenshot_size;
    ReportAttachment attachments[REPORT_MAX_ATTACHMENTS];
    u32 attachment_count;
    u32 read_index;
    OsHandle* read;
    char* pending_folder;
    char* sent_folder;
    char* target_path;
    char* endpoint;       // null without a 64-character token
    char* authorization;
    char* body;
    u32 body_length;
    HttpRequest* request;
    char digest[129];
    u8 digest_bytes[64];
    u32 state;   // REPORT_STATE_*
    u32 result;  // REPORT_RESULT_*
};

// Null for a missing or empty description. A failed random source or report folder gives a
// report already finished with REPORT_RESULT_FAILED.
Report* report_create(const ReportDesc* desc);
// One step: REPORT_RESULT_RUNNING while running, then the result on every call (FAILED for null).
u32 report_tick(Report* r);
// Cancels the upload and the read in flight and releases the report.
void report_destroy(Report* r);
// The id (32 hex digits) and the short code; "" for null.
const char* report_id(const Report* r);
const char* report_code(const Report* r);
// "VR-" and the first four digits upper-cased, "-" and the next four, of the leading lowercase-hex
// run of id (a shorter run gives a shorter code, "VR" alone for none). NUL-terminated into out
// (13 bytes); its length.
u32 report_code_format(const char* id, char* out);
// Appends "attach <name> <length>\n", the bytes and "\n".
void report_append_attachment(StringBuilder* sb, const char* name, const void* bytes, u32 length);

// Shared with the report sender.
// Resolves the root (given, or the default) and creates "<root>/reports/pending" and
// "<root>/reports/sent" into the two buffers (capacity bytes each). 1 on success.
b32 report_dirs(const char* root, char* pending, char* sent, u32 capacity);
// POST of body to endpoint with "Authorization", "X-Content-SHA512" (written into digest, 129
// bytes) and "Content-Type: application/octet-stream", time-outs 10 s. Null when it cannot start.
HttpRequest* report_upload_start(const char* endpoint, const char* authorization, const void* body, u32 length,
                                 char* digest);
// 0 while running; else 1, the status (-1 for a failed request), the request released.
b32 report_upload_poll(HttpRequest** slot, i32* out_status);
// Moves pending_path to "<sent_folder>/<file_name>" (replacing; the file is deleted when the move
// fails), then prunes the sent folder to 20 files.
void report_move_to_sent(const char* pending_path, const char* sent_folder, const char* file_name);
u64 report_file_mtime_ms(const char* path);
void report_body_digest(const void* bytes, u32 length, char* out);
