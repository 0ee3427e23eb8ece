/*
 * Turns the user's proxy settings into a route for one URL, and into the words a failure text
 * gives about that route. ProxyMethods orders the methods to try. ProxyForScheme and Bypasses
 * split the proxy and bypass lists into entries with local helpers and match each entry.
 * NamedRoute and ScriptRoute combine their results into a ProxyRoute. PassedOverNote and
 * DescribeRoute build the text.
 */
#include "httpkit/proxy_choice.h"

#include "httpkit/error_text.h"

#include <cwctype>

namespace httpkit_detail {
namespace {

std::wstring Lower(std::wstring text) {
    // Lowers one UTF-16 unit at a time, so no comparison built on this changes a string's length.
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

// The entries of a list whose entries are separated by any of `separators`; empty ones left out.
std::vector<std::wstring> Entries(const std::wstring& list, const wchar_t* separators) {
    std::vector<std::wstring> entries;
    size_t start = 0;
    // `<=` lets the text after the last separator be read. After that, `start` passes the size and
    // the loop ends. "a;;b;" gives "a" and "b".
    while (start <= list.size()) {
        size_t end = list.find_first_of(separators, start);
        if (end == std::wstring::npos) end = list.size();
        if (end > start) entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

// "http://proxy:8080/" -> "proxy:8080"
std::wstring ServerOnly(std::wstring server) {
    if (StartsWithNoCase(server, L"http://")) server.erase(0, 7);
    while (!server.empty() && server.back() == L'/') server.pop_back();
    return server;
}

// Whole-text match, letters in any case, '*' standing for any run of characters.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& text) {
    size_t p = 0, t = 0;
    size_t starAt = std::wstring::npos, resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starAt = p++;
            resumeAt = t;
        } else if (p < pattern.size() && std::towlower(pattern[p]) == std::towlower(text[t])) {
            ++p;
            ++t;
        } else if (starAt != std::wstring::npos) {
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

// True when the text is the decimal number of the port.
bool IsPort(const std::wstring& text, INTERNET_PORT port) {
    // Five digits at most keeps `value` small. Leading zeros are accepted, so "080" matches port
    // 80.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value == port;
}

// One entry of a bypass list against a URL.
bool BypassEntryMatches(std::wstring entry, const UrlParts& url) {
    if (Lower(entry) == L"<local>") {
        // An IPv6 literal is no name. Wine's WinHttpCrackUrl leaves of "[::1]" only the "[".
        return !url.host.empty() && url.host[0] != L'[' && url.host.find(L'.') == std::wstring::npos &&
               url.host.find(L':') == std::wstring::npos;
    }
    // `entry[0]` is always there because Entries leaves out empty entries.
    if (entry[0] == L'<') return false;  // another keyword of some browser; not one of ours
    size_t schemeEnd = entry.find(L"://");
    if (schemeEnd != std::wstring::npos) {
        if (Lower(entry.substr(0, schemeEnd)) != (url.secure ? L"https" : L"http")) return false;
        entry.erase(0, schemeEnd + 3);
    }
    while (!entry.empty() && entry.back() == L'/') entry.pop_back();
    // A port follows the last colon, unless the colons belong to an IPv6 address without brackets.
    size_t colon = entry.rfind(L':');
    // A bracketed entry has a port only after its ']'. An unbracketed one has a port only when it
    // holds a single colon. So "[::1]:81" and "host:81" have ports, while "::1" and "[::1]" do
    // not.
    bool hasPort = colon != std::wstring::npos &&
                   (entry[0] == L'[' ? colon > entry.find(L']') : entry.find(L':') == colon);
    if (hasPort) {
        std::wstring port = entry.substr(colon + 1);
        entry.erase(colon);
        // "*" as the port matches every port.
        if (port != L"*" && !IsPort(port, url.port)) return false;
    }
    std::wstring host = url.host;
    // A bracketed entry is matched against the host with brackets added, so "[::1]" can match a
    // host given as "::1".
    if (!entry.empty() && entry[0] == L'[' && !host.empty() && host[0] != L'[') host = L"[" + host + L"]";
    return !entry.empty() && WildcardMatch(entry, host);
}

}  // namespace

std::vector<ProxyMethod> ProxyMethods(const UserProxySettings& settings) {
    std::vector<ProxyMethod> methods;
    if (settings.autoDetect) methods.push_back(ProxyMethod::AutoDetect);
    if (!settings.scriptUrl.empty()) methods.push_back(ProxyMethod::Script);
    if (!settings.proxy.empty()) methods.push_back(ProxyMethod::Named);
    methods.push_back(ProxyMethod::MachineDefault);
    return methods;
}

std::wstring ProxyForScheme(const std::wstring& list, bool secure) {
    const std::wstring scheme = secure ? L"https" : L"http";
    std::wstring forScheme, forAll;
    // Space also separates entries. The first scheme-less entry and the first entry for the URL's
    // scheme are kept. Secure "http=a:1;https=b:2;c:3" gives "b:2", and "ftp=f:1;c:3" gives "c:3".
    for (const std::wstring& entry : Entries(list, L"; \t\r\n")) {
        size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos) {
            if (forAll.empty()) forAll = entry;
        } else if (forScheme.empty() && Lower(entry.substr(0, equals)) == scheme) {
            forScheme = entry.substr(equals + 1);
        }
    }
    return ServerOnly(forScheme.empty() ? forAll : forScheme);
}

bool Bypasses(const std::wstring& bypassList, const UrlParts& url) {
    for (const std::wstring& entry : Entries(bypassList, L";, \t\r\n")) {
        if (BypassEntryMatches(entry, url)) return true;
    }
    return false;
}

ProxyRoute NamedRoute(const std::wstring& proxyList, const std::wstring& bypassList, const UrlParts& url) {
    std::wstring proxy = ProxyForScheme(proxyList, url.secure);
    // A list that names no proxy for the scheme goes direct even when the URL is not bypassed.
    if (proxy.empty() || Bypasses(bypassList, url)) return ProxyRoute::Direct();
    return ProxyRoute::Through(proxy);
}

ProxyRoute ScriptRoute(bool namedProxy, const std::wstring& proxyList, const UrlParts& url) {
    std::wstring proxy = namedProxy ? ProxyForScheme(proxyList, url.secure) : std::wstring();
    return proxy.empty() ? ProxyRoute::Direct() : ProxyRoute::Through(proxy);
}

std::wstring PassedOverNote(ProxyMethod method, const std::wstring& scriptUrl, DWORD error) {
    if (method == ProxyMethod::AutoDetect) {
        // An empty note is skipped by DescribeRoute, so a failed detection on a network without a
        // script adds nothing. Any method other than AutoDetect gets the script wording.
        return error == ERROR_WINHTTP_AUTODETECTION_FAILED
                   ? std::wstring()
                   : L"automatic proxy detection failed: " + DescribeError(error);
    }
    return L"proxy configuration script " + scriptUrl + L" not used: " + DescribeError(error);
}

std::wstring DescribeRoute(const ProxyRoute& route, const std::wstring& machineProxy,
                           const std::vector<std::wstring>& notes) {
    std::wstring words;
    // A direct route, or MachineDefault with no machine proxy, leaves `words` empty.
    if (route.kind == ProxyRoute::Kind::Proxy) {
        words = L"through proxy " + route.proxy;
    } else if (route.kind == ProxyRoute::Kind::MachineDefault && !machineProxy.empty()) {
        words = L"through proxy " + machineProxy + L" (the computer's WinHTTP setting)";
    }
    std::wstring joined;
    for (const std::wstring& note : notes) {
        if (note.empty()) continue;
        joined += (joined.empty() ? L"" : L"; ") + note;
    }
    // Notes alone give "(n1; n2)", and after a proxy they give "through proxy p:1 (n1; n2)".
    if (!joined.empty()) words += (words.empty() ? L"(" : L" (") + joined + L")";
    return words;
}

}  // namespace httpkit_detail
