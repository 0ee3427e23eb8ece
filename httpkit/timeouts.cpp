#include "httpkit/timeouts.h"

#include "httpkit/error_text.h"

namespace httpkit_detail {

void ApplyTimeouts(HINTERNET request) { ApplyTimeoutsWithin(request, Deadline::None()); }

void ApplyTimeoutsWithin(HINTERNET request, const Deadline& deadline) {
    uint64_t now = GetTickCount64();
    WinHttpSetTimeouts(request, deadline.Shorten(kResolveTimeoutMs, now), deadline.Shorten(kConnectTimeoutMs, now),
                       deadline.Shorten(kSendTimeoutMs, now), deadline.Shorten(kReceiveTimeoutMs, now));
    DWORD response = deadline.Shorten(kResponseTimeoutMs, now);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
}

namespace {

// A wait ends about when its time-out says, a little later on a busy machine.
constexpr uint64_t kSlackMs = 1000;

// The longest of the kit's time-outs that a wait of `elapsedMs` has reached; 0 for none.
int TimeoutReached(uint64_t elapsedMs) {
    int reached = 0;
    for (int limit : {kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kResponseTimeoutMs, kReceiveTimeoutMs}) {
        if (elapsedMs + kSlackMs >= uint64_t(limit) && limit > reached) reached = limit;
    }
    return reached;
}

}  // namespace

uint64_t Deadline::LeftMs(uint64_t now) const {
    if (!IsSet()) return UINT64_MAX;
    return now < m_end ? m_end - now : 0;
}

int Deadline::Shorten(int limitMs, uint64_t now) const {
    uint64_t left = LeftMs(now);
    if (left >= uint64_t(limitMs)) return limitMs;
    return left > 0 ? int(left) : 1;
}

bool Deadline::Reached(uint64_t now) const { return IsSet() && LeftMs(now) < kSlackMs; }

std::wstring Deadline::Describe() const {
    return L"time-out: the whole download did not end within " + std::to_wstring(m_limitMs / 1000) + L" s";
}

std::wstring DescribeWaitFailure(DWORD error, uint64_t elapsedMs, int limitMs) {
    // Under Wine a TLS handshake that gets no answer ends as a secure-channel error, at the limit.
    bool timedOut = error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT || elapsedMs + kSlackMs >= uint64_t(limitMs);
    if (!timedOut) return DescribeError(error);
    int reached = TimeoutReached(elapsedMs);
    uint64_t seconds = reached ? uint64_t(reached) / 1000 : (elapsedMs + 500) / 1000;
    return L"time-out: no answer from the server within " + std::to_wstring(seconds) + L" s (" + DescribeError(error) +
           L")";
}

}  // namespace httpkit_detail
