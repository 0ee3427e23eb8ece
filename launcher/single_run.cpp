#include "launcher/single_run.h"

#include <cstdint>

namespace {

// Upper case through the invariant table, so that no user's locale changes the name.
std::wstring UpperInvariant(const std::wstring& text) {
    if (text.empty()) return text;
    const int length = static_cast<int>(text.size());
    std::wstring upper(text.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), length, &upper[0], length, nullptr,
                      nullptr, 0) != length)
        return text;
    return upper;
}

// 64-bit FNV-1a over the UTF-16 code units.
uint64_t HashOf(const std::wstring& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (wchar_t unit : text) {
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= static_cast<uint8_t>(static_cast<uint16_t>(unit) >> shift);
            hash *= 1099511628211ULL;
        }
    }
    return hash;
}

volatile LONG* ProcessIdSlot(void* view) {
    return static_cast<volatile LONG*>(view);
}

struct WindowSearch {
    DWORD processId;
    HWND found;
};

// The process's visible top-level window that no other window owns: the download dialog, or a box
// shown before it.
BOOL CALLBACK FindMainWindow(HWND window, LPARAM param) {
    WindowSearch* search = reinterpret_cast<WindowSearch*>(param);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
    search->found = window;
    return FALSE;
}

HWND MainWindowOf(DWORD processId) {
    WindowSearch search = {processId, nullptr};
    if (processId != 0) EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

CString SingleRunObjectName(const CString& destFolder) {
    wchar_t hash[17];
    const uint64_t value = HashOf(UpperInvariant(destFolder.str()));
    for (int i = 0; i < 16; ++i) hash[i] = L"0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    hash[16] = L'\0';
    return CString(L"Local\\TalvexDownloader.Run.") + hash;
}

SingleRunGuard::SingleRunGuard(const CString& destFolder) {
    m_section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                       SingleRunObjectName(destFolder)));
    const DWORD error = GetLastError();
    if (!m_section) {
        // A run of another integrity level (an elevated one) holds a mark this one may not open.
        m_anotherRun = error == ERROR_ACCESS_DENIED;
        return;
    }
    m_anotherRun = error == ERROR_ALREADY_EXISTS;
    m_view.reset(MapViewOfFile(m_section.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (!m_anotherRun && m_view) InterlockedExchange(ProcessIdSlot(m_view.get()), static_cast<LONG>(GetCurrentProcessId()));
}

DWORD SingleRunGuard::HolderProcessId() const {
    return m_view ? static_cast<DWORD>(InterlockedCompareExchange(ProcessIdSlot(m_view.get()), 0, 0)) : 0;
}

void BringRunToFront(const SingleRunGuard& guard, DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    HWND window = MainWindowOf(guard.HolderProcessId());
    while (!window && GetTickCount64() < deadline) {
        Sleep(50);
        window = MainWindowOf(guard.HolderProcessId());
    }
    if (!window) return;
    // Asynchronous: the running run may be busy in a blocking step and must not hold this one up.
    if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
    SetForegroundWindow(GetLastActivePopup(window));
}
