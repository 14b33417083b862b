#include "qzibdefinitionnodes.h"

#include <QtCore/QSet>

#include "qzibtreenode.h"

QzibAbstractProfileNode::QzibAbstractProfileNode(const QString& name) : m_name(name) {}

QzibAbstractProfileNode::~QzibAbstractProfileNode() {}

void QzibAbstractProfileNode::setChecked(bool checked)
{
    if (m_checked == checked)
        return;
    m_checked = checked;
    // A copy, so that the loop walks the nodes as they were when the flag
    // changed.
    const QList<QzibTreeNode*> nodes = m_treeNodes;
    for (QzibTreeNode* node : nodes)
        node->checkChanged(checked, nullptr);
}

QIcon QzibTestCaseNode::icon()
{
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
    return it != m_properties.constEnd() ? it.value() : QVariant();
}

QzibConformanceUnit::~QzibConformanceUnit()
{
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
    if (i < 1)
        return false;
    m_testCases.swapItemsAt(i, i - 1);
    return true;
}

bool QzibConformanceUnit::moveTestCaseDown(QzibTestCaseNode* node)
{
    const int i = m_testCases.indexOf(node);
    if (i < 0 || i + 1 >= m_testCases.size())
        return false;
    m_testCases.swapItemsAt(i, i + 1);
    return true;
}

QList<QzibTestCaseNodeInterface*> QzibConformanceUnit::runTestCases() const
{
    QList<QzibTestCaseNodeInterface*> list;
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
    unit->addProfile(this);
}

bool QzibProfile::reaches(const QzibProfile* other) const
{
    QSet<const QzibProfile*> seen;
    QList<const QzibProfile*> pending{this};
    while (!pending.isEmpty()) {
        const QzibProfile* p = pending.takeLast();
        if (p == other)
            return true;
        if (seen.contains(p))
            continue;
        seen.insert(p);
        for (const QzibProfile* inc : p->m_profiles)
            pending.append(inc);
    }
    return false;
}
