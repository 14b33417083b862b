// The CSV file class: quoting on writing, and the reader's handling of
// quotes, separators, line breaks and line numbers, as file bytes mapped to
// header, fields and line ranges.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "qzibcsvfile.h"

namespace {

// Each test gets a fresh temporary directory; write and bytes both work on f.csv inside it, so a
// test can hand the class raw bytes to read or check the exact bytes the class wrote.
class CsvFileTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes)
    {
        const QString p = dir.filePath("f.csv");
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    }
    QByteArray bytes()
    {
        QFile f(dir.filePath("f.csv"));
        // A file that cannot be opened reads as an empty array, so these comparisons cannot tell a
        // missing file from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QList<QStringList> rows(const QzibCsvFile& csv)
    {
        QList<QStringList> out;
        for (int i = 0; i < csv.rowCount(); ++i)
            out << csv.row(i)->fields();
        return out;
    }
    QTemporaryDir dir;
};

TEST_F(CsvFileTest, WritingQuotesOnlyFieldsThatNeedIt)
{
    QzibCsvFile csv(dir.filePath("f.csv"));
    csv.setHeader({"ID", "Name"});
    csv.addRow({"1", "a b", ""});
    csv.addRow({"say \"hi\"", "x\ny", "t\tz", "c,d", "cr\r"});
    ASSERT_TRUE(csv.write());
    // The bytes show the quoting rules: a field with a blank, quote, line feed, tab or comma is
    // quoted, an empty field becomes "", inner quotes are doubled, a lone carriage return is
    // written bare, a row may hold more fields than the header, and the last row ends without a
    // line break.
    EXPECT_EQ(bytes(), QByteArray("ID,Name\n1,\"a b\",\"\"\n\"say \"\"hi\"\"\",\"x\ny\",\"t\tz\",\"c,d\",cr\r"));

    QzibCsvFile back(dir.filePath("f.csv"));
    ASSERT_TRUE(back.read());
    EXPECT_EQ(back.header(), (QStringList{"ID", "Name"}));
    ASSERT_EQ(back.rowCount(), 2);
    EXPECT_EQ(back.row(0)->fields(), (QStringList{"1", "a b", ""}));
    EXPECT_EQ(back.row(1)->field(0), "say \"hi\"");
    EXPECT_EQ(back.row(1)->field(1), "x\ny");
    EXPECT_EQ(back.row(1)->lineRange(), "3-4");
}

TEST_F(CsvFileTest, HeaderOnlyAndEmptyHeaderWrites)
{
    QzibCsvFile csv(dir.filePath("f.csv"));
    csv.setHeader({"A"});
    ASSERT_TRUE(csv.write());
    // A header alone is written without a trailing line break.
    EXPECT_EQ(bytes(), QByteArray("A"));
    // An empty header leaves the existing file as it was.
    QzibCsvFile empty(dir.filePath("f.csv"));
    empty.addRow({"x"});
    EXPECT_FALSE(empty.write());
    EXPECT_EQ(bytes(), QByteArray("A"));
}

TEST_F(CsvFileTest, AFailedWriteKeepsTheOldFile)
{
    // The target's directory is a file: nothing can be written there.
    write("old");
    // The target path runs through f.csv, which is a file, so no directory can hold the new file.
    QzibCsvFile csv(dir.filePath("f.csv/x.csv"));
    csv.setHeader({"A"});
    EXPECT_FALSE(csv.write());
    EXPECT_EQ(bytes(), QByteArray("old"));
}

TEST_F(CsvFileTest, ReadingRecords)
{
    struct Case {
        const char* name;
        QByteArray file;
        QList<QStringList> rows;
        QStringList lineRanges;
    } cases[] = {
        {"empty middle field", "H\na,,b", {{"a", "", "b"}}, {"2"}},
        {"separator at the end", "H\na,b,", {{"a", "b", ""}}, {"2"}},
        {"one field", "H\na", {{"a"}}, {"2"}},
        {"quoted then plain", "H\n\"x\",y", {{"x", "y"}}, {"2"}},
        {"blanks after the closing quote", "H\n\"x\"  ,y", {{"x", "y"}}, {"2"}},
        {"blanks before the opening quote", "H\n  \"x\",y", {{"x", "y"}}, {"2"}},
        {"unquoted fields keep blanks", "H\na , b", {{"a ", " b"}}, {"2"}},
        {"empty line", "H\n\nz", {{}, {"z"}}, {"2", "3"}},
        {"doubled quotes", "H\n\"a\"\"b\",\"\"", {{"a\"b", ""}}, {"2"}},
        {"line break inside quotes",
         "H\n\"one  \ntwo\nthree\",4\nnext",
         {{"one\ntwo\nthree", "4"}, {"next"}},
         {"2-4", "5"}},
        {"closing quote ends the line", "H\n\"a\"", {{"a"}}, {"2"}},
        {"CRLF line ends", "H\r\na,b\r\nc\r\n", {{"a", "b"}, {"c"}}, {"2", "3"}},
        {"end of file inside quotes drops the field", "H\na,\"open\nstill", {{"a"}}, {"2-3"}},
        {"header only", "H", {}, {}},
        {"UTF-8 text",
         "H\n\xc3\xa4,\xe2\x82\xac",
         {{QString::fromUtf8("\xc3\xa4"), QString::fromUtf8("\xe2\x82\xac")}},
         {"2"}},
    };
    for (const Case& c : cases) {
        QzibCsvFile csv(write(c.file));
        ASSERT_TRUE(csv.read()) << c.name;
        EXPECT_EQ(rows(csv), c.rows) << c.name;
        QStringList ranges;
        for (int i = 0; i < csv.rowCount(); ++i)
            ranges << csv.row(i)->lineRange();
        EXPECT_EQ(ranges, c.lineRanges) << c.name;
    }
}

TEST_F(CsvFileTest, TextAfterAClosingQuoteWithoutSeparatorFails)
{
    QzibCsvFile csv(write("H\nok\n\"x\" y\nnever"));
    // Reading stops at the bad record: the rows before it and the failing one are kept, and the
    // later line never becomes a row.
    EXPECT_FALSE(csv.read());
    ASSERT_EQ(csv.rowCount(), 2);
    EXPECT_EQ(csv.row(0)->fields(), QStringList{"ok"});
    EXPECT_EQ(csv.row(1)->lineRange(), "3") << "the failing record names its line";
}

TEST_F(CsvFileTest, HeaderLosesQuotesAndEmptyFileHasOneEmptyName)
{
    QzibCsvFile quoted(write("\"ID\",\"Name\"\n"));
    ASSERT_TRUE(quoted.read());
    EXPECT_EQ(quoted.header(), (QStringList{"ID", "Name"}));
    EXPECT_EQ(quoted.rowCount(), 0);

    QzibCsvFile empty(write(""));
    ASSERT_TRUE(empty.read());
    // An empty file reads successfully, with a header of one empty name rather than no header.
    EXPECT_EQ(empty.header(), QStringList{""});
    EXPECT_EQ(empty.rowCount(), 0);

    QzibCsvFile missing(dir.filePath("missing.csv"));
    // Only a file that cannot be opened fails the read here, and the header stays empty.
    EXPECT_FALSE(missing.read());
    EXPECT_TRUE(missing.header().isEmpty());
}

TEST_F(CsvFileTest, AccessOutOfRangeAndCodecs)
{
    QzibCsvFile csv(write("H\na"));
    ASSERT_TRUE(csv.read());
    // Row indexes outside 0 to rowCount()-1 give nullptr, and field indexes out of range give a
    // null string rather than an empty one.
    EXPECT_EQ(csv.row(-1), nullptr);
    EXPECT_EQ(csv.row(csv.rowCount()), nullptr);
    EXPECT_TRUE(csv.row(0)->field(1).isNull());
    EXPECT_TRUE(csv.row(0)->field(-1).isNull());
    // setCodec reports whether the codec name was known.
    EXPECT_FALSE(csv.setCodec("no such codec"));
    EXPECT_TRUE(csv.setCodec("ISO-8859-1"));
    csv.clear();
    EXPECT_EQ(csv.rowCount(), 0);
    EXPECT_TRUE(csv.header().isEmpty());
}

} // namespace
