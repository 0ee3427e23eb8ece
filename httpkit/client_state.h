// What a client shares with the tasks it made: they may outlive the client object.
#pragma once

#include "httpkit/handles.h"
#include "httpkit/proxy_resolver.h"
#include "httpkit/session_source.h"

#include <atomic>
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
    std::shared_ptr<Session> GetSession(const std::wstring& url, const Deadline& deadline, std::wstring* how,
                                        std::wstring* failure);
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
class TransferSessions : public SessionSource {
public:
    explicit TransferSessions(ClientState& client) : m_client(client) {}
    HINTERNET SessionFor(const std::wstring& url, const Deadline& deadline, std::wstring* how,
                         std::wstring* failure) override;

private:
    ClientState& m_client;
    std::vector<std::shared_ptr<Session>> m_held;
};

}  // namespace httpkit_detail
