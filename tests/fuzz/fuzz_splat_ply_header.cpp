// Splat PLY header over arbitrary bytes: a parsed layout keeps every property index inside the
// vertex row and its data offset inside the input; the checks against a file size never fault.
#include "qv/src/engine/rendering/features/splat_import.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(2)) return 0;
    SplatPlyLayout l;
    if (splat_ply_parse_header(data, size, &l)) {
        FUZZ_CHECK(l.data_offset <= size);
        FUZZ_CHECK(l.row_size == 4 * l.property_count);
        FUZZ_CHECK(l.f_rest_count <= SPLAT_SH_COEFFS);
        for (i32 r : l.required) FUZZ_CHECK(r < (i32)l.property_count);
        for (i32 r : l.f_rest) FUZZ_CHECK(r < (i32)l.property_count);
        u32 degree = 99;
        if (splat_ply_check(&l, size, &degree)) {
            FUZZ_CHECK(degree <= 3);
            FUZZ_CHECK((u64)l.vertex_count * l.row_size <= size - l.data_offset);
        }
    }
    fuzz_end_input();
    return 0;
}
