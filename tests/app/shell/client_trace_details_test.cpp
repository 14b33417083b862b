// The client-trace pane of a client-test project: the details of the current
// row (its response only once transferred), the partner highlight, Clear,
// the filter dialog acting on the open project's trace with the filter pass
// under the wait cursor, the details tool bar's note of where the forwarding
// server listens, and the screenshot "client-trace.png".
#include "project_fixture.h"

#include <QtCore/QDir>
#include <QtTest/QAbstractItemModelTester>

#include <functional>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTreeView>

#include "filterdialog.h"
#include "kxarrays_generated.h"
#include "kxserver.h"
#include "kxstructures_generated.h"
#include "kxvariant.h"
#include "qzibclienttracemodel.h"
#include "qzibdetailsmodel.h"
#include "qzibplproject.h"
#include "qzibsettingsdialog.h"
#include "qzibsettingsmodel.h"

#include <QtCore/QRegularExpression>
#include <QtWidgets/QLabel>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include "zibkx_platform.h"
}

namespace {

class ClientTraceDetails : public ProjectTest {
protected:
    void SetUp() override
    {
        // The wrappers' arrays keep their elements in the stack's memory;
        // the program starts the platform layer in main, a test here.
        if (!ZibKx_ProxyStub_g_PlatformLayerCalltable) {
            ASSERT_EQ(ZibKx_P_Initialize(&platform), ZibKx_Good);
            ZibKx_ProxyStub_g_PlatformLayerCalltable = platform;
        }
        ProjectTest::SetUp();
        writeLaterStart();
        w = makeWindow();
        w->resize(1200, 800);
        const QString path = makeProject(false, "p", definitions(false, {}));
        ASSERT_TRUE(w->loadProject(descriptor(path)));
        trace = qobject_cast<QzibClientTraceModel*>(w->project()->clientTraceModel()->itemModel());
        ASSERT_NE(trace, nullptr);
        view = w->clientTraceTreeView();
        details = w->clientDetailsModel();
    }

    // A Read answered with an Int32 array, hooked; a Browse; a Read whose
    // response is still pending.
    void feed()
    {
        auto* read = new QzibClientTraceRecord(629);
        auto* request = new KxReadRequestClass;
        KxReadValueIdsClass ids(2);
        request->setNodesToRead(&ids);
        read->request.object = request;
        trace->addRequest(read);
        auto* response = new KxReadResponseClass;
        KxInt32sClass numbers(2);
        numbers.setAt(0, 5);
        numbers.setAt(1, 7);
        KxVariantClass variant;
        variant.setInt32Array(&numbers);
        KxDataValueClass value;
        value.setValue(&variant);
        KxDataValuesClass values(1);
        values.setAt(0, &value);
        response->setResults(&values);
        read->response.object = response;
        read->setHooked(true);
        trace->addResponse(read);

        auto* browse = new QzibClientTraceRecord(525);
        browse->request.object = new KxBrowseRequestClass;
        trace->addRequest(browse);
        browse->response.object = new KxBrowseResponseClass;
        trace->addResponse(browse);
        transfer();

        pending = new QzibClientTraceRecord(629);
        pending->request.object = new KxReadRequestClass;
        trace->addRequest(pending);
        transfer();
        pending->response.object = new KxReadResponseClass;
        trace->addResponse(pending); // queued, not transferred yet
    }

    void TearDown() override
    {
        w.reset();
        ProjectTest::TearDown();
        if (platform) {
            platform->CleanupTimers();
            ZibKx_P_Clean(&platform);
            ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
        }
    }

    void transfer() { QMetaObject::invokeMethod(trace, "internalAddData", Qt::DirectConnection); }

    // A loopback port the system just handed out.
    static int freePort()
    {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(a);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        close(s);
        return ntohs(a.sin_port);
    }

    void select(int row)
    {
        view->selectionModel()->setCurrentIndex(trace->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    QStringList topRows() const
    {
        QStringList rows;
        for (int r = 0; r < details->rowCount(); ++r)
            rows << details->index(r, 0).data().toString();
        return rows;
    }

    std::unique_ptr<QzibMainWindow> w;
    QzibClientTraceModel* trace = nullptr;
    QTreeView* view = nullptr;
    QzibDetailsModel* details = nullptr;
    QzibClientTraceRecord* pending = nullptr;
    ZibKx_P_CallTable* platform = nullptr;
};

TEST_F(ClientTraceDetails, TheCurrentRowShowsItsRecordAndItsPartnerIsHighlighted)
{
    QAbstractItemModelTester detailsTester(details, QAbstractItemModelTester::FailureReportingMode::Fatal);
    feed();
    ASSERT_EQ(trace->rowCount(), 5);
    select(1); // the Read's response
    EXPECT_EQ(topRows(), (QStringList{"Request", "Response"}));
    const QModelIndex response = details->index(1, 0);
    const QModelIndex results = details->index(1, 0, response);
    EXPECT_EQ(results.data().toString(), QStringLiteral("Results"));
    EXPECT_EQ(results.sibling(results.row(), 1).data().toString(), QStringLiteral("Size: 1"));
    EXPECT_TRUE(trace->shownRow(0)->highlighted);
    EXPECT_TRUE(trace->shownRow(1)->highlighted);

    // The pending response is not read before its row arrives.
    select(4);
    EXPECT_EQ(topRows(), QStringList{"Request"});
    EXPECT_FALSE(trace->shownRow(1)->highlighted);

    // A current index of no row empties the details.
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    EXPECT_EQ(details->rowCount(), 0);

    select(0);
    ASSERT_EQ(details->rowCount(), 2);
    w->m_pActClientTraceClear->trigger();
    EXPECT_EQ(details->rowCount(), 0);
    EXPECT_EQ(trace->rowCount(), 0);
    transfer(); // the pending response comes with the next transfer
    EXPECT_EQ(trace->rowCount(), 1);
}

// The details show records of the trace that is in the window: when another
// project comes, or the same one again, or none, the details of the old
// trace's current row go, with no row of the new trace selected.
TEST_F(ClientTraceDetails, AnotherProjectTheSameOneAgainOrNoneEmptiesTheDetails)
{
    QAbstractItemModelTester detailsTester(details, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString first = w->project()->projectDir().absolutePath();
    const QString other = makeProject(false, "other", definitions(false, {}));
    const struct {
        const char* name;
        std::function<void()> replace;
    } cases[] = {
        {"another project", [&] { ASSERT_TRUE(w->loadProject(descriptor(other))); }},
        {"the same project again", [&] { ASSERT_TRUE(w->loadProject(descriptor(first))); }},
        {"no project (New, then Cancel)",
         [&] {
             prompter.onDialog = [](QDialog*) { return int(QDialog::Rejected); };
             prompter.answers = {QMessageBox::Discard};
             w->m_pActNew->trigger();
             prompter.onDialog = nullptr;
             ASSERT_EQ(w->project(), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!w->project()) {
            ASSERT_TRUE(w->loadProject(descriptor(first)));
        }
        trace = qobject_cast<QzibClientTraceModel*>(w->project()->clientTraceModel()->itemModel());
        feed();
        select(1);
        ASSERT_EQ(topRows(), (QStringList{"Request", "Response"}));
        c.replace();
        EXPECT_EQ(details->rowCount(), 0);
        EXPECT_FALSE(view->currentIndex().isValid());
    }
}

TEST_F(ClientTraceDetails, TheFilterDialogFiltersTheOpenProjectsTraceUnderTheWaitCursor)
{
    feed();
    struct Progress : QzibClientTraceProgress {
        void begin() override
        {
            cursorDuring = QApplication::overrideCursor() != nullptr;
            ++passes;
        }
        void setValue(int percent) override { values << percent; }
        void end() override {}
        QList<int> values;
        int passes = 0;
        bool cursorDuring = false;
    };
    auto* dialog = w->findChild<FilterDialog*>();
    ASSERT_NE(dialog, nullptr);
    select(0);
    ASSERT_EQ(details->rowCount(), 2);
    emit dialog->sigFilterChanged({525});
    EXPECT_EQ(trace->rowCount(), 2);
    // The pass leaves no row current: no row's details stay either.
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_EQ(details->rowCount(), 0);
    EXPECT_EQ(trace->index(0, 1).data().toString(), QStringLiteral("---> Browse"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr); // the window's pass restored it

    // The percentages of a pass, each once.
    auto progress = std::make_shared<Progress>();
    trace->setFilterProgress(progress);
    emit dialog->sigFilterChanged(FilterDialog::defaultFilter());
    EXPECT_EQ(progress->passes, 1);
    EXPECT_EQ(progress->values, (QList<int>{20, 40, 60, 80, 100}));
    EXPECT_EQ(trace->rowCount(), 5);
}

TEST_F(ClientTraceDetails, EveryRowThatExpandAllOpensIsOpenForTheView)
{
    feed();
    w->detailsDepthBox()->setValue(-1);
    select(1);
    QTreeView* tree = nullptr;
    for (QTreeView* v : w->findChildren<QTreeView*>())
        if (v->model() == details)
            tree = v;
    ASSERT_NE(tree, nullptr);
    // Left on an open row closes it; on a row the view took for closed it
    // would only move to the parent (and the row would show a closed arrow).
    QList<QModelIndex> open{details->index(0, 0), details->index(1, 0)};
    int rows = 0;
    while (!open.isEmpty() && rows < 40) {
        const QModelIndex index = open.takeFirst();
        for (int r = 0; r < details->rowCount(index); ++r)
            if (details->rowCount(details->index(r, 0, index)) > 0)
                open << details->index(r, 0, index);
        ASSERT_TRUE(tree->isExpanded(index)) << index.data().toString().toStdString();
        tree->setCurrentIndex(index);
        QTest::keyClick(tree, Qt::Key_Left);
        EXPECT_FALSE(tree->isExpanded(index)) << index.data().toString().toStdString();
        tree->expand(index);
        ++rows;
    }
    EXPECT_GT(rows, 5);
}

TEST_F(ClientTraceDetails, ThePaneTellsWhereTheServerListensAndAChangedEndpointIsToldAtOnce)
{
    // A project of its own whose endpoint is on a port nobody holds.
    const QString url = QStringLiteral("zib.tcp://127.0.0.1:%1").arg(freePort());
    const QString path = makeProject(false, "listening");
    QByteArray settings = readFile(path + "/settings.xml");
    const QRegularExpression endpoint(QStringLiteral("(name=\"Endpoint URL\"[^>]* value=\")[^\"]*\""));
    ASSERT_TRUE(endpoint.match(QString::fromUtf8(settings)).hasMatch());
    writeFile(path + "/settings.xml", QString::fromUtf8(settings).replace(endpoint, "\\1" + url + "\"").toUtf8());
    ASSERT_TRUE(w->loadProject(descriptor(path)));
    ASSERT_TRUE(w->server() && w->server()->isRunning());
    EXPECT_TRUE(logText(w.get()).contains(
        QStringLiteral("KxServer::startup(): The forwarding server listens on \"%1\"").arg(url)));
    w->resize(1280, 720);
    auto* label = w->findChild<QLabel*>(QStringLiteral("Endpoint Label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Listening on ") + url);
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->isVisible(); }, 5000)) << "in the tool bar, not its overflow";

    // Applying another endpoint says at once that it waits for the next
    // opening, and where the server still listens; the same one says nothing.
    const QString key = QStringLiteral("/Client Test/Endpoint URL");
    auto* model = dynamic_cast<QzibSettingsModel*>(w->project()->settingsModel());
    ASSERT_NE(model, nullptr);
    QStringList told;
    prompter.onDialog = [&](QDialog* dialog) {
        auto* settingsDialog = qobject_cast<QzibSettingsDialog*>(dialog);
        EXPECT_NE(settingsDialog, nullptr);
        for (const QString& value : {url, QStringLiteral("zib.tcp://127.0.0.1:1")}) {
            model->setPendingValue(key, value);
            settingsDialog->btn_Apply->click();
            told << logText(w.get()).split('\n').filter(QStringLiteral("takes effect")).join('\n');
        }
        return QDialog::Rejected;
    };
    w->m_pActProjectProperties->trigger();
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.at(0).isEmpty()) << told.at(0).toStdString();
    EXPECT_TRUE(told.at(1).contains(QStringLiteral("The endpoint URL \"zib.tcp://127.0.0.1:1\" takes effect when the "
                                                   "project is opened again; the forwarding server still listens on "
                                                   "\"%1\"")
                                        .arg(url)))
        << told.at(1).toStdString();
}

TEST_F(ClientTraceDetails, Screenshot)
{
    feed();
    QDockWidget* dock = w->dock(4);
    ASSERT_FALSE(dock->isHidden());
    w->resizeDocks({dock}, {560}, Qt::Vertical);
    w->detailsDepthBox()->setValue(-1); // expand everything
    select(1);                          // the hooked Read's response stays current: its details, expanded
    // The Browse response selected: its request is the highlighted partner.
    view->selectionModel()->select(trace->index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    EXPECT_TRUE(trace->shownRow(2)->highlighted);
    EXPECT_EQ(topRows(), (QStringList{"Request", "Response"}));
    EXPECT_EQ(trace->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::magenta).lighter(150));
    // The whole time stamp shows, not only its date.
    const QString stamp = trace->index(0, 0).data().toString();
    EXPECT_EQ(stamp.size(), 23) << stamp.toStdString();
    EXPECT_GE(view->columnWidth(0), view->fontMetrics().horizontalAdvance(stamp));
    EXPECT_GE(view->columnWidth(0), 140);
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    const QPixmap shot = dock->grab();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(KX_SCREENSHOT_DIR "/client-trace.png")));
}

} // namespace
