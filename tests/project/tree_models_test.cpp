// The conformance and profile trees: their shape, roles and flags, the
// shared check state across both trees, and the edits of a unit's folder.
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include <functional>
#include <memory>
#include <vector>

#include "support/definitions_fixture.h"

namespace {

using kxtest::Definitions;

// Conformance rows: G1 > U1 > {Test Cases > I A B C, Profiles > P1},
//                        U2 > {Test Cases > X, Profiles > P2 P3}.
TEST(ConformanceModel, TreeShowsGroupsUnitsFoldersAndIncludingProfiles)
{
    // The fixture builds the groups, units, test cases and profiles named in the comment above,
    // with both models filled.
    Definitions d;
    // The row path from the root, the display text, the Qt item flags, and the node's editActions
    // value.
    struct Row {
        std::initializer_list<int> path;
        const char* text;
        int flags;
        int editActions;
    } rows[] = {
        {{0}, "G1", 112, 0},        {{0, 0}, "U1", 112, 0},         {{0, 0, 0}, "Test Cases", 112, 0},
        {{0, 0, 0, 0}, "I", 32, 0}, {{0, 0, 0, 1}, "A", 48, 7},     {{0, 0, 0, 2}, "B", 48, 7},
        {{0, 0, 0, 3}, "C", 32, 0}, {{0, 0, 1}, "Profiles", 96, 0}, {{0, 0, 1, 0}, "P1", 32, 0},
        {{0, 1, 0, 0}, "X", 48, 7}, {{0, 1, 1, 0}, "P2", 32, 0},    {{0, 1, 1, 1}, "P3", 32, 0},
    };
    for (const Row& r : rows) {
        const QModelIndex i = d.conf(r.path);
        ASSERT_TRUE(i.isValid()) << r.text;
        EXPECT_EQ(i.data().toString(), r.text);
        // By Qt's ItemFlag values, 112 is checkable, enabled and auto-tristate; 48 checkable and
        // enabled; 96 enabled and auto-tristate; 32 enabled only. So only ordinary test cases and
        // the groups, units and Test Cases folders take ticks, and init, cleanup and profile rows
        // do not.
        EXPECT_EQ(int(d.conformance->flags(i)), r.flags) << r.text;
        EXPECT_EQ(d.conformance->nodeFromIndex(i)->editActions(), r.editActions) << r.text;
        // Nothing is checked at the start. Values 0, 1 and 2 are Qt's unchecked, partial and
        // checked.
        EXPECT_EQ(d.state(i), 0);
    }
    EXPECT_EQ(d.conformance->headerData(1, Qt::Horizontal).toString(), "Description");
    EXPECT_EQ(d.conformance->index(0, 1, d.conf({0, 0, 0})).data().toString(), QString());
    EXPECT_EQ(d.conformance->index(1, 1, d.conf({0, 0, 0})).data().toString(), "first");
    EXPECT_EQ(d.conf({0, 0}).data(Qt::ToolTipRole).toString(), "unit one");
    EXPECT_FALSE(d.conf({0, 0, 1, 0}).data(Qt::ToolTipRole).isValid()); // a profile: none
    EXPECT_FALSE(d.conf({0, 0, 0}).data(Qt::ToolTipRole).isValid());    // a folder: none
}

TEST(ConformanceModel, InitAndCleanupFollowTheFirstAndLastCheckedTestCase)
{
    Definitions d;
    const QModelIndex unit = d.conf({0, 0}), folder = d.conf({0, 0, 0});
    auto states = [&] {
        return QVector<int>{d.state(d.conf({0, 0, 0, 0})),
                            d.state(d.conf({0, 0, 0, 1})),
                            d.state(d.conf({0, 0, 0, 2})),
                            d.state(d.conf({0, 0, 0, 3})),
                            d.state(folder),
                            d.state(unit)};
    };
    ASSERT_TRUE(d.conformance->setData(d.conf({0, 0, 0, 1}), 2, Qt::CheckStateRole)); // A
    EXPECT_EQ(states(), (QVector<int>{2, 2, 0, 2, 1, 1}));
    EXPECT_TRUE(d.i->isChecked() && d.a->isChecked() && d.c->isChecked());
    // A partial unit is not stored as checked in its definition.
    EXPECT_FALSE(d.u1->isChecked());

    d.conformance->setData(d.conf({0, 0, 0, 2}), 2, Qt::CheckStateRole); // B
    EXPECT_EQ(states(), (QVector<int>{2, 2, 2, 2, 2, 2}));
    EXPECT_TRUE(d.u1->isChecked());
    // U1's row below P1 in the profile tree follows the unit.
    EXPECT_EQ(d.state(d.prof({0, 0, 0})), 2) << "U1 below P1 in the profile tree";

    d.conformance->setData(d.conf({0, 0, 0, 1}), 0, Qt::CheckStateRole); // A off
    EXPECT_EQ(states(), (QVector<int>{2, 0, 2, 2, 1, 1}));
    EXPECT_TRUE(d.u1->isChecked()) << "a partial state never reaches a definition";
    EXPECT_EQ(d.state(d.prof({0, 0, 0})), 2);

    d.conformance->setData(d.conf({0, 0, 0, 2}), 0, Qt::CheckStateRole); // B off
    // With no ordinary test case checked, init and cleanup drop too, and everything reads 0.
    EXPECT_EQ(states(), (QVector<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(d.u1->isChecked() || d.i->isChecked() || d.c->isChecked());
    EXPECT_EQ(d.state(d.prof({0, 0, 0})), 0);
}

TEST(ConformanceModel, FirstAndLastRuleActsOnTestCasesOfAUnitWithoutInitAndCleanup)
{
    Definitions d;
    // U2 gets two more test cases and has no init or cleanup entries.
    auto* y = new QzibTestCaseNode("Y");
    auto* z = new QzibTestCaseNode("Z");
    d.u2->addTestCase(y);
    d.u2->addTestCase(z);
    // Rebuilt so the tree shows the changed definitions.
    d.conformance->clear();
    d.conformance->addConformanceGroups({d.g1});
    // {0,1,0,1} is Y, the middle test case. Checking it also checks X and Z, the first and last
    // test cases.
    d.conformance->setData(d.conf({0, 1, 0, 1}), 2, Qt::CheckStateRole); // Y
    EXPECT_TRUE(d.x->isChecked() && y->isChecked() && z->isChecked());
    EXPECT_EQ(d.state(d.conf({0, 1})), 2);
}

TEST(ConformanceModel, CheckingAUnitReachesTheProfileTreeButNotItsProfilesFolder)
{
    Definitions d;
    // Counts dataChanged on the profile tree to show that a tick in the conformance tree is
    // announced there.
    QSignalSpy changed(d.profiles.get(), &QAbstractItemModel::dataChanged);
    // Value 1 is treated as checked, not partial.
    d.conformance->setData(d.conf({0, 1}), 1, Qt::CheckStateRole); // U2; non-zero means checked
    EXPECT_TRUE(d.u2->isChecked() && d.x->isChecked());
    // Checking a unit does not check the profiles listed in its Profiles folder.
    EXPECT_EQ(d.state(d.conf({0, 1, 1, 0})), 0) << "P2 in U2's Profiles folder";
    EXPECT_EQ(d.state(d.conf({0, 1, 1, 1})), 0) << "P3 in U2's Profiles folder";
    EXPECT_FALSE(d.p2->isChecked() || d.p3->isChecked());
    // P2 includes P1 (unchecked) and U2 (checked), so its row in the profile tree is partial.
    EXPECT_EQ(d.state(d.prof({0, 1})), 1) << "P2 in the profile tree: U2 checked, P1 not";
    EXPECT_GT(changed.count(), 0);

    // With U1 checked as well, P1 and P2 are fully covered in the profile tree, and the tree
    // checks their definitions.
    d.conformance->setData(d.conf({0, 0}), 2, Qt::CheckStateRole); // U1
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(d.state(d.conf({0, 0, 0, r})), 2);
    // Profile tree: Base > P1 > U1 and Base > P2 > {P1 > U1, U2}.
    EXPECT_EQ(d.state(d.prof({0, 0})), 2);
    EXPECT_EQ(d.state(d.prof({0, 1, 0})), 2);
    EXPECT_EQ(d.state(d.prof({0, 1})), 2);
    EXPECT_EQ(d.state(d.prof({0})), 2);
    EXPECT_TRUE(d.p1->isChecked() && d.p2->isChecked()) << "their nodes became checked in the profile tree";
    EXPECT_EQ(d.state(d.conf({0, 0, 1, 0})), 2) << "and their nodes in the Profiles folders follow";
    EXPECT_EQ(d.state(d.conf({0, 1, 1, 0})), 2);
    // P3 has no row in the profile tree, so nothing checks it.
    EXPECT_EQ(d.state(d.conf({0, 1, 1, 1})), 0);
}

TEST(ProfileModel, CheckingAProfileChecksEverythingItIncludes)
{
    Definitions d;
    // {0,1} is P2 under the Base category. Checking it reaches P1, both units and every test case.
    d.profiles->setData(d.prof({0, 1}), 2, Qt::CheckStateRole); // P2
    EXPECT_TRUE(d.p1->isChecked() && d.u1->isChecked() && d.u2->isChecked());
    for (QzibTestCaseNode* t : {d.i, d.a, d.b, d.c, d.x})
        EXPECT_TRUE(t->isChecked()) << t->name().toStdString();
    EXPECT_EQ(d.state(d.conf({0})), 2);
    EXPECT_EQ(d.state(d.conf({0, 1, 1, 0})), 2) << "P2 in U2's Profiles folder";
    // P3 is listed in U2's Profiles folder but is not included by P2.
    EXPECT_EQ(d.state(d.conf({0, 1, 1, 1})), 0) << "P3 stays";
    EXPECT_EQ(d.state(d.prof({0})), 2);

    d.profiles->setData(d.prof({0, 0}), 0, Qt::CheckStateRole); // P1 off
    EXPECT_FALSE(d.u1->isChecked());
    // P2 still holds U2, so it and the category become partial.
    EXPECT_EQ(d.state(d.prof({0, 1})), 1);
    EXPECT_EQ(d.state(d.prof({0})), 1);
    EXPECT_EQ(d.state(d.conf({0, 0, 0, 1})), 0);
}

TEST(ProfileModel, ShapeRolesAndCategories)
{
    Definitions d;
    EXPECT_EQ(d.profiles->rowCount(), 1);
    EXPECT_EQ(d.prof({0}).data().toString(), "Base Category");
    // Only P1 and P2 have the category Base.
    EXPECT_EQ(d.profiles->rowCount(d.prof({0})), 2) << "P3's category is unknown: no node";
    // Base > P2 > P1 > U1: an included profile is shown with all of its rows.
    EXPECT_EQ(d.prof({0, 1, 0, 0}).data().toString(), "U1") << "an included profile's whole subtree";
    EXPECT_FALSE(d.profiles->index(0, 1).isValid());
    EXPECT_EQ(int(d.profiles->flags(d.prof({0}))), 112);
    EXPECT_NE(d.prof({0}).data(Qt::BackgroundRole), d.prof({0, 0}).data(Qt::BackgroundRole));
    EXPECT_FALSE(d.prof({0}).data(Qt::ToolTipRole).isValid());

    // Rebuilt with "Base" listed twice, giving three category rows. P1 goes under the later one,
    // row 2.
    d.profiles->clear();
    d.profiles->addCategories({"Base", "Other", "Base"});
    d.profiles->addProfiles({d.p1});
    EXPECT_EQ(d.profiles->rowCount(), 3);
    EXPECT_EQ(d.profiles->rowCount(d.prof({0})), 0);
    EXPECT_EQ(d.profiles->rowCount(d.prof({2})), 1) << "the later category node of a name holds the profiles";
}

TEST(ProfileModel, NeverExpandsAProfileInsideItself)
{
    Definitions d;
    // P1 and P2 now include each other.
    d.p1->addIncludedProfile(d.p2); // P2 > P1 > P2 ...
    d.profiles->clear();
    d.profiles->addCategories({"Base"});
    d.profiles->addProfiles({d.p1, d.p2});
    // Base > P1 > {P2 > {U2}, U1}: P1 is not shown again below P2.
    EXPECT_EQ(d.prof({0, 0, 0}).data().toString(), "P2");
    // P2 below P1 shows only U2. P1, already an ancestor, is not shown again.
    EXPECT_EQ(d.profiles->rowCount(d.prof({0, 0, 0})), 1);
    EXPECT_EQ(d.prof({0, 0, 0, 0}).data().toString(), "U2");
}

TEST(ConformanceModel, AddRemoveAndFindTestCases)
{
    Definitions d;
    const QModelIndex folder = d.conf({0, 0, 0});
    // Rows I, A, B, C: a new test case goes at row 3, just before C.
    EXPECT_EQ(d.conformance->insertionRow(folder), 3) << "before the clean-up entry";
    EXPECT_EQ(d.conformance->insertionRow(d.conf({0, 1, 0})), 1) << "no clean-up entry: at the end";
    EXPECT_FALSE(d.conformance->addTestCase(d.conf({0, 0}), "n.js", "f", "", 0)) << "not a folder of a unit";
    // Row 9 is beyond the folder. Neither failure marks the model modified.
    EXPECT_FALSE(d.conformance->addTestCase(folder, "n.js", "f", "", 9));
    EXPECT_FALSE(d.conformance->isModified());
    ASSERT_TRUE(d.conformance->addTestCase(folder, "n.js", "G1/U1/Test Cases/n.js", "new", 3));
    EXPECT_TRUE(d.conformance->isModified());
    // The unit's list holds only the ordinary test cases, A and B, so the new one is appended
    // last.
    QzibTestCaseNode* added = d.u1->testCases().last();
    EXPECT_EQ(added->name(), "n.js");
    EXPECT_EQ(added->property("ClassName").toString(), "QzibScriptTestCase");
    EXPECT_EQ(added->property("FileName").toString(), "G1/U1/Test Cases/n.js");
    EXPECT_EQ(d.conf({0, 0, 0, 3}).data().toString(), "n.js");
    EXPECT_EQ(d.conformance->findNodeByPath("G1/U1/Test Cases/n.js"),
              d.conformance->nodeFromIndex(d.conf({0, 0, 0, 3})));

    struct Path {
        const char* path;
        bool found;
    } paths[] = {{"G1", true}, {"U1/Test Cases/A", false}, {"G1/U1/Test Cases/a", false}, {"", false}, {"G1/", false}};
    for (const Path& p : paths)
        EXPECT_EQ(d.conformance->findNodeByPath(p.path) != nullptr, p.found) << p.path;

    d.conformance->setModified(false);
    // Only a test case row can be removed, not a folder.
    EXPECT_FALSE(d.conformance->removeTestCase(folder));
    ASSERT_TRUE(d.conformance->removeTestCase(d.conf({0, 0, 0, 1}))); // A
    EXPECT_EQ(d.u1->testCases(), (QList<QzibTestCaseNode*>{d.b, added}));
    EXPECT_EQ(d.conformance->rowCount(folder), 4);
    EXPECT_TRUE(d.conformance->isModified());
    d.a = nullptr; // owned by the model until its next clear

    // Clearing also resets the modified flag.
    d.conformance->clear();
    EXPECT_FALSE(d.conformance->isModified());
    EXPECT_EQ(d.conformance->rowCount(), 0);
}

TEST(ConformanceModel, MovesSwapNeighbouringTestCasesOnly)
{
    Definitions d;
    const QModelIndex folder = d.conf({0, 0, 0});
    // Persistent, so the test can follow A across the moves.
    QPersistentModelIndex a = d.conf({0, 0, 0, 1});
    QSignalSpy moved(d.conformance.get(), &QAbstractItemModel::rowsMoved);
    EXPECT_FALSE(d.conformance->moveUp(a)) << "onto the initialise entry";
    EXPECT_FALSE(d.conformance->moveDown(d.conf({0, 0, 0, 2}))) << "onto the clean-up entry";
    EXPECT_FALSE(d.conformance->moveDown(d.conf({0, 0, 0, 3})));
    // X is the first row in a unit without an init entry, so there is nothing above it to swap
    // with.
    EXPECT_FALSE(d.conformance->moveUp(d.conf({0, 1, 0, 0}))) << "first of a unit without initialise";
    EXPECT_FALSE(d.conformance->isModified());
    ASSERT_TRUE(d.conformance->moveDown(a));
    EXPECT_EQ(a.row(), 2) << "persistent indexes follow the move";
    EXPECT_EQ(d.u1->testCases(), (QList<QzibTestCaseNode*>{d.b, d.a}));
    EXPECT_EQ(d.conformance->index(1, 0, folder).data().toString(), "B");
    // A successful move emits a single rowsMoved.
    EXPECT_EQ(moved.count(), 1);
    ASSERT_TRUE(d.conformance->moveUp(a));
    EXPECT_EQ(d.u1->testCases(), (QList<QzibTestCaseNode*>{d.a, d.b}));
    EXPECT_TRUE(d.conformance->isModified());
}

TEST(ConformanceModel, SortKeepsEveryTestCaseWhenNamesRepeat)
{
    Definitions d;
    auto* a2 = new QzibTestCaseNode("A");
    auto* lower = new QzibTestCaseNode("a");
    // The order becomes a, B, A, A, with two test cases both named "A".
    d.u1->setTestCases({});
    d.u1->addTestCase(lower);
    d.u1->addTestCase(d.b);
    d.u1->addTestCase(d.a);
    d.u1->addTestCase(a2);
    d.conformance->clear();
    d.conformance->addConformanceGroups({d.g1});
    const QModelIndex folder = d.conf({0, 0, 0});
    // Row 1 is "a", right after the init entry.
    QPersistentModelIndex lowerIndex = d.conformance->index(1, 0, folder);
    ASSERT_TRUE(d.conformance->sortTestCaseFolder(folder));
    // Sorted by exact name, so upper case comes before "a". The two "A"s keep their previous
    // order, and none is lost.
    EXPECT_EQ(d.u1->testCases(), (QList<QzibTestCaseNode*>{d.a, a2, d.b, lower}));
    QStringList shown;
    QList<QzibAbstractProfileNode*> defs;
    for (int r = 0; r < d.conformance->rowCount(folder); ++r) {
        shown << d.conformance->index(r, 0, folder).data().toString();
        defs << d.conformance->nodeFromIndex(d.conformance->index(r, 0, folder))->definition();
    }
    // The init and cleanup entries stay at the ends.
    EXPECT_EQ(shown, (QStringList{"I", "A", "A", "B", "a", "C"}));
    EXPECT_EQ(defs, (QList<QzibAbstractProfileNode*>{d.i, d.a, a2, d.b, lower, d.c}));
    EXPECT_EQ(lowerIndex.row(), 4);
    EXPECT_TRUE(d.conformance->isModified());

    d.conformance->setModified(false);
    // U2 has only one test case, so there is nothing to sort and the flag stays clear.
    EXPECT_FALSE(d.conformance->sortTestCaseFolder(d.conf({0, 1, 0}))) << "one test case";
    EXPECT_FALSE(d.conformance->isModified());
    EXPECT_TRUE(d.conformance->sortTestCaseFolder(folder)) << "already in order: still a sort";
    EXPECT_TRUE(d.conformance->isModified());
}

} // namespace

namespace {

using kxtest::Definitions;

// Every row a model holds now, without expanding anything.
QList<QPersistentModelIndex> existingRows(const QAbstractItemModel* m, const QModelIndex& parent = QModelIndex())
{
    // Uses rowCount alone, never fetchMore, so a lazily filled tree is not expanded by this walk.
    QList<QPersistentModelIndex> rows;
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        rows << i << existingRows(m, i);
    }
    return rows;
}

// Records the check states of every existing row of a model and the rows
// that its dataChanged signals cover from then on.
struct StateWatch {
    // The spy starts before the snapshot, so every signal from here on is recorded.
    explicit StateWatch(QAbstractItemModel* m) : model(m), spy(m, &QAbstractItemModel::dataChanged)
    {
        for (const QPersistentModelIndex& i : existingRows(m))
            before.insert(i, Definitions::state(i));
    }
    bool announced(const QModelIndex& i) const
    {
        // Only the row range is tested. Columns are ignored, since these trees are read in column
        // 0.
        for (const QList<QVariant>& args : spy) {
            const auto from = args[0].toModelIndex(), to = args[1].toModelIndex();
            if (from.parent() == i.parent() && from.row() <= i.row() && i.row() <= to.row())
                return true;
        }
        return false;
    }
    // The rows whose state changed but that no signal covered.
    QStringList silent() const
    {
        QStringList rows;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (Definitions::state(it.key()) != it.value() && !announced(it.key()))
                rows << it.key().data().toString();
        }
        return rows;
    }
    // The model is kept for reference. "before" maps each row at construction to its state then.
    QAbstractItemModel* model;
    QSignalSpy spy;
    QMap<QPersistentModelIndex, int> before;
};

// Ticks made in either tree reach every row of both, whichever profiles the
// view has expanded: the states come from the definitions, every changed row
// is announced, and a profile's flag (what its rows in the units' "Profiles"
// folders show) follows the profile tree. Profile tree:
// Base > {P1 > U1, P2 > {P1 > U1, U2}}.
TEST(ProfileModel, TicksInEitherTreeReachEveryRowExpandedOrNot)
{
    // The model checker expands what it walks, so where rows are to stay
    // collapsed it checks the profile tree after the ticks.
    const struct Layout {
        // A name for the trace, the profile-tree rows to expand first, and whether the model
        // checker stays attached throughout.
        const char* name;
        std::initializer_list<std::initializer_list<int>> expanded;
        bool checkerThroughout;
    } layouts[] = {
        {"nothing expanded", {}, false},
        {"P2 expanded, its P1 not", {{0, 1, 0}}, false},
        {"everything expanded", {{0, 0, 0}, {0, 1, 0, 0}, {0, 1, 1}}, true},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The flag decides whether the checker is attached from the start.
        Definitions d(layout.checkerThroughout);
        for (auto path : layout.expanded)
            d.prof(path); // expands every profile on the way
        // Compared at the end to show that no tick created rows.
        const int rows = existingRows(d.profiles.get()).size();
        // The expected state of every P1 row, every P2 row and the category row, then the stored
        // flags of P1 and P2.
        struct Step {
            const char* what;
            std::function<void()> tick;
            int p1, p2, category;
            bool p1Flag, p2Flag;
        } steps[] = {
            {"U1 in the conformance tree",
             [&] {
                 // P1 holds only U1, so it becomes 2. P2 also holds U2, so it becomes 1, and the
                 // category becomes 1 as well.
                 d.conformance->setData(d.conf({0, 0}), 2, Qt::CheckStateRole);
             },
             2, 1, 1, true, false},
            {"X, U2's only test case",
             [&] {
                 d.conformance->setData(d.conf({0, 1, 0, 0}), 2, Qt::CheckStateRole);
             },
             2, 2, 2, true, true},
            // A partial state is never stored: P2 stays checked as U2 does
            // when one of its test cases is unticked.
            {"A off: U1 stays checked",
             [&] {
                 d.conformance->setData(d.conf({0, 0, 0, 1}), 0, Qt::CheckStateRole);
             },
             2, 2, 2, true, true},
            {"B off: U1 unchecked",
             [&] {
                 // P1's row and flag drop. P2's flag stays set, because its partial state is never
                 // stored.
                 d.conformance->setData(d.conf({0, 0, 0, 2}), 0, Qt::CheckStateRole);
             },
             0, 1, 1, false, true},
            {"P1 in the profile tree",
             [&] { d.profiles->setData(d.profiles->index(0, 0, d.prof({0})), 2, Qt::CheckStateRole); }, 2, 2, 2, true,
             true},
            {"the category off", [&] { d.profiles->setData(d.prof({0}), 0, Qt::CheckStateRole); }, 0, 0, 0, false,
             false},
            // Set from its row in U2's "Profiles" folder, P2 takes what it
            // includes along.
            {"P2 from the conformance tree",
             [&] {
                 d.conformance->setData(d.conf({0, 1, 1, 0}), 2, Qt::CheckStateRole);
             },
             2, 2, 2, true, true},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            // Created per step, so silent() compares against the state just before this tick.
            StateWatch profileWatch(d.profiles.get()), conformanceWatch(d.conformance.get());
            step.tick();
            for (const QPersistentModelIndex& i : existingRows(d.profiles.get())) {
                const auto* def = d.profiles->nodeFromIndex(i)->definition();
                // Rows without a definition, such as the category, keep -1 and are not checked
                // here.
                int expected = -1;
                if (def == d.p1)
                    expected = step.p1;
                else if (def == d.p2)
                    expected = step.p2;
                else if (def)
                    expected = def->isChecked() ? 2 : 0; // a unit
                if (expected >= 0) {
                    EXPECT_EQ(Definitions::state(i), expected) << i.data().toString().toStdString();
                }
            }
            EXPECT_EQ(Definitions::state(d.prof({0})), step.category);
            EXPECT_EQ(d.p1->isChecked(), step.p1Flag);
            EXPECT_EQ(d.p2->isChecked(), step.p2Flag);
            // The rows in the units' Profiles folders show the profiles' flags.
            EXPECT_EQ(Definitions::state(d.conf({0, 0, 1, 0})), step.p1Flag ? 2 : 0) << "P1 in U1's Profiles folder";
            EXPECT_EQ(Definitions::state(d.conf({0, 1, 1, 0})), step.p2Flag ? 2 : 0) << "P2 in U2's Profiles folder";
            EXPECT_FALSE(d.p3->isChecked()) << "P3 has no row in the profile tree";
            EXPECT_TRUE(profileWatch.silent().isEmpty()) << profileWatch.silent().join(", ").toStdString();
            EXPECT_TRUE(conformanceWatch.silent().isEmpty()) << conformanceWatch.silent().join(", ").toStdString();
        }
        EXPECT_EQ(existingRows(d.profiles.get()).size(), rows) << "a tick expands nothing";
        // Otherwise the checker is attached only now, after the ticks, so it cannot expand rows
        // during them.
        if (!layout.checkerThroughout)
            d.attachProfileTester();
    }
}

TEST(ProfileModel, AnEmptyCategoryOrProfileKeepsItsOwnTick)
{
    Definitions d;
    // A profile with no units or included profiles.
    auto* empty = new QzibProfile("E");
    empty->setCategory("Base");
    d.profiles->clear();
    d.profiles->addCategories({"Base", "None"});
    d.profiles->addProfiles({d.p1, d.p2, empty});
    StateWatch watch(d.profiles.get());
    // Row 1 is "None", which holds no profiles, yet it keeps the tick it was given.
    d.profiles->setData(d.prof({1}), 2, Qt::CheckStateRole);
    EXPECT_EQ(Definitions::state(d.prof({1})), 2) << "a category without profiles";
    // Under Base the rows are P1, P2 and E, so {0,2} is E.
    d.profiles->setData(d.prof({0, 2}), 2, Qt::CheckStateRole);
    EXPECT_TRUE(empty->isChecked());
    EXPECT_EQ(Definitions::state(d.prof({0, 2})), 2);
    // P1 and P2 are unchecked, so Base is partial.
    EXPECT_EQ(Definitions::state(d.prof({0})), 1);
    d.profiles->setData(d.prof({0, 2}), 1, Qt::CheckStateRole); // partial from a view: nothing to store
    EXPECT_TRUE(empty->isChecked());
    EXPECT_TRUE(watch.silent().isEmpty()) << watch.silent().join(", ").toStdString();
    d.profileTester.reset(); // the tree before the profile it shows
    // E is deleted only after the tree that shows it.
    d.profiles.reset();
    delete empty;
}

// A chain of 200,000 included profiles, the last one including a unit:
// building, ticking the first, reading every row's state and expanding
// along the chain walk no recursion that grows with the chain.
TEST(ProfileModel, ALongChainOfIncludedProfilesTicksWithoutDeepRecursion)
{
    // Deep enough that recursion along the chain would risk exhausting the stack.
    const int n = 200000;
    QzibConformanceGroup group("G");
    auto* unit = new QzibConformanceUnit("U");
    auto* test = new QzibTestCaseNode("T");
    unit->addTestCase(test);
    group.addConformanceUnit(unit);
    // The chain owns the profiles. The list holds the same pointers in chain order for
    // addProfiles.
    std::vector<std::unique_ptr<QzibProfile>> chain;
    QList<QzibProfile*> profiles;
    for (int i = 0; i < n; ++i) {
        chain.push_back(std::make_unique<QzibProfile>(QString::number(i)));
        chain.back()->setCategory("C");
        // Each profile includes the next one, so profile 0 reaches all of them, and only the last
        // holds the unit.
        if (i > 0)
            profiles.last()->addIncludedProfile(chain.back().get());
        profiles.append(chain.back().get());
    }
    profiles.last()->addConformanceUnit(unit);
    {
        QzibConformanceModel conformance;
        QzibProfileModel model;
        conformance.addConformanceGroups({&group});
        model.addCategories({"C"});
        model.addProfiles(profiles);
        const QModelIndex category = model.index(0, 0);
        // Every profile has category "C", so each one is a direct row of the category.
        ASSERT_EQ(model.rowCount(category), n);
        ASSERT_TRUE(model.setData(model.index(0, 0, category), 2, Qt::CheckStateRole));
        EXPECT_TRUE(test->isChecked());
        EXPECT_TRUE(profiles.first()->isChecked() && profiles.last()->isChecked());
        EXPECT_EQ(category.data(Qt::CheckStateRole).toInt(), 2);
        QModelIndex row = model.index(0, 0, category);
        // Expanding five levels down from profile 0 ends at profile "5", since each level shows
        // the next in the chain.
        for (int level = 0; level < 5; ++level) {
            model.fetchMore(row);
            row = model.index(0, 0, row);
        }
        EXPECT_EQ(row.data().toString(), "5");
        // Unticking the group in the conformance tree unchecks the unit, and that reaches every
        // profile row, from first to last.
        conformance.setData(conformance.index(0, 0), 0, Qt::CheckStateRole); // the group off
        EXPECT_FALSE(unit->isChecked());
        for (int r : {0, n / 2, n - 1})
            EXPECT_EQ(model.index(r, 0, category).data(Qt::CheckStateRole).toInt(), 0) << r;
        EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), 0);
        EXPECT_FALSE(profiles.first()->isChecked());
    }
    delete unit;
}

} // namespace
