#!/usr/bin/env python3
"""Checks the benchmark's figures (scripts/bench.sh --json) against the budgets and
against the figures recorded in scripts/bench-recorded.json.

Fails (status 1) when an image is over one of its budgets: the sample interrupt's
worst case with the scope idle and while recording, the scope's own share of the
latter (the two worst cases apart), and the worst-case stack. Fails as well when an
image's sample interrupt, in a scenario, has become more than the allowed share
slower than its recorded figure, median or worst: a change that costs cycles shows
before it reaches a budget. Cycles come from the emulated core's cycle model, so
they do not depend on how busy the machine is.

    scripts/bench-check.py BENCH.json [RECORDED.json]
"""

import json
import os
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def check_image(name, image, recorded, budget, allowed_percent):
    """Prints each figure with its verdict; returns the failures."""
    failures = []
    allowed = 1.0 + allowed_percent / 100.0
    cycles = {}
    for scenario, figures in recorded.items():
        now = image["scenarios"][scenario]["sampleInterruptCycles"]
        cycles[scenario] = now
        for figure in ("median", "max"):
            limit = figures[figure] * allowed
            slower = now[figure] > limit
            print(f"{name} {scenario:5} {figure:6} {now[figure]:6.0f} cycles, recorded "
                  f"{figures[figure]:.0f}, limit {limit:.0f}: {'SLOWER' if slower else 'ok'}")
            if slower:
                failures.append(f"{name} {scenario} {figure}: {now[figure]:.0f} cycles, more "
                                f"than {allowed_percent} % above the recorded "
                                f"{figures[figure]:.0f}")
    share = cycles["scope"]["max"] - cycles["idle"]["max"]
    for label, value, limit in (
            ("scope idle, worst", cycles["idle"]["max"], budget["idle"]),
            ("recording, worst", cycles["scope"]["max"], budget["scope"]),
            ("the scope's share, worst", share, budget["scopeShare"]),
            ("stack, bytes", image["stack"]["worstCaseBytes"], budget["stackBytes"])):
        over = value > limit
        print(f"{name} budget {label}: {value:.0f} of {limit}: {'OVER' if over else 'within'}")
        if over:
            failures.append(f"{name} {label}: {value:.0f}, over the budget of {limit}")
    return failures


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    bench = load(argv[1])
    recorded_path = argv[2] if len(argv) == 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "bench-recorded.json")
    recorded = load(recorded_path)

    measured = {image["image"]: image for image in bench["images"]}
    failures = []
    for name, figures in recorded["images"].items():
        image = measured.get(name)
        if image is None:
            failures.append(f"{name}: not in the benchmark's output")
            continue
        failures += check_image(name, image, figures, recorded["budgets"][name],
                                recorded["allowedSlowdownPercent"])

    for failure in failures:
        print(f"bench-check: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
