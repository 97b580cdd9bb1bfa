// CPU opponent speed: ticks per second of whole CPU-vs-CPU stock matches
// between projectile users (shots, reflectors, turnips), the CPUs' decisions
// included; beside it the same matches re-stepped from their recorded inputs
// (the step alone), alternated rep by rep, and the median ratio of the two.
// The replay re-steps the latest recording, which must end every match with the
// checksum the played match had.
#include <vector>

#include "bench/bench_support.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/sim_step.h"

struct Pairing {
    i32 stage, c1, c2;
};

// Rell and Hask shoot lasers and reflect, Sil throws needles, Marigold pulls turnips.
static const Pairing PAIRINGS[] = {{0, 1, 4}, {1, 6, 2}, {2, 4, 6}, {3, 2, 1}, {4, 6, 1}, {5, 4, 2}};
static const u32 PAIRING_COUNT = sizeof(PAIRINGS) / sizeof(PAIRINGS[0]);

static MatchState fresh(const Pairing& p) {
    MatchState m;
    sim_reset(&m, 0, p.stage);
    m.fighters[0].character = p.c1;
    m.fighters[1].character = p.c2;
    return m;
}

// The inputs of one set of matches and the checksum each match ended with.
struct Recording {
    std::vector<VovurovInputFrame> inputs;
    u32 checksums[PAIRING_COUNT];
};

// Plays every pairing CPU against CPU (seeded by run), recording; returns the ticks played.
static u64 play(u32 run, Recording* out, u64* projectiles) {
    out->inputs.clear();
    u64 ticks = 0;
    for (u32 i = 0; i < PAIRING_COUNT; i++) {
        MatchState m = fresh(PAIRINGS[i]);
        CpuOpponent cpu[2];
        cpu_ai_init(&cpu[0], 0, 2, 0x5ec0dd1eu ^ (run * 31 + i));
        cpu_ai_init(&cpu[1], 1, 2, (0x5ec0dd1eu ^ (run * 31 + i)) + 7919u);
        while (m.phase != MATCH_PHASE_ENDED) {
            VovurovInputFrame in = {{cpu_ai_history_push(&cpu[0], &m), cpu_ai_history_push(&cpu[1], &m)}};
            sim_step(&m, &in);
            out->inputs.push_back(in);
            ticks++;
            if (projectiles) {
                for (const ProjectileSlot& s : m.projectiles) *projectiles += s.kind != 0 && s.age == 1;
            }
        }
        out->checksums[i] = sim_checksum(&m);
    }
    return ticks;
}

// Re-steps a recording; fails the bench when a match ends elsewhere than it did.
static u64 replay(const Recording& rec) {
    size_t k = 0;
    for (u32 i = 0; i < PAIRING_COUNT; i++) {
        MatchState m = fresh(PAIRINGS[i]);
        while (m.phase != MATCH_PHASE_ENDED && k < rec.inputs.size()) sim_step(&m, &rec.inputs[k++]);
        BENCH_CHECK(sim_checksum(&m) == rec.checksums[i], "the replay of pairing %u does not reproduce its match", i);
    }
    return k;
}

int main() {
    // The first run, untimed, gives the replay its first recording and the per-run counts.
    Recording rec;
    u64 projectiles = 0;
    const u64 first_ticks = play(0, &rec, &projectiles);
    u32 run = 1;
    // Figures are seconds per tick, as the two sides step different recordings when the replay goes first.
    const BenchRuns runs = bench_alternate(
        7,
        [&] {
            const double t0 = bench_seconds();
            const u64 ticks = play(run++, &rec, nullptr);
            return (bench_seconds() - t0) / (double)ticks;
        },
        [&] {
            const double t0 = bench_seconds();
            const u64 ticks = replay(rec);
            return (bench_seconds() - t0) / (double)ticks;
        });
    bench_print("cpu_vs_cpu_match", 1 / runs.median(0), "ticks/s", 0);
    bench_print("replayed_step_only", 1 / runs.median(1), "ticks/s", 0);
    bench_print("step_share_of_cpu_match", runs.ratio(1, 0), "ratio", 3);
    bench_print("ticks_per_rep", (double)first_ticks, "ticks", 0);
    bench_print("projectiles_spawned_per_rep", (double)projectiles, "count", 0);
    return 0;
}
