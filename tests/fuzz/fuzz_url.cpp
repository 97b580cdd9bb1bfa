// URL splitting and redirect locations over arbitrary text: the first line is
// the current URL, the rest a Location value. Properties besides memory safety:
// nothing is written past a buffer's capacity (checked with guard bytes, at the
// capacities the client uses and at the smallest), every result ends within its
// buffer, and a successful split has a host; a resolved location splits again
// into the same host, port and scheme when it is absolute.
#include <string.h>

#include <string>

#include "qv/src/os/net/os_http.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

#define FUZZ_GUARD 16u
#define FUZZ_GUARD_BYTE 0xA5

// A buffer of capacity bytes with guard bytes behind it.
struct Guarded {
    std::string bytes;
    explicit Guarded(u32 capacity) : bytes(capacity + FUZZ_GUARD, (char)FUZZ_GUARD_BYTE) {}
    char* data() { return bytes.data(); }
    u32 capacity() const { return (u32)bytes.size() - FUZZ_GUARD; }
    bool intact() const {
        for (u32 i = capacity(); i < bytes.size(); i++) {
            if ((u8)bytes[i] != FUZZ_GUARD_BYTE) return false;
        }
        return true;
    }
    bool terminated() const { return memchr(bytes.data(), 0, capacity()) != nullptr; }
};

struct Split {
    b32 ok;
    u32 tls;
    u16 port;
    std::string host;
    std::string path;
};

Split split(const char* url, u32 host_capacity, u32 path_capacity) {
    Guarded host(host_capacity);
    Guarded path(path_capacity);
    Split s = {};
    s.ok = url_split(url, &s.tls, host.data(), host.capacity(), &s.port, path.data(), path.capacity());
    FUZZ_CHECK(host.intact() && path.intact());
    if (s.ok) {
        FUZZ_CHECK(host.terminated() && path.terminated());
        s.host = host.data();
        s.path = path.data();
        FUZZ_CHECK(!s.host.empty() && s.tls <= 1);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(64)) return 0;
    const std::string in((const char*)data, size);
    const size_t nl = in.find('\n');
    const std::string current = in.substr(0, nl).c_str();  // up to a NUL, as C text
    const std::string location = nl == std::string::npos ? std::string() : in.substr(nl + 1).c_str();

    // The capacities of the request and the WebSocket client, and the smallest ones.
    const Split whole = split(current.c_str(), 256, 4096);
    split(current.c_str(), 256, 2048);
    split(current.c_str(), 1, 1);
    split(current.c_str(), 2, 2);
    const Split cut = split(current.c_str(), 8, 3);
    if (whole.ok && cut.ok) FUZZ_CHECK(cut.port == whole.port && cut.tls == whole.tls);

    // A Location against the current URL (or a fixed one when it does not split), with
    // the request's own path buffer of 2048 bytes as the base.
    Split base = whole;
    if (!base.ok) base = Split{1, 1, 8443, "cur", "/a/b"};
    base.path = base.path.substr(0, 2047);
    Guarded host(256);
    Guarded path(4096);
    u32 tls = 9;
    u16 port = 0;
    const b32 ok = http_resolve_location(location.c_str(), base.tls, base.host.c_str(), base.port, base.path.c_str(),
                                         &tls, host.data(), &port, path.data());
    FUZZ_CHECK(host.intact() && path.intact());
    if (ok) {
        FUZZ_CHECK(host.terminated() && path.terminated() && tls <= 1);
        const std::string h = host.data();
        const std::string p = path.data();
        FUZZ_CHECK(!h.empty());
        const bool absolute = location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0;
        // The fragment is cut from the location; a relative one keeps the base path's text.
        if (absolute || location[0] == '/') FUZZ_CHECK(p.find('#') == std::string::npos);
        if (absolute) {
            const Split again = split(location.substr(0, location.find('#')).c_str(), 256, 4096);
            FUZZ_CHECK(again.ok && again.host == h && again.port == port && again.tls == tls);
        }
    }
    return 0;
}
