// Telemetry client: records events into batches, seals them into the spool
// ("<root>/telemetry/spool/*.tlm", or a ring of 4 batches in memory when the
// folder cannot be made) and uploads one batch at a time to
// "<api base>/v1/events", backing off 30 s, 60 s, ... up to 30 min after
// failures. Several processes share the spool: a file is claimed by renaming
// it before it is read. Users opt out with DO_NOT_TRACK or the marker file
// "<root>/telemetry_off".
//
//   TelemetryDesc d = {};
//   d.token = diag_api_token(); d.enabled = telemetry_allowed(0);
//   TelemetryClient* t = telemetry_create(&d);      // always a client; a disabled one does nothing
//   telemetry_record(t, TELEMETRY_KIND_BOOT, payload, n);
//   telemetry_update(t);                            // once per frame, lane 0
//   telemetry_batch_seal(t); telemetry_shutdown(t); // at stop
//
// Lane 0 only (or one thread); the upload runs in the platform layer and is polled.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/telemetry.h"

// Messages of telemetry_client.cpp (exact texts; tests compare against them).
#define TELEMETRY_CLIENT_MSG_SPOOL_FOLDER "telemetry: cannot create %; batches stay in memory"
#define TELEMETRY_CLIENT_MSG_SPOOL_WRITE "telemetry: could not spool a batch into %"

#define TELEMETRY_BACKOFF_START_MS 30000u
#define TELEMETRY_BACKOFF_CAP_MS 900000u       // doubling stops here ...
#define TELEMETRY_BACKOFF_LONG_MS 1800000u     // ... and every further failure waits this long
#define TELEMETRY_BATCH_MAX_AGE_MS 30000u      // an open batch is sealed at this age
#define TELEMETRY_SPOOL_MAX_FILES 499u
#define TELEMETRY_SPOOL_MAX_BYTES 2097152u
#define TELEMETRY_SENT_MAX_FILES 20u
#define TELEMETRY_SENT_MAX_BYTES 5242880u
#define TELEMETRY_SPOOL_MAX_AGE_MS 2592000000ull  // 30 days
#define TELEMETRY_UPLOAD_TIMEOUT_S 10u

// telemetry_opt_out_status values.
#define TELEMETRY_OPT_IN 0u
#define TELEMETRY_OPT_OUT_MARKER 1u  // the "telemetry_off" marker exists
#define TELEMETRY_OPT_OUT_ENV 2u     // DO_NOT_TRACK is set

// telemetry_upload_outcome values.
#define TELEMETRY_OUTCOME_SENT 0u
#define TELEMETRY_OUTCOME_REJECTED 1u
#define TELEMETRY_OUTCOME_RETRY 2u

// telemetry_flush_step values.
#define TELEMETRY_FLUSH_MORE 0u
#define TELEMETRY_FLUSH_DONE 1u
#define TELEMETRY_FLUSH_STOPPED 2u

struct TelemetryDesc {
    u8 build_kind;           // TELEMETRY_BUILD_*, copied into every batch header
    u8 app_kind;             // TELEMETRY_APP_*, copied into every batch header
    u64 engine_sha;          // the engine commit prefix (build_engine_sha)
    const char* token;       // the bearer token; any length but 64 disables the client
    u32 enabled;             // the creator's decision that telemetry may run
    u32 memory_only;         // 1: batches stay in memory, the disk is never touched
    u32 no_machine_id;       // 1: machine id 0
    const char* api_base;    // null = default: diag_api_base()
    const char* root;        // null = default: "<LOCALAPPDATA>/qv"
    TelemetryClock clock;    // zero = default: the platform clocks
};

// Always a client (a disabled one when not enabled or the token is not 64 characters).
TelemetryClient* telemetry_create(const TelemetryDesc* desc);
// Adds one event; ignored when disabled or length > 4096.
void telemetry_record(TelemetryClient* t, u16 kind, const void* payload, u16 length);
// Closes the open batch and spools it (an empty or overflowed batch is dropped).
void telemetry_batch_seal(TelemetryClient* t);
// The per-frame step: seals an old batch, polls the upload, starts the next when due.
void telemetry_update(TelemetryClient* t);
// Seals and makes the next attempt due now; then call telemetry_flush_step until it is not 0.
void telemetry_flush_begin(TelemetryClient* t);
// TELEMETRY_FLUSH_DONE (everything sent, or disabled), _MORE (keep calling) or _STOPPED.
u32 telemetry_flush_step(TelemetryClient* t);
// Batches waiting: ring entries, or spool files, plus the one in hand.
u32 telemetry_pending_count(TelemetryClient* t);
// Cancels an upload in flight, puts its claim back and releases the client. Does not seal.
void telemetry_shutdown(TelemetryClient* t);

// Opt-out.
u32 telemetry_opt_out_status();
const char* telemetry_opt_out_text(u32 status);
// 1 when force is non-zero or nothing opts out.
b32 telemetry_allowed(b32 force);
// off: writes the marker ("1"), creating the root; on: deletes it. 1 on success.
b32 telemetry_set_opt_out(b32 off);
// "<LOCALAPPDATA>/qv/telemetry_off" in allocator memory; null without a root.
char* telemetry_opt_out_path(Allocator* allocator);
// 1 for a non-empty text other than exactly "0" and "false".
b32 telemetry_is_truthy(const char* text);

// The client's monotonic clock in ns (its TelemetryClock, else os_time_ns).
u64 telemetry_clock_ns(const TelemetryClient* t);

// Getters (zero for null).
b32 telemetry_client_get_flag(const TelemetryClient* t);  // enabled
u64 telemetry_session_id(const TelemetryClient* t);
u64 telemetry_client_machine_id(const TelemetryClient* t);
i32 telemetry_last_status(const TelemetryClient* t);
const char* telemetry_spool_folder(const TelemetryClient* t);
const char* telemetry_sent_folder(const TelemetryClient* t);

// Steps of the above.
void telemetry_spool_batch(TelemetryClient* t, const u8* batch, u32 length);
b32 telemetry_claim_batch(TelemetryClient* t);
void telemetry_upload_done(TelemetryClient* t, u32 outcome, i32 status);
u32 telemetry_upload_outcome(i32 status);
void telemetry_recover_spool(TelemetryClient* t);
void telemetry_prune(const char* folder, u32 max_files, u64 max_bytes);
void telemetry_use_memory(TelemetryClient* t);
void telemetry_requeue(TelemetryClient* t);
b32 telemetry_is_own_batch(const char* path);
void telemetry_cancel_upload(TelemetryClient* t);
b32 telemetry_dirs(TelemetryClient* t, const char* root);
b32 telemetry_default_dirs(char* out, u32 capacity);
u64 telemetry_new_session_id(const TelemetryClient* t);
