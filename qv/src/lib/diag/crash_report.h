// Crash-report sender: delivers the crash records that earlier runs left in
// "<root>/crashes/pending" to "<api base>/v1/crashes/<id>" (PUT), then the
// tail of the session log each names to ".../<id>/log", one record at a time
// and never blocking a frame. Delivered records go to "<root>/crashes/sent",
// refused ones as "<id>.rejected"; after a service failure every process stays
// silent for 15 minutes (the "send_backoff_<tag>" marker).
//
//   CrashReportDesc d = {};
//   d.token = diag_api_token(); d.backoff_tag = diag_backoff_tag(); d.telemetry = t;
//   CrashReportClient* c = crash_report_create(&d);   // null without a 64-character token
//   if (crash_report_tick(c) != CRASH_REPORT_RUNNING) { crash_report_shutdown(c); c = nullptr; }  // per frame
//
// Only a session log inside an engine logs folder ("<local data>/<program>/logs/session_*.log") is
// ever read and sent, whatever path a record names. Lane 0 only.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/crash_record.h"
#include "qv/src/lib/memory.h"

struct TelemetryClient;
struct HttpRequest;
struct OsHandle;

// Messages of crash_report.cpp (exact texts; tests compare against them).
#define CRASH_REPORT_MSG_SIZE "crash: % is % bytes; not sent"
#define CRASH_REPORT_MSG_NOT_RECORD "crash: % is not a crash record; not sent"
#define CRASH_REPORT_MSG_REFUSED "crash: the store refused % (HTTP %); kept in crashes/sent"
#define CRASH_REPORT_MSG_LOG_NOT_STORED "crash: the session log of % was not stored (HTTP %)"
#define CRASH_REPORT_MSG_LOG_OUTSIDE "crash: the session log named by % is outside the logs folder; not sent"

#define CRASH_REPORT_MAX_RECORD_BYTES 4194304u
#define CRASH_REPORT_MAX_PER_RUN 8u
#define CRASH_REPORT_LOG_PUBLISH_BYTES 262144u
#define CRASH_REPORT_LOG_BYTES 8388608u
#define CRASH_REPORT_TMP_AGE_MS 60000ull
#define CRASH_REPORT_MAX_AGE_MS 2592000000ull
#define CRASH_REPORT_SILENCE_MS 900000ull
#define CRASH_REPORT_PATH_BYTES 1152u

// crash_report_tick results (and CrashReportClient.result).
#define CRASH_REPORT_RUNNING 0u
#define CRASH_REPORT_FINISHED 1u
#define CRASH_REPORT_STOPPED 2u

// CrashReportClient.state values.
#define CRASH_REPORT_STATE_TAKE 0u
#define CRASH_REPORT_STATE_READ 1u
#define CRASH_REPORT_STATE_UPLOAD 2u
#define CRASH_REPORT_STATE_READ_LOG 3u
#define CRASH_REPORT_STATE_UPLOAD_LOG 4u
#define CRASH_REPORT_STATE_DONE 5u

struct CrashReportDesc {
    const char* api_base;       // null = default: diag_api_base()
    const char* token;          // exactly 64 characters, else no client
    u64 backoff_tag;            // names the back-off marker
    TelemetryClient* telemetry; // receives a "crash" event per delivered record; null = none
    const char* root;           // null = default: "<LOCALAPPDATA>/qv"
};

struct CrashReportClient {
    Arena* arena;
    Allocator allocator;
    char* api_base;
    char* authorization;
    char* pending_folder;
    char* sent_folder;
    char* backoff_marker;
    u64 backoff_tag;
    TelemetryClient* telemetry;
    char** work;  // pending record paths, oldest first
    u32 work_count;
    u32 next;
    u32 state;   // CRASH_REPORT_STATE_*
    u32 result;  // CRASH_REPORT_RUNNING / _FINISHED / _STOPPED
    u32 sent;
    u32 refused;
    char* claimed_path;  // empty: no claim held
    char* pending_path;
    Arena* upload_arena;  // reset before each claim: the record, its view and the log tail
    Allocator upload_allocator;
    OsHandle* read;
    HttpRequest* request;
    char* text;  // the scrubbed record
    u32 text_length;
    CrashRecordView view;
    char* log_path;  // as the record names it, before scrubbing
    char* log_tail;
    u32 log_length;
    u32 log_over;
    char* digest;  // 128 hex digits and a NUL
};

struct CrashSummary {
    String id;
    String app_kind;
    String app_version;
    String platform;
    String reason;     // signal_name, or error when that is empty
    String top_frame;
    u64 time_ms;
    u64 file_time_ms;
};

struct CrashSummaryList {
    CrashSummary* items;
    u32 count;
};

CrashReportClient* crash_report_create(const CrashReportDesc* desc);
// One step; CRASH_REPORT_RUNNING while work remains, else the result (FINISHED for null).
u32 crash_report_tick(CrashReportClient* c);
// Cancels the request and read in flight, puts a claimed record back and releases everything.
void crash_report_shutdown(CrashReportClient* c);
// The sent folder's records whose file time is later than since, newest first, in allocator memory.
void crash_report_list_recent(CrashSummaryList* out, u64 since, const char* root, Allocator* allocator);

// Steps of the above.
void crash_report_recover_pending(CrashReportClient* c);
HttpRequest* crash_report_upload(CrashReportClient* c, const char* suffix, const char* body, u32 length);
void crash_report_digest(const void* body, u32 length, char* out);
void crash_report_finish(CrashReportClient* c, b32 sent);
void crash_report_unclaim(CrashReportClient* c);
void crash_report_emit_event(CrashReportClient* c);
// 1 when path is a session log of an engine program: "<local data>/<program>/logs/session_*.log".
b32 crash_report_log_allowed(const char* path);
