// Rendezvous service datagrams over arbitrary bytes, handled by a session in the state the first
// byte picks (waiting under a code, waiting for a direct challenge, connecting, online, relaying).
// The session has no socket, so nothing it answers leaves the process. Properties besides memory
// safety: a datagram from anyone but the service changes nothing; the session's texts stay
// terminated within their fields; a matched session names a peer port and a player 0 or 1.
#include <string.h>

#include <memory>

#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void prepare(NetplaySession* s, u8 pick, VovurovSealState* identity) {
    memset(s, 0, sizeof *s);
    strcpy(s->rendezvous_address, "127.0.0.1");
    s->rendezvous_port = RENDEZVOUS_DEFAULT_PORT;
    s->rendezvous_nonce = 0x1234567u;
    s->tick = 1000;
    switch (pick % 5) {
        case 0: s->state = NETPLAY_STATE_WAITING; break;
        case 1:
            s->state = NETPLAY_STATE_WAITING;
            strcpy(s->direct_tag, "SELF#123");
            s->identity = identity;
            break;
        case 2:
            s->state = NETPLAY_STATE_CONNECTING;
            strcpy(s->peer_address, "203.0.113.7");
            s->peer_port = 40000;
            break;
        case 3: netplay_match_start(s, pick & 8 ? 1 : 0); break;
        default:
            netplay_match_start(s, 0);
            rendezvous_start_relay(s);
            break;
    }
}

bool terminated(const char* field, size_t capacity) { return memchr(field, 0, capacity) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > 4096) return 0;
    static std::unique_ptr<NetplaySession> session(new NetplaySession());
    static std::unique_ptr<NetplaySession> before(new NetplaySession());
    static std::unique_ptr<VovurovSealState> identity(new VovurovSealState());
    NetplaySession* s = session.get();

    // From another port of the service's machine: ignored whole.
    prepare(s, data[0], identity.get());
    memcpy(before.get(), s, sizeof *s);
    rendezvous_handle(s, data + 1, (u32)(size - 1), "127.0.0.1", RENDEZVOUS_DEFAULT_PORT + 1);
    FUZZ_CHECK(memcmp(before.get(), s, sizeof *s) == 0);

    prepare(s, data[0], identity.get());
    rendezvous_handle(s, data + 1, (u32)(size - 1), "127.0.0.1", RENDEZVOUS_DEFAULT_PORT);
    FUZZ_CHECK(terminated(s->peer_address, sizeof s->peer_address));
    FUZZ_CHECK(terminated(s->match_code, sizeof s->match_code));
    FUZZ_CHECK(terminated(s->expected_peer_tag, sizeof s->expected_peer_tag));
    FUZZ_CHECK(terminated(s->direct_tag, sizeof s->direct_tag));
    if (s->state == NETPLAY_STATE_CONNECTING) FUZZ_CHECK(s->assigned_player <= 1);
    fuzz_end_input();
    return 0;
}
