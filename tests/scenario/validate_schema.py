#!/usr/bin/env python3
"""Checks scenario files against docs/scenario.schema.json with python3-jsonschema.

    validate_schema.py SCHEMA FILE...

Checks the schema itself first (exit 2 when it is not a valid 2020-12
schema), then prints one line per file: "FILE: ok" or "FILE: invalid: MESSAGE".
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.Draft202012Validator.check_schema(schema)
    except jsonschema.exceptions.SchemaError as e:
        print(f"schema: {e.message}", file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    for name in sys.argv[2:]:
        with open(name, encoding="utf-8") as f:
            instance = json.load(f)
        errors = sorted(validator.iter_errors(instance), key=lambda e: list(e.path))
        if errors:
            where = "/".join(str(p) for p in errors[0].path)
            print(f"{name}: invalid: {where}: {errors[0].message}")
        else:
            print(f"{name}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
