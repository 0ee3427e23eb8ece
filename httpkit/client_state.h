// What a client shares with the tasks it made: they may outlive the client object.
#pragma once

#include "httpkit/handles.h"
#include "httpkit/proxy_resolver.h"
#include "httpkit/session_source.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httpkit_detail {

// One WinHTTP session: it keeps connections alive for reuse until it is closed.
struct Session {
    InternetHandle handle;
};

class ClientState {
public:
    // The session for requests to `url`: one per route (direct, a proxy, the computer-wide setting),
    // opened on first use; null (with *failure) when WinHTTP cannot open one. *how as SessionSource's.
    // The route's choice waits as ProxyResolver::RouteFor says, for `deadline` and `stopRequested`.
    std::shared_ptr<Session> GetSession(const std::wstring& url, std::wstring* how, std::wstring* failure,
                                        ProxyResolver::Clock::time_point deadline = ProxyResolver::Clock::time_point::max(),
                                        const std::function<bool()>& stopRequested = nullptr);
    // Forgets the sessions, which close with their connections once no transfer uses them, and the
    // proxy settings read, so that the next request reads them again.
    void DropSession();

    void SetLastError(std::wstring text);
    std::wstring LastError() const;
    // Runs `change` and, when it returns true, sets the last-error text, all under the lock: whoever
    // sees the change and then asks for the text gets the text that goes with it.
    template <typename Change>
    bool ChangeAndReport(Change change, const std::wstring& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!change()) return false;
        m_lastError = text;
        return true;
    }

    std::atomic<bool> allowCachedResponses{false};

private:
    mutable std::mutex m_mutex;
    ProxyResolver m_proxies;
    std::map<std::wstring, std::shared_ptr<Session>> m_sessions;  // by RouteKey
    std::wstring m_lastError;
};

// The sessions one transfer goes over, held until it ends even when the client drops them meanwhile.
// Once `stopRequested` (may be empty) returns true, no session is given any more, so no further
// request goes out; a wait for the route ends then too.
class TransferSessions : public SessionSource {
public:
    explicit TransferSessions(ClientState& client, std::function<bool()> stopRequested = nullptr)
        : m_client(client), m_stopRequested(std::move(stopRequested)) {}
    HINTERNET SessionFor(const std::wstring& url, const Deadline& deadline, std::wstring* how,
                         std::wstring* failure) override;

private:
    bool Stopped() const { return m_stopRequested && m_stopRequested(); }

    ClientState& m_client;
    const std::function<bool()> m_stopRequested;
    std::vector<std::shared_ptr<Session>> m_held;
};

}  // namespace httpkit_detail
