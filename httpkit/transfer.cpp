#include "httpkit/transfer.h"

#include "httpkit/body_range.h"
#include "httpkit/error_text.h"
#include "httpkit/handles.h"
#include "httpkit/part_file.h"
#include "httpkit/proxy_refusal.h"
#include "httpkit/timeouts.h"
#include "httpkit/url.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace httpkit_detail {
namespace {

// 64 KiB keeps memory flat and a cancel quick: a blocking read waits until its buffer is full.
constexpr DWORD kReadSize = 64 * 1024;
constexpr int kMaxRedirects = 10;

// One request and the connection it goes over (the request is closed first).
struct Exchange {
    InternetHandle connection;
    InternetHandle request;
    DWORD status = 0;
};

void CALLBACK NoteSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context && info && infoLength >= sizeof(DWORD)) {
        *reinterpret_cast<DWORD*>(context) |= *static_cast<DWORD*>(info);
    }
}

std::wstring QueryHeader(HINTERNET request, DWORD which) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::wstring();
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, &value[0], &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::wstring();
    }
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

// Content-Length may pass 4 GiB, so it is read as text.
bool QueryContentLength(HINTERNET request, uint64_t* length) {
    std::wstring text = QueryHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (text.empty()) return false;
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9' || value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    *length = value;
    return true;
}

bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sends the GET (with `headers`, if any) and reads the response head. On failure *failure names the
// WinHTTP error, and the time-out when it was one.
bool SendGet(HINTERNET session, const UrlParts& parts, const std::wstring& headers, const Deadline& deadline,
             Exchange* exchange, std::wstring* failure) {
    DWORD secureProblems = 0;
    exchange->connection.reset(WinHttpConnect(session, parts.host.c_str(), parts.port, 0));
    if (exchange->connection) {
        exchange->request.reset(WinHttpOpenRequest(exchange->connection.get(), L"GET", parts.pathAndQuery.c_str(),
                                                   nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.secure ? WINHTTP_FLAG_SECURE : 0));
    }
    HINTERNET request = exchange->request.get();
    bool sent = false;
    uint64_t started = GetTickCount64();
    if (request) {
        ApplyTimeoutsWithin(request, deadline);
        // Redirects are followed by Transfer itself, so that https never leads to plain http.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        // Ask WinHTTP to say what was wrong with a refused certificate.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secureProblems);
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(request, NoteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        sent = WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                  headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
               WinHttpReceiveResponse(request, nullptr);
    }
    DWORD error = GetLastError();
    uint64_t ended = GetTickCount64();
    if (request) WinHttpSetStatusCallback(request, nullptr, 0, 0);
    if (!sent && request && ProxyAskedForSignIn(request)) {
        *failure = DescribeProxySignInRefusal(error);
        return false;
    }
    if (!sent) {
        if (!request) {
            *failure = DescribeError(error);
        } else if (deadline.Reached(ended)) {
            *failure = deadline.Describe() + L" (" + DescribeError(error) + L")";
        } else {
            *failure = DescribeWaitFailure(error, ended - started, kResponseTimeoutMs);
        }
        std::wstring certificate = DescribeCertificateProblems(secureProblems);
        if (!certificate.empty()) *failure += L" (" + certificate + L")";
        return false;
    }
    DWORD bytes = sizeof exchange->status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &exchange->status, &bytes, WINHTTP_NO_HEADER_INDEX)) {
        *failure = DescribeError(GetLastError());
        return false;
    }
    return true;
}

std::wstring BytesText(uint64_t bytes) { return std::to_wstring(bytes); }

// Under Wine a body of 2^31 bytes or more ends early, and WinHTTP would keep its connection, with
// the rest of the body still unread, for the next request, which would then fail. A new one it is.
void KeepNoConnectionAfterLongBody(HINTERNET request, uint64_t announced) {
    if (announced <= kWineBodyLimit) return;
    DWORD keepAliveOff = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &keepAliveOff, sizeof keepAliveOff);
}

// Reads the next bytes of a body into `buffer` (kReadSize bytes); *got is 0 at its end. Under Wine a
// read waits until it has filled its whole buffer, however slowly the bytes come; with a deadline
// the read takes only what has arrived, and the wait for it ends by the deadline.
bool ReadSome(HINTERNET request, const Deadline& deadline, char* buffer, DWORD* got) {
    if (!deadline.IsSet()) return WinHttpReadData(request, buffer, kReadSize, got) != FALSE;
    ApplyTimeoutsWithin(request, deadline);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) return false;
    *got = 0;
    return available == 0 || WinHttpReadData(request, buffer, std::min(available, kReadSize), got);
}

// Why no further request or read may begin now: the caller asked to stop, or the deadline passed.
// Empty while the transfer may go on.
std::wstring WhyStop(const TransferObserver& observer, const Deadline& deadline) {
    if (observer.StopRequested()) return L"canceled";
    if (deadline.LeftMs(GetTickCount64()) == 0) return L"failed: " + deadline.Describe();
    return std::wstring();
}

// Reads one response's body into the part file until the response ends, adding to *received.
bool ReadResponse(HINTERNET request, PartFile& part, bool lengthKnown, uint64_t total, uint64_t* received,
                  const std::wstring& what, const Deadline& deadline, TransferObserver& observer,
                  std::wstring* failure) {
    std::vector<char> buffer(kReadSize);
    for (;;) {
        std::wstring stop = WhyStop(observer, deadline);
        if (!stop.empty()) {
            *failure = what + L" " + stop + L" after " + BytesText(*received) +
                       (lengthKnown ? L" of " + BytesText(total) : std::wstring()) + L" bytes";
            return false;
        }
        DWORD got = 0;
        uint64_t started = GetTickCount64();
        if (!ReadSome(request, deadline, buffer.data(), &got)) {
            DWORD error = GetLastError();
            uint64_t ended = GetTickCount64();
            *failure = what + L" failed after " + BytesText(*received) +
                       (lengthKnown ? L" of " + BytesText(total) : std::wstring()) + L" bytes: " +
                       (deadline.Reached(ended) ? deadline.Describe() + L" (" + DescribeError(error) + L")"
                                                : DescribeWaitFailure(error, ended - started, kReceiveTimeoutMs));
            return false;
        }
        if (got == 0) return true;
        if (!part.Write(buffer.data(), got)) {
            *failure = what + L" failed: cannot write " + part.Path() + L": " + DescribeError(part.LastError());
            return false;
        }
        *received += got;
        if (lengthKnown && total > 0) observer.OnPercent(static_cast<int>(*received * 100 / total));
    }
}

// Asks for the rest of a body of `total` bytes from `from` on, of the same file only. False with
// *why in words when the rest cannot be had that way.
bool RequestRest(HINTERNET session, const UrlParts& parts, uint64_t from, uint64_t total,
                 const std::wstring& validator, const Deadline& deadline, Exchange* rest, std::wstring* why) {
    std::wstring error;
    if (!SendGet(session, parts, RestOfBodyHeaders(from, validator), deadline, rest, &error)) {
        *why = L"asking for the rest failed: " + error;
        return false;
    }
    std::wstring range = QueryHeader(rest->request.get(), WINHTTP_QUERY_CONTENT_RANGE);
    if (rest->status != 206 || !ContentRangeIsRest(range, from, total)) {
        *why = L"asked for the rest, the server answered HTTP " + std::to_wstring(rest->status) +
               (range.empty() ? std::wstring() : L" with Content-Range " + range) + L", not the rest of the same file";
        return false;
    }
    KeepNoConnectionAfterLongBody(rest->request.get(), total - from);
    return true;
}

// Streams the body of a final response into the destination.
bool ReceiveBody(HINTERNET session, const UrlParts& parts, const Exchange& exchange, const std::wstring& localPath,
                 const std::wstring& what, const Deadline& deadline, TransferObserver& observer,
                 std::wstring* failure) {
    HINTERNET request = exchange.request.get();
    uint64_t total = 0;
    bool lengthKnown = QueryContentLength(request, &total);
    if (lengthKnown) KeepNoConnectionAfterLongBody(request, total);
    PartFile part(localPath);
    if (!part.Create()) {
        *failure = what + L" failed: cannot create " + part.Path() + L": " + DescribeError(part.LastError());
        return false;
    }
    uint64_t received = 0;
    std::unique_ptr<Exchange> rest;
    std::wstring noValidator;
    const std::wstring validator = ChooseValidator(QueryHeader(request, WINHTTP_QUERY_ETAG),
                                                   QueryHeader(request, WINHTTP_QUERY_LAST_MODIFIED),
                                                   QueryHeader(request, WINHTTP_QUERY_DATE), &noValidator);
    for (;;) {
        uint64_t before = received;
        if (!ReadResponse(request, part, lengthKnown, total, &received, what, deadline, observer, failure)) {
            return false;
        }
        if (!lengthKnown || !EndedAtWineLimit(received - before, total - before)) break;
        std::wstring stop = WhyStop(observer, deadline);
        if (!stop.empty()) {
            *failure = what + L" " + stop + L" after " + BytesText(received) + L" of " + BytesText(total) + L" bytes";
            return false;
        }
        std::wstring why = noValidator;
        rest = std::make_unique<Exchange>();
        if (validator.empty() || !RequestRest(session, parts, received, total, validator, deadline, rest.get(), &why)) {
            *failure = what + L" failed: the connection ended after " + BytesText(received) + L" of " +
                       BytesText(total) + L" bytes (this system's HTTP service ends every body at 2 GiB); " + why;
            return false;
        }
        request = rest->request.get();
    }
    if (lengthKnown && received != total) {
        *failure = what + L" failed: the connection ended after " + BytesText(received) + L" of " +
                   BytesText(total) + L" bytes";
        return false;
    }
    // A caller that stopped the transfer meanwhile keeps the file it had.
    if (observer.StopRequested()) {
        *failure = what + L" canceled after " + BytesText(received) + L" bytes";
        return false;
    }
    switch (part.Commit(observer, deadline)) {
    case CommitResult::Replaced:
        break;
    case CommitResult::Stopped:
        *failure = what + L" canceled after " + BytesText(received) + L" bytes";
        return false;
    case CommitResult::OutOfTime:
        *failure = what + L" failed: cannot replace " + localPath + L": " + deadline.Describe() + L" (" +
                   DescribeError(part.LastError()) + L")";
        return false;
    case CommitResult::Failed:
        *failure = what + L" failed: cannot replace " + localPath + L": " + DescribeError(part.LastError());
        return false;
    }
    observer.OnPercent(100);
    return true;
}

}  // namespace

void ConfigureSession(HINTERNET session) {
    // Older Windows versions default to TLS 1.0; offer 1.2 and 1.3 where known, else 1.2 alone.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
}

bool Transfer(SessionSource& sessions, const std::wstring& url, const std::wstring& localPath,
              TransferObserver& observer, std::wstring* failure) {
    const Deadline deadline = observer.EndBy();
    std::wstring current = url;
    for (int redirects = 0;; ++redirects) {
        std::wstring what = L"GET " + url;
        if (current != url) what += L" (redirected to " + current + L")";
        UrlParts parts;
        if (!SplitUrl(current, &parts)) {
            *failure = what + L" failed: not an http:// or https:// address";
            return false;
        }
        // Checked before the route is chosen (that may fetch a proxy script) and again before the request.
        std::wstring stop = WhyStop(observer, deadline);
        if (!stop.empty()) {
            *failure = what + L" " + stop;
            return false;
        }
        std::wstring how, error;
        HINTERNET session = sessions.SessionFor(current, deadline, &how, &error);
        if (!how.empty()) what += L" " + how;
        stop = WhyStop(observer, deadline);
        if (session && !stop.empty()) {
            *failure = what + L" " + stop;
            return false;
        }
        Exchange exchange;
        if (!session || !SendGet(session, parts, std::wstring(), deadline, &exchange, &error)) {
            *failure = what + L" failed: " + error;
            return false;
        }
        std::wstring location = IsRedirect(exchange.status)
                                    ? QueryHeader(exchange.request.get(), WINHTTP_QUERY_LOCATION)
                                    : std::wstring();
        if (!location.empty()) {
            std::wstring next = ResolveLocation(current, location);
            if (IsTlsDowngrade(current, next)) {
                *failure = what + L" failed: refused to follow a redirect from HTTPS to plain HTTP (" + next + L")";
                return false;
            }
            if (redirects == kMaxRedirects) {
                *failure = what + L" failed: more than " + std::to_wstring(kMaxRedirects) + L" redirects";
                return false;
            }
            current = next;
            continue;
        }
        if (exchange.status >= 400) {
            std::wstring reason = QueryHeader(exchange.request.get(), WINHTTP_QUERY_STATUS_TEXT);
            *failure = what + L" answered HTTP " + std::to_wstring(exchange.status) +
                       (reason.empty() ? std::wstring() : L" " + reason);
            return false;
        }
        return ReceiveBody(session, parts, exchange, localPath, what, deadline, observer, failure);
    }
}

}  // namespace httpkit_detail
