// A test storage plug-in that reports the name of the real one.
#include <QtCore/QObject>

#include "qzibstorageengineinterface.h"

class TestStorageA : public QObject, public QzibStorageEngineInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzibStorageEngineInterface_iid)
    Q_INTERFACES(QzibStorageEngineInterface)
public:
    bool save(QAbstractItemModel*, const QString&) override { return false; }
    bool load(QAbstractItemModel*, const QString&) override { return false; }
    QString name() const override { return QStringLiteral("QXmlStoragePlugin"); }
    QString version() const override { return QStringLiteral("test-a"); }
};

#include "storage_a.moc"
