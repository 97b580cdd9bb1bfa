// A bench program of one goal row, for the tests of scripts/bench: QV_BENCH_PROBE holds
// "<at_most|at_least> <target> <figure> [<bound>]", and the row is judged, or retired on the bound
// when one is given, through the bench support as every bench prints its rows; or "line <text>",
// and the text is printed as it stands, as a program that printed its row by other rules would.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/bench_support.h"

int main() {
    const char* probe = getenv("QV_BENCH_PROBE");
    BENCH_CHECK(probe, "QV_BENCH_PROBE is not set");
    if (!strncmp(probe, "line ", 5)) {
        printf("%s\n", probe + 5);
        return 0;
    }
    char side[16] = "";
    double target = 0, figure = 0, bound = 0;
    const int n = sscanf(probe, "%15s %lf %lf %lf", side, &target, &figure, &bound);
    BENCH_CHECK(n >= 3 && (!strcmp(side, "at_most") || !strcmp(side, "at_least")), "bad QV_BENCH_PROBE: %s", probe);
    BenchGoal goal = !strcmp(side, "at_most") ? bench_at_most(target) : bench_at_least(target);
    if (n == 4) goal = bench_retired(goal, bound, "the probe's bound");
    bench_print_goal("probe_row", figure, "x", goal, 3);
    return 0;
}
