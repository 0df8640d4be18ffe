#!/usr/bin/python3
"""The doctor's table: deployment folders, each with one thing wrong, built here from the build's
own plug-in, client library and runtime DLLs. For each, a small host in the folder loads the
plug-in as a host does, and the doctor checks the same folder; the doctor's exit status must be
what the system's rules give (0 exactly where the host loads the plug-in and it runs), the host's
outcome one those rules allow, and the doctor's first sentence must name the file and the fix.
Every run of the doctor is held to a bound of memory and processor time that the harness sets, so
that a file that makes it read without end fails its row rather than the machine."""
import argparse
import os
import resource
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
    # The scripted client library of the other C++ world's build, where that build is there.
    parser.add_argument("--other-client", default="")
    # A sanitizer's shadow memory takes more address space than any bound would leave.
    parser.add_argument("--no-memory-bound", action="store_true")
    return parser.parse_args()


ARGS = parse()
WINDOWS = ARGS.plugin.lower().endswith(".dll")
EMULATOR = [part for part in ARGS.emulator.split("|") if part]


# The doctor reads each file whole and no more than a few times its size of tables, in well under a
# second. Natively the bound is on its address space (some 20 MiB without any folder); Wine's own
# address space is mostly reserved and never used, so there it is on the memory it commits (some
# 70 MiB at 32 bits).
BOUND = None if ARGS.no_memory_bound else (resource.RLIMIT_DATA, 128 << 20) if EMULATOR else (resource.RLIMIT_AS, 64 << 20)


def bounded():
    if BOUND:
        resource.setrlimit(BOUND[0], (BOUND[1], BOUND[1]))
    resource.setrlimit(resource.RLIMIT_CPU, (10, 10))


def run(command, env=None, bound=False):
    merged = dict(os.environ)
    merged.update(env or {})
    # Under Wine on a busy machine a process can die in Wine's own start-up and end with status 1
    # and not a word (the doctor did once in a CI run on two processors). Neither program ends so
    # itself: the doctor with --json always writes its document, and the host exits with 0, 3, 4
    # or 5, or crashes with an exception's code. So such a run is tried once more under an
    # emulator, and said so.
    for attempt in range(2):
        try:
            # Under Wine the doctor's work on files is mostly the server's, beyond its own processor
            # time: there the bound is the clock's.
            done = subprocess.run(EMULATOR + command, capture_output=True, text=True, env=merged,
                                  timeout=60 if bound else 600, preexec_fn=bounded if bound else None)
        except OSError as error:
            return None, "", str(error)  # a host that is no program does not start
        except subprocess.TimeoutExpired:
            return None, "", "it ran past the harness's bound of 60 s"
        if done.returncode != 1 or done.stdout.strip() or done.stderr.strip() or not EMULATOR or attempt == 1:
            break
        print(f"{os.path.basename(command[0])} ended with status 1 and said nothing; running it once more.")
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


def imports_of(path):
    import pefile
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


# Microsoft's C++ world: the plug-in takes its runtime from the system folder, where Wine has its
# own msvcp140.dll and vcruntime140*.dll; MinGW's world ships its runtime DLLs beside the host.
MICROSOFT = WINDOWS and "msvcp140.dll" in imports_of(ARGS.plugin)


def is_64_bit(path):
    with open(path, "rb") as file:
        data = file.read(0x400)
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, header + 4)[0] == 0x8664


# The processor of the other size: x86-64 beside a 32-bit build, x86 beside a 64-bit one.
OTHER_MACHINE = (0x14C if is_64_bit(ARGS.plugin) else 0x8664) if WINDOWS else None


def wine_runtime(name):
    """Wine's own copy of a Visual C++ runtime DLL of the plug-in's size."""
    folders = (["/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"]
               if is_64_bit(ARGS.plugin) else
               ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows"])
    for one in folders:
        if os.path.isfile(os.path.join(one, name)):
            return os.path.join(one, name)
    raise AssertionError("Wine has no " + name + " in " + ", ".join(folders))


def set_file_version(path, version):
    """A version resource, of the given file version, added to a DLL that carries none, in a new
    last section: to the doctor, a runtime DLL of that version."""
    import pefile
    pe = pefile.PE(path)
    assert pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].Size == 0, path + " has resources already"
    high = (version[0] << 16) | version[1]
    low = (version[2] << 16) | version[3]
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, high, low, high, low, 0x3F, 0, 0x40004, 2, 0, 0, 0)
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    info = struct.pack("<3H", 6 + len(key) + 2 + len(fixed), len(fixed), 0) + key + b"\0\0" + fixed
    alignment = pe.OPTIONAL_HEADER.SectionAlignment
    last = max(pe.sections, key=lambda s: s.VirtualAddress)
    address = (last.VirtualAddress + max(last.Misc_VirtualSize, last.SizeOfRawData) + alignment - 1) \
        // alignment * alignment

    def directory(entry_id, offset, leaf=False):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, offset | (0 if leaf else 0x80000000))
    # Root, type RT_VERSION, name 1, language 0x409, then the data entry and the data.
    resource = directory(16, 24) + directory(1, 48) + directory(0x409, 72, leaf=True)
    resource += struct.pack("<IIII", address + 88, len(info), 0, 0) + info
    raw_alignment = pe.OPTIONAL_HEADER.FileAlignment
    data = bytearray(pe.write())
    table = pe.sections[-1].get_file_offset() + 40
    assert table + 40 <= pe.OPTIONAL_HEADER.SizeOfHeaders, "no room for another section header"
    raw = (len(data) + raw_alignment - 1) // raw_alignment * raw_alignment
    size = (len(resource) + raw_alignment - 1) // raw_alignment * raw_alignment
    data[table:table + 40] = struct.pack("<8sIIIIIIHHI", b".rsrc", len(resource), address, size, raw,
                                         0, 0, 0, 0, 0x40000040)
    data += b"\0" * (raw - len(data)) + resource + b"\0" * (size - len(resource))
    sections_at = pe.FILE_HEADER.get_file_offset() + 2
    struct.pack_into("<H", data, sections_at, pe.FILE_HEADER.NumberOfSections + 1)
    optional = pe.OPTIONAL_HEADER.get_file_offset()
    struct.pack_into("<I", data, optional + 56, (address + len(resource) + alignment - 1) // alignment * alignment)
    resources = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].get_file_offset()
    struct.pack_into("<II", data, resources, address, len(resource))
    pe.close()
    with open(path, "wb") as file:
        file.write(data)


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


def row_plugin_other_size_no_host_named(path):
    """The same in a folder of two programs of the host's size, with no --host: the programs, not
    the plug-in, tell the host's size."""
    shutil.copy(os.path.join(path, HOST), os.path.join(path, "another-" + HOST))
    return row_plugin_other_size(path)


def row_runtime_lacks_function(path):
    runtime = os.path.join(path, "libstdc++-6.dll")
    rename_export(runtime, first_import(ARGS.plugin, "libstdc++-6.dll"))
    return {}


def row_old_visual_cpp_runtime(version):
    def make(path):
        runtime = os.path.join(path, "msvcp140.dll")
        shutil.copy(wine_runtime("msvcp140.dll"), runtime)
        set_file_version(runtime, version)
        return {}
    return make


def row_other_world_client(path):
    """The other world's scripted client library, with the runtime DLLs it ships with where it is
    MinGW's, in place of this world's."""
    shutil.copy(ARGS.other_client, path)
    bin_folder = os.path.join(os.path.dirname(os.path.dirname(ARGS.other_client)), "bin")
    for name in os.listdir(bin_folder) if os.path.isdir(bin_folder) else []:
        if name.lower().startswith(("libstdc++", "libgcc_s_", "libwinpthread")):
            shutil.copy(os.path.join(bin_folder, name), path)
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


BITS = 64 if WINDOWS and is_64_bit(ARGS.plugin) else 32
MACHINE = 0x8664 if BITS == 64 else 0x14C


def pe_dll(data, directories):
    """A DLL of the build's size with one section at 0x1000 holding data, and the given data
    directories (index: (address, size)), as a linker lays one out."""
    wide = BITS == 64
    optional_size = 240 if wide else 224
    headers = 0x200
    raw = (len(data) + 0x1FF) // 0x200 * 0x200
    image = 0x1000 + (len(data) + 0xFFF) // 0x1000 * 0x1000
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    file_header = struct.pack("<4sHHIIIHH", b"PE\0\0", MACHINE, 1, 0, 0, 0, optional_size,
                              0x2022 if wide else 0x2102)
    tables = b"".join(struct.pack("<II", *directories.get(i, (0, 0))) for i in range(16))
    if wide:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0, raw, 0, 0, 0x1000, 0x180000000,
                               0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, image, headers, 0, 3, 0x160, 1 << 20, 1 << 12,
                               1 << 20, 1 << 12, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10B, 14, 0, 0, raw, 0, 0, 0x1000, 0x1000,
                               0x10000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, image, headers, 0, 3, 0x140,
                               1 << 20, 1 << 12, 1 << 20, 1 << 12, 0, 16)
    section = struct.pack("<8sIIIIIIHHI", b".data", len(data), 0x1000, raw, headers, 0, 0, 0, 0, 0xC0000040)
    head = dos + file_header + optional + tables + section
    return head + bytes(headers - len(head)) + data + bytes(raw - len(data))


# The hostile files are half a megabyte: room for tables that, read as they point, never end.
HOSTILE_SIZE = 1 << 19


def hostile_imports(distinct):
    """20,000 import descriptors sharing one lookup table: of one missing DLL, the table's every
    entry naming the same long function; or of 20,000 missing DLLs, each a search of its own."""
    thunk = 8 if BITS == 64 else 4
    descriptors = 20000
    names = 0x1000 + 20 * (descriptors + 1)
    function = names + 32 * (descriptors if distinct else 1)
    long = 4 if distinct else 4000
    table = function + long + 4
    entries = 1 if distinct else (HOSTILE_SIZE - 0x200 - (table - 0x1000)) // thunk - 1
    data = b"".join(struct.pack("<IIIII", table, 0, 0, names + (32 * d if distinct else 0), table)
                    for d in range(descriptors)) + bytes(20)
    data += b"".join(("hostile-missing-%05d.dll" % d).encode().ljust(32, b"\0")
                     for d in range(descriptors if distinct else 1))
    data += b"\0\0" + b"A" * long + b"\0\0"
    data += struct.pack("<Q" if thunk == 8 else "<I", function) * entries + bytes(thunk)
    return pe_dll(data, {1: (0x1000, 20 * (descriptors + 1))})


def hostile_exports():
    """An export table claiming 0xFFFFFFFF names, as many of them as fit naming one long name."""
    name = 0x1000 + 40
    table = name + 4004
    entries = (HOSTILE_SIZE - 0x200 - (table - 0x1000)) // 4
    data = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, name, 1, 0, 0xFFFFFFFF, 0, table, 0)
    data += b"B" * 4000 + b"\0" * 4 + struct.pack("<I", name) * entries
    return pe_dll(data, {0: (0x1000, 40)})


def hostile_shared_exports():
    """An export table of 1.5 million entries in 6 MiB, each naming the same name of 4,000
    characters: read as it points, a thousand times the file's size; the names a reader keeps, or
    room for every entry claimed, would be many times it."""
    name = 0x1000 + 40
    table = name + 4004
    entries = ((6 << 20) - 0x200 - (table - 0x1000)) // 4
    data = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, name, 1, 0, entries, 0, table, 0)
    data += b"C" * 4000 + b"\0" * 4 + struct.pack("<I", name) * entries
    return pe_dll(data, {0: (0x1000, 40)})


def elf_shared_object():
    """An ELF shared object's header and no more: to Windows, no DLL."""
    return struct.pack("<4sBBBB8xHHIQQQIHHHHHH", b"\x7fELF", 2, 1, 1, 0, 3, 62, 1, 0, 0, 0, 0, 64, 56, 0, 64, 0, 0)


def replaced(name, contents):
    """The file of that name in the folder with other contents."""
    def make(path):
        with open(os.path.join(path, name), "wb") as file:
            file.write(contents() if callable(contents) else contents)
        return {}
    return make


def loaded_end(path):
    """Where the last of the file that the loader maps ends: the end of an ELF file's last
    segment (its debugging sections and section headers lie past it), or a DLL's end (Windows
    maps, or refuses, every section)."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:4] != b"\x7fELF":
        return len(data)
    programs, = struct.unpack_from("<Q", data, 0x20)
    size, count = struct.unpack_from("<HH", data, 0x36)
    segments = [struct.unpack_from("<IIQQQQ", data, programs + size * n) for n in range(count)]
    return max(offset + file_size for kind, _, offset, _, _, file_size in segments if kind == 1)


def too_large(name):
    """The file replaced by 600 MiB of nothing (a sparse file, which costs no disk): larger than
    any library, and refused by its size before any of it is read."""
    def make(path):
        with open(os.path.join(path, name), "wb") as file:
            file.truncate(600 << 20)
        return {}
    return make


def cut_short(name):
    """The file cut halfway through what the loader maps, as a copy that stopped."""
    def make(path):
        target = os.path.join(path, name)
        os.truncate(target, loaded_end(target) // 2)
        return {}
    return make


SYSTEM_LIBRARY = "shared library (ELF)" if not WINDOWS else "DLL"
# The plug-in of the other system: a DLL beside a Linux host, an ELF shared object beside a Windows one.
OTHER_SYSTEM = elf_shared_object if WINDOWS else (lambda: pe_dll(bytes(16), {}))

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
    ("plug-in of the other size, no host named", row_plugin_other_size_no_host_named, False,
     ("load-fails 193",), "-bit, but the host is "),
    ("client library found only through the path", row_only_through_path, True, ("answers",),
     "is found only through"),
    ("two copies of the client library", row_two_copies, True, ("answers",), "two copies of " + CLIENT),
    # What the loader cannot map stops loading there: a file of no library's format, cut short,
    # of the other system, or a text file in the host's place.
    ("plug-in a text file", replaced(PLUGIN, b"not a plug-in\n"), False, ("load-fails",),
     PLUGIN + " is a text file of 14 bytes: it is not a " + SYSTEM_LIBRARY),
    ("plug-in of 0 bytes", replaced(PLUGIN, b""), False, ("load-fails",), " is 0 bytes: it is not a " + SYSTEM_LIBRARY),
    ("plug-in of the other system", replaced(PLUGIN, OTHER_SYSTEM), False, ("load-fails",),
     " is a Linux ELF file: it is not a DLL" if WINDOWS else " is a Windows DLL: it is not a shared library (ELF)"),
    ("client library of 0 bytes", replaced(CLIENT, b""), False, ("load-fails",),
     " is 0 bytes: it is not a " + SYSTEM_LIBRARY + "; put the vendor's " + CLIENT + " there again."),
    ("client library cut short", cut_short(CLIENT), False, ("load-fails", "crash"), " is cut short ("),
    ("client library larger than any library", too_large(CLIENT), False, ("load-fails",),
     " is a file of 600 MiB, larger than any library: it is not a " + SYSTEM_LIBRARY),
    ("host a text file", replaced(HOST, b"not a program\n"), False, ("no-start", "crash"),
     HOST + " is a text file of 14 bytes: it is not a "),
    # Tables that point into one another: the doctor reads them in bounded memory and time.
    ("import descriptors sharing one table", replaced(PLUGIN, lambda: hostile_imports(False)), False,
     ("load-fails",), " is damaged (its tables point into one another" if WINDOWS else " is a Windows DLL: it is not"),
    # The loader fails as it does for the missing vendor library (126), and Wine takes some 20 s
    # to say so here.
    ("import descriptors of 20,000 DLLs", replaced(PLUGIN, lambda: hostile_imports(True)), False, None,
     " exports no InitExtAPI" if WINDOWS else " is a Windows DLL: it is not"),
    ("export table claiming 0xFFFFFFFF names", replaced(PLUGIN, hostile_exports), False,
     ("load-fails", "no-entry", "crash"),
     " is damaged (its export table claims 4294967295 names" if WINDOWS else " is a Windows DLL: it is not"),
    ("export table of 1.5 million names sharing one", replaced(PLUGIN, hostile_shared_exports), False,
     ("load-fails", "no-entry", "crash"),
     " is damaged (its tables point into one another" if WINDOWS else " is a Windows DLL: it is not"),
]
if WINDOWS:
    # A runtime DLL beside the host is taken before any other copy, whatever it holds. The host
    # needs it itself, so it may not start.
    RUNTIME = "msvcp140.dll" if MICROSOFT else "libstdc++-6.dll"
    ROWS.append((RUNTIME + " of 0 bytes beside the host", replaced(RUNTIME, b""), False, ("load-fails", "crash"),
                 " is 0 bytes: it is not a DLL; " + ("remove it, so that Windows takes the one the Visual C++"
                                                     if MICROSOFT else "put the libstdc++-6.dll of the plug-in's kit")))
if WINDOWS and not MICROSOFT:
    ROWS += [
        # The host needs the runtime itself, so it does not start (Windows shows error 126 for it).
        ("runtime DLL missing", row_runtime_missing, False, ("load-fails 126", "crash"),
         "cannot find libwinpthread-1.dll"),
        # Windows refuses the plug-in at load with 127; Wine binds the missing function to a stub
        # that ends the process when it is first called.
        ("runtime DLL lacking a function the plug-in imports", row_runtime_lacks_function, False,
         ("load-fails 127", "crash"), "libstdc++-6.dll in "),
    ]

if MICROSOFT:
    ROWS += [
        # Windows loads an older msvcp140.dll beside the host before the system's, and Microsoft
        # supports no runtime older than the toolset the plug-in was built with: it may lack a
        # function (127) or end the process at a first call. Wine runs its own msvcp140.dll
        # whatever the copy's version says, so the host answers there.
        ("Visual C++ runtime of Visual Studio 2015", row_old_visual_cpp_runtime((14, 0, 24215, 1)), False,
         ("answers", "load-fails 127", "crash"), "is version 14.0.24215.1, older than the 14.38.33135.0"),
        ("Visual C++ runtime of Visual Studio 2022 17.2", row_old_visual_cpp_runtime((14, 32, 31332, 0)), False,
         ("answers", "load-fails 127", "crash"), "is version 14.32.31332.0, older than the 14.38.33135.0"),
        # The Redistributable of the toolset the STL's headers require (Visual Studio 2022 17.9).
        ("Visual C++ runtime of Visual Studio 2022 17.9", row_old_visual_cpp_runtime((14, 38, 33135, 0)), True,
         ("answers",), None),
    ]
if WINDOWS and ARGS.other_client:
    # The client library of the other C++ world: every member under the other compiler's name.
    built_with = "MinGW" if MICROSOFT else "Microsoft's compiler"
    # Windows refuses the plug-in with 127; Wine binds each missing member to a stub that ends the
    # process when it is first called.
    ROWS.append(("client library of the other C++ world", row_other_world_client, False,
                 ("load-fails 127", "crash"), "it is a client library built with " + built_with))

failures = 0
for name, make, loads, allowed, says in ROWS:
    if not WINDOWS and make in (row_client_other_size, row_plugin_other_size, row_plugin_other_size_no_host_named):
        continue  # a 32-bit ELF needs a 32-bit compiler, which the native build does not have
    if make is row_other_world_client and not os.path.isfile(ARGS.other_client):
        print(f"skip {name}: no {ARGS.other_client}; build the other world's build first")
        continue
    path = folder(name.replace(" ", "-").replace("/", "-"))
    env = make(path)
    # A row that only repeats another's outcome for the loader does not run the host again.
    status, out, err = run([os.path.join(path, HOST)], env) if allowed else (0, "", "")
    outcome = out.strip().splitlines()[0] if out.strip() else ""
    if not allowed:
        outcome = "not run"
    elif status is None:
        outcome = "no-start"
    elif not outcome.startswith(("answers", "load-fails", "throws", "no-")):
        outcome = "crash"  # the process ended before it could say: at start or at a first call
    doctor = [ARGS.doctor, "--json", windows_path(path) if EMULATOR else path]
    if make is row_plugin_other_size_no_host_named:
        pass  # the doctor finds the programs itself
    elif EMULATOR:
        doctor.insert(3, "--host")
        doctor.insert(4, windows_path(os.path.join(path, HOST)))
    else:
        doctor[2:2] = ["--host", os.path.join(path, HOST)]
    verdict, report, complaint = run(doctor, env, bound=True)
    import json
    try:
        told = json.loads(report)
    except ValueError:
        print(f"FAIL {name}: the doctor gave no JSON ({verdict}): {report} {complaint}")
        failures += 1
        continue
    first = next((p["says"] for p in told["problems"] if p["severity"] == ("risk" if loads else "stops")), "")
    problems = []
    if allowed and not any(outcome.startswith(allowed_one) for allowed_one in allowed):
        problems.append(f"the host's outcome {outcome!r} is none of {allowed}")
    if verdict != (0 if loads else 1):
        problems.append(f"the doctor exits {verdict}, but the loader {'loads' if loads else 'refuses'} it")
    if says is not None and says not in first:
        problems.append(f"the doctor's first sentence {first!r} does not say {says!r}")
    print(f"{'FAIL' if problems else 'ok  '} {name}: loader {outcome}; doctor {verdict}: {first or 'no problems'}")
    for problem in problems:
        print("     " + problem)
    failures += bool(problems)

# What the doctor is asked about the wrong thing: a usage error (2), whose sentence says what was
# named instead of the file or folder wanted.
complete = os.path.join(ARGS.work, "complete")
plugin_file = os.path.join(complete, PLUGIN)
USAGE = [
    ("a folder given as the plug-in", [complete, "--plugin", complete], " is a folder; name the plug-in's file"),
    ("a folder given as the host", [complete, "--host", complete], " is a folder; name the host's program"),
    ("a file given as the folder", [plugin_file], " is a file, not a folder; name the host's folder"),
]
for name, arguments, says in USAGE:
    shown = [windows_path(argument) if EMULATOR and argument.startswith("/") else argument for argument in arguments]
    verdict, _, complaint = run([ARGS.doctor] + shown, bound=True)
    failed = verdict != 2 or says not in complaint
    print(f"{'FAIL' if failed else 'ok  '} {name}: doctor {verdict}: {complaint.strip()}")
    failures += failed
sys.exit(1 if failures else 0)
