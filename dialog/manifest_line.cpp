#include "dialog/manifest_line.h"

#include "dialog/own_file_names.h"

#include <cwchar>
#include <limits>
#include <type_traits>

namespace {

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

wchar_t AsciiUpper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Compares the first `count` characters, ASCII letters without regard to case.
bool EqualsIgnoringCase(const wchar_t* text, const wchar_t* expected, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (AsciiUpper(text[i]) != AsciiUpper(expected[i])) return false;
        if (text[i] == L'\0') return true;
    }
    return true;
}

template <typename Int>
Int ReadSigned(const wchar_t* text)
{
    const wchar_t* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    using Magnitude = std::make_unsigned_t<Int>;
    const Magnitude limit = negative ? Magnitude(std::numeric_limits<Int>::max()) + 1u
                                     : Magnitude(std::numeric_limits<Int>::max());
    Magnitude magnitude = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        const Magnitude digit = static_cast<Magnitude>(*p - L'0');
        if (magnitude > (limit - digit) / 10)
            magnitude = limit;  // saturated; the remaining digits change nothing
        else
            magnitude = static_cast<Magnitude>(magnitude * 10 + digit);
    }
    return static_cast<Int>(negative ? static_cast<Magnitude>(0u - magnitude) : magnitude);
}

bool IsDeviceName(const std::wstring& base)
{
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* device : kDevices)
        if (base.size() == wcslen(device) && EqualsIgnoringCase(base.c_str(), device, base.size())) return true;
    if (base.size() != 4) return false;
    if (!EqualsIgnoringCase(base.c_str(), L"COM", 3) && !EqualsIgnoringCase(base.c_str(), L"LPT", 3)) return false;
    // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
    const wchar_t digit = base[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

std::wstring WithoutTrailingDotsAndSpaces(std::wstring text)
{
    while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) text.pop_back();
    return text;
}

// A download under either name would overwrite the run's log or the manifest it is reading.
bool NamesProgramFile(const CString& name)
{
    return CompareFileNames(name, kManifestFileName) == 0 || CompareFileNames(name, kLogFileName) == 0;
}

// A temporary file of the download of another entry may have this name: that download would delete
// it as left behind, or write under it.
bool NamesTemporaryFile(const CString& name)
{
    const std::wstring text = WithoutTrailingDotsAndSpaces(name.str());
    const size_t extension = wcslen(kTemporaryFileExtension);
    if (text.size() < extension) return false;
    const size_t digitsEnd = text.size() - extension;
    if (CompareStringOrdinal(text.c_str() + digitsEnd, static_cast<int>(extension), kTemporaryFileExtension,
                             static_cast<int>(extension), TRUE) != CSTR_EQUAL)
        return false;
    size_t digitsBegin = digitsEnd;
    while (digitsBegin > 0 && text[digitsBegin - 1] >= L'0' && text[digitsBegin - 1] <= L'9') --digitsBegin;
    return digitsBegin < digitsEnd && digitsBegin >= 2 && text[digitsBegin - 1] == kTemporaryFileMark;
}

// Half of a character (a surrogate without its partner) is no text: the system would turn it into
// another character on the way to the server, and the log would no longer be valid UTF-16.
bool HoldsLoneSurrogate(const CString& name)
{
    const std::wstring& text = name.str();
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t unit = text[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
            ++i;  // the low half of this pair
        }
    }
    return false;
}

// Short names look like DOWNLO~1.LOG on Windows and DOWN~HWU.LOG under Wine: at most eight characters,
// a "~" among them, and at most one dot followed by at most three. The "~" part is the system's own
// choice, so such a name cannot be told apart from the alias of a longer name, "downloader.log" included.
bool MayBeShortName(const CString& name)
{
    const std::wstring text = WithoutTrailingDotsAndSpaces(name.str());
    if (text.find(L'~') == std::wstring::npos) return false;
    const size_t dot = text.find(L'.');
    if (dot == std::wstring::npos) return text.size() <= 8;
    return dot <= 8 && text.size() - dot - 1 <= 3 && text.find(L'.', dot + 1) == std::wstring::npos;
}

}  // namespace

int64_t ReadSignedNumber64(const wchar_t* text)
{
    return ReadSigned<int64_t>(text);
}

int32_t ReadSignedNumber32(const wchar_t* text)
{
    return ReadSigned<int32_t>(text);
}

int32_t ParseCountLine(const wchar_t* line)
{
    if (!EqualsIgnoringCase(line, L"Files=", 6)) return 0;
    return ReadSignedNumber32(line + 6);
}

bool IsPlainFileName(const CString& name)
{
    const std::wstring& text = name.str();
    if (text.find_first_of(L"\\/:") != std::wstring::npos) return false;
    // Windows drops trailing dots and spaces from a path, so "..", "..." or " " would name the folder
    // itself or its parent, and "CON.txt . " would still be the console.
    const std::wstring trimmed = WithoutTrailingDotsAndSpaces(text);
    if (trimmed.empty()) return false;
    const std::wstring base = WithoutTrailingDotsAndSpaces(trimmed.substr(0, trimmed.find(L'.')));
    return !IsDeviceName(base);
}

bool ParseEntryLine(const wchar_t* line, ManifestEntry& entry)
{
    const wchar_t* equals = wcschr(line, L'=');
    if (!equals) return false;
    const wchar_t* numbers = equals + 1;
    const int64_t size = ReadSignedNumber64(numbers);
    const wchar_t* comma = wcschr(numbers, L',');
    if (!comma) return false;
    if (static_cast<uint32_t>(size) == 0) return false;
    CString name(line, static_cast<int>(equals - line));
    if (HoldsLoneSurrogate(name) || !IsPlainFileName(name) || NamesProgramFile(name) || NamesTemporaryFile(name) ||
        MayBeShortName(name))
        return false;
    entry.name = std::move(name);
    entry.size = static_cast<uint32_t>(size);
    entry.checksum = static_cast<uint32_t>(ReadSignedNumber64(comma + 1));
    return true;
}

int CompareFileNames(const CString& a, const CString& b)
{
    const std::wstring left = WithoutTrailingDotsAndSpaces(a.str());
    const std::wstring right = WithoutTrailingDotsAndSpaces(b.str());
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) -
           CSTR_EQUAL;
}
