/*
 * Parses the HTTP pieces needed to ask a server for the rest of a body. ChooseValidator picks a
 * strong ETag, or a Last-Modified date that ParseHttpDate shows to lie at least a second before
 * the response's Date. RestOfBodyHeaders then builds the Range and If-Range lines, and
 * ContentRangeIsRest confirms that the reply covers exactly the missing bytes. The small readers
 * advance a shared index and return false at the first mismatch.
 */
#include "httpkit/body_range.h"

#include <cwctype>

namespace httpkit_detail {
namespace {

// Reads decimal digits at text[*at]; false when there are none or the number passes 64 bits.
bool ReadNumber(const std::wstring& text, size_t* at, uint64_t* value) {
    size_t start = *at;
    *value = 0;
    for (; *at < text.size() && text[*at] >= L'0' && text[*at] <= L'9'; ++*at) {
        // Stops before multiplying whenever value * 10 + 9 could pass UINT64_MAX, so the result
        // never wraps.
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

// Reads exactly `digits` decimal digits (or, with digits 0, one or two).
bool ReadDigits(const std::wstring& text, size_t* at, size_t digits, int* value) {
    size_t start = *at;
    size_t most = digits ? digits : 2;
    *value = 0;
    // With digits 0, at most two digits are read, so a day such as 6 or 06 fits and a third digit
    // is left for the next reader.
    while (*at < text.size() && *at - start < most && text[*at] >= L'0' && text[*at] <= L'9') {
        *value = *value * 10 + (text[*at] - L'0');
        ++*at;
    }
    return digits ? *at - start == digits : *at > start;
}

bool ReadLetters(const std::wstring& text, size_t* at, std::wstring* word) {
    size_t start = *at;
    while (*at < text.size() && std::iswalpha(text[*at])) ++*at;
    *word = text.substr(start, *at - start);
    return *at > start;
}

void SkipSpaces(const std::wstring& text, size_t* at) {
    while (*at < text.size() && text[*at] == L' ') ++*at;
}

// 1..12 for "Jan".."Dec" (exactly so, as HTTP dates write them); 0 for anything else.
int MonthNumber(const std::wstring& name) {
    const wchar_t* months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                               L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    for (int i = 0; i < 12; ++i) {
        if (name == months[i]) return i + 1;
    }
    return 0;
}

bool ReadClock(const std::wstring& text, size_t* at, int* hour, int* minute, int* second) {
    return ReadDigits(text, at, 2, hour) && Expect(text, at, L':') && ReadDigits(text, at, 2, minute) &&
           Expect(text, at, L':') && ReadDigits(text, at, 2, second) && *hour < 24 && *minute < 60 && *second < 61;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t DaysFromEpoch(int64_t year, int month, int day) {
    // Counts years from March so the leap day falls at the end. For example, 1970-01-01 becomes
    // year 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and
    // 4*146097+135080-719468 gives 0.
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

// True only when exactly kWineBodyLimit bytes arrived while the announced length was larger.
bool EndedAtWineLimit(uint64_t got, uint64_t announced) { return got == kWineBodyLimit && announced > got; }

// For example, from 1000 yields an open-ended Range of bytes=1000- and copies the validator
// verbatim. The two lines are joined by CRLF, with none after the last.
std::wstring RestOfBodyHeaders(uint64_t from, const std::wstring& validator) {
    return L"Range: bytes=" + std::to_wstring(from) + L"-\r\nIf-Range: " + validator;
}

bool ContentRangeIsRest(const std::wstring& contentRange, uint64_t from, uint64_t total) {
    size_t at = 0;
    while (at < contentRange.size() && contentRange[at] == L' ') ++at;
    const wchar_t unit[] = L"bytes ";
    // The unit is matched case-insensitively, so "Bytes " also passes.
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
    // For example, from 1000 and total 5000 accept only "bytes 1000-4999/5000". The check total >
    // from also keeps total - 1 from wrapping at 0.
    return at == contentRange.size() && total > from && first == from && last == total - 1 && length == total;
}

bool ParseHttpDate(const std::wstring& text, int64_t* seconds) {
    size_t at = 0;
    std::wstring weekday, monthName;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    SkipSpaces(text, &at);
    if (!ReadLetters(text, &at, &weekday)) return false;
    if (Expect(text, &at, L',')) {
        SkipSpaces(text, &at);
        if (!ReadDigits(text, &at, 0, &day)) return false;
        if (Expect(text, &at, L'-')) {
            // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is read as 1970-2069.
            if (!ReadLetters(text, &at, &monthName) || !Expect(text, &at, L'-') || !ReadDigits(text, &at, 2, &year)) {
                return false;
            }
            // For example, 94 becomes 1994 and 05 becomes 2005.
            year += year < 70 ? 2000 : 1900;
        } else if (!Expect(text, &at, L' ') || !ReadLetters(text, &at, &monthName) || !Expect(text, &at, L' ') ||
                   !ReadDigits(text, &at, 4, &year)) {
            return false;
        }
        if (!Expect(text, &at, L' ') || !ReadClock(text, &at, &hour, &minute, &second)) return false;
        if (!Expect(text, &at, L' ') || text.compare(at, 3, L"GMT") != 0) return false;
        at += 3;
    } else {
        // asctime: "Sun Nov  6 08:49:37 1994"
        if (!Expect(text, &at, L' ') || !ReadLetters(text, &at, &monthName)) return false;
        SkipSpaces(text, &at);
        if (!ReadDigits(text, &at, 0, &day) || !Expect(text, &at, L' ') ||
            !ReadClock(text, &at, &hour, &minute, &second) || !Expect(text, &at, L' ') ||
            !ReadDigits(text, &at, 4, &year)) {
            return false;
        }
    }
    SkipSpaces(text, &at);
    month = MonthNumber(monthName);
    // The month must be an exact English abbreviation and the day must lie in 1 to 31. Any text
    // left after the trailing spaces rejects the date.
    if (at != text.size() || month == 0 || day < 1 || day > 31) return false;
    *seconds = DaysFromEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

std::wstring ChooseValidator(const std::wstring& etag, const std::wstring& lastModified, const std::wstring& date,
                             std::wstring* whyNone) {
    // A weak ETag starts with W/ and is passed over here, since If-Range needs a strong validator.
    if (!etag.empty() && etag.compare(0, 2, L"W/") != 0) return etag;
    if (lastModified.empty()) {
        *whyNone = L"the server gave no strong ETag and no Last-Modified date to ask for the rest by";
        return std::wstring();
    }
    int64_t modified = 0, answered = 0;
    if (!ParseHttpDate(lastModified, &modified)) {
        *whyNone = L"the server gave no strong ETag, and its Last-Modified date \"" + lastModified + L"\" cannot be read";
        return std::wstring();
    }
    if (!ParseHttpDate(date, &answered)) {
        *whyNone = L"the server gave no strong ETag, and no Date to show that its Last-Modified date (" +
                   lastModified + L") is a strong validator";
        return std::wstring();
    }
    // Rejects modified >= answered. With a Last-Modified of 12:00:00, a Date of 12:00:00 fails and
    // 12:00:01 passes, because a change within the same second would not move the date.
    if (modified > answered - 1) {
        *whyNone = L"the server gave no strong ETag, and its Last-Modified date (" + lastModified +
                   L") is not at least one second before the response's Date (" + date +
                   L"): the file may have changed within that second";
        return std::wstring();
    }
    return lastModified;
}

}  // namespace httpkit_detail
