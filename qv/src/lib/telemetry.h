// The telemetry client's record: batches of event records, kept in spool files
// or, when that is impossible, in a small ring of in-memory batches, and
// uploaded one at a time. The client's functions are in
// qv/src/lib/diag/telemetry_client.h; the record is here so that code outside
// the diagnostics area can name and fill it.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/telemetry_records.h"

#define TELEMETRY_MEMORY_BATCHES 4u
#define TELEMETRY_BATCH_BYTES 65536u
#define TELEMETRY_UPLOAD_BYTES 262144u
#define TELEMETRY_PATH_BYTES 1280u

struct HttpRequest;

// The clocks the client reads; tests give their own. Zero fields = default: the platform's
// monotonic clock (os_time_ns) and wall clock (os_wall_clock_ms).
struct TelemetryClock {
    u64 (*monotonic_ns)(void* user);
    u64 (*wall_ms)(void* user);
    void* user;
};

struct TelemetryClient {
    Allocator allocator;                           // source of everything the client holds
    u32 memory_mode;                               // 1: batches stay in memory instead of spool files
    u8* memory_batches[TELEMETRY_MEMORY_BATCHES];  // in-memory batch buffers (memory mode)
    u64 last_attempt_ns;                           // start of the upload wait (engine clock)
    u32 retry_delay_ms;                            // length of the upload wait; 0 = at once

    Arena* arena;  // 1 MiB reserved; the record itself lives in it
    u32 enabled;   // desc enabled and a 64-character token; 0: every operation does nothing
    u8 build_kind;
    u8 app_kind;
    u64 machine_id;
    u64 session_id;
    u64 engine_sha;
    TelemetryClock clock;
    char* endpoint;       // "<api base>/v1/events"
    char* authorization;  // "Bearer <token>"
    char* spool_folder;   // "<root>/telemetry/spool"; null in memory mode
    char* sent_folder;    // "<root>/telemetry/sent"; null in memory mode

    // The open batch.
    u8* batch_buffer;  // TELEMETRY_BATCH_BYTES
    TelemetryBatchBuilder batch;
    u32 batch_open;
    u64 batch_start_ms;  // wall clock
    u64 batch_start_ns;  // monotonic
    u32 spool_sequence;  // batches spooled by this run

    // Memory ring (memory mode): memory_batches in order from memory_head, memory_count of them.
    u32 memory_lengths[TELEMETRY_MEMORY_BATCHES];
    u32 memory_head;
    u32 memory_count;

    // The upload in flight.
    HttpRequest* request;
    u8* upload_buffer;  // TELEMETRY_UPLOAD_BYTES
    u32 upload_length;
    u32 upload_claimed;  // 1 while a batch sits in upload_buffer
    char* claimed_path;  // TELEMETRY_PATH_BYTES each; empty when no file is claimed
    char* pending_path;  // the claimed file's spool name

    u32 backoff_ms;  // wait after the next failure; starts at 30000
    u32 flushing;
    u32 flush_failed;
    i32 last_status;  // last HTTP status seen; -1 for a failed request
    u64 session_start_ns;  // monotonic; 0 = no session started
};
