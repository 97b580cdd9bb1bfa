// Chunked-transfer decoder over arbitrary bytes. Properties besides memory
// safety: the decoded length never grows past the input, the bytes behind a
// finished body stay right after the decoded data, and feeding the input in
// pieces (size chosen by the first byte) decodes what feeding it whole does.
#include <string.h>

#include <string>

#include "qv/src/os/net/os_http_parse.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Result class: -1 error, -2 needs more, 0 finished.
i64 outcome(i64 r) { return r >= 0 ? 0 : r; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 16;
    const std::string in((const char*)data + 1, size - 1);

    std::string whole = in;
    HttpChunkedDecoder d = {};
    u64 n = whole.size();
    const i64 r = http_decode_chunked(&d, whole.data(), &n);
    FUZZ_CHECK(r >= -2);
    FUZZ_CHECK(n <= in.size());
    if (r >= 0) {
        FUZZ_CHECK(n + (u64)r <= in.size());
        FUZZ_CHECK(memcmp(whole.data() + n, in.data() + in.size() - r, (size_t)r) == 0);
    }

    HttpChunkedDecoder p = {};
    std::string out;
    i64 pr = -2;
    u64 left = 0;
    for (size_t at = 0; at < in.size() && pr == -2; at += piece) {
        std::string part = in.substr(at, piece);
        u64 m = part.size();
        pr = http_decode_chunked(&p, part.data(), &m);
        FUZZ_CHECK(m <= part.size());
        if (pr == -1) break;
        out.append(part.data(), m);
        if (pr >= 0) left = (u64)pr + (in.size() - std::min(in.size(), at + piece));
    }
    FUZZ_CHECK(outcome(pr) == outcome(r));
    if (r != -1) FUZZ_CHECK(out == whole.substr(0, n));
    if (r >= 0) FUZZ_CHECK(left == (u64)r);
    return 0;
}
