#include "qzibscriptlibdialog.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

QzibScriptLibDialog::QzibScriptLibDialog(QzibScriptLibInfo* info, QWidget* parent)
    : QDialog(parent), m_info(info), m_name(new QLineEdit(this)), m_description(new QTextEdit(this)),
      m_location(new QLineEdit(this)), m_buttons(new QDialogButtonBox(Qt::Horizontal, this))
{
    auto* labels = new QVBoxLayout;
    if (info->isFolder) {
        labels->addWidget(new QLabel(tr("Foldername"), this));
        labels->addWidget(new QLabel(tr("Description"), this));
        labels->addWidget(new QLabel(tr("Location"), this));
    } else {
        labels->addWidget(new QLabel(tr("Scriptname"), this));
        labels->addWidget(new QLabel(tr("Description"), this));
        labels->addWidget(new QLabel(tr("File Location"), this));
    }
    auto* fields = new QVBoxLayout;
    fields->addWidget(m_name);
    fields->addWidget(m_description);
    fields->addWidget(m_location);
    auto* row = new QHBoxLayout;
    row->addLayout(labels);
    row->addLayout(fields);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addStretch();
    layout->addWidget(m_buttons);

    m_location->setEnabled(false);
    m_buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    resize(380, 132);

    connect(m_name, &QLineEdit::textEdited, this, &QzibScriptLibDialog::sltNameEdited);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QzibScriptLibDialog::sltAccepted);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    if (!info->name.isEmpty()) {
        m_name->setText(info->name);
        sltNameEdited(info->name);
    }
    if (!info->description.isEmpty())
        m_description->setPlainText(info->description);
}

QzibScriptLibDialog::~QzibScriptLibDialog() = default;

bool QzibScriptLibDialog::isSinglePathComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

void QzibScriptLibDialog::sltNameEdited(const QString& text)
{
    QString name = text;
    if (name.contains(QLatin1Char(' '))) {
        name.remove(QLatin1Char(' '));
        m_name->setText(name);
    }
    if (!m_info->isFolder && !name.isEmpty() && !name.endsWith(QLatin1String(".js")))
        name += QLatin1String(".js");
    // The name becomes a directory or file below the project's folders, so
    // it must stay one path component; such a name cannot be confirmed, as
    // an empty one cannot.
    if (!isSinglePathComponent(name)) {
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
        return;
    }
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(true);
    m_location->setText(m_info->location + QLatin1Char('/') + name);
    m_info->name = name;
}

void QzibScriptLibDialog::sltAccepted()
{
    for (const QString& used : qAsConst(m_info->existingNames)) {
        if (used.compare(m_info->name, Qt::CaseInsensitive) != 0)
            continue;
        if (m_info->isFolder)
            QMessageBox::warning(
                this, tr("Folder already exists"),
                tr("A folder with the name \"%1\" already exists.\nChoose another name.").arg(m_info->name));
        else
            QMessageBox::warning(
                this, tr("File already exists"),
                tr("A script with the name \"%1\" already exists.\nChoose another name.").arg(m_info->name));
        return;
    }
    m_info->description = m_description->toPlainText();
    accept();
}
