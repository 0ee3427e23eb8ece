// URL pieces and redirect targets: pure string logic, no network.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace httpkit_detail {

struct UrlParts {
    bool secure = false;           // https
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;     // what goes on the request line; never empty, fragment dropped
};

// Splits an absolute http:// or https:// URL; false for anything else.
bool SplitUrl(const std::wstring& url, UrlParts* parts);

// The absolute URL a Location header value points to, seen from the URL that answered with it.
std::wstring ResolveLocation(const std::wstring& base, const std::wstring& location);

// True when following a redirect from `from` to `to` would leave TLS (https to plain http).
bool IsTlsDowngrade(const std::wstring& from, const std::wstring& to);

}  // namespace httpkit_detail
