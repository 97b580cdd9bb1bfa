// Number parsing over arbitrary bytes. Properties besides memory safety: the
// length-bounded and the C-string parsers agree on the same text, and an
// integer parsed successfully reads back the same from its decimal form.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "qv/src/lib/number.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool same(f64 a, f64 b) { return (isnan(a) && isnan(b)) || memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(4)) return 0;
    const char* text = (const char*)data;
    const f64 bounded = string_parse_f64(text, (u32)size);
    const std::string c(text, strnlen(text, size));  // the C-string view stops at the first NUL
    const f64 whole = cstr_to_f64(c.c_str());
    if (c.size() == size) FUZZ_CHECK(same(bounded, whole));

    f64 d = 0;
    if (cstr_parse_f64(c.c_str(), &d)) FUZZ_CHECK(same(d, whole));
    f32 f = 0;
    cstr_parse_f32(c.c_str(), &f);

    i32 i = 12345;
    if (cstr_parse_int(c.c_str(), &i)) {
        char buf[16];
        snprintf(buf, sizeof buf, "%d", i);
        i32 back = 0;
        FUZZ_CHECK(cstr_parse_int(buf, &back) && back == i);
    }
    u32 u = 12345;
    if (cstr_parse_uint(c.c_str(), &u)) {
        char buf[16];
        snprintf(buf, sizeof buf, "%u", u);
        u32 back = 0;
        FUZZ_CHECK(cstr_parse_uint(buf, &back) && back == u);
    }
    for (size_t k = 0; k < size; k++) char_in_set(text[k], "+-.eE0123456789");
    return 0;
}
