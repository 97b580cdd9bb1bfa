// Base64 decoder and encoder. Properties besides memory safety: the decoder
// respects its capacity exactly, and encoding any bytes then decoding gives
// them back; a decoded text re-encodes to a text that decodes the same.
#include <string.h>

#include <vector>

#include "qv/src/lib/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(64)) return 0;
    const char* text = (const char*)data;
    const u32 len = (u32)size;

    // Decode into an exact-size block: no write may pass it.
    const u32 most = len / 4 * 3 + 3;
    std::vector<u8> decoded(most);
    const u32 got = base64_decode(text, len, decoded.data(), most);
    FUZZ_CHECK(got <= most);
    if (got > 0) {
        std::vector<u8> tight(got);
        FUZZ_CHECK(base64_decode(text, len, tight.data(), got) == got);
        FUZZ_CHECK(memcmp(tight.data(), decoded.data(), got) == 0);
        FUZZ_CHECK(base64_decode(text, len, tight.data(), got - 1) == 0);
        std::vector<char> again(4 * ((got + 2) / 3) + 1);
        const u32 chars = base64_encode(decoded.data(), got, again.data());
        std::vector<u8> back(got);
        FUZZ_CHECK(base64_decode(again.data(), chars, back.data(), got) == got);
        FUZZ_CHECK(memcmp(back.data(), decoded.data(), got) == 0);
    }

    std::vector<char> encoded(4 * ((len + 2) / 3) + 1);
    const u32 chars = base64_encode(data, len, encoded.data());
    FUZZ_CHECK(chars == encoded.size() - 1 && encoded[chars] == 0);
    std::vector<u8> round(len + 1);
    FUZZ_CHECK(base64_decode(encoded.data(), chars, round.data(), len + 1) == len);
    FUZZ_CHECK(len == 0 || memcmp(round.data(), data, len) == 0);
    return 0;
}
