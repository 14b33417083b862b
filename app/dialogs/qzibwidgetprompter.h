// The prompter of the program: standard message boxes and file dialogs.
#pragma once

#include "qzibshellprompter.h"

// The widget prompter implements the general prompter calls against one fixed parent window and
// the shell's calls against a parent passed in each time.
class QzibWidgetPrompter : public QzibShellPrompter {
public:
    // The parent is not owned; it is used as the parent of every message box and file dialog made
    // by the parentless calls, so it must outlive the prompter.
    explicit QzibWidgetPrompter(QWidget* parent) : m_parent(parent) {}

    void warning(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    Button question(const QString& title, const QString& text, bool withNo) override;
    QString saveFileName(const QString& caption, const QString& filter) override;
    QString openFileName(const QString& caption, const QString& filter) override;
    bool scriptLibDialog(QzibScriptLibDialogRecord& record) override;

    void about(QWidget* parent, const QString& title, const QString& text) override;
    void aboutQt(QWidget* parent) override;
    int execDialog(QDialog* dialog) override;
    QString saveFileNameIn(QWidget* parent, const QString& caption, const QString& proposed,
                           const QString& filter) override;
    QString passPhrase(QWidget* parent, const QString& keyFile) override;

private:
    // The parent for warning, information, question and the two file dialogs.
    QWidget* m_parent;
};
