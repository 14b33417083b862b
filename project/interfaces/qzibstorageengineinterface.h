// The interface of a storage plug-in: it saves an item model to a file and
// loads it back. The project finds the plug-in "QXmlStoragePlugin" by name.
#pragma once

#include <QtCore/QString>
#include <QtCore/QtPlugin>

class QAbstractItemModel;

class QzibStorageEngineInterface {
public:
    virtual ~QzibStorageEngineInterface() {}
    // Writes the model's content to the file at `absoluteFilePath`.
    virtual bool save(QAbstractItemModel* model, const QString& absoluteFilePath) = 0;
    // Fills the model from the file at `absoluteFilePath`.
    virtual bool load(QAbstractItemModel* model, const QString& absoluteFilePath) = 0;
    // The name under which the plug-in is filed.
    virtual QString name() const = 0;
    virtual QString version() const = 0;
};

#define QzibStorageEngineInterface_iid "com.Quillane.Kx.PLX.StorageEngineInterface/1.0"
Q_DECLARE_INTERFACE(QzibStorageEngineInterface, QzibStorageEngineInterface_iid)
