#include "scriptedit.h"

#include "qzibdefinitionnodes.h"
#include "qzibprojectinterface.h"
#include "scripthighlighter.h"

ScriptEdit::ScriptEdit(QWidget* parent) : TextEdit(parent), m_highlighter(new ScriptHighlighter(this))
{
    setAcceptDrops(true);
}

ScriptEdit::~ScriptEdit()
{
    // Taking the highlighter off clears the formats it set; nobody may hear
    // of that change of a document that goes away with the editor.
    document()->blockSignals(true);
    delete m_highlighter;
}

// The engine's view of the definition nodes: null for a library script and
// for nodes that do not offer it.
QzibTestCaseNodeInterface* ScriptEdit::editorTestCaseNode() const
{
    return dynamic_cast<QzibTestCaseNodeInterface*>(m_testCaseNode);
}

QzibConformanceUnitInterface* ScriptEdit::editorConformanceUnit() const
{
    return dynamic_cast<QzibConformanceUnitInterface*>(m_conformanceUnit);
}
