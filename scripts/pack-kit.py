#!/usr/bin/env python3
"""pack-kit.py STAGE DIST VERSION OBJCOPY PROCESSOR [--sign PFX]

Turns the installed components in STAGE/<component> into the kits in DIST: every DLL and program
loses its symbol table and debug information (--strip-unneeded keeps what loading and unwinding
need) and gains a link to a .debug file, which goes into a debug ZIP of its own, once for each
distinct binary. Text files get CR LF line ends, as Windows editors expect. The ZIPs are
reproducible: entries in sorted order, with the time of SOURCE_DATE_EPOCH and fixed permissions.
The kits are named for PROCESSOR (i686 or x86_64); SHA256SUMS lists every kit in DIST, of both
sizes when both were packed into it.

Every ZIP also gains LICENSE.txt, THIRD-PARTY-NOTICES.txt and bom.cdx.json (scripts/notices.py, from
STAGE/origins.json, which notices.py scan writes before), and the BOM of each ZIP is copied beside it
as NAME.cdx.json, which SHA256SUMS lists too. With --sign, scripts/sign.py signs our binaries with
PFX once they are stripped, before anything is packed or computed over them."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import notices  # noqa: E402

stage, dist, version, objcopy = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
processor = sys.argv[5]
signer = sys.argv[sys.argv.index("--sign") + 1] if "--sign" in sys.argv[6:] else None
if signer:
    shutil.rmtree(stage / "signed", ignore_errors=True)
epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
# ZIP times start in 1980 and have a resolution of two seconds.
stamp = time.gmtime(max(epoch, 315532800))[:6]

kits = {
    "plugin": f"qelextapi70-{version}-Windows-{processor}",
    "standin": f"qelextapi70-standin-{version}-Windows-{processor}",
    "validate": f"qelextapi70-validate-{version}-Windows-{processor}",
    "validate-msvc": f"qelextapi70-validate-msvc-{version}-Windows-{processor}",
    "record": f"qelextapi70-record-{version}-Windows-{processor}",
    "record-msvc": f"qelextapi70-record-msvc-{version}-Windows-{processor}",
}
# The MSVC-ABI build for the kit carries no debug information to strip.
unstripped = {"validate-msvc", "record-msvc"}
debug_name = f"qelextapi70-debug-{version}-Windows-{processor}"
debug_stage = stage / "debug"
shutil.rmtree(debug_stage, ignore_errors=True)
debug_stage.mkdir(parents=True)


# The debug file of each distinct binary (by its content), kept where it was first made: a binary
# that two kits ship (the plug-in, the runtime DLLs) has one debug file, in the first kit's folder.
debug_files = {}
# Each debug file's binary, as origins.json names it: the kit's folder, then the binary's path in it.
debug_origins = {}


def strip(binary: pathlib.Path, component: str) -> None:
    content = hashlib.sha256(binary.read_bytes()).hexdigest()
    symbols = debug_files.get(content)
    if symbols is None:
        # One folder per component: the validator's scripted TVXExtAPI.dll is not the stand-in's.
        symbols = debug_stage / component / (binary.name + ".debug")
        symbols.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run([objcopy, "--only-keep-debug", str(binary), str(symbols)], check=True)
        debug_files[content] = symbols
        debug_origins[symbols.relative_to(debug_stage).as_posix()] = f"{component}/{binary.relative_to(stage / component).as_posix()}"
    subprocess.run([objcopy, "--strip-unneeded", f"--add-gnu-debuglink={symbols}", str(binary)], check=True)


def pack(folder: pathlib.Path, name: str, origin_of) -> pathlib.Path:
    archive = dist / (name + ".zip")
    files = {}
    for path in sorted(p for p in folder.rglob("*") if p.is_file()):
        data = path.read_bytes()
        if path.suffix == ".txt":
            data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        files[path.relative_to(folder).as_posix()] = data
    files.update(notices.extras(stage, name, version, files, origin_of))
    (dist / (name + ".cdx.json")).write_bytes(files["bom.cdx.json"])
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for relative in sorted(files):
            entry = zipfile.ZipInfo(f"{name}/{relative}", stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3
            entry.external_attr = (0o755 if relative.endswith((".exe", ".dll")) else 0o644) << 16
            out.writestr(entry, files[relative])
    return archive


dist.mkdir(parents=True, exist_ok=True)
archives = []
for component, name in kits.items():
    folder = stage / component
    for binary in sorted(folder.rglob("*")):
        if binary.suffix in (".exe", ".dll") and component not in unstripped:
            strip(binary, component)
    if signer:
        subprocess.run([sys.executable, str(pathlib.Path(__file__).with_name("sign.py")), "sign", signer, str(folder),
                        str(stage / "signed")], check=True)
    archives.append(pack(folder, name, lambda path, c=component: f"{c}/{path}" if path.endswith((".exe", ".dll")) else None))
# The debug ZIP says which debuggers read its files.
(debug_stage / "README-debug.txt").write_text(
    (pathlib.Path(__file__).resolve().parent / "README-debug.txt.in").read_text()
    .replace("@VERSION@", version).replace("@PROCESSOR@", processor)
    .replace("@BITS@", "32" if processor == "i686" else "64"))
archives.append(pack(debug_stage, debug_name, debug_origins.get))

with open(dist / "SHA256SUMS", "w") as sums:
    for archive in sorted([*dist.glob("*.zip"), *dist.glob("*.cdx.json")]):
        sums.write(f"{hashlib.sha256(archive.read_bytes()).hexdigest()}  {archive.name}\n")
for archive in sorted(archives):
    print(f"{archive}  {archive.stat().st_size / 1e6:.2f} MB")
