#include "qzibplproject.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <functional>

#include "kxdatastream.h"
#include "qzibapplicationinterface.h"
#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibprofilemodel.h"
#include "qzibprojectpaths.h"
#include "qzibresultmodel.h"
#include "qzibstorageengineinterface.h"

namespace {

// The name under which the environment is asked for the storage plug-in.
const char kStoragePlugin[] = "QXmlStoragePlugin";
const int kClientTraceCapacity = 100000;
// The levels passed to addLog: warn uses the lower one and log uses the higher one.
const int kLevelWarning = 50;
const int kLevelError = 100;

// Splits "<scheme>://<path>"; false without the separator or with an empty path.
bool splitUrl(const QString& target, QString* scheme, QString* path)
{
    const int sep = target.indexOf(QLatin1String("://"));
    if (sep < 0)
        return false;
    *scheme = target.left(sep);
    *path = target.mid(sep + 3);
    return !path->isEmpty();
}

} // namespace

// The environment is kept as a pointer and used later for the prompter, storage and the settings
// dialog, so it has to outlive the project.
QzibPLProject::QzibPLProject(QzibProjectEnvironment* environment, QObject* parent)
    : QObject(parent), m_environment(environment)
{
    m_profileModel = new QzibProfileModel(this);
    m_conformanceModel = new QzibConformanceModel(this);
    m_settingsModel = environment->createSettingsModel(this);
    m_libModel = environment->createLibModel(this);
    m_resultModel = environment->createResultModel(this);
    m_clientTraceModel = environment->createClientTraceModel(kClientTraceCapacity, this);
}

QzibPLProject::~QzibPLProject()
{
    // The models first: their nodes point at the definitions.
    delete m_profileModel;
    delete m_conformanceModel;
    delete m_settingsModel;
    delete m_libModel;
    delete m_resultModel;
    delete m_clientTraceModel;
    // The definitions are deleted last, after every model that points at them is gone.
    deleteDefinitions();
}

void QzibPLProject::log(const QString& message, const QString& source)
{
    // Without a main window, as in fuzzing or benchmarks, the messages are dropped.
    if (QzibApplicationInterface* app = g_pMainWindow)
        app->addLog(kLevelError, message, source);
}

void QzibPLProject::warn(const QString& message, const QString& source)
{
    if (QzibApplicationInterface* app = g_pMainWindow)
        app->addLog(kLevelWarning, message, source);
}

QzibPrompter* QzibPLProject::prompter() const
{
    return m_environment->prompter();
}

QzibStorageEngineInterface* QzibPLProject::storage() const
{
    return m_environment->storagePlugin(QLatin1String(kStoragePlugin));
}

QzibStorageEngineInterface* QzibPLProject::projectStorage() const
{
    return m_projectDir.exists() ? storage() : nullptr;
}

QString QzibPLProject::projectFile(const QString& name) const
{
    return m_projectDir.absoluteFilePath(name);
}

QDir QzibPLProject::maintreeDir() const
{
    return QDir(m_projectDir.absoluteFilePath(QStringLiteral("maintree")));
}

QDir QzibPLProject::libraryDir() const
{
    return QDir(m_projectDir.absoluteFilePath(QStringLiteral("library")));
}

bool QzibPLProject::scriptFilePath(const QString& fileName, QString* absolute) const
{
    return QzibProjectPaths::resolve(maintreeDir(), fileName, absolute);
}

bool QzibPLProject::readableScriptPath(const QString& fileName, QString* absolute) const
{
    return QzibProjectPaths::resolveFile(maintreeDir(), fileName, absolute);
}

void QzibPLProject::deleteDefinitions()
{
    // Deletion goes through the owned lists because a map may have lost a namesake. The owned
    // lists hold every object exactly once, and the maps are only cleared.
    qDeleteAll(m_ownedProfiles);
    qDeleteAll(m_ownedGroups);
    qDeleteAll(m_ownedUnits);
    m_ownedProfiles.clear();
    m_ownedGroups.clear();
    m_ownedUnits.clear();
    m_profiles.clear();
    m_groups.clear();
    m_units.clear();
    m_categories.clear();
}

void QzibPLProject::beginDefinitionsReplacement()
{
    // The two begin calls are undone in reverse order in endDefinitionsReplacement, so the
    // rebuilds nest.
    m_conformanceModel->beginRebuild();
    m_profileModel->beginRebuild();
    // The definitions are deleted only after both rebuilds have begun, so the trees are already in
    // reset when their nodes' definitions go away.
    deleteDefinitions();
}

void QzibPLProject::endDefinitionsReplacement()
{
    m_profileModel->endRebuild();
    m_conformanceModel->endRebuild();
}

void QzibPLProject::clear()
{
    beginDefinitionsReplacement();
    m_settingsModel->clear();
    m_resultModel->clear();
    m_clientTraceModel->clear();
    endDefinitionsReplacement();
}

bool QzibPLProject::isModified() const
{
    // The profile model takes no part in the modified state.
    return m_conformanceModel->isModified() || m_libModel->isModified() || m_settingsModel->isModified() ||
           m_resultModel->isModified() || m_clientTraceModel->isModified();
}

bool QzibPLProject::loadFromCurrentDir()
{
    const QString source = QStringLiteral("QzibPLProject::loadFromCurrentDir()");
    if (!m_projectDir.exists()) {
        log(tr("Project directory does not exists: \"%1\"").arg(m_projectDir.absolutePath()), source);
        return false;
    }
    QzibStorageEngineInterface* plugin = storage();
    if (!plugin) {
        log(tr("Can't find QXmlStoragePlugin"), source);
        return false;
    }
    // The project starts empty; emptying and reading the definitions is one
    // model reset of each tree. A missing or unreadable definition file
    // leaves the project without definitions; the load goes on.
    beginDefinitionsReplacement();
    m_settingsModel->clear();
    m_resultModel->clear();
    m_clientTraceModel->clear();
    readDefinitions(QStringLiteral("xml://") + projectFile(QStringLiteral("kxprofiles.xml")));
    endDefinitionsReplacement();
    m_conformanceModel->setModified(false);

    plugin->load(m_settingsModel->itemModel(), projectFile(QStringLiteral("settings.xml")));
    m_settingsModel->setModified(false);
    // Only the library load decides the result. A failed settings or results load is not reported
    // by this method.
    const bool result = plugin->load(m_libModel->itemModel(), projectFile(QStringLiteral("libmodel.xml")));
    m_libModel->setModified(false);
    plugin->load(m_resultModel, projectFile(QStringLiteral("results.xml")));
    m_resultModel->setModified(false);

    if (m_projectType == ClientProject) {
        QFile file(projectFile(QStringLiteral("trace.dat")));
        // A trace file that cannot be opened, for instance one that does not exist, is skipped
        // without a message.
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream stream(&file);
            kxPrepareDataStream(stream);
            if (!m_clientTraceModel->load(stream, 0))
                log(QStringLiteral("Can't load trace from file %1").arg(QFileInfo(file).absoluteFilePath()), source);
            file.close();
        }
    }
    // The flag is cleared for server projects too, and also after a failed trace load.
    m_clientTraceModel->setModified(false);
    return result;
}

bool QzibPLProject::saveToCurrentDir()
{
    const QString source = QStringLiteral("QzibPLProject::saveToCurrentDir()");
    if (!m_projectDir.exists()) {
        log(tr("Project directory does not exists: \"%1\"").arg(m_projectDir.absolutePath()), source);
        return false;
    }
    QzibStorageEngineInterface* plugin = storage();
    if (!plugin) {
        log(tr("Can't find QXmlStoragePlugin"), source);
        return false;
    }
    // Every part is saved; the result is false when any failed, each
    // failure is logged with the part and its file, and a model's modified
    // flag is cleared only after its own save succeeded.
    bool result = true;
    auto failed = [&](const QString& part, const QString& file) {
        log(tr("Could not save the %1 to \"%2\"").arg(part, file), source);
        result = false;
    };
    const QString definitions = projectFile(QStringLiteral("kxprofiles.xml"));
    if (saveToUrl(QStringLiteral("xml://") + definitions))
        m_conformanceModel->setModified(false);
    else
        failed(tr("definitions"), definitions);

    // markSaved runs only when the plug-in's save succeeded, so a model that failed to save keeps
    // its modified flag.
    auto saveModel = [&](QAbstractItemModel* model, const QString& part, const char* fileName,
                         const std::function<void()>& markSaved) {
        const QString file = projectFile(QLatin1String(fileName));
        if (plugin->save(model, file))
            markSaved();
        else
            failed(part, file);
    };
    saveModel(m_settingsModel->itemModel(), tr("settings"), "settings.xml",
              [this] { m_settingsModel->setModified(false); });
    saveModel(m_libModel->itemModel(), tr("script library"), "libmodel.xml",
              [this] { m_libModel->setModified(false); });
    saveModel(m_resultModel, tr("results"), "results.xml", [this] { m_resultModel->setModified(false); });

    if (m_projectType == ClientProject) {
        // QSaveFile writes to a temporary file. commit replaces the target, and cancelWriting
        // leaves any earlier trace.dat untouched.
        QSaveFile file(projectFile(QStringLiteral("trace.dat")));
        bool written = false;
        if (file.open(QIODevice::WriteOnly)) {
            // The trace holds what the client sent, passwords included.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QDataStream stream(&file);
            kxPrepareDataStream(stream);
            // The stream status is checked as well, so that a write error the model did not report
            // also cancels the write.
            if (m_clientTraceModel->save(stream) && stream.status() == QDataStream::Ok)
                written = file.commit();
            else
                file.cancelWriting();
        }
        if (written) {
            m_clientTraceModel->setModified(false);
            // The rest of the trace is kept; what could not be is named.
            for (const QString& message : m_clientTraceModel->unsavedObjects())
                warn(tr("Saved the client trace to \"%1\" without %2: it cannot be stored")
                         .arg(file.fileName(), message),
                     source);
        } else {
            failed(tr("client trace"), file.fileName());
        }
    } else {
        // A server project has no trace file, so its flag is cleared to keep isModified from
        // counting the trace.
        m_clientTraceModel->setModified(false);
    }
    return result;
}

bool QzibPLProject::loadSettings()
{
    QzibStorageEngineInterface* plugin = projectStorage();
    if (!plugin)
        return false;
    const bool ok = plugin->load(m_settingsModel->itemModel(), projectFile(QStringLiteral("settings.xml")));
    // The flag is cleared even when the load failed, so the settings model then reports itself as
    // unmodified.
    m_settingsModel->setModified(false);
    return ok;
}

bool QzibPLProject::saveSettings()
{
    QzibStorageEngineInterface* plugin = projectStorage();
    if (!plugin)
        return false;
    const bool ok = plugin->save(m_settingsModel->itemModel(), projectFile(QStringLiteral("settings.xml")));
    // Unsaved settings stay marked.
    if (ok)
        m_settingsModel->setModified(false);
    return ok;
}

QList<QzibConformanceGroupInterface*> QzibPLProject::runConformanceGroups() const
{
    QList<QzibConformanceGroupInterface*> groups;
    for (QzibConformanceGroup* g : m_groups)
        groups.append(g);
    return groups;
}

bool QzibPLProject::sortTestCaseFolder(const QModelIndex& index)
{
    return m_conformanceModel->sortTestCaseFolder(index);
}

bool QzibPLProject::moveUpConformanceNode(const QModelIndex& index)
{
    return m_conformanceModel->moveUp(index);
}

bool QzibPLProject::moveDownConformanceNode(const QModelIndex& index)
{
    return m_conformanceModel->moveDown(index);
}

bool QzibPLProject::loadFromUrl(const QString& target)
{
    // Only the definitions are replaced: settings, results, client trace
    // and their modified flags stay as they are.
    beginDefinitionsReplacement();
    // The definitions are already gone when the read starts. If it fails, the project is left with
    // no definitions and is still marked modified.
    const bool ok = readDefinitions(target);
    endDefinitionsReplacement();
    // The definitions were replaced: the project has to be saved to keep them.
    m_conformanceModel->setModified(true);
    return ok;
}

bool QzibPLProject::readDefinitions(const QString& target)
{
    QString scheme, path;
    // An unknown scheme or a target without "://" returns false. By then the callers have already
    // emptied the definitions.
    if (!splitUrl(target, &scheme, &path))
        return false;
    if (scheme == QLatin1String("csv"))
        return loadCsvGuid(path);
    if (scheme == QLatin1String("xml"))
        return loadXml(path);
    return false;
}

// This only writes files: no model or modified flag is touched, which is why saveToCurrentDir
// clears the conformance flag itself.
bool QzibPLProject::saveToUrl(const QString& target) const
{
    QString scheme, path;
    if (!splitUrl(target, &scheme, &path))
        return false;
    if (scheme == QLatin1String("csv"))
        return saveCsv(path);
    if (scheme == QLatin1String("xml"))
        return saveXml(path);
    return false;
}
