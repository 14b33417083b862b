#!/usr/bin/env python3
"""Generates the structure wrappers from their table and the stack's catalogue.

Usage: generate_structures.py <structures.txt> <catalogue dir> <output dir>

Writes kxstructures_generated.h (per wrapper: the private part with its field
list and the thin Q_OBJECT script class), kxstructures_generated.cpp (the
members, each a call of a template of kxstructure.h, the registration
functions, the registration list and the installation of the body
operations) and kxextensionobjectbodies_generated.h (the extension object's
body table with the catalogue's ids).

Fields of catalogue types come from the catalogue; the table may only
annotate fields the catalogue has, so a mismatch fails the build.
"""

import os
import re
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stack", "types"))
from catalogue_reader import CatalogueError, Field, load, write  # noqa: E402

MEMBERS = {"fromC", "copyTo", "takeFrom", "copyToHeader", "takeFromHeader", "privateNotEqual", "classNotEqual",
           "classCopyTo", "classTakeFrom"}
# Members that convert only the first field, the request's or response's header.
HEADER_ONLY = {"copyToHeader": "copyTo", "takeFromHeader": "takeFrom"}
SOURCES = {"catalogue", "builtin", "script"}

class TableError(Exception):
    pass


class WField:
    """A field of a wrapper: the catalogue field plus the table's annotations."""

    def __init__(self, field, where):
        self.cat = field              # catalogue_reader.Field: the C member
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
    lines = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if line:
                lines.append(("%s:%d" % (os.path.basename(path), number), line))
    for where, line in lines:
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
        words = shlex.split(line.strip())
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
            if f.secret and not (f.script.kind == "builtin" and f.script.target == "ByteString"
                                 and not f.script.is_array):
                raise TableError("%s: %s.%s: only a byte string can be secret" % (f.where, w.name, f.name))
            if f.setter and not part_kind(f):
                raise TableError("%s: %s.%s: private-part setters need a nested value" % (f.where, w.name, f.name))
            if f.bytebool and not (f.script.kind == "builtin" and f.script.target == "Boolean"
                                   and not f.script.is_array):
                raise TableError("%s: %s.%s: bytebool is for a Boolean" % (f.where, w.name, f.name))
            # A request goes to C only through the session's slots, which
            # read its Booleans through the property.
            f.request_bool = f.bytebool and w.message and w.fields[0].script.target == "RequestHeader"
            if f.holder and not (f.script.kind == "enum" or f.script.target in INTEGER_STORAGE) or \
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


# ---- kinds ------------------------------------------------------------------

INTEGER_STORAGE = {"SByte": "qint8", "Byte": "quint8", "Int16": "qint16", "UInt16": "quint16",
                   "Int32": "qint32", "UInt32": "quint32", "Int64": "qint64", "UInt64": "quint64"}


def element_name(f):
    return f.script.target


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


def wrapper_class(f):
    k = f.script
    if k.is_array:
        return "Kx%ssClass" % element_name(f)
    if k.kind == "struct":
        return "Kx%sClass" % k.target
    return k.builtin.wrapper


def kind_of(f):
    """(kind class, storage type, property type)"""
    k = f.script
    if k.is_array:
        return ("KxArrayKind<Kx%ssPrivate>" % element_name(f), "KxRef<Kx%ssPrivate>" % element_name(f),
                "Kx%ssClass*" % element_name(f))
    if k.kind == "enum" or f.holder:
        # An enumeration is a signed 32-bit number; a number field that only
        # takes a holder as its property type keeps its own storage and text.
        holder = f.holder or k.target
        storage = INTEGER_STORAGE[k.target] if k.kind == "builtin" else "qint32"
        return ("KxIntegerKind<%s>" % storage, storage, "Kx%s::%s" % (holder, holder))
    if f.secret:
        return ("KxSecretBytesKind", "KxRef<KxByteStringPrivate>", "KxByteStringClass*")
    if k.kind == "struct" or (k.kind == "builtin" and k.builtin.wrapper):
        part = part_kind(f)
        return ("KxPartKind<%s>" % part, "KxRef<%s>" % part, "%s*" % wrapper_class(f))
    t = k.target
    if t == "Boolean":
        if f.bytebool:
            return ("KxRequestByteBoolKind" if f.request_bool else "KxByteBoolKind", "quint8", "bool")
        return ("KxBoolKind", "quint8", "bool")
    if t in ("Double", "Float"):
        return ("KxDoubleKind", "double", "qreal")
    if t == "String":
        return ("KxStringKind", "QString", "QString")
    if t in INTEGER_STORAGE:
        s = INTEGER_STORAGE[t]
        return ("KxIntegerKind<%s>" % s, s, k.builtin.property_type)
    raise TableError("%s: no wrapper kind for %s" % (f.where, t))


def c_type(w):
    return "ZibKx_%s" % w.name


# ---- output -----------------------------------------------------------------

def header(wrappers, source_note):
    out = ["// Generated by generate_structures.py from %s; do not edit." % source_note,
           "#pragma once",
           "",
           '#include "kxstructure.h"',
           '#include "kxarrays_generated.h"',
           '#include "kxenumerations.h"',
           '#include "kxextensionobjectbody.h"']
    out += ['#include "%s"' % h for h in builtin_headers(wrappers)]
    out += ["",
            "#include <QtCore/QList>",
            "#include <QtCore/QMetaType>",
            "#include <QtCore/QObject>",
            "",
            'extern "C" {',
            '#include "zibkx_types_generated.h"',
            "}",
            ""]
    for w in wrappers:
        out.append("class Kx%sClass;" % w.name)
        out.append("class Kx%sPrivate;" % w.name)
    for w in wrappers:
        out += [""] + private_decl(w) + [""] + class_decl(w)
    out += ["",
            "// Every structure wrapper's registration, alphabetical (case ignored);",
            "// the script host calls it once per engine.",
            "void registerKxStructureTypes(QScriptEngine* engine);",
            "",
            "// The registration of the structure wrapper whose global constructor is",
            "// globalName (\"KxRange\"), null for any other name: the script host's",
            "// table takes its rows of structure wrappers from here by name.",
            "using KxStructureRegistrationFunction = void (*)(QScriptEngine* engine);",
            "KxStructureRegistrationFunction kxStructureRegistration(const char* globalName);",
            "// The global constructors of every structure wrapper, alphabetical.",
            "QList<const char*> kxStructureGlobalNames();",
            "",
            "// Installs the extension-object body operations of every body type of",
            "// the table; registerKxStructureTypes calls it, program code may too.",
            "void KxStructures_installBodies();",
            "",
            "// The request and response wrappers (the table's message blocks),",
            "// alphabetical: the class name (\"KxReadRequestClass\") and the function",
            "// that returns the id of the meta type named after the class, registering",
            "// it first when needed. Readers that rebuild messages from stored class",
            "// names create wrappers only from this list.",
            "struct KxMessageType {",
            "    const char* className;",
            "    int (*metaTypeId)();",
            "    // A new default wrapper of the class.",
            "    QObject* (*create)();",
            "};",
            "const QList<KxMessageType>& kxMessageTypes();",
            "// The meta type id of the message class className, 0 for any other name.",
            "int kxMessageMetaTypeId(const char* className);",
            "",
            "// True for a field marked secret in the table (\"KxUserNameIdentityTokenClass\",",
            "// \"Password\"): its bytes are never shown, logged or traced.",
            "bool KxStructures_isSecretField(const char* className, const char* fieldName);",
            ""]
    return "\n".join(out)


def builtin_headers(wrappers):
    """The headers of the built-in wrappers that fields use (kx<name>.h);
    the built-in types wrapped here as structures need none."""
    names = {w.name for w in wrappers}
    used = {"ExtensionObject"}  # the body operations
    for w in wrappers:
        for f in w.fields:
            k = f.script
            if k.kind == "builtin" and k.builtin.wrapper and k.target not in names:
                used.add(k.target)
    return ["kx%s.h" % name.lower() for name in sorted(used)]


def private_decl(w):
    n, p, c = w.name, "Kx%sPrivate" % w.name, c_type(w)
    m = w.members
    out = ["// ---- %s ----" % n,
           "class %s : public KxPrivateBase {" % p,
           "public:",
           "    static constexpr const char kFormat[] = %s;" % cstr(w.text_format()),
           "",
           "    %s();" % p,
           "    %s(const %s& other);" % (p, p)]
    if "fromC" in m:
        out.append("    explicit %s(const %s* value);" % (p, c))
    out.append("    QString toString() const;")
    if "copyTo" in m:
        out.append("    // Clears out, then fills it; false (out cleared) when memory ran out.")
        out.append("    bool copyTo(%s* out) const;" % c)
    if "takeFrom" in m:
        out.append("    // Takes a received value over in place and clears it.")
        out.append("    void takeFrom(%s* in);" % c)
    out += ["    bool read(QDataStream& stream, int passOn) override;",
            "    bool write(QDataStream& stream) const override;",
            "    bool operator==(const %s& other) const;" % p]
    if "privateNotEqual" in m:
        out.append("    bool operator!=(const %s& other) const { return !(*this == other); }" % p)
    out.append("")
    for f in w.fields:
        out.append("    %s %s;" % (kind_of(f)[1], f.name))
    out += ["",
            "    template <class V>",
            "    static void visitFields(V&& v)",
            "    {"]
    for f in w.fields:
        out.append('        v(%s(), "%s", &%s::%s);' % (kind_of(f)[0], f.name, p, f.name))
    out.append("    }")
    if w.has_c:
        out += ["    template <class V>",
                "    static void visitCFields(V&& v)",
                "    {"]
        for f in w.fields:
            if f.cat.is_array:
                out.append("        v(%s(), &%s::%s, &%s::NoOf%s, &%s::%s);"
                           % (kind_of(f)[0], p, f.name, c, f.name, c, f.name))
            else:
                out.append("        v(%s(), &%s::%s, &%s::%s);" % (kind_of(f)[0], p, f.name, c, f.name))
        out.append("    }")
    out.append("};")
    return out


def class_decl(w):
    n, p, k, c = w.name, "Kx%sPrivate" % w.name, "Kx%sClass" % w.name, c_type(w)
    m = w.members
    out = ["class %s : public QObject, public QzibSerializeKxObject {" % k,
           "    Q_OBJECT",
           "    Q_INTERFACES(QzibSerializeKxObject)"]
    for f in w.fields:
        prop = kind_of(f)[2]
        out.append("    Q_PROPERTY(%s %s READ get%s WRITE set%s)" % (prop, f.name, f.name, f.name))
    out += ["public:",
            "    %s();" % k,
            "    %s(const %s& other);" % (k, k),
            "    explicit %s(%s* shared);" % (k, p)]
    if "fromC" in m:
        out.append("    explicit %s(const %s* value);" % (k, c))
    out.append("    %s* privatePart() const { return d.get(); }" % p)
    if "classCopyTo" in m:
        out.append("    bool copyTo(%s* out) const;" % c)
    if "classTakeFrom" in m:
        out.append("    void takeFrom(%s* in);" % c)
    if "classNotEqual" in m:
        out.append("    bool operator!=(const %s& other) const;" % k)
        out.append("    bool operator==(const %s& other) const { return !(*this != other); }" % k)
    out += ["    bool read(QDataStream& stream, int passOn) override;",
            "    bool write(QDataStream& stream) const override;"]
    if w.message:
        out.append("    // The id of the meta type \"%s\", registered on the first call." % k)
        out.append("    static int metaTypeId();")
    out.append("")
    for f in w.fields:
        prop = kind_of(f)[2]
        arg = "const %s" % prop if prop.endswith("*") else prop
        out.append("    %s get%s() const;" % (prop, f.name))
        out.append("    void set%s(%s value);" % (f.name, arg))
        if f.setter:
            out.append("    void set%s(%s* part);" % (f.name, part_kind(f)))
    out += ["",
            "public slots:",
            "    QString toString() const;",
            "    %s* clone() const;" % k,
            "    bool equals(const %s* pOther) const;" % k,
            "",
            "private:",
            "    KxRef<%s> d;" % p,
            "};",
            "Q_DECLARE_METATYPE(%s)" % k,
            "void register%s(QScriptEngine* engine);" % k]
    return out


def cstr(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def source(wrappers, source_note):
    out = ["// Generated by generate_structures.py from %s; do not edit." % source_note,
           '#include "kxstructures_generated.h"',
           "",
           "#include <cstring>",
           ""]
    for w in wrappers:
        out += [""] + private_defs(w) + [""] + class_defs(w)
    out += ["", "void KxStructures_installBodies()", "{"]
    for w in wrappers:
        if w.body:
            out.append("    KxExtensionObjectBodies_install(%s);" % body_install_args(w))
    out += ["}", "", "bool KxStructures_isSecretField(const char* className, const char* fieldName)", "{",
            "    if (!className || !fieldName)",
            "        return false;",
            "    static const char* const secrets[][2] = {"]
    secrets = [("Kx%sClass" % w.name, f.name) for w in wrappers for f in w.fields if f.secret]
    out += ['        {"%s", "%s"},' % s for s in secrets]
    out += ["        {nullptr, nullptr}};",
            "    for (const auto& s : secrets)",
            "        if (s[0] && std::strcmp(s[0], className) == 0 && std::strcmp(s[1], fieldName) == 0)",
            "            return true;",
            "    return false;",
            "}"]
    messages = sorted((w for w in wrappers if w.message), key=lambda w: w.name.lower())
    out += ["", "const QList<KxMessageType>& kxMessageTypes()", "{",
            "    static const QList<KxMessageType> types = {"]
    out += ['        {"Kx%sClass", &Kx%sClass::metaTypeId, []() -> QObject* { return new Kx%sClass; }},' % (w.name, w.name, w.name)
            for w in messages]
    out += ["    };", "    return types;", "}", "",
            "int kxMessageMetaTypeId(const char* className)", "{",
            "    for (const KxMessageType& type : kxMessageTypes())",
            "        if (className && std::strcmp(type.className, className) == 0)",
            "            return type.metaTypeId();",
            "    return 0;",
            "}"]
    out += ["", "void registerKxStructureTypes(QScriptEngine* engine)", "{",
            "    KxStructures_installBodies();"]
    for w in sorted(wrappers, key=lambda w: w.name.lower()):
        out.append("    registerKx%sClass(engine);" % w.name)
    out += ["}", "",
            "KxStructureRegistrationFunction kxStructureRegistration(const char* globalName)",
            "{",
            "    static const struct {",
            "        const char* name;",
            "        KxStructureRegistrationFunction registerType;",
            "    } table[] = {"]
    for w in sorted(wrappers, key=lambda w: w.name.lower()):
        out.append('        {"Kx%s", registerKx%sClass},' % (w.name, w.name))
    out += ["    };",
            "    for (const auto& row : table) {",
            "        if (globalName && qstrcmp(globalName, row.name) == 0)",
            "            return row.registerType;",
            "    }",
            "    return nullptr;",
            "}",
            "",
            "QList<const char*> kxStructureGlobalNames()",
            "{",
            "    return {"]
    out += ['        "Kx%s",' % w.name for w in sorted(wrappers, key=lambda w: w.name.lower())]
    out += ["    };", "}", ""]
    return "\n".join(out)


def private_defs(w):
    n, p, c = w.name, "Kx%sPrivate" % w.name, c_type(w)
    m = w.members
    clear = "[](%s* v) { ZibKx_%s_Clear(v); }" % (c, n)
    defaults = ["    %s = %s;" % (f.name, f.default) for f in w.fields if f.default is not None]
    out = ["// ---- %s ----" % n,
           "%s::%s()" % (p, p),
           "{",
           "    KxStructure_setDefaults(*this);"] + defaults + [
           "}",
           "%s::%s(const %s& other) : KxPrivateBase(other) { KxStructure_copy(*this, other); }" % (p, p, p)]
    if "fromC" in m:
        out.append("%s::%s(const %s* value) { KxStructure_fromC(*this, value); }" % (p, p, c))
    out.append("QString %s::toString() const { return KxStructure_toString(*this); }" % p)
    if "copyTo" in m:
        fields = ", 1" if "copyTo" in w.header_only else ""
        out.append("bool %s::copyTo(%s* out) const { return KxStructure_copyTo(*this, out, +%s%s); }"
                   % (p, c, clear, fields))
    if "takeFrom" in m:
        fields = ", 1" if "takeFrom" in w.header_only else ""
        out.append("void %s::takeFrom(%s* in) { KxStructure_takeFrom(*this, in, +%s%s); }" % (p, c, clear, fields))
    out += ["bool %s::read(QDataStream& stream, int passOn) { return KxStructure_read(*this, stream, passOn); }" % p,
            "bool %s::write(QDataStream& stream) const { return KxStructure_write(*this, stream); }" % p,
            "bool %s::operator==(const %s& other) const { return KxStructure_equal(*this, other); }" % (p, p)]
    return out


def class_defs(w):
    n, p, k, c = w.name, "Kx%sPrivate" % w.name, "Kx%sClass" % w.name, c_type(w)
    m = w.members
    out = ["%s::%s() : d(new %s) {}" % (k, k, p),
           "%s::%s(const %s& other) : QObject(), QzibSerializeKxObject(), d(new %s(*other.d)) {}" % (k, k, k, p),
           "%s::%s(%s* shared) : d(shared ? shared : new %s) {}" % (k, k, p, p)]
    if "fromC" in m:
        out.append("%s::%s(const %s* value) : d(new %s(value)) {}" % (k, k, c, p))
    if "classCopyTo" in m:
        out.append("bool %s::copyTo(%s* out) const { return d->copyTo(out); }" % (k, c))
    if "classTakeFrom" in m:
        out.append("void %s::takeFrom(%s* in) { d->takeFrom(in); }" % (k, c))
    if "classNotEqual" in m:
        out.append("bool %s::operator!=(const %s& other) const { return KxStructure_notEqual(this, other); }" % (k, k))
    if w.message:
        out.append("int %s::metaTypeId() { return qMetaTypeId<%s>(); }" % (k, k))
    out += ["bool %s::read(QDataStream& stream, int passOn) { return d->read(stream, passOn); }" % k,
            "bool %s::write(QDataStream& stream) const { return d->write(stream); }" % k,
            "QString %s::toString() const { return d->toString(); }" % k,
            "%s* %s::clone() const { return new %s(*this); }" % (k, k, k),
            "bool %s::equals(const %s* pOther) const { return KxStructure_equals(this, pOther); }" % (k, k)]
    for f in w.fields:
        kind, storage, prop = kind_of(f)
        if prop.endswith("*"):
            cls = prop[:-1]
            out.append("%s %s::get%s() const { return new %s(d->%s.get()); }" % (prop, k, f.name, cls, f.name))
            out.append("void %s::set%s(const %s value) { KxStructure_assign(d->%s, value); }" % (k, f.name, prop, f.name))
        elif prop == "bool":
            out.append("bool %s::get%s() const { return d->%s != 0; }" % (k, f.name, f.name))
            out.append("void %s::set%s(bool value) { d->%s = value ? 1 : 0; }" % (k, f.name, f.name))
        elif "::" in prop:
            out.append("%s %s::get%s() const { return static_cast<%s>(d->%s); }" % (prop, k, f.name, prop, f.name))
            out.append("void %s::set%s(%s value) { d->%s = static_cast<%s>(value); }" % (k, f.name, prop, f.name, storage))
        else:
            out.append("%s %s::get%s() const { return static_cast<%s>(d->%s); }" % (prop, k, f.name, prop, f.name))
            out.append("void %s::set%s(%s value) { d->%s = static_cast<%s>(value); }" % (k, f.name, prop, f.name, storage))
        if f.setter:
            out.append("void %s::set%s(%s* part)" % (k, f.name, part_kind(f)))
            out.append("{")
            out.append("    if (part)")
            out.append("        d->%s.reset(part);" % f.name)
            out.append("}")
    out.append("void register%s(QScriptEngine* engine)" % k)
    out.append("{")
    if w.body:
        # Registered alone (by the script host's table), a body type still
        # brings its extension-object body operations; installing is idempotent.
        out.append("    KxExtensionObjectBodies_install(%s);" % body_install_args(w))
    out.append("    KxStructure_register<%s>(engine, \"Kx%s\");" % (k, n))
    out.append("}")
    return out


def body_install_args(w):
    return "%d, KxExtensionObjectBodyOpsFor<Kx%sPrivate, Kx%sClass, %s>::ops()" % (
        w.catalogue_type.type_id, w.name, w.name, c_type(w))


def bodies_header(bodies, source_note):
    """The extension object's body table: the X-macro of the body types in
    their order, with DataType and binary encoding ids, and their indexes."""
    out = ["// Generated by generate_structures.py from %s; do not edit." % source_note,
           "#pragma once",
           "",
           "// X(type name, DataType id, encoding id) of every body type, in table order.",
           "#define KX_EXTENSION_OBJECT_BODIES(X) \\"]
    out += ["    X(%s, %d, %d) \\" % (t.name, t.type_id, t.binary_id) for t in bodies]
    out += ["", "",
            "// The index of each body type in the table.",
            "enum KxExtensionObjectBodyIndex {"]
    out += ["    KxBody_%s = %d," % (t.name, i) for i, t in enumerate(bodies)]
    out += ["    KxExtensionObjectBodyTypeCount = %d" % len(bodies), "};", ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    table, catalogue, outdir = argv[1:]
    try:
        cat = load(catalogue)
        wrappers, bodies = read_table(table, cat)
        wrappers = ordered(wrappers)
    except (CatalogueError, TableError) as e:
        sys.stderr.write("generate_structures.py: %s\n" % e)
        return 1
    note = "script/structures/structures.txt and the stack's catalogue"
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "kxstructures_generated.h"), header(wrappers, note))
    write(os.path.join(outdir, "kxstructures_generated.cpp"), source(wrappers, note))
    write(os.path.join(outdir, "kxextensionobjectbodies_generated.h"), bodies_header(bodies, note))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
