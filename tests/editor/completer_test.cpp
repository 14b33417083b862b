// The completer over the generated word list: what the popup offers, when
// it shows and hides, and what choosing inserts.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>

#include "qzibcompleter.h"
#include "scriptedit.h"

namespace {

// Shows, activates and focuses a real editor so that the keys QTest sends reach it and the popup's
// visibility can be checked after each one; popup() and offered() read the completer's state at
// that moment.
struct Completing {
    ScriptEdit edit;
    Completing()
    {
        edit.resize(500, 300);
        edit.show();
        edit.activateWindow();
        edit.setFocus();
    }
    QAbstractItemView* popup() const { return edit.completer()->popup(); }
    QStringList offered() const
    {
        // Reads column 0 of the completer's completion model row by row: the entries it currently
        // offers for the typed prefix, in the popup's order.
        QStringList names;
        QAbstractItemModel* m = edit.completer()->completionModel();
        for (int r = 0; r < m->rowCount(); ++r)
            names << m->index(r, 0).data().toString();
        return names;
    }
};

// The plain words of the word list, in file order.
QStringList fileWords(const QString& prefix)
{
    QFile f(QStringLiteral(":/scriptengine/wordlist.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList words;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QString word = QString::fromLatin1(line).trimmed();
        // A '/' marks a group member line ("G/one" in the word-list test below), which the model
        // files under its group rather than at the top level, so it is left out here; trimmed()
        // also drops any trailing '\r' or blanks.
        if (word.startsWith(prefix) && !word.contains(QLatin1Char('/')))
            words << word;
    }
    return words;
}

TEST(Completer, KxOffersTheConstructorsInFileOrder)
{
    // Two typed letters open the popup unasked; the 180 names offered must equal the file's plain
    // Kx words in file order, with the first one already current.
    Completing c;
    QTest::keyClicks(&c.edit, QStringLiteral("Kx"));
    EXPECT_TRUE(c.popup()->isVisible());
    const QStringList offered = c.offered();
    EXPECT_EQ(offered.size(), 180);
    EXPECT_EQ(offered, fileWords(QStringLiteral("Kx")));
    EXPECT_EQ(offered.first(), QStringLiteral("KxAddNodesItem"));
    EXPECT_EQ(c.popup()->currentIndex().row(), 0);
}

TEST(Completer, OneLetterHidesCtrlSpaceShows)
{
    Completing c;
    // One letter alone does not open the popup.
    QTest::keyClicks(&c.edit, QStringLiteral("i"));
    EXPECT_FALSE(c.popup()->isVisible());
    // Ctrl+Space forces the popup open for the one-letter prefix "i" and inserts nothing, as the
    // unchanged text shows.
    QTest::keyClick(&c.edit, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(c.popup()->isVisible());
    EXPECT_EQ(c.edit.toPlainText(), QStringLiteral("i"));
    EXPECT_TRUE(c.offered().contains(QStringLiteral("isGood")));
    // Alt with a letter hides it; so does an end-of-word character.
    QTest::keyClicks(&c.edit, QStringLiteral("s"));
    EXPECT_TRUE(c.popup()->isVisible());
    QTest::keyClicks(&c.edit, QStringLiteral("B"));
    EXPECT_TRUE(c.popup()->isVisible());
    // With "isB" typed only one entry is left, so each letter narrows the open list.
    EXPECT_EQ(c.offered(), QStringList{"isBad"});
    QTest::keyClick(&c.edit, Qt::Key_A, Qt::AltModifier);
    EXPECT_FALSE(c.popup()->isVisible());
    c.edit.clear();
    // From an empty editor "is" opens the popup by itself, while "i" did not above: two letters
    // are the threshold.
    QTest::keyClicks(&c.edit, QStringLiteral("is"));
    EXPECT_TRUE(c.popup()->isVisible());
    QTest::keyClicks(&c.edit, QStringLiteral("("));
    EXPECT_FALSE(c.popup()->isVisible());
}

TEST(Completer, AGroupAndADotOfferItsMembersAndChoosingReplacesTheWord)
{
    Completing c;
    // The prefix is the dotted word "StatusCode.Bad", not the "x = " before it: the group
    // StatusCode is looked up and its members are filtered by "Bad".
    QTest::keyClicks(&c.edit, QStringLiteral("x = StatusCode.Bad"));
    ASSERT_TRUE(c.popup()->isVisible());
    const QStringList offered = c.offered();
    ASSERT_GT(offered.size(), 10);
    for (const QString& name : offered)
        EXPECT_TRUE(name.startsWith(QStringLiteral("Bad"))) << name.toStdString();
    EXPECT_EQ(c.edit.completionPrefixAtCursor(), QStringLiteral("StatusCode.Bad"));
    // Down moves from the first entry to the second; Return then replaces only the part after the
    // dot, so the text ends in the group, the dot and the chosen member.
    QTest::keyClick(c.popup(), Qt::Key_Down);
    const QString chosen = c.popup()->currentIndex().data().toString();
    QTest::keyClick(c.popup(), Qt::Key_Return);
    EXPECT_FALSE(c.popup()->isVisible());
    EXPECT_EQ(c.edit.toPlainText(), QStringLiteral("x = StatusCode.") + chosen);

    // Right after the dot the entry is inserted at the cursor.
    c.edit.clear();
    QTest::keyClicks(&c.edit, QStringLiteral("Identifier."));
    // A bare "Identifier." has an empty member prefix: typing it does not open the popup, but
    // Ctrl+Space does.
    EXPECT_FALSE(c.popup()->isVisible());
    QTest::keyClick(&c.edit, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(c.popup()->isVisible());
    EXPECT_EQ(c.edit.completionPrefixAtCursor(), QStringLiteral("Identifier."));
    const QString first = c.offered().first();
    QTest::keyClick(c.popup(), Qt::Key_Return);
    EXPECT_EQ(c.edit.toPlainText(), QStringLiteral("Identifier.") + first);
}

TEST(Completer, TheGeneratedListHoldsTheWordsThenTheGroupsInOrder)
{
    ScriptEdit edit;
    // Walks the top level of the full model: a row without children is a word, a row with children
    // is a group, so a group with no members would count as a word.
    const QAbstractItemModel* m = edit.completer()->model();
    QStringList words;
    QStringList groups;
    QMap<QString, int> members;
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        if (m->rowCount(i) == 0) {
            EXPECT_TRUE(groups.isEmpty()) << "word after the groups: " << i.data().toString().toStdString();
            words << i.data().toString();
        } else {
            groups << i.data().toString();
            members[i.data().toString()] = m->rowCount(i);
        }
    }
    // 117 + 11 + 52 + 17 + 6 + 161 = 364 plain words; positions 180 to 182 hold the keywords var,
    // return and new.
    EXPECT_EQ(words.size(), 117 + 11 + 52 + 17 + 6 + 161);
    EXPECT_EQ(words.mid(180, 3), (QStringList{"var", "return", "new"}));
    EXPECT_EQ(words.last(), QStringLiteral("ViewVersion"));
    // Groups keep file order, which is not alphabetical: Identifier comes last.
    EXPECT_EQ(groups, (QStringList{"AccessLevel",
                                   "ApplicationType",
                                   "Attribute",
                                   "AttributeWriteMask",
                                   "BrowseDirection",
                                   "BrowseResultMask",
                                   "BuiltInType",
                                   "ComplianceLevel",
                                   "DataChangeTrigger",
                                   "DeadbandType",
                                   "DiagnosticsMask",
                                   "EnumeratedTestType",
                                   "EventNotifier",
                                   "ExceptionDeviationFormat",
                                   "ExtensionObjectEncoding",
                                   "FilterOperator",
                                   "HistoryUpdateType",
                                   "IdentifierType",
                                   "MessageSecurityMode",
                                   "MinimumSamplingInterval",
                                   "ModelChangeStructureVerbMask",
                                   "MonitoringMode",
                                   "NodeAttributesMask",
                                   "NodeClass",
                                   "RedundancySupport",
                                   "SecurityPolicy",
                                   "SecurityTokenRequestType",
                                   "ServerState",
                                   "StackStatusCode",
                                   "StatusCode",
                                   "TimestampsToReturn",
                                   "UserTokenType",
                                   "ValueRank",
                                   "VariantArrayType",
                                   "WriteAccessMask",
                                   "Identifier"}));
    // Member counts are the child rows of each group.
    EXPECT_EQ(members.value("AccessLevel"), 7);
    EXPECT_EQ(members.value("SecurityPolicy"), 8);
    EXPECT_EQ(members.value("NodeAttributesMask"), 29);
    EXPECT_EQ(members.value("Identifier"), 694);
}

// Reaches loadCompletionModel through a subclass so the test can build a model from any file, not
// only the editor's own list.
class WordListEditor : public TextEdit {
public:
    QAbstractItemModel* load(const QString& file) { return loadCompletionModel(file); }
};

TEST(Completer, WordListFilesMakeTwoLevels)
{
    WordListEditor edit;
    // A missing file gives an empty model that can still be used, not a null pointer.
    EXPECT_EQ(edit.load(QStringLiteral(":/no/such/list.txt"))->rowCount(), 0);

    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("w.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Traced: "alpha" becomes a word, the blank line nothing, "G/one" and "G/two" group G with two
    // members, "H/x" group H, the lone "/" nothing and "last" a word, giving four top rows; "last"
    // stays after the groups, so words come before groups only when the file puts them there.
    f.write("alpha\r\n\r\nG/one\r\nG/two\r\nH/x\r\n/\r\nlast");
    f.close();
    QAbstractItemModel* m = edit.load(f.fileName());
    ASSERT_EQ(m->rowCount(), 4);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("alpha"));
    const QModelIndex g = m->index(1, 0);
    EXPECT_EQ(g.data().toString(), QStringLiteral("G"));
    ASSERT_EQ(m->rowCount(g), 2);
    // Members keep file order: row 1 of G is "two".
    EXPECT_EQ(m->index(1, 0, g).data().toString(), QStringLiteral("two"));
    EXPECT_EQ(m->index(2, 0).data().toString(), QStringLiteral("H"));
    EXPECT_EQ(m->index(3, 0).data().toString(), QStringLiteral("last"));
    // splitPath keeps an empty last part after the dot, which becomes the empty member prefix used
    // for "obj.".
    EXPECT_EQ(edit.completer()->splitPath(QStringLiteral("obj.")), (QStringList{"obj", ""}));
}

} // namespace
