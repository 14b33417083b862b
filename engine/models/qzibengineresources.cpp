/*
 * Registers the engine's resources once; the function-local static makes every later call do
 * nothing.
 */
#include "qzibengineresources.h"

#include <QtCore/QtGlobal>

static void initEngineResources()
{
    Q_INIT_RESOURCE(engine);
}

void kxInitEngineResources()
{
    static const bool done = (initEngineResources(), true);
    (void)done;
}
