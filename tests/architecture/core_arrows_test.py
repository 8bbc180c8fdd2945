#!/usr/bin/env python3
"""Checks that core/'s folders include one another only along the arrows that
src/CMakeLists.txt gives their libraries (tarvelo_core_X links the folders below it),
and that nothing in core/ includes the window's code.

    core_arrows_test.py SRC_DIR
"""
import pathlib
import re
import sys


def main() -> int:
    src = pathlib.Path(sys.argv[1])
    cmake = (src / "CMakeLists.txt").read_text(encoding="utf-8")
    links = {}
    for m in re.finditer(r"target_link_libraries\(tarvelo_core_(\w+) PUBLIC ([^)]*)\)", cmake):
        links[m.group(1)] = set(re.findall(r"tarvelo_core_(\w+)", m.group(2)))
    if not links:
        print("no core folder libraries found in src/CMakeLists.txt")
        return 1

    def below(folder, seen=None):
        seen = set() if seen is None else seen
        for d in links.get(folder, ()):
            if d not in seen:
                seen.add(d)
                below(d, seen)
        return seen

    problems = []
    folders = sorted(p.name for p in (src / "core").iterdir() if p.is_dir())
    for folder in folders:
        if folder not in links:
            problems.append(f"core/{folder}/ has no library tarvelo_core_{folder}")
            continue
        allowed = below(folder) | {folder}
        for f in sorted((src / "core" / folder).iterdir()):
            for n, line in enumerate(f.read_text(encoding="utf-8").splitlines(), 1):
                m = re.match(r'#include "(core/(\w+)/|ui/|app/)', line)
                if not m:
                    continue
                if m.group(1) in ("ui/", "app/"):
                    problems.append(f"{f.relative_to(src)}:{n}: core/ includes the window's code")
                elif m.group(2) not in allowed:
                    problems.append(
                        f"{f.relative_to(src)}:{n}: core/{folder}/ may not use core/{m.group(2)}/ "
                        f"(it may use {', '.join(sorted(allowed - {folder})) or 'no other folder'})")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
