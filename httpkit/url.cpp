/*
 * Splits absolute http and https URLs into the host, port and request-line pieces a WinHTTP
 * request needs, resolves a redirect's Location value against the URL that answered, and detects
 * redirects from https to plain http. The three helpers in the anonymous namespace do the string
 * work: ResolveLocation relies on SchemeLength and Origin, and SplitUrl checks the scheme prefix
 * itself before handing the URL to WinHttpCrackUrl.
 */
#include "httpkit/url.h"

#include <cwctype>

namespace httpkit_detail {
namespace {

// Both sides go through towlower, and a text shorter than the prefix returns false rather than
// reading past its end.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || std::towlower(text[i]) != std::towlower(prefix[i])) return false;
    }
    return true;
}

// Length of "scheme:" when the text starts with an RFC 3986 scheme, else 0.
size_t SchemeLength(const std::wstring& text) {
    if (text.empty() || !std::iswalpha(text[0])) return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L':') return i + 1;
        if (!std::iswalnum(c) && c != L'+' && c != L'-' && c != L'.') return 0;
    }
    return 0;
}

// "https://host:port" of an absolute URL.
std::wstring Origin(const std::wstring& url) {
    size_t start = url.find(L"://");
    if (start == std::wstring::npos) return url;
    size_t end = url.find_first_of(L"/?#", start + 3);
    return url.substr(0, end);
}

}  // namespace

bool SplitUrl(const std::wstring& url, UrlParts* parts) {
    if (!StartsWithNoCase(url, L"http://") && !StartsWithNoCase(url, L"https://")) return false;
    URL_COMPONENTS components = {};
    components.dwStructSize = sizeof components;
    // Nonzero lengths with null pointers make WinHttpCrackUrl point into url instead of copying
    // into buffers.
    components.dwSchemeLength = static_cast<DWORD>(-1);
    components.dwHostNameLength = static_cast<DWORD>(-1);
    components.dwUrlPathLength = static_cast<DWORD>(-1);
    components.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return false;
    if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (components.dwHostNameLength == 0) return false;

    parts->secure = components.nScheme == INTERNET_SCHEME_HTTPS;
    parts->host.assign(components.lpszHostName, components.dwHostNameLength);
    parts->port = components.nPort;
    std::wstring path(components.lpszUrlPath ? components.lpszUrlPath : L"", components.dwUrlPathLength);
    std::wstring extra(components.lpszExtraInfo ? components.lpszExtraInfo : L"", components.dwExtraInfoLength);
    // Extra info holds both query and fragment; only the part before "#" goes on the request line.
    extra = extra.substr(0, extra.find(L'#'));
    parts->pathAndQuery = (path.empty() ? L"/" : path) + extra;
    return true;
}

std::wstring ResolveLocation(const std::wstring& base, const std::wstring& location) {
    if (SchemeLength(location) > 0) return location;
    if (location.compare(0, 2, L"//") == 0) return base.substr(0, SchemeLength(base)) + location;
    if (!location.empty() && location[0] == L'/') return Origin(base) + location;

    std::wstring origin = Origin(base);
    std::wstring path = base.substr(origin.size());
    path = path.substr(0, path.find_first_of(L"?#"));
    // An empty Location means the base without its query and fragment.
    if (location.empty()) return origin + path;
    if (location[0] == L'?') return origin + path + location;
    size_t slash = path.rfind(L'/');
    std::wstring folder = slash == std::wstring::npos ? L"/" : path.substr(0, slash + 1);
    return origin + folder + location;
}

bool IsTlsDowngrade(const std::wstring& from, const std::wstring& to) {
    return StartsWithNoCase(from, L"https:") && !StartsWithNoCase(to, L"https:");
}

}  // namespace httpkit_detail
