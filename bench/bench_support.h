// What every benchmark program shares: a monotonic clock, medians and quantiles,
// the rep-by-rep alternation of a piece of work with its peer, the
// "name: value unit (load L)" lines, and the exit of a bench that could not do its work.
//
//   BenchRuns runs = bench_alternate(21, [&] { ours(); }, [&] { peer(); });
//   bench_print("ours", runs.median(0) * 1e3, "ms");
//   bench_print("ours_speedup_vs_peer", runs.ratio(1, 0), "x");
//
// A variant that returns nothing is timed whole (its figure is seconds); one that
// returns a number measures itself (setup or checks it does not want counted, or
// a figure other than time), and that number is its figure. Variants run in an
// order that rotates rep by rep, so none always runs first on a warm or cold
// machine. Figures are kept per rep; ratios are medians of per-rep ratios, which
// stay sound when the machine's speed shifts between reps.
#pragma once

#include <stddef.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv/src/lib/base.h"

// Seconds on the monotonic clock.
double bench_seconds();
// CPU seconds the calling thread has used: the caller's share of work that other threads (a CPU
// driver's) also do, without the time it waits for them.
double bench_thread_seconds();

// The element at quantile q (0.5 the median, 1 the largest) of v; reorders *v. v must not be empty.
template <typename T>
T bench_quantile(std::vector<T>* v, double q) {
    QV_ASSERT(!v->empty());
    // The small bias keeps q * size exact where it should be (0.999 * 200000 is 199800).
    size_t i = (size_t)(q * (double)v->size() + 1e-9);
    if (i >= v->size()) i = v->size() - 1;
    std::nth_element(v->begin(), v->begin() + (ptrdiff_t)i, v->end());
    return (*v)[i];
}

// The median (upper median for an even count) of v.
double bench_median(std::vector<double> v);

// The median over reps of a[rep] / b[rep]; a and b hold one figure per rep each.
double bench_median_ratio(const std::vector<double>& a, const std::vector<double>& b);

// A median with its spread: the first and third quartiles of the same figures, and their count.
struct BenchSpread {
    double median, q1, q3;
    u32 count;
};

// The median and quartiles of v (not empty).
BenchSpread bench_spread(std::vector<double> v);

// The spread of the per-rep ratios a[rep] / b[rep].
BenchSpread bench_ratio_spread(const std::vector<double>& a, const std::vector<double>& b);

// The figures of each variant, one per rep, in the order the variants were given.
struct BenchRuns {
    std::vector<std::vector<double>> figures;  // [variant][rep]

    double median(u32 variant) const { return bench_median(figures[variant]); }
    // The median of the per-rep ratios figures[num][rep] / figures[den][rep].
    double ratio(u32 num, u32 den) const { return bench_median_ratio(figures[num], figures[den]); }
    // The same ratio with its quartiles over the reps.
    BenchSpread ratio_spread(u32 num, u32 den) const { return bench_ratio_spread(figures[num], figures[den]); }
};

typedef std::function<double()> BenchVariant;

// Makes a variant of a callable: timed in seconds when it returns nothing, its own figure otherwise.
template <typename F>
BenchVariant bench_variant(F work) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        return [work]() mutable {
            const double t0 = bench_seconds();
            work();
            return bench_seconds() - t0;
        };
    } else {
        return [work]() mutable { return (double)work(); };
    }
}

// One rep: runs every variant once, starting at variant rep % count, and adds each one's figure.
void bench_alternate_rep(BenchRuns* runs, u32 rep, const std::vector<BenchVariant>& variants);

// reps reps of the variants, alternated.
BenchRuns bench_alternate_list(u32 reps, const std::vector<BenchVariant>& variants);

template <typename... F>
    requires(sizeof...(F) > 0 && (std::is_invocable_v<F&> && ...))
BenchRuns bench_alternate(u32 reps, F... variants) {
    return bench_alternate_list(reps, std::vector<BenchVariant>{bench_variant(std::move(variants))...});
}

template <typename... F>
    requires(sizeof...(F) > 0 && (std::is_invocable_v<F&> && ...))
void bench_alternate_rep(BenchRuns* runs, u32 rep, F... variants) {
    bench_alternate_rep(runs, rep, std::vector<BenchVariant>{bench_variant(std::move(variants))...});
}

// The one-minute load average of the machine (negative when it cannot be read).
double bench_load();

// Prints "name: value unit (load L)" with the given decimals (unit may carry a note, "x (goal >= 5)"),
// L the one-minute load average when the figure was printed: figures are read on an idle machine.
// A value that is not finite means the bench did not do its work: it fails instead.
void bench_print(const std::string& name, double value, const char* unit, int decimals = 2);

// "name: median unit (IQR q1-q3 over N reps[; note])": a figure with its spread, the
// note carrying the goal or the peer ("goal >= 3").
void bench_print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals = 3,
                        const char* note = nullptr);

// The median of per-rep ratios figures[num] / figures[den] with its spread, in "x".
void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const char* note = nullptr);

// Three lines for a piece of work and its peer timed by bench_alternate (variant 0 ours,
// variant 1 the peer): "name: rate unit", "name_<peer>: rate unit", "name_ratio: x"
// where rate = work / seconds and the ratio is the median of per-rep rate ratios, with its spread
// (and the note, a goal or why it is retired, after the peer).
void bench_print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                       const char* note = nullptr);

// The note of a GPU pass timed on the CPU driver against a CPU loop or another pass: such a ratio
// prices the driver, whose ratios move up to 3x between runs with the shaders unchanged, so its
// goal is for a hardware GPU and is not judged here; the figure is kept. A ratio of that kind
// without a goal (a share shown beside one) says so through BENCH_CPU_DRIVER_RATIO. A goal of that
// kind has a judged counterpart beside it: the same frames' CPU side (their recording and uploads)
// against the same peer.
#define BENCH_CPU_DRIVER_NOT_JUDGED "not judged on the CPU driver"
#define BENCH_HARDWARE_GPU_GOAL(note) note "; a goal for a hardware GPU, " BENCH_CPU_DRIVER_NOT_JUDGED
#define BENCH_CPU_DRIVER_RATIO(note) note "; GPU time with no goal, " BENCH_CPU_DRIVER_NOT_JUDGED

// A name built like printf ("handle_array_get_%u").
std::string bench_name(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes "<program>: <message>" to stderr and exits with status 1: the bench could not do its
// work (a failed call, a lost device, a result that does not check), so it prints no figure.
[[noreturn]] void bench_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// bench_fail unless ok.
#define BENCH_CHECK(ok, ...)                \
    do {                                    \
        if (!(ok)) bench_fail(__VA_ARGS__); \
    } while (0)

// Keeps the compiler from dropping work whose result nothing else reads.
void bench_consume(u64 value);

// A small xorshift generator for bench inputs: x is the seed (non-zero); next gives a float in
// [lo, hi) from 24 bits.
struct BenchRng {
    u64 x;
    f32 next(f32 lo, f32 hi) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return lo + (hi - lo) * (f32)((x >> 40) & 0xFFFFFF) / (f32)0x1000000;
    }
};

// A new file of bytes pseudo-random bytes (a fixed sequence) under TMPDIR (else /tmp), named
// "qv-bench-<tag>-XXXXXX"; returns its path. Fails the bench when it cannot be written.
std::string bench_temp_file(const char* tag, u64 bytes);

// Runs entry(slot) on one lane thread whose temporary arenas reserve reserve bytes (committed
// 64 KiB at a time), and returns when it has ended: the set-up of a bench that needs a thread
// context but no parallel lanes.
void bench_run_one_lane(u64 reserve, void (*entry)(u32 slot));

// Keeps the calling process (a bench's child, before it starts the engine or execs a program) on
// the first n processors it may use, so that a run started with "--lanes n" starts n threads: the
// lane plan starts at least one thread per usable processor, so without this a one-lane run is
// one default lane beside wide-only lanes on every other processor, whose jobs reach them all.
// Nothing when n is at least the processors it may use; fails the bench when the system refuses.
void bench_limit_processors(u32 n);
