#!/usr/bin/env python3
"""Generates the script constants from their tables.

Usage: generate_constants.py <constants catalogue dir> <stack catalogue dir> <output dir>

Reads catalogue/enumerations.txt and catalogue/identifiers.txt of the script
constants, and the enumerations, built-in types, types and known-type order
of the stack's catalogue (both through tools/kxgen), and writes
  kxenumerations.h                 the enumeration holder classes (read by moc)
  kxenumerations_generated.cpp     the name functions' key tables, the name
                                   functions and the registration table
  kxidentifiers_generated.cpp      the entries of the "Identifier" object

The C and C++ text comes from the template file kxconstants.tpl beside this script
(tools/kxgen/templates.py); the script computes what goes into it.
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kxgen import catalogue, templates  # noqa: E402
from kxgen.constants import read_enumerations, read_identifiers  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.tables import TableError  # noqa: E402


def read_stack_catalogue(stack_dir):
    """The stack catalogue as this generator needs it: its enumerations by
    name (a list of (key, value) each), its types as (type id, binary id,
    XML id) by name, the known-type order and the built-in types' names by
    id."""
    cat = catalogue.load(stack_dir)
    enums = {e.name: list(e.values) for e in cat.enums}
    types = {t.name: (t.type_id, t.binary_id, t.xml_id) for t in cat.types}
    builtins = {b.wire_id: b.name for b in cat.builtins}
    return enums, types, cat.known, builtins


def literal(e, value):
    if e.unsigned:
        return "0x%08X" % (value & 0xFFFFFFFF)
    return str(value)


CONSTANTS = templates.beside(__file__, "kxconstants.tpl")


def generate_header(enums, sources):
    out = [CONSTANTS.fill("header", sources=sources)]
    for e in enums:
        width = max(len(k) for k, _ in e.keys)
        # A fixed underlying type makes every 32-bit value a valid value of
        # the enumeration: wrapper properties store values that name no key.
        out += ["", CONSTANTS.fill(
            "holder", E=e.name, base="unsigned int" if e.unsigned else "int",
            keys=["%-*s = %s," % (width, k, literal(e, v)) for k, v in e.keys],
            name_function=CONSTANTS.fill("name_function_declaration", E=e.name) if e.named else "")]
    return "\n".join(out) + "\n"


def generate_enumerations_source(enums, sources):
    named = [e for e in enums if e.named]
    return CONSTANTS.fill(
        "enumerations_source", sources=sources,
        key_tables=[CONSTANTS.fill("key_table", E=e.name, keys=['{%s, "%s"},' % (v, k) for k, v in e.keys])
                    for e in named],
        name_functions=[CONSTANTS.fill("name_function", E=e.name) for e in named],
        objects=['{"%s", &Kx%s::staticMetaObject, %s},'
                 % (e.name, e.name, "&Kx%s::toString" % e.name if e.named else "nullptr") for e in enums],
        count=len(enums)) + "\n"


def generate_identifiers_source(entries, sources):
    return CONSTANTS.fill("identifiers_source", sources=sources, entries=['{"%s", %d},' % entry for entry in entries],
                          count=len(entries)) + "\n"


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
            raise TableError("enumerations.txt: BuiltInType must name the stack's built-in types")
        entries = read_identifiers(os.path.join(constants, "identifiers.txt"),
                                   {v: k for k, v in builtin.keys}, types, known)
    except (TableError, KeyError) as e:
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
