/*
 * Runs HTTP/1.1 requests, plain or over TLS, on a connection layer whose completions arrive on
 * network worker threads. A start call checks and copies the caller's data, builds the full
 * request text and either sends it on a parked connection or begins a name lookup for a new one.
 * Completions then carry the request through connect, handshake, send and receive, and the
 * received bytes are parsed until the body is complete. Workers and caller share the request
 * through atomics: the state leaves RUNNING by compare-and-swap, and a separate failed flag is
 * published after its error code. The caller polls, reads the result after DONE, and releases the
 * request once; memory goes when the last reference does.
 */
#include "qv/src/os/net/os_http.h"

#include <errno.h>
#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

// Indexed by the request's method number, so the order is fixed by those numbers.
// http_build_request_text sends "GET" for a number past the end.
static const char* const k_method_names[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
// Closes the header block with its empty line, so it has to be written after every other header
// and directly before the body. Keep-alive asks the server to leave the connection open, which
// parking it for a later request depends on.
static const char k_fixed_trailer[] = "User-Agent: qv-engine/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";

// ---------------------------------------------------------------------------
// Small helpers

// An idle limit as configured, or the default for 0.
static u32 http_idle_limit_s(u32 timeout_s) { return u32_or_default(timeout_s, HTTP_DEFAULT_TIMEOUT_S); }

// Moves the state from RUNNING to `to`, or returns 0 when it had already left RUNNING. Completion
// on a worker competes here with time-out and cancel on the caller's side, and the first one
// decides the outcome.
static b32 http_cas_state(HttpRequest* r, u32 to) {
    u32 expected = HTTP_STATE_RUNNING;
    return atomic_cas(&r->state, &expected, to);
}

// Restarts the idle clock. Connect, send and receive progress all come through here, so the limits
// tested in os_http_request_poll measure silence, not the total duration: a slow but steady
// transfer does not time out.
static void http_touch(HttpRequest* r) { atomic_store_release(&r->last_activity_ns, os_time_ns()); }

// Stops at `cap`, so a text without a terminator in its first `cap` bytes is not read beyond them.
static u32 http_cstr_len(const char* s, u32 cap) {
    u32 n = 0;
    while (n < cap && s[n]) n++;
    return n;
}

// Copies at most capacity - 1 bytes and terminates the result; a null `s` gives "". With capacity
// 4, "abcdef" becomes "abc". The capacity has to be at least 1, since capacity - 1 is unsigned and
// would wrap.
static void http_copy_cut(char* out, u32 capacity, const char* s) {
    u32 n = s ? http_cstr_len(s, capacity - 1) : 0;
    if (n) memcpy(out, s, n);
    out[n] = 0;
}

static b32 http_has_crlf(const char* s) {
    for (; s && *s; s++) {
        if (*s == '\r' || *s == '\n') return 1;
    }
    return 0;
}

// Folds ASCII letters without consulting the locale, and leaves other bytes as they are.
static char http_lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// `a` comes with a length because parsed header names are not terminated; `b` is an ordinary
// string.
static b32 http_equal_nocase(const char* a, u64 a_len, const char* b) {
    u64 b_len = strlen(b);
    if (a_len != b_len) return 0;
    for (u64 i = 0; i < a_len; i++) {
        if (http_lower(a[i]) != http_lower(b[i])) return 0;
    }
    return 1;
}

// Folds the text but not `word`, so `word` has to be given in lower case. When the text is shorter
// than the word, the loop condition fails at once and the result is 0.
static b32 http_contains_nocase(const char* s, u64 len, const char* word) {
    u64 n = strlen(word);
    for (u64 i = 0; i + n <= len; i++) {
        u64 j = 0;
        while (j < n && http_lower(s[i + j]) == word[j]) j++;
        if (j == n) return 1;
    }
    return 0;
}

// Digits are produced lowest first and then reversed: 80 is collected as "08" and written as "80".
// The loop body runs before its test so that 0 gives "0". `out` needs up to 21 bytes, 20 digits
// and the terminator.
static u32 http_dec(u64 v, char* out) {
    char tmp[24];
    u32 n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    for (u32 i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return n;
}

// The inverse of http_of: the request lives inside its handle's body, so stepping back by the
// body's offset finds the handle. This holds only for a request that sits in an OsHandle.
OsHandle* http_handle(HttpRequest* r) { return (OsHandle*)(void*)((u8*)r - offsetof(OsHandle, body)); }

static HttpRequest* http_of(OsHandle* h) { return os_handle_body<HttpRequest>(h); }

static b32 http_valid(HttpRequest* r) {
    return r && atomic_load_acquire(&http_handle(r)->kind) == OS_HANDLE_HTTP_REQUEST;
}

// The first failure keeps its code, as the swap succeeds only while no error is recorded. `failed`
// is set afterwards, so a thread that sees it set also finds the error.
void http_fail(HttpRequest* r, u32 error) {
    u32 none = 0;
    atomic_cas(&r->error, &none, error);
    atomic_store_release(&r->conn.failed, 1);
}

// Time-out and cancel overwrite whatever was recorded.
static void http_fail_overwrite(HttpRequest* r, u32 error) {
    atomic_store_release(&r->error, error);
    atomic_store_release(&r->conn.failed, 1);
}

// size bytes for one of the request's buffers: its own small one when they fit, else pages.
static u8* http_take_mem(u8* small, u64 small_capacity, u64 size) {
    return size <= small_capacity ? small : (u8*)os_mem_alloc(size);
}

// Pages are given back, while the request's own small buffer is left alone. Buffers without a
// small variant pass no `small`. The pointer is cleared, so a repeated call does nothing.
static void http_release_mem(u8** p, const u8* small = nullptr) {
    if (*p && *p != small) os_mem_release(*p, 0);
    *p = nullptr;
}

// Reached when the last reference is dropped, or straight from a start that failed before anything
// was posted. `conn_ready` tells whether there is a connection to close. The handle goes last,
// because the request itself lives in it.
static void http_request_free(HttpRequest* r) {
    http_download_abort(r);
    if (r->conn_ready) {
        net_conn_close(&r->conn);
        pthread_mutex_destroy(&r->conn.send_lock);
    }
    http_release_mem(&r->request_text, r->request_small);
    http_release_mem(&r->chunk_body);
    http_release_mem(&r->body_copy, r->body_small);
    pthread_rwlock_destroy(&r->download_lock);
    os_handle_free(http_handle(r));
}

// Whoever brings the count to 0 frees the request, so after this call `r` may be used only by
// someone who holds another reference.
void http_release_ref(HttpRequest* r) {
    if (atomic_sub_fetch(&r->conn.refs, 1) == 0) {
        http_request_free(r);
    }
}

// Stops everything the request has running: the lookup, pending I/O, the socket, a download.
static void http_stop(HttpRequest* r, b32 abort_download) {
    // Set before the cancellations: the handlers test `closed` first and return, so an operation
    // ended here is neither recorded as a transfer error nor followed by a new one.
    atomic_store_release(&r->conn.closed, 1);
    net_resolve_cancel(http_handle(r));
    net_conn_cancel_io(&r->conn);
    // Release passes 0 here, because http_request_free aborts the download itself.
    if (abort_download) http_download_abort(r);
}

// The lookup takes the port as text, so port 8080 is stored as "8080".
void http_set_resolve_target(HttpRequest* r) {
    http_copy_cut(r->resolve.host, sizeof r->resolve.host, r->host);
    http_dec(r->port, r->resolve.service);
}

// ---------------------------------------------------------------------------
// URL and request text

b32 url_split(const char* url, u32* tls, char* host, u32 host_capacity, u16* port, char* path, u32 path_capacity) {
    if (!url || host_capacity == 0 || path_capacity == 0) return 0;
    struct Scheme {
        const char* prefix;
        u32 tls;
        u16 port;
    };
    static const Scheme schemes[] = {{"https://", 1, 443}, {"http://", 0, 80}, {"wss://", 1, 443}, {"ws://", 0, 80}};
    const char* p = nullptr;
    for (const Scheme& s : schemes) {
        u64 n = strlen(s.prefix);
        if (strncmp(url, s.prefix, n) == 0) {
            p = url + n;
            *tls = s.tls;
            *port = s.port;
            break;
        }
    }
    if (!p) return 0;
    // User information ("user:password@") is never a host or port; it is dropped, neither kept
    // nor sent.
    const char* h = url_skip_userinfo(p);
    p = h;
    while (*p && *p != ':' && *p != '/') p++;
    u32 host_len = (u32)(p - h);
    if (host_len > host_capacity - 1) host_len = host_capacity - 1;
    memcpy(host, h, host_len);
    host[host_len] = 0;
    if (*p == ':') {
        p++;
        u32 v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (u32)(*p - '0');
            // A port past 65535 would wrap onto another port.
            if (v > 65535) return 0;
            p++;
        }
        // "host:2x" names no port: the rest would be taken for a path without its '/'.
        if (*p && *p != '/' && *p != '?' && *p != '#') return 0;
        *port = (u16)v;
    }
    // A request line needs a target, so a URL that ends after the host or port gets "/".
    http_copy_cut(path, path_capacity, *p ? p : "/");
    return host[0] != 0;
}

// The headers left out when a request text is built with `drop_credentials`. Names are compared
// whole and in any letter case: "COOKIE" is dropped, "X-Cookie" is kept.
static b32 http_is_credential_header(const char* name) {
    u64 n = strlen(name);
    return http_equal_nocase(name, n, "authorization") || http_equal_nocase(name, n, "cookie") ||
           http_equal_nocase(name, n, "proxy-authorization");
}

// Writes and moves the position on without a bound check; the caller has sized the buffer exactly
// beforehand.
static void http_put(u8** w, const char* s, u64 n) {
    memcpy(*w, s, n);
    *w += n;
}

b32 http_build_request_text(HttpRequest* r, u32 method, const char* path, const char* host,
                            const char* const* names, const char* const* values, u32 count, b32 drop_credentials,
                            const u8* body, u32 body_len) {
    // Builds head and body as one block, so that a single send covers both. For GET, path "/" and
    // host "a", the part before the caller's headers takes 3 + 1 + 1 + 17 + 1 + 2 = 25 bytes.
    const char* method_name = method < QV_ARRAY_COUNT(k_method_names) ? k_method_names[method] : "GET";
    char length_text[24];
    u32 length_digits = http_dec(body_len, length_text);
    // The exact size first, so the text is written once, straight into its allocation.
    u64 size = strlen(method_name) + 1 + strlen(path) + strlen(" HTTP/1.1\r\nHost: ") + strlen(host) + 2;
    // Has to skip the same headers as the writing loop below, or the size and the bytes written
    // would differ. The two 2s stand for ": " and the line end.
    for (u32 i = 0; i < count; i++) {
        if (drop_credentials && http_is_credential_header(names[i])) continue;
        size += strlen(names[i]) + 2 + strlen(values[i]) + 2;
    }
    if (body_len) size += strlen("Content-Length: ") + length_digits + 2;
    size += sizeof k_fixed_trailer - 1;
    size += body_len;
    // The length is kept in 32 bits, so a larger text is refused before anything is allocated.
    if (size > 0xFFFFFFFFull) return 0;
    // The text being replaced is never an input of the new one, so the small buffer can be reused.
    u8* text = http_take_mem(r->request_small, sizeof r->request_small, size);
    // Leaves the previous request text in place, since it is replaced only at the end.
    if (!text) return 0;
    u8* w = text;
    http_put(&w, method_name, strlen(method_name));
    http_put(&w, " ", 1);
    http_put(&w, path, strlen(path));
    http_put(&w, " HTTP/1.1\r\nHost: ", 17);
    http_put(&w, host, strlen(host));
    http_put(&w, "\r\n", 2);
    for (u32 i = 0; i < count; i++) {
        if (drop_credentials && http_is_credential_header(names[i])) continue;
        http_put(&w, names[i], strlen(names[i]));
        http_put(&w, ": ", 2);
        http_put(&w, values[i], strlen(values[i]));
        http_put(&w, "\r\n", 2);
    }
    if (body_len) {
        http_put(&w, "Content-Length: ", 16);
        http_put(&w, length_text, length_digits);
        http_put(&w, "\r\n", 2);
    }
    http_put(&w, k_fixed_trailer, sizeof k_fixed_trailer - 1);
    if (body_len) http_put(&w, (const char*)body, body_len);
    // Old and new text can both be the small buffer, and then there is nothing to give back.
    // Otherwise old pages are released before the pointer moves to the new text.
    if (r->request_text != text) http_release_mem(&r->request_text, r->request_small);
    r->request_text = text;
    r->request_text_len = (u32)size;
    return 1;
}

// ---------------------------------------------------------------------------
// Response step

static void http_scan_headers(HttpRequest* r, b32* chunked, b32* close_mark) {
    *chunked = 0;
    *close_mark = 0;
    // -1 means that no length was given, which later selects reading until the connection closes.
    r->content_length = -1;
    for (u32 i = 0; i < r->response_header_count; i++) {
        const HttpHeaderRef* h = &r->response_headers[i];
        if (!h->name) continue;
        if (http_equal_nocase(h->name, h->name_len, "transfer-encoding")) {
            // The value can list several codings, as in "gzip, chunked", so the word is searched
            // for within it.
            if (h->value_len >= 7 && http_contains_nocase(h->value, h->value_len, "chunked")) *chunked = 1;
        } else if (http_equal_nocase(h->name, h->name_len, "content-length")) {
            u64 p = 0;
            while (p < h->value_len && (h->value[p] == ' ' || h->value[p] == '\t')) p++;
            // Stays -1 until the first digit: "42" goes through -1, 4 and 42. A value that does
            // not start with a digit after its blanks therefore counts as no length at all.
            i64 v = -1;
            while (p < h->value_len && h->value[p] >= '0' && h->value[p] <= '9') {
                i64 digit = h->value[p] - '0';
                // A length past 2^62 can never arrive; keep it huge rather than wrapping.
                v = v < 0 ? digit : (v > (1ll << 62) / 10 ? (1ll << 62) : v * 10 + digit);
                p++;
            }
            r->content_length = v;
        } else if (http_equal_nocase(h->name, h->name_len, "connection")) {
            if (h->value_len >= 5 && http_contains_nocase(h->value, h->value_len, "close")) *close_mark = 1;
        }
    }
}

// Body and length are stored before the state becomes DONE, so a caller that sees DONE reads
// finished values. The body is not copied: it points into the receive, plaintext or chunk buffer
// and lasts no longer than the request keeps that buffer. If a time-out or cancel came first, the
// state stays FAILED.
static void http_done(HttpRequest* r, u8* body, u32 body_len) {
    r->body = body;
    atomic_store_release(&r->body_len, body_len);
    http_cas_state(r, HTTP_STATE_DONE);
}

// Handles the response bytes received so far (the receive buffer, or the TLS plaintext).
static void http_on_response_data(HttpRequest* r, u8* buf, u32 len, b32 eos, b32 clean_eos) {
    // Runs again after each receive. The head is parsed once; until it is complete, every call
    // looks at the buffer from its start with more bytes in it.
    if (!r->head_parsed) {
        i32 minor = 0;
        i32 status = 0;
        const char* msg = nullptr;
        u64 msg_len = 0;
        u64 count = HTTP_MAX_RESPONSE_HEADERS;
        i64 n = http_parse_response((const char*)buf, len, &minor, &status, &msg, &msg_len, r->response_headers,
                                    &count, r->head_scan_len);
        // -2 means the head is still incomplete. The length seen so far is handed to the next
        // parse, and a stream that ends inside the head is a transfer error.
        if (n == -2) {
            r->head_scan_len = len;
            if (eos) http_fail(r, HTTP_ERROR_TRANSFER);
            return;
        }
        if (n < 0) {
            http_fail(r, HTTP_ERROR_TRANSFER);
            return;
        }
        r->response_header_count = (u32)count;
        r->status = status;
        r->minor_version = minor;
        r->head_len = (u32)n;
        r->head_parsed = 1;
        // Comes before any file is opened or body handled: on 1 this response is not the final
        // one, and the request may already be running on another connection.
        if (http_follow_redirect(r, status, (u32)count)) {
            return;
        }
        if (r->is_download) {
            // Only a 2xx status opens the file, so an error page does not create or overwrite it
            // here.
            r->download_ok = status >= 200 && status <= 299;
            if (r->download_ok && !http_download_open(r)) {
                http_fail(r, HTTP_ERROR_TRANSFER);
                return;
            }
        }
        b32 chunked = 0;
        b32 close_mark = 0;
        http_scan_headers(r, &chunked, &close_mark);
        // Such a response has no body whatever its headers say. The answer to a HEAD request may
        // state the length of the body a GET would bring, and waiting for those bytes would stall
        // until the time-out.
        b32 no_body = (status >= 100 && status <= 199) || status == 204 || status == 304 || r->method == HTTP_METHOD_HEAD;
        // The connection can serve another request only if the end of this response is known
        // without a close. A 1.1 response with neither a length nor chunked coding ends at the
        // close, so it does not qualify.
        r->reusable = minor >= 1 && !close_mark && (no_body || chunked || r->content_length >= 0);
        if (no_body) {
            r->body_mode = HTTP_BODY_NONE;
        } else if (chunked) {
            // Tested before the length, so chunked coding wins when a response carries both
            // headers.
            r->body_mode = HTTP_BODY_CHUNKED;
            if (!r->is_download) {
                // Reserves address space only; pages are committed as decoded data arrives. The
                // buffer thus grows without moving. Downloads hand their bytes to
                // http_download_on_body and need no such buffer.
                r->chunk_body = (u8*)os_mem_reserve(NET_BUFFER_RESERVE);
                if (!r->chunk_body) {
                    http_fail(r, HTTP_ERROR_TRANSFER);
                    return;
                }
                r->chunk_body_capacity = NET_BUFFER_RESERVE;
                r->chunk_body_committed = 0;
            }
        } else if (r->content_length < 0) {
            r->body_mode = HTTP_BODY_UNTIL_CLOSE;
        } else {
            r->body_mode = HTTP_BODY_LENGTH;
        }
    }
    u8* body = buf + r->head_len;
    u32 body_len = len - r->head_len;
    if (r->is_download) {
        http_download_on_body(r, body, body_len, eos, clean_eos);
        return;
    }
    switch (r->body_mode) {
        case HTTP_BODY_NONE:
            http_done(r, body, 0);
            break;
        case HTTP_BODY_LENGTH:
            // Bytes past the stated length are left out of the body, and a length of 0 completes
            // at once. The comparison is made in 64 bits, so an enormous stated length is not
            // mistaken for a small one. A stream that ends short of the length fails.
            if ((i64)body_len >= r->content_length) http_done(r, body, (u32)r->content_length);
            else if (eos) http_fail(r, HTTP_ERROR_TRANSFER);
            break;
        case HTTP_BODY_UNTIL_CLOSE:
            // The close is the only end mark in this mode, so nothing completes before it.
            if (eos) http_done(r, body, body_len);
            break;
        case HTTP_BODY_CHUNKED: {
            // `size` goes in as the count of raw bytes not decoded yet and comes back as the count
            // of decoded ones, which lie at the same place. If "5\r\nhello\r\n" arrives first, 10
            // goes in and 5 comes back: chunk_body_len becomes 5 and chunk_consumed 10.
            u64 size = body_len - r->chunk_consumed;
            i64 ret = http_decode_chunked(&r->chunk_decoder, (char*)body + r->chunk_consumed, &size);
            if (ret == -1) {
                http_fail(r, HTTP_ERROR_TRANSFER);
                return;
            }
            // Added in 64 bits, so the sum cannot wrap before it is compared with the capacity.
            u64 wanted = (u64)r->chunk_body_len + size;
            if (wanted > r->chunk_body_capacity ||
                !os_mem_commit_upto(r->chunk_body, r->chunk_body_capacity, &r->chunk_body_committed, wanted)) {
                http_fail(r, HTTP_ERROR_TOO_LARGE);
                return;
            }
            memcpy(r->chunk_body + r->chunk_body_len, body + r->chunk_consumed, size);
            r->chunk_body_len += (u32)size;
            // Advances by the raw bytes, framing included. They were decoded in place and must not
            // go through the decoder again.
            r->chunk_consumed = body_len;
            // A result of 0 or more marks the final chunk; other negative values ask for more
            // input, which is an error once the stream has ended.
            if (ret >= 0) http_done(r, r->chunk_body, r->chunk_body_len);
            else if (eos) http_fail(r, HTTP_ERROR_TRANSFER);
            break;
        }
    }
}

// ---------------------------------------------------------------------------
// Completions (network workers)

// On a parked connection that has not delivered a byte yet, a failure means the
// server dropped the idle connection: the request moves to a fresh one once.
static b32 http_is_stale(HttpRequest* r) {
    // Once a reply byte has arrived, the failure belongs to this response and is reported.
    // `retried` limits the move to one, so a second failure is reported too.
    return r->reused && !r->retried && atomic_load_acquire(&r->bytes_on_wire) == 0;
}

static void http_send_request(HttpRequest* r, NetIoContext* io) {
    // From here on os_http_request_poll applies the request limit instead of the connect limit.
    atomic_store_release(&r->phase, HTTP_PHASE_REQUEST);
    if (r->conn.tls) tls_client_send(&r->conn, io, r->request_text, r->request_text_len);
    else net_queue_send(&r->conn, io, r->request_text, r->request_text_len);
}

static void http_on_connect(HttpRequest* r, NetIoContext* io, u32 error) {
    // A closed request was stopped on purpose, so the result of its connect no longer matters.
    if (atomic_load_acquire(&r->conn.closed)) return;
    if (error) {
        http_fail(r, error == ETIMEDOUT ? HTTP_ERROR_TIMED_OUT : HTTP_ERROR_CONNECT);
        return;
    }
    http_touch(r);
    if (r->conn.tls) {
        // With TLS the request text waits for the handshake; http_on_recv sends it when that is
        // done.
        tls_client_start(&r->conn, io);
        return;
    }
    http_send_request(r, io);
    if (!net_post_recv(&r->conn, io)) http_fail(r, HTTP_ERROR_TRANSFER);
}

static void http_on_recv(HttpRequest* r, NetIoContext* io, u32 error, u32 bytes) {
    if (atomic_load_acquire(&r->conn.closed)) return;
    if (error) {
        if (http_is_stale(r)) http_retry_fresh(r);
        else http_fail(r, HTTP_ERROR_TRANSFER);
        return;
    }
    b32 eos = 0;
    // On a plain connection the close itself is the regular end. With TLS, a bare close of the
    // socket does not prove that the peer had finished, so the end counts as clean only after
    // TLS_STEP_CLOSED.
    b32 clean_eos = !r->conn.tls;
    if (bytes > 0) {
        http_touch(r);
        // Both counters move before the data is processed, so the parser sees the new bytes and
        // http_is_stale no longer takes the connection for an idle one. With TLS they count
        // encrypted bytes, handshake included.
        atomic_add_fetch(&io->recv_len, bytes);
        atomic_add_fetch(&r->bytes_on_wire, bytes);
    } else {
        // No error and 0 bytes means that the peer closed. On a parked connection without any
        // reply this is the usual sign that it had expired, so it is tested before the end of the
        // stream is handled.
        if (http_is_stale(r)) {
            http_retry_fresh(r);
            return;
        }
        eos = 1;
    }
    if (r->conn.tls) {
        if (bytes > 0) {
            u32 step = tls_client_process(&r->conn, io);
            if (step == TLS_STEP_FAILED) {
                http_fail(r, HTTP_ERROR_TLS);
            } else if (step == TLS_STEP_HANDSHAKE_DONE) {
                http_send_request(r, io);
            } else if (step == TLS_STEP_CLOSED) {
                eos = 1;
                clean_eos = 1;
            }
        }
        TlsState* tls = io->tls_state;
        // Nothing is parsed before the handshake is complete. The state is read again because a
        // time-out or cancel may have ended the request meanwhile.
        if (tls && tls->established && !atomic_load_acquire(&r->conn.failed) &&
            atomic_load_acquire(&r->state) == HTTP_STATE_RUNNING) {
            http_on_response_data(r, tls->plaintext, atomic_load_acquire(&tls->plaintext_len), eos,
                                  clean_eos);
        }
    } else if (atomic_load_acquire(&r->state) == HTTP_STATE_RUNNING) {
        http_on_response_data(r, io->recv_buf, atomic_load_acquire(&io->recv_len), eos, clean_eos);
    }
    if (net_conn_io(&r->conn) != io) return;  // a redirect or retry took the request elsewhere
    if (!atomic_load_acquire(&r->conn.failed) && !eos && atomic_load_acquire(&r->state) == HTTP_STATE_RUNNING) {
        // Comes before recv_len is read, so that the room is judged by the buffer as the
        // compaction leaves it.
        if (r->is_download) http_download_compact(r, io);
        u32 len = atomic_load_acquire(&io->recv_len);
        // The next receive is posted only if a full piece still fits. With TLS the plaintext
        // buffer must also have space for a whole message, otherwise decrypted data would have
        // nowhere to go.
        b32 room = io->recv_capacity - len >= NET_IO_PIECE;
        if (room && io->tls_state) {
            room = io->tls_state->plaintext_capacity - atomic_load_acquire(&io->tls_state->plaintext_len) >=
                   TLS_MAX_MESSAGE;
        }
        if (room) net_post_recv(&r->conn, io);
        else http_fail(r, HTTP_ERROR_TOO_LARGE);
    }
    // Catches a stream that ended without completing or failing the request, for example during
    // the handshake. No further receive is posted after the end, so it would otherwise stay
    // RUNNING until its time-out.
    if (eos && atomic_load_acquire(&r->state) == HTTP_STATE_RUNNING && !atomic_load_acquire(&r->conn.failed)) {
        http_fail(r, HTTP_ERROR_TRANSFER);
    }
}

// The send lock covers the closed test and the bookkeeping of the finished send. It is let go on
// every path before http_retry_fresh or http_fail is called, so neither runs under it.
static void http_on_send(HttpRequest* r, NetIoContext* io, u32 error, u32 bytes) {
    pthread_mutex_lock(&r->conn.send_lock);
    if (atomic_load_acquire(&r->conn.closed)) {
        pthread_mutex_unlock(&r->conn.send_lock);
        return;
    }
    if (error) {
        pthread_mutex_unlock(&r->conn.send_lock);
        if (http_is_stale(r)) http_retry_fresh(r);
        else http_fail(r, HTTP_ERROR_TRANSFER);
        return;
    }
    http_touch(r);
    b32 ok = net_send_completed(&r->conn, io, bytes);
    pthread_mutex_unlock(&r->conn.send_lock);
    if (!ok) http_fail(r, HTTP_ERROR_TRANSFER);
}

// After a redirect or retry, operations of the earlier connection can still complete. Their
// context is no longer the request's current one, so the result is dropped; the context's
// reference is given back in either case.
static void http_on_completion(OsHandle* owner, NetOp* op, u32 error, u32 bytes) {
    HttpRequest* r = http_of(owner);
    NetIoContext* io = op->ctx;
    if (net_conn_io(&r->conn) == io) {
        if (op->type == NET_OP_CONNECT) http_on_connect(r, io, error);
        else if (op->type == NET_OP_RECV) http_on_recv(r, io, error, bytes);
        else http_on_send(r, io, error, bytes);
    }
    net_io_release(io);
}

// These small adapters let the network layer work on an OsHandle without knowing the request type.
static void http_owner_release(OsHandle* owner) { http_release_ref(http_of(owner)); }
static NetConn* http_owner_conn(OsHandle* owner) { return &http_of(owner)->conn; }
static ResolveBlock* http_owner_resolve(OsHandle* owner) { return &http_of(owner)->resolve; }
static u32 http_owner_timeout(OsHandle* owner) { return http_of(owner)->connect_timeout_s; }
static void http_owner_fail(OsHandle* owner, u32 error) { http_fail(http_of(owner), error); }
static_assert((u32)NET_RESOLVE_LOOKUP_FAILED == (u32)HTTP_ERROR_RESOLVE &&
                  (u32)NET_RESOLVE_CONNECT_FAILED == (u32)HTTP_ERROR_CONNECT,
              "resolver failures are recorded as the HTTP errors of the same value");

// Two threads may both get past the test, which is harmless because they register the same table.
// `done` is set last, so a thread that sees it can rely on the table being registered.
static void http_register_owner_ops() {
    static u32 done;
    if (atomic_load_acquire(&done)) return;
    NetOwnerOps ops = {};
    ops.on_completion = http_on_completion;
    ops.release = http_owner_release;
    ops.conn = http_owner_conn;
    ops.resolve_block = http_owner_resolve;
    ops.connect_timeout = http_owner_timeout;
    ops.resolve_fail = http_owner_fail;
    net_set_owner_ops(OS_HANDLE_HTTP_REQUEST, &ops);
    atomic_store_release(&done, 1u);
}

// ---------------------------------------------------------------------------
// Start

HttpRequest* os_http_request_start(const HttpRequestDesc* desc, const char* download_path) {
    // Null means that the request could not be set up. Once it is RUNNING, failures are reported
    // through the returned request instead, which the caller still has to release. A
    // `download_path` sends the body to a file.
    if (!desc || !desc->url) return nullptr;
    if (!os_net_init()) return nullptr;
    // Has to come before any lookup or I/O is started, since their results are delivered through
    // these callbacks.
    http_register_owner_ops();
    if (desc->header_count && !desc->headers) return nullptr;
    if (desc->body_len && !desc->body) return nullptr;
    // Header lines are written unchanged: a CR or LF would let the caller's data add lines.
    if (http_has_crlf(desc->url)) return nullptr;
    for (u32 i = 0; i < desc->header_count; i++) {
        const HttpHeader* h = &desc->headers[i];
        if (!h->name || !h->value || http_has_crlf(h->name) || http_has_crlf(h->value)) return nullptr;
    }

    char host[256];
    char path[4096];
    u32 tls = 0;
    u16 port = 0;
    if (!url_split(desc->url, &tls, host, sizeof host, &port, path, sizeof path)) return nullptr;

    // A parked request comes back whole, with its connection still open to the same host, port and
    // TLS setting. Null means a new one is needed.
    HttpRequest* r = http_pool_take(host, port, tls);
    b32 reused = r != nullptr;
    if (!reused) {
        OsHandle* h = os_handle_alloc(OS_HANDLE_HTTP_REQUEST);
        if (!h) return nullptr;
        r = http_of(h);
        // 0 is a valid file descriptor, so "no file" is -1.
        r->file = -1;
        pthread_rwlock_init(&r->download_lock, nullptr);
    }

    // A parked request still carries the values of its previous use, so each per-request field is
    // set again from here on.
    http_reset_response(r);
    r->error = 0;
    r->is_download = 0;
    r->download_ok = 0;
    r->download_closed = 0;
    r->file = -1;
    // `cancelled` and `released` are one-way switches taken by a swap from 0. Left at 1, they
    // would make cancel and release ignore this new use.
    r->cancelled = 0;
    r->download_pending = 0;
    r->download_received = 0;
    r->bytes_on_wire = 0;
    r->reusable = 0;
    r->retried = 0;
    r->retry_claimed = 0;
    r->pooled = 0;
    r->released = 0;
    r->reused = 0;
    r->redirects = 0;
    r->method = desc->method;
    http_copy_cut(r->path, sizeof r->path, path);
    http_release_mem(&r->body_copy, r->body_small);
    r->body_copy_len = 0;
    // Body and headers are copied, here and into the request text, so the caller's memory for them
    // may go away once this call returns.
    if (desc->body_len) {
        r->body_copy = http_take_mem(r->body_small, sizeof r->body_small, desc->body_len);
        if (r->body_copy) {
            memcpy(r->body_copy, desc->body, desc->body_len);
            r->body_copy_len = desc->body_len;
        }
    }
    r->header_count = desc->header_count < HTTP_MAX_STORED_HEADERS ? desc->header_count : HTTP_MAX_STORED_HEADERS;
    for (u32 i = 0; i < r->header_count; i++) {
        http_copy_cut(r->header_names[i], sizeof r->header_names[i], desc->headers[i].name);
        http_copy_cut(r->header_values[i], sizeof r->header_values[i], desc->headers[i].value);
    }
    http_release_mem(&r->chunk_body);
    r->chunk_body_committed = 0;
    r->chunk_body_capacity = 0;

    if (download_path) http_download_setup(r, download_path);

    http_copy_cut(r->host, sizeof r->host, host);
    r->port = port;
    r->tls = tls;

    b32 ok = 1;
    if (!reused) {
        r->conn.tls = tls;
        http_copy_cut(r->conn.server_name, sizeof r->conn.server_name, host);
        ok = net_conn_init(&r->conn);
        // Set whatever net_conn_init returned, so that http_request_free closes the connection
        // after a failed set-up too.
        r->conn_ready = 1;
        r->conn.skip_cert_check = 0;
    }
    if (ok) {
        // All caller headers go on the wire; only the first 16 are kept for redirects.
        const u32 count = desc->header_count;
        const char* names_small[HTTP_MAX_STORED_HEADERS];
        const char* values_small[HTTP_MAX_STORED_HEADERS];
        const char** names = names_small;
        const char** values = values_small;
        u8* lists = nullptr;
        if (count > HTTP_MAX_STORED_HEADERS) {
            // One allocation holds both lists. For 20 headers it has 40 pointers: names in the
            // first 20, values from names + 20.
            lists = (u8*)os_mem_alloc((u64)count * 2 * sizeof(char*));
            names = (const char**)(void*)lists;
            values = lists ? names + count : nullptr;
        }
        // Null at this point means that the allocation above failed.
        if (count && !names) {
            ok = 0;
        } else {
            for (u32 i = 0; i < count; i++) {
                names[i] = desc->headers[i].name;
                values[i] = desc->headers[i].value;
            }
            ok = http_build_request_text(r, desc->method, path, host, names, values, count, 0, desc->body,
                                         desc->body_len);
        }
        if (lists) os_mem_release(lists, 0);
    }
    if (!ok) {
        // Nothing has been posted yet, so no one else holds the request and it can be freed
        // without the reference count.
        http_request_free(r);
        return nullptr;
    }

    r->connect_timeout_s = desc->connect_timeout_s;
    r->request_timeout_s = desc->request_timeout_s;
    r->resolve.resolver = desc->resolver;
    // A parked connection needs neither lookup nor connect, so the request limit applies from the
    // start.
    atomic_store_release(&r->phase, reused ? HTTP_PHASE_REQUEST : HTTP_PHASE_CONNECTING);
    http_touch(r);
    http_set_resolve_target(r);
    // Set after the fields above, as the handlers on the workers act on a RUNNING request and read
    // them.
    atomic_store_release(&r->state, HTTP_STATE_RUNNING);

    if (!reused) {
        // This is the caller's own reference, which os_http_request_release gives back.
        atomic_store_release(&r->conn.refs, 1);
        if (!net_resolve_start(http_handle(r))) http_fail(r, HTTP_ERROR_RESOLVE);
        return r;
    }

    r->reused = 1;
    // Cleared before anything is posted, because the handlers return at once while `closed` is
    // set.
    atomic_store_release(&r->conn.closed, 0);
    atomic_store_release(&r->conn.failed, 0);
    NetIoContext* io = net_conn_io(&r->conn);
    // Without this the previous response would be parsed as the start of the new one. The TLS
    // counters below are cleared for the same reason, while the session itself stays established.
    atomic_store_release(&io->recv_len, 0u);
    io->frame_offset = 0;
    if (io->tls_state) {
        io->tls_state->consumed = 0;
        atomic_store_release(&io->tls_state->plaintext_len, 0u);
        io->tls_state->plaintext_read = 0;
    }
    // Keeps the context alive during this block: a completion on a worker may move the request to
    // another connection meanwhile.
    net_io_retain(io);
    b32 sent = r->conn.tls ? tls_client_send(&r->conn, io, r->request_text, r->request_text_len)
                           : net_queue_send(&r->conn, io, r->request_text, r->request_text_len);
    // A parked connection that refuses the send or the receive is treated like one the server has
    // dropped.
    if (!sent || !net_post_recv(&r->conn, io)) http_retry_fresh(r);
    net_io_release(io);
    return r;
}

// Works on a copy, so the caller's description keeps its zeros. `desc` must not be null.
HttpRequestDesc http_request_desc_defaults(const HttpRequestDesc* desc) {
    HttpRequestDesc d = *desc;
    d.connect_timeout_s = http_idle_limit_s(d.connect_timeout_s);
    d.request_timeout_s = http_idle_limit_s(d.request_timeout_s);
    return d;
}

HttpRequest* os_http_get(const char* url) {
    if (!url || !url[0]) return nullptr;
    HttpRequestDesc d = {};
    d.method = HTTP_METHOD_GET;
    d.url = url;
    return os_http_request_start(&d, nullptr);
}

HttpRequest* os_http_request_start_simple(const HttpRequestDesc* desc) {
    if (!desc || !desc->url || !desc->url[0]) return nullptr;
    return os_http_request_start(desc, nullptr);
}

// ---------------------------------------------------------------------------
// Caller side

u32 os_http_request_poll(HttpRequest* r) {
    // A null or foreign request reads as FAILED, so a polling loop ends on it.
    if (!http_valid(r) || atomic_load_acquire(&r->conn.failed)) return HTTP_STATE_FAILED;
    u32 state = atomic_load_acquire(&r->state);
    if (state != HTTP_STATE_RUNNING) return state;
    u32 limit = atomic_load_acquire(&r->phase) == HTTP_PHASE_REQUEST ? r->request_timeout_s : r->connect_timeout_s;
    limit = http_idle_limit_s(limit);
    u64 idle_ns = os_time_diff_ns(os_time_ns(), atomic_load_acquire(&r->last_activity_ns));
    // A limit of 5 s is 5,000,000,000 ns, which needs 64 bits. The swap comes last: if a worker
    // completed the request just before, DONE stands and nothing is stopped.
    if (idle_ns > (u64)limit * 1000000000ull && http_cas_state(r, HTTP_STATE_FAILED)) {
        http_fail_overwrite(r, HTTP_ERROR_TIMED_OUT);
        http_stop(r, 1);
    }
    return atomic_load_acquire(&r->conn.failed) ? HTTP_STATE_FAILED : atomic_load_acquire(&r->state);
}

i32 os_http_request_status_code(HttpRequest* r) {
    // -1 covers both a request still running and one that failed.
    if (!http_valid(r) || atomic_load_acquire(&r->state) != HTTP_STATE_DONE) return -1;
    return r->status;
}

u32 os_http_request_error(HttpRequest* r) {
    if (!http_valid(r)) return HTTP_ERROR_CONNECT;
    // The code is given out only after `failed` is set, so 0 means that no failure has been
    // reported.
    return atomic_load_acquire(&r->conn.failed) ? atomic_load_acquire(&r->error) : 0;
}

static b32 http_done_in_memory(HttpRequest* r) {
    return http_valid(r) && !r->is_download && atomic_load_acquire(&r->state) == HTTP_STATE_DONE &&
           !atomic_load_acquire(&r->conn.failed);
}

b32 os_http_request_take_body(HttpRequest* r, HttpBody* out, Allocator* allocator) {
    // On 1 the request has been released and `r` must not be used again; on 0 it still belongs to
    // the caller. An empty body is a success with length 0 and null data.
    if (!out || !allocator || !http_done_in_memory(r)) return 0;
    u32 n = atomic_load_acquire(&r->body_len);
    out->length = n;
    out->data = n ? (u8*)allocator->alloc(allocator->user, n, 16, 1) : nullptr;
    if (out->data) memcpy(out->data, r->body, n);
    out->owned = 1;
    os_http_request_release(r);
    return 1;
}

u32 os_http_response_body_size(HttpRequest* r) {
    // 0 is the size of a valid empty body, so "no size" needs a value of its own.
    return http_done_in_memory(r) ? atomic_load_acquire(&r->body_len) : 0xFFFFFFFFu;
}

b32 os_http_response_header(HttpRequest* r, const char* name, char* out, u32 capacity) {
    if (!name || !out || capacity == 0 || !http_valid(r) || atomic_load_acquire(&r->state) != HTTP_STATE_DONE ||
        atomic_load_acquire(&r->conn.failed)) {
        return 0;
    }
    u64 name_len = strlen(name);
    for (u32 i = 0; i < r->response_header_count; i++) {
        const HttpHeaderRef* h = &r->response_headers[i];
        if (!h->name || !http_equal_nocase(h->name, h->name_len, name) || h->name_len != name_len) continue;
        // A long value is cut and terminated, and the call still returns 1. With capacity 4,
        // "gzip" arrives as "gzi".
        u64 n = h->value_len < capacity - 1 ? h->value_len : capacity - 1;
        memcpy(out, h->value, n);
        out[n] = 0;
        return 1;
    }
    return 0;
}

u64 os_http_bytes_received(HttpRequest* r) {
    // The count is of bytes taken from the socket, so it includes the response head and, with TLS,
    // the encryption overhead. It is not the size of the body.
    if (!http_valid(r)) return 0;
    pthread_rwlock_rdlock(&r->download_lock);
    u64 n = atomic_load_acquire(&r->bytes_on_wire);
    pthread_rwlock_unlock(&r->download_lock);
    return n;
}

void os_http_request_cancel(HttpRequest* r) {
    if (!http_valid(r) || atomic_load_acquire(&r->state) != HTTP_STATE_RUNNING) return;
    u32 expected = 0;
    // Lets one of several cancelling callers through. The swap of the state below then settles the
    // race with a worker that is just completing the request. The request still has to be released
    // afterwards.
    if (!atomic_cas(&r->cancelled, &expected, 1u)) return;
    if (http_cas_state(r, HTTP_STATE_FAILED)) {
        http_fail_overwrite(r, HTTP_ERROR_CANCELLED);
        http_stop(r, 1);
    }
}

void os_http_request_release(HttpRequest* r) {
    if (!http_valid(r)) return;
    u32 expected = 0;
    if (!atomic_cas(&r->released, &expected, 1u)) return;
    // If the pool keeps the request, its connection stays open and the caller's reference is not
    // dropped.
    if (http_pool_offer(r)) return;
    // Held by nothing else (no lookup, no operation posted, no worker in a handler), the request is
    // freed here, and that closes its connection; otherwise stopped first, for what still runs.
    if (atomic_load_acquire(&r->conn.refs) == 1) atomic_store_release(&r->conn.closed, 1u);
    else http_stop(r, 0);
    // With operations still holding references the request outlives this call, and the last of
    // them frees it.
    http_release_ref(r);
}

// Blocks the calling thread until the request ends. The result is both returned and stored in
// `out`, which may be null.
HttpBody os_http_get_blocking(HttpBody* out, const char* url, Allocator* allocator, i32* out_status) {
    HttpBody empty = {0, nullptr, 0};
    if (out_status) *out_status = -1;
    if (out) *out = empty;
    if (!url || !url[0]) return out ? *out : empty;
    HttpRequest* r = os_http_get(url);
    if (!r) return out ? *out : empty;
    for (;;) {
        if (atomic_load_acquire(&r->conn.failed)) break;
        // Polling also applies the idle limit, so the loop ends even when the server stays silent.
        // The sleep makes it look about once per millisecond.
        if (os_http_request_poll(r) != HTTP_STATE_RUNNING) break;
        os_sleep_us(1000);
    }
    b32 done = os_http_request_poll(r) == HTTP_STATE_DONE;
    i32 status = done ? r->status : -1;
    if (out_status) *out_status = status;
    // The status has been handed out already, so a caller can tell a 404, with its body withheld,
    // from no answer at all, which gives -1.
    if (!done || status < 200 || status > 299 || !allocator) {
        os_http_request_release(r);
        return out ? *out : empty;
    }
    HttpBody body = {0, nullptr, 1};
    body.length = atomic_load_acquire(&r->body_len);
    body.data = body.length ? (u8*)allocator->alloc(allocator->user, body.length, 16, 1) : nullptr;
    // Copied before the release, since the source lies in memory that belongs to the request.
    if (body.data) memcpy(body.data, r->body, body.length);
    os_http_request_release(r);
    // `out` and the return value share the same data pointer, so the body is to be freed once,
    // through either of them.
    if (out) *out = body;
    return body;
}
