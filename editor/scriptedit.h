// The script editor of one tab: the text editor with the script
// highlighter, the file it shows and the definition entry it was opened
// from. The test engine reads it as the editor in front.
#pragma once

#include "qzibmainwindowinterface.h"
#include "textedit.h"

class QzibConformanceUnit;
class QzibTestCaseNode;
class ScriptHighlighter;

class ScriptEdit : public TextEdit, public QzibScriptEditorInterface {
    Q_OBJECT
public:
    explicit ScriptEdit(QWidget* parent = nullptr);
    ~ScriptEdit() override;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    // Held for the main window; the editor never follows these two.
    QzibTestCaseNode* testCaseNode() const { return m_testCaseNode; }
    void setTestCaseNode(QzibTestCaseNode* node) { m_testCaseNode = node; }
    QzibConformanceUnit* conformanceUnit() const { return m_conformanceUnit; }
    void setConformanceUnit(QzibConformanceUnit* unit) { m_conformanceUnit = unit; }
    ScriptHighlighter* highlighter() const { return m_highlighter; }

    QString editorText() const override { return toPlainText(); }
    QString editorFileName() const override { return m_fileName; }
    QzibTestCaseNodeInterface* editorTestCaseNode() const override;
    QzibConformanceUnitInterface* editorConformanceUnit() const override;

private:
    ScriptHighlighter* m_highlighter;
    QString m_fileName;
    QzibTestCaseNode* m_testCaseNode = nullptr;
    QzibConformanceUnit* m_conformanceUnit = nullptr;
};
