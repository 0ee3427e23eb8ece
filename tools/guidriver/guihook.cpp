// guihook.dll: loaded by Wine into the program under test while guidriver's hook runs; it reads the
// window's system menu from inside the window's own thread and hands the items to the driver.
#include "menu_hook.h"

#include <cstring>

namespace {

// Writes one record; false when the shared memory is full.
bool AppendItem(BYTE*& cursor, const BYTE* end, DWORD id, const wchar_t* text, DWORD length) {
    size_t needed = 2 * sizeof(DWORD) + length * sizeof(wchar_t);
    if (static_cast<size_t>(end - cursor) < needed) return false;
    memcpy(cursor, &id, sizeof id);
    memcpy(cursor + sizeof id, &length, sizeof length);
    memcpy(cursor + 2 * sizeof(DWORD), text, length * sizeof(wchar_t));
    cursor += needed;
    return true;
}

void WriteSystemMenu(HWND hwnd, DWORD driverPid) {
    wchar_t name[64];
    MenuMappingName(driverPid, name);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    if (!mapping) return;
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kMenuMappingSize));
    if (view) {
        MenuMappingHeader header{1, 0};
        BYTE* cursor = view + sizeof header;
        HMENU menu = GetSystemMenu(hwnd, FALSE);
        int count = menu ? GetMenuItemCount(menu) : 0;
        for (int i = 0; i < count; ++i) {
            wchar_t text[512] = L"";
            DWORD length = static_cast<DWORD>(
                GetMenuStringW(menu, static_cast<UINT>(i), text, static_cast<int>(sizeof text / sizeof text[0]), MF_BYPOSITION));
            if (!AppendItem(cursor, view + kMenuMappingSize, GetMenuItemID(menu, i), text, length)) break;
            ++header.count;
        }
        memcpy(view, &header, sizeof header);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK GuiHookCallWndProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const CWPSTRUCT* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (call->message == RegisterWindowMessageW(kReadMenuMessage))
            WriteSystemMenu(call->hwnd, static_cast<DWORD>(call->wParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
