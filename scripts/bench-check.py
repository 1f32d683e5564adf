#!/usr/bin/env python3
"""Checks the benchmark's figures (scripts/bench.sh --json) against the recorded ones.

Fails (status 1) when the sample interrupt of an image, in a scenario, has become
more than the allowed share slower than the figure recorded in
scripts/bench-recorded.json, median or worst; reports beside that how each figure
stands against its budget (the budgets are targets: being over one is reported, not
failed, until the figures reach them). Cycles come from the emulated core's cycle
model, so they do not depend on how busy the machine is.

    scripts/bench-check.py BENCH.json [RECORDED.json]
"""

import json
import os
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bench = load(argv[1])
    recorded_path = argv[2] if len(argv) == 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "bench-recorded.json")
    recorded = load(recorded_path)
    allowed = 1.0 + recorded["allowedSlowdownPercent"] / 100.0
    budgets = recorded["budgetCycles"]

    measured = {image["image"]: image for image in bench["images"]}
    failures = []
    for name, scenarios in recorded["images"].items():
        image = measured.get(name)
        if image is None:
            failures.append(f"{name}: not in the benchmark's output")
            continue
        cycles = {}
        for scenario, figures in scenarios.items():
            now = image["scenarios"][scenario]["sampleInterruptCycles"]
            cycles[scenario] = now
            for figure in ("median", "max"):
                limit = figures[figure] * allowed
                verdict = "ok" if now[figure] <= limit else "SLOWER"
                print(f"{name} {scenario:5} {figure:6} {now[figure]:6.0f} cycles, recorded "
                      f"{figures[figure]:.0f}, limit {limit:.0f}: {verdict}")
                if now[figure] > limit:
                    failures.append(f"{name} {scenario} {figure}: {now[figure]:.0f} cycles, "
                                    f"more than {recorded['allowedSlowdownPercent']} % above "
                                    f"the recorded {figures[figure]:.0f}")
        share = cycles["scope"]["max"] - cycles["idle"]["max"]
        for label, value, budget in (
                ("scope idle, worst", cycles["idle"]["max"], budgets["idle"]),
                ("recording, worst", cycles["scope"]["max"], budgets["scope"]),
                ("the scope's share, worst", share, budgets["scopeShare"]),
                ("stack, bytes", image["stack"]["worstCaseBytes"], budgets["stackBytes"])):
            state = "within" if value <= budget else "OVER"
            print(f"{name} budget {label}: {value:.0f} of {budget}: {state}")

    for failure in failures:
        print(f"bench-check: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
