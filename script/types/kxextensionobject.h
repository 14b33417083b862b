// ExtensionObject: a type id, an encoding and a body that is a byte string,
// an XML element or one of the structures of the body-type table.
#pragma once

#include "kxbytestring.h"
#include "kxexpandednodeid.h"
#include "kxextensionobjectbody.h"
#include "kxserializekxobject.h"
#include "kxwrapper.h"
#include "kxxmlelement.h"
#include "kxenumerations.h"

#include <QtCore/QSet>

extern "C" {
#include "zibkx_builtintypes.h"
}

class KxExtensionObjectClass;

// Invariants: typeId is never null; a body is present only with the
// encodings Binary (a KxByteStringPrivate), Xml (a KxXmlElementPrivate) or
// EncodeableObject with a usable body type (that type's private part);
// bodyTypeId is meaningful only while the encoding is EncodeableObject.
// attachedWrappers lists, without references, every wrapper over this part.
class KxExtensionObjectPrivate : public KxPrivateBase {
public:
    KxExtensionObjectPrivate();
    KxExtensionObjectPrivate(const KxExtensionObjectPrivate& other);
    explicit KxExtensionObjectPrivate(const ZibKx_ExtensionObject* value);
    ~KxExtensionObjectPrivate() override;

    QString toString() const;
    // Clears the target (a valid stack value) and fills it; an encodeable
    // body is created through the application's type registry.
    bool copyTo(ZibKx_ExtensionObject* target) const;
    // Takes a received value over (the TypeId in place) and clears it.
    void takeFrom(ZibKx_ExtensionObject* source);

    bool read(QDataStream& stream, int passOn) override;
    bool write(QDataStream& stream) const override;

    bool operator==(const KxExtensionObjectPrivate& other) const;
    bool operator!=(const KxExtensionObjectPrivate& other) const { return !(*this == other); }

    // Drops the body; the encoding becomes None. TypeId and bodyTypeId stay.
    void clearBody();
    // The usable body type of an EncodeableObject value; null otherwise.
    const KxExtensionObjectBodyType* bodyType() const;
    // Makes every attached wrapper show the current body.
    void refreshAttachedWrappers();

    KxRef<KxExpandedNodeIdPrivate> typeId;
    qint32 encoding = ZibKx_ExtensionObjectEncoding_None;
    KxRef<KxPrivateBase> body;
    qint32 bodyTypeId = 0;
    QSet<KxExtensionObjectClass*> attachedWrappers;

private:
    void takeBodyFrom(const ZibKx_ExtensionObject* value);
};

// Reference helpers of the private parts that keep attached wrappers: the
// wrapper (or null, for holders that are no wrapper) is attached, then one
// reference is added; the release detaches it and deletes the part with the
// last reference.
void KxWrapper_retainPrivateAndAttach(KxExtensionObjectPrivate* part, KxExtensionObjectClass* wrapper);
void KxWrapper_releasePrivateAndDetach(KxExtensionObjectPrivate* part, KxExtensionObjectClass* wrapper);

// The script class, with one typed getter and setter slot per body type of
// structures.txt (generated, so that moc sees them).
#include "kxextensionobjectclass_generated.h"
