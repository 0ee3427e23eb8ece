// Owners of the Windows handles the kit uses.
#pragma once

#include "framework/file_handle.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

namespace httpkit_detail {

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
// A WinHTTP session, connection or request handle (HINTERNET is a pointer type).
using InternetHandle = std::unique_ptr<void, InternetCloser>;

using ::FileHandle;

}  // namespace httpkit_detail
