// Match simulation speed: ticks per second of the scripted demo on one core,
// and the cost of a worst-case rollback tick (restore, 8 re-simulated steps
// each saved into the ring, and the checksum of the newest state). There is no
// peer: the figures are the simulation's own budget.
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/sim_demo.h"
#include "src/vovurov/sim/sim_step.h"

int main() {
    VovurovInputFrame demo[SIM_DEMO_TICKS];
    for (u32 t = 0; t < SIM_DEMO_TICKS; t++) demo[t] = {{sim_demo_input(t, 0), sim_demo_input(t, 1)}};

    // Ticks per second: whole demo matches (practice rules), several characters.
    const int reps = 9, matches = 400;
    std::vector<double> rates;
    u32 sink = 0;
    for (int r = 0; r < reps; r++) {
        double t0 = bench_seconds();
        for (int k = 0; k < matches; k++) {
            MatchState m;
            sim_reset(&m, 1, k % 6);
            m.fighters[0].character = k % 7;
            m.fighters[1].character = (k + 3) % 7;
            for (u32 t = 0; t < SIM_DEMO_TICKS; t++) sim_step(&m, &demo[t]);
            sink ^= m.frame ^ (u32)m.fighters[0].x;
        }
        double dt = bench_seconds() - t0;
        rates.push_back((double)matches * SIM_DEMO_TICKS / dt);
    }
    bench_print("sim_step_demo", bench_median(rates), "ticks/s", 0);

    // Rollback tick: restore the oldest saved state, re-simulate 8 ticks
    // saving each, then hash the newest.
    MatchState ring[8];
    MatchState live;
    sim_reset(&live, 1, 0);
    live.fighters[1].character = 3;
    for (int i = 0; i < 8; i++) {
        sim_step(&live, &demo[i]);
        memcpy(&ring[i], &live, sizeof(live));
    }
    const int samples = 20000;
    std::vector<double> costs;
    costs.reserve(samples);
    u32 tick = 8;
    for (int s = 0; s < samples; s++) {
        double t0 = bench_seconds();
        memcpy(&live, &ring[0], sizeof(live));
        for (int i = 0; i < 8; i++) {
            sim_step(&live, &demo[(tick + i) % SIM_DEMO_TICKS]);
            memcpy(&ring[i], &live, sizeof(live));
        }
        sink ^= sim_checksum(&live);
        costs.push_back((bench_seconds() - t0) * 1e6);
        tick = (tick + 1) % SIM_DEMO_TICKS;
    }
    bench_print("rollback_tick_median", bench_quantile(&costs, 0.5), "us", 3);
    bench_print("rollback_tick_p99", bench_quantile(&costs, 0.99), "us", 3);
    bench_print("rollback_tick_max", bench_quantile(&costs, 1.0), "us", 3);
    bench_consume(sink);
    return 0;
}
