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

The C and C++ text comes from the template file kxstructures.tpl beside this script
(tools/kxgen/templates.py); the script computes what goes into it.
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kxgen import templates  # noqa: E402
from kxgen.catalogue import load  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.structures import ordered, part_kind, read_table  # noqa: E402
from kxgen.tables import TableError  # noqa: E402


# ---- kinds ------------------------------------------------------------------

# The field kind class of each plain script kind of the catalogue.
PLAIN_KINDS = {"bool": "KxBoolKind", "int": "KxIntegerKind<$storage>", "float": "KxDoubleKind",
               "double": "KxDoubleKind", "string": "KxStringKind"}

def element_name(f):
    return f.script.target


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
        storage = k.storage.script_storage  # an enumeration is held as an Int32
        return ("KxIntegerKind<%s>" % storage, storage, "Kx%s::%s" % (holder, holder))
    if f.secret:
        return ("KxSecretBytesKind", "KxRef<KxByteStringPrivate>", "KxByteStringClass*")
    if k.kind == "struct" or (k.kind == "builtin" and k.builtin.wrapper):
        part = part_kind(f)
        return ("KxPartKind<%s>" % part, "KxRef<%s>" % part, "%s*" % wrapper_class(f))
    b = k.builtin
    if b.script_kind == "bool" and f.bytebool:
        kind = "KxRequestByteBoolKind" if f.request_bool else "KxByteBoolKind"
    elif b.script_kind in PLAIN_KINDS:
        kind = PLAIN_KINDS[b.script_kind].replace("$storage", b.script_storage)
    else:
        raise TableError("%s: no wrapper kind for %s" % (f.where, b.name))
    return (kind, b.script_storage, b.property_type)


def takes_from(w):
    """Every wrapper built from C also takes a received C value over in
    place, so that arrays of it keep their elements when they take a
    response over (the table's takeFrom only asks for the class forwarder
    or a header-only form)."""
    return "takeFrom" in w.members or "fromC" in w.members


def c_type(w):
    return "ZibKx_%s" % w.name


# ---- output -----------------------------------------------------------------

STRUCTURES = templates.beside(__file__, "kxstructures.tpl")


def header(wrappers, source_note):
    forward = []
    for w in wrappers:
        forward += ["class Kx%sClass;" % w.name, "class Kx%sPrivate;" % w.name]
    out = [STRUCTURES.fill("header", sources=source_note,
                           includes=['#include "%s"' % h for h in builtin_headers(wrappers)], forward=forward)]
    for w in wrappers:
        out += ["", private_decl(w), "", class_decl(w)]
    out += ["", STRUCTURES.fill("header_end"), ""]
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
    c_visits = ""
    if w.has_c:
        visits = []
        for f in w.fields:
            if f.cat.is_array:
                visits.append("v(%s(), &%s::%s, &%s::NoOf%s, &%s::%s);" % (kind_of(f)[0], p, f.name, c, f.name, c, f.name))
            else:
                visits.append("v(%s(), &%s::%s, &%s::%s);" % (kind_of(f)[0], p, f.name, c, f.name))
        c_visits = STRUCTURES.fill("c_visits", visits=visits)
    return STRUCTURES.fill(
        "private_declaration", N=n, P=p, format=cstr(w.text_format()),
        from_c="explicit %s(const %s* value);" % (p, c) if "fromC" in m else "",
        copy_to=["// Clears out, then fills it; false (out cleared) when memory ran out.",
                 "bool copyTo(%s* out) const;" % c] if "copyTo" in m else "",
        take_from=["// Takes a received value over in place and clears it.",
                   "void takeFrom(%s* in);" % c,
                   "// The same for a part that its holder alone holds: what else",
                   "// shares a nested part or array keeps its values.",
                   "void takeUnshared(%s* in);" % c] if takes_from(w) else "",
        not_equal="bool operator!=(const %s& other) const { return !(*this == other); }" % p
        if "privateNotEqual" in m else "",
        members=["%s %s;" % (kind_of(f)[1], f.name) for f in w.fields],
        visits=['v(%s(), "%s", &%s::%s);' % (kind_of(f)[0], f.name, p, f.name) for f in w.fields],
        c_visits=c_visits)


def class_decl(w):
    n, p, k, c = w.name, "Kx%sPrivate" % w.name, "Kx%sClass" % w.name, c_type(w)
    m = w.members
    members = []
    if "classCopyTo" in m:
        members.append("bool copyTo(%s* out) const;" % c)
    if "classTakeFrom" in m:
        members.append("void takeFrom(%s* in);" % c)
    if "classNotEqual" in m:
        members.append("bool operator!=(const %s& other) const;" % k)
        members.append("bool operator==(const %s& other) const { return !(*this != other); }" % k)
    accessors = []
    for f in w.fields:
        prop = kind_of(f)[2]
        arg = "const %s" % prop if prop.endswith("*") else prop
        accessors.append("%s get%s() const;" % (prop, f.name))
        accessors.append("void set%s(%s value);" % (f.name, arg))
        if f.setter:
            accessors.append("void set%s(%s* part);" % (f.name, part_kind(f)))
    return STRUCTURES.fill(
        "class_declaration", P=p, K=k,
        properties=["Q_PROPERTY(%s %s READ get%s WRITE set%s)" % (kind_of(f)[2], f.name, f.name, f.name)
                    for f in w.fields],
        from_c="explicit %s(const %s* value);" % (k, c) if "fromC" in m else "",
        class_members=members,
        meta_type=['// The id of the meta type "%s", registered on the first call.' % k,
                   "static int metaTypeId();"] if w.message else "",
        accessors=accessors)


def cstr(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def source(wrappers, source_note):
    out = [STRUCTURES.fill("source", sources=source_note), ""]
    for w in wrappers:
        out += ["", private_defs(w), "", class_defs(w)]
    alphabetical = sorted(wrappers, key=lambda w: w.name.lower())
    messages = sorted((w for w in wrappers if w.message), key=lambda w: w.name.lower())
    out += ["", STRUCTURES.fill(
        "source_end",
        install_bodies=["KxExtensionObjectBodies_install(%s);" % body_install_args(w) for w in wrappers if w.body],
        secrets=['{"Kx%sClass", "%s"},' % (w.name, f.name) for w in wrappers for f in w.fields if f.secret],
        messages=['{"Kx%sClass", &Kx%sClass::metaTypeId, []() -> QObject* { return new Kx%sClass; }},'
                  % (w.name, w.name, w.name) for w in messages],
        registrations=["registerKx%sClass(engine);" % w.name for w in alphabetical],
        table=['{"Kx%s", registerKx%sClass},' % (w.name, w.name) for w in alphabetical],
        names=['"Kx%s",' % w.name for w in alphabetical]), ""]
    return "\n".join(out)


def private_defs(w):
    n, p, c = w.name, "Kx%sPrivate" % w.name, c_type(w)
    m = w.members
    clear = "[](%s* v) { ZibKx_%s_Clear(v); }" % (c, n)
    copy_to = take_from = ""
    if "copyTo" in m:
        fields = ", 1" if "copyTo" in w.header_only else ""
        copy_to = ("bool %s::copyTo(%s* out) const { return KxStructure_copyTo(*this, out, +%s%s); }"
                   % (p, c, clear, fields))
    if takes_from(w):
        fields = ", 1" if "takeFrom" in w.header_only else ""
        take_from = ("void %s::takeFrom(%s* in) { KxStructure_takeFrom(*this, in, +%s%s); }\n"
                     "void %s::takeUnshared(%s* in) { KxStructure_takeUnshared(*this, in, +%s); }"
                     % (p, c, clear, fields, p, c, clear))
    return STRUCTURES.fill(
        "private_definitions", N=n, P=p,
        defaults=["%s = %s;" % (f.name, f.default) for f in w.fields if f.default is not None],
        from_c="%s::%s(const %s* value) { KxStructure_fromC(*this, value); }" % (p, p, c) if "fromC" in m else "",
        copy_to=copy_to, take_from=take_from)


def class_defs(w):
    n, p, k, c = w.name, "Kx%sPrivate" % w.name, "Kx%sClass" % w.name, c_type(w)
    m = w.members
    members = []
    if "fromC" in m:
        members.append("%s::%s(const %s* value) : d(new %s(value)) {}" % (k, k, c, p))
    if "classCopyTo" in m:
        members.append("bool %s::copyTo(%s* out) const { return d->copyTo(out); }" % (k, c))
    if "classTakeFrom" in m:
        members.append("void %s::takeFrom(%s* in) { d->takeFrom(in); }" % (k, c))
    if "classNotEqual" in m:
        members.append("bool %s::operator!=(const %s& other) const { return KxStructure_notEqual(this, other); }"
                       % (k, k))
    if w.message:
        members.append("int %s::metaTypeId() { return qMetaTypeId<%s>(); }" % (k, k))
    accessors = []
    for f in w.fields:
        kind, storage, prop = kind_of(f)
        if prop.endswith("*"):
            cls = prop[:-1]
            accessors.append("%s %s::get%s() const { return new %s(d->%s.get()); }" % (prop, k, f.name, cls, f.name))
            accessors.append("void %s::set%s(const %s value) { KxStructure_assign(d->%s, value); }"
                             % (k, f.name, prop, f.name))
        elif prop == "bool":
            accessors.append("bool %s::get%s() const { return d->%s != 0; }" % (k, f.name, f.name))
            accessors.append("void %s::set%s(bool value) { d->%s = value ? 1 : 0; }" % (k, f.name, f.name))
        else:
            accessors.append("%s %s::get%s() const { return static_cast<%s>(d->%s); }"
                             % (prop, k, f.name, prop, f.name))
            accessors.append("void %s::set%s(%s value) { d->%s = static_cast<%s>(value); }"
                             % (k, f.name, prop, f.name, storage))
        if f.setter:
            accessors.append(STRUCTURES.fill("part_setter", K=k, F=f.name, part=part_kind(f)))
    return STRUCTURES.fill(
        "class_definitions", N=n, P=p, K=k, class_members=members, accessors=accessors,
        # Registered alone (by the script host's table), a body type still
        # brings its extension-object body operations; installing is idempotent.
        install_body="KxExtensionObjectBodies_install(%s);" % body_install_args(w) if w.body else "")


def body_install_args(w):
    return "%d, KxExtensionObjectBodyOpsFor<Kx%sPrivate, Kx%sClass, %s>::ops()" % (
        w.catalogue_type.type_id, w.name, w.name, c_type(w))


def bodies_header(bodies, source_note):
    """The extension object's body table: the X-macro of the body types in
    their order, with DataType and binary encoding ids, and their indexes."""
    return STRUCTURES.fill(
        "bodies_header", sources=source_note,
        entries=["X(%s, %d, %d) \\" % (t.name, t.type_id, t.binary_id) for t in bodies],
        indexes=["KxBody_%s = %d," % (t.name, i) for i, t in enumerate(bodies)], count=len(bodies)) + "\n"


EXTENSION_OBJECT = templates.load(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "types",
                                              "kxextensionobjectclass.tpl"))


def extension_object_header(bodies):
    """KxExtensionObjectClass with a typed getter and setter slot per body
    type, in the order of the body lines."""
    return EXTENSION_OBJECT.fill(
        "class", forward=["class Kx%sClass;" % t.name for t in bodies],
        body_slots=[EXTENSION_OBJECT.fill("body_slots", B=t.name) for t in bodies]) + "\n"


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    table, catalogue, outdir = argv[1:]
    try:
        cat = load(catalogue)
        wrappers, bodies = read_table(table, cat)
        wrappers = ordered(wrappers)
    except TableError as e:
        sys.stderr.write("generate_structures.py: %s\n" % e)
        return 1
    note = "script/structures/structures.txt and the stack's catalogue"
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "kxstructures_generated.h"), header(wrappers, note))
    write(os.path.join(outdir, "kxstructures_generated.cpp"), source(wrappers, note))
    write(os.path.join(outdir, "kxextensionobjectbodies_generated.h"), bodies_header(bodies, note))
    write(os.path.join(outdir, "kxextensionobjectclass_generated.h"), extension_object_header(bodies))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
