// The folder tree and details table models over the settings tree: which
// nodes they show, the dialog's add sequence, edits into the pending values,
// descriptions, dropped node ids (outside bytes) and removals.
#include <gtest/gtest.h>

#include <QtCore/QDataStream>
#include <QtCore/QMimeData>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include "kxserializekxobject.h"
#include "qzibsettingsdetailsproxymodel.h"
#include "qzibsettingstreeproxymodel.h"
#include "settings/settings_fixture.h"

using namespace kxsettingstest;

namespace {

// In Fatal mode each QAbstractItemModelTester reports its first consistency violation through
// qFatal. That ends the whole run instead of failing one test, so every later step runs only
// against models the tester has accepted.
const QAbstractItemModelTester::FailureReportingMode kFatal = QAbstractItemModelTester::FailureReportingMode::Fatal;

class SettingsProxies : public ::testing::Test {
protected:
    // The tree built here is Top, then F under it, and F holds six children in order: s1, Sub1,
    // s2, other, Sub2 and s3. Nodes added with 1 as the fourth argument appear in the details
    // table and nodes with 0 appear in the tree. The node "other", added with 2, appears in
    // neither. So table rows 0-2 are s1, s2 and s3, and the tree rows under F are Sub1 and Sub2.
    void SetUp() override
    {
        top = addNode(m, QModelIndex(), QStringLiteral("Top"), 0, QVariant(), 0, 4);
        folder = addNode(m, top, QStringLiteral("F"), 0, QVariant(), 0, 6);
        addNode(m, folder, QStringLiteral("s1"), 1, QStringLiteral("one"), 0, 3, QStringLiteral("first"));
        addNode(m, folder, QStringLiteral("Sub1"), 0);
        addNode(m, folder, QStringLiteral("s2"), 1, QStringLiteral("7"), 1, 3);
        addNode(m, folder, QStringLiteral("other"), 2, QStringLiteral("x"));
        addNode(m, folder, QStringLiteral("Sub2"), 0);
        addNode(m, folder, QStringLiteral("s3"), 1, QVariant(), 5, 3);
        // The flag is cleared so that each test's check of m.modified reflects only the edits that
        // test makes.
        m.modified = false;
    }
    // The details table is built over a node, not an index, so this converts the saved index.
    QzibSettingsNode* folderNode() const { return m.nodeFromIndex(folder); }

    QzibSettingsModel m;
    QModelIndex top;
    QModelIndex folder;
};

TEST_F(SettingsProxies, TreeShowsFoldersAndTableShowsSettingsOnly)
{
    QzibSettingsTreeProxyModel tree(&m);
    QAbstractItemModelTester treeTester(&tree, kFatal);
    // Row 0 at the root is Top, and F is Top's only folder child, so row 0 under Top is F.
    const QModelIndex treeTop = tree.index(0, 0);
    const QModelIndex treeFolder = tree.index(0, 0, treeTop);
    ASSERT_EQ(treeFolder.data().toString(), QStringLiteral("F"));
    EXPECT_EQ(tree.rowCount(treeFolder), 2);
    EXPECT_EQ(tree.index(1, 0, treeFolder).data().toString(), QStringLiteral("Sub2"));
    EXPECT_EQ(tree.parent(tree.index(1, 0, treeFolder)), treeFolder);
    // folderRow gives Sub2 the value 1, its row among F's folder rows, even though Sub2 is F's
    // fifth child in the source. removeRows takes this row.
    EXPECT_EQ(tree.folderRow(tree.index(1, 0, treeFolder)), 1);
    EXPECT_EQ(tree.folderRow(treeTop), -1); // top-level folders stay
    // A top-level folder gets folderRow -1, so a removal starting there is refused.
    EXPECT_FALSE(tree.removeRows(tree.folderRow(treeTop), 1, QModelIndex()));
    EXPECT_EQ(tree.flags(treeFolder), Qt::ItemFlags(33));

    QzibSettingsDetailsProxyModel details(folderNode());
    QAbstractItemModelTester detailsTester(&details, kFatal);
    // Only the three settings become rows; Sub1, Sub2 and "other" are left out.
    ASSERT_EQ(details.rowCount(), 3);
    EXPECT_EQ(details.index(2, 0).data().toString(), QStringLiteral("s3"));
    EXPECT_EQ(details.index(0, 1).data().toString(), QStringLiteral("one"));
    EXPECT_EQ(details.index(1, 1).data(Qt::UserRole), QVariant(1));
    // The value cell's tooltip carries the description given as the last addNode argument for s1.
    EXPECT_EQ(details.index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("first"));
    EXPECT_EQ(details.flags(details.index(0, 0)), Qt::ItemFlags(33));
    EXPECT_EQ(details.flags(details.index(0, 1)), Qt::ItemFlags(43));
    // settingRow maps a table index to the setting's row in the table, so s3 at row 2 gives 2.
    EXPECT_EQ(details.settingRow(details.index(2, 0)), 2);
    // Drops into the table read this one MIME type, and the drop test below stores its bytes under
    // it.
    EXPECT_EQ(details.mimeTypes(), QStringList({"application/KxPlxNodeInformation"}));
}

// The dialog appends a row, names it and sets flags and then the type: a
// new setting leaves the folder rows with a removal the views hear.
TEST_F(SettingsProxies, AddSequenceAnnouncesTheNewSettingLeavingTheFolders)
{
    QzibSettingsTreeProxyModel tree(&m);
    QAbstractItemModelTester tester(&tree, kFatal);
    const QModelIndex treeFolder = tree.index(0, 0, tree.index(0, 0));
    QzibSettingsDetailsProxyModel before(folderNode());
    // Insertion is refused at the root, refused at row 1 of a folder that has 2 folder rows, and
    // refused for a count of 0. Only one row appended at the folder's end, row 2 here, is
    // accepted.
    EXPECT_FALSE(tree.insertRows(0, 1, QModelIndex()));
    EXPECT_FALSE(tree.insertRows(1, 1, treeFolder));
    EXPECT_FALSE(tree.insertRows(2, 0, treeFolder));
    QSignalSpy unsaved(&m, &QzibSettingsModel::newUnsavedData);
    QSignalSpy removed(&tree, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
    // The appended row first appears as a folder row, at row 2, until its type is set.
    ASSERT_TRUE(tree.insertRows(2, 1, treeFolder));
    // The persistent index tracks the new row, so it becomes invalid once the row leaves the tree,
    // as checked below.
    const QPersistentModelIndex added = tree.index(2, 0, treeFolder);
    EXPECT_TRUE(tree.setData(added, QStringLiteral("new")));
    EXPECT_TRUE(tree.setData(added, 3, Qt::UserRole + 1));
    // Setting UserRole to 1 turns the node into a setting. The tree drops it with one rowsRemoved
    // signal instead of a dataChanged, which is why only two changes are counted.
    EXPECT_TRUE(tree.setData(added, 1, Qt::UserRole));
    // A folder row takes no tooltip edit, so this call returns false.
    EXPECT_FALSE(tree.setData(tree.index(0, 0, treeFolder), 1, Qt::ToolTipRole));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(changed.count(), 2); // the name and the flags, not the type
    EXPECT_FALSE(added.isValid());
    EXPECT_EQ(tree.rowCount(treeFolder), 2);
    EXPECT_TRUE(m.modified);
    // Four unsaved-data signals arrive across the insert and the three accepted edits.
    EXPECT_EQ(unsaved.count(), 4);
    QzibSettingsNode* node = folderNode()->children.last();
    // The key joins the parent names and the new name with slashes.
    EXPECT_EQ(node->key(), QStringLiteral("/Top/F/new"));
    EXPECT_EQ(node->flags, 3);
    // An existing table keeps its snapshot; a new one shows the setting.
    EXPECT_EQ(before.rowCount(), 3);
    // A table built after the type change lists s1, s2, s3 and new.
    EXPECT_EQ(QzibSettingsDetailsProxyModel(folderNode()).rowCount(), 4);
}

TEST_F(SettingsProxies, TableEditsGoToPendingValuesAndDescriptionsToNodes)
{
    QzibSettingsDetailsProxyModel details(folderNode());
    QAbstractItemModelTester tester(&details, kFatal);
    QSignalSpy unsaved(&m, &QzibSettingsModel::newUnsavedData);
    // Row 1, column 1 is the value cell of s2, whose stored text from SetUp is "7".
    const QModelIndex value = details.index(1, 1);
    // value(key, true) reads the pending value and value(key, false) reads the stored one. The
    // number 42 is kept as the text "42" in the pending values only.
    ASSERT_TRUE(details.setData(value, 42));
    EXPECT_EQ(m.value(QStringLiteral("/Top/F/s2"), true), QVariant(QStringLiteral("42")));
    EXPECT_EQ(m.value(QStringLiteral("/Top/F/s2"), false), QVariant(QStringLiteral("7")));
    EXPECT_TRUE(m.modified);
    // This one accepted edit yields two newUnsavedData signals.
    EXPECT_EQ(unsaved.count(), 2);
    EXPECT_EQ(value.data(), QVariant(QStringLiteral("42")));
    // In the source model s2 is row 2 under F, behind s1 and Sub1. Its column 1 still shows the
    // stored "7" while the table shows the pending value.
    EXPECT_EQ(m.index(2, 1, folder).data(), QVariant(QStringLiteral("7")));
    // Only the value cell accepts a plain edit and only the name cell accepts a description.
    // UserRole is refused on the value cell.
    EXPECT_FALSE(details.setData(details.index(1, 0), 1));
    EXPECT_FALSE(details.setData(value, QVariant(), Qt::ToolTipRole));
    EXPECT_FALSE(details.setData(value, 1, Qt::UserRole));
    // A description written through the name cell reads back through the value cell's tooltip and
    // through the source model's column 2.
    EXPECT_TRUE(details.setData(details.index(1, 0), QStringLiteral("described"), Qt::ToolTipRole));
    EXPECT_EQ(value.data(Qt::ToolTipRole), QVariant(QStringLiteral("described")));
    EXPECT_EQ(m.index(2, 2, folder).data(), QVariant(QStringLiteral("described")));
}

// A number setting whose stored text is no number the runs read, and a Bool
// setting whose text is none of the check box's forms nor "true" or "false",
// is shown with a note that says so, never as a number or a check (an empty
// text, which would not show, is named as empty); the edit role keeps the
// text.
TEST_F(SettingsProxies, ANumberOrBoolSettingThatHoldsNoValueOfItsTypeSaysSo)
{
    // valueType goes in as the sixth addNode argument, stored is the text the node holds, and
    // shown is the expected display text. The cases sit on each edge: type 2 shows 4294967295
    // plainly but flags 4294967296 and -1. Type 1 accepts -1 but flags 2147483648. Type 0 shows
    // any text. Type 4 accepts 0, 1, 2, true and false but flags TRUE, so letter case matters.
    const struct {
        int valueType;
        const char* stored;
        const char* shown;
    } cases[] = {
        {2, "10 000", "10 000 (not a number)"},
        {2, "10000", "10000"},
        {2, "4294967295", "4294967295"},
        {2, "4294967296", "4294967296 (not a number)"},
        {2, "-1", "-1 (not a number)"},
        {3, "", "(empty, not a number)"},
        {3, "0", "0"},
        {1, "-1", "-1"},
        {1, "2147483648", "2147483648 (not a number)"},
        {1, "1e3", "1e3 (not a number)"},
        {0, "10 000", "10 000"},
        {4, "0", "0"},
        {4, "1", "1"},
        {4, "2", "2"},
        {4, "true", "true"},
        {4, "false", "false"},
        {4, "TRUE", "TRUE (not a Boolean)"},
        {4, "yes", "yes (not a Boolean)"},
        {4, "3", "3 (not a Boolean)"},
        {4, "", "(empty, not a Boolean)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.valueType) + " " + c.stored);
        // A fresh model for each case keeps one case's node out of the next.
        QzibSettingsModel numbers;
        const QModelIndex f = addNode(numbers, QModelIndex(), QStringLiteral("F"), 0);
        addNode(numbers, f, QStringLiteral("n"), 1, QLatin1String(c.stored), c.valueType);
        QzibSettingsDetailsProxyModel details(numbers.nodeFromIndex(f));
        EXPECT_EQ(details.index(0, 1).data().toString(), QLatin1String(c.shown));
        // The edit role returns the stored text unchanged, without the note, so an editor opens on
        // what is saved.
        EXPECT_EQ(details.index(0, 1).data(Qt::EditRole).toString(), QLatin1String(c.stored));
    }
}

// Writes a qint32 count and then each text, on a stream prepared by kxPrepareDataStream. The count
// need not match the number of texts, so a case can claim more or fewer entries than actually
// follow.
QByteArray dragBytes(qint32 count, const QStringList& texts)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    out << count;
    for (const QString& t : texts)
        out << t;
    return bytes;
}

// Drag data comes from outside the model: reads stop at the first failure
// and never go past the bytes.
TEST_F(SettingsProxies, DropsWriteEachNodeIdInTurnAndStopAtBadBytes)
{
    const QByteArray twoIds = dragBytes(2, {"ns=1;s=Number", "i=2259"});
    // column picks the cell in row 2, which is s3. result is dropMimeData's return value, pending
    // is s3's pending value afterwards, and writes is the number of dataChanged signals. "count
    // beyond the bytes" claims 2147483647 entries but holds one, so exactly one write happens
    // before the next read fails. "cut text" loses the last three bytes of the second id. "cut
    // count" has two bytes, too few for the qint32 count.
    const struct {
        const char* name;
        QByteArray bytes;
        int column;
        bool result;
        QVariant pending;
        int writes;
    } cases[] = {
        {"two ids, last stays", twoIds, 1, true, QStringLiteral("i=2259"), 2},
        {"name cell", twoIds, 0, true, QVariant(), 0},
        {"invalid target", twoIds, -1, false, QVariant(), 0},
        {"no bytes", QByteArray(), 1, true, QVariant(), 0},
        {"count 0", dragBytes(0, {"i=1"}), 1, true, QVariant(), 0},
        {"negative count", dragBytes(-3, {"i=1"}), 1, true, QVariant(), 0},
        {"count beyond the bytes", dragBytes(0x7FFFFFFF, {"i=85"}), 1, true, QStringLiteral("i=85"), 1},
        {"cut text", twoIds.left(twoIds.size() - 3), 1, true, QStringLiteral("ns=1;s=Number"), 1},
        {"cut count", QByteArray("\0\0", 2), 1, true, QVariant(), 0},
        {"null text", dragBytes(1, {QString()}), 1, true, QString(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // discard runs before each case, so every expected pending value is measured from the same
        // starting point.
        m.discard();
        QzibSettingsDetailsProxyModel details(folderNode());
        QSignalSpy changed(&details, &QAbstractItemModel::dataChanged);
        QMimeData data;
        data.setData(QStringLiteral("application/KxPlxNodeInformation"), c.bytes);
        // A column of -1 stands for an invalid target index, and dropping onto it returns false.
        const QModelIndex target = c.column < 0 ? QModelIndex() : details.index(2, c.column);
        // Row and column -1 make the drop land on the target cell itself.
        EXPECT_EQ(details.dropMimeData(&data, Qt::CopyAction, -1, -1, target), c.result);
        EXPECT_EQ(m.value(QStringLiteral("/Top/F/s3"), true), c.pending);
        EXPECT_EQ(changed.count(), c.writes);
    }
}

TEST_F(SettingsProxies, RemovalsTakeExactlyTheirRowsAndLeaveTheValues)
{
    QzibSettingsDetailsProxyModel details(folderNode());
    QAbstractItemModelTester tester(&details, kFatal);
    // Rows 2 and 3 are refused because the table has only rows 0-2. A negative start row is
    // refused too.
    EXPECT_FALSE(details.removeRows(2, 2));
    EXPECT_FALSE(details.removeRows(-1, 1));
    // This removes s2 and s3 from F, and the folder children and "other" stay.
    ASSERT_TRUE(details.removeRows(1, 2));
    ASSERT_EQ(details.rowCount(), 1);
    EXPECT_EQ(details.index(0, 0).data().toString(), QStringLiteral("s1"));
    QStringList names;
    for (QzibSettingsNode* c : folderNode()->children)
        names << c->name();
    EXPECT_EQ(names, QStringList({"s1", "Sub1", "other", "Sub2"}));
    // The removed s2's stored value still reads "7", because removing a row takes the node but not
    // its value.
    EXPECT_EQ(m.value(QStringLiteral("/Top/F/s2"), false), QVariant(QStringLiteral("7")));

    QzibSettingsTreeProxyModel tree(&m);
    QAbstractItemModelTester treeTester(&tree, kFatal);
    const QModelIndex treeFolder = tree.index(0, 0, tree.index(0, 0));
    // F has two folder rows, so rows 1-2 run past the end and are refused. Rows 0-1 remove Sub1
    // and Sub2, which leaves s1 and "other".
    EXPECT_FALSE(tree.removeRows(1, 2, treeFolder));
    ASSERT_TRUE(tree.removeRows(0, 2, treeFolder));
    EXPECT_EQ(folderNode()->childCount(), 2);
    EXPECT_TRUE(m.modified);
}

} // namespace
