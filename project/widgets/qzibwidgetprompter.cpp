/*
 * Shows messages and questions through the standard QMessageBox calls with no parent. File dialogs
 * use QFileDialog over the widget the given callable returns and start in the current directory.
 * Questions come back as the prompter's three Button values. The library dialog is entirely the
 * callable handed in, and without one every request counts as refused.
 */
#include "qzibwidgetprompter.h"

#include <QtCore/QDir>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMessageBox>

QzibWidgetPrompter::QzibWidgetPrompter(std::function<QWidget*()> fileDialogParent, LibDialog libDialog)
    : m_parent(std::move(fileDialogParent)), m_libDialog(std::move(libDialog))
{
}

void QzibWidgetPrompter::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
}

void QzibWidgetPrompter::information(const QString& title, const QString& text)
{
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

QzibPrompter::Button QzibWidgetPrompter::question(const QString& title, const QString& text, bool withNo)
{
    // The No button is offered only when asked for; Cancel is always there.
    const QMessageBox::StandardButtons buttons = withNo ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                                                        : QMessageBox::Yes | QMessageBox::Cancel;
    switch (QMessageBox::question(nullptr, title, text, buttons, QMessageBox::NoButton)) {
    case QMessageBox::Yes: return Yes;
    case QMessageBox::No: return No;
    // Escape, closing the box, or any other result count as Cancel.
    default: return Cancel;
    }
}

QString QzibWidgetPrompter::saveFileName(const QString& caption, const QString& filter)
{
    // Without a callable the dialog has no parent.
    return QFileDialog::getSaveFileName(m_parent ? m_parent() : nullptr, caption, QDir::currentPath(), filter);
}

QString QzibWidgetPrompter::openFileName(const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(m_parent ? m_parent() : nullptr, caption, QDir::currentPath(), filter);
}

bool QzibWidgetPrompter::scriptLibDialog(QzibScriptLibInfo& record)
{
    // An empty callable returns false, which callers treat like a cancelled dialog.
    return m_libDialog && m_libDialog(record);
}

bool QzibWidgetPrompter::textInput(const QString& title, const QString& label, QString& text)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(nullptr, title, label, QLineEdit::Normal, text, &ok);
    // The field starts with the given text, and the text changes only when the dialog is accepted.
    if (ok)
        text = answer;
    return ok;
}
