#include "qzibscriptlibdialog.h"

#include <QtGui/QScreen>
#include <QtGui/QTextDocument>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTextEdit>

QzibScriptLibDialog::QzibScriptLibDialog(QzibScriptLibInfo* info, QWidget* parent)
    : QDialog(parent), m_info(info), m_name(new QLineEdit(this)), m_description(new QTextEdit(this)),
      m_location(new QLineEdit(this)), m_buttons(new QDialogButtonBox(Qt::Horizontal, this))
{
    const bool folder = info->isFolder;
    QLabel* const texts[3] = {new QLabel(folder ? tr("Foldername") : tr("Scriptname"), this),
                              new QLabel(tr("Description"), this),
                              new QLabel(folder ? tr("Location") : tr("File Location"), this)};
    // The labels stand in a column of their own beside the fields: each is
    // made as tall as its field, and the description's label takes the
    // height that the description's editor takes, so every label stays
    // level with its field.
    auto* labels = new QVBoxLayout;
    texts[0]->setFixedHeight(m_name->sizeHint().height());
    texts[1]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts[1]->setContentsMargins(0, m_description->frameWidth() + int(m_description->document()->documentMargin()), 0,
                                 0);
    texts[2]->setFixedHeight(m_location->sizeHint().height());
    labels->addWidget(texts[0]);
    labels->addWidget(texts[1], 1);
    labels->addWidget(texts[2]);
    auto* fields = new QVBoxLayout;
    fields->addWidget(m_name);
    fields->addWidget(m_description, 1);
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
    showLocation(m_info->location + QLatin1Char('/') + name);
    m_info->name = name;
}

void QzibScriptLibDialog::showLocation(const QString& path)
{
    // The field grows with the path (up to most of the screen's width), so
    // that the path reads whole; a longer one shows its start, where the
    // project's folder is, and the tool tip holds all of it.
    m_location->setText(path);
    m_location->setToolTip(path);
    m_location->setCursorPosition(0);
    const QMargins margins = m_location->textMargins() + m_location->contentsMargins();
    int wanted = m_location->fontMetrics().horizontalAdvance(path) + margins.left() + margins.right() +
                 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_location) + 8;
    if (const QScreen* screen = this->screen())
        wanted = qMin(wanted, screen->availableGeometry().width() * 2 / 3);
    if (wanted > m_location->minimumWidth())
        m_location->setMinimumWidth(wanted);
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
