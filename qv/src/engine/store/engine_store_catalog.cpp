// Signed documents (a document and its detached Ed25519 signature), preview
// files of known size and digest, hexadecimal digests, version order.
#include <string.h>

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_process.h"

#define STORE_CATALOG_ARENA_RESERVE (64ull << 20)
#define STORE_CATALOG_ARENA_COMMIT (4ull << 20)
#define STORE_PREVIEW_ARENA_RESERVE (32ull << 20)
#define STORE_PREVIEW_ARENA_COMMIT (64ull << 10)
// Room a body needs beyond its bytes: the allocation's alignment.
#define STORE_BODY_SLACK 64ull

struct StoreCatalogFetch {
    Arena* arena;
    Allocator allocator;
    HttpRequest* document;
    HttpRequest* signature;
    u8 key[32];
    StoreClock clock;
    u64 start_ns;
    u32 state;
    String body;
    String signature_text;
    b32 not_found;
    b32 quiet;
    char* document_url;
    char* signature_url;
};

struct StorePreviewFetch {
    Arena* arena;
    Allocator allocator;
    HttpRequest* request;
    StoreClock clock;
    u64 start_ns;
    char* sha512;
    u64 size;
    char* dest;
    u32 state;
};

static b32 elapsed_over(const StoreClock* clock, u64 start_ns, u32 limit_ms) {
    const u64 now = store_clock_ns(clock);
    return now > start_ns && now - start_ns > (u64)limit_ms * 1000000ull;
}

static void release_request(HttpRequest** r) {
    if (*r) {
        os_http_request_cancel(*r);
        os_http_request_release(*r);
        *r = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Signed documents

StoreCatalogFetch* engine_store_catalog_fetch_start(const char* document_url, const char* signature_url,
                                                     const u8 public_key[32], const char* access_token) {
    Arena* arena = QV_ARENA_CREATE(STORE_CATALOG_ARENA_RESERVE, STORE_CATALOG_ARENA_COMMIT);
    if (!arena) {
        return nullptr;
    }
    arena->name = "store: catalog fetch";
    StoreCatalogFetch* f = (StoreCatalogFetch*)arena_push(arena, sizeof(StoreCatalogFetch), 16, 1);
    f->arena = arena;
    arena_allocator(&f->allocator, arena);
    memcpy(f->key, public_key, 32);
    f->document_url = store_printf(&f->allocator, "%", document_url ? document_url : "");
    f->signature_url = store_printf(&f->allocator, "%", signature_url ? signature_url : "");
    f->start_ns = store_clock_ns(&f->clock);

    HttpHeader auth = {"Authorization", nullptr};
    HttpRequestDesc d = {};
    d.method = HTTP_METHOD_GET;
    if (access_token && access_token[0]) {
        auth.value = store_printf(&f->allocator, "Bearer %", access_token);
        d.headers = &auth;
        d.header_count = 1;
    }
    d.url = f->document_url;
    f->document = os_http_request_start_simple(&d);
    d.url = f->signature_url;
    f->signature = os_http_request_start_simple(&d);
    return f;
}

void engine_store_catalog_fetch_set_clock(StoreCatalogFetch* fetch, StoreClock clock) {
    fetch->clock = clock;
    fetch->start_ns = store_clock_ns(&fetch->clock);
}

static u32 catalog_fail(StoreCatalogFetch* f, const char* message) {
    if (message && !f->quiet) {
        QV_ERROR(STORE_TAG, message);
    }
    release_request(&f->document);
    release_request(&f->signature);
    f->state = STORE_FETCH_FAILED;
    return f->state;
}

// The body of a done request into the fetch's arena; the request is released either way. 0 when
// it is larger than the arena can still hold (checked before anything is copied) or not taken.
static b32 take_body(StoreCatalogFetch* f, HttpRequest** r, String* out) {
    const u32 length = os_http_response_body_size(*r);
    if (length == 0xFFFFFFFFu || (u64)length + STORE_BODY_SLACK > arena_remaining_clamped(f->arena)) {
        release_request(r);
        return 0;
    }
    HttpBody body = {};
    const b32 ok = os_http_request_take_body(*r, &body, &f->allocator);
    if (!ok) {
        release_request(r);
        return 0;
    }
    *r = nullptr;
    if (!body.data && body.length) {
        return 0;
    }
    out->value = (char*)body.data;
    out->len = body.length;
    return 1;
}

u32 engine_store_catalog_fetch_poll(StoreCatalogFetch* f) {
    if (f->state != STORE_FETCH_PENDING) {
        return f->state;
    }
    if (!f->document || !f->signature) {
        return catalog_fail(f, ENGINE_STORE_MSG_FETCH_START_FAILED);
    }
    if (elapsed_over(&f->clock, f->start_ns, STORE_FETCH_TIMEOUT_MS)) {
        return catalog_fail(f, ENGINE_STORE_MSG_FETCH_TIMED_OUT);
    }
    const u32 a = os_http_request_poll(f->document);
    const u32 b = os_http_request_poll(f->signature);
    if (a == HTTP_STATE_FAILED || b == HTTP_STATE_FAILED) {
        return catalog_fail(f, ENGINE_STORE_MSG_FETCH_TRANSPORT);
    }
    if (a != HTTP_STATE_DONE || b != HTTP_STATE_DONE) {
        return STORE_FETCH_PENDING;
    }
    const i32 doc_status = os_http_request_status_code(f->document);
    const i32 sig_status = os_http_request_status_code(f->signature);
    if (doc_status < 200 || doc_status > 299 || sig_status < 200 || sig_status > 299) {
        if (doc_status == 404 && sig_status == 404) {
            f->not_found = 1;
            return catalog_fail(f, nullptr);
        }
        if (!f->quiet) {
            QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_FETCH_NON_2XX, doc_status, sig_status);
        }
        return catalog_fail(f, nullptr);
    }
    String body = {};
    String signature = {};
    if (!take_body(f, &f->document, &body) || !take_body(f, &f->signature, &signature)) {
        return catalog_fail(f, ENGINE_STORE_MSG_FETCH_BODY);
    }
    if (!ed25519_verify_base64(body.value, body.len, signature.value, (i32)signature.len, f->key)) {
        return catalog_fail(f, ENGINE_STORE_MSG_SIGNATURE_FAILED);
    }
    f->body = body;
    f->signature_text = signature;
    f->state = STORE_FETCH_VERIFIED;
    return f->state;
}

String engine_store_catalog_body(const StoreCatalogFetch* f) {
    return f && f->state == STORE_FETCH_VERIFIED ? f->body : String{};
}

String engine_store_catalog_signature(const StoreCatalogFetch* f) {
    return f && f->state == STORE_FETCH_VERIFIED ? f->signature_text : String{};
}

b32 engine_store_catalog_not_found(const StoreCatalogFetch* f) {
    return f && f->state == STORE_FETCH_FAILED && f->not_found;
}

void engine_store_catalog_set_quiet(StoreCatalogFetch* f) { f->quiet = 1; }

void* engine_store_catalog_parse_as(const StoreCatalogFetch* f, const TypeRecord* type, Allocator* allocator) {
    if (!f || f->state != STORE_FETCH_VERIFIED) {
        return nullptr;
    }
    u32 size = 0;
    return qvtext_cook_blob(f->body.value, f->body.len, type, &size, allocator);
}

void* engine_store_catalog_parse(const StoreCatalogFetch* f, const TypeRecord* type, Allocator* allocator) {
    void* blob = engine_store_catalog_parse_as(f, type, allocator);
    if (!blob) {
        QV_ERROR(STORE_TAG, ENGINE_STORE_MSG_MANIFEST_PARSE);
    }
    return blob;
}

QvReleasesManifest* engine_store_catalog_parse_releases(const StoreCatalogFetch* f, Allocator* allocator) {
    return (QvReleasesManifest*)engine_store_catalog_parse(f, store_type("QvReleasesManifest"), allocator);
}

void engine_store_catalog_fetch_destroy(StoreCatalogFetch* f) {
    if (!f) {
        return;
    }
    release_request(&f->document);
    release_request(&f->signature);
    arena_destroy(f->arena);
}

// ---------------------------------------------------------------------------
// Previews

StorePreviewFetch* engine_store_preview_fetch_start(const char* url, const char* sha512_hex, u64 size,
                                                     const char* dest_path) {
    Arena* arena = QV_ARENA_CREATE(STORE_PREVIEW_ARENA_RESERVE, STORE_PREVIEW_ARENA_COMMIT);
    if (!arena) {
        return nullptr;
    }
    arena->name = "store: preview fetch";
    StorePreviewFetch* f = (StorePreviewFetch*)arena_push(arena, sizeof(StorePreviewFetch), 16, 1);
    f->arena = arena;
    arena_allocator(&f->allocator, arena);
    f->sha512 = store_printf(&f->allocator, "%", sha512_hex ? sha512_hex : "");
    f->size = size;
    f->dest = store_printf(&f->allocator, "%", dest_path ? dest_path : "");
    f->start_ns = store_clock_ns(&f->clock);
    f->state = STORE_FETCH_FAILED;
    if (size > 0 && size <= STORE_PREVIEW_MAX_BYTES && strlen(f->sha512) == 128 && dest_path && dest_path[0]) {
        HttpRequestDesc d = {};
        d.method = HTTP_METHOD_GET;
        d.url = url;
        d.connect_timeout_s = STORE_PREVIEW_IDLE_TIMEOUT_S;
        d.request_timeout_s = STORE_PREVIEW_IDLE_TIMEOUT_S;
        f->request = os_http_request_start_simple(&d);
        if (f->request) {
            f->state = STORE_FETCH_PENDING;
        }
    }
    return f;
}

void engine_store_preview_fetch_set_clock(StorePreviewFetch* fetch, StoreClock clock) {
    fetch->clock = clock;
    fetch->start_ns = store_clock_ns(&fetch->clock);
}

static u32 preview_fail(StorePreviewFetch* f) {
    release_request(&f->request);
    f->state = STORE_FETCH_FAILED;
    return f->state;
}

u32 engine_store_preview_fetch_poll(StorePreviewFetch* f) {
    if (f->state != STORE_FETCH_PENDING) {
        return f->state;
    }
    if (elapsed_over(&f->clock, f->start_ns, STORE_FETCH_TIMEOUT_MS)) {
        return preview_fail(f);
    }
    const u32 s = os_http_request_poll(f->request);
    if (s == HTTP_STATE_FAILED) {
        return preview_fail(f);
    }
    if (s != HTTP_STATE_DONE) {
        return STORE_FETCH_PENDING;
    }
    // The length is known before the body is copied: a reply of another size never reaches memory.
    if (os_http_request_status_code(f->request) != 200 || os_http_response_body_size(f->request) != f->size) {
        return preview_fail(f);
    }
    HttpBody body = {};
    if (!os_http_request_take_body(f->request, &body, &f->allocator)) {
        return preview_fail(f);
    }
    f->request = nullptr;
    if (!body.data || body.length != f->size) {
        return preview_fail(f);
    }
    u8 digest[SHA512_DIGEST_SIZE];
    sha512(digest, body.data, body.length);
    char hex[2 * SHA512_DIGEST_SIZE + 1];
    engine_store_hex_encode(digest, SHA512_DIGEST_SIZE, hex);
    if (!engine_store_hex_equal(hex, 128, f->sha512, (u32)strlen(f->sha512))) {
        QV_WARN(STORE_TAG, ENGINE_STORE_MSG_PREVIEW_DIGEST, f->dest);
        return preview_fail(f);
    }
    u64 tag = 0;
    if (!qvtext_make_parent_dir(f->dest) || !os_random_bytes(&tag, sizeof tag)) {
        return preview_fail(f);
    }
    const char* tmp = store_printf(&f->allocator, "%.tmp-%", f->dest, fmt_hex(tag, 16));
    if (!os_write_file(tmp, body.data, body.length) || !os_rename_file(tmp, f->dest)) {
        os_delete_file(tmp);
        return preview_fail(f);
    }
    f->state = STORE_FETCH_VERIFIED;
    return f->state;
}

void engine_store_preview_fetch_destroy(StorePreviewFetch* f) {
    if (!f) {
        return;
    }
    release_request(&f->request);
    arena_destroy(f->arena);
}

// ---------------------------------------------------------------------------
// Digests and versions

void engine_store_hex_encode(const u8* bytes, u32 count, char* out) { hex_encode_lower(bytes, count, out); }

static u8 fold(u8 c) { return c >= 'A' && c <= 'Z' ? (u8)(c + 32) : c; }

b32 engine_store_hex_equal(const char* a, u32 a_len, const char* b, u32 b_len) {
    if (a_len != b_len) {
        return 0;
    }
    for (u32 i = 0; i < a_len; i++) {
        if (fold((u8)a[i]) != fold((u8)b[i])) {
            return 0;
        }
    }
    return 1;
}

static b32 is_digit(char c) { return c >= '0' && c <= '9'; }

i32 engine_store_version_compare(const char* a, const char* b) {
    u32 i = 0;
    u32 j = 0;
    while (a[i] && b[j]) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            u32 ie = i;
            u32 je = j;
            while (is_digit(a[ie])) ie++;
            while (is_digit(b[je])) je++;
            while (i + 1 < ie && a[i] == '0') i++;
            while (j + 1 < je && b[j] == '0') j++;
            if (ie - i != je - j) {
                return ie - i > je - j ? 1 : -1;
            }
            for (; i < ie; i++, j++) {
                if (a[i] != b[j]) {
                    return a[i] > b[j] ? 1 : -1;
                }
            }
            continue;
        }
        if (a[i] != b[j]) {
            return (u8)a[i] < (u8)b[j] ? -1 : 1;
        }
        i++;
        j++;
    }
    if (a[i]) return 1;
    if (b[j]) return -1;
    return 0;
}
