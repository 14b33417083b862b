/*
 * Implements the main window's prompter: project-level prompts go to a QzibWidgetPrompter built
 * with the window and a callback that runs the script library dialog, while each remaining call
 * opens one standard Qt box or dialog modally and returns its result.
 */
#include "qzibmainwindowprompter.h"

#include "qzibscriptlibdialog.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>

// The library dialog runs modally over the main window.
QzibMainWindowPrompter::QzibMainWindowPrompter(QWidget* window)
    : m_project([window] { return window; },
                [window](QzibScriptLibInfo& info) {
                    QzibScriptLibDialog dialog(&info, window);
                    // True only when the user accepts the dialog.
                    return dialog.exec() == QDialog::Accepted;
                })
{
}

void QzibMainWindowPrompter::about(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::about(parent, title, text);
}

void QzibMainWindowPrompter::aboutQt(QWidget* parent)
{
    // An empty title lets Qt use its default caption.
    QMessageBox::aboutQt(parent, QString());
}

int QzibMainWindowPrompter::execDialog(QDialog* dialog)
{
    return dialog->exec();
}

QString QzibMainWindowPrompter::saveFileNameIn(QWidget* parent, const QString& caption, const QString& proposed,
                                               const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

QString QzibMainWindowPrompter::passPhrase(QWidget* parent, const QString& keyFile)
{
    bool ok = false;
    // Password mode masks the typed characters.
    const QString text = QInputDialog::getText(parent, QObject::tr("Private Key"),
                                               QObject::tr("Pass phrase of %1:").arg(keyFile), QLineEdit::Password,
                                               QString(), &ok);
    // Cancel yields an empty string, the same as an empty entry, so callers cannot tell the two
    // apart.
    return ok ? text : QString();
}

QMessageBox::StandardButton QzibMainWindowPrompter::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // exec returns the clicked standard button as an int, hence the cast back to the enum.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString QzibMainWindowPrompter::existingDirectory(QWidget* parent, const QString& caption, const QString& start,
                                                  bool readOnly)
{
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // Adds ReadOnly only on request; ShowDirsOnly is always set.
    if (readOnly)
        options |= QFileDialog::ReadOnly;
    return QFileDialog::getExistingDirectory(parent, caption, start, options);
}

void QzibMainWindowPrompter::execMenu(QMenu* menu, const QPoint& globalPosition)
{
    // Blocks until the menu closes; the chosen action is not returned, so each action must do its
    // work through its own signals.
    menu->exec(globalPosition);
}
