// Deleting and writing a file by name without reaching through a link. A symbolic link (or any other
// reparse point) named like one of our files must never let a delete or a write land on what it
// points at. Windows marks a link as a reparse point; Wine shows a Unix symbolic link to a file as a
// plain file, opens what it points at and deletes that target through the handle, so there the one
// sign is that the open file does not lie where the folder's own entry of that name lies.
// Header-only: the HTTP kit, the launcher and the dialog all use it.
#pragma once

#include "framework/file_handle.h"

#include <windows.h>

#include <string>
#include <vector>

namespace plain_file {

// Where an open file or folder lies: its volume and its path on that volume ("\folder\name").
struct Location {
    DWORD volume = 0;
    std::wstring path;  // empty when unknown
};

// The location of an open handle. (GetFinalPathNameByHandleW would do, but Wine's gives nothing
// for a path longer than MAX_PATH.)
inline Location LocationOf(HANDLE handle) {
    Location location;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(handle, &info)) return location;
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(buffer.size()))) return location;
    location.volume = info.dwVolumeSerialNumber;
    location.path.assign(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return location;
}

// The location of a folder (`folder` may end with a backslash; empty is the current folder), its
// path ending with a backslash; an empty path when the folder cannot be opened.
inline Location FolderLocation(const std::wstring& folder) {
    FileHandle handle(CreateFileW(folder.empty() ? L"." : folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.IsValid()) return Location();
    Location location = LocationOf(handle.Get());
    if (!location.path.empty() && location.path.back() != L'\\') location.path += L'\\';
    return location;
}

// True when `file` is the plain file that the folder at `folder` (from FolderLocation) holds under
// `name`: not a directory, not a link or other reparse point, and not reached through one.
inline bool IsPlainEntry(HANDLE file, const Location& folder, const std::wstring& name) {
    if (folder.path.empty()) return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    const Location actual = LocationOf(file);
    const std::wstring expected = folder.path + name;
    return !actual.path.empty() && actual.volume == folder.volume &&
           CompareStringOrdinal(actual.path.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Splits "folder\name" into the folder (with its separator) and the name.
inline void SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name) {
    size_t slash = path.find_last_of(L"\\/");
    *folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    *name = path.substr(folder->size());
}

// Opens `path` with `access` for a check, never following a reparse point on Windows (Wine ignores
// the flag: IsPlainEntry tells there). No handle when it cannot be opened.
inline FileHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share) {
    return FileHandle(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Deletes the plain file `name` of a folder (its location from FolderLocation), opened with the
// sharing `share` (0: only when nobody else has it open); a link of that name, and what it points
// at, stay as they are. False when nothing was deleted.
inline bool DeletePlainEntry(const Location& location, const std::wstring& folder, const std::wstring& name,
                             DWORD share) {
    // Closing the handle deletes the file once it is marked.
    FileHandle file = OpenEntry(folder + name, DELETE, share);
    if (!file.IsValid() || !IsPlainEntry(file.Get(), location, name)) return false;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// DeleteFileW for a file named by its full path, leaving a link and its target alone.
inline bool DeletePlainFile(const std::wstring& path) {
    std::wstring folder, name;
    SplitPath(path, &folder, &name);
    return DeletePlainEntry(FolderLocation(folder), folder, name,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

}  // namespace plain_file
