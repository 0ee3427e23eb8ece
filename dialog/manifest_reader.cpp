#include "dialog/manifest_reader.h"

#include "dialog/file_stream.h"
#include "dialog/manifest_line.h"

#include <map>
#include <utility>

namespace {

struct FileNameOrder {
    bool operator()(const CString& a, const CString& b) const { return CompareFileNames(a, b) < 0; }
};

// Reads the announced entries; false at the first malformed line (the end of the file reads as an empty,
// malformed line) and at an entry for a file listed before with another size or checksum: both records
// would be written to one file, and one of them could never match it. Lines after the last entry are
// never read.
bool ReadEntries(FileStream& stream, int32_t count, const CString& remoteFolder, const CString& destFolder,
                 std::vector<TransferRecord>& files)
{
    std::map<CString, std::pair<uint32_t, uint32_t>, FileNameOrder> listed;  // size and checksum by file
    wchar_t line[FileStream::kLineChars];
    for (int32_t i = 0; i < count; ++i) {
        stream.ReadLine(line);
        ManifestEntry entry;
        if (!ParseEntryLine(line, entry)) return false;
        const auto values = std::make_pair(entry.size, entry.checksum);
        const auto known = listed.emplace(entry.name, values);
        if (!known.second && known.first->second != values) return false;
        TransferRecord record;
        record.url = remoteFolder + entry.name;
        record.localPath = destFolder + entry.name;
        record.fileName = entry.name;
        record.size = entry.size;
        record.checksum = entry.checksum;
        files.push_back(std::move(record));
    }
    return true;
}

void VerifyFiles(std::vector<TransferRecord>& files, uint64_t& bytesTotal, uint64_t& bytesDone,
                 const ChecksumFunction& checksum)
{
    for (TransferRecord& record : files) {
        uint32_t sum = 0;
        const uint32_t length = checksum(record.localPath, sum);
        if (length != 0 && sum == record.checksum && length == record.size) {
            record.verified = true;
            bytesDone += record.size;
        }
        bytesTotal += record.size;
    }
}

}  // namespace

void ReadManifestFile(const CString& path, const CString& remoteFolder, const CString& destFolder,
                      std::vector<TransferRecord>& files, uint64_t& bytesTotal, uint64_t& bytesDone,
                      const ChecksumFunction& checksum, const std::function<void(ManifestError)>& onError)
{
    files.clear();
    FileStream stream(path, FileStream::kUtf16);
    if (!stream.IsOpen()) {
        onError(ManifestError::CannotOpen);
        return;
    }
    stream.DetectEncoding();
    wchar_t line[FileStream::kLineChars];
    stream.ReadLine(line);
    const int32_t count = ParseCountLine(line);
    if (count > 0 && !ReadEntries(stream, count, remoteFolder, destFolder, files)) {
        onError(ManifestError::Malformed);  // the stream stays open until the caller's error box is gone
        return;
    }
    VerifyFiles(files, bytesTotal, bytesDone, checksum);
}
