#include "actions.h"

#include "window_query.h"

#include <vector>

namespace {

std::wstring WithoutAmpersands(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text)
        if (c != L'&') out += c;
    return out;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> Children(HWND window) {
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

bool IsButton(HWND hwnd) { return SameTextIgnoringCase(ReadClassName(hwnd), L"Button"); }

}  // namespace

// The control of the window's thread that has the keyboard focus, if it belongs to this window.
HWND FocusedControl(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndFocus) return nullptr;
    if (info.hwndFocus == window || IsChild(window, info.hwndFocus)) return info.hwndFocus;
    return nullptr;
}

HWND FindChildById(HWND window, int id) {
    for (HWND child : Children(window))
        if (static_cast<int>(GetWindowLongPtrW(child, GWLP_ID)) == id) return child;
    return nullptr;
}

HWND FindButtonByText(HWND window, const std::wstring& text) {
    std::wstring wanted = WithoutAmpersands(text);
    for (HWND child : Children(window))
        if (IsButton(child) && SameTextIgnoringCase(WithoutAmpersands(ReadWindowText(child)), wanted)) return child;
    return nullptr;
}

bool CanBeClicked(HWND control) { return IsWindowVisible(control) && IsWindowEnabled(control); }

bool AcceptsInput(HWND window) {
    HWND root = GetAncestor(window, GA_ROOT);
    return IsWindowVisible(root) && IsWindowEnabled(root);
}

// Posted, not sent: the click may open a modal box, and the driver must not wait for it to close.
void PostClick(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void PostSysCommand(HWND window, WPARAM command) { PostMessageW(window, WM_SYSCOMMAND, command, 0); }

void PostCommand(HWND window, WORD id) { PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

HWND PostKeyPress(HWND window, UINT vk) {
    HWND target = FocusedControl(window);
    if (!target) target = window;
    LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(target, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(target, WM_KEYUP, vk, scan | 1 | (1 << 30) | (static_cast<LPARAM>(1) << 31));
    return target;
}
