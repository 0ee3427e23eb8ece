#pragma once
// The files the program itself keeps in the destination folder, beside the ones the manifest lists.

inline constexpr wchar_t kManifestFileName[] = L"manifest.dat";
inline constexpr wchar_t kLogFileName[] = L"downloader.log";
