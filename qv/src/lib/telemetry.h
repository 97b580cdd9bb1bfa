// The telemetry client's record: batches of event records, kept in spool files
// or, when that is impossible, in a small ring of in-memory batches.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define TELEMETRY_MEMORY_BATCHES 4u
#define TELEMETRY_BATCH_BYTES 65536u

struct TelemetryClient {
    Allocator allocator;                           // source of everything the client holds
    u32 memory_mode;                               // 1: batches stay in memory instead of spool files
    u8* memory_batches[TELEMETRY_MEMORY_BATCHES];  // in-memory batch buffers (memory mode)
    u64 last_attempt_ns;                           // start of the upload wait (engine clock)
    u32 retry_delay_ms;                            // length of the upload wait; 0 = at once
};
