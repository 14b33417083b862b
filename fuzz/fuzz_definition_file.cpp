// Fuzz target: arbitrary bytes as the definition file "kxprofiles.xml".
//
// The input is loaded as a definition file into a server project; when it
// loads, it is saved, loaded again and saved again, and the two saved files
// must be the same bytes.
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "qzibnullprojectenvironment.h"
#include "qzibplproject.h"

#ifndef KX_FUZZ_ENTRY
#define KX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#define KX_FUZZ_INIT  LLVMFuzzerInitialize
#endif

namespace {

QTemporaryDir* g_dir;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    const QString in = g_dir->filePath("in.xml");
    {
        QFile f(in);
        if (!f.open(QIODevice::WriteOnly))
            abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QzibNullProjectEnvironment environment;
    QzibPLProject project(&environment);
    if (!project.loadFromUrl("xml://" + in))
        return 0;
    const QString first = g_dir->filePath("first.xml");
    const QString second = g_dir->filePath("second.xml");
    if (!project.saveToUrl("xml://" + first) || !project.loadFromUrl("xml://" + first) ||
        !project.saveToUrl("xml://" + second)) {
        fprintf(stderr, "fuzz_definition_file: a saved file does not load or save\n");
        abort();
    }
    if (readFile(first) != readFile(second)) {
        fprintf(stderr, "fuzz_definition_file: the second save differs from the first\n");
        abort();
    }
    return 0;
}
