/*
 * Picks the base folder for downloads from the shell's known folders and builds the per-title
 * folder beneath it.
 */
#include "launcher/destination_folder.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace {

// Frees a path the shell allocated.
struct ShellPath {
    PWSTR text = nullptr;
    // CoTaskMemFree accepts null, so the buffer is released on every path, failed lookups
    // included.
    ~ShellPath() { CoTaskMemFree(text); }
};

bool TryKnownFolder(REFKNOWNFOLDERID id, CString& path) {
    ShellPath found;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &found.text)) || !found.text) return false;
    path = found.text;
    return true;
}

}  // namespace

CString DownloadBaseFolder() {
    CString base;
    if (TryKnownFolder(FOLDERID_Downloads, base)) return base;
    if (TryKnownFolder(FOLDERID_Desktop, base)) return base;
    return CString(L"c:\\temp");
}

CString DestinationFolder(const CString& base, const CString& title) {
    // Base "D:\x" and title "T" give "D:\x\T\".
    return base + L"\\" + title + L"\\";
}
