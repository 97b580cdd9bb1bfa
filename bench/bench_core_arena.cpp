// arena_push against the C library's malloc for the same request sizes.
// Each rep times one batch of pushes (then a reset) and one batch of mallocs
// (then the frees), alternating the two so both see the same machine state;
// the median of the per-rep ratios is the figure to compare.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "qv/src/lib/memory.h"

static const int REPS = 41;
static const int BATCH = 100000;

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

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

    std::vector<double> ratios, arena_ns, malloc_ns;
    volatile u64 sink = 0;
    for (int rep = 0; rep < REPS; rep++) {
        double t0 = now_ns();
        for (int i = 0; i < BATCH; i++) {
            void* p = arena_push(arena, sizes[i], 16, 0);
            sink = sink + (u64)(uintptr_t)p;
        }
        arena_reset(arena);
        double t1 = now_ns();
        for (int i = 0; i < BATCH; i++) ptrs[i] = malloc(sizes[i]);
        double t2 = now_ns();
        for (int i = 0; i < BATCH; i++) {
            sink = sink + (u64)(uintptr_t)ptrs[i];
            free(ptrs[i]);
        }
        double a = (t1 - t0) / BATCH;
        double m = (t2 - t1) / BATCH;
        arena_ns.push_back(a);
        malloc_ns.push_back(m);
        ratios.push_back(m / a);
    }
    arena_destroy(arena);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("arena_push: %.2f ns/op\n", median(arena_ns));
    printf("malloc: %.2f ns/op\n", median(malloc_ns));
    printf("arena_push_speedup_vs_malloc: %.1f x (goal >= 10)\n", median(ratios));
    return 0;
}
