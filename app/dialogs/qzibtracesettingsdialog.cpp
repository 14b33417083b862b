/*
 * Builds the trace settings dialog: a combo box of named trace levels, each carrying its numeric
 * level as item data, and a bounded spin box for the entry limit. The setters and getters go
 * through the widgets only, so values pass between the caller and the dialog only through those
 * calls.
 */
#include "qzibtracesettingsdialog.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QIcon>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

namespace {
// All texts of the dialog are the main window's: a plain tr() here would
// be the dialog class's own and translate in the wrong context.
QString trMain(const char* text)
{
    return QCoreApplication::translate("QzibMainWindow", text);
}
} // namespace

QzibTraceSettingsDialog::QzibTraceSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(trMain("Trace Settings"));
    auto* grid = new QGridLayout(this);

    grid->addWidget(new QLabel(trMain("Trace Level: "), this), 0, 0);
    m_level = new QComboBox(this);
    // Each label is paired with the numeric level that is stored as item data, so level() and
    // setLevel() work by value and not by position.
    const struct {
        const char* text;
        int level;
    } levels[] = {
        {QT_TRANSLATE_NOOP("QzibMainWindow", "Error"), 100}, {QT_TRANSLATE_NOOP("QzibMainWindow", "Warning"), 50},
        {QT_TRANSLATE_NOOP("QzibMainWindow", "Info"), 30},   {QT_TRANSLATE_NOOP("QzibMainWindow", "Function"), 20},
        {QT_TRANSLATE_NOOP("QzibMainWindow", "Data"), 10},   {QT_TRANSLATE_NOOP("QzibMainWindow", "Paranoid"), 1},
        {QT_TRANSLATE_NOOP("QzibMainWindow", "All"), 0}};
    // QT_TRANSLATE_NOOP only marks the texts for extraction; trMain translates them here, in the
    // same context.
    for (const auto& l : levels)
        m_level->addItem(QIcon(), trMain(l.text), l.level);
    m_level->setWhatsThis(trMain("The desired trace level."));
    grid->addWidget(m_level, 0, 1);

    grid->addWidget(new QLabel(trMain("Max. Trace Entries: "), this), 1, 0);
    m_max = new QSpinBox(this);
    // The spin box clamps whatever it is given, so setMaxEntries(0) shows 1 and 2000000 shows
    // 1000000.
    m_max->setRange(1, 1000000);
    m_max->setSingleStep(10000);
    m_max->setWhatsThis(trMain("Maximum number of trace entries to keep.\nValue between 1 and 1'000'000."));
    grid->addWidget(m_max, 1, 1);

    auto* ok = new QPushButton(trMain("OK"), this);
    auto* cancel = new QPushButton(trMain("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(ok, 3, 0);
    grid->addWidget(cancel, 3, 1);
}

void QzibTraceSettingsDialog::setLevel(int level)
{
    // An unknown level makes findData return -1, which clears the selection; level() then reads an
    // invalid item value as 0, the same value as "All".
    m_level->setCurrentIndex(m_level->findData(level));
}

int QzibTraceSettingsDialog::level() const
{
    return m_level->currentData().toInt();
}

void QzibTraceSettingsDialog::setMaxEntries(int maxEntries)
{
    m_max->setValue(maxEntries);
}

int QzibTraceSettingsDialog::maxEntries() const
{
    return m_max->value();
}
