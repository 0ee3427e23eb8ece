/*
 * Checks the printf-style conversions of FormatText and CString's formatting, searching, slicing
 * and trimming against fixed expected strings.
 */
#include "framework/cstring.h"

#include <gtest/gtest.h>

struct FormatCase {
    const wchar_t* format;
    std::wstring expected;
    std::wstring actual;
};

TEST(Format, ConversionsTheProgramUses) {
    // Each case holds the format, the expected text and the result computed here; the format is
    // printed when they differ.
    const FormatCase cases[] = {
        {L"%02d:%02d:%02d %s", L"09:07:03 Retrying...", FormatText(L"%02d:%02d:%02d %s", {9, 7, 3, L"Retrying..."})},
        {L"%04d Trial Version %02d.%02d", L"2023 Trial Version 23.14", FormatText(L"%04d Trial Version %02d.%02d", {2023, 23, 14})},
        {L"%02d%02d", L"2000", FormatText(L"%02d%02d", {20, 0})},
        {L"Downloading: %s (%d%%)", L"Downloading: setup.exe (45%)", FormatText(L"Downloading: %s (%d%%)", {L"setup.exe", 45})},
        {L"Error %u starting %s", L"Error 4294967295 starting C:\\a%41.exe", FormatText(L"Error %u starting %s", {-1, L"C:\\a%41.exe"})},
        {L", %.1f hrs", L", 1.5 hrs", FormatText(L", %.1f hrs", {1.5f})},
        {L", %.1f hrs", L", 1.0 hrs", FormatText(L", %.1f hrs", {3599.0f / 3600.0f})},
        {L"%d", L"-1", FormatText(L"%d", {0xFFFFFFFFu})},
        {L"%d", L"-2147483648", FormatText(L"%d", {-2147483648LL})},
        {L"%5d|%-5d|%05d", L"   42|42   |-0042", FormatText(L"%5d|%-5d|%05d", {42, 42, -42})},
        {L"%s and %s", L"one and ", FormatText(L"%s and %s", {L"one"})},
        {L"%s", L"(null)", FormatText(L"%s", {static_cast<const wchar_t*>(nullptr)})},
        {L"100%", L"100%", FormatText(L"100%", {})},
        {L"%q", L"%q", FormatText(L"%q", {})},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(c.expected, c.actual) << c.format;
}

TEST(CString, FormatTakesCStringArguments) {
    CString title(L"Talvex Verdanto");
    CString line;
    // A CString goes straight in as a %s argument.
    line.Format(L"Downloading %s", title);
    EXPECT_EQ(line, L"Downloading Talvex Verdanto");
    line.AppendFormat(L" (%d%%)", 7);
    EXPECT_EQ(line, L"Downloading Talvex Verdanto (7%)");
}

// Find and ReverseFind return a zero-based index, or -1 when absent. Mid past the end and Left
// with a negative count both give an empty string.
TEST(CString, SlicingAndTrimming) {
    CString s(L" \t a_b_c \r\n");
    s.Trim();
    EXPECT_EQ(s, L"a_b_c");
    EXPECT_EQ(s.Find(L'_'), 1);
    EXPECT_EQ(s.Find(L'_', 2), 3);
    EXPECT_EQ(s.Find(L'x'), -1);
    EXPECT_EQ(s.ReverseFind(L'_'), 3);
    EXPECT_EQ(s.Left(1), L"a");
    EXPECT_EQ(s.Mid(2), L"b_c");
    EXPECT_EQ(s.Mid(2, 1), L"b");
    EXPECT_EQ(s.Right(1), L"c");
    EXPECT_EQ(s.Mid(9), L"");
    EXPECT_EQ(s.Left(-1), L"");
    CString path(L"a/b\\c");
    // Remove returns how many characters it took out: one '/' plus one '\\' gives 2.
    EXPECT_EQ(path.Remove(L'/') + path.Remove(L'\\'), 2);
    EXPECT_EQ(path, L"abc");
}
