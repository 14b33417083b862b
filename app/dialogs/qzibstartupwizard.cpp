#include "qzibstartupwizard.h"

#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtGui/QFontMetrics>

#include "qzibstartupprojectpage.h"

QzibStartupWizard::QzibStartupWizard(Choices* result, QWidget* parent) : QWizard(parent), result(result)
{
    auto* page = new QzibStartupProjectPage;
    setPage(1, page);
    setStartId(1);
    // The header clips a subtitle that wraps beyond its second line: the
    // wizard is made wide enough for the subtitle's longest line.
    int widest = 0;
    for (const QString& line : page->subTitle().split(QLatin1Char('\n')))
        widest = qMax(widest, fontMetrics().horizontalAdvance(line));
    setMinimumWidth(widest + 120);
    setWindowTitle(tr("Startup Wizard"));
    connect(this, &QWizard::accepted, this, &QzibStartupWizard::sltAccepted);
}

void QzibStartupWizard::sltAccepted()
{
    result->newProject = field(QStringLiteral("projectpage.new")).toBool();
    result->showOnStartup = !field(QStringLiteral("projectpage.notshowonstartup")).toBool();
    close();
}
