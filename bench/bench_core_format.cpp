// format_to_buffer against snprintf on a line of three arguments (an unsigned,
// a float and a C string). The two alternate rep by rep; the figure to read is
// the median of the per-rep speed ratios (above 1: format_to_buffer is faster).
#include <stdio.h>

#include "bench/bench_support.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/string_builder.h"

static void run_format(int lines) {
    char buf[256];
    const char* names[4] = {"main", "render", "audio", "net worker"};
    u64 total = 0;
    for (int i = 0; i < lines; ++i) {
        const FmtArg items[3] = {fmt_arg((u64)i), fmt_arg(16.0 + (double)(i & 63) * 0.013), fmt_arg(names[i & 3])};
        const FmtArgs args = {items, 3};
        total += format_to_buffer(buf, sizeof buf, "frame % took % ms on %", &args, nullptr);
    }
    bench_consume(total);
}

static void run_snprintf(int lines) {
    char buf[256];
    const char* names[4] = {"main", "render", "audio", "net worker"};
    u64 total = 0;
    for (int i = 0; i < lines; ++i) {
        total += (u64)snprintf(buf, sizeof buf, "frame %llu took %.2f ms on %s", (unsigned long long)i,
                               16.0 + (double)(i & 63) * 0.013, names[i & 3]);
    }
    bench_consume(total);
}

int main() {
    const int reps = 21;
    const int lines = 200000;
    run_format(lines / 10);
    run_snprintf(lines / 10);
    const BenchRuns runs = bench_alternate(reps, [&] { run_format(lines); }, [&] { run_snprintf(lines); });
    bench_print("format_to_buffer_three_args", runs.median(0) * 1e9 / lines, "ns/line", 1);
    bench_print("snprintf_three_args", runs.median(1) * 1e9 / lines, "ns/line", 1);
    bench_print("format_to_buffer_speedup_over_snprintf", runs.ratio(1, 0),
                bench_name("x (median of %d alternating reps; goal >= 1)", reps).c_str());
    return 0;
}
