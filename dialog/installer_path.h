#pragma once
#include "framework/cstring.h"

#include <cstdint>

// The extension of the path's last component from its last dot on, or empty text.
CString FileExtension(const CString& path);

// The path up to and including its last backslash or slash.
CString WorkingDirectory(const CString& path);

// True for ".exe" in any letter case.
bool IsInstallerExtension(const CString& extension);

// What the shell's answer (the low 32 bits of its result) to opening an installer means.
enum class InstallerStart {
    Started,  // above 32
    Refused,  // access denied, also the answer when the user refuses the elevation prompt
    Failed,   // any other code up to 32
};
InstallerStart InstallerStartOutcome(uint32_t shellCode);
