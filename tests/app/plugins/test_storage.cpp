// A test storage plug-in that reports the name of the real one. Built twice,
// as kxtest_storage_a and kxtest_storage_b, told apart by their version.
#include <QtCore/QObject>

#include "qzibstorageengineinterface.h"

// Internal linkage: the two builds' classes share a name, and neither may
// bind to the other's once both are loaded.
namespace {

class TestStorage : public QObject, public QzibStorageEngineInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzibStorageEngineInterface_iid)
    Q_INTERFACES(QzibStorageEngineInterface)
public:
    bool save(QAbstractItemModel*, const QString&) override { return false; }
    bool load(QAbstractItemModel*, const QString&) override { return false; }
    QString name() const override { return QStringLiteral("QXmlStoragePlugin"); }
    QString version() const override { return QStringLiteral(KX_TEST_STORAGE_VERSION); }
};

} // namespace

#include "test_storage.moc"
