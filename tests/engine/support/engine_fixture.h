// Shared set-up of the test engine's tests: one QApplication (the debugger
// and the widgets need it), and the whole stack with the application's types
// (the scripts' channels and sessions need them) per test program, as the
// program starts them; a status-code formatter with a small name table, and
// doubles of the main window, the project with its definition tree, the
// settings, the editor tab and the forwarding server's hook table.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <QtScript/QScriptValue>
#include <QtWidgets/QApplication>

#include <memory>
#include <vector>

#include "qzibmainwindowinterface.h"
#include "qziboutputwidget.h"
#include "qzibprojectinterface.h"
#include "qzibresultmodel.h"
#include "qzibscripthost.h"
#include "qzibstatuscodeformatter.h"
#include "engine/support/engine_lsan.h"
#include "kxapplicationtypes.h"
#include "kxstructures_generated.h"
#include "stack/support/stack_fixture.h"

#include <ostream>

// Declared in Qt's namespace so gtest finds PrintTo through argument-dependent lookup and prints a
// QString in failure messages as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kxtest {

// Registered once as a gtest global environment, so SetUp runs before the first test and TearDown
// after the last.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static, because QApplication keeps references to argc and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "kxtest";
        static char* argv[] = {name, nullptr};
        // Kept to the end of the process: the offscreen platform does not free
        // its screen when the application goes, which the leak check would
        // report for every test.
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        // The small name table the status-code formatter uses in these tests.
        m_formatter.statusCodeNames().insert(0x00000000u, QStringLiteral("Good"));
        m_formatter.statusCodeNames().insert(0x80000000u, QStringLiteral("Bad"));
        m_formatter.statusCodeNames().insert(0x800A0000u, QStringLiteral("BadTimeout"));
        // The global pointer refers to the environment's own formatter, which lives until TearDown
        // sets the pointer back to null.
        g_pStatusCodeFormatter = &m_formatter;
        // If the types cannot be created, ASSERT returns from SetUp, so the structure bodies below
        // are not installed.
        ASSERT_EQ(kxCreateApplicationEncodeableTypes(), ZibKx_Good);
        KxStructures_installBodies();
    }
    void TearDown() override
    {
        // TearDown undoes SetUp in reverse order.
        kxDeleteApplicationEncodeableTypes();
        g_pStatusCodeFormatter = nullptr;
    }

private:
    QzibStatusCodeFormatter m_formatter;
};

// Safe to call from several places: the static guard adds only one environment, whichever test
// file calls first.
inline bool UseEngine()
{
    static bool done = false;
    if (!done) {
        // The stack's environment is registered before this one, and gtest sets environments up in
        // the order they were added.
        UseStack();
        ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
        done = true;
    }
    // Always returns true, so the call can initialise a namespace-scope constant.
    return true;
}

// ---- definition tree ----

class FakeEntry : public QzibTestCaseNodeInterface {
public:
    // Empty class or file names store no property, so runProperty() for them returns an invalid
    // QVariant.
    FakeEntry(const QString& name, const QString& className, const QString& fileName, bool checked = true)
        : name(name), checked(checked)
    {
        if (!className.isEmpty())
            properties.insert(QStringLiteral("ClassName"), className);
        if (!fileName.isEmpty())
            properties.insert(QStringLiteral("FileName"), fileName);
    }
    QString runName() const override { return name; }
    QString runDescription() const override { return name + QStringLiteral(" description"); }
    bool runIsChecked() const override { return checked; }
    QVariant runProperty(const QString& key) const override { return properties.value(key); }
    QMap<QString, QVariant> runProperties() const override { return properties; }
    void runSetProperty(const QString& key, const QVariant& value) override { properties.insert(key, value); }
    void runRemoveProperty(const QString& key) override { properties.remove(key); }

    QString name;
    bool checked;
    QMap<QString, QVariant> properties;
};

class FakeUnit : public QzibConformanceUnitInterface {
public:
    explicit FakeUnit(const QString& name) : name(name) {}
    QString runName() const override { return name; }
    QString runDescription() const override { return QString(); }
    // Hands out raw pointers; the entries stay owned by cases.
    QList<QzibTestCaseNodeInterface*> runTestCases() const override
    {
        QList<QzibTestCaseNodeInterface*> list;
        for (const auto& e : cases)
            list << e.get();
        return list;
    }
    // Returns null when the unit has no initialise entry, e.g. after init.reset().
    QzibTestCaseNodeInterface* runInitTestCase() const override { return init.get(); }
    QzibTestCaseNodeInterface* runCleanupTestCase() const override { return cleanup.get(); }

    QString name;
    std::unique_ptr<FakeEntry> init;
    std::unique_ptr<FakeEntry> cleanup;
    std::vector<std::unique_ptr<FakeEntry>> cases;
};

class FakeGroup : public QzibConformanceGroupInterface {
public:
    explicit FakeGroup(const QString& name) : name(name) {}
    QString runName() const override { return name; }
    QString runDescription() const override { return QString(); }
    QList<QzibConformanceUnitInterface*> runConformanceUnits() const override
    {
        QList<QzibConformanceUnitInterface*> list;
        for (const auto& u : units)
            list << u.get();
        return list;
    }
    QString name;
    std::vector<std::unique_ptr<FakeUnit>> units;
};

class FakeSettings : public QzibSettingsInterface {
public:
    // The bool argument is ignored; a missing key gives an invalid QVariant.
    QVariant settingValue(const QString& key, bool) const override { return values.value(key); }
    // Walks the map in key order, so matching keys come back sorted, e.g. "/A" before "/B".
    QStringList findSettingKeys(const QVariant& value, bool) const override
    {
        QStringList keys;
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            if (it.value() == value)
                keys << it.key();
        return keys;
    }
    QMap<QString, QVariant> values;
};

class FakeProject : public QObject, public QzibProjectInterface {
public:
    explicit FakeProject(const QString& dir) : dir(dir), model(this) {}
    QDir projectDir() const override { return QDir(dir); }
    QList<QzibConformanceGroupInterface*> runConformanceGroups() const override
    {
        QList<QzibConformanceGroupInterface*> list;
        for (const auto& g : groups)
            list << g.get();
        return list;
    }
    // The const_casts let const getters hand out the members as writable interfaces.
    QzibSettingsInterface* runSettings() const override { return const_cast<FakeSettings*>(&settings); }
    QzibResultModel* resultModel() const override { return const_cast<QzibResultModel*>(&model); }
    QObject* runObject() override { return this; }

    QString dir;
    QzibResultModel model;
    FakeSettings settings;
    std::vector<std::unique_ptr<FakeGroup>> groups;
};

class FakeEditor : public QzibScriptEditorInterface {
public:
    QString editorText() const override { return text; }
    QString editorFileName() const override { return fileName; }
    QzibTestCaseNodeInterface* editorTestCaseNode() const override { return node; }
    QzibConformanceUnitInterface* editorConformanceUnit() const override { return unit; }
    QString text;
    // The default name appears in status texts and backtraces as "edited.js".
    QString fileName = QStringLiteral("edited.js");
    QzibTestCaseNodeInterface* node = nullptr;
    QzibConformanceUnitInterface* unit = nullptr;
};

class FakeHookServer : public QzibHookServerInterface {
public:
    // The table is keyed by response id, so adding an id again replaces its function.
    void addHook(quint32 id, const QScriptValue& function) override { hooks.insert(id, function); }
    void removeHook(quint32 id) override { hooks.remove(id); }
    void clearAllHooks() override { hooks.clear(); }
    QMap<quint32, QScriptValue> hooks;
};

// The main window: records the trace log, status texts, progress and run
// states; the output pane's lines are caught as they are added.
class FakeWindow : public QObject, public QzibMainWindowInterface {
public:
    FakeWindow() : pane(10000)
    {
        // The newest window becomes the global main window; the destructor clears the global only
        // while it still points to this window.
        g_pMainWindow = this;
        // A direct connection records each pane line before the emitting call returns, even when
        // it is emitted from another thread.
        connect(
            &pane, &QzibOutputWidget::lineAdded, this,
            [this](const QString& text, int level) { paneLines << QStringLiteral("%1|%2").arg(level).arg(text); },
            Qt::DirectConnection);
    }
    ~FakeWindow() override
    {
        if (g_pMainWindow == this)
            g_pMainWindow = nullptr;
    }
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        // The mutex guards the log against concurrent callers; each entry reads "level source:
        // message".
        QMutexLocker lock(&mutex);
        log << QStringLiteral("%1 %2: %3").arg(level).arg(source, message);
    }
    QzibProjectInterface* runProject() override { return projectDouble; }
    int guiState() const override { return gui; }
    int runState() const override { return run; }
    // Keeps the current state and appends every change, so tests can check the whole sequence.
    void setRunState(int state) override
    {
        run = state;
        runStates << state;
    }
    void showStatusMessage(const QString& text, int timeoutMs) override
    {
        // Each status text is recorded as "text@timeout".
        status << QStringLiteral("%1@%2").arg(text).arg(timeoutMs);
    }
    void setProgressRange(int minimum, int maximum) override
    {
        progress << QStringLiteral("[%1,%2]").arg(minimum).arg(maximum);
    }
    void setProgressValue(int value) override { progress << QString::number(value); }
    QzibOutputWidget* outputWidget() override { return &pane; }
    QzibScriptEditorInterface* currentEditor() override { return editor; }
    QzibHookServerInterface* forwardingServer() override { return hookServer; }
    void openScriptFile(const QString& filePath, int line) override
    {
        opened << QStringLiteral("%1:%2").arg(filePath).arg(line);
    }

    QMutex mutex;
    QStringList log;
    QStringList status;
    QStringList progress;
    QStringList opened;
    QStringList paneLines;
    QList<int> runStates;
    // A new window starts in server-test mode and idle.
    int gui = ServerTest;
    int run = Idle;
    QzibProjectInterface* projectDouble = nullptr;
    QzibScriptEditorInterface* editor = nullptr;
    QzibHookServerInterface* hookServer = nullptr;
    QzibOutputWidget pane;
};

// Writes a script file below the directory, creating folders.
inline void writeScript(const QString& dir, const QString& relative, const QString& text)
{
    // The relative path may include folders, which mkpath creates before the file is opened.
    const QString path = QDir(dir).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate lets a test overwrite an earlier script; on failure the ASSERT returns before
    // anything is written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate));
    // The temporary stream flushes at the end of the statement, and the file closes when the
    // function returns.
    QTextStream(&file) << text;
}

} // namespace kxtest
