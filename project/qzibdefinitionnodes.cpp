/*
 * Implements the behaviour of the definition nodes. The check flag of a node fans out to its tree
 * nodes and then to its listeners. A text is scanned for characters that the definition file
 * cannot hold. A test case picks its icon and looks up its properties. A unit owns and reorders
 * its test cases. Include cycles among profiles are taken out. A unit deletes its test cases and
 * its init and clean-up cases, while groups and profiles only point at their units.
 * dropIncludeCycles walks the includes depth first and rewrites a profile's include list only
 * after all of that profile's includes are done.
 */
#include "qzibdefinitionnodes.h"

#include <QtCore/QHash>

#include <algorithm>
#include <vector>

#include "qzibtreenode.h"

QzibAbstractProfileNode::QzibAbstractProfileNode(const QString& name) : m_name(name) {}

QzibAbstractProfileNode::~QzibAbstractProfileNode() {}

void QzibAbstractProfileNode::setChecked(bool checked)
{
    // Returning early means that setting the same value twice sends no notification to tree nodes
    // or listeners.
    if (m_checked == checked)
        return;
    m_checked = checked;
    // A copy, so that the loop walks the nodes as they were when the flag
    // changed.
    const QList<QzibTreeNode*> nodes = m_treeNodes;
    for (QzibTreeNode* node : nodes)
        node->checkChanged(checked, nullptr);
    // Copied for the same reason: a listener that removes itself during the call changes
    // m_listeners, not the array being walked.
    const QVarLengthArray<QzibCheckListener*, 1> listeners = m_listeners;
    for (QzibCheckListener* listener : listeners)
        listener->definitionCheckChanged(this, checked);
}

void QzibAbstractProfileNode::removeCheckListener(QzibCheckListener* listener)
{
    // Only the first match is removed, so a listener that was added twice stays registered once.
    for (int i = 0; i < m_listeners.size(); ++i) {
        if (m_listeners.at(i) == listener) {
            m_listeners.remove(i);
            return;
        }
    }
}

int kxFirstUnstorableCharacter(QStringView text)
{
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const ushort c = text.at(i).unicode();
        // Below U+0020, only tab, line feed and carriage return are accepted.
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0a && c != 0x0d)
                return i;
        } else if (QChar::isHighSurrogate(c)) {
            // A high surrogate at the end, or one not followed by a low surrogate, is reported at
            // its own position.
            if (i + 1 >= n || !text.at(i + 1).isLowSurrogate())
                return i;
            ++i; // a pair stands for a character beyond U+FFFF, which the file holds
        } else if (QChar::isLowSurrogate(c) || c == 0xfffe || c == 0xffff) {
            return i;
        }
    }
    return -1;
}

QIcon QzibTestCaseNode::icon()
{
    // The icon is worked out once. A later change of "ClassName" does not change it, and any other
    // class name keeps a null QIcon, which is cached as well.
    if (!m_iconComputed) {
        const QString className = m_properties.value(QStringLiteral("ClassName")).toString();
        if (className == QLatin1String("QzibStandardTestCase"))
            m_icon = QIcon(QStringLiteral(":/images/hardcoded.png"));
        else if (className == QLatin1String("QzibScriptTestCase"))
            m_icon = QIcon(QStringLiteral(":/images/script.png"));
        m_iconComputed = true;
    }
    return m_icon;
}

QVariant QzibTestCaseNode::property(const QString& key, bool* found) const
{
    auto it = m_properties.constFind(key);
    if (found)
        *found = it != m_properties.constEnd();
    // A missing key and a stored invalid QVariant look the same here; `found` tells them apart.
    return it != m_properties.constEnd() ? it.value() : QVariant();
}

QzibConformanceUnit::~QzibConformanceUnit()
{
    // The unit owns these nodes, so a test case must not be deleted elsewhere while it is still
    // listed here.
    qDeleteAll(m_testCases);
    delete m_init;
    delete m_cleanup;
}

QIcon QzibConformanceUnit::icon()
{
    return QIcon(QStringLiteral(":/images/folder_yellow.png"));
}

void QzibConformanceUnit::setInitTestCase(QzibTestCaseNode* node)
{
    // Passing in the node already held must not delete it, so that case returns early.
    if (node == m_init)
        return;
    delete m_init;
    m_init = node;
}

void QzibConformanceUnit::setCleanupTestCase(QzibTestCaseNode* node)
{
    if (node == m_cleanup)
        return;
    delete m_cleanup;
    m_cleanup = node;
}

bool QzibConformanceUnit::moveTestCaseUp(QzibTestCaseNode* node)
{
    const int i = m_testCases.indexOf(node);
    // A value of i below 1 covers both a node that is not in the list (-1) and a node that is
    // already first (0).
    if (i < 1)
        return false;
    m_testCases.swapItemsAt(i, i - 1);
    return true;
}

bool QzibConformanceUnit::moveTestCaseDown(QzibTestCaseNode* node)
{
    const int i = m_testCases.indexOf(node);
    // Example: with three test cases and the node at position 2, 2 + 1 >= 3, so it is already last
    // and nothing moves.
    if (i < 0 || i + 1 >= m_testCases.size())
        return false;
    m_testCases.swapItemsAt(i, i + 1);
    return true;
}

QList<QzibTestCaseNodeInterface*> QzibConformanceUnit::runTestCases() const
{
    QList<QzibTestCaseNodeInterface*> list;
    // The list is rebuilt one element at a time because a QList of derived pointers does not
    // convert to a QList of interface pointers.
    for (QzibTestCaseNode* tc : m_testCases)
        list.append(tc);
    return list;
}

QList<QzibConformanceUnitInterface*> QzibConformanceGroup::runConformanceUnits() const
{
    QList<QzibConformanceUnitInterface*> list;
    for (QzibConformanceUnit* u : m_units)
        list.append(u);
    return list;
}

QIcon QzibConformanceGroup::icon()
{
    return QIcon(QStringLiteral(":/images/folder_orange.png"));
}

QIcon QzibProfile::icon()
{
    return QIcon(QStringLiteral(":/images/folder_red.png"));
}

void QzibProfile::addConformanceUnit(QzibConformanceUnit* unit)
{
    m_units.append(unit);
    // This keeps both directions in step. Neither side checks for duplicates, so adding the same
    // unit twice records it twice on both sides.
    unit->addProfile(this);
}

QVector<QzibProfile::DroppedInclude> QzibProfile::dropIncludeCycles(const QList<QzibProfile*>& profiles)
{
    // A depth-first walk with an explicit stack. A profile is on the path
    // from the moment it is entered until all its includes are done; an
    // include of a profile on the path closes a cycle.
    enum Mark : char { Unseen = 0, OnPath = 1, Done = 2 };
    // The marks of the listed profiles stand in a table sorted by address
    // (a hash would allocate per profile); profiles reached outside the list
    // are marked in a hash.
    std::vector<const QzibProfile*> listed(profiles.cbegin(), profiles.cend());
    // Sorting and removing duplicates gives each listed profile exactly one slot, which
    // lower_bound in `mark` relies on.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::vector<char> listedMarks(listed.size(), Unseen);
    QHash<const QzibProfile*, char> otherMarks;
    auto mark = [&](const QzibProfile* p) -> char& {
        const auto it = std::lower_bound(listed.cbegin(), listed.cend(), p);
        if (it != listed.cend() && *it == p)
            return listedMarks[size_t(it - listed.cbegin())];
        // For a profile that is not in the table, operator[] inserts it with the value 0, so an
        // unknown profile starts out Unseen.
        return otherMarks[p];
    };
    QVector<DroppedInclude> dropped;
    struct Frame {
        QzibProfile* profile;
        int next;             // position in the include list
        QVector<int> dropped; // positions taken out
    };
    std::vector<Frame> path;
    // Roots are taken in list order. A root already reached from an earlier root is skipped.
    for (QzibProfile* root : profiles) {
        if (mark(root) != Unseen)
            continue;
        mark(root) = OnPath;
        path.push_back({root, 0, {}});
        while (!path.empty()) {
            Frame& top = path.back();
            const QList<QzibProfile*>& includes = top.profile->m_profiles;
            if (top.next < includes.size()) {
                const int position = top.next++;
                QzibProfile* inc = includes.at(position);
                char& m = mark(inc);
                // Example: A includes B and B includes A, with roots [A]. A is on the path and B
                // is pushed; B's include of A then finds A OnPath, so {B, 0, A} is dropped. An
                // include marked Done is a shared include, not a cycle, and is kept.
                if (m == OnPath) {
                    dropped.append({top.profile, position, inc});
                    top.dropped.append(position);
                } else if (m == Unseen) {
                    m = OnPath;
                    path.push_back({inc, 0, {}}); // `top` is not used after this
                }
                continue;
            }
            // Positions are recorded while `next` only grows, so top.dropped is ascending and a
            // single merge pass over the include list is enough.
            if (!top.dropped.isEmpty()) {
                QList<QzibProfile*> kept;
                for (int k = 0, d = 0; k < includes.size(); ++k) {
                    if (d < top.dropped.size() && top.dropped.at(d) == k)
                        ++d;
                    else
                        kept.append(includes.at(k));
                }
                // The list is rewritten only after every include has been visited, so each
                // recorded position refers to the list as it was, as DroppedInclude promises.
                top.profile->m_profiles = kept;
            }
            mark(top.profile) = Done;
            path.pop_back();
        }
    }
    return dropped;
}
