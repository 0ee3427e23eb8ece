#include "httpkit/proxy_resolver.h"

#include "httpkit/timeouts.h"
#include "httpkit/transfer.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace httpkit_detail {
namespace {

// Takes over a string WinHTTP allocated with GlobalAlloc.
std::wstring TakeGlobal(LPWSTR text) {
    std::wstring copy = text ? text : L"";
    if (text) GlobalFree(text);
    return copy;
}

// The user's settings; none (so the computer-wide setting) when they cannot be read, as for an
// account without a user profile.
UserProxySettings ReadUserSettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    UserProxySettings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.scriptUrl = TakeGlobal(config.lpszAutoConfigUrl);
    settings.proxy = TakeGlobal(config.lpszProxy);
    settings.bypass = TakeGlobal(config.lpszProxyBypass);
    return settings;
}

// The proxy of the computer-wide WinHTTP setting, only to name it in failure texts.
std::wstring ReadMachineProxy() {
    WINHTTP_PROXY_INFO info = {};
    if (!WinHttpGetDefaultProxyConfiguration(&info)) return std::wstring();
    std::wstring proxy = TakeGlobal(info.lpszProxy);
    TakeGlobal(info.lpszProxyBypass);
    return info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy : std::wstring();
}

// What one WinHttpGetProxyForUrl call answered; shared with the thread that makes it.
struct ScriptAnswer {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    bool named = false;
    std::wstring proxy;
    DWORD error = ERROR_SUCCESS;
};

}  // namespace

std::shared_ptr<ProxyResolver::Reading> ProxyResolver::Current() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reading) {
        auto reading = std::make_shared<Reading>();
        reading->settings = ReadUserSettings();
        reading->machineProxy = ReadMachineProxy();
        if (reading->settings.autoDetect || !reading->settings.scriptUrl.empty()) {
            // The script is fetched directly; a proxy cannot be used to find the proxy.
            reading->scriptSession.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
            if (reading->scriptSession) ApplyTimeouts(reading->scriptSession.get());
        }
        m_reading = std::move(reading);
    }
    return m_reading;
}

void ProxyResolver::Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reading.reset();
}

bool ProxyResolver::AskAutomatic(const std::shared_ptr<Reading>& reading, ProxyMethod method, const std::wstring& url,
                                 const UrlParts& parts, const Deadline& deadline, ProxyRoute* route) {
    DWORD error = ERROR_WINHTTP_INTERNAL_ERROR;
    if (reading->scriptSession) {
        // Under Wine the script's download knows no time-out: a server that never answers would hold
        // the request for ever. The question goes to a thread of its own, and the answer is waited
        // for no longer than any other request's; a late answer is dropped with the thread.
        auto answer = std::make_shared<ScriptAnswer>();
        std::thread([reading, method, url, answer] {
            WINHTTP_AUTOPROXY_OPTIONS options = {};
            if (method == ProxyMethod::AutoDetect) {
                options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            } else {
                options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = reading->settings.scriptUrl.c_str();
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info = {};
            bool ok = WinHttpGetProxyForUrl(reading->scriptSession.get(), url.c_str(), &options, &info) != FALSE;
            DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            std::wstring proxy = ok ? TakeGlobal(info.lpszProxy) : std::wstring();
            if (ok) TakeGlobal(info.lpszProxyBypass);
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->finished = true;
            answer->ok = ok;
            answer->named = ok && info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            answer->proxy = std::move(proxy);
            answer->error = error;
            answer->done.notify_all();
        }).detach();

        std::unique_lock<std::mutex> lock(answer->mutex);
        if (!answer->done.wait_for(lock, std::chrono::milliseconds(deadline.Shorten(kResponseTimeoutMs, GetTickCount64())),
                                   [&] { return answer->finished; })) {
            error = ERROR_WINHTTP_TIMEOUT;
        } else if (answer->ok) {
            *route = ScriptRoute(answer->named, answer->proxy, parts);
            return true;
        } else {
            error = answer->error;
        }
    }
    std::lock_guard<std::mutex> lock(reading->mutex);
    reading->failed[method] = PassedOverNote(method, reading->settings.scriptUrl, error);
    return false;
}

ChosenRoute ProxyResolver::RouteFor(const std::wstring& url, const UrlParts& parts, const Deadline& deadline) {
    std::shared_ptr<Reading> reading = Current();
    ChosenRoute chosen;
    for (ProxyMethod method : ProxyMethods(reading->settings)) {
        if (method == ProxyMethod::Named) {
            chosen.route = NamedRoute(reading->settings.proxy, reading->settings.bypass, parts);
            break;
        }
        if (method == ProxyMethod::MachineDefault) {
            chosen.route = ProxyRoute();
            break;
        }
        bool failedBefore;
        {
            std::lock_guard<std::mutex> lock(reading->mutex);
            failedBefore = reading->failed.count(method) != 0;
        }
        if (!failedBefore && AskAutomatic(reading, method, url, parts, deadline, &chosen.route)) break;
    }

    std::vector<std::wstring> notes;
    {
        std::lock_guard<std::mutex> lock(reading->mutex);
        for (const auto& failure : reading->failed) notes.push_back(failure.second);
    }
    chosen.how = DescribeRoute(chosen.route, reading->machineProxy, notes);
    return chosen;
}

}  // namespace httpkit_detail
