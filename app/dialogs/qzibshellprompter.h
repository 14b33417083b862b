// Every message box and modal dialog of the main window goes through one
// prompter: the program uses the real widgets (QzibMainWindowPrompter), tests a
// double that answers at once.
#pragma once

#include "qzibprojectenvironment.h"

class QDialog;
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
};
