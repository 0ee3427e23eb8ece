#pragma once
// Small pure rules of the start-up: banner colour, free-space threshold, drive name, log line.
#include "framework/cstring.h"

#include <windows.h>

#include <cstdint>

// "R,G,B" with each number read like atoi (saturating at 32 bits) and cut to its low 8 bits;
// missing numbers are 0. Red lands in the low byte.
COLORREF ParseBannerColor(const wchar_t* text);

// 10,000 MiB: the free space the run needs in the destination folder.
constexpr uint64_t kRequiredFreeBytes = 10485760000ULL;
inline bool HasEnoughFreeSpace(uint64_t availableBytes) {
    return availableBytes >= kRequiredFreeBytes;
}

// "C:" for "C:\...", empty text for a path without a drive letter.
CString DriveOf(const CString& folder);

// One log line: "HH:MM:SS message" (no line end).
CString FormatLogLine(int hour, int minute, int second, const CString& message);

// Longest message and line the log and the boxes take (65,536 characters with the terminator).
constexpr int kMaxMessageChars = 65535;
