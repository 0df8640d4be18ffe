#!/usr/bin/python3
"""The doctor's table: deployment folders, each with one thing wrong, built here from the build's
own plug-in, client library and runtime DLLs. For each, a small host in the folder loads the
plug-in as a host does, and the doctor checks the same folder; the doctor's exit status must be
what the system's rules give (0 exactly where the host loads the plug-in and it runs), the host's
outcome one those rules allow, and the doctor's first sentence must name the file and the fix."""
import argparse
import os
import shutil
import struct
import subprocess
import sys


def parse():
    parser = argparse.ArgumentParser()
    for name in ("doctor", "host", "plugin", "client", "work"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--runtime", default="")
    parser.add_argument("--emulator", default="")
    return parser.parse_args()


ARGS = parse()
WINDOWS = ARGS.plugin.lower().endswith(".dll")
EMULATOR = [part for part in ARGS.emulator.split("|") if part]


def run(command, env=None):
    merged = dict(os.environ)
    merged.update(env or {})
    done = subprocess.run(EMULATOR + command, capture_output=True, text=True, env=merged, timeout=600)
    return done.returncode, done.stdout, done.stderr


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def set_machine(path, machine):
    """The PE header's processor rewritten: to the loader, a DLL of the other size."""
    with open(path, "r+b") as file:
        file.seek(0x3C)
        header = struct.unpack("<I", file.read(4))[0]
        file.seek(header + 4)
        file.write(struct.pack("<H", machine))


def rename_export(path, wanted):
    """One exported name changed in place, as a runtime DLL that lacks that function has it."""
    with open(path, "r+b") as file:
        data = file.read()
        at = data.find(b"\0" + wanted + b"\0")
        assert at >= 0, "the runtime DLL exports " + wanted.decode()
        file.seek(at + len(wanted))
        file.write(b"X")


def first_import(plugin, library):
    """A function the plug-in imports by name from library, read with pefile."""
    import pefile
    pe = pefile.PE(plugin)
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll.decode().lower() == library.lower():
            names = [imp.name for imp in entry.imports if imp.name]
            # One the plug-in calls when it makes its object: a string's allocation.
            for name in names:
                if b"_M_create" in name:
                    return name
            return names[0]
    raise AssertionError("the plug-in imports nothing from " + library)


def folder(row):
    path = os.path.join(ARGS.work, row)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    shutil.copy(ARGS.host, path)
    shutil.copy(ARGS.plugin, path)
    shutil.copy(ARGS.client, path)
    for dll in filter(None, ARGS.runtime.split("|")):
        shutil.copy(dll, path)
    return path


CLIENT = os.path.basename(ARGS.client)
PLUGIN = os.path.basename(ARGS.plugin)
HOST = os.path.basename(ARGS.host)
OTHER_MACHINE = 0x8664 if WINDOWS else None


def row_complete(path):
    return {}


def row_vendor_missing(path):
    os.remove(os.path.join(path, CLIENT))
    return {}


def row_runtime_missing(path):
    os.remove(os.path.join(path, "libwinpthread-1.dll"))
    return {}


def row_client_other_size(path):
    set_machine(os.path.join(path, CLIENT), OTHER_MACHINE)
    return {}


def row_plugin_other_size(path):
    set_machine(os.path.join(path, PLUGIN), OTHER_MACHINE)
    return {}


def row_runtime_lacks_function(path):
    runtime = os.path.join(path, "libstdc++-6.dll")
    rename_export(runtime, first_import(ARGS.plugin, "libstdc++-6.dll"))
    return {}


def row_only_through_path(path):
    elsewhere = os.path.join(path, "elsewhere")
    os.makedirs(elsewhere)
    shutil.move(os.path.join(path, CLIENT), elsewhere)
    if WINDOWS:
        return {"WINEPATH": windows_path(elsewhere)}
    return {"LD_LIBRARY_PATH": elsewhere}


def row_two_copies(path):
    elsewhere = os.path.join(path, "elsewhere")
    os.makedirs(elsewhere)
    shutil.copy(ARGS.client, elsewhere)
    if WINDOWS:
        return {"WINEPATH": windows_path(elsewhere)}
    return {"LD_LIBRARY_PATH": elsewhere}


# row, how the folder is made, whether the loader loads it and it runs, what the host may say,
# what the doctor's first sentence names.
ROWS = [
    ("complete", row_complete, True, ("answers",), None),
    ("vendor library missing", row_vendor_missing, False, ("load-fails 126", "load-fails " + CLIENT),
     "cannot find " + CLIENT),
    # Windows refuses a dependency of the other size with 193; Wine passes over it and says 126.
    ("client library of the other size", row_client_other_size, False, ("load-fails 193", "load-fails 126",
     "load-fails " + CLIENT), CLIENT + " in "),
    ("plug-in of the other size", row_plugin_other_size, False, ("load-fails 193",), "The plug-in "),
    ("client library found only through the path", row_only_through_path, True, ("answers",),
     "is found only through"),
    ("two copies of the client library", row_two_copies, True, ("answers",), "two copies of " + CLIENT),
]
if WINDOWS:
    ROWS += [
        # The host needs the runtime itself, so it does not start (Windows shows error 126 for it).
        ("runtime DLL missing", row_runtime_missing, False, ("load-fails 126", "crash"),
         "cannot find libwinpthread-1.dll"),
        # Windows refuses the plug-in at load with 127; Wine binds the missing function to a stub
        # that ends the process when it is first called.
        ("runtime DLL lacking a function the plug-in imports", row_runtime_lacks_function, False,
         ("load-fails 127", "crash"), "libstdc++-6.dll in "),
    ]

failures = 0
for name, make, loads, allowed, says in ROWS:
    if not WINDOWS and make in (row_client_other_size, row_plugin_other_size):
        continue  # a 32-bit ELF needs a 32-bit compiler, which the native build does not have
    path = folder(name.replace(" ", "-"))
    env = make(path)
    status, out, err = run([os.path.join(path, HOST)], env)
    outcome = out.strip().splitlines()[0] if out.strip() else ""
    if not outcome.startswith(("answers", "load-fails", "throws", "no-")):
        outcome = "crash"  # the process ended before it could say: at start or at a first call
    doctor = [ARGS.doctor, "--json", windows_path(path) if EMULATOR else path]
    if EMULATOR:
        doctor.insert(3, "--host")
        doctor.insert(4, windows_path(os.path.join(path, HOST)))
    else:
        doctor[2:2] = ["--host", os.path.join(path, HOST)]
    verdict, report, complaint = run(doctor, env)
    import json
    try:
        told = json.loads(report)
    except ValueError:
        print(f"FAIL {name}: the doctor gave no JSON ({verdict}): {report} {complaint}")
        failures += 1
        continue
    first = next((p["says"] for p in told["problems"] if p["severity"] == ("risk" if loads else "stops")), "")
    problems = []
    if not any(outcome.startswith(allowed_one) for allowed_one in allowed):
        problems.append(f"the host's outcome {outcome!r} is none of {allowed}")
    if verdict != (0 if loads else 1):
        problems.append(f"the doctor exits {verdict}, but the loader {'loads' if loads else 'refuses'} it")
    if says is not None and says not in first:
        problems.append(f"the doctor's first sentence {first!r} does not say {says!r}")
    print(f"{'FAIL' if problems else 'ok  '} {name}: loader {outcome}; doctor {verdict}: {first or 'no problems'}")
    for problem in problems:
        print("     " + problem)
    failures += bool(problems)
sys.exit(1 if failures else 0)
