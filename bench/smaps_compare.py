#!/usr/bin/env python3
"""Resident memory of two programs, mapping by mapping, from copies of /proc/PID/smaps.

usage: smaps_compare.py BASELINE.smaps OTHER.smaps [MIN_KIB]

Mappings are grouped by file name ([heap], [anon] and the like for the others); a line is
printed for each group whose resident size differs by at least MIN_KIB (default 16) KiB.
"""
import collections
import os
import re
import sys


def resident(path):
    sizes = collections.Counter()
    name = None
    with open(path) as smaps:
        for line in smaps:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                fields = line.split(None, 5)
                name = fields[5].strip() if len(fields) > 5 and fields[5].strip() else "[anon]"
                if name.startswith("/"):
                    name = os.path.basename(name)
            elif line.startswith("Rss:"):
                sizes[name] += int(line.split()[1])
    return sizes


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    base, other = resident(sys.argv[1]), resident(sys.argv[2])
    least = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    rows = sorted(((other[k] - base[k], k) for k in set(base) | set(other)), reverse=True)
    print(f"    {'KiB':>6} {'was':>7} {'is':>7}  mapping")
    shown = 0
    for difference, name in rows:
        if abs(difference) >= least:
            print(f"    {difference:+6d} {base[name]:7d} {other[name]:7d}  {name}")
            shown += difference
    total = sum(other.values()) - sum(base.values())
    print(f"    {total:+6d} {sum(base.values()):7d} {sum(other.values()):7d}  in all "
          f"({total - shown:+d} in smaller differences)")


main()
