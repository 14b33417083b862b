// Fuzz target: arbitrary bytes as CSV.
//
// The input is read as one file through QzibCsvFile::read and every record's
// fields and line range are walked. Then the input, cut at form feeds, gives
// the seven files of a CSV definition set (missing parts are empty files),
// which the project reads with its CSV set reader; a set that reads is
// written back, as a set and as a definition file, both of which must
// succeed. (A set need not read back unchanged: the reader drops the blanks
// at the end of a quoted field's first line.)
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qzibcsvfile.h"
#include "qzibnullprojectenvironment.h"
#include "qzibplproject.h"

#ifndef KX_FUZZ_ENTRY
#define KX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#define KX_FUZZ_INIT  LLVMFuzzerInitialize
#endif

namespace {

const char* const kFiles[] = {"categories.csv",    "conformanceunitgroup.csv", "conformanceunit.csv",
                              "testcase.csv",      "testcaseparameter.csv",    "profile.csv",
                              "profilelinkmap.csv"};

QTemporaryDir* g_dir;

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        abort();
    f.write(bytes);
}

} // namespace

extern "C" int KX_FUZZ_INIT(int* argc, char*** argv)
{
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(*argc, *argv);
    }
    return 0;
}

extern "C" int KX_FUZZ_ENTRY(const uint8_t* data, size_t size)
{
    if (!g_dir)
        g_dir = new QTemporaryDir;
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const QString one = g_dir->filePath("one.csv");
    writeFile(one, input);
    {
        QzibCsvFile csv(one);
        csv.read();
        int fields = 0;
        for (int i = 0; i < csv.rowCount(); ++i) {
            const QzibCsvFile::Row* row = csv.row(i);
            fields += row->size();
            if (row->lineRange().isEmpty())
                abort();
        }
        (void)fields;
    }

    const QString set = g_dir->filePath("set");
    QDir().mkpath(set);
    const QList<QByteArray> parts = input.split('\f');
    for (int f = 0; f < 7; ++f)
        writeFile(set + "/" + kFiles[f], parts.value(f));
    QzibNullProjectEnvironment environment;
    QzibPLProject project(&environment);
    if (!project.loadFromUrl("csv://" + set))
        return 0;
    if (!project.saveToUrl("csv://" + g_dir->filePath("again"))) {
        fprintf(stderr, "fuzz_csv_read: a set that was read cannot be written\n");
        abort();
    }
    if (!project.saveToUrl("xml://" + g_dir->filePath("again.xml"))) {
        fprintf(stderr, "fuzz_csv_read: a set that was read cannot be saved as a definition file\n");
        abort();
    }
    return 0;
}
