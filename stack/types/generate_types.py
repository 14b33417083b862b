#!/usr/bin/env python3
"""Generates the C form of the stack's encodeable types from the catalogue.

Usage: generate_types.py <catalogue dir> <output dir>

Reads types.txt, enumerations.txt and knowntypes.txt and writes
zibkx_types_generated.h (structures, enumerations, records, prototypes) and
zibkx_types_generated.c (enumeration tables, field tables, the five
operations of every type, the records and the known-type list).

The operations themselves are generic (zibkx_typelayout.c); this script only
lays out data. Records of types of the same layout share functions: types
whose fields are laid out alike share Initialize, those whose fields also need
the same freeing share Clear, those whose fields also agree in name share all
five operations; a type that owns nothing uses its Initialize as its Clear.
"""

import os
import re
import sys

BUILTINS = [
    "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64",
    "UInt64", "Float", "Double", "String", "DateTime", "Guid", "ByteString",
    "XmlElement", "NodeId", "ExpandedNodeId", "StatusCode", "QualifiedName",
    "LocalizedText", "ExtensionObject", "DataValue", "Variant", "DiagnosticInfo",
]

# Built-in kinds that own nothing: their empty value is all zero bytes, so for
# Initialize and Clear only their size and alignment matter. DateTime and Guid
# are structures of 32-bit members, aligned unlike the 64-bit numbers.
PLAIN_BUILTINS = {
    "Boolean": "8", "SByte": "8", "Byte": "8", "Int16": "16", "UInt16": "16",
    "Int32": "32", "UInt32": "32", "Float": "32", "StatusCode": "32",
    "Int64": "64", "UInt64": "64", "Double": "64",
    "DateTime": "DateTime", "Guid": "Guid",
}


class CatalogueError(Exception):
    pass


class Field:
    def __init__(self, name, text, where):
        self.name = name
        self.is_array = False
        self.kind = None      # "builtin", "enum" or "struct"
        self.target = None    # built-in name, enumeration name or type name
        words = text.split()
        if words[:2] == ["array", "of"]:
            self.is_array = True
            words = words[2:]
        if len(words) == 2 and words[0] == "enumeration":
            self.kind, self.target = "enum", words[1]
        elif len(words) == 2 and words[0] == "structure":
            self.kind, self.target = "struct", words[1]
        elif len(words) == 1 and words[0] in BUILTINS:
            self.kind, self.target = "builtin", words[0]
        else:
            raise CatalogueError("%s: unknown kind '%s'" % (where, text))

    def signature(self, with_names):
        """What Clear (with_names False) or every operation (with_names
        True) depends on in this field."""
        if with_names:
            return (self.name, self.is_array, self.kind, self.target)
        if self.kind == "enum":
            return (self.is_array, "plain", PLAIN_BUILTINS["Int32"])
        if self.kind == "builtin" and self.target in PLAIN_BUILTINS:
            return (self.is_array, "plain", PLAIN_BUILTINS[self.target])
        return (self.is_array, self.kind, self.target)


class Type:
    def __init__(self, name, type_id, binary_id, xml_id):
        self.name = name
        self.type_id = type_id
        self.binary_id = binary_id
        self.xml_id = xml_id
        self.fields = []


def strip(line):
    return line.split("#", 1)[0].rstrip()


def catalogue_lines(path):
    """The lines of a catalogue file that hold more than a comment, each with
    its place ("file:line") for messages."""
    for number, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = strip(raw)
        if line:
            yield "%s:%d" % (os.path.basename(path), number), line


def read_types(path):
    types = []
    for where, line in catalogue_lines(path):
        if not line[0].isspace():
            m = re.match(r"^type (\w+) (\d+) binary (\d+)(?: xml (\d+))?$", line)
            if not m:
                raise CatalogueError("%s: bad type line" % where)
            name, tid, bid, xid = m.groups()
            tid = int(tid)
            types.append(Type(name, tid, int(bid), int(xid) if xid else tid + 1))
        else:
            if not types:
                raise CatalogueError("%s: field outside a type" % where)
            m = re.match(r"^\s+(\w+)\s+(.+)$", line)
            if not m:
                raise CatalogueError("%s: bad field line" % where)
            types[-1].fields.append(Field(m.group(1), m.group(2), where))
    return types


def read_enums(path):
    enums = []
    for where, line in catalogue_lines(path):
        if not line[0].isspace():
            m = re.match(r"^enumeration (\w+)$", line)
            if not m:
                raise CatalogueError("%s: bad enumeration line" % where)
            enums.append((m.group(1), []))
        else:
            m = re.match(r"^\s+(\w+)\s+(-?\d+)$", line)
            if not m or not enums:
                raise CatalogueError("%s: bad value line" % where)
            enums[-1][1].append((m.group(1), int(m.group(2))))
    return enums


def read_names(path):
    return [strip(l).strip() for l in open(path, encoding="utf-8") if strip(l).strip()]


def check(types, enums, known):
    by_name = {t.name: t for t in types}
    enum_names = {e[0] for e in enums}
    if len(by_name) != len(types):
        raise CatalogueError("a type name occurs twice")
    ids = {}
    for t in types:
        if not t.fields:
            raise CatalogueError("%s has no fields" % t.name)
        for i in (t.type_id, t.binary_id, t.xml_id):
            if i in ids:
                raise CatalogueError("id %d of %s is also %s's" % (i, t.name, ids[i]))
            ids[i] = t.name
        if len({f.name for f in t.fields}) != len(t.fields):
            raise CatalogueError("%s has two fields of one name" % t.name)
        for f in t.fields:
            if f.kind == "struct" and f.target not in by_name:
                raise CatalogueError("%s.%s: unknown structure %s" % (t.name, f.name, f.target))
            if f.kind == "enum" and f.target not in enum_names:
                raise CatalogueError("%s.%s: unknown enumeration %s" % (t.name, f.name, f.target))
    for name, values in enums:
        if not values or len({v[0] for v in values}) != len(values):
            raise CatalogueError("enumeration %s needs values of distinct names" % name)
    if len(enum_names) != len(enums):
        raise CatalogueError("an enumeration name occurs twice")
    if sorted(known) != sorted(by_name):
        raise CatalogueError("knowntypes.txt must name every type exactly once")


def definition_order(types):
    """Types in catalogue order, each after the types it holds inline."""
    by_name = {t.name: t for t in types}
    done, order, busy = set(), [], set()

    def visit(t):
        if t.name in done:
            return
        if t.name in busy:
            raise CatalogueError("%s holds itself inline" % t.name)
        busy.add(t.name)
        for f in t.fields:
            if f.kind == "struct" and not f.is_array:
                visit(by_name[f.target])
        busy.discard(t.name)
        done.add(t.name)
        order.append(t)

    for t in types:
        visit(t)
    return order


def owns_nothing(t, by_name):
    for f in t.fields:
        if f.is_array:
            return False
        if f.kind == "builtin" and f.target not in PLAIN_BUILTINS:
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
    return "ZibKx_" + f.target


def generate_header(types, enums, order, sources):
    out = ["/* Generated by generate_types.py from %s; do not edit. */" % sources,
           "#ifndef ZIBKX_TYPES_GENERATED_H",
           "#define ZIBKX_TYPES_GENERATED_H",
           "",
           '#include "zibkx_encodeable.h"',
           '#include "zibkx_knowntypes.h"',
           '#include "zibkx_typelayout.h"',
           "",
           "#ifdef __cplusplus",
           'extern "C" {',
           "#endif",
           "",
           "/* ---- enumerations: a field holds any Int32, named values below ---- */"]
    for name, values in enums:
        out.append("")
        out.append("typedef ZibKx_Int32 ZibKx_%s;" % name)
        out.append("enum _ZibKx_%s {" % name)
        for i, (vname, value) in enumerate(values):
            comma = "," if i + 1 < len(values) else ""
            out.append("    ZibKx_%s_%s = %d%s" % (name, vname, value, comma))
        out.append("};")
        out.append("extern ZibKx_EnumeratedType ZibKx_%s_EnumeratedType;" % name)
    out.append("")
    out.append("/* ---- structures ---- */")
    for t in types:
        out.append("typedef struct _ZibKx_%s ZibKx_%s;" % (t.name, t.name))
    for t in order:
        out.append("")
        out.append("/* %s: type id %d, binary encoding %d, XML encoding %d */"
                   % (t.name, t.type_id, t.binary_id, t.xml_id))
        out.append("struct _ZibKx_%s {" % t.name)
        for f in t.fields:
            if f.is_array:
                out.append("    ZibKx_Int32 NoOf%s;" % f.name)
                out.append("    %s* %s;" % (c_type(f), f.name))
            else:
                out.append("    %s %s;" % (c_type(f), f.name))
        out.append("};")
    out.append("")
    out.append("/* ---- records, layouts and operations ---- */")
    for t in types:
        n = t.name
        out.append("")
        out.append("extern ZibKx_EncodeableType ZibKx_%s_EncodeableType;" % n)
        out.append("extern const ZibKx_TypeLayout ZibKx_%s_Layout;" % n)
        out.append("void ZibKx_%s_Initialize(void* value);" % n)
        out.append("void ZibKx_%s_Clear(void* value);" % n)
        out.append("ZibKx_StatusCode ZibKx_%s_GetSize(void* value, struct _ZibKx_Encoder* encoder, "
                   "ZibKx_Int32* size);" % n)
        out.append("ZibKx_StatusCode ZibKx_%s_Encode(void* value, struct _ZibKx_Encoder* encoder);" % n)
        out.append("ZibKx_StatusCode ZibKx_%s_Decode(void* value, struct _ZibKx_Decoder* decoder);" % n)
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif /* ZIBKX_TYPES_GENERATED_H */", ""]
    return "\n".join(out)


def field_descriptor(t, f):
    member = "ZibKx_%s, %s" % (t.name, f.name)
    kind = {"builtin": "ZibKx_FieldKind_BuiltIn", "enum": "ZibKx_FieldKind_Enumerated",
            "struct": "ZibKx_FieldKind_Structure"}[f.kind]
    builtin = "ZibKx_BuiltInType_%s" % f.target if f.kind == "builtin" else "0"
    count = "offsetof(ZibKx_%s, NoOf%s)" % (t.name, f.name) if f.is_array else "0"
    structure = "&ZibKx_%s_Layout" % f.target if f.kind == "struct" else "NULL"
    enum = "&ZibKx_%s_EnumeratedType" % f.target if f.kind == "enum" else "NULL"
    return ('    { "%s", %s, %s, %s, offsetof(%s), %s, %s, %s },'
            % (f.name, kind, builtin, "ZibKx_True" if f.is_array else "ZibKx_False",
               member, count, structure, enum))


def generate_source(types, enums, known, sources):
    by_name = {t.name: t for t in types}
    out = ["/* Generated by generate_types.py from %s; do not edit. */" % sources,
           "#include <stddef.h>",
           "",
           '#include "zibkx_types_generated.h"',
           "",
           "/* ---- enumeration descriptors ---- */"]
    for name, values in enums:
        out.append("")
        out.append("static const ZibKx_EnumeratedValue g_%s_Values[] = {" % name)
        for vname, value in values:
            out.append('    { "%s", %d },' % (vname, value))
        out.append("    { NULL, 0 }")
        out.append("};")
        out.append('ZibKx_EnumeratedType ZibKx_%s_EnumeratedType = { "%s", g_%s_Values };'
                   % (name, name, name))

    out.append("")
    out.append("/* ---- field tables and layouts ---- */")
    for t in types:
        out.append("")
        out.append("static const ZibKx_FieldDescriptor g_%s_Fields[] = {" % t.name)
        out += [field_descriptor(t, f) for f in t.fields]
        out.append("};")
        out.append("const ZibKx_TypeLayout ZibKx_%s_Layout = {" % t.name)
        out.append("    &ZibKx_%s_EncodeableType, %d, g_%s_Fields" % (t.name, len(t.fields), t.name))
        out.append("};")

    out.append("")
    out.append("/* ---- operations ---- */")
    for t in types:
        n = t.name
        layout = "&ZibKx_%s_Layout" % n
        out += [
            "",
            "void ZibKx_%s_Initialize(void* value) { ZibKx_TypeLayout_Initialize(%s, value); }" % (n, layout),
            "void ZibKx_%s_Clear(void* value) { ZibKx_TypeLayout_Clear(%s, value); }" % (n, layout),
            "ZibKx_StatusCode ZibKx_%s_GetSize(void* value, struct _ZibKx_Encoder* encoder, "
            "ZibKx_Int32* size)" % n,
            "{",
            "    return ZibKx_TypeLayout_GetSize(%s, value, encoder, size);" % layout,
            "}",
            "ZibKx_StatusCode ZibKx_%s_Encode(void* value, struct _ZibKx_Encoder* encoder)" % n,
            "{",
            "    return ZibKx_TypeLayout_Encode(%s, value, encoder);" % layout,
            "}",
            "ZibKx_StatusCode ZibKx_%s_Decode(void* value, struct _ZibKx_Decoder* decoder)" % n,
            "{",
            "    return ZibKx_TypeLayout_Decode(%s, value, decoder);" % layout,
            "}",
        ]

    # Records: types of the same layout point to the first such type's
    # functions; a type that owns nothing uses its Initialize as its Clear.
    same_init, same_clear, same_fields = {}, {}, {}
    out.append("")
    out.append("/* ---- records ---- */")
    for t in types:
        init_owner = same_init.setdefault(init_signature(t, by_name), t.name)
        clear_owner = same_clear.setdefault(clear_signature(t, by_name), t.name)
        code_owner = same_fields.setdefault(tuple(f.signature(True) for f in t.fields), t.name)
        if owns_nothing(t, by_name):
            clear = "ZibKx_%s_Initialize" % init_owner
        else:
            clear = "ZibKx_%s_Clear" % clear_owner
        out.append("")
        for owner in sorted({init_owner, clear_owner} - {t.name}):
            out.append('_Static_assert(sizeof(ZibKx_%s) == sizeof(ZibKx_%s), "shared layout");'
                       % (t.name, owner))
        out += [
            "ZibKx_EncodeableType ZibKx_%s_EncodeableType = {" % t.name,
            '    "%s", %d, %d, %d, NULL, sizeof(ZibKx_%s),'
            % (t.name, t.type_id, t.binary_id, t.xml_id, t.name),
            "    ZibKx_%s_Initialize, %s," % (init_owner, clear),
            "    ZibKx_%s_GetSize, ZibKx_%s_Encode, ZibKx_%s_Decode"
            % (code_owner, code_owner, code_owner),
            "};",
        ]

    out.append("/* ---- the known-type list ---- */")
    out.append("")
    out.append("static ZibKx_EncodeableType* g_KnownTypes[] = {")
    out += ["    &ZibKx_%s_EncodeableType," % n for n in known]
    out.append("    NULL")
    out.append("};")
    out.append("ZibKx_EncodeableType** ZibKx_KnownTypes = g_KnownTypes;")
    out.append("")
    out.append("const ZibKx_TypeLayout* const ZibKx_KnownTypeLayouts[] = {")
    out += ["    &ZibKx_%s_Layout," % n for n in known]
    out.append("    NULL")
    out.append("};")
    out.append("")
    return "\n".join(out)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    catalogue, outdir = argv[1], argv[2]
    try:
        types = read_types(os.path.join(catalogue, "types.txt"))
        enums = read_enums(os.path.join(catalogue, "enumerations.txt"))
        known = read_names(os.path.join(catalogue, "knowntypes.txt"))
        check(types, enums, known)
        order = definition_order(types)
    except CatalogueError as e:
        sys.stderr.write("generate_types.py: %s\n" % e)
        return 1
    sources = "catalogue/types.txt, enumerations.txt and knowntypes.txt"
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "zibkx_types_generated.h"),
                     generate_header(types, enums, order, sources))
    write(os.path.join(outdir, "zibkx_types_generated.c"),
                     generate_source(types, enums, known, sources))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
