// Match simulation speed on real fights: every pairing of the seven characters
// (49, the stage turning with the pairing) played as a full-rules stock match by
// two CPU opponents at the top level, recorded once, untimed. Measured on those
// recordings:
// - ticks per second of re-stepping every recorded match (the step alone), the
//   median over reps with its spread;
// - one rollback as netplay does it: restore the state of 8 ticks back, then
//   re-step the 8 ticks, saving each into the ring, and hash the newest (the
//   checksum netplay compares with its peer's). Taken at
//   every recorded tick and timed one by one, in three passes: the medians of
//   the passes' median and p99, and the worst of the rollbacks each taken at
//   its best of the three, so that a preemption by the operating system is not
//   reported as the simulation's cost.
// There is no peer: the figures are the simulation's own budget. A re-stepped
// match that does not end with its recorded checksum fails the bench.
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"

namespace {

const u32 ROLLBACK = 8;
// A stock match ends on its own long before this; the cap only bounds a stalemate.
const u32 MAX_TICKS = SIM_STOCK_TIMER + 1200;

struct Fight {
    i32 stage, c1, c2;
    std::vector<VovurovInputFrame> inputs;
    u32 end_checksum;
};

MatchState fresh(const Fight& f) {
    MatchState m;
    sim_reset(&m, 0, f.stage);
    m.fighters[0].character = f.c1;
    m.fighters[1].character = f.c2;
    return m;
}

void record(Fight* f, u32 seed) {
    MatchState m = fresh(*f);
    CpuOpponent cpu[2];
    cpu_ai_init(&cpu[0], 0, 2, seed);
    cpu_ai_init(&cpu[1], 1, 2, seed * 2654435761u + 7919u);
    while (m.phase != MATCH_PHASE_ENDED && f->inputs.size() < MAX_TICKS) {
        const VovurovInputFrame in = {{cpu_ai_history_push(&cpu[0], &m), cpu_ai_history_push(&cpu[1], &m)}};
        sim_step(&m, &in);
        f->inputs.push_back(in);
    }
    f->end_checksum = sim_checksum(&m);
}

// Re-steps a fight from its recording; returns its end checksum.
u32 replay(const Fight& f) {
    MatchState m = fresh(f);
    for (const VovurovInputFrame& in : f.inputs) sim_step(&m, &in);
    return sim_checksum(&m);
}

// One pass of rollbacks over every tick of every fight; the cost of each in microseconds.
void rollback_pass(const std::vector<Fight>& fights, std::vector<double>* costs) {
    costs->clear();
    MatchState ring[ROLLBACK + 1];
    u32 sink = 0;
    for (const Fight& f : fights) {
        MatchState live = fresh(f);
        const u32 n = (u32)f.inputs.size();
        for (u32 t = 0; t < n; t++) {
            // ring[t % 9] holds the state before tick t.
            memcpy(&ring[t % (ROLLBACK + 1)], &live, sizeof live);
            sim_step(&live, &f.inputs[t]);
            if (t + 1 < ROLLBACK) continue;
            const u32 from = t + 1 - ROLLBACK;
            MatchState m;
            const double t0 = bench_seconds();
            memcpy(&m, &ring[from % (ROLLBACK + 1)], sizeof m);
            for (u32 k = from; k <= t; k++) {
                sim_step(&m, &f.inputs[k]);
                memcpy(&ring[(k + 1) % (ROLLBACK + 1)], &m, sizeof m);
            }
            const u32 sum = sim_checksum(&m);
            sink ^= sum;
            costs->push_back((bench_seconds() - t0) * 1e6);
            BENCH_CHECK(sum == sim_checksum(&live), "a rollback of stage %d, %d against %d re-stepped elsewhere",
                        f.stage, f.c1, f.c2);
        }
    }
    bench_consume(sink);
}

}  // namespace

int main() {
    std::vector<Fight> fights;
    u64 ticks = 0;
    for (i32 c1 = 0; c1 < SIM_CHARACTER_COUNT; c1++) {
        for (i32 c2 = 0; c2 < SIM_CHARACTER_COUNT; c2++) {
            Fight f;
            f.stage = (c1 * SIM_CHARACTER_COUNT + c2) % SIM_STAGE_COUNT;
            f.c1 = c1;
            f.c2 = c2;
            record(&f, 0x5ec0dd1eu + (u32)(c1 * 7 + c2));
            ticks += f.inputs.size();
            fights.push_back(std::move(f));
        }
    }
    bench_print("sim_fights", (double)fights.size(), "matches", 0);
    bench_print("sim_fight_ticks", (double)ticks, "ticks", 0);

    // Ticks per second of re-stepping all fights.
    std::vector<double> rates;
    for (int rep = 0; rep < 7; rep++) {
        const double t0 = bench_seconds();
        for (const Fight& f : fights) {
            BENCH_CHECK(replay(f) == f.end_checksum, "the replay of stage %d, %d against %d ended elsewhere", f.stage,
                        f.c1, f.c2);
        }
        rates.push_back((double)ticks / (bench_seconds() - t0));
    }
    bench_print_spread("sim_step_fights", bench_spread(rates), "ticks/s", 0, "full-rules CPU fights, all 49 pairings");

    // Each pass times the same rollbacks in the same order: a rollback's best of the three is its
    // own cost, what the operating system added to one pass drops out.
    std::vector<double> medians, p99s, best, costs;
    for (int pass = 0; pass < 3; pass++) {
        rollback_pass(fights, &costs);
        if (pass == 0) {
            best = costs;
        } else {
            for (size_t i = 0; i < costs.size(); i++) best[i] = std::min(best[i], costs[i]);
        }
        medians.push_back(bench_quantile(&costs, 0.5));
        p99s.push_back(bench_quantile(&costs, 0.99));
    }
    bench_print("rollback_samples_per_pass", (double)best.size(), "rollbacks", 0);
    bench_print("rollback_8_ticks_median", bench_median(medians), "us", 3);
    bench_print("rollback_8_ticks_p99", bench_median(p99s), "us", 3);
    bench_print("rollback_8_ticks_worst_best_of_3", bench_quantile(&best, 1.0), "us", 3);
    return 0;
}
