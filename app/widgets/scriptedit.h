// The script editor of one tab: a plain-text editor that knows its file and
// the definition entry it was opened from. The test engine reads it as the
// editor in front.
#pragma once

#include <QtWidgets/QPlainTextEdit>

#include "qzibmainwindowinterface.h"

class QzibConformanceUnit;
class QzibTestCaseNode;

class ScriptEdit : public QPlainTextEdit, public QzibScriptEditorInterface {
    Q_OBJECT
public:
    explicit ScriptEdit(QWidget* parent = nullptr);

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    QzibTestCaseNode* testCase() const { return m_testCase; }
    void setTestCase(QzibTestCaseNode* node) { m_testCase = node; }
    QzibConformanceUnit* conformanceUnit() const { return m_unit; }
    void setConformanceUnit(QzibConformanceUnit* unit) { m_unit = unit; }

    QString editorText() const override { return toPlainText(); }
    QString editorFileName() const override { return m_fileName; }
    QzibTestCaseNodeInterface* editorTestCaseNode() const override;
    QzibConformanceUnitInterface* editorConformanceUnit() const override;

private:
    QString m_fileName;
    QzibTestCaseNode* m_testCase = nullptr;
    QzibConformanceUnit* m_unit = nullptr;
};
