// A headless player for trying netplay between processes or machines: signs a
// fresh device key in with the identity service, looks for a player through
// the rendezvous service by match code (or quick play), plays the scripted
// demo inputs for a number of frames and reports how the match went.
//
//   export VOVUROV_SEAL_ORIGIN=http://127.0.0.1:8080 VOVUROV_RENDEZVOUS="127.0.0.1 7778"
//   netplay_probe --data-dir /tmp/probe-a --name ALICE --service-key HEX [--code BLUE42] [--frames 300]
//
// The identity file goes into --data-dir (never the player's own data folder).
// VOVUROV_NET_RELAY=1 forces the relay as in the game. Exit status 0 when the
// match reached the frame count with compared checksums and no desync.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_process.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/online/seal_client.h"
#include "src/vovurov/sim/sim_demo.h"

static double seconds_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);
    std::string data_dir, name, code, key_hex;
    int frames = 300;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--data-dir") {
            data_dir = argv[i + 1];
        } else if (opt == "--name") {
            name = argv[i + 1];
        } else if (opt == "--code") {
            code = argv[i + 1];
        } else if (opt == "--service-key") {
            key_hex = argv[i + 1];
        } else if (opt == "--frames") {
            frames = atoi(argv[i + 1]);
        } else {
            fprintf(stderr, "usage: netplay_probe --data-dir DIR --name NAME --service-key HEX [--code CODE] "
                            "[--frames N]\n");
            return 2;
        }
    }
    static VovurovSealState id;
    if (data_dir.empty() || name.empty() || key_hex.size() != 64 || !seal_hex_decode(key_hex.c_str(), id.service_key, 32)) {
        fprintf(stderr, "netplay_probe: --data-dir, --name and a 64-digit --service-key are needed\n");
        return 2;
    }
    os_setenv("LOCALAPPDATA", data_dir.c_str());
    u8 seed[32];
    if (!os_random_bytes(seed, sizeof seed)) return 1;
    ed25519_key_from_seed(id.secret_key, id.public_key, seed);
    seal_hex_encode(id.public_key, 32, id.seal.pubkey.value);
    id.seal.pubkey.len = 64;

    // Sign in (the stand-in confirms at once).
    seal_begin(&id, name.c_str());
    for (const double end = seconds_now() + 20; seconds_now() < end;) {
        seal_poll(&id, 0.1f);
        if (id.state != SEAL_STATE_BEGINNING && id.state != SEAL_STATE_WAITING) break;
        usleep(5000);
    }
    if (id.state != SEAL_STATE_SEALED || !seal_has_valid_cert(&id)) {
        fprintf(stderr, "netplay_probe: sign-in ended in state %d\n", id.state);
        return 1;
    }
    const std::string tag = id.seal.tag.value;

    static NetplaySession s;
    netplay_setup(&s);
    if (!netplay_quick_match(&s, code.c_str())) return 1;
    s.identity = &id;
    netplay_set_choice(&s, (i32)(id.public_key[0] % 3), 0, 0, tag.c_str());
    i32 after = -1;  // ticks still to run once done, so that the other side gets there too
    b32 ok = 0;
    for (const double end = seconds_now() + 60; seconds_now() < end && after != 0;) {
        const i32 player = s.state == NETPLAY_STATE_ONLINE ? s.rollback.local_player : 0;
        netplay_poll(&s, sim_demo_input((u32)s.rollback.current_frame % SIM_DEMO_TICKS, player));
        if (s.state == NETPLAY_STATE_DISCONNECTED) break;
        if (after < 0 && s.state == NETPLAY_STATE_ONLINE && s.rollback.current_frame >= frames &&
            s.checksums_compared > 0) {
            ok = 1;
            after = 120;
        }
        if (after > 0) after--;
        usleep(2000);
    }
    printf("netplay_probe: %s %s as %s with %s (P%d), frame %d, %d checksums compared, %d desyncs, %s\n",
           ok ? "played" : "did not finish", s.match_code, tag.c_str(), s.peer_tag, s.rollback.local_player + 1,
           s.rollback.current_frame, s.checksums_compared, s.desync_count, s.relaying ? "relayed" : "direct");
    const b32 good = ok && s.desync_count == 0;
    netplay_close(&s);
    return good ? 0 : 1;
}
