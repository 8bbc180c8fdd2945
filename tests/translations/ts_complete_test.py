#!/usr/bin/env python3
"""Every text the sources mark for translation has an English translation.

Runs lupdate over the sources as they are now (into a scratch .ts, so a text added
without running update_translations is found), then checks each of its messages
against the committed translations/tarvelo_en.ts: present, finished, not empty, with
the same %1..%9 placeholders, and a leading space where the source has one (the
list's and the report's cells are aligned by them).

Usage: ts_complete_test.py LUPDATE COMMITTED_TS SOURCE_LIST_FILE -- LUPDATE_OPTIONS...
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def messages(path):
    found = {}
    for context in ET.parse(path).getroot().iter("context"):
        name = context.findtext("name")
        for m in context.iter("message"):
            found[(name, m.findtext("source"))] = m.find("translation")
    return found


def main():
    lupdate, committed, source_list = sys.argv[1:4]
    options = sys.argv[sys.argv.index("--") + 1:]
    sources = [s for s in open(source_list).read().split(";") if s.strip()]
    with tempfile.TemporaryDirectory() as tmp:
        fresh = os.path.join(tmp, "fresh.ts")
        subprocess.run([lupdate, *options, *sources, "-ts", fresh], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wanted = messages(fresh)
    have = messages(committed)
    problems = []
    for (context, source), _ in sorted(wanted.items()):
        where = f"{context}: {source!r}"
        t = have.get((context, source))
        if t is None:
            problems.append(f"not in {os.path.basename(committed)} (run update_translations): {where}")
            continue
        text = t.text or ""
        if t.get("type") in ("unfinished", "vanished", "obsolete") or not text:
            problems.append(f"untranslated: {where}")
            continue
        if sorted(re.findall(r"%\d", source)) != sorted(re.findall(r"%\d", text)):
            problems.append(f"placeholders differ: {where} -> {text!r}")
        if source.startswith(" ") and not text.startswith(" "):
            problems.append(f"leading space lost: {where} -> {text!r}")
    stale = sorted(set(have) - set(wanted))
    for context, source in stale:
        problems.append(f"no longer in the sources (run update_translations): {context}: {source!r}")
    for p in problems:
        print(p)
    print(f"{len(wanted)} texts checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
