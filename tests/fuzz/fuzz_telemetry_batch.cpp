// Telemetry batches come back from spool files that other processes wrote.
// Properties besides memory safety: a batch that parses walks exactly its
// record count, every record and decoded text lies inside the batch, and a
// batch rebuilt from the parsed records is the same bytes.
#include <string.h>

#include <vector>

#include "qv/src/lib/telemetry_records.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > TELEMETRY_MAX_BATCH_BYTES) return 0;
    std::vector<u8> bytes(data, data + size);
    const u8* begin = bytes.data();
    const u8* end = begin + size;
    TelemetryBatchView v;
    if (telemetry_batch_parse(begin, (u32)size, &v)) {
        std::vector<u8> rebuilt(size);
        TelemetryBatchBuilder b;
        FUZZ_CHECK(telemetry_batch_begin(&b, rebuilt.data(), (u32)size, &v.info));
        u32 cursor = 0, count = 0;
        TelemetryRecord r;
        TelemetryFieldValue fields[32];
        while (telemetry_batch_next_record(&v, &cursor, &r)) {
            count++;
            FUZZ_CHECK(r.payload >= begin && r.payload + r.length <= end);
            const i32 n = telemetry_record_decode(&r, fields, 32);
            for (i32 i = 0; i < n; i++) {
                const TelemetryFieldValue& f = fields[i];
                if (f.desc->storage >= TELEMETRY_STORE_TEXT) {
                    FUZZ_CHECK((const u8*)f.text >= r.payload && (const u8*)f.text + f.text_length <= r.payload + r.length);
                }
            }
            FUZZ_CHECK(telemetry_batch_append(&b, r.kind, r.ms, r.payload, r.length));
        }
        FUZZ_CHECK(count == v.record_count);
        FUZZ_CHECK(telemetry_batch_finish(&b) == size);
        FUZZ_CHECK(memcmp(rebuilt.data(), begin, size) == 0);
    }
    fuzz_end_input();
    return 0;
}
