#include "httpkit/proxy_resolver.h"

#include "httpkit/handles.h"
#include "httpkit/timeouts.h"
#include "httpkit/transfer.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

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
UserProxySettings ReadUserSettings(const ProxySystem& system) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    UserProxySettings settings;
    if (!system.readUserConfig(&config)) return settings;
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

// One WinHttpGetProxyForUrl call in a session of its own. The script is fetched directly: a proxy
// cannot be used to find the proxy.
ScriptAnswer LookUpOnce(ProxyMethod method, const std::wstring& scriptUrl, const std::wstring& url, bool autoLogon) {
    ScriptAnswer answer;
    InternetHandle session(
        WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        answer.error = GetLastError();
        return answer;
    }
    ApplyTimeouts(session.get());
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    if (method == ProxyMethod::AutoDetect) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.c_str();
    }
    options.fAutoLogonIfChallenged = autoLogon ? TRUE : FALSE;
    WINHTTP_PROXY_INFO info = {};
    answer.ok = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info) != FALSE;
    answer.error = answer.ok ? ERROR_SUCCESS : GetLastError();
    if (answer.ok) {
        answer.named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        answer.proxy = TakeGlobal(info.lpszProxy);
        TakeGlobal(info.lpszProxyBypass);
    }
    return answer;
}

// Starts the lookup on a thread of its own. Under Wine the script's download knows no time-out, so
// nobody waits for the thread: it owns its copies, its session and `done`, and nothing else.
void StartLookup(ProxyMethod method, const std::wstring& scriptUrl, const std::wstring& url,
                 const ScriptLookups::Done& done) {
    try {
        std::thread([method, scriptUrl, url, done] {
            done(AskWithLogonWhenRefused(
                [&](bool autoLogon) { return LookUpOnce(method, scriptUrl, url, autoLogon); }));
        }).detach();
    } catch (const std::system_error&) {
        ScriptAnswer answer;
        answer.error = ERROR_NOT_ENOUGH_MEMORY;
        done(answer);
    }
}

// One lookup at a time per way of finding the script: for auto-detection, or per script address.
std::wstring LookupKey(ProxyMethod method, const std::wstring& scriptUrl) {
    return method == ProxyMethod::AutoDetect ? L"auto-detect" : L"script " + scriptUrl;
}

}  // namespace

ProxySystem WinHttpProxySystem() {
    ProxySystem system;
    system.readUserConfig = [](WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
        return WinHttpGetIEProxyConfigForCurrentUser(config) != FALSE;
    };
    system.readMachineProxy = ReadMachineProxy;
    system.startLookup = StartLookup;
    return system;
}

ScriptLookups& ProcessScriptLookups() {
    static ScriptLookups lookups;
    return lookups;
}

ProxyResolver::ProxyResolver(ScriptLookups& lookups, ProxySystem system)
    : m_lookups(lookups), m_system(std::move(system)) {}

ProxyResolver::ProxyResolver() : ProxyResolver(ProcessScriptLookups()) {}

std::shared_ptr<ProxyResolver::Reading> ProxyResolver::Current() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reading) {
        auto reading = std::make_shared<Reading>();
        reading->settings = ReadUserSettings(m_system);
        reading->machineProxy = m_system.readMachineProxy();
        m_reading = std::move(reading);
    }
    return m_reading;
}

void ProxyResolver::Forget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reading.reset();
}

bool ProxyResolver::AskAutomatic(const std::shared_ptr<Reading>& reading, ProxyMethod method, const std::wstring& url,
                                 const UrlParts& parts, Clock::time_point deadline,
                                 const std::function<bool()>& stopRequested, ProxyRoute* route) {
    const std::wstring scriptUrl = reading->settings.scriptUrl;
    auto start = [&](const ScriptLookups::Done& done) { m_system.startLookup(method, scriptUrl, url, done); };
    // No longer than for a response head: that is what any other request would wait.
    deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(kResponseTimeoutMs));
    ScriptAnswer answer = m_lookups.Ask(LookupKey(method, scriptUrl), url, start, deadline, stopRequested);
    if (answer.ok) {
        *route = ScriptRoute(answer.named, answer.proxy, parts);
        return true;
    }
    // A request that was stopped goes nowhere; the method may still work for the next one.
    if (answer.error == ERROR_WINHTTP_OPERATION_CANCELLED) return false;
    std::lock_guard<std::mutex> lock(reading->mutex);
    reading->failed[method] = PassedOverNote(method, scriptUrl, answer.error);
    return false;
}

ChosenRoute ProxyResolver::RouteFor(const std::wstring& url, const UrlParts& parts, Clock::time_point deadline,
                                    const std::function<bool()>& stopRequested) {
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
        if (!failedBefore && AskAutomatic(reading, method, url, parts, deadline, stopRequested, &chosen.route)) break;
        if (stopRequested && stopRequested()) break;  // the caller makes no request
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
