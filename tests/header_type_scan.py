#!/usr/bin/env python3
"""Fails when two public headers define a type under one name, or when a name is both a macro
and an enumerator: a source that needs both headers would not compile, and the two layouts
drift apart unseen. Public headers are every .h under qv/src, gameplay_blocks/src and src.

  header_type_scan.py <repository root>
"""

import collections
import os
import re
import sys

ROOTS = ["qv/src", "gameplay_blocks/src", "src"]
DEFINITION = re.compile(r"\b(struct|union|enum(?:\s+class)?)\s+([A-Za-z_]\w*)\s*(?::\s*[\w:<> ,]+?)?\s*\{")
MACRO = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)", re.M)
ENUMERATOR = re.compile(r"([A-Za-z_]\w*)\s*(?:=[^,]*)?(?:,|$)")


def strip(text):
    """The text with comments, string and character literals blanked (line breaks kept)."""
    out = re.sub(r"//[^\n]*|/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', '""', out)


def top_level_definitions(text):
    """(kind, name, offset of the body's brace) of every definition outside any other braces."""
    depth = [0] * (len(text) + 1)
    d = 0
    for i, ch in enumerate(text):
        depth[i] = d
        if ch == "{":
            d += 1
        elif ch == "}":
            d -= 1
    for m in DEFINITION.finditer(text):
        if depth[m.start()] == 0:
            yield m.group(1).split()[0], m.group(2), m.end() - 1


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    types = collections.defaultdict(list)
    macros = collections.defaultdict(list)
    enumerators = collections.defaultdict(list)
    for top in ROOTS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip(f.read())
                for m in MACRO.finditer(text):
                    macros[m.group(1)].append(rel)
                for kind, type_name, brace in top_level_definitions(text):
                    line = text.count("\n", 0, brace) + 1
                    types[type_name].append("%s:%d" % (rel, line))
                    if kind == "enum":
                        body = text[brace + 1:text.index("}", brace)]
                        for e in ENUMERATOR.finditer(body):
                            enumerators[e.group(1)].append(rel)
    problems = []
    for type_name, places in sorted(types.items()):
        if len(places) > 1:
            problems.append("type %s is defined %d times: %s" % (type_name, len(places), ", ".join(places)))
    for name in sorted(set(macros) & set(enumerators)):
        problems.append("%s is a macro in %s and an enumerator in %s" %
                        (name, ", ".join(sorted(set(macros[name]))), ", ".join(sorted(set(enumerators[name])))))
    for p in problems:
        print(p)
    print("%d types in the public headers, %d defined twice" % (len(types), sum(len(v) > 1 for v in types.values())))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
