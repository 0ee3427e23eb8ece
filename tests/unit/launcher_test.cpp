// Start-up rules: product identification from the file name, banner colour, free-space threshold,
// drive name and log line. The string table is the program's own, linked into this test.
#include "launcher/log_file.h"
#include "launcher/product_identity.h"
#include "launcher/single_run.h"
#include "launcher/start_up_values.h"
#include "resources/resource.h"
#include "tests/unit/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <map>

namespace {

// Wraps CString::LoadString as the loader that IdentifyProduct and the tests call, so the expected
// texts come from the linked string table and are not copied here.
CString LoadFromResources(UINT id) {
    CString text;
    text.LoadString(id);
    return text;
}

// A base that already ends in a slash; the expected URL shows that IdentifyProduct adds no second
// one.
const wchar_t kBase[] = L"https://bucket.example/";

// One file-name case: errorId 0 means the name must be accepted, and only then are title and
// urlTail compared; refused cases leave both null.
struct NameCase {
    const wchar_t* path;
    UINT errorId;
    const wchar_t* title;    // checked when accepted
    const wchar_t* urlTail;  // after the base URL
};

}  // namespace

// The cases show the rules: the name is split at underscores and blanks around parts are trimmed.
// The first part is ignored, the second is the product code, matched without regard to ASCII case
// but copied as written into the URL, and the last is the version. Any parts between become URL
// folders. The version is read as a number up to its first non-digit and must lie from 2000 to
// 9099; for 2314 the title shows year 2000 + 23 and version 23.14. One trailing underscore is
// dropped, two are refused.
TEST(ProductIdentity, FileNameTable) {
    const NameCase cases[] = {
        {L"download_vrz_cs_trial_2314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/cs/trial/2314/"},
        {L"download_vrz_2314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"download_aqz_2401", 0, L"Talvex Aquenza 2024 Trial Version 24.01", L"aqz/2401/"},
        {L"download_VRZ_2314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"VRZ/2314/"},
        {L"download_ vrz _2314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"_vrz_2314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"download_code_2314", 0, L"Product name 2023 Trial Version 23.14", L"code/2314/"},
        {L"download_vrz_2314abc", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"download_vrz_02314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"download_vrz_23145", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz_2000", 0, L"Talvex Verdanto 2020 Trial Version 20.00", L"vrz/2000/"},
        {L"download_vrz_9099", 0, L"Talvex Verdanto 2090 Trial Version 90.99", L"vrz/9099/"},
        {L"download_vrz_1999", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz_9100", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz_231", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz_23a4", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz_2314_", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"download_vrz_2314__", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz_cs__2314", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/cs//2314/"},
        {L"download_vrz_", IDS_BAD_FILENAME, nullptr, nullptr},
        {L"download_vrz", IDS_UNKNOWN_PRODUCT, nullptr, nullptr},
        {L"download", IDS_UNKNOWN_PRODUCT, nullptr, nullptr},
        {L"download_xyz_2314", IDS_UNKNOWN_PRODUCT, nullptr, nullptr},
        {L"download_xyz_23", IDS_UNKNOWN_PRODUCT, nullptr, nullptr},
        {L"", IDS_UNKNOWN_PRODUCT, nullptr, nullptr},
        // Saturation: a version number beyond 32 bits reads as 2147483647 (major far above 90).
        {L"download_vrz_99999999999999", IDS_BAD_FILENAME, nullptr, nullptr},
        // Paths: drive, folders (either slash) and extension drop away.
        {L"C:\\Users\\me\\Downloads\\download_vrz_cs_trial_2314.exe", 0, L"Talvex Verdanto 2023 Trial Version 23.14",
         L"vrz/cs/trial/2314/"},
        {L"\"C:\\Program Files\\x\\download_vrz_cs_trial_2314.exe\"", 0,
         L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/cs/trial/2314/"},
        {L"download_vrz_2314 extra", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/2314/"},
        {L"download_vrz_cs_trial_2314/download_aqz_2401", 0, L"Talvex Aquenza 2024 Trial Version 24.01", L"aqz/2401/"},
        {L"download_vrz_cs_tr\\ial_2314.exe", IDS_UNKNOWN_PRODUCT, nullptr, nullptr},
        {L"download_vrz_x.y_2314.exe", 0, L"Talvex Verdanto 2023 Trial Version 23.14", L"vrz/x.y/2314/"},
    };
    // Title and URL are compared only when both sides accept, so a wrong verdict fails once on
    // errorId and the null title and tail of refused cases are never compared.
    for (const NameCase& c : cases) {
        ProductIdentity id = IdentifyProduct(c.path, &LoadFromResources);
        EXPECT_EQ(id.errorId, c.errorId) << c.path;
        if (c.errorId == 0 && id.errorId == 0) {
            EXPECT_EQ(id.title, c.title) << c.path;
            // The expected URL follows whatever base the string table holds, so the case table
            // keeps only the part after it.
            EXPECT_EQ(id.url, LoadFromResources(IDS_BASE_URL) + c.urlTail) << c.path;
        }
    }
}

TEST(ProductIdentity, BaseUrlGetsItsSlashAndSegmentsAreCleaned) {
    // Each loader answers IDS_BASE_URL with the given base and passes every other id to the real
    // table, so only the base varies.
    auto loaderWithBase = [](const wchar_t* base) {
        return [base](UINT id) { return id == IDS_BASE_URL ? CString(base) : LoadFromResources(id); };
    };
    // A base without a trailing slash gets one; an empty base gets none, which leaves the URL
    // relative.
    EXPECT_EQ(IdentifyProduct(L"download_vrz_2314", loaderWithBase(L"https://b.example/root")).url,
              L"https://b.example/root/vrz/2314/");
    EXPECT_EQ(IdentifyProduct(L"download_vrz_2314", loaderWithBase(kBase)).url, L"https://bucket.example/vrz/2314/");
    EXPECT_EQ(IdentifyProduct(L"download_vrz_2314", loaderWithBase(L"")).url, L"vrz/2314/");
    // Blanks around segments go; a quote left over from a command line without extension stays.
    EXPECT_EQ(IdentifyProduct(L"download_vrz_ cs _2314\"", loaderWithBase(kBase)).url,
              L"https://bucket.example/vrz/cs/2314/");
}

TEST(ProductIdentity, ProductRowsAreSearchedInOrderWithTheirOwnRules) {
    // Builds a loader from the given rows: ids inside the product range that the map lacks read as
    // empty, so the program's own product rows cannot match, and all other ids reach the real
    // table.
    auto table = [](std::map<UINT, CString> rows) {
        return [rows](UINT id) {
            auto it = rows.find(id);
            if (it != rows.end()) return it->second;
            return id >= IDS_PRODUCT_FIRST && id <= IDS_PRODUCT_LAST ? CString() : LoadFromResources(id);
        };
    };
    // First matching row wins; the name keeps further commas and is trimmed.
    ProductIdentity first = IdentifyProduct(L"d_abc_2314", table({{301, L"abc, A, B "}, {302, L"abc,Other"}}));
    // Row 301 "abc, A, B " matches first; the name is everything after its first comma, trimmed to
    // "A, B", and row 302 is never used.
    EXPECT_EQ(first.title, L"A, B 2023 Trial Version 23.14");
    // The code in the row is compared untrimmed.
    EXPECT_EQ(IdentifyProduct(L"d_abc_2314", table({{300, L" abc,Spaced"}})).errorId, IDS_UNKNOWN_PRODUCT);
    // An empty name is an unknown product, even when a later row would match.
    EXPECT_EQ(IdentifyProduct(L"d_abc_2314", table({{300, L"abc,  "}, {301, L"abc,Later"}})).errorId,
              IDS_UNKNOWN_PRODUCT);
    // Only A-Z fold to a-z.
    EXPECT_EQ(IdentifyProduct(L"d_\u00e9x_2314", table({{300, L"\u00c9X,Accented"}})).errorId, IDS_UNKNOWN_PRODUCT);
    // Rows past row 317 are never read; rows are cut at 299 characters before the comma is looked for.
    EXPECT_EQ(IdentifyProduct(L"d_abc_2314", table({{318, L"abc,Outside"}})).errorId, IDS_UNKNOWN_PRODUCT);
    // A code of 299 characters fills the row's cut, so the comma and name fall outside it and the
    // row gives no match, even though the file name carries the same code.
    CString longCode(std::wstring(299, L'a'));
    EXPECT_EQ(IdentifyProduct(L"d_" + longCode + L"_2314", table({{300, longCode + L",Name"}})).errorId,
              IDS_UNKNOWN_PRODUCT);
}

TEST(ProductIdentity, FileNamePartAndProgramPath) {
    // FileNamePart drops everything up to the last slash, backslash or colon, and the extension
    // after the last dot; with no dot in the name a trailing quote stays. Names of 255 characters
    // pass whole, 256 give an empty result.
    EXPECT_EQ(FileNamePart(L"C:download_vrz_2314.exe"), L"download_vrz_2314");
    EXPECT_EQ(FileNamePart(L"a/b\\c.d.exe"), L"c.d");
    EXPECT_EQ(FileNamePart(L"\"C:\\x\\download_vrz_2314\""), L"download_vrz_2314\"");
    EXPECT_EQ(FileNamePart(CString(std::wstring(255, L'n'))).GetLength(), 255);
    EXPECT_EQ(FileNamePart(CString(std::wstring(256, L'n'))), L"");

    // ProgramPath keeps the first argument untrimmed when it is neither null nor empty, cut to 259
    // characters, and otherwise falls back to the second.
    EXPECT_EQ(ProgramPath(L"", L"C:\\p\\download_vrz_2314.exe"), L"C:\\p\\download_vrz_2314.exe");
    EXPECT_EQ(ProgramPath(nullptr, L"m.exe"), L"m.exe");
    EXPECT_EQ(ProgramPath(L" a b ", L"m.exe"), L" a b ");
    EXPECT_EQ(ProgramPath(std::wstring(400, L'x').c_str(), L"m.exe").GetLength(), 259);
}

// Text "R,G,B" becomes a COLORREF 0x00BBGGRR; each part is read as a signed number and cut to its
// low 8 bits, and missing or non-numeric parts are 0. Example "300,-1,x": 300 & 0xFF = 0x2C red,
// -1 gives 0xFF green, x gives 0 blue, so 0x0000FF2C. A fourth part is ignored.
TEST(StartUpValues, BannerColor) {
    const struct {
        const wchar_t* text;
        COLORREF color;
    } cases[] = {
        {L"255,255,255", 0x00FFFFFF}, {L"10,20", 0x0000140A}, {L"10", 0x0000000A}, {L"", 0},
        {L"300,-1,x", 0x0000FF2C},    {L"256,0,0", 0},        {L" 1, +2,\t3", 0x00030201},
        {L"99999999999,-99999999999,7", 0x000700FF},  // saturated: INT_MAX & 0xFF, INT_MIN & 0xFF
        {L"1,2,3,4", 0x00030201},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseBannerColor(c.text), c.color) << c.text;
    // The shipped IDS_TEXT_COLOR text must give white.
    EXPECT_EQ(ParseBannerColor(LoadFromResources(IDS_TEXT_COLOR)), 0x00FFFFFFu);
}

TEST(StartUpValues, FreeSpaceThresholdAndDrive) {
    // The threshold is 10485760000 bytes, 10000 × 1048576: exactly that is enough and one byte
    // less is not. 10 GiB less 300000000 bytes, 10437418240, falls below it.
    EXPECT_TRUE(HasEnoughFreeSpace(10485760000ULL));
    EXPECT_FALSE(HasEnoughFreeSpace(10485759999ULL));
    EXPECT_FALSE(HasEnoughFreeSpace(10737418240ULL - 300000000ULL));
    // DriveOf keeps the letter and colon of a drive path and gives an empty string for a UNC path.
    EXPECT_EQ(DriveOf(L"C:\\users\\x\\"), L"C:");
    EXPECT_EQ(DriveOf(L"\\\\server\\share\\x\\"), L"");

    CString message;
    // IDS_LOW_DISK takes the drive twice and then the number of gigabytes required.
    message.Format(LoadFromResources(IDS_LOW_DISK), DriveOf(L"C:\\x\\"), DriveOf(L"C:\\x\\"), 10);
    EXPECT_EQ(message,
              L"Drive C: does not have enough disk space to run this program. Please ensure C: has at least 10 GB of "
              L"free space and try again.");
}

TEST(StartUpValues, LogLine) {
    // Hours, minutes and seconds are written as two digits each, then a blank and the message;
    // percent signs in the message are copied, not read as format specifiers.
    EXPECT_EQ(FormatLogLine(9, 7, 3, L"Retrying..."), L"09:07:03 Retrying...");
    EXPECT_EQ(FormatLogLine(0, 0, 1, L"a %s %d%% b"), L"00:00:01 a %s %d%% b");
    EXPECT_EQ(FormatLogLine(23, 59, 59, L"x"), L"23:59:59 x");
    // A line never exceeds the buffer: the time and blank plus the message are cut together.
    EXPECT_EQ(FormatLogLine(1, 2, 3, CString(std::wstring(70000, L'm'))).GetLength(), kMaxMessageChars);
}

namespace {
// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string FileBytes(const CString& path) {
    std::ifstream in(std::filesystem::path(path.GetString()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(LogFile, LinesAreUtf16LittleEndianWithCrLfAndNoMark) {
    ScratchFolder scratch;
    CString log = scratch.Path(L"downloader.log");
    ASSERT_TRUE(AppendToLog(log, FormatLogLine(9, 7, 3, L"Retrying...")));
    std::string bytes = FileBytes(log);
    // "09:07:03 Retrying..." is 20 characters; with CR LF that makes 22 UTF-16 units, 44 bytes.
    // The first bytes being a digit and not FF FE show that no byte-order mark is written.
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 6), std::string("0\0" "9\0" ":\0", 6));
    // The last three units are the final period, CR and LF, each with its low byte first.
    EXPECT_EQ(bytes.substr(38), std::string(".\0\r\0\n\0", 6));

    // Appended, in call order; a percent sign and a non-ASCII character pass unchanged.
    ASSERT_TRUE(AppendToLog(log, FormatLogLine(23, 0, 0, L"C:\\a%41\u00e9 (5%)")));
    bytes = FileBytes(log);
    // Both lines in call order, each ended by CR LF; on this little-endian platform the
    // u16string's bytes are exactly those expected on disk.
    std::u16string expected = u"09:07:03 Retrying...\r\n23:00:00 C:\\a%41\u00e9 (5%)\r\n";
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));
}

TEST(LogFile, ALogThatCannotBeOpenedLosesTheLineQuietly) {
    ScratchFolder scratch;
    // AppendToLog returns false both for an empty path and for a folder that does not exist.
    EXPECT_FALSE(AppendToLog(L"", L"x"));
    EXPECT_FALSE(AppendToLog(scratch.Path(L"missing\\downloader.log"), L"x"));

    // Held open without sharing by another program.
    CString log = scratch.Path(L"held.log");
    // Share mode 0 with CREATE_ALWAYS leaves an empty file that no other handle may open until
    // this one closes.
    HANDLE held = CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(AppendToLog(log, L"lost"));
    CloseHandle(held);
    // The refused line left nothing behind in the file.
    EXPECT_EQ(FileBytes(log), "");

    // Held open for reading and writing with sharing: the line still goes in.
    held = CreateFileW(log, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // AppendToLog adds CR LF itself and no time prefix: "kept" is 4 units plus 2, so 12 bytes.
    EXPECT_TRUE(AppendToLog(log, L"kept"));
    CloseHandle(held);
    EXPECT_EQ(FileBytes(log).size(), 12u);
}

// These checks show that the string table keeps doubled line feeds and %% pairs as written, so
// texts used as format strings keep their percent signs.
TEST(StringTable, TextsWithLineFeedsAndPercentSigns) {
    EXPECT_EQ(LoadFromResources(IDS_ERROR_CAPTION), L"Errore");
    EXPECT_EQ(LoadFromResources(IDS_FILE_PROGRESS), L"Downloading: %s (%d%%)");
    EXPECT_EQ(LoadFromResources(IDS_ERR_FIREWALL),
              L"The downloader was unable to reach the server.\n\n"
              L"This is usually caused by an antivirus program or firewall blocking Internet access to the "
              L"downloader.\n\n"
              L"If you continue to experience this error, please visit https://support.talvex.example and click "
              L"Support");
    EXPECT_EQ(LoadFromResources(IDS_ERR_CONNECTION),
              L"The downloader was unable to reach the server. Please check your Internet connection and try "
              L"again.\n\nIf you continue to experience this error, please contact Talvex Software for Support");
    EXPECT_EQ(LoadFromResources(IDS_RETRY_INSTALLER),
              L"Installation was canceled or timed out. Please click Yes when asked to allow this app to make "
              L"changes to your device.\n\nWould you like to try running the installer again?");
    // Row 318 holds a code and a name separated by a comma, the form the product rows use.
    EXPECT_EQ(LoadFromResources(318), L"code,Product name");
}

namespace {
// A folder whose object name is pinned below and compared against its variants.
const wchar_t kVerdantoFolder[] = L"C:\\users\\me\\Downloads\\Talvex Verdanto 2023 Trial Version 23.14\\";

// A folder path of this test process alone, so that no other test's guard meets these.
CString PrivateFolder(const wchar_t* name) {
    // Puts the process id in the path so parallel test processes never reach each other's guard;
    // the name part gives separate folders within one process.
    CString folder;
    folder.Format(L"C:\\users\\me\\Downloads\\single-run-test-%u\\%s\\", GetCurrentProcessId(), name);
    return folder;
}
}  // namespace

TEST(SingleRun, ObjectNameFromTheFolder) {
    // Every version of the program must derive the same name from one folder.
    EXPECT_EQ(SingleRunObjectName(kVerdantoFolder), L"Local\\TalvexDownloader.Run.f98c30d05f60fb4f");

    // Folders that differ only in letter case give the same name; the check after the loop shows
    // this holds for non-ASCII letters too.
    const wchar_t* const sameFolder[] = {
        L"c:\\USERS\\ME\\downloads\\talvex verdanto 2023 trial version 23.14\\",
        L"C:\\Users\\Me\\Downloads\\TALVEX VERDANTO 2023 TRIAL VERSION 23.14\\",
    };
    for (const wchar_t* folder : sameFolder)
        EXPECT_EQ(SingleRunObjectName(folder), SingleRunObjectName(kVerdantoFolder)) << folder;
    EXPECT_EQ(SingleRunObjectName(L"C:\\Users\\Zo\u00EB\\Downloads\\T\\"),
              SingleRunObjectName(L"C:\\USERS\\ZO\u00CB\\DOWNLOADS\\T\\"));

    // 515 characters of folder name, 519 in all, more than MAX_PATH, so the object name cannot
    // simply carry the folder and must still differ and stay bounded.
    const std::wstring longFolder = L"C:\\" + std::wstring(515, L'x') + L"\\";
    // A trailing blank, a doubled backslash or another version digit each give another name, as do
    // the empty folder and the long one.
    const wchar_t* const otherFolders[] = {
        L"C:\\users\\me\\Downloads\\Talvex Verdanto 2023 Trial Version 23.15\\",
        L"C:\\users\\me\\Desktop\\Talvex Verdanto 2023 Trial Version 23.14\\",
        L"c:\\temp\\Talvex Verdanto 2023 Trial Version 23.14\\",
        L"C:\\users\\me\\Downloads\\Talvex Verdanto 2023 Trial Version 23.14 \\",
        L"C:\\users\\me\\Downloads\\Talvex Aquenza 2023 Trial Version 23.14\\",
        L"C:\\users\\me\\Downloads\\Talvex Verdanto 2023 Trial Version 23.14\\\\",
        L"",
        longFolder.c_str(),
    };
    for (const wchar_t* folder : otherFolders)
        EXPECT_NE(SingleRunObjectName(folder), SingleRunObjectName(kVerdantoFolder)) << folder;

    // For ordinary, long and empty folders alike, the name starts with the Local namespace, holds
    // no further backslash and fits MAX_PATH.
    for (const wchar_t* folder : {kVerdantoFolder, longFolder.c_str(), L""}) {
        const CString name = SingleRunObjectName(folder);
        EXPECT_EQ(name.Left(6), L"Local\\");
        EXPECT_EQ(name.Mid(6).Find(L'\\'), -1) << "no backslash after the namespace";
        EXPECT_LE(name.GetLength(), MAX_PATH);
    }
}

TEST(SingleRun, OneGuardPerFolderWhileItIsHeld) {
    const CString folder = PrivateFolder(L"A");
    {
        // The first guard in a folder finds no other run and names this process as the holder.
        SingleRunGuard first(folder);
        EXPECT_FALSE(first.AnotherRunGoesOn());
        EXPECT_EQ(first.HolderProcessId(), GetCurrentProcessId());

        // The same folder in other letter case.
        std::wstring upper = folder.str();
        // CharUpperBuffW upper-cases the copy in place, giving the same folder in other letter
        // case.
        CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
        // The second guard sees the first, and HolderProcessId reports the process holding it,
        // here this same one.
        SingleRunGuard second(upper);
        EXPECT_TRUE(second.AnotherRunGoesOn());
        EXPECT_EQ(second.HolderProcessId(), GetCurrentProcessId());

        // Another folder has its own guard, unaffected by the one held.
        SingleRunGuard otherFolder(PrivateFolder(L"B"));
        EXPECT_FALSE(otherFolder.AnotherRunGoesOn());
    }
    // Once every holder has let go, the next run is the first again.
    SingleRunGuard next(folder);
    // Leaving the block destroyed all three guards, so the new one finds the folder free.
    EXPECT_FALSE(next.AnotherRunGoesOn());
}
