#!/usr/bin/env python3
"""Generates the C form of the stack's encodeable types from the catalogue.

Usage: generate_types.py <catalogue dir> <output dir>

Reads the catalogue through tools/kxgen and writes
zibkx_types_generated.h (structures, enumerations, records, prototypes) and
zibkx_types_generated.c (enumeration tables, field tables, the five
operations of every type, the records and the known-type list).

The operations themselves are generic (zibkx_typelayout.c); this script only
lays out data. Records of types of the same layout share functions: types
whose fields are laid out alike share Initialize, those whose fields also need
the same freeing share Clear, those whose fields also agree in name share all
five operations; a type that owns nothing uses its Initialize as its Clear.

The C and C++ text comes from the template file zibkx_types.tpl beside this script
(tools/kxgen/templates.py); the script computes what goes into it.
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kxgen import templates  # noqa: E402
from kxgen.templates import fit  # noqa: E402
from kxgen.catalogue import definition_order, load  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.tables import TableError  # noqa: E402


def owns_nothing(t, by_name):
    for f in t.fields:
        if f.is_array:
            return False
        if f.kind == "builtin" and f.builtin.owns_memory:
            return False
        if f.kind == "struct" and not owns_nothing(by_name[f.target], by_name):
            return False
    return True


def single_nested(t):
    """A structure that is nothing but one nested structure has exactly that
    structure's layout."""
    only = t.fields[0]
    if len(t.fields) == 1 and only.kind == "struct" and not only.is_array:
        return only.target
    return None


def clear_signature(t, by_name):
    """What Clear depends on."""
    nested = single_nested(t)
    if nested:
        return clear_signature(by_name[nested], by_name)
    return tuple(f.signature(False) for f in t.fields)


def init_signature(t, by_name):
    """What Initialize depends on: an array is emptied whatever it holds."""
    nested = single_nested(t)
    if nested:
        return init_signature(by_name[nested], by_name)
    sig = []
    for f in t.fields:
        if f.is_array:
            sig.append(("array",))
        elif f.kind == "struct":
            sig.append(("struct", init_signature(by_name[f.target], by_name)))
        else:
            sig.append(f.signature(False))
    return tuple(sig)


def c_type(f):
    return f.builtin.ctype if f.kind == "builtin" else "ZibKx_" + f.target


TYPES = templates.beside(__file__, "zibkx_types.tpl")
WIDTH = 120  # columns of a generated line


def generate_header(types, enums, order, sources):
    structures = []
    for t in order:
        members = []
        for f in t.fields:
            if f.is_array:
                members += ["ZibKx_Int32 NoOf%s;" % f.name, "%s* %s;" % (c_type(f), f.name)]
            else:
                members.append("%s %s;" % (c_type(f), f.name))
        structures.append(TYPES.fill("structure", T=t.name, type_id=t.type_id, binary_id=t.binary_id,
                                     xml_id=t.xml_id, members=members))
    enumerations = []
    for e in enums:
        values = ["ZibKx_%s_%s = %d," % (e.name, vname, value) for vname, value in e.values]
        values[-1] = values[-1][:-1]
        enumerations.append(TYPES.fill("enumeration_declaration", E=e.name, values=values))
    return TYPES.fill(
        "header", sources=sources, enumerations=enumerations,
        typedefs=["typedef struct _ZibKx_%s ZibKx_%s;" % (t.name, t.name) for t in types],
        structures=structures, prototypes=[TYPES.fill("prototypes", T=t.name, get_size=get_size(t)) for t in types]) + "\n"


def field_descriptor(t, f):
    """The field's descriptor: the members it sets, by name (the others are
    zero), broken to fit the field table's lines."""
    kind = {"builtin": "ZibKx_FieldKind_BuiltIn", "enum": "ZibKx_FieldKind_Enumerated",
            "struct": "ZibKx_FieldKind_Structure"}[f.kind]
    items = ['.Name = "%s"' % f.name, ".Kind = %s" % kind]
    if f.kind == "builtin":
        items.append(".BuiltInType = ZibKx_BuiltInType_%s" % f.target)
    if f.is_array:
        items.append(".IsArray = ZibKx_True")
    items.append(".Offset = offsetof(ZibKx_%s, %s)" % (t.name, f.name))
    if f.is_array:
        items.append(".CountOffset = offsetof(ZibKx_%s, NoOf%s)" % (t.name, f.name))
    if f.kind == "struct":
        items.append(".Structure = &ZibKx_%s_Layout" % f.target)
    if f.kind == "enum":
        items.append(".Enumeration = &ZibKx_%s_EnumeratedType" % f.target)
    return fit("{ ", items, " },", width=WIDTH - 4, indent=2)


def get_size(t):
    return fit("ZibKx_StatusCode ZibKx_%s_GetSize(" % t.name,
               ["void* value", "struct _ZibKx_Encoder* encoder", "ZibKx_Int32* size"], ")", width=WIDTH - 1)


def generate_source(types, enums, known, sources):
    by_name = {t.name: t for t in types}
    # Records: types of the same layout point to the first such type's
    # functions; a type that owns nothing uses its Initialize as its Clear.
    same_init, same_clear, same_fields = {}, {}, {}
    records = []
    for t in types:
        init_owner = same_init.setdefault(init_signature(t, by_name), t.name)
        clear_owner = same_clear.setdefault(clear_signature(t, by_name), t.name)
        code_owner = same_fields.setdefault(tuple(f.signature(True) for f in t.fields), t.name)
        if owns_nothing(t, by_name):
            clear = "ZibKx_%s_Initialize" % init_owner
        else:
            clear = "ZibKx_%s_Clear" % clear_owner
        records.append(TYPES.fill(
            "record", T=t.name, type_id=t.type_id, binary_id=t.binary_id, xml_id=t.xml_id,
            init=init_owner, clear=clear, code=code_owner,
            shared_layouts=[fit("_Static_assert(", ["sizeof(ZibKx_%s) == sizeof(ZibKx_%s)" % (t.name, owner),
                                                    '"shared layout"'], ");")
                            for owner in sorted({init_owner, clear_owner} - {t.name})]))
    return TYPES.fill(
        "source", sources=sources,
        enumerations=[TYPES.fill("enumeration_descriptor", E=e.name,
                                 values=['{ "%s", %d },' % (vname, value) for vname, value in e.values])
                      for e in enums],
        layouts=[TYPES.fill("layout", T=t.name, count=len(t.fields), fields=[field_descriptor(t, f) for f in t.fields])
                 for t in types],
        operations=[TYPES.fill("operations", T=t.name, get_size=get_size(t)) for t in types],
        records=records,
        known_types=["&ZibKx_%s_EncodeableType," % n for n in known],
        known_layouts=["&ZibKx_%s_Layout," % n for n in known]) + "\n"


def generate_builtins(builtins):
    """X-macros over the built-in types, for C code that handles each."""
    return TYPES.fill("builtins", all=["X(%s) \\" % b.name for b in builtins],
                      owning=["X(%s) \\" % b.name for b in builtins if b.owns_memory]) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    catalogue, outdir = argv[1], argv[2]
    try:
        cat = load(catalogue)
        types, enums, known = cat.types, cat.enums, cat.known
        order = definition_order(types)
    except TableError as e:
        sys.stderr.write("generate_types.py: %s\n" % e)
        return 1
    sources = "catalogue/types.txt, enumerations.txt and knowntypes.txt"
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "zibkx_types_generated.h"),
                     generate_header(types, enums, order, sources))
    write(os.path.join(outdir, "zibkx_types_generated.c"),
                     generate_source(types, enums, known, sources))
    write(os.path.join(outdir, "zibkx_builtins_generated.h"), generate_builtins(cat.builtins))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
