/*
 * Turns Windows error codes and certificate-failure flags into sentences. DescribeError looks the
 * code up in a table of WinHTTP, Winsock and TLS codes, each with its symbolic name and plain
 * words. For codes not in the table it falls back to the system's own message from FormatMessageW.
 * DescribeCertificateProblems joins the words of every flag that is set.
 */
#include "httpkit/error_text.h"

#include <winhttp.h>

#include <cwchar>

namespace httpkit_detail {
namespace {

// name is printed before the number and words after the colon; both point to string literals that
// live for the whole program.
struct KnownError {
    DWORD code;
    const wchar_t* name;
    const wchar_t* words;
};

// Searched front to back and the first match wins. Adding a code here replaces the system's
// message for it with the name and these words.
const KnownError kKnownErrors[] = {
    {ERROR_WINHTTP_OUT_OF_HANDLES, L"ERROR_WINHTTP_OUT_OF_HANDLES", L"the system ran out of network handles"},
    {ERROR_WINHTTP_TIMEOUT, L"ERROR_WINHTTP_TIMEOUT", L"the server did not answer in time"},
    {ERROR_WINHTTP_INTERNAL_ERROR, L"ERROR_WINHTTP_INTERNAL_ERROR", L"internal error of the HTTP service"},
    {ERROR_WINHTTP_INVALID_URL, L"ERROR_WINHTTP_INVALID_URL", L"the address is not a valid URL"},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, L"ERROR_WINHTTP_UNRECOGNIZED_SCHEME",
     L"the address does not begin with http:// or https://"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, L"ERROR_WINHTTP_NAME_NOT_RESOLVED",
     L"the server name could not be resolved; check the network connection and DNS"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, L"ERROR_WINHTTP_OPERATION_CANCELLED", L"the operation was cancelled"},
    {ERROR_WINHTTP_CANNOT_CONNECT, L"ERROR_WINHTTP_CANNOT_CONNECT",
     L"could not connect to the server; check the network connection, firewall and proxy"},
    {ERROR_WINHTTP_CONNECTION_ERROR, L"ERROR_WINHTTP_CONNECTION_ERROR",
     L"the connection was reset or closed by the server or the network"},
    {ERROR_WINHTTP_RESEND_REQUEST, L"ERROR_WINHTTP_RESEND_REQUEST", L"the request had to be sent again"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, L"ERROR_WINHTTP_SECURE_CERT_DATE_INVALID",
     L"the server's certificate has expired or is not yet valid; check the computer's date and time"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, L"ERROR_WINHTTP_SECURE_CERT_CN_INVALID",
     L"the server's certificate is for another host name"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, L"ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED",
     L"the server asks for a client certificate"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, L"ERROR_WINHTTP_SECURE_INVALID_CA",
     L"the server's certificate was issued by an authority this computer does not trust"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, L"ERROR_WINHTTP_SECURE_CERT_REV_FAILED",
     L"the revocation of the server's certificate could not be checked"},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, L"ERROR_WINHTTP_HEADER_NOT_FOUND", L"a response header was missing"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, L"ERROR_WINHTTP_INVALID_SERVER_RESPONSE",
     L"the server's answer was not valid HTTP (a proxy or firewall may be in the way)"},
    {ERROR_WINHTTP_REDIRECT_FAILED, L"ERROR_WINHTTP_REDIRECT_FAILED", L"a redirect could not be followed"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, L"ERROR_WINHTTP_SECURE_CHANNEL_ERROR",
     L"the secure (TLS) connection could not be set up; the server's certificate may not be trusted "
     L"by this computer, or a proxy or firewall may be intercepting the connection"},
    {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, L"ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT",
     L"the proxy configuration script could not be downloaded"},
    {ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, L"ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT",
     L"the proxy configuration script has an error"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, L"ERROR_WINHTTP_SECURE_INVALID_CERT", L"the server's certificate is invalid"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, L"ERROR_WINHTTP_SECURE_CERT_REVOKED",
     L"the server's certificate has been revoked"},
    {ERROR_WINHTTP_SECURE_FAILURE, L"ERROR_WINHTTP_SECURE_FAILURE",
     L"the server's certificate was not accepted (untrusted authority, wrong host name, expired or revoked); "
     L"a proxy or firewall may be intercepting the connection"},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, L"ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE",
     L"the server's certificate is not meant for a web server"},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, L"ERROR_WINHTTP_AUTODETECTION_FAILED", L"the proxy could not be detected"},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, L"ERROR_WINHTTP_HEADER_SIZE_OVERFLOW", L"the server's headers were too long"},
    {WSAETIMEDOUT, L"WSAETIMEDOUT", L"the server stopped answering (timed out)"},
    // Wine passes some TLS layer errors through as they are.
    {static_cast<DWORD>(SEC_E_INCOMPLETE_MESSAGE), L"SEC_E_INCOMPLETE_MESSAGE",
     L"the secure connection was cut off in the middle of a message"},
    {static_cast<DWORD>(SEC_E_ILLEGAL_MESSAGE), L"SEC_E_ILLEGAL_MESSAGE",
     L"the secure connection failed: the other side sent something unexpected"},
    {static_cast<DWORD>(SEC_E_DECRYPT_FAILURE), L"SEC_E_DECRYPT_FAILURE", L"the secure connection sent damaged data"},
    {static_cast<DWORD>(SEC_E_UNTRUSTED_ROOT), L"SEC_E_UNTRUSTED_ROOT",
     L"the server's certificate was issued by an authority this computer does not trust"},
    {static_cast<DWORD>(SEC_E_CERT_EXPIRED), L"SEC_E_CERT_EXPIRED", L"the server's certificate has expired"},
    {static_cast<DWORD>(SEC_E_WRONG_PRINCIPAL), L"SEC_E_WRONG_PRINCIPAL",
     L"the server's certificate is for another host name"},
    {WSAECONNRESET, L"WSAECONNRESET", L"the connection was reset"},
    {WSAECONNREFUSED, L"WSAECONNREFUSED", L"the server refused the connection"},
};

// One bit of the flags a secure-failure report carries; several bits can be set at once.
struct CertificateFlag {
    DWORD flag;
    const wchar_t* words;
};

// The order here is the order of the words in the joined text.
const CertificateFlag kCertificateFlags[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, L"certificate issued by an authority this computer does not trust"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, L"certificate for another host name"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, L"certificate expired or not yet valid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, L"certificate revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, L"certificate revocation could not be checked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, L"certificate invalid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, L"certificate not meant for a web server"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, L"TLS handshake error"},
};

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the function allocate the text itself, so it receives the
// address of the pointer through the cast. IGNORE_INSERTS leaves placeholders such as %1 in the
// text instead of reading arguments that are never passed. Language 0 lets the system choose.
std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // length counts the characters without the terminator. When the lookup fails it is 0, so the
    // text is empty.
    std::wstring message(text ? text : L"", length);
    // The buffer came from FormatMessageW's own allocation, which must be released with LocalFree.
    LocalFree(text);
    // System messages end in a line break, sometimes followed by a space. Trimming lets the
    // message end a longer sentence: "Access denied.\r\n" becomes "Access denied.".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

std::wstring DescribeError(DWORD code) {
    wchar_t hex[16];
    // "0x" plus eight digits and the terminator make 11 characters, which fit in 16.
    swprintf(hex, 16, L"0x%08lX", static_cast<unsigned long>(code));
    // Failure codes with the top bit set read best in hexadecimal, as their headers spell them.
    std::wstring number = code & 0x80000000u ? std::wstring(hex) : std::to_wstring(code);
    // A known code gives "NAME (number): words".
    for (const KnownError& known : kKnownErrors) {
        if (known.code == code) return std::wstring(known.name) + L" (" + number + L"): " + known.words;
    }
    std::wstring message = SystemMessage(code);
    // An unknown code with no system message is just "error 1234"; one with a message reads, for
    // example, "error 5: Access denied.".
    return L"error " + number + (message.empty() ? L"" : L": " + message);
}

// Bits that are not in the table are ignored, so flags with no known bit give empty text.
// INVALID_CA together with CERT_REVOKED gives "certificate issued by an authority this computer
// does not trust, certificate revoked".
std::wstring DescribeCertificateProblems(DWORD flags) {
    std::wstring text;
    for (const CertificateFlag& known : kCertificateFlags) {
        if (!(flags & known.flag)) continue;
        // The separator goes only between items, never before the first one.
        if (!text.empty()) text += L", ";
        text += known.words;
    }
    return text;
}

}  // namespace httpkit_detail
