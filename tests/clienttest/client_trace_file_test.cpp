// "trace.dat": its bytes at stream version 12, round trips of every kind of
// row, refusals of damaged and hostile files, and saves that fail.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QRegularExpression>
#include <QtTest/QAbstractItemModelTester>

#include <functional>
#include <memory>

#include "kxclienttraceclasses.h"
#include "kxserializekxobject.h"
#include "kxarrays_generated.h"
#include "kxstructures_generated.h"
#include "kxnodeid.h"
#include "kxvariant.h"
#include "qzibclienttracemodel.h"
#include "stack/support/platform_fixture.h"

namespace {

// Arrays of the wrappers keep their elements in the stack's memory.
const bool platform = kxtest::UsePlatform();

QByteArray saved(QzibClientTraceModel& model, bool* result = nullptr)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    const bool ok = model.save(out);
    if (result)
        *result = ok;
    return bytes;
}

bool load(QzibClientTraceModel& model, const QByteArray& bytes)
{
    QDataStream in(bytes);
    kxPrepareDataStream(in);
    return model.load(in, 0);
}

void transfer(QzibClientTraceModel& model)
{
    QMetaObject::invokeMethod(&model, "internalAddData", Qt::DirectConnection);
}

QByteArray int32(qint32 value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

QzibClientTraceRecord* record(int serviceId, QObject* request, quint32 channel = 7)
{
    auto* r = new QzibClientTraceRecord(serviceId);
    r->request.object = request;
    r->secureChannelId = channel;
    return r;
}

TEST(ClientTraceFile, BytesOfAnEmptyTraceABareRecordAndATimeStamp)
{
    QzibClientTraceModel empty(10);
    EXPECT_EQ(saved(empty).toHex(), QByteArray("328d47bc000000090000000000000000"));
    QzibClientTraceModel loaded(10);
    EXPECT_TRUE(load(loaded, saved(empty)));
    EXPECT_EQ(loaded.rowCount(), 0);

    // A request without object whose response never came: record block of
    // 17 bytes, then two messages of 10 (time stamp, has object 0).
    QzibClientTraceModel model(10);
    model.addRequest(record(629, nullptr, 0x01020304));
    transfer(model);
    const QByteArray bytes = saved(model);
    ASSERT_EQ(bytes.size(), 16 + 17 + 10 + 10);
    EXPECT_EQ(bytes.mid(8, 8).toHex(), QByteArray("0000000100000001"));
    EXPECT_EQ(bytes.mid(16, 17).toHex(), QByteArray("00000000ffffffff000002750001020304"));
    EXPECT_EQ(bytes.at(16 + 17 + 9), 0);
    // A response that never came: a null time stamp.
    EXPECT_EQ(bytes.mid(16 + 17 + 10).toHex(), QByteArray("00000000ffffffffff00"));

    // Qt's QDateTime at version 12: Julian day, milliseconds, the time-zone kind byte (local time, UTC, ...).
    QByteArray time;
    QDataStream out(&time, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    out << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    EXPECT_EQ(time.toHex(), QByteArray("00258d7300a8888e02"));
}

// Four rows of every kind: a lone response (its request dropped by the
// capacity), a pair answered with a service fault, a hooked pair and a lone
// request.
class FileRoundTrip : public ::testing::Test {
protected:
    FileRoundTrip()
    {
        QzibClientTraceRecord* read = record(629, new KxReadRequestClass, 11);
        model.addRequest(read);
        QzibClientTraceRecord* endpoints = record(426, new KxGetEndpointsRequestClass, 12);
        model.addRequest(endpoints);
        read->response.object = new KxReadResponseClass;
        model.addResponse(read);
        endpoints->response.object = new KxResponseHeaderClass;
        model.addResponse(endpoints);
        transfer(model);
        QzibClientTraceRecord* browse = record(525, new KxBrowseRequestClass, 13);
        model.addRequest(browse);
        browse->response.object = new KxBrowseResponseClass;
        browse->setHooked(true);
        model.addResponse(browse);
        model.addRequest(record(671, new KxWriteRequestClass, 14));
        transfer(model); // seven rows in a model of six: the Read request goes
        bytes = saved(model, &savedOk);
    }

    QzibClientTraceModel model{6};
    QByteArray bytes;
    bool savedOk = false;
};

TEST_F(FileRoundTrip, EveryKindOfRowLoadsBackAndSavesToTheSameBytes)
{
    ASSERT_TRUE(savedOk);
    ASSERT_EQ(model.rowCount(), 6);
    QzibClientTraceModel loaded(100000);
    QAbstractItemModelTester tester(&loaded, QAbstractItemModelTester::FailureReportingMode::Fatal);
    loaded.setFilter({}); // loaded rows ignore the filter
    ASSERT_TRUE(load(loaded, bytes));
    ASSERT_EQ(loaded.rowCount(), 6);
    // clang-format off
    const char* expected[6][3] = {{"---> GetEndpoints", "KxGetEndpointsRequestClass", ""},
                                  {"<--- Read", "KxReadResponseClass", ""},
                                  {"<--- GetEndpoints", "KxResponseHeaderClass", ""},
                                  {"---> Browse", "KxBrowseRequestClass", "hooked"},
                                  {"<--- Browse", "KxBrowseResponseClass", "hooked"},
                                  {"---> Write", "KxWriteRequestClass", ""}};
    // clang-format on
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        QzibClientTraceRow* item = loaded.shownRow(row);
        EXPECT_EQ(loaded.index(row, 1).data().toString(), QLatin1String(expected[row][0]));
        QObject* object = item->kind == 0 ? item->record->request.object : item->record->response.object;
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->metaObject()->className(), expected[row][1]);
        EXPECT_EQ(item->record->isHooked(), *expected[row][2] != 0);
    }
    EXPECT_EQ(loaded.partnerRow(0), 2);
    EXPECT_EQ(loaded.partnerRow(1), -1);
    EXPECT_EQ(loaded.partnerRow(4), 3);
    EXPECT_EQ(loaded.partnerRow(5), -1);
    EXPECT_EQ(loaded.shownRow(1)->record->secureChannelId, 11u);
    EXPECT_EQ(loaded.shownRow(0)->record->request.time(), model.shownRow(0)->record->request.time());
    // Stamped from the clock alone, kept as local time, as the file has it.
    const QDateTime stamped = loaded.shownRow(0)->record->request.time();
    EXPECT_EQ(stamped.timeSpec(), Qt::LocalTime);
    EXPECT_LE(qAbs(stamped.secsTo(QDateTime::currentDateTime())), 600);
    EXPECT_EQ(loaded.shownRow(5)->record->response.time(), QDateTime());
    EXPECT_EQ(saved(loaded), bytes);
}

TEST_F(FileRoundTrip, DamagedAndHostileFilesAreRefusedAndLeaveTheModelEmpty)
{
    // The first record block starts at 16: request row, response position.
    auto patched = [&](int offset, qint32 value) { return QByteArray(bytes).replace(offset, 4, int32(value)); };
    // Class names as the stream holds them: big-endian UTF-16.
    auto utf16 = [](const char* text) {
        QByteArray bytes;
        for (const char* c = text; *c; ++c)
            bytes.append('\0').append(*c);
        return bytes;
    };
    auto renamed = [&](const char* from, const char* to) { return QByteArray(bytes).replace(utf16(from), utf16(to)); };
    const struct {
        const char* what;
        QByteArray file;
    } refused[] = {
        {"magic", patched(0, 0x328D47BD)},
        {"unknown class", renamed("KxBrowseRequestClass", "KxBrowseRequestClasz")},
        {"request class as response", renamed("KxReadResponseClass", "KxWriteRequestClass")},
        {"huge counts", patched(8, 0x7FFFFFFF).replace(12, 4, int32(0x7FFFFFFF))},
        {"rows beyond twice the records", patched(8, 9)},
        {"fewer rows than records", patched(8, 4)},
        {"negative records", patched(12, -1)},
        {"request row out of range", patched(16, 6)},
        {"request row below -1", patched(16, -2)},
        {"response on its own request", patched(20, 0)},
        {"response out of range", patched(20, 100)},
        // The first message's time stamp starts at 33; its last byte is the
        // kind of time, which Qt would read back as another time.
        {"unknown kind of time", QByteArray(bytes).replace(41, 1, "\x7f")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.file, bytes);
        QzibClientTraceModel loaded(100000);
        EXPECT_FALSE(load(loaded, c.file));
        EXPECT_EQ(loaded.rowCount(), 0);
    }
    {
        QzibClientTraceModel small(5); // more rows than the capacity
        EXPECT_FALSE(load(small, bytes));
    }
    for (int size = 0; size < bytes.size(); ++size) {
        QzibClientTraceModel loaded(100000);
        ASSERT_FALSE(load(loaded, bytes.left(size))) << size;
        EXPECT_EQ(loaded.rowCount(), 0);
    }
}

// An element that cannot be read inside a structure's array (a node id of
// an unknown kind): the structure reads on, but the file is refused, since
// the bytes after it are no longer where the fields expect them.
TEST(ClientTraceFile, AnUnreadableArrayElementRefusesTheFile)
{
    KxNodeIdClass node(0x0BADF00Du, 0x7777);
    KxReadValueIdClass id;
    id.setNodeId(&node);
    KxReadValueIdsClass ids(2);
    ids.setAt(0, &id);
    auto* request = new KxReadRequestClass;
    request->setNodesToRead(&ids);
    QzibClientTraceModel model(10);
    model.addRequest(record(629, request));
    transfer(model);
    const QByteArray bytes = saved(model);
    QzibClientTraceModel good(10);
    ASSERT_TRUE(load(good, bytes));
    const int at = bytes.indexOf(QByteArray::fromHex("77770badf00d"));
    ASSERT_GT(at, 2);
    QzibClientTraceModel loaded(10);
    EXPECT_FALSE(load(loaded, QByteArray(bytes).replace(at - 2, 2, QByteArray::fromHex("0009"))));
    EXPECT_EQ(loaded.rowCount(), 0);
}

// Saves a model in which some messages cannot be stored: the save succeeds,
// names them, and the file loads with those messages left without object.
std::unique_ptr<QzibClientTraceModel> loadedAfterASaveWithout(QzibClientTraceModel& model, const QStringList& unsaved)
{
    transfer(model);
    bool ok = false;
    const QByteArray bytes = saved(model, &ok);
    EXPECT_TRUE(ok);
    QStringList named = model.unsavedObjects();
    // The texts end with the row's time stamp, which the test does not know.
    for (QString& text : named)
        text.replace(QRegularExpression(QStringLiteral(" at [-0-9: .]+\\)$")), QStringLiteral(")"));
    EXPECT_EQ(named, unsaved);
    auto loaded = std::make_unique<QzibClientTraceModel>(10);
    EXPECT_TRUE(load(*loaded, bytes));
    return loaded;
}

// A Variant of `levels` nested arrays of one Variant each around a Double.
KxVariantClass* nestedArrays(int levels)
{
    auto* v = new KxVariantClass;
    v->setDouble(1.5);
    for (int i = 0; i < levels; ++i) {
        KxVariantsClass array(1);
        array.setAt(0, v);
        delete v;
        v = new KxVariantClass;
        v->setVariantArray(&array);
    }
    return v;
}

TEST(ClientTraceFile, AMessageThatCannotBeStoredIsSavedWithoutItsObjectAndNamed)
{
    QzibClientTraceModel model(10);
    model.addRequest(record(629, new QObject)); // no data form of its own
    auto loaded = loadedAfterASaveWithout(model, {"the request of row 1 (\"---> Read\")"});
    ASSERT_EQ(loaded->rowCount(), 1);
    EXPECT_EQ(loaded->shownRow(0)->record->request.object, nullptr);

    // Variants nested past the stack's limit (one more than a client can
    // send) deep inside a structure's array: the message is left out as a
    // whole, not stored cut short; the records around it are kept whole.
    const std::unique_ptr<KxVariantClass> deep(nestedArrays(ZIBKX_DECODER_MAX_NESTING_DEPTH));
    KxDataValueClass value;
    value.setValue(deep.get());
    KxDataValuesClass values(2);
    values.setAt(0, &value);
    auto* response = new KxReadResponseClass;
    response->setResults(&values);
    QzibClientTraceModel nested(10);
    QzibClientTraceRecord* before = record(629, new KxReadRequestClass);
    nested.addRequest(before);
    before->response.object = new KxReadResponseClass;
    nested.addResponse(before);
    QzibClientTraceRecord* read = record(629, new KxReadRequestClass);
    read->response.object = response;
    nested.addRequest(read);
    nested.addResponse(read);
    nested.addRequest(record(629, new KxReadRequestClass));
    auto nestedLoaded = loadedAfterASaveWithout(nested, {"the response of row 4 (\"<--- Read\")"});
    ASSERT_EQ(nestedLoaded->rowCount(), 5);
    for (int row : {0, 1, 2, 4})
        EXPECT_NE(nestedLoaded->shownRow(row)->kind == 0 ? nestedLoaded->shownRow(row)->record->request.object
                                                         : nestedLoaded->shownRow(row)->record->response.object,
                  nullptr)
            << row;
    EXPECT_EQ(nestedLoaded->shownRow(3)->record->response.object, nullptr);

    // A node id of an unknown kind (taken over from C) has no stored form:
    // the plain array holding it passes the failure on, also from inside a
    // structure's array. Its request row was dropped: the response's row
    // names it.
    ZibKx_NodeId strange;
    ZibKx_NodeId_Initialize(&strange);
    strange.IdentifierType = 9;
    KxNodeIdClass node(new KxNodeIdPrivate(&strange));
    KxReadValueIdClass item;
    item.setNodeId(&node);
    KxReadValueIdsClass items(3);
    items.setAt(1, &item);
    auto* request = new KxReadRequestClass;
    request->setNodesToRead(&items);
    QzibClientTraceModel strangeIds(1);
    QzibClientTraceRecord* strangeRead = record(629, request);
    strangeIds.addRequest(strangeRead);
    strangeRead->response.object = new KxReadResponseClass;
    strangeIds.addResponse(strangeRead);
    auto strangeLoaded = loadedAfterASaveWithout(strangeIds, {"the request of row 1 (\"<--- Read\")"});
    ASSERT_EQ(strangeLoaded->rowCount(), 1);
    EXPECT_EQ(strangeLoaded->shownRow(0)->record->request.object, nullptr);
    EXPECT_NE(strangeLoaded->shownRow(0)->record->response.object, nullptr);
    {
        KxNodeIdsClass nodes(2);
        nodes.setAt(0, &node);
        QByteArray direct;
        QDataStream stream(&direct, QIODevice::WriteOnly);
        EXPECT_FALSE(nodes.write(stream));
        EXPECT_EQ(stream.status(), QDataStream::WriteFailed);
    }

    // Only a stream that cannot be written fails the save.
    QByteArray fixed;
    QBuffer device(&fixed);
    device.open(QIODevice::ReadOnly);
    QDataStream out(&device);
    kxPrepareDataStream(out);
    QzibClientTraceModel empty(10);
    EXPECT_FALSE(empty.save(out));
}

TEST(ClientTraceFile, TheAcceptedClassesComeFromTheForwardedServices)
{
    const QStringList requests = kxClientTraceClassNames(false);
    const QStringList responses = kxClientTraceClassNames(true);
    EXPECT_TRUE(requests.contains(QStringLiteral("KxReadRequestClass")));
    EXPECT_FALSE(requests.contains(QStringLiteral("KxOpenSecureChannelRequestClass")));
    EXPECT_FALSE(requests.contains(QStringLiteral("KxResponseHeaderClass")));
    EXPECT_TRUE(responses.contains(QStringLiteral("KxResponseHeaderClass")));
    // The 33 forwarded services and the fault's response header: 67 classes.
    EXPECT_EQ(requests.size(), 33);
    EXPECT_EQ(responses.size(), 34);
    for (const QString& name : requests) {
        std::unique_ptr<QObject> object(kxCreateClientTraceObject(name, false));
        ASSERT_NE(object, nullptr) << name.toStdString();
        EXPECT_EQ(QLatin1String(object->metaObject()->className()), name);
        EXPECT_EQ(kxCreateClientTraceObject(name, true), nullptr);
    }
}

} // namespace
