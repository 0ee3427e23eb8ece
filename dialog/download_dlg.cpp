// The download dialog's window: construction, set-up, the cancel path and the end of the window.
#include "dialog/download_dlg.h"

#include "dialog/banner_font.h"
#include "dialog/run_box_scope.h"
#include "launcher/app.h"
#include "resources/resource.h"

BEGIN_MESSAGE_MAP(DownloadDlg, CDialogEx)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_TIMER()
    ON_WM_QUERYDRAGICON()
    ON_WM_DESTROY()
    ON_COMMAND(IDCANCEL, DownloadDlg::OnUserCancel)
END_MESSAGE_MAP()

DownloadDlg::DownloadDlg(const wchar_t* destFolder, const wchar_t* url, const wchar_t* title, COLORREF textColor)
    : CDialogEx(IDD_DOWNLOADER_DIALOG, nullptr) {
    {
        // No main window exists yet, so this is the screen's context.
        CClientDC screen(AfxGetMainWnd());
        int pixelsPerInch = screen.GetDeviceCaps(LOGPIXELSY);
        m_panel.m_font.CreateFont(BannerFontHeight(pixelsPerInch), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, L"Microsoft Sans Serif");
    }
    m_destFolder = destFolder;
    m_url = url;
    m_title = title;
    m_textColor = textColor;
    m_hIcon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_DOWNLOADER));
}

DownloadDlg::~DownloadDlg() = default;

BOOL DownloadDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    HMENU systemMenu = GetSystemMenu(FALSE);
    if (systemMenu) {
        CString aboutText = LoadResourceString(IDS_ABOUTBOX);
        if (!aboutText.IsEmpty()) {
            ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }

    m_progress.SubclassDlgItem(IDC_PROGRESS, this);

    m_panel.m_text = m_title;
    m_panel.m_textColor = m_textColor;
    RECT placeholder = {};
    ::GetWindowRect(GetDlgItem(IDC_BANNER), &placeholder);
    ScreenToClient(&placeholder);
    if (g_panelClassName.IsEmpty()) {
        g_panelClassName = AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW, ::LoadCursorW(nullptr, IDC_ARROW),
                                               static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)), nullptr);
    }
    m_panel.CreateEx(0, g_panelClassName, L"", WS_CHILD | WS_VISIBLE, placeholder, this, IDC_BANNER);
    m_panel.m_bitmap.Attach(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BANNER), IMAGE_BITMAP, 0,
                                         0, LR_CREATEDIBSECTION));
    // The panel took the placeholder's id too; hide and disable the placeholder itself.
    HWND placeholderWindow = nullptr;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (child != m_panel.GetSafeHwnd() && ::GetDlgCtrlID(child) == IDC_BANNER) placeholderWindow = child;
    }
    ::ShowWindow(placeholderWindow, SW_HIDE);
    ::EnableWindow(placeholderWindow, FALSE);

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    CString header;
    header.Format(LoadResourceString(IDS_DOWNLOADING), m_title);
    SetDlgItemText(IDC_HEADER, header);

    m_http.SetAllowCachedResponses(false);
    m_timerId = SetTimer(IDT_DOWNLOAD, 200, nullptr);
    UpdateWindow();
    return TRUE;
}

// Closing the about box enables the dialog again even while a box of the run is still open. That
// box's answer decides how the run ends, so meanwhile the dialog's own cancel does nothing.
void DownloadDlg::OnUserCancel() {
    if (m_runBoxesOpen == 0) OnCancel();
}

void DownloadDlg::OnCancel() {
    if (!m_hWnd) return;
    if (!m_stopped) {
        // The user's cancel: stop the timer's work before the box opens its own message loop.
        m_stopped = true;
        RunBoxScope canceledBox(m_runBoxesOpen);
        MessageBox(LoadResourceString(IDS_CANCELED), LoadResourceString(IDS_APP_NAME), MB_OK | MB_ICONINFORMATION);
    }
    if (m_task) {
        m_task->Cancel();
        m_task.reset();
    }
    CDialogEx::OnCancel();
}

void DownloadDlg::OnDestroy() {
    if (m_task) {
        m_task->Cancel();
        m_task.reset();
    }
    if (m_timerId != 0) {
        KillTimer(m_timerId);
        m_timerId = 0;
    }
    m_http.CloseAllConnections();
    CDialogEx::OnDestroy();
}

void DownloadDlg::StopWithError(const wchar_t* message) {
    m_complete = false;
    m_stopped = true;
    RunBoxScope errorBox(m_runBoxesOpen);
    if (message && *message) g_pApp->ErrorBox(L"%s", message);
    g_pApp->Log(L"%s", m_http.GetLastErrorText());
    OnCancel();
}
