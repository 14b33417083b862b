// The first page of the import and export wizards: CSV or XML.
#pragma once

#include <QtWidgets/QWizardPage>

#include "qzibexchangetexts.h"

class QRadioButton;

class QzibExchangeStartPage : public QWizardPage {
    Q_OBJECT
public:
    QzibExchangeStartPage(const QzibExchangeTexts& texts, QWidget* parent = nullptr);
    // 1 (the CSV page) while CSV is chosen, else 2 (the XML page).
    int nextId() const override;

protected:
    // Translated in the context of the class that shows the text.
    QString translated(const char* text) const;
    void build(const QzibExchangeTexts& texts);

    QRadioButton* csvButton = nullptr;
    QRadioButton* xmlButton = nullptr;
};
