// The file a body streams into: written under a name of its own beside the destination and moved
// over the destination only when the transfer worked, so a failed transfer leaves the destination
// as it was and a transfer still winding down never collides with a new one for the same path.
// Whatever ends the transfer, the temporary file goes with it: the system deletes it when its
// handle closes (also when the process is ended outright), the kit's clean-up deletes the one of a
// worker it gives up on, and one left behind all the same (a power loss) is deleted before the
// same file is downloaded again.
#pragma once

#include "httpkit/timeouts.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace httpkit_detail {

struct OpenPart;

// Asked by PartFile::Commit before each attempt to take the destination's place.
class CommitGate {
public:
    virtual ~CommitGate() = default;
    // Runs `attempt` unless the transfer was stopped, such that no stop falls in the middle of it: a
    // stop asked meanwhile takes effect once it is over. False, without running it, once stopped.
    virtual bool RunUnlessStopped(const std::function<void()>& attempt) = 0;
};

enum class CommitResult {
    Replaced,     // the file has the destination's name
    Stopped,      // the transfer was stopped (or the kit's clean-up discarded the file) first
    OutOfTime,    // the deadline passed while the earlier copy was still held; LastError() says why
    Failed,       // see LastError()
};

class PartFile {
public:
    explicit PartFile(std::wstring destination);
    ~PartFile();  // deletes the part file unless it was committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool Create();                            // false: see LastError()
    bool Write(const void* data, DWORD size);
    // Moves the file over the destination. While another program holds the earlier copy (a
    // sharing violation or access denied, not a read-only copy), tries again for 10 s with growing
    // pauses, never past `deadline`. Each attempt goes through `gate`, so a stopped transfer never
    // takes the destination's name. Unless replaced, the file is gone and the earlier copy is as it was.
    CommitResult Commit(CommitGate& gate, const Deadline& deadline);
    DWORD LastError() const { return m_error; }
    const std::wstring& Path() const { return m_path; }
    const std::wstring& Destination() const { return m_destination; }

private:
    std::wstring m_destination;
    std::wstring m_path;
    std::shared_ptr<OpenPart> m_open;  // shared with the process's list of open part files
    DWORD m_error = ERROR_SUCCESS;
};

// Closes and deletes the part files that the thread is still writing: for a worker stuck in a read
// that the kit gives up on. The worker's later writes to them fail.
void DiscardPartFilesOf(DWORD threadId);

}  // namespace httpkit_detail
