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
    bool copyTo(ZibKx_ExtensionObject* target) const { return d->copyTo(target); }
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
    KxAnonymousIdentityTokenClass* toAnonymousIdentityToken() const { return static_cast<KxAnonymousIdentityTokenClass*>(structureBody(KxBody_AnonymousIdentityToken)); }
    void setAnonymousIdentityToken(const KxAnonymousIdentityTokenClass* pAnonymousIdentityToken) { setStructureBody(KxBody_AnonymousIdentityToken, pAnonymousIdentityToken); }
    KxApplicationDescriptionClass* toApplicationDescription() const { return static_cast<KxApplicationDescriptionClass*>(structureBody(KxBody_ApplicationDescription)); }
    void setApplicationDescription(const KxApplicationDescriptionClass* pApplicationDescription) { setStructureBody(KxBody_ApplicationDescription, pApplicationDescription); }
    KxArgumentClass* toArgument() const { return static_cast<KxArgumentClass*>(structureBody(KxBody_Argument)); }
    void setArgument(const KxArgumentClass* pArgument) { setStructureBody(KxBody_Argument, pArgument); }
    KxAttributeOperandClass* toAttributeOperand() const { return static_cast<KxAttributeOperandClass*>(structureBody(KxBody_AttributeOperand)); }
    void setAttributeOperand(const KxAttributeOperandClass* pAttributeOperand) { setStructureBody(KxBody_AttributeOperand, pAttributeOperand); }
    KxBuildInfoClass* toBuildInfo() const { return static_cast<KxBuildInfoClass*>(structureBody(KxBody_BuildInfo)); }
    void setBuildInfo(const KxBuildInfoClass* pBuildInfo) { setStructureBody(KxBody_BuildInfo, pBuildInfo); }
    KxContentFilterClass* toContentFilter() const { return static_cast<KxContentFilterClass*>(structureBody(KxBody_ContentFilter)); }
    void setContentFilter(const KxContentFilterClass* pContentFilter) { setStructureBody(KxBody_ContentFilter, pContentFilter); }
    KxContentFilterElementClass* toContentFilterElement() const { return static_cast<KxContentFilterElementClass*>(structureBody(KxBody_ContentFilterElement)); }
    void setContentFilterElement(const KxContentFilterElementClass* pContentFilterElement) { setStructureBody(KxBody_ContentFilterElement, pContentFilterElement); }
    KxContentFilterElementResultClass* toContentFilterElementResult() const { return static_cast<KxContentFilterElementResultClass*>(structureBody(KxBody_ContentFilterElementResult)); }
    void setContentFilterElementResult(const KxContentFilterElementResultClass* pContentFilterElementResult) { setStructureBody(KxBody_ContentFilterElementResult, pContentFilterElementResult); }
    KxContentFilterResultClass* toContentFilterResult() const { return static_cast<KxContentFilterResultClass*>(structureBody(KxBody_ContentFilterResult)); }
    void setContentFilterResult(const KxContentFilterResultClass* pContentFilterResult) { setStructureBody(KxBody_ContentFilterResult, pContentFilterResult); }
    KxDataChangeFilterClass* toDataChangeFilter() const { return static_cast<KxDataChangeFilterClass*>(structureBody(KxBody_DataChangeFilter)); }
    void setDataChangeFilter(const KxDataChangeFilterClass* pDataChangeFilter) { setStructureBody(KxBody_DataChangeFilter, pDataChangeFilter); }
    KxDataChangeNotificationClass* toDataChangeNotification() const { return static_cast<KxDataChangeNotificationClass*>(structureBody(KxBody_DataChangeNotification)); }
    void setDataChangeNotification(const KxDataChangeNotificationClass* pDataChangeNotification) { setStructureBody(KxBody_DataChangeNotification, pDataChangeNotification); }
    KxEUInformationClass* toEUInformation() const { return static_cast<KxEUInformationClass*>(structureBody(KxBody_EUInformation)); }
    void setEUInformation(const KxEUInformationClass* pEUInformation) { setStructureBody(KxBody_EUInformation, pEUInformation); }
    KxElementOperandClass* toElementOperand() const { return static_cast<KxElementOperandClass*>(structureBody(KxBody_ElementOperand)); }
    void setElementOperand(const KxElementOperandClass* pElementOperand) { setStructureBody(KxBody_ElementOperand, pElementOperand); }
    KxEventFilterClass* toEventFilter() const { return static_cast<KxEventFilterClass*>(structureBody(KxBody_EventFilter)); }
    void setEventFilter(const KxEventFilterClass* pEventFilter) { setStructureBody(KxBody_EventFilter, pEventFilter); }
    KxEventFilterResultClass* toEventFilterResult() const { return static_cast<KxEventFilterResultClass*>(structureBody(KxBody_EventFilterResult)); }
    void setEventFilterResult(const KxEventFilterResultClass* pEventFilterResult) { setStructureBody(KxBody_EventFilterResult, pEventFilterResult); }
    KxEventNotificationListClass* toEventNotificationList() const { return static_cast<KxEventNotificationListClass*>(structureBody(KxBody_EventNotificationList)); }
    void setEventNotificationList(const KxEventNotificationListClass* pEventNotificationList) { setStructureBody(KxBody_EventNotificationList, pEventNotificationList); }
    KxHistoryDataClass* toHistoryData() const { return static_cast<KxHistoryDataClass*>(structureBody(KxBody_HistoryData)); }
    void setHistoryData(const KxHistoryDataClass* pHistoryData) { setStructureBody(KxBody_HistoryData, pHistoryData); }
    KxLiteralOperandClass* toLiteralOperand() const { return static_cast<KxLiteralOperandClass*>(structureBody(KxBody_LiteralOperand)); }
    void setLiteralOperand(const KxLiteralOperandClass* pLiteralOperand) { setStructureBody(KxBody_LiteralOperand, pLiteralOperand); }
    KxRangeClass* toRange() const { return static_cast<KxRangeClass*>(structureBody(KxBody_Range)); }
    void setRange(const KxRangeClass* pRange) { setStructureBody(KxBody_Range, pRange); }
    KxReadRawModifiedDetailsClass* toReadRawModifiedDetails() const { return static_cast<KxReadRawModifiedDetailsClass*>(structureBody(KxBody_ReadRawModifiedDetails)); }
    void setReadRawModifiedDetails(const KxReadRawModifiedDetailsClass* pReadRawModifiedDetails) { setStructureBody(KxBody_ReadRawModifiedDetails, pReadRawModifiedDetails); }
    KxServerDiagnosticsSummaryDataTypeClass* toServerDiagnosticsSummaryDataType() const { return static_cast<KxServerDiagnosticsSummaryDataTypeClass*>(structureBody(KxBody_ServerDiagnosticsSummaryDataType)); }
    void setServerDiagnosticsSummaryDataType(const KxServerDiagnosticsSummaryDataTypeClass* pServerDiagnosticsSummaryDataType) { setStructureBody(KxBody_ServerDiagnosticsSummaryDataType, pServerDiagnosticsSummaryDataType); }
    KxServerStatusDataTypeClass* toServerStatusDataType() const { return static_cast<KxServerStatusDataTypeClass*>(structureBody(KxBody_ServerStatusDataType)); }
    void setServerStatusDataType(const KxServerStatusDataTypeClass* pServerStatusDataType) { setStructureBody(KxBody_ServerStatusDataType, pServerStatusDataType); }
    KxServiceCounterDataTypeClass* toServiceCounterDataType() const { return static_cast<KxServiceCounterDataTypeClass*>(structureBody(KxBody_ServiceCounterDataType)); }
    void setServiceCounterDataType(const KxServiceCounterDataTypeClass* pServiceCounterDataType) { setStructureBody(KxBody_ServiceCounterDataType, pServiceCounterDataType); }
    KxSessionDiagnosticsDataTypeClass* toSessionDiagnosticsDataType() const { return static_cast<KxSessionDiagnosticsDataTypeClass*>(structureBody(KxBody_SessionDiagnosticsDataType)); }
    void setSessionDiagnosticsDataType(const KxSessionDiagnosticsDataTypeClass* pSessionDiagnosticsDataType) { setStructureBody(KxBody_SessionDiagnosticsDataType, pSessionDiagnosticsDataType); }
    KxSessionSecurityDiagnosticsDataTypeClass* toSessionSecurityDiagnosticsDataType() const { return static_cast<KxSessionSecurityDiagnosticsDataTypeClass*>(structureBody(KxBody_SessionSecurityDiagnosticsDataType)); }
    void setSessionSecurityDiagnosticsDataType(const KxSessionSecurityDiagnosticsDataTypeClass* pSessionSecurityDiagnosticsDataType) { setStructureBody(KxBody_SessionSecurityDiagnosticsDataType, pSessionSecurityDiagnosticsDataType); }
    KxSimpleAttributeOperandClass* toSimpleAttributeOperand() const { return static_cast<KxSimpleAttributeOperandClass*>(structureBody(KxBody_SimpleAttributeOperand)); }
    void setSimpleAttributeOperand(const KxSimpleAttributeOperandClass* pSimpleAttributeOperand) { setStructureBody(KxBody_SimpleAttributeOperand, pSimpleAttributeOperand); }
    KxStatusChangeNotificationClass* toStatusChangeNotification() const { return static_cast<KxStatusChangeNotificationClass*>(structureBody(KxBody_StatusChangeNotification)); }
    void setStatusChangeNotification(const KxStatusChangeNotificationClass* pStatusChangeNotification) { setStructureBody(KxBody_StatusChangeNotification, pStatusChangeNotification); }
    KxSubscriptionDiagnosticsDataTypeClass* toSubscriptionDiagnosticsDataType() const { return static_cast<KxSubscriptionDiagnosticsDataTypeClass*>(structureBody(KxBody_SubscriptionDiagnosticsDataType)); }
    void setSubscriptionDiagnosticsDataType(const KxSubscriptionDiagnosticsDataTypeClass* pSubscriptionDiagnosticsDataType) { setStructureBody(KxBody_SubscriptionDiagnosticsDataType, pSubscriptionDiagnosticsDataType); }
    KxTimeZoneDataTypeClass* toTimeZoneDataType() const { return static_cast<KxTimeZoneDataTypeClass*>(structureBody(KxBody_TimeZoneDataType)); }
    void setTimeZoneDataType(const KxTimeZoneDataTypeClass* pTimeZoneDataType) { setStructureBody(KxBody_TimeZoneDataType, pTimeZoneDataType); }
    KxUserNameIdentityTokenClass* toUserNameIdentityToken() const { return static_cast<KxUserNameIdentityTokenClass*>(structureBody(KxBody_UserNameIdentityToken)); }
    void setUserNameIdentityToken(const KxUserNameIdentityTokenClass* pUserNameIdentityToken) { setStructureBody(KxBody_UserNameIdentityToken, pUserNameIdentityToken); }

private:
    void removeDynamicProperties();
    void installBody(KxPrivateBase* body, qint32 encoding, quint32 typeIdNumeric, const qint32* bodyTypeId);
    void* structureBody(int index) const;
    void setStructureBody(int index, const void* wrapper);

    KxExtensionObjectPrivate* d;
};

void registerKxExtensionObjectClass(QScriptEngine* engine);
