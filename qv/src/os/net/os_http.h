// HTTP/1.1 client: requests over plain TCP or TLS, with keep-alive reuse,
// redirects, chunked bodies, idle time-outs, and downloads to a file
// (os_http_download.h).
//
//   HttpRequestDesc d = {};
//   d.method = HTTP_METHOD_POST;
//   d.url = "https://api.example.org/v1/events";
//   d.headers = headers; d.header_count = 2;
//   d.body = bytes; d.body_len = n;
//   HttpRequest* r = os_http_request_start_simple(&d);   // null: bad URL, pool exhausted, ...
//   // once per frame:
//   u32 s = os_http_request_poll(r);                     // an HttpState
//   if (s == HTTP_STATE_DONE) {
//       i32 code = os_http_request_status_code(r); os_http_request_take_body(r, &body, &al);
//   }
//   if (s == HTTP_STATE_FAILED) { u32 why = os_http_request_error(r); os_http_request_release(r); }
//
// Nothing blocks the caller except os_http_get_blocking: name resolution runs
// on the resolver thread, connecting, TLS, sending, receiving and parsing on
// the network workers. Time-outs are idle limits in seconds (0 = default 30;
// http_request_desc_defaults gives the effective values), checked when the
// request is polled. Requests are pooled OsHandle objects of kind
// OS_HANDLE_HTTP_REQUEST. Nothing is logged but a refused redirect from a
// secured address to a plain one (HTTP_MSG_PLAIN_REDIRECT, error 9), which the
// caller's own error message cannot name.
//
// Caller header names and values, and the URL, must not contain CR or LF: such
// a request is refused at start (it would inject header lines).
#pragma once

#include <pthread.h>

#include "qv/src/lib/base.h"
#include "qv/src/lib/str.h"
#include "qv/src/os/net/os_http_parse.h"
#include "qv/src/os/net/os_net.h"
#include "qv/src/os/net/os_resolve.h"

struct Allocator;

enum HttpMethod : u32 {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST = 1,
    HTTP_METHOD_PUT = 2,
    HTTP_METHOD_DELETE = 3,
    HTTP_METHOD_PATCH = 4,
    HTTP_METHOD_HEAD = 5,
};

// Values of os_http_request_error.
enum HttpError : u32 {
    HTTP_ERROR_NONE = 0,
    HTTP_ERROR_RESOLVE = 1,
    HTTP_ERROR_TLS = 2,
    HTTP_ERROR_TIMED_OUT = 3,
    HTTP_ERROR_CONNECT = 4,
    HTTP_ERROR_TRANSFER = 5,
    HTTP_ERROR_CANCELLED = 6,
    HTTP_ERROR_TOO_MANY_REDIRECTS = 7,
    HTTP_ERROR_TOO_LARGE = 8,
    HTTP_ERROR_PLAIN_REDIRECT = 9,  // an https request redirected to a plain http address
};

// Messages of the HTTP client (exact texts; tests compare against them). WARN, tag "http": the
// address redirected from and the plain address it pointed at, each as scheme://host:port/path
// (no query nor fragment: a token carried there stays out of the log).
#define HTTP_MSG_PLAIN_REDIRECT "http: redirect from % to the plain address % refused"

// Values of os_http_request_poll and of HttpRequest.state.
enum HttpState : u32 {
    HTTP_STATE_RUNNING = 1,
    HTTP_STATE_DONE = 2,
    HTTP_STATE_FAILED = 3,
};

// Values of HttpRequest.phase: which idle limit applies.
enum HttpPhase : u32 {
    HTTP_PHASE_CONNECTING = 0,  // name resolution, TCP connect, TLS handshake
    HTTP_PHASE_REQUEST = 1,     // the request is under way
};

enum HttpBodyMode : u32 {
    HTTP_BODY_NONE = 0,
    HTTP_BODY_LENGTH = 1,
    HTTP_BODY_CHUNKED = 2,
    HTTP_BODY_UNTIL_CLOSE = 3,
};

#define HTTP_MAX_RESPONSE_HEADERS 64
#define HTTP_MAX_STORED_HEADERS 16
#define HTTP_MAX_REDIRECTS 5
#define HTTP_POOL_ENTRIES 64
#define HTTP_POOL_IDLE_MS 30000
#define HTTP_DEFAULT_TIMEOUT_S 30  // the idle limit of a time-out given as 0

struct HttpHeader {
    const char* name;   // NUL-terminated
    const char* value;  // NUL-terminated
};

// Read only during the start call.
struct HttpRequestDesc {
    u32 method;              // an HttpMethod; other values are sent as "GET"
    const char* url;         // "http://", "https://" (also "ws://", "wss://")
    const HttpHeader* headers;  // extra request headers, in order
    u32 header_count;
    const u8* body;          // may be null when body_len is 0
    u32 body_len;            // 0 = no body and no Content-Length line
    u32 connect_timeout_s;   // idle limit in seconds while connecting; 0 = default 30
    u32 request_timeout_s;   // idle limit in seconds once the request is under way; 0 = default 30
    const NetResolver* resolver;  // host-name lookup, also for redirects; must outlive the request;
                                  // null = default: the system's resolver
};

struct HttpBody {
    u32 length;
    u8* data;    // caller's allocator; null when length is 0 or the allocation failed
    u32 owned;   // 1 when filled from a finished request
};

// Body of a kind-5 OsHandle. Fields the workers change are atomic.
struct HttpRequest {
    u32 state;                 // HttpState (atomic; leaves 1 by compare-and-swap)
    i32 status;                // status code of the final head; -1 until parsed
    u32 error;                 // first HttpError recorded (time-out and cancel overwrite)
    u8* request_text;          // bytes to send: request_small when they fit, else a page allocation
    u32 request_text_len;
    u32 connect_timeout_s;
    u32 request_timeout_s;
    u64 last_activity_ns;      // engine clock of the last progress (atomic)
    u32 phase;                 // an HttpPhase (atomic)
    u32 head_parsed;
    u32 head_len;
    u32 body_mode;             // an HttpBodyMode
    i64 content_length;        // -1 when none was announced
    HttpChunkedDecoder chunk_decoder;
    u32 chunk_consumed;        // body bytes already handed to the decoder
    u8* chunk_body;            // 256 MiB reservation: the decoded chunked body in memory mode
    u64 chunk_body_committed;
    u64 chunk_body_capacity;
    u32 chunk_body_len;
    u8* body;                  // finished in-memory body
    u32 body_len;              // (atomic)
    u32 response_header_count;
    HttpHeaderRef response_headers[HTTP_MAX_RESPONSE_HEADERS];  // point into the receive buffers
    u32 is_download;
    u32 download_ok;           // final status 200..299
    u32 download_closed;       // the part file was closed (finished or aborted)
    u32 cancelled;             // (atomic)
    i32 file;                  // the open part file; -1 when none
    u32 download_pending;      // body bytes behind the head already written
    i64 download_received;     // body bytes written in total
    u64 bytes_on_wire;         // raw bytes received for this request (atomic)
    char download_path[1024];
    char part_path[1024];
    pthread_rwlock_t download_lock;  // guards the part file
    ResolveBlock resolve;
    u32 reusable;              // the response leaves the connection usable again
    u32 reused;                // runs on a parked connection
    u32 retried;               // moved to a fresh connection once
    u32 pooled;                // sits in the keep-alive pool
    u32 released;              // the caller released it (atomic)
    u32 retry_claimed;         // claims the one retry (atomic)
    char host[256];            // host of the current URL (pool identity)
    u16 port;
    u32 tls;
    char path[2048];           // path of the current URL (base of relative redirects)
    u32 method;                // current method (a redirect can change it to GET)
    u32 redirects;
    u8* body_copy;             // request body kept for redirects: body_small when it fits, else a page allocation
    u32 body_copy_len;
    u8 request_small[1024];    // most request texts, without a page mapped and unmapped per request
    u8 body_small[512];
    u32 header_count;          // stored caller headers
    char header_names[HTTP_MAX_STORED_HEADERS][64];
    char header_values[HTTP_MAX_STORED_HEADERS][256];
    i32 minor_version;         // of the parsed head
    u32 head_scan_len;         // buffer length of the last incomplete head parse
    u32 conn_ready;            // the connection record was initialised
    NetConn conn;
    NetIoContext* io;          // current I/O context (atomic); replaced on redirect and retry
};

static_assert(offsetof(HttpRequest, io) == offsetof(HttpRequest, conn) + sizeof(NetConn),
              "io directly follows the connection record");

// ---------------------------------------------------------------------------
// Requests

// The description with its zero-means-default fields resolved (both idle limits); every other
// field as given. A request keeps the values as given: a connect time-out of 0 also leaves the
// connect's retransmissions to the system.
HttpRequestDesc http_request_desc_defaults(const HttpRequestDesc* desc);
// The common start; download_path non-null streams the body to that file (os_http_download.h).
// Null before the request exists: runtime down, URL not splittable (scheme, empty host, port
// above 65535), CR or LF in the URL or a caller header, pool exhausted, connection or request text
// not made. Any thread.
HttpRequest* os_http_request_start(const HttpRequestDesc* desc, const char* download_path);
// A GET without headers or body, default time-outs, in memory. Null for a null or empty URL.
HttpRequest* os_http_get(const char* url);
// An in-memory request. Null for a null description or a null or empty URL.
HttpRequest* os_http_request_start_simple(const HttpRequestDesc* desc);
// HttpState after the idle time-out check; 3 for null, another kind, or a failed request.
u32 os_http_request_poll(HttpRequest* r);
// Status of a done request; -1 otherwise and for null.
i32 os_http_request_status_code(HttpRequest* r);
// The recorded HttpError of a failed request, 0 otherwise, 4 for null.
u32 os_http_request_error(HttpRequest* r);
// Copies a done in-memory body into allocator memory (alignment 16, zero-filled), fills out and
// releases the handle (do not use it again). 0 and nothing released for null arguments, a download
// or a request that is not done.
b32 os_http_request_take_body(HttpRequest* r, HttpBody* out, Allocator* allocator);
// body_len of a done in-memory request, else 0xFFFFFFFF.
u32 os_http_response_body_size(HttpRequest* r);
// 1 when a response header of that name (any letter case) exists: its value, cut to capacity - 1
// bytes and NUL-terminated; the first in head order wins. 0 for null arguments, capacity 0 or a
// request that is not done.
b32 os_http_response_header(HttpRequest* r, const char* name, char* out, u32 capacity);
// Raw bytes received on the socket for this request; 0 for null or another kind.
u64 os_http_bytes_received(HttpRequest* r);
// Fails a running request with error 6 and stops its connection. Ignored for null, another kind,
// a request not running, or a second cancel. The handle is still released afterwards.
void os_http_request_cancel(HttpRequest* r);
// Ends the caller's ownership (a finished reusable connection is parked for the next request to
// the same origin). Idempotent; ignored for null or another kind.
void os_http_request_release(HttpRequest* r);
// GETs a URL and waits on the calling thread. out_status (optional) gets the status or -1. The
// filled body (owned 1) for a 2xx response, else the empty record. Returns *out.
HttpBody os_http_get_blocking(HttpBody* out, const char* url, Allocator* allocator, i32* out_status);

// ---------------------------------------------------------------------------
// Internal to the HTTP client's sources

// Splits an absolute URL ("https://", "http://", "wss://", "ws://"); host cut to host_capacity - 1,
// path to path_capacity - 1 ("/" when empty); nothing is written past either capacity. 0 for another
// scheme, an empty host, a port above 65535 or followed by anything but the path, query or fragment,
// or a capacity of 0. User information before the host
// ("https://user:secret@host/") is skipped: it is never taken for the host or port, nor kept.
// url_skip_userinfo (qv/src/lib/str.h) finds the host of an authority.
b32 url_split(const char* url, u32* tls, char* host, u32 host_capacity, u16* port, char* path, u32 path_capacity);
// Records error (first one wins) and sets conn.failed.
void http_fail(HttpRequest* r, u32 error);
// Drops one reference; the last one frees the object.
void http_release_ref(HttpRequest* r);
// The pooled object behind a request.
OsHandle* http_handle(HttpRequest* r);
// Builds the request text into a new page allocation replacing r->request_text. headers/values
// of count entries; drop_credentials leaves out authorization, cookie and proxy-authorization.
b32 http_build_request_text(HttpRequest* r, u32 method, const char* path, const char* host,
                            const char* const* names, const char* const* values, u32 count, b32 drop_credentials,
                            const u8* body, u32 body_len);
// Sets the resolver's host and port text from r->host and r->port.
void http_set_resolve_target(HttpRequest* r);
// Resets what a response left behind (status, head, body mode and decoder, body), before the
// request runs (again).
void http_reset_response(HttpRequest* r);

// Keep-alive pool, retry and redirects.
HttpRequest* http_pool_take(const char* host, u16 port, u32 tls);
void http_pool_put(HttpRequest* r);
b32 http_pool_offer(HttpRequest* r);
void http_retry_fresh(HttpRequest* r);
b32 http_follow_redirect(HttpRequest* r, i32 status, u32 header_count);
b32 http_resolve_location(const char* location, u32 tls, const char* host, u16 port, const char* path, u32* out_tls,
                          char* out_host, u16* out_port, char* out_path);

// Downloads (os_http_download.cpp).
void http_download_setup(HttpRequest* r, const char* path);
b32 http_download_open(HttpRequest* r);
b32 http_download_write(HttpRequest* r, const u8* bytes, u32 length);
void http_download_finish(HttpRequest* r, b32 ok);
void http_download_abort(HttpRequest* r);
// Handles the body bytes of a download's buffer (behind the head); clean_eos is 0 when the stream
// ended without the TLS close-notify.
void http_download_on_body(HttpRequest* r, u8* body, u32 body_len, b32 eos, b32 clean_eos);
// Drops written body bytes from the receive (or plaintext) buffer before the next receive.
void http_download_compact(HttpRequest* r, NetIoContext* io);
