/*
 * Tests the manifest reader, which reads a count line "Files=N" and then N lines of
 * name=size,checksum into TransferRecords. It refuses names that Windows would treat as special,
 * as the program's own files or as another listing of the same file. Only after every entry is
 * read without error does it run a verification pass, which hands each local path to the checksum
 * callback and adds sizes to the two running totals. The fixture writes each manifest into a
 * scratch folder, calls ReadManifestFile with a recording checksum callback and an error callback,
 * and gathers both into an Outcome. Further tests cover the number readers, FileStream's encoding
 * detection and line splitting, and CompareFileNames.
 */
#include "dialog/file_checksum.h"
#include "dialog/file_stream.h"
#include "dialog/manifest_line.h"
#include "dialog/manifest_reader.h"
#include "tests/unit/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The remote folder prefix; record URLs are this text with the name appended unchanged.
const wchar_t kRemote[] = L"https://files.example/talvex/ab/2023/";

// UTF-16 little-endian bytes of `text`, after the byte-order mark FF FE unless `mark` is false.
std::string Utf16(const std::wstring& text, bool mark = true)
{
    // Each 16-bit unit goes out low byte first; characters beyond the BMP are already two units in
    // a Windows wstring.
    std::string bytes = mark ? std::string("\xFF\xFE") : std::string();
    for (wchar_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    return bytes;
}

std::wstring Widen(const std::string& ascii)
{
    // Copies each byte to one unit, which gives the right text only for ASCII input.
    return std::wstring(ascii.begin(), ascii.end());
}

// What the ANSI code page makes of 8-bit text.
std::wstring FromAnsi(const std::string& bytes)
{
    // Converts at most kLineChars - 1 units into a zeroed buffer, so the result always ends in
    // NUL; tests compare against the machine's own code page instead of a fixed one.
    wchar_t wide[FileStream::kLineChars] = {};
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide, FileStream::kLineChars - 1);
    return wide;
}

// The expected name, size and checksum of one record.
struct Entry {
    std::wstring name;
    uint32_t size;
    uint32_t checksum;
};

struct Outcome {
    std::vector<TransferRecord> files;
    uint64_t total = 100;  // non-zero at the start: the reader adds to the sums and never resets them
    uint64_t done = 10;
    std::vector<ManifestError> errors;
    std::vector<CString> checked;  // paths handed to the checksum, in order
    // Turns false if the callback ever receives a non-zero checksum to start from, which would
    // mean a value left over from the previous file.
    bool checksumStartedAtZero = true;
    // Whether the manifest was still open in the reader when the last error was reported.
    bool openDuringError = false;
};

bool IsOpenElsewhere(const CString& path)
{
    // Opening without sharing fails with a sharing violation exactly while another handle is open;
    // a missing file returns false.
    HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(file);
    return false;
}

class ManifestTest : public ::testing::Test {
protected:
    // Reads `manifestPath` with the real file checksum behind a recorder.
    Outcome ReadPath(const CString& manifestPath)
    {
        Outcome outcome;
        // A stale record that the reader must discard, so every test also checks that the vector
        // is cleared.
        outcome.files.push_back(TransferRecord{L"old", L"old", L"old", 1, 1, true, 1});  // must be emptied
        // The stop flag stays false so ComputeFileChecksum never cuts a file short.
        const bool stopped = false;
        ReadManifestFile(
            manifestPath, kRemote, scratch.Folder(), outcome.files, outcome.total, outcome.done,
            [&](const CString& path, uint32_t& checksum) {
                outcome.checked.push_back(path);
                if (checksum != 0) outcome.checksumStartedAtZero = false;
                // The recorder passes on the real result, so verified reflects the file's actual
                // contents.
                return ComputeFileChecksum(path, checksum, stopped);
            },
            [&](ManifestError error) {
                outcome.errors.push_back(error);
                // Sampled inside the callback, so it tells whether the reader reports the error
                // before closing the manifest.
                outcome.openDuringError = IsOpenElsewhere(manifestPath);
            });
        return outcome;
    }
    // Each call rewrites manifest.dat in the scratch folder with exactly these bytes.
    Outcome Read(const std::string& manifest) { return ReadPath(scratch.Write(L"manifest.dat", manifest)); }

    void ExpectEntries(const Outcome& outcome, const std::vector<Entry>& expected)
    {
        // Every new record starts with zero attempts, and URL and local path are plain
        // concatenations of prefix and name.
        ASSERT_EQ(outcome.files.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const TransferRecord& record = outcome.files[i];
            EXPECT_EQ(record.fileName, CString(expected[i].name));
            EXPECT_EQ(record.url, CString(kRemote) + expected[i].name.c_str());
            EXPECT_EQ(record.localPath, scratch.Folder() + expected[i].name.c_str());
            EXPECT_EQ(record.size, expected[i].size);
            EXPECT_EQ(record.checksum, expected[i].checksum);
            EXPECT_EQ(record.attempts, 0);
        }
    }

    // An entry the reader must refuse: the run stops at its line with the entry read before it.
    void ExpectNameRefused(const std::wstring& name)
    {
        SCOPED_TRACE(::testing::PrintToString(name));
        // The good entry before the refused one shows that earlier records survive; no checksum
        // runs because the error stops the reader before verification.
        const Outcome outcome = Read(Utf16(L"Files=2\r\nok.bin=4,5\r\n" + name + L"=4,5\r\n"));
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0], ManifestError::Malformed);
        ExpectEntries(outcome, {{L"ok.bin", 4, 5}});
        EXPECT_TRUE(outcome.checked.empty());
    }

    // An entry the reader must take with its name as written.
    void ExpectNameAccepted(const std::wstring& name)
    {
        SCOPED_TRACE(::testing::PrintToString(name));
        // A one-entry manifest whose name must come back exactly as written, blanks and case
        // included.
        const Outcome outcome = Read(Utf16(L"Files=1\r\n" + name + L"=4,5\r\n"));
        EXPECT_TRUE(outcome.errors.empty());
        ExpectEntries(outcome, {{name, 4, 5}});
    }

    ScratchFolder scratch;
};

TEST_F(ManifestTest, SmallManifest)
{
    // The count is 2, so the line "anything" after the two entries is never read.
    const Outcome outcome = Read("Files=2\r\nsetup.exe=734,512\r\nnotes.txt=4,5\r\nanything\r\n");
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"setup.exe", 734, 512}, {L"notes.txt", 4, 5}});
    // Neither file is on disk: both stay to be downloaded and count only in the total.
    EXPECT_FALSE(outcome.files[0].verified);
    EXPECT_FALSE(outcome.files[1].verified);
    // Every entry adds its size to total even unverified, 100 + 734 + 4 = 838; done gains only the
    // sizes of verified files.
    EXPECT_EQ(outcome.total, 100u + 734 + 4);
    EXPECT_EQ(outcome.done, 10u);
    // Each entry's local path is handed to the checksum once, in manifest order.
    ASSERT_EQ(outcome.checked.size(), 2u);
    EXPECT_EQ(outcome.checked[0], scratch.Path(L"setup.exe"));
    EXPECT_EQ(outcome.checked[1], scratch.Path(L"notes.txt"));
    EXPECT_TRUE(outcome.checksumStartedAtZero);
    // After a successful read the manifest is closed.
    EXPECT_FALSE(IsOpenElsewhere(scratch.Path(L"manifest.dat"))) << "manifest left open";
}

TEST_F(ManifestTest, Utf16WithMarkReadsLike8BitText)
{
    // The count key matches in any case. The name is everything before the first "=", untrimmed,
    // so " a b ,c " keeps its blanks and comma. Numbers skip leading blanks, and -4 and -1 kept as
    // 32-bit unsigned give 4294967292 and 4294967295. "rest" lies past the three entries.
    const std::string text = "FILES=3\r\nsetup.exe=734,512\r\n a b ,c = 4 , 5 \r\nx=-4,-1\r\nrest";
    const Outcome ansi = Read(text);
    const Outcome wide = Read(Utf16(Widen(text)));
    EXPECT_TRUE(ansi.errors.empty());
    EXPECT_TRUE(wide.errors.empty());
    ExpectEntries(ansi, {{L"setup.exe", 734, 512}, {L" a b ,c ", 4, 5}, {L"x", 4294967292u, 4294967295u}});
    ExpectEntries(wide, {{L"setup.exe", 734, 512}, {L" a b ,c ", 4, 5}, {L"x", 4294967292u, 4294967295u}});
}

TEST_F(ManifestTest, NonAsciiNames)
{
    // A last entry without a line end is still read.
    const Outcome wide = Read(Utf16(L"Files=1\r\nna\u00EFve\u20AC\u4E2D.txt=4,5"));
    ExpectEntries(wide, {{L"na\u00EFve\u20AC\u4E2D.txt", 4, 5}});
    // 8-bit names go through the ANSI code page.
    const Outcome ansi = Read("Files=1\r\n\xE9t\xE9=4,5");
    ExpectEntries(ansi, {{FromAnsi("\xE9t\xE9"), 4, 5}});
}

TEST_F(ManifestTest, ManifestsWithoutEntriesGiveAnEmptyListAndNoError)
{
    // None of these yields a count above zero. The key must open the first line exactly, with no
    // blank before it or before "=", and zero, a negative number or no digits is no count. A UTF-8
    // or big-endian mark, a second mark, or UTF-16 without its mark leaves the first line read as
    // 8-bit text or starting with a stray unit, so the key does not match.
    const std::string cases[] = {
        "",
        "F",
        "\xFF",
        "\xFF\xFE",                        // a mark and nothing else
        "Files=0\r\na=4,5\r\n",
        "Files=-3\r\na=4,5\r\n",
        "Files=\r\na=4,5\r\n",             // no digits: 0
        "Files=x\r\na=4,5\r\n",
        "Files =1\r\na=4,5\r\n",           // a space before the "="
        " Files=1\r\na=4,5\r\n",
        "Count=1\r\na=4,5\r\n",
        "Files:1\r\na=4,5\r\n",
        "\r\nFiles=1\r\na=4,5\r\n",
        "Files=-99999999999\r\na=4,5\r\n",  // saturates at the 32-bit bound
        "\xEF\xBB\xBF" "Files=1\r\na=4,5\r\n",                     // UTF-8 mark: read as 8-bit text
        "\xFE\xFF" + Utf16(L"Files=1\r\na=4,5\r\n", false),         // big-endian mark: read as 8-bit text
        Utf16(L"\uFEFFFiles=1\r\na=4,5\r\n"),                       // a second mark belongs to the line
        Utf16(L"Files=1\r\na=4,5\r\n", false),                      // UTF-16 without its mark
    };
    for (const std::string& manifest : cases) {
        SCOPED_TRACE(::testing::PrintToString(manifest));
        const Outcome outcome = Read(manifest);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_TRUE(outcome.files.empty());
        EXPECT_TRUE(outcome.checked.empty());
        // Nothing read means both totals keep their starting values.
        EXPECT_EQ(outcome.total, 100u);
        EXPECT_EQ(outcome.done, 10u);
    }
}

TEST_F(ManifestTest, CountLineVariants)
{
    struct Case {
        std::string manifest;
        size_t records;
    };
    // The key matches in any case, and LF, CR or CR LF end lines. The count is read like any
    // number, skipping blanks and a sign and stopping at the first non-digit, so "2,5" gives 2,
    // and a NUL ends the line's text. Lines past the counted entries are never read.
    const Case cases[] = {
        {"Files=1\r\na=4,5\r\nb=6,7\r\n", 1},
        {"files=1\r\na=4,5\r\n", 1},
        {"FILES=2\r\na=4,5\r\nb=6,7", 2},
        {"fIlEs=2\na=4,5\nb=6,7\n", 2},       // LF line ends
        {"Files=2\ra=4,5\rb=6,7\r", 2},       // CR line ends
        {"Files= 2\r\na=4,5\r\nb=6,7\r\n", 2},
        {"Files=\t+2 entries follow\r\na=4,5\r\nb=6,7\r\n", 2},
        {"Files=1\0garbage\r\na=4,5\r\n"s, 1},
        {"Files=2,5\r\na=4,5\r\nb=6,7\r\n", 2},
        {"Files=1\r\na=4,5\r\n=broken line never read", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.manifest));
        const Outcome outcome = Read(c.manifest);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.files.size(), c.records);
    }
}

TEST_F(ManifestTest, EntryValues)
{
    struct Case {
        std::string line;
        Entry expected;
    };
    // Size and checksum are each read as a saturating signed 64-bit number and kept as its low 32
    // bits: 4294967297 gives 1, and -9223372036854775807, bits 0x8000000000000001, gives 1.
    // Reading stops at the first non-digit, so a checksum text such as ",9" or "x" gives 0, which
    // is accepted.
    const Case cases[] = {
        {"dir,x=4,5", {L"dir,x", 4, 5}},
        {" name = 4 , 5 ", {L" name ", 4, 5}},
        {"a=4,", {L"a", 4, 0}},
        {"a=4,x", {L"a", 4, 0}},
        {"a=4,,9", {L"a", 4, 0}},
        {"a=-4,1", {L"a", 4294967292u, 1}},
        {"a=4,-1", {L"a", 4, 4294967295u}},
        {"a=99999999999999999999,1", {L"a", 4294967295u, 1}},     // saturates at 2^63 - 1
        {"a=4,99999999999999999999", {L"a", 4, 4294967295u}},
        {"a=4,-99999999999999999999", {L"a", 4, 0}},              // saturates at -2^63
        {"a=4294967297,4294967296", {L"a", 1, 0}},
        {"a=9223372036854775807,-9223372036854775807", {L"a", 4294967295u, 1}},
        {"a=+4,+5", {L"a", 4, 5}},
        {"a=\t4x,5 and more words", {L"a", 4, 5}},
        {"a=4,5=6", {L"a", 4, 5}},
        {"a=4,5\0tail=0"s, {L"a", 4, 5}},   // a NUL ends the usable text of the line
        {"a=00000000000000000000000000004,05", {L"a", 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.line));
        const Outcome outcome = Read("Files=1\r\n" + c.line + "\r\n");
        EXPECT_TRUE(outcome.errors.empty());
        ExpectEntries(outcome, {c.expected});
    }
}

TEST_F(ManifestTest, MalformedLinesStopWithRecordsReadBefore)
{
    struct Case {
        std::string manifest;
        size_t kept;
    };
    // 5 characters of entry and 294 blanks make 299, the most one line holds.
    const std::string entry299 = "a=4,5" + std::string(294, ' ');
    // A size whose low 32 bits are zero is refused: 0, no digits, a sign followed by a blank,
    // 4294967296, -4294967296 and -2^63 after saturation. Lines running out before the count is
    // reached, a blank line, no "=", or no "," after it are refused too.
    const Case cases[] = {
        {"Files=3\r\na=4,5\r\nb=6,7\r\n", 2},           // fewer entry lines than the count
        {"Files=3\r\na=4,5\r\nb=6,7", 2},
        {"Files=1\r\n", 0},
        {"Files=2147483647\r\na=4,5\r\n", 1},
        {"Files=2\r\na=4,5\r\n\r\nb=6,7\r\n", 1},       // a blank line among the entries
        {"Files=2\na=4,5\n\rb=6,7\n", 1},               // LF CR is two line ends
        {"Files=1\r\nabc\r\n", 0},                      // no "="
        {"Files=1\r\na=4\r\n", 0},                      // no ","
        {"Files=1\r\na,=4\r\n", 0},                     // the "," before the "=" belongs to the name
        {"Files=1\r\na=0,5\r\n", 0},
        {"Files=1\r\na=x,5\r\n", 0},
        {"Files=1\r\na=,5\r\n", 0},
        {"Files=1\r\na=- 4,5\r\n", 0},
        {"Files=1\r\na=4294967296,5\r\n", 0},
        {"Files=1\r\na=-4294967296,5\r\n", 0},
        {"Files=1\r\na=-99999999999999999999,5\r\n", 0},
        {"Files=1\r\na=b=4,5\r\n", 0},                  // the size text "b=4,5" has no digits
        {"Files=1\r\na\0=4,5\r\n"s, 0},                  // the "=" lies after a NUL
        {"Files=2\r\n" + entry299 + "\r\nb=6,7\r\n", 1},  // the line end of a full line reads as an empty line
        {"Files=2\r\na=4,5\r\n" + std::string(299, 'n') + "=6,7\r\n", 1},  // cut before its "="
        {Utf16(L"Files=2\r\na=4,5\n\rb=6,7"), 1},
        {Utf16(L"Files=2\r\n" + Widen(entry299) + L"\r\nb=6,7"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.manifest).substr(0, 120));
        const Outcome outcome = Read(c.manifest);
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0], ManifestError::Malformed);
        EXPECT_TRUE(outcome.openDuringError) << "the manifest is closed only after the error was reported";
        EXPECT_EQ(outcome.files.size(), c.kept);
        for (const TransferRecord& record : outcome.files) EXPECT_FALSE(record.verified);
        EXPECT_TRUE(outcome.checked.empty()) << "no verification pass after an error";
        // Records read before the error never reach the totals, which change only in the
        // verification pass.
        EXPECT_EQ(outcome.total, 100u);
        EXPECT_EQ(outcome.done, 10u);
    }
    // Closed once the read returns, after errors as well.
    EXPECT_FALSE(IsOpenElsewhere(scratch.Path(L"manifest.dat"))) << "manifest left open";
}

TEST_F(ManifestTest, LongLines)
{
    const std::string entry299 = "a=4,5" + std::string(294, ' ');
    ASSERT_EQ(entry299.size(), 299u);
    // A full line as the last entry: its line end is never read.
    Outcome outcome = Read("Files=2\r\nb=6,7\r\n" + entry299 + "\r\n");
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"b", 6, 7}, {L"a", 4, 5}});

    // A longer line is cut after 299 characters; its rest is the next entry.
    outcome = Read("Files=2\r\n" + entry299 + "b=6,7\r\nc=8,9\r\n");
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"a", 4, 5}, {L"b", 6, 7}});
    outcome = Read(Utf16(L"Files=2\r\n" + Widen(entry299) + L"b=6,7\r\nc=8,9\r\n"));
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"a", 4, 5}, {L"b", 6, 7}});

    // A name of 295 characters fills the line.
    const std::string longName(295, 'n');
    // 295 characters plus "=4,5" make exactly 299.
    outcome = Read("Files=1\r\n" + longName + "=4,5");
    ExpectEntries(outcome, {{Widen(longName), 4, 5}});
}

TEST_F(ManifestTest, Utf16Details)
{
    // An odd last byte is no character.
    Outcome outcome = Read(Utf16(L"Files=2\r\na=4,5\r\nb=6,7") + "8");
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"a", 4, 5}, {L"b", 6, 7}});
    // The unit FFFF reads like the end of the file: it ends its line, and reading goes on after it.
    outcome = Read(Utf16(L"Files=2\r\na=4,5\uFFFFb=6,7"));
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"a", 4, 5}, {L"b", 6, 7}});
    // CR followed by anything but LF: that unit begins the next line.
    outcome = Read(Utf16(L"Files=2\ra=4,5\rb=6,7\r"));
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"a", 4, 5}, {L"b", 6, 7}});
}

TEST_F(ManifestTest, NamesThatAreNotPlainFilesAreMalformed)
{
    // Refused: empty names and names of only dots and blanks, any slash, backslash or colon, and
    // the device names CON, PRN, AUX, NUL, COM or LPT with a digit 1 to 9 or one of the
    // superscript digits tested, CONIN$ and CONOUT$. These hold in any case and also before an
    // extension or trailing dots and blanks.
    const std::wstring unsafe[] = {
        L"",           L".",         L"..",          L"...",        L" ",          L" . ",
        L"..\\evil.exe", L"../evil.exe", L"sub\\a.exe", L"sub/a.exe",  L"\\a.exe",    L"/a.exe",
        L"C:a.exe",    L"a.exe:hidden", L"C:\\Windows\\a.exe", L"\\\\server\\share\\a.exe",
        L"CON",        L"con",       L"Con.txt",     L"CON .txt",   L"CON ",       L"CON.",
        L"con.tar.gz", L"PRN",       L"aux.dat",     L"NUL",        L"nul.txt . ", L"COM1",
        L"com9.log",   L"LPT1",      L"lpt5.exe",    L"COM\u00B9",  L"lpt\u00B2.txt", L"CONIN$",
        L"conout$.x",
    };
    for (const std::wstring& name : unsafe) ExpectNameRefused(name);
    // Accepted: a device word inside a longer name, COM0 and COM10, a leading dot, a single
    // trailing dot after other text, and commas.
    const std::wstring safe[] = {
        L"CONSOLE.txt", L"COM10", L"COM0",  L"LPT",    L"nul_",     L"con-setup.exe", L"a..b",
        L".hidden",     L" spaced name .txt", L"x.",   L"aux_data", L"file,with,commas", L"COM1x.txt",
    };
    for (const std::wstring& name : safe) ExpectNameAccepted(name);
}

TEST_F(ManifestTest, UrlIsNotEscaped)
{
    // Blanks, %20, # and ? all go into the URL unchanged.
    const Outcome outcome = Read("Files=1\r\nmy file%20#1?.txt=4,5\r\n");
    ASSERT_EQ(outcome.files.size(), 1u);
    EXPECT_EQ(outcome.files[0].url, CString(kRemote) + L"my file%20#1?.txt");
}

TEST_F(ManifestTest, CannotOpen)
{
    // The folder does not exist, so opening fails; the reader reports CannotOpen, still clears the
    // list and leaves both totals alone.
    const Outcome outcome = ReadPath(scratch.Path(L"no-such-folder\\manifest.dat"));
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(outcome.errors[0], ManifestError::CannotOpen);
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_TRUE(outcome.checked.empty());
    EXPECT_EQ(outcome.total, 100u);
    EXPECT_EQ(outcome.done, 10u);
}

TEST_F(ManifestTest, VerificationPass)
{
    const std::string notes("\x00\x01\x00\x02", 4);  // size 4, checksum 5
    scratch.Write(L"intact.bin", notes);
    scratch.Write(L"wrongsum.bin", std::string("\x00\x01\x00\x03", 4));
    scratch.Write(L"short.bin", std::string("\x00\x01\x00", 3));
    scratch.Write(L"long.bin", notes + "x");
    scratch.Write(L"empty.bin", "");
    scratch.Write(L"abc.bin", "abc");  // size 3, checksum 294
    // A file is verified only when it exists with the listed size and the checksum matches: one
    // changed byte, a byte short or long, an empty file or a missing one each fail.
    const Outcome outcome = Read(
        "Files=8\r\nintact.bin=4,5\r\nwrongsum.bin=4,5\r\nshort.bin=4,5\r\nlong.bin=4,5\r\n"
        "empty.bin=4,5\r\nmissing.bin=4,5\r\nabc.bin=3,294\r\nintact.bin=4,5\r\n");
    EXPECT_TRUE(outcome.errors.empty());
    const bool expected[] = {true, false, false, false, false, false, true, true};
    ASSERT_EQ(outcome.files.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(outcome.files[i].verified, expected[i]) << outcome.files[i].fileName;
    EXPECT_EQ(outcome.checked.size(), 8u);  // the same name listed twice is checked twice
    EXPECT_TRUE(outcome.checksumStartedAtZero);
    // Every entry adds to total, 7 × 4 + 3 = 31 over the start of 100; done gains the sizes of the
    // three verified entries, 4 + 3 + 4 = 11, the repeated intact.bin counting twice.
    EXPECT_EQ(outcome.total, 100u + 7 * 4 + 3);
    EXPECT_EQ(outcome.done, 10u + 4 + 3 + 4);
}

TEST_F(ManifestTest, AllFilesIntact)
{
    scratch.Write(L"a.bin", std::string("\x00\x01\x00\x02", 4));
    scratch.Write(L"b.bin", "abc");
    std::vector<TransferRecord> files;
    // Both totals start at zero here, and the error callback fails the test if it is ever called.
    uint64_t total = 0;
    uint64_t done = 0;
    const bool stopped = false;
    ReadManifestFile(scratch.Write(L"manifest.dat", "Files=3\nb.bin=3,294\na.bin=4,5\na.bin=4,5\n"), kRemote,
                     scratch.Folder(), files, total, done,
                     [&](const CString& path, uint32_t& sum) { return ComputeFileChecksum(path, sum, stopped); },
                     [](ManifestError) { ADD_FAILURE() << "unexpected error"; });
    ASSERT_EQ(files.size(), 3u);
    for (const TransferRecord& record : files) EXPECT_TRUE(record.verified);
    // 3 + 4 + 4 = 11; with every file verified, done equals total.
    EXPECT_EQ(total, 11u);
    EXPECT_EQ(done, total);
}

TEST(ManifestNumbers, SignedReadingWithSaturation)
{
    struct Case {
        const wchar_t* text;
        int64_t value64;
        int32_t value32;
    };
    // Both readers skip ASCII blanks, take one optional sign and read decimal digits up to the
    // first other character; no digits give 0. Out-of-range values clamp to the bounds of their
    // width, so 2147483648 reads as INT32_MAX in 32 bits, unlike record sizes, which keep the low
    // 32 bits of the 64-bit reading.
    const Case cases[] = {
        {L"", 0, 0},
        {L"x", 0, 0},
        {L"-", 0, 0},
        {L"+", 0, 0},
        {L"--4", 0, 0},
        {L"  \t\v\f42abc", 42, 42},
        {L"-4", -4, -4},
        {L"+7 8", 7, 7},
        {L"2147483647", 2147483647, 2147483647},
        {L"2147483648", 2147483648LL, 2147483647},
        {L"-2147483648", -2147483648LL, -2147483647 - 1},
        {L"-2147483649", -2147483649LL, -2147483647 - 1},
        {L"9223372036854775807", INT64_MAX, INT32_MAX},
        {L"9223372036854775808", INT64_MAX, INT32_MAX},
        {L"-9223372036854775808", INT64_MIN, INT32_MIN},
        {L"-9223372036854775809", INT64_MIN, INT32_MIN},
        {L"99999999999999999999", INT64_MAX, INT32_MAX},
        {L"-99999999999999999999", INT64_MIN, INT32_MIN},
        {L"\u00A012", 0, 0},   // only the ASCII white space is skipped
        {L"\uFF11", 0, 0},     // a full-width digit is no digit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadSignedNumber64(c.text), c.value64) << c.text;
        EXPECT_EQ(ReadSignedNumber32(c.text), c.value32) << c.text;
    }
}

class FileStreamTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
};

TEST_F(FileStreamTest, DetectEncoding)
{
    struct Case {
        std::string bytes;
        int32_t encoding;
        std::wstring firstLine;
    };
    const Case cases[] = {
        {"", FileStream::kAnsi, L""},
        {"A", FileStream::kAnsi, L""},  // fewer than two bytes: not read back
        {"AB", FileStream::kAnsi, L"AB"},
        {"\xFF\xFE", FileStream::kUtf16, L""},
        {Utf16(L"Hi\r\n"), FileStream::kUtf16, L"Hi"},
        {"\xFE\xFFHi", FileStream::kAnsi, FromAnsi("\xFE\xFFHi")},
        {"\xFF", FileStream::kAnsi, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // The stream is opened asking for UTF-16; DetectEncoding keeps that only when the first
        // two bytes are FF FE and otherwise switches to ANSI, leaving any other mark as text.
        FileStream stream(scratch.Write(L"t.txt", c.bytes), FileStream::kUtf16);
        ASSERT_TRUE(stream.IsOpen());
        stream.DetectEncoding();
        EXPECT_EQ(stream.GetEncoding(), c.encoding);
        // A buffer of kLineChars units, the size ReadLine fills.
        wchar_t line[FileStream::kLineChars];
        stream.ReadLine(line);
        EXPECT_EQ(std::wstring(line), c.firstLine);
    }
}

TEST_F(FileStreamTest, ReadLineSplitsLines)
{
    struct Case {
        std::string bytes;
        std::vector<std::wstring> lines;  // the lines read one after the other; the end reads as empty lines
    };
    const std::string full(299, 'x');
    // Each of CR, LF and CR LF ends one line, so LF CR and CR CR LF each leave an empty line
    // between. A NUL ends a line's text and the rest up to the line end is skipped. A full
    // 299-character line stops before its line end, which then reads as an empty line, while
    // longer text carries on as the next line.
    const Case cases[] = {
        {"a\r\nb\nc\rd", {L"a", L"b", L"c", L"d", L"", L""}},
        {"a\n\rb", {L"a", L"", L"b"}},
        {"a\r\r\nb", {L"a", L"", L"b"}},
        {"a\r", {L"a", L""}},
        {"a\0b\nc"s, {L"a", L"c"}},
        {"\0abc\nd"s, {L"", L"d"}},
        {full + "\r\nz", {Widen(full), L"", L"z"}},
        {full + "yz\n", {Widen(full), L"yz", L""}},
        {Utf16(L"a\r\nb\nc\rd"), {L"a", L"b", L"c", L"d", L""}},
        {Utf16(L"a\n\rb"), {L"a", L"", L"b"}},
        {Utf16(L"a\0b\nc"s), {L"a", L"c"}},
        {Utf16(Widen(full) + L"yz"), {Widen(full), L"yz", L""}},
        {Utf16(L"a\r") + "\x0A", {L"a", L""}},  // an odd byte after CR is not read
        {Utf16(L"a\r\uFFFFb"), {L"a", L"b"}},
    };
    // Each case reads exactly the listed lines, and past the end ReadLine keeps giving empty
    // lines; in UTF-16, CR followed by FFFF ends only one line.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes).substr(0, 80));
        FileStream stream(scratch.Write(L"t.txt", c.bytes), FileStream::kUtf16);
        stream.DetectEncoding();
        for (const std::wstring& expected : c.lines) {
            wchar_t line[FileStream::kLineChars];
            stream.ReadLine(line);
            EXPECT_EQ(std::wstring(line), expected);
        }
    }
}

TEST_F(FileStreamTest, ClosedStream)
{
    // A missing file leaves the stream closed; ReadLine then empties the buffer, Read returns 0
    // and GetLength is 0.
    FileStream stream(scratch.Path(L"missing.txt"), FileStream::kUtf16);
    EXPECT_FALSE(stream.IsOpen());
    wchar_t line[FileStream::kLineChars] = L"junk";
    stream.ReadLine(line);
    EXPECT_STREQ(line, L"");
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 0u);
    EXPECT_EQ(stream.GetLength(), 0u);
}

TEST_F(FileStreamTest, ReadAndLength)
{
    std::string bytes(10000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    // kRaw reads the bytes as stored; each byte is i × 7 cut to 8 bits, so any shift or lost byte
    // changes the comparison.
    FileStream stream(scratch.Write(L"t.bin", bytes), FileStream::kRaw);
    EXPECT_EQ(stream.GetLength(), 10000u);
    std::string buffer(12000, '\0');
    EXPECT_EQ(stream.Read(&buffer[0], 9000), 9000u);
    EXPECT_EQ(stream.GetLength(), 10000u);  // the position is kept
    // Only 1000 of the 3000 bytes asked for remain; the next read returns 0.
    EXPECT_EQ(stream.Read(&buffer[9000], 3000), 1000u);
    buffer.resize(10000);
    EXPECT_EQ(buffer, bytes);
    EXPECT_EQ(stream.Read(&buffer[0], 10), 0u);
}

TEST_F(FileStreamTest, OpensWithoutSharingRestriction)
{
    const CString path = scratch.Write(L"shared.bin", "abc");
    // Another handle already writes the file with read and write sharing, so the stream can open
    // only if its own sharing allows writers.
    HANDLE writer = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    {
        FileStream stream(path, FileStream::kRaw);
        EXPECT_TRUE(stream.IsOpen());
        // ... and lets others open it for writing meanwhile.
        HANDLE second = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    }
    CloseHandle(writer);
}


TEST_F(ManifestTest, EntriesNamingTheProgramsOwnFilesAreMalformed)
{
    // Windows matches names without regard to case and drops trailing dots and spaces, so each of these
    // would overwrite the run's log or the manifest copy.
    const std::wstring own[] = {
        L"downloader.log", L"DOWNLOADER.LOG", L"Downloader.Log", L"downloader.log.", L"downloader.log ",
        L"downloader.log . .", L"manifest.dat", L"MANIFEST.DAT", L"Manifest.dat...",
    };
    for (const std::wstring& name : own) ExpectNameRefused(name);
    // A leading blank, a longer or shorter extension, or extra text before or after the name
    // reaches another file and is accepted.
    const std::wstring others[] = {
        L"downloader.log.txt", L"downloader.lo", L"downloader", L" downloader.log", L"my downloader.log",
        L"manifest.dat2",      L"manifest",      L"manifest_dat", L"_manifest.dat", L"manifest.dat.bak",
    };
    for (const std::wstring& name : others) ExpectNameAccepted(name);
}

// A name holding half of a character is no text: refused, while whole characters beyond the BMP are names
// like any other.
TEST_F(ManifestTest, NamesWithALoneSurrogateAreMalformed)
{
    // Refused: a high surrogate with no low one after it, or a low surrogate with no high one
    // before it, in any position, even beside a valid pair. Accepted: valid pairs, U+10000,
    // U+10FFFF, and U+D7FF and U+E000, which lie just outside the surrogate range.
    const std::wstring halves[] = {
        L"a\xD83D.bin",     L"a\xDE00.bin",     L"\xD83D",           L"\xDE00",        L"a.bin\xD83D",
        L"\xDE00\xD83D.bin", L"\xD83D\xD83D\xDE00.bin", L"\U0001F600\xDE00.bin", L"\xDBFF.bin", L"\xDC00.bin",
    };
    for (const std::wstring& name : halves) ExpectNameRefused(name);
    const std::wstring whole[] = {L"\U0001F600.bin", L"a\U0001F600\U0001F601.bin", L"\U0010FFFF", L"\U00010000.txt",
                                  L"\uD7FF\uE000.bin"};
    for (const std::wstring& name : whole) ExpectNameAccepted(name);
}

// The short name the file system gives a long name reaches that same file.
TEST_F(ManifestTest, ShortNameAliasesAreMalformed)
{
    // Real files are written and the file system is asked for their short names, so the test stops
    // with an assertion on a volume that makes none.
    const CString log = scratch.Write(L"downloader.log", "line");
    const CString other = scratch.Write(L"longfilename.bin", "data");
    for (const CString& path : {log, other}) {
        wchar_t shortPath[MAX_PATH] = L"";
        ASSERT_NE(GetShortPathNameW(path, shortPath, MAX_PATH), 0u);
        // The alias is the last path component of the short path.
        const std::wstring alias = std::wstring(shortPath).substr(std::wstring(shortPath).find_last_of(L'\\') + 1);
        ASSERT_NE(CString(alias), path.Mid(path.ReverseFind(L'\\') + 1)) << "the file system made no short name";
        ExpectNameRefused(alias);
    }
    // The forms Windows and Wine give short names, in any letter case; a tilde in a name that is no
    // short name is harmless.
    const std::wstring aliases[] = {L"DOWNLO~1.LOG", L"downlo~2.log", L"MANIFE~1.DAT", L"DO1A2B~1.LOG",
                                    L"DOWN~HWU.LOG", L"SETUP~1.EXE", L"A~1",         L"LONGFI~1.BIN.",
                                    L"SETUPD~1",     L"DOWNLO~1",    L"downlo~1 ."};
    // Every refused form has a tilde, at most eight characters before its first dot and at most
    // three after, once trailing dots and blanks are dropped; each accepted name breaks that shape
    // with a longer base, a longer extension or more than one dot.
    for (const std::wstring& name : aliases) ExpectNameRefused(name);
    const std::wstring plain[] = {L"setup~long-name.exe", L"a~b.tar.gz", L"version~1.2.3.zip", L"LONGNAME~1.LOG",
                                  L"SETUP~1.EXEC",        L"SETUPDA~1"};
    for (const std::wstring& name : plain) ExpectNameAccepted(name);
}

// A download deletes the temporary files of its own name that an ended run left behind, and writes
// under a temporary name of that form, so no listed file may have one.
TEST_F(ManifestTest, NamesOfTheFormOfTemporaryFilesAreMalformed)
{
    // Refused: a non-empty name, a tilde, one or more ASCII digits and ".part", matched in any
    // case and after trailing dots and blanks are dropped; the digits may exceed 32 bits, and any
    // leading zero is allowed.
    const std::wstring temporary[] = {
        L"data~1.part",  L"data~2.part",    L"se~1.part",       L"d~4294967295.part", L"DATA~7.PART",
        L"data~1.Part",  L"data~1.part.",   L"data~1.part . ",  L"release notes~12.part",
        L"d~0.part",     L"d~01.part",      L"d~99999999999.part", L"x.bin~3.part", L"\U0001F600~1.part",
    };
    for (const std::wstring& name : temporary) ExpectNameRefused(name);
    // Accepted when the part before the tilde or the digits are missing, a digit is full-width, or
    // something else replaces or follows ".part".
    const std::wstring others[] = {
        L"~1.part",      L"data~.part",     L"data~1x.part",    L"data~x1.part",   L"data-1.part",
        L"data.part",    L"data~1.parts",   L"data~1.part.txt", L"data~1.par.t",   L"data~1_part",
        L"data~\uFF11.part",
    };
    for (const std::wstring& name : others) ExpectNameAccepted(name);
}

TEST_F(ManifestTest, OneFileListedTwiceWithOtherValuesIsMalformed)
{
    struct Case {
        std::wstring entries;  // after the count line
        size_t kept;           // records read before the conflicting entry
    };
    // Refused at the second listing: the same file for Windows, by case folding beyond ASCII or by
    // dropping trailing dots and blanks, given another size or checksum; kept counts the records
    // read before it.
    const Case cases[] = {
        {L"a.bin=5000,1\r\nA.BIN=7000,2\r\n", 1},
        {L"a.bin=5000,1\r\na.bin=5000,2\r\n", 1},            // same size, another checksum
        {L"a.bin=5000,1\r\na.bin=5001,1\r\n", 1},            // same checksum, another size
        {L"a.bin=5000,1\r\nb.bin=4,5\r\nA.bin=5000,9\r\n", 2},
        {L"a.bin=5000,1\r\na.bin.=7000,2\r\n", 1},           // Windows drops the trailing dot
        {L"a.bin=5000,1\r\na.bin  =7000,2\r\n", 1},
        {L"\u00E9t\u00E9.bin=4,5\r\n\u00C9T\u00C9.BIN=6,7\r\n", 1},   // beyond ASCII letters too
        {L"\u0434\u043E\u043C.bin=4,5\r\n\u0414\u041E\u041C.bin=6,7\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.entries));
        // The count line is derived from the number of LF-ended entries, so each count equals its
        // entry lines and only the conflict can stop the read.
        const size_t count = std::count(c.entries.begin(), c.entries.end(), L'\n');
        const Outcome outcome = Read(Utf16(L"Files=" + std::to_wstring(count) + L"\r\n" + c.entries));
        ASSERT_EQ(outcome.errors.size(), 1u);
        EXPECT_EQ(outcome.errors[0], ManifestError::Malformed);
        EXPECT_EQ(outcome.files.size(), c.kept);
        EXPECT_TRUE(outcome.checked.empty());
        EXPECT_EQ(outcome.total, 100u);
        EXPECT_EQ(outcome.done, 10u);
    }
}

TEST_F(ManifestTest, OneFileListedTwiceWithTheSameValuesGivesTwoRecords)
{
    // Listings of one file that agree on size and checksum stay separate records, and each is
    // checked.
    const Outcome outcome = Read("Files=4\r\na.bin=4,5\r\nA.BIN=4,5\r\na.bin.=4,5\r\nb.bin=6,7\r\n");
    EXPECT_TRUE(outcome.errors.empty());
    ExpectEntries(outcome, {{L"a.bin", 4, 5}, {L"A.BIN", 4, 5}, {L"a.bin.", 4, 5}, {L"b.bin", 6, 7}});
    EXPECT_EQ(outcome.checked.size(), 4u);
}

TEST_F(ManifestTest, NamesThatDifferForWindowsStayApart)
{
    // A leading space is part of the name; "ss" is no upper-case form of the sharp s; an accent makes
    // another letter.
    const std::wstring pairs[][2] = {
        {L"a.bin", L" a.bin"}, {L"stra\u00DFe.bin", L"STRASSE.BIN"}, {L"e.bin", L"\u00E9.bin"}, {L"a.bin", L"a.bin2"},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(::testing::PrintToString(pair[1]));
        // Each pair is listed with different values, which would be refused if the reader took
        // both names for one file.
        const Outcome outcome = Read(Utf16(L"Files=2\r\n" + pair[0] + L"=4,5\r\n" + pair[1] + L"=6,7\r\n"));
        EXPECT_TRUE(outcome.errors.empty());
        ExpectEntries(outcome, {{pair[0], 4, 5}, {pair[1], 6, 7}});
    }
}

TEST(FileNameComparison, MatchesNamesAsWindowsDoes)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    // CompareFileNames returns 0 for names Windows treats as one file: letter case folds beyond
    // ASCII and trailing dots and blanks drop, while a leading blank, sharp s against SS, and an
    // empty name stay distinct.
    const Case cases[] = {
        {L"a.bin", L"A.BIN", true},
        {L"a.bin", L"a.bin. . ", true},
        {L"a.bin", L"a.bin", true},
        {L"\u00E9t\u00E9", L"\u00C9T\u00C9", true},
        {L"a.bin", L"b.bin", false},
        {L"a.bin", L" a.bin", false},
        {L"a.bin", L"a.bi", false},
        {L"stra\u00DFe", L"STRASSE", false},
        {L"a", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.a) + L" | " + c.b));
        EXPECT_EQ(CompareFileNames(c.a, c.b) == 0, c.same);
        EXPECT_EQ(CompareFileNames(c.b, c.a) == 0, c.same);
        if (!c.same) {
            // For distinct names the two orders give opposite signs, so the comparison gives a
            // consistent sort order.
            EXPECT_EQ(CompareFileNames(c.a, c.b) < 0, CompareFileNames(c.b, c.a) > 0);
        }
    }
}

}  // namespace
