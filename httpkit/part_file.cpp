#include "httpkit/part_file.h"

#include <atomic>

namespace httpkit_detail {
namespace {

std::wstring UniquePartPath(const std::wstring& destination) {
    static std::atomic<unsigned> counter{0};
    return destination + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) +
           L".part";
}

}  // namespace

PartFile::PartFile(std::wstring destination)
    : m_destination(std::move(destination)), m_path(UniquePartPath(m_destination)) {}

PartFile::~PartFile() {
    if (m_committed || !m_created) return;
    m_file.Close();
    DeleteFileW(m_path.c_str());
}

bool PartFile::Create() {
    HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = GetLastError();
        return false;
    }
    m_file.Reset(file);
    m_created = true;
    return true;
}

bool PartFile::Write(const void* data, DWORD size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(m_file.Get(), next, size, &written, nullptr) || written == 0) {
            m_error = written == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

bool PartFile::Commit() {
    if (!m_file.Close() || !MoveFileExW(m_path.c_str(), m_destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        m_error = GetLastError();
        return false;
    }
    m_committed = true;
    return true;
}

}  // namespace httpkit_detail
