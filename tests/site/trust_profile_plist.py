#!/usr/bin/env python3
"""The trust profile parses as a property list and holds one root certificate payload whose data
is exactly the certificate, named by the authority's common name, under UUIDs that stay the same
for the same authority and differ for another.

Usage: trust_profile_plist.py PRINT_TRUST_PROFILE (the program that writes a profile)."""
import hashlib
import os
import plistlib
import subprocess
import sys
import tempfile
import uuid


def fingerprint(der: bytes) -> str:
    return ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())


def profile(program: str, folder: str, der: bytes, name: str) -> bytes:
    path = os.path.join(folder, "ca.der")
    with open(path, "wb") as f:
        f.write(der)
    return subprocess.run([program, path, fingerprint(der), name], check=True,
                          capture_output=True, timeout=30).stdout


def main() -> int:
    program = sys.argv[1]
    faults = []
    names = ["Tollamo 本机证书 (ana@desk)", "a&b <c> \"d\" 'e'", "]]> <!-- &amp;"]
    with tempfile.TemporaryDirectory() as folder:
        seen_ids = {}
        # Lengths 0, 1 and 2 modulo 3, past one base64 line, and every byte value.
        for size in (1, 2, 3, 47, 48, 49, 50, 400, 401, 402):
            der = bytes((i * 37 + size) % 256 for i in range(size))
            for name in names:
                raw = profile(program, folder, der, name)
                try:
                    top = plistlib.loads(raw, fmt=plistlib.FMT_XML)
                except Exception as e:  # any parse failure is the fault being tested
                    faults.append(f"size {size}, name {name!r}: does not parse: {e}")
                    continue
                where = f"size {size}, name {name!r}"
                if top.get("PayloadType") != "Configuration" or top.get("PayloadVersion") != 1:
                    faults.append(f"{where}: top-level type/version {top.get('PayloadType')!r}")
                if top.get("PayloadDisplayName") != name:
                    faults.append(f"{where}: display name {top.get('PayloadDisplayName')!r}")
                content = top.get("PayloadContent")
                if not isinstance(content, list) or len(content) != 1:
                    faults.append(f"{where}: PayloadContent is not one payload: {content!r}")
                    continue
                root = content[0]
                if root.get("PayloadType") != "com.apple.security.root":
                    faults.append(f"{where}: payload type {root.get('PayloadType')!r}")
                if root.get("PayloadContent") != der:
                    faults.append(f"{where}: the certificate bytes differ")
                if root.get("PayloadDisplayName") != name:
                    faults.append(f"{where}: payload name {root.get('PayloadDisplayName')!r}")
                ids = (top.get("PayloadUUID"), root.get("PayloadUUID"))
                for value in ids:
                    try:
                        uuid.UUID(value)
                    except (TypeError, ValueError):
                        faults.append(f"{where}: {value!r} is no UUID")
                if ids[0] == ids[1]:
                    faults.append(f"{where}: profile and payload share a UUID")
                identifiers = (top.get("PayloadIdentifier"), root.get("PayloadIdentifier"))
                if not all(isinstance(i, str) and i for i in identifiers) or \
                        identifiers[0] == identifiers[1]:
                    faults.append(f"{where}: identifiers {identifiers!r}")
                # The same authority (fingerprint) gives the same identity whatever its name.
                previous = seen_ids.setdefault(fingerprint(der), ids + identifiers)
                if previous != ids + identifiers:
                    faults.append(f"{where}: identity changed for the same authority")
        distinct = set(v[0] for v in seen_ids.values())
        if len(distinct) != len(seen_ids):
            faults.append("two authorities share a profile UUID")
        if profile(program, folder, b"\x30\x00", names[0]) != \
                profile(program, folder, b"\x30\x00", names[0]):
            faults.append("the same authority gave two different profiles")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
