// The dialog that asks for the kind, name and location of a new project and
// shows the project directory they make. On OK it writes name, path and kind
// into the caller's descriptor; it creates nothing itself.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>

#include "qzibprojectdescriptor.h"
#include "ui_createprojectdialog.h"

class QzibNewProjectDialog : public QDialog, public Ui_CreateProjectDialog {
    Q_OBJECT
public:
    // The directory chooser behind "Browse...": (parent, start directory) →
    // the chosen directory, empty when cancelled.
    using DirectoryChooser = std::function<QString(QWidget*, const QString&)>;

    QzibNewProjectDialog(QzibProjectDescriptor* descriptor, QWidget* parent = nullptr);

    // Tests replace the standard chooser.
    void setDirectoryChooser(DirectoryChooser chooser) { m_chooser = std::move(chooser); }

private slots:
    void sltBrowseClicked();
    void sltDataChanged();
    void sltAccept();

private:
    QzibProjectDescriptor* descriptor;
    DirectoryChooser m_chooser;
};
