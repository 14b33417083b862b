// The application interface that the main window implements and every
// subsystem reaches through the one global main-window pointer.
#pragma once

#include <QtCore/QString>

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

// The main window as application interface: set at the start of its set-up,
// cleared at the start of its teardown, null otherwise. Read without a lock;
// code that may run while it is null checks it first.
extern QzibApplicationInterface* g_pMainWindow;
