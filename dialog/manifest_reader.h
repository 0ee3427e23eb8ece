#pragma once
// Reads a downloaded manifest into the list of files and checks which of them are already on disk.
#include "dialog/transfer_record.h"
#include "framework/cstring.h"

#include <cstdint>
#include <functional>
#include <vector>

enum class ManifestError { CannotOpen, Malformed };

// Size and checksum of a local file (0 when it is missing or unreadable); the checksum starts at 0.
using ChecksumFunction = std::function<uint32_t(const CString& path, uint32_t& checksum)>;

// Empties `files`, reads the manifest at `path` into records (url = remoteFolder + name,
// localPath = destFolder + name), then checks every record's local file with `checksum`: an intact file
// marks its record verified and adds its size to `bytesDone`; every size is added to `bytesTotal`.
// A manifest without a "Files=" line or with a count of 0 or less gives an empty list and no error.
// One file listed twice (names compared as CompareFileNames does) is an error unless both entries give
// the same size and checksum; such a repeat gives two records.
// On an error `onError` runs while the manifest is still open; the manifest is then closed and nothing is
// checked (records parsed before a bad line stay, unverified; the sums are untouched).
void ReadManifestFile(const CString& path, const CString& remoteFolder, const CString& destFolder,
                      std::vector<TransferRecord>& files, uint64_t& bytesTotal, uint64_t& bytesDone,
                      const ChecksumFunction& checksum, const std::function<void(ManifestError)>& onError);
