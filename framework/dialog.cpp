/*
 * Runs modal dialogs through DialogBoxParamW and routes the dialog manager's messages to the
 * class's message map. The object pointer travels in WM_INITDIALOG's lParam and is attached to the
 * window there; later messages find it through the permanent handle map. A message counts as
 * handled only when the map handles it and no handler fell through to DefWindowProc.
 */
#include "framework/dialog.h"

#include "framework/winapp.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, CDialog::OnOK)
    ON_COMMAND(IDCANCEL, CDialog::OnCancel)
END_MESSAGE_MAP()

INT_PTR CDialog::DoModal() {
    // An explicit parent wins; otherwise the main window owns the dialog, unless the dialog is
    // itself the main window.
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    if (!owner) {
        CWnd* mainWnd = AfxGetMainWnd();
        if (mainWnd && mainWnd != this) owner = mainWnd->GetSafeHwnd();
    }
    return ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_templateId), owner, &CDialog::DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) {
    // Without a window, for example before DoModal or after destruction, nothing is ended.
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

// Inside a dialog procedure the default handling is the dialog manager's own: the procedure
// reports the message as not handled instead of calling it.
LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) {
    m_defaultRequested = true;
    return 0;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        dialog->Attach(hWnd);
        // TRUE lets the dialog manager give focus to the first control.
        return dialog->OnInitDialog();
    }
    auto* dialog = static_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    // Messages that arrive before WM_INITDIALOG find no attached object and get the dialog
    // manager's default handling.
    if (!dialog) return FALSE;

    // Saved and restored because a handler can send a message to this same dialog, which re-enters
    // DialogProc and would otherwise clear the outer call's flag.
    bool outerDefault = dialog->m_defaultRequested;
    dialog->m_defaultRequested = false;
    LRESULT result = 0;
    bool handled = dialog->OnWndMsg(message, wParam, lParam, &result) && !dialog->m_defaultRequested;
    dialog->m_defaultRequested = outerDefault;

    // The object is detached after its last message is handled and is not touched again after
    // PostNcDestroy.
    if (message == WM_NCDESTROY) {
        dialog->Detach();
        dialog->PostNcDestroy();
    }
    if (!handled) return FALSE;
    switch (message) {
    // These answer through the procedure's own return value.
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        // These messages take their answer, such as a brush or an item index, from the procedure's
        // return value.
        return static_cast<INT_PTR>(result);
    default:
        ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
}
