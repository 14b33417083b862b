"""Reads and checks the catalogue of the stack's types (stack/types/catalogue).

Every generator that describes a family of the system imports this module:
the C types (generate_types.py), the script wrappers and their arrays, the
extension-object body table. They all work from the same parsed data:

    from kxgen import catalogue
    cat = catalogue.load("<catalogue dir>")
    cat.builtins        BuiltIn records in wire-id order (builtins.txt): what
                        the generators need to know of each built-in type
                        stands in its columns, never in a test of its name
    cat.types           Type records in catalogue order (types.txt)
    cat.enums           Enumeration records (enumerations.txt)
    cat.known           type names in known-type order (knowntypes.txt)
    cat.type("Range")   one type by name (KeyError if absent)

Errors in the catalogue raise tables.TableError with the file and line.
"""

import os
import re

from .tables import TableError, read


SCRIPT_KINDS = ("bool", "int", "float", "double", "string", "bytes")
NUMBER_TEXTS = ("integer", "character", "real")


class BuiltIn:
    """One of the 25 built-in types, with its columns of builtins.txt."""

    def __init__(self, name, wire_id, ctype, variant, size, align, prop, wrapper, call, script, storage, text):
        self.name = name
        self.wire_id = wire_id
        self.ctype = ctype
        self.held_by_pointer = variant == "pointer"  # in the Variant union
        self.size = size        # bytes of a value that owns no memory, else None
        self.align = align
        self.property_type = prop
        self.wrapper = wrapper  # script wrapper class, or None
        self.passed_by_value = call == "value"  # by the generated calls
        self.script_kind = script      # one of SCRIPT_KINDS, or None
        self.script_storage = storage  # C++ type of a plain wrapper field, or None
        self.number_text = text        # one of NUMBER_TEXTS, or None

    @property
    def owns_memory(self):
        return self.size is None

    def plain_signature(self):
        """What the memory handling of a value that owns nothing depends on."""
        return ("plain", self.size, self.align)


class Field:
    def __init__(self, name, text, where, builtins):
        self.name = name
        self.is_array = False
        self.kind = None      # "builtin", "enum" or "struct"
        self.target = None    # built-in name, enumeration name or type name
        self.builtin = None   # the BuiltIn record of a built-in field
        self.storage = None   # how it is held: its BuiltIn, Int32 for an enumeration
        words = text.split()
        if words[:2] == ["array", "of"]:
            self.is_array = True
            words = words[2:]
        if len(words) == 2 and words[0] == "enumeration":
            self.kind, self.target = "enum", words[1]
            self.storage = builtins["Int32"]
        elif len(words) == 2 and words[0] == "structure":
            self.kind, self.target = "struct", words[1]
        elif len(words) == 1 and words[0] in builtins:
            self.kind, self.target = "builtin", words[0]
            self.builtin = self.storage = builtins[words[0]]
        else:
            raise TableError("%s: unknown kind '%s'" % (where, text))

    @property
    def owns_memory(self):
        """True when a single value of the field owns memory."""
        return self.storage is None or self.storage.owns_memory

    def signature(self, with_names):
        """What Clear (with_names False) or every operation (with_names
        True) depends on in this field."""
        if with_names:
            return (self.name, self.is_array, self.kind, self.target)
        if self.kind != "struct" and not self.storage.owns_memory:
            return (self.is_array,) + self.storage.plain_signature()
        return (self.is_array, self.kind, self.target)


class Type:
    def __init__(self, name, type_id, binary_id, xml_id):
        self.name = name
        self.type_id = type_id
        self.binary_id = binary_id
        self.xml_id = xml_id
        self.fields = []

    def field(self, name):
        for f in self.fields:
            if f.name == name:
                return f
        raise KeyError(name)


class Enumeration:
    def __init__(self, name):
        self.name = name
        self.values = []      # (name, value) in catalogue order


class Catalogue:
    def __init__(self, builtins, types, enums, known):
        self.builtins = builtins
        self.types = types
        self.enums = enums
        self.known = known
        self.builtin_by_name = {b.name: b for b in builtins}
        self.type_by_name = {t.name: t for t in types}
        self.enum_by_name = {e.name: e for e in enums}

    def type(self, name):
        return self.type_by_name[name]

    def builtin(self, name):
        return self.builtin_by_name[name]

    def enum(self, name):
        return self.enum_by_name[name]


def read_builtins(path):
    builtins = []
    for row in read(path):
        where, line = row.where, row.text
        words = line.split()
        if len(words) != 12 or words[3] not in ("value", "pointer") or words[8] not in ("value", "pointer"):
            raise TableError("%s: bad built-in line" % where)
        name, wire_id, ctype, variant, size, align, prop, wrapper, call, script, storage, text = words
        script, storage, text = (None if w == "-" else w for w in (script, storage, text))
        if script not in SCRIPT_KINDS + (None,) or text not in NUMBER_TEXTS + (None,):
            raise TableError("%s: unknown script kind or number text" % where)
        if (storage is None) != (script in (None, "bytes")):
            raise TableError("%s: a plain script kind needs its storage, and only it" % where)
        try:
            wire_id = int(wire_id)
            size = None if size == "-" else int(size)
            align = None if align == "-" else int(align)
        except ValueError:
            raise TableError("%s: bad number" % where)
        if (size is None) != (align is None):
            raise TableError("%s: size and alignment go together" % where)
        builtins.append(BuiltIn(name, wire_id, ctype, variant, size, align, prop,
                                None if wrapper == "-" else wrapper, call, script, storage, text))
    if [b.wire_id for b in builtins] != list(range(1, 26)):
        raise TableError("builtins.txt must list ids 1 to 25 in order")
    if len({b.name for b in builtins}) != len(builtins):
        raise TableError("builtins.txt: a name occurs twice")
    return builtins


def read_types(path, builtins):
    by_name = {b.name: b for b in builtins}
    types = []
    for row in read(path):
        where, line = row.where, row.text
        if not line[0].isspace():
            m = re.match(r"^type (\w+) (\d+) binary (\d+)(?: xml (\d+))?$", line)
            if not m:
                raise TableError("%s: bad type line" % where)
            name, tid, bid, xid = m.groups()
            tid = int(tid)
            types.append(Type(name, tid, int(bid), int(xid) if xid else tid + 1))
        else:
            if not types:
                raise TableError("%s: field outside a type" % where)
            m = re.match(r"^\s+(\w+)\s+(.+)$", line)
            if not m:
                raise TableError("%s: bad field line" % where)
            types[-1].fields.append(Field(m.group(1), m.group(2), where, by_name))
    return types


def read_enums(path):
    enums = []
    for row in read(path):
        where, line = row.where, row.text
        if not line[0].isspace():
            m = re.match(r"^enumeration (\w+)$", line)
            if not m:
                raise TableError("%s: bad enumeration line" % where)
            enums.append(Enumeration(m.group(1)))
        else:
            m = re.match(r"^\s+(\w+)\s+(-?\d+)$", line)
            if not m or not enums:
                raise TableError("%s: bad value line" % where)
            enums[-1].values.append((m.group(1), int(m.group(2))))
    return enums


def read_names(path):
    return [row.text.strip() for row in read(path)]


def check(types, enums, known):
    by_name = {t.name: t for t in types}
    enum_names = {e.name for e in enums}
    if len(by_name) != len(types):
        raise TableError("a type name occurs twice")
    ids = {}
    for t in types:
        if not t.fields:
            raise TableError("%s has no fields" % t.name)
        for i in (t.type_id, t.binary_id, t.xml_id):
            if i in ids:
                raise TableError("id %d of %s is also %s's" % (i, t.name, ids[i]))
            ids[i] = t.name
        if len({f.name for f in t.fields}) != len(t.fields):
            raise TableError("%s has two fields of one name" % t.name)
        for f in t.fields:
            if f.kind == "struct" and f.target not in by_name:
                raise TableError("%s.%s: unknown structure %s" % (t.name, f.name, f.target))
            if f.kind == "enum" and f.target not in enum_names:
                raise TableError("%s.%s: unknown enumeration %s" % (t.name, f.name, f.target))
    for e in enums:
        if not e.values or len({v[0] for v in e.values}) != len(e.values):
            raise TableError("enumeration %s needs values of distinct names" % e.name)
    if len(enum_names) != len(enums):
        raise TableError("an enumeration name occurs twice")
    if sorted(known) != sorted(by_name):
        raise TableError("knowntypes.txt must name every type exactly once")


def load(directory):
    """The parsed and checked catalogue of `directory`."""
    builtins = read_builtins(os.path.join(directory, "builtins.txt"))
    types = read_types(os.path.join(directory, "types.txt"), builtins)
    enums = read_enums(os.path.join(directory, "enumerations.txt"))
    known = read_names(os.path.join(directory, "knowntypes.txt"))
    check(types, enums, known)
    return Catalogue(builtins, types, enums, known)


def definition_order(types):
    """Types in catalogue order, each after the types it holds inline."""
    by_name = {t.name: t for t in types}
    done, order, busy = set(), [], set()

    def visit(t):
        if t.name in done:
            return
        if t.name in busy:
            raise TableError("%s holds itself inline" % t.name)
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
