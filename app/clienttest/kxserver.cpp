/*
 * Tracks whether the client-test server runs, publishes the started instance in g_pKxServer, and
 * keeps one script hook per response type under a mutex; startup sets the global, while shutdown
 * and the destructor clear it only if it still points here.
 */
#include "kxserver.h"

KxServer* g_pKxServer = nullptr;

KxServer::KxServer(QzibApplicationInterface* window)
    : m_window(window)
{
    initialize();
}

KxServer::~KxServer()
{
    if (g_pKxServer == this)
        g_pKxServer = nullptr;
}

ZibKx_StatusCode KxServer::initialize()
{
    return 0;
}

ZibKx_StatusCode KxServer::startup()
{
    m_running = true;
    g_pKxServer = this;
    return 0;
}

ZibKx_StatusCode KxServer::shutdown()
{
    m_running = false;
    if (g_pKxServer == this)
        g_pKxServer = nullptr;
    return 0;
}

void KxServer::addHook(quint32 responseTypeId, const QScriptValue& function)
{
    QMutexLocker locker(&m_hookMutex);
    // QHash::insert replaces any hook already stored for the same id.
    m_hooks.insert(responseTypeId, function);
}

void KxServer::removeHook(quint32 responseTypeId)
{
    QMutexLocker locker(&m_hookMutex);
    m_hooks.remove(responseTypeId);
}

void KxServer::clearAllHooks()
{
    QMutexLocker locker(&m_hookMutex);
    m_hooks.clear();
}
