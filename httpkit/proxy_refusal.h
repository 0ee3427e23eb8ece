// A request whose tunnel through a proxy the proxy refused, asking for a sign-in (HTTP 407). On
// Windows WinHTTP reports the 407 as the response; Wine's fails the request with a secure-channel
// error (12157), which would blame the server's certificate, but keeps the proxy's challenge.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace httpkit_detail {

// True when the failed request holds an authentication challenge from its proxy.
bool ProxyAskedForSignIn(HINTERNET request);

// The words for a request that failed with `error` because its proxy asked for a sign-in.
std::wstring DescribeProxySignInRefusal(DWORD error);

}  // namespace httpkit_detail
