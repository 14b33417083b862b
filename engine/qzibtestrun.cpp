/*
 * Runs the ticked test cases of the project's conformance groups and units on the calling thread,
 * one at a time, and records each result in a tree of result nodes. A RunLoop first counts the
 * work for the progress bar, then walks each unit as its initialise entry, its test cases and its
 * clean-up entry. For each entry it creates the test case, hands a script the resolved file path,
 * starts it and spins a local event loop until its thread finishes. The stop and skip-unit
 * requests are flags on the project that the walk reads between entries; stopCurrentTestCase also
 * marks the running case skipped and asks it to stop.
 */
#include "qzibtestrun.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QHash>

#include "qzibmainwindowinterface.h"
#include "qzibprojectinterface.h"
#include "qzibprojectpaths.h"
#include "qzibresultmodel.h"
#include "qzibscripthost.h"
#include "qzibtestcase.h"

namespace {

// Does nothing while no test case runs; the caller's flag alone then ends the walk.
void stopCurrentTestCase(QzibProjectInterface& project, QzibTestRun::StopOrigin origin)
{
    if (QzibAbstractTestCase* testCase = project.currentTestCase()) {
        testCase->setResultType(QzibResultNode::Skipped);
        // Once: a second stop finds the test case stopped already.
        if (origin == QzibTestRun::ByUser && !testCase->stopRequested())
            testCase->resultNode()->addSkipped(QCoreApplication::translate("QzibPLProject", "Stopped by the user."),
                                               -1);
        testCase->requestStop();
    }
}

QString projectText(const char* text)
{
    return QCoreApplication::translate("QzibPLProject", text);
}

// The state of one run, made fresh by each start call; the two hashes give each group and unit one
// result node, made the first time one of its entries runs.
class RunLoop {
public:
    RunLoop(QzibProjectInterface& project, bool toFirstError)
        : m_project(project), m_toFirstError(toFirstError), m_host(QzibScriptHost::current()),
          m_window(m_host ? m_host->window() : nullptr),
          m_source(projectText(toFirstError ? "Project::startRunToError()" : "Project::startTest()"))
    {
    }

    void run();

private:
    void log(int level, const char* text)
    {
        if (g_pMainWindow)
            g_pMainWindow->addLog(level, projectText(text), m_source);
    }
    // Checked before each group and unit: the walk ends on a stop, or in run-to-error mode once an
    // error occurred.
    bool walkGoesOn() const { return !m_project.stopRequested() && !(m_toFirstError && m_project.errorOccurred()); }
    void runUnit(QzibConformanceGroupInterface* group, QzibConformanceUnitInterface* unit);
    void runEntry(QzibConformanceGroupInterface* group, QzibConformanceUnitInterface* unit,
                  QzibTestCaseNodeInterface* entry);
    QzibResultNode* groupNode(QzibConformanceGroupInterface* group);
    QzibResultNode* unitNode(QzibConformanceGroupInterface* group, QzibConformanceUnitInterface* unit);

    QzibProjectInterface& m_project;
    const bool m_toFirstError;
    QzibScriptHost* m_host;
    QzibMainWindowInterface* m_window;
    const QString m_source;
    QzibResultModel* m_model = nullptr;
    QzibResultNode* m_runNode = nullptr;
    QHash<QzibConformanceGroupInterface*, QzibResultNode*> m_groupNodes;
    QHash<QzibConformanceUnitInterface*, QzibResultNode*> m_unitNodes;
    // Entries started so far; each entry shows the count before its own, as its progress value.
    int m_progress = 0;
};

void RunLoop::run()
{
    // Cleared first, so a stop or skip left from an earlier run does not end this one at once.
    m_project.setStopRequested(false);
    m_project.setSkipUnitRequested(false);
    if (m_toFirstError)
        m_project.clearErrorOccurred();
    log(30, m_toFirstError ? "Run to first error run has been started." : "Debug test run has been started.");

    m_model = m_project.resultModel();
    m_model->beginRun();
    // Named after the top-level count: with two earlier runs this gives "Debug Run3".
    m_runNode = new QzibResultNode(QStringLiteral("Debug Run%1").arg(m_model->topLevelCount() + 1), QString(), -1);
    m_model->add(m_runNode, nullptr);

    const QList<QzibConformanceGroupInterface*> groups = m_project.runConformanceGroups();
    int work = 0;
    for (QzibConformanceGroupInterface* group : groups) {
        for (QzibConformanceUnitInterface* unit : group->runConformanceUnits()) {
            bool first = true;
            for (QzibTestCaseNodeInterface* testCase : unit->runTestCases()) {
                if (!testCase->runIsChecked())
                    continue;
                // The first ticked case of a unit counts 3, each further one 1: four ticked cases
                // give 6, as many steps as an initialise entry, four cases and a clean-up would
                // advance.
                work += first ? 3 : 1;
                first = false;
            }
        }
    }
    if (m_window)
        m_window->setProgressRange(0, work);

    for (int g = 0; g < groups.size() && walkGoesOn(); ++g) {
        const QList<QzibConformanceUnitInterface*> units = groups.at(g)->runConformanceUnits();
        for (int u = 0; u < units.size() && walkGoesOn(); ++u)
            runUnit(groups.at(g), units.at(u));
    }

    if (m_window) {
        m_window->showStatusMessage(projectText("Ready"), 1000);
        // Resets the bar to empty once the run ends.
        m_window->setProgressRange(0, 1);
        m_window->setProgressValue(0);
    }
    log(30, "Test run has been finished.");
    m_model->endRun();
}

void RunLoop::runUnit(QzibConformanceGroupInterface* group, QzibConformanceUnitInterface* unit)
{
    // Cleared per unit, so a skip ends only the unit it was asked for in.
    m_project.setSkipUnitRequested(false);
    bool cleanupTaken = false;
    const QList<QzibTestCaseNodeInterface*> testCases = unit->runTestCases();
    // A unit with no test cases runs neither its initialise nor its clean-up entry.
    if (testCases.isEmpty())
        return;
    // A unit without an initialise or clean-up entry runs without it.
    QzibTestCaseNodeInterface* cleanup = unit->runCleanupTestCase();
    QList<QzibTestCaseNodeInterface*> entries;
    if (QzibTestCaseNodeInterface* init = unit->runInitTestCase())
        entries << init;
    entries << testCases;
    if (cleanup)
        entries << cleanup;

    for (int i = 0; i < entries.size(); ++i) {
        QzibTestCaseNodeInterface* entry = entries.at(i);
        // On a skip the clean-up takes this slot and i jumps to the end, so it is the last entry
        // run. For example, with [init, a, b, cleanup] and a skip during a, slot 2 runs cleanup
        // and the loop ends. cleanupTaken keeps it from running twice.
        if (m_project.skipUnitRequested()) {
            if (cleanupTaken || !cleanup)
                return;
            entry = cleanup;
            i = entries.size() - 1;
            cleanupTaken = true;
        }
        // An unticked entry is passed over, a clean-up chosen by a skip included.
        if (!entry->runIsChecked())
            continue;
        runEntry(group, unit, entry);
        // A skip asked for during the clean-up itself ends the unit quietly.
        if (m_project.skipUnitRequested()) {
            if (cleanupTaken)
                return;
            log(50, "Current conformance unit is skipped.");
        }
        if (m_project.stopRequested()) {
            log(50, "Debug test has been stopped by the user.");
            // A stop becomes a skip, so the unit's clean-up still runs before walkGoesOn ends the
            // walk.
            m_project.setSkipUnitRequested(true);
        }
        if (m_toFirstError && m_project.errorOccurred()) {
            log(50, "Stopping on first error.");
            m_project.setSkipUnitRequested(true);
        }
    }
}

QzibResultNode* RunLoop::groupNode(QzibConformanceGroupInterface* group)
{
    // The reference into the hash inserts a null entry on the first lookup, which is filled here
    // once.
    QzibResultNode*& node = m_groupNodes[group];
    if (!node) {
        node = new QzibResultNode(group->runName(), group->runDescription(), -1);
        m_model->add(node, m_runNode);
    }
    return node;
}

QzibResultNode* RunLoop::unitNode(QzibConformanceGroupInterface* group, QzibConformanceUnitInterface* unit)
{
    QzibResultNode* parent = groupNode(group);
    QzibResultNode*& node = m_unitNodes[unit];
    if (!node) {
        node = new QzibResultNode(unit->runName(), unit->runDescription(), -1);
        m_model->add(node, parent);
    }
    return node;
}

void RunLoop::runEntry(QzibConformanceGroupInterface* group, QzibConformanceUnitInterface* unit,
                       QzibTestCaseNodeInterface* entry)
{
    if (m_window) {
        m_window->showStatusMessage(projectText("Evaluating %1").arg(entry->runName()), 0);
        m_window->setProgressValue(m_progress);
    }
    ++m_progress;
    // Makes the group and unit nodes on demand, so a unit none of whose entries ran gets no node.
    QzibResultNode* parent = unitNode(group, unit);
    auto* resultNode = new QzibResultNode(entry->runName(), entry->runDescription(), -1);
    m_model->add(resultNode, parent);

    const QString className = entry->runProperty(QStringLiteral("ClassName")).toString();
    QzibAbstractTestCase* testCase =
        QzibAbstractTestCase::CreateInstance(className, entry, resultNode, m_project.runObject());
    // The result node stays without a result and nothing is started.
    if (!testCase) {
        log(100, "QzibAbstractTestCase::CreateInstance returned a null pointer.");
        return;
    }
    if (auto* scriptCase = qobject_cast<QzibScriptTestCase*>(testCase)) {
        scriptCase->setEngine(m_host ? m_host->engine() : nullptr);
        const QDir dir = m_project.projectDir();
        // Scripts resolve against the "maintree" subfolder when the project has one.
        const QDir base = dir.exists(QStringLiteral("maintree")) ? QDir(dir.filePath(QStringLiteral("maintree"))) : dir;
        // A path that leaves the folder (through "..", an absolute path
        // outside the project's script folders, or a link) is not handed on:
        // the test case reports it and reads nothing.
        const QString fileName = entry->runProperty(QStringLiteral("FileName")).toString();
        QString path;
        if (QzibProjectPaths::resolveScript(dir, base, fileName, &path))
            entry->runSetProperty(QStringLiteral("AbsoluteFilePath"), path);
        else
            entry->runSetProperty(QStringLiteral("RefusedFilePath"), fileName);
    }
    // Set before start, so stopRun can reach the running case.
    m_project.setCurrentTestCase(testCase);
    QEventLoop loop;
    // Queued: finished comes from the test case's thread. If it finishes before exec, the posted
    // quit still waits in the queue for the loop.
    QObject::connect(testCase, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    testCase->start();
    loop.exec();
    // The thread must have ended before the test case is deleted.
    testCase->wait();
    // Both path properties live only while the entry's test case runs.
    entry->runRemoveProperty(QStringLiteral("AbsoluteFilePath"));
    entry->runRemoveProperty(QStringLiteral("RefusedFilePath"));
    // Cleared before the delete, so stopCurrentTestCase never finds a deleted case.
    m_project.setCurrentTestCase(nullptr);
    delete testCase;
}

} // namespace

void QzibTestRun::startTest(QzibProjectInterface& project)
{
    RunLoop(project, false).run();
}

void QzibTestRun::startRunToError(QzibProjectInterface& project)
{
    RunLoop(project, true).run();
}

void QzibTestRun::stopRun(QzibProjectInterface& project, StopOrigin origin)
{
    // Set before stopping the case, so the walk turns the stop into a skip to the clean-up and
    // then ends.
    project.setStopRequested(true);
    stopCurrentTestCase(project, origin);
}

void QzibTestRun::stopCurrentUnit(QzibProjectInterface& project, StopOrigin origin)
{
    // runUnit sees this flag after the entry and jumps to the unit's clean-up.
    project.setSkipUnitRequested(true);
    stopCurrentTestCase(project, origin);
}
