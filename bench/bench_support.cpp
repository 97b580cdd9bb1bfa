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

#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

double bench_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double bench_thread_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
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

void bench_print(const std::string& name, double value, const char* unit, int decimals) {
    if (!isfinite(value)) bench_fail("%s: no figure (%f)", name.c_str(), value);
    // The load beside each figure says whether the machine was idle when it was taken.
    char load[32];
    const double l = bench_load();
    if (l >= 0.0) {
        // Above 4 the figure shares the machine with other work: marked so, to be read again.
        snprintf(load, sizeof load, l > 4.0 ? "(load %.2f; above 4)" : "(load %.2f)", l);
    } else {
        snprintf(load, sizeof load, "(load unknown)");
    }
    if (unit && *unit) {
        printf("%s: %.*f %s %s\n", name.c_str(), decimals, value, unit, load);
    } else {
        printf("%s: %.*f %s\n", name.c_str(), decimals, value, load);
    }
}

void bench_print_spread(const std::string& name, const BenchSpread& s, const char* unit, int decimals,
                        const char* note) {
    if (!isfinite(s.q1) || !isfinite(s.q3)) bench_fail("%s: no spread (%f-%f)", name.c_str(), s.q1, s.q3);
    char tail[256];
    snprintf(tail, sizeof tail, "%s (IQR %.*f-%.*f over %u reps%s%s)", unit ? unit : "", decimals, s.q1, decimals,
             s.q3, s.count, note && *note ? "; " : "", note && *note ? note : "");
    bench_print(name, s.median, tail, decimals);
}

void bench_print_ratio(const std::string& name, const BenchRuns& runs, u32 num, u32 den, const char* note) {
    bench_print_spread(name, runs.ratio_spread(num, den), "x", 3, note);
}

void bench_print_rates(const char* name, const char* peer, const char* unit, double work, const BenchRuns& runs,
                       const char* note) {
    bench_print(name, work / runs.median(0), unit, 1);
    bench_print(bench_name("%s_%s", name, peer), work / runs.median(1), unit, 1);
    // ours / peer in rates is the peer's time over ours.
    const std::string peer_note = note ? bench_name("peer %s; %s", peer, note) : bench_name("peer %s", peer);
    bench_print_ratio(bench_name("%s_ratio", name), runs, 1, 0, peer_note.c_str());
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

void bench_run_one_lane(u64 reserve, void (*entry)(u32 slot)) {
    LanePlan plan = {};
    plan.thread_count = 1;
    plan.lane_count = 1;
    mcr_run(&plan, reserve, QV_KB(64), entry);
}
