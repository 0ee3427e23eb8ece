/*
 * Hands out WinHTTP sessions shared by every transfer that takes the same proxy route, and keeps
 * the client's last-error text. ClientState::GetSession checks the URL, asks the proxy resolver
 * for a route without holding the mutex, then under the mutex reuses or opens the session keyed by
 * RouteKey. DropSession forgets the proxy settings and empties the map, while transfers keep their
 * own shared pointers. TransferSessions wraps GetSession for one transfer: it checks the stop
 * request before and after the route choice, and holds each session it gives out until the
 * transfer ends.
 */
#include "httpkit/client_state.h"

#include "httpkit/error_text.h"
#include "httpkit/transfer.h"
#include "httpkit/url.h"

namespace httpkit_detail {
namespace {

// Map key of a route: all Proxy routes naming the same proxy string share one session, and
// MachineDefault, like any kind not listed, falls through to "default".
std::wstring RouteKey(const ProxyRoute& route) {
    switch (route.kind) {
    case ProxyRoute::Kind::Direct: return L"direct";
    case ProxyRoute::Kind::Proxy: return L"proxy " + route.proxy;
    case ProxyRoute::Kind::MachineDefault: break;
    }
    return L"default";
}

// Opens the session with the access type of the route's kind; its cases match RouteKey's, so each
// key always maps to a session of that kind.
HINTERNET OpenSession(const ProxyRoute& route) {
    switch (route.kind) {
    case ProxyRoute::Kind::Direct:
        return WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    case ProxyRoute::Kind::Proxy:
        // The bypass list has been applied already; WinHTTP under Wine knows no per-scheme lists.
        return WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, route.proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    case ProxyRoute::Kind::MachineDefault: break;
    }
    return WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

// The transfer's deadline on the clock the route's choice waits by.
ProxyResolver::Clock::time_point RouteDeadline(const Deadline& deadline) {
    // An unset deadline lets the route choice wait without a time limit, though a stop request can
    // still end the wait. Otherwise the milliseconds left on the tick clock move to the resolver's
    // clock: 1500 ms left gives now plus 1.5 s.
    if (!deadline.IsSet()) return ProxyResolver::Clock::time_point::max();
    return ProxyResolver::Clock::now() + std::chrono::milliseconds(deadline.LeftMs(GetTickCount64()));
}

}  // namespace

std::shared_ptr<Session> ClientState::GetSession(const std::wstring& url, std::wstring* how, std::wstring* failure,
                                                 ProxyResolver::Clock::time_point deadline,
                                                 const std::function<bool()>& stopRequested) {
    UrlParts parts;
    if (!SplitUrl(url, &parts)) {
        *failure = L"not an http:// or https:// address";
        return nullptr;
    }
    // Outside the lock: the choice may fetch a configuration script.
    ChosenRoute chosen = m_proxies.RouteFor(url, parts, deadline, stopRequested);
    *how = chosen.how;

    // Taken only after the route choice, which may wait for a script. Two threads racing on a new
    // route still get one session: the second finds it already filled.
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] inserts an empty pointer for a route seen for the first time. If opening fails it
    // stays empty, so the next call tries again.
    std::shared_ptr<Session>& session = m_sessions[RouteKey(chosen.route)];
    if (!session) {
        InternetHandle handle(OpenSession(chosen.route));
        if (!handle) {
            *failure = L"cannot start the HTTP service: " + DescribeError(GetLastError());
            return nullptr;
        }
        ConfigureSession(handle.get());
        session = std::make_shared<Session>(Session{std::move(handle)});
    }
    return session;
}

// The sessions in use stay open through the shared pointers that transfers hold, and close when
// the last of those goes.
void ClientState::DropSession() {
    m_proxies.Forget();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.clear();
}

void ClientState::SetLastError(std::wstring text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastError = std::move(text);
}

std::wstring ClientState::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

HINTERNET TransferSessions::SessionFor(const std::wstring& url, const Deadline& deadline, std::wstring* how,
                                      std::wstring* failure) {
    // Checked before and after the choice, which may wait for a configuration script.
    if (Stopped()) {
        *failure = L"canceled";
        return nullptr;
    }
    std::shared_ptr<Session> session = m_client.GetSession(url, how, failure, RouteDeadline(deadline), m_stopRequested);
    // A stop that arrives while the route is chosen still refuses the session, which stays in the
    // client's map for later requests.
    if (session && Stopped()) {
        *failure = L"canceled";
        return nullptr;
    }
    if (!session) return nullptr;
    // Keeps the returned raw handle valid even if DropSession clears the client's map before this
    // transfer ends.
    m_held.push_back(session);
    return session->handle.get();
}

}  // namespace httpkit_detail
