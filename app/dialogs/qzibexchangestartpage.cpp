/*
 * Builds the format page with two radio buttons, CSV checked by default, registered as the fields
 * select.csv and select.xml; nextId sends the wizard to page 1 or 2 from the CSV button's state.
 */
#include "qzibexchangestartpage.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

// The texts go unused here; subclasses pass them again to build.
QzibExchangeStartPage::QzibExchangeStartPage(const QzibExchangeTexts&, QWidget* parent) : QWizardPage(parent) {}

QString QzibExchangeStartPage::translated(const char* text) const
{
    return QCoreApplication::translate(metaObject()->className(), text);
}

void QzibExchangeStartPage::build(const QzibExchangeTexts& texts)
{
    setTitle(translated("Select Format"));
    setSubTitle(translated(texts.startSubTitle));
    csvButton = new QRadioButton(translated(texts.csvChoice), this);
    xmlButton = new QRadioButton(translated(texts.xmlChoice), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(csvButton);
    layout->addWidget(xmlButton);
    csvButton->setChecked(true);
    registerField(QStringLiteral("select.csv"), csvButton);
    registerField(QStringLiteral("select.xml"), xmlButton);
}

int QzibExchangeStartPage::nextId() const
{
    return csvButton->isChecked() ? 1 : 2;
}
