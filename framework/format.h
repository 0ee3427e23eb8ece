#pragma once
// printf-style formatting over wide text, type-checked at the call site:
// "%s" takes wide text, "%d"/"%i" a signed and "%u" an unsigned 32-bit integer,
// "%x"/"%X" hex, "%c" a character, "%f" a floating value, "%%" one percent sign.
// Flags '-', '0', '+', ' ', a width and a precision are honoured.
#include <cstdint>
#include <initializer_list>
#include <string>

class CString;

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Floating, Text };

    FormatArg(int v) : m_kind(Kind::Signed), m_signed(v) {}
    FormatArg(long v) : m_kind(Kind::Signed), m_signed(v) {}
    FormatArg(long long v) : m_kind(Kind::Signed), m_signed(v) {}
    FormatArg(unsigned v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    FormatArg(unsigned long v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    FormatArg(unsigned long long v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    FormatArg(double v) : m_kind(Kind::Floating), m_floating(v) {}
    FormatArg(const wchar_t* v) : m_kind(Kind::Text), m_text(v) {}
    FormatArg(const std::wstring& v) : m_kind(Kind::Text), m_text(v.c_str()) {}
    FormatArg(const CString& v);

    Kind kind() const { return m_kind; }
    long long AsSigned() const;
    unsigned long long AsUnsigned() const;
    double AsFloating() const;
    const wchar_t* AsText() const;

private:
    Kind m_kind;
    long long m_signed = 0;
    unsigned long long m_unsigned = 0;
    double m_floating = 0.0;
    const wchar_t* m_text = nullptr;
};

// Formats `format` with `args`; a conversion without an argument reads as 0 or empty text.
std::wstring FormatText(const wchar_t* format, std::initializer_list<FormatArg> args);
