// Finds the storage plug-ins, loads them with Qt's plug-in loader and keeps
// every loader until it is destroyed.
//
// The plug-in directory is "plugins" beside the program (beside its parent
// when the program lies in a directory named debug or release, case
// ignored); without one the program's directory itself is searched. Of its
// shared libraries ("*.so", case ignored, by name with case ignored) only
// those whose metadata, read without running any of their code, names the
// storage interface id are loaded; no other library there is ever loaded.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QMap>
#include <QtCore/QStringList>

class QObject;
class QPluginLoader;
class QzibStorageEngineInterface;

class QzibPluginManager {
public:
    QzibPluginManager() = default;
    ~QzibPluginManager();
    QzibPluginManager(const QzibPluginManager&) = delete;
    QzibPluginManager& operator=(const QzibPluginManager&) = delete;

    // Searches from the program's directory (QCoreApplication::applicationDirPath).
    void loadPlugins();
    // Searches from `programDir` as if the program lay there.
    void loadPlugins(const QString& programDir);

    QString pluginDirPath() const { return m_pluginsDir.absolutePath(); }
    QStringList fileNames() const { return m_pluginFileNames; }
    // The root object of a loaded storage plug-in, or null.
    QObject* plugin(const QString& fileName) const { return m_plugins.value(fileName); }
    // The storage interfaces filed under the names they report; of two with
    // one name the later file in the search order wins.
    QMap<QString, QzibStorageEngineInterface*> storagePluginsByName() const;
    // Whether the loader of that file has its library loaded.
    bool isLoaded(const QString& fileName) const;

    // The shared-library pattern of this platform.
    static QString libraryPattern() { return QStringLiteral("*.so"); }

private:
    QDir m_pluginsDir;
    QStringList m_pluginFileNames;
    QMap<QString, QObject*> m_plugins;
    QMap<QString, QPluginLoader*> m_loaders;
};
