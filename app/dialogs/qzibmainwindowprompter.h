// The main window's prompter: the project's message boxes and file dialogs
// (QzibWidgetPrompter) and the window's own standard boxes and dialogs.
#pragma once

#include "qzibshellprompter.h"
#include "qzibwidgetprompter.h"

// Forwards the project-level prompts to a QzibWidgetPrompter and implements the window-level ones
// itself, each taking its parent widget explicitly.
class QzibMainWindowPrompter : public QzibShellPrompter {
public:
    explicit QzibMainWindowPrompter(QWidget* window);

    // The forwarded calls take no parent; m_project supplies the main window given to the
    // constructor.
    void warning(const QString& title, const QString& text) override { m_project.warning(title, text); }
    void information(const QString& title, const QString& text) override { m_project.information(title, text); }
    Button question(const QString& title, const QString& text, bool withNo) override
    {
        return m_project.question(title, text, withNo);
    }
    QString saveFileName(const QString& caption, const QString& filter) override
    {
        return m_project.saveFileName(caption, filter);
    }
    QString openFileName(const QString& caption, const QString& filter) override
    {
        return m_project.openFileName(caption, filter);
    }
    // Runs the script library dialog callback from the constructor; true when the dialog was
    // accepted.
    bool scriptLibDialog(QzibScriptLibInfo& record) override { return m_project.scriptLibDialog(record); }
    bool textInput(const QString& title, const QString& label, QString& text) override
    {
        return m_project.textInput(title, label, text);
    }

    // From here on the caller names the parent, so these dialogs can sit over widgets other than
    // the main window.
    void about(QWidget* parent, const QString& title, const QString& text) override;
    void aboutQt(QWidget* parent) override;
    int execDialog(QDialog* dialog) override;
    QString saveFileNameIn(QWidget* parent, const QString& caption, const QString& proposed,
                           const QString& filter) override;
    QString passPhrase(QWidget* parent, const QString& keyFile) override;
    QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override;
    QString existingDirectory(QWidget* parent, const QString& caption, const QString& start, bool readOnly) override;
    void execMenu(QMenu* menu, const QPoint& globalPosition) override;

private:
    // Holds the main window and the library-dialog callback, both fixed in the constructor.
    QzibWidgetPrompter m_project;
};
