// arena_push against the C library's malloc for the same request sizes.
// Each rep times one batch of pushes (then a reset) and one batch of mallocs
// (the frees after them untimed), alternating which goes first so both see the
// same machine state; the median of the per-rep ratios is the figure to compare.
#include <stdlib.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/memory.h"

static const int REPS = 41;
static const int BATCH = 100000;

int main() {
    // Mixed small sizes as containers and strings request them.
    std::vector<u64> sizes(BATCH);
    u64 total = 0;
    u32 rng = 12345;
    for (int i = 0; i < BATCH; i++) {
        rng = rng * 1664525u + 1013904223u;
        sizes[i] = 8 + (rng >> 16) % 249;
        total += sizes[i] + 16;
    }
    Arena* arena = QV_ARENA_CREATE(total + QV_MB(1), 0);
    arena->name = "bench: arena push";
    std::vector<void*> ptrs(BATCH);

    // Warm both: commit the arena's pages, let malloc build its free lists.
    for (int i = 0; i < BATCH; i++) arena_push(arena, sizes[i], 16, 0);
    arena_reset(arena);
    for (int i = 0; i < BATCH; i++) ptrs[i] = malloc(sizes[i]);
    for (int i = 0; i < BATCH; i++) free(ptrs[i]);

    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            u64 sum = 0;
            for (int i = 0; i < BATCH; i++) sum += (u64)(uintptr_t)arena_push(arena, sizes[i], 16, 0);
            arena_reset(arena);
            bench_consume(sum);
        },
        [&] {
            const double t0 = bench_seconds();
            for (int i = 0; i < BATCH; i++) ptrs[i] = malloc(sizes[i]);
            const double t = bench_seconds() - t0;
            u64 sum = 0;
            for (int i = 0; i < BATCH; i++) {
                sum += (u64)(uintptr_t)ptrs[i];
                free(ptrs[i]);
            }
            bench_consume(sum);
            return t;
        });
    arena_destroy(arena);

    bench_print("arena_push", runs.median(0) * 1e9 / BATCH, "ns/op");
    bench_print("malloc", runs.median(1) * 1e9 / BATCH, "ns/op");
    bench_print_ratio("arena_push_speedup_vs_malloc", runs, 1, 0, bench_at_least(10));
    return 0;
}
