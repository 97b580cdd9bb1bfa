#include "qv/src/lib/diag/diag_common.h"

#include <string.h>

#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

// Build settings (cmake: QV_API_BASE, QV_API_TOKEN, QV_CRASH_BACKOFF_TAG).
#ifndef QV_BUILD_API_BASE
#define QV_BUILD_API_BASE ""
#endif
#ifndef QV_BUILD_API_TOKEN
#define QV_BUILD_API_TOKEN ""
#endif
#ifndef QV_BUILD_CRASH_BACKOFF_TAG
#define QV_BUILD_CRASH_BACKOFF_TAG 1ull
#endif

#define DIAG_SETTING_BYTES 1024u

// Settings read from the environment stay valid for the process: the clients keep the pointers.
static char g_api_base[DIAG_SETTING_BYTES];
static char g_api_token[DIAG_SETTING_BYTES];

// Read at every request: a refusal is said once for each value met.
static u32 g_api_base_said;
static u32 g_api_token_said;

// A blank or a control character would end the request line or a header early and start another;
// a port the client cannot reach ("2x", 0, 99999) would fail every upload without a word.
static b32 diag_api_base_valid(const char* base) {
    if (os_setting_has_blank_or_control(base)) return 0;
    if (strncmp(base, "https://", 8) != 0 && strncmp(base, "http://", 7) != 0) return 0;
    u32 tls = 0;
    u16 port = 0;
    char host[256];
    char path[DIAG_SETTING_BYTES];
    return url_split(base, &tls, host, sizeof host, &port, path, sizeof path) && port != 0;
}

// Refusals show the address without its user information: a password never reaches the log.
const char* diag_api_base() {
    if (!os_setting_read_address("lib", "QV_API_BASE", g_api_base, sizeof g_api_base, DIAG_API_BASE_ENV_INSTEAD,
                                 &g_api_base_said)) {
        return QV_BUILD_API_BASE;
    }
    if (diag_api_base_valid(g_api_base)) return g_api_base;
    os_setting_refused_address(&g_api_base_said, "lib", "QV_API_BASE", g_api_base, DIAG_API_BASE_ENV_TEXT,
                               DIAG_API_BASE_ENV_INSTEAD);
    return QV_BUILD_API_BASE;
}

// A secret: a refusal names its length only.
const char* diag_api_token() {
    const u32 n = os_setting_read_secret("lib", "QV_API_TOKEN", g_api_token, sizeof g_api_token,
                                         DIAG_API_TOKEN_ENV_INSTEAD, &g_api_token_said);
    if (!n) return QV_BUILD_API_TOKEN;
    if (!os_setting_has_blank_or_control(g_api_token)) return g_api_token;
    os_setting_refused_secret("lib", "QV_API_TOKEN", n, DIAG_API_TOKEN_ENV_TEXT, DIAG_API_TOKEN_ENV_INSTEAD,
                              &g_api_token_said);
    memset(g_api_token, 0, sizeof g_api_token);
    return QV_BUILD_API_TOKEN;
}

u64 diag_backoff_tag() { return QV_BUILD_CRASH_BACKOFF_TAG; }

b32 diag_token_valid(const char* token) { return token && cstr_length(token) == DIAG_TOKEN_LENGTH; }

b32 diag_root(const char* given, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (given) {
        u64 n = cstr_length(given);
        if (n > DIAG_ROOT_BYTES - 1) n = DIAG_ROOT_BYTES - 1;
        if (n == 0 || n + 1 > capacity) return 0;
        memcpy(out, given, n);
        out[n] = 0;
        return 1;
    }
    return qv_user_data_dir(out, capacity < DIAG_ROOT_BYTES ? capacity : DIAG_ROOT_BYTES);
}

u32 diag_claim_mark(const char* path) {
    const char* at = path ? strstr(path, DIAG_CLAIM_MARK) : nullptr;
    return at ? (u32)(at - path) : 0xFFFFFFFFu;
}

u64 diag_claim_time(const char* path) {
    const u32 at = diag_claim_mark(path);
    if (at == 0xFFFFFFFFu) return 0;
    u64 v = 0;
    for (const char* p = path + at + sizeof(DIAG_CLAIM_MARK) - 1; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (u64)(*p - '0');
    }
    return v;
}

b32 diag_release_stale_claim(const char* path, u64 now_ms) {
    const u32 mark = diag_claim_mark(path);
    if (mark == 0xFFFFFFFFu) return 0;
    const u64 claimed = diag_claim_time(path);
    if (claimed > now_ms || now_ms - claimed < DIAG_CLAIM_STALE_MS) return 1;
    char back[DIAG_ROOT_BYTES + 512];
    if (mark + 1 > sizeof back) return 1;
    memcpy(back, path, mark);
    back[mark] = 0;
    os_rename_file(path, back);
    return 1;
}

u32 diag_claim_name(char* out, u32 capacity, const char* path, u64 now_ms, u8 min_digits) {
    return (u32)format_to_bufferf(out, capacity, "%" DIAG_CLAIM_MARK "%", path, fmt_uint_w(now_ms, min_digits));
}

b32 diag_id_valid(const char* text, u32 length) {
    if (!text || length == 0) return 0;
    for (u32 i = 0; i < length; i++) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    return 1;
}

void diag_digest_text(const u8* digest, char* out_text) {
    hex_encode_lower(digest, SHA512_DIGEST_SIZE, out_text);
}

void diag_digest_hex(const void* body, u64 length, char* out_text, u8* out_digest) {
    Sha512Context ctx;
    sha512_init(&ctx);
    const u8* p = (const u8*)body;
    for (u64 at = 0; at < length; at += DIAG_HASH_PIECE_BYTES) {
        const u64 n = length - at < DIAG_HASH_PIECE_BYTES ? length - at : DIAG_HASH_PIECE_BYTES;
        sha512_update(&ctx, p + at, n);
    }
    u8 digest[SHA512_DIGEST_SIZE];
    sha512_final(&ctx, digest);
    diag_digest_text(digest, out_text);
    if (out_digest) memcpy(out_digest, digest, SHA512_DIGEST_SIZE);
}

HttpRequest* diag_upload_start(u32 method, const char* url, const char* authorization, const char* digest,
                               const char* content_type, const void* body, u32 length, u32 timeout_s) {
    HttpHeader headers[3];
    u32 n = 0;
    headers[n++] = HttpHeader{"Authorization", authorization};
    if (digest) headers[n++] = HttpHeader{"X-Content-SHA512", digest};
    headers[n++] = HttpHeader{"Content-Type", content_type};
    HttpRequestDesc d = {};
    d.method = method;
    d.url = url;
    d.headers = headers;
    d.header_count = n;
    d.body = (const u8*)body;
    d.body_len = length;
    d.connect_timeout_s = timeout_s;
    d.request_timeout_s = timeout_s;
    return os_http_request_start_simple(&d);
}

b32 diag_upload_poll(HttpRequest** slot, i32* out_status) {
    HttpRequest* r = *slot;
    if (!r) return 0;
    const u32 s = os_http_request_poll(r);
    if (s == HTTP_STATE_RUNNING) return 0;
    *out_status = s == HTTP_STATE_DONE ? os_http_request_status_code(r) : -1;
    os_http_request_release(r);
    *slot = nullptr;
    return 1;
}

void diag_abandon(HttpRequest** request, OsHandle** read) {
    if (request && *request) {
        os_http_request_cancel(*request);
        os_http_request_release(*request);
        *request = nullptr;
    }
    if (read && *read) {
        os_read_file_release(*read);
        *read = nullptr;
    }
}

b32 diag_move_replacing(const char* from, const char* to, b32 touch) {
    os_delete_file(to);
    if (!os_rename_file(from, to)) {
        os_delete_file(from);
        return 0;
    }
    if (touch) os_file_set_mtime(to, os_wall_clock_ms() * 1000);
    return 1;
}

u64 diag_file_mtime_ms(const char* path) {
    OsFileInfo info;
    os_file_stat(&info, path);
    return info.exists ? info.mtime / 1000 : 0;
}

void diag_prune_oldest(const char* folder, u32 keep) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsPathList list;
    os_list_files(&list, folder, nullptr, &s.allocator);
    u64* times = list.count ? (u64*)s.allocator.alloc(s.allocator.user, list.count * sizeof(u64), 16, 1) : nullptr;
    u8* gone = list.count ? (u8*)s.allocator.alloc(s.allocator.user, list.count, 16, 1) : nullptr;
    for (u32 i = 0; i < list.count; i++) times[i] = diag_file_mtime_ms(list.paths[i]);
    u32 remaining = list.count;
    while (remaining > keep) {
        u32 oldest = 0xFFFFFFFFu;
        for (u32 i = 0; i < list.count; i++) {
            if (!gone[i] && (oldest == 0xFFFFFFFFu || times[i] < times[oldest])) oldest = i;
        }
        gone[oldest] = 1;
        os_delete_file(list.paths[oldest]);
        remaining--;
    }
    tctx_temp_end(&s.temp);
}
