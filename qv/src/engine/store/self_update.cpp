// Self-update check (signed catalog and policy) and payload download with its
// sidecar: the payload streams to disk and is hashed back one slice per poll.
#include "qv/src/engine/store/self_update.h"

#include <string.h>

#include "qv/src/engine/store/store_internal.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/os/net/os_http_download.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_file.h"

// Runs two poll-driven state machines that never wait for the network inside a poll. The check
// fetches catalog and policy side by side, picks the newest release for the platform, and keeps a
// verdict with the chosen component's URL, digest and size. The caller carries these into the
// download, which goes from downloading to verifying to verified, or to failed from either. Each
// object lies in its own arena, so destroying the arena comes last and frees the object with it.
// The sidecar file carries the verified state over to later runs.
#define SELF_UPDATE_CHECK_RESERVE (16ull << 20)
#define SELF_UPDATE_CHECK_COMMIT (64ull << 10)
#define SELF_UPDATE_DOWNLOAD_RESERVE (64ull << 20)
#define SELF_UPDATE_DOWNLOAD_COMMIT (1ull << 20)
// Two hexadecimal digits per byte: a 64-byte SHA-512 digest takes 128.
#define SELF_UPDATE_HEX_DIGITS (2u * SHA512_DIGEST_SIZE)

static String copy_string(Allocator* allocator, const char* text) { return string_from_cstr(text ? text : "", allocator); }

// ---------------------------------------------------------------------------
// Check

static const TypeRecord* lookup_type(const char* name) {
    // A table that is not finalized yet is treated like a missing type, so registration has to be
    // complete before a check starts without type overrides.
    const TypeRecord* t = type_table_is_finalized() ? type_table_get(name) : nullptr;
    QV_ASSERT_MSG(t != nullptr, SELF_UPDATE_MSG_TYPES_MISSING);
    return t;
}

SelfUpdateCheck* self_update_check_start(const SelfUpdateConfig* config) {
    Arena* arena = QV_ARENA_CREATE(SELF_UPDATE_CHECK_RESERVE, SELF_UPDATE_CHECK_COMMIT);
    if (!arena) {
        return nullptr;
    }
    arena->name = "self-update: check";
    SelfUpdateCheck* c = (SelfUpdateCheck*)arena_push(arena, sizeof(SelfUpdateCheck), 16, 1);
    if (!c) {
        arena_destroy(arena);
        return nullptr;
    }
    c->arena = arena;
    arena_allocator(&c->allocator, arena);
    c->catalog_type = config->catalog_type ? config->catalog_type : lookup_type("QvReleasesManifest");
    c->policy_type = config->policy_type ? config->policy_type : lookup_type("QvUpdatePolicy");
    c->product = copy_string(&c->allocator, config->product);
    c->platform = copy_string(&c->allocator, config->platform);
    c->current_version = copy_string(&c->allocator, config->current_version);
    c->component = copy_string(&c->allocator, config->component);
    c->quiet = config->quiet;
    const char* catalog_sig = store_printf(&c->allocator, "%.sig", config->catalog_url);
    const char* policy_sig = store_printf(&c->allocator, "%.sig", config->policy_url);
    // Either start may yield null. That is not reported here but by the first poll, so the caller
    // has a single place to handle failures.
    c->catalog = engine_store_catalog_fetch_start(config->catalog_url, catalog_sig, config->public_key, nullptr);
    c->policy = engine_store_catalog_fetch_start(config->policy_url, policy_sig, config->public_key, nullptr);
    if (c->quiet) {
        if (c->catalog) engine_store_catalog_set_quiet(c->catalog);
        if (c->policy) engine_store_catalog_set_quiet(c->policy);
    }
    c->state = SELF_UPDATE_CHECK_PENDING;
    return c;
}

void self_update_check_set_clock(SelfUpdateCheck* check, StoreClock clock) {
    if (check->catalog) engine_store_catalog_fetch_set_clock(check->catalog, clock);
    if (check->policy) engine_store_catalog_fetch_set_clock(check->policy, clock);
}

// Storing the failed state makes it final: later polls return it at once, and the message is
// logged a single time.
template <typename... Ts>
static u32 check_fail(SelfUpdateCheck* c, const char* format, const Ts&... vs) {
    if (!c->quiet) {
        QV_ERROR(STORE_TAG, format, vs...);
    }
    c->state = SELF_UPDATE_CHECK_FAILED;
    return c->state;
}

static const QvRelease* release_at(const QvReleasesManifest* m, u32 i) {
    const QvRelease* r =
        (const QvRelease*)blob_ptr_get(&m->releases, "QvRelease", reflect_type_hash("QvRelease"), sizeof(QvRelease));
    return r + i;
}

// Decides nothing until both fetches have ended, then does all parsing and choosing in one call.
// The result is filled completely before the state becomes READY.
u32 self_update_check_poll(SelfUpdateCheck* c) {
    if (c->state != SELF_UPDATE_CHECK_PENDING) {
        return c->state;
    }
    if (!c->catalog || !c->policy) {
        return check_fail(c, SELF_UPDATE_MSG_FETCH_START);
    }
    // Both are polled on every call, so neither fetch stands still while the other is pending.
    const u32 cs = engine_store_catalog_fetch_poll(c->catalog);
    const u32 ps = engine_store_catalog_fetch_poll(c->policy);
    if (cs == STORE_FETCH_PENDING || ps == STORE_FETCH_PENDING) {
        return c->state;
    }
    if (cs == STORE_FETCH_FAILED) {
        return check_fail(c, SELF_UPDATE_MSG_CATALOG_UNAVAILABLE);
    }
    const b32 has_policy = ps == STORE_FETCH_VERIFIED;
    // Only a policy that was not found may be absent. Any other failure ends the check, because a
    // minimum version could otherwise go unnoticed.
    if (!has_policy && !engine_store_catalog_not_found(c->policy)) {
        return check_fail(c, SELF_UPDATE_MSG_POLICY_UNAVAILABLE);
    }
    const QvReleasesManifest* m =
        (const QvReleasesManifest*)engine_store_catalog_parse_as(c->catalog, c->catalog_type, &c->allocator);
    if (!m) {
        return check_fail(c, SELF_UPDATE_MSG_CATALOG_PARSE);
    }
    const char* min_version = "";
    if (has_policy) {
        const QvUpdatePolicy* p =
            (const QvUpdatePolicy*)engine_store_catalog_parse_as(c->policy, c->policy_type, &c->allocator);
        if (!p) {
            return check_fail(c, SELF_UPDATE_MSG_POLICY_PARSE);
        }
        const char* product = blob_string_get(&p->product);
        if (strcmp(product, c->product.value) != 0) {
            return check_fail(c, SELF_UPDATE_MSG_POLICY_PRODUCT, product, c->product.value);
        }
        min_version = blob_string_get(&p->min_version);
    }

    const QvRelease* best = nullptr;
    const u32 count = blob_ptr_count(&m->releases);
    for (u32 i = 0; i < count; i++) {
        const QvRelease* r = release_at(m, i);
        if (strcmp(blob_string_get(&r->platform), c->platform.value) != 0) {
            continue;
        }
        // The comparison is strict, so of two entries with equal versions the earlier one in the
        // catalog stays. Catalog order does not matter otherwise.
        if (!best || engine_store_version_compare(blob_string_get(&r->version), blob_string_get(&best->version)) > 0) {
            best = r;
        }
    }
    if (!best) {
        return check_fail(c, SELF_UPDATE_MSG_NO_RELEASE, c->platform.value);
    }
    const char* version = blob_string_get(&best->version);
    const QvReleaseComponent* chosen = nullptr;
    const u32 n = blob_ptr_count(&best->components);
    if (n > 0) {
        const QvReleaseComponent* comps = (const QvReleaseComponent*)blob_ptr_get(
            &best->components, "QvReleaseComponent", reflect_type_hash("QvReleaseComponent"), sizeof(QvReleaseComponent));
        for (u32 i = 0; i < n && !chosen; i++) {
            // An empty component name matches at once, which selects the release's first
            // component.
            if (c->component.len == 0 || strcmp(blob_string_get(&comps[i].name), c->component.value) == 0) {
                chosen = &comps[i];
            }
        }
    }
    if (!chosen) {
        return check_fail(c, SELF_UPDATE_MSG_NO_COMPONENT, version, c->component.len ? c->component.value : "(any)");
    }

    u32 verdict = engine_store_version_compare(version, c->current_version.value) > 0 ? SELF_UPDATE_AVAILABLE
                                                                                     : SELF_UPDATE_UP_TO_DATE;
    // A minimum makes the update required only if the newest release satisfies it. With 1.2.0
    // running and 1.4.0 newest, a minimum of 1.3.0 turns AVAILABLE into REQUIRED. A minimum of
    // 1.5.0 could not be met by updating, so the verdict stays AVAILABLE and the policy value is
    // logged as ignored.
    if (min_version[0] && engine_store_version_compare(c->current_version.value, min_version) < 0) {
        if (engine_store_version_compare(version, min_version) >= 0) {
            verdict = SELF_UPDATE_REQUIRED;
        } else if (!c->quiet) {
            QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_MIN_IGNORED, min_version, version);
        }
    }
    SelfUpdateResult* r = &c->result;
    r->verdict = verdict;
    r->version = copy_string(&c->allocator, version);
    r->url = copy_string(&c->allocator, blob_string_get(&chosen->url));
    r->sha512 = copy_string(&c->allocator, blob_string_get(&chosen->sha512));
    r->size_bytes = chosen->size_bytes;
    r->min_version = copy_string(&c->allocator, min_version);
    c->state = SELF_UPDATE_CHECK_READY;
    return c->state;
}

// Copies into the caller's allocator, so the result stays usable after the check is destroyed.
// When 0 is returned, out is left untouched.
b32 self_update_check_result(const SelfUpdateCheck* c, SelfUpdateResult* out, Allocator* allocator) {
    if (c->state != SELF_UPDATE_CHECK_READY) {
        return 0;
    }
    const SelfUpdateResult* r = &c->result;
    out->verdict = r->verdict;
    out->version = string_from_bytes(r->version.value, r->version.len, allocator);
    out->url = string_from_bytes(r->url.value, r->url.len, allocator);
    out->sha512 = string_from_bytes(r->sha512.value, r->sha512.len, allocator);
    out->size_bytes = r->size_bytes;
    out->min_version = string_from_bytes(r->min_version.value, r->min_version.len, allocator);
    return 1;
}

void self_update_check_destroy(SelfUpdateCheck* c) {
    if (!c) {
        return;
    }
    // The fetch pointers are stored in the arena, so they must be used before it goes.
    engine_store_catalog_fetch_destroy(c->catalog);
    engine_store_catalog_fetch_destroy(c->policy);
    arena_destroy(c->arena);
}

// ---------------------------------------------------------------------------
// Download

b32 self_update_name_valid(const char* name) {
    if (!name) {
        return 0;
    }
    u32 n = 0;
    for (; name[n]; n++) {
        const char ch = name[n];
        const b32 ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
                       ch == '.' || ch == '-';
        // n is the index here: 64 characters pass, and a 65th is refused at n = 64.
        if (!ok || n >= 64) {
            return 0;
        }
    }
    return n >= 1;
}

// The sidecar's content when it holds exactly a digest's worth of bytes; 0 otherwise.
static b32 read_sidecar(const char* sidecar, char out[SELF_UPDATE_HEX_DIGITS + 1]) {
    char bytes[SELF_UPDATE_HEX_DIGITS + 1];
    // The buffer has room for one byte more than a digest, so an overlong file shows itself by
    // reading 129 bytes. Comparing with the file size refuses a read that stopped early.
    const u32 n = os_read_file_range(sidecar, 0, sizeof bytes, bytes);
    if (n == 0 || n > SELF_UPDATE_HEX_DIGITS || os_file_size(sidecar) != n) {
        return 0;
    }
    memcpy(out, bytes, n);
    out[n] = 0;
    return 1;
}

// Relies on the sidecar being written only after the payload's digest matched, so the payload is
// not hashed again here. A sidecar for another digest means not staged, which lets a newer release
// replace an older one under the same file name.
b32 self_update_is_staged(const char* staging_dir, const char* file_name, const char* sha512) {
    if (!sha512) {
        return 0;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* payload = store_printf(&s.allocator, "%/%", staging_dir, file_name);
    const char* sidecar = store_printf(&s.allocator, "%.sha512", payload);
    char recorded[SELF_UPDATE_HEX_DIGITS + 1];
    const b32 staged = read_sidecar(sidecar, recorded) && os_file_exists(payload) &&
                       engine_store_hex_equal(recorded, (u32)strlen(recorded), sha512, (u32)strlen(sha512));
    tctx_temp_end(&s.temp);
    return staged;
}

SelfUpdateDownload* self_update_download_start(const SelfUpdateDownloadRequest* q) {
    Arena* arena = QV_ARENA_CREATE(SELF_UPDATE_DOWNLOAD_RESERVE, SELF_UPDATE_DOWNLOAD_COMMIT);
    if (!arena) {
        return nullptr;
    }
    arena->name = "self-update: download";
    SelfUpdateDownload* d = (SelfUpdateDownload*)arena_push(arena, sizeof(SelfUpdateDownload), 16, 1);
    if (!d) {
        arena_destroy(arena);
        return nullptr;
    }
    d->arena = arena;
    arena_allocator(&d->allocator, arena);
    d->payload_path = store_printf(&d->allocator, "%/%", q->staging_dir, q->file_name);
    d->sidecar_path = store_printf(&d->allocator, "%.sha512", d->payload_path);
    d->sha512 = store_printf(&d->allocator, "%", q->sha512 ? q->sha512 : "");
    d->size_bytes = q->size_bytes;
    // A payload left by an earlier run skips the network altogether; the first poll already
    // reports it as verified.
    if (self_update_is_staged(q->staging_dir, q->file_name, d->sha512)) {
        d->state = SELF_UPDATE_DL_VERIFIED;
        return d;
    }
    // The sidecar goes first. If the program stops between the two deletions, a payload without a
    // sidecar remains, which counts as not staged; the other order could leave an old sidecar to
    // vouch for a new, partial payload.
    os_delete_file(d->sidecar_path);
    os_delete_file(d->payload_path);
    os_directory_create(q->staging_dir);
    u64 free_bytes = 0;
    // The slack is 64 MiB, so a payload of 100 MiB needs 164 MiB free. If the free space cannot be
    // read, the download goes ahead.
    const u64 needed = q->size_bytes + SELF_UPDATE_DISK_SLACK_BYTES;
    if (os_disk_free_bytes(q->staging_dir, &free_bytes) && free_bytes < needed) {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_DISK_SPACE, q->staging_dir, fmt_bytes(needed));
        d->state = SELF_UPDATE_DL_FAILED;
        return d;
    }
    HttpDownloadDesc desc = {};
    desc.url = q->url;
    desc.path = d->payload_path;
    d->request = os_http_download_start(&desc);
    if (!d->request) {
        QV_ERROR(STORE_TAG, SELF_UPDATE_MSG_DOWNLOAD_START, q->url ? q->url : "");
        d->state = SELF_UPDATE_DL_FAILED;
        return d;
    }
    d->highest_received = 0;
    d->highest_ns = store_clock_ns(&d->clock);
    d->state = SELF_UPDATE_DL_DOWNLOADING;
    return d;
}

// The stamp is taken again because times from two different clocks cannot be compared.
void self_update_download_set_clock(SelfUpdateDownload* d, StoreClock clock) {
    d->clock = clock;
    d->highest_ns = store_clock_ns(&d->clock);
}

// Common exit for failures in either phase. The request and the read are let go before the payload
// is deleted, and their pointers are cleared so that destroy does not release them again. It
// returns the poll value, which is numbered differently from the state stored in the object.
template <typename... Ts>
static u32 download_fail(SelfUpdateDownload* d, const char* format, const Ts&... vs) {
    QV_ERROR(STORE_TAG, format, vs...);
    if (d->request) {
        os_http_request_cancel(d->request);
        os_http_request_release(d->request);
        d->request = nullptr;
    }
    if (d->read) {
        os_read_file_release(d->read);
        d->read = nullptr;
    }
    os_delete_file(d->payload_path);
    d->state = SELF_UPDATE_DL_FAILED;
    return SELF_UPDATE_DOWNLOAD_FAILED;
}

// Reads on from the bytes hashed so far. A payload of 20 MiB is read as 8, 8 and 4 MiB. Only one
// read may be open at a time, since all slices share one buffer.
static b32 start_slice(SelfUpdateDownload* d) {
    const u64 remaining = d->size_bytes - d->hashed;
    const u32 n = remaining < SELF_UPDATE_SLICE_BYTES ? (u32)remaining : SELF_UPDATE_SLICE_BYTES;
    d->read = os_start_read_file_range(d->payload_path, d->hashed, n, d->buffer);
    return d->read != nullptr;
}

static u32 poll_downloading(SelfUpdateDownload* d) {
    const u32 s = os_http_request_poll(d->request);
    HttpDownloadProgress p;
    os_http_download_progress(&p, d->request);
    const u64 now = store_clock_ns(&d->clock);
    // The stall timer restarts only when the count passes its highest value so far, so a transfer
    // that starts over does not look like progress until it gets beyond that point.
    if (p.received > d->highest_received) {
        d->highest_received = p.received;
        d->highest_ns = now;
    }
    if (s == HTTP_STATE_RUNNING) {
        // The first test keeps the unsigned subtraction from wrapping when the clock reads earlier
        // than the stamp. The limit is 60000 ms, or 60,000,000,000 ns, without new bytes.
        if (now > d->highest_ns && now - d->highest_ns > (u64)SELF_UPDATE_STALL_MS * 1000000ull) {
            return download_fail(d, SELF_UPDATE_MSG_STALLED);
        }
        return SELF_UPDATE_DOWNLOAD_RUNNING;
    }
    if (s == HTTP_STATE_FAILED) {
        return download_fail(d, SELF_UPDATE_MSG_TRANSPORT);
    }
    // The status has to be read before the request is released.
    const i32 status = os_http_request_status_code(d->request);
    os_http_request_release(d->request);
    d->request = nullptr;
    if (status < 200 || status > 299) {
        return download_fail(d, SELF_UPDATE_MSG_STATUS, status);
    }
    // Comparing sizes first catches a truncated or oversized file without hashing it.
    const u64 got = os_file_size(d->payload_path);
    if (got != d->size_bytes) {
        return download_fail(d, SELF_UPDATE_MSG_SIZE, got, d->size_bytes);
    }
    d->buffer = (u8*)d->allocator.alloc(d->allocator.user, SELF_UPDATE_SLICE_BYTES, 16, 0);
    if (!d->buffer) {
        return download_fail(d, SELF_UPDATE_MSG_READ, d->payload_path);
    }
    sha512_init(&d->sha);
    d->hashed = 0;
    d->state = SELF_UPDATE_DL_VERIFYING;
    // An empty payload has no slice to read; the next poll goes straight to the digest.
    if (d->size_bytes > 0 && !start_slice(d)) {
        return download_fail(d, SELF_UPDATE_MSG_READ, d->payload_path);
    }
    return SELF_UPDATE_DOWNLOAD_RUNNING;
}

// Handles at most one finished slice per call, which bounds the hashing done in a frame. The
// digest is completed in a separate poll, after the one that hashed the last slice.
static u32 poll_verifying(SelfUpdateDownload* d) {
    if (d->hashed < d->size_bytes) {
        const u32 s = os_read_file_poll(d->read);
        if (s == OS_FILE_READ_PENDING) {
            return SELF_UPDATE_DOWNLOAD_RUNNING;
        }
        // A failed read is turned into 0 bytes, so it shares the error path below. A successful
        // read of 0 bytes must fail as well, or the same offset would be requested forever.
        const u32 got = s == OS_FILE_READ_DONE ? os_read_file_transferred(d->read) : 0;
        os_read_file_release(d->read);
        d->read = nullptr;
        if (got == 0 || got == 0xFFFFFFFFu) {
            return download_fail(d, SELF_UPDATE_MSG_READ, d->payload_path);
        }
        sha512_update(&d->sha, d->buffer, got);
        // Advancing by the bytes actually delivered makes a short read harmless: the next slice
        // starts right behind them.
        d->hashed += got;
        if (d->hashed < d->size_bytes && !start_slice(d)) {
            return download_fail(d, SELF_UPDATE_MSG_READ, d->payload_path);
        }
        return SELF_UPDATE_DOWNLOAD_RUNNING;
    }
    u8 digest[SHA512_DIGEST_SIZE];
    sha512_final(&d->sha, digest);
    char hex[SELF_UPDATE_HEX_DIGITS + 1];
    engine_store_hex_encode(digest, SHA512_DIGEST_SIZE, hex);
    if (!engine_store_hex_equal(hex, SELF_UPDATE_HEX_DIGITS, d->sha512, (u32)strlen(d->sha512))) {
        return download_fail(d, SELF_UPDATE_MSG_SHA_MISMATCH, d->sha512, hex);
    }
    // Written under a temporary name and then renamed, so a half-written digest never stands under
    // the sidecar's real name.
    const char* tmp = store_printf(&d->allocator, "%.tmp", d->sidecar_path);
    if (!os_write_file(tmp, hex, SELF_UPDATE_HEX_DIGITS) || !os_rename_file(tmp, d->sidecar_path)) {
        os_delete_file(tmp);
        return download_fail(d, SELF_UPDATE_MSG_RECORD, d->payload_path);
    }
    d->state = SELF_UPDATE_DL_VERIFIED;
    return SELF_UPDATE_DOWNLOAD_VERIFIED;
}

u32 self_update_download_poll(SelfUpdateDownload* d) {
    switch (d->state) {
        case SELF_UPDATE_DL_DOWNLOADING: return poll_downloading(d);
        case SELF_UPDATE_DL_VERIFYING: return poll_verifying(d);
        case SELF_UPDATE_DL_VERIFIED: return SELF_UPDATE_DOWNLOAD_VERIFIED;
        default: return SELF_UPDATE_DOWNLOAD_FAILED;
    }
}

// Counts downloaded bytes only. The figure is already full while verifying, so completion has to
// be taken from the poll. While downloading or after a failure it is the highest count received,
// capped at the expected size.
void self_update_download_progress(const SelfUpdateDownload* d, u64* out_done, u64* out_total) {
    u64 done = d->size_bytes;
    if (d->state != SELF_UPDATE_DL_VERIFYING && d->state != SELF_UPDATE_DL_VERIFIED) {
        const u64 got = d->highest_received > 0 ? (u64)d->highest_received : 0;
        done = got < d->size_bytes ? got : d->size_bytes;
    }
    if (out_done) *out_done = done;
    if (out_total) *out_total = d->size_bytes;
}

char* self_update_download_path(const SelfUpdateDownload* d, Allocator* allocator) {
    return d->state == SELF_UPDATE_DL_VERIFIED ? store_printf(allocator, "%", d->payload_path) : nullptr;
}

void self_update_download_destroy(SelfUpdateDownload* d) {
    if (!d) {
        return;
    }
    if (d->request) {
        os_http_request_cancel(d->request);
        os_http_request_release(d->request);
    }
    // The read has to be released before the arena goes, because its target buffer was allocated
    // there.
    if (d->read) {
        os_read_file_release(d->read);
    }
    arena_destroy(d->arena);
}
