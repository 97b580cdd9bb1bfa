/*
 * Takes symbol files one at a time through a state machine: a HEAD request asks whether the store
 * has the file, and only a 404 leads on to reading, hashing and a PUT. The current index picks the
 * file for each URL, header and message, so it moves only in next_file, which both success and
 * failure go through. A failed file is logged and counted and the run goes on; the final tick
 * result tells whether there were any. Texts live in one arena for the whole run, file contents in
 * a second one that is reset between files.
 */
#include "qv/src/lib/diag/symbol_upload.h"

#include <string.h>

#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"

#define SYMBOL_UPLOAD_ARENA_RESERVE QV_MB(1)
#define SYMBOL_UPLOAD_ARENA_COMMIT QV_KB(64)
#define SYMBOL_UPLOAD_FILE_RESERVE QV_GB(1)
#define SYMBOL_UPLOAD_FILE_COMMIT QV_MB(1)
#define SYMBOL_UPLOAD_URL_BYTES 2048u

static char* copy_text(Allocator* a, const char* s) { return string_dup_n(a, s ? s : "", s ? (u32)cstr_length(s) : 0); }

SymbolUploadDesc symbol_upload_desc_defaults(const SymbolUploadDesc* desc) {
    SymbolUploadDesc d = *desc;
    // A step of 0 must not reach step_hash: it would hash nothing on each tick and never finish.
    d.hash_step = u32_or_default(d.hash_step, DIAG_HASH_PIECE_BYTES);
    return d;
}

// Checks everything before allocating, then copies the texts of all files, so the caller's
// description need not outlive this call.
SymbolUploader* symbol_upload_create(const SymbolUploadDesc* in) {
    if (!in || !in->files || in->file_count == 0 || !diag_token_valid(in->token)) return nullptr;
    const SymbolUploadDesc desc = symbol_upload_desc_defaults(in);
    Arena* arena = QV_ARENA_CREATE(SYMBOL_UPLOAD_ARENA_RESERVE, SYMBOL_UPLOAD_ARENA_COMMIT);
    if (!arena) return nullptr;
    arena->name = "qv: symbol upload";
    // Nothing below sets index, request, read or stats, so the struct has to start out zeroed.
    SymbolUploader* u = (SymbolUploader*)arena_push(arena, sizeof(SymbolUploader), 16, 1);
    u->arena = arena;
    arena_allocator(&u->allocator, arena);
    Allocator* a = &u->allocator;
    u->api_base = copy_text(a, desc.api_base);
    u->files = (SymbolFile*)a->alloc(a->user, desc.file_count * sizeof(SymbolFile), 16, 1);
    for (u32 i = 0; i < desc.file_count; i++) {
        u->files[i].path = copy_text(a, desc.files[i].path);
        u->files[i].id = copy_text(a, desc.files[i].id);
        u->files[i].name = copy_text(a, desc.files[i].name);
        u->files[i].kind = copy_text(a, desc.files[i].kind);
    }
    u->file_count = desc.file_count;
    u->authorization = string_formatf(a, "Bearer %", desc.token).value;
    u->hash_step = desc.hash_step;
    u->file_arena = QV_ARENA_CREATE(SYMBOL_UPLOAD_FILE_RESERVE, SYMBOL_UPLOAD_FILE_COMMIT);
    if (u->file_arena) u->file_arena->name = "qv: symbol file";
    arena_allocator(&u->file_allocator, u->file_arena);
    u->state = SYMBOL_UPLOAD_STATE_NEXT;
    return u;
}

void symbol_upload_url(const SymbolUploader* u, char* out, u32 capacity) {
    // Valid only while index is below file_count. With id "ab12" and name "game.debug" the result
    // ends in "/v1/symbols/ab12/game.debug"; both parts are inserted just as they were given.
    const SymbolFile* f = &u->files[u->index];
    format_to_bufferf(out, capacity, "%/v1/symbols/%/%", (const char*)u->api_base, f->id, f->name);
}

static void next_file(SymbolUploader* u) {
    u->index++;
    u->state = SYMBOL_UPLOAD_STATE_NEXT;
    // The bytes point into file_arena, so they are forgotten along with the reset. No request may
    // still be sending them at this point.
    u->bytes = nullptr;
    u->size = 0;
    u->hashed = 0;
    arena_reset(u->file_arena);
}

void symbol_upload_fail(SymbolUploader* u, const char* reason) {
    const SymbolFile* f = &u->files[u->index];
    // The message and the count belong to the current file, so they come before next_file moves
    // the index.
    QV_WARN("lib", SYMBOL_UPLOAD_MSG_NOT_STORED, f->name, f->id, reason);
    u->stats.failed++;
    next_file(u);
}

// A failure whose reason carries one number.
static void fail_with(SymbolUploader* u, const char* reason_format, i64 value) {
    char reason[128];
    format_to_bufferf(reason, sizeof reason, reason_format, value);
    symbol_upload_fail(u, reason);
}

b32 symbol_upload_poll(SymbolUploader* u, i32* out_status) { return diag_upload_poll(&u->request, out_status); }

// Both the HEAD and the PUT are built here from the current index, so they address the same URL.
// Callers turn a null result into a failed file.
static HttpRequest* start(SymbolUploader* u, u32 method, const HttpHeader* headers, u32 count, const u8* body,
                          u32 length) {
    char url[SYMBOL_UPLOAD_URL_BYTES];
    symbol_upload_url(u, url, sizeof url);
    HttpRequestDesc d = {};
    d.method = method;
    d.url = url;
    d.headers = headers;
    d.header_count = count;
    d.body = body;
    d.body_len = length;
    return os_http_request_start_simple(&d);
}

static void step_next(SymbolUploader* u) {
    if (u->index >= u->file_count) {
        u->state = SYMBOL_UPLOAD_STATE_DONE;
        return;
    }
    const u64 size = os_file_size(u->files[u->index].path);
    // An empty file is reported as missing as well, since only the size is looked at.
    if (size == 0) {
        symbol_upload_fail(u, SYMBOL_UPLOAD_MSG_MISSING);
        return;
    }
    // Checked before the HEAD, so an oversized file costs no request: 99614720 bytes pass,
    // 99614721 do not.
    if (size > SYMBOL_UPLOAD_MAX_BYTES) {
        char reason[128];
        format_to_bufferf(reason, sizeof reason, SYMBOL_UPLOAD_MSG_TOO_BIG, size, SYMBOL_UPLOAD_MAX_BYTES);
        symbol_upload_fail(u, reason);
        return;
    }
    const HttpHeader auth = {"Authorization", u->authorization};
    u->request = start(u, HTTP_METHOD_HEAD, &auth, 1, nullptr, 0);
    if (!u->request) {
        symbol_upload_fail(u, SYMBOL_UPLOAD_MSG_NO_REQUEST);
        return;
    }
    u->state = SYMBOL_UPLOAD_STATE_PROBE;
}

static void step_probe(SymbolUploader* u) {
    i32 status = 0;
    if (!symbol_upload_poll(u, &status)) return;
    if (status == 200) {
        u->stats.already_present++;
        next_file(u);
        return;
    }
    // Only a 404 means that the file is wanted. Any other answer, or -1 for a failed request,
    // fails this file and the run goes on with the next.
    if (status != 404) {
        fail_with(u, SYMBOL_UPLOAD_MSG_STORE_ANSWERED, status);
        return;
    }
    arena_reset(u->file_arena);
    u->read = os_start_read_file_v2(u->files[u->index].path, &u->file_allocator);
    if (!u->read) {
        symbol_upload_fail(u, SYMBOL_UPLOAD_MSG_NO_READ);
        return;
    }
    u->state = SYMBOL_UPLOAD_STATE_READ;
}

static void step_read(SymbolUploader* u) {
    const u32 s = os_read_file_poll(u->read);
    if (s == OS_FILE_READ_PENDING) return;
    OsFileData f = {};
    const b32 done = s == OS_FILE_READ_DONE && os_read_file_finish_nocopy(u->read, &f);
    // A read that was finished properly has given up its handle; only the other outcomes need a
    // release.
    if (!done) os_read_file_release(u->read);
    u->read = nullptr;
    // The size limit holds for what was read, too: the file may have grown since it was measured.
    if (!done || f.size == 0 || f.size > SYMBOL_UPLOAD_MAX_BYTES) {
        symbol_upload_fail(u, SYMBOL_UPLOAD_MSG_NO_READ);
        return;
    }
    u->bytes = f.data;
    u->size = f.size;
    u->hashed = 0;
    // The hash state is kept in the uploader because hashing goes on over several ticks.
    sha512_init(&u->sha);
    u->state = SYMBOL_UPLOAD_STATE_HASH;
}

// Hashes one slice per tick. A 10 MiB file with a 4 MiB step takes three ticks of 4, 4 and 2 MiB,
// and the third also starts the upload.
static void step_hash(SymbolUploader* u) {
    const u64 left = u->size - u->hashed;
    const u64 n = left < u->hash_step ? left : u->hash_step;
    sha512_update(&u->sha, u->bytes + u->hashed, n);
    u->hashed += n;
    if (u->hashed < u->size) return;
    u8 digest[SHA512_DIGEST_SIZE];
    sha512_final(&u->sha, digest);
    // The text stays readable through symbol_upload_digest until the next file has been hashed.
    diag_digest_text(digest, u->digest);
    const HttpHeader headers[4] = {{"Authorization", u->authorization},
                                   {"X-Symbol-Kind", u->files[u->index].kind},
                                   {"X-Content-SHA512", u->digest},
                                   {"Content-Type", "application/octet-stream"}};
    // The size fits 32 bits because step_read turned away anything over SYMBOL_UPLOAD_MAX_BYTES.
    // The body is the file arena's own memory, which stays in place until next_file.
    u->request = start(u, HTTP_METHOD_PUT, headers, 4, u->bytes, (u32)u->size);
    if (!u->request) {
        symbol_upload_fail(u, SYMBOL_UPLOAD_MSG_NO_UPLOAD);
        return;
    }
    u->state = SYMBOL_UPLOAD_STATE_UPLOAD;
}

static void step_upload(SymbolUploader* u) {
    i32 status = 0;
    if (!symbol_upload_poll(u, &status)) return;
    if (status == 201) {
        u->stats.uploaded++;
        // Must be added before next_file sets the size to 0.
        u->stats.uploaded_bytes += u->size;
    } else if (status == 200) {
        // The store may have received the file since the HEAD; that counts as present, not as
        // uploaded or failed.
        u->stats.already_present++;
    } else {
        fail_with(u, SYMBOL_UPLOAD_MSG_UPLOAD_ANSWERED, status);
        return;
    }
    next_file(u);
}

u32 symbol_upload_tick(SymbolUploader* u) {
    if (!u) return SYMBOL_UPLOAD_DONE;
    switch (u->state) {
        case SYMBOL_UPLOAD_STATE_NEXT: step_next(u); break;
        case SYMBOL_UPLOAD_STATE_PROBE: step_probe(u); break;
        case SYMBOL_UPLOAD_STATE_READ: step_read(u); break;
        case SYMBOL_UPLOAD_STATE_HASH: step_hash(u); break;
        case SYMBOL_UPLOAD_STATE_UPLOAD: step_upload(u); break;
        default: break;
    }
    // The tick that ends the last file still reports WORKING, because it takes one more step_next
    // to see that the index has reached file_count. After that the same final result comes back on
    // every call.
    if (u->state != SYMBOL_UPLOAD_STATE_DONE) return SYMBOL_UPLOAD_WORKING;
    return u->stats.failed == 0 ? SYMBOL_UPLOAD_DONE : SYMBOL_UPLOAD_DONE_WITH_FAILURES;
}

void symbol_upload_destroy(SymbolUploader* u) {
    if (!u) return;
    // The request and the read use file_arena, so they are dropped before it is destroyed. The
    // uploader lives in its own arena, which therefore goes last.
    diag_abandon(&u->request, &u->read);
    arena_destroy(u->file_arena);
    arena_destroy(u->arena);
}

SymbolUploadStats symbol_upload_stats(const SymbolUploader* u) { return u ? u->stats : SymbolUploadStats{}; }
const char* symbol_upload_digest(const SymbolUploader* u) { return u ? u->digest : ""; }
