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
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class TableError(Exception):
    pass


def table_rows(path, what):
    """The rows of a table file as (where, words): comments after "#" and
    blank lines are dropped, and every row needs `what` (two words at least)."""
    with open(path) as f:
        for number, line in enumerate(f, 1):
            text = line.split("#", 1)[0].strip()
            if not text:
                continue
            words = text.split()
            where = "%s:%d" % (path, number)
            if len(words) < 2:
                raise TableError("%s: a row needs %s" % (where, what))
            yield where, words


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


def read_table(path):
    families = []
    for where, words in table_rows(path, "a kind and a name"):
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
    return families


def load_catalogue(catalogue):
    sys.path.insert(0, os.path.dirname(os.path.abspath(catalogue)))
    import catalogue_reader  # the stack's catalogue reader
    try:
        return catalogue_reader.load(catalogue)
    except catalogue_reader.CatalogueError as e:
        raise TableError(str(e))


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
        if fam.cctor:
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
        w("    // The factory a script host's registration table names.")
        w("    static QObject* create(QScriptEngine* engine) { return new %sScriptClass(engine); }" % F)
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
    w("// The factory of the family whose global constructor is globalName")
    w("// (\"KxInt32s\"), null for any other name: the script host's table takes")
    w("// its rows of array families from here by name.")
    w("using KxArrayScriptClassFactory = QObject* (*)(QScriptEngine* engine);")
    w("KxArrayScriptClassFactory kxArrayScriptClassFactory(const char* globalName);")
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
        if fam.cctor:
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
    w("KxArrayScriptClassFactory kxArrayScriptClassFactory(const char* globalName)")
    w("{")
    w("    static const struct {")
    w("        const char* name;")
    w("        KxArrayScriptClassFactory create;")
    w("    } table[] = {")
    for fam in families:
        w('        {"%s", %sScriptClass::create},' % (fam.family, fam.family))
    w("    };")
    w("    for (const auto& row : table) {")
    w("        if (globalName && qstrcmp(globalName, row.name) == 0)")
    w("            return row.create;")
    w("    }")
    w("    return nullptr;")
    w("}")
    w("")
    return "\n".join(out)



# ---- the Variant ------------------------------------------------------------

class VType:
    def __init__(self, name, kind, where):
        self.code = None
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


def read_variant_table(path, families, cat):
    """Rows in declaration order; the codes and how the stack's Variant holds
    a scalar (inline or by pointer) come from the catalogue."""
    by_name = dict((f.name, f) for f in families)
    vtypes = []
    for where, words in table_rows(path, "a type and a kind"):
        t = VType(words[0], words[1], where)
        builtin = cat.builtin_by_name.get(t.name)
        if builtin is None:
            raise TableError("%s: %s is no built-in type of the catalogue" % (where, t.name))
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
        raise TableError("%s: the types of codes 1 to 24 must each appear once" % path)
    return vtypes


def by_code(vtypes):
    return sorted(vtypes, key=lambda t: t.code)


def variant_header(vtypes):
    out = []
    w = out.append
    w("// Generated by generate_arrays.py from variant.txt. Do not edit.")
    w("// Included at the end of kxvariant.h, which it needs.")
    w("#pragma once")
    w("")
    w('#include "kxvariant.h"')
    w('#include "kxenumerations.h"')
    w('#include "kxstatuscode.h"')
    for t in vtypes:
        if t.kind == "element" and not t.family.structure:
            w('#include "kx%s.h"' % t.name.lower())
    w("")
    # Structure elements (DataValue, LocalizedText, QualifiedName): their
    # header includes this one, so only their names here.
    for t in vtypes:
        if t.kind == "element" and t.family.structure:
            w("class %s;" % t.element)
    w("")
    w("class KxVariantClass : public QObject, public QzibSerializeKxObject {")
    w("    Q_OBJECT")
    w("    Q_INTERFACES(QzibSerializeKxObject)")
    w("    Q_PROPERTY(KxBuiltInType::BuiltInType DataType READ dataType)")
    w("    Q_PROPERTY(KxVariantArrayType::VariantArrayType ArrayType READ arrayType)")
    w("public:")
    w("    // A Null variant without content property.")
    w("    KxVariantClass();")
    w("    // A new value copied from other's (parts shared), with its content property.")
    w("    KxVariantClass(const KxVariantClass& other);")
    w("    // Shares the given value (one more reference) and shows it.")
    w("    explicit KxVariantClass(KxVariantPrivate* shared);")
    w("    ~KxVariantClass() override;")
    w("")
    w("    KxVariantPrivate* privatePart() const { return d.get(); }")
    w("    bool copyTo(ZibKx_Variant* target) const { return d->copyTo(target); }")
    w("    bool operator!=(const KxVariantClass& other) const;")
    w("    // A read replaces the shared value; every attached wrapper is refreshed.")
    w("    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }")
    w("    bool write(QDataStream& stream) const override { return d->write(stream); }")
    w("")
    w("    KxBuiltInType::BuiltInType dataType() const;")
    w("    KxVariantArrayType::VariantArrayType arrayType() const;")
    w("")
    w("    // Clears the shared value and removes the dynamic properties of every")
    w("    // wrapper attached to it.")
    w("    void clearValue();")
    w("    // Removes every dynamic property, then builds the content property.")
    w("    void refreshContentProperty();")
    w("    // Builds the content property (and a matrix's entries) of this wrapper.")
    w("    void setContentProperty();")
    w("")
    w("    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);")
    w("")
    w("public slots:")
    w("    KxVariantClass* clone() const;")
    w("    bool equals(const KxVariantClass* pOther) const;")
    w("    int getArraySize() const;")
    w("    bool isEmpty() const;")
    for t in vtypes:
        if t.kind == "number":
            w("    void set%s(%s val);" % (t.name, t.arg))
            w("    %s to%s(KxStatusCodeClass* ok) const;" % (t.result, t.name))
            w("    %s to%s() const { return to%s(nullptr); }" % (t.result, t.name, t.name))
        elif t.kind == "text":
            w("    void set%s(const QString& val);" % t.name)
            w("    QString toString() const;")
        elif t.kind == "element":
            w("    void set%s(const %s* val);" % (t.name, t.element))
            w("    %s* to%s(KxStatusCodeClass* ok) const;" % (t.element, t.name))
            w("    %s* to%s() const { return to%s(nullptr); }" % (t.element, t.name, t.name))
    for t in by_code(vtypes):
        if t.present:
            w("    void set%sArray(%s* val);" % (t.name, t.array_class))
            w("    %s* to%sArray(KxStatusCodeClass* ok) const;" % (t.array_class, t.name))
            w("    %s* to%sArray() const { return to%sArray(nullptr); }" % (t.array_class, t.name, t.name))
    for t in by_code(vtypes):
        if t.present:
            w("    void set%sMatrix(KxInt32sClass* dimensions, %s* val);" % (t.name, t.array_class))
            w("    KxStatusCodeClass* to%sMatrix(KxInt32sClass* dimensions, %s* val) const;"
              % (t.name, t.array_class))
    w("")
    w("private:")
    w("    void removeDynamicProperties();")
    w("    // Sets ok Good when the value is of type `code` in form `form` with all")
    w("    // its parts, Bad otherwise; returns the test's result.")
    w("    bool report(KxStatusCodeClass* ok, quint8 code, quint8 form) const;")
    w("    // The matrix getter's steps: Bad, or Good with the caller's arrays")
    w("    // sharing the dimensions and the values.")
    w("    template <class A>")
    w("    KxStatusCodeClass* shareMatrix(quint8 code, KxInt32sClass* dimensions, A* val) const;")
    w("    void addMatrixEntries(const KxInt32sPrivate* dimensions, KxPrivateBase* values, int level,")
    w("                          qint64 offset, QObject* holder);")
    w("")
    w("    KxRef<KxVariantPrivate> d;")
    w("};")
    w("")
    return "\n".join(out)


NUMBER_TEXT = {"Boolean": "Integer", "SByte": "SByte", "Float": "Floating", "Double": "Floating"}


def variant_source(vtypes, families):
    out = []
    w = out.append
    w("// Generated by generate_arrays.py from variant.txt. Do not edit.")
    w('#include "kxvariant.h"')
    w('#include "kxvariantrows.h"')
    for header in sorted({t.family.header for t in vtypes if t.kind == "element" and t.family.structure}):
        w('#include "%s"' % header)
    w("")
    w("// ---- slots -----------------------------------------------------------------")
    for t in vtypes:
        c = t.code
        if t.kind == "number":
            ctype = "ZibKx_%s" % t.name
            if t.name == "Boolean":
                conv = "static_cast<ZibKx_Boolean>(val ? 1 : 0)"
            elif t.name == "Float":
                conv = "kxToFloat(val)"
            else:
                conv = "static_cast<%s>(val)" % ctype
            w("void KxVariantClass::set%s(%s val)" % (t.name, t.arg))
            w("{")
            w("    clearValue();")
            w("    d->setNumber(%d, kxVariantImage<%s>(%s));" % (c, ctype, conv))
            w("    d->refreshAttachedWrappers();")
            w("}")
            w("%s KxVariantClass::to%s(KxStatusCodeClass* ok) const" % (t.result, t.name))
            w("{")
            if t.name == "Boolean":
                w("    return report(ok, %d, 0) ? kxVariantNumber<%s>(d->image()) != 0 : false;" % (c, ctype))
            else:
                w("    return report(ok, %d, 0) ? static_cast<%s>(kxVariantNumber<%s>(d->image())) : %s();"
                  % (c, t.result, ctype, t.result))
            w("}")
        elif t.kind == "text":
            w("void KxVariantClass::set%s(const QString& val)" % t.name)
            w("{")
            w("    clearValue();")
            w("    d->setText(val);")
            w("    d->refreshAttachedWrappers();")
            w("}")
            w("QString KxVariantClass::toString() const { return d->toString(); }")
        elif t.kind == "element":
            w("void KxVariantClass::set%s(const %s* val)" % (t.name, t.element))
            w("{")
            w("    clearValue();")
            w("    if (!val)")
            w("        return;")
            w("    d->setElement(%d, val->privatePart());" % c)
            w("    d->refreshAttachedWrappers();")
            w("}")
            w("%s* KxVariantClass::to%s(KxStatusCodeClass* ok) const" % (t.element, t.name))
            w("{")
            w("    return report(ok, %d, 0) ? new %s(static_cast<Kx%sPrivate*>(d->element())) : nullptr;"
              % (c, t.element, t.name))
            w("}")
    for t in by_code(vtypes):
        if not t.present:
            continue
        c = t.code
        A = t.array_class
        w("void KxVariantClass::set%sArray(%s* val)" % (t.name, A))
        w("{")
        w("    clearValue();")
        w("    if (!val)")
        w("        return;")
        w("    d->setArray(%d, val->privatePart());" % c)
        w("    d->refreshAttachedWrappers();")
        w("}")
        w("%s* KxVariantClass::to%sArray(KxStatusCodeClass* ok) const" % (A, t.name))
        w("{")
        w("    return report(ok, %d, 1) ? new %s(static_cast<Kx%ssPrivate*>(d->values())) : nullptr;"
          % (c, A, t.name))
        w("}")
        w("void KxVariantClass::set%sMatrix(KxInt32sClass* dimensions, %s* val)" % (t.name, A))
        w("{")
        w("    clearValue();")
        w("    if (!dimensions || !val)")
        w("        return;")
        w("    d->setMatrix(%d, dimensions->privatePart(), val->privatePart());" % c)
        w("    d->refreshAttachedWrappers();")
        w("}")
        w("KxStatusCodeClass* KxVariantClass::to%sMatrix(KxInt32sClass* dimensions, %s* val) const" % (t.name, A))
        w("{")
        w("    return shareMatrix(%d, dimensions, val);" % c)
        w("}")
    w("")
    w("// ---- rows ------------------------------------------------------------------")
    w("namespace {")
    for t in by_code(vtypes):
        if t.kind == "element":
            w('const char* kx%sPrivateName() { return "Kx%sPrivate*"; }' % (t.name, t.name))
    w("")
    w("const KxVariantRow kRows[] = {")
    w('    {"Null", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,'
      ' nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},')
    for t in by_code(vtypes):
        w("    // %d %s" % (t.code, t.name))
        fields = []
        if t.kind == "number":
            ctype = "ZibKx_%s" % t.name
            N = "KxVariantNumberRow<%s, &ZibKx_VariantUnion::%s, KxPlainKind::%s, %s>" % (
                ctype, t.name, NUMBER_TEXT.get(t.name, "Integer"), t.content)
            fields += ["%s::%s" % (N, f) for f in ("fromC", "toC", "text", "equal", "property")]
        else:
            fields += ["nullptr"] * 5
        if t.kind == "element":
            EP = "Kx%sPrivate" % t.name
            ctype = "ZibKx_%s" % t.name
            if t.cform == "inline":
                E = "KxVariantInlineElementRow<%s, %s, &ZibKx_VariantUnion::%s>" % (EP, ctype, t.name)
            else:
                init = "kxZeroFill<%s>" % ctype if t.init == "zero" else t.init
                E = "KxVariantPointerElementRow<%s, %s, &ZibKx_VariantUnion::%s, %s>" % (EP, ctype, t.name, init)
            C = "KxVariantElementCommon<%s>" % EP
            fields += ["%s::fromC" % E, "%s::toC" % E, "%s::newElement" % C, "%s::equal" % C, "%s::text" % C,
                       "%s::property<kx%sPrivateName>" % (C, t.name)]
        else:
            fields += ["nullptr"] * 6
        if t.present:
            F = t.family
            AP = "%sPrivate" % F.family
            R = "KxVariantArrayRow<%s, %sScriptClass::privateMetaType>" % (AP, F.family)
            if F.kind == "plain":
                L = "KxVariantPlainLeaf<%s, %s>" % (AP, t.leaf)
            elif F.kind == "string":
                L = "KxVariantStringLeaf<%s>" % AP
            else:
                L = "KxVariantWrapperLeaf<%s, %s>" % (AP, F.element)
            fields += ["%s::%s" % (R, f) for f in ("fromC", "toC", "newArray", "count", "equal", "text", "property",
                                                   "fitted")]
            fields += ["%s::leaf" % L, "true" if t.kind != "arrays" else "false"]
        else:
            fields += ["nullptr"] * 9 + ["false"]
        w('    {"%s",' % t.name)
        for i, f in enumerate(fields):
            w("     %s%s" % (f, "," if i + 1 < len(fields) else "},"))
    w("};")
    w("} // namespace")
    w("")
    w("const KxVariantRow* kxVariantRow(int code)")
    w("{")
    w("    if (code < 1 || code > 24)")
    w("        return nullptr;")
    w("    const KxVariantRow* row = &kRows[code];")
    w("    // An absent type has no row yet.")
    w("    return row->arrayFromC ? row : nullptr;")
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
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    table, variant_table, catalogue, outdir = argv[1:]
    try:
        cat = load_catalogue(catalogue)
        families = read_table(table)
        take_from_catalogue(families, cat)
        vtypes = read_variant_table(variant_table, families, cat)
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
