#include "bench/bench_support.h"

#include <errno.h>
#include <sched.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <string.h>

#include "bench/bench_lanes.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_init.h"

double bench_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double bench_process_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

std::vector<u8> bench_read_file(const char* path) {
    std::vector<u8> v;
    FILE* f = fopen(path, "rb");
    if (!f) return v;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

double bench_median(std::vector<double> v) { return bench_quantile(&v, 0.5); }

double bench_median_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    QV_ASSERT(a.size() == b.size());
    std::vector<double> r(a.size());
    for (size_t i = 0; i < a.size(); i++) r[i] = a[i] / b[i];
    return bench_median(std::move(r));
}

BenchSpread bench_spread(std::vector<double> v) {
    BenchSpread s;
    s.count = (u32)v.size();
    s.median = bench_quantile(&v, 0.5);
    s.q1 = bench_quantile(&v, 0.25);
    s.q3 = bench_quantile(&v, 0.75);
    return s;
}

BenchSpread bench_ratio_spread(const std::vector<double>& a, const std::vector<double>& b) {
    QV_ASSERT(a.size() == b.size());
    std::vector<double> r(a.size());
    for (size_t i = 0; i < a.size(); i++) r[i] = a[i] / b[i];
    return bench_spread(std::move(r));
}

void bench_alternate_rep(BenchRuns* runs, u32 rep, const std::vector<BenchVariant>& variants) {
    const u32 n = (u32)variants.size();
    if (runs->figures.size() < n) runs->figures.resize(n);
    double figure[64];
    QV_ASSERT(n <= 64);
    for (u32 i = 0; i < n; i++) {
        const u32 k = (rep + i) % n;
        figure[k] = variants[k]();
    }
    // Added after the rep so that every variant's list stays one figure per rep.
    for (u32 k = 0; k < n; k++) runs->figures[k].push_back(figure[k]);
}

BenchRuns bench_alternate_list(u32 reps, const std::vector<BenchVariant>& variants) {
    BenchRuns runs;
    runs.figures.resize(variants.size());
    for (u32 rep = 0; rep < reps; rep++) bench_alternate_rep(&runs, rep, variants);
    return runs;
}

double bench_load() {
    double load[1];
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// The program's goal rows, counted for the closing line.
struct BenchGoalCounts {
    u32 met, missed, retired, not_judged, not_run, busy;
    u32 bound_inside;  // retirements whose bound meets the goal: judged instead, and counted against the run
    pid_t pid;       // the process that counts (a forked child that exits prints nothing)
    bool failed;     // bench_fail ran: no closing line
    bool closed;     // the closing line was printed
};

static BenchGoalCounts g_goals;

void bench_goals_close() {
    if (g_goals.failed || g_goals.closed || getpid() != g_goals.pid) return;
    g_goals.closed = true;
    char busy[64] = "";
    if (g_goals.busy) snprintf(busy, sizeof busy, "; %u taken above load 4", g_goals.busy);
    char inside[80] = "";
    if (g_goals.bound_inside) snprintf(inside, sizeof inside, "; %u " BENCH_RETIREMENT_BOUND_INSIDE, g_goals.bound_inside);
    printf("goals: %u met, %u missed; %u retired, %u " BENCH_CPU_DRIVER_NOT_JUDGED ", %u not run%s%s\n", g_goals.met,
           g_goals.missed, g_goals.retired, g_goals.not_judged, g_goals.not_run, inside, busy);
    fflush(stdout);
}

// Registered when the program starts, so that a bench with no goal row still ends with the line.
[[maybe_unused]] static const bool g_goals_hook = [] {
    g_goals.pid = getpid();
    return atexit(bench_goals_close) == 0;
}();

BenchGoal bench_at_most(double target) { return BenchGoal{BENCH_GOAL_JUDGED, BENCH_AT_MOST, target, 0.0, nullptr}; }

BenchGoal bench_at_least(double target) {
    return BenchGoal{BENCH_GOAL_JUDGED, BENCH_AT_LEAST, target, 0.0, nullptr};
}

BenchGoal bench_for_hardware_gpu(BenchGoal goal) {
    goal.state = BENCH_GOAL_NOT_JUDGED_CPU_DRIVER;
    return goal;
}

BenchGoal bench_retired(BenchGoal goal, double bound, const char* bound_what) {
    goal.state = BENCH_GOAL_RETIRED;
    goal.bound = bound;
    goal.bound_what = bound_what;
    return goal;
}

bool bench_goal_meets(const BenchGoal& goal, double figure) {
    return goal.side == BENCH_AT_MOST ? figure <= goal.target : figure >= goal.target;
}

// v in plain decimals (never an exponent) with at least `decimals` digits after the point, or, with
// `significant` set, with at least that many significant digits and no trailing zeros; in both,
// digits are added until the number as printed falls on the same side of the goal as v itself, so
// that a figure past its goal never reads as on it ("0.2504" beside "<= 0.25", not "0.25").
static std::string goal_number(double v, const BenchGoal* goal, int decimals, int significant = 0) {
    if (significant > 0) {
        const double a = fabs(v);
        const int magnitude = a > 0.0 ? (int)floor(log10(a)) : 0;
        decimals = significant - 1 - magnitude;
        if (decimals < 0) decimals = 0;
    }
    char buf[400];
    for (;; decimals++) {
        snprintf(buf, sizeof buf, "%.*f", decimals, v);
        if (significant > 0 && strchr(buf, '.')) {
            char* end = buf + strlen(buf) - 1;
            while (*end == '0') *end-- = 0;
            if (*end == '.') *end = 0;
        }
        // 17 significant digits give back the double itself, so the loop ends by then.
        if (!goal || decimals >= 340 || bench_goal_meets(*goal, strtod(buf, nullptr)) == bench_goal_meets(*goal, v))
            break;
    }
    return buf;
}

// A bound in three significant digits or as many more as show its side of the goal.
static std::string bound_text(const BenchGoal& goal) { return goal_number(goal.bound, &goal, 0, 3); }

// The target in as many digits as give it back exactly, never an exponent ("1000", "0.25").
static std::string target_text(double target) {
    for (int significant = 1; significant < 17; significant++) {
        const std::string t = goal_number(target, nullptr, 0, significant);
        if (strtod(t.c_str(), nullptr) == target) return t;
    }
    return goal_number(target, nullptr, 0, 17);
}

static std::string goal_text(const BenchGoal& goal) {
    return bench_name("goal %s %s", goal.side == BENCH_AT_MOST ? "<=" : ">=", target_text(goal.target).c_str());
}

std::string bench_goal_verdict(const BenchGoal& goal, double figure) {
    const std::string head = goal_text(goal);
    switch (goal.state) {
        case BENCH_GOAL_RETIRED: {
            if (!isfinite(goal.bound)) bench_fail("%s: no bound (%f)", head.c_str(), goal.bound);
            const std::string what = std::string(" (") + (goal.bound_what ? goal.bound_what : "") + ")";
            // A figure that meets its goal is met whatever bounds it: only a miss is retired.
            if (bench_goal_meets(goal, figure)) {
                g_goals.met++;
                return head + ": met; not retired: the figure meets the goal, bound " + bound_text(goal) + what;
            }
            if (bench_goal_meets(goal, goal.bound)) {
                // The bound itself meets the goal, so the design does not stop the figure from
                // meeting it: the miss stands, and the retirement counts against the run.
                g_goals.bound_inside++;
                g_goals.missed++;
                return head + ": missed; not retired: bound " + bound_text(goal) + " meets the goal" + what;
            }
            g_goals.retired++;
            return head + ": retired, bound " + bound_text(goal) + what;
        }
        case BENCH_GOAL_NOT_JUDGED_CPU_DRIVER:
            g_goals.not_judged++;
            return head + ": " BENCH_CPU_DRIVER_NOT_JUDGED;
        case BENCH_GOAL_JUDGED:
        default: {
            const bool met = bench_goal_meets(goal, figure);
            (met ? g_goals.met : g_goals.missed)++;
            return head + (met ? ": met" : ": missed");
        }
    }
}

// "(load L)", marked when the machine was busy; counts busy goal rows when counted is set.
static std::string load_text(bool counted) {
    char load[48];
    const double l = bench_load();
    if (l >= 0.0) {
        // Above 4 the figure shares the machine with other work: marked so, to be read again.
        snprintf(load, sizeof load, l > 4.0 ? "(load %.2f; above 4)" : "(load %.2f)", l);
        if (counted && l > 4.0) g_goals.busy++;
    } else {
        snprintf(load, sizeof load, "(load unknown)");
    }
    return load;
}

static void print_line(const std::string& name, double value, const char* unit, int decimals, const char* note,
                       const BenchGoal* goal) {
    if (!isfinite(value)) bench_fail("%s: no figure (%f)", name.c_str(), value);
    // A figure beside a goal shows the digits that put it on its side of the goal.
    std::string line = name + ": " + goal_number(value, goal, decimals);
    if (unit && *unit) line += std::string(" ") + unit;
    if (note && *note) line += std::string(" (") + note + ")";
    if (goal) line += " " + bench_goal_verdict(*goal, value);
    // The load beside each figure says whether the machine was idle when it was taken.
    line += " " + load_text(goal != nullptr);
    printf("%s\n", line.c_str());
}

void bench_print(const std::string& name, double value, const char* unit, int decimals) {
    print_line(name, value, unit, decimals, nullptr, nullptr);
}

void bench_print_goal(const std::string& name, double value, const char* unit, const BenchGoal& goal, int decimals,
                      const char* note) {
    print_line(name, value, unit, decimals, note, &goal);
}

static void print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals,
                         const char* note, const BenchGoal* goal) {
    if (!isfinite(s.q1) || !isfinite(s.q3)) bench_fail("%s: no spread (%f-%f)", name.c_str(), s.q1, s.q3);
    char tail[512];
    snprintf(tail, sizeof tail, "%s (IQR %.*f-%.*f over %u reps%s%s)", unit ? unit : "", decimals, s.q1, decimals,
             s.q3, s.count, note && *note ? "; " : "", note && *note ? note : "");
    print_line(name, s.median, tail, decimals, nullptr, goal);
}

void bench_print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals,
                        const char* note) {
    print_spread(name, s, unit, decimals, note, nullptr);
}

void bench_print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals,
                        const char* note, const BenchGoal& goal) {
    print_spread(name, s, unit, decimals, note, &goal);
}

void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const char* note) {
    print_spread(name, runs.ratio_spread(num, den), "x", 3, note, nullptr);
}

void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const char* note,
                       const BenchGoal& goal) {
    print_spread(name, runs.ratio_spread(num, den), "x", 3, note, &goal);
}

void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const BenchGoal& goal) {
    print_spread(name, runs.ratio_spread(num, den), "x", 3, nullptr, &goal);
}

static void print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                        const char* note, const BenchGoal* goal) {
    bench_print(name, work / runs.median(0), unit, 1);
    bench_print(bench_name("%s_%s", name, peer), work / runs.median(1), unit, 1);
    // ours / peer in rates is the peer's time over ours.
    const std::string peer_note = note ? bench_name("peer %s; %s", peer, note) : bench_name("peer %s", peer);
    print_spread(bench_name("%s_ratio", name), runs.ratio_spread(1, 0), "x", 3, peer_note.c_str(), goal);
}

void bench_print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                       const char* note) {
    print_rates(name, peer, unit, work, runs, note, nullptr);
}

void bench_print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                       const char* note, const BenchGoal& goal) {
    print_rates(name, peer, unit, work, runs, note, &goal);
}

void bench_print_not_run(const std::string& name, const char* why, const BenchGoal* goal) {
    g_goals.not_run += goal ? 1 : 0;
    if (goal) {
        printf("%s: not run (%s) %s: not run\n", name.c_str(), why, goal_text(*goal).c_str());
    } else {
        printf("%s: not run (%s)\n", name.c_str(), why);
    }
}

std::string bench_name(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

void bench_fail(const char* fmt, ...) {
    g_goals.failed = true;
    fflush(stdout);
    fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fputc('\n', stderr);
    exit(1);
}

std::string bench_temp_file(const char* tag, u64 bytes) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-" + tag + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) bench_fail("mkstemp: %s", strerror(errno));
    std::vector<u8> block(1u << 20);
    u32 rng = 0x9E3779B9u;
    for (u8& b : block) {
        rng = rng * 1664525u + 1013904223u;
        b = (u8)(rng >> 24);
    }
    for (u64 written = 0; written < bytes; written += block.size()) {
        const size_t n = (size_t)(bytes - written < block.size() ? bytes - written : block.size());
        if (write(fd, block.data(), n) != (ssize_t)n) bench_fail("write: %s", strerror(errno));
    }
    close(fd);
    return path;
}

void bench_consume(u64 value) {
    static volatile u64 sink;
    sink = sink + value;
}

void bench_limit_processors(u32 n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    BENCH_CHECK(sched_getaffinity(0, sizeof set, &set) == 0, "sched_getaffinity: %s", strerror(errno));
    if ((u32)CPU_COUNT(&set) <= n) return;
    cpu_set_t first;
    CPU_ZERO(&first);
    u32 kept = 0;
    for (int c = 0; c < CPU_SETSIZE && kept < n; ++c)
        if (CPU_ISSET(c, &set)) {
            CPU_SET(c, &first);
            ++kept;
        }
    BENCH_CHECK(sched_setaffinity(0, sizeof first, &first) == 0, "sched_setaffinity: %s", strerror(errno));
}

// The process's topology, read once when the engine has not started (os_init reads it otherwise).
static const OsCpuTopology* bench_topology() {
    if (os_cpu_info()->lp_count == 0) os_cpu_topology_init();
    return os_cpu_info();
}

u32 bench_lane_limit() {
    LanePlan plan;
    lane_plan_build(&plan, bench_topology(), 0, LANE_PLAN_SOURCE_AUTO, os_max_lanes());
    return plan.thread_count;
}

bool bench_lanes_fit(u32 threads) { return threads <= bench_lane_limit(); }

u32 bench_lanes_up_to(u32 want) {
    bench_lanes_print_plan();
    const u32 limit = bench_lane_limit();
    return want < limit ? want : limit;
}

std::string bench_lanes_not_run_why(u32 threads) {
    return bench_name("%u lanes; this process may use %u processors", threads, bench_lane_limit());
}

void bench_lanes_print_plan() {
    static bool printed = false;
    if (printed) return;
    printed = true;
    const OsCpuTopology* t = bench_topology();
    LanePlan plan;
    lane_plan_resolve(&plan, nullptr, 0);
    printf("lanes: up to %u threads (%u processors in the affinity mask%s, %u cores), placement %s\n",
           bench_lane_limit(), t->lp_count,
           t->cpu_quota ? bench_name(", quota %u", t->cpu_quota).c_str() : "", t->core_count,
           plan.placement ? "on" : "off");
}

LanePlan bench_lane_plan(u32 threads, u32 default_lanes) {
    bench_lanes_print_plan();
    if (!bench_lanes_fit(threads)) bench_fail("%s", bench_lanes_not_run_why(threads).c_str());
    char count[16];
    snprintf(count, sizeof count, "%u", threads);
    LanePlan plan;
    lane_plan_resolve(&plan, count, 0);
    // The plan starts a thread per usable processor at least; the run is exactly `threads` wide,
    // `default_lanes` default lanes, the others job lanes, on the plan's first processors.
    plan.thread_count = threads;
    plan.lane_count = default_lanes < 1 ? 1 : default_lanes > threads ? threads : default_lanes;
    return plan;
}

void bench_run_one_lane(u64 reserve, void (*entry)(u32 slot)) {
    const LanePlan plan = bench_lane_plan(1);
    mcr_run(&plan, reserve, QV_KB(64), entry);
}
