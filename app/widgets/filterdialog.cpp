/*
 * Builds the client-trace filter dialog in code. It lays out three columns of checkable group
 * boxes, each with one check box per entry of the service table that has check-box text. Each box
 * carries its request type id as a dynamic property. Any click on a group or a box, and Select All
 * or Deselect All, rebuilds the set of ids from the checked boxes of checked groups and emits
 * sigFilterChanged. Close only hides the dialog.
 */
#include "filterdialog.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariant>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QVBoxLayout>

#include "kxclienttraceservices.h"

namespace {

// Serves both as the dialog's object name and as the translation context.
const char* const kContext = "ClientTraceFilterDialog";
// Dynamic property name under which each box keeps its request type id.
const char* const kServiceId = "serviceId";

QString text(const char* source)
{
    return QCoreApplication::translate(kContext, source);
}

// The form's layout names: the columns, and the groups in the table's order.
const char* const kColumnLayouts[3] = {"verticalLayout_11", "verticalLayout_12", "verticalLayout_4"};
// Handed out one by one in the order the groups are created.
const char* const kGroupLayouts[] = {"verticalLayout_9", "verticalLayout_10", "verticalLayout",
                                     "verticalLayout_6", "verticalLayout_8",  "verticalLayout_7",
                                     "verticalLayout_3", "verticalLayout_5",  "verticalLayout_2"};

QPushButton* button(QWidget* parent, const char* objectName, const char* label)
{
    auto* b = new QPushButton(text(label), parent);
    b->setObjectName(QLatin1String(objectName));
    return b;
}

} // namespace

FilterDialog::FilterDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QLatin1String(kContext));
    resize(559, 501);
    setWindowTitle(text("Change client trace filter"));
    auto* columns = new QHBoxLayout(this);
    columns->setObjectName(QStringLiteral("horizontalLayout"));
    QVBoxLayout* column[3];
    for (int i = 0; i < 3; ++i) {
        column[i] = new QVBoxLayout;
        column[i]->setObjectName(QLatin1String(kColumnLayouts[i]));
        columns->addLayout(column[i]);
    }
    // The expanding spacer after the columns keeps them packed to the left.
    columns->addItem(new QSpacerItem(3, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // The groups and boxes in the table's order.
    QGroupBox* group = nullptr;
    QVBoxLayout* groupLayout = nullptr;
    int groups = 0;
    for (int i = 0; i < kxClientTraceServiceCount(); ++i) {
        const KxClientTraceService& service = kxClientTraceServices()[i];
        // Table entries without check-box text get no box.
        if (!service.checkBoxText)
            continue;
        // A new group starts whenever the group name differs from the current group's, so one
        // group's entries must be consecutive. For example, entries A, A, B, A give three groups.
        if (!group || group->objectName() != QLatin1String(service.groupObjectName)) {
            group = new QGroupBox(text(service.groupTitle), this);
            group->setObjectName(QLatin1String(service.groupObjectName));
            group->setCheckable(true);
            group->setChecked(true);
            groupLayout = new QVBoxLayout(group);
            groupLayout->setObjectName(QLatin1String(kGroupLayouts[groups++]));
            // The table's column numbers start at 1, so column 1 goes to column[0].
            column[service.column - 1]->addWidget(group);
        }
        auto* box = new QCheckBox(text(service.checkBoxText), group);
        box->setObjectName(QLatin1String(service.checkBoxObjectName));
        // Every box starts checked, so the first filter computed covers every listed id.
        box->setChecked(true);
        box->setProperty(kServiceId, service.requestTypeId);
        groupLayout->addWidget(box);
    }

    QPushButton* selectAll = button(this, "m_pButtonSelectAll", "Select All");
    QPushButton* deselectAll = button(this, "m_pButtonDeselectAll", "Deselect All");
    QPushButton* close = button(this, "m_pButtonClose", "Close");
    // The expanding spacers push the button rows to the bottom of their columns.
    column[0]->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* selectRow = new QHBoxLayout;
    selectRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    selectRow->addWidget(selectAll);
    selectRow->addWidget(deselectAll);
    selectRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column[0]->addLayout(selectRow);
    column[1]->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    column[2]->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* closeRow = new QHBoxLayout;
    closeRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    closeRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    closeRow->addWidget(close);
    column[2]->addLayout(closeRow);

    connect(close, &QPushButton::clicked, this, &FilterDialog::sltClose);
    connect(selectAll, &QPushButton::clicked, this, &FilterDialog::sltSelectAll);
    connect(deselectAll, &QPushButton::clicked, this, &FilterDialog::sltDeselectAll);
    // Only groups that are direct children of the dialog are wired, which are exactly the groups
    // built above.
    for (QGroupBox* g : findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        connect(g, &QGroupBox::clicked, this, &FilterDialog::sltCheckStateChanged);
        for (QCheckBox* box : g->findChildren<QCheckBox*>())
            connect(box, &QCheckBox::clicked, this, &FilterDialog::sltCheckStateChanged);
    }
}

QSet<int> FilterDialog::defaultFilter()
{
    // The library's default set, independent of the boxes' current state.
    return kxDefaultClientTraceFilter();
}

void FilterDialog::sltClose()
{
    // Hiding keeps the dialog and its check states for the next time it is shown.
    hide();
}

void FilterDialog::setAll(bool checked)
{
    for (QGroupBox* g : findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Every group is rechecked, so Deselect All leaves checked groups with unchecked boxes,
        // giving an empty filter.
        g->setChecked(true);
        for (QCheckBox* box : g->findChildren<QCheckBox*>())
            box->setChecked(checked);
    }
    // setChecked does not emit clicked, so the filter is rebuilt and sent here explicitly.
    sltCheckStateChanged();
}

void FilterDialog::sltSelectAll()
{
    setAll(true);
}

void FilterDialog::sltDeselectAll()
{
    setAll(false);
}

void FilterDialog::sltCheckStateChanged()
{
    // Boxes of an unchecked group keep their state but count for nothing.
    QSet<int> filter;
    for (QGroupBox* g : findChildren<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!g->isChecked())
            continue;
        for (QCheckBox* box : g->findChildren<QCheckBox*>()) {
            if (box->isChecked())
                filter.insert(box->property(kServiceId).toInt());
        }
    }
    // Emitted on every call, even when the set is unchanged.
    emit sigFilterChanged(filter);
}
