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

namespace {

// Selects a GDI object into a device context and selects the previous one back when it goes.
class ScopedSelection {
public:
    ScopedSelection(CDC& dc, CGdiObject& object) : m_dc(dc), m_previous(dc.SelectObject(&object)) {}
    ~ScopedSelection() {
        if (m_previous) m_dc.SelectObject(m_previous);
    }
    ScopedSelection(const ScopedSelection&) = delete;
    ScopedSelection& operator=(const ScopedSelection&) = delete;

private:
    CDC& m_dc;
    HGDIOBJ m_previous;
};

}  // namespace

void PanelCtrl::Draw(CDC* dc) {
    RECT client = {};
    GetClientRect(&client);
    int width = client.right - client.left;
    int height = client.bottom - client.top;

    // Released in reverse order of declaration: the GDI+ graphics and picture first, then the memory
    // bitmap, selected out of the memory context before it is deleted, and the memory context last.
    CDC memoryDc;
    CBitmap memoryBitmap;
    memoryBitmap.CreateCompatibleBitmap(dc, width, height);
    memoryDc.CreateCompatibleDC(dc);
    ScopedSelection bitmapSelected(memoryDc, memoryBitmap);

    std::unique_ptr<Gdiplus::Bitmap> picture(
        Gdiplus::Bitmap::FromHBITMAP(static_cast<HBITMAP>(m_bitmap.GetSafeHandle()), nullptr));
    std::unique_ptr<Gdiplus::Graphics> graphics(Gdiplus::Graphics::FromHDC(memoryDc));
    if (graphics) {
        graphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        if (picture) graphics->DrawImage(picture.get(), client.left, client.top, width, height);
    }

    memoryDc.SetBkMode(TRANSPARENT);
    memoryDc.SetTextColor(m_textColor);
    {
        ScopedSelection fontSelected(memoryDc, m_font);
        RECT textRect = {client.left, client.top + kBannerTextTop, client.right, client.bottom};
        memoryDc.DrawText(m_text, &textRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    }

    dc->BitBlt(0, 0, width, height, &memoryDc, 0, 0, SRCCOPY);
}
