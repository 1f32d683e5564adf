#!/usr/bin/env python3
"""Fails when an include or a link runs the wrong way between the top-level folders.

The folders, and what each may use besides itself:

    blocks           nothing
    framework        blocks
    platform         framework's seam headers (the chip's memory map implements
                     MemoryMap.h), nothing else
    describe         blocks, framework
    modelgen         blocks, framework, describe (the model generator the
                     firmware builds run)
    firmware_common  blocks, framework, platform, describe (its tests)
    firmware_f051,   blocks, framework, platform, describe, modelgen,
    firmware_f072    firmware_common
    tools            everything
    examples         everything (models of users' own, built on the boards above)

A folder's tests count as the folder; they may also link the library that
implements a seam of their folder for the PC (the framework's tests run on the PC's
memory map). A file generated into a build tree counts as the folder whose part of
the build tree holds it (a model's code, generated in firmware_f051's build folder
from its model file, counts as firmware_f051); a board's frame may include the
generated model header of whichever model an image puts on the board (an example's
too). Links are read from CMake's file API of each configured build given
(every target's folder and the targets it depends on); includes are resolved as the
compiler does, against each target's include path, for every source and header the
build compiles. Give the host build and the ARM builds, so that what only the chip
builds (start-up code, the chip's memory map, the images) is checked as well.

Usage: check-deps.py BUILD_DIR...   (configured builds, e.g. build/host build/f051)
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LOWER = {
    "blocks": set(),
    "framework": {"blocks"},
    "platform": set(),
    "describe": {"blocks", "framework"},
    "modelgen": {"blocks", "framework", "describe"},
    "firmware_common": {"blocks", "framework", "platform", "describe"},
    "firmware_f051": {"blocks", "framework", "platform", "describe", "modelgen",
                      "firmware_common"},
    "firmware_f072": {"blocks", "framework", "platform", "describe", "modelgen",
                      "firmware_common"},
}
# Headers of a folder that a folder not otherwise allowed to use it may include:
# interfaces that the lower folder implements for the upper one.
SEAMS = {("platform", "framework/MemoryMap.h")}
# Libraries of a lower folder that implement a seam of an upper one, which the upper
# folder's programs may link: the framework's and the description writer's tests, and
# the generator that links the framework through the block field lists, run on the
# PC's memory map.
SEAM_LIBRARIES = {("framework", "platform_sim_memory_map"),
                  ("describe", "platform_sim_memory_map"),
                  ("modelgen", "platform_sim_memory_map")}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")


# The build trees given on the command line: their folders mirror the source tree.
BUILD_ROOTS = []


def folder_of(path):
    real = os.path.realpath(path)
    for build in BUILD_ROOTS:
        rel = os.path.relpath(real, build)
        if not rel.startswith(".."):
            return rel.split(os.sep)[0]
    rel = os.path.relpath(real, ROOT)
    if rel.startswith(".."):
        return None
    return rel.split(os.sep)[0]


def is_model_header(path):
    """The generated header of a model: the interface a board's frame is written
    against, whichever model (a board's own or an example) an image is built with."""
    real = os.path.realpath(path)
    return os.path.basename(real) == "Quarn.h" and any(
        not os.path.relpath(real, build).startswith("..") for build in BUILD_ROOTS)


def allowed(user, used, used_rel):
    if user is None or used is None or user == used or user not in LOWER:
        return True
    if (used_rel is not None and user.startswith("firmware_")
            and is_model_header(os.path.join(ROOT, used_rel))):
        return True
    return used in LOWER[user] or (user, used_rel) in SEAMS


def read_codemodel(build):
    query = os.path.join(build, ".cmake", "api", "v1", "query", "codemodel-v2")
    if not os.path.exists(query):
        os.makedirs(os.path.dirname(query), exist_ok=True)
        open(query, "w").close()
    configure = subprocess.run(["cmake", build], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    if configure.returncode != 0:
        sys.stderr.write(configure.stderr)
        raise SystemExit(f"check-deps: cmake {build} failed")
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index), encoding="utf-8") as f:
        model_file = next(o["jsonFile"] for o in json.load(f)["objects"]
                          if o["kind"] == "codemodel")
    with open(os.path.join(reply, model_file), encoding="utf-8") as f:
        model = json.load(f)
    targets = {}
    for config in model["configurations"][:1]:
        for t in config["targets"]:
            with open(os.path.join(reply, t["jsonFile"]), encoding="utf-8") as f:
                targets[t["id"]] = json.load(f)
    source_root = model["paths"]["source"]
    return targets, source_root


def check_links(targets, source_root, errors):
    for target in targets.values():
        user = folder_of(os.path.join(source_root, target["paths"]["source"]))
        for dep in target.get("dependencies", []):
            used_target = targets.get(dep["id"])
            if used_target is None:
                continue
            used = folder_of(os.path.join(source_root, used_target["paths"]["source"]))
            if (user, used_target["name"]) in SEAM_LIBRARIES:
                continue
            if not allowed(user, used, None):
                errors.append(f"link: {target['name']} ({user}) uses "
                              f"{used_target['name']} ({used})")


def resolve(name, including_dir, include_dirs):
    for d in [including_dir, *include_dirs]:
        candidate = os.path.join(d, name)
        if os.path.isfile(candidate):
            return os.path.realpath(candidate)
    return None


def check_includes(targets, source_root, errors):
    # Every file a target compiles, with the include path it is compiled with; the
    # headers are followed with the same path.
    seen = set()
    for target in targets.values():
        groups = target.get("compileGroups", [])
        for source in target.get("sources", []):
            if "compileGroupIndex" not in source:
                continue
            group = groups[source["compileGroupIndex"]]
            include_dirs = [i["path"] for i in group.get("includes", [])]
            pending = [os.path.realpath(os.path.join(source_root, source["path"]))]
            while pending:
                path = pending.pop()
                key = (path, tuple(include_dirs))
                if key in seen or not path.endswith(SOURCE_SUFFIXES):
                    continue
                seen.add(key)
                user = folder_of(path)
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        text = f.read()
                except OSError:
                    continue
                for name in INCLUDE.findall(text):
                    found = resolve(name, os.path.dirname(path), include_dirs)
                    if found is None:
                        continue
                    used = folder_of(found)
                    used_rel = os.path.relpath(found, ROOT)
                    if not allowed(user, used, used_rel):
                        errors.append(f"include: {os.path.relpath(path, ROOT)} includes "
                                      f"{used_rel}")
                    pending.append(found)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    errors = []
    counts = []
    BUILD_ROOTS.extend(os.path.realpath(b) for b in sys.argv[1:])
    for build in sys.argv[1:]:
        targets, source_root = read_codemodel(build)
        check_links(targets, source_root, errors)
        check_includes(targets, source_root, errors)
        counts.append(f"{len(targets)} targets in {os.path.basename(os.path.normpath(build))}")
    for e in sorted(set(errors)):
        print(e, file=sys.stderr)
    if errors:
        print(f"check-deps: {len(set(errors))} uses run against the folder order",
              file=sys.stderr)
        return 1
    print(f"check-deps: {', '.join(counts)}, no use runs against the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
