#include "httpkit/part_file.h"

#include "httpkit/handles.h"
#include "httpkit/part_file_name.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace httpkit_detail {

// One part file being written; the writer and the clean-up take turns under the mutex.
struct OpenPart {
    std::mutex mutex;
    FileHandle file;
    std::wstring path;
    DWORD writer = 0;  // thread id
    bool deleteOnClose = false;
    bool committed = false;
    bool discarded = false;

    // Closes and deletes the file unless it was committed; under the mutex.
    void Drop() {
        if (committed || !file.IsValid()) return;
        file.Close();
        if (!deleteOnClose) DeleteFileW(path.c_str());
    }
};

namespace {

// The part files this process has open.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<OpenPart>> open;
};

// Never destroyed: a worker the clean-up gave up on may still end its transfer while the process exits.
Registry& Parts() {
    static Registry* registry = new Registry;
    return *registry;
}

// Gives the file a delete-on-close mark, or takes it away again.
bool MarkForDeletion(HANDLE file, bool deleteOnClose) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(deleteOnClose ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Deletes the part files of `name` in `folder` that nobody has open: left by a run that was ended
// before it could clean up. Those of this process's transfers still winding down stay, and so does
// any that another process still writes (the exclusive open fails).
void RemoveStaleParts(const std::wstring& folder, const std::wstring& name) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    Registry& parts = Parts();
    std::lock_guard<std::mutex> lock(parts.mutex);
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsPartFileNameOf(found.cFileName, name)) continue;
        std::wstring path = folder + found.cFileName;
        bool ours = std::any_of(parts.open.begin(), parts.open.end(), [&](const std::shared_ptr<OpenPart>& part) {
            return CompareStringOrdinal(part->path.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
        if (ours) continue;
        // Opened only to be closed at once, which deletes it.
        FileHandle stale(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

PartFile::PartFile(std::wstring destination) : m_destination(std::move(destination)) {}

PartFile::~PartFile() {
    if (!m_open) return;
    {
        Registry& parts = Parts();
        std::lock_guard<std::mutex> lock(parts.mutex);
        parts.open.erase(std::find(parts.open.begin(), parts.open.end(), m_open));
    }
    std::lock_guard<std::mutex> lock(m_open->mutex);
    m_open->Drop();
}

bool PartFile::Create() {
    static std::atomic<unsigned> counter{0};
    size_t slash = m_destination.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : m_destination.substr(0, slash + 1);
    std::wstring name = m_destination.substr(folder.size());
    RemoveStaleParts(folder, name);

    // A name still in use elsewhere is skipped (on Windows one whose file is being deleted is refused
    // with access denied).
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        m_path = folder + PartFileName(name, ++counter);
        file = CreateFileW(m_path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        m_error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (m_error != ERROR_FILE_EXISTS && m_error != ERROR_ALREADY_EXISTS && m_error != ERROR_ACCESS_DENIED) break;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    // From here on the system deletes the file when its handle closes, however the process ends;
    // where the mark cannot be set, the destructor and the clean-up still delete it by name.
    m_open = std::make_shared<OpenPart>();
    m_open->deleteOnClose = MarkForDeletion(file, true);
    m_open->file.Reset(file);
    m_open->path = m_path;
    m_open->writer = GetCurrentThreadId();
    Registry& parts = Parts();
    std::lock_guard<std::mutex> lock(parts.mutex);
    parts.open.push_back(m_open);
    return true;
}

bool PartFile::Write(const void* data, DWORD size) {
    std::lock_guard<std::mutex> lock(m_open->mutex);
    if (m_open->discarded) {
        m_error = ERROR_OPERATION_ABORTED;
        return false;
    }
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(m_open->file.Get(), next, size, &written, nullptr) || written == 0) {
            m_error = written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

bool PartFile::Commit() {
    std::lock_guard<std::mutex> lock(m_open->mutex);
    if (m_open->discarded) {
        m_error = ERROR_OPERATION_ABORTED;
        return false;
    }
    if (m_open->deleteOnClose && !MarkForDeletion(m_open->file.Get(), false)) {
        m_error = GetLastError();
        return false;
    }
    if (!m_open->file.Close() || !MoveFileExW(m_path.c_str(), m_destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        m_error = GetLastError();
        DeleteFileW(m_path.c_str());
        return false;
    }
    m_open->committed = true;
    return true;
}

void DiscardPartFilesOf(DWORD threadId) {
    Registry& parts = Parts();
    std::lock_guard<std::mutex> lock(parts.mutex);
    for (const std::shared_ptr<OpenPart>& part : parts.open) {
        if (part->writer != threadId) continue;
        std::lock_guard<std::mutex> partLock(part->mutex);
        part->Drop();
        part->discarded = true;
    }
}

}  // namespace httpkit_detail
