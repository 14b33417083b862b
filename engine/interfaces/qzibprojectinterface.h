// What the test engine needs of the open project and its definition tree.
// The project (QzibPLProject) and its definition nodes implement the pure
// operations below; the run flags and the current test case are state that
// the engine's run loops (qzibtestrun.h) keep with the project, inherited as
// they are.
//
// The operations carry a "run" prefix so that they never collide with the
// definition classes' own accessors (which return the concrete node types).
#pragma once

#include <QtCore/QAtomicInteger>
#include <QtCore/QAtomicPointer>
#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

class QObject;
class QzibAbstractTestCase;
class QzibResultModel;

// One entry of a conformance unit: a test case, or the unit's initialise or
// clean-up entry. Read and written on the GUI thread only.
class QzibTestCaseNodeInterface {
public:
    virtual ~QzibTestCaseNodeInterface() {}
    virtual QString runName() const = 0;
    // The entry's description: the message of its result node.
    virtual QString runDescription() const = 0;
    // The tick in the conformance tree.
    virtual bool runIsChecked() const = 0;
    // A property's value, or an invalid variant when the entry has none.
    // The engine reads "ClassName", "FileName", "TestCaseName" and
    // "AbsoluteFilePath".
    virtual QVariant runProperty(const QString& key) const = 0;
    // A copy of the whole key-to-value map.
    virtual QMap<QString, QVariant> runProperties() const = 0;
    // "AbsoluteFilePath" is set while a script test case runs and removed
    // afterwards; it is not saved with the definitions.
    virtual void runSetProperty(const QString& key, const QVariant& value) = 0;
    virtual void runRemoveProperty(const QString& key) = 0;
};

class QzibConformanceUnitInterface {
public:
    virtual ~QzibConformanceUnitInterface() {}
    virtual QString runName() const = 0;
    virtual QString runDescription() const = 0;
    // The unit's test cases in order, without the initialise and clean-up
    // entries.
    virtual QList<QzibTestCaseNodeInterface*> runTestCases() const = 0;
    // The initialise and clean-up entries; null when the definitions have
    // none (the runs then leave the missing entry out).
    virtual QzibTestCaseNodeInterface* runInitTestCase() const = 0;
    virtual QzibTestCaseNodeInterface* runCleanupTestCase() const = 0;
};

class QzibConformanceGroupInterface {
public:
    virtual ~QzibConformanceGroupInterface() {}
    virtual QString runName() const = 0;
    virtual QString runDescription() const = 0;
    // The group's units in list order.
    virtual QList<QzibConformanceUnitInterface*> runConformanceUnits() const = 0;
};

// The committed project settings that "readSetting" and "findSettings" read.
class QzibSettingsInterface {
public:
    virtual ~QzibSettingsInterface() {}
    // The pending value when usePending and present, else the committed
    // value, else a null variant.
    virtual QVariant settingValue(const QString& key, bool usePending) const = 0;
    // The keys, in key order, whose (pending or committed) value equals value.
    virtual QStringList findSettingKeys(const QVariant& value, bool usePending) const = 0;
};

class QzibProjectInterface {
public:
    QzibProjectInterface() {}
    virtual ~QzibProjectInterface() {}
    QzibProjectInterface(const QzibProjectInterface&) = delete;
    QzibProjectInterface& operator=(const QzibProjectInterface&) = delete;

    // ---- implemented by the project ----

    // A copy of the project directory: "include" resolves against it, test
    // case and framing scripts against its subfolder "maintree".
    virtual QDir projectDir() const = 0;
    // The conformance groups in the key order of the project's group map.
    virtual QList<QzibConformanceGroupInterface*> runConformanceGroups() const = 0;
    // The settings model; null when there is none.
    virtual QzibSettingsInterface* runSettings() const = 0;
    // The project's result model, made in its constructor and kept for its
    // lifetime.
    virtual QzibResultModel* resultModel() const = 0;
    // The project as QObject: the parent of the test cases of a run.
    virtual QObject* runObject() = 0;

    // ---- the engine's own, kept by its run loops (qzibtestrun.h) ----

    // Run flags. Cleared by the run loops at their start; set by the stop
    // requests (any thread) and read by the loops between entries.
    bool stopRequested() const { return m_stop.loadAcquire() != 0; }
    bool skipUnitRequested() const { return m_skipUnit.loadAcquire() != 0; }
    bool errorOccurred() const { return m_errorSeen.loadAcquire() != 0; }
    void setStopRequested(bool on) { m_stop.storeRelease(on ? 1 : 0); }
    void setSkipUnitRequested(bool on) { m_skipUnit.storeRelease(on ? 1 : 0); }
    // Sets the error-seen flag ("addError", uncaught exceptions).
    void setErrorOccurred() { m_errorSeen.storeRelease(1); }
    void clearErrorOccurred() { m_errorSeen.storeRelease(0); }

    // The test case executing now, or null; set and cleared by the run loops
    // on the GUI thread, read by the script report functions on the test
    // thread.
    QzibAbstractTestCase* currentTestCase() const { return m_currentTestCase.loadAcquire(); }
    void setCurrentTestCase(QzibAbstractTestCase* testCase) { m_currentTestCase.storeRelease(testCase); }

private:
    QAtomicInteger<int> m_stop{0};
    QAtomicInteger<int> m_skipUnit{0};
    QAtomicInteger<int> m_errorSeen{0};
    QAtomicPointer<QzibAbstractTestCase> m_currentTestCase{nullptr};
};
