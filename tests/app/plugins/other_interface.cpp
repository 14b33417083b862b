// A Qt plug-in of another interface. The plug-in manager must never load it:
// loading it would run the constructor below, which aborts the process.
#include <QtCore/QObject>
#include <QtCore/QtPlugin>

#include <cstdlib>

class OtherInterface {
public:
    virtual ~OtherInterface() {}
};
Q_DECLARE_INTERFACE(OtherInterface, "org.kestrix.Probolex.Test.OtherInterface/1.0")

namespace {
struct AbortWhenLoaded {
    AbortWhenLoaded() { std::abort(); }
} abortWhenLoaded;
} // namespace

class OtherPlugin : public QObject, public OtherInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kestrix.Probolex.Test.OtherInterface/1.0")
    Q_INTERFACES(OtherInterface)
};

#include "other_interface.moc"
