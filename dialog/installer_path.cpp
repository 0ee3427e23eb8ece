/*
 * Path helpers used to start the installer: splitting a path at its last backslash or slash, an
 * ASCII case-insensitive ".exe" test, and turning the shell's result code into an outcome.
 */
#include "dialog/installer_path.h"

#include <shellapi.h>

#include <algorithm>

namespace {
int LastSeparator(const CString& path) {
    // This is -1 when the path has neither separator, so the callers' +1 makes the whole path the
    // name and the working directory empty.
    return std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
}
}  // namespace

CString FileExtension(const CString& path) {
    CString name = path.Mid(LastSeparator(path) + 1);
    int dot = name.ReverseFind(L'.');
    return dot < 0 ? CString() : name.Mid(dot);
}

CString WorkingDirectory(const CString& path) {
    return path.Left(LastSeparator(path) + 1);
}

bool IsInstallerExtension(const CString& extension) {
    if (extension.GetLength() != 4) return false;
    const wchar_t* expected = L".exe";
    for (int i = 0; i < 4; ++i) {
        wchar_t ch = extension[i];
        if (ch >= L'A' && ch <= L'Z') ch = static_cast<wchar_t>(ch - L'A' + L'a');
        if (ch != expected[i]) return false;
    }
    return true;
}

InstallerStart InstallerStartOutcome(uint32_t shellCode) {
    if (shellCode > 32) return InstallerStart::Started;
    if (shellCode == SE_ERR_ACCESSDENIED) return InstallerStart::Refused;
    return InstallerStart::Failed;
}
