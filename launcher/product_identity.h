#pragma once
// Turns the program's file name into the product title and the remote folder URL.
#include "framework/cstring.h"

#include <functional>

using StringLoader = std::function<CString(UINT id)>;

struct ProductIdentity {
    UINT errorId = 0;   // 0 when accepted; else the string to show (unknown product or bad file name)
    CString title;      // e.g. "Talvex Verdanto 2023 Trial Version 23.14"
    CString url;        // the remote folder, always ending in "/"
};

// The path whose file name names the product: the whole command line when there is one
// (neither split nor unquoted, cut to 259 characters), else the program's own module path.
CString ProgramPath(const wchar_t* commandLine, const CString& modulePath);

// The file name without drive, folder and extension; empty when 256 characters or longer.
CString FileNamePart(const CString& path);

ProductIdentity IdentifyProduct(const CString& path, const StringLoader& loadString);
