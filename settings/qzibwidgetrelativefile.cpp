#include "qzibwidgetrelativefile.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "qzibfilechooser.h"

QzibWidgetRelativeFile::QzibWidgetRelativeFile(const QString& fileFilter, const QString& baseDirectory, QWidget* parent)
    : QWidget(parent), m_lineEdit(new QLineEdit(this)), m_button(new QToolButton(this)), m_baseDirectory(baseDirectory),
      m_fileFilter(fileFilter)
{
    kxLayOutPathEditor(this, m_lineEdit, m_button);
    connect(m_button, &QToolButton::clicked, this, &QzibWidgetRelativeFile::sltGetFile);
    connect(m_lineEdit, &QLineEdit::editingFinished, this, &QzibWidgetRelativeFile::editingFinished);
}

void QzibWidgetRelativeFile::sltGetFile()
{
    const QString chosen = QzibFileChooser::instance()->openFileName(
        this, kxResolvedPath(m_baseDirectory, m_lineEdit->text()), m_fileFilter);
    if (chosen.isEmpty())
        return;
    kxTakeChosenPath(this, m_lineEdit, m_baseDirectory, chosen);
    // The focus move reports the end of editing only in an active window;
    // the chosen path is committed in any case (a second report writes the
    // same text again).
    emit editingFinished();
}
