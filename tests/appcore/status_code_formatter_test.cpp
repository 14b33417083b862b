// The status-code text: name lookup by the upper 16 bits, the data-value
// limit and overflow words, and unknown codes.
#include <gtest/gtest.h>

#include "qzibstatuscodeformatter.h"

namespace {

// Six names keyed by codes whose low 16 bits are zero; the cases rely on the lookup ignoring those
// bits.
QzibStatusCodeFormatter smallTable()
{
    QzibStatusCodeFormatter f;
    f.statusCodeNames().insert(0x00000000u, QStringLiteral("Good"));
    f.statusCodeNames().insert(0x40000000u, QStringLiteral("Uncertain"));
    f.statusCodeNames().insert(0x80000000u, QStringLiteral("Bad"));
    f.statusCodeNames().insert(0x800A0000u, QStringLiteral("BadTimeout"));
    f.statusCodeNames().insert(0x80AB0000u, QStringLiteral("BadInvalidArgument"));
    f.statusCodeNames().insert(0x81000000u, QStringLiteral("StartOfStackStatusCodes"));
    return f;
}

TEST(StatusCodeFormatter, TextsOfTheRules)
{
    const QzibStatusCodeFormatter f = smallTable();
    // Reading the cases: 0x800A0017 takes the name of 0x800A0000; limit words appear only when bit
    // 0x400 is set, with bits 0x300 giving None, Low, High or Constant (0x580 is Low plus the 0x80
    // Overflow bit); 0x080 and 0xB80 lack 0x400 and get no words; unknown codes such as 0x80BE0580
    // get no words either.
    const struct {
        quint32 code;
        const char* text;
    } cases[] = {
        {0x00000000u, "Good (0x00000000)"},
        {0x40000000u, "Uncertain (0x40000000)"},
        {0x80000000u, "Bad (0x80000000)"},
        {0x80AB0000u, "BadInvalidArgument (0x80ab0000)"},
        {0x800A0017u, "BadTimeout (0x800a0017)"},
        {0x00000400u, "Good (0x00000400) - Limit None"},
        {0x00000580u, "Good (0x00000580) - Limit Low - Overflow"},
        {0x40000600u, "Uncertain (0x40000600) - Limit High"},
        {0x00000700u, "Good (0x00000700) - Limit Constant"},
        {0x00000080u, "Good (0x00000080)"},
        {0x00000B80u, "Good (0x00000b80)"},
        {0x80BE0000u, "Unknown Error Code 0x80be0000"},
        {0xC0000000u, "Unknown Error Code 0xc0000000"},
        {0x80BE0580u, "Unknown Error Code 0x80be0580"},
        {0x81000000u, "StartOfStackStatusCodes (0x81000000)"},
        {0x81020000u, "Unknown Error Code 0x81020000"},
    };
    // Streaming the code in hex names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(f.statusCodeToString(c.code).toStdString(), c.text) << std::hex << c.code;
}

TEST(StatusCodeFormatter, GlobalFormatterIsUsedWhenInstalled)
{
    // No formatter installed yet, so even 0 falls back to the unknown text.
    EXPECT_EQ(kxStatusCodeText(0), QStringLiteral("Unknown Error Code 0x00000000"));
    const QzibStatusCodeFormatter f = smallTable();
    g_pStatusCodeFormatter = &f;
    EXPECT_EQ(kxStatusCodeText(0), QStringLiteral("Good (0x00000000)"));
    // Uninstalled before f goes out of scope, so the global never points to a destroyed object.
    g_pStatusCodeFormatter = nullptr;
}

} // namespace
