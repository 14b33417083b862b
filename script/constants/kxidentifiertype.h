// Holder of the node-id kinds; the type of KxNodeIdClass::IdentifierType.
#pragma once

#include <QtCore/QObject>

class KxIdentifierType {
    Q_GADGET
public:
    // Q_ENUMS (not Q_ENUM) keeps the enumeration out of the meta-type
    // system, so properties of this type reach scripts as numbers.
    enum IdentifierType { Numeric = 0, String = 1, Guid = 2, Opaque = 3 };
    Q_ENUMS(IdentifierType)
};
