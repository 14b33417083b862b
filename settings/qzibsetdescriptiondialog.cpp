/*
 * Edits a description in a text box and mirrors it live into a preview label.
 */
#include "qzibsetdescriptiondialog.h"

QzibSetDescriptionDialog::QzibSetDescriptionDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(title);
    connect(txtDescription, &QTextEdit::textChanged, this, &QzibSetDescriptionDialog::sltTextChanged);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The text is set after the connection so that its textChanged also fills the preview with the
    // starting text.
    txtDescription->setPlainText(text);
}

QString QzibSetDescriptionDialog::text() const
{
    return txtDescription->toPlainText();
}

void QzibSetDescriptionDialog::sltTextChanged()
{
    lblPreview->setText(txtDescription->toPlainText());
}
