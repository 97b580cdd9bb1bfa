// HTTP response-head parser over arbitrary bytes. Properties besides memory
// safety: a parsed head is no longer than the input, its references point into
// it, and parsing in two steps (a prefix first, then everything with the
// prefix's length as the earlier attempt) gives the one-step result once the
// head is complete.
#include "qv/src/os/net/os_http_parse.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Head {
    i64 result;
    i32 minor;
    i32 status;
    const char* msg;
    u64 msg_len;
    HttpHeaderRef headers[16];
    u64 count;
};

void parse(const char* buf, u64 len, u64 last_len, Head* out) {
    out->count = 16;
    out->result = http_parse_response(buf, len, &out->minor, &out->status, &out->msg, &out->msg_len, out->headers,
                                      &out->count, last_len);
}

// An empty line (CR LF or bare LF line ends) anywhere after the first byte.
bool has_head_end(const char* buf, u64 len) {
    for (u64 i = 1; i < len; i++) {
        if (buf[i] != '\n') continue;
        if (buf[i - 1] == '\n' || (i >= 2 && buf[i - 1] == '\r' && buf[i - 2] == '\n')) return true;
    }
    return false;
}

bool inside(const char* p, u64 n, const char* buf, u64 len) { return p >= buf && p + n <= buf + len; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    const char* buf = (const char*)data;
    Head whole;
    parse(buf, size, 0, &whole);
    FUZZ_CHECK(whole.result == -1 || whole.result == -2 || (whole.result > 0 && (u64)whole.result <= size));
    if (whole.result > 0) {
        FUZZ_CHECK(whole.count <= 16);
        FUZZ_CHECK(inside(whole.msg, whole.msg_len, buf, whole.result));
        for (u64 i = 0; i < whole.count; i++) {
            const HttpHeaderRef* h = &whole.headers[i];
            if (h->name) FUZZ_CHECK(inside(h->name, h->name_len, buf, whole.result));
            FUZZ_CHECK(inside(h->value, h->value_len, buf, whole.result));
        }
    }

    // The client calls again with more bytes after an incomplete head.
    for (u64 cut = 0; cut < size; cut += 1 + size / 8) {
        Head first;
        parse(buf, cut, 0, &first);
        if (first.result != -2) continue;
        Head second;
        parse(buf, size, cut, &second);
        // With an earlier attempt the parser may report a malformed head that has no end yet
        // as incomplete: it is refused once its end arrives.
        if (second.result == -2 && whole.result == -1) {
            FUZZ_CHECK(!has_head_end(buf, size));
        } else {
            FUZZ_CHECK(second.result == whole.result);
        }
        if (whole.result > 0) {
            FUZZ_CHECK(second.status == whole.status && second.minor == whole.minor && second.count == whole.count);
        }
    }
    return 0;
}
