#!/usr/bin/env python3
"""Writes the script editor's completion word list from the catalogues.

Line format: CR LF after every line, 7-bit text, no blanks around an entry.
First the bare names (constructor names, capitalised names, lower-case
words), then, after a blank line, "Object/member" entries grouped by object
in alphabetical order of the object, "Identifier" last when its table exists.

usage: generate_wordlist.py <stack catalogue dir> <status-code table .inc> <output>
                            [<qrc template> <qrc output> <resource dir> [<script constants catalogue dir>]]
When the script constants' catalogue exists its enumerations are the
groups (the stack's enumerations otherwise) and its identifiers the
"Identifier" group.
With the last three it also writes the application's resource file, naming
the images in <resource dir> and the word list just written.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "stack", "types"))
import catalogue_reader  # noqa: E402

SCRIPT_OBJECTS = ["Array", "Boolean", "Date", "Error", "Function", "JSON", "Math", "Number", "Object",
                  "RegExp", "String"]
LOWER_WORDS = ["var", "return", "new", "fromString", "toString", "valueOf", "print", "readSetting",
               "isGood", "isNotGood", "isUncertain", "isNotUncertain", "isBad", "isNotBad"]


def status_code_names(path):
    names = []
    with open(path, encoding="ascii") as f:
        for line in f:
            m = re.match(r'KX_STATUS_CODE_NAME\(0x[0-9A-Fa-f]+u, "(\w+)"\)', line.strip())
            if m:
                names.append(m.group(1))
    return names


def constants_catalogue(directory, cat):
    """The script enumerations (name -> keys) and the identifier symbols of
    the script constants' catalogue, or (None, None) without one."""
    enum_file = os.path.join(directory, "enumerations.txt") if directory else ""
    if not os.path.isfile(enum_file):
        return None, None
    enums = {}
    current = None
    with open(enum_file, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].rstrip()
            if not line:
                continue
            words = line.split()
            if not raw[0].isspace() and words[0] == "enumeration":
                current = words[1]
                enums[current] = []
                if len(words) > 2 and words[2] == "stack":
                    stack_name = words[3] if len(words) > 3 and words[3] != "no-toString" else current
                    enums[current] = [name for name, _ in cat.enum(stack_name).values]
            elif current is not None:
                enums[current].append(words[0])
    identifiers = []
    id_file = os.path.join(directory, "identifiers.txt")
    if os.path.isfile(id_file):
        structures = [t.name for t in cat.types]
        with open(id_file, encoding="utf-8") as f:
            for raw in f:
                line = raw.split("#", 1)[0].strip()
                if not line or line.startswith("group "):
                    continue
                words = line.split()
                if words == ["structures"]:
                    identifiers += structures
                elif words[0] == "encodings":
                    identifiers += ["%s_Encoding_%s" % (name, words[1]) for name in structures]
                else:
                    identifiers.append(words[0])
    return enums, identifiers


def main():
    catalogue_dir, status_table, output = sys.argv[1:4]
    constants_dir = sys.argv[7] if len(sys.argv) > 7 else None
    cat = catalogue_reader.load(catalogue_dir)

    constructors = []
    for b in cat.builtins:
        if b.wrapper:
            constructors.append("Kx" + b.name)
    for t in cat.types:
        constructors.append("Kx" + t.name)
    arrays = ["Kx%ss" % name[2:] for name in constructors]
    fields = sorted({f.name for t in cat.types for f in t.fields})

    lines = []
    lines += sorted(set(constructors))
    lines.append("")
    lines += sorted(set(arrays) - set(constructors))
    lines.append("")
    lines += SCRIPT_OBJECTS
    lines.append("")
    lines += [f for f in fields if f not in SCRIPT_OBJECTS]
    lines.append("")
    lines += LOWER_WORDS
    lines.append("")

    script_enums, identifiers = constants_catalogue(constants_dir, cat)
    groups = {}
    if script_enums is None:
        for e in cat.enums:
            groups[e.name] = sorted({name for name, _ in e.values})
        groups["StatusCode"] = sorted(set(status_code_names(status_table)))
    else:
        for name, keys in script_enums.items():
            groups[name] = sorted(set(keys))
    for name in sorted(groups):
        for member in groups[name]:
            lines.append("%s/%s" % (name, member))
        lines.append("")
    if identifiers:
        seen = set()
        for symbol in identifiers:
            if symbol not in seen:
                seen.add(symbol)
                lines.append("Identifier/%s" % symbol)
        lines.append("")

    text = "".join(line + "\r\n" for line in lines)
    text.encode("ascii")
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="") as f:
        f.write(text)
    os.replace(tmp, output)

    if len(sys.argv) >= 7:
        template, qrc, resources = sys.argv[4:7]
        with open(template, encoding="utf-8") as f:
            text = f.read().replace("@KX_RESOURCES@", resources).replace("@KX_WORDLIST@", os.path.abspath(output))
        with open(qrc, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
