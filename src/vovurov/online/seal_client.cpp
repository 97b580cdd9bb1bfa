#include "src/vovurov/online/seal_client.h"

#include <string.h>

#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_env.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"

extern const TypeRecord reflect_type_VovurovSealReply;

// A number defined above as it reads in a text.
#define SEAL_TEXT_OF(x) #x
#define SEAL_TEXT(x) SEAL_TEXT_OF(x)

static const char* const k_seal_error_text[] = {
    "The record will not take that mark.",                  // 6 refused
    "Your Discord holds no mark of ours. State one.",       // 7 nameless
    "The seal lapsed. Begin again.",                        // 8 lapsed
    "Too many already bear that mark. State another.",      // 9 crowded
    "The record could not be reached. Try again.",          // 10 failed
    "Discord was not consulted. Begin again when ready.",  // 11 withdrawn
};

const char* seal_error_text(i32 state) {
    if (state < SEAL_STATE_REFUSED || state > SEAL_STATE_WITHDRAWN) return nullptr;
    return k_seal_error_text[state - SEAL_STATE_REFUSED];
}

// Every request reads the variable again; its refusal is said once.
static u32 g_seal_origin_said;

// An address the HTTP client takes (http or https, a host), with nothing that would leave the
// URL: no space, no control character.
static b32 seal_origin_valid(const char* value, u32 length) {
    if (length > SEAL_ORIGIN_CHARS) return 0;
    if (strncmp(value, "https://", 8) != 0 && strncmp(value, "http://", 7) != 0) return 0;
    for (u32 i = 0; i < length; i++) {
        if ((u8)value[i] <= 0x20 || (u8)value[i] == 0x7f) return 0;
    }
    u32 tls = 0;
    u16 port = 0;
    char host[256];
    char path[SEAL_ORIGIN_CHARS + 1];
    return url_split(value, &tls, host, sizeof host, &port, path, sizeof path);
}

void seal_origin(char out[SEAL_ORIGIN_CHARS + 1]) {
    // Read past the longest value taken, so that one too long is told from one that fits and its
    // refusal shows it as far as any refusal shows a value.
    char value[SEAL_ORIGIN_CHARS + 2];
    const u32 length = os_getenv_head("VOVUROV_SEAL_ORIGIN", value, sizeof value);
    memset(out, 0, SEAL_ORIGIN_CHARS + 1);
    if (length && seal_origin_valid(value, length)) {
        memcpy(out, value, length);
        return;
    }
    // Refusals show the address without its user information: a password never reaches the log.
    if (length > SEAL_ORIGIN_CHARS) {
        os_setting_refused_address(&g_seal_origin_said, ENV_SETTING_TAG, "VOVUROV_SEAL_ORIGIN", value,
                                   SEAL_ORIGIN_ENV_TEXT, "the built-in service");
    } else if (length) {
        // The player meant a service of their own: the device's signed requests do not go to
        // another one on a mistyped address.
        os_setting_refused_address(&g_seal_origin_said, ENV_SETTING_TAG, "VOVUROV_SEAL_ORIGIN", value,
                                   SEAL_ORIGIN_ENV_TEXT, "no identity service");
        return;
    }
    cstr_copy_bounded(out, VOVUROV_SEAL_ORIGIN_DEFAULT, SEAL_ORIGIN_CHARS + 1);
}

static void seal_drop_request(VovurovSealState* state) {
    if (!state->request) return;
    os_http_request_cancel(state->request);
    os_http_request_release(state->request);
    state->request = nullptr;
}

void seal_api_post(VovurovSealState* state, i32 kind, const char* path, const char* body) {
    seal_drop_request(state);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char origin[SEAL_ORIGIN_CHARS + 1];
    seal_origin(origin);
    StringBuilder url;
    sb_create(&url, 256, &scratch.allocator);
    sb_push_cstr(&url, origin);
    sb_push_cstr(&url, path);
    const u32 body_len = (u32)strlen(body);
    u8 signature[64];
    seal_sign(state, body, body_len, signature);
    char sig_hex[129];
    seal_hex_encode(signature, 64, sig_hex);
    const HttpHeader headers[2] = {{"content-type", "application/json"}, {"x-seal-sig", sig_hex}};
    HttpRequestDesc d = {};
    d.method = HTTP_METHOD_POST;
    d.url = sb_data(&url);
    d.headers = headers;
    d.header_count = 2;
    d.body = (const u8*)body;
    d.body_len = body_len;
    d.connect_timeout_s = SEAL_REQUEST_TIMEOUT_S;
    d.request_timeout_s = SEAL_REQUEST_TIMEOUT_S;
    state->request = os_http_request_start_simple(&d);
    state->request_kind = kind;
    tctx_temp_end(&scratch.temp);
}

// The body of a request: {"<k1>":"<v1>",...,"ts":<now>} with the values as given.
static void seal_post_fields(VovurovSealState* state, i32 kind, const char* path, const char* k1, const char* v1,
                             const char* k2, const char* v2) {
    char body[256];
    StringBuilder sb;
    sb_init(&sb, body, sizeof body);
    sb_push_cstr(&sb, "{\"");
    sb_push_cstr(&sb, k1);
    sb_push_cstr(&sb, "\":\"");
    sb_push_cstr(&sb, v1);
    if (k2) {
        sb_push_cstr(&sb, "\",\"");
        sb_push_cstr(&sb, k2);
        sb_push_cstr(&sb, "\":\"");
        sb_push_cstr(&sb, v2);
    }
    sb_push_cstr(&sb, "\",\"ts\":");
    sb_push_u64(&sb, seal_time_now());
    sb_push_cstr(&sb, "}");
    seal_api_post(state, kind, path, sb_data(&sb));
}

// A name as the service may see it: at most 12 of A-Z and 0-9 (what the sign-in screen lets through).
static void seal_clean_name(const char* name, char out[16]) { tag_name_from_entry(name ? name : "", out, 16); }

void seal_begin(VovurovSealState* state, const char* name) {
    char clean[16];
    seal_clean_name(name, clean);
    state->code[0] = 0;
    state->qr_size = 0;
    state->cancel_after_begin = 0;
    seal_post_fields(state, SEAL_REQUEST_BEGIN, "/api/begin", "pubkey", state->seal.pubkey.value, "name", clean);
    state->state = SEAL_STATE_BEGINNING;
}

void seal_rename(VovurovSealState* state, const char* name) {
    char clean[16];
    seal_clean_name(name, clean);
    seal_post_fields(state, SEAL_REQUEST_RENAME, "/api/rename", "pubkey", state->seal.pubkey.value, "name", clean);
    state->state = SEAL_STATE_RENAMING;
}

void seal_renew(VovurovSealState* state) {
    seal_post_fields(state, SEAL_REQUEST_RENEW, "/api/renew", "pubkey", state->seal.pubkey.value, nullptr, nullptr);
    state->state = SEAL_STATE_RENEWING;
}

static void seal_post_code(VovurovSealState* state, i32 kind, const char* path) {
    seal_post_fields(state, kind, path, "code", state->code, "pubkey", state->seal.pubkey.value);
}

void seal_cancel(VovurovSealState* state) {
    if (state->request && state->request_kind == SEAL_REQUEST_BEGIN) {
        state->cancel_after_begin = 1;
        state->state = SEAL_STATE_IDLE;
        return;
    }
    seal_drop_request(state);
    state->request_kind = SEAL_REQUEST_NONE;
    if (state->state == SEAL_STATE_BEGINNING || state->state == SEAL_STATE_WAITING) {
        seal_post_code(state, SEAL_REQUEST_CANCEL, "/api/cancel");
    }
    state->code_expires = 0;
    state->state = SEAL_STATE_IDLE;
}

void seal_renew_if_due(VovurovSealState* state) {
    if (state->seal.tag.len > 0 && state->seal.expires < seal_time_now() + SEAL_RENEW_WITHIN_S) seal_renew(state);
}

// 1 when the first max characters of a code from the service (all that is kept of it) are
// letters, digits, '-' or '_', at least one: it is written into later request bodies as it is.
static b32 seal_code_usable(const char* code, u32 max) {
    u32 n = 0;
    for (; code[n] && n < max; n++) {
        const char c = code[n];
        const b32 ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return 0;
    }
    return n > 0;
}

// "https://user:pw@host/path?code=..." as "https://host": the path and query may carry the sign-in
// code, and user information a password, whatever it holds.
static void seal_url_origin(const char* url, char* out, u32 capacity) {
    const char* authority = url_authority(url);
    const char* host = url_shown_host(authority);
    const char* end = host;
    while (*end && *end != '/' && *end != '?' && *end != '#') end++;
    const u32 scheme_n = (u32)(authority - url);
    const u32 host_n = (u32)(end - host);
    if (capacity == 0) return;
    const u32 a = scheme_n < capacity - 1 ? scheme_n : capacity - 1;
    memcpy(out, url, a);
    const u32 b = host_n < capacity - 1 - a ? host_n : capacity - 1 - a;
    memcpy(out + a, host, b);
    out[a + b] = 0;
}

static void seal_take_waiting(VovurovSealState* state, const VovurovSealReply* r) {
    memset(state->code, 0, sizeof state->code);
    cstr_copy_bounded(state->code, r->code, sizeof state->code);
    memset(state->url, 0, sizeof state->url);
    cstr_copy_bounded(state->url, r->url, sizeof state->url);
    const u32 qr_len = (u32)strlen(r->qr);
    if (r->qr_size <= SEAL_QR_MAX && qr_len == r->qr_size * r->qr_size) {
        state->qr_size = (i32)r->qr_size;
        for (u32 i = 0; i < qr_len; i++) state->qr[i] = r->qr[i] == '1';
    } else {
        state->qr_size = 0;
    }
    state->state = SEAL_STATE_WAITING;
    state->poll_timer = 0.0f;
    state->code_expires = r->expires;
    char shown[sizeof state->url];
    seal_url_origin(state->url, shown, sizeof shown);
    QV_INFO("vovurov", SEAL_MSG_AWAITING, (const char*)shown);
}

// Why a finished request gave no usable reply (why: the request's fault, or null for an answer
// that names no state), as the warning shows it: the service's address (its origin only: a path
// or user information stays out of the log) and the reason.
static void seal_no_answer_text(const char* why, char* out, u32 capacity) {
    char origin[SEAL_ORIGIN_CHARS + 1];
    seal_origin(origin);
    if (!origin[0]) {
        format_to_bufferf(out, capacity, "no service address to ask");
        return;
    }
    char shown[SEAL_ORIGIN_CHARS + 1];
    seal_url_origin(origin, shown, sizeof shown);
    format_to_bufferf(out, capacity, "%: %", (const char*)shown, why ? why : "its answer names no state");
}

// seal_handle_reply, with why the request gave no reply (null: it gave one, or the reason is not
// known).
static void seal_handle_reply_why(VovurovSealState* state, i32 kind, const VovurovSealReply* reply, const char* why) {
    const char* s = reply && reply->state ? reply->state : "";
    if (kind == SEAL_REQUEST_CANCEL) return;
    if (kind == SEAL_REQUEST_BEGIN && state->cancel_after_begin) {
        state->cancel_after_begin = 0;
        memset(state->code, 0, sizeof state->code);
        if (reply && reply->code && strlen(reply->code) == 6 && seal_code_usable(reply->code, 6)) {
            cstr_copy_bounded(state->code, reply->code, sizeof state->code);
        }
        state->state = SEAL_STATE_WAITING;
        seal_cancel(state);
        return;
    }
    if (cstr_equal(s, "sealed")) {
        seal_apply_cert(state, reply);
        if (kind == SEAL_REQUEST_RENEW && state->state == SEAL_STATE_SEALED) state->state = SEAL_STATE_IDLE;
        return;
    }
    if (kind == SEAL_REQUEST_BEGIN && cstr_equal(s, "waiting") && reply->code && reply->url && reply->qr &&
        seal_code_usable(reply->code, sizeof state->code - 1)) {
        seal_take_waiting(state, reply);
        return;
    }
    if (kind == SEAL_REQUEST_POLL && cstr_equal(s, "waiting")) {
        state->state = SEAL_STATE_WAITING;
        return;
    }
    static const struct {
        const char* text;
        i32 state;
    } k_outcomes[] = {{"refused", SEAL_STATE_REFUSED}, {"nameless", SEAL_STATE_NAMELESS}, {"crowded", SEAL_STATE_CROWDED},
                      {"lapsed", SEAL_STATE_LAPSED},   {"withdrawn", SEAL_STATE_WITHDRAWN}, {"failed", SEAL_STATE_FAILED}};
    for (const auto& o : k_outcomes) {
        if (cstr_equal(s, o.text)) {
            state->state = o.state;
            return;
        }
    }
    if (cstr_equal(s, "unbound")) {
        VovurovSeal* seal = &state->seal;
        memset(seal->tag.value, 0, sizeof seal->tag.value);
        seal->tag.len = 0;
        memset(seal->cert.value, 0, sizeof seal->cert.value);
        seal->cert.len = 0;
        seal->expires = 0;
        seal_save(state);
        state->state = SEAL_STATE_IDLE;
        QV_INFO("vovurov", SEAL_MSG_UNBOUND);
        return;
    }
    if (kind == SEAL_REQUEST_POLL) {
        state->state = SEAL_STATE_WAITING;
        return;
    }
    state->state = kind == SEAL_REQUEST_RENEW ? SEAL_STATE_IDLE : SEAL_STATE_FAILED;
    if (s[0]) {
        QV_WARN("vovurov", SEAL_MSG_NO_ANSWER, s);
        return;
    }
    char text[SEAL_ORIGIN_CHARS + 96];
    seal_no_answer_text(reply ? nullptr : why ? why : "no answer", text, sizeof text);
    QV_WARN("vovurov", SEAL_MSG_NO_ANSWER, (const char*)text);
}

void seal_handle_reply(VovurovSealState* state, i32 kind, const VovurovSealReply* reply) {
    seal_handle_reply_why(state, kind, reply, nullptr);
}

// The client's words for a request's failure.
static const char* seal_http_error_text(u32 error) {
    switch (error) {
        case HTTP_ERROR_RESOLVE: return "its name could not be looked up";
        case HTTP_ERROR_TLS: return "the secure connection failed";
        case HTTP_ERROR_TIMED_OUT: return "no answer within " SEAL_TEXT(SEAL_REQUEST_TIMEOUT_S) " s";
        case HTTP_ERROR_CONNECT: return "the connection could not be made";
        case HTTP_ERROR_TRANSFER: return "the connection broke off";
        case HTTP_ERROR_CANCELLED: return "the request was cancelled";
        case HTTP_ERROR_TOO_MANY_REDIRECTS: return "too many redirects";
        case HTTP_ERROR_TOO_LARGE: return "its answer was too large";
        case HTTP_ERROR_PLAIN_REDIRECT: return "it redirected to a plain address";
        default: return "the request failed";
    }
}

// Takes the finished request's reply and hands it on.
static void seal_finish_request(VovurovSealState* state, u32 http_state) {
    const i32 kind = state->request_kind;
    state->request_kind = SEAL_REQUEST_NONE;
    HttpRequest* request = state->request;
    state->request = nullptr;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const VovurovSealReply* reply = nullptr;
    HttpBody body = {};
    const u32 size = http_state == HTTP_STATE_DONE ? os_http_response_body_size(request) : 0xFFFFFFFFu;
    const char* why = http_state != HTTP_STATE_DONE ? seal_http_error_text(os_http_request_error(request))
                      : size > SEAL_REPLY_MAX        ? "its answer is larger than " SEAL_TEXT(SEAL_REPLY_MAX) " bytes"
                                                     : "its answer could not be read";
    if (size <= SEAL_REPLY_MAX && os_http_request_take_body(request, &body, &scratch.allocator)) {
        why = "its answer is not JSON";
        char* text = (char*)scratch.allocator.alloc(scratch.allocator.user, (u64)body.length + 1, 16, 0);
        if (text) {
            if (body.length) memcpy(text, body.data, body.length);
            text[body.length] = 0;
            // A page (a proxy's, a login wall's) is no reply: it is said once below, as "not JSON",
            // and never handed to the typed parse, which would log its own error first.
            if (json_validate(text, (u32)body.length, &scratch.allocator))
                reply = (const VovurovSealReply*)_json_parse(text, &reflect_type_VovurovSealReply, &scratch.allocator);
        }
    } else {
        os_http_request_release(request);
    }
    seal_handle_reply_why(state, kind, reply, why);
    tctx_temp_end(&scratch.temp);
}

void seal_poll(VovurovSealState* state, f32 frame_seconds) {
    state->just_sealed = 0;
    const u64 now = seal_time_now();
    if (state->state == SEAL_STATE_WAITING && state->code_expires != 0 && now >= state->code_expires) {
        seal_cancel(state);
        state->state = SEAL_STATE_LAPSED;
        QV_INFO("vovurov", SEAL_MSG_CODE_LAPSED);
        // The cancel just started is looked at from the next poll on, however fast its answer.
        if (state->request) return;
    }
    if (!state->request && state->request_kind != SEAL_REQUEST_NONE) {
        // The request could not even be started (an origin that is no URL, no free request): it
        // ends as a failed one would, instead of leaving the state waiting for nothing.
        const i32 kind = state->request_kind;
        state->request_kind = SEAL_REQUEST_NONE;
        seal_handle_reply_why(state, kind, nullptr, "the request could not be started");
        return;
    }
    if (state->request) {
        const u32 s = os_http_request_poll(state->request);
        if (s == HTTP_STATE_RUNNING) return;
        seal_finish_request(state, s);
        return;
    }
    if (state->state == SEAL_STATE_WAITING) {
        state->poll_timer += frame_seconds;
        if (state->poll_timer >= SEAL_POLL_EVERY_S) {
            state->poll_timer = 0.0f;
            seal_post_code(state, SEAL_REQUEST_POLL, "/api/poll");
        }
    }
    if (state->state == SEAL_STATE_IDLE && state->seal.tag.len > 0 && state->seal.expires < now + SEAL_RENEW_WITHIN_S &&
        now >= state->next_renew) {
        state->next_renew = now + SEAL_RENEW_RETRY_S;
        seal_renew(state);
    }
}
