// Crash records come from other runs and processes. Properties besides memory
// safety: every slice of the parsed view lies inside the text, the counts stay
// within the writer's limits, scrubbing never lengthens a record, and a
// scrubbed record still parses when the original did.
#include <string.h>

#include <vector>

#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/crash_record.h"
#include "tests/fuzz/fuzz_support.h"

static bool inside(String s, const char* text, size_t size) {
    return s.len == 0 || (s.value >= text && s.value + s.len <= text + size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    Allocator allocator = fuzz_allocator();
    std::vector<char> text(data, data + size);
    CrashRecordView view;
    const b32 ok = crash_record_parse(String{text.data(), (u32)size}, &allocator, &view);
    if (ok) {
        FUZZ_CHECK(view.frame_count <= CRASH_MAX_FRAMES);
        FUZZ_CHECK(view.module_count <= CRASH_MAX_MODULES);
        FUZZ_CHECK(inside(view.id, text.data(), size) && inside(view.log_tail, text.data(), size));
        for (u32 i = 0; i < view.module_count; i++) {
            FUZZ_CHECK(inside(view.modules[i].path, text.data(), size));
            FUZZ_CHECK(inside(view.modules[i].build_id, text.data(), size));
        }
        String top;
        crash_record_symbolize(&view, &allocator, &top);
    }
    std::vector<char> scrubbed = text;
    const u32 n = crash_record_scrub(scrubbed.data(), (u32)size);
    FUZZ_CHECK(n <= size);
    if (ok && n > 0) {
        CrashRecordView again;
        FUZZ_CHECK(crash_record_parse(String{scrubbed.data(), n}, &allocator, &again));
    }
    fuzz_end_input();
    return 0;
}
