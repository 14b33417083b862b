/*
 * Maps pointer meta-type ids to builders of details-tree nodes and bounds the tree's recursion.
 * registerDetailsBuilders fills g_detailsBuilders from the generated rows once. QzibDetailsPath
 * guards keep a per-thread stack of expanded parts and a depth count, refusing a part already on
 * the stack or a level past kMaxDepth.
 */
#include "qzibdetailsbuilders.h"

#include <algorithm>

#include "kxstructures_generated.h"

QMap<int, QzibDetailsBuilder> g_detailsBuilders;

void registerDetailsBuilders()
{
    // A filled map means registration already ran, so later calls return here.
    if (!g_detailsBuilders.isEmpty())
        return;
    // Extension objects show their structure bodies once the body types are
    // installed, whether or not a script engine did it before.
    static const bool bodies = (KxStructures_installBodies(), true);
    (void)bodies;
    for (const QzibDetailsRow& row : qzibDetailsRows())
        g_detailsBuilders.insert(row.registerType(row.typeName), row.build);
}

namespace {

struct PathState {
    std::vector<const void*> parts;
    int depth = 0;
};

PathState& pathState()
{
    static thread_local PathState state;
    return state;
}

} // namespace

QzibDetailsPath::QzibDetailsPath(const void* part, bool level) : m_part(part), m_level(level)
{
    PathState& s = pathState();
    // Rejected when a new level would reach kMaxDepth or the part is already being expanded
    // further up the path.
    m_ok = (!level || s.depth < kMaxDepth) &&
           (!part || std::find(s.parts.begin(), s.parts.end(), part) == s.parts.end());
    if (!m_ok)
        return;
    if (level)
        ++s.depth;
    if (part)
        s.parts.push_back(part);
}

QzibDetailsPath::~QzibDetailsPath()
{
    // A refused guard pushed nothing, so it has nothing to undo.
    if (!m_ok)
        return;
    PathState& s = pathState();
    if (m_level)
        --s.depth;
    // Pops the top part, which assumes guards end in the reverse order of their creation, as
    // nested stack objects do.
    if (m_part)
        s.parts.pop_back();
}
