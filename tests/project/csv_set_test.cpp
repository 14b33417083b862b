// The CSV definition set: the worked example with ids as letters, every
// reader message as file bytes mapped to log entries, the writer's cases and
// export then import.
#include <gtest/gtest.h>

#include <algorithm>

#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtTest/QAbstractItemModelTester>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibprofilemodel.h"
#include "support/project_fixture.h"

namespace {

using kxtest::ProjectTest;

// The two arrays run in parallel: index i names a set file and the exact header line it must
// carry, and writeSet and writtenRows both walk all seven in this order.
const char* const kFiles[] = {"categories.csv",    "conformanceunitgroup.csv", "conformanceunit.csv",
                              "testcase.csv",      "testcaseparameter.csv",    "profile.csv",
                              "profilelinkmap.csv"};
const char* const kHeaders[] = {"ID,Name,Description",
                                "ID,Name,Description",
                                "ID,CUG_ID,Name,CAT_ID,Description",
                                "ID,CU_ID,Name,Description",
                                "ID,TC_ID,Key,Value",
                                "ID,Name,CAT_ID,Description,URI",
                                "ID,PROFILE_ID,SUBPROFILE_ID,CU_ID"};

// The GUID text that a letter stands for in the cases below.
QByteArray g(char letter)
{
    // Each letter fills the 8-4-4-4-12 digit layout inside braces, so g('a') is
    // {aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa}: 38 characters, 32 of them digits.
    const QByteArray l(1, letter);
    return "{" + l.repeated(8) + "-" + l.repeated(4) + "-" + l.repeated(4) + "-" + l.repeated(4) + "-" +
           l.repeated(12) + "}";
}

// Replaces "{a}" .. "{z}" by GUID texts.
QByteArray ids(QByteArray text)
{
    // Only the placeholders {a} to {f} and {1} to {9} are replaced; all of them are hex digits, so
    // every replacement is well-formed GUID text, and ids such as {8} or {9} that the base set
    // never defines serve as references to nothing.
    for (char c = 'a'; c <= 'f'; ++c)
        text.replace("{" + QByteArray(1, c) + "}", g(c));
    for (char c = '1'; c <= '9'; ++c)
        text.replace("{" + QByteArray(1, c) + "}", g(c));
    return text;
}

// A project fixture whose helpers write a set from the base rows with chosen files replaced, and
// read written files back with ids turned into letters.
class CsvSetTest : public ProjectTest {
protected:
    QString setDir() const { return path("set"); }
    QString file(const char* name) const { return setDir() + "/" + name; }
    // A valid set (the worked example) with the given files' data replaced.
    void writeSet(const QMap<QString, QByteArray>& data)
    {
        // The base rows chain by id: unit {c} names group {b} and category {a}, test case {d}
        // names unit {c}, parameter {e} names test case {d}, profile {f} names category {a}, and
        // link {1} joins profile {f} to unit {c} with 0 in the subprofile column.
        const QMap<QString, QByteArray> base = {
            {"categories.csv", "{a},Base,\n"},
            {"conformanceunitgroup.csv", "{b},G1,\n"},
            {"conformanceunit.csv", "{c},{b},U1,{a},\n"},
            {"testcase.csv", "{d},{c},T1,\n"},
            {"testcaseparameter.csv", "{e},{d},ClassName,QzibScriptTestCase\n"},
            {"profile.csv", "{f},P1,{a},,\n"},
            {"profilelinkmap.csv", "{1},{f},0,{c}\n"},
        };
        for (int i = 0; i < 7; ++i) {
            const QString name = kFiles[i];
            // A file named in data replaces its base body. The marker MISSING leaves that file
            // unwritten, and a body starting with "HEADER " replaces the whole file, header
            // included, so "HEADER " alone writes an empty file.
            const QByteArray body = data.contains(name) ? data.value(name) : base.value(name);
            if (body == "MISSING")
                continue;
            // mid(7) drops the seven characters of "HEADER "; any other body gets the expected
            // header and a line break in front.
            const QByteArray content = body.startsWith("HEADER ") ? body.mid(7) : kHeaders[i] + QByteArray("\n") + body;
            // Ids are expanded over the whole content, header included.
            writeFile(file(kFiles[i]), ids(content));
        }
    }
    QStringList messages() const
    {
        QStringList out;
        // The logger's prefix is stripped and the set directory shows as DIR, so the expected
        // texts do not depend on where the fixture puts its files.
        for (QString e : app.entries)
            out << e.remove("100|Project::loadCsvGuid()|").replace(setDir(), "DIR");
        return out;
    }
    // The written set's rows, every GUID replaced by a letter in the order of
    // first appearance; the nil GUID becomes "nil".
    QMap<QString, QStringList> writtenRows() const
    {
        // Only lower-case hex digits match this pattern.
        static const QRegularExpression guid("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}");
        // Letters are handed out in order of first appearance, walking files in kFiles order and
        // ids left to right within a line, so every expected map below depends on that order; the
        // nil GUID takes no letter.
        QMap<QString, QString> letters;
        QMap<QString, QStringList> out;
        for (int f = 0; f < 7; ++f) {
            const char* name = kFiles[f];
            // A header-only file yields no line after the header and therefore no entry in out.
            const QStringList lines = QString::fromUtf8(readFile(file(name))).split('\n');
            EXPECT_EQ(lines.value(0), kHeaders[f]) << name;
            for (QString line : lines.mid(1)) {
                auto it = guid.globalMatch(line);
                QStringList found;
                while (it.hasNext())
                    found << it.next().captured();
                for (const QString& id : found) {
                    if (id == QUuid().toString())
                        line.replace(id, "nil");
                    else {
                        if (!letters.contains(id))
                            letters.insert(id, QString(QChar('a' + letters.size())));
                        line.replace(id, letters.value(id));
                    }
                }
                out[name] << line;
            }
        }
        return out;
    }
    void loadXml(const QByteArray& body)
    {
        // The body is wrapped in the profiles root element; an ASSERT here returns only from this
        // helper, though gtest still records the failure.
        writeFile(path("p.xml"), "<KxProfiles>" + body + "</KxProfiles>");
        ASSERT_TRUE(project->loadFromUrl("xml://" + path("p.xml")));
    }
};

const QByteArray kExample = R"(<ProjectInfo ProjectType="ServerProject"/>
  <Categories><Category name="Base"/></Categories>
  <ConformanceGroups><ConformanceGroup name="G1"><ConformanceUnits>
    <ConformanceUnit name="U1" category="Base"><InitTestCase name="init"/><TestCases><TestCase name="T1">
      <TestCaseParameters><TestCaseParameter key="ClassName"><Value type="10" data="QzibScriptTestCase"/></TestCaseParameter></TestCaseParameters>
    </TestCase></TestCases></ConformanceUnit>
  </ConformanceUnits></ConformanceGroup></ConformanceGroups>
  <Profiles><Profile name="P1" category="Base"><IncludeConformanceUnits><IncludeConformanceUnit name="U1"/></IncludeConformanceUnits></Profile></Profiles>)";

TEST_F(CsvSetTest, WorkedExampleIsWrittenWithIdsAsLetters)
{
    // The example is loaded from XML and then written out as a CSV set.
    loadXml(kExample);
    ASSERT_TRUE(project->saveToUrl("csv://" + setDir()));
    // Letters a to g follow first appearance across the seven files; empty descriptions and URIs
    // are written as "", the link's subprofile column is written as 0, and testcase.csv holds only
    // T1.
    const QMap<QString, QStringList> expected = {
        {"categories.csv", {"a,Base,\"\""}},
        {"conformanceunitgroup.csv", {"b,G1,\"\""}},
        {"conformanceunit.csv", {"c,b,U1,a,\"\""}},
        {"testcase.csv", {"d,c,T1,\"\""}},
        {"testcaseparameter.csv", {"e,d,ClassName,QzibScriptTestCase"}},
        {"profile.csv", {"f,P1,a,\"\",\"\""}},
        {"profilelinkmap.csv", {"g,f,0,c"}},
    };
    EXPECT_EQ(writtenRows(), expected);

    // Read back: the same tree, without the initialise test case.
    ASSERT_TRUE(project->loadFromUrl("csv://" + setDir()));
    // A clean reload logs nothing.
    EXPECT_TRUE(app.entries.isEmpty()) << app.entries.join("\n").toStdString();
    QzibConformanceUnit* u = project->conformanceUnits().value("U1");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->initTestCase(), nullptr);
    EXPECT_EQ(u->category(), "Base");
    ASSERT_EQ(u->testCases().size(), 1);
    EXPECT_EQ(u->testCases()[0]->property("ClassName").toString(), "QzibScriptTestCase");
    EXPECT_EQ(project->profiles().value("P1")->conformanceUnits(), QList<QzibConformanceUnit*>{u});
    EXPECT_EQ(project->conformanceModel()->rowCount(), 1);
    EXPECT_EQ(project->profileModel()->rowCount(), 1);

    // A server project's file then has a unit without initialise and
    // clean-up test case, and a new test case goes to the folder's end.
    ASSERT_TRUE(project->saveXml(path("again.xml")));
    // The index walks three levels down from the first top row; insertionRow 1 means a new test
    // case lands after the one test case T1.
    const QModelIndex folder = project->conformanceModel()->index(
        0, 0, project->conformanceModel()->index(0, 0, project->conformanceModel()->index(0, 0)));
    EXPECT_EQ(project->conformanceModel()->insertionRow(folder), 1);
}

TEST_F(CsvSetTest, ReaderMessages)
{
    struct Case {
        const char* name;
        // Only the files named here differ from the base set, with the same MISSING and "HEADER "
        // markers that writeSet handles.
        QMap<QString, QByteArray> files;
        QStringList expected;
    } cases[] = {
        {"missing profile.csv", {{"profile.csv", "MISSING"}}, {"Load file DIR/profile.csv failed."}},
        {"unparsable file", {{"conformanceunit.csv", "\"x\" y\n"}}, {"Load file DIR/conformanceunit.csv failed."}},
        {"lower-case id",
         {{"categories.csv", "HEADER id,Name,Description\n"}},
         {"Header in file DIR/categories.csv does not match specified format."}},
        {"fourth column",
         {{"categories.csv", "HEADER ID,Name,Description,More\n"}},
         {"Header in file DIR/categories.csv does not match specified format."}},
        {"group header",
         {{"conformanceunitgroup.csv", "HEADER ID,Name\n"}},
         {"Header in file DIR/conformanceunitgroup.csv does not match specified format."}},
        {"empty testcase.csv",
         {{"testcase.csv", "HEADER "}},
         {"Header in file DIR/testcase.csv does not match specified format."}},
        {"blank category line",
         {{"categories.csv", "{a},Base,\n\n"}},
         {"Error in file DIR/categories.csv line 3. Row doesn't contain 3 elements."}},
        {"category id", {{"categories.csv", "0,Base,\n"}}, {"Invalid Guid in file DIR/categories.csv line 2."}},
        {"a letter past f in an id",
         {{"categories.csv", "{aaaaaaag-aaaa-aaaa-aaaa-aaaaaaaaaaaa},Base,\n"}},
         {"Invalid Guid in file DIR/categories.csv line 2."}},
        {"a letter beyond ASCII in an id",
         {{"categories.csv", "{aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaa\xc3\xa4},Base,\n"}},
         {"Invalid Guid in file DIR/categories.csv line 2."}},
        {"group name and id",
         {{"conformanceunitgroup.csv", "{b},G1,\n,G1,\n{b},G2,\n"}},
         {"Error in file DIR/conformanceunitgroup.csv line 3. Element[0] is no valid Guid.",
          "Error in file DIR/conformanceunitgroup.csv line 3. A conformance group with the same name already exists. "
          "Name: \"G1\"",
          "Error in file DIR/conformanceunitgroup.csv line 4. A conformance group with the same GUID already exists. "
          "Guid: \"" +
              QString(g('b')) + "\""}},
        {"unit references",
         {{"conformanceunit.csv", "{c},{9},U1,{8},\n"}},
         {"Error in file DIR/conformanceunit.csv line 2. Group referenced by element[1] not found.",
          "Error in file DIR/conformanceunit.csv line 2. Category referenced by element[3] not found."}},
        {"unit rows after an error",
         {{"conformanceunit.csv", "{c},{b},U1,{a}\n{c},{b},U1,{a},\n{c},{9},U1,{8},\n{c},0,U1,{a},\n"}},
         {"Error in file DIR/conformanceunit.csv line 2. Line doesn't contain 5 elements.",
          "Error in file DIR/conformanceunit.csv line 5. Element[1] is no valid Guid."}},
        {"unit ids",
         {{"conformanceunit.csv", "0,0,U1,0,\n"}},
         {"Error in file DIR/conformanceunit.csv line 2. Element[0] is no valid Guid.",
          "Error in file DIR/conformanceunit.csv line 2. Element[1] is no valid Guid.",
          "Error in file DIR/conformanceunit.csv line 2. Element[3] is no valid Guid."}},
        {"unit namesakes",
         {{"conformanceunit.csv", "{c},{b},U1,{a},\n{d},{b},U1,{a},\n{c},{b},U2,{a},\n"}},
         {"Error in file DIR/conformanceunit.csv line 3. A conformance unit with the same name already exists. "
          "Name: \"U1\""}},
        {"test case after an error",
         {{"testcase.csv", "{d},{c},T1\n{e},{9},T2,\n"}},
         {"Error in file DIR/testcase.csv line 2. Line doesn't contain 4 elements."}},
        {"test case unit",
         {{"testcase.csv", "{d},{9},T1,\n"}},
         {"Error in file DIR/testcase.csv line 2. Conformance unit referenced by element[1] not found."}},
        {"test case ids",
         {{"testcase.csv", "{d},{c},T1,\n{d},{c},T2,\n,,T3,\n"}},
         {"Error in file DIR/testcase.csv line 3. A test case with the same GUID already exists. GUID: \"" +
              QString(g('d')) + "\"",
          "Error in file DIR/testcase.csv line 4. Element[0] is no valid Guid.",
          "Error in file DIR/testcase.csv line 4. Element[1] is no valid Guid."}},
        {"parameter",
         {{"testcaseparameter.csv", "{e},{9},K,V\n0,{d},K,V\n{e},{d},K\n"}},
         {"Error in file DIR/testcaseparameter.csv line 2. Test case referenced by element[1] not found.",
          "Error in file DIR/testcaseparameter.csv line 3. Element[0] is no valid Guid.",
          "Error in file DIR/testcaseparameter.csv line 4. Line doesn't contain 4 elements."}},
        {"profiles",
         {{"profile.csv", "{f},P1,{9},,\n{e},P1,{a},,\n"}},
         {"Error in file DIR/profile.csv line 2. Category referenced by element[2] not found."}},
        {"profile namesakes",
         {{"profile.csv", "{f},P1,{a},,\n{f},P1,{a},,\n{e},P2,0,,\n"}},
         {"Error in file DIR/profile.csv line 3. A profile with the same name exists already: \"P1\"",
          "Error in file DIR/profile.csv line 3. A profile with the same Guid exists already: \"" + QString(g('f')) +
              "\"",
          "Error in file DIR/profile.csv line 4. Element[2] is no valid Guid."}},
        {"links",
         {{"profilelinkmap.csv", "{2},{9},0,{c}\n{1},{f},0,0\n{3},{f},{9},{8}\n{4},,{f},{c}\n"}},
         {"Error in file DIR/profilelinkmap.csv line 2. Profile referenced by element[1] does not exists.",
          "Error in file DIR/profilelinkmap.csv line 3. Element[2] and Element[3] are both no valid Guids.",
          "Error in file DIR/profilelinkmap.csv line 5. Element[1] is no valid Guid."}},
        {"link references",
         {{"profilelinkmap.csv", "{1},{f},{9},{8}\n"}},
         {"Error in file DIR/profilelinkmap.csv line 2. Subprofile referenced by element[2] does not exist.",
          "Error in file DIR/profilelinkmap.csv line 2. Conformance unit referenced by element[3] does not exist."}},
        {"later files unchecked after an error",
         {{"testcase.csv", "{d},{c},T1\n"}, {"profile.csv", "x\n"}, {"profilelinkmap.csv", "y\n"}},
         {"Error in file DIR/testcase.csv line 2. Line doesn't contain 4 elements."}},
        {"quoted field over lines",
         {{"categories.csv", "{a},Base,\"one\ntwo\",x\n"}},
         {"Error in file DIR/categories.csv line 2-3. Row doesn't contain 3 elements."}},
    };
    // Each case starts from an empty directory and a cleared log; the load must fail and leave no
    // groups, units, profiles or categories and an empty conformance model, so a set is taken
    // whole or not at all.
    for (const Case& c : cases) {
        QDir(setDir()).removeRecursively();
        writeSet(c.files);
        app.entries.clear();
        EXPECT_FALSE(project->loadFromUrl("csv://" + setDir())) << c.name;
        EXPECT_EQ(messages().join("\n").toStdString(), c.expected.join("\n").toStdString()) << c.name;
        EXPECT_TRUE(project->conformanceGroups().isEmpty() && project->conformanceUnits().isEmpty() &&
                    project->profiles().isEmpty() && project->categories().isEmpty())
            << c.name;
        EXPECT_EQ(project->conformanceModel()->rowCount(), 0) << c.name;
    }
}

// A mistyped id, with a character that is no hex digit in any one of its 32
// digit places, is refused with the file's message, whether it names the row
// or points at another; the set is not taken in part.
TEST_F(CsvSetTest, ANonHexCharacterInAnyDigitOfAnIdIsRefused)
{
    // Digit places are the indexes between the braces except the four dashes: 36 inner positions
    // minus 4 leaves the 32 that n must reach.
    const QByteArray id = g('a');
    // Ten non-hex characters are used in turn (sizeof also counts the terminating zero, hence the
    // minus one): the first eight digit places get g, G, z, Z, x, X, blank and o, the two after
    // the first dash get - and {, and the cycle restarts at g.
    const char letters[] = "gGzZxX o-{";
    int n = 0;
    for (int at = 1; at < id.size() - 1; ++at) {
        if (id.at(at) == '-')
            continue;
        QByteArray bad = id;
        bad[at] = letters[n++ % (sizeof letters - 1)];
        SCOPED_TRACE(bad.toStdString());
        const struct {
            QMap<QString, QByteArray> files;
            QString expected;
        } cases[] = {
            {{{"categories.csv", bad + ",Base,\n"}}, "Invalid Guid in file DIR/categories.csv line 2."},
            {{{"conformanceunit.csv", "{c}," + bad + ",U1,{a},\n"}},
             "Error in file DIR/conformanceunit.csv line 2. Element[1] is no valid Guid."},
        };
        for (const auto& c : cases) {
            QDir(setDir()).removeRecursively();
            writeSet(c.files);
            app.entries.clear();
            EXPECT_FALSE(project->loadFromUrl("csv://" + setDir()));
            EXPECT_EQ(messages(), QStringList{c.expected});
            EXPECT_TRUE(project->categories().isEmpty() && project->conformanceUnits().isEmpty());
        }
    }
    EXPECT_EQ(n, 32);
}

TEST_F(CsvSetTest, AcceptedSets)
{
    // These duplicates are accepted: two categories named Base, two ClassName parameters on one
    // test case, and ids such as {e} and {1} reused across different files. Links {2} and {3} have
    // P2 include P1 and P1 include P2.
    writeSet({{"categories.csv", "{a},Base,one\n{9},Base,two\n"},
              {"conformanceunit.csv", "{c},{b},U1,{9},\n"},
              {"testcaseparameter.csv", "{e},{d},ClassName,A\n{1},{d},ClassName,B\n"},
              {"profile.csv", "{f},P1,{a},,\n{e},P2,{a},d,u\n"},
              {"profilelinkmap.csv", "{1},{f},0,{c}\n{2},{e},{f},{c}\n{3},{f},{e},0\n"}});
    ASSERT_TRUE(project->loadFromUrl("csv://" + setDir())) << messages().join("\n").toStdString();
    // Of the two Base rows, the later description is the one kept.
    EXPECT_EQ(project->categories().value("Base").description, "two");
    // The profile model's top rows are categories; both Base rows appear there, although
    // categories(), keyed by name, holds one.
    EXPECT_EQ(project->profileModel()->rowCount(), 2) << "the name twice";
    QzibConformanceUnit* u = project->conformanceUnits().value("U1");
    // The later parameter row for the same key wins.
    EXPECT_EQ(u->testCases()[0]->property("ClassName"), QVariant(QString("B")));
    QzibProfile* p1 = project->profiles().value("P1");
    QzibProfile* p2 = project->profiles().value("P2");
    // P1's row comes first, so its include stands and P2's include of P1,
    // read earlier, is the one that closes the cycle.
    EXPECT_EQ(p1->includedProfiles(), QList<QzibProfile*>{p2});
    // Link {2} carries both a subprofile and a unit; P2 keeps the unit even though its profile
    // include is refused.
    EXPECT_EQ(p2->conformanceUnits(), QList<QzibConformanceUnit*>{u});
    EXPECT_TRUE(p2->includedProfiles().isEmpty()) << "P2 including P1 would close a cycle";
    EXPECT_EQ(p2->uri(), "u");

    // An id reads the same in upper case and without braces.
    QDir(setDir()).removeRecursively();
    // The category id written in upper case still matches the base unit's lower-case reference
    // {a}, and the profile's reference without braces matches too.
    writeSet({{"categories.csv", "{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA},Base,\n"},
              {"profile.csv", "{f},P1,aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa,,\n"}});
    ASSERT_TRUE(project->loadFromUrl("csv://" + setDir())) << messages().join("\n").toStdString();
    EXPECT_EQ(project->conformanceUnits().value("U1")->category(), "Base");
    EXPECT_EQ(project->profiles().value("P1")->category(), "Base");

    // Seven header-only files: no definitions, and success.
    QDir(setDir()).removeRecursively();
    // Empty bodies leave each file as its header followed by one line break.
    writeSet({{"categories.csv", ""},
              {"conformanceunitgroup.csv", ""},
              {"conformanceunit.csv", ""},
              {"testcase.csv", ""},
              {"testcaseparameter.csv", ""},
              {"profile.csv", ""},
              {"profilelinkmap.csv", ""}});
    EXPECT_TRUE(project->loadFromUrl("csv://" + setDir()));
    EXPECT_TRUE(project->categories().isEmpty());
}

// Every text column of every file refuses a character that the definition
// file cannot hold, naming file, line and column, and nothing is built; the
// characters it can hold read and save.
TEST_F(CsvSetTest, TextsTheDefinitionFileCannotHoldAreRefused)
{
    // One valid row per file, with the indexes of its text columns; the other columns hold ids.
    // profilelinkmap.csv is absent because its four columns are all ids.
    const struct {
        const char* file;
        QByteArray row;
        std::initializer_list<int> textColumns;
    } rows[] = {
        {"categories.csv", "{a},Base,", {1, 2}},
        {"conformanceunitgroup.csv", "{b},G1,", {1, 2}},
        {"conformanceunit.csv", "{c},{b},U1,{a},", {2, 4}},
        {"testcase.csv", "{d},{c},T1,", {2, 3}},
        {"testcaseparameter.csv", "{e},{d},ClassName,QzibScriptTestCase", {2, 3}},
        {"profile.csv", "{f},P1,{a},,", {1, 3, 4}},
    };
    const struct {
        QByteArray bytes;
        const char* code;
    } characters[] = {{"\x07", "0007"}, {"\x1f", "001F"}, {"\xef\xbf\xbf", "FFFF"}};
    for (const auto& r : rows) {
        for (int column : r.textColumns) {
            for (const auto& c : characters) {
                SCOPED_TRACE(QStringLiteral("%1 column %2 U+%3").arg(r.file).arg(column).arg(c.code).toStdString());
                QList<QByteArray> fields = r.row.split(',');
                // The character is wrapped between x and y inside the chosen column; for example,
                // the category name Base becomes Base, x, the character, y.
                fields[column] += "x" + c.bytes + "y";
                // writeSet rewrites all seven files on every call, so the previous round's bad
                // file is replaced by its base row again.
                writeSet({{r.file, fields.join(',') + "\n"}});
                app.entries.clear();
                EXPECT_FALSE(project->loadFromUrl("csv://" + setDir()));
                EXPECT_EQ(messages(), QStringList{QStringLiteral("Error in file DIR/%1 line 2. Element[%2] holds the "
                                                                 "character U+%3, which the definitions cannot store.")
                                                      .arg(r.file)
                                                      .arg(column)
                                                      .arg(c.code)});
                EXPECT_TRUE(project->categories().isEmpty() && project->profiles().isEmpty());
            }
        }
    }

    // Tab, line feed and a character beyond U+FFFF are texts the file holds.
    const QString kept = QStringLiteral("a\tb\nc ") + QChar(0xd83d) + QChar(0xde00);
    writeSet({{"conformanceunit.csv", "{c},{b},U1,{a},\"" + kept.toUtf8() + "\"\n"}});
    ASSERT_TRUE(project->loadFromUrl("csv://" + setDir())) << messages().join("\n").toStdString();
    ASSERT_TRUE(project->saveToUrl("xml://" + path("kept.xml")));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("kept.xml")));
    EXPECT_EQ(project->conformanceUnits().value("U1")->description(), kept);
}

TEST_F(CsvSetTest, MissingDirectoryIsAnErrorOfItsOwnFiles)
{
    // With no directory, reading stops at the first file, so only categories.csv is named.
    EXPECT_FALSE(project->loadFromUrl("csv://" + path("none")));
    EXPECT_EQ(app.entries,
              QStringList{"100|Project::loadCsvGuid()|Load file " + path("none") + "/categories.csv failed."});
}

TEST_F(CsvSetTest, WriterCases)
{
    // Empty: seven header-only files.
    ASSERT_TRUE(project->saveCsv(setDir()));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(readFile(file(kFiles[i])), kHeaders[i]);

    loadXml(R"(<Categories><Category name="Base"/><Category name="Unused"/></Categories>
      <ConformanceGroups>
        <ConformanceGroup name="Beta"><ConformanceUnits><ConformanceUnit name="B2" category="Base"/><ConformanceUnit name="B1" category="Base"/></ConformanceUnits></ConformanceGroup>
        <ConformanceGroup name="Alpha"><ConformanceUnits><ConformanceUnit name="A1" category="Base"><TestCases><TestCase name="t">
          <TestCaseParameters>
            <TestCaseParameter key="TestCaseName"><Value type="10" data="n"/></TestCaseParameter>
            <TestCaseParameter key="ClassName"><Value type="10" data="c"/></TestCaseParameter>
            <TestCaseParameter key="FileName"><Value type="10" data="f"/></TestCaseParameter>
            <TestCaseParameter key="Count"><Value type="2" data="5"/></TestCaseParameter>
          </TestCaseParameters></TestCase></TestCases></ConformanceUnit></ConformanceUnits></ConformanceGroup>
      </ConformanceGroups>
      <Profiles>
        <Profile name="Q" category="Base"/><Profile name="R" category="Base"/>
        <Profile name="P" category="Base"><IncludeConformanceUnits>
          <IncludeConformanceUnit name="B1"/><IncludeConformanceUnit name="A1"/><IncludeConformanceUnit name="B2"/>
        </IncludeConformanceUnits><IncludeProfiles><IncludeProfile name="R"/><IncludeProfile name="Q"/></IncludeProfiles></Profile>
      </Profiles>)");
    ASSERT_TRUE(project->saveToUrl("csv://" + setDir()));
    const QMap<QString, QStringList> rows = writtenRows();
    // The writer sorts categories, groups, profiles and parameter keys by name, but keeps a
    // group's units, a profile's included profiles and its included units in the XML's order (B2
    // before B1, R before Q, then B1, A1, B2). The unused category is still written, profile links
    // come before unit links, and the integer Count is written as plain 5.
    const QMap<QString, QStringList> expected = {
        {"categories.csv", {"a,Base,\"\"", "b,Unused,\"\""}},
        {"conformanceunitgroup.csv", {"c,Alpha,\"\"", "d,Beta,\"\""}},
        {"conformanceunit.csv", {"e,c,A1,a,\"\"", "f,d,B2,a,\"\"", "g,d,B1,a,\"\""}},
        {"testcase.csv", {"h,e,t,\"\""}},
        {"testcaseparameter.csv", {"i,h,ClassName,c", "j,h,Count,5", "k,h,FileName,f", "l,h,TestCaseName,n"}},
        {"profile.csv", {"m,P,a,\"\",\"\"", "n,Q,a,\"\",\"\"", "o,R,a,\"\",\"\""}},
        {"profilelinkmap.csv", {"p,m,o,0", "q,m,n,0", "r,m,0,g", "s,m,0,e", "t,m,0,f"}},
    };
    EXPECT_EQ(rows, expected);
    // A second save must give the same rows once ids are lettered and a link file of the same byte
    // size, yet different unit bytes, because fresh GUIDs are generated at every save.
    const qint64 size = QFileInfo(file("profilelinkmap.csv")).size();
    const QByteArray first = readFile(file("conformanceunit.csv"));
    ASSERT_TRUE(project->saveCsv(setDir()));
    EXPECT_EQ(writtenRows(), expected);
    EXPECT_EQ(QFileInfo(file("profilelinkmap.csv")).size(), size);
    EXPECT_NE(readFile(file("conformanceunit.csv")), first) << "new ids at every save";

    ASSERT_TRUE(project->loadFromUrl("csv://" + setDir()));
    // The integer parameter reads back from CSV as the string 5.
    EXPECT_EQ(project->conformanceUnits().value("A1")->testCases()[0]->property("Count"), QVariant(QString("5")));
}

TEST_F(CsvSetTest, UnknownCategoriesFailTheWriter)
{
    loadXml(R"(<Categories><Category name="Base"/></Categories>
      <ConformanceGroups>
        <ConformanceGroup name="A"><ConformanceUnits><ConformanceUnit name="A1" category="Base"/><ConformanceUnit name="A2" category="Gone"/><ConformanceUnit name="A3" category="Base"/></ConformanceUnits></ConformanceGroup>
        <ConformanceGroup name="B"><ConformanceUnits><ConformanceUnit name="B1" category="Base"/></ConformanceUnits></ConformanceGroup>
      </ConformanceGroups>
      <Profiles>
        <Profile name="P" category="Base"><IncludeConformanceUnits><IncludeConformanceUnit name="A2"/></IncludeConformanceUnits>
          <IncludeProfiles><IncludeProfile name="Q"/></IncludeProfiles></Profile>
        <Profile name="Q" category="Gone"/>
      </Profiles>)");
    EXPECT_FALSE(project->saveToUrl("csv://" + setDir()));
    // Only the rows shown are written: A1 and its group A, but not A3, group B or B1; profile P,
    // but not Q, whose category is Gone. P's links to Q and to A2 carry the nil GUID.
    const QMap<QString, QStringList> expected = {
        {"categories.csv", {"a,Base,\"\""}},
        {"conformanceunitgroup.csv", {"b,A,\"\""}},
        {"conformanceunit.csv", {"c,b,A1,a,\"\""}},
        {"testcase.csv", {""}},
        {"testcaseparameter.csv", {""}},
        {"profile.csv", {"d,P,a,\"\",\"\""}},
        {"profilelinkmap.csv", {"e,d,nil,0", "f,d,0,nil"}},
    };
    QMap<QString, QStringList> rows = writtenRows();
    // A default of one empty line makes a header-only file (no entry) and a header plus line break
    // (one empty line) compare alike.
    rows["testcase.csv"] = rows.value("testcase.csv", {""});
    rows["testcaseparameter.csv"] = rows.value("testcaseparameter.csv", {""});
    EXPECT_EQ(rows, expected);
}

TEST_F(CsvSetTest, AFileThatCannotBeWrittenFailsTheSave)
{
    // A directory named profile.csv makes that one file unwritable; the plain file named plain
    // then stands where the second set directory would need its parent.
    QDir().mkpath(file("profile.csv"));
    EXPECT_FALSE(project->saveCsv(setDir()));
    writeFile(path("plain"), "x");
    EXPECT_FALSE(project->saveCsv(path("plain/set"))) << "the directory cannot be made";
}

// Forty profiles, each including the next two: a profile is reached along
// exponentially many paths. Both readers load it, the profile tree holds only
// what has been expanded, and checking the top profile reaches every unit
// and test case through the definitions.
TEST_F(CsvSetTest, ADiamondOfFortyProfilesLoadsThroughBothReadersAndChecksFromTheTop)
{
    // The fixture's model checker expands ten levels on every reset, which
    // is what this test must show does not happen; it checks at the end.
    profileTester.reset();
    // Profile i includes P(i+1) and P(i+2) where they exist, so the paths from P00 to P39 grow
    // like the Fibonacci numbers. Profile names are padded to two digits so that P00 to P39 sort
    // in numeric order, while units are named U0 to U39.
    const int n = 40;
    QByteArray units, profiles;
    for (int i = 0; i < n; ++i) {
        units += QStringLiteral("<ConformanceUnit name=\"U%1\" category=\"Base\"><TestCases><TestCase name=\"T%1\"/>"
                                "</TestCases></ConformanceUnit>")
                     .arg(i)
                     .toUtf8();
        QByteArray includes;
        for (int j = i + 1; j <= i + 2 && j < n; ++j)
            includes += QStringLiteral("<IncludeProfile name=\"P%1\"/>").arg(j, 2, 10, QLatin1Char('0')).toUtf8();
        profiles += QStringLiteral("<Profile name=\"P%1\" category=\"Base\"><IncludeConformanceUnits>"
                                   "<IncludeConformanceUnit name=\"U%2\"/></IncludeConformanceUnits>"
                                   "<IncludeProfiles>%3</IncludeProfiles></Profile>")
                        .arg(i, 2, 10, QLatin1Char('0'))
                        .arg(i)
                        .arg(QString::fromUtf8(includes))
                        .toUtf8();
    }
    loadXml("<ProjectInfo ProjectType=\"ServerProject\"/><Categories><Category name=\"Base\"/></Categories>"
            "<ConformanceGroups><ConformanceGroup name=\"G\"><ConformanceUnits>" +
            units + "</ConformanceUnits></ConformanceGroup></ConformanceGroups><Profiles>" + profiles + "</Profiles>");
    // The set is saved once; the first pass checks the project as the XML reader built it, and the
    // second reloads it from the CSV set.
    ASSERT_TRUE(project->saveToUrl("csv://" + setDir()));

    for (const char* reader : {"xml", "csv"}) {
        SCOPED_TRACE(reader);
        if (QByteArray(reader) == "csv") {
            ASSERT_TRUE(project->loadFromUrl("csv://" + setDir()));
        }
        EXPECT_TRUE(app.entries.isEmpty()) << app.entries.join("\n").toStdString();
        QzibProfileModel* model = project->profileModel();
        const QModelIndex category = model->index(0, 0);
        // All forty profiles sit under the one category Base.
        ASSERT_EQ(model->rowCount(category), n);
        const QModelIndex top = model->index(0, 0, category);
        ASSERT_EQ(top.data().toString(), "P00");
        EXPECT_TRUE(model->hasChildren(top));

        // P00 reaches every profile through its includes, so checking it must check all forty
        // units and their test cases without the tree being expanded.
        ASSERT_TRUE(model->setData(top, Qt::Checked, Qt::CheckStateRole));
        for (int i = 0; i < n; ++i) {
            QzibConformanceUnit* unit = project->conformanceUnits().value(QStringLiteral("U%1").arg(i));
            ASSERT_NE(unit, nullptr);
            EXPECT_TRUE(unit->isChecked()) << i;
            EXPECT_TRUE(unit->testCases().value(0) && unit->testCases()[0]->isChecked()) << i;
        }
        const QModelIndex group = project->conformanceModel()->index(0, 0);
        EXPECT_EQ(group.data(Qt::CheckStateRole).toInt(), Qt::Checked) << "the conformance tree follows";
        // P39 is row n-1 under the category.
        EXPECT_EQ(model->index(n - 1, 0, category).data(Qt::CheckStateRole).toInt(), Qt::Checked)
            << "an unexpanded profile shows what its definitions say";

        // Expanding one level: P01, P02 and U0; P01 shows checked from its
        // definitions, and unchecking its unit U1 leaves P00 partial.
        model->fetchMore(top);
        // P00's children are its included profiles P01 and P02, then its unit U0, so profiles come
        // before units.
        ASSERT_EQ(model->rowCount(top), 3);
        const QModelIndex p01 = model->index(0, 0, top);
        EXPECT_EQ(p01.data().toString(), "P01");
        EXPECT_EQ(model->rowCount(p01), 0) << "not expanded until asked";
        EXPECT_EQ(p01.data(Qt::CheckStateRole).toInt(), Qt::Checked);
        model->fetchMore(p01);
        const QModelIndex u1 = model->index(2, 0, p01);
        ASSERT_EQ(u1.data().toString(), "U1");
        model->setData(u1, Qt::Unchecked, Qt::CheckStateRole);
        EXPECT_FALSE(project->conformanceUnits().value("U1")->isChecked());
        // P00 reaches U1 through P01, so it turns partial.
        EXPECT_EQ(top.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
        EXPECT_EQ(model->index(1, 0, top).data(Qt::CheckStateRole).toInt(), Qt::Checked) << "P02 does not include U1";
        // The tester walks (and so expands) ten levels deep.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
}

// A set of many categories, groups, units and profiles reads back as it was
// written, also with its rows in the reverse of the written name order.
TEST_F(CsvSetTest, ALargeSetReadsBackInEitherRowOrder)
{
    // Unit i goes to category C(i mod 30) and profile i to C(7i mod 30); profile 7, for example,
    // lands in C19, since 49 mod 30 is 19. Each profile includes only the next one, with names
    // padded to three digits, and the last includes none.
    const int n = 300;
    QByteArray categories, units, profiles;
    for (int c = 0; c < 30; ++c)
        categories += QStringLiteral("<Category name=\"C%1\" description=\"d%1\"/>").arg(c).toUtf8();
    for (int i = 0; i < n; ++i) {
        units += QStringLiteral("<ConformanceUnit name=\"U%1\" category=\"C%2\"><TestCases><TestCase name=\"T%1\"/>"
                                "</TestCases></ConformanceUnit>")
                     .arg(i)
                     .arg(i % 30)
                     .toUtf8();
        const QString include =
            i + 1 < n ? QStringLiteral("<IncludeProfile name=\"P%1\"/>").arg(i + 1, 3, 10, QLatin1Char('0'))
                      : QString();
        profiles += QStringLiteral("<Profile name=\"P%1\" category=\"C%2\"><IncludeConformanceUnits>"
                                   "<IncludeConformanceUnit name=\"U%3\"/></IncludeConformanceUnits>"
                                   "<IncludeProfiles>%4</IncludeProfiles></Profile>")
                        .arg(i, 3, 10, QLatin1Char('0'))
                        .arg((i * 7) % 30)
                        .arg(i)
                        .arg(include)
                        .toUtf8();
    }
    loadXml("<ProjectInfo ProjectType=\"ServerProject\"/><Categories>" + categories +
            "</Categories><ConformanceGroups><ConformanceGroup name=\"G\"><ConformanceUnits>" + units +
            "</ConformanceUnits></ConformanceGroup></ConformanceGroups><Profiles>" + profiles + "</Profiles>");
    // What each profile stands for, by name.
    auto describe = [this] {
        QStringList out;
        for (QzibProfile* p : project->profiles()) {
            QStringList parts{p->name(), p->category()};
            for (QzibProfile* inc : p->includedProfiles())
                parts << inc->name();
            for (QzibConformanceUnit* u : p->conformanceUnits())
                parts << u->name() + "/" + u->category() + "/" + u->testCases().value(0)->name();
            out << parts.join(' ');
        }
        for (const auto& c : project->categories())
            out << c.name + "=" + c.description;
        return out;
    };
    const QStringList expected = describe();
    ASSERT_EQ(expected.size(), n + 30);
    ASSERT_TRUE(project->saveToUrl("csv://" + setDir()));

    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "rows reversed" : "rows as written");
        if (reversed) {
            // Only these four files are reversed, each keeping its header in front; the group,
            // test case and parameter files stay as written.
            for (const char* name : {"categories.csv", "conformanceunit.csv", "profile.csv", "profilelinkmap.csv"}) {
                QList<QByteArray> lines = readFile(file(name)).split('\n');
                const QByteArray header = lines.takeFirst();
                std::reverse(lines.begin(), lines.end());
                writeFile(file(name), header + "\n" + lines.join('\n'));
            }
        }
        // Both passes must load without messages and describe the same profiles and categories, so
        // row order within these files does not change the result.
        ASSERT_TRUE(project->loadFromUrl("csv://" + setDir())) << messages().join("\n").toStdString();
        EXPECT_TRUE(app.entries.isEmpty()) << app.entries.join("\n").toStdString();
        EXPECT_EQ(describe(), expected);
    }
}

} // namespace
