// The test-script exchange file: export, import and their silent failures.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "support/project_fixture.h"
#include "support/xml_canonical.h"

namespace {

using kxtest::ProjectTest;
using kxtest::ScriptedPrompter;

// The description holds escaped angle brackets, which must reach the export and the import dialog.
// The initialise and clean-up entries have no parameters.
const QByteArray kProject = R"(<KxProfiles><ProjectInfo ProjectType="ServerProject"/><ConformanceGroups>
  <ConformanceGroup name="G"><ConformanceUnits><ConformanceUnit name="U">
    <InitTestCase name="init.js"/>
    <TestCases><TestCase name="a.js" description="d &lt;1&gt;"><TestCaseParameters>
      <TestCaseParameter key="FileName"><Value type="10" data="G/U/Test Cases/a.js"/></TestCaseParameter>
    </TestCaseParameters></TestCase></TestCases>
    <CleanupTestCase name="cleanup.js"/>
  </ConformanceUnit></ConformanceUnits></ConformanceGroup>
</ConformanceGroups></KxProfiles>)";

// Quotes, an ampersand, angle brackets, a tab and a CR LF line end. Each must survive the export's
// attribute escaping and come back byte for byte on import.
const QByteArray kScript = "var a = \"x\" & 'y';\n\tif (a < b && c > d) {\r\n}\n";

class ScriptExchangeTest : public ProjectTest {
protected:
    void SetUp() override
    {
        ProjectTest::SetUp();
        writeFile(path("kxprofiles.xml"), kProject);
        ASSERT_TRUE(project->loadFromUrl("xml://" + path("kxprofiles.xml")));
        writeFile(path("maintree/G/U/Test Cases/a.js"), kScript);
    }
    QzibConformanceModel* model() { return project->conformanceModel(); }
    // Rows of this node: init.js, a.js, cleanup.js, and any imported script is inserted before
    // cleanup.js.
    QModelIndex folder() { return model()->index(0, 0, model()->index(0, 0, model()->index(0, 0))); }
    QStringList folderTexts()
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(folder()); ++r)
            out << model()->index(r, 0, folder()).data().toString();
        return out;
    }
    // Queues the answer for the save prompt, then exports row 1, which is a.js.
    void exportA(const QString& target)
    {
        env.prompts.fileNames.push_back(target);
        project->exportTestScript(model()->index(1, 0, folder()));
    }
    // Queues the file for the open prompt and one dialog answer. The answer keeps the proposed
    // name unless `name` is given; the prompter then normalises it, so "copy" becomes "copy.js".
    void import(const QString& file, const QString& name = QString())
    {
        env.prompts.fileNames.push_back(file);
        env.prompts.dialogAnswers.push_back([name](QzibScriptLibInfo& r) {
            if (!name.isEmpty())
                r.name = name;
            return true;
        });
        project->importTestScript(folder());
    }
};

TEST_F(ScriptExchangeTest, ExportedFileCarriesNameDescriptionAndScript)
{
    exportA(path("a.xml"));
    const QByteArray written = readFile(path("a.xml"));
    EXPECT_TRUE(written.startsWith("<KxScriptExport ")) << "no XML declaration";
    EXPECT_EQ(written.count("<TestScriptInfo "), 1);
    EXPECT_EQ(kxtest::canonicalXml(written),
              kxtest::canonicalXml("<KxScriptExport xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"kxscriptexport.xsd\">\n"
                                   " <TestScriptInfo name=\"a.js\" description=\"d &lt;1&gt;\" scriptsource=\"var a = "
                                   "&quot;x&quot; &amp; 'y';&#10;&#9;if (a &lt; b &amp;&amp; c &gt; d) "
                                   "{&#13;&#10;}&#10;\"/>\n</KxScriptExport>\n"));
    // The save prompt came first, before any dialog.
    EXPECT_EQ(env.prompts.shown.first(), "save|Path for saving the xml file");

    // Imported again under another name: the same text, before the clean-up.
    import(path("a.xml"), "copy");
    EXPECT_EQ(env.prompts.shown.last(), "open|Xml File to import");
    // The dialog received the name and the unescaped description from the file.
    EXPECT_EQ(env.prompts.dialogs.back().name, "a.js");
    EXPECT_EQ(env.prompts.dialogs.back().description, "d <1>");
    EXPECT_EQ(readFile(path("maintree/G/U/Test Cases/copy.js")), kScript);
    EXPECT_EQ(folderTexts(), (QStringList{"init.js", "a.js", "copy.js", "cleanup.js"}));
    // Row 2 is the imported copy.js; import set both parameters on its definition.
    auto* tc = dynamic_cast<QzibTestCaseNode*>(model()->nodeFromIndex(model()->index(2, 0, folder()))->definition());
    EXPECT_EQ(tc->property("FileName").toString(), "G/U/Test Cases/copy.js");
    EXPECT_EQ(tc->property("ClassName").toString(), "QzibScriptTestCase");
}

TEST_F(ScriptExchangeTest, ImportUsesTheFirstInfoAndProposesAScriptName)
{
    writeFile(path("in.xml"), "<KxScriptExport><Other/><TestScriptInfo name=\"my test\" scriptsource=\"one\"/>"
                              "<TestScriptInfo name=\"second\" scriptsource=\"two\"/></KxScriptExport>");
    import(path("in.xml"));
    // Only the first TestScriptInfo is used, and <Other/> is skipped. "my test" loses its blank
    // and gains ".js", giving "mytest.js".
    EXPECT_EQ(env.prompts.dialogs.back().name, "mytest.js");
    // The dialog gets the node's current rows as names in use.
    EXPECT_EQ(env.prompts.dialogs.back().existingNames, (QStringList{"init.js", "a.js", "cleanup.js"}));
    EXPECT_EQ(readFile(path("maintree/G/U/Test Cases/mytest.js")), "one");

    // The same name again: the unlisted-file rule does not apply, the dialog
    // refuses the name in use.
    import(path("in.xml"));
    // The proposed "mytest.js" now matches a name in use, so the scripted dialog refuses it and
    // the import stops.
    EXPECT_EQ(env.prompts.shown.last(), "dialog refused|mytest.js");
}

TEST_F(ScriptExchangeTest, SilentFailures)
{
    // The row count before any import, to compare against after each bad file.
    const int rows = folderTexts().size();
    struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"other root", "<Other><TestScriptInfo name=\"x\"/></Other>"},
        {"no info", "<KxScriptExport/>"},
        {"info not directly below the root", "<KxScriptExport><A><TestScriptInfo name=\"x\"/></A></KxScriptExport>"},
        {"not well-formed", "<KxScriptExport><TestScriptInfo name=\"x\"/>"},
    };
    // Each malformed file must add no row and create no script. The unused dialog answer is
    // cleared, so it cannot answer the next case's dialog.
    for (const Case& c : cases) {
        writeFile(path("bad.xml"), c.content);
        import(path("bad.xml"));
        EXPECT_EQ(folderTexts().size(), rows) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path("maintree/G/U/Test Cases/x.js"))) << c.name;
        env.prompts.dialogAnswers.clear();
    }
    // None of these failures wrote a log entry.
    EXPECT_TRUE(app.entries.isEmpty());

    import(path("absent.xml"));
    // A missing file is the only one of these failures that is logged: level 100, with the method
    // as source.
    EXPECT_EQ(app.entries, QStringList{"100|QzibPLProject::importTestScript|Cannot open file " + path("absent.xml")});

    // A file is queued, but the target is a top-level row, not a node that holds test cases, so
    // only the internal-error warning is shown.
    env.prompts.fileNames.push_back(path("in.xml"));
    project->importTestScript(model()->index(0, 0));
    EXPECT_EQ(env.prompts.shown.last(), "warning|Internal error.|importTestScript() pParentNode==0");

    // Export: no choice, a deleted script, a path that leaves maintree.
    project->exportTestScript(model()->index(1, 0, folder()));
    QFile::remove(path("maintree/G/U/Test Cases/a.js"));
    exportA(path("gone.xml"));
    EXPECT_FALSE(QFileInfo::exists(path("gone.xml")));
    writeFile(path("secret.txt"), "secret");
    auto* tc = dynamic_cast<QzibTestCaseNode*>(model()->nodeFromIndex(model()->index(1, 0, folder()))->definition());
    // Resolved under maintree, "../secret.txt" is the project directory's secret.txt written
    // above, which lies outside maintree.
    tc->setProperty("FileName", "../secret.txt");
    exportA(path("leak.xml"));
    EXPECT_FALSE(QFileInfo::exists(path("leak.xml")));
    exportA(path("dir.xml/x.xml"));
}

} // namespace
