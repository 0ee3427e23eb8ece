// Bodies of 2 GiB and more. Wine's WinHTTP ends such a body after 2^31-1 bytes; the kit then asks
// for the rest with a range request that must answer for the same file. The downloads move gigabytes
// through Wine's sockets: on a busy machine they take minutes, so the test waits as long as they
// make progress, and ctest gives it a limit of its own.
#include "httpkit/body_range.h"
#include "httpkit/httpkit.h"
#include "tests/unit/httpkit_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>
#include <sstream>
#include <vector>

using namespace httpkit_test;

namespace {

constexpr uint64_t kLimit = 0x7FFFFFFF;  // where Wine ends such a body
constexpr uint64_t kTotal = (uint64_t(1) << 31) + 3 * 1024 * 1024 + 5;
// A body whose rest is past the limit again: it takes two continuations.
constexpr uint64_t kTwiceCutTotal = 2 * kLimit + 3 * 1024 * 1024 + 5;

// Stretches of a large file that hold bytes of their own; the rest of the file reads as zeros.
struct Mark {
    uint64_t offset;
    size_t size;
};
const Mark kMarks[] = {
    {0, 64 * 1024},
    {kLimit - 512 * 1024, 1024 * 1024},      // across the place where the first response ends
    {2 * kLimit - 512 * 1024, 1024 * 1024},  // across the end of the first continuation
    {kTwiceCutTotal - 64 * 1024, 64 * 1024},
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

// A sparse file of `total` bytes with the marks that fit written in.
bool MakeLargeFile(const std::wstring& path, uint64_t total) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(total);
    bool made = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    for (const Mark& mark : kMarks) {
        if (mark.offset + mark.size <= total) {
            made = made && WriteAt(file, mark.offset, TestBytes(mark.size, uint32_t(mark.offset)));
        }
    }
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


// One GET of a file as the test server's arrival log has it.
struct Arrival {
    std::string connection;  // the server's serial of the connection it came on
    std::string range;       // the Range header, "-" for none
};

// The GETs of `file` in the folder's arrival log ("<time> <connection> GET <file> <range>"), in order.
std::vector<Arrival> GetsOf(const std::wstring& folder, const std::string& file) {
    std::string log;
    ReadBytes(folder + L"_arrivals.log", &log);
    std::istringstream lines(log);
    std::vector<Arrival> gets;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string time, connection, method, name, range;
        if (fields >> time >> connection >> method >> name >> range && method == "GET" && name == file) {
            gets.push_back({connection, range});
        }
    }
    return gets;
}

// Waits until every task has finished, for as long as one of them still gets bytes: false when
// none has moved on for `stallSeconds`.
bool WaitWhileMoving(const std::vector<HttpTask*>& tasks, double stallSeconds) {
    std::vector<int> last(tasks.size(), -1);
    uint64_t moved = Now();
    for (;;) {
        bool allDone = true;
        for (size_t i = 0; i < tasks.size(); ++i) {
            int percent = tasks[i]->GetPercentDone();
            if (percent != last[i]) {
                last[i] = percent;
                moved = Now();
            }
            allDone = allDone && tasks[i]->IsFinished();
        }
        if (allDone) return true;
        if (SecondsSince(moved) > stallSeconds) return false;
        Sleep(200);
    }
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

TEST(HttpKitBodyRange, ReadsHttpDatesInAllThreeForms) {
    struct Case {
        const wchar_t* text;
        int64_t seconds;  // -1: not a date
    };
    const Case cases[] = {
        {L"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {L"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {L"Sun Nov  6 08:49:37 1994", 784111777},
        {L"Tue, 01 Dec 2026 10:00:00 GMT", 1796119200},
        {L"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {L"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},
        {L"Wednesday, 01-Jan-30 00:00:01 GMT", 1893456001},
        {L"Sun, 06 Nov 1994 08:49:37 CET", -1},
        {L"Sun, 06 Nov 1994 08:49 GMT", -1},
        {L"Sun, 06 nov 1994 08:49:37 GMT", -1},
        {L"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {L"Sun, 06 Nov 1994 08:49:37 GMT x", -1},
        {L"784111777", -1},
        {L"", -1},
    };
    for (const Case& c : cases) {
        int64_t seconds = -1;
        bool read = httpkit_detail::ParseHttpDate(c.text, &seconds);
        EXPECT_EQ(read, c.seconds >= 0) << Narrow(c.text);
        if (read) {
            EXPECT_EQ(seconds, c.seconds) << Narrow(c.text);
        }
    }
}

TEST(HttpKitBodyRange, AsksByAStrongValidatorOnly) {
    const std::wstring modified = L"Tue, 01 Dec 2026 10:00:00 GMT";
    const std::wstring secondLater = L"Tue, 01 Dec 2026 10:00:01 GMT";
    struct Case {
        const wchar_t* etag;
        std::wstring lastModified;
        std::wstring date;
        std::wstring chosen;
        const wchar_t* why;  // what the words for no validator mention
    };
    const Case cases[] = {
        {L"\"abc\"", modified, modified, L"\"abc\"", L""},
        {L"\"abc\"", L"", L"", L"\"abc\"", L""},
        // A date is strong only when the response came at least a second after it.
        {L"W/\"abc\"", modified, secondLater, modified, L""},
        {L"", modified, L"Wed, 02 Dec 2026 10:00:00 GMT", modified, L""},
        {L"", modified, modified, L"", L"is not at least one second before the response's Date"},
        {L"", secondLater, modified, L"", L"is not at least one second before the response's Date"},
        {L"", modified, L"", L"", L"no Date"},
        {L"", modified, L"yesterday", L"", L"no Date"},
        {L"", L"Tuesday", secondLater, L"", L"cannot be read"},
        {L"W/\"abc\"", L"", secondLater, L"", L"no strong ETag and no Last-Modified date"},
        {L"", L"", L"", L"", L"no strong ETag and no Last-Modified date"},
    };
    for (const Case& c : cases) {
        std::wstring why;
        std::wstring chosen = httpkit_detail::ChooseValidator(c.etag, c.lastModified, c.date, &why);
        SCOPED_TRACE(Narrow(std::wstring(c.etag) + L" | " + c.lastModified + L" | " + c.date));
        EXPECT_EQ(chosen, c.chosen);
        if (chosen.empty()) {
            EXPECT_NE(why.find(c.why), std::wstring::npos) << Narrow(why);
        }
    }
    EXPECT_EQ(httpkit_detail::RestOfBodyHeaders(kLimit, L"\"abc\""),
              L"Range: bytes=2147483647-\r\nIf-Range: \"abc\"");
}

// ---- against the test server ----------------------------------------------------------------------

// One body past 4 GiB proves a single continuation and a second one alike; a body past 2 GiB proves
// that a file changed meanwhile is refused. Both run at once.
TEST(HttpKitLargeBody, ABodyPast4GiBArrivesWholeAndAChangedFileIsNotSplicedTogether) {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    TestFolder folder("large");
    std::wstring bucket = Env().bucket + L"\\httpkit\\large\\";
    ASSERT_TRUE(MakeLargeFile(bucket + L"whole.bin", kTwiceCutTotal));
    ASSERT_TRUE(MakeLargeFile(bucket + L"changed.bin", kTotal));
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
    EXPECT_TRUE(WaitWhileMoving({wholeTask.get(), changedTask.get()}, 120)) << "no progress for 120 s";
    std::cout << "    downloads of " << kTwiceCutTotal << " and " << kTotal << " bytes took " << SecondsSince(start)
              << " s\n";
    std::wstring otherError = otherClient.GetLastErrorText();

    EXPECT_TRUE(wholeTask->GetResultBool()) << Narrow(client.GetLastErrorText());
    EXPECT_EQ(SizeOf(whole), kTwiceCutTotal);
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
        // Each continuation on a connection of its own: the one before still holds the unread rest.
        std::vector<Arrival> wholeGets = GetsOf(bucket, "whole.bin");
        ASSERT_EQ(wholeGets.size(), 3u) << requests;
        EXPECT_EQ(wholeGets[0].range, "-");
        EXPECT_EQ(wholeGets[1].range, "bytes=" + std::to_string(kLimit) + "-");
        EXPECT_EQ(wholeGets[2].range, "bytes=" + std::to_string(2 * kLimit) + "-");
        EXPECT_NE(wholeGets[1].connection, wholeGets[0].connection);
        EXPECT_NE(wholeGets[2].connection, wholeGets[1].connection);
        EXPECT_NE(wholeGets[2].connection, wholeGets[0].connection);
        std::vector<Arrival> changedGets = GetsOf(bucket, "changed.bin");
        ASSERT_EQ(changedGets.size(), 2u) << requests;
        EXPECT_NE(changedGets[1].connection, changedGets[0].connection);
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
