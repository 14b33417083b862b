// Fuzz target: arbitrary bytes as the client trace file "trace.dat".
//
// The input is loaded into a trace of capacity 1000. A refused file leaves
// the trace empty; a loaded one is saved, loaded again and saved again, and
// the two saved files must be the same bytes.
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>

#include <cstdint>
#include <cstdlib>

#include "kxserializekxobject.h"
#include "qzibclienttracemodel.h"

extern "C" {
#include "zibkx_platform.h"
}

#ifndef KX_FUZZ_ENTRY
#define KX_FUZZ_ENTRY LLVMFuzzerTestOneInput
#define KX_FUZZ_INIT  LLVMFuzzerInitialize
#endif

namespace {

bool loadInto(QzibClientTraceModel& model, const QByteArray& bytes)
{
    QDataStream in(bytes);
    kxPrepareDataStream(in);
    return model.load(in, 0);
}

bool saveFrom(QzibClientTraceModel& model, QByteArray* bytes)
{
    QDataStream out(bytes, QIODevice::WriteOnly);
    kxPrepareDataStream(out);
    return model.save(out);
}

} // namespace

extern "C" int KX_FUZZ_INIT(int* argc, char*** argv)
{
    if (!QCoreApplication::instance())
        new QCoreApplication(*argc, *argv);
    // Arrays read from the file keep their elements in the stack's memory,
    // which needs the platform layer (a test program may have started it).
    if (!ZibKx_ProxyStub_g_PlatformLayerCalltable) {
        ZibKx_P_CallTable* table = nullptr;
        if (ZibKx_P_Initialize(&table) != ZibKx_Good)
            abort();
        ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    }
    return 0;
}

extern "C" int KX_FUZZ_ENTRY(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QzibClientTraceModel model(1000);
    if (!loadInto(model, input)) {
        if (model.rowCount() != 0)
            abort();
        return 0;
    }
    QByteArray first;
    if (!saveFrom(model, &first))
        return 0; // a wrapper that cannot write what it read is reported, not stored
    QzibClientTraceModel again(1000);
    if (!loadInto(again, first) || again.rowCount() != model.rowCount())
        abort();
    QByteArray second;
    if (!saveFrom(again, &second) || second != first)
        abort();
    return 0;
}
