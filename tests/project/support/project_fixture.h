// Doubles of what the project needs of the rest of the program: a recording
// application interface, a scripted prompter, a storage plug-in that writes
// real files, and small stored models with a library tree.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QStandardItemModel>
#include <QtTest/QAbstractItemModelTester>

#include <deque>
#include <functional>
#include <memory>

#include "qzibapplicationinterface.h"
#include "qzibconformancemodel.h"
#include "qzibprofilemodel.h"
#include "qzibplproject.h"
#include "qzibprojectenvironment.h"
#include "qzibresultmodel.h"
#include "qzibstorageengineinterface.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace kxtest {

// Collects trace-log entries as "level|source|message".
class RecordingApplication : public QzibApplicationInterface {
public:
    // Registered as g_pMainWindow for its lifetime. As a fixture member it is built before the
    // project and outlives it.
    RecordingApplication() { g_pMainWindow = this; }
    ~RecordingApplication() override { g_pMainWindow = nullptr; }
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return nullptr; }
    void addLog(int level, const QString& message, const QString& source) override
    {
        // For example, level 100 from "QzibPLProject::importTestScript" gives
        // "100|QzibPLProject::importTestScript|Cannot open file …".
        entries << QStringLiteral("%1|%2|%3").arg(level).arg(source, message);
    }
    QStringList entries;
};

// Answers every box and dialog from a script of answers and records what
// was shown, as "kind|title|text".
class ScriptedPrompter : public QzibPrompter {
public:
    void warning(const QString& title, const QString& text) override { shown << "warning|" + title + "|" + text; }
    void information(const QString& title, const QString& text) override
    {
        shown << "information|" + title + "|" + text;
    }
    Button question(const QString& title, const QString& text, bool withNo) override
    {
        shown << QStringLiteral("question|%1|%2|%3").arg(title, text, withNo ? "YesNoCancel" : "YesCancel");
        // With no queued answer, every question is answered Cancel.
        return answers.empty() ? Cancel : take(answers);
    }
    QString saveFileName(const QString& caption, const QString&) override
    {
        shown << "save|" + caption;
        // An empty queue yields an empty string, which the project sees as no file chosen.
        return fileNames.empty() ? QString() : take(fileNames);
    }
    QString openFileName(const QString& caption, const QString&) override
    {
        shown << "open|" + caption;
        return fileNames.empty() ? QString() : take(fileNames);
    }
    // Each dialog answer gets the record as the dialog receives it (the
    // name already shown as the dialog shows it) and returns whether the
    // dialog is accepted. Without an answer the dialog is cancelled.
    // Text inputs answer from `texts`; without one the input is cancelled.
    bool textInput(const QString& title, const QString& label, QString& text) override
    {
        // The preset text is recorded before it is replaced.
        shown << "input|" + title + "|" + label + "|" + text;
        if (texts.empty())
            return false;
        text = take(texts);
        return true;
    }
    // The name as the dialog shows it: blanks removed and, for a script,
    // ".js" appended when it does not end so.
    static QString shownName(const QString& name, bool folder)
    {
        // For example, "my test" gives "mytest.js", "a.js" stays as it is, a folder "my dir" gives
        // "mydir", and an empty name stays empty.
        QString shown = name;
        shown.remove(QLatin1Char(' '));
        if (!folder && !shown.isEmpty() && !shown.endsWith(QLatin1String(".js")))
            shown += QLatin1String(".js");
        return shown;
    }
    // The match ignores case, so "MyTest.JS" counts as in use when "mytest.js" exists.
    static bool nameInUse(const QzibScriptLibInfo& record)
    {
        for (const QString& used : record.existingNames)
            if (used.compare(record.name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    bool scriptLibDialog(QzibScriptLibInfo& record) override
    {
        // Normalised before recording, so `dialogs` holds the name the dialog would display.
        record.name = shownName(record.name, record.isFolder);
        dialogs.push_back(record);
        if (dialogAnswers.empty())
            return false;
        // The answer is used up even when the dialog then refuses the name.
        auto answer = take(dialogAnswers);
        if (!answer(record))
            return false;
        // The answer may have typed a raw name, so it is normalised the same way again.
        record.name = shownName(record.name, record.isFolder);
        // The dialog refuses a name in use and stays open: here that is a
        // cancel, recorded as the dialog's own warning.
        if (nameInUse(record)) {
            shown << "dialog refused|" + record.name;
            return false;
        }
        return true;
    }
    // A dialog answer that types `name` and `description` and presses OK.
    static std::function<bool(QzibScriptLibInfo&)> accept(const QString& name, const QString& description = QString())
    {
        // Captures by value, because the lambda is called after this function returns.
        return [=](QzibScriptLibInfo& r) {
            r.name = name;
            r.description = description;
            return true;
        };
    }

    QStringList shown;
    std::deque<Button> answers;
    std::deque<QString> fileNames;
    std::deque<QString> texts;
    std::deque<std::function<bool(QzibScriptLibInfo&)>> dialogAnswers;
    std::vector<QzibScriptLibInfo> dialogs;

private:
    // Callers must check that the queue is not empty first, since front() on an empty deque is
    // undefined.
    template <class T>
    static T take(std::deque<T>& d)
    {
        T t = d.front();
        d.pop_front();
        return t;
    }
};

// A stored model over a standard item model; `clear` marks it modified when
// asked to (the result and client-trace models do).
class StoredModel : public QzibSettingsModelInterface {
public:
    explicit StoredModel(const QString& name, bool clearMarksModified) : m_clearMarksModified(clearMarksModified)
    {
        model.setObjectName(name);
    }
    QAbstractItemModel* itemModel() override { return &model; }
    bool isModified() const override { return modified; }
    void setModified(bool m) override { modified = m; }
    // Counts calls, so tests can see how often the project cleared the model.
    void clear() override
    {
        model.clear();
        ++clears;
        if (m_clearMarksModified)
            modified = true;
    }
    QVariant settingValue(const QString& key, bool) const override { return values.value(key); }
    // Every key holding `value`, in key order.
    QStringList findSettingKeys(const QVariant& value, bool) const override { return values.keys(value); }
    QStandardItemModel model;
    QMap<QString, QVariant> values;
    bool modified = false;
    int clears = 0;

private:
    bool m_clearMarksModified;
};

class ClientTraceModel : public QzibClientTraceModelInterface {
public:
    QAbstractItemModel* itemModel() override { return &model; }
    bool isModified() const override { return modified; }
    void setModified(bool m) override { modified = m; }
    void clear() override
    {
        records.clear();
        modified = true;
    }
    // Accepts only the marker value that save writes. On any mismatch or stream error, `records`
    // stays unchanged and false is returned.
    bool load(QDataStream& stream, int) override
    {
        quint32 magic = 0;
        QStringList read;
        stream >> magic >> read;
        if (magic != 0x328D47BCu || stream.status() != QDataStream::Ok)
            return false;
        records = read;
        return true;
    }
    bool save(QDataStream& stream) override
    {
        // The bytes are written even when failSave is set, so a failed save can still leave data
        // in the stream.
        stream << quint32(0x328D47BCu) << records;
        return !failSave;
    }
    QStringList unsavedObjects() const override { return unsaved; }
    bool failSave = false;
    QStringList unsaved;
    QStandardItemModel model;
    QStringList records;
    bool modified = false;
};

// A library tree: folders (type 0) and scripts (type 1).
class LibNode : public QzibLibNodeInterface {
public:
    LibNode(const QString& n, int t, LibNode* p) : m_name(n), m_type(t), m_parent(p) {}
    // A node owns its children and deletes them with itself.
    ~LibNode() override { qDeleteAll(children); }
    QString name() const override { return m_name; }
    void setName(const QString& n) override { m_name = n; }
    QString description() const override { return m_description; }
    void setDescription(const QString& d) override { m_description = d; }
    int type() const override { return m_type; }
    QzibLibNodeInterface* parentNode() const override { return m_parent; }
    int childCount() const override { return children.size(); }
    // QList::value returns nullptr for an index out of range.
    QzibLibNodeInterface* child(int i) const override { return children.value(i); }
    // A script uses its parent folder. The walk stops below the unnamed root, so root → "lib" →
    // "sub" → script gives "/lib/sub", and the root itself gives "".
    QString folderPath() const override
    {
        const LibNode* folder = m_type == 0 ? this : m_parent;
        QString path;
        for (const LibNode* n = folder; n && n->m_parent; n = n->m_parent)
            path.prepend(QLatin1Char('/') + n->m_name);
        return path;
    }
    QList<LibNode*> children;

private:
    QString m_name;
    QString m_description;
    int m_type;
    LibNode* m_parent;
};

class LibModel : public QzibLibModelInterface {
public:
    // The root is an unnamed folder with no parent. It is never in `children`, so removeNode is
    // never asked to delete it.
    LibModel() : root(QString(), 0, nullptr) {}
    QAbstractItemModel* itemModel() override { return &model; }
    bool isModified() const override { return modified; }
    void setModified(bool m) override { modified = m; }
    void clear() override {}
    QzibLibNodeInterface* nodeFromIndex(const QModelIndex& index) const override
    {
        // Valid indexes here come only from indexOf, whose internal pointer is a LibNode.
        return index.isValid() ? static_cast<LibNode*>(index.internalPointer()) : nullptr;
    }
    QzibLibNodeInterface* rootNode() const override { return const_cast<LibNode*>(&root); }
    void addFolder(const QModelIndex& parent, const QString& name, const QString& description) override
    {
        add(parent, name, description, 0);
    }
    void addScript(const QModelIndex& parent, const QString& name, const QString& description) override
    {
        add(parent, name, description, 1);
    }
    bool removeNode(const QModelIndex& index) override
    {
        auto* node = static_cast<LibNode*>(nodeFromIndex(index));
        if (!node)
            return false;
        auto* parent = static_cast<LibNode*>(node->parentNode());
        parent->children.removeOne(node);
        delete node;
        modified = true;
        return true;
    }
    // An index on `node` (only its internal pointer is used).
    QModelIndex indexOf(LibNode* node) { return model.createIndexFor(node); }
    LibNode* add(const QModelIndex& parent, const QString& name, const QString& description, int type)
    {
        // An invalid or null parent index adds the node under the root.
        auto* p = nodeFromIndex(parent) ? static_cast<LibNode*>(nodeFromIndex(parent)) : &root;
        auto* n = new LibNode(name, type, p);
        n->setDescription(description);
        p->children.append(n);
        modified = true;
        return n;
    }

    // Exposes the protected createIndex so that indexOf can build indexes on arbitrary nodes.
    struct IndexModel : QStandardItemModel {
        QModelIndex createIndexFor(void* p) { return createIndex(0, 0, p); }
    } model;
    LibNode root;
    bool modified = false;
};

// Writes a model as a small file that names the file; loading accepts only
// such a file.
class FileStorage : public QzibStorageEngineInterface {
public:
    // The name is recorded before any failure, so a failed save still appears in `saved`. A
    // failure is forced by file name through failSaves, and the model's contents are never
    // written.
    bool save(QAbstractItemModel* model, const QString& path) override
    {
        saved << QFileInfo(path).fileName();
        if (failSaves.contains(QFileInfo(path).fileName()))
            return false;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        (void)model;
        f.write("kxstore " + QFileInfo(path).fileName().toUtf8() + "\n");
        return true;
    }
    bool load(QAbstractItemModel* model, const QString& path) override
    {
        loaded << QFileInfo(path).fileName();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        (void)model;
        // True only if the first line starts with "kxstore " and the file's own name, so a file
        // copied under another name fails to load.
        return f.readLine().startsWith("kxstore " + QFileInfo(path).fileName().toUtf8());
    }
    QString name() const override { return QStringLiteral("QXmlStoragePlugin"); }
    QString version() const override { return QStringLiteral("1"); }
    QStringList saved, loaded, failSaves;
};

class Environment : public QzibProjectEnvironment {
public:
    QzibStorageEngineInterface* storagePlugin(const QString& name) override
    {
        // With withStorage false, every lookup fails; otherwise only the name "QXmlStoragePlugin"
        // is found.
        return withStorage && name == storage.name() ? &storage : nullptr;
    }
    QzibPrompter* prompter() override { return &prompts; }
    QzibSettingsModelInterface* createSettingsModel(QObject*) override
    {
        return settings = new StoredModel("settings", false);
    }
    QzibLibModelInterface* createLibModel(QObject*) override
    {
        library = new LibModel;
        library->model.setObjectName("library");
        return library;
    }
    QzibClientTraceModelInterface* createClientTraceModel(int capacity, QObject*) override
    {
        // Records the capacity the project asked for.
        traceCapacity = capacity;
        return trace = new ClientTraceModel;
    }
    QzibResultModel* createResultModel(QObject* parent) override
    {
        results = new QzibResultModel(parent);
        results->setObjectName("results");
        return results;
    }
    void showSettingsDialog(QzibPLProject* project) override { settingsDialogsFor << project; }

    FileStorage storage;
    bool withStorage = true;
    ScriptedPrompter prompts;
    StoredModel* settings = nullptr;
    LibModel* library = nullptr;
    ClientTraceModel* trace = nullptr;
    QzibResultModel* results = nullptr;
    int traceCapacity = 0;
    QList<QzibPLProject*> settingsDialogsFor;
};

// A project over a temporary directory, with the doubles above.
class ProjectTest : public ::testing::Test {
protected:
    // The project lives in the temporary directory, so path() names files inside it. The checkers
    // are attached before any load, so every change is checked.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        project = std::make_unique<QzibPLProject>(&env);
        project->setProjectDir(QDir(tmp.path()));
        // Every load, import, clear and edit of the tests runs under the
        // model checker.
        conformanceTester = std::make_unique<QAbstractItemModelTester>(
            project->conformanceModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        profileTester = std::make_unique<QAbstractItemModelTester>(
            project->profileModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The checkers watch the project's models, so they go before the project.
    void TearDown() override
    {
        conformanceTester.reset();
        profileTester.reset();
        project.reset();
    }
    QString path(const QString& relative) const { return tmp.filePath(relative); }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        // Missing parent folders are created first. ASSERT_TRUE in a helper ends only the helper,
        // not the test.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        // A missing or unreadable file gives an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared first, so it is destroyed last, after the project that works inside it. `env` is
    // declared before `project` and so outlives the project that holds it.
    QTemporaryDir tmp;
    RecordingApplication app;
    Environment env;
    std::unique_ptr<QzibPLProject> project;
    std::unique_ptr<QAbstractItemModelTester> conformanceTester, profileTester;
};

} // namespace kxtest
