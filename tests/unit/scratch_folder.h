#pragma once
// A private folder under the temp folder for test files; removed with everything in it.
#include "framework/cstring.h"

#include <windows.h>

#include <string>

class ScratchFolder {
public:
    ScratchFolder()
    {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        static LONG serial = 0;
        m_folder.Format(L"%sdltest-%u-%u\\", CString(std::wstring(temp, length)), GetCurrentProcessId(),
                        static_cast<unsigned>(InterlockedIncrement(&serial)));
        CreateDirectoryW(m_folder, nullptr);
    }
    ~ScratchFolder()
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(m_folder + L"*", &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW(m_folder + found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(m_folder);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's path, ending in a backslash.
    const CString& Folder() const { return m_folder; }
    CString Path(const wchar_t* name) const { return m_folder + name; }

    // Writes `bytes` as the whole content of `name` and returns its path.
    CString Write(const wchar_t* name, const std::string& bytes) const
    {
        const CString path = Path(name);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!bytes.empty()) WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            CloseHandle(file);
        }
        return path;
    }

private:
    CString m_folder;
};
