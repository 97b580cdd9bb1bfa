// Pipeline cache file reader over arbitrary bytes. The identity is taken from
// the input itself, so the fuzzer reaches the table checks. Properties besides
// memory safety: an accepted file's data section lies inside it, every entry
// lies inside the section after the table, and keys are strictly ascending.
#include <string.h>

#include "qv/src/engine/gpu/gpu_pipeline_cache.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
volatile u64 g_sink;

u32 rd32(const uint8_t* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
u64 rd64(const uint8_t* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(4)) return 0;
    GpuPipelineCacheIdentity id = {};
    if (size >= GPU_PIPELINE_CACHE_HEADER_BYTES) {
        id.backend = rd32(data + offsetof(GpuPipelineCacheBlob, backend));
        id.vendor_id = rd32(data + offsetof(GpuPipelineCacheBlob, vendor_id));
        id.device_id = rd32(data + offsetof(GpuPipelineCacheBlob, device_id));
        id.driver_version = rd64(data + offsetof(GpuPipelineCacheBlob, driver_version));
        id.uuid_lo = rd64(data + offsetof(GpuPipelineCacheBlob, uuid_lo));
        id.uuid_hi = rd64(data + offsetof(GpuPipelineCacheBlob, uuid_hi));
    }
    u64 at = 0, section = 0, count = 0;
    if (gpu_pipeline_cache_parse(data, size, &id, &at, &section, &count)) {
        FUZZ_CHECK(at + section <= size && section >= 8);
        const uint8_t* d = data + at;
        FUZZ_CHECK(rd64(d) == count);
        u64 first = 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * count;
        FUZZ_CHECK(first <= section);
        for (u64 i = 0; i < count; ++i) {
            const uint8_t* e = d + 8 + GPU_PIPELINE_CACHE_ENTRY_BYTES * i;
            u64 off = rd32(e + 8), len = rd32(e + 12);
            FUZZ_CHECK(off >= first && off + len <= section);
            if (i) FUZZ_CHECK(rd64(e) > rd64(e - GPU_PIPELINE_CACHE_ENTRY_BYTES));
            u64 h = 0;
            for (u64 b = 0; b < len; ++b) h = h * 31 + d[off + b];
            g_sink = g_sink + h;
        }
    }
    fuzz_end_input();
    return 0;
}
