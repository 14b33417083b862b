// The XML page of the import and export wizards: the definition file.
#pragma once

#include <QtWidgets/QWizardPage>

#include <functional>

#include "qzibexchangetexts.h"

class QLabel;
class QLineEdit;
class QPushButton;

class QzibExchangeXmlPage : public QWizardPage {
    Q_OBJECT
public:
    // (parent, caption, filter) → the chosen file, empty when cancelled.
    using FileChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

    QzibExchangeXmlPage(const QzibExchangeTexts& texts, QWidget* parent = nullptr);
    int nextId() const override { return -1; }
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

protected slots:
    void sltBrowseClicked();

protected:
    QString translated(const char* text) const;
    void build();

    QLabel* fileLabel = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;

private:
    const QzibExchangeTexts& m_texts;
    FileChooser m_chooser;
};
