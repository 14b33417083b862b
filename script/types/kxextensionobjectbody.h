// The structure types an ExtensionObject can carry as its body, and the one
// table through which the extension object reaches their private parts.
//
// The table of the body types (type name, DataType id, encoding id) is
// generated from the wrapper table and the catalogue
// (kxextensionobjectbodies_generated.h, with an index KxBody_<Type> each). The operations of a type are installed by that type's wrapper pair
// (KxExtensionObjectBodies_install, usually through KxExtensionObjectBodyOpsFor);
// until then the type is treated as outside the table: no body, nothing
// written or printed, never equal.
#pragma once

#include "kxextensionobjectbodies_generated.h"
#include "kxserializekxobject.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QVariant>

// Operations on a body's private part, handed over as KxPrivateBase.
struct KxExtensionObjectBodyOps {
    KxPrivateBase* (*createDefault)();
    KxPrivateBase* (*copy)(const KxPrivateBase* body);
    // From a pointer to the type's stack structure; the structure is only read.
    KxPrivateBase* (*fromStack)(const void* structure);
    QString (*toString)(const KxPrivateBase* body);
    // Fills a stack structure that was just initialised by the type record;
    // false (the structure cleared) when memory ran out.
    bool (*copyTo)(const KxPrivateBase* body, void* structure);
    bool (*equals)(const KxPrivateBase* a, const KxPrivateBase* b);
    // A new wrapper (Kx<Type>Class*, as void*) sharing the body.
    void* (*newSharingWrapper)(KxPrivateBase* body);
    // The private part of a wrapper given as Kx<Type>Class* (as void*).
    KxPrivateBase* (*privateOfWrapper)(const void* wrapper);
    // The body as a QVariant of the meta type `pointerTypeName` ("Kx<Type>Private*").
    QVariant (*toVariant)(KxPrivateBase* body, const char* pointerTypeName);
};

struct KxExtensionObjectBodyType {
    const char* typeName;                // "Argument"
    qint32 dataTypeId;                   // 296: the body type id
    quint32 encodingId;                  // 298: the TypeId a setter stores
    const char* privatePointerName;      // "KxArgumentPrivate*"
    const KxExtensionObjectBodyOps* ops; // null until installed
};

// The entry at `index` (a KxBody_<Type>, the table's order); null outside.
const KxExtensionObjectBodyType* KxExtensionObjectBodies_at(int index);
// The entry of a DataType id, installed or not; null when none.
const KxExtensionObjectBodyType* KxExtensionObjectBodies_find(qint32 dataTypeId);
// The entry of a DataType id whose operations are installed; null otherwise.
const KxExtensionObjectBodyType* KxExtensionObjectBodies_usable(qint32 dataTypeId);
// Installs the operations of a body type; false when the id is no body type.
// Called by the body type's registration before any extension object of
// that type exists (the table is not locked).
bool KxExtensionObjectBodies_install(qint32 dataTypeId, const KxExtensionObjectBodyOps* ops);

// Operations for a wrapper pair of the common structure shape: private part P
// (default, copy, from `const S*`, toString, copyTo(S*), operator==), class C
// (sharing constructor from P*, privatePart()), stack structure S.
template <class P, class C, class S>
struct KxExtensionObjectBodyOpsFor {
    static KxPrivateBase* createDefault() { return new P; }
    static KxPrivateBase* copy(const KxPrivateBase* b) { return new P(*static_cast<const P*>(b)); }
    static KxPrivateBase* fromStack(const void* s) { return new P(static_cast<const S*>(s)); }
    static QString toString(const KxPrivateBase* b) { return static_cast<const P*>(b)->toString(); }
    static bool copyTo(const KxPrivateBase* b, void* s) { return static_cast<const P*>(b)->copyTo(static_cast<S*>(s)); }
    static bool equals(const KxPrivateBase* a, const KxPrivateBase* b)
    {
        return *static_cast<const P*>(a) == *static_cast<const P*>(b);
    }
    static void* newSharingWrapper(KxPrivateBase* b) { return new C(static_cast<P*>(b)); }
    static KxPrivateBase* privateOfWrapper(const void* w) { return static_cast<const C*>(w)->privatePart(); }
    static QVariant toVariant(KxPrivateBase* b, const char* name)
    {
        static const int id = qRegisterMetaType<P*>(name);
        P* p = static_cast<P*>(b);
        return QVariant(id, &p);
    }
    static const KxExtensionObjectBodyOps* ops()
    {
        static const KxExtensionObjectBodyOps table = {createDefault, copy,   fromStack,         toString,
                                                       copyTo,        equals, newSharingWrapper, privateOfWrapper,
                                                       toVariant};
        return &table;
    }
};
