#!/usr/bin/env python3
"""bench-check.py against the recorded budgets: figures within every budget pass, and
each budget, once exceeded, fails the check on its own (naming it), as does a
slowdown against the recorded figures that stays within the budgets."""

import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CHECK = os.path.join(SCRIPTS, "bench-check.py")
RECORDED = os.path.join(SCRIPTS, "bench-recorded.json")


def load_recorded():
    with open(RECORDED, encoding="utf-8") as f:
        return json.load(f)


def bench_at_recorded(recorded):
    """The benchmark's output with every image at its recorded figures."""
    images = []
    for name, scenarios in recorded["images"].items():
        images.append({
            "image": name,
            "scenarios": {
                scenario: {"sampleInterruptCycles": dict(figures, min=figures["median"])}
                for scenario, figures in scenarios.items()
            },
            "stack": {"worstCaseBytes": recorded["budgets"][name]["stackBytes"]},
        })
    return {"images": images}


def run_check(bench):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(bench, f)
    try:
        return subprocess.run([sys.executable, CHECK, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)


class BenchCheck(unittest.TestCase):
    def test_recorded_figures_are_within_every_budget(self):
        result = run_check(bench_at_recorded(load_recorded()))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("OVER", result.stdout)

    def test_each_budget_exceeded_fails_the_check(self):
        recorded = load_recorded()
        for name in recorded["images"]:
            budget = recorded["budgets"][name]

            def cycles(bench, scenario):
                image = next(i for i in bench["images"] if i["image"] == name)
                return image["scenarios"][scenario]["sampleInterruptCycles"]

            def over_idle(bench):
                cycles(bench, "idle")["max"] = budget["idle"] + 1

            def over_recording(bench):
                cycles(bench, "scope")["max"] = budget["scope"] + 1

            def over_share(bench):
                # Idle well within its budget, recording within its own, the share over.
                idle = cycles(bench, "idle")["max"]
                cycles(bench, "scope")["max"] = min(idle + budget["scopeShare"] + 1,
                                                    budget["scope"])
                cycles(bench, "idle")["max"] = cycles(bench, "scope")["max"] - \
                    budget["scopeShare"] - 1

            def over_stack(bench):
                image = next(i for i in bench["images"] if i["image"] == name)
                image["stack"]["worstCaseBytes"] = budget["stackBytes"] + 4

            cases = [("scope idle, worst", over_idle), ("recording, worst", over_recording),
                     ("the scope's share, worst", over_share), ("stack, bytes", over_stack)]
            for label, change in cases:
                with self.subTest(image=name, budget=label):
                    bench = copy.deepcopy(bench_at_recorded(recorded))
                    # The recorded figures are the reference of the slowdown check; a
                    # budget must fail the check even when it stays within 10 % of them.
                    wide = copy.deepcopy(recorded)
                    for scenario in wide["images"][name].values():
                        scenario["median"] = scenario["max"] = 10_000
                    change(bench)
                    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as r:
                        json.dump(wide, r)
                    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as b:
                        json.dump(bench, b)
                    try:
                        result = subprocess.run([sys.executable, CHECK, b.name, r.name],
                                                capture_output=True, text=True)
                    finally:
                        os.unlink(r.name)
                        os.unlink(b.name)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(f"{name} {label}", result.stderr)
                    self.assertIn("over the budget", result.stderr)

    def test_slowdown_against_the_recorded_figures_fails_within_the_budgets(self):
        recorded = load_recorded()
        bench = bench_at_recorded(recorded)
        name = bench["images"][0]["image"]
        idle = bench["images"][0]["scenarios"]["idle"]["sampleInterruptCycles"]
        idle["median"] = int(recorded["images"][name]["idle"]["median"] * 1.11) + 1
        result = run_check(bench)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"{name} idle median", result.stderr)


if __name__ == "__main__":
    unittest.main()
