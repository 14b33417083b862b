// The CSV definition set: seven files in one directory whose rows point at
// each other through GUID ids. The reader checks every row against one rule
// table per file; the writer gives every row a new id.
#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUuid>
#include <QtCore/QVector>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "qzibconformancemodel.h"
#include "qzibcsvfile.h"
#include "qzibdefinitionnodes.h"
#include "qzibplproject.h"
#include "qzibprofilemodel.h"

namespace {

enum CsvFileId { Categories, Groups, Units, TestCases, Parameters, Profiles, Links, FileCount };

struct CsvFileFormat {
    const char* fileName;
    QStringList header;
    // The columns that hold texts of the definitions (the others hold ids).
    QVector<int> textColumns;
};

const CsvFileFormat& format(int id)
{
    static const CsvFileFormat formats[FileCount] = {
        {"categories.csv", {"ID", "Name", "Description"}, {1, 2}},
        {"conformanceunitgroup.csv", {"ID", "Name", "Description"}, {1, 2}},
        {"conformanceunit.csv", {"ID", "CUG_ID", "Name", "CAT_ID", "Description"}, {2, 4}},
        {"testcase.csv", {"ID", "CU_ID", "Name", "Description"}, {2, 3}},
        {"testcaseparameter.csv", {"ID", "TC_ID", "Key", "Value"}, {2, 3}},
        {"profile.csv", {"ID", "Name", "CAT_ID", "Description", "URI"}, {1, 3, 4}},
        {"profilelinkmap.csv", {"ID", "PROFILE_ID", "SUBPROFILE_ID", "CU_ID"}, {}},
    };
    return formats[id];
}

QString idText(const QUuid& id)
{
    return id.toString();
}

// The value of each hex digit below 128, -1 for every other character.
struct HexDigits {
    signed char value[128];
    HexDigits()
    {
        std::fill(std::begin(value), std::end(value), -1);
        for (int i = 0; i < 10; ++i)
            value['0' + i] = char(i);
        for (int i = 0; i < 6; ++i)
            value['a' + i] = value['A' + i] = char(10 + i);
    }
};

// The id of a field. The program writes ids as "{8-4-4-4-12}" with hex
// digits; those are read here without the general parser, which reads every
// other form, and gives the same id for this one. Ids are random, so the
// digits are looked up rather than told apart by branches.
QUuid parseId(QStringView text)
{
    static const HexDigits hex;
    if (text.size() != 38 || text.at(0) != QLatin1Char('{') || text.at(37) != QLatin1Char('}') ||
        text.at(9) != QLatin1Char('-') || text.at(14) != QLatin1Char('-') || text.at(19) != QLatin1Char('-') ||
        text.at(24) != QLatin1Char('-'))
        return QUuid::fromString(text);
    // Where each byte's two digits begin.
    static const int at[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
    const QChar* c = text.data();
    uchar bytes[16];
    int bad = 0;
    for (int b = 0; b < 16; ++b) {
        const ushort h = c[at[b]].unicode();
        const ushort l = c[at[b] + 1].unicode();
        const int high = h < 128 ? hex.value[h] : -1;
        const int low = l < 128 ? hex.value[l] : -1;
        bad |= high | low;
        // A digit that is not one is -1: shifting it would be undefined, so
        // only its low four bits are used, and the id is then read by the
        // general parser, which refuses it.
        bytes[b] = uchar((high & 0xf) << 4 | (low & 0xf));
    }
    if (bad < 0)
        return QUuid::fromString(text);
    return QUuid::fromRfc4122(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), 16));
}

// The rows' ids and what they stand for: an open-addressed table, where a
// look-up reads one run of slots and the whole set costs one block, not a
// node per id. The hash mixes all of an id's bits with a seed of this run,
// so that ids chosen to collide cannot make the look-ups linear.
template <class T>
class IdTable {
public:
    IdTable() : m_seed(QRandomGenerator::global()->generate64() | 1) {}
    void reserve(int count)
    {
        size_t capacity = 16;
        while (capacity < 2 * size_t(count))
            capacity *= 2;
        if (capacity > m_slots.size())
            rehash(capacity);
    }
    bool contains(const QUuid& id) const { return find(id) != nullptr; }
    T value(const QUuid& id) const
    {
        const Slot* slot = find(id);
        return slot ? slot->value : T();
    }
    void insert(const QUuid& id, const T& value)
    {
        if (2 * (m_size + 1) > m_slots.size())
            rehash(std::max<size_t>(16, 2 * m_slots.size()));
        Slot& slot = m_slots[probe(id)];
        if (!slot.used) {
            slot.used = true;
            slot.id = id;
            ++m_size;
        }
        slot.value = value;
    }

private:
    struct Slot {
        QUuid id;
        T value = T();
        bool used = false;
    };
    static quint64 mix(quint64 x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebULL;
        return x ^ (x >> 31);
    }
    size_t hash(const QUuid& id) const
    {
        static_assert(sizeof(QUuid) == 16, "an id is 16 bytes");
        quint64 half[2];
        memcpy(half, &id, sizeof half);
        return size_t(mix(half[0] ^ m_seed) ^ mix(half[1] + m_seed));
    }
    // The index of the id's slot, or of the free slot where it would go.
    size_t probe(const QUuid& id) const
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash(id) & mask;
        while (m_slots[i].used && !(m_slots[i].id == id))
            i = (i + 1) & mask;
        return i;
    }
    const Slot* find(const QUuid& id) const
    {
        if (m_slots.empty())
            return nullptr;
        const Slot& slot = m_slots[probe(id)];
        return slot.used ? &slot : nullptr;
    }
    void rehash(size_t capacity)
    {
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        for (Slot& slot : old) {
            if (!slot.used)
                continue;
            Slot& to = m_slots[probe(slot.id)];
            to.used = true;
            to.id = slot.id;
            to.value = std::move(slot.value);
        }
    }

    std::vector<Slot> m_slots; // a power of two, at most half used
    size_t m_size = 0;
    quint64 m_seed;
};

// Sets the program writes list their names in the order of these maps: a
// name after the last one is new, and goes to the end, without a search.
template <class Map>
bool holds(const Map& map, const QString& key)
{
    return !map.isEmpty() && !(map.lastKey() < key) && map.contains(key);
}

template <class Map, class Value>
void put(Map& map, const QString& key, const Value& value)
{
    if (map.isEmpty() || map.lastKey() < key)
        map.insert(map.constEnd(), key, value);
    else
        map.insert(key, value);
}

} // namespace

// The reader's working state and its rule tables.
class QzibCsvDefinitionReader {
public:
    using Row = QzibCsvFile::Row;

    explicit QzibCsvDefinitionReader(QzibPLProject* project) : m_project(project) {}
    // Reads the set into the project's maps; true when it was read whole.
    bool read(const QString& directory);
    // The names of "categories.csv" in row order, repetitions included.
    QStringList categoryNames() const { return m_categoryNames; }

private:
    enum class Then { GoOn, NextRow };
    // One step of a file's row handling. A check returns true when the row
    // fails it; a build step does its work and returns false. A gated step
    // runs only while no error was seen; otherwise the row ends there.
    struct Rule {
        bool gated;
        std::function<bool(QzibCsvDefinitionReader&, const Row&)> fails;
        const char* message; // null for a build step
        Then then;
        // %3 of the message: the field of this column as name, or as GUID.
        int nameColumn;
        int guidColumn;
        // Or, for the check of a text column, that column and (%4) the code
        // of its first character that the definitions cannot store.
        int textColumn = -1;
    };

    // A column's GUID, read once per row: the steps of a row ask for the
    // same columns again and again.
    QUuid id(const Row& row, int column)
    {
        if (column < 0 || column >= kCachedColumns)
            return parseId(row.view(column));
        if (!(m_parsedColumns & (1u << column))) {
            m_rowIds[column] = parseId(row.view(column));
            m_parsedColumns |= 1u << column;
        }
        return m_rowIds[column];
    }
    bool invalid(const Row& row, int column) { return id(row, column).isNull(); }
    static QVector<Rule> rules(int file);
    static QVector<Rule> fileRules(int file);
    void handle(int file, const QzibCsvFile& csv, const QString& path);
    void fail(const QString& message);

    QzibPLProject* m_project;
    bool m_error = false;
    QStringList m_categoryNames;
    IdTable<QString> m_categoryIds;
    IdTable<QzibConformanceGroup*> m_groupIds;
    IdTable<QzibConformanceUnit*> m_unitIds;
    IdTable<QzibTestCaseNode*> m_testCaseIds;
    IdTable<QzibProfile*> m_profileIds;
    static const int kCachedColumns = 5;
    QUuid m_rowIds[kCachedColumns];
    unsigned m_parsedColumns = 0; // the columns of m_rowIds read for the present row
    // Found by the row's earlier steps.
    QzibConformanceGroup* m_rowGroup = nullptr;
    QzibConformanceUnit* m_rowUnit = nullptr;
    QzibTestCaseNode* m_rowTestCase = nullptr;
    QzibProfile* m_rowProfile = nullptr;
};

QVector<QzibCsvDefinitionReader::Rule> QzibCsvDefinitionReader::rules(int file)
{
    // Every text column of a row is checked right after its field count, in
    // every file: a text the definition file cannot hold would make the
    // definitions unsaveable from then on, so the set is refused instead.
    QVector<Rule> table = fileRules(file);
    int at = 1;
    for (int column : format(file).textColumns) {
        Rule text{false,
                  [column](QzibCsvDefinitionReader&, const Row& r) {
                      return kxFirstUnstorableCharacter(r.view(column)) >= 0;
                  },
                  "Error in file %1 line %2. Element[%3] holds the character U+%4, which the definitions cannot "
                  "store.",
                  Then::GoOn,
                  -1,
                  -1};
        text.textColumn = column;
        table.insert(at++, text);
    }
    return table;
}

QVector<QzibCsvDefinitionReader::Rule> QzibCsvDefinitionReader::fileRules(int file)
{
    using R = QzibCsvDefinitionReader;
    auto count = [](int n, const char* message) {
        return Rule{false, [n](R&, const Row& r) { return r.size() != n; }, message, Then::NextRow, -1, -1};
    };
    auto guid = [](int column, const char* message, Then then) {
        return Rule{false, [column](R& s, const Row& r) { return s.invalid(r, column); }, message, then, -1, -1};
    };
    switch (file) {
    case Categories:
        return {
            count(3, "Error in file %1 line %2. Row doesn't contain 3 elements."),
            guid(0, "Invalid Guid in file %1 line %2.", Then::NextRow),
            {true,
             [](R& s, const Row& r) {
                 const QString name = r.field(1);
                 put(s.m_project->m_categories, name, QzibPLProject::Category{name, r.field(2)});
                 s.m_categoryIds.insert(s.id(r, 0), name);
                 s.m_categoryNames.append(name);
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    case Groups:
        return {
            count(3, "Error in file %1 line %2. Row doesn't contain 3 elements."),
            guid(0, "Error in file %1 line %2. Element[0] is no valid Guid.", Then::GoOn),
            {false, [](R& s, const Row& r) { return holds(s.m_project->m_groups, r.field(1)); },
             "Error in file %1 line %2. A conformance group with the same name already exists. Name: \"%3\"",
             Then::GoOn, 1, -1},
            {false, [](R& s, const Row& r) { return s.m_groupIds.contains(s.id(r, 0)); },
             "Error in file %1 line %2. A conformance group with the same GUID already exists. Guid: \"%3\"",
             Then::NextRow, -1, 0},
            {true,
             [](R& s, const Row& r) {
                 auto* group = new QzibConformanceGroup(r.field(1));
                 group->setDescription(r.field(2));
                 s.m_project->m_ownedGroups.append(group);
                 put(s.m_project->m_groups, group->name(), group);
                 s.m_groupIds.insert(s.id(r, 0), group);
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    case Units:
        return {
            count(5, "Error in file %1 line %2. Line doesn't contain 5 elements."),
            guid(0, "Error in file %1 line %2. Element[0] is no valid Guid.", Then::GoOn),
            guid(1, "Error in file %1 line %2. Element[1] is no valid Guid.", Then::GoOn),
            guid(3, "Error in file %1 line %2. Element[3] is no valid Guid.", Then::NextRow),
            {true,
             [](R& s, const Row& r) {
                 s.m_rowGroup = s.m_groupIds.value(s.id(r, 1));
                 return !s.m_rowGroup;
             },
             "Error in file %1 line %2. Group referenced by element[1] not found.", Then::GoOn, -1, -1},
            {false, [](R& s, const Row& r) { return !s.m_categoryIds.contains(s.id(r, 3)); },
             "Error in file %1 line %2. Category referenced by element[3] not found.", Then::NextRow, -1, -1},
            {true, [](R& s, const Row& r) { return holds(s.m_project->m_units, r.field(2)); },
             "Error in file %1 line %2. A conformance unit with the same name already exists. Name: \"%3\"", Then::GoOn,
             2, -1},
            {false, [](R& s, const Row& r) { return s.m_unitIds.contains(s.id(r, 0)); },
             "Error in file %1 line %2. A conformance unit with the same GUID already exists. Guid: \"%3\"",
             Then::NextRow, -1, 0},
            {true,
             [](R& s, const Row& r) {
                 auto* unit = new QzibConformanceUnit(r.field(2));
                 unit->setCategory(s.m_categoryIds.value(s.id(r, 3)));
                 unit->setDescription(r.field(4));
                 s.m_project->m_ownedUnits.append(unit);
                 put(s.m_project->m_units, unit->name(), unit);
                 s.m_unitIds.insert(s.id(r, 0), unit);
                 s.m_rowGroup->addConformanceUnit(unit);
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    case TestCases:
        return {
            count(4, "Error in file %1 line %2. Line doesn't contain 4 elements."),
            guid(0, "Error in file %1 line %2. Element[0] is no valid Guid.", Then::GoOn),
            guid(1, "Error in file %1 line %2. Element[1] is no valid Guid.", Then::NextRow),
            {true,
             [](R& s, const Row& r) {
                 s.m_rowUnit = s.m_unitIds.value(s.id(r, 1));
                 return !s.m_rowUnit;
             },
             "Error in file %1 line %2. Conformance unit referenced by element[1] not found.", Then::NextRow, -1, -1},
            {false, [](R& s, const Row& r) { return s.m_testCaseIds.contains(s.id(r, 0)); },
             "Error in file %1 line %2. A test case with the same GUID already exists. GUID: \"%3\"", Then::NextRow, -1,
             0},
            {false,
             [](R& s, const Row& r) {
                 auto* tc = new QzibTestCaseNode(r.field(2));
                 tc->setDescription(r.field(3));
                 s.m_rowUnit->addTestCase(tc);
                 s.m_testCaseIds.insert(s.id(r, 0), tc);
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    case Parameters:
        return {
            count(4, "Error in file %1 line %2. Line doesn't contain 4 elements."),
            guid(0, "Error in file %1 line %2. Element[0] is no valid Guid.", Then::GoOn),
            guid(1, "Error in file %1 line %2. Element[1] is no valid Guid.", Then::NextRow),
            {true,
             [](R& s, const Row& r) {
                 s.m_rowTestCase = s.m_testCaseIds.value(s.id(r, 1));
                 return !s.m_rowTestCase;
             },
             "Error in file %1 line %2. Test case referenced by element[1] not found.", Then::NextRow, -1, -1},
            {false,
             [](R& s, const Row& r) {
                 s.m_rowTestCase->setProperty(r.field(2), QVariant(r.field(3)));
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    case Profiles:
        return {
            count(5, "Error in file %1 line %2. Line doesn't contain 5 elements."),
            guid(0, "Error in file %1 line %2. Element[0] is no valid Guid.", Then::GoOn),
            guid(2, "Error in file %1 line %2. Element[2] is no valid Guid.", Then::NextRow),
            {true, [](R& s, const Row& r) { return !s.m_categoryIds.contains(s.id(r, 2)); },
             "Error in file %1 line %2. Category referenced by element[2] not found.", Then::NextRow, -1, -1},
            {false, [](R& s, const Row& r) { return holds(s.m_project->m_profiles, r.field(1)); },
             "Error in file %1 line %2. A profile with the same name exists already: \"%3\"", Then::GoOn, 1, -1},
            {false, [](R& s, const Row& r) { return s.m_profileIds.contains(s.id(r, 0)); },
             "Error in file %1 line %2. A profile with the same Guid exists already: \"%3\"", Then::NextRow, -1, 0},
            {true,
             [](R& s, const Row& r) {
                 auto* profile = new QzibProfile(r.field(1));
                 profile->setCategory(s.m_categoryIds.value(s.id(r, 2)));
                 profile->setDescription(r.field(3));
                 profile->setUri(r.field(4));
                 s.m_project->m_ownedProfiles.append(profile);
                 put(s.m_project->m_profiles, profile->name(), profile);
                 s.m_profileIds.insert(s.id(r, 0), profile);
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    case Links:
        return {
            count(4, "Error in file %1 line %2. Line doesn't contain 4 elements."),
            guid(1, "Error in file %1 line %2. Element[1] is no valid Guid.", Then::GoOn),
            {false, [](R& s, const Row& r) { return s.invalid(r, 2) && s.invalid(r, 3); },
             "Error in file %1 line %2. Element[2] and Element[3] are both no valid Guids.", Then::NextRow, -1, -1},
            {true,
             [](R& s, const Row& r) {
                 s.m_rowProfile = s.m_profileIds.value(s.id(r, 1));
                 return !s.m_rowProfile;
             },
             "Error in file %1 line %2. Profile referenced by element[1] does not exists.", Then::NextRow, -1, -1},
            {false, [](R& s, const Row& r) { return !s.invalid(r, 2) && !s.m_profileIds.contains(s.id(r, 2)); },
             "Error in file %1 line %2. Subprofile referenced by element[2] does not exist.", Then::GoOn, -1, -1},
            {false,
             [](R& s, const Row& r) {
                 QzibProfile* sub = s.invalid(r, 2) ? nullptr : s.m_profileIds.value(s.id(r, 2));
                 if (!sub)
                     return false;
                 s.m_rowProfile->addIncludedProfile(sub);
                 return false;
             },
             nullptr, Then::GoOn, -1, -1},
            {false, [](R& s, const Row& r) { return !s.invalid(r, 3) && !s.m_unitIds.contains(s.id(r, 3)); },
             "Error in file %1 line %2. Conformance unit referenced by element[3] does not exist.", Then::NextRow, -1,
             -1},
            {false,
             [](R& s, const Row& r) {
                 if (QzibConformanceUnit* unit = s.invalid(r, 3) ? nullptr : s.m_unitIds.value(s.id(r, 3)))
                     s.m_rowProfile->addConformanceUnit(unit);
                 return false;
             },
             nullptr, Then::NextRow, -1, -1},
        };
    }
    return {};
}

void QzibCsvDefinitionReader::fail(const QString& message)
{
    m_error = true;
    QzibPLProject::log(message, QStringLiteral("Project::loadCsvGuid()"));
}

void QzibCsvDefinitionReader::handle(int file, const QzibCsvFile& csv, const QString& path)
{
    const QVector<Rule> table = rules(file);
    // A row adds at most one entry to its file's lookup.
    switch (file) {
    case Groups: m_groupIds.reserve(csv.rowCount()); break;
    case Units: m_unitIds.reserve(csv.rowCount()); break;
    case TestCases: m_testCaseIds.reserve(csv.rowCount()); break;
    case Profiles: m_profileIds.reserve(csv.rowCount()); break;
    default: break;
    }
    for (int i = 0; i < csv.rowCount(); ++i) {
        const Row& row = *csv.row(i);
        m_parsedColumns = 0;
        m_rowGroup = nullptr;
        m_rowUnit = nullptr;
        m_rowTestCase = nullptr;
        m_rowProfile = nullptr;
        for (const Rule& rule : table) {
            if (rule.gated && m_error)
                break;
            if (!rule.fails(*this, row))
                continue;
            QString message = QCoreApplication::translate("QzibPLProject", rule.message).arg(path, row.lineRange());
            if (rule.textColumn >= 0) {
                const QString text = row.field(rule.textColumn);
                const ushort code = text.at(kxFirstUnstorableCharacter(text)).unicode();
                const QString hex = QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper();
                message = message.arg(rule.textColumn).arg(hex);
            } else if (rule.nameColumn >= 0) {
                message = message.arg(row.field(rule.nameColumn));
            } else if (rule.guidColumn >= 0) {
                message = message.arg(idText(id(row, rule.guidColumn)));
            }
            fail(message);
            if (rule.then == Then::NextRow)
                break;
        }
    }
}

bool QzibCsvDefinitionReader::read(const QString& directory)
{
    // A directory that cannot be entered is an error of its own files; the
    // program's directory is never read in its place.
    QDir dir(QCoreApplication::applicationDirPath());
    const bool entered = dir.cd(directory);
    const QDir setDir = entered ? dir : QDir(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(directory));

    QzibCsvFile* files[FileCount];
    for (int f = 0; f < FileCount; ++f)
        files[f] = new QzibCsvFile(setDir.filePath(QLatin1String(format(f).fileName)));
    struct Cleanup {
        QzibCsvFile** files;
        ~Cleanup()
        {
            for (int f = 0; f < FileCount; ++f)
                delete files[f];
        }
    } cleanup{files};

    const int loadOrder[] = {Categories, Groups, Units, Profiles, Links, TestCases, Parameters};
    for (int f : loadOrder) {
        if (!entered || !files[f]->read()) {
            fail(QCoreApplication::translate("QzibPLProject", "Load file %1 failed.").arg(files[f]->fileName()));
            return false;
        }
    }
    for (int f : loadOrder) {
        if (files[f]->header() != format(f).header) {
            fail(QCoreApplication::translate("QzibPLProject", "Header in file %1 does not match specified format.")
                     .arg(files[f]->fileName()));
            return false;
        }
    }
    for (int f = 0; f < FileCount; ++f) {
        handle(f, *files[f], files[f]->fileName());
        if (m_error)
            break;
        // Only the links' lines are asked for again (for the messages below).
        if (f != Links)
            files[f]->clear();
    }
    if (m_error) {
        m_project->deleteDefinitions();
        return false;
    }
    // An include that would close a cycle is dropped, so that no profile
    // includes itself.
    const QVector<QzibProfile::DroppedInclude> dropped = QzibProfile::dropIncludeCycles(m_project->m_ownedProfiles);
    if (!dropped.isEmpty()) {
        // The lines of the link rows, by profile and position, for the messages.
        QHash<QPair<const QzibProfile*, int>, QString> lines;
        QHash<const QzibProfile*, int> taken;
        const QzibCsvFile& links = *files[Links];
        for (int i = 0; i < links.rowCount(); ++i) {
            const Row& r = *links.row(i);
            m_parsedColumns = 0;
            QzibProfile* profile = m_profileIds.value(id(r, 1));
            if (profile && !invalid(r, 2) && m_profileIds.contains(id(r, 2)))
                lines.insert({profile, taken[profile]++}, r.lineRange());
        }
        for (const QzibProfile::DroppedInclude& d : dropped)
            qDebug() << "profilelinkmap.csv: line" << lines.value({d.profile, d.position}) << ": profile"
                     << d.included->name() << "includes" << d.profile->name() << "already; include dropped";
    }
    return true;
}

bool QzibPLProject::loadCsvGuid(const QString& directory)
{
    QStringList categoryNames;
    {
        QzibCsvDefinitionReader reader(this);
        if (!reader.read(directory))
            return false;
        categoryNames = reader.categoryNames();
    }
    // The reader's files and tables are gone before the trees are built.
    m_profileModel->addCategories(categoryNames);
    m_profileModel->addProfiles(m_profiles.values());
    m_conformanceModel->addConformanceGroups(m_groups.values());
    return true;
}

bool QzibPLProject::saveCsv(const QString& directory) const
{
    QDir dir(QCoreApplication::applicationDirPath());
    if (!dir.mkpath(directory) || !dir.cd(directory))
        return false;
    QzibCsvFile* files[FileCount];
    for (int f = 0; f < FileCount; ++f) {
        files[f] = new QzibCsvFile(dir.filePath(QLatin1String(format(f).fileName)));
        files[f]->setHeader(format(f).header);
    }
    bool failed = false;
    bool written = true;
    auto flush = [&](int f) {
        written = files[f]->write() && written;
        files[f]->clear();
    };
    auto newId = [] { return idText(QUuid::createUuid()); };
    const QString nilId = idText(QUuid());

    QHash<QString, QString> categoryIds;
    for (const Category& c : m_categories) {
        const QString id = newId();
        files[Categories]->addRow({id, c.name, c.description});
        categoryIds.insert(c.name, id);
    }
    flush(Categories);

    QHash<const QzibConformanceUnit*, QString> unitIds;
    for (const QzibConformanceGroup* g : m_groups) {
        if (failed)
            break;
        const QString groupId = newId();
        files[Groups]->addRow({groupId, g->name(), g->description()});
        for (const QzibConformanceUnit* u : g->conformanceUnits()) {
            if (!m_categories.contains(u->category())) {
                failed = true;
                break;
            }
            const QString unitId = newId();
            files[Units]->addRow({unitId, groupId, u->name(), categoryIds.value(u->category()), u->description()});
            unitIds.insert(u, unitId);
            for (const QzibTestCaseNode* tc : u->testCases()) {
                const QString testCaseId = newId();
                files[TestCases]->addRow({testCaseId, unitId, tc->name(), tc->description()});
                const QMap<QString, QVariant> props = tc->properties();
                for (auto it = props.constBegin(); it != props.constEnd(); ++it)
                    files[Parameters]->addRow({newId(), testCaseId, it.key(), it.value().toString()});
            }
        }
    }
    flush(Groups);
    flush(Units);
    flush(TestCases);
    flush(Parameters);

    QHash<const QzibProfile*, QString> profileIds;
    for (const QzibProfile* p : m_profiles) {
        if (!m_categories.contains(p->category())) {
            failed = true;
            continue;
        }
        const QString id = newId();
        files[Profiles]->addRow({id, p->name(), categoryIds.value(p->category()), p->description(), p->uri()});
        profileIds.insert(p, id);
    }
    for (const QzibProfile* p : m_profiles) {
        if (!profileIds.contains(p))
            continue;
        const QString id = profileIds.value(p);
        for (const QzibProfile* inc : p->includedProfiles())
            files[Links]->addRow({newId(), id, profileIds.value(inc, nilId), QStringLiteral("0")});
        for (const QzibConformanceUnit* u : p->conformanceUnits())
            files[Links]->addRow({newId(), id, QStringLiteral("0"), unitIds.value(u, nilId)});
    }
    flush(Profiles);
    flush(Links);
    for (int f = 0; f < FileCount; ++f)
        delete files[f];
    return !failed && written;
}
