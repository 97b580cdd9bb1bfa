// format_to_buffer against snprintf on a line of three arguments (an unsigned,
// a float with two decimals and a C string). Both sides must print the same
// characters, which an untimed pass checks line by line first. The two alternate
// rep by rep; the figure to read is the median of the per-rep speed ratios
// (above 1: format_to_buffer is faster), with its spread.
#include <stdio.h>
#include <string.h>

#include "bench/bench_support.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/string_builder.h"

static const char* const k_names[4] = {"main", "render", "audio", "net worker"};

// Whole hundredths from 16.00 to 5015.99: away from the ties where the formatter's rounding of
// the scaled value (half up) and snprintf's exact decimal rounding may differ in the last digit.
static double line_ms(int i) { return (double)(1600 + (i * 7919) % 500000) / 100.0; }

static u64 format_line(char* buf, u64 capacity, int i) {
    const FmtArg items[3] = {fmt_arg((u64)i), fmt_float_p(line_ms(i), 3), fmt_arg(k_names[i & 3])};
    const FmtArgs args = {items, 3};
    return format_to_buffer(buf, capacity, "frame % took % ms on %", &args, nullptr);
}

static u64 snprintf_line(char* buf, u64 capacity, int i) {
    return (u64)snprintf(buf, capacity, "frame %llu took %.2f ms on %s", (unsigned long long)i, line_ms(i),
                         k_names[i & 3]);
}

static void run_format(int lines) {
    char buf[256];
    u64 total = 0;
    for (int i = 0; i < lines; ++i) total += format_line(buf, sizeof buf, i);
    bench_consume(total);
}

static void run_snprintf(int lines) {
    char buf[256];
    u64 total = 0;
    for (int i = 0; i < lines; ++i) total += snprintf_line(buf, sizeof buf, i);
    bench_consume(total);
}

int main() {
    const int reps = 21;
    const int lines = 200000;
    for (int i = 0; i < lines; ++i) {
        char a[256], b[256];
        format_line(a, sizeof a, i);
        snprintf_line(b, sizeof b, i);
        BENCH_CHECK(!strcmp(a, b), "line %d differs: \"%s\" against snprintf's \"%s\"", i, a, b);
    }
    const BenchRuns runs = bench_alternate(reps, [&] { run_format(lines); }, [&] { run_snprintf(lines); });
    bench_print("format_to_buffer_three_args", runs.median(0) * 1e9 / lines, "ns/line", 1);
    bench_print("snprintf_three_args", runs.median(1) * 1e9 / lines, "ns/line", 1);
    bench_print_ratio("format_to_buffer_speedup_over_snprintf", runs, 1, 0, "peer snprintf", bench_at_least(1));
    return 0;
}
