// Definition nodes: ownership, ordering operations, properties, icons and
// the check flag that every tree node of a definition follows.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <memory>
#include <vector>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibtreenode.h"

namespace {

// A listener that records what tree nodes tell their model.
struct Listener : QzibCallbackInterface {
    // Each notification is stored with its flag and its node, so a test can check how many calls
    // came, in what order, and for which node.
    void checkChanged(bool checked, QzibTreeNode* node) override { calls.append({checked, node}); }
    QList<QPair<bool, QzibTreeNode*>> calls;
};

TEST(DefinitionNodes, CheckFlagTellsEveryTreeNodeOnlyWhenItChanges)
{
    QzibConformanceUnit unit("U");
    Listener listener;
    // Building a tree node on the unit registers it with the unit, and notifications follow this
    // order: a is told before b.
    QzibTreeNode a(&unit, &listener, 0, 0), b(&unit, &listener, 0, 0);
    unit.setChecked(false); // unchanged: nobody is told
    EXPECT_TRUE(listener.calls.isEmpty());
    unit.setChecked(true);
    ASSERT_EQ(listener.calls.size(), 2);
    EXPECT_EQ(listener.calls[0], qMakePair(true, &a));
    EXPECT_EQ(listener.calls[1], qMakePair(true, &b));
    // A checked definition gives its tree node check state 2, the same value that checks the
    // definition through setCheckState below.
    EXPECT_EQ(a.checkState(), 2);
    // Setting the value the unit already holds again adds no calls.
    unit.setChecked(true);
    EXPECT_EQ(listener.calls.size(), 2);
}

TEST(DefinitionNodes, TreeNodesRegisterAndUnregisterWithTheirDefinition)
{
    QzibProfile p("P");
    {
        // The node registers with the profile while it lives, and its destructor takes it out
        // again, so the list is empty after the block.
        QzibTreeNode n(&p, nullptr, 0, 0);
        EXPECT_EQ(p.treeNodes().size(), 1);
    }
    EXPECT_TRUE(p.treeNodes().isEmpty());
}

TEST(TreeNodes, StatesReachTheDefinitionOnlyAsChecksAndUnchecks)
{
    QzibTestCaseNode tc("t");
    Listener listener;
    QzibTreeNode node(&tc, &listener, 48, 7);
    node.setCheckState(1); // partial: the definition stays
    EXPECT_FALSE(tc.isChecked());
    // State 2 checks the definition, which then tells each of its tree nodes, this one included,
    // so the listener records exactly one call.
    node.setCheckState(2);
    EXPECT_TRUE(tc.isChecked());
    ASSERT_EQ(listener.calls.size(), 1) << "the node heard its own change once";
    node.checkChanged(true, nullptr); // the state it has: no callback
    EXPECT_EQ(listener.calls.size(), 1);
    // Unchecking the definition is the second call and leaves the node in state 0, so setting
    // state 0 again has nothing to pass on.
    tc.setChecked(false);
    node.setCheckState(0); // the same state: the definition is not touched again
    EXPECT_EQ(listener.calls.size(), 2);

    QzibTreeFolder folder("Test Cases", QzibTreeFolder::TestCases, nullptr, 112);
    auto* child = new QzibTreeNode(nullptr, nullptr, 0, 0);
    // On an empty folder both -1 and 1 are outside the accepted indexes, so neither insertion
    // happens: the child keeps no parent and the folder stays empty.
    folder.insertChild(child, -1);
    folder.insertChild(child, 1);
    EXPECT_EQ(folder.childCount(), 0);
    EXPECT_EQ(child->parent(), nullptr);
    // Index 0 is accepted on an empty folder; the child's path is then the folder's name followed
    // by a slash.
    folder.insertChild(child, 0);
    EXPECT_EQ(child->parent(), &folder);
    EXPECT_EQ(child->row(), 0);
    EXPECT_EQ(child->path(), "Test Cases/");
    QzibTreeNode stray(nullptr, nullptr, 0, 0);
    // A node that is not a child cannot be removed, and a parentless node reports row 0.
    EXPECT_FALSE(folder.removeChild(&stray));
    EXPECT_EQ(stray.row(), 0) << "no parent";
}

// Each destruction bumps the shared counter, so the test sees exactly when the unit deletes a test
// case it owns.
struct CountedTestCase : QzibTestCaseNode {
    explicit CountedTestCase(int* deaths) : QzibTestCaseNode("t"), m_deaths(deaths) {}
    ~CountedTestCase() override { ++*m_deaths; }
    int* m_deaths;
};

TEST(DefinitionNodes, UnitOwnsItsTestCasesAndReplacedInitAndCleanup)
{
    int deaths = 0;
    {
        QzibConformanceUnit unit("U");
        unit.setInitTestCase(new CountedTestCase(&deaths));
        // Replacing the initialise test case deletes the one it held.
        unit.setInitTestCase(new CountedTestCase(&deaths)); // the first goes
        EXPECT_EQ(deaths, 1);
        unit.setCleanupTestCase(new CountedTestCase(&deaths));
        // Passing null deletes the current cleanup test case and leaves none.
        unit.setCleanupTestCase(nullptr);
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(unit.cleanupTestCase(), nullptr);
        unit.addTestCase(new CountedTestCase(&deaths));
        auto* removed = new CountedTestCase(&deaths);
        unit.addTestCase(removed);
        unit.removeTestCase(removed); // no longer owned
        delete removed;
        EXPECT_EQ(deaths, 3);
    }
    // The count was 3 before the block ended; the unit's destructor deletes the two test cases it
    // still owns, giving 5.
    EXPECT_EQ(deaths, 5); // the initialise test case and the remaining one
}

TEST(DefinitionNodes, MovesAndRemovalsAtTheEdges)
{
    QzibConformanceUnit unit("U");
    auto* a = new QzibTestCaseNode("a");
    auto* b = new QzibTestCaseNode("b");
    QzibTestCaseNode stranger("x");
    unit.addTestCase(a);
    unit.addTestCase(b);
    // Moving the first entry up, the last entry down, or an entry not in the list fails and leaves
    // the order as it was.
    EXPECT_FALSE(unit.moveTestCaseUp(a));
    EXPECT_FALSE(unit.moveTestCaseDown(b));
    EXPECT_FALSE(unit.moveTestCaseUp(&stranger));
    EXPECT_FALSE(unit.moveTestCaseDown(&stranger));
    EXPECT_EQ(unit.testCases(), (QList<QzibTestCaseNode*>{a, b}));
    // Moving down swaps a with its successor, and moving up swaps it back.
    EXPECT_TRUE(unit.moveTestCaseDown(a));
    EXPECT_EQ(unit.testCases(), (QList<QzibTestCaseNode*>{b, a}));
    EXPECT_TRUE(unit.moveTestCaseUp(a));
    EXPECT_EQ(unit.testCases(), (QList<QzibTestCaseNode*>{a, b}));

    // Removing a test case the unit does not list changes nothing.
    unit.removeTestCase(&stranger);
    EXPECT_EQ(unit.testCases().size(), 2);
    unit.addTestCase(a); // listed twice: removal takes the first entry only
    unit.removeTestCase(a);
    // The list was {a, b, a}; only the first a goes, leaving {b, a}.
    EXPECT_EQ(unit.testCases(), (QList<QzibTestCaseNode*>{b, a}));
}

TEST(DefinitionNodes, PropertiesTellFoundFromEmpty)
{
    QzibTestCaseNode tc("t");
    // found starts true, so the check below shows property() setting it to false for a missing
    // key.
    bool found = true;
    EXPECT_FALSE(tc.property("FileName", &found).isValid());
    EXPECT_FALSE(found);
    // A stored empty string reads back empty but with found set, which tells it apart from a key
    // that is absent.
    tc.setProperty("FileName", QString(""));
    EXPECT_EQ(tc.property("FileName", &found).toString(), QString());
    EXPECT_TRUE(found);
    tc.setProperty("ClassName", "x");
    // The keys come back in sorted order: ClassName before FileName.
    EXPECT_EQ(tc.properties().keys(), (QStringList{"ClassName", "FileName"}));
    tc.removeProperty("FileName");
    // Removing a key that is not there is a no-op.
    tc.removeProperty("absent");
    EXPECT_EQ(tc.properties().keys(), QStringList{"ClassName"});
}

TEST(DefinitionNodes, TestCaseIconIsChosenOnceByClassName)
{
    struct Case {
        const char* className;
        bool hasIcon;
    } cases[] = {
        {"QzibScriptTestCase", true}, {"QzibStandardTestCase", true}, {"qzibscripttestcase", false}, {nullptr, false}};
    for (const Case& c : cases) {
        QzibTestCaseNode tc("t");
        if (c.className)
            tc.setProperty("ClassName", c.className);
        EXPECT_EQ(!tc.icon().isNull(), c.hasIcon) << (c.className ? c.className : "none");
        // Switching to the other kind of class name afterwards leaves the icon as it was first
        // chosen: an icon stays, and a missing one stays missing.
        tc.setProperty("ClassName", c.hasIcon ? "other" : "QzibScriptTestCase");
        EXPECT_EQ(!tc.icon().isNull(), c.hasIcon) << "the first icon stays";
    }
    // A unit, a group and a profile each come with an icon regardless of properties.
    QzibConformanceUnit u("u");
    QzibConformanceGroup g("g");
    QzibProfile p("p");
    EXPECT_FALSE(u.icon().isNull());
    EXPECT_FALSE(g.icon().isNull());
    EXPECT_FALSE(p.icon().isNull());
}

TEST(DefinitionNodes, TheSixTreeImagesAreDrawings)
{
    QzibConformanceModel model; // registers the library's resources
    for (const char* name : {"folder", "folder_yellow", "folder_orange", "folder_red", "script", "hardcoded"}) {
        // Each tree image is loaded from the resource path and must be 16 by 16.
        const QImage image(QStringLiteral(":/images/%1.png").arg(name));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(16, 16)) << name;
    }
}

TEST(DefinitionNodes, ProfileIncludesUnitsBothWaysAndDropsTheIncludesThatCloseACycle)
{
    QzibConformanceUnit unit("U");
    QzibProfile a("A"), b("B"), c("C");
    a.addConformanceUnit(&unit);
    // Adding the same unit twice lists it twice, and the unit's own list of profiles mirrors that.
    a.addConformanceUnit(&unit);
    EXPECT_EQ(a.conformanceUnits().size(), 2);
    EXPECT_EQ(unit.profiles(), (QList<QzibProfile*>{&a, &a}));

    // A > {B, C}, B > {C, A}, C > {C, B}, D > {A}: walking from A, B's
    // include of A and C's of itself and of B lead back onto the path.
    QzibProfile d("D");
    a.addIncludedProfile(&b);
    a.addIncludedProfile(&c);
    b.addIncludedProfile(&c);
    b.addIncludedProfile(&a);
    c.addIncludedProfile(&c);
    c.addIncludedProfile(&b);
    d.addIncludedProfile(&a);
    // Each entry records the owning profile, the index of the dropped include in that profile's
    // list as it was before any removal, and the profile that was included. The walk from A
    // reaches C's self-include at 0 first, then C's include of B at 1 (still 1 although the entry
    // before it is dropped too), and last B's include of A at 1.
    const QVector<QzibProfile::DroppedInclude> dropped = QzibProfile::dropIncludeCycles({&a, &b, &c, &d});
    ASSERT_EQ(dropped.size(), 3);
    EXPECT_TRUE(dropped[0].profile == &c && dropped[0].position == 0 && dropped[0].included == &c);
    EXPECT_TRUE(dropped[1].profile == &c && dropped[1].position == 1 && dropped[1].included == &b);
    EXPECT_TRUE(dropped[2].profile == &b && dropped[2].position == 1 && dropped[2].included == &a);
    EXPECT_EQ(a.includedProfiles(), (QList<QzibProfile*>{&b, &c}));
    EXPECT_EQ(b.includedProfiles(), QList<QzibProfile*>{&c});
    EXPECT_TRUE(c.includedProfiles().isEmpty());
    EXPECT_EQ(d.includedProfiles(), QList<QzibProfile*>{&a}) << "a second way to A closes no cycle";
    // Once the cycles are gone, a second pass over the same profiles in another order drops
    // nothing.
    EXPECT_TRUE(QzibProfile::dropIncludeCycles({&d, &a, &b, &c}).isEmpty()) << "nothing left to drop";

    // A cycle reached through a profile that is not in the list.
    QzibProfile x("X"), y("Y");
    x.addIncludedProfile(&y);
    y.addIncludedProfile(&x);
    // Only X is listed, yet the walk follows X into Y, and Y's include of X is the one dropped.
    const QVector<QzibProfile::DroppedInclude> viaUnlisted = QzibProfile::dropIncludeCycles({&x});
    ASSERT_EQ(viaUnlisted.size(), 1);
    EXPECT_TRUE(viaUnlisted[0].profile == &y && viaUnlisted[0].included == &x);
}

TEST(DefinitionNodes, TextsTheDefinitionFileCannotHoldAreFound)
{
    const struct {
        QString text;
        int at;
    } cases[] = {
        {"plain", -1},
        {"tab\tline\ncr\r", -1},
        {QString("del") + QChar(0x7f) + QChar(0x85) + QChar(0xfffd), -1},
        {QString("pair") + QChar(0xd83d) + QChar(0xde00), -1},
        {"bel\x07", 3},
        {QString(QChar(0)), 0},
        {"a\x1f", 1},
        {QString("ab") + QChar(0xfffe), 2},
        {QString("ab") + QChar(0xffff), 2},
        {QString("high") + QChar(0xd83d), 4},
        {QString("high") + QChar(0xd83d) + "x", 4},
        {QString("low") + QChar(0xde00), 3},
    };
    // The result is the index of the first character the file cannot hold, or -1. Tab, newline,
    // carriage return, DEL, U+0085, U+FFFD and a complete surrogate pair pass. Other control
    // characters, U+FFFE, U+FFFF and a lone surrogate half fail at their own index.
    for (const auto& c : cases)
        EXPECT_EQ(kxFirstUnstorableCharacter(c.text), c.at) << c.text.toStdString();
}

TEST(DefinitionNodes, DroppingCyclesOfALongChainNeedsNoStack)
{
    // 200,000 profiles, each including the next, and the last the first.
    std::vector<std::unique_ptr<QzibProfile>> chain;
    QList<QzibProfile*> list;
    // Each profile includes the next, and the last one includes the first, so the whole chain
    // forms a single cycle of 200,000 profiles.
    for (int i = 0; i < 200000; ++i) {
        chain.push_back(std::make_unique<QzibProfile>(QString::number(i)));
        list.append(chain.back().get());
        if (i > 0)
            list[i - 1]->addIncludedProfile(list[i]);
    }
    list.last()->addIncludedProfile(list.first());
    const QVector<QzibProfile::DroppedInclude> dropped = QzibProfile::dropIncludeCycles(list);
    ASSERT_EQ(dropped.size(), 1);
    // Walking from the first profile, only the last profile's include of the first leads back onto
    // the path, so exactly that include is dropped.
    EXPECT_EQ(dropped[0].profile, list.last());
    EXPECT_TRUE(list.last()->includedProfiles().isEmpty());
}

} // namespace
