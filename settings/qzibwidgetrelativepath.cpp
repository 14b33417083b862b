#include "qzibwidgetrelativepath.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

#include "qzibfilechooser.h"

QzibWidgetRelativePath::QzibWidgetRelativePath(const QString& baseDirectory, QWidget* parent)
    : QWidget(parent), m_lineEdit(new QLineEdit(this)), m_button(new QToolButton(this)),
      m_baseDirectory(baseDirectory)
{
    setAutoFillBackground(true);
    m_button->setText(QStringLiteral("..."));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_lineEdit);
    layout->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, &QzibWidgetRelativePath::sltGetExistingDirectory);
    connect(m_lineEdit, &QLineEdit::textChanged, this, &QzibWidgetRelativePath::editingFinished);
}

void QzibWidgetRelativePath::sltGetExistingDirectory()
{
    const QString chosen = QzibFileChooser::instance()->existingDirectory(
        this, kxResolvedPath(m_baseDirectory, m_lineEdit->text()));
    if (chosen.isEmpty())
        return;
    m_lineEdit->setFocus(Qt::OtherFocusReason);
    m_lineEdit->setText(kxRelativePath(m_baseDirectory, chosen));
    setFocus(Qt::OtherFocusReason);
}
