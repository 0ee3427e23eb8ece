// The file a body streams into: written under a name of its own beside the destination and moved
// over the destination only when the transfer worked, so a failed transfer leaves the destination
// as it was and a transfer still winding down never collides with a new one for the same path.
#pragma once

#include "httpkit/handles.h"

#include <string>

namespace httpkit_detail {

class PartFile {
public:
    explicit PartFile(std::wstring destination);
    ~PartFile();  // deletes the part file unless it was committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool Create();                            // false: see LastError()
    bool Write(const void* data, DWORD size);
    bool Commit();                            // close and replace the destination
    DWORD LastError() const { return m_error; }
    const std::wstring& Path() const { return m_path; }
    const std::wstring& Destination() const { return m_destination; }

private:
    std::wstring m_destination;
    std::wstring m_path;
    FileHandle m_file;
    bool m_created = false;
    bool m_committed = false;
    DWORD m_error = ERROR_SUCCESS;
};

}  // namespace httpkit_detail
