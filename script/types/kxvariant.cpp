/*
 * Holds a Variant (nothing, or one value, array or matrix of a built-in type) and moves it between
 * the stack's C ZibKx_Variant, a QDataStream and script objects. KxVariantPrivate keeps a type
 * code, a form and either a number image, its own text, or reference-counted element, values and
 * dimension parts that copies share. Everything type-specific goes through the row kxVariantRow
 * gives for the code; a missing row or function means that kind of value has no such form. Any
 * number of KxVariantClass wrappers can attach to one private, and takeFrom and read rebuild their
 * dynamic properties after replacing the value. Copying, comparing, text, writing and matrix
 * building are bounded by KxValueNesting, and reading by KxStreamDepthGuard.
 */
#include "kxvariant.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

#include <limits>

namespace {

// Forms compared with the C Variant's ArrayType and kept in m_arrayType; kString is the data type
// code held as a QString.
const quint8 kScalar = 0;
const quint8 kArray = 1;
const quint8 kMatrix = 2;
const quint8 kString = 12;
// Scalars of these types (Boolean to Double) are held as a number.
const quint8 kFirstNumber = 1;
// Used only by takeFrom to choose between resetting and clearing the C value.
const quint8 kLastNumber = 11;

// The element count of a C matrix: the product of its lengths, or 0 when a
// length is negative, there are no dimensions, the product leaves the 32-bit
// range or there are no elements to read.
int matrixElementCount(const ZibKx_VariantMatrixValue& m)
{
    if (m.NoOfDimensions < 1 || !m.Dimensions)
        return 0;
    // Kept in 64 bits and checked after every step, so the product is caught as soon as it leaves
    // int range: lengths 70000 and 70000 give 4.9e9 and return 0.
    qint64 product = 1;
    for (int i = 0; i < m.NoOfDimensions; ++i) {
        const qint64 length = m.Dimensions[i];
        if (length < 0)
            return 0;
        product *= length;
        if (product > std::numeric_limits<qint32>::max())
            return 0;
    }
    // A positive count needs a buffer to read from; zero elements need none, so a null buffer is
    // accepted then.
    if (product > 0 && !m.Value.Array)
        return 0;
    return static_cast<int>(product);
}

} // namespace

// ---- private part ---------------------------------------------------------------

KxVariantPrivate::KxVariantPrivate(const KxVariantPrivate& other) : KxPrivateBase(other)
{
    copyFrom(other);
}

void KxVariantPrivate::copyFrom(const KxVariantPrivate& other)
{
    // Unknown forms are not copied, so the new private stays at its Null defaults.
    if (other.m_arrayType > kMatrix)
        return; // only a failed read leaves such a form: the copy is Null
    m_dataType = other.m_dataType;
    m_arrayType = other.m_arrayType;
    // The image is copied even when unused; the text is duplicated so each private deletes only
    // its own, while the three parts gain one reference each and are shared.
    m_image = other.m_image;
    if (other.m_text)
        m_text = new QString(*other.m_text);
    if ((m_element = other.m_element))
        m_element->retain();
    if ((m_values = other.m_values))
        m_values->retain();
    if ((m_dims = other.m_dims))
        m_dims->retain();
}

KxVariantPrivate::KxVariantPrivate(const ZibKx_Variant* value)
{
    fillFromC(value);
}

// A null C value changes nothing and no wrapper is refreshed.
void KxVariantPrivate::takeFrom(ZibKx_Variant* value)
{
    if (!value)
        return;
    // The old parts are released, not changed, before the new ones are made.
    clear();
    // Converted first, because emptying the C value afterwards frees what fillFromC reads.
    fillFromC(value);
    // A scalar number owns nothing: emptying it is a reset.
    if (m_arrayType == kScalar && m_dataType >= kFirstNumber && m_dataType <= kLastNumber)
        ZibKx_Variant_Initialize(value);
    else
        ZibKx_Variant_Clear(value);
    if (!attachedWrappers.isEmpty())
        refreshAttachedWrappers();
}

void KxVariantPrivate::fillFromC(const ZibKx_Variant* value)
{
    if (!value)
        return;
    // Codes are taken as they come; a code without a row makes no part, and complete() later
    // judges whether that is whole.
    m_dataType = value->Datatype;
    m_arrayType = value->ArrayType;
    const KxVariantRow* row = kxVariantRow(m_dataType);
    if (m_arrayType == kScalar) {
        if (m_dataType == kString) {
            const char* raw = ZibKx_String_GetRawString(&value->Value.String);
            // A null raw string still gives an empty text, so a converted string scalar always has
            // m_text.
            m_text = new QString(raw ? QString::fromUtf8(raw) : QString());
        } else if (row && row->numberFromC) {
            m_image = row->numberFromC(&value->Value);
        } else if (row && row->elementFromC) {
            (m_element = row->elementFromC(&value->Value))->retain();
        }
    } else if (m_arrayType == kArray) {
        // Without a row the array keeps only its codes and no values part.
        if (row)
            (m_values = row->arrayFromC(value->Value.Array.Length, value->Value.Array.Value.Array))->retain();
    } else if (m_arrayType == kMatrix) {
        // A null Dimensions pointer counts as zero dimensions, whatever NoOfDimensions says.
        const ZibKx_VariantMatrixValue& m = value->Value.Matrix;
        (m_dims = new KxInt32sPrivate(m.Dimensions ? m.NoOfDimensions : 0, m.Dimensions))->retain();
        // Damaged lengths give 0 values, so the matrix keeps its dimensions but reads nothing:
        // lengths 2 and 3 read 6 values, lengths 2 and -1 read none.
        if (row)
            (m_values = row->arrayFromC(matrixElementCount(m), m.Value.Array))->retain();
    } else {
        // An unknown form becomes Null, scalar, with nothing held.
        m_dataType = 0;
        m_arrayType = 0;
    }
}

KxVariantPrivate::~KxVariantPrivate()
{
    clear();
}

void KxVariantPrivate::clear()
{
    // Each pointer is reset after release, so clearing twice, or clearing and then destroying,
    // releases nothing twice.
    delete m_text;
    m_text = nullptr;
    if (m_element)
        m_element->release();
    m_element = nullptr;
    if (m_dims)
        m_dims->release();
    m_dims = nullptr;
    if (m_values)
        m_values->release();
    m_values = nullptr;
    // Afterwards the value is Null, scalar, which complete() accepts.
    m_dataType = 0;
    m_arrayType = 0;
    m_image = 0;
}

bool KxVariantPrivate::complete() const
{
    const KxVariantRow* row = kxVariantRow(m_dataType);
    switch (m_arrayType) {
    case kScalar:
        if (m_dataType == kString)
            return m_text != nullptr;
        // A scalar whose row has no element conversion (numbers, Null, codes without a row) needs
        // no part.
        return !(row && row->elementFromC) || m_element;
    // An array without a row, such as type 0, needs no values.
    case kArray: return !row || m_values;
    case kMatrix: return m_dims && (!row || m_values);
    // Only readValue can keep such a form, when the stream names an unknown one.
    default: return false;
    }
}

void KxVariantPrivate::setNumber(quint8 code, quint64 image)
{
    m_dataType = code;
    m_arrayType = kScalar;
    m_image = image;
}

void KxVariantPrivate::setText(const QString& text)
{
    m_dataType = kString;
    m_arrayType = kScalar;
    // Like the other setters this overwrites pointers without releasing them, which is why the
    // variant must be cleared first.
    m_text = new QString(text);
}

void KxVariantPrivate::setElement(quint8 code, KxPrivateBase* part)
{
    m_dataType = code;
    m_arrayType = kScalar;
    (m_element = part)->retain();
}

void KxVariantPrivate::setArray(quint8 code, KxPrivateBase* values)
{
    m_dataType = code;
    m_arrayType = kArray;
    (m_values = values)->retain();
}

void KxVariantPrivate::setMatrix(quint8 code, KxInt32sPrivate* dimensions, KxPrivateBase* values)
{
    m_dataType = code;
    m_arrayType = kMatrix;
    (m_dims = dimensions)->retain();
    (m_values = values)->retain();
}

bool KxVariantPrivate::copyTo(ZibKx_Variant* target) const
{
    if (!target)
        return false;
    // The guard is held for the whole conversion, so nested element or array conversions count
    // against the same limit.
    KxValueNesting nesting(this);
    if (!nesting.ok()) {
        // A value that holds itself, or one nested deeper than the stack
        // can carry: nothing of it is converted.
        ZibKx_Variant_Clear(target);
        return false;
    }
    // Codes 0, 24 and 25 are accepted without a row; any other code must have one.
    const bool knownType = m_dataType == 0 || m_dataType == 24 || m_dataType == 25 || kxVariantRow(m_dataType);
    if (!complete() || !knownType) {
        // A part that a failed read left out, or a type without a row yet:
        // an empty value, which owns nothing and which the stack can always
        // encode.
        target->Datatype = 0;
        target->ArrayType = 0;
        return true;
    }
    target->Datatype = m_dataType;
    target->ArrayType = m_arrayType;
    const KxVariantRow* row = kxVariantRow(m_dataType);
    bool ok = true;
    // Scalars try the number conversion first, then text, then the element; a scalar with none of
    // these leaves Value as it was.
    if (m_arrayType == kScalar) {
        if (row && row->numberToC)
            row->numberToC(m_image, &target->Value);
        else if (m_dataType == kString)
            ok = ZibKx_IsGood(ZibKx_String_CopyFromCString(&target->Value.String, m_text->toUtf8().constData()));
        else if (row && row->elementToC)
            ok = row->elementToC(m_element, &target->Value);
    } else if (m_arrayType == kArray) {
        if (row) {
            // The length comes from the part and falls back to 0 when arrayToC gives no buffer, so
            // Length never counts missing elements.
            target->Value.Array.Length = row->arrayCount(m_values);
            ok = row->arrayToC(m_values, &target->Value.Array.Value.Array);
            if (!target->Value.Array.Value.Array)
                target->Value.Array.Length = 0;
        }
    } else if (m_arrayType == kMatrix) {
        ZibKx_VariantMatrixValue& m = target->Value.Matrix;
        m.NoOfDimensions = m_dims->count();
        ok = m_dims->copyTo(&m.Dimensions);
        if (!m.Dimensions)
            m.NoOfDimensions = 0;
        // The partly made dimensions are freed by clearing the target.
        if (!ok) {
            ZibKx_Variant_Clear(target);
            return false;
        }
        // Without a row the matrix carries only its dimensions.
        if (!row)
            return true;
        // The stack reads (and frees) exactly as many values as the lengths
        // multiply to, so the C values are cut or padded to that count.
        const int n = ZibKx_Variant_GetMatrixElementCount(&m);
        // With lengths 2 and 3, n is 6: six held values are converted as they are, four are padded
        // to six with defaults, eight are cut to their first six.
        if (n == row->arrayCount(m_values)) {
            ok = row->arrayToC(m_values, &m.Value.Array);
        } else if (KxPrivateBase* fitted = row->fittedArray(m_values, n)) {
            // fittedArray returns the copy without a reference, so one is taken for the conversion
            // and given back after it.
            fitted->retain();
            ok = row->arrayToC(fitted, &m.Value.Array);
            fitted->release();
        } else {
            // Far more values than can be made: an empty value instead.
            ZibKx_Memory_Free(m.Dimensions);
            // The dimensions are freed by hand because the target, now typed Null, would no longer
            // free them when cleared.
            m.Dimensions = nullptr;
            m.NoOfDimensions = 0;
            target->Datatype = 0;
            target->ArrayType = 0;
        }
    }
    if (!ok) {
        // Whatever was converted before the failure is freed again.
        ZibKx_Variant_Clear(target);
    }
    return ok;
}

bool KxVariantPrivate::operator==(const KxVariantPrivate& other) const
{
    // Type and form first: differently typed values are never equal, even when both are empty.
    if (m_dataType != other.m_dataType || m_arrayType != other.m_arrayType)
        return false;
    // The identity check comes before the nesting guard, so comparing a private with itself needs
    // no descent.
    if (this == &other)
        return true;
    KxValueNesting nesting(this);
    // Two distinct privates are unequal when either is incomplete or nesting is refused.
    if (!nesting.ok() || !complete() || !other.complete())
        return false;
    const KxVariantRow* row = kxVariantRow(m_dataType);
    switch (m_arrayType) {
    case kScalar:
        // Null scalars hold nothing, so equal codes suffice.
        if (m_dataType == 0)
            return true;
        if (row && row->numberEqual)
            return row->numberEqual(m_image, other.m_image);
        if (m_dataType == kString)
            return m_text == other.m_text || *m_text == *other.m_text;
        if (row && row->elementEqual)
            return m_element == other.m_element || row->elementEqual(m_element, other.m_element);
        return false;
    case kMatrix:
        // Dimensions first: a 2x3 and a 3x2 matrix with the same six values differ.
        if (m_dims != other.m_dims && *m_dims != *other.m_dims)
            return false;
        // The values compare as an array's.
        [[fallthrough]]; // the values compare as an array's
    case kArray:
        if (m_dataType == 0)
            return true;
        if (!row)
            return false;
        return m_values == other.m_values || row->arrayEqual(m_values, other.m_values);
    default: return false;
    }
}

QString KxVariantPrivate::toString() const
{
    // Text has its own step budget, kMaxTextSteps; when the guard refuses, the text is empty.
    KxValueNesting nesting(this, true, KxValueNesting::kMaxTextSteps);
    if (!nesting.ok())
        return QString();
    const KxVariantRow* row = kxVariantRow(m_dataType);
    switch (m_arrayType) {
    case kScalar:
        if (m_dataType == 0)
            return QStringLiteral("Null");
        if (row && row->numberText)
            return row->numberText(m_image);
        if (m_dataType == kString)
            return m_text ? *m_text : QString();
        if (row && row->elementText && m_element)
            return row->elementText(m_element);
        return QString();
    case kArray:
        if (m_dataType == 0)
            return QStringLiteral("Null");
        if (row && m_values)
            return row->arrayText(m_values);
        return QString();
    case kMatrix: {
        // A matrix shows only its lengths, not its values: lengths 2 and 3 give "Matrix [2][3]".
        QString text = QStringLiteral("Matrix ");
        for (int i = 0; m_dims && i < m_dims->count(); ++i)
            text += QStringLiteral("[%1]").arg(m_dims->slot(i));
        return text;
    }
    default: return QString();
    }
}

bool KxVariantPrivate::write(QDataStream& stream) const
{
    KxValueNesting nesting(this);
    if (!nesting.ok())
        return false;
    // When the watch reports a stop, the write fails even though writeValue returned true.
    const KxValueNesting::Watch watch;
    return writeValue(stream) && !watch.stopped();
}

bool KxVariantPrivate::writeValue(QDataStream& stream) const
{
    if (!writeContent(stream)) {
        // Every enclosing writer learns of it from the stream as well: a
        // value that cannot be stored (a Variant scalar inside a Variant, a
        // content lost by a failed read) marks the stream, so that the
        // message is refused as a whole instead of being stored cut short.
        stream.setStatus(QDataStream::WriteFailed);
        return false;
    }
    return true;
}

bool KxVariantPrivate::writeContent(QDataStream& stream) const
{
    // Both codes are written as signed bytes, and readValue reads them back the same way.
    stream << static_cast<qint8>(m_dataType) << static_cast<qint8>(m_arrayType);
    const KxVariantRow* row = kxVariantRow(m_dataType);
    switch (m_arrayType) {
    case kScalar:
        // Codes 0 to 11 write the 64-bit image, so a Null scalar writes a zero image; readValue
        // tests the same range.
        if (m_dataType <= 11) {
            stream << static_cast<qint64>(m_image);
            return true;
        }
        if (m_dataType == kString) {
            stream << (m_text ? *m_text : QString());
            return true;
        }
        // Only a code with an element conversion can be stored as a scalar; a code with only an
        // array form fails here.
        if (row && row->elementFromC && m_element)
            return m_element->write(stream);
        return false;
    case kArray:
        if (m_dataType == 0)
            return true;
        if (row && row->newArray && m_values)
            return m_values->write(stream);
        return false;
    case kMatrix:
        // The dimensions precede the values, matching the fallthrough in readValue.
        if (!m_dims || !m_dims->write(stream))
            return false;
        if (m_dataType == 0)
            return true;
        if (row && row->newArray && m_values)
            return m_values->write(stream);
        return false;
    default: return false;
    }
}

bool KxVariantPrivate::read(QDataStream& stream, int passOn)
{
    const bool ok = readValue(stream, passOn);
    // The old content is gone: no wrapper may still show it.
    refreshAttachedWrappers();
    return ok;
}

bool KxVariantPrivate::readValue(QDataStream& stream, int passOn)
{
    // The old value goes before anything is read, so a failure leaves a partial value that
    // complete() detects.
    clear();
    // When the depth guard refuses, the variant stays Null and the read fails.
    KxStreamDepthGuard guard(stream);
    if (!guard.ok())
        return false;
    qint8 dataType = 0, arrayType = 0;
    stream >> dataType >> arrayType;
    if (!kxStreamOk(stream))
        return false;
    m_dataType = static_cast<quint8>(dataType);
    m_arrayType = static_cast<quint8>(arrayType);
    const KxVariantRow* row = kxVariantRow(m_dataType);
    switch (m_arrayType) {
    case kScalar:
        if (m_dataType <= 11) {
            qint64 image = 0;
            stream >> image;
            m_image = static_cast<quint64>(image);
            return kxStreamOk(stream);
        }
        if (m_dataType == kString) {
            // The text is made before reading, so m_text is present even when the read fails.
            m_text = new QString;
            stream >> *m_text;
            return kxStreamOk(stream);
        }
        if (row && row->newElement) {
            (m_element = row->newElement())->retain();
            return m_element->read(stream, passOn) && kxStreamOk(stream);
        }
        return false;
    case kMatrix:
        (m_dims = new KxInt32sPrivate)->retain();
        // A failed dimension read keeps m_dims without values.
        if (!m_dims->read(stream, passOn))
            return false;
        [[fallthrough]]; // the dimensions come first, then the values as an array's
    case kArray:
        if (m_dataType == 0)
            return true;
        // Codes without newArray fail, even though their codes were already taken.
        if (row && row->newArray) {
            (m_values = row->newArray())->retain();
            return m_values->read(stream, passOn);
        }
        return false;
    // An unknown form is kept as read, which complete() and copyFrom treat as broken.
    default: return false;
    }
}

void KxVariantPrivate::refreshAttachedWrappers()
{
    // Works on a copy of the set and checks membership again, so a wrapper removed from the set
    // during an earlier refresh is skipped.
    const QList<KxVariantClass*> wrappers = attachedWrappers.values();
    for (KxVariantClass* wrapper : wrappers)
        if (attachedWrappers.contains(wrapper))
            wrapper->refreshContentProperty();
}

// ---- wrapper --------------------------------------------------------------------

KxVariantClass::KxVariantClass() : d(new KxVariantPrivate)
{
    // Registered so that reads and takeFrom on the private rebuild this wrapper's properties.
    d->attachedWrappers.insert(this);
}

// The copy gets its own private (text duplicated, parts shared), so a later read into one leaves
// the other unchanged.
KxVariantClass::KxVariantClass(const KxVariantClass& other)
    : QObject(), QzibSerializeKxObject(), d(new KxVariantPrivate(*other.d))
{
    d->attachedWrappers.insert(this);
    setContentProperty();
}

// A given private is shared, not copied; null gives a fresh Null one.
KxVariantClass::KxVariantClass(KxVariantPrivate* shared) : d(shared ? shared : new KxVariantPrivate)
{
    d->attachedWrappers.insert(this);
    setContentProperty();
}

KxVariantClass::~KxVariantClass()
{
    // Unregistering keeps the private from refreshing this wrapper once it is gone.
    d->attachedWrappers.remove(this);
}

bool KxVariantClass::operator!=(const KxVariantClass& other) const
{
    // The same private is never unequal; otherwise the values are compared.
    return d.get() != other.d.get() && *d != *other.d;
}

KxBuiltInType::BuiltInType KxVariantClass::dataType() const
{
    return static_cast<KxBuiltInType::BuiltInType>(d->dataType());
}

KxVariantArrayType::VariantArrayType KxVariantClass::arrayType() const
{
    return static_cast<KxVariantArrayType::VariantArrayType>(d->arrayType());
}

KxVariantClass* KxVariantClass::clone() const
{
    return new KxVariantClass(*this);
}

bool KxVariantClass::equals(const KxVariantClass* pOther) const
{
    if (!pOther)
        return false;
    return d.get() == pOther->d.get() || *d == *pOther->d;
}

int KxVariantClass::getArraySize() const
{
    const KxVariantRow* row = kxVariantRow(d->dataType());
    // -1 for anything but an array with values, a matrix included.
    if (d->arrayType() != kArray || !row || !d->values())
        return -1;
    return row->arrayCount(d->values());
}

bool KxVariantClass::isEmpty() const
{
    // Only the type code counts, so a Null array is empty too.
    return d->dataType() == 0;
}

bool KxVariantClass::report(KxStatusCodeClass* ok, quint8 code, quint8 form) const
{
    // The getters' verdict: right type, right form and every part present; ok receives 0 when good
    // and 0x80000000u otherwise.
    const bool good = d->dataType() == code && d->arrayType() == form && d->complete();
    if (ok)
        ok->setCode(good ? 0u : 0x80000000u);
    return good;
}

void KxVariantClass::removeDynamicProperties()
{
    // Setting a dynamic property to an invalid QVariant removes it.
    const QList<QByteArray> names = dynamicPropertyNames();
    for (const QByteArray& name : names)
        setProperty(name.constData(), QVariant());
    // The matrix objects of the previous build go too; later, so that none
    // is deleted while a call on it is still running.
    for (QObject* child : children())
        child->deleteLater();
}

void KxVariantClass::clearValue()
{
    d->clear();
    // Every wrapper of the shared private loses its properties, not only this one; Null sets no
    // new property.
    const QList<KxVariantClass*> wrappers = d->attachedWrappers.values();
    for (KxVariantClass* wrapper : wrappers)
        wrapper->removeDynamicProperties();
}

void KxVariantClass::refreshContentProperty()
{
    // Old properties go first, so a changed type or form leaves none behind.
    removeDynamicProperties();
    setContentProperty();
}

namespace {

// The entries a matrix's dimensions would build (sub-objects and leaves),
// counted up to `limit`: building stops at the first length below 1.
qint64 matrixEntryCount(const KxInt32sPrivate* dims, qint64 limit)
{
    // Lengths 2 and 3 build 2 sub-objects and 6 leaves: total 8.
    qint64 total = 0;
    qint64 level = 1;
    for (int i = 0; i < dims->count(); ++i) {
        const qint64 n = dims->slot(i);
        if (n < 1)
            break;
        level *= n;
        total += level;
        // Counting stops as soon as either count passes the limit.
        if (level > limit || total > limit)
            return limit + 1;
    }
    return total;
}

} // namespace

void KxVariantClass::setContentProperty()
{
    const quint8 type = d->dataType();
    const KxVariantRow* row = kxVariantRow(type);
    // An incomplete value gets no property, so a wrapper of a failed read shows nothing.
    if (!d->complete())
        return;
    switch (d->arrayType()) {
    case kScalar:
        if (row && row->numberProperty)
            setProperty(row->name, row->numberProperty(d->image()));
        else if (type == kString)
            setProperty("String", QVariant(*d->text()));
        else if (row && row->elementProperty)
            setProperty(row->name, row->elementProperty(d->element()));
        return;
    case kArray:
        if (row)
            setProperty(QByteArray(row->name).append("Array").constData(), row->arrayProperty(d->values()));
        return;
    case kMatrix: {
        if (!row)
            return;
        QString text;
        for (int i = 0; i < d->dimensions()->count(); ++i)
            text += QStringLiteral("[%1]").arg(d->dimensions()->slot(i));
        // Type Int32 with lengths 2 and 3 sets "Int32Matrix" to "[2][3]".
        setProperty(QByteArray(row->name).append("Matrix").constData(), QVariant(text));
        // Entries only while the dimensions fit the values: far more entries
        // than values (a damaged or hostile matrix) would build without end.
        const qint64 values = row->arrayCount(d->values());
        // Six values give a limit of 28: lengths 2 and 3 need 8 entries and are built, lengths
        // 1000 and 1000 need over a million and are not.
        const qint64 limit = 2 * values + 16;
        KxValueNesting nesting(d.get());
        if (nesting.ok() && matrixEntryCount(d->dimensions(), limit) <= limit)
            addMatrixEntries(d->dimensions(), d->values(), 0, 0, this);
        return;
    }
    default: return;
    }
}

void KxVariantClass::addMatrixEntries(const KxInt32sPrivate* dimensions, KxPrivateBase* values, int level,
                                      qint64 offset, QObject* holder)
{
    const KxVariantRow* row = kxVariantRow(d->dataType());
    const int k = dimensions->count();
    // Past the last dimension n is 0, which ends the recursion.
    const qint64 n = level < k ? dimensions->slot(level) : 0;
    if (n < 1 || !row)
        return;
    // Inner levels make one child QObject per index, stored as property "[i]" and owned by holder,
    // so removeDynamicProperties deletes them with their parents.
    if (level < k - 1) {
        const qint64 m = dimensions->slot(level + 1);
        for (qint64 i = 0; i < n; ++i) {
            QObject* sub = new QObject(holder);
            holder->setProperty(QStringLiteral("[%1]").arg(i).toUtf8().constData(), QVariant::fromValue(sub));
            // The flat offset is row-major: with lengths 2 and 3, entry [1][2] gets offset 3 here
            // and index 5 at the leaf level.
            addMatrixEntries(dimensions, values, level + 1, m * (offset + i), sub);
        }
        return;
    }
    for (qint64 i = 0; i < n; ++i) {
        const qint64 index = offset + i;
        QVariant entry;
        // Indices past int range, and those matrixLeaf declines, get no entry.
        if (index <= std::numeric_limits<int>::max() &&
            row->matrixLeaf(values, static_cast<int>(index), holder, &entry))
            holder->setProperty(QStringLiteral("[%1]").arg(i).toUtf8().constData(), entry);
    }
}

QScriptValue KxVariantClass::scriptConstructor(QScriptContext* context, QScriptEngine* engine)
{
    // A KxVariant argument is copied; any other argument, or none, gives a Null variant.
    if (KxVariantClass* other = KxWrapper_argument<KxVariantClass>(context, 0))
        return KxWrapper_newScriptObject(engine, new KxVariantClass(*other));
    return KxWrapper_newScriptObject(engine, new KxVariantClass);
}

void registerKxVariantClass(QScriptEngine* engine)
{
    // Registered under the script name "KxVariant" with scriptConstructor as its constructor.
    KxWrapper_registerClass<KxVariantClass>(engine, "KxVariant", KxVariantClass::scriptConstructor);
}
