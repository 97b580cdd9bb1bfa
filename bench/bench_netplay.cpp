// Netplay budgets. The worst rollback tick the core allows (7 frames
// re-simulated from their snapshot, each saved again, one new frame, the state
// checksum) against one plain sim_step, alternated rep by rep; and the bytes the
// session sends per second in each direction at steady state, on a direct
// loopback route and under 6 ticks of simulated lag (payload, then with the
// 28 bytes of IPv4 and UDP headers per datagram).
#include <string.h>

#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/rollback.h"
#include "src/vovurov/sim/sim_demo.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

const int k_batch = 200;  // ticks per timed figure

// The peer's input of a frame: alternating, so that each one contradicts the prediction that
// repeated its predecessor.
VovurovInput peer_input(i32 frame) {
    VovurovInput in = sim_demo_input((u32)frame % SIM_DEMO_TICKS, 1);
    in.stick_x = (i8)(frame & 1 ? 60 : -60);
    return in;
}

// A ring kept at the prediction limit: every tick the peer's input for current - 7 arrives and
// contradicts its prediction, so every advance re-simulates 7 frames before stepping one.
struct WorstRing {
    std::unique_ptr<RollbackRing> r{new RollbackRing()};
    WorstRing() {
        rollback_core_init(r.get(), 0, 0, 1, 2);
        r->live.fighters[1].character = 4;
        for (i32 f = 0; f < 7; f++) tick_without_peer();
    }
    void tick_without_peer() {
        rollback_add_local_input(r.get(), sim_demo_input((u32)r->current_frame % SIM_DEMO_TICKS, 0));
        BENCH_CHECK(rollback_advance(r.get()), "the ring stalled while filling its prediction window");
    }
    u32 tick() {
        rollback_add_local_input(r.get(), sim_demo_input((u32)r->current_frame % SIM_DEMO_TICKS, 0));
        rollback_add_remote_input(r.get(), r->newest[1] + 1, peer_input(r->newest[1] + 1));
        const i32 before = r->rollbacks;
        BENCH_CHECK(rollback_advance(r.get()), "the ring stalled");
        BENCH_CHECK(r->rollbacks == before + 1 && r->last_depth == ROLLBACK_MAX_PREDICTED,
                    "a tick re-simulated %d frames, not %d", r->last_depth, ROLLBACK_MAX_PREDICTED);
        return sim_checksum(&r->live);
    }
};

// Bytes per tick each side sends once the match runs steadily, two sessions on the loopback.
struct Traffic {
    double payload_per_tick[2] = {};
    double datagrams_per_tick[2] = {};
};

Traffic measure_traffic(i32 lag) {
    std::unique_ptr<NetplaySession> sides[2] = {std::make_unique<NetplaySession>(), std::make_unique<NetplaySession>()};
    for (auto& s : sides) {
        memset(s.get(), 0, sizeof(NetplaySession));
        s->test_lag = lag;
    }
    BENCH_CHECK(netplay_host(sides[0].get(), 0), "could not host");
    BENCH_CHECK(netplay_join(sides[1].get(), "127.0.0.1", sides[0]->local_port), "could not join");
    Traffic t;
    const int warmup = 240, measured = 1200;
    u64 bytes[2] = {}, datagrams[2] = {};
    for (int tick = 0; tick < warmup + measured; tick++) {
        for (int i = 0; i < 2; i++) {
            NetplaySession* s = sides[i].get();
            const i32 player = s->state == NETPLAY_STATE_ONLINE ? s->rollback.local_player : i;
            netplay_poll(s, sim_demo_input((u32)s->rollback.current_frame % SIM_DEMO_TICKS, player));
            if (tick >= warmup && s->state == NETPLAY_STATE_ONLINE) {
                // What this tick's poll sent: one inputs message, rebuilt from the same state.
                u8 buf[NETPLAY_PACKET_MAX];
                PacketWriter w = {buf, 0, sizeof buf};
                netplay_write_inputs(s, &w);
                bytes[i] += w.length;
                datagrams[i]++;
            }
        }
    }
    for (int i = 0; i < 2; i++) {
        BENCH_CHECK(sides[i]->state == NETPLAY_STATE_ONLINE && sides[i]->desync_count == 0 &&
                        sides[i]->rollback.current_frame > measured,
                    "the loopback match did not run (state %d, frame %d)", sides[i]->state,
                    sides[i]->rollback.current_frame);
        t.payload_per_tick[i] = (double)bytes[i] / measured;
        t.datagrams_per_tick[i] = (double)datagrams[i] / measured;
        netplay_close(sides[i].get());
    }
    return t;
}

}  // namespace

int main() {
    ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), 0);
    tctx_set(&ctx);
    log_set_min_level(LOG_WARN);  // the sessions' start lines are not figures

    WorstRing worst;
    MatchState plain;
    sim_reset(&plain, 1, 2);
    plain.fighters[1].character = 4;
    u32 plain_tick = 0;
    const BenchRuns runs = bench_alternate(
        41,
        [&] {
            u32 sink = 0;
            const double t0 = bench_seconds();
            for (int i = 0; i < k_batch; i++) sink ^= worst.tick();
            const double us = (bench_seconds() - t0) * 1e6 / k_batch;
            bench_consume(sink);
            return us;
        },
        [&] {
            const double t0 = bench_seconds();
            for (int i = 0; i < k_batch; i++) {
                const VovurovInputFrame in = {{sim_demo_input(plain_tick % SIM_DEMO_TICKS, 0), peer_input((i32)plain_tick)}};
                sim_step(&plain, &in);
                plain_tick++;
            }
            const double us = (bench_seconds() - t0) * 1e6 / k_batch;
            bench_consume(plain.frame);
            return us;
        });
    bench_print_goal("rollback_worst_tick", runs.median(0), "us", bench_at_most(50), 3);
    bench_print("sim_step_plain", runs.median(1), "us", 3);
    bench_print_ratio("rollback_worst_tick_vs_sim_step", runs, 0, 1, nullptr);

    const struct {
        const char* name;
        i32 lag;
    } routes[] = {{"direct", 0}, {"lag6", 6}};
    for (const auto& route : routes) {
        const Traffic t = measure_traffic(route.lag);
        const char* side[2] = {"host", "join"};
        for (int i = 0; i < 2; i++) {
            bench_print(bench_name("netplay_%s_%s_payload", route.name, side[i]), t.payload_per_tick[i] * 60, "B/s", 0);
            bench_print(bench_name("netplay_%s_%s_wire", route.name, side[i]),
                        (t.payload_per_tick[i] + 28 * t.datagrams_per_tick[i]) * 60, "B/s", 0);
        }
    }
    return 0;
}
