// The definition file "kxprofiles.xml" and the exchange targets: fixture
// files read, written back and compared element by element.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtXml/QDomDocument>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibprofilemodel.h"
#include "support/project_fixture.h"
#include "support/xml_canonical.h"

namespace {

using kxtest::canonicalXml;
using kxtest::ProjectTest;

// The expected written form of a fresh project: server type, the writer's own version string and
// three empty sections with size 0. Both sides pass through canonicalXml before comparison.
const QByteArray kEmptyFile =
    R"(<KxProfiles xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="kxprofiles.xsd">
 <ProjectInfo ProjectType="ServerProject" Version="0.9.9.011"/>
 <Categories size="0"/>
 <ConformanceGroups size="0"/>
 <Profiles size="0"/>
</KxProfiles>
)";

// A server project as another tool might have written it: sections and
// entries out of order, attributes the writer drops, a profile that
// includes one defined later.
const QByteArray kServerFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<KxProfiles xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="kxprofiles.xsd">
  <ProjectInfo ProjectType="ServerProject" Version="0.1"/>
  <Categories size="2">
    <Category name="zeta" description="last"/>
    <Category name="Base" description="a &amp; b"/>
  </Categories>
  <ConformanceGroups size="1">
    <ConformanceGroup name="Read" description="reading">
      <ConformanceUnits size="1">
        <ConformanceUnit name="Read Basic" description="d" category="Base" used="TRUE" derived="x">
          <InitTestCase name="init.js" description="">
            <TestCaseParameters size="1">
              <TestCaseParameter key="FileName"><Value type="10" data="Read/Read Basic/Test Cases/init.js" typename="QString"/></TestCaseParameter>
            </TestCaseParameters>
          </InitTestCase>
          <TestCases size="2">
            <TestCase name="001.js" description="first&#10;line">
              <TestCaseParameters size="3">
                <TestCaseParameter key="FileName"><Value type="10" data="Read/Read Basic/Test Cases/001.js" typename="QString"/></TestCaseParameter>
                <TestCaseParameter key="ClassName"><Value type="10" data="QzibScriptTestCase" typename="QString"/></TestCaseParameter>
                <TestCaseParameter key="Count"><Value type="2" data="5" typename="int"/></TestCaseParameter>
              </TestCaseParameters>
            </TestCase>
            <TestCase name="000.js" description=""/>
          </TestCases>
          <CleanupTestCase name="cleanup.js" description=""/>
        </ConformanceUnit>
      </ConformanceUnits>
    </ConformanceGroup>
  </ConformanceGroups>
  <Profiles size="2">
    <Profile name="Standard" description="" category="Base" uri="http://kestrix.org/Profile/Standard">
      <IncludeConformanceUnits size="0"/>
      <IncludeProfiles size="1"><IncludeProfile name="Micro"/></IncludeProfiles>
    </Profile>
    <Profile name="Micro" description="small" category="Base" uri="">
      <IncludeConformanceUnits size="1"><IncludeConformanceUnit name="Read Basic" optional="true" group="Read"/></IncludeConformanceUnits>
    </Profile>
  </Profiles>
</KxProfiles>
)";

// What the writer makes of it: maps in name order, units, test cases and
// includes in their order, parameters by key, "used" always "true".
const QByteArray kServerFileWritten =
    R"(<KxProfiles xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:noNamespaceSchemaLocation="kxprofiles.xsd">
 <ProjectInfo ProjectType="ServerProject" Version="0.9.9.011"/>
 <Categories size="2">
  <Category description="a &amp; b" name="Base"/>
  <Category description="last" name="zeta"/>
 </Categories>
 <ConformanceGroups size="1">
  <ConformanceGroup description="reading" name="Read">
   <ConformanceUnits size="1">
    <ConformanceUnit category="Base" description="d" name="Read Basic" used="true">
     <InitTestCase description="" name="init.js">
      <TestCaseParameters size="1">
       <TestCaseParameter key="FileName">
        <Value data="Read/Read Basic/Test Cases/init.js" type="10" typename="QString"/>
       </TestCaseParameter>
      </TestCaseParameters>
     </InitTestCase>
     <TestCases size="2">
      <TestCase description="first&#10;line" name="001.js">
       <TestCaseParameters size="3">
        <TestCaseParameter key="ClassName">
         <Value data="QzibScriptTestCase" type="10" typename="QString"/>
        </TestCaseParameter>
        <TestCaseParameter key="Count">
         <Value data="5" type="2" typename="int"/>
        </TestCaseParameter>
        <TestCaseParameter key="FileName">
         <Value data="Read/Read Basic/Test Cases/001.js" type="10" typename="QString"/>
        </TestCaseParameter>
       </TestCaseParameters>
      </TestCase>
      <TestCase description="" name="000.js">
       <TestCaseParameters size="0"/>
      </TestCase>
     </TestCases>
     <CleanupTestCase description="" name="cleanup.js">
      <TestCaseParameters size="0"/>
     </CleanupTestCase>
    </ConformanceUnit>
   </ConformanceUnits>
  </ConformanceGroup>
 </ConformanceGroups>
 <Profiles size="2">
  <Profile category="Base" description="small" name="Micro" uri="">
   <IncludeConformanceUnits size="1">
    <IncludeConformanceUnit group="Read" name="Read Basic" optional="false"/>
   </IncludeConformanceUnits>
   <IncludeProfiles size="0"/>
  </Profile>
  <Profile category="Base" description="" name="Standard" uri="http://kestrix.org/Profile/Standard">
   <IncludeConformanceUnits size="0"/>
   <IncludeProfiles size="1">
    <IncludeProfile name="Micro"/>
   </IncludeProfiles>
  </Profile>
 </Profiles>
</KxProfiles>
)";

// Builds a bare document with a root element without schema attributes or XML declaration. An
// empty projectInfo leaves out the ProjectInfo element, so such files show what loading does when
// no project type is given.
QByteArray file(const QByteArray& projectInfo, const QByteArray& body)
{
    return "<KxProfiles>" + projectInfo + body + "</KxProfiles>";
}

// Each saveValue call appends one more Value child, so the string and the int end up as siblings
// in call order, and the second is reached with nextSiblingElement. The tab inside the text must
// come back unchanged. A type attribute that is not a number makes loadValue return false.
TEST(DefinitionValue, TextAndTypedValuesRoundTrip)
{
    QDomDocument doc;
    QDomElement parent = doc.createElement("TestCaseParameter");
    QzibPLProject::saveValue(parent, doc, QVariant(QString("a\tb")));
    QzibPLProject::saveValue(parent, doc, QVariant(5));
    const QDomElement text = parent.firstChildElement("Value");
    EXPECT_EQ(text.attribute("type"), "10");
    EXPECT_EQ(text.attribute("typename"), "QString");
    QVariant v;
    ASSERT_TRUE(QzibPLProject::loadValue(text, v));
    EXPECT_EQ(v, QVariant(QString("a\tb")));
    ASSERT_TRUE(QzibPLProject::loadValue(text.nextSiblingElement("Value"), v));
    EXPECT_EQ(v, QVariant(5));
    QDomElement bad = doc.createElement("Value");
    bad.setAttribute("type", "ten");
    EXPECT_FALSE(QzibPLProject::loadValue(bad, v));
}

// The file must begin directly with the root element, even though files that are read, such as
// kServerFile, may carry a declaration.
TEST_F(ProjectTest, EmptyProjectIsWrittenWithoutDeclaration)
{
    ASSERT_TRUE(project->saveXml(path("kxprofiles.xml")));
    const QByteArray written = readFile(path("kxprofiles.xml"));
    EXPECT_TRUE(written.startsWith("<KxProfiles ")) << "no XML declaration";
    EXPECT_EQ(canonicalXml(written), canonicalXml(kEmptyFile));
}

// Reads kServerFile and then writes it out again to check both the loaded objects and the writer's
// normal form.
TEST_F(ProjectTest, DefinitionFileIsReadAndWrittenBack)
{
    writeFile(path("in.xml"), kServerFile);
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("in.xml")));
    // Type 1 is what an exact "ServerProject" gives, as DefinitionFileEdgeCases shows. The version
    // is kept as read, although the writer later writes its own.
    EXPECT_EQ(project->projectType(), 1);
    EXPECT_EQ(project->version(), "0.1");
    QzibConformanceUnit* unit = project->conformanceUnits().value("Read Basic");
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->initTestCase(), nullptr);
    ASSERT_EQ(unit->testCases().size(), 2);
    // Test cases keep file order, so index 0 is "001.js" and not the alphabetically earlier
    // "000.js". The "&#10;" in its description arrives as a real newline.
    EXPECT_EQ(unit->testCases()[0]->property("Count"), QVariant(5));
    EXPECT_EQ(unit->testCases()[0]->description(), "first\nline");
    // Standard includes Micro, which the file defines later, so includes are resolved only after
    // every profile is known.
    EXPECT_EQ(project->profiles().value("Standard")->includedProfiles(),
              QList<QzibProfile*>{project->profiles().value("Micro")});
    // One top-level row per conformance group.
    EXPECT_EQ(project->conformanceModel()->rowCount(), 1);
    EXPECT_EQ(project->profileModel()->rowCount(), 2); // "zeta Category" and "Base Category"

    // The expected output drops "derived", lowercases "used", sorts parameters by key and gives
    // parameterless test cases an empty TestCaseParameters element.
    ASSERT_TRUE(project->saveToUrl("xml://" + path("out.xml")));
    EXPECT_EQ(canonicalXml(readFile(path("out.xml"))), canonicalXml(kServerFileWritten));
}

// Each project-info variant is loaded over the same unit body, which has init and cleanup cases, a
// "True" with a capital letter and four kinds of faulty or duplicate parameters.
TEST_F(ProjectTest, DefinitionFileEdgeCases)
{
    const QByteArray unit = R"(<ConformanceGroups><ConformanceGroup name="G"><ConformanceUnits>
        <ConformanceUnit name="U" used="True"><InitTestCase name="i"/><TestCases><TestCase name="t">
        <TestCaseParameters><TestCaseParameter key="bad"><Value type="x1" data="1"/></TestCaseParameter>
        <TestCaseParameter key="noconv"><Value type="2" data="abc" typename="int"/></TestCaseParameter>
        <TestCaseParameter key="novalue"/>
        <TestCaseParameter key="k"><Value type="10" data="one"/></TestCaseParameter>
        <TestCaseParameter key="k"><Value type="10" data="two"/></TestCaseParameter>
        </TestCaseParameters></TestCase></TestCases><CleanupTestCase name="c"/></ConformanceUnit>
        </ConformanceUnits></ConformanceGroup></ConformanceGroups>)";
    // type is the projectType() expected after loading. hasInit says whether init and cleanup test
    // cases are kept, which happens only for the server type.
    struct Case {
        const char* name;
        QByteArray info;
        int type;
        bool hasInit;
    } cases[] = {
        {"server", R"(<ProjectInfo ProjectType="ServerProject" Version="7"/>)", 1, true},
        {"other letter case", R"(<ProjectInfo ProjectType="serverproject"/>)", 2, false},
        {"no project type", R"(<ProjectInfo/>)", 2, false},
        {"client", R"(<ProjectInfo ProjectType="ClientProject"/>)", 2, false},
    };
    for (const Case& c : cases) {
        // Resetting to 1 before each load means an expected 2 can only come from the load itself,
        // not from a value left over from an earlier pass.
        project->setProjectType(1);
        writeFile(path("e.xml"), file(c.info, unit));
        ASSERT_TRUE(project->loadFromUrl("xml://" + path("e.xml"))) << c.name;
        EXPECT_EQ(project->projectType(), c.type) << c.name;
        QzibConformanceUnit* u = project->conformanceUnits().value("U");
        ASSERT_NE(u, nullptr);
        // Only the exact, case-sensitive "ServerProject" keeps InitTestCase and CleanupTestCase.
        // Every other value, and no value at all, gives type 2 and drops both.
        EXPECT_EQ(u->initTestCase() != nullptr, c.hasInit) << c.name;
        EXPECT_EQ(u->cleanupTestCase() != nullptr, c.hasInit) << c.name;
        const QzibTestCaseNode* t = u->testCases().value(0);
        ASSERT_NE(t, nullptr);
        // The keys "bad" (type "x1"), "noconv" ("abc" as int) and "novalue" (no Value element) are
        // left out. Only the duplicated "k" remains.
        EXPECT_EQ(t->properties().keys(), QStringList{"k"}) << "bad type, failed conversion and no value left out";
        // Of two parameters with the same key, the later one in the file wins.
        EXPECT_EQ(t->property("k").toString(), "two");
    }
    // The project now holds the last case, the client one, so the written file must have no init
    // test case.
    ASSERT_TRUE(project->saveXml(path("e2.xml")));
    const QByteArray written = readFile(path("e2.xml"));
    // Writing follows the project type, so the dropped init case cannot return on save.
    EXPECT_FALSE(written.contains("InitTestCase")) << "a client project's file";
    EXPECT_TRUE(written.contains("used=\"true\""));
    EXPECT_FALSE(written.contains("derived"));
}

// Checks what happens when names repeat and when references point at nothing.
TEST_F(ProjectTest, ReferencesNamesakesAndCategories)
{
    const QByteArray body =
        R"(<Categories><Category name="C" description="one"/><Category name="C" description="two"/></Categories>
        <ConformanceGroups>
          <ConformanceGroup name="G" description="first"><ConformanceUnits><ConformanceUnit name="U" description="early"/></ConformanceUnits></ConformanceGroup>
          <ConformanceGroup name="G" description="second"><ConformanceUnits><ConformanceUnit name="U" description="late"/></ConformanceUnits></ConformanceGroup>
        </ConformanceGroups>
        <Profiles>
          <Profile name="P" category="C"><IncludeConformanceUnits>
            <IncludeConformanceUnit name="U" group="nogroup"/><IncludeConformanceUnit name="missing" group="G"/>
          </IncludeConformanceUnits><IncludeProfiles><IncludeProfile name="nothing"/></IncludeProfiles></Profile>
        </Profiles>)";
    writeFile(path("r.xml"), file("", body));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("r.xml")));
    // Two categories named "C" merge into one entry, and the later description replaces the
    // earlier.
    EXPECT_EQ(project->categories().size(), 1);
    EXPECT_EQ(project->categories().value("C").description, "two");
    EXPECT_EQ(project->profileModel()->rowCount(), 2) << "the name is handed over twice";
    // The later group "G" and the later unit "U" replace their namesakes in the maps.
    EXPECT_EQ(project->conformanceGroups().value("G")->description(), "second");
    QzibConformanceUnit* late = project->conformanceUnits().value("U");
    EXPECT_EQ(late->description(), "late");
    // The include with group "nogroup" still finds "U" through the unit map and gets the late one.
    // The include of "missing" and the included profile "nothing" are dropped without failing the
    // load.
    EXPECT_EQ(project->profiles().value("P")->conformanceUnits(), QList<QzibConformanceUnit*>{late});
    EXPECT_EQ(project->conformanceModel()->rowCount(), 1);

    ASSERT_TRUE(project->saveXml(path("r2.xml")));
    const QByteArray written = readFile(path("r2.xml"));
    // The merged category is written once.
    EXPECT_EQ(written.count("<Category "), 1);
    // Replaced namesakes are freed by the next clear (the leak check sees it).
    project->clear();
    EXPECT_TRUE(project->conformanceUnits().isEmpty());
}

TEST_F(ProjectTest, ASecondLoadAndSaveGivesTheSameFile)
{
    // The first group "G" is replaced by an empty namesake: its unit U is in
    // no written group, so an include of U cannot be written either.
    const QByteArray body = R"(<Categories><Category name="C"/></Categories><ConformanceGroups>
        <ConformanceGroup name="G"><ConformanceUnits><ConformanceUnit name="U"/></ConformanceUnits></ConformanceGroup>
        <ConformanceGroup name="G"/></ConformanceGroups>
        <Profiles><Profile name="P" category="C"><IncludeConformanceUnits><IncludeConformanceUnit name="U" group="G"/>
        </IncludeConformanceUnits></Profile></Profiles>)";
    writeFile(path("in.xml"), file("", body));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("in.xml")));
    ASSERT_TRUE(project->saveXml(path("first.xml")));
    // Because U belongs to no written group, its include vanishes on the first save.
    EXPECT_FALSE(readFile(path("first.xml")).contains("IncludeConformanceUnit "));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("first.xml")));
    ASSERT_TRUE(project->saveXml(path("second.xml")));
    // The bytes themselves are compared, not canonical forms: a file the writer produced must
    // survive another load and save without any change.
    EXPECT_EQ(readFile(path("first.xml")), readFile(path("second.xml")));
}

// Two groups each hold a unit "U". An include is resolved inside its named group when that group
// exists, and otherwise through the unit map, which holds B's unit because B comes later.
TEST_F(ProjectTest, AnIncludeTakesTheUnitOfItsGroupAmongNamesakes)
{
    const QByteArray body = R"(<Categories><Category name="C"/></Categories><ConformanceGroups>
        <ConformanceGroup name="A"><ConformanceUnits><ConformanceUnit name="U" description="in A"/></ConformanceUnits></ConformanceGroup>
        <ConformanceGroup name="B"><ConformanceUnits><ConformanceUnit name="U" description="in B"/></ConformanceUnits></ConformanceGroup>
        </ConformanceGroups>
        <Profiles><Profile name="P" category="C"><IncludeConformanceUnits><IncludeConformanceUnit name="U" group="A"/>
        <IncludeConformanceUnit name="U" group="none"/></IncludeConformanceUnits></Profile></Profiles>)";
    writeFile(path("in.xml"), file("", body));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("in.xml")));
    const QList<QzibConformanceUnit*> units = project->profiles().value("P")->conformanceUnits();
    // Both includes are kept, in file order, even though they name the same unit.
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(units[0]->description(), "in A");
    EXPECT_EQ(units[1]->description(), "in B") << "no such group: the unit map's";
}

// A includes B and itself, and B includes A.
TEST_F(ProjectTest, IncludeCyclesAreDropped)
{
    const QByteArray body = R"(<Categories><Category name="C"/></Categories><Profiles>
        <Profile name="A" category="C"><IncludeProfiles><IncludeProfile name="B"/><IncludeProfile name="A"/></IncludeProfiles></Profile>
        <Profile name="B" category="C"><IncludeProfiles><IncludeProfile name="A"/></IncludeProfiles></Profile>
        </Profiles>)";
    writeFile(path("c.xml"), file("", body));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("c.xml")));
    QzibProfile* a = project->profiles().value("A");
    QzibProfile* b = project->profiles().value("B");
    // The self-include is dropped and B stays in A's list.
    EXPECT_EQ(a->includedProfiles(), QList<QzibProfile*>{b});
    EXPECT_TRUE(b->includedProfiles().isEmpty()) << "B including A would close the cycle";
    // C Category > {A > B, B}
    const QModelIndex cat = project->profileModel()->index(0, 0);
    EXPECT_EQ(project->profileModel()->rowCount(cat), 2);
}

// A server unit may have a cleanup case without an init case.
TEST_F(ProjectTest, ServerUnitsWithoutInitOrCleanupAreWrittenWithoutThem)
{
    writeFile(path("s.xml"), file(R"(<ProjectInfo ProjectType="ServerProject"/>)",
                                  R"(<ConformanceGroups><ConformanceGroup name="G"><ConformanceUnits>
        <ConformanceUnit name="U"><TestCases><TestCase name="t"/></TestCases><CleanupTestCase name="c"/></ConformanceUnit>
        </ConformanceUnits></ConformanceGroup></ConformanceGroups>)"));
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("s.xml")));
    ASSERT_TRUE(project->saveXml(path("s2.xml")));
    const QByteArray written = readFile(path("s2.xml"));
    // No empty InitTestCase is invented for the missing one, while the cleanup case is kept.
    EXPECT_FALSE(written.contains("InitTestCase"));
    EXPECT_TRUE(written.contains("<CleanupTestCase "));
}

// A value is read only in a type whose text the file holds; any other type
// number (a font, a list, a type the program does not know) leaves that one
// parameter out with a message naming file and line, and the rest loads.
TEST_F(ProjectTest, ValuesOfTypesTheFileDoesNotHoldAreLeftOutWithTheirLine)
{
    // kept says whether a parameter of that type number should survive loading. The test cases
    // listed first are expected to be read, the rest refused.
    struct Case {
        int type;
        const char* data;
        bool kept;
    } cases[] = {{1, "true", true},
                 {2, "5", true},
                 {4, "-7", true},
                 {6, "2.5", true},
                 {10, "text", true},
                 {12, "raw", true},
                 {16, "2024-01-02T03:04:05.000", true},
                 {64, "Sans,9", false},
                 {11, "a", false},
                 {8, "", false},
                 {7, "c", false},
                 {1024, "x", false},
                 {-1, "x", false}};
    QByteArray parameters;
    for (const Case& c : cases)
        parameters += QStringLiteral("\n<TestCaseParameter key=\"k%1\"><Value type=\"%1\" data=\"%2\" typename=\"T\"/>"
                                     "</TestCaseParameter>")
                          .arg(c.type)
                          .arg(c.data)
                          .toUtf8();
    // The "after" test case comes after all the refused parameters, and its presence shows that
    // loading did not stop at them.
    writeFile(path("v.xml"), R"(<KxProfiles><ProjectInfo ProjectType="ServerProject"/>
<ConformanceGroups><ConformanceGroup name="G"><ConformanceUnits><ConformanceUnit name="U"><TestCases>
<TestCase name="t"><TestCaseParameters>)" +
                                 parameters + R"(
</TestCaseParameters></TestCase><TestCase name="after"/></TestCases></ConformanceUnit></ConformanceUnits>
</ConformanceGroup></ConformanceGroups></KxProfiles>)");
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("v.xml")));
    QzibConformanceUnit* unit = project->conformanceUnits().value("U");
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->testCases().size(), 2) << "the rest of the file loads";
    QzibTestCaseNode* tc = unit->testCases()[0];
    int refused = 0;
    // The index is needed for the expected line number in the message.
    for (int i = 0; i < int(sizeof cases / sizeof cases[0]); ++i) {
        const Case& c = cases[i];
        bool found = false;
        // The found flag tells a missing parameter apart from one whose value happens to be empty.
        const QVariant v = tc->property(QStringLiteral("k%1").arg(c.type), &found);
        EXPECT_EQ(found, c.kept) << c.type;
        if (c.kept) {
            // A kept value must come back with exactly the stored type number and with the file's
            // text as its string form.
            EXPECT_EQ(int(v.type()), c.type);
            EXPECT_EQ(v.toString(), QString::fromUtf8(c.data));
        } else {
            // Line 4 holds the first parameter, one line each.
            const QString line = QStringLiteral("v.xml:%1: the value of parameter \"k%2\"").arg(4 + i).arg(c.type);
            EXPECT_EQ(app.entries.filter(line).size(), 1) << line.toStdString() << "\n"
                                                          << app.entries.join("\n").toStdString();
            ++refused;
        }
    }
    // Every message belongs to a refused parameter, with exactly one each and nothing else logged:
    // here 6.
    EXPECT_EQ(app.entries.size(), refused);
}

// Covers a missing file, three damaged files and a file with a foreign root element.
TEST_F(ProjectTest, ReadFailuresAndWrongRoot)
{
    EXPECT_FALSE(project->loadFromUrl("xml://" + path("absent.xml")));
    ASSERT_EQ(app.entries.size(), 1);
    // Each entry has the form number|function|text. A missing file yields exactly one entry, which
    // names the full path.
    EXPECT_EQ(app.entries[0], "100|QzibPLProject::loadXml|Cannot open file " + path("absent.xml"));

    // A file that is not well-formed is refused with its place, among other
    // damage one that holds a character the file cannot hold.
    const struct {
        const char* text;
        const char* message;
    } damaged[] = {
        {"<KxProfiles><Categories></KxProfiles>", ":1: the file is not well-formed XML ("},
        {"<KxProfiles>\n<Categories><Category name=\"a&#7;b\"/></Categories></KxProfiles>",
         ":2: the file is not well-formed XML (Invalid character reference.); nothing was read"},
        {"<KxProfiles>\n\n<Categories><Category name=\"a\x07"
         "b\"/></Categories></KxProfiles>",
         ":3: the file is not well-formed XML ("},
    };
    for (const auto& d : damaged) {
        app.entries.clear();
        writeFile(path("bad.xml"), d.text);
        EXPECT_FALSE(project->loadFromUrl("xml://" + path("bad.xml")));
        ASSERT_EQ(app.entries.size(), 1) << d.text;
        // The message starts with the path and the line of the damage. Only the second case checks
        // the parser's own text and the "nothing was read" ending.
        EXPECT_TRUE(app.entries[0].startsWith("100|QzibPLProject::loadXml|" + path("bad.xml") + d.message))
            << app.entries[0].toStdString();
        // A refused file loads nothing, not even the part that came before the damage.
        EXPECT_TRUE(project->categories().isEmpty());
    }

    // Setting type 2 first shows that the ServerProject info inside a foreign root is not read.
    project->setProjectType(2);
    writeFile(path("other.xml"), R"(<Other><ProjectInfo ProjectType="ServerProject"/></Other>)");
    // A wrong root element still counts as a successful load, but nothing is taken from it.
    EXPECT_TRUE(project->loadFromUrl("xml://" + path("other.xml")));
    EXPECT_EQ(project->projectType(), 2);
    EXPECT_TRUE(project->categories().isEmpty());
}

// Neither failing target may disturb what already exists at the path.
TEST_F(ProjectTest, AFailedWriteKeepsTheOldFile)
{
    writeFile(path("keep.xml"), "old");
    // A directory with an .xml name must make saveXml fail and must remain a directory.
    QDir(tmp.path()).mkdir("dir.xml");
    EXPECT_FALSE(project->saveXml(path("dir.xml")));
    EXPECT_TRUE(QFileInfo(path("dir.xml")).isDir());
    // A path below a regular file cannot be created, and keep.xml keeps its old content.
    EXPECT_FALSE(project->saveXml(path("keep.xml/sub.xml")));
    EXPECT_EQ(readFile(path("keep.xml")), "old");
}

TEST_F(ProjectTest, ExchangeTargets)
{
    // The file lies in a directory named "a:", so the path contains a colon that any URL parsing
    // must not mistake for a scheme.
    writeFile(path("a:/b.xml"), kServerFile);
    struct Case {
        QString target;
        bool ok;
    } cases[] = {
        {"xml://", false},
        {"XML://" + path("a:/b.xml"), false},
        {"Csv://" + tmp.path(), false},
        {"mysql://localhost/db", false},
        {path("a:/b.xml"), false},
        {"xml://" + tmp.path() + "/a://b.xml", true}, // a further "://" stays part of the path
    };
    // Loading and saving are expected to accept and refuse the same targets.
    for (const Case& c : cases) {
        EXPECT_EQ(project->loadFromUrl(c.target), c.ok) << c.target.toStdString();
        // Groups exist exactly when the load succeeded, since kServerFile has one group.
        EXPECT_EQ(project->conformanceGroups().isEmpty(), !c.ok);
        EXPECT_EQ(project->saveToUrl(c.target), c.ok) << c.target.toStdString();
    }
    // A refused scheme must not write the file, even when the path looks like an XML file.
    EXPECT_FALSE(project->saveToUrl("mysql://" + path("m.xml")));
    EXPECT_FALSE(QFileInfo::exists(path("m.xml")));
}

// Loading definitions leaves the settings and trace data alone and marks only the definitions as
// unsaved.
TEST_F(ProjectTest, ImportReplacesOnlyTheDefinitions)
{
    writeFile(path("in.xml"), kServerFile);
    // One settings row and one trace record are added beforehand, so that any clearing by the load
    // would show up as a changed count.
    env.settings->model.appendRow(new QStandardItem("setting"));
    env.trace->records << "call";
    ASSERT_TRUE(project->loadFromUrl("xml://" + path("in.xml")));
    EXPECT_EQ(env.settings->model.rowCount(), 1);
    EXPECT_EQ(env.trace->records.size(), 1);
    // None of the other data may be marked changed by the import.
    EXPECT_FALSE(project->resultModel()->isModified() || env.trace->modified || env.settings->modified);
    EXPECT_TRUE(project->isModified()) << "the new definitions are still to be saved";

    // Saving to a target changes nothing of the project.
    project->conformanceModel()->setModified(false);
    // The flag was cleared first, so a clean isModified() afterwards shows that saveToUrl marks
    // nothing. The unchanged group count shows that the definitions stay loaded.
    ASSERT_TRUE(project->saveToUrl("xml://" + path("copy.xml")));
    EXPECT_FALSE(project->isModified());
    EXPECT_EQ(project->conformanceGroups().size(), 1);
}

} // namespace
