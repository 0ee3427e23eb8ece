// Servers that accept a connection and then say nothing: every request of the kit ends by its own
// time-outs, with a failure text that names the time-out. Servers that are slow without ever being
// silent that long: the blocking call still ends within its bound as a whole, a worker's download
// does not. The cases of each test run side by side, so each takes about one time-out or bound.
#include "httpkit/error_text.h"
#include "httpkit/httpkit.h"
#include "httpkit/timeouts.h"
#include "tests/unit/httpkit_test_support.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>
#include <utility>

using namespace httpkit_test;

namespace {

// How long a silent server may hold a request before the kit must have given up: the kit's longest
// time-out is 30 s; the rest is room for a loaded machine.
constexpr double kBoundSeconds = 40;
// Longer than any time-out of the kit: a server that waits this long has been left by the client.
constexpr int kServerPatience = 90;

// A listening socket on 127.0.0.1 that never answers: accepted connections are held open in
// silence (TLS never starts), or, with a full backlog, further connections are never accepted.
class MuteListener {
public:
    enum Kind { AcceptsAndSaysNothing, NeverAccepts };

    explicit MuteListener(Kind kind) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_socket, 1);
        int length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (kind == AcceptsAndSaysNothing) {
            m_acceptor = std::thread([this] {
                while (!m_stop) {
                    fd_set readable;
                    FD_ZERO(&readable);
                    FD_SET(m_socket, &readable);
                    timeval tick = {0, 100 * 1000};
                    if (select(0, &readable, nullptr, nullptr, &tick) == 1) {
                        SOCKET accepted = accept(m_socket, nullptr, nullptr);
                        if (accepted != INVALID_SOCKET) m_held.push_back(accepted);
                    }
                }
            });
        } else {
            // Connections of our own fill the backlog; the system then leaves new ones unanswered.
            for (int i = 0; i < 4; ++i) {
                SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                u_long nonBlocking = 1;
                ioctlsocket(filler, FIONBIO, &nonBlocking);
                connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
                m_held.push_back(filler);
            }
            Sleep(200);
        }
    }
    ~MuteListener() {
        m_stop = true;
        if (m_acceptor.joinable()) m_acceptor.join();
        closesocket(m_socket);
        for (SOCKET held : m_held) closesocket(held);
    }
    std::wstring Url() const { return L"https://127.0.0.1:" + std::to_wstring(m_port) + L"/f.bin"; }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<SOCKET> m_held;  // touched by the acceptor until it has stopped
};

}  // namespace

TEST(HttpKitTimeouts, NoneIsLongerThan30Seconds) {
    using namespace httpkit_detail;
    for (int limit : {kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kResponseTimeoutMs, kReceiveTimeoutMs}) {
        EXPECT_GT(limit, 0);
        EXPECT_LE(limit, 30000);
    }
}

TEST(HttpKitTimeouts, AFailureSaysWhenItWasATimeout) {
    struct Case {
        DWORD error;
        uint64_t elapsedMs;
        const wchar_t* expected;  // empty: the error's own description, nothing more
    };
    const Case cases[] = {
        {ERROR_WINHTTP_TIMEOUT, 20010, L"time-out: no answer from the server within 20 s (ERROR_WINHTTP_TIMEOUT (12002): "},
        {WSAETIMEDOUT, 29600, L"time-out: no answer from the server within 30 s (WSAETIMEDOUT (10060): "},
        {WSAETIMEDOUT, 31700, L"time-out: no answer from the server within 30 s (WSAETIMEDOUT (10060): "},
        {ERROR_WINHTTP_TIMEOUT, 21900, L"time-out: no answer from the server within 20 s (ERROR_WINHTTP_TIMEOUT"},
        {ERROR_WINHTTP_TIMEOUT, 2200, L"time-out: no answer from the server within 2 s (ERROR_WINHTTP_TIMEOUT"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 30002, L"time-out: no answer from the server within 30 s (ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 150, L""},
        {ERROR_WINHTTP_CANNOT_CONNECT, 3, L""},
        {ERROR_WINHTTP_CONNECTION_ERROR, 12000, L""},
    };
    for (const Case& c : cases) {
        std::wstring text = httpkit_detail::DescribeWaitFailure(c.error, c.elapsedMs, httpkit_detail::kResponseTimeoutMs);
        if (*c.expected) {
            EXPECT_EQ(text.rfind(c.expected, 0), 0u) << Narrow(text);
            EXPECT_EQ(text.back(), L')') << Narrow(text);
        } else {
            EXPECT_EQ(text, httpkit_detail::DescribeError(c.error));
        }
    }
}

TEST(HttpKitTimeouts, EveryKindOfSilenceEndsInATimeoutFailure) {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    TestFolder folder("timeouts");
    folder.Serve("head.bin", TestBytes(500000, 1));
    folder.Serve("blocking.bin", TestBytes(500000, 2));
    folder.Serve("body.bin", TestBytes(500000, 3));
    std::string silent = "[{\"silent\": " + std::to_string(kServerPatience) + "}]";
    folder.SetFaults("{\"head.bin\": " + silent + ", \"blocking.bin\": " + silent +
                     ", \"body.bin\": [{\"stall_after\": 100000, \"seconds\": " + std::to_string(kServerPatience) +
                     "}]}");
    MuteListener handshake(MuteListener::AcceptsAndSaysNothing);
    MuteListener connection(MuteListener::NeverAccepts);

    struct Case {
        const char* what;
        std::wstring url;
        std::wstring path;
    };
    const Case cases[] = {
        {"no response head", folder.HttpsUrl("head.bin"), folder.LocalPath("head.bin")},
        {"no body after the head", folder.HttpsUrl("body.bin"), folder.LocalPath("body.bin")},
        {"no TLS handshake", handshake.Url(), folder.LocalPath("handshake.bin")},
        {"connection never accepted", connection.Url(), folder.LocalPath("connection.bin")},
    };
    // Each case on a client of its own, so that each keeps its own last-error text.
    std::vector<std::unique_ptr<HttpClient>> clients;
    std::vector<std::unique_ptr<HttpTask>> tasks;
    uint64_t start = Now();
    for (const Case& c : cases) {
        clients.push_back(std::make_unique<HttpClient>());
        tasks.push_back(clients.back()->DownloadAsync(c.url.c_str(), c.path.c_str()));
        ASSERT_TRUE(tasks.back() && tasks.back()->Run()) << c.what;
    }
    // Meanwhile the blocking call meets a silent server on this thread.
    HttpClient blockingClient;
    std::wstring blockingUrl = folder.HttpsUrl("blocking.bin");
    EXPECT_FALSE(blockingClient.Download(blockingUrl.c_str(), folder.LocalPath("blocking.bin").c_str()));
    double blockingSeconds = SecondsSince(start);
    std::wstring blockingError = blockingClient.GetLastErrorText();
    std::cout << "    blocking, no response head: " << blockingSeconds << " s: " << Narrow(blockingError) << "\n";
    EXPECT_LT(blockingSeconds, kBoundSeconds);
    EXPECT_TRUE(Contains(blockingError, L"time-out")) << Narrow(blockingError);

    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        bool finished = WaitFor([&] { return tasks[i]->IsFinished(); }, kBoundSeconds - SecondsSince(start));
        std::wstring error = clients[i]->GetLastErrorText();
        std::cout << "    " << cases[i].what << ": " << SecondsSince(start) << " s: " << Narrow(error) << "\n";
        ASSERT_TRUE(finished) << "still running after " << kBoundSeconds << " s";
        EXPECT_EQ(tasks[i]->GetStatus(), TASK_STATUS_COMPLETED);
        EXPECT_FALSE(tasks[i]->GetResultBool());
        EXPECT_TRUE(Contains(error, (L"GET " + cases[i].url).c_str())) << Narrow(error);
        EXPECT_TRUE(Contains(error, L"time-out")) << Narrow(error);
    }
    EXPECT_EQ(CountFiles(folder.ScratchFolder()), 0) << "no part file may be left behind";
}

TEST(HttpKitTimeouts, TheDeadlineShortensEveryWaitToTheTimeLeft) {
    using httpkit_detail::Deadline;
    const Deadline none = Deadline::None();
    EXPECT_FALSE(none.IsSet());
    EXPECT_EQ(none.Shorten(30000, 123456789), 30000);
    EXPECT_FALSE(none.Reached(UINT64_MAX - 1));

    const Deadline bound = Deadline::After(1000, 60000);  // ends at 61000
    EXPECT_EQ(bound.Shorten(30000, 1000), 30000);
    EXPECT_EQ(bound.Shorten(30000, 41000), 20000);
    EXPECT_EQ(bound.Shorten(20000, 60999), 1);
    EXPECT_EQ(bound.Shorten(20000, 61000), 1) << "never 0, which WinHTTP reads as no time-out";
    EXPECT_EQ(bound.LeftMs(61000), 0u);
    EXPECT_EQ(bound.LeftMs(90000), 0u);
    EXPECT_FALSE(bound.Reached(41000));
    EXPECT_TRUE(bound.Reached(60500));
    EXPECT_EQ(bound.Describe(), L"time-out: the whole download did not end within 60 s");
}

// The bound of the blocking call: from its start to its end, whatever the server does, it takes
// kBlockingDownloadLimitMs; here with room for a loaded machine after it, none before it.
constexpr double kWholeBoundSeconds = httpkit_detail::kBlockingDownloadLimitMs / 1000.0;
constexpr double kWholeBoundRoom = 15;

TEST(HttpKitTimeouts, TheBlockingCallEndsWithinItsBoundAWorkersDownloadDoesNot) {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    TestFolder folder("bound");
    // A byte every 20 s: never silent for 30 s; whole after 100 s.
    folder.Serve("trickle.bin", TestBytes(6, 1));
    folder.Serve("worker.bin", TestBytes(6, 2));
    // A redirect after 25 s, then a head after 25 s more and silence: each wait alone is within
    // its time-out, and the silence would last 30 s more than the bound allows.
    folder.Serve("late.bin", TestBytes(100000, 3));
    // Three redirects, each 18 s after its request, to a server that then sends no head at all: the
    // wait for that head has only the 6 s left to it, not a response time-out of its own.
    folder.SetFaults(R"({"trickle.bin": [{"rate": 0.05}], "worker.bin": [{"rate": 0.05}],
                         "redirect.bin": [{"delay": 25, "redirect": "late.bin"}],
                         "late.bin": [{"delay": 25, "stall_after": 10, "seconds": 120}],
                         "late-redirect.bin": [{"delay": 18, "redirect": "later-redirect.bin"}],
                         "later-redirect.bin": [{"delay": 18, "redirect": "latest-redirect.bin"}],
                         "latest-redirect.bin": [{"delay": 18, "redirect": "mute.bin"}],
                         "mute.bin": [{"silent": 120}]})");
    struct Case {
        const char* what;
        std::string file;
        std::wstring error;
        double seconds = 0;
        bool worked = true;
        double ended = 0;  // seconds since 1970
    };
    Case cases[] = {{"a trickled body", "trickle.bin", L"", 0, true, 0},
                    {"a redirect and a head that come late, then silence", "redirect.bin", L"", 0, true, 0},
                    {"redirects that come late, then no head", "late-redirect.bin", L"", 0, true, 0}};

    HttpClient workerClient;
    std::wstring workerPath = folder.LocalPath("worker.bin");
    std::unique_ptr<HttpTask> worker =
        workerClient.DownloadAsync(folder.HttpsUrl("worker.bin").c_str(), workerPath.c_str());
    ASSERT_TRUE(worker && worker->Run());
    std::vector<std::thread> threads;
    for (Case& c : cases) {
        threads.emplace_back([&c, &folder] {
            HttpClient client;
            uint64_t start = Now();
            c.worked = client.Download(folder.HttpsUrl(c.file).c_str(), folder.LocalPath(c.file).c_str());
            c.seconds = SecondsSince(start);
            c.ended = SecondsSince1970();
            c.error = client.GetLastErrorText();
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::cout << "    " << c.what << ": " << c.seconds << " s: " << Narrow(c.error) << "\n";
        EXPECT_FALSE(c.worked);
        EXPECT_GE(c.seconds, kWholeBoundSeconds - 1);
        // Bounded from the request's arrival at the server, which the call's bound began before.
        double arrival = folder.FirstArrival(c.file);
        ASSERT_GT(arrival, 0) << "the server saw no request";
        std::cout << "    " << c.what << ": ended " << c.ended - arrival << " s after the request arrived\n";
        EXPECT_LT(c.ended - arrival, kWholeBoundSeconds + kWholeBoundRoom);
        EXPECT_TRUE(Contains(c.error, (L"GET " + folder.HttpsUrl(c.file)).c_str())) << Narrow(c.error);
        EXPECT_TRUE(Contains(c.error, L"time-out: the whole download did not end within 60 s")) << Narrow(c.error);
    }
    // The worker's download of a body just as slow goes on after the blocking calls gave up, until
    // it is cancelled.
    EXPECT_FALSE(worker->IsFinished()) << Narrow(workerClient.GetLastErrorText());
    EXPECT_TRUE(worker->Cancel());
    EXPECT_EQ(worker->GetStatus(), TASK_STATUS_CANCELED);
    // The cancelled worker may still sit in its read, with its own part file.
    EXPECT_LE(CountFiles(folder.ScratchFolder()), 1) << "the blocking calls leave no part file behind";
}

// A cancelled worker asks nothing more of the server: a redirect that arrives after the Cancel is
// not followed.
TEST(HttpKitTimeouts, ACancelledWorkerMakesNoNewRequest) {
    ASSERT_TRUE(Env().Complete()) << "run through ctest: the test server's ports and bucket come from it";
    TestFolder folder("cancelled");
    folder.Serve("target.bin", TestBytes(1000, 1));
    folder.SetFaults(R"({"start.bin": [{"delay": 3, "redirect": "target.bin"}]})");
    HttpClient client;
    std::unique_ptr<HttpTask> task =
        client.DownloadAsync(folder.HttpsUrl("start.bin").c_str(), folder.LocalPath("target.bin").c_str());
    ASSERT_TRUE(task && task->Run());
    ASSERT_TRUE(WaitFor([&] { return folder.RequestLog().find("GET start.bin ") != std::string::npos; }, 30));
    EXPECT_TRUE(task->Cancel());
    // The redirect comes 3 s after the request; a worker that followed it would ask at once.
    Sleep(3000);
    EXPECT_FALSE(WaitFor([&] { return folder.RequestLog().find("GET target.bin ") != std::string::npos; }, 5))
        << folder.RequestLog();
    EXPECT_EQ(CountFiles(folder.ScratchFolder()), 0);
}
