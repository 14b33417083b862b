// The 197-entry name table: every key once, the severity of each key agrees
// with its name, the sub-code range is complete, and its odd spellings stand.
#include <gtest/gtest.h>

#include <QtCore/QSet>

#include "kxstatuscodenames.h"
#include "qzibstatuscodeformatter.h"

namespace {

TEST(StatusCodeNames, TableHoldsEveryStandardSubCodeOnceAndFiveStackCodes)
{
    QMap<quint32, QString> names;
    fillStatusCodeNames(&names);
    // 197 = the three bare severities with sub-code 0, the 189 sub-codes 0x001..0x0BD, and five
    // codes from 0x81000000 up.
    ASSERT_EQ(names.size(), 197);
    // Filling the same map again replaces equal keys, so the size stays 197.
    fillStatusCodeNames(&names);
    EXPECT_EQ(names.size(), 197);

    QSet<quint32> subCodes;
    QSet<QString> distinctNames;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        const quint32 key = it.key();
        // Every key carries only severity and sub-code; the low 16 bits are zero.
        EXPECT_EQ(key & 0xFFFFu, 0u) << std::hex << key;
        distinctNames.insert(it.value());
        // The top two bits give the severity: 00 for Good, 01 for Uncertain, 10 for Bad; for
        // example 0x40920000 is UncertainInitialValue, so its severity must be 0x40000000.
        const quint32 severity = key & 0xC0000000u;
        const QString& name = it.value();
        if (name.startsWith(QLatin1String("Good")))
            EXPECT_EQ(severity, 0u) << name.toStdString();
        else if (name.startsWith(QLatin1String("Uncertain")))
            EXPECT_EQ(severity, 0x40000000u) << name.toStdString();
        else
            EXPECT_EQ(severity, 0x80000000u) << name.toStdString();
        // Bits 16 to 27; for example 0x80AB0000 gives 0x0AB and 0x81060000 gives 0x106, which
        // falls outside the checked range.
        const quint32 subCode = (key >> 16) & 0xFFFu;
        if (subCode >= 0x001 && subCode <= 0x0BD) {
            EXPECT_FALSE(subCodes.contains(subCode)) << std::hex << subCode;
            subCodes.insert(subCode);
        }
    }
    // 0xBD distinct entries in 0x001..0x0BD means no sub-code in the range is missing.
    EXPECT_EQ(subCodes.size(), 0xBD);
    EXPECT_EQ(distinctNames.size(), 197);
    // 0x80BE0000 lies just past the range; 0x81020000 and 0x81030000 are gaps among the codes from
    // 0x81000000 up.
    EXPECT_FALSE(names.contains(0x80BE0000u));
    EXPECT_FALSE(names.contains(0x81020000u));
    EXPECT_FALSE(names.contains(0x81030000u));
}

TEST(StatusCodeNames, NamesOfTheTableThroughTheFormatter)
{
    QzibStatusCodeFormatter f;
    // statusCodeNames returns the formatter's own map, so the table is filled in place.
    fillStatusCodeNames(&f.statusCodeNames());
    // The misspelled names, such as BadSempahoreFileMissing, UncertainLastUsuableValue and
    // BadNoBound, are expected exactly as the table spells them.
    const struct {
        quint32 code;
        const char* text;
    } cases[] = {
        {0x00000000u, "Good (0x00000000)"},
        {0x80AB0000u, "BadInvalidArgument (0x80ab0000)"},
        {0x800A0017u, "BadTimeout (0x800a0017)"},
        {0x00300000u, "GoodClamped (0x00300000)"},
        {0x40920000u, "UncertainInitialValue (0x40920000)"},
        {0x80520000u, "BadSempahoreFileMissing (0x80520000)"},
        {0x40900000u, "UncertainLastUsuableValue (0x40900000)"},
        {0x408F0000u, "UncertainNoCommunicationLastValue (0x408f0000)"},
        {0x80290000u, "BadNoSubscriptions (0x80290000)"},
        {0x809C0000u, "BadNoBound (0x809c0000)"},
        {0x80BD0000u, "BadInvalidTimestampArgument (0x80bd0000)"},
        {0x40000600u, "Uncertain (0x40000600) - Limit High"},
        {0x00000580u, "Good (0x00000580) - Limit Low - Overflow"},
        {0x81000000u, "StartOfStackStatusCodes (0x81000000)"},
        {0x81060000u, "BadHostUnknown (0x81060000)"},
        {0x80BE0580u, "Unknown Error Code 0x80be0580"},
        {0x81020000u, "Unknown Error Code 0x81020000"},
        {0xC0000000u, "Unknown Error Code 0xc0000000"},
    };
    // The window's formatter reads the shared table, built at the first
    // look-up; its own names are then not consulted.
    QzibStatusCodeFormatter shared;
    // Set on shared's own map; the expected "Unknown Error Code 0xc0000000" shows this entry is
    // never read once the source is set.
    shared.statusCodeNames().insert(0xC0000000u, QStringLiteral("NotInTheTable"));
    shared.setNameSource(&statusCodeNameTable);
    for (const auto& c : cases) {
        EXPECT_EQ(f.statusCodeToString(c.code).toStdString(), c.text) << std::hex << c.code;
        EXPECT_EQ(shared.statusCodeToString(c.code).toStdString(), c.text) << std::hex << c.code;
    }
    // qAsConst selects the const statusCodeNames, which must then hand back the shared table
    // itself rather than the formatter's own map.
    EXPECT_EQ(&qAsConst(shared).statusCodeNames(), &statusCodeNameTable());
}

} // namespace
