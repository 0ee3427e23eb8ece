/*
 * Holds the start-up's small, stateless rules: an atoi-like integer reader that saturates, the
 * banner colour read from "R,G,B" text, a folder's drive prefix, and the log line cut to the
 * longest message length.
 */
#include "launcher/start_up_values.h"

#include <climits>
#include <cwctype>

namespace {

// Reads a decimal number the way atoi does, saturating at the 32-bit limits.
int ReadInteger(const wchar_t* text) {
    while (iswspace(*text)) ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
    long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        // Capping at INT_MAX + 1 keeps long digit runs from overflowing. It also lets
        // "-2147483648" come out as exactly INT_MIN, while "2147483648" is clamped to INT_MAX
        // below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

COLORREF ParseBannerColor(const wchar_t* text) {
    if (!text) return 0;
    unsigned red = static_cast<unsigned>(ReadInteger(text)) & 0xFF;
    unsigned green = 0;
    unsigned blue = 0;
    const wchar_t* comma = wcschr(text, L',');
    if (comma) {
        green = static_cast<unsigned>(ReadInteger(comma + 1)) & 0xFF;
        const wchar_t* second = wcschr(comma + 1, L',');
        if (second) blue = static_cast<unsigned>(ReadInteger(second + 1)) & 0xFF;
    }
    // Red takes the low byte, so "255,128,0" gives 0x000080FF and "-1" alone gives red 255.
    return red | (green << 8) | (blue << 16);
}

CString DriveOf(const CString& folder) {
    if (folder.GetLength() >= 2 && folder[1] == L':') return folder.Left(2);
    return CString();
}

CString FormatLogLine(int hour, int minute, int second, const CString& message) {
    CString line;
    line.Format(L"%02d:%02d:%02d %s", hour, minute, second, message);
    return line.Left(kMaxMessageChars);
}
