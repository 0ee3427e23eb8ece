#include "httpkit/proxy_refusal.h"

namespace httpkit_detail {

bool ProxyAskedForSignIn(HINTERNET request) {
    DWORD schemes = 0, firstScheme = 0, target = 0;
    return WinHttpQueryAuthSchemes(request, &schemes, &firstScheme, &target) && target == WINHTTP_AUTH_TARGET_PROXY;
}

std::wstring DescribeProxySignInRefusal(DWORD error) {
    // Only the number of the error: its usual words would blame the server's certificate.
    return L"the proxy refused the connection and may want a sign-in (HTTP 407 Proxy Authentication Required; "
           L"this program does not sign in to proxies; error " +
           std::to_wstring(error) + L")";
}

}  // namespace httpkit_detail
