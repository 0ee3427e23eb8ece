/*
 * Derives the product title and download URL from the program's file name. The text between the
 * first two underscores is a product code, which is looked up in string-table rows of the form
 * "code,name". The remainder, split at underscores, becomes URL folder segments, and the last
 * segment must begin with four digits. Failures are returned as a string id in errorId, not as a
 * partial result.
 */
#include "launcher/product_identity.h"

#include "resources/resource.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

constexpr int kMaxPathChars = 259;
constexpr int kMaxFileNameChars = 255;
constexpr int kMaxProductRowChars = 299;

bool IsDecimalDigit(wchar_t ch) {
    return ch >= L'0' && ch <= L'9';
}

wchar_t AsciiLower(wchar_t ch) {
    return (ch >= L'A' && ch <= L'Z') ? static_cast<wchar_t>(ch - L'A' + L'a') : ch;
}

bool EqualIgnoringAsciiCase(const CString& a, const CString& b) {
    if (a.GetLength() != b.GetLength()) return false;
    for (int i = 0; i < a.GetLength(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// The name of the first product-table row whose code matches, or empty text.
CString LookUpProductName(const CString& code, const StringLoader& loadString) {
    for (UINT id = IDS_PRODUCT_FIRST; id <= IDS_PRODUCT_LAST; ++id) {
        // A missing string loads empty, has no comma and is skipped like any row without one.
        CString row = loadString(id).Left(kMaxProductRowChars);
        int comma = row.Find(L',');
        if (comma < 0) continue;
        if (EqualIgnoringAsciiCase(row.Left(comma), code)) return row.Mid(comma + 1).Trim();
    }
    return CString();
}

std::vector<CString> SplitSegments(CString rest) {
    std::vector<CString> segments;
    // "a__b" yields "a", "", "b"; a trailing underscore adds no empty final segment.
    while (!rest.IsEmpty()) {
        int underscore = rest.Find(L'_');
        if (underscore < 0) {
            segments.push_back(rest);
            break;
        }
        segments.push_back(rest.Left(underscore));
        rest = rest.Mid(underscore + 1);
    }
    return segments;
}

// The number formed by the leading digits, saturating at INT_MAX.
int LeadingNumber(const CString& text) {
    long long value = 0;
    for (int i = 0; i < text.GetLength() && IsDecimalDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - L'0');
        // Stopping once past INT_MAX keeps the later int cast in range.
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

}  // namespace

CString ProgramPath(const wchar_t* commandLine, const CString& modulePath) {
    // A non-empty command line is taken whole as the path, not parsed into arguments.
    if (commandLine && *commandLine) return CString(commandLine).Left(kMaxPathChars);
    return modulePath.Left(kMaxPathChars);
}

CString FileNamePart(const CString& path) {
    CString name = path;
    // Dropping a drive prefix first makes "C:name.exe" give "name".
    if (name.GetLength() >= 2 && name[1] == L':') name = name.Mid(2);
    int slash = std::max(name.ReverseFind(L'\\'), name.ReverseFind(L'/'));
    if (slash >= 0) name = name.Mid(slash + 1);
    int dot = name.ReverseFind(L'.');
    if (dot >= 0) name = name.Left(dot);
    if (name.GetLength() > kMaxFileNameChars) return CString();
    return name;
}

ProductIdentity IdentifyProduct(const CString& path, const StringLoader& loadString) {
    ProductIdentity result;
    CString name = FileNamePart(path);

    int first = name.Find(L'_');
    int second = first < 0 ? -1 : name.Find(L'_', first + 1);
    if (second < 0) {
        result.errorId = IDS_UNKNOWN_PRODUCT;
        return result;
    }
    CString code = name.Mid(first + 1, second - first - 1).Trim();
    CString productName = LookUpProductName(code, loadString);
    if (productName.IsEmpty()) {
        result.errorId = IDS_UNKNOWN_PRODUCT;
        return result;
    }

    std::vector<CString> segments = SplitSegments(name.Mid(second + 1));
    if (segments.empty()) {
        result.errorId = IDS_BAD_FILENAME;
        return result;
    }
    const CString& version = segments.back();
    bool fourDigits = version.GetLength() >= 4;
    for (int i = 0; fourDigits && i < 4; ++i) fourDigits = IsDecimalDigit(version[i]);
    // "2304" gives 23 and 4; "2304b" also passes and is rewritten as "2304"; "23045" gives 230 and
    // is rejected.
    int value = fourDigits ? LeadingNumber(version) : 0;
    int major = value / 100;
    int minor = value % 100;
    if (!fourDigits || major < 20 || major > 90) {
        result.errorId = IDS_BAD_FILENAME;
        return result;
    }
    segments.back().Format(L"%02d%02d", major, minor);

    CString versionText;
    versionText.Format(loadString(IDS_TITLE_FORMAT), major + 2000, major, minor);
    result.title = productName + L" " + versionText;

    result.url = loadString(IDS_BASE_URL);
    // A slash is added after a non-empty base only; an empty base leaves the URL starting at the
    // code.
    if (!result.url.IsEmpty() && result.url[result.url.GetLength() - 1] != L'/') result.url += L'/';
    result.url += code + L"/";
    for (CString segment : segments) {
        segment.Trim();
        // Slashes and backslashes are removed so that each segment adds exactly one folder level
        // to the URL.
        segment.Remove(L'/');
        segment.Remove(L'\\');
        result.url += segment + L"/";
    }
    return result;
}
