#pragma once
// The lines of a manifest: the count line "Files=N" and the entry lines "name=size,checksum".
#include "framework/cstring.h"

#include <cstdint>

// Signed decimal numbers: leading white space is skipped, then an optional sign and the digits up to the
// first other character; no digits read as 0, and a value beyond the range saturates at the nearest bound.
int64_t ReadSignedNumber64(const wchar_t* text);
int32_t ReadSignedNumber32(const wchar_t* text);

// The number of entries announced by the first line, or 0 when it does not begin with "Files="
// (any letter case). It can be negative; callers treat 0 or less as "no entries".
int32_t ParseCountLine(const wchar_t* line);

// True when `name` can only mean a plain file directly inside the folder it is appended to: not empty,
// no folder separator or drive/stream colon, not made of dots and spaces only ("." and ".."), and not a
// device name such as CON or LPT1 (with or without an extension).
bool IsPlainFileName(const CString& name);

struct ManifestEntry {
    CString name;
    uint32_t size = 0;
    uint32_t checksum = 0;
};

// Reads "name=size,checksum". The name is the text before the first "=", spaces included; size and
// checksum keep the low 32 bits of their numbers. False for a line without "=", without "," after it,
// with a size whose low 32 bits are 0, or with a name that holds half of a character (a UTF-16
// surrogate without its partner), that is not a plain file name, that names the manifest or the log,
// that has the form of a temporary download file ("<name>~<digits>.part", in any letter case, trailing
// dots and spaces not counted), or that has the form of a short (8.3) name with a "~" such as
// DOWNLO~1.LOG, which the file system may resolve to another file's long name.
bool ParseEntryLine(const wchar_t* line, ManifestEntry& entry);

// Compares two names of files in one folder as Windows matches them: trailing dots and spaces do not
// count, and letters are compared through the system's own upper-case table, without regard to case
// and to any locale. Negative, 0 or positive, as for sorting.
int CompareFileNames(const CString& a, const CString& b);
