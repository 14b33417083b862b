// The result model kept in "results.xml" through the XML storage plug-in: a
// file read and written again comes out the same; a malformed file leaves
// the model as it was.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QPluginLoader>
#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>

#include "qzibstorageengineinterface.h"
#include "qzibstoredresultmodel.h"

namespace {

// Same once-per-process loader as in the other storage tests: the static QPluginLoader is built on
// the first call, and null means the plug-in is unusable.
QzibStorageEngineInterface* xmlStorage()
{
    static QPluginLoader loader(QStringLiteral(KX_XML_STORAGE_PLUGIN));
    return qobject_cast<QzibStorageEngineInterface*>(loader.instance());
}

// Returns the whole file, or an empty array when it cannot be opened. A missing output file then
// shows up as a failed comparison, not as an error inside the helper.
QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// In a void helper, ASSERT_TRUE returns only from the helper, so the calling test goes on and
// later fails on the missing content.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// This text must equal byte for byte what save writes back: declaration, one space of indent per
// level, attribute order and escaped entities. The round-trip test compares the saved file with
// it. The tree is Run 1 > Attribute Services > 001.js > Error > check(), plus an empty Run 2.
const char kResults[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<KxStorage kind=\"results\" version=\"1\">\n"
    " <Result name=\"Run 1\" time=\"2026-12-12T10:00:00.123\" message=\"\" type=\"0\">\n"
    "  <Result name=\"Attribute Services\" time=\"2026-12-12T10:00:00.200\" message=\"group\" type=\"0\">\n"
    "   <Result name=\"001.js\" time=\"2026-12-12T10:00:01.000\" message=\"reads &amp; checks\" status=\"Good (0x00000000)\" type=\"0\">\n"
    "    <Result name=\"Error\" time=\"2026-12-12T10:00:01.500\" message=\"value &lt;2&gt;\" status=\"BadTimeout (0x800a0000)\" type=\"0\">\n"
    "     <Result name=\"check()\" time=\"2026-12-12T10:00:01.500\" message=\"\" type=\"6\" function=\"check\" file=\"maintree/a/001.js\" line=\"12\"/>\n"
    "    </Result>\n"
    "   </Result>\n"
    "  </Result>\n"
    " </Result>\n"
    " <Result name=\"Run 2\" time=\"2026-12-12T11:00:00.000\" message=\"\" type=\"5\"/>\n"
    "</KxStorage>\n";

TEST(StoredResults, FileReadAndWrittenAgainComesOutTheSame)
{
    QzibStorageEngineInterface* storage = xmlStorage();
    ASSERT_NE(storage, nullptr);
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.xml"));
    const QString out = dir.filePath(QStringLiteral("results.xml"));
    writeFile(in, kResults);

    QzibStoredResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(storage->load(&model, in));
    ASSERT_EQ(model.rowCount(), 2);
    // Walks four levels down first rows: Run 1, Attribute Services, 001.js, and then Error.
    const QModelIndex report = model.index(0, 0, model.index(0, 0, model.index(0, 0, model.index(0, 0))));
    EXPECT_EQ(report.data().toString(), QStringLiteral("Error"));
    // Columns 2 and 3 hold the message and status text, with "&lt;" and "&gt;" decoded back to
    // angle brackets on load.
    EXPECT_EQ(model.index(report.row(), 2, report.parent()).data().toString(), QStringLiteral("value <2>"));
    EXPECT_EQ(model.index(report.row(), 3, report.parent()).data().toString(),
              QStringLiteral("BadTimeout (0x800a0000)"));
    // The innermost row, the only one with function, file and line attributes, must load as a
    // QzibBackTraceResultNode. dynamic_cast gives null for any other node class, which fails the
    // ASSERT.
    const auto* backTrace = dynamic_cast<QzibBackTraceResultNode*>(model.nodeFromIndex(model.index(0, 0, report)));
    ASSERT_NE(backTrace, nullptr);
    EXPECT_EQ(backTrace->fileName(), QStringLiteral("maintree/a/001.js"));
    EXPECT_EQ(backTrace->lineNumber(), 12);
    EXPECT_EQ(model.nodeFromIndex(model.index(0, 0))->type(), 0);

    ASSERT_TRUE(storage->save(&model, out));
    // Saving must reproduce the input exactly, which covers escaping, indentation, attribute order
    // and millisecond times.
    EXPECT_EQ(fileText(out), QByteArray(kResults));

    // The flag is cleared first so the check after clear() shows that clear itself marks the model
    // modified.
    model.setModified(false);
    model.clear();
    EXPECT_TRUE(model.isModified());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(StoredResults, MalformedFilesLeaveTheModelAsItWas)
{
    QzibStorageEngineInterface* storage = xmlStorage();
    ASSERT_NE(storage, nullptr);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.xml"));
    writeFile(good, kResults);
    QzibStoredResultModel model;
    ASSERT_TRUE(storage->load(&model, good));

    // Builds 100 nested Result elements. This depth must be refused like the other malformed
    // files.
    QByteArray deep = "<KxStorage kind=\"results\" version=\"1\">";
    for (int i = 0; i < 100; ++i)
        deep += "<Result name=\"n\" message=\"\" type=\"5\">";
    for (int i = 0; i < 100; ++i)
        deep += "</Result>";
    deep += "</KxStorage>";
    // In order, the cases are: an unaccepted type number, an unparsable time, an unknown element,
    // an unclosed document, a wrong kind, version 2, a non-numeric line, and the deep nesting.
    const QByteArray cases[] = {
        "<KxStorage kind=\"results\" version=\"1\"><Result name=\"x\" message=\"\" type=\"9\"/></KxStorage>",
        "<KxStorage kind=\"results\" version=\"1\"><Result name=\"x\" time=\"yesterday\" type=\"1\"/></KxStorage>",
        "<KxStorage kind=\"results\" version=\"1\"><Other/></KxStorage>",
        "<KxStorage kind=\"results\" version=\"1\"><Result name=\"x\" type=\"1\">",
        "<KxStorage kind=\"settings\" version=\"1\"></KxStorage>",
        "<KxStorage kind=\"results\" version=\"2\"></KxStorage>",
        "<KxStorage kind=\"results\" version=\"1\"><Result name=\"x\" type=\"1\" file=\"f\" line=\"l\"/></KxStorage>",
        deep,
    };
    const QString bad = dir.filePath(QStringLiteral("bad.xml"));
    for (const QByteArray& text : cases) {
        writeFile(bad, text);
        EXPECT_FALSE(storage->load(&model, bad)) << text.constData();
        // Every refused load must leave good.xml's two top rows, so the model is not cleared or
        // partly filled before the file is known to be valid.
        EXPECT_EQ(model.rowCount(), 2);
    }
}

} // namespace
