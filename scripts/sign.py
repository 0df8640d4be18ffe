#!/usr/bin/env python3
"""sign.py check PFX < PASSWORD
sign.py sign PFX FOLDER [CACHE]
sign.py sign-sums PFX SHA256SUMS
sign.py verify CAFILE SIGNED_DIST UNSIGNED_DIST
sign.py verify-binary CAFILE FILE

check: opens PFX with the password read from standard input and fails with a sentence when its
certificate is not valid now, so that scripts/kit stops before it builds anything.

sign: signs, in place, every DLL and program under FOLDER that this project builds, with
SHA-256 Authenticode by osslsigncode and the certificate and key of PFX. The MinGW runtime DLLs
that the kits redistribute are left as their builder made them. The password of PFX is read from
the file that QELEXT_SIGN_PASSWORD_FILE names (scripts/kit writes it, readable by this user alone)
and reaches osslsigncode as that file, never on a command line nor in an environment: sign refuses
to run when the password is in its own environment, which every program that scripts/kit starts
would share. QELEXT_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamp server, whose
countersignature is then the time of record and the signing time the moment of signing.
Without one, the signing time is the commit's (SOURCE_DATE_EPOCH) when the certificate was
already valid then, else the certificate's notBefore: never before the certificate's validity nor
after the signing, and the same for one certificate and commit, so that one osslsigncode version
signs the same file to the same bytes (a time-stamp server's answer differs every time). A
certificate that is not valid now signs nothing. A binary whose unsigned content CACHE already
holds the signed form of is given that form, so that two kits shipping one binary ship one signed
file even when each signing is time-stamped anew.

sign-sums: writes SHA256SUMS.p7s beside SHA256SUMS, a detached CMS signature of its bytes with the
certificate and key of PFX (DER, without signed attributes, so the same for one certificate and
list), which `openssl cms -verify -binary -inform DER -in SHA256SUMS.p7s -content SHA256SUMS
-CAfile CA.pem -purpose any` verifies.

verify: proves the ZIPs of SIGNED_DIST to be those of UNSIGNED_DIST signed: the same ZIPs and
entries, SHA256SUMS giving the digests of the ZIPs and of the bills of materials beside them, each of our binaries signed by a certificate that CAFILE
trusts, at a signing time (and a time stamp, if any) inside the certificate's validity and not
after now, and differing from its unsigned self only in the signature (the PE checksum, the
certificate table's entry and the table appended at the end); the runtime DLLs byte for byte
as unsigned.

verify-binary: the signature checks of verify on one signed FILE."""

import calendar
import fnmatch
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import time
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


def moment(seconds: int) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def password_file(pfx: pathlib.Path):
    """The file that holds the password of PFX, or None for a PFX without one."""
    named = os.environ.get("QELEXT_SIGN_PASSWORD_FILE")
    if not named:
        fail(f"QELEXT_SIGN_PASSWORD_FILE names no file with the password of {pfx}; sign through scripts/kit --sign, which writes it from QELEXT_SIGN_PASSWORD.")
    secret = pathlib.Path(named)
    if not secret.is_file():
        fail(f"There is no password file {secret} (QELEXT_SIGN_PASSWORD_FILE) for {pfx}; sign through scripts/kit --sign, which writes it.")
    if secret.stat().st_mode & 0o077:
        fail(f"The password file {secret} of {pfx} can be read by other users; make it readable by you alone (chmod 600 {secret}).")
    password = secret.read_text().split("\n", 1)[0]
    # What sign.py's environment holds, so does that of every program scripts/kit starts (npm's
    # install scripts, node, the Windows programs under Wine): the password must be in none.
    leaks = sorted(name for name, value in os.environ.items()
                   if name == "QELEXT_SIGN_PASSWORD" or (len(password) >= 8 and password in value))
    if leaks:
        fail(f"The password of {pfx} is in the environment of sign.py ({', '.join(leaks)}), and so of every program its caller starts; pass it only in the file that QELEXT_SIGN_PASSWORD_FILE names.")
    return secret if password else None


def openssl_pkcs12(pfx: pathlib.Path, secret, *options: str) -> str:
    passin = f"file:{secret}" if secret else "pass:"
    # A PKCS#12 file made with the old RC2 and 3DES ciphers opens only with OpenSSL 3's -legacy.
    for legacy in ([], ["-legacy"]):
        run = subprocess.run(["openssl", "pkcs12", *legacy, "-in", str(pfx), "-passin", passin, *options],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if run.returncode == 0:
            return run.stdout
    print(run.stderr, file=sys.stderr)
    fail(f"openssl could not open {pfx} with its password (above); check the file and QELEXT_SIGN_PASSWORD.")


def validity(pfx: pathlib.Path, certificate: str) -> tuple:
    """notBefore and notAfter of the signer's certificate, checked to hold now."""
    run = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-enddate", "-dateopt", "iso_8601"],
                         input=certificate, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    dates = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
    if run.returncode != 0 or not {"notBefore", "notAfter"} <= dates.keys():
        print(run.stderr, file=sys.stderr)
        fail(f"openssl could not read the validity of the certificate in {pfx} (above); check that it holds the signer's certificate.")
    begins, ends = (calendar.timegm(time.strptime(dates[key], "%Y-%m-%d %H:%M:%SZ")) for key in ("notBefore", "notAfter"))
    now = int(time.time())
    if not begins <= now <= ends:
        fail(f"The certificate in {pfx} is valid from {moment(begins)} to {moment(ends)}, not now ({moment(now)}); sign with a certificate that is valid now.")
    return begins, ends


def signing_time(pfx: pathlib.Path, begins: int, ends: int) -> tuple:
    """The signing time to give osslsigncode (None for the moment of signing), and why, in a sentence."""
    if os.environ.get("QELEXT_SIGN_TIMESTAMP_URL"):
        return None, "Signing time: the moment of signing; the time-stamp server's countersignature is the time of record."
    now = int(time.time())
    try:
        commit = int(os.environ.get("SOURCE_DATE_EPOCH", now))
    except ValueError:
        fail(f"SOURCE_DATE_EPOCH is \"{os.environ['SOURCE_DATE_EPOCH']}\", not a time in seconds since 1970; set it to the commit's (git log -1 --format=%ct).")
    if commit > now:
        fail(f"SOURCE_DATE_EPOCH ({moment(commit)}) lies after now ({moment(now)}), so no signing time can be the commit's; set it to the commit's time, or set this machine's clock right.")
    # The commit's time keeps a signing reproducible, but a signing time before the certificate's
    # validity is a claim no signer can make: then the validity's start, as reproducible.
    if commit >= begins:
        return commit, f"Signing time {moment(commit)}: the commit's, inside the validity of {pfx.name} ({moment(begins)} to {moment(ends)})."
    return begins, f"Signing time {moment(begins)}: the start of the validity of {pfx.name}, since the commit's time ({moment(commit)}) precedes it."


def check(pfx: pathlib.Path) -> None:
    if not pfx.is_file():
        fail(f"There is no certificate file {pfx} to sign with; name a PKCS#12 file (.pfx) that holds the certificate and its key.")
    password = sys.stdin.read().split("\n", 1)[0]
    with tempfile.TemporaryDirectory() as scratch:
        secret = pathlib.Path(scratch) / "password"
        secret.write_text(password)
        begins, ends = validity(pfx, openssl_pkcs12(pfx, secret if password else None, "-clcerts", "-nokeys"))
    print(f"{pfx}: a certificate valid from {moment(begins)} to {moment(ends)}.")


def sign(pfx: pathlib.Path, folder: pathlib.Path, cache: pathlib.Path) -> None:
    if not pfx.is_file():
        fail(f"There is no certificate file {pfx} to sign with; name a PKCS#12 file (.pfx) that holds the certificate and its key.")
    secret = password_file(pfx)
    begins, ends = validity(pfx, openssl_pkcs12(pfx, secret, "-clcerts", "-nokeys"))
    when, why = signing_time(pfx, begins, ends)
    options = ["-pkcs12", str(pfx), "-h", "sha256", "-n", "qelextapi70"]
    if secret:
        options += ["-readpass", str(secret)]
    if when is not None:
        options += ["-time", str(when)]
    if os.environ.get("QELEXT_SIGN_TIMESTAMP_URL"):
        options += ["-ts", os.environ["QELEXT_SIGN_TIMESTAMP_URL"]]
    cache.mkdir(parents=True, exist_ok=True)
    # Said once for the folders that share a cache (the kits of one size).
    said = cache / "signing-time.txt"
    if not said.exists():
        print(why, file=sys.stderr)
        said.write_text(why + "\n")
    for binary in sorted(folder.rglob("*")):
        if not binary.is_file() or not is_binary(binary.name) or is_runtime(binary.name):
            continue
        signed = cache / hashlib.sha256(binary.read_bytes()).hexdigest()
        if not signed.exists():
            run = subprocess.run(["osslsigncode", "sign", *options, "-in", str(binary), "-out", str(signed)],
                                 stdout=subprocess.DEVNULL)
            if run.returncode != 0:
                signed.unlink(missing_ok=True)
                fail(f"osslsigncode could not sign {binary} with {pfx} (above); check the file, QELEXT_SIGN_PASSWORD and QELEXT_SIGN_TIMESTAMP_URL.")
        binary.write_bytes(signed.read_bytes())


def sign_sums(pfx: pathlib.Path, sums: pathlib.Path) -> None:
    if not sums.is_file():
        fail(f"There is no list of digests {sums} to sign; write it first.")
    secret = password_file(pfx)
    with tempfile.TemporaryDirectory() as scratch:
        certificate, chain, key = (pathlib.Path(scratch) / name for name in ("signer.pem", "chain.pem", "key.pem"))
        certificate.write_text(openssl_pkcs12(pfx, secret, "-clcerts", "-nokeys"))
        validity(pfx, certificate.read_text())
        chain.write_text(openssl_pkcs12(pfx, secret, "-cacerts", "-nokeys"))
        # The key stays under the password, in a folder only this user can open (a PFX without one
        # protects it no better). openssl reads a second line for -passout from the file of -passin.
        again = pathlib.Path(scratch) / "password"
        if secret:
            again.write_bytes(secret.read_bytes())
        key.write_text(openssl_pkcs12(pfx, secret, "-nocerts", *(["-passout", f"file:{again}"] if secret else ["-nodes"])))
        # No signed attributes: no signing time, so one certificate signs one list to the same bytes.
        command = ["openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in", str(sums),
                   "-signer", str(certificate), "-inkey", str(key), "-outform", "DER", "-out", f"{sums}.p7s"]
        if "BEGIN CERTIFICATE" in chain.read_text():
            command += ["-certfile", str(chain)]
        if secret:
            command += ["-passin", f"file:{secret}"]
        if subprocess.run(command).returncode != 0:
            fail(f"openssl cms could not sign {sums} with {pfx} (above); check the certificate and its key.")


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


def reported_time(text: str) -> int:
    # As osslsigncode prints it: "Jan  4 16:55:11 2027 GMT".
    return calendar.timegm(time.strptime(text.strip(), "%b %d %H:%M:%S %Y GMT"))


def signatures(report: str) -> list:
    """Each signature that osslsigncode verify reports: its signer's notBefore and notAfter, its
    signing time (None when it has none) and the times of its time stamps."""
    found = []
    for block in report.split("Signature Index:")[1:]:
        signer, _, rest = block.partition("Signer's certificate:")[2].partition("Authenticated attributes:")
        attributes, _, countersigned = rest.partition("CAfile:")[0].partition("Countersignatures:")

        def values(label: str, text: str) -> list:
            return [reported_time(line.strip()[len(label):]) for line in text.splitlines() if line.strip().startswith(label)]

        begins, ends, signed = values("notBefore :", signer), values("notAfter :", signer), values("Signing time:", attributes)
        found.append((begins[0] if begins else None, ends[0] if ends else None, signed[0] if signed else None,
                      values("Timestamp time:", countersigned)))
    return found


def signature_fault(name: str, report: str, now: int):
    """Why the signing times of NAME, as osslsigncode verify reports them, are not what a signer can
    claim; None when they are: every signing time and time stamp inside its certificate's validity,
    and none after now, which is after the signing."""
    try:
        found = signatures(report)
    except ValueError as error:
        return f"osslsigncode verify printed a time of {name} that sign.py cannot read ({error}); check the osslsigncode version."
    if not found:
        return f"osslsigncode verify reported no signature of {name}; sign it again with scripts/kit --sign."
    for begins, ends, signed, stamps in found:
        if begins is None or ends is None:
            return f"osslsigncode verify gave no validity of the certificate that signed {name}; check the osslsigncode version."
        if signed is None:
            return f"The signature of {name} carries no signing time; sign it again with scripts/kit --sign."
        for what, at in [("signing time", signed)] + [("time stamp", stamp) for stamp in stamps]:
            if not begins <= at <= ends:
                return (f"The {what} of {name}, {moment(at)}, lies outside its certificate's validity ({moment(begins)} to "
                        f"{moment(ends)}); sign it again with scripts/kit --sign and a certificate valid now.")
            if at > now:
                return f"The {what} of {name}, {moment(at)}, lies after now ({moment(now)}), so after its signing; sign it again with scripts/kit --sign."
    return None


def verify_binary(cafile: pathlib.Path, path: pathlib.Path, name: str):
    """Why the signature of PATH (NAME in messages) fails; None when CAFILE trusts it and its times hold."""
    check = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cafile), "-in", str(path)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check.returncode != 0:
        print(check.stdout, file=sys.stderr)
        return f"{name} carries no signature that {cafile} trusts (above)."
    return signature_fault(name, check.stdout, int(time.time()))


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
                    fault = verify_binary(cafile, probe, f"{entry} of the signed {name}")
                    if fault:
                        fail(fault)
                    count += 1
    print(f"{count} signed binaries in {len(archives)} ZIPs of {signed_dist} verified against {cafile}.")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "check":
        check(pathlib.Path(sys.argv[2]))
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "sign":
        folder = pathlib.Path(sys.argv[3])
        with tempfile.TemporaryDirectory() as scratch:
            sign(pathlib.Path(sys.argv[2]), folder, pathlib.Path(sys.argv[4] if len(sys.argv) == 5 else scratch))
    elif len(sys.argv) == 4 and sys.argv[1] == "sign-sums":
        sign_sums(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "verify":
        verify(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), pathlib.Path(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "verify-binary":
        fault = verify_binary(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]), sys.argv[3])
        if fault:
            fail(fault)
        print(f"{sys.argv[3]}: signed by a certificate that {sys.argv[2]} trusts, at times inside its validity.")
    else:
        fail("Usage: sign.py check PFX < PASSWORD | sign.py sign PFX FOLDER [CACHE] | sign.py sign-sums PFX SHA256SUMS | "
             "sign.py verify CAFILE SIGNED_DIST UNSIGNED_DIST | sign.py verify-binary CAFILE FILE")
