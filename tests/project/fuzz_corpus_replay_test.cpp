// The definitions' committed fuzzing corpora replay cleanly through their
// fuzz targets: no crash, no sanitizer report, no broken invariant (the
// targets abort on those) and no leak.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

extern "C" int kxFuzzCsvRead(const uint8_t* data, size_t size);
extern "C" int kxFuzzDefinitionFile(const uint8_t* data, size_t size);

namespace {

void replay(const char* corpus, int (*target)(const uint8_t*, size_t))
{
    const QDir dir(QStringLiteral(KX_FUZZ_CORPUS_DIR "/") + corpus);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << corpus;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
    }
    const uint8_t none[1] = {0};
    EXPECT_EQ(target(none, 0), 0);
    EXPECT_EQ(target(none, 1), 0);
}

TEST(FuzzCorpusReplay, CsvReadCorpusRunsClean)
{
    replay("csv_read", kxFuzzCsvRead);
}

TEST(FuzzCorpusReplay, DefinitionFileCorpusRunsClean)
{
    replay("definition_file", kxFuzzDefinitionFile);
}

} // namespace
