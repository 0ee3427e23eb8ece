#include "httpkit/proxy_resolver.h"

#include "httpkit/timeouts.h"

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

}  // namespace

std::shared_ptr<ProxyResolver::Reading> ProxyResolver::Current() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reading) {
        auto reading = std::make_shared<Reading>();
        reading->settings = ReadUserSettings();
        reading->machineProxy = ReadMachineProxy();
        if (reading->settings.autoDetect || !reading->settings.scriptUrl.empty()) {
            // The script is fetched directly; a proxy cannot be used to find the proxy.
            reading->scriptSession.reset(WinHttpOpen(L"HttpKit/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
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

bool ProxyResolver::AskAutomatic(Reading& reading, ProxyMethod method, const std::wstring& url,
                                 const UrlParts& parts, ProxyRoute* route) {
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (method == ProxyMethod::AutoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = reading.settings.scriptUrl.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info = {};
    if (reading.scriptSession && WinHttpGetProxyForUrl(reading.scriptSession.get(), url.c_str(), &options, &info)) {
        std::wstring proxy = TakeGlobal(info.lpszProxy);
        TakeGlobal(info.lpszProxyBypass);
        *route = ScriptRoute(info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, parts);
        return true;
    }
    DWORD error = reading.scriptSession ? GetLastError() : ERROR_WINHTTP_INTERNAL_ERROR;
    std::lock_guard<std::mutex> lock(reading.mutex);
    reading.failed[method] = PassedOverNote(method, reading.settings.scriptUrl, error);
    return false;
}

ChosenRoute ProxyResolver::RouteFor(const std::wstring& url, const UrlParts& parts) {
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
        if (!failedBefore && AskAutomatic(*reading, method, url, parts, &chosen.route)) break;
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
