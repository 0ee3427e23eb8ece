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

// The longest a blocking Download may take as a whole (the proxy choice, every redirect, the body):
// its caller's thread, a window's perhaps, waits meanwhile. A worker's download has no such bound.
constexpr int kBlockingDownloadLimitMs = 60000;

// The moment by which a whole transfer must have ended, on the GetTickCount64 clock, or none.
class Deadline {
public:
    static Deadline None() { return Deadline(); }
    static Deadline After(uint64_t now, int limitMs) { return Deadline(now + uint64_t(limitMs), limitMs); }

    bool IsSet() const { return m_limitMs != 0; }
    int LimitMs() const { return m_limitMs; }
    // Milliseconds left at `now`: 0 once it has passed; UINT64_MAX when there is none.
    uint64_t LeftMs(uint64_t now) const;
    // A time-out of `limitMs` shortened to the time left at `now`, at least 1 ms (0 would mean none).
    int Shorten(int limitMs, uint64_t now) const;
    // True when a wait that ended at `now` was cut short by the deadline, not by a time-out of its own.
    bool Reached(uint64_t now) const;
    // "time-out: the whole download did not end within 60 s"
    std::wstring Describe() const;

private:
    Deadline() = default;
    Deadline(uint64_t end, int limitMs) : m_end(end), m_limitMs(limitMs) {}
    uint64_t m_end = 0;
    int m_limitMs = 0;
};

// Sets every time-out on a request handle.
void ApplyTimeouts(HINTERNET request);
// Sets every time-out on a request handle, each shortened to the time left before the deadline. Also
// on a request already sent: the waits still to come (a read of the body) keep to what is left.
void ApplyTimeoutsWithin(HINTERNET request, const Deadline& deadline);

// A failed WinHTTP call that took `elapsedMs`, in words. When the failure was a time-out (its code
// says so, or it came only after `limitMs`) the words say so first and name the time-out that ran
// out: "time-out: no answer from the server within 30 s (WSAETIMEDOUT (10060): ...)"; otherwise
// they are the error's own description.
std::wstring DescribeWaitFailure(DWORD error, uint64_t elapsedMs, int limitMs);

}  // namespace httpkit_detail
