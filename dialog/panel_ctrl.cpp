#include "dialog/panel_ctrl.h"

#include "framework/gdiplus.h"

#include <memory>

CString g_panelClassName;

BEGIN_MESSAGE_MAP(PanelCtrl, CWnd)
    ON_WM_ERASEBKGND()
    ON_WM_PAINT()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

PanelCtrl::~PanelCtrl() {
    m_text.Empty();
    m_font.DeleteObject();
    m_bitmap.DeleteObject();
}

// The picture covers every pixel, so the background is never erased (no flicker).
BOOL PanelCtrl::OnEraseBkgnd(CDC*) {
    return TRUE;
}

void PanelCtrl::OnPaint() {
    CPaintDC dc(this);
    Draw(&dc);
}

void PanelCtrl::OnDestroy() {
    CWnd::OnDestroy();
}

void PanelCtrl::Draw(CDC* dc) {
    RECT client = {};
    GetClientRect(&client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;

    // Declared in creation order so they are released in reverse: graphics, picture, bitmap, context.
    CBitmap memoryBitmap;
    memoryBitmap.CreateCompatibleBitmap(dc, width, height);
    CDC memoryDc;
    memoryDc.CreateCompatibleDC(dc);
    HGDIOBJ previousBitmap = memoryDc.SelectObject(&memoryBitmap);
    {
        std::unique_ptr<Gdiplus::Bitmap> picture(
            Gdiplus::Bitmap::FromHBITMAP(static_cast<HBITMAP>(m_bitmap.GetSafeHandle()), nullptr));
        std::unique_ptr<Gdiplus::Graphics> graphics(Gdiplus::Graphics::FromHDC(memoryDc));
        if (graphics) {
            graphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            if (picture) graphics->DrawImage(picture.get(), client.left, client.top, width, height);
        }

        memoryDc.SetBkMode(TRANSPARENT);
        memoryDc.SetTextColor(m_textColor);
        HGDIOBJ previousFont = memoryDc.SelectObject(&m_font);
        RECT textRect = {client.left, client.top + kBannerTextTop, client.right, client.bottom};
        memoryDc.DrawText(m_text, &textRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        if (previousFont) memoryDc.SelectObject(previousFont);

        dc->BitBlt(0, 0, width, height, &memoryDc, 0, 0, SRCCOPY);
    }
    if (previousBitmap) memoryDc.SelectObject(previousBitmap);
}
