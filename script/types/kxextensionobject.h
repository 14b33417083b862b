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
class KxAnonymousIdentityTokenClass;
class KxApplicationDescriptionClass;
class KxArgumentClass;
class KxAttributeOperandClass;
class KxBuildInfoClass;
class KxContentFilterClass;
class KxContentFilterElementClass;
class KxContentFilterElementResultClass;
class KxContentFilterResultClass;
class KxDataChangeFilterClass;
class KxDataChangeNotificationClass;
class KxEUInformationClass;
class KxElementOperandClass;
class KxEventFilterClass;
class KxEventFilterResultClass;
class KxEventNotificationListClass;
class KxHistoryDataClass;
class KxLiteralOperandClass;
class KxRangeClass;
class KxReadRawModifiedDetailsClass;
class KxServerDiagnosticsSummaryDataTypeClass;
class KxServerStatusDataTypeClass;
class KxServiceCounterDataTypeClass;
class KxSessionDiagnosticsDataTypeClass;
class KxSessionSecurityDiagnosticsDataTypeClass;
class KxSimpleAttributeOperandClass;
class KxStatusChangeNotificationClass;
class KxSubscriptionDiagnosticsDataTypeClass;
class KxTimeZoneDataTypeClass;
class KxUserNameIdentityTokenClass;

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
    void copyTo(ZibKx_ExtensionObject* target) const;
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

class KxExtensionObjectClass : public QObject, public QzibSerializeKxObject {
    Q_OBJECT
    Q_INTERFACES(QzibSerializeKxObject)
    Q_PROPERTY(KxExpandedNodeIdClass* TypeId READ typeId)
    Q_PROPERTY(KxExtensionObjectEncoding::ExtensionObjectEncoding Encoding READ encoding)
public:
    KxExtensionObjectClass();
    KxExtensionObjectClass(const KxExtensionObjectClass& other);
    explicit KxExtensionObjectClass(KxExtensionObjectPrivate* shared);
    ~KxExtensionObjectClass() override;

    KxExtensionObjectPrivate* privatePart() const { return d; }
    void copyTo(ZibKx_ExtensionObject* target) const { d->copyTo(target); }
    void takeFrom(ZibKx_ExtensionObject* source) { d->takeFrom(source); }
    bool operator!=(const KxExtensionObjectClass& other) const;

    bool read(QDataStream& stream, int passOn) override { return d->read(stream, passOn); }
    bool write(QDataStream& stream) const override { return d->write(stream); }

    KxExpandedNodeIdClass* typeId() const { return new KxExpandedNodeIdClass(d->typeId.get()); }
    KxExtensionObjectEncoding::ExtensionObjectEncoding encoding() const
    {
        return static_cast<KxExtensionObjectEncoding::ExtensionObjectEncoding>(d->encoding);
    }

    // Drops the body and this wrapper's dynamic properties.
    void clear();
    // Sets the one dynamic property that names the current body, if any.
    void setBodyProperty();
    // Removes every dynamic property, then sets the current one.
    void refreshBodyProperty();

    static QScriptValue scriptConstructor(QScriptContext* context, QScriptEngine* engine);
    static void fromScriptValue(const QScriptValue& value, KxExtensionObjectClass*& out);

public slots:
    QString toString() const { return d->toString(); }
    KxExtensionObjectClass* clone() const { return new KxExtensionObjectClass(*this); }
    bool equals(const KxExtensionObjectClass* pOther) const;
    KxByteStringClass* toBinary() const;
    void setBinary(const KxByteStringClass* pBinary);
    KxXmlElementClass* toXml() const;
    void setXml(const KxXmlElementClass* pXml);
    KxAnonymousIdentityTokenClass* toAnonymousIdentityToken() const { return static_cast<KxAnonymousIdentityTokenClass*>(structureBody(0)); }
    void setAnonymousIdentityToken(const KxAnonymousIdentityTokenClass* pAnonymousIdentityToken) { setStructureBody(0, pAnonymousIdentityToken); }
    KxApplicationDescriptionClass* toApplicationDescription() const { return static_cast<KxApplicationDescriptionClass*>(structureBody(1)); }
    void setApplicationDescription(const KxApplicationDescriptionClass* pApplicationDescription) { setStructureBody(1, pApplicationDescription); }
    KxArgumentClass* toArgument() const { return static_cast<KxArgumentClass*>(structureBody(2)); }
    void setArgument(const KxArgumentClass* pArgument) { setStructureBody(2, pArgument); }
    KxAttributeOperandClass* toAttributeOperand() const { return static_cast<KxAttributeOperandClass*>(structureBody(3)); }
    void setAttributeOperand(const KxAttributeOperandClass* pAttributeOperand) { setStructureBody(3, pAttributeOperand); }
    KxBuildInfoClass* toBuildInfo() const { return static_cast<KxBuildInfoClass*>(structureBody(4)); }
    void setBuildInfo(const KxBuildInfoClass* pBuildInfo) { setStructureBody(4, pBuildInfo); }
    KxContentFilterClass* toContentFilter() const { return static_cast<KxContentFilterClass*>(structureBody(5)); }
    void setContentFilter(const KxContentFilterClass* pContentFilter) { setStructureBody(5, pContentFilter); }
    KxContentFilterElementClass* toContentFilterElement() const { return static_cast<KxContentFilterElementClass*>(structureBody(6)); }
    void setContentFilterElement(const KxContentFilterElementClass* pContentFilterElement) { setStructureBody(6, pContentFilterElement); }
    KxContentFilterElementResultClass* toContentFilterElementResult() const { return static_cast<KxContentFilterElementResultClass*>(structureBody(7)); }
    void setContentFilterElementResult(const KxContentFilterElementResultClass* pContentFilterElementResult) { setStructureBody(7, pContentFilterElementResult); }
    KxContentFilterResultClass* toContentFilterResult() const { return static_cast<KxContentFilterResultClass*>(structureBody(8)); }
    void setContentFilterResult(const KxContentFilterResultClass* pContentFilterResult) { setStructureBody(8, pContentFilterResult); }
    KxDataChangeFilterClass* toDataChangeFilter() const { return static_cast<KxDataChangeFilterClass*>(structureBody(9)); }
    void setDataChangeFilter(const KxDataChangeFilterClass* pDataChangeFilter) { setStructureBody(9, pDataChangeFilter); }
    KxDataChangeNotificationClass* toDataChangeNotification() const { return static_cast<KxDataChangeNotificationClass*>(structureBody(10)); }
    void setDataChangeNotification(const KxDataChangeNotificationClass* pDataChangeNotification) { setStructureBody(10, pDataChangeNotification); }
    KxEUInformationClass* toEUInformation() const { return static_cast<KxEUInformationClass*>(structureBody(11)); }
    void setEUInformation(const KxEUInformationClass* pEUInformation) { setStructureBody(11, pEUInformation); }
    KxElementOperandClass* toElementOperand() const { return static_cast<KxElementOperandClass*>(structureBody(12)); }
    void setElementOperand(const KxElementOperandClass* pElementOperand) { setStructureBody(12, pElementOperand); }
    KxEventFilterClass* toEventFilter() const { return static_cast<KxEventFilterClass*>(structureBody(13)); }
    void setEventFilter(const KxEventFilterClass* pEventFilter) { setStructureBody(13, pEventFilter); }
    KxEventFilterResultClass* toEventFilterResult() const { return static_cast<KxEventFilterResultClass*>(structureBody(14)); }
    void setEventFilterResult(const KxEventFilterResultClass* pEventFilterResult) { setStructureBody(14, pEventFilterResult); }
    KxEventNotificationListClass* toEventNotificationList() const { return static_cast<KxEventNotificationListClass*>(structureBody(15)); }
    void setEventNotificationList(const KxEventNotificationListClass* pEventNotificationList) { setStructureBody(15, pEventNotificationList); }
    KxHistoryDataClass* toHistoryData() const { return static_cast<KxHistoryDataClass*>(structureBody(16)); }
    void setHistoryData(const KxHistoryDataClass* pHistoryData) { setStructureBody(16, pHistoryData); }
    KxLiteralOperandClass* toLiteralOperand() const { return static_cast<KxLiteralOperandClass*>(structureBody(17)); }
    void setLiteralOperand(const KxLiteralOperandClass* pLiteralOperand) { setStructureBody(17, pLiteralOperand); }
    KxRangeClass* toRange() const { return static_cast<KxRangeClass*>(structureBody(18)); }
    void setRange(const KxRangeClass* pRange) { setStructureBody(18, pRange); }
    KxReadRawModifiedDetailsClass* toReadRawModifiedDetails() const { return static_cast<KxReadRawModifiedDetailsClass*>(structureBody(19)); }
    void setReadRawModifiedDetails(const KxReadRawModifiedDetailsClass* pReadRawModifiedDetails) { setStructureBody(19, pReadRawModifiedDetails); }
    KxServerDiagnosticsSummaryDataTypeClass* toServerDiagnosticsSummaryDataType() const { return static_cast<KxServerDiagnosticsSummaryDataTypeClass*>(structureBody(20)); }
    void setServerDiagnosticsSummaryDataType(const KxServerDiagnosticsSummaryDataTypeClass* pServerDiagnosticsSummaryDataType) { setStructureBody(20, pServerDiagnosticsSummaryDataType); }
    KxServerStatusDataTypeClass* toServerStatusDataType() const { return static_cast<KxServerStatusDataTypeClass*>(structureBody(21)); }
    void setServerStatusDataType(const KxServerStatusDataTypeClass* pServerStatusDataType) { setStructureBody(21, pServerStatusDataType); }
    KxServiceCounterDataTypeClass* toServiceCounterDataType() const { return static_cast<KxServiceCounterDataTypeClass*>(structureBody(22)); }
    void setServiceCounterDataType(const KxServiceCounterDataTypeClass* pServiceCounterDataType) { setStructureBody(22, pServiceCounterDataType); }
    KxSessionDiagnosticsDataTypeClass* toSessionDiagnosticsDataType() const { return static_cast<KxSessionDiagnosticsDataTypeClass*>(structureBody(23)); }
    void setSessionDiagnosticsDataType(const KxSessionDiagnosticsDataTypeClass* pSessionDiagnosticsDataType) { setStructureBody(23, pSessionDiagnosticsDataType); }
    KxSessionSecurityDiagnosticsDataTypeClass* toSessionSecurityDiagnosticsDataType() const { return static_cast<KxSessionSecurityDiagnosticsDataTypeClass*>(structureBody(24)); }
    void setSessionSecurityDiagnosticsDataType(const KxSessionSecurityDiagnosticsDataTypeClass* pSessionSecurityDiagnosticsDataType) { setStructureBody(24, pSessionSecurityDiagnosticsDataType); }
    KxSimpleAttributeOperandClass* toSimpleAttributeOperand() const { return static_cast<KxSimpleAttributeOperandClass*>(structureBody(25)); }
    void setSimpleAttributeOperand(const KxSimpleAttributeOperandClass* pSimpleAttributeOperand) { setStructureBody(25, pSimpleAttributeOperand); }
    KxStatusChangeNotificationClass* toStatusChangeNotification() const { return static_cast<KxStatusChangeNotificationClass*>(structureBody(26)); }
    void setStatusChangeNotification(const KxStatusChangeNotificationClass* pStatusChangeNotification) { setStructureBody(26, pStatusChangeNotification); }
    KxSubscriptionDiagnosticsDataTypeClass* toSubscriptionDiagnosticsDataType() const { return static_cast<KxSubscriptionDiagnosticsDataTypeClass*>(structureBody(27)); }
    void setSubscriptionDiagnosticsDataType(const KxSubscriptionDiagnosticsDataTypeClass* pSubscriptionDiagnosticsDataType) { setStructureBody(27, pSubscriptionDiagnosticsDataType); }
    KxTimeZoneDataTypeClass* toTimeZoneDataType() const { return static_cast<KxTimeZoneDataTypeClass*>(structureBody(28)); }
    void setTimeZoneDataType(const KxTimeZoneDataTypeClass* pTimeZoneDataType) { setStructureBody(28, pTimeZoneDataType); }
    KxUserNameIdentityTokenClass* toUserNameIdentityToken() const { return static_cast<KxUserNameIdentityTokenClass*>(structureBody(29)); }
    void setUserNameIdentityToken(const KxUserNameIdentityTokenClass* pUserNameIdentityToken) { setStructureBody(29, pUserNameIdentityToken); }

private:
    void removeDynamicProperties();
    void installBody(KxPrivateBase* body, qint32 encoding, quint32 typeIdNumeric, const qint32* bodyTypeId);
    void* structureBody(int index) const;
    void setStructureBody(int index, const void* wrapper);

    KxExtensionObjectPrivate* d;
};

void registerKxExtensionObjectClass(QScriptEngine* engine);
