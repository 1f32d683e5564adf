#!/usr/bin/env python3
"""Checks model files against the model files' JSON Schema, as an editor would.

The schema itself must be a valid schema, every model file given must pass it, and
a few faulty models must not (the schema knows each block type's fields).

Usage: check_model_files.py SCHEMA MODEL.json...
"""
import copy
import json
import sys

import jsonschema


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = False
    models = []
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            model = json.load(f)
        models.append(model)
        for error in validator.iter_errors(model):
            print(f"{path}: {error.json_path}: {error.message}", file=sys.stderr)
            failed = True

    def broken(change):
        model = copy.deepcopy(models[0])
        change(model)
        return model

    def first_block_with(field):
        return next(b for b in models[0]["blocks"] if b.get(field))

    param_block = first_block_with("parameters")["name"]
    input_block = first_block_with("inputs")["name"]

    def block(model, name):
        return next(b for b in model["blocks"] if b["name"] == name)

    faults = {
        "unknown block type": lambda m: block(m, param_block).update(type="Gain_FiP32"),
        "unknown parameter": lambda m: block(m, param_block)["parameters"].update(gian=1),
        "missing parameter": lambda m: block(m, param_block)["parameters"].popitem(),
        "FiP16 out of range": lambda m: block(m, param_block)["parameters"].update(
            {next(iter(block(m, param_block)["parameters"])): 2.5}),
        "unknown input": lambda m: block(m, input_block)["inputs"].update(inn="x.out"),
        "source that names no signal": lambda m: block(m, input_block)["inputs"].update(
            {next(iter(block(m, input_block)["inputs"])): "nowhere"}),
        "unknown field": lambda m: m.update(sampleRate=10000),
        "unknown board": lambda m: m.update(board="f103"),
        "scope without a size": lambda m: m.update(scope={}),
    }
    for what, change in faults.items():
        if validator.is_valid(broken(change)):
            print(f"the schema lets a model with a fault pass: {what}", file=sys.stderr)
            failed = True
    if failed:
        return 1
    print(f"check_model_files: {len(models)} model files pass the schema, "
          f"{len(faults)} faulty models do not")
    return 0


if __name__ == "__main__":
    sys.exit(main())
