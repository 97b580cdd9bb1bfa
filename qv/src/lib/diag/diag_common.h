// What the diagnostics clients (telemetry, crash reports, user reports,
// symbols) share: the service settings of the build, the diagnostics root,
// claim names, the body digest, the upload request and the sent folders.
//
//   char root[1024];
//   if (!diag_root(nullptr, root, sizeof root)) return;     // "<LOCALAPPDATA>/qv"
//   char digest[DIAG_DIGEST_TEXT_BYTES];
//   diag_digest_hex(body, length, digest, nullptr);
//   HttpRequest* r = diag_upload_start(HTTP_METHOD_PUT, url, auth, digest, "text/plain; charset=utf-8", body, length, 0);
//
// The API base and the bearer token are settings of the build (QV_API_BASE,
// QV_API_TOKEN); the environment variables of the same names override them
// (tests point the clients at a stand-in service). No token: uploads are off
// and the clients only spool. Stateless; any thread (listings use the calling
// thread's scratch memory).
#pragma once

#include "qv/src/lib/base.h"

struct HttpRequest;
struct OsHandle;

#define DIAG_TOKEN_LENGTH 64u
#define DIAG_ROOT_BYTES 1024u
#define DIAG_CLAIM_MARK ".claim-"
#define DIAG_CLAIM_STALE_MS 600000ull  // a claim this old belongs to a process that is gone
#define DIAG_SENT_KEEP 20u             // files kept in a sent folder
#define DIAG_DIGEST_TEXT_BYTES 129u    // 128 lowercase hex digits and a NUL
#define DIAG_HASH_PIECE_BYTES 4194304u // bodies are hashed in pieces of this size

// What the refusals of QV_API_BASE and QV_API_TOKEN say (os_env.h: the settings' readers): each
// holds at most 1023 characters, none a blank or a control character.
#define DIAG_API_BASE_ENV_TEXT "an http:// or https:// URL, any port 1-65535, without blanks or control characters"
#define DIAG_API_BASE_ENV_INSTEAD "the build's service"
#define DIAG_API_TOKEN_ENV_TEXT "a token without blanks or control characters"
#define DIAG_API_TOKEN_ENV_INSTEAD "the build's token"

// The API base URL: QV_API_BASE from the environment, else the build's setting ("" when none).
const char* diag_api_base();
// The bearer token: QV_API_TOKEN from the environment, else the build's setting ("" when none).
const char* diag_api_token();
// The tag of the crash sender's back-off marker (a build setting).
u64 diag_backoff_tag();
// 1 for a token of exactly 64 characters.
b32 diag_token_valid(const char* token);
// The diagnostics root into out: given (cut to 1023 characters) when not null, else
// "<LOCALAPPDATA>/qv" ('\' turned into '/'). 0 when there is none or it does not fit.
b32 diag_root(const char* given, char* out, u32 capacity);

// Index of the first ".claim-" in path; 0xFFFFFFFF when there is none.
u32 diag_claim_mark(const char* path);
// The decimal digits right after the first ".claim-" (0 when none follow); 0 without the mark.
u64 diag_claim_time(const char* path);
// For a claimed path: moves it back to its name before ".claim-" when the time in its name is not
// later than now and at least 10 minutes old (a claim of a process that is gone). 1 when path is a
// claim, moved or not; 0 for any other path.
b32 diag_release_stale_claim(const char* path, u64 now_ms);
// "<path>.claim-<now_ms>" with now_ms zero-padded to min_digits (0 = plain decimal), cut to
// capacity - 1 bytes. Its length.
u32 diag_claim_name(char* out, u32 capacity, const char* path, u64 now_ms, u8 min_digits);
// 1 when text[0..length) is non-empty and every byte is 0-9 or a-f: crash and report ids, which
// end up in URL paths and file names.
b32 diag_id_valid(const char* text, u32 length);

// SHA-512 of the body, hashed in 4 MiB pieces, as 128 lowercase hex digits and a NUL into
// out_text (129 bytes); the binary digest into out_digest (64 bytes) when not null.
void diag_digest_hex(const void* body, u64 length, char* out_text, u8* out_digest);
// Lowercase hex of 64 digest bytes into out_text (129 bytes).
void diag_digest_text(const u8* digest, char* out_text);
// Starts an upload with the headers "Authorization" (authorization), "X-Content-SHA512" (digest,
// left out when null) and "Content-Type" (content_type), in that order; both time-outs timeout_s
// (0 = the client's default). Null when it cannot start.
HttpRequest* diag_upload_start(u32 method, const char* url, const char* authorization, const char* digest,
                               const char* content_type, const void* body, u32 length, u32 timeout_s);
// Polls *slot: 0 while running (or no request); else 1 with the status (-1 for a failed request),
// the request released and *slot cleared.
b32 diag_upload_poll(HttpRequest** slot, i32* out_status);

// Cancels and releases *request and releases *read (either may be null or point at null), clearing
// both.
void diag_abandon(HttpRequest** request, OsHandle** read);

// Replaces to with from: deletes to, renames from onto it; when the rename fails, deletes from.
// With touch, a moved file's modification time becomes now. 1 when moved.
b32 diag_move_replacing(const char* from, const char* to, b32 touch);
// Deletes the files of folder with the oldest modification times (the first listed among equals)
// until at most keep remain.
void diag_prune_oldest(const char* folder, u32 keep);
// Modification time of path in ms since 1970; 0 when unknown.
u64 diag_file_mtime_ms(const char* path);
