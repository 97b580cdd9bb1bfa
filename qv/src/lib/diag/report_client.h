// User-report sender: one pass per run over "<root>/reports/pending",
// uploading each ".qvreport" as it is (POST "<api base>/v1/reports"), one
// file at a time. A file is claimed by renaming it (and stamping the claim's
// time on it) before it is read; a claim younger than 10 minutes belongs to a
// live process. Refused reports (400, 409, 413) go to the sent folder as
// "<name>.rejected"; any other failure ends the pass.
//
//   ReportClient* c = report_client_create(nullptr, token, nullptr);   // null without a 64-character token
//   if (c && !report_client_tick(c)) { report_client_shutdown(c); c = nullptr; }   // once per frame
//
// Lane 0 only; the read and the upload run in the platform layer.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct HttpRequest;
struct OsHandle;

#define REPORT_CLIENT_PATH_BYTES 1280u

// ReportClient.state values.
#define REPORT_CLIENT_STATE_TAKE 0u
#define REPORT_CLIENT_STATE_READ 1u
#define REPORT_CLIENT_STATE_UPLOAD 2u
#define REPORT_CLIENT_STATE_FINISHED 3u

struct ReportClient {
    Arena* arena;
    Allocator allocator;
    Arena* upload_arena;  // the file in hand; reset before each claim
    Allocator upload_allocator;
    char* endpoint;
    char* authorization;
    char* pending_folder;
    char* sent_folder;
    char** work;  // pending ".qvreport" paths, in listing order
    u32 work_count;
    u32 next;
    u32 sent;
    char* claimed_path;  // empty: no claim held
    char* pending_path;
    OsHandle* read;
    HttpRequest* request;
    char digest[129];
    u32 state;  // REPORT_CLIENT_STATE_*
};

// Null when the token is not exactly 64 characters or the report folders cannot be made.
ReportClient* report_client_create(const char* api_base, const char* token, const char* root);
// One step: 1 while there is more to do, 0 when finished (also for null).
u32 report_client_tick(ReportClient* c);
// Cancels the upload and the read in flight, puts a claimed file back and releases the client.
void report_client_shutdown(ReportClient* c);
u32 report_client_sent_count(const ReportClient* c);
// Moves the claimed file back to its pending path and forgets the claim.
void report_client_release_claim(ReportClient* c);
