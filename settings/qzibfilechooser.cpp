/*
 * Supplies the path editors' file and directory dialogs through a replaceable singleton. It also
 * holds helpers that turn paths into text relative to a base directory and back, lay out a line
 * edit beside a browse button, and put a chosen path into that line edit.
 */
#include "qzibfilechooser.h"

#include <QtCore/QDir>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>

namespace {
class DialogChooser : public QzibFileChooser {
public:
    QString openFileName(QWidget* parent, const QString& start, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(parent, QString(), start, filter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }
    QString existingDirectory(QWidget* parent, const QString& start) override
    {
        return QFileDialog::getExistingDirectory(parent, QString(), start,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    }
};

QzibFileChooser* g_installed = nullptr;
} // namespace

QzibFileChooser* QzibFileChooser::instance()
{
    // The fallback is made on the first call and lives as long as the program; an installed
    // chooser takes its place until setInstance(nullptr).
    static DialogChooser dialogs;
    return g_installed ? g_installed : &dialogs;
}

void QzibFileChooser::setInstance(QzibFileChooser* chooser)
{
    g_installed = chooser;
}

QString kxRelativePath(const QString& base, const QString& path)
{
    // An empty base stands for the current directory, as in kxResolvedPath, so text made here
    // resolves there against the same directory.
    const QDir dir = base.isEmpty() ? QDir::current() : QDir(base);
    return QDir::cleanPath(dir.relativeFilePath(path));
}

QString kxResolvedPath(const QString& base, const QString& text)
{
    const QDir dir = base.isEmpty() ? QDir::current() : QDir(base);
    return dir.absoluteFilePath(text);
}

void kxLayOutPathEditor(QWidget* editor, QLineEdit* lineEdit, QToolButton* button)
{
    // The editor stands over a view cell; filling its background keeps the cell's own text from
    // showing through.
    editor->setAutoFillBackground(true);
    button->setText(QStringLiteral("..."));
    auto* layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lineEdit);
    layout->addWidget(button);
}

void kxTakeChosenPath(QWidget* editor, QLineEdit* lineEdit, const QString& base, const QString& chosen)
{
    lineEdit->setFocus(Qt::OtherFocusReason);
    lineEdit->setText(kxRelativePath(base, chosen));
    editor->setFocus(Qt::OtherFocusReason);
}
