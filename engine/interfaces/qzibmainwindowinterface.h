// What the test engine needs of the main window beyond the application
// interface: its GUI and run states, the status and progress bars, the script
// output pane, the editor tab in front, the forwarding server's hooks and
// opening a script in the editor. The main window implements it and forwards
// its run and stop slots to the script host (QzibScriptHost); tests use a
// double. Every operation is called on the GUI thread.
#pragma once

#include <QtCore/QString>

#include "qzibapplicationinterface.h"

class QScriptValue;
class QzibConformanceUnitInterface;
class QzibOutputWidget;
class QzibProjectInterface;
class QzibTestCaseNodeInterface;

// The editor tab in front (a ScriptEdit).
class QzibScriptEditorInterface {
public:
    virtual ~QzibScriptEditorInterface() {}
    // The whole text of the edited script.
    virtual QString editorText() const = 0;
    // The name under which the script is evaluated.
    virtual QString editorFileName() const = 0;
    // The definition entry and unit the script was opened from; either may
    // be null (a library script).
    virtual QzibTestCaseNodeInterface* editorTestCaseNode() const = 0;
    virtual QzibConformanceUnitInterface* editorConformanceUnit() const = 0;
};

// The forwarding server's hook table (client-test mode). Any thread; the
// server guards the table with its hook mutex.
class QzibHookServerInterface {
public:
    virtual ~QzibHookServerInterface() {}
    // Stores the function as the hook of that response type, replacing an
    // earlier one.
    virtual void addHook(quint32 responseTypeId, const QScriptValue& function) = 0;
    // Drops the hook of that id; nothing for an id without one.
    virtual void removeHook(quint32 responseTypeId) = 0;
    virtual void clearAllHooks() = 0;
};

class QzibMainWindowInterface : public QzibApplicationInterface {
public:
    enum GuiState { NoProject = 0, ServerTest = 1, ClientTest = 2 };
    enum RunState { Idle = 1, RunToFirstError = 2, DebugRun = 3, CurrentScript = 4, CurrentScriptDebug = 5 };

    // The open project as the engine sees it, or null.
    virtual QzibProjectInterface* runProject() = 0;
    virtual int guiState() const = 0;
    virtual int runState() const = 0;
    // Stores the run state and updates the window's actions from it.
    virtual void setRunState(int state) = 0;
    // Shows a text in the status bar; 0 keeps it until it is replaced.
    virtual void showStatusMessage(const QString& text, int timeoutMs) = 0;
    virtual void setProgressRange(int minimum, int maximum) = 0;
    virtual void setProgressValue(int value) = 0;
    // The script output pane; null until the main window built its dock.
    virtual QzibOutputWidget* outputWidget() = 0;
    // The editor tab in front, or null.
    virtual QzibScriptEditorInterface* currentEditor() = 0;
    // The forwarding server, or null (no client-test project open).
    virtual QzibHookServerInterface* forwardingServer() = 0;
    // Opens the script of that path in an editor tab (the line is not used).
    virtual void openScriptFile(const QString& filePath, int line) = 0;
};
