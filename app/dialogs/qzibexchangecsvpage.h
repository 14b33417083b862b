// The CSV page of the import and export wizards: the directory of the CSV
// set, a separator and an encoding. The separator and encoding are offered
// only; the CSV set is always read and written with "," and UTF-8.
#pragma once

#include <QtWidgets/QWizardPage>

#include <functional>

#include "qzibexchangetexts.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QzibExchangeCsvPage : public QWizardPage {
    Q_OBJECT
public:
    // (parent, caption) → the chosen directory, empty when cancelled.
    using DirectoryChooser = std::function<QString(QWidget*, const QString&)>;

    QzibExchangeCsvPage(const QzibExchangeTexts& texts, QWidget* parent = nullptr);
    int nextId() const override { return -1; }
    void setDirectoryChooser(DirectoryChooser chooser) { m_chooser = std::move(chooser); }

    // Upper-case codec names of the machine, sorted; "UTF-8" current when
    // it is there, else the first.
    void fillEncodings();

protected slots:
    void sltBrowseClicked();

protected:
    QString translated(const char* text) const;
    void build();

    QLabel* pathLabel = nullptr;
    QLabel* separatorLabel = nullptr;
    QLabel* encodingLabel = nullptr;
    QLineEdit* pathEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QComboBox* separatorBox = nullptr;
    QComboBox* encodingBox = nullptr;

private:
    const QzibExchangeTexts& m_texts;
    DirectoryChooser m_chooser;
};
