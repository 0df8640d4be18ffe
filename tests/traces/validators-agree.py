#!/usr/bin/env python3
"""The published schema read by an independent validator (python3-jsonschema) and the replay's
compiled-in reading agree on every kept trace: validators-agree.py SCHEMA CORPUS VALIDATE PLUGIN

Where the independent validator refuses a line, the replay refuses the trace at that line or an
earlier one; where it accepts every line, the replay refuses none for its schema. Traces of a later
minor version are left out: there the replay ignores the fields the schema of its own version bars,
as the format says."""
import json
import pathlib
import re
import subprocess
import sys

import jsonschema

OUR_MINOR = 1
# How the replay words a line its schema refuses.
SCHEMA_FAULT = re.compile(r'^Line (\d+) of .*? (has "|lacks its field "|has a field "|is not a well-formed line|has both ")',
                          re.S)
ANY_LINE = re.compile(r"^Line (\d+) of ", re.S)


def first_refused(validator, trace):
    """The first line the independent validator refuses, or None."""
    text = trace.read_bytes().decode("utf-8", "replace")
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except (ValueError, RecursionError):
            continue  # no JSON: the replay's own reading of damage, not the schema's
        if number == 1 and isinstance(value, dict):
            match = re.fullmatch(r"(\d{1,18})\.(\d{1,18})", str(value.get("version", "")))
            if match and int(match.group(1)) == 1 and int(match.group(2)) > OUR_MINOR:
                return "later"
        try:
            if next(validator.iter_errors(value), None) is not None:
                return number
        except RecursionError:
            return number
    return None


def main():
    schema, corpus, validate, plugin = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    with open(schema, encoding="utf-8") as handle:
        validator = jsonschema.Draft7Validator(json.load(handle))
    traces = sorted(corpus.glob("*/*.jsonl"))
    disagreements, compared = [], 0
    for trace in traces:
        refused = first_refused(validator, trace)
        if refused == "later":
            continue
        compared += 1
        done = subprocess.run([validate, "--replay", str(trace), plugin], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        said = done.stderr.decode("utf-8", "replace")
        at = ANY_LINE.match(said)
        if refused is not None:
            if done.returncode != 3 or (at and int(at.group(1)) > refused):
                disagreements.append(f"{trace}: the schema refuses line {refused}; the replay says (exit "
                                     f"{done.returncode}): {said.strip() or done.stdout.decode()[:200]}")
        elif SCHEMA_FAULT.match(said):
            disagreements.append(f"{trace}: the schema accepts every line; the replay says: {said.strip()}")
    if disagreements:
        print("The two readings of the schema disagree:\n" + "\n".join(disagreements))
        return 1
    print(f"{compared} kept traces read alike by both ({len(traces) - compared} of a later minor version "
          "left out).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
