// UTF-8 and UTF-16 conversions and the UTF-8 cursor steps over arbitrary
// bytes (read as UTF-8, and as UTF-16 units). Properties besides memory
// safety: measuring and converting agree, the strict conversion refuses
// exactly the invalid texts, a converted text is a fixed point of the next
// round trip, and the cursor steps stay inside the text.
#include <string.h>

#include <vector>

#include "qv/src/lib/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<u16> to_utf16(const u8* text, u32 len) {
    const u32 units = utf8_to_utf16(text, len, nullptr, 0);
    std::vector<u16> out(units);
    FUZZ_CHECK(utf8_to_utf16(text, len, out.data(), units) == units);
    // The strict form refuses exactly the texts with an invalid sequence and otherwise agrees.
    b32 valid = 1;
    for (u32 pos = 0; pos < len;) {
        u32 cp = 0;
        pos += utf8_decode_at(text, len, pos, &cp);
        if (cp == 0xFFFFFFFFu) valid = 0;
    }
    std::vector<u16> strict(units);
    u32 strict_units = 1;
    FUZZ_CHECK(utf8_to_utf16_strict(text, len, strict.data(), units, &strict_units) == valid);
    FUZZ_CHECK(strict_units == (valid ? units : 0));
    if (valid) FUZZ_CHECK(strict == out);
    // A short capacity still reports the whole count.
    if (units > 1) {
        std::vector<u16> part(units / 2);
        FUZZ_CHECK(utf8_to_utf16(text, len, part.data(), units / 2) == units);
        FUZZ_CHECK(memcmp(part.data(), out.data(), units / 2 * sizeof(u16)) == 0);
    }
    return out;
}

std::vector<u8> to_utf8(const u16* units, u32 count) {
    const u32 bytes = utf16_to_utf8(units, count, nullptr, 0);
    std::vector<u8> out(bytes);
    FUZZ_CHECK(utf16_to_utf8(units, count, out.data(), bytes) == bytes);
    if (bytes > 1) {
        std::vector<u8> part(bytes / 2);
        FUZZ_CHECK(utf16_to_utf8(units, count, part.data(), bytes / 2) == bytes);
    }
    return out;
}

void check_cursor(const u8* text, u32 len) {
    u32 steps = 0;
    for (u32 pos = 0; pos < len; steps++) {
        const u32 next = utf8_next(text, len, pos);
        FUZZ_CHECK(next > pos && next <= len);
        FUZZ_CHECK(utf8_prev(text, next) <= pos);
        u32 cp = 0;
        const u32 n = utf8_decode_at(text, len, pos, &cp);
        FUZZ_CHECK(n >= 1 && n <= 4 && pos + n <= len);
        if (cp != 0xFFFFFFFFu) {
            u8 enc[4];
            FUZZ_CHECK(utf8_encode_codepoint(cp, enc) == n && memcmp(enc, text + pos, n) == 0);
        }
        pos = next;
    }
    FUZZ_CHECK(utf8_next(text, len, len) == len);
    FUZZ_CHECK(utf8_count_codepoints(text, len) <= len);
    const u32 units = utf8_utf16_offset(text, len, len);
    FUZZ_CHECK(units == utf8_to_utf16(text, len, nullptr, 0));
    FUZZ_CHECK(utf8_offset_from_utf16(text, len, units) == len);
    for (u32 u = 0; u <= units; u += 1 + units / 16) FUZZ_CHECK(utf8_offset_from_utf16(text, len, u) <= len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(64)) return 0;
    const u32 len = (u32)size;
    check_cursor(data, len);

    // UTF-8 in: after one conversion each way the text is valid, and stays as it is.
    const std::vector<u16> w1 = to_utf16(data, len);
    const std::vector<u8> s1 = to_utf8(w1.data(), (u32)w1.size());
    const std::vector<u16> w2 = to_utf16(s1.data(), (u32)s1.size());
    FUZZ_CHECK(w1 == w2);
    FUZZ_CHECK(to_utf8(w2.data(), (u32)w2.size()) == s1);
    check_cursor(s1.data(), (u32)s1.size());

    // UTF-16 in: the same from the other side.
    std::vector<u16> units(len / 2);
    if (!units.empty()) memcpy(units.data(), data, units.size() * sizeof(u16));
    const std::vector<u8> t1 = to_utf8(units.data(), (u32)units.size());
    const std::vector<u16> v1 = to_utf16(t1.data(), (u32)t1.size());
    FUZZ_CHECK(to_utf8(v1.data(), (u32)v1.size()) == t1);
    return 0;
}
