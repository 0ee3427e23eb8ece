/*
 * Implements the owning GDI wrappers. CGdiObject holds one object handle and deletes it when it is
 * replaced or destroyed. CDC uses m_created to record whether it made its context itself. A
 * context taken by Attach is borrowed, and DeleteDC never deletes it. CClientDC and CPaintDC
 * attach a context from GetDC or BeginPaint and hand it back with ReleaseDC or EndPaint in their
 * destructors.
 */
#include "framework/gdi.h"

#include "framework/wnd.h"

BOOL CGdiObject::Attach(HGDIOBJ object) {
    if (!object) return FALSE;
    // A null handle is refused before this point, so a failed create keeps whatever object was
    // already held.
    DeleteObject();
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) return FALSE;
    BOOL deleted = ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return deleted;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                       BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                       BYTE pitchAndFamily, const wchar_t* faceName) {
    return Attach(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                                outPrecision, clipPrecision, quality, pitchAndFamily, faceName));
}

CDC::~CDC() {
    DeleteDC();
}

BOOL CDC::Attach(HDC dc) {
    m_hDC = dc;
    m_created = false;
    return dc != nullptr;
}

HDC CDC::Detach() {
    HDC dc = m_hDC;
    m_hDC = nullptr;
    m_created = false;
    return dc;
}

BOOL CDC::CreateCompatibleDC(CDC* model) {
    DeleteDC();
    m_hDC = ::CreateCompatibleDC(model ? model->m_hDC : nullptr);
    m_created = m_hDC != nullptr;
    return m_created;
}

BOOL CDC::DeleteDC() {
    // Borrowed contexts (m_created false) are left alone, which lets the client and paint contexts
    // release theirs in their own way.
    if (!m_hDC || !m_created) return FALSE;
    BOOL deleted = ::DeleteDC(m_hDC);
    m_hDC = nullptr;
    m_created = false;
    return deleted;
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(wnd ? wnd->GetSafeHwnd() : nullptr) {
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC() {
    HDC dc = Detach();
    if (dc) ::ReleaseDC(m_hWnd, dc);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->GetSafeHwnd()) {
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC() {
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}
