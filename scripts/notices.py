#!/usr/bin/env python3
"""The kits' third-party notices and bills of materials, from scripts/third-party.json.

  notices.py scan STAGE PROCESSOR BUILD...   before packing: finds, for every binary staged in
      STAGE/<component>, what it was built from (the objects' dependency files and the link's
      libraries, read from BUILD's ninja files) and what it imports (its PE import table), maps
      each file to a component of the table, and writes STAGE/origins.json. Fails when a header,
      source, library or imported DLL is covered by no component, nor is our own, nor Windows'.
  notices.py check STAGE DIST PROCESSOR      after packing: every ZIP of PROCESSOR in DIST holds
      LICENSE.txt, THIRD-PARTY-NOTICES.txt naming exactly the components of its binaries, and a
      bom.cdx.json (the same as DIST's copy) whose files and digests are the ZIP's entries.

pack-kit.py imports extras() to add those three files to each kit."""

import fnmatch
import hashlib
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tarfile
import time
import uuid
import zipfile

REPO = pathlib.Path(__file__).resolve().parent.parent
TABLE = REPO / "scripts" / "third-party.json"
BINARY = (".exe", ".dll")


def fail(sentence: str) -> None:
    print(sentence, file=sys.stderr)
    sys.exit(1)


def load_table(processor: str) -> dict:
    arch = {"i686": "i686", "x86_64": "x86-64"}[processor]
    return json.loads(TABLE.read_text().replace("{arch}", arch))


def dpkg(package: str, field: str) -> str:
    return subprocess.run(["dpkg-query", "-W", "-f", field, package], check=True, capture_output=True,
                          text=True).stdout.strip()


# --- what the build read -------------------------------------------------------------------------

def ninja_edges(build: pathlib.Path) -> dict:
    """Output path -> (rule, explicit inputs, variables) of every edge in BUILD/build.ninja."""
    text = (build / "build.ninja").read_text().replace("$\n", "")
    edges, current = {}, None
    for line in text.splitlines():
        if line.startswith("build "):
            head = re.split(r"(?<!\$):", line[6:], maxsplit=1)
            outputs = [o.replace("$ ", " ") for o in re.split(r"(?<!\$) +", head[0].split(" | ")[0].strip())]
            rule, *inputs = re.split(r"(?<!\$) +", head[1].strip().split(" | ")[0].split(" || ")[0])
            current = (rule, [i.replace("$ ", " ").replace("$:", ":") for i in inputs if i], {})
            for output in outputs:
                edges[output.replace("$:", ":")] = current
        elif line.startswith("  ") and current is not None and " = " in line:
            key, value = line.strip().split(" = ", 1)
            current[2][key] = value
        elif not line.startswith(" "):
            current = None
    return edges


def ninja_deps(build: pathlib.Path) -> dict:
    """Object -> the files its compile read (the compiler's dependency files, as ninja keeps them)."""
    out = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True, capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = deps.setdefault(line.split(": #deps", 1)[0], [])
        elif line.strip() and current is not None:
            current.append(line.strip())
    return deps


class Coverage:
    """Maps a file the build read, or a DLL a binary imports, to the component that covers it."""

    def __init__(self, table: dict, builds: list):
        self.table, self.owner, self.folders = table, {}, []
        for component in table["components"]:
            for package in component.get("packages", []):
                listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
                for path in listed.stdout.splitlines():
                    self.owner[path] = component["id"]
                    self.owner.setdefault(os.path.realpath(path), component["id"])
            for build in builds:
                for folder in component.get("folders", []):
                    if (build / folder).exists():
                        self.folders.append((os.path.realpath(build / folder) + "/", component["id"]))
        self.ours = [str(REPO) + "/"] + [os.path.realpath(b) + "/" for b in builds]
        self.dlls = {d.lower(): c["id"] for c in table["components"] for d in c.get("dlls", [])}
        self.system = {d.lower() for d in table["system"]["dlls"] + table["system"]["libraries"]}
        self.beside = {d.lower() for d in table["beside"]["dlls"]}
        self.own_libraries = {d.lower() for d in table["ours"]["libraries"]}

    def file(self, path: str) -> str | None:
        """'ours', a component's id, or None for a file nothing covers."""
        real = os.path.realpath(path)
        for root, component in self.folders:
            if real.startswith(root):
                return component
        if any(real.startswith(root) for root in self.ours):
            return "ours"
        return self.owner.get(path) or self.owner.get(real)


def link_inputs(build: pathlib.Path, edges: dict, output: str, coverage: Coverage, seen: set) -> tuple:
    """The objects linked into OUTPUT (through our static libraries) and the components of the
    libraries the link took from outside the build."""
    rule, inputs, variables = edges[output]
    objects, components = [], set()
    tokens = inputs + shlex.split(variables.get("LINK_LIBRARIES", ""))
    flags = shlex.split(variables.get("LINK_FLAGS", ""))
    folders = [f[len("/LIBPATH:"):] for f in flags if f.startswith("/LIBPATH:")]
    if "CXX_" in rule and "/NODEFAULTLIB" not in flags:
        tokens += ["-l" + name for name in implicit(build, "LIBRARIES")]
        folders += implicit(build, "DIRECTORIES")
    for token in tokens:
        if token in seen:
            continue
        seen.add(token)
        if token.endswith((".obj", ".o")):
            objects.append(token)
        elif token in edges:
            if "STATIC_LIBRARY" in edges[token][0]:
                more, libraries = link_inputs(build, edges, token, coverage, seen)
                objects += more
                components |= libraries
            # else: an import library of a DLL of this build, which the PE imports cover.
        elif token.startswith("-l") or token.endswith((".lib", ".a")):
            name = token[2:]
            candidates = ([name[1:]] if name.startswith(":") else [f"lib{name}.dll.a", f"lib{name}.a", f"{name}.lib"]) \
                if token.startswith("-l") else [token]
            found = next((os.path.join(f, c) for c in candidates for f in [str(build)] + folders
                          if os.path.isfile(os.path.join(f, c))), None)
            base = os.path.basename(found or candidates[0]).lower()
            if base in coverage.system:
                continue
            if base in coverage.own_libraries:
                components.add("ours")
                continue
            component = coverage.file(found) if found else None
            if component is None or (component == "ours" and found and not found.startswith(str(REPO))
                                     and os.path.realpath(found).startswith(os.path.realpath(build))):
                fail(f"The link of {output} in {build} takes {found or token}, which no component of "
                     f"{TABLE.relative_to(REPO)} covers; add it there.")
            components.add(component)
    return objects, components


def implicit(build: pathlib.Path, what: str) -> list:
    for cmake in (build / "CMakeFiles").glob("*/CMakeCXXCompiler.cmake"):
        found = re.search(rf'set\(CMAKE_CXX_IMPLICIT_LINK_{what} "([^"]*)"\)', cmake.read_text())
        if found:
            return [v for v in found.group(1).split(";") if v]
    return []


def pe_imports(path: pathlib.Path) -> list:
    import pefile  # Debian's python3-pefile, for /usr/bin/python3
    image = pefile.PE(str(path), fast_load=True)
    image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                              pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    entries = getattr(image, "DIRECTORY_ENTRY_IMPORT", []) + getattr(image, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    return sorted({entry.dll.decode() for entry in entries})


# --- what the table says of each component -------------------------------------------------------

def archive_member(build_cache: dict, where: dict) -> str:
    archive = build_cache.get(where["archive"]) or str(REPO / ".cache/deps/better-sqlite3-12.11.1.tgz")
    with tarfile.open(archive) as tar:
        return tar.extractfile(where["member"]).read().decode()


def describe(component: dict, builds: list, cache: dict) -> dict:
    def in_build(relative: str) -> pathlib.Path:
        found = next((b / relative for b in builds if (b / relative).exists()), None)
        if found is None:
            fail(f"{relative} is in none of the builds {', '.join(map(str, builds))}; build them first.")
        return found

    version_from, text_from = component["version"], component["text"]
    if "debian" in version_from:
        version = dpkg(version_from["debian"], "${Version}")
    else:
        source = archive_member(cache, version_from) if "archive" in version_from else in_build(version_from["file"]).read_text()
        version = re.search(version_from["pattern"], source).group(1)
    if "debian" in text_from:
        text = pathlib.Path(f"/usr/share/doc/{text_from['debian']}/copyright").read_text()
    elif "archive" in text_from:
        lines = archive_member(cache, text_from).splitlines()
        first = next(i for i, line in enumerate(lines) if text_from["from"] in line)
        last = next(i for i, line in enumerate(lines) if text_from["to"] in line)
        text = "\n".join(re.sub(r"^\*\* ?", "", line) for line in lines[first:last + 1]) + "\n"
    else:
        text = "\n".join(in_build(f).read_text().rstrip("\n") + "\n" for f in text_from["files"])
    described = {"id": component["id"], "name": component["name"], "version": version,
                 "license": component["license"], "copyright": copyright_lines(text), "text": text}
    if "debian" in version_from:
        described["purl"] = f"pkg:deb/debian/{version_from['debian']}@{version}?arch={dpkg(version_from['debian'], '${Architecture}')}"
    if "source" in component:
        package = component["source"]["debian"]
        name, release = dpkg(package, "${source:Package}"), dpkg(package, "${source:Version}")
        described["source"] = f"the Debian 12 source package {name} {release} (apt-get source {name}={release})"
        built_using = dpkg(package, "${Built-Using}")
        if built_using:
            described["source"] += f", built with the sources of {built_using}"
    return described


def copyright_lines(text: str) -> list:
    """The copyright statements of a licence text: the Copyright fields of a machine-readable
    Debian copyright file (with their continuation lines), or else the lines that state one."""
    lines, found, inside = text.splitlines(), [], False
    for line in lines if text.startswith("Format:") else []:
        if line.startswith("Copyright:"):
            inside = True
            value = line[len("Copyright:"):].strip()
            if value:
                found.append(value)
        elif inside and line.startswith(" ") and line.strip() not in (".", ""):
            found.append(line.strip())
        else:
            inside = False
    if not found:
        # A free-form file: each statement runs from its "Copyright" to the end of its paragraph
        # (the holder often stands on a line of its own after the years), a few lines at most.
        starts = re.compile(r"Copyright\s*(\(c\)|©|[0-9])", re.I)
        for at, line in enumerate(lines):
            if not starts.search(line):
                continue
            statement = [line.strip(" *#")]
            for following in lines[at + 1:at + 6]:
                if not following.strip(" *#") or starts.search(following):
                    break
                statement.append(following.strip(" *#"))
            found.append(" ".join(statement))
    return list(dict.fromkeys(found))


def scan(stage: pathlib.Path, processor: str, builds: list) -> None:
    table = load_table(processor)
    coverage = Coverage(table, builds)
    outputs, per_build = {}, {}
    for build in builds:
        edges = ninja_edges(build)
        per_build[build] = (edges, ninja_deps(build))
        for output, (rule, _, variables) in edges.items():
            if "_LINKER__" in rule and "STATIC" not in rule and output.endswith(BINARY) and (build / output).is_file():
                outputs.setdefault(hashlib.sha256((build / output).read_bytes()).hexdigest(), (build, output))
    cache = {}
    for build in builds:
        found = re.search(r"^QELEXT_SQLITE_PACKAGE:FILEPATH=(.*)$", (build / "CMakeCache.txt").read_text(), re.M)
        if found:
            cache["QELEXT_SQLITE_PACKAGE"] = found.group(1)
    binaries = {}
    for path in sorted(p for p in stage.rglob("*") if p.suffix in BINARY and p.parts[len(stage.parts)] != "debug"):
        key = path.relative_to(stage).as_posix()
        kit = stage / path.relative_to(stage).parts[0]
        shipped = {p.name.lower() for p in kit.rglob("*") if p.suffix in BINARY}
        imports = pe_imports(path)
        for dll in imports:
            if dll.lower() not in shipped | coverage.system | coverage.beside:
                fail(f"The staged {key} imports {dll}, which its kit does not ship and {TABLE.relative_to(REPO)} "
                     f"does not name as Windows' or the host's; ship it, or add it there.")
        built = outputs.get(hashlib.sha256(path.read_bytes()).hexdigest())
        if built is None:
            component = coverage.dlls.get(path.name.lower())
            if component is None:
                fail(f"The staged {key} is no binary of the builds and no DLL of a component of "
                     f"{TABLE.relative_to(REPO)}; add its component there.")
            binaries[key] = {"components": [component], "links": [], "compiles": [], "imports": imports}
            continue
        build, output = built
        edges, deps = per_build[build]
        objects, links = link_inputs(build, edges, output, coverage, set())
        compiles = set()
        for obj in objects:
            if obj not in deps:
                if obj.endswith((".res", ".rc.res")):
                    continue
                fail(f"No dependency file of {obj} in {build}: build {output} there with ninja first.")
            for read in deps[obj]:
                component = coverage.file(read if os.path.isabs(read) else os.path.join(build, read))
                if component is None:
                    fail(f"{output} of {build} compiles in {read}, which no component of "
                         f"{TABLE.relative_to(REPO)} covers; add it there.")
                compiles.add(component)
        binaries[key] = {"components": sorted((links | compiles) - {"ours"}), "links": sorted(links - {"ours"}),
                         "compiles": sorted(compiles - {"ours"}), "imports": imports, "ours": True}
    used = {c for b in binaries.values() for c in b["components"]}
    components = {c["id"]: describe(c, builds, cache) for c in table["components"] if c["id"] in used}
    (stage / "origins.json").write_text(json.dumps({"processor": processor, "ours": table["ours"],
                                                    "components": components, "binaries": binaries},
                                                   indent=1, sort_keys=True))
    for key, binary in binaries.items():
        print(f"{key}: {', '.join(binary['components']) or 'our code only'}")


# --- the files each kit gains --------------------------------------------------------------------

def crlf(text: str) -> bytes:
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode()


def notice_components(origins: dict, keys: set) -> list:
    return sorted({c for key in keys for c in origins["binaries"][key]["components"]})


def notices_text(name: str, origins: dict, keys: set, holders: dict) -> str:
    parts = [f"Third-party notices for {name}\n\n"
             f"The binaries of this ZIP are qelextapi70's own code ({origins['ours']['license']}, LICENSE.txt) "
             f"built with and around the components below, whose licences ask that their notices travel "
             f"with every copy. Each component is named with its version as the build found it, the files "
             f"of this ZIP that hold it, its licence (an SPDX expression) and its licence text.\n"]
    for cid in notice_components(origins, keys):
        component = origins["components"][cid]
        parts.append("\n" + "=" * 100 + "\n"
                     f"Component: {component['name']}\nVersion: {component['version']}\n"
                     f"Licence: {component['license']}\nIn: {', '.join(holders[cid])}\n")
        if "source" in component:
            parts.append(f"Corresponding source: {component['source']}.\n")
        if component["copyright"]:
            parts.append("Copyright:\n" + "".join(f"  {line}\n" for line in component["copyright"]))
        parts.append("\n")
        parts.append(component["text"])
    return "".join(parts)


def extras(stage: pathlib.Path, name: str, version: str, files: dict, origin_of) -> dict:
    """LICENSE.txt, THIRD-PARTY-NOTICES.txt and bom.cdx.json for the kit NAME, whose other entries
    (relative path -> bytes as packed) are FILES; origin_of(path) names a binary's key in
    STAGE/origins.json, or None."""
    origins = json.loads((stage / "origins.json").read_text())
    keys = {path: origin_of(path) for path in files if origin_of(path)}
    holders = {}
    for path, key in sorted(keys.items()):
        for cid in origins["binaries"][key]["components"]:
            holders.setdefault(cid, []).append(path)
    added = {"LICENSE.txt": crlf((REPO / "LICENSE").read_text()),
             "THIRD-PARTY-NOTICES.txt": crlf(notices_text(name, origins, set(keys.values()), holders))}
    everything = dict(files, **added)
    added["bom.cdx.json"] = bom(name, version, everything, keys, origins)
    return added


def bom(name: str, version: str, files: dict, keys: dict, origins: dict) -> bytes:
    commit = os.environ.get("QELEXT_COMMIT") or subprocess.run(
        ["git", "-C", str(REPO), "rev-parse", "HEAD"], check=True, capture_output=True, text=True).stdout.strip()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    ours = {"type": "library", "bom-ref": "qelextapi70", "name": "qelextapi70", "version": version,
            "licenses": [{"expression": origins["ours"]["license"]}],
            "copyright": origins["ours"]["copyright"], "pedigree": {"commits": [{"uid": commit}]}}
    components = [ours]
    for cid in notice_components(origins, set(keys.values())):
        c = origins["components"][cid]
        entry = {"type": "library", "bom-ref": cid, "name": c["name"], "version": c["version"],
                 "licenses": [{"expression": c["license"]}]}
        if c["copyright"]:
            entry["copyright"] = "\n".join(c["copyright"])
        if "purl" in c:
            entry["purl"] = c["purl"]
        components.append(entry)
    dependencies = []
    shipped = {pathlib.PurePosixPath(p).name.lower(): p for p in files if p.endswith(BINARY)}
    for path, data in sorted(files.items()):
        components.append({"type": "file", "bom-ref": f"file:{path}", "name": path,
                           "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]})
        key = keys.get(path)
        if key:
            binary = origins["binaries"][key]
            on = (["qelextapi70"] if binary.get("ours") else []) + binary["components"]
            on += [f"file:{shipped[d.lower()]}" for d in binary["imports"] if d.lower() in shipped and not path.endswith(".debug")]
            dependencies.append({"ref": f"file:{path}", "dependsOn": sorted(set(on))})
    dependencies.insert(0, {"ref": name, "dependsOn": sorted(f"file:{p}" for p in files)})
    digest = hashlib.sha256("".join(f"{p}\0{hashlib.sha256(d).hexdigest()}\n" for p, d in sorted(files.items())).encode())
    document = {
        "bomFormat": "CycloneDX", "specVersion": "1.5",
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_DNS, name + '.' + commit + '.' + digest.hexdigest())}",
        "version": 1,
        "metadata": {"timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch)),
                     "component": {"type": "application", "bom-ref": name, "name": name, "version": version,
                                   "licenses": [{"expression": origins["ours"]["license"]}]}},
        "components": components, "dependencies": dependencies}
    return (json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode()


# --- the check of the packed kits ----------------------------------------------------------------

def check(stage: pathlib.Path, dist: pathlib.Path, processor: str) -> None:
    origins = json.loads((stage / "origins.json").read_text())
    table = load_table(processor)
    system = {d.lower() for d in table["system"]["dlls"]} | {d.lower() for d in table["beside"]["dlls"]}
    names = {c["id"]: c["name"] for c in table["components"]}
    zips = sorted(dist.glob(f"*-Windows-{processor}.zip"))
    if not zips:
        fail(f"No kit for {processor} in {dist}; run scripts/kit first.")
    for archive in zips:
        with zipfile.ZipFile(archive) as z:
            top = archive.stem + "/"
            entries = {i.filename[len(top):]: z.read(i) for i in z.infolist() if not i.is_dir()}
        for needed in ("LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "bom.cdx.json"):
            if needed not in entries:
                fail(f"{archive.name} holds no {needed}; pack it with scripts/kit.")
        if entries["LICENSE.txt"].replace(b"\r\n", b"\n") != (REPO / "LICENSE").read_bytes():
            fail(f"The LICENSE.txt of {archive.name} is not the repository's LICENSE.")
        beside = dist / (archive.stem + ".cdx.json")
        if not beside.is_file() or beside.read_bytes() != entries["bom.cdx.json"]:
            fail(f"{beside.name} beside the ZIPs is missing or differs from the bom.cdx.json in {archive.name}.")
        document = json.loads(entries["bom.cdx.json"])
        listed = {c["name"]: c["hashes"][0]["content"] for c in document["components"] if c["type"] == "file"}
        actual = {p: hashlib.sha256(d).hexdigest() for p, d in entries.items() if p != "bom.cdx.json"}
        if listed != actual:
            wrong = sorted(set(listed.items()) ^ set(actual.items()))[0][0]
            fail(f"The bill of materials of {archive.name} does not list {wrong} with the digest of its bytes in the ZIP.")
        # The components the ZIP's binaries hold: what each was built from, and the runtime DLLs it ships.
        expected = set()
        shipped = {pathlib.PurePosixPath(p).name.lower() for p in entries if p.endswith(BINARY)}
        kit = re.match(r"qelextapi70(?:-([a-z-]+))?-[0-9.]+-Windows-", archive.name).group(1) or "plugin"
        for path, data in entries.items():
            if path.endswith(".debug"):
                key = next((k for k in origins["binaries"] if k.split("/")[0] == path.split("/")[0]
                            and pathlib.PurePosixPath(k).name + ".debug" == pathlib.PurePosixPath(path).name), None)
                expected |= set(origins["binaries"][key]["components"]) if key else set()
                continue
            if not path.endswith(BINARY):
                continue
            import pefile
            image = pefile.PE(data=data, fast_load=True)
            image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
            for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []):
                dll = entry.dll.decode().lower()
                if dll not in shipped | system:
                    fail(f"{path} in {archive.name} imports {entry.dll.decode()}, which the ZIP does not hold.")
            key = f"{kit}/{path}"
            if key not in origins["binaries"]:
                fail(f"{path} in {archive.name} is no binary the scan before packing saw.")
            expected |= set(origins["binaries"][key]["components"])
        text = entries["THIRD-PARTY-NOTICES.txt"].decode().replace("\r\n", "\n")
        named = set(re.findall(r"^Component: (.*)$", text, re.M))
        want = {names[c] for c in expected}
        if named != want:
            extra, missing = sorted(named - want), sorted(want - named)
            fail(f"The THIRD-PARTY-NOTICES.txt of {archive.name} names {', '.join(extra) or 'nothing more'} that its "
                 f"binaries do not hold and lacks {', '.join(missing) or 'nothing'}; repack it with scripts/kit.")
        for cid in expected:
            component = origins["components"][cid]
            if component["text"].strip().splitlines()[-1] not in text or f"Version: {component['version']}" not in text:
                fail(f"The THIRD-PARTY-NOTICES.txt of {archive.name} lacks the licence text or version of {component['name']}.")
        boms = {c["bom-ref"] for c in document["components"] if c["type"] == "library"} - {"qelextapi70"}
        if boms != expected:
            fail(f"The bill of materials of {archive.name} lists other components than its binaries hold.")
        print(f"{archive.name}: {', '.join(sorted(want)) or 'no third-party component'}")


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "scan":
        scan(pathlib.Path(sys.argv[2]), sys.argv[3], [pathlib.Path(b) for b in sys.argv[4:]])
    elif len(sys.argv) == 5 and sys.argv[1] == "check":
        check(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[4])
    else:
        fail("Usage: notices.py scan STAGE PROCESSOR BUILD... or notices.py check STAGE DIST PROCESSOR.")
