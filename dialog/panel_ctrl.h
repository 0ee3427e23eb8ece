#pragma once
// The banner strip: the banner picture stretched over the whole panel with the product title on top.
#include "framework/cstring.h"
#include "framework/gdi.h"
#include "framework/wnd.h"

class PanelCtrl : public CWnd {
public:
    ~PanelCtrl() override;

    CBitmap m_bitmap;
    CFont m_font;
    CString m_text;
    COLORREF m_textColor = 0;

    // Composes the whole banner in memory and copies it to `dc` in one go.
    void Draw(CDC* dc);

protected:
    BOOL OnEraseBkgnd(CDC* dc);
    void OnPaint();
    void OnDestroy();

    DECLARE_MESSAGE_MAP()
};

// Name of the panel's window class, registered once per process.
extern CString g_panelClassName;

// Distance of the title's first line from the panel's top, in pixels.
constexpr int kBannerTextTop = 60;
