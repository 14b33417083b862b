// The definition file "kxprofiles.xml": categories, groups with their units
// and test cases, and profiles, all data in attributes.
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSaveFile>
#include <QtCore/QXmlStreamReader>
#include <QtCore/QXmlStreamWriter>
#include <QtXml/QDomDocument>

#include "qzibconformancemodel.h"
#include "qzibdefinitionnodes.h"
#include "qzibplproject.h"
#include "qzibprofilemodel.h"

namespace {

// saveXml writes this as the Version attribute of ProjectInfo; loading takes the file's own
// Version instead, so a loaded project reports what the file says.
const char kProgramVersion[] = "0.9.9.011";
// Bound to the prefix xsi on the root element so that the schema location attribute carries that
// prefix; the reader, with namespace processing off, never resolves it.
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

// Why a value was refused: a type outside those the file holds.
struct ValueRefusal {
    // Set only when the type number parsed but acceptedValueType rejected it; a parse or
    // conversion failure leaves it false, which is how readTestCase tells a refusal worth listing
    // from other failures.
    bool refused = false;
    // The rejected type number, for the message that names it.
    int typeId = 0;
};

// Declared ahead of loadValue, which calls it; refusal stays null when the caller only needs
// success or failure.
bool valueFromText(const QString& type, const QString& data, const QString& typeName, QVariant& value,
                   ValueRefusal* refusal = nullptr);

} // namespace

// Reads the three attributes that saveValue writes; on any failure value keeps what the caller
// had, since valueFromText assigns only after a successful conversion.
bool QzibPLProject::loadValue(const QDomElement& valueElement, QVariant& value)
{
    return valueFromText(valueElement.attribute(QStringLiteral("type")), valueElement.attribute(QStringLiteral("data")),
                         valueElement.attribute(QStringLiteral("typename")), value);
}

namespace {

// The types whose text the writer stores and the reader turns back into the
// same value. Any other type number would have the conversion build an
// arbitrary Qt type from file data (a font, say, starts the font database),
// so it is refused before anything is converted.
bool acceptedValueType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime: return true;
    default: return false;
    }
}

bool valueFromText(const QString& type, const QString& data, const QString& typeName, QVariant& value,
                   ValueRefusal* refusal)
{
    bool ok = false;
    // Base 10 only, so a type attribute that is not a plain decimal number fails here and no
    // refusal is recorded.
    const int typeId = type.toInt(&ok, 10);
    if (!ok) {
        qDebug() << "Error in loadValue - could not get int value from string" << type;
        return false;
    }
    // Checked before any QVariant of the target type is made, so an unlisted type number never
    // reaches convert.
    if (!acceptedValueType(typeId)) {
        qDebug() << "Error in loadValue - value type" << typeId << typeName << "is not one the definitions hold";
        if (refusal) {
            refusal->refused = true;
            refusal->typeId = typeId;
        }
        return false;
    }
    // Starts as a string variant of the data text; convert then parses it, e.g. type Int with data
    // "42" gives 42, while data "4x" makes convert return false.
    QVariant v(data);
    if (!v.convert(typeId)) {
        qDebug() << "Error in loadValue - could not convert value" << data << "to type" << typeName;
        return false;
    }
    // Assigned only on success, so a failed read leaves the caller's value as it was.
    value = v;
    return true;
}

} // namespace

// Writes the type number, the toString text and the type name; a value of a type outside
// acceptedValueType is written all the same, but loadValue and the reader refuse it later.
void QzibPLProject::saveValue(QDomElement& parent, QDomDocument& document, const QVariant& value)
{
    QDomElement e = document.createElement(QStringLiteral("Value"));
    // This number is what valueFromText parses back and checks against acceptedValueType.
    e.setAttribute(QStringLiteral("type"), int(value.type()));
    e.setAttribute(QStringLiteral("data"), value.toString());
    e.setAttribute(QStringLiteral("typename"), QString::fromLatin1(value.typeName()));
    parent.appendChild(e);
}

// Reads the definition file in one pass of a stream reader. Within each
// element the first child of a kind counts; profiles and the initialise and
// clean-up test cases are settled after the whole document was read, since
// the sections may come in any order. Nothing reaches the project unless the
// whole document is well-formed.
class QzibDefinitionFileReader {
public:
    // Names are compared literally, prefixes included, as in a document
    // read without namespace processing.
    QzibDefinitionFileReader(QIODevice* device, const QString& name) : x(device), fileName(name)
    {
        x.setNamespaceProcessing(false);
    }
    // Frees whatever commitTo has not handed over: commitTo empties groups, units and
    // pendingUnits, so after a commit nothing is deleted here, while after a failed read every
    // group, unit and pending test case built so far is.
    ~QzibDefinitionFileReader()
    {
        qDeleteAll(groups);
        qDeleteAll(units);
        for (const PendingUnit& u : pendingUnits) {
            delete u.init;
            delete u.cleanup;
        }
    }
    bool read();
    // Where and why a read that failed stopped.
    qint64 errorLine() const { return x.lineNumber(); }
    QString errorString() const { return x.errorString(); }
    // Values refused while reading, one line each naming file and line.
    QStringList problems;
    // Called by loadXml only after read() succeeded; ownership of the groups, units and new
    // profiles passes to the owned lists, and the maps are added to, not replaced.
    void commitTo(QMap<QString, QzibPLProject::Category>& categoryMap, QMap<QString, QzibConformanceGroup*>& groupMap,
                  QMap<QString, QzibConformanceUnit*>& unitMap, QMap<QString, QzibProfile*>& profileMap,
                  QList<QzibConformanceGroup*>& ownedGroups, QList<QzibConformanceUnit*>& ownedUnits,
                  QList<QzibProfile*>& ownedProfiles, QStringList& categoryNames, int& projectType, QString& version);

private:
    // A unit whose initialise and clean-up test cases wait until commitTo knows the project type;
    // until then the reader owns both, each possibly null.
    struct PendingUnit {
        QzibConformanceUnit* unit;
        QzibTestCaseNode* init;
        QzibTestCaseNode* cleanup;
    };
    // One include as it stood in the file: the name, the group named beside a unit include (left
    // empty for profile includes), and the line of its start tag for messages.
    struct Include {
        QString name;
        QString group;
        qint64 line;
    };
    // A profile kept as text until all units and profiles are known, since an include may name a
    // profile that comes later in the file.
    struct PendingProfile {
        QString name, category, description, uri;
        QList<Include> units;
        QList<Include> profiles;
    };

    QString attribute(const char* name) const { return x.attributes().value(QLatin1String(name)).toString(); }
    bool is(const char* name) const { return x.name() == QLatin1String(name); }
    void readCategories();
    void readGroups();
    void readUnit(QzibConformanceGroup* group);
    QzibTestCaseNode* readTestCase();
    void readProfiles();

    // One cursor shared by all read functions: each is entered on a start element and returns
    // after that element's end, so the caller's readNextStartElement loop goes on with the next
    // sibling.
    QXmlStreamReader x;
    QString fileName;
    // Whether a ProjectInfo element was read; without one commitTo leaves the project's type and
    // version as they were.
    bool hasInfo = false;
    // True only for the exact text ServerProject; any other or absent value makes the project a
    // client project.
    bool serverProject = false;
    QString version;
    QList<QzibPLProject::Category> categories;
    QList<QzibConformanceGroup*> groups;
    QList<QzibConformanceUnit*> units;
    QList<PendingUnit> pendingUnits;
    QList<PendingProfile> profiles;
};

bool QzibDefinitionFileReader::read()
{
    // A well-formed document whose root is some other element reads as empty and still succeeds.
    if (x.readNextStartElement() && is("KxProfiles")) {
        // Each flag lets only the first section of its kind be read; later ones are skipped whole.
        bool info = false, cats = false, grps = false, profs = false;
        while (x.readNextStartElement()) {
            if (!info && is("ProjectInfo")) {
                info = hasInfo = true;
                serverProject = attribute("ProjectType") == QLatin1String("ServerProject");
                version = attribute("Version");
                x.skipCurrentElement();
            } else if (!cats && is("Categories")) {
                cats = true;
                readCategories();
            } else if (!grps && is("ConformanceGroups")) {
                grps = true;
                readGroups();
            } else if (!profs && is("Profiles")) {
                profs = true;
                readProfiles();
            } else {
                x.skipCurrentElement();
            }
        }
    }
    // Drains the rest of the document, so that damage after the sections, such as an unclosed
    // root, still makes the read fail.
    while (!x.atEnd())
        x.readNext();
    return !x.hasError();
}

void QzibDefinitionFileReader::readCategories()
{
    while (x.readNextStartElement()) {
        if (is("Category"))
            categories.append({attribute("name"), attribute("description")});
        // Runs for every child, Category or not, moving past its end tag and anything inside so
        // the loop stays on sibling level.
        x.skipCurrentElement();
    }
}

void QzibDefinitionFileReader::readGroups()
{
    while (x.readNextStartElement()) {
        if (!is("ConformanceGroup")) {
            x.skipCurrentElement();
            continue;
        }
        auto* group = new QzibConformanceGroup(attribute("name"));
        // Stored before anything else is read, so the destructor frees the group if a later error
        // ends the read.
        groups.append(group);
        group->setDescription(attribute("description"));
        bool unitsSeen = false;
        while (x.readNextStartElement()) {
            // Only the first ConformanceUnits list of a group counts; every other child is skipped
            // whole.
            if (unitsSeen || !is("ConformanceUnits")) {
                x.skipCurrentElement();
                continue;
            }
            unitsSeen = true;
            while (x.readNextStartElement()) {
                if (is("ConformanceUnit"))
                    readUnit(group);
                else
                    x.skipCurrentElement();
            }
        }
    }
}

void QzibDefinitionFileReader::readUnit(QzibConformanceGroup* group)
{
    auto* unit = new QzibConformanceUnit(attribute("name"));
    // Owned through units; the group is given the same pointer, so the unit is reachable both ways
    // but deleted once.
    units.append(unit);
    unit->setCategory(attribute("category"));
    unit->setDescription(attribute("description"));
    // Only the exact text true marks the unit used.
    unit->setUsed(attribute("used") == QLatin1String("true"));
    unit->setDerived(attribute("derived"));
    group->addConformanceUnit(unit);
    // The initialise and clean-up test cases stay here, not on the unit, until commitTo decides by
    // project type whether to keep them.
    PendingUnit pending{unit, nullptr, nullptr};
    bool testCasesSeen = false;
    while (x.readNextStartElement()) {
        if (!pending.init && is("InitTestCase")) {
            pending.init = readTestCase();
        } else if (!pending.cleanup && is("CleanupTestCase")) {
            pending.cleanup = readTestCase();
        } else if (!testCasesSeen && is("TestCases")) {
            testCasesSeen = true;
            while (x.readNextStartElement()) {
                if (is("TestCase"))
                    unit->addTestCase(readTestCase());
                else
                    x.skipCurrentElement();
            }
        } else {
            x.skipCurrentElement();
        }
    }
    // Recorded even when both cases are null, so that commitTo's loop covers every unit read.
    pendingUnits.append(pending);
}

QzibTestCaseNode* QzibDefinitionFileReader::readTestCase()
{
    // Handed to the caller, which either adds it to a unit's test cases or keeps it in a
    // PendingUnit.
    auto* tc = new QzibTestCaseNode(attribute("name"));
    tc->setDescription(attribute("description"));
    bool parametersSeen = false;
    while (x.readNextStartElement()) {
        if (parametersSeen || !is("TestCaseParameters")) {
            x.skipCurrentElement();
            continue;
        }
        parametersSeen = true;
        while (x.readNextStartElement()) {
            if (!is("TestCaseParameter")) {
                x.skipCurrentElement();
                continue;
            }
            const QString key = attribute("key");
            bool valueSeen = false;
            while (x.readNextStartElement()) {
                // Only the first Value of a parameter counts; a parameter without one is never
                // set.
                if (!valueSeen && is("Value")) {
                    valueSeen = true;
                    QVariant value;
                    ValueRefusal refusal;
                    // A failure that is not a refusal, an unparsed type number or a failed
                    // conversion, goes only to qDebug inside valueFromText and is not listed in
                    // problems.
                    if (valueFromText(attribute("type"), attribute("data"), attribute("typename"), value, &refusal))
                        tc->setProperty(key, value);
                    else if (refusal.refused)
                        problems << QStringLiteral("%1:%2: the value of parameter \"%3\" of test case \"%4\" has type "
                                                   "%5 (%6), which a definitions file does not hold; it is left out")
                                        .arg(fileName)
                                        .arg(x.lineNumber())
                                        .arg(key, tc->name())
                                        .arg(refusal.typeId)
                                        .arg(attribute("typename"));
                }
                // Needed in every case: it moves past the Value's end, or any other child, so the
                // loop stays among the parameter's children.
                x.skipCurrentElement();
            }
        }
    }
    return tc;
}

void QzibDefinitionFileReader::readProfiles()
{
    while (x.readNextStartElement()) {
        if (!is("Profile")) {
            x.skipCurrentElement();
            continue;
        }
        PendingProfile p{attribute("name"), attribute("category"), attribute("description"), attribute("uri"), {}, {}};
        bool unitsSeen = false, profilesSeen = false;
        while (x.readNextStartElement()) {
            // A list element is of one kind or the other; the two flags also choose which include
            // tags the inner loop takes, so an IncludeProfile inside IncludeConformanceUnits is
            // ignored.
            const bool unitList = !unitsSeen && is("IncludeConformanceUnits");
            const bool profileList = !profilesSeen && is("IncludeProfiles");
            if (!unitList && !profileList) {
                x.skipCurrentElement();
                continue;
            }
            unitsSeen |= unitList;
            profilesSeen |= profileList;
            while (x.readNextStartElement()) {
                if (unitList && is("IncludeConformanceUnit"))
                    p.units.append({attribute("name"), attribute("group"), x.lineNumber()});
                else if (profileList && is("IncludeProfile"))
                    p.profiles.append({attribute("name"), QString(), x.lineNumber()});
                // Moves past each include's end whether it was taken or not.
                x.skipCurrentElement();
            }
        }
        profiles.append(p);
    }
}

void QzibDefinitionFileReader::commitTo(QMap<QString, QzibPLProject::Category>& categoryMap,
                                        QMap<QString, QzibConformanceGroup*>& groupMap,
                                        QMap<QString, QzibConformanceUnit*>& unitMap,
                                        QMap<QString, QzibProfile*>& profileMap,
                                        QList<QzibConformanceGroup*>& ownedGroups,
                                        QList<QzibConformanceUnit*>& ownedUnits, QList<QzibProfile*>& ownedProfiles,
                                        QStringList& categoryNames, int& projectType, QString& projectVersion)
{
    // Type and version change only when the file had a ProjectInfo element.
    if (hasInfo) {
        projectType = serverProject ? QzibPLProject::ServerProject : QzibPLProject::ClientProject;
        projectVersion = version;
    }
    // With duplicate category names the map keeps the last one, while categoryNames lists every
    // occurrence.
    for (const QzibPLProject::Category& c : categories) {
        categoryMap.insert(c.name, c);
        categoryNames.append(c.name);
    }
    // A later group of the same name replaces the earlier one in groupMap; ownedGroups still
    // receives both, and units are handled alike.
    for (QzibConformanceGroup* g : groups)
        groupMap.insert(g->name(), g);
    for (QzibConformanceUnit* u : units)
        unitMap.insert(u->name(), u);
    ownedGroups += groups;
    ownedUnits += units;
    // Clearing after the hand-over stops the destructor from deleting objects the project now
    // holds.
    groups.clear();
    units.clear();
    // The initialise and clean-up test cases belong to server projects only.
    for (PendingUnit& u : pendingUnits) {
        // projectType is the value just set, or the project's earlier type when the file had no
        // ProjectInfo.
        if (projectType == QzibPLProject::ServerProject) {
            if (u.init)
                u.unit->setInitTestCase(u.init);
            if (u.cleanup)
                u.unit->setCleanupTestCase(u.cleanup);
        } else {
            // Deleted here because no unit takes them in a client project.
            delete u.init;
            delete u.cleanup;
        }
    }
    // Cleared so the destructor neither deletes cases a unit now holds nor deletes a second time
    // those freed just above.
    pendingUnits.clear();

    // A group's units by name, the last of a name winning; made once per
    // group that an include names.
    QHash<const QzibConformanceGroup*, QHash<QString, QzibConformanceUnit*>> unitsByGroup;
    // Builds a group's name table on first use and returns the cached one afterwards; the
    // reference stays valid because no other group is inserted while it is used.
    auto unitsOf = [&unitsByGroup](const QzibConformanceGroup* group) -> const QHash<QString, QzibConformanceUnit*>& {
        auto it = unitsByGroup.find(group);
        if (it == unitsByGroup.end()) {
            it = unitsByGroup.insert(group, {});
            for (QzibConformanceUnit* u : group->conformanceUnits())
                it->insert(u->name(), u);
        }
        return *it;
    };
    for (const PendingProfile& p : profiles) {
        auto* profile = new QzibProfile(p.name);
        ownedProfiles.append(profile);
        profile->setCategory(p.category);
        profile->setDescription(p.description);
        profile->setUri(p.uri);
        // With duplicate profile names the map keeps the last profile, while ownedProfiles keeps
        // every one.
        profileMap.insert(profile->name(), profile);
        for (const Include& i : p.units) {
            // Found by name; where units of that name stand in several
            // groups, the one of the group that the include names, so that a
            // written file reads back with the same includes.
            QzibConformanceUnit* unit = unitMap.value(i.name);
            if (unit) {
                // Example: units named U in groups A and B, B read later, so unitMap gives B's U;
                // an include naming group A gets A's U, while one naming an unknown group keeps
                // B's.
                if (QzibConformanceGroup* group = groupMap.value(i.group))
                    unit = unitsOf(group).value(i.name, unit);
            }
            if (unit)
                profile->addConformanceUnit(unit);
            else
                qDebug() << "kxprofiles.xml:" << i.line << ":error: could not find conformance unit" << i.name;
            // Checked apart from the unit lookup, so an include whose group is not found logs this
            // even when its unit was found and added.
            if (!groupMap.contains(i.group))
                qDebug() << "kxprofiles.xml:" << i.line << ":error: could not find conformance group" << i.group;
        }
    }
    // A second pass because an include may name a profile defined later; for duplicate names
    // profileMap gives the last profile, so the includes of an earlier namesake are added to it.
    for (const PendingProfile& p : profiles) {
        QzibProfile* profile = profileMap.value(p.name);
        for (const Include& i : p.profiles) {
            if (QzibProfile* included = profileMap.value(i.name))
                profile->addIncludedProfile(included);
            else
                qDebug() << "kxprofiles.xml:" << i.line << ":error: could not find included profile" << i.name;
        }
    }
    // An include that would close a cycle is dropped, so that no profile
    // includes itself.
    const QVector<QzibProfile::DroppedInclude> dropped = QzibProfile::dropIncludeCycles(ownedProfiles);
    if (dropped.isEmpty())
        return;
    // The lines of the includes, by profile and position, for the messages.
    QHash<QPair<const QzibProfile*, int>, qint64> lines;
    QHash<const QzibProfile*, int> taken;
    for (const PendingProfile& p : profiles) {
        QzibProfile* profile = profileMap.value(p.name);
        for (const Include& i : p.profiles) {
            if (profileMap.contains(i.name))
                lines.insert({profile, taken[profile]++}, i.line);
        }
    }
    for (const QzibProfile::DroppedInclude& d : dropped)
        qDebug() << "kxprofiles.xml:" << lines.value({d.profile, d.position}) << ":error: profile" << d.included->name()
                 << "includes" << d.profile->name() << "already; include dropped";
}

// Nothing in the project changes unless the whole document parses; a file that opens but fails
// leaves maps, lists and models as they were.
bool QzibPLProject::loadXml(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(tr("Cannot open file %1").arg(path), QStringLiteral("QzibPLProject::loadXml"));
        return false;
    }
    // Only the file's name, not its path, goes into the problem messages.
    QzibDefinitionFileReader reader(&file, QFileInfo(path).fileName());
    if (!reader.read()) {
        // Besides other damage the parser refuses every character the file
        // cannot hold (a control character such as BEL, also as a character
        // reference); the message names the place, so the file can be mended.
        log(tr("%1:%2: the file is not well-formed XML (%3); nothing was read")
                .arg(path)
                .arg(reader.errorLine())
                .arg(reader.errorString()),
            QStringLiteral("QzibPLProject::loadXml"));
        return false;
    }
    file.close();
    // Refused values are logged before the commit, one line each.
    for (const QString& problem : reader.problems)
        log(problem, QStringLiteral("QzibPLProject::loadXml"));
    QStringList categoryNames;
    // Adds to the current maps and lists, so loading a second file joins its contents to what is
    // already there.
    reader.commitTo(m_categories, m_groups, m_units, m_profiles, m_ownedGroups, m_ownedUnits, m_ownedProfiles,
                    categoryNames, m_projectType, m_version);
    // The models are given the maps' whole current contents, in key order, not only what this file
    // added.
    m_profileModel->addCategories(categoryNames);
    m_profileModel->addProfiles(m_profiles.values());
    m_conformanceModel->addConformanceGroups(m_groups.values());
    return true;
}

// Builds the whole document in memory first, so a writer error leaves any file at the path
// untouched.
bool QzibPLProject::saveXml(const QString& path) const
{
    // Written in one pass of a stream writer: one element per line, one
    // blank of indentation per level, no declaration.
    QByteArray bytes;
    QXmlStreamWriter x(&bytes);
    x.setAutoFormatting(true);
    x.setAutoFormattingIndent(1);
    // An attribute goes to the element last started, so each call must follow its
    // writeStartElement or writeEmptyElement before any child is written.
    auto attribute = [&x](const char* name, const QString& value) { x.writeAttribute(QLatin1String(name), value); };
    // The size attributes count the children written next; the reader ignores them.
    auto size = [&](int n) { attribute("size", QString::number(n)); };
    auto testCase = [&](const char* tag, const QzibTestCaseNode* tc) {
        x.writeStartElement(QLatin1String(tag));
        attribute("name", tc->name());
        attribute("description", tc->description());
        // Properties come as a QMap, so parameters are written in key order.
        const QMap<QString, QVariant> props = tc->properties();
        x.writeStartElement(QStringLiteral("TestCaseParameters"));
        size(props.size());
        for (auto it = props.constBegin(); it != props.constEnd(); ++it) {
            x.writeStartElement(QStringLiteral("TestCaseParameter"));
            attribute("key", it.key());
            // An empty element; the attributes after it attach to Value, and the following
            // writeEndElement closes TestCaseParameter.
            x.writeEmptyElement(QStringLiteral("Value"));
            attribute("type", QString::number(int(it.value().type())));
            attribute("data", it.value().toString());
            attribute("typename", QString::fromLatin1(it.value().typeName()));
            x.writeEndElement();
        }
        x.writeEndElement();
        x.writeEndElement();
    };

    // Declared before the root starts so the declaration lands on KxProfiles.
    x.writeNamespace(QLatin1String(kXsiNamespace), QStringLiteral("xsi"));
    x.writeStartElement(QStringLiteral("KxProfiles"));
    x.writeAttribute(QLatin1String(kXsiNamespace), QStringLiteral("noNamespaceSchemaLocation"),
                     QStringLiteral("kxprofiles.xsd"));
    x.writeEmptyElement(QStringLiteral("ProjectInfo"));
    attribute("ProjectType",
              m_projectType == ServerProject ? QStringLiteral("ServerProject") : QStringLiteral("ClientProject"));
    attribute("Version", QLatin1String(kProgramVersion));

    x.writeStartElement(QStringLiteral("Categories"));
    size(m_categories.size());
    for (const Category& c : m_categories) {
        x.writeEmptyElement(QStringLiteral("Category"));
        attribute("name", c.name);
        attribute("description", c.description);
    }
    x.writeEndElement();

    // For every unit written, the name of the group it was written under; a unit held by two
    // groups keeps the later group's name.
    QHash<const QzibConformanceUnit*, QString> groupOfUnit;
    x.writeStartElement(QStringLiteral("ConformanceGroups"));
    size(m_groups.size());
    // m_groups is a QMap, so groups are written in name order, each name once.
    for (const QzibConformanceGroup* g : m_groups) {
        x.writeStartElement(QStringLiteral("ConformanceGroup"));
        attribute("name", g->name());
        attribute("description", g->description());
        const QList<QzibConformanceUnit*> units = g->conformanceUnits();
        x.writeStartElement(QStringLiteral("ConformanceUnits"));
        size(units.size());
        for (const QzibConformanceUnit* u : units) {
            groupOfUnit.insert(u, g->name());
            x.writeStartElement(QStringLiteral("ConformanceUnit"));
            attribute("name", u->name());
            attribute("description", u->description());
            attribute("category", u->category());
            // Always written as true, whatever the unit held when read.
            attribute("used", QStringLiteral("true"));
            // A unit without an initialise or clean-up test case (any unit of
            // a CSV set) is written without that element.
            if (m_projectType == ServerProject && u->initTestCase())
                testCase("InitTestCase", u->initTestCase());
            const QList<QzibTestCaseNode*> cases = u->testCases();
            x.writeStartElement(QStringLiteral("TestCases"));
            size(cases.size());
            for (const QzibTestCaseNode* tc : cases)
                testCase("TestCase", tc);
            x.writeEndElement();
            if (m_projectType == ServerProject && u->cleanupTestCase())
                testCase("CleanupTestCase", u->cleanupTestCase());
            x.writeEndElement();
        }
        x.writeEndElement();
        x.writeEndElement();
    }
    x.writeEndElement();

    x.writeStartElement(QStringLiteral("Profiles"));
    size(m_profiles.size());
    for (const QzibProfile* p : m_profiles) {
        x.writeStartElement(QStringLiteral("Profile"));
        attribute("name", p->name());
        attribute("description", p->description());
        attribute("category", p->category());
        attribute("uri", p->uri());
        // A unit that no written group holds (one whose group a later
        // namesake replaced) is not in the file, so it cannot be included.
        QList<QzibConformanceUnit*> units;
        // Keeps the profile's order, dropping units no written group holds.
        for (QzibConformanceUnit* u : p->conformanceUnits()) {
            if (groupOfUnit.contains(u))
                units.append(u);
        }
        x.writeStartElement(QStringLiteral("IncludeConformanceUnits"));
        size(units.size());
        for (const QzibConformanceUnit* u : units) {
            x.writeEmptyElement(QStringLiteral("IncludeConformanceUnit"));
            attribute("name", u->name());
            attribute("optional", QStringLiteral("false"));
            // The group lets the reader pick this unit among namesakes in other groups.
            attribute("group", groupOfUnit.value(u));
        }
        x.writeEndElement();
        const QList<QzibProfile*> included = p->includedProfiles();
        x.writeStartElement(QStringLiteral("IncludeProfiles"));
        size(included.size());
        // Written by name only; the reader resolves the names after all profiles are read.
        for (const QzibProfile* inc : included) {
            x.writeEmptyElement(QStringLiteral("IncludeProfile"));
            attribute("name", inc->name());
        }
        x.writeEndElement();
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndElement();
    x.writeEndDocument();
    // Checked before any file is touched, so a writer error leaves the old file in place.
    if (x.hasError())
        return false;
    // The writer puts a line break before the first element.
    if (bytes.startsWith('\n'))
        bytes.remove(0, 1);

    // The old file stays until the new one is written completely.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write discards the temporary file and keeps the old one.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // commit replaces the old file with the new text and returns false if that step fails.
    return file.commit();
}
