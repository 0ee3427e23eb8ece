#include "httpkit/body_range.h"

#include <cwctype>

namespace httpkit_detail {
namespace {

// Reads decimal digits at text[*at]; false when there are none or the number passes 64 bits.
bool ReadNumber(const std::wstring& text, size_t* at, uint64_t* value) {
    size_t start = *at;
    *value = 0;
    for (; *at < text.size() && text[*at] >= L'0' && text[*at] <= L'9'; ++*at) {
        if (*value > (UINT64_MAX - 9) / 10) return false;
        *value = *value * 10 + static_cast<uint64_t>(text[*at] - L'0');
    }
    return *at > start;
}

bool Expect(const std::wstring& text, size_t* at, wchar_t c) {
    if (*at >= text.size() || text[*at] != c) return false;
    ++*at;
    return true;
}

}  // namespace

bool EndedAtWineLimit(uint64_t got, uint64_t announced) { return got == kWineBodyLimit && announced > got; }

std::wstring RestOfBodyHeaders(uint64_t from, const std::wstring& validator) {
    return L"Range: bytes=" + std::to_wstring(from) + L"-\r\nIf-Range: " + validator;
}

bool ContentRangeIsRest(const std::wstring& contentRange, uint64_t from, uint64_t total) {
    size_t at = 0;
    while (at < contentRange.size() && contentRange[at] == L' ') ++at;
    const wchar_t unit[] = L"bytes ";
    for (const wchar_t* c = unit; *c; ++c, ++at) {
        if (at >= contentRange.size() || std::towlower(contentRange[at]) != *c) return false;
    }
    uint64_t first = 0, last = 0, length = 0;
    if (!ReadNumber(contentRange, &at, &first) || !Expect(contentRange, &at, L'-') ||
        !ReadNumber(contentRange, &at, &last) || !Expect(contentRange, &at, L'/') ||
        !ReadNumber(contentRange, &at, &length)) {
        return false;
    }
    while (at < contentRange.size() && contentRange[at] == L' ') ++at;
    return at == contentRange.size() && total > from && first == from && last == total - 1 && length == total;
}

std::wstring ChooseValidator(const std::wstring& etag, const std::wstring& lastModified) {
    bool strong = !etag.empty() && etag.compare(0, 2, L"W/") != 0;
    return strong ? etag : lastModified;
}

}  // namespace httpkit_detail
