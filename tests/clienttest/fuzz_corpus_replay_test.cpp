// The trace file's committed seeds replay cleanly through its fuzz target:
// no crash, no sanitizer report, no broken round trip (the target aborts on
// those) and no leak.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

extern "C" int kxFuzzClientTraceFile(const uint8_t* data, size_t size);
extern "C" int kxFuzzClientTraceFileInit(int* argc, char*** argv);

namespace {

TEST(FuzzCorpusReplay, ClientTraceFileSeedsRunClean)
{
    static int argc = 1;
    static char name[] = "kxtest";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    kxFuzzClientTraceFileInit(&argc, &argv);
    const QDir dir(QStringLiteral(KX_FUZZ_CORPUS_DIR "/client_trace_file"));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 5);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QFile f(dir.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(kxFuzzClientTraceFile(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), 0);
        // Every cut of a seed too: the refusals run clean.
        for (int cut = 0; cut < bytes.size(); cut += 7)
            EXPECT_EQ(kxFuzzClientTraceFile(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(cut)), 0);
    }
}

} // namespace
