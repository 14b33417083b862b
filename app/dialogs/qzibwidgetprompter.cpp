/*
 * Implements the prompter with Qt's static dialogs, each of which blocks in its own modal loop
 * until answered. The general prompter calls use the window given at construction as parent, while
 * the shell-specific ones take their parent per call.
 */
#include "qzibwidgetprompter.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>

void QzibWidgetPrompter::warning(const QString& title, const QString& text)
{
    QMessageBox::warning(m_parent, title, text, QMessageBox::Ok);
}

void QzibWidgetPrompter::information(const QString& title, const QString& text)
{
    QMessageBox::information(m_parent, title, text, QMessageBox::Ok);
}

QzibPrompter::Button QzibWidgetPrompter::question(const QString& title, const QString& text, bool withNo)
{
    // Without withNo, only Yes and Cancel are offered.
    const QMessageBox::StandardButtons buttons =
        withNo ? (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) : (QMessageBox::Yes | QMessageBox::Cancel);
    // Cancel is the default, and any answer other than Yes or No, closing the box included, maps
    // to Cancel.
    switch (QMessageBox::question(m_parent, title, text, buttons, QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Yes;
    case QMessageBox::No:
        return No;
    default:
        return Cancel;
    }
}

QString QzibWidgetPrompter::saveFileName(const QString& caption, const QString& filter)
{
    // No start directory or proposed name is passed, so Qt picks where the dialog opens.
    return QFileDialog::getSaveFileName(m_parent, caption, QString(), filter);
}

QString QzibWidgetPrompter::openFileName(const QString& caption, const QString& filter)
{
    return QFileDialog::getOpenFileName(m_parent, caption, QString(), filter);
}

// The library dialog arrives with the script library; until then the
// request is declined.
bool QzibWidgetPrompter::scriptLibDialog(QzibScriptLibDialogRecord&)
{
    return false;
}

void QzibWidgetPrompter::about(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::about(parent, title, text);
}

void QzibWidgetPrompter::aboutQt(QWidget* parent)
{
    // With an empty title, Qt's about box uses its own default title.
    QMessageBox::aboutQt(parent, QString());
}

int QzibWidgetPrompter::execDialog(QDialog* dialog)
{
    // The caller keeps ownership of the dialog and deletes it after this returns.
    return dialog->exec();
}

QString QzibWidgetPrompter::saveFileNameIn(QWidget* parent, const QString& caption, const QString& proposed,
                                           const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

QString QzibWidgetPrompter::passPhrase(QWidget* parent, const QString& keyFile)
{
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent, QObject::tr("Private Key"), QObject::tr("Pass phrase of %1:").arg(keyFile), QLineEdit::Password,
        QString(), &ok);
    // Only an accepted dialog hands its text back; a cancelled one gives an empty string, whatever
    // was typed.
    return ok ? text : QString();
}
