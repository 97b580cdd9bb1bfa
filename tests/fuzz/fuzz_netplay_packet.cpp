// Peer datagrams over arbitrary bytes, handled by a session in the state the first byte picks
// (hosting, joining, connecting with an expected proof, online, choosing). Properties besides
// memory safety: handling never simulates (the current frame stays), the peer's inputs never run
// further ahead than the ring can hold, and an acknowledgement never names a frame not sent.
#include <string.h>

#include <memory>

#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/seal.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1) return 0;
    static std::unique_ptr<NetplaySession> session(new NetplaySession());
    static std::unique_ptr<VovurovSealState> identity(new VovurovSealState());
    NetplaySession* s = session.get();
    memset(s, 0, sizeof *s);
    strcpy(s->peer_address, "127.0.0.1");
    s->peer_port = 7777;
    switch (data[0] % 5) {
        case 0: s->state = NETPLAY_STATE_HOSTING; break;
        case 1: s->state = NETPLAY_STATE_JOINING; break;
        case 2:
            s->state = NETPLAY_STATE_CONNECTING;
            s->rendezvous_nonce = 1;
            s->identity = identity.get();
            strcpy(s->expected_peer_tag, "ABC#123");
            break;
        case 3:
            netplay_match_start(s, data[0] & 8 ? 1 : 0);
            for (int i = 0; i < (data[0] >> 4); i++) rollback_add_local_input(&s->rollback, VovurovInput{});
            break;
        default:
            netplay_match_start(s, 0);
            s->state = NETPLAY_STATE_CHOOSING;
            break;
    }
    const i32 frame = s->rollback.current_frame;
    netplay_handle_packet(s, data + 1, (u32)(size - 1), "127.0.0.1", 7777);
    if (s->state == NETPLAY_STATE_ONLINE) {
        const RollbackRing* rb = &s->rollback;
        FUZZ_CHECK(rb->current_frame == frame || rb->current_frame == 0);
        FUZZ_CHECK(rb->newest[rollback_peer_index(rb)] - rb->current_frame < ROLLBACK_MAX_AHEAD);
        FUZZ_CHECK(s->acknowledged <= rb->newest[rb->local_player]);
    }
    fuzz_end_input();
    return 0;
}
