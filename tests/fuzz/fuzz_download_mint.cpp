// The download-request reply over arbitrary response bytes: a loopback peer (served from the
// waiting loop) answers the request with the input, which the program's HTTP client parses and
// the request handles as it would the maker's service's reply. Properties besides memory safety: the request settles (the peer always
// closes), a settled request keeps its status, and a reply handed back is non-empty, no longer
// than the limit, NUL-terminated and trimmed.
#include <sched.h>

#include <string>

#include "qv/src/engine/store/download_mint.h"
#include "qv/src/os/os_thread.h"
#include "tests/fuzz/fuzz_http_peer.h"

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_KB(64)) return 0;
    FuzzHttpPeer* peer = fuzz_http_peer();
    fuzz_http_peer_set(peer, nullptr, data, size);
    static const std::string url = fuzz_http_peer_url(peer) + "/mint";
    DownloadMint* m = (size & 1) ? download_mint_component(url.c_str(), "tok", "m-1", "1.4", "core", "linux", "")
                                 : download_mint_template(url.c_str(), "tok", "m-1", "1.4", "fps", 7);
    FUZZ_CHECK(m != nullptr);
    u32 s = download_mint(m);
    for (u32 spins = 0; s == DOWNLOAD_MINT_PENDING; spins++) {
        FUZZ_CHECK(spins < 2000000);
        if (!fuzz_http_peer_serve(peer)) {
            if (spins > 1000) os_sleep_us(50);
            else sched_yield();
        }
        s = download_mint(m);
    }
    FUZZ_CHECK(download_mint(m) == s);
    Allocator a = fuzz_allocator();
    String reply;
    download_mint_reply(&reply, m, &a);
    if (s == DOWNLOAD_MINT_DONE) {
        FUZZ_CHECK(download_mint_reason(m) == DOWNLOAD_MINT_REASON_NONE);
        FUZZ_CHECK(reply.len > 0 && reply.len <= DOWNLOAD_MINT_MAX_REPLY_BYTES && reply.value[reply.len] == 0);
        FUZZ_CHECK(!space(reply.value[0]) && !space(reply.value[reply.len - 1]));
    } else {
        FUZZ_CHECK(s == DOWNLOAD_MINT_FAILED && reply.len == 0 && download_mint_reason(m) != DOWNLOAD_MINT_REASON_NONE);
    }
    download_mint_destroy(m);
    fuzz_end_input();
    return 0;
}
