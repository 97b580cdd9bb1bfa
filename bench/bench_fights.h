// Bench support: a full-rules fight between two CPUs at level 2, recorded as its start state and
// inputs, to replay under a timer.
//
//   const BenchFight f = bench_fight_record(i, 0x51u + i, 0x9e3779b9u * (i + 1));
#pragma once

#include <vector>

#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/sim_step.h"

struct BenchFight {
    MatchState start;
    std::vector<VovurovInputFrame> inputs;
    u32 end_checksum;
};

// Fight index on stage index mod 6, character index against the next one, the CPUs seeded by
// seed1 and seed2; it stops at the end of the match or after the stock timer and 20 s more.
inline BenchFight bench_fight_record(u32 index, u32 seed1, u32 seed2) {
    const u32 max_ticks = SIM_STOCK_TIMER + 1200;
    BenchFight f;
    sim_reset(&f.start, 0, (i32)(index % 6));
    f.start.fighters[0].character = (i32)index;
    f.start.fighters[1].character = (i32)((index + 1) % 7);
    CpuOpponent cpu[2];
    cpu_ai_init(&cpu[0], 0, 2, seed1);
    cpu_ai_init(&cpu[1], 1, 2, seed2);
    MatchState m = f.start;
    while (m.phase != MATCH_PHASE_ENDED && f.inputs.size() < max_ticks) {
        const VovurovInputFrame in = {{cpu_ai_history_push(&cpu[0], &m), cpu_ai_history_push(&cpu[1], &m)}};
        sim_step(&m, &in);
        f.inputs.push_back(in);
    }
    f.end_checksum = sim_checksum(&m);
    return f;
}
