// Presence answers and name-check verdicts from the rendezvous service over arbitrary bytes. The
// first byte gives how many tags the client watches (0 to 20) and whether the query is still
// open; the rest is the datagram, given to a presence client and to a pending name check. Neither
// has a socket. Properties besides memory safety: an answer marks no tag past the watched list
// online and is taken only for the open query; a verdict is fit, refused or none, and only for
// this check; a datagram from another port changes nothing.
#include <stdio.h>
#include <string.h>

#include "src/vovurov/online/presence.h"
#include "src/vovurov/net/rendezvous.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 1 || size > 1024) return 0;
    const u8* d = data + 1;
    const u32 n = (u32)(size - 1);

    PresenceClient c;
    memset(&c, 0, sizeof c);
    strcpy(c.service_address, "127.0.0.1");
    c.service_port = RENDEZVOUS_DEFAULT_PORT;
    c.watched_count = (data[0] & 31) > PRESENCE_WATCHED_MAX ? PRESENCE_WATCHED_MAX : (data[0] & 31);
    for (i32 i = 0; i < c.watched_count; i++) snprintf(c.watched[i], sizeof c.watched[i], "P%02d#%03d", i % 100, 100 + i % 100);
    c.query_nonce = data[0] & 32 ? 0 : 0xA5A5A5A5u;
    PresenceClient before = c;
    FUZZ_CHECK(!presence_take_answer(&c, d, n, "127.0.0.2", RENDEZVOUS_DEFAULT_PORT));
    FUZZ_CHECK(memcmp(&before, &c, sizeof c) == 0);
    if (presence_take_answer(&c, d, n, "127.0.0.1", RENDEZVOUS_DEFAULT_PORT)) {
        FUZZ_CHECK(c.query_nonce != 0);
        FUZZ_CHECK(c.watched_count >= 32 || (c.online_mask >> c.watched_count) == 0);
    }
    for (i32 i = 0; i < c.watched_count; i++) {
        const i32 status = presence_status_of(&c, c.watched[i]);
        FUZZ_CHECK(status >= PRESENCE_OFFLINE && status <= PRESENCE_LOCAL_MATCH);
    }
    FUZZ_CHECK(presence_status_of(&c, "NOBODY#1") == PRESENCE_OFFLINE);

    NameCheck check;
    memset(&check, 0, sizeof check);
    strcpy(check.name, "PLAYER");
    strcpy(check.service_address, "127.0.0.1");
    check.service_port = RENDEZVOUS_DEFAULT_PORT;
    check.nonce = 0x5A5A5A5Au;
    check.verdict = NAME_VERDICT_PENDING;
    FUZZ_CHECK(!namecheck_take_verdict(&check, d, n, "127.0.0.1", RENDEZVOUS_DEFAULT_PORT + 1));
    FUZZ_CHECK(check.verdict == NAME_VERDICT_PENDING);
    if (namecheck_take_verdict(&check, d, n, "127.0.0.1", RENDEZVOUS_DEFAULT_PORT))
        FUZZ_CHECK(check.verdict == NAME_VERDICT_FIT || check.verdict == NAME_VERDICT_REFUSED ||
                   check.verdict == NAME_VERDICT_NONE);
    else
        FUZZ_CHECK(check.verdict == NAME_VERDICT_PENDING);
    fuzz_end_input();
    return 0;
}
