// The kit's time-outs. Every request gets all of them, so a server that accepts the connection and
// then says nothing fails the request after at most the longest one. WinHTTP's own defaults would
// not do: under Wine the wait for the response head (and for the TLS handshake) has no bound.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>

namespace httpkit_detail {

constexpr int kResolveTimeoutMs = 20000;   // name resolution
constexpr int kConnectTimeoutMs = 20000;   // the TCP connection
constexpr int kSendTimeoutMs = 30000;      // each send of the request
constexpr int kResponseTimeoutMs = 30000;  // the response head; under Wine also the TLS handshake
constexpr int kReceiveTimeoutMs = 30000;   // each read of the body: the longest silence allowed

// Sets every time-out on a request handle.
void ApplyTimeouts(HINTERNET request);

// A failed WinHTTP call that took `elapsedMs`, in words. When the failure was a time-out (its code
// says so, or it came only after `limitMs`) the words say so first and name the time-out that ran
// out: "time-out: no answer from the server within 30 s (WSAETIMEDOUT (10060): ...)"; otherwise
// they are the error's own description.
std::wstring DescribeWaitFailure(DWORD error, uint64_t elapsedMs, int limitMs);

}  // namespace httpkit_detail
