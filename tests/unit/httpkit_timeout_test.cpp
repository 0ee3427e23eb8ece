// Servers that accept a connection and then say nothing: every request of the kit ends by its own
// time-outs, with a failure text that names the time-out. The cases run side by side, so the whole
// test takes about one time-out.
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
