// format_to_buffer against snprintf on a line of three arguments (an unsigned,
// a float and a C string). The two alternate rep by rep; the figure to read is
// the median of the per-rep speed ratios (above 1: format_to_buffer is faster).
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "qv/src/lib/base.h"
#include "qv/src/lib/string_builder.h"

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static volatile u64 g_sink;

static double run_format(int lines) {
    char buf[256];
    const char* names[4] = {"main", "render", "audio", "net worker"};
    u64 total = 0;
    const double t0 = now_ns();
    for (int i = 0; i < lines; ++i) {
        const FmtArg items[3] = {fmt_arg((u64)i), fmt_arg(16.0 + (double)(i & 63) * 0.013), fmt_arg(names[i & 3])};
        const FmtArgs args = {items, 3};
        total += format_to_buffer(buf, sizeof buf, "frame % took % ms on %", &args, nullptr);
    }
    const double t1 = now_ns();
    g_sink = total;
    return (t1 - t0) / lines;
}

static double run_snprintf(int lines) {
    char buf[256];
    const char* names[4] = {"main", "render", "audio", "net worker"};
    u64 total = 0;
    const double t0 = now_ns();
    for (int i = 0; i < lines; ++i) {
        total += (u64)snprintf(buf, sizeof buf, "frame %llu took %.2f ms on %s", (unsigned long long)i,
                               16.0 + (double)(i & 63) * 0.013, names[i & 3]);
    }
    const double t1 = now_ns();
    g_sink = total;
    return (t1 - t0) / lines;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main() {
    const int reps = 21;
    const int lines = 200000;
    std::vector<double> ours, peer, ratio;
    run_format(lines / 10);
    run_snprintf(lines / 10);
    for (int r = 0; r < reps; ++r) {
        double a, b;
        if (r & 1) {
            b = run_snprintf(lines);
            a = run_format(lines);
        } else {
            a = run_format(lines);
            b = run_snprintf(lines);
        }
        ours.push_back(a);
        peer.push_back(b);
        ratio.push_back(b / a);
    }
    printf("format_to_buffer_three_args: %.1f ns/line\n", median(ours));
    printf("snprintf_three_args: %.1f ns/line\n", median(peer));
    printf("format_to_buffer_speedup_over_snprintf: %.2f x (median of %d alternating reps; goal >= 1)\n",
           median(ratio), reps);
    return 0;
}
