// The data-stream version whose byte layout the client trace file carries.
// Every stream that reads or writes wrappers is set to it, and so is the one
// through which the project reads and writes "trace.dat".
#pragma once

#include <QtCore/QDataStream>

constexpr int kKxDataStreamVersion = QDataStream::Qt_4_6;
inline void kxPrepareDataStream(QDataStream& stream)
{
    stream.setVersion(kKxDataStreamVersion);
}
