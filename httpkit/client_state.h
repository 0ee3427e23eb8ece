// What a client shares with the tasks it made: they may outlive the client object.
#pragma once

#include "httpkit/handles.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace httpkit_detail {

// One WinHTTP session: it keeps connections alive for reuse until it is closed.
struct Session {
    InternetHandle handle;
};

class ClientState {
public:
    // The current session, opened on first use; null (with *failure) when WinHTTP cannot open one.
    std::shared_ptr<Session> GetSession(std::wstring* failure);
    // Forgets the current session; it closes, with its connections, once no transfer uses it.
    void DropSession();

    void SetLastError(std::wstring text);
    std::wstring LastError() const;
    // Runs `change` and, when it returns true, sets the last-error text, all under the lock: whoever
    // sees the change and then asks for the text gets the text that goes with it.
    template <typename Change>
    bool ChangeAndReport(Change change, const std::wstring& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!change()) return false;
        m_lastError = text;
        return true;
    }

    std::atomic<bool> allowCachedResponses{false};

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Session> m_session;
    std::wstring m_lastError;
};

}  // namespace httpkit_detail
