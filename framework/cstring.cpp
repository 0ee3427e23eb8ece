/*
 * Out-of-line members of CString over its std::wstring: searches return -1 and substrings an empty
 * string for indexes outside the text instead of throwing, the trims strip what iswspace classes
 * as white space, and LoadString reads a string resource from the executable of the process.
 */
#include "framework/cstring.h"

#include <cwctype>

int CString::Find(wchar_t ch, int start) const {
    // A start equal to the length is accepted and simply finds nothing.
    if (start < 0 || start > GetLength()) return -1;
    size_t at = m_text.find(ch, start);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const wchar_t* text, int start) const {
    if (!text || start < 0 || start > GetLength()) return -1;
    size_t at = m_text.find(text, start);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(wchar_t ch) const {
    size_t at = m_text.rfind(ch);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
    if (count <= 0) return CString();
    // substr clamps a count past the end, so Left(100) of "abc" gives "abc".
    return CString(m_text.substr(0, count));
}

CString CString::Mid(int first) const {
    // A negative start reads from the beginning: Mid(-2) of "abc" gives "abc".
    if (first < 0) first = 0;
    if (first >= GetLength()) return CString();
    return CString(m_text.substr(first));
}

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    // Mid(-2, 3) of "abcdef" gives "abc"; a count past the end is clamped by substr.
    if (first >= GetLength() || count <= 0) return CString();
    return CString(m_text.substr(first, count));
}

CString CString::Right(int count) const {
    if (count <= 0) return CString();
    // A count at or above the length returns the whole text.
    if (count >= GetLength()) return *this;
    return CString(m_text.substr(m_text.size() - count));
}

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_text.size() && iswspace(m_text[i])) ++i;
    m_text.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_text.size();
    while (n > 0 && iswspace(m_text[n - 1])) --n;
    m_text.resize(n);
    return *this;
}

int CString::Remove(wchar_t ch) {
    // The count removed is the size difference: "a.b.c" without '.' gives "abc" and 2.
    size_t before = m_text.size();
    std::wstring kept;
    for (wchar_t c : m_text)
        if (c != ch) kept += c;
    m_text.swap(kept);
    return static_cast<int>(before - m_text.size());
}

BOOL CString::LoadString(UINT id) {
    const wchar_t* resource = nullptr;
    // With a zero buffer size LoadStringW hands back a pointer into the resource itself.
    int length = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&resource), 0);
    // A failed load also empties the text, so the old value never survives.
    if (length <= 0 || !resource) {
        m_text.clear();
        return FALSE;
    }
    // The resource text need not end with a null, so the returned length bounds the copy.
    m_text.assign(resource, length);
    return TRUE;
}

HINSTANCE AfxGetResourceHandle() {
    // With a null module name this is the executable that started the process, not a DLL.
    return GetModuleHandleW(nullptr);
}
