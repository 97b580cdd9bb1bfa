// KTX reader over arbitrary bytes. Properties besides memory safety: an
// accepted file's level table lies inside the file, one level per declared
// mip level, each at least faces x imageSize bytes.
#include "qv/src/lib/formats/ktx.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
volatile u32 g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(4)) return 0;
    Allocator allocator = fuzz_allocator();
    KtxInfo info;
    if (ktx_parse(data, (u32)size, &info, &allocator)) {
        FUZZ_CHECK(info.level_count == info.number_of_mipmap_levels);
        for (u32 i = 0; i < info.level_count; i++) {
            const KtxLevel* l = &info.levels[i];
            const u32 faces = l->faces ? l->faces : 1;
            FUZZ_CHECK((u64)faces * l->image_size <= l->size);
            FUZZ_CHECK(l->data >= data && (u64)(l->data - data) + l->size <= size);
            u32 h = 0;
            for (u32 b = 0; b < l->size; b++) h = h * 31 + l->data[b];
            g_sink = g_sink + h;
        }
        ktx_format_name(info.gl_internal_format);
        ktx_format_class_name(ktx_format_class(info.gl_internal_format));
    }
    fuzz_end_input();
    return 0;
}
