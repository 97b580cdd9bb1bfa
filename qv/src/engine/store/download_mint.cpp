// Download requests to the maker's service: one POST of a text document, a
// short text reply, a deadline measured from the start.
#include "qv/src/engine/store/download_mint.h"

#include "qv/src/engine/store/store_internal.h"
#include "qv/src/os/net/os_http.h"

#define DOWNLOAD_MINT_ARENA_RESERVE (4ull << 20)
#define DOWNLOAD_MINT_ARENA_COMMIT (64ull << 10)
#define DOWNLOAD_MINT_DOC_CAPACITY 256u

static DownloadMint* mint_create() {
    Arena* arena = arena_create(DOWNLOAD_MINT_ARENA_RESERVE, DOWNLOAD_MINT_ARENA_COMMIT, __FILE__, (u32)__LINE__);
    if (!arena) {
        return nullptr;
    }
    arena->name = "download mint: request";
    DownloadMint* m = (DownloadMint*)arena_push(arena, sizeof(DownloadMint), 16, 1);
    if (!m) {
        arena_destroy(arena);
        return nullptr;
    }
    m->arena = arena;
    arena_allocator(&m->alloc, arena);
    return m;
}

static DownloadMint* mint_send(DownloadMint* m, const StringBuilder* sb, const char* url, const char* token) {
    m->document = string_from_bytes(sb_data(sb), (u32)sb_len(sb), &m->alloc);
    const char* url_copy = store_printf(&m->alloc, "%", url ? url : "");
    const char* bearer = store_printf(&m->alloc, "Bearer %", token ? token : "");
    HttpHeader header = {"Authorization", bearer};
    HttpRequestDesc d = {};
    d.method = HTTP_METHOD_POST;
    d.url = url_copy;
    d.headers = &header;
    d.header_count = 1;
    d.body = (const u8*)m->document.value;
    d.body_len = m->document.len;
    d.connect_timeout_s = DOWNLOAD_MINT_IDLE_TIMEOUT_S;
    d.request_timeout_s = DOWNLOAD_MINT_IDLE_TIMEOUT_S;
    m->request = os_http_request_start_simple(&d);
    m->started_ns = os_time_ns();
    return m;
}

static void doc_begin(StringBuilder* sb, DownloadMint* m, const char* machine_id, const char* version) {
    sb_create(sb, DOWNLOAD_MINT_DOC_CAPACITY, &m->alloc);
    sb_formatf(sb, "type QvDownloadRequest\nversion 1\n---\nmachine_id %\nversion %\n", machine_id ? machine_id : "",
               version ? version : "");
}

DownloadMint* download_mint_component(const char* url, const char* access_token, const char* machine_id,
                                      const char* version, const char* component, const char* platform,
                                      const char* edition) {
    DownloadMint* m = mint_create();
    if (!m) {
        return nullptr;
    }
    StringBuilder sb;
    doc_begin(&sb, m, machine_id, version);
    sb_formatf(&sb, "component %\nplatform %\nedition %\n", component ? component : "", platform ? platform : "",
               edition && edition[0] ? edition : "binary");
    return mint_send(m, &sb, url, access_token);
}

DownloadMint* download_mint_template(const char* url, const char* access_token, const char* machine_id,
                                     const char* version, const char* template_name, u32 revision) {
    DownloadMint* m = mint_create();
    if (!m) {
        return nullptr;
    }
    StringBuilder sb;
    doc_begin(&sb, m, machine_id, version);
    sb_formatf(&sb, "template %\nrevision %\n", template_name ? template_name : "", revision);
    return mint_send(m, &sb, url, access_token);
}

static u32 download_mint_fail(DownloadMint* m, u32 reason) {
    if (m->request) {
        os_http_request_release(m->request);
        m->request = nullptr;
    }
    m->reason = reason;
    m->status = DOWNLOAD_MINT_FAILED;
    return m->status;
}

u32 download_mint(DownloadMint* m) {
    if (m->status != DOWNLOAD_MINT_PENDING) {
        return m->status;
    }
    if (!m->request) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_START);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    if (os_time_ns() - m->started_ns > (u64)DOWNLOAD_MINT_TIMEOUT_MS * 1000000ull) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_TIMED_OUT);
        os_http_request_cancel(m->request);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    const u32 s = os_http_request_poll(m->request);
    if (s == HTTP_STATE_FAILED) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_TRANSPORT);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    if (s != HTTP_STATE_DONE) {
        return m->status;
    }
    const i32 status = os_http_request_status_code(m->request);
    if (status == 404) {
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_NOT_FOUND);
    }
    if (status == 403) {
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_FORBIDDEN);
    }
    if (status < 200 || status > 299) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_STATUS, status);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    // The length is checked before the body is copied: a large reply would otherwise fill the
    // request's arena.
    const u32 size = os_http_response_body_size(m->request);
    if (size != 0xFFFFFFFFu && size > DOWNLOAD_MINT_MAX_REPLY_BYTES) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_TOO_LARGE, size);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    HttpBody body = {};
    const b32 taken = os_http_request_take_body(m->request, &body, &m->alloc);
    if (taken) {
        m->request = nullptr;  // consumed
    }
    if (!taken || (body.length > 0 && !body.data)) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_BODY);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    if (body.length > DOWNLOAD_MINT_MAX_REPLY_BYTES) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_TOO_LARGE, body.length);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    const String raw = {(char*)body.data, body.length};
    const String reply = string_trim(raw, &m->alloc);
    if (reply.len == 0) {
        QV_ERROR(STORE_TAG, DOWNLOAD_MINT_MSG_EMPTY);
        return download_mint_fail(m, DOWNLOAD_MINT_REASON_OTHER);
    }
    m->reply = reply;
    m->reason = DOWNLOAD_MINT_REASON_NONE;
    m->status = DOWNLOAD_MINT_DONE;
    return m->status;
}

u32 download_mint_reason(const DownloadMint* m) { return m->reason; }

String* download_mint_reply(String* out, const DownloadMint* m, Allocator* allocator) {
    if (m->status == DOWNLOAD_MINT_DONE && m->reason == DOWNLOAD_MINT_REASON_NONE) {
        *out = string_from_bytes(m->reply.value, m->reply.len, allocator);
    } else {
        *out = String{};
    }
    return out;
}

void download_mint_destroy(DownloadMint* m) {
    if (!m) {
        return;
    }
    if (m->request) {
        os_http_request_cancel(m->request);
        os_http_request_release(m->request);
    }
    arena_destroy(m->arena);
}
