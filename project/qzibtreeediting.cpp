// The commands of the library and conformance trees' context menus: they
// keep the tree model, the script files on disk and the saved definitions in
// step. Every path built from names lies below "library" or "maintree".
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibplproject.h"
#include "qzibprojectpaths.h"

namespace {

// A library folder path ("" or "/a/b") as a path relative to "library".
QString relativeFolder(const QString& folderPath)
{
    // Only one leading slash is cut, so "/a/b" becomes "a/b", and "" stays "", which means the
    // library's top.
    return folderPath.startsWith(QLatin1Char('/')) ? folderPath.mid(1) : folderPath;
}

// With an empty folder the name stands alone, so a top-level entry gets no leading slash: ("a",
// "x.js") gives "a/x.js", ("", "x.js") gives "x.js".
QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// QString::remove drops every occurrence of ".js" anywhere in the name, not only a trailing one,
// so "x.js" gives "x".
QString withoutJs(QString name)
{
    return name.remove(QLatin1String(".js"));
}

} // namespace

QString QzibPLProject::libraryLocation(const QString& folderPath) const
{
    // An empty folder gives the library directory itself. The result is only shown in dialogs and
    // messages; the paths that get created go through QzibProjectPaths::resolve.
    return QDir::cleanPath(libraryDir().absoluteFilePath(relativeFolder(folderPath)));
}

void QzibPLProject::addLibFolder(const QModelIndex& index)
{
    QzibLibNodeInterface* node = m_libModel->nodeFromIndex(index);
    // Without a node the folder goes to the library's top; its names are
    // refused there just as in any folder.
    QzibLibNodeInterface* parent = node ? node : m_libModel->rootNode();
    QzibScriptLibInfo record;
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        // Only type-0 children, which deleteLibNode treats as folders, become taken names, so a
        // script with the same name does not block the folder.
        if (parent->child(i)->type() == 0)
            record.existingNames << parent->child(i)->name();
    }
    const QString folder = node ? relativeFolder(node->folderPath()) : QString();
    record.location = libraryLocation(folder);
    record.isFolder = true;
    if (!prompter()->scriptLibDialog(record))
        return;
    QString path;
    // The path is resolved before anything is created, so a name that would leave "library"
    // creates nothing. mkpath also succeeds when the folder already exists.
    if (!QzibProjectPaths::resolve(libraryDir(), joined(folder, record.name), &path) || !QDir().mkpath(path)) {
        prompter()->warning(tr("Error creating folder"),
                            tr("Can't create folder \"%1\" at location \"%2\".").arg(record.name, record.location));
        return;
    }
    // The model gains the folder only after it exists on disk, so the tree never lists a folder
    // the dialog's name failed to create.
    m_libModel->addFolder(index, record.name, record.description);
}

void QzibPLProject::addNewLibScript(const QModelIndex& index)
{
    QzibLibNodeInterface* node = m_libModel->nodeFromIndex(index);
    QzibLibNodeInterface* parent = node ? node : m_libModel->rootNode();
    QzibScriptLibInfo record;
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        // Type-1 children are the scripts; only their names count as taken for a new script.
        if (parent->child(i)->type() == 1)
            record.existingNames << parent->child(i)->name();
    }
    const QString folder = node ? relativeFolder(node->folderPath()) : QString();
    record.location = libraryLocation(folder);
    record.isFolder = false;
    if (!prompter()->scriptLibDialog(record))
        return;
    QString path;
    const bool inside = QzibProjectPaths::resolve(libraryDir(), joined(folder, record.name), &path);
    if (inside)
        QDir().mkpath(QFileInfo(path).absolutePath());
    // Opened for reading and writing: a new file is created empty, an
    // existing one keeps its content.
    QFile file(inside ? path : QDir::cleanPath(record.location + QLatin1Char('/') + record.name));
    // The short circuit keeps an outside path from ever being opened.
    if (!inside || !file.open(QIODevice::ReadWrite | QIODevice::Text)) {
        const QString reason = inside ? file.errorString() : tr("The path leaves the library folder.");
        prompter()->warning(tr("Error creating file"),
                            tr("Can't create file ") + file.fileName() + QLatin1Char('\n') + reason);
        return;
    }
    file.close();
    // The model gets the name exactly as the dialog returned it.
    m_libModel->addScript(index, record.name, record.description);
}

void QzibPLProject::showNotImplemented(const QModelIndex&)
{
    prompter()->information(tr("ToDo."), tr("Not implemented jet."));
}

void QzibPLProject::RenameLibraryScript(const QModelIndex& index)
{
    QzibLibNodeInterface* node = m_libModel->nodeFromIndex(index);
    if (!node)
        return;
    QzibScriptLibInfo record;
    QzibLibNodeInterface* parent = node->parentNode() ? node->parentNode() : m_libModel->rootNode();
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        // The node's own name is left out, so keeping the name is not refused.
        if (parent->child(i)->name() != node->name())
            record.existingNames << parent->child(i)->name();
    }
    const QString folder = relativeFolder(node->folderPath());
    record.location = libraryLocation(folder);
    // The dialog edits the name without ".js", and the old path below still uses the node's full
    // name.
    record.name = withoutJs(node->name());
    record.description = node->description();
    record.isFolder = false;
    if (!prompter()->scriptLibDialog(record))
        return;
    // The description is applied before any renaming, so it is kept even when the rename below
    // fails or is not needed.
    if (record.description != node->description()) {
        node->setDescription(record.description);
        m_libModel->setModified(true);
    }
    QString oldPath, newPath;
    const bool inside = QzibProjectPaths::resolve(libraryDir(), joined(folder, node->name()), &oldPath) &&
                        QzibProjectPaths::resolve(libraryDir(), joined(folder, record.name), &newPath);
    // An unchanged name ends here without a warning; only the description may have changed.
    if (inside && oldPath == newPath)
        return;
    // QFile::rename does not overwrite an existing target, so a clash fails here. The node takes
    // the new name only after the file has moved.
    if (inside && QFile::rename(oldPath, newPath)) {
        node->setName(record.name);
        m_libModel->setModified(true);
        return;
    }
    // Also reached when either path would leave the library.
    prompter()->warning(tr("Internal error."), tr("RenameLibraryScript() - can't rename file"));
}

void QzibPLProject::deleteLibNode(const QModelIndex& index)
{
    QzibLibNodeInterface* node = m_libModel->nodeFromIndex(index);
    if (!node)
        return;
    const QString folder = relativeFolder(node->folderPath());
    // For a folder node the folder path names the folder itself, so no name is appended.
    if (node->type() == 0) {
        QString dirPath;
        if (!QzibProjectPaths::resolve(libraryDir(), folder, &dirPath))
            return;
        // Passing false gives only Yes and Cancel.
        const QzibPrompter::Button b =
            prompter()->question(tr("Delete Folder"),
                                 tr("Do you really want to delete the folder and all of it's content?\n") + dirPath,
                                 false);
        if (b != QzibPrompter::Yes)
            return;
        QDir dir(dirPath);
        // A symlink whose target is gone does not count as existing for QDir, so the link check
        // still lets the removal run.
        if (QFileInfo(dirPath).isSymLink() || dir.exists())
            QzibProjectPaths::removeDirectoryRecursively(dir);
        // The node is removed even when there was nothing on disk to delete.
        m_libModel->removeNode(index);
        return;
    }
    QString filePath;
    if (!QzibProjectPaths::resolve(libraryDir(), joined(folder, node->name()), &filePath))
        return;
    const QzibPrompter::Button b =
        prompter()->question(tr("Delete Script"), tr("Do you really want to delete the script?\n") + filePath, false);
    if (b != QzibPrompter::Yes)
        return;
    // The result of the removal is not checked; the node goes in any case.
    QFile::remove(filePath);
    m_libModel->removeNode(index);
}

void QzibPLProject::addTestCaseScript(const QModelIndex& folderIndex, QzibScriptLibInfo record,
                                      const std::function<void(QTextStream&)>& content)
{
    // The index must map to a node, because it is used without a check; AddConformanceScript
    // checks it first.
    QzibTreeNode* folder = m_conformanceModel->nodeFromIndex(folderIndex);
    const QString folderPath = folder->path();
    for (QzibTreeNode* child : folder->children())
        record.existingNames << child->text();
    record.location = QDir::cleanPath(maintreeDir().absoluteFilePath(folderPath));
    record.isFolder = false;
    if (!prompter()->scriptLibDialog(record))
        return;
    // Relative to "maintree", for example "Unit/Test Cases" plus "/" plus the name; the test case
    // stores this path.
    const QString fileName = folderPath + QLatin1Char('/') + record.name;
    QString path;
    QString reason;
    if (!scriptFilePath(fileName, &path)) {
        // Only used to name the file in the warning.
        path = QDir::cleanPath(record.location + QLatin1Char('/') + record.name);
        reason = tr("The path leaves the maintree folder.");
    } else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        // A file that the tree does not list is never overwritten.
        reason = tr("The file exists already.");
    }
    QFile file(path);
    if (reason.isEmpty()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // NewOnly makes the open fail if a file appeared after the check above, so nothing is
        // overwritten.
        if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Text))
            reason = file.errorString();
    }
    if (!reason.isEmpty()) {
        prompter()->warning(tr("Error creating file"), tr("Can't create file ") + path + QLatin1Char('\n') + reason);
        return;
    }
    {
        QTextStream out(&file);
        content(out);
    }
    file.close();
    // The test case goes to the row the model chooses for insertion in that folder.
    m_conformanceModel->addTestCase(folderIndex, record.name, fileName, record.description,
                                    m_conformanceModel->insertionRow(folderIndex));
}

void QzibPLProject::AddConformanceScript(const QModelIndex& index)
{
    QzibTreeNode* folder = m_conformanceModel->nodeFromIndex(index);
    if (!m_conformanceModel->isTestCaseFolder(folder)) {
        // The message text is kept as the code has it; this path is taken for any node that is not
        // a test-case folder.
        prompter()->warning(tr("Internal error."), tr("AddConformanceScript() pParentNode==0"));
        return;
    }
    addTestCaseScript(index, QzibScriptLibInfo(), [](QTextStream& out) {
        // New test-case scripts begin with the lines of the default header.
        QFile header(QStringLiteral("defaultheader.txt"));
        if (!header.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        QTextStream in(&header);
        while (!in.atEnd())
            out << in.readLine() << '\n';
    });
}

void QzibPLProject::RenameConformanceNode(const QModelIndex& index)
{
    QzibTreeNode* node = m_conformanceModel->nodeFromIndex(index);
    if (!node) {
        prompter()->warning(tr("Internal error."), tr("RenameConformanceNode() - treeNode==0"));
        return;
    }
    auto* tc = dynamic_cast<QzibTestCaseNode*>(node->definition());
    if (!tc) {
        prompter()->warning(tr("Internal error."), tr("RenameConformanceNode() - testCaseNode==0"));
        return;
    }
    QzibTreeNode* folder = node->parent();
    if (!folder) {
        prompter()->warning(tr("Internal error."), tr("RenameConformanceNode() - testCaseFolder==0"));
        return;
    }
    const QString folderPath = folder->path();
    QzibScriptLibInfo record;
    for (QzibTreeNode* child : folder->children()) {
        // The node's own text is left out so that keeping the name is not refused.
        if (child->text() != node->text())
            record.existingNames << child->text();
    }
    record.location = QDir::cleanPath(maintreeDir().absoluteFilePath(folderPath));
    record.name = withoutJs(node->text());
    record.description = tc->description();
    record.isFolder = false;
    if (!prompter()->scriptLibDialog(record))
        return;
    if (record.description != tc->description()) {
        tc->setDescription(record.description);
        m_conformanceModel->setModified(true);
        // The description is saved and shown even if the rename below fails.
        m_conformanceModel->nodeChanged(node);
    }
    const QString newFileName = folderPath + QLatin1Char('/') + record.name;
    QString oldPath, newPath;
    // The old path comes from the node's current text, the new one from the edited name; both must
    // stay inside "maintree".
    const bool inside = scriptFilePath(folderPath + QLatin1Char('/') + node->text(), &oldPath) &&
                        scriptFilePath(newFileName, &newPath);
    if (inside && oldPath == newPath)
        return;
    if (inside && QFile::rename(oldPath, newPath)) {
        tc->setName(record.name);
        // The stored FileName is made relative to "maintree" again, from the path the file was
        // actually moved to.
        tc->setProperty(QStringLiteral("FileName"), maintreeDir().relativeFilePath(newPath));
        m_conformanceModel->setModified(true);
        m_conformanceModel->nodeChanged(node);
        return;
    }
    prompter()->warning(tr("Internal error."), tr("RenameConformanceNode() - can't rename file"));
}

void QzibPLProject::deleteConformanceNode(const QModelIndex& index)
{
    QzibTreeNode* node = m_conformanceModel->nodeFromIndex(index);
    // Only nodes showing a test case are deleted; folders and other nodes return silently.
    auto* tc = node ? dynamic_cast<QzibTestCaseNode*>(node->definition()) : nullptr;
    if (!tc)
        return;
    bool hasFileName = false;
    const QString fileName = tc->property(QStringLiteral("FileName"), &hasFileName).toString();
    QString path;
    // Without a FileName, or with an empty one, path stays empty: the test case is removed without
    // asking.
    if (hasFileName && !fileName.isEmpty()) {
        // A path that would leave "maintree" is neither asked about nor
        // deleted, and the test case stays.
        if (!scriptFilePath(fileName, &path))
            return;
    }
    // A missing file or a directory gives no question, and only the test case goes.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        // True adds No: Yes deletes the file and the case, No keeps the file but removes the case,
        // Cancel keeps both.
        const QzibPrompter::Button b = prompter()->question(
            tr("About to delete file"),
            tr("Do you also want to delete the file assosiated with this test case?\nFile: ") + path, true);
        if (b == QzibPrompter::Cancel)
            return;
        if (b == QzibPrompter::Yes)
            QFile::remove(path);
    }
    m_conformanceModel->removeTestCase(index);
}
