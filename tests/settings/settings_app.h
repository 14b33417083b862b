// An application interface for the settings tests: an open project (for the
// project-relative editors and the dialog) and the trace-log entries.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QStringList>

#include <memory>

#include "qzibapplicationinterface.h"
#include "qzibplproject.h"
#include "qzibsettingsmodel.h"
#include "../project/support/project_fixture.h"
#include "settings/settings_fixture.h"

namespace kxsettingstest {

// The project's environment with the real settings model and the real XML
// storage plug-in; library and trace are the project tests' doubles.
class SettingsEnvironment : public kxtest::Environment {
public:
    QzibStorageEngineInterface* storagePlugin(const QString& name) override
    {
        return name == QLatin1String("QXmlStoragePlugin") ? kxsettingstest::storage() : nullptr;
    }
    QzibSettingsModelInterface* createSettingsModel(QObject* parent) override
    {
        return settingsModel = new QzibSettingsModel(parent);
    }
    QzibSettingsModel* settingsModel = nullptr;
};

class TestApplication : public QzibApplicationInterface {
public:
    TestApplication() { g_pMainWindow = this; }
    ~TestApplication() override { g_pMainWindow = nullptr; }
    QMainWindow* mainWindow() override { return nullptr; }
    QzibPLProject* project() override { return m_project.get(); }
    void addLog(int level, const QString& message, const QString& source) override
    {
        log << QStringLiteral("%1|%2|%3").arg(level).arg(source, message);
    }

    // A project of that type over `directory`, its settings loaded from there.
    QzibPLProject* openProject(const QString& directory, int type = QzibPLProject::ServerProject)
    {
        m_project = std::make_unique<QzibPLProject>(&environment);
        m_project->setProjectDir(QDir(directory));
        m_project->setProjectType(type);
        m_project->loadSettings();
        return m_project.get();
    }
    QzibSettingsModel* settings() const { return environment.settingsModel; }

    SettingsEnvironment environment;
    QStringList log;

private:
    std::unique_ptr<QzibPLProject> m_project;
};

} // namespace kxsettingstest
