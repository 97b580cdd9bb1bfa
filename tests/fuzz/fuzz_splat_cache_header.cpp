// Splat cache header over arbitrary bytes: a header taken as valid describes a payload whose four
// sections fit it exactly, within the splat cap.
#include <string.h>

#include "qv/src/engine/rendering/features/splat_import.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    u8 h[SPLAT_CACHE_HEADER_BYTES] = {};
    memcpy(h, data, size < sizeof h ? size : sizeof h);
    u64 source_size, source_time;
    u32 payload, records, chunks, blocks, splats, degree;
    memcpy(&source_size, h + 16, 8);
    memcpy(&source_time, h + 24, 8);
    memcpy(&degree, h + 12, 4);
    memcpy(&records, h + 32, 4);
    memcpy(&chunks, h + 36, 4);
    memcpy(&blocks, h + 40, 4);
    memcpy(&splats, h + 44, 4);
    memcpy(&payload, h + 48, 4);
    // The file size the header claims, and the size of the input itself.
    const u64 sizes[2] = {(u64)payload + SPLAT_CACHE_HEADER_BYTES, (u64)size};
    for (u64 cache_size : sizes) {
        if (!splat_cache_header_valid(h, cache_size, source_size, source_time)) continue;
        FUZZ_CHECK(splats > 0 && splats <= SPLAT_MAX_SPLATS && degree <= 3);
        FUZZ_CHECK(records == chunks * 256 && records >= splats && records - splats < 256);
        FUZZ_CHECK(blocks <= SPLAT_MAX_BLOCKS);
        const u64 sections = (u64)blocks * 12 + (u64)chunks * 48 + (u64)records * (degree ? 72 : 24);
        FUZZ_CHECK(sections == payload && cache_size == sections + SPLAT_CACHE_HEADER_BYTES);
    }
    fuzz_end_input();
    return 0;
}
