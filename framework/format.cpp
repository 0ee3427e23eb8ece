/*
 * A printf-style formatter over FormatArg values. FormatText walks the format, reads flags, width
 * and precision (a '*' takes them from the argument list), skips size prefixes, builds each
 * conversion's text with Digits or Floating and pads it with Pad. Arguments are converted by the
 * As functions whatever their kind, so a mismatched argument prints a converted number or empty
 * text, and a missing one reads as 0.
 */
#include "framework/format.h"

#include "framework/cstring.h"

#include <cstdio>
#include <cwctype>
#include <vector>

FormatArg::FormatArg(const CString& v) : m_kind(Kind::Text), m_text(v.GetString()) {}

// A text argument under a numeric conversion reads as 0; a floating value is truncated toward
// zero.
long long FormatArg::AsSigned() const {
    switch (m_kind) {
    case Kind::Signed: return m_signed;
    case Kind::Unsigned: return static_cast<long long>(m_unsigned);
    case Kind::Floating: return static_cast<long long>(m_floating);
    case Kind::Text: return 0;
    }
    return 0;
}

unsigned long long FormatArg::AsUnsigned() const {
    // A signed -1 becomes all ones here, which %u then cuts to 32 bits as 4294967295.
    return m_kind == Kind::Unsigned ? m_unsigned : static_cast<unsigned long long>(AsSigned());
}

double FormatArg::AsFloating() const {
    switch (m_kind) {
    case Kind::Floating: return m_floating;
    case Kind::Unsigned: return static_cast<double>(m_unsigned);
    default: return static_cast<double>(AsSigned());
    }
}

const wchar_t* FormatArg::AsText() const {
    // A null text prints "(null)"; a number under %s prints nothing.
    return m_kind == Kind::Text ? (m_text ? m_text : L"(null)") : L"";
}

namespace {

struct Conversion {
    bool leftAlign = false;
    bool zeroPad = false;
    bool plusSign = false;
    bool spaceSign = false;
    int width = 0;
    // -1 means no precision was written; a bare "." sets 0.
    int precision = -1;
};

void Pad(std::wstring& out, const std::wstring& body, const Conversion& conversion, bool numeric) {
    int fill = conversion.width - static_cast<int>(body.size());
    if (fill <= 0) {
        out += body;
    } else if (conversion.leftAlign) {
        out += body;
        out.append(fill, L' ');
    } else if (conversion.zeroPad && numeric) {
        // Zeros go between the sign and the digits.
        size_t signLen = (!body.empty() && (body[0] == L'-' || body[0] == L'+' || body[0] == L' ')) ? 1 : 0;
        out += body.substr(0, signLen);
        out.append(fill, L'0');
        out += body.substr(signLen);
    } else {
        out.append(fill, L' ');
        out += body;
    }
}

std::wstring Digits(unsigned long long value, unsigned base, bool upper, int precision) {
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    std::wstring digits;
    // The do-while makes 0 still give the digit "0".
    do {
        digits.insert(digits.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    // As in printf, a precision of 0 prints no digits for 0: "%.0d" of 0 gives only its padding.
    if (precision == 0 && digits == L"0") digits.clear();
    // Precision is the minimum digit count: "%.4x" of 255 gives "00ff".
    if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), L'0');
    return digits;
}

std::wstring Floating(double value, const Conversion& conversion) {
    char buffer[512];
    // No precision means 6 decimals; larger requests are capped at 100.
    int precision = conversion.precision < 0 ? 6 : (conversion.precision > 100 ? 100 : conversion.precision);
    std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    std::wstring text(buffer, buffer + std::char_traits<char>::length(buffer));
    // snprintf already writes the minus sign, so '+' or ' ' goes only before non-negative values.
    if (value >= 0 && conversion.plusSign) text.insert(0, 1, L'+');
    else if (value >= 0 && conversion.spaceSign) text.insert(0, 1, L' ');
    return text;
}

}  // namespace

std::wstring FormatText(const wchar_t* format, std::initializer_list<FormatArg> args) {
    std::wstring out;
    if (!format) return out;
    std::vector<const FormatArg*> list;
    for (const FormatArg& a : args) list.push_back(&a);
    size_t next = 0;
    // Static so the reference take returns stays valid; arguments past the end of the list read as
    // 0.
    static const FormatArg kMissing(0);
    auto take = [&]() -> const FormatArg& { return next < list.size() ? *list[next++] : kMissing; };

    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out += *p;
            continue;
        }
        const wchar_t* start = p++;
        if (*p == L'%') {
            out += L'%';
            continue;
        }
        Conversion conversion;
        for (;; ++p) {
            if (*p == L'-') conversion.leftAlign = true;
            else if (*p == L'0') conversion.zeroPad = true;
            else if (*p == L'+') conversion.plusSign = true;
            else if (*p == L' ') conversion.spaceSign = true;
            else if (*p == L'#') {}
            else break;
        }
        if (*p == L'*') {
            // The width argument is taken before the value it applies to.
            conversion.width = static_cast<int>(take().AsSigned());
            ++p;
        }
        while (iswdigit(*p)) conversion.width = conversion.width * 10 + (*p++ - L'0');
        if (*p == L'.') {
            ++p;
            conversion.precision = 0;
            if (*p == L'*') {
                conversion.precision = static_cast<int>(take().AsSigned());
                ++p;
            }
            while (iswdigit(*p)) conversion.precision = conversion.precision * 10 + (*p++ - L'0');
        }
        while (*p == L'l' || *p == L'h' || *p == L'L' || *p == L'w' || *p == L'z') ++p;
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') p += 3;

        bool numeric = true;
        std::wstring body;
        switch (*p) {
        case L'd':
        case L'i': {
            // %d keeps 32 bits: 5000000000 prints as 705032704.
            long long v = static_cast<int32_t>(take().AsSigned());
            // Negating in unsigned arithmetic gives the magnitude of any negative value without
            // signed overflow.
            unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
            body = Digits(magnitude, 10, false, conversion.precision);
            if (v < 0) body.insert(0, 1, L'-');
            else if (conversion.plusSign) body.insert(0, 1, L'+');
            else if (conversion.spaceSign) body.insert(0, 1, L' ');
            break;
        }
        // %u, %x and %X cut the value to 32 bits as well.
        case L'u': body = Digits(static_cast<uint32_t>(take().AsUnsigned()), 10, false, conversion.precision); break;
        case L'x': body = Digits(static_cast<uint32_t>(take().AsUnsigned()), 16, false, conversion.precision); break;
        case L'X': body = Digits(static_cast<uint32_t>(take().AsUnsigned()), 16, true, conversion.precision); break;
        case L'f':
        case L'F': body = Floating(take().AsFloating(), conversion); break;
        case L'c': body.assign(1, static_cast<wchar_t>(take().AsUnsigned())); numeric = false; break;
        case L's':
        case L'S': {
            body = take().AsText();
            // Precision limits the characters: "%.3s" of "abcdef" gives "abc".
            if (conversion.precision >= 0 && static_cast<int>(body.size()) > conversion.precision) body.resize(conversion.precision);
            numeric = false;
            break;
        }
        case L'\0':
            // A format ending in the middle of a conversion copies that partial text and stops
            // there.
            out.append(start, p);
            return out;
        default:
            // Not a conversion we know: keep the text as written.
            out.append(start, p + 1);
            continue;
        }
        // As in printf, a precision on an integer turns off zero padding: "%08.3d" of 5 gives five
        // spaces then "005"; text and %c never zero-pad.
        if (conversion.precision >= 0 && numeric && *p != L'f' && *p != L'F') conversion.zeroPad = false;
        Pad(out, body, conversion, numeric);
    }
    return out;
}
