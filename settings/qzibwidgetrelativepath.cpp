/*
 * Builds a directory setting's editor from a line edit and a tool button, laid out by the shared
 * path-editor helper. The button opens the file chooser's directory picker, and each change of the
 * text is forwarded as editingFinished().
 */
#include "qzibwidgetrelativepath.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "qzibfilechooser.h"

QzibWidgetRelativePath::QzibWidgetRelativePath(const QString& baseDirectory, QWidget* parent)
    : QWidget(parent), m_lineEdit(new QLineEdit(this)), m_button(new QToolButton(this)), m_baseDirectory(baseDirectory)
{
    kxLayOutPathEditor(this, m_lineEdit, m_button);
    connect(m_button, &QToolButton::clicked, this, &QzibWidgetRelativePath::sltGetExistingDirectory);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &QzibWidgetRelativePath::editingFinished);
}

void QzibWidgetRelativePath::sltGetExistingDirectory()
{
    // The picker starts at the current text resolved against the base directory.
    const QString chosen =
        QzibFileChooser::instance()->existingDirectory(this, kxResolvedPath(m_baseDirectory, m_lineEdit->text()));
    // An empty answer means the picker was cancelled; the text stays as it was.
    if (chosen.isEmpty())
        return;
    // No editingFinished() is emitted here; the textChanged connection made in the constructor
    // reports the new path.
    kxTakeChosenPath(this, m_lineEdit, m_baseDirectory, chosen);
}
