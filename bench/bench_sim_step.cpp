// Match simulation speed: ticks per second of the scripted demo on one core,
// and the cost of a worst-case rollback tick (restore, 8 re-simulated steps
// each saved into the ring, and the checksum of the newest state).
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/sim_demo.h"
#include "src/vovurov/sim/sim_step.h"

static double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main() {
    VovurovInputFrame demo[SIM_DEMO_TICKS];
    for (u32 t = 0; t < SIM_DEMO_TICKS; t++) demo[t] = {{sim_demo_input(t, 0), sim_demo_input(t, 1)}};

    // Ticks per second: whole demo matches (practice rules), several characters.
    const int reps = 9, matches = 400;
    std::vector<double> rates;
    u32 sink = 0;
    for (int r = 0; r < reps; r++) {
        double t0 = now_s();
        for (int k = 0; k < matches; k++) {
            MatchState m;
            sim_reset(&m, 1, k % 6);
            m.fighters[0].character = k % 7;
            m.fighters[1].character = (k + 3) % 7;
            for (u32 t = 0; t < SIM_DEMO_TICKS; t++) sim_step(&m, &demo[t]);
            sink ^= m.frame ^ (u32)m.fighters[0].x;
        }
        double dt = now_s() - t0;
        rates.push_back((double)matches * SIM_DEMO_TICKS / dt);
    }
    printf("sim_step_demo: %.0f ticks/s\n", median(rates));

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
        double t0 = now_s();
        memcpy(&live, &ring[0], sizeof(live));
        for (int i = 0; i < 8; i++) {
            sim_step(&live, &demo[(tick + i) % SIM_DEMO_TICKS]);
            memcpy(&ring[i], &live, sizeof(live));
        }
        sink ^= sim_checksum(&live);
        costs.push_back((now_s() - t0) * 1e6);
        tick = (tick + 1) % SIM_DEMO_TICKS;
    }
    std::vector<double> sorted = costs;
    std::sort(sorted.begin(), sorted.end());
    printf("rollback_tick_median: %.3f us\n", sorted[sorted.size() / 2]);
    printf("rollback_tick_p99: %.3f us\n", sorted[sorted.size() * 99 / 100]);
    printf("rollback_tick_max: %.3f us\n", sorted.back());
    printf("sink: %u\n", sink);
    return 0;
}
