#pragma once
#include "framework/cstring.h"

// The extension of the path's last component from its last dot on, or empty text.
CString FileExtension(const CString& path);

// The path up to and including its last backslash or slash.
CString WorkingDirectory(const CString& path);

// True for ".exe" in any letter case.
bool IsInstallerExtension(const CString& extension);
