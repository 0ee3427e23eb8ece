/*
 * Links window handles to CWnd objects through a handle map and routes each message through
 * AfxWndProc to the object's WindowProc and message map. CreateEx parks the object in t_creating
 * so the new window's first message attaches it. SubclassDlgItem redirects an existing control and
 * remembers its old procedure for default handling. WM_NCDESTROY ends the link, and t_current lets
 * Default forward the message being handled.
 */
#include "framework/wnd.h"

#include <map>
#include <set>
#include <string>

namespace {

// Window handle -> object, for this layer's windows. Only the UI thread touches it.
std::map<HWND, CWnd*>& HandleMap() {
    static std::map<HWND, CWnd*> map;
    return map;
}

// The object whose window CreateEx is making; attached on the window's first message.
thread_local CWnd* t_creating = nullptr;

// The message being dispatched, so that Default() can pass it on.
struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
thread_local CurrentMessage t_current = {};

}  // namespace

CWnd::~CWnd() {
    if (m_hWnd) {
        // Detaching before destroying means the messages that DestroyWindow sends no longer find
        // this object, which is being torn down; they fall through to DefWindowProcW in
        // AfxWndProc.
        HWND hWnd = m_hWnd;
        Detach();
        if (::IsWindow(hWnd)) ::DestroyWindow(hWnd);
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    auto it = HandleMap().find(hWnd);
    return it == HandleMap().end() ? nullptr : it->second;
}

void CWnd::Attach(HWND hWnd) {
    m_hWnd = hWnd;
    HandleMap()[hWnd] = this;
}

void CWnd::Detach() {
    if (m_hWnd) HandleMap().erase(m_hWnd);
    m_hWnd = nullptr;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The root map has no base and only the terminator, so the walk in OnWndMsg stops here.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, entries};
    return &messageMap;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // The most derived map is searched first and the first matching entry wins, so one message
    // calls at most one handler.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->message != 0; ++entry) {
            if (entry->message != message) continue;
            if (message == WM_COMMAND && entry->commandId != LOWORD(wParam)) continue;
            // Saving and restoring lets a handler that sends another message synchronously still
            // call Default() for its own message afterwards.
            CurrentMessage saved = t_current;
            t_current = {message, wParam, lParam};
            *result = entry->dispatch(this, wParam, lParam);
            t_current = saved;
            return true;
        }
    }
    return false;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::Default() {
    return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_previousProc) return ::CallWindowProcW(m_previousProc, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    // The first message of a window made by CreateEx arrives before CreateWindowExW returns, and
    // it attaches the waiting object. Clearing t_creating keeps any later window from claiming
    // that object.
    if (!wnd && t_creating) {
        wnd = t_creating;
        t_creating = nullptr;
        wnd->Attach(hWnd);
    }
    if (!wnd) return ::DefWindowProcW(hWnd, message, wParam, lParam);
    LRESULT result = wnd->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The previous procedure is read first and written back to the control, undoing
        // SubclassDlgItem. PostNcDestroy runs last, once the object no longer holds a handle.
        WNDPROC previous = wnd->m_previousProc;
        wnd->Detach();
        wnd->m_previousProc = nullptr;
        if (previous) ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        wnd->PostNcDestroy();
    }
    return result;
}

BOOL CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, void* param) {
    t_creating = this;
    HWND hWnd = ::CreateWindowExW(exStyle, className, windowName, style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), AfxGetResourceHandle(), param);
    // This is cleared even on failure, or when the class's procedure never consumed it, so a later
    // unrelated window is not attached to this object.
    t_creating = nullptr;
    if (hWnd && !m_hWnd) Attach(hWnd);  // a class of another window procedure
    return hWnd != nullptr;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    HWND control = ::GetDlgItem(parent->m_hWnd, id);
    if (!control) return FALSE;
    // The object is attached before the procedure is swapped, so the first message through
    // AfxWndProc already finds it.
    Attach(control);
    m_previousProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

void CWnd::ScreenToClient(LPRECT rect) const {
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(rect), 2);
}

const wchar_t* AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
    static std::set<std::wstring> names;
    // The name is built from the resource handle and every argument, so equal arguments reuse one
    // registered class.
    std::wstring name = FormatText(L"Talvex:%x:%x:%x:%x:%x",
                                   {reinterpret_cast<UINT_PTR>(AfxGetResourceHandle()), classStyle,
                                    reinterpret_cast<UINT_PTR>(cursor), reinterpret_cast<UINT_PTR>(background),
                                    reinterpret_cast<UINT_PTR>(icon)});
    auto inserted = names.insert(name);
    if (inserted.second) {
        WNDCLASSW wc = {};
        wc.style = classStyle;
        wc.lpfnWndProc = &AfxWndProc;
        wc.hInstance = AfxGetResourceHandle();
        wc.hCursor = cursor;
        wc.hbrBackground = background;
        wc.hIcon = icon;
        // Set elements never move and the set is static, so this pointer stays valid for
        // RegisterClassW and for every caller that keeps it.
        wc.lpszClassName = inserted.first->c_str();
        ::RegisterClassW(&wc);
    }
    return inserted.first->c_str();
}
