/*
 * Runs the new-project dialog: a name and a location combine into a read-only directory path, and
 * OK stays disabled until both are non-empty. On OK the project type, the name and the combined
 * path are written to the caller's descriptor before the dialog closes. The directory chooser
 * starts in the descriptor's browseDir.
 */
#include "qzibnewprojectdialog.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QPushButton>

QzibNewProjectDialog::QzibNewProjectDialog(QzibProjectDescriptor* descriptor, QWidget* parent)
    : QDialog(parent), descriptor(descriptor)
{
    setupUi(this);
    m_chooser = [](QWidget* p, const QString& start) {
        return QFileDialog::getExistingDirectory(p, QString(), start, QFileDialog::ShowDirsOnly);
    };
    // Enabled later by sltDataChanged once both the name and the location are filled.
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    lineEdit_Directory->setReadOnly(true);
    connect(btn_Browse, &QPushButton::clicked, this, &QzibNewProjectDialog::sltBrowseClicked);
    connect(lineEdit_Name, &QLineEdit::textChanged, this, &QzibNewProjectDialog::sltDataChanged);
    connect(lineEdit_Location, &QLineEdit::textChanged, this, &QzibNewProjectDialog::sltDataChanged);
    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &QzibNewProjectDialog::sltAccept);
    label_Description->setText(QStringLiteral(
        "\nChoose what type of project you want to create.\nIf you want to test a server choose \"Server Test\".\n"
        "If you want to test a client or trace ZIB KX traffic choose \"Client Test\"."));
    // The name is what the user types first; the project type has a default.
    lineEdit_Name->setFocus(Qt::OtherFocusReason);
}

void QzibNewProjectDialog::sltBrowseClicked()
{
    // A cancelled chooser answers empty, which empties the location.
    lineEdit_Location->setText(m_chooser(this, descriptor->browseDir));
}

void QzibNewProjectDialog::sltDataChanged()
{
    buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(!lineEdit_Name->text().isEmpty() && !lineEdit_Location->text().isEmpty());
    // Example: location /home/u and name demo give /home/u/demo; this runs even when a part is
    // empty, giving /home/u/ for an empty name.
    lineEdit_Directory->setText(QStringLiteral("%1/%2").arg(lineEdit_Location->text(), lineEdit_Name->text()));
}

void QzibNewProjectDialog::sltAccept()
{
    // Index 0 of the type combo is taken as the server test; any other index is a client test.
    descriptor->serverTest = cb_ProjectType->currentIndex() == 0;
    descriptor->name = lineEdit_Name->text();
    // The stored path is the combined text shown in the read-only edit.
    descriptor->path = lineEdit_Directory->text();
    accept();
}
