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
PFX once they are stripped, before anything is packed or computed over them.

pack-kit.py --source TAR DIST VERSION COMMIT packs the source kit, qelextapi70-src-VERSION.zip, from
the tar that git archive gives of COMMIT, with README-msvc.txt, THIRD-PARTY-NOTICES.txt and
bom.cdx.json beside the tree; pack-kit.py --check-source ZIP checks those and the BOM's digests."""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import notices  # noqa: E402

epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
# ZIP times start in 1980 and have a resolution of two seconds.
stamp = time.gmtime(max(epoch, 315532800))[:6]


def write_zip(archive: pathlib.Path, name: str, files: dict, executable) -> None:
    """FILES (relative path -> bytes) under the folder NAME, in sorted order, with one time and
    fixed permissions: 0755 for what executable(path) says runs, 0644 for the rest."""
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for relative in sorted(files):
            entry = zipfile.ZipInfo(f"{name}/{relative}", stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3
            entry.external_attr = (0o755 if executable(relative) else 0o644) << 16
            out.writestr(entry, files[relative])


def write_sums(dist: pathlib.Path) -> None:
    with open(dist / "SHA256SUMS", "w") as sums:
        for archive in sorted([*dist.glob("*.zip"), *dist.glob("*.cdx.json")]):
            sums.write(f"{hashlib.sha256(archive.read_bytes()).hexdigest()}  {archive.name}\n")


def crlf(text: str) -> bytes:
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode()


SOURCE_NOTICES = """Third-party notices for {name}

These sources hold no code, data or text of other parties: every file is qelextapi70's own
({license}, LICENSE; .reuse/dep5 records each file's copyright and licence), so there is no
notice of another party to pass on with them.

What a build of them takes in comes from the builder's machine, not from this ZIP, and its notices
are those of where it came from: the plug-in built with Microsoft's compiler (README-msvc.txt)
compiles in the headers of that compiler's C++ library and links the vendor's TVXExtAPI and
Visual C++'s runtime DLLs, under the terms of Visual Studio and of the vendor. The configure step
also reads CLI11, nlohmann/json and valijson for the tools of the same project; the plug-in
compiles in none of them.
"""


def pack_source(tar: pathlib.Path, dist: pathlib.Path, version: str, commit: str) -> None:
    import tarfile
    name = f"qelextapi70-src-{version}"
    files, executable = {}, set()
    with tarfile.open(tar) as archive:
        for member in archive.getmembers():
            if member.issym() or member.islnk():
                sys.exit(f"{tar} holds the link {member.name}, which a ZIP cannot carry to Windows; make it a file.")
            if member.isfile():
                files[member.name] = archive.extractfile(member).read()
                if member.mode & 0o111:
                    executable.add(member.name)
    if files.get("cmake/commit.txt", b"").strip() != commit.encode():
        sys.exit(f"cmake/commit.txt in {tar} does not hold {commit}; make the tar with git archive, which fills it in "
                 "(export-subst in .gitattributes).")
    here = pathlib.Path(__file__).resolve().parent
    ours = json.loads((here / "third-party.json").read_text())["ours"]
    added = {"README-msvc.txt": crlf((here / "README-msvc.txt.in").read_text()
                                     .replace("@VERSION@", version).replace("@COMMIT@", commit)),
             "THIRD-PARTY-NOTICES.txt": crlf(SOURCE_NOTICES.format(name=name, license=ours["license"]))}
    clash = sorted(set(added) & set(files))
    if clash:
        sys.exit(f"The tree of {tar} holds {clash[0]} itself, which the source kit adds; rename one of them.")
    files.update(added)
    os.environ["QELEXT_COMMIT"] = commit
    files["bom.cdx.json"] = notices.bom(name, version, files, {}, {"ours": ours, "components": {}, "binaries": {}})
    dist.mkdir(parents=True, exist_ok=True)
    (dist / (name + ".cdx.json")).write_bytes(files["bom.cdx.json"])
    write_zip(dist / (name + ".zip"), name, files, executable.__contains__)
    write_sums(dist)
    print(f"{dist / (name + '.zip')}  {(dist / (name + '.zip')).stat().st_size / 1e6:.2f} MB, {len(files)} files")


def check_source(archive: pathlib.Path) -> None:
    with zipfile.ZipFile(archive) as z:
        top = archive.stem + "/"
        entries = {i.filename[len(top):]: z.read(i) for i in z.infolist() if not i.is_dir()}
    for needed in ("LICENSE", "THIRD-PARTY-NOTICES.txt", "bom.cdx.json", "README-msvc.txt"):
        if needed not in entries:
            sys.exit(f"{archive.name} holds no {needed}; pack it with scripts/kit.")
    if entries["LICENSE"] != (pathlib.Path(__file__).resolve().parent.parent / "LICENSE").read_bytes():
        sys.exit(f"The LICENSE of {archive.name} is not the repository's LICENSE.")
    beside = archive.with_name(archive.stem + ".cdx.json")
    if not beside.is_file() or beside.read_bytes() != entries["bom.cdx.json"]:
        sys.exit(f"{beside.name} beside the ZIPs is missing or differs from the bom.cdx.json in {archive.name}.")
    document = json.loads(entries["bom.cdx.json"])
    listed = {c["name"]: c["hashes"][0]["content"] for c in document["components"] if c["type"] == "file"}
    actual = {p: hashlib.sha256(d).hexdigest() for p, d in entries.items() if p != "bom.cdx.json"}
    if listed != actual:
        wrong = sorted(set(listed.items()) ^ set(actual.items()))[0][0]
        sys.exit(f"The bill of materials of {archive.name} does not list {wrong} with the digest of its bytes in the ZIP.")
    print(f"{archive.name}: {len(actual)} files, each in its bill of materials with its digest")


if sys.argv[1:2] == ["--source"] and len(sys.argv) == 6:
    pack_source(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[4], sys.argv[5])
    sys.exit(0)
if sys.argv[1:2] == ["--check-source"] and len(sys.argv) == 3:
    check_source(pathlib.Path(sys.argv[2]))
    sys.exit(0)

stage, dist, version, objcopy = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4]
processor = sys.argv[5]
signer = sys.argv[sys.argv.index("--sign") + 1] if "--sign" in sys.argv[6:] else None
if signer:
    shutil.rmtree(stage / "signed", ignore_errors=True)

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
    write_zip(archive, name, files, lambda relative: relative.endswith((".exe", ".dll")))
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

write_sums(dist)
for archive in sorted(archives):
    print(f"{archive}  {archive.stat().st_size / 1e6:.2f} MB")
