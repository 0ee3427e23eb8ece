// A stand-in installer for the end-to-end tests: it records that it ran, from where and in which
// current folder, by appending one line to "installer-ran.txt" in its current folder, then exits 0.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t self[MAX_PATH * 2] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    wchar_t cwd[MAX_PATH * 2] = L"";
    GetCurrentDirectoryW(MAX_PATH * 2, cwd);

    std::wstring line = std::wstring(self) + L"|" + cwd + L"\r\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), &utf8[0], size, nullptr, nullptr);

    FILE* file = _wfopen(L"installer-ran.txt", L"ab");
    if (!file) return 1;
    fwrite(utf8.data(), 1, utf8.size(), file);
    fclose(file);
    return 0;
}
