// Failure texts for the client's last-error text: words a support person can act on.
#pragma once

#include <windows.h>

#include <string>

namespace httpkit_detail {

// "ERROR_WINHTTP_TIMEOUT (12002): the server did not answer in time"; for other codes the system's
// own message, e.g. "error 5: Access denied."
std::wstring DescribeError(DWORD code);

// What a WINHTTP_CALLBACK_STATUS_SECURE_FAILURE report says about the server's certificate, e.g.
// "certificate issued by an authority this computer does not trust"; empty for no flags.
std::wstring DescribeCertificateProblems(DWORD flags);

}  // namespace httpkit_detail
