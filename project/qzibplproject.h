// The open project: its directory, its conformance definitions with the two
// tree models, the models that other parts of the program own (settings,
// script library, results, client trace), and the state of a test run. It
// loads and saves the whole project directory, exchanges the definitions as
// XML and as a CSV set, and carries out the edits of the project's trees.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

#include "qzibprojectenvironment.h"
#include "qzibprojectinterface.h"

class QDomDocument;
class QFile;
class QTextStream;
class QDomElement;
class QzibConformanceGroup;
class QzibConformanceModel;
class QzibConformanceUnit;
class QzibProfile;
class QzibProfileModel;
class QzibResultModel;
class QzibTreeNode;

class QzibPLProject : public QObject, public QzibProjectInterface {
    Q_OBJECT
public:
    struct Category {
        QString name;
        QString description;
    };
    enum ProjectType { ServerProject = 1, ClientProject = 2 };

    explicit QzibPLProject(QzibProjectEnvironment* environment, QObject* parent = nullptr);
    ~QzibPLProject() override;

    // The whole project directory.
    bool loadFromCurrentDir();
    bool saveToCurrentDir();
    // Empties the definitions, both trees, the settings, results and client
    // trace; the library, type, directory and name stay.
    void clear();
    bool isModified() const;
    bool loadSettings();
    bool saveSettings();
    void showSettingsDialog() { m_environment->showSettingsDialog(this); }

    // Definition exchange: "xml://" and a file path, "csv://" and a directory.
    // A load replaces only the definitions and both trees.
    bool loadFromUrl(const QString& target);
    bool saveToUrl(const QString& target) const;
    // The definition file. The load expects emptied definitions.
    bool loadXml(const QString& path);
    bool saveXml(const QString& path) const;
    static bool loadValue(const QDomElement& valueElement, QVariant& value);
    static void saveValue(QDomElement& parent, QDomDocument& document, const QVariant& value);
    // The CSV set. The load expects emptied definitions.
    bool loadCsvGuid(const QString& directory);
    bool saveCsv(const QString& directory) const;

    // Tree editing of the library and the conformance tree.
    void addLibFolder(const QModelIndex& index);
    void addNewLibScript(const QModelIndex& index);
    void showNotImplemented(const QModelIndex& index);
    void RenameLibraryScript(const QModelIndex& index);
    void deleteLibNode(const QModelIndex& index);
    void AddConformanceScript(const QModelIndex& index);
    void RenameConformanceNode(const QModelIndex& index);
    void deleteConformanceNode(const QModelIndex& index);
    // The test-script exchange file.
    void exportTestScript(const QModelIndex& index);
    void importTestScript(const QModelIndex& index);

    bool sortTestCaseFolder(const QModelIndex& index);
    bool moveUpConformanceNode(const QModelIndex& index);
    bool moveDownConformanceNode(const QModelIndex& index);

    // A test case's "FileName" resolved below "maintree"; false for a path
    // that would leave it.
    bool scriptFilePath(const QString& fileName, QString* absolute) const;
    // The same for a script that is opened and read: a script that is itself
    // a link must lead inside "maintree" as well.
    bool readableScriptPath(const QString& fileName, QString* absolute) const;

    // The project interface of the test engine.
    QDir projectDir() const override { return m_projectDir; }
    QList<QzibConformanceGroupInterface*> runConformanceGroups() const override;
    QzibSettingsInterface* runSettings() const override { return m_settingsModel; }
    QzibResultModel* resultModel() const override { return m_resultModel; }
    QObject* runObject() override { return this; }

    void setProjectDir(const QDir& dir) { m_projectDir = dir; }
    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    int projectType() const { return m_projectType; }
    void setProjectType(int type) { m_projectType = type; }
    QString version() const { return m_version; }

    QMap<QString, QzibProfile*> profiles() const { return m_profiles; }
    QMap<QString, QzibConformanceGroup*> conformanceGroups() const { return m_groups; }
    QMap<QString, QzibConformanceUnit*> conformanceUnits() const { return m_units; }
    QMap<QString, Category> categories() const { return m_categories; }

    QzibProfileModel* profileModel() const { return m_profileModel; }
    QzibConformanceModel* conformanceModel() const { return m_conformanceModel; }
    QzibSettingsModelInterface* settingsModel() const { return m_settingsModel; }
    QzibLibModelInterface* libModel() const { return m_libModel; }
    QzibClientTraceModelInterface* clientTraceModel() const { return m_clientTraceModel; }
    // Every message box and prompt of the project and its dialogs.
    QzibPrompter* prompter() const;

private:
    // Opens the rebuild of both trees and deletes every definition.
    void beginDefinitionsReplacement();
    void endDefinitionsReplacement();
    // Reads the definitions of a target into the emptied project.
    bool readDefinitions(const QString& target);
    void deleteDefinitions();
    QzibStorageEngineInterface* storage() const;
    // The storage plug-in, or null when the project directory does not exist.
    QzibStorageEngineInterface* projectStorage() const;
    QString projectFile(const QString& name) const;
    QDir maintreeDir() const;
    QDir libraryDir() const;
    // Asks for the name and description of a new test-case script in the
    // "Test Cases" folder `folder`, creates its file with `content` and adds
    // the test case. `record` holds the proposal.
    void addTestCaseScript(const QModelIndex& folderIndex, QzibScriptLibInfo record,
                           const std::function<void(QTextStream&)>& content);
    QString libraryLocation(const QString& folderPath) const;
    static void log(const QString& message, const QString& source);
    static void warn(const QString& message, const QString& source);

    friend class QzibCsvDefinitionReader;

    // Definitions, keyed by name. Every object a reader made is also in the
    // owned lists, so that one replaced in its map by a namesake is freed.
    QMap<QString, QzibProfile*> m_profiles;
    QMap<QString, QzibConformanceGroup*> m_groups;
    QMap<QString, QzibConformanceUnit*> m_units;
    QMap<QString, Category> m_categories;
    QList<QzibProfile*> m_ownedProfiles;
    QList<QzibConformanceGroup*> m_ownedGroups;
    QList<QzibConformanceUnit*> m_ownedUnits;

    QzibProjectEnvironment* m_environment;
    QzibProfileModel* m_profileModel = nullptr;
    QzibConformanceModel* m_conformanceModel = nullptr;
    QzibSettingsModelInterface* m_settingsModel = nullptr;
    QzibLibModelInterface* m_libModel = nullptr;
    QzibResultModel* m_resultModel = nullptr;
    QzibClientTraceModelInterface* m_clientTraceModel = nullptr;

    QDir m_projectDir;
    QString m_name;
    int m_projectType = ServerProject;
    QString m_version;
};
