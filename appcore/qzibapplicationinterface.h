// The application interface that the main window implements and every
// subsystem reaches through the one global main-window pointer.
#pragma once

#include <QtCore/QString>

#include <atomic>

class QMainWindow;
class QzibPLProject;

class QzibApplicationInterface {
public:
    virtual ~QzibApplicationInterface() {}
    // The window, as parent of dialogs and message boxes.
    virtual QMainWindow* mainWindow() = 0;
    // The open project, or null without one.
    virtual QzibPLProject* project() = 0;
    // Puts one trace-log entry "<source>: <message>" at `level`
    // (0 All, 1 Paranoid, 10 Data, 20 Function, 30 Info, 50 Warning, 100 Error).
    // May be called from any thread.
    virtual void addLog(int level, const QString& message, const QString& source) = 0;
};

// The one global pointer to the application interface. Stack and test threads
// read it while the GUI thread sets and clears it, so it is atomic; it reads
// and assigns like a plain pointer.
class QzibApplicationPointer {
public:
    QzibApplicationPointer& operator=(QzibApplicationInterface* app)
    {
        m_app.store(app, std::memory_order_release);
        return *this;
    }
    QzibApplicationInterface* load() const { return m_app.load(std::memory_order_acquire); }
    operator QzibApplicationInterface*() const { return load(); }
    QzibApplicationInterface* operator->() const { return load(); }

private:
    std::atomic<QzibApplicationInterface*> m_app{nullptr};
};

// The main window as application interface: set at the start of its set-up,
// cleared at the start of its teardown, null otherwise. Code that may run
// while it is null checks it first.
extern QzibApplicationPointer g_pMainWindow;
