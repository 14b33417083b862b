// Preloaded into the program under test (LD_PRELOAD): when the first
// QMainWindow is shown it ends the process at once, so that the time from
// launch to exit is the time to the main window's first show.
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <cstdio>
#include <cstdlib>

namespace {

class FirstShowProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("QMainWindow")) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return false;
    }
};

void installProbe()
{
    QCoreApplication::instance()->installEventFilter(new FirstShowProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
