// CPU opponent speed: ticks per second of whole CPU-vs-CPU stock matches
// between projectile users (shots, reflectors, turnips), the CPUs' decisions
// included; beside it the same matches re-stepped from their recorded inputs
// (the step alone), alternated rep by rep, and the median ratio of the two.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "src/vovurov/sim/cpu_ai.h"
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

struct Pairing {
    i32 stage, c1, c2;
};

// Rell and Hask shoot lasers and reflect, Sil throws needles, Marigold pulls turnips.
static const Pairing PAIRINGS[] = {{0, 1, 4}, {1, 6, 2}, {2, 4, 6}, {3, 2, 1}, {4, 6, 1}, {5, 4, 2}};

static MatchState fresh(const Pairing& p) {
    MatchState m;
    sim_reset(&m, 0, p.stage);
    m.fighters[0].character = p.c1;
    m.fighters[1].character = p.c2;
    return m;
}

int main() {
    const int reps = 7;
    std::vector<double> cpu_rates, step_rates, ratios;
    std::vector<VovurovInputFrame> recorded;
    u32 played = 0, replayed = 0;
    u64 projectiles = 0, ticks_total = 0;
    for (int r = 0; r < reps; r++) {
        recorded.clear();
        u64 ticks = 0;
        double t0 = now_s();
        for (size_t i = 0; i < sizeof(PAIRINGS) / sizeof(PAIRINGS[0]); i++) {
            MatchState m = fresh(PAIRINGS[i]);
            CpuOpponent cpu[2];
            cpu_ai_init(&cpu[0], 0, 2, 0x5ec0dd1eu ^ (u32)(r * 31 + i));
            cpu_ai_init(&cpu[1], 1, 2, (0x5ec0dd1eu ^ (u32)(r * 31 + i)) + 7919u);
            while (m.phase != MATCH_PHASE_ENDED) {
                VovurovInputFrame in = {{cpu_ai_history_push(&cpu[0], &m), cpu_ai_history_push(&cpu[1], &m)}};
                sim_step(&m, &in);
                recorded.push_back(in);
                ticks++;
                if (r == 0) {
                    for (const ProjectileSlot& s : m.projectiles) projectiles += s.kind != 0 && s.age == 1;
                }
            }
            played ^= sim_checksum(&m) + (u32)i;
        }
        double cpu_dt = now_s() - t0;

        t0 = now_s();
        size_t k = 0;
        for (size_t i = 0; i < sizeof(PAIRINGS) / sizeof(PAIRINGS[0]); i++) {
            MatchState m = fresh(PAIRINGS[i]);
            while (m.phase != MATCH_PHASE_ENDED && k < recorded.size()) sim_step(&m, &recorded[k++]);
            replayed ^= sim_checksum(&m) + (u32)i;
        }
        double step_dt = now_s() - t0;

        cpu_rates.push_back((double)ticks / cpu_dt);
        step_rates.push_back((double)ticks / step_dt);
        ratios.push_back(step_dt / cpu_dt);
        if (r == 0) ticks_total = ticks;
    }
    printf("cpu_vs_cpu_match: %.0f ticks/s\n", median(cpu_rates));
    printf("replayed_step_only: %.0f ticks/s\n", median(step_rates));
    printf("step_share_of_cpu_match: %.3f ratio\n", median(ratios));
    printf("ticks_per_rep: %llu ticks\n", (unsigned long long)ticks_total);
    printf("projectiles_spawned_per_rep: %llu count\n", (unsigned long long)projectiles);
    printf("replay_reproduces_matches: %d bool\n", played == replayed ? 1 : 0);
    return 0;
}
