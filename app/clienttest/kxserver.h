// The client-test forwarding server as the main window sees it: made for the
// window when the client-test mode starts, started, switched between
// recording and not, shut down and deleted when the mode ends. It keeps the
// hook functions of the scripts for the test engine.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtScript/QScriptValue>

#include "qzibmainwindowinterface.h"

extern "C" {
#include "zibkx_types.h"
}

class QzibApplicationInterface;

class KxServer : public QObject, public QzibHookServerInterface {
    Q_OBJECT
public:
    explicit KxServer(QzibApplicationInterface* window);
    ~KxServer() override;

    ZibKx_StatusCode initialize();
    // Opens the endpoint; Good while there is none to open yet.
    ZibKx_StatusCode startup();
    ZibKx_StatusCode shutdown();
    void setTraceEnabled(bool enabled) { m_traceEnabled = enabled; }
    bool traceEnabled() const { return m_traceEnabled; }
    bool isRunning() const { return m_running; }

    void addHook(quint32 responseTypeId, const QScriptValue& function) override;
    void removeHook(quint32 responseTypeId) override;
    void clearAllHooks() override;

private:
    QzibApplicationInterface* m_window;
    bool m_traceEnabled = true;
    bool m_running = false;
    QMutex m_hookMutex;
    QHash<quint32, QScriptValue> m_hooks;
};

// The running server, or null.
extern KxServer* g_pKxServer;
