#include "launcher/log_file.h"

#include "framework/file_handle.h"
#include "framework/plain_file.h"

#include <windows.h>

#include <string>

namespace {

// Opens the log for appending, creating it when it is missing, shared with any other reader or
// writer. A link of the log's name is never written through (nor is what it points at created).
FileHandle OpenLogForAppending(const std::wstring& path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    FileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.IsValid() && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // CREATE_NEW also refuses a dangling link of that name.
        file.Reset(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, share, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file.IsValid()) return file;
    std::wstring folder, name;
    plain_file::SplitPath(path, &folder, &name);
    if (!plain_file::IsPlainEntry(file.Get(), plain_file::FolderLocation(folder), name)) file.Close();
    return file;
}

}  // namespace

bool AppendToLog(const CString& path, const CString& line) {
    if (path.IsEmpty()) return false;
    FileHandle file = OpenLogForAppending(std::wstring(path.GetString()));
    if (!file.IsValid()) return false;
    CString text = line + L"\r\n";
    LARGE_INTEGER none = {};
    SetFilePointerEx(file.Get(), none, nullptr, FILE_END);  // where FILE_APPEND_DATA alone does not already append
    DWORD written = 0;
    // A failed write is not retried.
    WriteFile(file.Get(), text.GetString(), static_cast<DWORD>(text.GetLength() * sizeof(wchar_t)), &written, nullptr);
    return true;
}
