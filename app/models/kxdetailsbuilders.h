// The registry of details builders: one function per wrapper pointer type
// that adds the children of a details node for a property of that type.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QVariant>

class QzibDetailsNode;

using KxDetailsBuilder = void (*)(QzibDetailsNode* node, const QVariant& value);

// Keyed by the meta type id of the wrapper pointer type. Created empty before
// main runs; filled once by registerDetailsBuilders.
QHash<int, KxDetailsBuilder>& kxDetailsBuilders();

// Fills the registry once; a second call changes nothing.
void registerDetailsBuilders();
