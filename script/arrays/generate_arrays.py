#!/usr/bin/env python3
"""Generates the thin Q_OBJECT classes of the script array families and the
Variant wrapper's slots and per-type dispatch.

Usage: generate_arrays.py <arrays.txt> <variant.txt> <stack catalogue dir> <output dir>

Reads the family table arrays.txt and writes kxarrays_generated.h (per
family: the private part, array class, prototype, script class and property
iterator) and kxarrays_generated.cpp (their bodies, which call the templates
of kxarray.h, kxarrayimpl.h and kxarrayscript.h, and the registration of the
script classes in table order). moc cannot expand templates into Q_OBJECT
classes, so the classes are written out here, one small block per family.

From variant.txt it writes kxvariantclass_generated.h (the KxVariantClass
declaration with its setters and getters in their declaration order) and
kxvariant_generated.cpp (the slot bodies and the table of per-type rows).

The C and C++ text comes from the template files kxarrays.tpl and kxvariant.tpl beside this script
(tools/kxgen/templates.py); the script computes what goes into it.
"""

import os
import sys

sys.dont_write_bytecode = True  # nothing generated lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from kxgen import catalogue  # noqa: E402
from kxgen.arrays import read_families, read_variant_types  # noqa: E402
from kxgen import templates  # noqa: E402
from kxgen.output import write  # noqa: E402
from kxgen.tables import TableError  # noqa: E402


def fn(value, ctype):
    return "kxZeroFill<%s>" % ctype if value == "zero" else value


def traits_line(fam):
    if fam.kind == "plain":
        return "using %s = KxPlainTraits<%s, KxPlainKind::%s, KxNarrow::%s>;" % (
            fam.traits, fam.ctype, fam.plain_kind, fam.narrow)
    if fam.kind == "string":
        return "using %s = KxStringTraits;" % fam.traits
    if fam.noc:
        return "using %s = KxWrapperNoCTraits<%s, %s>;" % (fam.traits, fam.element, fam.element_private)
    return "using %s = KxWrapperTraits<%s, %s, %s, %s, %s>;" % (
        fam.traits, fam.element, fam.element_private, fam.ctype, fn(fam.init, fam.ctype), fn(fam.clear, fam.ctype))


ARRAYS = templates.beside(__file__, "kxarrays.tpl")


def rule(family):
    return "-" * max(1, 70 - len(family))


def family_values(fam):
    """What the header and source blocks of a family share."""
    return dict(F=fam.family, T=fam.traits, rule=rule(fam.family), item=fam.item, item_arg=fam.item_arg)


def header(families):
    forward = []
    for fam in families:
        if fam.kind == "wrapper":
            forward += ["class %s;" % fam.element, "class %s;" % fam.element_private]
    c_types = ['extern "C" {', '#include "zibkx_types_generated.h"', "}", ""]
    out = [ARRAYS.fill("header", c_types=c_types if any(fam.structure for fam in families) else "",
                       forward=forward), ""]
    for fam in families:
        F = fam.family
        serial = fam.kind != "plain"
        if serial:
            stream = ["bool read(QDataStream& stream, int passOn) override;",
                      "bool write(QDataStream& stream) const override;"]
        else:
            stream = ["virtual bool read(QDataStream& stream, int passOn);",
                      "virtual bool write(QDataStream& stream) const;"]
        string = fam.kind == "string"
        out.append(ARRAYS.fill(
            "family_header", traits=traits_line(fam),
            list_private_ctor="explicit %sPrivate(const QStringList& list);" % F if string else "",
            list_ctor="explicit %sClass(const QStringList& list);" % F if string else "",
            c_ctor="%sClass(int n, const %s* elements);" % (F, fam.ctype) if fam.cctor else "",
            bases="public QObject, public QzibSerializeKxObject" if serial else "public QObject",
            interfaces="Q_INTERFACES(QzibSerializeKxObject)" if serial else "",
            outside="0" if fam.kind == "plain" else "a null text" if fam.kind == "string" else "null",
            at_comment="// A new wrapper over the element's data, owned by the caller." if fam.kind == "wrapper" else "",
            stream_members=stream,
            equals=("bool equals(const %sClass& other) const;" if string
                    else "bool equals(const %sClass* pOther) const;") % F,
            value_of="QScriptValue valueOf() const;" if string else "",
            **family_values(fam)))
        out.append("")
    out += [ARRAYS.fill("header_end"), ""]
    return "\n".join(out)


def source(families):
    includes, seen = [], set()
    for fam in families:
        if fam.kind == "wrapper" and fam.header not in seen:
            seen.add(fam.header)
            includes.append('#include "%s"' % fam.header)
    out = [ARRAYS.fill("source", includes=includes), ""]
    for fam in families:
        F = fam.family
        string = fam.kind == "string"
        out.append(ARRAYS.fill(
            "family_source",
            list_private_ctor=ARRAYS.fill("list_private_source", F=F, T=fam.traits) if string else "",
            serial_copy=", QzibSerializeKxObject()" if fam.kind != "plain" else "",
            list_ctor="%sClass::%sClass(const QStringList& list) : d(new %sPrivate(list)) {}" % (F, F, F)
            if string else "",
            c_ctor="%sClass::%sClass(int n, const %s* elements) : d(new %sPrivate(n, elements)) {}"
            % (F, F, fam.ctype, F) if fam.cctor else "",
            set_condition="d->contains(i) && value" if fam.kind == "wrapper" else "d->contains(i)",
            equals=("bool %sClass::equals(const %sClass& other) const { return kxarray::equals(this, &other); }"
                    if string else
                    "bool %sClass::equals(const %sClass* pOther) const { return kxarray::equals(this, pOther); }")
            % (F, F),
            value_of=ARRAYS.fill("value_of_source", F=F) if string else "",
            **family_values(fam)))
        out.append("")
    out += [ARRAYS.fill("source_end", count=len(families),
                        create=["classes.push_back(new %sScriptClass(engine));" % fam.family for fam in families],
                        factories=['{"%s", %sScriptClass::create},' % (fam.family, fam.family) for fam in families]),
            ""]
    return "\n".join(out)


# ---- the Variant ------------------------------------------------------------

def by_code(vtypes):
    return sorted(vtypes, key=lambda t: t.code)


VARIANT = templates.beside(__file__, "kxvariant.tpl")


def variant_header(vtypes):
    # Structure elements (DataValue, LocalizedText, QualifiedName): their
    # header includes this one, so only their names here.
    slots = []
    for t in vtypes:
        if t.kind == "number":
            slots.append(VARIANT.fill("number_declarations", N=t.name, arg=t.arg, result=t.result))
        elif t.kind == "text":
            slots.append(VARIANT.fill("text_declarations", N=t.name))
        elif t.kind == "element":
            slots.append(VARIANT.fill("element_declarations", N=t.name, E=t.element))
    for form in ("array_declarations", "matrix_declarations"):
        slots += [VARIANT.fill(form, N=t.name, A=t.array_class) for t in by_code(vtypes) if t.present]
    return VARIANT.fill(
        "class_header",
        includes=['#include "kx%s.h"' % t.name.lower() for t in vtypes
                  if t.kind == "element" and not t.family.structure],
        forward=["class %s;" % t.element for t in vtypes if t.kind == "element" and t.family.structure],
        slots=slots) + "\n"


# The KxPlainKind that shows a number, by the catalogue's "text" column.
NUMBER_TEXT = {"integer": "Integer", "character": "SByte", "real": "Floating"}


def variant_source(vtypes, families):
    out = [VARIANT.fill("source", includes=[
        '#include "%s"' % header
        for header in sorted({t.family.header for t in vtypes if t.kind == "element" and t.family.structure})])]
    for t in vtypes:
        c = t.code
        if t.kind == "number":
            ctype = "ZibKx_%s" % t.name
            kind = t.builtin.script_kind
            if kind == "bool":
                conv = "static_cast<%s>(val ? 1 : 0)" % ctype
                get = "return report(ok, %d, 0) ? kxVariantNumber<%s>(d->image()) != 0 : false;" % (c, ctype)
            else:
                conv = "kxToFloat(val)" if kind == "float" else "static_cast<%s>(val)" % ctype
                get = ("return report(ok, %d, 0) ? static_cast<%s>(kxVariantNumber<%s>(d->image())) : %s();"
                       % (c, t.result, ctype, t.result))
            out.append(VARIANT.fill("number_slots", N=t.name, C=c, arg=t.arg, result=t.result, ctype=ctype,
                                    conversion=conv, get=get))
        elif t.kind == "text":
            out.append(VARIANT.fill("text_slots", N=t.name))
        elif t.kind == "element":
            out.append(VARIANT.fill("element_slots", N=t.name, C=c, E=t.element))
    out += [VARIANT.fill("array_slots", N=t.name, C=t.code, A=t.array_class) for t in by_code(vtypes) if t.present]
    out.append("")
    # Each type's row templates get a short name; the rows name the members
    # they set, and every member a row leaves out is null (or false).
    names, aliases, rows = [], [], []
    for t in by_code(vtypes):
        if t.kind == "element":
            names.append('const char* kx%sPrivateName() { return "Kx%sPrivate*"; }' % (t.name, t.name))
        row_aliases, members = [], [("name", '"%s"' % t.name)]
        if t.kind == "number":
            row_aliases.append(("Number", "KxVariantNumberRow<ZibKx_%s, &ZibKx_VariantUnion::%s, KxPlainKind::%s, %s>"
                                % (t.name, t.name, NUMBER_TEXT[t.builtin.number_text], t.content)))
            members += [("numberFromC", "Number::fromC"), ("numberToC", "Number::toC"),
                        ("numberText", "Number::text"), ("numberEqual", "Number::equal"),
                        ("numberProperty", "Number::property")]
        if t.kind == "element":
            EP = "Kx%sPrivate" % t.name
            ctype = "ZibKx_%s" % t.name
            if t.cform == "inline":
                E = "KxVariantInlineElementRow<%s, %s, &ZibKx_VariantUnion::%s>" % (EP, ctype, t.name)
            else:
                init = "kxZeroFill<%s>" % ctype if t.init == "zero" else t.init
                E = "KxVariantPointerElementRow<%s, %s, &ZibKx_VariantUnion::%s, %s>" % (EP, ctype, t.name, init)
            row_aliases += [("Element", E), ("Common", "KxVariantElementCommon<%s>" % EP)]
            members += [("elementFromC", "Element::fromC"), ("elementToC", "Element::toC"),
                        ("newElement", "Common::newElement"), ("elementEqual", "Common::equal"),
                        ("elementText", "Common::text"),
                        ("elementProperty", "Common::property<kx%sPrivateName>" % t.name)]
        if t.present:
            F = t.family
            AP = "%sPrivate" % F.family
            if F.kind == "plain":
                L = "KxVariantPlainLeaf<%s, %s>" % (AP, t.leaf)
            elif F.kind == "string":
                L = "KxVariantStringLeaf<%s>" % AP
            else:
                L = "KxVariantWrapperLeaf<%s, %s>" % (AP, F.element)
            row_aliases += [("Array", "KxVariantArrayRow<%s, %sScriptClass::privateMetaType>" % (AP, F.family)),
                            ("Leaf", L)]
            members += [("arrayFromC", "Array::fromC"), ("arrayToC", "Array::toC"), ("newArray", "Array::newArray"),
                        ("arrayCount", "Array::count"), ("arrayEqual", "Array::equal"),
                        ("arrayText", "Array::text"), ("arrayProperty", "Array::property"),
                        ("fittedArray", "Array::fitted"), ("matrixLeaf", "Leaf::leaf")]
        aliases.append("// %d %s" % (t.code, t.name))
        for alias, text in row_aliases:
            line = "using %s%s = %s;" % (t.name, alias, text)
            aliases.append(line if len(line) <= 120 else "using %s%s =\n    %s;" % (t.name, alias, text))
        rows.append("// %d %s" % (t.code, t.name))
        for i, (member, value) in enumerate(members):
            if not value.startswith('"'):
                value = t.name + value
            rows.append("%s.%s = %s%s" % ("{" if i == 0 else " ", member, value,
                                          "," if i + 1 < len(members) else "},"))
    out += [VARIANT.fill("rows", names=names, aliases=aliases, rows=rows), ""]
    return "\n".join(out)


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    table, variant_table, catalogue_dir, outdir = argv[1:]
    try:
        cat = catalogue.load(catalogue_dir)
        families = read_families(table, cat)
        vtypes = read_variant_types(variant_table, families, cat)
    except TableError as e:
        sys.stderr.write("generate_arrays.py: %s\n" % e)
        return 1
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "kxarrays_generated.h"), header(families))
    write(os.path.join(outdir, "kxarrays_generated.cpp"), source(families))
    write(os.path.join(outdir, "kxvariantclass_generated.h"), variant_header(vtypes))
    write(os.path.join(outdir, "kxvariant_generated.cpp"), variant_source(vtypes, families))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
