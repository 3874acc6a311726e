#!/usr/bin/env python3
"""Checks that the #includes between the rooms of src/ are exactly the table of allowed arrows in
docs/architecture.md: no include crosses an arrow the table lacks, every arrow it lists is used,
and every room with sources is in it.

Usage: check_rooms.py [project root]. Exit status 1 lists each fault.

The table is the one between the markers <!-- rooms --> and <!-- /rooms -->: one row per room,
its name in backticks in the first column, the rooms its code may include in the second, and
what its tests may include besides in the third ("—" for none).
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".in"}
TEST_FILE = re.compile(r"(_test\.cpp|_test_support\.hpp|_test_[a-z_]*\.hpp|test_support\.hpp|"
                       r"test_folder\.hpp|http_test_[a-z_]*\.hpp|_fuzz\.cpp|fake_[a-z_]*\.hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_table(doc: pathlib.Path):
    text = doc.read_text(encoding="utf-8")
    m = re.search(r"<!-- rooms -->(.*?)<!-- /rooms -->", text, re.S)
    if not m:
        sys.exit(f"check_rooms: no <!-- rooms --> table in {doc}")
    rooms = {}
    for line in m.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        name = cells[0].strip("`")
        code = set(re.findall(r"`([^`]+)`", cells[1]))
        tests = set(re.findall(r"`([^`]+)`", cells[2]))
        rooms[name] = (code, code | tests)
    return rooms


def room_of(relative: str, rooms) -> str:
    """The longest room name that `relative` (a path below src/) lies in."""
    best = ""
    for name in rooms:
        if (relative == name or relative.startswith(name + "/")) and len(name) > len(best):
            best = name
    return best


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    src = root / "src"
    rooms = read_table(root / "docs" / "architecture.md")
    faults = []
    used = set()  # (room, room it includes, by a test only)
    for path in sorted(src.rglob("*")):
        if not path.is_file() or path.suffix not in SOURCE_SUFFIXES:
            continue
        relative = path.relative_to(src).as_posix()
        here = room_of(relative, rooms)
        if not here:
            faults.append(f"{relative}: its room is not in docs/architecture.md")
            continue
        is_test = bool(TEST_FILE.search(path.name))
        code, tests = rooms[here]
        allowed = tests if is_test else code
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if "/" not in target:
                continue  # a generated or a system-style local header
            there = room_of(target, rooms)
            if not there:
                if (src / target).exists():
                    faults.append(f"{relative}: includes {target}, whose room is not in the table")
                continue
            if there != here:
                used.add((here, there, is_test))
            if there != here and there not in allowed:
                kind = "test" if is_test else "code"
                faults.append(f"{relative}: {here} -> {there} ({target}) is not an allowed {kind} arrow")
    for name, (code, tests) in rooms.items():
        for there in sorted(code):
            if (name, there, False) not in used:
                faults.append(f"the table lets {name} include {there}, but no code of {name} does")
        for there in sorted(tests - code):
            if (name, there, True) not in used:
                faults.append(f"the table lets tests of {name} include {there}, but none does")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_rooms: {len(faults)} include(s) break the table in docs/architecture.md")
        return 1
    print(f"check_rooms: every include of src/ follows the table ({len(rooms)} rooms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
