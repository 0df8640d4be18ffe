#!/usr/bin/env python3
"""scripts/check-hardening.py [--objdump PROGRAM] [--version VERSION] PATH...

Reads every Windows binary (.dll, .exe) in the PATHs (files, or folders searched whole) and holds
each to the protections that the system applies only when the image asks for them, since Wine,
which runs every test here, enforces none of them:

- ASLR (DYNAMIC_BASE) and DEP (NX_COMPAT); at 64 bits ASLR over the whole address space
  (HIGH_ENTROPY_VA);
- no section both writable and executable;
- at 32 bits, where exception frames are linked on the stack through fs:0: a SafeSEH table that
  lists every handler the image registers (read from its code: the handler it stores just before
  it links a frame), or NO_SEH and no frame linked at all. An image that links frames while
  marked NO_SEH, or whose handlers are missing from its table, ends at its first exception on
  Windows, where the system validates handlers;
- built for Microsoft's C++ runtime: a load configuration that names the stack cookie (so that the
  loader gives it a secret value) and Control Flow Guard's tables (GUARD_CF);
- a version resource of VERSION (by default the one in this tree's CMakeLists.txt), in its fixed
  part and in its strings, with every string that Explorer and Windows Installer read, and the
  file's own name as OriginalFilename. Without one, Windows Installer replaces or keeps the file by
  date rules instead of by version.

The runtime DLLs that the kits redistribute as Debian built them are reported, not held to the
rules. Prints one row per binary, then a sentence per problem; exits 1 when there is one, 2 when
it cannot check what it is given.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys

import pefile

# Redistributed as their builder left them.
REDISTRIBUTED = {"libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}
MICROSOFT_RUNTIME = {"msvcp140.dll", "vcruntime140.dll"}

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
NO_SEH = 0x0400
GUARD_CF = 0x4000
SCN_EXECUTE = 0x20000000
SCN_WRITE = 0x80000000
CF_INSTRUMENTED = 0x00000100

VERSION_STRINGS = ("FileVersion", "ProductVersion", "ProductName", "FileDescription", "OriginalFilename",
                   "LegalCopyright")
PROJECT_VERSION = re.compile(r"^project\(qelextapi70\s+VERSION\s+(\d+\.\d+\.\d+)\s", re.MULTILINE)

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*?)\s*(?:#.*)?$")
MEMORY = re.compile(r"^(-?0x[0-9a-f]+|-?\d+)?\((%\w+)\)$")


def binaries(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in sorted(os.walk(path)):
                for name in sorted(names):
                    if name.lower().endswith((".dll", ".exe")):
                        yield os.path.join(folder, name)
        else:
            yield path


def imports(pe):
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        names = {symbol.name.decode() for symbol in entry.imports if symbol.name}
        found[entry.dll.decode().lower()] = names
    return found


def memory_operand(text):
    match = MEMORY.match(text)
    if not match:
        return None
    return (int(match.group(1) or "0", 0), match.group(2))


def registered_handlers(objdump, path):
    """The frames the code links through fs:0: (address, handler VA or None) for each.

    Every write to fs:0 links a frame, but one whose value was loaded from memory, which puts back
    the frame that was there before (the record's link field). A frame whose record's address was
    taken with lea has its handler read from the store just before, at the record's second word;
    any other frame is counted with its handler unread."""
    try:
        listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True, text=True,
                                 check=True).stdout
    except FileNotFoundError:
        print(f"{objdump} was not found; run scripts/install-deps to install llvm-16, or name another with --objdump.",
              file=sys.stderr)
        sys.exit(2)
    except subprocess.CalledProcessError as error:
        sys.exit(f"{objdump} could not disassemble {path} ({error.stderr.strip()}); check that it is a Windows binary.")
    code = []
    for line in listing.splitlines():
        match = INSTRUCTION.match(line)
        if match:
            code.append((int(match.group(1), 16), match.group(2), match.group(3)))
    frames = []
    for i, (address, mnemonic, operands) in enumerate(code):
        parts = [part.strip() for part in operands.split(",")]
        if len(parts) != 2 or parts[1] != "%fs:0x0":
            continue
        source = parts[0]
        record = None
        restores = False
        if source.startswith("%") and source != "%esp":
            for j in range(i - 1, max(0, i - 256) - 1, -1):
                m, o = code[j][1], [part.strip() for part in code[j][2].split(",")]
                if m.startswith("ret"):
                    break
                if len(o) == 2 and o[1] == source:
                    if m.startswith("lea"):
                        record = memory_operand(o[0])
                    elif m.startswith("mov") and "(" in o[0]:
                        restores = True
                    break
        elif "(" in source:
            restores = True
        if restores:
            continue
        handler = None
        if record is not None:
            offset, base = record
            for j in range(i - 1, max(0, i - 256) - 1, -1):
                m, o = code[j][1], [part.strip() for part in code[j][2].split(",")]
                if m.startswith("ret"):
                    break
                if m.startswith("mov") and len(o) == 2 and o[0].startswith("$") and \
                        memory_operand(o[1]) == (offset + 4, base):
                    handler = int(o[0][1:], 0)
                    break
        frames.append((address, handler))
    return frames


def safe_handlers(pe):
    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if config is None:
        return None
    table = getattr(config.struct, "SEHandlerTable", 0)
    count = getattr(config.struct, "SEHandlerCount", 0)
    if not table or not count:
        return None
    rva = table - pe.OPTIONAL_HEADER.ImageBase
    data = pe.get_data(rva, 4 * count)
    return {int.from_bytes(data[k:k + 4], "little") for k in range(0, len(data), 4)}


def tree_version():
    """The version in the CMakeLists.txt of the tree this script is in, or None."""
    try:
        text = (pathlib.Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text()
    except OSError:
        return None
    match = PROJECT_VERSION.search(text)
    return match.group(1) if match else None


def version_resource(pe):
    """The version resource's fixed file and product versions (as "a.b.c.d") and its strings, or None
    when the image carries none."""
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None

    def dotted(most, least):
        return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"

    strings = {}
    for group in getattr(pe, "FileInfo", []):
        for entry in group:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode(errors="replace")] = value.decode(errors="replace")
    return (dotted(fixed[0].FileVersionMS, fixed[0].FileVersionLS),
            dotted(fixed[0].ProductVersionMS, fixed[0].ProductVersionLS), strings)


def version_problems(path, pe, version):
    """What the version resource lacks, each as a sentence, and the column of the table."""
    resource = version_resource(pe)
    if resource is None:
        return "NO", [f"{path} carries no version resource, so Windows Installer treats it as unversioned and "
                      f"Explorer shows no version; give its target one with qelext_version_resource() in CMake."]
    file_version, product_version, strings = resource
    problems = []
    missing = [field for field in VERSION_STRINGS if not strings.get(field, "").strip()]
    if missing:
        problems.append(f"{path} has a version resource without {', '.join(missing)}; build it from "
                        f"cmake/VersionResource.rc.in, which has them all.")
    wrong = sorted({found for found in (file_version, product_version, strings.get("FileVersion"),
                                        strings.get("ProductVersion"))
                    if found and found not in (version, f"{version}.0")})
    if wrong:
        problems.append(f"{path} carries version {', '.join(wrong)} instead of {version}; build it again "
                        f"from the sources of {version}.")
    named = strings.get("OriginalFilename", "")
    if named and named.lower() != os.path.basename(path).lower():
        problems.append(f"{path} is named {named} in its version resource (OriginalFilename); give the file "
                        f"that name, or its target the resource of its own.")
    return strings.get("FileVersion", "?") if not problems else "NO", problems


def check(path, objdump, version):
    """The row of the table for one binary, and the problems found in it."""
    name = os.path.basename(path)
    try:
        pe = pefile.PE(path, fast_load=True)
    except (OSError, pefile.PEFormatError) as error:
        return {}, [f"{path} could not be read as a Windows binary ({error}); pass .dll and .exe files."]
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    wide = pe.OPTIONAL_HEADER.Magic == 0x20B
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    imported = imports(pe)
    # Microsoft's linkers (and lld-link) write their version, 14, into the header; GNU ld writes its
    # own, 2.x. A module of Microsoft's C++ ABI imports its runtime besides.
    microsoft = pe.OPTIONAL_HEADER.MajorLinkerVersion >= 6 or bool(MICROSOFT_RUNTIME & imported.keys())
    world = "Microsoft" if microsoft else "MinGW"
    held = name.lower() not in REDISTRIBUTED
    row = {"file": path, "bits": 64 if wide else 32, "world": world if held else "redistributed"}
    problems = []

    def need(condition, column, what, fix):
        row[column] = "yes" if condition else "NO"
        if not condition:
            problems.append(f"{path} {what}; {fix}.")

    need(flags & DYNAMIC_BASE, "ASLR", "is not relocatable (no DYNAMIC_BASE)",
         "link it with /DYNAMICBASE or --dynamicbase")
    need(flags & NX_COMPAT, "NX", "does not ask for data execution prevention (no NX_COMPAT)",
         "link it with /NXCOMPAT or --nxcompat")
    if wide:
        need(flags & HIGH_ENTROPY_VA, "HEVA", "does not take ASLR over the whole 64-bit address space (no HIGH_ENTROPY_VA)",
             "link it with /HIGHENTROPYVA or --high-entropy-va")
    else:
        row["HEVA"] = "-"
    mixed = [section.Name.rstrip(b"\0").decode(errors="replace") for section in pe.sections
             if section.Characteristics & SCN_WRITE and section.Characteristics & SCN_EXECUTE]
    need(not mixed, "W^X", f"has sections both writable and executable ({', '.join(mixed)})",
         "keep code and data in sections of their own")

    if wide:
        row["SEH"] = "tables"
    elif not held:
        # Not held to the rules: its code is not read.
        row["SEH"] = "NO_SEH" if flags & NO_SEH else "SafeSEH" if safe_handlers(pe) else "no table"
    else:
        frames = registered_handlers(objdump, path)
        table = safe_handlers(pe)
        unread = [address for address, handler in frames if handler is None]
        base = pe.OPTIONAL_HEADER.ImageBase
        unlisted = sorted({handler for _, handler in frames if handler is not None
                           and (table is None or handler - base not in table)})
        linked = f"{len(frames)} exception frame{'' if len(frames) == 1 else 's'}"
        if flags & NO_SEH:
            row["SEH"] = f"NO_SEH, {len(frames)} frames"
            fix = ("link it with /SAFESEH and the start-up library's load configuration" if microsoft else
                   "find the code that links them, which GCC's own code never does, or link the image "
                   "without --no-seh")
            if frames:
                problems.append(f"{path} is marked as registering no exception handler (NO_SEH) but links "
                                f"{linked}, whose handlers Windows then refuses; {fix}.")
            seh_imports = sorted(symbol for names in imported.values() for symbol in names
                                 if symbol == "__C_specific_handler" or symbol.startswith("_except_handler"))
            if seh_imports:
                problems.append(f"{path} is marked NO_SEH but imports {', '.join(seh_imports)}, which only "
                                f"code that registers handlers uses; {fix}.")
        elif table is None:
            row["SEH"] = f"no table, {len(frames)} frames"
            fix = ("link it with /SAFESEH and the start-up library's load configuration" if microsoft else
                   "link it with --no-seh if it registers no handler, as GCC's code does not")
            problems.append(f"{path} has neither a SafeSEH table nor NO_SEH, so Windows cannot tell its "
                            f"exception handlers from forged ones; {fix}.")
        else:
            row["SEH"] = f"SafeSEH {len(table)}, {len(frames)} frames"
            if unlisted:
                listed = ", ".join(f"0x{handler:X}" for handler in unlisted[:3])
                problems.append(f"{path} registers exception handlers that its SafeSEH table does not list "
                                f"({listed}{', …' if len(unlisted) > 3 else ''}); build every object with "
                                f"SafeSEH information and link with /SAFESEH.")
        if unread and not flags & NO_SEH:
            problems.append(f"{path} links an exception frame at 0x{unread[0]:X} whose handler this check "
                            f"cannot read, so it cannot say that the SafeSEH table lists it; link the frame "
                            f"as the compiler does, with its record's address taken by lea.")

    if microsoft and held:
        config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
        cookie = getattr(config.struct, "SecurityCookie", 0) if config else 0
        need(config is not None and cookie, "cookie", "has no load configuration naming its stack cookie, "
             "so the cookie keeps the value every image is built with", "link it with the start-up library's "
             "load configuration (qelext_load_config.lib)")
        guard_flags = getattr(config.struct, "GuardFlags", 0) if config else 0
        table = getattr(config.struct, "GuardCFFunctionTable", 0) if config else 0
        need(flags & GUARD_CF and guard_flags & CF_INSTRUMENTED and table, "CFG",
             "has no Control Flow Guard (GUARD_CF and the guard tables)", "compile and link it with /guard:cf")
    else:
        row["cookie"] = row["CFG"] = "-"
    if held:
        row["version"], found = version_problems(path, pe, version)
        problems += found
    else:
        row["version"] = "-"
    if not held:
        problems = []
    return row, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="llvm-objdump-16")
    parser.add_argument("--version", help="the version every binary must carry (default: this tree's)")
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args()
    version = options.version or tree_version()
    if not version:
        print("The version to hold the binaries to is unknown: no CMakeLists.txt with project(qelextapi70 VERSION "
              "...) is beside this script; name it with --version.", file=sys.stderr)
        sys.exit(2)
    rows, problems = [], []
    missing = [path for path in options.paths if not os.path.exists(path)]
    if missing:
        print(f"{missing[0]} does not exist; name the binaries or folders to check.", file=sys.stderr)
        sys.exit(2)
    for path in binaries(options.paths):
        row, found = check(path, options.objdump, version)
        if row:
            rows.append(row)
        problems += found
    if not rows and not problems:
        sys.exit(f"No Windows binary was found in {', '.join(options.paths)}; name the files or folders to check.")
    columns = ["file", "bits", "world", "ASLR", "NX", "HEVA", "W^X", "SEH", "cookie", "CFG", "version"]
    if rows:
        widths = {column: max([len(column)] + [len(str(row[column])) for row in rows]) for column in columns}
        print("  ".join(column.ljust(widths[column]) for column in columns))
        for row in rows:
            print("  ".join(str(row[column]).ljust(widths[column]) for column in columns))
    for problem in problems:
        print(problem, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
