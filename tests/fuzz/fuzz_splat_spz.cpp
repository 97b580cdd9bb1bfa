// Splat SPZ container and header over arbitrary bytes: an accepted stream passed its CRC-32, and
// its point arrays lie inside the decompressed data.
#include "qv/src/engine/rendering/features/splat_import.h"
#include "qv/src/lib/crc32.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    Allocator allocator = fuzz_allocator();
    u8* raw = nullptr;
    u32 raw_size = 0;
    if (splat_spz_inflate(data, size, &allocator, &raw, &raw_size)) {
        FUZZ_CHECK(raw && raw_size > 0 && raw_size <= SPLAT_SPZ_MAX_UNCOMPRESSED);
        FUZZ_CHECK(crc32(raw, raw_size, 0) == ((u32)data[size - 8] | (u32)data[size - 7] << 8 |
                                                (u32)data[size - 6] << 16 | (u32)data[size - 5] << 24));
    }
    // The header parser on the bytes as they stand, too (the inflated form rarely reaches it).
    SplatSpzLayout l;
    const u8* d = raw ? raw : data;
    const u32 n = raw ? raw_size : (u32)size;
    if (splat_spz_parse(d, n, &l)) {
        FUZZ_CHECK(l.version == 2 || l.version == 3);
        FUZZ_CHECK(l.rotations + (u64)l.point_count * l.rotation_size <= d + n);
        FUZZ_CHECK(l.positions == d + 16);
    }
    fuzz_end_input();
    return 0;
}
