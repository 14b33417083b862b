// "trace.dat": the transferred rows with their records and wrappers.
#include "qzibclienttracemodel.h"

#include <QtCore/QDataStream>
#include <QtCore/QHash>
#include <QtCore/QVector>

#include "kxclienttraceclasses.h"
#include "kxserializekxobject.h"
#include "kxstructures_generated.h"

namespace {

const qint32 kMagic = 0x328D47BC;
const qint32 kFormatVersion = 9;

bool ok(const QDataStream& stream)
{
    return stream.status() == QDataStream::Ok;
}

// The wrapper's data is written into a buffer first: a wrapper that cannot
// be stored leaves the message without object, as a message that never had
// one, instead of a class name without data. False when it was left out.
bool writeMessage(QDataStream& out, const QDateTime& timestamp, const QObject* object)
{
    out << timestamp;
    if (!object) {
        out << false;
        return true;
    }
    QByteArray data;
    QDataStream buffer(&data, QIODevice::WriteOnly);
    buffer.setVersion(out.version());
    buffer.setByteOrder(out.byteOrder());
    const QzibSerializeKxObject* serializable = qobject_cast<QzibSerializeKxObject*>(object);
    if (!serializable || !serializable->write(buffer) || !ok(buffer)) {
        out << false;
        return false;
    }
    out << true << QString::fromLatin1(object->metaObject()->className());
    out.writeRawData(data.constData(), data.size());
    return true;
}

// A time stamp at the file's stream version (9 bytes: Julian day,
// milliseconds, kind of time) is taken only when it writes back to the same
// bytes: a day or kind that Qt cannot represent (a local time far outside the
// time-zone data, an unknown kind) would come back as another time, and a
// loaded trace would no longer save to what it loaded.
bool readTimestamp(QDataStream& in, QDateTime& timestamp)
{
    if (in.version() != kKxDataStreamVersion) {
        in >> timestamp;
        return ok(in);
    }
    QByteArray bytes(9, Qt::Uninitialized);
    if (in.readRawData(bytes.data(), bytes.size()) != bytes.size()) {
        in.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    QDataStream field(bytes);
    field.setVersion(in.version());
    field.setByteOrder(in.byteOrder());
    field >> timestamp;
    QByteArray again;
    QDataStream out(&again, QIODevice::WriteOnly);
    out.setVersion(in.version());
    out.setByteOrder(in.byteOrder());
    out << timestamp;
    if (!ok(field) || again != bytes) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

bool readMessage(QDataStream& in, QzibClientTraceMessage& message, bool response, int passOn)
{
    if (!readTimestamp(in, message.timestamp))
        return false;
    delete message.object;
    message.object = nullptr;
    bool hasObject = false;
    in >> hasObject;
    if (!ok(in))
        return false;
    if (!hasObject)
        return true;
    QString className;
    in >> className;
    if (!ok(in))
        return false;
    message.object = kxCreateClientTraceObject(className, response);
    auto* serializable = qobject_cast<QzibSerializeKxObject*>(message.object);
    return serializable && serializable->read(in, passOn) && ok(in);
}

} // namespace

bool QzibClientTraceModel::save(QDataStream& out)
{
    // Each record's rows by position, records in the order of their first row.
    QHash<const QzibClientTraceRecord*, QPair<int, int>> positions;
    QList<const QzibClientTraceRecord*> records;
    for (int i = 0; i < int(m_all.size()); ++i) {
        const QzibClientTraceRow* row = &m_all[std::size_t(i)];
        auto found = positions.find(row->record);
        if (found == positions.end()) {
            records.append(row->record);
            found = positions.insert(row->record, qMakePair(-1, -1));
        }
        (row->kind == 0 ? found->first : found->second) = i;
    }
    m_unsavedObjects.clear();
    // Names a message left without its object by its own row, or by the
    // record's other row when its own was dropped.
    auto unsaved = [this](const QPair<int, int>& at, bool response) {
        int position = response ? at.second : at.first;
        if (position < 0)
            position = response ? at.first : at.second;
        const QzibClientTraceRow* row = &m_all[std::size_t(position)];
        const QString text = response ? tr("the response of row %1 (\"%2\" at %3)")
                                      : tr("the request of row %1 (\"%2\" at %3)");
        m_unsavedObjects.append(text.arg(position + 1).arg(rowText(row, 1), rowText(row, 0)));
    };
    out << kMagic << kFormatVersion << qint32(m_all.size()) << qint32(records.size());
    for (const QzibClientTraceRecord* record : qAsConst(records)) {
        const QPair<int, int> at = positions.value(record);
        qint32 requestRow = at.first;
        qint32 responsePosition = -1;
        if (at.first < 0)
            responsePosition = at.second;
        else if (at.second >= 0)
            responsePosition = at.second - at.first;
        out << requestRow << responsePosition << qint32(record->serviceId) << record->isHooked()
            << qint32(record->secureChannelId);
        if (!writeMessage(out, record->request.time(), record->request.object))
            unsaved(at, false);
        // A response still queued is not the GUI's to read yet.
        const bool response = record->responseTransferred;
        if (!writeMessage(out, response ? record->response.time() : QDateTime(),
                          response ? record->response.object : nullptr))
            unsaved(at, true);
    }
    return ok(out);
}

bool QzibClientTraceModel::load(QDataStream& in, int passOn)
{
    // Extension objects read their structure bodies only once the body types
    // are installed, which a script engine does too, but a project may load
    // its trace before any engine exists.
    static const bool bodies = (KxStructures_installBodies(), true);
    (void)bodies;
    qint32 magic = 0;
    qint32 version = 0;
    in >> magic >> version;
    if (!ok(in) || magic != kMagic)
        return false;
    qint32 rowCount = 0;
    qint32 recordCount = 0;
    in >> rowCount >> recordCount;
    // Every record has one or two rows; nothing is allocated for counts the
    // model could not hold.
    if (!ok(in) || recordCount < 0 || rowCount < recordCount || rowCount > 2 * qint64(recordCount) ||
        rowCount > m_capacity)
        return false;

    // Each position's record, with a counted reference, and kind.
    QVector<Pending> places(rowCount, Pending{nullptr, 0});
    auto release = [&places] {
        for (const Pending& place : qAsConst(places)) {
            if (place.record)
                place.record->release();
        }
    };
    auto fail = [&release] {
        release();
        return false;
    };
    auto vacant = [&](qint64 position) {
        return position >= 0 && position < rowCount && !places.at(int(position)).record;
    };
    auto place = [&](qint64 position, QzibClientTraceRecord* record, int kind) {
        record->acquire();
        places[int(position)] = {record, kind};
    };
    for (qint32 i = 0; i < recordCount; ++i) {
        QzibClientTraceRecord* record = new QzibClientTraceRecord(0);
        record->acquire();
        qint32 requestRow = 0;
        qint32 responsePosition = 0;
        qint32 serviceId = 0;
        bool hooked = false;
        qint32 channel = 0;
        in >> requestRow >> responsePosition >> serviceId >> hooked >> channel;
        record->requestRow = requestRow;
        record->responseOffset = responsePosition;
        record->serviceId = serviceId;
        record->setHooked(hooked);
        record->secureChannelId = static_cast<quint32>(channel);
        bool good = ok(in) && readMessage(in, record->request, false, passOn) &&
                    readMessage(in, record->response, true, passOn);
        // One or two places, each free, the request before its response.
        qint64 request = -1;
        qint64 response = -1;
        if (requestRow == -1) {
            response = responsePosition;
            good = good && vacant(response);
        } else {
            request = requestRow;
            good = good && vacant(request);
            if (responsePosition != -1) {
                response = qint64(requestRow) + responsePosition;
                good = good && responsePosition > 0 && vacant(response);
            }
        }
        if (good) {
            if (request >= 0)
                place(request, record, 0);
            if (response >= 0)
                place(response, record, 1);
        }
        record->release();
        if (!good)
            return fail();
    }
    for (const Pending& at : qAsConst(places)) {
        if (!at.record)
            return fail();
    }

    // Every loaded row is shown, whatever the filter.
    beginResetModel();
    m_shown.clear();
    m_all.clear();
    m_shownDropped = 0;
    for (int i = 0; i < places.size(); ++i) {
        QzibClientTraceRow* row = appendRow(places.at(i).record, places.at(i).kind);
        row->shownSerial = i;
        m_shown.append(row);
    }
    release();
    endResetModel();
    return true;
}
