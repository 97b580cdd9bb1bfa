#include "qv/src/os/net/os_http_download.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/os/net/os_tls.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

#define HTTP_DOWNLOAD_WRITE_PIECE 262144u

// The GET a download runs.
static HttpRequestDesc http_download_request(const HttpDownloadDesc* desc) {
    HttpRequestDesc d = {};
    d.method = HTTP_METHOD_GET;
    d.url = desc->url;
    d.headers = desc->headers;
    d.header_count = desc->header_count;
    d.connect_timeout_s = desc->connect_timeout_s;
    d.request_timeout_s = desc->request_timeout_s;
    return d;
}

HttpDownloadDesc http_download_desc_defaults(const HttpDownloadDesc* desc) {
    HttpRequestDesc request = http_download_request(desc);
    request = http_request_desc_defaults(&request);
    HttpDownloadDesc d = *desc;
    d.connect_timeout_s = request.connect_timeout_s;
    d.request_timeout_s = request.request_timeout_s;
    return d;
}

HttpRequest* os_http_download_start(const HttpDownloadDesc* desc) {
    if (!desc || !desc->url || !desc->url[0] || !desc->path || !desc->path[0]) return nullptr;
    // The part path (path + ".part" + NUL) must fit its 1024 bytes.
    if (strlen(desc->path) + 5 >= 1024) return nullptr;
    HttpRequestDesc d = http_download_request(desc);
    return os_http_request_start(&d, desc->path);
}

HttpDownloadProgress* os_http_download_progress(HttpDownloadProgress* out, HttpRequest* r) {
    if (!out) return out;
    out->received = 0;
    out->total = -1;
    if (!r || atomic_load_acquire(&http_handle(r)->kind) != OS_HANDLE_HTTP_REQUEST || !r->is_download ||
        !r->head_parsed) {
        return out;
    }
    out->received = atomic_load_acquire(&r->download_received);
    out->total = r->body_mode == HTTP_BODY_LENGTH ? r->content_length : -1;
    return out;
}

void http_download_setup(HttpRequest* r, const char* path) {
    r->is_download = 1;
    u64 n = strlen(path);
    if (n > sizeof r->download_path - 1) n = sizeof r->download_path - 1;
    for (u64 i = 0; i < n; i++) r->download_path[i] = path[i] == '\\' ? '/' : path[i];
    r->download_path[n] = 0;
    // "<path>.part", unless that would make a file name longer than a name may be: then the short
    // name beside the destination, which is the same for the same destination.
    const char* slash = strrchr(r->download_path, '/');
    const u64 name_len = n - (slash ? (u64)(slash + 1 - r->download_path) : 0);
    if (name_len + 5 > OS_FILE_NAME_MAX) {
        os_short_name_beside(r->part_path, sizeof r->part_path, r->download_path, ".part");
    } else {
        u64 m = n + 5 < sizeof r->part_path ? n : sizeof r->part_path - 6;
        memcpy(r->part_path, r->download_path, m);
        memcpy(r->part_path + m, ".part", 6);
    }
    // Nothing is resumed: a part file from an earlier run goes.
    os_delete_file(r->part_path);
}

b32 http_download_open(HttpRequest* r) {
    pthread_rwlock_wrlock(&r->download_lock);
    b32 ok = 0;
    // The part file takes the same short path form as the final move: a name that cannot make it
    // into place fails here, before any of the body is fetched.
    u16 wide[OS_SHORT_PATH_UNITS];
    if (!r->download_closed && r->file < 0 && os_wide_path_from_utf8(r->part_path, wide, OS_SHORT_PATH_UNITS) &&
        os_wide_path_from_utf8(r->download_path, wide, OS_SHORT_PATH_UNITS)) {
        r->file = open(r->part_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ok = r->file >= 0;
    }
    pthread_rwlock_unlock(&r->download_lock);
    return ok;
}

b32 http_download_write(HttpRequest* r, const u8* bytes, u32 length) {
    if (!r->download_ok) return 1;  // the body of a non-2xx response is read and dropped
    pthread_rwlock_wrlock(&r->download_lock);
    b32 ok = 1;
    if (!r->download_closed && r->file >= 0) {
        u32 done = 0;
        while (done < length) {
            u32 piece = length - done < HTTP_DOWNLOAD_WRITE_PIECE ? length - done : HTTP_DOWNLOAD_WRITE_PIECE;
            ssize_t w = write(r->file, bytes + done, piece);
            if (w < 0 && errno == EINTR) continue;
            if (w != (ssize_t)piece) {
                ok = 0;
                break;
            }
            done += piece;
        }
    }
    pthread_rwlock_unlock(&r->download_lock);
    return ok;
}

void http_download_finish(HttpRequest* r, b32 ok) {
    pthread_rwlock_wrlock(&r->download_lock);
    if (r->download_closed) {
        pthread_rwlock_unlock(&r->download_lock);
        return;
    }
    if (r->file >= 0) {
        // The destination is only ever replaced by a complete file that is on disk.
        if (ok && r->download_ok && fsync(r->file) != 0) ok = 0;
        if (close(r->file) != 0) ok = 0;
        r->file = -1;
    }
    r->download_closed = 1;
    if (ok && r->download_ok && !os_rename_file(r->part_path, r->download_path)) ok = 0;
    if (!ok || !r->download_ok) os_delete_file(r->part_path);
    pthread_rwlock_unlock(&r->download_lock);
    if (ok) {
        u32 expected = HTTP_STATE_RUNNING;
        atomic_cas(&r->state, &expected, (u32)HTTP_STATE_DONE);
    } else {
        http_fail(r, HTTP_ERROR_TRANSFER);
    }
}

void http_download_abort(HttpRequest* r) {
    if (!r->is_download) return;
    pthread_rwlock_wrlock(&r->download_lock);
    if (!r->download_closed) {
        if (r->file >= 0) close(r->file);
        r->file = -1;
        r->download_closed = 1;
        os_delete_file(r->part_path);
    }
    pthread_rwlock_unlock(&r->download_lock);
}

static void http_download_count(HttpRequest* r, u32 n) {
    atomic_store_release(&r->download_received, r->download_received + (i64)n);
}

void http_download_on_body(HttpRequest* r, u8* body, u32 body_len, b32 eos, b32 clean_eos) {
    switch (r->body_mode) {
        case HTTP_BODY_NONE:
            http_download_finish(r, 1);
            return;
        case HTTP_BODY_LENGTH: {
            u32 avail = body_len - r->download_pending;
            i64 left = r->content_length - r->download_received;
            u32 n = (i64)avail < left ? avail : (u32)left;
            if (n && !http_download_write(r, body + r->download_pending, n)) {
                http_download_finish(r, 0);
                return;
            }
            r->download_pending += n;
            http_download_count(r, n);
            if (r->download_received >= r->content_length) http_download_finish(r, 1);
            else if (eos) http_download_finish(r, 0);
            return;
        }
        case HTTP_BODY_UNTIL_CLOSE: {
            u32 n = body_len - r->download_pending;
            if (n && !http_download_write(r, body + r->download_pending, n)) {
                http_download_finish(r, 0);
                return;
            }
            r->download_pending += n;
            http_download_count(r, n);
            // A connection cut short is not a complete body.
            if (eos) http_download_finish(r, clean_eos);
            return;
        }
        case HTTP_BODY_CHUNKED: {
            u64 size = body_len - r->chunk_consumed;
            u8* p = body + r->chunk_consumed;
            i64 ret = http_decode_chunked(&r->chunk_decoder, (char*)p, &size);
            if (ret == -1) {
                http_download_finish(r, 0);
                return;
            }
            r->chunk_consumed = body_len;
            if (size && !http_download_write(r, p, (u32)size)) {
                http_download_finish(r, 0);
                return;
            }
            http_download_count(r, (u32)size);
            if (ret >= 0) http_download_finish(r, 1);
            else if (eos) http_download_finish(r, 0);
            return;
        }
    }
}

void http_download_compact(HttpRequest* r, NetIoContext* io) {
    if (!r->head_parsed) return;
    u32 processed = r->body_mode == HTTP_BODY_CHUNKED ? r->chunk_consumed : r->download_pending;
    if (io->tls_state) {
        tls_compact(io->tls_state, r->head_len, processed);
    } else if (processed > 0) {
        u32 len = atomic_load_acquire(&io->recv_len);
        u32 from = r->head_len + processed;
        memmove(io->recv_buf + r->head_len, io->recv_buf + from, len - from);
        atomic_store_release(&io->recv_len, len - processed);
    }
    r->download_pending = 0;
    r->chunk_consumed = 0;
}
