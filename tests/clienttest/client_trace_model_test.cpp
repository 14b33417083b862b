// The client trace model: transfers with the capacity, the service filter,
// partners by identity after drops, clear, cell values, and records fed
// from many threads while the GUI thread transfers, clears and filters.
#include <gtest/gtest.h>

#include <QtCore/QAtomicInteger>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtTest/QAbstractItemModelTester>

#include <memory>
#include <thread>
#include <vector>

#include "kxclienttraceservices.h"
#include "qzibclienttracemodel.h"

// gtest finds this printer by argument-dependent lookup, so it must sit in Qt's namespace; failing
// QString and QStringList checks then print quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// A wrapper stand-in that counts its destructions: records free their objects.
QAtomicInteger<int> g_liveObjects{0};
// Each construction raises g_liveObjects and each destruction lowers it. The fixture's destructor
// expects zero, so every request and response object given to the model must be deleted once the
// model is gone.
class CountedObject : public QObject {
public:
    CountedObject() { g_liveObjects.ref(); }
    ~CountedObject() override { g_liveObjects.deref(); }
};

// These are request type ids from the service table; the rows show them as "Read" and "Browse".
const int kRead = 629;
const int kBrowse = 525;
const int kQueryFirst = 613; // named, but not in the default filter

class TraceModel : public ::testing::Test {
protected:
    // The fatal tester checks the model's consistency at each change. The two connections record
    // insertions and removals in the order they were signalled, so tests can tell that a drop came
    // before an insert.
    void make(int capacity)
    {
        model.reset(new QzibClientTraceModel(capacity));
        tester.reset(new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        QObject::connect(model.get(), &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            notices << QStringLiteral("removed %1-%2").arg(a).arg(b);
        });
        QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            notices << QStringLiteral("inserted %1-%2").arg(a).arg(b);
        });
    }
    // The tester is reset while the model it watches still exists. Resetting the model must then
    // free every counted object, including those of records still pending.
    ~TraceModel() override
    {
        tester.reset();
        model.reset();
        EXPECT_EQ(g_liveObjects.loadAcquire(), 0);
    }
    // Ownership of the record passes to the model. Its request becomes one row once transfer()
    // runs.
    QzibClientTraceRecord* request(int serviceId)
    {
        auto* record = new QzibClientTraceRecord(serviceId);
        record->request.object = new CountedObject;
        model->addRequest(record);
        return record;
    }
    // The same record goes back to the model, so each record yields two rows: its request, then
    // its response.
    void respond(QzibClientTraceRecord* record, bool hooked = false)
    {
        record->response.object = new CountedObject;
        record->setHooked(hooked);
        model->addResponse(record);
    }
    // Calls the model's slot by name, synchronously on this thread. Pending records become shown
    // rows only here, so each test picks the moment.
    void transfer() { QMetaObject::invokeMethod(model.get(), "internalAddData", Qt::DirectConnection); }
    // Column 1 holds an arrow plus the service name, e.g. "---> Read" for a request row and "<---
    // Read" for a response row.
    QString text(int row) const { return model->index(row, 1).data().toString(); }
    QStringList texts() const
    {
        QStringList list;
        for (int row = 0; row < model->rowCount(); ++row)
            list << text(row);
        return list;
    }

    std::unique_ptr<QzibClientTraceModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QStringList notices;
};

TEST_F(TraceModel, TheCapacityDropsTheOldestRowsBeforeTheNewComeIn)
{
    make(4);
    // Six pending rows at once: only the newest four are kept.
    QzibClientTraceRecord* first = request(kRead);
    // Three records give six pending rows. With capacity 4, the first Read's two rows are dropped
    // before anything is shown, so only one insert is signalled.
    respond(first);
    respond(request(kBrowse));
    respond(request(kRead));
    transfer();
    EXPECT_EQ(texts(), (QStringList{"---> Browse", "<--- Browse", "---> Read", "<--- Read"}));
    EXPECT_EQ(notices, QStringList{"inserted 0-3"});

    // Two more: the two oldest go from the top first, then the new come in.
    notices.clear();
    // 4 shown + 2 new = 6 > 4, so rows 0-1 are removed first and the new pair lands at rows 2-3.
    respond(request(kBrowse));
    transfer();
    EXPECT_EQ(notices, (QStringList{"removed 0-1", "inserted 2-3"}));
    EXPECT_EQ(texts(), (QStringList{"---> Read", "<--- Read", "---> Browse", "<--- Browse"}));
    // Two records remain, with two objects each; the record whose rows all left freed its objects.
    EXPECT_EQ(g_liveObjects.loadAcquire(), 4);
}

TEST_F(TraceModel, TheFilterChoosesTheShownRowsWhileAllRowsCountAgainstTheCapacity)
{
    make(4);
    EXPECT_FALSE(model->isModified());
    transfer(); // nothing pending: nothing changes
    EXPECT_FALSE(model->isModified());

    // All four rows are stored, but the default filter hides QueryFirst.
    respond(request(kRead));
    respond(request(kQueryFirst));
    transfer();
    EXPECT_TRUE(model->isModified());
    EXPECT_EQ(texts(), (QStringList{"---> Read", "<--- Read"}));

    // Setting a filter rebuilds the shown rows from every stored row, not only from new ones.
    model->setFilter({kRead, kQueryFirst});
    EXPECT_EQ(texts(), (QStringList{"---> Read", "<--- Read", "---> QueryFirst", "<--- QueryFirst"}));
    EXPECT_EQ(model->partnerRow(2), 3);

    // With no filter at all, no row passes.
    model->clearFilter();
    request(kRead);
    transfer();
    EXPECT_EQ(model->rowCount(), 0);

    // The hidden rows counted: the fifth row dropped the oldest, Read's request.
    model->setFilter({kRead});
    EXPECT_EQ(texts(), (QStringList{"<--- Read", "---> Read"}));
    // The shown "<--- Read" has no partner, because its request was the row dropped.
    EXPECT_EQ(model->partnerRow(0), -1);
}

TEST_F(TraceModel, PartnersAreFoundByIdentityAfterRowsWereDroppedFromTheTop)
{
    make(4);
    QzibClientTraceRecord* a = request(kRead);
    QzibClientTraceRecord* b = request(kBrowse);
    respond(b);
    respond(a);
    // Rows: A request 0, B request 1, B response 2, A response 3, so the partners cross.
    transfer();
    EXPECT_EQ(model->partnerRow(0), 3);
    EXPECT_EQ(model->partnerRow(1), 2);

    QzibClientTraceRecord* c = request(kRead);
    transfer(); // drops A's request
    EXPECT_EQ(texts(), (QStringList{"---> Browse", "<--- Browse", "<--- Read", "---> Read"}));
    EXPECT_EQ(model->partnerRow(0), 1);
    EXPECT_EQ(model->partnerRow(1), 0);
    EXPECT_EQ(model->partnerRow(2), -1); // its request is gone
    // Row 2 has no partner, so highlighting it marks no other row.
    model->setHighlighted(2, true);
    for (int row : {0, 1, 3})
        EXPECT_FALSE(model->shownRow(row)->highlighted) << row;

    respond(c);
    transfer(); // drops B's request; C's rows moved up by one
    EXPECT_EQ(model->partnerRow(0), -1);
    // After B's request is dropped, the rows are B response 0, A response 1, C request 2, C
    // response 3.
    EXPECT_EQ(model->partnerRow(2), 3);
    EXPECT_EQ(model->partnerRow(3), 2);

    QList<int> changed;
    QObject::connect(model.get(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { changed << from.row(); });
    // Highlighting a row marks its partner: row 3 lights row 2, and only row 2 signals
    // dataChanged.
    model->setHighlighted(3, true);
    EXPECT_TRUE(model->shownRow(2)->highlighted);
    EXPECT_EQ(changed, QList<int>{2});
    model->setHighlighted(3, false);
    EXPECT_FALSE(model->shownRow(2)->highlighted);
    // Rows outside 0..rowCount-1 must be ignored without a change that the fatal tester rejects.
    model->setHighlighted(-1, true);
    model->setHighlighted(4, true);
}

TEST_F(TraceModel, ClearKeepsThePendingRows)
{
    make(10);
    QzibClientTraceRecord* record = request(kRead);
    // The forwarding server holds the record while the call is in flight.
    record->acquire();
    transfer();
    // The flag is reset here so the next check shows that clear() itself sets it.
    model->setModified(false);
    QzibClientTraceRecord* late = request(kBrowse);
    // The shown Read request goes, but the untransferred Browse request stays pending and appears
    // at the next transfer.
    model->clear();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(model->isModified());
    // The dropped request row left the record to the server.
    respond(record);
    record->release();
    transfer();
    EXPECT_EQ(texts(), (QStringList{"---> Browse", "<--- Read"}));
    EXPECT_EQ(model->partnerRow(1), -1);
    respond(late);
    transfer();
    EXPECT_EQ(model->partnerRow(0), 2);
}

TEST_F(TraceModel, CellsShowTimeServiceAndTheColoursOfHooksAndHighlights)
{
    make(10);
    respond(request(kRead), true);
    // 4711 has no entry in the service table.
    respond(request(4711));
    transfer();
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Timestamp"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Service"));
    EXPECT_FALSE(model->headerData(0, Qt::Vertical).isValid());
    // An id without a name shows only the arrow; unknown ids pass no
    // default filter, so show everything here.
    model->setFilter({kRead, 4711});
    EXPECT_EQ(texts(), (QStringList{"---> Read", "<--- Read", "---> ", "<--- "}));
    // The timestamp is date, time and three-digit milliseconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(model->index(1, 0).data().toString())
                    .hasMatch());

    const QColor hooked = QColor(Qt::magenta).lighter(150);
    // The hooked flag was set before the response was added, yet the request row also shows the
    // hook colour.
    EXPECT_EQ(model->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), hooked);
    EXPECT_EQ(model->index(1, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    EXPECT_FALSE(model->index(2, 0).data(Qt::BackgroundRole).isValid());
    // Highlighting row 0 colours its partner, row 1, with the palette's highlight pair.
    model->setHighlighted(0, true);
    const QPalette palette = QGuiApplication::palette();
    EXPECT_EQ(model->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), palette.color(QPalette::Highlight));
    EXPECT_EQ(model->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), palette.color(QPalette::HighlightedText));
    // A filter pass clears the highlights.
    model->setFilter({kRead, 4711});
    EXPECT_EQ(model->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), hooked);
    // A cell offers exactly these three roles, and column 2 does not exist.
    EXPECT_EQ(model->itemData(model->index(2, 1)).keys(),
              (QList<int>{Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole}));
    EXPECT_FALSE(model->index(0, 2).isValid());
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
}

TEST_F(TraceModel, ManyThreadsAddWhileTheGuiThreadTransfersClearsAndFilters)
{
    // 8 threads × 200 records × 2 rows = 3200 rows, far over 300, so drops, clears and refilters
    // all race with the adders.
    make(300);
    std::vector<std::thread> adders;
    QAtomicInteger<int> running{8};
    for (int t = 0; t < 8; ++t) {
        adders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                QzibClientTraceRecord* record = new QzibClientTraceRecord(t % 2 ? kRead : kBrowse);
                // Holding the record keeps it alive between its two adds, even if the GUI thread
                // drops its request row meanwhile.
                record->acquire();
                record->request.object = new CountedObject;
                model->addRequest(record);
                record->response.object = new CountedObject;
                record->setHooked(i % 3 == 0);
                model->addResponse(record);
                record->release();
            }
            running.deref();
        });
    }
    int round = 0;
    while (running.loadAcquire() > 0) {
        transfer();
        // Every 7th round clears. Every 5th round refilters: Read only, or the default filter on
        // every 10th round.
        if (++round % 7 == 0)
            model->clear();
        if (round % 5 == 0)
            model->setFilter(round % 10 ? QSet<int>{kRead} : kxDefaultClientTraceFilter());
        // Every 13th row is highlighted and its colour read, so partner lookups run while rows are
        // being dropped.
        for (int row = 0; row < model->rowCount(); row += 13) {
            model->setHighlighted(row, true);
            model->index(row, 0).data(Qt::BackgroundRole);
        }
        // Only paces the GUI thread's rounds so that the adders get the queue
        // in between; the checks below hold for any interleaving.
        QThread::msleep(1);
    }
    for (std::thread& adder : adders)
        adder.join();
    // Joining first means this transfer sees every remaining pending record.
    transfer();
    model->setFilter(kxDefaultClientTraceFilter());
    EXPECT_LE(model->rowCount(), 300);
    // Each partner found must hold the same record as its row, whatever interleaving came before.
    for (int row = 0; row < model->rowCount(); ++row) {
        const int partner = model->partnerRow(row);
        if (partner >= 0) {
            EXPECT_EQ(model->shownRow(partner)->record, model->shownRow(row)->record);
        }
    }
}

TEST(ClientTraceServices, TheTableNamesThe37ServicesAndTheDefaultFilterThe35Boxes)
{
    ASSERT_EQ(kxClientTraceServiceCount(), 37);
    QSet<int> ids;
    for (int i = 0; i < kxClientTraceServiceCount(); ++i)
        ids.insert(kxClientTraceServices()[i].requestTypeId);
    // The ids are distinct. The default filter holds all of them except 613 (kQueryFirst) and 619.
    EXPECT_EQ(ids.size(), 37);
    QSet<int> expected = ids;
    expected.remove(613);
    expected.remove(619);
    EXPECT_EQ(kxDefaultClientTraceFilter(), expected);
}

} // namespace
