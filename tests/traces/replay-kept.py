#!/usr/bin/env python3
"""Replays the kept traces: replay-kept.py CORPUS PLUGIN VALIDATE [ARG...]

Every recorded session of linux/, mingw/, msvc/, mingw64/ and msvc64/ must reproduce against PLUGIN; every trace
of expected.tsv must give the exit status and the text its row names ({trace} standing for the
trace as named on the command line), replayed with the options of its fourth column if it has
one. VALIDATE is the command of qelext-validate, with its emulator."""
import pathlib
import subprocess
import sys


def replay(validate, trace, plugin, options=()):
    # Under Wine on a busy machine a run can end with status 1 and not a word (seen once in a CI
    # run on two processors, on a trace that qelext-validate refuses with a sentence before it
    # starts any child). qelext-validate never exits without saying why, so under an emulator such
    # a run is tried once more, and said so; a second silent end is reported like any other.
    for attempt in range(2):
        done = subprocess.run(validate + list(options) + ["--replay", str(trace), plugin], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        said = (done.stdout + done.stderr).decode("utf-8", "replace").replace("\r", "")
        if done.returncode != 1 or said.strip() or len(validate) == 1 or attempt == 1:
            break
        print(f"{trace}: the replay ended with status 1 and said nothing; running it once more.")
    return done.returncode, said


def main():
    corpus, plugin, validate = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    expected = []
    for world in ("linux", "mingw", "msvc", "mingw64", "msvc64"):
        for trace in sorted((corpus / world).glob("*.jsonl")):
            expected.append((trace, 0, "Reproduced the session of {trace}", []))
    sessions = len(expected)
    for row in (corpus / "expected.tsv").read_text(encoding="utf-8").splitlines():
        if row.startswith("#") or not row.strip():
            continue
        name, status, says, *options = row.split("\t")
        expected.append((corpus / name, int(status), says, options[0].split() if options else []))
    failures = []
    for trace, status, says, options in expected:
        seen, said = replay(validate, trace, plugin, options)
        wanted = says.replace("{trace}", str(trace))
        if seen != status or wanted not in said:
            given = " ".join(options + ["--replay", str(trace)])
            failures.append(f"{given}: expected exit {status} and \"{wanted}\", seen exit {seen} and:\n{said}")
    if failures:
        print("Kept traces that no longer replay as they did:\n" + "\n".join(failures))
        return 1
    print(f"{sessions} recorded sessions reproduced; {len(expected) - sessions} hand-made traces answered "
          "as their rows say.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
