#pragma once
// The files the program itself keeps in the destination folder, beside the ones the manifest lists.

inline constexpr wchar_t kManifestFileName[] = L"manifest.dat";
inline constexpr wchar_t kLogFileName[] = L"downloader.log";

// While a file downloads, its bytes go to a temporary file beside it named "<name>~<digits>.part";
// one that an ended run left behind is deleted before the same file is downloaded again.
inline constexpr wchar_t kTemporaryFileMark = L'~';
inline constexpr wchar_t kTemporaryFileExtension[] = L".part";
