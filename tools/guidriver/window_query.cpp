#include "window_query.h"

#include "handles.h"
#include "system_menu.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>

namespace {

const UINT kMessageTimeoutMs = 2000;

// Messages sent to other processes' windows that got no answer (timed out, or the window went):
// a snapshot read meanwhile may hold empty texts and zero positions.
unsigned g_unansweredSends = 0;
// Threads that left a message unanswered: the rest of their windows' reads are skipped (and counted
// as unanswered), so that one busy window costs one time-out, not one per control.
std::vector<DWORD> g_busyThreads;

std::wstring FileNamePart(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

LRESULT SendWithTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    const DWORD thread = GetWindowThreadProcessId(hwnd, nullptr);
    if (std::find(g_busyThreads.begin(), g_busyThreads.end(), thread) != g_busyThreads.end()) {
        ++g_unansweredSends;
        return 0;
    }
    if (!SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK, kMessageTimeoutMs, &result)) {
        ++g_unansweredSends;
        if (GetLastError() == ERROR_TIMEOUT) g_busyThreads.push_back(thread);
        return 0;
    }
    return static_cast<LRESULT>(result);
}

ChildInfo DescribeChild(HWND hwnd) {
    ChildInfo child{};
    child.hwnd = hwnd;
    child.id = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_ID));
    child.className = ReadClassName(hwnd);
    child.text = ReadWindowText(hwnd);
    child.visible = IsWindowVisible(hwnd) != FALSE;
    child.enabled = IsWindowEnabled(hwnd) != FALSE;
    child.style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    child.isProgress = SameTextIgnoringCase(child.className, PROGRESS_CLASSW);
    if (child.isProgress) {
        child.pos = static_cast<int>(SendWithTimeout(hwnd, PBM_GETPOS, 0, 0));
        child.rangeLo = static_cast<int>(SendWithTimeout(hwnd, PBM_GETRANGE, TRUE, 0));
        child.rangeHi = static_cast<int>(SendWithTimeout(hwnd, PBM_GETRANGE, FALSE, 0));
    }
    return child;
}

}  // namespace

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring ReadWindowText(HWND hwnd) {
    LRESULT length = SendWithTimeout(hwnd, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    LRESULT got = SendWithTimeout(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(got > 0 && static_cast<size_t>(got) < text.size() ? static_cast<size_t>(got) : 0);
    return text;
}

std::wstring ReadClassName(HWND hwnd) {
    wchar_t name[256] = L"";
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return name;
}

std::wstring ProcessImageName(DWORD pid) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    wchar_t path[MAX_PATH * 2];
    DWORD size = static_cast<DWORD>(std::size(path));
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return {};
    return FileNamePart(std::wstring(path, size));
}

std::vector<HWND> VisibleTopLevelWindows(const std::wstring& exeFilter) {
    std::vector<HWND> all;
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&all));
    std::vector<HWND> chosen;
    for (HWND hwnd : all) {
        if (!IsWindowVisible(hwnd)) continue;
        if (!exeFilter.empty()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            if (!SameTextIgnoringCase(ProcessImageName(pid), exeFilter)) continue;
        }
        chosen.push_back(hwnd);
    }
    return chosen;
}

WindowInfo DescribeWindow(HWND hwnd, bool withSystemMenu) {
    const unsigned unansweredBefore = g_unansweredSends;
    WindowInfo info{};
    info.hwnd = hwnd;
    GetWindowThreadProcessId(hwnd, &info.pid);
    info.exe = ProcessImageName(info.pid);
    info.className = ReadClassName(hwnd);
    info.title = ReadWindowText(hwnd);
    info.owner = GetWindow(hwnd, GW_OWNER);
    info.enabled = IsWindowEnabled(hwnd) != FALSE;
    GetWindowRect(hwnd, &info.rect);
    std::vector<HWND> children;
    EnumChildWindows(hwnd, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) info.children.push_back(DescribeChild(child));
    info.sysmenuRead = withSystemMenu && ReadSystemMenu(hwnd, info.sysmenu);
    info.complete = g_unansweredSends == unansweredBefore;
    return info;
}
