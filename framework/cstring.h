#pragma once
// CString: the wide string class of our class-library layer. Holds UTF-16 text by value.
#include "framework/format.h"

#include <windows.h>

#include <string>

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : m_text(text ? text : L"") {}
    CString(const wchar_t* text, int length) : m_text(text ? std::wstring(text, length) : std::wstring()) {}
    CString(const std::wstring& text) : m_text(text) {}
    CString(std::wstring&& text) : m_text(std::move(text)) {}

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    const wchar_t* GetString() const { return m_text.c_str(); }
    operator const wchar_t*() const { return m_text.c_str(); }
    const std::wstring& str() const { return m_text; }
    wchar_t operator[](int index) const { return m_text[index]; }

    CString& operator=(const wchar_t* text) { m_text = text ? text : L""; return *this; }
    CString& operator+=(const CString& other) { m_text += other.m_text; return *this; }
    CString& operator+=(const wchar_t* text) { if (text) m_text += text; return *this; }
    CString& operator+=(wchar_t ch) { m_text += ch; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_text + b.m_text); }
    friend CString operator+(const CString& a, const wchar_t* b) { return CString(a.m_text + (b ? b : L"")); }
    friend CString operator+(const wchar_t* a, const CString& b) { return CString((a ? a : L"") + b.m_text); }
    friend CString operator+(const CString& a, wchar_t b) { return CString(a.m_text + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.m_text == (b ? b : L""); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const wchar_t* b) { return !(a == b); }

    // Index of the first `ch` (or text) at or after `start`, or -1.
    int Find(wchar_t ch, int start = 0) const;
    int Find(const wchar_t* text, int start = 0) const;
    int ReverseFind(wchar_t ch) const;

    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Right(int count) const;

    // White space as the system classes it (blank, tab, line breaks, ...).
    CString& Trim() { return TrimRight().TrimLeft(); }
    CString& TrimLeft();
    CString& TrimRight();
    int Remove(wchar_t ch);

    // Loads string `id` from the program's resources; a missing string leaves the text empty.
    BOOL LoadString(UINT id);

    template <typename... Args>
    void Format(const wchar_t* format, const Args&... args) {
        m_text = FormatText(format, {FormatArg(args)...});
    }
    template <typename... Args>
    void AppendFormat(const wchar_t* format, const Args&... args) {
        m_text += FormatText(format, {FormatArg(args)...});
    }

private:
    std::wstring m_text;
};

// Resource module the class library loads strings, dialogs, icons and bitmaps from.
HINSTANCE AfxGetResourceHandle();
