"""Reads the table of the structure wrappers (script/structures/structures.txt),
checked against the stack's catalogue.

    from kxgen import catalogue, structures
    cat = catalogue.load("<stack catalogue dir>")
    wrappers, bodies = structures.read_table("structures.txt", cat)
        wrappers: [Wrapper] in table order; w.name, w.source ("catalogue",
            "builtin" or "script"), w.fields [WField], w.members (the
            optional members, header-only ones under their full names),
            w.header_only, w.message, w.body, w.format, w.catalogue_type
            (catalogue.Type or None), w.text_format()
        WField: f.name, f.cat (catalogue.Field of the C member), f.script
            (the wrapper's own kind; differs with "over"), f.holder,
            f.default, f.setter, f.secret, f.bytebool, f.request_bool
        bodies: [catalogue.Type] of the "body" lines, in their order
    structures.ordered(wrappers)   each wrapper after those its fields hold
    structures.part_kind(field)    the private part class of a field held
                                   by reference, else None
    structures.script_kind(field)  the built-in field's script kind, else None

Errors are tables.TableError with the file and line.
"""

import re

from .catalogue import Field
from .tables import TableError, read

MEMBERS = {"fromC", "copyTo", "takeFrom", "copyToHeader", "takeFromHeader", "privateNotEqual", "classNotEqual",
           "classCopyTo", "classTakeFrom"}
# Members that convert only the first field, the request's or response's header.
HEADER_ONLY = {"copyToHeader": "copyTo", "takeFromHeader": "takeFrom"}
SOURCES = {"catalogue", "builtin", "script"}


class WField:
    """A field of a wrapper: the catalogue field plus the table's annotations."""

    def __init__(self, field, where):
        self.cat = field              # catalogue.Field: the C member
        self.name = field.name
        self.script = field           # the wrapper's own kind (differs with "over")
        self.holder = None
        self.default = None
        self.setter = False
        self.secret = False
        self.bytebool = False
        self.request_bool = False
        self.where = where


class Wrapper:
    def __init__(self, name, source, where):
        self.name = name
        self.source = source
        self.where = where
        self.fields = []
        self.members = set()
        self.header_only = set()   # "copyTo", "takeFrom": the first field only
        self.format = None
        self.body = False
        self.message = False      # a request or response: listed with its meta type
        self.catalogue_type = None

    @property
    def has_c(self):
        return self.source != "script"

    def text_format(self):
        if self.format is not None:
            return self.format
        return ", ".join("%s: %%%d" % (f.name, i + 1) for i, f in enumerate(self.fields))


def parse_field_line(words, where, builtins):
    """<Field> [<kind...>] [over <kind>] [holder E] [default n] [setter] [secret] [bytebool]"""
    keywords = {"over", "holder", "default", "setter", "secret", "bytebool"}
    name, rest = words[0], words[1:]
    kind = []
    while rest and rest[0] not in keywords:
        kind.append(rest.pop(0))
    notes = {}
    while rest:
        key = rest.pop(0)
        if key in ("setter", "secret", "bytebool"):
            notes[key] = True
        elif key in ("holder", "default"):
            if not rest:
                raise TableError("%s: %s needs a value" % (where, key))
            notes[key] = rest.pop(0)
        elif key == "over":
            over = []
            while rest and rest[0] not in keywords:
                over.append(rest.pop(0))
            if not over:
                raise TableError("%s: over needs a kind" % where)
            notes["over"] = " ".join(over)
        else:
            raise TableError("%s: unknown word '%s'" % (where, key))
    return name, " ".join(kind), notes


def read_table(path, cat):
    builtins = cat.builtin_by_name
    wrappers = []
    bodies = []
    for row in read(path):
        where, line = row.where, row.text
        m = re.match(r"^body (\w+)$", line)
        if m:
            if m.group(1) not in cat.type_by_name:
                raise TableError("%s: body %s is not in the catalogue" % (where, m.group(1)))
            if m.group(1) in bodies:
                raise TableError("%s: body %s listed twice" % (where, m.group(1)))
            bodies.append(m.group(1))
            continue
        if not line[0].isspace():
            m = re.match(r"^structure (\w+) (\w+)$", line)
            if not m or m.group(2) not in SOURCES:
                raise TableError("%s: bad structure line" % where)
            w = Wrapper(m.group(1), m.group(2), where)
            if w.source == "catalogue":
                if w.name not in cat.type_by_name:
                    raise TableError("%s: %s is not in the catalogue" % (where, w.name))
                w.catalogue_type = cat.type(w.name)
                w.fields = [WField(f, where) for f in w.catalogue_type.fields]
            wrappers.append(w)
            continue
        if not wrappers:
            raise TableError("%s: line outside a structure" % where)
        w = wrappers[-1]
        words = row.quoted_words()
        head, args = words[0], words[1:]
        if head == "members":
            unknown = set(args) - MEMBERS
            if unknown:
                raise TableError("%s: unknown members %s" % (where, ", ".join(sorted(unknown))))
            for word in args:
                if word in HEADER_ONLY:
                    w.header_only.add(HEADER_ONLY[word])
                    word = HEADER_ONLY[word]
                w.members.add(word)
        elif head == "message" and not args:
            w.message = True
        elif head == "format" and len(args) == 1:
            w.format = args[0]
        elif head == "field" and args:
            name, kind, notes = parse_field_line(args, where, builtins)
            if w.source == "catalogue":
                matches = [f for f in w.fields if f.name == name]
                if not matches:
                    raise TableError("%s: %s has no field %s in the catalogue" % (where, w.name, name))
                if kind:
                    raise TableError("%s: %s.%s takes its kind from the catalogue" % (where, w.name, name))
                wf = matches[0]
            else:
                if not kind:
                    raise TableError("%s: %s.%s needs a kind" % (where, w.name, name))
                if any(f.name == name for f in w.fields):
                    raise TableError("%s: %s.%s listed twice" % (where, w.name, name))
                wf = WField(Field(name, kind, where, builtins), where)
                w.fields.append(wf)
            if "over" in notes:
                # The C member has the narrower kind; the wrapper keeps its own.
                if w.source == "catalogue":
                    raise TableError("%s: over is only for builtin structures" % where)
                wf.cat = Field(name, notes["over"], where, builtins)
            wf.holder = notes.get("holder")
            wf.default = notes.get("default")
            wf.setter = notes.get("setter", False)
            wf.secret = notes.get("secret", False)
            wf.bytebool = notes.get("bytebool", False)
        else:
            raise TableError("%s: bad line" % where)
    check(wrappers, cat)
    for w in wrappers:
        w.body = w.name in bodies
    return wrappers, [cat.type(b) for b in bodies]


def check(wrappers, cat):
    names = {w.name for w in wrappers}
    if len(names) != len(wrappers):
        raise TableError("a structure occurs twice")
    for w in wrappers:
        if not w.fields:
            raise TableError("%s: %s has no fields" % (w.where, w.name))
        if w.source == "script" and (w.members & {"fromC", "copyTo", "takeFrom", "classCopyTo", "classTakeFrom"}):
            raise TableError("%s: %s has no C form" % (w.where, w.name))
        if w.message and not (w.fields[0].script.kind == "struct"
                              and w.fields[0].script.target in ("RequestHeader", "ResponseHeader")):
            raise TableError("%s: %s: a message starts with a request or response header" % (w.where, w.name))
        if w.header_only and not (w.fields[0].script.kind == "struct" and w.fields[0].script.target.endswith("Header")):
            raise TableError("%s: %s: header-only conversions need a header as the first field" % (w.where, w.name))
        for f in w.fields:
            if f.script.kind == "struct" and f.script.target not in names:
                raise TableError("%s: %s.%s holds %s, which has no wrapper" % (f.where, w.name, f.name, f.script.target))
            if f.secret and not (script_kind(f) == "bytes" and not f.script.is_array):
                raise TableError("%s: %s.%s: only a byte string can be secret" % (f.where, w.name, f.name))
            if f.setter and not part_kind(f):
                raise TableError("%s: %s.%s: private-part setters need a nested value" % (f.where, w.name, f.name))
            if f.bytebool and not (script_kind(f) == "bool" and not f.script.is_array):
                raise TableError("%s: %s.%s: bytebool is for a Boolean" % (f.where, w.name, f.name))
            # A request goes to C only through the session's slots, which
            # read its Booleans through the property.
            f.request_bool = f.bytebool and w.message and w.fields[0].script.target == "RequestHeader"
            if f.holder and not (f.script.kind == "enum" or script_kind(f) == "int") or \
                    (f.holder and f.script.is_array):
                raise TableError("%s: %s.%s: a holder needs a number" % (f.where, w.name, f.name))


def ordered(wrappers):
    """Wrappers, each after the wrappers its fields hold."""
    by_name = {w.name: w for w in wrappers}
    done, order = set(), []

    def visit(w, busy):
        if w.name in done:
            return
        if w.name in busy:
            raise TableError("%s holds itself" % w.name)
        for f in w.fields:
            if f.script.kind == "struct":
                visit(by_name[f.script.target], busy | {w.name})
        done.add(w.name)
        order.append(w)

    for w in wrappers:
        visit(w, set())
    return order


def script_kind(f):
    """What a built-in field of the wrapper is to scripts (the catalogue's
    "script" column: bool, int, float, double, string, bytes), else None."""
    return f.script.builtin.script_kind if f.script.kind == "builtin" else None


def part_kind(f):
    """The private part's class of a field held as a counted reference, else None."""
    k = f.script
    if k.is_array:
        return None
    if k.kind == "struct":
        return "Kx%sPrivate" % k.target
    if k.kind == "builtin" and k.builtin.wrapper:
        return k.builtin.wrapper.replace("Class", "Private")
    return None
