// The prompter of the program: standard message boxes without parent and
// file dialogs over the main window, starting in the current directory. The
// library dialog is whatever the main window hands in.
#pragma once

#include <functional>

#include "qzibprojectenvironment.h"

class QWidget;

class QzibWidgetPrompter : public QzibPrompter {
public:
    using LibDialog = std::function<bool(QzibScriptLibInfo&)>;

    // `fileDialogParent` returns the parent of the file dialogs (the main
    // window), null for none.
    QzibWidgetPrompter(std::function<QWidget*()> fileDialogParent, LibDialog libDialog);

    void warning(const QString& title, const QString& text) override;
    void information(const QString& title, const QString& text) override;
    Button question(const QString& title, const QString& text, bool withNo) override;
    QString saveFileName(const QString& caption, const QString& filter) override;
    QString openFileName(const QString& caption, const QString& filter) override;
    bool scriptLibDialog(QzibScriptLibInfo& record) override;
    bool textInput(const QString& title, const QString& label, QString& text) override;

private:
    std::function<QWidget*()> m_parent;
    LibDialog m_libDialog;
};
