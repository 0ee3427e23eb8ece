// Chooses each request's route from the user's proxy settings, asking WinHTTP to read them and to
// run their automatic configuration (auto-detect, configuration script).
#pragma once

#include "httpkit/handles.h"
#include "httpkit/proxy_choice.h"
#include "httpkit/timeouts.h"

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

// The settings are read at the first request and again after Forget (the user may change them
// before answering Retry); an automatic method that failed is not tried again until then. Safe from
// any thread; the automatic configuration, which may fetch a script, runs without holding the lock.
class ProxyResolver {
public:
    // An automatic method still unanswered at the deadline counts as failed.
    ChosenRoute RouteFor(const std::wstring& url, const UrlParts& parts, const Deadline& deadline);
    void Forget();

private:
    // What one reading of the settings knows.
    struct Reading {
        UserProxySettings settings;
        std::wstring machineProxy;     // the computer-wide WinHTTP proxy; empty when there is none
        InternetHandle scriptSession;  // the session WinHttpGetProxyForUrl works in; null if none opened
        std::mutex mutex;
        std::map<ProxyMethod, std::wstring> failed;  // automatic methods that failed, with what to tell
    };

    std::shared_ptr<Reading> Current();
    // Runs one automatic method for the URL, waiting no longer than for a response head, nor past
    // the deadline.
    static bool AskAutomatic(const std::shared_ptr<Reading>& reading, ProxyMethod method, const std::wstring& url,
                             const UrlParts& parts, const Deadline& deadline, ProxyRoute* route);

    std::mutex m_mutex;
    std::shared_ptr<Reading> m_reading;
};

}  // namespace httpkit_detail
