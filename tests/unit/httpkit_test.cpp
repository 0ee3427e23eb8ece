// The HTTP kit under Wine against the build's local test server (ctest fixture "testserver").
#include "httpkit/error_text.h"
#include "httpkit/httpkit.h"
#include "httpkit/url.h"
#include "tests/unit/httpkit_test_support.h"

#include <gtest/gtest.h>

#include <winhttp.h>

#include <algorithm>
#include <iostream>
#include <vector>

using namespace httpkit_test;

namespace {

// The fixture adds nothing of its own; its tests use the `folder` and `client` members that
// ServerFolderTest provides.
class HttpKitTest : public ServerFolderTest {};

// True when the text contains one of the '|'-separated parts.
bool ContainsOneOf(const std::wstring& text, const std::wstring& parts) {
    // Tries each '|'-separated part in turn and returns on the first hit. For example, "reset|cut
    // off" is checked as "reset" and then "cut off".
    for (size_t start = 0;;) {
        size_t end = parts.find(L'|', start);
        // When no '|' is left, `end` is npos, so `end - start` is huge and substr clamps it, which
        // takes the rest of the string as the last part.
        if (Contains(text, parts.substr(start, end - start).c_str())) return true;
        // The last part has been tried and none matched.
        if (end == std::wstring::npos) return false;
        start = end + 1;
    }
}

}  // namespace

// ---- URL and error-text logic, no server --------------------------------------------------------

TEST(HttpKitUrl, ResolvesRedirectTargets) {
    // Each case gives a base URL, a Location value a server might send, and the absolute URL the
    // kit must go on to.
    struct Case {
        const wchar_t* base;
        const wchar_t* location;
        const wchar_t* expected;
    };
    // The cases cover these rules. An absolute target is kept as written, scheme case included. A
    // target starting with "/" keeps the base's scheme, host and port but drops its query. A bare
    // name replaces the last path segment. "?r=2" keeps the base path. A base with no path gains
    // "/". "//host" takes the base's scheme.
    const Case cases[] = {
        {L"https://a.example/x/y/f.bin", L"https://b.example:8443/z", L"https://b.example:8443/z"},
        {L"https://a.example/x/y/f.bin", L"HTTP://b.example/z", L"HTTP://b.example/z"},
        {L"https://a.example:444/x/y/f.bin?q=1", L"/other/g.bin", L"https://a.example:444/other/g.bin"},
        {L"https://a.example/x/y/f.bin", L"g.bin", L"https://a.example/x/y/g.bin"},
        {L"https://a.example/x/y/f.bin?q=1", L"g.bin?r=2", L"https://a.example/x/y/g.bin?r=2"},
        {L"https://a.example/x/y/f.bin?q=1", L"?r=2", L"https://a.example/x/y/f.bin?r=2"},
        {L"https://a.example", L"g.bin", L"https://a.example/g.bin"},
        {L"https://a.example/x/f.bin", L"//c.example/h", L"https://c.example/h"},
        {L"http://a.example/x/f.bin", L"//c.example/h", L"http://c.example/h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpkit_detail::ResolveLocation(c.base, c.location), c.expected) << Narrow(c.location);
    }
}

TEST(HttpKitUrl, OnlyHttpsToSomethingElseIsADowngrade) {
    struct Case {
        const wchar_t* from;
        const wchar_t* to;
        bool downgrade;
    };
    // Only a source whose scheme is https, in any letter case, counts. Any other target scheme
    // then counts as a downgrade, ftp included, while https to https on another host does not.
    const Case cases[] = {
        {L"https://a/x", L"http://a/x", true},    {L"HTTPS://a/x", L"Http://b/x", true},
        {L"https://a/x", L"ftp://a/x", true},     {L"https://a/x", L"https://b/x", false},
        {L"https://a/x", L"HTTPS://b/x", false},  {L"http://a/x", L"https://a/x", false},
        {L"http://a/x", L"http://b/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(httpkit_detail::IsTlsDowngrade(c.from, c.to), c.downgrade) << Narrow(c.from) << " -> " << Narrow(c.to);
    }
}

TEST(HttpKitUrl, SplitsHttpAndHttpsOnly) {
    struct Case {
        const wchar_t* url;
        bool ok;
        bool secure;
        const wchar_t* host;
        int port;
        const wchar_t* pathAndQuery;
    };
    // SplitUrl drops the fragment, fills in port 80 or 443 when none is given, turns an empty path
    // into "/", and leaves percent-escapes as they are. Any other scheme, a missing scheme or an
    // empty string fails.
    const Case cases[] = {
        {L"https://localhost:48443/p/a.bin?x=1#frag", true, true, L"localhost", 48443, L"/p/a.bin?x=1"},
        {L"http://example.com", true, false, L"example.com", 80, L"/"},
        {L"https://example.com/a%20b", true, true, L"example.com", 443, L"/a%20b"},
        {L"ftp://example.com/a", false, false, L"", 0, L""},
        {L"example.com/a", false, false, L"", 0, L""},
        {L"", false, false, L"", 0, L""},
    };
    for (const Case& c : cases) {
        httpkit_detail::UrlParts parts;
        ASSERT_EQ(httpkit_detail::SplitUrl(c.url, &parts), c.ok) << Narrow(c.url);
        // On failure the parts are not compared, since the cases expect nothing of them.
        if (!c.ok) continue;
        EXPECT_EQ(parts.secure, c.secure);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.pathAndQuery, c.pathAndQuery);
    }
}

TEST(HttpKitErrorText, NamesTheErrorAndSaysWhatItMeans) {
    struct Case {
        DWORD code;
        const wchar_t* starts;
        const wchar_t* mentions;
    };
    // Known codes start with their symbolic name and code: decimal for WinHTTP and Winsock codes,
    // hex for the SEC_E status. A code without a name, such as 5, gives only "error 5", and its
    // empty `mentions` adds nothing to check.
    const Case cases[] = {
        {ERROR_WINHTTP_SECURE_FAILURE, L"ERROR_WINHTTP_SECURE_FAILURE (12175): ", L"certificate"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, L"ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157): ", L"certificate"},
        {ERROR_WINHTTP_SECURE_INVALID_CA, L"ERROR_WINHTTP_SECURE_INVALID_CA (12045): ", L"authority"},
        {ERROR_WINHTTP_CANNOT_CONNECT, L"ERROR_WINHTTP_CANNOT_CONNECT (12029): ", L"firewall"},
        {ERROR_WINHTTP_TIMEOUT, L"ERROR_WINHTTP_TIMEOUT (12002): ", L"in time"},
        {WSAETIMEDOUT, L"WSAETIMEDOUT (10060): ", L"timed out"},
        {static_cast<DWORD>(SEC_E_INCOMPLETE_MESSAGE), L"SEC_E_INCOMPLETE_MESSAGE (0x80090318): ", L"cut off"},
        {ERROR_ACCESS_DENIED, L"error 5", L""},
    };
    for (const Case& c : cases) {
        std::wstring text = httpkit_detail::DescribeError(c.code);
        // `rfind(starts, 0) == 0` is a prefix test: it can only match at position 0.
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << Narrow(text);
        EXPECT_TRUE(Contains(text, c.mentions)) << Narrow(text);
    }
    // No flags give empty text. Two flags give their phrases joined by ", " in the order shown.
    EXPECT_EQ(httpkit_detail::DescribeCertificateProblems(0), L"");
    EXPECT_EQ(httpkit_detail::DescribeCertificateProblems(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
                                                          WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID),
              L"certificate issued by an authority this computer does not trust, certificate expired or not yet valid");
}

// ---- transfers ------------------------------------------------------------------------------------

TEST_F(HttpKitTest, DownloadsSmallAndLargeFilesWhole) {
    struct Case {
        std::string file;
        size_t size;
    };
    // The empty file checks that a zero-length body still makes a file. The large one is over 6
    // MiB and has an odd 123-byte tail past whole mebibytes.
    const Case cases[] = {{"small.bin", 1000}, {"empty.bin", 0}, {"large.bin", 6 * 1024 * 1024 + 123}};
    for (Mode mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(mode)) + " " + c.file);
            // Using the size as the seed gives each case different bytes.
            std::string bytes = TestBytes(c.size, static_cast<uint32_t>(c.size));
            folder->Serve(c.file, bytes);
            // The mode name in the local file name keeps the modes from overwriting each other.
            // That makes 3 cases times the 2 modes whose files the count below expects.
            std::wstring path = folder->LocalPath(std::string(Name(mode)) + "-" + c.file);
            EXPECT_TRUE(Fetch(client, mode, folder->HttpsUrl(c.file), path)) << Narrow(client.GetLastErrorText());
            EXPECT_TRUE(FileText(path) == bytes) << "downloaded bytes differ";
            // A successful download leaves the last error text empty.
            EXPECT_EQ(client.GetLastErrorText(), L"");
        }
    }
    // Six files means each download left exactly its final file and nothing else.
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), 6) << "no part file may be left behind";
}

TEST_F(HttpKitTest, ReplacesALongerOlderFileInsteadOfAppending) {
    std::string fresh = TestBytes(5000, 1);
    folder->Serve("f.bin", fresh);
    for (Mode mode : kModes) {
        SCOPED_TRACE(Name(mode));
        std::wstring path = folder->LocalPath("f.bin");
        // The 20000-byte old file is rewritten before each mode. Each mode therefore starts with a
        // longer file, and stale bytes past 5000 would make the comparison fail.
        ASSERT_TRUE(WriteBytes(path, TestBytes(20000, 2)));
        EXPECT_TRUE(Fetch(client, mode, folder->HttpsUrl("f.bin"), path)) << Narrow(client.GetLastErrorText());
        EXPECT_TRUE(FileText(path) == fresh);
    }
}

TEST_F(HttpKitTest, FailedTransfersSayWhyAndLeaveTheOldFile) {
    struct Case {
        const char* rule;
        const wchar_t* mentions;
        bool plainHttp;
    };
    // Each rule is a server fault for one file. The 300000-byte body is the size the expected
    // texts quote.
    const Case cases[] = {
        {R"({"status": 404})", L"answered HTTP 404", false},
        {R"({"status": 500})", L"answered HTTP 500", false},
        {R"({"status": 400})", L"answered HTTP 400", false},
        // A reset may reach the client before the head or after any part of the body it had (a read
        // of what has arrived ends there); either way the text says that the connection was cut,
        // never that the server was silent.
        {R"({"drop_after": 100000})", L"reset|cut off|the connection ended after ", false},
        {R"({"drop_after": 100000})", L"reset|cut off|the connection ended after ", true},
        {R"({"short_after": 100000})", L"the connection ended after 100000 of 300000 bytes", false},
        {R"({"short_after": 100000})", L"the connection ended after 100000 of 300000 bytes", true},
        {R"({"delay": 0.2, "short_after": 0})", L"the connection ended after 0 of 300000 bytes", false},
    };
    std::string old = "the earlier copy";
    int n = 0;
    for (Mode mode : kModes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(Name(mode)) + " " + c.rule);
            // Each case gets its own file and seed, so one case's fault rules cannot touch
            // another's file.
            std::string file = "f" + std::to_string(++n) + ".bin";
            folder->Serve(file, TestBytes(300000, n));
            // The fault list is keyed by file name, so only this file's requests fail.
            folder->SetFaults("{\"" + file + "\": [" + c.rule + "]}");
            std::wstring path = folder->LocalPath(file);
            ASSERT_TRUE(WriteBytes(path, old));
            std::wstring url = c.plainHttp ? folder->HttpUrl(file) : folder->HttpsUrl(file);
            EXPECT_FALSE(Fetch(client, mode, url, path));
            std::wstring error = client.GetLastErrorText();
            // Every failure text names the request as "GET <url>".
            EXPECT_TRUE(Contains(error, (L"GET " + url).c_str())) << Narrow(error);
            EXPECT_TRUE(ContainsOneOf(error, c.mentions)) << Narrow(error);
            // None of these faults may be reported as a time-out.
            EXPECT_FALSE(Contains(error, L"time-out")) << Narrow(error);
            EXPECT_EQ(FileText(path), old);
            std::cout << "    " << Narrow(error) << "\n";
        }
    }
    // One earlier copy is written per case, so `n` files means every failed transfer removed its
    // temporary file.
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), n) << "no part file may be left behind";
}

TEST_F(HttpKitTest, RefusesACertificateFromAnUntrustedAuthority) {
    folder->Serve("f.bin", TestBytes(1000, 3));
    for (Mode mode : kModes) {
        SCOPED_TRACE(Name(mode));
        std::wstring path = folder->LocalPath("f.bin");
        EXPECT_FALSE(Fetch(client, mode, folder->UntrustedUrl("f.bin"), path));
        std::wstring error = client.GetLastErrorText();
        EXPECT_TRUE(Contains(error, L"certificate")) << Narrow(error);
        EXPECT_TRUE(Contains(error, L"ERROR_WINHTTP_SECURE")) << Narrow(error);
        // No file may appear at the destination when the certificate is refused.
        EXPECT_EQ(FileText(path), "<missing>");
        std::cout << "    " << Narrow(error) << "\n";
    }
}

TEST_F(HttpKitTest, FollowsRedirectsButNeverFromHttpsToHttp) {
    std::string bytes = TestBytes(70000, 4);
    folder->Serve("target.bin", bytes);
    const std::string target = folder->UrlPath("target.bin");
    // The same served file is reachable over each port, so a redirect can move between https and
    // http.
    const std::string httpsTarget = "https://localhost:" + std::to_string(Env().httpsPort) + target;
    const std::string httpTarget = "http://localhost:" + std::to_string(Env().httpPort) + target;
    struct Case {
        std::string from;      // file name of the redirecting URL
        bool startOnHttp;
        std::string rule;
        bool follows;
        const wchar_t* mentions;
    };
    // A file that redirects to itself `hops` times before it answers.
    auto chain = [&](const std::string& file, int hops) {
        // Each hop is one redirect rule ahead of a final ok. The same file name answers each
        // request in turn, so 10 hops mean 10 redirects before the body arrives.
        folder->Serve(file, bytes);
        std::string rules;
        for (int i = 0; i < hops; ++i) rules += R"({"redirect": ")" + file + R"("}, )";
        return rules + R"({"ok": true})";
    };
    // The cases allow redirects with code 301, 302, 307 and 308, and from http up to https. They
    // refuse https to http and a redirect to itself with no end. The last two cases mark the
    // limit: 10 redirects are followed, 11 fail.
    const Case cases[] = {
        {"abs.bin", false, R"({"redirect": ")" + httpsTarget + R"(", "code": 302})", true, L""},
        {"rel.bin", false, R"({"redirect": ")" + target + R"(", "code": 301})", true, L""},
        {"sibling.bin", false, R"({"redirect": "target.bin", "code": 307})", true, L""},
        {"up.bin", true, R"({"redirect": ")" + httpsTarget + R"(", "code": 308})", true, L""},
        {"down.bin", false, R"({"redirect": ")" + httpTarget + R"(", "code": 302})", false, L"plain HTTP"},
        {"loop.bin", false, R"({"redirect": "loop.bin"})", false, L"redirects"},
        {"chain10.bin", false, chain("chain10.bin", 10), true, L""},
        {"chain11.bin", false, chain("chain11.bin", 11), false, L"failed: more than 10 redirects"},
    };
    std::string faults = "{";
    // `faults` starts as "{", which has size 1, so only the first entry goes without a leading
    // comma. For example, the first entry yields `{"abs.bin": [...]` and the next one appends `,
    // "rel.bin": [...]`.
    for (const Case& c : cases) faults += (faults.size() > 1 ? ", \"" : "\"") + c.from + "\": [" + c.rule + "]";
    // All the rules go to the server in one call before any download starts.
    folder->SetFaults(faults + "}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        std::wstring path = folder->LocalPath(c.from);
        std::wstring url = c.startOnHttp ? folder->HttpUrl(c.from) : folder->HttpsUrl(c.from);
        EXPECT_EQ(client.Download(url.c_str(), path.c_str()), c.follows) << Narrow(client.GetLastErrorText());
        // Cases that succeed mention nothing, so this line checks only the failures' texts.
        EXPECT_TRUE(Contains(client.GetLastErrorText(), c.mentions)) << Narrow(client.GetLastErrorText());
        if (c.follows) {
            EXPECT_TRUE(FileText(path) == bytes);
        }
    }
    // The refused target was never asked for over plain HTTP.
    EXPECT_EQ(folder->RequestLog().find("GET target.bin " + std::to_string(Env().httpPort)), std::string::npos)
        << folder->RequestLog();
}

// ---- tasks ----------------------------------------------------------------------------------------

TEST_F(HttpKitTest, TaskStatusAndPercentOnlyMoveForward) {
    std::string bytes = TestBytes(1024 * 1024, 5);
    folder->Serve("slow.bin", bytes);
    // The rate rule trickles the 1 MiB body over more than a second, so the polling below can see
    // intermediate percents.
    folder->SetFaults(R"({"slow.bin": [{"rate": 600000}]})");
    std::wstring path = folder->LocalPath("slow.bin");
    std::unique_ptr<HttpTask> task = client.DownloadAsync(folder->HttpsUrl("slow.bin").c_str(), path.c_str());
    ASSERT_TRUE(task);
    EXPECT_EQ(task->GetStatus(), TASK_STATUS_LOADED);
    EXPECT_EQ(task->GetPercentDone(), 0);
    EXPECT_FALSE(task->IsFinished());
    ASSERT_TRUE(task->Run());

    // The lists start with the state already checked before Run, so only changes are recorded.
    std::vector<int> statuses{TASK_STATUS_LOADED};
    std::vector<int> percents{0};
    // WaitFor's result is not checked here. A transfer that never finishes shows up through the
    // final status checks.
    WaitFor([&] {
        int status = task->GetStatus();
        int percent = task->GetPercentDone();
        if (status != statuses.back()) statuses.push_back(status);
        if (percent != percents.back()) percents.push_back(percent);
        return task->IsFinished();
    }, 60);

    const std::vector<int> order{TASK_STATUS_LOADED, TASK_STATUS_QUEUED, TASK_STATUS_RUNNING, TASK_STATUS_COMPLETED};
    size_t at = 0;
    // Each recorded status must be found at or after the position of the one before it, so skipped
    // states pass but any step back fails. For example, LOADED, RUNNING, QUEUED moves `at` past
    // the end on QUEUED.
    for (int status : statuses) {
        while (at < order.size() && order[at] != status) ++at;
        EXPECT_LT(at, order.size()) << "status " << status << " out of order";
    }
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), TASK_STATUS_RUNNING), statuses.end());
    EXPECT_EQ(statuses.back(), TASK_STATUS_COMPLETED);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    // At least 5 distinct percents must be seen, 0 and 100 included.
    EXPECT_GE(percents.size(), 5u) << "a trickled transfer reports progress on the way";
    EXPECT_TRUE(task->GetResultBool());
    EXPECT_TRUE(FileText(path) == bytes);
}

TEST_F(HttpKitTest, CancelEndsAStalledTransferAtOnce) {
    std::string bytes = TestBytes(1024 * 1024, 6);
    folder->Serve("stall.bin", bytes);
    // The first request stalls 60 s after 300000 bytes. The second gets the whole file, and the
    // retry below uses it.
    folder->SetFaults(R"({"stall.bin": [{"stall_after": 300000, "seconds": 60}, {"ok": true}]})");
    std::wstring path = folder->LocalPath("stall.bin");
    ASSERT_TRUE(WriteBytes(path, "the earlier copy"));
    std::unique_ptr<HttpTask> task = client.DownloadAsync(folder->HttpsUrl("stall.bin").c_str(), path.c_str());
    ASSERT_TRUE(task && task->Run());
    // The task must have begun its body before Cancel, so the cancel hits a read in progress.
    ASSERT_TRUE(WaitFor([&] { return task->GetPercentDone() > 0; }, 20)) << "the transfer never started";

    uint64_t start = Now();
    // Cancel returns with the task already finished, well inside the server's 60 s stall.
    EXPECT_TRUE(task->Cancel());
    EXPECT_TRUE(task->IsFinished());
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_TRUE(task->GetStatus() == TASK_STATUS_CANCELED || task->GetStatus() == TASK_STATUS_ABORTED);
    EXPECT_FALSE(task->GetResultBool());
    EXPECT_TRUE(Contains(client.GetLastErrorText(), L"canceled")) << Narrow(client.GetLastErrorText());
    // A second Cancel on a finished task returns false and changes nothing.
    EXPECT_FALSE(task->Cancel()) << "a finished task stays as it is";

    // Retry at once, while the cancelled worker may still sit in its read.
    EXPECT_TRUE(Fetch(client, Mode::Async, folder->HttpsUrl("stall.bin"), path)) << Narrow(client.GetLastErrorText());
    EXPECT_TRUE(FileText(path) == bytes);
}

// After a Cancel the worker reads no more of the body than the one read it was in: the bytes the
// server sends afterwards are left unread and the temporary file goes at once, not once the whole
// body has come in the background.
TEST_F(HttpKitTest, ACancelledTransferReadsNoMoreOfItsBody) {
    // One step is four of the kit's 64 KiB reads.
    const int64_t step = 256 * 1024;  // whole reads of the kit (64 KiB each)
    const int64_t oneRead = 64 * 1024;
    std::string bytes = TestBytes(size_t(4 * step), 13);
    folder->Serve("paced.bin", bytes);
    folder->SetFaults(R"({"paced.bin": [{"paced": 4}]})");
    std::unique_ptr<HttpTask> task =
        client.DownloadAsync(folder->HttpsUrl("paced.bin").c_str(), folder->LocalPath("paced.bin").c_str());
    ASSERT_TRUE(task && task->Run());
    // The server is let send part of the body and holds back the rest until a later Release.
    folder->Release("paced.bin", 1);
    ASSERT_TRUE(WaitFor([&] { return LargestFileSize(folder->ScratchFolder()) >= step; }, 120))
        << "the first step never reached the temporary file";

    EXPECT_TRUE(task->Cancel());
    // The next step ends the read that was waiting at the Cancel. A worker that went on reading
    // would write the whole step; one that stopped leaves with one read at most, and its file goes.
    folder->Release("paced.bin", 2);
    int64_t largest = 0;
    bool settled = WaitFor(
        [&] {
            int64_t size = LargestFileSize(folder->ScratchFolder());
            largest = std::max(largest, size);
            // The wait ends once the temporary file is gone (a negative size) or has reached two
            // whole steps. Two steps would mean the worker read on after the Cancel.
            return size < 0 || size >= 2 * step;
        },
        120);
    EXPECT_TRUE(settled) << "the temporary file neither went nor grew; it holds " << largest << " bytes";
    // At most one more read than the first step may have reached the file.
    EXPECT_LE(largest, step + oneRead) << "the cancelled worker read on after its read under way";
    EXPECT_EQ(CountFiles(folder->ScratchFolder()), 0) << "the cancelled worker's temporary file is still there";
    // The rest of the body is released so the server does not stay waiting on this file.
    folder->Release("paced.bin", 4);
}

TEST_F(HttpKitTest, RunOnlyStartsAFreshTask) {
    folder->Serve("f.bin", TestBytes(1000, 7));
    std::wstring url = folder->HttpsUrl("f.bin");
    std::wstring path = folder->LocalPath("f.bin");

    std::unique_ptr<HttpTask> twice = client.DownloadAsync(url.c_str(), path.c_str());
    ASSERT_TRUE(twice);
    // Run succeeds once. A second call while the task runs, or after it finished, returns false.
    EXPECT_TRUE(twice->Run());
    EXPECT_FALSE(twice->Run());
    ASSERT_TRUE(WaitFor([&] { return twice->IsFinished(); }, 30));
    EXPECT_FALSE(twice->Run());
    // Cancel on a completed task fails and leaves the status COMPLETED.
    EXPECT_FALSE(twice->Cancel());
    EXPECT_EQ(twice->GetStatus(), TASK_STATUS_COMPLETED);
    EXPECT_TRUE(twice->GetResultBool());

    std::unique_ptr<HttpTask> cancelled = client.DownloadAsync(url.c_str(), path.c_str());
    ASSERT_TRUE(cancelled);
    // A task cancelled before Run ends CANCELED. Its Run then fails, sets an error text and leaves
    // the status as it was.
    EXPECT_TRUE(cancelled->Cancel());
    EXPECT_EQ(cancelled->GetStatus(), TASK_STATUS_CANCELED);
    EXPECT_FALSE(cancelled->Run());
    EXPECT_FALSE(client.GetLastErrorText().empty());
    EXPECT_EQ(cancelled->GetStatus(), TASK_STATUS_CANCELED);
}

TEST_F(HttpKitTest, ReleasingATaskOrClientWhileItRunsIsSafe) {
    std::string bytes = TestBytes(400000, 8);
    folder->Serve("stall.bin", bytes);
    folder->Serve("slow.bin", bytes);
    folder->SetFaults(R"({"stall.bin": [{"stall_after": 70000, "seconds": 60}], "slow.bin": [{"rate": 800000}]})");

    std::unique_ptr<HttpTask> stalled =
        client.DownloadAsync(folder->HttpsUrl("stall.bin").c_str(), folder->LocalPath("stall.bin").c_str());
    ASSERT_TRUE(stalled && stalled->Run());
    ASSERT_TRUE(WaitFor([&] { return stalled->GetPercentDone() > 0; }, 20));
    uint64_t start = Now();
    // Destroying a task stalled in its read must return within 5 s rather than wait for the 60 s
    // stall.
    stalled.reset();
    EXPECT_LT(SecondsSince(start), 5.0);

    // A task whose client is gone still finishes, and reports to nobody.
    auto owner = std::make_unique<HttpClient>();
    std::wstring path = folder->LocalPath("slow.bin");
    std::unique_ptr<HttpTask> orphan = owner->DownloadAsync(folder->HttpsUrl("slow.bin").c_str(), path.c_str());
    ASSERT_TRUE(orphan && orphan->Run());
    // The client is destroyed while its task runs, and the test then waits for the task to end on
    // its own.
    owner.reset();
    ASSERT_TRUE(WaitFor([&] { return orphan->IsFinished(); }, 30));
    EXPECT_EQ(orphan->GetStatus(), TASK_STATUS_COMPLETED);
    EXPECT_TRUE(orphan->GetResultBool());
    EXPECT_TRUE(FileText(path) == bytes);
}

// ---- client ---------------------------------------------------------------------------------------

TEST_F(HttpKitTest, ClosingConnectionsKeepsTheClientUsable) {
    std::string bytes = TestBytes(3000, 9);
    folder->Serve("f.bin", bytes);
    std::wstring url = folder->HttpsUrl("f.bin");
    std::wstring path = folder->LocalPath("f.bin");
    EXPECT_TRUE(client.Download(url.c_str(), path.c_str()));
    // Closing connections twice succeeds both times, and both modes still download afterwards.
    EXPECT_TRUE(client.CloseAllConnections());
    EXPECT_TRUE(client.CloseAllConnections());
    for (Mode mode : kModes) EXPECT_TRUE(Fetch(client, mode, url, path)) << Narrow(client.GetLastErrorText());
    EXPECT_TRUE(FileText(path) == bytes);
}

TEST_F(HttpKitTest, CacheSwitchIsStoredAndEveryRequestReachesTheServer) {
    folder->Serve("f.bin", TestBytes(3000, 10));
    // Cached responses are off by default, and the setter's value reads back as stored.
    EXPECT_FALSE(client.GetAllowCachedResponses());
    client.SetAllowCachedResponses(true);
    EXPECT_TRUE(client.GetAllowCachedResponses());
    std::wstring url = folder->HttpsUrl("f.bin");
    std::wstring path = folder->LocalPath("f.bin");
    EXPECT_TRUE(client.Download(url.c_str(), path.c_str()));
    EXPECT_TRUE(client.Download(url.c_str(), path.c_str()));
    client.SetAllowCachedResponses(false);
    EXPECT_FALSE(client.GetAllowCachedResponses());
    std::string log = folder->RequestLog();
    size_t lines = std::count(log.begin(), log.end(), '\n');
    // Two downloads with caching allowed still make two request-log lines, one per request.
    EXPECT_EQ(lines, 2u) << log;
}

TEST_F(HttpKitTest, LastErrorTextDescribesTheLatestOperation) {
    folder->Serve("f.bin", TestBytes(100, 11));
    std::wstring path = folder->LocalPath("f.bin");
    EXPECT_EQ(client.GetLastErrorText(), L"");

    struct Case {
        std::wstring url;
        std::wstring path;
        const wchar_t* mentions;
    };
    // Each case fails in a different place: no server listens, the folder is missing, the scheme
    // is not allowed, or the local path is empty.
    const Case cases[] = {
        {L"https://localhost:1/nothing-listens-here", path, L"ERROR_WINHTTP_CANNOT_CONNECT (12029)"},
        {folder->HttpsUrl("f.bin"), folder->ScratchFolder() + L"\\no-such-folder\\f.bin", L"cannot create"},
        {L"ftp://localhost/f.bin", path, L"not an http:// or https:// address"},
        {folder->HttpsUrl("f.bin"), L"", L"no local file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        EXPECT_FALSE(client.Download(c.url.c_str(), c.path.c_str()));
        EXPECT_TRUE(Contains(client.GetLastErrorText(), c.mentions)) << Narrow(client.GetLastErrorText());
        std::cout << "    " << Narrow(client.GetLastErrorText()) << "\n";
        // After each failure a good download must clear the text, so the text always describes the
        // latest call.
        EXPECT_TRUE(client.Download(folder->HttpsUrl("f.bin").c_str(), path.c_str()));
        EXPECT_EQ(client.GetLastErrorText(), L"");
    }
    // Null arguments fail and leave a non-empty error text.
    EXPECT_FALSE(client.Download(nullptr, nullptr));
    EXPECT_FALSE(client.GetLastErrorText().empty());
    // An unsupported scheme makes DownloadAsync return no task, and its error text names the URL.
    EXPECT_EQ(client.DownloadAsync(L"ftp://localhost/f.bin", path.c_str()), nullptr);
    EXPECT_TRUE(Contains(client.GetLastErrorText(), L"ftp://localhost/f.bin"));
}
