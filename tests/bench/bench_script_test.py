"""scripts/bench over a one-row probe program: how each kind of goal row is counted.

    bench_script_test.py <bench_goal_probe> <scripts/bench>

A retirement stands only where its bound is itself past the goal; a bound that meets the goal
leaves the row judged as any other and fails the run's count."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PROBE = None
SCRIPT = None

# probe setting, the row's verdict in the program's own line, the run's exit status, the
# table's verdict cell, and the counts of the run's summary line: (met, missed, retired, inside).
CASES = [
    # The layout's case: a frame of 962 us under a 1 ms goal, retired on a bound of 337 us.
    ("at_most 1000 962 337", "goal <= 1000: met; not retired: bound 337 meets the goal (the probe's bound)", 1,
     "met (not retired: bound 337 meets the goal)", (1, 0, 0, 1)),
    ("at_most 1000 1200 337", "goal <= 1000: missed; not retired: bound 337 meets the goal (the probe's bound)", 1,
     "missed (not retired: bound 337 meets the goal)", (0, 1, 0, 1)),
    # A bound on the goal's edge meets it.
    ("at_most 0.25 0.3 0.25", "goal <= 0.25: missed; not retired: bound 0.25 meets the goal (the probe's bound)", 1,
     "missed (not retired: bound 0.25 meets the goal)", (0, 1, 0, 1)),
    ("at_least 2 1.5 2.5", "goal >= 2: missed; not retired: bound 2.5 meets the goal (the probe's bound)", 1,
     "missed (not retired: bound 2.5 meets the goal)", (0, 1, 0, 1)),
    # Bounds past their goals: the retirement stands and the run passes.
    ("at_most 0.25 0.5 0.4", "goal <= 0.25: retired, bound 0.4 (the probe's bound)", 0, "retired (bound 0.4)",
     (0, 0, 1, 0)),
    ("at_least 2 1.5 1.8", "goal >= 2: retired, bound 1.8 (the probe's bound)", 0, "retired (bound 1.8)",
     (0, 0, 1, 0)),
    # Judged rows, for comparison: a miss is counted, not a failure of the run.
    ("at_most 0.25 0.2", "goal <= 0.25: met", 0, "met", (1, 0, 0, 0)),
    ("at_least 2 1.5", "goal >= 2: missed", 0, "missed", (0, 1, 0, 0)),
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
                                    r"driver, \d+ not run; (\d+) retired on a bound inside its goal", done.stdout,
                                    re.M)
                self.assertIsNotNone(summary, done.stdout)
                self.assertEqual(tuple(int(g) for g in summary.groups()), counts)
                closing = [l for l in log.splitlines() if l.startswith("goals: ")][-1]
                self.assertEqual("retired on a bound inside its goal" in closing, counts[3] > 0, closing)
                if status:
                    self.assertIn("programs with a retirement whose bound meets its goal", done.stdout)


if __name__ == "__main__":
    PROBE, SCRIPT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
