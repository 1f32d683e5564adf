#!/usr/bin/env python3
"""Writes the README's timing table from the benchmark's figures.

Takes the benchmark's JSON (emulator_bench --json), the figures recorded before the
sample interrupt was brought to its budgets and the budgets themselves
(scripts/bench-recorded.json), each image's size from its ELF file (as the build's
size report counts it), and times 10 s of each image on the simulator and on the
emulator at --speed max with the host link idle (the median of five runs each).
Prints one Markdown table, or with --readme FILE puts it between the table's two marker
lines in that file.

    scripts/bench-table.py BENCH.json --run IMAGE SIMULATOR EMULATOR ELF [--run ...]
                           [--recorded RECORDED.json] [--readme README.md]
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools",
                                "stackcheck"))
import stackcheck  # noqa: E402  (the size report's own count of flash and RAM)

BEGIN = "<!-- timing table: written by ./scripts/bench.sh --readme -->"
END = "<!-- end of the timing table -->"
RUN_SECONDS = 10
# Timed runs of each program: their median stands for it, as a single run on a busy
# machine can take half as long again.
TIMED_RUNS = 5


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def timed_run(command):
    """Wall and CPU seconds (user and system, the children included) of one run whose
    standard input stays open and silent."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with tempfile.TemporaryFile() as err:
        start = time.monotonic()
        # The pipe stays open until the run has ended: a closed input would end it.
        child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=err)
        child.wait()
        wall = time.monotonic() - start
        child.stdin.close()
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if child.returncode != 0:
            err.seek(0)
            raise SystemExit(f"bench-table: {' '.join(command)} failed: "
                             f"{err.read().decode(errors='replace')}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def speed(seconds):
    times = RUN_SECONDS / seconds
    return f"{times:.1f} x ({seconds:.2f} s)" if times < 10 else f"{times:.0f} x ({seconds:.2f} s)"


def cycles(figures):
    return f"{figures['max']:.0f} ({figures['median']:.0f})"


def pair(a, b, unit=""):
    return f"{a}{unit} / {b}{unit}"


def rows_for(image, before, budget, sizes, sim_seconds, emu_seconds):
    idle = image["scenarios"]["idle"]
    scope = image["scenarios"]["scope"]
    share = scope["sampleInterruptCycles"]["max"] - idle["sampleInterruptCycles"]["max"]
    before_share = before["scope"]["max"] - before["idle"]["max"]
    if idle["timingPinHighNs"] is None:
        pin_now = pin_before = "(no timing pin)"
    else:
        pin_now = pair(f"{idle['timingPinHighNs']['median'] / 1000:.1f}",
                       f"{scope['timingPinHighNs']['median'] / 1000:.1f}", " us")
        pin_before = pair(f"{before['timingPinHighUs']['idle']:.1f}",
                          f"{before['timingPinHighUs']['scope']:.1f}", " us")
    idle_load = idle["cpuLoad"]["median"] if idle["cpuLoad"] else None
    scope_load = scope["cpuLoad"]["median"] if scope["cpuLoad"] else None
    return {
        "idle": (f"{budget['idle']}", cycles(before["idle"]), cycles(idle["sampleInterruptCycles"])),
        "scope": (f"{budget['scope']}", cycles(before["scope"]),
                  cycles(scope["sampleInterruptCycles"])),
        "share": (f"{budget['scopeShare']}", f"{before_share:.0f}", f"{share:.0f}"),
        "load": ("", pair(before["cpuLoad"]["idle"], before["cpuLoad"]["scope"]),
                 pair(f"{idle_load:.0f}" if idle_load is not None else "-",
                      f"{scope_load:.0f}" if scope_load is not None else "-")),
        "pin": ("", pin_before, pin_now),
        "stack": (f"{budget['stackBytes']}", f"{before['stackBytes']}",
                  f"{image['stack']['worstCaseBytes']}"),
        "size": ("", pair(before["flashBytes"], before["staticRamBytes"]),
                 pair(sizes["flashUsed"], sizes["staticRam"])),
        "sim": (f"{budget['simulatorTimesRealTime']} x", speed(before["simulatorSeconds"]),
                speed(sim_seconds)),
        "emu": (f"{budget['emulatorTimesRealTime']} x", speed(before["emulatorSeconds"]),
                speed(emu_seconds)),
    }


LABELS = [
    ("idle", "sample interrupt, scope idle: cycles, worst (median)"),
    ("scope", "sample interrupt, 8 x 2 bytes recording, trigger armed: cycles, worst (median)"),
    ("share", "the scope's own share while recording: cycles, worst"),
    ("load", "`CPU_Load` of 4800, idle / recording (median reading)"),
    ("pin", "timing pin PB0 high, idle / recording (median)"),
    ("stack", "worst-case stack, main loop and nested interrupts: bytes"),
    ("size", "flash / static RAM: bytes"),
    ("sim", f"simulator, `--speed max`, host link idle: {RUN_SECONDS} s of firmware "
            f"(wall time, median of {TIMED_RUNS} runs)"),
    ("emu", f"emulator, `--speed max`, host link idle: {RUN_SECONDS} s of firmware "
            f"(wall time, median of {TIMED_RUNS} runs)"),
]


def table(bench, recorded, runs):
    images = {image["image"]: image for image in bench["images"]}
    columns = []
    for name, (sim_seconds, emu_seconds, sizes) in runs.items():
        if name not in images:
            raise SystemExit(f"bench-table: {name} is not in the benchmark's output")
        columns.append((name, rows_for(images[name], recorded["before"][name],
                                       recorded["budgets"][name], sizes, sim_seconds,
                                       emu_seconds)))
    head = "| Figure | " + " | ".join(
        f"`{name}` budget | before | now" for name, _ in columns) + " |"
    lines = [head, "|---|" + "---|---|---|" * len(columns)]
    for key, label in LABELS:
        cells = []
        for _, rows in columns:
            cells.extend(rows[key])
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def write_readme(path, text):
    with open(path, encoding="utf-8") as f:
        content = f.read()
    start = content.find(BEGIN)
    end = content.find(END)
    if start < 0 or end < start:
        raise SystemExit(f"bench-table: {path} has no marker lines for the table")
    content = content[:start + len(BEGIN)] + "\n" + text + content[end:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("--recorded", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "bench-recorded.json"))
    parser.add_argument("--run", nargs=4, action="append", required=True,
                        metavar=("IMAGE", "SIMULATOR", "EMULATOR", "ELF"))
    parser.add_argument("--readme")
    args = parser.parse_args()

    recorded = load(args.recorded)
    runs = {}
    for name, simulator, emulator, elf in args.run:
        stop = ["--serial", "stdio", "--speed", "max", "--stop-after", f"{RUN_SECONDS}s"]
        sim_wall = statistics.median(timed_run([simulator] + stop)[0] for _ in range(TIMED_RUNS))
        emu_wall = statistics.median(
            timed_run([emulator, elf] + stop)[0] for _ in range(TIMED_RUNS))
        runs[name] = (sim_wall, emu_wall, stackcheck.image_sizes(stackcheck.Elf(elf)))
    text = table(load(args.bench), recorded, runs)
    if args.readme:
        write_readme(args.readme, text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
