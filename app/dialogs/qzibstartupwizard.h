// Offered at start: create a new project or open one, and whether to show
// the wizard again. It only asks; the main window acts on the answer.
#pragma once

#include <QtWidgets/QWizard>

class QzibStartupWizard : public QWizard {
    Q_OBJECT
public:
    // The caller's record of the answer; read only after Finish.
    struct Choices {
        bool newProject = true;
        bool showOnStartup = true;
    };

    QzibStartupWizard(Choices* result, QWidget* parent = nullptr);

private slots:
    void sltAccepted();

private:
    Choices* result;
};
