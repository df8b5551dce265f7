#!/usr/bin/env python3
"""The folder for any Linux asks no more of the host than Debian 12's Qt does: no file in it needs
a glibc symbol version above GLIBC_2.35 or a libstdc++ one above GLIBCXX_3.4.30. Reads the
version needs (.gnu.version_r) of every ELF file in the folder as readelf reports them.

    symbol_floor.py FOLDER
"""

import os
import re
import subprocess
import sys

FLOOR = {"GLIBC": (2, 35), "GLIBCXX": (3, 4, 30)}


def version(text):
    return tuple(int(part) for part in text.split("."))


def is_elf(path):
    with open(path, "rb") as file:
        return file.read(4) == b"\x7fELF"


def needed_versions(path):
    """The (family, version, library) of each version that the file needs."""
    # Only the version-needs section: "Name: GLIBC_2.34  Flags: none  Version: 5", under the
    # "File: libc.so.6" that provides it.
    output = subprocess.run(["readelf", "--version-info", "--wide", path], check=True,
                            capture_output=True, text=True).stdout
    needs = output.split("Version needs section", 1)
    found = []
    if len(needs) < 2:
        return found
    library = None
    for line in needs[1].splitlines():
        if m := re.search(r"File: (\S+)", line):
            library = m.group(1)
        elif m := re.search(r"Name: (GLIBC|GLIBCXX)_([0-9.]+)\b", line):
            found.append((m.group(1), version(m.group(2)), library))
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1]
    highest = {family: ((), None) for family in FLOOR}
    files = 0
    over = []
    for directory, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path) or not is_elf(path):
                continue
            files += 1
            for family, needed, library in needed_versions(path):
                if needed > highest[family][0]:
                    highest[family] = (needed, os.path.relpath(path, folder))
                if needed > FLOOR[family]:
                    over.append(f"{os.path.relpath(path, folder)} needs {family}_"
                                f"{'.'.join(map(str, needed))} from {library}")
    if files == 0:
        print(f"symbol_floor: no ELF file in {folder}", file=sys.stderr)
        return 1
    for family, (needed, where) in highest.items():
        print(f"highest {family}_: {'.'.join(map(str, needed)) or 'none'} ({where}); "
              f"floor {'.'.join(map(str, FLOOR[family]))}")
    print(f"{files} ELF files read")
    if over:
        print("Above the floor:\n  " + "\n  ".join(over), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
