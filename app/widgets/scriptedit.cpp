#include "scriptedit.h"

#include "qzibdefinitionnodes.h"
#include "qzibprojectinterface.h"

ScriptEdit::ScriptEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

// The engine's view of the definition nodes: null for a library script and
// for nodes that do not offer it.
QzibTestCaseNodeInterface* ScriptEdit::editorTestCaseNode() const
{
    return dynamic_cast<QzibTestCaseNodeInterface*>(m_testCase);
}

QzibConformanceUnitInterface* ScriptEdit::editorConformanceUnit() const
{
    return dynamic_cast<QzibConformanceUnitInterface*>(m_unit);
}
