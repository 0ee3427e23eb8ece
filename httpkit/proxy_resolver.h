// Chooses each request's route from the user's proxy settings, asking WinHTTP to read them and to
// run their automatic configuration (auto-detect, configuration script).
#pragma once

#include "httpkit/proxy_choice.h"
#include "httpkit/proxy_lookups.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httpkit_detail {

// The route chosen for one URL, and the words a failure text adds about it: the proxy, and any
// automatic configuration that was passed over ("through proxy 10.0.0.1:8080 (proxy configuration
// script http://wpad/proxy.pac not used: ...)"); empty for a plain direct route.
struct ChosenRoute {
    ProxyRoute route;
    std::wstring how;
};

// What the resolver asks of the system. The program's is WinHTTP's (WinHttpProxySystem); a test
// gives settings and lookups of its own.
struct ProxySystem {
    // WinHttpGetIEProxyConfigForCurrentUser: fills the config (its texts allocated with GlobalAlloc,
    // which the caller frees); false when the settings cannot be read.
    std::function<bool(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config)> readUserConfig;
    // The proxy of the computer-wide WinHTTP setting; empty when there is none.
    std::function<std::wstring()> readMachineProxy;
    // Starts the lookup of `url`'s route by an automatic method (AutoDetect, or Script at
    // `scriptUrl`), as ScriptLookups::Start.
    std::function<void(ProxyMethod method, const std::wstring& scriptUrl, const std::wstring& url,
                       const ScriptLookups::Done& done)>
        startLookup;
};
ProxySystem WinHttpProxySystem();

// The settings are read at the first request and again after Forget (the user may change them
// before answering Retry); an automatic method that failed is not tried again until then. Safe from
// any thread; the automatic configuration, which may fetch a script, runs without holding the lock.
class ProxyResolver {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProxyResolver(ScriptLookups& lookups, ProxySystem system = WinHttpProxySystem());
    ProxyResolver();  // with the process's lookups

    // The route for a URL. An automatic configuration is waited for as long as a response head
    // (30 s), and never past `deadline`; a wait that ends early, or as soon as `stopRequested` (may
    // be empty) returns true, passes over that method as failed, but the lookup goes on for the
    // next request that needs it.
    ChosenRoute RouteFor(const std::wstring& url, const UrlParts& parts,
                         Clock::time_point deadline = Clock::time_point::max(),
                         const std::function<bool()>& stopRequested = nullptr);
    void Forget();

private:
    // What one reading of the settings knows.
    struct Reading {
        UserProxySettings settings;
        std::wstring machineProxy;  // the computer-wide WinHTTP proxy; empty when there is none
        std::mutex mutex;
        std::map<ProxyMethod, std::wstring> failed;  // automatic methods that failed, with what to tell
    };

    std::shared_ptr<Reading> Current();
    // Asks one automatic method for the URL's route, waiting until `deadline` at most.
    bool AskAutomatic(const std::shared_ptr<Reading>& reading, ProxyMethod method, const std::wstring& url,
                      const UrlParts& parts, Clock::time_point deadline, const std::function<bool()>& stopRequested,
                      ProxyRoute* route);

    ScriptLookups& m_lookups;
    const ProxySystem m_system;
    std::mutex m_mutex;
    std::shared_ptr<Reading> m_reading;
};

// The lookups of the process, which run WinHttpGetProxyForUrl; HttpKit::CleanupMemory abandons them.
ScriptLookups& ProcessScriptLookups();

}  // namespace httpkit_detail
