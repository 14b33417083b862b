"""Reads the script side's array family table (script/arrays/arrays.txt)
and the Variant's type list (script/types/variant.txt), both checked
against the stack's catalogue.

    from kxgen import arrays, catalogue
    cat = catalogue.load("<stack catalogue dir>")
    families = arrays.read_families("arrays.txt", cat)
        [Family] in table order: f.kind ("plain", "string" or "wrapper"),
        f.name (element type), f.family ("Kx<Name>s"), f.ctype, f.element
        (wrapper class), f.structure, f.cctor, f.noc, f.init, f.clear,
        f.header, f.plain_kind and f.narrow of plain rows
    vtypes = arrays.read_variant_types("variant.txt", families, cat)
        [VType] in declaration order: t.name, t.kind ("number", "text",
        "element", "absent" or "arrays"), t.builtin (catalogue.BuiltIn),
        t.code (wire id), t.cform
        ("inline" or "pointer"), t.family (its Family), t.arg, t.result,
        t.content, t.leaf of number rows, t.init of element rows

Errors are tables.TableError with the file and line.
"""

import os

from .tables import TableError, read


def rows(path, what):
    """The rows of a table as (where, words); every row needs `what` (two
    words at least)."""
    for line in read(path):
        if len(line.words) < 2:
            raise line.error("a row needs %s" % what)
        yield line.where, line.words


class Family:
    def __init__(self, kind, name, where):
        self.kind = kind          # "plain", "string" or "wrapper"
        self.name = name          # element type name (Int32, NodeId, ...)
        self.where = where
        self.plain_kind = None
        self.narrow = None
        self.init = "ZibKx_%s_Initialize" % name
        self.clear = "ZibKx_%s_Clear" % name
        self.header = "kx%s.h" % name.lower()
        self.structure = False
        self.cctor = False        # the class has a constructor from a count and a C array
        self.noc = False          # no C conversion at all
        # From the catalogue: the stack's C element type and, for wrapper
        # elements, the element class.
        self.ctype = "ZibKx_%s" % name
        self.element = "Kx%sClass" % name

    @property
    def family(self):
        return "Kx%ss" % self.name

    @property
    def element_private(self):
        return "Kx%sPrivate" % self.name

    @property
    def traits(self):
        return self.family + "Traits"

    @property
    def item_arg(self):
        if self.kind == "plain":
            return self.ctype
        if self.kind == "string":
            return "const QString&"
        return "const %s*" % self.element

    @property
    def item(self):
        if self.kind == "plain":
            return self.ctype
        if self.kind == "string":
            return "QString"
        return self.element + "*"


def read_families(path, cat):
    """The families of the table at `path`, checked against the catalogue."""
    families = []
    for where, words in rows(path, "a kind and a name"):
        fam = Family(words[0], words[1], where)
        rest = words[2:]
        if fam.kind == "plain":
            if len(rest) != 2 or rest[0] not in ("Boolean", "SByte", "Integer", "Floating") \
                    or rest[1] not in ("T32", "T64", "Float", "Double"):
                raise TableError("%s: plain rows give a kind and a narrowing" % where)
            fam.plain_kind, fam.narrow = rest
        elif fam.kind == "string":
            if rest:
                raise TableError("%s: the string row takes no options" % where)
        elif fam.kind in ("wrapper", "structure"):
            if fam.kind == "structure":
                # Elements are structure wrappers; the catalogue's C
                # initialise and clear take void*, hence the adapter.
                fam.kind = "wrapper"
                fam.structure = True
                fam.init = "kxCallC<%s, %s>" % (fam.ctype, fam.init)
                fam.clear = "kxCallC<%s, %s>" % (fam.ctype, fam.clear)
                fam.header = "kxstructures_generated.h"
            for option in rest:
                if option in ("cctor", "noc"):
                    setattr(fam, option, True)
                    continue
                key, _, value = option.partition("=")
                if key not in ("init", "clear", "header") or not value:
                    raise TableError("%s: unknown option %s" % (where, option))
                setattr(fam, key, value)
            if fam.noc and (fam.cctor or any("=" in o and not o.startswith("header=") for o in rest)):
                raise TableError("%s: a row without C conversion takes no cctor, init or clear" % where)
        else:
            raise TableError("%s: unknown kind %s" % (where, fam.kind))
        if any(f.name == fam.name for f in families):
            raise TableError("%s: %s appears twice" % (where, fam.name))
        families.append(fam)
    take_from_catalogue(families, cat)
    return families


def take_from_catalogue(families, cat):
    """Element types are the stack's built-in types or its catalogued
    structures; their C types and wrapper classes come from the catalogue."""
    for fam in families:
        builtin = cat.builtin_by_name.get(fam.name)
        if builtin is not None:
            fam.ctype = builtin.ctype
            if fam.kind == "wrapper":
                if not builtin.wrapper:
                    raise TableError("%s: %s has no wrapper class in the catalogue" % (fam.where, fam.name))
                fam.element = builtin.wrapper
            continue
        if fam.kind in ("plain", "string"):
            raise TableError("%s: %s is no built-in type of the catalogue" % (fam.where, fam.name))
        if fam.name not in cat.type_by_name:
            raise TableError("%s: %s is neither a built-in type nor a catalogued structure"
                             % (fam.where, fam.name))



class VType:
    def __init__(self, name, kind, where):
        self.code = None
        self.builtin = None   # the catalogue's BuiltIn record
        self.name = name
        self.kind = kind      # number, text, element, absent, arrays
        self.where = where
        self.arg = self.result = self.content = self.leaf = None
        self.cform = None     # inline or pointer
        self.init = "ZibKx_%s_Initialize" % name
        self.family = None    # the array Family, if any

    @property
    def present(self):
        return self.kind != "absent"

    @property
    def element(self):
        return "Kx%sClass" % self.name

    @property
    def array_class(self):
        return "Kx%ssClass" % self.name


def read_variant_types(path, families, cat):
    """Rows in declaration order; the codes and how the stack's Variant holds
    a scalar (inline or by pointer) come from the catalogue."""
    by_name = dict((f.name, f) for f in families)
    vtypes = []
    for where, words in rows(path, "a type and a kind"):
        t = VType(words[0], words[1], where)
        builtin = cat.builtin_by_name.get(t.name)
        if builtin is None:
            raise TableError("%s: %s is no built-in type of the catalogue" % (where, t.name))
        t.builtin = builtin
        t.code = builtin.wire_id
        t.cform = "pointer" if builtin.held_by_pointer else "inline"
        rest = words[2:]
        if t.kind == "number":
            if len(rest) != 4:
                raise TableError("%s: number rows give argument, result, content and leaf types" % where)
            t.arg, t.result, t.content, t.leaf = rest
        elif t.kind in ("element", "absent"):
            for option in rest:
                key, _, value = option.partition("=")
                if key != "init" or not value:
                    raise TableError("%s: unknown option %s" % (where, option))
                t.init = value
        elif t.kind in ("text", "arrays"):
            if rest:
                raise TableError("%s: %s rows take no options" % (where, t.kind))
        else:
            raise TableError("%s: unknown kind %s" % (where, t.kind))
        if t.present:
            t.family = by_name.get(t.name)
            if t.family is None:
                raise TableError("%s: no array family Kx%ss in the family table" % (where, t.name))
        vtypes.append(t)
    codes = sorted(t.code for t in vtypes)
    if codes != list(range(1, 25)):
        raise TableError("%s: the types of codes 1 to 24 must each appear once" % os.path.basename(path))
    return vtypes
