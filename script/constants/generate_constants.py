#!/usr/bin/env python3
"""Generates the script constants from their tables.

Usage: generate_constants.py <constants catalogue dir> <stack catalogue dir> <output dir>

Reads catalogue/enumerations.txt and catalogue/identifiers.txt of the script
constants, and the enumerations, built-in types, types and known-type order
of the stack's catalogue (through its shared reader), and writes
  kxenumerations.h                 the enumeration holder classes (read by moc)
  kxenumerations_generated.cpp     the name functions' key tables, the name
                                   functions and the registration table
  kxidentifiers_generated.cpp      the entries of the "Identifier" object
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stack", "types"))

import catalogue_reader  # noqa: E402  (the stack catalogue's shared reader)

CatalogueError = catalogue_reader.CatalogueError
catalogue_lines = catalogue_reader.catalogue_lines

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


def read_stack_catalogue(stack_dir):
    """The stack catalogue as this generator needs it: its enumerations by
    name (a list of (key, value) each), its types as (type id, binary id,
    XML id) by name, the known-type order and the built-in types' names by
    id."""
    cat = catalogue_reader.load(stack_dir)
    enums = {e.name: list(e.values) for e in cat.enums}
    types = {t.name: (t.type_id, t.binary_id, t.xml_id) for t in cat.types}
    builtins = {b.wire_id: b.name for b in cat.builtins}
    return enums, types, cat.known, builtins


class Enumeration:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.keys = []            # (key, value as a signed 32-bit number)
        self.unsigned = False     # written as 32-bit patterns in the table
        self.stack = None         # name in the stack catalogue, when taken from it
        self.named = True         # has a name function


def parse_value(text, where):
    if text.lower().startswith("0x"):
        value = int(text, 16)
        if value > 0xFFFFFFFF:
            raise CatalogueError("%s: %s is not a 32-bit pattern" % (where, text))
        return value - 2**32 if value > INT32_MAX else value, True
    value = int(text)
    if not INT32_MIN <= value <= INT32_MAX:
        raise CatalogueError("%s: %s is not a 32-bit number" % (where, text))
    return value, False


def read_enumerations(path, stack_enums):
    enums = []
    for where, line in catalogue_lines(path):
        if not line[0].isspace():
            words = line.split()
            if words[0] != "enumeration" or len(words) < 2:
                raise CatalogueError("%s: bad enumeration line" % where)
            e = Enumeration(words[1], where)
            rest = words[2:]
            if rest and rest[-1] == "no-toString":
                e.named = False
                rest = rest[:-1]
            if rest and rest[0] == "stack" and len(rest) <= 2:
                e.stack = rest[1] if len(rest) == 2 else e.name
                if e.stack not in stack_enums:
                    raise CatalogueError("%s: the stack has no enumeration %s" % (where, e.stack))
                e.keys = list(stack_enums[e.stack])
            elif rest:
                raise CatalogueError("%s: bad enumeration line" % where)
            enums.append(e)
        else:
            m = re.match(r"^\s+(\w+)\s+(-?\d+|0[xX][0-9A-Fa-f]+)$", line)
            if not m or not enums or enums[-1].stack:
                raise CatalogueError("%s: bad key line" % where)
            value, pattern = parse_value(m.group(2), where)
            enums[-1].unsigned |= pattern
            enums[-1].keys.append((m.group(1), value))
    names = [e.name for e in enums]
    if names != sorted(names) or len(set(names)) != len(names):
        raise CatalogueError("%s: enumerations must be distinct and in alphabetical order" % path)
    for e in enums:
        if not e.keys:
            raise CatalogueError("%s: %s has no keys" % (e.where, e.name))
        if len({k for k, _ in e.keys}) != len(e.keys) or len({v for _, v in e.keys}) != len(e.keys):
            raise CatalogueError("%s: %s has two keys of one name or value" % (e.where, e.name))
    return enums


def read_identifiers(path, builtin_keys, types, known):
    """The entries of "Identifier" in order: (symbol, id)."""
    entries = []
    for where, line in catalogue_lines(path):
        words = line.split()
        if words[0] == "group" and not line[0].isspace():
            continue
        if words == ["structures"]:
            entries += [(name, types[name][0]) for name in known]
        elif len(words) == 2 and words[0] == "encodings" and words[1] in ("DefaultXml", "DefaultBinary"):
            column = 2 if words[1] == "DefaultXml" else 1
            entries += [("%s_Encoding_%s" % (name, words[1]), types[name][column]) for name in known]
        elif len(words) in (2, 3) and re.match(r"^\w+$", words[0]) and words[1].isdigit():
            symbol, ident = words[0], int(words[1])
            if len(words) == 3:
                if words[2] != "builtin":
                    raise CatalogueError("%s: bad entry line" % where)
                if builtin_keys.get(ident) != symbol:
                    raise CatalogueError("%s: built-in type %d is not named %s" % (where, ident, symbol))
            entries.append((symbol, ident))
        else:
            raise CatalogueError("%s: bad line" % where)
    seen_names, seen_ids = {}, {}
    for symbol, ident in entries:
        if not 1 <= ident <= 11237:
            raise CatalogueError("%s: id %d of %s out of range" % (path, ident, symbol))
        if symbol in seen_names or ident in seen_ids:
            raise CatalogueError("%s: %s %d repeats a name or an id" % (path, symbol, ident))
        seen_names[symbol], seen_ids[ident] = ident, symbol
    return entries


def literal(e, value):
    if e.unsigned:
        return "0x%08X" % (value & 0xFFFFFFFF)
    return str(value)


def generate_header(enums, sources):
    out = ["// Generated by generate_constants.py from %s; do not edit." % sources,
           "//",
           "// The enumeration holders: each class is only a meta-object that declares one",
           "// enumeration of the same name; it is never instantiated. Wrapper classes type",
           "// enumeration properties with these, and the script engine shows each",
           "// meta-object as a global object whose properties are the keys. Q_ENUMS (not",
           "// Q_ENUM) keeps the enumerations out of the meta-type system, so properties",
           "// of these types reach scripts as numbers; a fixed underlying type makes",
           "// every 32-bit value valid, so properties keep values that name no key.",
           "#pragma once",
           "",
           "#include <QtCore/QObject>",
           "#include <QtScript/QScriptValue>",
           "",
           "class QScriptContext;",
           "class QScriptEngine;"]
    for e in enums:
        width = max(len(k) for k, _ in e.keys)
        # A fixed underlying type makes every 32-bit value a valid value of
        # the enumeration: wrapper properties store values that name no key.
        base = " : unsigned int" if e.unsigned else " : int"
        out += ["",
                "class Kx%s : public QObject {" % e.name,
                "    Q_OBJECT",
                "public:",
                "    enum %s%s {" % (e.name, base)]
        out += ["        %-*s = %s," % (width, k, literal(e, v)) for k, v in e.keys]
        out += ["    };",
                "    Q_ENUMS(%s)" % e.name,
                "",
                "    Kx%s() = delete;" % e.name]
        if e.named:
            out += ["",
                    "    // The key's name of the one number argument, \"Invalid %s\"" % e.name,
                    "    // for any other number, undefined for other arguments.",
                    "    static QScriptValue toString(QScriptContext* context, QScriptEngine* engine);"]
        out += ["};"]
    return "\n".join(out) + "\n"


def generate_enumerations_source(enums, sources):
    out = ["// Generated by generate_constants.py from %s; do not edit." % sources,
           '#include "kxenumerations.h"',
           '#include "kxconstants.h"',
           "",
           "namespace {"]
    for e in enums:
        if not e.named:
            continue
        out += ["", "const KxEnumerationKey k%sKeys[] = {" % e.name]
        out += ['    {%s, "%s"},' % (v, k) for k, v in e.keys]
        out += ["};"]
    out += ["", "} // namespace"]
    for e in enums:
        if not e.named:
            continue
        out += ["",
                "QScriptValue Kx%s::toString(QScriptContext* context, QScriptEngine* engine)" % e.name,
                "{",
                '    return kxEnumerationName(context, engine, k%sKeys, "%s");' % (e.name, e.name),
                "}"]
    out += ["",
            "const KxEnumerationObject kxEnumerationObjects[] = {"]
    for e in enums:
        function = "&Kx%s::toString" % e.name if e.named else "nullptr"
        out += ['    {"%s", &Kx%s::staticMetaObject, %s},' % (e.name, e.name, function)]
    out += ["};",
            "const int kxEnumerationObjectCount = %d;" % len(enums)]
    return "\n".join(out) + "\n"


def generate_identifiers_source(entries, sources):
    out = ["// Generated by generate_constants.py from %s; do not edit." % sources,
           '#include "kxconstants.h"',
           "",
           "const KxIdentifierEntry kxIdentifiers[] = {"]
    out += ['    {"%s", %d},' % entry for entry in entries]
    out += ["};",
            "const int kxIdentifierCount = %d;" % len(entries)]
    return "\n".join(out) + "\n"


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    constants, stack, outdir = argv[1:]
    try:
        stack_enums, types, known, stack_builtins = read_stack_catalogue(stack)
        enums = read_enumerations(os.path.join(constants, "enumerations.txt"), stack_enums)
        builtin = {e.name: e for e in enums}.get("BuiltInType")
        if builtin is None or dict((v, k) for k, v in builtin.keys if v) != stack_builtins:
            raise CatalogueError("enumerations.txt: BuiltInType must name the stack's built-in types")
        entries = read_identifiers(os.path.join(constants, "identifiers.txt"),
                                   {v: k for k, v in builtin.keys}, types, known)
    except (CatalogueError, KeyError) as e:
        sys.stderr.write("generate_constants.py: %s\n" % e)
        return 1
    os.makedirs(outdir, exist_ok=True)
    enum_sources = "catalogue/enumerations.txt and the stack's enumerations.txt"
    write(os.path.join(outdir, "kxenumerations.h"), generate_header(enums, enum_sources))
    write(os.path.join(outdir, "kxenumerations_generated.cpp"),
          generate_enumerations_source(enums, enum_sources))
    write(os.path.join(outdir, "kxidentifiers_generated.cpp"),
          generate_identifiers_source(entries, "catalogue/identifiers.txt and the stack's "
                                               "types.txt and knowntypes.txt"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
