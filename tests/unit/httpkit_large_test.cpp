// Bodies of 2 GiB and more. Wine's WinHTTP ends such a body after 2^31-1 bytes; the kit then asks
// for the rest with a range request that must answer for the same file.
#include "httpkit/body_range.h"
#include "httpkit/httpkit.h"
#include "tests/unit/httpkit_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>

using namespace httpkit_test;

namespace {

constexpr uint64_t kLimit = 0x7FFFFFFF;  // where Wine ends such a body
constexpr uint64_t kTotal = (uint64_t(1) << 31) + 3 * 1024 * 1024 + 5;

// Stretches of a large file that hold bytes of their own; the rest of the file reads as zeros.
struct Mark {
    uint64_t offset;
    size_t size;
};
const Mark kMarks[] = {
    {0, 64 * 1024},
    {kLimit - 512 * 1024, 1024 * 1024},  // across the place where the first response ends
    {kTotal - 64 * 1024, 64 * 1024},
};
const Mark kZeros = {uint64_t(1) << 30, 64 * 1024};

bool WriteAt(HANDLE file, uint64_t offset, const std::string& bytes) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
           WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// A sparse file of kTotal bytes with the marks written in.
bool MakeLargeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(kTotal);
    bool made = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    for (const Mark& mark : kMarks) made = made && WriteAt(file, mark.offset, TestBytes(mark.size, uint32_t(mark.offset)));
    return CloseHandle(file) && made;
}

uint64_t SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string ReadAt(const std::wstring& path, const Mark& where) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(where.size, '\0');
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(where.offset);
    DWORD got = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
        !ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr)) {
        got = 0;
    }
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

// ---- the continuation's rules, no server --------------------------------------------------------

TEST(HttpKitBodyRange, OnlyABodyCutAtWinesLimitIsContinued) {
    struct Case {
        uint64_t got;
        uint64_t announced;
        bool continued;
    };
    const Case cases[] = {
        {kLimit, kTotal, true},
        {kLimit, kLimit + 1, true},
        {kLimit, kLimit, false},          // the whole body
        {kLimit - 1, kTotal, false},      // cut somewhere else: a broken connection, reported as such
        {kLimit + 1, kTotal, false},
        {100000, 300000, false},
        {kLimit, uint64_t(5) << 32, true},  // the rest of a body past 4 GiB is cut again, and continued again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpkit_detail::EndedAtWineLimit(c.got, c.announced), c.continued) << c.got << " of " << c.announced;
    }
}

TEST(HttpKitBodyRange, AcceptsOnlyTheRestOfTheSameLength) {
    struct Case {
        const wchar_t* contentRange;
        uint64_t from;
        uint64_t total;
        bool accepted;
    };
    const Case cases[] = {
        {L"bytes 2147483647-2150629380/2150629381", kLimit, 2150629381, true},
        {L"Bytes 2147483647-2150629380/2150629381 ", kLimit, 2150629381, true},
        {L"bytes 100-199/200", 100, 200, true},
        {L"bytes 2147483647-2150629380/*", kLimit, 2150629381, false},
        {L"bytes 2147483647-2150629380/2150629382", kLimit, 2150629381, false},  // another length: another file
        {L"bytes 2147483646-2150629380/2150629381", kLimit, 2150629381, false},
        {L"bytes 2147483647-2150629379/2150629381", kLimit, 2150629381, false},
        {L"bytes 0-2150629380/2150629381", kLimit, 2150629381, false},
        {L"bytes */2150629381", kLimit, 2150629381, false},
        {L"items 100-199/200", 100, 200, false},
        {L"bytes 100-199/200, 300-399", 100, 200, false},
        {L"", 100, 200, false},
        {L"bytes 99999999999999999999-1/2", 100, 200, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpkit_detail::ContentRangeIsRest(c.contentRange, c.from, c.total), c.accepted)
            << Narrow(c.contentRange);
    }
}

TEST(HttpKitBodyRange, AsksByAStrongValidatorOnly) {
    using httpkit_detail::ChooseValidator;
    const std::wstring date = L"Tue, 01 Dec 2026 10:00:00 GMT";
    EXPECT_EQ(ChooseValidator(L"\"abc\"", date), L"\"abc\"");
    EXPECT_EQ(ChooseValidator(L"W/\"abc\"", date), date);
    EXPECT_EQ(ChooseValidator(L"", date), date);
    EXPECT_EQ(ChooseValidator(L"W/\"abc\"", L""), L"");
    EXPECT_EQ(httpkit_detail::RestOfBodyHeaders(kLimit, L"\"abc\""),
              L"Range: bytes=2147483647-\r\nIf-Range: \"abc\"");
}

// ---- against the test server ----------------------------------------------------------------------

TEST(HttpKitLargeBody, ABodyPast2GiBArrivesWholeAndAChangedFileIsNotSplicedTogether) {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    TestFolder folder("large");
    std::wstring bucket = Env().bucket + L"\\httpkit\\large\\";
    ASSERT_TRUE(MakeLargeFile(bucket + L"whole.bin"));
    ASSERT_TRUE(MakeLargeFile(bucket + L"changed.bin"));
    folder.Serve("small.bin", TestBytes(1000, 1));
    // The second request for changed.bin finds a newer copy on the server.
    folder.SetFaults(R"({"changed.bin": [{"ok": true}, {"changed": true}]})");
    std::wstring whole = folder.LocalPath("whole.bin");
    std::wstring changed = folder.LocalPath("changed.bin");
    ASSERT_TRUE(WriteBytes(changed, "the earlier copy"));

    // Both at once: the test takes as long as one such download.
    HttpClient client;
    HttpClient otherClient;
    uint64_t start = Now();
    std::unique_ptr<HttpTask> wholeTask = client.DownloadAsync(folder.HttpsUrl("whole.bin").c_str(), whole.c_str());
    std::unique_ptr<HttpTask> changedTask =
        otherClient.DownloadAsync(folder.HttpsUrl("changed.bin").c_str(), changed.c_str());
    ASSERT_TRUE(wholeTask && wholeTask->Run() && changedTask && changedTask->Run());
    EXPECT_TRUE(WaitFor([&] { return wholeTask->IsFinished() && changedTask->IsFinished(); }, 240));
    std::cout << "    two downloads of " << kTotal << " bytes took " << SecondsSince(start) << " s\n";
    std::wstring otherError = otherClient.GetLastErrorText();

    EXPECT_TRUE(wholeTask->GetResultBool()) << Narrow(client.GetLastErrorText());
    EXPECT_EQ(SizeOf(whole), kTotal);
    for (const Mark& mark : kMarks) {
        EXPECT_TRUE(ReadAt(whole, mark) == TestBytes(mark.size, uint32_t(mark.offset))) << "at " << mark.offset;
    }
    EXPECT_TRUE(ReadAt(whole, kZeros) == std::string(kZeros.size, '\0'));
    // The same client goes on working: no connection is left with the unread rest of a body.
    std::wstring small = folder.LocalPath("small.bin");
    EXPECT_TRUE(client.Download(folder.HttpsUrl("small.bin").c_str(), small.c_str())) << Narrow(client.GetLastErrorText());
    EXPECT_TRUE(otherClient.Download(folder.HttpsUrl("small.bin").c_str(), small.c_str()))
        << Narrow(otherClient.GetLastErrorText());

    std::string requests = folder.RequestLog();
    if (UnderWine()) {
        EXPECT_EQ(Count(requests, "GET whole.bin "), 2u) << requests;
        EXPECT_EQ(Count(requests, "GET changed.bin "), 2u) << requests;
        EXPECT_FALSE(changedTask->GetResultBool());
        EXPECT_EQ(changedTask->GetStatus(), TASK_STATUS_COMPLETED);
        EXPECT_EQ(SizeOf(changed), 16u) << "the earlier copy stays";
        std::cout << "    " << Narrow(otherError) << "\n";
        EXPECT_NE(otherError.find(L"after 2147483647 of " + std::to_wstring(kTotal) + L" bytes"), std::wstring::npos);
    }
    EXPECT_EQ(CountFiles(folder.ScratchFolder()), 3) << "no part file may be left behind";

    DeleteFileW(whole.c_str());
    DeleteFileW(changed.c_str());
    DeleteFileW((bucket + L"whole.bin").c_str());
    DeleteFileW((bucket + L"changed.bin").c_str());
}
