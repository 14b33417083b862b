// Keeps the browser's session alive: reads the server's state every
// interval on a thread of its own, and ends silently when a read fails or
// its ServiceResult is bad. The GUI thread sets the stop flag and waits.
//
// Threads: constructed, stopped and destroyed on the GUI thread; run on its
// own. The session must accept calls from both threads at the same time.
#pragma once

#include <QtCore/QThread>

#include <atomic>

class KxSessionClass;

class QzibLifePingThread : public QThread {
public:
    explicit QzibLifePingThread(KxSessionClass* session, QObject* parent = nullptr);
    // Sets the stop flag and waits until run has returned.
    ~QzibLifePingThread() override;

    // The interval in ms for a revised session timeout: half of it, the
    // timeout clamped to 1 .. 2147483647 ms first; 1000 when it is 0,
    // negative or not a number.
    static int intervalFor(double revisedTimeout);

    int interval() const { return m_interval; }
    void setInterval(int ms) { m_interval = ms; }
    void stop() { m_stop = true; }
    bool stopRequested() const { return m_stop; }
    // Reads done, for tests.
    int reads() const { return m_reads; }

protected:
    void run() override;

private:
    KxSessionClass* m_session;
    std::atomic<bool> m_stop{false};
    int m_interval = 500;
    std::atomic<int> m_reads{0};
};
