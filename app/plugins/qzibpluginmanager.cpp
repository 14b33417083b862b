/*
 * Finds the plug-in directory and creates one QPluginLoader per matching library file. Every
 * loader, accepted or not, is kept in m_loaders under its file name. Only libraries whose root
 * object casts to the storage interface enter m_pluginFileNames and m_plugins. The destructor
 * unloads and deletes each loader, logging problems under the kx.plugins category.
 */
#include "qzibpluginmanager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPluginLoader>

#include "qzibstorageengineinterface.h"

// The plug-in diagnostics are the framework's debug messages of their own
// category, off unless asked for (QT_LOGGING_RULES="kx.plugins.debug=true"),
// so that a normal start writes nothing to the console.
Q_LOGGING_CATEGORY(lcPlugins, "kx.plugins", QtInfoMsg)

QzibPluginManager::~QzibPluginManager()
{
    // Rejected files' loaders are visited too; those never instanced are only logged as not
    // loaded.
    for (auto it = m_loaders.begin(); it != m_loaders.end(); ++it) {
        QPluginLoader* loader = it.value();
        if (!loader->isLoaded())
            qCDebug(lcPlugins) << "plugin" << it.key() << "is not loaded (" << loader->errorString() << ")";
        else if (!loader->unload())
            qCDebug(lcPlugins) << "unloading" << it.key() << "failed with error" << loader->errorString();
        // Each loader is deleted whether or not unloading succeeded.
        delete loader;
    }
}

void QzibPluginManager::loadPlugins()
{
    loadPlugins(QCoreApplication::applicationDirPath());
}

void QzibPluginManager::loadPlugins(const QString& programDir)
{
    m_pluginsDir = QDir(programDir);
    // Example: from "/opt/app/Release" the name lowered is "release", so the search moves to
    // "/opt/app/plugins".
    const QString last = m_pluginsDir.dirName().toLower();
    if (last == QLatin1String("debug") || last == QLatin1String("release"))
        m_pluginsDir.cdUp();
    m_pluginsDir.cd(QStringLiteral("plugins"));

    // Only regular files are listed, sorted by name with case ignored; this order decides which
    // plug-in wins a name clash in storagePluginsByName.
    const QStringList files =
        m_pluginsDir.entryList(QStringList{libraryPattern()}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& fileName : files) {
        const QString path = m_pluginsDir.absoluteFilePath(fileName);
        qCDebug(lcPlugins).noquote() << "try to load plugin '" + path + "'.";
        auto* loader = new QPluginLoader(path);
        // The loader is stored before any check, so the destructor cleans up rejected files as
        // well.
        m_loaders.insert(fileName, loader);

        // The metadata is read from the file; the library's code runs only
        // once it names our interface.
        const QString iid = loader->metaData().value(QStringLiteral("IID")).toString();
        if (iid != QLatin1String(QzibStorageEngineInterface_iid)) {
            qCDebug(lcPlugins).noquote() << "plugin '" + fileName + "' doesn't support QdovPluginInterface.";
            continue;
        }
        // Loads the library and creates its root object; failure is logged and the file skipped.
        QObject* root = loader->instance();
        if (!root) {
            qCDebug(lcPlugins).noquote() << "loading plugin failed with error '" + loader->errorString() + "'.";
            continue;
        }
        // The metadata can name the interface id while the root object does not implement it; such
        // a plug-in is skipped.
        if (!qobject_cast<QzibStorageEngineInterface*>(root)) {
            qCDebug(lcPlugins).noquote() << "plugin '" + fileName + "' doesn't support QdovPluginInterface.";
            continue;
        }
        m_pluginFileNames.append(fileName);
        m_plugins.insert(fileName, root);
    }
}

bool QzibPluginManager::isLoaded(const QString& fileName) const
{
    // An unknown file name gives a null loader and false.
    const QPluginLoader* loader = m_loaders.value(fileName);
    return loader && loader->isLoaded();
}

QMap<QString, QzibStorageEngineInterface*> QzibPluginManager::storagePluginsByName() const
{
    QMap<QString, QzibStorageEngineInterface*> byName;
    for (const QString& fileName : m_pluginFileNames) {
        auto* storage = qobject_cast<QzibStorageEngineInterface*>(plugin(fileName));
        if (storage)
            byName.insert(storage->name(), storage);
    }
    return byName;
}
