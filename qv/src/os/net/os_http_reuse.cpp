// Keep-alive pool, the single retry of a request whose parked connection was
// dead, and redirects: the three ways a request moves between connections.
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <strings.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

struct HttpPoolEntry {
    u32 in_use;
    char host[256];
    u16 port;
    u32 tls;
    u64 idle_since_ns;
    HttpRequest* request;
};

// How long a take waits for a completion that is still finishing on a parked connection: at most
// 20 steps of 100 us.
#define HTTP_POOL_SETTLE_TRIES 20u
#define HTTP_POOL_SETTLE_STEP_US 100u

static HttpPoolEntry g_http_pool[HTTP_POOL_ENTRIES];
static pthread_mutex_t g_http_pool_lock = PTHREAD_MUTEX_INITIALIZER;


// Objects leaving the pool are freed outside its lock.
static void http_pool_evict(HttpRequest* r) {
    r->pooled = 0;
    atomic_store_release(&r->conn.closed, 1u);
    net_conn_cancel_io(&r->conn);
    http_release_ref(r);
}

// A server that closed a parked connection (most do after their idle time, some after every
// response) has left its end-of-stream on the socket: a request sent there would only meet the
// close and go to a fresh connection after a wasted round trip, so the connection goes now.
static b32 http_peer_closed(NetIoContext* io) {
    pollfd p = {io->reg.fd, POLLRDHUP, 0};
    return io->reg.fd < 0 || (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

HttpRequest* http_pool_take(const char* host, u16 port, u32 tls) {
    HttpRequest* expired[HTTP_POOL_ENTRIES];
    u32 expired_count = 0;
    HttpRequest* taken = nullptr;
    u64 now = os_time_ns();
    pthread_mutex_lock(&g_http_pool_lock);
    for (u32 i = 0; i < HTTP_POOL_ENTRIES; i++) {
        HttpPoolEntry* e = &g_http_pool[i];
        if (!e->in_use) continue;
        if (os_time_diff_ns(now, e->idle_since_ns) > (u64)HTTP_POOL_IDLE_MS * 1000000ull) {
            expired[expired_count++] = e->request;
            e->in_use = 0;
            e->request = nullptr;
            continue;
        }
        if (!taken && e->port == port && e->tls == tls && strcmp(e->host, host) == 0) {
            taken = e->request;
            e->in_use = 0;
            e->request = nullptr;
        }
    }
    pthread_mutex_unlock(&g_http_pool_lock);
    for (u32 i = 0; i < expired_count; i++) http_pool_evict(expired[i]);
    if (!taken) return nullptr;
    taken->pooled = 0;
    // An operation still pending on the parked connection makes it unusable. The worker that
    // delivered the response may still be finishing that completion when the caller already saw
    // the request done and released it; its references go within moments, so they are waited for
    // briefly rather than taken for an operation still pending.
    NetIoContext* io = net_conn_io(&taken->conn);
    for (u32 i = 0; io && atomic_load_acquire(&io->refs) != 1 && i < HTTP_POOL_SETTLE_TRIES; i++) {
        os_sleep_us(HTTP_POOL_SETTLE_STEP_US);
    }
    if (!io || atomic_load_acquire(&io->refs) != 1 || http_peer_closed(io)) {
        http_pool_evict(taken);
        return nullptr;
    }
    return taken;
}

void http_pool_put(HttpRequest* r) {
    HttpRequest* replaced = nullptr;
    pthread_mutex_lock(&g_http_pool_lock);
    HttpPoolEntry* slot = nullptr;
    for (u32 i = 0; i < HTTP_POOL_ENTRIES && !slot; i++) {
        if (!g_http_pool[i].in_use) slot = &g_http_pool[i];
    }
    if (!slot) {
        slot = &g_http_pool[0];
        for (u32 i = 1; i < HTTP_POOL_ENTRIES; i++) {
            if (g_http_pool[i].idle_since_ns < slot->idle_since_ns) slot = &g_http_pool[i];
        }
        replaced = slot->request;
    }
    slot->in_use = 1;
    memcpy(slot->host, r->host, sizeof slot->host);
    slot->port = r->port;
    slot->tls = r->tls;
    slot->idle_since_ns = os_time_ns();
    slot->request = r;
    r->pooled = 1;
    pthread_mutex_unlock(&g_http_pool_lock);
    if (replaced) http_pool_evict(replaced);
}

b32 http_pool_offer(HttpRequest* r) {
    if (atomic_load_acquire(&r->state) != HTTP_STATE_DONE || atomic_load_acquire(&r->conn.failed) ||
        atomic_load_acquire(&r->cancelled) || !r->reusable ||
        atomic_load_acquire(&r->conn.closed) || r->conn.socket == NET_INVALID_SOCKET) {
        return 0;
    }
    http_pool_put(r);
    return 1;
}

void http_reset_response(HttpRequest* r) {
    r->status = -1;
    r->head_parsed = 0;
    r->head_len = 0;
    r->head_scan_len = 0;
    r->body_mode = HTTP_BODY_NONE;
    r->chunk_consumed = 0;
    r->chunk_body_len = 0;
    atomic_store_release(&r->body_len, 0u);
    r->content_length = -1;
    r->body = nullptr;
    r->response_header_count = 0;
    memset(&r->chunk_decoder, 0, sizeof r->chunk_decoder);
}

// After a new connection replaced the old one: a request that was stopped
// meanwhile must not come back to life on it.
static b32 http_still_wanted(HttpRequest* r) {
    if (!atomic_load_acquire(&r->released) && !atomic_load_acquire(&r->cancelled) &&
        atomic_load_acquire(&r->state) == HTTP_STATE_RUNNING) {
        return 1;
    }
    atomic_store_release(&r->conn.closed, 1u);
    net_conn_cancel_io(&r->conn);
    return 0;
}

void http_retry_fresh(HttpRequest* r) {
    u32 expected = 0;
    if (!atomic_cas(&r->retry_claimed, &expected, 1u)) return;
    atomic_store_release(&r->error, 0u);
    atomic_store_release(&r->conn.failed, 0u);
    r->retried = 1;
    r->reused = 0;
    http_reset_response(r);
    atomic_store_release(&r->phase, HTTP_PHASE_CONNECTING);
    atomic_store_release(&r->last_activity_ns, os_time_ns());
    if (!net_conn_renew(&r->conn)) {
        http_fail(r, HTTP_ERROR_CONNECT);
        return;
    }
    if (!http_still_wanted(r)) return;
    if (!net_resolve_start(http_handle(r))) http_fail(r, HTTP_ERROR_CONNECT);
}

// ---------------------------------------------------------------------------
// Redirects

b32 http_resolve_location(const char* location, u32 tls, const char* host, u16 port, const char* path, u32* out_tls,
                          char* out_host, u16* out_port, char* out_path) {
    u64 len = 0;
    while (location[len] && location[len] != '#') len++;
    if (len == 0) return 0;
    // Work on a copy without the fragment.
    u64 scratch_size = len + 16;
    char* loc = (char*)os_mem_alloc(scratch_size);
    if (!loc) return 0;
    memcpy(loc, location, len);
    loc[len] = 0;
    b32 ok = 0;
    if (strncmp(loc, "http://", 7) == 0 || strncmp(loc, "https://", 8) == 0) {
        ok = url_split(loc, out_tls, out_host, 256, out_port, out_path, 4096);
    } else {
        const char* slash = strchr(loc, '/');
        const char* colon = strchr(loc, ':');
        if (colon && (!slash || colon < slash)) {
            ok = 0;  // another scheme
        } else if (loc[0] == '/' && loc[1] == '/') {
            const char* scheme = tls ? "https" : "http";
            u64 n = strlen(scheme) + 3 + (len - 2) + 1;
            char* url = (char*)os_mem_alloc(n);
            if (url) {
                memcpy(url, scheme, strlen(scheme));
                memcpy(url + strlen(scheme), "://", 3);
                memcpy(url + strlen(scheme) + 3, loc + 2, len - 2);
                url[n - 1] = 0;
                ok = url_split(url, out_tls, out_host, 256, out_port, out_path, 4096);
                os_mem_release(url, 0);
            }
        } else {
            *out_tls = tls;
            *out_port = port;
            u64 hn = strlen(host);
            if (hn > 255) hn = 255;
            memcpy(out_host, host, hn);
            out_host[hn] = 0;
            u64 base = 0;
            if (loc[0] != '/') {
                const char* last = strrchr(path, '/');
                base = last ? (u64)(last - path) + 1 : 0;
                if (base > 4095) base = 4095;
                memcpy(out_path, path, base);
            }
            u64 n = len;
            if (base + n > 4095) n = 4095 - base;
            memcpy(out_path + base, loc, n);
            out_path[base + n] = 0;
            ok = 1;
        }
    }
    os_mem_release(loc, 0);
    return ok;
}

// A path as the log shows it: without its query or fragment (a token is often carried there), cut
// to 512 bytes.
static u32 http_logged_path_length(const char* path) {
    u32 n = 0;
    while (n < 512 && path[n] && path[n] != '?' && path[n] != '#') n++;
    return n;
}

// The refusal names both addresses, each as scheme://host:port/path.
static void http_log_plain_redirect(const HttpRequest* r, const char* host, u16 port, const char* path) {
    char from[1024];
    char to[1024];
    format_to_bufferf(from, sizeof from, "%://%:%%", r->tls ? "https" : "http", (const char*)r->host, (u32)r->port,
                      fmt_str(r->path, http_logged_path_length(r->path)));
    format_to_bufferf(to, sizeof to, "http://%:%%", host, (u32)port, fmt_str(path, http_logged_path_length(path)));
    QV_WARN("http", HTTP_MSG_PLAIN_REDIRECT, (const char*)from, (const char*)to);
}

b32 http_follow_redirect(HttpRequest* r, i32 status, u32 header_count) {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return 0;
    const HttpHeaderRef* location = nullptr;
    for (u32 i = 0; i < header_count; i++) {
        const HttpHeaderRef* h = &r->response_headers[i];
        if (h->name && h->name_len == 8 && strncasecmp(h->name, "location", 8) == 0) location = h;
    }
    if (!location || location->value_len == 0) return 0;

    // The header points into the receive buffer, which the new connection replaces.
    char* loc = (char*)os_mem_alloc(location->value_len + 1);
    if (!loc) return 0;
    memcpy(loc, location->value, location->value_len);
    loc[location->value_len] = 0;
    u32 tls = 0;
    u16 port = 0;
    char host[256];
    char* path = (char*)os_mem_alloc(4096);
    b32 resolved = path && http_resolve_location(loc, r->tls, r->host, r->port, r->path, &tls, host, &port, path);
    os_mem_release(loc, 0);
    if (!resolved) {
        if (path) os_mem_release(path, 0);
        return 0;
    }
    if (r->redirects >= HTTP_MAX_REDIRECTS) {
        os_mem_release(path, 0);
        http_fail(r, HTTP_ERROR_TOO_MANY_REDIRECTS);
        return 1;
    }
    if (r->tls && !tls) {
        // Following it would send the request (its body and headers) in clear and hand back, or
        // write to disk, whatever a network in between put in the answer.
        http_log_plain_redirect(r, host, port, path);
        os_mem_release(path, 0);
        http_fail(r, HTTP_ERROR_PLAIN_REDIRECT);
        return 1;
    }
    r->redirects++;
    b32 origin_changed = tls != r->tls || port != r->port || strcmp(host, r->host) != 0;
    b32 to_get = status == 303 ||
                 ((status == 301 || status == 302) && r->method != HTTP_METHOD_GET && r->method != HTTP_METHOD_HEAD);
    if (to_get) {
        r->method = HTTP_METHOD_GET;
        r->body_copy_len = 0;
    }
    const char* names[HTTP_MAX_STORED_HEADERS];
    const char* values[HTTP_MAX_STORED_HEADERS];
    for (u32 i = 0; i < r->header_count; i++) {
        names[i] = r->header_names[i];
        values[i] = r->header_values[i];
    }
    b32 built = http_build_request_text(r, r->method, path, host, names, values, r->header_count, origin_changed,
                                        r->body_copy_len ? r->body_copy : nullptr, r->body_copy_len);
    if (!built) {
        os_mem_release(path, 0);
        http_fail(r, HTTP_ERROR_TRANSFER);
        return 1;
    }
    r->conn.tls = tls;
    memcpy(r->conn.server_name, host, sizeof host);
    u64 path_len = strlen(path);
    if (path_len > sizeof r->path - 1) path_len = sizeof r->path - 1;
    memcpy(r->path, path, path_len);
    r->path[path_len] = 0;
    os_mem_release(path, 0);
    memcpy(r->host, host, sizeof host);
    r->port = port;
    r->tls = tls;
    http_set_resolve_target(r);
    r->reused = 0;
    r->retried = 0;
    atomic_store_release(&r->retry_claimed, 0u);
    http_reset_response(r);
    r->download_pending = 0;
    r->download_received = 0;
    r->reusable = 0;
    atomic_store_release(&r->phase, HTTP_PHASE_CONNECTING);
    atomic_store_release(&r->last_activity_ns, os_time_ns());
    // A new connection every time: the old one is closed, never parked.
    if (!net_conn_renew(&r->conn)) {
        http_fail(r, HTTP_ERROR_TRANSFER);
        return 1;
    }
    if (!http_still_wanted(r)) return 1;
    if (!net_resolve_start(http_handle(r))) http_fail(r, HTTP_ERROR_RESOLVE);
    return 1;
}
