/*
 * Builds the XML wizard page: a file name edit registered as the mandatory field xml.filepath and
 * a browse button that opens a chooser filtered to *.xml files. The chooser is picked once from
 * the texts' exporting flag and can be replaced through setFileChooser.
 */
#include "qzibexchangexmlpage.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

QzibExchangeXmlPage::QzibExchangeXmlPage(const QzibExchangeTexts& texts, QWidget* parent)
    : QWizardPage(parent), m_texts(texts)
{
    // An import opens an existing file, an export names one to write.
    if (texts.exporting) {
        m_chooser = [](QWidget* p, const QString& caption, const QString& filter) {
            return QFileDialog::getSaveFileName(p, caption, QString(), filter);
        };
    } else {
        m_chooser = [](QWidget* p, const QString& caption, const QString& filter) {
            return QFileDialog::getOpenFileName(p, caption, QString(), filter);
        };
    }
}

QString QzibExchangeXmlPage::translated(const char* text) const
{
    // The runtime class name as context finds the subclass's marked texts, such as those of
    // QzibExportXmlPage.
    return QCoreApplication::translate(metaObject()->className(), text);
}

void QzibExchangeXmlPage::build()
{
    setTitle(translated(m_texts.xmlTitle));
    setSubTitle(translated(m_texts.xmlSubTitle));
    fileLabel = new QLabel(translated("FileName:"));
    pathEdit = new QLineEdit;
    browseButton = new QPushButton(translated("..."));
    auto* layout = new QGridLayout(this);
    layout->addWidget(fileLabel, 0, 0);
    layout->addWidget(pathEdit, 0, 1);
    layout->addWidget(browseButton, 0, 2);
    // The asterisk makes the field mandatory, so Finish stays disabled while the edit is empty.
    registerField(QStringLiteral("xml.filepath*"), pathEdit);
    connect(browseButton, &QPushButton::clicked, this, &QzibExchangeXmlPage::sltBrowseClicked);
}

void QzibExchangeXmlPage::sltBrowseClicked()
{
    const QString file = m_chooser(this, translated(m_texts.xmlChooserCaption), translated("Xml File (*.xml)"));
    // An empty result means cancelled, so the current path is kept.
    if (!file.isEmpty())
        pathEdit->setText(file);
}
