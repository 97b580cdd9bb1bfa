/*
 * Collects telemetry records into batches, spools finished batches and uploads them one at a time,
 * oldest first. Recording appends to an open batch; sealing closes it and hands it to the spool,
 * which is a folder of files or, when no folder is used, a ring of batches in memory. Regular
 * calls to telemetry_update seal batches that have grown old, poll the running upload and claim
 * the next batch once the retry delay is over. Flushing drives that same function and watches for
 * failure. In a client that is not enabled, recording, updating and flushing do nothing.
 */
#include "qv/src/lib/diag/telemetry_client.h"

#include <string.h>

#include "qv/src/lib/build_info.h"
#include "qv/src/lib/diag/diag_common.h"
#include "qv/src/lib/path.h"
#include "qv/src/lib/shared_funcs.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"

#define TELEMETRY_ARENA_RESERVE QV_MB(1)
#define TELEMETRY_ARENA_COMMIT QV_KB(64)
#define TELEMETRY_OPT_OUT_MARKER_NAME "telemetry_off"
#define TELEMETRY_SPOOL_NAME_DIGITS 13u

static const u64 MS_NS = 1000000ull;

// ---------------------------------------------------------------------------
// Clocks

static u64 now_ns(const TelemetryClient* t) {
    // A clock given by the caller wins over the system's. Monotonic time measures batch age and
    // retry delays, which must not jump when the wall clock is changed.
    return t->clock.monotonic_ns ? t->clock.monotonic_ns(t->clock.user) : os_time_ns();
}

static u64 now_ms(const TelemetryClient* t) {
    // Wall time serves what other runs must be able to compare: batch start times, spool file
    // names and the age of claims.
    return t->clock.wall_ms ? t->clock.wall_ms(t->clock.user) : os_wall_clock_ms();
}

static char* alloc_text(TelemetryClient* t, u32 bytes) {
    return (char*)t->allocator.alloc(t->allocator.user, bytes, 16, 1);
}

// ---------------------------------------------------------------------------
// Opt-out

b32 telemetry_is_truthy(const char* text) {
    // The comparison is exact: an empty text, "0" and "false" count as not set, while "no" or
    // "False" count as set.
    return text && text[0] && strcmp(text, "0") != 0 && strcmp(text, "false") != 0;
}

// The text belongs to the given allocator. Null when there is no user data folder.
char* telemetry_opt_out_path(Allocator* allocator) {
    char root[DIAG_ROOT_BYTES];
    if (!qv_user_data_dir(root, sizeof root)) return nullptr;
    String s = string_formatf(allocator, "%/" TELEMETRY_OPT_OUT_MARKER_NAME, (const char*)root);
    return s.value;
}

u32 telemetry_opt_out_status() {
    // Any value but "0" and "false" opts out, however long: its head is all that is needed.
    char value[256];
    os_getenv_head("DO_NOT_TRACK", value, sizeof value);
    // The variable is looked at first, so it is the reason reported even when the marker file
    // exists too.
    if (telemetry_is_truthy(value)) return TELEMETRY_OPT_OUT_ENV;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const char* marker = telemetry_opt_out_path(&s.allocator);
    // Only the marker's existence counts, not its content. Without a marker path the answer is
    // opt-in.
    const u32 status = marker && os_file_exists(marker) ? TELEMETRY_OPT_OUT_MARKER : TELEMETRY_OPT_IN;
    tctx_temp_end(&s.temp);
    return status;
}

const char* telemetry_opt_out_text(u32 status) {
    if (status == TELEMETRY_OPT_OUT_MARKER) return "off (tavrel telemetry off)";
    if (status == TELEMETRY_OPT_OUT_ENV) return "off (DO_NOT_TRACK is set)";
    return "on";
}

b32 telemetry_allowed(b32 force) { return force || telemetry_opt_out_status() == TELEMETRY_OPT_IN; }

b32 telemetry_set_opt_out(b32 off) {
    char root[DIAG_ROOT_BYTES];
    if (!qv_user_data_dir(root, sizeof root)) return 0;
    // The spare 32 bytes hold "/telemetry_off" (14 characters) and the terminator, even after the
    // longest root.
    char marker[DIAG_ROOT_BYTES + 32];
    format_to_bufferf(marker, sizeof marker, "%/" TELEMETRY_OPT_OUT_MARKER_NAME, (const char*)root);
    // The folder may not exist yet on a first run, so it is created before the marker is written.
    if (off) return os_directory_create(root) && os_write_file(marker, "1", 1);
    // Opting in when there is no marker already counts as success.
    return !os_file_exists(marker) || os_delete_file(marker);
}

// ---------------------------------------------------------------------------
// Creation

u64 telemetry_new_session_id(const TelemetryClient* t) {
    u64 id = 0;
    // A random 0 is turned down; 0 is also what telemetry_session_id returns for a null client.
    if (os_random_bytes(&id, sizeof id) && id != 0) return id;
    // Without random bytes, the multiplication spreads the wall time over the 64 bits and the
    // monotonic clock is mixed in, so two runs begun in the same millisecond can still differ.
    return (now_ms(t) * 0x9E3779B97F4A7C15ull) ^ now_ns(t);
}

b32 telemetry_default_dirs(char* out, u32 capacity) { return qv_user_data_dir(out, capacity); }

b32 telemetry_dirs(TelemetryClient* t, const char* root) {
    // Room for the longer ending, "/telemetry/spool" with 16 characters, and the terminator.
    const u32 bytes = (u32)cstr_length(root) + 32;
    t->spool_folder = alloc_text(t, bytes);
    t->sent_folder = alloc_text(t, bytes);
    format_to_bufferf(t->spool_folder, bytes, "%/telemetry/spool", root);
    format_to_bufferf(t->sent_folder, bytes, "%/telemetry/sent", root);
    return os_directory_create(t->spool_folder) && os_directory_create(t->sent_folder);
}

void telemetry_use_memory(TelemetryClient* t) {
    // With the folders null, telemetry_recover_spool returns early and the folder getters report
    // that there are none.
    t->spool_folder = nullptr;
    t->sent_folder = nullptr;
    telemetry_use_memory_batches(t);
}

// Returns a client even when telemetry is off, so callers need no special case. A null description
// acts as an all-zero one, which gives a disabled client.
TelemetryClient* telemetry_create(const TelemetryDesc* desc) {
    const TelemetryDesc none = {};
    if (!desc) desc = &none;
    Arena* arena = QV_ARENA_CREATE(TELEMETRY_ARENA_RESERVE, TELEMETRY_ARENA_COMMIT);
    QV_ASSERT_MSG(arena, "telemetry_create: no arena");
    arena->name = "qv: telemetry";
    TelemetryClient* t = (TelemetryClient*)arena_push(arena, sizeof(TelemetryClient), 16, 1);
    t->arena = arena;
    arena_allocator(&t->allocator, arena);
    t->clock = desc->clock;
    // The opt-out is not looked up here; it takes effect through the enabled flag that the caller
    // passes in.
    t->enabled = desc->enabled && diag_token_valid(desc->token);
    t->build_kind = desc->build_kind;
    t->app_kind = desc->app_kind;
    t->engine_sha = desc->engine_sha;
    t->machine_id = desc->no_machine_id ? 0 : telemetry_machine_id();
    // The fallback in this call reads the clock, so t->clock has to be set by now.
    t->session_id = telemetry_new_session_id(t);
    t->last_status = 0;
    // A disabled client stops here, without endpoint, buffers or folders. Functions that use those
    // must test enabled first.
    if (!t->enabled) return t;

    const char* base = desc->api_base ? desc->api_base : diag_api_base();
    t->endpoint = string_formatf(&t->allocator, "%/v1/events", base).value;
    t->authorization = string_formatf(&t->allocator, "Bearer %", desc->token).value;
    t->batch_buffer = (u8*)t->allocator.alloc(t->allocator.user, TELEMETRY_BATCH_BYTES, 16, 0);
    t->upload_buffer = (u8*)t->allocator.alloc(t->allocator.user, TELEMETRY_UPLOAD_BYTES, 16, 0);
    t->backoff_ms = TELEMETRY_BACKOFF_START_MS;
    t->last_attempt_ns = now_ns(t);
    // With no delay, the first update may claim a batch left over from an earlier run right away.
    t->retry_delay_ms = 0;

    if (!desc->memory_only) {
        char root[DIAG_ROOT_BYTES];
        // A root too long for the buffer is refused, not cut, as a cut path would name a different
        // folder. The client then falls back to memory.
        const b32 have_root = desc->root ? cstr_length(desc->root) < DIAG_ROOT_BYTES &&
                                               cstr_copy_bounded(root, desc->root, sizeof root) > 0
                                         : telemetry_default_dirs(root, sizeof root);
        if (have_root) {
            if (telemetry_dirs(t, root)) {
                t->claimed_path = alloc_text(t, TELEMETRY_PATH_BYTES);
                t->pending_path = alloc_text(t, TELEMETRY_PATH_BYTES);
                telemetry_recover_spool(t);
                return t;
            }
            // Logged before telemetry_use_memory clears the folder text that the message shows.
            QV_WARN("lib", TELEMETRY_CLIENT_MSG_SPOOL_FOLDER, (const char*)t->spool_folder);
        }
    }
    telemetry_use_memory(t);
    return t;
}

// ---------------------------------------------------------------------------
// Spool files

b32 telemetry_is_own_batch(const char* path) {
    const String name = path_basename(String{(char*)path, (u32)cstr_length(path)});
    // Only the length is tested: the name must go on after the 13 digits of the start time. A
    // short name such as "x.tlm" is therefore never claimed.
    return name.len > TELEMETRY_SPOOL_NAME_DIGITS;
}

// The leading decimal digits of the file name (0 when none).
static u64 name_time(const char* path) {
    const String name = path_basename(String{(char*)path, (u32)cstr_length(path)});
    u64 v = 0;
    // Stops at the first character that is not a digit: "123456-ab.tlm" gives 123456. A name
    // without leading digits gives 0 and so looks very old.
    for (u32 i = 0; i < name.len && name.value[i] >= '0' && name.value[i] <= '9'; i++) {
        v = v * 10 + (u64)(name.value[i] - '0');
    }
    return v;
}

// Insertion sort in byte order. Spool names start with a time of fixed width, so this order is
// oldest first, which both pruning and claiming rely on.
static void sort_paths(char** paths, u32 count) {
    for (u32 i = 1; i < count; i++) {
        char* p = paths[i];
        u32 j = i;
        for (; j > 0 && strcmp(paths[j - 1], p) > 0; j--) paths[j] = paths[j - 1];
        paths[j] = p;
    }
}

void telemetry_recover_spool(TelemetryClient* t) {
    if (!t || !t->spool_folder) return;
    const u64 now = now_ms(t);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsPathList list;
    os_list_files(&list, t->spool_folder, nullptr, &s.allocator);
    for (u32 i = 0; i < list.count; i++) {
        char* path = list.paths[i];
        // A claim that was just released has a new name, so its old path is of no further use in
        // this pass.
        if (diag_release_stale_claim(path, now)) continue;
        const b32 batch = cstr_ends_with(path, ".tlm");
        if (!batch && !cstr_ends_with(path, ".tmp")) continue;
        const u64 time = name_time(path);
        // A start time in the future, as after a clock change, would wrap in the subtraction below
        // and get the file deleted at once.
        if (time > now) continue;
        // A ".tmp" file is what remains of an interrupted write, so it is held to the claim limit
        // and not to the age limit for batches.
        if (now - time >= (batch ? TELEMETRY_SPOOL_MAX_AGE_MS : DIAG_CLAIM_STALE_MS)) os_delete_file(path);
    }
    tctx_temp_end(&s.temp);
}

void telemetry_prune(const char* folder, u32 max_files, u64 max_bytes) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsPathList list;
    os_list_files(&list, folder, ".tlm", &s.allocator);
    sort_paths(list.paths, list.count);
    u64 total = 0;
    for (u32 i = 0; i < list.count; i++) total += os_file_size(list.paths[i]);
    // Deletes from the oldest on until both limits hold: with five small files and a limit of
    // three, the first two go. A file that cannot be deleted is still counted as gone, so the loop
    // always ends.
    for (u32 i = 0, left = list.count; i < list.count && (left > max_files || total > max_bytes); i++, left--) {
        // The size has to be asked for while the file still exists.
        total -= os_file_size(list.paths[i]);
        os_delete_file(list.paths[i]);
    }
    tctx_temp_end(&s.temp);
}

void telemetry_spool_batch(TelemetryClient* t, const u8* batch, u32 length) {
    if (t->memory_mode) {
        // A full ring gives up its oldest batch to make room for the new one.
        if (t->memory_count == TELEMETRY_MEMORY_BATCHES) {
            t->memory_head = (t->memory_head + 1) % TELEMETRY_MEMORY_BATCHES;
            t->memory_count--;
        }
        // The first free slot after the newest batch. In a ring of 4 with head 3 and count 2, that
        // is (3 + 2) % 4 = 1.
        const u32 slot = (t->memory_head + t->memory_count) % TELEMETRY_MEMORY_BATCHES;
        memcpy(t->memory_batches[slot], batch, length);
        t->memory_lengths[slot] = length;
        t->memory_count++;
        return;
    }
    // Leaves space for the new batch within the byte limit. A batch larger than the limit gives 0
    // instead of wrapping.
    const u64 room = TELEMETRY_SPOOL_MAX_BYTES > length ? TELEMETRY_SPOOL_MAX_BYTES - length : 0;
    telemetry_prune(t->spool_folder, TELEMETRY_SPOOL_MAX_FILES, room);
    t->spool_sequence++;
    char path[TELEMETRY_PATH_BYTES];
    // The start time comes first so that names sort by age. Session id and sequence number keep
    // apart batches that start in the same millisecond, across processes and within one.
    format_to_bufferf(path, sizeof path, "%/%-%-%.tlm", (const char*)t->spool_folder,
                      fmt_uint_w(t->batch_start_ms, TELEMETRY_SPOOL_NAME_DIGITS), fmt_hex(t->session_id, 16),
                      fmt_uint_w(t->spool_sequence, 6));
    char tmp[TELEMETRY_PATH_BYTES + 8];
    format_to_bufferf(tmp, sizeof tmp, "%.tmp", (const char*)path);
    // Written under a temporary name and then renamed, so a listing of ".tlm" files never shows a
    // half-written batch. If either step fails, the batch is lost with a warning.
    if (!os_write_file(tmp, batch, length) || !os_rename_file(tmp, path)) {
        os_delete_file(tmp);
        QV_WARN("lib", TELEMETRY_CLIENT_MSG_SPOOL_WRITE, (const char*)t->spool_folder);
    }
}

// ---------------------------------------------------------------------------
// Recording

void telemetry_batch_seal(TelemetryClient* t) {
    if (!t || !t->enabled || !t->batch_open) return;
    // Cleared before the checks below, so that even a batch that is dropped makes the next record
    // open a new one.
    t->batch_open = 0;
    const u32 length = telemetry_batch_finish(&t->batch);
    if (length == 0 || t->batch.count == 0) return;
    telemetry_spool_batch(t, t->batch_buffer, length);
}

void telemetry_record(TelemetryClient* t, u16 kind, const void* payload, u16 length) {
    // A payload that is too long is dropped whole, not cut.
    if (!t || !t->enabled || length > TELEMETRY_MAX_PAYLOAD) return;
    // A batch that cannot take this record is sealed first; the record then goes into the new
    // batch opened below.
    if (t->batch_open && (t->batch.overflow || t->batch.count >= TELEMETRY_MAX_RECORDS ||
                          !telemetry_batch_can_append(&t->batch, length))) {
        telemetry_batch_seal(t);
    }
    if (!t->batch_open) {
        // Both clocks are noted: wall time for the file name and the record offsets, monotonic
        // time for the age check in telemetry_update.
        t->batch_start_ms = now_ms(t);
        t->batch_start_ns = now_ns(t);
        TelemetryBatchInfo info = {};
        info.build_kind = t->build_kind;
        info.app_kind = t->app_kind;
        info.machine_id = t->machine_id;
        info.session_id = t->session_id;
        info.engine_sha = t->engine_sha;
        info.batch_start_ms = t->batch_start_ms;
        telemetry_batch_begin(&t->batch, t->batch_buffer, TELEMETRY_BATCH_BYTES, &info);
        t->batch_open = 1;
    }
    const u64 now = now_ms(t);
    // Offset from the batch start: 5000 and 5250 give 250. A wall clock that was set back gives 0,
    // and offsets stop at the 32-bit maximum, about 49.7 days.
    u64 ms = now > t->batch_start_ms ? now - t->batch_start_ms : 0;
    if (ms > 0xFFFFFFFFull) ms = 0xFFFFFFFFull;
    telemetry_batch_append(&t->batch, kind, (u32)ms, payload, length);
}

// ---------------------------------------------------------------------------
// Upload

u32 telemetry_upload_outcome(i32 status) {
    if (status >= 200 && status <= 299) return TELEMETRY_OUTCOME_SENT;
    // Other client errors would come back for the same bytes, but 408 (timeout) and 429 (too many
    // requests) can pass. So 204 is sent, 400 is rejected, and 302, 429 and 503 are tried again.
    if (status >= 400 && status <= 499 && status != 408 && status != 429) return TELEMETRY_OUTCOME_REJECTED;
    return TELEMETRY_OUTCOME_RETRY;
}

b32 telemetry_claim_batch(TelemetryClient* t) {
    if (t->memory_mode) {
        if (t->memory_count == 0) return 0;
        const u32 slot = t->memory_head;
        // Copied out of the ring, because recording may reuse the slot while the upload is
        // running.
        memcpy(t->upload_buffer, t->memory_batches[slot], t->memory_lengths[slot]);
        t->upload_length = t->memory_lengths[slot];
        t->memory_head = (t->memory_head + 1) % TELEMETRY_MEMORY_BATCHES;
        t->memory_count--;
        t->upload_claimed = 1;
        return 1;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsPathList list;
    os_list_files(&list, t->spool_folder, ".tlm", &s.allocator);
    sort_paths(list.paths, list.count);
    b32 claimed = 0;
    char claim[TELEMETRY_PATH_BYTES];
    for (u32 i = 0; i < list.count && !claimed; i++) {
        const char* path = list.paths[i];
        if (!telemetry_is_own_batch(path)) continue;
        const u32 n = diag_claim_name(claim, sizeof claim, path, now_ms(t), TELEMETRY_SPOOL_NAME_DIGITS);
        // A claim name that may have been cut is not used. A failed rename usually means that
        // another process got the file first, so the search moves on.
        if (n + 1 >= sizeof claim || !os_rename_file(path, claim)) continue;
        const u64 size = os_file_size(claim);
        if (size >= 1 && size <= TELEMETRY_MAX_BATCH_BYTES) {
            OsFileData f;
            TempScope inner;
            // Frees the contents of each candidate after its check, while the path list in the
            // outer scope stays valid.
            arena_temp_begin(&inner, s.temp.arena);
            os_read_file(&f, claim, &s.allocator);
            if (f.ok && telemetry_batch_parse(f.data, (u32)f.size, nullptr)) {
                memcpy(t->upload_buffer, f.data, f.size);
                t->upload_length = (u32)f.size;
                t->upload_claimed = 1;
                cstr_copy_bounded(t->claimed_path, claim, TELEMETRY_PATH_BYTES);
                cstr_copy_bounded(t->pending_path, path, TELEMETRY_PATH_BYTES);
                claimed = 1;
            }
            arena_temp_end(&inner);
        }
        // The file belongs to this process by now. If it is empty, too large, unreadable or not a
        // valid batch, it is deleted so that it cannot hold up the queue, and the next one is
        // tried.
        if (!claimed) os_delete_file(claim);
    }
    tctx_temp_end(&s.temp);
    return claimed;
}

void telemetry_requeue(TelemetryClient* t) {
    // If recording has filled the ring in the meantime, the batch in hand is given up, as it is
    // older than those in the ring.
    if (!t->upload_claimed || t->memory_count == TELEMETRY_MEMORY_BATCHES) return;
    // Goes back in front of the head, so it is the next to be sent. Adding the ring size first
    // keeps the unsigned value from wrapping: in a ring of 4, head 0 becomes 3.
    t->memory_head = (t->memory_head + TELEMETRY_MEMORY_BATCHES - 1) % TELEMETRY_MEMORY_BATCHES;
    memcpy(t->memory_batches[t->memory_head], t->upload_buffer, t->upload_length);
    t->memory_lengths[t->memory_head] = t->upload_length;
    t->memory_count++;
}

// Only forgets the claim and leaves the file alone. Callers must rename or delete the file first,
// because the paths are cleared here.
static void release_claim(TelemetryClient* t) {
    t->upload_claimed = 0;
    t->upload_length = 0;
    if (t->claimed_path) t->claimed_path[0] = 0;
    if (t->pending_path) t->pending_path[0] = 0;
}

// Settles the claimed batch and sets when the next attempt may start. Each finished upload, and
// each one that could not start, ends here.
void telemetry_upload_done(TelemetryClient* t, u32 outcome, i32 status) {
    t->last_status = status;
    const b32 disk = !t->memory_mode && t->upload_claimed;
    if (outcome == TELEMETRY_OUTCOME_RETRY) {
        if (t->memory_mode) telemetry_requeue(t);
        else if (disk) os_rename_file(t->claimed_path, t->pending_path);
        // The delay takes the current backoff, which grows afterwards. With a start of 1000 and a
        // cap of 4000, the delays would be 1000, 2000, 4000 and then TELEMETRY_BACKOFF_LONG_MS.
        t->retry_delay_ms = t->backoff_ms;
        t->last_attempt_ns = now_ns(t);
        t->backoff_ms = t->backoff_ms < TELEMETRY_BACKOFF_CAP_MS ? t->backoff_ms * 2 : TELEMETRY_BACKOFF_LONG_MS;
        if (t->flushing) t->flush_failed = 1;
        release_claim(t);
        return;
    }
    if (disk && outcome == TELEMETRY_OUTCOME_SENT) {
        const String name = path_basename(String{t->pending_path, (u32)cstr_length(t->pending_path)});
        char sent[TELEMETRY_PATH_BYTES + 64];
        format_to_bufferf(sent, sizeof sent, "%/%", (const char*)t->sent_folder, name);
        // If the move fails, the file is deleted: left as a claim, it would later be taken for
        // stale and sent a second time.
        if (!os_rename_file(t->claimed_path, sent)) os_delete_file(t->claimed_path);
        telemetry_prune(t->sent_folder, TELEMETRY_SENT_MAX_FILES, TELEMETRY_SENT_MAX_BYTES);
    } else if (disk) {
        os_delete_file(t->claimed_path);
    }
    // Applies to a rejected batch as well: the service did answer, so the next batch need not
    // wait.
    t->backoff_ms = TELEMETRY_BACKOFF_START_MS;
    t->last_attempt_ns = now_ns(t);
    t->retry_delay_ms = 0;
    release_claim(t);
}

void telemetry_update(TelemetryClient* t) {
    if (!t || !t->enabled) return;
    const u64 now = now_ns(t);
    // Comes before the upload part, so batches are sealed on time even while a request is running.
    if (t->batch_open && now - t->batch_start_ns >= TELEMETRY_BATCH_MAX_AGE_MS * MS_NS) telemetry_batch_seal(t);
    if (t->request) {
        i32 status = 0;
        if (!diag_upload_poll(&t->request, &status)) return;
        // A negative status means that no answer came, which is always worth another try.
        telemetry_upload_done(t, status < 0 ? TELEMETRY_OUTCOME_RETRY : telemetry_upload_outcome(status), status);
        return;
    }
    if (now - t->last_attempt_ns < (u64)t->retry_delay_ms * MS_NS) return;
    if (!telemetry_claim_batch(t)) {
        // With nothing to claim, wait a while before looking again, so the folder is not listed on
        // every call.
        t->last_attempt_ns = now;
        t->retry_delay_ms = TELEMETRY_BACKOFF_START_MS;
        return;
    }
    // The upload buffer must not change while the request runs. It is filled again only by a
    // claim, and none is made until t->request is null.
    t->request = diag_upload_start(HTTP_METHOD_POST, t->endpoint, t->authorization, nullptr, "application/octet-stream",
                                   t->upload_buffer, t->upload_length, TELEMETRY_UPLOAD_TIMEOUT_S);
    if (!t->request) telemetry_upload_done(t, TELEMETRY_OUTCOME_RETRY, -1);
}

// ---------------------------------------------------------------------------
// Flush, count, shutdown

u32 telemetry_pending_count(TelemetryClient* t) {
    if (!t || !t->enabled) return 0;
    // A claimed batch has been taken out of the queue, so it is added separately. Records in a
    // batch that is still open are not counted.
    const u32 in_hand = t->upload_claimed ? 1u : 0u;
    if (t->memory_mode) return t->memory_count + in_hand;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    OsPathList list;
    os_list_files(&list, t->spool_folder, ".tlm", &s.allocator);
    const u32 n = list.count;
    tctx_temp_end(&s.temp);
    return n + in_hand;
}

void telemetry_flush_begin(TelemetryClient* t) {
    if (!t || !t->enabled) return;
    // Sealing puts the open batch in the spool, so the flush covers it too.
    telemetry_batch_seal(t);
    t->flushing = 1;
    t->flush_failed = 0;
    // Lifts a delay left from earlier failures. With an upload already running, its own outcome
    // sets the delay.
    if (!t->request) t->retry_delay_ms = 0;
}

u32 telemetry_flush_step(TelemetryClient* t) {
    if (!t || !t->enabled) return TELEMETRY_FLUSH_DONE;
    telemetry_update(t);
    u32 result = TELEMETRY_FLUSH_MORE;
    // Tested first, because a failed batch is back in the queue and would otherwise look like work
    // still to be done.
    if (t->flush_failed) result = TELEMETRY_FLUSH_STOPPED;
    else if (t->request) return TELEMETRY_FLUSH_MORE;
    else if (telemetry_pending_count(t) == 0) result = TELEMETRY_FLUSH_DONE;
    else if (now_ns(t) - t->last_attempt_ns >= (u64)t->retry_delay_ms * MS_NS) return TELEMETRY_FLUSH_MORE;
    else result = TELEMETRY_FLUSH_STOPPED;
    t->flushing = 0;
    return result;
}

void telemetry_cancel_upload(TelemetryClient* t) {
    // The request reads from the upload buffer, so it is dropped before the batch is put back.
    diag_abandon(&t->request, nullptr);
    if (!t->upload_claimed) return;
    if (t->memory_mode) telemetry_requeue(t);
    else os_rename_file(t->claimed_path, t->pending_path);
    release_claim(t);
}

// An open batch is not sealed here, so its records are lost unless the caller seals or flushes
// first. A batch being uploaded goes back to the queue.
void telemetry_shutdown(TelemetryClient* t) {
    if (!t) return;
    telemetry_cancel_upload(t);
    arena_destroy(t->arena);
}

// ---------------------------------------------------------------------------
// Getters

u64 telemetry_clock_ns(const TelemetryClient* t) { return now_ns(t); }
b32 telemetry_client_get_flag(const TelemetryClient* t) { return t ? t->enabled : 0; }
u64 telemetry_session_id(const TelemetryClient* t) { return t ? t->session_id : 0; }
u64 telemetry_client_machine_id(const TelemetryClient* t) { return t ? t->machine_id : 0; }
i32 telemetry_last_status(const TelemetryClient* t) { return t ? t->last_status : 0; }
// Null also for a disabled client and for one that keeps its batches in memory.
const char* telemetry_spool_folder(const TelemetryClient* t) { return t ? t->spool_folder : nullptr; }
const char* telemetry_sent_folder(const TelemetryClient* t) { return t ? t->sent_folder : nullptr; }
