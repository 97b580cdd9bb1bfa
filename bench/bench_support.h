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
// CPU seconds every thread of the process has used: the whole CPU cost of work that other threads
// (a CPU driver's, a pool's) share with the caller, without the time any of them waits.
double bench_process_seconds();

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

// The whole file at path, empty when it cannot be read (a bench that needs it says so and fails).
std::vector<u8> bench_read_file(const char* path);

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

// ---------------------------------------------------------------------------
// Goals
//
// A goal row prints its figure with the verdict in one wording, before the load:
//   "name: 3.41 x (IQR 3.20-3.50 over 21 reps; peer std::sort) goal >= 3: met (load 1.20)"
// The verdict is one of
//   "goal >= 3: met", "goal >= 3: missed"           judged on this machine;
//   "goal >= 0.7: retired, bound 0.64 (<what>)"     the design cannot meet it: a figure that misses,
//                                                   and beside it, measured in the same run and in the
//                                                   figure's unit, what bounds it; the retirement stands
//                                                   only while that bound is itself past the goal;
//   "goal >= 0.7: met; not retired: the figure meets the goal, bound 0.64 (<what>)"
//                                                   a retired goal whose figure meets it: met, as any
//                                                   figure that meets its goal;
//   "goal >= 0.7: missed; not retired: bound 0.82 meets the goal (<what>)"
//                                                   a miss whose bound meets the goal: the miss stands, and
//                                                   the retirement is counted against the run;
//   "goal <= 2: not judged on the CPU driver"       a GPU pass priced on the CPU driver (a goal for a
//                                                   hardware GPU); the figure is kept;
//   "goal >= 0.95: not run"                         a lane width beyond the processors the process may use.
// Which kind a goal is comes from the source (the constructors below), never from the run, but for a
// retired goal whose figure meets it or whose bound does. Every program ends with one line counting
// them (printed at exit, not after bench_fail):
//   "goals: 12 met, 1 missed; 2 retired, 3 not judged on the CPU driver, 0 not run[; 1 retired on a
//    bound inside its goal][; 2 taken above load 4]"
// Figures and bounds beside a goal show the digits that put them on their side of it ("0.2504" beside
// "<= 0.25"), in plain decimals, never an exponent; so does the goal's target.
// scripts/bench reads these lines, and fails a run with a miss retired on a bound inside its goal, or
// with a row whose figure or bound, as printed, falls on another side of the goal than its verdict.

enum BenchGoalSide : u32 {
    BENCH_AT_MOST = 0,   // the figure must be <= the target
    BENCH_AT_LEAST = 1,  // the figure must be >= the target
};

enum BenchGoalState : u32 {
    BENCH_GOAL_JUDGED = 0,
    BENCH_GOAL_RETIRED = 1,
    BENCH_GOAL_NOT_JUDGED_CPU_DRIVER = 2,
};

struct BenchGoal {
    BenchGoalState state;
    BenchGoalSide side;
    double target;
    double bound;            // retired: the measured figure that bounds the goal
    const char* bound_what;  // retired: what that figure measures
};

// What the closing line counts a retirement on a bound that meets its goal as.
#define BENCH_RETIREMENT_BOUND_INSIDE "retired on a bound inside its goal"

// Judged goals: the figure at most / at least target.
BenchGoal bench_at_most(double target);
BenchGoal bench_at_least(double target);
// The same goal set for a hardware GPU: printed, not judged on the CPU driver.
BenchGoal bench_for_hardware_gpu(BenchGoal goal);
// The same goal retired: bound is measured in this run, in the figure's unit, and bound_what says
// what it is ("a plain streaming loop over the same bytes on the same lanes"). Only a figure that
// misses is retired, and only when the bound is past the goal; a bound that meets it leaves the miss
// standing, counted against the run.
BenchGoal bench_retired(BenchGoal goal, double bound, const char* bound_what);
// Whether figure meets the goal's target on its side.
bool bench_goal_meets(const BenchGoal& goal, double figure);

// Prints the closing "goals: ..." line now (once; exit prints it otherwise): for a program that ends
// through _exit, which skips the exit handlers.
void bench_goals_close();

// The verdict of a figure against a goal, in the one wording above ("goal >= 3: met"), counted
// for the program's closing line. Every printer below that takes a goal calls it.
std::string bench_goal_verdict(const BenchGoal& goal, double figure);

// Prints "name: value unit (load L)" with the given decimals (unit may carry a note, "x (peer zstd)"),
// L the one-minute load average when the figure was printed: figures are read on an idle machine.
// A value that is not finite means the bench did not do its work: it fails instead.
void bench_print(const std::string& name, double value, const char* unit, int decimals = 2);
// The same with a goal: "name: value unit[ (note)] goal <= 3: met (load L)".
void bench_print_goal(const std::string& name, double value, const char* unit, const BenchGoal& goal,
                      int decimals = 2, const char* note = nullptr);

// "name: median unit (IQR q1-q3 over N reps[; note])": a figure with its spread, the note carrying
// the peer ("peer std::sort").
void bench_print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals = 3,
                        const char* note = nullptr);
// The same with a goal judged on the median.
void bench_print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals,
                        const char* note, const BenchGoal& goal);

// The median of per-rep ratios figures[num] / figures[den] with its spread, in "x".
void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const char* note = nullptr);
void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const char* note,
                       const BenchGoal& goal);
void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const BenchGoal& goal);

// Three lines for a piece of work and its peer timed by bench_alternate (variant 0 ours,
// variant 1 the peer): "name: rate unit", "name_<peer>: rate unit", "name_ratio: x"
// where rate = work / seconds and the ratio is the median of per-rep rate ratios, with its spread
// (and the note after the peer; the goal, when given, is the ratio's).
void bench_print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                       const char* note = nullptr);
void bench_print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                       const char* note, const BenchGoal& goal);

// A row that was not run (a lane width beyond the processors the process may use):
// "name: not run (why)[ goal >= 0.95: not run]", counted as not run.
void bench_print_not_run(const std::string& name, const char* why, const BenchGoal* goal = nullptr);

// A ratio of GPU time on the CPU driver shown without a goal (a share beside a goal row) says so
// in its note. A GPU pass timed on the CPU driver against a CPU loop or another pass prices the
// driver, whose ratios move up to 3x between runs with the shaders unchanged: its goal goes through
// bench_for_hardware_gpu, and beside it the bench prints a judged row of like work (the same frames'
// recording against the peer's recording, or the whole frame to its fence against a CPU peer,
// named as the CPU driver's figure).
#define BENCH_CPU_DRIVER_NOT_JUDGED "not judged on the CPU driver"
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
