#include "filterdialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

FilterDialog::FilterDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Client Trace Filter"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Every request type is shown."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
}
