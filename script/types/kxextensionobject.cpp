/*
 * Holds an extension object as a type id, an encoding tag and a body stored as a KxPrivateBase
 * that is cast according to the encoding. The body is a byte string for Binary, an XML element for
 * Xml, or a structure whose operations come from the body table entry for bodyTypeId for
 * EncodeableObject. Every place that sets the body also sets the encoding, and bodyType() is null
 * except for a usable EncodeableObject id, so the casts match the stored type. Each attached
 * wrapper shows the body as a dynamic Qt property that holds a raw pointer, so any step that
 * replaces the body calls refreshAttachedWrappers. Wrappers attach and retain in their
 * constructors, and they detach and release in their destructor.
 */
#include "kxextensionobject.h"

#include "kxapplicationtypes.h"

#include <QtCore/QList>

namespace {
// Registered once, on the first call; setBodyProperty uses the id to put a raw body pointer into a
// QVariant.
int byteStringPrivateType()
{
    static const int id = qRegisterMetaType<KxByteStringPrivate*>("KxByteStringPrivate*");
    return id;
}

int xmlElementPrivateType()
{
    static const int id = qRegisterMetaType<KxXmlElementPrivate*>("KxXmlElementPrivate*");
    return id;
}

// Gives null for any other value, which makes toString stop after the type id.
const char* encodingName(qint32 encoding)
{
    switch (encoding) {
    case ZibKx_ExtensionObjectEncoding_None: return "ZibKx_ExtensionObjectEncoding_None";
    case ZibKx_ExtensionObjectEncoding_Binary: return "ZibKx_ExtensionObjectEncoding_Binary";
    case ZibKx_ExtensionObjectEncoding_Xml: return "ZibKx_ExtensionObjectEncoding_Xml";
    case ZibKx_ExtensionObjectEncoding_EncodeableObject: return "ZibKx_ExtensionObjectEncoding_EncodeableObject";
    default: return nullptr;
    }
}
} // namespace

// ---- private part -------------------------------------------------------------

KxExtensionObjectPrivate::KxExtensionObjectPrivate() : typeId(new KxExpandedNodeIdPrivate) {}

// Binary and Xml bodies are deep-copied and a structure body is copied through its type's
// operations; with an unusable body type the copy gets no body.
KxExtensionObjectPrivate::KxExtensionObjectPrivate(const KxExtensionObjectPrivate& other)
    : KxPrivateBase(other), typeId(new KxExpandedNodeIdPrivate(*other.typeId)), encoding(other.encoding),
      bodyTypeId(other.bodyTypeId)
{
    switch (other.encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary:
        if (other.body)
            body.reset(new KxByteStringPrivate(*static_cast<const KxByteStringPrivate*>(other.body.get())));
        break;
    case ZibKx_ExtensionObjectEncoding_Xml:
        if (other.body)
            body.reset(new KxXmlElementPrivate(*static_cast<const KxXmlElementPrivate*>(other.body.get())));
        break;
    case ZibKx_ExtensionObjectEncoding_EncodeableObject:
        if (const KxExtensionObjectBodyType* type = other.bodyType()) {
            if (!other.body)
                break;
            // A body that holds its extension object again, or lies deeper
            // than the stack carries, is shared instead of copied.
            KxValueNesting nesting(&other);
            body.reset(nesting.ok() ? type->ops->copy(other.body.get()) : other.body.get());
        }
        break;
    default: break;
    }
}

// A null value gives a default type id and no body.
KxExtensionObjectPrivate::KxExtensionObjectPrivate(const ZibKx_ExtensionObject* value)
    : typeId(new KxExpandedNodeIdPrivate(value ? &value->TypeId : nullptr))
{
    takeBodyFrom(value);
}

KxExtensionObjectPrivate::~KxExtensionObjectPrivate() = default;

// Reads the body without changing value, and takeFrom clears the source afterwards.
void KxExtensionObjectPrivate::takeBodyFrom(const ZibKx_ExtensionObject* value)
{
    if (!value)
        return;
    encoding = value->Encoding;
    switch (value->Encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary: body.reset(new KxByteStringPrivate(&value->Body.Binary)); break;
    case ZibKx_ExtensionObjectEncoding_Xml: body.reset(new KxXmlElementPrivate(&value->Body.Xml)); break;
    case ZibKx_ExtensionObjectEncoding_EncodeableObject: {
        const ZibKx_EncodeableType* type = value->Body.Object.Type;
        // A missing encodeable type leaves the id at 0.
        bodyTypeId = type ? static_cast<qint32>(type->TypeId) : 0;
        // When bodyType() is null the body stays empty, and a null stack object gets the type's
        // default body.
        if (const KxExtensionObjectBodyType* bodyType = this->bodyType())
            body.reset(value->Body.Object.Object ? bodyType->ops->fromStack(value->Body.Object.Object)
                                                 : bodyType->ops->createDefault());
        break;
    }
    default: break;
    }
}

const KxExtensionObjectBodyType* KxExtensionObjectPrivate::bodyType() const
{
    if (encoding != ZibKx_ExtensionObjectEncoding_EncodeableObject)
        return nullptr;
    // Null whenever KxExtensionObjectBodies_usable gives null for the id.
    return KxExtensionObjectBodies_usable(bodyTypeId);
}

void KxExtensionObjectPrivate::clearBody()
{
    // Keeps the type id and bodyTypeId and refreshes no wrappers; callers do that.
    body.reset();
    encoding = ZibKx_ExtensionObjectEncoding_None;
}

void KxExtensionObjectPrivate::refreshAttachedWrappers()
{
    // Each attached wrapper drops its dynamic properties and publishes the current body, and the
    // loop runs over a copy of the set.
    const QList<KxExtensionObjectClass*> wrappers = attachedWrappers.values();
    for (KxExtensionObjectClass* wrapper : wrappers)
        wrapper->refreshBodyProperty();
}

QString KxExtensionObjectPrivate::toString() const
{
    // For example, a Binary object gives "TypeId: <id>, Encoding:
    // ZibKx_ExtensionObjectEncoding_Binary, Binary: <bytes>".
    QString text = QLatin1String("TypeId: ") + typeId->toString();
    const char* name = encodingName(encoding);
    if (!name)
        return text;
    text += QLatin1String(", Encoding: ") + QLatin1String(name);
    switch (encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary:
        text += QLatin1String(", Binary: ") +
                (body ? static_cast<const KxByteStringPrivate*>(body.get())->toString() : QString());
        break;
    case ZibKx_ExtensionObjectEncoding_Xml:
        text += QLatin1String(", Xml: ") +
                (body ? static_cast<const KxXmlElementPrivate*>(body.get())->toString() : QString());
        break;
    case ZibKx_ExtensionObjectEncoding_EncodeableObject:
        if (const KxExtensionObjectBodyType* type = bodyType()) {
            // Structure text is bounded by kMaxTextSteps; when nesting is refused or there is no
            // body, the body text is left out.
            KxValueNesting nesting(this, true, KxValueNesting::kMaxTextSteps);
            if (body && nesting.ok())
                text += QStringLiteral(", %1: %2").arg(QLatin1String(type->typeName), type->ops->toString(body.get()));
        }
        break;
    default: break;
    }
    return text;
}

bool KxExtensionObjectPrivate::copyTo(ZibKx_ExtensionObject* target) const
{
    if (!target)
        return false;
    // Starts from a cleared target, and any failure below clears it again.
    ZibKx_ExtensionObject_Clear(target);
    target->Encoding = encoding;
    bool ok = true;
    switch (encoding) {
    case ZibKx_ExtensionObjectEncoding_None: ok = typeId->copyTo(&target->TypeId); break;
    case ZibKx_ExtensionObjectEncoding_Binary:
        ok = typeId->copyTo(&target->TypeId);
        if (ok && body)
            ok = static_cast<const KxByteStringPrivate*>(body.get())->copyTo(&target->Body.Binary);
        break;
    case ZibKx_ExtensionObjectEncoding_Xml:
        ok = typeId->copyTo(&target->TypeId);
        if (ok && body)
            ok = static_cast<const KxXmlElementPrivate*>(body.get())->copyTo(&target->Body.Xml);
        break;
    case ZibKx_ExtensionObjectEncoding_EncodeableObject: {
        const KxExtensionObjectBodyType* type = bodyType();
        // An unusable body type sends only the type id.
        if (!type) {
            ok = typeId->copyTo(&target->TypeId);
            break;
        }
        // Without a body, an application type table or a matching record, the target keeps only
        // the encoding and the call still returns true.
        if (!body || !g_applicationEncodeableTypes)
            break;
        ZibKx_EncodeableType* record = nullptr;
        if (ZibKx_EncodeableTypeTable_Find(g_applicationEncodeableTypes, static_cast<ZibKx_UInt32>(bodyTypeId), nullptr,
                                           &record) != ZibKx_Good ||
            !record)
            break;
        void* structure = nullptr;
        const ZibKx_StatusCode status = ZibKx_EncodeableObject_CreateExtension(record, target, &structure);
        // Out of memory is the only stack status that counts as failure; any other bad status
        // leaves the body out and returns true.
        if (status == ZibKx_BadOutOfMemory) {
            ok = false;
            break;
        }
        if (ZibKx_IsBad(status) || !structure)
            break;
        KxValueNesting nesting(this);
        // The type's operations fill the structure that was handed back through the last argument.
        ok = nesting.ok() && type->ops->copyTo(body.get(), structure);
        break;
    }
    default: break;
    }
    // A failed allocation leaves nothing half-filled behind.
    if (!ok)
        ZibKx_ExtensionObject_Clear(target);
    return ok;
}

void KxExtensionObjectPrivate::takeFrom(ZibKx_ExtensionObject* source)
{
    if (!source)
        return;
    // Cleared first, so a source with an unknown encoding leaves no old body.
    clearBody();
    typeId->takeFrom(&source->TypeId);
    takeBodyFrom(source);
    ZibKx_ExtensionObject_Clear(source);
    // Wrappers over this part must not keep naming the body just released.
    refreshAttachedWrappers();
}

bool KxExtensionObjectPrivate::write(QDataStream& stream) const
{
    // Every extension object is a level of its own, whatever its body, as
    // the read counts it: what is written here past the bound would not
    // read back.
    KxValueNesting nesting(this);
    if (!nesting.ok())
        return false;
    bool result = typeId->write(stream);
    // The layout is type id, encoding and then a body that depends on the encoding; read() follows
    // the same order.
    stream << qint32(encoding);
    switch (encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary:
        // A missing Binary or Xml body is written as an empty one, because read() always reads a
        // body for these two encodings.
        result = (body ? body->write(stream) : KxByteStringPrivate().write(stream)) && result;
        break;
    case ZibKx_ExtensionObjectEncoding_Xml:
        result = (body ? body->write(stream) : KxXmlElementPrivate().write(stream)) && result;
        break;
    case ZibKx_ExtensionObjectEncoding_EncodeableObject:
        // The body type id is written even when no body follows it.
        stream << qint32(bodyTypeId);
        if (bodyType() && body) {
            const KxValueNesting::Watch watch;
            result = body->write(stream) && !watch.stopped() && result;
        }
        break;
    default: break;
    }
    return result && kxStreamOk(stream);
}

bool KxExtensionObjectPrivate::read(QDataStream& stream, int passOn)
{
    // The body is dropped first, so every return path leaves no stale body.
    clearBody();
    const KxStreamDepthGuard depth(stream);
    if (!depth.ok()) {
        // Wrappers still point at the released body, so they must be refreshed even on this early
        // exit.
        refreshAttachedWrappers();
        return false;
    }
    typeId->read(stream, passOn);
    qint32 readEncoding = 0;
    stream >> readEncoding;
    bool result = kxStreamOk(stream);
    if (result) {
        // The encoding is stored only after it was read cleanly.
        encoding = readEncoding;
        switch (readEncoding) {
        case ZibKx_ExtensionObjectEncoding_Binary:
            body.reset(new KxByteStringPrivate);
            result = body->read(stream, passOn);
            break;
        case ZibKx_ExtensionObjectEncoding_Xml:
            body.reset(new KxXmlElementPrivate);
            result = body->read(stream, passOn);
            break;
        case ZibKx_ExtensionObjectEncoding_EncodeableObject: {
            qint32 id = 0;
            stream >> id;
            bodyTypeId = id;
            // An id with no usable entry reads no body, which matches write(), since write() sends
            // no body in that case.
            if (const KxExtensionObjectBodyType* type = bodyType()) {
                body.reset(type->ops->createDefault());
                result = body->read(stream, passOn);
            }
            break;
        }
        default: break;
        }
    }
    refreshAttachedWrappers();
    return result && kxStreamOk(stream);
}

bool KxExtensionObjectPrivate::operator==(const KxExtensionObjectPrivate& other) const
{
    if (typeId.get() != other.typeId.get() && *typeId != *other.typeId)
        return false;
    // Objects with different encodings are never equal.
    if (encoding != other.encoding)
        return false;
    switch (encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary:
        // When a body is missing, the objects are equal only if both bodies are missing.
        if (!body || !other.body)
            return body.get() == other.body.get();
        return *static_cast<const KxByteStringPrivate*>(body.get()) ==
               *static_cast<const KxByteStringPrivate*>(other.body.get());
    case ZibKx_ExtensionObjectEncoding_Xml:
        if (!body || !other.body)
            return body.get() == other.body.get();
        return *static_cast<const KxXmlElementPrivate*>(body.get()) ==
               *static_cast<const KxXmlElementPrivate*>(other.body.get());
    case ZibKx_ExtensionObjectEncoding_EncodeableObject: {
        if (bodyTypeId != other.bodyTypeId)
            return false;
        const KxExtensionObjectBodyType* type = bodyType();
        // An unusable type or a missing body is never equal.
        if (!type || !body || !other.body)
            return false;
        if (body.get() == other.body.get())
            return true;
        KxValueNesting nesting(this);
        return nesting.ok() && type->ops->equals(body.get(), other.body.get());
    }
    // Encoding None and any other value compare by type id and encoding alone.
    default: return true;
    }
}

void KxWrapper_retainPrivateAndAttach(KxExtensionObjectPrivate* part, KxExtensionObjectClass* wrapper)
{
    // A null wrapper only retains the part, and each attach is paired with a detach in
    // KxWrapper_releasePrivateAndDetach.
    if (!part)
        return;
    if (wrapper)
        part->attachedWrappers.insert(wrapper);
    part->retain();
}

void KxWrapper_releasePrivateAndDetach(KxExtensionObjectPrivate* part, KxExtensionObjectClass* wrapper)
{
    if (!part)
        return;
    if (wrapper)
        part->attachedWrappers.remove(wrapper);
    part->release();
}

// ---- class --------------------------------------------------------------------

KxExtensionObjectClass::KxExtensionObjectClass() : d(new KxExtensionObjectPrivate)
{
    // Attached so that later body changes reach this wrapper.
    KxWrapper_retainPrivateAndAttach(d, this);
}

KxExtensionObjectClass::KxExtensionObjectClass(const KxExtensionObjectClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxExtensionObjectPrivate(*other.d))
{
    KxWrapper_retainPrivateAndAttach(d, this);
    // Publishes the copied body as a property right away.
    setBodyProperty();
}

KxExtensionObjectClass::KxExtensionObjectClass(KxExtensionObjectPrivate* shared)
    : d(shared ? shared : new KxExtensionObjectPrivate)
{
    KxWrapper_retainPrivateAndAttach(d, this);
    // A shared part may already hold a body, so the body is published now.
    setBodyProperty();
}

KxExtensionObjectClass::~KxExtensionObjectClass()
{
    // Detaching stops refreshes from reaching this wrapper once it is gone.
    KxWrapper_releasePrivateAndDetach(d, this);
}

bool KxExtensionObjectClass::operator!=(const KxExtensionObjectClass& other) const
{
    // The same part is never unequal to itself.
    return d != other.d && *d != *other.d;
}

bool KxExtensionObjectClass::equals(const KxExtensionObjectClass* pOther) const
{
    return pOther && (d == pOther->d || *d == *pOther->d);
}

void KxExtensionObjectClass::removeDynamicProperties()
{
    // Removes every dynamic property, not only the body's, because setting an invalid QVariant
    // deletes a dynamic property.
    const QList<QByteArray> names = dynamicPropertyNames();
    for (const QByteArray& name : names)
        setProperty(name.constData(), QVariant());
}

void KxExtensionObjectClass::clear()
{
    // Only this wrapper's properties are removed, and the other attached wrappers are not
    // refreshed here.
    d->clearBody();
    removeDynamicProperties();
}

void KxExtensionObjectClass::setBodyProperty()
{
    if (!d->body)
        return;
    switch (d->encoding) {
    case ZibKx_ExtensionObjectEncoding_Binary: {
        KxByteStringPrivate* body = static_cast<KxByteStringPrivate*>(d->body.get());
        // The property holds the raw body pointer without taking a reference, which is why every
        // body change must trigger a refresh.
        setProperty("Binary", QVariant(byteStringPrivateType(), &body));
        break;
    }
    case ZibKx_ExtensionObjectEncoding_Xml: {
        KxXmlElementPrivate* body = static_cast<KxXmlElementPrivate*>(d->body.get());
        setProperty("Xml", QVariant(xmlElementPrivateType(), &body));
        break;
    }
    case ZibKx_ExtensionObjectEncoding_EncodeableObject:
        // The property is named after the body type, and the type's operations build its value.
        if (const KxExtensionObjectBodyType* type = d->bodyType())
            setProperty(type->typeName, type->ops->toVariant(d->body.get(), type->privatePointerName));
        break;
    default: break;
    }
}

void KxExtensionObjectClass::refreshBodyProperty()
{
    removeDynamicProperties();
    setBodyProperty();
}

void KxExtensionObjectClass::installBody(KxPrivateBase* body, qint32 encoding, quint32 typeIdNumeric,
                                         const qint32* bodyTypeId)
{
    KxRef<KxPrivateBase> keep(body); // the old body may be the new one
    clear();
    // The type id becomes a numeric id in namespace 0.
    d->typeId.reset(new KxExpandedNodeIdPrivate(typeIdNumeric, 0));
    d->encoding = encoding;
    // Left unchanged when no body type id is given.
    if (bodyTypeId)
        d->bodyTypeId = *bodyTypeId;
    d->body = keep;
    // All attached wrappers, this one included, publish the new body again.
    d->refreshAttachedWrappers();
}

KxByteStringClass* KxExtensionObjectClass::toBinary() const
{
    // Null unless the encoding is Binary and a body exists, and the result shares the body.
    if (d->encoding != ZibKx_ExtensionObjectEncoding_Binary || !d->body)
        return nullptr;
    return new KxByteStringClass(static_cast<KxByteStringPrivate*>(d->body.get()));
}

void KxExtensionObjectClass::setBinary(const KxByteStringClass* pBinary)
{
    // Shares the byte string part and sets the type id to numeric 0; a null argument changes
    // nothing.
    if (pBinary)
        installBody(pBinary->privatePart(), ZibKx_ExtensionObjectEncoding_Binary, 0, nullptr);
}

KxXmlElementClass* KxExtensionObjectClass::toXml() const
{
    if (d->encoding != ZibKx_ExtensionObjectEncoding_Xml || !d->body)
        return nullptr;
    return new KxXmlElementClass(static_cast<KxXmlElementPrivate*>(d->body.get()));
}

void KxExtensionObjectClass::setXml(const KxXmlElementClass* pXml)
{
    if (pXml)
        installBody(pXml->privatePart(), ZibKx_ExtensionObjectEncoding_Xml, 0, nullptr);
}

void* KxExtensionObjectClass::structureBody(int index) const
{
    // index picks a body table entry, and a wrapper is returned only when that entry is the
    // current body type.
    const KxExtensionObjectBodyType* entry = KxExtensionObjectBodies_at(index);
    const KxExtensionObjectBodyType* type = d->bodyType();
    if (!entry || type != entry || !d->body)
        return nullptr;
    // The new wrapper shares the body, so edits made through it change this object.
    return type->ops->newSharingWrapper(d->body.get());
}

void KxExtensionObjectClass::setStructureBody(int index, const void* wrapper)
{
    const KxExtensionObjectBodyType* entry = KxExtensionObjectBodies_at(index);
    if (!wrapper || !entry || !entry->ops)
        return;
    // The type id comes from the entry's encodingId, and bodyTypeId comes from its dataTypeId.
    installBody(entry->ops->privateOfWrapper(wrapper), ZibKx_ExtensionObjectEncoding_EncodeableObject,
                entry->encodingId, &entry->dataTypeId);
}

QScriptValue KxExtensionObjectClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    return KxWrapper_scriptCopyOrDefault<KxExtensionObjectClass>(context, engine);
}

void KxExtensionObjectClass::fromScriptValue(const QScriptValue& value, KxExtensionObjectClass*& out)
{
    KxWrapper_fromScriptValue(value, out);
}

void registerKxExtensionObjectClass(QScriptEngine* engine)
{
    QScriptValue ctor = engine->newFunction(KxExtensionObjectClass::scriptConstructor);
    QScriptValue cls = engine->newQMetaObject(&KxExtensionObjectClass::staticMetaObject, ctor);
    // KeepExistingFlags keeps the flags of any existing KxExtensionObject property.
    engine->globalObject().setProperty(QStringLiteral("KxExtensionObject"), cls, QScriptValue::KeepExistingFlags);
    KxWrapper_pointerMetaType<KxExtensionObjectClass>();
    // Conversions are registered for the pointer type in both directions, with conversion from
    // script going through this class's fromScriptValue.
    qScriptRegisterMetaType<KxExtensionObjectClass*>(engine, KxWrapper_toScript<KxExtensionObjectClass>,
                                                     KxExtensionObjectClass::fromScriptValue);
}
