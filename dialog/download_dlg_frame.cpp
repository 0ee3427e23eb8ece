// The window-frame chores of the download dialog: the about box, the minimised icon, the drag icon.
#include "dialog/about_dlg.h"
#include "dialog/download_dlg.h"
#include "dialog/icon_position.h"

void DownloadDlg::OnSysCommand(UINT id, LPARAM lParam) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        Default();
    }
}

void DownloadDlg::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    int cx = ::GetSystemMetrics(SM_CXICON);
    int cy = ::GetSystemMetrics(SM_CYICON);
    RECT client = {};
    GetClientRect(&client);
    POINT at = CenteredIconPosition(client, cx, cy);
    dc.DrawIcon(at.x, at.y, m_hIcon);
}

HCURSOR DownloadDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}
