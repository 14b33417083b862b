// Holder of the built-in type codes; the type of KxVariantClass::DataType.
#pragma once

#include <QtCore/QObject>

class KxBuiltInType {
    Q_GADGET
public:
    // Q_ENUMS keeps the enumeration out of the meta-type system, so the
    // property reaches scripts as a number.
    enum BuiltInType {
        Null = 0, Boolean = 1, SByte = 2, Byte = 3, Int16 = 4, UInt16 = 5, Int32 = 6, UInt32 = 7,
        Int64 = 8, UInt64 = 9, Float = 10, Double = 11, String = 12, DateTime = 13, Guid = 14,
        ByteString = 15, XmlElement = 16, NodeId = 17, ExpandedNodeId = 18, StatusCode = 19,
        QualifiedName = 20, LocalizedText = 21, ExtensionObject = 22, DataValue = 23, Variant = 24,
        DiagnosticInfo = 25
    };
    Q_ENUMS(BuiltInType)
};
