// The client trace's filter dialog: its form against the service table, the
// set each click emits, Select All and Deselect All, and a screenshot.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include "filterdialog.h"
#include "kxclienttraceservices.h"

namespace {

// Builds the client-trace filter dialog on its own and checks it against the service table, then
// clicks its boxes, groups and buttons while a QSignalSpy records every emitted set. lastSet
// returns the set carried by the latest sigFilterChanged emission. With nothing emitted it returns
// {-1}, a set no check expects, so a missing signal fails the comparison instead of matching an
// empty set.
QSet<int> lastSet(const QSignalSpy& spy)
{
    return spy.isEmpty() ? QSet<int>{-1} : spy.last().at(0).value<QSet<int>>();
}

TEST(FilterDialogTest, TheFormFollowsTheServiceTable)
{
    FilterDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ClientTraceFilterDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change client trace filter"));
    EXPECT_EQ(dialog.size(), QSize(559, 501));
    int boxes = 0;
    // Services with no check-box text get no box and are skipped. Every other service needs a
    // checked box whose direct parent is a checkable, checked group, with all names and texts
    // taken from the table.
    for (int i = 0; i < kxClientTraceServiceCount(); ++i) {
        const KxClientTraceService& service = kxClientTraceServices()[i];
        SCOPED_TRACE(service.name);
        if (!service.checkBoxText)
            continue;
        ++boxes;
        auto* box = dialog.findChild<QCheckBox*>(QLatin1String(service.checkBoxObjectName));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QLatin1String(service.checkBoxText));
        EXPECT_TRUE(box->isChecked());
        auto* group = qobject_cast<QGroupBox*>(box->parentWidget());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->objectName(), QLatin1String(service.groupObjectName));
        EXPECT_EQ(group->title(), QLatin1String(service.groupTitle));
        EXPECT_TRUE(group->isCheckable() && group->isChecked());
    }
    // The walk over the table and the search of the whole dialog must both find 35 boxes, so the
    // form has no box that is missing from the table.
    EXPECT_EQ(boxes, 35);
    EXPECT_EQ(dialog.findChildren<QCheckBox*>().size(), 35);
    EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("m_pCheckBox_TranslateBrowsePathsToNodeIds"))->text(),
              QStringLiteral("Translate Browse Paths\nTo Node Ids"));
    // The layout object names are pinned as well as the widgets.
    EXPECT_EQ(dialog.findChild<QGroupBox*>(QStringLiteral("m_pGroupBox_Session"))->layout()->objectName(),
              QStringLiteral("verticalLayout"));
    EXPECT_EQ(dialog.findChild<QGroupBox*>(QStringLiteral("m_pGroupBox_NodeManagement"))->layout()->objectName(),
              QStringLiteral("verticalLayout_2"));
    const char* buttons[][2] = {{"m_pButtonSelectAll", "Select All"},
                                {"m_pButtonDeselectAll", "Deselect All"},
                                {"m_pButtonClose", "Close"}};
    for (const auto& b : buttons) {
        auto* button = dialog.findChild<QPushButton*>(QLatin1String(b[0]));
        ASSERT_NE(button, nullptr) << b[0];
        EXPECT_EQ(button->text(), QLatin1String(b[1]));
    }
    // The dialog's default filter is the table's default. Two ids are pinned on either side of it:
    // one left out, one included.
    EXPECT_EQ(FilterDialog::defaultFilter(), kxDefaultClientTraceFilter());
    EXPECT_FALSE(FilterDialog::defaultFilter().contains(613));
    EXPECT_TRUE(FilterDialog::defaultFilter().contains(444));

    dialog.show();
    // mkpath makes sure the compile-time screenshot folder exists before the grab is saved.
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(KX_SCREENSHOT_DIR "/filter-dialog.png")));
    dialog.findChild<QPushButton*>(QStringLiteral("m_pButtonClose"))->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(FilterDialogTest, EveryClickEmitsTheChosenSet)
{
    // QSignalSpy can only store the QSet<int> argument once that type is registered with the
    // meta-type system.
    qRegisterMetaType<QSet<int>>();
    FilterDialog dialog;
    QSignalSpy spy(&dialog, &FilterDialog::sigFilterChanged);
    // expected tracks the set the dialog should emit. It starts from the default, with every box
    // checked.
    QSet<int> expected = FilterDialog::defaultFilter();

    // One user click unchecks a box, so the emitted set is the default minus that box's id.
    dialog.findChild<QCheckBox*>(QStringLiteral("m_pCheckBox_Read"))->click();
    expected.remove(629);
    EXPECT_EQ(lastSet(spy), expected);

    // A group unchecked by the user: its boxes are disabled, keep their
    // states and count for nothing; checked again they count as they are.
    auto* attribute = dialog.findChild<QGroupBox*>(QStringLiteral("m_pGroupBox_Attribute"));
    // setChecked alone does not emit clicked. The lambda sets the state and then emits clicked
    // directly, as a user's click on the group title would.
    auto userClick = [](QGroupBox* group, bool checked) {
        group->setChecked(checked);
        QMetaObject::invokeMethod(group, "clicked", Qt::DirectConnection, Q_ARG(bool, checked));
    };
    userClick(attribute, false);
    // Unchecking the Attribute group drops exactly the ids of its three boxes.
    EXPECT_EQ(lastSet(spy), (expected - QSet<int>{662, 671, 698}));
    auto* write = dialog.findChild<QCheckBox*>(QStringLiteral("m_pCheckBox_Write"));
    EXPECT_TRUE(write->isChecked());
    EXPECT_FALSE(write->isEnabled());
    userClick(attribute, true);
    EXPECT_EQ(lastSet(spy), expected);

    // Deselect All emits an empty set, leaves every group checked and unchecks every box.
    dialog.findChild<QPushButton*>(QStringLiteral("m_pButtonDeselectAll"))->click();
    EXPECT_EQ(lastSet(spy), QSet<int>());
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>())
        EXPECT_TRUE(group->isChecked());
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked());
    userClick(attribute, false);
    // Select All also re-checks the group that was unchecked by the user, so the full default set
    // comes back.
    dialog.findChild<QPushButton*>(QStringLiteral("m_pButtonSelectAll"))->click();
    EXPECT_EQ(lastSet(spy), FilterDialog::defaultFilter());
    EXPECT_TRUE(attribute->isChecked());
    // Programmatic changes emit nothing.
    const int emitted = spy.size();
    write->setChecked(false);
    EXPECT_EQ(spy.size(), emitted);
}

} // namespace
