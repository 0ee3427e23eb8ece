// Bodies of 2 GiB and more under Wine: its WinHTTP reads Content-Length as a signed 32-bit number
// and ends every longer body cleanly after 2^31-1 bytes. The kit then asks for the rest with a
// range request that only the same file may answer. Pure string and number logic, no network.
#pragma once

#include <cstdint>
#include <string>

namespace httpkit_detail {

constexpr uint64_t kWineBodyLimit = 0x7FFFFFFF;

// True when a response that announced `announced` bytes ended cleanly after `got` because of that
// limit: exactly 2^31-1 bytes arrived of more. (On Windows a body is never cut there.)
bool EndedAtWineLimit(uint64_t got, uint64_t announced);

// The headers asking for the bytes from `from` to the end, only while the file still is the one
// that `validator` (its strong ETag, or else its Last-Modified date) names.
std::wstring RestOfBodyHeaders(uint64_t from, const std::wstring& validator);

// True when a Content-Range value says "bytes from-(total-1)/total": the rest of a body of `total`.
bool ContentRangeIsRest(const std::wstring& contentRange, uint64_t from, uint64_t total);

// Seconds since 1970 of an HTTP date in any of its three forms ("Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"); false when it is none of them.
bool ParseHttpDate(const std::wstring& text, int64_t* seconds);

// The validator to ask by, from a response's ETag, Last-Modified and Date headers: the ETag when it
// is strong, else the Last-Modified date when it is strong too: at least one second before the
// response's Date, so that no later change within the same second can share it. Empty, with *whyNone
// in words, when there is neither.
std::wstring ChooseValidator(const std::wstring& etag, const std::wstring& lastModified, const std::wstring& date,
                             std::wstring* whyNone);

}  // namespace httpkit_detail
