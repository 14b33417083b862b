// The definition file "kxprofiles.xml": categories, groups with their units
// and test cases, and profiles, all data in attributes.
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSaveFile>
#include <QtXml/QDomDocument>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibplproject.h"
#include "qzibprofilemodel.h"

namespace {

const char kProgramVersion[] = "0.9.9.011";
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

#define KX_FOR_EACH_CHILD(var, parent, tag)                                                                    \
    for (QDomElement var = (parent).firstChildElement(QStringLiteral(tag)); !var.isNull();                    \
         var = var.nextSiblingElement(QStringLiteral(tag)))

QzibTestCaseNode* readTestCase(const QDomElement& e)
{
    auto* tc = new QzibTestCaseNode(e.attribute(QStringLiteral("name")));
    tc->setDescription(e.attribute(QStringLiteral("description")));
    const QDomElement params = e.firstChildElement(QStringLiteral("TestCaseParameters"));
    KX_FOR_EACH_CHILD(p, params, "TestCaseParameter")
    {
        const QString key = p.attribute(QStringLiteral("key"));
        const QDomElement valueElement = p.firstChildElement(QStringLiteral("Value"));
        QVariant value;
        if (!valueElement.isNull() && QzibPLProject::loadValue(valueElement, value))
            tc->setProperty(key, value);
    }
    return tc;
}

QDomElement appendElement(QDomDocument& doc, QDomElement& parent, const char* tag)
{
    QDomElement e = doc.createElement(QLatin1String(tag));
    parent.appendChild(e);
    return e;
}

void writeTestCase(QDomDocument& doc, QDomElement& parent, const char* tag, const QzibTestCaseNode* tc)
{
    QDomElement e = appendElement(doc, parent, tag);
    e.setAttribute(QStringLiteral("name"), tc->name());
    e.setAttribute(QStringLiteral("description"), tc->description());
    const QMap<QString, QVariant> props = tc->properties();
    QDomElement params = appendElement(doc, e, "TestCaseParameters");
    params.setAttribute(QStringLiteral("size"), props.size());
    for (auto it = props.constBegin(); it != props.constEnd(); ++it) {
        QDomElement p = appendElement(doc, params, "TestCaseParameter");
        p.setAttribute(QStringLiteral("key"), it.key());
        QzibPLProject::saveValue(p, doc, it.value());
    }
}

} // namespace

bool QzibPLProject::loadValue(const QDomElement& valueElement, QVariant& value)
{
    const QString type = valueElement.attribute(QStringLiteral("type"));
    const QString data = valueElement.attribute(QStringLiteral("data"));
    const QString typeName = valueElement.attribute(QStringLiteral("typename"));
    bool ok = false;
    const int typeId = type.toInt(&ok, 10);
    if (!ok) {
        qDebug() << "Error in loadValue - could not get int value from string" << type;
        return false;
    }
    QVariant v(data);
    if (!v.convert(typeId)) {
        qDebug() << "Error in loadValue - could not convert value" << data << "to type" << typeName;
        return false;
    }
    value = v;
    return true;
}

void QzibPLProject::saveValue(QDomElement& parent, QDomDocument& document, const QVariant& value)
{
    QDomElement e = document.createElement(QStringLiteral("Value"));
    e.setAttribute(QStringLiteral("type"), int(value.type()));
    e.setAttribute(QStringLiteral("data"), value.toString());
    e.setAttribute(QStringLiteral("typename"), QString::fromLatin1(value.typeName()));
    parent.appendChild(e);
}

bool QzibPLProject::loadXml(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(tr("Cannot open file %1").arg(path), QStringLiteral("QzibPLProject::loadXml"));
        return false;
    }
    QDomDocument doc;
    if (!doc.setContent(&file, false)) {
        file.close();
        return false;
    }
    file.close();
    QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("KxProfiles"))
        root = QDomElement();

    const QDomElement info = root.firstChildElement(QStringLiteral("ProjectInfo"));
    if (!info.isNull()) {
        m_projectType =
            info.attribute(QStringLiteral("ProjectType")) == QLatin1String("ServerProject") ? ServerProject : ClientProject;
        m_version = info.attribute(QStringLiteral("Version"));
    }

    QStringList categoryNames;
    KX_FOR_EACH_CHILD(c, root.firstChildElement(QStringLiteral("Categories")), "Category")
    {
        const Category cat{c.attribute(QStringLiteral("name")), c.attribute(QStringLiteral("description"))};
        m_categories.insert(cat.name, cat);
        categoryNames.append(cat.name);
    }

    KX_FOR_EACH_CHILD(g, root.firstChildElement(QStringLiteral("ConformanceGroups")), "ConformanceGroup")
    {
        auto* group = new QzibConformanceGroup(g.attribute(QStringLiteral("name")));
        m_ownedGroups.append(group);
        group->setDescription(g.attribute(QStringLiteral("description")));
        m_groups.insert(group->name(), group);
        KX_FOR_EACH_CHILD(u, g.firstChildElement(QStringLiteral("ConformanceUnits")), "ConformanceUnit")
        {
            auto* unit = new QzibConformanceUnit(u.attribute(QStringLiteral("name")));
            m_ownedUnits.append(unit);
            unit->setCategory(u.attribute(QStringLiteral("category")));
            unit->setDescription(u.attribute(QStringLiteral("description")));
            unit->setUsed(u.attribute(QStringLiteral("used")) == QLatin1String("true"));
            unit->setDerived(u.attribute(QStringLiteral("derived")));
            group->addConformanceUnit(unit);
            m_units.insert(unit->name(), unit);
            if (m_projectType == ServerProject) {
                const QDomElement init = u.firstChildElement(QStringLiteral("InitTestCase"));
                if (!init.isNull())
                    unit->setInitTestCase(readTestCase(init));
            }
            KX_FOR_EACH_CHILD(t, u.firstChildElement(QStringLiteral("TestCases")), "TestCase")
            unit->addTestCase(readTestCase(t));
            if (m_projectType == ServerProject) {
                const QDomElement cleanup = u.firstChildElement(QStringLiteral("CleanupTestCase"));
                if (!cleanup.isNull())
                    unit->setCleanupTestCase(readTestCase(cleanup));
            }
        }
    }

    const QDomElement profilesElement = root.firstChildElement(QStringLiteral("Profiles"));
    KX_FOR_EACH_CHILD(p, profilesElement, "Profile")
    {
        auto* profile = new QzibProfile(p.attribute(QStringLiteral("name")));
        m_ownedProfiles.append(profile);
        profile->setCategory(p.attribute(QStringLiteral("category")));
        profile->setDescription(p.attribute(QStringLiteral("description")));
        profile->setUri(p.attribute(QStringLiteral("uri")));
        m_profiles.insert(profile->name(), profile);
        KX_FOR_EACH_CHILD(i, p.firstChildElement(QStringLiteral("IncludeConformanceUnits")), "IncludeConformanceUnit")
        {
            const QString unitName = i.attribute(QStringLiteral("name"));
            if (QzibConformanceUnit* unit = m_units.value(unitName))
                profile->addConformanceUnit(unit);
            else
                qDebug() << "kxprofiles.xml:" << i.lineNumber() << ":error: could not find conformance unit" << unitName;
            const QString groupName = i.attribute(QStringLiteral("group"));
            if (!m_groups.contains(groupName))
                qDebug() << "kxprofiles.xml:" << i.lineNumber() << ":error: could not find conformance group"
                         << groupName;
        }
    }
    KX_FOR_EACH_CHILD(p, profilesElement, "Profile")
    {
        QzibProfile* profile = m_profiles.value(p.attribute(QStringLiteral("name")));
        KX_FOR_EACH_CHILD(i, p.firstChildElement(QStringLiteral("IncludeProfiles")), "IncludeProfile")
        {
            const QString includedName = i.attribute(QStringLiteral("name"));
            QzibProfile* included = m_profiles.value(includedName);
            if (!included) {
                qDebug() << "kxprofiles.xml:" << i.lineNumber() << ":error: could not find included profile"
                         << includedName;
            } else if (included->reaches(profile)) {
                // The include would close a cycle: dropped, so that the
                // profile tree stays finite.
                qDebug() << "kxprofiles.xml:" << i.lineNumber() << ":error: profile" << includedName
                         << "includes" << profile->name() << "already; include dropped";
            } else {
                profile->addIncludedProfile(included);
            }
        }
    }

    m_profileModel->addCategories(categoryNames);
    m_profileModel->addProfiles(m_profiles.values());
    m_conformanceModel->addConformanceGroups(m_groups.values());
    return true;
}

bool QzibPLProject::saveXml(const QString& path) const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("KxProfiles"));
    root.setAttributeNS(QLatin1String(kXsiNamespace), QStringLiteral("xsi:noNamespaceSchemaLocation"),
                        QStringLiteral("kxprofiles.xsd"));
    doc.appendChild(root);
    QDomElement info = appendElement(doc, root, "ProjectInfo");
    info.setAttribute(QStringLiteral("ProjectType"),
                      m_projectType == ServerProject ? QStringLiteral("ServerProject") : QStringLiteral("ClientProject"));
    info.setAttribute(QStringLiteral("Version"), QLatin1String(kProgramVersion));
    QDomElement categories = appendElement(doc, root, "Categories");
    categories.setAttribute(QStringLiteral("size"), m_categories.size());
    QDomElement groups = appendElement(doc, root, "ConformanceGroups");
    groups.setAttribute(QStringLiteral("size"), m_groups.size());
    QDomElement profiles = appendElement(doc, root, "Profiles");
    profiles.setAttribute(QStringLiteral("size"), m_profiles.size());

    for (const Category& c : m_categories) {
        QDomElement e = appendElement(doc, categories, "Category");
        e.setAttribute(QStringLiteral("name"), c.name);
        e.setAttribute(QStringLiteral("description"), c.description);
    }
    QHash<const QzibConformanceUnit*, QString> groupOfUnit;
    for (const QzibConformanceGroup* g : m_groups) {
        QDomElement ge = appendElement(doc, groups, "ConformanceGroup");
        ge.setAttribute(QStringLiteral("name"), g->name());
        ge.setAttribute(QStringLiteral("description"), g->description());
        const QList<QzibConformanceUnit*> units = g->conformanceUnits();
        QDomElement ue = appendElement(doc, ge, "ConformanceUnits");
        ue.setAttribute(QStringLiteral("size"), units.size());
        for (const QzibConformanceUnit* u : units) {
            groupOfUnit.insert(u, g->name());
            QDomElement e = appendElement(doc, ue, "ConformanceUnit");
            e.setAttribute(QStringLiteral("name"), u->name());
            e.setAttribute(QStringLiteral("description"), u->description());
            e.setAttribute(QStringLiteral("category"), u->category());
            e.setAttribute(QStringLiteral("used"), QStringLiteral("true"));
            // A unit without an initialise or clean-up test case (any unit of
            // a CSV set) is written without that element.
            if (m_projectType == ServerProject && u->initTestCase())
                writeTestCase(doc, e, "InitTestCase", u->initTestCase());
            const QList<QzibTestCaseNode*> cases = u->testCases();
            QDomElement te = appendElement(doc, e, "TestCases");
            te.setAttribute(QStringLiteral("size"), cases.size());
            for (const QzibTestCaseNode* tc : cases)
                writeTestCase(doc, te, "TestCase", tc);
            if (m_projectType == ServerProject && u->cleanupTestCase())
                writeTestCase(doc, e, "CleanupTestCase", u->cleanupTestCase());
        }
    }
    for (const QzibProfile* p : m_profiles) {
        QDomElement e = appendElement(doc, profiles, "Profile");
        e.setAttribute(QStringLiteral("name"), p->name());
        e.setAttribute(QStringLiteral("description"), p->description());
        e.setAttribute(QStringLiteral("category"), p->category());
        e.setAttribute(QStringLiteral("uri"), p->uri());
        const QList<QzibConformanceUnit*> units = p->conformanceUnits();
        QDomElement ue = appendElement(doc, e, "IncludeConformanceUnits");
        ue.setAttribute(QStringLiteral("size"), units.size());
        for (const QzibConformanceUnit* u : units) {
            QDomElement i = appendElement(doc, ue, "IncludeConformanceUnit");
            i.setAttribute(QStringLiteral("name"), u->name());
            i.setAttribute(QStringLiteral("optional"), QStringLiteral("false"));
            i.setAttribute(QStringLiteral("group"), groupOfUnit.value(u));
        }
        const QList<QzibProfile*> included = p->includedProfiles();
        QDomElement pe = appendElement(doc, e, "IncludeProfiles");
        pe.setAttribute(QStringLiteral("size"), included.size());
        for (const QzibProfile* inc : included) {
            QDomElement i = appendElement(doc, pe, "IncludeProfile");
            i.setAttribute(QStringLiteral("name"), inc->name());
        }
    }

    // The old file stays until the new one is written completely.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = doc.toByteArray(1);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
