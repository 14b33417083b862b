/*
 * Builds the CSV wizard page: a path edit with a browse button, a separator combo and an encoding
 * combo, registered as the wizard fields csv.filepath, csv.separator and csv.encoding. The
 * asterisk on csv.filepath makes that field mandatory, so the wizard keeps Finish disabled while
 * the path is empty. The directory chooser defaults to a folder-only file dialog and can be
 * replaced through setDirectoryChooser.
 */
#include "qzibexchangecsvpage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTextCodec>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>

QzibExchangeCsvPage::QzibExchangeCsvPage(const QzibExchangeTexts& texts, QWidget* parent)
    : QWizardPage(parent), m_texts(texts)
{
    m_chooser = [](QWidget* p, const QString& caption) {
        return QFileDialog::getExistingDirectory(p, caption, QString(), QFileDialog::ShowDirsOnly);
    };
}

QString QzibExchangeCsvPage::translated(const char* text) const
{
    // Uses the runtime class name as translation context, so a subclass such as QzibImportCsvPage
    // finds the texts marked for its own name.
    return QCoreApplication::translate(metaObject()->className(), text);
}

void QzibExchangeCsvPage::build()
{
    setTitle(translated(m_texts.csvTitle));
    setSubTitle(translated(m_texts.csvSubTitle));
    pathLabel = new QLabel(translated("Path:"));
    separatorLabel = new QLabel(translated("Separator"));
    encodingLabel = new QLabel(translated("Encoding"));
    pathEdit = new QLineEdit;
    browseButton = new QPushButton(translated("..."));
    separatorBox = new QComboBox;
    encodingBox = new QComboBox;
    // Passing this installs the layout on the page, which reparents every widget added to it.
    auto* layout = new QGridLayout(this);
    layout->addWidget(pathLabel, 0, 0);
    layout->addWidget(pathEdit, 0, 1);
    layout->addWidget(browseButton, 0, 2);
    layout->addWidget(separatorLabel, 1, 0);
    layout->addWidget(separatorBox, 1, 1);
    layout->addWidget(encodingLabel, 2, 0);
    layout->addWidget(encodingBox, 2, 1);
    separatorBox->addItem(QStringLiteral(","));
    separatorBox->addItem(QStringLiteral(";"));
    separatorBox->setCurrentIndex(0);
    registerField(QStringLiteral("csv.filepath*"), pathEdit);
    registerField(QStringLiteral("csv.encoding"), encodingBox);
    registerField(QStringLiteral("csv.separator"), separatorBox);
    connect(browseButton, &QPushButton::clicked, this, &QzibExchangeCsvPage::sltBrowseClicked);
    fillEncodings();
}

void QzibExchangeCsvPage::fillEncodings()
{
    QStringList names;
    for (int mib : QTextCodec::availableMibs()) {
        // codecForMib can return null; such MIBs are skipped.
        if (QTextCodec* codec = QTextCodec::codecForMib(mib))
            names << QString::fromLatin1(codec->name()).toUpper();
    }
    std::sort(names.begin(), names.end());
    encodingBox->addItems(names);
    // The exact case-sensitive match works because every name was upper-cased; without a UTF-8
    // codec the combo keeps its first item.
    const int utf8 = encodingBox->findText(QStringLiteral("UTF-8"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (utf8 >= 0)
        encodingBox->setCurrentIndex(utf8);
}

void QzibExchangeCsvPage::sltBrowseClicked()
{
    const QString directory = m_chooser(this, translated(m_texts.csvChooserCaption));
    // An empty result means the dialog was cancelled, so the typed path is kept.
    if (!directory.isEmpty())
        pathEdit->setText(directory);
}
