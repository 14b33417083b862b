// The storage plug-in the project uses: saves the settings, library and
// result models as XML files of our own and loads them back.
//
// File: <KxStorage kind="<model kind>" version="1"> with the model's own
// elements inside, written through QSaveFile so that a failed save leaves
// the previous file whole.
#pragma once

#include <QtCore/QObject>

#include "qzibstorageengineinterface.h"

class QXmlStoragePlugin : public QObject, public QzibStorageEngineInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzibStorageEngineInterface_iid)
    Q_INTERFACES(QzibStorageEngineInterface)
public:
    bool save(QAbstractItemModel* model, const QString& absoluteFilePath) override;
    bool load(QAbstractItemModel* model, const QString& absoluteFilePath) override;
    QString name() const override { return QStringLiteral("QXmlStoragePlugin"); }
    QString version() const override { return QStringLiteral("1.0.0"); }
};
