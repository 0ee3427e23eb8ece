#pragma once
// Shared between guidriver and guihook.dll: how the driver asks a window's own thread to read
// its system menu (the menu cannot be read from another process under Wine) and where the answer goes.
//
// The driver installs GuiHookCallWndProc as a WH_CALLWNDPROC hook on the window's thread and sends
// it the registered message kReadMenuMessage with wParam = the driver's process id. The hook, running
// inside the window's process, writes the items into the shared memory named by MenuMappingName.
#include <windows.h>

#include <cwchar>

const wchar_t kReadMenuMessage[] = L"guidriver.ReadSystemMenu";
const char kHookProcName[] = "GuiHookCallWndProc";
const DWORD kMenuMappingSize = 64 * 1024;

// Layout of the shared memory: header, then count records of {id, length, length wide chars}.
struct MenuMappingHeader {
    DWORD written;  // 1 once the hook has filled it in
    DWORD count;
};

inline void MenuMappingName(DWORD driverPid, wchar_t (&name)[64]) {
    swprintf(name, 64, L"Local\\guidriver-sysmenu-%lu", static_cast<unsigned long>(driverPid));
}
