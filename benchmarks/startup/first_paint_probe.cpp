// Preloaded into the program under test (LD_PRELOAD): when the first
// QMainWindow has been shown and painted it ends the process at once, so
// that the time from launch to exit is the time to the first frame a user
// sees. The paint is complete when the window's first update request after
// its show has been handled (the window painted and flushed to the screen);
// a paint event reaching the window outside an update request counts too.
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>

#include <cstdio>
#include <cstdlib>

namespace {

class FirstPaintProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->inherits("QMainWindow"))
            return false;
        switch (event->type()) {
        case QEvent::Show: m_shown = true; break;
        case QEvent::UpdateRequest:
            if (m_shown && !m_inUpdate) {
                // Handled here in full (painting and flushing), then ended.
                m_inUpdate = true;
                watched->event(event);
                end();
            }
            break;
        case QEvent::Paint:
            if (m_shown && !m_inUpdate) {
                watched->event(event);
                end();
            }
            break;
        default: break;
        }
        return false;
    }

private:
    static void end()
    {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    bool m_shown = false;
    bool m_inUpdate = false;
};

void installProbe()
{
    QCoreApplication::instance()->installEventFilter(new FirstPaintProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
