// Every message box and modal dialog of the main window goes through one
// prompter: the program uses the real widgets (QzibMainWindowPrompter), tests a
// double that answers at once.
#pragma once

#include <QtCore/QPoint>
#include <QtWidgets/QMessageBox>

#include "qzibprojectenvironment.h"

class QDialog;
class QMenu;
class QWidget;

class QzibShellPrompter : public QzibPrompter {
public:
    // The standard about box.
    virtual void about(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void aboutQt(QWidget* parent) = 0;
    // Runs the dialog modally; QDialog::Accepted or Rejected.
    virtual int execDialog(QDialog* dialog) = 0;
    // The standard save-file dialog, proposing `proposed`; empty when cancelled.
    virtual QString saveFileNameIn(QWidget* parent, const QString& caption, const QString& proposed,
                                   const QString& filter) = 0;
    // Asks for the pass phrase of a private key; the answer is handed back
    // only, never kept or logged. Empty when cancelled.
    virtual QString passPhrase(QWidget* parent, const QString& keyFile) = 0;
    // A standard message box with these buttons; the button chosen
    // (Escape and closing give the escape button, Cancel where there is one).
    virtual QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) = 0;
    // The standard directory chooser; empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& start, bool readOnly) = 0;
    // Runs a context menu at a global position.
    virtual void execMenu(QMenu* menu, const QPoint& globalPosition) = 0;
};
