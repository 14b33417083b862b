// Holder of a variant's forms; the type of KxVariantClass::ArrayType.
#pragma once

#include <QtCore/QObject>

class KxVariantArrayType {
    Q_GADGET
public:
    enum VariantArrayType { Scalar = 0, Array = 1, Matrix = 2 };
    Q_ENUMS(VariantArrayType)
};
