#include "httpkit/client_state.h"

#include "httpkit/error_text.h"
#include "httpkit/transfer.h"

namespace httpkit_detail {

std::shared_ptr<Session> ClientState::GetSession(std::wstring* failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_session) {
        InternetHandle handle(WinHttpOpen(L"HttpKit/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        if (!handle) {
            *failure = L"cannot start the HTTP service: " + DescribeError(GetLastError());
            return nullptr;
        }
        ConfigureSession(handle.get());
        m_session = std::make_shared<Session>(Session{std::move(handle)});
    }
    return m_session;
}

void ClientState::DropSession() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_session.reset();
}

void ClientState::SetLastError(std::wstring text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastError = std::move(text);
}

std::wstring ClientState::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

}  // namespace httpkit_detail
