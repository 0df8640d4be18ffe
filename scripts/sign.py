#!/usr/bin/env python3
"""sign.py sign PFX FOLDER [CACHE]
sign.py verify CAFILE SIGNED_DIST UNSIGNED_DIST

sign: signs, in place, every DLL and program under FOLDER that this project builds, with
SHA-256 Authenticode by osslsigncode and the certificate and key of PFX. The MinGW runtime DLLs
that the kits redistribute are left as their builder made them. The password of PFX comes from
QELEXT_SIGN_PASSWORD and reaches osslsigncode through a file only this user can read, never on a
command line; QELEXT_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamp server. The signing
time is SOURCE_DATE_EPOCH, so that one osslsigncode version signs the same file to the same bytes
(a time-stamp server's answer differs every time). A binary whose unsigned content CACHE already
holds the signed form of is given that form, so that two kits shipping one binary ship one signed
file even when each signing is time-stamped anew.

verify: proves the ZIPs of SIGNED_DIST to be those of UNSIGNED_DIST signed: the same ZIPs and
entries, SHA256SUMS giving the digests of the ZIPs and of the bills of materials beside them, each of our binaries signed by a certificate that CAFILE
trusts, and differing from its unsigned self only in the signature (the PE checksum, the
certificate table's entry and the table appended at the end); the runtime DLLs byte for byte
as unsigned."""

import fnmatch
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

# Debian's builds of the MinGW-w64 runtime, redistributed beside our binaries: not ours to sign.
RUNTIME = ("libstdc++-6.dll", "libgcc_s_*.dll", "libwinpthread-1.dll")


def is_binary(name: str) -> bool:
    return name.lower().endswith((".exe", ".dll"))


def is_runtime(name: str) -> bool:
    return any(fnmatch.fnmatch(name.lower(), pattern) for pattern in RUNTIME)


def fail(sentence: str) -> None:
    print(sentence, file=sys.stderr)
    sys.exit(1)


def sign(pfx: pathlib.Path, folder: pathlib.Path, cache: pathlib.Path) -> None:
    if not pfx.is_file():
        fail(f"There is no certificate file {pfx} to sign with; name a PKCS#12 file (.pfx) that holds the certificate and its key.")
    password = os.environ.get("QELEXT_SIGN_PASSWORD")
    if password is None:
        fail(f"QELEXT_SIGN_PASSWORD is not set; set it to the password of {pfx} (empty for none).")
    options = ["-pkcs12", str(pfx), "-h", "sha256", "-n", "qelextapi70"]
    if "SOURCE_DATE_EPOCH" in os.environ:
        options += ["-time", os.environ["SOURCE_DATE_EPOCH"]]
    if os.environ.get("QELEXT_SIGN_TIMESTAMP_URL"):
        options += ["-ts", os.environ["QELEXT_SIGN_TIMESTAMP_URL"]]
    # mkstemp makes the file with mode 0600.
    handle, secret = tempfile.mkstemp(prefix="qelext-sign-")
    try:
        with os.fdopen(handle, "w") as out:
            out.write(password)
        cache.mkdir(parents=True, exist_ok=True)
        for binary in sorted(folder.rglob("*")):
            if not binary.is_file() or not is_binary(binary.name) or is_runtime(binary.name):
                continue
            signed = cache / hashlib.sha256(binary.read_bytes()).hexdigest()
            if not signed.exists():
                run = subprocess.run(["osslsigncode", "sign", *options, "-readpass", secret, "-in", str(binary),
                                      "-out", str(signed)], stdout=subprocess.DEVNULL)
                if run.returncode != 0:
                    signed.unlink(missing_ok=True)
                    fail(f"osslsigncode could not sign {binary} with {pfx} (above); check the file, QELEXT_SIGN_PASSWORD and QELEXT_SIGN_TIMESTAMP_URL.")
            binary.write_bytes(signed.read_bytes())
    finally:
        os.unlink(secret)


def unsigned_span(data: bytes) -> list:
    """The byte ranges of a PE file that Authenticode signing leaves alone: all but the checksum and
    the certificate table's directory entry, up to where the table would begin."""
    pe = int.from_bytes(data[0x3C:0x40], "little")
    optional = pe + 24
    magic = int.from_bytes(data[optional:optional + 2], "little")
    checksum = optional + 64
    security = optional + (96 if magic == 0x10B else 112) + 4 * 8
    start = int.from_bytes(data[security:security + 4], "little")
    end = start if start else len(data)
    return [(0, checksum), (checksum + 4, security), (security + 8, end)]


def only_signed(signed: bytes, unsigned: bytes) -> bool:
    return all(signed[a:b] == unsigned[a:b] for a, b in unsigned_span(unsigned))


def verify(cafile: pathlib.Path, signed_dist: pathlib.Path, unsigned_dist: pathlib.Path) -> None:
    archives = sorted(p.name for p in signed_dist.glob("*.zip"))
    if archives != sorted(p.name for p in unsigned_dist.glob("*.zip")):
        fail(f"{signed_dist} holds other ZIPs than {unsigned_dist}; sign the kits again.")
    sums = {}
    for line in (signed_dist / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        sums[name] = digest
    listed = sorted(p.name for p in signed_dist.iterdir() if p.name.endswith((".zip", ".cdx.json")))
    if sorted(sums) != listed:
        fail(f"{signed_dist}/SHA256SUMS does not list exactly the ZIPs and bills of materials beside it.")
    for name in listed:
        if hashlib.sha256((signed_dist / name).read_bytes()).hexdigest() != sums[name]:
            fail(f"{signed_dist}/SHA256SUMS gives another digest for {name} than the file's.")
    count = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name in archives:
            if name.startswith("qelextapi70-src-"):
                # The sources, fuzzing inputs shaped like DLLs among them: nothing in them is signed.
                if (signed_dist / name).read_bytes() != (unsigned_dist / name).read_bytes():
                    fail(f"The signed {name} differs from the unsigned one; the source kit is never signed.")
                continue
            with zipfile.ZipFile(signed_dist / name) as signed_zip, zipfile.ZipFile(unsigned_dist / name) as unsigned_zip:
                if sorted(signed_zip.namelist()) != sorted(unsigned_zip.namelist()):
                    fail(f"The signed {name} holds other files than the unsigned one.")
                for entry in signed_zip.namelist():
                    if not is_binary(entry):
                        continue
                    signed, unsigned = signed_zip.read(entry), unsigned_zip.read(entry)
                    base = entry.rsplit("/", 1)[-1]
                    if is_runtime(base):
                        if signed != unsigned:
                            fail(f"The runtime DLL {entry} of the signed {name} differs from the unsigned kit's; it must ship as its builder made it.")
                        continue
                    if not only_signed(signed, unsigned):
                        fail(f"{entry} of the signed {name} differs from the unsigned kit's in more than its signature.")
                    probe = pathlib.Path(scratch) / base
                    probe.write_bytes(signed)
                    check = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cafile), "-in", str(probe)],
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                    if check.returncode != 0:
                        print(check.stdout, file=sys.stderr)
                        fail(f"{entry} of the signed {name} carries no signature that {cafile} trusts (above).")
                    count += 1
    print(f"{count} signed binaries in {len(archives)} ZIPs of {signed_dist} verified against {cafile}.")


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "sign":
        folder = pathlib.Path(sys.argv[3])
        with tempfile.TemporaryDirectory() as scratch:
            sign(pathlib.Path(sys.argv[2]), folder, pathlib.Path(sys.argv[4] if len(sys.argv) == 5 else scratch))
    elif len(sys.argv) == 5 and sys.argv[1] == "verify":
        verify(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), pathlib.Path(sys.argv[4]))
    else:
        fail("Usage: sign.py sign PFX FOLDER [CACHE] | sign.py verify CAFILE SIGNED_DIST UNSIGNED_DIST")
