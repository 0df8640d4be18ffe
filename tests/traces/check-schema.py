#!/usr/bin/env python3
"""Checks every line of the given traces against the published schema with an independent
validator (python3-jsonschema): check-schema.py SCHEMA TRACE..."""
import json
import sys

import jsonschema


def main():
    schema_path, traces = sys.argv[1], sys.argv[2:]
    with open(schema_path, encoding="utf-8") as handle:
        validator = jsonschema.Draft7Validator(json.load(handle))
    if not traces:
        print("No trace to check.", file=sys.stderr)
        return 2
    faults = 0
    for trace in traces:
        with open(trace, encoding="utf-8") as handle:
            for number, text in enumerate(handle, 1):
                if not text.strip():
                    continue
                errors = sorted(validator.iter_errors(json.loads(text)), key=lambda e: e.path)
                if errors:
                    faults += 1
                    print(f"{trace}:{number}: {errors[0].message}", file=sys.stderr)
    print(f"{len(traces)} traces checked against {schema_path}: {faults} lines fail.")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
