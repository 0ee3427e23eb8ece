// holdfile: keeps a file open the way a virus scanner or a preview pane does (reading, shared for
// reading only, so nobody can replace or delete it) until a release file appears or a time is up.
// Usage: holdfile FILE HELD-MARKER RELEASE-MARKER MAX-SECONDS
// Writes HELD-MARKER once the file is held; exits 0 after closing it, 2 when it cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool WriteMarker(const wchar_t* path) {
    HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) return false;
    CloseHandle(marker);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) {
        fwprintf(stderr, L"usage: holdfile FILE HELD-MARKER RELEASE-MARKER MAX-SECONDS\n");
        return 1;
    }
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"holdfile: cannot open %ls: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    if (!WriteMarker(argv[2])) {
        fwprintf(stderr, L"holdfile: cannot write %ls: error %lu\n", argv[2], GetLastError());
        CloseHandle(held);
        return 2;
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(argv[4])) * 1000;
    while (!Exists(argv[3]) && GetTickCount64() < deadline) Sleep(50);
    CloseHandle(held);
    return 0;
}
