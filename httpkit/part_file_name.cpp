/*
 * Builds the temporary names that bodies stream into and tells whether a name is one of them.
 * PartFileName shortens the final name so that the name plus "~N.part" stays within the final
 * name's length. IsPartFileNameOf reads the number back out of a candidate, rebuilds the name that
 * number would give, and compares the two ignoring case.
 */
#include "httpkit/part_file_name.h"

#include <windows.h>

#include <algorithm>

namespace httpkit_detail {
namespace {

const wchar_t kExtension[] = L".part";
// The array holds the terminating null, so 6 elements less 1 gives the 5 characters of ".part".
constexpr size_t kExtensionLength = sizeof kExtension / sizeof kExtension[0] - 1;

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

std::wstring PartFileName(const std::wstring& finalName, unsigned number) {
    std::wstring suffix = L"~" + std::to_wstring(number) + kExtension;
    // "movie.mkv" (9) with "~1.part" (7) keeps 2 and gives "mo~1.part". "a.bin" (5) is not longer
    // than the suffix, so it keeps 1 and gives "a~1.part".
    size_t keep = finalName.size() > suffix.size() ? finalName.size() - suffix.size() : 1;
    keep = std::min(keep, finalName.size());
    // Never keep half of a character that takes two UTF-16 units: drop it, unless it is the first
    // character, which stays whole.
    if (keep < finalName.size() && IsHighSurrogate(finalName[keep - 1]) && IsLowSurrogate(finalName[keep]))
        keep += keep == 1 ? 1 : -1;
    return finalName.substr(0, keep) + suffix;
}

bool IsPartFileNameOf(const std::wstring& candidate, const std::wstring& finalName) {
    if (candidate.size() <= kExtensionLength + 2) return false;
    size_t digitsEnd = candidate.size() - kExtensionLength;
    size_t tilde = candidate.rfind(L'~', digitsEnd - 1);
    // At least one digit and at most 10, the digit count of the largest unsigned 32-bit number.
    // This also keeps `number` below overflow.
    if (tilde == std::wstring::npos || tilde + 1 == digitsEnd || digitsEnd - tilde - 1 > 10) return false;
    unsigned long long number = 0;
    for (size_t i = tilde + 1; i < digitsEnd; ++i) {
        wchar_t c = candidate[i];
        if (c < L'0' || c > L'9') return false;
        number = number * 10 + static_cast<unsigned>(c - L'0');
    }
    // A leading zero is refused because PartFileName never writes one. The ".part" ending and the
    // cut name are checked only by the comparison with the rebuilt name.
    if (number == 0 || number > 0xFFFFFFFFu || candidate[tilde + 1] == L'0') return false;
    return SameIgnoringCase(candidate, PartFileName(finalName, static_cast<unsigned>(number)));
}

}  // namespace httpkit_detail
