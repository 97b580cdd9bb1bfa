// General-purpose heaps and the offset allocator:
// - the TLSF heap against the C library's malloc/free and against mimalloc on
//   one trace of random sizes freed in random order: mean and p99.9 time per
//   operation (each operation timed with the time-stamp counter). The three
//   run the same trace each rep, in rotating order; the medians of the per-rep
//   figures and ratios are the numbers to compare;
// - offset allocator alloc/free pairs per second.
//
// mimalloc is linked into this program only, and its library replaces malloc
// (and the __libc_ aliases) process-wide when loaded; the C library's own
// allocator is therefore looked up inside libc itself.
#include <dlfcn.h>
#include <mimalloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <x86intrin.h>

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/offset_allocator.h"

typedef void* (*MallocFn)(size_t);
typedef void (*FreeFn)(void*);
static MallocFn g_libc_malloc;
static FreeFn g_libc_free;

// The C library's malloc and free, whatever else was loaded first.
static bool find_libc_allocator() {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!libc) return false;
    g_libc_malloc = (MallocFn)dlsym(libc, "malloc");
    g_libc_free = (FreeFn)dlsym(libc, "free");
    return g_libc_malloc && g_libc_free;
}

// Time-stamp counter ticks per nanosecond, measured against the monotonic clock.
static double tsc_per_ns() {
    double t0 = bench_seconds();
    u64 c0 = __rdtsc();
    while (bench_seconds() - t0 < 50e-3) {
    }
    return (double)(__rdtsc() - c0) / ((bench_seconds() - t0) * 1e9);
}

// ---------------------------------------------------------------------------
// Heap trace

static const u32 SLOTS = 8192;
static const u32 OPS = 200000;
static const int REPS = 15;

// One operation: slot index and, for an allocation, its size (a slot that is full is freed).
struct TraceOp {
    u32 slot;
    u32 size;
};

static u32 g_rng = 0x12345678u;
static u32 rnd() {
    g_rng ^= g_rng << 13;
    g_rng ^= g_rng >> 17;
    g_rng ^= g_rng << 5;
    return g_rng;
}

// Mostly small requests with a tail of larger ones, as engine containers and assets ask.
static u32 random_size() {
    u32 r = rnd() % 100;
    if (r < 70) return 8 + rnd() % 249;
    if (r < 95) return 256 + rnd() % 3841;
    return 4096 + rnd() % 61441;
}

enum HeapKind { HEAP_TLSF, HEAP_GLIBC, HEAP_MIMALLOC, HEAP_KIND_COUNT };
static const char* const HEAP_NAMES[] = {"tlsf", "glibc", "mimalloc"};

struct HeapRun {
    double mean_ns;
    double p999_ns;
};

static TlsfHeap* g_tlsf;

static inline void* heap_alloc(HeapKind k, u32 size) {
    switch (k) {
        case HEAP_TLSF: return tlsf_alloc(g_tlsf, size, 8, 0);
        case HEAP_MIMALLOC: return mi_malloc(size);
        default: return g_libc_malloc(size);
    }
}

static inline void heap_free(HeapKind k, void* p) {
    switch (k) {
        case HEAP_TLSF: tlsf_free(g_tlsf, p); break;
        case HEAP_MIMALLOC: mi_free(p); break;
        default: g_libc_free(p); break;
    }
}

// Runs the trace from an empty slot table, then frees what is left (untimed).
static HeapRun heap_run(HeapKind k, const std::vector<TraceOp>& trace, std::vector<void*>& slots,
                        std::vector<u32>& ticks, double tsc_ns) {
    std::fill(slots.begin(), slots.end(), nullptr);
    u64 total = 0;
    for (u32 i = 0; i < (u32)trace.size(); ++i) {
        const TraceOp op = trace[i];
        void** s = &slots[op.slot];
        u64 t0 = __rdtsc();
        if (*s) {
            heap_free(k, *s);
            *s = nullptr;
        } else {
            *s = heap_alloc(k, op.size);
        }
        u64 t = __rdtsc() - t0;
        if (*s) *(volatile u8*)*s = 1;  // touch the block as a user would
        ticks[i] = (u32)(t < 0xFFFFFFFFu ? t : 0xFFFFFFFFu);
        total += t;
    }
    for (void*& p : slots) {
        if (p) heap_free(k, p);
        p = nullptr;
    }
    const u32 p999 = bench_quantile(&ticks, 0.999);
    return HeapRun{(double)total / (double)trace.size() / tsc_ns, (double)p999 / tsc_ns};
}

static void bench_heaps(double tsc_ns) {
    std::vector<TraceOp> trace(OPS);
    for (TraceOp& op : trace) op = TraceOp{rnd() % SLOTS, random_size()};
    std::vector<void*> slots(SLOTS);
    std::vector<u32> ticks(OPS);
    g_tlsf = tlsf_create_raw(QV_MB(256), QV_MB(4));
    if (!g_tlsf) bench_fail("tlsf_create_raw failed");

    // Warm-up: TLSF commits its pages, the others build their free lists.
    for (int k = 0; k < HEAP_KIND_COUNT; ++k) heap_run((HeapKind)k, trace, slots, ticks, tsc_ns);

    // Each variant's figure is its mean; its p99.9 goes beside it, one per rep as well.
    std::vector<double> p999[HEAP_KIND_COUNT];
    auto variant = [&](HeapKind k) {
        return [&, k] {
            const HeapRun run = heap_run(k, trace, slots, ticks, tsc_ns);
            p999[k].push_back(run.p999_ns);
            return run.mean_ns;
        };
    };
    const BenchRuns runs = bench_alternate(REPS, variant(HEAP_TLSF), variant(HEAP_GLIBC), variant(HEAP_MIMALLOC));
    tlsf_destroy(g_tlsf);

    for (int k = 0; k < HEAP_KIND_COUNT; ++k) {
        bench_print(bench_name("%s_mean", HEAP_NAMES[k]), runs.median(k), "ns/op", 1);
        bench_print(bench_name("%s_p99.9", HEAP_NAMES[k]), bench_median(p999[k]), "ns/op", 1);
    }
    bench_print_ratio("tlsf_mean_vs_glibc", runs, HEAP_TLSF, HEAP_GLIBC, bench_at_most(1.3));
    bench_print_spread("tlsf_p99.9_vs_glibc", bench_ratio_spread(p999[HEAP_TLSF], p999[HEAP_GLIBC]), "x", 3,
                       nullptr, bench_at_most(1));
    bench_print_ratio("tlsf_mean_vs_mimalloc", runs, HEAP_TLSF, HEAP_MIMALLOC, nullptr);
    bench_print_spread("tlsf_p99.9_vs_mimalloc", bench_ratio_spread(p999[HEAP_TLSF], p999[HEAP_MIMALLOC]), "x", 3,
                       nullptr);
}

// ---------------------------------------------------------------------------
// Offset allocator

static void bench_offset_allocator() {
    const u32 live = 4096;
    const u32 pairs = 1000000;
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    arena->name = "bench: offset allocator";
    Allocator al;
    arena_allocator(&al, arena);
    OffsetAllocator oa;
    oa_init(&oa, 1u << 26, 2 * live, &al);
    std::vector<u32> sizes(pairs), victims(pairs);
    for (u32 i = 0; i < pairs; ++i) {
        sizes[i] = 1 + rnd() % 4096;
        victims[i] = rnd() % live;
    }
    std::vector<OffsetAllocation> held(live);
    for (u32 i = 0; i < live; ++i) held[i] = oa_alloc(&oa, 1 + rnd() % 4096);

    std::vector<double> rates;
    u64 failures = 0;
    for (int rep = 0; rep < 9; ++rep) {
        double t0 = bench_seconds();
        for (u32 i = 0; i < pairs; ++i) {
            OffsetAllocation* h = &held[victims[i]];
            oa_free(&oa, *h);
            *h = oa_alloc(&oa, sizes[i]);
            if (*h == OA_NO_SPACE) {
                failures++;
                *h = oa_alloc(&oa, 1);
            }
        }
        rates.push_back(pairs / (bench_seconds() - t0));
    }
    arena_destroy(arena);
    bench_print("offset_allocator_pairs", bench_median(rates) * 1e-6, "M pairs/s", 1);
    if (failures) bench_print("offset_allocator_no_space", (double)failures, "allocations", 0);
}

int main() {
    if (!find_libc_allocator()) bench_fail("glibc: malloc not found in libc.so.6");
    double tsc_ns = tsc_per_ns();
    bench_heaps(tsc_ns);
    bench_offset_allocator();
    return 0;
}
