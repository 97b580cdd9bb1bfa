// Download requests: before an SDK component or a project template is
// downloaded, the maker's service is asked for it with a small text document
// (machine, engine version, what is wanted) under the account's access token;
// its short text reply is handed back untouched but for trimming.
//
//   DownloadMint* m = download_mint_component(url, token, machine_id, "1.4", "core", "linux", "");
//   while (download_mint(m) == DOWNLOAD_MINT_PENDING) { ...next frame... }
//   String reply; download_mint_reply(&reply, m, &allocator);
//   download_mint_destroy(m);
//
// A request owns its arena and belongs to the thread that polls it. Messages
// are logged with the tag "store".
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct HttpRequest;

#define DOWNLOAD_MINT_MSG_START "download_mint: failed to start request"
#define DOWNLOAD_MINT_MSG_TIMED_OUT "download_mint: request timed out"
#define DOWNLOAD_MINT_MSG_TRANSPORT "download_mint: transport error"
#define DOWNLOAD_MINT_MSG_STATUS "download_mint: unexpected status %"
#define DOWNLOAD_MINT_MSG_BODY "download_mint: failed to read response body"
#define DOWNLOAD_MINT_MSG_TOO_LARGE "download_mint: response body too large (% bytes)"
#define DOWNLOAD_MINT_MSG_EMPTY "download_mint: empty response body"

#define DOWNLOAD_MINT_TIMEOUT_MS 30000u
#define DOWNLOAD_MINT_IDLE_TIMEOUT_S 15u
#define DOWNLOAD_MINT_MAX_REPLY_BYTES 4096u

// DownloadMint.status values.
#define DOWNLOAD_MINT_PENDING 0u
#define DOWNLOAD_MINT_DONE 1u
#define DOWNLOAD_MINT_FAILED 2u

// DownloadMint.reason values.
#define DOWNLOAD_MINT_REASON_NONE 0u
#define DOWNLOAD_MINT_REASON_NOT_FOUND 1u  // HTTP 404
#define DOWNLOAD_MINT_REASON_FORBIDDEN 2u  // HTTP 403
#define DOWNLOAD_MINT_REASON_OTHER 3u

struct DownloadMint {
    Arena* arena;
    Allocator alloc;
    HttpRequest* request;  // null when none is open
    u64 started_ns;
    u32 status;  // DOWNLOAD_MINT_PENDING, _DONE, _FAILED
    u32 reason;  // DOWNLOAD_MINT_REASON_*
    String reply;
    String document;  // the request body as sent
};

// All text NUL-terminated; an empty or null edition is sent as "binary". Null only when no memory.
DownloadMint* download_mint_component(const char* url, const char* access_token, const char* machine_id,
                                      const char* version, const char* component, const char* platform,
                                      const char* edition);
DownloadMint* download_mint_template(const char* url, const char* access_token, const char* machine_id,
                                     const char* version, const char* template_name, u32 revision);
// DOWNLOAD_MINT_*, after advancing the request; a settled status is returned again untouched.
u32 download_mint(DownloadMint* request);
u32 download_mint_reason(const DownloadMint* request);
// A NUL-terminated copy of the reply when done; an empty String otherwise.
String* download_mint_reply(String* out, const DownloadMint* request, Allocator* allocator);
// Null accepted.
void download_mint_destroy(DownloadMint* request);
