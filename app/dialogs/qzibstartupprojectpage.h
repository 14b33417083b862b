// The one page of the start-up wizard: create or open a project, and
// whether the wizard shall appear at the next start.
#pragma once

#include <QtWidgets/QWizardPage>

class QCheckBox;
class QRadioButton;

class QzibStartupProjectPage : public QWizardPage {
    Q_OBJECT
public:
    explicit QzibStartupProjectPage(QWidget* parent = nullptr);
    int nextId() const override { return -1; }

private:
    QRadioButton* newButton;
    QRadioButton* openButton;
    QCheckBox* notShowBox;
};
