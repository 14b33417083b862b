/*
 * Builds the start-up wizard's page: two radio buttons for creating or opening a project, with
 * creating preselected, and an unchecked box for hiding the wizard at later starts. All three are
 * registered as wizard fields that the wizard reads by name once it is finished.
 */
#include "qzibstartupprojectpage.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

QzibStartupProjectPage::QzibStartupProjectPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Select Action"));
    setSubTitle(tr("Choose what you want to do.\nIf this is the first time you're using this tool you'll probably "
                   "want to create a new project."));
    newButton = new QRadioButton(tr("Create a new project"), this);
    openButton = new QRadioButton(tr("Open an existing project"), this);
    notShowBox = new QCheckBox(tr("Don't show this wizard again on startup"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(newButton);
    layout->addWidget(openButton);
    layout->addStretch();
    layout->addWidget(notShowBox);
    newButton->setChecked(true);
    notShowBox->setChecked(false);
    // These field names must match the ones the wizard reads; a field read under an unknown name
    // comes back as an invalid value, which reads as false.
    registerField(QStringLiteral("projectpage.new"), newButton);
    registerField(QStringLiteral("projectpage.open"), openButton);
    registerField(QStringLiteral("projectpage.notshowonstartup"), notShowBox);
}
