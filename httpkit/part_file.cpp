#include "httpkit/part_file.h"

#include "framework/plain_file.h"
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

    // One attempt to move the file over `target`, under the mutex. The rename goes through the
    // open handle, so the file keeps its delete-on-close mark up to the attempt and gets it back
    // after a failed one: until it has the destination's name it goes however the process ends.
    DWORD ReplaceOnce(const std::wstring& target);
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

// How long the finished file keeps trying to take the destination's place while another program
// holds the earlier copy (a virus scanner, the search indexer, a preview pane), with the pauses
// between attempts growing from the first to the longest.
constexpr ULONGLONG kReplaceWindowMs = 10000;
constexpr DWORD kFirstPauseMs = 50;
constexpr DWORD kLongestPauseMs = 1000;

// Gives the file a delete-on-close mark, or takes it away again.
bool MarkForDeletion(HANDLE file, bool deleteOnClose) {
    FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(deleteOnClose ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Renames the open file to `target` (a full path), replacing a file of that name.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    // Zeroed, so the name is also ended by a null character.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::copy(target.begin(), target.end(), rename->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size ? GetFullPathNameW(path.c_str(), size, &full[0], nullptr) : 0;
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

// ERROR_SHARING_VIOLATION or ERROR_ACCESS_DENIED while another program has `target` open in a way
// that a rename over it would fail (a virus scanner reading it without sharing deletion), else
// ERROR_SUCCESS: the rename itself then tells.
DWORD EarlierCopyHeld(const std::wstring& target) {
    FileHandle probe(CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (probe.IsValid()) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? error : ERROR_SUCCESS;
}

// Another program has the earlier copy open for a moment; a read-only copy stays so.
bool MayPassSoon(DWORD error, const std::wstring& destination) {
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
    DWORD attributes = GetFileAttributesW(destination.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY);
}

// Deletes the part files of `name` in `folder` that nobody has open: left by a run that was ended
// before it could clean up. Those of this process's transfers still winding down stay, and so does
// any that another process still writes (the exclusive open fails). A link of that shape (a symbolic
// link, any reparse point) stays too, and so does what it points at: only a plain file is deleted.
void RemoveStaleParts(const std::wstring& folder, const std::wstring& name) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const plain_file::Location location = plain_file::FolderLocation(folder);
    Registry& parts = Parts();
    std::lock_guard<std::mutex> lock(parts.mutex);
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !IsPartFileNameOf(found.cFileName, name)) {
            continue;
        }
        std::wstring path = folder + found.cFileName;
        bool ours = std::any_of(parts.open.begin(), parts.open.end(), [&](const std::shared_ptr<OpenPart>& part) {
            return CompareStringOrdinal(part->path.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
        if (!ours) plain_file::DeletePlainEntry(location, folder, found.cFileName, 0);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

DWORD OpenPart::ReplaceOnce(const std::wstring& target) {
    // Windows never renames over a read-only file; Wine would.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
    // While another program holds the earlier copy the attempt ends here, before the mark is taken
    // away: a process ended during the wait still leaves no file behind.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD busy = EarlierCopyHeld(target);
        if (busy != ERROR_SUCCESS) return busy;
    }
    if (deleteOnClose && !MarkForDeletion(file.Get(), false)) return GetLastError();
    if (RenameOpenFile(file.Get(), target)) {
        committed = true;
        file.Close();  // the bytes are written and the file has its name; nothing left to fail
        return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    // Where the mark cannot be set again, Drop deletes the file by name.
    if (deleteOnClose) deleteOnClose = MarkForDeletion(file.Get(), true);
    return error;
}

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

CommitResult PartFile::Commit(CommitGate& gate, const Deadline& deadline) {
    const std::wstring target = FullPath(m_destination);
    const ULONGLONG start = GetTickCount64();
    DWORD pause = kFirstPauseMs;
    for (;;) {
        bool discarded = false;
        DWORD error = ERROR_SUCCESS;
        // Asked before every attempt: once the transfer is stopped the file never takes the name.
        const bool asked = gate.RunUnlessStopped([&] {
            std::lock_guard<std::mutex> lock(m_open->mutex);
            discarded = m_open->discarded;
            if (!discarded) error = m_open->ReplaceOnce(target);
        });
        {
            std::lock_guard<std::mutex> lock(m_open->mutex);
            if (!asked || discarded) {
                m_open->Drop();
                m_error = ERROR_OPERATION_ABORTED;
                return CommitResult::Stopped;
            }
            m_error = error;
            if (error == ERROR_SUCCESS) return CommitResult::Replaced;
            const ULONGLONG now = GetTickCount64();
            const ULONGLONG elapsed = now - start;
            const uint64_t left = deadline.LeftMs(now);
            const bool mayPass = MayPassSoon(error, target);
            if (!mayPass || left == 0 || elapsed >= kReplaceWindowMs) {
                m_open->Drop();
                return mayPass && left == 0 ? CommitResult::OutOfTime : CommitResult::Failed;
            }
            pause = static_cast<DWORD>(std::min<uint64_t>({pause, kReplaceWindowMs - elapsed, left}));
        }
        // Without the lock, so that the kit's clean-up can discard the file meanwhile.
        Sleep(pause);
        pause = std::min(pause * 2, kLongestPauseMs);
    }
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
