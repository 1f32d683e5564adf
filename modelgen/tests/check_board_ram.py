#!/usr/bin/env python3
"""Holds the generator's RAM figure of a board to the board's image.

The generator refuses a scope that does not fit beside the board frame's static data
and stack; the frame's share is a figure it keeps per board. This compares that
figure, as the generator's message states it, with what the image built from the
board's own model uses: its static RAM less the model's objects and scope buffer,
plus its worst-case stack. The figure must cover that use, by less than 512 bytes.

Usage: check_board_ram.py MODELGEN NM BOARD IMAGE.elf   (IMAGE.stack.txt beside it)
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    modelgen, nm, board, image = sys.argv[1:]

    stack_report = image[:-len(".elf")] + ".stack.txt"
    with open(stack_report, encoding="utf-8") as f:
        first = f.readline()
    found = re.search(r"worst-case stack (\d+) bytes of (\d+) left", first)
    if not found:
        raise SystemExit(f"{stack_report}: no worst-case stack in {first!r}")
    stack, left = int(found.group(1)), int(found.group(2))

    sizes = {}
    listing = subprocess.run([nm, "-S", image], capture_output=True, text=True, check=True)
    for line in listing.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3] in ("quarnModel", "ScopeArray"):
            sizes[parts[3]] = int(parts[1], 16)
    if len(sizes) != 2:
        raise SystemExit(f"{image}: quarnModel or ScopeArray not found")

    with tempfile.TemporaryDirectory() as tmp:
        model = os.path.join(tmp, "model.json")
        with open(model, "w", encoding="utf-8") as f:
            json.dump({"name": "ramProbe", "board": board, "scope": {"bufferSize": 1 << 30},
                       "blocks": []}, f)
        run = subprocess.run([modelgen, "--board", board, "--image", "probe", model, tmp],
                             capture_output=True, text=True)
    found = re.search(r"of its (\d+) bytes the frame and the stack take (\d+)", run.stderr)
    if not found:
        raise SystemExit(f"no RAM figure in the generator's message: {run.stderr}")
    ram, figure = int(found.group(1)), int(found.group(2))

    static = ram - left
    used = static - sizes["quarnModel"] - sizes["ScopeArray"] + stack
    print(f"{board}: {ram} bytes of RAM, static {static}, model objects "
          f"{sizes['quarnModel']}, scope buffer {sizes['ScopeArray']}, stack {stack}: "
          f"the frame uses {used}, the generator counts {figure}")
    if not used <= figure < used + 512:
        print(f"{board}: set the board's frameRamBytes in modelgen/Boards.cpp to "
              f"{(used + 255) // 256 * 256}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
