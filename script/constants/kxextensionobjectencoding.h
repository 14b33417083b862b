// Holder of the extension-object body kinds; the type of
// KxExtensionObjectClass::Encoding.
#pragma once

#include <QtCore/QObject>

class KxExtensionObjectEncoding {
    Q_GADGET
public:
    enum ExtensionObjectEncoding { None = 0, Binary = 1, Xml = 2, EncodeableObject = 3 };
    Q_ENUMS(ExtensionObjectEncoding)
};
