// A user's path through the whole program, in-process with its real
// environment (kxRunProgram, the storage plug-in, the script engine): copy a
// default project, import a small definitions file, point it at the loopback
// test server through Project > Settings, run, save, quit; start again with
// the project and find the URL, the results, the definitions and the dock
// layout.
#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSemaphore>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/shell_fixture.h"
#include "copydirectory.h"
#include "kxservicesupport.h"
#include "stack/support/raw_socket.h"
#include "kxprogram.h"
#include "qzibaddressspacemodel.h"
#include "qzibclienttracemodel.h"
#include "qzibconformancemodel.h"
#include "qzibdetailsmodel.h"
#include "qzibimportwizard.h"
#include "qzibobjectsmodel.h"
#include "qziboutputwidget.h"
#include "qzibscripthost.h"
#include "qzibplproject.h"
#include "qzibresultmodel.h"
#include "qzibresultnode.h"
#include "qzibsettingsdialog.h"
#include "qzibsettingsmodel.h"
#include "support/silent_peer.h"

namespace {

// kxtestserver on an ephemeral port of 127.0.0.1; it ends when its standard
// input closes. What it writes to standard error is kept: a line for each
// request as it arrives, with indented lines of what it carried below.
class TestServer {
public:
    // `options` such as {"--mode", "Read=fault:80020000"}; the one policy None
    // unless they name policies.
    explicit TestServer(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments{KX_TEST_SERVER, "--print-requests"};
        if (std::find(options.begin(), options.end(), "--policy") == options.end())
            arguments.insert(arguments.end(), {"--policy", "none"});
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(in[1]);
            close(out[0]);
            close(err[0]);
            execv(KX_TEST_SERVER, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_stdin = in[1];
        m_errors = std::thread([this, fd = err[0]] {
            char c = 0;
            std::string line;
            while (read(fd, &c, 1) == 1) {
                line += c;
                if (c != '\n')
                    continue;
                // Anything but its own lines (a sanitizer's report) goes on.
                if (line.rfind("request ", 0) != 0 && line.rfind("  ", 0) != 0 && line.rfind("Listening on ", 0) != 0)
                    std::cerr << line;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_errorText += line;
                line.clear();
            }
            close(fd);
        });
        // The first line is the port.
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        m_port = QString::fromStdString(line).toInt();
    }
    ~TestServer()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        if (m_errors.joinable())
            m_errors.join();
    }
    QString url() const { return QStringLiteral("zib.tcp://127.0.0.1:%1").arg(m_port); }
    // Ends the server now, as its end of input does (a held request or
    // reading let go), instead of at the object's end.
    void endInput()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        m_stdin = -1;
    }
    int port() const { return m_port; }
    // Whether a request of that type ("ReadRequest") arrived within `ms`;
    // the calling thread's events go on meanwhile.
    bool waitForRequest(const char* type, int ms)
    {
        const std::string line = std::string("request ") + type + "\n";
        return QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_errorText.find(line) != std::string::npos;
            },
            ms);
    }
    // The requests that arrived so far, in order, as --print-requests wrote them.
    QString requestText()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return QString::fromStdString(m_errorText);
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    std::thread m_errors;
    std::mutex m_mutex;
    std::string m_errorText;
};

using kxtest::SilentPeer;

char programName[] = "kxprobolex";

class UserPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt takes XDG_CONFIG_HOME once per process: the path is set too,
        // so that a test after another one in the same process starts from
        // its own settings, not from the window the test before left.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // A user who has started the program before and does not want the
        // start-up wizard.
        QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillane"),
                    QStringLiteral("Zib Kestrix Probolex"));
        s.setValue(QStringLiteral("MainWindow/FirstStart"), false);
        s.setValue(QStringLiteral("MainWindow/ShowStartupDialog"), false);
        s.sync();
    }

    // Starts the program on `project` and runs `steps` once the window is
    // shown; the steps end by closing the window. The program's exit code.
    // With `windowSize` set the program starts without the project, and the
    // window takes that size before the project comes through File > Open
    // Project..., as a user's window has its size when a project is opened:
    // the mode's first layout is made for it (the README's pictures).
    int runProgram(const QString& project, const std::function<void(QzibMainWindow*)>& steps)
    {
        QByteArray path = project.toLocal8Bit();
        char* argv[] = {programName, path.data(), nullptr};
        int argc = windowSize.isValid() ? 1 : 2;
        KxProgramSeams seams;
        seams.windowShown = [&](QzibMainWindow* w) {
            w->setPrompter(&prompter);
            QTimer::singleShot(0, w, [this, w, &steps, &project] {
                if (windowSize.isValid()) {
                    w->resize(windowSize);
                    EXPECT_TRUE(QTest::qWaitFor([&] { return w->size() == windowSize; }, 5000));
                    prompter.directories.push_back(project);
                    w->m_pActOpen->trigger();
                }
                steps(w);
                // A step that failed half-way still ends the program: a run
                // still going is stopped first, as closing waits for it.
                if (w->isVisible()) {
                    if (w->runState() != QzibMainWindowInterface::Idle) {
                        QMetaObject::invokeMethod(w, "sltStopRun");
                        EXPECT_TRUE(
                            QTest::qWaitFor([w] { return w->runState() == QzibMainWindowInterface::Idle; }, 60000));
                    }
                    prompter.answers.push_back(QMessageBox::Discard);
                    w->close();
                }
            });
        };
        return kxRunProgram(argc, argv, seams);
    }

    // A picture of the window in the build tree's screenshots/; with
    // KX_QUICK_START_PICTURES naming a directory, there too. The README's
    // pictures are made so, into docs/, by the build target
    // quick-start-pictures (tests/app/CMakeLists.txt).
    static void saveWindowPicture(QWidget* w, const char* name)
    {
        const QImage picture = w->grab().toImage();
        QStringList directories{QStringLiteral(KX_SCREENSHOT_DIR)};
        if (!qEnvironmentVariableIsEmpty("KX_QUICK_START_PICTURES"))
            directories << qEnvironmentVariable("KX_QUICK_START_PICTURES");
        for (const QString& directory : directories) {
            QDir().mkpath(directory);
            const QString path = directory + QLatin1Char('/') + QLatin1String(name);
            EXPECT_TRUE(picture.save(path)) << path.toStdString();
        }
    }

    // A copy of the default project beside the program.
    QString copyDefaultProject(const char* name)
    {
        const QString path = m_work.filePath(QLatin1String(name));
        EXPECT_TRUE(QDir().mkpath(path));
        copyDirectory(QDir(path), QDir(QStringLiteral(KX_PROGRAM_DIR "/") + QLatin1String(name)));
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/settings.xml")));
        return path;
    }

    // Two units and three test cases, with their scripts in maintree/.
    QString writeDefinitions(const QString& project, bool server)
    {
        const QString script =
            QStringLiteral("var url = readSetting('%2');\n"
                           "var channel = new KxChannel();\n"
                           "var status = channel.connect(url);\n"
                           "print('%1 connect: ' + status);\n"
                           "if (status.isGood()) addLog('connected', status); else addError('not connected', status);\n"
                           "channel.disconnect();\n");
        const struct {
            const char* unit;
            const char* name;
        } cases[] = {{"U1", "First.js"}, {"U1", "Second.js"}, {"U2", "Third.js"}};
        QMap<QString, QString> units;
        for (const auto& c : cases) {
            const QString file = QStringLiteral("G/%1/%2").arg(QLatin1String(c.unit), QLatin1String(c.name));
            writeFile(project + QStringLiteral("/maintree/") + file,
                      script.arg(QLatin1String(c.name), urlKey(server)).toUtf8());
            units[QLatin1String(c.unit)] +=
                QStringLiteral("<TestCase name=\"%1\" description=\"about %1\"><TestCaseParameters>"
                               "<TestCaseParameter key=\"ClassName\"><Value type=\"10\" data=\"QzibScriptTestCase\"/>"
                               "</TestCaseParameter><TestCaseParameter key=\"FileName\"><Value type=\"10\" "
                               "data=\"%2\"/></TestCaseParameter></TestCaseParameters></TestCase>")
                    .arg(QLatin1String(c.name), file);
        }
        QString unitElements;
        for (auto u = units.cbegin(); u != units.cend(); ++u)
            unitElements += QStringLiteral("<ConformanceUnit name=\"%1\" description=\"unit\" category=\"Base\">"
                                           "<TestCases>%2</TestCases></ConformanceUnit>")
                                .arg(u.key(), u.value());
        const QString definitions =
            m_work.filePath(server ? QStringLiteral("server-defs.xml") : QStringLiteral("client-defs.xml"));
        writeFile(definitions,
                  QStringLiteral("<KxProfiles><ProjectInfo ProjectType=\"%1\" Version=\"0.9.9.011\"/>"
                                 "<Categories><Category name=\"Base\" description=\"\"/></Categories>"
                                 "<ConformanceGroups><ConformanceGroup name=\"G\" description=\"group\">"
                                 "<ConformanceUnits>%2</ConformanceUnits></ConformanceGroup></ConformanceGroups>"
                                 "<Profiles/></KxProfiles>")
                      .arg(server ? QStringLiteral("ServerProject") : QStringLiteral("ClientProject"), unitElements)
                      .toUtf8());
        return definitions;
    }

    // The setting that names the server the scripts connect to.
    static QString urlKey(bool server)
    {
        return server ? QStringLiteral("/Server Test/Server URL")
                      : QStringLiteral("/Client Test/Underlying Server URL");
    }

    static QString urlSetting(QzibMainWindow* w, bool server)
    {
        auto* settings = dynamic_cast<QzibSettingsModel*>(w->project()->settingsModel());
        return settings ? settings->value(urlKey(server), false).toString() : QString();
    }

    // Project > Settings: `steps` run in the dialog once it is the active
    // modal window; the dialog gives up (Cancel) after a deadline. Whether it
    // was shown.
    bool inSettingsDialog(QzibMainWindow* w, const std::function<void(QzibSettingsDialog*)>& steps)
    {
        bool shown = false;
        prompter.onDialog = [&](QDialog* d) {
            auto* dialog = qobject_cast<QzibSettingsDialog*>(d);
            if (!dialog)
                return int(QDialog::Rejected);
            QTimer poll;
            const QDeadlineTimer deadline(30000);
            QObject::connect(&poll, &QTimer::timeout, dialog, [&] {
                if (QApplication::activeModalWidget() != dialog) {
                    if (deadline.hasExpired())
                        dialog->reject();
                    return;
                }
                poll.stop();
                shown = true;
                steps(dialog);
            });
            poll.start(10);
            return d->exec();
        };
        w->m_pActProjectProperties->trigger();
        prompter.onDialog = nullptr;
        return shown;
    }

    // As a user does it: Project > Settings, the folder, the URL's value, Ok.
    void setUrlThroughDialog(QzibMainWindow* w, bool server, const QString& url)
    {
        setThroughDialog(w, urlKey(server), url);
        EXPECT_EQ(urlSetting(w, server), url);
    }

    // Project > Settings, the key's folder, its value, Ok.
    void setThroughDialog(QzibMainWindow* w, const QString& key, const QVariant& value)
    {
        const QStringList path = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        bool edited = false;
        const bool shown = inSettingsDialog(w, [&](QzibSettingsDialog* dialog) {
            QAbstractItemModel* tree = dialog->tv_Navigate->model();
            QModelIndex folder;
            for (int i = 0; i + 1 < path.size(); ++i) {
                QModelIndex next;
                for (int r = 0; r < tree->rowCount(folder) && !next.isValid(); ++r)
                    if (tree->index(r, 0, folder).data().toString() == path.at(i))
                        next = tree->index(r, 0, folder);
                folder = next;
            }
            dialog->tv_Navigate->setCurrentIndex(folder);
            QAbstractItemModel* details = dialog->tv_Details->model();
            for (int r = 0; details && r < details->rowCount(); ++r)
                if (details->index(r, 0).data().toString() == path.last())
                    edited = details->setData(details->index(r, 1), value);
            dialog->btn_Ok->click();
        });
        EXPECT_TRUE(shown) << "the settings dialog was not shown modally";
        EXPECT_TRUE(edited) << "no " << key.toStdString() << " in the settings dialog";
    }

    static QVariant setting(QzibMainWindow* w, const QString& key)
    {
        auto* settings = dynamic_cast<QzibSettingsModel*>(w->project()->settingsModel());
        return settings ? settings->value(key, false) : QVariant();
    }

    void importThrough(QzibMainWindow* w, const QString& definitions)
    {
        prompter.onDialog = [definitions](QDialog* d) {
            auto* wizard = qobject_cast<QzibImportWizard*>(d);
            if (!wizard)
                return int(QDialog::Rejected);
            wizard->setField(QStringLiteral("select.csv"), false);
            wizard->setField(QStringLiteral("select.xml"), true);
            wizard->setField(QStringLiteral("xml.filepath"), definitions);
            wizard->accept();
            return int(QDialog::Accepted);
        };
        w->m_pActImport->trigger();
        prompter.onDialog = nullptr;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        f.write(bytes);
    }

    // The result tree as "name/type" lines, indented by depth; log entries
    // below the test cases are left out (their time stamps differ).
    static QString resultTree(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex(), int depth = 0)
    {
        QString text;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            const auto* node = static_cast<QzibResultNode*>(i.internalPointer());
            if (node->type() == QzibResultNode::Log)
                continue;
            text += QString(2 * depth, QLatin1Char(' ')) + i.data().toString() + QLatin1Char('/') +
                    QString::number(node->type()) + QLatin1Char('\n') + resultTree(model, i, depth + 1);
        }
        return text;
    }

    // The test cases' result types by name (rows named "*.js").
    static QMap<QString, int> testCaseResults(const QAbstractItemModel* model,
                                              const QModelIndex& parent = QModelIndex())
    {
        QMap<QString, int> results;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            const auto* node = static_cast<QzibResultNode*>(i.internalPointer());
            if (node->type() == QzibResultNode::Log)
                continue;
            if (i.data().toString().endsWith(QLatin1String(".js")))
                results.insert(i.data().toString(), node->type());
            else
                for (auto [name, type] : testCaseResults(model, i).toStdMap())
                    results.insert(name, type);
        }
        return results;
    }

    // The report rows below the test case `name` as "name|message|status".
    static QStringList rowsOf(const QAbstractItemModel* model, const QString& name,
                              const QModelIndex& parent = QModelIndex())
    {
        QStringList rows;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            if (i.data().toString() != name) {
                rows << rowsOf(model, name, i);
                continue;
            }
            for (int k = 0; k < model->rowCount(i); ++k)
                rows << QStringList{model->index(k, 0, i).data().toString(), model->index(k, 2, i).data().toString(),
                                    model->index(k, 3, i).data().toString()}
                            .join(QLatin1Char('|'));
        }
        return rows;
    }

    static QStringList conformanceNames(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex())
    {
        QStringList names;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            names << i.data().toString() + QLatin1Char('{') + conformanceNames(model, i).join(QLatin1Char(',')) +
                         QLatin1Char('}');
        }
        return names;
    }

    // The sizes of the docks on screen (of tabbed docks the one in front).
    static QMap<int, QSize> dockSizes(QzibMainWindow* w)
    {
        QMap<int, QSize> sizes;
        for (int i = 0; i < 9; ++i)
            if (w->dock(i)->isVisible() && !w->dock(i)->visibleRegion().isEmpty())
                sizes.insert(i, w->dock(i)->size());
        return sizes;
    }

    static bool sameLayout(const QMap<int, QSize>& a, const QMap<int, QSize>& b)
    {
        if (a.keys() != b.keys())
            return false;
        for (int i : a.keys()) {
            const QSize d = a.value(i) - b.value(i);
            if (qAbs(d.width()) > 4 || qAbs(d.height()) > 4)
                return false;
        }
        return true;
    }

    static QString text(const QMap<int, QSize>& sizes)
    {
        QStringList parts;
        for (int i : sizes.keys())
            parts << QStringLiteral("%1:%2x%3").arg(i).arg(sizes.value(i).width()).arg(sizes.value(i).height());
        return parts.join(QLatin1Char(' '));
    }

    // The user's own dock sizes: a side dock and the bottom (or top) one.
    static void dragDocks(QzibMainWindow* w, bool server)
    {
        if (server) {
            w->resizeDocks({w->dock(2)}, {280}, Qt::Horizontal);
            w->resizeDocks({w->dock(5)}, {130}, Qt::Vertical);
        } else {
            w->resizeDocks({w->dock(4)}, {160}, Qt::Vertical);
            w->resizeDocks({w->dock(2)}, {250}, Qt::Horizontal);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    FakePrompter prompter;
    QSize windowSize;
    QTemporaryDir m_config;
    QTemporaryDir m_work;
};

TEST_F(UserPath, ServerProjectIsRunSavedAndFoundAgainAfterARestart)
{
    TestServer server;
    ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
    const QString project = copyDefaultProject("ServerProject");
    const QString definitions = writeDefinitions(project, true);

    QString results, names;
    QMap<int, QSize> layout;
    const int firstExit = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        setUrlThroughDialog(w, true, server.url());
        importThrough(w, definitions);
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        ASSERT_EQ(conformance->rowCount(), 1);
        names = conformanceNames(conformance).join(QLatin1Char(' '));
        // Every test case checked, then the whole run.
        conformance->setData(conformance->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        w->m_pActStartDebugRun->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->m_pActStopRun->isEnabled(); }, 120000));
        const QAbstractItemModel* model = w->project()->resultModel();
        EXPECT_TRUE(QTest::qWaitFor([&] { return resultTree(model).count(QStringLiteral("/5\n")) >= 3; }, 60000))
            << resultTree(model).toStdString();
        results = resultTree(model);
        dragDocks(w, true);
        layout = dockSizes(w);
        w->m_pActSaveAll->trigger();
        EXPECT_FALSE(w->project()->isModified());
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(firstExit, 0);
    EXPECT_TRUE(results.contains(QStringLiteral("First.js/5"))) << results.toStdString();
    EXPECT_TRUE(results.contains(QStringLiteral("Third.js/5"))) << results.toStdString();
    EXPECT_EQ(results.count(QStringLiteral(".js/5")), 3) << results.toStdString();
    EXPECT_TRUE(prompter.asked.filter(QStringLiteral("Error saving project")).isEmpty())
        << prompter.asked.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/results.xml")));

    const int secondExit = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        EXPECT_EQ(conformanceNames(w->project()->conformanceModel()).join(QLatin1Char(' ')), names);
        EXPECT_EQ(urlSetting(w, true), server.url());
        EXPECT_EQ(resultTree(w->project()->resultModel()), results);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sameLayout(dockSizes(w), layout); }, 30000))
            << text(dockSizes(w)).toStdString() << " / saved " << text(layout).toStdString();
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/user-path-server-after-restart.png"));
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(secondExit, 0);
    EXPECT_TRUE(prompter.asked.filter(QStringLiteral("Project is modified")).isEmpty())
        << "nothing was left unsaved: " << prompter.asked.join('\n').toStdString();
}

TEST_F(UserPath, ClientProjectRunsTheEditedScriptAndKeepsItsOwnLayout)
{
    TestServer server;
    ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
    const QString project = copyDefaultProject("ClientProject");
    const QString definitions = writeDefinitions(project, false);

    QString names;
    QMap<int, QSize> layout;
    const int firstExit = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        EXPECT_EQ(w->dockWidgetArea(w->dock(4)), Qt::TopDockWidgetArea) << "the client-test layout";
        setUrlThroughDialog(w, false, server.url());
        importThrough(w, definitions);
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        ASSERT_EQ(conformance->rowCount(), 1);
        names = conformanceNames(conformance).join(QLatin1Char(' '));
        // The first test case in the editor, run from there.
        const QModelIndex unit = conformance->index(0, 0, conformance->index(0, 0));
        const QModelIndex first = conformance->index(0, 0, conformance->index(0, 0, unit));
        ASSERT_EQ(first.data().toString(), QStringLiteral("First.js"));
        ASSERT_TRUE(QMetaObject::invokeMethod(w, "sltScriptTestActivated", Q_ARG(QModelIndex, first)));
        w->m_pActStartCurrent->trigger();
        QTextEdit* output = w->outputWidget()->textEdit();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return output->toPlainText().contains(QStringLiteral("First.js connect: Good")); }, 60000))
            << output->toPlainText().toStdString();
        // The script goes on after its output (the log, the disconnect):
        // the run has ended before the project is saved and the program quits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->runState() == QzibMainWindowInterface::Idle; }, 120000));
        dragDocks(w, false);
        layout = dockSizes(w);
        w->m_pActSaveAll->trigger();
        EXPECT_FALSE(w->project()->isModified());
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(firstExit, 0);
    EXPECT_TRUE(prompter.asked.filter(QStringLiteral("Error saving project")).isEmpty())
        << prompter.asked.join('\n').toStdString();

    const int secondExit = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        EXPECT_EQ(conformanceNames(w->project()->conformanceModel()).join(QLatin1Char(' ')), names);
        EXPECT_EQ(urlSetting(w, false), server.url());
        EXPECT_TRUE(QTest::qWaitFor([&] { return sameLayout(dockSizes(w), layout); }, 30000))
            << text(dockSizes(w)).toStdString() << " / saved " << text(layout).toStdString();
        EXPECT_TRUE(w->dock(7)->isHidden()) << "the client layout keeps the Objects dock away";
        QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
        w->grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/user-path-client-after-restart.png"));
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(secondExit, 0);
    EXPECT_TRUE(prompter.asked.filter(QStringLiteral("Project is modified")).isEmpty())
        << prompter.asked.join('\n').toStdString();
}

TEST_F(UserPath, ANewProjectHasItsCertificatesAndItsBrowserConnectsWithPolicyNone)
{
    // The build made the files; the sources hold no key.
    QDirIterator sources(QStringLiteral(KX_DEFAULT_PROJECTS), {QStringLiteral("*.pem")}, QDir::Files,
                         QDirIterator::Subdirectories);
    EXPECT_FALSE(sources.hasNext()) << sources.next().toStdString();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QString client = copyDefaultProject("ClientProject");
    for (const char* file :
         {"pki/own/server.der", "pki/own/server.pem", "pki/trusted/server.der", "pki/crl/revocation.crl"})
        EXPECT_TRUE(QFileInfo::exists(client + QLatin1Char('/') + QLatin1String(file))) << file;
    EXPECT_EQ(QFile::permissions(client + QStringLiteral("/pki/own/server.pem")) & others, 0);

    TestServer server;
    ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
    const QString project = copyDefaultProject("ServerProject");
    for (const char* file : {"pki/own/client.der", "pki/own/client.pem", "pki/server/server.der",
                             "pki/trusted/server.der", "pki/crl/revocation.crl"})
        EXPECT_TRUE(QFileInfo::exists(project + QLatin1Char('/') + QLatin1String(file))) << file;
    const QString key = project + QStringLiteral("/pki/own/client.pem");
    EXPECT_EQ(QFile::permissions(key) & others, 0);
    EXPECT_TRUE(QFile::permissions(key) & QFileDevice::ReadOwner);

    QString message;
    QStringList rows;
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        setUrlThroughDialog(w, true, server.url());
        EXPECT_TRUE(inSettingsDialog(w, [&](QzibSettingsDialog* dialog) {
            // What the dialog does on showing itself is over before the click.
            QCoreApplication::processEvents();
            dialog->btn_Browse->click();
            message = dialog->lb_Description->text();
            if (QAbstractItemModel* model = dialog->browserModel())
                for (int r = 0; r < model->rowCount(); ++r)
                    rows << model->index(r, 0).data().toString();
            dialog->btn_Cancel->click();
        }));
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Browser Connected"))) << message.toStdString();
    EXPECT_EQ(rows, QStringList({"Objects", "Types", "Views"}));
}

// The shipped starter tests, as they are, through the program: all pass
// against the test server; against one that misbehaves exactly the test
// cases that rely on what it breaks fail, each with a report that names
// what went wrong.
const QStringList kShippedServerTests = {
    "FindServers.js",     "GetEndpoints.js",         "CreateSession.js",       "ActivateSession.js",
    "CloseSession.js",    "CallOnClosedSession.js",  "ReadServerStatus.js",    "ReadValue.js",
    "ReadInvalidNode.js", "ReadInvalidAttribute.js", "WriteAndReadBack.js",    "WriteReadOnlyNode.js",
    "Browse.js",          "BrowseNext.js",           "TranslateBrowsePath.js", "CallMethod.js",
    "DataChange.js",      "ReadRawHistory.js"};

// The shipped project against a server that `options` set up, run once with
// every test case ticked: the test cases' results, the texts of their
// failure, warning and log rows, and the requests the server saw.
struct ShippedRun {
    QMap<QString, int> results;
    QMap<QString, QString> failures;
    QMap<QString, QString> warnings;
    QMap<QString, QString> logs;
    QString requests;

    // The requests of a type ("WriteRequest"), each as its indented lines
    // ("TimeoutHint 10000", "write ns=1;s=Number Int32 43").
    QList<QStringList> arrived(const QString& type) const
    {
        QList<QStringList> found;
        QStringList* current = nullptr;
        for (const QString& line : requests.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("request "))) {
                current = nullptr;
                if (line.mid(8) == type) {
                    found.append(QStringList());
                    current = &found.last();
                }
            } else if (current && line.startsWith(QLatin1String("  "))) {
                current->append(line.mid(2));
            }
        }
        return found;
    }
    // The values written to a node ("Int32 43"), in order.
    QStringList writes(const QString& node) const
    {
        QStringList values;
        for (const QStringList& request : arrived(QStringLiteral("WriteRequest")))
            for (const QString& line : request)
                if (line.startsWith(QStringLiteral("write ") + node + QLatin1Char(' ')))
                    values << line.mid(7 + node.size());
        return values;
    }
};

class ShippedServerTests : public UserPath {
protected:
    // `timeoutHint` (ms, or a text as a user may type it), unless null or 0,
    // replaces the project's DefaultTimeoutHint first; `inWindow` runs after
    // the run, before the program quits.
    ShippedRun run(const std::vector<std::string>& options, const QVariant& timeoutHint = QVariant(),
                   const std::function<void(QzibMainWindow*)>& inWindow = {})
    {
        ShippedRun outcome;
        TestServer server(options);
        EXPECT_GT(server.port(), 0) << "the loopback test server did not start";
        if (server.port() <= 0)
            return outcome;
        QTemporaryDir work;
        const QString project = work.filePath(QStringLiteral("ServerProject"));
        QDir().mkpath(project);
        copyDirectory(QDir(project), QDir(QStringLiteral(KX_PROGRAM_DIR "/ServerProject")));
        const bool shipped = !editCopy;
        if (editCopy)
            editCopy(project);
        const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
            ASSERT_NE(w->project(), nullptr);
            if (shipped) {
                EXPECT_EQ(setting(w, kTimeoutHintKey).toUInt(), 10000u) << "the shipped timeout hint";
            }
            setUrlThroughDialog(w, true, urlInstead.isEmpty() ? server.url() : urlInstead);
            if (!timeoutHint.isNull() && timeoutHint.toString() != QLatin1String("0")) {
                setThroughDialog(w, kTimeoutHintKey, timeoutHint);
                EXPECT_EQ(setting(w, kTimeoutHintKey).toString(), timeoutHint.toString());
            }
            QzibConformanceModel* conformance = w->project()->conformanceModel();
            for (int r = 0; r < conformance->rowCount(); ++r)
                conformance->setData(conformance->index(r, 0), Qt::Checked, Qt::CheckStateRole);
            // The run returns when it has ended. One that does not end by
            // itself (a wait with no limit) is stopped, so that the test
            // fails instead of waiting for it.
            QTimer watchdog;
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, [w] {
                ADD_FAILURE() << "the run did not end by itself within " << kRunLimitMs << " ms";
                w->m_pActStopRun->trigger();
            });
            watchdog.start(kRunLimitMs);
            w->m_pActStartDebugRun->trigger();
            watchdog.stop();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w->m_pActStopRun->isEnabled(); }, 300000));
            const QAbstractItemModel* model = w->project()->resultModel();
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return testCaseResults(model).size() >= kShippedServerTests.size(); }, 60000));
            outcome.results = testCaseResults(model);
            outcome.failures = reportTexts(model, QzibResultNode::Failed);
            outcome.warnings = reportTexts(model, QzibResultNode::Warning);
            outcome.logs = reportTexts(model, QzibResultNode::Log);
            if (inWindow)
                inWindow(w);
            prompter.answers.push_back(QMessageBox::Discard);
            w->m_pActQuit->trigger();
        });
        EXPECT_EQ(exitCode, 0);
        outcome.requests = server.requestText();
        return outcome;
    }

    // Exactly the test cases of `failing` failed, each with a report that
    // holds the texts given for it, and none with an exception.
    static void expectFailing(const ShippedRun& outcome, const QMap<QString, QStringList>& failing)
    {
        QStringList sorted = kShippedServerTests;
        sorted.sort();
        EXPECT_EQ(outcome.results.keys(), sorted);
        for (const QString& name : kShippedServerTests) {
            SCOPED_TRACE(name.toStdString());
            const QString failures = outcome.failures.value(name);
            EXPECT_EQ(outcome.results.value(name, -1),
                      failing.contains(name) ? QzibResultNode::Failed : QzibResultNode::Passed)
                << failures.toStdString();
            for (const QString& text : failing.value(name))
                EXPECT_TRUE(failures.contains(text)) << text.toStdString() << " not in " << failures.toStdString();
            EXPECT_FALSE(failures.contains(QLatin1String("TypeError"))) << failures.toStdString();
        }
    }

    // The message and status texts of the reports of a type below each test
    // case, one per line; a long message that the result row wraps is
    // joined again.
    static QMap<QString, QString> reportTexts(const QAbstractItemModel* model, int type,
                                              const QModelIndex& parent = QModelIndex())
    {
        QMap<QString, QString> texts;
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            if (!i.data().toString().endsWith(QLatin1String(".js"))) {
                texts.insert(reportTexts(model, type, i));
                continue;
            }
            QString text;
            for (int k = 0; k < model->rowCount(i); ++k) {
                const QModelIndex report = model->index(k, 0, i);
                if (static_cast<QzibResultNode*>(report.internalPointer())->type() == type)
                    text += model->index(k, 2, i).data().toString().replace(QLatin1String(" \n"), QLatin1String(" ")) +
                            QLatin1Char(' ') + model->index(k, 3, i).data().toString() + QLatin1Char('\n');
            }
            texts.insert(i.data().toString(), text);
        }
        return texts;
    }

    static constexpr const char* kTimeoutHintKey = "/Kx Settings/Session/DefaultTimeoutHint";
    // The longest a run of these tests takes, with room for a loaded machine.
    static constexpr int kRunLimitMs = 180000;
    // Changes the copy of the shipped project before the program opens it.
    std::function<void(const QString& project)> editCopy;
    // The URL the project is given in place of the test server's.
    QString urlInstead;
};

// The server also offers secure endpoints, listed before the one the
// project's channel uses; each has an anonymous token of its own, and the
// server refuses the token of another endpoint.
TEST_F(ShippedServerTests, AllPassAgainstASoundServer)
{
    windowSize = QSize(1600, 1000);
    const ShippedRun outcome = run({"--policy", "basic256", "--policy", "none"}, 0, [](QzibMainWindow* w) {
        // The window of the README's quick start: the ticked tests and their
        // results in front, expanded. The results as the README says: one
        // row for the run, collapsed, which * opens all the way.
        for (QDockWidget* dock : w->findChildren<QDockWidget*>()) {
            if (dock->windowTitle() == QLatin1String("Conformance Units")) {
                dock->raise();
                for (QTreeView* view : dock->findChildren<QTreeView*>())
                    view->expandAll();
            }
            if (dock->windowTitle() != QLatin1String("Results"))
                continue;
            dock->raise();
            const QList<QTreeView*> views = dock->findChildren<QTreeView*>();
            ASSERT_EQ(views.size(), 1);
            QTreeView* view = views.first();
            const QModelIndex runRow = view->model()->index(0, 0);
            EXPECT_EQ(view->model()->rowCount(), 1);
            EXPECT_EQ(runRow.data().toString(), QStringLiteral("Debug Run1"));
            EXPECT_FALSE(view->isExpanded(runRow));
            view->setCurrentIndex(runRow);
            QTest::keyClick(view, Qt::Key_Asterisk);
            const QModelIndex unitRow = view->model()->index(0, 0, view->model()->index(0, 0, runRow));
            EXPECT_TRUE(view->isExpanded(unitRow));
            EXPECT_TRUE(view->isExpanded(view->model()->index(0, 0, unitRow))) << "the first test case";
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        saveWindowPicture(w, "quick-start-server-test.png");
    });
    expectFailing(outcome, {});
    // The server is left as the tests found it: the variable written gets
    // its old value back, and the read-only state is offered only the value
    // it holds.
    EXPECT_EQ(outcome.writes(QStringLiteral("ns=1;s=Number")), QStringList({"Int32 43", "Int32 42"}));
    EXPECT_EQ(outcome.writes(QStringLiteral("ns=0;i=2259")), QStringList({"Int32 0"}));
}

// What a correct server may do: a keep-alive before the first data change,
// and a Root folder with more references than a page of 10, which each
// Browse lists in another order.
TEST_F(ShippedServerTests, AllPassAgainstASoundServerThatKeepsAliveFirstAndListsManyReferencesInChangingOrder)
{
    const ShippedRun outcome =
        run({"--mode", "Publish=keepalivefirst", "--mode", "manyreferences", "--mode", "Browse=rotatereferences"});
    expectFailing(outcome, {});
    EXPECT_TRUE(outcome.logs.value("DataChange.js").contains("The data change came after 1 keep-alive(s)"))
        << outcome.logs.value("DataChange.js").toStdString();
    EXPECT_TRUE(outcome.logs.value("BrowseNext.js").contains("15 reference(s) of the Root folder"))
        << outcome.logs.value("BrowseNext.js").toStdString();
}

TEST_F(ShippedServerTests, FailWhereTheServerMisbehaves)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
        QMap<QString, QStringList> failing;
    } cases[] = {
        {"faults, a wrong type and a bad ServiceResult",
         {"--mode", "Read=fault:80020000", "--mode", "Browse=wrongtype", "--mode", "HistoryRead=result:80010000",
          "--mode", "Call=fault:80750000"},
         {{"CallOnClosedSession.js", {}},
          {"ReadServerStatus.js", {"Read ServiceResult: BadInternalError"}},
          {"DataChange.js", {"Read ServiceResult: BadInternalError"}},
          {"ReadValue.js", {}},
          {"ReadInvalidNode.js", {}},
          {"ReadInvalidAttribute.js", {}},
          {"WriteAndReadBack.js", {}},
          {"WriteReadOnlyNode.js", {}},
          {"Browse.js", {"Browse: BadUnknownResponse"}},
          {"BrowseNext.js", {}},
          {"CallMethod.js", {}},
          {"ReadRawHistory.js", {"HistoryRead ServiceResult: BadUnexpectedError"}}}},
        {"one result fewer, a wrong ClientHandle, no continuation point",
         {"--mode", "Write=wrongcount", "--mode", "Call=wrongcount", "--mode",
          "TranslateBrowsePathsToNodeIds=wrongcount", "--mode", "HistoryRead=wrongcount", "--mode",
          "DeleteSubscriptions=wrongcount", "--mode", "Publish=wronghandle", "--mode", "Browse=nocontinuation"},
         {{"WriteAndReadBack.js", {"Write answered 0 results for 1 items"}},
          {"WriteReadOnlyNode.js", {"Write answered 0 results for 1 items"}},
          {"CallMethod.js", {"Call answered 0 results for 1 items"}},
          {"TranslateBrowsePath.js", {"TranslateBrowsePathsToNodeIds answered 0 results for 1 items"}},
          {"ReadRawHistory.js", {"HistoryRead answered 0 results for 1 items"}},
          {"DataChange.js",
           {"The data change has the client handle 43, not the 42 of its monitored item",
            "DeleteSubscriptions answered 0 results for 1 items"}},
          {"BrowseNext.js",
           {"Browse and BrowseNext of at most 1 reference(s) a page ended after 1 of the 3 references of the Browse "
            "without a limit: page 1 has no continuation point"}}}},
        {"one result fewer in Browse and CreateMonitoredItems",
         {"--mode", "Browse=wrongcount", "--mode", "CreateMonitoredItems=wrongcount"},
         {{"Browse.js", {"Browse answered 0 results for 1 items"}},
          {"BrowseNext.js", {"Browse answered 0 results for 1 items"}},
          {"DataChange.js", {"CreateMonitoredItems answered 0 results for 1 items"}}}},
        {"a history without continuation points, pages that start again, the read-only state written, data "
         "changes of a value the node does not hold",
         {"--mode", "HistoryRead=nocontinuation", "--mode", "BrowseNext=repeatpage", "--mode", "Write=acceptreadonly",
          "--mode", "Publish=wrongvalue"},
         {{"ReadRawHistory.js",
           {"HistoryRead of at most 1 value(s) a page ended after 1 of the 3 values of the read without a limit: "
            "page 1 has no continuation point"}},
          {"BrowseNext.js",
           {"Browse and BrowseNext of at most 1 reference(s) a page: page 2 gives i=85 (Objects) a "
            "second time"}},
          {"WriteReadOnlyNode.js", {"Writing the server's state 0: expected BadNotWritable", ", got Good"}},
          {"DataChange.js", {"The data change's value is 43, where a Read of ns=1;s=Number gives 42"}}}},
        {"a history whose pages start again, a BrowseNext without continuation points",
         {"--mode", "HistoryRead=repeatpage", "--mode", "BrowseNext=nocontinuation"},
         // The test server's history has no source time stamps: the
         // values are named without the null DateTime.
         {{"ReadRawHistory.js",
           {"HistoryRead of at most 1 value(s) a page: page 2 gives 1 (no SourceTimestamp) as value 2, where the "
            "read without a limit gave 2 (no SourceTimestamp)"}},
          {"BrowseNext.js",
           {"Browse and BrowseNext of at most 1 reference(s) a page ended after 2 of the 3 references of the Browse "
            "without a limit: page 2 has no continuation point"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailing(run(c.options), c.failing);
    }
}

// A server that only ever keeps the subscription alive: the data change
// test gives up once the timeout hint has passed and says so.
TEST_F(ShippedServerTests, FailWhereNoDataChangeComesWithinTheTimeoutHint)
{
    const ShippedRun outcome = run({"--mode", "Publish=keepaliveonly"}, 1000);
    expectFailing(outcome, {{"DataChange.js", {"No data change came within 1000 ms, only "}}});
    EXPECT_GE(outcome.arrived("PublishRequest").size(), 2);
}

// A server that refuses every activation: each test case that needs a
// session fails with the refusal, and closes the session it created.
TEST_F(ShippedServerTests, CloseTheSessionsThatCouldNotBeActivated)
{
    QMap<QString, QStringList> refused;
    for (const QString& name : kShippedServerTests)
        if (name != "FindServers.js" && name != "GetEndpoints.js" && name != "CreateSession.js")
            refused.insert(name, {"ActivateSession ServiceResult: BadIdentityTokenInvalid"});
    const ShippedRun outcome = run({"--mode", "ActivateSession=fault:80200000"});
    expectFailing(outcome, refused);
    EXPECT_EQ(outcome.arrived("ActivateSessionRequest").size(), refused.size());
    EXPECT_EQ(outcome.arrived("CloseSessionRequest").size(), outcome.arrived("CreateSessionRequest").size());
}

// A timeout hint that is no number, as a user may type it, or none: the
// requests carry 10000 ms, and each test case says so in one warning that
// names the setting (a missing setting is also an error
// of the setting's read).
TEST_F(ShippedServerTests, TakeTenSecondsWhereTheTimeoutHintIsNoNumberOrMissingAndSaySo)
{
    const struct {
        const char* name;
        QString typed; // typed in the settings dialog
        bool removed;  // the setting taken out of the project's settings file
        QString warning;
    } cases[] = {
        {"typed with a blank", QStringLiteral("10 000"), false,
         QStringLiteral("/Kx Settings/Session/DefaultTimeoutHint is \"10 000\", not a number of milliseconds: "
                        "requests carry the timeout hint 10000 instead")},
        {"missing", QString(), true,
         QStringLiteral("/Kx Settings/Session/DefaultTimeoutHint is missing: requests carry the timeout hint 10000 "
                        "instead")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removed) {
            editCopy = [](const QString& project) {
                QFile file(project + QStringLiteral("/settings.xml"));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
                file.close();
                const int before = lines.size();
                lines.erase(std::remove_if(lines.begin(), lines.end(),
                                           [](const QString& line) {
                                               return line.contains(QLatin1String("name=\"DefaultTimeoutHint\""));
                                           }),
                            lines.end());
                ASSERT_EQ(lines.size(), before - 1);
                writeFile(file.fileName(), lines.join(QLatin1Char('\n')).toUtf8());
            };
        }
        // The settings dialog shows the text typed, and that it is no
        // number; its editor holds the text, not a number it would store.
        QString shown, edited;
        const auto lookAtTheDialog = [&](QzibMainWindow* w) {
            inSettingsDialog(w, [&](QzibSettingsDialog* dialog) {
                QAbstractItemModel* tree = dialog->tv_Navigate->model();
                QModelIndex folder;
                for (const QString& name : {QStringLiteral("Kx Settings"), QStringLiteral("Session")}) {
                    QModelIndex next;
                    for (int r = 0; r < tree->rowCount(folder) && !next.isValid(); ++r)
                        if (tree->index(r, 0, folder).data().toString() == name)
                            next = tree->index(r, 0, folder);
                    folder = next;
                }
                dialog->tv_Navigate->setCurrentIndex(folder);
                QAbstractItemModel* details = dialog->tv_Details->model();
                for (int r = 0; details && r < details->rowCount(); ++r) {
                    if (details->index(r, 0).data().toString() != QLatin1String("DefaultTimeoutHint"))
                        continue;
                    const QModelIndex value = details->index(r, 1);
                    shown = value.data().toString();
                    dialog->tv_Details->setCurrentIndex(value);
                    dialog->tv_Details->edit(value);
                    if (auto* line = qobject_cast<QLineEdit*>(dialog->tv_Details->indexWidget(value)))
                        edited = line->text();
                }
                dialog->btn_Cancel->click();
            });
        };
        const ShippedRun outcome =
            run({}, c.typed, c.removed ? std::function<void(QzibMainWindow*)>() : lookAtTheDialog);
        editCopy = nullptr;
        if (!c.removed) {
            EXPECT_EQ(shown, QStringLiteral("10 000 (not a number)"));
            EXPECT_EQ(edited, QStringLiteral("10 000"));
        }
        for (const QString& name : kShippedServerTests) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(outcome.results.value(name, -1), c.removed ? QzibResultNode::Failed : QzibResultNode::Warning)
                << outcome.failures.value(name).toStdString();
            // Once, though the connect takes the hint as well as the calls.
            EXPECT_EQ(outcome.warnings.value(name).count(c.warning), 1) << outcome.warnings.value(name).toStdString();
            if (c.removed) {
                EXPECT_TRUE(outcome.failures.value(name).contains(
                    "Could not read setting \"/Kx Settings/Session/DefaultTimeoutHint\""))
                    << outcome.failures.value(name).toStdString();
            }
        }
        // With a session and without one.
        for (const char* type : {"ReadRequest", "FindServersRequest", "GetEndpointsRequest"}) {
            SCOPED_TRACE(type);
            const QList<QStringList> requests = outcome.arrived(type);
            EXPECT_FALSE(requests.isEmpty());
            for (const QStringList& request : requests)
                EXPECT_TRUE(request.contains("TimeoutHint 10000")) << request.join(", ").toStdString();
        }
    }
}

// A server that never answers, some of its services or all of them: with
// the project's timeout hint each call that waits for it ends with
// BadTimeout, and the run goes on to its end by itself. Each test case
// waits out one timeout, which the stack's watchdog finds within 50 ms: a
// hint well below a second keeps the run short, and where the server
// answers the other calls, one long enough for their answers under load.
TEST_F(ShippedServerTests, FailWithBadTimeoutWhereTheServerDoesNotAnswer)
{
    const QStringList reading = {
        "CallOnClosedSession.js",  "ReadServerStatus.js", "ReadValue.js",         "ReadInvalidNode.js",
        "ReadInvalidAttribute.js", "WriteAndReadBack.js", "WriteReadOnlyNode.js", "DataChange.js"};
    const QMap<QString, QStringList> silentDiscovery = {{"FindServers.js", {"FindServers: BadTimeout"}},
                                                        {"GetEndpoints.js", {"GetEndpoints: BadTimeout"}}};
    QMap<QString, QStringList> silentReads, silentSessions, silentServer;
    for (const QString& name : kShippedServerTests) {
        if (reading.contains(name))
            silentReads.insert(name, {"BadTimeout"});
        if (!silentDiscovery.contains(name))
            silentSessions.insert(name, {"CreateSession: BadTimeout"});
        silentServer.insert(name, silentDiscovery.value(name, {"CreateSession: BadTimeout"}));
    }
    const struct {
        const char* name;
        std::vector<std::string> options;
        int timeoutHint;
        const QMap<QString, QStringList>& failing;
    } cases[] = {
        {"Read", {"--mode", "Read=silent"}, 500, silentReads},
        {"CreateSession", {"--mode", "CreateSession=silent"}, 500, silentSessions},
        {"FindServers and GetEndpoints",
         {"--mode", "FindServers=silent", "--mode", "GetEndpoints=silent"},
         500,
         silentDiscovery},
        {"every service", {"--mode", "silent"}, 300, silentServer},
        {"every service, dropping", {"--mode", "drop"}, 300, silentServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailing(run(c.options, c.timeoutHint), c.failing);
    }
}

// A server that never answers a connect: a peer that takes the connection
// and sends nothing, and the test server's whole-server stopreading, which
// answers one request and then reads nothing more from any client. Each
// test case connects with the project's timeout hint as its limit and
// fails with an error row that names the connect and the URL (the one
// that got its answer fails with the BadTimeout of its next call), and the
// run ends by itself.
TEST_F(ShippedServerTests, FailWithAConnectErrorWhereTheServerNeverAnswersTheConnect)
{
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool silentPeer;
        int connectErrors; // at least
    } cases[] = {
        {"a peer that never answers", {}, true, int(kShippedServerTests.size())},
        {"the whole server stops reading", {"--mode", "stopreading"}, false, int(kShippedServerTests.size()) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        urlInstead = c.silentPeer ? peer.url() : QString();
        QElapsedTimer clock;
        clock.start();
        const ShippedRun outcome = run(c.options, 300);
        RecordProperty(c.silentPeer ? "msOfTheRunAgainstASilentPeer" : "msOfTheRunAgainstAServerThatStoppedReading",
                       static_cast<int>(clock.elapsed()));
        urlInstead.clear();
        QStringList sorted = kShippedServerTests;
        sorted.sort();
        EXPECT_EQ(outcome.results.keys(), sorted);
        const QRegularExpression connectError(
            QStringLiteral("^Connecting to zib\\.tcp://127\\.0\\.0\\.1:\\d+: no answer within 300 ms: "
                           "BadTimeout \\(0x800a0000\\)"),
            QRegularExpression::MultilineOption);
        int connectErrors = 0;
        for (const QString& name : kShippedServerTests) {
            SCOPED_TRACE(name.toStdString());
            const QString failures = outcome.failures.value(name);
            EXPECT_EQ(outcome.results.value(name, -1), QzibResultNode::Failed) << failures.toStdString();
            if (failures.contains(connectError))
                ++connectErrors;
            else
                EXPECT_TRUE(failures.contains(QLatin1String("BadTimeout"))) << failures.toStdString();
        }
        EXPECT_GE(connectErrors, c.connectErrors);
    }
}

// Quit, then Ignore, while a test case waits for a server that does not
// answer, with the shipped timeout hint: the program ends within 5 s, the
// run's calls ended by the channels that the close takes down.
TEST_F(ShippedServerTests, QuitDuringARunThatWaitsOnASilentServerEndsTheProgramSoon)
{
    for (const char* service : {"CreateSession", "Read"}) {
        SCOPED_TRACE(service);
        TestServer server({"--mode", std::string(service) + "=silent"});
        ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
        QTemporaryDir work;
        const QString project = work.filePath(QStringLiteral("ServerProject"));
        QDir().mkpath(project);
        copyDirectory(QDir(project), QDir(QStringLiteral(KX_PROGRAM_DIR "/ServerProject")));
        prompter.asked.clear();
        QElapsedTimer sinceQuit;
        bool hidden = false;
        const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
            ASSERT_NE(w->project(), nullptr);
            setUrlThroughDialog(w, true, server.url());
            QzibConformanceModel* conformance = w->project()->conformanceModel();
            for (int r = 0; r < conformance->rowCount(); ++r)
                conformance->setData(conformance->index(r, 0), Qt::Checked, Qt::CheckStateRole);
            // The run's events go on in the window while it runs: Quit from
            // there, once a test case waits for the answer.
            QTimer::singleShot(0, w, [&] {
                ASSERT_TRUE(server.waitForRequest((std::string(service) + "Request").c_str(), 120000));
                prompter.answers = {QMessageBox::Ignore, QMessageBox::Discard};
                sinceQuit.start();
                w->m_pActQuit->trigger();
            });
            w->m_pActStartDebugRun->trigger();
            hidden = QTest::qWaitFor([&] { return !w->isVisible(); }, 60000);
        });
        const qint64 elapsed = sinceQuit.elapsed();
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(hidden) << "the window stayed";
        EXPECT_LE(elapsed, 5000) << "ms from Quit to the program's end";
        EXPECT_EQ(prompter.asked.filter(QStringLiteral("ask:Test still running")).size(), 1)
            << prompter.asked.join('\n').toStdString();
    }
}

// Stop while a test case waits on a server that does not answer, with the
// shipped timeout hint of 10 s: the run ends within a second. Meanwhile the
// window says that the run stops and offers no second stop; the stopped test
// case says that the user stopped it, and nothing in its rows reads as a
// fault of the server. The server is not left with the stopped session.
TEST_F(ShippedServerTests, StopDuringACallThatWaitsOnASilentServerEndsTheRunWithinASecond)
{
    TestServer server({"--mode", "Read=silent"});
    ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
    QTemporaryDir work;
    const QString project = work.filePath(QStringLiteral("ServerProject"));
    QDir().mkpath(project);
    copyDirectory(QDir(project), QDir(QStringLiteral(KX_PROGRAM_DIR "/ServerProject")));
    QElapsedTimer sinceStop;
    qint64 elapsed = -1;
    QString statusWhileStopping;
    bool stopOfferedWhileStopping = true;
    QMap<QString, int> results;
    QStringList stoppedRows;
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        EXPECT_EQ(setting(w, kTimeoutHintKey).toUInt(), 10000u) << "the shipped timeout hint";
        setUrlThroughDialog(w, true, server.url());
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        for (int r = 0; r < conformance->rowCount(); ++r)
            conformance->setData(conformance->index(r, 0), Qt::Checked, Qt::CheckStateRole);
        // The run's events go on in the window while it runs: Stop from
        // there, as the user presses it, once a test case waits for the
        // answer.
        QTimer::singleShot(0, w, [&] {
            ASSERT_TRUE(server.waitForRequest("ReadRequest", 120000));
            ASSERT_TRUE(w->m_pActStopRun->isEnabled());
            sinceStop.start();
            w->m_pActStopRun->trigger();
            statusWhileStopping = w->statusBar()->currentMessage();
            stopOfferedWhileStopping = w->m_pActStopRun->isEnabled();
        });
        w->m_pActStartDebugRun->trigger();
        elapsed = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        EXPECT_EQ(w->runState(), QzibMainWindowInterface::Idle);
        EXPECT_FALSE(w->m_pActStopRun->isEnabled());
        const QAbstractItemModel* model = w->project()->resultModel();
        results = testCaseResults(model);
        // The rows made on the test case's thread reach the model queued.
        const QString stopped = results.key(QzibResultNode::Skipped);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return rowsOf(model, stopped).contains(QStringLiteral("Log|Script testcase finished.|")); }, 30000));
        stoppedRows = rowsOf(model, stopped);
        prompter.answers.push_back(QMessageBox::Discard);
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_GE(elapsed, 0) << "no test case waited for the server";
    EXPECT_LE(elapsed, 1000) << "ms from Stop to the end of the run";
    EXPECT_EQ(statusWhileStopping, QStringLiteral("Stopping the run..."));
    EXPECT_FALSE(stopOfferedWhileStopping);
    // One test case was stopped; none failed, and the run ended with it.
    EXPECT_EQ(results.values().count(QzibResultNode::Skipped), 1) << results.keys().join(' ').toStdString();
    EXPECT_EQ(results.values().count(QzibResultNode::Failed), 0);
    EXPECT_LT(results.size(), kShippedServerTests.size());
    EXPECT_TRUE(stoppedRows.contains(QStringLiteral("Skipped|Stopped by the user.|")))
        << stoppedRows.join('\n').toStdString();
    for (const QString& row : stoppedRows) {
        EXPECT_TRUE(row.startsWith(QLatin1String("Log|")) || row.startsWith(QLatin1String("Skipped|")))
            << row.toStdString();
        EXPECT_FALSE(row.contains(QLatin1String("Bad"))) << row.toStdString();
    }
    // The stopped test case's session was closed by the stop: a CloseSession
    // with the stop's short timeout hint came after the Read it waited for.
    const QString requests = server.requestText();
    const QString afterRead = requests.mid(requests.lastIndexOf(QLatin1String("request ReadRequest\n")));
    EXPECT_TRUE(afterRead.contains(QStringLiteral("request CloseSessionRequest\n  TimeoutHint 500\n")))
        << requests.toStdString();
}

// Stop at several moments of a connect to a peer that never answers, with
// the shipped timeout hint of 10 s: 0, 50, 200 and 1000 ms after the run's
// first test case began, as before its thread runs, while its script starts
// and while the connect waits for the answer to its Hello. Each run ends
// within a second of the Stop, with the test case stopped and no verdict on
// the server; a run against a sound server then passes, and Quit ends the
// program at once.
TEST_F(ShippedServerTests, StopAtAnyMomentOfAConnectThatIsNeverAnsweredEndsTheRunWithinASecond)
{
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    TestServer sound;
    ASSERT_GT(sound.port(), 0) << "the loopback test server did not start";
    const QString project = copyDefaultProject("ServerProject");
    const QList<int> delays = {0, 50, 200, 1000};
    QList<qint64> untilTheEnd;
    QList<QMap<QString, int>> stoppedResults;
    QList<QString> stoppedRows;
    QMap<QString, int> soundResults;
    QElapsedTimer sinceQuit;
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        EXPECT_EQ(setting(w, kTimeoutHintKey).toUInt(), 10000u) << "the shipped timeout hint";
        setUrlThroughDialog(w, true, peer.url());
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        for (int r = 0; r < conformance->rowCount(); ++r)
            conformance->setData(conformance->index(r, 0), Qt::Checked, Qt::CheckStateRole);
        const QAbstractItemModel* model = w->project()->resultModel();
        for (int delay : delays) {
            SCOPED_TRACE(delay);
            // The run's events go on in the window while it runs: once the
            // status bar names the first test case, Stop comes `delay` ms
            // later, as the user presses it.
            QElapsedTimer sinceStop;
            QTimer stop;
            stop.setSingleShot(true);
            QObject::connect(&stop, &QTimer::timeout, [&] {
                sinceStop.start();
                w->m_pActStopRun->trigger();
            });
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!w->statusBar()->currentMessage().startsWith(QLatin1String("Evaluating ")))
                    return;
                poll.stop();
                stop.start(delay);
            });
            poll.start(1);
            const int runsBefore = model->rowCount();
            w->m_pActStartDebugRun->trigger();
            untilTheEnd << (sinceStop.isValid() ? sinceStop.elapsed() : -1);
            EXPECT_EQ(w->runState(), QzibMainWindowInterface::Idle);
            // The rows made on the test case's thread reach the model queued.
            const QModelIndex runRow = model->index(runsBefore, 0);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    const QMap<QString, int> results = testCaseResults(model, runRow);
                    return results.size() == 1 && rowsOf(model, results.firstKey(), runRow)
                                                      .contains(QStringLiteral("Log|Script testcase finished.|"));
                },
                30000));
            stoppedResults << testCaseResults(model, runRow);
            stoppedRows << (stoppedResults.last().isEmpty()
                                ? QString()
                                : rowsOf(model, stoppedResults.last().firstKey(), runRow).join('\n'));
        }
        setUrlThroughDialog(w, true, sound.url());
        const int runsBefore = model->rowCount();
        w->m_pActStartDebugRun->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w->m_pActStopRun->isEnabled(); }, 300000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return testCaseResults(model, model->index(runsBefore, 0)).size() >= kShippedServerTests.size(); },
            60000));
        soundResults = testCaseResults(model, model->index(runsBefore, 0));
        prompter.answers.push_back(QMessageBox::Discard);
        sinceQuit.start();
        w->m_pActQuit->trigger();
    });
    const qint64 quitTook = sinceQuit.isValid() ? sinceQuit.elapsed() : -1;
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(untilTheEnd.size(), delays.size());
    for (int i = 0; i < delays.size(); ++i) {
        SCOPED_TRACE(delays.at(i));
        RecordProperty(QStringLiteral("msFromAStopAfter%1msToTheEndOfTheRun").arg(delays.at(i)).toStdString(),
                       static_cast<int>(untilTheEnd.at(i)));
        EXPECT_GE(untilTheEnd.at(i), 0) << "no Stop came";
        EXPECT_LE(untilTheEnd.at(i), 1000) << "ms from Stop to the end of the run";
        // The first test case was stopped, and the run ended with it.
        EXPECT_EQ(stoppedResults.at(i).values(), QList<int>{QzibResultNode::Skipped})
            << stoppedResults.at(i).keys().join(' ').toStdString();
        EXPECT_TRUE(stoppedRows.at(i).contains(QStringLiteral("Skipped|Stopped by the user.|")))
            << stoppedRows.at(i).toStdString();
        EXPECT_FALSE(stoppedRows.at(i).contains(QLatin1String("Error|"))) << stoppedRows.at(i).toStdString();
    }
    QStringList sorted = kShippedServerTests;
    sorted.sort();
    EXPECT_EQ(soundResults.keys(), sorted);
    for (auto [name, type] : soundResults.toStdMap())
        EXPECT_EQ(type, QzibResultNode::Passed) << name.toStdString();
    RecordProperty("msFromQuitToTheProgramsEnd", static_cast<int>(quitTook));
    EXPECT_GE(quitTook, 0);
    EXPECT_LE(quitTook, 3000) << "ms from Quit to the program's end";
}

// Stop while a test case writes a request far larger than a socket holds
// (a Write of a String of 12 MB) to a server that stopped reading once the
// session was made: the run ends within a second, and the window answers
// all the while: a timer of its GUI thread keeps its beat.
TEST_F(ShippedServerTests, StopDuringAWriteToAServerThatStoppedReadingEndsTheRunWithinASecondAndTheWindowAnswers)
{
    TestServer server({"--mode", "ActivateSession=stopreading"});
    ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
    const QString project = copyDefaultProject("ServerProject");
    writeFile(project + QStringLiteral("/maintree/G/U/BigWrite.js"),
              "include(\"library/ServerTest.js\");\n"
              "withSession(function (session) {\n"
              "    var text = \"x\";\n"
              "    while (text.length < 12 * 1024 * 1024)\n"
              "        text += text;\n"
              "    var value = new KxVariant();\n"
              "    value.setString(text);\n"
              "    var request = new KxWriteRequest();\n"
              "    session.buildRequestHeader(request.RequestHeader);\n"
              "    request.NodesToWrite.length = 1;\n"
              "    request.NodesToWrite[0].NodeId = KxNodeId.fromString(\"ns=1;s=Text\");\n"
              "    request.NodesToWrite[0].AttributeId = Attribute.Value;\n"
              "    request.NodesToWrite[0].Value.Value = value;\n"
              "    addLog(\"writing\");\n"
              "    var response = new KxWriteResponse();\n"
              "    checkCall(\"Write\", session.write(request, response), response);\n"
              "});\n");
    const QString definitions = m_work.filePath(QStringLiteral("bigwrite-defs.xml"));
    writeFile(definitions, "<KxProfiles><ProjectInfo ProjectType=\"ServerProject\" Version=\"0.9.9.011\"/>"
                           "<Categories><Category name=\"Base\" description=\"\"/></Categories>"
                           "<ConformanceGroups><ConformanceGroup name=\"G\" description=\"group\"><ConformanceUnits>"
                           "<ConformanceUnit name=\"U\" description=\"unit\" category=\"Base\"><TestCases>"
                           "<TestCase name=\"BigWrite.js\" description=\"a large write\"><TestCaseParameters>"
                           "<TestCaseParameter key=\"ClassName\"><Value type=\"10\" data=\"QzibScriptTestCase\"/>"
                           "</TestCaseParameter><TestCaseParameter key=\"FileName\"><Value type=\"10\" "
                           "data=\"G/U/BigWrite.js\"/></TestCaseParameter></TestCaseParameters></TestCase>"
                           "</TestCases></ConformanceUnit></ConformanceUnits></ConformanceGroup></ConformanceGroups>"
                           "<Profiles/></KxProfiles>");
    qint64 elapsed = -1, longestGap = 0;
    QStringList rows;
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        setUrlThroughDialog(w, true, server.url());
        importThrough(w, definitions);
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        for (int r = 0; r < conformance->rowCount(); ++r)
            conformance->setData(conformance->index(r, 0), Qt::Checked, Qt::CheckStateRole);
        const QAbstractItemModel* model = w->project()->resultModel();
        // The window's beat: the longest time between two ticks of a 5 ms
        // timer from the stop on.
        QElapsedTimer sinceStop, sinceTick;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            if (sinceStop.isValid())
                longestGap = qMax(longestGap, sinceTick.elapsed());
            sinceTick.restart();
        });
        // Stop, as the user presses it, once the script writes and the
        // request's first bytes wait unread at the server: its send ends only
        // through the stop. A stop that did not end it is undone by the
        // server's end, so that the test ends.
        QTimer release;
        release.setSingleShot(true);
        QObject::connect(&release, &QTimer::timeout, [&] { server.endInput(); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!rowsOf(model, QStringLiteral("BigWrite.js")).contains(QStringLiteral("Log|writing|")) ||
                kxtest::UnreadBytesAt(static_cast<uint16_t>(server.port())) <= 0)
                return;
            poll.stop();
            sinceStop.start();
            sinceTick.start();
            w->m_pActStopRun->trigger();
            release.start(20000);
        });
        ticks.start(5);
        poll.start(10);
        w->m_pActStartDebugRun->trigger();
        elapsed = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        ticks.stop();
        EXPECT_EQ(w->runState(), QzibMainWindowInterface::Idle);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return rowsOf(model, QStringLiteral("BigWrite.js"))
                    .contains(QStringLiteral("Log|Script testcase finished.|"));
            },
            30000));
        rows = rowsOf(model, QStringLiteral("BigWrite.js"));
        prompter.answers.push_back(QMessageBox::Discard);
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(exitCode, 0);
    RecordProperty("msFromStopToTheEndOfTheRun", static_cast<int>(elapsed));
    RecordProperty("longestGapMs", static_cast<int>(longestGap));
    EXPECT_GE(elapsed, 0) << "the script did not write to the server\n" << rows.join('\n').toStdString();
    EXPECT_LE(elapsed, 1000) << "ms from Stop to the end of the run";
    EXPECT_LE(longestGap, 250) << "ms in which the window's timer did not tick after the stop";
    EXPECT_TRUE(rows.contains(QStringLiteral("Skipped|Stopped by the user.|"))) << rows.join('\n').toStdString();
    for (const QString& row : rows)
        EXPECT_TRUE(row.startsWith(QLatin1String("Log|")) || row.startsWith(QLatin1String("Skipped|")))
            << row.toStdString();
}

// The test case's thread held between its stop check and the start of its
// script (at the host's pause point) until the window's Stop has acted: the
// script, which never waits, ends within a second of the Stop, its test
// case says that the user stopped it, and the next run works. A Stop that
// did not end the script is followed by another after 5 s, so that a
// failing test ends.
TEST_F(UserPath, AStopJustBeforeAScriptBeginsEndsAScriptThatNeverWaits)
{
    const QString project = copyDefaultProject("ServerProject");
    const QString definitions = writeDefinitions(project, true);
    const QString looping = project + QStringLiteral("/maintree/G/U1/First.js");
    writeFile(looping, "addLog('looping'); while (true) {}");
    for (const char* other : {"/maintree/G/U1/Second.js", "/maintree/G/U2/Third.js"})
        writeFile(project + QLatin1String(other), "addLog('passed');");

    // The first script to begin waits at the pause point until the Stop has
    // acted, 10 s at most.
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = true;
        bool reached = false;
        bool stopped = false;
    };
    static Held* s_held;
    Held held;
    s_held = &held;
    KxService_setPausePoint([](const char* where) {
        if (std::string(where) != "QzibScriptHost::evaluate")
            return;
        std::unique_lock<std::mutex> lock(s_held->mutex);
        if (!s_held->armed)
            return;
        s_held->armed = false;
        s_held->reached = true;
        s_held->changed.wait_for(lock, std::chrono::seconds(10), [] { return s_held->stopped; });
    });

    qint64 untilTheEnd = -1;
    QMap<QString, int> stoppedResults, nextResults;
    QStringList stoppedRows;
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        importThrough(w, definitions);
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        ASSERT_EQ(conformance->rowCount(), 1);
        conformance->setData(conformance->index(0, 0), Qt::Checked, Qt::CheckStateRole);
        const QAbstractItemModel* model = w->project()->resultModel();

        // The run's events go on in the window while it runs: Stop from
        // there, as the user presses it, while the script is held.
        QElapsedTimer sinceStop;
        QTimer again;
        again.setSingleShot(true);
        QObject::connect(&again, &QTimer::timeout, [w] {
            ADD_FAILURE() << "the script still ran 5 s after the Stop";
            QMetaObject::invokeMethod(w, "sltStopRun");
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            {
                std::lock_guard<std::mutex> lock(held.mutex);
                if (!held.reached)
                    return;
            }
            poll.stop();
            sinceStop.start();
            w->m_pActStopRun->trigger();
            {
                std::lock_guard<std::mutex> lock(held.mutex);
                held.stopped = true;
            }
            held.changed.notify_all();
            again.start(5000);
        });
        poll.start(1);
        w->m_pActStartDebugRun->trigger();
        untilTheEnd = sinceStop.isValid() ? sinceStop.elapsed() : -1;
        again.stop();
        poll.stop();
        // The rows made on the test case's thread reach the model queued.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return rowsOf(model, QStringLiteral("First.js"))
                    .contains(QStringLiteral("Log|Script testcase finished.|"));
            },
            30000));
        stoppedResults = testCaseResults(model);
        stoppedRows = rowsOf(model, QStringLiteral("First.js"));

        writeFile(looping, "addLog('passed');");
        const int runsBefore = model->rowCount();
        w->m_pActStartDebugRun->trigger();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return testCaseResults(model, model->index(runsBefore, 0)).size() >= 3; }, 60000));
        nextResults = testCaseResults(model, model->index(runsBefore, 0));
        prompter.answers.push_back(QMessageBox::Discard);
        w->m_pActQuit->trigger();
    });
    KxService_setPausePoint(nullptr);
    EXPECT_EQ(exitCode, 0);
    RecordProperty("msFromTheStopToTheEndOfTheRun", static_cast<int>(untilTheEnd));
    EXPECT_GE(untilTheEnd, 0) << "no script began";
    EXPECT_LE(untilTheEnd, 1000) << "ms from Stop to the end of the run";
    EXPECT_EQ(stoppedResults, (QMap<QString, int>{{"First.js", QzibResultNode::Skipped}}));
    EXPECT_TRUE(stoppedRows.contains(QStringLiteral("Skipped|Stopped by the user.|")))
        << stoppedRows.join('\n').toStdString();
    EXPECT_EQ(nextResults, (QMap<QString, int>{{"First.js", QzibResultNode::Passed},
                                               {"Second.js", QzibResultNode::Passed},
                                               {"Third.js", QzibResultNode::Passed}}));
}

// A new client project as it is shipped, but for its two URLs, opened in a
// window of the picture's size: its library's hooks, each run from the
// editor, change what a real client gets from the test server through the
// forwarding server, and the trace records them. The README's picture is
// taken on the README's ports; otherwise the test takes free ones, so that
// runs side by side do not meet.
TEST_F(UserPath, TheShippedClientHooksChangeWhatAClientGetsAndAreRecorded)
{
    const bool readmePorts = !qEnvironmentVariableIsEmpty("KX_QUICK_START_PICTURES");
    TestServer server(readmePorts ? std::vector<std::string>{"--port", "48400"} : std::vector<std::string>{});
    ASSERT_GT(server.port(), 0) << "the loopback test server did not start";
    const QString project = copyDefaultProject("ClientProject");
    const QString endpoint = readmePorts ? QStringLiteral("zib.tcp://localhost:48401")
                                         : QStringLiteral("zib.tcp://127.0.0.1:%1").arg(kxtest::FreePort());
    const QString serverUrl = readmePorts ? QStringLiteral("zib.tcp://localhost:48400") : server.url();
    {
        QFile file(project + QStringLiteral("/settings.xml"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString settings = QString::fromUtf8(file.readAll());
        file.close();
        // Ports of this test instead of the fixed defaults.
        ASSERT_TRUE(settings.contains(QStringLiteral("zib.tcp://localhost:48401")));
        ASSERT_TRUE(settings.contains(QStringLiteral("zib.tcp://localhost:48400")));
        settings.replace(QStringLiteral("zib.tcp://localhost:48401"), endpoint)
            .replace(QStringLiteral("zib.tcp://localhost:48400"), serverUrl);
        writeFile(file.fileName(), settings.toUtf8());
    }
    // The client under test: the README's client script, in another process.
    QString clientScript;
    {
        QFile file(QStringLiteral(KX_SOURCE_DIR "/docs/quick-start-client.js"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        clientScript = QString::fromUtf8(file.readAll());
    }
    ASSERT_TRUE(clientScript.contains(QStringLiteral("zib.tcp://localhost:48401")));
    const QString client = m_work.filePath(QStringLiteral("client.js"));
    writeFile(client, clientScript.replace(QStringLiteral("zib.tcp://localhost:48401"), endpoint).toUtf8());

    QString clientOutput, clientErrors;
    QStringList hooked;
    windowSize = QSize(1600, 1000);
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        auto* library = dynamic_cast<QAbstractItemModel*>(w->project()->libModel());
        ASSERT_NE(library, nullptr);
        QTextEdit* output = w->outputWidget()->textEdit();
        for (const char* name : {"ChangeReadValue.js", "DelayBrowse.js", "FaultOnWrite.js"}) {
            QModelIndex script;
            for (int r = 0; r < library->rowCount(); ++r)
                if (library->index(r, 0).data().toString() == QLatin1String(name))
                    script = library->index(r, 0);
            ASSERT_TRUE(script.isValid()) << name << " is not in the library";
            EXPECT_FALSE(library->index(script.row(), 1).data().toString().isEmpty()) << name << " has no description";
            ASSERT_TRUE(QMetaObject::invokeMethod(w, "sltLibScriptActivated", Q_ARG(QModelIndex, script)));
            output->clear();
            w->m_pActStartCurrent->trigger();
            EXPECT_TRUE(QTest::qWaitFor([&] { return output->toPlainText().contains(QStringLiteral(" now ")); }, 30000))
                << name << ": " << output->toPlainText().toStdString();
        }
        {
            // The Objects dock, hidden in this mode, shown now: its list
            // comes from the engine the scripts left, whose hooks run on
            // the forwarding server's thread, and waits for a hook that is
            // under way. The hook holds on to the engine until the window's
            // walk waits for it, and then looks: the list must still be
            // empty.
            QzibScriptHost* host = QzibScriptHost::current();
            ASSERT_TRUE(host && host->engine());
            ASSERT_EQ(w->scriptObjectsModel()->rowCount(), 0);
            QSemaphore entered;
            std::atomic<int> rowsSeenByHook{-1};
            std::atomic<bool> walkWaited{false};
            std::thread hook([&] {
                host->runUnderGuard([&] {
                    entered.release();
                    const QDeadlineTimer deadline(30000);
                    while (host->guardWaiters() == 0 && !deadline.hasExpired())
                        QThread::msleep(5);
                    walkWaited = host->guardWaiters() > 0;
                    rowsSeenByHook = w->scriptObjectsModel()->rowCount();
                });
            });
            entered.acquire();
            const bool shown = w->dock(7)->isVisible();
            if (!shown)
                w->dock(7)->toggleViewAction()->trigger();
            EXPECT_TRUE(QTest::qWaitFor([&] { return w->scriptObjectsModel()->rowCount() > 10; }, 30000));
            hook.join();
            EXPECT_TRUE(walkWaited) << "the walk did not wait for the hook";
            EXPECT_EQ(rowsSeenByHook, 0) << "the list was made while a hook held the engine";
            // The mode's layout again, for the picture below.
            if (!shown)
                w->dock(7)->toggleViewAction()->trigger();
        }
        QProcess process;
        process.start(QStringLiteral(KX_SCRIPT_RUN), {client});
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000));
        clientOutput = QString::fromUtf8(process.readAllStandardOutput());
        clientErrors = QString::fromUtf8(process.readAllStandardError());
        auto* trace = dynamic_cast<QzibClientTraceModel*>(w->project()->clientTraceModel());
        ASSERT_NE(trace, nullptr);
        // Requests and responses of CreateSession, Read, Browse and Write.
        EXPECT_TRUE(QTest::qWaitFor([&] { return trace->rowCount() >= 8; }, 30000)) << trace->rowCount();
        for (int r = 0; r < trace->rowCount(); ++r) {
            QzibClientTraceRecord* record = trace->shownRow(r)->record;
            if (record->isHooked() && !hooked.contains(QString::number(record->serviceId)))
                hooked << QString::number(record->serviceId);
        }
        // The hooked Write's answer selected, and its details one level
        // further open than the window starts them, as the README tells:
        // the fault the hook made shows in its ResponseHeader.
        EXPECT_EQ(w->detailsDepthBox()->value(), 0) << "the README's depth to start from";
        QTreeView* traceView = w->clientTraceTreeView();
        QModelIndex writeAnswer;
        for (int r = 0; r < traceView->model()->rowCount() && !writeAnswer.isValid(); ++r) {
            const QModelIndex row = traceView->model()->index(r, 0);
            for (int c = 0; c < traceView->model()->columnCount(); ++c)
                if (row.siblingAtColumn(c).data().toString() == QLatin1String("<--- Write"))
                    writeAnswer = row;
        }
        EXPECT_TRUE(writeAnswer.isValid());
        traceView->setCurrentIndex(writeAnswer);
        w->detailsDepthBox()->setValue(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        saveWindowPicture(w, "quick-start-client-test.png");

        // New Project, then Cancel: the project is closed, and the window
        // says that none is open. Its details, its title and its commands
        // keep nothing of it.
        EXPECT_GT(w->clientDetailsModel()->rowCount(), 0);
        prompter.answers.push_back(QMessageBox::Discard);
        prompter.onDialog = [](QDialog*) { return int(QDialog::Rejected); };
        w->m_pActNew->trigger();
        prompter.onDialog = nullptr;
        EXPECT_EQ(w->project(), nullptr);
        EXPECT_EQ(w->clientDetailsModel()->rowCount(), 0);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Zib Kestrix Probolex"));
        for (const QAction* a : {w->m_pActStartCurrent, w->m_pActResultsClear, w->m_pActProjectProperties})
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(clientOutput.contains(QStringLiteral("read: Good (0x00000000) 12345"))) << clientOutput.toStdString();
    EXPECT_EQ(clientErrors.toStdString(), "") << "the client's standard error, empty as the README says";
    EXPECT_TRUE(clientOutput.contains(QStringLiteral("browse: Good (0x00000000) late: true")))
        << clientOutput.toStdString();
    EXPECT_TRUE(clientOutput.contains(QStringLiteral("write: Good (0x00000000) BadUserAccessDenied (0x801f0000) 0")))
        << clientOutput.toStdString();
    hooked.sort();
    // Read, Write and Browse by their request type ids.
    EXPECT_EQ(hooked, QStringList({"525", "629", "671"}));
}

TEST_F(UserPath, AnEncryptedKeyAsksForItsPhraseInTheWindowAndAStopDuringTheQuestionEndsBad)
{
    const QString project = copyDefaultProject("ServerProject");
    const QString definitions = writeDefinitions(project, true);
    const QString key = m_work.filePath(QStringLiteral("encrypted.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("genrsa"), QStringLiteral("-aes256"), QStringLiteral("-passout"),
                   QStringLiteral("pass:kx-phrase"), QStringLiteral("-out"), key, QStringLiteral("2048")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0)
        << openssl.readAllStandardError().toStdString();
    // The utility opens its trust list first: one self-signed certificate.
    const QString trust = m_work.filePath(QStringLiteral("trust"));
    QDir().mkpath(trust);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   m_work.filePath(QStringLiteral("ca.pem")), QStringLiteral("-subj"), QStringLiteral("/CN=kx-ca"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-outform"), QStringLiteral("DER"),
                   QStringLiteral("-out"), trust + QStringLiteral("/ca.der")});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0)
        << openssl.readAllStandardError().toStdString();
    // The run's first test case loads the key; the run goes on a thread of
    // its own, so the question has to cross to the GUI thread.
    writeFile(project + QStringLiteral("/maintree/G/U1/First.js"),
              QStringLiteral("print('loading');\n"
                             "var pki = new KxPkiUtility();\n"
                             "pki.CertificateTrustListLocation = '%2';\n"
                             "var key = new KxByteString();\n"
                             "var status = pki.loadPrivateKeyFromFile('%1', key);\n"
                             "print('key: ' + status + ' ' + key.length);\n")
                  .arg(key, trust)
                  .toUtf8());

    QStringList outputs;
    const int exitCode = runProgram(project, [&](QzibMainWindow* w) {
        ASSERT_NE(w->project(), nullptr);
        importThrough(w, definitions);
        QzibConformanceModel* conformance = w->project()->conformanceModel();
        ASSERT_EQ(conformance->rowCount(), 1);
        const QModelIndex unit = conformance->index(0, 0, conformance->index(0, 0));
        const QModelIndex first = conformance->index(0, 0, conformance->index(0, 0, unit));
        ASSERT_EQ(first.data().toString(), QStringLiteral("First.js"));
        conformance->setData(conformance->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
        conformance->setData(first, Qt::Checked, Qt::CheckStateRole);
        QTextEdit* output = w->outputWidget()->textEdit();
        const auto run = [&] {
            output->clear();
            w->m_pActStartDebugRun->trigger();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !w->m_pActStopRun->isEnabled(); }, 120000));
            // Prints arrive in order: "loading" came before the question.
            const QString last = outputs.isEmpty() ? QStringLiteral("key: ") : QStringLiteral("loading");
            EXPECT_TRUE(QTest::qWaitFor([&] { return output->toPlainText().contains(last); }, 30000));
            QCoreApplication::processEvents();
            outputs << output->toPlainText();
        };
        prompter.passPhraseAnswer = QStringLiteral("kx-phrase");
        run();
        // A stop while the question is on screen: the phrase typed then goes
        // nowhere.
        prompter.onPassPhrase = [w] { w->m_pActStopRun->trigger(); };
        run();
        prompter.onPassPhrase = nullptr;
        prompter.answers.push_back(QMessageBox::Discard);
        w->m_pActQuit->trigger();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(prompter.asked.filter(QStringLiteral("passPhrase:")),
              (QStringList{"passPhrase:" + key, "passPhrase:" + key}))
        << prompter.asked.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(outputs.size(), 2);
    EXPECT_TRUE(outputs.at(0).contains(QRegularExpression(QStringLiteral("key: Good \\(0x00000000\\) [1-9]"))))
        << outputs.at(0).toStdString();
    // The stop answers the question Bad and ends the run: no key is loaded.
    EXPECT_FALSE(outputs.at(1).contains(QStringLiteral("key: Good"))) << outputs.at(1).toStdString();
    EXPECT_FALSE(outputs.join(QLatin1Char('\n')).contains(QStringLiteral("kx-phrase")));
}

} // namespace
