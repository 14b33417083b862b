#include "qzibstartupwizard.h"

#include <QtCore/QVariant>

#include "qzibstartupprojectpage.h"

QzibStartupWizard::QzibStartupWizard(Choices* result, QWidget* parent) : QWizard(parent), result(result)
{
    setPage(1, new QzibStartupProjectPage);
    setStartId(1);
    setWindowTitle(tr("Startup Wizard"));
    connect(this, &QWizard::accepted, this, &QzibStartupWizard::sltAccepted);
}

void QzibStartupWizard::sltAccepted()
{
    result->newProject = field(QStringLiteral("projectpage.new")).toBool();
    result->showOnStartup = !field(QStringLiteral("projectpage.notshowonstartup")).toBool();
    close();
}
