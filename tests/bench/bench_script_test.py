"""scripts/bench over a one-row probe program: how each kind of goal row is counted.

    bench_script_test.py <bench_goal_probe> <scripts/bench>

A figure that meets its goal is met; only a figure that misses is retired, and only on a bound
itself past the goal: a miss whose bound meets the goal stands as a miss and fails the run's count. Figures and bounds show the digits that put them on their side of the goal, and a row
printed against its verdict fails the run."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROBE = None
SCRIPT = None

# probe setting, the row's verdict in the program's own line (with the figure where its digits are
# the point), the run's exit status, the table's verdict cell, and the counts of the run's summary
# line: (met, missed, retired, retired on a bound inside its goal, rows printed against their verdicts).
CASES = [
    # The layout's case: a frame of 962 us under a 1 ms goal, retired on a bound of 337 us: the figure
    # meets the goal, and is met as any figure that does.
    ("at_most 1000 962 337",
     "goal <= 1000: met; not retired: the figure meets the goal, bound 337 (the probe's bound)", 0,
     "met (not retired: the figure meets the goal; bound 337)", (1, 0, 0, 0, 0)),
    # A miss whose bound meets the goal is not retired: the miss stands and the run fails.
    ("at_most 1000 1200 337", "goal <= 1000: missed; not retired: bound 337 meets the goal (the probe's bound)", 1,
     "missed (not retired: bound 337 meets the goal)", (0, 1, 0, 1, 0)),
    # A bound on the goal's edge meets it.
    ("at_most 0.25 0.3 0.25", "goal <= 0.25: missed; not retired: bound 0.25 meets the goal (the probe's bound)", 1,
     "missed (not retired: bound 0.25 meets the goal)", (0, 1, 0, 1, 0)),
    ("at_least 2 1.5 2.5", "goal >= 2: missed; not retired: bound 2.5 meets the goal (the probe's bound)", 1,
     "missed (not retired: bound 2.5 meets the goal)", (0, 1, 0, 1, 0)),
    # Bounds past their goals: a figure that misses is retired and the run passes.
    ("at_most 0.25 0.5 0.4", "goal <= 0.25: retired, bound 0.4 (the probe's bound)", 0, "retired (bound 0.4)",
     (0, 0, 1, 0, 0)),
    ("at_least 2 1.5 1.8", "goal >= 2: retired, bound 1.8 (the probe's bound)", 0, "retired (bound 1.8)",
     (0, 0, 1, 0, 0)),
    # A figure that meets its goal is met, however far past the goal its bound is (the store's row on an
    # idle machine); on the goal's edge it meets it; so it is when its bound meets the goal too.
    ("at_least 0.8 0.869 0.226",
     "0.869 x goal >= 0.8: met; not retired: the figure meets the goal, bound 0.226 (the probe's bound)", 0,
     "met (not retired: the figure meets the goal; bound 0.226)", (1, 0, 0, 0, 0)),
    ("at_most 0.25 0.25 0.4", "goal <= 0.25: met; not retired: the figure meets the goal, bound 0.4 (the probe's bound)",
     0, "met (not retired: the figure meets the goal; bound 0.4)", (1, 0, 0, 0, 0)),
    ("at_least 0.8 0.905 0.955",
     "goal >= 0.8: met; not retired: the figure meets the goal, bound 0.955 (the probe's bound)", 0,
     "met (not retired: the figure meets the goal; bound 0.955)", (1, 0, 0, 0, 0)),
    # Bounds and figures just past their goals show the digits that put them there, never an exponent.
    ("at_most 0.25 0.3 0.2504", "goal <= 0.25: retired, bound 0.2504 (the probe's bound)", 0, "retired (bound 0.2504)",
     (0, 0, 1, 0, 0)),
    ("at_most 1000 1200 1000.4", "goal <= 1000: retired, bound 1000.4 (the probe's bound)", 0,
     "retired (bound 1000.4)", (0, 0, 1, 0, 0)),
    ("at_least 0.8 0.7999 0.5", "0.7999 x goal >= 0.8: retired, bound 0.5 (the probe's bound)", 0,
     "retired (bound 0.5)", (0, 0, 1, 0, 0)),
    ("at_least 2 1.5 1.99999", "goal >= 2: retired, bound 1.99999 (the probe's bound)", 0, "retired (bound 1.99999)",
     (0, 0, 1, 0, 0)),
    ("at_most 1000000 1500000 2000000", "1500000.000 x goal <= 1000000: retired, bound 2000000 (the probe's bound)", 0,
     "retired (bound 2000000)", (0, 0, 1, 0, 0)),
    ("at_most 0.25 0.2504", "0.2504 x goal <= 0.25: missed", 0, "missed", (0, 1, 0, 0, 0)),
    # Judged rows, for comparison: a miss is counted, not a failure of the run.
    ("at_most 0.25 0.2", "goal <= 0.25: met", 0, "met", (1, 0, 0, 0, 0)),
    ("at_least 2 1.5", "goal >= 2: missed", 0, "missed", (0, 1, 0, 0, 0)),
    # Rows printed by other rules, whose figure or bound reads on the other side of the goal than
    # their verdict gives it: each fails the run.
    ("line probe_row: 0.869 x goal >= 0.8: retired, bound 0.226 (a met figure) (load 0.50)",
     "goal >= 0.8: retired, bound 0.226 (a met figure)", 1, "retired (bound 0.226)", (0, 0, 0, 0, 1)),
    ("line probe_row: 0.300 x goal <= 0.25: retired, bound 0.25 (too few digits) (load 0.50)",
     "goal <= 0.25: retired, bound 0.25 (too few digits)", 1, "retired (bound 0.25)", (0, 0, 0, 0, 1)),
    ("line probe_row: 1.000 x goal <= 1: missed (load 0.50)", "goal <= 1: missed", 1, "missed", (0, 0, 0, 0, 1)),
    ("line probe_row: 1.5 x goal <= 1: met; not retired: the figure meets the goal, bound 2 (x) (load 0.50)",
     "goal <= 1: met; not retired: the figure meets the goal, bound 2 (x)", 1,
     "met (not retired: the figure meets the goal; bound 2)", (0, 0, 0, 0, 1)),
    ("line probe_row: 1.5 x goal <= 1: missed; not retired: bound 2 meets the goal (x) (load 0.50)",
     "goal <= 1: missed; not retired: bound 2 meets the goal (x)", 1, "missed (not retired: bound 2 meets the goal)",
     (0, 0, 0, 0, 1)),
]


class BenchScriptCounts(unittest.TestCase):
    def run_script(self, probe_setting):
        with tempfile.TemporaryDirectory() as build:
            env = dict(os.environ, QV_BENCH_PROBE=probe_setting, QV_BENCH_BUILD=build)
            done = subprocess.run([SCRIPT, PROBE], env=env, capture_output=True, text=True, timeout=120)
            with open(os.path.join(build, "bench-logs", os.path.basename(PROBE) + ".txt")) as f:
                log = f.read()
        return done, log

    def test_each_kind_of_row(self):
        for setting, line_verdict, status, cell, counts in CASES:
            with self.subTest(setting=setting):
                done, log = self.run_script(setting)
                self.assertIn("probe_row: ", log)
                row = [l for l in log.splitlines() if l.startswith("probe_row: ")][0]
                self.assertIn(" " + line_verdict + " (load ", row)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                table = [l for l in done.stdout.splitlines() if l.startswith("bench_goal_probe: probe_row")]
                self.assertEqual(len(table), 1, done.stdout)
                self.assertIn("  " + cell + "  ", table[0])
                summary = re.search(r"^goals: (\d+) met, (\d+) missed; (\d+) retired, \d+ not judged on the CPU "
                                    r"driver, \d+ not run; (\d+) retired on a bound inside its goal; (\d+) printed "
                                    r"against their verdicts", done.stdout, re.M)
                self.assertIsNotNone(summary, done.stdout)
                self.assertEqual(tuple(int(g) for g in summary.groups()), counts)
                closing = [l for l in log.splitlines() if l.startswith("goals: ")][-1]
                self.assertEqual("retired on a bound inside its goal" in closing, counts[3] > 0, closing)
                self.assertEqual("programs with a miss retired on a bound that meets its goal" in done.stdout,
                                 counts[3] > 0)
                self.assertEqual("rows whose figure or bound, as printed, falls on the other side" in done.stdout,
                                 counts[4] > 0, done.stdout)


if __name__ == "__main__":
    PROBE, SCRIPT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
