// The main window's editor tabs: opening test-case and library scripts,
// the modified mark, closing tabs with their questions, and tabs that follow
// a renamed test case or library script. Script paths from definitions and
// library nodes are resolved below the project's "maintree" and "library"
// folders; a path that would leave them opens nothing.
#include "qzibmainwindow.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAction>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qziblibmodel.h"
#include "qzibplproject.h"
#include "qzibprojectpaths.h"
#include "qzibshellprompter.h"
#include "qzibtabwidget.h"
#include "qzibtreenode.h"
#include "scriptedit.h"

namespace {
// Applies the project's editor settings to a new editor. The font changes only when a family is
// set. Word wrap is set on every call, so a missing or false setting gives NoWrap.
void applyEditorSettings(ScriptEdit* editor)
{
    const QString family = readProjectSetting(QStringLiteral("/Test Tool/Editor/Font Family")).toString();
    if (!family.isEmpty()) {
        QFont font = editor->document()->defaultFont();
        font.setFamily(family);
        bool ok = false;
        // The size is used only when it parses as a positive integer, and only together with a
        // family: a size without a family is ignored.
        const int size = readProjectSetting(QStringLiteral("/Test Tool/Editor/Font Size")).toInt(&ok);
        if (ok && size > 0)
            font.setPointSize(size);
        editor->document()->setDefaultFont(font);
    }
    const bool wrap = readProjectSetting(QStringLiteral("/Test Tool/Editor/Word Wrap")).toBool();
    editor->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}
} // namespace

// Joins the node's folder path and name, for example folder "/util/io" and name "read.js" give
// "util/io/read.js", and an empty folder gives "read.js". That is resolved below the project's
// "library" folder. The path is returned even when *inside comes back false, so callers must check
// *inside before using it.
QString QzibMainWindow::libraryScriptPath(const QzibLibNode* node, bool* inside) const
{
    QString relative = node->folderPath();
    // Leading slashes are stripped so the joined path never starts with '/' and is passed to
    // resolveFile as a path relative to the library folder.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    relative = relative.isEmpty() ? node->name() : relative + QLatin1Char('/') + node->name();
    QString path;
    *inside = QzibProjectPaths::resolveFile(
        QDir(currentProject->projectDir().absoluteFilePath(QStringLiteral("library"))), relative, &path);
    return path;
}

// Reads the whole file, then builds and shows one editor tab for it. With create set, ReadWrite
// creates a missing file; otherwise a missing file fails. On failure the user is warned, nullptr
// is returned, and no tab or map entry is made. Test-case and library nodes share openEditors
// through the void pointer key.
ScriptEdit* QzibMainWindow::openEditor(const void* node, const QString& path, const QString& tabText, bool create,
                                       QzibTestCaseNode* testCase, QzibConformanceUnit* unit)
{
    QFile file(path);
    if (!file.open(create ? QIODevice::ReadWrite : QIODevice::ReadOnly)) {
        m_prompter->warning(tr("Error opening file"),
                            tr("Can't open file: \"") + path + QStringLiteral("\"\n") + file.errorString());
        return nullptr;
    }
    QTextStream stream(&file);
    const QString text = stream.readAll();
    file.close();

    // The editor's own order: font and wrapping, the text, then what it
    // stands for, then the tab.
    auto* editor = new ScriptEdit;
    applyEditorSettings(editor);
    editor->setPlainText(text);
    // Loading text is not a user change: the document starts unmodified, so the tab gets no '*'.
    editor->document()->setModified(false);
    editor->setFileName(path);
    editor->setTestCaseNode(testCase);
    editor->setConformanceUnit(unit);
    openEditors.insert(node, editor);
    const int index = tabWidget->addTab(editor, tabText);
    tabWidget->setCurrentIndex(index);
    tabWidget->setTabToolTip(index, path);
    currentScriptEditor = editor;
    // Connected only after setPlainText, so the load's own contentsChanged never reaches the
    // modified-mark slot.
    connect(editor->document(), &QTextDocument::contentsChanged, this, &QzibMainWindow::sltDocumentWasModified);
    m_pActSave->setEnabled(true);
    return editor;
}

// Only column 0 activations open a script, and the index's internal pointer is taken as a tree
// node.
void QzibMainWindow::sltScriptTestActivated(const QModelIndex& index)
{
    if (index.isValid() && index.column() == 0)
        sltScriptTestActivated(static_cast<const QzibTreeNode*>(index.internalPointer()));
}

void QzibMainWindow::sltScriptTestActivated(const QzibTreeNode* node)
{
    if (!node || !currentProject)
        return;
    // Only test cases whose ClassName property is "QzibScriptTestCase" have a script to open;
    // others are ignored.
    auto* testCase = dynamic_cast<QzibTestCaseNode*>(node->definition());
    if (!testCase || testCase->property(QStringLiteral("ClassName")).toString() != QLatin1String("QzibScriptTestCase"))
        return;
    // The conformance unit is the definition two levels up. It stays null when there is no
    // grandparent or it is not a unit.
    QzibConformanceUnit* unit = nullptr;
    if (node->parent() && node->parent()->parent())
        unit = dynamic_cast<QzibConformanceUnit*>(node->parent()->parent()->definition());
    // A test case already open in a tab is focused instead of being opened a second time.
    if (ScriptEdit* editor = openEditors.value(testCase)) {
        tabWidget->setCurrentWidget(editor);
        currentScriptEditor = editor;
        return;
    }
    const QString fileName = testCase->property(QStringLiteral("FileName")).toString();
    QString path;
    if (!currentProject->readableScriptPath(fileName, &path)) {
        m_prompter->warning(tr("Error opening file"), tr("Can't open file: \"") + fileName + QStringLiteral("\"\n") +
                                                          tr("The path leads outside the project's maintree folder."));
        return;
    }
    // The script's folder is made; the file itself is created by the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // create is true: a test case's script file is made on first open.
    openEditor(testCase, path, testCase->name(), true, testCase, unit);
}

void QzibMainWindow::sltLibScriptActivated(const QModelIndex& index)
{
    if (index.isValid() && index.column() == 0 && index.internalPointer())
        sltLibScriptActivated(static_cast<const QzibLibNode*>(index.internalPointer()));
}

void QzibMainWindow::sltLibScriptActivated(const QzibLibNode* node)
{
    // Only named Script nodes open. Folders and unnamed nodes are ignored.
    if (!node || !currentProject || node->type() != QzibLibNode::Script || node->name().isEmpty())
        return;
    if (ScriptEdit* editor = openEditors.value(node)) {
        tabWidget->setCurrentWidget(editor);
        currentScriptEditor = editor;
        return;
    }
    bool inside = false;
    const QString path = libraryScriptPath(node, &inside);
    if (!inside) {
        m_prompter->warning(tr("Error opening file"), tr("Can't open file: \"") + node->name() +
                                                          QStringLiteral("\"\n") +
                                                          tr("The path leads outside the project's library folder."));
        return;
    }
    // create is false: a library script missing on disk produces the open-error warning and no
    // tab.
    openEditor(node, path, node->name(), false);
}

// Routes a file path to the tree that owns it. A path relative to "maintree" that starts with ".."
// counts as outside it and is looked up in the library model. For example, project /p with file
// /p/library/a/b.js gives "../library/a/b.js", so "a/b.js" is looked up in the library. Any other
// path is looked up in the conformance model. Paths found in neither open nothing.
void QzibMainWindow::openScriptFile(const QString& filePath, int)
{
    if (!currentProject)
        return;
    const QDir project = currentProject->projectDir();
    const QDir maintree(project.absoluteFilePath(QStringLiteral("maintree")));
    const QDir library(project.absoluteFilePath(QStringLiteral("library")));
    const QString inMaintree = maintree.relativeFilePath(filePath);
    if (inMaintree.startsWith(QLatin1String(".."))) {
        auto* model = dynamic_cast<QzibLibModel*>(currentProject->libModel());
        if (QzibLibNode* node = model ? model->findNodeByPath(library.relativeFilePath(filePath)) : nullptr)
            sltLibScriptActivated(node);
        return;
    }
    if (QzibTreeNode* node = currentProject->conformanceModel()->findNodeByPath(inMaintree))
        sltScriptTestActivated(node);
}

// Brings the '*' mark of the current editor's tab in line with its document. For example,
// "main.js" becomes "main.js*" when modified and goes back when not. It works on
// currentScriptEditor, whichever document sent the signal.
void QzibMainWindow::sltDocumentWasModified()
{
    if (!currentScriptEditor)
        return;
    const int index = tabWidget->indexOf(currentScriptEditor);
    if (index < 0)
        return;
    QString text = tabWidget->tabText(index);
    const bool modified = currentScriptEditor->document()->isModified();
    if (modified && !text.endsWith(QLatin1Char('*'))) {
        tabWidget->setTabText(index, text + QLatin1Char('*'));
    } else if (!modified && text.endsWith(QLatin1Char('*'))) {
        text.chop(1);
        tabWidget->setTabText(index, text);
    }
}

// A tab that is not a ScriptEdit leaves currentScriptEditor null.
void QzibMainWindow::sltCurrentTabChanged(int index)
{
    currentScriptEditor = qobject_cast<ScriptEdit*>(tabWidget->widget(index));
}

// Disconnects first, so removing and deleting the editor triggers no modified-mark updates. The
// map entry is found by reverse lookup on the editor. Afterwards currentScriptEditor follows
// whichever tab the widget now shows.
void QzibMainWindow::closeEditorTab(int index, ScriptEdit* editor)
{
    disconnect(editor->document(), &QTextDocument::contentsChanged, this, &QzibMainWindow::sltDocumentWasModified);
    tabWidget->removeTab(index);
    openEditors.remove(openEditors.key(editor));
    if (currentScriptEditor == editor)
        currentScriptEditor = nullptr;
    delete editor;
    currentScriptEditor = qobject_cast<ScriptEdit*>(tabWidget->currentWidget());
}

// Tabs that are not editors are never closed here. For a modified editor, Yes saves and closes,
// and a failed save keeps the tab. No closes without saving. Cancel, or any other answer, keeps
// the tab.
void QzibMainWindow::sltTabCloseRequest(int index)
{
    QWidget* widget = tabWidget->widget(index);
    if (!widget)
        return;
    auto* editor = qobject_cast<ScriptEdit*>(widget);
    if (!editor) {
        currentScriptEditor = qobject_cast<ScriptEdit*>(tabWidget->currentWidget());
        return;
    }
    if (editor->document()->isModified()) {
        const QMessageBox::StandardButton answer =
            m_prompter->ask(this, QMessageBox::Question, QString(),
                            tr("There are unsaved changes.\n Do you want to save before closing the tab?"),
                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
        // A failed save keeps the tab with its changes.
        if ((answer == QMessageBox::Yes && !writeEditor(editor)) ||
            (answer != QMessageBox::Yes && answer != QMessageBox::No)) {
            currentScriptEditor = qobject_cast<ScriptEdit*>(tabWidget->currentWidget());
            return;
        }
    }
    closeEditorTab(index, editor);
}

bool QzibMainWindow::closeAllEditorTabs()
{
    // Always works on the current tab; each removal makes another tab current until none is left.
    while (tabWidget->currentWidget()) {
        const int index = tabWidget->currentIndex();
        auto* editor = qobject_cast<ScriptEdit*>(tabWidget->currentWidget());
        if (!editor) {
            // Non-editor tabs are removed but not deleted.
            tabWidget->removeTab(index);
            continue;
        }
        if (editor->document()->isModified()) {
            const QMessageBox::StandardButton answer = m_prompter->ask(
                this, QMessageBox::Question, tr("Unsaved changes"),
                tr("Do you want to save the file\n\"%1\"\nbefore closing the application?").arg(editor->fileName()),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer == QMessageBox::Yes) {
                // A failed save or a cancel returns false and leaves the remaining tabs open; tabs
                // closed so far stay closed.
                if (!writeEditor(editor))
                    return false;
            } else if (answer != QMessageBox::No) {
                return false;
            }
        }
        closeEditorTab(index, editor);
    }
    return true;
}

// Renames the context test case first, then updates its open editor, if any, with the new file
// name, tooltip and tab text. Nothing changes when the new path is rejected.
void QzibMainWindow::sltEditTestCaseProperties()
{
    if (!currentProject)
        return;
    currentProject->RenameConformanceNode(conformanceContextIndex);
    QzibTreeNode* node = currentProject->conformanceModel()->nodeFromIndex(conformanceContextIndex);
    auto* testCase = node ? dynamic_cast<QzibTestCaseNode*>(node->definition()) : nullptr;
    ScriptEdit* editor = testCase ? openEditors.value(testCase) : nullptr;
    if (!editor)
        return;
    QString path;
    if (!currentProject->readableScriptPath(testCase->property(QStringLiteral("FileName")).toString(), &path))
        return;
    editor->setFileName(path);
    const int index = tabWidget->indexOf(editor);
    if (index >= 0) {
        tabWidget->setTabToolTip(index, path);
        tabWidget->setTabText(index, testCase->name());
        tabWidget->setCurrentIndex(index);
        currentScriptEditor = editor;
        // setTabText dropped any '*'. currentScriptEditor is set first, so this call puts the mark
        // back on this editor if it has unsaved changes.
        sltDocumentWasModified();
    }
}

// Renames the context library script, then retargets its open editor the same way. The path must
// still resolve inside the library folder.
void QzibMainWindow::sltEditLibScriptProperties()
{
    if (!currentProject)
        return;
    currentProject->RenameLibraryScript(libContextIndex);
    auto* model = dynamic_cast<QzibLibModel*>(currentProject->libModel());
    QzibLibNode* node = model ? model->node(libContextIndex) : nullptr;
    ScriptEdit* editor = node ? openEditors.value(node) : nullptr;
    if (!editor)
        return;
    bool inside = false;
    const QString path = libraryScriptPath(node, &inside);
    if (!inside)
        return;
    // The file name changes even when the editor is no longer in a tab.
    editor->setFileName(path);
    const int index = tabWidget->indexOf(editor);
    if (index >= 0) {
        tabWidget->setTabToolTip(index, path);
        tabWidget->setTabText(index, node->name());
        tabWidget->setCurrentIndex(index);
        currentScriptEditor = editor;
        // Restores the '*' that the new tab text removed, when the document is modified.
        sltDocumentWasModified();
    }
}
