// An environment for running the project without the program around it
// (fuzz targets, benchmarks): stored models that keep nothing, no storage
// plug-ins, no prompter and no settings dialog.
#pragma once

#include <QtGui/QStandardItemModel>

#include "qzibprojectenvironment.h"
#include "qzibresultmodel.h"

class QzibNullProjectEnvironment : public QzibProjectEnvironment {
public:
    // With no plug-in, QzibPLProject::storage() returns null, so loading or saving the project
    // directory logs and returns false once the directory exists.
    QzibStorageEngineInterface* storagePlugin(const QString&) override { return nullptr; }
    QzibPrompter* prompter() override { return nullptr; }
    // The parent is ignored. These wrappers are not QObjects, and QzibPLProject deletes each model
    // it creates in its destructor.
    QzibSettingsModelInterface* createSettingsModel(QObject*) override { return new NullSettings; }
    QzibLibModelInterface* createLibModel(QObject*) override { return new NullLibrary; }
    QzibClientTraceModelInterface* createClientTraceModel(int, QObject*) override { return new NullTrace; }
    // The result model is a real one, because the project hands out and clears a QzibResultModel
    // directly.
    QzibResultModel* createResultModel(QObject* parent) override { return new QzibResultModel(parent); }
    void showSettingsDialog(QzibPLProject*) override {}

private:
    class NullSettings : public QzibSettingsModelInterface {
    public:
        // The empty item model is a member, so it lives exactly as long as its wrapper.
        QAbstractItemModel* itemModel() override { return &model; }
        bool isModified() const override { return false; }
        void setModified(bool) override {}
        void clear() override {}
        // Every lookup finds nothing: an invalid QVariant and no keys.
        QVariant settingValue(const QString&, bool) const override { return QVariant(); }
        QStringList findSettingKeys(const QVariant&, bool) const override { return QStringList(); }
        QStandardItemModel model;
    };

    class NullLibrary : public QzibLibModelInterface {
    public:
        QAbstractItemModel* itemModel() override { return &model; }
        bool isModified() const override { return false; }
        void setModified(bool) override {}
        void clear() override {}
        // There is no node tree, so index lookups and the root are null, and callers must handle a
        // null node.
        QzibLibNodeInterface* nodeFromIndex(const QModelIndex&) const override { return nullptr; }
        QzibLibNodeInterface* rootNode() const override { return nullptr; }
        void addFolder(const QModelIndex&, const QString&, const QString&) override {}
        void addScript(const QModelIndex&, const QString&, const QString&) override {}
        bool removeNode(const QModelIndex&) override { return false; }
        QStandardItemModel model;
    };

    class NullTrace : public QzibClientTraceModelInterface {
    public:
        QAbstractItemModel* itemModel() override { return &model; }
        bool isModified() const override { return false; }
        void setModified(bool) override {}
        void clear() override {}
        // Loading reports success while reading nothing, so a client project's trace load logs no
        // error.
        bool load(QDataStream&, int) override { return true; }
        bool save(QDataStream&) override { return true; }
        // No unsaved objects means that saving a client trace produces no warnings.
        QStringList unsavedObjects() const override { return {}; }
        QStandardItemModel model;
    };
};
