#include "kxarray.h"

#include <QtCore/QIODevice>

bool kxArrayStreamCountFits(QDataStream& stream, qint32 count, int minBytes)
{
    QIODevice* device = stream.device();
    // A sequential device may still deliver more; only the element limit
    // bounds what it can make the array allocate.
    if (!device || device->isSequential())
        return true;
    const qint64 left = device->size() - device->pos();
    return static_cast<qint64>(count) * minBytes <= left;
}
