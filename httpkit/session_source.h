// Where a transfer gets the WinHTTP session for each URL it requests: the proxy choice is made per
// URL, so a redirect to another host may go another way.
#pragma once

#include "httpkit/timeouts.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace httpkit_detail {

class SessionSource {
public:
    virtual ~SessionSource() = default;
    // The session for requests to `url`, open at least as long as this source; null, with *failure
    // saying why, when none can be opened. *how is what a failure text adds after the URL about
    // the way the request goes ("through proxy 127.0.0.1:8080"); empty when there is nothing to say.
    // Choosing the route (which may fetch a proxy script) ends by the transfer's deadline.
    virtual HINTERNET SessionFor(const std::wstring& url, const Deadline& deadline, std::wstring* how,
                                 std::wstring* failure) = 0;
};

}  // namespace httpkit_detail
