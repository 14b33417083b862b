#!/usr/bin/env python3
"""Generates the thin Q_OBJECT classes of the script array families.

Usage: generate_arrays.py <arrays.txt> <stack catalogue dir> <output dir>

Reads the family table arrays.txt and writes kxarrays_generated.h (per
family: the private part, array class, prototype, script class and property
iterator) and kxarrays_generated.cpp (their bodies, which call the templates
of kxarray.h, kxarrayimpl.h and kxarrayscript.h, and the registration of the
script classes in table order). moc cannot expand templates into Q_OBJECT
classes, so the classes are written out here, one small block per family.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class TableError(Exception):
    pass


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

    @property
    def family(self):
        return "Kx%ss" % self.name

    @property
    def ctype(self):
        return "ZibKx_%s" % self.name

    @property
    def element(self):
        return "Kx%sClass" % self.name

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


def read_table(path):
    families = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            words = text.split()
            where = "%s:%d" % (path, number)
            if len(words) < 2:
                raise TableError("%s: a row needs a kind and a name" % where)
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
                    key, _, value = option.partition("=")
                    if key not in ("init", "clear", "header") or not value:
                        raise TableError("%s: unknown option %s" % (where, option))
                    setattr(fam, key, value)
            else:
                raise TableError("%s: unknown kind %s" % (where, fam.kind))
            if any(f.name == fam.name for f in families):
                raise TableError("%s: %s appears twice" % (where, fam.name))
            families.append(fam)
    return families


def check_against_catalogue(families, catalogue):
    """Element types are the stack's built-in types or its catalogued structures."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(catalogue)))
    import catalogue_reader  # the stack's catalogue reader
    cat = catalogue_reader.load(catalogue)
    builtins = set(cat.builtin_by_name)
    structures = set(cat.type_by_name)
    for fam in families:
        if fam.kind in ("plain", "string") and fam.name not in builtins:
            raise TableError("%s: %s is no built-in type of the catalogue" % (fam.where, fam.name))
        if fam.kind == "wrapper" and fam.name not in builtins:
            if fam.name not in structures:
                raise TableError("%s: %s is neither a built-in type nor a catalogued structure"
                                 % (fam.where, fam.name))


def fn(value, ctype):
    return "kxZeroFill<%s>" % ctype if value == "zero" else value


def traits_line(fam):
    if fam.kind == "plain":
        return "using %s = KxPlainTraits<%s, KxPlainKind::%s, KxNarrow::%s>;" % (
            fam.traits, fam.ctype, fam.plain_kind, fam.narrow)
    if fam.kind == "string":
        return "using %s = KxStringTraits;" % fam.traits
    return "using %s = KxWrapperTraits<%s, %s, %s, %s, %s>;" % (
        fam.traits, fam.element, fam.element_private, fam.ctype, fn(fam.init, fam.ctype), fn(fam.clear, fam.ctype))


def header(families):
    out = []
    w = out.append
    w("// Generated by generate_arrays.py from arrays.txt. Do not edit.")
    w("#pragma once")
    w("")
    w('#include "kxarray.h"')
    w('#include "kxarrayscript.h"')
    w('#include "kxserializekxobject.h"')
    w("")
    w("#include <QtCore/QObject>")
    w("#include <QtCore/QStringList>")
    w("#include <QtScript/QScriptable>")
    w("")
    w("#include <vector>")
    w("")
    if any(fam.structure for fam in families):
        w('extern "C" {')
        w('#include "zibkx_types_generated.h"')
        w("}")
        w("")
    for fam in families:
        if fam.kind == "wrapper":
            w("class %s;" % fam.element)
            w("class %s;" % fam.element_private)
    w("")
    for fam in families:
        F = fam.family
        w("// ---- %s " % F + "-" * max(1, 70 - len(F)))
        w(traits_line(fam))
        w("")
        w("class %sPrivate : public KxArrayPrivate<%s> {" % (F, fam.traits))
        w("public:")
        w("    using KxArrayPrivate<%s>::KxArrayPrivate;" % fam.traits)
        if fam.kind == "string":
            w("    explicit %sPrivate(const QStringList& list);" % F)
        w("};")
        w("")
        serial = fam.kind != "plain"
        bases = "public QObject, public QzibSerializeKxObject" if serial else "public QObject"
        w("class %sClass : %s {" % (F, bases))
        w("    Q_OBJECT")
        if serial:
            w("    Q_INTERFACES(QzibSerializeKxObject)")
        w("public:")
        w("    using Private = %sPrivate;" % F)
        w("    explicit %sClass(int n = 0);" % F)
        w("    %sClass(const %sClass& other);" % (F, F))
        w("    explicit %sClass(%sPrivate* shared);" % (F, F))
        if fam.kind == "string":
            w("    explicit %sClass(const QStringList& list);" % F)
        if fam.name == "ByteString":
            w("    %sClass(int n, const %s* elements);" % (F, fam.ctype))
        w("    ~%sClass() override;" % F)
        w("")
        w("    %sPrivate* privatePart() const { return d.get(); }" % F)
        w("    // Element i; outside the array: %s." % (
            "0" if fam.kind == "plain" else "a null text" if fam.kind == "string" else "null"))
        if fam.kind == "wrapper":
            w("    // A new wrapper over the element's data, owned by the caller.")
        w("    %s at(int i) const;" % fam.item)
        w("    // Replaces element i; outside the array nothing happens.")
        w("    void setAt(int i, %s value);" % fam.item_arg)
        w("    // target holds source's private part from then on.")
        w("    static void sharePrivate(%sClass* target, const %sClass* source);" % (F, F))
        if serial:
            w("    bool read(QDataStream& stream, int passOn) override;")
            w("    bool write(QDataStream& stream) const override;")
        else:
            w("    virtual bool read(QDataStream& stream, int passOn);")
            w("    virtual bool write(QDataStream& stream) const;")
        w("")
        w("public slots:")
        w("    QString toString() const;")
        w("    %sClass* clone() const;" % F)
        if fam.kind == "string":
            w("    bool equals(const %sClass& other) const;" % F)
        else:
            w("    bool equals(const %sClass* pOther) const;" % F)
        w("    void resize(int newSize);")
        w("    int size() const;")
        w("    int length() const;")
        w("")
        w("private:")
        w("    KxRef<%sPrivate> d;" % F)
        w("};")
        w("")
        w("class %sPrototype : public QObject, protected QScriptable {" % F)
        w("    Q_OBJECT")
        w("public:")
        w("    explicit %sPrototype(QObject* parent) : QObject(parent) {}" % F)
        w("public slots:")
        w("    QString toString() const;")
        if fam.kind == "string":
            w("    QScriptValue valueOf() const;")
        w("};")
        w("")
        w("class %sPropertyIterator : public KxArrayPropertyIteratorImpl<%sClass> {" % (F, F))
        w("public:")
        w("    using KxArrayPropertyIteratorImpl<%sClass>::KxArrayPropertyIteratorImpl;" % F)
        w("};")
        w("")
        w("class %sScriptClass : public QObject, public KxArrayScriptClassImpl<%sClass, %sScriptClass> {"
          % (F, F, F))
        w("    Q_OBJECT")
        w("public:")
        w("    using Prototype = %sPrototype;" % F)
        w("    using Iterator = %sPropertyIterator;" % F)
        w("    explicit %sScriptClass(QScriptEngine* engine);" % F)
        w('    static const char* familyName() { return "%s"; }' % F)
        w("    // \"%sClass*\", \"%sScriptClass*\" and \"%sPrivate*\", once per process." % (F, F, F))
        w("    static void registerMetaTypes();")
        w("    static int privateMetaType();")
        w("};")
        w("")
    w("// Creates the script classes of every family for one engine, in table")
    w("// order, which registers their global constructors. The engine is their")
    w("// Qt parent; the host deletes them before it deletes the engine.")
    w("std::vector<QObject*> registerKxArrayScriptClasses(QScriptEngine* engine);")
    w("")
    return "\n".join(out)


def source(families):
    out = []
    w = out.append
    w("// Generated by generate_arrays.py from arrays.txt. Do not edit.")
    w('#include "kxarrays_generated.h"')
    w('#include "kxarrayimpl.h"')
    w("")
    seen = set()
    for fam in families:
        if fam.kind == "wrapper" and fam.header not in seen:
            seen.add(fam.header)
            w('#include "%s"' % fam.header)
    w("")
    for fam in families:
        F = fam.family
        w("// ---- %s " % F + "-" * max(1, 70 - len(F)))
        w("template class KxArrayPrivate<%s>;" % fam.traits)
        if fam.kind == "string":
            w("%sPrivate::%sPrivate(const QStringList& list) : KxArrayPrivate<%s>(0)" % (F, F, fam.traits))
            w("{")
            w("    if (resize(list.size()))")
            w("        for (int i = 0; i < list.size(); ++i)")
            w("            *slot(i) = list.at(i);")
            w("}")
        w("%sClass::%sClass(int n) : d(kxarray::newPrivate<%sClass>(n)) {}" % (F, F, F))
        w("%sClass::%sClass(const %sClass& other) : QObject()%s, d(new %sPrivate(*other.d)) {}"
          % (F, F, F, ", QzibSerializeKxObject()" if fam.kind != "plain" else "", F))
        w("%sClass::%sClass(%sPrivate* shared) : d(shared ? shared : new %sPrivate) {}" % (F, F, F, F))
        if fam.kind == "string":
            w("%sClass::%sClass(const QStringList& list) : d(new %sPrivate(list)) {}" % (F, F, F))
        if fam.name == "ByteString":
            w("%sClass::%sClass(int n, const %s* elements) : d(new %sPrivate(n, elements)) {}"
              % (F, F, fam.ctype, F))
        w("%sClass::~%sClass() = default;" % (F, F))
        w("%s %sClass::at(int i) const" % (fam.item, F))
        w("{")
        w("    return d->contains(i) ? %s::at(d->slot(i)) : %s::outside();" % (fam.traits, fam.traits))
        w("}")
        w("void %sClass::setAt(int i, %s value)" % (F, fam.item_arg))
        w("{")
        if fam.kind == "wrapper":
            w("    if (d->contains(i) && value)")
        else:
            w("    if (d->contains(i))")
        w("        %s::setAt(d->slot(i), value);" % fam.traits)
        w("}")
        w("void %sClass::sharePrivate(%sClass* target, const %sClass* source)" % (F, F, F))
        w("{")
        w("    if (target && source)")
        w("        target->d.reset(source->d.get());")
        w("}")
        w("bool %sClass::read(QDataStream& stream, int passOn) { return d->read(stream, passOn); }" % F)
        w("bool %sClass::write(QDataStream& stream) const { return d->write(stream); }" % F)
        w("QString %sClass::toString() const { return d->toString(); }" % F)
        w("%sClass* %sClass::clone() const { return new %sClass(*this); }" % (F, F, F))
        if fam.kind == "string":
            w("bool %sClass::equals(const %sClass& other) const { return kxarray::equals(this, &other); }"
              % (F, F))
        else:
            w("bool %sClass::equals(const %sClass* pOther) const { return kxarray::equals(this, pOther); }"
              % (F, F))
        w("void %sClass::resize(int newSize)" % F)
        w("{")
        w("    const int size = kxArrayRequestedSize(newSize);")
        w("    if (size >= 0)")
        w("        d->resize(size);")
        w("}")
        w("int %sClass::size() const { return d->count(); }" % F)
        w("int %sClass::length() const { return d->count(); }" % F)
        w("QString %sPrototype::toString() const { return kxArrayPrototypeText<%sClass>(thisObject()); }"
          % (F, F))
        if fam.kind == "string":
            w("QScriptValue %sPrototype::valueOf() const" % F)
            w("{")
            w("    const QScriptValue data = thisObject().data();")
            w("    return qobject_cast<%sClass*>(data.toQObject()) ? data : QScriptValue();" % F)
            w("}")
        w("%sScriptClass::%sScriptClass(QScriptEngine* engine)" % (F, F))
        w("    : QObject(engine), KxArrayScriptClassImpl<%sClass, %sScriptClass>(engine)" % (F, F))
        w("{")
        w("    setUp(this);")
        w("}")
        w("void %sScriptClass::registerMetaTypes()" % F)
        w("{")
        w("    KxWrapper_pointerMetaType<%sClass>();" % F)
        w("    KxWrapper_pointerMetaType<%sScriptClass>();" % F)
        w("    privateMetaType();")
        w("}")
        w("int %sScriptClass::privateMetaType()" % F)
        w("{")
        w('    static const int id = qRegisterMetaType<%sPrivate*>("%sPrivate*");' % (F, F))
        w("    return id;")
        w("}")
        w("")
    w("std::vector<QObject*> registerKxArrayScriptClasses(QScriptEngine* engine)")
    w("{")
    w("    std::vector<QObject*> classes;")
    w("    classes.reserve(%d);" % len(families))
    for fam in families:
        w("    classes.push_back(new %sScriptClass(engine));" % fam.family)
    w("    return classes;")
    w("}")
    w("")
    return "\n".join(out)


def write(path, text):
    # Leave an unchanged file alone, so that nothing depending on it rebuilds.
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    table, catalogue, outdir = argv[1:]
    try:
        families = read_table(table)
        check_against_catalogue(families, catalogue)
    except TableError as e:
        sys.stderr.write("generate_arrays.py: %s\n" % e)
        return 1
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "kxarrays_generated.h"), header(families))
    write(os.path.join(outdir, "kxarrays_generated.cpp"), source(families))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
