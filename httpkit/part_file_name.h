// Names of the temporary files that bodies stream into: pure string logic, no file system.
#pragma once

#include <string>

namespace httpkit_detail {

// The name of temporary file number `number` (1 or more) for a file named `finalName`: the final
// name followed by "~<number>.part", the final name cut short so that the whole has no more
// characters than the final name, but never inside a character of two UTF-16 units and never
// shorter than its first whole character (so "a.bin" gets "a~1.part"). A temporary name is thus
// never longer than the longer of the final name and its first character with the suffix (at most
// 2 + 16 units): any name valid for the final file leaves room for its temporary file, and every
// temporary name tells which file it was for.
std::wstring PartFileName(const std::wstring& finalName, unsigned number);

// True when `candidate` is PartFileName(finalName, n) for some n, compared ignoring case as
// Windows compares file names.
bool IsPartFileNameOf(const std::wstring& candidate, const std::wstring& finalName);

}  // namespace httpkit_detail
