#include "system_menu.h"

#include "handles.h"
#include "menu_hook.h"

#include <cstring>

namespace {

const UINT kAnswerTimeoutMs = 2000;

// guihook.dll lies beside guidriver.exe.
std::wstring HookLibraryPath() {
    wchar_t self[MAX_PATH * 2] = L"";
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 2);
    std::wstring path(self, length);
    size_t slash = path.find_last_of(L"\\/");
    return path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + L"guihook.dll";
}

bool ParseItems(const BYTE* view, std::vector<MenuItem>& items) {
    MenuMappingHeader header;
    memcpy(&header, view, sizeof header);
    if (header.written != 1) return false;
    const BYTE* cursor = view + sizeof header;
    const BYTE* end = view + kMenuMappingSize;
    for (DWORD i = 0; i < header.count; ++i) {
        DWORD id = 0;
        DWORD length = 0;
        if (static_cast<size_t>(end - cursor) < 2 * sizeof(DWORD)) return false;
        memcpy(&id, cursor, sizeof id);
        memcpy(&length, cursor + sizeof id, sizeof length);
        cursor += 2 * sizeof(DWORD);
        if (static_cast<size_t>(end - cursor) < length * sizeof(wchar_t)) return false;
        std::wstring text(length, L'\0');
        memcpy(&text[0], cursor, length * sizeof(wchar_t));
        cursor += length * sizeof(wchar_t);
        items.push_back(MenuItem{id, text});
    }
    return true;
}

}  // namespace

bool ReadSystemMenu(HWND hwnd, std::vector<MenuItem>& items) {
    ScopedLibrary library(LoadLibraryW(HookLibraryPath().c_str()));
    if (!library.get()) return false;
    HOOKPROC proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(library.get(), kHookProcName)));
    if (!proc) return false;

    wchar_t name[64];
    MenuMappingName(GetCurrentProcessId(), name);
    ScopedHandle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMenuMappingSize, name));
    if (!mapping) return false;
    ScopedView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, kMenuMappingSize));
    if (!view.get()) return false;

    DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    ScopedHook hook(SetWindowsHookExW(WH_CALLWNDPROC, proc, library.get(), thread));
    if (!hook) return false;
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(hwnd, RegisterWindowMessageW(kReadMenuMessage), GetCurrentProcessId(), 0, SMTO_ABORTIFHUNG,
                             kAnswerTimeoutMs, &ignored))
        return false;
    return ParseItems(view.get(), items);
}
