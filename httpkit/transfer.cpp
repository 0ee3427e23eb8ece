#include "httpkit/transfer.h"

#include "httpkit/error_text.h"
#include "httpkit/handles.h"
#include "httpkit/part_file.h"
#include "httpkit/url.h"

#include <cstdint>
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

// Sends the GET and reads the response head. On failure *failure names the WinHTTP error.
bool SendGet(HINTERNET session, const UrlParts& parts, Exchange* exchange, std::wstring* failure) {
    DWORD secureProblems = 0;
    exchange->connection.reset(WinHttpConnect(session, parts.host.c_str(), parts.port, 0));
    if (exchange->connection) {
        exchange->request.reset(WinHttpOpenRequest(exchange->connection.get(), L"GET", parts.pathAndQuery.c_str(),
                                                   nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.secure ? WINHTTP_FLAG_SECURE : 0));
    }
    HINTERNET request = exchange->request.get();
    bool sent = false;
    if (request) {
        // Redirects are followed by Transfer itself, so that https never leads to plain http.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        // Ask WinHTTP to say what was wrong with a refused certificate.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secureProblems);
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(request, NoteSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        sent = WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
               WinHttpReceiveResponse(request, nullptr);
    }
    DWORD error = GetLastError();
    if (request) WinHttpSetStatusCallback(request, nullptr, 0, 0);
    if (!sent) {
        *failure = DescribeError(error);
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

// Streams the body of a final response into the destination.
bool ReceiveBody(HINTERNET request, const std::wstring& localPath, const std::wstring& what,
                 TransferObserver& observer, std::wstring* failure) {
    uint64_t total = 0;
    bool lengthKnown = QueryContentLength(request, &total);
    PartFile part(localPath);
    if (!part.Create()) {
        *failure = what + L" failed: cannot create " + part.Path() + L": " + DescribeError(part.LastError());
        return false;
    }
    std::vector<char> buffer(kReadSize);
    uint64_t received = 0;
    for (;;) {
        if (observer.StopRequested()) {
            *failure = what + L" canceled";
            return false;
        }
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), kReadSize, &got)) {
            DWORD error = GetLastError();
            *failure = what + L" failed after " + BytesText(received) +
                       (lengthKnown ? L" of " + BytesText(total) : std::wstring()) + L" bytes: " + DescribeError(error);
            return false;
        }
        if (got == 0) break;
        if (!part.Write(buffer.data(), got)) {
            *failure = what + L" failed: cannot write " + part.Path() + L": " + DescribeError(part.LastError());
            return false;
        }
        received += got;
        if (lengthKnown && total > 0) observer.OnPercent(static_cast<int>(received * 100 / total));
    }
    if (lengthKnown && received != total) {
        *failure = what + L" failed: the connection ended after " + BytesText(received) + L" of " +
                   BytesText(total) + L" bytes";
        return false;
    }
    if (!part.Commit()) {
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
    std::wstring current = url;
    for (int redirects = 0;; ++redirects) {
        std::wstring what = L"GET " + url;
        if (current != url) what += L" (redirected to " + current + L")";
        UrlParts parts;
        if (!SplitUrl(current, &parts)) {
            *failure = what + L" failed: not an http:// or https:// address";
            return false;
        }
        std::wstring how, error;
        HINTERNET session = sessions.SessionFor(current, &how, &error);
        if (!how.empty()) what += L" " + how;
        Exchange exchange;
        if (!session || !SendGet(session, parts, &exchange, &error)) {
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
        return ReceiveBody(exchange.request.get(), localPath, what, observer, failure);
    }
}

}  // namespace httpkit_detail
